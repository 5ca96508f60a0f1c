/*
 * Checks how a phrase becomes a range of whole days that starts on the first day and ends on the
 * day after the last, so "today" on 10 December runs from the 10th to the 11th. Each row brings
 * its own today, which keeps the results independent of the clock. A phrase that is not understood
 * must return false and leave both ends alone. The wording of a single day is checked separately
 * at the end.
 */
#include "home/AssistantDatePhrases.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Rows with found set to false leave both dates empty, and the test does not read them.
struct DatePhraseRow
{
    const char* name;
    const char* text;
    QDate today;
    bool found;
    QDate from; // the first day
    QDate to;   // the day after the last
};

// A Wednesday in December, a Sunday, New Year's Day (a Thursday) and a
// Thursday in the week European clocks go forward (Sunday 29 March 2026).
const QDate kDecemberWednesday(2025, 12, 10);
// Weeks start on Sunday, so on this day "this week" begins today, 14 to 21 December, and "last
// week" is 7 to 14 December.
const QDate kDecemberSunday(2025, 12, 14);
// Makes "yesterday", "this week" and "last month" reach back into the previous year.
const QDate kNewYearsDay(2026, 1, 1);
// Next week begins on the very day the clocks change, and both of its ends must still be whole
// dates, 29 March and 5 April.
const QDate kClockChangeThursday(2026, 3, 26);

// Day words beat weeks and months in the same phrase. "day" must stand alone, so "monday" and "3
// days" give nothing, whereas month names also match inside words: "maybe" is May. A month without
// a year takes today's year, even when it has passed. A day number counts only after the month, so
// "23 July" is all of July, and an impossible one such as "April 31" falls back to the whole
// month.
const DatePhraseRow kDatePhraseRows[] = {
    {"Today", "Today", kDecemberWednesday, true, {2025, 12, 10}, {2025, 12, 11}},
    {"ForTheDay", "for the day", kDecemberWednesday, true, {2025, 12, 10}, {2025, 12, 11}},
    {"Tomorrow", "what is on tomorrow", kDecemberWednesday, true, {2025, 12, 11}, {2025, 12, 12}},
    {"NextDay", "the next day", kDecemberWednesday, true, {2025, 12, 11}, {2025, 12, 12}},
    {"YesterdayAcrossTheYearEnd", "yesterday", kNewYearsDay, true, {2025, 12, 31}, {2026, 1, 1}},
    {"LastDay", "last day", kDecemberWednesday, true, {2025, 12, 9}, {2025, 12, 10}},
    {"PreviousDay", "previous day", kDecemberWednesday, true, {2025, 12, 9}, {2025, 12, 10}},
    {"TodayBeatsWeek", "today this week", kDecemberWednesday, true, {2025, 12, 10}, {2025, 12, 11}},
    {"TodayBeatsMonth", "this month, today", kDecemberWednesday, true, {2025, 12, 10}, {2025, 12, 11}},
    {"TodayBeforeMyNextTripIsToday",
     "what do i need to do today before my next trip",
     kDecemberWednesday,
     true,
     {2025, 12, 10},
     {2025, 12, 11}},
    {"MondayIsNoDay", "monday", kDecemberWednesday, false, {}, {}},
    {"DaysIsNoDay", "in 3 days", kDecemberWednesday, false, {}, {}},
    {"ThisWeek", "this week", kDecemberWednesday, true, {2025, 12, 7}, {2025, 12, 14}},
    {"ThisWeekOnASunday", "this week", kDecemberSunday, true, {2025, 12, 14}, {2025, 12, 21}},
    {"NextWeek", "next week", kDecemberWednesday, true, {2025, 12, 14}, {2025, 12, 21}},
    {"LastWeek", "last week", kDecemberWednesday, true, {2025, 11, 30}, {2025, 12, 7}},
    {"LastWeekOnASunday", "last week", kDecemberSunday, true, {2025, 12, 7}, {2025, 12, 14}},
    {"ThisWeekAcrossTheYearEnd", "this week", kNewYearsDay, true, {2025, 12, 28}, {2026, 1, 4}},
    {"NextWeekAcrossTheClockChange", "next week", kClockChangeThursday, true, {2026, 3, 29}, {2026, 4, 5}},
    {"ThisMonth", "this month", kDecemberWednesday, true, {2025, 12, 1}, {2026, 1, 1}},
    {"NextMonthInDecember", "next month", kDecemberWednesday, true, {2026, 1, 1}, {2026, 2, 1}},
    {"LastMonthInJanuary", "last month", kNewYearsDay, true, {2025, 12, 1}, {2026, 1, 1}},
    {"MonthAndDay", "July 23", kDecemberWednesday, true, {2025, 7, 23}, {2025, 7, 24}},
    {"MonthDayAndYear", "July 23, 2027", kDecemberWednesday, true, {2027, 7, 23}, {2027, 7, 24}},
    {"MonthDayAndYearWithHyphen", "july-23 2027", kDecemberWednesday, true, {2027, 7, 23}, {2027, 7, 24}},
    {"MonthAndYear", "July 2027", kDecemberWednesday, true, {2027, 7, 1}, {2027, 8, 1}},
    {"DayBeforeMonthIsTheMonth", "23 July", kDecemberWednesday, true, {2025, 7, 1}, {2025, 8, 1}},
    {"AprilHasNo31st", "April 31", kDecemberWednesday, true, {2025, 4, 1}, {2025, 5, 1}},
    {"LeapDayOfALeapYear", "february 29 2028", kDecemberWednesday, true, {2028, 2, 29}, {2028, 3, 1}},
    {"DecemberEndsInJanuary", "in december", kDecemberWednesday, true, {2025, 12, 1}, {2026, 1, 1}},
    {"MonthNameInsideAWord", "maybe later", kDecemberWednesday, true, {2025, 5, 1}, {2025, 6, 1}},
    {"MarchingIsMarch", "marching", kDecemberWednesday, true, {2025, 3, 1}, {2025, 4, 1}},
    {"Soon", "soon", kDecemberWednesday, false, {}, {}},
    {"InAWhile", "in a while", kDecemberWednesday, false, {}, {}},
};

class DatePhraseTest : public ::testing::TestWithParam<DatePhraseRow>
{
};

} // namespace

TEST_P(DatePhraseTest, GivesWholeDaysCountedFromTheInjectedToday)
{
    const DatePhraseRow& row = GetParam();
    // 1.5 is noon, not the start of a day, so it cannot be mistaken for a range end that the
    // parser has set.
    COleDateTime from(1.5);
    COleDateTime to(1.5);
    const bool found = ParseDateRangePhrase(CString(row.text), row.today, from, to);
    // Stops here when the answer is wrong, since the row's dates only mean something if both sides
    // agree.
    ASSERT_EQ(found, row.found);
    if (found) {
        EXPECT_EQ(from, COleDateTime::FromDate(row.from));
        EXPECT_EQ(to, COleDateTime::FromDate(row.to));
    } else {
        // A rejected phrase leaves the range as it was.
        EXPECT_EQ(from, COleDateTime(1.5));
        EXPECT_EQ(to, COleDateTime(1.5));
    }
}

INSTANTIATE_TEST_SUITE_P(Phrases, DatePhraseTest, ::testing::ValuesIn(kDatePhraseRows),
                         [](const auto& row) { return std::string(row.param.name); });

// The day is padded to two digits: the 5th is written "05".
TEST(AssistantDayText, IsTheMonthNameTheTwoDigitDayAndTheYear)
{
    EXPECT_EQ(FormatAssistantDay(COleDateTime::FromDate(QDate(2026, 7, 5))), CString(L"July 05, 2026"));
    EXPECT_EQ(FormatAssistantDay(COleDateTime::FromDate(QDate(2025, 12, 20))), CString(L"December 20, 2025"));
}
