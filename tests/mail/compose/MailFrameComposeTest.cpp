/*
 * Drives real compose windows through sending, drafts, templates, pasting and crash recovery, and
 * checks what reaches the outbox, the SMTP sink and the server's Sent folder. A test fills a
 * window, sends a command to its router, then reads the outcome from stored drafts, outbox rows,
 * sent messages or recorded prompts. Page loading, sending and saving finish asynchronously, so
 * tests wait for a condition before they look. A sent message first sits in the outbox with a
 * delay; a test sets that delay to zero and runs a job to deliver it.
 */
#include "core/ui/EditCommandIds.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MailQueue.h"
#include "mail/backend/MessageCache.h"
#include "support/FakeOrganizerHost.h"
#include "mail/window/MailComposeSpool.h"
#include "mail/window/MailDrafts.h"
#include "mail/window/MailTemplates.h"
#include "mail/window/ui/MailDialogBar2.h"
#include "mail/window/MailReply.h"
#include "mail/window/ui/MailFrame.h"
#include "mail/window/ui/MailFrameOpening.h"
#include "mail/window/ui/MailWebView2Ctrl.h"
#include "mainframe/sendreceive/SendReceiveTestSupport.h"
#include "platform/mime/MimeMessage.h"
#include "support/ProcessTestSupport.h"
#include "support/TestEnvironment.h"

#include <QtCore/QBuffer>
#include <QtCore/QDateTime>
#include <QtCore/QTimeZone>
#include <QtCore/QMimeData>
#include <QtCore/QProcess>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Needs a page that is already editable. On failure ASSERT_TRUE leaves only this helper, and the
// calling test goes on.
void Type(CMailFrame* frame, const CString& text)
{
    ASSERT_TRUE(frame->GetHtmlView()->ExecCommand(CString(L"insertText"), text));
}

// Turns the callback of ReadEditorHtml into a return value by waiting until it has run. It uses
// EXPECT because ASSERT macros need a function returning void; after a timeout the result is an
// empty string.
CString EditorHtml(CMailFrame* frame)
{
    CString out;
    bool done = false;
    frame->ReadEditorHtml([&](bool, const CString& html) {
        out = html;
        done = true;
    });
    EXPECT_TRUE(WaitFor([&]() { return done; }));
    return out;
}

// The suggestions must be loaded first, then the web page, which has its own explicit time limit.
// If the first wait fails, the second is not tried.
bool WaitUntilEditable(CMailFrame* frame)
{
    return WaitFor([frame]() { return frame->GetComposeBar()->SuggestionsLoaded(); })
           && WaitFor([frame]() { return frame->IsDocumentReady(); }, 20000);
}

// Compose windows on the test's own settings, with one account that sends
// through the binary's SMTP sink and keeps its mail at its Dovecot.
class MailFrameComposeTest : public SendReceiveTest
{
protected:
    void SetUp() override
    {
        SendReceiveTest::SetUp();
        account = SavedAccount();
    }
    // A window destroyed during the test has left a null QPointer, and deleting null does nothing,
    // so only surviving windows are deleted here. They go before the base fixture is torn down.
    // Clearing the clipboard keeps pasted data out of the next test.
    void TearDown() override
    {
        for (QPointer<CMailFrame>& frame : frames)
            delete frame.data();
        QGuiApplication::clipboard()->clear();
        SendReceiveTest::TearDown();
    }

    // Returns an empty window once it can be typed into. The window is put in frames before the
    // wait, so TearDown deletes it even if the wait fails; callers must not delete it themselves.
    CMailFrame* OpenCompose()
    {
        auto* frame = new CMailFrame(true, nullptr);
        frame->SetMailServices(services);
        frame->SetBody(CString(), true);
        EXPECT_TRUE(frame->CreateModeless(false));
        frames.emplace_back(frame);
        EXPECT_TRUE(WaitUntilEditable(frame));
        return frame;
    }
    // Destroyed or merely hidden both count as closed. Testing isNull() first keeps isVisible()
    // from being called on a window that no longer exists.
    static void CloseAndWait(CMailFrame* frame)
    {
        QPointer<CMailFrame> watched(frame);
        frame->close();
        EXPECT_TRUE(WaitFor([&]() { return watched.isNull() || !watched->isVisible(); }, 15000));
    }
    // Reads the store again on each call, so a test can poll it inside WaitFor.
    static std::vector<MailDraft> Drafts()
    {
        std::vector<MailDraft> drafts;
        CString error;
        EXPECT_TRUE(LoadDrafts(drafts, error)) << error.ToStdString();
        return drafts;
    }
    static std::vector<OutboxMessage> Scheduled()
    {
        std::vector<OutboxMessage> rows;
        CString error;
        EXPECT_TRUE(LoadScheduledOutboxMessages(rows, error)) << error.ToStdString();
        return rows;
    }

    MailAccount account;
    // A window opened without OpenCompose must be added here by hand, or TearDown will not delete
    // it.
    std::vector<QPointer<CMailFrame>> frames;
};

TEST_F(MailFrameComposeTest, PictureAttachmentAndBccGoOutOnceTheDelayHasPassed)
{
    CMailFrame* frame = OpenCompose();
    frame->SetComposeFields(Address("to"), CString(), Address("hidden"), CString(QStringLiteral("Window %1").arg(tag)));
    Type(frame, CString(L"Here is the chart: "));
    QImage image(6, 6, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QGuiApplication::clipboard()->setImage(image);
    ASSERT_TRUE(frame->GetCommandRouter()->Execute(ID_EDIT_PASTE));
    // The picture arrives in the page asynchronously. Sending before it is in the HTML would queue
    // a message without it.
    ASSERT_TRUE(WaitFor([frame]() { return EditorHtml(frame).q().contains(QStringLiteral("data:image/png")); }));
    const QString file = TestFolders::Root() + QStringLiteral("/agenda.txt");
    WriteFileBytes(file, "agenda as attached");
    frame->AddAttachmentPath(CString(file));

    // Send tells the main window, which shows it and sends the outbox.
    CFakeOrganizerHost host;
    frame->SetHost(&host);
    // A copy of services takes the counting callback, so the fixture's own services stay as they
    // were.
    MailServices reporting = services;
    int outboxSends = 0;
    reporting.outboxQueued = [&outboxSends]() { ++outboxSends; };
    frame->SetMailServices(reporting);
    QPointer<CMailFrame> watched(frame);
    ASSERT_TRUE(frame->GetCommandRouter()->Execute(ID_MAIL_SEND));
    ASSERT_TRUE(WaitFor([&]() { return watched.isNull() || !watched->isVisible(); }));
    // Taken()[0] is evaluated only when the count is not zero, because gtest builds the failure
    // text only after a mismatch.
    EXPECT_EQ(TestPrompter().Count(), 0u) << TestPrompter().Taken()[0].request.text.ToStdString();
    EXPECT_EQ(host.statusHistory, std::vector<CString>{CString(L"Sending message...")});
    EXPECT_EQ(outboxSends, 1);
    // Changing the file after Send shows whether the outbox holds its own copy: the old text must
    // go out, not this one.
    WriteFileBytes(file, "rewritten after Send");

    const std::vector<OutboxMessage> queued = Scheduled();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_TRUE(Due().empty());
    CString error;
    // The message is scheduled but not yet due. A delay of 0 makes it due at once, so the job
    // below sends it without a wait.
    ASSERT_TRUE(RescheduleOutboxMessage(queued[0].id, 0, error)) << error.ToStdString();
    const SendReceiveResult result = RunJob(Job({account}, false));
    EXPECT_EQ(result.sent, 1) << result.firstIssue.ToStdString();

    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    const QByteArray& data = sent[0].data;
    // The envelope and the message data are recorded apart: the Bcc address must be among the
    // envelope recipients but must not appear in the data.
    EXPECT_TRUE(sent[0].rcptTos.contains(Address("hidden").q()));
    EXPECT_FALSE(data.contains(Address("hidden").ToUtf8()));
    EXPECT_TRUE(data.contains("multipart/related")) << data.constData();
    EXPECT_TRUE(data.contains("Content-ID:"));
    CMimeMessage parsed;
    ASSERT_TRUE(parsed.LoadFromBytes(data));
    const QString html = parsed.HtmlBody().q();
    // The pasted data: URL must have become a cid: reference to a separate picture part, which is
    // why the message is multipart/related.
    EXPECT_TRUE(html.contains(QStringLiteral("src=\"cid:"))) << html.toStdString();
    EXPECT_FALSE(html.contains(QStringLiteral("data:image")));
    EXPECT_TRUE(html.contains(QStringLiteral("Here is the chart"))) << html.toStdString();
    EXPECT_TRUE(data.contains("agenda.txt"));
    // An attachment may travel as plain text or as base64. The base64 search works because the
    // text is the whole file, so encoding starts at its first byte, and because it is short: 18
    // bytes give 24 characters, which fit on one encoded line.
    const auto carries = [&data](const QByteArray& text) {
        return data.contains(text) || data.contains(text.toBase64());
    };
    EXPECT_TRUE(carries("agenda as attached"));
    EXPECT_FALSE(carries("rewritten after Send"));
    EXPECT_EQ(ServerCount("Sent"), 1);
}

// Edit Message hands a queued message and its attachment copies to a window
// and takes the row out of the queue. A send from another window must not
// clean up the copies the edited window still names.
TEST_F(MailFrameComposeTest, AnEditedScheduledMessageKeepsItsAttachmentsWhenAnotherWindowSends)
{
    const QString file = TestFolders::Root() + QStringLiteral("/plan.txt");
    WriteFileBytes(file, "the plan as queued");
    OutboxMessage row;
    row.accountId = account.id;
    row.recipient = Address("edited");
    row.subject = CString(QStringLiteral("Edited %1").arg(tag));
    row.body = L"<p>See the plan.</p>";
    row.attachments = {{CString(file), CString(L"plan.txt"), CString(L"text/plain")}};
    row.sendDelay = 3600;
    CString spool;
    CString error;
    // Spooling comes before the row is queued and before the draft is filled, so both use the
    // attachment list as this call leaves it.
    ASSERT_TRUE(SpoolOutboxAttachments(row.attachments, spool, error)) << error.ToStdString();
    ASSERT_TRUE(EnqueueOutboxMessage(row, error)) << error.ToStdString();

    MailDraft draft;
    draft.accountId = row.accountId;
    draft.recipient = row.recipient;
    draft.subject = row.subject;
    draft.body = row.body;
    draft.attachments = row.attachments;
    auto* edited = new CMailFrame(true, nullptr);
    edited->SetMailServices(services);
    edited->LoadDraft(draft);
    ASSERT_TRUE(edited->CreateModeless(false));
    frames.emplace_back(edited);
    ASSERT_TRUE(WaitUntilEditable(edited));
    // Removed only after the window has loaded the draft. From here on the open window, and no
    // outbox row, names the attachment copy, which is the state the other window's send has to
    // respect.
    ASSERT_TRUE(DeleteOutboxMessage(row.id, error)) << error.ToStdString();

    CMailFrame* other = OpenCompose();
    other->SetComposeFields(Address("other"), CString(), CString(), CString(QStringLiteral("Other %1").arg(tag)));
    Type(other, CString(L"Something else."));
    QPointer<CMailFrame> otherWatched(other);
    ASSERT_TRUE(other->GetCommandRouter()->Execute(ID_MAIL_SEND));
    ASSERT_TRUE(WaitFor([&]() { return otherWatched.isNull() || !otherWatched->isVisible(); }));
    EXPECT_TRUE(QFile::exists(row.attachments[0].filePath.q())) << "the edited window's copy stays";

    QPointer<CMailFrame> editedWatched(edited);
    ASSERT_TRUE(edited->GetCommandRouter()->Execute(ID_MAIL_SEND));
    ASSERT_TRUE(WaitFor([&]() { return editedWatched.isNull() || !editedWatched->isVisible(); }));
    EXPECT_EQ(TestPrompter().Count(), 0u) << TestPrompter().Taken()[0].request.text.ToStdString();
    // Scheduled() returns its own vector, so changing rows inside the loop does not disturb it.
    // Both messages are waiting here, hence two sent below.
    for (const OutboxMessage& queued : Scheduled())
        ASSERT_TRUE(RescheduleOutboxMessage(queued.id, 0, error)) << error.ToStdString();
    const SendReceiveResult result = RunJob(Job({account}, false));
    EXPECT_EQ(result.sent, 2) << result.firstIssue.ToStdString();
    // Starting from false makes a missing message fail the test, as well as one that lost its
    // attachment.
    bool carried = false;
    for (const auto& message : Sent())
        if (message.data.contains("Edited"))
            carried = message.data.contains("the plan as queued")
                      || message.data.contains(QByteArray("the plan as queued").toBase64());
    EXPECT_TRUE(carried);
}

// A reply continues the thread of the message it answers, so other mail
// programs show them together: In-Reply-To names the message, References
// its thread and then the message, in what is sent and in the Sent copy.
TEST_F(MailFrameComposeTest, AReplyCarriesTheThreadOfTheMessageItAnswers)
{
    // The source below is given no message id. CompleteReplySource gets the same account, folder
    // and uid under which this header is cached, and takes the thread from there.
    ImapMailMessage parent;
    parent.uid = L"7";
    parent.sender = L"Anna <anna@example.test>";
    parent.recipients = CString(account.emailAddress);
    parent.subject = CString(QStringLiteral("Thread %1").arg(tag));
    parent.messageId = L"<parent@example.test>";
    parent.inReplyTo = L"<root@example.test>";
    parent.references = L"<root@example.test>";
    CString error;
    ASSERT_TRUE(StoreCachedMessageHeader(account.id, L"INBOX", parent, nullptr, error)) << error.ToStdString();

    MailReplySource source;
    source.from = parent.sender;
    source.to = parent.recipients;
    source.subject = parent.subject;
    source.body = L"The first words.";
    CompleteReplySource(source, account.id, L"INBOX", parent.uid, services);
    CMailFrame* reply =
        OpenReplyOrForwardWindow(0, source, account.id, account.emailAddress, nullptr, services, nullptr);
    ASSERT_NE(reply, nullptr);
    frames.emplace_back(reply);
    ASSERT_TRUE(WaitUntilEditable(reply));
    EXPECT_EQ(reply->GetInReplyTo(), CString(L"<parent@example.test>"));
    QPointer<CMailFrame> watched(reply);
    ASSERT_TRUE(reply->GetCommandRouter()->Execute(ID_MAIL_SEND));
    ASSERT_TRUE(WaitFor([&]() { return watched.isNull() || !watched->isVisible(); }));
    for (const OutboxMessage& queued : Scheduled())
        ASSERT_TRUE(RescheduleOutboxMessage(queued.id, 0, error)) << error.ToStdString();
    const SendReceiveResult result = RunJob(Job({account}, false));
    ASSERT_EQ(result.sent, 1) << result.firstIssue.ToStdString();
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].data.contains("\r\nIn-Reply-To: <parent@example.test>\r\n")) << sent[0].data.constData();
    // References is the parent's own chain followed by the parent's id. The second id stands on a
    // folded line, so the expected text has a line break and a blank between the two.
    EXPECT_TRUE(sent[0].data.contains("\r\nReferences: <root@example.test>\r\n <parent@example.test>\r\n"))
        << sent[0].data.constData();
    EXPECT_EQ(ServerCount("Sent"), 1);
}

// Answering No stops the queueing but leaves the 3600 seconds set on the window, and the next
// plain Send uses them.
TEST_F(MailFrameComposeTest, SendLaterAnsweredNoKeepsItsDelayForTheNextSend)
{
    CMailFrame* frame = OpenCompose();
    frame->SetComposeFields(Address("later"), CString(), CString(), CString(L"Later"));
    TestPrompter().Script({PromptResult::No});
    ASSERT_TRUE(frame->GetCommandRouter()->Execute(ID_MAIL_SEND_LATER_HOUR));
    ASSERT_EQ(TestPrompter().Count(), 1u);
    EXPECT_EQ(TestPrompter().Taken()[0].request.text, L"Queue this message to send in 1 hour?");
    EXPECT_TRUE(Scheduled().empty());
    EXPECT_EQ(frame->GetSendDelay(), 3600);

    const QDateTime before = QDateTime::currentDateTimeUtc();
    ASSERT_TRUE(frame->GetCommandRouter()->Execute(ID_MAIL_SEND));
    ASSERT_TRUE(WaitFor([this]() { return !Scheduled().empty(); }));
    QDateTime due = QDateTime::fromString(Scheduled()[0].sendAfter.q(), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    // The stored text names no zone and is parsed as local time. This keeps its digits and reads
    // them as UTC; otherwise the comparison would be off by the machine's UTC offset.
    due.setTimeZone(QTimeZone::utc());
    // The stored time has whole seconds, so one second is allowed below and five above for a slow
    // run. With before at 12:00:00, a due time from 12:59:59 to 13:00:05 passes.
    EXPECT_GE(due.toSecsSinceEpoch(), before.toSecsSinceEpoch() + 3600 - 1);
    EXPECT_LE(due.toSecsSinceEpoch(), before.toSecsSinceEpoch() + 3600 + 5);
}

// No recipient or subject is set, so the body alone must be enough for closing to store a draft.
// The prompt count of zero at the end covers the close as well as the second window.
TEST_F(MailFrameComposeTest, ATypedOnlyBodySurvivesClose)
{
    CMailFrame* frame = OpenCompose();
    Type(frame, CString(L"Nothing but typed words"));
    CloseAndWait(frame);
    const std::vector<MailDraft> drafts = Drafts();
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_TRUE(drafts[0].body.q().contains(QStringLiteral("Nothing but typed words")));
    EXPECT_EQ(drafts[0].accountId, account.id);
    // The window closed normally: nothing is offered to the next one.
    EXPECT_TRUE(CComposeDrafts::FindAbandonedRecoveryFiles().empty());
    OpenCompose();
    // Runs events that are still queued, so that a recovery question posted at opening would show
    // up in the count.
    QCoreApplication::processEvents();
    EXPECT_EQ(TestPrompter().Count(), 0u);
}

TEST_F(MailFrameComposeTest, AnEmptyWindowLeavesNoDraftAndSaveDraftSaysSo)
{
    CMailFrame* frame = OpenCompose();
    ASSERT_TRUE(frame->GetCommandRouter()->Execute(ID_FILE_SAVE));
    ASSERT_TRUE(WaitFor([]() { return TestPrompter().Count() == 1; }));
    EXPECT_EQ(TestPrompter().Taken()[0].request.text,
              L"The draft could not be saved. Select a mail account and enter some message content, then try again.");
    CloseAndWait(frame);
    EXPECT_TRUE(Drafts().empty());
}

TEST_F(MailFrameComposeTest, SteadyTypingDoesNotPushTheAutosaveBack)
{
    CMailFrame* frame = OpenCompose();
    // The web view passes its focus to an inner widget, and key events have to go there to reach
    // the page.
    QWidget* editor = frame->GetHtmlView()->WebView()->focusProxy();
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_A);
    auto* timer = frame->findChild<QTimer*>(QStringLiteral("MailFrameTimer_%1").arg(TIMER_DRAFT_AUTOSAVE));
    ASSERT_NE(timer, nullptr);
    ASSERT_TRUE(timer->isActive());
    const int first = timer->remainingTime();
    // Lets some time pass. Had the second key restarted the timer, the remaining time would jump
    // back to about the full interval instead of falling below first.
    QTest::qWait(50);
    QTest::keyClick(editor, Qt::Key_B);
    EXPECT_LT(timer->remainingTime(), first);
    // When it fires, the typed text is saved.
    Type(frame, CString(L"autosaved words"));
    // Restarting with 1 ms makes the autosave fire almost at once instead of after its normal
    // interval.
    timer->start(1);
    ASSERT_TRUE(WaitFor([]() { return !Drafts().empty(); }));
    EXPECT_TRUE(Drafts()[0].body.q().contains(QStringLiteral("autosaved words")));
}

TEST_F(MailFrameComposeTest, ATemplateKeepsHeadersAndBodyButNoAttachments)
{
    CMailFrame* frame = OpenCompose();
    frame->SetComposeFields(CString(L"team@example.test"), CString(L"cc@example.test"), CString(), CString(L"Weekly"));
    Type(frame, CString(L"Status of the week"));
    const QString attached = TestFolders::Root() + QStringLiteral("/a.txt");
    WriteFileBytes(attached, "x");
    frame->AddAttachmentPath(CString(attached));
    // The path has no extension; saving adds .tvt, and the load further down names the complete
    // file.
    const CString path = GetMailTemplatesFolder() + L"weekly";
    TestChooser().ScriptFile(path);
    ASSERT_TRUE(frame->GetCommandRouter()->Execute(ID_MAIL_SAVE_TEMPLATE));
    ASSERT_TRUE(WaitFor([&]() { return QFile::exists(path.q() + QStringLiteral(".tvt")); }));
    EXPECT_EQ(TestChooser().FileRequests()[0].directory, GetMailTemplatesFolder());

    CMailFrame* next = OpenCompose();
    // These values differ from the template's, so the checks prove replacement. The template's
    // empty Bcc must clear the old one too.
    next->SetComposeFields(CString(L"old@example.test"), CString(), CString(L"old-bcc@example.test"), CString(L"Old"));
    TestChooser().ScriptFile(path + L".tvt");
    ASSERT_TRUE(next->GetCommandRouter()->Execute(ID_MAIL_USE_TEMPLATE));
    next->ReadComposeFields();
    EXPECT_EQ(next->GetComposeTo(), L"team@example.test");
    EXPECT_EQ(next->GetComposeCc(), L"cc@example.test");
    EXPECT_EQ(next->GetComposeBcc(), L"");
    EXPECT_EQ(next->GetComposeSubject(), L"Weekly");
    EXPECT_TRUE(WaitFor([next]() { return EditorHtml(next).q().contains(QStringLiteral("Status of the week")); }));
    EXPECT_TRUE(next->GetAttachmentsToSend().empty());
}

// Builds clipboard bytes as UTF-16 with the low byte first and a closing zero unit: "A" becomes 41
// 00 00 00.
QByteArray Utf16WithZero(const QString& text)
{
    QByteArray bytes;
    for (QChar c : text + QChar(0)) {
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    return bytes;
}

TEST_F(MailFrameComposeTest, PastingCopiedMailAttachesItsFileOrExplainsAGoneAccount)
{
    CMailFrame* frame = OpenCompose();
    const QString eml = TestFolders::Root() + QStringLiteral("/copied.eml");
    WriteFileBytes(eml, "Subject: copied\r\n\r\nbody\r\n");
    auto* data = new QMimeData;
    // The same mail is offered as a file and as a reference to a server message. The paste must
    // use the file and add one attachment, not two.
    data->setData(QLatin1String(kEmlFileMimeType), Utf16WithZero(eml));
    data->setData(QLatin1String(kImapMessageMimeType),
                  Utf16WithZero(QStringLiteral("%1\r\nINBOX\r\n7\r\ncopied").arg(account.id)));
    // The clipboard takes ownership of the QMimeData, so the test does not delete it.
    QGuiApplication::clipboard()->setMimeData(data);
    ASSERT_TRUE(frame->GetCommandRouter()->Execute(ID_EDIT_PASTE));
    ASSERT_EQ(frame->GetAttachmentsToSend().size(), 1u);
    EXPECT_EQ(frame->GetAttachmentsToSend()[0].path, CString(eml));

    // Only the server reference is offered now, with an account id that is not saved, so there is
    // no file to attach. The command still counts as executed, but it ends in a prompt and the
    // attachment list stays as it was.
    auto* gone = new QMimeData;
    gone->setData(QLatin1String(kImapMessageMimeType), Utf16WithZero(QStringLiteral("999\r\nINBOX\r\n7\r\nOld")));
    QGuiApplication::clipboard()->setMimeData(gone);
    ASSERT_TRUE(frame->GetCommandRouter()->Execute(ID_EDIT_PASTE));
    ASSERT_EQ(TestPrompter().Count(), 1u);
    EXPECT_EQ(TestPrompter().Taken()[0].request.text, L"The account for the copied e-mail is no longer available.");
    EXPECT_EQ(frame->GetAttachmentsToSend().size(), 1u);
}

// Runs in a child process only: a compose window with typed work that was
// saved, then the process is killed without the window closing.
TEST(MailFrameComposeChild, DISABLED_SavesTypedWorkAndWaitsToBeKilled)
{
    // The parent's folders (and its account), not the ones this process was given.
    ::setenv("LOCALAPPDATA", qgetenv("TAVMORA_CHILD_LOCALAPPDATA").constData(), 1);
    // This is a plain TEST, so no fixture supplies services or deletes the window. The folder
    // variable has to be set before the window is created.
    auto* frame = new CMailFrame(true, nullptr);
    frame->SetBody(CString(), true);
    ASSERT_TRUE(frame->CreateModeless(false));
    ASSERT_TRUE(WaitUntilEditable(frame));
    frame->SetComposeFields(CString(L"ann@example.test"), CString(), CString(), CString(L"Before the crash"));
    // A reply: what it answers must outlive the crash too.
    frame->SetThreadHeaders(CString(L"<parent@example.test>"), CString(L"<root@example.test> <parent@example.test>"));
    Type(frame, CString(L"typed in the killed window"));
    bool saved = false;
    frame->SaveComposeDraft([&](bool ok) { saved = ok; });
    ASSERT_TRUE(WaitFor([&]() { return saved; }));
    // The parent waits for this word. Its end of stdout is a pipe, so the output is buffered, and
    // without the flush the word could stay in this process.
    std::fputs("saved\n", stdout);
    std::fflush(stdout);
    for (;;)
        QTest::qWait(1000);
}

TEST_F(MailFrameComposeTest, AWindowKilledWhileEditingIsOfferedAtTheNextStart)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TAVMORA_CHILD_LOCALAPPDATA"), TestFolders::LocalAppData());
    child.setProcessEnvironment(env);
    // Starts this same test binary. The filter picks the child test alone, and disabled tests must
    // be switched on or it would be skipped.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=MailFrameComposeChild.DISABLED_SavesTypedWorkAndWaitsToBeKilled")});
    ASSERT_TRUE(child.waitForStarted());
    QByteArray output;
    // Output is collected over several reads because the word may arrive in pieces. A child that
    // stops early also ends the wait, and the state check then fails and shows its output.
    ASSERT_TRUE(WaitFor(
        [&] {
            output += child.readAllStandardOutput();
            return output.contains("saved") || child.state() != QProcess::Running;
        },
        60000));
    ASSERT_EQ(child.state(), QProcess::Running) << output.constData();
    // kill() gives the child no chance to close its window. Waiting for its exit makes sure it is
    // gone before the next window looks for abandoned work.
    child.kill();
    ASSERT_TRUE(child.waitForFinished());

    // The answer is scripted before the window opens because the question can come while
    // OpenCompose is still waiting.
    TestPrompter().Script({PromptResult::Yes});
    CMailFrame* frame = OpenCompose();
    ASSERT_TRUE(WaitFor([]() { return TestPrompter().Count() == 1; }));
    EXPECT_EQ(TestPrompter().Taken()[0].request.text, L"Tavmora found an unsent recovered draft. Restore it?");
    frame->ReadComposeFields();
    EXPECT_EQ(frame->GetComposeSubject(), L"Before the crash");
    EXPECT_EQ(frame->GetInReplyTo(), L"<parent@example.test>");
    EXPECT_EQ(frame->GetReferences(), L"<root@example.test> <parent@example.test>");
    EXPECT_TRUE(
        WaitFor([frame]() { return EditorHtml(frame).q().contains(QStringLiteral("typed in the killed window")); }));
    // Restoring must carry on with the stored draft: there is still one draft, and the window has
    // its id.
    ASSERT_EQ(Drafts().size(), 1u);
    EXPECT_EQ(frame->GetDraftId(), Drafts()[0].id);
}

} // namespace
