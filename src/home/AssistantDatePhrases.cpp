#include "home/AssistantDatePhrases.h"

#include <QtCore/QLocale>

#include <array>

namespace {

constexpr std::array<const char*, 12> kAssistantMonthNames = {"january",   "february", "march",    "april",
                                                              "may",       "june",     "july",     "august",
                                                              "september", "october",  "november", "december"};

bool IsAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

int SkipChars(const QString& text, int position, QLatin1String chars)
{
    while (position < text.size() && QString(chars).contains(text.at(position)))
        ++position;
    return position;
}

// Up to maxDigits digits from position (-1: no limit); the value saturates
// instead of overflowing, which no real day or year reaches.
int ReadDigits(const QString& text, int& position, int maxDigits, int& count)
{
    qint64 value = 0;
    count = 0;
    while (position < text.size() && IsAsciiDigit(text.at(position)) && (maxDigits < 0 || count < maxDigits)) {
        value = qMin<qint64>(value * 10 + (text.at(position).unicode() - u'0'), 1000000000);
        ++position;
        ++count;
    }
    return static_cast<int>(value);
}

// A four-digit year behind the position, else the current year.
int ReadYear(const QString& text, int position, QLatin1String skipped, int currentYear)
{
    position = SkipChars(text, position, skipped);
    int digits = 0;
    const int year = ReadDigits(text, position, 4, digits);
    return digits == 4 ? year : currentYear;
}

// The position behind the first occurrence of the month's name; -1 when
// the text does not hold it.
int FindMonthName(const QString& text, int month)
{
    const QLatin1String name(kAssistantMonthNames[static_cast<std::size_t>(month - 1)]);
    const qsizetype found = text.indexOf(name);
    return found < 0 ? -1 : static_cast<int>(found + name.size());
}

bool MakeMonthRange(int year, int month, QDate& from, QDate& to)
{
    const QDate first(year, month, 1);
    const QDate next = month == 12 ? QDate(year + 1, 1, 1) : QDate(year, month + 1, 1);
    if (!first.isValid() || !next.isValid())
        return false;
    from = first;
    to = next;
    return true;
}

} // namespace

bool ParseMonthDayDate(const CString& lowerText, int currentYear, QDate& date)
{
    const QString& t = lowerText;
    for (int month = 1; month <= 12; ++month) {
        const int behind = FindMonthName(t, month);
        if (behind < 0)
            continue;
        int position = SkipChars(t, behind, QLatin1String(" ,-/"));
        int digits = 0;
        const int day = ReadDigits(t, position, -1, digits);
        if (digits == 0 || day == 0)
            continue;
        const QDate candidate(ReadYear(t, position, QLatin1String(" ,"), currentYear), month, day);
        if (candidate.isValid()) {
            date = candidate;
            return true;
        }
    }
    return false;
}

bool ParseMonthRange(const CString& lowerText, int currentYear, QDate& from, QDate& to)
{
    const QString& t = lowerText;
    for (int month = 1; month <= 12; ++month) {
        const int behind = FindMonthName(t, month);
        if (behind >= 0)
            return MakeMonthRange(ReadYear(t, behind, QLatin1String(" ,-"), currentYear), month, from, to);
    }
    return false;
}

bool ParseDateRangePhrase(const CString& text, const QDate& today, COleDateTime& from, COleDateTime& to)
{
    if (!today.isValid())
        return false;
    const QString t = text.q().toLower();
    const QString p = QLatin1Char(' ') + t + QLatin1Char(' ');
    const auto has = [&t](const char* word) { return t.contains(QLatin1String(word)); };

    // "today" keeps the direction at 0: "what do i need to do today before
    // my next trip" asks about today.
    int direction = 0;
    if (!has("today")) {
        if (has("next ") || has("tomorrow"))
            direction = 1;
        else if (has("last ") || has("previous ") || has("yesterday"))
            direction = -1;
    }

    QDate first;
    QDate next;
    if (has("today") || has("tomorrow") || has("yesterday") || has("this day") || has("current day") || has("next day")
        || has("last day") || has("previous day") || p.contains(QLatin1String(" day "))) {
        first = today.addDays(direction);
        next = first.addDays(1);
    } else if (has("week")) {
        const int weekDay = today.dayOfWeek() % 7; // 0 Sunday .. 6 Saturday
        first = today.addDays(-weekDay + 7 * direction);
        next = first.addDays(7);
    } else if (has("month")) {
        int year = today.year();
        int month = today.month() + direction;
        if (month == 0) {
            month = 12;
            --year;
        } else if (month == 13) {
            month = 1;
            ++year;
        }
        if (!MakeMonthRange(year, month, first, next))
            return false;
    } else if (QDate day; ParseMonthDayDate(CString(t), today.year(), day)) {
        first = day;
        next = day.addDays(1);
    } else if (!ParseMonthRange(CString(t), today.year(), first, next)) {
        return false;
    }
    from = COleDateTime::FromDate(first);
    to = COleDateTime::FromDate(next);
    return true;
}

CString FormatAssistantDay(const COleDateTime& day)
{
    return CString(QLocale::c().toString(day.ToQDate(), QStringLiteral("MMMM dd, yyyy")));
}
