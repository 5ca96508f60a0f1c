#pragma once

#include "platform/planner/AppointmentStorage.h"

#include <functional>

// What the calendar does when the user changes or deletes appointments in the
// planner, so the next Google and Microsoft syncs carry the change: a changed
// linked appointment is marked dirty at both services, a deleted one is
// queued for deletion at both. A removal a sync makes itself (under the sync
// removal guard) queues nothing. A failed queue write goes to the journal.
// User-interface thread only.

// Marks the appointment's Google and Microsoft events as changed here.
void MarkCalendarAppointmentChanged(const CPlannerAppointment& appointment);
// Queues the deletion of the appointment's Google and Microsoft events unless
// a sync is removing it; true when it queued (or had nothing to queue).
bool RecordCalendarAppointmentDeletion(const CPlannerAppointment& appointment);

// The user's answer to "this occurrence or the whole series?".
enum class CalendarDeleteChoice { Cancel, Occurrence, Series };
using CalendarDeleteQuestion = std::function<CalendarDeleteChoice(const CPlannerAppointment& occurrence)>;

// The storage's delete question: -1 keeps the appointment, 0 removes it (an
// occurrence alone), 1 removes the series of an occurrence. A single
// appointment or a series is queued for remote deletion as it is. An
// occurrence is asked about (not inside a multi-step change such as a
// paste): removing it alone queues nothing, since the series stays at the
// services; removing the series queues the series' master, which carries the
// links. Cancel queues nothing.
int AnswerCalendarDeletion(const CAppointmentStorage& storage, const CPlannerAppointment& appointment,
                           bool insideMultiStep, const CalendarDeleteQuestion& ask);

// The storage observer of the calendar: the bookkeeping above, and the
// owner's notices (a change to store) through the callbacks.
class CCalendarBookkeepingObserver : public IAppointmentStorageObserver
{
public:
    explicit CCalendarBookkeepingObserver(CAppointmentStorage& storage) : m_storage(storage) {}

    // Called after every change the user's edits or a rebuild make.
    void SetChangedCallback(std::function<void()> changed) { m_changed = std::move(changed); }
    // Asked for occurrences; none: the occurrence alone.
    void SetDeleteQuestion(CalendarDeleteQuestion ask) { m_ask = std::move(ask); }
    // While set, additions are not the user's (a rebuild from the rows): no
    // change callback.
    void SetQuiet(bool quiet) { m_quiet = quiet; }

    void OnAppointmentAdded(const PlannerKey& key) override;
    bool OnAppointmentUpdating(const PlannerKey& key, const CPlannerAppointment& changed,
                               const COleDateTime& previousStart) override;
    void OnAppointmentUpdated(const PlannerKey& key, const COleDateTime& previousStart) override;
    void OnAllAppointmentsRemoved() override;
    int OnDeleteAppointment(const CPlannerAppointment& appointment, bool insideMultiStep) override;

    // Removals a sync made itself.
    int GuardedRemovals() const { return m_guardedRemovals; }

private:
    void Changed();

    CAppointmentStorage& m_storage;
    std::function<void()> m_changed;
    CalendarDeleteQuestion m_ask;
    bool m_quiet = false;
    int m_guardedRemovals = 0;
};
