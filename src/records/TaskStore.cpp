/*
 * Stores tasks in an SQLite file of their own and supplies the choice lists and date conversions
 * that go with them. Loading, saving and deleting each open the file through OpenTaskDatabase,
 * which makes sure the schema exists before any statement is prepared. Dates are kept as text with
 * the year first and zero-padded, so sorting the text sorts the dates. Type, priority, status and
 * category are stored as numbers, and GetTaskFieldText turns them into words.
 */
#include "records/TaskStore.h"

#include "core/AppFolders.h"
#include "platform/Sqlite.h"
#include "records/PreparedDatabaseFiles.h"

#include <algorithm>

namespace {

// The defaults for type, priority, status and category equal the defaultValue entries in
// AllTaskChoices; keep the two in step.
const char* const kTaskSchema = "CREATE TABLE IF NOT EXISTS tasks ("
                                " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                                " task_type INTEGER NOT NULL DEFAULT 1,"
                                " priority INTEGER NOT NULL DEFAULT 1,"
                                " subject TEXT NOT NULL DEFAULT '',"
                                " start_date TEXT,"
                                " due_date TEXT,"
                                " percent_complete INTEGER NOT NULL DEFAULT 0,"
                                " status INTEGER NOT NULL DEFAULT 0,"
                                " category INTEGER NOT NULL DEFAULT 0,"
                                " body TEXT,"
                                " created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,"
                                " updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
                                "CREATE INDEX IF NOT EXISTS ix_tasks_due_date ON tasks(due_date);"
                                "CREATE INDEX IF NOT EXISTS ix_tasks_status ON tasks(status);";

const char* const kTaskPragmas = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;";

// A value is matched by its number, not by its place in the list: Type lists 1 before 0.
// defaultValue names the choice whose text stands in for an unknown number, so it must be among
// the choices.
struct TaskFieldChoices
{
    TaskField field;
    int defaultValue;
    std::vector<TaskChoice> choices;
};

const std::vector<TaskFieldChoices>& AllTaskChoices()
{
    // Built once and kept until the program ends, so the references that GetTaskChoices hands out
    // stay valid.
    static const std::vector<TaskFieldChoices> all = {
        {TaskField::Type, 1, {{1, L"Task"}, {0, L"To-Do"}}},
        {TaskField::Priority, 1, {{0, L"High"}, {1, L"Normal"}, {2, L"Low"}}},
        {TaskField::Status,
         0,
         {{0, L"Not Started"},
          {1, L"In Progress"},
          {2, L"Completed"},
          {3, L"Waiting on someone else"},
          {4, L"Deferred"}}},
        {TaskField::Category,
         0,
         {{0, L"None"},
          {1, L"Blue Category"},
          {2, L"Green Category"},
          {3, L"Orange Category"},
          {4, L"Purple Category"},
          {5, L"Red Category"},
          {6, L"Yellow Category"}}},
    };
    return all;
}

const TaskFieldChoices& ChoicesOf(TaskField field)
{
    for (const TaskFieldChoices& entry : AllTaskChoices()) {
        if (entry.field == field)
            return entry;
    }
    // A field without an entry gets the first one, Type, so there is always something to refer to.
    return AllTaskChoices().front();
}

// One integer of a "%d" conversion: blanks, an optional sign, digits.
bool ReadDateNumber(const QString& text, qsizetype& pos, int& value)
{
    // pos moves on even when the function then returns false; ParseTaskDate gives up at that
    // point, so the position is not used again.
    while (pos < text.size() && (text[pos] == u' ' || (text[pos] >= u'\t' && text[pos] <= u'\r')))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == u'-' || text[pos] == u'+'))
        negative = text[pos++] == u'-';
    const qsizetype first = pos;
    long long number = 0;
    while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9') {
        // The cap keeps a long run of digits from overflowing while all of them are still
        // consumed. A capped number fits an int and is far outside any year, month or day that
        // ParseTaskDate accepts.
        number = std::min(number * 10 + (text[pos].unicode() - u'0'), 100000000LL);
        ++pos;
    }
    // A sign or blanks without a digit are not a number.
    if (pos == first)
        return false;
    value = static_cast<int>(negative ? -number : number);
    return true;
}

bool OpenTaskFile(CSqliteDatabase& db, CString& error)
{
    if (!db.Open(GetTaskDatabasePath(), 15000, false, error))
        return false;
    // The log mode belongs to the file; a file another program holds in
    // another mode is still usable, so a failure here is not fatal.
    CString ignored;
    db.Exec(kTaskPragmas, ignored);
    return true;
}

bool RunTaskSchema(CSqliteDatabase& db, CString& error)
{
    return db.Exec(kTaskSchema, error);
}

// Empty text is stored as NULL, so a task without a due date is recognized by the IS NULL in
// LoadTasks' sort order.
void BindTaskText(CSqliteStatement& statement, int index, const CString& text)
{
    if (text.IsEmpty())
        statement.BindNull(index);
    else
        statement.BindText(index, text);
}

} // namespace

void PrintTo(const TaskRecord& t, std::ostream* os)
{
    *os << "{id " << t.id << ", type " << t.task_type << ", priority " << t.priority << ", subject '"
        << t.subject.ToStdString() << "', start '" << t.start_date.ToStdString() << "', due '"
        << t.due_date.ToStdString() << "', " << t.percent_complete << "%, status " << t.status << ", category "
        << t.category << ", body '" << t.body.ToStdString() << "'}";
}

const std::vector<TaskChoice>& GetTaskChoices(TaskField field)
{
    return ChoicesOf(field).choices;
}

CString GetTaskFieldText(TaskField field, int value)
{
    const TaskFieldChoices& entry = ChoicesOf(field);
    const wchar_t* fallback = L"";
    // One pass looks for the value and picks up the default's text on the way. Priority 7 matches
    // nothing, but passing 1 sets the fallback, so the result is "Normal".
    for (const TaskChoice& choice : entry.choices) {
        if (choice.value == value)
            return CString(choice.text);
        if (choice.value == entry.defaultValue)
            fallback = choice.text;
    }
    return CString(fallback);
}

// Reads three numbers joined by "-" and sets date only on success. Padding is not needed and text
// after the day is not looked at: "2024-3-5 10:00" gives 5 March 2024.
bool ParseTaskDate(const CString& text, QDate& date)
{
    const QString& s = text.q();
    qsizetype pos = 0;
    int parts[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            // The separator must follow the number directly; blanks are skipped only in front of a
            // number, so "2024 -3-5" fails.
            if (pos >= s.size() || s[pos] != u'-')
                return false;
            ++pos;
        }
        if (!ReadDateNumber(s, pos, parts[i]))
            return false;
    }
    // Rejects short years such as the 24 in "24-3-5". A second hyphen is read as a sign, so
    // "2024--5-1" gives month -5, which QDate::isValid refuses.
    if (parts[0] < 100 || parts[0] > 9999 || !QDate::isValid(parts[0], parts[1], parts[2]))
        return false;
    date = QDate(parts[0], parts[1], parts[2]);
    return true;
}

CString FormatTaskDate(const QDate& date)
{
    if (!date.isValid())
        return CString(L"");
    // The padding is what makes text order equal date order: unpadded, "2024-10-01" would sort
    // before "2024-9-01".
    return CString::Formatted(L"%04d-%02d-%02d", date.year(), date.month(), date.day());
}

CString GetTaskDatabasePath()
{
    return GetDatabaseFilePath(CString(L"tasks.db.sqlite"));
}

bool EnsureTaskSchema(CString& error)
{
    CSqliteDatabase db;
    if (!OpenTaskFile(db, error))
        return false;
    // Runs the schema even if this process has prepared the file before, unlike OpenTaskDatabase.
    return PrepareDatabaseFileNow(db, GetTaskDatabasePath(), RunTaskSchema, error);
}

bool OpenTaskDatabase(CSqliteDatabase& db, CString& error)
{
    if (!OpenTaskFile(db, error))
        return false;
    if (!PrepareDatabaseFileOnce(db, GetTaskDatabasePath(), RunTaskSchema, error)) {
        // Closed so that a caller does not go on with a connection whose tables may be missing.
        db.Close();
        return false;
    }
    return true;
}

bool LoadTasks(std::vector<TaskRecord>& tasks, CString& error)
{
    // Cleared before the file is opened, so a failure at any step leaves an empty list, not the
    // previous one.
    tasks.clear();
    CSqliteDatabase db;
    if (!OpenTaskDatabase(db, error))
        return false;
    // "due_date IS NULL" is 0 for dated tasks and 1 for the rest, which puts tasks without a due
    // date last. The row reader below takes the columns by position, so the order here must match
    // it.
    CSqliteStatement statement =
        db.Prepare("SELECT id, task_type, priority, subject, start_date, due_date, percent_complete, status, category, "
                   "body FROM tasks ORDER BY due_date IS NULL, due_date, subject COLLATE NOCASE;",
                   error);
    if (!statement.IsValid())
        return false;
    const bool read = statement.ReadRows(tasks, error, [](const CSqliteStatement& row) {
        TaskRecord t;
        t.id = row.ColumnInt(0);
        t.task_type = row.ColumnInt(1);
        t.priority = row.ColumnInt(2);
        t.subject = row.ColumnText(3);
        t.start_date = row.ColumnText(4);
        t.due_date = row.ColumnText(5);
        t.percent_complete = row.ColumnInt(6);
        t.status = row.ColumnInt(7);
        t.category = row.ColumnInt(8);
        t.body = row.ColumnText(9);
        return t;
    });
    // A busy or damaged file can end the read part-way: a cut list is not the
    // task list, and the views and the assistant would act on it.
    if (!read) {
        tasks.clear();
        return false;
    }
    return true;
}

bool SaveTask(TaskRecord& task, CString& error)
{
    CSqliteDatabase db;
    if (!OpenTaskDatabase(db, error))
        return false;
    const bool insert = task.id <= 0;
    // Both statements take the same nine values in the same order, so one set of binds serves
    // them; the update adds the id as the tenth. An insert leaves both timestamps to the column
    // defaults, while an update has to set updated_at itself.
    CSqliteStatement statement = db.Prepare(
        insert
            ? "INSERT INTO tasks (task_type, priority, subject, start_date, due_date, percent_complete, status, "
              "category, body) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?);"
            : "UPDATE tasks SET task_type = ?, priority = ?, subject = ?, start_date = ?, due_date = ?, "
              "percent_complete = ?, status = ?, category = ?, body = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?;",
        error);
    if (!statement.IsValid())
        return false;
    statement.BindInt(1, task.task_type);
    statement.BindInt(2, task.priority);
    BindTaskText(statement, 3, task.subject);
    BindTaskText(statement, 4, task.start_date);
    BindTaskText(statement, 5, task.due_date);
    statement.BindInt(6, task.percent_complete);
    statement.BindInt(7, task.status);
    statement.BindInt(8, task.category);
    BindTaskText(statement, 9, task.body);
    if (!insert)
        statement.BindInt(10, task.id);
    if (statement.Step(error) != CSqliteStatement::StepResult::Done)
        return false;
    // Set only after the insert succeeded, so a failed save leaves the task marked as new and it
    // can be saved again.
    if (insert)
        task.id = static_cast<int>(db.LastInsertRowId());
    return true;
}

bool DeleteTask(int id, CString& error)
{
    CSqliteDatabase db;
    if (!OpenTaskDatabase(db, error))
        return false;
    CSqliteStatement statement = db.Prepare("DELETE FROM tasks WHERE id = ?;", error);
    if (!statement.IsValid())
        return false;
    statement.BindInt(1, id);
    // Deleting an id that no longer exists also ends in Done and counts as success.
    return statement.Step(error) == CSqliteStatement::StepResult::Done;
}
