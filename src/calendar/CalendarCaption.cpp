/*
 * Builds the calendar caption from the first and last visible day, taking month names from the
 * given locale. FormatCalendarCaption chooses the wording by layout; for the day-based layouts it
 * gets the order of day and month from IsDayFirstLocale and lets CaptionDate write each date. The
 * result depends on the arguments alone.
 */
#include "calendar/CalendarCaption.h"

namespace {

QString CaptionDate(const QLocale& locale, const QDate& date, bool dayFirst, bool withYear)
{
    QString format = dayFirst ? QStringLiteral("d MMMM") : QStringLiteral("MMMM d");
    if (withYear)
        format += QStringLiteral(" yyyy");
    return locale.toString(date, format);
}

} // namespace

bool IsDayFirstLocale(const QLocale& locale)
{
    for (const QChar c : locale.dateFormat(QLocale::ShortFormat)) {
        // The first d, M or y decides: "dd/MM/yyyy" gives true, "M/d/yy" and "yyyy-MM-dd" give
        // false.
        if (c == QLatin1Char('d'))
            return true;
        if (c == QLatin1Char('M') || c == QLatin1Char('y'))
            return false;
    }
    return false;
}

CString FormatCalendarCaption(int layout, const QDate& first, const QDate& last, const QLocale& locale)
{
    if (!first.isValid() || !last.isValid())
        return CString(L"");
    switch (layout) {
    case 0: // day
    case 1: // work week
    case 2: // week
    case 5: // schedule
    {
        const bool dayFirst = IsDayFirstLocale(locale);
        if (first.daysTo(last) >= 1) {
            const bool years = first.year() != last.year();
            return CString(CaptionDate(locale, first, dayFirst, years) + QStringLiteral(" - ")
                           + CaptionDate(locale, last, dayFirst, years));
        }
        return CString(CaptionDate(locale, first, dayFirst, true));
    }
    case 3: // month
    {
        QDate from = first;
        QDate to = last;
        // A first week that reaches the next month within seven days is skipped, likewise the last
        // one backwards: February 23 to April 5 becomes March 2 to March 29, so the caption names
        // March alone.
        if (from.addDays(7).month() != from.month())
            from = from.addDays(7);
        if (to.addDays(-7).month() != to.month())
            to = to.addDays(-7);
        QString text = locale.toString(from, QStringLiteral("MMMM yyyy"));
        if (from.month() != to.month() || from.year() != to.year())
            text += QStringLiteral(" - ") + locale.toString(to, QStringLiteral("MMMM yyyy"));
        return CString(text);
    }
    default:
        return CString(L"");
    }
}
