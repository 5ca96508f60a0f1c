#pragma once

#include "core/FrameJob.h"
#include "core/ui/OrganizerHost.h"
#include "core/ui/ViewHost.h"
#include "mail/backend/MailQueueRecords.h"
#include "mail/backend/MailServices.h"
#include "mainframe/ui/RibbonLayout.h"
#include "platform/CString.h"
#include "platform/ui/CommandRouting.h"
#include "platform/DesktopServices.h"
#include "platform/ui/WindowMessages.h"

#include <QtCore/QDateTime>
#include <QtGui/QPixmap>
#include <QtWidgets/QMainWindow>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class CCaptionBar;
class CMailPane;
class CMailView;
class COrganizerView;
class COutlookBar;
class CSendReceiveControl;
class CRibbonBar;
class CRibbonStatusBar;
class CTavmoraOrganizerDoc;
class QDockWidget;
class QSlider;
class QStackedWidget;
class QTimer;

// The main window of the organizer: ribbon, caption bar, navigation bar,
// status bar and the docking assistant pane around the document's six views.
// It keeps the view mode, the navigation tab and the ribbon category in
// step, owns the periodic timers and routes every command through the
// active view, the document, itself and the application. It is the host of
// the views and editor windows it makes (IOrganizerHost).
class CMainFrame : public QMainWindow, public ICommandTarget, public IViewHost, public IOrganizerHost
{
    Q_OBJECT

public:
    // services: what the window's mail view, send and receive, engine jobs
    // and message windows reach outside the program (tests give their own).
    explicit CMainFrame(CTavmoraOrganizerDoc* document, QWidget* parent = nullptr,
                        const MailServices& services = DefaultMailServices());
    ~CMainFrame() override;

    // The live main window, or null.
    static CMainFrame* GetMainFrame();

    CTavmoraOrganizerDoc* GetActiveDocument() const { return m_document; }

    // View switching: the mode, the navigation tab and the ribbon category.
    Q_INVOKABLE void SwitchViewMode(int mode) override;
    void SyncViewModeFromRibbonCategory(int category);
    void SyncViewModeFromNavigation(int tab, bool selectRibbonCategory);
    void ResetToHomeView();
    bool IsPrintPreviewActive() const { return false; }

    // The activation a later start sends: show, restore and raise.
    Q_INVOKABLE void OnShowExistingInstance();

    void SetStatusText(const CString& text) override;
    CString GetStatusText() const override;
    void SetCaptionBarText(const CString& text) override;
    void RearmAutomaticTimers();
    void ShowProgressInStatusBar(bool show);
    void ApplyApplicationLook(int lookTheme);
    void UpdateRibbonBackground(int lookTheme);
    std::uint32_t GetCalendarBackgroundColor() const;

    // What the document needs of its frame.
    QStackedWidget* GetViewStack() const { return m_stack; }
    void AddView(COrganizerView* view) override;
    COrganizerView* GetActiveView() const override;
    void SetActiveView(COrganizerView* view) override;
    void SetMessageText(const CString& text) override;

    // What the views and editor windows ask of their host.
    QWidget* GetHostWindow() override { return this; }
    QWidget* GetNavigationPage(int mode) const override;
    void SetNavigationPage(int mode, QWidget* page) override;
    void DockPane(QDockWidget* pane, Qt::DockWidgetArea area) override;
    CFrameJobSet& GetFrameJobs() override { return m_jobs; }

    // The parts of the frame.
    CCommandRouter* GetCommandRouter() const override { return m_router; }
    CRibbonBar* GetRibbonBar() const override { return m_ribbon; }
    COutlookBar* GetNavigationBar() const { return m_navigation; }
    CRibbonStatusBar* GetRibbonStatusBar() const { return m_statusBar; }
    CCaptionBar* GetCaptionBar() const { return m_captionBar; }
    QDockWidget* GetOutputPane() const { return m_outputPane; }
    // The folder tree of the navigation bar's Mail page.
    CMailPane* GetMailPane() const { return m_mailPane; }
    const MainRibbonCategories& GetRibbonCategories() const { return m_categories; }

    // The frame's timers by id: armed, and their period.
    bool IsTimerArmed(int id) const;
    int GetTimerInterval(int id) const;

    const CCommandMap& GetCommandMap() const override { return m_commands; }

    // The program's longer reports: appended to the open details window, or
    // shown in a fresh one. User-interface thread only.
    static void ShowDetailsWindow(QWidget* owner, const CString& title, const CString& text);

    // The Options sheet, opened at the page (0 the first; -1 the quick access
    // toolbar page, the last).
    void ShowOptionsSheet(int startPage);
    // The picture the ribbon's tooltip shows for the command, or null;
    // loaded once per command and kept.
    const QPixmap* GetCustomRibbonImage(int commandId);

    // The commands the window shows whose work is not in the program yet:
    // they stay enabled and, when used, say so in the status bar.
    static const std::vector<int>& CommandsNotAvailableYet();
    static CString NotAvailableYetText(const QString& label);

    // Send and receive: a run of the outbox and the accounts in the
    // background, its status window and the new-mail alert.
    void StartSendReceive(bool interactive, bool fullCheck);
    void QueueOutboxSend();
    CSendReceiveControl* GetSendReceiveControl() const { return m_sendReceive.get(); }

    // The window's size, position, maximised state and dock layout, kept per
    // set of screens.
    void SaveWindowLayout() const;
    bool RestoreWindowLayout();

protected:
    bool event(QEvent* e) override;
    void changeEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateRibbonBar();
    void CreateStatusBar();
    void CreateShortcutsBar();
    void CreateCaptionBar();
    void CreateOutputPane();
    void CreateMailPage();
    void BuildCommandMap();
    void BuildMessageMap();
    void LoadFrame();

    void SetTimer(int id, int milliseconds);
    void KillTimer(int id);
    void OnTimer(int id);

    void OnChangeRibbonCategory();
    void OnChangeActiveTab(int tab, bool fromNavigationBar);
    void SetRibbonCategoryForMode(int mode);
    void WriteLastViewMode(int mode) const;
    void IdleUpdate();

    void OnViewShortcut(int id);
    void OnHomeEmail();
    void OnToggleOutputPane(bool activateWhenShown);
    void OnStatusRefresh();
    void OnStatusZoom();
    void OnStatusZoomSlider();
    void OnApplicationLook(int id);
    void OnHelpAbout();
    void BuildPendingCommands();
    int WorkspaceFlag(const char* name) const;

    // Jobs: each starts a job class of src/mainframe; its result arrives as
    // a posted record.
    void ActivateStagedYaraUpdateAtStartup();
    void StartSecurityEngineStatusJobs();

    // Seams: the work these do belongs to windows and jobs that are not in
    // the program yet; each does nothing until its owner fills it in, and
    // each that works in the background becomes a job class as above.
    void StartClamAvDatabaseCheck();
    void StartAutomaticMailCheck();
    void RefreshMailFolderTree();
    void RunScheduledBackupCheck();
    void StartStartupVersionCheck();
    void ClearNewMailOverlay();
    void ShowCalendarPlanner();
    void ActivateOllamaQuestionBox();
    void OpenMailFolder(int accountId, const CString& folderPath);

    // Database backup and restore, and the update checks.
    void BuildBackupAndUpdateHandlers();
    void OnDatabaseBackup();
    void OnDatabaseRestore();
    void OnSecurityUpdateClamAv();
    void OnSecurityCheckYara();
    void OnHelpCheckVersion();

    CTavmoraOrganizerDoc* m_document;
    QStackedWidget* m_stack = nullptr;
    CCommandRouter* m_router = nullptr;
    CRibbonBar* m_ribbon = nullptr;
    MainRibbonCategories m_categories;
    CRibbonStatusBar* m_statusBar = nullptr;
    QSlider* m_zoomSlider = nullptr;
    COutlookBar* m_navigation = nullptr;
    QDockWidget* m_navigationDock = nullptr;
    CCaptionBar* m_captionBar = nullptr;
    QDockWidget* m_outputPane = nullptr;
    CMailPane* m_mailPane = nullptr;
    CCommandMap m_commands;
    std::unique_ptr<ICommandTarget> m_pendingCommands; // the router's last target
    CWindowMessageMap m_messages;
    CFrameJobSet m_jobs;
    std::unique_ptr<CSendReceiveControl> m_sendReceive;
    std::map<int, QPixmap> m_customRibbonImages;
    std::map<int, QTimer*> m_timers;
    // Set while the frame itself changes the tab or category, so their
    // notices do not switch the view a second time.
    bool m_syncGuard = false;
    int m_statusProgress = -1;
    bool m_progressInfinite = true;
    // A backup or restore runs; both commands wait for it.
    bool m_databaseJobRunning = false;
    bool m_clamAvUpdateRunning = false;

    // The quarantine manager.
    void OnSecurityQuarantine();
    // --- Mail tools, activity and notification centres ----------------------
    // (MainFrameMailTools.cpp, MainFrameCentres.cpp)
public:
    // What the mail tools ask of windows that live elsewhere; a hook left
    // empty does nothing (an empty draft window hook shows no window).
    struct MailToolHooks
    {
        // A new message window owned by this window, loaded with the draft
        // and shown modeless; true when it was shown.
        std::function<bool(const MailDraft& draft)> openDraftWindow;
        std::function<void(CMailView& view, const CString& text)> searchMail;
        std::function<void(CMailView& view)> clearSearch;
        std::function<CString(CMailView& view)> createFollowUpTasks;
        std::function<CString(CMailView& view)> createAppointment;
        std::function<bool(CMailView& view, CString& text)> explainSecurity;
    };
    MailToolHooks m_mailToolHooks;
    // The local time the scheduled-message tools count from; empty: now.
    std::function<QDateTime()> m_mailToolsClock;
    // Opens the centres' web links and the forum page.
    DesktopServices m_externalLinks;

    // The document's Mail view, or null when it was never made.
    CMailView* GetDocumentMailView() const;

    const MailServices& GetMailServices() const { return m_mailServices; }

private:
    MailServices m_mailServices;

    void BuildMailToolHandlers();
    void BuildCentreHandlers();
    QDateTime MailToolsNow() const;

    void OnMailSearch();
    void OnMailClearSearch();
    void OnMailAddressBook();
    void OnMailCreateTask();
    void OnMailCreateAppointment();
    void OnMailExplainSecurity();
    void OnMailSavedDrafts();
    void OnMailScheduledMessages();
    void OnMailSaveSearch();
    void OnMailSavedSearches();
    void OnMailOfflineMode();
    void OnMailUndoSend();
    void OnMailCleanup();
    void OnMailImageCleanup();
    void OnMailStatus();
    void OnMailAccountHealth();

    void OnActivityCenter();
    void OnNotificationCenter();
    void OnClearCompletedActivity();
    void OnTaskManager();
    void OnSecurityDashboard();
    void OnDatabaseTool(bool repair);
    void OnSupportingSoftware();
    void OnHelpForum();

    // --- Calendar relays (MainFrameCalendar.cpp) -----------------------------
public:
    // The planner options' first day of week, week numbers and gradient go to
    // the month calendar of the navigation bar's calendar page.
    Q_INVOKABLE void ApplyCalendarOptions();

private:
    // The calendar page's notices reach the document's calendar view.
    void ConnectCalendarRelays();
};
