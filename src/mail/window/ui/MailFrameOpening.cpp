/*
 * Opens message windows for a row of the mail view, a new mail, a draft, a reply or forward, and a
 * stored message file. Each opener gathers its data, builds a CMailFrame, gives it services, host
 * and content, and hands it to one helper that either creates the window or deletes it. A reply
 * takes two more steps around its opener: the source's missing headers are filled in before the
 * window is built, and forwarded attachments are added once it exists. The one state kept between
 * calls is a counter that numbers the folders for forwarded files.
 */
#include "mail/window/ui/MailFrameOpening.h"

#include "mail/backend/MailAccount.h"
#include "mail/backend/MailQueueRecords.h"
#include "mail/backend/MailContacts.h"
#include "mail/backend/MailMimeDecode.h"
#include "mail/backend/MessageCache.h"
#include "mail/security/RemotePictures.h"
#include "mail/view/MailPreviewLoad.h"
#include "mail/view/MailRowBuilding.h"
#include "mail/view/ui/MailReportModel.h"
#include "mail/window/AttachmentOpening.h"
#include "mail/window/MailReading.h"
#include "mail/window/MailRecipientCompletion.h"
#include "mail/window/MailReply.h"
#include "mail/window/MailReplyHeaders.h"
#include "mail/window/MessageFileHelpers.h"
#include "mail/window/ui/MailFrame.h"
#include "mail/window/ui/WorkerWait.h"
#include "core/BackgroundOperation.h"
#include "platform/mime/MimeCodecs.h"
#include "platform/mime/MimeMessage.h"
#include "platform/ui/WaitCursor.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRect>

#include <algorithm>
#include <atomic>

namespace {

// Shows the window; deletes it when it cannot be made.
CMailFrame* Show(CMailFrame* frame)
{
    if (frame->CreateModeless(false))
        return frame;
    // The frame passed in is gone after this, so callers go on with the returned pointer only.
    delete frame;
    return nullptr;
}

} // namespace

CMailFrame* OpenMessageWindowForRow(const MailGridRow& row, QWidget* owner, const MailServices& services,
                                    const MailWindowReports& reports, IOrganizerHost* host)
{
    auto* frame = new CMailFrame(&row, false, false, owner);
    frame->SetMailServices(services);
    frame->SetHost(host);
    if (row.accountId > 0)
        frame->SetAccountId(row.accountId);
    ImapMailBody body;
    int found = 0;
    CString error;
    // A cached body counts only when the lookup succeeds, reports a hit and has text. A stored but
    // empty body is treated as missing, so an IMAP message is then downloaded.
    const bool cached = row.accountId > 0
                        && LoadCachedMessageBody(row.accountId, row.folderPath, row.message.uid, body, &found, error)
                        && found && !body.text.IsEmpty();
    ImapConnectionSettings connection;
    bool imap = false;
    std::vector<MailAccount> accounts;
    // imap stays false when the accounts cannot be read, none has the row's id, or the account
    // gives no IMAP settings. The connection is then passed on but no download is asked for.
    if (row.accountId > 0 && LoadMailAccounts(accounts, error))
        for (const MailAccount& account : accounts)
            if (account.id == row.accountId)
                imap = MakeImapServerSettings(account, connection);
    // The last argument asks for the download. It must agree with the body chosen below: the
    // downloading placeholder is shown in exactly the case where this is true.
    frame->SetSourceMessage(connection, row.folderPath, row.message.uid, row.accountId, !cached && imap);
    // The callbacks are copied into the connections, so the reports object need not outlive this
    // call.
    if (QObject* receiver = reports.receiver.data()) {
        // Delete and a category chosen in the window reach the message and
        // its row; the receiver being gone ends both.
        if (reports.deleteRequested)
            QObject::connect(
                frame, &CMailFrame::MessageDeleteRequested, receiver,
                [report = reports.deleteRequested](int accountId, const QString& folder, const QString& uid) {
                    report(accountId, CString(folder), CString(uid));
                });
        if (reports.categoryChanged)
            QObject::connect(frame, &CMailFrame::MessageCategoryChanged, receiver,
                             [report = reports.categoryChanged](int accountId, const QString& folder,
                                                                const QString& uid, int category) {
                                 report(accountId, CString(folder), CString(uid), category);
                             });
    }
    // Format 1 is HTML. Its inline pictures are put into the text from the cache first, since the
    // page has no other source for them; any other format is shown as plain text.
    if (cached)
        frame->SetBody(body.format == 1
                           ? EmbedCachedInlineImages(row.accountId, row.folderPath, row.message.uid, body.text)
                           : body.text,
                       body.format == 1);
    else if (imap)
        frame->SetBody(kDownloadingBodyText, false);
    else
        // Nothing can bring the body (a POP3 account's message, an account
        // that is gone): say so instead of waiting for ever.
        frame->SetBody(kBodyNotDownloadedText, false);
    return Show(frame);
}

CMailFrame* OpenNewMailWindow(QWidget* owner, const MailServices& services, IOrganizerHost* host, int fromAccountId)
{
    auto* frame = new CMailFrame(true, owner);
    frame->SetMailServices(services);
    frame->SetHost(host);
    frame->SetInitialFromAccount(fromAccountId);
    // The empty body is passed as HTML, so a new mail starts in the same format as a reply.
    frame->SetBody(CString(), true);
    return Show(frame);
}

CMailFrame* OpenDraftWindow(const MailDraft& draft, QWidget* owner, const MailServices& services, IOrganizerHost* host)
{
    auto* frame = new CMailFrame(true, owner);
    frame->SetMailServices(services);
    frame->SetHost(host);
    // The draft brings its own content, so no separate body is set here.
    frame->LoadDraft(draft);
    return Show(frame);
}

CMailFrame* OpenReplyOrForwardWindow(int kind, const MailReplySource& source, int accountId, const CString& ownAddress,
                                     QWidget* owner, const MailServices& services, IOrganizerHost* host)
{
    // Any kind other than 1 and 2 is taken as a plain reply.
    const MailReplyKind replyKind = kind == 1   ? MailReplyKind::ReplyAll
                                    : kind == 2 ? MailReplyKind::Forward
                                                : MailReplyKind::Reply;
    const MailReplyRecipients recipients = BuildReplyRecipients(replyKind, source, ownAddress);
    // The quoted page is HTML even when the source is plain text, which is why the body is set as
    // HTML below.
    const CString page = BuildQuotedComposePage(source.from, source.to, source.subject, source.date, source.body,
                                                source.bodyIsHtml, replyKind == MailReplyKind::Forward);
    auto* frame = new CMailFrame(false, owner);
    frame->SetMailServices(services);
    frame->SetHost(host);
    frame->SetAccountId(accountId);
    frame->SetComposeFields(recipients.to, recipients.cc, CString(), ReplySubject(replyKind, source.subject));
    // The thread headers are built from the ids in the source, so a caller must have filled those
    // in before opening the window.
    const MailReplyThread thread = BuildReplyThread(source);
    frame->SetThreadHeaders(thread.inReplyTo, thread.references);
    frame->SetBody(page, true);
    return Show(frame);
}

void CompleteReplySource(MailReplySource& source, int accountId, const CString& folder, const CString& uid,
                         const MailServices& services)
{
    // Only a message with an account, a folder and a uid can be looked up; for others the source
    // stays as it is.
    if (accountId < 1 || folder.IsEmpty() || uid.IsEmpty())
        return;
    MailReplyHeaders headers;
    bool ok = false;
    MailThreadIds thread;
    {
        // The block ends the wait cursor as soon as the worker is done. The results are captured
        // by reference, which holds only because this function does not go on before the worker
        // has finished. Since events are handled meanwhile, a caller must check afterwards that
        // its own window still exists.
        const CWaitCursor wait;
        // The inputs are copies: the row and the window they come from may
        // go while events are handled.
        RunOnWorkerAndWait(CString(L"Read e-mail reply headers"),
                           [&ok, &headers, &thread, accountId, folder = CString(folder), uid = CString(uid),
                            services = MailServices(services)]() {
                               CString ignored;
                               LoadCachedThreadIds(accountId, folder, uid, thread, ignored);
                               ok = ResolveReplyHeaders(accountId, folder, uid, headers, services);
                           });
    }
    // The three ids are replaced together, so they describe one message, and only when the source
    // has no message id. This comes before the check of ok: the thread is kept even when the
    // headers could not be read.
    if (source.messageId.IsEmpty()) {
        source.messageId = thread.messageId;
        source.inReplyTo = thread.inReplyTo;
        source.references = thread.references;
    }
    if (!ok)
        return;
    source.cc = headers.cc;
    source.replyTo = headers.replyTo;
}

void AttachForwardedAttachments(CMailFrame* target, const std::vector<ImapMailAttachment>& attachments)
{
    if (!target)
        return;
    CString error;
    const CString base = GetOpenedAttachmentsFolder(error);
    if (base.IsEmpty())
        return;
    // Each call gets a folder of its own, forward-1, then forward-2, so two forwards in one run do
    // not overwrite each other's files. The counter is atomic, so the numbers stay distinct across
    // threads too.
    static std::atomic<int> counter{0};
    const QString folder = QDir(base.q()).filePath(QStringLiteral("forward-%1").arg(counter.fetch_add(1) + 1));
    if (!QDir().mkpath(folder))
        return;
    // The files are private mail, so only the user may enter the folder.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    int position = 0;
    for (const ImapMailAttachment& attachment : attachments) {
        // Skipped attachments are counted too. With three attachments and the second blocked, the
        // files are numbered 1 and 3; the number in front keeps two attachments of the same name
        // apart.
        ++position;
        if (attachment.securityBlocked || attachment.data.isEmpty())
            continue;
        const CString name = MakeSafeAttachmentFileName(attachment.fileName, position);
        const CString path = CString(QDir(folder).filePath(QStringLiteral("%1-%2").arg(position).arg(name.q())));
        if (WriteAttachmentFile(attachment, path, error))
            target->AddAttachmentPath(path);
    }
}

CMailFrame* OpenEmlFileWindow(const CString& emlPath, QWidget* owner, bool listEveryPart, const MailServices& services,
                              IOrganizerHost* host)
{
    QFile file(emlPath.q());
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray bytes = file.readAll();
    CMimeMessage email;
    // An unreadable, empty or unparsable file ends here, before a window exists that would need
    // deleting.
    if (bytes.isEmpty() || !email.LoadFromBytes(bytes) || !email.Root())
        return nullptr;
    const CMimeEntity& root = *email.Root();
    // Every part carries its scan verdict before the window lists it.
    std::vector<ImapMailAttachment> parts;
    ExtractKitAttachments(email, parts, services);
    // Related items are the pictures the HTML refers to by content id. They are added as inline
    // parts so that they can be embedded below and then stay out of the attachment list.
    if (!listEveryPart) {
        for (int i = 0; i < email.NumRelatedItems(); ++i) {
            const CMimeEntity& item = email.RelatedItem(i);
            ImapMailAttachment related;
            related.fileName = item.FileName();
            related.contentType = CString(QString::fromLatin1(item.MediaType()));
            related.contentId = item.ContentId();
            related.isInline = 1;
            related.data = item.DecodedBody();
            JudgeAttachment(std::move(related), parts, services);
        }
    }
    CString html = email.HtmlBody();
    if (!listEveryPart && !html.IsEmpty()) {
        CString embedded;
        // A count of zero means nothing was embedded, and the original HTML is kept.
        if (EmbedInlineImages(html, parts, embedded) > 0)
            html = embedded;
    }
    std::vector<ImapMailAttachment> listed;
    // With one inline logo and one PDF only the PDF is listed, unless every part was asked for.
    for (const ImapMailAttachment& part : parts)
        if (listEveryPart || !part.isInline)
            listed.push_back(part);
    // Address headers are split on the raw text before decoding, so a comma
    // inside an encoded display name stays in the name.
    const auto addresses = [&root](const char* name) { return MimeDecodeAddressListHeader(root.RawHeader(name)); };
    auto* frame = new CMailFrame(addresses("From"), JoinReplyAddresses(addresses("To")), CString(), email.Subject(),
                                 !listed.empty(), -1, owner);
    frame->SetReplyHeaders(JoinReplyAddresses(addresses("Cc")), JoinReplyAddresses(addresses("Reply-To")));
    if (!html.IsEmpty())
        frame->SetBody(html, true);
    else
        frame->SetBody(email.PlainTextBody(), false);
    frame->SetMailServices(services);
    frame->SetHost(host);
    // The window is given no server folder or uid, so these parts are all it has; LoadAttachments
    // then runs its action at once instead of downloading.
    frame->SetReceivedAttachments(listed, true);
    return Show(frame);
}

QRect DefaultMailFrameGeometry(const QRect& available, const QRect& ownerFrame)
{
    constexpr int kWidth = 1000;
    constexpr int kHeight = 760;
    // At most nine tenths of the screen: 1920 x 1080 gives the full 1000 x 760, while 1024 x 768
    // gives 921 x 691.
    const int width = std::min(kWidth, available.width() * 9 / 10);
    const int height = std::min(kHeight, available.height() * 9 / 10);
    QRect rect(0, 0, width, height);
    const bool ownerShown = ownerFrame.isValid() && available.intersects(ownerFrame);
    rect.moveCenter(ownerShown ? ownerFrame.center() : available.center());
    // Right and bottom are corrected first, left and top last, so the top left corner wins. On a
    // screen 1920 wide with the owner centred at 1800, the window would run from 1301 to 2300 and
    // is moved to 920 to 1919.
    if (rect.right() > available.right())
        rect.moveRight(available.right());
    if (rect.bottom() > available.bottom())
        rect.moveBottom(available.bottom());
    if (rect.left() < available.left())
        rect.moveLeft(available.left());
    if (rect.top() < available.top())
        rect.moveTop(available.top());
    return rect;
}
