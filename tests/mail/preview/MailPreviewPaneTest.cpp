/*
 * Drives the mail view's preview pane end to end: mails are built as raw text, delivered to a test
 * IMAP server, loaded into the inbox grid and previewed from there. The tests then compare what
 * the pane shows with what the message cache, the prompter, the file chooser and the recorded
 * desktop calls hold. Loading runs asynchronously, so the fixture collects the pane's status texts
 * and the tests wait on them. They must clear that list before starting a load, or an older status
 * would end the wait too early.
 */
#include "mail/backend/ImapSession.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MessageCache.h"
#include "mail/security/AttachmentSecurity.h"
#include "mail/security/ClamAvDriver.h"
#include "mail/security/SecurityTestSupport.h"
#include "mail/view/MailPreviewLoad.h"
#include "mail/view/MailRowBuilding.h"
#include "mail/view/ui/MailPreviewPane.h"
#include "mail/view/ui/MailReportCtrl.h"
#include "mail/view/ui/MailReportModel.h"
#include "mail/view/ui/MailView.h"
#include "platform/imap/ImapClient.h"
#include "mail/window/AttachmentOpening.h"
#include "support/DovecotFixture.h"
#include "support/DovecotMailAccount.h"
#include "support/DovecotMailView.h"
#include "support/TestEnvironment.h"
#include "support/MailViewLoading.h"

#include <QtCore/QUrl>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>

#include <QtCore/QStandardPaths>

#include <gtest/gtest.h>

namespace {

QByteArray PlainMail(const QByteArray& subject, const QByteArray& body)
{
    return "From: Alice <alice@example.test>\r\nTo: me@example.test\r\nSubject: " + subject
           + "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nMessage-ID: <" + subject.toHex() + "@example.test>\r\n\r\n"
           + body + "\r\n";
}

// One attachment for MailWithAttachments. The name goes into the header unescaped, so it must hold
// no quotes; the type is a bare media type, because a name parameter is appended to it.
struct PreviewPart
{
    QByteArray name;
    QByteArray type;
    QByteArray data;
};

// Builds a multipart/mixed mail: a fixed text part first, then the given parts in their order,
// which the tests rely on for "attachment 1 of 3".
QByteArray MailWithAttachments(const QByteArray& subject, const std::vector<PreviewPart>& parts)
{
    QByteArray m = "From: Alice <alice@example.test>\r\nTo: me@example.test\r\nSubject: " + subject
                   + "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                     "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
                     "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nSee the files.\r\n";
    // Base64 carries the data byte for byte, line feeds included, and its alphabet has no hyphen,
    // so no attachment can contain the boundary "--b1" by accident.
    for (const PreviewPart& part : parts)
        m += "--b1\r\nContent-Type: " + part.type + "; name=\"" + part.name
             + "\"\r\nContent-Disposition: attachment; filename=\"" + part.name
             + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + part.data.toBase64() + "\r\n";
    // The two trailing hyphens mark the last boundary; without them the multipart body would be
    // unterminated.
    return m + "--b1--\r\n";
}

// Finds a widget by its object name and type. A missing one is recorded as a test failure, but
// null is still returned: the fatal ASSERT macros work only in functions that return void.
template <typename T> T* Child(QWidget* parent, const char* name)
{
    T* child = parent->findChild<T*>(QLatin1String(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// The mail view against the binary's private Dovecot, with the real
// attachment scan (clamscan with a test signature database).
class MailPreviewPaneTest : public DovecotMailViewTest
{
protected:
    // Runs before SetUp, so the view size and engine paths are already in place when the base
    // fixture starts.
    MailPreviewPaneTest()
    {
        m_viewSize = QSize(1000, 700);
        // The real clamscan and no database updater.
        m_services.engines.clamscan = CString(QStandardPaths::findExecutable(QStringLiteral("clamscan")));
        // A path where this fixture puts no file, so the updater is not picked up from the system.
        m_services.engines.freshclam = CString(TestFolders::Root() + QStringLiteral("/no-freshclam"));
    }
    void SetUp() override
    {
        // Fails early with a clear message, instead of letting the scanning tests fail later for a
        // reason that is hard to see.
        ASSERT_FALSE(FindClamAvTool(CString(L"clamscan"), m_services.engines).IsEmpty())
            << "clamscan (Debian package clamav) is missing";
        WriteClamAvTestDatabase(GetClamAvDatabaseFolder().q());
        DovecotMailViewTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked here before m_view is used.
        if (HasFatalFailure())
            return;
        m_pane = m_view->PreviewPane();
        ASSERT_NE(m_pane, nullptr);
        // Records the URL and reports success in place of starting a desktop program. That lets a
        // test prove both what was opened and that nothing was.
        m_desktop.openUrl = [this](const QUrl& url) {
            m_opened << url;
            return true;
        };
        m_pane->SetDesktopServices(m_desktop);
        QObject::connect(m_pane, &CMailPreviewPane::StatusTextChanged,
                         [this](const QString& text) { m_statuses << text; });
    }

    void Deliver(const QByteArray& message) { DovecotMailViewTest::Deliver("INBOX", message); }

    std::vector<MailGridRow*> Rows() const { return m_view->Grid()->Model()->RowsInDisplayOrder(); }

    // Returns the first row in display order with exactly this subject, or null, so the subjects
    // within one test should differ.
    MailGridRow* RowWithSubject(const QString& subject) const
    {
        for (MailGridRow* row : Rows())
            if (row->message.subject.q() == subject)
                return row;
        return nullptr;
    }

    // Leaves only the message's header in the cache (the folder load may
    // have stored more), so the preview has to download it.
    void ForgetAllButTheHeader(const QString& subject)
    {
        MailGridRow* row = RowWithSubject(subject);
        ASSERT_NE(row, nullptr);
        CString error;
        ASSERT_TRUE(ForgetCachedBodyAndAttachments(m_account.id, CString(L"INBOX"), row->message.uid, error))
            << error.ToStdString();
    }

    // Focuses the row and runs the preview as the selection timer would;
    // true once the pane reports the load finished.
    bool Preview(const QString& subject)
    {
        MailGridRow* row = RowWithSubject(subject);
        if (!row)
            return false;
        // Forces a real download; with a complete message in the cache the load would not reach
        // the server.
        ForgetAllButTheHeader(subject);
        m_view->Grid()->SelectRows({row});
        // Cleared after the selection and right before the load, so a status from an earlier
        // preview cannot satisfy the wait below.
        m_statuses.clear();
        m_view->LoadPreview();
        return WaitFor(
            [&]() {
                // Either text ends the wait, whichever is seen first. The whole list is searched
                // because further statuses may have followed by the time it is checked.
                return m_statuses.contains(QStringLiteral("E-mail preview loaded."))
                       || m_statuses.contains(QStringLiteral("Attachment download and security scanning complete."));
            },
            60000);
    }

    // Returns -1 when no attachment has this name. Callers check for that before casting to
    // size_t, where -1 would become a huge index.
    int AttachmentIndex(const QString& name) const
    {
        const auto& list = m_pane->Attachments();
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].fileName.q() == name)
                return static_cast<int>(i);
        return -1;
    }

    CMailPreviewPane* m_pane = nullptr;
    DesktopServices m_desktop;
    QList<QUrl> m_opened;
    QStringList m_statuses;
};

} // namespace

TEST_F(MailPreviewPaneTest, ACacheMissDownloadsTheBodyCachesItAndIsNotDownloadedAgain)
{
    Deliver(PlainMail("Lunch", "Shall we meet at noon?"));
    ASSERT_TRUE(LoadInbox());
    MailGridRow* row = RowWithSubject(QStringLiteral("Lunch"));
    ASSERT_NE(row, nullptr);
    const CString uid = row->message.uid;
    ForgetAllButTheHeader(QStringLiteral("Lunch"));
    ImapMailBody body;
    int found = 0;
    CString error;
    // Proves the starting point: without an absent body here, the test could pass without any
    // download.
    ASSERT_TRUE(LoadCachedMessageBody(m_account.id, CString(L"INBOX"), uid, body, &found, error));
    ASSERT_EQ(found, 0);

    m_view->Grid()->SelectRows({row});
    m_statuses.clear();
    m_view->LoadPreview();
    // Checked right after LoadPreview returns: the placeholder, the header fields and the Reply
    // button are there before the body has arrived.
    EXPECT_EQ(m_pane->PreviewText(), L"Loading preview...");
    EXPECT_EQ(Child<QLabel>(m_pane, "PreviewSubject")->text(), QStringLiteral("Lunch"));
    EXPECT_EQ(Child<QLabel>(m_pane, "PreviewFrom")->text(), QStringLiteral("From: Alice <alice@example.test>"));
    EXPECT_TRUE(Child<QPushButton>(m_pane, "PreviewReply")->isEnabled());
    ASSERT_TRUE(WaitFor([&]() { return m_statuses.contains(QStringLiteral("E-mail preview loaded.")); }, 60000))
        << m_pane->PreviewText().ToStdString();
    EXPECT_TRUE(m_pane->PreviewText().q().contains(QStringLiteral("Shall we meet at noon?")));
    EXPECT_FALSE(m_pane->PreviewIsHtml());
    EXPECT_TRUE(m_pane->ShownDocument().q().contains(QStringLiteral("Shall we meet at noon?")));
    EXPECT_FALSE(Child<QWidget>(m_pane, "PreviewAttachmentArea")->isVisible());
    EXPECT_FALSE(Child<QLabel>(m_pane, "PreviewSecurityBanner")->isVisible());

    ASSERT_TRUE(LoadCachedMessageBody(m_account.id, CString(L"INBOX"), uid, body, &found, error));
    EXPECT_EQ(found, 1);
    EXPECT_TRUE(body.text.q().contains(QStringLiteral("Shall we meet at noon?")));
    // The row is looked up again rather than reusing the pointer from before the load. Its seen
    // flag shows that previewing marked the message as read.
    row = RowWithSubject(QStringLiteral("Lunch"));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->message.seen, 1);

    // A message without attachments has no rows to prove it was downloaded
    // whole; the second preview still comes from the cache alone.
    m_pane->Clear();
    m_view->Grid()->SelectRows({row});
    m_statuses.clear();
    m_view->LoadPreview();
    // No wait comes first: the text must be there as soon as LoadPreview returns, which only the
    // cached body makes possible.
    EXPECT_TRUE(m_pane->PreviewText().q().contains(QStringLiteral("Shall we meet at noon?")))
        << m_pane->PreviewText().ToStdString();
    // Gives a late status time to arrive, as a download started in the background would report
    // one.
    QTest::qWait(200);
    EXPECT_TRUE(m_statuses.isEmpty()) << m_statuses.join(QLatin1Char('|')).toStdString();
}

TEST_F(MailPreviewPaneTest, AMessageExpungedOnTheServerShowsTheNoticeAndItsRowGoes)
{
    Deliver(PlainMail("Keep", "stays"));
    // The second mail is the one removed; "Keep" shows that just one row disappears.
    Deliver(PlainMail("Gone", "goes"));
    ASSERT_TRUE(LoadInbox());
    ASSERT_EQ(Rows().size(), 2u);
    MailGridRow* row = RowWithSubject(QStringLiteral("Gone"));
    ASSERT_NE(row, nullptr);
    const CString uid = row->message.uid;

    // Expunged behind the program's back, by another client. (Removing the
    // maildir file instead races the server's once-a-second check of the
    // folder: it may still list the message and hand out an empty one.)
    {
        // A second connection with its own login marks the message by UID, expunges it and logs
        // out, while the grid still lists the row.
        std::unique_ptr<CImapClient> other = m_services.CreateImapClient();
        ImapConnectionSettings settings;
        ASSERT_TRUE(MakeImapServerSettings(m_account, settings));
        CString log;
        ASSERT_TRUE(ImapConnectAndLogin(*other, settings, m_account.password, log, m_services)) << log.ToStdString();
        ASSERT_TRUE(other->Select(QStringLiteral("INBOX")));
        ASSERT_TRUE(other->UidStore(uid.q().toLatin1(), "+FLAGS.SILENT", "(\\Deleted)"));
        ASSERT_TRUE(other->Expunge());
        other->Logout();
    }

    bool vanished = false;
    // Connected before the load starts, so the signal cannot be missed.
    QObject::connect(m_pane, &CMailPreviewPane::MessageVanished, [&]() { vanished = true; });
    m_view->Grid()->SelectRows({row});
    m_view->LoadPreview();
    ASSERT_TRUE(WaitFor([&]() { return vanished; }, 60000)) << m_pane->PreviewText().ToStdString();
    EXPECT_EQ(m_pane->PreviewText(),
              L"This e-mail is no longer in this server folder. The obsolete cached entry was removed.");
    // The row leaves the grid separately from the notice, so it gets its own wait, which also
    // requires that no row is still pending.
    ASSERT_TRUE(WaitFor([&]() { return Rows().size() == 1 && m_view->PendingRowCount() == 0; }, 30000));
    EXPECT_EQ(RowWithSubject(QStringLiteral("Gone")), nullptr);
    // Starts at 1, so a call that left it untouched would fail the check for 0.
    int exists = 1;
    CString error;
    ASSERT_TRUE(CachedMessageExists(m_account.id, CString(L"INBOX"), uid, &exists, error));
    EXPECT_EQ(exists, 0);
}

TEST_F(MailPreviewPaneTest, ThreeAttachmentsWithOneEicarShowTheBannerAndBlockOnlyThatFile)
{
    // The infected file stands between two harmless ones, so the test also shows that a hit does
    // not block its neighbours.
    Deliver(MailWithAttachments("Files", {{"notes.txt", "text/plain", "plain notes"},
                                          {"eicar.txt", "text/plain", EicarText()},
                                          {"table.csv", "text/csv", "a,b\n1,2\n"}}));
    ASSERT_TRUE(LoadInbox());
    ASSERT_TRUE(Preview(QStringLiteral("Files"))) << m_statuses.join(QLatin1Char('|')).toStdString();

    auto* banner = Child<QLabel>(m_pane, "PreviewSecurityBanner");
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->text(), QStringLiteral("SECURITY WARNING: 1 attachment blocked; 1 held in Tavmora Quarantine. "
                                             "Use Mail > Quarantine to review."));
    EXPECT_EQ(Child<QLabel>(m_pane, "PreviewAttachmentsLabel")->text(), QStringLiteral("Attachments (3)"));
    auto* list = Child<QTreeWidget>(m_pane, "PreviewAttachments");
    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_TRUE(m_statuses.contains(QStringLiteral("Downloading and scanning attachment 1 of 3: notes.txt")))
        << m_statuses.join(QLatin1Char('|')).toStdString();

    const int eicar = AttachmentIndex(QStringLiteral("eicar.txt"));
    const int notes = AttachmentIndex(QStringLiteral("notes.txt"));
    ASSERT_GE(eicar, 0);
    ASSERT_GE(notes, 0);
    EXPECT_EQ(m_pane->Attachments()[static_cast<std::size_t>(eicar)].securityBlocked, 1);
    EXPECT_EQ(m_pane->Attachments()[static_cast<std::size_t>(notes)].securityBlocked, 0);

    TestPrompter().Clear();
    m_pane->OnAttachmentDoubleClick(eicar);
    // Exactly one prompt: the refusal itself, with no further question about opening the file.
    ASSERT_EQ(TestPrompter().Count(), 1u);
    EXPECT_EQ(TestPrompter().Taken().back().request.text, L"This attachment is quarantined and cannot be opened.");
    EXPECT_TRUE(m_opened.isEmpty()) << "the blocked file never reaches the desktop";

    // Saving it is refused before any dialog shows.
    TestPrompter().Clear();
    // With three attachments the one to save has to be selected. The index from Attachments()
    // serves as the list row too, so both must keep the same order.
    list->setCurrentItem(list->topLevelItem(eicar));
    m_pane->OnSaveAttachment();
    EXPECT_TRUE(TestChooser().FileRequests().empty());
    ASSERT_EQ(TestPrompter().Count(), 1u);
    EXPECT_TRUE(TestPrompter().Taken().back().request.text.q().contains(QStringLiteral("ClamAV detected")))
        << TestPrompter().Taken().back().request.text.ToStdString();

    m_pane->OnAttachmentDoubleClick(notes);
    ASSERT_EQ(m_opened.size(), 1);
    EXPECT_EQ(QFileInfo(m_opened.front().toLocalFile()).fileName(), QStringLiteral("notes.txt"));
    // The bytes are compared before the folder of opened attachments is removed below.
    EXPECT_EQ(ReadFileBytes(m_opened.front().toLocalFile()), QByteArray("plain notes"));
    RemoveOpenedAttachmentsFolder();
}

TEST_F(MailPreviewPaneTest, SaveAsNeverReplacesAnExistingFileSilently)
{
    Deliver(MailWithAttachments("Report", {{"report.txt", "text/plain", "new report"}}));
    ASSERT_TRUE(LoadInbox());
    ASSERT_TRUE(Preview(QStringLiteral("Report"))) << m_statuses.join(QLatin1Char('|')).toStdString();
    ASSERT_EQ(m_pane->Attachments().size(), 1u);

    const QString target = TestFolders::Root() + QStringLiteral("/saved-report.txt");
    WriteFileBytes(target, "old report");
    const struct
    {
        const char* label;
        PromptResult answer;
        // The file's content after the answer. The declined case must run first, since the
        // confirmed one overwrites "old report".
        QByteArray expected;
    } rows[] = {
        {"declined", PromptResult::No, "old report"},
        {"confirmed", PromptResult::Yes, "new report"},
    };
    for (const auto& row : rows) {
        TestPrompter().Clear();
        TestChooser().Clear();
        // Answer and path are scripted before the save, which asks for both while it runs.
        TestPrompter().Script({row.answer});
        TestChooser().ScriptFile(CString(target));
        m_pane->OnSaveAttachment(); // one attachment: no selection needed
        ASSERT_EQ(TestChooser().FileRequests().size(), 1u) << row.label;
        // The dialog proposes the attachment's own name, while the replacement question names the
        // file chosen in it.
        EXPECT_EQ(TestChooser().FileRequests().front().fileName, L"report.txt") << row.label;
        ASSERT_EQ(TestPrompter().Count(), 1u) << row.label << ": the replacement is always asked";
        EXPECT_EQ(TestPrompter().Taken().front().request.text,
                  L"saved-report.txt already exists.\nDo you want to replace it?")
            << row.label;
        EXPECT_EQ(ReadFileBytes(target), row.expected) << row.label;
    }
    // Octal 0600: only the owner may read or write the saved file, even though it replaced an
    // existing one.
    EXPECT_EQ(FileMode(target), 0600);

    // A new name is written without a question.
    const QString fresh = TestFolders::Root() + QStringLiteral("/fresh.txt");
    // No answer is scripted this time, and the count of 0 shows that none was needed.
    TestPrompter().Clear();
    TestChooser().ScriptFile(CString(fresh));
    m_pane->OnSaveAttachment();
    EXPECT_EQ(TestPrompter().Count(), 0u);
    EXPECT_EQ(ReadFileBytes(fresh), QByteArray("new report"));
}
