// The calendar view's commands, context menus, options, caption and printing.

#include "calendar/CalendarCaption.h"
#include "calendar/GoogleCalendarSettings.h"
#include "calendar/MicrosoftCalendarSync.h"
#include "calendar/ui/CalendarBar.h"
#include "calendar/ui/CalendarCommandIds.h"
#include "calendar/ui/CalendarPlannerView.h"
#include "calendar/ui/GotoDayDialog.h"
#include "calendar/ui/PlannerClockIcons.h"
#include "calendar/ui/PlannerTooltipCtrl.h"
#include "calendar/ui/PrintTypeDlg.h"
#include "core/PlannerOptions.h"
#include "core/ui/OrganizerContextMenus.h"
#include "core/ui/TavmoraOrganizerApp.h"
#include "core/ui/TavmoraOrganizerDoc.h"
#include "platform/ui/ContextMenuManager.h"
#include "platform/ui/RibbonBar.h"
#include "platform/ui/planner/PlannerPrinter.h"
#include "platform/ui/planner/PlannerWidget.h"

#include <QtGui/QPagedPaintDevice>

#include <array>
#include <cmath>

namespace {

// The rows of the context-menu table: what a right-click on a kind of place
// opens in each layout (day, work week, week, month, schedule).
struct CalendarMenuRow
{
    // Indexed by the column that CalendarMenuLayoutColumn returns, not by the layout number
    // itself; the schedule is layout 5 but sits at index 4. An id of 0 means that no menu opens.
    std::array<int, 5> menus; // by layout 0, 1, 2, 3, 5
    // When set, ContextMenuFor copies the hit's date into m_contextDate, where Paste and Go to
    // This Day pick it up.
    bool keepsDate;
};

constexpr CalendarMenuRow kCalendarMenuNone{{0, 0, 0, 0, 0}, false};
constexpr CalendarMenuRow kCalendarMenuAppointment{{IDR_POPUP_PLANNER_APPOINTMENT, IDR_POPUP_PLANNER_APPOINTMENT,
                                                    IDR_POPUP_PLANNER_APPOINTMENT, IDR_POPUP_PLANNER_APPOINTMENT,
                                                    IDR_POPUP_PLANNER_APPOINTMENT},
                                                   false};
constexpr CalendarMenuRow kCalendarMenuTimeBar{{IDR_POPUP_PLANNER_TIME_BAR, IDR_POPUP_PLANNER_TIME_BAR,
                                                IDR_POPUP_PLANNER_TIME_BAR, IDR_POPUP_PLANNER_TIME_BAR,
                                                IDR_POPUP_PLANNER_TIME_BAR},
                                               false};
// The header above the days: captions of the day columns and of the schedule,
// the weekday names over the month.
constexpr CalendarMenuRow kCalendarMenuHeader{
    {IDR_POPUP_PLANNER_DAY, IDR_POPUP_PLANNER_WORK_WEEK, IDR_POPUP_PLANNER_WEEK, 0, IDR_POPUP_PLANNER_SCHEDULE}, true};
constexpr CalendarMenuRow kCalendarMenuAllDayBand{{IDR_POPUP_PLANNER_DAY, IDR_POPUP_PLANNER_WORK_WEEK,
                                                   IDR_POPUP_PLANNER_WEEK, IDR_POPUP_PLANNER_MONTH,
                                                   IDR_POPUP_PLANNER_TIME_BAR},
                                                  true};
// A day's own caption in a week or month box.
constexpr CalendarMenuRow kCalendarMenuDayCaption{{IDR_POPUP_PLANNER_DAY, IDR_POPUP_PLANNER_WORK_WEEK,
                                                   IDR_POPUP_PLANNER_WEEK, IDR_POPUP_PLANNER_MONTH,
                                                   IDR_POPUP_PLANNER_SCHEDULE},
                                                  true};
// Time slots, the free room of a day box, the more arrows.
constexpr CalendarMenuRow kCalendarMenuDayRoom{{IDR_POPUP_PLANNER_TIME_BAR, IDR_POPUP_PLANNER_TIME_BAR,
                                                IDR_POPUP_PLANNER_WEEK, IDR_POPUP_PLANNER_MONTH,
                                                IDR_POPUP_PLANNER_TIME_BAR},
                                               true};

// The layout matters for day captions alone; every other area has one row for all layouts, and the
// column within the row is chosen by the caller.
const CalendarMenuRow& CalendarMenuRowOf(PlannerArea area, int layout)
{
    switch (area) {
    case PlannerArea::Appointment:
        return kCalendarMenuAppointment;
    case PlannerArea::TimeBar:
        return kCalendarMenuTimeBar;
    case PlannerArea::DayCaption:
        // In the week and month layouts a day's caption belongs to its own box, elsewhere it is
        // part of the header. The month shows the difference: the caption row gives the month
        // menu, where the header row would give 0.
        return layout == kPlannerViewWeek || layout == kPlannerViewMonth ? kCalendarMenuDayCaption
                                                                         : kCalendarMenuHeader;
    // Over the month this row holds 0 but still keeps the date, so a right-click there opens
    // nothing and yet remembers the day.
    case PlannerArea::WeekdayCaption:
        return kCalendarMenuHeader;
    case PlannerArea::AllDayBand:
        return kCalendarMenuAllDayBand;
    case PlannerArea::Slot:
    case PlannerArea::DayCell:
    case PlannerArea::MoreArrow:
        return kCalendarMenuDayRoom;
    // Both places end at the empty row: no menu, and the remembered date stays untouched.
    case PlannerArea::Nowhere:
    case PlannerArea::WeekNumber:
        break;
    }
    return kCalendarMenuNone;
}

// Turns a layout into an index for CalendarMenuRow::menus. The order must match the order of the
// ids in the rows above; an unknown layout gives -1, which the caller has to catch before
// indexing.
int CalendarMenuLayoutColumn(int layout)
{
    switch (layout) {
    case kPlannerViewDay:
        return 0;
    case kPlannerViewWorkWeek:
        return 1;
    case kPlannerViewWeek:
        return 2;
    case kPlannerViewMonth:
        return 3;
    case kPlannerViewSchedule:
        return 4;
    default:
        return -1;
    }
}

// The result can be null when no application object exists; the callers below test for that and
// then do without it.
CTavmoraOrganizerApp* CalendarViewApp()
{
    return CTavmoraOrganizerApp::Instance();
}

// A picked background colour as the planner keeps it: white and none are
// the look's own.
std::uint32_t CalendarViewBackColorRef(const QColor& pick)
{
    // An invalid colour, meaning nothing was picked, ends in the same value as white does below.
    if (!pick.isValid())
        return 0xFF000000;
    // Red goes into the lowest byte and blue into the third, the reverse of QColor's own rgb()
    // order. Red 255, green 128, blue 0 gives 0x0080FF.
    const std::uint32_t ref = static_cast<std::uint32_t>(pick.red()) | (static_cast<std::uint32_t>(pick.green()) << 8)
                              | (static_cast<std::uint32_t>(pick.blue()) << 16);
    return ref == 0xFFFFFF ? 0xFF000000 : ref;
}

bool CalendarViewIsToday(const COleDateTime& date)
{
    // Compares the calendar day only; the time of day in the value plays no part.
    return date.ToQDate() == QDate::currentDate();
}

} // namespace

int CalendarContextMenuId(PlannerArea area, int layout)
{
    const int column = CalendarMenuLayoutColumn(layout);
    // In a layout without a column only appointments and the time bar get a menu, because their
    // rows hold the same id for every layout.
    if (column < 0)
        return area == PlannerArea::Appointment ? IDR_POPUP_PLANNER_APPOINTMENT
               : area == PlannerArea::TimeBar   ? IDR_POPUP_PLANNER_TIME_BAR
                                                : 0;
    // The column is between 0 and 4 here, so it fits the five entries of the row.
    return CalendarMenuRowOf(area, layout).menus[static_cast<std::size_t>(column)];
}

bool CalendarContextMenuKeepsDate(PlannerArea area, int layout)
{
    // Unlike the menu id, this needs no column, so the answer also holds for a layout that
    // CalendarMenuLayoutColumn does not know.
    return CalendarMenuRowOf(area, layout).keepsDate;
}

int CCalendarPlannerView::ContextMenuFor(const PlannerHitInfo& hit)
{
    const int layout = m_planner->GetType();
    // The date is stored before the menu is looked up and regardless of its result. A place whose
    // row does not keep dates leaves the date of an earlier click in m_contextDate.
    if (CalendarContextMenuKeepsDate(hit.area, layout))
        m_contextDate = hit.date;
    return CalendarContextMenuId(hit.area, layout);
}

void CCalendarPlannerView::OnPlannerContextMenu(const QPoint& globalPos, const PlannerHitInfo& hit)
{
    // A second request while a menu is open is dropped before it can change the selection or the
    // remembered date that the open menu's commands rely on.
    if (CContextMenuManager::IsPopupMenuOpen())
        return;
    // Open and Delete depend on the selection, so an unselected appointment under the cursor is
    // selected before the menu appears. A click on one that is already selected leaves a multiple
    // selection as it is.
    if (hit.IsAppointment() && !m_planner->IsAppointmentSelected(hit.appointment))
        m_planner->SelectAppointment(hit.appointment, false);
    const int menu = ContextMenuFor(hit);
    if (menu != 0)
        ShowOrganizerContextMenu(menu, globalPos, this);
}

// --- Options --------------------------------------------------------------

void CCalendarPlannerView::ApplyOptionChange(bool updateViews)
{
    // With updateViews false the caller has already changed the planner itself and only the
    // application needs to hear of it. With true, as for the time scale, the caller has written
    // the option alone and the views must still take it over.
    if (CTavmoraOrganizerApp* app = CalendarViewApp()) {
        app->ApplyPlannerOptions(false);
        if (updateViews)
            app->ApplyPlannerOptions(true);
    } else if (updateViews) {
        // Without an application object this view is the only one to serve, so it applies the
        // options to itself.
        ApplyPlannerOptions(GetPlannerOptions(), true);
    }
}

void CCalendarPlannerView::ApplyPlannerOptions(const CPlannerOptions& options, bool redraw)
{
    // Painting is held back until all options are in, so that no half-applied state shows, for
    // instance the new layout with the old hours.
    m_planner->setUpdatesEnabled(false);
    // The layout comes first because the switch further down reads the planner's type to decide
    // which settings apply. An unknown type in the options leaves the current layout alone.
    if (options.m_type != m_planner->GetType() && IsPlannerViewType(options.m_type)) {
        m_planner->SetType(options.m_type, false);
        UpdateCalendarCaption();
    }
    m_planner->SetBackgroundColor(options.m_backColor, true);
    // A stored value of -1 counts as no flags at all; passing it on as it stands would set every
    // bit.
    const int flags = options.m_drawFlags == -1 ? 0 : options.m_drawFlags;
    if (flags != m_planner->GetDrawFlags())
        m_planner->SetDrawFlags(flags, false);
    // The option is resolved with the locale first, and the comparison uses the resolved day, so
    // an unchanged result causes no work.
    const int firstDay = CCalendarBar::FirstDayOfWeekFor(options.m_firstDayOfWeek, QLocale());
    if (firstDay != m_planner->GetFirstDayOfWeek()) {
        m_planner->SetFirstDayOfWeek(firstDay, false);
        // The caption is built from the first and last visible day, which can move when the week
        // starts on another day.
        UpdateCalendarCaption();
    }
    m_planner->SetVisibleHours(options.m_viewHourFirst, options.m_viewHourLast, false);
    m_planner->SetWorkingHours(options.m_hourFirst, options.m_hourLast, false);
    // Only the settings of the layout now shown are handed over. Those of the other layouts stay
    // in the options until this method runs while such a layout is active.
    switch (m_planner->GetType()) {
    case kPlannerViewDay:
    case kPlannerViewWorkWeek:
    case kPlannerViewSchedule:
        m_planner->SetTimeScale(options.m_timeScale, false);
        break;
    case kPlannerViewWeek:
        m_planner->SetDrawTimeFinish(kPlannerViewWeek, options.m_weekDrawTimeFinish, false);
        m_planner->SetDrawTimeAsIcons(kPlannerViewWeek, options.m_weekDrawTimeIcons, false);
        break;
    case kPlannerViewMonth:
        m_planner->SetDrawTimeFinish(kPlannerViewMonth, options.m_monthDrawTimeFinish, false);
        m_planner->SetDrawTimeAsIcons(kPlannerViewMonth, options.m_monthDrawTimeIcons, false);
        m_planner->SetCompressWeekend(options.m_monthCompressWeekend, false);
        break;
    default:
        break;
    }
    // A null factory drops the custom clock icons; otherwise the planner gets a function that
    // makes a new CPlannerClockIcons whenever it is called.
    if (options.m_defaultClockIcons)
        m_planner->SetClockGlyphsFactory(nullptr);
    else
        m_planner->SetClockGlyphsFactory([]() { return std::make_unique<CPlannerClockIcons>(); });
    m_planner->setUpdatesEnabled(true);
    if (redraw)
        m_planner->viewport()->update();
    if (options.m_showToolTip != m_planner->GetToolTipMode()) {
        // The tooltip control is made once, the first time the provider mode is asked for, and is
        // given to the planner before the mode changes, so that the mode never starts without its
        // provider.
        if (options.m_showToolTip == kPlannerToolTipsProvider && !m_tooltip) {
            m_tooltip = new CPlannerTooltipCtrl(this);
            m_planner->SetToolTipProvider(m_tooltip);
        }
        m_planner->SetToolTipMode(options.m_showToolTip);
    }
}

// Carries the document's date range to the planner, then brings the options and the caption in
// line with what the planner made of it.
void CCalendarPlannerView::OnUpdate(COrganizerView* sender, int hint)
{
    COrganizerView::OnUpdate(sender, hint);
    CTavmoraOrganizerDoc* document = GetDocument();
    // Without a complete range the planner keeps its days, and the caption stays too.
    if (!document || !document->GetFirstDate().IsValid() || !document->GetLastDate().IsValid())
        return;
    m_planner->SetDateInterval(document->GetFirstDate().ToQDate(), document->GetLastDate().ToQDate(), true);
    CPlannerOptions& options = GetPlannerOptions();
    // Setting the interval can leave the planner in another layout than the options name, and then
    // the options follow the planner. Before the store has loaded the difference is ignored, so
    // that the type in the options is not overwritten early.
    if (m_planner->GetType() != options.m_type && m_store.IsLoaded()) {
        options.m_type = m_planner->GetType();
        ApplyOptionChange(false);
    }
    UpdateCalendarCaption();
}

void CCalendarPlannerView::OnPlannerTypeChanged()
{
    // The option must be written before the application is told: ApplyPlannerOptions compares it
    // with the planner's type, and an old value there would switch the planner back.
    GetPlannerOptions().m_type = m_planner->GetType();
    if (CTavmoraOrganizerApp* app = CalendarViewApp()) {
        app->ApplyPlannerOptions(false);
        app->ApplyPlannerOptions(true);
    }
    UpdateCalendarCaption();
}

void CCalendarPlannerView::UpdateCalendarCaption()
{
    IOrganizerHost* host = GetHost();
    CTavmoraOrganizerDoc* document = GetDocument();
    // The caption bar belongs to the host and serves other view modes as well, so the text is set
    // only while the calendar is the current mode. A missing document counts as calendar mode.
    if (!host || (document && document->GetViewMode() != kViewModeCalendar))
        return;
    host->SetCaptionBarText(FormatCalendarCaption(m_planner->GetType(), m_planner->GetFirstVisibleDay(),
                                                  m_planner->GetLastVisibleDay(), QLocale()));
}

// Previews a colour while the user moves over the colour list. Only the planner changes; the
// option is written by the command itself, so the stored colour can always be brought back.
std::intptr_t CCalendarPlannerView::OnHighlightRibbonListItem(int id, int index)
{
    if (id != ID_CALENDAR_COLOR)
        return 0;
    std::uint32_t color = GetPlannerOptions().m_backColor;
    // A negative index means that no colour is highlighted, and the stored colour set above is
    // shown again. The same happens without a ribbon or with an index past the end of the list.
    if (index >= 0) {
        if (CRibbonBar* ribbon = GetHost() ? GetHost()->GetRibbonBar() : nullptr) {
            const std::vector<RibbonElement*> elements = ribbon->FindElements(ID_CALENDAR_COLOR);
            if (!elements.empty() && index < elements.front()->colors.size())
                color = CalendarViewBackColorRef(elements.front()->colors.at(index));
        }
    }
    m_planner->SetBackgroundColor(color, true);
    return 0;
}

// --- Commands -------------------------------------------------------------

void CCalendarPlannerView::SetLayout(int type)
{
    // The list and the planner share one place, so the list has to give way before a layout can be
    // seen.
    ShowPlanner();
    m_planner->SetType(type, true);
}

void CCalendarPlannerView::ToggleDrawFlags(int bits)
{
    int flags = m_planner->GetDrawFlags();
    // The flag means that the bar is absent. Its state is read through the mask
    // kPlannerDurationBarSwitch, as the command's check mark does, while only
    // kPlannerDrawNoDurationBar is set or cleared. The other flags are simply flipped.
    if (bits == kPlannerDrawNoDurationBar)
        flags = (flags & kPlannerDurationBarSwitch) != 0 ? flags & ~kPlannerDrawNoDurationBar
                                                         : flags | kPlannerDrawNoDurationBar;
    else
        flags ^= bits;
    m_planner->SetDrawFlags(flags, true);
    GetPlannerOptions().m_drawFlags = flags;
    ApplyOptionChange(false);
}

void CCalendarPlannerView::GotoDate()
{
    CGotoDayDialog dialog(m_planner->GetDate(), m_planner->GetType(), m_planner->GetFirstDayOfWeek(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const int type = dialog.GetViewType();
    const COleDateTime date = dialog.GetDate();
    // Dates are held as fractions of a day, so they are compared with a tolerance of half a second
    // instead of exactly. Two dates that are both invalid count as the same when their status
    // agrees.
    const bool sameDate = date.GetStatus() == m_planner->GetDate().GetStatus()
                          && (!date.IsValid() || std::fabs((date - m_planner->GetDate()).GetTotalSeconds()) < 0.5);
    if (type == m_planner->GetType() && sameDate)
        return;
    // The layout is changed before the date so that the date is placed in the layout it was chosen
    // for. Both calls pass false, and one repaint at the end covers them.
    if (type != m_planner->GetType() && IsPlannerViewType(type)) {
        m_planner->SetType(type, false);
        GetPlannerOptions().m_type = type;
        ApplyOptionChange(false);
    }
    if (date.IsValid())
        m_planner->SetDate(date, false);
    m_planner->viewport()->update();
}

void CCalendarPlannerView::GotoThisDay()
{
    COleDateTime date = m_contextDate;
    // An empty COleDateTime is valid and holds day 0, so validity alone does not show whether a
    // date was remembered. The value times 86400 is in seconds, and less than half a second from
    // zero counts as none; the planner's own date then serves.
    if (!date.IsValid() || std::fabs(static_cast<double>(date)) * 86400.0 < 0.5)
        date = m_planner->GetDate();
    // The remembered date is good for one use; left in place, it would also direct a later Paste.
    m_contextDate = COleDateTime();
    SetLayout(kPlannerViewDay);
    // OnUpdate takes the planner's days from the document, so the range has to be set there; one
    // set on the planner alone would be replaced at the next update. Without a document the
    // planner is set directly.
    if (CTavmoraOrganizerDoc* document = GetDocument())
        document->SetDateRange(date, date);
    else
        m_planner->SetDateInterval(date.ToQDate(), date.ToQDate());
}

int CCalendarPlannerView::GetPrintPreselection() const
{
    switch (m_planner->GetType()) {
    case kPlannerViewDay:
    case kPlannerViewSchedule:
        // The day and schedule layouts can show several days. A single visible day starts with the
        // daily style, while three days side by side start with the two-fold style.
        return m_planner->GetFirstVisibleDay() == m_planner->GetLastVisibleDay() ? CPlannerPrinter::kDaily
                                                                                 : CPlannerPrinter::kTwoFold;
    case kPlannerViewWorkWeek:
    case kPlannerViewWeek:
        return CPlannerPrinter::kWeeklyAgenda;
    case kPlannerViewMonth:
        return CPlannerPrinter::kMonthly;
    default:
        return CPlannerPrinter::kDaily;
    }
}

int CCalendarPlannerView::PrintTo(QPagedPaintDevice& device, int style) const
{
    // Goes through the same printer as OnPrint, but the caller supplies the device and the style,
    // so no dialog appears.
    return CPlannerPrinter::ForPlanner(*m_planner, style).Print(device);
}

void CCalendarPlannerView::OnPrint()
{
    CPrintTypeDlg dialog(this);
    // The dialog opens on the style that suits the layout; what is printed is the style it holds
    // when accepted, and cancelling prints nothing.
    dialog.SetPrintType(GetPrintPreselection());
    if (dialog.exec() != QDialog::Accepted)
        return;
    CPlannerPrinter::ForPlanner(*m_planner, dialog.GetPrintType()).PrintWithDialog(this);
}

// Registers what each command does. The handlers keep a pointer to the view, which holds because
// the map is a member of the view. Most toggles change the planner first, then copy the new state
// into the options, then report it through ApplyOptionChange(false).
void CCalendarPlannerView::BuildCommandMap()
{
    m_commands.On(ID_CALENDAR_COMPRESS_WEEKEND, [this]() {
        m_planner->SetCompressWeekend(!m_planner->IsCompressWeekend(), true);
        // The option takes the state read back from the planner, so the two agree whatever the
        // planner made of the request.
        GetPlannerOptions().m_monthCompressWeekend = m_planner->IsCompressWeekend();
        ApplyOptionChange(false);
    });
    m_commands.On(ID_CALENDAR_VIEW_DURATION, [this]() { ToggleDrawFlags(kPlannerDrawNoDurationBar); });
    m_commands.On(ID_CALENDAR_APPOINTMENT_GRADIENT, [this]() { ToggleDrawFlags(kPlannerDrawGradient); });
    m_commands.On(ID_CALENDAR_ROUNDED_CORNERS, [this]() { ToggleDrawFlags(kPlannerDrawRoundedCorners); });
    // The week and the month each keep whether times are clocks and whether
    // end times show; the option of the layout shown takes the new value.
    const auto toggleTimeDrawing = [this](bool (CPlannerWidget::*get)(int) const,
                                          void (CPlannerWidget::*set)(int, bool, bool), bool CPlannerOptions::*week,
                                          bool CPlannerOptions::*month) {
        // Any layout other than the week writes the month's option, so this relies on the update
        // handlers, which enable both commands in the week and month layouts only.
        const int type = m_planner->GetType();
        const bool on = !(m_planner->*get)(type);
        (m_planner->*set)(type, on, true);
        GetPlannerOptions().*(type == kPlannerViewWeek ? week : month) = on;
        ApplyOptionChange(false);
    };
    // The helper is a local variable and is captured by copy, because the handler runs long after
    // this function has returned.
    m_commands.On(ID_CALENDAR_DRAW_TIME_AS_ICONS, [toggleTimeDrawing]() {
        toggleTimeDrawing(&CPlannerWidget::IsDrawTimeAsIcons, &CPlannerWidget::SetDrawTimeAsIcons,
                          &CPlannerOptions::m_weekDrawTimeIcons, &CPlannerOptions::m_monthDrawTimeIcons);
    });
    m_commands.On(ID_CALENDAR_SHOW_END_TIME, [toggleTimeDrawing]() {
        toggleTimeDrawing(&CPlannerWidget::IsDrawTimeFinish, &CPlannerWidget::SetDrawTimeFinish,
                          &CPlannerOptions::m_weekDrawTimeFinish, &CPlannerOptions::m_monthDrawTimeFinish);
    });
    m_commands.On(ID_CALENDAR_GOTO_DATE, [this]() { GotoDate(); });
    m_commands.On(ID_CALENDAR_GOTO_THIS_DAY, [this]() { GotoThisDay(); });
    m_commands.On(ID_CALENDAR_GOTO_TODAY, [this]() { m_planner->SetDate(COleDateTime::GetCurrentTime(), true); });
    const std::pair<int, int> layouts[] = {{ID_CALENDAR_VIEW_DAY, kPlannerViewDay},
                                           {ID_CALENDAR_VIEW_WORK_WEEK, kPlannerViewWorkWeek},
                                           {ID_CALENDAR_VIEW_WEEK, kPlannerViewWeek},
                                           {ID_CALENDAR_VIEW_MONTH, kPlannerViewMonth},
                                           {ID_CALENDAR_VIEW_SCHEDULE, kPlannerViewSchedule}};
    // The layout is copied into each handler under its own name: the handler outlives the loop,
    // and C++17 does not let a lambda capture a structured binding directly.
    for (const auto& [id, type] : layouts)
        m_commands.On(id, [this, type = type]() { SetLayout(type); });
    const struct
    {
        int id;
        bool allDay;
        bool recurring;
    } news[] = {{ID_CALENDAR_NEW_APPOINTMENT, false, false},
                {ID_CALENDAR_NEW_APPOINTMENT_ITEM, false, false},
                {ID_CALENDAR_NEW_EVENT, true, false},
                {ID_CALENDAR_NEW_RECURRING_APPOINTMENT, false, true},
                {ID_CALENDAR_NEW_RECURRING_EVENT, true, true}};
    for (const auto& entry : news)
        m_commands.On(entry.id, [this, allDay = entry.allDay, recurring = entry.recurring]() {
            // The calendar is loaded before the editor opens, since the command may be the first
            // use of the calendar. Then the date of an earlier right-click is dropped, so that it
            // does not linger for a later Paste.
            EnsureCalendarLoaded();
            m_contextDate = COleDateTime();
            OpenAppointmentEditor(nullptr, allDay, recurring);
        });
    m_commands.On(ID_CALENDAR_OPEN, [this]() { OpenSelected(); });
    m_commands.On(ID_CALENDAR_DELETE, [this]() { DeleteSelected(true); });
    m_commands.On(ID_CALENDAR_TOGGLE_TOOLTIPS, [this]() {
        // Any mode that shows tooltips, the provider's included, is switched off, and switching on
        // again gives the plain ones. The provider mode returns only through the options.
        const int mode =
            m_planner->GetToolTipMode() == kPlannerToolTipsOff ? kPlannerToolTipsPlain : kPlannerToolTipsOff;
        m_planner->SetToolTipMode(mode);
        GetPlannerOptions().m_showToolTip = mode;
        ApplyOptionChange(false);
    });
    m_commands.OnRange(ID_CALENDAR_TIME_SCALE_5, ID_CALENDAR_TIME_SCALE_60, [this](int id) {
        // The scale counts down from the end of the id range: the 60 command gives 0, the id just
        // below it gives 1, and the 5 command gives the highest value. The ids must therefore stay
        // consecutive and in this order.
        GetPlannerOptions().m_timeScale = ID_CALENDAR_TIME_SCALE_60 - id;
        ApplyOptionChange(true);
    });
    // Running this command has no effect of its own; the scale is chosen through the range above.
    m_commands.On(ID_CALENDAR_TIME_SCALE, []() {});
    m_commands.On(ID_CALENDAR_COLOR, [this]() {
        CRibbonBar* ribbon = GetHost() ? GetHost()->GetRibbonBar() : nullptr;
        // Without a ribbon element for the command there is no picked colour to read, so the
        // background and the option stay as they are.
        if (!ribbon || ribbon->FindElements(ID_CALENDAR_COLOR).empty())
            return;
        const std::uint32_t color = CalendarViewBackColorRef(ribbon->ElementColor(ID_CALENDAR_COLOR));
        m_planner->SetBackgroundColor(color, true);
        GetPlannerOptions().m_backColor = color;
    });
    m_commands.On(ID_CALENDAR_SYNC_GOOGLE, [this]() { SyncGoogle(); });
    m_commands.On(ID_CALENDAR_SYNC_MICROSOFT, [this]() { SyncMicrosoft(); });
    m_commands.On(ID_CALENDAR_VIEW_LIST, [this]() { OnListAllAppointments(); });
    m_commands.On(ID_EDIT_CUT, [this]() { m_planner->Cut(); });
    m_commands.On(ID_EDIT_COPY, [this]() { m_planner->Copy(); });
    m_commands.On(ID_EDIT_PASTE, [this]() {
        if (!m_planner->CanPaste())
            return;
        COleDateTime at = m_contextDate;
        // A remembered date of zero means none, as in GotoThisDay, and is marked invalid so that
        // Paste is not told to use day 0 as its target.
        if (!at.IsValid() || std::fabs(static_cast<double>(at)) * 86400.0 < 0.5)
            at.SetStatus(COleDateTime::invalid);
        m_planner->Paste(at);
        // The date served this paste only; the next one needs a new right-click to be directed to
        // a day.
        m_contextDate = COleDateTime();
    });
    m_commands.On(ID_FILE_PRINT, [this]() { OnPrint(); });
    m_commands.On(ID_FILE_PRINT_DIRECT, [this]() { OnPrint(); });
    // The preview asks for no style and takes the one the print dialog would start with.
    m_commands.On(ID_FILE_PRINT_PREVIEW,
                  [this]() { CPlannerPrinter::ForPlanner(*m_planner, GetPrintPreselection()).ShowPreview(this); });
}

// Registers how each command looks: enabled, checked or chosen. The handlers read the current
// state whenever they are called, so a change made elsewhere needs no extra step to show up here.
void CCalendarPlannerView::BuildCommandUpdates()
{
    // Captured by copy in the handlers below, since it is a local variable and they run after this
    // function has ended.
    const auto layoutIn = [this](std::initializer_list<int> types) {
        const int type = m_planner->GetType();
        return std::find(types.begin(), types.end(), type) != types.end();
    };
    m_commands.OnUpdate(ID_CALENDAR_COMPRESS_WEEKEND, [this, layoutIn](CCmdUI& ui) {
        ui.Enable(layoutIn({kPlannerViewMonth}));
        ui.SetCheck(m_planner->IsCompressWeekend() ? 1 : 0);
    });
    m_commands.OnUpdate(ID_CALENDAR_VIEW_DURATION, [this, layoutIn](CCmdUI& ui) {
        ui.Enable(layoutIn({kPlannerViewDay, kPlannerViewWorkWeek}));
        // The check is inverted because the flags say that the bar is missing: no bit of the mask
        // set means that the bar shows and the command is checked.
        ui.SetCheck((m_planner->GetDrawFlags() & kPlannerDurationBarSwitch) == 0 ? 1 : 0);
    });
    m_commands.OnUpdate(ID_CALENDAR_APPOINTMENT_GRADIENT, [this](CCmdUI& ui) {
        ui.SetCheck((m_planner->GetDrawFlags() & kPlannerDrawGradient) != 0 ? 1 : 0);
    });
    m_commands.OnUpdate(ID_CALENDAR_ROUNDED_CORNERS, [this](CCmdUI& ui) {
        ui.SetCheck((m_planner->GetDrawFlags() & kPlannerDrawRoundedCorners) != 0 ? 1 : 0);
    });
    m_commands.OnUpdate(ID_CALENDAR_DRAW_TIME_AS_ICONS, [this, layoutIn](CCmdUI& ui) {
        ui.Enable(layoutIn({kPlannerViewWeek, kPlannerViewMonth}));
        ui.SetCheck(m_planner->IsDrawTimeAsIcons(m_planner->GetType()) ? 1 : 0);
    });
    m_commands.OnUpdate(ID_CALENDAR_SHOW_END_TIME, [this, layoutIn](CCmdUI& ui) {
        ui.Enable(layoutIn({kPlannerViewWeek, kPlannerViewMonth}));
        ui.SetCheck(m_planner->IsDrawTimeFinish(m_planner->GetType()) ? 1 : 0);
    });
    m_commands.OnUpdate(ID_CALENDAR_GOTO_DATE, [](CCmdUI& ui) { ui.Enable(true); });
    // Offered where a day is one box among many; the handler then opens that day in the day
    // layout.
    m_commands.OnUpdate(ID_CALENDAR_GOTO_THIS_DAY, [layoutIn](CCmdUI& ui) {
        ui.Enable(layoutIn({kPlannerViewWeek, kPlannerViewMonth}));
    });
    m_commands.OnUpdate(ID_CALENDAR_GOTO_TODAY,
                        [this](CCmdUI& ui) { ui.Enable(!CalendarViewIsToday(m_planner->GetDate())); });
    const std::pair<int, int> layouts[] = {{ID_CALENDAR_VIEW_DAY, kPlannerViewDay},
                                           {ID_CALENDAR_VIEW_WORK_WEEK, kPlannerViewWorkWeek},
                                           {ID_CALENDAR_VIEW_WEEK, kPlannerViewWeek},
                                           {ID_CALENDAR_VIEW_MONTH, kPlannerViewMonth},
                                           {ID_CALENDAR_VIEW_SCHEDULE, kPlannerViewSchedule}};
    for (const auto& [id, type] : layouts)
        m_commands.OnUpdate(id, [this, type = type](CCmdUI& ui) {
            ui.Enable(true);
            // The planner keeps its layout behind the list, so in list mode no layout is marked,
            // although GetType still names one.
            ui.SetRadio(!m_listMode && m_planner->GetType() == type);
        });
    for (int id : {ID_CALENDAR_NEW_APPOINTMENT, ID_CALENDAR_NEW_APPOINTMENT_ITEM, ID_CALENDAR_NEW_EVENT,
                   ID_CALENDAR_NEW_RECURRING_APPOINTMENT, ID_CALENDAR_NEW_RECURRING_EVENT})
        m_commands.OnUpdate(id, [this](CCmdUI& ui) { ui.Enable(!m_planner->IsReadOnly()); });
    // Opening needs exactly one selected appointment, while deleting below accepts any number from
    // one up.
    m_commands.OnUpdate(ID_CALENDAR_OPEN,
                        [this](CCmdUI& ui) { ui.Enable(m_planner->GetSelectedAppointments().size() == 1); });
    m_commands.OnUpdate(ID_CALENDAR_DELETE,
                        [this](CCmdUI& ui) { ui.Enable(!m_planner->GetSelectedAppointments().empty()); });
    m_commands.OnUpdate(ID_CALENDAR_TOGGLE_TOOLTIPS, [this](CCmdUI& ui) {
        ui.Enable(true);
        ui.SetCheck(m_planner->GetToolTipMode());
    });
    m_commands.OnUpdateRange(ID_CALENDAR_TIME_SCALE_5, ID_CALENDAR_TIME_SCALE_60, [this, layoutIn](CCmdUI& ui) {
        ui.Enable(layoutIn({kPlannerViewDay, kPlannerViewWorkWeek, kPlannerViewSchedule}));
        // The reverse of the handler's calculation: scale 0 checks the 60 command, and scale 1 the
        // id just below it.
        ui.SetCheck(m_planner->GetTimeScale() == ID_CALENDAR_TIME_SCALE_60 - ui.m_nID ? 1 : 0);
    });
    m_commands.OnUpdate(ID_CALENDAR_TIME_SCALE, [layoutIn](CCmdUI& ui) {
        ui.Enable(layoutIn({kPlannerViewDay, kPlannerViewWorkWeek, kPlannerViewSchedule}));
    });
    m_commands.OnUpdate(ID_CALENDAR_COLOR, [](CCmdUI& ui) { ui.Enable(true); });
    m_commands.OnUpdate(ID_CALENDAR_SYNC_GOOGLE, [](CCmdUI& ui) { ui.Enable(IsGoogleCalendarConfigured()); });
    m_commands.OnUpdate(ID_CALENDAR_SYNC_MICROSOFT,
                        [](CCmdUI& ui) { ui.Enable(HasMicrosoftCalendarAccount(nullptr)); });
    m_commands.OnUpdate(ID_CALENDAR_VIEW_LIST, [this](CCmdUI& ui) {
        ui.Enable(true);
        ui.SetCheck(m_listMode ? 1 : 0);
    });
    // In list mode the planner is out of sight but can still hold a selection, so cut, copy and
    // paste are disabled to keep them from acting on appointments the user does not see.
    m_commands.OnUpdate(ID_EDIT_CUT, [this](CCmdUI& ui) { ui.Enable(!m_listMode && m_planner->CanCut()); });
    m_commands.OnUpdate(ID_EDIT_COPY, [this](CCmdUI& ui) { ui.Enable(!m_listMode && m_planner->CanCopy()); });
    m_commands.OnUpdate(ID_EDIT_PASTE, [this](CCmdUI& ui) { ui.Enable(!m_listMode && m_planner->CanPaste()); });
}
