/*
 * Checks how mail date text is parsed into local time, shown in the date column and turned into
 * seconds for sorting. The parameterized tests run the same tables under Berlin and New York time,
 * and each row holds one expectation per zone. Results fall into three kinds: a real date, an
 * invalid one for a day that does not exist, and the start of 1970 for text that cannot be read.
 * Each test sets its time zone before it parses, because offsets are converted to local time.
 */
#include "home/DashboardMailDate.h"

#include "support/ScopedTimeZone.h"

#include <gtest/gtest.h>

namespace {

// How a parsed date reads: local wall time, or "invalid".
std::string DashboardDateShown(const COleDateTime& date)
{
    if (!date.IsValid())
        return "invalid";
    return date.ToQDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
}

// One date text with the wall time expected in each zone. For example 10:20:30 +0100 is 09:20:30
// UTC, which reads 10:20:30 in Berlin and 04:20:30 in New York in early March.
struct DashboardDateRow
{
    const char* name;
    const wchar_t* text;
    const char* berlin;
    const char* newYork;
};

// Columns differ where the text has a usable offset, GMT or Z. A zone such as EST or an offset
// such as +2500 is ignored, and the time is taken as local. At the clock changes the offset of
// that very instant counts: 31 Mar 02:30 +0100 is 01:30 UTC, half an hour after Berlin moved to
// +2, so it reads 03:30.
const DashboardDateRow kDashboardDateRows[] = {
    {"Rfc822WithOffset", L"Tue, 05 Mar 2024 10:20:30 +0100", "2024-03-05 10:20:30", "2024-03-05 04:20:30"},
    {"Rfc822Gmt", L"05 Mar 2024 10:20 GMT", "2024-03-05 11:20:00", "2024-03-05 05:20:00"},
    {"Rfc822UnknownZoneIsLocal", L"5 Mar 2024 10:20:30 EST", "2024-03-05 10:20:30", "2024-03-05 10:20:30"},
    {"Rfc822NoZoneIsLocal", L"  Mon, 4 mar 2024 23:59  ", "2024-03-04 23:59:00", "2024-03-04 23:59:00"},
    {"Rfc822DayThatDoesNotExist", L"31 Feb 2024 10:00:00", "invalid", "invalid"},
    {"Rfc822DayThatDoesNotExistWithOffset", L"31 Feb 2024 10:00:00 +0200", "invalid", "invalid"},
    {"Rfc822OffsetOutOfRangeIsLocal", L"05 Mar 2024 10:20:30 +2500", "2024-03-05 10:20:30", "2024-03-05 10:20:30"},
    {"Rfc822NegativeOffset", L"Tue, 05 Mar 2024 10:20:30 -0500", "2024-03-05 16:20:30", "2024-03-05 10:20:30"},
    // Offsets across the days the clocks change.
    {"OffsetOnBerlinSpringChange", L"Sun, 31 Mar 2024 02:30:00 +0100", "2024-03-31 03:30:00", "2024-03-30 21:30:00"},
    {"OffsetOnNewYorkSpringChange", L"Sun, 10 Mar 2024 08:30:00 +0100", "2024-03-10 08:30:00", "2024-03-10 03:30:00"},
    {"OffsetOnBerlinAutumnChange", L"Sun, 27 Oct 2024 02:30:00 +0100", "2024-10-27 02:30:00", "2024-10-26 21:30:00"},
    {"DashForm", L"2024-Mar-05 10:20:30", "2024-03-05 10:20:30", "2024-03-05 10:20:30"},
    {"DashFormWithoutTime", L"2024-December-24", "2024-12-24 00:00:00", "2024-12-24 00:00:00"},
    {"DashFormDayThatDoesNotExist", L"2023-Feb-29 08:00", "invalid", "invalid"},
    {"IsoThroughTheLocaleStep", L"2024-03-05 10:20:30", "2024-03-05 10:20:30", "2024-03-05 10:20:30"},
    {"IsoWithZone", L"2024-03-05T10:20:30Z", "2024-03-05 11:20:30", "2024-03-05 05:20:30"},
    {"Empty", L"", "1970-01-01 00:00:00", "1970-01-01 00:00:00"},
    {"Unparsable", L"sometime last week", "1970-01-01 00:00:00", "1970-01-01 00:00:00"},
};

class DashboardMailDateZones : public testing::TestWithParam<const char*>
{
};

TEST_P(DashboardMailDateZones, ParsesEveryFormInLocalTime)
{
    // Kept in a named local so that it lasts through the whole loop; an unnamed temporary would be
    // gone before the first parse.
    const ScopedTimeZone zone(GetParam());
    // Wrapped in std::string so that == compares the characters and not two pointers.
    const bool berlin = std::string(GetParam()) == "Europe/Berlin";
    for (const DashboardDateRow& row : kDashboardDateRows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(DashboardDateShown(ParseMailDateText(CString(row.text))), berlin ? row.berlin : row.newYork);
    }
}

TEST_P(DashboardMailDateZones, FormatsTheDateColumn)
{
    const ScopedTimeZone zone(GetParam());
    const bool berlin = std::string(GetParam()) == "Europe/Berlin";
    // The column uses a 12-hour clock: 13:05 GMT is 14:05 in Berlin and shows as 02:05 PM, and
    // 00:30 shows as 12:30 AM. Where there is no usable date, the trimmed source text is shown.
    // That also covers a date that does parse but falls on 1 Jan 1970, even at 10:00.
    struct
    {
        const wchar_t* text;
        const wchar_t* berlin;
        const wchar_t* newYork;
    } const rows[] = {
        {L"Tue, 05 Mar 2024 10:20:30 +0100", L"03/05/2024 10:20 AM", L"03/05/2024 04:20 AM"},
        {L"05 Mar 2024 13:05 GMT", L"03/05/2024 02:05 PM", L"03/05/2024 08:05 AM"},
        {L"2024-Dec-24 00:30", L"12/24/2024 12:30 AM", L"12/24/2024 12:30 AM"},
        {L"  sometime last week ", L"sometime last week", L"sometime last week"},
        {L" 1 Jan 1970 10:00:00 ", L"1 Jan 1970 10:00:00", L"1 Jan 1970 10:00:00"},
        {L"31 Feb 2024 10:00:00", L"31 Feb 2024 10:00:00", L"31 Feb 2024 10:00:00"},
        {L"", L"", L""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(CString(row.text).ToStdString());
        EXPECT_EQ(FormatDashboardMailDate(CString(row.text)), CString(berlin ? row.berlin : row.newYork));
    }
}

// The generator supplies plain names because GoogleTest does not allow the slash of a zone name in
// a test name.
INSTANTIATE_TEST_SUITE_P(Zones, DashboardMailDateZones, testing::Values("Europe/Berlin", "America/New_York"),
                         [](const testing::TestParamInfo<const char*>& zoneInfo) {
                             return std::string(zoneInfo.param).find("Berlin") != std::string::npos ? "Berlin"
                                                                                                    : "NewYork";
                         });

TEST(DashboardMailDate, InvalidAndUnparsableDatesSortAsTheStartOf1970)
{
    const ScopedTimeZone zone("Europe/Berlin");
    const std::int64_t epoch = DashboardMailDateSeconds(COleDateTime(1970, 1, 1, 0, 0, 0));
    EXPECT_EQ(DashboardMailDateSeconds(ParseMailDateText(CString(L"31 Feb 2024 10:00:00"))), epoch);
    EXPECT_EQ(DashboardMailDateSeconds(ParseMailDateText(CString(L"nonsense"))), epoch);
    // Two mails one second apart must stay one second apart, so sorting keeps their order.
    EXPECT_EQ(DashboardMailDateSeconds(ParseMailDateText(CString(L"05 Mar 2024 10:20:31 GMT")))
                  - DashboardMailDateSeconds(ParseMailDateText(CString(L"05 Mar 2024 10:20:30 GMT"))),
              1);
}

} // namespace
