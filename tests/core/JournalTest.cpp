/*
 * Checks the journal's line format, its error prefix, its behaviour under parallel writers and the
 * startup marker, then the folder paths that journal and databases use. The journal tests write
 * through the public calls, read the whole file back and split it at line ends, so a file that
 * ends in a line end yields one empty last piece. They expect exact line counts, which hold only
 * if each test starts without an old journal. The folder tests compare paths with the base folder
 * from the test support, and two of them change LOCALAPPDATA first.
 */
#include "core/AppFolders.h"
#include "core/Journal.h"

#include "support/TestEnvironment.h"

#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <gtest/gtest.h>

#include <set>
#include <thread>

TEST(Journal, LineTable)
{
    struct Row
    {
        const char* name;
        CString action;
        CString detail;
        CString expected;
    };
    // The time is passed in as text, so whole lines can be compared without a clock.
    const CString t(L"2026-03-02 09:05:03");
    // Null and empty strings count as the same: a missing action becomes "(unknown action)", and a
    // missing detail takes its separator with it, so "Backup" alone gives two parts and not three.
    const Row rows[] = {
        {"action and detail", CString(L"Startup"), CString(L"Started"),
         CString(L"2026-03-02 09:05:03 | Startup | Started")},
        {"null action, empty detail", CString(), CString(L""), CString(L"2026-03-02 09:05:03 | (unknown action)")},
        {"no detail", CString(L"Backup"), CString(), CString(L"2026-03-02 09:05:03 | Backup")},
        {"non-ASCII", CString(L"Import"), CString("Zoë Ångström"),
         CString("2026-03-02 09:05:03 | Import | Zoë Ångström")},
    };
    for (const Row& row : rows)
        EXPECT_EQ(FormatJournalLine(t, row.action, row.detail), row.expected) << row.name;
}

TEST(Journal, WritesErrorLinesWithPrefix)
{
    WriteJournalError(CString(L"Send"), CString(L"timeout"));
    // The prefix goes before the replacement text too: no action gives "ERROR: (unknown action)".
    WriteJournalError(CString(), CString());
    WriteJournal(CString(), CString(L""));
    const QList<QByteArray> lines = ReadFileBytes(GetJournalFilePath().q()).split('\n');
    // A fatal check, because the indexes up to 3 below would run past a shorter list.
    ASSERT_EQ(lines.size(), 4); // three lines and the empty rest after the last line end
    // The clock supplies the stamp here, so only its shape is checked.
    const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\| "));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(stamp.match(QString::fromUtf8(lines[i])).hasMatch()) << lines[i].constData();
    EXPECT_TRUE(lines[0].endsWith(" | ERROR: Send | timeout"));
    EXPECT_TRUE(lines[1].endsWith(" | ERROR: (unknown action)"));
    EXPECT_TRUE(lines[2].endsWith(" | (unknown action)"));
    EXPECT_TRUE(lines[3].isEmpty());
}

TEST(Journal, ConcurrentWritersLoseAndMixNothing)
{
    constexpr int kThreads = 8;
    constexpr int kLines = 1000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The writer number is captured by value, since the loop changes t while earlier threads
        // still run.
        threads.emplace_back([t]() {
            for (int i = 0; i < kLines; ++i)
                WriteJournal(CString::Formatted(L"Writer %d", t), CString::Formatted(L"line %d of writer %d", i, t));
        });
    }
    for (auto& thread : threads)
        thread.join();

    QList<QByteArray> lines = ReadFileBytes(GetJournalFilePath().q()).split('\n');
    ASSERT_TRUE(lines.last().isEmpty());
    lines.removeLast();
    ASSERT_EQ(lines.size(), kThreads * kLines);
    // Each line carries its writer's number in both the action and the detail, so a line pieced
    // together from two writers shows up as two different numbers.
    const QRegularExpression shape(QStringLiteral("^\\S+ \\S+ \\| Writer (\\d) \\| line (\\d+) of writer (\\d)$"));
    // With exactly 8 * 1000 = 8000 lines, 8000 different pairs mean that no line is lost and none
    // is there twice.
    std::set<std::pair<int, int>> seen;
    for (const QByteArray& line : lines) {
        const auto m = shape.match(QString::fromUtf8(line));
        ASSERT_TRUE(m.hasMatch()) << line.constData();
        ASSERT_EQ(m.captured(1), m.captured(3));
        seen.insert({m.captured(1).toInt(), m.captured(2).toInt()});
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

TEST(Journal, StartupMarkerLifecycle)
{
    EXPECT_FALSE(WasPreviousStartupIncomplete());
    InitializeDiagnostics();
    MarkStartupStarted();
    EXPECT_TRUE(WasPreviousStartupIncomplete());
    const QByteArray marker = ReadFileBytes(GetStartupMarkerPath().q());
    EXPECT_EQ(marker.size(), 20); // "YYYY-MM-DD HH:MM:SS\n"
    MarkStartupCompleted();
    EXPECT_FALSE(WasPreviousStartupIncomplete());
    MarkStartupCompleted(); // a missing marker is no error

    // Trimming drops the last line end, so here four pieces mean four written lines.
    const QList<QByteArray> lines = ReadFileBytes(GetJournalFilePath().q()).trimmed().split('\n');
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].endsWith("| Process start | Diagnostics initialized"));
    EXPECT_TRUE(lines[1].endsWith("| Startup | Started"));
    EXPECT_TRUE(lines[2].endsWith("| Startup | Completed"));
}

TEST(AppFolders, LiveBelowLocalAppDataAndAreCreated)
{
    const QString base = TestFolders::LocalAppData();
    // The data and databases folders end in a slash, the diagnostics folder does not, so code that
    // appends a file name must know which one it has.
    EXPECT_EQ(GetDataFolder().q(), base + QStringLiteral("/TavmoraOrganizer/"));
    EXPECT_EQ(GetDatabasesFolder().q(), base + QStringLiteral("/TavmoraOrganizer/databases/"));
    EXPECT_EQ(GetDiagnosticsFolder().q(), base + QStringLiteral("/TavmoraOrganizer/diagnostics"));
    EXPECT_EQ(GetJournalFilePath().q(), base + QStringLiteral("/TavmoraOrganizer/diagnostics/tavmora-journal.log"));
    EXPECT_EQ(GetDatabaseFilePath(CString(L"tasks.db.sqlite")).q(),
              base + QStringLiteral("/TavmoraOrganizer/databases/tasks.db.sqlite"));
    // The test makes neither folder itself; asking for the paths is expected to be enough.
    EXPECT_TRUE(QFileInfo(GetDatabasesFolder().q()).isDir());
    EXPECT_TRUE(QFileInfo(GetDiagnosticsFolder().q()).isDir());
}

TEST(AppFolders, TrailingSeparatorsOfTheBaseAreIgnored)
{
    const QString base = TestFolders::LocalAppData();
    ::setenv("LOCALAPPDATA", QFile::encodeName(base + QStringLiteral("//")).constData(), 1);
    EXPECT_EQ(GetDataFolder().q(), base + QStringLiteral("/TavmoraOrganizer/"));
}

TEST(AppFolders, WithoutLocalAppDataTheXdgDataHomeHoldsTheData)
{
    ::unsetenv("LOCALAPPDATA");
    EXPECT_EQ(GetDataFolder().q(), TestFolders::Root() + QStringLiteral("/data/TavmoraOrganizer/"));
    EXPECT_EQ(GetDiagnosticsFolder().q(), TestFolders::Root() + QStringLiteral("/data/TavmoraOrganizer/diagnostics"));
}

TEST(AppFolders, PathHelpers)
{
    // An empty path stays empty: a slash added to it would name the root folder.
    EXPECT_EQ(EnsureTrailingBackslash(CString(L"")), L"");
    EXPECT_EQ(EnsureTrailingBackslash(CString(L"/a/b")), L"/a/b/");
    // A mixed run of slashes and backslashes at the end shrinks to one forward slash.
    EXPECT_EQ(EnsureTrailingBackslash(CString(L"/a/b/\\/")), L"/a/b/");
    EXPECT_EQ(AppendPathComponent(CString(L"/a/"), CString(L"x.db")), L"/a/x.db");
}
