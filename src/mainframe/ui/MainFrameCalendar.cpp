#include "mainframe/ui/MainFrame.h"

#include "calendar/ui/CalendarBar.h"
#include "core/PlannerOptions.h"
#include "core/ui/OrganizerView.h"
#include "core/ui/TavmoraOrganizerDoc.h"
#include "mainframe/ui/OutlookBar.h"

namespace {

// The document's calendar view when it was made; the notices are dropped
// while there is none (the view reads the sources when it is made).
COrganizerView* CalendarViewOf(CTavmoraOrganizerDoc* document)
{
    return document ? document->GetView(kViewModeCalendar) : nullptr;
}

} // namespace

void CMainFrame::ConnectCalendarRelays()
{
    connect(m_navigation, &COutlookBar::CalendarSourcesChanged, this, [this](int mask) {
        if (COrganizerView* view = CalendarViewOf(m_document))
            view->SetSourceMask(mask);
    });
    connect(m_navigation, &COutlookBar::CalendarColorsChanged, this, [this]() {
        if (COrganizerView* view = CalendarViewOf(m_document))
            view->OnCalendarColorsChanged();
    });
}

// The calendar page's month calendar and source list take the options.
void CMainFrame::ApplyCalendarOptions()
{
    if (auto* page = qobject_cast<CCalendarBar*>(GetNavigationPage(kViewModeCalendar)))
        page->ApplyCalendarOptions(GetPlannerOptions());
}
