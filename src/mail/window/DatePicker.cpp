/*
 * Does its month arithmetic through day 1 and leaves month and weekday names to the given QLocale.
 */
#include "mail/window/DatePicker.h"

QDate FirstDayOfPreviousMonth(const QDate& date)
{
    // Starting from day 1, addMonths never has to shorten the day: 2024-03-31 gives 2024-02-01.
    return QDate(date.year(), date.month(), 1).addMonths(-1);
}

QDate FirstDayOfNextMonth(const QDate& date)
{
    return QDate(date.year(), date.month(), 1).addMonths(1);
}

CString FormatPickerMonth(const QDate& date, const QLocale& locale)
{
    return CString(locale.toString(date, QStringLiteral("MMMM yyyy")));
}

CString FormatPickerDate(const QDate& date, const QLocale& locale)
{
    return CString(locale.toString(date, QStringLiteral("dddd, MMMM dd, yyyy")));
}
