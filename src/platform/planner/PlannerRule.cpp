/*
 * Works out the calendar dates of a recurring series and saves and restores its rule. Each kind of
 * rule maps a date to a numbered period and lists a period's dates in ascending order; WalkDates
 * joins the two, jumping straight to the first period wanted and numbering occurrences so that a
 * count limit holds. The date queries are thin visitors over that walk. The start date anchors the
 * arithmetic, so validity has to be established before any period is computed. Saving and loading
 * share the field order that FieldRefs gives.
 */
#include "platform/planner/PlannerRule.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

// Day 0 of the OLE date scale; PlannerDateOf adds whole days to it.
const QDate kEpoch(1899, 12, 30);

// Rounds towards minus infinity where C++ division rounds towards zero: -1 by 7 gives -1, not 0. A
// date just before the start thus falls in period -1 and is not mixed up with period 0.
qint64 FloorDiv(qint64 value, qint64 divisor)
{
    qint64 quotient = value / divisor;
    if ((value % divisor != 0) && ((value < 0) != (divisor < 0)))
        --quotient;
    return quotient;
}

// Qt numbers Monday 1 and Sunday 7, so a Wednesday (3) moves back 2 days and a Monday stays put.
QDate MondayOf(const QDate& date)
{
    return date.addDays(1 - date.dayOfWeek());
}

// Numbers months in one unbroken line so that intervals can cross years: March 2024 is 2024 * 12 +
// 2 = 24290. The monthly DatesInPeriod undoes this.
qint64 MonthIndex(const QDate& date)
{
    return static_cast<qint64>(date.year()) * 12 + (date.month() - 1);
}

// Day D of a month, or its last day when the month is shorter.
QDate DayOfMonthClamped(int year, int month, int day)
{
    // A null date for an impossible year or month makes WalkDates stop instead of clamping against
    // a month of zero days.
    const QDate first(year, month, 1);
    if (!first.isValid())
        return QDate();
    return QDate(year, month, std::min(day, first.daysInMonth()));
}

bool FitsDayType(const QDate& date, int dayType)
{
    const int weekday = date.dayOfWeek(); // 1 Monday .. 7 Sunday
    switch (dayType) {
    case CPlannerRule::kAnyDay:
        return true;
    case CPlannerRule::kWeekday:
        return weekday <= 5;
    case CPlannerRule::kWeekendDay:
        return weekday >= 6;
    default:
        // Maps kMonday (3) to 1 and kSunday (9) to 7, which relies on the day types between them
        // running in weekday order.
        return weekday == dayType - CPlannerRule::kMonday + 1;
    }
}

// The first, second, third, fourth or last day of a type in a month.
QDate NthDayTypeOfMonth(int year, int month, int weekNumber, int dayType)
{
    const QDate first(year, month, 1);
    if (!first.isValid())
        return QDate();
    // Searches backwards from the month's end, so the first hit is the last day of the type,
    // whether that is its fourth or fifth.
    if (weekNumber == CPlannerRule::kLastWeek) {
        for (QDate d = first.addDays(first.daysInMonth() - 1); d >= first; d = d.addDays(-1)) {
            if (FitsDayType(d, dayType))
                return d;
        }
        return QDate();
    }
    int seen = 0;
    for (QDate d = first; d.month() == month; d = d.addDays(1)) {
        // The counter moves only on days that fit, because && skips it otherwise. Week number 1
        // with Monday passes the first Monday (0) and returns the second (1). Even 28 days hold
        // four of every weekday, so numbers 0 to 3 find a day in any month.
        if (FitsDayType(d, dayType) && seen++ == weekNumber)
            return d;
    }
    return QDate();
}

bool InRange(int value, int low, int high)
{
    return value >= low && value <= high;
}

// These names identify the classes in stored archives, so changing one cuts off existing data.
const char* const kRuleClassNames[] = {"CBCGPRecurrenceRuleDaily", "CBCGPRecurrenceRuleWeekly",
                                       "CBCGPRecurrenceRuleMonthly", "CBCGPRecurrenceRuleYearly"};

// Gives each type a creator without parameters, whose address fits the table below. The caller
// takes over ownership of the raw pointer.
template <int Type> CArchiveObject* CreateRuleOfType()
{
    return CPlannerRule::Create(Type).release();
}

// Must stay in the order of the Type values, as GetArchiveClass indexes it with the type minus 1.
const ArchiveClassInfo kRuleClasses[] = {
    {kRuleClassNames[0], 2, 1, &CreateRuleOfType<CPlannerRule::kDaily>},
    {kRuleClassNames[1], 2, 1, &CreateRuleOfType<CPlannerRule::kWeekly>},
    {kRuleClassNames[2], 2, 1, &CreateRuleOfType<CPlannerRule::kMonthly>},
    {kRuleClassNames[3], 2, 1, &CreateRuleOfType<CPlannerRule::kYearly>},
};

} // namespace

QDate PlannerDateOf(const COleDateTime& value)
{
    // NaN would pass the size comparison, hence the separate finite test. The limit, a little over
    // 8200 years either side of the epoch, keeps the later conversions to integers in range.
    if (!value.IsValid() || !std::isfinite(value.m_dt) || std::fabs(value.m_dt) > 3000000.0)
        return QDate();
    // Whole days, with a fraction that rounds to midnight counted as the next day.
    double whole = std::trunc(value.m_dt);
    // Compares in milliseconds: 45000.9999999999 has a fraction that rounds to 86400000, so it
    // counts as day 45001.
    if (std::llround(std::fabs(value.m_dt - whole) * 86400000.0) >= 86400000)
        whole += value.m_dt >= 0 ? 1.0 : -1.0;
    return kEpoch.addDays(static_cast<qint64>(whole));
}

COleDateTime PlannerDateValue(const QDate& date)
{
    return COleDateTime::FromDate(date);
}

std::unique_ptr<CPlannerRule> CPlannerRule::Create(int type)
{
    switch (type) {
    case kDaily:
        return std::make_unique<CPlannerDailyRule>();
    case kWeekly:
        return std::make_unique<CPlannerWeeklyRule>();
    case kMonthly:
        return std::make_unique<CPlannerMonthlyRule>();
    case kYearly:
        return std::make_unique<CPlannerYearlyRule>();
    default:
        return nullptr;
    }
}

// Types are compared first, so the field lists at the end have the same length and meaning. The
// end date and count take part even when the range type ignores them: two endless rules with
// different counts are unequal.
bool CPlannerRule::Equals(const CPlannerRule& other) const
{
    return GetType() == other.GetType() && m_startDate == other.m_startDate && m_timeStart == other.m_timeStart
           && m_timeFinish == other.m_timeFinish && m_rangeType == other.m_rangeType && m_endDate == other.m_endDate
           && m_count == other.m_count && Fields() == other.Fields();
}

// WalkDates relies on this before it calls PeriodOf, which divides by the interval. The end date
// matters only for kEndByDate, and a count of zero or less still passes: such a rule is valid but
// has no dates.
bool CPlannerRule::IsValid() const
{
    if (!StartDate().isValid() || !InRange(m_rangeType, kNoEnd, kEndByDate))
        return false;
    if (m_rangeType == kEndByDate && !PlannerDateOf(m_endDate).isValid())
        return false;
    return FieldsValid();
}

std::vector<int> CPlannerRule::Fields() const
{
    std::vector<int> values;
    // FieldRefs only names the members; nothing is changed through them here.
    for (const int* field : const_cast<CPlannerRule*>(this)->FieldRefs())
        values.push_back(*field);
    return values;
}

QDate CPlannerRule::StartDate() const
{
    return PlannerDateOf(m_startDate);
}

// Calls visit for each occurrence from first to last in ascending order until it returns false.
// Both the range and the start date limit the result, whatever span is asked for.
template <typename Visit> void CPlannerRule::WalkDates(const QDate& first, const QDate& last, Visit&& visit) const
{
    const QDate start = StartDate();
    if (!IsValid() || DatesPerPeriod() <= 0 || !first.isValid() || !last.isValid())
        return;
    QDate end = last;
    if (m_rangeType == kEndByDate)
        end = std::min(end, PlannerDateOf(m_endDate));
    if (end < start || (m_rangeType == kEndAfterCount && m_count <= 0))
        return;

    std::vector<QDate> dates;
    DatesInPeriod(0, dates);
    // Dates of period 0 that lie before the start are no occurrences. A rule for Monday, Wednesday
    // and Friday that starts on a Wednesday has 2 here, not 3.
    const auto inFirstPeriod = std::count_if(dates.begin(), dates.end(), [&](const QDate& d) { return d >= start; });
    // Jump to the period of the first date asked for; every period after the
    // first holds the same number of dates, which gives their count so far.
    const qint64 firstPeriod = std::max<qint64>(0, PeriodOf(std::max(first, start)));
    // The number of occurrences before firstPeriod. With 2 in period 0 and 3 in each later one,
    // period 3 starts at 2 + 2 * 3 = 8.
    qint64 index = firstPeriod == 0 ? 0 : inFirstPeriod + (firstPeriod - 1) * DatesPerPeriod();
    // Has no bound of its own: it ends on an empty period, an invalid date, the count, the end
    // date or the visitor's false.
    for (qint64 period = firstPeriod;; ++period) {
        DatesInPeriod(period, dates);
        if (dates.empty())
            return;
        for (const QDate& date : dates) {
            if (!date.isValid())
                return;
            if (date < start)
                continue;
            // index counts the occurrences before this one, so a count of 10 admits indexes 0 to
            // 9.
            if (m_rangeType == kEndAfterCount && index >= m_count)
                return;
            // Dates before first are counted too, though not visited; otherwise the count limit
            // would depend on the span asked for.
            ++index;
            // Dates ascend within and across periods, so nothing later can fit either.
            if (date > end)
                return;
            if (date >= first && !visit(date))
                return;
        }
    }
}

std::vector<QDate> CPlannerRule::DatesBetween(const QDate& first, const QDate& last) const
{
    std::vector<QDate> result;
    WalkDates(first, last, [&](const QDate& date) {
        result.push_back(date);
        return true;
    });
    return result;
}

// An invalid date gives false, since the walk then visits nothing.
bool CPlannerRule::IsOccurrenceDate(const QDate& date) const
{
    return !DatesBetween(date, date).empty();
}

QDate CPlannerRule::FirstDate() const
{
    QDate found;
    // The visitor stops the walk at once, so the far upper date costs nothing.
    WalkDates(StartDate(), QDate(9999, 12, 31), [&](const QDate& date) {
        found = date;
        return false;
    });
    return found;
}

// Leaves the start alone when the range holds no date. The move keeps the rhythm: every second
// Monday, started on a Wednesday, moves 12 days ahead to the Monday of period 1, which becomes the
// new period 0.
void CPlannerRule::MoveStartToFirstDate()
{
    const QDate first = FirstDate();
    if (first.isValid())
        m_startDate = PlannerDateValue(first);
}

const ArchiveClassInfo& CPlannerRule::GetArchiveClass() const
{
    return kRuleClasses[GetType() - 1];
}

std::vector<ArchiveClassInfo> CPlannerRule::ArchiveClasses()
{
    return {std::begin(kRuleClasses), std::end(kRuleClasses)};
}

// Writes the type, so the layout is that of schema 2. Load must read in exactly this order.
void CPlannerRule::Store(CArchiveEncoder& out) const
{
    out.WriteDate(m_startDate);
    out.WriteSpan(m_timeStart);
    out.WriteSpan(m_timeFinish);
    out.WriteInt32(m_rangeType);
    out.WriteDate(m_endDate);
    out.WriteInt32(m_count);
    out.WriteInt32(GetType());
    for (const int field : Fields())
        out.WriteInt32(field);
}

void CPlannerRule::Load(CArchiveDecoder& in, int schema)
{
    m_startDate = in.ReadDate();
    m_timeStart = in.ReadSpan();
    m_timeFinish = in.ReadSpan();
    m_rangeType = in.ReadInt32();
    m_endDate = in.ReadDate();
    m_count = in.ReadInt32();
    // The type is read only from schema 2 on; reading it in schema 1 would swallow the first field
    // and shift the rest.
    if (schema >= 2 && in.ReadInt32() != GetType())
        in.Fail();
    for (int* field : FieldRefs())
        *field = in.ReadInt32();
    // Checked last, as validity depends on all the fields together. Values go straight into the
    // members, so a failed load can leave the rule changed.
    if (!in.Failed() && !IsValid())
        in.Fail();
}

// ---- daily ---------------------------------------------------------------

qint64 CPlannerDailyRule::PeriodOf(const QDate& date) const
{
    // Weekdays repeat by calendar week: from a Wednesday start, the next Monday is 5 days off but
    // already in period 1.
    if (m_pattern == 1)
        return FloorDiv(MondayOf(StartDate()).daysTo(MondayOf(date)), 7);
    return FloorDiv(StartDate().daysTo(date), m_interval);
}

void CPlannerDailyRule::DatesInPeriod(qint64 period, std::vector<QDate>& dates) const
{
    dates.clear();
    if (m_pattern == 1) {
        const QDate monday = MondayOf(StartDate()).addDays(period * 7);
        for (int day = 0; day < 5; ++day)
            dates.push_back(monday.addDays(day));
        return;
    }
    dates.push_back(StartDate().addDays(period * m_interval));
}

// The interval is free under pattern 1, where neither period method uses it.
bool CPlannerDailyRule::FieldsValid() const
{
    return InRange(m_pattern, 0, 1) && (m_pattern == 1 || m_interval >= 1);
}

// ---- weekly --------------------------------------------------------------

qint64 CPlannerWeeklyRule::PeriodOf(const QDate& date) const
{
    // Weeks between the active ones belong to the period before them: at interval 2, a date in the
    // week after the start gives 7 / 14 = 0. The cast keeps a large interval from overflowing int.
    return FloorDiv(MondayOf(StartDate()).daysTo(MondayOf(date)), 7 * static_cast<qint64>(m_interval));
}

void CPlannerWeeklyRule::DatesInPeriod(qint64 period, std::vector<QDate>& dates) const
{
    dates.clear();
    const QDate monday = MondayOf(StartDate()).addDays(period * 7 * m_interval);
    for (int day = 0; day < 7; ++day) {
        // Days 0x15 (bits 0, 2 and 4) give Monday, Wednesday and Friday.
        if (m_days & (1 << day))
            dates.push_back(monday.addDays(day));
    }
}

// Must equal the number of dates DatesInPeriod adds, or WalkDates would miscount after its jump.
int CPlannerWeeklyRule::DatesPerPeriod() const
{
    return std::popcount(static_cast<unsigned>(m_days & 0x7F));
}

// At least one day must be set, as an empty period would end the walk.
bool CPlannerWeeklyRule::FieldsValid() const
{
    return m_interval >= 1 && InRange(m_days, 1, 0x7F);
}

// ---- monthly -------------------------------------------------------------

qint64 CPlannerMonthlyRule::PeriodOf(const QDate& date) const
{
    // Days of the month play no part. From January 2024 at interval 3, August is 7 / 3 = period 2,
    // which is July; WalkDates skips its date and goes on to October.
    return FloorDiv(MonthIndex(date) - MonthIndex(StartDate()), Interval());
}

void CPlannerMonthlyRule::DatesInPeriod(qint64 period, std::vector<QDate>& dates) const
{
    dates.clear();
    const qint64 month = MonthIndex(StartDate()) + period * Interval();
    const qint64 year = FloorDiv(month, 12);
    // An empty list ends the walk at the edge of the calendar, and the test comes before the
    // narrowing to int.
    if (year < 1 || year > 9999)
        return;
    const int y = static_cast<int>(year);
    const int m = static_cast<int>(month - year * 12) + 1;
    dates.push_back(m_option == 0 ? DayOfMonthClamped(y, m, m_day) : NthDayTypeOfMonth(y, m, m_weekNumber, m_dayType));
}

// Checks just the fields of the chosen option, the same ones Interval() and DatesInPeriod use; the
// others may hold anything.
bool CPlannerMonthlyRule::FieldsValid() const
{
    if (m_option == 0)
        return InRange(m_day, 1, 31) && m_dayInterval >= 1;
    return m_option == 1 && InRange(m_weekNumber, 0, kLastWeek) && InRange(m_dayType, kAnyDay, kSunday)
           && m_dayTypeInterval >= 1;
}

// ---- yearly --------------------------------------------------------------

qint64 CPlannerYearlyRule::PeriodOf(const QDate& date) const
{
    return date.year() - StartDate().year();
}

void CPlannerYearlyRule::DatesInPeriod(qint64 period, std::vector<QDate>& dates) const
{
    dates.clear();
    const qint64 year = StartDate().year() + period;
    if (year < 1 || year > 9999)
        return;
    const int y = static_cast<int>(year);
    // Clamping keeps one date in every year: 29 February becomes the 28th in 2025.
    dates.push_back(m_option == 0 ? DayOfMonthClamped(y, m_dayMonth, m_day)
                                  : NthDayTypeOfMonth(y, m_dayTypeMonth, m_weekNumber, m_dayType));
}

// The day is not checked against its month: 30 February passes and falls on that month's last day.
bool CPlannerYearlyRule::FieldsValid() const
{
    if (m_option == 0)
        return InRange(m_dayMonth, 1, 12) && InRange(m_day, 1, 31);
    return m_option == 1 && InRange(m_dayTypeMonth, 1, 12) && InRange(m_weekNumber, 0, kLastWeek)
           && InRange(m_dayType, kAnyDay, kSunday);
}
