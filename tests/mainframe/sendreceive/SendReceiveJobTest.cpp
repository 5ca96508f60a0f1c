/*
 * Runs Send/Receive jobs against a mail server and an SMTP sink, or against scripted servers where
 * the exact replies matter. A test usually saves an account, queues or delivers mail, passes a job
 * from Job() to RunJob(), and compares the result and the recorded progress rows with what the
 * Outbox, the cache and the server hold. Several tests run a second job, because the state one run
 * leaves behind decides what the next may send or fetch. Faults and cancels are brought in through
 * the job's own hooks: its Outbox functions, its services and its progress callback.
 */
#include "mainframe/SendReceiveJob.h"

#include "mail/backend/MailOAuthSettings.h"
#include "mail/backend/MessageCache.h"
#include "mail/backend/SenderLists.h"
#include "mail/operations/MailOperationsTestSupport.h"
#include "mainframe/sendreceive/SendReceiveTestSupport.h"
#include "platform/imap/ImapClient.h"
#include "platform/imap/ImapTransport.h"
#include "support/FakeHttpServer.h"
#include "support/FakeImapTransport.h"
#include "support/TestCertificates.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <algorithm>
#include <stdexcept>

namespace {

// Works on its own copy of the rows and drops those that contain the given text, so the fixed
// steps can be compared apart from the download rows.
std::vector<std::string> Without(std::vector<std::string> rows, const std::string& status)
{
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [&status](const std::string& row) { return row.find(status) != std::string::npos; }),
               rows.end());
    return rows;
}

// Joins the subjects of a cached folder in sorted order, so a comparison does not depend on the
// order of the cache rows. An empty folder gives an empty string.
CString CachedSubjects(int accountId, const wchar_t* folder)
{
    std::vector<ImapMailMessage> rows;
    CString error;
    EXPECT_TRUE(LoadCachedMessages(accountId, CString(folder), rows, error)) << error.ToStdString();
    QStringList subjects;
    for (const ImapMailMessage& m : rows)
        subjects << m.subject.q();
    subjects.sort();
    return CString(subjects.join(QLatin1String(", ")));
}

} // namespace

// The whole road of one run: the due rows go out (Bcc only in the
// envelope) with a copy in Sent, then INBOX comes into the cache while a
// blocked sender's mail goes to the spam folder and a dateless message to
// "Inbox - NoDate".
TEST_F(SendReceiveTest, SendsTheOutboxThenFilesTheInboxIntoTheCache)
{
    const MailAccount account = SavedAccount();
    // The third argument is the Bcc recipient, who must get the message without being named in it.
    Queue(account.id, "first", L"Hidden <" + Address("hidden") + L">");
    Queue(account.id, "second");
    CString error;
    ASSERT_TRUE(AddSpamSender(account.id, L"@blocked.test", error)) << error.ToStdString();
    ASSERT_TRUE(dovecot.Deliver(user, "INBOX", Mail("Ann <ann@friends.test>", "Welcome")));
    ASSERT_TRUE(dovecot.Deliver(user, "INBOX", Mail("Spammer <x@mail.blocked.test>", "Buy now")));
    // The last argument leaves out the Date header, which is what sends this message to "Inbox -
    // NoDate".
    ASSERT_TRUE(dovecot.Deliver(user, "INBOX", Mail("Bob <bob@friends.test>", "Undated", false)));
    dovecot.FixOwnership(user);

    const SendReceiveResult result = RunJob(Job({account}));

    EXPECT_EQ(result.sent, 2);
    EXPECT_EQ(result.sendFailures, 0);
    EXPECT_EQ(result.mailboxesChecked, 1);
    EXPECT_EQ(result.checkFailures, 0);
    EXPECT_EQ(result.newMessages, 2) << "the welcome and the undated message; spam is no news";
    EXPECT_EQ(result.canceled, 0);
    EXPECT_TRUE(result.firstIssue.IsEmpty()) << result.firstIssue.ToStdString();
    EXPECT_EQ(result.newMailSender.ToStdString(), "Ann <ann@friends.test>");
    EXPECT_EQ(result.newMailSubject.ToStdString(), "Welcome");

    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    // Picks the message by its content, so the order in which the sink lists the two does not
    // matter.
    const auto& first = sent[0].data.contains("first") ? sent[0] : sent[1];
    // The hidden address has to be among the envelope's recipients and absent from the message
    // data, or the other recipients could read it.
    EXPECT_TRUE(first.rcptTos.contains(Address("hidden").q()));
    EXPECT_FALSE(first.data.contains(Address("hidden").ToUtf8()));
    EXPECT_TRUE(Due().empty());
    EXPECT_EQ(ServerCount("Sent"), 2);

    EXPECT_EQ(CachedSubjects(account.id, L"INBOX").ToStdString(), "Welcome");
    // One message of three is left in the server's INBOX: filing moves the blocked and the undated
    // message on the server too, and does not merely keep them out of the cached INBOX.
    EXPECT_EQ(ServerCount("INBOX"), 1);
    EXPECT_EQ(ServerCount("Junk"), 1);
    EXPECT_EQ(ServerCount("Inbox - NoDate"), 1);
    std::vector<ImapMailMessage> cached;
    ASSERT_TRUE(LoadCachedMessages(account.id, L"INBOX", cached, error));
    ASSERT_EQ(cached.size(), 1u);
    ImapMailBody body;
    int found = 0;
    ASSERT_TRUE(LoadCachedMessageBody(account.id, L"INBOX", cached[0].uid, body, &found, error));
    EXPECT_TRUE(found);
    EXPECT_TRUE(body.text.q().contains(QLatin1String("Body of Welcome")));

    // The same three steps appear once for each of the two queued messages; the percentage starts
    // again at 20 for the second one.
    const std::vector<std::string> sendRows = {"20 Sending message", "75 Saving sent message", "100 Complete",
                                               "20 Sending message", "75 Saving sent message", "100 Complete"};
    EXPECT_EQ(recorder.Rows(kSendReceiveSend, account.id), sendRows);
    const std::vector<std::string> receiveRows = {"5 Checking account", "15 Checking Inbox", "100 Complete"};
    const auto receive = recorder.Rows(kSendReceiveReceive, account.id);
    EXPECT_EQ(Without(receive, "Downloading"), receiveRows);
    // For three messages the figures fit 10 + 70 * n / 3 in whole numbers: 33, 56 and 80 for n =
    // 1, 2 and 3.
    EXPECT_EQ(receive.size(), receiveRows.size() + 3) << "one row per percentage: 33, 56 and 80";

    // A second run finds nothing new and sends nothing.
    recorder.progress.clear();
    const SendReceiveResult again = RunJob(Job({account}));
    EXPECT_EQ(again.newMessages, 0);
    EXPECT_EQ(again.sent, 0);
    // An account with nothing to send still gets one closing row; without it, its line in the
    // status window would stay at "Waiting".
    EXPECT_EQ(recorder.Rows(kSendReceiveSend, account.id), std::vector<std::string>{"100 No outgoing mail"});
}

TEST_F(SendReceiveTest, ASendOnlyRunPostsNoReceiveRows)
{
    const MailAccount account = SavedAccount();
    Queue(account.id, "only");
    // The second argument of Job() switches the full check off, so the account is used for sending
    // and its mailbox is left alone.
    const SendReceiveResult result = RunJob(Job({account}, false));
    EXPECT_EQ(result.sent, 1);
    EXPECT_EQ(result.mailboxesChecked, 0);
    EXPECT_TRUE(recorder.Rows(kSendReceiveReceive, account.id).empty());
}

// Failures of single rows: the row stays for the next run, the run goes on.
TEST_F(SendReceiveTest, ARowOfADeletedAccountOrAFailedSendStaysInTheOutbox)
{
    MailAccount account = SavedAccount();
    // The id belongs to no account the job knows. This row is queued first, which is why its error
    // becomes the run's first issue below.
    const OutboxMessage orphan = Queue(account.id + 1000, "orphan");
    const OutboxMessage refused = Queue(account.id, "refused");
    // The wrong password exists in this copy alone. The job works with the accounts it is given,
    // so the run after it succeeds with the original.
    MailAccount wrong = account;
    wrong.outgoingPassword = L"not the password";

    SendReceiveResult result = RunJob(Job({wrong}, false));
    EXPECT_EQ(result.sent, 0);
    EXPECT_EQ(result.sendFailures, 2);
    EXPECT_EQ(result.firstIssue.ToStdString(), "A queued message belongs to an account that no longer exists.");
    // Both rows are still due: a failure neither removes a row nor marks it as sent.
    EXPECT_EQ(Due().size(), 2u);
    EXPECT_TRUE(Sent().empty());
    const auto rows = recorder.Rows(kSendReceiveSend, account.id);
    ASSERT_EQ(rows.size(), 2u) << "nothing for the orphan";
    EXPECT_EQ(rows[1], "100 Send failed");
    EXPECT_FALSE(recorder.progress.back().detail.IsEmpty());
    // The detail is shown to the user and logged, so it may describe the refused login but not
    // contain the password.
    EXPECT_EQ(recorder.progress.back().detail.q().contains(QLatin1String("not the password")), false);

    // With the right password the next run sends it; the orphan stays.
    result = RunJob(Job({account}, false));
    EXPECT_EQ(result.sent, 1);
    EXPECT_EQ(result.sendFailures, 1);
    ASSERT_EQ(Due().size(), 1u);
    EXPECT_EQ(Due()[0].id, orphan.id);
    EXPECT_EQ(Sent().size(), 1u);
    static_cast<void>(refused);
}

// A message that went out is never sent again, even when its row cannot be
// removed: the row is marked first and the next run only removes it.
TEST_F(SendReceiveTest, ARowWhoseDeletionFailsIsNotSentTwice)
{
    const MailAccount account = SavedAccount();
    Queue(account.id, "once");
    CSendReceiveJob job = Job({account}, false);
    // Replaces one Outbox function of this job; marking the row as sent still works as usual. The
    // run thus sends the message, marks the row and then fails to remove it.
    job.m_outbox.deleteMessage = [](int, CString& error) {
        error = L"The database is locked.";
        return false;
    };
    SendReceiveResult result = RunJob(job);
    // The row counts as a failure and not as sent, although the sink has the message. The closing
    // row says "Complete with errors" to tell this apart from "Send failed".
    EXPECT_EQ(result.sent, 0);
    EXPECT_EQ(result.sendFailures, 1);
    EXPECT_EQ(result.firstIssue.ToStdString(), "The database is locked.");
    EXPECT_EQ(recorder.Rows(kSendReceiveSend, account.id).back(), "100 Complete with errors");
    // The mark alone takes the row off the due list; this is what keeps the next run from sending
    // it again.
    EXPECT_TRUE(Due().empty());

    // This job has the normal delete function. It clears the marked row away without counting it
    // as sent, and the sink still holds one message.
    result = RunJob(Job({account}, false));
    EXPECT_EQ(result.sent, 0);
    EXPECT_EQ(Sent().size(), 1u);
    std::vector<OutboxMessage> scheduled;
    CString error;
    ASSERT_TRUE(LoadScheduledOutboxMessages(scheduled, error));
    EXPECT_TRUE(scheduled.empty()) << "the marked row is gone";
}

// Between the server's acceptance and the row's removal the message is out:
// Undo Send, the scheduled list and Send Now leave it alone.
TEST_F(SendReceiveTest, AMessageTheServerAcceptedCannotBeUndoneOrSentAgain)
{
    const MailAccount account = SavedAccount();
    const OutboxMessage row = Queue(account.id, "accepted");
    CSendReceiveJob job = Job({account}, false);
    // The failing delete leaves the row in the Outbox, already marked as sent, which is the state
    // the calls below have to cope with.
    job.m_outbox.deleteMessage = [](int, CString& error) {
        error = L"The database is locked.";
        return false;
    };
    RunJob(job);
    ASSERT_EQ(Sent().size(), 1u);

    CString subject;
    CString error;
    // Undo must not pick the marked row. Otherwise the user would be told a message was taken back
    // that the recipient already has.
    EXPECT_FALSE(UndoLastSend(subject, error));
    EXPECT_EQ(error, CString(L"There is no message in the Undo Send period."));
    std::vector<OutboxMessage> scheduled;
    ASSERT_TRUE(LoadScheduledOutboxMessages(scheduled, error));
    EXPECT_TRUE(scheduled.empty());
    QDateTime next;
    ASSERT_TRUE(LoadNextOutboxSendTime(next, error));
    EXPECT_FALSE(next.isValid()) << "no timer waits for a sent row";
    // A new due time would make the row due again and send the message twice, so both ways of
    // setting one must refuse a marked row.
    EXPECT_FALSE(RescheduleOutboxMessage(row.id, 0, error)) << "Send Now";
    EXPECT_FALSE(RescheduleOutboxMessageAt(row.id, QDateTime::currentDateTimeUtc(), error));
    EXPECT_TRUE(Due().empty());
    RunJob(Job({account}, false));
    EXPECT_EQ(Sent().size(), 1u) << "the recipient has it once";
}

// Servers name their Sent folder in their own language, or have none: the
// sent copy goes to the folder the server flags \Sent, else into "Sent
// Items", made when the server asks for it. (A scripted IMAP server; the
// message itself goes through the SMTP sink.)
TEST_F(SendReceiveTest, TheSentCopyGoesToTheFlaggedFolderOrOneMadeForIt)
{
    // The sign-in takes the first command tag on a connection, so the scripts below go on with
    // A0002. Both connections of a row begin with this text, since the tags start again with each
    // connection.
    const QByteArray signedIn = "* OK [CAPABILITY IMAP4rev1 LITERAL+ UIDPLUS] ready\r\n"
                                "A0001 OK [CAPABILITY IMAP4rev1 LITERAL+ UIDPLUS] Logged in\r\n";
    struct Row
    {
        const char* name;
        QByteArray list;   // the folder listing's connection after sign-in
        QByteArray append; // the append's connection after sign-in
        QByteArray expected;
    };
    // In the first row the listing flags a folder as \Sent and the copy is appended there
    // directly. In the second no folder is flagged: A0002 tries "Sent Items" and gets TRYCREATE,
    // A0003 creates the folder and A0004 appends again. The scripted replies carry the tags in
    // this order, so an additional command would not match them.
    const Row rows[] = {
        {"flagged",
         "* LIST (\\HasNoChildren) \"/\" INBOX\r\n* LIST (\\HasNoChildren \\Sent) \"/\" \"Gesendete Objekte\"\r\n"
         "A0002 OK List done\r\nA0003 OK Bye\r\n",
         "A0002 OK [APPENDUID 1 1] Append done\r\nA0003 OK Bye\r\n", "A0002 APPEND \"Gesendete Objekte\" (\\Seen)"},
        {"none", "* LIST (\\HasNoChildren) \"/\" INBOX\r\nA0002 OK List done\r\nA0003 OK Bye\r\n",
         "A0002 NO [TRYCREATE] No such mailbox\r\nA0003 OK Created\r\nA0004 OK [APPENDUID 1 1] Append done\r\n"
         "A0005 OK Bye\r\n",
         "A0003 CREATE \"Sent Items\"\r\nA0004 APPEND \"Sent Items\" (\\Seen)"},
    };
    for (const Row& row : rows) {
        // The wire is shared by the clients the factory makes: the first connection reads the
        // listing script, the next one the append script, and fromClient collects what was sent
        // for the check below.
        auto wire = std::make_shared<FakeImapWire>();
        wire->toClient = signedIn + row.list;
        wire->nextConnections = {signedIn + row.append};
        MailAccount account = Account();
        // The two rows use different host names, built from the row's name and the fixture's tag,
        // so they are not accounts on one and the same server.
        account.incomingServer = CString(QStringLiteral("%1-%2.example.test").arg(QLatin1String(row.name), tag));
        CString error;
        ASSERT_TRUE(SaveMailAccount(account, error)) << error.ToStdString();
        Queue(account.id, row.name);
        CSendReceiveJob job = Job({account}, false);
        job.m_services.imapClientFactory = [wire]() {
            return std::make_unique<CImapClient>(std::make_unique<FakeImapTransport>(wire));
        };
        const SendReceiveResult result = RunJob(job);
        EXPECT_EQ(result.sent, 1) << row.name;
        EXPECT_EQ(result.sendFailures, 0) << row.name << ": " << result.firstIssue.ToStdString();
        EXPECT_TRUE(wire->fromClient.contains(row.expected)) << row.name << ": " << wire->fromClient.constData();
    }
    // The SMTP sink received one message from each row; the scripted server deals with the sent
    // copy alone.
    EXPECT_EQ(Sent().size(), 2u);
}

// The window must hear of the end of every run, or it stays busy.
TEST_F(SendReceiveTest, AJobThatThrowsStillPostsItsResult)
{
    const MailAccount account = SavedAccount();
    Queue(account.id, "throws");
    CSendReceiveJob job = Job({account}, false);
    // Throws out of the middle of the send phase, past the normal error return of the Outbox
    // functions.
    job.m_outbox.markSent = [](int, CString&) -> bool { throw std::runtime_error("disk on fire"); };
    // RunAndPost() posts a result first and then lets the exception go on to its caller. The post
    // is still waiting at that point, so the recorder gets it with the sendPostedEvents call
    // below.
    EXPECT_THROW(job.RunAndPost(), std::runtime_error);
    QCoreApplication::sendPostedEvents(&recorder);
    ASSERT_EQ(recorder.results.size(), 1u);
    // The run counts as a failed check even though it was a send-only run, and the exception's own
    // text becomes the first issue.
    EXPECT_EQ(recorder.results[0].checkFailures, 1);
    EXPECT_EQ(recorder.results[0].firstIssue.ToStdString(), "disk on fire");
}

// Cancelling stops the header walk at the next message; the run still
// reports, and the next run fetches what the cancelled one left out.
TEST_F(SendReceiveTest, ACancelledRunReportsAndTheNextRunCompletesTheInbox)
{
    const MailAccount account = SavedAccount();
    for (int n = 1; n <= 120; ++n)
        ASSERT_TRUE(dovecot.Deliver(user, "INBOX", Mail("Ann <ann@friends.test>", "Note " + QByteArray::number(n))));
    dovecot.FixOwnership(user);

    CSendReceiveJob job = Job({account});
    const CancelFlag flag = job.GetCancelFlag();
    // Sets the flag from inside the run at the first download row, so the cancel falls at the same
    // point of the walk each time, without a second thread or a delay.
    job.m_onProgress = [flag](const SendReceiveProgress& row) {
        if (row.status == CString(L"Downloading message"))
            flag->store(true);
    };
    const SendReceiveResult canceled = RunJob(job);
    EXPECT_EQ(canceled.canceled, 1);
    EXPECT_EQ(canceled.newMessages, 1) << "the header under way is stored, the next one is not";
    EXPECT_EQ(canceled.mailboxesChecked, 1) << "a stopped walk is a success";

    const SendReceiveResult next = RunJob(Job({account}));
    EXPECT_EQ(next.canceled, 0);
    // Of the 120 messages one was stored by the cancelled run, so 119 are left; a message already
    // in the cache is not counted as new again.
    EXPECT_EQ(next.newMessages, 119);
    std::vector<ImapMailMessage> cached;
    CString error;
    ASSERT_TRUE(LoadCachedMessages(account.id, L"INBOX", cached, error));
    EXPECT_EQ(cached.size(), 120u);
    ImapMailBody body;
    int found = 0;
    // This is the message whose header the cancelled run stored. Its header is no longer new in
    // the second run, but its missing body must be fetched all the same.
    ASSERT_TRUE(LoadCachedMessageBody(account.id, L"INBOX", L"1", body, &found, error));
    EXPECT_TRUE(found) << "the bodies come with the next run";
}

// A cancel during the send phase stops before the next row and before any
// account is received.
TEST_F(SendReceiveTest, ACancelBetweenRowsLeavesTheRestForTheNextRun)
{
    const MailAccount account = SavedAccount();
    Queue(account.id, "one");
    Queue(account.id, "two");
    CSendReceiveJob job = Job({account});
    const CancelFlag flag = job.GetCancelFlag();
    // The first "Complete" row comes when the first message has been sent and its row is dealt
    // with, so the flag is seen before the second one starts.
    job.m_onProgress = [flag](const SendReceiveProgress& row) {
        if (row.status == CString(L"Complete"))
            flag->store(true);
    };
    const SendReceiveResult result = RunJob(job);
    EXPECT_EQ(result.canceled, 1);
    EXPECT_EQ(result.sent, 1);
    // The second message is untouched and still due; a cancel does not count it as a failure or
    // mark it.
    EXPECT_EQ(Due().size(), 1u);
    EXPECT_EQ(result.mailboxesChecked, 0);
    EXPECT_TRUE(recorder.Rows(kSendReceiveReceive, account.id).empty());
}

TEST_F(SendReceiveTest, ACancelBeforeTheStartSendsAndReceivesNothing)
{
    const MailAccount account = SavedAccount();
    Queue(account.id, "held");
    CSendReceiveJob job = Job({account});
    // The flag is already set when the job starts. The run must look at it before the first row,
    // yet still return a result that says it was canceled.
    job.GetCancelFlag()->store(true);
    const SendReceiveResult result = RunJob(job);
    EXPECT_EQ(result.canceled, 1);
    EXPECT_EQ(result.sent, 0);
    EXPECT_EQ(result.mailboxesChecked, 0);
    EXPECT_EQ(Due().size(), 1u);
    EXPECT_TRUE(recorder.Rows(kSendReceiveReceive, account.id).empty());
}

// POP3: every message is cached by its UIDL, filed into the cache's own
// spam and no-date folders; nothing is sent to a Sent folder.
TEST_F(SendReceiveTest, Pop3MailIsFiledInTheCacheByUidl)
{
    // The argument 1 selects POP3 as the account's incoming protocol.
    const MailAccount account = SavedAccount(1);
    CString error;
    ASSERT_TRUE(AddSpamSender(account.id, L"@blocked.test", error)) << error.ToStdString();
    // This sender also falls under the blocked domain. The trusted entry has to win, so "Trusted"
    // stays in INBOX while "Spam one" goes to the Spam folder.
    ASSERT_TRUE(AddTrustedSender(account.id, L"friend@blocked.test", error)) << error.ToStdString();
    ASSERT_TRUE(dovecot.Append(user, "INBOX", Mail("x@blocked.test", "Spam one")));
    ASSERT_TRUE(dovecot.Append(user, "INBOX", Mail("Friend <friend@blocked.test>", "Trusted")));
    ASSERT_TRUE(dovecot.Append(user, "INBOX", Mail("Bob <bob@friends.test>", "No date here", false)));
    Queue(account.id, "pop");

    const SendReceiveResult result = RunJob(Job({account}));
    EXPECT_EQ(result.sent, 1);
    EXPECT_EQ(ServerCount("Sent"), 0);
    // The trusted and the undated message count as new; the one filed as spam does not.
    EXPECT_EQ(result.newMessages, 2);
    EXPECT_EQ(result.mailboxesChecked, 1);
    EXPECT_EQ(CachedSubjects(account.id, L"INBOX").ToStdString(), "Trusted");
    EXPECT_EQ(CachedSubjects(account.id, L"Spam").ToStdString(), "Spam one");
    EXPECT_EQ(CachedSubjects(account.id, L"Inbox - NoDate").ToStdString(), "No date here");

    // The messages are still on the server, but their UIDLs are in the cache, so the second run
    // has nothing new to report.
    EXPECT_EQ(RunJob(Job({account})).newMessages, 0);
}

TEST_F(SendReceiveTest, AnAccountThatCannotSignInFailsWithoutStoppingTheOthers)
{
    const MailAccount good = SavedAccount();
    // Not saved, just handed to the job with an id of its own so that its progress rows can be
    // told apart.
    MailAccount bad = Account();
    bad.id = good.id + 1;
    bad.emailAddress = L"bad@mail.test";
    bad.userName = CString(user.name + QStringLiteral("-nobody"));
    bad.password = L"wrong";
    ASSERT_TRUE(dovecot.Deliver(user, "INBOX", Mail("Ann <ann@friends.test>", "Hello")));
    dovecot.FixOwnership(user);
    // The failing account comes first, so the good one is reached only if the run goes on after
    // the failure.
    const SendReceiveResult result = RunJob(Job({bad, good}));
    EXPECT_EQ(result.mailboxesChecked, 1);
    EXPECT_EQ(result.checkFailures, 1);
    EXPECT_EQ(result.newMessages, 1);
    EXPECT_FALSE(result.firstIssue.IsEmpty());
    EXPECT_EQ(recorder.Rows(kSendReceiveReceive, bad.id).back(), "100 Receive failed");
}

// A first receive with a wrong password tries one login, not one for the
// walk and one for its download (which connects beside the walk's sign-in
// but logs in only after it): servers lock accounts that fail too often.
// With the right password both log in and every message comes whole.
TEST_F(SendReceiveTest, AWrongPasswordOnAFirstReceiveFailsOneSignIn)
{
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(dovecot.Deliver(user, "INBOX", Mail("Ann <ann@friends.test>", "Hello")));
    dovecot.FixOwnership(user);
    // Builds a job whose clients write their traffic to the given log. The factory makes the
    // clients itself, so it has to pass on the trusted CA file, which is copied out of the job
    // before its factory is replaced.
    const auto recordedJob = [this](const MailAccount& account, const std::shared_ptr<ImapWireLog>& wire) {
        CSendReceiveJob job = Job({account});
        const CString caFile = job.m_services.trustedCaFile;
        job.m_services.imapClientFactory = [wire, caFile]() {
            return std::make_unique<CImapClient>(std::make_unique<RecordingImapTransport>(wire, caFile));
        };
        return job;
    };
    // Counts the sign-ins on the wire. The tag before the first space is cut off, so "A0001 LOGIN
    // ..." is compared from "LOGIN " on.
    const auto logins = [](ImapWireLog& wire) {
        const std::vector<QByteArray> commands = wire.Commands();
        return std::count_if(commands.begin(), commands.end(), [](const QByteArray& command) {
            return command.mid(command.indexOf(' ') + 1).startsWith("LOGIN ");
        });
    };
    MailAccount account = SavedAccount();
    account.password = L"wrong";
    auto wire = std::make_shared<ImapWireLog>();
    SendReceiveResult result = RunJob(recordedJob(account, wire));
    EXPECT_EQ(result.checkFailures, 1);
    EXPECT_EQ(result.newMessages, 0);
    // One login for the whole run: the download connection must wait for the walk's sign-in and
    // give up when that fails.
    EXPECT_EQ(logins(*wire), 1);

    account = SavedAccount();
    // A fresh log, so the count below covers the second run alone: one login for the walk and one
    // for the download.
    wire = std::make_shared<ImapWireLog>();
    result = RunJob(recordedJob(account, wire));
    EXPECT_EQ(result.checkFailures, 0);
    EXPECT_EQ(result.newMessages, 3);
    EXPECT_EQ(logins(*wire), 2);
    std::vector<ImapMailMessage> cached;
    CString error;
    ASSERT_TRUE(LoadCachedMessages(account.id, L"INBOX", cached, error));
    ASSERT_EQ(cached.size(), 3u);
    for (const ImapMailMessage& message : cached) {
        ImapMailBody body;
        int found = 0;
        ASSERT_TRUE(LoadCachedMessageBody(account.id, L"INBOX", message.uid, body, &found, error));
        EXPECT_TRUE(body.text.q().contains(QLatin1String("Body of Hello"))) << message.uid.ToStdString();
    }
}

// A Microsoft account whose SMTP send fails goes on through Graph: the
// identity platform and Graph are one loopback fake speaking their wire
// format over HTTPS with the test's own authority.
TEST_F(SendReceiveTest, AMicrosoftAccountWhoseSmtpSendFailsSendsThroughGraph)
{
    TestCertificates certs;
    ASSERT_TRUE(TestCertificates::Create(TestFolders::Root() + QStringLiteral("/graph-ca"), certs));
    // The fake reads this variable for each request, so changing it to 403 later makes the same
    // server refuse the second message.
    int graphStatus = 202;
    FakeHttpServer graph([&graphStatus](const FakeHttpRequest& request) {
        FakeHttpResponse r;
        // Token requests are answered first and with the default status, so the later refusal hits
        // the send and not the sign-in.
        if (request.Path().endsWith("/token")) {
            r.body = R"({"token_type":"Bearer","expires_in":3600,"access_token":"graph-access-token"})";
            return r;
        }
        r.status = graphStatus;
        if (graphStatus != 202)
            r.body = R"({"error":{"code":"ErrorAccessDenied","message":"Access is denied."}})";
        return r;
    });
    ASSERT_TRUE(graph.Start(certs.certFile, certs.keyFile));
    SetMailOAuthSetting(L"MicrosoftIdentityHost", CString(graph.BaseUrl()));
    SetMailOAuthSetting(L"MicrosoftGraphHost", CString(graph.BaseUrl()));
    // The test authority is added to the file and does not replace its content, so certificates
    // that were trusted before stay trusted. It has to be there before the job connects.
    WriteFileBytes(services.trustedCaFile.q(),
                   ReadFileBytes(services.trustedCaFile.q()) + "\n" + ReadFileBytes(certs.caFile));

    MailAccount account = Account();
    account.emailAddress = L"someone@outlook.com";
    account.useOAuth = true;
    account.outgoingServer = L"127.0.0.1";
    account.outgoingPort = 9; // nothing listens: SMTP fails at once
    account.outgoingUseStartTls = false;
    account.outgoingPassword = L"M.R3_BAY.stored-refresh-token";
    CString error;
    ASSERT_TRUE(SaveMailAccount(account, error)) << error.ToStdString();
    const OutboxMessage queued = Queue(account.id, "graph", Address("hidden"));

    SendReceiveResult result = RunJob(Job({account}, false));
    EXPECT_EQ(result.sent, 1) << result.firstIssue.ToStdString();
    EXPECT_EQ(result.sendFailures, 0);
    EXPECT_TRUE(Due().empty());
    // The row at 50 marks the change from SMTP to Graph. After it the steps are the same as for an
    // SMTP send.
    EXPECT_EQ(recorder.Rows(kSendReceiveSend, account.id),
              (std::vector<std::string>{"20 Sending message", "50 Trying Microsoft Graph send",
                                        "75 Saving sent message", "100 Complete"}));
    std::vector<FakeHttpRequest> sends;
    // The fake also received the token request, so the sends are picked out by their path; exactly
    // one may have been made.
    for (const FakeHttpRequest& request : graph.Requests())
        if (request.Path() == "/v1.0/me/sendMail")
            sends.push_back(request);
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].Header("Authorization"), QByteArray("Bearer graph-access-token"));
    const QJsonObject message =
        QJsonDocument::fromJson(sends[0].body).object().value(QLatin1String("message")).toObject();
    EXPECT_EQ(message.value(QLatin1String("subject")).toString(), queued.subject.q());
    // Reads the address of the first entry in one of the message's recipient lists. A missing list
    // gives an empty string, since Qt's JSON calls return empty values here, and the comparison
    // then fails without a crash.
    const auto address = [&](const char* list) {
        return message.value(QLatin1String(list))
            .toArray()
            .at(0)
            .toObject()
            .value(QLatin1String("emailAddress"))
            .toObject()
            .value(QLatin1String("address"))
            .toString();
    };
    EXPECT_EQ(address("toRecipients"), Address("graph").q());
    // Graph gets no separate envelope, so the hidden recipient travels in the message's own Bcc
    // list.
    EXPECT_EQ(address("bccRecipients"), Address("hidden").q());
    EXPECT_TRUE(Sent().empty()) << "nothing went through SMTP";

    // Graph refuses too: the row stays, and the detail holds both logs.
    graphStatus = 403;
    Queue(account.id, "refused");
    result = RunJob(Job({account}, false));
    EXPECT_EQ(result.sent, 0);
    EXPECT_EQ(result.sendFailures, 1);
    EXPECT_EQ(Due().size(), 1u);
    EXPECT_EQ(recorder.progress.back().status, CString(L"Send failed"));
    const QString detail = recorder.progress.back().detail.q();
    // The text before the blank line comes from the SMTP attempt and the part after it from Graph,
    // so the user can see why both ways failed.
    EXPECT_TRUE(detail.contains(QLatin1String("\n\nMicrosoft Graph fallback:\nMicrosoft Graph send failed. HTTP 403.")))
        << detail.toStdString();
    // The token is a lasting credential, so like a password it must not appear in a text that is
    // shown and logged.
    EXPECT_FALSE(detail.contains(QLatin1String("stored-refresh-token")));
    EXPECT_EQ(result.firstIssue.q(), detail);
}
