#pragma once

#include "platform/CString.h"

// The OAuth client values and identity endpoints of the mail providers.
// Each is a value of the settings group "Mail/OAuth" whose default is the
// program's own registration, so an administrator can use another client and
// tests can point the endpoints at loopback servers.
//
// There is deliberately no built-in Gmail refresh token: a refresh token is
// a credential to one person's mailbox. An account without a refresh token
// of its own is simply not signed in.

// "GoogleClientId"
CString GetGoogleOAuthClientId();
// "GoogleClientSecret" (Google treats the secret of an installed program as
// public; it only identifies the program)
CString GetGoogleOAuthClientSecret();
// "MicrosoftClientId"; the program's registration has no client secret.
CString GetMicrosoftOAuthClientId();

// "GoogleAuthorizationEndpoint", default "https://accounts.google.com/o/oauth2/v2/auth"
CString GetGoogleAuthorizationEndpoint();
// "GoogleTokenEndpoint", default "https://oauth2.googleapis.com/token"
CString GetGoogleTokenEndpoint();
// "MicrosoftIdentityHost": scheme, host and optional port, default
// "https://login.microsoftonline.com"; the tenant paths follow it.
CString GetMicrosoftIdentityBaseUrl();

// The domain that every Google OAuth client id ends with, with its dot.
extern const wchar_t* const kGoogleClientIdSuffix;

// Gives the built-in values a key of their own; tests use it to point the
// endpoints elsewhere. An empty value removes the key (the default applies).
void SetMailOAuthSetting(const CString& key, const CString& value);
