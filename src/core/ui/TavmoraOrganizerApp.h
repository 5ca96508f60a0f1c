#pragma once

#include "core/ApplicationDefaults.h"
#include "core/PlannerOptions.h"
#include "platform/CString.h"
#include "platform/ui/CommandRouting.h"

#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtWidgets/QApplication>

#include <functional>
#include <memory>
#include <vector>

class IPrompter;
class QMainWindow;
class CSingleInstance;
class CTavmoraOrganizerDoc;
class CTavmoraSplashWnd;
class CTerminationSignalWatcher;

// What an area does when the program starts and ends. The program's main
// registers one record per area that has something to do (core names no
// area); a member left empty does nothing.
struct AreaLifecycle
{
    // A file of the area's named on the command line (the address book's
    // vCard): opened in a second instance before it hands over to the running
    // one, and in the instance that starts once its main window shows.
    // Returns the view mode that shows it, or kViewModeNone when the
    // arguments name no file of the area.
    std::function<int(const QStringList& arguments)> openCommandLineFile;
    // At the end, after the main window closed and the background work
    // stopped, before the databases close (servers' sessions are ended here).
    std::function<void()> shutDown;
};

// The program's application object: start-up (single-instance lock, hand-over
// to a running instance, safe start-up after an interrupted start, splash,
// settings, document and main window), shut-down, and the two settings
// objects every subsystem reads through it.
class CTavmoraOrganizerApp : public QApplication, public ICommandTarget
{
    Q_OBJECT

public:
    // Makes the main window for the document; the program gives the real
    // frame. The window offers SwitchViewMode(int) and
    // OnShowExistingInstance() as invokable methods.
    using MainFrameFactory = std::function<std::unique_ptr<QMainWindow>(CTavmoraOrganizerDoc* document)>;

    CTavmoraOrganizerApp(int& argc, char** argv);
    ~CTavmoraOrganizerApp() override;

    // The running application object, or null when the process's
    // application is not one (tests).
    static CTavmoraOrganizerApp* Instance();

    // The start-up sequence; false ends the process (GetExitCode tells how).
    bool InitInstance();
    // The shut-down sequence; returns the process's exit code.
    int ExitInstance();
    int GetExitCode() const { return m_exitCode; }

    // Exceptions escaping an event handler become an error report instead of
    // ending the program.
    bool notify(QObject* receiver, QEvent* event) override;

    // The end of every window's command route: the About box.
    const CCommandMap& GetCommandMap() const override { return m_commands; }
    void OnAppAbout();

    // Pushes the planner options into the calendar views and the calendar
    // page of the navigation bar (updateViews), and registers the planner's
    // tooltip control; false without a main window.
    bool ApplyPlannerOptions(bool updateViews);
    // The widest a tooltip grows before its text wraps, at 96 dots per inch.
    static constexpr int kMaxTooltipWidth = 150;

    // The context menus of every window, registered with the context-menu
    // manager before the workspace state is read.
    bool RegisterContextMenus();

    void SetMainFrameFactory(MainFrameFactory factory) { m_frameFactory = std::move(factory); }
    // The areas' start-up and shut-down steps, run in this order.
    static void SetAreaLifecycles(std::vector<AreaLifecycle> areas);
    QMainWindow* GetMainFrame() const;
    CTavmoraOrganizerDoc* GetDocument() const { return m_document.get(); }
    bool IsSafeStartup() const { return m_defaults.IsSafeStartupActive(); }

    // Workspace flags, read and written under their own names.
    int m_showFloaty = 1;
    int m_showToolTips = 1;
    int m_showToolTipDescription = 1;
    int m_showKeyTips = 1;
    int m_backgroundImage = 1;

    CPlannerOptions& m_plannerOptions;
    CApplicationDefaults& m_defaults;

private:
    void SplashStep(int progress, const wchar_t* status);
    void DestroySplash();
    void HideSplash();
    // The start-up after the single-instance lock is held.
    bool ContinueInitInstance();
    bool FailStartup(const CString& message);
    void OnTerminationRequested();
    void LoadWorkspaceFlags();
    void RegisterTooltipControls();
    void SaveWorkspaceFlags() const;
    // Each area opens what the command line names for it; the mode of the
    // last one that opened something, or kViewModeNone.
    int OpenCommandLineFiles() const;

    std::unique_ptr<CSingleInstance> m_singleInstance;
    // The prompter the program's main installed, inside the start-up's own.
    std::shared_ptr<IPrompter> m_innerPrompter;
    std::unique_ptr<CTerminationSignalWatcher> m_terminationWatcher;
    std::unique_ptr<CTavmoraSplashWnd> m_splash;
    std::unique_ptr<CTavmoraOrganizerDoc> m_document;
    CCommandMap m_commands;
    MainFrameFactory m_frameFactory;
    std::unique_ptr<QMainWindow> m_mainFrame;
    bool m_settingsLoaded = false;
    bool m_terminationPending = false;
    bool m_started = false;
    int m_exitCode = 0;
    int m_openedMode = -1; // kViewModeNone
};
