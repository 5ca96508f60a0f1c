/*
 * Checks how ShowOrStartMainProgram chooses between waking a running main program, starting one
 * and doing neither, going by the single-instance lock and the program folder. The fixture makes
 * an empty folder, and tests that need a program call PlaceStandIn before the launcher. That
 * script logs its starts from a process of its own, so tests that expect a start wait for the log,
 * while the others check that it stayed empty. Locks are held by this process or written by hand
 * to play the different owners.
 */
#include "tray/MainProgramLauncher.h"

#include "core/SingleInstance.h"
#include "support/ProcessTestSupport.h"
#include "support/TestEnvironment.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QLockFile>
#include <QtCore/QProcess>
#include <QtCore/QSysInfo>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// A program folder with a stand-in "TavmoraOrganizer" that writes one line
// per start: its pid and its number of arguments.
class MainProgramLauncherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_folder = TestFolders::Root() + QStringLiteral("/program");
        ASSERT_TRUE(QDir().mkpath(m_folder));
    }

    void PlaceStandIn()
    {
        // The shell puts its pid and argument count on a line, such as "4711 0". Appending with >>
        // lets a second start show up as a second line.
        const QString script = WriteStandInScript(QStringLiteral("TavmoraOrganizer"),
                                                  QStringLiteral("echo \"$$ $#\" >> '%1'").arg(StartsLog()));
        ASSERT_TRUE(QFile::rename(script, m_folder + QStringLiteral("/TavmoraOrganizer")));
    }
    QString StartsLog() const { return TestFolders::Root() + QStringLiteral("/starts.log"); }
    QList<QByteArray> Starts() const
    {
        QList<QByteArray> lines = ReadFileBytes(StartsLog()).split('\n');
        // The newline after the last entry leaves an empty piece when split: "4711 0\n" gives two
        // pieces and one start. An empty log gives none.
        lines.removeAll(QByteArray());
        return lines;
    }
    static QString MainLockPath()
    {
        return TestFolders::RuntimeDir() + QStringLiteral("/TavmoraOrganizer.SingleInstance.lock");
    }

    QString m_folder;
};

} // namespace

TEST_F(MainProgramLauncherTest, ARunningProgramGetsOneActivationPerCallAndNothingStarts)
{
    PlaceStandIn();
    CSingleInstance running;
    ASSERT_EQ(running.Acquire(), CSingleInstance::Result::Acquired);
    int activations = 0;
    QObject::connect(&running, &CSingleInstance::ShowExistingInstance, [&]() { ++activations; });

    for (int call = 1; call <= 3; ++call) {
        EXPECT_EQ(ShowOrStartMainProgram(m_folder), TrayLaunchResult::Activated);
        // Waits for at least this call's activation, then handles what is still pending before
        // comparing exactly, so that a surplus activation from the same call would be noticed.
        EXPECT_TRUE(WaitFor([&]() { return activations >= call; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(activations, call);
    }
    EXPECT_TRUE(Starts().isEmpty());
}

TEST_F(MainProgramLauncherTest, WithNoProgramRunningOneCallStartsItOnceWithoutArguments)
{
    PlaceStandIn();
    EXPECT_EQ(ShowOrStartMainProgram(m_folder), TrayLaunchResult::Started);
    ASSERT_TRUE(WaitFor([&]() { return !Starts().isEmpty(); }));
    const QList<QByteArray> starts = Starts();
    ASSERT_EQ(starts.size(), 1);
    // The pid differs from run to run, so only the argument count is compared. The space keeps a
    // count such as 10 from matching.
    EXPECT_TRUE(starts[0].endsWith(" 0")) << starts[0].constData();
}

TEST_F(MainProgramLauncherTest, ALiveOwnerThatDoesNotAnswerIsLeftAlone)
{
    PlaceStandIn();
    // This process holds the lock, as a main program that hangs or is still
    // starting does; nobody listens on the socket, or a dead socket file is left.
    QLockFile owner(MainLockPath());
    ASSERT_TRUE(owner.tryLock(0));
    // Taken before the launcher runs and compared at the end: a lock that was removed and made
    // again, or rewritten, would differ in content or time.
    const QByteArray lockBytes = ReadFileBytes(MainLockPath());
    const QDateTime lockTime = QFileInfo(MainLockPath()).lastModified();

    EXPECT_EQ(ShowOrStartMainProgram(m_folder), TrayLaunchResult::MainProgramBusy);
    // The call above found no socket file at all; now a plain file lies at that path, which
    // nothing can connect to. The answer has to be the same.
    WriteFileBytes(TestFolders::RuntimeDir() + QStringLiteral("/TavmoraOrganizer.SingleInstance.socket"), "stale");
    EXPECT_EQ(ShowOrStartMainProgram(m_folder), TrayLaunchResult::MainProgramBusy);

    EXPECT_TRUE(Starts().isEmpty());
    EXPECT_TRUE(owner.isLocked());
    EXPECT_EQ(ReadFileBytes(MainLockPath()), lockBytes);
    EXPECT_EQ(QFileInfo(MainLockPath()).lastModified(), lockTime);
}

namespace {

enum class LeftLockOwner { DeadProcess, OtherProgram };

struct LeftLockRow
{
    const char* name;
    LeftLockOwner owner;
};

class MainProgramLeftLockTest : public MainProgramLauncherTest, public ::testing::WithParamInterface<LeftLockRow>
{
};

} // namespace

TEST_P(MainProgramLeftLockTest, IsNoOwnerAndTheProgramStarts)
{
    PlaceStandIn();
    // A lock the main program would take over: its process has ended, or its
    // pid now belongs to another program.
    QProcess other;
    qint64 pid = 0;
    if (GetParam().owner == LeftLockOwner::DeadProcess) {
        other.start(QStringLiteral("/bin/true"));
        ASSERT_TRUE(other.waitForStarted(5000));
        // Read while the process is still known to QProcess, as processId() gives 0 once it has
        // finished. Waiting for the end then also reaps the child, so the pid no longer names a
        // process.
        pid = other.processId();
        ASSERT_TRUE(other.waitForFinished(5000));
    } else {
        // Sleeps long enough to be alive throughout the launcher call, so the pid is valid but
        // belongs to a program other than the one the lock names.
        other.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
        ASSERT_TRUE(other.waitForStarted(5000));
        pid = other.processId();
    }
    // The layout QLockFile reads: pid, program name and host name, one to a line. The host must be
    // this machine's, since QLockFile can only check a pid for a local owner.
    WriteFileBytes(MainLockPath(),
                   QByteArray::number(pid) + "\nTavmoraOrganizer\n" + QSysInfo::machineHostName().toUtf8() + "\n");

    EXPECT_EQ(ShowOrStartMainProgram(m_folder), TrayLaunchResult::Started);
    EXPECT_TRUE(WaitFor([&]() { return Starts().size() == 1; }));
    // Only the sleeping process is still running here; it is ended now rather than left for its 60
    // seconds.
    if (other.state() != QProcess::NotRunning) {
        other.kill();
        other.waitForFinished(5000);
    }
}

INSTANTIATE_TEST_SUITE_P(Owners, MainProgramLeftLockTest,
                         ::testing::Values(LeftLockRow{"DeadProcess", LeftLockOwner::DeadProcess},
                                           LeftLockRow{"PidOfAnotherProgram", LeftLockOwner::OtherProgram}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(MainProgramLauncherTest, WithoutAProgramToStartNothingHappens)
{
    // PlaceStandIn is not called, so the program folder is still empty.
    EXPECT_EQ(ShowOrStartMainProgram(m_folder), TrayLaunchResult::NotStarted);
    // A file of that name that may not be run is no program either.
    WriteFileBytes(m_folder + QStringLiteral("/TavmoraOrganizer"), "#!/bin/sh\ntouch started\n");
    EXPECT_EQ(ShowOrStartMainProgram(m_folder), TrayLaunchResult::NotStarted);
}
