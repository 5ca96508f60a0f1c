// Calendar store benchmark: saves a calendar of rows (some of them recurring
// series, stored as archives) into calendar.db.sqlite and loads it again
// through the store's own calls, beside the sqlite3 shell running the same
// statements from a script in the same run.
//
//   calendar_store_benchmark [rows, default 10000] [series, default 500] [--runs N, default 5]
//
// Each run starts from a fresh database file. Figures are the median of the
// runs. "save" writes every row into the empty table in one transaction (the
// first save after a start), "save again" writes the same rows over them (the
// save after each change), "load" reads every row back. The shell's times
// include starting the shell, which is part of what a script of it costs.

#include "calendar/Appointment.h"
#include "calendar/CalendarConversion.h"
#include "calendar/CalendarDatabase.h"
#include "calendar/CalendarSources.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Takes a copy, so the caller's list keeps the order of the runs. An even count gives the upper of
// the two middle values (index 2 of 4), and an empty list gives 0.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Builds a weekly series of one-hour appointments with three exceptions. Times are OLE dates:
// whole days, with the time of day as the fraction, so 1.0 / 24 is an hour.
std::unique_ptr<CAppointment> MakeSeries(std::mt19937& random, double start, int index)
{
    auto master =
        std::make_unique<CAppointment>(COleDateTime(start), COleDateTime(start + 1.0 / 24),
                                       CString::Formatted(L"Series %d", index), 0xFF000000, 0xFF000000, 0xFF0000);
    auto rule = std::make_unique<CPlannerWeeklyRule>();
    // Splits the start into its day and its time of day: 45600.375 becomes day 45600 with 09:00 as
    // the start and 10:00 as the finish.
    rule->m_startDate = COleDateTime(std::floor(start));
    rule->m_timeStart = COleDateTimeSpan(start - std::floor(start));
    rule->m_timeFinish = COleDateTimeSpan(start - std::floor(start) + 1.0 / 24);
    // Gives 1 to 127, so at least one of the seven day bits is set and the series is never without
    // a day.
    rule->m_days = 1 + static_cast<int>(random() % 127);
    // Hands the rule over to the appointment. This has to come before the loop, which adds the
    // exceptions to the recurrence it sets up.
    master->SetRecurrenceRule(std::move(rule));
    master->SetMemo(CString(L"Agenda: status, risks, next steps."));
    // The exceptions fall one, two and three weeks after the start. The first two move the
    // appointment three hours later, the third deletes it. For a start of 45600.375 the first
    // replaces day 45607 and runs from 45607.5, which is noon, to about 13:00.
    for (int e = 0; e < 3; ++e) {
        PlannerException exception;
        exception.occurrenceDate = COleDateTime(std::floor(start) + 7 * (e + 1));
        exception.start = COleDateTime(start + 7 * (e + 1) + 0.125);
        exception.finish = COleDateTime(start + 7 * (e + 1) + 0.1667);
        exception.deleted = e == 2;
        // A deleted occurrence has nothing to show, so only the moved ones carry properties. They
        // are taken after the memo was set and so include it.
        if (!exception.deleted)
            exception.properties = master->GetProperties();
        master->GetRecurrence()->SetException(exception);
    }
    return master;
}

// Makes the rows that both sides save: the first ones are series, up to the number asked for, and
// the rest are single appointments.
std::vector<CalendarEntry> MakeRows(int count, int series)
{
    // The fixed seed gives the same dates and day patterns in every run of the program.
    std::mt19937 random(20250101);
    std::vector<CalendarEntry> rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // A day within 900 days of 45600, at a full hour from 08:00 to 17:00. Day offset 10 and
        // hour 9 give 45610.375.
        const double start = 45600.0 + (random() % 900) + (8 + random() % 10) / 24.0;
        std::unique_ptr<CAppointment> appointment;
        if (i < series) {
            appointment = MakeSeries(random, start, i);
        } else {
            // Single appointments last half an hour, 1.0 / 48 of a day. The colours go round the
            // first six categories.
            appointment = std::make_unique<CAppointment>(COleDateTime(start), COleDateTime(start + 1.0 / 48),
                                                         CString::Formatted(L"Appointment %d with a client", i),
                                                         kCalendarCategoryColors[i % 6], 0xFF000000, 0xFF0000);
            appointment->SetLocation(CString(L"Meeting room 3, second floor"));
            appointment->SetMemo(CString::Formatted(L"Notes for appointment %d. Bring the documents.", i));
            // Cycles through -1, 0 and 1, so each importance occurs equally often.
            appointment->SetImportance(i % 3 - 1);
            appointment->SetReminderMinutes(15);
            // Every fourth row has an external id; the others leave it unset, so both filled and
            // unfilled columns are written.
            if (i % 4 == 0)
                appointment->SetExternalEventId(CString::Formatted(L"google-event-%d", i));
        }
        // Each row needs its own id: entry_id is the primary key, and two rows with one id would
        // end up as a single row.
        appointment->SetEntryId(NewCalendarEntryId());
        CalendarEntry row;
        // Turns the appointment into the row that the store saves, with a series packed into its
        // recurrence data. A failure ends the program, because a calendar with fewer rows would
        // not match the printed count.
        if (!BuildEntryFromAppointment(*appointment, row)) {
            std::fprintf(stderr, "A series could not be archived.\n");
            std::exit(1);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Makes an SQL string literal. A quote inside the text is doubled, as SQL requires: O'Brien
// becomes 'O''Brien'.
QString SqlText(const CString& text)
{
    QString quoted = text.q();
    quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// 17 significant digits are enough to read back exactly the same double, so the shell stores the
// same times as the store does.
QString SqlReal(double value)
{
    return QString::number(value, 'g', 17);
}

// The statements the store runs, with the values written into them.
QByteArray SaveScript(const std::vector<CalendarEntry>& rows)
{
    // IF NOT EXISTS lets the same script run a second time on the filled database, which is how
    // "save again" is measured. The temporary table belongs to one connection, so each start of
    // the shell begins without it.
    QString script = QStringLiteral(
        "PRAGMA busy_timeout=15000;\nPRAGMA journal_mode=WAL;\nPRAGMA synchronous=NORMAL;\n"
        "CREATE TABLE IF NOT EXISTS calendar_state ( id INTEGER PRIMARY KEY CHECK (id = 1), data BLOB NOT NULL, "
        "updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);CREATE TABLE IF NOT EXISTS calendar_state_backup ( id "
        "INTEGER PRIMARY KEY CHECK (id = 1), data BLOB NOT NULL, updated_at TEXT NOT NULL);CREATE TABLE IF NOT "
        "EXISTS calendar_entries ( entry_id TEXT PRIMARY KEY, start_time REAL NOT NULL, finish_time REAL NOT NULL, "
        "description TEXT NOT NULL DEFAULT '', all_day INTEGER NOT NULL DEFAULT 0, background_color INTEGER NOT "
        "NULL, foreground_color INTEGER NOT NULL, duration_color INTEGER NOT NULL, images TEXT NOT NULL DEFAULT '', "
        "resource_id INTEGER NOT NULL DEFAULT 0, location TEXT NOT NULL DEFAULT '', memo TEXT NOT NULL DEFAULT '', "
        "importance INTEGER NOT NULL DEFAULT 0, is_private INTEGER NOT NULL DEFAULT 0, google_event_id TEXT NOT "
        "NULL DEFAULT '', reminder_minutes INTEGER NOT NULL DEFAULT -1, reminder_method TEXT NOT NULL DEFAULT "
        "'popup', recurrence_data BLOB, updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);CREATE TABLE IF NOT "
        "EXISTS calendar_meta ( meta_key TEXT PRIMARY KEY, meta_value TEXT NOT NULL);\n"
        "BEGIN IMMEDIATE TRANSACTION;\nCREATE TEMP TABLE active_calendar_entries(entry_id TEXT PRIMARY KEY);\n");
    // Reserves about 1400 characters for each row, so the string isn't moved again and again while
    // it grows to several megabytes.
    script.reserve(script.size() + static_cast<qsizetype>(rows.size()) * 1400);
    for (const CalendarEntry& r : rows) {
        // Inserts a new row or, when the id exists, overwrites its columns: the first run takes
        // the insert path, the second the update path. The 18 values are filled in by two calls of
        // nine each, the second taking the lowest numbers left, %10 to %18. Their order must match
        // the column list. Recurrence data is written as a hexadecimal blob, or as NULL for a
        // single appointment.
        script +=
            QStringLiteral(
                "INSERT INTO calendar_entries (entry_id, start_time, finish_time, description, all_day, "
                "background_color, foreground_color, duration_color, images, resource_id, location, memo, "
                "importance, is_private, google_event_id, reminder_minutes, reminder_method, recurrence_data, "
                "updated_at) VALUES (%1, %2, %3, %4, %5, %6, %7, %8, %9, %10, %11, %12, %13, %14, %15, %16, "
                "%17, %18, CURRENT_TIMESTAMP) ON CONFLICT(entry_id) DO UPDATE SET "
                "start_time=excluded.start_time, finish_time=excluded.finish_time, "
                "description=excluded.description, all_day=excluded.all_day, "
                "background_color=excluded.background_color, foreground_color=excluded.foreground_color, "
                "duration_color=excluded.duration_color, images=excluded.images, "
                "resource_id=excluded.resource_id, location=excluded.location, memo=excluded.memo, "
                "importance=excluded.importance, is_private=excluded.is_private, "
                "google_event_id=excluded.google_event_id, reminder_minutes=excluded.reminder_minutes, "
                "reminder_method=excluded.reminder_method, recurrence_data=excluded.recurrence_data, "
                "updated_at=CURRENT_TIMESTAMP;\n")
                .arg(SqlText(r.entryId), SqlReal(r.start), SqlReal(r.finish), SqlText(r.description),
                     QString::number(r.allDay), QString::number(r.backgroundColor), QString::number(r.foregroundColor),
                     QString::number(r.durationColor), SqlText(r.images))
                .arg(QString::number(r.resourceId), SqlText(r.location), SqlText(r.memo), QString::number(r.importance),
                     QString::number(r.isPrivate), SqlText(r.googleEventId), QString::number(r.reminderMinutes),
                     SqlText(r.reminderMethod),
                     r.recurrenceData.isEmpty()
                         ? QStringLiteral("NULL")
                         : QStringLiteral("X'") + QString::fromLatin1(r.recurrenceData.toHex()) + QLatin1Char('\''));
        // Notes each id that was written, so that the statement after the loop can tell which rows
        // are no longer in the calendar.
        script +=
            QStringLiteral("INSERT INTO active_calendar_entries(entry_id) VALUES (%1);\n").arg(SqlText(r.entryId));
    }
    // Removes the rows whose id was not written in this pass. Here both saves write the same rows,
    // so nothing is deleted, but the work of the check is still part of the time. The commit makes
    // the whole save take effect at once.
    script += QStringLiteral(
        "DELETE FROM calendar_entries WHERE entry_id NOT IN (SELECT entry_id FROM active_calendar_entries);\n"
        "INSERT INTO calendar_meta(meta_key, meta_value) VALUES('row_storage_version','1') ON CONFLICT(meta_key) DO "
        "UPDATE SET meta_value=excluded.meta_value;\nCOMMIT;\n");
    return script.toUtf8();
}

// Reads the columns of every row in order of start time, with the id deciding between equal times.
QByteArray LoadScript()
{
    return QByteArrayLiteral(
        "PRAGMA busy_timeout=15000;\nPRAGMA journal_mode=WAL;\nPRAGMA synchronous=NORMAL;\n"
        "SELECT entry_id, start_time, finish_time, description, all_day, background_color, foreground_color, "
        "duration_color, images, resource_id, location, memo, importance, is_private, google_event_id, "
        "reminder_minutes, reminder_method, recurrence_data FROM calendar_entries ORDER BY start_time, entry_id;\n");
}

// Deletes the database with its log, shared memory and journal files. An old log left beside a new
// database would not belong to it. Files that don't exist are passed over.
void RemoveDatabase()
{
    const QString path = GetCalendarDatabasePath().q();
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
}

// Returns the milliseconds for one script, from starting the shell until it has ended. A failure
// ends the program, so a broken run can't enter the medians.
double RunShell(const QString& shell, const QString& scriptPath)
{
    QProcess process;
    process.setStandardInputFile(scriptPath);
    // The rows of a load are still formatted and written, but to the null device, so no terminal
    // or file slows the shell down.
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(shell, {QStringLiteral("-batch"), GetCalendarDatabasePath().q()});
    // Waits up to 600000 ms, ten minutes, for each script.
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
        std::fprintf(stderr, "sqlite3 failed: %s\n", process.readAllStandardError().constData());
        std::exit(1);
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// Times one store call. The work is handed an error text to fill and returns whether it succeeded;
// a failure prints that text and ends the program instead of giving a time.
template <typename Work> double TimeOurs(Work&& work)
{
    QElapsedTimer timer;
    timer.start();
    CString error;
    if (!work(error)) {
        std::fprintf(stderr, "The store failed: %s\n", error.ToStdString().c_str());
        std::exit(1);
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int count = 10000;
    int series = 500;
    int runs = 5;
    const QStringList args = app.arguments().mid(1);
    std::vector<int> numbers;
    // Options and numbers may be mixed: --runs takes the next argument and is raised to at least
    // 1, and everything else is collected in order as rows and then series.
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--runs") && i + 1 < args.size())
            runs = std::max(1, args[++i].toInt());
        else
            numbers.push_back(args[i].toInt());
    }
    // A row count of 0, or one that is not a number, keeps the default.
    if (!numbers.empty() && numbers[0] > 0)
        count = numbers[0];
    // 0 is allowed here and gives a calendar without series. The number is capped at the rows: 300
    // rows with 500 series become 300 series.
    if (numbers.size() > 1 && numbers[1] >= 0)
        series = std::min(numbers[1], count);

    // Looked up before any rows are made, so a missing shell ends the program at once.
    const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (shell.isEmpty()) {
        std::fprintf(stderr, "The sqlite3 shell is missing (scripts/setup installs it).\n");
        return 1;
    }
    QTemporaryDir folder;
    // Set before the first call that asks for the database path, so both sides work in the
    // temporary folder and not on the user's calendar.
    qputenv("LOCALAPPDATA", folder.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (folder.path() + QStringLiteral("/config")).toUtf8());

    std::printf("Calendar store: %d rows, %d of them series with 3 exceptions each, %d runs\n", count, series, runs);
    const std::vector<CalendarEntry> rows = MakeRows(count, series);
    const QString saveScript = folder.path() + QStringLiteral("/save.sql");
    const QString loadScript = folder.path() + QStringLiteral("/load.sql");
    {
        // The block closes both files at its end, which writes out what is still buffered before
        // the shell reads the scripts.
        QFile save(saveScript), load(loadScript);
        if (!save.open(QIODevice::WriteOnly) || save.write(SaveScript(rows)) < 0 || !load.open(QIODevice::WriteOnly)
            || load.write(LoadScript()) < 0) {
            std::fprintf(stderr, "The scripts could not be written.\n");
            return 1;
        }
    }

    std::vector<double> oursSave, oursResave, oursLoad, shellSave, shellResave, shellLoad;
    std::size_t loaded = 0;
    // Within a run the order matters: the first save needs the removed database, the second needs
    // the rows of the first, and the load reads what both left. The shell then goes through the
    // same three steps from a fresh file. Taking turns spreads a slow phase of the machine over
    // both sides.
    for (int run = 0; run < runs; ++run) {
        RemoveDatabase();
        oursSave.push_back(TimeOurs([&](CString& e) { return SaveCalendarEntries(rows, e); }));
        oursResave.push_back(TimeOurs([&](CString& e) { return SaveCalendarEntries(rows, e); }));
        std::vector<CalendarEntry> back;
        oursLoad.push_back(TimeOurs([&](CString& e) { return LoadCalendarEntries(back, e); }));
        loaded = back.size();

        RemoveDatabase();
        shellSave.push_back(RunShell(shell, saveScript));
        shellResave.push_back(RunShell(shell, saveScript));
        shellLoad.push_back(RunShell(shell, loadScript));
    }
    // Compares the row count of the last load with what was saved; a load that lost rows would
    // otherwise look fast.
    if (loaded != rows.size()) {
        std::fprintf(stderr, "Loaded %zu rows of %zu.\n", loaded, rows.size());
        return 1;
    }

    bool notSlower = true;
    // Prints one line and remembers whether any comparison was lost: once notSlower is false it
    // stays so. Equal medians count as not slower. 40 ms against 50 ms gives a ratio of 0.80, so
    // values below 1 are in the store's favour.
    const auto report = [&](const char* what, const std::vector<double>& ours, const std::vector<double>& theirs) {
        const double a = Median(ours);
        const double b = Median(theirs);
        notSlower = notSlower && a <= b;
        std::printf("  %-12s ours %9.1f ms   sqlite3 shell %9.1f ms   ours/shell %.2f\n", what, a, b, a / b);
    };
    report("save", oursSave, shellSave);
    report("save again", oursResave, shellResave);
    report("load", oursLoad, shellLoad);
    std::printf("%s\n", notSlower ? "The store is not slower than the shell." : "The store is SLOWER than the shell.");
    // Exit code 2 means that the store was slower in at least one of the three comparisons, which
    // a calling script can tell from 1, a run that failed.
    return notSlower ? 0 : 2;
}
