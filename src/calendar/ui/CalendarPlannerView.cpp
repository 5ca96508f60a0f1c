/*
 * Shows the calendar in a planner widget drawn from an in-memory appointment storage, which
 * m_store fills from the stored rows and writes back. Loading waits for the first show or the
 * first command that needs appointments; EnsureCalendarLoaded then does it once. A change the
 * storage reports travels through m_observer to RequestSave, which posts UM_CALENDAR_SAVE, and
 * OnSaveCalendar writes the rows when that message arrives. Editors for existing appointments are
 * tracked by entry id and occurrence date, so opening one again raises its window. A sync first
 * shows all sources, works on the storage, then saves and rebuilds the planner from the rows.
 */
#include "calendar/ui/CalendarPlannerView.h"

#include "calendar/Appointment.h"
#include "calendar/CalendarConversion.h"
#include "calendar/CalendarSources.h"
#include "calendar/GoogleCalendarSettings.h"
#include "calendar/GoogleCalendarSync.h"
#include "calendar/MicrosoftCalendarSync.h"
#include "calendar/ui/AppointmentFrame.h"
#include "calendar/ui/CalendarBar.h"
#include "calendar/ui/CalendarCommandIds.h"
#include "calendar/ui/PlannerClockIcons.h"
#include "calendar/ui/PlannerTooltipCtrl.h"
#include "calendar/ui/RecurrenceConfirmDlg.h"
#include "core/PlannerOptions.h"
#include "core/ui/TavmoraOrganizerApp.h"
#include "core/ui/TavmoraOrganizerDoc.h"
#include "home/ui/HomePublic.h"
#include "platform/Prompter.h"
#include "platform/ui/planner/MonthCalendarWidget.h"
#include "platform/ui/planner/PlannerWidget.h"

#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTableView>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cwctype>

namespace {

// One question shared by all calendar views of the process, empty until a test sets it.
CCalendarPlannerView::RecurrenceQuestion& CalendarViewRecurrenceQuestion()
{
    static CCalendarPlannerView::RecurrenceQuestion question;
    return question;
}

CalendarDeleteChoice AskCalendarRecurrence(const CString& description, bool open, QWidget* parent)
{
    // A question that was set answers in place of the dialog, so no modal window opens.
    if (CalendarViewRecurrenceQuestion())
        return CalendarViewRecurrenceQuestion()(description, open);
    CRecurrenceConfirmDlg dialog(description, open, parent);
    if (dialog.exec() != QDialog::Accepted)
        return CalendarDeleteChoice::Cancel;
    // Answer 1 means the single occurrence; any other answer of an accepted dialog counts as the
    // whole series.
    return dialog.GetAnswer() == 1 ? CalendarDeleteChoice::Occurrence : CalendarDeleteChoice::Series;
}

// Within half a second, with the same validity.
bool CalendarViewSameTime(const COleDateTime& a, const COleDateTime& b)
{
    if (a.GetStatus() != b.GetStatus())
        return false;
    // Two invalid times of the same status are equal without subtracting them. For valid ones, 0.4
    // seconds apart still matches and 0.5 does not, which absorbs the rounding of times kept as
    // fractions of a day.
    return !a.IsValid() || std::fabs((a - b).GetTotalSeconds()) < 0.5;
}

// The full hour at which a day's work starts: the fraction is cut off and the hour kept within 0
// to 23. 8.5 gives 8:00, and 24 gives 23:00 rather than an invalid time.
COleDateTime CalendarViewWorkingHourOf(const QDate& day, double hour)
{
    const int whole = static_cast<int>(hour);
    return COleDateTime(day.year(), day.month(), day.day(), std::clamp(whole, 0, 23), 0, 0);
}

// The key an editor window is registered under: the entry id (the case of
// its letters aside), and the date of an occurrence. A rebuild of the
// storage keeps both, so a window stays found across it.
QString CalendarViewEditorKeyText(const PlannerKey& key)
{
    // The id "ab1" gives "AB1"; an occurrence of it adds "|" and its ISO date, so a series and its
    // occurrences have separate windows.
    QString text = key.entryId.q().toUpper();
    if (key.IsOccurrence())
        text += QLatin1Char('|') + key.occurrenceDate.ToQDate().toString(Qt::ISODate);
    return text;
}

} // namespace

void CCalendarPlannerView::SetRecurrenceQuestionForTesting(RecurrenceQuestion question)
{
    CalendarViewRecurrenceQuestion() = std::move(question);
}

CCalendarPlannerView::CCalendarPlannerView(CTavmoraOrganizerDoc* document, QWidget* parent)
    : COrganizerView(kViewModeCalendar, document, parent),
      m_storage(&NewCalendarEntryId),
      m_observer(m_storage),
      m_store(m_storage)
{
    setObjectName(QStringLiteral("CalendarPlannerView"));
    m_storage.SetObserver(&m_observer);
    // Runs for the changes the observer reports. RequestSave drops the request while the calendar
    // is loading, so this need not tell a load from an edit.
    m_observer.SetChangedCallback([this]() {
        SetModified();
        RequestSave();
    });
    // The false picks the delete form of the question; OpenAppointmentEditor asks the same
    // question with true for opening.
    m_observer.SetDeleteQuestion([this](const CPlannerAppointment& occurrence) {
        return AskCalendarRecurrence(occurrence.GetDescription(), false, this);
    });

    m_stack = new QStackedWidget(this);
    m_planner = new CPlannerWidget(m_storage, m_stack);
    m_planner->setObjectName(QStringLiteral("CalendarPlanner"));
    // The planner knows only CPlannerAppointment. The cast finds the program's own type, whose
    // display colour is worked out elsewhere; other appointments keep their background colour.
    m_planner->SetAppointmentColorProvider([](const CPlannerAppointment& appointment) {
        const auto* own = dynamic_cast<const CAppointment*>(&appointment);
        return own ? GetAppointmentDisplayColor(*own) : appointment.GetBackgroundColor();
    });
    m_planner->SetArchiveClasses(CAppointment::ArchiveClasses());
    m_stack->addWidget(m_planner);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);

    m_messages.On(UM_CALENDAR_SAVE, [this](CPostedMessage&) -> std::intptr_t {
        OnSaveCalendar();
        return 0;
    });
    ConnectPlanner();
    BuildCommandMap();
    BuildCommandUpdates();
}

CCalendarPlannerView::~CCalendarPlannerView()
{
    // The navigation page is held by the host and can outlive this view, so its month calendar
    // must let go of the planner before the planner is deleted below.
    if (CCalendarBar* page = CalendarPage())
        page->GetMonthCalendar()->SetPlanner(nullptr);
    if (CTavmoraOrganizerDoc* document = GetDocument())
        document->CloseEditorWindows(this);
    // Windows the document has already destroyed read as null through QPointer and are skipped;
    // this closes those still open.
    for (const QPointer<QWidget>& editor : std::as_const(m_editors))
        if (editor)
            editor->close();
    // The observer's callbacks capture this view, so they are cut off before the view is taken
    // apart.
    m_storage.SetObserver(nullptr);
    // The planner listens to the storage, which is a member and goes before
    // the child widgets would: the planner goes first.
    delete m_planner;
    m_planner = nullptr;
}

void CCalendarPlannerView::ConnectPlanner()
{
    connect(m_planner, &CPlannerWidget::DoubleClicked, this, &CCalendarPlannerView::OnPlannerDoubleClick);
    connect(m_planner, &CPlannerWidget::KeyPressed, this,
            [this](int key, Qt::KeyboardModifiers) { OnPlannerKeyDown(key); });
    connect(m_planner, &CPlannerWidget::ContextMenuRequested, this, &CCalendarPlannerView::OnPlannerContextMenu);
    connect(m_planner, &CPlannerWidget::TypeChanged, this, [this](int) { OnPlannerTypeChanged(); });
    connect(m_planner, &CPlannerWidget::DateChanged, this, [this]() { UpdateCalendarCaption(); });
}

bool CCalendarPlannerView::event(QEvent* event)
{
    // Posted messages such as UM_CALENDAR_SAVE are handled here; an event that m_messages does not
    // take goes on to the base class.
    if (m_messages.Dispatch(event))
        return true;
    return COrganizerView::event(event);
}

void CCalendarPlannerView::showEvent(QShowEvent* event)
{
    COrganizerView::showEvent(event);
    EnsureCalendarLoaded();
    UpdateCalendarCaption();
}

void CCalendarPlannerView::OnInitialUpdate()
{
    // The page goes in before the load, because EnsureCalendarLoaded links the page's month
    // calendar to the planner and has nothing to link without a page.
    InstallCalendarPage();
    if (isVisible())
        EnsureCalendarLoaded();
}

// The navigation bar's Calendar page is this view's; the view puts it in
// place the first time it is made and links the planner to its month.
void CCalendarPlannerView::InstallCalendarPage()
{
    IOrganizerHost* host = GetHost();
    if (!host)
        return;
    CCalendarBar* page = CalendarPage();
    if (!page) {
        page = new CCalendarBar;
        host->SetNavigationPage(kViewModeCalendar, page);
    }
    // The unique connection lets this method run again on an existing page without the slot being
    // called twice per selection. Qt can only detect the duplicate because the slot is a member
    // function, not a lambda.
    connect(page, &CCalendarBar::SelectedDaysChanged, this, &CCalendarPlannerView::OnCalendarDaysSelected,
            Qt::UniqueConnection);
    // The boxes take the mask from m_store; setting it this way posts nothing back to the view.
    page->SetSourceMask(m_store.GetSourceMask());
}

// The days chosen in the page's month calendar: the planner shows them.
void CCalendarPlannerView::OnCalendarDaysSelected(const QList<QDate>& days)
{
    // Without this check minmax_element would return end iterators, and reading them below would
    // be undefined.
    if (days.isEmpty())
        return;
    // The days need not come in order. The planner gets one unbroken interval: choosing the 3rd,
    // 5th and 9th shows the 3rd to the 9th, days in between included.
    const auto [first, last] = std::minmax_element(days.begin(), days.end());
    ShowPlanner();
    // With a document the range is set there; the planner is set directly only when there is none.
    if (CTavmoraOrganizerDoc* document = GetDocument())
        document->SetDateRange(COleDateTime::FromDate(*first), COleDateTime::FromDate(*last));
    else
        m_planner->SetDateInterval(*first, *last);
}

// Null without a host, before the page is installed, or when the page in that place is of another
// type, so callers test the result.
CCalendarBar* CCalendarPlannerView::CalendarPage() const
{
    IOrganizerHost* host = GetHost();
    return host ? qobject_cast<CCalendarBar*>(host->GetNavigationPage(kViewModeCalendar)) : nullptr;
}

void CCalendarPlannerView::LinkMonthCalendar()
{
    if (CCalendarBar* page = CalendarPage())
        page->GetMonthCalendar()->SetPlanner(m_planner);
}

void CCalendarPlannerView::SetModified(bool modified)
{
    if (CTavmoraOrganizerDoc* document = GetDocument())
        document->SetModifiedFlag(modified);
}

// --- Loading and saving -------------------------------------------------------

bool CCalendarPlannerView::EnsureCalendarLoaded()
{
    // The load is tried once. Later calls only report how it ended, so a failed load is not
    // repeated from here.
    if (!m_needsFirstLoad)
        return m_store.IsLoaded();
    // Cleared before the work starts: a message box shown during the load runs an event loop, and
    // a call arriving then must not start a second load.
    m_needsFirstLoad = false;
    // While this is set RequestSave ignores requests, so filling the storage does not post a save
    // of what is just being read.
    m_store.SetLoading(true);
    LinkMonthCalendar();
    ApplyPlannerOptions(GetPlannerOptions(), false);
    m_planner->SetDate(COleDateTime::GetCurrentTime(), false);
    const bool loaded = LoadCalendarFromStorage();
    m_store.SetLoading(false);
    return loaded;
}

bool CCalendarPlannerView::LoadCalendarFromStorage()
{
    CString error;
    CString notice;
    // A failure ends here, before the cached Google events are merged; a notice, by contrast,
    // accompanies a load that succeeded.
    if (!m_store.LoadCalendarFromStorage(error, notice)) {
        if (!error.IsEmpty())
            AppMessageBox(error, PromptIcon::Warning);
        return false;
    }
    if (!notice.IsEmpty())
        AppMessageBox(notice, PromptIcon::Warning);
    int added = 0;
    CString mergeError;
    // Merged before the requery so the planner picks up the cached events too. The outcome of the
    // merge does not change this method's result.
    MergeCachedGoogleEvents(m_storage, added, mergeError);
    m_planner->Requery();
    // Comes last, since adding rows and merged events can mark the document modified through the
    // observer, and a calendar just loaded has no edits of the user's.
    SetModified(false);
    return true;
}

void CCalendarPlannerView::RequestSave()
{
    // Three changes made in a row post one message: the first sets m_savePending and the other two
    // stop here. Before a finished load there is nothing to store.
    if (m_store.IsLoading() || !m_store.IsLoaded() || m_savePending)
        return;
    m_savePending = true;
    WindowHandle(this).Post(UM_CALENDAR_SAVE);
}

void CCalendarPlannerView::OnSaveCalendar()
{
    // Cleared before saving, so a change made while the save runs can post a new request instead
    // of being swallowed.
    m_savePending = false;
    CString error;
    // Counts attempts, failed ones included.
    ++m_saveCount;
    if (m_store.SaveCalendarToStorage(error)) {
        // The dashboard is refreshed only once the rows are stored. A failure without an error
        // text passes without a message box.
        RefreshDashboardView(GetDocument());
    } else if (!error.IsEmpty()) {
        AppMessageBox(error, PromptIcon::Warning);
    }
}

bool CCalendarPlannerView::SaveArchiveFile(const CString& folder)
{
    CString error;
    return m_store.SaveArchiveFile(folder, error);
}

// Fills the planner from the rows again. Adding the rows is no change of the
// user's: the save it requests writes what was read.
void CCalendarPlannerView::RebuildFromRows()
{
    m_store.RebuildPlannerFromEntries(m_store.GetSourceMask());
    m_planner->Requery();
}

void CCalendarPlannerView::SetSourceMask(int mask)
{
    // Unknown bits are dropped before the comparison, so a mask that differs only in them counts
    // as unchanged and causes no rebuild.
    mask &= kCalendarSourceAll;
    if (mask == m_store.GetSourceMask())
        return;
    m_store.SetSourceMask(mask);
    ShowPlanner();
    // Before the load there are no rows to rebuild from; only the mask is kept.
    if (m_store.IsLoaded())
        RebuildFromRows();
}

void CCalendarPlannerView::OnCalendarColorsChanged()
{
    // The appointments stay as they are, only their colours differ, so a requery of the planner
    // and a repaint of the month calendar are enough on screen.
    m_planner->Requery();
    if (CCalendarBar* page = CalendarPage())
        page->GetMonthCalendar()->update();
    SetModified();
    CString error;
    // Saved at once rather than through RequestSave, because the rows are read back on the next
    // line and the dashboard is refreshed after that.
    m_store.SaveCalendarToStorage(error);
    m_store.ReloadStoredEntries(error);
    RefreshDashboardView(GetDocument());
}

// --- Opening and creating -------------------------------------------------

quintptr CCalendarPlannerView::EditorKey(const PlannerKey& key)
{
    // Gives a key text its number, making one on first use: the third distinct text gets 3, and
    // asking again returns 3. Uniqueness rests on entries staying in m_editorKeys; erasing one
    // would let size() + 1 repeat a number still in use.
    const QString text = CalendarViewEditorKeyText(key);
    auto found = m_editorKeys.find(text);
    if (found == m_editorKeys.end())
        found = m_editorKeys.insert(text, static_cast<quintptr>(m_editorKeys.size() + 1));
    return found.value();
}

// Only looks up and, unlike EditorKey, does not hand out a number. A window destroyed since reads
// as null through its QPointer, so null means no window for this key.
QWidget* CCalendarPlannerView::FindEditorWindow(const PlannerKey& key) const
{
    const auto found = m_editorKeys.find(CalendarViewEditorKeyText(key));
    if (found == m_editorKeys.end())
        return nullptr;
    return m_editors.value(found.value()).data();
}

bool CCalendarPlannerView::IsDayColumnLayout() const
{
    const int type = m_planner->GetType();
    return type == kPlannerViewDay || type == kPlannerViewWorkWeek;
}

// Opens the editor for the given key, or, when given is null, for a new appointment whose times
// come from the planner's selection.
void CCalendarPlannerView::OpenAppointmentEditor(const PlannerKey* given, bool allDay, bool recurring)
{
    const bool readOnly = m_planner->IsReadOnly();
    if (given) {
        // A copy, since the answer to the question below may turn the occurrence's key into that
        // of its series.
        PlannerKey key = *given;
        if (key.IsOccurrence()) {
            const std::unique_ptr<CPlannerAppointment> occurrence = m_storage.CloneOccurrence(key);
            if (!occurrence)
                return;
            const CalendarDeleteChoice choice = AskCalendarRecurrence(occurrence->GetDescription(), true, this);
            if (choice == CalendarDeleteChoice::Cancel)
                return;
            if (choice == CalendarDeleteChoice::Series)
                key = PlannerKey::Of(key.entryId);
        }
        // Looked up after the question, so choosing the series finds the series' window and not
        // that of the occurrence.
        if (QWidget* open = FindEditorWindow(key)) {
            open->show();
            open->raise();
            open->activateWindow();
            return;
        }
        CAppointmentFrame* frame = CAppointmentFrame::OpenExisting(m_storage, key, false, readOnly, this);
        if (!frame)
            return;
        const quintptr editorKey = EditorKey(key);
        m_editors.insert(editorKey, frame);
        if (CTavmoraOrganizerDoc* document = GetDocument()) {
            // The same key has the same number on each opening, so an entry left by an earlier
            // window is removed before the new window is registered.
            document->UnregisterEditorWindow(this, editorKey, false);
            document->RegisterEditorWindow(this, editorKey, frame);
        }
        return;
    }

    COleDateTime start = m_planner->GetSelectionStart();
    COleDateTime end = m_planner->GetSelectionEnd();
    // A selection may run backwards in time; the new appointment needs its start first.
    if (start.IsValid() && end.IsValid() && end < start)
        std::swap(start, end);
    const int type = m_planner->GetType();
    // Week and month cells carry no hour. One selected day becomes an hour from the start of work,
    // so working hours from 8.5 give 8:00 to 9:00; several days become an all-day appointment.
    if (!allDay && (type == kPlannerViewWeek || type == kPlannerViewMonth)) {
        if (start.ToQDate() == end.ToQDate()) {
            start = CalendarViewWorkingHourOf(start.ToQDate(), m_planner->GetWorkingHourFirst());
            end = start + COleDateTimeSpan(0, 1, 0, 0);
        } else {
            allDay = true;
        }
    } else if (type != kPlannerViewWeek && type != kPlannerViewMonth) {
        // In the other views the end is moved on by one second: a selection ending at 9:59:59
        // gives an appointment that ends at 10:00:00.
        end = end + COleDateTimeSpan(0, 0, 0, 1);
    }
    // Here allDay may have been set just above and not by the caller, so the last colour and
    // SetAllDay are decided only now.
    auto appointment = std::make_unique<CAppointment>(start, end, CString(L""), CPlannerAppointment::kAutomaticColor,
                                                      CPlannerAppointment::kAutomaticColor,
                                                      allDay ? CPlannerAppointment::kAutomaticColor : 0xFF0000u);
    if (allDay)
        appointment->SetAllDay(true);
    // Ownership moves into the call. The window is not entered in m_editors, so FindEditorWindow
    // knows nothing of it.
    CAppointmentFrame::OpenNew(m_storage, std::move(appointment), recurring, readOnly, this);
}

void CCalendarPlannerView::OnNewAppointment()
{
    EnsureCalendarLoaded();
    m_contextDate = COleDateTime();
    OpenAppointmentEditor(nullptr, false, false);
}

void CCalendarPlannerView::NewAppointmentOnDate(const COleDateTime& date)
{
    // Without a valid date the planner's current selection decides, as for the plain command.
    if (!date.IsValid()) {
        OnNewAppointment();
        return;
    }
    EnsureCalendarLoaded();
    if (CTavmoraOrganizerDoc* document = GetDocument())
        document->SetDateRange(date, date);
    // OpenAppointmentEditor reads its times from the planner, so the planner is moved to the day's
    // first working hour before it is called.
    m_planner->SetDate(CalendarViewWorkingHourOf(date.ToQDate(), m_planner->GetWorkingHourFirst()), false);
    m_contextDate = COleDateTime();
    OpenAppointmentEditor(nullptr, false, false);
}

// Stores a one-hour appointment starting now and then opens it. The result is false when the
// storage does not take it or when it cannot be found again to open.
bool CCalendarPlannerView::CreateAppointmentFromMail(const CString& subject, const CString& memo)
{
    EnsureCalendarLoaded();
    const COleDateTime start = COleDateTime::GetCurrentTime();
    const COleDateTime finish = start + COleDateTimeSpan(0, 1, 0, 0);
    auto appointment = std::make_unique<CAppointment>(start, finish, subject, CPlannerAppointment::kAutomaticColor,
                                                      CPlannerAppointment::kAutomaticColor, 0xFF0000u);
    appointment->SetMemo(memo);
    appointment->SetEntryId(NewCalendarEntryId());
    const CString entryId = m_storage.Add(std::move(appointment));
    if (entryId.IsEmpty())
        return false;
    m_planner->Requery();
    return OpenAppointmentByEntry(entryId, start, finish);
}

// Searches in three steps: appointments and occurrences around the given times, then the stored
// masters by id, then the rows of m_store. The first match is opened and ends the search.
bool CCalendarPlannerView::OpenAppointmentByEntry(const CString& entryId, const COleDateTime& start,
                                                  const COleDateTime& finish)
{
    EnsureCalendarLoaded();
    const COleDateTime now = COleDateTime::GetCurrentTime();
    // A given time is widened by a day; a missing one is replaced by 3650 days, about ten years,
    // before or after now.
    const COleDateTime from = start.IsValid() ? start - COleDateTimeSpan(1.0) : now - COleDateTimeSpan(3650.0);
    const COleDateTime to = finish.IsValid() ? finish + COleDateTimeSpan(1.0) : now + COleDateTimeSpan(3650.0);
    const bool byId = !entryId.IsEmpty();
    for (const auto& found : m_storage.Query(from, to)) {
        const auto* appointment = dynamic_cast<const CAppointment*>(found.get());
        if (!appointment)
            continue;
        const bool sameId = byId && appointment->GetEntryId().CompareNoCase(entryId) == 0;
        const bool sameTimes = (!byId || appointment->IsOccurrence())
                               && CalendarViewSameTime(appointment->GetStart(), start)
                               && CalendarViewSameTime(appointment->GetFinish(), finish);
        // An occurrence carries its master's id: only its own times name it.
        if ((sameId && !appointment->IsOccurrence()) || sameTimes
            || (sameId && appointment->IsOccurrence() && !start.IsValid())) {
            const PlannerKey key = PlannerKey::FromAppointment(*appointment);
            OpenAppointmentEditor(&key, false, false);
            return true;
        }
    }
    // Reached when the id lies outside the queried range or only its occurrences were found
    // without a match: the entry itself is opened, a series as a whole.
    if (byId) {
        for (const CPlannerAppointment* stored : m_storage.Masters()) {
            if (stored->GetEntryId().CompareNoCase(entryId) == 0) {
                const PlannerKey key = PlannerKey::Of(stored->GetEntryId());
                OpenAppointmentEditor(&key, false, false);
                return true;
            }
        }
    }
    CString error;
    // Rows can be absent from the planner, for one when their source is unchecked. They are read
    // again only if the copy held by m_store is no longer valid.
    if (!m_store.AreEntriesValid() && !m_store.ReloadStoredEntries(error))
        return false;
    for (const CalendarEntry& row : m_store.GetEntries()) {
        // Without an id both times must be valid; otherwise two invalid times would count as equal
        // and match.
        const bool matches = byId ? row.entryId.CompareNoCase(entryId) == 0
                                  : start.IsValid() && finish.IsValid()
                                        && CalendarViewSameTime(COleDateTime(row.start), start)
                                        && CalendarViewSameTime(COleDateTime(row.finish), finish);
        if (!matches)
            continue;
        const CString added = m_storage.Add(BuildAppointmentFromEntry(row));
        if (added.IsEmpty())
            return false;
        m_planner->Requery();
        // Uses the id that Add returned, which is the one the storage knows the appointment by.
        const PlannerKey key = PlannerKey::Of(added);
        OpenAppointmentEditor(&key, false, false);
        return true;
    }
    return false;
}

void CCalendarPlannerView::ShowPlanner()
{
    m_listMode = false;
    m_stack->setCurrentWidget(m_planner);
    m_planner->show();
}

void CCalendarPlannerView::RefreshLayout()
{
    m_planner->Requery();
}

// --- Planner notices --------------------------------------------------------

void CCalendarPlannerView::OnPlannerDoubleClick(const PlannerHitInfo& hit)
{
    const int type = m_planner->GetType();
    if (hit.area == PlannerArea::Nowhere)
        return;
    // In the month view these two areas belong to no single day, so a double click there creates
    // nothing.
    if (type == kPlannerViewMonth && (hit.area == PlannerArea::WeekdayCaption || hit.area == PlannerArea::WeekNumber))
        return;
    if (hit.IsAppointment()) {
        OpenAppointmentEditor(&hit.appointment, false, false);
        return;
    }
    const bool header = hit.area == PlannerArea::DayCaption || hit.area == PlannerArea::AllDayBand;
    // Week and month pass true for a single day as well: a double click there gives an all-day
    // appointment, while OnNewAppointment on the same day gives one hour.
    const bool allDay = type == kPlannerViewWeek || type == kPlannerViewMonth || (IsDayColumnLayout() && header);
    OpenAppointmentEditor(nullptr, allDay, false);
}

void CCalendarPlannerView::OnPlannerKeyDown(int key)
{
    if ((key >= Qt::Key_F1 && key <= Qt::Key_F12) || m_planner->IsReadOnly())
        return;
    if (key == Qt::Key_Delete) {
        DeleteSelected(false);
        return;
    }
    // Qt numbers keys without a character from 0x01000000 up, beyond the last Unicode code point
    // 0x10FFFF. The range check therefore keeps arrows and the like away from iswalpha; Return and
    // Enter are such keys too and are tested by name below.
    const bool letterOrDigit = key > 0 && key < 0x110000
                               && (std::iswalpha(static_cast<wint_t>(key)) || std::iswdigit(static_cast<wint_t>(key)));
    if (!letterOrDigit && key != Qt::Key_Return && key != Qt::Key_Enter)
        return;
    const std::vector<PlannerKey>& selected = m_planner->GetSelectedAppointments();
    if (selected.size() == 1) {
        // Copied because the reference leads into the planner's own list, which can change while
        // the question or the editor is open.
        const PlannerKey one = selected.front();
        OpenAppointmentEditor(&one, false, false);
        return;
    }
    // With nothing or several appointments selected, the key starts a new one.
    const int type = m_planner->GetType();
    OpenAppointmentEditor(nullptr, type == kPlannerViewWeek || type == kPlannerViewMonth, false);
}

void CCalendarPlannerView::OpenSelected()
{
    const std::vector<PlannerKey>& selected = m_planner->GetSelectedAppointments();
    // Several selected appointments open nothing here, whereas a key press in the planner would
    // start a new one.
    if (selected.size() != 1)
        return;
    const PlannerKey one = selected.front();
    OpenAppointmentEditor(&one, false, false);
}

void CCalendarPlannerView::DeleteSelected(bool closeEditors)
{
    // A copy on purpose: removing appointments can change the planner's selection while the loops
    // below still run over it.
    const std::vector<PlannerKey> selected = m_planner->GetSelectedAppointments();
    if (selected.empty())
        return;
    if (closeEditors) {
        for (const PlannerKey& key : selected) {
            // The lookup is exact: deleting an occurrence closes that occurrence's window and
            // leaves one open for the series alone.
            if (QWidget* editor = FindEditorWindow(key)) {
                if (CTavmoraOrganizerDoc* document = GetDocument())
                    document->UnregisterEditorWindow(this, EditorKey(key), false);
                editor->close();
            }
        }
    }
    for (const PlannerKey& key : selected)
        m_storage.Remove(key, CAppointmentStorage::RemoveMode::Full);
}

// --- Syncs ----------------------------------------------------------------

// Shows every source in the planner (and in the pane's boxes) before a sync,
// so the sync sees every appointment the calendar holds.
void CCalendarPlannerView::ForceAllSources()
{
    // The rows are read and the planner rebuilt only if some source was hidden; with all shown the
    // storage already holds them.
    if (m_store.GetSourceMask() != kCalendarSourceAll) {
        m_store.SetSourceMask(kCalendarSourceAll);
        CString error;
        m_store.ReloadAndRebuildPlanner(kCalendarSourceAll, error);
        m_planner->Requery();
    }
    // Done in both cases, as the boxes may differ from the mask in m_store. It posts nothing, so
    // no second rebuild follows.
    if (CCalendarBar* page = CalendarPage())
        page->SetSourceMask(kCalendarSourceAll);
}

void CCalendarPlannerView::AfterSync(bool succeeded, const CString& result, quint64 revisionBefore)
{
    // A failed run keeps what it did (links made, events imported): those
    // are stored as well, or the next run would make them a second time.
    if (succeeded || m_storage.Revision() != revisionBefore) {
        m_planner->Requery();
        if (CCalendarBar* page = CalendarPage())
            page->GetMonthCalendar()->update();
        SetModified();
        CString error;
        if (m_store.SaveCalendarToStorage(error)) {
            // This save covers a request still waiting, and the cleared flag lets later changes
            // post a new one.
            m_savePending = false;
            // The order matters: the storage is saved, the rows are read back, and only then is
            // the planner refilled from them. Rebuilding before the save would lose what the sync
            // had changed.
            m_store.ReloadStoredEntries(error);
            RebuildFromRows();
            RefreshDashboardView(GetDocument());
        } else if (!error.IsEmpty()) {
            // When the save fails the rebuild is left out, so the synced changes stay in the
            // storage for a later save.
            AppMessageBox(error, PromptIcon::Warning);
        }
    }
    AppMessageBox(result, succeeded ? PromptIcon::Information : PromptIcon::Warning);
}

void CCalendarPlannerView::SyncGoogle()
{
    if (!IsGoogleCalendarConfigured()) {
        AppMessageBox(CString(L"Google Calendar sync skipped because no Google calendar account is set up. Open "
                              L"Google Settings to add one."),
                      PromptIcon::Information);
        return;
    }
    EnsureCalendarLoaded();
    ForceAllSources();
    // Taken after ForceAllSources, whose rebuild may itself raise the revision. Taken earlier, a
    // failed sync that did nothing could look as if it had changed something.
    const quint64 before = m_storage.Revision();
    CString result;
    const bool succeeded = SyncGoogleCalendar(m_storage, result);
    AfterSync(succeeded, result, before);
}

void CCalendarPlannerView::SyncMicrosoft()
{
    CString error;
    // The check also supplies the text shown when there is no account. From here on the order is
    // that of SyncGoogle, for the same reasons.
    if (!HasMicrosoftCalendarAccount(&error)) {
        AppMessageBox(error, PromptIcon::Information);
        return;
    }
    EnsureCalendarLoaded();
    ForceAllSources();
    const quint64 before = m_storage.Revision();
    CString result;
    const bool succeeded = SyncMicrosoftCalendar(m_storage, result);
    AfterSync(succeeded, result, before);
}
