/*
 * Runs one message window, either for writing or for reading, as chosen by the constructor. The
 * setters store addresses, body and source message in members, and the creation overrides turn
 * these into header bar, ribbon, body view and attachment area. LoadFrame then shows a waiting
 * body and starts short timers for what must still be fetched. Commands go through m_commands and
 * posted background results through m_messages, both filled in InitMembers. While a header bar
 * exists it holds the current fields, so ReadComposeFields must run before the compose members are
 * used.
 */
#include "mail/window/ui/MailFrame.h"

#include "mail/window/ui/BusinessCardDialog.h"
#include "mail/window/ui/DatePickerDialog.h"
#include "mail/window/ui/RecipientPickerDialog.h"
#include "mail/window/ui/SignatureDialog.h"

#include "core/ui/EditFindDialog.h"
#include "core/ui/EditCommandIds.h"
#include "core/ui/EditFrameView.h"
#include "core/ui/FocusRing.h"
#include "core/ui/RibbonBarEx.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MessageCache.h"
#include "mail/view/ui/MailCommandIds.h"
#include "mail/view/ui/MailReportModel.h"
#include "mail/window/MailComposeSpool.h"
#include "mail/window/MailReading.h"
#include "mail/window/ui/MailDialogBar1.h"
#include "mail/window/ui/MailDialogBar2.h"
#include "mail/window/ui/MailFrameOpening.h"
#include "mail/window/ui/MailWebView2Ctrl.h"
#include "core/ui/RibbonImages.h"
#include "platform/ui/RibbonStatusBar.h"

#include <QtCore/QFileInfo>
#include <QtCore/QMetaMethod>
#include <QtCore/QTimer>
#include <QtGui/QResizeEvent>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTreeWidget>

namespace {

constexpr int kMailFrameResource = 130;
constexpr int kHtmlViewId = 59748;
constexpr int kAttachmentTabsId = 1218;
constexpr int kAttachmentListId = 1221;

// Commands this window shows but has no work for.
constexpr int kNoOpCommands[] = {ID_MAIL_CHECK_NAMES, ID_MAIL_MOVE_TO_FOLDER_ITEM, ID_MAIL_OTHER_ACTIONS,
                                 ID_MAIL_MARK_UNREAD_ITEM};

// What the buttons that stay grey in a message window say instead.
const struct
{
    int id;
    const char* text;
} kGreyReasons[] = {
    {ID_MAIL_CHECK_NAMES, "Not available in a message window: pick recipients with Address Book, or type them in To "
                          "and Cc."},
    {ID_MAIL_MOVE_TO_FOLDER_ITEM, "Not available in a message window: move the message from the mail list of the main "
                                  "window."},
    {ID_MAIL_OTHER_ACTIONS, "Not available in a message window: the mail list of the main window has the other "
                            "actions in its menu."},
    {ID_MAIL_MARK_UNREAD_ITEM, "Not available in a message window: mark the message unread in the mail list of the "
                               "main window."},
    {ID_EDIT_CUT, kCutTextDescription},
    {ID_EDIT_COPY, kCopyTextDescription},
};
constexpr const char* kNoFollowUpFlags =
    "Not available in a message window: to follow a message up, use Create Task on the Mail tab of the main window.";

// Says in which kind of window a ribbon row appears; AddRibbonCategories skips rows meant for the
// other kind.
enum RibbonMode { kBoth, kCompose, kRead };

// One button of the window's "Message" and "Options" tabs.
struct MailRibbonButton
{
    RibbonMode mode;
    const char* category;
    const char* panel;
    int id;
    const char* label; // key tip after the line break
    const char* glyph;
    // Read as 0xRRGGBB for the drawn glyph.
    unsigned color;
    // A large button gets the icon in the large slot too; a small one passes an empty icon there.
    bool large;
};

const MailRibbonButton kMailRibbon[] = {
    {kCompose, "Message", "Compose", ID_FILE_SAVE, "Save Draft", "\u2193", 0x2B579A, true},
    {kCompose, "Message", "Clipboard", ID_EDIT_PASTE, "Paste", "\u25A4", 0x5D6D7E, true},
    {kCompose, "Message", "Clipboard", ID_EDIT_CUT, "Cut", "\u2702", 0x5D6D7E, false},
    {kCompose, "Message", "Clipboard", ID_EDIT_COPY, "Copy", "\u2750", 0x5D6D7E, false},
    {kCompose, "Message", "Names", ID_MAIL_PICK_ADDRESS_BOOK, "Address Book\nab", "\u260E", 0x2E86C1, true},
    {kCompose, "Message", "Names", ID_MAIL_CHECK_NAMES, "Check Names\nm", "\u2713", 0x27AE60, false},
    {kCompose, "Message", "Include", ID_MAIL_ATTACH_FILE, "Attach File\naf", "+", 0x7F8C8D, true},
    {kCompose, "Message", "Include", ID_MAIL_BUSINESS_CARD, "Business Card\naa", "\u2709", 0x8E44AD, false},
    {kCompose, "Message", "Include", ID_MAIL_CALENDAR, "Calendar\noc", "\u25A6", 0xC0392B, false},
    {kCompose, "Message", "Include", ID_MAIL_SIGNATURE, "Signature\ng", "\u270D", 0x2B579A, false},
    {kCompose, "Message", "Templates", ID_MAIL_USE_TEMPLATE, "Use Template", "\u2630", 0x16A085, false},
    {kCompose, "Message", "Templates", ID_MAIL_SAVE_TEMPLATE, "Save Template", "\u2193", 0x16A085, false},
    {kCompose, "Message", "Ollama", 33241, "Draft Body", "\u270E", 0x8E44AD, false},
    {kCompose, "Message", "Ollama", 33242, "Rewrite", "\u21BB", 0x8E44AD, false},
    {kCompose, "Message", "Ollama", 33243, "Subject", "\u2261", 0x8E44AD, false},
    {kCompose, "Message", "Ollama", 33244, "Check", "\u2713", 0x8E44AD, false},
    {kRead, "Message", "Respond", ID_MAIL_REPLY, "Reply\nrp", "\u21A9", 0x2B579A, true},
    {kRead, "Message", "Respond", ID_MAIL_REPLY_ALL, "Reply to All\nra", "\u21BA", 0x2B579A, true},
    {kRead, "Message", "Respond", ID_MAIL_FORWARD, "Forward\nfw", "\u21AA", 0x2B579A, true},
    {kRead, "Message", "Actions", ID_MAIL_DELETE_ITEM, "Delete\nd", "\u2716", 0xC0392B, true},
    {kRead, "Message", "Actions", ID_MAIL_MOVE_TO_FOLDER_ITEM, "Move to Folder\nm", "\u2794", 0x7F8C8D, false},
    {kRead, "Message", "Actions", ID_MAIL_OTHER_ACTIONS, "Other Actions\nx", "\u2026", 0x7F8C8D, false},
    {kRead, "Message", "Options", ID_MAIL_MARK_UNREAD_ITEM, "Mark Unread\nu", "\u2709", 0x7F8C8D, false},
    {kCompose, "Options", "Fields", ID_MAIL_SHOW_BCC, "Show Bcc\nb", "B", 0x2B579A, true},
    {kCompose, "Options", "Fields", ID_MAIL_SHOW_FROM, "Show From\nf", "F", 0x2B579A, true},
    {kCompose, "Options", "Format", ID_MAIL_FORMAT_PLAIN, "Plain Text\nl", "T", 0x5D6D7E, false},
    {kCompose, "Options", "Format", ID_MAIL_FORMAT_HTML, "HTML\nh", "<>", 0x5D6D7E, false},
    {kCompose, "Options", "Format", ID_MAIL_FORMAT_RICH, "Rich Text\nr", "R", 0x5D6D7E, false},
};

// Splits the label at its line break: "Address Book\nab" becomes the label "Address Book" and the
// key tip "ab". A label without a break, such as "Paste", is used whole and the button's key tip
// is left as it was created.
std::unique_ptr<RibbonElement> MakeTableButton(const MailRibbonButton& row)
{
    const QString text = QString::fromUtf8(row.label);
    const int lineBreak = static_cast<int>(text.indexOf(QLatin1Char('\n')));
    const QString label = lineBreak < 0 ? text : text.left(lineBreak);
    const QIcon icon = DrawnIcon(QString::fromUtf8(row.glyph), QColor(QRgb(row.color)));
    auto button = MakeRibbonButton(row.id, label, icon, row.large ? icon : QIcon());
    if (lineBreak >= 0)
        button->keyTip = text.mid(lineBreak + 1);
    return button;
}

// Returns the category already made under this name or adds it and records it in the list, so
// table rows that name the same tab share one category. Tabs therefore appear in the order in
// which the rows first name them.
RibbonCategory* FindCategory(std::vector<std::pair<QString, RibbonCategory*>>& made, CRibbonBar& ribbon,
                             const QString& name)
{
    for (auto& [label, category] : made)
        if (label == name)
            return category;
    RibbonCategory* category =
        ribbon.AddCategory(name, name == QLatin1String("Message") ? QStringLiteral("h") : QStringLiteral("p"));
    made.emplace_back(name, category);
    return category;
}

QTreeWidgetItem* MakeAttachmentRow(const QStringList& cells)
{
    auto* item = new QTreeWidgetItem(cells);
    // Column 1 is the size, right-aligned like its header.
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

// The compose window's Business Card command: the chosen card's vCard file
// joins the message's attachments (as text/vcard).
void InsertComposeBusinessCard(CMailFrame& frame)
{
    if (!frame.IsComposeMode())
        return;
    CString path;
    // The path is used only when a card was really chosen, so cancelling leaves the attachments
    // alone.
    if (ChooseBusinessCardAttachment(&frame, path))
        frame.AddAttachmentPath(path);
}

// The compose window's To, Cc, Bcc and Address Book commands: the picker with
// the window's three fields and its From account preselected; To, Cc and Bcc
// aim at their field, Address Book at the field that has the focus (To when
// none does). OK writes the fields back into the window's header bar.
void PickComposeRecipients(CMailFrame& frame, int commandId)
{
    if (!frame.IsComposeMode())
        return;
    // Brings the text typed so far from the header bar into the frame's members; without it the
    // picker would start from old recipients and OK would overwrite the newer ones.
    frame.ReadComposeFields();
    MailAccount account;
    CString error;
    // With no usable sender the picker still opens, with account 0.
    const int accountId = frame.GetSelectedFromAccount(account, error) ? account.id : 0;

    int target = CMailAddressBookDialog::ID_TO_FIELD;
    if (commandId == ID_MAIL_PICK_CC) {
        target = CMailAddressBookDialog::ID_CC_FIELD;
    } else if (commandId == ID_MAIL_PICK_BCC) {
        target = CMailAddressBookDialog::ID_BCC_FIELD;
    } else if (commandId == ID_MAIL_PICK_ADDRESS_BOOK) {
        const QWidget* focus = QApplication::focusWidget();
        const auto inside = [focus](const QWidget* field) {
            // An editable combo box gives the focus to the line edit inside it, so testing only
            // the combo itself would miss a caret in the field.
            return focus && field && (focus == field || field->isAncestorOf(focus));
        };
        if (CMailDialogBar2* bar = frame.GetComposeBar()) {
            if (inside(bar->BccCombo()))
                target = CMailAddressBookDialog::ID_BCC_FIELD;
            else if (inside(bar->CcCombo()))
                target = CMailAddressBookDialog::ID_CC_FIELD;
        }
    }

    CString to = frame.GetComposeTo();
    CString cc = frame.GetComposeCc();
    CString bcc = frame.GetComposeBcc();
    if (!PickMailRecipients(&frame, accountId, target, to, cc, bcc))
        return;
    // Must be compared before SetComposeFields, which overwrites the old values; afterwards both
    // sides would be equal and the change would not mark the message as modified.
    const bool changed = to != frame.GetComposeTo() || cc != frame.GetComposeCc() || bcc != frame.GetComposeBcc();
    frame.SetComposeFields(to, cc, bcc, frame.GetComposeSubject());
    if (changed)
        frame.SetDirty(true);
}

} // namespace

// Copies what it needs from the row and keeps no pointer to it. A compose window takes only
// recipients and subject, a read window the whole header; without a row the fields stay empty.
CMailFrame::CMailFrame(const MailGridRow* row, bool compose, bool isNewItem, QWidget* ownerView)
    : CEditFrameDialog(kMailFrameResource, compose, isNewItem, ownerView), m_ownerView(ownerView)
{
    InitMembers();
    if (compose) {
        if (row) {
            m_composeTo = row->message.recipients;
            m_composeSubject = row->message.subject;
        }
        return;
    }
    if (!row)
        return;
    m_readFrom = row->message.sender;
    m_readTo = row->message.recipients;
    m_readDate = row->message.date;
    m_readSubject = row->message.subject;
    m_hasAttachments = row->message.hasAttachments != 0;
    // Only 0 to 5 are accepted as a category index; other values leave the member's initial value
    // in place.
    if (row->category >= 0 && row->category <= 5)
        m_categoryIndex = row->category;
}

// Opens a read window from plain values, for callers that have no grid row. The category gets the
// same range check as in the row constructor.
CMailFrame::CMailFrame(const CString& from, const CString& to, const CString& date, const CString& subject,
                       bool hasAttachments, int category, QWidget* owner)
    : CEditFrameDialog(kMailFrameResource, false, false, owner), m_ownerView(owner)
{
    InitMembers();
    m_readFrom = from;
    m_readTo = to;
    m_readDate = date;
    m_readSubject = subject;
    m_hasAttachments = hasAttachments;
    if (category >= 0 && category <= 5)
        m_categoryIndex = category;
}

CMailFrame::CMailFrame(bool isNewItem, QWidget* owner)
    : CEditFrameDialog(kMailFrameResource, true, isNewItem, owner), m_ownerView(owner)
{
    InitMembers();
}

// Undoes what reaches beyond this window: the filters, a cursor override and the spool files
// registered for this frame.
CMailFrame::~CMailFrame()
{
    for (QObject* filter : m_applicationInputFilters)
        delete filter;
    m_applicationInputFilters.clear();
    // The override cursor belongs to the whole application, so a window destroyed during a
    // download must take it back or it would stay on the other windows.
    if (m_attachmentsDownloading)
        QApplication::restoreOverrideCursor();
    ReleaseOutboxSpoolFiles(this);
}

// Common to the three constructors. It runs before any widget is created, so the handlers
// registered here have to look up bars and views when they are called, not now.
void CMailFrame::InitMembers()
{
    setObjectName(QStringLiteral("MailFrame"));
    // Index 1 is HTML in the formats of BuildCommandMap and OnUpdateFrameTitle.
    m_bodyFormat = 1;
    m_blockRemotePictures = true;
    BuildCommandMap();
    BuildMessageMap();
    InstallComposeCommands();
    InstallComposeAssistant();
    InstallEditingCommands();
}

CString CMailFrame::GetRegistrySection() const
{
    return L"MailFrm";
}

void CMailFrame::SetMailServices(const MailServices& services)
{
    m_services = services;
}

// Opening ---------------------------------------------------------------------

void CMailFrame::SetAccountId(int accountId)
{
    // In a compose window the id also selects the sender. If the header bar does not exist yet,
    // m_initialFromAccount carries the choice to CreateDialogBars.
    m_accountId = accountId;
    if (IsComposeMode()) {
        m_initialFromAccount = accountId;
        if (m_composeBar)
            m_composeBar->SelectFromAccount(accountId);
    }
}

void CMailFrame::SetRecipientAndSubject(const CString& to, const CString& subject)
{
    // The members serve a bar created later, the bar's copies one that already exists;
    // UpdateData(false) pushes the latter into the widgets.
    m_composeTo = to;
    m_composeSubject = subject;
    if (m_composeBar) {
        m_composeBar->m_to = to;
        m_composeBar->m_subject = subject;
        m_composeBar->UpdateData(false);
    }
    OnUpdateFrameTitle();
}

void CMailFrame::SetComposeFields(const CString& to, const CString& cc, const CString& bcc, const CString& subject)
{
    // Works like SetRecipientAndSubject but replaces Cc and Bcc as well. It does not mark the
    // message as modified; callers acting for the user do that themselves.
    m_composeTo = to;
    m_composeCc = cc;
    m_composeBcc = bcc;
    m_composeSubject = subject;
    if (m_composeBar) {
        m_composeBar->m_to = to;
        m_composeBar->m_cc = cc;
        m_composeBar->m_bcc = bcc;
        m_composeBar->m_subject = subject;
        m_composeBar->UpdateData(false);
    }
    OnUpdateFrameTitle();
}

void CMailFrame::SetSourceMessage(const ImapConnectionSettings& connection, const CString& folder, const CString& uid,
                                  int accountId, bool allowDownload)
{
    // Folder and uid name the message on the server, and many later checks take them, together
    // with a positive source account, as the sign that the window shows a server message.
    m_connection = connection;
    m_folder = folder;
    m_uid = uid;
    m_sourceAccountId = accountId;
    // An id of 0 or less is still recorded as the source but does not replace the account set
    // before.
    if (accountId > 0)
        m_accountId = accountId;
    // Only a request is noted here; LoadFrame turns it into a timer. It therefore has to be made
    // before the frame is loaded, and it is dropped when folder or uid is empty.
    m_loadBodyPending = allowDownload && !folder.IsEmpty() && !uid.IsEmpty();
}

void CMailFrame::SetBody(const CString& text, bool isHtml)
{
    // Keeps the body until LoadFrame has created the view that shows it.
    m_pendingBody = text;
    m_pendingIsHtml = isHtml;
    m_hasPendingBody = true;
}

void CMailFrame::SetReplyHeaders(const CString& cc, const CString& replyTo)
{
    m_replyCc = cc;
    m_replyTo = replyTo;
}

bool CMailFrame::OnCreateClient()
{
    if (!CEditFrameDialog::OnCreateClient())
        return false;
    // The body view moves into the client area, where the attachment area
    // joins it below.
    QWidget* body = takeCentralWidget();
    m_client = new QWidget(this);
    m_client->setObjectName(QStringLiteral("MailFrameClient"));
    // Lets eventFilter see the resizing of the client area, which can also change without the
    // frame's own size changing, for example when a bar above it grows.
    m_client->installEventFilter(this);
    setCentralWidget(m_client);
    // takeCentralWidget hands ownership to the caller, so the body needs a new parent here; it
    // then shares the parent of the attachment widgets and can be placed beside them in one
    // coordinate system.
    if (body)
        body->setParent(m_client);
    return true;
}

bool CMailFrame::CreateModeless(bool noOwner)
{
    (void)noOwner;
    // Every message window stands on its own: its own taskbar entry, open
    // while the main window is minimised.
    if (!CEditFrameDialog::CreateModeless(true))
        return false;
    // Without a stored placement the window would open at its smallest in a
    // corner: it takes a size of its own, over its owner.
    if (!testAttribute(Qt::WA_Moved)) {
        // An owner that is hidden does not count as a place to open over: the primary screen and
        // an empty rectangle are used in that case.
        QWidget* ownerWindow = m_ownerView ? m_ownerView->window() : nullptr;
        const bool ownerShown = ownerWindow && ownerWindow->isVisible();
        QScreen* screen = ownerShown ? ownerWindow->screen() : QGuiApplication::primaryScreen();
        if (screen)
            setGeometry(DefaultMailFrameGeometry(screen->availableGeometry(),
                                                 ownerShown ? ownerWindow->frameGeometry() : QRect()));
    }
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
    // Editing is switched on and the focus set after the window has been shown and activated, so
    // that typing can start in the body at once.
    if (IsComposeMode() && m_htmlViewInUse && m_htmlView) {
        m_htmlView->SetEditable(true);
        m_htmlView->setFocus(Qt::OtherFocusReason);
    }
    return true;
}

// Completes the frame once the base class has built it. The order matters: the HTML view comes
// first, then the waiting body, the attachment area, the removal of the plain view and the layout;
// timers and the first command start only after that.
bool CMailFrame::LoadFrame(int resourceId, QWidget* owner)
{
    if (!CEditFrameDialog::LoadFrame(resourceId, owner))
        return false;
    m_htmlViewInUse = true;
    if (m_pBodyView) {
        // The body is placed by a margin of 8 pixels on each side instead of the geometry it got
        // from the base class, so it follows the client area when that is resized.
        m_bodyMargins = QMargins(8, 8, 8, 8);
        m_bodyMarginsValid = true;
        m_htmlView = new CMailWebView2Ctrl(m_client);
        m_htmlView->setObjectName(QStringLiteral("MailHtmlView"));
        m_htmlView->setProperty("controlId", kHtmlViewId);
        connect(m_htmlView, &CMailWebView2Ctrl::DocumentReady, this, [this](bool ok) { m_documentReady = ok; });
        ShowFocusRing(m_htmlView);
        WatchHtmlSelection();
    }
    // Set to true for the time of creation and now to what really exists, because ShowBody and
    // LayoutWindow choose the view by this flag.
    m_htmlViewInUse = m_htmlView != nullptr;
    if (m_hasPendingBody)
        ShowBody(m_pendingBody, m_pendingIsHtml);
    if (m_pBodyView || m_htmlView) {
        CreateAttachmentArea();
        RefreshAttachmentList();
    }
    if (m_htmlViewInUse && m_pBodyView) {
        // deleteLater waits for the event loop, so the old view is hidden and the pointer cleared
        // right away; from here on the code that tests m_pBodyView sees none.
        m_pBodyView->hide();
        m_pBodyView->deleteLater();
        m_pBodyView = nullptr;
        if (IsComposeMode())
            m_htmlView->setFocus(Qt::OtherFocusReason);
    }
    LayoutWindow();
    if (m_initialCommand != 0) {
        const int command = m_initialCommand;
        QPointer<CMailFrame> self(this);
        // A timer of zero runs the command only when control is back in the event loop, after the
        // window has finished loading. The guarded pointer covers a window that is closed before
        // then.
        QTimer::singleShot(0, this, [self, command]() {
            if (self)
                self->GetCommandRouter()->Execute(command);
        });
    }
    // Loading starts 100 ms later from OnTimer, so opening the window does not wait for it.
    if (m_loadBodyPending)
        StartFrameTimer(TIMER_MAIL_LOAD_BODY, 100, true);
    if (!IsComposeMode() && !m_folder.IsEmpty() && !m_uid.IsEmpty()) {
        std::vector<ImapMailAttachment> info;
        int any = 0;
        CString error;
        // Cached attachment details fill the list without a download. m_attachmentsLoaded is not
        // set here, as the list comes from cached information and not from a load.
        if (m_sourceAccountId > 0 && LoadCachedAttachmentInfo(m_sourceAccountId, m_folder, m_uid, info, &any, error)
            && !info.empty()) {
            m_attachments = info;
            m_hasAttachments = true;
        }
        RefreshAttachmentList();
        // Attachments are fetched separately only if the cache had nothing, no body load is
        // waiting and they are not loaded already.
        if (info.empty() && !m_loadBodyPending && !m_attachmentsLoaded)
            StartFrameTimer(TIMER_MAIL_LOAD_ATTACHMENTS, 250, true);
    }
    OnUpdateFrameTitle();
    return true;
}

// Parts -------------------------------------------------------------------------

bool CMailFrame::CreateDialogBars()
{
    if (IsComposeMode()) {
        m_composeBar = new CMailDialogBar2(this);
        // The texts go into the bar before Create, since the bar writes its members into the new
        // widgets while it initialises.
        m_composeBar->m_to = m_composeTo;
        m_composeBar->m_cc = m_composeCc;
        m_composeBar->m_bcc = m_composeBcc;
        m_composeBar->m_subject = m_composeSubject;
        // Called before Create so that the bar finds a chosen sender and does not pick a default
        // of its own.
        m_composeBar->SelectFromAccount(m_initialFromAccount);
        if (!m_composeBar->Create(this, ID_DIALOG_BAR))
            return false;
        // Marks the message as modified when the user edits a field and refreshes the title, which
        // shows the subject. Texts set through UpdateData do not raise this signal.
        connect(m_composeBar, &CMailDialogBar2::FieldEdited, this, [this]() {
            m_dirty = true;
            OnUpdateFrameTitle();
        });
        // Needs the finished controls, since it hides or shows them; before Create it would return
        // without doing anything.
        LayoutComposeFields();
        return true;
    }
    m_readBar = new CMailDialogBar1(this);
    m_readBar->m_from = m_readFrom;
    m_readBar->m_to = m_readTo;
    m_readBar->m_date = m_readDate;
    m_readBar->m_subject = m_readSubject;
    return m_readBar->Create(this, ID_DIALOG_BAR);
}

bool CMailFrame::CreateStatusBar()
{
    if (!CEditFrameDialog::CreateStatusBar())
        return false;
    m_wndStatusBar->AddPane(ID_MAIL_STATUS_PANE, QStringLiteral("Ready"), false, {}, QStringLiteral("Status"),
                            QStringLiteral("Ollama is checking grammar and clarity..."));
    return true;
}

CString CMailFrame::StatusText() const
{
    return m_wndStatusBar ? CString(m_wndStatusBar->PaneText(ID_MAIL_STATUS_PANE)) : CString();
}

void CMailFrame::SetStatusText(const CString& text)
{
    if (m_wndStatusBar)
        m_wndStatusBar->SetPaneText(ID_MAIL_STATUS_PANE, text.q());
}

bool CMailFrame::LoadPanelImages()
{
    m_PanelImages << ThemeIcon("edit-paste", QStringLiteral("\u2398"), QColor(0x5D, 0x6D, 0x7E))
                  << DrawnIcon(QStringLiteral("A"), QColor(0x2B, 0x57, 0x9A))
                  << ThemeIcon("edit-find", QStringLiteral("\u2315"), QColor(0x2E, 0x86, 0xC1));
    return true;
}

void CMailFrame::AddMainButton()
{
    CEditFrameDialog::AddMainButton();
    RibbonApplicationMenu& menu = m_wndRibbonBar->ApplicationMenu();
    // The menu of the base class is replaced and not extended, so entries added there do not
    // appear in a message window.
    menu.items.clear();
    auto icon = [](const char* glyph, unsigned rgb) { return DrawnIcon(QString::fromUtf8(glyph), QColor(QRgb(rgb))); };
    if (IsComposeMode()) {
        menu.items.push_back(MakeRibbonButton(ID_MAIL_SEND, QStringLiteral("S&end..."), icon("\u27A4", 0x2B579A)));
        menu.items.push_back(MakeRibbonSeparator());
    }
    menu.items.push_back(MakeRibbonButton(ID_FILE_SAVE, QStringLiteral("&Save"), icon("\u2193", 0x2B579A)));
    menu.items.push_back(MakeRibbonButton(ID_MAIL_SAVE_AS, QStringLiteral("Save &As..."), icon("\u2193", 0x5D6D7E)));
    menu.items.push_back(MakeRibbonButton(ID_MAIL_DELETE_ITEM, QStringLiteral("&Delete"), icon("\u2716", 0xC0392B)));
    menu.items.push_back(MakeRibbonSeparator());
    auto print = MakeRibbonSplitButton(ID_FILE_PRINT, QStringLiteral("&Print"), icon("\u25A4", 0x5D6D7E), {});
    // The split button runs Print on its own face and offers the three print commands below the
    // heading.
    print->AddItem(MakeRibbonLabel(QStringLiteral("Preview and print the document")));
    print->AddItem(MakeRibbonButton(ID_FILE_PRINT, QStringLiteral("&Print"), icon("\u25A4", 0x5D6D7E)));
    print->AddItem(MakeRibbonButton(ID_FILE_PRINT_DIRECT, QStringLiteral("&Quick Print"), icon("\u25A4", 0x2B579A)));
    print->AddItem(MakeRibbonButton(ID_FILE_PRINT_PREVIEW, QStringLiteral("Print Pre&view"), icon("\u2315", 0x2B579A)));
    menu.items.push_back(std::move(print));
    menu.items.push_back(MakeRibbonSeparator());
    menu.items.push_back(MakeRibbonButton(ID_FILE_CLOSE, QStringLiteral("&Close"), icon("\u2716", 0x7F8C8D)));
    menu.rightGroupLabel = QStringLiteral("Actions");
    menu.rightGroupWidth = 300;
    menu.bottomItems.clear();
    menu.bottomItems.push_back(MakeRibbonButton(ID_APP_OPTIONS, QStringLiteral("Opt&ions")));
}

// Builds the tabs from the table first and then adds the menus that the table cannot describe.
// Buttons keep the order of the table inside their panel, and panels the order in which rows first
// name them.
void CMailFrame::AddRibbonCategories()
{
    CRibbonBar& ribbon = *m_wndRibbonBar;
    std::vector<std::pair<QString, RibbonCategory*>> categories;
    std::vector<std::pair<QString, RibbonPanel*>> panels;
    auto panelOf = [&](const MailRibbonButton& row) {
        // Category and panel together form the key, because both tabs could have a panel of the
        // same name; "Message/Options" is a panel and not the Options tab.
        const QString key = QString::fromLatin1(row.category) + QLatin1Char('/') + QString::fromLatin1(row.panel);
        for (auto& [name, panel] : panels)
            if (name == key)
                return panel;
        RibbonCategory* category = FindCategory(categories, ribbon, QString::fromLatin1(row.category));
        RibbonPanel* panel = category->AddPanel(QString::fromLatin1(row.panel));
        panels.emplace_back(key, panel);
        return panel;
    };
    const RibbonMode mode = IsComposeMode() ? kCompose : kRead;
    for (const MailRibbonButton& row : kMailRibbon) {
        if (row.mode != kBoth && row.mode != mode)
            continue;
        RibbonPanel* panel = panelOf(row);
        RibbonElement* element = panel->Add(MakeTableButton(row));
        // A few commands are shown but stay disabled here; their description tells the user where
        // to find the function instead.
        for (const auto& reason : kGreyReasons)
            if (reason.id == row.id)
                element->description = QString::fromLatin1(reason.text);
        if (row.id == ID_FILE_SAVE) {
            element->tooltip = QStringLiteral("Save Draft");
            element->description = QStringLiteral("Save this e-mail in Drafts without closing the compose window.");
        }
        // The Send Later menu is placed right after Save Template, in the same panel, so it moves
        // along with that table row.
        if (row.id == ID_MAIL_SAVE_TEMPLATE) {
            auto later = MakeRibbonMenuButton(QStringLiteral("Send Later"),
                                              DrawnIcon(QStringLiteral("\u25F7"), QColor(0x16, 0xA0, 0x85)));
            later->AddItem(MakeRibbonButton(ID_MAIL_SEND_LATER, QStringLiteral("In 15 Minutes")));
            later->AddItem(MakeRibbonButton(ID_MAIL_SEND_LATER_HOUR, QStringLiteral("In 1 Hour")));
            later->AddItem(MakeRibbonButton(ID_MAIL_SEND_LATER_TOMORROW, QStringLiteral("Tomorrow")));
            panel->Add(std::move(later));
        }
    }
    DecorateComposeAssistantButtons();
    // The tags: Categorize and Follow Up open their menus.
    RibbonPanel* options = nullptr;
    for (auto& [name, panel] : panels)
        if (name == QLatin1String("Message/Options"))
            options = panel;
    // In a read window the Mark Unread row has already made this panel. A compose window has no
    // table row for it, so it is added here to hold the tags.
    if (!options)
        options = FindCategory(categories, ribbon, QStringLiteral("Message"))->AddPanel(QStringLiteral("Options"));
    RibbonElement* categorize = options->Add(MakeRibbonMenuButton(
        QStringLiteral("Categorize"), DrawnIcon(QStringLiteral("\u25A0"), QColor(0x27, 0xAE, 0x60))));
    categorize->keyTip = QStringLiteral("g");
    AddCategoryMenuItems(categorize);
    RibbonElement* followUp = options->Add(MakeRibbonMenuButton(
        QStringLiteral("Follow Up"), DrawnIcon(QStringLiteral("\u2691"), QColor(0xC0, 0x39, 0x2B))));
    followUp->keyTip = QStringLiteral("w");
    const struct
    {
        int id;
        const char* label;
    } followItems[] = {{32848, "&Today"},     {32849, "T&omorrow"}, {32850, "This &Week"},
                       {32851, "&Next Week"}, {32852, "No D&ate"},  {32853, "&Custom..."}};
    // The explanation is put on the menu button and repeated on its entries, so it is found at
    // either level.
    followUp->description = QString::fromLatin1(kNoFollowUpFlags);
    for (const auto& item : followItems)
        followUp->AddItem(MakeRibbonButton(item.id, QString::fromLatin1(item.label)))->description =
            QString::fromLatin1(kNoFollowUpFlags);
    if (IsComposeMode()) {
        options->AddSeparator();
        options
            ->Add(MakeRibbonButton(ID_MAIL_HIGH_IMPORTANCE, QStringLiteral("High Importance"),
                                   DrawnIcon(QStringLiteral("!"), Qt::red)))
            ->keyTip = QStringLiteral("h");
        options
            ->Add(MakeRibbonButton(ID_MAIL_LOW_IMPORTANCE, QStringLiteral("Low Importance"),
                                   DrawnIcon(QStringLiteral("\u2193"), Qt::blue)))
            ->keyTip = QStringLiteral("l");
        // The base's Format Text tab ends a compose window's ribbon.
        CEditFrameDialog::AddRibbonCategories();
    }
}

// Commands ----------------------------------------------------------------------

// Where a chosen signature goes in this window: after everything in the HTML
// editor (a quoted message too), else after the plain body's text.
class CMailFrame::CFrameSignatureTarget final : public ISignatureInsertionTarget
{
public:
    // Holds a reference to the frame, so a target must not outlive it; the signature command
    // creates one on the stack for a single insertion.
    explicit CFrameSignatureTarget(CMailFrame& frame) : m_frame(frame) {}

    void KeepSignature(const CString& text, const CString& html) override
    {
        m_frame.m_signatureText = text;
        m_frame.m_signatureHtml = html;
    }
    bool IsHtmlEditorUsable() const override
    {
        // The view must be visible too: an existing but hidden editor counts as unusable.
        return m_frame.m_htmlViewInUse && m_frame.m_htmlView && m_frame.m_htmlView->isVisible();
    }
    bool AppendEditorHtml(const CString& html) override
    {
        m_frame.m_htmlView->setFocus(Qt::OtherFocusReason);
        const bool appended = m_frame.m_htmlView->AppendHtml(html);
        // A failed append leaves the modified flag as it was, and a flag already set is never
        // cleared.
        m_frame.m_dirty = m_frame.m_dirty || appended;
        return appended;
    }
    void InsertBodyTextAtEnd(const CString& text) override
    {
        CEditFrameView* body = m_frame.GetBodyView();
        if (!body)
            return;
        body->setFocus(Qt::OtherFocusReason);
        body->moveCursor(QTextCursor::End);
        // Carriage returns are removed because the line feed alone already breaks the line in a Qt
        // text editor.
        QString plain = text.q();
        plain.remove(QLatin1Char('\r'));
        body->insertPlainText(plain);
        m_frame.m_dirty = true;
    }

private:
    CMailFrame& m_frame;
};

// Connects command ids to the frame's methods and to the rules for when they are enabled. Since it
// runs from the constructor, the lambdas ask IsComposeMode and the members at the time of the
// call, and the same map serves both kinds of window.
void CMailFrame::BuildCommandMap()
{
    m_commands.On(ID_MAIL_SAVE_AND_CLOSE, [this]() { OnSaveAndClose(); });
    // A read window of a message on the server deletes the message itself
    // (the view that opened it listens), then closes.
    m_commands.On(ID_MAIL_DELETE_ITEM, [this]() {
        // A second Delete while the first is still running is ignored; the update handler below
        // disables the button for the same time.
        if (m_deletingSourceMessage)
            return;
        if (!IsComposeMode() && m_sourceAccountId > 0 && !m_folder.IsEmpty() && !m_uid.IsEmpty()) {
            m_sourceMessageDeleted = true;
            // Opened from a search result, or the view is gone: the window
            // deletes the message itself and closes once that is done.
            if (!isSignalConnected(QMetaMethod::fromSignal(&CMailFrame::MessageDeleteRequested))) {
                // With no receiver connected to the signal nobody would carry out the deletion, so
                // the window does it and returns before OnDeleteItem, which would otherwise go on
                // at once.
                DeleteSourceMessage();
                return;
            }
            Q_EMIT MessageDeleteRequested(m_sourceAccountId, m_folder.q(), m_uid.q());
        }
        OnDeleteItem();
    });
    m_commands.OnUpdate(ID_MAIL_DELETE_ITEM, [this](CCmdUI& ui) {
        OnUpdateDeleteItem(ui);
        if (m_deletingSourceMessage)
            ui.Enable(false);
    });
    // A category set in a read window belongs to the message, not only to
    // the window.
    for (int id = ID_CATEGORY_FIRST; id <= ID_CATEGORY_LAST; ++id)
        m_commands.On(id, [this, id]() {
            // Runs before the signal, which carries the value that this call leaves in
            // m_categoryIndex.
            OnCategoryCommand(id);
            if (!IsComposeMode() && m_sourceAccountId > 0 && !m_folder.IsEmpty() && !m_uid.IsEmpty())
                Q_EMIT MessageCategoryChanged(m_sourceAccountId, m_folder.q(), m_uid.q(), m_categoryIndex);
        });
    for (int id : {ID_FILE_PRINT, ID_FILE_PRINT_DIRECT, ID_FILE_PRINT_PREVIEW})
        m_commands.On(id, [this, id]() { OnPrint(id); });
    m_commands.On(ID_MAIL_SHOW_BCC, [this]() { OnShowBcc(); });
    m_commands.OnUpdate(ID_MAIL_SHOW_BCC, [this](CCmdUI& ui) {
        ui.Enable(IsComposeMode());
        // The label names what the next click will do, so it is the opposite of the present state.
        ui.SetText(m_showBcc ? L"Hide Bcc" : L"Show Bcc");
    });
    m_commands.On(ID_MAIL_SHOW_FROM, [this]() { OnShowFrom(); });
    m_commands.OnUpdate(ID_MAIL_SHOW_FROM, [this](CCmdUI& ui) {
        ui.Enable(IsComposeMode());
        ui.SetText(m_showFrom ? L"Hide From" : L"Show From");
    });
    m_commands.On(ID_MAIL_HIGH_IMPORTANCE, [this]() { OnToggleHighImportance(); });
    m_commands.OnUpdate(ID_MAIL_HIGH_IMPORTANCE, [this](CCmdUI& ui) { OnUpdateHighImportance(ui); });
    m_commands.On(ID_MAIL_LOW_IMPORTANCE, [this]() { OnToggleLowImportance(); });
    m_commands.OnUpdate(ID_MAIL_LOW_IMPORTANCE, [this](CCmdUI& ui) { OnUpdateLowImportance(ui); });
    m_commands.On(ID_MAIL_PRIVATE, [this]() { OnTogglePrivate(); });
    m_commands.OnUpdate(ID_MAIL_PRIVATE, [this](CCmdUI& ui) { OnUpdatePrivate(ui); });
    const std::pair<int, int> formats[] = {
        {ID_MAIL_FORMAT_PLAIN, 0}, {ID_MAIL_FORMAT_HTML, 1}, {ID_MAIL_FORMAT_RICH, 2}};
    for (const auto& [id, format] : formats) {
        // The init capture copies the value from the structured binding, which C++17 does not
        // allow to be captured directly. Each handler so keeps its own format number.
        m_commands.On(id, [this, format = format]() { SetBodyFormat(format); });
        m_commands.OnUpdate(id, [this, format = format](CCmdUI& ui) {
            ui.Enable(IsComposeMode());
            ui.SetCheck(m_bodyFormat == format ? 1 : 0);
        });
    }
    const std::pair<int, int> replies[] = {{ID_MAIL_REPLY, 0}, {ID_MAIL_REPLY_ALL, 1}, {ID_MAIL_FORWARD, 2}};
    for (const auto& [id, kind] : replies) {
        // The kinds are 0 for reply, 1 for reply to all and 2 for forward; the three commands
        // share one method and are enabled only in a read window.
        m_commands.On(id, [this, kind = kind]() { ReplyOrForwardFromWindow(kind); });
        m_commands.OnUpdate(id, [this](CCmdUI& ui) { ui.Enable(!IsComposeMode()); });
    }
    m_commands.On(ID_MAIL_ATTACH_FILE, [this]() { OnAttachFile(); });
    m_commands.OnUpdate(ID_MAIL_ATTACH_FILE, [this](CCmdUI& ui) { ui.Enable(IsComposeMode()); });
    m_commands.On(ID_MAIL_SAVE_ATTACHMENTS_AS, [this]() { OnSaveAttachmentsAs(); });
    m_commands.OnUpdate(ID_MAIL_SAVE_ATTACHMENTS_AS, [this](CCmdUI& ui) { ui.Enable(!IsComposeMode()); });
    // Shown for their place on the ribbon, but there is nothing behind them
    // in a message window: disabled rather than doing nothing.
    for (int id : kNoOpCommands)
        m_commands.OnUpdate(id, [](CCmdUI& ui) { ui.Enable(false); });
    // The pickers and the business card of a compose window.
    for (int id : {ID_MAIL_PICK_ADDRESS_BOOK, ID_MAIL_PICK_TO, ID_MAIL_PICK_CC, ID_MAIL_PICK_BCC}) {
        m_commands.On(id, [this, id]() { PickComposeRecipients(*this, id); });
        m_commands.OnUpdate(id, [this](CCmdUI& ui) { ui.Enable(IsComposeMode()); });
    }
    m_commands.On(ID_MAIL_BUSINESS_CARD, [this]() { InsertComposeBusinessCard(*this); });
    m_commands.OnUpdate(ID_MAIL_BUSINESS_CARD, [this](CCmdUI& ui) { ui.Enable(IsComposeMode()); });
    // A date from the calendar at the caret, a signature at the end.
    m_commands.On(ID_MAIL_CALENDAR, [this]() {
        CString text;
        if (PickCalendarDateText(this, text))
            InsertTextAtCaret(text);
    });
    m_commands.OnUpdate(ID_MAIL_CALENDAR, [this](CCmdUI& ui) { ui.Enable(IsComposeMode()); });
    m_commands.On(ID_MAIL_SIGNATURE, [this]() {
        CString text;
        CString html;
        if (!ChooseMailSignature(this, text, html))
            return;
        // The target is needed only for this one insertion, which chooses between the HTML editor
        // and the plain body by asking it.
        CFrameSignatureTarget target(*this);
        InsertSignature(target, text, html);
    });
    m_commands.OnUpdate(ID_MAIL_SIGNATURE, [this](CCmdUI& ui) { ui.Enable(IsComposeMode()); });
}

// Connects the results posted by background work to their handlers. The returned 0 is the
// message's result and says nothing about success.
void CMailFrame::BuildMessageMap()
{
    m_messages.On(UM_MAIL_BODY_LOADED, [this](CPostedMessage& m) -> std::intptr_t {
        OnBodyLoaded(m);
        return 0;
    });
    m_messages.On(UM_DOWNLOAD_REMOTE_PICTURES, [this](CPostedMessage& m) -> std::intptr_t {
        OnDownloadRemotePictures(m);
        return 0;
    });
    m_messages.On(UM_MAIL_PICTURES_DOWNLOADED, [this](CPostedMessage& m) -> std::intptr_t {
        OnPicturesDownloaded(m);
        return 0;
    });
    m_messages.On(UM_MAIL_ATTACHMENTS_LOADED, [this](CPostedMessage& m) -> std::intptr_t {
        OnAttachmentsDownloaded(m);
        return 0;
    });
}

bool CMailFrame::event(QEvent* e)
{
    // Message handlers come first; an event that has no entry in the map is treated by the base
    // class as usual.
    if (m_messages.Dispatch(e))
        return true;
    return CEditFrameDialog::event(e);
}

void CMailFrame::OnCancel()
{
    // Stopped before anything else, so no load or automatic save starts while the draft is being
    // dealt with.
    for (int id : {TIMER_MAIL_LOAD_BODY, TIMER_MAIL_LOAD_ATTACHMENTS, TIMER_DRAFT_AUTOSAVE})
        StopFrameTimer(id);
    // True means that the window must not close through this call, so the base class is not
    // reached and the timers above stay stopped.
    if (SaveComposeDraftBeforeClose())
        return;
    CEditFrameDialog::OnCancel();
}

void CMailFrame::OnShowBcc()
{
    m_showBcc = !m_showBcc;
    LayoutComposeFields();
}

void CMailFrame::OnShowFrom()
{
    m_showFrom = !m_showFrom;
    LayoutComposeFields();
}

void CMailFrame::LayoutComposeFields()
{
    // The toggles can be used before the bar has its controls; the flags are then kept and applied
    // when CreateDialogBars calls this method.
    if (!m_composeBar || !m_composeBar->BccCombo())
        return;
    m_composeBar->BccCombo()->setVisible(m_showBcc);
    m_composeBar->BccButton()->setVisible(m_showBcc);
    m_composeBar->FromCombo()->setVisible(m_showFrom);
    m_composeBar->FromLabel()->setVisible(m_showFrom);
}

void CMailFrame::SetBodyFormat(int format)
{
    // Changes only the format number and the title; the body text itself is not converted here.
    m_bodyFormat = format;
    OnUpdateFrameTitle();
}

void CMailFrame::OnUpdateFrameTitle()
{
    static const wchar_t* const formats[] = {L" (Plain Text)", L" (HTML)", L" (Rich Text)"};
    // A number outside 0 to 2 is shown as HTML. With format 1 and the subject "  Hello " the title
    // becomes "Message (HTML) - Hello", and a subject of blanks only gives "Untitled".
    const CString title = CString(L"Message") + formats[m_bodyFormat >= 0 && m_bodyFormat <= 2 ? m_bodyFormat : 1];
    CString subject;
    if (IsComposeMode())
        subject = m_composeBar && m_composeBar->SubjectEdit() ? CString(m_composeBar->SubjectEdit()->text())
                                                              : m_composeSubject;
    else
        subject = m_readBar ? m_readBar->m_subject : m_readSubject;
    subject.Trim();
    if (subject.IsEmpty())
        subject = L"Untitled";
    setWindowTitle(title.q() + QStringLiteral(" - ") + subject.q());
}

// Compose fields ----------------------------------------------------------------

void CMailFrame::ReadComposeFields()
{
    // A read window has no such bar, and a compose window has none until it is created; the
    // members then keep the values set earlier.
    if (!m_composeBar)
        return;
    m_composeBar->UpdateData(true);
    m_composeTo = m_composeBar->m_to;
    m_composeCc = m_composeBar->m_cc;
    m_composeBcc = m_composeBar->m_bcc;
    m_composeSubject = m_composeBar->m_subject;
}

bool CMailFrame::GetSelectedFromAccount(MailAccount& out, CString& error) const
{
    // Gives callers the same kind of error text as the bar itself when no bar exists.
    if (!m_composeBar) {
        error = L"Select a valid From account before sending.";
        return false;
    }
    return m_composeBar->GetSelectedFromAccount(out, error);
}

// Timers ------------------------------------------------------------------------

void CMailFrame::StartFrameTimer(int id, int milliseconds, bool once)
{
    // A reference into the map: a new id inserts a null entry, and the timer created below is
    // stored there for later calls. One id thus has one timer object, owned by the frame.
    QTimer*& timer = m_timers[id];
    if (!timer) {
        timer = new QTimer(this);
        timer->setObjectName(QStringLiteral("MailFrameTimer_%1").arg(id));
        connect(timer, &QTimer::timeout, this, [this, id]() { OnTimer(id); });
    }
    timer->setSingleShot(once);
    // Starting a running timer restarts it with the new interval, so repeated calls push the
    // moment back instead of adding further ticks.
    timer->start(milliseconds);
}

void CMailFrame::StopFrameTimer(int id)
{
    // Uses find so that stopping an unknown id does not insert an empty entry. The timer is kept
    // for the next start.
    auto it = m_timers.find(id);
    if (it != m_timers.end() && it->second)
        it->second->stop();
}

bool CMailFrame::IsFrameTimerActive(int id) const
{
    auto it = m_timers.find(id);
    return it != m_timers.end() && it->second && it->second->isActive();
}

void CMailFrame::SetTimerHandler(int id, std::function<void()> handler)
{
    // A later handler for the same id replaces the earlier one. Handlers for the two loading
    // timers are not reached, because OnTimer deals with those ids itself.
    m_timerHandlers[id] = std::move(handler);
}

void CMailFrame::OnTimer(int id)
{
    // The two loading timers have fixed work; other ids go to the handler registered for them, or
    // are ignored if there is none.
    if (id == TIMER_MAIL_LOAD_BODY) {
        StopFrameTimer(id);
        StartBodyLoad();
        return;
    }
    if (id == TIMER_MAIL_LOAD_ATTACHMENTS) {
        StopFrameTimer(id);
        LoadAttachments();
        return;
    }
    auto it = m_timerHandlers.find(id);
    if (it != m_timerHandlers.end() && it->second)
        it->second();
}

// Layout ------------------------------------------------------------------------

bool CMailFrame::eventFilter(QObject* watched, QEvent* event)
{
    // Only watches the client area; the event itself is passed on and not consumed.
    if (watched == m_client && event->type() == QEvent::Resize)
        LayoutWindow();
    return CEditFrameDialog::eventFilter(watched, event);
}

void CMailFrame::resizeEvent(QResizeEvent* e)
{
    CEditFrameDialog::resizeEvent(e);
    LayoutWindow();
}

// Computes the body rectangle, remembers it if it is usable, and cuts the attachment area off its
// lower end. It can be called at any time during creation, since missing widgets are skipped, and
// repeated calls with the same client size give the same result.
void CMailFrame::LayoutWindow()
{
    if (!m_client)
        return;
    QRect r;
    const QRect client = m_client->rect();
    if (m_pBodyView && !m_htmlViewInUse && !m_bodyMarginsValid) {
        r = m_pBodyView->geometry();
    } else if (m_bodyMarginsValid) {
        // The corners are given as inclusive points. A client area of 800 by 600 with margins of 8
        // gives the points (8, 8) and (791, 591), a body of 784 by 584.
        r = QRect(QPoint(m_bodyMargins.left(), m_bodyMargins.top()),
                  QPoint(client.right() - m_bodyMargins.right(), client.bottom() - m_bodyMargins.bottom()));
        // In a very small window the rectangle keeps at least 120 by 80 pixels and may reach
        // beyond the client area, instead of turning negative.
        r.setWidth(std::max(r.width(), 120));
        r.setHeight(std::max(r.height(), 80));
    } else if (m_bodyRectValid) {
        r = m_bodyRect;
    } else if (m_htmlView) {
        r = m_htmlView->geometry();
    }
    // A rectangle that is too small or far outside is not stored; the last usable one takes its
    // place. A default QRect has width 0 and fails this test.
    if (r.left() >= -1000 && r.top() >= -1000 && r.width() >= 2 && r.height() >= 2) {
        m_bodyRect = r;
        m_bodyRectValid = true;
    } else if (m_bodyRectValid) {
        r = m_bodyRect;
    } else if (m_htmlView) {
        r = m_htmlView->geometry();
    }
    if (m_attachmentTabs) {
        // A third of the height, held between 72 and 124 pixels. For the 584 pixels above, 194 is
        // cut to 124, the area begins at 468 and the body ends at 462, leaving a gap of 6.
        const int attachmentHeight = std::clamp(r.height() / 3, 72, 124);
        const int areaTop = r.bottom() + 1 - attachmentHeight;
        // True when fewer than 80 pixels would remain for the body, which happens below a total
        // height of 158. At a height of 80 from top 8, the body keeps its 80 pixels, the tabs
        // start at 94 and the area runs down to 154, below the original rectangle.
        const bool squeezed = areaTop - 6 < r.top() + 80;
        const int bodyBottom = std::max(areaTop - 6, r.top() + 80);
        const int tabsTop = squeezed ? r.top() + 86 : areaTop;
        const int bottom = std::max(r.bottom() + 1, tabsTop + 60);
        m_attachmentTabs->setGeometry(r.left(), tabsTop, r.width(), bottom - tabsTop);
        const int listTop = squeezed ? r.top() + 114 : areaTop + 28;
        // The list leaves 100 pixels of the width for its margins and the button column. With a
        // width of 784 from left 8 it covers 16 to 700, and the buttons start at 706.
        m_attachmentList->setGeometry(r.left() + 8, listTop, std::max(r.width() - 100, 40),
                                      std::max(bottom - 8 - listTop, 24));
        // The list and the buttons lie inside the rectangle of the tab bar and are its siblings,
        // so they have to stay above it to be seen and clicked.
        m_attachmentList->raise();
        m_attachmentButton->setGeometry(r.right() + 1 - 86, listTop, 78, 24);
        m_attachmentDeleteButton->setGeometry(r.right() + 1 - 86, listTop + 30, 78, 24);
        m_attachmentButton->raise();
        m_attachmentDeleteButton->raise();
        if (m_pBodyView && !m_htmlViewInUse)
            m_pBodyView->setGeometry(r.left(), r.top(), r.width(), bodyBottom - r.top());
        // QRect counts its bottom row as part of the rectangle, hence the minus one; the HTML view
        // below takes this shortened rectangle.
        r.setBottom(bodyBottom - 1);
    } else if (m_pBodyView && !m_htmlViewInUse) {
        m_pBodyView->setGeometry(r);
    }
    if (m_htmlView && m_htmlViewInUse)
        m_htmlView->setGeometry(r);
}

// Gives the geometry of the view in use, or an empty rectangle when there is none. The coordinates
// are those of the client area, not of the window.
QRect CMailFrame::BodyRect() const
{
    if (m_htmlView && m_htmlViewInUse)
        return m_htmlView->geometry();
    return m_pBodyView ? m_pBodyView->geometry() : QRect();
}

QRect CMailFrame::AttachmentAreaRect() const
{
    return m_attachmentTabs ? m_attachmentTabs->geometry() : QRect();
}

// The attachment area -------------------------------------------------------------

void CMailFrame::CreateAttachmentArea()
{
    // Creates the widgets without a layout manager; LayoutWindow positions them by hand. The tab
    // bar has a single tab and serves as frame and heading of the list.
    m_attachmentTabs = new QTabBar(m_client);
    m_attachmentTabs->setObjectName(QStringLiteral("MailAttachmentTabs"));
    m_attachmentTabs->setProperty("controlId", kAttachmentTabsId);
    m_attachmentTabs->addTab(QStringLiteral("Attachments"));
    m_attachmentTabs->setDrawBase(true);
    m_attachmentTabs->setExpanding(false);
    m_attachmentTabs->setAutoFillBackground(false);

    m_attachmentList = new QTreeWidget(m_client);
    m_attachmentList->setObjectName(QStringLiteral("MailAttachmentList"));
    m_attachmentList->setProperty("controlId", kAttachmentListId);
    m_attachmentList->setRootIsDecorated(false);
    m_attachmentList->setUniformRowHeights(true);
    m_attachmentList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_attachmentList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_attachmentList->setAllColumnsShowFocus(true);
    m_attachmentList->setContextMenuPolicy(Qt::CustomContextMenu);
    m_attachmentList->setHeaderLabels(
        {QStringLiteral("File Name"), QStringLiteral("Size"), QStringLiteral("Type"), QStringLiteral("Location")});
    m_attachmentList->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    const int widths[] = {220, 85, 150, 260};
    for (int i = 0; i < 4; ++i)
        m_attachmentList->setColumnWidth(i, widths[i]);
    connect(m_attachmentList, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item) { OnAttachmentDoubleClicked(m_attachmentList->indexOfTopLevelItem(item)); });
    connect(m_attachmentList, &QWidget::customContextMenuRequested, this, &CMailFrame::OnAttachmentContextMenu);
    ShowFocusRing(m_attachmentList);

    // One button with two roles: it adds files to a message being written and saves those of a
    // received one. The Delete button is hidden in a read window.
    m_attachmentButton =
        new QPushButton(IsComposeMode() ? QStringLiteral("Add...") : QStringLiteral("Save As..."), m_client);
    m_attachmentButton->setObjectName(QStringLiteral("MailAttachmentButton"));
    connect(m_attachmentButton, &QPushButton::clicked, this, &CMailFrame::OnAttachmentButton);
    m_attachmentDeleteButton = new QPushButton(QStringLiteral("Delete"), m_client);
    m_attachmentDeleteButton->setObjectName(QStringLiteral("MailAttachmentDeleteButton"));
    m_attachmentDeleteButton->setVisible(IsComposeMode());
    connect(m_attachmentDeleteButton, &QPushButton::clicked, this, &CMailFrame::OnDeleteAttachment);
}

void CMailFrame::RefreshAttachmentList()
{
    // The data setters may be called before the area exists; LoadFrame fills the list once it has
    // been created.
    if (!m_attachmentList)
        return;
    // Painting is held back while the rows are replaced, which avoids flicker, and must be
    // switched on again at the end.
    m_attachmentList->setUpdatesEnabled(false);
    m_attachmentList->clear();
    if (IsComposeMode()) {
        for (const MailAttachmentToSend& attachment : m_attachmentsToSend) {
            // The size is read from disk at each refresh; a file that is no longer there keeps its
            // row with an empty size.
            const QFileInfo info(attachment.path.q());
            const QString size =
                info.exists() ? FormatAttachmentSize(static_cast<std::uint64_t>(info.size())).q() : QString();
            m_attachmentList->addTopLevelItem(
                MakeAttachmentRow({attachment.fileName.q(), size, attachment.contentType.q(), attachment.path.q()}));
        }
    } else {
        // The message is known to have attachments but none are listed yet, so a single
        // placeholder row invites the user to load them.
        if (!m_attachmentsLoaded && m_hasAttachments && m_attachments.empty())
            m_attachmentList->addTopLevelItem(MakeAttachmentRow({QStringLiteral("Attachment available"), QString(),
                                                                 QString(), QStringLiteral("Double-click to load")}));
        // Counts from 1 and is handed to DisplayAttachmentName along with the attachment.
        int position = 1;
        for (const ImapMailAttachment& attachment : m_attachments) {
            // The stated size is preferred; when it is 0, the length of the data already held is
            // used.
            const std::uint64_t bytes =
                attachment.size ? attachment.size : static_cast<std::uint64_t>(attachment.data.size());
            // Blocked comes before inline, so a blocked inline part is still shown as quarantined.
            const QString location = attachment.securityBlocked ? QStringLiteral("Blocked - Quarantined")
                                     : attachment.isInline      ? QStringLiteral("Inline")
                                                                : QStringLiteral("Attachment");
            m_attachmentList->addTopLevelItem(
                MakeAttachmentRow({DisplayAttachmentName(attachment, position).q(), FormatAttachmentSize(bytes).q(),
                                   attachment.contentType.q(), location}));
            ++position;
        }
    }
    // Sized to their content and headers, never narrower than a short entry.
    const int minimumWidths[] = {160, 70, 120, 120};
    for (int i = 0; i < 4; ++i) {
        m_attachmentList->resizeColumnToContents(i);
        m_attachmentList->setColumnWidth(i, std::max(m_attachmentList->columnWidth(i), minimumWidths[i]));
    }
    m_attachmentList->setUpdatesEnabled(true);
    const bool known = !m_folder.IsEmpty() && !m_uid.IsEmpty();
    // In a read window the button also works with an empty list if the message is known on the
    // server, since its attachments may still have to be fetched.
    m_attachmentButton->setEnabled(IsComposeMode() || m_attachmentList->topLevelItemCount() > 0 || known);
    m_attachmentDeleteButton->setEnabled(IsComposeMode() && !m_attachmentsToSend.empty());
    // The star on the tab means that there are attachments or that there may be some: in a read
    // window it also appears while a server message has not had its attachments loaded.
    const bool something = IsComposeMode()
                               ? !m_attachmentsToSend.empty()
                               : (!m_attachments.empty() || m_hasAttachments || (!m_attachmentsLoaded && known));
    m_attachmentTabs->setTabText(0, something ? QStringLiteral("Attachments *") : QStringLiteral("Attachments"));
}

int CMailFrame::SelectedAttachmentRow() const
{
    if (!m_attachmentList)
        return -1;
    QTreeWidgetItem* item = m_attachmentList->currentItem();
    // The current item can be without a selection, as the two are separate in Qt; such a row
    // counts as none and gives -1.
    if (!item || !item->isSelected())
        return -1;
    return m_attachmentList->indexOfTopLevelItem(item);
}

void CMailFrame::AddAttachmentPath(const CString& path)
{
    // A copy is trimmed because the parameter is constant. Empty paths and paths already in the
    // list are ignored without marking the message as modified.
    CString trimmed = path;
    trimmed.Trim();
    if (trimmed.IsEmpty())
        return;
    // File names differ by case here: two such paths are two files.
    for (const MailAttachmentToSend& existing : m_attachmentsToSend)
        if (existing.path == trimmed)
            return;
    MailAttachmentToSend attachment;
    attachment.path = trimmed;
    // Takes the last separator of either kind: in "/tmp/report.pdf" it is at 4, so the name starts
    // at 5. Without a separator the result is -1 and Mid(0) keeps the whole text.
    const int slash = std::max(trimmed.ReverseFind(L'/'), trimmed.ReverseFind(L'\\'));
    attachment.fileName = trimmed.Mid(slash + 1);
    attachment.contentType = GetAttachmentContentType(attachment.fileName);
    m_attachmentsToSend.push_back(attachment);
    m_dirty = true;
    RefreshAttachmentList();
}

bool CMailFrame::RemoveAttachmentToSend(int index)
{
    // Also rejects the -1 that SelectedAttachmentRow returns for no selection. The later entries
    // move up by one, so row numbers taken before the call are no longer valid.
    if (index < 0 || index >= static_cast<int>(m_attachmentsToSend.size()))
        return false;
    m_attachmentsToSend.erase(m_attachmentsToSend.begin() + index);
    m_dirty = true;
    RefreshAttachmentList();
    return true;
}

void CMailFrame::SetReceivedAttachments(const std::vector<ImapMailAttachment>& attachments, bool loaded)
{
    m_attachments = attachments;
    m_attachmentsLoaded = loaded;
    // Once set, the flag stays set: an empty list does not overrule the earlier information that
    // the message has attachments. With loaded true, however, the placeholder row no longer
    // appears.
    m_hasAttachments = m_hasAttachments || !attachments.empty();
    RefreshAttachmentList();
}

// Read header -----------------------------------------------------------------------

CString CMailFrame::GetReadFrom() const
{
    // The bar's member is preferred because it may have been changed after creation; before the
    // bar exists the value given to the constructor is returned. The next three methods follow the
    // same rule.
    return m_readBar ? m_readBar->m_from : m_readFrom;
}

CString CMailFrame::GetReadTo() const
{
    return m_readBar ? m_readBar->m_to : m_readTo;
}

CString CMailFrame::GetReadDate() const
{
    return m_readBar ? m_readBar->m_date : m_readDate;
}

CString CMailFrame::GetReadSubject() const
{
    return m_readBar ? m_readBar->m_subject : m_readSubject;
}
