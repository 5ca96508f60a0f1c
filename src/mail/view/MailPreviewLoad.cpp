/*
 * Downloads previewed messages and their remote pictures, turns message text into sanitised pages,
 * and supplies the sender check and texts that go with them. The workers take a job, do their work
 * through the mail cache and the document functions, and post heap-allocated results to the job's
 * window under the job's request number. They test the cancel flag before posting, so a cancelled
 * job goes quiet. A download stores the body as soon as it arrives, then the attachments, and
 * marks the message complete last. Page building reads that cached body back, cuts and repairs it,
 * picks colours, blocks remote pictures and sanitises the outcome.
 */
#include "mail/view/MailPreviewLoad.h"

#include "mail/backend/ImapMessages.h"
#include "mail/backend/MessageCache.h"
#include "mail/backend/SenderLists.h"
#include "mail/security/RemotePictures.h"
#include "platform/Sqlite.h"

#include <memory>
#include <utility>

namespace {

// One row per completely downloaded message, keyed by its id in folder_messages. Both functions
// that use the table run this first, so a cache that lacks it gains it on first use.
const char* const kCreateMarkTable = "CREATE TABLE IF NOT EXISTS preview_downloads (message_row INTEGER PRIMARY KEY);";

// Copies the job's identity into each result along with the stage's own values, so a result can be
// matched to its message without the job. Ownership of the record passes to Post.
void PostPreviewUpdate(const MailPreviewJob& job, int kind, const ImapMailBody& body, int hasAttachments, int success,
                       int position, int count, const CString& statusText, const CString& log)
{
    auto result = std::make_unique<MailPreviewResult>();
    result->kind = kind;
    result->request = job.request;
    result->accountId = job.accountId;
    result->uid = job.uid;
    result->folderPath = job.folderPath;
    result->body = body;
    result->hasAttachments = hasAttachments;
    result->log = log;
    result->success = success;
    result->position = position;
    result->count = count;
    result->statusText = statusText;
    job.window.Post(UM_MAIL_PREVIEW_READY, std::move(result));
}

// Stamps the job's request number on the result, so callers need not set it. Progress and the
// finished document travel under the same message and differ in kind.
void PostPictures(const RemotePicturesJob& job, std::unique_ptr<RemotePicturesResult> result)
{
    result->request = job.request;
    job.window.Post(UM_REMOTE_PICTURES_PROGRESS, std::move(result));
}

// Rejects spaces and control characters (0x20 and below) and the punctuation that has a meaning of
// its own in a From header. The at sign passes here; its count is checked by the caller.
bool IsAddressCharacter(QChar c)
{
    return c.unicode() > 0x20 && c != QLatin1Char('<') && c != QLatin1Char('>') && c != QLatin1Char('"')
           && c != QLatin1Char(',') && c != QLatin1Char(';') && c != QLatin1Char('(') && c != QLatin1Char(')')
           && c != QLatin1Char('[') && c != QLatin1Char(']') && c != QLatin1Char('\\') && c != QLatin1Char(':');
}

bool IsWellFormedAddress(const QString& address)
{
    // indexOf gives -1 when there is no at sign and 0 when nothing stands before it, so one test
    // covers both. Equal first and last positions prove there is exactly one.
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    if (at <= 0 || at != address.lastIndexOf(QLatin1Char('@')) || at == address.size() - 1)
        return false;
    for (QChar c : address)
        if (!IsAddressCharacter(c))
            return false;
    const QString domain = address.mid(at + 1);
    return !domain.startsWith(QLatin1Char('.')) && !domain.endsWith(QLatin1Char('.'));
}

} // namespace

// Prints the body as a character count, which keeps a long message from flooding the output.
void PrintTo(const MailPreviewResult& r, std::ostream* os)
{
    *os << "{kind " << r.kind << ", request " << r.request << ", " << r.accountId << "/" << r.folderPath.ToStdString()
        << "/" << r.uid.ToStdString() << ", success " << r.success << ", " << r.position << " of " << r.count << ", \""
        << r.statusText.ToStdString() << "\", body " << r.body.text.GetLength() << " chars, log \""
        << r.log.ToStdString() << "\"}";
}

// The callbacks report while the download runs, and the code after it finishes the work. The pane
// gets the body first, then attachment progress, perhaps the body again with inline pictures, and
// finally the finished result.
void LoadPreviewWorker(MailPreviewJob& job)
{
    bool bodyReported = false;
    int count = 0;
    ImapMailBody body;
    std::vector<ImapMailAttachment> attachments;
    CString log;
    const auto onBody = [&](const ImapMailBody& loaded, int attachmentCount) {
        // Both values are kept for the code after the download: count goes into the later results,
        // and bodyReported decides which closing result is posted.
        count = attachmentCount;
        bodyReported = true;
        if (IsCancelled(job.cancel))
            return;
        CString error;
        // The body is cached before any attachment is reported, so it is kept even if the rest
        // fails. A failed store is not passed on; the pane still gets the text.
        StoreCachedMessageBody(job.accountId, job.folderPath, job.uid, loaded, error);
        PostPreviewUpdate(job, kPreviewBodyLoaded, loaded, attachmentCount > 0 ? 1 : 0, 1, 0, attachmentCount,
                          CString(L"Message body loaded."), CString());
    };
    const auto onAttachment = [&](int position, int attachmentCount, const ImapMailAttachment& attachment) {
        if (IsCancelled(job.cancel))
            return;
        PostPreviewUpdate(job, kPreviewAttachmentProgress, ImapMailBody{}, attachmentCount > 0 ? 1 : 0, 1, position,
                          attachmentCount, attachment.fileName, CString());
    };
    const bool ok = ImapDownloadPreview(job.settings, job.password, job.folderPath, job.uid, body, attachments, log,
                                        job.cancel, onBody, onAttachment, job.services);
    // A cancelled job posts no closing result and leaves the completion mark unset, though its
    // body may already be in the cache.
    if (IsCancelled(job.cancel))
        return;
    if (ok) {
        CString error;
        // Format 1 is HTML. Its inline pictures can be put in place only now that the attachments
        // are here, so the cached body is replaced and a second body result is posted. With no
        // picture embedded, the first one stands.
        if (body.format == 1) {
            CString rewritten;
            if (EmbedInlineImages(body.text, attachments, rewritten) > 0) {
                body.text = rewritten;
                StoreCachedMessageBody(job.accountId, job.folderPath, job.uid, body, error);
                PostPreviewUpdate(job, kPreviewBodyLoaded, body, count > 0 ? 1 : 0, 1, 0, count,
                                  CString(L"Inline pictures ready."), CString());
            }
        }
        const bool stored = StoreCachedAttachments(job.accountId, job.folderPath, job.uid, attachments, error);
        SetCachedHasAttachment(job.accountId, job.folderPath, job.uid, attachments.empty() ? 0 : 1, error);
        // The mark is set only once the attachments are stored. Set earlier, it would make an
        // empty set of rows pass for a message without attachments.
        if (stored)
            MarkPreviewDownloadComplete(job.accountId, job.folderPath, job.uid, error);
    }
    // If the body was reported, the closing result tells whether the whole download worked.
    // Otherwise an empty body result with success 0 carries the failure and its log.
    if (bodyReported)
        PostPreviewUpdate(job, kPreviewFinished, ImapMailBody{}, count > 0 ? 1 : 0, ok ? 1 : 0, 0, count,
                          CString(L"Attachment scanning complete."), log);
    else
        PostPreviewUpdate(job, kPreviewBodyLoaded, ImapMailBody{}, 0, 0, 0, 0, CString(), log);
}

void DownloadRemotePicturesWorker(RemotePicturesJob& job)
{
    const RemoteImageProgress progress = [&](std::size_t checked, std::size_t total) {
        if (IsCancelled(job.cancel))
            return;
        auto result = std::make_unique<RemotePicturesResult>();
        result->kind = kPicturesProgress;
        result->checked = static_cast<int>(checked);
        result->total = static_cast<int>(total);
        PostPictures(job, std::move(result));
    };
    // Built here with the pictures still unblocked, because the downloader needs their addresses
    // to find them.
    if (job.document.IsEmpty())
        job.document = BuildPreviewDocument(job.text, job.isHtml, job.colors);
    auto result = std::make_unique<RemotePicturesResult>();
    result->kind = kPicturesFinished;
    RemoteImageCache::DownloadAndRewrite(job.document, result->document, result->downloaded, result->failed,
                                         result->error, job.cancel, progress);
    if (IsCancelled(job.cancel))
        return;
    // A run that yields no document hands back the one it started from, so the pane has a page to
    // show beside the counts and the error.
    if (result->document.IsEmpty())
        result->document = job.document;
    PostPictures(job, std::move(result));
}

// Text not flagged as HTML is still tested for markup, since mail that sets its own colours could
// become unreadable on the look's background. Such mail gets the configured colours even while the
// look is followed.
PreviewColors ChoosePreviewPageColors(const CString& text, bool isHtml, const PreviewPageLook& look)
{
    if (!look.followLook)
        return look.configured;
    const bool html = isHtml || LooksLikeHtml(text);
    return html && SetsOwnPreviewColors(text) ? look.configured : look.look;
}

CString CutPreviewText(const CString& text, bool isHtml, int maxCharacters)
{
    if (text.GetLength() <= maxCharacters)
        return text;
    const QString& s = text.q();
    qsizetype end = maxCharacters;
    // Ending on a high surrogate would leave half a character, so the cut moves back by one unit.
    if (end > 0 && s.at(end - 1).isHighSurrogate())
        --end;
    if (isHtml || LooksLikeHtml(text)) {
        // A tag cut in two would swallow what follows it.
        const qsizetype open = s.lastIndexOf(QLatin1Char('<'), end - 1);
        // A last "<" with no ">" after it means the cut falls inside a tag, so the text ends
        // before that tag. With a limit of 6, "ab<img src=x>" has its "<" at 2 and no ">" in the
        // first six characters, which leaves "ab".
        if (open >= 0 && s.lastIndexOf(QLatin1Char('>'), end - 1) < open)
            end = open;
    }
    return CString(s.left(end));
}

CString EmbedCachedInlineImages(int accountId, const CString& folderPath, const CString& uid, const CString& html)
{
    // A cheap test that spares a database read for bodies without inline pictures. It ignores
    // case, as URL schemes do.
    if (!html.q().contains(QLatin1String("cid:"), Qt::CaseInsensitive))
        return html;
    std::vector<ImapMailAttachment> attachments;
    CString error;
    CString embedded;
    if (!LoadCachedContentIdParts(accountId, folderPath, uid, attachments, error)
        || EmbedInlineImages(html, attachments, embedded) == 0)
        return html;
    return embedded;
}

// The order matters: the text is cut before it is repaired, so the work stays bounded; colours are
// chosen from the text that will be shown; sanitising comes last, so it also covers the pictures
// put in from the cache.
MailPreviewPage BuildMailPreviewPage(const MailPreviewPageJob& job)
{
    MailPreviewPage page;
    page.request = job.request;
    page.isHtml = job.isHtml;
    // Only the beginning that is shown is read, repaired and made into the
    // page; of a cached body, only it is read out of the cache.
    CString text = job.text;
    page.cut = job.alreadyCut;
    if (job.fromCache) {
        ImapMailBody body;
        int found = 0;
        bool more = false;
        CString error;
        // A little more than is shown, so the cut below can fall where no
        // tag breaks.
        if (LoadCachedMessageBodyStart(job.accountId, job.folderPath, job.uid, kPreviewMaxCharacters + 1024, body, more,
                                       &found, error)
            && found) {
            text = body.format == 1 ? EmbedCachedInlineImages(job.accountId, job.folderPath, job.uid, body.text)
                                    : body.text;
            page.isHtml = body.format == 1;
            // The page counts as cut when the cache holds more than was read, even if the part
            // read needs no further cutting.
            page.cut = page.cut || more;
        }
    }
    if (text.GetLength() > kPreviewMaxCharacters) {
        page.cut = true;
        text = CutPreviewText(text, page.isHtml, kPreviewMaxCharacters);
    }
    page.text = CleanMailBodyText(text);
    // Replaces text that is empty after repair. The replacement is plain text, so the HTML flag
    // must be cleared or it would be treated as markup.
    if (page.text.IsEmpty()) {
        page.text = job.emptyText;
        page.isHtml = false;
    }
    page.colors = ChoosePreviewPageColors(page.text, page.isHtml, job.look);
    PreviewPictureSource pictures;
    pictures.rewriteCachedRemoteImages = [](const CString& html, CString& rewritten) {
        return RewriteCachedRemoteImages(html, rewritten);
    };
    page.document = BuildBlockedPreviewDocument(page.text, page.isHtml, page.blocked, pictures, page.colors);
    page.sanitized = SanitizeMailDocument(page.document);
    return page;
}

void BuildMailPreviewPageWorker(MailPreviewPageJob& job)
{
    // Checked before the work to skip a page nobody waits for, and again afterwards because the
    // job can be cancelled while the page is being built.
    if (IsCancelled(job.cancel))
        return;
    auto page = std::make_unique<MailPreviewPage>(BuildMailPreviewPage(job));
    if (!IsCancelled(job.cancel))
        job.window.Post(UM_MAIL_PREVIEW_PAGE, std::move(page));
}

bool IsPlaceholderAttachment(const ImapMailAttachment& attachment)
{
    return attachment.fileName.q().toLower().startsWith(QLatin1String("attachment-"))
           && attachment.contentType.q().toLower().startsWith(QLatin1String("multipart/"));
}

// An empty set of rows proves nothing by itself, as it looks the same before a download as after
// one that found no attachments. The completion mark settles that case, while a placeholder
// overrules the mark.
bool IsCachedAttachmentSetComplete(const std::vector<ImapMailAttachment>& rows, bool downloadedCompletely)
{
    for (const ImapMailAttachment& row : rows)
        if (IsPlaceholderAttachment(row))
            return false;
    return !rows.empty() || downloadedCompletely;
}

bool MarkPreviewDownloadComplete(int accountId, const CString& folderPath, const CString& uid, CString& error)
{
    CSqliteDatabase db;
    if (!OpenFolderCache(accountId, folderPath, db, error) || !db.Exec(kCreateMarkTable, error))
        return false;
    // The SELECT turns account, folder and uid into the row id, so the message must already be
    // cached; without a matching row nothing is inserted. OR IGNORE makes marking a message twice
    // harmless.
    CSqliteStatement insert = db.Prepare("INSERT OR IGNORE INTO preview_downloads (message_row) SELECT id FROM "
                                         "folder_messages WHERE account_id = ? AND folder_path = ? AND uid = ?;",
                                         error);
    if (!insert.IsValid())
        return false;
    insert.BindInt(1, accountId);
    insert.BindText(2, folderPath);
    insert.BindText(3, uid);
    return insert.Run(error);
}

// A cache that cannot be opened or queried counts as not downloaded. The join demands that the
// marked message row still exists.
bool IsPreviewDownloadComplete(int accountId, const CString& folderPath, const CString& uid)
{
    CSqliteDatabase db;
    CString error;
    if (!OpenFolderCache(accountId, folderPath, db, error) || !db.Exec(kCreateMarkTable, error))
        return false;
    CSqliteStatement query = db.Prepare("SELECT 1 FROM preview_downloads p JOIN folder_messages m ON m.id = "
                                        "p.message_row WHERE m.account_id = ? AND m.folder_path = ? AND m.uid = ?;",
                                        error);
    if (!query.IsValid())
        return false;
    query.BindInt(1, accountId);
    query.BindText(2, folderPath);
    query.BindText(3, uid);
    return query.Step(error) == CSqliteStatement::StepResult::Row;
}

// Scans the text once, tracking quotes and nested comments, and gives up on anything ambiguous. In
// "B, A" <...> with its quotes, the comma is skipped as part of the name; without them it would
// read as a list and give an empty result.
CString ExtractTrustedSenderAddress(const CString& from)
{
    const QString text = from.q().trimmed();
    // One pass outside quoted names and comments: where the angle address
    // starts and ends, and whether a second address follows.
    bool quoted = false;
    int comment = 0;
    qsizetype open = -1;
    qsizetype close = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('\\'))
                ++i;
            else if (c == QLatin1Char('"'))
                quoted = false;
            continue;
        }
        if (comment > 0) {
            if (c == QLatin1Char('('))
                ++comment;
            else if (c == QLatin1Char(')'))
                --comment;
            continue;
        }
        if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char('(')) {
            ++comment;
        } else if (c == QLatin1Char(',') || c == QLatin1Char(';')) {
            // A separator outside quotes and comments means several addresses or a group, and no
            // single sender can be picked from that.
            return CString(L"");
        } else if (c == QLatin1Char('<')) {
            if (open >= 0)
                return CString(L"");
            open = i;
        } else if (c == QLatin1Char('>')) {
            if (open < 0 || close >= 0)
                return CString(L"");
            close = i;
        } else if (close >= 0 && !c.isSpace()) {
            return CString(L""); // text after the angle address
        }
    }
    // An unclosed quote, comment or angle bracket leaves the address uncertain, so the result is
    // empty.
    if (quoted || comment > 0 || (open >= 0) != (close >= 0))
        return CString(L"");
    const QString address = (open >= 0 ? text.mid(open + 1, close - open - 1) : text).trimmed().toLower();
    return IsWellFormedAddress(address) ? CString(address) : CString(L"");
}

// Fails closed: a From text without one clear address, or a list that cannot be loaded, gives
// false.
bool IsTrustedPreviewSender(int accountId, const CString& from)
{
    const CString address = ExtractTrustedSenderAddress(from);
    if (address.IsEmpty())
        return false;
    std::vector<CString> trusted;
    CString error;
    return LoadTrustedSenders(accountId, trusted, error) && SenderMatchesList(address, trusted);
}

// Steps by 1024: 1023 shows as bytes, 1536 as "1.5 KB" and 1572864 as "1.5 MB".
CString FormatPreviewAttachmentSize(std::uint64_t size)
{
    if (size >= 1048576)
        return CString::Formatted(L"%.1f MB", static_cast<double>(size) / 1048576.0);
    if (size < 1024)
        return CString::Formatted(L"%I64u bytes", size);
    return CString::Formatted(L"%.1f KB", static_cast<double>(size) / 1024.0);
}

CString FormatPreviewAttachmentLabel(int count)
{
    return count == 1 ? CString(L"Attachment (1)") : CString::Formatted(L"Attachments (%d)", count);
}

// Empty when nothing was blocked. The quarantine wording appears only if some attachments are held
// there.
CString FormatPreviewSecurityBanner(int blocked, int quarantined)
{
    if (blocked <= 0)
        return CString(L"");
    const CString plural = blocked == 1 ? CString(L"") : CString(L"s");
    if (quarantined == 0)
        return CString::Formatted(L"SECURITY WARNING: %d attachment%s blocked by Tavmora security scanning.", blocked,
                                  plural);
    return CString::Formatted(
        L"SECURITY WARNING: %d attachment%s blocked; %d held in Tavmora Quarantine. Use Mail > Quarantine to review.",
        blocked, plural, quarantined);
}

CString FormatPreviewAttachmentProgress(int position, int count, const CString& fileName)
{
    // The position is capped at the count, so a report of 4 among 3 reads "3 of 3".
    return CString::Formatted(L"Downloading and scanning attachment %d of %d: %s", std::min(position, count), count,
                              fileName);
}

CString FormatRemotePicturesOutcome(int downloaded, int failed, const CString& error)
{
    CString text = CString::Formatted(L"Downloaded %d remote picture(s); %d failed safety or download checks.",
                                      downloaded, failed);
    if (!error.IsEmpty())
        text += CString(L" ") + error;
    return text;
}
