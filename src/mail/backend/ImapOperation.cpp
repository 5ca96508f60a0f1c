/*
 * Runs the shared start and end of an IMAP operation on one of two connections: m_session when
 * pooled, m_own otherwise. SignIn fills one of them, and the later calls tell the two cases apart
 * by which pointer is set, so Select, SelectFresh and Imap need a successful SignIn first. Abandon
 * may come from another thread, so m_own is set and reset under m_ownMutex.
 */
#include "mail/backend/ImapOperation.h"

#include "mail/backend/ImapSession.h"
#include "platform/imap/ImapClient.h"

CImapOperation::CImapOperation(const ImapConnectionSettings& settings, CString& log, const MailServices& services,
                               Connection connection, const char* timingName, AccountLock lock)
    : m_settings(settings), m_log(log), m_services(services), m_connection(connection)
{
    if (timingName)
        m_timing.emplace(timingName, log);
    if (lock == AccountLock::Take) {
        m_accountLock = GetAccountOperationLock(settings);
        m_accountGuard = std::unique_lock<std::mutex>(*m_accountLock);
    }
    // Emptied only after any wait for the account lock, so a log shared with the operation ahead
    // is not wiped while that one still writes to it.
    m_log.Empty();
}

CImapOperation::~CImapOperation()
{
    Logout();
}

bool CImapOperation::SignIn(const CString& password, const ImapMayLogIn& mayLogIn)
{
    if (m_connection == Connection::Pooled) {
        m_session = GetPooledImapSession(m_settings);
        m_sessionGuard = std::unique_lock<std::mutex>(m_session->mutex);
        return EnsureImapSession(*m_session, m_settings, password, m_log, m_services);
    }
    std::unique_ptr<CImapClient> client = m_services.CreateImapClient();
    {
        std::lock_guard<std::mutex> lock(m_ownMutex);
        m_own = std::move(client);
        // An Abandon that came before the client existed could only set the flag, so it is applied
        // here.
        if (m_abandoned)
            m_own->Abandon();
    }
    // Runs without m_ownMutex; holding it would make Abandon wait for the very sign-in it is meant
    // to cut short.
    if (ImapConnectAndLogin(*m_own, m_settings, password, m_log, m_services, mayLogIn))
        return true;
    std::lock_guard<std::mutex> lock(m_ownMutex);
    m_own.reset();
    return false;
}

bool CImapOperation::Open(const CString& password, const CString& folder)
{
    return SignIn(password) && Select(folder);
}

bool CImapOperation::Select(const CString& folder)
{
    if (m_session)
        return SelectPooledImapFolder(*m_session, folder, m_log);
    if (ImapSelectFolder(*m_own, folder, m_log))
        return true;
    Logout();
    return false;
}

bool CImapOperation::SelectFresh(const CString& folder, const char* failureCaption)
{
    PooledImapSession& session = *m_session;
    // Read before the select below, which may change selectedFolder. An empty folder counts as
    // INBOX, so "" matches a selected "inbox".
    const bool wasSelected = !session.selectedFolder.IsEmpty()
                             && session.selectedFolder.CompareNoCase(folder.IsEmpty() ? CString("INBOX") : folder) == 0;
    if (!SelectPooledImapFolder(session, folder, m_log))
        return false;
    if (wasSelected && !session.imap->Noop()) {
        AppendKitError(m_log, failureCaption, session.imap->LastError());
        // With the name cleared, the next SelectFresh finds wasSelected false and skips the NOOP.
        session.selectedFolder.Empty();
        return false;
    }
    return true;
}

CImapClient& CImapOperation::Imap() const
{
    return m_own ? *m_own : *m_session->imap;
}

void CImapOperation::MarkUsed()
{
    if (m_session)
        m_session->lastUseTick = GetProtocolTickCount();
}

void CImapOperation::ForgetSelectedFolder()
{
    if (m_session)
        m_session->selectedFolder.Empty();
}

void CImapOperation::Logout()
{
    if (m_own) {
        m_own->Logout();
        // Only the reset is locked: Abandon can still reach the client during LOGOUT, but never
        // while it is being destroyed.
        std::lock_guard<std::mutex> lock(m_ownMutex);
        m_own.reset();
    }
}

void CImapOperation::Abandon()
{
    std::lock_guard<std::mutex> lock(m_ownMutex);
    m_abandoned = true;
    if (m_own)
        m_own->Abandon();
}
