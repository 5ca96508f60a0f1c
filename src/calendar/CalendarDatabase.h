#pragma once

#include "platform/CString.h"

#include <QtCore/QByteArray>

#include <cstdint>
#include <iosfwd>
#include <vector>

class CSqliteDatabase;

// One row of calendar_entries: one appointment (a series travels whole in
// recurrenceData, an archive of the master). Colours keep the bits of a
// 0x00BBGGRR colour (0xFF000000 is "automatic"); times are the planner's
// date values (days since 1899-12-30, wall time).
struct CalendarEntry
{
    CString entryId;
    double start = 0.0;
    double finish = 0.0;
    CString description;
    int allDay = 0;
    int backgroundColor = 0;
    int foregroundColor = 0;
    int durationColor = 0;
    CString images;
    std::uint32_t resourceId = 0;
    CString location;
    CString memo;
    int importance = 0;
    int isPrivate = 0;
    CString googleEventId;
    int reminderMinutes = -1;
    CString reminderMethod;
    QByteArray recurrenceData; // empty for NULL

    friend bool operator==(const CalendarEntry&, const CalendarEntry&) = default;
};
void PrintTo(const CalendarEntry& entry, std::ostream* os);

// The calendar's database, calendar.db.sqlite in the databases folder. Every
// call opens its own connection and closes it again; the Google and Microsoft
// tables in the same file belong to the sync code, which opens the file by
// this path too. Each call returns false and fills error with one sentence on
// failure ("SQLite error: ..." for a failed statement). Texts are UTF-8.

CString GetCalendarDatabasePath();
// Opens and prepares a connection: busy time-out 15 s, WAL, and the tables.
bool OpenCalendarDatabase(CSqliteDatabase& db, CString& error);
// Whether the appointments live in calendar_entries (the row-storage marker
// of calendar_meta); a database without it is new or of the old one-blob kind.
bool HasCalendarRowStorage(bool& present, CString& error);
// The old one-blob calendar (calendar_state row 1); empty when there is none.
bool ReadLegacyCalendarBlob(QByteArray& blob, CString& error);
// Copies the old blob into calendar_state_backup, unless a copy is there.
bool BackupLegacyCalendarBlob(CString& error);
// Every row, by start time and entry id.
bool LoadCalendarEntries(std::vector<CalendarEntry>& rows, CString& error);
// Makes calendar_entries hold exactly these rows, in one transaction, and
// sets the row-storage marker; nothing changes when any row fails (a row
// without entry id fails the save).
bool SaveCalendarEntries(const std::vector<CalendarEntry>& rows, CString& error);
// The same end state from a known start: stored is what calendar_entries
// holds now (the rows last loaded or saved). Writes only the rows that are
// new or differ from stored and deletes the stored rows that rows lacks, in one
// transaction, and sets the marker; nothing changes when any row fails.
bool SaveCalendarEntryChanges(const std::vector<CalendarEntry>& stored, const std::vector<CalendarEntry>& rows,
                              CString& error);
