#include "mainframe/SendReceiveAccount.h"

#include "mail/backend/ImapMessages.h"
#include "mail/backend/ImapParallelFetch.h"
#include "mail/backend/ImapSession.h"
#include "mail/backend/ImapSyncStore.h"
#include "mail/backend/MailTransport.h"
#include "mail/backend/MessageCache.h"
#include "mail/backend/MessageCacheHealth.h"
#include "mail/backend/MessageCacheBatch.h"
#include "mail/backend/SenderLists.h"
#include "mainframe/SendReceiveJob.h"
#include "mail/accounts/SendReceiveRouting.h"

#include <QtCore/QFileInfo>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <thread>

namespace {

// Receives whole INBOX messages while the header walk is still going on:
// the walk offers each new header it routes to the INBOX, and a thread of
// its own downloads them (on connections of its own, the walk holding the
// account's session), decodes them and hands them to one store that writes
// them a batch at a time. The download starts once the walk has handed out
// its first headers, the newest, and goes on with what is offered meanwhile
// until the walk is over.
class CWalkingBodyReceiver
{
public:
    CWalkingBodyReceiver(AccountReceiveJob& job, const ImapConnectionSettings& incoming)
        : m_job(job),
          m_incoming(incoming),
          m_store(job.account.id, CString(kInboxFolderName)),
          // An OAuth sign-in asks the provider for a token on every
          // connection: such an account receives on its session once the
          // walk is over.
          m_beside(!incoming.useOAuth)
    {}
    ~CWalkingBodyReceiver() { Finish(false); }
    CWalkingBodyReceiver(const CWalkingBodyReceiver&) = delete;
    CWalkingBodyReceiver& operator=(const CWalkingBodyReceiver&) = delete;

    // Before a walk that will likely offer much (a first receive): the
    // store opens the cache and the download connects now, beside the
    // walk's own sign-in, logs in once AllowLogIn says the walk's login
    // went through (a wrong password fails one login, not two), and both
    // wait for the first offers.
    void StartEarly()
    {
        if (!m_beside)
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_logIn = LogIn::Waiting;
        }
        m_store.OpenEarly();
        StartThread(true);
    }

    // The walk has signed in and read the folder's state.
    void AllowLogIn()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_logIn == LogIn::Waiting)
                m_logIn = LogIn::Allowed;
        }
        m_wake.notify_all();
    }

    // On the walking thread.
    void Offer(const ImapMailMessage& header)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_ended)
                return;
            m_pending.push_back({ParseImapUid(header.uid), header});
        }
        StartThread(false);
        m_wake.notify_all();
        WaitWhileFarAhead();
    }

    // The walk went through to its end: its connection, idle now, helps the
    // download under way with what is left to fetch, and returns once no
    // run is left to take. Finish follows.
    void LendWalkConnection()
    {
        if (!m_beside)
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_ended || m_abandoned)
                return;
            // Nothing more will be offered: the download takes the rest at once.
            m_ended = true;
        }
        m_wake.notify_all();
        // Only the session as the walk left it: signed in with the INBOX
        // selected, and not taken by another operation of the account since.
        const std::shared_ptr<PooledImapSession> session = GetPooledImapSession(m_incoming);
        std::unique_lock<std::mutex> guard(session->mutex, std::try_to_lock);
        if (!guard.owns_lock() || !session->imap || !session->imap->IsAuthenticated()
            || session->selectedFolder.CompareNoCase(CString(kInboxFolderName)) != 0)
            return;
        if (!m_help.Lend(*session->imap))
            return;
        // A failed fetch on it fails the download, which reports it; a
        // session whose connection broke is opened afresh when next used.
        if (session->imap->IsAuthenticated())
            session->lastUseTick = GetProtocolTickCount();
        else
            session->selectedFolder.Empty();
    }

    // The walk is over: with receiveRest what was offered and not yet taken
    // is received too; otherwise only the download under way ends. Waits
    // for the thread and the store. Afterwards the results below hold.
    void Finish(bool receiveRest)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A walk that never signed in leaves the early download's login
            // untried.
            if (m_logIn == LogIn::Waiting)
                m_logIn = LogIn::Refused;
            if (!m_ended) {
                m_ended = true;
                if (!receiveRest && !m_pending.empty()) {
                    m_pending.clear();
                    m_fetched = false;
                }
            }
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        if (!m_beside && receiveRest) {
            // The newest first, with a short download of their own, so they
            // are in the cache at once; the rest follow in one download.
            std::vector<Offered> rest;
            rest.swap(m_pending);
            std::sort(rest.begin(), rest.end(), [](const Offered& a, const Offered& b) { return a.uid < b.uid; });
            const auto split = rest.end() - static_cast<std::ptrdiff_t>(std::min(rest.size(), kNewestFirst));
            std::vector<Offered> newest(split, rest.end());
            rest.erase(split, rest.end());
            if (Receive(newest, false) && !rest.empty())
                Receive(rest, false);
        }
        if (!m_finished) {
            m_finished = true;
            CString error;
            if (!m_store.Finish(error) || !m_storing) {
                // A batch was not stored: the headers held are stored alone.
                if (m_storeError.IsEmpty())
                    m_storeError = error;
                m_stored.clear();
                m_fetched = false;
            }
            // The rows of the batches that did commit are there.
            const std::vector<CString> added = m_store.InsertedUids();
            m_inserted.insert(added.begin(), added.end());
        }
    }

    // After Finish: moves the folder's mark, on the store's connection.
    bool SaveMark(const ImapFolderSyncState& state, CString& error)
    {
        return m_store.SaveFolderSyncState(CString::Formatted("%u", state.uidValidity), state.completeThrough, error);
    }

    // The messages stored whole since the last call; on the walking thread.
    std::vector<CommittedMessage> TakeCommitted() { return m_store.TakeCommitted(); }

    // After Finish.
    const std::set<CString>& Stored() const { return m_stored; }
    const std::set<CString>& Inserted() const { return m_inserted; }
    // Every download went through to its end.
    bool Fetched() const { return m_fetched; }
    // The first download or store error.
    const CString& Issue() const { return m_storeError.IsEmpty() ? m_downloadIssue : m_storeError; }

private:
    struct Offered
    {
        std::uint32_t uid = 0;
        // As the walk read and routed it; the download brings the body and
        // the flags.
        ImapMailMessage header;
    };

    bool Cancelled() const { return IsCancelled(m_job.cancel); }

    // The receive's thread, once: an early one signs in at once and waits
    // for the first offers.
    void StartThread(bool early)
    {
        if (!m_beside || m_thread.joinable())
            return;
        m_thread = std::thread([this, early] {
            ::pthread_setname_np(::pthread_self(), "mail receive");
            std::vector<Offered> none;
            if (early)
                Receive(none, true);
            else
                Run();
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_downloadOver = true;
            }
            m_room.notify_all();
        });
    }

    // On the walking thread: a walk far ahead of the download waits until
    // the download has stored half of what it holds, so a large first
    // receive holds a bounded number of headers, not the whole folder's.
    // It never waits while the download waits for offers, so offers the
    // server no longer has cannot stop it.
    void WaitWhileFarAhead()
    {
        if (!m_thread.joinable())
            return;
        std::unique_lock<std::mutex> lock(m_mutex);
        if (HeldAhead() < m_job.headersHeldAhead)
            return;
        const auto goOn = [this] {
            return HeldAhead() <= m_job.headersHeldAhead / 2 || m_wantsOffers || m_abandoned || m_downloadOver
                   || Cancelled();
        };
        m_walkWaits = true;
        // The cancel flag is set without a wake: it is looked at now and then.
        while (!m_room.wait_for(lock, std::chrono::milliseconds(100), goOn)) {
        }
        m_walkWaits = false;
    }

    // Under m_mutex: headers offered whose messages are not stored yet.
    std::size_t HeldAhead() const { return m_pending.size() + m_offered.size(); }

    // Waits for the newest offers. A walk still going on is then received
    // beside, going on with what it offers meanwhile; one already over (a
    // few new messages) on the account's session, as any download.
    void Run()
    {
        std::vector<Offered> taken;
        bool walkOver = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            WaitForOffers(lock, [&] { return m_ended || m_pending.size() >= kNewestFirst; });
            if (m_pending.empty())
                return;
            taken.swap(m_pending);
            walkOver = m_ended;
        }
        Receive(taken, !walkOver);
    }

    // Downloads the offers taken into the store: going on, beside the walk
    // on connections of its own and with what is offered later; otherwise
    // on the account's session. False once no further download may start.
    bool Receive(std::vector<Offered>& taken, bool goOn)
    {
        if (Cancelled() || !m_storing) {
            m_fetched = false;
            return false;
        }
        const auto take = [this](std::vector<Offered>& offers, std::vector<CString>& uids) {
            // Under m_mutex.
            std::sort(offers.begin(), offers.end(), [](const Offered& a, const Offered& b) { return a.uid < b.uid; });
            m_tookAny = m_tookAny || !offers.empty();
            for (Offered& offered : offers) {
                uids.push_back(CString::Formatted("%u", offered.uid));
                m_offered[offered.uid] = std::move(offered);
            }
        };
        std::vector<CString> uids;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            take(taken, uids);
        }
        const ImapMoreUids more = [&](std::vector<CString>& next) {
            std::unique_lock<std::mutex> lock(m_mutex);
            // The newest come in the first window of the walk: an early
            // download starts with them.
            const std::size_t wanted = m_tookAny ? kOffersPerRun : kFirstWindow;
            WaitForOffers(lock, [&] { return m_abandoned || m_ended || m_pending.size() >= wanted; });
            if (m_abandoned || m_pending.empty())
                return false;
            std::vector<Offered> offers;
            offers.swap(m_pending);
            take(offers, next);
            return true;
        };
        CString log;
        CString storeError;
        const ImapReceivedMessageCallback store = [&](ImapReceivedMessage&& message) {
            ImapMailMessage walked;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                const auto found = m_offered.find(ParseImapUid(message.header.uid));
                if (found == m_offered.end())
                    return !Cancelled();
                // Each message comes once: the walk's header is not held
                // beyond it.
                walked = std::move(found->second.header);
                m_offered.erase(found);
                if (m_walkWaits && HeldAhead() <= m_job.headersHeldAhead / 2)
                    m_room.notify_all();
            }
            // The row ends as the header walk and the body would have left
            // it: the walk's texts and category, the download's flags, read
            // once set.
            walked.seen = message.header.seen || walked.seen;
            walked.flagged = message.header.flagged;
            walked.size = message.header.size;
            message.header = std::move(walked);
            const CString uid = message.header.uid;
            if (!m_store.Add(std::move(message), storeError)) {
                m_storing = false;
                Abandon();
                return false;
            }
            m_stored.insert(uid);
            if (Cancelled()) {
                Abandon();
                return false;
            }
            return true;
        };
        const ImapMayLogIn mayLogIn = [this] {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_logIn != LogIn::Waiting || m_abandoned; });
            return m_logIn == LogIn::Allowed && !m_abandoned;
        };
        const bool ok = goOn ? ImapReceiveMessagesBeside(m_incoming, m_job.account.password, CString(kInboxFolderName),
                                                         uids, store, log, m_job.services, more, mayLogIn, &m_help)
                             : ImapReceiveMessages(m_incoming, m_job.account.password, CString(kInboxFolderName), uids,
                                                   store, log, m_job.services);
        if (!m_storing && m_storeError.IsEmpty())
            m_storeError = storeError;
        if (!ok) {
            m_fetched = false;
            // The walk says why it did not sign in.
            if (m_storing && m_downloadIssue.IsEmpty() && !LoginRefused())
                m_downloadIssue = log;
        }
        return ok && m_storing && !Cancelled();
    }

    bool LoginRefused()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_logIn == LogIn::Refused;
    }

    // Under m_mutex: the download waits for offers; the walk goes on
    // meanwhile however far ahead it is.
    template <typename Ready> void WaitForOffers(std::unique_lock<std::mutex>& lock, Ready ready)
    {
        if (ready())
            return;
        m_wantsOffers = true;
        m_room.notify_all();
        m_wake.wait(lock, ready);
        m_wantsOffers = false;
    }

    // The download waits for no more offers.
    void Abandon()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_abandoned = true;
        }
        m_wake.notify_all();
        m_room.notify_all();
    }

    // The download waits for this many offers, the newest, before it
    // starts, and for kOffersPerRun before it asks the server for more (or
    // for the walk's end).
    static constexpr std::size_t kNewestFirst = 200;
    static constexpr std::size_t kOffersPerRun = 250;
    // The walk hands out its first headers in a window of this many.
    static constexpr std::size_t kFirstWindow = 50;

    AccountReceiveJob& m_job;
    const ImapConnectionSettings& m_incoming;
    CReceivedMessageStore m_store;
    // Whether the early download may log in.
    enum class LogIn { Allowed, Waiting, Refused };

    std::mutex m_mutex; // guards m_pending, m_offered, m_ended, m_abandoned, m_logIn and the walk's wait
    std::condition_variable m_wake;
    std::condition_variable m_room; // the walk waits on it while far ahead
    bool m_walkWaits = false;
    bool m_wantsOffers = false;
    bool m_downloadOver = false;
    std::vector<Offered> m_pending;
    std::unordered_map<std::uint32_t, Offered> m_offered; // taken for a download, not yet come
    bool m_tookAny = false;
    bool m_ended = false;
    bool m_abandoned = false;
    LogIn m_logIn = LogIn::Allowed;
    std::thread m_thread;
    const bool m_beside;
    // The walk's connection joins the download through it once the walk is over.
    CImapDownloadHelp m_help;
    // The thread's until it ended, then the caller's.
    std::set<CString> m_stored;
    std::set<CString> m_inserted;
    std::atomic<bool> m_fetched{true};
    bool m_storing = true;
    bool m_finished = false;
    CString m_storeError;
    CString m_downloadIssue;
};

// The walk lets go of the headers whose messages are stored whole each time
// it has handed out this many more.
const std::size_t kHeadersBetweenLetGos = 256;

// A header of the walk with its place in the walk's order.
struct WalkedHeader
{
    std::size_t place = 0;
    ImapMailMessage header;
};

// The walk's headers whose messages are not stored whole yet, by UID: a
// large first receive holds thousands while the download catches up, and
// each batch stored lets go of its own in a few lookups.
using HeldHeaders = std::unordered_map<std::uint32_t, WalkedHeader>;

// What left the held headers once its message was stored whole: how many of
// those rows are new, and the first of them in the walk's order.
struct LetGoHeaders
{
    std::size_t newRows = 0;
    std::optional<WalkedHeader> firstNew;
};

// Lets go of the held headers whose messages are stored whole.
void LetGoOfStoredHeaders(HeldHeaders& held, const std::vector<CommittedMessage>& committed, LetGoHeaders& gone)
{
    for (const CommittedMessage& m : committed) {
        const auto found = held.find(ParseImapUid(m.uid));
        if (found == held.end())
            continue;
        if (m.inserted) {
            ++gone.newRows;
            if (!gone.firstNew || found->second.place < gone.firstNew->place)
                gone.firstNew = std::move(found->second);
        }
        held.erase(found);
    }
}

// The headers still held, in the walk's order.
std::vector<WalkedHeader> TakeHeldInWalkOrder(HeldHeaders& held)
{
    std::vector<WalkedHeader> out;
    out.reserve(held.size());
    for (auto& [uid, walked] : held)
        out.push_back(std::move(walked));
    held.clear();
    std::sort(out.begin(), out.end(), [](const WalkedHeader& a, const WalkedHeader& b) { return a.place < b.place; });
    return out;
}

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
    // Before the first message is routed.
    void WaitForSenderLists()
    {
        if (m_senderLists.valid())
            m_senderLists.get();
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
    // Stores the new INBOX headers the walk collected whose messages the
    // receiver did not store whole, and tries those messages once more one
    // by one when withBodies; true when every header is stored.
    bool StoreNewMail(const std::vector<WalkedHeader>& headers, const LetGoHeaders& gone, bool withBodies,
                      const CWalkingBodyReceiver& bodies);
    void FileMessages(const std::vector<CString>& uids, bool spam);
    void AddToResult(bool success);

    AccountReceiveJob& m_job;
    const ImapConnectionSettings m_incoming;
    std::vector<CString> m_blocked;
    std::vector<CString> m_trusted;
    std::future<void> m_senderLists; // reads the two lists above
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
    // Read beside the sign-in; the first message routed waits for them.
    m_senderLists = std::async(std::launch::async, [this] {
        CString ignored;
        if (!LoadSpamSenders(m_job.account.id, m_blocked, ignored))
            m_blocked.clear();
        if (!LoadTrustedSenders(m_job.account.id, m_trusted, ignored))
            m_trusted.clear();
    });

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
    // The INBOX headers are collected while the folder is walked, and their
    // messages are received whole beside the walk: each row and its
    // full-text row are written once. The folder's mark moves only once
    // every header it passes is stored, so a run that dies on the way is
    // completed by the next one.
    // The headers held are let go of as their messages are stored whole, so
    // a large first receive does not hold every header to its end.
    HeldHeaders headers;
    std::size_t walked = 0;
    std::size_t nextLetGo = kHeadersBetweenLetGos;
    LetGoHeaders gone;
    CWalkingBodyReceiver bodies(m_job, m_incoming);
    const auto onHeader = [&](const ImapMailMessage& message, std::size_t index, std::size_t total) {
        if (Cancelled())
            return false;
        const int percent = total == 0 ? 10 : static_cast<int>(index * 70 / total + 10);
        DownloadingProgress(percent);
        WaitForSenderLists();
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
        headers[ParseImapUid(message.uid)] = WalkedHeader{walked++, message};
        bodies.Offer(message);
        if (walked >= nextLetGo) {
            LetGoOfStoredHeaders(headers, bodies.TakeCommitted(), gone);
            nextLetGo = walked + kHeadersBetweenLetGos;
        }
        return true;
    };
    ImapFolderSyncStore store = MakeMessageCacheSyncStore(accountId, inbox);
    // A folder never walked before (no UIDVALIDITY kept) has all its mail
    // to come: its download connects beside the walk's sign-in and logs in
    // once the walk has signed in and read the folder's state. Without a
    // cache file the store makes the file while the walk signs in;
    // otherwise the state is read here (one that could not be read is read,
    // and reported, by the walk).
    const bool noFile = !QFileInfo::exists(GetFolderCachePath(accountId, inbox).q());
    std::optional<ImapFolderSyncState> before;
    if (!noFile) {
        ImapFolderSyncState state;
        CString unreadable;
        if (store.load(state, unreadable))
            before = state;
    }
    if (noFile || (before && before->uidValidity == 0))
        bodies.StartEarly();
    if (noFile || before)
        store.load = [&bodies, before, load = store.load](ImapFolderSyncState& state, CString& error) {
            if (before)
                state = *before;
            else if (!load(state, error))
                return false;
            bodies.AllowLogIn();
            return true;
        };
    std::optional<ImapFolderSyncState> heldMark;
    store.save = [&walked, &heldMark, save = store.save](const ImapFolderSyncState& state, CString& error) {
        if (walked == 0)
            return save(state, error);
        heldMark = state;
        return true;
    };
    const bool synced =
        ImapSyncFolderWithStore(m_incoming, m_job.account.password, inbox, store, onHeader, log, m_job.services);
    // A walk that failed leaves what it did not reach to the next run.
    if (synced)
        bodies.LendWalkConnection();
    bodies.Finish(synced);
    LetGoOfStoredHeaders(headers, bodies.TakeCommitted(), gone);
    const bool stored = StoreNewMail(TakeHeldInWalkOrder(headers), gone, synced, bodies);
    if (stored && heldMark) {
        CString error;
        if (!bodies.SaveMark(*heldMark, error))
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

bool CAccountReceiver::StoreNewMail(const std::vector<WalkedHeader>& headers, const LetGoHeaders& gone, bool withBodies,
                                    const CWalkingBodyReceiver& bodies)
{
    const int accountId = m_job.account.id;
    const CString inbox(kInboxFolderName);
    if (!bodies.Issue().IsEmpty())
        NoteIssue(bodies.Issue());
    const std::set<CString>& stored = bodies.Stored();
    std::set<CString> inserted = bodies.Inserted();
    const bool fetched = bodies.Fetched();
    // Headers whose message did not come (cancelled, gone, not decodable, a
    // failed download) are stored alone, as the walk delivered them.
    std::vector<ImapMailMessage> alone;
    for (const WalkedHeader& walked : headers)
        if (!stored.count(walked.header.uid))
            alone.push_back(walked.header);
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
    // Every new row once; the first of them in the walk's order is the one
    // the user is told of.
    m_newCount += static_cast<int>(gone.newRows);
    const WalkedHeader* first = gone.firstNew ? &*gone.firstNew : nullptr;
    for (const WalkedHeader& walked : headers) {
        if (!inserted.count(walked.header.uid))
            continue;
        ++m_newCount;
        if (!first || walked.place < first->place)
            first = &walked;
    }
    if (first)
        NewMail(first->header);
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
        WaitForSenderLists();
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
