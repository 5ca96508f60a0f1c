#pragma once

#include "core/ui/EditCommandIds.h"
#include "core/ui/EditFrameDialog.h"
#include "mail/backend/ImapMailRecords.h"
#include "mail/backend/MailConnection.h"
#include "mail/backend/MailServices.h"
#include "platform/CString.h"
#include "platform/ui/WindowMessages.h"

#include <QtCore/QPointer>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class CEditFindCommands;
class CMailDialogBar1;
class CMailDialogBar2;
class CMailWebView2Ctrl;
class IEditFindTarget;
class QListWidget;
class QPrinter;
class QPushButton;
class QTabBar;
class QTimer;
class QTreeWidget;
struct MailAccount;
struct MailGridRow;

// Private messages of the message window.
constexpr int UM_MAIL_BODY_LOADED = WM_APP + 0x13E;
constexpr int UM_MAIL_PICTURES_DOWNLOADED = WM_APP + 0x141;
constexpr int UM_COMPOSE_AI_RESULT = WM_APP + 0x142;
constexpr int UM_MAIL_ATTACHMENTS_LOADED = WM_APP + 0x146;

// Timers of the message window.
constexpr int TIMER_MAIL_LOAD_BODY = 3101;
constexpr int TIMER_MAIL_LOAD_ATTACHMENTS = 3102;
constexpr int TIMER_DRAFT_AUTOSAVE = 3103;

// Commands of the message window.
constexpr int ID_MAIL_SEND = 32900;
constexpr int ID_MAIL_SAVE_AND_CLOSE = 32899;
constexpr int ID_MAIL_DELETE_ITEM = 32885;
constexpr int ID_MAIL_SAVE_AS = 57604;
constexpr int ID_MAIL_SHOW_BCC = 32901;
constexpr int ID_MAIL_SHOW_FROM = 32902;
constexpr int ID_MAIL_HIGH_IMPORTANCE = 32891;
constexpr int ID_MAIL_LOW_IMPORTANCE = 32892;
constexpr int ID_MAIL_PRIVATE = 32896;
constexpr int ID_MAIL_FORMAT_HTML = 32887;
constexpr int ID_MAIL_FORMAT_PLAIN = 32888;
constexpr int ID_MAIL_FORMAT_RICH = 32889;
constexpr int ID_MAIL_REPLY = 32897;
constexpr int ID_MAIL_REPLY_ALL = 32898;
constexpr int ID_MAIL_FORWARD = 32890;
constexpr int ID_MAIL_PICK_ADDRESS_BOOK = 32906;
constexpr int ID_MAIL_PICK_TO = 32904;
constexpr int ID_MAIL_PICK_CC = 32884;
constexpr int ID_MAIL_PICK_BCC = 1237;
constexpr int ID_MAIL_ATTACH_FILE = 32880;
constexpr int ID_MAIL_BUSINESS_CARD = 32882;
constexpr int ID_MAIL_CALENDAR = 32883;
constexpr int ID_MAIL_SIGNATURE = 32903;
constexpr int ID_MAIL_MOVE_TO_FOLDER_ITEM = 32895;
constexpr int ID_MAIL_OTHER_ACTIONS = 32879;
constexpr int ID_MAIL_MARK_UNREAD_ITEM = 32894;
constexpr int ID_MAIL_CATEGORIZE = 32893;
constexpr int ID_MAIL_FOLLOW_UP = 32886;
constexpr int ID_MAIL_SAVE_ATTACHMENTS_AS = 33218;
constexpr int ID_MAIL_ATTACHMENT_BUTTON = 1220;
constexpr int ID_MAIL_ATTACHMENT_DELETE = 1219;
constexpr int ID_MAIL_USE_TEMPLATE = 33264;
constexpr int ID_MAIL_SAVE_TEMPLATE = 33263;
constexpr int ID_MAIL_SEND_LATER = 33265;
constexpr int ID_MAIL_SEND_LATER_HOUR = 33266;
constexpr int ID_MAIL_SEND_LATER_TOMORROW = 33267;
constexpr int ID_MAIL_AI_FIRST = 33241;
constexpr int ID_MAIL_AI_LAST = 33244;
constexpr int ID_MAIL_STATUS_PANE = 32955;

// A file a compose window will send.
struct MailAttachmentToSend
{
    CString path;
    CString fileName;
    CString contentType;

    friend bool operator==(const MailAttachmentToSend&, const MailAttachmentToSend&) = default;
};

// The window in which one e-mail is read or written. A read window shows a
// received message under the read header bar; a compose window edits an
// outgoing one under the compose header bar. Both show the body in the HTML
// view with the attachment list below it. Every window is independent of the
// main window and of the others.
//
// Opening order: construct; then SetAccountId, SetRecipientAndSubject,
// SetSourceMessage, SetInitialCommand, SetBody as needed; last
// CreateModeless(false) (the opener deletes the object when it fails).
//
// The window never holds a password or token: the workers it starts look
// them up by account id.
class CMailFrame : public CEditFrameDialog
{
    Q_OBJECT

public:
    // From a row of the mail grid (may be null): a read window, or a compose
    // window addressed to the row's To with its Subject.
    CMailFrame(const MailGridRow* row, bool compose, bool isNewItem, QWidget* ownerView);
    // A read window with the given header.
    CMailFrame(const CString& from, const CString& to, const CString& date, const CString& subject, bool hasAttachments,
               int category, QWidget* owner);
    // A compose window.
    CMailFrame(bool isNewItem, QWidget* owner);
    ~CMailFrame() override;

    bool IsComposeMode() const { return m_composeMode != 0; }

    // The servers and checks the window's background work uses (tests give
    // their own).
    void SetMailServices(const MailServices& services);
    const MailServices& GetMailServices() const { return m_services; }

    // Opening.
    void SetAccountId(int accountId);
    // The account a compose window's From starts at (the one the view that
    // opened it shows); SetAccountId overrides it.
    void SetInitialFromAccount(int accountId) { m_initialFromAccount = accountId; }
    int GetAccountId() const { return m_accountId; }
    void SetRecipientAndSubject(const CString& to, const CString& subject);
    void SetSourceMessage(const ImapConnectionSettings& connection, const CString& folder, const CString& uid,
                          int accountId, bool allowDownload);
    void SetInitialCommand(int command) { m_initialCommand = command; }
    // The body LoadFrame shows.
    void SetBody(const CString& text, bool isHtml);
    bool CreateModeless(bool noOwner) override;
    bool LoadFrame(int resourceId, QWidget* owner) override;

    // The body.
    void ShowBody(const CString& text, bool isHtml);
    // The body last handed to the view (the editor's source), else the
    // rich-edit text.
    void GetBodyText(CString& text) const;
    // Reads the editor's current HTML (a compose window's typed text)
    // without blocking; done runs later on this thread.
    void ReadEditorHtml(std::function<void(bool ok, const CString& html)> done);
    bool IsBodyHtml() const { return m_bodyIsHtml; }
    int GetBodyFormat() const { return m_bodyFormat; }
    void SetBodyFormat(int format);
    CMailWebView2Ctrl* GetHtmlView() const { return m_htmlView; }
    bool IsHtmlViewInUse() const { return m_htmlViewInUse; }

    // Header fields of a compose window (read back from the bar by
    // ReadComposeFields, at most 4095 characters each, trimmed).
    void ReadComposeFields();
    void SetComposeFields(const CString& to, const CString& cc, const CString& bcc, const CString& subject);
    CString GetComposeTo() const { return m_composeTo; }
    CString GetComposeCc() const { return m_composeCc; }
    CString GetComposeBcc() const { return m_composeBcc; }
    CString GetComposeSubject() const { return m_composeSubject; }
    // The thread a reply continues: In-Reply-To and References of what it sends.
    void SetThreadHeaders(const CString& inReplyTo, const CString& references)
    {
        m_inReplyTo = inReplyTo;
        m_references = references;
    }
    CString GetInReplyTo() const { return m_inReplyTo; }
    CString GetReferences() const { return m_references; }
    bool GetSelectedFromAccount(MailAccount& out, CString& error) const;
    void LayoutComposeFields();
    CMailDialogBar1* GetReadBar() const { return m_readBar; }
    CMailDialogBar2* GetComposeBar() const { return m_composeBar; }

    // Attachments to send.
    void AddAttachmentPath(const CString& path);
    bool RemoveAttachmentToSend(int index);
    const std::vector<MailAttachmentToSend>& GetAttachmentsToSend() const { return m_attachmentsToSend; }

    // Unsaved changes of a compose window: edits of the fields, the body
    // (through SetDirty by whoever changes it) and the attachments.
    bool IsDirty() const { return m_dirty; }
    void SetDirty(bool dirty) { m_dirty = dirty; }

    // Timers keyed by their ids; a handler set for an id runs on expiry.
    void StartFrameTimer(int id, int milliseconds, bool once);
    void StopFrameTimer(int id);
    bool IsFrameTimerActive(int id) const;
    void SetTimerHandler(int id, std::function<void()> handler);

    // Layout of the body and the attachment area.
    void LayoutWindow();
    QRect BodyRect() const;
    QRect AttachmentAreaRect() const;

    // The read window's message.
    CString GetReadFrom() const;
    CString GetReadTo() const;
    CString GetReadDate() const;
    CString GetReadSubject() const;
    CString GetFolder() const { return m_folder; }
    CString GetUid() const { return m_uid; }
    // Header fields the read window knows besides the bar's (for replies).
    void SetReplyHeaders(const CString& cc, const CString& replyTo);

    // Received attachments.
    void SetReceivedAttachments(const std::vector<ImapMailAttachment>& attachments, bool loaded);
    const std::vector<ImapMailAttachment>& GetReceivedAttachments() const { return m_attachments; }
    bool AttachmentsLoaded() const { return m_attachmentsLoaded; }
    bool HasAttachments() const { return m_hasAttachments; }
    void RefreshAttachmentList();
    QTreeWidget* AttachmentList() const { return m_attachmentList; }
    QTabBar* AttachmentTabs() const { return m_attachmentTabs; }
    QPushButton* AttachmentButton() const { return m_attachmentButton; }
    QPushButton* AttachmentDeleteButton() const { return m_attachmentDeleteButton; }

    // State for tests and for the other parts of the window.
    bool IsBodyLoadPending() const { return m_loadBodyPending; }
    bool IsDocumentReady() const { return m_documentReady; }
    bool ArePicturesBlocked() const { return m_picturesBlocked; }
    CString StatusText() const;
    void SetStatusText(const CString& text);
    // Updates the caption from the mode, the body format and the subject.
    void OnUpdateFrameTitle();

    void OnCancel() override;

    // Prints the shown document through the web page onto the printer (a PDF
    // printer writes a file); done runs with the outcome. False when there
    // is nothing to print yet.
    bool PrintTo(QPrinter* printer, std::function<void(bool ok)> done);
    // Writes the shown document as a PDF file with its text kept as text;
    // false when there is nothing to print yet.
    bool PrintToPdf(const CString& filePath, std::function<void(bool ok)> done);
    // The reply, reply-to-all or forward window of this read window (0, 1,
    // 2); null when it could not be made.
    CMailFrame* ReplyOrForwardFromWindow(int kind);

Q_SIGNALS:
    // The shown body changed (loaded, pictures downloaded).
    void BodyShown();
    // The received attachments changed (loaded or downloaded).
    void AttachmentsChanged();
    // A read window's message is to be deleted (its Delete command); the
    // window closes afterwards.
    void MessageDeleteRequested(int accountId, const QString& folder, const QString& uid);
    // A read window's message got another category (-1 none, 0..5).
    void MessageCategoryChanged(int accountId, const QString& folder, const QString& uid, int category);

protected:
    bool OnCreateClient() override;
    bool CreateStatusBar() override;
    bool CreateDialogBars() override;
    bool LoadPanelImages() override;
    void AddMainButton() override;
    void AddRibbonCategories() override;
    CString GetRegistrySection() const override;
    // The editors' shortcuts, and Ctrl+S (Send), Ctrl+Shift+T (Use Template).
    std::vector<Accelerator> GetAccelerators() const override;
    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void InitMembers();
    void BuildCommandMap();
    void BuildMessageMap();
    void CreateAttachmentArea();
    void OnTimer(int id);
    void OnShowBcc();
    void OnShowFrom();
    void OnPrint(int id);
    void OnAttachmentButton();
    void OnDeleteAttachment();
    void OnAttachmentContextMenu(const QPoint& pos);
    void OnAttachmentDoubleClicked(int row);
    void OnSaveAttachmentsAs();
    void OnAttachFile();
    void OnDownloadRemotePictures(CPostedMessage& message);
    void OnBodyLoaded(CPostedMessage& message);
    void OnPicturesDownloaded(CPostedMessage& message);
    void OnAttachmentsDownloaded(CPostedMessage& message);
    void StartBodyLoad();
    // Makes the received attachments' data available; then runs next (at
    // once when they are, after the download otherwise).
    void LoadAttachments(std::function<void()> next = {});
    void OpenAttachment(int index);
    void SaveAttachment(int index);
    int SelectedAttachmentRow() const;
    CString DisplayAttachmentName(const ImapMailAttachment& attachment, int position) const;

    // parts
    CMailDialogBar1* m_readBar = nullptr;
    CMailDialogBar2* m_composeBar = nullptr;
    QWidget* m_client = nullptr;
    CMailWebView2Ctrl* m_htmlView = nullptr;
    QTabBar* m_attachmentTabs = nullptr;
    QTreeWidget* m_attachmentList = nullptr;
    QPushButton* m_attachmentButton = nullptr;
    QPushButton* m_attachmentDeleteButton = nullptr;
    QPointer<QWidget> m_ownerView;

    // source
    int m_accountId = 0;
    int m_sourceAccountId = 0;
    ImapConnectionSettings m_connection;
    CString m_folder;
    CString m_uid;
    CString m_replyCc;
    CString m_replyTo;

    // read header (kept here until the bar exists)
    CString m_readFrom;
    CString m_readTo;
    CString m_readDate;
    CString m_readSubject;

    // compose header
    CString m_composeTo;
    CString m_composeCc;
    CString m_composeBcc;
    CString m_composeSubject;
    CString m_inReplyTo;
    CString m_references;
    int m_initialFromAccount = 0;

    // body
    CString m_pendingBody;
    bool m_pendingIsHtml = false;
    bool m_hasPendingBody = false;
    CString m_bodyText;
    bool m_bodyIsHtml = false;
    int m_bodyFormat = 1;
    bool m_htmlViewInUse = false;
    bool m_loadBodyPending = false;
    bool m_blockRemotePictures = true;
    bool m_picturesBlocked = false;
    bool m_documentReady = false;

    // compose
    int m_initialCommand = 0;
    bool m_showBcc = false;
    bool m_showFrom = false;
    std::vector<MailAttachmentToSend> m_attachmentsToSend;
    bool m_dirty = false;

    // received
    std::vector<ImapMailAttachment> m_attachments;
    bool m_attachmentsLoaded = false;
    bool m_hasAttachments = false;
    bool m_attachmentsDownloading = false;
    std::vector<std::function<void()>> m_afterAttachments;

    // layout
    QRect m_bodyRect;
    bool m_bodyRectValid = false;
    QMargins m_bodyMargins;
    bool m_bodyMarginsValid = false;

    MailServices m_services;
    std::map<int, QTimer*> m_timers;
    std::map<int, std::function<void()>> m_timerHandlers;
    CWindowMessageMap m_messages;

    // Sending, drafts and templates add their members below.

    // Sending, drafts and templates ----------------------------------------------
public:
    // Send (ID_MAIL_SEND): the checks, then the outbox; a read window closes.
    void OnOK() override;
    // Send Later (33265-33267): sets the delay, then asks before sending.
    void OnSendLater(int id);
    int GetSendDelay() const { return m_sendDelay; }
    void OnPaste();
    bool PasteCopiedMessage();
    bool PasteClipboardPicture();
    bool ExecEditorCommand(int commandId);
    void OnFormatCommand(int commandId);
    void InsertTextAtCaret(const CString& text);
    // Saves the draft row and the recovery file from the current document;
    // done (when given) runs with true once the draft row was saved.
    void SaveComposeDraft(std::function<void(bool saved)> done = {});
    void DeleteDraftAndRecoveryFile();
    int GetDraftId() const;
    void LoadDraft(const struct MailDraft& draft);
    void OfferDraftRecovery();
    void OnSaveDraft();
    void OnSaveTemplate();
    void OnUseTemplate();
    // The compose window's input filter: paste of copied mail, the Delete
    // key, the recovery offer and the autosave timer.
    bool FilterComposeEvent(QObject* watched, QEvent* event);

private:
    void InstallComposeCommands();
    // Cut, Copy, Undo, Redo, Select All, Find, Replace and Repeat of the
    // HTML body.
    void InstallEditingCommands();
    void WatchHtmlSelection();
    CMailWebView2Ctrl* EditableHtmlView() const;
    void TriggerHtmlEditAction(int action);
    std::unique_ptr<IEditFindTarget> m_findTarget;
    std::unique_ptr<CEditFindCommands> m_find;
    // On close: starts saving the draft and closes again afterwards (true),
    // or false when there is nothing (more) to save.
    bool SaveComposeDraftBeforeClose();
    void OnAutosaveTimer();
    void TakeComposeSnapshot(std::function<void(const struct ComposeSnapshot&)> done);

    std::shared_ptr<class CComposeDrafts> m_composeDrafts;
    int m_sendDelay = 10;
    bool m_recoveryOffered = false;
    bool m_sendPending = false;
    bool m_closeSaving = false;
    bool m_closeSaved = false;

    // The signature chosen for this message (its text and HTML).
public:
    const CString& GetSignatureText() const { return m_signatureText; }
    const CString& GetSignatureHtml() const { return m_signatureHtml; }

private:
    class CFrameSignatureTarget;
    CString m_signatureText;
    CString m_signatureHtml;

    // The compose assistant (the "Ollama" group) ---------------------------------
public:
    // Ribbon commands ID_MAIL_AI_FIRST..ID_MAIL_AI_LAST.
    void OnComposeAi(int id);
    // One request at a time per window: the fields and the body as the
    // editor shows it now go to the Ollama server on a background operation.
    void RunComposeAssistant(int commandId);
    void ApplyComposeAssistantResult(int commandId, const CString& answer);
    void SetComposeStatusText(const CString& text);
    void UpdateComposeAssistantButtons();
    bool IsComposeAssistantBusy() const { return m_assistantBusy; }
    int GetComposeAssistantRequestNumber() const { return m_assistantRequestCounter; }
    // The body an answer replaced, which Undo (ID_EDIT_UNDO) brings back.
    bool HasComposeAssistantUndo() const { return m_assistantUndo.kept; }
    void UndoComposeAssistant();
    // Ctrl+Z in the editor brings the kept body back until the user edits
    // the answer; from then on it is the editor's own undo.
    bool FilterComposeAssistantEvent(QObject* watched, QEvent* event);

private:
    struct ComposeAssistantUndo
    {
        bool kept = false;
        bool block = false; // the editable block of a reply page, else the whole body
        bool isHtml = false;
        CString content;
    };
    void InstallComposeAssistant();
    void DecorateComposeAssistantButtons();
    void OnComposeAiResult(CPostedMessage& message);
    void StartComposeAssistantRequest(int commandId, const CString& bodyText);
    void ReplaceComposeBody(const CString& text);

    bool m_assistantBusy = false;
    int m_assistantRequestCounter = 0;
    bool m_assistantShowingAnswer = false;
    bool m_assistantAnswerEdited = false;
    ComposeAssistantUndo m_assistantUndo;
    // Script results that arrive after the window is gone find this expired.
    std::shared_ptr<int> m_assistantLifetime = std::make_shared<int>(0);

    // Deleting a read window's message with no mail view to do it ---------------
public:
    // True from Delete until the server answered; the window then closes.
    bool IsDeletingSourceMessage() const { return m_deletingSourceMessage; }

private:
    void DeleteSourceMessage();

    bool m_deletingSourceMessage = false;
    // Set by Delete, never cleared: a body or attachments still downloading
    // for the message must not write it back into the cache once the delete
    // removed its row, or it returns to the list as a blank line.
    bool m_sourceMessageDeleted = false;

private:
    // Application-wide input filters that call into this window. They are
    // deleted first when the window goes: while its members are destroyed,
    // the events of its dying children would otherwise reach them.
    std::vector<QObject*> m_applicationInputFilters;
};
