/*
 * Sends a ready-made JSON message to Microsoft Graph with a bearer token. The sending function
 * asks for the configured base address on each call, adds the fixed path, and checks the resulting
 * URL before any request is built. The escaping helper is separate: the body is posted exactly as
 * given.
 */
#include "mail/backend/GraphMail.h"

#include "mail/backend/MailOAuth.h"
#include "platform/JsonEscape.h"
#include "platform/SettingsFile.h"
#include "platform/http/HttpClient.h"

#include <QtCore/QUrl>

const wchar_t* const kMicrosoftGraphResource = L"https://graph.microsoft.com";

CString GetMicrosoftGraphBaseUrl()
{
    const auto settings = OpenSettings();
    QString base = settings->value(QStringLiteral("Mail/OAuth/MicrosoftGraphHost")).toString().trimmed();
    if (base.isEmpty())
        base = QString::fromWCharArray(kMicrosoftGraphResource);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return CString(base);
}

QByteArray GraphJsonEscape(const CString& text)
{
    return EscapeJsonStringUtf8(text, JsonBackspaceFormFeed::ShortForms);
}

bool PostGraphSendMail(const CString& accessToken, const QByteArray& jsonBody, std::uint32_t& status,
                       QByteArray& response, CString& error, const CString& trustedCaFile)
{
    // Cleared first, so a false return leaves status 0 and no response from an earlier call.
    status = 0;
    response.clear();
    error.Empty();
    const CString url = GetMicrosoftGraphBaseUrl() + L"/v1.0/me/sendMail";
    const QUrl parsed(url.q(), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    const bool acceptable =
        parsed.isValid() && !parsed.host().isEmpty()
        && (scheme == QLatin1String("https") || (scheme == QLatin1String("http") && IsLoopbackHost(parsed.host())));
    if (!acceptable) {
        error = L"Unable to connect to Microsoft Graph.";
        return false;
    }
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.userAgent = kOAuthUserAgent;
    request.caFile = trustedCaFile;
    request.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    request.headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + accessToken.ToUtf8()));
    request.body = jsonBody;
    HttpResponse reply;
    if (!SendHttpRequest(request, reply)) {
        error = L"Microsoft Graph send request failed before a response was received.";
        return false;
    }
    // The error text stays empty even for a status such as 401; the caller must judge the status.
    status = reply.status;
    response = reply.body;
    return true;
}
