/*
 * Turns the date text of a cached mail into a local COleDateTime, then into the text and sort
 * number a mail row needs. ParseMailDateText tries its parsers in a fixed order and takes the
 * first that accepts; a refusing parser leaves the output alone, so the next starts clean. Inside
 * ParseWithLocale a cheap reader for plain ISO text runs before Qt's parsers. Text with a known
 * zone is shifted to local time, and text without one counts as local already.
 * FormatDashboardMailDate and DashboardMailDateSeconds each deal with invalid dates, since a
 * parser may accept a text whose day does not exist.
 */
#include "home/DashboardMailDate.h"

#include "mail/view/MailSearchDates.h"

#include <QtCore/QLocale>
#include <QtCore/QStringList>
#include <QtCore/QTimeZone>

#include <cmath>

namespace {

// The leading integer of the text as scanf's "%d" reads it (blanks, an
// optional sign, digits); false when no digit follows.
bool ReadLeadingInt(const QString& text, int& position, int& value)
{
    // Works on a copy of the position, so a failed read leaves both position and value as they
    // were.
    int i = position;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    const int digits = i;
    long long n = 0;
    while (i < text.size() && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9')) {
        // Capping at 2^31 after each digit keeps the next n * 10 far inside long long, however
        // many digits follow. The cap is 2^31 and not 2^31 - 1 so that the lowest int can still be
        // reached with a minus sign; the positive side is cut to 0x7FFFFFFF below.
        n = std::min<long long>(n * 10 + (text.at(i).unicode() - '0'), 1LL << 31);
        ++i;
    }
    if (i == digits)
        return false;
    value = static_cast<int>(negative ? -n : std::min<long long>(n, 0x7FFFFFFF));
    position = i;
    return true;
}

// Text after the number is ignored: "05th" reads as 5. Callers that care about the rest must check
// it themselves.
bool ReadInt(const QString& text, int& value)
{
    int position = 0;
    return ReadLeadingInt(text, position, value);
}

// A rough check only. The month has no upper limit here because callers pass the result of
// MailMonthFromName, and day 31 passes for each month, so 31 February gets through and becomes an
// invalid COleDateTime rather than a parse failure.
bool FieldsInRange(int year, int month, int day, int hour, int minute, int second)
{
    return year >= 1900 && month >= 1 && day >= 1 && day <= 31 && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59
           && second >= 0 && second <= 59;
}

// A UTC wall time as local wall time, by the system's zone rules.
COleDateTime UtcToLocal(const COleDateTime& utc)
{
    // The wall time is rebuilt with an explicit UTC zone; otherwise Qt would take the same digits
    // as local time and toLocalTime would shift nothing.
    const QDateTime asUtc(utc.ToQDateTime().date(), utc.ToQDateTime().time(), QTimeZone::utc());
    const QDateTime local = asUtc.toLocalTime();
    if (!local.isValid())
        return utc;
    return COleDateTime::FromQDateTime(local);
}

// Values that carry "Z" or an offset are converted; those Qt already holds as local time keep
// their wall time.
COleDateTime FromLocalDateTime(const QDateTime& value)
{
    return COleDateTime::FromQDateTime(value.timeSpec() == Qt::LocalTime ? value : value.toLocalTime());
}

// The digits at [from, from + count) as a number; -1 when one is no digit.
int Digits(const QString& text, int from, int count)
{
    // Checking the end first keeps text.at() inside the string. The -1 then fails the caller's
    // range checks, so callers need no separate test for bad digits.
    if (from + count > text.size())
        return -1;
    int value = 0;
    for (int i = from; i < from + count; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM" and "YYYY-MM-DD HH:MM:SS" (also with
// "T"), in local time: the common form of cached dates, read without
// Qt's general date parser, which is slow for a whole folder.
bool ParseLocalIsoDate(const QString& text, COleDateTime& out)
{
    const int size = static_cast<int>(text.size());
    // The size is tested first, which makes the fixed positions below valid to read: 10 is the
    // date alone, 16 adds hours and minutes, 19 adds seconds. A text with "Z" or an offset has
    // another length and is left to Qt's ISO parser, which knows zones.
    if ((size != 10 && size != 16 && size != 19) || text.at(4) != QLatin1Char('-') || text.at(7) != QLatin1Char('-'))
        return false;
    const int year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
    int hour = 0, minute = 0, second = 0;
    if (size > 10) {
        if ((text.at(10) != QLatin1Char(' ') && text.at(10) != QLatin1Char('T')) || text.at(13) != QLatin1Char(':'))
            return false;
        hour = Digits(text, 11, 2);
        minute = Digits(text, 14, 2);
        if (size == 19) {
            if (text.at(16) != QLatin1Char(':'))
                return false;
            second = Digits(text, 17, 2);
        }
    }
    if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59
        || second < 0 || second > 59)
        return false;
    COleDateTime value(year, month, day, hour, minute, second);
    // Catches days the range check lets through, such as 2024-02-31; the text then goes on to the
    // other parsers.
    if (!value.IsValid())
        return false;
    out = value;
    return true;
}

// ISO 8601 forms, then the system locale's.
bool ParseWithLocale(const QString& text, COleDateTime& out)
{
    if (ParseLocalIsoDate(text, out))
        return true;
    const QDateTime iso = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (iso.isValid()) {
        out = FromLocalDateTime(iso);
        return true;
    }
    const QLocale locale = QLocale::system();
    // Both formats with a time are tried before those with a date alone, so that a text with a
    // clock is not tried as a bare date first.
    for (const QLocale::FormatType format : {QLocale::ShortFormat, QLocale::LongFormat}) {
        const QDateTime value = locale.toDateTime(text, format);
        if (value.isValid()) {
            out = FromLocalDateTime(value);
            return true;
        }
    }
    for (const QLocale::FormatType format : {QLocale::ShortFormat, QLocale::LongFormat}) {
        const QDate value = locale.toDate(text, format);
        if (value.isValid()) {
            out = COleDateTime::FromDate(value);
            return true;
        }
    }
    return false;
}

// "2024-Mar-05 10:20:30": year, month name and day joined by dashes.
bool ParseDashMailDate(const QString& text, COleDateTime& out)
{
    if (text.indexOf(QLatin1Char('-')) != 4)
        return false;
    // For "2024-Mar-05 10:20:30" the second dash is at 8, so the month is "Mar" and the rest "05
    // 10:20:30"; the blank at 2 then parts the day from the clock.
    const int second = text.indexOf(QLatin1Char('-'), 5);
    if (second < 0)
        return false;
    int year = 0;
    if (!ReadInt(text.left(4), year))
        return false;
    const int month = MailMonthFromName(text.mid(5, second - 5));
    const QString rest = text.mid(second + 1).trimmed();
    const int blank = rest.indexOf(QLatin1Char(' '));
    const QString dayText = blank < 0 ? rest : rest.left(blank);
    const QString timeText = blank < 0 ? QString() : rest.mid(blank + 1).trimmed();
    int day = 0;
    if (!ReadInt(dayText, day))
        return false;
    int hour = 0, minute = 0, sec = 0;
    // The returned count is not checked, so this form does not demand a clock, while the RFC 822
    // form requires a count of at least 2.
    ReadMailClock(timeText, hour, minute, sec);
    if (month == 0 || !FieldsInRange(year, month, day, hour, minute, sec))
        return false;
    out = COleDateTime(year, month, day, hour, minute, sec);
    return true;
}

// The words of the text between runs of white space.
QStringList SplitAtBlanks(const QString& text)
{
    QStringList words;
    qsizetype start = -1;
    // Runs one step past the last character, so that the end of the text closes the last word as a
    // blank would. The size test comes first in the condition and keeps text.at() from being
    // called there.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool blank = i == text.size() || text.at(i).isSpace();
        if (blank && start >= 0) {
            words.append(text.mid(start, i - start));
            start = -1;
        } else if (!blank && start < 0) {
            start = i;
        }
    }
    return words;
}

} // namespace

// Reads the words by position: day, month name, year, clock and an optional zone. Anything before
// the first comma, normally the weekday, is dropped. Words after the zone, such as a comment in
// brackets, are ignored.
bool ParseRfc822MailDate(const CString& input, COleDateTime& out)
{
    QString text = input.q().trimmed();
    const int comma = text.indexOf(QLatin1Char(','));
    if (comma >= 0)
        text = text.mid(comma + 1).trimmed();
    const QStringList tokens = SplitAtBlanks(text);
    if (tokens.size() < 4)
        return false;
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (!ReadInt(tokens[0], day) || !ReadInt(tokens[2], year))
        return false;
    const int month = MailMonthFromName(tokens[1]);
    if (ReadMailClock(tokens[3], hour, minute, second) < 2)
        return false;
    if (month == 0 || !FieldsInRange(year, month, day, hour, minute, second))
        return false;

    COleDateTime built(year, month, day, hour, minute, second);
    // Without a zone word the clock is taken as local time.
    if (tokens.size() < 5) {
        out = built;
        return true;
    }
    const QString zone = tokens[4].toUpper();
    if (zone == QLatin1String("GMT") || zone == QLatin1String("UTC") || zone == QLatin1String("UT")
        || zone == QLatin1String("Z")) {
        out = built.IsValid() ? UtcToLocal(built) : built;
        return true;
    }
    // Exactly a sign and four digits, as in "+0100". Other zone words, among them names such as
    // "EST", fall through to the end, where the time is kept unshifted.
    if (zone.size() == 5 && (zone.at(0) == QLatin1Char('+') || zone.at(0) == QLatin1Char('-'))) {
        bool okHours = false, okMinutes = false;
        const int hh = zone.mid(1, 2).toInt(&okHours);
        const int mm = zone.mid(3, 2).toInt(&okMinutes);
        if (okHours && okMinutes && hh >= 0 && hh <= 23 && mm >= 0 && mm <= 59) {
            // A date that does not exist stays invalid: shifting it would
            // turn garbage into a plausible time.
            if (!built.IsValid()) {
                out = built;
                return true;
            }
            const COleDateTimeSpan offset(0, hh, mm, 0);
            // The offset says how far the sender's clock is ahead of UTC, so a plus is subtracted:
            // 10:20:30 +0100 is 09:20:30 UTC, which UtcToLocal then turns into local time.
            const COleDateTime utc = zone.at(0) == QLatin1Char('+') ? built - offset : built + offset;
            out = UtcToLocal(utc);
            out.SetStatus(COleDateTime::valid);
            return true;
        }
    }
    out = built;
    return true;
}

// The RFC 822 and dash parsers may return true with an invalid date, which is passed on as it is;
// the 1970 date stands only for text that no parser accepted.
COleDateTime ParseMailDateText(const CString& input)
{
    const QString text = input.q().trimmed();
    COleDateTime result;
    if (!text.isEmpty()) {
        if (ParseRfc822MailDate(CString(text), result))
            return result;
        if (ParseDashMailDate(text, result))
            return result;
        if (ParseWithLocale(text, result))
            return result;
    }
    return COleDateTime(1970, 1, 1, 0, 0, 0);
}

CString FormatDashboardMailDate(const CString& text)
{
    const COleDateTime date = ParseMailDateText(text);
    // The year test keeps the 1970 fallback from being shown as a real date; dates anywhere in
    // 1970 therefore also show the received text.
    if (date.IsValid() && date.GetYear() > 1970) {
        // Hours 0 and 12 both show as 12, told apart by AM and PM: 00:05 gives "12:05 AM" and
        // 13:05 gives "01:05 PM".
        const int hour12 = date.GetHour() % 12 == 0 ? 12 : date.GetHour() % 12;
        CString shown;
        shown.Format(L"%02d/%02d/%04d %02d:%02d %s", date.GetMonth(), date.GetDay(), date.GetYear(), hour12,
                     date.GetMinute(), date.GetHour() < 12 ? L"AM" : L"PM");
        return shown;
    }
    CString shown = text;
    shown.Trim();
    return shown;
}

std::int64_t DashboardMailDateSeconds(const COleDateTime& date)
{
    static const double kEpoch = COleDateTime(1970, 1, 1, 0, 0, 0);
    const double days = date.IsValid() ? static_cast<double>(date) : kEpoch;
    // A time of day is a binary fraction of a day and seldom exact, so the product can land just
    // below a whole second; rounding restores it where truncation would lose one. 1970-01-01 is
    // day 25569 and gives 2209161600.
    return std::llround(days * 86400.0);
}
