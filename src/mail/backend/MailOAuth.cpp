/*
 * Obtains and renews OAuth 2.0 tokens for Google and Microsoft accounts. A browser sign-in starts
 * with CreateOAuthAuthorizationSession, puts that session's state and challenge into an
 * authorization URL, and ends when the pasted response is exchanged for tokens with the same
 * session. Microsoft also has a device-code sign-in, which shows a code and polls until the user
 * has finished. The requests share form builders, an endpoint check and reply readers, while each
 * provider has its own posting function and error texts. Failures come back as false with a
 * sentence in error, and tokens are returned to the caller, not stored here.
 */
#include "mail/backend/MailOAuth.h"

#include "mail/backend/MailOAuthSettings.h"
#include "platform/DesktopServices.h"
#include "platform/Prompter.h"
#include "platform/http/HttpClient.h"
#include "platform/http/UrlEncoding.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QUrl>

#include <openssl/rand.h>

#include <chrono>
#include <thread>

const wchar_t* const kOAuthUserAgent = L"TavmoraOrganizer/1.0";
// Used when a session names no redirect address of its own. LooksLikePastedAuthorizationResponse
// tests for the same address in its own literals, so the two change together.
const wchar_t* const kOAuthRedirectUri = L"http://localhost";
const wchar_t* const kGmailScope = L"https://mail.google.com/";

namespace {

// The scope builders append a slash and a permission name to these two, so they carry no slash at
// the end.
const wchar_t* const kExchangeOnlineResource = L"https://outlook.office.com";
const wchar_t* const kGraphResource = L"https://graph.microsoft.com";
// The three paths are appended directly to the identity base URL, so each begins with a slash.
const wchar_t* const kDevicePath = L"/common/oauth2/v2.0/devicecode";
const wchar_t* const kTokenPath = L"/common/oauth2/v2.0/token";
const wchar_t* const kAuthorizePath = L"/common/oauth2/v2.0/authorize";
// The token tests cut a token to 4, 3 and 3 characters before comparing it with these prefixes. A
// prefix of another length would never match until its Left count is changed too.
const wchar_t* const kGoogleAccessTokenPrefix = L"ya29";
const wchar_t* const kGoogleRefreshTokenPrefix = L"1//";
const wchar_t* const kJwtPrefix = L"eyJ";

const wchar_t* const kPasteCodeFirst =
    L"Paste the redirected URL or authorization code into the password/token/code box first.";

CString RandomUrlSafeText(int bytes)
{
    // Base64 without padding gives 22 characters for 16 bytes and 43 for 32 bytes. The URL-safe
    // alphabet has no "+" or "/", so the text can stand in a URL unchanged.
    QByteArray raw(bytes, '\0');
    // RAND_bytes reports success with 1. On any other result the text comes back empty instead of
    // being made from the zero-filled buffer.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), bytes) != 1)
        return CString(L"");
    return CString(QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
}

// Token endpoints carry secrets, so they are fetched over HTTPS only; plain
// HTTP is accepted on loopback, where the test servers run.
bool IsAcceptableTokenEndpoint(const CString& url)
{
    const QUrl parsed(url.q());
    const QString scheme = parsed.scheme().toLower();
    // A URL can parse and still have no host, as a bare path does, so the host is tested
    // separately.
    if (!parsed.isValid() || parsed.host().isEmpty())
        return false;
    return scheme == QLatin1String("https") || (scheme == QLatin1String("http") && IsLoopbackHost(parsed.host()));
}

bool PostForm(const CString& url, const QByteArray& body, HttpResponse& response, const CString& trustedCaFile)
{
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.caFile = trustedCaFile;
    request.userAgent = kOAuthUserAgent;
    request.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/x-www-form-urlencoded")));
    request.body = body;
    return SendHttpRequest(request, response);
}

QJsonObject ParseReplyObject(const QByteArray& reply)
{
    // Text that is not JSON, or JSON whose top level is an array, gives an empty object. Lookups
    // in it then find nothing, and the readers fall back to their empty or default value.
    const QJsonDocument document = QJsonDocument::fromJson(reply);
    return document.isObject() ? document.object() : QJsonObject();
}

// Which of the three typical causes a token error names, if any.
enum class OAuthErrorKind { Client, Grant, Scope, Other };
OAuthErrorKind ClassifyTokenError(const CString& description)
{
    // The text normally comes from DescribeTokenError, which puts the error code in front of the
    // description. The tests run in the order client, grant, scope, and the first match decides,
    // so a text naming two causes is reported under the earlier one.
    const QString lower = description.q().toLower();
    if (lower.contains(QLatin1String("invalid_client")) || lower.contains(QLatin1String("unauthorized_client")))
        return OAuthErrorKind::Client;
    if (lower.contains(QLatin1String("invalid_grant")))
        return OAuthErrorKind::Grant;
    if (lower.contains(QLatin1String("invalid_scope")))
        return OAuthErrorKind::Scope;
    return OAuthErrorKind::Other;
}

// The value of a "name=" pair in a pasted text, up to the next "&".
CString ExtractPastedValue(const CString& pastedText, const wchar_t* name)
{
    // From "?code=ab%2Fc&state=xyz" the name "code=" gives "ab%2Fc" and "state=" gives "xyz". The
    // value is returned still percent-encoded, and the callers decode it.
    const CString text = Trimmed(pastedText);
    const CString key(name);
    const int at = text.Find(key);
    // A missing name gives a default-constructed string. The callers test for it with IsNull, so
    // this must not become an empty literal.
    if (at < 0)
        return CString();
    const int start = at + key.GetLength();
    const int end = text.Find(L'&', start);
    return end < 0 ? text.Mid(start) : text.Mid(start, end - start);
}

// A pasted response that names a state must name the state of the sign-in
// that was opened; a bare code carries none and relies on the verifier.
bool PastedStateMatches(const CString& pastedText, const OAuthAuthorizationSession& session, CString& error)
{
    const CString state = ExtractPastedValue(pastedText, L"state=");
    // The pasted value still has its URL encoding while the session holds the plain state, so it
    // is decoded before the comparison.
    if (state.IsNull() || session.state.IsEmpty() || PercentDecodeUtf8(state) == session.state)
        return true;
    error = L"The pasted sign-in response does not belong to the sign-in that was opened last. Open the sign-in "
            L"again and paste the newest redirected URL.";
    return false;
}

// The code of a pasted response, which must belong to the session's sign-in.
bool ReadPastedCode(const CString& pastedText, const OAuthAuthorizationSession& session, CString& code, CString& error)
{
    // The code is written to the output before the state is compared, so it may be used only when
    // the result is true.
    code = ExtractAuthorizationCode(pastedText);
    if (code.IsEmpty()) {
        error = kPasteCodeFirst;
        return false;
    }
    return PastedStateMatches(pastedText, session, error);
}

void AppendVerifier(QList<FormField>& fields, const OAuthAuthorizationSession& session)
{
    // A session without a verifier leaves the field out of the form instead of sending it empty.
    if (!session.codeVerifier.IsEmpty())
        fields.append({CString(L"code_verifier"), session.codeVerifier});
}

// The authorization URL of a browser sign-in: the endpoint, the provider's
// own parameters in its order, then the session's state and PKCE challenge
// and the login hint when there is one.
CString BuildAuthorizeUrl(const CString& endpoint, QList<FormField> parameters,
                          const OAuthAuthorizationSession& session, const CString& loginHint)
{
    // The list is taken by value, so the additions here do not reach the caller's list.
    parameters.append({CString(L"state"), session.state});
    // The URL carries the hash of the verifier, and CodeGrantBody later sends the verifier itself
    // for the server to compare. The exchange must therefore be given the session this URL was
    // built from. The S256 method named next has to agree with the SHA-256 used in
    // MakePkceChallenge.
    parameters.append({CString(L"code_challenge"), MakePkceChallenge(session.codeVerifier)});
    parameters.append({CString(L"code_challenge_method"), CString(L"S256")});
    const CString hint = Trimmed(loginHint);
    if (!hint.IsEmpty())
        parameters.append({CString(L"login_hint"), hint});
    CString url = endpoint;
    // The first parameter is joined with "?", so the endpoint must not already have a query.
    // Values are percent-encoded but names are not, so a name may hold only characters that can
    // stand in a URL as they are.
    for (qsizetype i = 0; i < parameters.size(); ++i)
        url += (i == 0 ? L"?" : L"&") + parameters[i].name + L"=" + PercentEncodeUtf8(parameters[i].value);
    return url;
}

CString RedirectUriOf(const OAuthAuthorizationSession& session)
{
    // Google's authorization URL and the code grant form both take the address from here. OAuth
    // requires the token request to repeat the redirect address the code was issued for, so a
    // difference between them would make the exchange fail.
    return session.redirectUri.IsEmpty() ? CString(kOAuthRedirectUri) : session.redirectUri;
}

// The form of an authorization-code grant: the client's fields, the code
// and redirect, the provider's extra fields, then the PKCE verifier.
QByteArray CodeGrantBody(QList<FormField> fields, const CString& code, const QList<FormField>& extra,
                         const OAuthAuthorizationSession& session)
{
    // The code is passed in decoded form, as ReadPastedCode delivers it; BuildFormBody adds the
    // encoding.
    fields.append({CString(L"code"), code});
    fields.append({CString(L"grant_type"), CString(L"authorization_code")});
    fields.append({CString(L"redirect_uri"), RedirectUriOf(session)});
    fields.append(extra);
    AppendVerifier(fields, session);
    return BuildFormBody(fields);
}

// The form of a refresh grant: the client's fields, the refresh token, then
// the provider's extra fields.
QByteArray RefreshGrantBody(QList<FormField> fields, const CString& refreshToken, const QList<FormField>& extra)
{
    fields.append({CString(L"refresh_token"), refreshToken});
    fields.append({CString(L"grant_type"), CString(L"refresh_token")});
    fields.append(extra);
    return BuildFormBody(fields);
}

// The access token of a refresh reply; false with the sentence when it has none.
bool ReadRefreshedAccessToken(const QByteArray& reply, const wchar_t* noAccess, CString& accessToken, CString& error)
{
    // The trimmed value is assigned before the test, so a reply without a token, or with blanks
    // alone, leaves accessToken empty.
    accessToken = Trimmed(ReadTokenReplyString(reply, "access_token"));
    if (!accessToken.IsEmpty())
        return true;
    error = noAccess;
    return false;
}

bool HasGoogleClient(const CString& id, const CString& secret, CString& error)
{
    // Both callers trim the values first, so an entry of blanks counts as missing.
    if (!id.IsEmpty() && !secret.IsEmpty())
        return true;
    error = L"Google OAuth Client ID and Client secret are required.";
    return false;
}

// Microsoft's scope field, then the client secret when the client has one
// (a public client has none).
QList<FormField> ScopeAndSecret(const CString& scope, const CString& secret)
{
    // The caller passes this list as the extra fields of a grant, so scope and secret follow the
    // code or refresh token in the form.
    QList<FormField> fields = {{CString(L"scope"), scope}};
    if (!secret.IsEmpty())
        fields.append({CString(L"client_secret"), secret});
    return fields;
}

// The trimmed scope, or the mail scopes when none is given.
CString ScopesOrMailScopes(const CString& scope)
{
    const CString scopes = Trimmed(scope);
    return scopes.IsEmpty() ? GetMicrosoftMailScopes() : scopes;
}

CString MicrosoftUrl(const wchar_t* path)
{
    return GetMicrosoftIdentityBaseUrl() + path;
}

// Reads both tokens of a successful sign-in reply. A reply without a
// refresh token leaves the access token in its output.
bool ReadSignInTokens(const QByteArray& reply, const wchar_t* noAccess, const wchar_t* noRefresh, CString& accessToken,
                      CString& refreshToken, CString& error)
{
    accessToken = Trimmed(ReadTokenReplyString(reply, "access_token"));
    refreshToken = Trimmed(ReadTokenReplyString(reply, "refresh_token"));
    if (accessToken.IsEmpty()) {
        // A refresh token that came without an access token is not handed on, so both outputs are
        // empty in this case.
        refreshToken.Empty();
        error = noAccess;
        return false;
    }
    if (refreshToken.IsEmpty()) {
        error = noRefresh;
        return false;
    }
    return true;
}

const wchar_t* const kMicrosoftNoAccess = L"Microsoft OAuth did not return an access token.";
const wchar_t* const kMicrosoftNoRefresh =
    L"Microsoft OAuth did not return a refresh token. Make sure offline_access was approved, then sign in again.";

// Posts to a Microsoft token path and judges the status: false with the
// transport error, or with the formatted error for any status but 200.
bool PostMicrosoftExpectingOk(const wchar_t* path, const QByteArray& body, const wchar_t* label, QByteArray& reply,
                              CString& error, const CString& trustedCaFile = CString())
{
    // For requests where any status but 200 is final. The device-code polling calls
    // PostMicrosoftTokenRequest directly instead, because it has to read "pending" out of replies
    // that are not 200.
    std::uint32_t status = 0;
    if (!PostMicrosoftTokenRequest(CString(path), body, status, reply, error, trustedCaFile))
        return false;
    if (status != 200) {
        error = FormatMicrosoftOAuthError(CString(label), status, reply);
        return false;
    }
    return true;
}

} // namespace

// ---- Sessions and small pieces ----

OAuthAuthorizationSession CreateOAuthAuthorizationSession()
{
    OAuthAuthorizationSession session;
    // The state becomes 22 characters and the verifier 43, which is the shortest verifier PKCE
    // allows; fewer than 32 random bytes would fall below that. The caller keeps the session from
    // building the authorization URL until the pasted response has been exchanged.
    session.state = RandomUrlSafeText(16);
    session.codeVerifier = RandomUrlSafeText(32);
    return session;
}

CString MakePkceChallenge(const CString& codeVerifier)
{
    // The hash is taken over the characters of the verifier as it is sent, not over the random
    // bytes behind it. Its 32 bytes become 43 characters, unpadded as PKCE requires.
    const QByteArray digest = QCryptographicHash::hash(codeVerifier.ToUtf8(), QCryptographicHash::Sha256);
    return CString(
        QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
}

CString ExtractAuthorizationCode(const CString& pastedText)
{
    // Accepts a full redirected URL, a fragment of one or the bare code. "?code=4%2Fab&state=x"
    // gives "4/ab"; text without "code=" is taken as the code itself, trimmed and decoded the same
    // way.
    const CString value = ExtractPastedValue(pastedText, L"code=");
    // Decoded here exactly once; the form encoding adds the one layer the
    // token endpoint removes.
    return PercentDecodeUtf8(value.IsNull() ? Trimmed(pastedText) : value);
}

CString ReadTokenReplyString(const QByteArray& reply, const char* name)
{
    // A missing name, a value of another type and a reply that is not a JSON object all give an
    // empty string, so callers need just one test. ReadTokenUserName uses this for the claims of a
    // token as well.
    const QJsonValue value = ParseReplyObject(reply).value(QLatin1String(name));
    return value.isString() ? CString(value.toString()) : CString(L"");
}

int ReadTokenReplyInt(const QByteArray& reply, const char* name, int defaultValue)
{
    // Servers may send a number as a JSON number or as a string, so 900 and "900" both give 900. A
    // string that is not a whole number gives the default.
    const QJsonValue value = ParseReplyObject(reply).value(QLatin1String(name));
    // isDouble holds for whole JSON numbers too. toInt returns the default for a number with a
    // fraction, such as 5.5, or one outside the range of int.
    if (value.isDouble())
        return value.toInt(defaultValue);
    if (value.isString()) {
        bool ok = false;
        const int parsed = value.toString().trimmed().toInt(&ok);
        return ok ? parsed : defaultValue;
    }
    return defaultValue;
}

CString DescribeTokenError(const QByteArray& reply)
{
    // An error of "invalid_grant" with the description "Code expired" gives "invalid_grant: Code
    // expired". With just one of them present, that one is used. With neither, the whole reply is
    // shown as text, which covers replies that are not JSON, such as an HTML error page.
    // ClassifyTokenError searches this text, so the code has to stay part of it.
    const CString code = ReadTokenReplyString(reply, "error");
    const CString description = ReadTokenReplyString(reply, "error_description");
    CString text;
    if (!code.IsEmpty() && !description.IsEmpty())
        text = code + L": " + description;
    else if (!code.IsEmpty())
        text = code;
    else if (!description.IsEmpty())
        text = description;
    else
        text = CString::FromUtf8(reply);
    text.Trim();
    return text;
}

// ---- Google ----

CString FormatGoogleOAuthError(const CString& operationLabel, std::uint32_t status, const QByteArray& reply)
{
    const CString description = DescribeTokenError(reply);
    // Every format takes the label, the status and the description, in this order. A new case must
    // keep the same three placeholders, because one Formatted call below serves them all.
    const wchar_t* format = L"%s failed with HTTP %lu. %s";
    switch (ClassifyTokenError(description)) {
    case OAuthErrorKind::Client:
        format = L"%s failed because Google rejected the OAuth Client ID or Client secret. HTTP %lu. %s";
        break;
    case OAuthErrorKind::Grant:
        format = L"%s failed because the authorization code or refresh token is expired, revoked, already used, or "
                 L"belongs to a different Client ID/secret. HTTP %lu. %s";
        break;
    case OAuthErrorKind::Scope:
        format = L"%s failed because the Google OAuth app was not granted Gmail mail scope. HTTP %lu. %s";
        break;
    case OAuthErrorKind::Other:
        break;
    }
    return CString::Formatted(format, operationLabel, status, description);
}

bool PostGoogleTokenRequest(const QByteArray& formBody, QByteArray& reply, CString& error, const CString& trustedCaFile)
{
    // Cleared first, so a refused endpoint does not leave the reply of an earlier request in the
    // caller's buffer.
    reply.clear();
    const CString endpoint = GetGoogleTokenEndpoint();
    if (!IsAcceptableTokenEndpoint(endpoint)) {
        error = L"Unable to connect to Google OAuth.";
        return false;
    }
    HttpResponse response;
    // The result of PostForm is not looked at here: the status alone decides, and anything but 200
    // is reported through FormatGoogleOAuthError. The body is copied before that test, so the
    // caller has it after a failure too.
    PostForm(endpoint, formBody, response, trustedCaFile);
    reply = response.body;
    if (response.status == 200)
        return true;
    error = FormatGoogleOAuthError(CString(L"Google OAuth token request"), response.status, reply);
    return false;
}

CString BuildGoogleAuthorizeUrl(const CString& clientId, const CString& loginHint,
                                const OAuthAuthorizationSession& session)
{
    // Offline access is what makes Google issue a refresh token, and the consent prompt makes it
    // issue one again for an account that has approved the client before. ReadSignInTokens treats
    // a reply without a refresh token as a failure, so both parameters are needed.
    return BuildAuthorizeUrl(GetGoogleAuthorizationEndpoint(),
                             {{CString(L"client_id"), Trimmed(clientId)},
                              {CString(L"response_type"), CString(L"code")},
                              {CString(L"redirect_uri"), RedirectUriOf(session)},
                              {CString(L"scope"), CString(kGmailScope)},
                              {CString(L"access_type"), CString(L"offline")},
                              {CString(L"prompt"), CString(L"consent")}},
                             session, loginHint);
}

bool ExchangeGoogleAuthorizationCode(const CString& clientId, const CString& clientSecret, const CString& pastedText,
                                     const OAuthAuthorizationSession& session, CString& accessToken,
                                     CString& refreshToken, CString& error, const CString& trustedCaFile)
{
    // Both outputs are emptied before any test, so an early return cannot leave tokens of an
    // earlier sign-in in them. The client and the pasted text are checked before anything is sent,
    // so a missing entry does not use up the code.
    accessToken.Empty();
    refreshToken.Empty();
    const CString id = Trimmed(clientId);
    const CString secret = Trimmed(clientSecret);
    if (!HasGoogleClient(id, secret, error))
        return false;
    CString code;
    if (!ReadPastedCode(pastedText, session, code, error))
        return false;
    // Google gets no extra fields: the scope was settled by the authorization URL, and the secret
    // is sent with the client ID because HasGoogleClient requires both.
    const QByteArray body =
        CodeGrantBody({{CString(L"client_id"), id}, {CString(L"client_secret"), secret}}, code, {}, session);
    QByteArray reply;
    if (!PostGoogleTokenRequest(body, reply, error, trustedCaFile))
        return false;
    return ReadSignInTokens(reply, L"Google OAuth did not return an access token.",
                            L"Google OAuth did not return a refresh token. Make sure offline access was approved, "
                            L"then sign in again.",
                            accessToken, refreshToken, error);
}

bool RefreshGoogleAccessToken(const CString& clientId, const CString& clientSecret, const CString& refreshToken,
                              CString& accessToken, CString& error, const CString& trustedCaFile)
{
    // Emptied first, so a failed refresh does not leave the expired token in the output.
    accessToken.Empty();
    const CString id = Trimmed(clientId);
    const CString secret = Trimmed(clientSecret);
    const CString token = Trimmed(refreshToken);
    // The client is tested before the token, so when both are missing the message is about the
    // client.
    if (!HasGoogleClient(id, secret, error))
        return false;
    if (token.IsEmpty()) {
        error = L"Google OAuth refresh token is missing.";
        return false;
    }
    QByteArray reply;
    if (!PostGoogleTokenRequest(
            RefreshGrantBody({{CString(L"client_id"), id}, {CString(L"client_secret"), secret}}, token, {}), reply,
            error, trustedCaFile))
        return false;
    return ReadRefreshedAccessToken(reply, L"Google OAuth refresh did not return an access token.", accessToken, error);
}

// ---- Microsoft ----

CString GetMicrosoftMailScopes()
{
    // The offline_access scope is what brings a refresh token. A Microsoft access token is good
    // for one resource, so the mail scopes and the Graph scopes are kept in separate lists and
    // requested separately.
    return CString(L"offline_access ") + kExchangeOnlineResource + L"/IMAP.AccessAsUser.All " + kExchangeOnlineResource
           + L"/SMTP.Send";
}

CString GetMicrosoftGraphScopes()
{
    // Scopes are separated by blanks, and here the blanks sit at the end of the literals. One
    // added at the end of the list needs a blank put after the scope before it.
    return CString(L"offline_access ") + kGraphResource + L"/User.Read " + kGraphResource + L"/Calendars.ReadWrite "
           + kGraphResource + L"/Mail.Send";
}

CString ResolveMicrosoftClientId(const CString& clientId)
{
    // An empty entry is allowed for Microsoft: the configured client ID takes its place. Google
    // has no such fallback and reports a missing client.
    const CString id = Trimmed(clientId);
    return id.IsEmpty() ? GetMicrosoftOAuthClientId() : id;
}

CString FormatMicrosoftOAuthError(const CString& operationLabel, std::uint32_t status, const QByteArray& reply)
{
    const CString description = DescribeTokenError(reply);
    // The same rule as for Google holds: label, status and description in this order in every
    // format.
    const wchar_t* format = L"%s failed with HTTP %lu. %s";
    switch (ClassifyTokenError(description)) {
    case OAuthErrorKind::Client:
        format = L"%s failed because Microsoft rejected the OAuth Client ID or Client secret. Use the Application "
                 L"(client) ID from Microsoft Entra, not a project/object ID. HTTP %lu. %s";
        break;
    case OAuthErrorKind::Grant:
        format = L"%s failed because the authorization code or refresh token is expired, already used, or belongs "
                 L"to a different Client ID/secret. Open Microsoft sign-in again and paste the newest redirected "
                 L"URL/code. HTTP %lu. %s";
        break;
    case OAuthErrorKind::Scope:
        format = L"%s failed because the Entra app is missing delegated permissions. Add Office 365 Exchange Online "
                 L"IMAP.AccessAsUser.All and SMTP.Send for mail, and Microsoft Graph User.Read and "
                 L"Calendars.ReadWrite for calendar, then consent again. HTTP %lu. %s";
        break;
    case OAuthErrorKind::Other:
        break;
    }
    return CString::Formatted(format, operationLabel, status, description);
}

bool PostMicrosoftTokenRequest(const CString& path, const QByteArray& formBody, std::uint32_t& status,
                               QByteArray& reply, CString& error, const CString& trustedCaFile)
{
    // True means that a reply arrived, whatever its status, so the caller has to test the status
    // itself. On false the status is 0 and the reply is empty, and error says whether the endpoint
    // was refused or the request failed.
    status = 0;
    reply.clear();
    const CString url = GetMicrosoftIdentityBaseUrl() + path;
    if (!IsAcceptableTokenEndpoint(url)) {
        error = L"Unable to connect to Microsoft OAuth.";
        return false;
    }
    HttpResponse response;
    if (!PostForm(url, formBody, response, trustedCaFile)) {
        error = L"Microsoft OAuth request failed before a response was received.";
        return false;
    }
    status = response.status;
    reply = response.body;
    return true;
}

MicrosoftDeviceCodeHooks GetDefaultMicrosoftDeviceCodeHooks()
{
    MicrosoftDeviceCodeHooks hooks;
    hooks.openBrowser = [](const CString& url) { return OpenExternalUrl(QUrl(url.q())); };
    hooks.showPrompt = [](const CString& text) { AppMessageBox(text, PromptIcon::Information); };
    // A steady clock does not jump when the system time is changed, so the sign-in limit measures
    // elapsed time. Its starting point has no meaning; the sign-in uses differences between two
    // readings.
    hooks.nowMs = []() {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    };
    // Blocks the calling thread for the whole wait between two polls.
    hooks.sleepMs = [](std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    return hooks;
}

bool RunMicrosoftDeviceCodeSignIn(const CString& clientId, const CString& clientSecret, const CString& loginHint,
                                  const CString& scope, CString& accessToken, CString& refreshToken, CString& error)
{
    // The hooks let a caller replace browser, prompt, clock and sleep; this form runs with the
    // default four.
    return RunMicrosoftDeviceCodeSignIn(clientId, clientSecret, loginHint, scope, GetDefaultMicrosoftDeviceCodeHooks(),
                                        accessToken, refreshToken, error);
}

bool RunMicrosoftDeviceCodeSignIn(const CString& clientId, const CString& clientSecret, const CString& loginHint,
                                  const CString& scope, const MicrosoftDeviceCodeHooks& givenHooks,
                                  CString& accessToken, CString& refreshToken, CString& error)
{
    // A hook the caller left out behaves as the default one.
    MicrosoftDeviceCodeHooks hooks = GetDefaultMicrosoftDeviceCodeHooks();
    if (givenHooks.openBrowser)
        hooks.openBrowser = givenHooks.openBrowser;
    if (givenHooks.showPrompt)
        hooks.showPrompt = givenHooks.showPrompt;
    if (givenHooks.nowMs)
        hooks.nowMs = givenHooks.nowMs;
    if (givenHooks.sleepMs)
        hooks.sleepMs = givenHooks.sleepMs;
    // The outputs are emptied before the first request, so they hold no older tokens if the
    // sign-in is refused, fails or times out.
    accessToken.Empty();
    refreshToken.Empty();
    const CString id = ResolveMicrosoftClientId(clientId);
    const CString secret = Trimmed(clientSecret);
    const CString hint = Trimmed(loginHint);
    const CString scopes = ScopesOrMailScopes(scope);

    // The first request asks for a code pair: the user code to be typed in the browser and the
    // device code that the polling sends. The client secret is not part of it and goes with the
    // polls.
    QList<FormField> request = {{CString(L"client_id"), id}, {CString(L"scope"), scopes}};
    if (!hint.IsEmpty())
        request.append({CString(L"login_hint"), hint});
    QByteArray reply;
    if (!PostMicrosoftExpectingOk(kDevicePath, BuildFormBody(request), L"Microsoft device sign-in request", reply,
                                  error))
        return false;

    const CString deviceCode = ReadTokenReplyString(reply, "device_code");
    const CString userCode = ReadTokenReplyString(reply, "user_code");
    const CString verificationUri = ReadTokenReplyString(reply, "verification_uri");
    const CString message = ReadTokenReplyString(reply, "message");
    // A reply without these numbers, or with unreadable ones, is treated as valid for 900 seconds
    // and polled every 5 seconds.
    const int expiresIn = ReadTokenReplyInt(reply, "expires_in", 900);
    const int interval = ReadTokenReplyInt(reply, "interval", 5);
    // All three are needed: the device code for polling, the user code and the address for the
    // user. The message is optional, and a text built below replaces it.
    if (deviceCode.IsEmpty() || userCode.IsEmpty() || verificationUri.IsEmpty()) {
        error = L"Microsoft device sign-in did not return a usable sign-in code.";
        return false;
    }

    // A browser that does not open is no failure. It just adds the address to the prompt, so the
    // user can open the page by hand.
    const bool opened = hooks.openBrowser(verificationUri);
    CString prompt;
    if (message.IsEmpty())
        prompt.Format(L"Microsoft sign-in opened.\r\n\r\nEnter this code when Microsoft asks:\r\n\r\n%s\r\n\r\nTavmora "
                      L"will wait here until sign-in finishes.",
                      userCode);
    else
        prompt.Format(L"%s\r\n\r\nTavmora will wait here until sign-in finishes.", message);
    if (!opened)
        prompt += CString(L"\r\n\r\nIf the browser did not open, go to:\r\n") + verificationUri;
    hooks.showPrompt(prompt);

    // The limit is counted from the moment showPrompt returns, so time spent in the prompt is not
    // part of it.
    const std::uint64_t start = hooks.nowMs();
    // Zero or a negative interval would mean polling without a pause, so it becomes 5 seconds.
    std::uint32_t pollSeconds = interval < 1 ? 5u : static_cast<std::uint32_t>(interval);
    // A lifetime shorter than one interval is replaced by 900 seconds: with an interval of 5, 0
    // and -1 both give 900 while 600 stays 600. This also keeps a negative number away from the
    // cast to unsigned.
    const std::uint32_t limitSeconds =
        expiresIn < static_cast<int>(pollSeconds) ? 900u : static_cast<std::uint32_t>(expiresIn);
    QList<FormField> poll = {
        {CString(L"client_id"), id},
        {CString(L"grant_type"), CString(L"urn:ietf:params:oauth:grant-type:device_code"), true},
        {CString(L"device_code"), deviceCode},
    };
    if (!secret.IsEmpty())
        poll.append({CString(L"client_secret"), secret});
    // The form is the same for every poll, so it is built once before the loop.
    const QByteArray pollBody = BuildFormBody(poll);

    for (;;) {
        // Waiting comes first, because the user cannot have finished yet and the server expects a
        // full interval between polls.
        hooks.sleepMs(pollSeconds * 1000u);
        // Read before the request, so the limit is judged by when the poll began and a slow reply
        // does not count against it. With a limit of 600, an interval of 5 and instant replies,
        // the poll at 600 seconds is the last one sent.
        const std::uint64_t now = hooks.nowMs();
        std::uint32_t status = 0;
        // A request that gets no reply ends the sign-in at once; it is not tried again.
        if (!PostMicrosoftTokenRequest(CString(kTokenPath), pollBody, status, reply, error))
            return false;
        if (status == 200)
            return ReadSignInTokens(reply, kMicrosoftNoAccess, kMicrosoftNoRefresh, accessToken, refreshToken, error);
        // Pending and slow_down arrive as errors with a status other than 200, so the error code
        // decides whether to go on.
        const CString code = Trimmed(ReadTokenReplyString(reply, "error"));
        // The longer pause stays for the rest of the sign-in: two such answers take an interval of
        // 5 to 15 seconds. The limit does not grow with it.
        if (code.CompareNoCase(CString(L"slow_down")) == 0) {
            pollSeconds += 5;
        } else if (code.CompareNoCase(CString(L"authorization_pending")) != 0) {
            // Any other code, for example when the user declines, is final. A reply without an
            // error code ends here as well.
            error = FormatMicrosoftOAuthError(CString(L"Microsoft device sign-in"), status, reply);
            return false;
        }
        // Tested after the reply has been read, so a success in the last poll still counts.
        if ((now - start) / 1000u >= limitSeconds) {
            error = L"Microsoft sign-in timed out. Click Microsoft Sign-in and try again.";
            return false;
        }
    }
}

bool RunMicrosoftMailDeviceCodeSignIn(const CString& clientId, const CString& clientSecret, const CString& loginHint,
                                      CString& accessToken, CString& refreshToken, CString& error)
{
    return RunMicrosoftDeviceCodeSignIn(clientId, clientSecret, loginHint, GetMicrosoftMailScopes(), accessToken,
                                        refreshToken, error);
}

CString BuildMicrosoftAuthorizeUrl(const CString& clientId, const CString& loginHint,
                                   const OAuthAuthorizationSession& session)
{
    // The query response mode puts the code and state into the query of the redirected URL, where
    // ExtractPastedValue can find them. The select_account prompt shows the account choice even
    // when the browser is signed in already.
    return BuildAuthorizeUrl(MicrosoftUrl(kAuthorizePath),
                             {{CString(L"client_id"), ResolveMicrosoftClientId(clientId)},
                              {CString(L"response_type"), CString(L"code")},
                              {CString(L"redirect_uri"), CString(kOAuthRedirectUri)},
                              {CString(L"response_mode"), CString(L"query")},
                              {CString(L"scope"), GetMicrosoftMailScopes()},
                              {CString(L"prompt"), CString(L"select_account")}},
                             session, loginHint);
}

bool ExchangeMicrosoftAuthorizationCode(const CString& clientId, const CString& clientSecret, const CString& pastedText,
                                        const OAuthAuthorizationSession& session, CString& accessToken,
                                        CString& refreshToken, CString& error)
{
    accessToken.Empty();
    refreshToken.Empty();
    // Unlike the Google exchange, this one does not stop for a missing client ID or secret: the ID
    // has a configured fallback, and an empty secret is left out of the form.
    const CString id = ResolveMicrosoftClientId(clientId);
    const CString secret = Trimmed(clientSecret);
    CString code;
    if (!ReadPastedCode(pastedText, session, code, error))
        return false;
    // The scopes are the mail scopes that BuildMicrosoftAuthorizeUrl asked for. A change to one of
    // the two places needs the same change in the other.
    const QByteArray body =
        CodeGrantBody({{CString(L"client_id"), id}}, code, ScopeAndSecret(GetMicrosoftMailScopes(), secret), session);
    QByteArray reply;
    if (!PostMicrosoftExpectingOk(kTokenPath, body, L"Microsoft OAuth token request", reply, error))
        return false;
    return ReadSignInTokens(reply, kMicrosoftNoAccess, kMicrosoftNoRefresh, accessToken, refreshToken, error);
}

bool RefreshMicrosoftAccessToken(const CString& clientId, const CString& clientSecret, const CString& refreshToken,
                                 const CString& scope, CString& accessToken, CString& error,
                                 const CString& trustedCaFile)
{
    accessToken.Empty();
    const CString id = ResolveMicrosoftClientId(clientId);
    const CString secret = Trimmed(clientSecret);
    const CString token = Trimmed(refreshToken);
    // The scope decides which resource the new access token is for: GetMicrosoftGraphScopes gives
    // one for Graph, and an empty scope gives one for mail.
    const CString scopes = ScopesOrMailScopes(scope);
    if (token.IsEmpty()) {
        error =
            L"Microsoft OAuth refresh token is missing. Open Microsoft sign-in and exchange the returned code first.";
        return false;
    }
    // A secret is sent just when there is one, since Microsoft refuses a secret from a public
    // client.
    const QByteArray body = RefreshGrantBody({{CString(L"client_id"), id}}, token, ScopeAndSecret(scopes, secret));
    QByteArray reply;
    if (!PostMicrosoftExpectingOk(kTokenPath, body, L"Microsoft OAuth token request", reply, error, trustedCaFile))
        return false;
    return ReadRefreshedAccessToken(reply, L"Microsoft OAuth refresh did not return an access token.", accessToken,
                                    error);
}

bool RefreshMicrosoftMailAccessToken(const CString& clientId, const CString& clientSecret, const CString& refreshToken,
                                     CString& accessToken, CString& error, const CString& trustedCaFile)
{
    return RefreshMicrosoftAccessToken(clientId, clientSecret, refreshToken, GetMicrosoftMailScopes(), accessToken,
                                       error, trustedCaFile);
}

CString ReadTokenUserName(const CString& token)
{
    // A JWT has three parts joined by dots, and the claims are in the middle one. In "aaa.bbb.ccc"
    // the dots are at 3 and 7, so Mid(4, 3) takes "bbb". The signature is not verified: the result
    // is the name the token states. Tokens of another form give an empty string.
    const CString text = Trimmed(token);
    const int first = text.Find(L'.');
    if (first < 0)
        return CString(L"");
    const int second = text.Find(L'.', first + 1);
    // Dots next to each other mean an empty middle part, which has no claims to read.
    if (second < 0 || second == first + 1)
        return CString(L"");
    const QByteArray payload = text.Mid(first + 1, second - first - 1).ToUtf8();
    // Without the abort option Qt skips characters outside the alphabet, and a token that merely
    // contains two dots could decode to meaningless bytes.
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        payload, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return CString(L"");
    // The first claim that holds text wins, so the order is the preference. A claim that is
    // missing, blank or not a string is passed over.
    for (const char* claim : {"preferred_username", "upn", "unique_name", "email"}) {
        const CString value = Trimmed(ReadTokenReplyString(decoded.decoded, claim));
        if (!value.IsEmpty())
            return value;
    }
    return CString(L"");
}

// ---- Token tests ----

bool LooksLikeGoogleAccessToken(const CString& token)
{
    // Judges the form alone and says nothing about whether the token is still valid. A JWT passes
    // here as well as in LooksLikeMicrosoftAccessToken, so these tests cannot tell the two
    // providers apart.
    const CString text = Trimmed(token);
    return text.Left(4).CompareNoCase(CString(kGoogleAccessTokenPrefix)) == 0
           || text.Left(3).CompareNoCase(CString(kJwtPrefix)) == 0;
}

bool LooksLikeMicrosoftAccessToken(const CString& token)
{
    // A token shorter than the prefix is compared as it is and does not match, so empty text gives
    // false.
    return Trimmed(token).Left(3).CompareNoCase(CString(kJwtPrefix)) == 0;
}

bool LooksLikeGoogleRefreshToken(const CString& token)
{
    return Trimmed(token).Left(3).CompareNoCase(CString(kGoogleRefreshTokenPrefix)) == 0;
}

bool LooksLikePastedAuthorizationResponse(const CString& text)
{
    // The address is accepted without a "code=" too, so a redirect that reports an error is still
    // recognised as a pasted response. A bare code is not recognised here, though
    // ExtractAuthorizationCode accepts one.
    const QString lower = Trimmed(text).q().toLower();
    return lower.contains(QLatin1String("code=")) || lower.startsWith(QLatin1String("http://localhost"))
           || lower.startsWith(QLatin1String("https://localhost"));
}
