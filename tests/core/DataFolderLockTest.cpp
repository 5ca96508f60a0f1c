#include "core/DataFolderLock.h"

#include "support/OrganizerProcess.h"
#include "support/TestEnvironment.h"

#include <QtCore/QDir>
#include <QtCore/QSysInfo>
#include <gtest/gtest.h>

#include <csignal>

// Two starts on one data folder that cannot see each other's runtime folder
// (a start without XDG_RUNTIME_DIR, or another machine sharing the home
// folder): the second is refused with a sentence naming the first; once the
// first is gone, whether it ended or was killed, the next one starts.
TEST(DataFolderLock, ASecondProgramOnTheSameDataFolderIsRefusedWhileTheFirstRuns)
{
    const QString otherRuntime = TestFolders::Root() + QStringLiteral("/other-runtime");
    QDir().mkpath(otherRuntime);
    QFile::setPermissions(otherRuntime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString completed = QStringLiteral("Startup | Completed");

    COrganizerProcess first;
    ASSERT_TRUE(first.WaitForJournalEntry(completed, 1)) << first.Stderr().constData();
    {
        COrganizerProcess second({{QStringLiteral("XDG_RUNTIME_DIR"), otherRuntime}});
        ASSERT_TRUE(second.WaitForExit(120000));
        EXPECT_EQ(second.ExitCode(), 1);
        const QString expected =
            QStringLiteral("Tavmora Organizer is already running with this data folder on %1 (process %2); close it "
                           "there before starting it here, or delete %3 if that program no longer runs.")
                .arg(QSysInfo::machineHostName())
                .arg(first.ProcessId())
                .arg(TestFolders::LocalAppData() + QStringLiteral("/TavmoraOrganizer/TavmoraOrganizer.lock"));
        EXPECT_TRUE(QString::fromUtf8(second.Stderr()).contains(expected)) << second.Stderr().constData();
    }
    EXPECT_EQ(COrganizerProcess::JournalEntries().count(completed), 1) << "the second never started";

    // A first program that died holding the lock does not keep the next out.
    first.Signal(SIGKILL);
    ASSERT_TRUE(first.WaitForExit(10000));
    COrganizerProcess next({{QStringLiteral("XDG_RUNTIME_DIR"), otherRuntime}});
    ASSERT_TRUE(next.WaitForJournalEntry(completed, 2)) << next.Stderr().constData();
    next.Signal(SIGTERM);
    ASSERT_TRUE(next.WaitForExit(30000));
    EXPECT_EQ(next.ExitCode(), 0);
}
