#pragma once

#include "platform/planner/AppointmentStorage.h"

// Layouts of the planner. The numbers are the view types the program keeps
// in its options; 4 and 6 name no layout here.
enum PlannerViewType : int {
    kPlannerViewDay = 0,      // one or more day columns (up to seven)
    kPlannerViewWorkWeek = 1, // Monday to Friday as day columns
    kPlannerViewWeek = 2,     // seven day boxes in two columns
    kPlannerViewMonth = 3,    // weeks as rows of day cells
    kPlannerViewSchedule = 5, // the days as one line of time slots
};
bool IsPlannerViewType(int type);

// Draw flags. Hiding the Show As bar sets both bits of kPlannerDrawNoDurationBar;
// kPlannerDurationBarSwitch alone decides whether it is hidden.
enum PlannerDrawFlag : int {
    kPlannerDrawGradient = 0x001,
    kPlannerDrawRoundedCorners = 0x002,
    kPlannerDrawNoDurationBar = 0x110,
};
inline constexpr int kPlannerDurationBarSwitch = 0x100;

// Time scale codes 0..6: 60, 30, 20, 15, 10, 6 and 5 minutes a slot. Other
// codes read as 0.
int PlannerTimeScaleMinutes(int code);
inline constexpr int kPlannerTimeScaleCount = 7;

// Appointment tooltips: none, a plain text tip, or the owner's provider.
enum PlannerToolTipMode : int {
    kPlannerToolTipsOff = 0,
    kPlannerToolTipsPlain = 1,
    kPlannerToolTipsProvider = 2,
};

// What lies under a point of the planner.
enum class PlannerArea {
    Nowhere,        // outside every part: the corner over the hours, empty room
    TimeBar,        // the hours left of the day columns; the hours row of the schedule
    DayCaption,     // a day's caption: over a day column, atop a week or month
                    // cell, in the days row of the schedule
    WeekdayCaption, // the row of weekday names over the month
    WeekNumber,     // a week number left of a month row
    AllDayBand,     // the band of all-day and multi-day appointments under the captions
    Slot,           // a time slot of a day column or of the schedule
    DayCell,        // the free room of a week or month cell
    MoreArrow,      // the arrow that says appointments are hidden there
    Appointment,    // an appointment
};
const char* PlannerAreaName(PlannerArea area);

// Which part of an appointment a point is on: the edges resize it.
enum class PlannerAppointmentPart { None, Body, StartEdge, FinishEdge };

struct PlannerHitInfo
{
    PlannerArea area = PlannerArea::Nowhere;
    // The time under the point: the start of a slot; the day (midnight) of a
    // caption, cell, band, more arrow or week number (the week's first day);
    // over an appointment, the slot or day beneath it. Invalid elsewhere.
    COleDateTime date = InvalidDate();
    // The appointment, when area is Appointment.
    PlannerKey appointment;
    PlannerAppointmentPart part = PlannerAppointmentPart::None;

    bool IsAppointment() const { return area == PlannerArea::Appointment; }
    static COleDateTime InvalidDate()
    {
        COleDateTime none;
        none.SetStatus(COleDateTime::invalid);
        return none;
    }
};
void PrintTo(const PlannerHitInfo& hit, std::ostream* os);

// The clipboard and drag format of appointments: the archive of a list (a
// count, then the appointment objects, each a copy without its key).
inline constexpr char kPlannerAppointmentsMimeType[] = "application/x-tavmora-organizer.appointments";
// What a drag carries besides: which storage the appointments are in and
// their keys, so a drop within the program moves them instead of copying.
inline constexpr char kPlannerAppointmentKeysMimeType[] = "application/x-tavmora-organizer.appointment-keys";
