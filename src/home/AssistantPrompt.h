#pragma once

#include "platform/CString.h"
#include "platform/OleDateTime.h"

#include <QtCore/QDateTime>

#include <optional>
#include <ostream>
#include <vector>

// What the side assistant sends to the language model: the contract text,
// the recent conversation, a text snapshot of the user's data and the
// question, with a JSON schema the reply must follow.

// The contract, with three %s for the conversation block, the data block and
// the question (3,063 characters as written).
extern const char* const kAssistantContractText;
// The reply schema passed as the request's "format" (607 characters).
extern const char* const kAssistantReplySchema;

// One message of the pane's conversation, oldest first.
struct AssistantMessage
{
    bool isUser = false;
    CString text;

    friend bool operator==(const AssistantMessage&, const AssistantMessage&) = default;
};
void PrintTo(const AssistantMessage& message, std::ostream* os);

// "RECENT CONVERSATION\n" and the last eight messages as "User: " or
// "Ollama: " lines.
CString BuildConversationHistory(const std::vector<AssistantMessage>& history);

// The values the data block quotes, gathered by its caller from the stores
// and views so the block itself depends on none of them.
struct AssistantAppointment
{
    COleDateTime start;
    COleDateTime finish;
    CString description;
};
struct AssistantTask
{
    CString subject;
    CString startDate; // as the task list keeps it
    CString dueDate;
    int percentComplete = 0;
    int priority = 0;
    int status = 0;
};
struct AssistantContact
{
    CString displayName;
    CString address;
};
struct AssistantDataSnapshot
{
    // Appointments as the calendar has them (recurring ones already
    // expanded), in any order; the block picks and sorts.
    std::vector<AssistantAppointment> appointments;
    // Every task; a load failure leaves the list empty.
    std::vector<AssistantTask> tasks;
    // The text of FormatBackupStatusText.
    CString backupStatus;
    // The mail contacts of all accounts; none when they could not be loaded.
    std::optional<std::vector<AssistantContact>> contacts;
    // Whether the organizer's document exists, and the Mail view's folder
    // description when that view has been opened.
    bool hasActiveDocument = false;
    std::optional<CString> mailFolderContext;
};

constexpr std::size_t kAssistantPromptContacts = 25;
constexpr int kAssistantUpcomingDays = 365;

// "CURRENT TAVMORA DATA\n\n" and the upcoming appointments (those that
// overlap now .. now + 365 days, in start order; an appointment that has
// finished is left out), the tasks, the backup status, the first 25
// contacts and, with a document, the active mail folder.
CString BuildDataContext(const AssistantDataSnapshot& data, const QDateTime& now);

// The contract with its three blanks filled.
CString BuildAssistantPrompt(const CString& conversation, const CString& data, const CString& question);
