/*
 * Runs the mail view: a message grid above a preview pane, filled from the local cache, a
 * background server load or a search. LoadFolder() shows cached rows first; the server load then
 * posts batches of rows, which are queued and drained into the grid by a timer. Folder loads and
 * searches raise m_loadGeneration, so late rows of an earlier load are dropped. m_accountId,
 * m_folderPath, m_searchMode and m_filters decide which rows belong in the grid. A selection
 * change starts a short timer that leads to LoadPreview(), and commands reach their handlers
 * through m_commands.
 */
#include "mail/view/ui/MailView.h"

#include "core/ApplicationDefaults.h"
#include "core/ui/EditCommandIds.h"
#include "core/ui/OrganizerContextMenus.h"
#include "core/ui/TavmoraOrganizerDoc.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MailQueue.h"
#include "mail/backend/MessageCache.h"
#include "mail/backend/SenderLists.h"
#include "mail/view/ui/MailPreviewPane.h"
#include "mail/view/ui/MailReportCtrl.h"
#include "mail/view/ui/MailReportModel.h"
#include "mail/window/MailHtmlSanitizer.h"
#include "mail/window/MailReply.h"
#include "mail/window/MailReplyHeaders.h"
#include "mail/window/ui/MailWindowOpener.h"
#include "core/BackgroundOperation.h"
#include "mail/view/ui/MailCommandIds.h"
#include "mail/view/ui/MailPane.h"
#include "mail/view/MailSearch.h"
#include "platform/Prompter.h"

#include <QtCore/QTimer>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QTextDocument>
#include <QtPrintSupport/QPrintDialog>
#include <QtPrintSupport/QPrintPreviewDialog>
#include <QtPrintSupport/QPrinter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QStyle>
#include <QtWidgets/QTextBrowser>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace {

constexpr int ID_GRID_COLLAPSE_ALL = 32874;
constexpr int ID_GRID_EXPAND_ALL = 32876;
constexpr int ID_MAIL_TOGGLE_FLAG = 33222;
constexpr int ID_MAIL_MARK_READ = 33219;
constexpr int ID_MAIL_SEARCH_SENDER = 33221;
constexpr int ID_MAIL_SAVE_ATTACHMENTS = 33218;
constexpr int kDrainIntervalMs = 50;
constexpr int kRelayoutDelayMs = 150;
constexpr int kPreviewDelayMs = 150;
const char* const kGridStateName = "MailReport";

// Red sits in the lowest byte and blue in the third: 0xFF8000 becomes red 0, green 128, blue 255.
QColor ColorFromRef(std::uint32_t bgr)
{
    return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                  static_cast<int>((bgr >> 16) & 0xFF));
}

} // namespace

CMailView::CMailView(CTavmoraOrganizerDoc* document, QWidget* parent)
    : COrganizerView(kViewModeMail, document, parent), m_windowOpener(&DefaultMailWindowOpener())
{
    setObjectName(QStringLiteral("MailView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_grid = new CMailReportCtrl(this);
    // The group box goes into the outer layout above the splitter, so the splitter's sizes cover
    // the grid and the preview alone.
    layout->addWidget(m_grid->GroupByBox());
    m_splitter = new QSplitter(Qt::Vertical, this);
    m_splitter->setObjectName(QStringLiteral("MailSplitter"));
    // Keeps a drag of the handle from shrinking the grid or the preview to nothing.
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setHandleWidth(8);
    m_splitter->addWidget(m_grid);

    // The preview pane's place; the preview itself comes with its own work.
    m_previewPane = new QWidget(m_splitter);
    m_previewPane->setObjectName(QStringLiteral("MailPreviewPane"));
    auto* previewLayout = new QVBoxLayout(m_previewPane);
    previewLayout->setContentsMargins(0, 0, 0, 0);
    previewLayout->setSpacing(0);
    m_preview = new CMailPreviewPane(m_previewPane);
    previewLayout->addWidget(m_preview, 1);
    m_splitter->addWidget(m_previewPane);
    m_splitter->setStretchFactor(0, 1);
    m_splitter->setStretchFactor(1, 1);
    layout->addWidget(m_splitter, 1);
    // The signal comes from dragging the handle and not from setSizes(), so the sizing in
    // showEvent() does not count as the user's choice.
    connect(m_splitter, &QSplitter::splitterMoved, this, [this]() { m_previewHeightSetByUser = true; });

    m_drainTimer = new QTimer(this);
    m_drainTimer->setInterval(kDrainIntervalMs);
    connect(m_drainTimer, &QTimer::timeout, this, &CMailView::DrainPendingRows);
    m_relayoutTimer = new QTimer(this);
    // Starting a running single-shot timer begins its interval again, so several shows in quick
    // succession end in one relayout.
    m_relayoutTimer->setSingleShot(true);
    m_relayoutTimer->setInterval(kRelayoutDelayMs);
    connect(m_relayoutTimer, &QTimer::timeout, this, &CMailView::RestoreGridLayout);
    m_previewTimer = new QTimer(this);
    m_previewTimer->setSingleShot(true);
    m_previewTimer->setInterval(kPreviewDelayMs);
    connect(m_previewTimer, &QTimer::timeout, this, &CMailView::LoadPreview);

    connect(m_grid, &CMailReportCtrl::FocusedRowChanged, this, &CMailView::OnSelectionChanged);
    connect(m_grid, &CMailReportCtrl::RowDoubleClicked, this, [this](MailGridRow* row) { OpenMessageWindow(row); });
    connect(m_grid, &CMailReportCtrl::GroupColumnChosen, this, [this](int column) {
        // The flags record the choice because RestoreGridLayout() decides by them how to group
        // after the next load.
        m_conversationView = column == kMailColConversation;
        m_groupedByDate = column == kMailColReceived;
        m_grid->GroupByColumn(column);
    });
    // With this policy Qt leaves the context menu to the parent widget, which brings the request
    // to contextMenuEvent() of this view.
    m_grid->setContextMenuPolicy(Qt::NoContextMenu);

    // The look is read, changed and set as a whole, so fields not named here keep their values.
    // The lambdas ask the defaults when they are called, so changed names and colours show at the
    // next paint.
    MailGridLook look = m_grid->Model()->Look();
    look.categoryName = [](int c) { return GetApplicationDefaults().GetCategoryName(c).q(); };
    look.categoryText = [](int c) { return ColorFromRef(GetApplicationDefaults().GetCategoryTextColor(c)); };
    look.categoryBackground = [](int c) {
        return ColorFromRef(GetApplicationDefaults().GetCategoryBackgroundColor(c));
    };
    m_grid->Model()->SetLook(look);

    BuildCommandMap();
    BuildMessageMap();
    ConnectPreviewPane();
    ConnectMessageWindows();
    BuildSpamCommands();
    BuildAssistantCommands();
    BuildAttachmentCommands();
    ShowPreviewText(CString());

    // The main window's folder pane follows what the view reads and loads.
    connect(this, &CMailView::FolderUnreadCountChanged, this, [this](int accountId, const QString& folderPath) {
        if (CMailPane* pane = MailPane())
            pane->UpdateFolderUnreadCount(accountId, folderPath);
    });
    connect(this, &CMailView::FolderLoadFinished, this, [this]() {
        if (CMailPane* pane = MailPane())
            pane->RefreshUnreadCounts();
    });
}

// Looked up at each use and not stored. The result is null without a host or when the page is not
// a CMailPane, so callers have to test it.
CMailPane* CMailView::MailPane() const
{
    IOrganizerHost* host = GetHost();
    return host ? qobject_cast<CMailPane*>(host->GetNavigationPage(kViewModeMail)) : nullptr;
}

// Stops what could still report back: the spam analysis, the server load through its shared flag,
// the cached read and the queue of rows. Raising the counters makes results still under way
// outdated. The grid's state is saved last, while the grid still exists.
CMailView::~CMailView()
{
    m_closing = true;
    StopSpamAnalysis(true);
    ++m_loadGeneration;
    ++m_previewRequest;
    if (m_loadCancel)
        m_loadCancel->store(true);
    StopCachedRowsRead();
    StopPendingRows();
    m_grid->SaveGridState(QString::fromLatin1(kGridStateName));
}

// --- Set-up -----------------------------------------------------------------------

void CMailView::OnInitialUpdate()
{
    // Runs once. Until then event() fits no columns and showEvent() loads no folder, so nothing
    // works on a grid whose saved state has not been read.
    if (!m_firstInitialUpdate)
        return;
    m_firstInitialUpdate = false;
    m_grid->ApplyMailListLook();
    m_grid->LoadGridState(QString::fromLatin1(kGridStateName));
    FitMailGridColumns(false);
    m_grid->Model()->RemoveAllRows();
    ReloadCurrentFolder();
}

void CMailView::HideColumnChooser()
{
    m_grid->SetFieldChooserVisible(false);
}

void CMailView::RefreshLayout()
{
    RestoreGridLayout();
}

void CMailView::showEvent(QShowEvent* e)
{
    COrganizerView::showEvent(e);
    if (!m_previewHeightSetByUser) {
        // The preview gets half the height, or 240 if that is more and the grid keeps 120. At 600
        // it gets 300; at 400 it gets 240 and the grid 160; at 200 the half, 100, applies.
        const int height = std::max(m_splitter->height(), 2);
        const int preview = std::max(height / 2, std::min(240, height - 120));
        m_splitter->setSizes({height - preview, preview});
    }
    m_relayoutTimer->start();
    RefreshMailStatus();
    UpdateMailCaption();
    // An empty grid is read again on each show, except during a search, whose empty result stands.
    if (!m_searchMode && m_grid->Model()->RowCount() == 0 && !m_firstInitialUpdate)
        ReloadCurrentFolder();
}

// Stopping the preview timer matters as well: a row chosen just before hiding is then neither
// loaded nor marked read.
void CMailView::hideEvent(QHideEvent* e)
{
    m_relayoutTimer->stop();
    m_previewTimer->stop();
    StopPendingRows();
    COrganizerView::hideEvent(e);
}

// Without a document the visibility alone decides.
bool CMailView::IsMailViewActive() const
{
    if (GetDocument() && GetDocument()->GetViewMode() != kViewModeMail)
        return false;
    return isVisible();
}

// --- Loading ------------------------------------------------------------------------

void CMailView::StopPendingRows()
{
    // The timer stops before the queue is emptied. The mutex is not recursive, so a caller must
    // not hold it already.
    m_drainTimer->stop();
    std::lock_guard<std::mutex> lock(m_pendingRowsMutex);
    m_pendingRows.clear();
}

std::size_t CMailView::PendingRowCount() const
{
    std::lock_guard<std::mutex> lock(m_pendingRowsMutex);
    return m_pendingRows.size();
}

// Empties the grid for a new list of rows. Callers that need the scroll position or the check
// marks have to capture them first.
void CMailView::ClearGridForLoad()
{
    // Rows still being read for the last folder are no longer wanted.
    StopCachedRowsRead();
    m_checkDrainedRows = false;
    // The earlier state is put back at the end, so a caller that had switched updates off finds
    // them still off.
    const bool updates = m_grid->OwnUpdatesEnabled();
    m_grid->setUpdatesEnabled(false);
    // The selection goes first, while its indexes still refer to existing rows.
    m_grid->selectionModel()->clearSelection();
    // The grouping stays: the relayout after the load sets it again, and
    // rows added meanwhile go straight into their groups.
    m_grid->Model()->RemoveAllRows();
    m_grid->setUpdatesEnabled(updates);
}

// Switches the view to one folder in a fixed order: stop earlier work, remember scroll position
// and checks, clear, set the new state, add cached rows, restore, and go on to the server. The
// state has to be set before rows are added, because AddMessageRow() tests each row against it.
void CMailView::LoadFolder(int accountId, const CString& folderPath)
{
    StopSpamAnalysis(false);
    ++m_previewRequest;
    // Forgetting the categories found per sender lets a changed assignment take effect with the
    // next load.
    m_senderCategories.clear();
    if (m_loadCancel)
        m_loadCancel->store(true);
    // Rows a running load of this or another folder still posts are dropped.
    ++m_loadGeneration;
    m_previewTimer->stop();
    StopPendingRows();
    if (!m_keepingPlace)
        ShowPreviewText(CString());

    const int scroll = m_grid->VerticalScrollPos();
    const std::set<CString> checked = CaptureCheckedKeys();
    ClearGridForLoad();
    m_accountId = accountId;
    m_folderPath = folderPath;
    // For other folders the filters carry over from the one shown before.
    if (FolderClearsMailFilters(folderPath))
        m_filters = MailFilterState{};
    m_searchMode = false;
    m_searchText.Empty();
    m_shownCount = 0;
    m_checkedCount = 0;
    m_totalCount = 0;

    // Without an account or a folder the grid stays empty, but layout, caption and status still
    // have to match that.
    if (accountId < 1 || folderPath.IsEmpty()) {
        RestoreGridLayout();
        UpdateMailCaption();
        RefreshMailStatus();
        return;
    }

    // The cache first, on this thread: the folder shows before any network
    // work. A large folder shows its newest rows at once; the rest is read
    // on workers and merged in before the server is asked for new mail.
    CachedRowsRequest request;
    request.folders = {{accountId, folderPath}};
    request.hideDatelessInbox = true;
    request.thenServerLoad = true;
    request.checkedKeys = checked;
    std::vector<CString> noDateUids;
    bool more = false;
    CString error;
    if (AddFirstCachedRows(request, noDateUids, more, error))
        RestoreCheckedKeys(checked);
    RestoreGridLayout();
    m_grid->SetVerticalScrollPos(scroll);
    RefreshMailStatus();
    UpdateMailCaption();

    // The request is moved away here, so nothing below may use it. The server load is left to the
    // cached read, as thenServerLoad asks.
    if (more) {
        StartCachedRowsRead(std::move(request));
        return;
    }
    StartServerFolderLoad(accountId, folderPath, noDateUids);
}

// Starts a worker that fetches the folder from the server. Each early return is silent: when the
// accounts cannot be read, the account is unknown, it has no IMAP settings or the view is offline,
// the cached rows simply remain.
void CMailView::StartServerFolderLoad(int accountId, const CString& folderPath, const std::vector<CString>& noDateUids)
{
    CString error;
    std::vector<MailAccount> accounts;
    if (!LoadMailAccounts(accounts, error))
        return;
    const auto account =
        std::find_if(accounts.begin(), accounts.end(), [accountId](const MailAccount& a) { return a.id == accountId; });
    if (account == accounts.end())
        return;
    ImapConnectionSettings settings;
    // A POP3 account shows its cache only; offline mode contacts no server.
    if (!MakeImapServerSettings(*account, settings) || GetApplicationDefaults().m_mailOfflineMode)
        return;

    // The task carries what the worker needs, and the lambda's shared pointer keeps it alive until
    // the worker is done.
    auto task = std::make_shared<LoadFolderTask>();
    task->window = WindowHandle(this);
    // The number is raised again here: if LoadFolder() went from 7 to 8, this load runs as 9, and
    // rows marked 8 no longer match.
    task->generation = ++m_loadGeneration;
    task->accountId = accountId;
    task->folderPath = folderPath;
    task->settings = settings;
    task->password = account->password;
    LoadSpamSenders(accountId, task->blockedSenders, error);
    LoadTrustedSenders(accountId, task->trustedSenders, error);
    task->noDateUids = noDateUids;
    // Each load gets a flag of its own. Resetting the old one instead would let a cancelled worker
    // that still holds it carry on.
    m_loadCancel = std::make_shared<std::atomic<bool>>(false);
    task->cancel = m_loadCancel;
    task->services = m_services;
    m_checkedCount = m_totalCount = 0;
    UpdateMailStatusText(0, 0, false);
    RunBackgroundOperation("Load e-mail folder", [task]() { LoadFolderWorker(*task); });
    UpdateMailCaption();
}

void CMailView::LoadAllInboxes()
{
    ++m_previewRequest;
    m_senderCategories.clear();
    if (m_loadCancel)
        m_loadCancel->store(true);
    StopPendingRows();
    if (!m_keepingPlace)
        ShowPreviewText(CString());
    const int scroll = m_grid->VerticalScrollPos();
    const std::set<CString> checked = CaptureCheckedKeys();
    ClearGridForLoad();
    // Account 0 stands for all accounts: AddMessageRow() and PruneForeignRows() then accept rows
    // of any account and folder.
    m_accountId = 0;
    m_folderPath = "All Inboxes";
    m_searchMode = false;
    m_searchText.Empty();
    m_shownCount = 0;
    m_checkedCount = m_totalCount = 0;

    // Every IMAP account's INBOX, from the cache only: the newest rows of
    // each at once, the rest of large inboxes a moment later.
    CachedRowsRequest request;
    std::vector<MailAccount> accounts;
    CString error;
    if (LoadMailAccounts(accounts, error))
        for (const MailAccount& account : accounts)
            if (account.incomingProtocol == 0)
                request.folders.emplace_back(account.id, CString("INBOX"));
    request.checkedKeys = checked;
    std::vector<CString> noDateUids;
    bool more = false;
    AddFirstCachedRows(request, noDateUids, more, error);
    // Checks and scroll position are put back only when there are rows to apply them to.
    const bool any = m_grid->Model()->RowCount() > 0;
    if (any)
        RestoreCheckedKeys(checked);
    RestoreGridLayout();
    if (any)
        m_grid->SetVerticalScrollPos(scroll);
    UpdateMailCaption();
    RefreshMailStatus();
    if (more)
        StartCachedRowsRead(std::move(request));
}

// Lists the outgoing messages as if they were mail rows. An accountId of 0 or less shows those of
// every account.
void CMailView::LoadOutbox(int accountId)
{
    ++m_previewRequest;
    if (m_loadCancel)
        m_loadCancel->store(true);
    m_previewTimer->stop();
    StopPendingRows();
    ShowPreviewText(CString());

    std::vector<MailAccount> accounts;
    CString error;
    LoadMailAccounts(accounts, error);
    std::vector<OutboxMessage> outbox;
    LoadDueOutboxMessages(outbox, error);

    const int scroll = m_grid->VerticalScrollPos();
    const std::set<CString> checked = CaptureCheckedKeys();
    ClearGridForLoad();
    m_accountId = accountId;
    m_folderPath = "Outbox";
    m_searchMode = false;
    m_searchText.Empty();
    m_shownCount = 0;
    m_checkedCount = m_totalCount = 0;

    CMailReportModel* model = m_grid->Model();
    // The bulk insert has to be closed by EndBulkInsert() below before checks and layout are
    // restored.
    model->BeginBulkInsert();
    for (const OutboxMessage& o : outbox) {
        if (accountId > 0 && o.accountId != accountId)
            continue;
        ImapMailMessage m;
        // The prefix sets these rows apart from server messages: outbox id 12 becomes "outbox:12",
        // which also serves in the row key for checks and selection.
        m.uid = CString::Formatted("outbox:%d", o.id);
        for (const MailAccount& a : accounts)
            if (a.id == o.accountId)
                m.sender = a.emailAddress;
        // To, Cc and Bcc are joined into one text such as "Ann; Bob; Carl", and empty parts add no
        // separator.
        m.recipients = o.recipient;
        if (!o.cc.IsEmpty())
            m.recipients += CString("; ") + o.cc;
        if (!o.bcc.IsEmpty())
            m.recipients += CString("; ") + o.bcc;
        m.subject = o.subject;
        m.date = o.createdAt;
        // Counts the body text only; attachments are not included.
        m.size = static_cast<std::uint32_t>(o.body.GetLength());
        m.hasAttachments = o.attachments.empty() ? 0 : 1;
        // -1 means no category yet, which makes CategoryForMessage() look one up by the sender.
        m.category = -1;
        // Outbox rows keep their own account, even in the all-accounts list.
        const int saved = m_accountId;
        // While m_accountId is 0, AddMessageRow() skips its test of account and folder. The real
        // value has to be restored before the next use.
        m_accountId = 0;
        AddMessageRow(m, o.accountId, CString("Outbox"));
        m_accountId = saved;
    }
    model->EndBulkInsert();
    RestoreCheckedKeys(checked);
    RestoreGridLayout();
    m_grid->SetVerticalScrollPos(scroll);
    UpdateMailCaption();
    RefreshMailStatus();
}

// Picks the loader from the remembered account and folder. Unless both are set, the view falls
// back to all inboxes.
void CMailView::ReloadCurrentFolder()
{
    if (m_accountId > 0 && !m_folderPath.IsEmpty()) {
        if (m_folderPath.CompareNoCase(L"Outbox") == 0)
            LoadOutbox(m_accountId);
        else
            LoadFolder(m_accountId, m_folderPath);
        return;
    }
    LoadAllInboxes();
}

// Repeats the current load or search and then puts selection, focus and scroll position back. Rows
// are remembered by key and not by pointer, because the reload destroys the row objects. A message
// that is gone afterwards is simply not selected again.
void CMailView::RefreshKeepingPlace()
{
    const MailGridRow* focused = m_grid->FocusedRow();
    const CString focusedKey =
        focused ? MakeMessageRowKey(focused->accountId, focused->folderPath, focused->message.uid) : CString();
    std::set<CString> selectedKeys;
    for (const MailGridRow* row : m_grid->SelectedRows())
        selectedKeys.insert(MakeMessageRowKey(row->accountId, row->folderPath, row->message.uid));
    const int scroll = m_grid->VerticalScrollPos();

    // The rows go and come back: no preview of "nothing" in between.
    m_keepingPlace = true;
    // Clearing and selecting rows would otherwise start the preview timer and rewrite the caption
    // for rows in passing.
    m_suppressSelectionEvents = true;
    // The sender is tested first because a sender search also fills m_searchText, with "from: "
    // and the address. Run as a text search, that would look for the words themselves.
    if (!m_searchMode)
        ReloadCurrentFolder();
    else if (!m_searchSender.IsEmpty())
        SearchFromSender(m_searchSender);
    else
        SearchMail(m_searchText);
    m_keepingPlace = false;

    // The focused row goes last: the grid focuses the last row it selects.
    std::vector<MailGridRow*> selected;
    MailGridRow* focusedAgain = nullptr;
    for (const auto& row : m_grid->Model()->Rows()) {
        const CString key = MakeMessageRowKey(row->accountId, row->folderPath, row->message.uid);
        if (!focusedKey.IsEmpty() && key == focusedKey)
            focusedAgain = row.get();
        else if (selectedKeys.count(key))
            selected.push_back(row.get());
    }
    if (focusedAgain)
        selected.push_back(focusedAgain);
    m_grid->SelectRows(selected);
    m_suppressSelectionEvents = false;
    m_grid->SetVerticalScrollPos(scroll);
    // The preview still shows the focused message; without it, the prompt.
    // A delayed load the reload cancelled (the row was chosen just before)
    // is made now, so a selected row never sits beside an empty preview.
    if (!focusedAgain && !focusedKey.IsEmpty())
        ShowPreviewText(CString());
    else if (focusedAgain && !PreviewShowsRow(*focusedAgain))
        LoadPreview();
    // Caption and status do nothing while selection events are suppressed, so they are brought up
    // to date once the flag is off.
    UpdateMailCaption();
    RefreshMailStatus();
}

// All three parts are compared because IMAP numbers messages per folder, so the same uid can occur
// in another folder or account.
bool CMailView::PreviewShowsRow(const MailGridRow& row) const
{
    const MailPreviewMessage& shown = m_preview->CurrentMessage();
    return shown.accountId == row.accountId && shown.folderPath.CompareNoCase(row.folderPath) == 0
           && shown.uid == row.message.uid;
}

// Fills the grid again from the cache under the current filters. Unlike LoadFolder() it neither
// raises the load generation nor sets the cancel flag, so a running server load goes on and its
// later rows still match.
void CMailView::ReloadWithFilters()
{
    if (m_accountId <= 0 || m_folderPath.IsEmpty()) {
        // All Inboxes and the outbox read their cache again as a whole.
        if (m_folderPath.CompareNoCase(L"Outbox") == 0)
            LoadOutbox(m_accountId);
        else if (m_accountId <= 0)
            LoadAllInboxes();
        return;
    }
    const int scroll = m_grid->VerticalScrollPos();
    const std::set<CString> checked = CaptureCheckedKeys();
    // A folder load still reading its cached rows starts its server load
    // when this read ends instead.
    const bool serverLoadWaits = m_cachedReadGeneration != 0 && m_cachedReadThenServerLoad;
    CachedRowsRequest request;
    request.folders = {{m_accountId, m_folderPath}};
    request.hideDatelessInbox = true;
    request.thenServerLoad = serverLoadWaits;
    request.checkedKeys = checked;
    // The first screen is read before the grid changes, so a cache that
    // cannot be read leaves the list as it was.
    std::vector<ImapMailMessage> probe;
    CString error;
    // Reading a single message is enough to learn whether the cache can be read.
    if (!LoadLatestCachedMessages(m_accountId, m_folderPath, 1, probe, error)) {
        AppMessageBox(error.IsEmpty() ? CString("Unable to load the current mail folder.") : error,
                      PromptIcon::Warning);
        return;
    }
    ++m_previewRequest;
    m_previewTimer->stop();
    m_searchMode = false;
    m_searchText.Empty();
    ShowPreviewText(CString());
    // Rows still queued from a running load are in the cache already: they
    // would show twice, so they are dropped; the load goes on, and rows it
    // posts later are checked against the grid.
    {
        std::lock_guard<std::mutex> lock(m_pendingRowsMutex);
        m_pendingRows.clear();
    }
    ClearGridForLoad();
    // Has to follow ClearGridForLoad(), which sets the flag to false.
    m_checkDrainedRows = true;
    m_shownCount = 0;
    std::vector<CString> noDateUids;
    bool more = false;
    if (AddFirstCachedRows(request, noDateUids, more, error))
        RestoreCheckedKeys(checked);
    RestoreGridLayout();
    m_grid->SetVerticalScrollPos(scroll);
    UpdateMailCaption();
    RefreshMailStatus();
    if (more)
        StartCachedRowsRead(std::move(request));
    else if (serverLoadWaits)
        StartServerFolderLoad(m_accountId, m_folderPath, noDateUids);
}

// Generation, account and folder all have to match. The generation alone tells two loads of the
// same folder apart.
bool CMailView::RowMatchesCurrent(int generation, int accountId, const CString& folderPath) const
{
    return generation == m_loadGeneration && accountId == m_accountId && folderPath.CompareNoCase(m_folderPath) == 0;
}

// Shows the counts of the batch at once, while the rows go through the queue. The rows are moved
// out, so the batch must not be read for them afterwards.
void CMailView::OnFolderRows(MailRowBatch& batch)
{
    if (batch.generation == m_loadGeneration) {
        m_checkedCount = batch.checked;
        m_totalCount = batch.total;
        UpdateMailStatusText(m_checkedCount, m_totalCount, false);
    }
    for (PendingMailRow& row : batch.rows)
        if (RowMatchesCurrent(row.generation, row.accountId, row.folderPath))
            QueuePendingRow(std::move(row));
}

void CMailView::QueuePendingRow(PendingMailRow row)
{
    // Rows that arrive while another view is shown are in the cache and
    // appear with the next load.
    if (!IsMailViewActive())
        return;
    {
        std::lock_guard<std::mutex> lock(m_pendingRowsMutex);
        m_pendingRows.push_back(std::move(row));
    }
    // Starting a running QTimer begins its interval again, so a steady stream of rows could put
    // the drain off; it is started only when idle.
    if (!m_drainTimer->isActive())
        m_drainTimer->start();
}

// Adds up to kMailRowsPerDrainTick queued rows and leaves the rest to the next tick, which keeps
// the window responsive during a large load.
void CMailView::DrainPendingRows()
{
    if (!IsMailViewActive()) {
        StopPendingRows();
        return;
    }
    // Selection events may already be suppressed, as while the preview is suspended, so the
    // earlier value is restored and not simply false.
    const bool suppressed = m_suppressSelectionEvents;
    m_suppressSelectionEvents = true;
    // Each row goes into its place in the model: no relayout of the whole
    // list per tick.
    for (std::size_t i = 0; i < kMailRowsPerDrainTick; ++i) {
        PendingMailRow row;
        {
            // The lock is held just long enough to take one row; adding it to the grid happens
            // outside.
            std::lock_guard<std::mutex> lock(m_pendingRowsMutex);
            if (m_pendingRows.empty())
                break;
            row = std::move(m_pendingRows.front());
            m_pendingRows.pop_front();
        }
        if (!RowMatchesCurrent(row.generation, row.accountId, row.folderPath))
            continue;
        // The counts are taken even from rows that are then filtered out, so the progress covers
        // all messages checked and not just those shown.
        m_checkedCount = row.checked;
        m_totalCount = row.total;
        if (IsDatelessInboxMail(row.folderPath, row.message))
            continue;
        if (PassesFilters(row.message) && TakeDrainedRow(row))
            AddMessageRow(row.message, row.accountId, row.folderPath);
    }
    FlushCategoryWrites();
    // Restored before the status is refreshed, because UpdateMailStatusText() returns early while
    // events are suppressed.
    m_suppressSelectionEvents = suppressed;
    RefreshMailStatus();
    std::lock_guard<std::mutex> lock(m_pendingRowsMutex);
    if (m_pendingRows.empty())
        m_drainTimer->stop();
}

// Ends a load. A result of an earlier generation is ignored completely, so it cannot mark the
// current load as finished.
void CMailView::OnFolderLoaded(FolderLoadResult& result)
{
    if (result.generation != m_loadGeneration)
        return;
    // Takes in the next rows without waiting for the timer. If more than one tick's worth is
    // queued, the timer stays on and adds the rest.
    DrainPendingRows();
    m_checkedCount = result.checked;
    m_totalCount = result.total;
    UpdateMailStatusText(m_checkedCount, m_totalCount, true);
    UpdateMailCaption();
    Q_EMIT FolderUnreadCountChanged(m_accountId, m_folderPath.q());
    // Set after the ordinary status text, so a failed load leaves its error showing.
    if (!result.success && !result.log.IsEmpty()) {
        const CString text = ShortenStatusError(result.log);
        SetStatus(text);
    }
    Q_EMIT FolderLoadFinished();
}

bool CMailView::event(QEvent* e)
{
    // Posted messages from the workers are tried first; one that is handled goes no further.
    if (m_messages.Dispatch(e))
        return true;
    const bool handled = COrganizerView::event(e);
    // The columns are fitted to the width: a new width fits them again.
    if (e->type() == QEvent::Resize && !m_firstInitialUpdate)
        FitMailGridColumns(false);
    return handled;
}

void CMailView::BuildMessageMap()
{
    m_messages.On(UM_MAIL_FOLDER_ROWS, [this](CPostedMessage& message) -> std::intptr_t {
        if (auto* batch = message.Record<MailRowBatch>())
            OnFolderRows(*batch);
        return 0;
    });
    BuildCachedRowsMessages();
    m_messages.On(UM_MAIL_FOLDER_LOADED, [this](CPostedMessage& message) -> std::intptr_t {
        if (auto* result = message.Record<FolderLoadResult>())
            OnFolderLoaded(*result);
        return 0;
    });
}

// --- Rows -----------------------------------------------------------------------------

bool CMailView::PassesFilters(const ImapMailMessage& message) const
{
    return PassesMailFilters(m_filters, message);
}

// Adds a row if it passes the filters and belongs to the list shown; other rows are dropped
// silently. The folder test applies to a single-folder list only, so search results and the
// all-accounts list take rows from any folder. m_shownCount grows for added rows alone.
void CMailView::AddMessageRow(const ImapMailMessage& message, int accountId, const CString& folderPath)
{
    if (!PassesFilters(message))
        return;
    if (!m_searchMode && m_accountId > 0 && (accountId != m_accountId || folderPath.CompareNoCase(m_folderPath) != 0))
        return;
    const int category = CategoryForMessage(message, ExtractSenderAddress(message.sender), accountId, folderPath);
    m_grid->Model()->AddRow(CMailReportModel::MakeRow(message, accountId, folderPath, category));
    ++m_shownCount;
}

// Returns the message's own category if it has one, else the one assigned to the sender, else -1.
// Of the looked-up values 0 to 5 are accepted, so a 6 gives -1.
int CMailView::CategoryForMessage(const ImapMailMessage& message, const CString& senderAddress, int accountId,
                                  const CString& folderPath)
{
    if (message.category >= 0)
        return message.category;
    // A lookup without a result is remembered too, so many messages of one sender ask the defaults
    // once.
    auto known = m_senderCategories.constFind(senderAddress.q());
    if (known == m_senderCategories.constEnd())
        known =
            m_senderCategories.insert(senderAddress.q(), GetApplicationDefaults().FindCategoryForSender(senderAddress));
    const int found = known.value();
    if (found < 0 || found > 5 || message.uid.IsEmpty())
        return -1;
    // Written back with the batch, so the next load finds it in the cache.
    m_categoryWrites[{accountId, folderPath}].emplace_back(message.uid, found);
    return found;
}

// The writes are grouped by account and folder, so each folder is stored in one call. Outbox rows
// and rows without an account are skipped. A failed write is not reported; the lookup is repeated
// at the next load.
void CMailView::FlushCategoryWrites()
{
    for (const auto& [key, list] : m_categoryWrites) {
        CString ignored;
        if (key.first > 0 && key.second.CompareNoCase(L"Outbox") != 0)
            StoreFoundMessageCategories(key.first, key.second, list, ignored);
    }
    m_categoryWrites.clear();
}

// Collects the rows a command acts on: the selected ones, then the checked ones in display order,
// and the focused row only if both are missing. With A and B selected and B and C checked, the
// result is A, B, C. Rows without a uid or folder are left out.
std::vector<MailGridRow*> CMailView::GetTargetRows() const
{
    std::vector<MailGridRow*> out;
    std::set<MailGridRow*> taken;
    const auto take = [&](MailGridRow* row) {
        if (row && !row->message.uid.IsEmpty() && !row->folderPath.IsEmpty() && taken.insert(row).second)
            out.push_back(row);
    };
    for (MailGridRow* row : m_grid->SelectedRows())
        take(row);
    for (MailGridRow* row : m_grid->Model()->RowsInDisplayOrder())
        if (row->checked)
            take(row);
    if (out.empty())
        take(m_grid->FocusedRow());
    return out;
}

bool CMailView::HasFocusedMessage() const
{
    const MailGridRow* row = m_grid->FocusedRow();
    return row && !row->message.uid.IsEmpty() && !row->folderPath.IsEmpty();
}

// The focused row goes first, since lists over all accounts mix their rows. The result is 0 when
// no account applies.
int CMailView::GetCurrentAccountId() const
{
    const MailGridRow* row = m_grid->FocusedRow();
    if (row && row->accountId >= 1)
        return row->accountId;
    return std::max(m_accountId, 0);
}

// Reads the accounts anew at each call. On false, out keeps its earlier content, so callers have
// to test the result or start from an empty account.
bool CMailView::GetAccountById(int id, MailAccount& out) const
{
    if (id < 1)
        return false;
    std::vector<MailAccount> accounts;
    CString error;
    if (!LoadMailAccounts(accounts, error))
        return false;
    for (const MailAccount& a : accounts)
        if (a.id == id) {
            out = a;
            return true;
        }
    return false;
}

bool CMailView::GetCurrentAccount(MailAccount& out) const
{
    return GetAccountById(m_accountId, out);
}

// Marks the row read in the grid first, then in the cache. The unread count is announced only when
// the cache was changed, and a row already read costs nothing.
void CMailView::MarkRowViewed(MailGridRow* row)
{
    if (!row || row->message.seen)
        return;
    row->message.seen = 1;
    m_grid->Model()->RowChanged(row);
    // The preview marks a row read without any input of the user's, which
    // is what otherwise brings the commands' state up to date.
    if (IOrganizerHost* host = GetHost())
        if (CCommandRouter* router = host->GetCommandRouter())
            router->RequestIdleUpdate();
    CString error;
    if (row->accountId >= 1 && !row->folderPath.IsEmpty() && !row->message.uid.IsEmpty()
        && SetCachedMessageSeen(row->accountId, row->folderPath, row->message.uid, 1, error))
        Q_EMIT FolderUnreadCountChanged(row->accountId, row->folderPath.q());
}

void CMailView::OpenMessageWindow(MailGridRow* row)
{
    if (!row)
        return;
    MarkRowViewed(row);
    // The message window is its own piece of work; it listens here.
    Q_EMIT MessageOpenRequested(row->accountId, row->folderPath.q(), row->message.uid.q());
}

// Selects and checks the rows alike and returns how many there are. Selection events are held back
// and the preview timer stopped, so the preview stays on its message.
std::size_t CMailView::SelectAllMessages()
{
    std::vector<MailGridRow*> rows;
    for (MailGridRow* row : m_grid->Model()->RowsInDisplayOrder())
        if (!row->folderPath.IsEmpty() && !row->message.uid.IsEmpty())
            rows.push_back(row);
    m_suppressSelectionEvents = true;
    m_previewTimer->stop();
    m_grid->SelectRows(rows, false);
    m_grid->SetCheckedRows(rows, false);
    m_suppressSelectionEvents = false;
    m_grid->viewport()->update();
    return rows.size();
}

// --- Grouping and layout -----------------------------------------------------------------

void CMailView::UngroupMailGrid()
{
    // A column of -1 means no grouping.
    m_grid->GroupByColumn(-1);
    m_groupedByDate = false;
}

void CMailView::GroupByConversation()
{
    // The order is set in the model and the arrow in the header separately; both have to say
    // newest first.
    m_grid->Model()->SetSortOrder(kMailColReceived, Qt::DescendingOrder);
    m_grid->header()->setSortIndicator(kMailColReceived, Qt::DescendingOrder);
    m_grid->GroupByColumn(kMailColConversation);
    m_groupedByDate = false;
}

void CMailView::GroupByReceivedDate(bool collapse)
{
    // The flag avoids grouping again when the day groups are already in place.
    if (!m_groupedByDate) {
        m_grid->GroupByColumn(kMailColReceived);
        m_groupedByDate = true;
    }
    if (collapse)
        m_grid->CollapseAllGroups();
}

// Removes rows of other folders when a single folder is shown, then takes the shown count from
// what is left. Searches and lists over all accounts are left alone, because they mix folders on
// purpose.
void CMailView::PruneForeignRows()
{
    if (m_searchMode || m_accountId <= 0 || m_folderPath.IsEmpty())
        return;
    const int account = m_accountId;
    const CString folder = m_folderPath;
    m_grid->Model()->RemoveRowsIf([account, folder](const MailGridRow& row) {
        return row.accountId != account || row.folderPath.CompareNoCase(folder) != 0;
    });
    m_shownCount = m_grid->Model()->RowCount();
}

// Brings columns, grouping and sort order into line with the view's state, and is run after loads,
// searches and shows. Conversations come first, then a flat newest-first list for a search,
// otherwise groups by day. The scroll position is read at the start and set last, because the
// relayout may move it.
void CMailView::RestoreGridLayout()
{
    const int scroll = m_grid->VerticalScrollPos();
    PruneForeignRows();
    // The columns from kMailColAccountId on hold data for the code, so they are hidden whatever
    // the saved grid state says.
    for (int c = kMailColAccountId; c < kMailGridColumnCount; ++c)
        m_grid->header()->setSectionHidden(c, true);
    FitMailGridColumns(false);
    // The grouping and the sort change inside one refresh: one layout.
    m_grid->RefreshLayoutKeepingChecks([this]() {
        if (m_conversationView) {
            GroupByConversation();
        } else if (m_searchMode) {
            UngroupMailGrid();
            m_grid->Model()->SetSortOrder(kMailColReceived, Qt::DescendingOrder);
        } else {
            // The user may sort by another column inside the day groups.
            if (m_grid->Model()->GroupColumn() != kMailColReceived)
                m_groupedByDate = false;
            GroupByReceivedDate(false);
        }
    });
    m_grid->SaveGridState(QString::fromLatin1(kGridStateName));
    m_grid->SetVerticalScrollPos(scroll);
}

// Sets the width of each visible column so that together they fill the grid. hideOptional hides
// the less important columns first, so they are not counted.
void CMailView::FitMailGridColumns(bool hideOptional)
{
    QHeaderView* header = m_grid->header();
    if (hideOptional)
        for (int c :
             {kMailColImportance, kMailColTo, kMailColCc, kMailColReceived, kMailColCategory, kMailColAttachment})
            header->setSectionHidden(c, true);
    for (int c = kMailColAccountId; c < kMailGridColumnCount; ++c)
        header->setSectionHidden(c, true);
    // With automatic sizing off, the widths the user set remain.
    if (!m_grid->IsColumnAutoResize())
        return;
    // Inside the grid's frame, with room kept for the vertical scroll bar
    // whether or not it shows, so rows arriving do not refit the columns.
    const int usable = m_grid->viewport()->width() > 0
                           ? m_grid->contentsRect().width() - style()->pixelMetric(QStyle::PM_ScrollBarExtent)
                           : 0;
    const MailColumnWidths widths = ComputeMailColumnWidths(usable);
    // One width for each column before kMailColAccountId, in column order; some are corrected
    // below by measuring text.
    int table[kMailColAccountId] = {42, 68, 42, widths.from, widths.subject, 140, 120, 88, 130, 78, 90, 24};
    // Dates need room for the locale's date and time.
    const int dateWidth = m_grid->fontMetrics().horizontalAdvance(
                              QLocale().toString(QDateTime(QDate(2000, 12, 28), QTime(22, 58)), QLocale::ShortFormat))
                          + 16;
    table[kMailColCreated] = std::max(table[kMailColCreated], dateWidth);
    table[kMailColReceived] = std::max(table[kMailColReceived], dateWidth);
    // Sizes need room for seven digits and the header its label and arrow.
    const int sizeWidth = std::max(m_grid->fontMetrics().horizontalAdvance(QStringLiteral("9999999")),
                                   header->fontMetrics().horizontalAdvance(QStringLiteral("Size")) + 20)
                          + 14;
    // Measuring can only make this column narrower than its table width, while the date columns
    // can only grow.
    table[kMailColSize] = std::min(table[kMailColSize], sizeWidth);
    // From and Subject keep their widths on a narrow grid (the list scrolls
    // sideways rather than cut both to a few letters); on a wide one the
    // subject takes what the other columns leave.
    // The header keeps no section below its minimum: counted as it will be.
    int others = 0;
    for (int c = 0; c < kMailColAccountId; ++c) {
        table[c] = std::max(table[c], header->minimumSectionSize());
        if (!header->isSectionHidden(c) && c != kMailColSubject)
            others += table[c];
    }
    // The measured date and size columns may be wider than the widths the
    // split assumes: the subject then gives up the difference, so a grid
    // wide enough for every column never scrolls sideways.
    table[kMailColSubject] = std::max(MailColumnWidths{}.subject, usable - others);
    header->setStretchLastSection(false);
    // In stretch mode the header chooses the width itself and resizeSection() would have no
    // effect.
    header->setSectionResizeMode(kMailColSubject, QHeaderView::Interactive);
    for (int c = 0; c < kMailColAccountId; ++c)
        if (!header->isSectionHidden(c))
            header->resizeSection(c, table[c]);
}

void CMailView::ApplyGridSettings()
{
    m_grid->ApplyMailListLook();
    RestoreGridLayout();
}

// Looks up a category for rows that have none in the range 0 to 5. A row takes the new one only if
// the cache stored it, so the grid and the next load agree.
void CMailView::RefreshMailCategories()
{
    m_senderCategories.clear();
    const CApplicationDefaults& defaults = GetApplicationDefaults();
    for (const auto& owned : m_grid->Model()->Rows()) {
        MailGridRow* row = owned.get();
        if (row->category >= 0 && row->category <= 5)
            continue;
        const int found = defaults.FindCategoryForSender(row->senderAddress);
        CString error;
        if (found >= 0 && found <= 5 && row->accountId >= 1 && !row->message.uid.IsEmpty()
            && SetCachedMessageCategory(row->accountId, row->folderPath, row->message.uid, found, error))
            row->category = found;
    }
    // Names and colours may have changed: one repaint.
    m_grid->Model()->SetLook(m_grid->Model()->Look());
}

// --- Check marks ------------------------------------------------------------------------------

std::set<CString> CMailView::CaptureCheckedKeys() const
{
    // The key is made of account, folder and uid, so it still finds the message after a reload has
    // replaced the row objects.
    std::set<CString> keys;
    for (const auto& row : m_grid->Model()->Rows())
        if (row->checked) {
            const CString key = MakeMessageRowKey(row->accountId, row->folderPath, row->message.uid);
            if (!key.IsEmpty())
                keys.insert(key);
        }
    return keys;
}

void CMailView::RestoreCheckedKeys(const std::set<CString>& keys)
{
    // Skipped only when there is nothing to check and nothing checked already.
    if (keys.empty() && m_grid->Model()->CheckedCount() == 0)
        return;
    std::vector<MailGridRow*> rows;
    if (!keys.empty())
        for (const auto& row : m_grid->Model()->Rows())
            if (keys.count(MakeMessageRowKey(row->accountId, row->folderPath, row->message.uid)))
                rows.push_back(row.get());
    // The messages that are no longer in the grid drop out here, since only rows found by key are
    // passed on.
    m_grid->SetCheckedRows(rows, false);
}

// --- Caption and status -----------------------------------------------------------------------------

void CMailView::SetStatus(const CString& text)
{
    m_lastStatusText = text;
    if (IOrganizerHost* host = GetHost())
        host->SetStatusText(text);
    Q_EMIT StatusTextChanged(text.q());
}

// With an account label of "Work" and a focused row the caption reads "Account: Work; From: Ann;
// Subject: Hello". The focused row's account replaces the folder's, which matters in lists over
// several accounts.
void CMailView::UpdateMailCaption()
{
    if (m_suppressSelectionEvents || (GetDocument() && GetDocument()->GetViewMode() != kViewModeMail))
        return;
    int account = m_accountId;
    CString text;
    if (const MailGridRow* row = m_grid->FocusedRow()) {
        account = row->accountId;
        text = CString("From: ") + row->message.sender + "; Subject: " + row->message.subject;
    }
    MailAccount a;
    if (account > 0 && GetAccountById(account, a)) {
        const CString label = MakeAccountLabel(a.displayName, a.emailAddress);
        if (!label.IsEmpty())
            text = CString("Account: ") + label + (text.IsEmpty() ? CString() : CString("; ") + text);
    }
    // The caption bar gets a blank here in place of an empty text.
    if (text.IsEmpty())
        text = " ";
    m_lastCaptionText = text;
    if (IOrganizerHost* host = GetHost())
        host->SetCaptionBarText(text);
}

// Does nothing while the mail view is not the active one, so a load still running does not
// overwrite another view's status text.
void CMailView::UpdateMailStatusText(std::size_t checked, std::size_t total, bool finished)
{
    if (m_suppressSelectionEvents || !IsMailViewActive())
        return;
    MailStatusInput input;
    input.searchMode = m_searchMode;
    input.searchText = m_searchText;
    input.folderPath = m_folderPath;
    input.filters = m_filters;
    input.shown = m_shownCount;
    input.checked = m_searchMode ? m_checkedCount : checked;
    input.total = total;
    input.finished = finished;
    SetStatus(FormatMailStatusText(input));
}

void CMailView::RefreshMailStatus()
{
    // A total of 0 counts as finished, and so does 100 of 100, while 40 of 100 shows as still
    // loading.
    UpdateMailStatusText(m_checkedCount, m_totalCount, m_totalCount == 0 || m_checkedCount >= m_totalCount);
}

// --- Selection and preview -----------------------------------------------------------------------------

void CMailView::OnSelectionChanged()
{
    if (m_suppressSelectionEvents)
        return;
    UpdateMailCaption();
    // Each change begins the delay again, so moving quickly through the list loads the message
    // where the user stops.
    m_previewTimer->start();
}

void CMailView::LoadPreview()
{
    // A load asked for now supersedes one the selection timer still holds;
    // running both would restart the download the first one began.
    m_previewTimer->stop();
    // Without a focused row the first selected one is shown; with neither, the pane is cleared.
    MailGridRow* row = m_grid->FocusedRow();
    if (!row) {
        const std::vector<MailGridRow*> selected = m_grid->SelectedRows();
        row = selected.empty() ? nullptr : selected.front();
    }
    ++m_previewRequest;
    if (!row) {
        m_preview->Clear();
        return;
    }
    MailPreviewMessage message;
    message.accountId = row->accountId;
    message.folderPath = row->folderPath;
    message.uid = row->message.uid;
    message.from = row->message.sender;
    message.to = row->message.recipients;
    message.subject = row->message.subject;
    message.received = row->message.date;
    m_preview->SetMailServices(m_services);
    // Marked read only if the pane reports success, so a message that could not be shown stays
    // unread.
    if (m_preview->LoadMessage(message))
        MarkRowViewed(row);
    Q_EMIT PreviewRequested(row->accountId, row->folderPath.q(), row->message.uid.q());
}

void CMailView::ShowPreviewText(const CString& text, bool isHtml)
{
    if (text.IsEmpty())
        m_preview->Clear();
    else
        m_preview->ShowPreviewText(text, isHtml);
}

// --- Printing ---------------------------------------------------------------------------------------------

CString CMailView::GetCachedBodyForPrint(const MailGridRow* row, int* format) const
{
    // Set first, so the fallback text at the end is printed as plain text.
    if (format)
        *format = 0;
    if (row && !row->message.uid.IsEmpty() && !row->folderPath.IsEmpty()) {
        ImapMailBody body;
        int found = 0;
        CString error;
        // A successful read may still find nothing, so the result and the found value are both
        // needed.
        if (LoadCachedMessageBody(row->accountId, row->folderPath, row->message.uid, body, &found, error) && found) {
            if (format)
                *format = body.format;
            return body.text;
        }
    }
    return "(Message body is not available in the local mail cache.)";
}

// Prints the focused message from the cache through a preview, directly or after the print dialog,
// depending on the command.
void CMailView::PrintSelectedMessage(int commandId)
{
    const MailGridRow* row = m_grid->FocusedRow();
    if (!row)
        return;
    int format = 0;
    const CString body = GetCachedBodyForPrint(row, &format);
    // The stored format decides: an HTML mail prints as HTML (made safe
    // first; nothing is fetched from the network), a text mail as text.
    auto document = std::make_shared<QTextDocument>();
    // The fields are escaped, so markup in a subject prints as text. Passing all three to one
    // arg() call replaces them in a single pass; a "%2" inside the subject is then not taken for a
    // placeholder.
    const QString header = QStringLiteral("<p><b>%1</b><br>From: %2<br>To: %3</p><hr>")
                               .arg(row->message.subject.q().toHtmlEscaped(), row->message.sender.q().toHtmlEscaped(),
                                    row->message.recipients.q().toHtmlEscaped());
    if (format == 1)
        document->setHtml(header + SanitizeMailHtmlFragment(body).q());
    else
        document->setHtml(header + QStringLiteral("<pre style=\"white-space: pre-wrap\">") + body.q().toHtmlEscaped()
                          + QStringLiteral("</pre>"));
    QPrinter printer(QPrinter::HighResolution);
    if (commandId == ID_FILE_PRINT_PREVIEW) {
        QPrintPreviewDialog preview(&printer, this);
        // The preview asks for painting again when page settings change, so the lambda shares the
        // document with this function.
        connect(&preview, &QPrintPreviewDialog::paintRequested, this, [document](QPrinter* p) { document->print(p); });
        preview.exec();
    } else if (commandId == ID_FILE_PRINT_DIRECT) {
        // The printer was built without a choice of device, so this goes to the default printer
        // without asking.
        document->print(&printer);
    } else {
        QPrintDialog dialog(&printer, this);
        if (dialog.exec() == QDialog::Accepted)
            document->print(&printer);
    }
}

// --- Commands -----------------------------------------------------------------------------------------------

void CMailView::OnFilterCommand(MailFilterCommand command)
{
    if (ApplyMailFilterCommand(m_filters, command))
        ReloadWithFilters();
}

// Registers the view's commands, most with an update handler that reports the check mark or the
// enabled state from the current members. Nothing has to be notified when a state changes, since
// it is read at each query.
void CMailView::BuildCommandMap()
{
    m_commands.On(ID_MAIL_FILTER_NEW, [this]() { OnFilterCommand(MailFilterCommand::NewMail); });
    m_commands.OnUpdate(ID_MAIL_FILTER_NEW, [this](CCmdUI& ui) { ui.SetCheck(m_filters.newMail ? 1 : 0); });
    m_commands.On(ID_MAIL_FILTER_FLAGGED, [this]() { OnFilterCommand(MailFilterCommand::Flagged); });
    m_commands.OnUpdate(ID_MAIL_FILTER_FLAGGED, [this](CCmdUI& ui) { ui.SetCheck(m_filters.flagged ? 1 : 0); });
    m_commands.On(ID_MAIL_FILTER_ATTACHMENTS, [this]() { OnFilterCommand(MailFilterCommand::Attachments); });
    m_commands.OnUpdate(ID_MAIL_FILTER_ATTACHMENTS, [this](CCmdUI& ui) { ui.SetCheck(m_filters.attachments ? 1 : 0); });
    m_commands.On(ID_MAIL_FILTER_ALL, [this]() { OnFilterCommand(MailFilterCommand::AllMail); });
    // All Mail is checked exactly when no filter is on.
    m_commands.OnUpdate(ID_MAIL_FILTER_ALL, [this](CCmdUI& ui) { ui.SetCheck(m_filters.Any() ? 0 : 1); });
    m_commands.On(ID_MAIL_CONVERSATIONS, [this]() {
        m_conversationView = !m_conversationView;
        RestoreGridLayout();
    });
    m_commands.OnUpdate(ID_MAIL_CONVERSATIONS, [this](CCmdUI& ui) { ui.SetCheck(m_conversationView ? 1 : 0); });
    m_commands.On(ID_GRID_EXPAND_ALL, [this]() { m_grid->ExpandAllGroups(); });
    m_commands.On(ID_GRID_COLLAPSE_ALL, [this]() { m_grid->CollapseAllGroups(); });
    m_commands.On(ID_GRID_GROUP_BOX, [this]() { m_grid->SetGroupByBoxVisible(!m_grid->IsGroupByBoxVisible()); });
    m_commands.OnUpdate(ID_GRID_GROUP_BOX, [this](CCmdUI& ui) { ui.SetCheck(m_grid->IsGroupByBoxVisible() ? 1 : 0); });
    m_commands.On(ID_GRID_FIELD_CHOOSER, [this]() {
        const bool show = !m_grid->IsFieldChooserVisible();
        m_grid->SetFieldChooserVisible(show);
        // Saved when the chooser closes, so the columns picked with it are kept.
        if (!show)
            m_grid->SaveGridState(QString::fromLatin1(kGridStateName));
    });
    m_commands.OnUpdate(ID_GRID_FIELD_CHOOSER,
                        [this](CCmdUI& ui) { ui.SetCheck(m_grid->IsFieldChooserVisible() ? 1 : 0); });
    m_commands.On(ID_GRID_COLUMN_AUTO_RESIZE, [this]() {
        m_grid->SetColumnAutoResize(!m_grid->IsColumnAutoResize());
        m_grid->header()->setSectionResizeMode(
            kMailColSubject, m_grid->IsColumnAutoResize() ? QHeaderView::Stretch : QHeaderView::Interactive);
    });
    m_commands.OnUpdate(ID_GRID_COLUMN_AUTO_RESIZE,
                        [this](CCmdUI& ui) { ui.SetCheck(m_grid->IsColumnAutoResize() ? 1 : 0); });
    m_commands.On(ID_EDIT_SELECT_ALL, [this]() { SelectAllMessages(); });
    m_commands.OnUpdate(ID_EDIT_SELECT_ALL, [this](CCmdUI& ui) { ui.Enable(m_grid->Model()->RowCount() > 0); });
    for (int id : {ID_FILE_PRINT, ID_FILE_PRINT_DIRECT, ID_FILE_PRINT_PREVIEW}) {
        // The id is captured by value, because the loop variable is gone by the time the command
        // runs.
        m_commands.On(id, [this, id]() { PrintSelectedMessage(id); });
        m_commands.OnUpdate(id, [this](CCmdUI& ui) { ui.Enable(m_grid->FocusedRow() != nullptr); });
    }
    BuildOperationCommands();
    BuildSearchAndRuleCommands();
}

// The state is asked for first, so a disabled command does not run even when called by its id.
// False means that it was disabled or not handled.
bool CMailView::ExecuteCommand(int id)
{
    CCmdUI state = QueryCommand(id);
    if (!state.IsEnabled())
        return false;
    return m_commands.Execute(id);
}

CCmdUI CMailView::QueryCommand(int id) const
{
    CCmdUI ui(id);
    // An id without a handler is reported as disabled.
    if (!m_commands.HasHandler(id)) {
        ui.Enable(false);
        return ui;
    }
    m_commands.Update(ui);
    return ui;
}

// --- Context menu -------------------------------------------------------------------------------------------------

void CMailView::contextMenuEvent(QContextMenuEvent* e)
{
    // A preview still waiting would mark a row as read while the user is choosing a command for
    // it.
    m_previewTimer->stop();
    if (e->reason() == QContextMenuEvent::Mouse) {
        const QPoint inGrid = m_grid->viewport()->mapFromGlobal(e->globalPos());
        const QModelIndex index = m_grid->indexAt(inGrid);
        // A right click on an unselected row selects that row alone. Inside an existing selection
        // nothing changes, so the command applies to all selected rows.
        if (index.isValid() && CMailReportModel::RowOf(index)
            && !m_grid->selectionModel()->isRowSelected(index.row(), index.parent())) {
            // The selection made for the menu does not load a preview or mark the message read.
            m_suppressSelectionEvents = true;
            m_grid->selectionModel()->setCurrentIndex(index,
                                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            m_suppressSelectionEvents = false;
        }
        ShowContextMenu(e->globalPos());
    } else {
        // Opened from the keyboard, the menu appears below the current row, or at the grid's top
        // left corner when that row has no visible place.
        const QRect rect = m_grid->visualRect(m_grid->currentIndex());
        ShowContextMenu(m_grid->viewport()->mapToGlobal(rect.isValid() ? rect.bottomLeft() : QPoint(0, 0)));
    }
    e->accept();
}

void CMailView::ShowContextMenu(const QPoint& globalPos)
{
    // Not run in a loop of its own: a folder load finishing under an open
    // menu cannot pull the rows from under the chosen command.
    if (QMenu* menu = ShowOrganizerContextMenu(IDR_POPUP_MAIL, globalPos, this))
        menu->setObjectName(QStringLiteral("MailContextMenu"));
}

// --- Preview pane ---------------------------------------------------------------------------------------------

void CMailView::ConnectPreviewPane()
{
    m_preview->SetMailServices(m_services);
    // The pane gets a lookup function and not a copy, so it sees the accounts as they are when it
    // asks.
    m_preview->SetAccountLookup([this](int id, MailAccount& account) { return GetAccountById(id, account); });
    connect(m_preview, &CMailPreviewPane::StatusTextChanged, this,
            [this](const QString& text) { SetStatus(CString(text)); });
    connect(m_preview, &CMailPreviewPane::MessageVanished, this,
            [this](int accountId, const QString& folderPath, const QString&) {
                // The message is gone, so the list is read again from the cache before the
                // folder's unread count is announced.
                ReloadWithFilters();
                Q_EMIT FolderUnreadCountChanged(accountId, folderPath);
            });
    connect(m_preview, &CMailPreviewPane::AttachmentPresenceChanged, this,
            [this](int accountId, const QString& folderPath, const QString& uid, bool hasAttachments) {
                // The row is searched by identity, since the report may arrive after a reload or
                // for a message that is no longer focused.
                for (MailGridRow* row : m_grid->Model()->RowsInDisplayOrder()) {
                    if (row->accountId == accountId && row->message.uid == CString(uid)
                        && row->folderPath.CompareNoCase(CString(folderPath)) == 0) {
                        row->message.hasAttachments = hasAttachments ? 1 : 0;
                        m_grid->Model()->RowChanged(row);
                    }
                }
            });
    connect(m_preview, &CMailPreviewPane::SuspendRequested, this, &CMailView::OnSuspendPreview);
    // All of a message longer than the preview shows opens in its window.
    connect(m_preview, &CMailPreviewPane::ShowAllRequested, this, &CMailView::MessageOpenRequested);
    // Reply, Reply All and Forward open a compose window; an attached e-mail
    // opens in a read window of its own.
    connect(m_preview, &CMailPreviewPane::ResponseRequested, this,
            [this](int commandId, const MailPreviewMessage& message, const QString& body, bool isHtml) {
                MailReplySource source;
                source.from = message.from;
                source.to = message.to;
                source.subject = message.subject;
                source.date = message.received;
                source.body = CString(body);
                source.bodyIsHtml = isHtml;
                MailAccount account;
                GetAccountById(message.accountId, account);
                // 0 is a reply, 1 a reply to all and 2 a forward.
                const int kind = commandId == kMailReplyCommand ? 0 : commandId == kMailReplyAllCommand ? 1 : 2;
                if (kind != 2) {
                    // The view may be gone when the call below returns. The guarded pointer tells,
                    // and no member is touched in that case.
                    QPointer<CMailView> self(this);
                    m_windowOpener->CompleteReplySource(source, message.accountId, message.folderPath, message.uid,
                                                        m_services);
                    if (!self)
                        return;
                }
                std::vector<ImapMailAttachment> attachments;
                if (kind == 2) {
                    // A forward continues the message's thread as a reply does.
                    LoadReplySourceThread(source, message.accountId, message.folderPath, message.uid);
                    int any = 0;
                    CString error;
                    if (!LoadCachedAttachments(message.accountId, message.folderPath, message.uid, attachments, &any,
                                               error))
                        attachments.clear();
                }
                m_windowOpener->OpenReplyOrForward(kind, source, message.accountId, account.emailAddress, attachments,
                                                   WindowOwner());
            });
    connect(m_preview, &CMailPreviewPane::AttachedEmailOpenRequested, this,
            [this](const QString& path) { m_windowOpener->OpenMessageFile(CString(path), WindowOwner()); });
    // The ribbon's Reply, Reply All and Forward act on the previewed message.
    for (const int id : {kMailReplyCommand, kMailReplyAllCommand, kMailForwardCommand}) {
        // Both handlers go by the message in the preview and not by the grid's focused row, which
        // can differ until the preview timer fires.
        m_commands.On(id, [this, id]() { m_preview->RespondFromPreview(id); });
        m_commands.OnUpdate(id, [this](CCmdUI& ui) { ui.Enable(m_preview->CurrentMessage().IsValid()); });
    }
}

// While the web view asks whether to follow a link, a click in the grid
// must not replace the previewed message.
void CMailView::OnSuspendPreview(bool suspend)
{
    m_previewTimer->stop();
    if (suspend) {
        m_suspendedRow = m_grid->FocusedRow();
        m_suppressSelectionEvents = true;
        return;
    }
    // A reload may have freed the remembered row, so the pointer is only compared until it is
    // found among the present rows.
    if (m_suspendedRow && m_grid->FocusedRow() != m_suspendedRow) {
        const auto rows = m_grid->Model()->RowsInDisplayOrder();
        if (std::find(rows.begin(), rows.end(), m_suspendedRow) != rows.end())
            m_grid->SelectRows({m_suspendedRow}, true);
    }
    m_suspendedRow = nullptr;
    m_suppressSelectionEvents = false;
}

void CMailView::ConnectMessageWindows()
{
    m_commands.On(ID_MAIL_NEW, [this]() { m_windowOpener->OpenNewMessage(WindowOwner()); });
    // Looks the message up in the grid again, because the signal carries its identity and not a
    // row. If the row has gone meanwhile, no window opens.
    connect(this, &CMailView::MessageOpenRequested, this,
            [this](int accountId, const QString& folderPath, const QString& uid) {
                for (const auto& row : m_grid->Model()->Rows()) {
                    if (row->accountId == accountId && row->folderPath.q() == folderPath
                        && row->message.uid.q() == uid) {
                        // One window per message: a second open brings it forward.
                        CTavmoraOrganizerDoc* document = GetDocument();
                        const quintptr key = MessageWindowKey(*row);
                        if (document && document->ActivateEditorWindow(this, key))
                            return;
                        QWidget* window = m_windowOpener->OpenMessage(*row, WindowOwner(), WindowReports());
                        // Registered only when a window was really opened, so a failed attempt
                        // does not block the next one.
                        if (window && document)
                            document->RegisterEditorWindow(this, key, window);
                        return;
                    }
                }
            });
}

// The fixed seed gives the same message the same key at each call, which ActivateEditorWindow()
// relies on to find the open window.
quintptr CMailView::MessageWindowKey(int accountId, const CString& folderPath, const CString& uid)
{
    // The message's identity rather than the row object: a reload makes new
    // rows, and a freed row's address may come back for another message.
    return static_cast<quintptr>(qHash(MakeMessageRowKey(accountId, folderPath, uid).q(), std::size_t{0x7a3d}));
}

quintptr CMailView::MessageWindowKey(const MailGridRow& row)
{
    return MessageWindowKey(row.accountId, row.folderPath, row.message.uid);
}

MailWindowOwner CMailView::WindowOwner(QWidget* owner) const
{
    MailWindowOwner result;
    // The view itself is the owner unless another widget is given; the cast is needed because this
    // method is const.
    result.owner = owner ? owner : const_cast<CMailView*>(this);
    result.host = GetHost();
    result.services = m_services;
    // A new message goes out from the account the owner view shows.
    if (const auto* view = qobject_cast<const CMailView*>(result.owner))
        result.fromAccountId = view->GetCurrentAccountId();
    return result;
}

// The callbacks capture this view by plain pointer, so they may run only while it exists; receiver
// names that object.
MailWindowReports CMailView::WindowReports()
{
    MailWindowReports reports;
    reports.receiver = this;
    reports.deleteRequested = [this](int accountId, const CString& folder, const CString& uid) {
        DeleteMessageFromWindow(accountId, folder, uid);
    };
    reports.categoryChanged = [this](int accountId, const CString& folder, const CString& uid, int category) {
        SetCategoryFromWindow(accountId, folder, uid, category);
    };
    return reports;
}

// --- Search ---------------------------------------------------------------------------------------------------

void CMailView::BuildSearchAndRuleCommands()
{
    m_commands.On(ID_MAIL_SEARCH_SENDER, [this]() { OnSearchFromSender(); });
    m_commands.OnUpdate(ID_MAIL_SEARCH_SENDER, [this](CCmdUI& ui) { ui.Enable(m_grid->FocusedRow() != nullptr); });
    m_commands.On(ID_MAIL_APPLY_RULES, [this]() { OnApplyRules(); });
    m_commands.OnUpdate(ID_MAIL_APPLY_RULES, [this](CCmdUI& ui) { ui.Enable(m_grid->Model()->RowCount() > 0); });
    m_commands.On(ID_MAIL_CREATE_RULE, [this]() { OnCreateRule(); });
    m_commands.OnUpdate(ID_MAIL_CREATE_RULE, [this](CCmdUI& ui) {
        const MailGridRow* row = m_grid->FocusedRow();
        // A rule needs an account to belong to, so a focused row without one leaves the command
        // disabled.
        ui.Enable(row && row->accountId >= 1);
    });
    m_commands.On(ID_MAIL_EDIT_RULES, [this]() { OnEditRules(); });
    m_commands.OnUpdate(ID_MAIL_EDIT_RULES, [](CCmdUI& ui) { ui.Enable(true); });
    m_commands.On(ID_MAIL_SIMULATE_RULES, [this]() { OnSimulateRules(); });
}

// Empties the grid and switches to search mode. It leaves a bulk insert open, so each call has to
// be followed by EndSearchResults(). The account and folder stay as they are, which is how
// ClearSearch() finds the way back.
void CMailView::BeginSearchResults(const CString& searchText)
{
    // The folder load stops first, so no row of it arrives among the results.
    if (m_loadCancel)
        m_loadCancel->store(true);
    ++m_loadGeneration;
    StopCachedRowsRead();
    m_checkDrainedRows = false;
    StopPendingRows();
    ++m_previewRequest;
    m_previewTimer->stop();
    if (!m_keepingPlace)
        ShowPreviewText(CString());

    const bool updates = m_grid->OwnUpdatesEnabled();
    m_grid->setUpdatesEnabled(false);
    m_grid->selectionModel()->clearSelection();
    m_grid->Model()->RemoveAllRows();
    UngroupMailGrid();
    // Set before results arrive, because AddMessageRow() would otherwise drop rows from outside
    // the current folder.
    m_searchMode = true;
    // The filters are reset too, since AddMessageRow() would apply them to the results.
    m_filters = MailFilterState{};
    m_searchText = searchText;
    m_searchSender.Empty();
    m_checkedCount = m_totalCount = 0;
    m_shownCount = 0;
    m_grid->setUpdatesEnabled(updates);
    m_grid->Model()->BeginBulkInsert();
}

// Closes the bulk insert before the layout is restored. Checked and total are both set to the
// number found, so the status shows the search as finished.
void CMailView::EndSearchResults(std::size_t added)
{
    m_grid->Model()->EndBulkInsert();
    FlushCategoryWrites();
    m_checkedCount = m_totalCount = added;
    RestoreGridLayout();
    UpdateMailCaption();
    RefreshMailStatus();
}

// A query of blanks only ends the search and brings the folder back.
void CMailView::SearchMail(const CString& query)
{
    CString text = query;
    text.Trim();
    if (text.IsEmpty()) {
        ClearSearch();
        return;
    }
    BeginSearchResults(text);
    const std::size_t added =
        RunMailTextSearch(text, [this](const ImapMailMessage& m, int accountId, const CString& folder) {
            AddMessageRow(m, accountId, folder);
        });
    EndSearchResults(added);
}

void CMailView::ClearSearch()
{
    // Switched off before the reload, which then shows the account and folder from before the
    // search.
    m_searchMode = false;
    m_searchText.Empty();
    ReloadCurrentFolder();
}

void CMailView::SearchFromSender(const CString& address)
{
    CString sender = address;
    sender.Trim();
    sender.MakeLower();
    if (sender.IsEmpty())
        return;
    BeginSearchResults(CString("from: ") + sender);
    // Has to follow BeginSearchResults(), which empties it. RefreshKeepingPlace() uses it to
    // repeat this kind of search.
    m_searchSender = sender;
    const std::size_t added =
        RunMailSenderSearch(sender, [this](const ImapMailMessage& m, int accountId, const CString& folder) {
            AddMessageRow(m, accountId, folder);
        });
    EndSearchResults(added);
}

void CMailView::OnSearchFromSender()
{
    const MailGridRow* row = m_grid->FocusedRow();
    if (!row)
        return;
    // The address stored with the row is preferred; only when it is blank is one extracted from
    // the sender text. If that is empty as well, SearchFromSender() returns and the list stays.
    CString address = row->senderAddress;
    address.Trim();
    if (address.IsEmpty())
        address = ExtractSenderAddress(row->message.sender);
    SearchFromSender(address);
}
