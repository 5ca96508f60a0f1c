/*
 * Shows one chosen mail with its header, warning banner, body page and attachment list, and starts
 * the downloads it needs. LoadMessage fills the pane from the local cache and starts a worker
 * where the body or attachments are missing; body text goes through ShowPreviewText to
 * RenderPreview, or through StartPageBuild to a worker. Workers answer with posted messages, which
 * event() hands to the matching On... method. m_request numbers the chosen message and
 * m_pageRequest the page being made, so an answer with an old number is dropped. Replies take
 * their text from the cache, not from the shown page.
 */
#include "mail/view/ui/MailPreviewPane.h"

#include "core/ApplicationDefaults.h"
#include "core/Journal.h"
#include "mail/backend/ImapMessages.h"
#include "mail/backend/MessageCache.h"
#include "mail/backend/SenderLists.h"
#include "mail/security/AttachmentSecurity.h"
#include "mail/security/RemotePictures.h"
#include "mail/view/MailPreviewDocument.h"
#include "mail/view/MailPreviewLoad.h"
#include "mail/view/MailRowBuilding.h"
#include "mail/window/AttachmentOpening.h"
#include "mail/window/MailReading.h"
#include "mail/window/MessageFileHelpers.h"
#include "mail/window/ui/MailWebView2Ctrl.h"
#include "mail/window/ui/WorkerWait.h"
#include "core/BackgroundOperation.h"
#include "platform/Chooser.h"
#include "platform/Prompter.h"
#include "platform/ui/ApplicationLooks.h"

#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QSaveFile>
#include <QtGui/QFont>
#include <QtGui/QPainter>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

// The prompt stands for "no mail chosen" and comes with an empty header; the other text stands for
// a chosen mail whose body is blank. ShowBodyText keeps the two cases apart.
const wchar_t* const kPromptText = L"Select an e-mail to preview it.";
const wchar_t* const kNoBodyText = L"(This message has no body text.)";

// The page of a long text, and of a mail with pictures (whose cached
// pictures are read from disk and embedded), is made on a worker thread; the
// window's thread makes only what takes a few milliseconds.
bool BuildsPageOnWorker(const CString& text, bool isHtml)
{
    // The limit itself still counts as short: only a text longer than kPreviewWorkerCharacters
    // goes to the worker for its length. The picture test applies to HTML only, so a plain text
    // that merely quotes "<img" is made at once.
    return text.GetLength() > kPreviewWorkerCharacters
           || (isHtml
               && (text.q().contains(QLatin1String("<img"), Qt::CaseInsensitive)
                   || text.q().contains(QLatin1String("url("), Qt::CaseInsensitive)));
}
// The origin written on saved attachments: a reserved name that reaches no
// host, saying only that the file came out of a message.
const wchar_t* const kSavedAttachmentOrigin = L"https://mail-attachment.tavmora.invalid/";

// LayoutAttachmentArea subtracts this height while the banner is visible, so the banner is given
// exactly this fixed height.
constexpr int kBannerHeight = 34;
constexpr int kButtonWidth = 72;
constexpr int kButtonHeight = 25;

// A one-line label that ends in an ellipsis where its text does not fit;
// the whole text stays in text() and in the tool tip.
class CElidedLabel final : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    // Replaces QLabel's own drawing, so the label's alignment setting has no effect here. The
    // colour comes from the foreground role, which lets the attachment label switch from
    // ButtonText to WindowText without another class.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        const QRect area = contentsRect();
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
    }
};

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, bool bold)
{
    auto* label = new CElidedLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    // These labels show subjects, addresses and file counts; as plain text, a subject such as
    // "<b>Hi</b>" is not read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setForegroundRole(QPalette::ButtonText);
    QFont font = label->font();
    font.setBold(bold);
    label->setFont(font);
    label->setMinimumWidth(80);
    // With the Ignored policy the layout pays no heed to the width of the text, so a long subject
    // is shortened and does not widen the pane. The minimum of 80 pixels keeps something readable.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setMinimumSize(kButtonWidth, kButtonHeight);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

// Tells whether an answer or a key belongs to the given message. Folder names are compared without
// regard to case, so "INBOX" and "Inbox" are one folder, while the uid must match exactly.
bool SameKey(const MailPreviewMessage& message, int accountId, const CString& folderPath, const CString& uid)
{
    return message.accountId == accountId && message.uid == uid && message.folderPath.CompareNoCase(folderPath) == 0;
}

// Builds a message that holds only the three identifying fields. That is enough for the cache
// lookups in FillAttachments and UpdateSecurityBanner; sender, recipient and subject stay empty,
// so it must not be given to UpdateHeader.
MailPreviewMessage KeyOf(int accountId, const CString& folderPath, const CString& uid)
{
    MailPreviewMessage key;
    key.accountId = accountId;
    key.folderPath = folderPath;
    key.uid = uid;
    return key;
}

} // namespace

// BuildControls has to run first, since the two calls after it write into the widgets it creates.
// The empty text ends in the prompt to select an e-mail.
CMailPreviewPane::CMailPreviewPane(QWidget* parent) : QWidget(parent), m_handle(this)
{
    setObjectName(QStringLiteral("MailPreviewPaneContent"));
    BuildControls();
    UpdateHeader(nullptr);
    ShowPreviewText(CString(), false);
}

// Tells the workers to stop but does not wait for them. Each job holds its own shared pointer to
// its flag, so a worker can still read the flag after the pane has let go of it.
CMailPreviewPane::~CMailPreviewPane()
{
    CancelRunningWork();
}

// Creates the widgets from top to bottom: header, security banner, long-message bar, web view,
// attachment area. The parents own them, so nothing is deleted by hand. The banner, the bar and
// the attachment area start hidden and appear only when there is something to say in them.
void CMailPreviewPane::BuildControls()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_header = new QFrame(this);
    m_header->setObjectName(QStringLiteral("PreviewHeader"));
    m_header->setAutoFillBackground(true);
    m_header->setBackgroundRole(QPalette::Button);
    auto* header = new QGridLayout(m_header);
    header->setContentsMargins(10, 5, 10, 5);
    header->setHorizontalSpacing(8);
    header->setVerticalSpacing(2);
    m_subject = MakeLabel(m_header, "PreviewSubject", QString(), true);
    m_from = MakeLabel(m_header, "PreviewFrom", QString(), false);
    m_to = MakeLabel(m_header, "PreviewTo", QString(), false);
    m_reply = MakeButton(m_header, "PreviewReply", tr("Reply"));
    m_replyAll = MakeButton(m_header, "PreviewReplyAll", tr("Reply All"));
    m_forward = MakeButton(m_header, "PreviewForward", tr("Forward"));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    buttons->addWidget(m_reply);
    buttons->addWidget(m_replyAll);
    buttons->addWidget(m_forward);
    header->addWidget(m_subject, 0, 0, 1, 2);
    header->addWidget(m_from, 1, 0);
    header->addWidget(m_to, 2, 0);
    header->addLayout(buttons, 1, 1, 2, 1, Qt::AlignRight | Qt::AlignVCenter);
    header->setColumnStretch(0, 1);
    layout->addWidget(m_header);
    connect(m_reply, &QPushButton::clicked, this, [this]() { RespondFromPreview(kMailReplyCommand); });
    connect(m_replyAll, &QPushButton::clicked, this, [this]() { RespondFromPreview(kMailReplyAllCommand); });
    connect(m_forward, &QPushButton::clicked, this, [this]() { RespondFromPreview(kMailForwardCommand); });

    m_banner = new QLabel(this);
    m_banner->setObjectName(QStringLiteral("PreviewSecurityBanner"));
    m_banner->setTextFormat(Qt::PlainText);
    m_banner->setAlignment(Qt::AlignCenter);
    m_banner->setWordWrap(true);
    m_banner->setAutoFillBackground(true);
    // The height is fixed because LayoutAttachmentArea reckons with kBannerHeight and does not ask
    // the label for its size.
    m_banner->setFixedHeight(kBannerHeight);
    QPalette bannerPalette = m_banner->palette();
    bannerPalette.setColor(QPalette::Window, QColor(0x96, 0x1E, 0x1E));
    bannerPalette.setColor(QPalette::WindowText, Qt::white);
    m_banner->setPalette(bannerPalette);
    QFont bannerFont = m_banner->font();
    bannerFont.setBold(true);
    m_banner->setFont(bannerFont);
    m_banner->hide();
    layout->addWidget(m_banner);

    // The pane's own bar for a message longer than it shows: the mail's
    // document cannot hide it, and its button opens the whole message.
    m_longBar = new QFrame(this);
    m_longBar->setObjectName(QStringLiteral("PreviewLongMessageBar"));
    m_longBar->setAutoFillBackground(true);
    m_longBar->setBackgroundRole(QPalette::ToolTipBase);
    m_longBar->setForegroundRole(QPalette::ToolTipText);
    m_longBar->setFrameShape(QFrame::StyledPanel);
    auto* longLayout = new QHBoxLayout(m_longBar);
    longLayout->setContentsMargins(10, 4, 10, 4);
    auto* longText = new QLabel(tr("This message is long: the preview shows its beginning only."), m_longBar);
    longText->setObjectName(QStringLiteral("PreviewLongMessageText"));
    longText->setForegroundRole(QPalette::ToolTipText);
    longText->setWordWrap(true);
    auto* showAll = MakeButton(m_longBar, "PreviewShowAll", tr("Show All"));
    longLayout->addWidget(longText, 1);
    longLayout->addWidget(showAll);
    connect(showAll, &QPushButton::clicked, this, [this]() {
        // The message is looked up at the time of the click, so the button opens whichever message
        // the pane holds then, and does nothing when there is none.
        if (m_message.IsValid())
            Q_EMIT ShowAllRequested(m_message.accountId, m_message.folderPath.q(), m_message.uid.q());
    });
    m_longBar->hide();
    layout->addWidget(m_longBar);

    m_webView = new CMailWebView2Ctrl(this);
    m_webView->setObjectName(QStringLiteral("PreviewWebView"));
    m_webView->setMinimumHeight(40);
    // The web view is the only part with a stretch factor; it takes the height that the header,
    // the bars and the attachment area leave.
    layout->addWidget(m_webView, 1);

    m_attachmentArea = new QWidget(this);
    m_attachmentArea->setObjectName(QStringLiteral("PreviewAttachmentArea"));
    auto* area = new QGridLayout(m_attachmentArea);
    area->setContentsMargins(8, 4, 8, 4);
    area->setVerticalSpacing(4);
    m_attachmentsLabel = MakeLabel(m_attachmentArea, "PreviewAttachmentsLabel", QString(), false);
    m_attachmentsLabel->setForegroundRole(QPalette::WindowText);
    m_saveAttachment = MakeButton(m_attachmentArea, "PreviewSaveAttachment", tr("Save As..."));
    m_saveAttachment->setMinimumSize(86, 24);
    m_attachmentList = new QTreeWidget(m_attachmentArea);
    m_attachmentList->setObjectName(QStringLiteral("PreviewAttachments"));
    m_attachmentList->setRootIsDecorated(false);
    m_attachmentList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_attachmentList->setUniformRowHeights(true);
    m_attachmentList->setAlternatingRowColors(true);
    m_attachmentList->setHeaderLabels({tr("File Name"), tr("Size"), tr("Type")});
    m_attachmentList->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    // The name column takes what the size and type leave; nothing scrolls
    // sideways.
    m_attachmentList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_attachmentList->setTextElideMode(Qt::ElideMiddle);
    QHeaderView* columns = m_attachmentList->header();
    columns->setStretchLastSection(false);
    columns->setMinimumSectionSize(60);
    columns->setSectionResizeMode(0, QHeaderView::Stretch);
    columns->setSectionResizeMode(1, QHeaderView::Fixed);
    columns->setSectionResizeMode(2, QHeaderView::Interactive);
    m_attachmentList->setColumnWidth(1, 90);
    m_attachmentList->setColumnWidth(2, 180);
    area->addWidget(m_attachmentsLabel, 0, 0);
    area->addWidget(m_saveAttachment, 0, 1, Qt::AlignRight);
    area->addWidget(m_attachmentList, 1, 0, 1, 2);
    area->setColumnStretch(0, 1);
    m_attachmentArea->hide();
    layout->addWidget(m_attachmentArea);
    connect(m_saveAttachment, &QPushButton::clicked, this, &CMailPreviewPane::OnSaveAttachment);
    // The row number serves as the index into m_attachments, because FillAttachments adds to both
    // in the same order. A null item becomes -1, which leaves the choice to the current selection.
    connect(m_attachmentList, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
        OnAttachmentDoubleClick(item ? m_attachmentList->indexOfTopLevelItem(item) : -1);
    });
}

// --- Loading ------------------------------------------------------------------------------------------------

void CMailPreviewPane::CancelRunningWork()
{
    // Setting a flag only asks a worker to stop; an answer may already be on its way. Clear and
    // LoadMessage therefore also raise m_request, which makes such an answer fail the number test.
    // A flag is not set back to false: each new job gets a flag of its own, so an old worker
    // cannot be revived by a new job.
    if (m_previewCancel)
        m_previewCancel->store(true);
    if (m_picturesCancel)
        m_picturesCancel->store(true);
    if (m_pageCancel)
        m_pageCancel->store(true);
}

// Uses the lookup function when one is set, and its answer is final. Otherwise the accounts are
// loaded afresh on each call and searched by id; ids below 1 are refused before anything is
// loaded. On that path the account argument is written only when the id is found.
bool CMailPreviewPane::FindAccount(int accountId, MailAccount& account) const
{
    if (m_accountLookup)
        return m_accountLookup(accountId, account);
    std::vector<MailAccount> accounts;
    CString error;
    if (accountId < 1 || !LoadMailAccounts(accounts, error))
        return false;
    const auto found =
        std::find_if(accounts.begin(), accounts.end(), [&](const MailAccount& a) { return a.id == accountId; });
    if (found == accounts.end())
        return false;
    account = *found;
    return true;
}

// Empties the pane. The message is reset before the attachments and the banner are refreshed, as
// both get the now invalid key and so find no rows. The header needs no call of its own:
// ShowPreviewText resets it when the text is empty.
void CMailPreviewPane::Clear()
{
    CancelRunningWork();
    ++m_request;
    m_message = MailPreviewMessage{};
    m_senderTrusted = false;
    FillAttachments(m_message);
    UpdateSecurityBanner(m_message);
    ShowPreviewText(CString(), false);
}

// Shows a message from the cache and starts a download for what is missing. Returns true when a
// body is shown or being prepared, or when a download has started; false for an invalid message,
// or when there is no cached body and no download can be made.
bool CMailPreviewPane::LoadMessage(const MailPreviewMessage& message)
{
    CancelRunningWork();
    ++m_request;
    m_message = message;
    UpdateHeader(&m_message);
    // Cleared before the validity test, so the trust given to the previous sender cannot carry
    // over to this message or to the notices shown on the way.
    m_senderTrusted = false;
    if (!message.IsValid()) {
        FillAttachments(MailPreviewMessage{});
        UpdateSecurityBanner(MailPreviewMessage{});
        ShowPreviewText(CString(), false);
        return false;
    }
    FillAttachments(message);
    // Must be settled before ShowCachedBody below: RenderPreview and OnPreviewPage read
    // m_senderTrusted to decide whether the blocked pictures are fetched unasked. An empty sender
    // is not looked up and counts as not trusted.
    m_senderTrusted = !message.from.IsEmpty() && IsTrustedPreviewSender(message.accountId, message.from);
    UpdateSecurityBanner(message);

    bool viewed = false;
    CString error;
    // A cached body alone does not end the load. Only when the attachment set is complete as well
    // does the method return here; with a body but an incomplete set it goes on to the server,
    // unless offline mode or the account prevents that.
    const bool haveBody = ShowCachedBody(message);
    if (haveBody) {
        viewed = true;
        std::vector<ImapMailAttachment> rows;
        int any = 0;
        if (LoadCachedAttachmentInfo(message.accountId, message.folderPath, message.uid, rows, &any, error)
            && IsCachedAttachmentSetComplete(
                rows, IsPreviewDownloadComplete(message.accountId, message.folderPath, message.uid)))
            return true;
    }
    if (GetApplicationDefaults().m_mailOfflineMode) {
        if (!haveBody)
            ShowPreviewText(CString(L"This message body is not available in the local cache. Turn off Offline Mode "
                                    L"to download it."),
                            false);
        return viewed;
    }
    MailAccount account;
    ImapConnectionSettings settings;
    if (!FindAccount(message.accountId, account) || !MakeImapServerSettings(account, settings)) {
        // A POP3 message has no copy to download: what the cache holds is
        // all there is, and it stays shown.
        if (!haveBody)
            ShowPreviewText(CString(L"Unable to load preview for this account."), false);
        return viewed;
    }
    settings.connectTimeoutSeconds = kPreviewConnectTimeoutSeconds;
    settings.readTimeoutSeconds = kPreviewReadTimeoutSeconds;
    // Takes the place of a cached body shown a moment ago and, through the raised page number, of
    // a page still being made from it. If the download fails, OnPreviewReady brings the cached
    // body back.
    ShowPreviewText(CString(L"Loading preview..."), false);
    m_previewCancel = std::make_shared<std::atomic<bool>>(false);
    MailPreviewJob job;
    job.window = m_handle;
    // The worker's answers carry this number back; OnPreviewReady compares it with m_request to
    // ignore answers for a message that has been left.
    job.request = m_request;
    job.accountId = message.accountId;
    job.folderPath = message.folderPath;
    job.uid = message.uid;
    job.settings = settings;
    job.password = account.password;
    job.cancel = m_previewCancel;
    job.services = m_services;
    RunBackgroundOperation(CString(L"Load e-mail preview"),
                           [job = std::move(job)]() mutable { LoadPreviewWorker(job); });
    return true;
}

bool CMailPreviewPane::ShowCachedBody(const MailPreviewMessage& message)
{
    // A long cached body is read, repaired and made into its page on a
    // worker thread; a short one here and now.
    CString error;
    // The size is asked for first, so that a long body is not read on the window's thread just to
    // learn that it is long. If the size cannot be had, the method simply goes on to the direct
    // read below, which decides whether there is a body.
    std::int64_t bodyBytes = 0;
    if (CachedMessageBodyBytes(message.accountId, message.folderPath, message.uid, bodyBytes, error)
        && bodyBytes > kPreviewWorkerCharacters) {
        MailPreviewPageJob job;
        job.fromCache = true;
        job.accountId = message.accountId;
        job.folderPath = message.folderPath;
        job.uid = message.uid;
        StartPageBuild(std::move(job));
        return true;
    }
    ImapMailBody body;
    int found = 0;
    if (!LoadCachedMessageBody(message.accountId, message.folderPath, message.uid, body, &found, error) || !found)
        return false;
    // Format 1 is HTML. Embedding the inline pictures can make a short body long, which is why
    // ShowBodyText and ShowPreviewText measure the text again and may still pass it to a worker.
    if (body.format == 1)
        body.text = EmbedCachedInlineImages(message.accountId, message.folderPath, message.uid, body.text);
    ShowBodyText(body.text, body.format == 1);
    return true;
}

// Shows the body of a chosen message and keeps a blank body apart from no message. ShowPreviewText
// would answer a blank text by resetting the header and disabling the reply buttons; a body of
// spaces only is therefore replaced by the no-body notice, and the header stays. A long text is
// not cleaned here; the page job carries the same notice in emptyText.
void CMailPreviewPane::ShowBodyText(const CString& text, bool isHtml)
{
    if (text.GetLength() > kPreviewWorkerCharacters) {
        ShowPreviewText(text, isHtml);
        return;
    }
    ShowPreviewText(CleanMailBodyText(text).IsEmpty() ? CString(kNoBodyText) : text, isHtml);
}

// Starts a worker that makes a page and shows a short notice meanwhile. Callers fill in either the
// text or the cache key; window, number, colours and cancel flag are added here. The text must
// already be copied into the job, since m_previewText and m_previewCut are overwritten below, and
// RenderPreview takes its job from just those fields.
void CMailPreviewPane::StartPageBuild(MailPreviewPageJob job)
{
    if (m_pageCancel)
        m_pageCancel->store(true);
    if (m_picturesCancel)
        m_picturesCancel->store(true);
    m_pageCancel = std::make_shared<std::atomic<bool>>(false);
    job.window = m_handle;
    // Raising the number makes the page of an earlier build fail the test in OnPreviewPage, even
    // if that worker finished before it saw its flag.
    job.request = ++m_pageRequest;
    job.emptyText = CString(kNoBodyText);
    // Palette and settings are read here, on the window's thread, and travel with the job as plain
    // values.
    job.look = CapturePageLook(palette());
    job.cancel = m_pageCancel;
    // Until the page comes the pane says what it is doing; its own bars
    // belong to the page and wait for it.
    m_previewText = CString(L"Preparing the preview...");
    m_previewIsHtml = false;
    m_previewCut = false;
    m_longBar->hide();
    m_pageColors = PageColors(m_previewText, false, palette());
    m_webView->SetPageBackground(m_pageColors.background);
    m_shownDocument = BuildPreviewDocument(m_previewText, false, m_pageColors);
    m_picturesBlocked = false;
    m_showingDownloadedPictures = false;
    m_webView->ShowPicturesBanner(false);
    m_webView->SetHtml(m_shownDocument);
    m_webView->SetEditable(false);
    RunBackgroundOperation(CString(L"Build e-mail preview"),
                           [job = std::move(job)]() mutable { BuildMailPreviewPageWorker(job); });
}

// Takes over a finished page. All fields that describe the shown text are set together, because
// later steps rely on them: event() compares m_pageColors, RenderPreview rebuilds from
// m_previewText, and the picture download uses all of them. A page whose number is out of date
// changes nothing.
void CMailPreviewPane::OnPreviewPage(MailPreviewPage& page)
{
    if (page.request != m_pageRequest)
        return;
    m_pageCancel.reset();
    m_previewText = page.text;
    m_previewIsHtml = page.isHtml;
    m_previewCut = page.cut;
    // The bar needs a valid message as well as a cut text, because its button has to name the
    // message to open.
    m_longBar->setVisible(page.cut && m_message.IsValid());
    m_pageColors = page.colors;
    m_webView->SetPageBackground(m_pageColors.background);
    m_shownDocument = page.document;
    m_showingDownloadedPictures = false;
    m_picturesBlocked = page.blocked > 0;
    m_webView->ShowPicturesBanner(m_picturesBlocked);
    m_webView->SetHtml(page.sanitized);
    m_webView->SetEditable(false);
    // The request is posted, so the download starts from event() after this method is done. The 0
    // means "without adding the sender to the list", since the sender is on it already.
    if (m_senderTrusted && m_picturesBlocked && !GetApplicationDefaults().m_mailOfflineMode)
        m_handle.Post(UM_DOWNLOAD_REMOTE_PICTURES, 0);
}

void CMailPreviewPane::ShowPreviewText(const CString& text, bool isHtml)
{
    // Whatever was being made for an earlier text is not shown any more.
    ++m_pageRequest;
    // The flag is also let go here, as the short path below starts no page job that would replace
    // it.
    if (m_pageCancel) {
        m_pageCancel->store(true);
        m_pageCancel.reset();
    }
    // On this path the text goes to the worker uncleaned; cleaning and the test for an empty text
    // are done below only for pages made here.
    if (BuildsPageOnWorker(text, isHtml)) {
        MailPreviewPageJob job;
        job.text = text;
        job.isHtml = isHtml;
        StartPageBuild(std::move(job));
        return;
    }
    m_previewCut = false;
    m_longBar->hide();
    CString cleaned = CleanMailBodyText(text);
    // Nothing left after cleaning is taken as "no message chosen": the header is emptied and its
    // buttons are disabled along with showing the prompt. Clear and the constructor count on this.
    // The prompt is plain text, whatever the caller said about the format.
    if (cleaned.IsEmpty()) {
        UpdateHeader(nullptr);
        cleaned = CString(kPromptText);
        isHtml = false;
    }
    m_previewText = cleaned;
    m_previewIsHtml = isHtml;
    RenderPreview();
}

// Gathers what the choice of page colours depends on, so that the choice itself can also be made
// off the window's thread. With high contrast the configured colours are returned at once, and the
// palette is not consulted.
PreviewPageLook CMailPreviewPane::CapturePageLook(const QPalette& palette)
{
    PreviewPageLook look;
    look.configured = GetPreviewColors();
    if (look.configured.highContrast)
        return look;
    const CApplicationDefaults& defaults = GetApplicationDefaults();
    // A default-constructed object supplies the standard colours for comparison. If the user has
    // changed either the background or the text colour, the page keeps the configured colours and
    // does not follow a dark look.
    static const CApplicationDefaults standard;
    const bool standardColors = defaults.m_mailBodyBackgroundColor == standard.m_mailBodyBackgroundColor
                                && defaults.m_mailListTextColor == standard.m_mailListTextColor;
    // The Active group is named outright, so the colours stay the same while the pane is disabled,
    // as it is during an attachment download.
    const QColor base = palette.color(QPalette::Active, QPalette::Base);
    const QColor ink = palette.color(QPalette::Active, QPalette::Text);
    // Dark means that the background is darker than its text. With lightness 0.15 for the base and
    // 0.90 for the text the look is dark; with a white base, 1.0, and black text, 0.0, it is not.
    const bool darkLook = base.lightnessF() < ink.lightnessF();
    look.followLook = standardColors && darkLook;
    look.look = look.configured;
    look.look.background = base;
    look.look.text = ReadableOn(ink, base);
    look.look.link = ReadableOn(palette.color(QPalette::Active, QPalette::Link), base);
    return look;
}

// RenderPreview stores this result in m_pageColors, and event() works it out again to compare.
// When a change of look brings several palette events, those that find the colours unchanged do
// not render the page again.
PreviewColors CMailPreviewPane::PageColors(const CString& text, bool isHtml, const QPalette& palette)
{
    return ChoosePreviewPageColors(text, isHtml, CapturePageLook(palette));
}

// Makes the page from m_previewText and the current palette. It runs for a new short text and
// again when the look changes, so it must work from the stored fields alone.
void CMailPreviewPane::RenderPreview()
{
    // The page is made on a worker thread where it was first.
    if (BuildsPageOnWorker(m_previewText, m_previewIsHtml)) {
        MailPreviewPageJob job;
        job.text = m_previewText;
        job.isHtml = m_previewIsHtml;
        // After a worker build m_previewText holds the text the worker gave back, which may be
        // only the beginning of the message. Passing the mark on tells the next build that the
        // text has been cut before.
        job.alreadyCut = m_previewCut;
        StartPageBuild(std::move(job));
        return;
    }
    // A new text supersedes the pictures of the old one.
    if (m_picturesCancel)
        m_picturesCancel->store(true);
    int blocked = 0;
    PreviewPictureSource pictures;
    pictures.rewriteCachedRemoteImages = [](const CString& html, CString& rewritten) {
        return RewriteCachedRemoteImages(html, rewritten);
    };
    m_pageColors = PageColors(m_previewText, m_previewIsHtml, palette());
    m_webView->SetPageBackground(m_pageColors.background);
    m_shownDocument = BuildBlockedPreviewDocument(m_previewText, m_previewIsHtml, blocked, pictures, m_pageColors);
    m_showingDownloadedPictures = false;
    // The count decides on the banner and on the automatic download: with 3 pictures held back the
    // banner appears, with 0 it is hidden.
    m_picturesBlocked = blocked > 0;
    m_webView->ShowPicturesBanner(m_picturesBlocked);
    m_webView->SetHtml(m_shownDocument);
    m_webView->SetEditable(false);
    // A trusted sender's pictures come by themselves, but never while the
    // program is to stay off the network.
    if (m_senderTrusted && m_picturesBlocked && !GetApplicationDefaults().m_mailOfflineMode)
        m_handle.Post(UM_DOWNLOAD_REMOTE_PICTURES, 0);
}

// --- Results ------------------------------------------------------------------------------------------------

bool CMailPreviewPane::event(QEvent* e)
{
    // The cast to CPostedMessage is allowed only because the type is one of the five listed. The
    // last branch takes whatever the others leave, which is UM_SUSPEND_PREVIEW, so a new type in
    // the condition also needs a branch of its own before it. Record() can give null, hence the
    // tests before each result is used. A WParam of 1 means "trust the sender" for the picture
    // command and "suspend" for the suspend command.
    const int type = static_cast<int>(e->type());
    if (type == UM_MAIL_PREVIEW_READY || type == UM_REMOTE_PICTURES_PROGRESS || type == UM_DOWNLOAD_REMOTE_PICTURES
        || type == UM_SUSPEND_PREVIEW || type == UM_MAIL_PREVIEW_PAGE) {
        auto* message = static_cast<CPostedMessage*>(e);
        if (type == UM_MAIL_PREVIEW_READY) {
            if (auto* result = message->Record<MailPreviewResult>())
                OnPreviewReady(*result);
        } else if (type == UM_MAIL_PREVIEW_PAGE) {
            if (auto* page = message->Record<MailPreviewPage>())
                OnPreviewPage(*page);
        } else if (type == UM_REMOTE_PICTURES_PROGRESS) {
            if (auto* result = message->Record<RemotePicturesResult>())
                OnRemotePicturesProgress(*result);
        } else if (type == UM_DOWNLOAD_REMOTE_PICTURES) {
            OnDownloadRemotePictures(message->WParam() == 1);
        } else {
            Q_EMIT SuspendRequested(message->WParam() == 1);
        }
        return true;
    }
    // A new look repaints the shown text in its colours; pictures already
    // downloaded stay as they are.
    if ((e->type() == QEvent::PaletteChange || e->type() == QEvent::ApplicationPaletteChange) && m_webView
        && !m_showingDownloadedPictures && !(PageColors(m_previewText, m_previewIsHtml, palette()) == m_pageColors))
        RenderPreview();
    return QWidget::event(e);
}

// Handles three kinds of answer to one download: attachment progress, the end of the whole job,
// and the body. Progress touches only the status text. A failed end leaves the body in view and
// reports in the status text; a good one reads the attachment rows and the banner from the cache
// again. Other kinds carry the body or the reason why there is none.
void CMailPreviewPane::OnPreviewReady(MailPreviewResult& result)
{
    if (result.request != m_request)
        return;
    const MailPreviewMessage key = KeyOf(result.accountId, result.folderPath, result.uid);
    if (result.kind == kPreviewAttachmentProgress) {
        SetStatus(FormatPreviewAttachmentProgress(result.position, result.count, result.statusText));
        return;
    }
    if (result.kind == kPreviewFinished) {
        if (!result.success) {
            SetStatus(CString(L"The message is visible, but attachment download or scanning did not complete."));
            return;
        }
        FillAttachments(key);
        UpdateSecurityBanner(key);
        SetStatus(result.count > 0 ? CString(L"Attachment download and security scanning complete.")
                                   : CString(L"E-mail preview loaded."));
        return;
    }
    if (!result.success) {
        if (IsVanishedMessageError(result.log)) {
            CString error;
            // The cached copy goes before the signal is sent, so a view that reloads its rows from
            // the cache in answer to it does not find the message again.
            DeleteCachedMessage(result.accountId, result.folderPath, result.uid, error);
            // The view reloads its rows first (which resets the pane), so the
            // notice is what stays.
            Q_EMIT MessageVanished(result.accountId, result.folderPath.q(), result.uid.q());
            ShowPreviewText(
                CString(L"This e-mail is no longer in this server folder. The obsolete cached entry was removed."),
                false);
        } else if (SameKey(m_message, result.accountId, result.folderPath, result.uid) && ShowCachedBody(m_message)) {
            // Without the server the copy in the cache is still the message:
            // it stays readable, and the status bar says why it may be short
            // of its attachments.
            SetStatus(CString(L"The message is shown from the local cache; it could not be downloaded from the "
                              L"server."));
        } else {
            ShowPreviewText(result.log.IsEmpty() ? CString(L"Unable to load preview.") : result.log, false);
        }
        return;
    }
    if (!SameKey(m_message, result.accountId, result.folderPath, result.uid))
        return;
    if (result.count > 0 && m_attachments.empty()) {
        m_attachmentsLabel->setText(FormatPreviewAttachmentLabel(result.count).q());
        m_attachmentList->clear();
        auto* item = new QTreeWidgetItem(m_attachmentList);
        item->setText(0, tr("Downloading and scanning attachments..."));
        item->setFlags(Qt::ItemIsEnabled);
        m_saveAttachment->setEnabled(false);
        m_attachmentArea->show();
        LayoutAttachmentArea();
    }
    ShowBodyText(result.body.text, result.body.format == 1);
    UpdateSecurityBanner(key);
    Q_EMIT AttachmentPresenceChanged(result.accountId, result.folderPath.q(), result.uid.q(),
                                     result.hasAttachments != 0);
}

// --- Remote pictures -------------------------------------------------------------------------------------------

void CMailPreviewPane::OnDownloadRemotePictures(bool trustSender)
{
    WriteJournal(CString(L"Mail Preview"),
                 trustSender ? CString(L"Trust sender and download pictures") : CString(L"Download pictures"));
    // Without a message or a text there is nothing to fetch pictures for, and the sender is not
    // added to the list either.
    if (!m_message.IsValid() || m_previewText.IsEmpty()) {
        SetStatus(CString(L"No e-mail body is available for picture downloading."));
        return;
    }
    if (trustSender) {
        // The list gets the sender's one address, never the From text, whose
        // display name could name anyone.
        const CString address = ExtractTrustedSenderAddress(m_message.from);
        CString error;
        // Trusting and downloading are separate: if no address can be taken from the sender, or
        // the list cannot be saved, the pictures are still fetched this once, but m_senderTrusted
        // does not become true.
        if (!address.IsEmpty() && AddTrustedSender(m_message.accountId, address, error))
            m_senderTrusted = true;
    }
    if (m_picturesCancel)
        m_picturesCancel->store(true);
    m_picturesCancel = std::make_shared<std::atomic<bool>>(false);
    RemotePicturesJob job;
    job.window = m_handle;
    job.request = m_request;
    // A long text's page is made on the worker that downloads its pictures.
    if (m_previewText.GetLength() > kPreviewWorkerCharacters) {
        // The worker gets the colours of the shown page, so the page with pictures looks like the
        // one it replaces.
        job.text = m_previewText;
        job.isHtml = m_previewIsHtml;
        job.colors = m_pageColors;
    } else {
        // Built anew and not taken from m_shownDocument, which holds the version with its pictures
        // held back.
        job.document = BuildPreviewDocument(m_previewText, m_previewIsHtml, m_pageColors);
    }
    job.cancel = m_picturesCancel;
    // Remembers which text the pictures belong to. m_request changes only with the message, but
    // the text can also change within one message, for example to a notice; comparing the two
    // texts catches that case.
    m_picturesSource = m_previewText;
    SetStatus(CString(L"Downloading remote e-mail pictures safely..."));
    RunBackgroundOperation(CString(L"Download remote e-mail pictures"),
                           [job = std::move(job)]() mutable { DownloadRemotePicturesWorker(job); });
}

// An answer counts only while both the message and its text are the ones the download began with.
// Progress changes the status text alone; the final answer replaces the page.
void CMailPreviewPane::OnRemotePicturesProgress(RemotePicturesResult& result)
{
    if (result.request != m_request || m_picturesSource != m_previewText)
        return;
    if (result.kind == kPicturesProgress) {
        SetStatus(
            CString::Formatted(L"Downloading e-mail pictures: %d of %d checked...", result.checked, result.total));
        return;
    }
    m_picturesBlocked = result.failed > 0;
    // Keeps event() from rendering the page again when the look changes, which would put the
    // version with blocked pictures back. The next new text resets it. The banner is hidden even
    // if some pictures failed; the status text gives the numbers.
    m_showingDownloadedPictures = true;
    m_webView->ShowPicturesBanner(false);
    m_shownDocument = result.document;
    m_webView->SetHtml(result.document);
    m_webView->SetEditable(false);
    const CString text = FormatRemotePicturesOutcome(result.downloaded, result.failed, result.error);
    WriteJournal(CString(L"Mail Preview Pictures"), text);
    SetStatus(text);
}

// --- Header, banner, attachments --------------------------------------------------------------------------------

void CMailPreviewPane::UpdateHeader(const MailPreviewMessage* message)
{
    // Null means that no message is chosen: the labels show their bare captions, the tool tips are
    // emptied and the three buttons are disabled. Since nothing but the pointer is tested, callers
    // with no message must pass null and not an empty message.
    const bool shown = message != nullptr;
    if (shown) {
        m_subject->setText(message->subject.IsEmpty() ? tr("(No subject)") : message->subject.q());
        m_from->setText(QStringLiteral("From: ") + message->from.q());
        m_to->setText(QStringLiteral("To: ") + message->to.q());
    } else {
        m_subject->setText(tr("Select an e-mail"));
        m_from->setText(tr("From:"));
        m_to->setText(tr("To:"));
    }
    m_subject->setToolTip(shown ? m_subject->text() : QString());
    m_from->setToolTip(shown ? message->from.q() : QString());
    m_to->setToolTip(shown ? message->to.q() : QString());
    m_reply->setEnabled(shown);
    m_replyAll->setEnabled(shown);
    m_forward->setEnabled(shown);
}

// Rebuilds the list from the cache. An invalid key yields no rows, which empties the list and
// hides the area; Clear and LoadMessage use it that way. The rows of the list and of m_attachments
// are added in step and must stay in the same order, as an index into one is used for the other.
void CMailPreviewPane::FillAttachments(const MailPreviewMessage& key)
{
    std::vector<ImapMailAttachment> rows;
    if (key.IsValid()) {
        int any = 0;
        CString error;
        LoadCachedAttachmentInfo(key.accountId, key.folderPath, key.uid, rows, &any, error);
    }
    m_attachments.clear();
    m_attachmentList->clear();
    for (const ImapMailAttachment& row : rows) {
        CString name = row.fileName;
        name.Trim();
        auto* item = new QTreeWidgetItem(m_attachmentList);
        item->setText(0, name.IsEmpty() ? tr("(unnamed attachment)") : name.q());
        // A row without a recorded size falls back on the data it carries: size 0 with 2048 bytes
        // of data is shown as 2048 bytes.
        const std::uint64_t size = row.size > 0 ? row.size : static_cast<std::uint64_t>(row.data.size());
        item->setText(1, FormatPreviewAttachmentSize(size).q());
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        item->setText(2, row.contentType.q());
        // Long names lose their middle in the list, so the tool tip holds the whole name.
        item->setToolTip(0, item->text(0));
        m_attachments.push_back(row);
    }
    if (m_attachments.empty()) {
        m_attachmentsLabel->clear();
        m_attachmentArea->hide();
        m_saveAttachment->setEnabled(false);
    } else {
        m_attachmentsLabel->setText(FormatPreviewAttachmentLabel(static_cast<int>(m_attachments.size())).q());
        m_attachmentArea->show();
        m_saveAttachment->setEnabled(true);
    }
    LayoutAttachmentArea();
}

// Counts the blocked attachments, and among them those with a quarantine path: of 3 blocked rows,
// 2 with a path give 3 and 2. It reads the cache itself and does not use m_attachments, so it does
// not matter whether FillAttachments has run. An empty text hides the banner.
void CMailPreviewPane::UpdateSecurityBanner(const MailPreviewMessage& key)
{
    int blocked = 0;
    int quarantined = 0;
    if (key.IsValid()) {
        std::vector<ImapMailAttachment> rows;
        int any = 0;
        CString error;
        LoadCachedAttachmentInfo(key.accountId, key.folderPath, key.uid, rows, &any, error);
        for (const ImapMailAttachment& row : rows) {
            if (row.securityBlocked) {
                ++blocked;
                if (!row.quarantinePath.IsEmpty())
                    ++quarantined;
            }
        }
    }
    const CString text = FormatPreviewSecurityBanner(blocked, quarantined);
    m_banner->setText(text.q());
    m_banner->setVisible(!text.IsEmpty());
}

void CMailPreviewPane::LayoutAttachmentArea()
{
    // A third of the space below the header, between 76 and 122 pixels.
    const int below =
        std::max(0, height() - m_header->sizeHint().height() - (m_banner->isVisible() ? kBannerHeight : 0));
    // With a pane of 400, a header of 80 and the banner shown, 286 pixels are left and the area
    // gets 95. With 500 the third would be 128 and is held at 122; a very low pane still gives 76.
    m_attachmentArea->setFixedHeight(std::clamp(below / 3, 76, 122));
}

// The area has a fixed height that the layout cannot change, so it has to be worked out again for
// each new size of the pane.
void CMailPreviewPane::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    LayoutAttachmentArea();
}

void CMailPreviewPane::SetStatus(const CString& text)
{
    Q_EMIT StatusTextChanged(text.q());
}

// --- Responses ----------------------------------------------------------------------------------------------------

void CMailPreviewPane::RespondFromPreview(int commandId)
{
    if (!m_message.IsValid())
        return;
    // The body is read from the cache because m_previewText may hold a loading notice, an error or
    // just the beginning of a long message, none of which belongs in a reply.
    ImapMailBody body;
    int found = 0;
    CString error;
    if (!LoadCachedMessageBody(m_message.accountId, m_message.folderPath, m_message.uid, body, &found, error)
        || !found) {
        AppMessageBox(CString(L"Wait until the selected e-mail finishes loading, then try again."),
                      PromptIcon::Information);
        return;
    }
    // Only the presence of the account matters here; the signal carries the message, whose
    // accountId names the account.
    MailAccount account;
    if (!FindAccount(m_message.accountId, account)) {
        AppMessageBox(CString(L"The e-mail account is not available for this response."), PromptIcon::Warning);
        return;
    }
    Q_EMIT ResponseRequested(commandId, m_message, body.text.q(), body.format == 1);
}

// --- Attachments --------------------------------------------------------------------------------------------------

int CMailPreviewPane::ChosenAttachmentIndex(int clicked) const
{
    // Finds the attachment a command means: first the clicked row, then the selected one, then the
    // only one there is. With 3 attachments and no selection the answer is -1; with a single
    // attachment it is 0. The current item must also be selected, since a list can have a current
    // row that is not highlighted.
    const int count = static_cast<int>(m_attachments.size());
    if (clicked >= 0 && clicked < count)
        return clicked;
    if (QTreeWidgetItem* item = m_attachmentList->currentItem(); item && item->isSelected()) {
        const int selected = m_attachmentList->indexOfTopLevelItem(item);
        if (selected >= 0 && selected < count)
            return selected;
    }
    return count == 1 ? 0 : -1;
}

// Looks for the data in the list's own row, then in the cache, then on the server. The index must
// be within m_attachments. True does not mean that there is data: a blocked attachment and one of
// size 0 also return true, so callers must test securityBlocked before they use the result. When
// false is returned, the user has already been told why.
bool CMailPreviewPane::FetchAttachmentData(int index, ImapMailAttachment& attachment)
{
    attachment = m_attachments[static_cast<std::size_t>(index)];
    // A copy, because the pane may turn to another message while the download below is waited for.
    const MailPreviewMessage key = m_message;
    if (attachment.securityBlocked || !attachment.data.isEmpty() || attachment.size == 0)
        return true;

    CString error;
    std::vector<ImapMailAttachment> cached;
    int any = 0;
    // The cached set is matched by position. If it is shorter than the list, the row from memory
    // is kept and the server is asked.
    if (LoadCachedAttachments(key.accountId, key.folderPath, key.uid, cached, &any, error)
        && static_cast<std::size_t>(index) < cached.size()) {
        attachment = cached[static_cast<std::size_t>(index)];
        if (attachment.securityBlocked || !attachment.data.isEmpty())
            return true;
    }

    MailAccount account;
    ImapConnectionSettings settings;
    if (!key.IsValid() || !FindAccount(key.accountId, account) || !MakeImapServerSettings(account, settings)) {
        AppMessageBox(CString(L"Unable to download the attachment."), PromptIcon::Warning);
        return false;
    }
    // The download runs on a worker; the window keeps painting meanwhile.
    struct Download
    {
        std::vector<ImapMailAttachment> attachments;
        CString log;
        bool ok = false;
    } download;
    const MailServices services = m_services;
    // While the pane is disabled its buttons and its list take no input, so a second fetch cannot
    // be started from here during the wait.
    setEnabled(false);
    // The worker writes into local variables through references. That holds only because this call
    // returns after the work is done; it must not be changed into a plain background operation.
    RunOnWorkerAndWait(CString(L"Download e-mail attachment"), [&]() {
        download.ok = ImapDownloadAttachments(settings, account.password, key.folderPath, key.uid, download.attachments,
                                              download.log, services);
    });
    setEnabled(true);
    if (!download.ok) {
        AppMessageBox(download.log.IsEmpty() ? CString(L"Unable to download the attachment.") : download.log,
                      PromptIcon::Warning);
        return false;
    }
    // Matched by file name and content id, without regard to case, and not by index, as the set
    // the server returns need not have the order of the list.
    const auto match =
        std::find_if(download.attachments.begin(), download.attachments.end(), [&](const ImapMailAttachment& a) {
            return a.fileName.CompareNoCase(attachment.fileName) == 0
                   && a.contentId.CompareNoCase(attachment.contentId) == 0;
        });
    if (!download.attachments.empty()) {
        // The whole set is stored even when the wanted attachment is not in it, so later requests
        // can be met from the cache. The list is refreshed only if the pane still shows the same
        // message.
        StoreCachedAttachments(key.accountId, key.folderPath, key.uid, download.attachments, error);
        if (SameKey(m_message, key.accountId, key.folderPath, key.uid))
            FillAttachments(key);
    }
    if (match == download.attachments.end()) {
        AppMessageBox(CString(L"The selected attachment was not returned by the mail server."), PromptIcon::Warning);
        return false;
    }
    attachment = *match;
    // No data with a size above 0 means that the content is missing, while size 0 is a truly empty
    // file and passes.
    if (!attachment.securityBlocked && attachment.data.isEmpty() && attachment.size > 0) {
        AppMessageBox(CString(L"The selected attachment data is not available."), PromptIcon::Warning);
        return false;
    }
    return true;
}

// Writes an attachment to the path the user chose. Returns false for a blocked attachment before
// the path is touched, with the explanation in error, which is emptied at the start.
bool CMailPreviewPane::WriteAttachmentFile(const ImapMailAttachment& attachment, const CString& path, CString& error)
{
    error.Empty();
    if (attachment.securityBlocked) {
        error = BlockedAttachmentText(attachment);
        return false;
    }
    // QSaveFile writes to a temporary file and puts it in place only on commit, so a failed write
    // leaves an existing file as it was. The permissions are set before the commit: the file
    // appears readable and writable by its owner, and not executable.
    QSaveFile file(path.q());
    if (!file.open(QIODevice::WriteOnly) || file.write(attachment.data) != attachment.data.size()
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || !file.commit()) {
        error = CString::Formatted(L"The file \"%s\" could not be written: %s.", path, file.errorString());
        return false;
    }
    // The policy check needs the finished file at its final path, so it comes after the commit; a
    // file it turns down is removed again.
    if (!CheckAttachmentPolicy(path, CString(kSavedAttachmentOrigin), error)) {
        QFile::remove(path.q());
        return false;
    }
    return true;
}

void CMailPreviewPane::OnSaveAttachment()
{
    const int index = ChosenAttachmentIndex(-1);
    if (index < 0) {
        AppMessageBox(CString(L"Select an attachment to save."), PromptIcon::Information);
        return;
    }
    ImapMailAttachment attachment;
    if (!FetchAttachmentData(index, attachment))
        return;
    if (attachment.securityBlocked) {
        CString error;
        // Called only for its message: a blocked attachment returns before the path is used, so
        // the empty path does no harm.
        WriteAttachmentFile(attachment, CString(), error);
        AppMessageBox(error, PromptIcon::Warning);
        return;
    }
    FileChoiceRequest request;
    request.kind = FileChoiceKind::SaveFile;
    request.caption = CString(L"Save Attachment As");
    request.fileName = MakeSafeAttachmentFileName(attachment.fileName, index + 1);
    request.filter = CString(L"All Files (*)");
    // The question below is the only one, so the dialog does not ask too.
    request.confirmOverwrite = false;
    request.owner = this;
    const CString path = ChooseFile(request);
    if (path.IsEmpty())
        return;
    // exists() follows a symbolic link and says no when the target is missing. The second test
    // asks about such a link too, which would otherwise be replaced without a question.
    if (QFileInfo::exists(path.q()) || QFileInfo(path.q()).isSymLink()) {
        const CString question =
            CString::Formatted(L"%s already exists.\nDo you want to replace it?", QFileInfo(path.q()).fileName());
        if (AppMessageBox(question, PromptIcon::Warning, PromptButtons::YesNo, PromptResult::No) != PromptResult::Yes)
            return;
    }
    CString error;
    if (!WriteAttachmentFile(attachment, path, error))
        AppMessageBox(error.IsEmpty() ? CString(L"Unable to save the attachment.") : error, PromptIcon::Warning);
}

void CMailPreviewPane::OnAttachmentDoubleClick(int clicked)
{
    if (m_attachments.empty())
        return;
    const int index = ChosenAttachmentIndex(clicked);
    if (index < 0)
        return;
    // Makes the double-clicked row the selected one, so that Save As afterwards means the same
    // attachment. The item is not kept beyond this block, because FetchAttachmentData may rebuild
    // the list and delete its rows.
    if (QTreeWidgetItem* item = m_attachmentList->topLevelItem(index)) {
        m_attachmentList->setCurrentItem(item);
        item->setSelected(true);
    }
    ImapMailAttachment attachment;
    if (!FetchAttachmentData(index, attachment))
        return;
    // FetchAttachmentData returns true for blocked attachments as well, so this test has to stand
    // before both ways of opening.
    if (attachment.securityBlocked) {
        AppMessageBox(CString(L"This attachment is quarantined and cannot be opened."), PromptIcon::Warning);
        return;
    }
    // An attached mail does not go to the desktop: it is written to a file and its path is sent
    // out by signal, for the receiver to open as a message.
    if (IsAttachedEmail(attachment)) {
        CString path;
        CString error;
        if (!WriteAttachmentForOpening(attachment, index + 1, path, error)) {
            AppMessageBox(error.IsEmpty() ? CString(L"Unable to open the attachment.") : error, PromptIcon::Warning);
            return;
        }
        Q_EMIT AttachedEmailOpenRequested(path.q());
        return;
    }
    const AttachmentOpenResult result = OpenAttachment(attachment, index + 1, m_desktop);
    if (result.status == AttachmentOpenStatus::Opened)
        return;
    // A missing application is shown as information, the other failures as warnings. A result
    // without a message of its own gets the general text.
    AppMessageBox(result.message.IsEmpty() ? CString(L"Unable to open the attachment.") : result.message,
                  result.status == AttachmentOpenStatus::NoApplication ? PromptIcon::Information : PromptIcon::Warning);
}
