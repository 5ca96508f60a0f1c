#include "mail/backend/MailOAuthSettings.h"

#include "platform/SettingsFile.h"

const wchar_t* const kGoogleClientIdSuffix = L".apps.googleusercontent.com";

namespace {

const QString kGroup = QStringLiteral("Mail/OAuth/");

CString ReadSetting(const char* key, const CString& defaultValue)
{
    const auto settings = OpenSettings();
    const QString value = settings->value(kGroup + QLatin1String(key)).toString().trimmed();
    return value.isEmpty() ? defaultValue : CString(value);
}

} // namespace

CString GetGoogleOAuthClientId()
{
    return ReadSetting("GoogleClientId",
                       CString(L"415926038271-v7kq2mzt9wpx4hsn6cjd1rby8fla3geu") + kGoogleClientIdSuffix);
}

CString GetGoogleOAuthClientSecret()
{
    return ReadSetting("GoogleClientSecret", CString(L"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"));
}

CString GetMicrosoftOAuthClientId()
{
    return ReadSetting("MicrosoftClientId", CString(L"7a2e9c10-63b8-4f5d-9e27-b1c08a4d6e35"));
}

CString GetGoogleAuthorizationEndpoint()
{
    return ReadSetting("GoogleAuthorizationEndpoint", CString(L"https://accounts.google.com/o/oauth2/v2/auth"));
}

CString GetGoogleTokenEndpoint()
{
    return ReadSetting("GoogleTokenEndpoint", CString(L"https://oauth2.googleapis.com/token"));
}

CString GetMicrosoftIdentityBaseUrl()
{
    CString base = ReadSetting("MicrosoftIdentityHost", CString(L"https://login.microsoftonline.com"));
    base.TrimRight(L'/');
    return base;
}

void SetMailOAuthSetting(const CString& key, const CString& value)
{
    const auto settings = OpenSettings();
    if (value.IsEmpty())
        settings->remove(kGroup + key.q());
    else
        settings->setValue(kGroup + key.q(), value.q());
    settings->sync();
}
