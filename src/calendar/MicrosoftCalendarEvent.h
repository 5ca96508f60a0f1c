#pragma once

#include "platform/CString.h"
#include "platform/OleDateTime.h"

#include <QtCore/QByteArray>

#include <iosfwd>
#include <vector>

class CPlannerAppointment;
class QJsonObject;

// Events of the Microsoft calendars of the user's mail accounts, between
// Microsoft Graph's JSON and the planner's appointments.
//
// Graph is asked for UTC times. A timed event's times are turned into the
// computer's local wall time when read and back into UTC when sent, so an
// appointment shows the hour the user sees in Outlook and meets its Google
// twin by content. An all-day event stays a date at midnight both ways.

// One Graph event as read.
struct MicrosoftCalendarEvent
{
    CString id;          // trimmed; never empty in an accepted event
    CString subject;     // trimmed; "(No title)" when empty
    CString location;    // the location's display name, trimmed
    CString bodyPreview; // Graph's short plain-text preview of the body
    // The body as the user reads it: its content when Graph sent the body as
    // text, else the preview. It becomes the appointment's memo, and an
    // unchanged memo is never sent back, so the body kept on the server
    // (HTML, say) stays as it is.
    CString bodyText;
    COleDateTime start; // local wall time
    COleDateTime end;
    int isAllDay = 0;

    friend bool operator==(const MicrosoftCalendarEvent&, const MicrosoftCalendarEvent&) = default;
};
void PrintTo(const MicrosoftCalendarEvent& event, std::ostream* os);

// "microsoft-calendar:" and the Graph id: the entry id of an appointment
// linked to a Graph event.
CString MakeMicrosoftEntryId(const CString& eventId);
// The Graph id of a linked appointment: the rest of its trimmed entry id
// after "microsoft-calendar:" (any case), trimmed; empty when unlinked.
CString GetMicrosoftEventId(const CPlannerAppointment& appointment);
// True when the appointment carries a Google event id (trimmed): it belongs
// to Google Calendar whatever its entry id says.
bool HasGoogleEventId(const CPlannerAppointment& appointment);

// "%04d-%02d-%02dT%02d:%02d:%02d" of the value's own digits (no zone is
// looked up); every part of an invalid value prints as -1.
CString FormatMicrosoftWallTime(const COleDateTime& value);
// The same followed by "Z": how Graph is sent a UTC time.
CString FormatGraphDateTime(const COleDateTime& value);
// The UTC time of a local wall time. A time that the clocks skip when they
// go forward (02:30 on a spring day in Berlin) is read with the offset
// before the change, which is the time it turns into on the clock (03:30).
COleDateTime LocalToGraphUtc(const COleDateTime& local);
// The local wall time of a UTC time.
COleDateTime GraphUtcToLocal(const COleDateTime& utc);
// Reads Graph's "2025-03-04T09:30:15.0000000": the trimmed text must be
// longer than 9 characters; year, month and day are characters 0-3, 5-6
// and 8-9; hour, minute and second 11-12, 14-15 and 17-18 when the event is
// not all-day and the text has 19 characters, else midnight. Fractions and
// zone suffixes are ignored. The digits come back as they are (no zone
// conversion); false and an invalid value when they make no date-time.
bool ParseGraphDateTime(const CString& text, bool allDay, COleDateTime& out);

// The times an appointment is sent with, as local wall times: a timed
// appointment's own; for an all-day one the dates of its start and end at
// midnight, the end one day after the start when it is not later.
void GetAppointmentGraphInterval(const CPlannerAppointment& appointment, COleDateTime& start, COleDateTime& end);

// The request body of an appointment: compact JSON with "subject",
// "location" {"displayName"}, "body" {"contentType":"text","content": memo},
// "isAllDay", "start" and "end" {"dateTime", "timeZone":"UTC"}, in this
// order. Without withBody the "body" member is left out (an update that
// keeps the server's body).
QByteArray BuildMicrosoftEventJson(const CPlannerAppointment& appointment, bool withBody = true);

// Gives the appointment the event's interval, subject, all-day flag,
// location and memo, and links it ("microsoft-calendar:" and the id).
// Nothing else of it changes. Location and memo only exist on a
// CAppointment.
void ApplyMicrosoftEventToAppointment(CPlannerAppointment& appointment, const MicrosoftCalendarEvent& event);

// One event object; false when it has no id or a start or end that cannot
// be read (the event is then left out).
bool ParseMicrosoftCalendarEvent(const QJsonObject& object, MicrosoftCalendarEvent& event);
// Appends every accepted event of a reply's "value" array. A reply that is
// no JSON object yields nothing. nextLink, when given, receives the reply's
// "@odata.nextLink" (empty on the last page).
void ParseMicrosoftEventList(const QByteArray& response, std::vector<MicrosoftCalendarEvent>& events,
                             CString* nextLink = nullptr);
