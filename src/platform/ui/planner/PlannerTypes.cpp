/*
 * Holds the small lookups behind the planner's shared types: which view numbers are valid, how
 * many minutes a time scale code stands for, and readable names for hit areas. PrintTo joins the
 * area name with the wall time and the appointment key to describe a whole hit result on a stream.
 */
#include "platform/ui/planner/PlannerTypes.h"

#include "platform/ui/planner/PlannerTime.h"

#include <ostream>

bool IsPlannerViewType(int type)
{
    return type == kPlannerViewDay || type == kPlannerViewWorkWeek || type == kPlannerViewWeek
           || type == kPlannerViewMonth || type == kPlannerViewSchedule;
}

int PlannerTimeScaleMinutes(int code)
{
    static constexpr int kMinutes[kPlannerTimeScaleCount] = {60, 30, 20, 15, 10, 6, 5};
    // A code outside 0..6 falls back to 60 minutes, so callers get a positive slot length whatever
    // code they pass.
    return code >= 0 && code < kPlannerTimeScaleCount ? kMinutes[code] : kMinutes[0];
}

const char* PlannerAreaName(PlannerArea area)
{
    switch (area) {
    case PlannerArea::Nowhere:
        return "nowhere";
    case PlannerArea::TimeBar:
        return "time bar";
    case PlannerArea::DayCaption:
        return "day caption";
    case PlannerArea::WeekdayCaption:
        return "weekday caption";
    case PlannerArea::WeekNumber:
        return "week number";
    case PlannerArea::AllDayBand:
        return "all-day band";
    case PlannerArea::Slot:
        return "slot";
    case PlannerArea::DayCell:
        return "day cell";
    case PlannerArea::MoreArrow:
        return "more arrow";
    case PlannerArea::Appointment:
        return "appointment";
    }
    // Reached only by a value that matches none of the enumerators; there is no default case, so
    // compilers can warn when a new area lacks a name.
    return "?";
}

void PrintTo(const PlannerHitInfo& hit, std::ostream* os)
{
    *os << PlannerAreaName(hit.area);
    if (hit.date.IsValid()) {
        // PlannerWallTimeText stops at the minutes, so the seconds are added by hand, padded to
        // two digits.
        const qint64 seconds = PlannerWallSeconds(hit.date);
        *os << " at " << PlannerWallDay(seconds).toString(Qt::ISODate).toStdString() << " "
            << PlannerWallTimeText(seconds).toStdString() << ":"
            << QString::number(PlannerWallSecondOfDay(seconds) % 60).rightJustified(2, QLatin1Char('0')).toStdString();
    }
    if (hit.IsAppointment()) {
        *os << " ";
        PrintTo(hit.appointment, os);
    }
}
