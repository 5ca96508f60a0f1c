/*
 * Loads and saves the Google Calendar connection and answers single questions about it, such as
 * the token, the calendar id or the reminder minutes. Each getter reads its source again, so
 * nothing is cached here and no call has to come first. Secrets pass through ProtectSecret on the
 * way to the file and through ReadStoredSecret on the way back. Environment variables are
 * consulted by the getters, by IsGoogleCalendarConfigured and by FillGoogleRefreshCredentials, but
 * not by LoadGoogleCalendarSettings, so a loaded record can be saved without copying the
 * environment into the file.
 */
#include "calendar/GoogleCalendarSettings.h"

#include "calendar/GoogleCalendarProfileFile.h"
#include "core/AppFolders.h"
#include "mail/backend/MailOAuth.h"
#include "mail/backend/MailOAuthSettings.h"
#include "platform/Environment.h"
#include "platform/SecretProtection.h"
#include "platform/SettingsFile.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QTimeZone>

#include <limits>
#include <ostream>

const wchar_t* const kGoogleCalendarSettingsFileName = L"google-calendar-settings.ini";
const wchar_t* const kGoogleCalendarScope = L"https://www.googleapis.com/auth/calendar.events";

namespace {

const QString kSection = QStringLiteral("GoogleCalendar");
const wchar_t* const kPrimaryCalendar = L"primary";
const QString kApiBaseKey = QStringLiteral("Calendar/GoogleCalendarApiBase");
const wchar_t* const kDefaultApiBase = L"https://www.googleapis.com";

CString Trimmed(CString text)
{
    text.Trim();
    return text;
}

// An environment variable, trimmed; empty when unset.
CString EnvironmentValue(const char* name)
{
    const CString value = GetEnvironmentText(name);
    return value.IsNull() ? CString(L"") : Trimmed(value);
}

// A sealed secret is upper-case hexadecimal of at least the version byte,
// nonce and tag; a plain token of an older file never looks like that.
bool LooksSealed(const CString& value)
{
    // The shortest match has 58 characters: "01" and 28 pairs of digits. Lower-case digits or an
    // odd count make the value plain text.
    static const QRegularExpression sealed(QStringLiteral("^01(?:[0-9A-F]{2}){28,}$"));
    return sealed.match(value.q()).hasMatch();
}

// A stored secret: sealed (unreadable on another machine or for another
// user: empty), or the plain text an older version wrote.
CString ReadStoredSecret(const CString& value)
{
    // Plain text is handed back as it is; passing it to UnprotectSecret would treat an old token
    // as sealed data.
    if (value.IsEmpty() || !LooksSealed(value))
        return value;
    return UnprotectSecret(value);
}

CString ReadValue(const CGoogleCalendarProfileFile& file, const char* key)
{
    const CString value = file.GetValue(kSection, QLatin1String(key));
    return value.IsNull() ? CString(L"") : value;
}

bool LoadProfile(CGoogleCalendarProfileFile& file)
{
    CString ignored;
    // The message is dropped because the readers have no way to report it; a failed load leaves
    // them with the defaults.
    return file.Load(GetGoogleCalendarSettingsPath().q(), ignored);
}

} // namespace

GoogleCalendarSettings::GoogleCalendarSettings() : redirectUri(kOAuthRedirectUri), calendarId(kPrimaryCalendar) {}

void PrintTo(const GoogleCalendarSettings& settings, std::ostream* os)
{
    *os << "{access token " << settings.accessToken.GetLength() << " chars, refresh token "
        << settings.refreshToken.GetLength() << " chars, client id \"" << settings.clientId.ToStdString()
        << "\", client secret " << settings.clientSecret.GetLength() << " chars, redirect \""
        << settings.redirectUri.ToStdString() << "\", calendar \"" << settings.calendarId.ToStdString()
        << "\", reminder " << settings.defaultReminderMinutes << "}";
}

int ParseLeadingInteger(const CString& text)
{
    const QString& s = text.q();
    qsizetype i = 0;
    while (i < s.size() && (s[i] == QLatin1Char(' ') || (s[i] >= QLatin1Char('\t') && s[i] <= QLatin1Char('\r'))))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == QLatin1Char('-') || s[i] == QLatin1Char('+')))
        negative = s[i++] == QLatin1Char('-');
    // Held in a wider type and capped at 2147483648, one above the largest int, so a long row of
    // digits cannot overflow. The extra one is needed for the negative side: "-2147483648" keeps
    // its value, while "2147483648" is cut to 2147483647 below. "15 min" gives 15.
    long long value = 0;
    for (; i < s.size() && s[i] >= QLatin1Char('0') && s[i] <= QLatin1Char('9'); ++i) {
        value = value * 10 + (s[i].unicode() - '0');
        if (value > static_cast<long long>(std::numeric_limits<int>::max()) + 1)
            value = static_cast<long long>(std::numeric_limits<int>::max()) + 1;
    }
    value = negative ? -value : value;
    if (value > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    return static_cast<int>(value);
}

CString GetGoogleCalendarSettingsPath()
{
    return GetDatabaseFilePath(CString(kGoogleCalendarSettingsFileName));
}

GoogleCalendarSettings LoadGoogleCalendarSettings()
{
    GoogleCalendarSettings settings;
    CGoogleCalendarProfileFile file;
    if (!LoadProfile(file))
        return settings;
    settings.accessToken = ReadStoredSecret(ReadValue(file, "access_token"));
    settings.refreshToken = ReadStoredSecret(ReadValue(file, "refresh_token"));
    settings.clientId = ReadValue(file, "client_id");
    settings.clientSecret = ReadStoredSecret(ReadValue(file, "client_secret"));
    const CString redirect = ReadValue(file, "redirect_uri");
    // An empty value keeps the constructor's default, so a key that is present but blank acts like
    // a missing one. The same holds for the calendar id and the minutes.
    if (!redirect.IsEmpty())
        settings.redirectUri = redirect;
    const CString calendar = ReadValue(file, "calendar_id");
    if (!calendar.IsEmpty())
        settings.calendarId = calendar;
    const CString minutes = ReadValue(file, "default_reminder_minutes");
    // Text without leading digits gives 0, which means a reminder at the start of the event and
    // not the default of 15.
    if (!minutes.IsEmpty())
        settings.defaultReminderMinutes = ParseLeadingInteger(minutes);
    return settings;
}

bool SaveGoogleCalendarSettings(const GoogleCalendarSettings& settings, CString& error)
{
    const CString prefix(L"Unable to save Google Calendar settings. ");
    CString sealedAccess;
    CString sealedRefresh;
    CString sealedSecret;
    CString sealError;
    // All three secrets are sealed before the file is touched, so a failure here leaves the stored
    // settings as they were.
    if (!ProtectSecret(Trimmed(settings.accessToken), sealedAccess, sealError)
        || !ProtectSecret(Trimmed(settings.refreshToken), sealedRefresh, sealError)
        || !ProtectSecret(Trimmed(settings.clientSecret), sealedSecret, sealError)) {
        error = prefix + sealError;
        return false;
    }
    const CString calendar = Trimmed(settings.calendarId);
    CGoogleCalendarProfileFile file;
    CString fileError;
    const QString path = GetGoogleCalendarSettingsPath().q();
    // The existing file is read first because Save writes the whole profile; going on after a
    // failed read would lose its other keys and sections.
    if (!file.Load(path, fileError)) {
        error = prefix + fileError;
        return false;
    }
    file.SetValue(kSection, QStringLiteral("access_token"), sealedAccess);
    file.SetValue(kSection, QStringLiteral("refresh_token"), sealedRefresh);
    file.SetValue(kSection, QStringLiteral("client_id"), Trimmed(settings.clientId));
    file.SetValue(kSection, QStringLiteral("client_secret"), sealedSecret);
    file.SetValue(kSection, QStringLiteral("redirect_uri"), GetGoogleRedirectUri(settings));
    file.SetValue(kSection, QStringLiteral("calendar_id"), calendar.IsEmpty() ? CString(kPrimaryCalendar) : calendar);
    // Every value below -1 is stored as -1, so a saved record does not lead
    // GetGoogleDefaultReminderMinutes to the environment.
    file.SetValue(
        kSection, QStringLiteral("default_reminder_minutes"),
        CString::Formatted(L"%d", settings.defaultReminderMinutes < -1 ? -1 : settings.defaultReminderMinutes));
    if (!file.Save(path, fileError)) {
        error = prefix + fileError;
        return false;
    }
    return true;
}

bool IsGoogleCalendarConfigured()
{
    const GoogleCalendarSettings settings = LoadGoogleCalendarSettings();
    if (!settings.accessToken.IsEmpty() || !EnvironmentValue("TAVMORA_GOOGLE_ACCESS_TOKEN").IsEmpty())
        return true;
    // An access token alone is enough, though it cannot be renewed. Without one, the three refresh
    // values must all be there, since a new token is requested with all of them.
    if (!settings.refreshToken.IsEmpty() && !settings.clientId.IsEmpty() && !settings.clientSecret.IsEmpty())
        return true;
    return !EnvironmentValue("TAVMORA_GOOGLE_REFRESH_TOKEN").IsEmpty()
           && !EnvironmentValue("TAVMORA_GOOGLE_CLIENT_ID").IsEmpty()
           && !EnvironmentValue("TAVMORA_GOOGLE_CLIENT_SECRET").IsEmpty();
}

CString GetGoogleCalendarAccessToken()
{
    const CString token = LoadGoogleCalendarSettings().accessToken;
    return token.IsEmpty() ? EnvironmentValue("TAVMORA_GOOGLE_ACCESS_TOKEN") : token;
}

CString GetGoogleCalendarId()
{
    return LoadGoogleCalendarSettings().calendarId;
}

int GetGoogleDefaultReminderMinutes()
{
    const int minutes = LoadGoogleCalendarSettings().defaultReminderMinutes;
    // The file decides for -1 and above, and a missing key counts as 15. Only a stored value such
    // as -2 lets the environment variable decide.
    if (minutes >= -1)
        return minutes;
    const CString fallback = EnvironmentValue("TAVMORA_GOOGLE_DEFAULT_REMINDER_MINUTES");
    return fallback.IsEmpty() ? -1 : ParseLeadingInteger(fallback);
}

CString GetGoogleTimeZone()
{
    // Here the environment comes before the system's zone, and the settings file has no say. UTC
    // is the last resort, so the result is not empty.
    const CString zone = EnvironmentValue("TAVMORA_GOOGLE_TIME_ZONE");
    if (!zone.IsEmpty())
        return zone;
    const QByteArray system = QTimeZone::systemTimeZoneId();
    return system.isEmpty() ? CString(L"UTC") : CString(QString::fromUtf8(system));
}

CString GetGoogleRedirectUri(const GoogleCalendarSettings& settings)
{
    const CString uri = Trimmed(settings.redirectUri);
    return uri.IsEmpty() ? CString(kOAuthRedirectUri) : uri;
}

void FillGoogleRefreshCredentials(GoogleCalendarSettings& settings)
{
    // Pairs each field of the caller's record with its variable, so the loop changes that record
    // directly. A field of blanks only is trimmed to empty first and therefore counts as missing.
    const struct
    {
        CString* field;
        const char* variable;
    } fallbacks[] = {{&settings.refreshToken, "TAVMORA_GOOGLE_REFRESH_TOKEN"},
                     {&settings.clientId, "TAVMORA_GOOGLE_CLIENT_ID"},
                     {&settings.clientSecret, "TAVMORA_GOOGLE_CLIENT_SECRET"}};
    for (const auto& fallback : fallbacks) {
        fallback.field->Trim();
        if (fallback.field->IsEmpty())
            *fallback.field = EnvironmentValue(fallback.variable);
    }
}

bool ValidateGoogleClientId(const CString& clientId, CString& error)
{
    // The check works on a trimmed copy: blanks around the id do not fail it, and the caller's
    // text stays as it is.
    const CString id = Trimmed(clientId);
    if (id.IsEmpty()) {
        error = L"Import the Google JSON file first so Client ID is set.";
        return false;
    }
    if (id.Find(CString(kGoogleClientIdSuffix)) < 0) {
        error = CString(L"Google Client ID must be the OAuth client_id value ending in ") + kGoogleClientIdSuffix
                + L". Do not use the Project ID.";
        return false;
    }
    return true;
}

CString GetGoogleCalendarApiBaseUrl()
{
    const auto settings = OpenSettings();
    CString base(settings->value(kApiBaseKey).toString().trimmed());
    if (base.IsEmpty())
        base = kDefaultApiBase;
    // Request paths are appended directly to this base, so a slash left here would be doubled by a
    // path that begins with one.
    base.TrimRight(L'/');
    return base;
}

void SetGoogleCalendarApiBaseUrl(const CString& url)
{
    const auto settings = OpenSettings();
    // Removing the key, instead of storing an empty text, brings the default address back at the
    // next read.
    if (Trimmed(url).IsEmpty())
        settings->remove(kApiBaseKey);
    else
        settings->setValue(kApiBaseKey, Trimmed(url).q());
    settings->sync();
}
