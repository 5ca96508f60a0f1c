/*
 * Records which calendar events still have to be deleted or uploaded, as ids in two SQLite tables.
 * The public calls differ only in the SQL text they choose: the Add calls pass through a trimming
 * helper to the shared write, the Remove calls go to that write directly, and the Load calls share
 * one reader. Both the write and the reader open the database through OpenMicrosoftCalendarTables,
 * so the tables exist before a statement is prepared, and the local connection ends with the call.
 */
#include "calendar/MicrosoftCalendarTracking.h"

#include "calendar/CalendarDatabase.h"
#include "platform/Sqlite.h"

namespace {

// Runs on each open, which IF NOT EXISTS makes harmless. The primary key on event_id is what the
// ON CONFLICT clauses below depend on.
const char* const kMicrosoftTrackingSchema =
    "CREATE TABLE IF NOT EXISTS microsoft_calendar_deleted_events ( event_id TEXT PRIMARY KEY, deleted_at TEXT NOT "
    "NULL DEFAULT CURRENT_TIMESTAMP);CREATE TABLE IF NOT EXISTS microsoft_calendar_dirty_events ( event_id TEXT "
    "PRIMARY KEY, dirty_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);";

const char* const kAddDeletedEvent =
    "INSERT INTO microsoft_calendar_deleted_events (event_id, deleted_at) VALUES (?, CURRENT_TIMESTAMP) ON "
    "CONFLICT(event_id) DO UPDATE SET deleted_at = CURRENT_TIMESTAMP;";
const char* const kAddDirtyEvent =
    "INSERT INTO microsoft_calendar_dirty_events (event_id, dirty_at) VALUES (?, CURRENT_TIMESTAMP) ON "
    "CONFLICT(event_id) DO UPDATE SET dirty_at = CURRENT_TIMESTAMP;";
const char* const kRemoveDeletedEvent = "DELETE FROM microsoft_calendar_deleted_events WHERE event_id = ?;";
const char* const kRemoveDirtyEvent = "DELETE FROM microsoft_calendar_dirty_events WHERE event_id = ?;";
const char* const kSelectDeletedEvents = "SELECT event_id FROM microsoft_calendar_deleted_events;";
const char* const kSelectDirtyEvents = "SELECT event_id FROM microsoft_calendar_dirty_events;";

bool RunMicrosoftTrackingWrite(const char* sql, const CString& eventId, CString& error)
{
    CSqliteDatabase db;
    if (!OpenMicrosoftCalendarTables(db, error))
        return false;
    // Declared after db, so it is destroyed before the connection it belongs to.
    CSqliteStatement statement = db.Prepare(sql, error);
    if (!statement.IsValid())
        return false;
    statement.BindTextUtf8(1, eventId);
    // A DELETE that matches no row also ends in Done, so removing an unknown id counts as success.
    return statement.Step(error) == CSqliteStatement::StepResult::Done;
}

bool AddMicrosoftTrackedEvent(const char* sql, const CString& eventId, CString& error)
{
    // Trim works in place on this copy, so the test and the stored id use the same text: " abc "
    // is stored as "abc".
    CString id = eventId;
    if (id.Trim().IsEmpty())
        return true;
    return RunMicrosoftTrackingWrite(sql, id, error);
}

bool ReadMicrosoftTrackedIds(const char* sql, std::set<CString>& ids, CString& error)
{
    CSqliteDatabase db;
    if (!OpenMicrosoftCalendarTables(db, error))
        return false;
    CSqliteStatement query = db.Prepare(sql, error);
    // Rows go straight into the caller's set, so a read that fails midway can leave some of the
    // ids in it.
    return query.IsValid() && query.ForEachRow(error, [&ids](const CSqliteStatement& row) {
        CString id = row.ColumnText(0);
        if (!id.Trim().IsEmpty())
            ids.insert(id);
    });
}

} // namespace

bool OpenMicrosoftCalendarTables(CSqliteDatabase& db, CString& error)
{
    if (!db.Open(GetCalendarDatabasePath(), 15000, true, error))
        return false;
    if (!db.Exec(kMicrosoftTrackingSchema, error)) {
        // The caller gets either an open database with both tables or a closed one.
        db.Close();
        return false;
    }
    return true;
}

bool AddMicrosoftDeletedEvent(const CString& eventId, CString& error)
{
    return AddMicrosoftTrackedEvent(kAddDeletedEvent, eventId, error);
}

bool AddMicrosoftDirtyEvent(const CString& eventId, CString& error)
{
    return AddMicrosoftTrackedEvent(kAddDirtyEvent, eventId, error);
}

bool RemoveMicrosoftDeletedEvent(const CString& eventId, CString& error)
{
    return RunMicrosoftTrackingWrite(kRemoveDeletedEvent, eventId, error);
}

bool RemoveMicrosoftDirtyEvent(const CString& eventId, CString& error)
{
    return RunMicrosoftTrackingWrite(kRemoveDirtyEvent, eventId, error);
}

bool LoadMicrosoftDeletedEventIds(std::set<CString>& ids, CString& error)
{
    return ReadMicrosoftTrackedIds(kSelectDeletedEvents, ids, error);
}

bool LoadMicrosoftDirtyEventIds(std::set<CString>& ids, CString& error)
{
    // Cleared before the read, so a failed load leaves no ids from an earlier one.
    ids.clear();
    return ReadMicrosoftTrackedIds(kSelectDirtyEvents, ids, error);
}
