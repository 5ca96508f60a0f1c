// Task store benchmark: a task list of many tasks read by LoadTasks, and the
// reloads of the task list under its "All" and "To-Do" filters (the store's
// read plus the filter), and the same with the Tasks view (its first show,
// and its reloads with the grid refilled and painted), each the median of 20
// runs. The peer is taskwarrior's "task export" of the same tasks in the same
// run.
//
//   task_store_benchmark [task count, default 10000]
//
// Everything lives in a temporary folder; taskwarrior gets its own rc file
// and data folder there.

#include "RecordBenchSupport.h"
#include "platform/Sqlite.h"
#include "records/TaskStore.h"
#include "records/ui/RecordsCommandIds.h"
#include "records/ui/RecordGrid.h"
#include "records/ui/TasksView.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// One generated task list feeds both sides of the comparison: StoreTasks writes it to the SQLite
// file that LoadTasks and the Tasks view read, and TaskwarriorImport turns it into JSON for the
// external program. main runs in a fixed order, since the folders must be set before the database
// is opened and the tasks stored before any reading is timed. The due date is kept as a QDate
// beside the record, so the JSON can be written without parsing the record's text date.
struct BenchTask
{
    TaskRecord record;
    QDate due; // invalid: none
};

std::vector<BenchTask> MakeTasks(int count)
{
    static const char* verbs[] = {"Call", "Write", "Review", "Order", "Plan", "Pay", "Book", "Fix", "Send", "Clean"};
    static const char* things[] = {"the report", "the invoice", "flights", "the garden",   "the car",   "a meeting",
                                   "the budget", "the roof",    "slides",  "the contract", "groceries", "the website"};
    // The fixed seed gives the same build the same tasks for a given count, so runs can be
    // compared. Adding, removing or moving a random() call changes the values drawn after it.
    std::mt19937 random(20240501);
    std::vector<BenchTask> tasks;
    for (int i = 0; i < count; ++i) {
        BenchTask t;
        // Every third task is a to-do, so with 10000 tasks the To-Do filter keeps 3334 rows (i =
        // 0, 3, ... 9999).
        t.record.task_type = i % 3 == 0 ? 0 : 1;
        t.record.priority = static_cast<int>(random() % 3);
        t.record.subject = CString::Formatted(L"%S %S %d", verbs[random() % 10], things[random() % 12], i);
        // Every fifth task has no dates: due stays invalid and both record texts stay empty, which
        // StoreTasks writes as NULL and TaskwarriorImport leaves out.
        if (i % 5 != 0) {
            t.due = QDate(2024, 1, 1).addDays(static_cast<int>(random() % 730));
            t.record.due_date = FormatTaskDate(t.due);
            t.record.start_date = FormatTaskDate(t.due.addDays(-7));
        }
        t.record.status = i % 4 == 0 ? 2 : static_cast<int>(random() % 2);
        // Only status 2 gets 100 percent; the others get a multiple of ten from 0 to 90, so
        // progress never contradicts the status.
        t.record.percent_complete = t.record.status == 2 ? 100 : static_cast<int>(random() % 10) * 10;
        t.record.category = static_cast<int>(random() % 7);
        if (i % 2 == 0)
            t.record.body = CString::Formatted(L"Notes for task %d.\r\nSecond line of the notes.", i);
        tasks.push_back(t);
    }
    return tasks;
}

bool StoreTasks(const std::vector<BenchTask>& tasks)
{
    CSqliteDatabase db;
    CString error;
    if (!OpenTaskDatabase(db, error))
        return false;
    // All rows go in under one transaction, because SQLite would otherwise commit each insert by
    // itself, which is far slower for thousands of rows.
    return RunInSqliteTransaction(db, error, [&] {
        CSqliteStatement insert = db.Prepare("INSERT INTO tasks (task_type, priority, subject, start_date, due_date, "
                                             "percent_complete, status, category, "
                                             "body) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?);",
                                             error);
        for (const BenchTask& t : tasks) {
            const TaskRecord& r = t.record;
            // The statement is prepared once and reused, and SQLite needs a reset before
            // parameters can be bound again after a step. Each pass binds all nine, NULLs
            // included, so no value of the previous row carries over.
            insert.Reset();
            insert.BindInt(1, r.task_type);
            insert.BindInt(2, r.priority);
            insert.BindText(3, r.subject);
            // The numbers are the placeholder positions of start_date and due_date in the INSERT
            // above and must follow its column order. Pointers in the pairs avoid copying the
            // texts.
            for (const auto& [index, text] : {std::pair{4, &r.start_date}, std::pair{5, &r.due_date}}) {
                if (text->IsEmpty())
                    insert.BindNull(index);
                else
                    insert.BindText(index, *text);
            }
            insert.BindInt(6, r.percent_complete);
            insert.BindInt(7, r.status);
            insert.BindInt(8, r.category);
            if (r.body.IsEmpty())
                insert.BindNull(9);
            else
                insert.BindText(9, r.body);
            if (insert.Step(error) != CSqliteStatement::StepResult::Done)
                return false;
        }
        return true;
    });
}

// The rows a reload shows under a type filter (2 all, 1 tasks, 0 to-do).
bool ReloadUnderFilter(int typeFilter, std::size_t& shown)
{
    // A fresh vector on each call makes its allocation part of every timed reload.
    std::vector<TaskRecord> tasks;
    CString error;
    if (!LoadTasks(tasks, error))
        return false;
    // The filter works in memory after the full read, so a To-Do reload still pays for loading
    // every task and differs from All only in what is counted.
    shown = static_cast<std::size_t>(std::count_if(tasks.begin(), tasks.end(), [typeFilter](const TaskRecord& t) {
        return typeFilter == 2 || t.task_type == typeFilter;
    }));
    return true;
}

// Runs one taskwarrior command to its end and gives true only if it started, finished in time and
// exited normally with code 0. A null output discards what it printed.
bool RunTask(const QString& task, const QStringList& arguments, const QByteArray& input, QByteArray* output)
{
    QProcess process;
    // The overrides stand before the command. Confirmation is off because nobody can answer a
    // prompt here, and hooks and garbage collection are off so that neither adds work to the timed
    // runs.
    process.start(task, QStringList{QStringLiteral("rc.confirmation=off"), QStringLiteral("rc.verbose=nothing"),
                                    QStringLiteral("rc.hooks=off"), QStringLiteral("rc.gc=off")}
                            + arguments);
    if (!process.waitForStarted(10000))
        return false;
    if (!input.isEmpty())
        process.write(input);
    // Closing the channel signals end of input once the pending bytes are written; without it an
    // import reading standard input would wait for more until the timeout.
    process.closeWriteChannel();
    // The wait of up to ten minutes also collects the output as it arrives, so a large export
    // can't stall on a full pipe.
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "task %s failed: %s\n", arguments.join(QLatin1Char(' ')).toLocal8Bit().constData(),
                     process.readAllStandardError().constData());
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return true;
}

QByteArray TaskwarriorImport(const std::vector<BenchTask>& tasks)
{
    // Indexed by the record's priority: 0 becomes H, 1 becomes M and 2 becomes L.
    static const char* priorities[] = {"H", "M", "L"};
    QByteArray lines;
    for (const BenchTask& t : tasks) {
        QJsonObject o;
        o.insert(QStringLiteral("description"), t.record.subject.q());
        o.insert(QStringLiteral("status"),
                 t.record.status == 2 ? QStringLiteral("completed") : QStringLiteral("pending"));
        o.insert(QStringLiteral("entry"), QStringLiteral("20240101T000000Z"));
        if (t.record.status == 2)
            o.insert(QStringLiteral("end"), QStringLiteral("20240102T000000Z"));
        if (t.due.isValid())
            o.insert(QStringLiteral("due"), t.due.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("T000000Z"));
        o.insert(QStringLiteral("priority"), QLatin1String(priorities[t.record.priority % 3]));
        o.insert(QStringLiteral("project"), t.record.task_type == 0 ? QStringLiteral("todo") : QStringLiteral("task"));
        if (!t.record.body.IsEmpty())
            o.insert(QStringLiteral("annotations"),
                     QJsonArray{QJsonObject{{QStringLiteral("entry"), QStringLiteral("20240101T000000Z")},
                                            {QStringLiteral("description"), t.record.body.q()}}});
        // Compact output keeps each object on one line, and line breaks inside a body are escaped
        // by JSON, so the newline added here only separates tasks.
        lines += QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
    }
    return lines;
}

} // namespace

int main(int argc, char** argv)
{
    // Text that isn't a number reads as 0 and is raised to 100, as is any smaller count: "5" gives
    // 100 tasks.
    const int count = argc > 1 ? std::max(100, std::atoi(argv[1])) : 10000;
    QTemporaryDir temp;
    const QString root = temp.path();
    bench::UseRecordBenchFolders(root);
    // Qt picks its platform plugin when QApplication is constructed, so this has to come first.
    // Offscreen lets the view paint without a display; a value already set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const std::vector<BenchTask> tasks = MakeTasks(count);
    if (!StoreTasks(tasks)) {
        std::fprintf(stderr, "storing the tasks failed\n");
        return 1;
    }
    std::printf("Task store, %d tasks (%lld KiB file), median of 20 runs:\n", count,
                static_cast<long long>(QFile(GetTaskDatabasePath().q()).size() / 1024));
    std::vector<TaskRecord> loaded;
    CString error;
    const double load = bench::MedianRecordBenchMs(20, [&] { return LoadTasks(loaded, error); });
    std::size_t all = 0;
    std::size_t todo = 0;
    const double reloadAll = bench::MedianRecordBenchMs(20, [&] { return ReloadUnderFilter(2, all); });
    const double reloadTodo = bench::MedianRecordBenchMs(20, [&] { return ReloadUnderFilter(0, todo); });
    std::printf("  %-40s %8.2f ms  (%zu tasks)\n", "LoadTasks", load, loaded.size());
    std::printf("  %-40s %8.2f ms  (%zu rows)\n", "reload under All (store + filter)", reloadAll, all);
    std::printf("  %-40s %8.2f ms  (%zu rows)\n", "reload under To-Do (store + filter)", reloadTodo, todo);

    // The Tasks view: made, filled and painted once, then its reloads.
    double firstShow = 0;
    {
        // The timer starts before the view exists, so construction, the initial fill and the first
        // paint all count. Showing only queues the paint; processEvents delivers it within the
        // measured time.
        QElapsedTimer timer;
        timer.start();
        CTasksView view(nullptr);
        view.resize(1280, 800);
        view.OnInitialUpdate();
        view.show();
        app.processEvents();
        firstShow = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        // Reloads go through the view's own command, and events are processed before returning so
        // that the repaint is timed too.
        const auto viewReload = [&](int command) {
            view.GetCommandMap().Execute(command);
            app.processEvents();
            return true;
        };
        const double viewAll = bench::MedianRecordBenchMs(20, [&] { return viewReload(ID_TASKS_SHOW_ALL); });
        // Read before the To-Do runs below refill the same grid; without a grid the count is 0.
        const std::size_t viewAllRows = view.Grid() ? view.Grid()->DisplayedIds().size() : 0;
        const double viewTodo = bench::MedianRecordBenchMs(20, [&] { return viewReload(ID_TASKS_SHOW_TODO); });
        const std::size_t viewTodoRows = view.Grid() ? view.Grid()->DisplayedIds().size() : 0;
        std::printf("  %-40s %8.2f ms\n", "Tasks view: first show", firstShow);
        std::printf("  %-40s %8.2f ms  (%zu rows)\n", "Tasks view: reload under All", viewAll, viewAllRows);
        std::printf("  %-40s %8.2f ms  (%zu rows)\n", "Tasks view: reload under To-Do", viewTodo, viewTodoRows);
    }

    const QString task = QStandardPaths::findExecutable(QStringLiteral("task"));
    if (task.isEmpty()) {
        std::printf("  taskwarrior (task) is not installed: no peer figure (scripts/setup installs it)\n");
        // The peer is optional, so its absence is no failure; a negative median for LoadTasks
        // still makes the exit code 1.
        return load < 0 ? 1 : 0;
    }
    const QString data = root + QStringLiteral("/taskwarrior");
    QDir().mkpath(data);
    const QString rc = root + QStringLiteral("/taskrc");
    QFile rcFile(rc);
    if (!rcFile.open(QIODevice::WriteOnly))
        return 1;
    rcFile.write(("data.location=" + data + "\n").toUtf8());
    // Closing flushes the buffered line to disk before the first task process reads the file.
    rcFile.close();
    // Child processes inherit both variables, which taskwarrior prefers to its default locations,
    // so the user's own configuration and tasks stay out of the run.
    qputenv("TASKRC", rc.toUtf8());
    qputenv("TASKDATA", data.toUtf8());
    QElapsedTimer importTimer;
    importTimer.start();
    // The JSON is built inside this call, so the import time covers that as well as the process
    // itself.
    if (!RunTask(task, {QStringLiteral("import")}, TaskwarriorImport(tasks), nullptr))
        return 1;
    const double imported = importTimer.elapsed() / 1000.0;
    QByteArray exported;
    // Each run includes starting the process and reading its whole output, whereas the store is
    // read inside this process.
    const double exportMs =
        bench::MedianRecordBenchMs(20, [&] { return RunTask(task, {QStringLiteral("export")}, {}, &exported); });
    // Parsed once, outside the timing, to report how many tasks came back; -1 marks output that is
    // not a JSON array.
    const QJsonDocument exportedTasks = QJsonDocument::fromJson(exported);
    std::printf("  %-40s %8.2f ms  (%lld tasks; import took %.1f s)\n", "peer: taskwarrior \"task export\"", exportMs,
                static_cast<long long>(exportedTasks.isArray() ? exportedTasks.array().size() : -1), imported);
    // A quotient, not a time: an export of 300 ms against a reload of 20 ms prints 15.00.
    std::printf("  %-40s %8.2f\n", "task export / reload under All", exportMs / reloadAll);
    return 0;
}
