#include "mail/view/MailSearchDates.h"

#include "mail/view/MailRowBuilding.h"

#include <QtCore/QLocale>
#include <QtCore/QTimeZone>

#include <chrono>
#include <cstdlib>
#include <limits>
#include <string>
#include <unordered_map>

namespace {

// The local UTC offset, in seconds, at the instant. A day whose offset is
// the same at its start and its end has it throughout (zones change at most
// once a day): one answer per day; a day with a change is asked once per
// quarter of an hour (changes fall on such boundaries). The answers are kept
// for a minute, and forgotten at once when TZ changes.
int LocalOffsetSeconds(std::int64_t utcMs)
{
    constexpr std::int64_t kBucketMs = 15 * 60 * 1000;
    constexpr std::int64_t kDayMs = 24 * 60 * 60 * 1000;
    constexpr int kChangingDay = std::numeric_limits<int>::min();
    struct OffsetCache
    {
        bool hasZone = false;
        std::string zone;
        std::chrono::steady_clock::time_point made;
        std::unordered_map<std::int64_t, int> days;
        std::unordered_map<std::int64_t, int> offsets;
    };
    thread_local OffsetCache cache;
    const char* tz = std::getenv("TZ");
    const bool sameZone = tz ? cache.hasZone && cache.zone == tz : !cache.hasZone;
    const auto now = std::chrono::steady_clock::now();
    if (!sameZone || now - cache.made > std::chrono::minutes(1) || cache.offsets.size() > 100000
        || cache.days.size() > 100000) {
        cache.hasZone = tz != nullptr;
        cache.zone = tz ? tz : "";
        cache.made = now;
        cache.days.clear();
        cache.offsets.clear();
    }
    const auto ask = [](std::int64_t ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).offsetFromUtc(); };
    const auto floorDiv = [](std::int64_t value, std::int64_t by) {
        return value >= 0 ? value / by : (value - by + 1) / by;
    };
    const std::int64_t day = floorDiv(utcMs, kDayMs);
    auto known = cache.days.find(day);
    if (known == cache.days.end()) {
        const int first = ask(day * kDayMs);
        const int last = ask((day + 1) * kDayMs - 1);
        known = cache.days.emplace(day, first == last ? first : kChangingDay).first;
    }
    if (known->second != kChangingDay)
        return known->second;
    const std::int64_t bucket = floorDiv(utcMs, kBucketMs);
    const auto found = cache.offsets.find(bucket);
    if (found != cache.offsets.end())
        return found->second;
    const int offset = ask(bucket * kBucketMs);
    cache.offsets.emplace(bucket, offset);
    return offset;
}

// A whole number made only of digits (an optional leading sign is refused:
// "-5" is no day).
bool ReadNumber(QStringView text, int& value)
{
    if (text.isEmpty() || text.size() > 9)
        return false;
    value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c.unicode() - u'0');
    }
    return true;
}

// The next run of non-blank characters from `at` (runs of blanks count as
// one); empty at the end of the text.
QStringView NextToken(QStringView text, qsizetype& at)
{
    while (at < text.size() && text[at].isSpace())
        ++at;
    const qsizetype start = at;
    while (at < text.size() && !text[at].isSpace())
        ++at;
    return text.mid(start, at - start);
}

// Offset of a "+hhmm" or "-hhmm" zone in seconds east of UTC; false when the
// text is no such zone or out of range.
bool NumericZoneOffset(QStringView zone, int& seconds)
{
    if (zone.size() != 5 || (zone[0] != u'+' && zone[0] != u'-'))
        return false;
    int hours = 0;
    int minutes = 0;
    if (!ReadNumber(zone.mid(1, 2), hours) || !ReadNumber(zone.mid(3, 2), minutes) || hours > 23 || minutes > 59)
        return false;
    seconds = (hours * 60 + minutes) * 60 * (zone[0] == u'-' ? -1 : 1);
    return true;
}

enum class RfcDate { NotRfc, Read };

// The parts of an RFC 2822 date as written.
struct RfcDateFields
{
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    bool zoned = false; // false: no zone we know, the clock is local time
    bool utc = false;   // GMT, UTC, UT or Z
    int offsetSeconds = 0;
};

// Reads the date without allocating (a folder's dates are read by the
// hundred thousand). Range checks as below; the day is not checked against
// the month.
RfcDate ReadRfc2822Fields(QStringView text, RfcDateFields& out)
{
    out = RfcDateFields{};
    text = text.trimmed();
    // A trailing comment such as "(CEST)" says nothing the zone does not.
    const qsizetype paren = text.indexOf(u'(');
    if (paren >= 0)
        text = text.left(paren);
    const qsizetype comma = text.indexOf(u',');
    if (comma >= 0)
        text = text.mid(comma + 1).trimmed();
    qsizetype at = 0;
    const QStringView dayText = NextToken(text, at);
    const QStringView monthText = NextToken(text, at);
    const QStringView yearText = NextToken(text, at);
    const QStringView clockText = NextToken(text, at);
    if (clockText.isEmpty())
        return RfcDate::NotRfc;
    const QStringView zone = NextToken(text, at);
    if (!ReadNumber(dayText, out.day) || !ReadNumber(yearText, out.year))
        return RfcDate::NotRfc;
    // The obsolete two- and three-digit years of old mail.
    if (yearText.size() <= 2)
        out.year += out.year < 50 ? 2000 : 1900;
    else if (yearText.size() == 3)
        out.year += 1900;
    out.month = MailMonthFromName(monthText);
    if (ReadMailClock(clockText, out.hour, out.minute, out.second) < 2)
        return RfcDate::NotRfc;
    if (out.year < 1900 || out.month == 0 || out.day < 1 || out.day > 31 || out.hour > 23 || out.minute > 59
        || out.second > 59)
        return RfcDate::NotRfc;
    if (!zone.isEmpty()) {
        for (const char* name : {"GMT", "UTC", "UT", "Z"})
            if (zone.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) {
                out.zoned = out.utc = true;
                return RfcDate::Read;
            }
        out.zoned = NumericZoneOffset(zone, out.offsetSeconds);
    }
    return RfcDate::Read;
}

// The RFC 2822 reading behind ParseRfc2822Date: `out` is in the date's own
// zone (local time when it names none we know), or invalid for a day the
// month does not have.
RfcDate ReadRfc2822(const QString& input, QDateTime& out)
{
    out = QDateTime();
    RfcDateFields f;
    if (ReadRfc2822Fields(input, f) == RfcDate::NotRfc)
        return RfcDate::NotRfc;
    const QDate date(f.year, f.month, f.day);
    if (!date.isValid())
        return RfcDate::Read; // 30 February: a date, but not a valid one
    const QTime time(f.hour, f.minute, f.second);
    if (!f.zoned)
        out = QDateTime(date, time, Qt::LocalTime);
    else if (f.utc)
        out = QDateTime(date, time, Qt::UTC);
    else
        out = QDateTime(date, time, QTimeZone(f.offsetSeconds));
    return RfcDate::Read;
}

// "2024-Jan-05 10:00:00": year, month name, day and an optional clock.
QDateTime ReadYearMonthNameDay(const QString& text)
{
    if (text.indexOf(u'-') != 4)
        return {};
    const qsizetype second = text.indexOf(u'-', 5);
    if (second < 0)
        return {};
    int year = 0;
    if (!ReadNumber(QStringView(text).left(4), year))
        return {};
    const int month = MailMonthFromName(QStringView(text).mid(5, second - 5).trimmed());
    const QStringView rest = QStringView(text).mid(second + 1);
    const qsizetype blank = rest.indexOf(u' ');
    const QStringView dayText = blank < 0 ? rest : rest.left(blank);
    int day = 0;
    qsizetype digits = 0;
    while (digits < dayText.size() && dayText[digits] >= u'0' && dayText[digits] <= u'9')
        ++digits;
    if (!ReadNumber(dayText.left(digits), day))
        return {};
    int hour = 0;
    int minute = 0;
    int secondOfMinute = 0;
    if (blank >= 0) {
        // Missing parts count as 0, as "%d:%d:%d" leaves them.
        ReadMailClock(rest.mid(blank + 1).trimmed(), hour, minute, secondOfMinute);
    }
    if (year < 1900 || month == 0 || day < 1 || day > 31 || hour > 23 || minute > 59 || secondOfMinute > 59)
        return {};
    const QDate date(year, month, day);
    if (!date.isValid())
        return {};
    return QDateTime(date, QTime(hour, minute, secondOfMinute), Qt::LocalTime);
}

// Two-digit years of a locale format read as 1930 to 2029.
QDate WidenTwoDigitYear(const QDate& date, const QString& format)
{
    if (!date.isValid() || format.contains(QLatin1String("yyyy")) || !format.contains(QLatin1String("yy")))
        return date;
    const int year = date.year() % 100;
    return QDate(year < 30 ? 2000 + year : 1900 + year, date.month(), date.day());
}

// The locale's format, and for a format with a two-digit year first the
// same format with four digits, so "1/5/2024" reads as well as "1/5/24".
QStringList LocaleFormats(const QString& format)
{
    if (format.contains(QLatin1String("yyyy")) || !format.contains(QLatin1String("yy")))
        return {format};
    return {QString(format).replace(QLatin1String("yy"), QLatin1String("yyyy")), format};
}

// "24" read by a four-digit year format is the year 24: left to the
// two-digit format.
bool ShortYearInLongFormat(const QDate& date, const QString& format)
{
    return date.year() < 100 && format.contains(QLatin1String("yyyy"));
}

QDateTime ReadLocaleDate(const QString& text, bool dateOnly)
{
    const QLocale locale;
    if (!dateOnly) {
        for (const QLocale::FormatType type : {QLocale::ShortFormat, QLocale::LongFormat})
            for (const QString& format : LocaleFormats(locale.dateTimeFormat(type))) {
                const QDateTime dt = locale.toDateTime(text, format);
                if (dt.isValid() && !ShortYearInLongFormat(dt.date(), format))
                    return QDateTime(WidenTwoDigitYear(dt.date(), format), dt.time(), Qt::LocalTime);
            }
    }
    for (const QLocale::FormatType type : {QLocale::ShortFormat, QLocale::LongFormat})
        for (const QString& format : LocaleFormats(locale.dateFormat(type))) {
            const QDate date = locale.toDate(text, format);
            if (date.isValid() && !ShortYearInLongFormat(date, format))
                return QDateTime(WidenTwoDigitYear(date, format), QTime(0, 0), Qt::LocalTime);
        }
    return {};
}

} // namespace

int MailMonthFromName(QStringView name)
{
    static const char* const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    if (name.size() < 3)
        return 0;
    for (int i = 0; i < 12; ++i)
        if (name.left(3).compare(QLatin1String(months[i]), Qt::CaseInsensitive) == 0)
            return i + 1;
    return 0;
}

int ReadMailClock(QStringView text, int& hour, int& minute, int& second)
{
    hour = minute = second = 0;
    int* targets[] = {&hour, &minute, &second};
    int read = 0;
    qsizetype i = 0;
    while (read < 3) {
        if (read > 0) {
            if (i >= text.size() || text[i] != u':')
                break;
            ++i;
        }
        const qsizetype start = i;
        while (i < text.size() && text[i] >= u'0' && text[i] <= u'9')
            ++i;
        if (!ReadNumber(text.mid(start, i - start), *targets[read]))
            break;
        ++read;
    }
    return read;
}

int ParseMonthName(const CString& text)
{
    QString trimmed = text.q().trimmed();
    return MailMonthFromName(trimmed);
}

bool ParseRfc2822Date(const CString& text, COleDateTime& out)
{
    QDateTime local;
    out = COleDateTime();
    if (ReadRfc2822(text.q(), local) == RfcDate::NotRfc) {
        out.SetStatus(COleDateTime::invalid);
        return false;
    }
    out = COleDateTime::FromQDateTime(local.isValid() ? local.toLocalTime() : local);
    return true;
}

COleDateTime UtcToLocalTime(const COleDateTime& utc)
{
    const QDateTime wall = utc.ToQDateTime();
    if (!wall.isValid())
        return utc;
    const QDateTime local = QDateTime(wall.date(), wall.time(), Qt::UTC).toLocalTime();
    return local.isValid() ? COleDateTime::FromQDateTime(local) : utc;
}

QDateTime ParseSystemDate(const CString& text, bool dateOnly)
{
    const QString trimmed = text.q().trimmed();
    if (trimmed.isEmpty())
        return {};
    if (trimmed.size() >= 10 && trimmed[4] == u'-' && trimmed[7] == u'-') {
        if (dateOnly) {
            const QDate date = QDate::fromString(trimmed.left(10), Qt::ISODate);
            if (date.isValid() && (trimmed.size() == 10 || trimmed[10] == u'T' || trimmed[10] == u' '))
                return QDateTime(date, QTime(0, 0), Qt::LocalTime);
        } else {
            QDateTime iso = QDateTime::fromString(trimmed, Qt::ISODate);
            if (!iso.isValid())
                iso = QDateTime::fromString(trimmed.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            if (!iso.isValid() && trimmed.size() == 10)
                iso = QDateTime(QDate::fromString(trimmed, Qt::ISODate), QTime(0, 0));
            if (iso.isValid())
                return iso.toLocalTime();
        }
    }
    return ReadLocaleDate(trimmed, dateOnly);
}

QDateTime ParseMailDate(const CString& text)
{
    const QString trimmed = text.q().trimmed();
    if (trimmed.isEmpty())
        return {};
    QDateTime date;
    if (ReadRfc2822(trimmed, date) == RfcDate::Read)
        return date.isValid() ? date.toLocalTime() : date;
    date = ReadYearMonthNameDay(trimmed);
    if (date.isValid())
        return date;
    return ParseSystemDate(trimmed, false);
}

MailDateKey MakeMailDateKey(const CString& text)
{
    MailDateKey key;
    RfcDateFields f;
    const QStringView view(text.q());
    if (ReadRfc2822Fields(view, f) == RfcDate::Read && f.zoned) {
        // The common case, without a QDateTime or asking the C library for
        // local time.
        const QDate date(f.year, f.month, f.day);
        if (!date.isValid())
            return key; // 30 February
        constexpr std::int64_t kDayMs = 24 * 60 * 60 * 1000LL;
        constexpr std::int64_t kUnixEpochJulianDay = 2440588;
        key.valid = true;
        key.utcMs = (date.toJulianDay() - kUnixEpochJulianDay) * kDayMs
                    + ((f.hour * 60LL + f.minute) * 60LL + f.second - f.offsetSeconds) * 1000LL;
        const std::int64_t localMs = key.utcMs + LocalOffsetSeconds(key.utcMs) * 1000LL;
        const std::int64_t localDays = localMs >= 0 ? localMs / kDayMs : (localMs - kDayMs + 1) / kDayMs;
        key.localDay = QDate::fromJulianDay(localDays + kUnixEpochJulianDay);
        return key;
    }
    const QDateTime local = ParseMailDate(text);
    if (local.isValid()) {
        key.valid = true;
        key.utcMs = local.toMSecsSinceEpoch();
        key.localDay = local.date();
    }
    return key;
}
