/*
 * Runs the background jobs that activate staged YARA rules, report the age of the ClamAV database
 * and tell the YARA version, against files placed in the test's own folders. Most tests call a
 * job's Run directly and compare the record it returns, and for rule activation also the journal.
 * The last two start jobs on threads and check how a result travels to a window as a posted
 * message, including when the job is cancelled or the window is already gone.
 */
#include "mainframe/SecurityEngineJobs.h"

#include "core/AppFolders.h"
#include "mail/security/YaraDriver.h"
#include "platform/PostedMessage.h"
#include "support/ProcessTestSupport.h"
#include "support/TestEnvironment.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The same number must be given to a job's Start and be recognised by the window below, or the
// result is passed over as an ordinary event.
constexpr int kResultMessage = WM_APP + 0x7F0;

// Stands in for the main window: keeps the records posted to it.
template <typename Result> class CResultWindow final : public QObject
{
public:
    bool event(QEvent* e) override
    {
        if (static_cast<int>(e->type()) != kResultMessage)
            return QObject::event(e);
        // The record is copied out because the event is destroyed after delivery. A message with
        // this number but another record type is swallowed without being kept.
        if (auto* message = dynamic_cast<CPostedMessage*>(e); message && message->Record<Result>())
            results.push_back(*message->Record<Result>());
        return true;
    }
    std::vector<Result> results;
};

// Creates the folders above the file but not the file itself, so a test can write its rules there
// at once.
QString StagedRules()
{
    const QString path = GetYaraFolder().q() + QStringLiteral("/Pending/rules/tavmora_attachment_rules.yar");
    QDir().mkpath(QFileInfo(path).absolutePath());
    return path;
}

QByteArray JournalText()
{
    return ReadFileBytes(GetJournalFilePath().q());
}

} // namespace

TEST(SecurityEngineJobs, StagedYaraRulesAreActivatedAndJournalled)
{
    ASSERT_FALSE(FindYaraCompiler().IsEmpty()) << "yarac (Debian package yara) is missing";

    // Must come before any rules are staged: the journal keeps its lines, so its silence can only
    // be checked first.
    EXPECT_EQ(CYaraActivationJob().Run(), (YaraActivationResult{true, CString()}));
    EXPECT_FALSE(JournalText().contains("| YARA |")) << "nothing staged, nothing to tell";

    WriteFileBytes(StagedRules(), "rule Staged { strings: $a = \"staged\" condition: $a }\n");
    const YaraActivationResult activated = CYaraActivationJob().Run();
    EXPECT_EQ(activated,
              (YaraActivationResult{true, CString(L"A staged YARA rule update was activated successfully.")}));
    EXPECT_TRUE(JournalText().contains("| YARA | A staged YARA rule update was activated successfully."));

    // The condition uses $b, which the rule never defines, so it does not compile.
    WriteFileBytes(StagedRules(), "rule Broken { strings: $a = \"abc\" condition: $b }\n");
    const YaraActivationResult failed = CYaraActivationJob().Run();
    EXPECT_FALSE(failed.success);
    EXPECT_TRUE(JournalText().contains("| YARA | " + failed.message.q().toUtf8())) << "a failure is journalled too";
}

TEST(SecurityEngineJobs, ClamAvStatusFollowsTheNewestDatabaseFile)
{
    // Checked while no database has been written yet; the file made below would change the answer.
    EXPECT_EQ(CClamAvStatusJob().Run().databasesPresent, false);

    QDir().mkpath(GetClamAvDatabaseFolder().q());
    const QString file = GetClamAvDatabaseFolder().q() + QStringLiteral("/daily.cvd");
    WriteFileBytes(file, "definitions");
    QFile handle(file);
    // Qt sets a file's time only while the file is open.
    ASSERT_TRUE(handle.open(QIODevice::ReadWrite));
    ASSERT_TRUE(
        handle.setFileTime(QDateTime::currentDateTime().addSecs(-50 * 3600), QFileDevice::FileModificationTime));
    handle.close();

    const ClamAvStatusResult result = CClamAvStatusJob().Run();
    EXPECT_TRUE(result.databasesPresent);
    // The file was dated 50 hours back; the tolerance of 0.1 hours is six minutes, ample for the
    // time the test itself takes.
    EXPECT_NEAR(result.status.ageHours, 50.0, 0.1);
    EXPECT_EQ(result.status.newestDatabaseFile, CString(L"daily.cvd"));
}

TEST(SecurityEngineJobs, YaraVersionIsTheEnginesOrNotInstalled)
{
    SecurityEngineLocations missing;
    missing.yara = CString(TestFolders::Root() + QStringLiteral("/no-yara"));
    // The folder override points to a file that does not exist, so this part holds even where YARA
    // is installed.
    EXPECT_EQ(MakeEngineJob<CYaraVersionJob>(missing).Run().version, CString(L"Not installed"));

    ASSERT_FALSE(FindYaraEngine().IsEmpty()) << "yara (Debian package yara) is missing";
    const CString version = CYaraVersionJob().Run().version;
    EXPECT_FALSE(version.IsEmpty());
    EXPECT_NE(version, CString(L"Not installed"));
}

TEST(SecurityEngineJobs, AStartedJobPostsItsResultToTheWindow)
{
    CResultWindow<YaraVersionResult> window;
    const CYaraVersionJob job;
    std::thread thread = job.Start(WindowHandle(&window), kResultMessage);
    // The message is posted from the job's thread but delivered on this one, so events have to be
    // processed here before the result can appear.
    EXPECT_TRUE(WaitFor([&]() { return !window.results.empty(); }));
    thread.join();
    ASSERT_EQ(window.results.size(), 1u);
    EXPECT_EQ(window.results[0], job.Run()) << "the posted record is what Run returns";
}

TEST(SecurityEngineJobs, ACancelledJobPostsNothingAndTheSetWaitsForItsJobs)
{
    CResultWindow<ClamAvStatusResult> window;
    {
        // The inner scope makes the set's destructor run, and with it the join, before the window
        // is checked.
        CFrameJobSet jobs;
        const CClamAvStatusJob cancelled;
        cancelled.Cancel();
        jobs.Start(cancelled, WindowHandle(&window), kResultMessage);
    } // joins the thread
    // Delivers whatever may be queued, so an empty list means that nothing was posted and not that
    // it is still waiting.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(&window);
    EXPECT_TRUE(window.results.empty());

    auto destroyed = std::make_unique<CResultWindow<ClamAvStatusResult>>();
    // Taken while the window still exists, then left without its window before the job starts.
    const WindowHandle handle(destroyed.get());
    destroyed.reset();
    std::thread thread = CClamAvStatusJob().Start(handle, kResultMessage);
    thread.join(); // posting to a window that is gone frees the record and does not crash
}
