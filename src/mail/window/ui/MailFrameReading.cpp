// The reading side of the message window: the body, remote pictures, the
// received attachments, replies and printing.
#include "mail/window/ui/MailFrame.h"

#include "core/ui/EditCommandIds.h"
#include "core/ui/EditFrameView.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MessageCache.h"
#include "mail/security/RemotePictures.h"
#include "mail/window/AttachmentOpening.h"
#include "mail/view/MailPreviewDocument.h"
#include "mail/window/MailReading.h"
#include "mail/window/MailReadingJobs.h"
#include "mail/window/MailReply.h"
#include "mail/window/MailReplyHeaders.h"
#include "mail/window/MessageFileHelpers.h"
#include "mail/window/ui/MailDialogBar1.h"
#include "mail/window/ui/MailFrameOpening.h"
#include "mail/window/ui/MailWebView2Ctrl.h"
#include "platform/Chooser.h"
#include "platform/Prompter.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtGui/QPalette>
#include <QtPrintSupport/QPrinter>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>

namespace {

void Inform(const CString& text, PromptIcon icon = PromptIcon::Information)
{
    AppMessageBox(text, icon, PromptButtons::Ok);
}

} // namespace

// Body ----------------------------------------------------------------------------

void CMailFrame::ShowBody(const CString& text, bool isHtml)
{
    // m_bodyText is what replies quote and what the picture download starts from, so it is kept
    // apart from the document that is shown, which may carry an editor style or blocked pictures.
    m_bodyText = RepairComposeText(text);
    m_bodyIsHtml = isHtml;
    if (m_htmlViewInUse && m_htmlView) {
        CString document;
        // Only a plain text body being composed gets the plain compose page; a read message of
        // either format, and an HTML body being composed, go through BuildReadHtml.
        if (!IsComposeMode() || isHtml)
            document = BuildReadHtml(m_bodyText, isHtml);
        else
            document = BuildPlainComposeHtml(m_bodyText);
        // The editor follows a dark look; a read message keeps its mail colours.
        if (IsComposeMode()) {
            const QPalette palette = QGuiApplication::palette();
            const QColor base = palette.color(QPalette::Base);
            // A base colour with a lightness under 128 of 255 counts as dark. The style goes into
            // the shown document only, and ReadEditorHtml takes it out again.
            if (base.lightness() < 128)
                document = AddEditorLookStyle(document, base, palette.color(QPalette::Text));
        }
        m_picturesBlocked = false;
        // The order matters. Pictures already in the cache are put in first, so they do not count
        // as blocked. The result is then stored in m_bodyText before the rest is blocked, because
        // the download needs the remote addresses that blocking takes out of the shown document.
        // From here the stored text is HTML, even if the message was plain.
        if (!IsComposeMode() && m_blockRemotePictures) {
            CString rewritten;
            if (RewriteCachedRemoteImages(document, rewritten) > 0)
                document = rewritten;
            m_bodyText = document;
            m_bodyIsHtml = true;
            bool blocked = false;
            document = BlockRemotePictures(document, blocked);
            m_picturesBlocked = blocked;
        }
        // Printing refuses while this is false, so it is cleared before the new document goes in.
        m_documentReady = false;
        // The window trusts no sender (that is the preview's): its bar only
        // offers the download.
        m_htmlView->ShowPicturesBanner(m_picturesBlocked, false);
        m_htmlView->SetEditable(IsComposeMode());
        m_htmlView->SetHtml(document);
        m_htmlView->SetEditable(IsComposeMode());
        if (IsComposeMode()) {
            m_htmlView->setFocus(Qt::OtherFocusReason);
            m_htmlView->MoveCaretToStart();
        }
    } else if (m_pBodyView) {
        m_pBodyView->setPlainText(m_bodyText.q());
        if (IsComposeMode()) {
            m_pBodyView->moveCursor(QTextCursor::Start);
            m_pBodyView->setAlignment(Qt::AlignLeft);
            m_pBodyView->setFocus(Qt::OtherFocusReason);
        }
    }
    Q_EMIT BodyShown();
}

void CMailFrame::GetBodyText(CString& text) const
{
    // With the HTML view this is the stored text, not what is in the editor at the moment;
    // ReadEditorHtml asks the editor itself and answers through a callback.
    if (m_htmlViewInUse)
        text = m_bodyText;
    else
        CEditFrameDialog::GetBodyText(text);
}

void CMailFrame::ReadEditorHtml(std::function<void(bool ok, const CString& html)> done)
{
    // Without the HTML view, done runs before this function returns; with it, done waits for the
    // view's answer. A caller must cope with both.
    if (!m_htmlViewInUse || !m_htmlView) {
        CString text;
        GetBodyText(text);
        done(true, text);
        return;
    }
    // The look's style is the editor's, not the message's.
    m_htmlView->GetHtml(
        this, [done = std::move(done)](bool ok, const CString& html) { done(ok, RemoveEditorLookStyle(html)); });
}

void CMailFrame::StartBodyLoad()
{
    // The request holds all that the worker needs, and the result comes back to this window as a
    // posted message, handled in OnBodyLoaded.
    OpenedMailLoadRequest request;
    request.window = WindowHandle(this);
    request.connection = m_connection;
    request.folder = m_folder;
    request.uid = m_uid;
    request.sourceAccountId = m_sourceAccountId;
    request.services = m_services;
    RunOpenedMailLoad(std::move(request), UM_MAIL_BODY_LOADED);
}

void CMailFrame::OnBodyLoaded(CPostedMessage& message)
{
    // The wait is over whatever came back, so the flag is cleared before the result is looked at.
    m_loadBodyPending = false;
    auto* result = message.Record<OpenedMailLoadResult>();
    // A result for another folder or uid is dropped, so a late answer cannot replace the message
    // now shown.
    if (!result || result->folder != m_folder || result->uid != m_uid)
        return;
    if (!result->success) {
        CString text = kBodyNotDownloadedText;
        // A copy is trimmed to test for a blank log; the text shown keeps the log as it came.
        CString log = result->log;
        if (!log.Trim().IsEmpty())
            text += CString(L"\r\n\r\nServer details:\r\n") + result->log;
        ShowBody(text, false);
        return;
    }
    // A message deleted in the meantime is not cached, or its entries would come back after the
    // delete. Cache errors are ignored, because the display below uses the result and not the
    // cache.
    if (result->accountId > 0 && !m_sourceMessageDeleted) {
        CString ignored;
        StoreCachedMessageBody(result->accountId, m_folder, m_uid, result->body, ignored);
        StoreCachedAttachments(result->accountId, m_folder, m_uid, result->attachments, ignored);
        SetCachedHasAttachment(result->accountId, m_folder, m_uid, result->attachments.empty() ? 0 : 1, ignored);
    }
    m_attachments = std::move(result->attachments);
    // The body load brought the attachments too, so LoadAttachments need not fetch them again.
    m_attachmentsLoaded = true;
    m_hasAttachments = !m_attachments.empty();
    RefreshAttachmentList();
    Q_EMIT AttachmentsChanged();
    ShowBody(result->body.text, result->body.format == 1);
}

// Remote pictures -------------------------------------------------------------------

void CMailFrame::OnDownloadRemotePictures(CPostedMessage& message)
{
    (void)message;
    // The flag is true only while a read message has pictures held back, so a request at any other
    // time does nothing.
    if (IsComposeMode() || !m_picturesBlocked)
        return;
    OpenedMailPicturesRequest request;
    request.window = WindowHandle(this);
    // m_bodyText still has the remote addresses, as ShowBody stored it before blocking them.
    request.html = BuildReadHtml(m_bodyText, m_bodyIsHtml);
    // Cleared before the download starts, so a second request while it runs is turned away by the
    // check above.
    m_picturesBlocked = false;
    if (m_htmlView)
        m_htmlView->ShowPicturesBanner(false);
    RunOpenedMailPictures(std::move(request), UM_MAIL_PICTURES_DOWNLOADED);
}

void CMailFrame::OnPicturesDownloaded(CPostedMessage& message)
{
    auto* result = message.Record<OpenedMailPicturesResult>();
    if (!result)
        return;
    // The user has asked for the pictures, so a later ShowBody no longer blocks them. One failed
    // picture is enough to set m_picturesBlocked again, which lets another request through.
    m_blockRemotePictures = false;
    m_picturesBlocked = result->failed > 0;
    // The stored text now holds the downloaded result, so a reply or forward quotes that too.
    m_bodyText = result->html;
    m_bodyIsHtml = true;
    if (m_htmlViewInUse && m_htmlView) {
        m_documentReady = false;
        // The result is already a whole document, so it goes to the view directly and not through
        // ShowBody, which would build it again.
        m_htmlView->SetHtml(m_bodyText);
        m_htmlView->SetEditable(false);
    }
    CString status = CString::Formatted(L"Downloaded %d remote picture(s); %d failed safety or download checks.",
                                        result->downloaded, result->failed);
    if (!result->error.IsEmpty())
        status += CString(L" ") + result->error;
    SetStatusText(status);
    Q_EMIT BodyShown();
}

// Received attachments -----------------------------------------------------------------

CString CMailFrame::DisplayAttachmentName(const ImapMailAttachment& attachment, int position) const
{
    // The list uses the same naming as saving and opening, so the user sees the cleaned name and
    // not the raw one from the message.
    return MakeSafeAttachmentFileName(attachment.fileName, position);
}

// Runs next once the attachments are there: at once when they are loaded or there is nothing to
// load, else after the download. It also runs after a failed download, so next must check
// m_attachments itself, and as it may run much later it must not rely on the window still being
// there.
void CMailFrame::LoadAttachments(std::function<void()> next)
{
    const bool applies = !IsComposeMode() && !m_folder.IsEmpty() && !m_uid.IsEmpty();
    if (!applies || (m_attachmentsLoaded && !m_attachmentsDownloading)) {
        if (next)
            next();
        return;
    }
    // Queued before the check for a running download, so a second request joins the first. A
    // double click followed by Save As makes one download, and both actions then run in that
    // order.
    if (next)
        m_afterAttachments.push_back(std::move(next));
    if (m_attachmentsDownloading)
        return;
    // This marks the attempt, not its success. While the download runs, m_attachmentsDownloading
    // still sends callers to the queue; after it, they go on with whatever list there is.
    m_attachmentsLoaded = true;
    if (m_sourceAccountId > 0) {
        std::vector<ImapMailAttachment> cached;
        int any = 0;
        CString error;
        // An empty list from the cache is not taken as an answer; the server is asked instead.
        if (LoadCachedAttachments(m_sourceAccountId, m_folder, m_uid, cached, &any, error) && !cached.empty()) {
            m_attachments = std::move(cached);
            m_hasAttachments = true;
            RefreshAttachmentList();
            Q_EMIT AttachmentsChanged();
            // The queue is moved out before it is run, because an action may call LoadAttachments
            // again and change it during the loop.
            auto pending = std::move(m_afterAttachments);
            m_afterAttachments.clear();
            for (auto& action : pending)
                action();
            return;
        }
    }
    // The download runs on a worker; what was asked for continues when the
    // attachments arrive.
    m_attachmentsDownloading = true;
    // Override cursors are stacked, so this one needs exactly one restore, made in
    // OnAttachmentsDownloaded.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    OpenedMailLoadRequest request;
    request.window = WindowHandle(this);
    request.connection = m_connection;
    request.folder = m_folder;
    request.uid = m_uid;
    request.sourceAccountId = m_sourceAccountId;
    request.services = m_services;
    RunOpenedMailAttachmentsLoad(std::move(request), UM_MAIL_ATTACHMENTS_LOADED);
}

void CMailFrame::OnAttachmentsDownloaded(CPostedMessage& message)
{
    auto* result = message.Record<OpenedMailAttachmentsResult>();
    // Restored only when a download was running, to match the one cursor set when it started.
    if (m_attachmentsDownloading)
        QApplication::restoreOverrideCursor();
    m_attachmentsDownloading = false;
    // A failed result or one for another message is not stored, but the code after this block
    // still runs, so the waiting actions are not left hanging.
    if (result && result->success && result->folder == m_folder && result->uid == m_uid) {
        if (m_sourceAccountId > 0 && !m_sourceMessageDeleted) {
            CString ignored;
            StoreCachedAttachments(m_sourceAccountId, m_folder, m_uid, result->attachments, ignored);
            SetCachedHasAttachment(m_sourceAccountId, m_folder, m_uid, result->attachments.empty() ? 0 : 1, ignored);
        }
        // An empty result leaves the attachments the window already has.
        if (!result->attachments.empty()) {
            m_attachments = std::move(result->attachments);
            m_hasAttachments = true;
            // The row's attachment flag may just have changed, so the view is painted again.
            if (m_ownerView)
                m_ownerView->update();
        }
    }
    RefreshAttachmentList();
    Q_EMIT AttachmentsChanged();
    // Last, so the actions find the new attachments and a refreshed list.
    auto pending = std::move(m_afterAttachments);
    m_afterAttachments.clear();
    for (auto& action : pending)
        action();
}

void CMailFrame::OnAttachmentButton()
{
    if (IsComposeMode())
        OnAttachFile();
    else
        OnSaveAttachmentsAs();
}

void CMailFrame::OnDeleteAttachment()
{
    if (!IsComposeMode())
        return;
    const int row = SelectedAttachmentRow();
    // A negative row means that nothing is selected.
    if (row < 0) {
        Inform(L"Select an attachment to delete.");
        return;
    }
    RemoveAttachmentToSend(row);
}

void CMailFrame::OnAttachmentContextMenu(const QPoint& pos)
{
    QTreeWidgetItem* item = m_attachmentList->itemAt(pos);
    // A click below the last row has no item, and so no menu.
    if (!item)
        return;
    // Both commands act on the selected row and not on the click position, so the clicked item is
    // selected first.
    m_attachmentList->setCurrentItem(item);
    item->setSelected(true);
    MenuChoiceRequest request;
    const int command = IsComposeMode() ? ID_MAIL_DELETE_ITEM : ID_MAIL_SAVE_ATTACHMENTS_AS;
    request.items.push_back({command, IsComposeMode() ? CString(L"Delete") : CString(L"Save As...")});
    // itemAt takes viewport coordinates, so the position is mapped from the viewport too; mapping
    // from the list itself would be off by its header and frame.
    const QPoint global = m_attachmentList->viewport()->mapToGlobal(pos);
    request.hasPosition = true;
    request.x = global.x();
    request.y = global.y();
    request.owner = this;
    const int chosen = ChooseMenuItem(request);
    if (chosen == ID_MAIL_DELETE_ITEM)
        OnDeleteAttachment();
    else if (chosen == ID_MAIL_SAVE_ATTACHMENTS_AS)
        OnSaveAttachmentsAs();
}

void CMailFrame::OnAttachmentDoubleClicked(int row)
{
    if (IsComposeMode() || row < 0)
        return;
    // Before loading, a row does not stand for an attachment of its own, so the first one is
    // opened whichever row was clicked.
    const bool placeholder = !m_attachmentsLoaded && m_attachments.empty();
    const int index = placeholder ? 0 : row;
    QPointer<CMailFrame> self(this);
    LoadAttachments([self, index]() {
        // The window may have been closed during the download, or the download may have brought
        // fewer attachments than the row clicked.
        if (!self || index >= static_cast<int>(self->m_attachments.size()))
            return;
        // Loading refreshes the list, so the selection is made again.
        if (QTreeWidgetItem* item = self->m_attachmentList->topLevelItem(index)) {
            self->m_attachmentList->setCurrentItem(item);
            item->setSelected(true);
        }
        self->OpenAttachment(index);
    });
}

void CMailFrame::OpenAttachment(int index)
{
    if (index < 0 || index >= static_cast<int>(m_attachments.size()))
        return;
    const ImapMailAttachment& attachment = m_attachments[static_cast<std::size_t>(index)];
    // An attached message opens in a window of ours, never on the desktop.
    if (IsAttachedEmail(attachment) && !attachment.securityBlocked && !attachment.data.isEmpty()) {
        CString error;
        const CString folder = GetOpenedAttachmentsFolder(error);
        if (!folder.IsEmpty()) {
            CString name = MakeSafeAttachmentFileName(attachment.fileName, index + 1);
            // The name gets the .eml ending if it lacks one, in any case: "Invoice" becomes
            // "Invoice.eml", and "Invoice.EML" is left alone.
            if (!name.q().endsWith(QLatin1String(".eml"), Qt::CaseInsensitive))
                name += L".eml";
            // The folder is named after the process and the attachment's number: the first
            // attachment in process 4711 goes to message-4711-1. Other running instances therefore
            // use other folders.
            const QString path =
                QDir(folder.q())
                    .filePath(QStringLiteral("message-%1-%2").arg(QCoreApplication::applicationPid()).arg(index + 1));
            QDir().mkpath(path);
            const CString file = CString(QDir(path).filePath(name.q()));
            // Opening the same attachment again finds the earlier copy here, so it is removed and
            // written afresh.
            QFile::remove(file.q());
            if (WriteAttachmentFile(attachment, file, error)
                && OpenEmlFileWindow(file, this, true, m_services, GetHost()))
                return;
        }
    }
    // An empty opener is the real desktop.
    const AttachmentOpenResult result = ::OpenAttachment(attachment, index + 1, m_services.desktop);
    if (result.status == AttachmentOpenStatus::Opened)
        return;
    // A quarantined attachment has its own fixed text; any other failure shows the opener's
    // message, or nothing when that is empty.
    if (result.status == AttachmentOpenStatus::Blocked) {
        Inform(L"This attachment is quarantined and cannot be opened.", PromptIcon::Warning);
        return;
    }
    if (!result.message.IsEmpty())
        Inform(result.message, PromptIcon::Warning);
}

void CMailFrame::OnSaveAttachmentsAs()
{
    if (IsComposeMode())
        return;
    QPointer<CMailFrame> self(this);
    // Read before loading, because the load refreshes the list and may lose the selection.
    const int selected = SelectedAttachmentRow();
    LoadAttachments([self, selected]() {
        if (!self)
            return;
        if (self->m_attachments.empty()) {
            Inform(L"This message does not have any downloadable attachments.");
            return;
        }
        int index = selected;
        // A single attachment needs no selection. With three and none selected, the index stays
        // negative and the user is asked to choose.
        if (self->m_attachments.size() == 1)
            index = 0;
        if (index < 0 || index >= static_cast<int>(self->m_attachments.size())) {
            Inform(L"Select an attachment to save.");
            return;
        }
        self->SaveAttachment(index);
    });
}

void CMailFrame::SaveAttachment(int index)
{
    // The index is not checked here; the caller must pass a valid one.
    const ImapMailAttachment& attachment = m_attachments[static_cast<std::size_t>(index)];
    FileChoiceRequest request;
    request.kind = FileChoiceKind::SaveFile;
    request.caption = L"Save Attachment As";
    request.fileName = MakeSafeAttachmentFileName(attachment.fileName, index + 1);
    request.filter = L"All Files (*)";
    request.confirmOverwrite = true;
    request.owner = this;
    const CString path = ChooseFile(request);
    // An empty path means the user cancelled.
    if (path.IsEmpty())
        return;
    CString error;
    // For a blocked attachment the file at the path is not removed first, and this branch goes on
    // to the warning below, with the error text that WriteAttachmentFile gave.
    if (attachment.securityBlocked) {
        WriteAttachmentFile(attachment, path, error);
    } else {
        // The dialog asked before replacing; the file is written afresh.
        QFile::remove(path.q());
        if (WriteAttachmentFile(attachment, path, error))
            return;
    }
    Inform(error.IsEmpty() ? CString(L"Unable to save the attachment.") : error, PromptIcon::Warning);
}

void CMailFrame::OnAttachFile()
{
    if (!IsComposeMode())
        return;
    FileChoiceRequest request;
    request.kind = FileChoiceKind::OpenFiles;
    request.caption = L"Attach File";
    request.filter = L"All Files (*)";
    request.owner = this;
    const std::vector<CString> files = ChooseFiles(request);
    if (files.empty())
        return;
    // The number added is taken from the list's growth and not from the number of files chosen:
    // with three chosen and one refused by the check, the message says two.
    const std::size_t before = m_attachmentsToSend.size();
    for (const CString& file : files) {
        CString error;
        // The name is what follows the last slash: in /docs/report.pdf it is at 5, and Mid(6)
        // gives report.pdf. Without a slash ReverseFind gives -1, and Mid(0) keeps the whole text.
        const int slash = file.ReverseFind(L'/');
        if (CheckAttachmentFile(file, file.Mid(slash + 1), error, m_services))
            AddAttachmentPath(file);
        else
            Inform(error, PromptIcon::Warning);
    }
    const std::size_t added = m_attachmentsToSend.size() - before;
    if (added == 0)
        Inform(L"No new attachments were added.");
    else
        Inform(CString::Formatted(L"%Iu attachment%s added.", added, added == 1 ? L"" : L"s"));
    RefreshAttachmentList();
}

// Replies --------------------------------------------------------------------------

CMailFrame* CMailFrame::ReplyOrForwardFromWindow(int kind)
{
    if (IsComposeMode())
        return nullptr;
    MailReplySource source;
    source.from = GetReadFrom();
    source.to = GetReadTo();
    source.cc = m_replyCc;
    source.replyTo = m_replyTo;
    source.subject = GetReadSubject();
    source.date = GetReadDate();
    GetBodyText(source.body);
    // The text is tested as well as the flag, so HTML stored as plain text is still quoted as
    // HTML.
    source.bodyIsHtml = m_bodyIsHtml || LooksLikeHtml(source.body);
    // A reply or forward continues the message's thread.
    LoadReplySourceThread(source, m_sourceAccountId, m_folder, m_uid);
    // A message of a server folder: its Cc and Reply-To are not on the list
    // row the window was opened from.
    if (kind != 2 && m_replyCc.IsEmpty() && m_replyTo.IsEmpty() && m_sourceAccountId > 0) {
        // CompleteReplySource handles events while it waits, so this window may be closed and
        // deleted during the call. No member may be touched after it until self has been checked.
        QPointer<CMailFrame> self(this);
        CompleteReplySource(source, m_sourceAccountId, m_folder, m_uid, m_services);
        if (!self)
            return nullptr;
        // Kept in the window, so the next reply from it skips the lookup if either one was found.
        m_replyCc = source.cc;
        m_replyTo = source.replyTo;
    }
    CString ownAddress;
    std::vector<MailAccount> accounts;
    CString error;
    // ownAddress stays empty when the accounts cannot be read or none matches.
    if (m_accountId > 0 && LoadMailAccounts(accounts, error))
        for (const MailAccount& account : accounts)
            if (account.id == m_accountId)
                ownAddress = account.emailAddress;
    // The new window is given the view this one came from as its owner, not this window.
    QWidget* owner = m_ownerView ? m_ownerView.data() : nullptr;
    if (kind != 2)
        return OpenReplyOrForwardWindow(kind, source, m_accountId, ownAddress, owner, m_services, GetHost());
    CMailFrame* target = OpenReplyOrForwardWindow(kind, source, m_accountId, ownAddress, owner, m_services, GetHost());
    if (!target)
        return nullptr;
    // The forward window is shown at once and its attachments follow when they are loaded, perhaps
    // after a download. By then either window may have been closed, so both are held through
    // guarded pointers.
    QPointer<CMailFrame> forward(target);
    QPointer<CMailFrame> self(this);
    LoadAttachments([self, forward]() {
        if (self && forward)
            AttachForwardedAttachments(forward, self->m_attachments);
    });
    return target;
}

// Printing ----------------------------------------------------------------------------

void CMailFrame::OnPrint(int id)
{
    if (m_htmlViewInUse && m_htmlView) {
        // The page loads on its own time after SetHtml, and printing before it is ready could give
        // an empty or partial page.
        if (!m_documentReady) {
            Inform(L"The e-mail content is still loading. Try Print again in a moment.");
            return;
        }
        m_htmlView->Print();
        return;
    }
    if (!m_pBodyView) {
        Inform(L"There is no printable e-mail content available.");
        return;
    }
    // The plain text view has its own print commands, so the id is passed on to it.
    m_pBodyView->GetCommandMap().Execute(id);
}

bool CMailFrame::PrintTo(QPrinter* printer, std::function<void(bool ok)> done)
{
    // False means that nothing was started and done will not be called. After true, done is called
    // when printing ends, and the printer must stay alive until then.
    if (!printer || !m_htmlViewInUse || !m_htmlView || !m_documentReady)
        return false;
    QWebEngineView* view = m_htmlView->WebView();
    // Connected before printing starts so the signal cannot be missed, and for one signal only, or
    // done would run again at the next print. With this window as the context, the connection ends
    // when the window goes, and done is then not called.
    connect(
        view, &QWebEngineView::printFinished, this,
        [done = std::move(done)](bool ok) {
            if (done)
                done(ok);
        },
        Qt::SingleShotConnection);
    view->print(printer);
    return true;
}

bool CMailFrame::PrintToPdf(const CString& filePath, std::function<void(bool ok)> done)
{
    // The same terms as PrintTo: false means done is never called, true means it follows once the
    // file is finished or has failed.
    if (!m_htmlViewInUse || !m_htmlView || !m_documentReady)
        return false;
    QWebEnginePage* page = m_htmlView->WebView()->page();
    // The page reports the end of PDF output with the file path and a success flag; only the flag
    // is passed on, since the caller chose the path.
    connect(
        page, &QWebEnginePage::pdfPrintingFinished, this,
        [done = std::move(done)](const QString&, bool ok) {
            if (done)
                done(ok);
        },
        Qt::SingleShotConnection);
    page->printToPdf(filePath.q());
    return true;
}
