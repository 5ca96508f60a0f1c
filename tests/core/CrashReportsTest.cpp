#include "core/CrashReports.h"

#include "support/TestEnvironment.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <gtest/gtest.h>

#include <thread>

namespace {

QStringList Reports(const QString& pattern = QStringLiteral("*.txt"))
{
    return QDir(GetCrashReportsFolder().q()).entryList({pattern}, QDir::Files, QDir::Name);
}

QString ReportText(const QString& name)
{
    return QString::fromUtf8(ReadFileBytes(GetCrashReportsFolder().q() + QLatin1Char('/') + name));
}

} // namespace

TEST(CrashReports, FolderIsPrivateAndBelowLocalAppData)
{
    const QString folder = GetCrashReportsFolder().q();
    EXPECT_EQ(folder, TestFolders::LocalAppData() + QStringLiteral("/TavmoraOrganizer/CrashReports"));
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());
}

TEST(CrashReports, WithoutLocalAppDataReportsGoBelowTheDataFolderNeverTheSharedTemporaryFolder)
{
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    const QString data = TestFolders::Root() + QStringLiteral("/xdg-data");
    ::unsetenv("LOCALAPPDATA");
    ::setenv("XDG_DATA_HOME", QFile::encodeName(data).constData(), 1);
    const QString folder = GetCrashReportsFolder().q();
    if (oldData.isNull())
        ::unsetenv("XDG_DATA_HOME");
    else
        ::setenv("XDG_DATA_HOME", oldData.constData(), 1);
    EXPECT_EQ(folder, data + QStringLiteral("/TavmoraOrganizer/CrashReports"));
    EXPECT_NE(folder, QDir::tempPath() + QStringLiteral("/TavmoraOrganizer/CrashReports"));
}

TEST(CrashReports, ReportsWrittenAtTheSameMomentNeverReplaceEachOther)
{
    constexpr int kWriters = 8;
    std::vector<std::thread> writers;
    std::vector<CString> paths(kWriters);
    for (int i = 0; i < kWriters; ++i)
        writers.emplace_back([&paths, i]() {
            paths[static_cast<std::size_t>(i)] =
                CreateCrashReportFile(CString(L"txt"), CString::Formatted(L"report %d", i));
        });
    for (std::thread& writer : writers)
        writer.join();
    QStringList texts;
    for (const CString& path : paths) {
        ASSERT_FALSE(path.IsEmpty());
        texts << QString::fromUtf8(ReadFileBytes(path.q()));
    }
    texts.sort();
    texts.removeDuplicates();
    EXPECT_EQ(texts.size(), kWriters) << "every report kept its own file";

    // A name already taken is never overwritten, even by a report that
    // picked it before the other one was written.
    const CString taken = BuildCrashReportPath(CString(L"txt"));
    WriteFileBytes(taken.q(), "older report");
    const CString next = CreateCrashReportFile(CString(L"txt"), CString(L"newer report"));
    EXPECT_NE(next, taken);
    EXPECT_EQ(ReadFileBytes(taken.q()), QByteArray("older report"));
}

TEST(CrashReports, ReportLayoutAndBoxForNullTexts)
{
    ReportOperationError(CString(), CString());
    const QStringList names = Reports();
    ASSERT_EQ(names.size(), 1);
    EXPECT_TRUE(names[0].startsWith(QStringLiteral("TavmoraOrganizer-")));
    const QString text = ReportText(names[0]);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Context: Unknown\r\nDetails: No additional details.\r\nProcess ID: ")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\r\nThread ID: ")));

    ASSERT_EQ(TestPrompter().Count(), 1u);
    const PromptRequest box = TestPrompter().Taken()[0].request;
    EXPECT_EQ(box.caption, L"Tavmora Organizer Error");
    EXPECT_EQ(box.icon, PromptIcon::Error);
    EXPECT_TRUE(box.topmost);
    // Null details: only the headline and the path.
    EXPECT_EQ(box.text.q(), QStringLiteral("Tavmora Organizer stopped an operation because an error occurred.\r\n\r\n"
                                           "A diagnostic report was saved to:\r\n")
                                + GetCrashReportsFolder().q() + QLatin1Char('/') + names[0]);
}

TEST(CrashReports, NonLatinDetailsAreStoredAsUtf8AndSameSecondReportsDoNotCollide)
{
    ReportOperationError(CString(L"Import"), "Не удалось: 文件");
    ReportOperationError(CString(L"Import"), CString(L"second"));
    ReportOperationError(CString(L"Import"), CString(L"third"));
    const QStringList names = Reports();
    ASSERT_EQ(names.size(), 3);
    QString all;
    for (const QString& name : names)
        all += ReportText(name);
    EXPECT_TRUE(all.contains(QStringLiteral("Details: Не удалось: 文件\r\n")));
    EXPECT_TRUE(all.contains(QStringLiteral("Details: second\r\n")));
    EXPECT_TRUE(all.contains(QStringLiteral("Details: third\r\n")));
}

TEST(CrashReports, ABoxAskedForOnAWorkerIsShownOnTheUiThread)
{
    bool done = false;
    std::thread worker([&]() {
        ReportOperationError(CString(L"Worker"), CString(L"failed"));
        done = true;
    });
    ASSERT_TRUE(WaitFor([&]() { return done; }));
    worker.join();
    ASSERT_EQ(TestPrompter().Count(), 1u);
    EXPECT_TRUE(TestPrompter().Taken()[0].onUiThread);
}

namespace {

struct ChildRun
{
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::NormalExit;
    QString stdErr;
};

ChildRun RunCrashChild(const QString& how)
{
    QProcess child;
    child.setProgram(QStringLiteral(TAVMORA_BIN_DIR "/crash_child"));
    child.setArguments({how});
    child.start();
    EXPECT_TRUE(child.waitForFinished(30000));
    return {child.exitCode(), child.exitStatus(), QString::fromUtf8(child.readAllStandardError())};
}

} // namespace

TEST(CrashReports, ACrashingProcessLeavesAReportAndADumpAndEnds)
{
    const ChildRun run = RunCrashChild(QStringLiteral("segv"));
    EXPECT_EQ(run.status, QProcess::CrashExit);
    const QStringList texts = Reports();
    const QStringList dumps = Reports(QStringLiteral("*.dmp"));
    ASSERT_EQ(texts.size(), 1);
    ASSERT_EQ(dumps.size(), 1);
    EXPECT_EQ(QFileInfo(texts[0]).completeBaseName(), QFileInfo(dumps[0]).completeBaseName());
    const QString report = ReportText(texts[0]);
    EXPECT_TRUE(
        report.startsWith(QStringLiteral("Tavmora Organizer fatal exception\r\nException code: 0x0000000B\r\n")))
        << report.toStdString();
    const QString dump = ReportText(dumps[0]);
    EXPECT_TRUE(dump.contains(QStringLiteral("Backtrace:")));
    EXPECT_TRUE(dump.contains(QStringLiteral("Memory map:")));
    EXPECT_TRUE(dump.contains(QStringLiteral("RIP=0x")));
    EXPECT_TRUE(run.stdErr.contains(QStringLiteral("encountered an unexpected error and must close")));
}

TEST(CrashReports, EscapedExceptionsAndPureCallsEndWithCode3AfterAReport)
{
    const struct
    {
        const char* how;
        const char* context;
        const char* details;
    } rows[] = {
        {"throw", "Context: Fatal C++ error", "Details: escaped on purpose"},
        {"throw-int", "Context: Fatal C++ error", "Details: A C++ exception escaped its operation."},
        {"pure", "Context: Fatal runtime error", "Details: The program attempted to call an invalid virtual function."},
    };
    for (const auto& row : rows) {
        QDir(GetCrashReportsFolder().q()).removeRecursively();
        const ChildRun run = RunCrashChild(QString::fromLatin1(row.how));
        EXPECT_EQ(run.status, QProcess::NormalExit) << row.how;
        EXPECT_EQ(run.exitCode, 3) << row.how;
        const QStringList texts = Reports();
        ASSERT_EQ(texts.size(), 1) << row.how;
        const QString report = ReportText(texts[0]);
        EXPECT_TRUE(report.contains(QString::fromUtf8(row.context))) << report.toStdString();
        EXPECT_TRUE(report.contains(QString::fromUtf8(row.details))) << report.toStdString();
    }
}
