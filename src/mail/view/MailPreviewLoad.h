#pragma once

#include "mail/backend/ImapMailRecords.h"
#include "mail/backend/MailConnection.h"
#include "mail/backend/MailServices.h"
#include "mail/view/MailPreviewDocument.h"
#include "mail/window/MailHtmlSanitizer.h"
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
    // Without a document, the text it is made of (on the worker thread).
    CString text;
    bool isHtml = false;
    PreviewColors colors;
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

// Posted to the preview pane when a page made on a worker thread is ready
// (lParam: MailPreviewPage).
constexpr int UM_MAIL_PREVIEW_PAGE = WM_APP + 0xDA;

// How much of a message's text the preview shows (some sixty printed
// pages); the message window shows all of it. The web view lays out a
// longer text for many seconds.
constexpr int kPreviewMaxCharacters = 262144;
// A text longer than this is made into its page on a worker thread, so a
// long message never holds the window; a shorter one takes a few
// milliseconds and is shown at once.
constexpr int kPreviewWorkerCharacters = 65536;

// The colours a page may take, chosen on the user-interface thread (they
// come from the settings and the look): the configured mail colours, and
// those of a dark look that plain or uncoloured mail follows.
struct PreviewPageLook
{
    PreviewColors configured;
    bool followLook = false;
    PreviewColors look;
};
// The colours of one text's page: the look's when the look is to be
// followed and the text is plain or HTML that sets no colours of its own.
PreviewColors ChoosePreviewPageColors(const CString& text, bool isHtml, const PreviewPageLook& look);

// The first maxCharacters of a text, cut where nothing breaks: never inside
// an HTML tag or a character's pair of code units.
CString CutPreviewText(const CString& text, bool isHtml, int maxCharacters);

struct MailPreviewPageJob
{
    WindowHandle window;
    int request = 0;
    // The text, or, with fromCache, the cached body of the message.
    CString text;
    bool isHtml = false;
    bool alreadyCut = false; // the text is the beginning of a longer one
    bool fromCache = false;
    int accountId = 0;
    CString folderPath;
    CString uid;
    CString emptyText; // shown when the text holds nothing to show
    PreviewPageLook look;
    CancelFlag cancel;
};

struct MailPreviewPage
{
    int request = 0;
    CString text; // as shown: repaired, and cut at kPreviewMaxCharacters
    bool isHtml = false;
    bool cut = false;
    PreviewColors colors;
    CString document; // the page, pictures blocked
    int blocked = 0;
    CSanitizedMailDocument sanitized; // the page as the web view shows it
};

// The cached HTML body with the "cid:" pictures the cache holds for the
// message put in place; the body as it is when there are none.
CString EmbedCachedInlineImages(int accountId, const CString& folderPath, const CString& uid, const CString& html);

// Repairs the text, cuts it and makes its page with the cached pictures in
// place and the other remote pictures blocked, sanitised for the web view.
MailPreviewPage BuildMailPreviewPage(const MailPreviewPageJob& job);
// The job of "Build e-mail preview": the page, posted to the pane.
void BuildMailPreviewPageWorker(MailPreviewPageJob& job);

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
