/*
 * Drives the main window's Send/Receive control without doing any mail work: the fixture replaces
 * the job starter with one that stores a copy of the job, so a run counts as busy until the test
 * posts its result. A test starts a run through the frame, looks at the stored job, posts progress
 * and result messages to the frame as a job would, and checks the status text, status window,
 * alert, error log and Outbox timer. The control's tick count comes from the fixture too, so
 * account intervals pass without waiting, while the Outbox timer runs in real time. Two tests
 * without the fixture cover the text functions and the one-day error log.
 */
#include "mainframe/ui/SendReceiveControl.h"

#include "core/ApplicationDefaults.h"
#include "core/ui/OrganizerView.h"
#include "core/ui/TavmoraOrganizerDoc.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MailQueue.h"
#include "platform/imap/ImapClient.h"
#include "mainframe/ui/MainCommandIds.h"
#include "mainframe/ui/DetailsMessageDialog.h"
#include "mainframe/ui/MainFrame.h"
#include "mainframe/ui/SendReceiveStatusWnd.h"
#include "platform/ui/DesktopAlert.h"
#include "platform/ui/RibbonBar.h"
#include "support/ProcessTestSupport.h"
#include "support/TestEnvironment.h"

#include <QtCore/QCoreApplication>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <system_error>

namespace {

// The main window with a job starter that only records what it was asked
// to start; the tests post the job's messages themselves.
class SendReceiveControlTest : public ::testing::Test
{
protected:
    // The services are filled in before the frame is built, because the frame takes them in its
    // constructor. The job starter and the tick count are replaced right after it, before a test
    // can start a run. The account comes last, so the frame already exists when it is saved.
    void SetUp() override
    {
        GetApplicationDefaults().m_mailOfflineMode = false;
        // The times of the last automatic checks are kept outside the control. An entry left by an
        // earlier test could make this test's account count as not yet due.
        LastAutomaticMailChecks().clear();
        // The window's start-up ClamAV check would write its own status text.
        services.engines.clamscan = CString(TestFolders::Root() + QStringLiteral("/no-clamscan"));
        services.trustedCaFile = CString(TestFolders::Root() + QStringLiteral("/window-ca.pem"));
        // The window's own client factory: real clients, counted (runs of
        // some tests reach the closed port the accounts name).
        services.imapClientFactory = [this]() {
            ++clientsMade;
            return std::make_unique<CImapClient>();
        };
        document = std::make_unique<CTavmoraOrganizerDoc>();
        frame = std::make_unique<CMainFrame>(document.get(), nullptr, services);
        control = frame->GetSendReceiveControl();
        // The job is copied and not run. Nothing reports back by itself, so the control stays busy
        // until the test calls Finish().
        control->m_startJob = [this](const CSendReceiveJob& job) { jobs.push_back(job); };
        // Reads the fixture's member at the moment of the call, so a test moves the control's
        // clock by adding to tick.
        control->m_tickCount = [this]() { return tick; };
        AddAccount("one@mail.test");
    }
    void TearDown() override
    {
        GetApplicationDefaults().m_mailOfflineMode = false;
        // The frame was built on a raw pointer to the document, so it has to go first.
        frame.reset();
        document.reset();
    }

    // Saves an account whose servers are both port 1 on the loopback address, so a connection
    // attempt stays on this machine. A failed save is reported but does not stop the test, since
    // the helper returns a value and uses EXPECT.
    MailAccount AddAccount(const char* address)
    {
        MailAccount a;
        a.displayName = CString(address);
        a.emailAddress = CString(address);
        a.incomingServer = L"127.0.0.1";
        a.incomingPort = 1;
        a.outgoingServer = L"127.0.0.1";
        a.outgoingPort = 1;
        a.userName = L"user";
        a.password = L"secret";
        CString error;
        EXPECT_TRUE(SaveMailAccount(a, error)) << error.ToStdString();
        return a;
    }

    // Plays the end of a job. The frame gets its own heap copy of the result, so the caller's
    // object stays usable, and sendPostedEvents runs the frame's handler before it returns. The
    // caller can therefore check the outcome on its next line, without an event loop.
    void Finish(const SendReceiveResult& result)
    {
        WindowHandle(frame.get()).Post(UM_SEND_RECEIVE_FINISHED, std::make_unique<SendReceiveResult>(result));
        QCoreApplication::sendPostedEvents(frame.get());
    }
    // Delivers one progress row by the same route as Finish(), so the status window is up to date
    // when this returns.
    void Progress(const SendReceiveProgress& progress)
    {
        WindowHandle(frame.get()).Post(UM_SEND_RECEIVE_PROGRESS, std::make_unique<SendReceiveProgress>(progress));
        QCoreApplication::sendPostedEvents(frame.get());
    }
    CString Status() const { return frame->GetStatusText(); }

    // The window's own services: no ClamAV and a fake IMAP client factory.
    MailServices services;
    std::atomic<int> clientsMade{0};
    std::unique_ptr<CTavmoraOrganizerDoc> document;
    std::unique_ptr<CMainFrame> frame;
    // Borrowed from the frame and not deleted here; it is of no use once TearDown has destroyed
    // the frame.
    CSendReceiveControl* control = nullptr;
    std::vector<CSendReceiveJob> jobs;
    // Counted in milliseconds: the interval test adds 60'000 for one minute.
    std::uint64_t tick = 100'000'000;
};

} // namespace

// The rows fix the order in which the outcomes win: a cancel, then a failed check, then a failed
// send, then an interactive run, and after these the texts of automatic runs. In the second row,
// for example, one message was sent, one send and one check failed, and the text is "Mail check
// failed.". An automatic run with all counts at zero gives an empty text.
TEST(SendReceiveSummaryTest, TheStatusTextOfAFinishedRun)
{
    struct Row
    {
        const char* name;
        SendReceiveResult result;
        const char* text;
    };
    const auto make = [](int sent, int checked, int sendFailures, int checkFailures, int interactive, int canceled) {
        SendReceiveResult r;
        r.sent = sent;
        r.mailboxesChecked = checked;
        r.sendFailures = sendFailures;
        r.checkFailures = checkFailures;
        r.interactive = interactive;
        r.canceled = canceled;
        return r;
    };
    const Row rows[] = {
        {"canceled wins over failures", make(0, 0, 1, 1, 1, 1), "Send/Receive canceled."},
        {"a failed check", make(1, 0, 1, 1, 1, 0), "Mail check failed."},
        {"a failed send", make(0, 1, 1, 0, 1, 0), "Message send failed."},
        {"interactive", make(0, 1, 0, 0, 1, 0), "Send/Receive complete."},
        {"automatic check", make(0, 2, 0, 0, 0, 0), "Mail check complete."},
        {"send-only run that sent", make(1, 0, 0, 0, 0, 0), "Message sent."},
        {"automatic run that did nothing says nothing", make(0, 0, 0, 0, 0, 0), ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(SendReceiveStatusText(row.result).ToStdString(), row.text) << row.name;

    // The summary keeps its "complete" heading even with a failed check; the failure shows in the
    // counts and under "First issue".
    SendReceiveResult r = make(2, 1, 0, 1, 1, 0);
    r.newMessages = 3;
    r.firstIssue = L"Login failed.";
    EXPECT_EQ(SendReceiveSummaryText(r).ToStdString(),
              "Send/Receive complete.\n\nSent: 2\nNew messages received: 3\nSend failures: 0\nMailboxes checked: "
              "1\nCheck failures: 1\n\nFirst issue:\nLogin failed.");
    r.newMailSender = L"Ann <ann@mail.test>";
    // Markup from a mail goes into the alert text unchanged, so whoever shows the text has to
    // treat it as plain.
    r.newMailSubject = L"<b>Hi</b>";
    EXPECT_EQ(NewMailAlertText(r).ToStdString(),
              "3 new e-mails have arrived.\r\nFrom: Ann <ann@mail.test>\r\nSubject: <b>Hi</b>");
    // One message takes the singular wording, and an empty sender or subject drops its line
    // altogether instead of leaving a bare label.
    r.newMessages = 1;
    r.newMailSender.Empty();
    r.newMailSubject.Empty();
    EXPECT_EQ(NewMailAlertText(r).ToStdString(), "1 new e-mail has arrived.");
}

// The log keeps one day: a failure of a new day starts it afresh.
TEST(SendReceiveSummaryTest, TheMailErrorLogStartsAfreshOnANewDay)
{
    QDate today(2026, 3, 1);
    // The log asks this function for the date, and the variable is captured by reference, so
    // adding a day to it below moves the log into the next day.
    CMailErrorLog log([&today]() { return today; });
    log.Record(L"First failure.\r\n");
    // A text of nothing but spaces is dropped without a separator. The result below has one line
    // of 40 dashes between two entries, and the line break that ended the first entry is trimmed
    // before the separator's own breaks are added.
    log.Record(L"   ");
    log.Record(L"Second failure.");
    EXPECT_EQ(log.Text().ToStdString(), "First failure.\r\n\r\n" + std::string(40, '-') + "\r\n\r\nSecond failure.");
    EXPECT_EQ(log.Date().ToStdString(), "2026-03-01");
    today = today.addDays(1);
    log.Record(L"Next day.");
    EXPECT_EQ(log.Text().ToStdString(), "Next day.");
    EXPECT_TRUE(log.HasErrors());
    log.Clear();
    EXPECT_FALSE(log.HasErrors());
    EXPECT_TRUE(log.Text().IsEmpty());
}

// Follows one interactive run from the command to its result: the job that is handed over, a
// second press, a normal progress row, a row for an unknown account, the details of an error and
// the finished window.
TEST_F(SendReceiveControlTest, TheRibbonCommandStartsAnInteractiveRunWithTheStatusWindow)
{
    EXPECT_TRUE(frame->GetCommandRouter()->Execute(ID_MAIL_SEND_RECEIVE));
    ASSERT_EQ(jobs.size(), 1u);
    // The run reaches the servers through the window's services.
    EXPECT_EQ(jobs[0].m_services.trustedCaFile, services.trustedCaFile);
    EXPECT_EQ(jobs[0].m_services.engines, services.engines);
    // Making a client through the job has to go through the fixture's factory. The count of
    // exactly one also shows that starting the run made no client of its own.
    EXPECT_NE(jobs[0].m_services.CreateImapClient(), nullptr);
    EXPECT_EQ(clientsMade.load(), 1);
    EXPECT_TRUE(jobs[0].m_interactive);
    EXPECT_TRUE(jobs[0].m_fullCheck);
    EXPECT_EQ(jobs[0].m_receiveAccounts.size(), 1u);
    EXPECT_TRUE(control->IsBusy());
    EXPECT_EQ(Status().ToStdString(), "Send/Receive: checking mail...");
    CSendReceiveStatusWnd* wnd = control->StatusWindow();
    ASSERT_NE(wnd, nullptr);
    EXPECT_TRUE(wnd->isVisible());
    // One account takes two rows, sending in row 0 and receiving in row 1; the item() calls below
    // rely on that order.
    EXPECT_EQ(wnd->ProgressList()->rowCount(), 2);
    EXPECT_EQ(wnd->CloseButton()->text(), QStringLiteral("Cancel"));

    // A second press only brings the window back.
    wnd->hide();
    EXPECT_TRUE(frame->GetCommandRouter()->Execute(ID_MAIL_SEND_RECEIVE));
    EXPECT_EQ(jobs.size(), 1u);
    EXPECT_TRUE(wnd->isVisible());
    EXPECT_EQ(Status().ToStdString(), "Send/Receive is already running...");

    SendReceiveProgress row;
    row.kind = kSendReceiveReceive;
    row.accountId = jobs[0].m_allAccounts[0].id;
    row.account = L"one@mail.test";
    // A percentage above the range. The overall bar counts it as 100, while the account status map
    // keeps the 150 as it came.
    row.percent = 150;
    row.status = L"Complete";
    Progress(row);
    EXPECT_EQ(wnd->ProgressList()->item(1, 3)->text(), QStringLiteral("Complete"));
    EXPECT_EQ(wnd->OverallBar()->maximum(), 100);
    EXPECT_EQ(wnd->OverallBar()->value(), 50) << "(0 + 100) / 2 rows";
    EXPECT_EQ(AccountMailStatusMap()[row.accountId].receivePercent, 150);

    // A row of an account added after the start changes no row but adds
    // its error and counts in the overall bar.
    SendReceiveProgress stranger = row;
    stranger.accountId = 9999;
    stranger.kind = kSendReceiveSend;
    stranger.percent = 100;
    stranger.detail = L"<b>Server said no</b>\r\nsecond line";
    Progress(stranger);
    EXPECT_EQ(wnd->ErrorList()->rowCount(), 1);
    // The table cell shows the line break of the error as one space, whereas the details window
    // below gets the text with its break. The markup stays literal in both.
    EXPECT_EQ(wnd->ErrorList()->item(0, 2)->text(), QStringLiteral("<b>Server said no</b> second line"));
    EXPECT_EQ(wnd->ProgressList()->item(0, 3)->text(), QStringLiteral("Waiting"));
    // A double click shows the whole error in the details window.
    Q_EMIT wnd->ErrorList()->cellDoubleClicked(0, 2);
    CDetailsMessageDialog* details = CDetailsMessageDialog::Current();
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->windowTitle(), QStringLiteral("Mail Error Details"));
    EXPECT_EQ(details->GetAccumulatedText().ToStdString(), "<b>Server said no</b>\r\nsecond line");
    details->reject();

    SendReceiveResult result;
    result.interactive = 1;
    result.mailboxesChecked = 1;
    // The closing text is expected while the Mail view is shown. In the Calendar view a failed
    // automatic run ends with a blank status instead, as a later test checks.
    frame->SwitchViewMode(kViewModeMail);
    Finish(result);
    EXPECT_FALSE(control->IsBusy());
    EXPECT_TRUE(wnd->IsFinished());
    EXPECT_EQ(wnd->CloseButton()->text(), QStringLiteral("Close"));
    EXPECT_EQ(wnd->Label()->text(), QStringLiteral("Mail operations are complete."));
    EXPECT_EQ(Status().ToStdString(), "Send/Receive complete.");
}

// Send-only requests while a run is busy wait as one pending run, which
// starts when the running job reports.
TEST_F(SendReceiveControlTest, QueuedMessagesWhileBusyBecomeOnePendingSendOnlyRun)
{
    // The first argument makes a run interactive and the second asks for a full check, so this is
    // what an automatic check does.
    frame->StartSendReceive(false, true);
    ASSERT_EQ(jobs.size(), 1u);
    // Two requests during a run set the same pending mark. They do not add up to two later runs,
    // which the count of two jobs at the end confirms.
    frame->QueueOutboxSend();
    frame->QueueOutboxSend();
    frame->StartSendReceive(false, true); // an automatic tick while busy: skipped
    EXPECT_EQ(jobs.size(), 1u);
    EXPECT_TRUE(control->IsPending());
    EXPECT_EQ(Status().ToStdString(), "Message queued; sending when current mail task finishes...");

    // The frame's handler for the result also starts the pending run, so the second job is already
    // there when Finish() returns. Starting it uses up the pending mark, and the next Finish()
    // therefore starts nothing more.
    Finish(SendReceiveResult());
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_FALSE(jobs[1].m_fullCheck);
    EXPECT_FALSE(jobs[1].m_interactive);
    EXPECT_TRUE(control->IsBusy());
    EXPECT_FALSE(control->IsPending());
    EXPECT_EQ(Status().ToStdString(), "Sending mail...");
    Finish(SendReceiveResult());
    EXPECT_EQ(jobs.size(), 2u);
    EXPECT_FALSE(control->IsBusy());
}

// Goes through three cases in turn: a message still in its Undo Send period, one whose delay ends
// while the window is idle, and one whose delay ends during a run. The runs are stored and not
// carried out, so the test itself has to finish them and remove what they would have sent.
TEST_F(SendReceiveControlTest, AQueuedMessageGoesOutWithASendOnlyRunWhenItsSendDelayEnds)
{
    std::vector<MailAccount> accounts;
    CString error;
    ASSERT_TRUE(LoadMailAccounts(accounts, error) && !accounts.empty()) << error.ToStdString();
    const auto queue = [&](const wchar_t* subject) {
        OutboxMessage message;
        message.accountId = accounts.front().id;
        message.recipient = L"bob@mail.test";
        message.subject = CString(subject);
        message.body = L"Hello";
        EXPECT_TRUE(EnqueueOutboxMessage(message, error)) << error.ToStdString();
        // The id is read after the enqueue call, which fills it in; the later calls and checks
        // find the row by it.
        return message.id;
    };

    // Send queues the message for the end of its Undo Send period: the run
    // the window asks for at once finds nothing due, and the timer waits for
    // the message.
    queue(L"Undone");
    frame->QueueOutboxSend();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_FALSE(jobs[0].m_fullCheck);
    EXPECT_TRUE(jobs[0].m_dueMessages.empty());
    EXPECT_GT(control->OutboxTimerRemainingMs(), 8000);
    // The bound leaves 300 ms above a delay of ten seconds, just as 2300 does below for a delay of
    // two seconds.
    EXPECT_LE(control->OutboxTimerRemainingMs(), 10300);
    Finish(SendReceiveResult());
    CString subject;
    // Taking the message back also clears the way for the next case: its later due time must not
    // keep the timer armed once "Due soon" has gone out.
    EXPECT_TRUE(UndoLastSend(subject, error)) << "the message is still in its Undo Send period";

    // A message whose delay ends in two seconds goes out with the timer's
    // run. The due time keeps whole seconds, so a delay of one second can end
    // a moment after it is set, before the send below looks at the queue.
    const int id = queue(L"Due soon");
    ASSERT_TRUE(RescheduleOutboxMessage(id, 2, error)) << error.ToStdString();
    frame->QueueOutboxSend();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_TRUE(jobs[1].m_dueMessages.empty());
    EXPECT_LE(control->OutboxTimerRemainingMs(), 2300);
    // The run has to end before the delay does. Otherwise the timer would find the window busy and
    // leave a pending run, and no third job would appear.
    Finish(SendReceiveResult());
    ASSERT_TRUE(WaitFor([&] { return jobs.size() == 3; }, 5000));
    EXPECT_FALSE(jobs[2].m_fullCheck);
    EXPECT_FALSE(jobs[2].m_interactive);
    ASSERT_EQ(jobs[2].m_dueMessages.size(), 1u);
    EXPECT_EQ(jobs[2].m_dueMessages[0].id, id);
    EXPECT_EQ(control->OutboxTimerRemainingMs(), -1) << "nothing else waits";
    // Left in the Outbox, this row would still be due and would turn up in the fourth job, which
    // is expected to carry one message.
    ASSERT_TRUE(DeleteOutboxMessage(id, error)) << "as the job does once it sent the row";

    // When the timer finds a run going, the send waits as the pending run.
    const int later = queue(L"While busy");
    ASSERT_TRUE(RescheduleOutboxMessage(later, 2, error));
    frame->QueueOutboxSend(); // busy with jobs[2]: pending, timer armed
    EXPECT_TRUE(control->IsPending());
    EXPECT_GE(control->OutboxTimerRemainingMs(), 0);
    // A remaining time of -1 means the timer is no longer armed. It has fired during the run, yet
    // the job count stays at three because the window is busy.
    ASSERT_TRUE(WaitFor([&] { return control->OutboxTimerRemainingMs() == -1; }, 5000));
    EXPECT_EQ(jobs.size(), 3u);
    Finish(SendReceiveResult());
    ASSERT_EQ(jobs.size(), 4u);
    // The message was not yet due when the pending run was asked for, so the due messages are
    // collected when a run starts and not when it is requested.
    ASSERT_EQ(jobs[3].m_dueMessages.size(), 1u);
    EXPECT_EQ(jobs[3].m_dueMessages[0].id, later);
}

// A cancel asks the job to stop but does not end the run. The control waits for the result, and
// that result, although it reports four new messages, must bring neither an alert nor the new mail
// overlay.
TEST_F(SendReceiveControlTest, ACancelledRunShowsNoAlertAndKeepsTheErrorLog)
{
    control->RecordMailError(L"Yesterday's trouble.");
    frame->StartSendReceive(true, true);
    ASSERT_EQ(jobs.size(), 1u);
    // Closing the status window while the run works cancels it.
    control->StatusWindow()->reject();
    // Delivers whatever the closing window posted to the frame, so that the checks below see its
    // effect.
    QCoreApplication::sendPostedEvents(frame.get());
    // The stored job is a copy, yet it sees the cancel, because copies of a job share one cancel
    // flag with the control.
    EXPECT_TRUE(jobs[0].GetCancelFlag()->load());
    EXPECT_FALSE(control->StatusWindow()->isVisible());
    EXPECT_TRUE(control->IsBusy()) << "busy until the job reports";

    SendReceiveResult result;
    result.canceled = 1;
    result.newMessages = 4;
    frame->SwitchViewMode(kViewModeMail);
    Finish(result);
    EXPECT_EQ(Status().ToStdString(), "Send/Receive canceled.");
    EXPECT_EQ(control->LastAlert(), nullptr);
    EXPECT_FALSE(control->HasNewMailOverlay());
    // This result reports no failures, which after a normal run clears the log, as the next test
    // shows. A cancelled run proves nothing about the earlier trouble, so the entry stays.
    EXPECT_TRUE(control->MailErrors().HasErrors());

    // Closing the finished window only hides it.
    control->StatusWindow()->show();
    control->StatusWindow()->reject();
    QCoreApplication::sendPostedEvents(frame.get());
    EXPECT_FALSE(control->IsBusy());
}

// The ribbon label follows the error log: "Mail Errors" while it holds an entry, "Mail Status"
// once a run without failures has emptied it. The new mail overlay lasts longer than the alert and
// goes when the Mail view is shown.
TEST_F(SendReceiveControlTest, NewMailShowsAPlainTextAlertAndAFailureFreeRunClearsTheLog)
{
    control->RecordMailError(L"Earlier trouble.");
    EXPECT_EQ(frame->GetRibbonBar()->FindElements(ID_MAIL_STATUS).front()->label, QStringLiteral("Mail Errors"));
    frame->StartSendReceive(false, true);
    SendReceiveResult result;
    result.mailboxesChecked = 1;
    result.newMessages = 2;
    result.newMailSender = L"Eve <eve@mail.test>";
    result.newMailSubject = L"<img src=x onerror=alert(1)>";
    result.newMailAccount = L"one@mail.test";
    Finish(result);
    CDesktopAlert* alert = control->LastAlert();
    ASSERT_NE(alert, nullptr);
    // The account makes a fourth line here. The alert text built without an account, in the
    // summary test above, ends after the subject.
    EXPECT_EQ(alert->Options().text,
              QStringLiteral("2 new e-mails have arrived.\r\nFrom: Eve <eve@mail.test>\r\nSubject: <img src=x "
                             "onerror=alert(1)>\r\nAccount: one@mail.test"));
    // A QLabel guesses the format of its text by default and would render this subject as HTML.
    // The labels that carry it must therefore be set to plain text explicitly.
    for (QLabel* label : alert->findChildren<QLabel*>()) {
        if (label->text().contains(QLatin1String("onerror"))) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
    }
    EXPECT_TRUE(control->HasNewMailOverlay());
    EXPECT_FALSE(control->MailErrors().HasErrors());
    EXPECT_EQ(frame->GetRibbonBar()->FindElements(ID_MAIL_STATUS).front()->label, QStringLiteral("Mail Status"));
    alert->close();

    // Showing the Mail view takes the hint away.
    frame->SwitchViewMode(kViewModeMail);
    EXPECT_FALSE(control->HasNewMailOverlay());
}

// In the Calendar view the status bar goes back to a single space when an automatic run ends, even
// a failed one, so "Checking mail..." does not stay behind. The failure is found in the error log,
// which gets the summary with its "First issue" part.
TEST_F(SendReceiveControlTest, AFailedRunIsLoggedAndTheStartTextDoesNotOutliveTheRun)
{
    frame->SwitchViewMode(kViewModeCalendar);
    frame->StartSendReceive(false, true);
    EXPECT_EQ(Status().ToStdString(), "Checking mail...");
    SendReceiveResult result;
    result.checkFailures = 1;
    result.firstIssue = L"Login refused.";
    Finish(result);
    EXPECT_EQ(Status().ToStdString(), " ");
    EXPECT_TRUE(control->MailErrors().HasErrors());
    EXPECT_TRUE(control->MailErrors().Text().q().contains(QLatin1String("First issue:\nLogin refused.")));
}

// The first check finds no earlier one and receives. At one minute the account is skipped, and at
// 60'000 + 300'000 ms, six minutes after the first check, it is due again. The skipped account
// does not turn the second run into a send-only one: it stays a full check with an empty receive
// list.
TEST_F(SendReceiveControlTest, AutomaticChecksReceiveOnlyDueAccountsButAlwaysSend)
{
    frame->StartSendReceive(false, true);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].m_receiveAccounts.size(), 1u);
    // Without the result the control would still be busy, and the next automatic check would be
    // skipped.
    Finish(SendReceiveResult());
    tick += 60'000; // one minute later: the five-minute account is not due
    frame->StartSendReceive(false, true);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_TRUE(jobs[1].m_receiveAccounts.empty());
    EXPECT_TRUE(jobs[1].m_fullCheck);
    Finish(SendReceiveResult());
    tick += 5 * 60'000;
    frame->StartSendReceive(false, true);
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[2].m_receiveAccounts.size(), 1u);
}

// Just the interactive start opens a prompt; the send request that follows leaves the count at
// one. It is not kept as a pending run either, so no job is waiting when the test ends.
TEST_F(SendReceiveControlTest, OfflineModePausesEveryRun)
{
    GetApplicationDefaults().m_mailOfflineMode = true;
    TestPrompter().Clear();
    frame->StartSendReceive(true, true);
    ASSERT_EQ(TestPrompter().Count(), 1u);
    EXPECT_TRUE(TestPrompter().Taken()[0].request.text.q().contains(QLatin1String("Offline Mode")));
    frame->QueueOutboxSend();
    EXPECT_EQ(TestPrompter().Count(), 1u);
    EXPECT_TRUE(jobs.empty());
    EXPECT_FALSE(control->IsPending());
    EXPECT_EQ(Status().q(), QStringLiteral("Offline Mode \u2014 send and receive paused"));
}

// Whatever goes wrong when a run starts, the window does not stay busy.
TEST_F(SendReceiveControlTest, AJobThatCannotStartLeavesTheWindowIdle)
{
    control->m_startJob = [](const CSendReceiveJob&) {
        // The kind of error std::thread throws when the system cannot give it another thread. The
        // control has to catch it, give up its busy state and log it, since no job exists that
        // could report a result.
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    frame->StartSendReceive(true, true);
    EXPECT_FALSE(control->IsBusy());
    EXPECT_TRUE(control->MailErrors().HasErrors());
}

TEST_F(SendReceiveControlTest, ClosingTheWindowMidRunCancelsTheJob)
{
    frame->StartSendReceive(true, true);
    ASSERT_EQ(jobs.size(), 1u);
    // The flag is shared, so this copy still shows the cancel whatever the control does with its
    // own job on closing.
    const CancelFlag flag = jobs[0].GetCancelFlag();
    frame->close();
    EXPECT_TRUE(flag->load());
    // Closing does not destroy the frame, which the fixture owns, so the control can still be
    // asked; it has let go of its status window.
    EXPECT_EQ(control->StatusWindow(), nullptr);
}
