/*
 * Runs the search, check and repair of SQLite files against real files below the databases folder.
 * A test first writes its files, as raw bytes or through MakeDatabase, then lets CheckDatabases or
 * RepairAndOptimizeDatabases fill a result list and a summary line, and compares both with fixed
 * text. IndexNames reads a file back afterwards to show whether the run altered it, and
 * CorruptRootPage damages one on purpose. The counts and the result order are exact, so the
 * databases folder has to be empty when a test begins.
 */
#include "core/DatabaseHealth.h"

#include "core/AppFolders.h"
#include "platform/Sqlite.h"
#include "support/TestEnvironment.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <chrono>

namespace {

// Joins the two parts without a separator, so it relies on the folder's path ending in one.
CString Db(const QString& relative)
{
    return GetDatabasesFolder() + CString(relative);
}

// The ASSERT macros leave only this helper when they fail. The calling test records the failure
// but runs on with a missing or half-made file.
void MakeDatabase(const CString& path, const char* sql)
{
    // SQLite creates a missing database file but not the folders above it, so
    // "mail/a/INBOX.sqlite" needs this step first.
    QDir().mkpath(QFileInfo(path.q()).absolutePath());
    CSqliteDatabase db;
    CString error;
    ASSERT_TRUE(db.Open(path, 1000, false, error)) << error.ToStdString();
    ASSERT_TRUE(db.Exec(sql, error)) << error.ToStdString();
}

// A message cache as the mail back end keeps it, with enough rows to fill
// several pages.
const char* const kCacheSql =
    "PRAGMA page_size=4096; CREATE TABLE folder_messages (id INTEGER PRIMARY KEY, account_id INTEGER, folder_path "
    "TEXT, uid TEXT, sender TEXT, message_date TEXT, seen INTEGER, flagged INTEGER, has_attachment INTEGER, category "
    "INTEGER); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<400) INSERT INTO "
    "folder_messages(account_id, folder_path, uid, sender, message_date, seen, flagged, has_attachment, category) "
    "SELECT 1, 'INBOX', i, printf('sender%d@example.org', i), '2026-01-01', 0, 0, 0, -1 FROM n;";

// Has no folder_messages table, so a repair finds nothing to index here. The text primary key does
// give the table an index made by SQLite itself, whose name starts with "sqlite_autoindex_" and so
// does not match the pattern in IndexNames.
const char* const kSettingsSql = "CREATE TABLE application_settings (name TEXT PRIMARY KEY, value TEXT); INSERT "
                                 "INTO application_settings VALUES ('a', 'b');";

// Opens the file read-only, so that looking at the indexes cannot change what the test is about to
// judge. It uses EXPECT because the ASSERT macros cannot be used in a function that returns a
// value. The names come back sorted, so they can be compared with a fixed list.
QStringList IndexNames(const CString& path)
{
    CSqliteDatabase db;
    CString error;
    EXPECT_TRUE(db.OpenReadOnly(path, 1000, error)) << error.ToStdString();
    CSqliteStatement s =
        db.Prepare("SELECT name FROM sqlite_master WHERE type='index' AND name LIKE 'ix_%' ORDER BY name;", error);
    QStringList names;
    s.ForEachRow(error, [&](const CSqliteStatement& row) { names << row.ColumnText(0).q(); });
    return names;
}

// Overwrites the b-tree header of the table's root page, which the integrity
// check then reports; the schema page stays readable.
void CorruptRootPage(const CString& path, const char* table)
{
    int root = 0;
    {
        // The inner scope destroys the statement and the connection before the file is written to
        // as plain bytes below.
        CSqliteDatabase db;
        CString error;
        ASSERT_TRUE(db.OpenReadOnly(path, 1000, error));
        CSqliteStatement s = db.Prepare("SELECT rootpage FROM sqlite_master WHERE name=?;", error);
        s.BindTextUtf8(1, CString(table));
        ASSERT_EQ(s.Step(error), CSqliteStatement::StepResult::Row);
        root = s.ColumnInt(0);
    }
    // Page 1 holds the schema. Overwriting it would make the whole file unreadable instead of
    // damaging one table, and a root of 0 would give a negative offset.
    ASSERT_GT(root, 1);
    QFile file(path.q());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // SQLite numbers its pages from 1, and kCacheSql sets the page size to 4096, so root page 2
    // starts at byte (2 - 1) * 4096 = 4096. A change of the page size there has to be made here as
    // well.
    ASSERT_TRUE(file.seek(static_cast<qint64>(root - 1) * 4096));
    // 0x7F is not a valid b-tree page type, and 64 bytes cover the page header and the start of
    // the cell pointers behind it.
    file.write(QByteArray(64, '\x7F'));
}

} // namespace

// The files hold a single "x", which shows that the search goes by name and place and never opens
// them. The folder "empty.sqlite.d" must not turn up either.
TEST(DatabaseHealth, FindsSqliteFilesInSubFoldersButNotTheirLogs)
{
    WriteFileBytes(Db("settings.db.sqlite").q(), "x");
    WriteFileBytes(Db("Upper.SQLITE").q(), "x");
    WriteFileBytes(Db("settings.db.sqlite-wal").q(), "x");
    WriteFileBytes(Db("settings.db.sqlite-shm").q(), "x");
    WriteFileBytes(Db("notes.txt").q(), "x");
    QDir().mkpath(Db("mail/account1").q());
    WriteFileBytes(Db("mail/account1/INBOX.sqlite").q(), "x");
    QDir().mkpath(Db("empty.sqlite.d").q());

    std::vector<CString> files;
    FindDatabaseFiles(files);
    // The expected order ignores case: "Upper" comes after "settings", while a plain comparison of
    // character codes would put the capital U first.
    std::vector<CString> expected = {Db("mail/account1/INBOX.sqlite"), Db("settings.db.sqlite"), Db("Upper.SQLITE")};
    EXPECT_EQ(files, expected);
}

TEST(DatabaseHealth, NoDatabasesIsAPassWithThreeZeros)
{
    // Starts with a row left from an earlier run, to show that the check empties the list even
    // when it finds no file to add.
    std::vector<DatabaseCheckResult> results{{CString(L"old"), CString(L"old"), 1}};
    CString summary;
    EXPECT_TRUE(CheckDatabases(results, summary));
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(summary, CString(L"Checked 0 database file(s). OK: 0. Problems: 0."));
}

// Puts two bad files beside a good one. The run as a whole returns false, yet it must go on past
// each bad file: the good one sorts last and is still optimized.
TEST(DatabaseHealth, ReportsFilesThatAreNoDatabaseOrAreDamagedOrVanished)
{
    // The bytes lack the header that each SQLite file starts with, so SQLite refuses the file as
    // no database at all, unlike the damaged cache below, which still opens.
    WriteFileBytes(Db("bogus.sqlite").q(), QByteArray(8192, 'x'));
    MakeDatabase(Db("cache.sqlite"), kCacheSql);
    CorruptRootPage(Db("cache.sqlite"), "folder_messages");
    MakeDatabase(Db("settings.db.sqlite"), kSettingsSql);

    std::vector<DatabaseCheckResult> results;
    CString summary;
    EXPECT_FALSE(RepairAndOptimizeDatabases(results, summary));
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0],
              (DatabaseCheckResult{Db("bogus.sqlite"), CString(L"SQLite error: file is not a database"), 0}));

    EXPECT_EQ(results[1].path, Db("cache.sqlite"));
    EXPECT_EQ(results[1].ok, 0);
    // The integrity check's own rows, joined.
    EXPECT_TRUE(results[1].detail.q().contains(QStringLiteral("Page 2: btreeInitPage()")))
        << results[1].detail.ToStdString();
    // The separator appears only if the check gave more than one row.
    EXPECT_TRUE(results[1].detail.q().contains(QStringLiteral("; "))) << results[1].detail.ToStdString();
    // Find gives -1 when the text is absent, so the detail holds nothing about the optimize step.
    EXPECT_EQ(results[1].detail.Find(CString(L"optimize")), -1);
    // A damaged file is left as it is: no indexes are added to it.
    EXPECT_TRUE(IndexNames(Db("cache.sqlite")).isEmpty());

    EXPECT_EQ(results[2], (DatabaseCheckResult{Db("settings.db.sqlite"), CString(L"ok"), 1}));
    EXPECT_EQ(summary, CString(L"Optimized 1 of 3 database file(s). Problems: 2."));

    // A file that vanished since it was found is reported, not made anew.
    std::vector<DatabaseCheckResult> gone;
    EXPECT_FALSE(CheckDatabaseFile(Db("gone.sqlite"), true, gone));
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].ok, 0);
    EXPECT_TRUE(gone[0].detail.q().startsWith(QStringLiteral("SQLite error: "))) << gone[0].detail.ToStdString();
    // An open that may create files would leave an empty database at this path.
    EXPECT_FALSE(QFile::exists(Db("gone.sqlite").q()));
}

// Runs check, repair and repair again on the same two files, reading the indexes after each run.
// Only the file with a folder_messages table may gain any.
TEST(DatabaseHealth, RepairGivesTheCacheItsIndexesAndOtherFilesNone)
{
    MakeDatabase(Db("mail/a/INBOX.sqlite"), kCacheSql);
    MakeDatabase(Db("settings.db.sqlite"), kSettingsSql);

    std::vector<DatabaseCheckResult> results;
    CString summary;
    ASSERT_TRUE(CheckDatabases(results, summary));
    EXPECT_EQ(summary, CString(L"Checked 2 database file(s). OK: 2. Problems: 0."));
    // A check alone changes nothing.
    EXPECT_TRUE(IndexNames(Db("mail/a/INBOX.sqlite")).isEmpty());

    ASSERT_TRUE(RepairAndOptimizeDatabases(results, summary));
    EXPECT_EQ(summary, CString(L"Optimized 2 of 2 database file(s). Problems: 0."));
    // "mail/a" sorts before "settings", so the cache is the first result.
    EXPECT_EQ(results[0], (DatabaseCheckResult{Db("mail/a/INBOX.sqlite"), CString(L"ok"), 1}));
    EXPECT_EQ(IndexNames(Db("mail/a/INBOX.sqlite")),
              QStringList({"ix_folder_messages_date", "ix_folder_messages_flags", "ix_folder_messages_sender"}));
    EXPECT_TRUE(IndexNames(Db("settings.db.sqlite")).isEmpty());
    // Running again keeps the indexes as they are.
    ASSERT_TRUE(RepairAndOptimizeDatabases(results, summary));
    // Still three, so the second run added no duplicates.
    EXPECT_EQ(IndexNames(Db("mail/a/INBOX.sqlite")).size(), 3);
}

TEST(DatabaseHealth, ALockedFileIsAProblemAfterTheBusyTimeOut)
{
    MakeDatabase(Db("settings.db.sqlite"), kSettingsSql);
    CSqliteDatabase holder;
    CString error;
    ASSERT_TRUE(holder.Open(Db("settings.db.sqlite"), 0, false, error));
    // The transaction is never committed, so the lock lasts as long as the holder's connection. In
    // rollback-journal mode an exclusive transaction shuts out readers as well as writers.
    ASSERT_TRUE(holder.Exec("BEGIN EXCLUSIVE; INSERT INTO application_settings VALUES ('c', 'd');", error))
        << error.ToStdString();

    DatabaseHealthOptions options;
    options.busyTimeoutMs = 300;
    std::vector<CString> seen;
    // The index counts from 0 and equals the number of files seen before this call; count is the
    // total, here 1.
    options.progress = [&](std::size_t index, std::size_t count, const CString& path) {
        EXPECT_EQ(index, seen.size());
        EXPECT_EQ(count, 1u);
        seen.push_back(path);
    };
    std::vector<DatabaseCheckResult> results;
    CString summary;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(CheckDatabases(results, summary, options));
    const auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the check really waited for the lock. It lies 50 ms below the
    // time-out to allow for timer steps, and the upper bound is wide so that a slow machine still
    // passes.
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_LT(waited, std::chrono::seconds(10));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].ok, 0);
    EXPECT_EQ(results[0].detail, CString(L"SQLite error: database is locked"));
    EXPECT_EQ(seen, std::vector<CString>{Db("settings.db.sqlite")});
}

TEST(DatabaseHealth, ParkedCacheConnectionsAreClosedBeforeTheCheck)
{
    MakeDatabase(Db("cache.sqlite"), kCacheSql);
    {
        CSqliteDatabase db;
        CString error;
        ASSERT_TRUE(db.Open(Db("cache.sqlite"), 1000, true, error));
        // Has to come before Close, which then parks the connection under this key instead of
        // ending it.
        db.ParkOnClose(Db("cache.sqlite"));
        db.Close();
    }
    // Without a parked connection here, the count of 0 at the end would prove nothing.
    ASSERT_GE(CSqliteDatabase::ParkedConnectionCount(), 1);
    std::vector<DatabaseCheckResult> results;
    CString summary;
    EXPECT_TRUE(RepairAndOptimizeDatabases(results, summary));
    EXPECT_EQ(CSqliteDatabase::ParkedConnectionCount(), 0);
}

// Formats made-up results, so no file has to exist. An ok of 1 gives "[OK]" and 0 gives
// "[Problem]". Lines end in CR LF, and an empty line follows the summary and each block, the last
// one included.
TEST(DatabaseHealth, ReportListsTheSummaryThenOneBlockPerFile)
{
    const std::vector<DatabaseCheckResult> results = {
        {CString(L"/d/a.sqlite"), CString(L"ok"), 1},
        {CString(L"/d/b.sqlite"), CString(L"row 1; row 2"), 0},
    };
    EXPECT_EQ(FormatDatabaseCheckReport(results, CString(L"Checked 2 database file(s). OK: 1. Problems: 1.")),
              CString(L"Checked 2 database file(s). OK: 1. Problems: 1.\r\n\r\n[OK] /d/a.sqlite\r\nok\r\n\r\n"
                      L"[Problem] /d/b.sqlite\r\nrow 1; row 2\r\n\r\n"));
}

TEST(DatabaseHealth, SqlHelpersReportTheirFailures)
{
    MakeDatabase(Db("settings.db.sqlite"), kSettingsSql);
    CSqliteDatabase connection;
    CString openError;
    ASSERT_TRUE(connection.Open(Db("settings.db.sqlite"), 1000, false, openError));
    // The handle still belongs to connection, which has to outlive each use of it below.
    sqlite3* db = connection.Handle();
    EXPECT_TRUE(SqliteTableExists(db, "application_settings"));
    EXPECT_FALSE(SqliteTableExists(db, "folder_messages"));
    CString error;
    EXPECT_TRUE(ExecuteSqlCollectError(db, "PRAGMA optimize;", error));
    EXPECT_FALSE(ExecuteSqlCollectError(db, "SELEC 1;", error));
    // The helper puts the same "SQLite error: " before SQLite's own message that the check results
    // carry.
    EXPECT_EQ(error, CString(L"SQLite error: near \"SELEC\": syntax error"));
}
