/*
 * Keeps the local side of the Google calendar synchronisation in SQLite: copies of events, a map
 * from local keys to Google event ids, and two lists of ids, one for pending deletions and one for
 * changed events. Open must succeed before the other methods are used, since it connects and
 * creates the tables they name. Most writes go through one helper that binds texts in order, while
 * events have their own insert-or-update. The load methods add to the container they are given
 * without clearing it. Each write is a statement of its own, so a change that spans several tables
 * is not grouped here.
 */
#include "calendar/GoogleCalendarCache.h"

#include "calendar/CalendarDatabase.h"
#include "calendar/GoogleCalendarClient.h"

namespace {

// Only the local key is unique. Several keys may name the same Google event, so a delete by event
// id can remove more than one row.
const char* const kCreateEventMap =
    "CREATE TABLE IF NOT EXISTS google_calendar_event_map ( local_key TEXT PRIMARY KEY, google_event_id TEXT NOT "
    "NULL, updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);";

// The defaults of the later columns have to agree with the ALTER statements below, so that a new
// table and an upgraded one give the same values for fields nobody wrote.
const char* const kCreateEvents =
    "CREATE TABLE IF NOT EXISTS google_calendar_events ( event_id TEXT PRIMARY KEY, summary TEXT NOT NULL, location "
    "TEXT NOT NULL DEFAULT '', description TEXT NOT NULL DEFAULT '', status TEXT NOT NULL DEFAULT '', event_type TEXT "
    "NOT NULL DEFAULT '', html_link TEXT NOT NULL DEFAULT '', google_updated TEXT NOT NULL DEFAULT '', "
    "reminder_method TEXT NOT NULL DEFAULT '', reminder_minutes INTEGER NOT NULL DEFAULT -1, reminder_use_default "
    "INTEGER NOT NULL DEFAULT 1, start_time TEXT NOT NULL, finish_time TEXT NOT NULL, all_day INTEGER NOT NULL "
    "DEFAULT 0, updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);";

// Columns of google_calendar_events that databases of older versions lack.
const char* const kAddedEventColumns[] = {
    "ALTER TABLE google_calendar_events ADD COLUMN status TEXT NOT NULL DEFAULT '';",
    "ALTER TABLE google_calendar_events ADD COLUMN event_type TEXT NOT NULL DEFAULT '';",
    "ALTER TABLE google_calendar_events ADD COLUMN html_link TEXT NOT NULL DEFAULT '';",
    "ALTER TABLE google_calendar_events ADD COLUMN google_updated TEXT NOT NULL DEFAULT '';",
    "ALTER TABLE google_calendar_events ADD COLUMN reminder_method TEXT NOT NULL DEFAULT '';",
    "ALTER TABLE google_calendar_events ADD COLUMN reminder_minutes INTEGER NOT NULL DEFAULT -1;",
    "ALTER TABLE google_calendar_events ADD COLUMN reminder_use_default INTEGER NOT NULL DEFAULT 1;",
};

// With the id as primary key an event is queued at most once, however often it is reported.
const char* const kCreateDeletedEvents =
    "CREATE TABLE IF NOT EXISTS google_calendar_deleted_events ( event_id TEXT PRIMARY KEY, deleted_at TEXT NOT NULL "
    "DEFAULT CURRENT_TIMESTAMP);";

const char* const kCreateDirtyEvents =
    "CREATE TABLE IF NOT EXISTS google_calendar_dirty_events ( event_id TEXT PRIMARY KEY, dirty_at TEXT NOT NULL "
    "DEFAULT CURRENT_TIMESTAMP);";

// The 14 placeholders follow the column list, and CacheGoogleCalendarEvent binds them by number;
// updated_at is set by SQL and has none. A new column needs a place in the list, a placeholder, an
// entry in the SET part and a bind call, or values land in the wrong columns. On a known event_id
// the existing row is updated in place.
const char* const kUpsertEvent =
    "INSERT INTO google_calendar_events (event_id, summary, location, description, status, event_type, html_link, "
    "google_updated, reminder_method, reminder_minutes, reminder_use_default, start_time, finish_time, all_day, "
    "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP) ON CONFLICT(event_id) DO UPDATE "
    "SET summary = excluded.summary, location = excluded.location, description = excluded.description, status = "
    "excluded.status, event_type = excluded.event_type, html_link = excluded.html_link, google_updated = "
    "excluded.google_updated, reminder_method = excluded.reminder_method, reminder_minutes = "
    "excluded.reminder_minutes, reminder_use_default = excluded.reminder_use_default, start_time = "
    "excluded.start_time, finish_time = excluded.finish_time, all_day = excluded.all_day, updated_at = "
    "CURRENT_TIMESTAMP;";

// LoadCachedGoogleEvents reads these columns by position, 0 for event_id to 13 for all_day, so
// their order must not change alone. The rows are sorted by start_time as text.
const char* const kSelectEvents =
    "SELECT event_id, summary, location, description, status, event_type, html_link, google_updated, "
    "reminder_method, reminder_minutes, reminder_use_default, start_time, finish_time, all_day FROM "
    "google_calendar_events ORDER BY start_time;";

CString Trimmed(CString text)
{
    text.Trim();
    return text;
}

} // namespace

bool CGoogleCalendarCache::Open(CString& error)
{
    // Closing first lets Open be called again on a cache that is already open.
    m_db.Close();
    if (!m_db.Open(GetCalendarDatabasePath(), 15000, true, error))
        return false;
    m_db.KeepPreparedStatements();
    // The events table must exist before the columns are added. On a missing table every ALTER
    // would fail, and those errors are not reported.
    if (!m_db.Exec(kCreateEventMap, error) || !m_db.Exec(kCreateEvents, error)) {
        m_db.Close();
        return false;
    }
    for (const char* addition : kAddedEventColumns) {
        // A database of this version has the column already.
        CString ignored;
        // SQLite has no IF NOT EXISTS for ADD COLUMN, so the statement is simply tried. When the
        // column is there it fails with a duplicate name and leaves the table unchanged, which is
        // why its error is kept away from the caller's.
        m_db.Exec(addition, ignored);
    }
    if (!m_db.Exec(kCreateDeletedEvents, error) || !m_db.Exec(kCreateDirtyEvents, error)) {
        // Closed on failure, so a false result does not leave a connection open with only some of
        // its tables.
        m_db.Close();
        return false;
    }
    return true;
}

bool CGoogleCalendarCache::RunWrite(const char* sql, std::initializer_list<CString> texts, CString& error)
{
    CSqliteStatement statement = m_db.Prepare(sql, error);
    if (!statement.IsValid())
        return false;
    // SQLite numbers parameters from 1. The texts are bound in list order, so a caller has to give
    // them in the order of the placeholders in its SQL.
    int index = 1;
    for (const CString& text : texts)
        statement.BindTextUtf8(index++, text);
    return statement.Run(error);
}

bool CGoogleCalendarCache::LoadIdSet(const char* sql, std::set<CString>& ids, CString& error)
{
    CSqliteStatement query = m_db.Prepare(sql, error);
    return query.IsValid() && query.ForEachRow(error, [&](const CSqliteStatement& row) {
        // The id has to be the first column of the query. Ids are trimmed, blank ones are dropped,
        // and a set that already holds ids keeps them.
        const CString id = Trimmed(row.ColumnText(0));
        if (!id.IsEmpty())
            ids.insert(id);
    });
}

bool CGoogleCalendarCache::CacheGoogleCalendarEvent(const GoogleCalendarEvent& event, CString& error)
{
    CSqliteStatement upsert = m_db.Prepare(kUpsertEvent, error);
    if (!upsert.IsValid())
        return false;
    // These nine texts fill parameters 1 to 9 in the order of the column list. The numbered binds
    // below continue at 10, so another text added here would shift all of them.
    const CString texts[] = {event.eventId,   event.summary,  event.location, event.description,   event.status,
                             event.eventType, event.htmlLink, event.updated,  event.reminderMethod};
    int index = 1;
    for (const CString& text : texts)
        upsert.BindTextUtf8(index++, text);
    upsert.BindInt(10, event.reminderMinutes);
    upsert.BindInt(11, event.reminderUseDefault ? 1 : 0);
    // Both times are stored as text, and LoadCachedGoogleEvents parses them again with the help of
    // the all-day flag.
    upsert.BindTextUtf8(12, FormatGoogleDateTime(event.start));
    upsert.BindTextUtf8(13, FormatGoogleDateTime(event.finish));
    upsert.BindInt(14, event.allDay ? 1 : 0);
    return upsert.Run(error);
}

bool CGoogleCalendarCache::DeleteCachedGoogleEvent(const CString& eventId, CString& error)
{
    return RunWrite("DELETE FROM google_calendar_events WHERE event_id = ?;", {eventId}, error);
}

bool CGoogleCalendarCache::LoadCachedGoogleEvents(std::vector<GoogleCalendarEvent>& events, CString& error)
{
    CSqliteStatement query = m_db.Prepare(kSelectEvents, error);
    return query.IsValid() && query.ForEachRow(error, [&](const CSqliteStatement& row) {
        GoogleCalendarEvent event;
        event.eventId = Trimmed(row.ColumnText(0));
        event.summary = Trimmed(row.ColumnText(1));
        event.location = row.ColumnText(2);
        event.description = row.ColumnText(3);
        event.status = row.ColumnText(4);
        event.eventType = row.ColumnText(5);
        event.htmlLink = row.ColumnText(6);
        event.updated = row.ColumnText(7);
        event.reminderMethod = row.ColumnText(8);
        event.reminderMinutes = row.ColumnInt(9);
        event.reminderUseDefault = row.ColumnInt(10) != 0;
        // Read ahead of its column order because parsing the start and finish depends on it.
        event.allDay = row.ColumnInt(13) != 0;
        // A row without an id or with an unreadable start is left out, and the load goes on with
        // the next row instead of failing.
        if (event.eventId.IsEmpty() || !ParseGoogleDateText(row.ColumnText(11), event.allDay, event.start))
            return;
        if (event.summary.IsEmpty())
            event.summary = L"(No title)";
        // Makes sure each loaded event ends after it starts. A finish that cannot be read, lies
        // before the start or counts as equal to it is replaced. The span is in days, so an
        // all-day event gets 1.0 and a timed one 1/24, an hour: an event from 09:00 to 09:00
        // becomes 09:00 to 10:00.
        if (!ParseGoogleDateText(row.ColumnText(12), event.allDay, event.finish) || event.finish <= event.start
            || GoogleDateTimesEqual(event.finish, event.start))
            event.finish = event.start + COleDateTimeSpan(event.allDay ? 1.0 : 1.0 / 24.0);
        events.push_back(std::move(event));
    });
}

bool CGoogleCalendarCache::QueueGoogleCalendarDeletion(const CString& eventId, CString& error)
{
    const CString id = Trimmed(eventId);
    // A blank id returns true without touching the database, so callers need not filter events
    // that never reached Google. Queuing an id again only renews its time.
    return id.IsEmpty()
           || RunWrite("INSERT INTO google_calendar_deleted_events (event_id, deleted_at) VALUES (?, "
                       "CURRENT_TIMESTAMP) ON CONFLICT(event_id) DO UPDATE SET deleted_at = CURRENT_TIMESTAMP;",
                       {id}, error);
}

bool CGoogleCalendarCache::LoadPendingGoogleDeletions(std::set<CString>& ids, CString& error)
{
    return LoadIdSet("SELECT event_id FROM google_calendar_deleted_events;", ids, error);
}

bool CGoogleCalendarCache::RemovePendingGoogleDeletion(const CString& eventId, CString& error)
{
    // The id is compared as given, while the queue stores it trimmed, so pass it in the form
    // LoadPendingGoogleDeletions returns.
    return RunWrite("DELETE FROM google_calendar_deleted_events WHERE event_id = ?;", {eventId}, error);
}

bool CGoogleCalendarCache::LoadGoogleEventMap(std::map<CString, CString>& map, CString& error)
{
    CSqliteStatement query = m_db.Prepare("SELECT local_key, google_event_id FROM google_calendar_event_map;", error);
    // A key that is already in the caller's map takes the stored value, and keys missing from the
    // table stay in the map.
    return query.IsValid()
           && query.ForEachRow(error, [&](const CSqliteStatement& row) { map[row.ColumnText(0)] = row.ColumnText(1); });
}

bool CGoogleCalendarCache::SaveGoogleEventMapEntry(const CString& localKey, const CString& eventId, CString& error)
{
    // A key holds one event id at a time: saving it again points it to the new event and drops the
    // old link.
    return RunWrite("INSERT INTO google_calendar_event_map (local_key, google_event_id, updated_at) VALUES (?, ?, "
                    "CURRENT_TIMESTAMP) ON CONFLICT(local_key) DO UPDATE SET google_event_id = "
                    "excluded.google_event_id, updated_at = CURRENT_TIMESTAMP;",
                    {localKey, eventId}, error);
}

bool CGoogleCalendarCache::DeleteGoogleEventMapByKey(const CString& localKey, CString& error)
{
    return RunWrite("DELETE FROM google_calendar_event_map WHERE local_key = ?;", {localKey}, error);
}

bool CGoogleCalendarCache::DeleteGoogleEventMapByEventId(const CString& eventId, CString& error)
{
    // Removes every local key that points to the event, unlike the delete by key, which affects
    // one row at most.
    return RunWrite("DELETE FROM google_calendar_event_map WHERE google_event_id = ?;", {eventId}, error);
}

bool CGoogleCalendarCache::MarkGoogleEventDirty(const CString& eventId, CString& error)
{
    const CString id = Trimmed(eventId);
    // Works like the deletion queue: a blank id succeeds without a write, and a repeated mark
    // renews the time. The two tables are independent, so marking an event as changed does not
    // take it off the deletion queue.
    return id.IsEmpty()
           || RunWrite("INSERT INTO google_calendar_dirty_events (event_id, dirty_at) VALUES (?, CURRENT_TIMESTAMP) ON "
                       "CONFLICT(event_id) DO UPDATE SET dirty_at = CURRENT_TIMESTAMP;",
                       {id}, error);
}

bool CGoogleCalendarCache::LoadDirtyGoogleEvents(std::set<CString>& ids, CString& error)
{
    return LoadIdSet("SELECT event_id FROM google_calendar_dirty_events;", ids, error);
}

bool CGoogleCalendarCache::RemoveDirtyGoogleEvent(const CString& eventId, CString& error)
{
    // Clears the mark only; the cached event and its map entry stay.
    return RunWrite("DELETE FROM google_calendar_dirty_events WHERE event_id = ?;", {eventId}, error);
}
