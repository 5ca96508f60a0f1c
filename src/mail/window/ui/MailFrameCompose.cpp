/*
 * Runs the compose side of a mail window: it binds the commands, watches keyboard and mouse input,
 * and handles sending, drafts, templates, pasting and formatting. Sending, saving a draft and
 * saving a template share one path: ReadComposeFields brings the header fields into the members,
 * then TakeComposeSnapshot gathers them with the body and hands the result to a callback. That
 * callback may run later, because the HTML editor is read asynchronously, so callbacks that need
 * the frame hold it in a QPointer and test it. InstallComposeCommands has to run first, since it
 * creates the m_composeDrafts object that the draft and send code dereferences without a check.
 */
#include "mail/window/ui/MailFrame.h"

#include "core/AppFolders.h"
#include "core/ui/EditCommandIds.h"
#include "core/ui/EditFrameView.h"
#include "core/ui/RibbonBarEx.h"
#include "mail/backend/ImapMessages.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MailConnection.h"
#include "mail/window/MailCompose.h"
#include "mail/window/MailComposeSpool.h"
#include "mail/window/MailDrafts.h"
#include "mail/window/MailReading.h"
#include "mail/window/MailTemplates.h"
#include "mail/window/MessageFileHelpers.h"
#include "mail/window/SignatureContent.h"
#include "mail/window/ui/MailDialogBar2.h"
#include "mail/window/ui/MailWebView2Ctrl.h"
#include "platform/Chooser.h"
#include "platform/PrivateFiles.h"
#include "platform/Prompter.h"
#include "platform/ui/RibbonBar.h"

#include <QtCore/QBuffer>
#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>

#include <array>

namespace {

constexpr int kAutosaveMilliseconds = 30000;
// 20 MiB, compared with the size of the PNG bytes as they lie on the clipboard; exactly this size
// is still accepted.
constexpr qsizetype kMaxClipboardPictureBytes = 20971520;

// One editing command of the HTML editor.
enum class EditorValue { None, FontColor, FontName, FontSize, Highlight, Fixed };
// Ties a command id to the name the HTML editor knows it by and says where its argument comes
// from. ExecEditorCommand looks rows up by id, so an id may appear only once.
struct EditorCommandRow
{
    int id;
    const wchar_t* command;
    EditorValue value;
    // Set only in rows marked Fixed; the other rows keep it null and it must not be read for them.
    const wchar_t* fixedValue;
};

// The array size has to match the number of rows: one row too many does not compile, while a
// missing one leaves a zeroed entry with a null command name. Grow and shrink set the fixed sizes
// 4 and 2, so repeating them does not step any further.
constexpr std::array<EditorCommandRow, 17> kEditorCommands{{
    {ID_FORMAT_BULLETS, L"InsertUnorderedList", EditorValue::None, nullptr},
    {ID_FORMAT_CENTER, L"JustifyCenter", EditorValue::None, nullptr},
    {ID_FORMAT_ALIGN_LEFT, L"JustifyLeft", EditorValue::None, nullptr},
    {ID_FORMAT_ALIGN_RIGHT, L"JustifyRight", EditorValue::None, nullptr},
    {ID_FORMAT_BOLD, L"Bold", EditorValue::None, nullptr},
    {ID_FORMAT_CLEAR, L"RemoveFormat", EditorValue::None, nullptr},
    {ID_FORMAT_FONT_COLOR, L"ForeColor", EditorValue::FontColor, nullptr},
    {ID_FORMAT_SHRINK_FONT, L"FontSize", EditorValue::Fixed, L"2"},
    {ID_FORMAT_FONT, L"FontName", EditorValue::FontName, nullptr},
    {ID_FORMAT_GROW_FONT, L"FontSize", EditorValue::Fixed, L"4"},
    {ID_FORMAT_ITALIC, L"Italic", EditorValue::None, nullptr},
    {ID_FORMAT_FONT_SIZE, L"FontSize", EditorValue::FontSize, nullptr},
    {ID_FORMAT_STRIKETHROUGH, L"StrikeThrough", EditorValue::None, nullptr},
    {ID_FORMAT_HIGHLIGHT, L"BackColor", EditorValue::Highlight, nullptr},
    {ID_FORMAT_UNDERLINE, L"Underline", EditorValue::None, nullptr},
    {ID_EDIT_CLEAR, L"Delete", EditorValue::None, nullptr},
    {ID_EDIT_PASTE, L"Paste", EditorValue::None, nullptr},
}};

// Gives the #RRGGBB form and drops the alpha channel; for example 255, 255, 0 becomes #FFFF00.
CString ColorText(const QColor& color)
{
    return CString::Formatted(L"#%02X%02X%02X", color.red(), color.green(), color.blue());
}

// The clipboard's text formats of copied mail: UTF-16 (little endian)
// ending in a zero.
CString ClipboardUtf16Text(const QByteArray& bytes)
{
    QString text;
    // Takes two bytes at a time, low byte first, so 48 00 69 00 00 00 gives "Hi". The bound i + 1
    // leaves out an odd byte at the end.
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        // The casts to unsigned char matter: a plain char of 0x80 or more may be negative and
        // would set the wrong high bits when combined.
        const char16_t c = static_cast<char16_t>(static_cast<unsigned char>(bytes[i])
                                                 | (static_cast<unsigned char>(bytes[i + 1]) << 8));
        if (c == 0)
            break;
        text += QChar(c);
    }
    return CString(text);
}

void WarningBox(const CString& text)
{
    AppMessageBox(text, PromptIcon::Warning);
}

std::vector<MailFileAttachment> ToFileAttachments(const std::vector<MailAttachmentToSend>& attachments)
{
    std::vector<MailFileAttachment> out;
    for (const MailAttachmentToSend& a : attachments)
        out.push_back({a.path, a.fileName, a.contentType});
    return out;
}

std::vector<MailAttachmentToSend> ToWindowAttachments(const std::vector<MailFileAttachment>& attachments)
{
    std::vector<MailAttachmentToSend> out;
    for (const MailFileAttachment& a : attachments)
        out.push_back({a.filePath, a.fileName, a.contentType});
    return out;
}

// Walks up the QObject parents and starts with the object itself, so a widget counts as inside
// itself. Dialogs that have the frame as parent count as inside too, and a null object gives
// false.
bool IsInside(const QObject* object, const QWidget* ancestor)
{
    for (; object; object = object->parent())
        if (object == ancestor)
            return true;
    return false;
}

} // namespace

// Filters the input of one compose window before it reaches its widgets.
class CComposeInputFilter : public QObject
{
public:
    // The frame is also the QObject parent, so the filter is destroyed with it at the latest and
    // m_frame needs no check.
    explicit CComposeInputFilter(CMailFrame* frame) : QObject(frame), m_frame(frame) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override { return m_frame->FilterComposeEvent(watched, event); }

private:
    CMailFrame* m_frame;
};

// A minimized window needs showNormal, because show alone would leave it minimized. Raising
// changes the stacking order and activating asks for the keyboard focus, so both are called. A
// null window is ignored.
void BringWindowToFront(QWidget* window)
{
    if (!window)
        return;
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
}

// Embeds the picture in the tag itself as a base64 data URI, so the HTML refers to no outside
// file. Empty bytes give an empty string, which PasteClipboardPicture takes as failure. The
// doubled percent sign comes out as a single one in max-width:100%.
CString MakeInlineImageTag(const CString& mimeType, const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return CString();
    return CString::Formatted(
        L"<img src=\"data:%s;base64,%s\" alt=\"\" data-tavmora-inline=\"true\" style=\"max-width:100%%;\">", mimeType,
        CString::FromUtf8(bytes.toBase64()));
}

// Commands and filter -----------------------------------------------------------

void CMailFrame::InstallComposeCommands()
{
    m_composeDrafts = std::make_unique<CComposeDrafts>();
    const auto composeOnly = [this](CCmdUI& ui) { ui.Enable(IsComposeMode()); };
    m_commands.On(ID_MAIL_SEND, [this]() { OnOK(); });
    for (int id : {ID_MAIL_SEND_LATER, ID_MAIL_SEND_LATER_HOUR, ID_MAIL_SEND_LATER_TOMORROW}) {
        m_commands.On(id, [this, id]() { OnSendLater(id); });
        m_commands.OnUpdate(id, composeOnly);
    }
    m_commands.On(ID_FILE_SAVE, [this]() { OnSaveDraft(); });
    m_commands.OnUpdate(ID_FILE_SAVE, composeOnly);
    m_commands.On(ID_MAIL_SAVE_TEMPLATE, [this]() { OnSaveTemplate(); });
    m_commands.OnUpdate(ID_MAIL_SAVE_TEMPLATE, composeOnly);
    m_commands.On(ID_MAIL_USE_TEMPLATE, [this]() { OnUseTemplate(); });
    m_commands.OnUpdate(ID_MAIL_USE_TEMPLATE, composeOnly);
    m_commands.On(ID_EDIT_PASTE, [this]() { OnPaste(); });
    // Paste is left out of the loop because registering it here as well would compete with the
    // OnPaste handler above, which tries a copied message and a picture before the plain editor
    // command.
    for (const EditorCommandRow& row : kEditorCommands)
        if (row.id != ID_EDIT_PASTE)
            m_commands.On(row.id, [this, id = row.id]() { OnFormatCommand(id); });
    SetTimerHandler(TIMER_DRAFT_AUTOSAVE, [this]() { OnAutosaveTimer(); });
    if (IsComposeMode()) {
        m_applicationInputFilters.push_back(new CComposeInputFilter(this));
        // Installed on the application so that keys are seen before any child widget gets them,
        // including those inside the editor. The price is that events of every window pass
        // through, which FilterComposeEvent has to sort out first.
        qApp->installEventFilter(m_applicationInputFilters.back());
    }
}

// Returns true only for events it consumes itself. For the rest it notes changes, offers recovery
// once, starts the autosave timer and lets the event go on.
bool CMailFrame::FilterComposeEvent(QObject* watched, QEvent* event)
{
    // An application filter also sees objects that are not widgets, such as the native window
    // objects, and widgets of other windows. Without these tests typing elsewhere would mark this
    // message as changed.
    if (!IsComposeMode() || !watched->isWidgetType() || !IsInside(watched, this))
        return false;
    const QEvent::Type type = event->type();
    if (type == QEvent::ShortcutOverride || type == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Masking drops flags such as the keypad modifier, so Delete on the numeric keypad still
        // compares equal to no modifier below.
        const Qt::KeyboardModifiers modifiers =
            key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier);
        if (key->key() == Qt::Key_V && modifiers == Qt::ControlModifier) {
            const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
            if (clip && clip->hasFormat(QLatin1String(kImapMessageMimeType))) {
                // Qt asks with ShortcutOverride before it tries shortcuts. Accepting it makes the
                // same key arrive as an ordinary KeyPress, and that second event starts the paste;
                // acting on both would paste twice.
                if (type == QEvent::ShortcutOverride) {
                    event->accept();
                } else {
                    QPointer<CMailFrame> self(this);
                    // The paste may download a message or open a warning box, so it is queued
                    // until the key event has been dealt with. The window may be gone by then,
                    // which is why the guarded pointer is tested.
                    QMetaObject::invokeMethod(
                        this,
                        [self]() {
                            if (self)
                                self->OnPaste();
                        },
                        Qt::QueuedConnection);
                }
                return true;
            }
        }
        // Delete belongs to the text being edited, never to a window
        // shortcut: the editor and the header fields delete forward.
        if (key->key() == Qt::Key_Delete && modifiers == Qt::NoModifier && type == QEvent::ShortcutOverride) {
            // Only line edits count in the compose bar, while any widget inside the HTML view
            // does. Elsewhere Delete keeps its meaning as a shortcut.
            QWidget* focus = QApplication::focusWidget();
            if (focus
                && ((m_htmlView && IsInside(focus, m_htmlView))
                    || (m_composeBar && IsInside(focus, m_composeBar) && qobject_cast<QLineEdit*>(focus)))) {
                event->accept();
                return true;
            }
        }
    }
    // A mouse press counts as input for the recovery offer and the timer but does not set m_dirty.
    // If nothing else happens, OnAutosaveTimer finds the message unchanged and saves nothing.
    const bool input = type == QEvent::KeyPress || type == QEvent::InputMethod || type == QEvent::MouseButtonPress
                       || type == QEvent::Drop;
    if (type == QEvent::KeyPress || type == QEvent::InputMethod || type == QEvent::Drop)
        m_dirty = true;
    if (!m_recoveryOffered
        && (input || (watched == this && (type == QEvent::Show || type == QEvent::WindowActivate)))) {
        // Set before the call is queued, so further events that arrive in the meantime do not
        // queue a second offer.
        m_recoveryOffered = true;
        QPointer<CMailFrame> self(this);
        QMetaObject::invokeMethod(
            this,
            [self]() {
                if (self)
                    self->OfferDraftRecovery();
            },
            Qt::QueuedConnection);
    }
    // The autosave runs 30 s after the first change since the last save; more
    // typing does not push it back, so steady work is still saved.
    if (input && !IsFrameTimerActive(TIMER_DRAFT_AUTOSAVE) && !m_closeSaving)
        StartFrameTimer(TIMER_DRAFT_AUTOSAVE, kAutosaveMilliseconds, true);
    return false;
}

void CMailFrame::OnAutosaveTimer()
{
    if (!m_dirty || m_closeSaving)
        return;
    // Cleared before the save starts, not after it: the editor is read asynchronously, and a
    // change made meanwhile must be able to set the flag again.
    m_dirty = false;
    SaveComposeDraft();
}

// Sending -------------------------------------------------------------------------

void CMailFrame::TakeComposeSnapshot(std::function<void(const ComposeSnapshot&)> done)
{
    // Everything but the HTML body is copied now, so later changes to the members do not reach
    // this snapshot. The header members are taken as they are; callers run ReadComposeFields first
    // to bring them up to date. An account id of 0 means that no sending account could be
    // determined.
    ComposeSnapshot snapshot;
    MailAccount account;
    CString ignored;
    snapshot.accountId = GetSelectedFromAccount(account, ignored) ? account.id : 0;
    snapshot.to = m_composeTo;
    snapshot.cc = m_composeCc;
    snapshot.bcc = m_composeBcc;
    snapshot.subject = m_composeSubject;
    snapshot.attachments = ToFileAttachments(m_attachmentsToSend);
    snapshot.inReplyTo = m_inReplyTo;
    snapshot.references = m_references;
    // The signature is no content of its own when a draft is judged empty.
    snapshot.signatureText = m_signatureText;
    snapshot.signatureHtml = m_signatureHtml;
    // Without a usable HTML editor the callback runs before this method returns, so callers must
    // be ready for both immediate and later completion.
    if (!m_htmlViewInUse || !m_htmlView) {
        CString text;
        GetBodyText(text);
        // The plain body carries the signature as text; the message gets its
        // HTML in that place.
        snapshot.bodyHtml = CString(L"<html><body style=\"font:10pt Segoe UI,Arial,sans-serif;color:#202020;\">")
                            + PlainBodyHtmlWithSignature(text, m_signatureText, m_signatureHtml) + L"</body></html>";
        done(snapshot);
        return;
    }
    // The body text held by the frame is kept as a fallback for when the editor cannot be read or
    // returns nothing. The lambda holds only copies and does not touch the frame, so it can run
    // after the window is gone.
    const CString source = m_bodyText;
    ReadEditorHtml([snapshot, source, done = std::move(done)](bool ok, const CString& html) mutable {
        snapshot.bodyHtml = CleanEditorHtml(ok && !html.IsEmpty() ? html : source);
        done(snapshot);
    });
}

// Serves both window modes: outside compose mode it just closes the dialog. In compose mode the
// dialog closes only after the message has been queued; with any other outcome the window stays
// open and the user can try again.
void CMailFrame::OnOK()
{
    StopFrameTimer(TIMER_MAIL_LOAD_BODY);
    StopFrameTimer(TIMER_MAIL_LOAD_ATTACHMENTS);
    ReadComposeFields();
    if (!IsComposeMode()) {
        CFrameDialog::OnOK();
        return;
    }
    // Blocks a second send while the editor is still being read, which would queue the message
    // twice. The callback clears the flag before queueing, so a failed attempt does not lock the
    // window.
    if (m_sendPending)
        return;
    m_sendPending = true;
    QPointer<CMailFrame> self(this);
    TakeComposeSnapshot([self](const ComposeSnapshot& snapshot) {
        if (!self)
            return;
        self->m_sendPending = false;
        OutboxMessage queued;
        if (QueueComposedMessage(snapshot, self->m_sendDelay, *self->m_composeDrafts, queued)
            != ComposeSendOutcome::Queued)
            return;
        self->m_dirty = false;
        // The message now lives in the outbox, so a pending autosave must not write it as a draft
        // once more.
        self->StopFrameTimer(TIMER_DRAFT_AUTOSAVE);
        // The main window shows that it goes and sends the outbox.
        if (IOrganizerHost* host = self->GetHost())
            host->SetStatusText(CString(L"Sending message..."));
        if (self->m_services.outboxQueued)
            self->m_services.outboxQueued();
        self->CFrameDialog::OnOK();
    });
}

void CMailFrame::OnSendLater(int id)
{
    if (!IsComposeMode())
        return;
    // Must be set before OnOK, whose callback passes it to QueueComposedMessage.
    m_sendDelay = SendLaterDelaySeconds(id);
    if (AppMessageBox(CString::Formatted(L"Queue this message to send %s?", SendLaterWhenText(id)),
                      PromptIcon::Question, PromptButtons::YesNo, PromptResult::Yes)
        == PromptResult::Yes)
        OnOK();
}

// Drafts and recovery ----------------------------------------------------------------

void CMailFrame::SaveComposeDraft(std::function<void(bool saved)> done)
{
    // A caller that passed a callback gets its answer on this path too;
    // SaveComposeDraftBeforeClose depends on that to finish closing.
    if (!IsComposeMode() || !m_composeBar) {
        if (done)
            done(false);
        return;
    }
    ReadComposeFields();
    QPointer<CMailFrame> self(this);
    TakeComposeSnapshot([self, done = std::move(done)](const ComposeSnapshot& snapshot) {
        // If the window is destroyed before the editor answers, nothing is saved and the callback
        // receives false. Callbacks therefore cannot assume the frame still exists.
        const bool saved = self && self->m_composeDrafts->SaveComposeDraft(snapshot);
        if (done)
            done(saved);
    });
}

void CMailFrame::DeleteDraftAndRecoveryFile()
{
    m_composeDrafts->DeleteDraftAndRecoveryFile();
}

int CMailFrame::GetDraftId() const
{
    return m_composeDrafts->DraftId();
}

void CMailFrame::OnSaveDraft()
{
    if (!IsComposeMode())
        return;
    QPointer<CMailFrame> self(this);
    SaveComposeDraft([self](bool saved) {
        if (saved) {
            if (self)
                self->SetStatusText(CString(L"Draft saved."));
            return;
        }
        WarningBox(CString(L"The draft could not be saved. Select a mail account and enter some message content, "
                           L"then try again."));
    });
}

// Returns true when the close has to wait for a save and false when it can go ahead. The first
// call starts the save, and calls made while it runs also return true. The callback then sets
// m_closeSaved before it calls OnCancel, so that another call made from there returns false
// instead of saving forever. With a plain text body all this happens before the first call
// returns.
bool CMailFrame::SaveComposeDraftBeforeClose()
{
    if (!IsComposeMode() || !m_composeBar || m_closeSaved)
        return false;
    if (m_closeSaving)
        return true;
    m_closeSaving = true;
    QPointer<CMailFrame> self(this);
    SaveComposeDraft([self](bool saved) {
        if (!self)
            return;
        // The result is passed on even if the save failed, and the window closes in either case.
        self->m_composeDrafts->CloseNormally(saved);
        self->m_closeSaved = true;
        self->OnCancel();
    });
    return true;
}

void CMailFrame::LoadDraft(const MailDraft& draft)
{
    m_composeDrafts->SetDraftId(draft.id);
    SetAccountId(draft.accountId);
    SetComposeFields(draft.recipient, draft.cc, draft.bcc, draft.subject);
    SetThreadHeaders(draft.inReplyTo, draft.references);
    // ShowBody is used once one of the two body views exists; before that the text goes in through
    // SetBody.
    if (m_htmlView || m_pBodyView)
        ShowBody(draft.body, true);
    else
        SetBody(draft.body, true);
    m_attachmentsToSend = ToWindowAttachments(draft.attachments);
    // A message taken back from the outbox still names its queued copies.
    HoldOutboxSpoolFiles(this, draft.attachments);
    RefreshAttachmentList();
}

// Fills the window from a recovered draft. Only the two restored outcomes change anything; with
// any other the current fields stay as they are.
void CMailFrame::OfferDraftRecovery()
{
    m_recoveryOffered = true;
    if (!IsComposeMode())
        return;
    ComposeSnapshot restored;
    const CComposeDrafts::Offer offer = m_composeDrafts->OfferDraftRecovery(restored);
    if (offer != CComposeDrafts::Offer::Restored && offer != CComposeDrafts::Offer::PartlyRestored)
        return;
    m_composeTo = restored.to;
    m_composeCc = restored.cc;
    m_composeBcc = restored.bcc;
    m_composeSubject = restored.subject;
    if (m_composeBar) {
        m_composeBar->m_to = restored.to;
        m_composeBar->m_cc = restored.cc;
        m_composeBar->m_bcc = restored.bcc;
        m_composeBar->m_subject = restored.subject;
    }
    // A partial restore brings back just the recipients and the subject. Account, thread headers,
    // attachments and body of the window are left alone.
    if (offer == CComposeDrafts::Offer::PartlyRestored)
        return;
    if (restored.accountId > 0)
        SetAccountId(restored.accountId);
    SetThreadHeaders(restored.inReplyTo, restored.references);
    m_attachmentsToSend = ToWindowAttachments(restored.attachments);
    HoldOutboxSpoolFiles(this, restored.attachments);
    SetComposeFields(restored.to, restored.cc, restored.bcc, restored.subject);
    ShowBody(restored.bodyHtml, true);
    RefreshAttachmentList();
}

// Templates ----------------------------------------------------------------------

namespace {

FileChoiceRequest TemplateDialog(FileChoiceKind kind, QWidget* owner)
{
    FileChoiceRequest request;
    request.kind = kind;
    request.caption = kind == FileChoiceKind::SaveFile ? CString(L"Save Template") : CString(L"Use Template");
    request.directory = GetMailTemplatesFolder();
    request.filter = L"Tavmora Mail Templates (*.tvt)";
    request.owner = owner;
    return request;
}

} // namespace

void CMailFrame::OnSaveTemplate()
{
    ReadComposeFields();
    FileChoiceRequest request = TemplateDialog(FileChoiceKind::SaveFile, this);
    request.fileName = MakeSafeAttachmentFileName(m_composeSubject, 1);
    CString path = ChooseFile(request);
    if (path.IsEmpty())
        return;
    // The suffix is added only when the name has none: "offer" becomes "offer.tvt", while
    // "offer.txt" is kept as typed.
    if (QFileInfo(path.q()).suffix().isEmpty())
        path += L".tvt";
    MailTemplate content{m_composeTo, m_composeCc, m_composeBcc, m_composeSubject, CString()};
    // Path and header fields travel with the lambda by value, so the template can still be written
    // if the window closes before the editor answers. The body is the one part taken from the
    // snapshot.
    TakeComposeSnapshot([path, content](const ComposeSnapshot& snapshot) mutable {
        content.body = snapshot.bodyHtml;
        CString error;
        if (!SaveMailTemplate(path, content, error))
            AppMessageBox(CString(L"The mail template could not be saved."), PromptIcon::Error);
    });
}

void CMailFrame::OnUseTemplate()
{
    const CString path = ChooseFile(TemplateDialog(FileChoiceKind::OpenFile, this));
    if (path.IsEmpty())
        return;
    MailTemplate content;
    CString error;
    const bool read = LoadMailTemplate(path, content, error);
    if (m_composeBar) {
        m_composeBar->m_to = content.to;
        m_composeBar->m_cc = content.cc;
        m_composeBar->m_bcc = content.bcc;
        m_composeBar->m_subject = content.subject;
    }
    if (!read) {
        AppMessageBox(CString(L"The selected mail template could not be opened."), PromptIcon::Error);
        return;
    }
    SetComposeFields(content.to, content.cc, content.bcc, content.subject);
    ShowBody(content.body, true);
    m_dirty = true;
}

// Paste and editing ----------------------------------------------------------------

void CMailFrame::OnPaste()
{
    // The order goes from special to general and stops at the first step that returns true. The
    // HTML editor comes third, and the plain text view is reached through OnFormatCommand if the
    // editor cannot take the command.
    if (PasteCopiedMessage() || PasteClipboardPicture() || ExecEditorCommand(ID_EDIT_PASTE))
        return;
    OnFormatCommand(ID_EDIT_PASTE);
}

// True means the paste has been dealt with, also when it ended in a warning, so OnPaste does not
// go on to insert something else. False means the clipboard holds no usable copied message.
bool CMailFrame::PasteCopiedMessage()
{
    if (!IsComposeMode())
        return false;
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    if (!clip)
        return false;
    if (clip->hasFormat(QLatin1String(kEmlFileMimeType))) {
        const CString path = ClipboardUtf16Text(clip->data(QLatin1String(kEmlFileMimeType)));
        // An .eml file that already exists is attached directly. If the path is empty or the file
        // has gone, the code falls through to the reference and downloads the message again.
        if (!path.IsEmpty() && QFileInfo(path.q()).isFile()) {
            AddAttachmentPath(path);
            BringWindowToFront(this);
            return true;
        }
    }
    if (!clip->hasFormat(QLatin1String(kImapMessageMimeType)))
        return false;
    const QString text = ClipboardUtf16Text(clip->data(QLatin1String(kImapMessageMimeType))).q();
    QStringList fields;
    qsizetype start = 0;
    // The text holds account id, folder and uid, each ended by CR LF, and then the subject. With
    // "3\r\nINBOX\r\n42\r\nHello" the line ends are found at 1, 8 and 12, the fields are 3, INBOX
    // and 42, and the subject starts at 14. The subject has no end mark, so whatever remains
    // belongs to it.
    for (int i = 0; i < 3; ++i) {
        const qsizetype end = text.indexOf(QLatin1String("\r\n"), start);
        if (end < 0)
            return false;
        fields << text.mid(start, end - start);
        start = end + 2;
    }
    const CString subject(text.mid(start));
    // toInt gives 0 for text that is not a number, so the check below also rejects a malformed id.
    const int accountId = fields[0].toInt();
    const CString folder(fields[1]);
    const CString uid(fields[2]);
    if (accountId <= 0 || folder.IsEmpty() || uid.IsEmpty())
        return false;

    std::vector<MailAccount> accounts;
    CString error;
    if (!LoadMailAccounts(accounts, error) || accounts.empty()) {
        WarningBox(accounts.empty() && error.IsEmpty() ? CString(L"No e-mail accounts have been configured.") : error);
        return true;
    }
    const MailAccount* account = nullptr;
    for (const MailAccount& a : accounts)
        if (a.id == accountId)
            account = &a;
    if (!account) {
        WarningBox(CString(L"The account for the copied e-mail is no longer available."));
        return true;
    }
    // The message is written where only this user can read it; the outbox
    // copies it again when the message is sent.
    const QString folderPath = AppendPathComponent(GetDataFolder(), CString(L"compose-temp")).q();
    if (!EnsurePrivateFolder(folderPath)) {
        WarningBox(CString(L"Unable to locate the temporary attachment folder."));
        return true;
    }
    CString name = MakeSafeAttachmentFileName(subject, 1);
    if (subject.IsEmpty() || name.IsEmpty())
        name = L"Copied e-mail";
    const QFileInfo nameInfo(name.q());
    // An existing suffix is replaced instead of being doubled: both "Plan" and "Plan.eml" end up
    // as "Plan.eml".
    name = nameInfo.suffix().isEmpty() ? name + L".eml" : CString(nameInfo.completeBaseName()) + L".eml";
    const CString path = CString::Formatted(L"%s/TavmoraOrganizer_message_%lu_%s", CString(folderPath),
                                            static_cast<unsigned long>(QDateTime::currentMSecsSinceEpoch()), name);
    CString log;
    if (!ImapSaveMessageAsEml(MakeIncomingConnectionSettings(*account), account->password, folder, uid, path, log)) {
        WarningBox(log.IsEmpty() ? CString(L"Unable to download the copied e-mail.") : log);
        return true;
    }
    AddAttachmentPath(path);
    BringWindowToFront(this);
    return true;
}

bool CMailFrame::PasteClipboardPicture()
{
    if (!IsComposeMode())
        return false;
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    if (!clip || (!clip->hasImage() && !clip->hasFormat(QStringLiteral("image/png"))))
        return false;
    // Returns true after the warning, so that OnPaste does not try the same picture on the plain
    // text view.
    if (!m_htmlViewInUse || !m_htmlView || !m_htmlView->isVisible()) {
        WarningBox(CString(L"Tavmora can only insert images while the HTML e-mail editor is available."));
        return true;
    }
    QByteArray png;
    if (clip->hasFormat(QStringLiteral("image/png")))
        png = clip->data(QStringLiteral("image/png"));
    // PNG data over the limit is dropped and treated like missing data, which leads to the decoded
    // image being encoded anew below.
    if (png.size() > kMaxClipboardPictureBytes)
        png.clear();
    if (png.isEmpty()) {
        const QImage image = qvariant_cast<QImage>(clip->imageData());
        if (!image.isNull()) {
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
        }
    }
    const CString element = MakeInlineImageTag(CString(L"image/png"), png);
    if (element.IsEmpty()) {
        WarningBox(CString(L"Tavmora could not insert the image from the clipboard."));
        return false;
    }
    m_htmlView->setFocus(Qt::OtherFocusReason);
    // A refused insert is tried once more with line breaks around the picture. If that fails too,
    // false lets OnPaste go on to the ordinary paste.
    if (!m_htmlView->InsertHtml(element) && !m_htmlView->InsertHtml(L"<br>" + element + L"<br>"))
        return false;
    m_dirty = true;
    return true;
}

// Returns false when the HTML editor is not in use or visible, the id is not in the table, a font
// name is missing or the editor refuses. OnFormatCommand takes that as the sign to try the plain
// text view.
bool CMailFrame::ExecEditorCommand(int commandId)
{
    if (!IsComposeMode() || !m_htmlViewInUse || !m_htmlView || !m_htmlView->isVisible())
        return false;
    const EditorCommandRow* row = nullptr;
    for (const EditorCommandRow& candidate : kEditorCommands)
        if (candidate.id == commandId)
            row = &candidate;
    if (!row)
        return false;
    CString value;
    switch (row->value) {
    case EditorValue::None:
        break;
    case EditorValue::Fixed:
        value = row->fixedValue;
        break;
    case EditorValue::FontColor: {
        const QColor color = m_wndRibbonBar ? m_wndRibbonBar->ElementColor(commandId) : QColor();
        // Without a ribbon or a valid color choice the text color falls back to black, and the
        // highlight further down to yellow.
        value = ColorText(color.isValid() ? color : QColor(Qt::black));
        break;
    }
    case EditorValue::Highlight: {
        const QColor color = m_wndRibbonBar ? m_wndRibbonBar->ElementColor(commandId) : QColor();
        value = ColorText(color.isValid() ? color : QColor(255, 255, 0));
        break;
    }
    case EditorValue::FontName:
    case EditorValue::FontSize: {
        QString text;
        if (m_wndRibbonBar)
            for (RibbonElement* element : m_wndRibbonBar->FindElements(commandId))
                if (element->widget)
                    if (auto* combo = element->widget->findChild<QComboBox*>())
                        text = combo->currentText().trimmed();
        // An empty font name has no sensible default and cancels the command. A size that is not a
        // number counts as 10 points; the point size is then converted to the editor's own scale,
        // since FontSize does not take points.
        if (row->value == EditorValue::FontName) {
            if (text.isEmpty())
                return false;
            value = CString(text);
        } else {
            bool ok = false;
            const int points = text.toInt(&ok);
            value = CString(QString::number(EditorFontSizeForPoints(ok ? points : 10)));
        }
        break;
    }
    }
    // The editor gets the focus before the command, because a click on the ribbon may have moved
    // it away, and again afterwards, because bringing the window to the front can shift it.
    m_htmlView->setFocus(Qt::OtherFocusReason);
    if (!m_htmlView->ExecCommand(CString(row->command), value))
        return false;
    m_dirty = true;
    BringWindowToFront(this);
    m_htmlView->setFocus(Qt::OtherFocusReason);
    return true;
}

void CMailFrame::OnFormatCommand(int commandId)
{
    if (ExecEditorCommand(commandId))
        return;
    if (IsComposeMode() && m_pBodyView && m_pBodyView->isEnabled()) {
        m_pBodyView->setFocus(Qt::OtherFocusReason);
        m_pBodyView->GetCommandMap().Execute(commandId);
    }
}

void CMailFrame::InsertTextAtCaret(const CString& text)
{
    if (m_htmlViewInUse && m_htmlView && m_htmlView->isVisible()) {
        m_htmlView->setFocus(Qt::OtherFocusReason);
        // InsertHtml reads its argument as markup, so plain text has to be escaped first;
        // otherwise a "<" in it would start a tag.
        m_htmlView->InsertHtml(HtmlEscapeWithBreaks(text));
        m_dirty = true;
        return;
    }
    if (m_pBodyView) {
        m_pBodyView->setFocus(Qt::OtherFocusReason);
        m_pBodyView->insertPlainText(text.q());
    }
}
