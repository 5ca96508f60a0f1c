#pragma once

#include "core/ui/OrganizerView.h"
#include "platform/CString.h"
#include "platform/OleDateTime.h"
#include "platform/ui/CommandRouting.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <array>
#include <functional>
#include <map>

class CPlannerOptions;
class IViewHost;

// Which registry of open editor windows a caller uses: mail views keep their
// message windows, calendar views their appointment windows.
enum EditorWindowKind : int {
    kEditorWindowNone = -1,
    kEditorWindowMail = 0,
    kEditorWindowAppointment = 1,
};

// The program's one document. It holds no user data (the stores do): it
// knows the current view mode, creates each mode's view on first use,
// switches the views inside the main window, keeps the registry of open
// editor windows so an item is never opened twice, and carries the calendar
// date range to the views. User-interface thread only.
class CTavmoraOrganizerDoc : public QObject, public ICommandTarget
{
    Q_OBJECT

public:
    using ViewFactory = std::function<COrganizerView*(CTavmoraOrganizerDoc* document, QWidget* parent)>;

    CTavmoraOrganizerDoc();
    // Writes the current mode to the profile.
    ~CTavmoraOrganizerDoc() override;

    // The view class of a mode; until an area installs its own, the mode
    // shows a placeholder. An empty factory restores the placeholder.
    static void SetViewFactory(int mode, ViewFactory factory);

    bool OnNewDocument();
    int GetViewMode() const { return m_mode; }
    void SetViewMode(int mode);
    // The view of a mode, created on first use (never the Home view, which
    // the host makes). host null: the host that adopted the Home view.
    COrganizerView* GetOrCreateView(int mode, IViewHost* host = nullptr);
    COrganizerView* GetView(int mode) const;
    // Takes the host's active view as the Home view; from then on the
    // document shows its views in that host.
    void AdoptHomeView(IViewHost* host);
    void DestroyViewsExcept(COrganizerView* keep);

    bool RegisterEditorWindow(QObject* callerView, quintptr key, QWidget* window);
    QWidget* FindEditorWindow(QObject* callerView, quintptr key) const;
    bool ActivateEditorWindow(QObject* callerView, quintptr key);
    bool UnregisterEditorWindow(QObject* callerView, quintptr key, bool closeWindow);
    // -1 for a caller without a registry, 0 when none is open, else whether
    // the last window closed (1 or 0).
    int CloseEditorWindows(QObject* callerView);
    EditorWindowKind GetEditorWindowKind(QObject* callerView) const;

    void SetDateRange(const COleDateTime& first, const COleDateTime& last);
    COleDateTime GetFirstDate() const { return m_firstDate; }
    COleDateTime GetLastDate() const { return m_lastDate; }
    void ApplyPlannerOptionsToViews(const CPlannerOptions& options);
    void SetZoom(int percent);

    // Only the calendar marks the document modified.
    void SetModifiedFlag(bool modified = true);
    bool IsCalendarModified() const { return m_calendarModified; }
    // Saves the calendar's archive when it changed; never stops a close.
    bool SaveModified();

    CString GetTitle() const { return m_title; }

    // The document's commands: File Close saves and closes its window.
    const CCommandMap& GetCommandMap() const override { return m_commands; }
    void OnFileClose();

    // The process's document while one exists.
    static CTavmoraOrganizerDoc* GetDocument();

Q_SIGNALS:
    void TitleChanged(const QString& title);

private:
    IViewHost* FindHost() const;
    void WriteModeToProfile() const;

    bool m_calendarModified = false;
    CString m_archiveFolder;
    COleDateTime m_firstDate;
    COleDateTime m_lastDate;
    int m_mode = kViewModeHome;
    std::array<QPointer<COrganizerView>, kViewModeCount> m_views;
    std::array<std::map<quintptr, QPointer<QWidget>>, 2> m_editorWindows;
    CString m_title;
    CCommandMap m_commands;
    IViewHost* m_host = nullptr;
    QPointer<QObject> m_hostObject; // set when the host is a QObject, to notice its end
    bool m_hostIsObject = false;
};
