#include "mail/backend/MailTransport.h"

#include "mail/backend/GraphMail.h"
#include "mail/backend/ImapSession.h"
#include "mail/backend/MailMime.h"
#include "mail/backend/MailOAuth.h"
#include "platform/imap/ImapClient.h"
#include "platform/mail/Pop3Client.h"
#include "platform/mail/SmtpClient.h"
#include "platform/mime/MimeCodecs.h"
#include "platform/mime/MimeEntity.h"
#include "platform/mime/MimeMessage.h"

#include <algorithm>
#include <mutex>

namespace {

MailTlsMode TlsModeOf(bool useSsl, bool useStartTls)
{
    if (useSsl)
        return MailTlsMode::Implicit;
    return useStartTls ? MailTlsMode::StartTls : MailTlsMode::None;
}

// Where and how to connect; the sign-in is the caller's.
template <typename Settings> MailServerConnection ServerOf(const Settings& settings, const MailServices& services)
{
    MailServerConnection server;
    server.caFile = services.trustedCaFile;
    server.connectTimeoutSeconds = std::max(5, settings.connectTimeoutSeconds);
    server.readTimeoutSeconds = std::max(5, settings.readTimeoutSeconds);
    server.host = settings.host;
    server.port = settings.port;
    server.tls = TlsModeOf(settings.useSsl, settings.useStartTls);
    return server;
}

MailTranscriptCallback TranscriptInto(CString& log)
{
    return [&log](const CString& line) { AppendProtocolLog(log, line); };
}

// The header record of a downloaded POP3 message.
ImapMailMessage MakePop3MailMessage(const CMimeMessage& email, const CString& uid)
{
    ImapMailMessage m;
    m.uid = uid;
    if (const CMimeEntity* root = email.Root()) {
        m.sender = RepairMojibakeHeader(MimeDecodeAddressListHeader(root->RawHeader("From")));
        m.recipients = RepairMojibakeHeader(MimeDecodeAddressListHeader(root->RawHeader("To")));
        m.date = root->Header("Date");
    }
    m.subject = RepairMojibakeHeader(email.Subject());
    m.hasAttachments = email.NumAttachments() > 0 ? 1 : 0;
    m.category = -1;
    return m;
}

// Every address of the lists once (compared without case), in order.
std::vector<CString> EnvelopeRecipients(const OutgoingMailMessage& message)
{
    std::vector<CString> out;
    for (const CString* list : {&message.to, &message.cc, &message.bcc}) {
        for (const auto& entry : SplitAddressList(*list)) {
            const bool seen = std::any_of(out.begin(), out.end(),
                                          [&entry](const CString& a) { return a.CompareNoCase(entry.second) == 0; });
            if (!seen)
                out.push_back(entry.second);
        }
    }
    return out;
}

} // namespace

void ConfigurePop3MailMan(MailServerConnection& server, const ImapConnectionSettings& settings, const CString& password,
                          CString& log, const MailServices& services)
{
    server = ServerOf(settings, services);
    server.commandTimeoutSeconds = settings.commandTimeoutSeconds;
    server.userName = settings.userName;
    server.secret = GetMailAccessToken(settings.useOAuth, settings.oauthClientId, settings.oauthClientSecret, password,
                                       log, services);
    server.authMethod = settings.useOAuth ? MailAuthMethod::XOAuth2 : MailAuthMethod::Automatic;
}

bool ConfigureSmtpMailMan(MailServerConnection& server, const SmtpConnectionSettings& settings, const CString& password,
                          CString& log, const MailServices& services)
{
    server = ServerOf(settings, services);
    if (settings.userName.IsEmpty())
        return true; // sent without signing in
    server.userName = settings.userName;
    server.secret = GetMailAccessToken(settings.useOAuth, settings.oauthClientId, settings.oauthClientSecret, password,
                                       log, services);
    if (settings.useOAuth) {
        if (server.secret.IsEmpty())
            return false; // the token function logged why
        server.authMethod = MailAuthMethod::XOAuth2;
    }
    return true;
}

bool Pop3DownloadMessages(const ImapConnectionSettings& settings, const CString& password,
                          const Pop3MessageCallback& callback, CString& log, const MailServices& services)
{
    const auto operationLock = GetAccountOperationLock(settings);
    std::lock_guard<std::mutex> guard(*operationLock);
    log.Empty();

    MailServerConnection server;
    ConfigurePop3MailMan(server, settings, password, log, services);
    CPop3Client pop3(server);
    std::vector<Pop3MessageUid> messages;
    CString error;
    if (!pop3.ListUids(messages, error)) {
        AppendKitError(log, L"POP3 message count failed", error);
        return false;
    }
    // The highest message number is the newest message.
    std::sort(messages.begin(), messages.end(),
              [](const Pop3MessageUid& a, const Pop3MessageUid& b) { return a.number > b.number; });
    const size_t count = messages.size();
    for (size_t i = 0; i < count; ++i) {
        QByteArray raw;
        if (!pop3.Retrieve(messages[i].number, raw, error)) {
            AppendKitError(log, L"POP3 message download failed", error);
            return false;
        }
        CMimeMessage email;
        email.LoadFromBytes(raw);
        const ImapMailMessage header = MakePop3MailMessage(email, messages[i].uid);
        const ImapMailBody body = GetKitDecodedBody(email);
        std::vector<ImapMailAttachment> attachments;
        ExtractKitAttachments(email, attachments, services);
        if (callback && !callback(header, body, attachments, i + 1, count))
            return true;
    }
    return true;
}

bool SmtpSendMail(const SmtpConnectionSettings& settings, const CString& password, const OutgoingMailMessage& message,
                  CString& log, const MailServices& services)
{
    const auto operationLock = GetAccountOperationLock(settings);
    std::lock_guard<std::mutex> guard(*operationLock);
    log.Empty();
    ProtocolTimingScope timing(L"SMTP message send", log);

    MailServerConnection server;
    if (!ConfigureSmtpMailMan(server, settings, password, log, services))
        return false;
    CMimeMessage email;
    if (!BuildKitEmail(message, email, log))
        return false;

    const auto senders = SplitAddressList(message.from);
    const CString envelopeSender = senders.empty() ? CString(L"") : senders.front().second;
    CString error;
    if (!SmtpSendMessage(server, envelopeSender, EnvelopeRecipients(message), email.ToBytes(), error)) {
        AppendKitError(log, L"SMTP send failed", error);
        return false;
    }
    AppendProtocolLog(log, L"SMTP send succeeded.");
    return true;
}

void AppendGraphRecipients(QByteArray& json, const char* key, const CString& addressList)
{
    const auto entries = SplitAddressList(addressList);
    if (entries.empty())
        return;
    json += ",\"";
    json += key;
    json += "\":[";
    bool first = true;
    for (const auto& [name, address] : entries) {
        if (!first)
            json += ',';
        first = false;
        json += "{\"emailAddress\":{\"address\":\"" + GraphJsonEscape(address) + '"';
        if (!name.IsEmpty())
            json += ",\"name\":\"" + GraphJsonEscape(name) + '"';
        json += "}}";
    }
    json += ']';
}

QByteArray BuildGraphSendMailJson(const CString& subject, const CString& html, const CString& to, const CString& cc,
                                  const CString& bcc)
{
    QByteArray json = "{\"message\":{";
    json += "\"subject\":\"" + GraphJsonEscape(subject) + "\",\"body\":{\"contentType\":\"HTML\",\"content\":\""
            + GraphJsonEscape(html) + "\"}";
    AppendGraphRecipients(json, "toRecipients", to);
    AppendGraphRecipients(json, "ccRecipients", cc);
    AppendGraphRecipients(json, "bccRecipients", bcc);
    json += "},\"saveToSentItems\":true}";
    return json;
}

bool GraphSendMail(const SmtpConnectionSettings& settings, const CString& refreshToken,
                   const OutgoingMailMessage& message, CString& log, const MailServices& services)
{
    const auto operationLock = GetAccountOperationLock(settings);
    std::lock_guard<std::mutex> guard(*operationLock);
    log.Empty();

    // The stored value is always renewed for the Graph scope: a mail access
    // token is not valid for Graph.
    CString accessToken;
    CString error;
    const CString scope = CString(kMicrosoftGraphResource) + L"/Mail.Send";
    if (!RefreshMicrosoftAccessToken(settings.oauthClientId, settings.oauthClientSecret, refreshToken, scope,
                                     accessToken, error, services.trustedCaFile)) {
        AppendProtocolLog(log, CString::Formatted(L"Microsoft Graph OAuth refresh failed: %s", error));
        AppendProtocolLog(log, L"Open Microsoft Sign-in again so Tavmora can request Microsoft Graph Mail.Send "
                               L"permission.");
        return false;
    }
    if (accessToken.IsEmpty()) {
        AppendProtocolLog(log, L"Microsoft Graph OAuth refresh did not return an access token.");
        return false;
    }
    if (!message.attachments.empty()) {
        AppendProtocolLog(log, L"Microsoft Graph send fallback does not support attachments yet.");
        return false;
    }

    const QByteArray json =
        BuildGraphSendMailJson(message.subject, PrepareOutgoingHtml(message.body), message.to, message.cc, message.bcc);
    std::uint32_t status = 0;
    QByteArray response;
    if (!PostGraphSendMail(accessToken, json, status, response, error, services.trustedCaFile)) {
        AppendProtocolLog(log, error);
        return false;
    }
    if (status == 202) {
        AppendProtocolLog(log, L"Microsoft Graph send succeeded.");
        return true;
    }
    AppendProtocolLog(log, CString::Formatted(L"Microsoft Graph send failed. HTTP %lu.", status));
    const CString text = CString::FromUtf8(response).Trim();
    if (!text.IsEmpty())
        AppendProtocolLog(log, text);
    return false;
}

bool TestIncomingServer(const ImapConnectionSettings& settings, const CString& password, CString& log,
                        const MailServices& services)
{
    log.Empty();
    if (settings.protocol == 1) {
        MailServerConnection server;
        ConfigurePop3MailMan(server, settings, password, log, services);
        CPop3Client pop3(server, TranscriptInto(log));
        CString error;
        if (!pop3.VerifyLogin(error)) {
            AppendKitError(log, L"POP3 test failed", error);
            return false;
        }
        AppendProtocolLog(log, L"POP3 login succeeded.");
        return true;
    }
    const std::unique_ptr<CImapClient> imap = services.CreateImapClient();
    const bool ok = ImapConnectAndLogin(*imap, settings, password, log, services);
    if (ok)
        imap->Logout();
    return ok;
}

bool TestOutgoingServer(const SmtpConnectionSettings& settings, const CString& password, CString& log,
                        const MailServices& services)
{
    const auto operationLock = GetAccountOperationLock(settings);
    std::lock_guard<std::mutex> guard(*operationLock);
    log.Empty();
    MailServerConnection server;
    if (!ConfigureSmtpMailMan(server, settings, password, log, services))
        return false;
    CString error;
    if (!SmtpVerifyLogin(server, error, TranscriptInto(log))) {
        AppendKitError(log, L"SMTP test failed", error);
        return false;
    }
    AppendProtocolLog(log, L"SMTP login succeeded.");
    return true;
}
