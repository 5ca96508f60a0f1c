/*
 * Turns one action string into work in the organizer and a sentence of reply. RunAssistantAction
 * checks the origin, builds an ActionContext for that one run and looks the name up in
 * kActionRows; the handler then gets its view, brings it forward, acts and writes the reply.
 * Upcoming appointments take a longer path: the handler only fills the m_deferred members and
 * posts an event, and event() later leads through OnDeferredAction to the calendar. By then the
 * reply has been given, so failures there go to a message box.
 */
#include "home/ui/AssistantActionExecutor.h"

#include "calendar/ui/CalendarPublic.h"
#include "core/ApplicationDefaults.h"
#include "core/AppFolders.h"
#include "core/DatabaseBackup.h"
#include "core/Diagnostics.h"
#include "core/ui/CommandIds.h"
#include "core/ui/TavmoraOrganizerDoc.h"
#include "home/AssistantBackupStatus.h"
#include "home/AssistantDatePhrases.h"
#include "home/AssistantPrompt.h"
#include "mail/ui/MailPublic.h"
#include "platform/Prompter.h"
#include "platform/ui/CommandRouting.h"
#include "records/ui/RecordsPublic.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>

#include <exception>

// What a handler gets for one run. RunAssistantAction guarantees a host, but a document only to
// rows whose needsDocument is true. The pointers are borrowed and are looked up again for each
// run, so a handler must not keep them.
struct CAssistantActionExecutor::ActionContext
{
    CString argument;
    IOrganizerHost* host = nullptr;
    CTavmoraOrganizerDoc* document = nullptr;
};

namespace {

// Zero takes the plural too: "0 e-mails", "1 e-mail", "2 e-mails".
const wchar_t* PluralS(long long count)
{
    return count == 1 ? L"" : L"s";
}

// The integer the text starts with (a sign allowed); false without one.
bool ReadLeadingInteger(const CString& text, int& value)
{
    // Text after the digits is ignored, so "14 days" gives 14. On failure value keeps what the
    // caller put there.
    const QString t = text.q().trimmed();
    qsizetype end = 0;
    if (end < t.size() && (t.at(end) == QLatin1Char('-') || t.at(end) == QLatin1Char('+')))
        ++end;
    // Digits are counted from behind the sign, so a lone "-" is refused. At most nine are taken,
    // which keeps toInt within an int: "12345678901" is cut to 123456789, not rejected.
    const qsizetype digitsFrom = end;
    while (end < t.size() && t.at(end) >= QLatin1Char('0') && t.at(end) <= QLatin1Char('9') && end - digitsFrom < 9)
        ++end;
    if (end == digitsFrom)
        return false;
    value = t.left(end).toInt();
    return true;
}

// Null for a missing document, a missing view or a view of another type, so callers need just one
// check. The lookup may create the view, which is why handlers can reach an area the user has not
// opened yet.
template <typename View> View* FindAreaView(CTavmoraOrganizerDoc* document, int mode)
{
    return document ? dynamic_cast<View*>(document->GetOrCreateView(mode)) : nullptr;
}

// Same contract as FindAreaView, but the calendar is reached through an interface that
// AsCalendarViewEntries supplies.
ICalendarViewEntries* FindCalendarView(CTavmoraOrganizerDoc* document)
{
    return document ? AsCalendarViewEntries(document->GetOrCreateView(kViewModeCalendar)) : nullptr;
}

CString FormatDueDate(const COleDateTime& day)
{
    // Year first, as in 2025-03-09; this is the form CreateFollowUpTasks hands to the mail view,
    // while replies use FormatAssistantDay.
    return CString(day.ToQDate().toString(QStringLiteral("yyyy-MM-dd")));
}

} // namespace

CTavmoraOrganizerDoc* AssistantExecutorServices::Document() const
{
    // The slot is asked on each call and nothing is cached, so a document that was replaced
    // between two actions is picked up.
    return document ? document() : CTavmoraOrganizerDoc::GetDocument();
}

CApplicationDefaults& AssistantExecutorServices::Defaults() const
{
    // The pointer in the slot is borrowed: whoever sets it must keep the settings alive as long as
    // the executor.
    return defaults ? *defaults : GetApplicationDefaults();
}

// The table of actions: the storage and program actions first (they run
// without a document), then those that work through the views.
const CAssistantActionExecutor::ActionRow CAssistantActionExecutor::kActionRows[] = {
    {"SHOW_BACKUP_STATUS", false, &CAssistantActionExecutor::ShowBackupStatus},
    {"OPEN_DATABASE_FOLDER", false, &CAssistantActionExecutor::OpenDatabaseFolder},
    {"OPEN_BACKUP_FOLDER", false, &CAssistantActionExecutor::OpenBackupFolder},
    {"RUN_DATABASE_BACKUP", false, &CAssistantActionExecutor::RunDatabaseBackup},
    {"OPEN_OPTIONS", false, &CAssistantActionExecutor::OpenOptions},
    {"CHECK_VERSION_UPDATE", false, &CAssistantActionExecutor::CheckVersionUpdate},
    {"MIGRATE_LEGACY_DATABASES", false, &CAssistantActionExecutor::MigrateDatabases},
    {"COMPOSE_EMAIL", true, &CAssistantActionExecutor::ComposeEmail},
    {"FIND_MAIL_FROM", true, &CAssistantActionExecutor::FindMailFrom},
    {"SHOW_MAIL_RESULTS", true, &CAssistantActionExecutor::ShowMailResults},
    {"SHOW_MAIL_RECEIVED", true, &CAssistantActionExecutor::ShowMailReceived},
    {"SELECT_ALL_MAIL", true, &CAssistantActionExecutor::SelectAllMail},
    {"DESELECT_RECENT_MAIL", true, &CAssistantActionExecutor::DeselectRecentMail},
    {"MOVE_SELECTED_MAIL", true, &CAssistantActionExecutor::MoveSelectedMail},
    {"CREATE_FOLLOWUP_TASK_FROM_MAIL", true, &CAssistantActionExecutor::CreateFollowUpTasks},
    {kOpenPasswordAction, true, &CAssistantActionExecutor::OpenPassword},
    {kShowOverviewAction, true, &CAssistantActionExecutor::ShowOverview},
    {"NEW_APPOINTMENT", true, &CAssistantActionExecutor::NewAppointment},
    {"SHOW_UPCOMING_APPOINTMENTS", true, &CAssistantActionExecutor::ShowUpcomingAppointments},
    {"SHOW_AGENDA", true, &CAssistantActionExecutor::ShowAgenda},
    {"SHOW_TASKS", true, &CAssistantActionExecutor::ShowTasks},
    {"SHOW_TODOS", true, &CAssistantActionExecutor::ShowToDos},
    {"NEW_TASK", true, &CAssistantActionExecutor::NewTask},
    {"NEW_TODO", true, &CAssistantActionExecutor::NewToDo},
};

CAssistantActionExecutor::CAssistantActionExecutor(IOrganizerHost* host, AssistantExecutorServices services,
                                                   QObject* parent)
    : QObject(parent), m_host(host), m_services(std::move(services))
{}

bool CAssistantActionExecutor::RunAssistantAction(const CString& action, AssistantActionOrigin origin, CString& reply)
{
    const AssistantActionParts parts = SplitAssistantAction(action);
    // Names the phrase rules alone may produce are refused to a model
    // before anything else, so it learns nothing from the replies either.
    if (!IsAssistantActionAllowed(parts.name, origin)
        && IsAssistantActionAllowed(parts.name, AssistantActionOrigin::LocalRules))
        return false;

    ActionContext context;
    context.argument = parts.argument;
    context.host = m_host.Get();
    if (!context.host) {
        reply = CString(L"Tavmora does not have an active main window.");
        return true;
    }
    // Looked up after the host check, and null is still acceptable at this point: the storage and
    // program actions run without a document.
    context.document = m_services.Document();

    const ActionRow* row = nullptr;
    for (const ActionRow& candidate : kActionRows) {
        if (parts.name == candidate.name) {
            row = &candidate;
            break;
        }
    }
    // An unknown name is treated like one that needs a document: without a document it gets this
    // reply and true, with one it falls to the next check and returns false with the reply
    // untouched.
    if ((!row || row->needsDocument) && !context.document) {
        reply = CString(L"Tavmora does not have an active organizer document.");
        return true;
    }
    if (!row)
        return false;
    (this->*row->handler)(context, reply);
    // True means the name was handled, not that the action succeeded; a handler that finds no view
    // reports that in the reply alone.
    return true;
}

void CAssistantActionExecutor::SwitchToMode(const ActionContext& context, int mode) const
{
    // The document is used unchecked, so only handlers of rows that need one, or code that has
    // already found a view through it, may call this. The document learns the mode before the
    // window switches.
    context.document->SetViewMode(mode);
    context.host->SwitchViewMode(mode);
}

void CAssistantActionExecutor::SendCommand(const ActionContext& context, int id) const
{
    // The command runs to its end (the Options sheet closed, the backup
    // written) before the reply is given.
    if (CCommandRouter* router = context.host->GetCommandRouter())
        router->Execute(id);
}

// --- Storage and program -----------------------------------------------------

void CAssistantActionExecutor::ShowBackupStatus(const ActionContext&, CString& reply)
{
    // GatherAssistantDataSnapshot fills backupStatus with the same function, so a change to its
    // text shows in both places.
    reply = FormatBackupStatusText(m_services.Defaults());
}

void CAssistantActionExecutor::OpenDatabaseFolder(const ActionContext&, CString& reply)
{
    OpenAssistantFolder(GetDatabasesFolder(), reply, m_services.desktop);
}

void CAssistantActionExecutor::OpenBackupFolder(const ActionContext&, CString& reply)
{
    OpenAssistantFolder(GetBackupFolder(), reply, m_services.desktop);
}

void CAssistantActionExecutor::RunDatabaseBackup(const ActionContext& context, CString& reply)
{
    SendCommand(context, kAssistantDatabaseBackupCommand);
    reply = CString(L"Started the database backup command.");
}

void CAssistantActionExecutor::OpenOptions(const ActionContext& context, CString& reply)
{
    SendCommand(context, ID_APP_OPTIONS);
    reply = CString(L"Opened Options.");
}

void CAssistantActionExecutor::CheckVersionUpdate(const ActionContext& context, CString& reply)
{
    SendCommand(context, kAssistantCheckVersionCommand);
    reply = CString(L"Started the version update check.");
}

void CAssistantActionExecutor::MigrateDatabases(const ActionContext&, CString& reply)
{
    CString report;
    MigrateLegacyDatabases(report);
    // The first sentence is fixed; what the migration actually did is in the report below it.
    reply = CString(L"Database migration finished.\n\n") + report;
}

// --- Mail ----------------------------------------------------------------------

void CAssistantActionExecutor::ComposeEmail(const ActionContext& context, CString& reply)
{
    // The view is fetched before the mode is switched, so when it is missing the user stays where
    // they were. The other mail handlers keep the same order.
    auto* mail = FindAreaView<CMailView>(context.document, kViewModeMail);
    if (!mail) {
        reply = CString(L"The mail composer is not available.");
        return;
    }
    CString to;
    CString subject;
    CString body;
    ParseComposeArgument(context.argument, to, subject, body);
    SwitchToMode(context, kViewModeMail);
    mail->ComposeMessage(context.host->GetHostWindow(), to, subject, body);
    // One filled part out of the three is enough for the second wording.
    reply = to.IsEmpty() && subject.IsEmpty() && body.IsEmpty()
                ? CString(L"Opened a new e-mail.")
                : CString(L"Opened a new e-mail with the details I could fill in.");
}

void CAssistantActionExecutor::FindMailFrom(const ActionContext& context, CString& reply)
{
    auto* mail = FindAreaView<CMailView>(context.document, kViewModeMail);
    if (!mail || context.argument.IsEmpty()) {
        reply = CString(L"Specify the sender or domain to find.");
        return;
    }
    context.host->SwitchViewMode(kViewModeMail);
    // The filter takes a sentence, not a bare name: the argument "newsletter" becomes "show all
    // emails from newsletter". On success the view has written the reply itself; it is replaced
    // only when the filter is refused.
    if (!mail->ApplyAssistantMailFilter(CString::Formatted(L"show all emails from %s", context.argument), reply))
        reply = CString(L"Tavmora could not apply that mail filter.");
}

void CAssistantActionExecutor::ShowMailResults(const ActionContext& context, CString& reply)
{
    auto* mail = FindAreaView<CMailView>(context.document, kViewModeMail);
    if (!mail || context.argument.IsEmpty()) {
        reply = CString(L"Specify what the mail report should search for.");
        return;
    }
    context.host->SwitchViewMode(kViewModeMail);
    const std::size_t count = mail->SearchMailAndCount(context.argument);
    // %Iu matches the size_t count as it is; the cast serves PluralS alone.
    reply.Format(L"Showing %Iu e-mail%s matching \"%s\" in the mail report view.", count,
                 PluralS(static_cast<long long>(count)), context.argument);
}

void CAssistantActionExecutor::ShowMailReceived(const ActionContext& context, CString& reply)
{
    auto* mail = FindAreaView<CMailView>(context.document, kViewModeMail);
    if (!mail) {
        reply = CString(L"The mail report is not available.");
        return;
    }
    COleDateTime from;
    COleDateTime to;
    // No argument means today, but an argument that cannot be read as a date is refused below
    // instead of being replaced by a default.
    const CString phrase = context.argument.IsEmpty() ? CString(L"today") : context.argument;
    if (!ParseDateRangePhrase(phrase, m_services.Today(), from, to)) {
        reply = CString(L"Specify the received date or range to show.");
        return;
    }
    context.host->SwitchViewMode(kViewModeMail);
    const std::size_t count = mail->ShowMailReceivedBetween(from, to);
    // The range is half-open: to is the day after the last one shown. One day comes off for the
    // text, so 3 March up to 10 March reads "from 3 March through 9 March", in whatever form
    // FormatAssistantDay gives the days.
    reply.Format(L"Showing %Iu e-mail%s received from %s through %s in the mail report view.", count,
                 PluralS(static_cast<long long>(count)), FormatAssistantDay(from),
                 FormatAssistantDay(to - COleDateTimeSpan(1.0)));
}

void CAssistantActionExecutor::SelectAllMail(const ActionContext& context, CString& reply)
{
    auto* mail = FindAreaView<CMailView>(context.document, kViewModeMail);
    if (!mail) {
        reply = CString(L"The mail report is not available.");
        return;
    }
    context.host->SwitchViewMode(kViewModeMail);
    const int count = static_cast<int>(mail->SelectAllMessages());
    reply.Format(L"Selected and checked %d visible e-mail%s.", count, PluralS(count));
}

void CAssistantActionExecutor::DeselectRecentMail(const ActionContext& context, CString& reply)
{
    int days = 0;
    // A missing, unreadable or non-positive number falls back to a week: "14 days" gives 14, while
    // "-3" and "recent" both give 7.
    if (!ReadLeadingInteger(context.argument, days) || days < 1)
        days = 7;
    auto* mail = FindAreaView<CMailView>(context.document, kViewModeMail);
    if (!mail) {
        reply = CString(L"The mail report is not available.");
        return;
    }
    context.host->SwitchViewMode(kViewModeMail);
    const int count = mail->DeselectRecentMessages(days);
    reply.Format(L"Deselected and unchecked %d e-mail%s from the last %d day%s.", count, PluralS(count), days,
                 PluralS(days));
}

void CAssistantActionExecutor::MoveSelectedMail(const ActionContext& context, CString& reply)
{
    auto* mail = FindAreaView<CMailView>(context.document, kViewModeMail);
    if (!mail) {
        reply = CString(L"The mail report is not available.");
        return;
    }
    context.host->SwitchViewMode(kViewModeMail);
    mail->MoveSelectionToFolder();
    // Speaks of the window alone, because whether any mail was moved is not known here.
    reply = CString(L"The move-folder window was opened for the selected e-mails.");
}

void CAssistantActionExecutor::CreateFollowUpTasks(const ActionContext& context, CString& reply)
{
    auto* mail = FindAreaView<CMailView>(context.document, kViewModeMail);
    if (!mail) {
        reply = CString(L"The mail report is not available.");
        return;
    }
    context.host->SwitchViewMode(kViewModeMail);
    CString due;
    COleDateTime from;
    COleDateTime to;
    // Only the first day of the range becomes the due date. A phrase that cannot be read is
    // treated like none: due stays empty and the tasks are still requested.
    if (!context.argument.IsEmpty() && ParseDateRangePhrase(context.argument, m_services.Today(), from, to))
        due = FormatDueDate(from);
    mail->CreateFollowUpTasks(due, reply);
    // The tasks have been requested by now, so a missing task view is no error: the mail view
    // simply stays in front and its reply stands.
    if (auto* tasks = FindAreaView<CTasksView>(context.document, kViewModeTasks)) {
        SwitchToMode(context, kViewModeTasks);
        // The same display as SHOW_TASKS without "all".
        tasks->ShowTasksOfType(true, false);
    }
}

// --- Passwords and the overview ---------------------------------------------------

void CAssistantActionExecutor::OpenPassword(const ActionContext& context, CString& reply)
{
    auto* keeper = FindAreaView<CPasswordKeeperView>(context.document, kViewModePasswordKeeper);
    if (!keeper) {
        reply = CString(L"The Password Keeper view is not available.");
        return;
    }
    SwitchToMode(context, kViewModePasswordKeeper);
    // The title is passed on unchecked, even when empty, and the reply is left entirely to the
    // view.
    keeper->OpenPasswordByTitle(context.argument, reply);
}

void CAssistantActionExecutor::ShowOverview(const ActionContext& context, CString& reply)
{
    SwitchToMode(context, kViewModeHome);
    reply = CString(L"The Overview view has been disabled.");
}

// --- Calendar ------------------------------------------------------------------

void CAssistantActionExecutor::NewAppointment(const ActionContext& context, CString& reply)
{
    ICalendarViewEntries* calendar = FindCalendarView(context.document);
    if (!calendar) {
        reply = CString(L"The calendar is not available.");
        return;
    }
    SwitchToMode(context, kViewModeCalendar);
    COleDateTime from;
    COleDateTime to;
    // Only the start of the range counts, so a phrase covering a week opens the window for its
    // first day. An unreadable phrase is not an error; it opens the window without a date.
    if (!context.argument.IsEmpty() && ParseDateRangePhrase(context.argument, m_services.Today(), from, to)) {
        calendar->NewAppointmentOnDate(from);
        reply.Format(L"The new appointment window was opened for %s.", FormatAssistantDay(from));
    } else {
        calendar->OnNewAppointment();
        reply = CString(L"The new appointment window was opened.");
    }
}

void CAssistantActionExecutor::ShowUpcomingAppointments(const ActionContext& context, CString& reply)
{
    int days = kAssistantUpcomingDays;
    // Zero and negative numbers keep the default, so days is at least 1 whenever the text supplied
    // it.
    if (int leading = 0; !context.argument.IsEmpty() && ReadLeadingInteger(context.argument, leading) && leading >= 1)
        days = leading;
    // No view is touched here. A missing calendar comes to light only in ShowDeferredAppointments,
    // which is why the replies say "Loading" and give no count.
    if (!DeferShowUpcoming(days))
        reply = CString(L"The main Calendar report view could not be opened.");
    else if (days == 1)
        reply = CString(L"Loading today's appointments in the main Calendar report view.");
    else
        reply = CString(L"Loading upcoming appointments in the main Calendar report view.");
}

void CAssistantActionExecutor::ShowAgenda(const ActionContext& context, CString& reply)
{
    COleDateTime from;
    COleDateTime to;
    const CString phrase = context.argument.IsEmpty() ? CString(L"this week") : context.argument;
    if (!ParseDateRangePhrase(phrase, m_services.Today(), from, to)) {
        const QDate today = m_services.Today();
        // An unreadable phrase falls back to the current week, starting on Sunday. Qt numbers
        // Monday 1 to Sunday 7, and the remainder turns Sunday into 0: a Wednesday goes back three
        // days, a Sunday stays. The end is the next Sunday, itself excluded.
        const QDate sunday = today.addDays(-(today.dayOfWeek() % 7));
        from = COleDateTime::FromDate(sunday);
        to = COleDateTime::FromDate(sunday.addDays(7));
    }
    ICalendarViewEntries* calendar = FindCalendarView(context.document);
    if (!calendar) {
        reply = CString(L"The agenda view is not available.");
        return;
    }
    SwitchToMode(context, kViewModeCalendar);
    // A negative result is counted as 0, so the reply cannot show a negative number.
    const int count = qMax(0, calendar->ShowAgenda(from, to));
    reply.Format(L"Showing %d appointment, task, and to-do item%s in the main agenda view.", count, PluralS(count));
}

// --- Tasks ----------------------------------------------------------------------

void CAssistantActionExecutor::ShowTaskList(const ActionContext& context, bool tasksNotToDos, CString& reply)
{
    auto* tasks = FindAreaView<CTasksView>(context.document, kViewModeTasks);
    if (!tasks) {
        reply = CString(L"The task list is not available.");
        return;
    }
    SwitchToMode(context, kViewModeTasks);
    // Only the exact word "all", in any letter case, sets the second flag; an empty or different
    // argument leaves it off.
    tasks->ShowTasksOfType(tasksNotToDos, context.argument.CompareNoCase(CString(L"all")) == 0);
    reply = tasksNotToDos ? CString(L"Showing the matching tasks in the main Tasks view.")
                          : CString(L"Showing the matching to-do items in the main Tasks view.");
}

void CAssistantActionExecutor::ShowTasks(const ActionContext& context, CString& reply)
{
    ShowTaskList(context, true, reply);
}

void CAssistantActionExecutor::ShowToDos(const ActionContext& context, CString& reply)
{
    ShowTaskList(context, false, reply);
}

void CAssistantActionExecutor::StartTask(const ActionContext& context, bool isTask, CString& reply)
{
    auto* tasks = FindAreaView<CTasksView>(context.document, kViewModeTasks);
    if (!tasks) {
        reply = CString(L"The task list is not available.");
        return;
    }
    context.host->SwitchViewMode(kViewModeTasks);
    // The argument goes along as text for the new entry; when it is empty, the reply leaves out
    // the quoted part.
    StartNewTask(tasks, isTask, context.argument);
    const wchar_t* kind = isTask ? L"task" : L"to-do";
    reply = context.argument.IsEmpty()
                ? CString::Formatted(L"The new %s window was opened.", kind)
                : CString::Formatted(L"The new %s window was opened with \"%s\".", kind, context.argument);
}

void CAssistantActionExecutor::NewTask(const ActionContext& context, CString& reply)
{
    StartTask(context, true, reply);
}

void CAssistantActionExecutor::NewToDo(const ActionContext& context, CString& reply)
{
    StartTask(context, false, reply);
}

// --- The deferred calendar display ----------------------------------------------------

bool CAssistantActionExecutor::DeferShowUpcoming(int days)
{
    // The request must be stored before the event is posted, since the event carries no data of
    // its own. There is a single slot, so a later deferral replaces one not yet shown.
    m_deferredDays = days;
    m_deferredExplicitRange = false;
    // Qt's event queue takes ownership of the message and deletes it after delivery, or when this
    // object is destroyed first.
    QCoreApplication::postEvent(this, new CPostedMessage(UM_ASSISTANT_DEFERRED_ACTION, 0, nullptr));
    return true;
}

bool CAssistantActionExecutor::DeferShowRange(const COleDateTime& from, const COleDateTime& to)
{
    m_deferredFrom = from;
    m_deferredTo = to;
    // The flag, not the day count, makes the display use the stored range.
    m_deferredExplicitRange = true;
    m_deferredDays = 0;
    QCoreApplication::postEvent(this, new CPostedMessage(UM_ASSISTANT_DEFERRED_ACTION, 0, nullptr));
    return true;
}

bool CAssistantActionExecutor::event(QEvent* event)
{
    // The posted message's number serves as its event type. Everything else has to reach
    // QObject::event, or timers and deferred deletion for this object would stop working.
    if (static_cast<int>(event->type()) == UM_ASSISTANT_DEFERRED_ACTION) {
        OnDeferredAction();
        return true;
    }
    return QObject::event(event);
}

bool CAssistantActionExecutor::ShowDeferredAppointments(CString& error)
{
    // The request is taken and cleared before anything can fail, so an early return leaves nothing
    // behind. The two stored dates may stay, as they are read only with the flag set.
    const int days = m_deferredDays;
    const bool explicitRange = m_deferredExplicitRange;
    m_deferredDays = 0;
    m_deferredExplicitRange = false;

    ActionContext context;
    context.host = m_host.Get();
    // Host and document are looked up again because either may have gone since the event was
    // posted; a null host ends in the calendar error below.
    context.document = context.host ? m_services.Document() : nullptr;
    ICalendarViewEntries* calendar = FindCalendarView(context.document);
    if (!calendar) {
        error = CString(L"The Calendar view is not available.");
        return false;
    }
    COleDateTime from;
    COleDateTime to;
    if (explicitRange) {
        from = m_deferredFrom;
        to = m_deferredTo;
    } else if (days == 1) {
        from = COleDateTime::FromDate(m_services.Today());
        to = COleDateTime::FromDate(m_services.Today().addDays(1));
    } else {
        const QDateTime now = m_services.Now();
        from = COleDateTime(now);
        to = COleDateTime(now.addDays(qMax(1, days)));
    }
    SwitchToMode(context, kViewModeCalendar);
    // Only a negative result is a failure; an empty range returns 0 and counts as shown.
    if (calendar->ShowAppointmentsInRange(from, to) < 0) {
        error = CString(L"The Calendar storage is not available.");
        return false;
    }
    return true;
}

void CAssistantActionExecutor::OnDeferredAction()
{
    CString error;
    // This runs inside event delivery, and Qt does not support exceptions passing through its
    // event loop, so everything is caught here and turned into a message.
    try {
        if (ShowDeferredAppointments(error))
            return;
        error = CString(L"Appointments could not be loaded: ") + error;
    } catch (const std::exception& e) {
        error = CString(L"Appointments could not be loaded: ") + CString::FromUtf8(e.what());
    } catch (...) {
        error = CString(L"Appointments could not be loaded because an unexpected error occurred.");
    }
    AppMessageBox(error, PromptIcon::Error);
}

bool OpenAssistantFolder(const CString& path, CString& reply, const DesktopServices& desktop)
{
    CString folder = path;
    // Works on a copy, so the caller's path keeps its blanks.
    folder.Trim();
    if (folder.IsEmpty()) {
        reply = CString(L"The folder path is empty.");
        return true;
    }
    // The result of mkdir is not looked at: if the parent is missing too, no folder is created,
    // and the outcome is told by OpenLocalFolder below.
    if (!QDir(folder.q()).exists())
        QDir().mkdir(folder.q());
    reply = CString::Formatted(
        OpenLocalFolder(folder.q(), desktop) ? L"Opened folder:\n%s" : L"Unable to open folder:\n%s", folder);
    return true;
}
