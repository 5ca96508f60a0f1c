#include "mainframe/SendReceiveAccount.h"

#include "mail/backend/MessageCacheBatch.h"

#include "mail/backend/ImapMessages.h"
#include "mail/backend/ImapSession.h"
#include "mail/backend/ImapSyncStore.h"
#include "mail/backend/MailTransport.h"
#include "mail/backend/MessageCache.h"
#include "mail/backend/MessageCacheHealth.h"
#include "mail/backend/MessageCacheBatch.h"
#include "mail/backend/SenderLists.h"
#include "mainframe/SendReceiveJob.h"
#include "mail/accounts/SendReceiveRouting.h"

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <set>

namespace {

// The newest new messages are received this many first.
const std::size_t kNewestFirst = 200;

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
    // Stores the new INBOX messages the walk collected, whole when
    // withBodies; true when every header is stored.
    bool StoreNewMail(const std::vector<ImapMailMessage>& headers, bool withBodies);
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
    // The INBOX headers are collected while the folder is walked and stored
    // with their bodies afterwards: each row and its full-text row are
    // written once. The folder's mark moves only once every header it passes
    // is stored, so a run that dies on the way is completed by the next one.
    std::vector<ImapMailMessage> headers;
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
        headers.push_back(message);
        return true;
    };
    ImapFolderSyncStore store = MakeMessageCacheSyncStore(accountId, inbox);
    std::optional<ImapFolderSyncState> heldMark;
    store.save = [&headers, &heldMark, save = store.save](const ImapFolderSyncState& state, CString& error) {
        if (headers.empty())
            return save(state, error);
        heldMark = state;
        return true;
    };
    const bool synced =
        ImapSyncFolderWithStore(m_incoming, m_job.account.password, inbox, store, onHeader, log, m_job.services);
    const bool stored = StoreNewMail(headers, synced);
    if (stored && heldMark) {
        CString error;
        if (!MakeMessageCacheSyncStore(accountId, inbox).save(*heldMark, error))
            NoteIssue(error);
    }
    if (!synced)
        return false;
    if (!m_spamUids.empty())
        FileMessages(m_spamUids, true);
    if (!m_noDateUids.empty())
        FileMessages(m_noDateUids, false);
    return true;
}

bool CAccountReceiver::StoreNewMail(const std::vector<ImapMailMessage>& headers, bool withBodies)
{
    const int accountId = m_job.account.id;
    const CString inbox(kInboxFolderName);
    std::map<CString, std::size_t> byUid;
    for (std::size_t i = 0; i < headers.size(); ++i)
        byUid.emplace(headers[i].uid, i);
    // Whole messages come in one download on several connections; a writer
    // thread stores them a batch at a time, in transactions of its own, while
    // the transfer goes on.
    std::set<CString> stored;
    std::set<CString> inserted;
    bool fetched = true;
    if (withBodies && !headers.empty() && !Cancelled()) {
        std::vector<CString> uids;
        uids.reserve(headers.size());
        for (const ImapMailMessage& header : headers)
            uids.push_back(header.uid);
        std::sort(uids.begin(), uids.end(),
                  [](const CString& a, const CString& b) { return ParseImapUid(a) < ParseImapUid(b); });
        CReceivedMessageStore bodies(accountId, inbox);
        CString storeError;
        bool storing = true;
        const auto receive = [&](const std::vector<CString>& part) {
            CString log;
            const bool ok = ImapReceiveMessages(
                m_incoming, m_job.account.password, inbox, part,
                [&](ImapReceivedMessage&& message) {
                    const auto found = byUid.find(message.header.uid);
                    if (found == byUid.end())
                        return !Cancelled();
                    // The row ends as the header walk and the body would
                    // have left it: read once set, and the walk's category.
                    const ImapMailMessage& header = headers[found->second];
                    message.header.category = header.category;
                    message.header.seen = message.header.seen || header.seen;
                    const CString uid = message.header.uid;
                    if (!bodies.Add(std::move(message), storeError)) {
                        storing = false;
                        return false;
                    }
                    stored.insert(uid);
                    return !Cancelled();
                },
                log, m_job.services);
            if (!ok && storing)
                NoteIssue(log);
            return ok;
        };
        // The newest come first with a short download of their own, so they
        // are in the cache at once; the rest follow in one download.
        const auto split = uids.end() - static_cast<std::ptrdiff_t>(std::min(uids.size(), kNewestFirst));
        fetched = receive(std::vector<CString>(split, uids.end()));
        if (fetched && storing && !Cancelled() && split != uids.begin())
            fetched = receive(std::vector<CString>(uids.begin(), split));
        if (!bodies.Finish(storeError) || !storing) {
            // A batch was not stored: its headers are stored alone below.
            NoteIssue(storeError);
            stored.clear();
            fetched = false;
        }
        const std::vector<CString> added = bodies.InsertedUids();
        inserted.insert(added.begin(), added.end());
    }
    // Headers whose message did not come (cancelled, gone, not decodable, a
    // failed download) are stored alone, as the walk delivered them.
    std::vector<ImapMailMessage> alone;
    for (const ImapMailMessage& header : headers)
        if (!stored.count(header.uid))
            alone.push_back(header);
    bool ok = true;
    std::vector<int> aloneInserted;
    CString error;
    if (!StoreCachedMessageHeaders(accountId, inbox, alone, &aloneInserted, error)) {
        NoteIssue(error);
        Progress(80, L"SQLite error", error);
        aloneInserted.assign(alone.size(), 0);
        ok = false;
    }
    for (std::size_t i = 0; i < alone.size(); ++i)
        if (aloneInserted[i])
            inserted.insert(alone[i].uid);
    for (const ImapMailMessage& header : headers) {
        if (!inserted.count(header.uid))
            continue;
        ++m_newCount;
        NewMail(header);
    }
    if (!ok || !withBodies || !fetched)
        return ok;
    // What the download left out (gone, or not decodable) is tried alone,
    // which says why.
    for (const ImapMailMessage& header : alone) {
        if (Cancelled())
            break;
        // A message the user deleted meanwhile has no row to fill.
        int exists = 0;
        CString existsError;
        if (CachedMessageExists(accountId, inbox, header.uid, &exists, existsError) && !exists)
            continue;
        ImapMailMessage message;
        message.uid = header.uid;
        CString downloadError;
        if (!DownloadMessageToCache(m_job.account, m_incoming, inbox, message, true, downloadError, m_job.services))
            NoteIssue(downloadError);
    }
    return ok;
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
    // Mail a damaged cache cannot take must stay on the server.
    for (const wchar_t* folder : {kInboxFolderName, kSpamFolderName, kNoDateFolderName})
        if (!CheckFolderCacheWritable(accountId, CString(folder), log))
            return false;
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
