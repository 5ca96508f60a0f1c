#include "support/TestEnvironment.h"

#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <gtest/gtest.h>

#include <csignal>

TEST(Startup, OffscreenStartCreatesTheFoldersAndJournal)
{
    QProcess organizer;
    organizer.setProgram(QStringLiteral(TAVMORA_BIN_DIR "/TavmoraOrganizer"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    organizer.setProcessEnvironment(env);
    organizer.start();
    ASSERT_TRUE(organizer.waitForStarted(10000));

    const QString data = TestFolders::LocalAppData() + QStringLiteral("/TavmoraOrganizer");
    const QString journal = data + QStringLiteral("/diagnostics/tavmora-journal.log");
    EXPECT_TRUE(WaitFor([&]() { return ReadFileBytes(journal).contains("| Startup | Completed"); }, 30000));
    ::kill(static_cast<pid_t>(organizer.processId()), SIGTERM);
    EXPECT_TRUE(organizer.waitForFinished(10000));

    EXPECT_TRUE(QFileInfo(data + QStringLiteral("/databases")).isDir());
    const QByteArray lines = ReadFileBytes(journal);
    EXPECT_TRUE(lines.contains("| Process start | Diagnostics initialized\n"));
    EXPECT_TRUE(lines.contains("| Startup | Started\n"));
    EXPECT_FALSE(QFileInfo::exists(data + QStringLiteral("/diagnostics/startup-incomplete.marker")));
}
