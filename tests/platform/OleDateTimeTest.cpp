/*
 * Checks the conversions, calendar parts and arithmetic of COleDateTime, whose value counts days
 * from 1899-12-30 and holds the time of day in its fraction. Below zero the fraction still counts
 * forward from midnight, so -1.25 is 06:00 on 29 December and differences across the epoch cannot
 * be taken from the raw values.
 */
#include "platform/OleDateTime.h"

#include <gtest/gtest.h>

TEST(OleDateTime, ConvertsBetweenDaysAndWallTime)
{
    struct Row
    {
        double value;
        QDateTime wall;
    };
    const std::vector<Row> rows = {
        {0.0, QDateTime(QDate(1899, 12, 30), QTime(0, 0))},     {1.5, QDateTime(QDate(1899, 12, 31), QTime(12, 0))},
        {-1.25, QDateTime(QDate(1899, 12, 29), QTime(6, 0))},   {-2.75, QDateTime(QDate(1899, 12, 28), QTime(18, 0))},
        {45352.375, QDateTime(QDate(2024, 3, 1), QTime(9, 0))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(COleDateTime(row.value).ToQDateTime(), row.wall);
        EXPECT_DOUBLE_EQ(COleDateTime::FromQDateTime(row.wall).m_dt, row.value);
    }
    const COleDateTime t(2026, 3, 2, 9, 5, 3);
    EXPECT_EQ(t.GetYear(), 2026);
    EXPECT_EQ(t.GetMonth(), 3);
    EXPECT_EQ(t.GetDay(), 2);
    EXPECT_EQ(t.GetHour(), 9);
    EXPECT_EQ(t.GetMinute(), 5);
    EXPECT_EQ(t.GetSecond(), 3);
    EXPECT_EQ(t.GetDayOfWeek(), 2); // Monday
    EXPECT_EQ(t.GetDatePart(), COleDateTime(2026, 3, 2, 0, 0, 0));
}

TEST(OleDateTime, ArithmeticAndOrderAcrossTheEpoch)
{
    const COleDateTime before(1899, 12, 29, 6, 0, 0); // -1.25
    const COleDateTime after(1899, 12, 30, 12, 0, 0); // 0.5
    EXPECT_LT(before, after);
    // Subtracting the raw values would give 1.75 days, or 42 hours; the wall times are 30 hours
    // apart.
    EXPECT_DOUBLE_EQ((after - before).GetTotalHours(), 30.0);
    EXPECT_EQ(before + COleDateTimeSpan(0, 30, 0, 0), after);
    EXPECT_EQ(after - COleDateTimeSpan(1.0), COleDateTime(1899, 12, 29, 12, 0, 0));
    // Plain subtraction would give -0.5, which reads as noon on 30 December again.
    EXPECT_DOUBLE_EQ((after - COleDateTimeSpan(1.0)).m_dt, -1.5);

    COleDateTime invalid;
    EXPECT_EQ(invalid.SetDate(2026, 2, 30), 1);
    EXPECT_EQ(invalid.GetStatus(), COleDateTime::invalid);
    EXPECT_FALSE(invalid.ToQDateTime().isValid());
    EXPECT_FALSE(COleDateTime::FromQDateTime(QDateTime()).IsValid());
}
