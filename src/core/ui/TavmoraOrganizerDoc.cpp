/*
 * Keeps one slot per view mode, builds a view the first time its mode is needed, and decides which
 * one the host window shows. OnNewDocument settles the starting mode, AdoptHomeView then takes the
 * host and its Home view, and SetViewMode does the switching from there on. The current mode goes
 * to the settings after each completed switch and again at destruction. The document also tracks
 * open editor windows by kind and key, and saves the calendar when it is marked modified.
 */
#include "core/ui/TavmoraOrganizerDoc.h"

#include "core/AppFolders.h"
#include "core/PlannerOptions.h"
#include "core/ui/ViewHost.h"
#include "core/ui/CommandIds.h"
#include "platform/SettingsFile.h"

#include <QtWidgets/QWidget>

#include <vector>

namespace {

// Built on first use, so a factory can be registered before any document exists. A slot left empty
// gives a placeholder view.
std::array<CTavmoraOrganizerDoc::ViewFactory, kViewModeCount>& ViewFactories()
{
    static std::array<CTavmoraOrganizerDoc::ViewFactory, kViewModeCount> factories;
    return factories;
}

CTavmoraOrganizerDoc* g_document = nullptr;

// Guards the fixed-size arrays indexed by mode; kViewModeNone is outside the range and fails here.
bool IsViewMode(int mode)
{
    return mode >= 0 && mode < kViewModeCount;
}

} // namespace

CTavmoraOrganizerDoc::CTavmoraOrganizerDoc()
    : m_archiveFolder(GetDataFolder()),
      m_firstDate(COleDateTime::FromDate(QDate::currentDate())),
      m_lastDate(m_firstDate)
{
    g_document = this;
    m_commands.On(ID_FILE_CLOSE, [this]() { OnFileClose(); });
}

void CTavmoraOrganizerDoc::OnFileClose()
{
    // The program has one document: closing it closes its window, which
    // runs the window's own shut-down (and saves the document again, which
    // then finds nothing modified).
    SaveModified();
    if (auto* window = qobject_cast<QWidget*>(m_hostIsObject ? m_hostObject.data() : nullptr))
        window->window()->close();
}

CTavmoraOrganizerDoc::~CTavmoraOrganizerDoc()
{
    WriteModeToProfile();
    if (g_document == this)
        g_document = nullptr;
}

CTavmoraOrganizerDoc* CTavmoraOrganizerDoc::GetDocument()
{
    return g_document;
}

// Takes effect when the mode's view is next created; a view that already exists is kept.
void CTavmoraOrganizerDoc::SetViewFactory(int mode, ViewFactory factory)
{
    if (IsViewMode(mode))
        ViewFactories()[mode] = std::move(factory);
}

bool CTavmoraOrganizerDoc::OnNewDocument()
{
    if (m_mode == kViewModeNone)
        m_mode = kViewModeHome;
    return true;
}

COrganizerView* CTavmoraOrganizerDoc::GetView(int mode) const
{
    return IsViewMode(mode) ? m_views[mode].data() : nullptr;
}

IViewHost* CTavmoraOrganizerDoc::FindHost() const
{
    // A host that is a QObject may go first; any other outlives the document.
    if (m_hostIsObject && !m_hostObject)
        return nullptr;
    return m_host;
}

// Home is never built here: its slot is filled by AdoptHomeView, so before that this returns null
// for Home. Other modes need a host, either the one passed in or the adopted one.
COrganizerView* CTavmoraOrganizerDoc::GetOrCreateView(int mode, IViewHost* host)
{
    if (!IsViewMode(mode))
        return nullptr;
    if (m_views[mode] || mode == kViewModeHome)
        return m_views[mode];
    if (!host)
        host = FindHost();
    if (!host)
        return nullptr;

    const ViewFactory& factory = ViewFactories()[mode];
    COrganizerView* view = factory ? factory(this, nullptr) : new CPlaceholderView(mode, this, nullptr);
    if (!view)
        return nullptr;
    view->SetPaneId(kViewPaneFirst + mode);
    host->AddView(view);
    // Stored before OnInitialUpdate, so code running inside that call finds this view in its slot
    // instead of creating a second one.
    m_views[mode] = view;
    view->OnInitialUpdate();
    view->hide();
    return view;
}

void CTavmoraOrganizerDoc::SetViewMode(int mode)
{
    if (!IsViewMode(mode))
        return;
    const int old = m_mode;
    IViewHost* host = FindHost();
    if (!host)
        return;
    COrganizerView* view = GetOrCreateView(mode, host);
    if (!view)
        return;
    // Set only once the view exists; a failed creation leaves the former mode, title and saved
    // setting as they were.
    m_mode = mode;

    // During AdoptHomeView the old mode is none, so the host's own active view is compared. If
    // that is already the wanted view, the switch is skipped and only the title and setting are
    // updated.
    COrganizerView* active = (IsViewMode(old) && m_views[old]) ? m_views[old].data() : host->GetActiveView();
    if (view != active) {
        if ((old == kViewModeMail || old == kViewModeTasks) && active)
            active->HideColumnChooser();
        for (int i = 0; i < kViewModeCount; ++i) {
            if (COrganizerView* other = m_views[i]; other && other != view) {
                // Hidden views move off the first pane id, which belongs to the shown view: mode 2
                // parks at kViewPaneFirst + 3.
                other->SetPaneId(kViewPaneFirst + 1 + i);
                other->hide();
            }
        }
        view->SetPaneId(kViewPaneFirst);
        host->SetActiveView(view);
        view->show();
        host->SetMessageText(CString(L"Ready"));
        if (mode == kViewModePasswordKeeper)
            view->RefreshLayout();
    }

    m_title = GetViewModeTitle(mode);
    Q_EMIT TitleChanged(m_title.q());
    WriteModeToProfile();
}

void CTavmoraOrganizerDoc::AdoptHomeView(IViewHost* host)
{
    if (!host)
        return;
    m_host = host;
    // The host interface need not be a QObject. When it is one, the guarded pointer lets FindHost
    // notice its deletion.
    m_hostObject = dynamic_cast<QObject*>(host);
    m_hostIsObject = m_hostObject != nullptr;
    const int pending = m_mode;
    // Cleared so that SetViewMode below treats the waiting mode as a first switch, not as the mode
    // already showing.
    m_mode = kViewModeNone;

    COrganizerView* home = host->GetActiveView();
    if (home && home->GetViewMode() != kViewModeHome)
        home = nullptr;
    m_views[kViewModeHome] = home;

    int index = pending == kViewModeNone ? kViewModeHome : pending;
    if (index != kViewModeHome)
        GetOrCreateView(index, host);
    // When the wanted view could not be made, Home takes its place. With no Home view either, the
    // mode stays none and nothing is switched.
    if (!IsViewMode(index) || !m_views[index]) {
        if (!m_views[kViewModeHome])
            return;
        index = kViewModeHome;
    }
    SetViewMode(index);
}

void CTavmoraOrganizerDoc::DestroyViewsExcept(COrganizerView* keep)
{
    for (QPointer<COrganizerView>& slot : m_views) {
        if (slot && slot != keep) {
            COrganizerView* view = slot;
            // Emptied before the delete, so code run by the view's destructor cannot reach the
            // dying view through GetView.
            slot = nullptr;
            delete view;
        }
    }
}

EditorWindowKind CTavmoraOrganizerDoc::GetEditorWindowKind(QObject* callerView) const
{
    const auto* view = qobject_cast<const COrganizerView*>(callerView);
    if (!view)
        return kEditorWindowNone;
    if (view->GetViewMode() == kViewModeMail)
        return kEditorWindowMail;
    if (view->GetViewMode() == kViewModeCalendar)
        return kEditorWindowAppointment;
    return kEditorWindowNone;
}

// A key may be taken again once its window is gone, and the same window may register twice; a
// different live window under the key is refused. Mail and appointment keys live in separate maps
// and cannot clash.
bool CTavmoraOrganizerDoc::RegisterEditorWindow(QObject* callerView, quintptr key, QWidget* window)
{
    const EditorWindowKind kind = GetEditorWindowKind(callerView);
    if (kind == kEditorWindowNone)
        return false;
    auto& map = m_editorWindows[kind];
    const auto found = map.find(key);
    if (found != map.end() && found->second && found->second != window)
        return false;
    map[key] = window;
    return true;
}

QWidget* CTavmoraOrganizerDoc::FindEditorWindow(QObject* callerView, quintptr key) const
{
    const EditorWindowKind kind = GetEditorWindowKind(callerView);
    if (kind == kEditorWindowNone)
        return nullptr;
    const auto& map = m_editorWindows[kind];
    const auto found = map.find(key);
    return found == map.end() ? nullptr : found->second.data();
}

bool CTavmoraOrganizerDoc::ActivateEditorWindow(QObject* callerView, quintptr key)
{
    QWidget* window = FindEditorWindow(callerView, key);
    if (!window)
        return false;
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
    return true;
}

bool CTavmoraOrganizerDoc::UnregisterEditorWindow(QObject* callerView, quintptr key, bool closeWindow)
{
    const EditorWindowKind kind = GetEditorWindowKind(callerView);
    if (kind == kEditorWindowNone)
        return false;
    auto& map = m_editorWindows[kind];
    const auto found = map.find(key);
    if (found == map.end())
        return false;
    // Copied and erased before closing: a window that unregisters itself while it closes then
    // finds no entry, and no iterator into the map is held during the call.
    const QPointer<QWidget> window = found->second;
    map.erase(found);
    if (closeWindow && window)
        window->close();
    return true;
}

int CTavmoraOrganizerDoc::CloseEditorWindows(QObject* callerView)
{
    const EditorWindowKind kind = GetEditorWindowKind(callerView);
    if (kind == kEditorWindowNone)
        return -1;
    // The windows unregister themselves while they close, so walk a copy.
    std::vector<QPointer<QWidget>> windows;
    for (const auto& entry : m_editorWindows[kind])
        windows.push_back(entry.second);
    if (windows.empty())
        return 0;
    int result = 0;
    for (const QPointer<QWidget>& window : windows) {
        // Closing one window may destroy another in the copied list; its pointer is then null and
        // it is passed over.
        if (window)
            result = window->close() ? 1 : 0;
    }
    return result;
}

// Both dates are stored before any view is told, so a view reading them in OnUpdate sees the whole
// new range. Hidden views are updated too.
void CTavmoraOrganizerDoc::SetDateRange(const COleDateTime& first, const COleDateTime& last)
{
    m_firstDate = first;
    m_lastDate = last;
    for (const QPointer<COrganizerView>& view : m_views) {
        if (view)
            view->OnUpdate(nullptr, 0);
    }
}

void CTavmoraOrganizerDoc::ApplyPlannerOptionsToViews(const CPlannerOptions& options)
{
    if (COrganizerView* calendar = m_views[kViewModeCalendar])
        calendar->ApplyPlannerOptions(options, true);
}

void CTavmoraOrganizerDoc::SetZoom(int) {}

// Calls made in other modes change nothing, so unsaved calendar work stays marked after a switch
// to mail.
void CTavmoraOrganizerDoc::SetModifiedFlag(bool modified)
{
    if (m_mode == kViewModeCalendar)
        m_calendarModified = modified;
}

bool CTavmoraOrganizerDoc::SaveModified()
{
    if (m_calendarModified) {
        if (COrganizerView* calendar = m_views[kViewModeCalendar]) {
            // The flag is cleared only after a successful write, so a failed save is tried again
            // at the next call.
            if (calendar->SaveArchiveFile(m_archiveFolder))
                m_calendarModified = false;
        }
    }
    return true;
}

void CTavmoraOrganizerDoc::WriteModeToProfile() const
{
    // The temporary settings object lives until the end of this statement, and its destructor
    // writes out the pending value.
    OpenSettings()->setValue(QStringLiteral("Document/Mode"), m_mode);
}
