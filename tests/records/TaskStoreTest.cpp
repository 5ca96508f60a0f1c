/*
 * Exercises the task store against a real SQLite file: saving, ordering, updating, deleting,
 * creating the schema and reporting damage. A table of cases runs the same save, load and query
 * sequence over different records, and separate tests cover what needs several steps. Raw queries
 * over a second connection check what the load functions cannot show, such as NULL columns and
 * indexes. The expected lists are complete, so a test has to start from a task file without
 * earlier rows.
 */
#include "records/TaskStore.h"

#include "RecordFileDamage.h"
#include "platform/Sqlite.h"
#include "support/TestEnvironment.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <gtest/gtest.h>

namespace {

// With the default id of 0 a save inserts a new row; a positive id updates the row that has it.
TaskRecord TaskStoreTestTask(const wchar_t* subject, const wchar_t* due = L"", int id = 0)
{
    TaskRecord task;
    task.id = id;
    task.subject = CString(subject);
    task.due_date = CString(due);
    return task;
}

// The first column of the first row of a query run on the task file.
CString TaskStoreTestQuery(const char* sql)
{
    CSqliteDatabase db;
    CString error;
    // Recorded with EXPECT, because the ASSERT macros cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(db.Open(GetTaskDatabasePath(), 1000, false, error)) << error.ToStdString();
    CSqliteStatement statement = db.Prepare(sql, error);
    EXPECT_TRUE(statement.IsValid()) << error.ToStdString();
    // The marker differs from the expected results in these tests, so a query without a row cannot
    // pass for an empty value.
    if (statement.Step(error) != CSqliteStatement::StepResult::Row)
        return CString(L"(no row)");
    return statement.ColumnText(0);
}

// Keeps the order of the load, so that comparing the subjects checks the sorting too.
std::vector<CString> TaskStoreTestSubjects(const std::vector<TaskRecord>& tasks)
{
    std::vector<CString> subjects;
    for (const TaskRecord& task : tasks)
        subjects.push_back(task.subject);
    return subjects;
}

struct TaskStoreCase
{
    const char* name;
    // Saved in this order, which in the sorting cases differs from the order expected back.
    std::vector<TaskRecord> saves;
    // The error the last save fails with (its beginning); null: every save succeeds.
    const wchar_t* lastSaveError;
    // The complete list in the order it is loaded, not the order it was saved.
    std::vector<CString> loadedSubjects;
    // Run after the saves and the load; its result is compared as text, so a count is written as
    // "3".
    const char* query;
    const wchar_t* queryResult;
};

class TaskStoreEdgeCases : public ::testing::TestWithParam<TaskStoreCase>
{
};

// Saves the row's records, loads them all and compares the order of subjects, the whole records
// and one raw query. With no records to save, the load alone has to create the file.
TEST_P(TaskStoreEdgeCases, SavesAndLoadsAsTheTableSays)
{
    const TaskStoreCase& c = GetParam();
    std::vector<TaskRecord> stored;
    CString error;
    for (size_t i = 0; i < c.saves.size(); ++i) {
        // A copy, because the table row is const and the save writes the new id into the record.
        TaskRecord task = c.saves[i];
        const bool last = i + 1 == c.saves.size();
        if (last && c.lastSaveError) {
            EXPECT_FALSE(SaveTask(task, error));
            // Just the beginning is compared, which leaves the rest of the message free to vary.
            EXPECT_TRUE(error.q().startsWith(QString::fromWCharArray(c.lastSaveError))) << error.ToStdString();
            continue;
        }
        ASSERT_TRUE(SaveTask(task, error)) << error.ToStdString();
        // Also holds for the record that came in with the id -5, which must be given a real one.
        EXPECT_GT(task.id, 0);
        stored.push_back(task);
    }

    std::vector<TaskRecord> loaded;
    ASSERT_TRUE(LoadTasks(loaded, error)) << error.ToStdString();
    EXPECT_EQ(TaskStoreTestSubjects(loaded), c.loadedSubjects);
    for (const TaskRecord& task : stored) {
        // Matched by id, since the position in the loaded list depends on date and subject.
        const auto found =
            std::find_if(loaded.begin(), loaded.end(), [&](const TaskRecord& t) { return t.id == task.id; });
        ASSERT_NE(found, loaded.end());
        EXPECT_EQ(*found, task);
    }
    EXPECT_EQ(TaskStoreTestQuery(c.query), CString(c.queryResult));
}

// Leaves the dates and the body empty and gives the five number fields different values, so that
// two columns mixed up in the store would show in the comparison of whole records.
TaskRecord TaskWithEmptyTexts()
{
    TaskRecord task = TaskStoreTestTask(L"No dates, no notes");
    task.task_type = 0;
    task.priority = 2;
    task.percent_complete = 40;
    task.status = 1;
    task.category = 6;
    return task;
}

// The inner query sorts the names first, as group_concat promises no order by itself. Names
// starting with "sqlite_" belong to SQLite's own objects and are left out.
const char* const kSchemaObjects = "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type IN "
                                   "('table', 'index') AND name NOT LIKE 'sqlite_%' ORDER BY name)";

// Dates are text with the year first, so "2024-04-30" sorts before "2024-05-01" as it should.
// Undated tasks hold NULL, which SQLite puts first in an ascending sort unless told otherwise, so
// their place at the end is the store's doing. Storing empty text as NULL also explains the last
// row: an empty subject breaks the NOT NULL constraint and is refused by the database.
INSTANTIATE_TEST_SUITE_P(
    Store, TaskStoreEdgeCases,
    ::testing::Values(
        TaskStoreCase{"NewFileGetsTheTableAndBothIndexes",
                      {},
                      nullptr,
                      {},
                      kSchemaObjects,
                      L"ix_tasks_due_date,ix_tasks_status,tasks"},
        TaskStoreCase{"DatedTasksComeFirstByDateThenUndated",
                      {TaskStoreTestTask(L"May", L"2024-05-01"), TaskStoreTestTask(L"Someday"),
                       TaskStoreTestTask(L"April", L"2024-04-30")},
                      nullptr,
                      {CString(L"April"), CString(L"May"), CString(L"Someday")},
                      "SELECT count(*) FROM tasks",
                      L"3"},
        TaskStoreCase{"SameDateOrdersBySubjectWithoutCase",
                      {TaskStoreTestTask(L"beta", L"2024-05-01"), TaskStoreTestTask(L"Alpha", L"2024-05-01")},
                      nullptr,
                      {CString(L"Alpha"), CString(L"beta")},
                      "SELECT count(*) FROM tasks",
                      L"2"},
        TaskStoreCase{"NegativeIdInsertsANewRow",
                      {TaskStoreTestTask(L"Stored", L"", -5)},
                      nullptr,
                      {CString(L"Stored")},
                      "SELECT id FROM tasks",
                      L"1"},
        TaskStoreCase{"EmptyTextsAreStoredAsNullAndReadBackEmpty",
                      {TaskWithEmptyTexts()},
                      nullptr,
                      {CString(L"No dates, no notes")},
                      "SELECT count(*) FROM tasks WHERE start_date IS NULL AND due_date IS NULL AND body IS NULL",
                      L"1"},
        TaskStoreCase{"EmptySubjectIsRefusedAndStoresNothing",
                      {TaskStoreTestTask(L"")},
                      L"SQLite error: NOT NULL constraint failed: tasks.subject",
                      {},
                      "SELECT count(*) FROM tasks",
                      L"0"}),
    [](const auto& row) { return std::string(row.param.name); });

// Updates go by id and never insert: saving or deleting an id that does not exist reports success
// and leaves the table alone. A caller cannot learn from the result whether a row was there.
TEST(TaskStore, UpdatesAndDeletesByIdAndMissingIdsChangeNothing)
{
    CString error;
    TaskRecord task = TaskStoreTestTask(L"Write report", L"2024-06-01");
    task.body = CString(L"line 1\r\nline 2");
    ASSERT_TRUE(SaveTask(task, error)) << error.ToStdString();
    TaskRecord other = TaskStoreTestTask(L"Call back");
    ASSERT_TRUE(SaveTask(other, error));

    task.subject = CString(L"Write the report");
    task.status = 2;
    task.percent_complete = 100;
    // Clearing the date must reach the file too. It also makes both tasks undated, so that the
    // subject alone decides their order.
    task.due_date = CString(L"");
    const int id = task.id;
    ASSERT_TRUE(SaveTask(task, error)) << error.ToStdString();
    EXPECT_EQ(task.id, id);

    TaskRecord missing = TaskStoreTestTask(L"Nobody", L"", 999);
    EXPECT_TRUE(SaveTask(missing, error));
    EXPECT_TRUE(DeleteTask(998, error));

    std::vector<TaskRecord> loaded;
    ASSERT_TRUE(LoadTasks(loaded, error));
    // Still two rows, so saving id 999 inserted nothing. "Call back" sorts before "Write the
    // report", which puts the updated task at index 1.
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[1], task);

    ASSERT_TRUE(DeleteTask(other.id, error));
    ASSERT_TRUE(LoadTasks(loaded, error));
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0], task);
}

// The dropped index is the probe: it stays missing as long as the store takes the file as
// prepared, and comes back when the schema script runs.
TEST(TaskStore, SchemaRunsOnceForAFileAndAgainForAFileMadeAnew)
{
    CString error;
    std::vector<TaskRecord> loaded;
    ASSERT_TRUE(LoadTasks(loaded, error)) << error.ToStdString();
    {
        CSqliteDatabase db;
        ASSERT_TRUE(db.Open(GetTaskDatabasePath(), 1000, false, error));
        ASSERT_TRUE(db.Exec("DROP INDEX ix_tasks_status;", error));
    }
    // Later calls of this process do not run the schema script again...
    TaskRecord task = TaskStoreTestTask(L"One");
    ASSERT_TRUE(SaveTask(task, error)) << error.ToStdString();
    ASSERT_TRUE(LoadTasks(loaded, error));
    EXPECT_EQ(TaskStoreTestQuery("SELECT count(*) FROM sqlite_master WHERE name = 'ix_tasks_status'"), CString(L"0"));
    // ...unless asked to,
    ASSERT_TRUE(EnsureTaskSchema(error)) << error.ToStdString();
    EXPECT_EQ(TaskStoreTestQuery("SELECT count(*) FROM sqlite_master WHERE name = 'ix_tasks_status'"), CString(L"1"));

    // ...or the file is another one now.
    for (const char* side : {"", "-wal", "-shm"})
        QFile::remove(GetTaskDatabasePath().q() + QLatin1String(side));
    // The side files went along with the database, since SQLite could otherwise pair an old log
    // with the new file. This save has to notice that the file is gone and build the schema again,
    // or it would find no table.
    TaskRecord again = TaskStoreTestTask(L"Two");
    ASSERT_TRUE(SaveTask(again, error)) << error.ToStdString();
    ASSERT_TRUE(LoadTasks(loaded, error)) << error.ToStdString();
    EXPECT_EQ(TaskStoreTestSubjects(loaded), std::vector<CString>{CString(L"Two")});
    EXPECT_EQ(TaskStoreTestQuery(kSchemaObjects), CString(L"ix_tasks_due_date,ix_tasks_status,tasks"));
}

// Fills many pages, overwrites one and expects an error with an empty list, so that a caller never
// takes the readable part for all tasks.
TEST(TaskStore, DamagedPageFailsTheLoadInsteadOfReturningPartOfTheList)
{
    CString error;
    {
        CSqliteDatabase db;
        ASSERT_TRUE(OpenTaskDatabase(db, error)) << error.ToStdString();
        // One transaction for all 2000 rows; without it SQLite would commit them one by one, which
        // is far slower.
        ASSERT_TRUE(RunInSqliteTransaction(db, error, [&] {
            CSqliteStatement insert = db.Prepare(
                "INSERT INTO tasks (subject, due_date, body) VALUES (?, ?, 'Notes that fill the pages of the table');",
                error);
            for (int i = 0; i < 2000; ++i) {
                // A statement that has been stepped must be reset before it takes new values.
                insert.Reset();
                insert.BindText(1, CString::Formatted(L"Task %d", i));
                // Month and day stay within 1 to 12 and 1 to 28, so the date is valid in any
                // month: i = 30 gives 2024-07-03.
                insert.BindText(2, CString::Formatted(L"2024-%02d-%02d", 1 + i % 12, 1 + i % 28));
                if (insert.Step(error) != CSqliteStatement::StepResult::Done)
                    return false;
            }
            return true;
        })) << error.ToStdString();
    }
    std::vector<TaskRecord> loaded;
    ASSERT_TRUE(LoadTasks(loaded, error));
    ASSERT_EQ(loaded.size(), 2000u);

    // With a log still there, SQLite could read the page from it and miss the damage done to the
    // main file. The log disappears when the last connection closes, so this also checks that none
    // was left open.
    ASSERT_FALSE(QFileInfo::exists(GetTaskDatabasePath().q() + QStringLiteral("-wal")));
    // A result of 0 would mean that no page was overwritten and the failure below had another
    // cause.
    ASSERT_GT(DamageLastTablePageOfRecordFile(GetTaskDatabasePath().q()), 2);
    EXPECT_FALSE(LoadTasks(loaded, error));
    // The vector held 2000 tasks before, so the failed load must have cleared it.
    EXPECT_TRUE(loaded.empty());
    EXPECT_EQ(error, CString(L"SQLite error: database disk image is malformed"));
}

// A number without a text of its own falls back to its list's default, which need not be the first
// text: priority 0 is "High", but 7 shows "Normal".
TEST(TaskStore, ValueOutsideItsListShowsTheListsDefaultText)
{
    const struct
    {
        TaskField field;
        int value;
        const wchar_t* text;
    } rows[] = {
        {TaskField::Type, 0, L"To-Do"},          {TaskField::Type, 5, L"Task"},
        {TaskField::Priority, 0, L"High"},       {TaskField::Priority, 7, L"Normal"},
        {TaskField::Priority, 2, L"Low"},        {TaskField::Status, 3, L"Waiting on someone else"},
        {TaskField::Status, -1, L"Not Started"}, {TaskField::Category, 6, L"Yellow Category"},
        {TaskField::Category, 9, L"None"},
    };
    // Field and value are added to the message, because a failure inside a loop does not tell
    // which row it came from.
    for (const auto& row : rows)
        EXPECT_EQ(GetTaskFieldText(row.field, row.value), CString(row.text))
            << static_cast<int>(row.field) << " " << row.value;
}

} // namespace
