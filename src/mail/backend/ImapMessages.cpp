#include "mail/backend/ImapMessages.h"

#include "mail/backend/MailMime.h"
#include "platform/imap/ImapClient.h"
#include "platform/mime/MimeCodecs.h"
#include "platform/mime/MimeEntity.h"
#include "platform/mime/MimeMessage.h"

#include <QtCore/QSaveFile>

#include <algorithm>

namespace {

const int kHeaderBatchSize = 50;

// Turns a downloaded message into its body and attachments: the body from
// the message's own MIME structure (the parsed message's decoded body when
// that finds no text), the attachments from the parsed message, else from
// the raw MIME; every attachment has passed the attachment checks.
bool DecodeDownloadedMessage(const QByteArray& raw, ImapMailBody& body, std::vector<ImapMailAttachment>& attachments,
                             CString& log)
{
    attachments.clear();
    CMimeMessage email;
    if (!email.LoadFromBytes(raw)) {
        AppendProtocolLog(log, "Raw MIME binary data was downloaded, but Tavmora could not parse it into a message body.");
        AppendKitError(log, "IMAP message download failed", "The server returned an empty message.");
        return false;
    }
    const CString rawText = BytesToRawText(raw);
    ImapMailBody decoded;
    if (DecodeRawMimeBody(rawText, decoded)) {
        body = decoded;
        AppendProtocolLog(log, body.format == 1 ? "Message body decoded from raw MIME as HTML."
                                                : "Message body decoded from raw MIME as plain text.");
    } else {
        AppendProtocolLog(log, "Raw MIME parser did not find a text body; using the decoded body fallback.");
        body = GetKitDecodedBody(email);
    }
    ExtractKitAttachments(email, attachments);
    if (attachments.empty())
        ExtractRawMimeAttachments(rawText, attachments);
    return true;
}

std::vector<std::uint32_t> ValidUids(const std::vector<CString>& uids)
{
    std::vector<std::uint32_t> out;
    for (const CString& text : uids)
        if (const std::uint32_t uid = ParseImapUid(text))
            out.push_back(uid);
    return out;
}

// Connects, signs in and selects the folder for a non-pooled operation.
std::unique_ptr<CImapClient> OpenFolder(const ImapConnectionSettings& settings, const CString& password,
                                        const CString& folder, CString& log)
{
    std::unique_ptr<CImapClient> imap = CreateImapClient();
    if (!ImapConnectAndLogin(*imap, settings, password, log))
        return nullptr;
    if (!ImapSelectFolder(*imap, folder, log)) {
        imap->Logout();
        return nullptr;
    }
    return imap;
}

// Removes exactly the messages of the set that were flagged \Deleted here.
bool ExpungeMarked(CImapClient& imap, const QByteArray& set)
{
    return imap.HasCapability("UIDPLUS") ? imap.UidExpunge(set) : imap.Expunge();
}

// Selects the folder; when the session has it selected already, a NOOP
// lets the server sync it, so that mail which arrived since shows up (a
// search or fetch alone may miss it).
bool SelectFreshPooledFolder(PooledImapSession& session, const CString& folder, const char* caption, CString& log)
{
    const bool wasSelected = !session.selectedFolder.IsEmpty()
                             && session.selectedFolder.CompareNoCase(folder.IsEmpty() ? CString("INBOX") : folder) == 0;
    if (!SelectPooledImapFolder(session, folder, log))
        return false;
    if (wasSelected && !session.imap->Noop()) {
        AppendKitError(log, caption, session.imap->LastError());
        session.selectedFolder.Empty();
        return false;
    }
    return true;
}

// The start of the batch operations: the folder opened on a connection of
// their own and the valid UIDs. Null (with the log filled) on failure;
// invalidText is logged when no UID is valid.
std::unique_ptr<CImapClient> OpenForBatch(const ImapConnectionSettings& settings, const CString& password,
                                          const CString& folder, const std::vector<CString>& uids,
                                          const char* invalidText, std::vector<std::uint32_t>& valid, CString& log)
{
    std::unique_ptr<CImapClient> imap = OpenFolder(settings, password, folder, log);
    if (!imap)
        return nullptr;
    valid = ValidUids(uids);
    if (valid.empty() && invalidText) {
        AppendProtocolLog(log, invalidText);
        imap->Logout();
        return nullptr;
    }
    return imap;
}

bool RunSync(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
             const ImapFolderSyncStore& store, const ImapHeaderCallback& callback, CString& log)
{
    log.Empty();
    ProtocolTimingScope timing("IMAP incremental synchronization", log);
    const std::shared_ptr<PooledImapSession> session = GetPooledImapSession(settings);
    std::lock_guard<std::mutex> lock(session->mutex);
    if (!EnsureImapSession(*session, settings, password, log))
        return false;
    CImapClient& imap = *session->imap;
    RenewImapFolderCache(settings);
    if (imap.HasCapability("QRESYNC"))
        AppendProtocolLog(log, "Server capability: QRESYNC available; UID watermark synchronization is active.");
    else if (imap.HasCapability("CONDSTORE"))
        AppendProtocolLog(log, "Server capability: CONDSTORE available; UID watermark synchronization is active.");
    if (!SelectFreshPooledFolder(*session, folder, "IMAP UID search failed", log))
        return false;

    ImapFolderSyncState state;
    CString error;
    if (store.load && !store.load(state, error)) {
        AppendProtocolLog(log, error);
        return false;
    }
    const std::uint32_t uidValidity = session->selectedUidValidity;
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
    std::vector<std::uint32_t> found;
    const QByteArray criteria = watermark == 0 ? QByteArray("ALL") : "UID " + QByteArray::number(watermark + 1ull) + ":*";
    if (!imap.UidSearch(criteria, found)) {
        AppendKitError(log, "IMAP UID search failed", imap.LastError());
        session->selectedFolder.Empty();
        return false;
    }
    std::sort(found.begin(), found.end());
    const std::uint32_t highestFound = found.empty() ? watermark : std::max(watermark, found.back());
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
    bool stopped = false;
    for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(total) - 1; i >= 0 && !stopped; i -= kHeaderBatchSize) {
        const std::ptrdiff_t first = std::max<std::ptrdiff_t>(i - (kHeaderBatchSize - 1), 0);
        const std::vector<std::uint32_t> window(found.begin() + first, found.begin() + i + 1);
        std::vector<ImapFetchedMessage> fetched;
        if (!imap.UidFetch(FormatImapUidSet(window), "(UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])", &fetched)) {
            AppendKitError(log, "IMAP batched header fetch failed", imap.LastError());
            session->selectedFolder.Empty();
            return false;
        }
        std::sort(fetched.begin(), fetched.end(),
                  [](const ImapFetchedMessage& a, const ImapFetchedMessage& b) { return a.uid < b.uid; });
        for (const ImapFetchedMessage& message : fetched) {
            if (message.uid <= watermark)
                continue;
            ++delivered;
            if (callback && !callback(MakeImapMailMessage(message, message.uid), delivered, total)) {
                stopped = true;
                break;
            }
        }
    }
    session->lastUseTick = GetProtocolTickCount();
    // Only a walk that reached its end may move the watermark: a stopped one
    // left older UIDs out, and the next run fetches them.
    if (!stopped && highestFound > state.completeThrough) {
        state.completeThrough = highestFound;
        if (store.save && !store.save(state, error))
            AppendProtocolLog(log, error);
    }
    return true;
}

} // namespace

ImapMailMessage MakeImapMailMessage(const ImapFetchedMessage& fetched, std::uint32_t uid)
{
    const std::unique_ptr<CMimeEntity> header = CMimeEntity::Parse(fetched.header);
    const auto text = [&header](const char* name) { return MimeDecodeHeaderText(header->RawHeader(name)); };
    // The texts a reader sees go through the repair of text that went
    // through a wrong charset on its way.
    const auto shown = [&text](const char* name) { return RepairMojibakeHeader(text(name)); };
    ImapMailMessage m;
    m.uid = CString::Formatted("%u", fetched.uid > 0 ? fetched.uid : uid);
    m.sender = shown("From");
    m.recipients = shown("To");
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
    m.size = fetched.size;
    m.seen = fetched.HasFlag("\\Seen") ? 1 : 0;
    m.flagged = fetched.HasFlag("\\Flagged") ? 1 : 0;
    const QByteArray contentType = header->RawHeader("Content-Type").toLower();
    const QByteArray disposition = header->RawHeader("Content-Disposition").toLower();
    m.hasAttachments = contentType.contains("multipart") || disposition.contains("attachment") ? 1 : 0;
    m.category = -1;
    return m;
}

void CollectImapNewUids(const ImapCopyUidReply& reply, std::vector<CString>& newUids)
{
    if (!reply.present)
        return;
    for (const std::uint32_t uid : reply.destinationUids)
        newUids.push_back(CString::Formatted("%u", uid));
}

bool ImapSyncFolder(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                    const ImapHeaderCallback& callback, CString& log, const CString& highestKnownUid)
{
    // No stored state: the caller's watermark stands, whatever the UIDVALIDITY.
    const std::uint32_t watermark = ParseImapUid(highestKnownUid);
    ImapFolderSyncStore store;
    store.load = [watermark](ImapFolderSyncState& state, CString&) {
        state = ImapFolderSyncState{0, watermark};
        return true;
    };
    return RunSync(settings, password, folder, store, callback, log);
}

bool ImapSyncFolderWithStore(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                             const ImapFolderSyncStore& store, const ImapHeaderCallback& callback, CString& log)
{
    return RunSync(settings, password, folder, store, callback, log);
}

bool ImapFetchMessageBody(CImapClient& imap, const CString& uidText, ImapMailBody& body,
                          std::vector<ImapMailAttachment>& attachments, CString& log)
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
    // after the folder was selected, until a NOOP lets the server sync.
    const auto find = [&fetched, uid]() {
        return std::find_if(fetched.begin(), fetched.end(), [uid](const ImapFetchedMessage& m) { return m.uid == uid; });
    };
    auto it = find();
    if (it == fetched.end() && imap.Noop() && imap.UidFetch(QByteArray::number(uid), "(UID BODY.PEEK[])", &fetched))
        it = find();
    if (it == fetched.end()) {
        AppendProtocolLog(log, CString::Formatted("Message UID %u no longer exists on the server.", uid));
        return false;
    }
    AppendProtocolLog(log, "IMAP raw MIME binary download succeeded; decoding message body from MIME source.");
    return DecodeDownloadedMessage(it->content, body, attachments, log);
}

bool ImapDownloadMessage(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                         const CString& uid, ImapMailBody& body, std::vector<ImapMailAttachment>& attachments,
                         CString& log)
{
    const std::shared_ptr<std::mutex> operationLock = GetAccountOperationLock(settings);
    std::lock_guard<std::mutex> lock(*operationLock);
    log.Empty();
    attachments.clear();
    const std::shared_ptr<PooledImapSession> session = GetPooledImapSession(settings);
    std::lock_guard<std::mutex> sessionLock(session->mutex);
    if (!EnsureImapSession(*session, settings, password, log) || !SelectPooledImapFolder(*session, folder, log))
        return false;
    if (!ImapFetchMessageBody(*session->imap, uid, body, attachments, log))
        return false;
    session->lastUseTick = GetProtocolTickCount();
    return true;
}

bool ImapDownloadMessages(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                          const std::vector<CString>& uids, const ImapDownloadedMessageCallback& callback, CString& log)
{
    const std::shared_ptr<std::mutex> operationLock = GetAccountOperationLock(settings);
    std::lock_guard<std::mutex> lock(*operationLock);
    log.Empty();
    const std::vector<std::uint32_t> valid = ValidUids(uids);
    if (valid.empty()) {
        AppendProtocolLog(log, "Cannot download message body because the IMAP UID is invalid.");
        return false;
    }
    const std::shared_ptr<PooledImapSession> session = GetPooledImapSession(settings);
    std::lock_guard<std::mutex> sessionLock(session->mutex);
    if (!EnsureImapSession(*session, settings, password, log))
        return false;
    if (!SelectFreshPooledFolder(*session, folder, "IMAP message download failed", log))
        return false;
    bool stopped = false;
    const bool ok = session->imap->UidFetch(FormatImapUidSet(valid), "(UID BODY.PEEK[])", nullptr,
                                            [&](ImapFetchedMessage&& message) {
                                                if (stopped)
                                                    return;
                                                ImapMailBody body;
                                                std::vector<ImapMailAttachment> attachments;
                                                const CString uid = CString::Formatted("%u", message.uid);
                                                if (!DecodeDownloadedMessage(message.content, body, attachments, log)) {
                                                    AppendProtocolLog(log, CString::Formatted(
                                                        "Message UID %u could not be decoded.", message.uid));
                                                    return;
                                                }
                                                if (callback && !callback(uid, body, attachments))
                                                    stopped = true;
                                            });
    if (!ok) {
        AppendKitError(log, "IMAP message download failed", session->imap->LastError());
        return false;
    }
    session->lastUseTick = GetProtocolTickCount();
    return true;
}

bool ImapDownloadAttachments(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                             const CString& uid, std::vector<ImapMailAttachment>& attachments, CString& log)
{
    ImapMailBody scratch;
    return ImapDownloadMessage(settings, password, folder, uid, scratch, attachments, log);
}

bool ImapDownloadPreview(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                         const CString& uid, ImapMailBody& body, std::vector<ImapMailAttachment>& attachments,
                         CString& log, const ImapCancelFlag& cancel, const ImapPreviewBodyCallback& bodyCallback,
                         const ImapPreviewAttachmentCallback& attachmentCallback)
{
    ProtocolTimingScope timing("IMAP phased preview", log);
    log.Empty();
    attachments.clear();
    if (ParseImapUid(uid) == 0) {
        AppendProtocolLog(log, "Cannot download the preview because the IMAP UID is invalid.");
        return false;
    }
    const std::shared_ptr<PooledImapSession> session = GetPooledImapSession(settings);
    std::lock_guard<std::mutex> sessionLock(session->mutex);
    if (!EnsureImapSession(*session, settings, password, log) || !SelectPooledImapFolder(*session, folder, log))
        return false;
    if (!ImapFetchMessageBody(*session->imap, uid, body, attachments, log)) {
        ClosePooledImapSession(*session);
        return false;
    }
    const auto cancelled = [&cancel]() { return cancel && cancel->load(); };
    const int count = static_cast<int>(attachments.size());
    if (bodyCallback)
        bodyCallback(body, count);
    for (int i = 0; i < count && !cancelled(); ++i)
        if (attachmentCallback)
            attachmentCallback(i + 1, count, attachments[static_cast<std::size_t>(i)]);
    session->lastUseTick = GetProtocolTickCount();
    return true;
}

bool ImapSaveMessageAsEml(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                          const CString& uidText, const CString& filePath, CString& log)
{
    const std::shared_ptr<std::mutex> operationLock = GetAccountOperationLock(settings);
    std::lock_guard<std::mutex> lock(*operationLock);
    log.Empty();
    const std::uint32_t uid = ParseImapUid(uidText);
    if (uid == 0) {
        AppendProtocolLog(log, "Cannot copy the message because its IMAP UID is invalid.");
        return false;
    }
    const std::shared_ptr<PooledImapSession> session = GetPooledImapSession(settings);
    std::lock_guard<std::mutex> sessionLock(session->mutex);
    if (!EnsureImapSession(*session, settings, password, log) || !SelectPooledImapFolder(*session, folder, log))
        return false;
    std::vector<ImapFetchedMessage> fetched;
    if (!session->imap->UidFetch(QByteArray::number(uid), "(UID BODY.PEEK[])", &fetched)) {
        AppendProtocolLog(log, session->imap->LastError());
        return false;
    }
    if (fetched.empty() || fetched.front().content.isEmpty()) {
        AppendProtocolLog(log, "The server returned an empty message.");
        return false;
    }
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly) || file.write(fetched.front().content) != fetched.front().content.size()
        || !file.commit()) {
        AppendProtocolLog(log, "Unable to create the .eml attachment file.");
        return false;
    }
    session->lastUseTick = GetProtocolTickCount();
    return true;
}

bool ImapMoveMessages(const ImapConnectionSettings& settings, const CString& password, const CString& sourceFolder,
                      const CString& targetFolder, const std::vector<CString>& uids, CString& log,
                      std::vector<CString>* newUids)
{
    ProtocolTimingScope timing("IMAP batch move", log);
    const std::shared_ptr<std::mutex> operationLock = GetAccountOperationLock(settings);
    std::lock_guard<std::mutex> lock(*operationLock);
    log.Empty();
    if (newUids)
        newUids->clear();
    if (uids.empty())
        return true;
    std::vector<std::uint32_t> valid;
    std::unique_ptr<CImapClient> imap = OpenForBatch(settings, password, sourceFolder, uids,
                                                     "Cannot move messages because their IMAP UIDs are invalid.", valid, log);
    if (!imap)
        return false;
    const QByteArray set = FormatImapUidSet(valid);
    ImapCopyUidReply copyUid;
    bool ok = imap->HasCapability("MOVE") && imap->UidMove(set, targetFolder, &copyUid);
    if (!ok) {
        ok = imap->UidCopy(set, targetFolder, &copyUid);
        if (ok && newUids)
            CollectImapNewUids(copyUid, *newUids);
        ok = ok && imap->UidStore(set, "+FLAGS.SILENT", "(\\Deleted)") && ExpungeMarked(*imap, set);
        if (!ok)
            AppendKitError(log, "IMAP move messages failed", imap->LastError());
    } else if (newUids) {
        CollectImapNewUids(copyUid, *newUids);
    }
    imap->Logout();
    return ok;
}

bool ImapMoveMessage(const ImapConnectionSettings& settings, const CString& password, const CString& sourceFolder,
                     const CString& targetFolder, const CString& uid, CString& log)
{
    return ImapMoveMessages(settings, password, sourceFolder, targetFolder, {uid}, log, nullptr);
}

bool ImapCopyMessage(const ImapConnectionSettings& settings, const CString& password, const CString& sourceFolder,
                     const CString& targetFolder, const CString& uidText, CString& log)
{
    const std::shared_ptr<std::mutex> operationLock = GetAccountOperationLock(settings);
    std::lock_guard<std::mutex> lock(*operationLock);
    log.Empty();
    std::unique_ptr<CImapClient> imap = OpenFolder(settings, password, sourceFolder, log);
    if (!imap)
        return false;
    const std::uint32_t uid = ParseImapUid(uidText);
    const bool ok = uid > 0 && ImapUidExists(*imap, uid, log) && imap->UidCopy(QByteArray::number(uid), targetFolder);
    const CString error = imap->LastError();
    imap->Logout();
    if (!ok)
        AppendKitError(log, "IMAP copy message failed", error);
    return ok;
}

bool ImapDeleteMessages(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                        const std::vector<CString>& uids, CString& log)
{
    ProtocolTimingScope timing("IMAP batch delete", log);
    const std::shared_ptr<std::mutex> operationLock = GetAccountOperationLock(settings);
    std::lock_guard<std::mutex> lock(*operationLock);
    log.Empty();
    if (uids.empty())
        return true;
    std::vector<std::uint32_t> valid;
    std::unique_ptr<CImapClient> imap = OpenForBatch(settings, password, folder, uids,
                                                     "Cannot delete messages because their IMAP UIDs are invalid.", valid, log);
    if (!imap)
        return false;
    const QByteArray set = FormatImapUidSet(valid);
    if (imap->UidStore(set, "+FLAGS.SILENT", "(\\Deleted)") && ExpungeMarked(*imap, set)) {
        imap->Logout();
        return true;
    }
    const CString error = imap->LastError();
    CString scratch;
    bool anyLeft = false;
    for (const std::uint32_t uid : valid)
        anyLeft = ImapUidExists(*imap, uid, scratch) || anyLeft;
    imap->Logout();
    if (!anyLeft && scratch.IsEmpty())
        return true; // already gone: what the caller wanted
    AppendKitError(log, "IMAP delete messages failed", error);
    return false;
}

bool ImapDeleteMessage(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                       const CString& uid, CString& log)
{
    return ImapDeleteMessages(settings, password, folder, {uid}, log);
}

bool ImapSetMessagesFlagged(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                            const std::vector<CString>& uids, bool flagged, CString& log)
{
    ProtocolTimingScope timing("IMAP batch flag update", log);
    const std::shared_ptr<std::mutex> operationLock = GetAccountOperationLock(settings);
    std::lock_guard<std::mutex> lock(*operationLock);
    log.Empty();
    if (uids.empty())
        return true;
    std::vector<std::uint32_t> valid;
    std::unique_ptr<CImapClient> imap = OpenForBatch(settings, password, folder, uids, nullptr, valid, log);
    if (!imap)
        return false;
    log.Empty(); // the sign-in lines are not part of this operation's report
    const bool ok = !valid.empty()
                    && imap->UidStore(FormatImapUidSet(valid), flagged ? "+FLAGS.SILENT" : "-FLAGS.SILENT", "(\\Flagged)");
    if (!ok)
        AppendKitError(log, "IMAP update flag failed",
                       valid.empty() ? CString("No valid IMAP UID was given.") : imap->LastError());
    imap->Logout();
    return ok;
}

bool ImapAppendMessage(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                       const OutgoingMailMessage& message, CString& log)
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
    return ImapAppendRawMessage(settings, password, folder, email.ToBytes(), log);
}

bool ImapAppendRawMessage(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                          const QByteArray& mimeMessage, CString& log)
{
    const std::shared_ptr<std::mutex> operationLock = GetAccountOperationLock(settings);
    std::lock_guard<std::mutex> lock(*operationLock);
    log.Empty();
    std::unique_ptr<CImapClient> imap = CreateImapClient();
    if (!ImapConnectAndLogin(*imap, settings, password, log))
        return false;
    const bool ok = !mimeMessage.isEmpty() && imap->Append(folder, "(\\Seen)", mimeMessage);
    const CString error = mimeMessage.isEmpty() ? CString("The message is empty.") : imap->LastError();
    imap->Logout();
    if (!ok)
        AppendKitError(log, "IMAP append message failed", error);
    return ok;
}
