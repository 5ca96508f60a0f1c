#pragma once

#include "mail/backend/ImapSession.h"
#include "mail/backend/MailConnection.h"
#include "mail/backend/MailServices.h"
#include "platform/CString.h"

#include <memory>
#include <mutex>
#include <optional>

class CImapClient;
struct PooledImapSession;

// The start every IMAP operation shares, in one place: the account's
// operation lock, the operation log emptied, the timing line, the
// connection (the account's pooled session or one of the operation's own),
// the sign-in and the selected folder. An operation builds one, checks its
// own arguments, calls SignIn or Open and then sends only its own commands.
// Everything is undone in reverse on every path: an own connection says
// LOGOUT, the session and account locks are released, the timing line is
// written last.
class CImapOperation
{
public:
    enum class Connection {
        Own,    // a connection of the operation's own, closed at its end
        Pooled, // the account's long-lived session
    };
    enum class AccountLock {
        Take, // waits for other operations of the account
        Skip, // runs beside them (the pooled session still serialises)
    };

    // timingName: the name of the "Timing:" line, null for none.
    CImapOperation(const ImapConnectionSettings& settings, CString& log, const MailServices& services,
                   Connection connection, const char* timingName = nullptr, AccountLock lock = AccountLock::Take);
    ~CImapOperation();
    CImapOperation(const CImapOperation&) = delete;
    CImapOperation& operator=(const CImapOperation&) = delete;

    // A signed-in connection afterwards; false with the log filled. An own
    // connection asks mayLogIn, when given, before it logs in.
    bool SignIn(const CString& password, const ImapMayLogIn& mayLogIn = {});
    // Selects the folder (INBOX when empty) on the signed-in connection.
    bool Select(const CString& folder);
    // Selects the folder on the pooled session; when the session had it
    // selected already, a NOOP lets the server sync it (a search or fetch
    // alone may miss mail that arrived since).
    bool SelectFresh(const CString& folder, const char* failureCaption);
    // SignIn, then Select.
    bool Open(const CString& password, const CString& folder);

    CImapClient& Imap() const;
    CString& Log() const { return m_log; }
    // Null for an own connection.
    PooledImapSession* Session() const { return m_session.get(); }
    // Records a successful use of the pooled session.
    void MarkUsed();
    // Forgets the selected folder after a failed command (pooled).
    void ForgetSelectedFolder();
    // Says LOGOUT on an own connection now; the destructor does it otherwise.
    void Logout();
    // From another thread, while SignIn or Open runs: an own connection is
    // given up, so they fail at once instead of waiting for the server.
    void Abandon();

private:
    const ImapConnectionSettings& m_settings;
    CString& m_log;
    const MailServices& m_services;
    Connection m_connection;
    std::optional<ProtocolTimingScope> m_timing;
    std::shared_ptr<std::mutex> m_accountLock;
    std::unique_lock<std::mutex> m_accountGuard;
    std::shared_ptr<PooledImapSession> m_session;
    std::unique_lock<std::mutex> m_sessionGuard;
    std::mutex m_ownMutex; // guards m_own being set or reset, and m_abandoned
    std::unique_ptr<CImapClient> m_own;
    bool m_abandoned = false;
};
