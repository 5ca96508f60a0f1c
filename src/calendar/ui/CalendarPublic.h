#pragma once

#include "core/ui/OrganizerView.h"
#include "platform/CString.h"
#include "platform/OleDateTime.h"

// The calendar view's entry points that other areas call (the home
// dashboard opens an appointment, the side assistant starts one or lists a
// range). The calendar view implements them; a caller finds them on the
// document's view of the calendar mode:
//
//     if (ICalendarViewEntries* calendar = AsCalendarViewEntries(document->GetOrCreateView(kViewModeCalendar)))
//         calendar->ShowAgenda(from, to);
class ICalendarViewEntries
{
public:
    // Finds the appointment (or the occurrence of a series at that start)
    // and opens it in its editor window; false when no appointment carries
    // the entry id.
    virtual bool OpenAppointmentByEntry(const CString& entryId, const COleDateTime& start,
                                        const COleDateTime& finish) = 0;
    // A new appointment on that day at the first working hour; an invalid
    // date behaves as OnNewAppointment.
    virtual void NewAppointmentOnDate(const COleDateTime& date) = 0;
    // A new appointment at the planner's selection.
    virtual void OnNewAppointment() = 0;
    // The results list with the appointments of the range; the number
    // listed, or -1.
    virtual int ShowAppointmentsInRange(const COleDateTime& from, const COleDateTime& to) = 0;
    // The agenda of the range (appointments, then tasks); the number of
    // rows, or -1.
    virtual int ShowAgenda(const COleDateTime& from, const COleDateTime& to) = 0;

protected:
    ~ICalendarViewEntries() = default;
};

// The entry points of a view, or null when it is not the calendar view.
inline ICalendarViewEntries* AsCalendarViewEntries(COrganizerView* view)
{
    return dynamic_cast<ICalendarViewEntries*>(view);
}
