/*
 * Sends action strings to a CAssistantActionExecutor and checks the reply together with what the
 * action did to views, windows, folders and recorded commands. A test calls MakeExecutor first,
 * which builds a small organizer and an executor bound to it, and then Run, which passes one
 * string and returns the reply text. The organizer's clock stands at 10 December 2025, 09:30, so
 * date phrases give exact ranges. View changes are checked in two places that can differ: the
 * document's own view mode and the list of switches asked of the main window. Actions that finish
 * later need their posted event delivered by hand before their effect can be checked.
 */
#include "home/ui/AssistantActionExecutor.h"

#include "AssistantTestOrganizer.h"
#include "core/AppFolders.h"
#include "core/DatabaseBackup.h"
#include "mail/window/ui/MailWindowOpener.h"
#include "records/PasswordStore.h"
#include "support/TestEnvironment.h"

#include <QtCore/QDir>

#include <gtest/gtest.h>

#include <string>

namespace {

class AssistantExecutorTest : public ::testing::Test
{
protected:
    // Call this before Run or Calendar, which use the two pointers unchecked. By default the
    // calendar is the recorder and mail is a placeholder.
    CAssistantActionExecutor& MakeExecutor(AssistantTestViews views = {})
    {
        organizer = std::make_unique<CAssistantTestOrganizer>(views);
        // The executor gets a raw pointer to the organizer and a service that returns its
        // document, so the organizer has to exist first.
        executor = std::make_unique<CAssistantActionExecutor>(organizer.get(), organizer->Services());
        return *executor;
    }
    void TearDown() override
    {
        // The executor still points at the organizer, so it has to go first.
        executor.reset();
        organizer.reset();
    }

    // Runs the action and gives its reply; "(refused)" when the executor
    // declined it, with the reply left as it was.
    std::string Run(const char* action, AssistantActionOrigin origin = AssistantActionOrigin::Model)
    {
        // The marker makes a refusal that still writes to the reply visible: the text would no
        // longer match in the check below.
        CString reply(L"(untouched)");
        if (!executor->RunAssistantAction(CString(action), origin, reply)) {
            // EXPECT is used because googletest's ASSERT macros return without a value and so
            // cannot stand in a function that returns a string.
            EXPECT_EQ(reply, CString(L"(untouched)")) << action;
            return "(refused)";
        }
        return reply.ToStdString();
    }

    // Gives null while the document has no calendar view, and also when the view there is not the
    // recorder, since ViewOf uses dynamic_cast.
    CAssistantTestCalendarView* Calendar() const
    {
        return organizer->ViewOf<CAssistantTestCalendarView>(kViewModeCalendar);
    }

    // Members are destroyed in reverse order, so keeping this one ahead of the executor gives the
    // same order as TearDown.
    std::unique_ptr<CAssistantTestOrganizer> organizer;
    std::unique_ptr<CAssistantActionExecutor> executor;
};

struct TaskListRow
{
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters and digits.
    const char* name;
    const char* action;
    const char* reply; // "(refused)" when the executor declines
    int typeFilter;    // CTasksView::TypeFilter after the action
    bool showsCompleted;
};

// Either a bar or a colon ends the name, and neither letter case nor blanks around the parts
// matter. The argument "all" keeps completed items, while "open" and no argument both hide them.
// In a refused row the last two fields are not read, because the test returns before comparing
// them.
const TaskListRow kTaskListRows[] = {
    {"BarAll", "SHOW_TASKS|all", "Showing the matching tasks in the main Tasks view.", CTasksView::kShowTasks, true},
    {"LowerCaseNameColonAndUpperCaseAll", "show_tasks: ALL", "Showing the matching tasks in the main Tasks view.",
     CTasksView::kShowTasks, true},
    {"BlanksAroundTheBar", "  SHOW_TASKS | all ", "Showing the matching tasks in the main Tasks view.",
     CTasksView::kShowTasks, true},
    {"Open", "SHOW_TASKS|open", "Showing the matching tasks in the main Tasks view.", CTasksView::kShowTasks, false},
    {"NoArgument", "SHOW_TASKS", "Showing the matching tasks in the main Tasks view.", CTasksView::kShowTasks, false},
    {"AllToDoItems", "SHOW_TODOS|all", "Showing the matching to-do items in the main Tasks view.",
     CTasksView::kShowToDo, true},
    {"OpenToDoItems", "SHOW_TODOS|open", "Showing the matching to-do items in the main Tasks view.",
     CTasksView::kShowToDo, false},
    // A colon before the bar stays in the name, which no action has.
    {"ColonBeforeTheBar", "SHOW_TASKS:x|all", "(refused)", CTasksView::kShowAll, true},
};

// WithParamInterface adds GetParam to the ordinary fixture, so the parameterised test can still
// use MakeExecutor and Run.
class AssistantExecutorTaskListTest : public AssistantExecutorTest, public ::testing::WithParamInterface<TaskListRow>
{
};

} // namespace

TEST_P(AssistantExecutorTaskListTest, SplitsTheActionAndFiltersTheRealTasksView)
{
    const TaskListRow& row = GetParam();
    MakeExecutor();
    EXPECT_EQ(Run(row.action), row.reply);
    // This only looks a view up and does not create one, so a view found here was made by the
    // action.
    auto* tasks = organizer->ViewOf<CTasksView>(kViewModeTasks);
    // A refusal must leave no trace: no Tasks view has been created and no switch has been asked
    // for.
    if (std::string(row.reply) == "(refused)") {
        EXPECT_EQ(tasks, nullptr);
        EXPECT_TRUE(organizer->switchedTo.empty());
        return;
    }
    ASSERT_NE(tasks, nullptr);
    EXPECT_EQ(tasks->TypeFilterValue(), row.typeFilter);
    EXPECT_EQ(tasks->ShowsCompleted(), row.showsCompleted);
    // The list is shown: in the document and in the main window.
    EXPECT_EQ(organizer->document->GetViewMode(), kViewModeTasks);
    EXPECT_EQ(organizer->switchedTo, std::vector<int>{kViewModeTasks});
}

// The lambda names each case after its row, so a failure shows up as ".../BarAll" instead of a
// bare index.
INSTANTIATE_TEST_SUITE_P(Actions, AssistantExecutorTaskListTest, ::testing::ValuesIn(kTaskListRows),
                         [](const auto& row) { return std::string(row.param.name); });

// Only the first bar splits the action, so "NEW_TASK|call a|b" gives the subject "call a|b".
// Without an argument the window opens with an empty subject and the reply quotes nothing.
TEST_F(AssistantExecutorTest, NewTaskAndToDoOpenTheTaskWindowWithTheWholeArgument)
{
    MakeExecutor();
    EXPECT_EQ(Run("NEW_TASK|call a|b"), "The new task window was opened with \"call a|b\".");
    EXPECT_EQ(Run("new_todo"), "The new to-do window was opened.");
    std::vector<CTaskDialog*> dialogs = AssistantTestWindows<CTaskDialog>();
    ASSERT_EQ(dialogs.size(), 2u);
    // Qt promises no order for top-level windows, so they are sorted by descending task_type: the
    // task (1) comes first and the to-do (0) second.
    std::sort(dialogs.begin(), dialogs.end(),
              [](CTaskDialog* a, CTaskDialog* b) { return a->GetTask().task_type > b->GetTask().task_type; });
    EXPECT_EQ(dialogs[0]->GetTask().subject, CString(L"call a|b"));
    EXPECT_EQ(dialogs[0]->GetTask().task_type, 1);
    EXPECT_EQ(dialogs[1]->GetTask().subject, CString(L""));
    EXPECT_EQ(dialogs[1]->GetTask().task_type, 0);
    // Only the main window switches; the document keeps its view.
    EXPECT_EQ(organizer->switchedTo, (std::vector<int>{kViewModeTasks, kViewModeTasks}));
    // The organizer's SwitchViewMode only records the request, so the document would leave Home
    // only if the executor changed it directly.
    EXPECT_EQ(organizer->document->GetViewMode(), kViewModeHome);
}

TEST_F(AssistantExecutorTest, UpcomingAppointmentsAreShownOnlyOnceTheReplyIsOut)
{
    MakeExecutor();
    // A count of 1 means the whole of today, from midnight to midnight. A larger count runs from
    // the present minute: 30 days from 10 December 09:30 ends on 9 January 09:30. Zero, a negative
    // count and a missing one all fall back to one year. "30 days" shows that words after the
    // number are ignored.
    const struct
    {
        const char* action;
        const char* reply;
        const char* range;
    } cases[] = {
        {"SHOW_UPCOMING_APPOINTMENTS|1", "Loading today's appointments in the main Calendar report view.",
         "range 2025-12-10 00:00 .. 2025-12-11 00:00"},
        {"SHOW_UPCOMING_APPOINTMENTS|0", "Loading upcoming appointments in the main Calendar report view.",
         "range 2025-12-10 09:30 .. 2026-12-10 09:30"},
        {"SHOW_UPCOMING_APPOINTMENTS", "Loading upcoming appointments in the main Calendar report view.",
         "range 2025-12-10 09:30 .. 2026-12-10 09:30"},
        {"SHOW_UPCOMING_APPOINTMENTS|-2", "Loading upcoming appointments in the main Calendar report view.",
         "range 2025-12-10 09:30 .. 2026-12-10 09:30"},
        {"SHOW_UPCOMING_APPOINTMENTS|30 days", "Loading upcoming appointments in the main Calendar report view.",
         "range 2025-12-10 09:30 .. 2026-01-09 09:30"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Run(c.action), c.reply);
        // Nothing is shown while the reply is being handled.
        ASSERT_TRUE(Calendar() == nullptr || Calendar()->calls.empty()) << c.action;
        // Delivers just this executor's deferred event, at once and without running an event loop,
        // so the check before it and the checks after it see the two stages apart.
        QCoreApplication::sendPostedEvents(executor.get(), UM_ASSISTANT_DEFERRED_ACTION);
        ASSERT_NE(Calendar(), nullptr);
        EXPECT_EQ(Calendar()->calls, std::vector<QString>{QString::fromLatin1(c.range)}) << c.action;
        // Cleared so that the next case is compared with its own call alone.
        Calendar()->calls.clear();
    }
    EXPECT_EQ(organizer->document->GetViewMode(), kViewModeCalendar);
    // A deferred load that fails reports through a prompt, so a count of zero shows that all five
    // cases loaded.
    EXPECT_EQ(TestPrompter().Count(), 0u);
}

TEST_F(AssistantExecutorTest, AgendaNewAppointmentAndTheirFallBacks)
{
    MakeExecutor();
    const struct
    {
        const char* action;
        // What the recorder returns as the number of items. The reply uses the singular for 1, and
        // -1 is told as 0 items.
        int agendaResult;
        const char* reply;
        // "next week" is the current Sunday-to-Sunday week moved by seven days, 14 to 21 December.
        // "July 23" takes the current year even though that day has passed. A phrase without a
        // date opens the window through the entry point that takes no date.
        const char* call;
    } cases[] = {
        // No date phrase: the current week, Sunday to Sunday.
        {"SHOW_AGENDA|whenever suits", 3, "Showing 3 appointment, task, and to-do items in the main agenda view.",
         "agenda 2025-12-07 00:00 .. 2025-12-14 00:00"},
        {"SHOW_AGENDA", 1, "Showing 1 appointment, task, and to-do item in the main agenda view.",
         "agenda 2025-12-07 00:00 .. 2025-12-14 00:00"},
        {"SHOW_AGENDA|next week", -1, "Showing 0 appointment, task, and to-do items in the main agenda view.",
         "agenda 2025-12-14 00:00 .. 2025-12-21 00:00"},
        {"NEW_APPOINTMENT|July 23", 0, "The new appointment window was opened for July 23, 2025.",
         "new on 2025-07-23 00:00"},
        {"NEW_APPOINTMENT|after lunch", 0, "The new appointment window was opened.", "new"},
        {"NEW_APPOINTMENT", 0, "The new appointment window was opened.", "new"},
    };
    // The loop sets agendaResult before it runs the first action, so the view has to exist
    // already; Calendar() would otherwise be null.
    ASSERT_NE(organizer->document->GetOrCreateView(kViewModeCalendar), nullptr);
    for (const auto& c : cases) {
        Calendar()->agendaResult = c.agendaResult;
        EXPECT_EQ(Run(c.action), c.reply);
        EXPECT_EQ(Calendar()->calls, std::vector<QString>{QString::fromLatin1(c.call)}) << c.action;
        Calendar()->calls.clear();
    }
    EXPECT_EQ(organizer->document->GetViewMode(), kViewModeCalendar);
}

TEST_F(AssistantExecutorTest, ACalendarNotYetInPlaceIsNotAvailable)
{
    MakeExecutor({.mail = false, .calendar = false});
    EXPECT_EQ(Run("NEW_APPOINTMENT|today"), "The calendar is not available.");
    EXPECT_EQ(Run("SHOW_AGENDA|today"), "The agenda view is not available.");
    // This reply goes out before the calendar is looked for, so it reads like a success; the
    // failure can only follow in a prompt once the deferred event is delivered.
    EXPECT_EQ(Run("SHOW_UPCOMING_APPOINTMENTS|7"), "Loading upcoming appointments in the main Calendar report view.");
    QCoreApplication::sendPostedEvents(executor.get(), UM_ASSISTANT_DEFERRED_ACTION);
    // Asserted because the next lines index the first prompt.
    ASSERT_EQ(TestPrompter().Count(), 1u);
    EXPECT_EQ(TestPrompter().Taken()[0].request.text,
              CString(L"Appointments could not be loaded: The Calendar view is not available."));
    EXPECT_EQ(TestPrompter().Taken()[0].request.icon, PromptIcon::Error);
    // None of the three actions may switch the main window when it has no usable calendar to show.
    EXPECT_TRUE(organizer->switchedTo.empty());
}

TEST_F(AssistantExecutorTest, AModelMayNotOpenPasswordsOrSwitchToTheOverview)
{
    // An entry titled "Bank" is stored first, so the refusal below comes from the action's origin
    // and not from a failed search.
    PasswordEntry entry;
    entry.title = CString(L"Bank");
    entry.folder_path = CString(L"All Passwords");
    entry.password = CString(L"secret");
    CString error;
    ASSERT_TRUE(SavePasswordEntry(entry, error)) << error.ToStdString();
    MakeExecutor();

    EXPECT_EQ(Run("OPEN_PASSWORD|Bank"), "(refused)");
    EXPECT_EQ(Run("show_overview"), "(refused)");
    // The refusal has to come before any work: no entry window, no Password Keeper view and no
    // switch.
    EXPECT_TRUE(AssistantTestWindows<CPasswordEntryDialog>().empty());
    EXPECT_EQ(organizer->ViewOf<CPasswordKeeperView>(kViewModePasswordKeeper), nullptr);
    EXPECT_TRUE(organizer->switchedTo.empty());

    // The user's own question, read by the phrase rules, may.
    EXPECT_NE(Run("OPEN_PASSWORD|bank", AssistantActionOrigin::LocalRules), "(refused)");
    // The argument was "bank" and the stored title is "Bank", so titles are matched without regard
    // to case.
    const std::vector<CPasswordEntryDialog*> open = AssistantTestWindows<CPasswordEntryDialog>();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0]->GetEntry().title, CString(L"Bank"));
    EXPECT_EQ(Run("SHOW_OVERVIEW", AssistantActionOrigin::LocalRules), "The Overview view has been disabled.");
    // One switch for each permitted action: the overview action goes to Home even though its reply
    // says that the view is disabled.
    EXPECT_EQ(organizer->switchedTo, (std::vector<int>{kViewModePasswordKeeper, kViewModeHome}));
    EXPECT_EQ(organizer->document->GetViewMode(), kViewModeHome);
}

TEST_F(AssistantExecutorTest, WithoutADocumentOnlyTheStorageAndProgramActionsRun)
{
    MakeExecutor();
    AssistantExecutorServices services = organizer->Services();
    // Replaces only the document lookup; the clock and the desktop service stay those of the
    // organizer.
    services.document = []() { return static_cast<CTavmoraOrganizerDoc*>(nullptr); };
    executor = std::make_unique<CAssistantActionExecutor>(organizer.get(), services);

    const std::string noDocument = "Tavmora does not have an active organizer document.";
    EXPECT_EQ(Run("SHOW_TASKS|all"), noDocument);
    EXPECT_EQ(Run("OPEN_PASSWORD|bank", AssistantActionOrigin::LocalRules), noDocument);
    // This name is unknown, yet the missing document is reported first. The same string is refused
    // further down, once there is a document.
    EXPECT_EQ(Run("DELETE_ALL_MAIL"), noDocument);
    // rfind with position 0 returns 0 only when the text begins with the given prefix, so the rest
    // of the status is left open.
    EXPECT_EQ(Run("SHOW_BACKUP_STATUS").rfind("Database folder:\n" + GetDatabasesFolder().ToStdString(), 0), 0u);
    EXPECT_EQ(Run("OPEN_DATABASE_FOLDER"), "Opened folder:\n" + GetDatabasesFolder().ToStdString());
    EXPECT_EQ(Run("RUN_DATABASE_BACKUP"), "Started the database backup command.");
    EXPECT_EQ(Run("OPEN_OPTIONS"), "Opened Options.");
    EXPECT_EQ(Run("CHECK_VERSION_UPDATE"), "Started the version update check.");
    // The ids stand in the order of the backup, options and version actions above. The status and
    // folder actions send no command.
    EXPECT_EQ(organizer->commands,
              (std::vector<int>{kAssistantDatabaseBackupCommand, 32967, kAssistantCheckVersionCommand}));
    EXPECT_TRUE(organizer->switchedTo.empty());

    // With a document, a name outside the table is declined.
    executor = std::make_unique<CAssistantActionExecutor>(organizer.get(), organizer->Services());
    EXPECT_EQ(Run("DELETE_ALL_MAIL"), "(refused)");
    // Without a main window nothing runs.
    executor = std::make_unique<CAssistantActionExecutor>(nullptr, organizer->Services());
    // The backup status does without a document, as shown above, so this reply can come only from
    // the check for a main window.
    EXPECT_EQ(Run("SHOW_BACKUP_STATUS"), "Tavmora does not have an active main window.");
}

TEST_F(AssistantExecutorTest, TheBackupFolderOfAFreshInstallationIsCreatedAndOpened)
{
    MakeExecutor();
    const QString folder = GetBackupFolder().q();
    // The folder must be absent at the start, or its existence after the action would prove
    // nothing.
    ASSERT_FALSE(QDir(folder).exists());
    EXPECT_EQ(Run("OPEN_BACKUP_FOLDER"), "Opened folder:\n" + GetBackupFolder().ToStdString());
    EXPECT_TRUE(QDir(folder).exists());
    // The organizer's desktop service stores each URL and reports success, so no file manager is
    // started.
    ASSERT_EQ(organizer->openedUrls->size(), 1u);
    EXPECT_EQ(organizer->openedUrls->front(), QUrl::fromLocalFile(folder));

    CString reply;
    // A desktop that turns every URL down leads into the failure reply.
    DesktopServices refusing;
    refusing.openUrl = [](const QUrl&) { return false; };
    // The blanks around the path are trimmed, as the reply shows. The result is true even though
    // opening failed: the action was handled, and the reply carries the failure.
    EXPECT_TRUE(OpenAssistantFolder(CString(L"  ") + GetBackupFolder() + L" ", reply, refusing));
    EXPECT_EQ(reply, CString(L"Unable to open folder:\n") + GetBackupFolder());
    // A path of blanks is empty once trimmed and gets its own message instead of reaching the
    // desktop.
    EXPECT_TRUE(OpenAssistantFolder(CString(L" \t"), reply, refusing));
    EXPECT_EQ(reply, CString(L"The folder path is empty."));
}

TEST_F(AssistantExecutorTest, MailActionsReachTheRealMailView)
{
    MakeExecutor({.mail = true, .calendar = true});
    // "last week" is the full week before the current one, Sunday 30 November through Saturday 6
    // December, with the last day named inclusively. For the deselect action, zero, a negative
    // count and a word all fall back to 7 days, and 1 takes the singular "day". A search action
    // without text asks for it instead of searching.
    const struct
    {
        const char* action;
        const char* reply;
    } cases[] = {
        // An empty phrase is today: the same day from and through.
        {"SHOW_MAIL_RECEIVED", "Showing 0 e-mails received from December 10, 2025 through December 10, 2025 in the "
                               "mail report view."},
        {"SHOW_MAIL_RECEIVED|last week", "Showing 0 e-mails received from November 30, 2025 through December 06, "
                                         "2025 in the mail report view."},
        {"SHOW_MAIL_RECEIVED|some time", "Specify the received date or range to show."},
        {"DESELECT_RECENT_MAIL|0", "Deselected and unchecked 0 e-mails from the last 7 days."},
        {"DESELECT_RECENT_MAIL|-3", "Deselected and unchecked 0 e-mails from the last 7 days."},
        {"DESELECT_RECENT_MAIL|fortnight", "Deselected and unchecked 0 e-mails from the last 7 days."},
        {"DESELECT_RECENT_MAIL|14", "Deselected and unchecked 0 e-mails from the last 14 days."},
        {"DESELECT_RECENT_MAIL|1", "Deselected and unchecked 0 e-mails from the last 1 day."},
        {"SELECT_ALL_MAIL", "Selected and checked 0 visible e-mails."},
        {"FIND_MAIL_FROM", "Specify the sender or domain to find."},
        {"SHOW_MAIL_RESULTS", "Specify what the mail report should search for."},
        {"SHOW_MAIL_RESULTS|invoice", "Showing 0 e-mails matching \"invoice\" in the mail report view."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Run(c.action), c.reply) << c.action;
    // The cast succeeds only for the real Mail view, so a placeholder that happened to answer
    // would fail here.
    ASSERT_NE(organizer->ViewOf<CMailView>(kViewModeMail), nullptr);
    // The mail actions switch only the main window.
    EXPECT_EQ(organizer->document->GetViewMode(), kViewModeHome);
    // Only the first switch is checked; how many follow is left open.
    EXPECT_EQ(organizer->switchedTo.front(), kViewModeMail);
}

TEST_F(AssistantExecutorTest, WithoutAMailViewTheMailActionsSaySo)
{
    MakeExecutor();
    EXPECT_EQ(Run("COMPOSE_EMAIL|to=bob@example.com"), "The mail composer is not available.");
    // These actions share one reply, so the action's text is added to a failure to tell them
    // apart.
    for (const char* action : {"SHOW_MAIL_RECEIVED|today", "SELECT_ALL_MAIL", "DESELECT_RECENT_MAIL|3",
                               "MOVE_SELECTED_MAIL", "CREATE_FOLLOWUP_TASK_FROM_MAIL|tomorrow"})
        EXPECT_EQ(Run(action), "The mail report is not available.") << action;
    EXPECT_EQ(Run("FIND_MAIL_FROM|example.com"), "Specify the sender or domain to find.");
    EXPECT_TRUE(organizer->switchedTo.empty());
}

namespace {

// Keeps the messages the Mail view is asked to compose.
class CAssistantTestComposeRecorder final : public IMailWindowOpener
{
public:
    // Only ComposeMessage keeps anything. The other overrides do nothing, and those with a result
    // return null or false.
    QWidget* OpenMessage(const MailGridRow&, const MailWindowOwner&, const MailWindowReports&) override
    {
        return nullptr;
    }
    bool OpenNewMessage(const MailWindowOwner&) override { return false; }
    bool ComposeMessage(const MailWindowOwner&, const CString& to, const CString& subject, const CString& body,
                        bool modal) override
    {
        // The separators are always written, so a message with all three fields empty is recorded
        // as " /  / ".
        composed.push_back((to + L" / " + subject + L" / " + body).ToStdString());
        // The assistant must ask for a window that does not block, as a modal one would hold up
        // its reply.
        EXPECT_FALSE(modal);
        return true;
    }
    void CompleteReplySource(MailReplySource&, int, const CString&, const CString&, const MailServices&) override {}
    bool OpenReplyOrForward(int, const MailReplySource&, int, const CString&, const std::vector<ImapMailAttachment>&,
                            const MailWindowOwner&) override
    {
        return false;
    }
    bool OpenMessageFile(const CString&, const MailWindowOwner&) override { return false; }

    std::vector<std::string> composed;
};

} // namespace

TEST_F(AssistantExecutorTest, ComposeFillsTheMessageFromTheArgument)
{
    MakeExecutor({.mail = true, .calendar = true});
    CAssistantTestComposeRecorder recorder;
    // The view is created ahead of the first action so that the recorder is in place before
    // anything is composed.
    auto* mail = dynamic_cast<CMailView*>(organizer->document->GetOrCreateView(kViewModeMail));
    ASSERT_NE(mail, nullptr);
    mail->SetWindowOpener(recorder);
    // Text without a known key becomes the body. Keys are read in either letter case, "recipient"
    // works like "to", and quotes around a value are dropped. A subject ends at its semicolon, so
    // "for Friday" is lost, while the body keeps everything after its key, as in "See you; at
    // noon".
    const struct
    {
        const char* action;
        const char* reply;
        const char* composed; // to / subject / body
    } cases[] = {
        {"COMPOSE_EMAIL", "Opened a new e-mail.", " /  / "},
        {"COMPOSE_EMAIL|Lunch at noon?", "Opened a new e-mail with the details I could fill in.",
         " /  / Lunch at noon?"},
        {"COMPOSE_EMAIL|recipient=ann@example.com; subject=Plans; for Friday; body=See you; at noon",
         "Opened a new e-mail with the details I could fill in.", "ann@example.com / Plans / See you; at noon"},
        {"compose_email: TO=bob@example.com; Subject='Hi'", "Opened a new e-mail with the details I could fill in.",
         "bob@example.com / Hi / "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Run(c.action), c.reply) << c.action;
        // Asserted because back() on an empty vector is undefined.
        ASSERT_FALSE(recorder.composed.empty()) << c.action;
        EXPECT_EQ(recorder.composed.back(), c.composed) << c.action;
    }
    // Equal counts show that each action composed exactly one message.
    EXPECT_EQ(recorder.composed.size(), std::size(cases));
    EXPECT_EQ(organizer->document->GetViewMode(), kViewModeMail);
}
