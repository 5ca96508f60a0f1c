#pragma once

#include "platform/CString.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>

// The connection records callers build from a mail account for the
// protocol layer, the operation log every protocol operation fills, and the
// process-wide locks that keep two operations of one server and user apart.

// Incoming server (IMAP, or POP3 with protocol 1). The password or stored
// token is never part of the record: every operation takes it separately.
struct ImapConnectionSettings
{
    int protocol = 0; // 0 IMAP, 1 POP3
    CString host;
    std::uint16_t port = 143;
    bool useSsl = false;
    bool useStartTls = false;
    CString userName;
    bool useOAuth = false;
    CString oauthClientId;
    CString oauthClientSecret;
    int connectTimeoutSeconds = 45;
    int readTimeoutSeconds = 45;
    // How long a command may go without the server sending what it asked
    // for: the server time-out of the Options page (5..600).
    int commandTimeoutSeconds = 30;

    friend bool operator==(const ImapConnectionSettings&, const ImapConnectionSettings&) = default;
};

// Outgoing server (SMTP, and Microsoft Graph sending).
struct SmtpConnectionSettings
{
    CString host;
    std::uint16_t port = 587;
    bool useSsl = false;
    bool useStartTls = true;
    CString userName;
    bool useOAuth = false;
    CString oauthClientId;
    CString oauthClientSecret;
    int connectTimeoutSeconds = 30;
    int readTimeoutSeconds = 45;

    friend bool operator==(const SmtpConnectionSettings&, const SmtpConnectionSettings&) = default;
};

// The client secrets are left out: records are printed by test failures.
struct MailAccount;

// The connection records of an account: its incoming server (IMAP or
// POP3) and its outgoing server, whose user is the incoming one when the
// account says so or names none.
ImapConnectionSettings MakeIncomingConnectionSettings(const MailAccount& account);
SmtpConnectionSettings MakeOutgoingConnectionSettings(const MailAccount& account);
// The secret the outgoing server signs in with.
CString OutgoingPassword(const MailAccount& account);

void PrintTo(const ImapConnectionSettings& s, std::ostream* os);
void PrintTo(const SmtpConnectionSettings& s, std::ostream* os);

// Adds one line to an operation log (CR LF separated).
void AppendProtocolLog(CString& log, const CString& line);
// "%s: %s" with a fixed caption and the client's last error.
void AppendKitError(CString& log, const CString& caption, const CString& lastError);

// Appends "Timing: %s took %I64u ms." to the log when it ends, on every path.
class ProtocolTimingScope
{
public:
    ProtocolTimingScope(const CString& name, CString& log);
    ~ProtocolTimingScope();
    ProtocolTimingScope(const ProtocolTimingScope&) = delete;
    ProtocolTimingScope& operator=(const ProtocolTimingScope&) = delete;

private:
    CString m_name;
    CString& m_log;
    std::uint64_t m_start;
};

// Milliseconds of a monotonic clock (the tick of the session pool and caches).
std::uint64_t GetProtocolTickCount();

// One lock per lower-cased "host|port|user"; entries live for the process.
std::shared_ptr<std::mutex> GetAccountOperationLock(const CString& host, std::uint16_t port, const CString& userName);
std::shared_ptr<std::mutex> GetAccountOperationLock(const ImapConnectionSettings& settings);
std::shared_ptr<std::mutex> GetAccountOperationLock(const SmtpConnectionSettings& settings);
