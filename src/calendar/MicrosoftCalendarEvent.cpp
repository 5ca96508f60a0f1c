/*
 * Converts between Graph's event JSON and the planner's appointments, in both directions. Reading
 * runs from a reply's bytes through ParseMicrosoftEventList and ParseMicrosoftCalendarEvent to an
 * event whose timed values are already local, which ApplyMicrosoftEventToAppointment then writes
 * onto an appointment. Sending runs from the appointment through GetAppointmentGraphInterval and
 * LocalToGraphUtc into BuildMicrosoftEventJson. All-day times skip the zone conversion on both
 * paths, because shifting a midnight could move the date. Nothing is kept between calls; the two
 * sides stay tied together by the prefixed entry id.
 */
#include "calendar/MicrosoftCalendarEvent.h"

#include "calendar/Appointment.h"
#include "calendar/CalendarSources.h"
#include "mail/backend/GraphMail.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>

#include <cmath>
#include <ostream>

namespace {

const wchar_t* const kMicrosoftEventNoTitle = L"(No title)";

CString TrimmedGraphText(const QJsonValue& value)
{
    CString text(value.toString());
    text.Trim();
    return text;
}

// Decimal digits only: "2025" is 2025; anything else is -1, which no date
// part accepts.
int GraphDigits(const QString& text, int first, int count)
{
    int value = 0;
    for (int i = first; i < first + count; ++i) {
        // The index is not tested here: callers check the text's length before they ask for a
        // range.
        const QChar c = text.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

COleDateTime InvalidGraphTime()
{
    COleDateTime value;
    value.SetStatus(COleDateTime::invalid);
    return value;
}

// Copies the date and clock digits as they stand in dateTime's own zone, so the caller converts
// first; milliseconds are dropped.
COleDateTime GraphTimeOf(const QDateTime& dateTime)
{
    const QDate date = dateTime.date();
    const QTime time = dateTime.time();
    return COleDateTime(date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second());
}

// Two times that lie within half a second of each other are one time.
bool GraphTimeIsLater(const COleDateTime& later, const COleDateTime& earlier)
{
    // Times are floating-point days, so two equal clock times can differ by a tiny fraction; the
    // half second absorbs that.
    return (later - earlier).GetTotalSeconds() >= 0.5;
}

QByteArray GraphJsonString(const CString& text)
{
    return '"' + GraphJsonEscape(text) + '"';
}

// The zone is always written as UTC, so a timed value must have been through LocalToGraphUtc
// before it gets here.
QByteArray GraphJsonTime(const COleDateTime& value)
{
    return R"({"dateTime":)" + GraphJsonString(FormatGraphDateTime(value)) + R"(,"timeZone":"UTC"})";
}

bool ParseGraphEventTime(const QJsonObject& event, const char* member, bool allDay, COleDateTime& out)
{
    // A missing member gives an empty text, which ParseGraphDateTime refuses. The reply's own
    // timeZone is not read; the digits count as UTC because the requests ask for UTC times.
    const CString text(event.value(QLatin1String(member)).toObject().value(QLatin1String("dateTime")).toString());
    if (!ParseGraphDateTime(text, allDay, out))
        return false;
    if (!allDay)
        out = GraphUtcToLocal(out);
    return true;
}

} // namespace

void PrintTo(const MicrosoftCalendarEvent& event, std::ostream* os)
{
    *os << "event \"" << event.id.ToStdString() << "\" \"" << event.subject.ToStdString() << "\" at \""
        << event.location.ToStdString() << "\" ";
    PrintTo(event.start, os);
    *os << " .. ";
    PrintTo(event.end, os);
    *os << " allDay " << event.isAllDay << " preview \"" << event.bodyPreview.ToStdString() << "\" body \""
        << event.bodyText.ToStdString() << "\"";
}

CString MakeMicrosoftEntryId(const CString& eventId)
{
    return CString(kMicrosoftEntryIdPrefix) + eventId;
}

CString GetMicrosoftEventId(const CPlannerAppointment& appointment)
{
    CString entryId = appointment.GetEntryId();
    entryId.Trim();
    const CString prefix(kMicrosoftEntryIdPrefix);
    if (entryId.Left(prefix.GetLength()).CompareNoCase(prefix) != 0)
        return CString(L"");
    CString id = entryId.Mid(prefix.GetLength());
    id.Trim();
    return id;
}

bool HasGoogleEventId(const CPlannerAppointment& appointment)
{
    // Only a CAppointment carries an external event id, so any other appointment type counts as
    // not belonging to Google.
    const auto* own = dynamic_cast<const CAppointment*>(&appointment);
    if (!own)
        return false;
    CString id = own->GetExternalEventId();
    return !id.Trim().IsEmpty();
}

CString FormatMicrosoftWallTime(const COleDateTime& value)
{
    // Read from the number itself: no local-time lookup per part, and a time
    // the clocks skip keeps its digits.
    QDate date;
    qint64 ms = 0;
    // Anything refused here leaves date invalid, which leads to the -1 output below. The bound
    // also keeps the cast to whole days in range.
    if (value.IsValid() && std::isfinite(value.m_dt) && std::fabs(value.m_dt) <= 3000000.0) {
        double whole = std::trunc(value.m_dt);
        // The fraction counts forward from midnight even in a negative value, hence the absolute
        // value: -1.25 is day -1 and 21600000 ms, that is 1899-12-29 06:00:00.
        ms = std::llround(std::fabs(value.m_dt - whole) * 86400000.0);
        // Rounding can fill up the day: 2.9999999999 gives 86400000 ms, which is carried over as
        // 1900-01-02 00:00:00 instead of printing hour 24.
        if (ms >= 86400000) {
            ms -= 86400000;
            whole += value.m_dt >= 0 ? 1.0 : -1.0;
        }
        date = QDate(1899, 12, 30).addDays(static_cast<qint64>(whole));
    }
    if (!date.isValid())
        return CString::Formatted(L"%04d-%02d-%02dT%02d:%02d:%02d", -1, -1, -1, -1, -1, -1);
    // The value was rounded to milliseconds before the rest is cut off, so floating-point noise
    // just below a full second does not print the second before.
    const qint64 seconds = ms / 1000;
    return CString::Formatted(L"%04d-%02d-%02dT%02d:%02d:%02d", date.year(), date.month(), date.day(),
                              static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                              static_cast<int>(seconds % 60));
}

CString FormatGraphDateTime(const COleDateTime& value)
{
    return FormatMicrosoftWallTime(value) + L"Z";
}

COleDateTime LocalToGraphUtc(const COleDateTime& local)
{
    if (!local.IsValid())
        return local;
    const QDateTime wall = local.ToQDateTime();
    if (wall.isValid())
        return GraphTimeOf(wall.toUTC());
    // The wall time falls into the hour the clocks skip (the value keeps its
    // date and time all the same): take the offset of the day before, which
    // is the one in force until the change.
    const QDateTime naive(wall.date(), wall.time(), Qt::UTC);
    const QDateTime before(wall.date().addDays(-1), wall.time(), Qt::LocalTime);
    if (!naive.isValid() || !before.isValid())
        return InvalidGraphTime();
    // The offset is in seconds east of UTC and is therefore subtracted: 02:30 at +3600 becomes
    // 01:30 UTC.
    return GraphTimeOf(naive.addSecs(-before.offsetFromUtc()));
}

COleDateTime GraphUtcToLocal(const COleDateTime& utc)
{
    if (!utc.IsValid())
        return utc;
    const QDateTime wall = utc.ToQDateTime();
    if (!wall.isValid())
        return InvalidGraphTime();
    // The value itself carries no zone, so its digits are rebuilt as a UTC time before they are
    // converted.
    return GraphTimeOf(QDateTime(wall.date(), wall.time(), Qt::UTC).toLocalTime());
}

bool ParseGraphDateTime(const CString& text, bool allDay, COleDateTime& out)
{
    // Set first, so that each early return leaves an invalid value in out.
    out = InvalidGraphTime();
    const QString trimmed = text.q().trimmed();
    if (trimmed.size() <= 9)
        return false;
    const int year = GraphDigits(trimmed, 0, 4);
    const int month = GraphDigits(trimmed, 5, 2);
    const int day = GraphDigits(trimmed, 8, 2);
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (!allDay && trimmed.size() >= 19) {
        hour = GraphDigits(trimmed, 11, 2);
        minute = GraphDigits(trimmed, 14, 2);
        second = GraphDigits(trimmed, 17, 2);
    }
    COleDateTime value;
    // Zero means success. The range check is left to SetDateTime, so month 13 or a -1 from
    // GraphDigits ends here.
    if (value.SetDateTime(year, month, day, hour, minute, second) != 0)
        return false;
    out = value;
    return true;
}

void GetAppointmentGraphInterval(const CPlannerAppointment& appointment, COleDateTime& start, COleDateTime& end)
{
    start = appointment.GetStart();
    end = appointment.GetFinish();
    if (!appointment.IsAllDay())
        return;
    start = start.GetDatePart();
    end = end.GetDatePart();
    // An all-day appointment from 10:00 to 18:00 on 4 March has both ends cut to 4 March 00:00;
    // the end then moves to 5 March, giving an interval of one whole day.
    if (!GraphTimeIsLater(end, start))
        end = start + COleDateTimeSpan(1.0);
}

QByteArray BuildMicrosoftEventJson(const CPlannerAppointment& appointment, bool withBody)
{
    const auto* own = dynamic_cast<const CAppointment*>(&appointment);
    const CString location = own ? own->GetLocation() : CString(L"");
    const CString memo = own ? own->GetMemo() : CString(L"");
    COleDateTime start;
    COleDateTime end;
    GetAppointmentGraphInterval(appointment, start, end);
    // An all-day interval goes out as the local date at midnight although it is labelled UTC;
    // converting it could send the day before or after.
    if (!appointment.IsAllDay()) {
        start = LocalToGraphUtc(start);
        end = LocalToGraphUtc(end);
    }
    // The JSON is put together by hand, so user text has to pass through GraphJsonString, which
    // adds the quotes and the escapes.
    QByteArray json = R"({"subject":)" + GraphJsonString(appointment.GetDescription());
    json += R"(,"location":{"displayName":)" + GraphJsonString(location) + '}';
    if (withBody)
        json += R"(,"body":{"contentType":"text","content":)" + GraphJsonString(memo) + '}';
    json += R"(,"isAllDay":)" + QByteArray(appointment.IsAllDay() ? "true" : "false");
    json += R"(,"start":)" + GraphJsonTime(start);
    json += R"(,"end":)" + GraphJsonTime(end);
    json += '}';
    return json;
}

// This also replaces the entry id, so the sync runs it inside the storage's Modify for an
// appointment that is already stored.
void ApplyMicrosoftEventToAppointment(CPlannerAppointment& appointment, const MicrosoftCalendarEvent& event)
{
    appointment.SetInterval(event.start, event.end);
    appointment.SetDescription(event.subject);
    appointment.SetAllDay(event.isAllDay != 0);
    if (auto* own = dynamic_cast<CAppointment*>(&appointment)) {
        own->SetLocation(event.location);
        own->SetMemo(event.bodyText);
    }
    appointment.SetEntryId(MakeMicrosoftEntryId(event.id));
}

bool ParseMicrosoftCalendarEvent(const QJsonObject& object, MicrosoftCalendarEvent& event)
{
    // Starts from an empty event, because the list parser hands in the same object for each item
    // and old values must not carry over.
    event = MicrosoftCalendarEvent();
    event.id = TrimmedGraphText(object.value(QLatin1String("id")));
    event.subject = TrimmedGraphText(object.value(QLatin1String("subject")));
    // The placeholder becomes part of the event, so it also ends up in the appointment's
    // description and in the match key.
    if (event.subject.IsEmpty())
        event.subject = kMicrosoftEventNoTitle;
    event.bodyPreview = CString(object.value(QLatin1String("bodyPreview")).toString());
    const QJsonObject body = object.value(QLatin1String("body")).toObject();
    const bool textBody =
        body.value(QLatin1String("contentType")).toString().compare(QLatin1String("text"), Qt::CaseInsensitive) == 0;
    const QJsonValue content = body.value(QLatin1String("content"));
    // A text body with empty content stays empty; the preview only steps in for another content
    // type or a content that is no string.
    event.bodyText = textBody && content.isString() ? CString(content.toString()) : event.bodyPreview;
    event.isAllDay = object.value(QLatin1String("isAllDay")).toBool(false) ? 1 : 0;
    event.location =
        TrimmedGraphText(object.value(QLatin1String("location")).toObject().value(QLatin1String("displayName")));
    const bool allDay = event.isAllDay != 0;
    // The id is tested first, so the times of an event without one are not parsed at all.
    return !event.id.IsEmpty() && ParseGraphEventTime(object, "start", allDay, event.start)
           && ParseGraphEventTime(object, "end", allDay, event.end);
}

void ParseMicrosoftEventList(const QByteArray& response, std::vector<MicrosoftCalendarEvent>& events, CString* nextLink)
{
    // Emptied before parsing, so an unreadable reply cannot leave an old link for the caller to
    // follow.
    if (nextLink)
        nextLink->Empty();
    const QJsonDocument document = QJsonDocument::fromJson(response);
    if (!document.isObject())
        return;
    const QJsonObject reply = document.object();
    const QJsonArray value = reply.value(QLatin1String("value")).toArray();
    // Earlier pages stay in events, as each reply is appended to them.
    events.reserve(events.size() + static_cast<std::size_t>(value.size()));
    MicrosoftCalendarEvent event;
    for (const QJsonValue& item : value) {
        // An unreadable item is passed over without failing the rest of the page.
        if (item.isObject() && ParseMicrosoftCalendarEvent(item.toObject(), event))
            events.push_back(event);
    }
    if (nextLink)
        *nextLink = TrimmedGraphText(reply.value(QLatin1String("@odata.nextLink")));
}
