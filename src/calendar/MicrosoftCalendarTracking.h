#pragma once

#include "platform/CString.h"

#include <set>

class CSqliteDatabase;

// What the next Microsoft calendar sync must do for appointments the user
// changed or deleted since the last one: two tables of Graph event ids in
// calendar.db.sqlite, microsoft_calendar_dirty_events (changed, to upload)
// and microsoft_calendar_deleted_events (deleted, to delete on Graph). An id
// is kept once per table; repeating it only renews its time. Every call
// opens its own connection, runs one statement and closes it; failures read
// "SQLite error: ...". Ids are trimmed UTF-8 text.

// Opens the calendar database (busy time-out 15 s, WAL) and creates the two
// tables when they are missing.
bool OpenMicrosoftCalendarTables(CSqliteDatabase& db, CString& error);

// The Add calls trim the id and succeed without touching the database when
// it is empty; the Remove calls take the id as it is.
bool AddMicrosoftDeletedEvent(const CString& eventId, CString& error);
bool AddMicrosoftDirtyEvent(const CString& eventId, CString& error);
bool RemoveMicrosoftDeletedEvent(const CString& eventId, CString& error);
bool RemoveMicrosoftDirtyEvent(const CString& eventId, CString& error);

// Adds every stored deleted id to ids.
bool LoadMicrosoftDeletedEventIds(std::set<CString>& ids, CString& error);
// Makes ids hold exactly the stored dirty ids.
bool LoadMicrosoftDirtyEventIds(std::set<CString>& ids, CString& error);
