/*
 * Follows a message from the mail server, the cache or a saved .eml file into its own window, and
 * from there into replies, forwards and a printed PDF. The server tests append a message to a new
 * user's INBOX, open it by its row or by a double click, and wait until the body load or the page
 * is finished before reading anything back. The other tests need no server and fill the cache or
 * write the file themselves. Attachments go through a scanner that passes everything. After each
 * test the windows are deleted first and the IMAP sessions closed last.
 */
#include "core/ui/EditCommandIds.h"
#include "mail/backend/ImapMessages.h"
#include "mail/backend/ImapSession.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MessageCache.h"
#include "mail/security/AttachmentSecurity.h"
#include "mail/view/MailRowBuilding.h"
#include "mail/view/ui/MailReportCtrl.h"
#include "mail/view/ui/MailReportModel.h"
#include "mail/view/ui/MailView.h"
#include "mail/window/MailReading.h"
#include "mail/window/ui/MailDialogBar1.h"
#include "mail/window/ui/MailDialogBar2.h"
#include "mail/window/ui/MailFrame.h"
#include "mail/window/ui/MailFrameOpening.h"
#include "mail/window/ui/MailWebView2Ctrl.h"
#include "platform/ui/ApplicationLooks.h"
#include "support/DovecotFixture.h"
#include "support/DovecotMailAccount.h"
#include "support/ProcessTestSupport.h"
#include "support/MailViewLoading.h"
#include "support/TestEnvironment.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTreeWidget>

#include <gtest/gtest.h>

namespace {

// Takes the services by value and hands back the copy with only the scanner replaced, so other
// settings given by the caller survive. The tests then do not depend on a virus scanner being
// installed.
MailServices PassingScanner(MailServices services = {})
{
    services.attachmentScanner = [](const ImapMailAttachment&, AttachmentScanResult& out, CString&, bool) {
        // The result is reset before the flag is set, so nothing the caller had in it can be
        // mistaken for a finding.
        out = AttachmentScanResult{};
        out.scanned = 1;
        return true;
    };
    return services;
}

// Lists the message windows visible at this moment. Hidden ones are left out, so a test can count
// the result to learn whether a window has opened. Their order is not defined; a caller that takes
// the first one must know there is just one.
std::vector<CMailFrame*> OpenMailFrames()
{
    std::vector<CMailFrame*> frames;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* frame = qobject_cast<CMailFrame*>(widget); frame && frame->isVisible())
            frames.push_back(frame);
    return frames;
}

// Deletes the windows instead of asking them to close, so they are gone when this returns and a
// loop can open the next one on a clear screen.
void CloseAllMailFrames()
{
    // A window deletes the windows it owns with it: each is guarded.
    std::vector<QPointer<CMailFrame>> frames;
    for (CMailFrame* frame : OpenMailFrames())
        frames.emplace_back(frame);
    // When a read window goes and takes its reply along, the reply's entry turns null, and
    // deleting it does nothing.
    for (const QPointer<CMailFrame>& frame : frames)
        delete frame.data();
}

// The document the view shows, as its page has it.
CString ShownHtml(CMailFrame* frame)
{
    // Stays without a value until the page answers. A failed read stores an empty string, which
    // ends the wait at once, and a timeout returns an empty string too. A check that some text is
    // absent would pass on that, so each caller also looks for text that must be present.
    std::optional<CString> html;
    frame->GetHtmlView()->GetHtml(frame, [&](bool ok, const CString& text) { html = ok ? text : CString(); });
    WaitFor([&]() { return html.has_value(); }, 10000);
    return html.value_or(CString());
}

// Cleans up for the tests that open message windows, whether or not they use a server.
class MailFrameReadingTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        CloseAllMailFrames();
        // Lets events still queued after the windows' end run before the sessions are closed.
        QTest::qWait(50);
        CloseAllImapSessions();
    }
};

// Gives each test its own user on the one shared server. A mailbox thus holds only what the test
// itself delivered, which the checks for a single row rely on.
class MailFrameDovecotTest : public MailFrameReadingTest
{
protected:
    void SetUp() override
    {
        DovecotFixture& dovecot = DovecotFixture::Shared();
        ASSERT_TRUE(dovecot.IsRunning()) << dovecot.StartError().toStdString();
        m_services = PassingScanner();
        // Added after PassingScanner has made the services, so m_services carries both the scanner
        // and the CA file against which the server's certificate can be checked. Windows and views
        // must be given m_services for the same reason.
        m_services.trustedCaFile = dovecot.CaFile();
        m_user = dovecot.AddUser();
        CString error;
        ASSERT_TRUE(SaveDovecotImapAccount(m_user, "Me", m_account, error)) << error.ToStdString();
    }
    // Delivers the message and returns its header as the server has it.
    ImapMailMessage DeliverOne(const QByteArray& message)
    {
        EXPECT_TRUE(DovecotFixture::Shared().Append(m_user, "INBOX", message));
        ImapConnectionSettings settings;
        MakeImapServerSettings(m_account, settings);
        std::vector<ImapMailMessage> headers;
        CString log;
        // Runs a real sync of INBOX and collects the headers it reports, so the uid is the one the
        // server assigned and not one made up by the test.
        ImapSyncFolder(
            settings, m_account.password, "INBOX",
            [&](const ImapMailMessage& m, std::size_t, std::size_t) {
                headers.push_back(m);
                return true;
            },
            log, CString(), m_services);
        EXPECT_FALSE(headers.empty()) << log.ToStdString();
        // The first header is the delivered one because the mailbox holds no other. When nothing
        // arrived the test is already marked failed, and the caller goes on with an empty message
        // instead of reading past the end.
        return headers.empty() ? ImapMailMessage{} : headers.front();
    }

    MailServices m_services;
    DovecotFixture::User m_user;
    MailAccount m_account;
};

// A message known only by its header opens at once with a placeholder, then shows the downloaded
// body and leaves it in the cache.
TEST_F(MailFrameDovecotTest, UncachedMessageIsDownloadedShownAndCached)
{
    const ImapMailMessage header =
        DeliverOne("From: Anna <anna@example.test>\r\nTo: me@example.test\r\nSubject: Not cached yet\r\n"
                   "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\nMessage-ID: <u1@example.test>\r\n\r\n"
                   "The body from the server.\r\n");
    CString error;
    int inserted = 0;
    // Only the header is stored. With the body missing from the cache, the window has to fetch it
    // from the server.
    ASSERT_TRUE(StoreCachedMessageHeader(m_account.id, "INBOX", header, &inserted, error));
    MailGridRow row;
    row.accountId = m_account.id;
    row.folderPath = "INBOX";
    row.message = header;
    CMailFrame* frame = OpenMessageWindowForRow(row, nullptr, m_services);
    ASSERT_NE(frame, nullptr);
    // Checked straight after opening, before any wait lets the download finish; later the
    // placeholder would be gone.
    EXPECT_TRUE(frame->IsBodyLoadPending());
    CString shown;
    frame->GetBodyText(shown);
    EXPECT_NE(shown.Find(kDownloadingBodyText), -1);

    // The end of the load says nothing about its success, since a failed download ends it too. The
    // body text checked next tells the two apart.
    ASSERT_TRUE(WaitFor([&]() { return !frame->IsBodyLoadPending(); }, 20000));
    frame->GetBodyText(shown);
    EXPECT_NE(shown.Find(L"The body from the server."), -1) << shown.ToStdString();
    EXPECT_EQ(frame->GetReadSubject(), CString("Not cached yet"));
    // Reads the cache directly under the same account, folder and uid. The return value only says
    // that the lookup worked; found says whether a body was there, so both are checked.
    ImapMailBody body;
    int found = 0;
    ASSERT_TRUE(LoadCachedMessageBody(m_account.id, "INBOX", header.uid, body, &found, error));
    EXPECT_EQ(found, 1);
    EXPECT_NE(body.text.Find(L"The body from the server."), -1);
}

// A download that fails must end the waiting and explain itself in the body, with what the server
// said.
TEST_F(MailFrameDovecotTest, MessageGoneFromTheServerShowsTheFailureWithServerDetails)
{
    DeliverOne("From: a@example.test\r\nSubject: x\r\n\r\nx\r\n");
    MailGridRow row;
    row.accountId = m_account.id;
    row.folderPath = "INBOX";
    // No message in the mailbox has this uid: the one delivered above is the only one. The row
    // looks like a list entry whose message has since been removed from the server.
    row.message.uid = "9999";
    row.message.subject = "Gone";
    CMailFrame* frame = OpenMessageWindowForRow(row, nullptr, m_services);
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(WaitFor([&]() { return !frame->IsBodyLoadPending(); }, 20000));
    CString shown;
    frame->GetBodyText(shown);
    EXPECT_NE(shown.Find(kBodyNotDownloadedText), -1) << shown.ToStdString();
    EXPECT_NE(shown.Find(L"Server details:"), -1);
    // The details come from the talk with the server and are shown on screen, so the password used
    // to log in must not be among them.
    EXPECT_EQ(shown.Find(m_user.password), -1);
}

// The Mail page as a user meets it: select a message, open it in its own
// window by double-clicking it.
TEST_F(MailFrameDovecotTest, MessageSelectedInTheMailPageOpensInItsOwnWindow)
{
    // The picture's address is on the local machine, so the test does not depend on an outside
    // server for it.
    ASSERT_TRUE(DovecotFixture::Shared().Append(
        m_user, "INBOX",
        "From: Clara Novak <clara@novak.example>\r\nTo: me@example.test\r\nSubject: Photos from the trip\r\n"
        "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
        "<html><body><p>Here are the photos.</p><img src=\"http://127.0.0.1:9/p.png\"></body></html>\r\n"));
    CMailView view(nullptr);
    view.SetMailServices(m_services);
    view.resize(1000, 600);
    view.show();
    ASSERT_TRUE(LoadFolderAndWait(view, m_account.id, CString(L"INBOX")));
    CMailReportCtrl* grid = view.Grid();
    const auto rows = grid->Model()->RowsInDisplayOrder();
    ASSERT_EQ(rows.size(), 1u);
    // The row's place on screen is worked out from its subject cell. The rectangle is in the
    // viewport's coordinates, which is why the double click below goes to the viewport and not to
    // the grid itself.
    const QModelIndex index = grid->Model()->IndexOf(rows[0], kMailColSubject);
    grid->setCurrentIndex(index);
    const QPoint where = grid->visualRect(index).center();
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, where);
    // The window may open only after the click has been handled, so its arrival is waited for.
    // Exactly one must be there, which makes taking the first one below well defined.
    ASSERT_TRUE(WaitFor([]() { return OpenMailFrames().size() == 1; }, 10000));
    CMailFrame* frame = OpenMailFrames().front();
    EXPECT_FALSE(frame->IsComposeMode());
    EXPECT_EQ(frame->GetReadBar()->m_subject, CString("Photos from the trip"));
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("Message (HTML) - Photos from the trip"));
    ASSERT_TRUE(WaitFor([&]() { return frame->IsDocumentReady(); }, 20000));
    EXPECT_TRUE(frame->ArePicturesBlocked());
    const CString html = ShownHtml(frame);
    EXPECT_NE(html.Find(L"Here are the photos."), -1);
    // The window says so in its own bar, outside the mail's page.
    EXPECT_EQ(html.Find(L"Click here to download pictures."), -1);
    EXPECT_TRUE(frame->GetHtmlView()->IsPicturesBannerShown());
    // A blocked picture's address must be absent from the page altogether, not just left unloaded.
    // The text found above shows that the page was really read.
    EXPECT_EQ(html.Find(L"127.0.0.1:9"), -1);

    // The checks end here. Without a folder for pictures the test returns as passed; the rest only
    // takes screenshots.
    const QString out = qEnvironmentVariable("TAVMORA_SCREENSHOT_DIR");
    if (out.isEmpty())
        return;
    const struct
    {
        const char* name;
        int theme;
        QSize size;
    } shots[] = {{"light-1024x700", 0, {1024, 700}},
                 {"light-1920x1080", 0, {1920, 1080}},
                 {"dark-1024x700", 26, {1024, 700}},
                 {"dark-1920x1080", 26, {1920, 1080}}};
    // Copied, so that the windows opened below do not depend on the list keeping its row.
    const MailGridRow row = *rows[0];
    delete frame;
    for (const auto& shot : shots) {
        // Windows take the look they are made in.
        ApplyApplicationLookTheme(shot.theme);
        // Each of the four shots is taken twice, once of the read window and once of a reply made
        // from it, which gives eight files such as mailframe-reply-dark-1024x700.png.
        for (int kind = 0; kind < 2; ++kind) {
            CMailFrame* read = OpenMessageWindowForRow(row, &view, m_services);
            ASSERT_NE(read, nullptr);
            // The argument picks the kind of answer: 0 is Reply, 1 Reply All and 2 Forward. The
            // read window has to stay open, as the answer is made from it.
            CMailFrame* target = kind == 0 ? read : read->ReplyOrForwardFromWindow(0);
            ASSERT_NE(target, nullptr);
            target->resize(shot.size);
            ASSERT_TRUE(WaitFor([&]() { return target->IsDocumentReady(); }, 20000));
            // A finished document may not be painted yet, so the picture waits a little longer.
            QTest::qWait(1500);
            const QString name =
                QStringLiteral("mailframe-%1-%2.png")
                    .arg(kind == 0 ? QStringLiteral("read") : QStringLiteral("reply"), QString::fromLatin1(shot.name));
            EXPECT_TRUE(target->grab().save(QDir(out).filePath(name)));
            // Removes the read window and the reply together, so the next pass starts without
            // either.
            CloseAllMailFrames();
        }
    }
    // The whole screen with the reply as it opens (its own size and place;
    // no window manager under Xvfb).
    for (const int theme : {0, 26}) {
        ApplyApplicationLookTheme(theme);
        CMailFrame* read = OpenMessageWindowForRow(row, &view, m_services);
        ASSERT_NE(read, nullptr);
        CMailFrame* reply = read->ReplyOrForwardFromWindow(0);
        ASSERT_NE(reply, nullptr);
        ASSERT_TRUE(WaitFor([&]() { return reply->IsDocumentReady(); }, 20000));
        QTest::qWait(1500);
        QScreen* screen = reply->screen();
        const QString name = QStringLiteral("mailframe-screen-%1-%2x%3.png")
                                 .arg(theme == 0 ? QStringLiteral("light") : QStringLiteral("dark"))
                                 .arg(screen->size().width())
                                 .arg(screen->size().height());
        // Window id 0 stands for the whole screen, so this picture also shows where the reply was
        // placed. The file name therefore carries the screen's size and not the window's.
        EXPECT_TRUE(screen->grabWindow(0).save(QDir(out).filePath(name)));
        CloseAllMailFrames();
    }
    // Puts the light look back, which is shared by the whole application.
    ApplyApplicationLookTheme(0);
}

// Reply, Reply All and Forward from a message's window all continue its
// thread, so other mail programs keep them with the message.
TEST_F(MailFrameDovecotTest, RepliesAndForwardsFromTheWindowCarryTheMessagesThread)
{
    // The message is itself an answer: it has an id of its own and names an older message as the
    // root of its thread. A root message alone could not show whether earlier references are kept.
    ASSERT_TRUE(DovecotFixture::Shared().Append(
        m_user, "INBOX",
        "From: Clara Novak <clara@novak.example>\r\nTo: me@example.test\r\nSubject: Budget\r\n"
        "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\nMessage-ID: <parent@example.test>\r\n"
        "In-Reply-To: <root@example.test>\r\nReferences: <root@example.test>\r\n\r\nThe figures.\r\n"));
    CMailView view(nullptr);
    view.SetMailServices(m_services);
    view.resize(1000, 600);
    view.show();
    ASSERT_TRUE(LoadFolderAndWait(view, m_account.id, CString(L"INBOX")));
    const auto rows = view.Grid()->Model()->RowsInDisplayOrder();
    ASSERT_EQ(rows.size(), 1u);
    const MailGridRow row = *rows[0];
    // Each kind starts from a newly opened read window. Nothing waits for the body, so the thread
    // ids must be on the new window as soon as it is made.
    for (const int kind : {0, 1, 2}) {
        CMailFrame* read = OpenMessageWindowForRow(row, &view, m_services);
        ASSERT_NE(read, nullptr);
        CMailFrame* target = read->ReplyOrForwardFromWindow(kind);
        ASSERT_NE(target, nullptr) << kind;
        EXPECT_EQ(target->GetInReplyTo(), CString(L"<parent@example.test>")) << kind;
        // The chain is the message's own References with its Message-ID added at the end: root
        // first, then parent. In-Reply-To names the parent alone.
        EXPECT_EQ(target->GetReferences(), CString(L"<root@example.test> <parent@example.test>")) << kind;
        CloseAllMailFrames();
    }
}

// One saved file serves for reading, Reply All and Forward. It has a Reply-To that differs from
// the sender, a Cc, a style block in the HTML head and an attachment whose name contains a path.
TEST_F(MailFrameReadingTest, EmlFileOpensInItsOwnWindowAndReplyAllKeepsCc)
{
    const QString path = QDir(TestFolders::Root()).filePath("saved.eml");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("From: Anna Berg <anna@example.test>\r\nTo: me@example.test, Bob <bob@example.test>\r\n"
               "Cc: carl@example.test\r\nReply-To: team@example.test\r\nSubject: Saved message\r\n"
               "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
               "--b1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><head><style>p{color:red}</style></head>"
               "<body><p>Body of the saved message</p></body></html>\r\n"
               "--b1\r\nContent-Type: text/plain; name=\"notes.txt\"\r\nContent-Disposition: attachment; "
               "filename=\"../../notes.txt\"\r\n\r\nsome notes\r\n--b1--\r\n");
    file.close();
    CMailFrame* frame = OpenEmlFileWindow(CString(path), nullptr, false, PassingScanner());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetReadFrom(), CString("Anna Berg <anna@example.test>"));
    // The header separates the recipients with a comma, while the window shows them separated by
    // semicolons.
    EXPECT_EQ(frame->GetReadTo(), CString("me@example.test; Bob <bob@example.test>"));
    EXPECT_EQ(frame->GetReadSubject(), CString("Saved message"));
    QTreeWidget* list = frame->AttachmentList();
    ASSERT_EQ(list->topLevelItemCount(), 1);
    // Of the name "../../notes.txt" only the last part may be left, so the attachment cannot name
    // a folder outside the one it is saved in.
    EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("notes.txt"));
    EXPECT_EQ(list->topLevelItem(0)->text(3), QStringLiteral("Attachment"));
    CString body;
    frame->GetBodyText(body);
    EXPECT_NE(body.Find(L"Body of the saved message"), -1);

    // The user's account is me@example.test: reply to all leaves it out.
    MailAccount me;
    me.emailAddress = "me@example.test";
    me.incomingServer = "127.0.0.1";
    me.userName = "me";
    CString error;
    ASSERT_TRUE(SaveMailAccount(me, error));
    // A window opened from a file is not tied to this account, so it is told which one is the
    // user's. The id is read after saving, since the account was made without one.
    frame->SetAccountId(me.id);
    CMailFrame* reply = frame->ReplyOrForwardFromWindow(1);
    ASSERT_NE(reply, nullptr);
    ASSERT_TRUE(reply->IsComposeMode());
    reply->ReadComposeFields();
    // Traced through the headers: the Reply-To address takes the place of the sender, the user's
    // own address is dropped from To and Bob stays behind it. Carl remains in Cc and does not move
    // up to To.
    EXPECT_EQ(reply->GetComposeTo(), CString("team@example.test; Bob <bob@example.test>"));
    EXPECT_EQ(reply->GetComposeCc(), CString("carl@example.test"));
    EXPECT_EQ(reply->GetComposeSubject(), CString("RE: Saved message"));
    CString page;
    reply->GetBodyText(page);
    EXPECT_NE(page.Find(L"Body of the saved message"), -1);
    // The style rule belongs to the head of the quoted message and must not turn up in the reply's
    // text.
    EXPECT_EQ(page.Find(L"color:red"), -1);

    // Forward carries the attachment as a file of its own.
    CMailFrame* forward = frame->ReplyOrForwardFromWindow(2);
    ASSERT_NE(forward, nullptr);
    // Stops the test when the list is empty, as the next line takes its first entry.
    ASSERT_EQ(forward->GetAttachmentsToSend().size(), 1u);
    const MailAttachmentToSend& sent = forward->GetAttachmentsToSend()[0];
    EXPECT_TRUE(sent.fileName.q().endsWith(QLatin1String("notes.txt")));
    // The file has to exist on disk as soon as the forward window is open, because sending refers
    // to it by path.
    QFile attached(sent.path.q());
    ASSERT_TRUE(attached.open(QIODevice::ReadOnly));
    // The line break before the closing boundary belongs to the boundary, not to the attachment,
    // so just the ten characters are left.
    EXPECT_EQ(attached.readAll(), QByteArray("some notes"));
}

// A received HTML message opened in its own window from the cache: its own
// picture (a "cid:" part the cache holds) is in place, not a broken image.
TEST_F(MailFrameReadingTest, CachedMessageShowsItsOwnPictures)
{
    MailGridRow row;
    // No account with this number is saved here. It serves only as part of the cache key, so the
    // message has to open from the cache alone.
    row.accountId = 41;
    row.folderPath = "INBOX";
    row.message.uid = "7";
    row.message.sender = "Anna <anna@example.test>";
    row.message.subject = "Logo";
    row.message.date = "Mon, 1 Jan 2024 10:00:00 +0000";
    CString error;
    int inserted = 0;
    ASSERT_TRUE(StoreCachedMessageHeader(row.accountId, row.folderPath, row.message, &inserted, error));
    ASSERT_TRUE(StoreCachedMessageBody(row.accountId, row.folderPath, row.message.uid,
                                       ImapMailBody{CString(L"<p>Our logo:</p><img src=\"cid:logo@example.test\">"), 1},
                                       error));
    ImapMailAttachment logo;
    logo.fileName = "logo.gif";
    logo.contentType = "image/gif";
    // The header form of the id has angle brackets, while the address in the body has none. The
    // picture is found only if the two are matched without them.
    logo.contentId = "<logo@example.test>";
    logo.isInline = 1;
    // A 1 x 1 GIF.
    logo.data = QByteArray("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
                           "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                           43);
    ASSERT_TRUE(StoreCachedAttachments(row.accountId, row.folderPath, row.message.uid, {logo}, error));

    CMailFrame* frame = OpenMessageWindowForRow(row, nullptr, PassingScanner());
    ASSERT_NE(frame, nullptr);
    // With the body in the cache there is nothing to download, so the window must not be waiting
    // even right after it opens.
    EXPECT_FALSE(frame->IsBodyLoadPending());
    ASSERT_TRUE(WaitFor([&]() { return frame->IsDocumentReady(); }, 20000));
    const CString html = ShownHtml(frame);
    EXPECT_EQ(html.Find(L"cid:logo@example.test"), -1) << html.ToStdString();
    // The picture travels inside the page as a data: address with its own type, and no cid:
    // reference is left for the page to resolve.
    EXPECT_NE(html.Find(L"data:image/gif;base64,R0lGODlh"), -1) << html.ToStdString();
}

// Address headers of a saved message are split before their encoded words
// are decoded: a comma inside a display name stays in the name.
TEST_F(MailFrameReadingTest, EmlAddressHeadersKeepACommaInsideAnEncodedName)
{
    // Each row pairs a raw field with the text the window must show. A name with a comma is shown
    // in quotes, because a bare comma would look like the start of another address. The second row
    // also has a real separator, which must still split it into two entries.
    const struct
    {
        const char* name;
        QByteArray header; // the raw To field
        const char* shown;
    } rows[] = {
        {"encoded name with a comma", "=?utf-8?q?M=C3=BCller=2C_Anna?= <a@x.com>", "\"Müller, Anna\" <a@x.com>"},
        {"two entries, one with a comma", "=?utf-8?b?QmVyZywgRG9yYQ==?= <dora@x.com>, bob@x.com",
         "\"Berg, Dora\" <dora@x.com>; bob@x.com"},
        {"quoted name with a comma", "\"Lee, Sam\" <sam@x.com>", "\"Lee, Sam\" <sam@x.com>"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = QDir(TestFolders::Root()).filePath(QStringLiteral("headers.eml"));
        QFile file(path);
        // Every row writes to the same file name, so the file is emptied first and no end of a
        // longer earlier message remains.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("From: =?utf-8?q?M=C3=BCller=2C_Anna?= <a@x.com>\r\nTo: " + row.header
                   + "\r\nSubject: Names\r\n\r\nHello\r\n");
        file.close();
        CMailFrame* frame = OpenEmlFileWindow(CString(path), nullptr, false, PassingScanner());
        ASSERT_NE(frame, nullptr);
        // The expected text is read as UTF-8, so the two bytes of the "ü" count as one character.
        EXPECT_EQ(frame->GetReadTo(), CString(QString::fromUtf8(row.shown)));
        EXPECT_EQ(frame->GetReadFrom(), CString(QString::fromUtf8("\"Müller, Anna\" <a@x.com>")));
        CloseAllMailFrames();
    }
}

// Prints a plain text message to a PDF and has a separate program read the words back, which shows
// that the file holds real text and not just a picture of it.
TEST_F(MailFrameReadingTest, MessagePrintedToPdfReadsBackWithPdftotext)
{
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    // A missing tool fails the test instead of skipping it, so the check cannot drop out
    // unnoticed.
    ASSERT_FALSE(pdftotext.isEmpty()) << "pdftotext (poppler-utils) is needed";
    auto* frame = new CMailFrame("Anna <anna@example.test>", "me@example.test", "", "Printing", false, -1, nullptr);
    frame->SetBody("Printable words 4711\nsecond line", false);
    ASSERT_TRUE(frame->CreateModeless(false));
    const QString pdf = QDir(TestFolders::Root()).filePath("message.pdf");
    ASSERT_TRUE(WaitFor([&]() { return frame->IsDocumentReady(); }, 20000));
    // No value means that printing has not finished. The call's own result only says that it was
    // started; the callback brings the outcome, so both are checked.
    std::optional<bool> printed;
    ASSERT_TRUE(frame->PrintToPdf(CString(pdf), [&](bool ok) { printed = ok; }));
    ASSERT_TRUE(WaitFor([&]() { return printed.has_value(); }, 30000));
    EXPECT_TRUE(*printed);
    QProcess process;
    // The dash in place of an output file makes the tool write the text to its standard output.
    process.start(pdftotext, {pdf, QStringLiteral("-")});
    ASSERT_TRUE(process.waitForFinished(20000));
    const QString text = QString::fromUtf8(process.readAllStandardOutput());
    EXPECT_TRUE(text.contains(QStringLiteral("Printable words 4711"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("second line"))) << text.toStdString();

    // A window whose page is still loading says so instead of printing.
    TestPrompter().Clear();
    // The new body starts another load, and Print follows directly with no wait between them. A
    // wait here would let the page finish, and printing would go ahead.
    frame->ShowBody("other", false);
    frame->GetCommandRouter()->Execute(ID_FILE_PRINT);
    // The prompts were cleared just before, so the one counted here comes from this Print command.
    ASSERT_EQ(TestPrompter().Count(), 1u);
    EXPECT_EQ(TestPrompter().Taken()[0].request.text,
              CString("The e-mail content is still loading. Try Print again in a moment."));
}

} // namespace
