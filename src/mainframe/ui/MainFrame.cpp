#include "mainframe/ui/MainFrame.h"

#include "core/ApplicationDefaults.h"
#include "core/Journal.h"
#include "core/PlannerOptions.h"
#include "core/SettingsValues.h"
#include "core/ui/OrganizerView.h"
#include "core/ui/TavmoraOrganizerApp.h"
#include "core/ui/TavmoraOrganizerDoc.h"
#include "mainframe/ui/MainCommandIds.h"
#include "mainframe/ui/OutlookBar.h"
#include "mainframe/ui/RibbonImages.h"
#include "platform/SettingsFile.h"
#include "platform/ui/ApplicationLooks.h"
#include "platform/ui/CaptionBar.h"
#include "platform/ui/DesktopAlert.h"
#include "platform/ui/RibbonBar.h"
#include "platform/ui/RibbonStatusBar.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QCloseEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QSlider>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

namespace {

QPointer<CMainFrame> g_mainFrame;

QString LookSettingKey()
{
    return QLatin1String(kWorkspaceBase) + QStringLiteral("/ApplicationLook");
}

} // namespace

CMainFrame::CMainFrame(CTavmoraOrganizerDoc* document, QWidget* parent)
    : QMainWindow(parent), m_document(document)
{
    // Children are made here, not in the initialiser list: adding a child
    // sends the frame an event, which must find every member built.
    m_stack = new QStackedWidget(this);
    g_mainFrame = this;
    setObjectName(QStringLiteral("MainFrame"));
    setWindowTitle(QStringLiteral("Tavmora Organizer"));
    setWindowIcon(ProgramIcon());
    EnsureIconTheme();
    ApplyApplicationLookTheme(OpenSettings()->value(LookSettingKey(), 5).toInt());

    m_router = new CCommandRouter(this, [this]() {
        std::vector<const ICommandTarget*> route;
        if (auto* view = dynamic_cast<const ICommandTarget*>(GetActiveView()))
            route.push_back(view);
        if (auto* doc = dynamic_cast<const ICommandTarget*>(m_document))
            route.push_back(doc);
        route.push_back(this);
        return route;
    });
    BuildCommandMap();
    BuildMessageMap();

    m_stack->setObjectName(QStringLiteral("ViewStack"));
    setCentralWidget(m_stack);
    // A ribbon needs room: start large on the screen the window opens on.
    QSize size(1180, 760);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        size = (screen->availableGeometry().size() * 0.9).expandedTo(size).boundedTo(screen->availableGeometry().size());
    resize(size);

    // Creation, in the order the bars depend on each other.
    ActivateStagedYaraUpdateAtStartup();
    CreateRibbonBar();
    CreateStatusBar();
    CreateShortcutsBar();
    setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);
    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowTabbedDocks);
    CreateOutputPane();
    CreateCaptionBar();
    StartClamAvDatabaseCheck();

    if (m_document) {
        connect(m_document, &CTavmoraOrganizerDoc::TitleChanged, this, [this](const QString& title) {
            setWindowTitle(title.isEmpty() ? QStringLiteral("Tavmora Organizer")
                                           : title + QStringLiteral(" - Tavmora Organizer"));
        });
        auto* home = new CPlaceholderView(kViewModeHome, m_document, m_stack);
        home->SetPaneId(kViewPaneFirst);
        m_stack->addWidget(home);
        m_stack->setCurrentWidget(home);
        m_document->AdoptHomeView(this);
    }
    LoadFrame();
}

CMainFrame::~CMainFrame()
{
    if (g_mainFrame == this)
        g_mainFrame = nullptr;
}

CMainFrame* CMainFrame::GetMainFrame()
{
    return g_mainFrame.data();
}

void CMainFrame::CreateRibbonBar()
{
    MainRibbonInputs inputs;
    // The scanner drivers are not in the program yet: no definitions known.
    inputs.clamAvDescription = ClamAvUpdateDescription(false, 0);
    inputs.yaraDescription = YaraUpdateDescription(QStringLiteral("Not installed"));
    inputs.calendarBackColor = GetPlannerOptions().m_backColor;
    const std::unique_ptr<QSettings> settings = OpenSettings();
    auto flag = [&](const char* name) {
        return settings->value(QLatin1String(kWorkspaceBase) + QLatin1Char('/') + QLatin1String(name), 1).toInt() != 0;
    };
    inputs.showToolTips = flag("ShowToolTips");
    inputs.showToolTipDescription = flag("ShowToolTipDescription");
    inputs.showKeyTips = flag("ShowKeyTips");

    m_ribbon = new CRibbonBar(m_router, this);
    m_categories = BuildMainRibbon(*m_ribbon, inputs);
    connect(m_ribbon, &CRibbonBar::CategoryChangedByUser, this, [this]() { OnChangeRibbonCategory(); });
    UpdateRibbonBackground(CurrentApplicationLookTheme());
}

void CMainFrame::CreateStatusBar()
{
    m_statusBar = new CRibbonStatusBar(m_router, this);
    m_zoomSlider = BuildMainStatusBar(*m_statusBar);
    setStatusBar(m_statusBar);
}

void CMainFrame::CreateShortcutsBar()
{
    m_navigation = new COutlookBar(this);
    connect(m_navigation, &CNavigationBar::ActiveTabChangedByUser, this,
            [this](int tab) { OnChangeActiveTab(tab, true); });
    connect(m_navigation, &COutlookBar::CommandRequested, this, [this](int id) { m_router->Execute(id); });
    m_navigationDock = new QDockWidget(QStringLiteral("Shortcuts"), this);
    m_navigationDock->setObjectName(QStringLiteral("ShortcutsPane"));
    m_navigationDock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    m_navigationDock->setTitleBarWidget(new QWidget(m_navigationDock));
    m_navigationDock->setWidget(m_navigation);
    m_navigation->setMinimumWidth(180);
    addDockWidget(Qt::LeftDockWidgetArea, m_navigationDock);
    resizeDocks({m_navigationDock}, {220}, Qt::Horizontal);
}

void CMainFrame::CreateOutputPane()
{
    m_outputPane = new QDockWidget(QStringLiteral("Ollama"), this);
    m_outputPane->setObjectName(QStringLiteral("OutputBar"));
    m_outputPane->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    auto* empty = new QLabel(QStringLiteral("Ask Ollama"), m_outputPane);
    empty->setObjectName(QStringLiteral("OutputBarPlaceholder"));
    empty->setAlignment(Qt::AlignCenter);
    empty->setEnabled(false);
    m_outputPane->setWidget(empty);
    addDockWidget(Qt::RightDockWidgetArea, m_outputPane);
    resizeDocks({m_outputPane}, {300}, Qt::Horizontal);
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
    ResetToHomeView();
    // A first start records its mode at once, so the profile is complete by
    // the time start-up has finished.
    if (!OpenSettings()->contains(QStringLiteral("Startup/LastViewMode")))
        WriteLastViewMode(m_navigation->GetActiveTab());
    SetTimer(TIMER_STATUS_PROGRESS_START, 500);
    SetTimer(TIMER_RESTORE_VIEW_MODE, 50);
    SetTimer(TIMER_MAIL_PANE_REFRESH, 300);
    SetTimer(TIMER_STARTUP_VERSION_CHECK, 2000);
    RearmAutomaticTimers();
}

void CMainFrame::BuildCommandMap()
{
    m_commands.OnRange(ID_VIEW_HOME, ID_VIEW_ADDRESS_BOOK, [this](int id) { OnViewShortcut(id); });
    m_commands.OnUpdateRange(ID_VIEW_HOME, ID_VIEW_ADDRESS_BOOK, [this](CCmdUI& ui) {
        ui.Enable(!m_document || m_document->GetViewMode() != ui.m_nID - ID_VIEW_HOME);
    });
    m_commands.On(ID_HOME_EMAIL, [this]() { OnHomeEmail(); });
    m_commands.On(ID_APP_SEND_EMAIL, [this]() { OnHomeEmail(); });
    m_commands.On(ID_ASSISTANT_ASK_OLLAMA, [this]() { OnToggleOutputPane(true); });
    m_commands.On(ID_VIEW_OUTPUT, [this]() { OnToggleOutputPane(false); });
    auto paneCheck = [this](CCmdUI& ui) { ui.SetCheck(m_outputPane && m_outputPane->isVisible() ? 1 : 0); };
    m_commands.OnUpdate(ID_ASSISTANT_ASK_OLLAMA, paneCheck);
    m_commands.OnUpdate(ID_VIEW_OUTPUT, paneCheck);
    m_commands.On(ID_STATUS_REFRESH, [this]() { OnStatusRefresh(); });
    m_commands.OnUpdate(ID_STATUS_REFRESH, [this](CCmdUI& ui) { ui.Enable(m_statusProgress < 0); });
    m_commands.On(ID_STATUS_ZOOM, [this]() { OnStatusZoom(); });
    m_commands.On(ID_STATUS_ZOOM_SLIDER, [this]() { OnStatusZoomSlider(); });
    // The Style button only opens its menu of looks.
    m_commands.OnUpdate(ID_VIEW_STYLE, [](CCmdUI& ui) { ui.Enable(true); });
    m_commands.OnRange(ID_VIEW_APPLOOK_FIRST, ID_VIEW_APPLOOK_LAST, [this](int id) { OnApplicationLook(id); });
    m_commands.OnUpdateRange(ID_VIEW_APPLOOK_FIRST, ID_VIEW_APPLOOK_LAST, [](CCmdUI& ui) {
        const ApplicationLook* look = FindLookByCommand(ui.m_nID);
        ui.SetRadio(look && look->themeNumber == CurrentApplicationLookTheme());
    });
    m_commands.On(ID_APP_EXIT, [this]() { close(); });
}

void CMainFrame::BuildMessageMap()
{
    m_messages.On(UM_MAIL_FOLDER_SELECTED, [this](CPostedMessage& message) -> std::intptr_t {
        const MailFolderSelection* selection = message.Record<MailFolderSelection>();
        if (!selection || !m_document)
            return 0;
        const int accountId = selection->accountId;
        const CString folderPath = selection->folderPath;
        m_syncGuard = true;
        m_document->SetViewMode(kViewModeMail);
        ClearNewMailOverlay();
        m_navigation->SetActiveTab(kViewModeMail);
        if (!m_ribbon->IsMinimized())
            SetRibbonCategoryForMode(kViewModeMail);
        m_syncGuard = false;
        OpenMailFolder(accountId, folderPath);
        IdleUpdate();
        return 0;
    });
    m_messages.On(UM_PASSWORD_FOLDER_SELECTED, [this](CPostedMessage& message) -> std::intptr_t {
        const CString* path = message.Record<CString>();
        if (!path || !m_document)
            return 0;
        const CString folder = *path;
        m_document->SetViewMode(kViewModePasswordKeeper);
        m_navigation->SetActiveTab(kViewModePasswordKeeper);
        OpenPasswordFolder(folder);
        IdleUpdate();
        return 0;
    });
    m_messages.On(UM_PASSWORD_FOLDERS_CHANGED, [this](CPostedMessage&) -> std::intptr_t {
        ReloadPasswordFolders();
        return 0;
    });
}

bool CMainFrame::event(QEvent* e)
{
    if (m_messages.Dispatch(e))
        return true;
    return QMainWindow::event(e);
}

// --- View switching -------------------------------------------------------

void CMainFrame::SetRibbonCategoryForMode(int mode)
{
    if (mode >= 0 && mode < kViewModeCount)
        m_ribbon->SetActiveCategory(m_categories.modes[static_cast<std::size_t>(mode)]);
}

void CMainFrame::WriteLastViewMode(int mode) const
{
    OpenSettings()->setValue(QStringLiteral("Startup/LastViewMode"), mode);
}

void CMainFrame::IdleUpdate()
{
    m_router->UpdateAll();
    m_ribbon->update();
}

void CMainFrame::SwitchViewMode(int mode)
{
    if (IsPrintPreviewActive() || mode < 0 || mode >= kViewModeCount)
        return;
    if (mode == kViewModeCalendar)
        ShowCalendarPlanner();
    const int category = m_ribbon->CategoryIndex(m_categories.modes[static_cast<std::size_t>(mode)]);
    if (!m_ribbon->IsMinimized()) {
        // The ribbon reports a category it is given; ours reports only the
        // user's, so the report is made here.
        m_ribbon->SetActiveCategory(category);
        OnChangeRibbonCategory();
    } else {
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
    OnChangeActiveTab(m_navigation->GetActiveTab(), false);
    IdleUpdate();
}

void CMainFrame::OnChangeActiveTab(int tab, bool fromNavigationBar)
{
    if (m_syncGuard)
        return;
    SyncViewModeFromNavigation(tab, false);
    if (fromNavigationBar && tab >= 0 && tab < kViewModeCount)
        SetRibbonCategoryForMode(tab);
    IdleUpdate();
}

void CMainFrame::SyncViewModeFromNavigation(int tab, bool selectRibbonCategory)
{
    if (!m_navigation)
        return;
    if (tab < 0)
        tab = m_navigation->GetActiveTab();
    if (tab < 0 || tab >= kViewModeCount)
        return;
    if (m_document)
        m_document->SetViewMode(tab);
    if (tab == kViewModeMail)
        ClearNewMailOverlay();
    else if (tab == kViewModeCalendar)
        ShowCalendarPlanner();
    WriteLastViewMode(tab);
    if (selectRibbonCategory && !m_ribbon->IsMinimized())
        SetRibbonCategoryForMode(tab);
}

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
    m_statusBar->repaint();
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
    m_captionBar->SetText(text.q(), Qt::AlignRight);
}

COrganizerView* CMainFrame::GetActiveView() const
{
    return qobject_cast<COrganizerView*>(m_stack->currentWidget());
}

void CMainFrame::SetActiveView(COrganizerView* view)
{
    if (view && m_stack->indexOf(view) < 0)
        m_stack->addWidget(view);
    if (view)
        m_stack->setCurrentWidget(view);
}

std::uint32_t CMainFrame::GetCalendarBackgroundColor() const
{
    if (m_ribbon->FindElements(ID_CALENDAR_COLOR).empty())
        return 0xFF000000;
    return CalendarBackgroundColorRef(m_ribbon->ElementColor(ID_CALENDAR_COLOR));
}

void CMainFrame::ApplyApplicationLook(int lookTheme)
{
    ApplyApplicationLookTheme(lookTheme);
    m_ribbon->ApplyLook();
    m_navigation->ApplyLook();
}

void CMainFrame::UpdateRibbonBackground(int lookTheme)
{
    const int backgroundImage =
        OpenSettings()->value(QLatin1String(kWorkspaceBase) + QStringLiteral("/BackgroundImage"), 1).toInt();
    m_ribbon->SetBackgroundImage(QPixmap::fromImage(RibbonBackgroundPicture(lookTheme, backgroundImage)));
}

void CMainFrame::RearmAutomaticTimers()
{
    const CApplicationDefaults& defaults = GetApplicationDefaults();
    KillTimer(TIMER_AUTO_MAIL_CHECK);
    if (defaults.m_backgroundMailCheckingEnabled)
        SetTimer(TIMER_AUTO_MAIL_CHECK, defaults.GetMailCheckIntervalMs());
    KillTimer(TIMER_BACKUP_CHECK);
    if (defaults.m_backupSchedulerEnabled) {
        SetTimer(TIMER_BACKUP_CHECK, std::min(defaults.GetBackupIntervalMs(), 3600000));
        RunScheduledBackupCheck();
    }
}

// --- Timers -----------------------------------------------------------------

void CMainFrame::SetTimer(int id, int milliseconds)
{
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
    return it == m_timers.end() || !it->second->isActive() ? -1 : it->second->interval();
}

void CMainFrame::OnTimer(int id)
{
    switch (id) {
    case TIMER_STATUS_PROGRESS_START:
        ShowProgressInStatusBar(true);
        KillTimer(TIMER_STATUS_PROGRESS_START);
        break;
    case TIMER_STATUS_PROGRESS_STEP:
        ++m_statusProgress;
        if (m_statusProgress <= 100) {
            if (auto* bar = qobject_cast<QProgressBar*>(m_statusBar->Element(ID_STATUS_PROGRESS)))
                bar->setValue(m_statusProgress);
        } else {
            ShowProgressInStatusBar(false);
            if (!m_progressInfinite)
                ShowDemonstrationAlert();
        }
        break;
    case TIMER_RESTORE_VIEW_MODE: {
        KillTimer(TIMER_RESTORE_VIEW_MODE);
        // The navigation bar's page is part of the window layout the program
        // keeps between runs; the page is the last view mode shown.
        const int last = OpenSettings()->value(QStringLiteral("Startup/LastViewMode"), 0).toInt();
        m_navigation->SetActiveTab(last >= 0 && last < kViewModeCount ? last : 0);
        SyncViewModeFromNavigation(-1, true);
        IdleUpdate();
        break;
    }
    case TIMER_AUTO_MAIL_CHECK:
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

void CMainFrame::ShowProgressInStatusBar(bool show)
{
    if (show) {
        const int free = m_statusBar->FreeWidth();
        if (free < 20)
            return;
        m_statusBar->AddProgress(ID_STATUS_PROGRESS, std::min(free, 150), 22, m_progressInfinite);
        m_statusProgress = 0;
        SetTimer(TIMER_STATUS_PROGRESS_STEP, 10);
    } else {
        KillTimer(TIMER_STATUS_PROGRESS_STEP);
        m_statusBar->RemoveElement(ID_STATUS_PROGRESS);
        m_statusProgress = -1;
    }
    m_router->RequestIdleUpdate();
}

void CMainFrame::ShowDemonstrationAlert()
{
    DesktopAlertOptions options;
    options.caption = QStringLiteral("Tavmora Organizer");
    options.text = QStringLiteral("Sender: Alex Morgan\nHello, I'm sending you the requested information. Please follow "
                                  "the link below to open the document");
    options.linkText = QStringLiteral("Click here to open");
    options.linkCommand = ID_DESKTOP_ALERT_LINK;
    options.icon = ProgramIcon();
    options.autoCloseMs = 3000;
    options.transparency = 200;
    options.smallCaption = true;
    auto* alert = new CDesktopAlert(options);
    alert->setObjectName(QStringLiteral("DemonstrationAlert"));
    alert->ShowAlert();
}

// --- Commands ---------------------------------------------------------------

void CMainFrame::OnViewShortcut(int id)
{
    SwitchViewMode(id - ID_VIEW_HOME);
}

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
    const bool wasVisible = m_outputPane->isVisible();
    m_outputPane->setVisible(!wasVisible);
    if (!wasVisible || (!activateWhenShown && m_outputPane->isVisible()))
        ActivateOllamaQuestionBox();
    m_router->RequestIdleUpdate();
}

void CMainFrame::OnStatusRefresh()
{
    m_progressInfinite = false;
    ShowProgressInStatusBar(true);
}

void CMainFrame::OnStatusZoom()
{
    if (m_document && m_zoomSlider && m_zoomSlider->value() != 8)
        m_zoomSlider->setValue(8); // the slider runs its command itself
}

void CMainFrame::OnStatusZoomSlider()
{
    if (m_document && m_zoomSlider)
        m_document->SetZoom(m_zoomSlider->value());
}

void CMainFrame::OnApplicationLook(int id)
{
    const ApplicationLook* look = FindLookByCommand(id);
    if (!look)
        return;
    ApplyApplicationLook(look->themeNumber);
    UpdateRibbonBackground(look->themeNumber);
    OpenSettings()->setValue(LookSettingKey(), look->themeNumber);
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    WriteJournal(CString(L"Main window"), CString(L"Close requested"));
    if (m_document) {
        m_document->SaveModified();
        m_document->DestroyViewsExcept(GetActiveView());
    }
    for (auto& [id, timer] : m_timers)
        timer->stop();
    event->accept();
}

// --- Seams ------------------------------------------------------------------

void CMainFrame::ActivateStagedYaraUpdateAtStartup() {}  // the YARA driver
void CMainFrame::StartClamAvDatabaseCheck() {}           // the ClamAV update check
void CMainFrame::StartAutomaticMailCheck() {}            // the send/receive job
void CMainFrame::RefreshMailFolderTree() {}              // the mail folder pane
void CMainFrame::RunScheduledBackupCheck() {}            // database backup
void CMainFrame::StartStartupVersionCheck() {}           // the version check
void CMainFrame::ClearNewMailOverlay() {}                // the send/receive status
void CMainFrame::ShowCalendarPlanner() {}                // the calendar view
void CMainFrame::ActivateOllamaQuestionBox() {}          // the assistant pane
void CMainFrame::OpenMailFolder(int, const CString&) {} // the mail view
void CMainFrame::OpenPasswordFolder(const CString&) {}   // the password keeper view
void CMainFrame::ReloadPasswordFolders() {}              // the password folder page

const QImage* CMainFrame::GetCustomRibbonImage(int commandId)
{
    const CTavmoraOrganizerApp* app = CTavmoraOrganizerApp::Instance();
    const int descriptions = app ? app->m_showToolTipDescription
                                 : OpenSettings()->value(QLatin1String(kWorkspaceBase) +
                                                         QStringLiteral("/ShowToolTipDescription"), 1).toInt();
    if (!descriptions)
        return nullptr;
    const int theme = CurrentApplicationLookTheme();
    if (commandId != ID_FORMAT_FONT_DIALOG && !(commandId == ID_APP_MAIN_BUTTON && (theme == 5 || theme == 9999)))
        return nullptr;
    auto it = m_customRibbonImages.find(commandId);
    if (it == m_customRibbonImages.end()) {
        const QIcon picture = commandId == ID_FORMAT_FONT_DIALOG ? DrawnIcon(QStringLiteral("Aa"), QColor(0x2B, 0x57, 0x9A))
                                                                 : ProgramIcon();
        it = m_customRibbonImages.emplace(commandId, picture.pixmap(32, 32).toImage()).first;
    }
    return &it->second;
}
