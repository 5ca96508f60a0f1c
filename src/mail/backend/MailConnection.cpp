#include "mail/backend/MailConnection.h"

#include "core/ApplicationDefaults.h"
#include "mail/backend/MailAccount.h"

#include <chrono>
#include <map>

namespace {

std::mutex g_locksMutex; // guards g_locks
std::map<QString, std::shared_ptr<std::mutex>> g_locks;

} // namespace

void PrintTo(const ImapConnectionSettings& s, std::ostream* os)
{
    *os << "{protocol " << s.protocol << ", " << s.host.ToStdString() << ":" << s.port << ", ssl " << s.useSsl
        << ", starttls " << s.useStartTls << ", user " << s.userName.ToStdString() << ", oauth " << s.useOAuth
        << ", timeouts " << s.connectTimeoutSeconds << "/" << s.readTimeoutSeconds << "/" << s.commandTimeoutSeconds
        << "}";
}

void PrintTo(const SmtpConnectionSettings& s, std::ostream* os)
{
    *os << "{" << s.host.ToStdString() << ":" << s.port << ", ssl " << s.useSsl << ", starttls " << s.useStartTls
        << ", user " << s.userName.ToStdString() << ", oauth " << s.useOAuth << ", timeouts " << s.connectTimeoutSeconds
        << "/" << s.readTimeoutSeconds << "}";
}

void AppendProtocolLog(CString& log, const CString& line)
{
    if (!log.IsEmpty() && !log.q().endsWith(QLatin1String("\r\n")))
        log += "\r\n";
    log += line;
    log += "\r\n";
}

void AppendKitError(CString& log, const CString& caption, const CString& lastError)
{
    AppendProtocolLog(log, CString::Formatted("%s: %s", caption, lastError));
}

std::uint64_t GetProtocolTickCount()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

ProtocolTimingScope::ProtocolTimingScope(const CString& name, CString& log)
    : m_name(name), m_log(log), m_start(GetProtocolTickCount())
{}

ProtocolTimingScope::~ProtocolTimingScope()
{
    AppendProtocolLog(m_log, CString::Formatted("Timing: %s took %I64u ms.", m_name, GetProtocolTickCount() - m_start));
}

std::shared_ptr<std::mutex> GetAccountOperationLock(const CString& host, std::uint16_t port, const CString& userName)
{
    CString key = CString::Formatted("%s|%u|%s", host, port, userName);
    key.MakeLower();
    std::lock_guard<std::mutex> lock(g_locksMutex);
    std::shared_ptr<std::mutex>& entry = g_locks[key.q()];
    if (!entry)
        entry = std::make_shared<std::mutex>();
    return entry;
}

std::shared_ptr<std::mutex> GetAccountOperationLock(const ImapConnectionSettings& settings)
{
    return GetAccountOperationLock(settings.host, settings.port, settings.userName);
}

std::shared_ptr<std::mutex> GetAccountOperationLock(const SmtpConnectionSettings& settings)
{
    return GetAccountOperationLock(settings.host, settings.port, settings.userName);
}

ImapConnectionSettings MakeIncomingConnectionSettings(const MailAccount& account)
{
    ImapConnectionSettings s;
    s.protocol = account.incomingProtocol;
    s.host = account.incomingServer;
    s.port = static_cast<std::uint16_t>(account.incomingPort);
    s.useSsl = account.incomingUseSsl;
    s.useStartTls = account.incomingUseStartTls;
    s.userName = account.userName;
    s.useOAuth = account.useOAuth;
    s.oauthClientId = account.oauthClientId;
    s.oauthClientSecret = account.oauthClientSecret;
    s.connectTimeoutSeconds = 45;
    s.readTimeoutSeconds = 45;
    s.commandTimeoutSeconds = ClampMailServerTimeoutSeconds(GetApplicationDefaults().m_mailServerTimeoutSeconds);
    return s;
}

SmtpConnectionSettings MakeOutgoingConnectionSettings(const MailAccount& account)
{
    SmtpConnectionSettings s;
    s.host = account.outgoingServer;
    s.port = static_cast<std::uint16_t>(account.outgoingPort);
    s.useSsl = account.outgoingUseSsl;
    s.useStartTls = account.outgoingUseStartTls;
    CString user = account.outgoingUseReceiveCredentials ? account.userName : account.outgoingUserName;
    user.Trim();
    if (user.IsEmpty()) {
        user = account.userName;
        user.Trim();
    }
    s.userName = user;
    s.useOAuth = account.useOAuth;
    s.oauthClientId = account.oauthClientId;
    s.oauthClientSecret = account.oauthClientSecret;
    s.connectTimeoutSeconds = 30;
    s.readTimeoutSeconds = 45;
    return s;
}

CString OutgoingPassword(const MailAccount& account)
{
    return account.outgoingUseReceiveCredentials ? account.password : account.outgoingPassword;
}
