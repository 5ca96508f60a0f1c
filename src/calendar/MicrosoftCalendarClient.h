#pragma once

#include "calendar/MicrosoftCalendarEvent.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>

#include <cstdint>
#include <functional>
#include <vector>

// The Microsoft Graph calendar requests of the Microsoft calendar sync:
// discovery of the user's calendars, the events of a date window, and the
// creation, update and deletion of one event. Each call sends its requests
// synchronously on the calling thread and reports a failure by its result
// with one sentence for the user in error; no sentence ever holds the token.
//
// The service lives at GetMicrosoftGraphBaseUrl(). The token only travels
// over HTTPS (plain HTTP on loopback for the test fakes), and a redirect is
// never followed.

// What the calendar's Microsoft calls reach outside themselves. The program
// uses the default record; tests hand in their own.
struct MicrosoftCalendarServices
{
    // A CA file trusted instead of the system's authorities, for Graph and
    // the Microsoft identity platform; empty: the configured one.
    CString trustedCaFile;
    // The local wall clock that the fetch window is measured from; empty:
    // the computer's.
    std::function<QDateTime()> now;
};

// The fetch window: from 30 days before now to 365 days after, local times
// of day kept.
inline constexpr int kMicrosoftWindowDaysBack = 30;
inline constexpr int kMicrosoftWindowDaysAhead = 365;
// A calendar's events are read in pages of this many.
inline constexpr int kMicrosoftEventsPerPage = 250;
// Pages of one list followed at most; a service that keeps sending further
// pages fails the fetch instead of running on.
inline constexpr int kMicrosoftMaxPages = 200;

// One request to the path below the Graph base URL, with the bearer token,
// the preferences for UTC times and text bodies, and the body (none when
// empty). Success when the status is one of the two accepted ones; the
// response holds the reply body also on failure, and status (when given)
// the HTTP status, 0 when no response arrived. Failure texts: "Microsoft
// Calendar needs Calendar permission. ... HTTP %lu. %s" for 401, 403 and
// replies that speak of permissions or scopes, else "Microsoft Calendar
// request failed with HTTP %lu. %s", with the reply's summary.
bool GraphCalendarRequest(const char* method, const CString& path, const CString& accessToken, const QByteArray& body,
                          int acceptedStatus1, int acceptedStatus2, QByteArray& response, CString& error,
                          const MicrosoftCalendarServices& services = {}, std::uint32_t* status = nullptr);
// GET with status 200 as the only accepted status.
bool GraphCalendarGet(const CString& path, const CString& accessToken, QByteArray& response, CString& error,
                      const MicrosoftCalendarServices& services = {});
// The first 700 bytes of a reply as text (a character cut at the end left
// out), line ends turned into blanks, trimmed.
CString SummarizeGraphError(const QByteArray& response);

// Every event of every calendar of the account in the window: the ids of
// /me/calendars and of the calendars of each calendar group (whose failures
// are ignored), each calendar read once, every page of its calendarView;
// the default calendar's view when no calendar is listed. Clears events
// first; the first failing request ends the fetch with false (events read
// so far stay).
bool FetchMicrosoftCalendarEvents(const CString& accessToken, std::vector<MicrosoftCalendarEvent>& events,
                                  CString& error, const MicrosoftCalendarServices& services = {});

// Updates the event (PATCH) with patchBody, or with body when patchBody is
// empty. Returns the event's id (the reply's, else the given one); empty on
// failure. gone is set when the service answered 404 or 410: the event is
// not in this mailbox (any more).
CString PatchMicrosoftEvent(const CString& accessToken, const CString& eventId, const QByteArray& body, bool& gone,
                            CString& error, const MicrosoftCalendarServices& services = {},
                            const QByteArray& patchBody = QByteArray());
// Creates the event (POST) in the default calendar; its new id, or empty
// with "Microsoft Calendar did not return an event id." when the reply has
// none.
CString CreateMicrosoftEvent(const CString& accessToken, const QByteArray& body, CString& error,
                             const MicrosoftCalendarServices& services = {});
// Creates the event when eventId is empty, else updates it, and creates it
// anew when the update finds it gone; created tells which happened. The id
// of the event on the service, empty on failure.
CString UpsertMicrosoftEvent(const CString& accessToken, const CString& eventId, const QByteArray& body, int& created,
                             CString& error, const MicrosoftCalendarServices& services = {},
                             const QByteArray& patchBody = QByteArray());
// Deletes the event; an empty id succeeds at once, and so does an event that
// is already gone (404), which alreadyGone (when given) then tells.
bool DeleteMicrosoftEvent(const CString& accessToken, const CString& eventId, CString& error,
                          const MicrosoftCalendarServices& services = {}, bool* alreadyGone = nullptr);
