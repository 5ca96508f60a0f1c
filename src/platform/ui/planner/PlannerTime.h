#pragma once

#include "platform/OleDateTime.h"

#include <QtCore/QDate>
#include <QtCore/QString>

#include <vector>

// The planner lays out wall times: a straight line of seconds on which every
// day has 24 hours, also the days summer time begins and ends, so nothing it
// draws passes through the local clock (which has no 02:30 on the last
// Sunday of March).
inline constexpr qint64 kPlannerDaySeconds = 86400;

// Seconds since 1899-12-30 00:00 of a valid date value, and back.
qint64 PlannerWallSeconds(const COleDateTime& value);
COleDateTime PlannerWallValue(qint64 seconds);
QDate PlannerWallDay(qint64 seconds);
qint64 PlannerWallDayStart(const QDate& date);
// Seconds into the day, 0..86399.
int PlannerWallSecondOfDay(qint64 seconds);
// "HH:mm" of the time of day.
QString PlannerWallTimeText(qint64 seconds);

// The times of an appointment as its tip and the printed agenda give them:
// "09:00 - 10:30" within a day, with the days when it runs over several,
// only the days when it is an all-day appointment.
QString PlannerTimeRangeText(qint64 start, qint64 finish, bool allDay);

// The last day an appointment shows on: one that ends at midnight ends the
// day before, unless it starts that same midnight.
QDate PlannerLastDay(qint64 start, qint64 finish);

// An interval to place beside or below others: PackPlannerIntervals gives
// each the first lane free over its whole interval (lane) and the number of
// lanes its group of overlapping intervals needs (lanes). Two intervals
// overlap when one begins before the other ends.
struct PlannerInterval
{
    qint64 begin = 0;
    qint64 end = 0;
    int lane = 0;
    int lanes = 1;
};
// Packs in the order given; give them by begin, the longer first.
void PackPlannerIntervals(std::vector<PlannerInterval*>& intervals);
