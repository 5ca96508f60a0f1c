/*
 * Checks recurrence rules, from daily to yearly, against dates computed independently by
 * python-dateutil, then series with exceptions and daylight saving changes. Each row of the main
 * table builds a rule, and an RFC 5545 text is made from the same fields, so a new field or
 * meaning has to be added to that translation as well. Further tests cover a count seen through a
 * partial range, moving a start to its first fitting date, deleted or moved occurrences, and wall
 * times in Berlin. The comparison needs /usr/bin/python3 with dateutil installed.
 */
#include "platform/planner/PlannerRecurrence.h"

#include <QtCore/QProcess>
#include <QtCore/QStringList>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// Rules are built from their fields here; the test names what each should be.
struct RecurrenceRuleRow
{
    const char* name;
    // A factory rather than a finished rule, because a unique_ptr cannot be copied out of the
    // initializer list that fills the table. Each call builds a fresh rule.
    std::function<std::unique_ptr<CPlannerRule>()> make;
};

COleDateTime RecurrenceTestDate(int year, int month, int day)
{
    return COleDateTime(year, month, day, 0, 0, 0);
}

// Builds a rule that starts on the given date and runs from 09:00 to 10:30, then hands it to the
// callback. The callback runs last, so it can override these values too; fields it leaves alone
// keep the defaults of the rule class.
template <typename Rule> std::unique_ptr<CPlannerRule> RecurrenceTestRule(QDate start, std::function<void(Rule&)> set)
{
    auto rule = std::make_unique<Rule>();
    rule->m_startDate = RecurrenceTestDate(start.year(), start.month(), start.day());
    // The comparison with dateutil writes this 09:00 into DTSTART as T090000, so the two have to
    // change together.
    rule->m_timeStart = COleDateTimeSpan(0, 9, 0, 0);
    rule->m_timeFinish = COleDateTimeSpan(0, 10, 30, 0);
    set(*rule);
    return rule;
}

// Limits the series to a number of occurrences. The range type has to be set along with the count,
// since the translation to RFC text looks at the count only for this type.
void RecurrenceEndAfter(CPlannerRule& rule, int count)
{
    rule.m_rangeType = CPlannerRule::kEndAfterCount;
    rule.m_count = count;
}

// Limits the series by date. The end date is inclusive: an occurrence that falls on it still
// belongs to the series.
void RecurrenceEndBy(CPlannerRule& rule, QDate end)
{
    rule.m_rangeType = CPlannerRule::kEndByDate;
    rule.m_endDate = RecurrenceTestDate(end.year(), end.month(), end.day());
}

using Daily = CPlannerDailyRule;
using Weekly = CPlannerWeeklyRule;
using Monthly = CPlannerMonthlyRule;
using Yearly = CPlannerYearlyRule;
// Bit d stands for day d of a week that starts on Monday, the same order in which
// RecurrenceRfcRule tests 1 << d. Monday, Wednesday and Friday together are 1 + 4 + 16 = 21.
constexpr int kMon = 1, kTue = 2, kWed = 4, kThu = 8, kFri = 16, kSat = 32, kSun = 64;

// Builds the table for the dateutil comparison. The names are keys in the result maps and travel
// in lines split at '|', so each must be unique and free of that character. Adding or removing a
// row also means changing the row count asserted in the test.
std::vector<RecurrenceRuleRow> RecurrenceRuleRows()
{
    // Starting in the middle of a week and after the first days of a month makes several rows
    // begin in a period whose fitting day has already passed.
    const QDate jan5(2024, 1, 5); // a Friday
    return {
        {"DailyEveryDayCount30",
         [=] { return RecurrenceTestRule<Daily>(jan5, [](Daily& r) { RecurrenceEndAfter(r, 30); }); }},
        {"DailyEvery2Days", [=] { return RecurrenceTestRule<Daily>(jan5, [](Daily& r) { r.m_interval = 2; }); }},
        {"DailyEvery3DaysUntil",
         [=] {
             return RecurrenceTestRule<Daily>(jan5, [](Daily& r) {
                 // Counting in threes from 5 January reaches 30 June and then 3 July, so the
                 // series stops before its end date without touching it.
                 r.m_interval = 3;
                 RecurrenceEndBy(r, QDate(2024, 7, 1));
             });
         }},
        {"WeekdaysFromSaturdayCount12",
         [] {
             // 2 March 2024 is a Saturday, so the first occurrence is Monday the 4th. The skipped
             // weekend uses up none of the count, and the twelfth weekday is 19 March.
             return RecurrenceTestRule<Daily>(QDate(2024, 3, 2), [](Daily& r) {
                 r.m_pattern = 1;
                 r.m_interval = 3; // not used by the weekday pattern
                 RecurrenceEndAfter(r, 12);
             });
         }},
        {"WeekdaysUntil",
         [] {
             return RecurrenceTestRule<Daily>(QDate(2024, 5, 8), [](Daily& r) {
                 r.m_pattern = 1;
                 // 14 February 2025 is a Friday, so the end date is itself the last occurrence.
                 RecurrenceEndBy(r, QDate(2025, 2, 14));
             });
         }},
        {"WeeklyMonWedFri",
         [=] { return RecurrenceTestRule<Weekly>(jan5, [](Weekly& r) { r.m_days = kMon | kWed | kFri; }); }},
        {"Every2WeeksTueThuFromFridayCount10",
         [=] {
             // Weeks are counted from the one that holds the start, 1 to 7 January, though its
             // Tuesday and Thursday are already over. The next counted week begins on the 15th, so
             // the dates start with 16 and 18 January, and ten of them end on 14 March.
             return RecurrenceTestRule<Weekly>(jan5, [](Weekly& r) {
                 r.m_interval = 2;
                 r.m_days = kTue | kThu;
                 RecurrenceEndAfter(r, 10);
             });
         }},
        {"Every3WeeksSundayUntil",
         [=] {
             // With weeks starting on Monday, Sunday 7 January still belongs to the week of the
             // start and is the first date; the next is the 28th. Weeks starting on Sunday would
             // give other dates.
             return RecurrenceTestRule<Weekly>(jan5, [](Weekly& r) {
                 r.m_interval = 3;
                 r.m_days = kSun;
                 RecurrenceEndBy(r, QDate(2025, 12, 31));
             });
         }},
        {"Every2WeeksWeekendFromMonday",
         [] {
             // The start is a Monday, so the weekend of 17 and 18 February closes the first
             // counted week. The following one is skipped, and 2 and 3 March come next.
             return RecurrenceTestRule<Weekly>(QDate(2024, 2, 12), [](Weekly& r) {
                 r.m_interval = 2;
                 r.m_days = kSat | kSun;
             });
         }},
        {"WeeklyEveryDayCount20",
         [=] {
             return RecurrenceTestRule<Weekly>(jan5, [](Weekly& r) {
                 // All seven bits are set, so this weekly rule behaves like a daily one: twenty
                 // dates from 5 to 24 January.
                 r.m_days = 0x7F;
                 RecurrenceEndAfter(r, 20);
             });
         }},
        {"MonthlyDay15", [=] { return RecurrenceTestRule<Monthly>(jan5, [](Monthly& r) { r.m_day = 15; }); }},
        {"MonthlyDay31", [=] { return RecurrenceTestRule<Monthly>(jan5, [](Monthly& r) { r.m_day = 31; }); }},
        {"Every2MonthsDay30",
         [=] {
             // Counting every second month from January meets only odd months, which all have a
             // 30th, so no date has to fall back to a shorter month's end.
             return RecurrenceTestRule<Monthly>(jan5, [](Monthly& r) {
                 r.m_day = 30;
                 // The fixed-day form has its own interval field; m_dayTypeInterval belongs to the
                 // form chosen by m_option = 1.
                 r.m_dayInterval = 2;
             });
         }},
        {"Every3MonthsDay29Until",
         [=] {
             // The steps are January, April, July and October. The last date is 29 January 2026,
             // because the next, 29 April, lies after the end date.
             return RecurrenceTestRule<Monthly>(jan5, [](Monthly& r) {
                 r.m_day = 29;
                 r.m_dayInterval = 3;
                 RecurrenceEndBy(r, QDate(2026, 3, 29));
             });
         }},
        {"MonthlyDay1FromDay2Count13",
         [] {
             // The 1st of January is already over on the start date, so the count begins on 1
             // February 2024 and its thirteenth date is 1 February 2025.
             return RecurrenceTestRule<Monthly>(QDate(2024, 1, 2), [](Monthly& r) {
                 r.m_day = 1;
                 RecurrenceEndAfter(r, 13);
             });
         }},
        {"MonthlyFirstDay", [=] { return RecurrenceTestRule<Monthly>(jan5, [](Monthly& r) { r.m_option = 1; }); }},
        {"Every2MonthsLastDay",
         [=] {
             // An option of 1 selects by week number and day type instead of by m_day. The day
             // type is left at its default here.
             return RecurrenceTestRule<Monthly>(jan5, [](Monthly& r) {
                 r.m_option = 1;
                 r.m_weekNumber = CPlannerRule::kLastWeek;
                 r.m_dayTypeInterval = 2;
             });
         }},
        {"MonthlySecondWeekday",
         [=] {
             return RecurrenceTestRule<Monthly>(jan5, [](Monthly& r) {
                 r.m_option = 1;
                 // Week numbers start at zero, so 1 means the second. In January that is Tuesday
                 // the 2nd, before the start, which makes Friday 2 February the first date.
                 r.m_weekNumber = 1;
                 r.m_dayType = CPlannerRule::kWeekday;
             });
         }},
        {"MonthlyLastWeekday",
         [=] {
             // The last day of a month counts only if it falls from Monday to Friday. March 2024
             // ends on a Sunday, so its date is Friday the 29th.
             return RecurrenceTestRule<Monthly>(jan5, [](Monthly& r) {
                 r.m_option = 1;
                 r.m_weekNumber = CPlannerRule::kLastWeek;
                 r.m_dayType = CPlannerRule::kWeekday;
             });
         }},
        {"Every3MonthsFirstWeekendDay",
         [=] {
             // Saturday and Sunday form one set here, and the earlier of them in the month wins: 6
             // January, 6 April, 6 July, 5 October 2024.
             return RecurrenceTestRule<Monthly>(jan5, [](Monthly& r) {
                 r.m_option = 1;
                 r.m_dayType = CPlannerRule::kWeekendDay;
                 r.m_dayTypeInterval = 3;
             });
         }},
        {"MonthlyLastWeekendDayCount8",
         [=] {
             // The last weekend day is usually a Sunday, but August 2024 ends on a Saturday, so
             // the eighth and last date is 31 August.
             return RecurrenceTestRule<Monthly>(jan5, [](Monthly& r) {
                 r.m_option = 1;
                 r.m_weekNumber = CPlannerRule::kLastWeek;
                 r.m_dayType = CPlannerRule::kWeekendDay;
                 RecurrenceEndAfter(r, 8);
             });
         }},
        {"MonthlyThirdTuesday",
         [=] {
             return RecurrenceTestRule<Monthly>(jan5, [](Monthly& r) {
                 r.m_option = 1;
                 r.m_weekNumber = 2;
                 // Single weekdays are numbered upwards from kMonday, and the translation
                 // subtracts kMonday to find the day's name. This is the day after Monday.
                 r.m_dayType = 4;
             });
         }},
        {"Every2MonthsFourthFridayUntil",
         [=] {
             return RecurrenceTestRule<Monthly>(jan5, [](Monthly& r) {
                 r.m_option = 1;
                 r.m_weekNumber = 3;
                 r.m_dayType = 7;
                 r.m_dayTypeInterval = 2;
                 // The fourth Friday of September 2025 is the 26th, so the series ends with an
                 // occurrence on the end date itself.
                 RecurrenceEndBy(r, QDate(2025, 9, 26));
             });
         }},
        {"MonthlyLastSunday",
         [=] {
             // Unlike the last weekend day, this never settles for a Saturday: August 2024 gives
             // Sunday the 25th rather than Saturday the 31st.
             return RecurrenceTestRule<Monthly>(jan5, [](Monthly& r) {
                 r.m_option = 1;
                 r.m_weekNumber = CPlannerRule::kLastWeek;
                 r.m_dayType = CPlannerRule::kSunday;
             });
         }},
        {"Every3MonthsFirstMondayCount6",
         [=] {
             // Monday 1 January lies before the start, yet the three-month steps still count from
             // January. The six dates therefore begin on 1 April 2024 and end on 7 July 2025.
             return RecurrenceTestRule<Monthly>(jan5, [](Monthly& r) {
                 r.m_option = 1;
                 r.m_dayType = CPlannerRule::kMonday;
                 r.m_dayTypeInterval = 3;
                 RecurrenceEndAfter(r, 6);
             });
         }},
        {"MonthlySecondSaturday",
         [=] {
             // The second Saturday need not lie in the second calendar week of a month; it is the
             // second one counted from the 1st, which is 13 January here.
             return RecurrenceTestRule<Monthly>(jan5, [](Monthly& r) {
                 r.m_option = 1;
                 r.m_weekNumber = 1;
                 r.m_dayType = 8;
             });
         }},
        {"MonthlyFourthDay",
         [=] {
             // With the day type left at its default the week number counts single days. The 4th
             // of January is one day before the start, so the series opens on 4 February.
             return RecurrenceTestRule<Monthly>(jan5, [](Monthly& r) {
                 r.m_option = 1;
                 r.m_weekNumber = 3;
             });
         }},
        {"YearlyFebruary29",
         [] {
             // Only 2024 has the day itself. In 2025 and 2026 the date falls on 28 February
             // instead of being left out.
             return RecurrenceTestRule<Yearly>(QDate(2024, 1, 1), [](Yearly& r) {
                 r.m_dayMonth = 2;
                 r.m_day = 29;
             });
         }},
        {"YearlyDecember31Count3",
         [=] {
             // The third occurrence is 31 December 2026, the last day of the compared range, so
             // this row also checks that both sides include that day.
             return RecurrenceTestRule<Yearly>(jan5, [](Yearly& r) {
                 r.m_dayMonth = 12;
                 r.m_day = 31;
                 RecurrenceEndAfter(r, 3);
             });
         }},
        {"YearlyJuly4Until",
         [=] {
             return RecurrenceTestRule<Yearly>(jan5, [](Yearly& r) {
                 r.m_dayMonth = 7;
                 r.m_day = 4;
                 // An occurrence on the end date counts, which gives two dates: 4 July 2024 and 4
                 // July 2025.
                 RecurrenceEndBy(r, QDate(2025, 7, 4));
             });
         }},
        {"YearlyApril31",
         [=] {
             // April never has 31 days, so every year falls back to the 30th.
             return RecurrenceTestRule<Yearly>(jan5, [](Yearly& r) {
                 r.m_dayMonth = 4;
                 r.m_day = 31;
             });
         }},
        {"YearlyLastWeekdayOfDecember",
         [=] {
             return RecurrenceTestRule<Yearly>(jan5, [](Yearly& r) {
                 r.m_option = 1;
                 r.m_weekNumber = CPlannerRule::kLastWeek;
                 r.m_dayType = CPlannerRule::kWeekday;
                 // The day-type form reads its month from this field, while the fixed-day form
                 // reads m_dayMonth.
                 r.m_dayTypeMonth = 12;
             });
         }},
        {"YearlyFirstMondayOfSeptember",
         [=] {
             // The date moves within the first seven days of the month: 2 September 2024, 1
             // September 2025 and 7 September 2026.
             return RecurrenceTestRule<Yearly>(jan5, [](Yearly& r) {
                 r.m_option = 1;
                 r.m_dayType = CPlannerRule::kMonday;
                 r.m_dayTypeMonth = 9;
             });
         }},
        {"YearlyFourthThursdayOfNovember",
         [=] {
             // Fourth and last are different choices. The fourth Thursday falls on 28, 27 and 26
             // November in the three compared years, but a November with five Thursdays would tell
             // them apart.
             return RecurrenceTestRule<Yearly>(jan5, [](Yearly& r) {
                 r.m_option = 1;
                 r.m_weekNumber = 3;
                 r.m_dayType = 6;
                 r.m_dayTypeMonth = 11;
             });
         }},
        {"YearlyLastDayOfFebruary",
         [=] {
             // Gives the 29th in 2024 and the 28th in the next two years, the same dates as
             // YearlyFebruary29 but reached through the day-type form.
             return RecurrenceTestRule<Yearly>(jan5, [](Yearly& r) {
                 r.m_option = 1;
                 r.m_weekNumber = CPlannerRule::kLastWeek;
                 r.m_dayTypeMonth = 2;
             });
         }},
        {"YearlyFirstWeekendDayOfJanuary",
         [=] {
             // In 2024 this is Saturday 6 January, one day after the start, so the first year
             // still counts.
             return RecurrenceTestRule<Yearly>(jan5, [](Yearly& r) {
                 r.m_option = 1;
                 r.m_dayType = CPlannerRule::kWeekendDay;
                 r.m_dayTypeMonth = 1;
             });
         }},
        {"YearlySecondDayOfMarch",
         [=] {
             // The week number picks the second day of the month, not a day in its second week, so
             // each date is 2 March.
             return RecurrenceTestRule<Yearly>(jan5, [](Yearly& r) {
                 r.m_option = 1;
                 r.m_weekNumber = 1;
                 r.m_dayTypeMonth = 3;
             });
         }},
        {"DailyUntilItsOwnStart",
         [=] { return RecurrenceTestRule<Daily>(jan5, [=](Daily& r) { RecurrenceEndBy(r, jan5); }); }},
        {"WeeklyWednesdayCount1",
         [] {
             // The start is a Wednesday and fits the rule, so it is the one occurrence the count
             // allows.
             return RecurrenceTestRule<Weekly>(QDate(2024, 1, 10), [](Weekly& r) {
                 r.m_days = kWed;
                 RecurrenceEndAfter(r, 1);
             });
         }},
        {"MonthlyDay31FromJanuary31Count5",
         [] {
             // The day wanted stays 31 after a short month: 31 January, 29 February, 31 March, 30
             // April, 31 May. Stepping from the previous date instead would get stuck on the 29th.
             return RecurrenceTestRule<Monthly>(QDate(2024, 1, 31), [](Monthly& r) {
                 r.m_day = 31;
                 RecurrenceEndAfter(r, 5);
             });
         }},
    };
}

// The same rule in the words of RFC 5545, for python-dateutil. A day above 28
// falls on the month's last day when the month is shorter: the last of the
// days 28..D that the month has.
std::string RecurrenceDayTypeRule(int weekNumber, int dayType)
{
    static const char* const days[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
    // Turns the zero-based week number into the one-based position of RFC 5545, where -1 counts
    // from the end. Week number 1 becomes 2, and kLastWeek becomes -1.
    const int position = weekNumber == CPlannerRule::kLastWeek ? -1 : weekNumber + 1;
    const std::string pos = std::to_string(position);
    // A position in BYDAY applies to one weekday at a time, so a set of days needs BYSETPOS to
    // pick from the merged list. For the second weekday the result is
    // BYDAY=MO,TU,WE,TH,FR;BYSETPOS=2, while the third Tuesday is simply BYDAY=+3TU.
    switch (dayType) {
    case CPlannerRule::kAnyDay:
        return "BYMONTHDAY=" + pos;
    case CPlannerRule::kWeekday:
        return "BYDAY=MO,TU,WE,TH,FR;BYSETPOS=" + pos;
    case CPlannerRule::kWeekendDay:
        return "BYDAY=SA,SU;BYSETPOS=" + pos;
    default:
        // The day type indexes the array, so what reaches this branch must lie between kMonday and
        // kMonday + 6. A negative position brings its own sign, hence the plus only for positive
        // ones.
        return "BYDAY=" + std::string(position > 0 ? "+" : "") + pos + days[dayType - CPlannerRule::kMonday];
    }
}

// Gives the RFC text for a fixed day of the month. A plain BYMONTHDAY=31 would skip the months
// without that day, so above 28 it offers each day from 28 up and keeps the last that exists. Day
// 31 becomes BYMONTHDAY=28,29,30,31;BYSETPOS=-1, which yields 30 in April and 28 or 29 in
// February.
std::string RecurrenceMonthDayRule(int day)
{
    if (day <= 28)
        return "BYMONTHDAY=" + std::to_string(day);
    std::string days;
    for (int d = 28; d <= day; ++d)
        days += (d > 28 ? "," : "") + std::to_string(d);
    return "BYMONTHDAY=" + days + ";BYSETPOS=-1";
}

// Translates a rule into RRULE text by finding its concrete type and reading the fields that type
// uses. The pattern or option decides which fields count, and the common range is added at the
// end. A further rule type would need a branch of its own here.
std::string RecurrenceRfcRule(const CPlannerRule& rule)
{
    std::string text;
    if (const auto* daily = dynamic_cast<const CPlannerDailyRule*>(&rule)) {
        // The weekday pattern leaves m_interval out, so the 3 set by WeekdaysFromSaturdayCount12
        // must have no effect on our dates either.
        text = daily->m_pattern == 1 ? "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR"
                                     : "FREQ=DAILY;INTERVAL=" + std::to_string(daily->m_interval);
    } else if (const auto* weekly = dynamic_cast<const CPlannerWeeklyRule*>(&rule)) {
        static const char* const days[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
        std::string byDay;
        for (int d = 0; d < 7; ++d) {
            if (weekly->m_days & (1 << d))
                byDay += (byDay.empty() ? "" : ",") + std::string(days[d]);
        }
        text = "FREQ=WEEKLY;INTERVAL=" + std::to_string(weekly->m_interval) + ";BYDAY=" + byDay;
    } else if (const auto* monthly = dynamic_cast<const CPlannerMonthlyRule*>(&rule)) {
        text = monthly->m_option == 0 ? "FREQ=MONTHLY;INTERVAL=" + std::to_string(monthly->m_dayInterval) + ";"
                                            + RecurrenceMonthDayRule(monthly->m_day)
                                      : "FREQ=MONTHLY;INTERVAL=" + std::to_string(monthly->m_dayTypeInterval) + ";"
                                            + RecurrenceDayTypeRule(monthly->m_weekNumber, monthly->m_dayType);
    } else if (const auto* yearly = dynamic_cast<const CPlannerYearlyRule*>(&rule)) {
        text = yearly->m_option == 0 ? "FREQ=YEARLY;BYMONTH=" + std::to_string(yearly->m_dayMonth) + ";"
                                           + RecurrenceMonthDayRule(yearly->m_day)
                                     : "FREQ=YEARLY;BYMONTH=" + std::to_string(yearly->m_dayTypeMonth) + ";"
                                           + RecurrenceDayTypeRule(yearly->m_weekNumber, yearly->m_dayType);
    }
    // The week start matters as soon as a weekly interval exceeds one, because it decides which
    // week a Sunday belongs to.
    text += ";WKST=MO";
    if (rule.m_rangeType == CPlannerRule::kEndAfterCount)
        text += ";COUNT=" + std::to_string(rule.m_count);
    // Occurrences start at 09:00, so the limit is set to the end of the day. A limit of midnight
    // would drop the occurrence on the end date.
    if (rule.m_rangeType == CPlannerRule::kEndByDate)
        text +=
            ";UNTIL=" + PlannerDateOf(rule.m_endDate).toString(QStringLiteral("yyyyMMdd")).toStdString() + "T235959";
    return text;
}

// Runs every rule through python-dateutil in one process: one line per rule
// in ("name|DTSTART|RRULE"), one line per rule out ("name|date,date,...").
std::map<std::string, std::string> RecurrenceDatesFromDateutil(const std::vector<std::string>& lines,
                                                               const QDate& first, const QDate& last)
{
    // Python receives the range as arguments and the rules on standard input. The last day is
    // moved to 23:59:59, since between() compares full times and the 09:00 occurrence of that day
    // would otherwise be lost.
    const QString script = QStringLiteral(
        "import sys, datetime\n"
        "from dateutil.rrule import rrulestr\n"
        "first = datetime.datetime.strptime(sys.argv[1], '%Y%m%d')\n"
        "last = datetime.datetime.strptime(sys.argv[2], '%Y%m%d').replace(hour=23, minute=59, second=59)\n"
        "for line in sys.stdin.read().splitlines():\n"
        "    name, start, rule = line.split('|')\n"
        "    r = rrulestr('DTSTART:' + start + '\\nRRULE:' + rule)\n"
        "    print(name + '|' + ','.join(d.strftime('%Y-%m-%d') for d in r.between(first, last, inc=True)))\n");
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), script, first.toString(QStringLiteral("yyyyMMdd")),
                  last.toString(QStringLiteral("yyyyMMdd"))});
    std::string input;
    for (const std::string& line : lines)
        input += line + "\n";
    python.write(QByteArray::fromStdString(input));
    // The script reads until end of input, so without closing the channel it would wait and the
    // call below would run into its 60-second limit.
    python.closeWriteChannel();
    // These are EXPECT checks because ASSERT can only be used in a function returning void. If
    // Python fails, the map lacks entries and the caller's ASSERT on each name stops the test.
    EXPECT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    std::map<std::string, std::string> result;
    for (const QByteArray& line : python.readAllStandardOutput().split('\n')) {
        const qsizetype bar = line.indexOf('|');
        // Passes over the empty piece after the final newline. A rule without dates still prints
        // its name and the bar, so it gets an entry with an empty string.
        if (bar > 0)
            result[line.left(bar).toStdString()] = line.mid(bar + 1).toStdString();
    }
    return result;
}

// Collects our dates and the RFC text for every row first, then asks dateutil for all rows in one
// run, and compares the two lists as joined ISO dates.
TEST(PlannerRecurrenceTest, EveryPatternGivesTheDatesOfDateutil)
{
    // Three years take in one leap February and two ordinary ones, and leave room for the longer
    // intervals to repeat.
    const QDate first(2024, 1, 1);
    const QDate last(2026, 12, 31);
    const std::vector<RecurrenceRuleRow> rows = RecurrenceRuleRows();
    ASSERT_EQ(rows.size(), 40u);
    std::vector<std::string> lines;
    std::map<std::string, std::string> ours;
    for (const RecurrenceRuleRow& row : rows) {
        const std::unique_ptr<CPlannerRule> rule = row.make();
        // An invalid rule ends the test here, before its fields are put into text for Python.
        ASSERT_TRUE(rule->IsValid()) << row.name;
        lines.push_back(std::string(row.name) + "|"
                        + PlannerDateOf(rule->m_startDate).toString(QStringLiteral("yyyyMMdd")).toStdString()
                        + "T090000|" + RecurrenceRfcRule(*rule));
        QStringList dates;
        for (const QDate& date : rule->DatesBetween(first, last))
            dates.append(date.toString(Qt::ISODate));
        ours[row.name] = dates.join(QLatin1Char(',')).toStdString();
    }
    const std::map<std::string, std::string> theirs = RecurrenceDatesFromDateutil(lines, first, last);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const char* name = rows[i].name;
        ASSERT_EQ(theirs.count(name), 1u) << name;
        // Two empty lists would compare equal, so a row that produces nothing has to fail on its
        // own.
        EXPECT_FALSE(ours[name].empty()) << name;
        // The index pairs each row with the line sent for it, so a mismatch shows the exact RFC
        // text.
        EXPECT_EQ(ours[name], theirs.at(name)) << name << "\n" << lines[i];
    }
}

TEST(PlannerRecurrenceTest, AnAskedRangeInsideTheSeriesCountsTheOccurrencesBeforeIt)
{
    // The count of a series runs from its start, not from the range asked for.
    auto rule = RecurrenceTestRule<Weekly>(QDate(2024, 1, 1), [](Weekly& r) {
        r.m_days = kMon | kThu;
        RecurrenceEndAfter(r, 25);
    });
    const std::vector<QDate> all = rule->DatesBetween(QDate(2024, 1, 1), QDate(2025, 12, 31));
    ASSERT_EQ(all.size(), 25u);
    // Two dates a week put 18 occurrences before 1 March, the last on Thursday 29 February. Entry
    // 18 is Monday 4 March, and only seven of the 25 remain; counting afresh from the asked range
    // would give 25 again.
    EXPECT_EQ(rule->DatesBetween(QDate(2024, 3, 1), QDate(2025, 12, 31)),
              std::vector<QDate>(all.begin() + 18, all.end()));
    // Both ends of the asked range are inclusive, so a range of one day finds the occurrence on
    // it.
    EXPECT_EQ(rule->DatesBetween(all.back(), all.back()), std::vector<QDate>{all.back()});
    EXPECT_TRUE(rule->DatesBetween(all.back().addDays(1), QDate(2030, 1, 1)).empty());
}

// Pairs a rule with the date its start should move to. The factory gives each test a rule of its
// own, which matters because the test changes it.
struct RecurrenceFirstDateRow
{
    const char* name;
    std::function<std::unique_ptr<CPlannerRule>()> make;
    QDate expected; // null: the range ends first and the start stays
};

class PlannerFirstDateTest : public ::testing::TestWithParam<RecurrenceFirstDateRow>
{
};

TEST_P(PlannerFirstDateTest, MovesTheStartToTheFirstFittingDate)
{
    std::unique_ptr<CPlannerRule> rule = GetParam().make();
    const COleDateTime before = rule->m_startDate;
    // The range opens before the start of every row and is read before the move, so it would show
    // dates gained or lost at the front of the series.
    const std::vector<QDate> datesBefore = rule->DatesBetween(QDate(2020, 1, 1), QDate(2030, 12, 31));
    rule->MoveStartToFirstDate();
    if (!GetParam().expected.isValid()) {
        EXPECT_EQ(rule->m_startDate, before);
        return;
    }
    EXPECT_EQ(PlannerDateOf(rule->m_startDate), GetParam().expected);
    // The series itself is the same.
    EXPECT_EQ(rule->DatesBetween(QDate(2020, 1, 1), QDate(2030, 12, 31)), datesBefore);
}

INSTANTIATE_TEST_SUITE_P(
    FirstDates, PlannerFirstDateTest,
    ::testing::Values(RecurrenceFirstDateRow{"WeekdaysFromSaturday",
                                             [] {
                                                 // The start is a Saturday, so the first weekday is
                                                 // two days later.
                                                 return RecurrenceTestRule<Daily>(QDate(2024, 3, 2),
                                                                                  [](Daily& r) { r.m_pattern = 1; });
                                             },
                                             QDate(2024, 3, 4)},
                      RecurrenceFirstDateRow{"Every2WeeksTuesdayFromFriday",
                                             [] {
                                                 // Tuesday 2 January is before the start and the 9th
                                                 // lies in the skipped week, which leaves the 16th.
                                                 return RecurrenceTestRule<Weekly>(QDate(2024, 1, 5), [](Weekly& r) {
                                                     r.m_interval = 2;
                                                     r.m_days = kTue;
                                                 });
                                             },
                                             QDate(2024, 1, 16)},
                      RecurrenceFirstDateRow{"Every2MonthsDay10From15th",
                                             [] {
                                                 // The 10th of January has passed and February is
                                                 // skipped by the interval, so the start moves to
                                                 // March.
                                                 return RecurrenceTestRule<Monthly>(QDate(2024, 1, 15), [](Monthly& r) {
                                                     r.m_day = 10;
                                                     r.m_dayInterval = 2;
                                                 });
                                             },
                                             QDate(2024, 3, 10)},
                      RecurrenceFirstDateRow{"FirstMondayAfterIt",
                                             [] {
                                                 // The first Monday of April 2024 was the 1st, one
                                                 // day before the start, so the next one is in May.
                                                 return RecurrenceTestRule<Monthly>(QDate(2024, 4, 2), [](Monthly& r) {
                                                     r.m_option = 1;
                                                     r.m_dayType = CPlannerRule::kMonday;
                                                 });
                                             },
                                             QDate(2024, 5, 6)},
                      RecurrenceFirstDateRow{"February29FromMarch",
                                             [] {
                                                 // The next February is in 2026, which has no 29th,
                                                 // so the start lands on the 28th.
                                                 return RecurrenceTestRule<Yearly>(QDate(2025, 3, 1), [](Yearly& r) {
                                                     r.m_dayMonth = 2;
                                                     r.m_day = 29;
                                                 });
                                             },
                                             QDate(2026, 2, 28)},
                      RecurrenceFirstDateRow{"EndsBeforeTheFirstDate",
                                             [] {
                                                 // The first Monday after the start is 8 January, one
                                                 // day past the end date, so no date fits.
                                                 return RecurrenceTestRule<Weekly>(QDate(2024, 1, 5), [](Weekly& r) {
                                                     r.m_days = kMon;
                                                     RecurrenceEndBy(r, QDate(2024, 1, 7));
                                                 });
                                             },
                                             QDate()}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(PlannerRecurrenceTest, ExceptionsDeleteOrMoveTheirOccurrence)
{
    // Every Monday and Wednesday 09:00-10:30 from 2024-01-01.
    CPlannerRecurrence series(RecurrenceTestRule<Weekly>(QDate(2024, 1, 1), [](Weekly& r) { r.m_days = kMon | kWed; }));
    PlannerException deleted;
    // An exception is tied to its occurrence by the date the rule gives, whatever happens to the
    // occurrence itself.
    deleted.occurrenceDate = RecurrenceTestDate(2024, 1, 3);
    deleted.deleted = true;
    series.SetException(deleted);
    // The Monday of the second week moves to the Friday after it, 14:00-15:00.
    PlannerException moved;
    moved.occurrenceDate = RecurrenceTestDate(2024, 1, 8);
    moved.start = COleDateTime(2024, 1, 12, 14, 0, 0);
    moved.finish = COleDateTime(2024, 1, 12, 15, 0, 0);
    moved.properties.Set(kPlannerPropertyDescription, CPlannerProperty(ArchiveVariant::String(CString(L"Moved"))));
    series.SetException(moved);
    // An exception for a date the rule never had does nothing.
    PlannerException stray = moved;
    // 9 January is a Tuesday, which the rule never produces. The copy keeps the times of the moved
    // occurrence, so honouring it would put a second entry on the 12th.
    stray.occurrenceDate = RecurrenceTestDate(2024, 1, 9);
    series.SetException(stray);

    std::vector<std::string> seen;
    for (const PlannerOccurrence& o :
         series.Occurrences(COleDateTime(2024, 1, 1, 0, 0, 0), COleDateTime(2024, 1, 15, 0, 0, 0))) {
        QString line = QStringLiteral("%1 %2").arg(o.date.toString(Qt::ISODate),
                                                   o.start.ToQDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
        if (o.exception)
            line += QStringLiteral(" changed");
        seen.push_back(line.toStdString());
    }
    // The deleted 3 January is absent, and the 15th stays out because the asked range ends at its
    // midnight. The moved occurrence keeps its place by rule date, ahead of the 10th, though it
    // now starts two days after it.
    EXPECT_EQ(seen, (std::vector<std::string>{"2024-01-01 2024-01-01 09:00", "2024-01-08 2024-01-12 14:00 changed",
                                              "2024-01-10 2024-01-10 09:00"}));

    // The moved occurrence shows where it runs now, not on its own date.
    const auto friday = series.Occurrences(COleDateTime(2024, 1, 12, 0, 0, 0), COleDateTime(2024, 1, 13, 0, 0, 0));
    ASSERT_EQ(friday.size(), 1u);
    EXPECT_EQ(friday[0].date, QDate(2024, 1, 8));
    // Its original day no longer reports it, although the rule itself still gives 8 January.
    EXPECT_TRUE(series.Occurrences(COleDateTime(2024, 1, 8, 0, 0, 0), COleDateTime(2024, 1, 9, 0, 0, 0)).empty());

    // A new rule drops the exceptions.
    series.SetRule(RecurrenceTestRule<Weekly>(QDate(2024, 1, 1), [](Weekly& r) { r.m_days = kWed; }));
    EXPECT_TRUE(series.GetExceptions().empty());
}

// Minutes since midnight of a date value, read from the value itself.
int RecurrenceWallMinutes(const COleDateTime& value)
{
    return static_cast<int>(std::lround(std::fabs(value.m_dt - std::trunc(value.m_dt)) * 1440.0));
}

// Runs its tests with the process time zone set to Berlin and puts the former setting back
// afterwards, so later tests in the same process are not affected.
class PlannerRecurrenceBerlinTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* tz = std::getenv("TZ");
        // An unset TZ and an empty one mean different things, so the flag records which of them
        // has to be restored.
        m_hadZone = tz != nullptr;
        // Keeps a copy, since the pointer from getenv may no longer hold the old value once setenv
        // has run.
        m_zone = tz ? tz : "";
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
    }
    void TearDown() override
    {
        if (m_hadZone)
            ::setenv("TZ", m_zone.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool m_hadZone = false;
    std::string m_zone;
};

TEST_F(PlannerRecurrenceBerlinTest, OccurrencesKeepTheirWallTimesAcrossBothChangeDays)
{
    // 02:30 does not exist on 30 March 2025 in Berlin and happens twice on
    // 26 October; a daily series still runs at 02:30 on every date.
    for (const QDate& around : {QDate(2025, 3, 30), QDate(2025, 10, 26)}) {
        auto rule = std::make_unique<CPlannerDailyRule>();
        rule->m_startDate = RecurrenceTestDate(2025, 1, 1);
        rule->m_timeStart = COleDateTimeSpan(0, 2, 30, 0);
        rule->m_timeFinish = COleDateTimeSpan(0, 3, 45, 0);
        CPlannerRecurrence series(std::move(rule));
        const QDate from = around.addDays(-2);
        // The range runs from midnight two days before the change to midnight three days after it,
        // which holds five dates. For March these are 28 March to 1 April.
        const auto occurrences = series.Occurrences(PlannerDateValue(from), PlannerDateValue(around.addDays(3)));
        ASSERT_EQ(occurrences.size(), 5u) << around.toString(Qt::ISODate).toStdString();
        for (std::size_t i = 0; i < occurrences.size(); ++i) {
            EXPECT_EQ(occurrences[i].date, from.addDays(static_cast<qint64>(i)));
            EXPECT_EQ(PlannerDateOf(occurrences[i].start), occurrences[i].date);
            // 02:30 is 2 * 60 + 30 = 150 minutes, and the finish at 03:45 is 225. A shift by the
            // changed hour would show up as a difference of 60.
            EXPECT_EQ(RecurrenceWallMinutes(occurrences[i].start), 150)
                << occurrences[i].date.toString(Qt::ISODate).toStdString();
            EXPECT_EQ(RecurrenceWallMinutes(occurrences[i].finish), 225);
        }
    }
    // A weekly series at 09:00 across the spring change stays at 09:00.
    CPlannerRecurrence weekly(RecurrenceTestRule<Weekly>(QDate(2025, 3, 1), [](Weekly& r) { r.m_days = kSun; }));
    // The range holds the Sundays 23 March, 30 March and 6 April, one before the change and two
    // from the change day on. Here 09:00 exists on every date, so going through QDateTime is
    // unambiguous.
    for (const PlannerOccurrence& o :
         weekly.Occurrences(COleDateTime(2025, 3, 20, 0, 0, 0), COleDateTime(2025, 4, 10, 0, 0, 0)))
        EXPECT_EQ(o.start.ToQDateTime().time(), QTime(9, 0)) << o.date.toString(Qt::ISODate).toStdString();
}

} // namespace
