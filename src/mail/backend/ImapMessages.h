#pragma once

#include "mail/backend/ImapMailRecords.h"
#include "mail/backend/ImapSession.h"
#include "platform/CancelFlag.h"

#include <QtCore/QByteArray>

#include <cstdint>
#include <functional>
#include <vector>

struct ImapFetchedMessage;
struct ImapCopyUidReply;
class CImapDownloadHelp;
struct OutgoingMailMessage;

// What a synchronisation keeps of a folder between runs, stored with the
// folder's message cache.
struct ImapFolderSyncState
{
    std::uint32_t uidValidity = 0;     // 0 when none is stored yet
    std::uint32_t completeThrough = 0; // every server UID up to this one has been delivered

    friend bool operator==(const ImapFolderSyncState&, const ImapFolderSyncState&) = default;
};

// The folder's message cache as the synchronisation needs it. Any member
// may be empty: no stored state, nothing to reset, nothing cached.
struct ImapFolderSyncStore
{
    std::function<bool(ImapFolderSyncState& state, CString& error)> load;
    std::function<bool(const ImapFolderSyncState& state, CString& error)> save;
    // Drops every cached row of the folder (its UIDVALIDITY changed).
    std::function<bool(CString& error)> resetFolder;
    // The UIDs above the given one whose headers are cached already.
    std::function<std::vector<std::uint32_t>(std::uint32_t above)> cachedUidsAbove;
    // Drops the cached messages of UID up to `through` that are not among the
    // server's UIDs (expunged by another client or gone meanwhile).
    std::function<bool(const std::vector<std::uint32_t>& onServer, std::uint32_t through, CString& error)> removeGone;
};

// Headers of the folder newer than the highest known UID, newest first in
// windows of 50, one callback per header. Pooled.
bool ImapSyncFolder(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                    const ImapHeaderCallback& callback, CString& log, const CString& highestKnownUid,
                    const MailServices& services = DefaultMailServices());
// The same with the folder's stored state: a changed UIDVALIDITY resets the
// folder, and UIDs a cancelled or failed run left out are fetched again.
// The state is loaded once the sign-in went through, before the folder is
// selected.
bool ImapSyncFolderWithStore(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                             const ImapFolderSyncStore& store, const ImapHeaderCallback& callback, CString& log,
                             const MailServices& services = DefaultMailServices());

bool ImapDownloadPreview(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                         const CString& uid, ImapMailBody& body, std::vector<ImapMailAttachment>& attachments,
                         CString& log, const CancelFlag& cancel, const ImapPreviewBodyCallback& bodyCallback,
                         const ImapPreviewAttachmentCallback& attachmentCallback,
                         const MailServices& services = DefaultMailServices());
bool ImapDownloadMessage(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                         const CString& uid, ImapMailBody& body, std::vector<ImapMailAttachment>& attachments,
                         CString& log, const MailServices& services = DefaultMailServices());
// Downloads several full messages with one command (operation lock, then
// pooled), each decoded and handed over as it arrives; false from the
// callback stops handing over. UIDs no longer on the server are skipped.
using ImapDownloadedMessageCallback = std::function<bool(const CString& uid, const ImapMailBody& body,
                                                         const std::vector<ImapMailAttachment>& attachments)>;
bool ImapDownloadMessages(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                          const std::vector<CString>& uids, const ImapDownloadedMessageCallback& callback, CString& log,
                          const MailServices& services = DefaultMailServices());
// One received message: its header record (from the message's own header,
// the server's flags and size), its body and its checked attachments.
struct ImapReceivedMessage
{
    ImapMailMessage header;
    ImapMailBody body;
    std::vector<ImapMailAttachment> attachments;
    // The body text as the message cache stores it (repaired, UTF-8), made
    // on the decoding thread so the cache's writer only writes; null when
    // not made (the store makes it then from body.text). A body whose bytes
    // were that text already (UTF-8 with nothing to repair) is only here:
    // its body.text is empty.
    QByteArray cacheBodyText;
};
using ImapReceivedMessageCallback = std::function<bool(ImapReceivedMessage&& message)>;
// Receives whole messages with one command (operation lock, then pooled):
// they are decoded and checked on worker threads while the connection keeps
// reading, and handed over on the calling thread in the server's order;
// false from the callback stops handing over. UIDs no longer on the server
// are skipped, and so (logged) is a message that cannot be decoded.
bool ImapReceiveMessages(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                         const std::vector<CString>& uids, const ImapReceivedMessageCallback& callback, CString& log,
                         const MailServices& services = DefaultMailServices());
// UIDs that come while a receive runs: asked for (on one of its threads)
// whenever its connections have nothing left to download; it may wait for
// them, and says false when no more will come.
using ImapMoreUids = std::function<bool(std::vector<CString>& uids)>;
// The same on connections of its own, without waiting for the account's
// other operations: a receive that runs while the folder's header walk still
// holds the account's session. With more given, the download goes on with
// what it gives (on several connections) until it says no more will come;
// uids may then be empty, and the connections are opened at once. The walk
// has read each message's header: a message's header holds only its UID,
// size and flags, the texts are not decoded a second time. The first
// connection logs in once mayLogIn, when given, says so. Connections lent
// through help while the download runs read beside its own.
bool ImapReceiveMessagesBeside(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                               const std::vector<CString>& uids, const ImapReceivedMessageCallback& callback,
                               CString& log, const MailServices& services = DefaultMailServices(),
                               const ImapMoreUids& more = {}, const ImapMayLogIn& mayLogIn = {},
                               CImapDownloadHelp* help = nullptr);
bool ImapDownloadAttachments(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                             const CString& uid, std::vector<ImapMailAttachment>& attachments, CString& log,
                             const MailServices& services = DefaultMailServices());
bool ImapSaveMessageAsEml(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                          const CString& uid, const CString& filePath, CString& log,
                          const MailServices& services = DefaultMailServices());
// The download core: the folder is selected on imap.
bool ImapFetchMessageBody(CImapClient& imap, const CString& uid, ImapMailBody& body,
                          std::vector<ImapMailAttachment>& attachments, CString& log,
                          const MailServices& services = DefaultMailServices());
ImapMailMessage MakeImapMailMessage(const ImapFetchedMessage& fetched, std::uint32_t uid);

bool ImapMoveMessages(const ImapConnectionSettings& settings, const CString& password, const CString& sourceFolder,
                      const CString& targetFolder, const std::vector<CString>& uids, CString& log,
                      std::vector<CString>* newUids, const MailServices& services = DefaultMailServices());
bool ImapMoveMessage(const ImapConnectionSettings& settings, const CString& password, const CString& sourceFolder,
                     const CString& targetFolder, const CString& uid, CString& log,
                     const MailServices& services = DefaultMailServices());
bool ImapCopyMessage(const ImapConnectionSettings& settings, const CString& password, const CString& sourceFolder,
                     const CString& targetFolder, const CString& uid, CString& log,
                     const MailServices& services = DefaultMailServices());
bool ImapDeleteMessages(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                        const std::vector<CString>& uids, CString& log,
                        const MailServices& services = DefaultMailServices());
bool ImapDeleteMessage(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                       const CString& uid, CString& log, const MailServices& services = DefaultMailServices());
bool ImapSetMessagesFlagged(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                            const std::vector<CString>& uids, bool flagged, CString& log,
                            const MailServices& services = DefaultMailServices());
// Builds the message (a sent copy) and appends it to the folder, flagged \Seen.
bool ImapAppendMessage(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                       const OutgoingMailMessage& message, CString& log,
                       const MailServices& services = DefaultMailServices());
// Appends finished MIME bytes to the folder, flagged \Seen; a folder the
// server says to create first (TRYCREATE) is created and the append repeated.
bool ImapAppendRawMessage(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                          const QByteArray& mimeMessage, CString& log,
                          const MailServices& services = DefaultMailServices());

// The new UIDs of a COPYUID response code (as text, in the server's order).
void CollectImapNewUids(const ImapCopyUidReply& reply, std::vector<CString>& newUids);
