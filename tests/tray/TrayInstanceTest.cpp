#include "tray/TrayInstance.h"

#include "core/SingleInstance.h"
#include "support/ProcessTestSupport.h"
#include "support/TestEnvironment.h"

#include <QtCore/QFileInfo>
#include <QtCore/QLockFile>
#include <QtCore/QProcess>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unistd.h>

// The tray carries its own copies of what it shares with the main program;
// these tests hold the copies to the main program's originals.

TEST(TrayNames, AreTheMainProgramsNames)
{
    EXPECT_STREQ(kTrayMainInstanceName, kSingleInstanceName);
    EXPECT_STREQ(kTrayShowExistingInstanceMessage, kShowExistingInstanceMessage);
    // The program the tray starts is the one the build puts beside it.
    EXPECT_TRUE(QFileInfo(QStringLiteral(TAVMORA_BIN_DIR "/") + QLatin1String(kTrayMainProgramName)).isExecutable());
    EXPECT_TRUE(QFileInfo(QStringLiteral(TAVMORA_BIN_DIR "/TavmoraTray")).isExecutable());
}

namespace {

enum class TrayFolderKind { Runtime, Fallback, None };

struct TrayFolderRow
{
    const char* name;
    // XDG_RUNTIME_DIR; "{runtime}" stands for the test's runtime folder;
    // nullptr unsets it.
    const char* runtimeValue;
    // The mode of a fallback folder made before the call; 0: none made.
    int existingFallbackMode;
    TrayFolderKind expected;
};

const TrayFolderRow kTrayFolderRows[] = {
    {"RuntimeFolder", "{runtime}", 0, TrayFolderKind::Runtime},
    {"RuntimeFolderWrittenLoosely", "{runtime}/./", 0, TrayFolderKind::Runtime},
    {"NoRuntimeFolderMakesAPrivateOne", nullptr, 0, TrayFolderKind::Fallback},
    {"EmptyRuntimeFolder", "", 0, TrayFolderKind::Fallback},
    {"RelativeRuntimeFolder", "runtime", 0, TrayFolderKind::Fallback},
    {"MissingRuntimeFolder", "{runtime}/missing", 0, TrayFolderKind::Fallback},
    {"PrivateFallbackIsReused", nullptr, 0700, TrayFolderKind::Fallback},
    {"FallbackOthersMayEnterIsRefused", nullptr, 0755, TrayFolderKind::None},
};

class TrayFolderRuleTest : public ::testing::TestWithParam<TrayFolderRow>
{
};

} // namespace

TEST_P(TrayFolderRuleTest, AgreesWithTheMainProgram)
{
    const TrayFolderRow& row = GetParam();
    const QString temp = TestFolders::Root() + QStringLiteral("/tmp");
    ASSERT_TRUE(QDir().mkpath(temp));
    const QString fallback = temp + QStringLiteral("/TavmoraOrganizer-%1").arg(::getuid());
    if (row.existingFallbackMode != 0) {
        ASSERT_TRUE(QDir().mkpath(fallback));
        ::chmod(QFile::encodeName(fallback).constData(), static_cast<mode_t>(row.existingFallbackMode));
    }
    std::optional<QString> runtime;
    if (row.runtimeValue)
        runtime = QString::fromUtf8(row.runtimeValue).replace(QStringLiteral("{runtime}"), TestFolders::RuntimeDir());
    const CScopedEnvironment runtimeEnv("XDG_RUNTIME_DIR", runtime);
    const CScopedEnvironment tempEnv("TMPDIR", temp);

    // The tray asks first, so it is the one that makes a missing fallback.
    const QString tray = GetTrayRuntimeFolder();
    const QString main = GetSingleInstanceFolder();
    EXPECT_EQ(tray, main);
    switch (row.expected) {
    case TrayFolderKind::Runtime:
        EXPECT_EQ(tray, TestFolders::RuntimeDir());
        break;
    case TrayFolderKind::Fallback:
        EXPECT_EQ(tray, fallback);
        EXPECT_EQ(FileMode(fallback), 0700);
        break;
    case TrayFolderKind::None:
        EXPECT_TRUE(tray.isEmpty()) << tray.toStdString();
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Environments, TrayFolderRuleTest, ::testing::ValuesIn(kTrayFolderRows),
                         [](const auto& row) { return std::string(row.param.name); });

// --- The program -------------------------------------------------------------------------------

namespace {

QString TrayLockPath()
{
    return TestFolders::RuntimeDir() + QStringLiteral("/TavmoraOrganizer.Tray.lock");
}

qint64 TrayLockOwner()
{
    qint64 pid = 0;
    QString host;
    QString app;
    return QLockFile(TrayLockPath()).getLockInfo(&pid, &host, &app) ? pid : 0;
}

void StartTrayProgram(QProcess& process)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.setProgram(QStringLiteral(TAVMORA_BIN_DIR "/TavmoraTray"));
    process.start();
}

// Runs a tray that is expected to end by itself; its exit code, or -1 when it
// crashed or did not end.
int RunTrayToItsEnd()
{
    QProcess tray;
    StartTrayProgram(tray);
    if (!tray.waitForFinished(10000) || tray.exitStatus() != QProcess::NormalExit)
        return -1;
    return tray.exitCode();
}

} // namespace

TEST(TrayProgram, ASecondTrayEndsAtOnceWithZeroWhileTheFirstKeepsItsLock)
{
    QProcess first;
    StartTrayProgram(first);
    ASSERT_TRUE(first.waitForStarted(10000));
    // Offscreen there is no notification area: the tray keeps running.
    ASSERT_TRUE(WaitFor([&]() { return TrayLockOwner() == first.processId(); }));

    EXPECT_EQ(RunTrayToItsEnd(), 0);

    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_EQ(TrayLockOwner(), first.processId());
    first.kill();
    first.waitForFinished(10000);
}

TEST(TrayProgram, ATrayThatCannotMakeItsLockEndsWithOne)
{
    // No runtime folder, and the fallback folder is open to others.
    const QString temp = TestFolders::Root() + QStringLiteral("/tmp");
    const QString fallback = temp + QStringLiteral("/TavmoraOrganizer-%1").arg(::getuid());
    ASSERT_TRUE(QDir().mkpath(fallback));
    ::chmod(QFile::encodeName(fallback).constData(), 0755);
    const CScopedEnvironment runtimeEnv("XDG_RUNTIME_DIR", std::nullopt);
    const CScopedEnvironment tempEnv("TMPDIR", temp);

    EXPECT_EQ(RunTrayToItsEnd(), 1);
    EXPECT_EQ(FilesIn(fallback), QStringList());
}
