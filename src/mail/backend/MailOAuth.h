#pragma once

#include "platform/CString.h"

#include <QtCore/QByteArray>

#include <cstdint>
#include <functional>

// OAuth 2.0 sign-in and token renewal for Google (Gmail) and the Microsoft
// identity platform. Free functions without state: each builds a form body,
// sends one or more HTTPS requests and hands tokens and one user-facing
// sentence back. Nothing is cached, logged or written to disk here; callers
// keep the refresh token in the account's password.
//
// Every function that can fail returns false with one sentence in error and
// empties its token outputs on entry. No sentence ever contains a token,
// code or client secret. A trustedCaFile, where a function takes one, is the
// CA file its requests trust (HttpRequest::caFile); empty means the
// configured one.

// The state and PKCE verifier of one browser sign-in. The account editor
// keeps it between opening the authorization URL and exchanging the code
// the user pastes, so that only the code of that sign-in is accepted and an
// intercepted code is useless without the verifier.
struct OAuthAuthorizationSession
{
    CString state;
    CString codeVerifier;
    // The loopback address the browser is sent back to (RFC 8252); empty
    // means kOAuthRedirectUri, where the user copies the code from.
    CString redirectUri;
};
// A fresh random state and verifier (43 characters, RFC 7636).
OAuthAuthorizationSession CreateOAuthAuthorizationSession();
// The S256 challenge of a verifier: base64url of its SHA-256, no padding.
CString MakePkceChallenge(const CString& codeVerifier);

// ---- Google ----

CString BuildGoogleAuthorizeUrl(const CString& clientId, const CString& loginHint,
                                const OAuthAuthorizationSession& session);
bool ExchangeGoogleAuthorizationCode(const CString& clientId, const CString& clientSecret, const CString& pastedText,
                                     const OAuthAuthorizationSession& session, CString& accessToken,
                                     CString& refreshToken, CString& error, const CString& trustedCaFile = CString());
bool RefreshGoogleAccessToken(const CString& clientId, const CString& clientSecret, const CString& refreshToken,
                              CString& accessToken, CString& error, const CString& trustedCaFile = CString());
// True only for HTTP status 200.
bool PostGoogleTokenRequest(const QByteArray& formBody, QByteArray& reply, CString& error,
                            const CString& trustedCaFile = CString());
CString FormatGoogleOAuthError(const CString& operationLabel, std::uint32_t status, const QByteArray& reply);

// ---- Microsoft ----

// How the device-code sign-in reaches the user and the clock. The engine
// never shows a window itself: the prompt goes through these functions.
struct MicrosoftDeviceCodeHooks
{
    // Opens the verification page; false when the browser could not be started.
    std::function<bool(const CString& url)> openBrowser;
    // Shows the sign-in code to the user and returns when the user has read it.
    std::function<void(const CString& text)> showPrompt;
    // A monotonic clock in milliseconds, and a wait of that many milliseconds.
    std::function<std::uint64_t()> nowMs;
    std::function<void(std::uint32_t ms)> sleepMs;
};
// The desktop's browser, the program's message box (through the installed
// prompter), the steady clock and a real sleep.
MicrosoftDeviceCodeHooks GetDefaultMicrosoftDeviceCodeHooks();

// The device-code flow (RFC 8628). Hooks left empty act as the default
// ones. With the default hooks it runs on the
// user-interface thread only: it shows a box and blocks while it polls.
bool RunMicrosoftDeviceCodeSignIn(const CString& clientId, const CString& clientSecret, const CString& loginHint,
                                  const CString& scope, CString& accessToken, CString& refreshToken, CString& error);
bool RunMicrosoftDeviceCodeSignIn(const CString& clientId, const CString& clientSecret, const CString& loginHint,
                                  const CString& scope, const MicrosoftDeviceCodeHooks& hooks, CString& accessToken,
                                  CString& refreshToken, CString& error);
bool RunMicrosoftMailDeviceCodeSignIn(const CString& clientId, const CString& clientSecret, const CString& loginHint,
                                      CString& accessToken, CString& refreshToken, CString& error);

CString BuildMicrosoftAuthorizeUrl(const CString& clientId, const CString& loginHint,
                                   const OAuthAuthorizationSession& session);
bool ExchangeMicrosoftAuthorizationCode(const CString& clientId, const CString& clientSecret, const CString& pastedText,
                                        const OAuthAuthorizationSession& session, CString& accessToken,
                                        CString& refreshToken, CString& error);
// An empty scope means the mail scopes.
bool RefreshMicrosoftAccessToken(const CString& clientId, const CString& clientSecret, const CString& refreshToken,
                                 const CString& scope, CString& accessToken, CString& error,
                                 const CString& trustedCaFile = CString());
bool RefreshMicrosoftMailAccessToken(const CString& clientId, const CString& clientSecret, const CString& refreshToken,
                                     CString& accessToken, CString& error, const CString& trustedCaFile = CString());
// True whenever a response arrived, whatever its status.
bool PostMicrosoftTokenRequest(const CString& path, const QByteArray& formBody, std::uint32_t& status,
                               QByteArray& reply, CString& error, const CString& trustedCaFile = CString());
CString FormatMicrosoftOAuthError(const CString& operationLabel, std::uint32_t status, const QByteArray& reply);

CString GetMicrosoftMailScopes();
CString GetMicrosoftGraphScopes();
// Trimmed client id, or the program's own application id when empty.
CString ResolveMicrosoftClientId(const CString& clientId);

// The user name in a token's claims ("preferred_username", "upn",
// "unique_name", "email"); empty when there is none.
CString ReadTokenUserName(const CString& token);

// ---- Token tests (each trims its argument first) ----

bool LooksLikeGoogleAccessToken(const CString& token);
bool LooksLikeMicrosoftAccessToken(const CString& token);
bool LooksLikeGoogleRefreshToken(const CString& token);
bool LooksLikePastedAuthorizationResponse(const CString& text);

// ---- Pieces of the flows, exposed for the account editor and tests ----

// The code of a pasted redirect URL (the text after "code=" up to the next
// "&") or the whole trimmed text, percent-decoded once.
CString ExtractAuthorizationCode(const CString& pastedText);
// A string field of a JSON reply object; empty when missing or not JSON.
CString ReadTokenReplyString(const QByteArray& reply, const char* name);
// An integer field (a number, or a text of digits); the default otherwise.
int ReadTokenReplyInt(const QByteArray& reply, const char* name, int defaultValue);
// "error: error_description", either alone, or the whole reply text; trimmed.
CString DescribeTokenError(const QByteArray& reply);

extern const wchar_t* const kOAuthUserAgent;   // "TavmoraOrganizer/1.0"
extern const wchar_t* const kOAuthRedirectUri; // "http://localhost"
extern const wchar_t* const kGmailScope;       // "https://mail.google.com/"
