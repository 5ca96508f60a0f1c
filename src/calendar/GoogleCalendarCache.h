#pragma once

#include "platform/CString.h"
#include "platform/Sqlite.h"

#include <map>
#include <set>
#include <vector>

struct GoogleCalendarEvent;

// What the Google sync keeps between runs, in tables of calendar.db.sqlite
// beside the calendar store's own:
// - google_calendar_events: a copy of every ordinary Google event the last
//   import saw, from which the calendar shows Google's appointments at
//   start-up without the network;
// - google_calendar_event_map: an appointment's map key (MakeGoogleMapKey)
//   and the id of the Google event it was sent as;
// - google_calendar_deleted_events: Google events whose appointments were
//   deleted here and that are still to be deleted at Google;
// - google_calendar_dirty_events: Google events whose linked appointments
//   were changed here and that are still to be sent, so that Google's copy
//   does not replace the change first.
//
// One object is one connection: it is opened (and the tables made) once, and
// each call runs one statement that commits by itself. A sync holds one for
// its whole run; the other callers open one for the call. Every failure
// returns false with "SQLite error: ..." in error. Texts are UTF-8.
class CGoogleCalendarCache
{
public:
    // Opens the calendar database (busy time-out 15 s, WAL) and makes the
    // tables, adding the columns older versions lack.
    bool Open(CString& error);
    bool IsOpen() const { return m_db.IsOpen(); }

    // Inserts the event or replaces the row of its id.
    bool CacheGoogleCalendarEvent(const GoogleCalendarEvent& event, CString& error);
    bool DeleteCachedGoogleEvent(const CString& eventId, CString& error);
    // Every cached event by start time. Rows whose times cannot be read are
    // skipped, as are rows without an id.
    bool LoadCachedGoogleEvents(std::vector<GoogleCalendarEvent>& events, CString& error);

    // A blank id (after trimming) is no deletion: true, nothing written.
    bool QueueGoogleCalendarDeletion(const CString& eventId, CString& error);
    // Adds every trimmed, non-blank id.
    bool LoadPendingGoogleDeletions(std::set<CString>& ids, CString& error);
    bool RemovePendingGoogleDeletion(const CString& eventId, CString& error);

    // map[local_key] = google_event_id of every row.
    bool LoadGoogleEventMap(std::map<CString, CString>& map, CString& error);
    bool SaveGoogleEventMapEntry(const CString& localKey, const CString& eventId, CString& error);
    bool DeleteGoogleEventMapByKey(const CString& localKey, CString& error);
    bool DeleteGoogleEventMapByEventId(const CString& eventId, CString& error);

    // The same form as the deletions: a blank id writes nothing.
    bool MarkGoogleEventDirty(const CString& eventId, CString& error);
    // Adds every trimmed, non-blank id.
    bool LoadDirtyGoogleEvents(std::set<CString>& ids, CString& error);
    bool RemoveDirtyGoogleEvent(const CString& eventId, CString& error);

private:
    // Prepares, binds the texts in order and runs one write.
    bool RunWrite(const char* sql, std::initializer_list<CString> texts, CString& error);
    bool LoadIdSet(const char* sql, std::set<CString>& ids, CString& error);

    CSqliteDatabase m_db;
};
