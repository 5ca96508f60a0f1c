/*
 * Translates between planner appointments and Google Calendar events and makes the HTTP calls that
 * list, write and delete those events. Incoming JSON goes through ParseGoogleEventJson into a
 * GoogleCalendarEvent, which ApplyGoogleEventToAppointment copies onto an appointment; outgoing
 * appointments become JSON text in BuildGoogleEventJson, which UpsertGoogleCalendarEvent sends.
 * Listing, writing and deleting pass through SendWithRefresh, which renews an expired token once
 * and hands the new one back through the caller's accessToken, so one token variable should serve
 * a whole run. Times are handled as local wall-clock values, with zone offsets applied only when
 * text is read or written.
 */
#include "calendar/GoogleCalendarClient.h"

#include "calendar/Appointment.h"
#include "calendar/CalendarJson.h"
#include "calendar/CalendarSources.h"
#include "calendar/GoogleCalendarAuthorization.h"
#include "calendar/GoogleCalendarSettings.h"
#include "mail/backend/MailOAuth.h"
#include "platform/http/HttpClient.h"

#include <QtCore/QJsonArray>
#include <QtCore/QSet>
#include <QtCore/QUrl>

#include <cmath>
#include <cstdlib>
#include <ostream>

namespace {

constexpr qint64 kMsPerDay = 86400000;
// Stands in for an empty summary on import. It becomes the appointment's description, so it is
// also sent as the title if that appointment later goes to Google.
const wchar_t* const kNoTitle = L"(No title)";

CString Trimmed(CString text)
{
    text.Trim();
    return text;
}

// The wall-clock date and time a value stands for, without asking the
// system's zone (a local time the clocks skip is still a time of the
// planner).
bool SplitWallClock(const COleDateTime& value, QDate& date, QTime& time)
{
    // The limit of 3,000,000 days, about 8,200 years either side of 1899, keeps the integer cast
    // and the date arithmetic below in range; infinities and NaN are refused first.
    if (!value.IsValid() || !std::isfinite(value.m_dt) || std::fabs(value.m_dt) > 3000000.0)
        return false;
    // In an OLE date the whole part counts days and the size of the fraction is the time of day,
    // even for negative values. So -1.25 is day -1 at 06:00 (0.25 * 86400000 = 21600000 ms), not
    // 18:00 of the day before.
    const double whole = std::trunc(value.m_dt);
    qint64 days = static_cast<qint64>(whole);
    qint64 ms = std::llround(std::fabs(value.m_dt - whole) * static_cast<double>(kMsPerDay));
    // Rounding to milliseconds can reach a full day, as for a fraction of 0.999999999999. That
    // moment is midnight of the next day, and QTime has no 24:00. Adding a day is right for
    // negative values too, because their fraction also runs forward.
    if (ms >= kMsPerDay) {
        ms -= kMsPerDay;
        days += 1;
    }
    date = QDate(1899, 12, 30).addDays(days);
    time = QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms));
    return date.isValid() && time.isValid();
}

COleDateTime FromWallClock(const QDateTime& local)
{
    // Milliseconds are dropped. A date that COleDateTime cannot hold shows only in the status of
    // the result, so the caller has to test IsValid.
    COleDateTime value;
    value.SetDateTime(local.date().year(), local.date().month(), local.date().day(), local.time().hour(),
                      local.time().minute(), local.time().second());
    return value;
}

// The number of characters [first, first + count) of text by the C rule.
int DigitsAt(const CString& text, int first, int count)
{
    return ParseLeadingInteger(text.Mid(first, count));
}

bool IsDigitAt(const QString& text, qsizetype i)
{
    // Accepts ASCII digits only and checks just the upper bound, so i must not be negative.
    // ReadZoneOffset relies on this check to reject text that ends in the middle of an offset.
    return i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9');
}

// The offset in seconds written after the seconds of a date-time text
// ("Z", "+05:30", "-0400"), after an optional fraction; false when none is.
bool ReadZoneOffset(const QString& text, qsizetype at, int& seconds)
{
    // Skips a fraction of any length: in "2024-05-01T10:00:00.123Z" the scan moves from position
    // 19 to the Z at 23.
    if (at < text.size() && text[at] == QLatin1Char('.')) {
        ++at;
        while (IsDigitAt(text, at))
            ++at;
    }
    if (at >= text.size())
        return false;
    if (text[at] == QLatin1Char('Z') || text[at] == QLatin1Char('z')) {
        seconds = 0;
        return true;
    }
    if (text[at] != QLatin1Char('+') && text[at] != QLatin1Char('-'))
        return false;
    const int sign = text[at] == QLatin1Char('-') ? -1 : 1;
    const qsizetype hours = at + 1;
    // With a colon the minutes begin three characters after the hours, as in "+05:30"; without one
    // they begin two after, as in "-0400".
    const qsizetype minutes = text.size() > hours + 2 && text[hours + 2] == QLatin1Char(':') ? hours + 3 : hours + 2;
    if (!IsDigitAt(text, hours) || !IsDigitAt(text, hours + 1) || !IsDigitAt(text, minutes)
        || !IsDigitAt(text, minutes + 1))
        return false;
    const int h = text.mid(hours, 2).toInt();
    const int m = text.mid(minutes, 2).toInt();
    if (h > 23 || m > 59)
        return false;
    // The sign covers hours and minutes together: "+05:30" gives 19800 and "-0400" gives -14400.
    // On a false return seconds is left untouched.
    seconds = sign * (h * 3600 + m * 60);
    return true;
}

// The local offset in seconds at a wall-clock time; for a time the clocks
// skip, the offset in force before the jump.
int LocalOffsetAt(const QDate& date, const QTime& time)
{
    const QDateTime local(date, time, Qt::LocalTime);
    if (local.isValid())
        return local.offsetFromUtc();
    // The same time one day earlier lies before the jump. If the clocks skip 02:30 on 10 March,
    // the offset comes from 02:30 on 9 March.
    return QDateTime(date.addDays(-1), time, Qt::LocalTime).offsetFromUtc();
}

CString EventPath(const CString& calendarId)
{
    // The id is encoded because it becomes one path segment; a slash, question mark or hash in it
    // would otherwise change which resource is addressed.
    return CString::Formatted(L"/calendar/v3/calendars/%s/events", UrlEncodeUtf8(calendarId));
}

CString EventPath(const CString& calendarId, const CString& eventId)
{
    return CString::Formatted(L"/calendar/v3/calendars/%s/events/%s", UrlEncodeUtf8(calendarId),
                              UrlEncodeUtf8(eventId));
}

// The bearer token travels with every request, so the API is reached over
// HTTPS, or plain HTTP on the loopback interface only.
bool IsAcceptableApiBase(const CString& base)
{
    // A host is required as well as a scheme, so a bare word or a relative path is refused.
    const QUrl url(base.q());
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty()
           && (scheme == QLatin1String("https") || (scheme == QLatin1String("http") && IsLoopbackHost(url.host())));
}

CString RequestFailure(std::uint32_t status, const CString& excerpt)
{
    const QString lower = excerpt.q().toLower();
    // Only a 403 whose text mentions missing rights gets the advice to approve access again; other
    // 403 replies get the general message. Status 0 stands for a request that got no usable HTTP
    // reply.
    if (status == 403 && (lower.contains(QLatin1String("insufficient")) || lower.contains(QLatin1String("privilege"))))
        return CString::Formatted(
            L"Google Calendar request failed because the saved token does not have the required Calendar "
            L"permission. Open Google Settings, click Open Consent, approve access again, paste the new redirected "
            L"URL/code, and press OK. HTTP %lu. %s",
            static_cast<unsigned long>(status), excerpt);
    return CString::Formatted(L"Google Calendar request failed with HTTP %lu. %s", static_cast<unsigned long>(status),
                              excerpt);
}

// A request that answers an expired token with one forced refresh and one
// repeat.
bool SendWithRefresh(const char* method, const CString& path, CString& accessToken, const CString& body, int accepted1,
                     int accepted2, QByteArray& reply, CString& error, std::uint32_t* statusOut = nullptr)
{
    // Look at error only after a false return: when the repeat succeeds, the text of the first 401
    // may still be in it.
    std::uint32_t status = 0;
    if (SendGoogleCalendarRequest(method, path, accessToken, body, accepted1, accepted2, reply, error, &status)) {
        if (statusOut)
            *statusOut = status;
        return true;
    }
    if (status == 401) {
        // The refresh is forced because an unforced one returns true with the old token when
        // credentials are missing, and the repeat would then send the token just rejected. If the
        // refresh fails, its own message replaces the 401 text, while statusOut still reports 401.
        if (!RefreshGoogleCalendarAccessToken(accessToken, error, true)) {
            if (statusOut)
                *statusOut = status;
            return false;
        }
        // The reply of this second attempt is final. Another 401 is returned as a failure, so a
        // token Google keeps refusing cannot cause a loop.
        const bool sent =
            SendGoogleCalendarRequest(method, path, accessToken, body, accepted1, accepted2, reply, error, &status);
        if (statusOut)
            *statusOut = status;
        return sent;
    }
    if (statusOut)
        *statusOut = status;
    return false;
}

CString JsonMember(const char* name, const CString& value)
{
    // Only the value is escaped. The name goes in as it is, so it must be a literal that needs no
    // escaping.
    return CString::Formatted(L"\"%S\":\"%s\"", QByteArray(name), JsonEscapeText(value));
}

CString JsonTimeObject(const CPlannerAppointment& appointment, const COleDateTime& value, const CString& timeZone)
{
    // Google tells all-day events from timed ones by the member used: "date" without a time, or
    // "dateTime". Sending a time for an all-day appointment would make it a timed event.
    if (appointment.IsAllDay())
        return L"{" + JsonMember("date", FormatGoogleDate(value)) + L"}";
    return L"{" + JsonMember("dateTime", FormatGoogleDateTimeWithOffset(value)) + L","
           + JsonMember("timeZone", timeZone) + L"}";
}

} // namespace

// Has the signature GoogleTest looks for when it prints a value in a failure message, so the
// parameter types and the namespace of the event type matter.
void PrintTo(const GoogleCalendarEvent& event, std::ostream* os)
{
    *os << "{id \"" << event.eventId.ToStdString() << "\" \"" << event.summary.ToStdString() << "\" "
        << FormatGoogleDateTime(event.start).ToStdString() << ".." << FormatGoogleDateTime(event.finish).ToStdString()
        << (event.allDay ? " all day" : "") << " location \"" << event.location.ToStdString() << "\" description \""
        << event.description.ToStdString() << "\" status \"" << event.status.ToStdString() << "\" type \""
        << event.eventType.ToStdString() << "\" link \"" << event.htmlLink.ToStdString() << "\" updated \""
        << event.updated.ToStdString() << "\" reminder " << event.reminderMethod.ToStdString() << " "
        << event.reminderMinutes << (event.reminderUseDefault ? " default" : "") << "}";
}

CString FormatGoogleDate(const COleDateTime& value)
{
    QDate date;
    QTime time;
    // A value that cannot be split yields the fixed text "-001--1--1" instead of an error, so the
    // caller must check validity where it matters.
    if (!SplitWallClock(value, date, time))
        return CString::Formatted(L"%04d-%02d-%02d", -1, -1, -1);
    return CString::Formatted(L"%04d-%02d-%02d", date.year(), date.month(), date.day());
}

CString FormatGoogleDateTime(const COleDateTime& value)
{
    QDate date;
    QTime time;
    // Seconds are cut, not rounded, but SplitWallClock has already rounded to milliseconds. A
    // value a few microseconds short of 10:00 therefore prints as 10:00:00, not 09:59:59.
    if (!SplitWallClock(value, date, time))
        return CString::Formatted(L"%04d-%02d-%02dT%02d:%02d:%02d", -1, -1, -1, -1, -1, -1);
    return CString::Formatted(L"%04d-%02d-%02dT%02d:%02d:%02d", date.year(), date.month(), date.day(), time.hour(),
                              time.minute(), time.second());
}

CString FormatGoogleDateTimeWithOffset(const COleDateTime& value)
{
    QDate date;
    QTime time;
    if (!SplitWallClock(value, date, time))
        return FormatGoogleDateTime(value);
    const int offset = LocalOffsetAt(date, time);
    // The absolute value is split so that the remainder is not negative and the sign is written
    // once: -12600 seconds become 210 minutes and then "-03:30".
    const int minutes = std::abs(offset) / 60;
    return FormatGoogleDateTime(value)
           + CString::Formatted(L"%c%02d:%02d", offset < 0 ? L'-' : L'+', minutes / 60, minutes % 60);
}

bool ParseGoogleDateText(const CString& text, bool allDay, COleDateTime& out)
{
    const CString trimmed = Trimmed(text);
    // The result is marked invalid before any check, so an early false return does not leave an
    // older or default date in out.
    out = COleDateTime();
    out.SetStatus(COleDateTime::invalid);
    if (trimmed.GetLength() < 10)
        return false;
    // Fields are taken by position and the separators are not checked: in
    // "2024-05-01T10:00:00+02:00" the year is at 0, the month at 5, the day at 8, the hour at 11,
    // the minute at 14 and the second at 17. SetDateTime below judges the ranges.
    const int year = DigitsAt(trimmed, 0, 4);
    const int month = DigitsAt(trimmed, 5, 2);
    const int day = DigitsAt(trimmed, 8, 2);
    int hour = 0;
    int minute = 0;
    int second = 0;
    // A timed text shorter than 19 characters is read as midnight of its date: "2024-05-01T10:00"
    // has 16 and loses its 10:00.
    const bool timed = !allDay && trimmed.GetLength() >= 19;
    if (timed) {
        hour = DigitsAt(trimmed, 11, 2);
        minute = DigitsAt(trimmed, 14, 2);
        second = DigitsAt(trimmed, 17, 2);
    }
    COleDateTime wall;
    // SetDateTime returns 0 when the date and time are valid.
    if (wall.SetDateTime(year, month, day, hour, minute, second) != 0)
        return false;
    int offset = 0;
    if (timed && ReadZoneOffset(trimmed.q(), 19, offset)) {
        // The offset is subtracted to reach UTC: 10:00:00+02:00 has offset 7200 and becomes 08:00
        // UTC, which is then turned into this computer's local time.
        const QDateTime utc = QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC).addSecs(-offset);
        out = FromWallClock(utc.toLocalTime());
        return out.IsValid();
    }
    // Text without an offset, and all-day dates, are kept as written. Converting an all-day date
    // between zones could move it to the neighbouring day.
    out = wall;
    return true;
}

bool GoogleDateTimesEqual(const COleDateTime& a, const COleDateTime& b)
{
    // Dates are doubles counted in days, so equal clock times reached by different arithmetic can
    // differ in the last bits; half a second absorbs that.
    return std::fabs((a - b).GetTotalSeconds()) < 0.5;
}

CString MakeGoogleContentKey(const CString& subject, const COleDateTime& start, const COleDateTime& finish, bool allDay)
{
    // The subject is trimmed because summaries read from Google are trimmed too, so " Lunch "
    // matches "Lunch". For 12:00 to 13:00 the key is
    // "Lunch|2024-05-01T12:00:00|2024-05-01T13:00:00|0".
    return CString::Formatted(L"%s|%s|%s|%d", Trimmed(subject), FormatGoogleDateTime(start),
                              FormatGoogleDateTime(finish), allDay ? 1 : 0);
}

CString MakeGoogleMapKey(const CPlannerAppointment& appointment)
{
    // Unlike the content key, this one keeps the description untrimmed, so the two are not
    // interchangeable. A changed title, time or all-day flag gives a new key. Links are stored
    // under this text between runs, so a new format would no longer match the saved rows.
    return CString::Formatted(L"%s|%s|%s|%d", appointment.GetDescription(),
                              FormatGoogleDateTime(appointment.GetStart()),
                              FormatGoogleDateTime(appointment.GetFinish()), appointment.IsAllDay() ? 1 : 0);
}

bool HasMicrosoftEntryId(const CAppointment& appointment)
{
    const CString prefix(kMicrosoftEntryIdPrefix);
    // Left returns the whole text when the id is shorter than the prefix, so a partial prefix does
    // not match.
    return Trimmed(appointment.GetEntryId()).Left(prefix.GetLength()).CompareNoCase(prefix) == 0;
}

bool ParseGoogleEventJson(const QJsonObject& object, GoogleCalendarEvent& event)
{
    event = GoogleCalendarEvent();
    event.status = Trimmed(ReadJsonTextField(object, "status"));
    event.eventId = Trimmed(ReadJsonTextField(object, "id"));
    event.summary = Trimmed(ReadJsonTextField(object, "summary"));
    event.location = ReadJsonTextField(object, "location");
    event.description = ReadJsonTextField(object, "description");
    event.eventType = Trimmed(ReadJsonTextField(object, "eventType"));
    event.htmlLink = Trimmed(ReadJsonTextField(object, "htmlLink"));
    event.updated = Trimmed(ReadJsonTextField(object, "updated"));
    if (event.eventId.IsEmpty())
        return false;
    // Cancelled events may come without start and end, so they are accepted before the times are
    // read. The caller must test status before using the start, finish or reminder of an event.
    if (event.status.CompareNoCase(CString(L"cancelled")) == 0)
        return true;
    if (event.summary.IsEmpty())
        event.summary = kNoTitle;

    const QJsonObject startObject = ReadJsonObjectField(object, "start");
    const QJsonObject endObject = ReadJsonObjectField(object, "end");
    CString startText = ReadJsonTextField(startObject, "dateTime");
    CString endText = ReadJsonTextField(endObject, "dateTime");
    // The start alone decides whether the event is all-day, and the end is then read from the same
    // kind of member.
    if (startText.IsEmpty()) {
        startText = ReadJsonTextField(startObject, "date");
        endText = ReadJsonTextField(endObject, "date");
        event.allDay = true;
    }
    if (!ParseGoogleDateText(startText, event.allDay, event.start))
        return false;
    // An unreadable start rejects the event, but a bad end is replaced. A missing end, or one not
    // after the start, becomes start plus one day for all-day events and plus one hour otherwise:
    // 10:00 gives 11:00.
    if (!ParseGoogleDateText(endText, event.allDay, event.finish) || event.finish <= event.start
        || GoogleDateTimesEqual(event.finish, event.start))
        event.finish = event.start + COleDateTimeSpan(event.allDay ? 1.0 : 1.0 / 24.0);

    if (object.contains(QLatin1String("reminders"))) {
        const QJsonObject reminders = ReadJsonObjectField(object, "reminders");
        event.reminderUseDefault = ReadJsonBoolField(reminders, "useDefault", true);
        const QJsonArray overrides = ReadJsonArrayField(reminders, "overrides");
        // An appointment holds one reminder, so only the first override that is an object is
        // taken. It also outranks a useDefault of true, and missing minutes become -1.
        for (const QJsonValue& value : overrides) {
            if (!value.isObject())
                continue;
            const QJsonObject first = value.toObject();
            event.reminderMethod = Trimmed(ReadJsonTextField(first, "method"));
            event.reminderMinutes = ReadJsonIntField(first, "minutes", -1);
            event.reminderUseDefault = false;
            break;
        }
    }
    return true;
}

void ApplyGoogleEventToAppointment(CAppointment& appointment, const GoogleCalendarEvent& event)
{
    // Expects an event with times set, so a cancelled one must not get here.
    appointment.SetInterval(event.start, event.finish);
    appointment.SetDescription(event.summary);
    appointment.SetAllDay(event.allDay);
    appointment.SetLocation(event.location);
    appointment.SetMemo(event.description);
    appointment.SetExternalEventId(event.eventId);
    // A reminder of -1 means the appointment has none of its own; BuildGoogleEventJson then falls
    // back to the default.
    appointment.SetReminderMinutes(event.reminderUseDefault ? -1 : event.reminderMinutes);
    appointment.SetReminderMethod(event.reminderMethod);
    if (HasMicrosoftEntryId(appointment))
        appointment.SetEntryId(CString(L""));
}

CString BuildGoogleEventJson(const CPlannerAppointment& appointment, int defaultReminderMinutes,
                             const CString& timeZone)
{
    // Location, memo and reminder exist only on CAppointment. For another kind of appointment,
    // empty texts are sent, and since the members are present a PATCH overwrites what Google
    // holds.
    const auto* own = dynamic_cast<const CAppointment*>(&appointment);
    const CString location = own ? own->GetLocation() : CString(L"");
    const CString memo = own ? own->GetMemo() : CString(L"");
    COleDateTime end = appointment.GetFinish();
    // Google treats the end date as exclusive, so an all-day event needs an end after its start: 1
    // May to 1 May is sent as 1 May to 2 May.
    if (appointment.IsAllDay() && (end <= appointment.GetStart() || GoogleDateTimesEqual(end, appointment.GetStart())))
        end = appointment.GetStart() + COleDateTimeSpan(1.0);
    const int ownMinutes = own ? own->GetReminderMinutes() : -1;
    // Zero is a real choice, a reminder at the start, so only negative values fall through. With
    // own -1 and default 15 a 15-minute override is sent; with both negative, Google's calendar
    // default applies.
    const int minutes = ownMinutes >= 0 ? ownMinutes : defaultReminderMinutes;
    CString reminders;
    if (minutes < 0) {
        reminders = L"{\"useDefault\":true}";
    } else {
        const bool email = own && Trimmed(own->GetReminderMethod()).CompareNoCase(CString(L"email")) == 0;
        reminders = CString::Formatted(L"{\"useDefault\":false,\"overrides\":[{\"method\":\"%s\",\"minutes\":%d}]}",
                                       CString(email ? L"email" : L"popup"), minutes);
    }
    return L"{" + JsonMember("summary", appointment.GetDescription()) + L"," + JsonMember("location", location) + L","
           + JsonMember("description", memo) + L",\"start\":"
           + JsonTimeObject(appointment, appointment.GetStart(), timeZone) + L",\"end\":"
           + JsonTimeObject(appointment, end, timeZone) + L",\"reminders\":" + reminders + L"}";
}

CString BuildGoogleEventJson(const CPlannerAppointment& appointment)
{
    return BuildGoogleEventJson(appointment, GetGoogleDefaultReminderMinutes(), GetGoogleTimeZone());
}

bool SendGoogleCalendarRequest(const char* method, const CString& path, const CString& accessToken,
                               const CString& jsonBody, int acceptedStatus1, int acceptedStatus2, QByteArray& reply,
                               CString& error, std::uint32_t* status)
{
    // Reply and status are reset first, so a call that fails early cannot leave the previous
    // request's values for the caller to act on.
    reply.clear();
    if (status)
        *status = 0;
    const CString base = GetGoogleCalendarApiBaseUrl();
    // Checked before the request is built, so the token is not put into a header for an address
    // that fails the rule.
    if (!IsAcceptableApiBase(base)) {
        error = L"Unable to connect to Google Calendar.";
        return false;
    }
    HttpRequest request;
    request.method = method;
    request.url = base + path;
    request.userAgent = kOAuthUserAgent;
    request.headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + accessToken.ToUtf8()));
    request.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json; charset=utf-8")));
    request.body = jsonBody.ToUtf8();
    request.maxResponseBytes = kMaxGoogleCalendarReplyBytes;
    HttpResponse response;
    if (!SendHttpRequest(request, response)) {
        // Status stays 0 on this path, so SendWithRefresh does not mistake a connection failure
        // for an expired token. The size in the message is fixed text and must follow
        // kMaxGoogleCalendarReplyBytes.
        error = response.tooLarge ? CString(L"Google Calendar request failed because the reply is larger than 64 MiB.")
                                  : RequestFailure(0, response.error);
        return false;
    }
    reply = response.body;
    if (status)
        *status = response.status;
    // A caller with only one good status passes it twice. The reply body is filled in for refused
    // statuses as well.
    if (response.status == static_cast<std::uint32_t>(acceptedStatus1)
        || response.status == static_cast<std::uint32_t>(acceptedStatus2))
        return true;
    error = RequestFailure(response.status, DecodeReplyExcerpt(reply, 900));
    return false;
}

bool RefreshGoogleCalendarAccessToken(CString& accessToken, CString& error, bool force)
{
    // Two copies are kept: credentials is completed from other sources and used for the request,
    // while stored stays as loaded, ready to be written back.
    GoogleCalendarSettings stored = LoadGoogleCalendarSettings();
    GoogleCalendarSettings credentials = stored;
    FillGoogleRefreshCredentials(credentials);
    if (credentials.refreshToken.IsEmpty() || credentials.clientId.IsEmpty() || credentials.clientSecret.IsEmpty()) {
        // Without force, a token already at hand is enough to go on with. With force the caller
        // knows that token was refused, so missing credentials are an error.
        if (!force && !Trimmed(accessToken).IsEmpty())
            return true;
        error = L"Google Calendar needs a refresh token. Open Google Settings, import the JSON file, open consent, "
                L"paste the redirected URL or code into Authorization code, and press OK.";
        return false;
    }
    const CString form = CString::Formatted(
        L"client_id=%s&client_secret=%s&refresh_token=%s&grant_type=refresh_token", UrlEncodeUtf8(credentials.clientId),
        UrlEncodeUtf8(credentials.clientSecret), UrlEncodeUtf8(credentials.refreshToken));
    QByteArray reply;
    if (!PostGoogleCalendarTokenRequest(form.ToUtf8(), reply, error, GoogleTokenRequestKind::Refresh))
        return false;
    QJsonObject tokens;
    // The parse result is not looked at here; the test for an access token below decides whether
    // the reply was usable.
    ParseJsonObjectText(reply, tokens);
    const CString fresh = Trimmed(ReadJsonTextField(tokens, "access_token"));
    if (fresh.IsEmpty()) {
        error = L"Google OAuth refresh response did not include an access token.";
        return false;
    }
    accessToken = fresh;
    // Only the file's own values go back, with the new access token: values
    // the environment stood in for stay out of the file.
    stored.accessToken = fresh;
    // A failed save does not fail the refresh, because the caller already holds the new token.
    CString ignored;
    SaveGoogleCalendarSettings(stored, ignored);
    return true;
}

bool ProbeGoogleCalendar(const CString& accessToken, const CString& calendarId, CString& error)
{
    QByteArray reply;
    // Asks for a single event and goes around SendWithRefresh, so an expired token is reported as
    // a failure and the caller's token is not changed.
    return SendGoogleCalendarRequest("GET", EventPath(calendarId) + L"?maxResults=1&singleEvents=true", accessToken,
                                     CString(L""), 200, 200, reply, error);
}

bool ListGoogleCalendarEvents(CString& accessToken, const CString& calendarId, std::vector<GoogleCalendarEvent>& events,
                              CString& error)
{
    // singleEvents makes Google return each occurrence of a recurring event separately, and
    // showDeleted includes cancelled events, so the caller can learn of deletions.
    const CString firstPage = EventPath(calendarId) + L"?maxResults=2500&singleEvents=true&showDeleted=true";
    QSet<QString> pageTokens;
    CString pageToken;
    for (;;) {
        const CString path = pageToken.IsEmpty() ? firstPage : firstPage + L"&pageToken=" + UrlEncodeUtf8(pageToken);
        QByteArray reply;
        // Events are appended page by page and not taken back on failure, so the list is complete
        // only when true is returned.
        if (!SendWithRefresh("GET", path, accessToken, CString(L""), 200, 200, reply, error))
            return false;
        QJsonObject page;
        ParseJsonObjectText(reply, page);
        // Frees the raw text, which can be many megabytes, before the events are built from the
        // parsed page.
        reply.clear();
        for (const QJsonValue& item : ReadJsonArrayField(page, "items")) {
            GoogleCalendarEvent event;
            if (item.isObject() && ParseGoogleEventJson(item.toObject(), event))
                events.push_back(std::move(event));
        }
        pageToken = Trimmed(ReadJsonTextField(page, "nextPageToken"));
        if (pageToken.IsEmpty())
            return true;
        // A repeated token would make the loop endless. All tokens seen are kept, not just the
        // last, so a cycle such as A, B, A is caught too.
        if (pageTokens.contains(pageToken.q())) {
            error = L"Google Calendar sent the same page of events twice, so the list of events is incomplete.";
            return false;
        }
        pageTokens.insert(pageToken.q());
    }
}

CString UpsertGoogleCalendarEvent(CString& accessToken, const CString& calendarId, const CString& eventId,
                                  const CString& jsonBody, bool& created, CString& error, QByteArray* replyOut)
{
    // Tells whether a new event was attempted, not whether it succeeded: it can be true while the
    // returned id is empty. The caller should store the returned id, which differs from eventId
    // after a fallback to POST.
    created = eventId.IsEmpty();
    QByteArray reply;
    bool sent = false;
    if (!created) {
        std::uint32_t status = 0;
        sent = SendWithRefresh("PATCH", EventPath(calendarId, eventId), accessToken, jsonBody, 200, 200, reply, error,
                               &status);
        // The event is gone at Google (deleted and purged): the appointment
        // is sent as a new event, and the caller links it to the new id.
        created = !sent && (status == 404 || status == 410);
    }
    // Reached for a blank id or after a 404 or 410. Any other PATCH failure skips it, since the
    // event may still exist and a POST would duplicate it.
    if (created)
        sent = SendWithRefresh("POST", EventPath(calendarId), accessToken, jsonBody, 200, 201, reply, error);
    if (!sent)
        return CString(L"");
    QJsonObject object;
    ParseJsonObjectText(reply, object);
    const CString id = Trimmed(ReadJsonTextField(object, "id"));
    if (id.IsEmpty()) {
        error = L"Google Calendar did not return an event id.";
        return CString(L"");
    }
    if (replyOut)
        *replyOut = reply;
    return id;
}

bool DeleteGoogleCalendarEvent(CString& accessToken, const CString& calendarId, const CString& eventId, CString& error)
{
    QByteArray reply;
    std::uint32_t status = 0;
    // 410 means the event was already deleted, so it counts as success alongside 204 and a
    // repeated deletion does no harm.
    if (SendWithRefresh("DELETE", EventPath(calendarId, eventId), accessToken, CString(L""), 204, 410, reply, error,
                        &status))
        return true;
    // An event Google does not know needs no deletion either. The 404 text is then still in error,
    // so read error only after a false return.
    return status == 404;
}
