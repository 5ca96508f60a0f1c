/*
 * Compares the texts and rows behind the activity, notification, security, supporting software and
 * database tools with exact expected values. The journal tests write a file with chosen bytes,
 * pass its path to the code under test, and compare the returned text, either whole or cut back
 * into lines. The dashboard tests fill in a state by hand or read one from the engines, then check
 * the formatted text. The settings and database tests work through shared state instead: the
 * settings store, the database folder and the background task log. There a value or file has to be
 * written before the call that reads it.
 */
#include "mainframe/ActivityCentres.h"

#include "core/AppFolders.h"
#include "core/BackgroundTaskLog.h"
#include "platform/SettingsFile.h"
#include "support/ProcessTestSupport.h"
#include "support/TestEnvironment.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QSettings>

#include <gtest/gtest.h>

namespace {

// The path depends on the name alone, so two calls with one name in the same test root share a
// file. The row loop further down relies on this and counts on each write replacing the bytes of
// the row before.
QString JournalAt(const QString& name, const QByteArray& bytes)
{
    const QString path = TestFolders::Root() + QLatin1Char('/') + name;
    WriteFileBytes(path, bytes);
    return path;
}

// The number replaces %1 in the format, so a custom format needs that marker. Counting starts at 1
// and each line ends in a bare LF, so a CR LF in the result comes from the code under test.
QByteArray NumberedLines(int count, const char* format = "2026-01-01 10:00:00 | Line | %1")
{
    QByteArray bytes;
    for (int n = 1; n <= count; ++n)
        bytes += QString::fromLatin1(format).arg(n).toUtf8() + '\n';
    return bytes;
}

// Splitting "a\r\nb\r\n" gives "a", "b" and an empty piece after the last line end. That piece is
// dropped, which leaves two lines. A text without the final CR LF would lose a real line here, so
// the expectation reports that case first.
QStringList Lines(const CString& text)
{
    QStringList lines = text.q().split(QStringLiteral("\r\n"));
    EXPECT_TRUE(lines.isEmpty() || lines.last().isEmpty()) << "every line ends in CR LF";
    lines.removeLast();
    return lines;
}

} // namespace

TEST(ActivityCenter, ShowsTheLast250LinesOldestFirst)
{
    const QString path = JournalAt(QStringLiteral("journal.log"), NumberedLines(300));
    const QStringList lines = Lines(BuildActivityCenterText(CString(path)));
    ASSERT_EQ(lines.size(), 250);
    EXPECT_EQ(lines.first(), QStringLiteral("2026-01-01 10:00:00 | Line | 51"));
    EXPECT_EQ(lines.last(), QStringLiteral("2026-01-01 10:00:00 | Line | 300"));
}

// How the reader cuts a file into lines: the line end is LF (a CR before it
// is dropped), the last line needs none, and lines longer than a read block
// or crossing one arrive whole.
TEST(ActivityCenter, ReadsLinesFromTheEndOfAnyFile)
{
    const QByteArray longLine(200000, 'x');
    struct Row
    {
        const char* name;
        QByteArray bytes;
        // The number of lines asked for. Where it is larger than the file has, as with 5 for a
        // file of two lines, the whole file is expected back and nothing is padded.
        std::size_t keep;
        QString expected;
    };
    // Input line ends vary, but the expected text has CR LF after each line, even after a last
    // line that had no end of its own. A lone LF counts as one empty line, not as none and not as
    // two.
    const Row rows[] = {
        {"no final line end", "a\nb\nc", 2, QStringLiteral("b\r\nc\r\n")},
        {"CR LF line ends", "a\r\nb\r\n", 5, QStringLiteral("a\r\nb\r\n")},
        {"empty lines are lines", "a\n\nb\n", 5, QStringLiteral("a\r\n\r\nb\r\n")},
        {"a lone line end", "\n", 5, QStringLiteral("\r\n")},
        {"UTF-8 text", "Mail | Neue E-Mail für Jürgen\n", 5, QStringLiteral("Mail | Neue E-Mail für Jürgen\r\n")},
        {"a line across read blocks", "first\n" + longLine + "\nlast\n", 2,
         QString::fromLatin1(longLine) + QStringLiteral("\r\nlast\r\n")},
    };
    for (const Row& row : rows) {
        const QString path = JournalAt(QStringLiteral("rows.log"), row.bytes);
        EXPECT_EQ(ReadLastLines(CString(path), row.keep).q(), row.expected) << row.name;
    }
}

// A file of zero bytes and a path that was never created must give the same sentence. These
// sentences carry no line end, so they are compared whole and not through Lines.
TEST(ActivityCenter, EmptyOrMissingJournalsSayNothingWasRecorded)
{
    const QString empty = JournalAt(QStringLiteral("empty.log"), QByteArray());
    for (const QString& path : {empty, TestFolders::Root() + QStringLiteral("/missing.log")}) {
        EXPECT_EQ(BuildActivityCenterText(CString(path)), CString(L"No background activity has been recorded yet."));
        EXPECT_EQ(BuildNotificationCenterText(CString(path)), CString(L"There are no recent notifications."));
    }
}

// A journal of gigabytes (sparse, so it costs no disk) opens at once: only
// its end is read.
TEST(ActivityCenter, AHugeJournalOpensAtOnce)
{
    // The inner block closes the file before it is read, so the appended lines have left the write
    // buffer.
    const QString path = TestFolders::Root() + QStringLiteral("/huge.log");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The qint64 keeps the product out of int: 4 * 1024 * 1024 * 1024 is 2^32, more than a
        // 32-bit int holds.
        ASSERT_TRUE(file.resize(qint64(4) * 1024 * 1024 * 1024));
        // Resizing does not move the write position. Without the seek the lines would land at the
        // start of the file and its end would be zero bytes.
        ASSERT_TRUE(file.seek(file.size()));
        file.write("\n" + NumberedLines(300));
    }
    QElapsedTimer timer;
    timer.start();
    const QStringList lines = Lines(BuildActivityCenterText(CString(path)));
    const qint64 elapsed = timer.elapsed();
    ASSERT_EQ(lines.size(), 250);
    EXPECT_EQ(lines.first(), QStringLiteral("2026-01-01 10:00:00 | Line | 51"));
    // The limit is in milliseconds and leaves plenty of room for reading the end of the file, but
    // little for going through 4 GiB.
    EXPECT_LT(elapsed, 2000) << "the whole file was read";
    QFile::remove(path);
}

// The filter has to run before the cut to 200. Taking the last 200 lines first would leave only
// the 50 errors from 804 to 1000. The matches are 4, 8, up to 1000; dropping the oldest 50 makes
// the 51st, 4 * 51 = 204, the first one shown.
TEST(NotificationCenter, KeepsTheLast200LinesThatMatter)
{
    // Every fourth line of 1,000 is about an error: 250 matches.
    QByteArray bytes;
    for (int n = 1; n <= 1000; ++n)
        bytes += (n % 4 == 0 ? QStringLiteral("t | Sync | Error %1\n") : QStringLiteral("t | Sync | Step %1\n"))
                     .arg(n)
                     .toUtf8();
    const QString path = JournalAt(QStringLiteral("journal.log"), bytes);
    const QStringList lines = Lines(BuildNotificationCenterText(CString(path)));
    ASSERT_EQ(lines.size(), 200);
    EXPECT_EQ(lines.first(), QStringLiteral("t | Sync | Error 204"));
    EXPECT_EQ(lines.last(), QStringLiteral("t | Sync | Error 1000"));
}

// The matching word may stand in any field, as "ERROR" does in the second and "BACKUP" in the
// last. "New mail" counts with its space, while the joined "Newmail" does not. Shown lines keep
// their file order and their original case.
TEST(NotificationCenter, MatchesWordsAnywhereInTheLineWhateverTheirCase)
{
    struct Row
    {
        const char* line;
        bool shown;
    };
    const Row rows[] = {
        {"2026-01-01 10:00:00 | Mail | New mail: 3 messages", true},
        {"2026-01-01 10:00:00 | Versioning | done", true},
        {"2026-01-01 10:00:00 | ERROR: Sync | failed", true},
        {"2026-01-01 10:00:00 | Security | scan", true},
        {"2026-01-01 10:00:00 | Database | Manual BACKUP", true},
        {"2026-01-01 10:00:00 | Attachment | Quarantined", true},
        {"2026-01-01 10:00:00 | Newmail | joined words", false},
        {"2026-01-01 10:00:00 | Startup | Completed", false},
    };
    QByteArray bytes;
    QStringList expected;
    for (const Row& row : rows) {
        bytes += QByteArray(row.line) + '\n';
        if (row.shown)
            expected << QString::fromLatin1(row.line);
    }
    const QString path = JournalAt(QStringLiteral("journal.log"), bytes);
    EXPECT_EQ(Lines(BuildNotificationCenterText(CString(path))), expected);
}

// The single LF proves that the 20 old lines are gone, and the ending proves that the line left is
// the marker. What stands before its first bar is not compared.
TEST(ClearCompleted, LeavesOnlyTheMarkerLine)
{
    const CString path = GetJournalFilePath();
    WriteFileBytes(path.q(), NumberedLines(20));
    ClearCompletedActivity(path);
    const QByteArray bytes = ReadFileBytes(path.q());
    EXPECT_EQ(bytes.count('\n'), 1);
    EXPECT_TRUE(bytes.endsWith(" | Activity Center | Completed activity history cleared\n")) << bytes.constData();
}

TEST(SecurityDashboard, FormatsEveryEngineLine)
{
    SecurityDashboardState state;
    state.clamAvVersion = CString(L"ClamAV 1.0.7");
    state.definitionsPresent = true;
    state.definitionsStale = false;
    // 5.25 is exact in binary and lies halfway between 5.2 and 5.3, so the expected "5.2 hours"
    // also fixes the outcome of a tie.
    state.definitionAgeHours = 5.25;
    state.yaraVersion = CString(L"4.3.0");
    state.spamAssassinAvailable = true;
    state.spamAssassinVersion = CString(L"SpamAssassin version 4.0.0");
    state.ollamaEnabled = false;
    state.ollamaProvider = CString(L"Local Ollama");
    state.ollamaModel = CString(L"llama3");
    EXPECT_EQ(FormatSecurityDashboard(state).q(),
              QStringLiteral("ClamAV\r\n  Engine: ClamAV 1.0.7\r\n  Definitions: Current\r\n  Definition age: 5.2 "
                             "hours\r\n\r\nYARA\r\n  Engine: 4.3.0\r\n\r\nSpamAssassin\r\n  Status: Available\r\n  "
                             "Version: SpamAssassin version 4.0.0\r\n\r\nOllama\r\n  Status: Disabled\r\n  Provider: "
                             "Local Ollama\r\n  Model: llama3\r\n"));
    // Definitions that are not there have no age.
    const std::tuple<bool, bool, const char*> definitions[] = {
        {false, false, "Definitions: Not installed\r\n  Definition age: none\r\n"},
        {true, true, "Definitions: Installed but stale\r\n  Definition age: 5.2 hours\r\n"},
    };
    // The age stays at 5.25 in both rows. The first row therefore shows that the missing
    // definitions hide the age, not that the age was empty.
    for (const auto& [present, stale, text] : definitions) {
        state.definitionsPresent = present;
        state.definitionsStale = stale;
        EXPECT_TRUE(FormatSecurityDashboard(state).q().contains(QLatin1String(text))) << text;
    }
}

// The engines on this machine answer; with none where the locations say, the
// dashboard says so instead of failing.
TEST(SecurityDashboard, ReadsTheRealEnginesAndCopesWithoutThem)
{
    // This half needs ClamAV, YARA and SpamAssassin installed on the machine that runs the test.
    // Versions differ between machines, so only their form is checked.
    const SecurityDashboardState real = ReadSecurityDashboardState();
    EXPECT_TRUE(real.clamAvVersion.q().startsWith(QStringLiteral("ClamAV "))) << real.clamAvVersion.ToStdString();
    EXPECT_TRUE(real.yaraVersion.q().contains(QRegularExpression(QStringLiteral("^\\d+\\.\\d+"))))
        << real.yaraVersion.ToStdString();
    EXPECT_TRUE(real.spamAssassinAvailable);
    EXPECT_TRUE(real.spamAssassinVersion.q().contains(QStringLiteral("SpamAssassin")))
        << real.spamAssassinVersion.ToStdString();

    const CString none(TestFolders::Root() + QStringLiteral("/none"));
    SecurityEngineLocations missing;
    // The loop goes over pointers to the fields, so each assignment changes the struct itself and
    // not a copy. All seven programs then point at a path the test never creates.
    for (CString* program : {&missing.clamscan, &missing.freshclam, &missing.yara, &missing.yarac,
                             &missing.spamassassin, &missing.saLearn, &missing.saUpdate})
        *program = none;
    const CString text = FormatSecurityDashboard(ReadSecurityDashboardState(missing));
    EXPECT_TRUE(text.q().contains(QStringLiteral("ClamAV\r\n  Engine: Not installed\r\n  Definitions: Not installed")))
        << text.ToStdString();
    EXPECT_TRUE(text.q().contains(QStringLiteral("YARA\r\n  Engine: Not installed\r\n"))) << text.ToStdString();
    EXPECT_TRUE(text.q().contains(QStringLiteral("Status: Unavailable\r\n  Version: Not installed\r\n")))
        << text.ToStdString();
}

// The setting is stored before the rows are built, because its address has to turn up in the
// URLhaus row. It is stored with a space on each side and expected back trimmed.
TEST(SupportingSoftware, NineRowsWithTheirVersionsAndAddressesFromTheSettings)
{
    OpenSettings()->setValue(QStringLiteral("SupportingSoftware/URLhaus"), QStringLiteral(" https://feeds.test/uh "));
    const std::vector<SupportingSoftwareRow> rows = BuildSupportingSoftwareRows(CString(L"6.4.2"));
    // An assertion that stops the test, since the fixed indexes below and the names array both
    // depend on there being nine rows.
    ASSERT_EQ(rows.size(), 9u);
    const char* names[] = {"Apache SpamAssassin", "SQLite",     "ClamAV",  "YARA",        "Microsoft AMSI",
                           "OpenPhish",           "PhishStats", "URLhaus", "Qt WebEngine"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].name, CString(names[i]));
        EXPECT_TRUE(IsWebLink(rows[i].homeUrl)) << rows[i].homeUrl.ToStdString();
    }
    EXPECT_TRUE(rows[1].version.q().startsWith(QStringLiteral("SQLite 3.")));
    // This expected text ties the test to Linux.
    EXPECT_EQ(rows[4].version, CString(L"Not available on Linux"));
    EXPECT_EQ(rows[5].version, CString(L"Community feed"));
    EXPECT_EQ(rows[7].version, CString(L"Live feed"));
    EXPECT_EQ(rows[7].homeUrl, CString(L"https://feeds.test/uh"));
    EXPECT_EQ(rows[8].version, CString(L"Qt WebEngine 6.4.2"));

    OpenSettings()->setValue(QStringLiteral("Network/SupportForum"), QStringLiteral("https://forum.test/"));
    EXPECT_EQ(GetSupportForumUrl(), CString(L"https://forum.test/"));
}

TEST(SupportingSoftware, OnlyWebAddressesAreLinks)
{
    const std::pair<const char*, bool> rows[] = {
        {"https://www.sqlite.org/", true},
        {"http://example.test/a?b=c", true},
        {"HTTPS://Example.test", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"mailto:a@b.test", false},
        {"ftp://example.test/", false},
        {"https://", false},
        {"", false},
    };
    for (const auto& [url, web] : rows)
        EXPECT_EQ(IsWebLink(CString(url)), web) << url;
}

// The tool gets no path, so it has to find the files in the database folder by itself. The good
// file is checked before the broken one exists, because one damaged file makes the whole outcome
// fail.
TEST(DatabaseTools, CheckRecordsItsTaskAndReportsADamagedFile)
{
    const CString good = GetDatabaseFilePath(CString(L"good.sqlite"));
    {
        QFile file(good.q());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)); // an empty file is a valid empty database
    }
    DatabaseToolOutcome outcome = RunDatabaseTool(false);
    EXPECT_TRUE(outcome.allGood) << outcome.summary.ToStdString();
    std::vector<BackgroundTaskRecord> tasks = GetBackgroundTaskSnapshot();
    // Stops the test before front() is called on an empty list.
    ASSERT_FALSE(tasks.empty());
    EXPECT_EQ(tasks.front().name, CString(L"Check databases"));
    EXPECT_EQ(tasks.front().status, CString(L"Completed"));

    // The first 16 bytes are the SQLite header text with its closing zero byte, so the file passes
    // for a database at first sight, and the 4096 bytes after it are no valid content. The zero
    // byte is added separately because a QByteArray made from a C string stops before it.
    WriteFileBytes(GetDatabaseFilePath(CString(L"broken.sqlite")).q(),
                   QByteArray("SQLite format 3") + QByteArray(1, '\0') + QByteArray(4096, 'z'));
    outcome = RunDatabaseTool(true);
    EXPECT_FALSE(outcome.allGood);
    EXPECT_FALSE(outcome.summary.IsEmpty());
    tasks = GetBackgroundTaskSnapshot();
    // The front entry is now the second run, so the snapshot lists the newest task first.
    EXPECT_EQ(tasks.front().name, CString(L"Repair and optimize databases"));
    EXPECT_EQ(tasks.front().status, CString(L"Failed"));
    // The task log has to carry the same text that the caller got as the summary.
    EXPECT_EQ(tasks.front().detail, outcome.summary);
}
