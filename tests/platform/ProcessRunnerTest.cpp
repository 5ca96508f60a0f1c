/*
 * Runs small shell scripts through RunProcess and compares the result with what each script is
 * known to do, then checks how FindEngineProgram resolves a name and how private files get theirs.
 * The RunProcess tests start from Request and change only the fields under test. Scripts and, by
 * default, captures go to the test root, so a listing of that folder shows what a run left behind.
 * In the last test the order of calls matters, since each takes the next free file name.
 */
#include "platform/PrivateFiles.h"
#include "platform/ProcessRunner.h"

#include "support/ProcessTestSupport.h"

#include <QtCore/QElapsedTimer>

#include <cerrno>

namespace {

ProcessRunRequest Request(const QString& program, const QStringList& arguments = {})
{
    ProcessRunRequest request;
    request.program = program;
    request.arguments = arguments;
    request.timeLimitMs = 10000;
    request.captureFolder = TestFolders::Root();
    return request;
}

} // namespace

TEST(ProcessRunner, PassesArgumentsToTheProgramWithoutAShell)
{
    // printf repeats its format for each argument, so every argument comes back in brackets on its
    // own line and an empty one still shows, as [].
    const QString echo = WriteStandInScript(QStringLiteral("echo-args"), QStringLiteral("printf '[%s]\\n' \"$@\""));
    // A shell would split the first of these, run the second and expand the third; here each must
    // arrive unchanged.
    const QStringList arguments{QStringLiteral("two words"),
                                QStringLiteral("$(touch pwned)"),
                                QStringLiteral("*"),
                                QStringLiteral("; touch pwned2"),
                                QString(),
                                QStringLiteral("caf\u00e9")};
    ProcessRunResult result;
    ASSERT_TRUE(RunProcess(Request(echo, arguments), result));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(QString::fromUtf8(result.standardOutput),
              QStringLiteral("[two words]\n[$(touch pwned)]\n[*]\n[; touch pwned2]\n[]\n[caf\u00e9]\n"));
    EXPECT_FALSE(QFile::exists(TestFolders::Root() + QStringLiteral("/pwned")));
    EXPECT_FALSE(QFile::exists(TestFolders::Root() + QStringLiteral("/pwned2")));
}

TEST(ProcessRunner, CapturesExitCodeAndStreamsTogetherOrApart)
{
    // Writes 4 bytes to standard output, 4 to standard error, then 5000 zero bytes to standard
    // output: 5008 together, 5004 without the error stream.
    const QString script = WriteStandInScript(QStringLiteral("streams"),
                                              QStringLiteral("echo out; echo err >&2; head -c 5000 /dev/zero; exit 3"));
    ProcessRunRequest request = Request(script);
    request.maxOutputBytes = 100;
    ProcessRunResult merged;
    ASSERT_TRUE(RunProcess(request, merged));
    EXPECT_EQ(merged.exitCode, 3);
    EXPECT_EQ(merged.standardOutput.size(), 100) << "output is read back up to its cap only";
    EXPECT_TRUE(merged.standardOutput.startsWith("out\nerr\n"));

    // The first run relied on merging being the default. The cap now rises to 1 MiB, so the sizes
    // below are full counts.
    request.mergeStandardError = false;
    request.maxOutputBytes = 1 << 20;
    ProcessRunResult apart;
    ASSERT_TRUE(RunProcess(request, apart));
    EXPECT_EQ(apart.standardOutput.left(4), QByteArray("out\n"));
    EXPECT_EQ(apart.standardOutput.size(), 5004);
    EXPECT_EQ(apart.standardError, QByteArray("err\n"));
    EXPECT_TRUE(FilesIn(TestFolders::Root()).contains(QStringLiteral("streams")));
    EXPECT_EQ(FilesIn(TestFolders::Root()).size(), 1) << "capture files never get a name that stays";
}

TEST(ProcessRunner, TimeLimitKillsTheEngineAndItsChildrenAndLeavesNoFiles)
{
    const QString pids = TestFolders::Root() + QStringLiteral("/pids");
    // $! is the background sleep and $$ the shell; the second echo appends, which gives two lines.
    // wait keeps the shell alive until the limit strikes, and arg fills both %1 marks with the
    // path.
    const QString script = WriteStandInScript(
        QStringLiteral("sleeper"), QStringLiteral("sleep 30 & echo $! > '%1'; echo $$ >> '%1'; wait").arg(pids));
    // Kept apart from the script and the pid file, so that it must end up empty.
    const QString captures = TestFolders::Root() + QStringLiteral("/captures");
    QDir().mkpath(captures);
    ProcessRunRequest request = Request(script);
    // Long enough for the shell to start its child and write both numbers
    // on a loaded machine (300 ms was not), short beside the child's sleep.
    request.timeLimitMs = 2000;
    request.captureFolder = captures;

    QElapsedTimer timer;
    timer.start();
    ProcessRunResult result;
    EXPECT_FALSE(RunProcess(request, result));
    // Lies between the 2-second limit and the 30-second sleep, so a runner that waits for the
    // child fails here.
    EXPECT_LT(timer.elapsed(), 7000);
    // Exit code 2 is also what a failed start gives, so started and timedOut tell the two apart.
    EXPECT_TRUE(result.started);
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.exitCode, 2);

    const QList<QByteArray> lines = ReadFileBytes(pids).trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    for (const QByteArray& pid : lines)
        EXPECT_TRUE(WaitFor([&] { return ProcessIsGone(pid.toLongLong()); }, 2000)) << "process " << pid.constData();
    EXPECT_TRUE(FilesIn(captures).isEmpty());
}

TEST(ProcessRunner, ReportsProgramsThatCannotStart)
{
    // Has a valid script line but no permission to execute, hence EACCES rather than ENOENT.
    const QString notExecutable = TestFolders::Root() + QStringLiteral("/plain.txt");
    WriteFileBytes(notExecutable, "#!/bin/sh\nexit 0\n");
    const struct
    {
        QString program;
        int startError;
    } rows[] = {
        {TestFolders::Root() + QStringLiteral("/missing"), ENOENT},
        {notExecutable, EACCES},
        {QStringLiteral("relative-name"), ENOENT},
    };
    for (const auto& row : rows) {
        ProcessRunResult result;
        EXPECT_FALSE(RunProcess(Request(row.program), result)) << row.program.toStdString();
        EXPECT_FALSE(result.started);
        EXPECT_EQ(result.startError, row.startError) << row.program.toStdString();
        EXPECT_EQ(result.exitCode, 2);
    }
}

TEST(ProcessRunner, FindsEnginesOnPathOrWhereTheOverrideSays)
{
    const QString standIn = WriteStandInScript(QStringLiteral("my-engine"), QStringLiteral("exit 0"));
    {
        CScopedEnvironment override("TAVMORA_TEST_ENGINE", standIn);
        EXPECT_EQ(FindEngineProgram(QStringLiteral("sh"), "TAVMORA_TEST_ENGINE"), standIn);
    }
    {
        CScopedEnvironment override("TAVMORA_TEST_ENGINE", TestFolders::Root() + QStringLiteral("/none"));
        EXPECT_TRUE(FindEngineProgram(QStringLiteral("sh"), "TAVMORA_TEST_ENGINE").isEmpty())
            << "an override that names nothing means the engine is missing, not the one on PATH";
    }
    // With the variable unset the name is looked up on PATH.
    CScopedEnvironment unset("TAVMORA_TEST_ENGINE", std::nullopt);
    EXPECT_TRUE(QFileInfo(FindEngineProgram(QStringLiteral("sh"), "TAVMORA_TEST_ENGINE")).isExecutable());
}

TEST(PrivateFiles, NewFilesNeverFollowOrReplaceWhatIsThere)
{
    const QString folder = TestFolders::Root() + QStringLiteral("/private");
    ASSERT_TRUE(EnsurePrivateFolder(folder));
    EXPECT_EQ(FileMode(folder), 0700);

    // copy.scan is a link to victim and copy-1.scan a plain file, so the first free name is
    // copy-2.scan. Writing through the link would change victim, which is checked below.
    const QString victim = TestFolders::Root() + QStringLiteral("/victim");
    WriteFileBytes(victim, "keep");
    ASSERT_TRUE(QFile::link(victim, folder + QStringLiteral("/copy.scan")));
    WriteFileBytes(folder + QStringLiteral("/copy-1.scan"), "older");

    QString path;
    CString error;
    ASSERT_TRUE(WriteNewPrivateFile(folder, QStringLiteral("copy"), QStringLiteral(".scan"), "new", path, error));
    EXPECT_EQ(path, folder + QStringLiteral("/copy-2.scan"));
    EXPECT_EQ(ReadFileBytes(path), QByteArray("new"));
    EXPECT_EQ(FileMode(path), 0600);
    EXPECT_EQ(ReadFileBytes(victim), QByteArray("keep"));
    EXPECT_EQ(ReadFileBytes(folder + QStringLiteral("/copy-1.scan")), QByteArray("older"));

    QString moved;
    // The source still holds copy-2.scan while the new name is chosen, so the move lands on
    // copy-3.scan.
    ASSERT_TRUE(MoveToNewPrivateFile(path, folder, QStringLiteral("copy"), QStringLiteral(".scan"), moved, error));
    EXPECT_EQ(moved, folder + QStringLiteral("/copy-3.scan"));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(ReadFileBytes(moved), QByteArray("new"));

    // path still holds the earlier name; a failed write must clear it and fill error.
    EXPECT_FALSE(WriteNewPrivateFile(TestFolders::Root() + QStringLiteral("/no/such"), QStringLiteral("x"),
                                     QStringLiteral(".scan"), "x", path, error));
    EXPECT_FALSE(error.IsEmpty());
    EXPECT_TRUE(path.isEmpty());
}
