#pragma once

#include "mail/backend/ImapMailRecords.h"
#include "mail/backend/MailConnection.h"
#include "mail/backend/MailServices.h"
#include "platform/CString.h"
#include "platform/CancelFlag.h"
#include "platform/PostedMessage.h"

#include <cstdint>
#include <ostream>
#include <vector>

// The background work of the mail preview and the small rules it shows
// with: "Load e-mail preview" downloads a message the cache lacks and
// reports its stages, "Download remote e-mail pictures" fetches the pictures
// of the shown document. Both post result records to the pane and store
// what they downloaded in the message cache themselves.

// Posted to the preview pane (lParam: the result record).
constexpr int UM_MAIL_PREVIEW_READY = WM_APP + 0xD4;
constexpr int UM_REMOTE_PICTURES_PROGRESS = WM_APP + 0xD9;

enum MailPreviewResultKind : int { kPreviewBodyLoaded = 1, kPreviewAttachmentProgress = 2, kPreviewFinished = 3 };

struct MailPreviewJob
{
    WindowHandle window;
    int request = 0;
    int accountId = 0;
    CString folderPath;
    CString uid;
    ImapConnectionSettings settings;
    CString password;
    CancelFlag cancel;
    MailServices services;
};

struct MailPreviewResult
{
    int kind = 0;
    int request = 0;
    int accountId = 0;
    CString uid;
    CString folderPath;
    ImapMailBody body;
    int hasAttachments = 0;
    CString log;
    int success = 0;
    int position = 0; // 1-based, attachment progress only
    int count = 0;
    CString statusText;

    friend bool operator==(const MailPreviewResult&, const MailPreviewResult&) = default;
};

void PrintTo(const MailPreviewResult& r, std::ostream* os);

// The preview's connect and read time-outs: shorter than other operations',
// so a dead server does not hold the pane for long.
constexpr int kPreviewConnectTimeoutSeconds = 15;
constexpr int kPreviewReadTimeoutSeconds = 20;

// The job of "Load e-mail preview".
void LoadPreviewWorker(MailPreviewJob& job);

struct RemotePicturesJob
{
    WindowHandle window;
    int request = 0;
    CString document; // the complete HTML, pictures not blocked
    CancelFlag cancel;
};

enum RemotePicturesResultKind : int { kPicturesProgress = 1, kPicturesFinished = 2 };

struct RemotePicturesResult
{
    int kind = 0;
    int request = 0;
    CString document;
    int downloaded = 0;
    int failed = 0;
    CString error;
    int checked = 0;
    int total = 0;
};

// The job of "Download remote e-mail pictures".
void DownloadRemotePicturesWorker(RemotePicturesJob& job);

// What the cache holds of a message decides whether the preview downloads
// it: an attachment row left over from an earlier, partial download (a
// "attachment-N" name with a multipart type) means the rows are incomplete.
bool IsPlaceholderAttachment(const ImapMailAttachment& attachment);
// True when the cached attachment rows are the message's whole set: at
// least one row and no placeholder, or no rows at all for a message the
// preview has already downloaded completely.
bool IsCachedAttachmentSetComplete(const std::vector<ImapMailAttachment>& rows, bool downloadedCompletely);

// The mark the preview leaves on a message it downloaded completely, so a
// message without attachments (which has no rows to prove it) is not
// downloaded again on every preview. The mark belongs to the cached message
// row: when the row is removed or replaced the mark goes with it.
bool MarkPreviewDownloadComplete(int accountId, const CString& folderPath, const CString& uid, CString& error);
bool IsPreviewDownloadComplete(int accountId, const CString& folderPath, const CString& uid);

// The one address of a From text, lower-cased: the angle address of
// "Name <address>" (a quoted name may hold anything) or a bare address.
// Empty when the text holds no address, several addresses or a malformed
// one; only this address is ever compared with the trusted senders.
CString ExtractTrustedSenderAddress(const CString& from);
// True when the sender's address is on the account's trusted-sender list.
bool IsTrustedPreviewSender(int accountId, const CString& from);

// Texts of the pane.
CString FormatPreviewAttachmentSize(std::uint64_t size);
CString FormatPreviewAttachmentLabel(int count);
CString FormatPreviewSecurityBanner(int blocked, int quarantined);
CString FormatPreviewAttachmentProgress(int position, int count, const CString& fileName);
CString FormatRemotePicturesOutcome(int downloaded, int failed, const CString& error);
