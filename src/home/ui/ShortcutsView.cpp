/*
 * Builds the Home page from one BuildDashboardContent result and acts on clicks and menu commands
 * for its rows. Each row carries an integer key, and m_items, replaced at each build together with
 * the rows, turns that key back into a task, appointment or message. Line clicks, grid commands
 * and background results come in as queued or posted events, since acting on one can rebuild the
 * page and delete the widget that sent it. Mail deletion and spam moves run in the background,
 * with m_commandRunning set until the done message clears it and rebuilds the page.
 */
#include "home/ui/ShortcutsView.h"

#include "calendar/ui/CalendarPublic.h"
#include "core/BackgroundOperation.h"
#include "core/ui/TavmoraOrganizerDoc.h"
#include "home/DashboardFolders.h"
#include "home/ui/DashboardCommandIds.h"
#include "home/ui/DashboardMailReportCtrl.h"
#include "home/ui/DashboardTasksPane.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MessageCache.h"
#include "mail/ui/MailPublic.h"
#include "mail/view/MailRowBuilding.h"
#include "platform/Prompter.h"
#include "records/ui/RecordsPublic.h"

#include <QtCore/QTimer>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

namespace {

constexpr int kDashboardGridHeight = 185;

// Passed to AddGridGroup as a plain int, which lets the header declare that method without this
// enum. There, a value other than kTasksGridKind gives a calendar grid.
enum DashboardGridKind { kTasksGridKind, kCalendarGridKind };

// What a finished server command posts back to the view.
struct DashboardCommandDone
{
    // Stays 0 when the command throws, so the done message still carries a valid count.
    int handled = 0;
};

// A command the view hands on to the main window, after the command that
// shows its view (0: none; the view commands themselves).
struct DashboardPassedCommand
{
    int id;
    int viewCommand;
};

// OnCommand searches this table by id. ID_DASHBOARD_MAIL_NEW, for example, is sent on as the pair
// ID_DASHBOARD_VIEW_MAIL, ID_DASHBOARD_MAIL_NEW, while ID_DASHBOARD_VIEW_HOME goes alone. An id
// that is neither listed here nor an item key makes OnCommand return false.
constexpr DashboardPassedCommand kDashboardPassedCommands[] = {
    {ID_DASHBOARD_MAIL_NEW, ID_DASHBOARD_VIEW_MAIL},
    {ID_DASHBOARD_MAIL_SEND_RECEIVE, ID_DASHBOARD_VIEW_MAIL},
    {ID_DASHBOARD_CALENDAR_NEW_APPOINTMENT, ID_DASHBOARD_VIEW_CALENDAR},
    {ID_DASHBOARD_CALENDAR_VIEW_LIST, ID_DASHBOARD_VIEW_CALENDAR},
    {ID_DASHBOARD_TASKS_SHOW_TASKS, ID_DASHBOARD_VIEW_TASKS},
    {ID_DASHBOARD_TASKS_SHOW_TODO, ID_DASHBOARD_VIEW_TASKS},
    {ID_DASHBOARD_VIEW_HOME, 0},
    {ID_DASHBOARD_VIEW_MAIL, 0},
    {ID_DASHBOARD_VIEW_CALENDAR, 0},
    {ID_DASHBOARD_VIEW_TASKS, 0},
    {ID_DASHBOARD_VIEW_PASSWORD_KEEPER, 0},
};

void ShowDashboardBox(const CString& text, PromptIcon icon = PromptIcon::None)
{
    AppMessageBox(text, icon, PromptButtons::Ok, PromptResult::Ok);
}

} // namespace

// The first build happens in here, before a caller can reach SetClock, so that page is made with
// the current time. A clock set later takes effect at the next rebuild.
CShortcutsView::CShortcutsView(CTavmoraOrganizerDoc* document, QWidget* parent)
    : COrganizerView(kViewModeHome, document, parent),
      m_pane(new CMainTasksPane(this)),
      m_services(DefaultMailServices())
{
    setObjectName(QStringLiteral("ShortcutsView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pane);
    // Queued: opening an item may rebuild the page and delete the line.
    connect(
        m_pane, &CMainTasksPane::LineClicked, this, [this](int id) { OnCommand(id); }, Qt::QueuedConnection);

    // The upper bound is the last id itself, hence the minus 1: a limit of 100 would give the ids
    // from first to first + 99.
    m_commands.OnRange(ID_DASHBOARD_ITEM_FIRST, ID_DASHBOARD_ITEM_FIRST + kDashboardItemLimit - 1,
                       [this](int id) { OnCommand(id); });
    BuildDashboard();
}

CShortcutsView::~CShortcutsView() = default;

// --- Building -----------------------------------------------------------------------------

void CShortcutsView::RefreshDashboard()
{
    BuildDashboard();
}

void CShortcutsView::OnActivateView()
{
    // The rebuild happens in whatever mode the document is; the caption is touched only in Home
    // mode, so a shown view does not overwrite the caption of another mode.
    RefreshDashboard();
    if (IOrganizerHost* host = GetHost(); host && GetDocument() && GetDocument()->GetViewMode() == kViewModeHome)
        host->SetCaptionBarText(CString(L"Tavmora Organizer"));
}

// Throws the whole page away and makes it again: groups, grids and items go first, then the new
// content is laid out in the order status lines, tasks, calendar, mail. Keys taken from an earlier
// page must not be used after this, as they would be looked up in the new m_items.
void CShortcutsView::BuildDashboard()
{
    // A build that is entered again from within itself returns at once, so the inner call cannot
    // remove groups the outer one is still filling.
    if (m_building)
        return;
    m_building = true;
    // The earlier setting is kept and put back, not simply switched on, so a caller that had
    // turned painting off keeps it off. Meanwhile the half-built page is not painted.
    const bool updates = updatesEnabled();
    setUpdatesEnabled(false);
    // Read before the groups go, because removing them shrinks the scroll range. When it is set
    // again at the end, Qt clamps it to the new range, so a shorter page ends up at its bottom.
    const int scroll = m_pane->verticalScrollBar()->value();

    m_pane->RemoveAllGroups();
    m_grids.clear();
    m_items.Clear();

    DashboardBuildInputs inputs;
    inputs.now = m_clock ? m_clock() : COleDateTime::GetCurrentTime();
    DashboardContent content = BuildDashboardContent(inputs);
    // Only the items are moved out; the status lines, rows and mail groups of content are still
    // whole and are read below. Their keys belong to exactly these items.
    m_items = std::move(content.items);

    QWidget* status = m_pane->AddGroup(CString(L"Dashboard"));
    for (const CString& line : content.statusLines)
        m_pane->AddLine(status, line);
    AddGridGroup(CString(L"Tasks"), kTasksGridKind, IDC_DASHBOARD_TASKS_GRID, content.tasks);
    AddGridGroup(CString(L"Calendar"), kCalendarGridKind, IDC_DASHBOARD_CALENDAR_GRID, content.appointments);
    // Counts only the groups that get a grid, so grid ids have no gaps. With three groups of which
    // the second is empty, the first gets IDC_DASHBOARD_MAIL_GRID_FIRST + 0 and the third gets +
    // 1.
    int mailGrid = 0;
    for (const DashboardMailGroup& group : content.mailGroups) {
        if (group.rows.empty()) {
            QWidget* box = m_pane->AddGroup(group.caption);
            m_pane->AddLine(box, group.line, 0, true);
            continue;
        }
        AddMailGroup(group, IDC_DASHBOARD_MAIL_GRID_FIRST + mailGrid++);
    }
    m_pane->ApplyLook();

    setUpdatesEnabled(updates);
    m_pane->verticalScrollBar()->setValue(scroll);
    update();
    ++m_buildCount;
    m_building = false;
}

void CShortcutsView::AddGridGroup(const CString& caption, int gridKind, int gridId,
                                  const std::vector<DashboardGridLine>& lines)
{
    QWidget* group = m_pane->AddGroup(caption);
    auto* grid = new CMainMailReportCtrl(gridKind == kTasksGridKind ? CMainMailReportCtrl::Kind::Tasks
                                                                    : CMainMailReportCtrl::Kind::Calendar,
                                         gridId, this);
    // The cells go in as status, text, when, and that order decides the column. The first flag,
    // which AddMailGroup fills with the unread state, is false for tasks and appointments.
    std::vector<DashboardGridModelRow> rows;
    for (const DashboardGridLine& line : lines)
        rows.push_back({QStringList{line.status.q(), line.text.q(), line.when.q()}, line.key, false, false});
    grid->GridModel()->SetRows(std::move(rows));
    m_pane->AddWindow(group, grid, kDashboardGridHeight);
    // Held as a QPointer, which turns null by itself when the grid widget is deleted. This list is
    // also what event() uses to tell whether a posted command comes from a grid of the current
    // page.
    m_grids.emplace_back(grid);
}

void CShortcutsView::AddMailGroup(const DashboardMailGroup& group, int gridId)
{
    QWidget* box = m_pane->AddGroup(group.caption);
    auto* grid = new CMainMailReportCtrl(CMainMailReportCtrl::Kind::Mail, gridId, this);
    // The check reads m_commandRunning at the moment it is asked, so the grid needs no notice when
    // a command starts or ends. While one runs, the five mail commands are off and others, such as
    // Send/Receive, stay available.
    grid->SetCommandEnabledCheck([this](int id) { return !(m_commandRunning && IsDashboardMailCommand(id)); });
    std::vector<DashboardGridModelRow> rows;
    for (const DashboardMailLine& line : group.rows)
        rows.push_back({QStringList{line.status.q(), line.from.q(), line.subject.q(), line.date.q()}, line.key,
                        line.unread, false});
    grid->GridModel()->SetRows(std::move(rows));
    m_pane->AddWindow(box, grid, kDashboardGridHeight);
    m_grids.emplace_back(grid);
}

// --- Events -------------------------------------------------------------------------------

void CShortcutsView::showEvent(QShowEvent* event)
{
    COrganizerView::showEvent(event);
    // The main window's activation reaches its own widget; the view watches
    // it to rebuild when the user comes back from another window.
    if (window() != m_watchedWindow) {
        // If the view has moved to another top-level window, the old one must stop triggering
        // rebuilds. A window destroyed in between reads as null here and needs no removal.
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = window();
        m_watchedWindow->installEventFilter(this);
    }
    OnActivateView();
}

bool CShortcutsView::eventFilter(QObject* watched, QEvent* event)
{
    // The main window became active again (back from a message window or a
    // dialog): what the page shows may have changed meanwhile.
    if (watched == m_watchedWindow && event->type() == QEvent::WindowActivate && isVisible())
        OnActivateView();
    // The activation is only observed: it is passed on, so the window still handles it. A hidden
    // view skips the rebuild above because showEvent does one when it appears.
    return COrganizerView::eventFilter(watched, event);
}

// Receives the view's three posted messages and palette changes. The messages end here with true,
// even when nothing could be done with them; a palette change restyles the grids and still goes on
// to the base class.
bool CShortcutsView::event(QEvent* event)
{
    const int type = static_cast<int>(event->type());
    if (type == UM_DASHBOARD_OPEN_ITEM) {
        const auto* message = static_cast<CPostedMessage*>(event);
        if (!OpenDashboardItem(static_cast<int>(message->WParam())))
            ShowDashboardBox(CString(L"Tavmora could not open that item."));
        return true;
    }
    if (type == UM_DASHBOARD_COMMAND) {
        const auto* message = static_cast<CPostedMessage*>(event);
        const auto* grid = message->Record<QPointer<CMainMailReportCtrl>>();
        // Two checks guard against a grid that went away between posting and delivery: the
        // QPointer is null if the widget was deleted, and the search through m_grids drops a grid
        // that no longer belongs to the page.
        if (grid && *grid)
            for (const QPointer<CMainMailReportCtrl>& own : m_grids)
                if (own == *grid) {
                    // The command may rebuild the page, as marking mail read does, and that clears
                    // the list this loop is walking. The break has to follow directly, with no
                    // further use of the loop variable.
                    OnDashboardCommand(own, static_cast<int>(message->WParam()));
                    break;
                }
        return true;
    }
    if (type == UM_DASHBOARD_COMMAND_DONE) {
        const auto* done = static_cast<CPostedMessage*>(event)->Record<DashboardCommandDone>();
        // Cleared before the rebuild and the signal, so a slot connected to MailCommandFinished
        // sees the new page and can start the next command straight away.
        m_commandRunning = false;
        BuildDashboard();
        Q_EMIT MailCommandFinished(done ? done->handled : 0);
        return true;
    }
    // A new look: the grids take its colours (the hover colour with them).
    if (event->type() == QEvent::PaletteChange)
        for (const QPointer<CMainMailReportCtrl>& grid : m_grids)
            if (grid)
                grid->ApplyReportGridStyle();
    return COrganizerView::event(event);
}

// --- Opening ------------------------------------------------------------------------------

bool CShortcutsView::OnCommand(int commandId)
{
    // Item keys are tried first and need no host window at this point. The result is true even if
    // opening fails, because the user has been told and the command counts as taken.
    if (m_items.IsItemKey(commandId)) {
        if (!OpenDashboardItem(commandId))
            ShowDashboardBox(CString(L"Tavmora could not open that item."));
        return true;
    }
    IOrganizerHost* host = GetHost();
    if (!host || !host->GetHostWindow())
        return false;
    for (const DashboardPassedCommand& passed : kDashboardPassedCommands)
        if (passed.id == commandId) {
            if (passed.viewCommand != 0)
                PassCommandsToMainWindow({passed.viewCommand, commandId});
            else
                PassCommandsToMainWindow({commandId});
            return true;
        }
    return false;
}

// False means the item was not opened and nothing has been shown, so the caller puts up the
// message. Where this method or OpenDashboardMail has shown a box of its own, the result is true,
// which keeps the user from getting two.
bool CShortcutsView::OpenDashboardItem(int key)
{
    const DashboardItem* found = m_items.Find(key);
    if (!found)
        return false;
    // The page may be rebuilt below; work on a copy.
    const DashboardItem item = *found;
    IOrganizerHost* host = GetHost();
    CTavmoraOrganizerDoc* document = GetDocument();
    if (!host || !document)
        return false;
    const CString kind = CString(item.kind).MakeLower();
    if (kind == L"task") {
        // The view is fetched before any mode is switched, so when it is not available the user
        // stays on the current page. The appointment branch below keeps the same order.
        auto* tasks = dynamic_cast<CTasksView*>(document->GetOrCreateView(kViewModeTasks));
        if (!tasks)
            return false;
        document->SetViewMode(kViewModeTasks);
        host->SwitchViewMode(kViewModeTasks);
        return tasks->OpenTask(item.taskId);
    }
    if (kind == L"appointment") {
        ICalendarViewEntries* calendar = AsCalendarViewEntries(document->GetOrCreateView(kViewModeCalendar));
        if (!calendar)
            return false;
        document->SetViewMode(kViewModeCalendar);
        host->SwitchViewMode(kViewModeCalendar);
        // The times are stored as text holding an OLE date: whole days since 30 December 1899,
        // with the time of day as the fraction. "45292.5" is noon on 1 January 2024. Text that is
        // not a number gives 0, the start of that count.
        const COleDateTime start(item.start.q().toDouble());
        const COleDateTime finish(item.finish.q().toDouble());
        if (!calendar->OpenAppointmentByEntry(item.id, start, finish)) {
            RefreshDashboard();
            ShowDashboardBox(CString(L"That appointment is no longer in Calendar. Main has been refreshed."));
        }
        return true;
    }
    if (kind == L"mail") {
        OpenDashboardMail(item.accountId, item.folder, item.id);
        return true;
    }
    return false;
}

// Opens a message from the local cache in its own window, going step by step from the cache entry
// to the account and the body. A step that fails shows its own box and returns false; a missing
// body does not stop the opening, since the window can show a notice instead.
bool CShortcutsView::OpenDashboardMail(int accountId, const CString& folder, const CString& uid)
{
    if (accountId < 1 || folder.IsEmpty() || uid.IsEmpty()) {
        ShowDashboardBox(CString(L"This Main-page e-mail entry is incomplete. Refresh Main or run Send/Receive."),
                         PromptIcon::Information);
        return false;
    }
    CString error;
    int exists = 0;
    // Two answers come back: the return value says whether the cache could be read, and exists
    // whether the message is in it. Only the second case means the row is out of date, so only
    // that one rebuilds the page.
    if (!CachedMessageExists(accountId, folder, uid, &exists, error)) {
        ShowDashboardBox(error.IsEmpty() ? CString(L"Tavmora could not read the local e-mail cache.") : error,
                         PromptIcon::Error);
        return false;
    }
    if (!exists) {
        ShowDashboardBox(
            CString(L"This e-mail is no longer in the local Tavmora cache. Refresh Main or run Send/Receive."),
            PromptIcon::Information);
        RefreshDashboard();
        return false;
    }
    std::vector<ImapMailMessage> messages;
    if (!LoadCachedMessages(accountId, folder, messages, error)) {
        ShowDashboardBox(error.IsEmpty() ? CString(L"Tavmora could not load the cached e-mail.") : error,
                         PromptIcon::Error);
        return false;
    }
    // The folder is loaded after the existence check in a separate call, so the message can be
    // gone by now. That is handled like a stale row, with a notice and a rebuild.
    const auto message =
        std::find_if(messages.begin(), messages.end(), [&uid](const ImapMailMessage& m) { return m.uid == uid; });
    if (message == messages.end()) {
        ShowDashboardBox(CString(L"This e-mail is no longer available in the local Tavmora cache."),
                         PromptIcon::Information);
        RefreshDashboard();
        return false;
    }
    std::vector<MailAccount> accounts;
    if (!LoadMailAccounts(accounts, error)) {
        ShowDashboardBox(error.IsEmpty() ? CString(L"Tavmora could not load the e-mail account for this message.")
                                         : error,
                         PromptIcon::Error);
        return false;
    }
    // Cached mail can outlast its account, so the account is looked up among those configured now.
    // Its settings are needed below to tell the frame where the message comes from.
    const auto account =
        std::find_if(accounts.begin(), accounts.end(), [accountId](const MailAccount& a) { return a.id == accountId; });
    if (account == accounts.end()) {
        ShowDashboardBox(CString(L"The e-mail account for this cached message is no longer configured."),
                         PromptIcon::Warning);
        return false;
    }

    QWidget* owner = GetHost() ? GetHost()->GetHostWindow() : window();
    auto* frame = new CMailFrame(message->sender, message->recipients, message->date, message->subject,
                                 message->hasAttachments != 0, message->category, owner);
    frame->SetMailServices(m_services);
    frame->SetAccountId(accountId);
    ImapMailBody body;
    int found = 0;
    // There are three outcomes: body found, cache read but no body stored, and cache not readable.
    // Each puts its own text in the frame, and the middle one puts a placeholder until the body is
    // there.
    const bool read = LoadCachedMessageBody(accountId, folder, uid, body, &found, error);
    if (read && found)
        frame->SetBody(body.text, body.format == 1);
    else if (read)
        frame->SetBody(CString(L"Downloading message body..."), false);
    else
        frame->SetBody(CString(L"Tavmora could not read the locally cached message body.")
                           + (error.IsEmpty() ? CString() : CString(L"\r\n\r\n") + error),
                       false);
    ImapConnectionSettings settings;
    // The last argument is true only when the cache was read and held no body, which is the case
    // that shows the downloading text. Without usable settings no download can follow, so the
    // branch below replaces that text.
    if (MakeImapServerSettings(*account, settings))
        frame->SetSourceMessage(settings, folder, uid, accountId, read && !found);
    else if (!found)
        frame->SetBody(
            CString(L"This message body is not stored in the local cache and cannot be downloaded from this account."),
            false);
    SetCachedMessageSeen(accountId, folder, uid, 1, error);
    if (!frame->CreateModeless(false)) {
        // A frame that could not be created is still owned here and must be deleted. After success
        // the window lives on beyond this method, so it is not deleted.
        delete frame;
        ShowDashboardBox(CString(L"Tavmora loaded the cached e-mail but could not create its message window."),
                         PromptIcon::Error);
        return false;
    }
    return true;
}

// --- Mail commands ------------------------------------------------------------------------

void CShortcutsView::CollectDashboardGridKeys(CMainMailReportCtrl* grid, std::vector<int>& keys) const
{
    // Emptied first, so a null grid leaves an empty list and not the caller's earlier keys.
    keys.clear();
    if (grid)
        keys = grid->CollectKeys();
}

// Names the commands held back while a server command runs. Both the grids' enabled check and
// OnDashboardCommand ask here, so a mail command added to the switch there belongs in this list
// too.
bool CShortcutsView::IsDashboardMailCommand(int commandId) const
{
    switch (commandId) {
    case ID_DASHBOARD_MAIL_DELETE:
    case ID_DASHBOARD_MAIL_MARK_SPAM:
    case ID_DASHBOARD_MAIL_NOT_SPAM:
    case ID_DASHBOARD_MAIL_MARK_READ:
    case ID_DASHBOARD_MAIL_TOGGLE_FLAG:
        return true;
    default:
        return false;
    }
}

bool CShortcutsView::OnDashboardCommand(CMainMailReportCtrl* grid, int commandId)
{
    if (!grid)
        return false;
    // One server command at a time: its rows are still on the page.
    if (m_commandRunning && IsDashboardMailCommand(commandId))
        return false;
    // The keys are copied out before a command runs, because the command may rebuild the page and
    // delete the grid they came from.
    std::vector<int> keys;
    CollectDashboardGridKeys(grid, keys);
    switch (commandId) {
    case ID_DASHBOARD_MAIL_DELETE:
        return DeleteDashboardMails(keys);
    case ID_DASHBOARD_MAIL_MARK_SPAM:
        return MoveDashboardMailsToSpam(keys);
    case ID_DASHBOARD_MAIL_NOT_SPAM:
        return MoveDashboardMailsToInbox(keys);
    case ID_DASHBOARD_MAIL_MARK_READ:
        return MarkDashboardMailsRead(keys);
    case ID_DASHBOARD_MAIL_TOGGLE_FLAG:
        return FlagDashboardMails(keys);
    case ID_DASHBOARD_MAIL_SEND_RECEIVE:
        if (!GetHost())
            return false;
        PassCommandsToMainWindow({commandId});
        return true;
    case ID_DASHBOARD_EDIT_SELECT_ALL: {
        // SetCheckedRows takes row positions counted from 0, not item keys: a grid of three rows
        // gives 0, 1, 2.
        std::vector<int> all;
        for (int row = 0; row < grid->GridModel()->rowCount(); ++row)
            all.push_back(row);
        grid->GridModel()->SetCheckedRows(all);
        return true;
    }
    default:
        // A command not handled above acts on an opened item, so at least one key is needed and
        // the first one is opened. The command itself is posted and therefore runs after the
        // opening.
        if (keys.empty())
            return false;
        OpenDashboardItem(keys.front());
        PassCommandsToMainWindow({commandId});
        return true;
    }
}

void CShortcutsView::PassCommandsToMainWindow(std::vector<int> commandIds)
{
    // Posted: the main window routes them, in order, once this command has
    // returned (a view command first, so the next one reaches its view).
    QPointer<CShortcutsView> self(this);
    QTimer::singleShot(0, this, [self, commandIds = std::move(commandIds)]() {
        if (!self)
            return;
        // Host and router are looked up when the timer fires, not when the commands were posted,
        // so a view that has lost its host by then drops them quietly.
        IOrganizerHost* host = self->GetHost();
        CCommandRouter* router = host ? host->GetCommandRouter() : nullptr;
        if (!router)
            return;
        for (int id : commandIds)
            router->Execute(id);
    });
}

std::vector<DashboardMailTarget> CShortcutsView::MailTargets(const std::vector<int>& keys) const
{
    // The fields are copied, so the targets stay valid after a rebuild has replaced m_items. Keys
    // without a mail item are left out: for keys 4, 7 and 9 where 7 is a task, two targets result.
    std::vector<DashboardMailTarget> targets;
    for (int key : keys)
        if (const DashboardItem* item = m_items.FindMail(key))
            targets.push_back({item->accountId, item->folder, item->id});
    return targets;
}

// True means that the command was started, not that it succeeded. The number of messages handled
// comes later through MailCommandFinished.
bool CShortcutsView::StartServerCommand(DashboardServerCommand command, const std::vector<int>& keys)
{
    m_commandRunning = true;
    WindowHandle self(this);
    try {
        // The work gets its own copies of the targets and services, so it does not read the view's
        // members while the page may be changing. It reaches the view only by posting through the
        // handle.
        RunBackgroundOperation(CString(L"Dashboard mail command"),
                               [command, targets = MailTargets(keys), services = m_services, self]() {
                                   auto done = std::make_unique<DashboardCommandDone>();
                                   // The view waits for this message to allow the next command.
                                   try {
                                       done->handled = RunDashboardServerCommand(command, targets, services);
                                   } catch (...) {
                                       // Posted before the exception goes on; without it
                                       // m_commandRunning would stay true and further mail
                                       // commands would be refused.
                                       self.Post(UM_DASHBOARD_COMMAND_DONE, std::move(done));
                                       throw;
                                   }
                                   self.Post(UM_DASHBOARD_COMMAND_DONE, std::move(done));
                               });
    } catch (const std::exception&) {
        // When the start itself throws, no done message will arrive to clear the flag, so it is
        // cleared here.
        m_commandRunning = false;
        RefreshDashboard();
        return false;
    }
    return true;
}

bool CShortcutsView::DeleteDashboardMails(const std::vector<int>& keys)
{
    if (keys.empty())
        return false;
    const CString question = keys.size() == 1 ? CString(L"Delete this e-mail?") : CString(L"Delete these e-mails?");
    // No is the preset answer, so an accidental Enter deletes nothing.
    if (AppMessageBox(question, PromptIcon::Question, PromptButtons::YesNo, PromptResult::No) != PromptResult::Yes)
        return false;
    return StartServerCommand(DashboardServerCommand::Delete, keys);
}

bool CShortcutsView::MoveDashboardMailsToSpam(const std::vector<int>& keys)
{
    return StartServerCommand(DashboardServerCommand::Spam, keys);
}

bool CShortcutsView::MoveDashboardMailsToInbox(const std::vector<int>& keys)
{
    return StartServerCommand(DashboardServerCommand::NotSpam, keys);
}

bool CShortcutsView::MarkDashboardMailsRead(const std::vector<int>& keys)
{
    // Works in place, without StartServerCommand, so the changed count is known at once. The
    // leading :: is needed to reach the free function, as the plain name finds this member. The
    // page is rebuilt even if nothing changed.
    const int changed = ::MarkDashboardMailsRead(MailTargets(keys));
    RefreshDashboard();
    return changed > 0;
}

bool CShortcutsView::FlagDashboardMails(const std::vector<int>& keys)
{
    // Follows the same in-place path as MarkDashboardMailsRead, and false likewise means that no
    // message was changed.
    const int changed = ::FlagDashboardMails(MailTargets(keys));
    RefreshDashboard();
    return changed > 0;
}
