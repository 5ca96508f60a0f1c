/*
 * Takes a Google Calendar connection from a client file to usable tokens. The client import fills
 * the settings, the consent address is built from them and the session, and the text the user
 * pastes back is exchanged for tokens over one HTTP POST. The settings and the session must be the
 * same in the last two steps, because the redirect URI, the state and the PKCE verifier sent or
 * checked later have to match what the consent page was given. Each step checks its input first
 * and changes the settings only when it succeeds.
 */
#include "calendar/GoogleCalendarAuthorization.h"

#include "calendar/CalendarJson.h"
#include "mail/backend/MailOAuth.h"
#include "mail/backend/MailOAuthSettings.h"
#include "platform/http/HttpClient.h"
#include "platform/http/UrlEncoding.h"

#include <QtCore/QFile>
#include <QtCore/QJsonValue>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>

namespace {

CString Trimmed(CString text)
{
    text.Trim();
    return text;
}

// Tokens and secrets travel to the endpoint, so it is HTTPS, or plain HTTP
// on the loopback interface only.
bool IsAcceptableGoogleEndpoint(const CString& url)
{
    const QUrl parsed(url.q());
    const QString scheme = parsed.scheme().toLower();
    // The host test also refuses an empty or relative address, which can parse as valid but names
    // no server.
    return parsed.isValid() && !parsed.host().isEmpty()
           && (scheme == QLatin1String("https") || (scheme == QLatin1String("http") && IsLoopbackHost(parsed.host())));
}

// The state of a pasted redirected address; null when it names none (a bare
// code, or an address without one).
CString PastedState(const CString& pasted)
{
    const QString text = Trimmed(pasted).q();
    const qsizetype question = text.indexOf(QLatin1Char('?'));
    if (question < 0)
        return CString();
    QString query = text.mid(question + 1);
    const qsizetype fragment = query.indexOf(QLatin1Char('#'));
    // A fragment is cut off first, or it would become part of the last value: "?code=a&state=b#c"
    // has to give "b", not "b#c".
    if (fragment >= 0)
        query.truncate(fragment);
    const QUrlQuery items(query);
    if (!items.hasQueryItem(QStringLiteral("state")))
        return CString();
    return CString(items.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded));
}

// The object of a client file that holds the client's values: the file
// itself, or the first object member that has a client id.
QJsonObject ClientObjectOf(const QJsonObject& file)
{
    // An id at the top level wins over nested ones. Otherwise the members are tried in key order,
    // so "installed" is taken before "web" when a file has both.
    if (file.contains(QLatin1String("client_id")))
        return file;
    for (auto it = file.begin(); it != file.end(); ++it) {
        if (it.value().isObject() && it.value().toObject().contains(QLatin1String("client_id")))
            return it.value().toObject();
    }
    // An empty object has no id or secret, so the import refuses the file with its usual message.
    return {};
}

CString FirstRedirectUri(const QJsonObject& client)
{
    const QJsonValue value = client.value(QLatin1String("redirect_uris"));
    // A single string is accepted as well as a list. A value that is neither converts to an empty
    // array, so the loop does not run and the result is empty.
    if (value.isString())
        return Trimmed(CString(value.toString()));
    for (const QJsonValue& uri : value.toArray()) {
        // The first string decides even if it is blank; later ones are not tried, and the import
        // then falls back to the default redirect URI.
        if (uri.isString())
            return Trimmed(CString(uri.toString()));
    }
    return CString(L"");
}

} // namespace

CString FormatGoogleCalendarTokenError(GoogleTokenRequestKind kind, std::uint32_t status, const QByteArray& reply)
{
    const bool exchange = kind == GoogleTokenRequestKind::CodeExchange;
    // The cause is looked for in this excerpt only, so an error code that stands beyond its limit
    // gives the general text.
    const CString excerpt = DecodeReplyExcerpt(reply, exchange ? 700 : 900);
    const QString lower = excerpt.q().toLower();
    const wchar_t* format = L"%s failed with HTTP %lu. %s";
    // The codes are searched as plain text, not as JSON fields, so replies that are not JSON can
    // be matched too. The client errors are tested first and win if a reply contains both kinds.
    if (lower.contains(QLatin1String("invalid_client")) || lower.contains(QLatin1String("unauthorized_client"))) {
        format = exchange ? L"%s failed because Google rejected the OAuth Client ID or Client secret. Re-import the "
                            L"current OAuth JSON file for this exact Client ID, open consent again, and paste the new "
                            L"authorization code. HTTP %lu. %s"
                          : L"%s failed because Google rejected the OAuth Client ID or Client secret. Re-import the "
                            L"current OAuth JSON file, open consent again, paste the new authorization code, and "
                            L"press OK. HTTP %lu. %s";
    } else if (lower.contains(QLatin1String("invalid_grant"))) {
        format = exchange ? L"%s failed because the authorization code is expired, was already used, or was created "
                            L"for a different Client ID/secret. Open consent again and paste the newest redirected "
                            L"URL or code. HTTP %lu. %s"
                          : L"%s failed because the saved refresh token is expired, revoked, or belongs to a "
                            L"different Client ID/secret. Re-import the OAuth JSON and complete consent again. HTTP "
                            L"%lu. %s";
    }
    // Every format above takes the same three values in this order: operation name, status,
    // excerpt. A new text has to keep %s, %lu and %s in that order, and the cast makes the status
    // fit %lu.
    return CString::Formatted(CString(format),
                              CString(exchange ? L"Google OAuth token request" : L"Google OAuth refresh"),
                              static_cast<unsigned long>(status), excerpt);
}

bool PostGoogleCalendarTokenRequest(const QByteArray& form, QByteArray& reply, CString& error,
                                    GoogleTokenRequestKind kind)
{
    // Cleared before the first check, so a request that is refused or gets no response does not
    // leave an older reply with the caller.
    reply.clear();
    const CString endpoint = GetGoogleTokenEndpoint();
    // Checked before the request is built, so the form with its secret and code is not sent to an
    // endpoint that fails the test.
    if (!IsAcceptableGoogleEndpoint(endpoint)) {
        error = L"Unable to connect to Google OAuth.";
        return false;
    }
    HttpRequest request;
    request.method = "POST";
    request.url = endpoint;
    request.userAgent = kOAuthUserAgent;
    request.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/x-www-form-urlencoded")));
    request.body = form;
    HttpResponse response;
    if (!SendHttpRequest(request, response)) {
        error = FormatGoogleCalendarTokenError(kind, 0, response.error.ToUtf8());
        return false;
    }
    // Handed over before the status is judged, so the caller also has the body of an error
    // response.
    reply = response.body;
    if (response.status == 200)
        return true;
    error = FormatGoogleCalendarTokenError(kind, response.status, reply);
    return false;
}

CString BuildGoogleCalendarConsentUrl(const GoogleCalendarSettings& settings, const OAuthAuthorizationSession& session)
{
    CString url = GetGoogleAuthorizationEndpoint();
    // The query is started here with "?", so the configured endpoint must not bring one of its
    // own. Offline access asks for a refresh token, and the forced consent makes Google issue one
    // again for an account that has already agreed.
    url.AppendFormat(L"?client_id=%s&redirect_uri=%s&response_type=code&scope=%s&access_type=offline&prompt=consent",
                     UrlEncodeUtf8(Trimmed(settings.clientId)), UrlEncodeUtf8(GetGoogleRedirectUri(settings)),
                     UrlEncodeUtf8(CString(kGoogleCalendarScope)));
    // Only the hash of the verifier appears in the address. The verifier itself is sent later with
    // the code, which lets Google check that both steps belong to the same session.
    url.AppendFormat(L"&state=%s&code_challenge=%s&code_challenge_method=S256", UrlEncodeUtf8(session.state),
                     UrlEncodeUtf8(MakePkceChallenge(session.codeVerifier)));
    return url;
}

bool ExchangeGoogleCalendarAuthorizationCode(GoogleCalendarSettings& settings, const CString& pasted,
                                             const OAuthAuthorizationSession& session, CString& error)
{
    const CString code = ExtractAuthorizationCode(pasted);
    const CString clientId = Trimmed(settings.clientId);
    const CString clientSecret = Trimmed(settings.clientSecret);
    // The local checks come before the request, so a missing or malformed client is reported
    // without spending the code, which works only once.
    if (clientId.IsEmpty() || clientSecret.IsEmpty()) {
        error = L"Import the Google JSON file first so Client ID and Client secret are set.";
        return false;
    }
    if (!ValidateGoogleClientId(clientId, error))
        return false;
    const CString state = PastedState(pasted);
    // Null, not empty, marks a paste without a state. A bare code has nothing to compare and
    // passes; a state that is present has to equal the session's exactly.
    if (!state.IsNull() && state != session.state) {
        error = L"The pasted address belongs to another consent page than the one opened last. Click Open "
                L"Consent... again and paste the newest redirected URL or code.";
        return false;
    }
    CString form;
    // OAuth requires the redirect URI to equal the one in the consent address. Both come from
    // GetGoogleRedirectUri, so changing the redirect settings between the two steps makes Google
    // refuse the code.
    form.Format(L"client_id=%s&client_secret=%s&code=%s&grant_type=authorization_code&redirect_uri=%s",
                UrlEncodeUtf8(clientId), UrlEncodeUtf8(clientSecret), UrlEncodeUtf8(code),
                UrlEncodeUtf8(GetGoogleRedirectUri(settings)));
    // A session without a verifier sends no such parameter at all, rather than an empty one.
    if (!session.codeVerifier.IsEmpty())
        form.AppendFormat(L"&code_verifier=%s", UrlEncodeUtf8(session.codeVerifier));
    QByteArray reply;
    if (!PostGoogleCalendarTokenRequest(form.ToUtf8(), reply, error, GoogleTokenRequestKind::CodeExchange))
        return false;
    QJsonObject tokens;
    // The result is not tested: a reply that is no JSON object yields no access token and ends in
    // the error below.
    ParseJsonObjectText(reply, tokens);
    const CString accessToken = Trimmed(ReadJsonTextField(tokens, "access_token"));
    const CString refreshToken = Trimmed(ReadJsonTextField(tokens, "refresh_token"));
    if (accessToken.IsEmpty()) {
        error = L"Google did not return an access token.";
        return false;
    }
    // The first change to the settings comes after all checks, so a failed exchange keeps the
    // tokens that were there before.
    settings.accessToken = accessToken;
    if (!refreshToken.IsEmpty())
        settings.refreshToken = refreshToken;
    return true;
}

bool ReadGoogleJsonFile(const CString& path, QByteArray& bytes, CString& error)
{
    bytes.clear();
    QFile file(path.q());
    if (!file.open(QIODevice::ReadOnly)) {
        error = L"Unable to open the selected Google JSON file.";
        return false;
    }
    const qint64 size = file.size();
    // The limit itself is allowed: 1048576 bytes pass and 1048577 are refused.
    if (size <= 0 || size > kMaxGoogleJsonFileBytes) {
        error = L"The selected Google JSON file is empty or too large.";
        return false;
    }
    // Read one byte past the limit, so a file that grows meanwhile is caught.
    bytes = file.read(kMaxGoogleJsonFileBytes + 1);
    // An empty result here also covers a read that failed after the size was known. The bytes are
    // cleared so that the caller gets no partial file.
    if (bytes.isEmpty() || bytes.size() > kMaxGoogleJsonFileBytes) {
        bytes.clear();
        error = L"The selected Google JSON file is empty or too large.";
        return false;
    }
    return true;
}

bool ImportGoogleClientJson(GoogleCalendarSettings& settings, const QByteArray& json, CString& error)
{
    QJsonObject file;
    ParseJsonObjectText(json, file);
    const QJsonObject client = ClientObjectOf(file);
    const CString clientId = Trimmed(ReadJsonTextField(client, "client_id"));
    const CString clientSecret = Trimmed(ReadJsonTextField(client, "client_secret"));
    if (clientId.IsEmpty() || clientSecret.IsEmpty()) {
        error = L"The selected JSON file does not contain client_id and client_secret.";
        return false;
    }
    // Everything is read into locals before the settings are touched, so the client id, secret and
    // redirect URI always come from the same file.
    const CString redirect = FirstRedirectUri(client);
    settings.clientId = clientId;
    settings.clientSecret = clientSecret;
    settings.redirectUri = redirect.IsEmpty() ? CString(kOAuthRedirectUri) : redirect;
    settings.accessToken.Empty();
    settings.refreshToken.Empty();
    return true;
}
