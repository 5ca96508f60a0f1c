/*
 * Turns OLE date values into a straight count of wall seconds since 1899-12-30 and back, and
 * derives calendar days, times of day, display texts and lane placement from such counts. FloorDiv
 * is the base of the day arithmetic: it splits a count into a day number and a remainder that is
 * not negative, so times before the epoch fall on the right day. The functions keep no state
 * between calls, and PackPlannerIntervals alone writes to what it is given.
 */
#include "platform/ui/planner/PlannerTime.h"

#include <QtCore/QLocale>

#include <algorithm>
#include <cmath>

namespace {

const QDate kPlannerEpoch(1899, 12, 30);

// Integer division cuts toward zero, which would put the second before the epoch on day 0;
// stepping down gives -1 / 86400 = -1. The divisor must be positive.
qint64 FloorDiv(qint64 value, qint64 divisor)
{
    qint64 quotient = value / divisor;
    if (value % divisor != 0 && value < 0)
        --quotient;
    return quotient;
}

} // namespace

qint64 PlannerWallSeconds(const COleDateTime& value)
{
    // Before the epoch the stored fraction still counts forward from midnight.
    double linear = value.m_dt;
    // A value of -1.25 means 06:00 on 1899-12-29: whole is -1, the fraction counts forward as
    // 0.25, so linear becomes -0.75 and the result -64800 seconds.
    if (linear < 0.0) {
        const double whole = std::trunc(linear);
        linear = whole + std::fabs(linear - whole);
    }
    // Most times of day have no exact double, so cutting off instead of rounding could lose a
    // second.
    return std::llround(linear * static_cast<double>(kPlannerDaySeconds));
}

COleDateTime PlannerWallValue(qint64 seconds)
{
    const qint64 days = FloorDiv(seconds, kPlannerDaySeconds);
    const double fraction =
        static_cast<double>(seconds - days * kPlannerDaySeconds) / static_cast<double>(kPlannerDaySeconds);
    // Mirrors PlannerWallSeconds: -64800 splits into day -1 and fraction 0.25, which must be
    // stored as -1.25, not -0.75.
    return COleDateTime(days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction);
}

QDate PlannerWallDay(qint64 seconds)
{
    return kPlannerEpoch.addDays(FloorDiv(seconds, kPlannerDaySeconds));
}

qint64 PlannerWallDayStart(const QDate& date)
{
    return kPlannerEpoch.daysTo(date) * kPlannerDaySeconds;
}

int PlannerWallSecondOfDay(qint64 seconds)
{
    return static_cast<int>(seconds - FloorDiv(seconds, kPlannerDaySeconds) * kPlannerDaySeconds);
}

QString PlannerWallTimeText(qint64 seconds)
{
    const int second = PlannerWallSecondOfDay(seconds);
    return QStringLiteral("%1:%2")
        .arg(second / 3600, 2, 10, QLatin1Char('0'))
        .arg(second / 60 % 60, 2, 10, QLatin1Char('0'));
}

QString PlannerTimeRangeText(qint64 start, qint64 finish, bool allDay)
{
    const QLocale locale;
    const QDate first = PlannerWallDay(start);
    const QDate last = PlannerLastDay(start, finish);
    const auto dayText = [&](const QDate& day) { return locale.toString(day, QStringLiteral("ddd d MMM")); };
    if (allDay)
        return first == last ? dayText(first) : dayText(first) + QStringLiteral(" - ") + dayText(last);
    // The second test catches an end at the next midnight: 22:00 to 00:00 lies on two dates but
    // shows on one day, so it prints without days.
    if (PlannerWallDay(finish) == first || (last == first && finish > start))
        return PlannerWallTimeText(start) + QStringLiteral(" - ") + PlannerWallTimeText(finish);
    return dayText(first) + QLatin1Char(' ') + PlannerWallTimeText(start) + QStringLiteral(" - ")
           + dayText(PlannerWallDay(finish)) + QLatin1Char(' ') + PlannerWallTimeText(finish);
}

QDate PlannerLastDay(qint64 start, qint64 finish)
{
    const QDate first = PlannerWallDay(start);
    if (finish <= start)
        return first;
    const QDate last = PlannerWallDay(finish);
    if (last > first && PlannerWallSecondOfDay(finish) == 0)
        return last.addDays(-1);
    return last;
}

void PackPlannerIntervals(std::vector<PlannerInterval*>& intervals)
{
    // laneEnds[i]: where the last interval put in lane i ends.
    std::vector<qint64> laneEnds;
    std::size_t groupStart = 0;
    qint64 groupEnd = 0;
    const auto closeGroup = [&](std::size_t end) {
        const int lanes = static_cast<int>(laneEnds.size());
        for (std::size_t i = groupStart; i < end; ++i)
            intervals[i]->lanes = std::max(1, lanes);
        laneEnds.clear();
    };
    for (std::size_t i = 0; i < intervals.size(); ++i) {
        PlannerInterval& interval = *intervals[i];
        // An empty or reversed interval counts as one second long, so two at the same instant
        // still get different lanes.
        const qint64 end = std::max(interval.end, interval.begin + 1);
        // A group ends where an interval begins at or after the latest end so far. This relies on
        // the input being ordered by begin.
        if (i > groupStart && interval.begin >= groupEnd) {
            closeGroup(i);
            groupStart = i;
        }
        if (i == groupStart)
            groupEnd = end;
        groupEnd = std::max(groupEnd, end);
        // For 9-11, 9-10 and 10-12 the lanes are 0, 1 and 1, since lane 1 is free again at 10; all
        // three then get lanes = 2.
        auto free = std::find_if(laneEnds.begin(), laneEnds.end(), [&](qint64 e) { return e <= interval.begin; });
        if (free == laneEnds.end()) {
            interval.lane = static_cast<int>(laneEnds.size());
            laneEnds.push_back(end);
        } else {
            interval.lane = static_cast<int>(free - laneEnds.begin());
            *free = end;
        }
    }
    // The last group has no successor to close it in the loop.
    closeGroup(intervals.size());
}
