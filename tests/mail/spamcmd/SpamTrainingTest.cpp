/*
 * Checks that queued SpamAssassin training runs one learner at a time and that its outcome ends up
 * in the background task log. Messages go into a queue, the queue starts sa-learn for them, and
 * Learns waits for the finished records. The log is shared by the whole process, so SetUp notes
 * the newest record first and the tests look only at later ones.
 */
#include "core/BackgroundTaskLog.h"
#include "mail/view/MailSpamCommands.h"

#include "SpamCommandTestSupport.h"

#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>

namespace {

class SpamTrainingTest : public SpamTest
{
protected:
    void SetUp() override
    {
        SpamTest::SetUp();
        ASSERT_TRUE(IsSpamAssassinAvailable(engines))
            << "spamassassin and sa-learn (Debian package spamassassin) are missing";
        // The snapshot has its newest record first, so the front holds the highest id so far; 0
        // stands for an empty log.
        m_since = GetBackgroundTaskSnapshot().empty() ? 0 : GetBackgroundTaskSnapshot().front().id;
    }

    // The learns of this test, oldest first, once none is left running.
    std::vector<BackgroundTaskRecord> Learns(std::size_t expected) const
    {
        // The list is built anew at each poll, and inserting at the front turns the snapshot's
        // newest-first order round. If the time runs out, whatever was found is returned and the
        // caller's size check fails.
        std::vector<BackgroundTaskRecord> learns;
        WaitFor(
            [&]() {
                learns.clear();
                for (const BackgroundTaskRecord& r : GetBackgroundTaskSnapshot())
                    if (r.id > m_since && r.name.q().startsWith(QStringLiteral("Train SpamAssassin ")) && !r.running)
                        learns.insert(learns.begin(), r);
                return learns.size() >= expected && m_queue.Pending() == 0;
            },
            280000);
        return learns;
    }

    // The number makes sender, subject and Message-ID differ. sa-learn skips a message it has
    // already learned, so equal ones would not add up in the Bayes store.
    static ImapMailMessage Message(int n)
    {
        ImapMailMessage message;
        message.uid = QString::number(n);
        message.sender = QStringLiteral("Sender %1 <s%1@example.net>").arg(n);
        message.recipients = "me@example.org";
        message.subject = QStringLiteral("Offer number %1 for you").arg(n);
        message.date = "Mon, 7 Dec 2026 10:00:00 +0000";
        message.messageId = QStringLiteral("<offer-%1@example.net>").arg(n);
        return message;
    }
    static ImapMailBody Body(int n)
    {
        ImapMailBody body;
        // The second value is a hexadecimal word that changes with n: 7919 gives 1eef for message
        // 1, and 15838 gives 3dde for message 2.
        body.text = QStringLiteral("Cheap watches and pills, batch %1, order today %2 while stocks last.")
                        .arg(n)
                        .arg(QString::number(n * 7919, 16));
        return body;
    }

    std::int64_t m_since = 0;
    // The test's own queue: learns of other tests never count here.
    CSpamAssassinTrainingQueue m_queue;
};

} // namespace

TEST_F(SpamTrainingTest, OneLearnerAtATimeTeachesEveryMessage)
{
    // The real sa-learn with a private Bayes store, behind a wrapper that
    // notices a second learner starting while one runs.
    const QString root = TestFolders::Root();
    // Must be looked up before engines.saLearn is pointed at the wrapper, which needs the path of
    // the real program.
    const QString realSaLearn = FindSpamAssassinTool(CString(L"sa-learn"), engines).q();
    ASSERT_FALSE(realSaLearn.isEmpty());
    // Learning needs only the default preferences and the top-level domains
    // of the installed rules; the whole rule set would triple each run.
    QStringList config;
    const QString rules = QStringLiteral("/usr/share/spamassassin");
    // Without this file the list stays empty, and sa-learn runs with its installed configuration.
    if (QFile::exists(rules + QStringLiteral("/20_aux_tlds.cf"))) {
        QDir().mkpath(root + QStringLiteral("/sa-config"));
        QDir().mkpath(root + QStringLiteral("/sa-site"));
        for (const char* name : {"10_default_prefs.cf", "20_aux_tlds.cf"})
            QFile::copy(rules + QStringLiteral("/") + QLatin1String(name),
                        root + QStringLiteral("/sa-config/") + QLatin1String(name));
        for (const QString& pre : QDir(QStringLiteral("/etc/spamassassin")).entryList({QStringLiteral("*.pre")}))
            QFile::copy(QStringLiteral("/etc/spamassassin/") + pre, root + QStringLiteral("/sa-site/") + pre);
        config << QStringLiteral("--configpath") << root + QStringLiteral("/sa-config")
               << QStringLiteral("--siteconfigpath") << root + QStringLiteral("/sa-site");
    }
    // The arguments are quoted one by one for the shell. An empty list must give no text at all,
    // since a pair of quotes would be passed on as an empty argument.
    const QString configArguments =
        config.isEmpty() ? QString() : QStringLiteral("'") + config.join(QStringLiteral("' '")) + QStringLiteral("'");
    // mkdir either creates the folder or fails because it exists, in one step, so it serves as the
    // lock that reveals a second learner. The exit code is saved at once, because rmdir and echo
    // would overwrite it and a failed learn would look like a success.
    const QString wrapper =
        WriteStandInScript(QStringLiteral("sa-learn-wrapper"),
                           QStringLiteral("if ! mkdir '%1/busy' 2>/dev/null; then echo overlap >> '%1/overlaps'; fi\n"
                                          "'%2' %3 --dbpath '%1/bayes' \"$@\"\nrc=$?\nrmdir '%1/busy' 2>/dev/null\n"
                                          "echo run >> '%1/runs'\nexit $rc")
                               .arg(root, realSaLearn, configArguments));
    engines.saLearn = CString(wrapper);

    // Each learner is a real sa-learn start (seconds on a loaded machine);
    // eight queued at once show any overlap as well as thirty would.
    constexpr int kMessages = 8;
    for (int n = 1; n <= kMessages; ++n)
        m_queue.Queue(Message(n), Body(n), true, engines);
    const std::vector<BackgroundTaskRecord> learns = Learns(kMessages);

    ASSERT_EQ(learns.size(), static_cast<std::size_t>(kMessages));
    for (const BackgroundTaskRecord& r : learns) {
        EXPECT_EQ(r.name, CString(L"Train SpamAssassin spam"));
        EXPECT_EQ(r.status, CString(L"Completed")) << r.detail.ToStdString();
    }
    // Counts the starts of the wrapper: one process for a message, not one for a batch.
    EXPECT_EQ(ReadFileBytes(root + QStringLiteral("/runs")).count('\n'), kMessages);
    EXPECT_TRUE(ReadFileBytes(root + QStringLiteral("/overlaps")).isEmpty()) << "two learners ran at once";

    QProcess dump;
    // Reads the counters of the same store with the same configuration, calling the real program
    // directly so that the wrapper's run count isn't touched.
    dump.start(realSaLearn,
               config
                   + QStringList{QStringLiteral("-L"), QStringLiteral("--dbpath"), root + QStringLiteral("/bayes"),
                                 QStringLiteral("--dump"), QStringLiteral("magic")});
    ASSERT_TRUE(dump.waitForFinished(120000));
    const QString magic = QString::fromUtf8(dump.readAllStandardOutput());
    // A line reads like "0.000 0 8 0 non-token data: nspam". The pattern captures the third
    // column, here 8, and steps over the fourth.
    const QRegularExpressionMatch nspam =
        QRegularExpression(QStringLiteral("(\\d+)\\s+\\S+\\s+non-token data: nspam")).match(magic);
    ASSERT_TRUE(nspam.hasMatch()) << magic.toStdString();
    EXPECT_EQ(nspam.captured(1).toInt(), kMessages);
}

TEST_F(SpamTrainingTest, AFailedLearnFailsItsRecord)
{
    engines.saLearn = CString(
        WriteStandInScript(QStringLiteral("sa-learn"), QStringLiteral("echo 'the store is locked' >&2\nexit 3")));
    m_queue.Queue(Message(1), Body(1), false, engines);
    const std::vector<BackgroundTaskRecord> learns = Learns(1);
    ASSERT_EQ(learns.size(), 1u);
    EXPECT_EQ(learns[0].name, CString(L"Train SpamAssassin ham"));
    EXPECT_EQ(learns[0].status, CString(L"Failed"));
    EXPECT_FALSE(learns[0].detail.IsEmpty());
}

// Goes through the shared entry point and not through m_queue, because the check for a missing
// sa-learn is expected there: neither a pending entry nor a log record may appear.
TEST_F(SpamTrainingTest, NothingIsQueuedWithoutSpamAssassin)
{
    engines.saLearn = CString(TestFolders::Root() + QStringLiteral("/missing"));
    QueueSpamAssassinTraining(Message(1), Body(1), true, engines);
    EXPECT_EQ(PendingSpamAssassinTraining(), 0u);
    for (const BackgroundTaskRecord& r : GetBackgroundTaskSnapshot())
        EXPECT_FALSE(r.id > m_since && r.name.q().startsWith(QStringLiteral("Train SpamAssassin")));
}
