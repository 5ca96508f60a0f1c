#pragma once

#include "calendar/GoogleCalendarSettings.h"

#include <QtCore/QByteArray>

#include <cstdint>

struct OAuthAuthorizationSession;

// The one-time authorization of the Google Calendar connection: the import
// of the OAuth client file the user downloads from Google, the consent page,
// and the exchange of the pasted authorization code for tokens at Google's
// token endpoint (the setting of the mail sign-in, see MailOAuthSettings.h).
// Nothing here writes the settings file; the settings dialog saves.

// Which request a token error belongs to; it only chooses the error texts.
enum class GoogleTokenRequestKind { CodeExchange, Refresh };

// Posts a form to the token endpoint. True for HTTP 200 only; otherwise the
// error is FormatGoogleCalendarTokenError's text (status 0 when no response
// arrived, with the transport's sentence as the excerpt).
bool PostGoogleCalendarTokenRequest(const QByteArray& form, QByteArray& reply, CString& error,
                                    GoogleTokenRequestKind kind);
// The user-facing text of a failed token request: which cause Google named
// (a rejected client, an expired grant), the status and the start of the
// reply (700 bytes for a code exchange, 900 for a refresh).
CString FormatGoogleCalendarTokenError(GoogleTokenRequestKind kind, std::uint32_t status, const QByteArray& reply);

// The consent page: the authorization endpoint with the client id, redirect
// URI, response type, Calendar events scope, offline access and forced
// consent, then the session's state and PKCE challenge.
CString BuildGoogleCalendarConsentUrl(const GoogleCalendarSettings& settings, const OAuthAuthorizationSession& session);

// Exchanges the pasted redirected address or bare code for tokens. The code
// is taken from the address (or is the whole text) and decoded once; a pasted
// address that names another state than the session's is refused, and the
// session's PKCE verifier goes with the code. On success the record holds the
// new access token, and the new refresh token when Google sent one (else the
// old one stays).
bool ExchangeGoogleCalendarAuthorizationCode(GoogleCalendarSettings& settings, const CString& pasted,
                                             const OAuthAuthorizationSession& session, CString& error);

// Files larger than this are not read as OAuth client files.
constexpr qint64 kMaxGoogleJsonFileBytes = 1048576;
// Reads a client file whole: not empty, at most kMaxGoogleJsonFileBytes.
bool ReadGoogleJsonFile(const CString& path, QByteArray& bytes, CString& error);
// Takes the client id, client secret and first redirect URI of a client file
// ({"installed": {...}} or {"web": {...}}) into the record and empties both
// tokens, which belonged to the previous client. False with the warning text
// and the record untouched when the id or the secret is missing.
bool ImportGoogleClientJson(GoogleCalendarSettings& settings, const QByteArray& json, CString& error);
