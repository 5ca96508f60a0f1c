#pragma once

#include "platform/CString.h"

#include <iosfwd>

// The connection to Google Calendar: the settings record, its file
// "google-calendar-settings.ini" in the databases folder (section
// "GoogleCalendar"), and the environment variables that stand in for values
// the file leaves empty. The file is read afresh at every use, so a change
// written by the settings dialog or by a token refresh is seen by the next
// call. User-interface thread only.
//
// The access token, the refresh token and the client secret are sealed with
// the user's secret key before they are written (see SecretProtection.h);
// files written by older versions keep them as plain text, which still reads.
// The file is written whole, with mode 0600.

struct GoogleCalendarSettings
{
    CString accessToken;
    CString refreshToken;
    CString clientId;
    CString clientSecret;
    CString redirectUri;
    CString calendarId;
    // -1: the calendar's own default reminders; 0 or more: one reminder
    // that many minutes before the start.
    int defaultReminderMinutes = 15;

    GoogleCalendarSettings();
    friend bool operator==(const GoogleCalendarSettings&, const GoogleCalendarSettings&) = default;
};
// Prints the secrets as their lengths only.
void PrintTo(const GoogleCalendarSettings& settings, std::ostream* os);

CString GetGoogleCalendarSettingsPath();

// The file's values (see the .cpp for the rules); a missing file gives the
// defaults. Values the environment stands in for are not filled in here.
GoogleCalendarSettings LoadGoogleCalendarSettings();
// Writes every field (texts trimmed, an empty redirect URI and calendar id
// replaced by their defaults, minutes below -1 written as -1). Other keys and
// sections of the file stay. False with one sentence.
bool SaveGoogleCalendarSettings(const GoogleCalendarSettings& settings, CString& error);

// True when an access token is known (file or environment), or a refresh
// token, client id and client secret all come from the file, or all three
// from the environment.
bool IsGoogleCalendarConfigured();
// The file's access token, else TAVMORA_GOOGLE_ACCESS_TOKEN.
CString GetGoogleCalendarAccessToken();
// The file's calendar id ("primary" unless set).
CString GetGoogleCalendarId();
// The file's minutes; below -1, TAVMORA_GOOGLE_DEFAULT_REMINDER_MINUTES
// (-1 when that is empty).
int GetGoogleDefaultReminderMinutes();
// The time zone named in the "timeZone" of timed events that are sent:
// TAVMORA_GOOGLE_TIME_ZONE, else the system's zone.
CString GetGoogleTimeZone();
// The record's redirect URI trimmed, or the loopback redirect address.
CString GetGoogleRedirectUri(const GoogleCalendarSettings& settings);
// The refresh token, client id and client secret of the file, each taken
// from its environment variable where the file leaves it empty. What the
// token refresh uses; never written back to the file.
void FillGoogleRefreshCredentials(GoogleCalendarSettings& settings);

// The client id must be set and be an OAuth client id (with the Google
// client-id domain in it), not a project id.
bool ValidateGoogleClientId(const CString& clientId, CString& error);

// The Calendar API's scheme and host (and port), without a trailing "/":
// the setting "Calendar/GoogleCalendarApiBase", by default
// "https://www.googleapis.com". Tests point it at a loopback server.
CString GetGoogleCalendarApiBaseUrl();
// An empty value removes the setting.
void SetGoogleCalendarApiBaseUrl(const CString& url);

// The integer value of a text by the C rule: leading blanks skipped, an
// optional sign, the digits up to the first other character; 0 without
// digits; held within the range of int.
int ParseLeadingInteger(const CString& text);

extern const wchar_t* const kGoogleCalendarSettingsFileName; // "google-calendar-settings.ini"
extern const wchar_t* const kGoogleCalendarScope;            // "https://www.googleapis.com/auth/calendar.events"
