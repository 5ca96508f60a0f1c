#pragma once

#include "mail/backend/ImapMailRecords.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MailServices.h"
#include "mail/view/MailPreviewDocument.h"
#include "platform/CString.h"
#include "platform/CancelFlag.h"
#include "platform/DesktopServices.h"
#include "platform/PostedMessage.h"

#include <QtWidgets/QWidget>

#include <functional>
#include <vector>

class CMailWebView2Ctrl;
class QFrame;
class QLabel;
class QPalette;
class QPushButton;
class QTreeWidget;
struct MailPreviewPage;
struct MailPreviewPageJob;
struct MailPreviewResult;
struct PreviewPageLook;
struct RemotePicturesResult;

// The commands of the pane's response buttons (also on the ribbon).
constexpr int kMailReplyCommand = 32897;
constexpr int kMailReplyAllCommand = 32898;
constexpr int kMailForwardCommand = 32890;

// The message a grid row shows: its key and the header cells.
struct MailPreviewMessage
{
    int accountId = 0;
    CString folderPath;
    CString uid;
    CString from;
    CString to;
    CString subject;
    CString received;

    bool IsValid() const { return accountId > 0 && !folderPath.IsEmpty() && !uid.IsEmpty(); }
    friend bool operator==(const MailPreviewMessage&, const MailPreviewMessage&) = default;
};

// The lower part of the mail view: the header of the focused message with
// Reply, Reply All and Forward, a banner for blocked attachments, the
// attachment list with Save As, and the body in the HTML view. The body
// comes from the message cache at once; what the cache lacks is downloaded
// by "Load e-mail preview" in the background. Remote pictures stay blocked
// until the reader asks for them or the sender is trusted.
class CMailPreviewPane : public QWidget
{
    Q_OBJECT

public:
    using AccountLookup = std::function<bool(int accountId, MailAccount& account)>;

    explicit CMailPreviewPane(QWidget* parent = nullptr);
    ~CMailPreviewPane() override;

    void SetMailServices(const MailServices& services) { m_services = services; }
    // Where opened attachments go (tests give a stand-in).
    void SetDesktopServices(const DesktopServices& desktop) { m_desktop = desktop; }
    // How the pane finds an account; the stored accounts by default.
    void SetAccountLookup(AccountLookup lookup) { m_accountLookup = std::move(lookup); }

    // Shows a grid row's message. True when it was shown from the cache or
    // its download started, so the row counts as read.
    bool LoadMessage(const MailPreviewMessage& message);
    // No message: the prompt, the header reset, no attachments or banner;
    // results of running work are dropped.
    void Clear();
    // Puts a text into the pane (the body of the message, or a notice). A
    // long text is made into its page on a worker thread: the pane says so
    // until the page comes.
    void ShowPreviewText(const CString& text, bool isHtml);

    // The response buttons and the attachment commands.
    void RespondFromPreview(int commandId);
    void OnSaveAttachment();
    // Opens the attachment at the list index (-1: the selected one, or the
    // only one).
    void OnAttachmentDoubleClick(int index);
    // Writes an attachment the user saves; a blocked one never is.
    static bool WriteAttachmentFile(const ImapMailAttachment& attachment, const CString& path, CString& error);

    // State, for the view and for tests.
    const MailPreviewMessage& CurrentMessage() const { return m_message; }
    int Request() const { return m_request; }
    CString PreviewText() const { return m_previewText; }
    bool PreviewIsHtml() const { return m_previewIsHtml; }
    CString ShownDocument() const { return m_shownDocument; }
    // A page is being made on a worker thread.
    bool IsBuildingPage() const { return m_pageCancel != nullptr; }
    // The shown text is the beginning of a longer one.
    bool PreviewCut() const { return m_previewCut; }
    bool PicturesBlocked() const { return m_picturesBlocked; }
    bool SenderTrusted() const { return m_senderTrusted; }
    const std::vector<ImapMailAttachment>& Attachments() const { return m_attachments; }
    CMailWebView2Ctrl* WebView() const { return m_webView; }
    // The colours a text is shown in: the configured mail colours, except
    // that in a dark look a plain text, or HTML that sets no colours of its
    // own, follows the look while the mail colours are left at their
    // defaults.
    static PreviewColors PageColors(const CString& text, bool isHtml, const QPalette& palette);
    // What PageColors decides from the settings and the look alone, for a
    // page made on a worker thread.
    static PreviewPageLook CapturePageLook(const QPalette& palette);
    PreviewColors ShownColors() const { return m_pageColors; }

Q_SIGNALS:
    // Reply, Reply All or Forward of the shown message (body from the cache).
    void ResponseRequested(int commandId, const MailPreviewMessage& message, const QString& body, bool isHtml);
    // The message is gone from its server folder; its cached entry was removed.
    void MessageVanished(int accountId, const QString& folderPath, const QString& uid);
    // An attached e-mail, written to the private folder, to open in a window.
    void AttachedEmailOpenRequested(const QString& path);
    // Whether the message has attachments, as the download found.
    void AttachmentPresenceChanged(int accountId, const QString& folderPath, const QString& uid, bool hasAttachments);
    // The web view's link question starts (true) or ends (false).
    void SuspendRequested(bool suspend);
    // The reader asked to see all of a message the pane shows only the
    // beginning of: it opens in a message window.
    void ShowAllRequested(int accountId, const QString& folderPath, const QString& uid);
    void StatusTextChanged(const QString& text);

protected:
    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void BuildControls();
    void UpdateHeader(const MailPreviewMessage* message);
    void FillAttachments(const MailPreviewMessage& key);
    void UpdateSecurityBanner(const MailPreviewMessage& key);
    void LayoutAttachmentArea();
    void RenderPreview();
    // Shows the message's body from the cache, its own pictures in place;
    // false when the cache holds none.
    bool ShowCachedBody(const MailPreviewMessage& message);
    // The body of the shown message: a short one at once, a long one (or a
    // long cached one, read there) made on a worker thread.
    void ShowBodyText(const CString& text, bool isHtml);
    void StartPageBuild(MailPreviewPageJob job);
    void OnPreviewPage(MailPreviewPage& page);
    void OnPreviewReady(MailPreviewResult& result);
    void OnDownloadRemotePictures(bool trustSender);
    void OnRemotePicturesProgress(RemotePicturesResult& result);
    void SetStatus(const CString& text);
    bool FindAccount(int accountId, MailAccount& account) const;
    void CancelRunningWork();
    // The attachment at index with its bytes, downloaded when the cache
    // lacks them; false with a sentence shown when they cannot be had.
    bool FetchAttachmentData(int index, ImapMailAttachment& attachment);
    int ChosenAttachmentIndex(int clicked) const;

    MailServices m_services;
    DesktopServices m_desktop;
    AccountLookup m_accountLookup;
    WindowHandle m_handle;

    QFrame* m_header = nullptr;
    QLabel* m_subject = nullptr;
    QLabel* m_from = nullptr;
    QLabel* m_to = nullptr;
    QPushButton* m_reply = nullptr;
    QPushButton* m_replyAll = nullptr;
    QPushButton* m_forward = nullptr;
    QLabel* m_banner = nullptr;
    QFrame* m_longBar = nullptr;
    CMailWebView2Ctrl* m_webView = nullptr;
    QWidget* m_attachmentArea = nullptr;
    QLabel* m_attachmentsLabel = nullptr;
    QTreeWidget* m_attachmentList = nullptr;
    QPushButton* m_saveAttachment = nullptr;

    MailPreviewMessage m_message;
    int m_request = 0;
    CancelFlag m_previewCancel;
    CancelFlag m_picturesCancel;
    CancelFlag m_pageCancel; // the page being made on a worker; null when none
    int m_pageRequest = 0;
    bool m_previewCut = false;
    bool m_senderTrusted = false;
    CString m_previewText;
    bool m_previewIsHtml = false;
    CString m_shownDocument;
    CString m_picturesSource; // the text whose pictures are being downloaded
    bool m_picturesBlocked = false;
    PreviewColors m_pageColors;
    bool m_showingDownloadedPictures = false;
    std::vector<ImapMailAttachment> m_attachments;
};
