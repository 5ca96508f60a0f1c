#pragma once

#include "calendar/CalendarDatabase.h"
#include "calendar/CalendarSources.h"

#include <vector>

class CAppointmentStorage;

// The calendar between the planner's appointment storage and the database:
// the rows as last loaded or saved (the entry cache), the source filter, the
// first load (with the one-time move from the old one-blob format), the save
// of the planner into the rows, the planner archive and the archive file.
// The calendar view owns one and shows the errors it returns. User-interface
// thread only.
class CCalendarStore
{
public:
    explicit CCalendarStore(CAppointmentStorage& storage) : m_storage(storage) {}

    // Sources shown in the planner (bits of CalendarSource); starts with all.
    int GetSourceMask() const { return m_sourceMask; }
    // Stores mask & 7; the caller rebuilds the planner when it wants to.
    void SetSourceMask(int mask) { m_sourceMask = mask & kCalendarSourceAll; }
    bool IsLoading() const { return m_loading; }
    void SetLoading(bool loading) { m_loading = loading; }
    // The first load succeeded: only then are saves made.
    bool IsLoaded() const { return m_loaded; }
    const std::vector<CalendarEntry>& GetEntries() const { return m_entries; }
    bool AreEntriesValid() const { return m_entriesValid; }

    // Fills the planner from the database for the first time: from the rows
    // when the database keeps rows, else from the old one-blob calendar (kept
    // in calendar_state, copied once into calendar_state_backup), which is
    // then saved as rows. An old blob that cannot be read gives an empty
    // calendar and a notice for the user naming where the old data stays.
    // Sets IsLoaded() on success.
    bool LoadCalendarFromStorage(CString& error, CString& notice);

    // Refills the entry cache from the database; a failure empties it.
    bool ReloadStoredEntries(CString& error);
    // Replaces the planner's appointments by those of the cached rows whose
    // source is in mask; of rows with one Google event id only the first.
    bool RebuildPlannerFromEntries(int mask);
    bool ReloadAndRebuildPlanner(int mask, CString& error);
    // Writes the planner's appointments as the rows (not before a successful
    // first load, not while it runs: false with an empty error). Of two
    // appointments with one Google event id the first is saved. While a
    // source is hidden, the cached rows of the hidden sources are kept as
    // they are beside the shown appointments. On success the entry cache
    // holds the saved rows.
    bool SaveCalendarToStorage(CString& error);

    // The planner archive: int32 0 (no resources), then the list of every
    // appointment of the planner (a count, then the objects).
    QByteArray StorePlannerArchive() const;
    // Reads a planner archive into the planner, replacing what it holds. A
    // non-zero resource flag leaves the planner as it is. A damaged archive
    // fails and leaves the planner as it is.
    bool LoadPlannerArchive(const QByteArray& bytes, CString& error);

    // organizer_calendar.dat in folder (which ends with "/"): the int32 magic
    // 0x53474342 ("BCGS"), the int32 archive version 0, the planner archive.
    // Written through a save file, so a failed write leaves the old file.
    bool SaveArchiveFile(const CString& folder, CString& error) const;
    bool LoadArchiveFile(const CString& folder, CString& error);

private:
    bool SaveAfterLoad(CString& error);

    CAppointmentStorage& m_storage;
    std::vector<CalendarEntry> m_entries;
    bool m_entriesValid = false;
    int m_sourceMask = kCalendarSourceAll;
    bool m_loading = false;
    bool m_loaded = false;
    int m_archiveVersion = 0;
};
