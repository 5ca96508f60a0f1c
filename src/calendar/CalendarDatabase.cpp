/*
 * Stores calendar appointments as rows in a SQLite file and gives access to the older one-blob
 * form. Each load or save opens its own connection through OpenCalendarDatabase, which also
 * creates the tables, so no call depends on an earlier one having run. Saving works either by a
 * full rewrite or by a comparison with the rows known to be stored; both write inside a
 * transaction and finish by setting the row-storage marker. BindEntry and ReadEntry translate
 * between a row and its SQL positions and must stay in step with the statements above them.
 */
#include "calendar/CalendarDatabase.h"

#include "core/AppFolders.h"
#include "platform/Sqlite.h"

#include <ostream>
#include <unordered_map>

namespace {

// Runs at every open, so each table is created only if absent; a column added here would not reach
// a table that already exists. The check on id limits the state table and its backup to a single
// row each.
const char* const kCalendarSchema =
    "CREATE TABLE IF NOT EXISTS calendar_state ( id INTEGER PRIMARY KEY CHECK (id = 1), data BLOB NOT NULL, "
    "updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);CREATE TABLE IF NOT EXISTS calendar_state_backup ( id "
    "INTEGER PRIMARY KEY CHECK (id = 1), data BLOB NOT NULL, updated_at TEXT NOT NULL);CREATE TABLE IF NOT EXISTS "
    "calendar_entries ( entry_id TEXT PRIMARY KEY, start_time REAL NOT NULL, finish_time REAL NOT NULL, "
    "description TEXT NOT NULL DEFAULT '', all_day INTEGER NOT NULL DEFAULT 0, background_color INTEGER NOT NULL, "
    "foreground_color INTEGER NOT NULL, duration_color INTEGER NOT NULL, images TEXT NOT NULL DEFAULT '', "
    "resource_id INTEGER NOT NULL DEFAULT 0, location TEXT NOT NULL DEFAULT '', memo TEXT NOT NULL DEFAULT '', "
    "importance INTEGER NOT NULL DEFAULT 0, is_private INTEGER NOT NULL DEFAULT 0, google_event_id TEXT NOT NULL "
    "DEFAULT '', reminder_minutes INTEGER NOT NULL DEFAULT -1, reminder_method TEXT NOT NULL DEFAULT 'popup', "
    "recurrence_data BLOB, updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);CREATE TABLE IF NOT EXISTS "
    "calendar_meta ( meta_key TEXT PRIMARY KEY, meta_value TEXT NOT NULL);";

// ReadEntry takes the columns by position, 0 to 17 in this order. A column inserted in the middle
// shifts all later ones there.
const char* const kSelectEntries =
    "SELECT entry_id, start_time, finish_time, description, all_day, background_color, foreground_color, "
    "duration_color, images, resource_id, location, memo, importance, is_private, google_event_id, "
    "reminder_minutes, reminder_method, recurrence_data FROM calendar_entries ORDER BY start_time, entry_id;";

// The 18 placeholders match BindEntry's numbers 1 to 18, and updated_at is filled by SQLite. A new
// column has to be added to the column list, the placeholders and the update part; left out of the
// last, it would be written for new rows but keep its old value in existing ones.
const char* const kUpsertEntry =
    "INSERT INTO calendar_entries (entry_id, start_time, finish_time, description, all_day, background_color, "
    "foreground_color, duration_color, images, resource_id, location, memo, importance, is_private, "
    "google_event_id, reminder_minutes, reminder_method, recurrence_data, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, "
    "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP) ON CONFLICT(entry_id) DO UPDATE SET "
    "start_time=excluded.start_time, finish_time=excluded.finish_time, description=excluded.description, "
    "all_day=excluded.all_day, background_color=excluded.background_color, "
    "foreground_color=excluded.foreground_color, duration_color=excluded.duration_color, images=excluded.images, "
    "resource_id=excluded.resource_id, location=excluded.location, memo=excluded.memo, "
    "importance=excluded.importance, is_private=excluded.is_private, google_event_id=excluded.google_event_id, "
    "reminder_minutes=excluded.reminder_minutes, reminder_method=excluded.reminder_method, "
    "recurrence_data=excluded.recurrence_data, updated_at=CURRENT_TIMESTAMP;";

const char* const kSqlitePrefix = "SQLite error: ";

// SQLite's own message out of the sentence the wrapper makes.
CString SqliteMessage(const CString& sentence)
{
    const CString prefix(kSqlitePrefix);
    // "SQLite error: disk is full" becomes "disk is full"; a sentence without the prefix passes
    // unchanged.
    return sentence.Left(prefix.GetLength()) == prefix ? sentence.Mid(prefix.GetLength()) : sentence;
}

// Parameters count from 1 here, while ReadEntry's columns count from 0, so entryId is parameter 1
// and column 0.
void BindEntry(CSqliteStatement& upsert, const CalendarEntry& row)
{
    upsert.BindTextUtf8(1, row.entryId);
    upsert.BindDouble(2, row.start);
    upsert.BindDouble(3, row.finish);
    upsert.BindTextUtf8(4, row.description);
    upsert.BindInt(5, row.allDay);
    // The int is widened with its sign, so the automatic colour 0xFF000000 is stored as -16777216.
    upsert.BindInt64(6, row.backgroundColor);
    upsert.BindInt64(7, row.foregroundColor);
    upsert.BindInt64(8, row.durationColor);
    upsert.BindTextUtf8(9, row.images);
    upsert.BindInt64(10, row.resourceId);
    upsert.BindTextUtf8(11, row.location);
    upsert.BindTextUtf8(12, row.memo);
    upsert.BindInt(13, row.importance);
    upsert.BindInt(14, row.isPrivate);
    upsert.BindTextUtf8(15, row.googleEventId);
    upsert.BindInt(16, row.reminderMinutes);
    upsert.BindTextUtf8(17, row.reminderMethod);
    // A row without a series stores NULL, which the column allows, rather than a blob of length
    // zero.
    if (row.recurrenceData.isEmpty())
        upsert.BindNull(18);
    else
        upsert.BindBlob(18, row.recurrenceData);
}

CalendarEntry ReadEntry(const CSqliteStatement& row)
{
    CalendarEntry entry;
    entry.entryId = row.ColumnText(0);
    entry.start = row.ColumnDouble(1);
    entry.finish = row.ColumnDouble(2);
    entry.description = row.ColumnText(3);
    entry.allDay = row.ColumnInt(4) != 0 ? 1 : 0;
    // Going through 32 unsigned bits makes both spellings of a colour equal: -16777216 and
    // 4278190080 both read as the bits 0xFF000000.
    entry.backgroundColor = static_cast<int>(static_cast<std::uint32_t>(row.ColumnInt64(5)));
    entry.foregroundColor = static_cast<int>(static_cast<std::uint32_t>(row.ColumnInt64(6)));
    entry.durationColor = static_cast<int>(static_cast<std::uint32_t>(row.ColumnInt64(7)));
    entry.images = row.ColumnText(8);
    entry.resourceId = static_cast<std::uint32_t>(row.ColumnInt64(9));
    entry.location = row.ColumnText(10);
    entry.memo = row.ColumnText(11);
    entry.importance = row.ColumnInt(12);
    entry.isPrivate = row.ColumnInt(13) != 0 ? 1 : 0;
    entry.googleEventId = row.ColumnText(14);
    entry.reminderMinutes = row.ColumnInt(15);
    entry.reminderMethod = row.ColumnText(16);
    entry.recurrenceData = row.ColumnBlob(17);
    return entry;
}

const char* const kMissingEntryId = "A calendar entry is missing its storage ID.";

// Both save paths call this last inside their transaction, so the marker is committed only
// together with the rows. HasCalendarRowStorage looks for the key alone and does not compare the
// value.
bool MarkRowStorage(CSqliteDatabase& db, CString& error)
{
    return db.Exec("INSERT INTO calendar_meta(meta_key, meta_value) VALUES('row_storage_version','1') "
                   "ON CONFLICT(meta_key) DO UPDATE SET meta_value=excluded.meta_value;",
                   error);
}

bool WriteEntries(CSqliteDatabase& db, const std::vector<CalendarEntry>& rows, CString& error)
{
    // Collects the ids of this save so that the final delete can tell which rows to keep. A
    // temporary table belongs to its connection and goes away with it, and SaveCalendarEntries
    // opens a new one per call; a second run on the same open connection would fail here because
    // the table exists.
    if (!db.Exec("CREATE TEMP TABLE active_calendar_entries(entry_id TEXT PRIMARY KEY);", error))
        return false;
    CSqliteStatement upsert = db.Prepare(kUpsertEntry, error);
    if (!upsert.IsValid())
        return false;
    CSqliteStatement marker = db.Prepare("INSERT INTO active_calendar_entries(entry_id) VALUES (?);", error);
    if (!marker.IsValid())
        return false;
    for (const CalendarEntry& row : rows) {
        // Checked before the row is bound. Rows written earlier in the loop are undone by the
        // caller's transaction.
        if (row.entryId.IsEmpty()) {
            error = CString(kMissingEntryId);
            return false;
        }
        upsert.Reset();
        BindEntry(upsert, row);
        if (!upsert.Run(error))
            return false;
        marker.Reset();
        marker.BindTextUtf8(1, row.entryId);
        if (!marker.Run(error))
            return false;
    }
    // Assigning empty statements lets go of both prepared ones before the delete reads the
    // temporary table and before the caller commits.
    upsert = CSqliteStatement();
    marker = CSqliteStatement();
    // With no rows at all the temporary table is empty, NOT IN holds for every stored entry, and
    // the calendar table is emptied.
    return db.Exec("DELETE FROM calendar_entries WHERE entry_id NOT IN (SELECT entry_id FROM "
                   "active_calendar_entries);",
                   error)
           && MarkRowStorage(db, error);
}

// Writes the rows of changed and deletes the rows of removed.
bool WriteEntryChanges(CSqliteDatabase& db, const std::vector<const CalendarEntry*>& changed,
                       const std::vector<CString>& removed, CString& error)
{
    // Each statement is prepared only when there is work for it; with both lists empty only the
    // marker is written. The caller puts no id in both lists, so the order of writing and deleting
    // does not matter.
    if (!changed.empty()) {
        CSqliteStatement upsert = db.Prepare(kUpsertEntry, error);
        if (!upsert.IsValid())
            return false;
        for (const CalendarEntry* row : changed) {
            upsert.Reset();
            BindEntry(upsert, *row);
            if (!upsert.Run(error))
                return false;
        }
    }
    if (!removed.empty()) {
        CSqliteStatement remove = db.Prepare("DELETE FROM calendar_entries WHERE entry_id = ?;", error);
        if (!remove.IsValid())
            return false;
        for (const CString& entryId : removed) {
            remove.Reset();
            remove.BindTextUtf8(1, entryId);
            if (!remove.Run(error))
                return false;
        }
    }
    return MarkRowStorage(db, error);
}

} // namespace

void PrintTo(const CalendarEntry& entry, std::ostream* os)
{
    *os << "entry \"" << entry.entryId.ToStdString() << "\" " << entry.start << ".." << entry.finish << " \""
        << entry.description.ToStdString() << "\" allDay " << entry.allDay << " colours " << entry.backgroundColor
        << "/" << entry.foregroundColor << "/" << entry.durationColor << " images \"" << entry.images.ToStdString()
        << "\" resource " << entry.resourceId << " location \"" << entry.location.ToStdString() << "\" memo \""
        << entry.memo.ToStdString() << "\" importance " << entry.importance << " private " << entry.isPrivate
        << " google \"" << entry.googleEventId.ToStdString() << "\" reminder " << entry.reminderMinutes << " \""
        << entry.reminderMethod.ToStdString() << "\" series " << entry.recurrenceData.size() << " bytes";
}

CString GetCalendarDatabasePath()
{
    return GetDatabaseFilePath(CString(L"calendar.db.sqlite"));
}

bool OpenCalendarDatabase(CSqliteDatabase& db, CString& error)
{
    const CString path = GetCalendarDatabasePath();
    CString openError;
    // The message goes to a local first, because the caller's error is a longer text that also
    // names the path.
    if (!db.Open(path, 15000, false, openError)) {
        error.Format(L"Unable to open calendar database:\n%s\n\n%S", path, SqliteMessage(openError).ToUtf8());
        return false;
    }
    CString ignored;
    // A failure here is ignored and the connection is used with the settings it has. WAL mode is
    // remembered in the database file, but the synchronous setting holds for one connection only
    // and so has to be repeated at each open.
    db.Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", ignored);
    CString schemaError;
    if (!db.Exec(kCalendarSchema, schemaError)) {
        error.Format(L"Unable to initialize calendar database:\n%s\n\n%s", path, schemaError);
        // Closed here so that a caller who gets false is not left with an open connection lacking
        // its tables.
        db.Close();
        return false;
    }
    return true;
}

bool HasCalendarRowStorage(bool& present, CString& error)
{
    present = false;
    CSqliteDatabase db;
    if (!OpenCalendarDatabase(db, error))
        return false;
    CSqliteStatement query =
        db.Prepare("SELECT 1 FROM calendar_meta WHERE meta_key='row_storage_version' LIMIT 1;", error);
    if (!query.IsValid())
        return false;
    const CSqliteStatement::StepResult step = query.Step(error);
    // A missing marker is an answer, not an error: the call then returns true with present false.
    // Callers must check the return value first, since present is false after a failure as well.
    present = step == CSqliteStatement::StepResult::Row;
    return step != CSqliteStatement::StepResult::Error;
}

bool ReadLegacyCalendarBlob(QByteArray& blob, CString& error)
{
    blob.clear();
    CSqliteDatabase db;
    if (!OpenCalendarDatabase(db, error))
        return false;
    CSqliteStatement query = db.Prepare("SELECT data FROM calendar_state WHERE id = 1;", error);
    if (!query.IsValid())
        return false;
    // A finished query without a row returns true and leaves the blob empty; false is kept for
    // real errors.
    const CSqliteStatement::StepResult step = query.Step(error);
    if (step == CSqliteStatement::StepResult::Row)
        blob = query.ColumnBlob(0);
    return step != CSqliteStatement::StepResult::Error;
}

bool BackupLegacyCalendarBlob(CString& error)
{
    CSqliteDatabase db;
    // Without an old blob the select yields nothing and the call succeeds. On a repeated call the
    // conflict clause keeps the first copy, even if calendar_state has changed since.
    return OpenCalendarDatabase(db, error)
           && db.Exec("INSERT INTO calendar_state_backup(id, data, updated_at) SELECT id, data, updated_at FROM "
                      "calendar_state WHERE id = 1 ON CONFLICT(id) DO NOTHING;",
                      error);
}

bool LoadCalendarEntries(std::vector<CalendarEntry>& rows, CString& error)
{
    rows.clear();
    CSqliteDatabase db;
    if (!OpenCalendarDatabase(db, error))
        return false;
    CSqliteStatement query = db.Prepare(kSelectEntries, error);
    // The rows arrive in the order set by the query, start time first and entry id among equal
    // starts.
    return query.IsValid() && query.ReadRows(rows, error, ReadEntry);
}

bool SaveCalendarEntries(const std::vector<CalendarEntry>& rows, CString& error)
{
    CSqliteDatabase db;
    if (!OpenCalendarDatabase(db, error))
        return false;
    // The transaction rolls back unless committed, and keeps the first error.
    return RunInSqliteTransaction(db, error, [&] { return WriteEntries(db, rows, error); });
}

// Works out the differences in memory before opening the database, so a missing entry id fails
// without touching the file. With A, B and C stored, and rows holding A unchanged and C edited, it
// writes C and deletes B. The result relies on stored matching the table: a row changed there
// behind its back is not rewritten if it looks equal here, and one that stored does not know is
// not deleted.
bool SaveCalendarEntryChanges(const std::vector<CalendarEntry>& stored, const std::vector<CalendarEntry>& rows,
                              CString& error)
{
    // Of two rows with one entry id the later one is what the table keeps.
    std::unordered_map<CString, const CalendarEntry*> wanted;
    wanted.reserve(rows.size());
    for (const CalendarEntry& row : rows) {
        if (row.entryId.IsEmpty()) {
            error = CString(kMissingEntryId);
            return false;
        }
        // The map points into rows, as does the changed list below, so the vector must not be
        // altered until the transaction has ended.
        wanted[row.entryId] = &row;
    }
    std::unordered_map<CString, const CalendarEntry*> before;
    before.reserve(stored.size());
    for (const CalendarEntry& row : stored)
        before.emplace(row.entryId, &row);

    std::vector<const CalendarEntry*> changed;
    for (const CalendarEntry& row : rows) {
        const CalendarEntry* last = wanted[row.entryId];
        // For rows A1, B, A2, where both A rows share an id, the map points to A2; A1 is passed
        // over and only A2 is compared with the stored row.
        if (last != &row)
            continue;
        const auto old = before.find(row.entryId);
        // The comparison covers every field, including the exact times and the archive bytes, so a
        // difference in any one of them causes a write.
        if (old == before.end() || !(*old->second == row))
            changed.push_back(&row);
    }
    std::vector<CString> removed;
    for (const auto& [entryId, row] : before) {
        if (wanted.count(entryId) == 0)
            removed.push_back(entryId);
    }

    CSqliteDatabase db;
    if (!OpenCalendarDatabase(db, error))
        return false;
    // The lambda captures by reference, including the error text that the write steps fill in.
    return RunInSqliteTransaction(db, error, [&] { return WriteEntryChanges(db, changed, removed, error); });
}
