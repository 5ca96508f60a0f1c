#pragma once

#include "platform/CString.h"

#include <QtCore/QPointer>

class CCommandRouter;
class CFrameJobSet;
class CRibbonBar;
class QDockWidget;
class QObject;
class QWidget;

// What a view or an editor window asks of the main window, without knowing
// it. The main window implements it and hands itself to every view it takes
// in (COrganizerView::SetHost) and to the editor windows opened from them
// (CFrameDialog::SetHost), as it hands them the services records; a test
// gives a small host of its own instead of a whole main window.
//
// How the areas use it:
// - Caption and status: the view on show keeps the caption bar under the
//   ribbon and the status bar's message pane current.
// - Commands: the router that runs the window's commands (and asks the view
//   on show first), and the ribbon its galleries and descriptions live in.
// - Navigation pages: each view mode has a page on the navigation bar (the
//   mail folder tree; the calendar's month calendar and source list; the
//   task list's page; the password folder tree). An area's view finds its
//   page there; the program's main window puts an area's page in place.
// - Relayed messages: a navigation page posts its private messages to the
//   main window (mail folder chosen, calendar sources or colours changed,
//   password folder chosen or folders changed); the main window relays each
//   to the view of the page's mode through COrganizerView's notices
//   (SetSourceMask, OnCalendarColorsChanged, OpenNavigationFolder,
//   OnNavigationFoldersChanged), making the view first where a folder was
//   chosen.
// - Switching the view: a view that shows another mode's item switches to
//   that mode (navigation tab and ribbon category follow).
// - Panes: a side pane (the assistant's "Ollama" pane) docks at the main
//   window's edge.
// - Jobs: short jobs whose result record is posted back run in the main
//   window's set, which cancels and waits for them when the window closes.
class IOrganizerHost
{
public:
    virtual ~IOrganizerHost() = default;

    // The window dialogs of a view are centred on and kept above.
    virtual QWidget* GetHostWindow() = 0;

    // The caption bar under the ribbon; a blank text hides it.
    virtual void SetCaptionBarText(const CString& text) = 0;
    // The status bar's message pane.
    virtual void SetStatusText(const CString& text) = 0;
    virtual CString GetStatusText() const = 0;

    virtual CCommandRouter* GetCommandRouter() const = 0;
    virtual CRibbonBar* GetRibbonBar() const = 0;

    // The navigation bar's page of a view mode, or null; SetNavigationPage
    // puts a page in the mode's place (the bar takes it over and deletes
    // the page it replaces).
    virtual QWidget* GetNavigationPage(int mode) const = 0;
    virtual void SetNavigationPage(int mode, QWidget* page) = 0;

    // Shows the view of the mode with its navigation tab and ribbon
    // category.
    virtual void SwitchViewMode(int mode) = 0;

    // Docks the pane at that edge; the main window takes it over.
    virtual void DockPane(QDockWidget* pane, Qt::DockWidgetArea area) = 0;

    // The main window's short jobs (see CFrameJobSet).
    virtual CFrameJobSet& GetFrameJobs() = 0;
};

// A host kept by a window that may outlive it (a message window left open
// while the main window closes): null once a host that is a QObject is gone.
class COrganizerHostRef
{
public:
    COrganizerHostRef() = default;
    explicit COrganizerHostRef(IOrganizerHost* host);

    IOrganizerHost* Get() const;

private:
    IOrganizerHost* m_host = nullptr;
    QPointer<QObject> m_object;
    bool m_isObject = false;
};
