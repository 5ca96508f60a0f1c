#include "core/ui/TavmoraOrganizerApp.h"

#include "core/AppFolders.h"
#include "core/CrashReports.h"
#include "core/DataFolderLock.h"
#include "core/DataFolderPrivacy.h"
#include "core/DatabaseBackup.h"
#include "core/Journal.h"
#include "core/SettingsValues.h"
#include "core/SingleInstance.h"
#include "core/StartupChecks.h"
#include "core/TerminationSignals.h"
#include "core/UserNotices.h"
#include "core/ui/OrganizerContextMenus.h"
#include "core/ui/OwnedPrompter.h"
#include "core/ui/RibbonTooltipCtrl.h"
#include "core/ui/TavmoraAboutDlg.h"
#include "core/ui/TavmoraOrganizerDoc.h"
#include "core/ui/TavmoraSplashWnd.h"
#include "core/ui/TerminationClose.h"
#include "core/BackgroundOperation.h"
#include "core/ui/CommandIds.h"
#include "platform/DiskSpace.h"
#include "platform/Prompter.h"
#include "platform/SecretProtection.h"
#include "platform/SettingsFile.h"
#include "platform/http/HttpClient.h"
#include "platform/Sqlite.h"
#include "platform/ui/ContextMenuManager.h"
#include "platform/ui/TooltipManager.h"

#include <QtCore/QTimer>
#include <QtGui/QScreen>
#include <QtWidgets/QMainWindow>

#include <cmath>
#include <exception>

namespace {

// How long the end of the program waits for cancelled background work.
constexpr int kShutdownWaitMs = 10000;
// How long a start waits for a closing instance to let go of its locks:
// the closing one's wait for its work, and time to close its databases.
constexpr int kClosingInstanceWaitMs = kShutdownWaitMs + 5000;

std::vector<AreaLifecycle>& AreaLifecycles()
{
    // Set by the program's main before the application starts.
    static std::vector<AreaLifecycle> areas;
    return areas;
}

const char* const kWorkspaceFlagNames[] = {"ShowFloaty", "ShowToolTips", "ShowKeyTips", "ShowToolTipDescription",
                                           "BackgroundImage"};

QString WorkspaceKey(const char* name)
{
    return QLatin1String(kWorkspaceBase) + QLatin1Char('/') + QLatin1String(name);
}

// The data folder's own lock, held from the start to the end of the run.
std::unique_ptr<CDataFolderLock> g_dataFolderLock;

// Takes the data folder's lock; false, with the user told, when another
// program holds it.
bool LockDataFolder()
{
    g_dataFolderLock = std::make_unique<CDataFolderLock>();
    CString message;
    // This process holds the single-instance lock, so a program of this
    // machine still holding the data folder is one that is closing: it lets
    // go once its background work has stopped.
    switch (g_dataFolderLock->Acquire(message, kClosingInstanceWaitMs)) {
    case CDataFolderLock::Result::Acquired:
        return true;
    case CDataFolderLock::Result::Failed:
        // A full disk has no room for the lock; the runtime lock still keeps
        // a second instance of this machine out, and the databases are only
        // read then.
        if (IsDiskFullAt(GetDataFolder().q())) {
            g_dataFolderLock.reset();
            return true;
        }
        break;
    case CDataFolderLock::Result::HeldElsewhere:
        break;
    }
    g_dataFolderLock.reset();
    AppMessageBox(message, PromptIcon::Error);
    return false;
}

// The settings file, the disk space and the secret key, each told in a box.
void RunStartupChecks()
{
    CString notice;
    if (RepairDamagedSettingsFile(notice))
        AppMessageBox(notice, PromptIcon::Warning);
    if (CheckDataFolderDiskSpace(notice)) {
        WriteJournalError(CString(L"Startup"), notice);
        AppMessageBox(notice, PromptIcon::Warning);
        return; // a new key could not be written either
    }
    CString question;
    if (CheckSecretKeyAtStartup(question)
        && AppMessageBox(question, PromptIcon::Warning, PromptButtons::YesNo, PromptResult::No) == PromptResult::Yes) {
        CString error;
        if (ReplaceSecretKey(error))
            WriteJournal(CString(L"Startup"), CString(L"A new secret key was made"));
        else
            AppMessageBox(error, PromptIcon::Error);
    }
}

} // namespace

CTavmoraOrganizerApp::CTavmoraOrganizerApp(int& argc, char** argv)
    : QApplication(argc, argv), m_plannerOptions(GetPlannerOptions()), m_defaults(GetApplicationDefaults())
{
    setApplicationName(QStringLiteral("TavmoraOrganizer"));
    setOrganizationName(QStringLiteral("Tavmora"));
    m_commands.On(ID_APP_ABOUT, [this]() { OnAppAbout(); });
    CCommandRouter::SetApplicationTarget(this);
}

void CTavmoraOrganizerApp::OnAppAbout()
{
    CTavmoraAboutDlg dialog(m_mainFrame.get());
    dialog.exec();
}

CTavmoraOrganizerApp::~CTavmoraOrganizerApp()
{
    if (CCommandRouter::ApplicationTarget() == this)
        CCommandRouter::SetApplicationTarget(nullptr);
    m_mainFrame.reset();
    m_document.reset();
    m_splash.reset();
}

void CTavmoraOrganizerApp::SetAreaLifecycles(std::vector<AreaLifecycle> areas)
{
    AreaLifecycles() = std::move(areas);
}

int CTavmoraOrganizerApp::OpenCommandLineFiles() const
{
    int shown = kViewModeNone;
    for (const AreaLifecycle& area : AreaLifecycles())
        if (area.openCommandLineFile)
            if (const int mode = area.openCommandLineFile(arguments()); mode != kViewModeNone)
                shown = mode;
    return shown;
}

CTavmoraOrganizerApp* CTavmoraOrganizerApp::Instance()
{
    return qobject_cast<CTavmoraOrganizerApp*>(QCoreApplication::instance());
}

QMainWindow* CTavmoraOrganizerApp::GetMainFrame() const
{
    return m_mainFrame.get();
}

bool CTavmoraOrganizerApp::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ReportOperationError(CString(L"User interface operation"), e.what());
    } catch (...) {
        ReportOperationError(CString(L"User interface operation"), CString(L"An unknown exception occurred."));
    }
    return false;
}

void CTavmoraOrganizerApp::SplashStep(int progress, const wchar_t* status)
{
    if (m_splash && m_splash->isVisible())
        m_splash->SetStep(progress, CString(status));
}

void CTavmoraOrganizerApp::HideSplash()
{
    // Only hidden: a splash step may be on the stack below the box.
    if (m_splash)
        m_splash->hide();
}

void CTavmoraOrganizerApp::DestroySplash()
{
    if (m_splash) {
        m_splash->close();
        m_splash.reset();
    }
}

bool CTavmoraOrganizerApp::FailStartup(const CString& message)
{
    DestroySplash();
    if (!message.IsEmpty())
        AppMessageBox(message, PromptIcon::Error);
    MarkStartupCompleted();
    m_exitCode = 1;
    return false;
}

void CTavmoraOrganizerApp::LoadWorkspaceFlags()
{
    const std::unique_ptr<QSettings> settings = OpenSettings();
    int* const flags[] = {&m_showFloaty, &m_showToolTips, &m_showKeyTips, &m_showToolTipDescription,
                          &m_backgroundImage};
    for (int i = 0; i < 5; ++i)
        *flags[i] = ReadSettingsInt(*settings, WorkspaceKey(kWorkspaceFlagNames[i]), 1);
}

void CTavmoraOrganizerApp::SaveWorkspaceFlags() const
{
    const std::unique_ptr<QSettings> settings = OpenSettings();
    const int flags[] = {m_showFloaty, m_showToolTips, m_showKeyTips, m_showToolTipDescription, m_backgroundImage};
    for (int i = 0; i < 5; ++i)
        settings->setValue(WorkspaceKey(kWorkspaceFlagNames[i]), flags[i]);
}

void CTavmoraOrganizerApp::OnTerminationRequested()
{
    if (m_singleInstance && m_started)
        m_singleInstance->StopListening();
    // The same road as the user's close, so shut-down saves what it saves;
    // an open compose window would otherwise keep the program running.
    if (m_mainFrame && m_started)
        CloseWindowsForTermination(m_mainFrame.get());
    else
        m_terminationPending = true;
}

bool CTavmoraOrganizerApp::InitInstance()
{
    // Before the first file of the run is made (the journal's).
    UsePrivateFileCreationMask();
    QGuiApplication::setDesktopFileName(QStringLiteral("tavmora-organizer"));
    InitializeDiagnostics();
    InstallQtMessageJournal();
    InstallCrashHandlers();

    m_singleInstance = std::make_unique<CSingleInstance>();
    switch (m_singleInstance->Acquire()) {
    case CSingleInstance::Result::Failed:
        m_singleInstance.reset();
        AppMessageBox(CString(L"Tavmora Organizer could not create its single-instance lock and cannot start."),
                      PromptIcon::Error);
        m_exitCode = 1;
        return false;
    case CSingleInstance::Result::AlreadyRunning: {
        m_openedMode = OpenCommandLineFiles();
        const bool opened = m_openedMode != kViewModeNone;
        if (SignalRunningInstance())
            break; // handed over
        // Nobody answers because the holder is closing: once it lets go of
        // the lock, this start goes on as the first.
        if (IsRunningInstanceClosing()
            && m_singleInstance->Acquire(kClosingInstanceWaitMs) == CSingleInstance::Result::Acquired)
            return ContinueInitInstance();
        if (!opened)
            AppMessageBox(CString(L"Tavmora Organizer is already running."), PromptIcon::Information);
        break;
    }
    case CSingleInstance::Result::Acquired:
        return ContinueInitInstance();
    }
    m_singleInstance.reset();
    m_exitCode = 0;
    return false;
}

bool CTavmoraOrganizerApp::ContinueInitInstance()
{
    if (!LockDataFolder()) {
        m_singleInstance.reset();
        m_exitCode = 1;
        return false;
    }
    // A restored backup waits in a staged folder; it goes into place now,
    // while this is the only instance and before any store opens a file.
    {
        CString restoreMessage;
        const bool restored = ApplyStagedDatabaseRestore(restoreMessage);
        if (!restoreMessage.IsEmpty()) {
            if (restored)
                WriteJournal(CString(L"Database"), restoreMessage);
            else
                WriteJournalError(CString(L"Database"), restoreMessage);
        }
    }
    MakeDataFolderPrivate();
    RunStartupChecks();
    RunStartupRecoveryTasks();
    // What engine work finds for the user on any thread is shown here.
    SetUserNoticeHandler([this](const CString& text) {
        QMetaObject::invokeMethod(
            this, [text]() { AppMessageBox(text, PromptIcon::Warning); }, Qt::QueuedConnection);
    });
    connect(m_singleInstance.get(), &CSingleInstance::ShowExistingInstance, this, [this]() {
        if (m_mainFrame)
            QMetaObject::invokeMethod(m_mainFrame.get(), "OnShowExistingInstance");
    });
    // A later start must not hand over to a program that is on its way out.
    connect(this, &QCoreApplication::aboutToQuit, m_singleInstance.get(), &CSingleInstance::StopListening);
    m_terminationWatcher = std::make_unique<CTerminationSignalWatcher>();
    connect(m_terminationWatcher.get(), &CTerminationSignalWatcher::TerminationRequested, this,
            &CTavmoraOrganizerApp::OnTerminationRequested);

    const bool incomplete = WasPreviousStartupIncomplete();
    MarkStartupStarted();

    // A box asked while the splash shows (a posted result reaches its
    // window during a splash step) would open beneath it.
    m_innerPrompter = GetPrompter();
    SetPrompter(std::make_shared<COwnedPrompter>(
        m_innerPrompter, [this]() { HideSplash(); }, [this]() -> QWidget* { return m_mainFrame.get(); }));
    m_splash = std::make_unique<CTavmoraSplashWnd>();
    if (!m_splash->CreateSplashWindow())
        m_splash.reset();
    SplashStep(15, L"Loading settings...");

    m_plannerOptions.Load();
    m_defaults.Load();
    m_settingsLoaded = true;
    if (incomplete) {
        WriteJournal(
            CString(L"Safe startup"),
            CString(L"Previous startup did not complete; background mail, backup, and Ollama disabled for this run"));
        m_defaults.BeginSafeStartup();
    }

    SplashStep(35, L"Restoring preferences...");
    RegisterContextMenus();
    LoadWorkspaceFlags();
    // Every tooltip of the program is a screentip from here on.
    CRibbonTooltipCtrl::Register();
    RegisterTooltipControls();

    SplashStep(55, L"Preparing workspace...");
    m_document = std::make_unique<CTavmoraOrganizerDoc>();
    m_document->OnNewDocument();

    SplashStep(72, L"Creating main window...");
    if (m_frameFactory)
        m_mainFrame = m_frameFactory(m_document.get());
    if (!m_mainFrame)
        return FailStartup(CString(L"Tavmora Organizer could not create its main window."));

    SplashStep(95, L"Opening Tavmora...");
    SplashStep(100, L"Ready");
    DestroySplash();

    m_mainFrame->show();
    m_started = true;

    // A start that waited for a closing instance opened its files already.
    if (const int mode = m_openedMode != kViewModeNone ? m_openedMode : OpenCommandLineFiles(); mode != kViewModeNone) {
        m_document->SetViewMode(mode);
        QMetaObject::invokeMethod(m_mainFrame.get(), "SwitchViewMode", Q_ARG(int, mode));
    }

    if (QScreen* screen = QGuiApplication::primaryScreen(); screen && screen->depth() < 16) {
        AppMessageBox(CString(L"The current display settings will not allow this application to display itself "
                              L"properly.\r\nPlease change the display color setting to 'Highest (32 bit)' and run "
                              L"this application again"));
    }

    MarkStartupCompleted();
    if (m_terminationPending)
        QTimer::singleShot(0, this, &CTavmoraOrganizerApp::OnTerminationRequested);
    return true;
}

int CTavmoraOrganizerApp::ExitInstance()
{
    // A process that ended before it loaded the settings has nothing of its
    // own to save, and must not overwrite what the running one keeps.
    if (m_settingsLoaded) {
        if (m_defaults.IsSafeStartupActive()) {
            m_defaults.EndSafeStartup();
            WriteJournal(CString(L"Safe startup"), CString(L"Original settings restored before save"));
        }
        SaveWorkspaceFlags();
        m_plannerOptions.Save();
        m_defaults.Save();
    }
    m_mainFrame.reset();
    m_document.reset();
    // A new start may begin now: the settings are saved, and it waits for
    // the data folder's lock, which is held until the databases are closed.
    if (m_singleInstance) {
        m_singleInstance->Release();
        m_singleInstance.reset();
    }
    // Transfers still waiting on the network stop at curl's next progress
    // call instead of running out their time-outs.
    CancelAllHttpRequests();
    // Closing the window cancelled the running work; it stops at its next
    // check, and must be gone before the sessions and connections it may
    // still hold are closed below.
    if (!WaitForBackgroundOperations(kShutdownWaitMs))
        WriteJournal(CString(L"Shutdown"),
                     CString(QStringLiteral("Background work still running after %1 seconds; ending without it")
                                 .arg(kShutdownWaitMs / 1000)));
    // The areas end what they keep open (servers count open sessions per
    // user; leaving without LOGOUT keeps ours counted until their idle
    // time-out).
    for (const AreaLifecycle& area : AreaLifecycles())
        if (area.shutDown)
            area.shutDown();
    // Parked message-cache connections copy their logs into the files.
    CSqliteDatabase::CloseParkedConnections();
    SetUserNoticeHandler({});
    if (m_innerPrompter)
        SetPrompter(std::move(m_innerPrompter));
    g_dataFolderLock.reset();
    if (m_singleInstance) {
        m_singleInstance->Release();
        m_singleInstance.reset();
    }
    m_terminationWatcher.reset();
    return m_exitCode;
}

bool CTavmoraOrganizerApp::ApplyPlannerOptions(bool updateViews)
{
    if (!m_mainFrame)
        return false;
    if (updateViews) {
        if (m_document)
            m_document->ApplyPlannerOptionsToViews(m_plannerOptions);
        // The month calendar of the navigation bar's calendar page.
        const QMetaObject* meta = m_mainFrame->metaObject();
        if (meta->indexOfMethod("ApplyCalendarOptions()") >= 0)
            QMetaObject::invokeMethod(m_mainFrame.get(), "ApplyCalendarOptions");
    }
    // Here the width is the plain figure; start-up scales it to the display.
    SetMaxTooltipWidth(kMaxTooltipWidth);
    return SetTooltipControl(kTooltipTypePlanner, m_plannerOptions.m_showToolTip == 2
                                                      ? TooltipControl::PlannerAppointment
                                                      : TooltipControl::Standard);
}

void CTavmoraOrganizerApp::RegisterTooltipControls()
{
    qreal scale = 1.0;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        scale = screen->logicalDotsPerInch() / 96.0;
    SetMaxTooltipWidth(static_cast<int>(std::lround(kMaxTooltipWidth * scale)));
    SetTooltipControl(kTooltipTypeAll, TooltipControl::Screentip);
    if (m_plannerOptions.m_showToolTip == 2)
        SetTooltipControl(kTooltipTypePlanner, TooltipControl::PlannerAppointment);
}

bool CTavmoraOrganizerApp::RegisterContextMenus()
{
    // A later application object of the same process registers them afresh.
    CContextMenuManager& manager = CContextMenuManager::Instance();
    manager.Clear();
    return RegisterOrganizerContextMenus(manager);
}
