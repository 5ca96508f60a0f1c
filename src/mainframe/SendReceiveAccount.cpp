#include "mainframe/SendReceiveAccount.h"

#include "mail/backend/MessageCacheBatch.h"

#include "mail/backend/ImapMessages.h"
#include "mail/backend/ImapSession.h"
#include "mail/backend/ImapSyncStore.h"
#include "mail/backend/MailTransport.h"
#include "mail/backend/MessageCache.h"
#include "mail/backend/MessageCacheBatch.h"
#include "mail/backend/SenderLists.h"
#include "mainframe/SendReceiveJob.h"
#include "mainframe/SendReceiveRouting.h"

#include <exception>
#include <set>

namespace {

// Bodies are fetched this many to a command.
const std::size_t kBodyBatchSize = 2000;
// Headers stored per transaction while the INBOX is walked.
const std::size_t kHeaderStoreBatchSize = 500;

// The state of one account's receive.
class CAccountReceiver
{
public:
    explicit CAccountReceiver(AccountReceiveJob& job)
        : m_job(job), m_incoming(MakeIncomingConnectionSettings(job.account))
    {}

    void Run();

private:
    bool Cancelled() const { return IsCancelled(m_job.cancel); }
    void Progress(int percent, const wchar_t* status, const CString& detail = CString())
    {
        PostSendReceiveProgress(m_job.frame, m_job.onProgress, kSendReceiveReceive, m_job.account, percent,
                                CString(status), detail);
    }
    // The downloading row only when its percentage moved: a large mailbox
    // would otherwise post one row per message.
    void DownloadingProgress(int percent)
    {
        if (percent == m_lastPercent)
            return;
        m_lastPercent = percent;
        Progress(percent, L"Downloading message");
    }
    void NoteIssue(const CString& text)
    {
        if (m_firstIssue.IsEmpty())
            m_firstIssue = text;
    }
    void NewMail(const ImapMailMessage& message)
    {
        RecordFirstNewMail(m_sender, m_subject, m_accountName, m_job.account, message);
    }

    bool ReceiveImap(CString& log);
    bool ReceivePop3(CString& log);
    void DownloadNewBodies();
    void FileMessages(const std::vector<CString>& uids, bool spam);
    void AddToResult(bool success);

    AccountReceiveJob& m_job;
    const ImapConnectionSettings m_incoming;
    std::vector<CString> m_blocked;
    std::vector<CString> m_trusted;
    int m_newCount = 0;
    int m_lastPercent = -1;
    CString m_firstIssue;
    CString m_sender;
    CString m_subject;
    CString m_accountName;
    std::vector<CString> m_newUids;
    std::vector<CString> m_spamUids;
    std::vector<CString> m_noDateUids;
};

void CAccountReceiver::Run()
{
    CString ignored;
    if (!LoadSpamSenders(m_job.account.id, m_blocked, ignored))
        m_blocked.clear();
    if (!LoadTrustedSenders(m_job.account.id, m_trusted, ignored))
        m_trusted.clear();

    Progress(5, L"Checking account");
    if (Cancelled()) {
        Progress(100, L"Canceled");
        return;
    }
    CString log;
    bool ok = false;
    switch (m_job.account.incomingProtocol) {
    case 0:
        ok = ReceiveImap(log);
        break;
    case 1:
        ok = ReceivePop3(log);
        break;
    default:
        log = CString(L"The account's incoming mail protocol is not supported.");
        break;
    }
    if (ok) {
        if (m_firstIssue.IsEmpty())
            Progress(100, L"Complete");
        else
            Progress(100, L"Complete with errors", m_firstIssue);
    } else {
        NoteIssue(log);
        Progress(100, L"Receive failed", m_firstIssue);
    }
    AddToResult(ok);
}

void CAccountReceiver::AddToResult(bool success)
{
    std::lock_guard<std::mutex> lock(*m_job.resultMutex);
    SendReceiveResult& result = *m_job.result;
    if (Cancelled())
        result.canceled = 1;
    result.newMessages += m_newCount;
    if (success)
        ++result.mailboxesChecked;
    else
        ++result.checkFailures;
    if (result.firstIssue.IsEmpty() && !m_firstIssue.IsEmpty())
        result.firstIssue = m_firstIssue;
    if (result.newMailSender.IsEmpty() && (!m_sender.IsEmpty() || !m_subject.IsEmpty())) {
        result.newMailSender = m_sender;
        result.newMailSubject = m_subject;
        result.newMailAccount = m_accountName;
    }
}

bool CAccountReceiver::ReceiveImap(CString& log)
{
    const int accountId = m_job.account.id;
    const CString inbox(kInboxFolderName);
    Progress(15, L"Checking Inbox");
    // Headers are stored a batch at a time, in one transaction each.
    std::vector<ImapMailMessage> pending;
    const auto storePending = [&](int percent) {
        std::vector<int> inserted;
        CString error;
        const bool stored = StoreCachedMessageHeaders(accountId, inbox, pending, &inserted, error);
        if (!stored) {
            NoteIssue(error);
            Progress(percent, L"SQLite error", error);
        } else {
            for (std::size_t i = 0; i < pending.size(); ++i) {
                if (!inserted[i])
                    continue;
                ++m_newCount;
                NewMail(pending[i]);
                m_newUids.push_back(pending[i].uid);
            }
        }
        pending.clear();
        return stored;
    };
    const auto onHeader = [&](const ImapMailMessage& message, std::size_t index, std::size_t total) {
        if (Cancelled())
            return false;
        const int percent = total == 0 ? 10 : static_cast<int>(index * 70 / total + 10);
        DownloadingProgress(percent);
        switch (RouteIncomingMessage(message, m_blocked, m_trusted)) {
        case IncomingMailRoute::Spam:
            // Filed away, not new mail the user is told about.
            m_spamUids.push_back(message.uid);
            return true;
        case IncomingMailRoute::NoDate:
            m_noDateUids.push_back(message.uid);
            ++m_newCount;
            return true;
        case IncomingMailRoute::Inbox:
            break;
        }
        pending.push_back(message);
        if (pending.size() >= kHeaderStoreBatchSize)
            storePending(percent);
        return true;
    };
    // The folder's stored state keeps a renumbered INBOX apart from its old
    // cache and lets a cancelled walk finish next time.
    // The folder's mark moves only once every header it passes is stored.
    ImapFolderSyncStore store = MakeMessageCacheSyncStore(accountId, inbox);
    store.save = [&storePending, save = store.save](const ImapFolderSyncState& state, CString& error) {
        if (!storePending(80)) {
            error = CString(L"The folder's mark was kept: its newest headers could not be stored.");
            return false;
        }
        return save(state, error);
    };
    const bool synced =
        ImapSyncFolderWithStore(m_incoming, m_job.account.password, inbox, store, onHeader, log, m_job.services);
    storePending(80);
    if (!synced)
        return false;
    DownloadNewBodies();
    if (!m_spamUids.empty())
        FileMessages(m_spamUids, true);
    if (!m_noDateUids.empty())
        FileMessages(m_noDateUids, false);
    return true;
}

void CAccountReceiver::DownloadNewBodies()
{
    const int accountId = m_job.account.id;
    const CString inbox(kInboxFolderName);
    // Each batch comes whole in one command; one writer thread stores them
    // all in transactions of its own while the transfers go on, so the
    // store of one batch overlaps the transfer of the next.
    std::set<CString> stored;
    std::vector<CString> leftOut;
    CReceivedMessageStore store(accountId, inbox);
    CString storeError;
    bool storing = true;
    bool fetched = true;
    for (std::size_t first = 0; first < m_newUids.size() && !Cancelled() && storing && fetched;
         first += kBodyBatchSize) {
        const std::vector<CString> batch(
            m_newUids.begin() + static_cast<std::ptrdiff_t>(first),
            m_newUids.begin() + static_cast<std::ptrdiff_t>(std::min(first + kBodyBatchSize, m_newUids.size())));
        CString log;
        fetched = ImapReceiveMessages(
            m_incoming, m_job.account.password, inbox, batch,
            [&](ImapReceivedMessage&& message) {
                const CString uid = message.header.uid;
                if (!store.Add(std::move(message), storeError)) {
                    storing = false;
                    return false;
                }
                stored.insert(uid);
                return !Cancelled();
            },
            log, m_job.services);
        if (!fetched && storing)
            NoteIssue(log);
        for (const CString& uid : batch)
            if (!stored.count(uid))
                leftOut.push_back(uid);
    }
    if (!store.Finish(storeError) || !storing) {
        NoteIssue(storeError);
        return;
    }
    if (!fetched)
        return;
    // What a batch left out (gone, or not decodable) is tried alone, which
    // says why.
    for (const CString& uid : leftOut) {
        if (Cancelled())
            break;
        ImapMailMessage message;
        message.uid = uid;
        CString error;
        if (!DownloadMessageToCache(m_job.account, m_incoming, inbox, message, true, error, m_job.services))
            NoteIssue(error);
    }
}

void CAccountReceiver::FileMessages(const std::vector<CString>& uids, bool spam)
{
    const CString& password = m_job.account.password;
    CString folder;
    CString error;
    const bool found =
        spam ? ImapFindOrCreateSpamFolder(m_incoming, password, folder, error, m_job.services)
             : ImapFindOrCreateFolder(m_incoming, password, CString(kNoDateFolderName), folder, error, m_job.services);
    if (!found || folder.IsEmpty()) {
        NoteIssue(error);
        return;
    }
    CString log;
    if (!ImapMoveMessages(m_incoming, password, CString(kInboxFolderName), folder, uids, log, nullptr,
                          m_job.services)) {
        NoteIssue(log);
        return;
    }
    if (!spam) {
        CString cacheError;
        if (!DeleteCachedMessages(m_job.account.id, CString(kInboxFolderName), uids, cacheError))
            NoteIssue(cacheError);
    }
}

bool CAccountReceiver::ReceivePop3(CString& log)
{
    const int accountId = m_job.account.id;
    const auto onMessage = [&](const ImapMailMessage& message, const ImapMailBody& body,
                               const std::vector<ImapMailAttachment>& attachments, std::size_t index,
                               std::size_t total) {
        if (Cancelled())
            return false;
        const int percent = total == 0 ? 10 : static_cast<int>(index * 80 / total + 10);
        DownloadingProgress(percent);
        const IncomingMailRoute route = RouteIncomingMessage(message, m_blocked, m_trusted);
        const CString folder(route == IncomingMailRoute::Spam     ? kSpamFolderName
                             : route == IncomingMailRoute::NoDate ? kNoDateFolderName
                                                                  : kInboxFolderName);
        int inserted = 0;
        CString error;
        if (!StoreCachedMessageHeader(accountId, folder, message, &inserted, error)) {
            NoteIssue(error);
            Progress(percent, L"SQLite error", error);
            return true;
        }
        if (inserted && !IsSpamFolderName(folder)) {
            ++m_newCount;
            NewMail(message);
        }
        CString ignored;
        StoreCachedMessageBody(accountId, folder, message.uid, body, ignored);
        StoreCachedAttachments(accountId, folder, message.uid, attachments, ignored);
        SetCachedHasAttachment(accountId, folder, message.uid, !attachments.empty() || message.hasAttachments ? 1 : 0,
                               ignored);
        return true;
    };
    return Pop3DownloadMessages(m_incoming, m_job.account.password, onMessage, log, m_job.services);
}

} // namespace

void ReceiveAccountMail(AccountReceiveJob& job)
{
    CAccountReceiver(job).Run();
}

void ReceiveAccountMailGuarded(AccountReceiveJob& job)
{
    try {
        ReceiveAccountMail(job);
    } catch (const std::exception& e) {
        {
            std::lock_guard<std::mutex> lock(*job.resultMutex);
            ++job.result->checkFailures;
            if (job.result->firstIssue.IsEmpty())
                job.result->firstIssue = CString::FromUtf8(QByteArray(e.what()));
        }
        throw;
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(*job.resultMutex);
            ++job.result->checkFailures;
            if (job.result->firstIssue.IsEmpty())
                job.result->firstIssue = CString(L"An unknown exception occurred.");
        }
        throw;
    }
}
