/*
 * Exercises the SQLite wrapper on real files in the test root, first single connections and then
 * the parking of idle ones. The first group shares OpenTestDatabase and covers binding,
 * transactions, row helpers and schema changes. The parking group uses OpenParkable, which takes a
 * parked connection for a path or opens a new one that parks when closed. Parked connections are
 * shared by the whole process, so each of those tests empties the store first, and raw handles are
 * compared to tell reuse from a new connection.
 */
#include "platform/Sqlite.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <atomic>
#include <chrono>
#include <future>
#include <vector>

namespace {
CSqliteDatabase OpenTestDatabase()
{
    CSqliteDatabase db;
    CString error;
    EXPECT_TRUE(db.Open(CString(TestFolders::Root() + QStringLiteral("/t.db.sqlite")), 15000, true, error))
        << error.ToStdString();
    // IF NOT EXISTS lets this run on a file that already has the table. id is the row id itself,
    // so the first insert gives 1.
    EXPECT_TRUE(db.Exec("CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY, name TEXT, n INTEGER)", error));
    return db;
}
} // namespace

TEST(Sqlite, BindsAndReadsUnicodeTextAndNumbers)
{
    CSqliteDatabase db = OpenTestDatabase();
    CString error;
    CSqliteStatement insert = db.Prepare("INSERT INTO t (name, n) VALUES (?, ?)", error);
    // Parameters count from 1, columns below from 0. The quote and the SQL in the text must be
    // stored as plain data.
    insert.BindText(1, CString("Zoë 世界 '; DROP TABLE t; --"));
    // Does not fit in 32 bits, so a value cut short on either way would show.
    insert.BindInt64(2, 5000000000LL);
    ASSERT_TRUE(insert.Run(error)) << error.ToStdString();
    EXPECT_EQ(db.LastInsertRowId(), 1);

    CSqliteStatement select = db.Prepare("SELECT name, n FROM t", error);
    ASSERT_EQ(select.Step(error), CSqliteStatement::StepResult::Row);
    EXPECT_EQ(select.ColumnText(0), CString("Zoë 世界 '; DROP TABLE t; --"));
    EXPECT_EQ(select.ColumnInt64(1), 5000000000LL);
}

TEST(Sqlite, TransactionsRollBackUnlessCommittedAndErrorsReadAsSentences)
{
    CSqliteDatabase db = OpenTestDatabase();
    CString error;
    {
        // Leaving the block without Commit rolls the insert back.
        CSqliteTransaction tx(db);
        ASSERT_TRUE(tx.IsActive());
        EXPECT_TRUE(db.Exec("INSERT INTO t (name) VALUES ('gone')", error));
    }
    {
        CSqliteTransaction tx(db);
        EXPECT_TRUE(db.Exec("INSERT INTO t (name) VALUES ('kept')", error));
        EXPECT_TRUE(tx.Commit(error));
    }
    // Joins all names into one row, so "kept" alone proves the first insert is gone; with both it
    // would read "gone,kept".
    CSqliteStatement count = db.Prepare("SELECT group_concat(name) FROM t", error);
    ASSERT_EQ(count.Step(error), CSqliteStatement::StepResult::Row);
    EXPECT_EQ(count.ColumnText(0), L"kept");

    EXPECT_FALSE(db.Exec("SELECT * FROM missing_table", error));
    EXPECT_EQ(error, L"SQLite error: no such table: missing_table");
}

TEST(Sqlite, ATransactionThatCannotBeginSaysWhy)
{
    CSqliteDatabase db = OpenTestDatabase();
    // Holds the lock on the file while the second connection tries to begin its own transaction.
    CSqliteTransaction holder(db);
    ASSERT_TRUE(holder.IsActive());

    CSqliteDatabase other;
    CString error;
    ASSERT_TRUE(other.Open(CString(TestFolders::Root() + QStringLiteral("/t.db.sqlite")), 0, false, error));
    CSqliteTransaction blocked(other);
    // The constructor cannot return an error, so Begun hands over the reason afterwards. A
    // transaction that never began cannot be committed either.
    EXPECT_FALSE(blocked.Begun(error));
    EXPECT_EQ(error, L"SQLite error: database is locked");
    EXPECT_FALSE(blocked.Commit(error));

    // Emptied first, as it still holds the locked message and the next check is that success
    // leaves it empty.
    error.Empty();
    EXPECT_TRUE(holder.Begun(error));
    EXPECT_TRUE(error.IsEmpty());
}

TEST(Sqlite, RowHelpersMapEveryRowAndFailOnAStepError)
{
    CSqliteDatabase db = OpenTestDatabase();
    CString error;
    ASSERT_TRUE(db.Exec("INSERT INTO t (name, n) VALUES ('a', 1), ('b', 2), ('c', 3)", error));

    struct Row
    {
        CString name;
        int n = 0;
        bool operator==(const Row&) const = default;
    };
    CSqliteStatement select = db.Prepare("SELECT name, n FROM t ORDER BY n", error);
    // Starts with one row to show that ReadRows appends and does not clear.
    std::vector<Row> rows{{CString(L"kept"), 0}};
    ASSERT_TRUE(select.ReadRows(rows, error, [](const CSqliteStatement& row) {
        return Row{row.ColumnText(0), row.ColumnInt(1)};
    })) << error.ToStdString();
    EXPECT_EQ(rows,
              (std::vector<Row>{{CString(L"kept"), 0}, {CString(L"a"), 1}, {CString(L"b"), 2}, {CString(L"c"), 3}}));

    // No rows at all is a finished statement.
    CSqliteStatement none = db.Prepare("SELECT n FROM t WHERE n > 10", error);
    int seen = 0;
    EXPECT_TRUE(none.ForEachRow(error, [&](const CSqliteStatement&) { ++seen; }));
    EXPECT_EQ(seen, 0);

    // The third row overflows: the rows before it were handed out, and the
    // call fails with SQLite's sentence.
    CSqliteStatement failing =
        db.Prepare("SELECT CASE WHEN n < 3 THEN n ELSE abs(n - 9223372036854775807 - 4) END FROM t ORDER BY id", error);
    // For n = 3 the sum is 3 - 9223372036854775807 - 4 = -9223372036854775808, the smallest 64-bit
    // integer. abs has no positive counterpart for it and fails, while rows 1 and 2 pass through
    // unchanged. Rows already read stay in the vector after a failure, so a caller must check the
    // result before using them.
    std::vector<int> numbers;
    EXPECT_FALSE(failing.ReadRows(numbers, error, [](const CSqliteStatement& row) { return row.ColumnInt(0); }));
    EXPECT_EQ(numbers, (std::vector<int>{1, 2}));
    EXPECT_EQ(error, L"SQLite error: integer overflow");
}

TEST(Sqlite, EnsureColumnAddsOnceAndFts5IsAvailable)
{
    CSqliteDatabase db = OpenTestDatabase();
    CString error;
    EXPECT_FALSE(db.HasColumn(CString(L"t"), CString(L"extra")));
    EXPECT_TRUE(db.EnsureColumn(CString(L"t"), CString(L"extra"), CString(L"TEXT DEFAULT ''"), error));
    // The second call finds the column and succeeds; adding it again would be an error in SQLite.
    EXPECT_TRUE(db.EnsureColumn(CString(L"t"), CString(L"extra"), CString(L"TEXT DEFAULT ''"), error));
    // Column names compare without regard to case, as in SQLite itself.
    EXPECT_TRUE(db.HasColumn(CString(L"t"), CString(L"EXTRA")));
    // Creating the table fails if SQLite was built without the module.
    EXPECT_TRUE(db.Exec("CREATE VIRTUAL TABLE f USING fts5(body)", error)) << error.ToStdString();
}

namespace {
// Opens path and marks the connection for parking, as a store does.
bool OpenParkable(CSqliteDatabase& db, const CString& path)
{
    CString error;
    // Tries the parked connections before opening. Only a newly opened connection is marked here.
    if (db.TakeParked(path))
        return true;
    if (!db.Open(path, 1000, true, error))
        return false;
    db.ParkOnClose(path);
    return true;
}

// Returns -1 when the query fails, which no real count can be.
int RowCount(CSqliteDatabase& db)
{
    CString error;
    CSqliteStatement count = db.Prepare("SELECT COUNT(*) FROM t", error);
    return count.Step(error) == CSqliteStatement::StepResult::Row ? count.ColumnInt(0) : -1;
}
} // namespace

TEST(SqliteParking, ConnectionsComeBackOnlyIdleAndOnlyForTheSameFile)
{
    // Earlier tests may have left connections parked, and the counts below start from none.
    CSqliteDatabase::CloseParkedConnections();
    const CString path(TestFolders::Root() + QStringLiteral("/parked.db.sqlite"));
    const CString other(TestFolders::Root() + QStringLiteral("/other.db.sqlite"));
    CString error;
    sqlite3* first = nullptr;
    {
        CSqliteDatabase db;
        ASSERT_TRUE(OpenParkable(db, path));
        ASSERT_TRUE(db.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY)", error)) << error.ToStdString();
        // Kept only for comparison; the connection is parked when the block ends.
        first = db.Handle();
    }
    EXPECT_EQ(CSqliteDatabase::ParkedConnectionCount(), 1);
    {
        CSqliteDatabase db;
        // Asking for another path must leave the parked connection where it is, as the next line
        // takes it.
        EXPECT_FALSE(db.TakeParked(other));
        ASSERT_TRUE(db.TakeParked(path));
        EXPECT_EQ(db.Handle(), first);
        EXPECT_EQ(CSqliteDatabase::ParkedConnectionCount(), 0);
        // Left inside a transaction, a connection is closed (rolling it
        // back), never handed to the next caller.
        ASSERT_TRUE(db.Exec("BEGIN IMMEDIATE; INSERT INTO t DEFAULT VALUES;", error)) << error.ToStdString();
    }
    EXPECT_EQ(CSqliteDatabase::ParkedConnectionCount(), 0);
    {
        CSqliteDatabase db;
        ASSERT_TRUE(OpenParkable(db, path));
        // The insert from the unfinished transaction has been rolled back.
        EXPECT_EQ(RowCount(db), 0);
        // A statement stepped and not finished keeps it out as well.
        CSqliteStatement running = db.Prepare("SELECT 1 UNION ALL SELECT 2", error);
        // The query has two rows, so after one step the statement is still active.
        ASSERT_EQ(running.Step(error), CSqliteStatement::StepResult::Row);
        // Moves the active statement to another holder, so that it is still in use when Close
        // runs.
        CSqliteStatement leaked = std::move(running);
        db.Close();
        EXPECT_EQ(CSqliteDatabase::ParkedConnectionCount(), 0);
    }

    // Many callers at once: each has its own connection, and only a few per
    // file stay parked afterwards.
    {
        // Open at the same time, so none can be given a connection that another one holds. They
        // close together at the end of the block.
        std::vector<CSqliteDatabase> open(6);
        for (CSqliteDatabase& db : open)
            ASSERT_TRUE(OpenParkable(db, path));
        for (size_t i = 0; i < open.size(); ++i) {
            for (size_t j = i + 1; j < open.size(); ++j)
                EXPECT_NE(open[i].Handle(), open[j].Handle());
        }
    }
    // Of the six just closed, three stay parked and the others are closed for good.
    EXPECT_EQ(CSqliteDatabase::ParkedConnectionCount(), 3);
    CSqliteDatabase::CloseParkedConnections();
    EXPECT_EQ(CSqliteDatabase::ParkedConnectionCount(), 0);
}

TEST(SqliteParking, AReplacedFileIsOpenedAnew)
{
    CSqliteDatabase::CloseParkedConnections();
    const QString root = TestFolders::Root();
    const CString path(root + QStringLiteral("/restored.db.sqlite"));
    CString error;
    {
        CSqliteDatabase db;
        ASSERT_TRUE(OpenParkable(db, path));
        // One row here and three in the replacement, so the row count tells which file is open.
        ASSERT_TRUE(db.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY); INSERT INTO t DEFAULT VALUES;", error));
    }
    ASSERT_EQ(CSqliteDatabase::ParkedConnectionCount(), 1);

    // Another file with three rows takes the name, as a restore from a
    // backup would put it there.
    {
        CSqliteDatabase copy;
        // Not marked for parking, so it is closed for good at the end of the block, before its
        // file is renamed.
        ASSERT_TRUE(copy.Open(CString(root + QStringLiteral("/copy.db.sqlite")), 1000, false, error));
        ASSERT_TRUE(copy.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY); INSERT INTO t DEFAULT VALUES; "
                              "INSERT INTO t DEFAULT VALUES; INSERT INTO t DEFAULT VALUES;",
                              error));
    }
    // The log and shared-memory files belong to the old database and must not be applied to the
    // new one. The main file has to go too, since QFile::rename does not overwrite.
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(path.q() + QLatin1String(suffix));
    ASSERT_TRUE(QFile::rename(root + QStringLiteral("/copy.db.sqlite"), path.q()));

    CSqliteDatabase db;
    // The path matches, but the file behind it is no longer the one the parked connection has
    // open.
    EXPECT_FALSE(db.TakeParked(path));
    EXPECT_EQ(CSqliteDatabase::ParkedConnectionCount(), 0); // the stale one is closed
    ASSERT_TRUE(OpenParkable(db, path));
    EXPECT_EQ(RowCount(db), 3);
}

TEST(SqliteParking, CachedStatementsAreReusedCleanAndTravelWithTheConnection)
{
    CSqliteDatabase::CloseParkedConnections();
    const CString path(TestFolders::Root() + QStringLiteral("/cached.db.sqlite"));
    // Column 0 tells whether the parameter is unbound, column 1 gives its value, so one query
    // shows a value left over from earlier use.
    const char* const sql = "SELECT ?1 IS NULL, ?1";
    CString error;
    sqlite3_stmt* kept = nullptr;
    {
        CSqliteDatabase db;
        ASSERT_TRUE(OpenParkable(db, path));
        // Statements of this connection now go back to a cache when their holder ends, and Prepare
        // hands them out again for the same SQL.
        db.KeepPreparedStatements();
        {
            CSqliteStatement first = db.Prepare(sql, error);
            ASSERT_TRUE(first.IsValid()) << error.ToStdString();
            first.BindInt(1, 7);
            ASSERT_EQ(first.Step(error), CSqliteStatement::StepResult::Row);
            EXPECT_EQ(first.ColumnInt(1), 7);
            kept = first.Handle();
            // Asked for again while the first is still out: another statement.
            CSqliteStatement second = db.Prepare(sql, error);
            EXPECT_NE(second.Handle(), kept);
        }
        // Handed back reset and unbound: the same statement, no old value.
        CSqliteStatement again = db.Prepare(sql, error);
        EXPECT_EQ(again.Handle(), kept);
        ASSERT_EQ(again.Step(error), CSqliteStatement::StepResult::Row);
        // 1 means the parameter is NULL: the 7 bound earlier is gone.
        EXPECT_EQ(again.ColumnInt(0), 1);
        // Still out when its connection closes: the connection is not
        // parked, and the statement is finalized by its holder.
        db.Close();
        EXPECT_EQ(CSqliteDatabase::ParkedConnectionCount(), 0);
    }
    {
        CSqliteDatabase db;
        ASSERT_TRUE(OpenParkable(db, path));
        db.KeepPreparedStatements();
        // Declared after db and therefore destroyed before it: the statement is back in the cache
        // when the connection closes, which lets it be parked.
        CSqliteStatement s = db.Prepare(sql, error);
        kept = s.Handle();
    }
    ASSERT_EQ(CSqliteDatabase::ParkedConnectionCount(), 1);
    CSqliteDatabase db;
    ASSERT_TRUE(db.TakeParked(path));
    CSqliteStatement s = db.Prepare(sql, error);
    // The same handle through a different CSqliteDatabase shows that the cache was parked with its
    // connection.
    EXPECT_EQ(s.Handle(), kept);
}

// A close handed to the background returns at once; the connection is
// checkpointed and parked there, after what was asked to run first, and
// closing the parked connections waits for it.
TEST(SqliteParking, ABackgroundCloseCheckpointsAndParksAndIsWaitedFor)
{
    CSqliteDatabase::CloseParkedConnections();
    const CString path(TestFolders::Root() + QStringLiteral("/background.db.sqlite"));
    const QString log = path.q() + QStringLiteral("-wal");
    CString error;
    CSqliteDatabase db;
    ASSERT_TRUE(OpenParkable(db, path));
    // The log must still hold the whole insert when the connection closes, since its size shows
    // below whether the checkpoint has run.
    ASSERT_TRUE(db.DeferCheckpoints(64 * 1024, error)) << error.ToStdString();
    // The blob is 1 MiB, so the log, which stores whole pages and a header for each, grows beyond
    // that.
    ASSERT_TRUE(db.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, pad BLOB); INSERT INTO t (pad) "
                        "VALUES (zeroblob(1048576));",
                        error))
        << error.ToStdString();
    ASSERT_GT(QFileInfo(log).size(), 1024 * 1024);

    std::promise<void> release;
    // Unlike a plain future, a shared one can be copied into the function handed to the
    // background.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> ranFirst{false};
    // The function blocks until release is set, which holds up the checkpoint and parking behind
    // it for as long as the test needs.
    db.CloseInBackground([released, &ranFirst] {
        released.wait();
        ranFirst = true;
    });
    EXPECT_FALSE(db.IsOpen());
    // Not a race: the function cannot pass its wait before release is set.
    EXPECT_FALSE(ranFirst);

    // Runs on its own thread because it is expected to block until the background close is done.
    std::future<void> closing = std::async(std::launch::async, [] { CSqliteDatabase::CloseParkedConnections(); });
    // Still waiting after 100 ms, and the log is still full, so neither the wait nor the
    // checkpoint has run ahead of the blocked function.
    EXPECT_EQ(closing.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_GT(QFileInfo(log).size(), 1024 * 1024);
    // Must come before get, or both sides would wait forever. get also makes sure the background
    // is done with ranFirst, which it holds by reference.
    release.set_value();
    closing.get();
    EXPECT_TRUE(ranFirst);
    // The checkpoint has moved the pages into the database and cut the log to nothing; the row
    // count below shows that the data arrived.
    EXPECT_EQ(QFileInfo(log).size(), 0);
    CSqliteDatabase reader;
    ASSERT_TRUE(OpenParkable(reader, path));
    EXPECT_EQ(RowCount(reader), 1);
}
