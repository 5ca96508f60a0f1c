#pragma once

#include "platform/CString.h"

#include <QtCore/QDate>

#include <ostream>
#include <vector>

class CSqliteDatabase;

// One task or to-do item ("tasks.db.sqlite", table tasks). Dates are
// "YYYY-MM-DD" text or empty (no date); the body is plain text with CR LF
// line breaks.
struct TaskRecord
{
    int id = 0;        // not above 0: not stored yet
    int task_type = 1; // 0 To-Do, 1 Task
    int priority = 1;  // 0 High, 1 Normal, 2 Low
    CString subject = CString(L"");
    CString start_date = CString(L"");
    CString due_date = CString(L"");
    int percent_complete = 0;
    int status = 0;   // 0 Not Started .. 4 Deferred
    int category = 0; // 0 None, 1..6 the colour categories
    CString body = CString(L"");

    friend bool operator==(const TaskRecord&, const TaskRecord&) = default;
};

void PrintTo(const TaskRecord& task, std::ostream* os);

// The four lists of a task. Each value has a display text; a stored value
// outside the list shows the text of the list's default value.
enum class TaskField { Type, Priority, Status, Category };

struct TaskChoice
{
    int value;
    const wchar_t* text;
};

// The entries of a list in the order the task dialog offers them.
const std::vector<TaskChoice>& GetTaskChoices(TaskField field);
CString GetTaskFieldText(TaskField field, int value);

// A stored date read as "%d-%d-%d" (year, month, day); false for anything
// that is not a valid calendar date from the year 100 to 9999.
bool ParseTaskDate(const CString& text, QDate& date);
// "%04d-%02d-%02d"; empty for an invalid date.
CString FormatTaskDate(const QDate& date);

// Every call opens the database, works and closes it again; failures
// return false with "SQLite error: ..." in error. The schema is made the
// first time this process opens the file.
CString GetTaskDatabasePath();
bool OpenTaskDatabase(CSqliteDatabase& db, CString& error);
// Runs the schema script now, whether or not this process ran it before.
bool EnsureTaskSchema(CString& error);

// Every task: those with a due date first, by date, then those without;
// ties by subject without regard to letter case. A read that does not reach
// the end of the table fails and leaves the vector empty.
bool LoadTasks(std::vector<TaskRecord>& tasks, CString& error);
// Inserts (id not above 0; the record gets the new id) or updates. Empty
// texts are stored as NULL, so an empty subject is refused by the table.
bool SaveTask(TaskRecord& task, CString& error);
bool DeleteTask(int id, CString& error);
