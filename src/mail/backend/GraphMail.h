#pragma once

#include "platform/CString.h"

#include <QtCore/QByteArray>

#include <cstdint>

// The Microsoft Graph side of sending: the service's address, the JSON
// escaping of the sendMail body and the HTTPS request itself. The
// operation that uses them, GraphSendMail, is in MailTransport.h.

// The setting "Mail/OAuth/MicrosoftGraphHost": scheme, host and optional
// port, default "https://graph.microsoft.com", without a trailing "/".
CString GetMicrosoftGraphBaseUrl();
// The identifier of the Graph API in token scopes; it names the API, not
// where requests go, so it stays the public one.
extern const wchar_t* const kMicrosoftGraphResource; // "https://graph.microsoft.com"

// The text as UTF-8 with backspace, tab, line feed, form feed, carriage
// return, double quote and backslash escaped by a backslash and every other
// byte below 0x20 as \u00XX; all other bytes as they are
// (EscapeJsonStringUtf8 with the short forms).
QByteArray GraphJsonEscape(const CString& text);

// POSTs the JSON body to /v1.0/me/sendMail with the bearer token. True when
// a response arrived, whatever its status; false with one sentence
// otherwise. The token travels over HTTPS only (plain HTTP on loopback for
// the test fakes). trustedCaFile: see HttpRequest::caFile.
bool PostGraphSendMail(const CString& accessToken, const QByteArray& jsonBody, std::uint32_t& status,
                       QByteArray& response, CString& error, const CString& trustedCaFile = CString());
