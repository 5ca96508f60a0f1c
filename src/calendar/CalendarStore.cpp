/*
 * Moves appointments between the planner's storage, a cache of database rows and the database, and
 * to and from a binary archive. Loading fills the cache and builds the planner from it, or decodes
 * the old blob and saves it as rows at once. Saving turns the planner back into rows, adds cached
 * rows that the source filter hides, and writes the result with the cache as the baseline. The two
 * state flags block saves until a load has succeeded, so a planner that was not filled cannot
 * replace the stored rows.
 */
#include "calendar/CalendarStore.h"

#include "calendar/Appointment.h"
#include "calendar/CalendarConversion.h"
#include "platform/planner/AppointmentStorage.h"

#include <QtCore/QFile>
#include <QtCore/QSaveFile>

#include <set>

namespace {

constexpr std::int32_t kArchiveFileMagic = 0x53474342; // "BCGS"
const wchar_t* const kArchiveFileName = L"organizer_calendar.dat";

CString TrimmedGoogleId(const CString& id)
{
    CString trimmed = id;
    return trimmed.Trim();
}

} // namespace

bool CCalendarStore::ReloadStoredEntries(CString& error)
{
    // The flag tells an empty table from a failed read: both leave the cache empty, but only the
    // first may serve as the baseline of a later save.
    m_entriesValid = LoadCalendarEntries(m_entries, error);
    if (!m_entriesValid)
        m_entries.clear();
    return m_entriesValid;
}

bool CCalendarStore::RebuildPlannerFromEntries(int mask)
{
    m_storage.RemoveAll();
    std::set<CString> seenGoogleIds;
    for (const CalendarEntry& row : m_entries) {
        // Rows left out here exist only in the cache afterwards, which is why a save with a hidden
        // source has to merge them back from there.
        if (!IsEntryInSourceMask(row, mask))
            continue;
        // Ids are compared without surrounding blanks. Rows with no Google id are never treated as
        // duplicates of each other.
        const CString googleId = TrimmedGoogleId(row.googleEventId);
        if (!googleId.IsEmpty() && !seenGoogleIds.insert(googleId).second)
            continue; // a second appointment for one Google event
        m_storage.Add(BuildAppointmentFromEntry(row));
    }
    return true;
}

bool CCalendarStore::ReloadAndRebuildPlanner(int mask, CString& error)
{
    // When the reload fails the rebuild is skipped, so the planner keeps the appointments it had.
    return ReloadStoredEntries(error) && RebuildPlannerFromEntries(mask);
}

bool CCalendarStore::SaveCalendarToStorage(CString& error)
{
    // Emptied first, so that a false result with no text means the save was refused, not that it
    // failed.
    error.Empty();
    if (m_loading || !m_loaded)
        return false;
    // Rows of hidden sources come from the cache, so it must know them.
    const bool sourceHidden = m_sourceMask != kCalendarSourceAll;
    // Without this reload a save would hold only the shown appointments, and the rows of hidden
    // sources would be lost from the table.
    if (sourceHidden && !m_entriesValid && !ReloadStoredEntries(error))
        return false;

    std::vector<CalendarEntry> rows;
    rows.reserve(m_storage.Count() + (sourceHidden ? m_entries.size() : 0));
    std::set<CString> seenGoogleIds;
    std::set<CString> savedIds;
    for (const CPlannerAppointment* stored : m_storage.Masters()) {
        const auto* appointment = dynamic_cast<const CAppointment*>(stored);
        if (!appointment || appointment->IsOccurrence())
            continue;
        const CString googleId = TrimmedGoogleId(appointment->GetExternalEventId());
        if (!googleId.IsEmpty() && seenGoogleIds.count(googleId) > 0)
            continue; // the first appointment for one Google event is kept
        CalendarEntry row;
        // One appointment that cannot be converted ends the whole save before anything is written,
        // so the table and the cache stay as they were.
        if (!BuildEntryFromAppointment(*appointment, row)) {
            error = CString(L"A recurring appointment could not be prepared for storage.");
            return false;
        }
        if (!googleId.IsEmpty())
            seenGoogleIds.insert(googleId);
        savedIds.insert(row.entryId);
        rows.push_back(std::move(row));
    }
    if (sourceHidden) {
        for (const CalendarEntry& row : m_entries) {
            const CString googleId = TrimmedGoogleId(row.googleEventId);
            // A cached row of a shown source is dropped because the planner decides for it: if it
            // is missing there, it was deleted. With mask 5, a cached Microsoft row (5 & 4 = 4) is
            // skipped and a cached Google row (5 & 2 = 0) is carried over. The two id checks stop
            // a hidden row from being written again when the planner has already supplied a row
            // with that entry id or Google event id, as can happen when an appointment's source
            // has changed since the cache was filled.
            if (IsEntryInSourceMask(row, m_sourceMask) || savedIds.count(row.entryId) > 0
                || (!googleId.IsEmpty() && seenGoogleIds.count(googleId) > 0))
                continue;
            rows.push_back(row);
        }
    }
    // The entry cache is what the table holds since the last load or save:
    // only the difference is written. Without it the table is rewritten.
    const bool saved =
        m_entriesValid ? SaveCalendarEntryChanges(m_entries, rows, error) : SaveCalendarEntries(rows, error);
    if (!saved)
        return false;
    // Replaced only after a successful write, so a failed save keeps the earlier baseline for the
    // next attempt.
    m_entries = std::move(rows);
    m_entriesValid = true;
    return true;
}

bool CCalendarStore::SaveAfterLoad(CString& error)
{
    // The first load saves what it read while it still counts as loading.
    const bool loading = m_loading;
    // SaveCalendarToStorage refuses to run while loading or before a load has succeeded, so both
    // flags are switched for this one call. The loading flag then gets its former value back, and
    // a failed save takes the loaded flag back too, which keeps later saves blocked.
    m_loading = false;
    m_loaded = true;
    const bool saved = SaveCalendarToStorage(error);
    m_loading = loading;
    if (!saved)
        m_loaded = false;
    return saved;
}

bool CCalendarStore::LoadCalendarFromStorage(CString& error, CString& notice)
{
    notice.Empty();
    bool rowStorage = false;
    if (!HasCalendarRowStorage(rowStorage, error))
        return false;
    if (rowStorage) {
        // The result goes straight into the loaded flag, so rows that cannot be read leave saving
        // blocked.
        m_loaded = ReloadAndRebuildPlanner(m_sourceMask, error);
        return m_loaded;
    }

    QByteArray blob;
    if (!ReadLegacyCalendarBlob(blob, error))
        return false;
    if (!blob.isEmpty()) {
        // The backup comes before decoding and before any row is written. If it fails, the load
        // stops with the old blob as the only copy and nothing changed.
        if (!BackupLegacyCalendarBlob(error))
            return false;
        CString readError;
        if (!LoadPlannerArchive(blob, readError)) {
            // A failed decode leaves the storage as it was, so it is emptied here to make the
            // saved calendar really empty. The decoder's own text is dropped in favour of the
            // notice, and the load counts as a success.
            m_storage.RemoveAll();
            if (!SaveAfterLoad(error))
                return false;
            notice.Format(L"The previous calendar format could not be read. Tavmora Organizer started with a "
                          L"clean calendar and preserved the original data in calendar_state_backup inside:\n%s",
                          GetCalendarDatabasePath());
            return true;
        }
    }
    // Writes what came from the blob (nothing for a new database) and the
    // row-storage marker, so the rows are read from now on.
    return SaveAfterLoad(error);
}

QByteArray CCalendarStore::StorePlannerArchive() const
{
    CArchiveEncoder out;
    // This is the flag LoadPlannerArchive reads first; any other value would make it skip the
    // appointments that follow.
    out.WriteInt32(0);
    const std::vector<const CPlannerAppointment*> appointments = m_storage.Masters();
    out.WriteCount(appointments.size());
    for (const CPlannerAppointment* appointment : appointments)
        out.WriteObject(appointment);
    return out.TakeBytes();
}

bool CCalendarStore::LoadPlannerArchive(const QByteArray& bytes, CString& error)
{
    CArchiveDecoder in(bytes, CAppointment::ArchiveClasses());
    const std::int32_t resourceFlag = in.ReadInt32();
    if (!in.Failed() && resourceFlag != 0)
        return true; // a multi-resource planner's archive: not the calendar's
    std::vector<std::unique_ptr<CPlannerAppointment>> appointments;
    const std::uint64_t count = in.ReadCount(2);
    // The failure test in the loop condition ends decoding at the first bad read, so a damaged
    // count cannot keep the loop running over missing data.
    for (std::uint64_t i = 0; i < count && !in.Failed(); ++i) {
        std::unique_ptr<CArchiveObject> object = in.ReadObject();
        // The type is checked before ownership moves. An object of another class stays with its
        // first owner, is destroyed at the end of the pass and is left out without an error.
        if (auto* appointment = dynamic_cast<CPlannerAppointment*>(object.get())) {
            object.release();
            appointments.emplace_back(appointment);
        }
    }
    if (in.Failed()) {
        error = CArchiveDecoder::FaultText();
        return false;
    }
    // The planner is touched only once the whole archive has been decoded into the local list;
    // clearing it earlier would lose its appointments on a damaged archive.
    m_storage.RemoveAll();
    for (std::unique_ptr<CPlannerAppointment>& appointment : appointments)
        m_storage.Add(std::move(appointment));
    return true;
}

bool CCalendarStore::SaveArchiveFile(const CString& folder, CString& error) const
{
    const CString path = folder + CString(kArchiveFileName);
    CArchiveEncoder header;
    header.WriteInt32(kArchiveFileMagic);
    header.WriteInt32(m_archiveVersion);
    QSaveFile file(path.q());
    // The tests run in order and stop at the first failure, so commit is reached only after the
    // header and the archive have both been written. Until then the target file is not replaced.
    if (!file.open(QIODevice::WriteOnly) || file.write(header.Bytes()) < 0 || file.write(StorePlannerArchive()) < 0
        || !file.commit()) {
        error.Format(L"The calendar could not be saved to %s: %s", path, file.errorString());
        return false;
    }
    return true;
}

bool CCalendarStore::LoadArchiveFile(const CString& folder, CString& error)
{
    const CString path = folder + CString(kArchiveFileName);
    QFile file(path.q());
    if (!file.open(QIODevice::ReadOnly)) {
        error.Format(L"The calendar could not be read from %s: %s", path, file.errorString());
        return false;
    }
    const QByteArray bytes = file.readAll();
    // Only two integers are read with this decoder, so it needs no classes. The objects are
    // decoded separately by LoadPlannerArchive.
    CArchiveDecoder header(bytes, {});
    const std::int32_t magic = header.ReadInt32();
    // The value is not compared with anything; reading it makes a file too short for the full
    // header fail the test below.
    header.ReadInt32(); // the archive version
    if (header.Failed() || magic != kArchiveFileMagic) {
        error.Format(L"The calendar could not be read from %s: %s", path, CArchiveDecoder::FaultText());
        return false;
    }
    // The header is two int32 values, 2 x 4 = 8 bytes, so the planner archive starts at offset 8
    // with its resource flag.
    if (!LoadPlannerArchive(bytes.mid(8), error)) {
        error.Format(L"The calendar could not be read from %s: %s", path, error);
        return false;
    }
    return true;
}
