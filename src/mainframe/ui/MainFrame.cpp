/*
 * Runs the organizer's main window: it builds the ribbon, status bar, navigation bar, assistant
 * pane and view stack around one document and keeps them on the same view mode. Commands travel
 * through m_router to the active view, the document, this frame and last a fallback that reports
 * unbuilt commands. Jobs and child panes answer with posted messages, which event() hands to the
 * handlers in m_messages. The constructor's order matters: command and message maps first, then
 * the bars, then LoadFrame, and the saved layout last. Flags such as m_syncGuard and
 * m_databaseJobRunning keep one action from starting another while it is under way.
 */
#include "mainframe/ui/MainFrame.h"

#include "calendar/ui/CalendarPlannerView.h"
#include "calendar/ui/GoogleCalendarSettingsDialog.h"
#include "core/ApplicationDefaults.h"
#include "core/DatabaseBackup.h"
#include "core/Journal.h"
#include "core/PlannerOptions.h"
#include "core/SettingsValues.h"
#include "core/ui/MainWindowHooks.h"
#include "core/ui/OptionsPage.h"
#include "core/ui/OptionsPropSheet.h"
#include "core/ui/FrameDialogState.h"
#include "core/ui/MainButtonsGroup.h"
#include "core/ui/OrganizerView.h"
#include "core/ui/TavmoraOrganizerApp.h"
#include "core/ui/TavmoraOrganizerDoc.h"
#include "home/ui/OutputBar.h"
#include "home/ui/ShortcutsView.h"
#include "mainframe/DatabaseJobs.h"
#include "mainframe/SecurityEngineJobs.h"
#include "mainframe/UpdateChecks.h"
#include "mainframe/ui/DetailsMessageDialog.h"
#include "mail/view/ui/MailPane.h"
#include "mail/view/ui/MailView.h"
#include "mail/window/ui/MailFrameOpening.h"
#include "mainframe/ui/MainCommandIds.h"
#include "mainframe/ui/OrganizerAreas.h"
#include "mainframe/ui/OutlookBar.h"
#include "mainframe/ui/RestoreBackupDialog.h"
#include "core/ui/RibbonImages.h"
#include "mail/security/YaraDriver.h"
#include "mail/security/ui/QuarantineManagerDialog.h"
#include "platform/Prompter.h"
#include "mainframe/ui/SendReceiveControl.h"
#include "platform/SettingsFile.h"
#include "platform/ui/ApplicationLooks.h"
#include "platform/ui/CaptionBar.h"
#include "platform/ui/RibbonBar.h"
#include "platform/ui/RibbonStatusBar.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QCloseEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QSlider>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include <set>

namespace {

// A QPointer turns null by itself when its window is destroyed, so GetMainFrame answers null and
// not a dangling pointer.
QPointer<CMainFrame> g_mainFrame;

QString LookSettingKey()
{
    return QLatin1String(kWorkspaceBase) + QStringLiteral("/ApplicationLook");
}

// The window layout is kept per set of screens: a window placed for a
// docking station is not restored onto a laptop's own screen.
// The quick access commands do not depend on the screens, unlike the layout.
QString QuickAccessSettingKey()
{
    return QLatin1String(kWorkspaceBase) + QStringLiteral("/MainFrame/RibbonBar/QuickAccess");
}

// The key lists the screens' sizes and positions. A 1920x1080 screen at 0,0 with a 1280x1024
// screen to its right gives "MainWindow/1280x1024+1920+0_1920x1080+0+0". Another resolution or
// arrangement is another group, with a layout of its own.
QString WindowLayoutGroup()
{
    QStringList screens;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect r = screen->geometry();
        screens << QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
    }
    // Sorted so that the same screens give the same key in whatever order Qt lists them.
    screens.sort();
    return QStringLiteral("MainWindow/") + screens.join(QLatin1Char('_'));
}

// The window's caption strip must lie on some screen, else the user cannot
// reach the window: it is moved to the primary screen then.
QRect PullOnScreen(QRect geometry)
{
    // The strip is at most 120 wide and 30 high, at the top left corner. A window 1180 wide at x =
    // -200 has its strip from -200 to -81, which misses a screen starting at 0, so it counts as
    // lost although its right part is visible.
    const QRect caption(geometry.topLeft(), QSize(std::min(geometry.width(), 120), 30));
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen->availableGeometry().intersects(caption))
            return geometry;
    // Without a primary screen there is nowhere to move the window to, and the saved rectangle is
    // used as it is.
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary)
        return geometry;
    const QRect area = primary->availableGeometry();
    // A window larger than the screen is cut to the usable area first: 2400x1300 becomes 1920x1040
    // where that is the room. At the area's corner it then fits entirely.
    geometry.setSize(geometry.size().boundedTo(area.size()));
    geometry.moveTopLeft(area.topLeft());
    return geometry;
}

// A command map as the last target of the route.
class CCommandMapTarget final : public ICommandTarget
{
public:
    const CCommandMap& GetCommandMap() const override { return m_map; }
    // Public so that BuildPendingCommands can fill it before the object is kept as a plain command
    // target.
    CCommandMap m_map;
};

} // namespace

// The document may be null: the window then has no home view, and switching modes moves just the
// ribbon and the navigation bar. The services are copied, so the outbox callback set below does
// not reach the caller's object.
CMainFrame::CMainFrame(CTavmoraOrganizerDoc* document, QWidget* parent, const MailServices& services)
    : QMainWindow(parent), m_document(document), m_mailServices(services)
{
    // A message a compose window of this window's views queued goes out with
    // the outbox's next send.
    if (!m_mailServices.outboxQueued)
        m_mailServices.outboxQueued = [self = QPointer<CMainFrame>(this)]() {
            // Views may hold the callback longer than the window lives; the guarded pointer turns
            // a late call into nothing.
            if (self)
                self->QueueOutboxSend();
        };
    // Children are made here, not in the initialiser list: adding a child
    // sends the frame an event, which must find every member built.
    m_stack = new QStackedWidget(this);
    // Set before the bars and views are made, so code that runs while they are built can already
    // ask GetMainFrame for this window.
    g_mainFrame = this;
    // The second hook captures this window, which is why the destructor has to take the hooks
    // back.
    TheMainWindowHooks() = {this, [this](int commandId) { return GetCustomRibbonImage(commandId); }};
    setObjectName(QStringLiteral("MainFrame"));
    setWindowTitle(QStringLiteral("Tavmora Organizer"));
    setWindowIcon(ProgramIcon());
    EnsureIconTheme();
    // The look comes before the bars, because CreateRibbonBar takes the ribbon's background from
    // the current look. 5 is the look used while no choice has been saved.
    ApplyApplicationLookTheme(OpenSettings()->value(LookSettingKey(), 5).toInt());

    // The route is built anew each time the router asks, so it follows the view now on top of the
    // stack. A view or document that is no command target is left out. The order decides who wins:
    // a view's own handler goes before the document's, and the frame comes last of the three.
    m_router = new CCommandRouter(this, [this]() {
        std::vector<const ICommandTarget*> route;
        if (auto* view = dynamic_cast<const ICommandTarget*>(GetActiveView()))
            route.push_back(view);
        if (auto* doc = dynamic_cast<const ICommandTarget*>(m_document))
            route.push_back(doc);
        route.push_back(this);
        return route;
    });
    // The handlers read members such as m_sendReceive and m_ribbon when they run, not when they
    // are registered, so the maps can be filled before those objects exist.
    BuildCommandMap();
    BuildMessageMap();
    BuildBackupAndUpdateHandlers();
    BuildMailToolHandlers();
    // The mail tools reach the message windows and the mail view's search and
    // security explanation through these.
    m_mailToolHooks.openDraftWindow = [this](const MailDraft& draft) {
        // The tools want a yes or no, so a window that could not be opened, a null pointer,
        // becomes false.
        return OpenDraftWindow(draft, this, m_mailServices, this) != nullptr;
    };
    m_mailToolHooks.searchMail = [](CMailView& view, const CString& text) { view.SearchMail(text); };
    m_mailToolHooks.clearSearch = [](CMailView& view) { view.ClearSearch(); };
    m_mailToolHooks.explainSecurity = [](CMailView& view, CString& text) {
        return view.BuildMessageSecurityExplanation(text);
    };
    // Tasks and appointments from mail need the task store and the calendar
    // view; while the program has neither the hooks stay empty and the
    // commands show disabled.
    if (DefaultMailAssistantServices().saveTask)
        m_mailToolHooks.createFollowUpTasks = [](CMailView& view) {
            CString result;
            view.CreateFollowUpTasks(CString(), result);
            return result;
        };
    if (DefaultMailAssistantServices().createAppointmentFromMail)
        m_mailToolHooks.createAppointment = [](CMailView& view) {
            CString result;
            view.CreateAppointmentFromMessage(result);
            return result;
        };
    BuildCentreHandlers();

    m_stack->setObjectName(QStringLiteral("ViewStack"));
    setCentralWidget(m_stack);
    // A ribbon needs room: start large on the screen the window opens on.
    QSize size(1180, 760);
    // Nine tenths of the usable screen, but at least 1180x760, and in the end no more than the
    // screen has. 1920x1040 gives 1728x936. 1280x720 gives 1152x648, is raised to 1180x760 and
    // then cut to 1180x720.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        size =
            (screen->availableGeometry().size() * 0.9).expandedTo(size).boundedTo(screen->availableGeometry().size());
    resize(size);

    // Creation, in the order the bars depend on each other.
    ActivateStagedYaraUpdateAtStartup();
    // Made before LoadFrame, because showing the mail view clears the new mail overlay through
    // this object without testing the pointer.
    m_sendReceive = std::make_unique<CSendReceiveControl>(this, m_mailServices);
    // The reload applies when the mail view is the one on show; with another view in front the
    // request is dropped.
    connect(m_sendReceive.get(), &CSendReceiveControl::MailFolderReloadRequested, this, [this]() {
        if (auto* view = dynamic_cast<CMailView*>(GetActiveView()))
            view->RefreshKeepingPlace();
    });
    connect(m_sendReceive.get(), &CSendReceiveControl::UnreadCountsRefreshRequested, this, [this]() {
        if (m_mailPane)
            m_mailPane->RefreshUnreadCounts();
    });
    // The ribbon has to come first: CreateCaptionBar puts it into the area above the panes, and
    // LoadFrame chooses its category.
    CreateRibbonBar();
    CreateStatusBar();
    CreateShortcutsBar();
    ConnectCalendarRelays();
    // The left dock area gets the bottom left corner, so the navigation bar runs down the full
    // height beside a pane docked at the bottom.
    setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);
    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowTabbedDocks);
    CreateOutputPane();
    CreateCaptionBar();
    StartSecurityEngineStatusJobs();
    StartClamAvDatabaseCheck();

    if (m_document) {
        connect(m_document, &CTavmoraOrganizerDoc::TitleChanged, this, [this](const QString& title) {
            setWindowTitle(title.isEmpty() ? QStringLiteral("Tavmora Organizer")
                                           : title + QStringLiteral(" - Tavmora Organizer"));
        });
        // The home view gets its services, pane id and host before it enters the stack, so they
        // are in place when it is first shown. The document adopts it last, when it is already the
        // stack's current widget.
        auto* home = new CShortcutsView(m_document, m_stack);
        home->SetMailServices(m_mailServices);
        home->SetPaneId(kViewPaneFirst);
        home->SetHost(this);
        m_stack->addWidget(home);
        m_stack->setCurrentWidget(home);
        m_document->AdoptHomeView(this);
    }
    // The fallback looks up names in the finished ribbon when one of its commands runs. The layout
    // comes after LoadFrame, which shows the assistant pane: a saved state that had the pane
    // hidden must have the last word. QMainWindow also finds the docks by object name, so they
    // have to exist by then.
    BuildPendingCommands();
    LoadFrame();
    RestoreWindowLayout();
}

CMainFrame::~CMainFrame()
{
    // Jobs report to this window's handle, so they are ended before the members their handlers use
    // are taken down.
    m_jobs.CancelAndWait();
    m_sendReceive.reset();
    // Another main window may have taken these places since; just this window's own entries are
    // cleared, here and in the hooks below.
    if (g_mainFrame == this)
        g_mainFrame = nullptr;
    if (TheMainWindowHooks().window == this)
        TheMainWindowHooks() = {};
}

CMainFrame* CMainFrame::GetMainFrame()
{
    return g_mainFrame.data();
}

void CMainFrame::CreateRibbonBar()
{
    // The engines' descriptions follow once their jobs report.
    MainRibbonInputs inputs;
    // The inputs are collected before BuildMainRibbon runs, so the ribbon starts out with the
    // calendar colour and tip settings in force.
    inputs.calendarBackColor = GetPlannerOptions().m_backColor;
    inputs.showToolTips = WorkspaceFlag("ShowToolTips") != 0;
    inputs.showToolTipDescription = WorkspaceFlag("ShowToolTipDescription") != 0;
    inputs.showKeyTips = WorkspaceFlag("ShowKeyTips") != 0;

    m_ribbon = new CRibbonBar(m_router, this);
    m_categories = BuildMainRibbon(*m_ribbon, inputs);
    connect(m_ribbon, &CRibbonBar::CategoryChangedByUser, this, [this]() { OnChangeRibbonCategory(); });
    connect(m_ribbon, &CRibbonBar::CustomizeRequested, this, [this]() { ShowOptionsSheet(-1); });
    // A gallery or colour item under the pointer is previewed by the view.
    connect(m_ribbon, &CRibbonBar::ListItemHighlighted, this, [this](int id, int index) {
        if (m_document)
            if (COrganizerView* view = m_document->GetView(m_document->GetViewMode()))
                view->OnHighlightRibbonListItem(id, index);
    });
    UpdateRibbonBackground(CurrentApplicationLookTheme());
    // Read after the ribbon is built, because the saved commands are put into the finished ribbon.
    LoadQuickAccessCommands(*OpenSettings(), QuickAccessSettingKey(), *m_ribbon);
    // The view shortcuts of the application menu: a main buttons group that
    // answers their letters while the menu is open.
    RibbonApplicationMenu& menu = m_ribbon->ApplicationMenu();
    // The factory makes a new group each time it is called. It holds the menu by reference, which
    // works because the menu belongs to the ribbon that keeps the factory.
    menu.rightGroupFactory = [this, &menu](QWidget* parent, std::function<void()> close) -> QWidget* {
        auto* group = new CMainButtonsGroup(menu.rightGroupLabel, parent);
        group->SetRouter(m_router);
        for (const auto& item : menu.rightGroup) {
            QAbstractButton* button = group->AddButton(item->id, item->label, item->smallImage);
            // The tips rest on the view commands having consecutive ids, from mail to address
            // book. Other items of the group keep the tips AddButton gave them.
            if (item->id >= ID_VIEW_MAIL && item->id <= ID_VIEW_ADDRESS_BOOK) {
                button->setToolTip(QStringLiteral("Activate View"));
                button->setStatusTip(QStringLiteral("Activate View"));
            }
        }
        // The click is handled by the group through its router; this connection just closes the
        // menu, whichever command it was.
        connect(group, &CMainButtonsGroup::CommandRequested, group, [close](int) { close(); });
        // Keyboard focus brings the typed letters to the group.
        group->setFocus(Qt::PopupFocusReason);
        return group;
    };
}

int CMainFrame::WorkspaceFlag(const char* name) const
{
    // The application object read the flags at start-up and owns them; a
    // frame without one (tests) reads the settings.
    if (const CTavmoraOrganizerApp* app = CTavmoraOrganizerApp::Instance()) {
        // The names are compared by content, not by pointer. A name that is not in this table
        // falls through to the settings, as it does without an application object.
        const std::pair<const char*, int> flags[] = {
            {"ShowFloaty", app->m_showFloaty},
            {"ShowToolTips", app->m_showToolTips},
            {"ShowToolTipDescription", app->m_showToolTipDescription},
            {"ShowKeyTips", app->m_showKeyTips},
            {"BackgroundImage", app->m_backgroundImage},
        };
        for (const auto& [flagName, value] : flags)
            if (qstrcmp(flagName, name) == 0)
                return value;
    }
    // A flag that was not saved counts as 1, that is, switched on.
    return OpenSettings()->value(QLatin1String(kWorkspaceBase) + QLatin1Char('/') + QLatin1String(name), 1).toInt();
}

void CMainFrame::CreateStatusBar()
{
    m_statusBar = new CRibbonStatusBar(m_router, this);
    m_zoomSlider = BuildMainStatusBar(*m_statusBar);
    setStatusBar(m_statusBar);
}

// Builds the navigation bar and the dock around it. Tab clicks come back as mode switches, link
// clicks go through the router like ribbon commands, and dates picked in the month calendar go to
// the document.
void CMainFrame::CreateShortcutsBar()
{
    m_navigation = new COutlookBar(this);
    connect(m_navigation, &CNavigationBar::ActiveTabChangedByUser, this,
            [this](int tab) { OnChangeActiveTab(tab, true); });
    connect(m_navigation, &COutlookBar::CommandRequested, this, [this](int id) { m_router->Execute(id); });
    // The calendar page's month calendar sets the document's date range; its
    // source and colour notices are relayed in MainFrameCalendar.cpp.
    connect(m_navigation, &COutlookBar::CalendarSelectionChanged, this, [this](const QDate& first, const QDate& last) {
        // The planner is brought up before the range is set, so the chosen days appear in it and
        // not behind another calendar page.
        ShowCalendarPlanner();
        if (m_document)
            m_document->SetDateRange(COleDateTime::FromDate(first), COleDateTime::FromDate(last));
    });
    m_navigationDock = new QDockWidget(QStringLiteral("Shortcuts"), this);
    m_navigationDock->setObjectName(QStringLiteral("ShortcutsPane"));
    // No dock features and an empty title widget make the bar a fixed part of the window: it
    // cannot be closed, moved or floated.
    m_navigationDock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    m_navigationDock->setTitleBarWidget(new QWidget(m_navigationDock));
    m_navigationDock->setWidget(m_navigation);
    m_navigation->setMinimumWidth(180);
    addDockWidget(Qt::LeftDockWidgetArea, m_navigationDock);
    resizeDocks({m_navigationDock}, {220}, Qt::Horizontal);
    // The mail page replaces a page of the navigation bar, so the bar has to exist first.
    CreateMailPage();
}

void CMainFrame::CreateOutputPane()
{
    m_outputPane = new QDockWidget(QStringLiteral("Ollama"), this);
    // saveState and restoreState know the pane by this name; a changed name makes saved layouts
    // lose its place.
    m_outputPane->setObjectName(QStringLiteral("OutputBar"));
    m_outputPane->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    m_outputPane->setWidget(new COutputBar(this, m_outputPane));
    DockPane(m_outputPane, Qt::RightDockWidgetArea);
    resizeDocks({m_outputPane}, {300}, Qt::Horizontal);
    // The pane can also vanish without a command, by its own close button. This signal refreshes
    // the check marks of the two pane commands in that case too.
    connect(m_outputPane, &QDockWidget::visibilityChanged, m_router, &CCommandRouter::RequestIdleUpdate);
}

void CMainFrame::CreateCaptionBar()
{
    // The ribbon and the caption bar under it stand above the docked panes.
    auto* top = new QWidget(this);
    top->setObjectName(QStringLiteral("RibbonArea"));
    auto* layout = new QVBoxLayout(top);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Adding the ribbon to this layout moves it from the frame into the new area. The area then
    // takes the place of QMainWindow's menu bar, which lies above the dock areas.
    layout->addWidget(m_ribbon);
    m_captionBar = new CCaptionBar(top);
    layout->addWidget(m_captionBar);
    setMenuWidget(top);
}

void CMainFrame::LoadFrame()
{
    m_outputPane->show();
    if (!OpenSettings()->contains(QStringLiteral("Document/Mode")))
        m_navigation->SetActiveTab(0);
    // Home is shown first in every run; the mode of the last run follows with
    // TIMER_RESTORE_VIEW_MODE, after the constructor has returned.
    ResetToHomeView();
    // A first start records its mode at once, so the profile is complete by
    // the time start-up has finished.
    if (!OpenSettings()->contains(QStringLiteral("Startup/LastViewMode")))
        WriteLastViewMode(m_navigation->GetActiveTab());
    // These four fire once, as OnTimer stops each at its first tick. By their delays the last view
    // returns at 50 ms, the mail folders are read at 300 ms, the progress display starts at 500 ms
    // and the version check at 2000 ms, so the window can appear before that work begins.
    SetTimer(TIMER_STATUS_PROGRESS_START, 500);
    SetTimer(TIMER_RESTORE_VIEW_MODE, 50);
    SetTimer(TIMER_MAIL_PANE_REFRESH, 300);
    SetTimer(TIMER_STARTUP_VERSION_CHECK, 2000);
    // This may start a job at once, when a scheduled backup is already due.
    RearmAutomaticTimers();
}

void CMainFrame::BuildCommandMap()
{
    // OnViewShortcut subtracts ID_VIEW_HOME to get the mode, so these ids must stay consecutive
    // and in the order of the view modes.
    m_commands.OnRange(ID_VIEW_HOME, ID_VIEW_ADDRESS_BOOK, [this](int id) { OnViewShortcut(id); });
    m_commands.OnUpdateRange(ID_VIEW_HOME, ID_VIEW_ADDRESS_BOOK, [this](CCmdUI& ui) {
        // The button of the mode already shown is greyed. Without a document there is no current
        // mode, and the whole range stays enabled.
        ui.Enable(!m_document || m_document->GetViewMode() != ui.m_nID - ID_VIEW_HOME);
    });
    m_commands.On(ID_HOME_EMAIL, [this]() { OnHomeEmail(); });
    m_commands.On(ID_APP_SEND_EMAIL, [this]() { OnHomeEmail(); });
    m_commands.On(ID_ASSISTANT_ASK_OLLAMA, [this]() { OnToggleOutputPane(true); });
    m_commands.On(ID_VIEW_OUTPUT, [this]() { OnToggleOutputPane(false); });
    // Updates can be asked for before CreateOutputPane has run, hence the test for null. A pane
    // that is not made yet counts as hidden.
    auto paneCheck = [this](CCmdUI& ui) { ui.SetCheck(m_outputPane && m_outputPane->isVisible() ? 1 : 0); };
    m_commands.OnUpdate(ID_ASSISTANT_ASK_OLLAMA, paneCheck);
    m_commands.OnUpdate(ID_VIEW_OUTPUT, paneCheck);
    m_commands.On(ID_STATUS_REFRESH, [this]() { OnStatusRefresh(); });
    // A negative progress value means that no progress is running, so Refresh cannot start a
    // second one on top of the first.
    m_commands.OnUpdate(ID_STATUS_REFRESH, [this](CCmdUI& ui) { ui.Enable(m_statusProgress < 0); });
    m_commands.On(ID_STATUS_ZOOM, [this]() { OnStatusZoom(); });
    m_commands.On(ID_STATUS_ZOOM_SLIDER, [this]() { OnStatusZoomSlider(); });
    // The Style button only opens its menu of looks.
    m_commands.OnUpdate(ID_VIEW_STYLE, [](CCmdUI& ui) { ui.Enable(true); });
    m_commands.OnRange(ID_VIEW_APPLOOK_FIRST, ID_VIEW_APPLOOK_LAST, [this](int id) { OnApplicationLook(id); });
    m_commands.OnUpdateRange(ID_VIEW_APPLOOK_FIRST, ID_VIEW_APPLOOK_LAST, [](CCmdUI& ui) {
        const ApplicationLook* look = FindLookByCommand(ui.m_nID);
        // The look whose number is in force gets the radio mark; a command that belongs to no look
        // gets none.
        ui.SetRadio(look && look->themeNumber == CurrentApplicationLookTheme());
    });
    // Exit takes the same path as the window's close button, so closeEvent saves the layout in
    // both cases.
    m_commands.On(ID_APP_EXIT, [this]() { close(); });
    m_commands.On(ID_HELP_ABOUT, [this]() { OnHelpAbout(); });
    m_commands.On(ID_APP_OPTIONS, [this]() { ShowOptionsSheet(0); });
    m_commands.On(ID_CALENDAR_GOOGLE_SETTINGS, [this]() { ShowGoogleCalendarSettingsDialog(this); });
    m_commands.On(ID_MAIL_SEND_RECEIVE, [this]() { m_sendReceive->OnSendReceive(); });

    // Commands that stay enabled whatever the view (their handlers follow
    // with their windows), and the offline mode's check mark.
    for (int id : {ID_MAIL_SEND_RECEIVE, ID_MAIL_CHECK_NAMES, ID_DATABASE_BACKUP, ID_DATABASE_RESTORE, ID_MAIL_SEARCH,
                   ID_MAIL_ADDRESS_BOOK, ID_MAIL_CLEAR_SEARCH, ID_MAIL_STATUS, ID_PASSWORD_GENERATE,
                   ID_CALENDAR_GOOGLE_SETTINGS})
        m_commands.OnUpdate(id, [](CCmdUI& ui) { ui.Enable(true); });
    m_commands.OnUpdate(ID_MAIL_OFFLINE_MODE,
                        [](CCmdUI& ui) { ui.SetCheck(GetApplicationDefaults().m_mailOfflineMode ? 1 : 0); });
    // Edit and Delete need an entry to work on, so they are enabled in the password keeper alone,
    // while the other password commands can start from another view.
    for (int id : {ID_PASSWORD_EDIT, ID_PASSWORD_DELETE})
        m_commands.OnUpdate(
            id, [this](CCmdUI& ui) { ui.Enable(m_document && m_document->GetViewMode() == kViewModePasswordKeeper); });
    // From another view the password commands show the password keeper
    // first, which then runs them (on show, it takes them itself).
    for (int id : {ID_PASSWORD_ADD, ID_PASSWORD_ADD_FOLDER, ID_PASSWORD_EDIT, ID_PASSWORD_DELETE, ID_PASSWORD_GENERATE})
        m_commands.On(id, [this, id]() {
            // The command then runs from the keeper's own map and not through the router, so it
            // cannot come back to this handler. If the switch brought up no such view, nothing
            // runs.
            SwitchViewMode(kViewModePasswordKeeper);
            if (auto* view =
                    dynamic_cast<ICommandTarget*>(m_document ? m_document->GetView(kViewModePasswordKeeper) : nullptr))
                view->GetCommandMap().Execute(id);
        });
}

const std::vector<int>& CMainFrame::CommandsNotAvailableYet()
{
    // Every command of the ribbon, the application menu and the quick access
    // toolbar whose work is specified but not built yet. When a command's
    // handler lands it simply wins: this list is the route's last stop. The
    // sample commands of the application menu (New, Open, Save, Prepare,
    // Publish) and the placeholders have no work and stay disabled.
    static const std::vector<int> ids = {
        ID_APP_OPTIONS,
        ID_FILE_PRINT,
        ID_FILE_PRINT_DIRECT,
        ID_FILE_PRINT_PREVIEW,
        // Mail
        ID_MAIL_NEW,
        ID_MAIL_DELETE,
        ID_MAIL_MARK_UNREAD,
        ID_MAIL_MOVE_TO_FOLDER,
        ID_MAIL_SUMMARIZE,
        ID_MAIL_CHECK_NAMES,
        ID_MAIL_FILTER_NEW,
        ID_MAIL_FILTER_ALL,
        ID_MAIL_FILTER_FLAGGED,
        ID_MAIL_FILTER_ATTACHMENTS,
        ID_MAIL_CONVERSATIONS,
        ID_GRID_GROUP_BOX,
        ID_GRID_FIELD_CHOOSER,
        ID_GRID_COLUMN_AUTO_RESIZE,
        ID_MAIL_CREATE_RULE,
        ID_MAIL_APPLY_RULES,
        ID_MAIL_EDIT_RULES,
        ID_MAIL_SIMULATE_RULES,
        ID_SECURITY_QUARANTINE,
        // Calendar
        ID_EDIT_PASTE,
        ID_EDIT_CUT,
        ID_EDIT_COPY,
        ID_CALENDAR_NEW_APPOINTMENT,
        ID_CALENDAR_NEW_APPOINTMENT_ITEM,
        ID_CALENDAR_NEW_EVENT,
        ID_CALENDAR_NEW_RECURRING_APPOINTMENT,
        ID_CALENDAR_NEW_RECURRING_EVENT,
        ID_CALENDAR_OPEN,
        ID_CALENDAR_DELETE,
        ID_CALENDAR_SYNC_GOOGLE,
        ID_CALENDAR_SYNC_MICROSOFT,
        ID_CALENDAR_GOTO_THIS_DAY,
        ID_CALENDAR_GOTO_TODAY,
        ID_CALENDAR_GOTO_DATE,
        ID_CALENDAR_VIEW_DAY,
        ID_CALENDAR_VIEW_WORK_WEEK,
        ID_CALENDAR_VIEW_WEEK,
        ID_CALENDAR_VIEW_MONTH,
        ID_CALENDAR_VIEW_SCHEDULE,
        ID_CALENDAR_VIEW_LIST,
        ID_CALENDAR_TIME_SCALE,
        ID_CALENDAR_TIME_SCALE_60,
        ID_CALENDAR_TIME_SCALE_30,
        ID_CALENDAR_TIME_SCALE_20,
        ID_CALENDAR_TIME_SCALE_15,
        ID_CALENDAR_TIME_SCALE_10,
        ID_CALENDAR_TIME_SCALE_6,
        ID_CALENDAR_TIME_SCALE_5,
        ID_CALENDAR_DRAW_TIME_AS_ICONS,
        ID_CALENDAR_SHOW_END_TIME,
        ID_CALENDAR_COMPRESS_WEEKEND,
        ID_CALENDAR_COLOR,
        ID_CALENDAR_APPOINTMENT_GRADIENT,
        ID_CALENDAR_ROUNDED_CORNERS,
        ID_CALENDAR_VIEW_DURATION,
    };
    return ids;
}

// Makes a one-line message from a ribbon label, which may hold access key marks and a line break.
// "&Check\nNames" becomes "Check Names is not available in this version yet."
CString CMainFrame::NotAvailableYetText(const QString& label)
{
    QString name = label;
    name.remove(QLatin1Char('&'));
    name.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return CString(QStringLiteral("%1 is not available in this version yet.").arg(name));
}

// Gives each listed command a handler, so that its button is enabled and a click says why nothing
// happened.
void CMainFrame::BuildPendingCommands()
{
    auto target = std::make_unique<CCommandMapTarget>();
    for (int id : CommandsNotAvailableYet()) {
        target->m_map.On(id, [this, id]() {
            // The tooltip's title names a command best; some have a label only.
            QString label;
            QString tooltip;
            // One id can stand on several ribbon elements. The first tooltip and the first label
            // that are not empty are kept, and the tooltip goes before the label. A command with
            // neither is called "This command".
            for (RibbonElement* element : m_ribbon->FindElements(id)) {
                if (tooltip.isEmpty())
                    tooltip = element->tooltip;
                if (label.isEmpty())
                    label = element->label;
            }
            if (!tooltip.isEmpty())
                label = tooltip;
            SetStatusText(NotAvailableYetText(label.isEmpty() ? QStringLiteral("This command") : label));
        });
    }
    // The frame owns the target and the router gets a plain pointer to it, so the target has to be
    // stored before the router is told.
    m_pendingCommands = std::move(target);
    m_router->SetFallbackTarget(m_pendingCommands.get());
    // The buttons were first drawn without the fallback; asking again enables those it now answers
    // for.
    m_router->UpdateAll();
}

void CMainFrame::ShowDetailsWindow(QWidget* owner, const CString& title, const CString& text)
{
    // Without an owner the dialog belongs to the main window.
    CDetailsMessageDialog::Show(owner != nullptr ? owner : GetMainFrame(), title, text);
}

// Opens the options at the given page and carries accepted changes into the running window. Ribbon
// customizing passes -1, the Options command 0, and the mail pane the accounts page.
void CMainFrame::ShowOptionsSheet(int startPage)
{
    // The sheet edits this local copy, so Cancel leaves the application's flags as they were.
    OptionsWorkspaceFlags workspace{WorkspaceFlag("ShowFloaty"), WorkspaceFlag("ShowToolTips"),
                                    WorkspaceFlag("ShowToolTipDescription"), WorkspaceFlag("ShowKeyTips"),
                                    WorkspaceFlag("BackgroundImage")};
    QPointer<CMainFrame> self(this);
    COptionsPropSheet sheet(this, startPage);
    MainOptionsSheetInputs inputs;
    inputs.ribbon = m_ribbon;
    inputs.workspace = &workspace;
    // The sheet calls this while it is open, when the window may already be gone, hence the
    // guarded pointer.
    inputs.refreshFolderPanes = [self]() {
        if (self)
            self->RefreshMailFolderTree();
    };
    BuildMainOptionsSheet(sheet, inputs);
    // The sheet's own loop may have seen this window closed and deleted.
    if (sheet.DoModal() != QDialog::Accepted || !self)
        return;
    // The quick access page changed the ribbon; kept at once, so a run
    // that does not end through the close path keeps it too.
    SaveQuickAccessCommands(*OpenSettings(), QuickAccessSettingKey(), *m_ribbon);
    // The flags are stored before the look is applied below: UpdateRibbonBackground reads the
    // background flag again through WorkspaceFlag and would otherwise use the old picture.
    if (CTavmoraOrganizerApp* app = CTavmoraOrganizerApp::Instance()) {
        app->m_showFloaty = workspace.showFloaty;
        app->m_showToolTips = workspace.showToolTips;
        app->m_showToolTipDescription = workspace.showToolTipDescription;
        app->m_showKeyTips = workspace.showKeyTips;
        app->m_backgroundImage = workspace.backgroundImage;
    }
    m_ribbon->SetToolTipsEnabled(workspace.showToolTips != 0, workspace.showToolTipDescription != 0);
    m_ribbon->SetKeyTipsEnabled(workspace.showKeyTips != 0);
    // The page switched the look; the window follows and keeps it.
    const int look = CurrentApplicationLookTheme();
    // The other parts of the window have to take on the new look as well, so it is applied even
    // when the sheet left it unchanged.
    ApplyApplicationLook(look);
    UpdateRibbonBackground(look);
    OpenSettings()->setValue(LookSettingKey(), look);
    // Mail check and backup intervals may have changed; with the scheduler on, a backup that is
    // due starts right here. The folder tree is read again because accounts can be added in the
    // sheet.
    RearmAutomaticTimers();
    RefreshMailFolderTree();
    m_router->RequestIdleUpdate();
}

// Supplies a large picture for two commands, the application button and the font dialog. Null
// means that the frame has no picture of its own for the command.
const QPixmap* CMainFrame::GetCustomRibbonImage(int commandId)
{
    // No picture is given while tooltip descriptions are switched off.
    if (WorkspaceFlag("ShowToolTipDescription") == 0)
        return nullptr;
    const bool appButton = commandId == ID_APP_MAIN_BUTTON;
    if (commandId != ID_FORMAT_FONT_DIALOG && !appButton)
        return nullptr;
    // The application button gets its picture in looks 5 and 9999 and in no other; the font
    // dialog's picture does not depend on the look.
    if (appButton && CurrentApplicationLookTheme() != 5 && CurrentApplicationLookTheme() != 9999)
        return nullptr;
    auto it = m_customRibbonImages.find(commandId);
    // A picture is drawn at the first request and kept by command id. The caller gets a pointer
    // into this cache, so an entry must not be removed while the window lives.
    if (it == m_customRibbonImages.end()) {
        const QIcon icon = appButton ? ProgramIcon() : DrawnIcon(QStringLiteral("A"), QColor(0x2B, 0x57, 0x9A));
        it = m_customRibbonImages.emplace(commandId, icon.pixmap(48, 48)).first;
    }
    return &it->second;
}

// Registers what to do with the messages posted by the navigation pages, the send and receive run
// and the engine jobs. A handler that needs a record tests it for null first, as the message may
// carry none.
void CMainFrame::BuildMessageMap()
{
    m_messages.On(UM_MAIL_FOLDER_SELECTED, [this](CPostedMessage& message) -> std::intptr_t {
        const MailFolderSelection* selection = message.Record<MailFolderSelection>();
        if (!selection || !m_document)
            return 0;
        // Account and path are copied out before the views change, so the rest of the handler does
        // not depend on the message's record.
        const int accountId = selection->accountId;
        const CString folderPath = selection->folderPath;
        // While the guard is set, OnChangeActiveTab and OnChangeRibbonCategory return at once.
        // Without it, selecting the tab and the category here could start a second mode switch in
        // the middle of this one.
        m_syncGuard = true;
        m_document->SetViewMode(kViewModeMail);
        ClearNewMailOverlay();
        m_navigation->SetActiveTab(kViewModeMail);
        if (!m_ribbon->IsMinimized())
            SetRibbonCategoryForMode(kViewModeMail);
        m_syncGuard = false;
        // The folder is opened after the switch, so the mail view is in front when its list fills.
        OpenMailFolder(accountId, folderPath);
        IdleUpdate();
        return 0;
    });
    m_messages.On(UM_PASSWORD_FOLDER_SELECTED, [this](CPostedMessage& message) -> std::intptr_t {
        const CString* path = message.Record<CString>();
        if (!path || !m_document)
            return 0;
        // Copied before the mode switch, for the same reason as the mail folder's path above.
        const CString folder = *path;
        m_document->SetViewMode(kViewModePasswordKeeper);
        m_navigation->SetActiveTab(kViewModePasswordKeeper);
        // The password keeper's view opens the folder its page reported.
        if (COrganizerView* view = m_document->GetView(kViewModePasswordKeeper))
            view->OpenNavigationFolder(folder);
        IdleUpdate();
        return 0;
    });
    // The progress, result and cancel messages go straight to the send and receive control, which
    // also gets to see a null record.
    m_messages.On(UM_SEND_RECEIVE_PROGRESS, [this](CPostedMessage& message) -> std::intptr_t {
        m_sendReceive->OnSendReceiveProgress(message.Record<SendReceiveProgress>());
        return 0;
    });
    m_messages.On(UM_SEND_RECEIVE_FINISHED, [this](CPostedMessage& message) -> std::intptr_t {
        m_sendReceive->OnSendReceiveFinished(message.Record<SendReceiveResult>());
        return 0;
    });
    m_messages.On(UM_SEND_RECEIVE_CANCEL, [this](CPostedMessage&) -> std::intptr_t {
        m_sendReceive->OnSendReceiveCancel();
        return 0;
    });
    // The folders changed: the password keeper's view (when it was made)
    // reads its page again.
    m_messages.On(UM_PASSWORD_FOLDERS_CHANGED, [this](CPostedMessage&) -> std::intptr_t {
        // A keeper that was not made yet needs no notice.
        if (COrganizerView* view = m_document ? m_document->GetView(kViewModePasswordKeeper) : nullptr)
            view->OnNavigationFoldersChanged();
        return 0;
    });
    // The journal line is the job's own. The version is read once the staged
    // engine, if any, is in place.
    m_messages.On(UM_YARA_ACTIVATION_RESULT, [this](CPostedMessage&) -> std::intptr_t {
        // Second link of a chain: the activation job started in the constructor reports here, this
        // starts the version job, and its result puts the version into the ribbon. Started side by
        // side, the version job could read the engine that is about to be replaced.
        m_jobs.Start(MakeEngineJob<CYaraVersionJob>(m_mailServices.engines), WindowHandle(this),
                     UM_YARA_VERSION_RESULT);
        return 0;
    });
    // Just the button's description changes; the database check has a message and a handler of its
    // own.
    m_messages.On(UM_CLAMAV_STATUS_RESULT, [this](CPostedMessage& message) -> std::intptr_t {
        if (const auto* result = message.Record<ClamAvStatusResult>())
            m_ribbon->SetElementDescription(ID_SECURITY_UPDATE_CLAMAV,
                                            ClamAvUpdateDescription(result->databasesPresent, result->status.ageHours));
        return 0;
    });
    m_messages.On(UM_YARA_VERSION_RESULT, [this](CPostedMessage& message) -> std::intptr_t {
        if (const auto* result = message.Record<YaraVersionResult>())
            m_ribbon->SetElementDescription(ID_SECURITY_CHECK_YARA, YaraUpdateDescription(result->version.q()));
        return 0;
    });
}

// A message that found its handler ends here. Everything else goes on to QMainWindow, without
// which the window would not paint, move or close.
bool CMainFrame::event(QEvent* e)
{
    if (m_messages.Dispatch(e))
        return true;
    return QMainWindow::event(e);
}

// --- View switching -------------------------------------------------------

void CMainFrame::SetRibbonCategoryForMode(int mode)
{
    // The mode indexes the table of categories, so values outside it, such as that of no mode,
    // leave the ribbon as it is.
    if (mode >= 0 && mode < kViewModeCount)
        m_ribbon->SetActiveCategory(m_categories.modes[static_cast<std::size_t>(mode)]);
}

void CMainFrame::WriteLastViewMode(int mode) const
{
    // Written at each mode switch and not at closing, so a run that ends abruptly still leaves the
    // last mode behind for TIMER_RESTORE_VIEW_MODE.
    OpenSettings()->setValue(QStringLiteral("Startup/LastViewMode"), mode);
}

void CMainFrame::IdleUpdate()
{
    // This asks the command states at once, unlike the router's RequestIdleUpdate; the ribbon is
    // repainted afterwards, with the new states.
    m_router->UpdateAll();
    m_ribbon->update();
}

// Switches to a mode from a command. The way leads through the ribbon: the mode's category is made
// active, SyncViewModeFromRibbonCategory turns it back into a mode, and that sets the document and
// the navigation tab. A mode out of range or an open print preview stops it before anything has
// changed.
void CMainFrame::SwitchViewMode(int mode)
{
    if (IsPrintPreviewActive() || mode < 0 || mode >= kViewModeCount)
        return;
    // Does nothing while the document has no planner view yet; the same call is made again after
    // SetViewMode further down the path.
    if (mode == kViewModeCalendar)
        ShowCalendarPlanner();
    const int category = m_ribbon->CategoryIndex(m_categories.modes[static_cast<std::size_t>(mode)]);
    if (!m_ribbon->IsMinimized()) {
        // The ribbon reports a category it is given; ours reports only the
        // user's, so the report is made here.
        m_ribbon->SetActiveCategory(category);
        OnChangeRibbonCategory();
    } else {
        // A minimized ribbon keeps its category, and the mode is taken from the wanted category
        // directly.
        SyncViewModeFromRibbonCategory(category);
    }
}

void CMainFrame::OnChangeRibbonCategory()
{
    if (m_syncGuard)
        return;
    SyncViewModeFromRibbonCategory(m_ribbon->ActiveCategory());
}

void CMainFrame::SyncViewModeFromRibbonCategory(int category)
{
    if (IsPrintPreviewActive())
        return;
    // Searches the mode that owns the category. When none does, the mode stays kViewModeNone, and
    // a negative mode takes tab 0 below.
    int mode = kViewModeNone;
    for (int i = 0; i < kViewModeCount; ++i)
        if (m_ribbon->CategoryIndex(m_categories.modes[static_cast<std::size_t>(i)]) == category)
            mode = i;
    const int tab = mode < 0 ? 0 : mode;
    if (m_document) {
        m_document->SetViewMode(mode);
        if (mode == kViewModeCalendar)
            ShowCalendarPlanner();
    }
    WriteLastViewMode(mode);
    m_navigation->SetActiveTab(tab);
    // Brings the rest in line with the tab: overlay, caption band and saved mode. The false says
    // that the ribbon is already right and must not be set from here. For a category without a
    // mode this step also sets the document to the mode of tab 0.
    OnChangeActiveTab(m_navigation->GetActiveTab(), false);
    IdleUpdate();
}

void CMainFrame::OnChangeActiveTab(int tab, bool fromNavigationBar)
{
    if (m_syncGuard)
        return;
    // False keeps this call away from the ribbon; the category is chosen below, and just for a
    // click in the navigation bar.
    SyncViewModeFromNavigation(tab, false);
    if (fromNavigationBar && tab >= 0 && tab < kViewModeCount)
        SetRibbonCategoryForMode(tab);
    IdleUpdate();
}

// Brings the document and what hangs on the mode in line with a navigation tab. A negative tab
// stands for the one now active, which is how the restore timer calls it.
void CMainFrame::SyncViewModeFromNavigation(int tab, bool selectRibbonCategory)
{
    if (!m_navigation)
        return;
    if (tab < 0)
        tab = m_navigation->GetActiveTab();
    if (tab < 0 || tab >= kViewModeCount)
        return;
    // The document goes first, because ShowCalendarPlanner below looks for the view in it.
    if (m_document)
        m_document->SetViewMode(tab);
    if (tab == kViewModeMail)
        ClearNewMailOverlay();
    else if (tab == kViewModeCalendar)
        ShowCalendarPlanner();
    // The blank band kept for the mail list goes with it.
    if (tab != kViewModeMail && m_captionBar && m_captionBar->Text().isEmpty())
        m_captionBar->hide();
    WriteLastViewMode(tab);
    // The start-up restore asks for the category too; with a minimized ribbon it is left alone.
    if (selectRibbonCategory && !m_ribbon->IsMinimized())
        SetRibbonCategoryForMode(tab);
}

// Shows home without recording it as the last mode. LoadFrame depends on that: a recorded home
// would overwrite the mode that the restore timer reads 50 ms later.
void CMainFrame::ResetToHomeView()
{
    if (m_document)
        m_document->SetViewMode(kViewModeHome);
    m_navigation->SetActiveTab(kViewModeHome);
    if (!m_ribbon->IsMinimized())
        SetRibbonCategoryForMode(kViewModeHome);
    IdleUpdate();
}

// --- Services ---------------------------------------------------------------

void CMainFrame::OnShowExistingInstance()
{
    // show() alone would leave a minimized window minimized. Raising and activating then bring it
    // in front of the other windows.
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void CMainFrame::SetStatusText(const CString& text)
{
    m_statusBar->SetPaneText(ID_STATUS_MESSAGE_PANE, text.q());
    m_statusBar->update();
}

CString CMainFrame::GetStatusText() const
{
    return CString(m_statusBar->PaneText(ID_STATUS_MESSAGE_PANE));
}

void CMainFrame::SetMessageText(const CString& text)
{
    SetStatusText(text);
}

void CMainFrame::SetCaptionBarText(const CString& text)
{
    // A view with nothing to say sends a blank: no empty band under the
    // ribbon for that. The mail list keeps the band, blank or not: its first
    // selection would otherwise push the rows down under the pointer, and
    // the next click would land on the neighbour.
    const bool blank = text.q().trimmed().isEmpty();
    // A text of spaces is stored as empty, because SyncViewModeFromNavigation hides the band on
    // leaving mail when its text is empty.
    m_captionBar->SetText(blank ? QString() : text.q(), Qt::AlignRight);
    if (blank && m_document && m_document->GetViewMode() == kViewModeMail)
        m_captionBar->show();
}

// Null when the stack is empty or its current widget is no organizer view.
COrganizerView* CMainFrame::GetActiveView() const
{
    return qobject_cast<COrganizerView*>(m_stack->currentWidget());
}

// Puts a view into the stack without showing it. Null and a view that is already there are
// ignored, so repeated calls do no harm.
void CMainFrame::AddView(COrganizerView* view)
{
    if (!view || m_stack->indexOf(view) >= 0)
        return;
    // Host and mail services are set before the view enters the stack, so it has them when it is
    // first shown.
    view->SetHost(this);
    if (auto* mail = dynamic_cast<CMailView*>(view))
        mail->SetMailServices(m_mailServices);
    QWidget* current = m_stack->currentWidget();
    m_stack->addWidget(view);
    // Adding must not change what the user sees, so the widget shown before stays current. In an
    // empty stack the new view becomes current, as QStackedWidget does with its first widget.
    if (current)
        m_stack->setCurrentWidget(current);
}

void CMainFrame::SetActiveView(COrganizerView* view)
{
    if (view && m_stack->indexOf(view) < 0)
        m_stack->addWidget(view);
    // The caption belongs to the view that wrote it: the view coming in
    // writes its own as it shows, and one that has none (the address book)
    // must not show the last view's.
    if (view && view != m_stack->currentWidget() && m_captionBar)
        m_captionBar->SetText(QString(), Qt::AlignRight);
    // After the caption has been cleared: the other way round, the clearing would wipe the text
    // that the incoming view has just written.
    if (view)
        m_stack->setCurrentWidget(view);
}

QWidget* CMainFrame::GetNavigationPage(int mode) const
{
    // Null before the navigation bar exists and for a mode without a page.
    return m_navigation && mode >= 0 && mode < m_navigation->PageCount() ? m_navigation->Page(mode) : nullptr;
}

void CMainFrame::SetNavigationPage(int mode, QWidget* page)
{
    if (m_navigation && mode >= 0 && mode < m_navigation->PageCount())
        m_navigation->ReplacePage(mode, page);
}

void CMainFrame::DockPane(QDockWidget* pane, Qt::DockWidgetArea area)
{
    if (pane)
        addDockWidget(area, pane);
}

std::uint32_t CMainFrame::GetCalendarBackgroundColor() const
{
    // A ribbon without the colour button has no colour to ask for; the fixed value answers
    // instead.
    if (m_ribbon->FindElements(ID_CALENDAR_COLOR).empty())
        return 0xFF000000;
    return CalendarBackgroundColorRef(m_ribbon->ElementColor(ID_CALENDAR_COLOR));
}

// Applies a look to the window but neither saves it nor changes the ribbon's background picture. A
// caller that takes over a user's choice does both itself.
void CMainFrame::ApplyApplicationLook(int lookTheme)
{
    // The application's theme goes first, because the bars take their colours from it when they
    // are told to apply the look.
    ApplyApplicationLookTheme(lookTheme);
    m_ribbon->ApplyLook();
    m_navigation->ApplyLook();
    m_navigation->HomePage()->ApplyLinkStyle();
}

void CMainFrame::UpdateRibbonBackground(int lookTheme)
{
    const int backgroundImage = WorkspaceFlag("BackgroundImage");
    m_ribbon->SetBackgroundImage(QPixmap::fromImage(RibbonBackgroundPicture(lookTheme, backgroundImage)));
}

void CMainFrame::RearmAutomaticTimers()
{
    const CApplicationDefaults& defaults = GetApplicationDefaults();
    // Stopped first, so switching the check off takes effect. When it is on, the timer starts
    // again with the interval now set, and its waiting time begins anew.
    KillTimer(TIMER_AUTO_MAIL_CHECK);
    if (defaults.m_backgroundMailCheckingEnabled)
        SetTimer(TIMER_AUTO_MAIL_CHECK, defaults.GetMailCheckIntervalMs());
    KillTimer(TIMER_BACKUP_CHECK);
    if (defaults.m_backupSchedulerEnabled) {
        // The timer only looks whether a backup is due, at least once an hour. With an interval of
        // 24 hours it looks every hour, with 30 minutes every 30 minutes. The call below looks at
        // once, so an overdue backup does not wait for the first tick.
        SetTimer(TIMER_BACKUP_CHECK, std::min(defaults.GetBackupIntervalMs(), 3600000));
        RunScheduledBackupCheck();
    }
}

// --- Timers -----------------------------------------------------------------

void CMainFrame::SetTimer(int id, int milliseconds)
{
    // A reference into the map: a new id gets a null entry, which is filled here, and later calls
    // find the same timer. The frame is the timers' parent and deletes them. Starting a running
    // timer restarts it with the new interval.
    QTimer*& timer = m_timers[id];
    if (!timer) {
        timer = new QTimer(this);
        timer->setObjectName(QStringLiteral("timer_%1").arg(id));
        connect(timer, &QTimer::timeout, this, [this, id]() { OnTimer(id); });
    }
    timer->start(milliseconds);
}

void CMainFrame::KillTimer(int id)
{
    // The timer is stopped but stays in the map for the next SetTimer. An id that was never set is
    // ignored.
    if (auto it = m_timers.find(id); it != m_timers.end())
        it->second->stop();
}

bool CMainFrame::IsTimerArmed(int id) const
{
    auto it = m_timers.find(id);
    return it != m_timers.end() && it->second->isActive();
}

int CMainFrame::GetTimerInterval(int id) const
{
    auto it = m_timers.find(id);
    // -1 for a timer that is stopped or was never set.
    return it == m_timers.end() || !it->second->isActive() ? -1 : it->second->interval();
}

void CMainFrame::OnTimer(int id)
{
    switch (id) {
    // The timers repeat by themselves, so the cases meant to run once stop their own timer.
    case TIMER_STATUS_PROGRESS_START:
        ShowProgressInStatusBar(true);
        KillTimer(TIMER_STATUS_PROGRESS_START);
        break;
    case TIMER_STATUS_PROGRESS_STEP:
        // The value rises by one each 10 ms, so the bar is full after about a second. At 101 it is
        // removed, which also stops this timer.
        ++m_statusProgress;
        if (m_statusProgress <= 100) {
            if (auto* bar = qobject_cast<QProgressBar*>(m_statusBar->Element(ID_STATUS_PROGRESS)))
                bar->setValue(m_statusProgress);
        } else {
            // The bar only shows that something ran; no alert follows it, as
            // there is nothing to tell (a sample "new message" here would
            // announce mail that never came).
            ShowProgressInStatusBar(false);
        }
        break;
    case TIMER_RESTORE_VIEW_MODE: {
        // Stopped before the switch, so a slow first view cannot let this case run twice.
        KillTimer(TIMER_RESTORE_VIEW_MODE);
        // The navigation bar's page is part of the window layout the program
        // keeps between runs; the page is the last view mode shown.
        const int last = OpenSettings()->value(QStringLiteral("Startup/LastViewMode"), 0).toInt();
        // A saved number outside the modes, from a damaged setting for example, falls back to tab
        // 0.
        m_navigation->SetActiveTab(last >= 0 && last < kViewModeCount ? last : 0);
        // -1 takes the tab set on the line above, and true moves the ribbon along with it.
        SyncViewModeFromNavigation(-1, true);
        IdleUpdate();
        break;
    }
    case TIMER_AUTO_MAIL_CHECK:
        // Asked again at each tick, because the option can change while the timer is running.
        if (GetApplicationDefaults().m_backgroundMailCheckingEnabled)
            StartAutomaticMailCheck();
        break;
    case TIMER_MAIL_PANE_REFRESH:
        KillTimer(TIMER_MAIL_PANE_REFRESH);
        RefreshMailFolderTree();
        break;
    case TIMER_BACKUP_CHECK:
        RunScheduledBackupCheck();
        break;
    case TIMER_STARTUP_VERSION_CHECK:
        KillTimer(TIMER_STARTUP_VERSION_CHECK);
        StartStartupVersionCheck();
        break;
    default:
        break;
    }
}

// Shows or removes the progress bar and keeps m_statusProgress in step with it: 0 to 100 while it
// runs, -1 without it. The Refresh command and its tip go by that value.
void CMainFrame::ShowProgressInStatusBar(bool show)
{
    if (show) {
        const int free = m_statusBar->FreeWidth();
        // With less than 20 pixels free the bar is not added and no step timer starts, so Refresh
        // stays enabled.
        if (free < 20)
            return;
        // At most 150 wide, less when the status bar is short of room: 90 free pixels give 90, 400
        // give 150.
        m_statusBar->AddProgress(ID_STATUS_PROGRESS, std::min(free, 150), 22, m_progressInfinite);
        m_statusProgress = 0;
        SetTimer(TIMER_STATUS_PROGRESS_STEP, 10);
    } else {
        KillTimer(TIMER_STATUS_PROGRESS_STEP);
        m_statusBar->RemoveElement(ID_STATUS_PROGRESS);
        // Back to -1 before the tip is chosen below, which reads this value.
        m_statusProgress = -1;
    }
    // Refresh is grey while the progress runs; its tip says why.
    if (QWidget* refresh = m_statusBar->Element(ID_STATUS_REFRESH))
        refresh->setToolTip(m_statusProgress < 0 ? QStringLiteral("Refresh")
                                                 : QStringLiteral("Refresh is available again once the progress "
                                                                  "shown in the status bar has finished."));
    m_router->RequestIdleUpdate();
}

// --- Commands ---------------------------------------------------------------

void CMainFrame::OnViewShortcut(int id)
{
    SwitchViewMode(id - ID_VIEW_HOME);
}

// Starts a new message from elsewhere in the window. The mail view is brought up first, since
// ID_MAIL_NEW is run from that view's own command map; without a document or a mail view it ends
// with the switch.
void CMainFrame::OnHomeEmail()
{
    if (m_document)
        m_document->SetViewMode(kViewModeMail);
    m_navigation->SetActiveTab(kViewModeMail);
    SwitchViewMode(kViewModeMail);
    if (m_document) {
        if (auto* mailView = dynamic_cast<const ICommandTarget*>(m_document->GetView(kViewModeMail)))
            mailView->GetCommandMap().Execute(ID_MAIL_NEW);
    }
}

void CMainFrame::OnToggleOutputPane(bool activateWhenShown)
{
    // Remembered before the change: a pane that was hidden gets its question box focused once it
    // is up, so the user can type at once. A pane that was open is just hidden.
    const bool wasVisible = m_outputPane->isVisible();
    m_outputPane->setVisible(!wasVisible);
    if (!wasVisible || (!activateWhenShown && m_outputPane->isVisible()))
        ActivateOllamaQuestionBox();
    m_router->RequestIdleUpdate();
}

void CMainFrame::OnStatusRefresh()
{
    // The bar counts from 0 to 100 here and is not of the endless kind.
    m_progressInfinite = false;
    ShowProgressInStatusBar(true);
}

void CMainFrame::OnStatusZoom()
{
    // Sets the zoom back to slider position 8. At 8 already there is nothing to do.
    if (m_document && m_zoomSlider && m_zoomSlider->value() != 8)
        m_zoomSlider->setValue(8); // the slider runs its command itself
}

void CMainFrame::OnStatusZoomSlider()
{
    if (m_document && m_zoomSlider)
        m_document->SetZoom(m_zoomSlider->value());
}

void CMainFrame::OnHelpAbout()
{
    // The About box belongs to the application object.
    m_router->Execute(ID_APP_ABOUT);
}

void CMainFrame::OnApplicationLook(int id)
{
    // A command id without a look changes nothing.
    const ApplicationLook* look = FindLookByCommand(id);
    if (!look)
        return;
    ApplyApplicationLook(look->themeNumber);
    UpdateRibbonBackground(look->themeNumber);
    // Saved at once, so the next start applies it before the bars are built.
    OpenSettings()->setValue(LookSettingKey(), look->themeNumber);
}

void CMainFrame::changeEvent(QEvent* e)
{
    // The desktop's theme changed: the look is drawn again from its colours.
    if (e->type() == QEvent::ThemeChange)
        ApplyApplicationLook(CurrentApplicationLookTheme());
    // The desktop (or a platform plug-in) replaced the look's palette: the
    // look comes back once the change has reached every window. Applying it
    // changes the palette again, but then it is the look's own and nothing
    // follows.
    if (e->type() == QEvent::PaletteChange && !ApplicationPaletteFollowsLook())
        QTimer::singleShot(0, this, [this]() {
            // Asked again when the delayed call runs. Several palette changes may have queued
            // several calls; the first one brings the look back and the others find nothing to do.
            if (!ApplicationPaletteFollowsLook())
                ApplyApplicationLook(CurrentApplicationLookTheme());
        });
    QMainWindow::changeEvent(e);
}

void CMainFrame::SaveWindowLayout() const
{
    const std::unique_ptr<QSettings> settings = OpenSettings();
    settings->beginGroup(WindowLayoutGroup());
    // For a maximized window this is the size it had before, so leaving the maximized state in the
    // next run gives that size back. Where Qt has no normal geometry the current one is saved.
    settings->setValue(QStringLiteral("Geometry"), normalGeometry().isValid() ? normalGeometry() : geometry());
    settings->setValue(QStringLiteral("Maximized"), isMaximized());
    settings->setValue(QStringLiteral("DockState"), saveState());
    settings->endGroup();
    // Written after endGroup: inside the group its key would be placed under the screens' group,
    // and the quick access commands would differ from one set of screens to another.
    SaveQuickAccessCommands(*settings, QuickAccessSettingKey(), *m_ribbon);
}

// Puts the window back where it was with these screens. False means that nothing was saved for
// them, and the size chosen in the constructor stays.
bool CMainFrame::RestoreWindowLayout()
{
    const std::unique_ptr<QSettings> settings = OpenSettings();
    settings->beginGroup(WindowLayoutGroup());
    const QRect geometry = settings->value(QStringLiteral("Geometry")).toRect();
    const bool maximized = settings->value(QStringLiteral("Maximized"), false).toBool();
    const QByteArray state = settings->value(QStringLiteral("DockState")).toByteArray();
    settings->endGroup();
    if (!geometry.isValid())
        return false;
    // The normal rectangle is set before the window is maximized, so that it is the one the window
    // returns to later.
    setGeometry(PullOnScreen(geometry));
    if (!state.isEmpty())
        restoreState(state);
    // The flag is added to the present state, so other state bits survive.
    if (maximized)
        setWindowState(windowState() | Qt::WindowMaximized);
    return true;
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    WriteJournal(CString(L"Main window"), CString(L"Close requested"));
    // Saved first, while the views and panes still stand as the user left them.
    SaveWindowLayout();
    if (m_document) {
        m_document->SaveModified();
        // The view on show is kept, since it is still the stack's current widget while the window
        // closes.
        m_document->DestroyViewsExcept(GetActiveView());
    }
    // A tick after this point could start a mail check or a backup for a closing window.
    for (auto& [id, timer] : m_timers)
        timer->stop();
    m_sendReceive->OnFrameClosing();
    event->accept();
}

// --- Jobs -------------------------------------------------------------------

void CMainFrame::ActivateStagedYaraUpdateAtStartup()
{
    // The result arrives as UM_YARA_ACTIVATION_RESULT, whose handler goes on to ask for the
    // version.
    m_jobs.Start(MakeEngineJob<CYaraActivationJob>(m_mailServices.engines), WindowHandle(this),
                 UM_YARA_ACTIVATION_RESULT);
}

void CMainFrame::StartSecurityEngineStatusJobs()
{
    m_jobs.Start(CClamAvStatusJob(), WindowHandle(this), UM_CLAMAV_STATUS_RESULT);
}

void CMainFrame::ActivateOllamaQuestionBox()
{
    if (auto* assistant = qobject_cast<COutputBar*>(m_outputPane->widget()))
        assistant->ActivateQuestionBox();
}

// --- Seams ------------------------------------------------------------------

void CMainFrame::ShowCalendarPlanner()
{
    // Makes the calendar show its planner page. It does nothing without a document or while the
    // calendar view does not exist, so callers need not test for either.
    if (auto* calendar =
            m_document ? dynamic_cast<CCalendarPlannerView*>(m_document->GetView(kViewModeCalendar)) : nullptr)
        calendar->ShowPlanner();
}

// --- Database backup and restore, update checks ----------------------------

void CMainFrame::BuildBackupAndUpdateHandlers()
{
    m_commands.On(ID_DATABASE_BACKUP, [this]() { OnDatabaseBackup(); });
    m_commands.On(ID_DATABASE_RESTORE, [this]() { OnDatabaseRestore(); });
    // Backup and restore share one flag, so while either runs both are greyed: a restore must not
    // replace the database that a backup is reading.
    auto databaseIdle = [this](CCmdUI& ui) { ui.Enable(!m_databaseJobRunning); };
    m_commands.OnUpdate(ID_DATABASE_BACKUP, databaseIdle);
    m_commands.OnUpdate(ID_DATABASE_RESTORE, databaseIdle);
    m_commands.On(ID_SECURITY_UPDATE_CLAMAV, [this]() { OnSecurityUpdateClamAv(); });
    m_commands.OnUpdate(ID_SECURITY_UPDATE_CLAMAV, [this](CCmdUI& ui) { ui.Enable(!m_clamAvUpdateRunning); });
    m_commands.On(ID_SECURITY_CHECK_YARA, [this]() { OnSecurityCheckYara(); });
    m_commands.On(ID_SECURITY_QUARANTINE, [this]() { OnSecurityQuarantine(); });
    m_commands.On(ID_HELP_CHECK_VERSION, [this]() { OnHelpCheckVersion(); });

    m_messages.On(UM_DATABASE_BACKUP_RESULT, [this](CPostedMessage& message) -> std::intptr_t {
        // Cleared before the record is tested, so the commands come back even when the message
        // carries no outcome. It also precedes the message box, which would otherwise hold them
        // back until it is closed.
        m_databaseJobRunning = false;
        m_router->RequestIdleUpdate();
        const auto* outcome = message.Record<DatabaseBackupOutcome>();
        if (!outcome)
            return 0;
        // Manual and scheduled backups arrive with the same message and are both recorded; the
        // prefix in the outcome tells them apart for the box below.
        RecordBackupOutcome(GetApplicationDefaults(), *outcome);
        // The scheduled backup says nothing; the command shows its result.
        if (outcome->prefix == CString(kManualBackupPrefix))
            AppMessageBox(BackupResultText(*outcome), outcome->success ? PromptIcon::Information : PromptIcon::Error);
        return 0;
    });
    m_messages.On(UM_DATABASE_RESTORE_RESULT, [this](CPostedMessage& message) -> std::intptr_t {
        m_databaseJobRunning = false;
        m_router->RequestIdleUpdate();
        if (const auto* outcome = message.Record<DatabaseRestoreOutcome>())
            AppMessageBox(RestoreResultText(*outcome), outcome->success ? PromptIcon::Information : PromptIcon::Error);
        return 0;
    });
    m_messages.On(UM_CLAMAV_CHECK_RESULT, [this](CPostedMessage& message) -> std::intptr_t {
        const auto* result = message.Record<ClamAvStartupCheckResult>();
        if (!result)
            return 0;
        // The report has up to three parts, a warning box, a status text and a journal line; an
        // empty one is skipped.
        const ClamAvCheckReport report = DescribeClamAvCheckResult(*result);
        if (!report.warningText.IsEmpty()) {
            PromptRequest box;
            box.caption = CString(kApplicationTitle);
            box.text = report.warningText;
            box.details = report.warningDetails;
            box.icon = PromptIcon::Warning;
            ShowPrompt(box);
        }
        if (!report.statusText.IsEmpty())
            SetStatusText(report.statusText);
        if (!report.journalText.IsEmpty())
            WriteJournal(CString(L"ClamAV"), report.journalText);
        return 0;
    });
    m_messages.On(UM_CLAMAV_UPDATE_RESULT, [this](CPostedMessage& message) -> std::intptr_t {
        // The update command is enabled again whether or not a result came along.
        m_clamAvUpdateRunning = false;
        m_router->RequestIdleUpdate();
        const auto* result = message.Record<ClamAvUpdateResult>();
        if (!result)
            return 0;
        SetStatusText(result->success ? CString(L"ClamAV databases updated.")
                                      : CString(L"ClamAV database update failed."));
        ShowDetailsWindow(this, CString(L"ClamAV Database Update"), ClamAvUpdateDetails(*result));
        return 0;
    });
    m_messages.On(UM_YARA_UPDATE_RESULT, [this](CPostedMessage& message) -> std::intptr_t {
        const auto* result = message.Record<YaraUpdateResult>();
        if (!result)
            return 0;
        const CString text = YaraResultDetails(*result);
        if (result->success) {
            SetStatusText(CString(L"YARA update check completed."));
            WriteJournal(CString(L"YARA"), text);
        } else {
            // A failure reaches the status bar, the journal and the details window, like a
            // success, with the journal line marked as failed.
            SetStatusText(CString(L"YARA update check failed."));
            WriteJournal(CString(L"YARA"), CString(L"Update failed: ") + text);
        }
        ShowDetailsWindow(this, CString(L"YARA Update"), text);
        return 0;
    });
    m_messages.On(UM_VERSION_CHECK_RESULT, [](CPostedMessage& message) -> std::intptr_t {
        const auto* result = message.Record<VersionCheckResult>();
        // A message without a record is described like an empty result, so this path still ends in
        // a box or a journal line.
        const VersionReport report = DescribeStartupVersionResult(result ? *result : VersionCheckResult());
        if (report.showBox)
            AppMessageBox(report.boxText, PromptIcon::Information);
        else if (report.journalIsError)
            WriteJournalError(CString(L"Startup version check"), report.journalText);
        else
            WriteJournal(CString(L"Startup version check"), report.journalText);
        return 0;
    });
}

// Starts a backup when one is due. The timer calls it, and so does RearmAutomaticTimers. While
// another database job runs it gives up, and the next tick asks again.
void CMainFrame::RunScheduledBackupCheck()
{
    const CApplicationDefaults& defaults = GetApplicationDefaults();
    if (!defaults.m_backupSchedulerEnabled || m_databaseJobRunning)
        return;
    if (!IsScheduledBackupDue(defaults.m_lastBackupTime, QDateTime::currentDateTime()))
        return;
    // Set before the job starts, so a second request cannot slip in between. The result handler
    // clears it.
    m_databaseJobRunning = true;
    m_jobs.Start(CScheduledDatabaseBackupJob(), WindowHandle(this), UM_DATABASE_BACKUP_RESULT);
    m_router->RequestIdleUpdate();
}

// Unlike the scheduled check this does not ask whether a backup is due.
void CMainFrame::OnDatabaseBackup()
{
    if (m_databaseJobRunning)
        return;
    WriteJournal(CString(L"Database"), CString(L"Manual backup"));
    m_databaseJobRunning = true;
    m_jobs.Start(CDatabaseBackupJob(), WindowHandle(this), UM_DATABASE_BACKUP_RESULT);
    m_router->RequestIdleUpdate();
}

// Lets the user choose a backup file, warns of secrets that would be lost and then hands the
// restore to a job. No files, a cancelled dialog or a No ends it without touching the database.
void CMainFrame::OnDatabaseRestore()
{
    if (m_databaseJobRunning)
        return;
    WriteJournal(CString(L"Database"), CString(L"Restore requested"));
    std::vector<DatabaseBackupFile> backups;
    ListDatabaseBackups(backups);
    if (backups.empty()) {
        AppMessageBox(
            CString::Formatted(CString(L"No database backup zip files were found in:\n%s"), GetBackupFolder()),
            PromptIcon::Information);
        return;
    }
    CDatabaseRestoreDialog dialog(std::move(backups), this);
    // The dialog runs its own event loop, in which the backup timer can start a job; the flag is
    // therefore asked a second time after it closes.
    if (dialog.exec() != QDialog::Accepted || m_databaseJobRunning)
        return;
    // An empty text means there is nothing to warn about, and the question is skipped. Otherwise
    // No is the default button, so a hasty Enter does not start the restore.
    const CString secretsLoss = DescribeBackupSecretsLoss(dialog.GetSelectedPath());
    if (!secretsLoss.IsEmpty()
        && AppMessageBox(secretsLoss, PromptIcon::Warning, PromptButtons::YesNo, PromptResult::No) != PromptResult::Yes)
        return;
    CDatabaseRestoreJob job;
    job.m_path = dialog.GetSelectedPath();
    m_databaseJobRunning = true;
    m_jobs.Start(job, WindowHandle(this), UM_DATABASE_RESTORE_RESULT);
    m_router->RequestIdleUpdate();
}

// Runs detached and not through m_jobs, so the destructor's CancelAndWait does not wait for it.
// Without an installed ClamAV nothing starts and no message comes.
void CMainFrame::StartClamAvDatabaseCheck()
{
    // freshclam may run for minutes: the window does not wait for it.
    if (IsClamAvInstalled(m_mailServices.engines))
        RunFrameJobDetached(CCheckClamAvDatabasesJob::Name(),
                            MakeEngineJob<CCheckClamAvDatabasesJob>(m_mailServices.engines), WindowHandle(this),
                            UM_CLAMAV_CHECK_RESULT);
}

// Fetches the version file in the background; the result usually needs no click from the user and
// goes to the handler of UM_VERSION_CHECK_RESULT.
void CMainFrame::StartStartupVersionCheck()
{
    CCheckVersionJob job;
    job.m_url = GetVersionFileUrl();
    RunFrameJobDetached(CCheckVersionJob::Name(), job, WindowHandle(this), UM_VERSION_CHECK_RESULT);
}

void CMainFrame::OnSecurityUpdateClamAv()
{
    // The request is journalled even when an update is already running and nothing new starts.
    WriteJournal(CString(L"Application"), CString(L"Update ClamAV databases"));
    if (m_clamAvUpdateRunning)
        return;
    if (AppMessageBox(CString(L"Update the ClamAV virus definition databases now?\n\nThis may take a few minutes and "
                              L"requires an internet connection."),
                      PromptIcon::Question, PromptButtons::YesNo, PromptResult::Yes)
        != PromptResult::Yes)
        return;
    SetStatusText(CString(L"Updating ClamAV databases..."));
    // Set after the user has agreed, since a No would otherwise leave the command greyed with no
    // job to clear it.
    m_clamAvUpdateRunning = true;
    RunFrameJobDetached(CUpdateClamAvDatabasesJob::Name(),
                        MakeEngineJob<CUpdateClamAvDatabasesJob>(m_mailServices.engines), WindowHandle(this),
                        UM_CLAMAV_UPDATE_RESULT);
    m_router->RequestIdleUpdate();
}

void CMainFrame::OnSecurityCheckYara()
{
    WriteJournal(CString(L"Application"), CString(L"Check YARA updates"));
    // The YARA driver is asked whether a check is running, so the frame keeps no flag of its own
    // for it. A second click just shows the status text again.
    if (IsYaraUpdateCheckRunning()) {
        SetStatusText(CString(L"Checking YARA updates..."));
        return;
    }
    const CString question = CString::Formatted(
        CString(L"Check for YARA engine and security-rule updates now?\n\nInstalled YARA version: %s\n\nA new "
                L"engine will be staged safely and activated the next time Tavmora Organizer starts."),
        GetYaraVersion(m_mailServices.engines));
    if (AppMessageBox(question, PromptIcon::Question, PromptButtons::YesNo, PromptResult::Yes) != PromptResult::Yes)
        return;
    // The status text appears when the check has really started; a refused start leaves the old
    // text.
    if (StartYaraUpdateCheck(MakeEngineJob<CCheckYaraUpdatesJob>(m_mailServices.engines), WindowHandle(this),
                             UM_YARA_UPDATE_RESULT))
        SetStatusText(CString(L"Checking YARA updates..."));
}

// The version check on request. Unlike the one at start-up it downloads right here, and the window
// does not respond until HttpGetText returns.
void CMainFrame::OnHelpCheckVersion()
{
    WriteJournal(CString(L"Application"), CString(L"Check version update"));
    CString body;
    bool success = false;
    {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        success = HttpGetText(GetVersionFileUrl(), body);
        // The wait cursor is taken back before the result box opens, on success and failure alike;
        // one left in place would stay for the whole program.
        QGuiApplication::restoreOverrideCursor();
    }
    const VersionReport report = DescribeVersionCommandResult(success, body);
    AppMessageBox(report.boxText, report.warning ? PromptIcon::Warning : PromptIcon::Information);
}

// --- Send and receive ---------------------------------------------------------

void CMainFrame::StartAutomaticMailCheck()
{
    // Not interactive, and a full check: the call the timer makes, with no user waiting for it.
    StartSendReceive(false, true);
}

void CMainFrame::ClearNewMailOverlay()
{
    m_sendReceive->ClearNewMailOverlay();
}

void CMainFrame::StartSendReceive(bool interactive, bool fullCheck)
{
    m_sendReceive->StartSendReceive(interactive, fullCheck);
}

// Called by the outbox callback set in the constructor, when a compose window has queued a
// message.
void CMainFrame::QueueOutboxSend()
{
    m_sendReceive->QueueOutboxSend();
}

// --- Mail page and view -------------------------------------------------------

void CMainFrame::CreateMailPage()
{
    // The tree gets its services before the pane becomes a page of the navigation bar, and so
    // before RefreshMailFolderTree first fills it.
    m_mailPane = new CMailPane(m_navigation);
    m_mailPane->Tree()->SetMailServices(m_mailServices);
    connect(m_mailPane->Tree(), &CMailBar::AddAccountRequested, this,
            [this]() { ShowOptionsSheet(kOptionsPageMailAccounts); });
    SetNavigationPage(kViewModeMail, m_mailPane);
}

void CMainFrame::RefreshMailFolderTree()
{
    // The pane is tested because the options sheet and the timer both come here.
    if (m_mailPane)
        m_mailPane->RefreshFolderTree();
}

void CMainFrame::OpenMailFolder(int accountId, const CString& folderPath)
{
    if (!m_document)
        return;
    // The view is created if needed, because a click on a folder may be the first use of mail in
    // this run; the other places here just look up a view that exists.
    auto* view = dynamic_cast<CMailView*>(m_document->GetOrCreateView(kViewModeMail, this));
    if (!view)
        return;
    // The outbox is known by its name in any mix of upper and lower case. It goes to a loader of
    // its own, while other paths are opened as ordinary folders of the account.
    if (folderPath.CompareNoCase(L"Outbox") == 0)
        view->LoadOutbox(accountId);
    else
        view->LoadFolder(accountId, folderPath);
}

// --- Quarantine manager -----------------------------------------------------

void CMainFrame::OnSecurityQuarantine()
{
    WriteJournal(CString(L"Mail"), CString(L"Open quarantine manager"));
    // The dialog is modal and lives on the stack, so it is gone when the command returns.
    CQuarantineManagerDialog dialog(this);
    dialog.exec();
}
