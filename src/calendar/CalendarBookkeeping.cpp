/*
 * Queues calendar edits and deletions for the Google and Microsoft sync, and decides how much a
 * deletion covers. The observer passes updates to MarkCalendarAppointmentChanged and deletions to
 * AnswerCalendarDeletion, then calls its change callback unless it is quiet. A failure with one
 * service is journalled and does not stop the attempt with the other.
 */
#include "calendar/CalendarBookkeeping.h"

#include "calendar/GoogleCalendarSync.h"
#include "calendar/MicrosoftCalendarSync.h"
#include "calendar/SyncRemovalGuard.h"
#include "core/Journal.h"

namespace {

void JournalBookkeepingFailure(const wchar_t* what, const CString& error)
{
    WriteJournalError(CString(L"Calendar"), CString(what) + CString(L": ") + error);
}

} // namespace

void MarkCalendarAppointmentChanged(const CPlannerAppointment& appointment)
{
    CString error;
    if (!MarkGoogleEventDirty(appointment, error))
        JournalBookkeepingFailure(L"Google change not queued", error);
    // Both services share the string, so it is emptied to keep Google's text out of a Microsoft
    // entry.
    error.Empty();
    if (!MarkMicrosoftEventDirty(appointment, error))
        JournalBookkeepingFailure(L"Microsoft change not queued", error);
}

bool RecordCalendarAppointmentDeletion(const CPlannerAppointment& appointment)
{
    if (IsGoogleSyncRemovingAppointment())
        return true;
    bool recorded = true;
    CString error;
    if (!RecordGoogleCalendarDeletion(appointment, error)) {
        JournalBookkeepingFailure(L"Google deletion not queued", error);
        recorded = false;
    }
    error.Empty();
    if (!RecordMicrosoftCalendarDeletion(appointment, error)) {
        JournalBookkeepingFailure(L"Microsoft deletion not queued", error);
        recorded = false;
    }
    return recorded;
}

// Returns -1 to cancel, 0 to delete just the given appointment and 1 to delete its whole series.
int AnswerCalendarDeletion(const CAppointmentStorage& storage, const CPlannerAppointment& appointment,
                           bool insideMultiStep, const CalendarDeleteQuestion& ask)
{
    if (!appointment.IsOccurrence()) {
        RecordCalendarAppointmentDeletion(appointment);
        return 0;
    }
    // No question is asked inside a multi-step operation or a removal by the Google sync; the
    // occurrence alone goes.
    if (insideMultiStep || IsGoogleSyncRemovingAppointment())
        return 0;
    const CalendarDeleteChoice choice = ask ? ask(appointment) : CalendarDeleteChoice::Occurrence;
    if (choice == CalendarDeleteChoice::Cancel)
        return -1;
    if (choice == CalendarDeleteChoice::Occurrence)
        return 0;
    // For a whole series the deletion is recorded once, for the master.
    if (const CPlannerAppointment* master = storage.FindMaster(PlannerKey::FromAppointment(appointment)))
        RecordCalendarAppointmentDeletion(*master);
    return 1;
}

void CCalendarBookkeepingObserver::Changed()
{
    if (!m_quiet && m_changed)
        m_changed();
}

void CCalendarBookkeepingObserver::OnAppointmentAdded(const PlannerKey&)
{
    Changed();
}

bool CCalendarBookkeepingObserver::OnAppointmentUpdating(const PlannerKey&, const CPlannerAppointment&,
                                                         const COleDateTime&)
{
    return true;
}

void CCalendarBookkeepingObserver::OnAppointmentUpdated(const PlannerKey& key, const COleDateTime&)
{
    // An occurrence's key leads to its master, so the series is what gets marked.
    if (const CPlannerAppointment* master = m_storage.FindMaster(key))
        MarkCalendarAppointmentChanged(*master);
    Changed();
}

void CCalendarBookkeepingObserver::OnAllAppointmentsRemoved()
{
    Changed();
}

int CCalendarBookkeepingObserver::OnDeleteAppointment(const CPlannerAppointment& appointment, bool insideMultiStep)
{
    if (IsGoogleSyncRemovingAppointment())
        ++m_guardedRemovals;
    const int answer = AnswerCalendarDeletion(m_storage, appointment, insideMultiStep, m_ask);
    // Only a cancelled deletion, -1, is not reported as a change.
    if (answer >= 0)
        Changed();
    return answer;
}
