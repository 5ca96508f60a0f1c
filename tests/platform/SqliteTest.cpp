#include "platform/Sqlite.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace {
CSqliteDatabase OpenTestDatabase()
{
    CSqliteDatabase db;
    CString error;
    EXPECT_TRUE(db.Open(CString(TestFolders::Root() + QStringLiteral("/t.db.sqlite")), 15000, true, error))
        << error.ToStdString();
    EXPECT_TRUE(db.Exec("CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY, name TEXT, n INTEGER)", error));
    return db;
}
} // namespace

TEST(Sqlite, BindsAndReadsUnicodeTextAndNumbers)
{
    CSqliteDatabase db = OpenTestDatabase();
    CString error;
    CSqliteStatement insert = db.Prepare("INSERT INTO t (name, n) VALUES (?, ?)", error);
    insert.BindText(1, CString("Zoë 世界 '; DROP TABLE t; --"));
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
        CSqliteTransaction tx(db);
        ASSERT_TRUE(tx.IsActive());
        EXPECT_TRUE(db.Exec("INSERT INTO t (name) VALUES ('gone')", error));
    }
    {
        CSqliteTransaction tx(db);
        EXPECT_TRUE(db.Exec("INSERT INTO t (name) VALUES ('kept')", error));
        EXPECT_TRUE(tx.Commit(error));
    }
    CSqliteStatement count = db.Prepare("SELECT group_concat(name) FROM t", error);
    ASSERT_EQ(count.Step(error), CSqliteStatement::StepResult::Row);
    EXPECT_EQ(count.ColumnText(0), L"kept");

    EXPECT_FALSE(db.Exec("SELECT * FROM missing_table", error));
    EXPECT_EQ(error, L"SQLite error: no such table: missing_table");
}

TEST(Sqlite, EnsureColumnAddsOnceAndFts5IsAvailable)
{
    CSqliteDatabase db = OpenTestDatabase();
    CString error;
    EXPECT_FALSE(db.HasColumn(CString(L"t"), CString(L"extra")));
    EXPECT_TRUE(db.EnsureColumn(CString(L"t"), CString(L"extra"), CString(L"TEXT DEFAULT ''"), error));
    EXPECT_TRUE(db.EnsureColumn(CString(L"t"), CString(L"extra"), CString(L"TEXT DEFAULT ''"), error));
    EXPECT_TRUE(db.HasColumn(CString(L"t"), CString(L"EXTRA")));
    EXPECT_TRUE(db.Exec("CREATE VIRTUAL TABLE f USING fts5(body)", error)) << error.ToStdString();
}
