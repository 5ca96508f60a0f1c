/*
 * Supplies the state and default behaviour that the views share: a base view whose default
 * reactions are at most a repaint, and a placeholder that centres its mode's title.
 */
#include "core/ui/OrganizerView.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

CString GetViewModeTitle(int mode)
{
    // Indexed by mode, so the order must follow ViewMode; kViewModeNone (-1) or 6 falls outside
    // and gives an empty title.
    static const wchar_t* const titles[kViewModeCount] = {
        L"Home", L"Mail", L"Calendar", L"Tasks", L"Password Keeper", L"Address Book"};
    return mode >= 0 && mode < kViewModeCount ? CString(titles[mode]) : CString(L"");
}

COrganizerView::COrganizerView(int mode, CTavmoraOrganizerDoc* document, QWidget* parent)
    : QWidget(parent), m_mode(mode), m_document(document), m_paneId(kViewPaneFirst + mode)
{}

void COrganizerView::OnUpdate(COrganizerView*, int)
{
    // Sender and hint are ignored here; a view that can redraw less overrides this.
    update();
}

void COrganizerView::ApplyPlannerOptions(const CPlannerOptions&, bool redraw)
{
    if (redraw)
        update();
}

bool COrganizerView::SaveArchiveFile(const CString&)
{
    // False tells the caller that nothing was saved.
    return false;
}

CPlaceholderView::CPlaceholderView(int mode, CTavmoraOrganizerDoc* document, QWidget* parent)
    : COrganizerView(mode, document, parent)
{
    static const char* const names[kViewModeCount] = {"HomeView",  "MailView",           "CalendarView",
                                                      "TasksView", "PasswordKeeperView", "AddressBookView"};
    // A mode out of range still gets an object name, "View".
    setObjectName(QLatin1String(mode >= 0 && mode < kViewModeCount ? names[mode] : "View"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(GetViewModeTitle(mode), this);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
}
