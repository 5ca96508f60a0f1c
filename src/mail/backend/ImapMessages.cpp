#include "mail/backend/ImapMessages.h"

#include "mail/backend/ImapOperation.h"
#include "mail/backend/ImapParallelFetch.h"
#include "mail/backend/MailMime.h"
#include "mail/backend/MailMimeDecode.h"
#include "mail/backend/MessageCacheBatch.h"
#include "mail/security/AttachmentSecurity.h"
#include "mail/security/ClamAvDriver.h"
#include "platform/imap/ImapClient.h"
#include "platform/mime/MimeCodecs.h"
#include "platform/mime/MimeEntity.h"
#include "platform/mime/MimeMessage.h"

#include <QtCore/QSaveFile>

#include <QtCore/QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

namespace {

const int kHeaderBatchSize = 50;
// At most this many windows of headers come with one command.
const std::ptrdiff_t kHeaderWindowsPerFetch = 40;

// The header record of a fetched message from its parsed header.
ImapMailMessage MakeImapMailMessageFromHeader(const CMimeEntity& header, const ImapFetchedMessage& fetched,
                                              std::uint32_t uid);

// What the server says of a fetched message now: its UID, size and flags.
void TakeServerState(ImapMailMessage& m, const ImapFetchedMessage& fetched, std::uint32_t uid)
{
    m.uid = CString::Formatted("%u", fetched.uid > 0 ? fetched.uid : uid);
    m.size = fetched.size;
    m.seen = fetched.HasFlag("\\Seen") ? 1 : 0;
    m.flagged = fetched.HasFlag("\\Flagged") ? 1 : 0;
}

// Turns a downloaded message into its body and attachments: the body from
// the message's own MIME structure (the parsed message's decoded body when
// that finds no text), the attachments from the parsed message, else from
// the raw MIME; every attachment has passed the attachment checks. The
// message is parsed once: the raw MIME parses to the very tree the loaded
// message holds. With header set, the header record is read from the same
// tree.
// With cacheText given, a body whose bytes are already the text the cache
// keeps is given there instead of in body.text (see
// DecodeMimeTreeBodyForCache).
bool DecodeDownloadedMessage(const QByteArray& raw, ImapMailBody& body, std::vector<ImapMailAttachment>& attachments,
                             CString& log, const MailServices& services, const ImapFetchedMessage* fetched = nullptr,
                             ImapMailMessage* header = nullptr, QByteArray* cacheText = nullptr)
{
    attachments.clear();
    CMimeMessage email;
    if (!email.LoadFromBytes(raw)) {
        AppendProtocolLog(log,
                          "Raw MIME binary data was downloaded, but Tavmora could not parse it into a message body.");
        AppendKitError(log, "IMAP message download failed", "The server returned an empty message.");
        return false;
    }
    const CMimeEntity& root = *email.Root();
    ImapMailBody decoded;
    if (cacheText ? DecodeMimeTreeBodyForCache(root, decoded, *cacheText) : DecodeMimeTreeBody(root, decoded)) {
        body = decoded;
        AppendProtocolLog(log, body.format == 1 ? "Message body decoded from raw MIME as HTML."
                                                : "Message body decoded from raw MIME as plain text.");
    } else {
        AppendProtocolLog(log, "Raw MIME parser did not find a text body; using the decoded body fallback.");
        body = GetKitDecodedBody(email);
    }
    ExtractKitAttachments(email, attachments, services);
    if (attachments.empty())
        ExtractMimeTreeAttachments(root, attachments, services);
    if (header && fetched)
        *header = MakeImapMailMessageFromHeader(root, *fetched, fetched->uid);
    return true;
}

// Decodes downloaded messages on worker threads while the connection keeps
// reading, and hands them back in the order they arrived. At most
// kDecodeMessagesInFlight messages (and about kDecodeBytesInFlight bytes)
// wait or are being decoded; a push beyond that first hands over the oldest.
class CDecodePipeline
{
public:
    using Job = ImapDecodeJob;
    using DecodeFunction = std::function<void(Job&)>;
    using DeliverFunction = std::function<void(Job&)>;

    CDecodePipeline(DecodeFunction decode, DeliverFunction deliver)
        : m_decode(std::move(decode)), m_deliver(std::move(deliver))
    {
        const int workers = std::clamp(QThread::idealThreadCount(), 1, 8);
        for (int i = 0; i < workers; ++i)
            m_workers.emplace_back([this] { Work(); });
    }
    ~CDecodePipeline()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closing = true;
        }
        m_wake.notify_all();
        for (std::thread& worker : m_workers)
            worker.join();
    }
    CDecodePipeline(const CDecodePipeline&) = delete;
    CDecodePipeline& operator=(const CDecodePipeline&) = delete;

    // On the reading thread.
    void Push(ImapFetchedMessage&& message)
    {
        auto job = std::make_shared<Job>();
        m_bytesInFlight += message.content.size();
        job->message = std::move(message);
        m_order.push_back(job);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pending.push_back(job);
        }
        m_wake.notify_one();
        DeliverReady(false);
    }
    // Hands over everything that is left, waiting for its decoding.
    void Finish() { DeliverReady(true); }

private:
    void DeliverReady(bool all)
    {
        while (!m_order.empty()) {
            const bool full = m_order.size() > kDecodeMessagesInFlight || m_bytesInFlight > kDecodeBytesInFlight;
            std::shared_ptr<Job> front = m_order.front();
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                if (!front->done && !all && !full)
                    return;
                m_done.wait(lock, [&front] { return front->done; });
            }
            m_order.pop_front();
            m_bytesInFlight -= front->message.content.size();
            front->message.content.clear();
            m_deliver(*front);
        }
    }

    void Work()
    {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_closing || !m_pending.empty(); });
                if (m_pending.empty())
                    return;
                job = std::move(m_pending.front());
                m_pending.pop_front();
            }
            m_decode(*job);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                job->done = true;
            }
            m_done.notify_all();
        }
    }

    static constexpr std::size_t kDecodeMessagesInFlight = 256;
    static constexpr qsizetype kDecodeBytesInFlight = 64 * 1024 * 1024;

    DecodeFunction m_decode;
    DeliverFunction m_deliver;
    std::deque<std::shared_ptr<Job>> m_order; // reading thread only
    qsizetype m_bytesInFlight = 0;            // reading thread only
    std::mutex m_mutex;                       // guards m_pending, m_closing and every job's done
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<std::shared_ptr<Job>> m_pending;
    bool m_closing = false;
    std::vector<std::thread> m_workers;
};

std::vector<std::uint32_t> ValidUids(const std::vector<CString>& uids)
{
    std::vector<std::uint32_t> out;
    for (const CString& text : uids)
        if (const std::uint32_t uid = ParseImapUid(text))
            out.push_back(uid);
    return out;
}

// The UIDs in ascending order, each once.
std::vector<std::uint32_t> SortedOnce(std::vector<std::uint32_t> uids)
{
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    return uids;
}

// Removes exactly the messages of the set that were flagged \Deleted here.
bool ExpungeMarked(CImapClient& imap, const QByteArray& set)
{
    return imap.HasCapability("UIDPLUS") ? imap.UidExpunge(set) : imap.Expunge();
}

// Copies whose originals could not be removed are taken back: the originals
// lose their \Deleted flag and the copies (known from COPYUID) are expunged
// from the target, so a failed move leaves both folders as they were and a
// retry adds no copies. Says in the log what it could do.
void UndoFailedMoveCopy(CImapClient& imap, const QByteArray& sourceSet, const CString& targetFolder,
                        const ImapCopyUidReply& copyUid, CString& log)
{
    const bool restored = imap.UidStore(sourceSet, "-FLAGS.SILENT", "(\\Deleted)");
    bool removed = false;
    // Without UIDPLUS an EXPUNGE would also take what others marked there.
    if (copyUid.present && !copyUid.destinationUids.empty() && imap.HasCapability("UIDPLUS")) {
        const QByteArray copies = FormatImapUidSet(copyUid.destinationUids);
        removed = imap.Select(targetFolder.q()) && imap.UidStore(copies, "+FLAGS.SILENT", "(\\Deleted)")
                  && imap.UidExpunge(copies);
    }
    AppendProtocolLog(
        log, restored && removed
                 ? CString("The copies made in the target folder were removed again; the messages stay "
                           "where they were.")
                 : CString::Formatted("The copies made in \"%s\" could not all be removed again.", targetFolder));
}

// Opens the folder of a batch operation and reads its UIDs; false (logged)
// when the folder cannot be opened or, given invalidText, no UID is valid.
bool OpenBatch(CImapOperation& operation, const CString& password, const CString& folder,
               const std::vector<CString>& uids, const char* invalidText, std::vector<std::uint32_t>& valid)
{
    if (!operation.Open(password, folder))
        return false;
    valid = ValidUids(uids);
    if (valid.empty() && invalidText) {
        AppendProtocolLog(operation.Log(), invalidText);
        return false;
    }
    return true;
}

bool RunSync(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
             const ImapFolderSyncStore& store, const ImapHeaderCallback& callback, CString& log,
             const MailServices& services)
{
    CImapOperation operation(settings, log, services, CImapOperation::Connection::Pooled,
                             "IMAP incremental synchronization", CImapOperation::AccountLock::Skip);
    if (!operation.SignIn(password))
        return false;
    // The stored state is read as soon as the sign-in went through: a
    // caller that waits for it to sign in further connections need not wait
    // for the folder too.
    ImapFolderSyncState state;
    CString error;
    if (store.load && !store.load(state, error)) {
        AppendProtocolLog(log, error);
        return false;
    }
    CImapClient& imap = operation.Imap();
    RenewImapFolderCache(settings);
    if (imap.HasCapability("QRESYNC"))
        AppendProtocolLog(log, "Server capability: QRESYNC available; UID watermark synchronization is active.");
    else if (imap.HasCapability("CONDSTORE"))
        AppendProtocolLog(log, "Server capability: CONDSTORE available; UID watermark synchronization is active.");
    if (!operation.SelectFresh(folder, "IMAP UID search failed"))
        return false;
    const std::uint32_t uidValidity = operation.Session()->selectedUidValidity;
    if (uidValidity != 0 && state.uidValidity != uidValidity) {
        if (state.uidValidity != 0) {
            // The server renumbered the folder: cached UIDs name other messages now.
            if (store.resetFolder && !store.resetFolder(error)) {
                AppendProtocolLog(log, error);
                return false;
            }
            AppendProtocolLog(log, "The folder's UIDVALIDITY changed; its cached messages were dropped and are "
                                   "synchronised anew.");
        }
        // A first UIDVALIDITY is only recorded: what is cached stays.
        state = ImapFolderSyncState{uidValidity, state.uidValidity != 0 ? 0u : state.completeThrough};
        if (store.save && !store.save(state, error)) {
            AppendProtocolLog(log, error);
            return false;
        }
    }

    const std::uint32_t watermark = state.completeThrough;
    if (watermark == std::numeric_limits<std::uint32_t>::max()) {
        // No UID comes after the highest there is ("UID 4294967296:*" is no set).
        operation.MarkUsed();
        return true;
    }
    std::vector<std::uint32_t> found;
    const QByteArray criteria =
        watermark == 0 ? QByteArray("ALL") : "UID " + QByteArray::number(watermark + 1ull) + ":*";
    if (!imap.UidSearch(criteria, found)) {
        AppendKitError(log, "IMAP UID search failed", imap.LastError());
        operation.ForgetSelectedFolder();
        return false;
    }
    std::sort(found.begin(), found.end());
    const std::uint32_t highestFound = found.empty() ? watermark : std::max(watermark, found.back());
    if (store.removeGone) {
        // What another client expunged leaves the cache too: every UID the
        // folder holds is asked for (the search above already did so when it
        // searched them all).
        std::vector<std::uint32_t> onServer;
        bool known = watermark == 0;
        if (known)
            onServer = found;
        else if (imap.UidSearch("ALL", onServer))
            known = true;
        else
            AppendKitError(log, "IMAP UID search failed", imap.LastError());
        if (known && !store.removeGone(onServer, highestFound, error))
            AppendProtocolLog(log, error);
    }
    // "n:*" always matches the highest message, even below n.
    found.erase(std::remove_if(found.begin(), found.end(), [watermark](std::uint32_t uid) { return uid <= watermark; }),
                found.end());
    if (store.cachedUidsAbove) {
        std::vector<std::uint32_t> cached = store.cachedUidsAbove(watermark);
        std::sort(cached.begin(), cached.end());
        std::vector<std::uint32_t> missing;
        std::set_difference(found.begin(), found.end(), cached.begin(), cached.end(), std::back_inserter(missing));
        found.swap(missing);
    }

    const std::size_t total = found.size();
    std::size_t delivered = 0;
    std::vector<std::uint32_t> handedOn;
    bool stopped = false;
    // Headers are handed out newest first in windows of 50, each window in
    // UID order. They are fetched several windows per command (the first
    // window alone, so the newest show at once), which spares the round trip
    // of every window.
    // While one command's headers are read and handed out, the next command
    // already runs on the connection.
    struct HeaderFetch
    {
        std::ptrdiff_t first = 0;
        std::ptrdiff_t last = 0;
        std::vector<ImapFetchedMessage> fetched;
        bool ok = false;
    };
    std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> ranges;
    std::ptrdiff_t windowsPerFetch = 1;
    for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(total) - 1; i >= 0;) {
        const std::ptrdiff_t first = std::max<std::ptrdiff_t>(i - (kHeaderBatchSize * windowsPerFetch - 1), 0);
        ranges.emplace_back(first, i);
        i = first - 1;
        windowsPerFetch = std::min<std::ptrdiff_t>(windowsPerFetch * 4, kHeaderWindowsPerFetch);
    }
    const auto fetchRange = [&imap, &found](HeaderFetch& batch) {
        const std::vector<std::uint32_t> range(found.begin() + batch.first, found.begin() + batch.last + 1);
        batch.ok = imap.UidFetch(FormatImapUidSet(range), "(UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])", &batch.fetched);
    };
    HeaderFetch next;
    std::thread nextFetch;
    // Joined on every way out, a throwing callback's too.
    struct JoinOnExit
    {
        std::thread& thread;
        ~JoinOnExit()
        {
            if (thread.joinable())
                thread.join();
        }
    } joinOnExit{nextFetch};
    if (!ranges.empty()) {
        next.first = ranges[0].first;
        next.last = ranges[0].second;
        fetchRange(next);
    }
    for (std::size_t r = 0; r < ranges.size() && !stopped; ++r) {
        if (nextFetch.joinable())
            nextFetch.join();
        HeaderFetch current = std::move(next);
        next = HeaderFetch();
        if (!current.ok) {
            AppendKitError(log, "IMAP batched header fetch failed", imap.LastError());
            operation.ForgetSelectedFolder();
            return false;
        }
        if (r + 1 < ranges.size()) {
            next.first = ranges[r + 1].first;
            next.last = ranges[r + 1].second;
            nextFetch = std::thread([&fetchRange, &next] { fetchRange(next); });
        }
        std::vector<ImapFetchedMessage>& fetched = current.fetched;
        const std::ptrdiff_t first = current.first;
        const std::ptrdiff_t i = current.last;
        std::sort(fetched.begin(), fetched.end(),
                  [](const ImapFetchedMessage& a, const ImapFetchedMessage& b) { return a.uid < b.uid; });
        for (std::ptrdiff_t top = i; top >= first && !stopped; top -= kHeaderBatchSize) {
            const std::ptrdiff_t bottom = std::max<std::ptrdiff_t>(top - (kHeaderBatchSize - 1), first);
            const std::uint32_t low = found[static_cast<std::size_t>(bottom)];
            const std::uint32_t high = found[static_cast<std::size_t>(top)];
            auto it = std::lower_bound(fetched.begin(), fetched.end(), low,
                                       [](const ImapFetchedMessage& m, std::uint32_t uid) { return m.uid < uid; });
            for (; it != fetched.end() && it->uid <= high; ++it) {
                const ImapFetchedMessage& message = *it;
                if (message.uid <= watermark)
                    continue;
                ++delivered;
                handedOn.push_back(message.uid);
                if (callback && !callback(MakeImapMailMessage(message, message.uid), delivered, total)) {
                    stopped = true;
                    break;
                }
            }
        }
    }
    // A command still under way is read to its end: the connection stays in
    // step for the next operation.
    if (nextFetch.joinable()) {
        nextFetch.join();
        if (!next.ok)
            operation.ForgetSelectedFolder();
    }
    operation.MarkUsed();
    // The watermark moves only over UIDs that were handed on: a header reply
    // the client could not read (UID 0, beyond 32 bits, never sent) stays
    // below it, so the next run asks for it again.
    std::uint32_t reached = highestFound;
    std::sort(handedOn.begin(), handedOn.end());
    std::size_t unread = 0;
    for (const std::uint32_t uid : found) {
        if (std::binary_search(handedOn.begin(), handedOn.end(), uid))
            continue;
        if (unread++ == 0)
            reached = std::min(reached, uid - 1);
    }
    if (!stopped && unread > 0)
        AppendProtocolLog(log,
                          CString::Formatted("The server's reply for %u of %u new messages could not be read "
                                             "(the first is UID %u); they are asked for again at the next "
                                             "synchronisation.",
                                             static_cast<unsigned>(unread), static_cast<unsigned>(total), reached + 1));
    // Only a walk that reached its end may move the watermark: a stopped one
    // left older UIDs out, and the next run fetches them.
    if (!stopped && reached > state.completeThrough) {
        state.completeThrough = reached;
        if (store.save && !store.save(state, error))
            AppendProtocolLog(log, error);
    }
    return true;
}

} // namespace

ImapMailMessage MakeImapMailMessage(const ImapFetchedMessage& fetched, std::uint32_t uid)
{
    const std::unique_ptr<CMimeEntity> header = CMimeEntity::Parse(fetched.header);
    return MakeImapMailMessageFromHeader(*header, fetched, uid);
}

namespace {

ImapMailMessage MakeImapMailMessageFromHeader(const CMimeEntity& entity, const ImapFetchedMessage& fetched,
                                              std::uint32_t uid)
{
    const CMimeEntity* const header = &entity;
    const auto text = [&header](const char* name) { return MimeDecodeHeaderText(header->RawHeader(name)); };
    // The texts a reader sees go through the repair of text that went
    // through a wrong charset on its way.
    const auto shown = [&text](const char* name) { return RepairMojibakeHeader(text(name)); };
    // Address lists are split before their names are decoded, so a comma an
    // encoded name carries stays inside it.
    const auto addresses = [&header](const char* name) {
        return RepairMojibakeHeader(MimeDecodeAddressListHeader(header->RawHeader(name)));
    };
    ImapMailMessage m;
    TakeServerState(m, fetched, uid);
    m.sender = addresses("From");
    m.recipients = addresses("To");
    m.subject = shown("Subject");
    m.date = text("Date");
    m.authenticationResults = text("Authentication-Results");
    const CString arc = text("ARC-Authentication-Results");
    if (!arc.IsEmpty())
        m.authenticationResults += "\n" + arc;
    const CString spf = text("Received-SPF");
    if (!spf.IsEmpty())
        m.authenticationResults += "\nReceived-SPF: " + spf;
    m.messageId = text("Message-ID");
    m.inReplyTo = text("In-Reply-To");
    m.references = text("References");
    CString threadKey = m.references;
    threadKey.Trim();
    const int blank = threadKey.Find(' ');
    if (blank >= 0)
        threadKey = threadKey.Left(blank);
    if (threadKey.IsEmpty())
        threadKey = m.inReplyTo;
    if (threadKey.IsEmpty())
        threadKey = m.messageId;
    m.threadKey = threadKey;
    const QByteArray contentType = header->RawHeader("Content-Type").toLower();
    const QByteArray disposition = header->RawHeader("Content-Disposition").toLower();
    m.hasAttachments = contentType.contains("multipart") || disposition.contains("attachment") ? 1 : 0;
    m.category = -1;
    return m;
}

} // namespace

void CollectImapNewUids(const ImapCopyUidReply& reply, std::vector<CString>& newUids)
{
    if (!reply.present)
        return;
    for (const std::uint32_t uid : reply.destinationUids)
        newUids.push_back(CString::Formatted("%u", uid));
}

bool ImapSyncFolder(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                    const ImapHeaderCallback& callback, CString& log, const CString& highestKnownUid,
                    const MailServices& services)
{
    // No stored state: the caller's watermark stands, whatever the UIDVALIDITY.
    const std::uint32_t watermark = ParseImapUid(highestKnownUid);
    ImapFolderSyncStore store;
    store.load = [watermark](ImapFolderSyncState& state, CString&) {
        state = ImapFolderSyncState{0, watermark};
        return true;
    };
    return RunSync(settings, password, folder, store, callback, log, services);
}

bool ImapSyncFolderWithStore(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                             const ImapFolderSyncStore& store, const ImapHeaderCallback& callback, CString& log,
                             const MailServices& services)
{
    return RunSync(settings, password, folder, store, callback, log, services);
}

bool ImapFetchMessageBody(CImapClient& imap, const CString& uidText, ImapMailBody& body,
                          std::vector<ImapMailAttachment>& attachments, CString& log, const MailServices& services)
{
    const std::uint32_t uid = ParseImapUid(uidText);
    if (uid == 0) {
        AppendProtocolLog(log, "Cannot download message body because the IMAP UID is invalid.");
        return false;
    }
    std::vector<ImapFetchedMessage> fetched;
    if (!imap.UidFetch(QByteArray::number(uid), "(UID BODY.PEEK[])", &fetched)) {
        AppendKitError(log, "IMAP message download failed", imap.LastError());
        return false;
    }
    // A UID that is gone answers OK with no message; so does one that came
    // after the folder was selected, until a NOOP lets the server sync. One
    // that another client expunged while this session had the folder open
    // may come back empty until then (servers may answer so rather than
    // expunge under the session's feet). The second fetch replaces the list,
    // so the message is looked up afresh after each fetch and nothing is
    // held into the old one.
    const auto find = [&fetched, uid]() -> const ImapFetchedMessage* {
        const auto it = std::find_if(fetched.begin(), fetched.end(), [uid](const ImapFetchedMessage& m) {
            return m.uid == uid && !m.content.isEmpty();
        });
        return it == fetched.end() ? nullptr : &*it;
    };
    const ImapFetchedMessage* message = find();
    if (!message && imap.Noop()) {
        if (!imap.UidFetch(QByteArray::number(uid), "(UID BODY.PEEK[])", &fetched)) {
            AppendKitError(log, "IMAP message download failed", imap.LastError());
            return false;
        }
        message = find();
    }
    if (!message) {
        AppendProtocolLog(log, CString::Formatted("Message UID %u no longer exists on the server.", uid));
        return false;
    }
    AppendProtocolLog(log, "IMAP raw MIME binary download succeeded; decoding message body from MIME source.");
    return DecodeDownloadedMessage(message->content, body, attachments, log, services);
}

bool ImapDownloadMessage(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                         const CString& uid, ImapMailBody& body, std::vector<ImapMailAttachment>& attachments,
                         CString& log, const MailServices& services)
{
    CImapOperation operation(settings, log, services, CImapOperation::Connection::Pooled);
    attachments.clear();
    if (!operation.Open(password, folder))
        return false;
    if (!ImapFetchMessageBody(operation.Imap(), uid, body, attachments, log, services))
        return false;
    operation.MarkUsed();
    return true;
}

namespace {

// Holds decoded messages whose attachments wait for ClamAV, so that one
// clamscan run (which loads the signature database once) checks the
// attachments of many messages; hands every message on in the order it came.
class CClamscanBatch
{
public:
    CClamscanBatch(const SecurityEngineLocations& engines, std::function<bool(ImapReceivedMessage&&)> deliver)
        : m_engines(engines), m_deliver(std::move(deliver))
    {}

    // False once the receiver said stop.
    bool Hand(ImapReceivedMessage&& message)
    {
        if (m_stopped)
            return false;
        std::size_t files = 0;
        for (const ImapMailAttachment& attachment : message.attachments) {
            if (!attachment.securityBlocked && !attachment.data.isEmpty()) {
                ++files;
                m_bytes += attachment.data.size();
            }
        }
        if (files == 0 && m_held.empty())
            return Deliver(std::move(message));
        m_files += files;
        m_bytes += message.cacheBodyText.size() + message.body.text.GetLength() * 2;
        m_held.push_back(std::move(message));
        if (m_files >= kFilesPerRun || m_bytes >= kHeldBytes)
            return Flush();
        return true;
    }

    // Scans what is held and hands it on; false once the receiver said stop.
    bool Flush()
    {
        std::vector<ImapMailAttachment*> attachments;
        for (ImapReceivedMessage& held : m_held)
            for (ImapMailAttachment& attachment : held.attachments)
                attachments.push_back(&attachment);
        if (!m_stopped)
            ScanAttachmentsWithClamscan(attachments, m_engines);
        for (ImapReceivedMessage& held : m_held)
            if (!m_stopped)
                Deliver(std::move(held));
        m_held.clear();
        m_files = 0;
        m_bytes = 0;
        return !m_stopped;
    }

private:
    bool Deliver(ImapReceivedMessage&& message)
    {
        if (m_deliver && !m_deliver(std::move(message)))
            m_stopped = true;
        return !m_stopped;
    }

    // clamscan's output (one line a file) stays well inside what the
    // engine runner reads, and so does the memory the held messages take.
    static constexpr std::size_t kFilesPerRun = 500;
    static constexpr qsizetype kHeldBytes = 96 * 1024 * 1024;

    const SecurityEngineLocations& m_engines;
    std::function<bool(ImapReceivedMessage&&)> m_deliver;
    std::vector<ImapReceivedMessage> m_held;
    std::size_t m_files = 0;
    qsizetype m_bytes = 0;
    bool m_stopped = false;
};

// The batch download core: one UID FETCH whose messages are decoded on
// worker threads while the connection keeps reading; each is handed to
// deliver on this thread in the server's order.
bool FetchAndDecode(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                    const std::vector<CString>& uids, bool withHeader,
                    const std::function<bool(ImapReceivedMessage&&)>& deliver, CString& log,
                    const MailServices& services, bool beside = false, const ImapMoreUids* more = nullptr,
                    bool headerKnown = false, const ImapMayLogIn& mayLogIn = {}, CImapDownloadHelp* help = nullptr)
{
    CImapOperation operation(settings, log, services,
                             beside ? CImapOperation::Connection::Own : CImapOperation::Connection::Pooled, nullptr,
                             beside ? CImapOperation::AccountLock::Skip : CImapOperation::AccountLock::Take);
    const std::vector<std::uint32_t> valid = ValidUids(uids);
    // A download that goes on may start before it has any UID.
    const bool goesOn = more && *more;
    if (valid.empty() && !goesOn) {
        AppendProtocolLog(log, "Cannot download message body because the IMAP UID is invalid.");
        return false;
    }
    if (!operation.SignIn(password, mayLogIn)
        || !(beside ? operation.Select(folder) : operation.SelectFresh(folder, "IMAP message download failed")))
        return false;
    const QByteArray items = withHeader ? "(UID FLAGS RFC822.SIZE BODY.PEEK[])" : "(UID BODY.PEEK[])";
    // Without clamd, ClamAV's part of the attachment checks waits for one
    // clamscan run over a batch of messages instead of one run each.
    MailServices decodeServices = services;
    std::optional<CClamscanBatch> clamscan;
    // The engines are looked for once for the whole download, not once for
    // each attachment.
    const AttachmentEngines engines =
        services.attachmentScanner ? AttachmentEngines{} : FindAttachmentEngines(services.engines);
    if (!services.attachmentScanner) {
        const bool clamAvLater = ClamAvScansWithClamscan(services.engines);
        decodeServices.attachmentScanner = [&services, &engines, clamAvLater](const ImapMailAttachment& attachment,
                                                                              AttachmentScanResult& out, CString& error,
                                                                              bool quarantine) {
            return ScanAttachmentUsing(attachment, out, error, quarantine, services.Antimalware(), services.engines,
                                       clamAvLater, &engines);
        };
        if (clamAvLater)
            clamscan.emplace(services.engines, deliver);
    }
    const auto decode = [&](ImapDecodeJob& job) {
        ImapReceivedMessage& out = job.result;
        const bool decodeHeader = withHeader && !headerKnown;
        job.ok = DecodeDownloadedMessage(job.message.content, out.body, out.attachments, job.log, decodeServices,
                                         &job.message, decodeHeader ? &out.header : nullptr,
                                         withHeader ? &out.cacheBodyText : nullptr);
        // The caller has the header's texts: only what the server says of
        // the message now.
        if (withHeader && !decodeHeader)
            TakeServerState(out.header, job.message, job.message.uid);
        // Whole messages go to the cache: their text is made ready for it
        // here, on the decoding thread.
        if (job.ok && withHeader && out.cacheBodyText.isNull())
            PrepareReceivedMessageForCache(out);
        if (!withHeader)
            out.header.uid = CString::Formatted("%u", job.message.uid);
    };
    // False once the caller said stop.
    const auto handOver = [&](ImapDecodeJob& job) {
        log += job.log;
        if (!job.ok) {
            AppendProtocolLog(log, CString::Formatted("Message UID %u could not be decoded.", job.message.uid));
            return true;
        }
        if (clamscan)
            return clamscan->Hand(std::move(job.result));
        return !deliver || deliver(std::move(job.result));
    };
    std::vector<std::uint32_t> sorted = SortedOnce(valid);
    // A large download runs on several connections (an OAuth sign-in would
    // ask the provider for a token on each: those keep to one).
    if ((sorted.size() >= kParallelFetchMinimum || goesOn) && !settings.useOAuth) {
        ImapParallelFetch fetch;
        fetch.first = &operation.Imap();
        fetch.settings = &settings;
        fetch.password = password;
        fetch.folder = folder;
        fetch.uids = std::move(sorted);
        fetch.items = items;
        fetch.services = &services;
        fetch.decode = decode;
        fetch.deliver = handOver;
        fetch.help = help;
        if (goesOn)
            fetch.more = [more](std::vector<std::uint32_t>& next) {
                std::vector<CString> texts;
                if (!(*more)(texts))
                    return false;
                next = SortedOnce(ValidUids(texts));
                return true;
            };
        const bool fetched = ImapFetchInParallel(fetch, log);
        if (clamscan)
            clamscan->Flush();
        if (!fetched) {
            operation.ForgetSelectedFolder();
            return false;
        }
        operation.MarkUsed();
        return true;
    }
    std::atomic<bool> stopped{false};
    bool ok = false;
    {
        CDecodePipeline pipeline(
            [&](CDecodePipeline::Job& job) {
                if (!stopped)
                    decode(job);
            },
            [&](CDecodePipeline::Job& job) {
                if (!stopped && !handOver(job))
                    stopped = true;
            });
        ok = operation.Imap().UidFetch(FormatImapUidSet(valid), items, nullptr, [&](ImapFetchedMessage&& message) {
            if (!stopped)
                pipeline.Push(std::move(message));
        });
        // What arrived is handed over even when the command failed later.
        pipeline.Finish();
        if (clamscan && !stopped)
            clamscan->Flush();
    }
    if (!ok) {
        AppendKitError(log, "IMAP message download failed", operation.Imap().LastError());
        return false;
    }
    operation.MarkUsed();
    return true;
}

} // namespace

bool ImapDownloadMessages(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                          const std::vector<CString>& uids, const ImapDownloadedMessageCallback& callback, CString& log,
                          const MailServices& services)
{
    return FetchAndDecode(
        settings, password, folder, uids, false,
        [&](ImapReceivedMessage&& message) {
            return !callback || callback(message.header.uid, message.body, message.attachments);
        },
        log, services);
}

bool ImapReceiveMessages(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                         const std::vector<CString>& uids, const ImapReceivedMessageCallback& callback, CString& log,
                         const MailServices& services)
{
    return FetchAndDecode(
        settings, password, folder, uids, true,
        [&](ImapReceivedMessage&& message) { return !callback || callback(std::move(message)); }, log, services);
}

bool ImapReceiveMessagesBeside(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                               const std::vector<CString>& uids, const ImapReceivedMessageCallback& callback,
                               CString& log, const MailServices& services, const ImapMoreUids& more,
                               const ImapMayLogIn& mayLogIn, CImapDownloadHelp* help)
{
    return FetchAndDecode(
        settings, password, folder, uids, true,
        [&](ImapReceivedMessage&& message) { return !callback || callback(std::move(message)); }, log, services, true,
        &more, true, mayLogIn, help);
}

bool ImapDownloadAttachments(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                             const CString& uid, std::vector<ImapMailAttachment>& attachments, CString& log,
                             const MailServices& services)
{
    ImapMailBody scratch;
    return ImapDownloadMessage(settings, password, folder, uid, scratch, attachments, log, services);
}

bool ImapDownloadPreview(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                         const CString& uid, ImapMailBody& body, std::vector<ImapMailAttachment>& attachments,
                         CString& log, const CancelFlag& cancel, const ImapPreviewBodyCallback& bodyCallback,
                         const ImapPreviewAttachmentCallback& attachmentCallback, const MailServices& services)
{
    CImapOperation operation(settings, log, services, CImapOperation::Connection::Pooled, "IMAP phased preview",
                             CImapOperation::AccountLock::Skip);
    attachments.clear();
    if (ParseImapUid(uid) == 0) {
        AppendProtocolLog(log, "Cannot download the preview because the IMAP UID is invalid.");
        return false;
    }
    if (!operation.Open(password, folder))
        return false;
    if (!ImapFetchMessageBody(operation.Imap(), uid, body, attachments, log, services)) {
        ClosePooledImapSession(*operation.Session());
        return false;
    }
    const int count = static_cast<int>(attachments.size());
    if (bodyCallback)
        bodyCallback(body, count);
    for (int i = 0; i < count && !IsCancelled(cancel); ++i)
        if (attachmentCallback)
            attachmentCallback(i + 1, count, attachments[static_cast<std::size_t>(i)]);
    operation.MarkUsed();
    return true;
}

bool ImapSaveMessageAsEml(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                          const CString& uidText, const CString& filePath, CString& log, const MailServices& services)
{
    CImapOperation operation(settings, log, services, CImapOperation::Connection::Pooled);
    const std::uint32_t uid = ParseImapUid(uidText);
    if (uid == 0) {
        AppendProtocolLog(log, "Cannot copy the message because its IMAP UID is invalid.");
        return false;
    }
    if (!operation.Open(password, folder))
        return false;
    std::vector<ImapFetchedMessage> fetched;
    if (!operation.Imap().UidFetch(QByteArray::number(uid), "(UID BODY.PEEK[])", &fetched)) {
        AppendProtocolLog(log, operation.Imap().LastError());
        return false;
    }
    // Only the message asked for is saved, whatever else the server sends.
    const auto asked = std::find_if(fetched.begin(), fetched.end(),
                                    [uid](const ImapFetchedMessage& message) { return message.uid == uid; });
    if (asked == fetched.end() || asked->content.isEmpty()) {
        AppendProtocolLog(log, "The server returned an empty message.");
        return false;
    }
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly) || file.write(asked->content) != asked->content.size() || !file.commit()) {
        AppendProtocolLog(log, "Unable to create the .eml attachment file.");
        return false;
    }
    operation.MarkUsed();
    return true;
}

bool ImapMoveMessages(const ImapConnectionSettings& settings, const CString& password, const CString& sourceFolder,
                      const CString& targetFolder, const std::vector<CString>& uids, CString& log,
                      std::vector<CString>* newUids, const MailServices& services)
{
    CImapOperation operation(settings, log, services, CImapOperation::Connection::Own, "IMAP batch move");
    if (newUids)
        newUids->clear();
    if (uids.empty())
        return true;
    std::vector<std::uint32_t> valid;
    if (!OpenBatch(operation, password, sourceFolder, uids, "Cannot move messages because their IMAP UIDs are invalid.",
                   valid))
        return false;
    CImapClient& imap = operation.Imap();
    const QByteArray set = FormatImapUidSet(valid);
    ImapCopyUidReply copyUid;
    bool ok = imap.HasCapability("MOVE") && imap.UidMove(set, targetFolder, &copyUid);
    if (!ok) {
        ok = imap.UidCopy(set, targetFolder, &copyUid);
        if (!ok) {
            AppendKitError(log, "IMAP move messages failed", imap.LastError());
            return false;
        }
        ok = imap.UidStore(set, "+FLAGS.SILENT", "(\\Deleted)") && ExpungeMarked(imap, set);
        if (!ok) {
            AppendKitError(log, "IMAP move messages failed", imap.LastError());
            UndoFailedMoveCopy(imap, set, targetFolder, copyUid, log);
            return false;
        }
        if (newUids)
            CollectImapNewUids(copyUid, *newUids);
    } else if (newUids) {
        CollectImapNewUids(copyUid, *newUids);
    }
    return ok;
}

bool ImapMoveMessage(const ImapConnectionSettings& settings, const CString& password, const CString& sourceFolder,
                     const CString& targetFolder, const CString& uidText, CString& log, const MailServices& services)
{
    // A UID MOVE or COPY of a UID that is gone succeeds without doing
    // anything, so a single move checks first; callers tell a vanished
    // message from a moved one by the text below.
    CImapOperation operation(settings, log, services, CImapOperation::Connection::Own, "IMAP move message");
    const std::uint32_t uid = ParseImapUid(uidText);
    if (uid == 0) {
        AppendProtocolLog(log, "Cannot move the message because its IMAP UID is invalid.");
        return false;
    }
    if (!operation.Open(password, sourceFolder))
        return false;
    CImapClient& imap = operation.Imap();
    const int logLength = log.GetLength();
    if (!ImapUidExists(imap, uid, log)) {
        if (log.GetLength() == logLength)
            AppendProtocolLog(log, CString::Formatted("Message UID %u no longer exists on the server.", uid));
        return false;
    }
    const QByteArray set = QByteArray::number(uid);
    bool ok = imap.HasCapability("MOVE") && imap.UidMove(set, targetFolder);
    if (!ok) {
        ImapCopyUidReply copyUid;
        if (!imap.UidCopy(set, targetFolder, &copyUid)) {
            AppendKitError(log, "IMAP move message failed", imap.LastError());
            return false;
        }
        ok = imap.UidStore(set, "+FLAGS.SILENT", "(\\Deleted)") && ExpungeMarked(imap, set);
        if (!ok) {
            AppendKitError(log, "IMAP move message failed", imap.LastError());
            UndoFailedMoveCopy(imap, set, targetFolder, copyUid, log);
        }
    }
    return ok;
}

bool ImapCopyMessage(const ImapConnectionSettings& settings, const CString& password, const CString& sourceFolder,
                     const CString& targetFolder, const CString& uidText, CString& log, const MailServices& services)
{
    CImapOperation operation(settings, log, services, CImapOperation::Connection::Own);
    if (!operation.Open(password, sourceFolder))
        return false;
    CImapClient& imap = operation.Imap();
    const std::uint32_t uid = ParseImapUid(uidText);
    bool ok = false;
    if (uid > 0) {
        const int logLength = log.GetLength();
        if (ImapUidExists(imap, uid, log))
            ok = imap.UidCopy(QByteArray::number(uid), targetFolder);
        else if (log.GetLength() == logLength)
            // Callers tell a vanished message from a failed copy by this text.
            AppendProtocolLog(log, CString::Formatted("Message UID %u no longer exists on the server.", uid));
    }
    if (!ok)
        AppendKitError(log, "IMAP copy message failed", imap.LastError());
    return ok;
}

bool ImapDeleteMessages(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                        const std::vector<CString>& uids, CString& log, const MailServices& services)
{
    CImapOperation operation(settings, log, services, CImapOperation::Connection::Own, "IMAP batch delete");
    if (uids.empty())
        return true;
    std::vector<std::uint32_t> valid;
    if (!OpenBatch(operation, password, folder, uids, "Cannot delete messages because their IMAP UIDs are invalid.",
                   valid))
        return false;
    CImapClient& imap = operation.Imap();
    const QByteArray set = FormatImapUidSet(valid);
    if (imap.UidStore(set, "+FLAGS.SILENT", "(\\Deleted)") && ExpungeMarked(imap, set))
        return true;
    const CString error = imap.LastError();
    CString scratch;
    bool anyLeft = false;
    for (const std::uint32_t uid : valid)
        anyLeft = ImapUidExists(imap, uid, scratch) || anyLeft;
    if (!anyLeft && scratch.IsEmpty())
        return true; // already gone: what the caller wanted
    AppendKitError(log, "IMAP delete messages failed", error);
    return false;
}

bool ImapDeleteMessage(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                       const CString& uid, CString& log, const MailServices& services)
{
    return ImapDeleteMessages(settings, password, folder, {uid}, log, services);
}

bool ImapSetMessagesFlagged(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                            const std::vector<CString>& uids, bool flagged, CString& log, const MailServices& services)
{
    CImapOperation operation(settings, log, services, CImapOperation::Connection::Own, "IMAP batch flag update");
    if (uids.empty())
        return true;
    std::vector<std::uint32_t> valid;
    if (!OpenBatch(operation, password, folder, uids, nullptr, valid))
        return false;
    log.Empty(); // the sign-in lines are not part of this operation's report
    const bool ok = !valid.empty()
                    && operation.Imap().UidStore(FormatImapUidSet(valid), flagged ? "+FLAGS.SILENT" : "-FLAGS.SILENT",
                                                 "(\\Flagged)");
    if (!ok)
        AppendKitError(log, "IMAP update flag failed",
                       valid.empty() ? CString("No valid IMAP UID was given.") : operation.Imap().LastError());
    return ok;
}

bool ImapAppendMessage(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                       const OutgoingMailMessage& message, CString& log, const MailServices& services)
{
    // Built before connecting: a message that cannot be built (a file that
    // is gone) costs no sign-in.
    log.Empty();
    CMimeMessage email;
    CString buildLog;
    if (!BuildKitEmail(message, email, buildLog)) {
        log = buildLog;
        AppendKitError(log, "IMAP append message failed", "The message could not be built.");
        return false;
    }
    return ImapAppendRawMessage(settings, password, folder, email.ToBytes(), log, services);
}

bool ImapAppendRawMessage(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                          const QByteArray& mimeMessage, CString& log, const MailServices& services)
{
    CImapOperation operation(settings, log, services, CImapOperation::Connection::Own);
    if (!operation.SignIn(password))
        return false;
    CImapClient& imap = operation.Imap();
    bool ok = !mimeMessage.isEmpty() && imap.Append(folder, "(\\Seen)", mimeMessage);
    // A server without the folder says so with TRYCREATE: make it and try once more.
    if (!ok && !mimeMessage.isEmpty() && imap.LastReply().CodeName() == "TRYCREATE") {
        AppendProtocolLog(log, CString::Formatted("The IMAP folder \"%s\" does not exist yet; creating it.", folder));
        if (imap.Create(folder)) {
            InvalidateImapFolderCache(settings);
            ok = imap.Append(folder, "(\\Seen)", mimeMessage);
        }
    }
    if (!ok)
        AppendKitError(log, "IMAP append message failed",
                       mimeMessage.isEmpty() ? CString("The message is empty.") : imap.LastError());
    return ok;
}
