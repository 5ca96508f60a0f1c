#pragma once

#include "core/ui/OrganizerHost.h"
#include "platform/CString.h"

#include <QtWidgets/QWidget>

#include <cstdint>

class CPlannerOptions;
class CTavmoraOrganizerDoc;

// The view modes of the main window.
enum ViewMode : int {
    kViewModeNone = -1,
    kViewModeHome = 0,
    kViewModeMail = 1,
    kViewModeCalendar = 2,
    kViewModeTasks = 3,
    kViewModePasswordKeeper = 4,
    kViewModeAddressBook = 5,
};
constexpr int kViewModeCount = 6;

// Pane ids of the views inside the main window: the view shown carries
// kViewPaneFirst, a hidden one kViewPaneFirst + 1 + its mode.
constexpr int kViewPaneFirst = 0xE900;

// The title of a view mode ("Home", "Mail", ...); empty for other values.
CString GetViewModeTitle(int mode);

// Base of the six views the document shows in the main window. Each area's
// view derives from it and overrides what concerns it.
class COrganizerView : public QWidget
{
    Q_OBJECT

public:
    COrganizerView(int mode, CTavmoraOrganizerDoc* document, QWidget* parent = nullptr);

    int GetViewMode() const { return m_mode; }
    CTavmoraOrganizerDoc* GetDocument() const { return m_document; }
    int GetPaneId() const { return m_paneId; }
    void SetPaneId(int id) { m_paneId = id; }
    // The main window the view shows in (it sets itself when it takes the
    // view in); null for a view on its own.
    void SetHost(IOrganizerHost* host) { m_host = COrganizerHostRef(host); }
    IOrganizerHost* GetHost() const { return m_host.Get(); }

    // Once, after the document created the view.
    virtual void OnInitialUpdate() {}
    // The document changed (for example its date range); hint 0 for all.
    virtual void OnUpdate(COrganizerView* sender, int hint);
    // Calendar views: take the planner options.
    virtual void ApplyPlannerOptions(const CPlannerOptions& options, bool redraw);
    // Calendar views: show only the sources of the mask (the calendar page's
    // checked sources), and take the sources' colours again after one changed.
    virtual void SetSourceMask(int /*mask*/) {}
    virtual void OnCalendarColorsChanged() {}
    // A folder chosen on the view's page of the navigation bar (the password
    // folder tree), after the view was shown; and the area's folders changed,
    // so the view reads its page again.
    virtual void OpenNavigationFolder(const CString& /*folderPath*/) {}
    virtual void OnNavigationFoldersChanged() {}
    // Calendar views: save the planner's content into the folder.
    virtual bool SaveArchiveFile(const CString& folder);
    // Grid views: close the column chooser when it is open.
    virtual void HideColumnChooser() {}
    // Lay the view out again for its size.
    virtual void RefreshLayout() {}
    // The pointer rests on an item of a ribbon gallery or colour list: a
    // live preview of that choice. Returns what the ribbon expects back.
    virtual std::intptr_t OnHighlightRibbonListItem(int /*id*/, int /*index*/) { return 0; }

private:
    int m_mode;
    CTavmoraOrganizerDoc* m_document;
    int m_paneId = 0;
    COrganizerHostRef m_host;
};

// The view of an area whose real view is not in place: its title only.
class CPlaceholderView : public COrganizerView
{
    Q_OBJECT

public:
    CPlaceholderView(int mode, CTavmoraOrganizerDoc* document, QWidget* parent = nullptr);
};
