/*
 * Builds the text sent to the language model for one question. BuildConversationHistory and
 * BuildDataContext each render values passed in by the caller as a plain text block, and
 * BuildAssistantPrompt then sets both blocks and the question into the contract. The functions
 * share no state, so the two blocks can be made in either order as long as both exist before the
 * last step. The contract text and the reply schema repeat the same action names and have to be
 * changed together.
 */
#include "home/AssistantPrompt.h"

#include <algorithm>

// clang-format off
const char* const kAssistantContractText =
    "You are the Tavmora Organizer assistant. Return exactly one JSON object matching this contract: "
    "{\"action\":\"ACTION_OR_NONE\",\"argument\":\"\",\"response\":\"short user-facing answer\"}. Do not use "
    "Markdown or code fences. The only approved actions are FIND_MAIL_FROM, SHOW_MAIL_RESULTS, "
    "SHOW_MAIL_RECEIVED, SELECT_ALL_MAIL, DESELECT_RECENT_MAIL, MOVE_SELECTED_MAIL, "
    "CREATE_FOLLOWUP_TASK_FROM_MAIL, COMPOSE_EMAIL, SHOW_UPCOMING_APPOINTMENTS, SHOW_AGENDA, SHOW_TASKS, "
    "SHOW_TODOS, NEW_APPOINTMENT, NEW_TASK, NEW_TODO, SHOW_BACKUP_STATUS, RUN_DATABASE_BACKUP, "
    "OPEN_DATABASE_FOLDER, OPEN_BACKUP_FOLDER, OPEN_OPTIONS, CHECK_VERSION_UPDATE, and "
    "MIGRATE_LEGACY_DATABASES. Use action NONE when Tavmora should only answer. Use argument values such as "
    "sender_or_domain, search_text, days, date_range, open, all, or to=recipient; subject=subject; "
    "body=message. For NEW_TASK and NEW_TODO, put the requested subject text in argument; for example 'make "
    "a task to get brakes fixed' uses action NEW_TASK and argument 'get brakes fixed'. For NEW_APPOINTMENT, "
    "put the requested date or date phrase in argument; for example 'new appointment on July 23' uses action "
    "NEW_APPOINTMENT and argument 'July 23'. Use COMPOSE_EMAIL when the user asks for a new, created, "
    "composed, drafted, or written e-mail. For a basic request like 'new e-mail', leave argument empty. When "
    "details are present, infer contacts from local context, create a short subject when needed, draft a "
    "complete editable body from the user's intent and Tavmora context, and put them in argument as "
    "to=recipient; subject=subject; body=message. SHOW_TASKS lists tasks only; SHOW_TODOS lists to-do items "
    "only. SHOW_AGENDA lists appointments, tasks, and to-do items together in the main Calendar agenda view. "
    "SHOW_UPCOMING_APPOINTMENTS shows calendar events in the main Calendar report view. Use "
    "SHOW_MAIL_RECEIVED with a date_range such as today when the user asks to show e-mails that came in, "
    "arrived, or were received on a date. Use SHOW_MAIL_RESULTS when the user asks to show, list, put, find, "
    "or display matching e-mails in the mail report view. Use CREATE_FOLLOWUP_TASK_FROM_MAIL when the user "
    "asks to turn selected or checked e-mail into follow-up tasks or action items; put the due date or range "
    "in argument when present. Use DESELECT_RECENT_MAIL for follow-ups such as 'deselect the last 7 days' "
    "after selecting mail. Use SHOW_BACKUP_STATUS for database location, backup status, or storage health "
    "questions. Use RUN_DATABASE_BACKUP only when the user asks to create or run a backup. Use "
    "OPEN_DATABASE_FOLDER or OPEN_BACKUP_FOLDER only when the user asks to open those folders. Use "
    "OPEN_OPTIONS for settings/options and CHECK_VERSION_UPDATE for update/version checks. Use "
    "MIGRATE_LEGACY_DATABASES only when the user clearly asks to migrate old app-folder databases. Ollama is "
    "never allowed to delete e-mail. Use an action only when the user clearly asks Tavmora Organizer to "
    "perform it. Otherwise answer using only the supplied local Tavmora data, and never invent events, "
    "tasks, dates, or facts.\n\n%s\n\n%s\n\nUSER QUESTION:\n%s";

// The enum holds the contract's actions plus NONE, and all three fields are required, so a reply
// that needs no argument carries an empty string. OPEN_PASSWORD and SHOW_OVERVIEW, which the local
// rules can build, stand in neither list, so the model is not offered them.
const char* const kAssistantReplySchema =
    "{\"type\":\"object\",\"properties\":{\"action\":{\"type\":\"string\",\"enum\":[\"NONE\","
    "\"FIND_MAIL_FROM\",\"SHOW_MAIL_RESULTS\",\"SHOW_MAIL_RECEIVED\",\"SELECT_ALL_MAIL\","
    "\"DESELECT_RECENT_MAIL\",\"MOVE_SELECTED_MAIL\",\"CREATE_FOLLOWUP_TASK_FROM_MAIL\","
    "\"COMPOSE_EMAIL\",\"SHOW_UPCOMING_APPOINTMENTS\",\"SHOW_AGENDA\",\"SHOW_TASKS\",\"SHOW_TODOS\","
    "\"NEW_APPOINTMENT\",\"NEW_TASK\",\"NEW_TODO\",\"SHOW_BACKUP_STATUS\",\"RUN_DATABASE_BACKUP\","
    "\"OPEN_DATABASE_FOLDER\",\"OPEN_BACKUP_FOLDER\",\"OPEN_OPTIONS\",\"CHECK_VERSION_UPDATE\","
    "\"MIGRATE_LEGACY_DATABASES\"]},\"argument\":{\"type\":\"string\"},"
    "\"response\":{\"type\":\"string\"}},\"required\":[\"action\",\"argument\",\"response\"]}";
// clang-format on

namespace {

// Counts the messages of both sides, so with strictly alternating turns it covers four questions
// and their answers.
constexpr std::size_t kAssistantHistoryMessages = 8;

CString FormatPromptTime(const COleDateTime& value)
{
    // Year first and a 24-hour clock, for example "2026-07-05 09:30", so day and month cannot be
    // confused. Seconds are dropped.
    return CString(value.ToQDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
}

// The appointments the block lists: those that overlap the coming year,
// without the ones already over, in start order.
std::vector<AssistantAppointment> UpcomingAppointments(const std::vector<AssistantAppointment>& all,
                                                       const QDateTime& now)
{
    const COleDateTime from(now);
    // Exclusive end: an appointment that starts exactly 365 days from now is left out.
    const COleDateTime until(now.addDays(kAssistantUpcomingDays));
    std::vector<AssistantAppointment> upcoming;
    for (const AssistantAppointment& appointment : all) {
        // An appointment without a valid start can neither be placed in the range nor be sorted,
        // so it is skipped before both.
        if (!appointment.start.IsValid() || !(appointment.start < until))
            continue;
        // Without a finish only the start tells whether it is still to come.
        const bool over = appointment.finish.IsValid() ? appointment.finish < from : appointment.start < from;
        // One still in progress stays: with now at 10:00, an appointment from 09:00 to 11:00 is
        // listed. So is one that finishes exactly now, because the comparison is strict.
        if (!over)
            upcoming.push_back(appointment);
    }
    // The stable sort keeps appointments with the same start in the order the caller supplied.
    std::stable_sort(upcoming.begin(), upcoming.end(),
                     [](const AssistantAppointment& a, const AssistantAppointment& b) { return a.start < b.start; });
    return upcoming;
}

} // namespace

void PrintTo(const AssistantMessage& message, std::ostream* os)
{
    *os << (message.isUser ? "User: " : "Ollama: ") << message.text.ToStdString();
}

CString BuildConversationHistory(const std::vector<AssistantMessage>& history)
{
    CString block(L"RECENT CONVERSATION\n");
    // The size is compared before subtracting because the type is unsigned and would wrap around
    // for a short history. With 11 messages first is 3, so messages 3 to 10 are written, oldest
    // first.
    const std::size_t first =
        history.size() > kAssistantHistoryMessages ? history.size() - kAssistantHistoryMessages : 0;
    for (std::size_t i = first; i < history.size(); ++i) {
        block += history[i].isUser ? L"User: " : L"Ollama: ";
        // Appended as it is rather than through a format string, so a percent sign in a message
        // has no special meaning.
        block += history[i].text;
        block += L"\n";
    }
    return block;
}

CString BuildDataContext(const AssistantDataSnapshot& data, const QDateTime& now)
{
    CString block(L"CURRENT TAVMORA DATA\n\n");

    // The number in this heading is plain text. It has to be changed along with
    // kAssistantUpcomingDays, which does the actual selection.
    block += L"Upcoming calendar events (next 365 days):\n";
    const std::vector<AssistantAppointment> upcoming = UpcomingAppointments(data.appointments, now);
    for (const AssistantAppointment& appointment : upcoming) {
        block.AppendFormat(L"- %s to %s: %s\n", FormatPromptTime(appointment.start),
                           FormatPromptTime(appointment.finish), appointment.description);
    }
    // Each list keeps its heading and says that it is empty, so the model can tell "no entries"
    // from data it was not given.
    if (upcoming.empty())
        block += L"- None found.\n";

    block += L"\nTasks:\n";
    for (const AssistantTask& task : data.tasks) {
        // The doubled percent sign prints a single one, as in "50% complete". The dates are
        // strings and are quoted the way the task carries them.
        block.AppendFormat(L"- %s; start %s; due %s; %d%% complete; priority %d; status %d\n", task.subject,
                           task.startDate, task.dueDate, task.percentComplete, task.priority, task.status);
    }
    if (data.tasks.empty())
        block += L"- None found.\n";

    block += L"\nData and backup:\n";
    block += data.backupStatus;
    // Ends the status text; the line break at the start of the next heading then makes the blank
    // line between the sections.
    block += L"\n";

    block += L"\nMail contacts and recent recipients:\n";
    // A failed load and an empty list are told apart here, so the model does not take an error for
    // having no contacts.
    if (!data.contacts) {
        block += L"- Contacts could not be loaded.\n";
    } else if (data.contacts->empty()) {
        block += L"- None found.\n";
    } else {
        // Takes the first 25 in the caller's order; nothing is sorted here, so that order decides
        // who is left out.
        const std::size_t count = std::min(data.contacts->size(), kAssistantPromptContacts);
        for (std::size_t i = 0; i < count; ++i)
            block.AppendFormat(L"- %s <%s>\n", (*data.contacts)[i].displayName, (*data.contacts)[i].address);
    }
    block += L"\n";

    // Without a document the whole section is missing. With one, a Mail view that was not opened
    // is reported by a fixed note.
    if (data.hasActiveDocument)
        block += data.mailFolderContext ? *data.mailFolderContext
                                        : CString(L"Active mail folder:\n- Mail view has not been opened.\n");
    return block;
}

CString BuildAssistantPrompt(const CString& conversation, const CString& data, const CString& question)
{
    CString trimmedQuestion = question;
    trimmedQuestion.Trim();
    // The contract serves as the format string, so a literal percent sign added to it must be
    // doubled, and the arguments must keep the order of its three placeholders.
    return CString::Formatted(CString(kAssistantContractText), conversation, data, trimmedQuestion);
}
