/*
 * Checks how a question in everyday words is matched to a single action by fixed rules. Each test
 * gives the rules a recording runner in place of the executor, together with a fixed today, and
 * then calls TryLocalIntent. A question ends in one of three ways: an action string goes to the
 * runner, a calendar range goes to the runner, or the question is declined and nothing is touched.
 * For an action the reply is the runner's own; for a range the rules word it themselves. Where
 * several rules fit, their order decides, and many rows exist to hold that order.
 */
#include "home/AssistantLocalRules.h"

#include "home/AssistantDatePhrases.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Stands in for the executor: keeps every action string and calendar range
// it is handed, and answers each action with a fixed reply.
class CRecordingActionRunner final : public IAssistantActionRunner
{
public:
    // The reply repeats the action, so a test can tell that the rules pass the runner's answer on
    // unchanged.
    bool RunAssistantAction(const CString& action, AssistantActionOrigin origin, CString& reply) override
    {
        actions.push_back(action);
        origins.push_back(origin);
        reply = CString(L"done: ") + action;
        return true;
    }
    // Stores the range as text so that it compares directly with a table row. The second day is
    // the exclusive end, one day after the last day shown.
    bool DeferShowRange(const COleDateTime& from, const COleDateTime& to) override
    {
        ranges.push_back(FormatAssistantDay(from) + L" .. " + FormatAssistantDay(to));
        return rangeCanBeShown;
    }

    std::vector<CString> actions;
    // Filled together with the actions, so the same index belongs to the same call.
    std::vector<AssistantActionOrigin> origins;
    std::vector<CString> ranges;
    // Set to false to play a calendar view that cannot be opened.
    bool rangeCanBeShown = true;
};

// Today is Wednesday, 10 December 2025.
const QDate kRulesToday(2025, 12, 10);

// The question is passed on exactly as written, so mixed case in a row is part of the case.
struct IntentRow
{
    const char* name;
    const char* question;
    // The action string the executor receives; "" when the question is
    // declined; "range:" and the days when the calendar range is deferred.
    const char* expected;
};

// Overlaps are the delicate part: "find mail from the account manager" opens a password titled
// "manager", and "start a backup of my database folder" shows the status instead of starting
// anything. Periods become days, so the last 2 weeks give 14, and recent days without a number
// give 7. A task title loses its date word: "call the dentist tomorrow" keeps "call the dentist".
// "knew" counts as a creation word but "newsletter" does not. Changing or reordering a rule can
// move a question to another row's action.
const IntentRow kIntentRows[] = {
    {"PasswordForBank", "show me my password for bank", "OPEN_PASSWORD|bank"},
    {"PasswordRuleComesBeforeMail", "find mail from the account manager", "OPEN_PASSWORD|manager"},
    {"PasswordWithoutTitle", "Open the login", "OPEN_PASSWORD|"},
    {"Dashboard", "go to the dashboard", "SHOW_OVERVIEW"},
    {"WhereAreBackups", "where are my backups", "SHOW_BACKUP_STATUS"},
    {"OpenBackupFolder", "open the backup folder", "OPEN_BACKUP_FOLDER"},
    {"OpenDatabaseFolder", "Open my database folder", "OPEN_DATABASE_FOLDER"},
    {"FolderBeatsStartingABackup", "start a backup of my database folder", "SHOW_BACKUP_STATUS"},
    {"CreateABackup", "create a backup now", "RUN_DATABASE_BACKUP"},
    {"MigrateOldDatabases", "migrate the old databases", "MIGRATE_LEGACY_DATABASES"},
    {"OpenSettings", "open settings", "OPEN_OPTIONS"},
    {"CheckForUpdates", "check for a new version", "CHECK_VERSION_UPDATE"},
    {"ComposeWithBody", "write an email to Bob about lunch saying see you at noon",
     "COMPOSE_EMAIL|to=Bob; subject=lunch; body=see you at noon"},
    {"ComposeWithoutBodyGoesToTheModel", "write an email to Bob about lunch", ""},
    {"NewEmail", "new email", "COMPOSE_EMAIL"},
    {"NewMailExactly", "New mail", "COMPOSE_EMAIL"},
    {"SelectAll", "select all mail", "SELECT_ALL_MAIL"},
    {"DeselectAllIsNotSelectAll", "deselect all mail", ""},
    {"UnselectAllIsNotSelectAll", "unselect all", ""},
    {"DeselectTheLastTwoWeeks", "deselect the last 2 weeks", "DESELECT_RECENT_MAIL|14"},
    {"UncheckRecentDays", "uncheck recent days", "DESELECT_RECENT_MAIL|7"},
    {"DeselectTheLastWeek", "deselect the last week", "DESELECT_RECENT_MAIL|7"},
    {"MoveMail", "move the selected mail", "MOVE_SELECTED_MAIL"},
    {"FollowUpTasksDueTomorrow", "turn the selected mail into follow-up tasks due tomorrow",
     "CREATE_FOLLOWUP_TASK_FROM_MAIL|turn the selected mail into follow-up tasks due tomorrow"},
    {"FollowUpTasksWithoutDate", "make follow-up tasks from the checked mail", "CREATE_FOLLOWUP_TASK_FROM_MAIL|"},
    {"CreateWithAMailWordComposes", "create task from this email", "COMPOSE_EMAIL"},
    {"MailReceivedToday", "show mail received today", "SHOW_MAIL_RECEIVED|show mail received today"},
    {"MailReportSearch", "show mail from Alice in the report view", "SHOW_MAIL_RESULTS|Alice"},
    {"PluralIsNoMailWord", "show emails received today", ""},
    {"WhatDoINeedToDo", "what do i need to do", "SHOW_AGENDA|this week"},
    {"AgendaNextWeek", "what do i have to do next week", "SHOW_AGENDA|what do i have to do next week"},
    {"AgendaTodayBeforeMyNextTrip", "what do i need to do today before my next trip",
     "SHOW_AGENDA|what do i need to do today before my next trip"},
    {"AppointmentsNextWeek", "show my appointments next week", "range:December 14, 2025 .. December 21, 2025"},
    {"AppointmentsOfTheYear", "show my appointments", "SHOW_UPCOMING_APPOINTMENTS|365"},
    {"CalendarsCountAsCalendar", "show my calendars", "SHOW_UPCOMING_APPOINTMENTS|365"},
    {"NewsletterIsNoCreation", "show my newsletter appointments", "SHOW_UPCOMING_APPOINTMENTS|365"},
    {"UpcomingEventsAreNoCalendarWord", "show me all upcoming events", ""},
    {"OpenTasksAreNoPassword", "list my open tasks", "SHOW_TASKS|open"},
    {"CompletedTasks", "show completed tasks", "SHOW_TASKS|all"},
    {"AllToDoItems", "show all to-do items", "SHOW_TODOS|all"},
    {"OpenToDoItems", "list my todo items", "SHOW_TODOS|open"},
    {"NewTask", "add a task to call the dentist tomorrow", "NEW_TASK|call the dentist"},
    {"NewTaskWithoutTitle", "create a task", "NEW_TASK"},
    {"NewToDo", "add a to do to buy milk", "NEW_TODO|buy milk"},
    {"NewAppointmentOnJuly23", "new appointment on July 23", "NEW_APPOINTMENT|new appointment on July 23"},
    {"KnewIsACreationWord", "I knew you would show my appointments", "NEW_APPOINTMENT"},
    {"MakeATaskGoesToTheModel", "make a task to get brakes fixed", ""},
    {"CreationWithoutTaskGoesToTheModel", "create something nice", ""},
    {"SmallTalk", "how are you?", ""},
};

class LocalIntentTest : public ::testing::TestWithParam<IntentRow>
{
};

} // namespace

// The form of the expected text picks the branch: empty for declined, "range:" for a deferred
// calendar range, anything else for an action. Each branch also checks that the runner was not
// called in the other way or more than once.
TEST_P(LocalIntentTest, RunsTheActionOfTheFirstRuleThatHolds)
{
    const IntentRow& row = GetParam();
    CRecordingActionRunner runner;
    CAssistantLocalRules rules(runner, kRulesToday);
    // A declined question must leave this text as it is, because the caller still has to get its
    // answer elsewhere.
    CString reply(L"untouched");
    const bool handled = rules.TryLocalIntent(CString(row.question), reply);

    const CString expected(row.expected);
    if (expected.IsEmpty()) {
        EXPECT_FALSE(handled);
        EXPECT_EQ(reply, CString(L"untouched"));
        // The message is built only when the check fails, and then the list has an entry, so
        // front() is valid.
        EXPECT_TRUE(runner.actions.empty()) << runner.actions.front().ToStdString();
        EXPECT_TRUE(runner.ranges.empty());
    } else if (expected.Left(6) == CString(L"range:")) {
        EXPECT_TRUE(handled);
        EXPECT_TRUE(runner.actions.empty());
        ASSERT_EQ(runner.ranges.size(), 1u);
        // "range:" is six characters long; what follows is compared with the days the runner
        // noted.
        EXPECT_EQ(runner.ranges[0], expected.Mid(6));
    } else {
        EXPECT_TRUE(handled);
        // Exactly one entry: the first matching rule ends the search, and a second action would
        // have a second effect.
        ASSERT_EQ(runner.actions.size(), 1u);
        EXPECT_EQ(runner.actions[0], expected);
        EXPECT_EQ(runner.origins[0], AssistantActionOrigin::LocalRules);
        EXPECT_EQ(reply, CString(L"done: ") + expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Questions, LocalIntentTest, ::testing::ValuesIn(kIntentRows),
                         [](const auto& row) { return std::string(row.param.name); });

// Both questions count as handled, even when the view cannot be opened: the failure is reported in
// the reply and the question is not declined.
TEST(LocalIntentCalendarRange, AnswersWithTheRangeOrWithTheFailure)
{
    CRecordingActionRunner runner;
    CAssistantLocalRules rules(runner, kRulesToday);
    CString reply;
    ASSERT_TRUE(rules.TryLocalIntent(CString(L"Show my appointments next week"), reply));
    // The last day shown is the Saturday before the exclusive end.
    EXPECT_EQ(reply, CString(L"Loading appointments from December 14, 2025 through December 20, 2025 in the main "
                             L"Calendar report view."));

    // From here the runner refuses the range, but the rules must still have offered it: this month
    // is 1 December up to, but not including, 1 January.
    runner.rangeCanBeShown = false;
    ASSERT_TRUE(rules.TryLocalIntent(CString(L"what's on my calendar this month"), reply));
    EXPECT_EQ(reply, CString(L"The main Calendar report view could not be opened."));
    EXPECT_EQ(runner.ranges.back(), CString(L"December 01, 2025 .. January 01, 2026"));
}

// A letter or digit next to the word spoils the match, as in "gmail", "mailbox" and "mail2", while
// blanks, punctuation, brackets and the ends of the text do not. "e-mail" and "email" count as
// well, but the plurals do not, which is why the table above declines "show emails received
// today".
TEST(LocalIntentText, MailMustStandAsAWord)
{
    const struct
    {
        const char* text;
        bool mentions;
    } rows[] = {
        {"new mail", true},         {"e-mail to bob", true}, {"send an email.", true}, {"mail", true},
        {"emails received", false}, {"mailbox full", false}, {"gmail account", false}, {"voicemail", false},
        {"mail2 server", false},    {"(mail)", true},        {"e-mails today", false},
    };
    // MentionsMail is static, so no runner or rules object is needed; the text is added to the
    // message to show which row failed.
    for (const auto& row : rows)
        EXPECT_EQ(CAssistantLocalRules::MentionsMail(CString(row.text)), row.mentions) << row.text;
}
