#pragma once

#include "platform/CString.h"
#include "platform/OleDateTime.h"

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>

#include <cstdint>
#include <iosfwd>
#include <vector>

class CAppointment;
class CPlannerAppointment;

// The program's side of the Google Calendar API (REST, version 3): one
// request routine with bearer-token authorization, the token refresh, the
// five calendar operations the sync needs, the event JSON that is sent, the
// reading of event objects into records, and the two text keys by which the
// sync recognises an appointment. No state is kept between calls: the caller
// passes the access token in and gets the refreshed one back. Synchronous.
//
// Times: appointments hold local wall-clock times. A timed event's time from
// Google carries its offset, which is applied, and arrives as the local time
// of that instant; a timed appointment is sent as its local time with the
// local offset and names the zone of GetGoogleTimeZone(). All-day events are
// dates and are never converted. The keys keep the local digits.

// One event as read from Google.
struct GoogleCalendarEvent
{
    CString eventId;
    CString summary;
    CString location;
    CString description;
    CString status;
    CString eventType;
    CString htmlLink;
    CString updated;
    CString reminderMethod;
    int reminderMinutes = -1;
    bool reminderUseDefault = true;
    COleDateTime start;
    COleDateTime finish;
    bool allDay = false;

    friend bool operator==(const GoogleCalendarEvent&, const GoogleCalendarEvent&) = default;
};
void PrintTo(const GoogleCalendarEvent& event, std::ostream* os);

// ---- Date texts and keys ----

// "%04d-%02d-%02d" of the wall-clock date.
CString FormatGoogleDate(const COleDateTime& value);
// "%04d-%02d-%02dT%02d:%02d:%02d" of the wall-clock time, without offset;
// every part -1 for a value that is not valid.
CString FormatGoogleDateTime(const COleDateTime& value);
// The same followed by the local offset of that wall-clock time ("-04:00",
// "+05:30"); a time the clocks skip takes the offset in force before the
// jump, so it names the instant the clocks show an hour later.
CString FormatGoogleDateTimeWithOffset(const COleDateTime& value);
// Reads "YYYY-MM-DD" or, unless allDay, "YYYY-MM-DDTHH:MM:SS" with an
// optional fraction and an optional "Z" or "+HH:MM" offset. With an offset
// the result is the local time of that instant; without one the digits are
// the local time. False (and out invalid) when the digits make no date.
bool ParseGoogleDateText(const CString& text, bool allDay, COleDateTime& out);
// True when the two lie less than half a second apart.
bool GoogleDateTimesEqual(const COleDateTime& a, const COleDateTime& b);

// "%s|%s|%s|%d": subject (trimmed), start, finish, all-day 0/1. Compares
// events with appointments; never stored.
CString MakeGoogleContentKey(const CString& subject, const COleDateTime& start, const COleDateTime& finish,
                             bool allDay);
// The same of an appointment, subject as it stands: the local_key of the
// event map.
CString MakeGoogleMapKey(const CPlannerAppointment& appointment);

// The appointment's entry id, trimmed, begins with "microsoft-calendar:"
// (any case): it belongs to the Microsoft calendar sync.
bool HasMicrosoftEntryId(const CAppointment& appointment);

// ---- Events and appointments ----

// An event object of a reply; false when the event is dropped (no id, no
// readable start). A cancelled event is accepted with its id and status only.
bool ParseGoogleEventJson(const QJsonObject& object, GoogleCalendarEvent& event);
// Google's version replaces the appointment's subject, times, all-day flag,
// location, memo, link and reminder; an appointment linked to Google loses a
// Microsoft entry id.
void ApplyGoogleEventToAppointment(CAppointment& appointment, const GoogleCalendarEvent& event);
// The request body of an appointment (compact JSON: summary, location,
// description, start, end, reminders). An appointment without a reminder of
// its own gets defaultReminderMinutes (-1: the calendar's defaults); timed
// ones name timeZone.
CString BuildGoogleEventJson(const CPlannerAppointment& appointment, int defaultReminderMinutes,
                             const CString& timeZone);
// The same with the settings' reminder minutes and time zone.
CString BuildGoogleEventJson(const CPlannerAppointment& appointment);

// ---- Requests ----

// Replies larger than this fail.
constexpr std::int64_t kMaxGoogleCalendarReplyBytes = 64LL * 1024 * 1024;

// One request to the Calendar API (the setting GetGoogleCalendarApiBaseUrl()
// followed by path). True when the status is one of the two accepted ones;
// otherwise error says why, with "HTTP <status>" in it (0 when no response
// arrived). status receives the status when given.
bool SendGoogleCalendarRequest(const char* method, const CString& path, const CString& accessToken,
                               const CString& jsonBody, int acceptedStatus1, int acceptedStatus2, QByteArray& reply,
                               CString& error, std::uint32_t* status = nullptr);

// Asks Google for a new access token whenever the refresh token, client id
// and client secret are known (from the file, else from the environment),
// and stores only the new access token in the settings file. Without them:
// an error when forced or without an access token; otherwise the token stays
// as it is (a bare access token is used until it expires).
bool RefreshGoogleCalendarAccessToken(CString& accessToken, CString& error, bool force);

// The operations. Each one but the probe answers an expired token (HTTP 401)
// with one forced refresh and one repeat of the request.
bool ProbeGoogleCalendar(const CString& accessToken, const CString& calendarId, CString& error);
// The whole calendar, cancelled entries and the single instances of
// recurring events included, page by page.
bool ListGoogleCalendarEvents(CString& accessToken, const CString& calendarId, std::vector<GoogleCalendarEvent>& events,
                              CString& error);
// Creates the event (empty eventId) or updates it. An update of an event
// Google no longer has (HTTP 404 or 410) creates it anew. Returns the id
// Google reports (created tells whether it is a new event), empty on
// failure. reply receives Google's copy of the event when given.
CString UpsertGoogleCalendarEvent(CString& accessToken, const CString& calendarId, const CString& eventId,
                                  const CString& jsonBody, bool& created, CString& error, QByteArray* reply = nullptr);
// An event that is already gone (404, 410) counts as deleted.
bool DeleteGoogleCalendarEvent(CString& accessToken, const CString& calendarId, const CString& eventId, CString& error);
