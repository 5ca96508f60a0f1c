/*
 * Runs the spam analysis worker on a second thread and compares what it posts, what it leaves in
 * the checkpoint file and what it does to a private Dovecot mailbox. A test builds messages with
 * Item, packs them into a Job with flags and services, and starts the worker through Run or by
 * hand. The posts reach CRunRecorder on the test's own thread while it waits. The checkpoint file
 * outlives a cancelled run, so tests with several runs depend on their order. The last two tests
 * start no worker: they check which rows are chosen and how checkpoint keys are parsed.
 */
#include "mail/backend/SenderLists.h"
#include "mail/security/ClamAvDriver.h"
#include "mail/view/SpamAnalysisRun.h"

#include "SpamCommandTestSupport.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// GoogleTest finds this by argument-dependent lookup, so it stays outside the unnamed namespace
// below, beside the global type it prints.
inline void PrintTo(const SpamAnalysisProgress& p, std::ostream* os)
{
    *os << "{" << p.processed << "/" << p.total << " spam " << p.spam << " moved " << p.moved << " failures "
        << p.failures << " " << p.accountId << " " << p.folder.ToStdString() << " " << p.uid.ToStdString() << " \""
        << p.stageText.ToStdString() << "\" remove " << p.removeRow << "}";
}

namespace {

// Stands for the mail view: keeps what the run posts.
class CRunRecorder : public QObject
{
public:
    // Qt delivers a posted event on the thread the receiver lives in, here the test's, so the two
    // vectors need no lock. The record is copied out because Qt deletes the event once it has been
    // delivered.
    bool event(QEvent* e) override
    {
        if (e->type() == static_cast<QEvent::Type>(UM_SPAM_ANALYSIS_PROGRESS)) {
            progress.push_back(*static_cast<CPostedMessage*>(e)->Record<SpamAnalysisProgress>());
            return true;
        }
        if (e->type() == static_cast<QEvent::Type>(UM_SPAM_ANALYSIS_DONE)) {
            done.push_back(*static_cast<CPostedMessage*>(e)->Record<SpamAnalysisResult>());
            return true;
        }
        return QObject::event(e);
    }
    // The stage texts in order of arrival, so that one comparison covers both which stages were
    // posted and their sequence.
    QStringList Stages() const
    {
        QStringList stages;
        for (const SpamAnalysisProgress& p : progress)
            stages << p.stageText.q();
        return stages;
    }

    // A message skipped by a resumed run adds an entry here too, with the resuming stage; a
    // message whose check throws adds none.
    std::vector<SpamAnalysisProgress> progress;
    std::vector<SpamAnalysisResult> done;
};

const QString kResuming = QString::fromWCharArray(kSpamStageResuming);
const QString kNotSpam = QString::fromWCharArray(kSpamStageNotSpam);
const QString kDryRun = QString::fromWCharArray(kSpamStageDryRun);
const QString kMoved = QString::fromWCharArray(kSpamStageMoved);
const QString kNotMoved = QString::fromWCharArray(kSpamStageNotMoved);

// What stands before the @ in a URL is a user name: the link seems to lead to bank.example but
// goes to the host 10.9.8.7. The link check counts this as spam even when the sender is trusted.
QByteArray SuspiciousLink()
{
    return "<a href=\"http://bank.example@10.9.8.7:80/\">Your account</a>";
}

// A loopback port nobody listens on.
int ClosedPort()
{
    // The port in the address stays 0, so bind lets the kernel pick a free one and getsockname
    // reads back which it was. The socket never listens, and a connection to the port is refused
    // at once instead of running into a time limit.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

class SpamAnalysisRunTest : public SpamCommandTest
{
protected:
    // Sender, subject and UID go both into the item and into its message header, and the two must
    // agree. With an empty body the worker fetches the text from the server, so the UID must then
    // come from Deliver; with a body given, an invented folder and UID will do as long as nothing
    // has to be moved.
    SpamAnalysisItem Item(const QString& folder, const QString& uid, const QString& from, const QString& subject,
                          const QByteArray& body = {}) const
    {
        SpamAnalysisItem item;
        item.account = m_account;
        item.settings = Settings();
        item.folder = folder;
        item.uid = uid;
        item.senderAddress = from;
        item.subject = subject;
        item.message.uid = uid;
        item.message.sender = from;
        item.message.recipients = "me@example.test";
        item.message.subject = subject;
        item.message.date = "Mon, 1 Jan 2024 10:00:00 +0000";
        item.body.text = CString(QString::fromUtf8(body));
        return item;
    }

    // Starts with SpamAssassin, ClamAV and Ollama all switched on; a test turns off what it
    // doesn't need before the run. The recorder takes the place of the window the worker posts to.
    SpamAnalysisJob Job(std::vector<SpamAnalysisItem> items, bool dryRun)
    {
        SpamAnalysisJob job;
        job.window = WindowHandle(&m_recorder);
        job.items = std::move(items);
        job.dryRun = dryRun;
        job.spamAssassinAvailable = true;
        job.clamAvAvailable = true;
        job.ollamaEnabled = true;
        job.ollamaBaseUrl = m_ollama->BaseUrl();
        job.ollamaModel = "m";
        // Both flags are shared pointers, so a test's scan hook can hold a copy and still reach
        // the worker's flag after the job itself has been moved.
        job.cancel = std::make_shared<std::atomic<bool>>(false);
        job.pause = std::make_shared<std::atomic<bool>>(false);
        job.services.mail = m_services;
        return job;
    }

    // Runs the worker on its own thread, as the background runner would,
    // and waits for its done message.
    SpamAnalysisResult Run(SpamAnalysisJob job)
    {
        // A test may call Run several times; without clearing, the done message of the run before
        // would end the wait at once.
        m_recorder.progress.clear();
        m_recorder.done.clear();
        // The thread uses the job by reference, which is sound because this function joins it
        // before the parameter goes away. The catch is needed since an exception that leaves a
        // std::thread ends the whole process.
        std::thread worker([&job]() {
            try {
                SpamAnalysisWorker(job);
            } catch (...) {
            }
        });
        // Each item starts a SpamAssassin and a ClamAV process, which take
        // seconds apiece on a busy machine: the run fails only when it stops
        // reporting progress, not when the whole of it is slow.
        bool finished = false;
        for (std::size_t seen = 0;;) {
            // Wakes on new progress as well as on the done message, and then waits afresh. With
            // three messages the 60 seconds start again after the first, second and third report.
            finished = WaitFor([&]() { return !m_recorder.done.empty() || m_recorder.progress.size() > seen; }, 60000);
            if (!finished || !m_recorder.done.empty())
                break;
            seen = m_recorder.progress.size();
        }
        finished = finished && !m_recorder.done.empty();
        worker.join();
        EXPECT_TRUE(finished);
        EXPECT_EQ(m_recorder.done.size(), 1u);
        // Calling front() on an empty vector is undefined, so a run without a done message yields
        // an empty result and the expectations above report the failure.
        return m_recorder.done.empty() ? SpamAnalysisResult{} : m_recorder.done.front();
    }

    // A decision takes one line. Skipping empty parts drops the piece after the last newline, so
    // the size of the list is the number of decisions stored.
    static QStringList CheckpointLines()
    {
        return QString::fromUtf8(ReadFileBytes(GetSpamCheckpointPath().q())).split('\n', Qt::SkipEmptyParts);
    }

    CRunRecorder m_recorder;
};

} // namespace

// A table of messages in which a row differs from a clean one by what a single check should find.
// A SpamAssassin hit does not count for a trusted sender, so the link and ClamAV rows use that
// sender to show that these checks decide by themselves. For the model the limit lies between 89
// and 90.
TEST_F(SpamAnalysisRunTest, EachCheckAddsToTheVerdict)
{
    CString error;
    ASSERT_TRUE(AddTrustedSender(m_account.id, CString(L"friend@example.test"), error));
    const struct
    {
        const char* label;
        const char* from;
        const char* subject;
        QByteArray body;
        QString stage;
    } rows[] = {
        {"clean", "a@example.test", "Lunch", "See you at noon.", kNotSpam},
        {"SpamAssassin hit", "a@example.test", "Offer", Gtube(), kDryRun},
        {"SpamAssassin hit from a trusted sender", "friend@example.test", "Test", Gtube(), kNotSpam},
        {"suspicious links", "friend@example.test", "Account", SuspiciousLink(), kDryRun},
        {"ClamAV hit", "friend@example.test", "File", "text " + ClamAvMarker(), kDryRun},
        {"Ollama sure at 90", "a@example.test", "ollama-90", "Hello.", kDryRun},
        {"Ollama at 89", "a@example.test", "ollama-89", "Hello.", kNotSpam},
    };
    std::vector<SpamAnalysisItem> items;
    int uid = 0;
    for (const auto& row : rows)
        items.push_back(Item(QStringLiteral("INBOX"), QString::number(++uid), QString::fromLatin1(row.from),
                             QString::fromLatin1(row.subject), row.body));
    const SpamAnalysisResult result = Run(Job(items, true));

    ASSERT_EQ(m_recorder.progress.size(), std::size(rows));
    int spam = 0;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const SpamAnalysisProgress& p = m_recorder.progress[i];
        EXPECT_EQ(p.stageText.q(), rows[i].stage) << rows[i].label;
        // The running count expected after this row: 0, 1, 1, 2, 3, 4, 4 over the table.
        spam += rows[i].stage == kDryRun ? 1 : 0;
        EXPECT_EQ(p.processed, static_cast<int>(i) + 1);
        EXPECT_EQ(p.total, static_cast<int>(std::size(rows)));
        EXPECT_EQ(p.spam, spam) << rows[i].label;
        EXPECT_EQ(p.removeRow, 0) << rows[i].label << ": a dry run removes nothing";
    }
    // The numbers are processed, total, spam, moved, failures and cancelled. Four rows are spam,
    // yet moved stays 0 because this is a dry run.
    EXPECT_EQ(result, (SpamAnalysisResult{7, 7, 4, 0, 0, 0}));
    EXPECT_FALSE(QFile::exists(GetSpamCheckpointPath().q())) << "a finished run leaves no checkpoint";
    int asked = 0;
    for (const FakeHttpRequest& request : m_ollama->Requests())
        asked += request.Path() == "/api/generate" ? 1 : 0;
    EXPECT_EQ(asked, 4) << "trusted senders are decided without asking the model";
}

// One clean message and two spam ones go through a run that may move. The effect is checked in
// four places: the posts, the server's folders, the local cache and the checkpoint file.
TEST_F(SpamAnalysisRunTest, AMovingRunMovesTheSpamAndForgetsItsCheckpoint)
{
    const QString clean = Deliver("INBOX", "a@example.test", "Lunch", "See you at noon.");
    const QString gtube = Deliver("INBOX", "b@example.test", "Offer", Gtube());
    const QString links = Deliver("INBOX", "c@example.test", "Account", SuspiciousLink());
    // The bodies are not cached: the run fetches them from the server.
    std::vector<SpamAnalysisItem> items;
    for (const auto& [uid, from, subject] :
         {std::tuple{clean, "a@example.test", "Lunch"}, std::tuple{gtube, "b@example.test", "Offer"},
          std::tuple{links, "c@example.test", "Account"}})
        items.push_back(Item(QStringLiteral("INBOX"), uid, QString::fromLatin1(from), QString::fromLatin1(subject)));
    SpamAnalysisJob job = Job(items, false);
    job.ollamaEnabled = false;
    const SpamAnalysisResult result = Run(std::move(job));

    EXPECT_EQ(m_recorder.Stages(), (QStringList{kNotSpam, kMoved, kMoved}));
    EXPECT_EQ(result, (SpamAnalysisResult{3, 3, 2, 2, 0, 0}));
    ASSERT_EQ(m_recorder.progress.size(), 3u);
    // removeRow tells the view to drop the row, and the UID says which one. It is set for a
    // message that was moved and stays 0 for the clean one.
    EXPECT_EQ(m_recorder.progress[1].removeRow, 1);
    EXPECT_EQ(m_recorder.progress[1].uid.q(), gtube);
    EXPECT_EQ(m_recorder.progress[0].removeRow, 0);
    EXPECT_EQ(ServerCount("INBOX"), 1);
    EXPECT_EQ(ServerCount("Junk"), 2) << "the \\Junk folder is the spam folder";
    EXPECT_TRUE(Cached("INBOX", clean));
    EXPECT_FALSE(Cached("INBOX", gtube));
    EXPECT_FALSE(Cached("INBOX", links));
    EXPECT_FALSE(QFile::exists(GetSpamCheckpointPath().q()));
}

// Three runs over the same messages: a cancelled dry run, a cancelled moving run and a moving run
// that goes to the end. The folder doesn't exist on the server, which does no harm here because no
// message is spam and the bodies are given.
TEST_F(SpamAnalysisRunTest, ACancelledRunResumesInTheSameModeOnly)
{
    // Folder names beyond ASCII must match when the checkpoint is read back.
    const QString folder = QStringLiteral("Überweisungen/Rechnungen ✓");
    std::vector<SpamAnalysisItem> items;
    for (int uid = 1; uid <= 3; ++uid)
        items.push_back(Item(folder, QString::number(uid), QStringLiteral("a@example.test"),
                             QStringLiteral("Note %1").arg(uid), "Nothing to see."));

    // Cancelled while the first message is checked: that one is finished.
    auto cancelAfterFirst = [this](SpamAnalysisJob& job) {
        // The hook keeps its own copy of the flag and not a reference to the job, since the job is
        // moved into Run afterwards. It still calls the real scan, so the first message gets a
        // proper verdict; the worker heeds the flag before the second.
        CancelFlag cancel = job.cancel;
        job.services.scanWithClamAv = [cancel, clamAv = engines](const ImapMailMessage& m, const ImapMailBody& b,
                                                                 ClamAvScanResult& r, CString& e) {
            cancel->store(true);
            return ScanMessageWithClamAv(m, b, r, e, clamAv);
        };
    };
    for (bool dryRun : {true, false}) {
        SpamAnalysisJob job = Job(items, dryRun);
        job.spamAssassinAvailable = false;
        cancelAfterFirst(job);
        // One of three messages processed and the cancelled mark set. In the second pass the stage
        // is again not-spam and not resuming, so the moving run did not accept the dry run's
        // decision.
        EXPECT_EQ(Run(std::move(job)), (SpamAnalysisResult{1, 3, 0, 0, 0, 1}));
        EXPECT_EQ(m_recorder.Stages(), QStringList{kNotSpam});
    }
    // A line holds mode, account, folder, UID and decision, parted by tabs, with D for a dry run
    // and M for a moving one. The second run appends and leaves the line of the first in place.
    EXPECT_EQ(CheckpointLines(), (QStringList{QStringLiteral("D\t%1\t%2\t1\tnot-spam").arg(m_account.id).arg(folder),
                                              QStringLiteral("M\t%1\t%2\t1\tnot-spam").arg(m_account.id).arg(folder)}));

    // The next moving run skips what the moving run decided, and only that.
    SpamAnalysisJob job = Job(items, false);
    job.spamAssassinAvailable = false;
    // The resumed message counts as processed, so the total is reached: one skipped and two
    // checked. The file then goes as a whole, the dry run's line included.
    EXPECT_EQ(Run(std::move(job)), (SpamAnalysisResult{3, 3, 0, 0, 0, 0}));
    EXPECT_EQ(m_recorder.Stages(), (QStringList{kResuming, kNotSpam, kNotSpam}));
    EXPECT_FALSE(QFile::exists(GetSpamCheckpointPath().q())) << "a whole run ends the checkpoint";
}

// Puts a dry run's spam decision for this very message into the checkpoint before a moving run
// starts. Were it taken as done, the message would be skipped and stay in INBOX.
TEST_F(SpamAnalysisRunTest, DryRunDecisionsNeverStopAMove)
{
    const QString uid = Deliver("INBOX", "b@example.test", "Account", SuspiciousLink());
    const std::vector<SpamAnalysisItem> items{
        Item(QStringLiteral("INBOX"), uid, QStringLiteral("b@example.test"), QStringLiteral("Account"))};
    ASSERT_TRUE(AppendSpamCheckpointLine(SpamCheckpointKey(true, m_account.id, CString(L"INBOX"), CString(uid))
                                         + CString(L"\tspam")));
    SpamAnalysisJob job = Job(items, false);
    // The link check has no switch here and is enough to find this message.
    job.ollamaEnabled = job.spamAssassinAvailable = false;
    EXPECT_EQ(Run(std::move(job)), (SpamAnalysisResult{1, 1, 1, 1, 0, 0}));
    EXPECT_EQ(m_recorder.Stages(), QStringList{kMoved});
    EXPECT_EQ(ServerCount("Junk"), 1);
}

// A spam decision may be stored only once its move has succeeded. Otherwise the next run would
// skip the message and leave it in INBOX for good.
TEST_F(SpamAnalysisRunTest, AFailedMoveIsTriedAgainByTheNextRun)
{
    const QString clean = Deliver("INBOX", "a@example.test", "Lunch", "See you at noon.");
    const QString spam = Deliver("INBOX", "b@example.test", "Account", SuspiciousLink());
    std::vector<SpamAnalysisItem> items{
        Item(QStringLiteral("INBOX"), clean, QStringLiteral("a@example.test"), QStringLiteral("Lunch"), "Hi."),
        Item(QStringLiteral("INBOX"), spam, QStringLiteral("b@example.test"), QStringLiteral("Account"),
             SuspiciousLink())};

    // The server cannot be reached for the first run.
    std::vector<SpamAnalysisItem> unreachable = items;
    for (SpamAnalysisItem& item : unreachable)
        item.settings.port = ClosedPort();
    SpamAnalysisJob job = Job(unreachable, false);
    job.ollamaEnabled = job.spamAssassinAvailable = false;
    // One spam message found, none moved, one failure. The clean message still gets its checkpoint
    // line, since it needed nothing from the server.
    EXPECT_EQ(Run(std::move(job)), (SpamAnalysisResult{2, 2, 1, 0, 1, 0}));
    EXPECT_EQ(m_recorder.Stages(), (QStringList{kNotSpam, kNotMoved}));
    EXPECT_EQ(CheckpointLines(), QStringList{QStringLiteral("M\t%1\tINBOX\t%2\tnot-spam").arg(m_account.id).arg(clean)})
        << "the failed move leaves no line";

    job = Job(items, false);
    job.ollamaEnabled = job.spamAssassinAvailable = false;
    // The clean message is resumed, the spam one is checked again and this time moved: spam 1,
    // moved 1, failures 0.
    EXPECT_EQ(Run(std::move(job)), (SpamAnalysisResult{2, 2, 1, 1, 0, 0}));
    EXPECT_EQ(m_recorder.Stages(), (QStringList{kResuming, kMoved}));
    EXPECT_EQ(ServerCount("Junk"), 1);
    EXPECT_FALSE(QFile::exists(GetSpamCheckpointPath().q()));
}

// Starts the thread by hand because Run swallows exceptions, and this test must see that one comes
// out of the worker after the done message was posted.
TEST_F(SpamAnalysisRunTest, AWorkerThatFailsStillSaysItIsDone)
{
    std::vector<SpamAnalysisItem> items{
        Item(QStringLiteral("INBOX"), QStringLiteral("1"), QStringLiteral("a@example.test"), QStringLiteral("A"), "x"),
        Item(QStringLiteral("INBOX"), QStringLiteral("2"), QStringLiteral("a@example.test"), QStringLiteral("B"), "y")};
    SpamAnalysisJob job = Job(items, true);
    job.spamAssassinAvailable = job.ollamaEnabled = false;
    // For message 1 the hook returns false and leaves the result untouched, which counts neither
    // as spam nor as a failure. Message 2 throws.
    job.services.scanWithClamAv = [](const ImapMailMessage& m, const ImapMailBody&, ClamAvScanResult&,
                                     CString&) -> bool {
        if (m.uid == L"2")
            throw std::runtime_error("scanner broke");
        return false;
    };
    bool threw = false;
    std::thread worker([&]() {
        try {
            SpamAnalysisWorker(job);
        } catch (const std::runtime_error&) {
            // A plain bool is enough: it is read after join, which makes the thread's write
            // visible here.
            threw = true;
        }
    });
    EXPECT_TRUE(WaitFor([this]() { return !m_recorder.done.empty(); }));
    worker.join();
    EXPECT_TRUE(threw) << "the exception still reaches the runner's report";
    ASSERT_EQ(m_recorder.done.size(), 1u);
    // Processed is 2 although just one progress message came: the second message was counted
    // before its check threw, and it is not added to the failures.
    EXPECT_EQ(m_recorder.done.front(), (SpamAnalysisResult{2, 2, 0, 0, 0, 0}));
    EXPECT_EQ(m_recorder.progress.size(), 1u);
}

// Run would block until the done message, so the test starts the worker itself and looks at the
// state while it is held.
TEST_F(SpamAnalysisRunTest, PauseHoldsBetweenMessages)
{
    std::vector<SpamAnalysisItem> items;
    for (int uid = 1; uid <= 3; ++uid)
        items.push_back(Item(QStringLiteral("INBOX"), QString::number(uid), QStringLiteral("a@example.test"),
                             QStringLiteral("Note"), "Nothing."));
    SpamAnalysisJob job = Job(items, true);
    job.spamAssassinAvailable = job.ollamaEnabled = false;
    CancelFlag pause = job.pause;
    // Paused while the first message is being checked.
    job.services.scanWithClamAv = [pause](const ImapMailMessage& m, const ImapMailBody&, ClamAvScanResult&, CString&) {
        if (m.uid == L"1")
            pause->store(true);
        return false;
    };
    m_recorder.progress.clear();
    m_recorder.done.clear();
    std::thread worker([&job]() { SpamAnalysisWorker(job); });
    ASSERT_TRUE(WaitFor([this]() { return m_recorder.progress.size() == 1; }));
    // The first message is finished and the second not begun.
    QThread::msleep(400);
    // Posts arrive only when the event loop runs. Without this call the count would stay at 1 even
    // if the worker had gone on during the sleep.
    QCoreApplication::processEvents();
    EXPECT_EQ(m_recorder.progress.size(), 1u);
    // The decision is already on disk while the worker is held, so it isn't kept back until the
    // end of the run.
    EXPECT_EQ(CheckpointLines().size(), 1);
    EXPECT_TRUE(m_recorder.done.empty());

    pause->store(false);
    EXPECT_TRUE(WaitFor([this]() { return !m_recorder.done.empty(); }));
    worker.join();
    EXPECT_EQ(m_recorder.progress.size(), 3u);
    EXPECT_EQ(m_recorder.done.front(), (SpamAnalysisResult{3, 3, 0, 0, 0, 0}));
}

// A row becomes an item only with server data, a UID and a known account that isn't POP3. The
// excluded count covers rows refused for their folder; rows refused for another reason are in
// neither number.
TEST(SpamAnalysisSelection, WhichRowsARunTakes)
{
    MailAccount imap;
    imap.id = 1;
    imap.incomingServer = "127.0.0.1";
    MailAccount pop = imap;
    pop.id = 2;
    pop.incomingProtocol = 1;
    const std::vector<MailAccount> accounts{imap, pop};
    auto row = [](int account, const char* folder, const char* uid) {
        SpamAnalysisRow r;
        r.hasServerData = true;
        r.accountId = account;
        r.folder = CString(folder);
        r.uid = CString(uid);
        return r;
    };
    SpamAnalysisRow noServerData = row(1, "INBOX", "9");
    noServerData.hasServerData = false;
    // INBOX/Junk is excluded by the last part of its path, and names are compared whole: a match
    // on the beginning would wrongly take Junkers for Junk. The same account, folder and UID given
    // twice make one item.
    const struct
    {
        const char* label;
        std::vector<SpamAnalysisRow> rows;
        int items;
        int excluded;
    } cases[] = {
        {"inbox", {row(1, "INBOX", "1")}, 1, 0},
        {"same message twice", {row(1, "INBOX", "1"), row(1, "INBOX", "1")}, 1, 0},
        {"excluded folders",
         {row(1, "Spam", "1"), row(1, "INBOX/Junk", "2"), row(1, "Sent Items", "3"), row(1, "Drafts", "4"),
          row(1, "Trash", "5"), row(1, "Deleted Items", "6")},
         0,
         6},
        {"names that only look alike", {row(1, "Junkers", "1"), row(1, "Projects/Binaries", "2")}, 2, 0},
        {"POP3 account", {row(2, "INBOX", "1")}, 0, 0},
        {"unknown account", {row(7, "INBOX", "1")}, 0, 0},
        {"no UID", {row(1, "INBOX", "")}, 0, 0},
        {"no server data", {noServerData}, 0, 0},
    };
    for (const auto& c : cases) {
        const SpamAnalysisSelection selection = SelectSpamAnalysisItems(c.rows, true, accounts);
        EXPECT_EQ(static_cast<int>(selection.items.size()), c.items) << c.label;
        EXPECT_EQ(selection.excluded, c.excluded) << c.label;
    }
    // The text depends on the excluded count: 1 for the Spam row here, 0 for the POP3 row below,
    // which gets the general message.
    EXPECT_EQ(SpamAnalysisNothingText(SelectSpamAnalysisItems({row(1, "Spam", "1")}, true, accounts)),
              CString(L"The checked messages are in folders excluded from spam analysis."));
    EXPECT_EQ(SpamAnalysisNothingText(SelectSpamAnalysisItems({row(2, "INBOX", "1")}, true, accounts)),
              CString(L"No server-backed messages were available to analyze."));
}

TEST(SpamCheckpoint, KeysAreTheTextBeforeTheFourthTab)
{
    // A normal line, one with blanks around it and a CRLF ending, an empty line, and one with just
    // two tabs. The empty line gives no key, and the short one is kept whole because it has no
    // fourth tab to cut at.
    WriteFileBytes(GetSpamCheckpointPath().q(), "M\t1\tINBOX\t5\tspam\n"
                                                "  D\t2\tArchiv/Ärger\t6\tnot-spam  \r\n"
                                                "\n"
                                                "M\t3\tshort\n");
    // The stale entry shows that loading replaces the set and does not add to it.
    std::set<CString> keys{CString(L"stale")};
    LoadSpamCheckpointKeys(keys);
    EXPECT_EQ(keys, (std::set<CString>{CString(L"M\t1\tINBOX\t5"), CString(L"D\t2\tArchiv/Ärger\t6"),
                                       CString(L"M\t3\tshort")}));
    // The key built for a message must equal the key read back from its line, or a resumed run
    // would not recognise it.
    EXPECT_EQ(SpamCheckpointKey(false, 2, CString(L"Archiv/Ärger"), CString(L"6")), CString(L"M\t2\tArchiv/Ärger\t6"));
    DeleteSpamCheckpoint();
    // With no file to read the set is emptied, so old keys can't survive a deleted checkpoint.
    LoadSpamCheckpointKeys(keys);
    EXPECT_TRUE(keys.empty());
}
