#pragma once

#include "mail/backend/ImapMailRecords.h"
#include "platform/CString.h"
#include "platform/OleDateTime.h"

#include <QtCore/QDate>

#include <cstddef>
#include <functional>
#include <ostream>
#include <vector>

// What the side assistant and the organizer commands make of mail, without
// a window: the periods and senders a request names, the answer sentences,
// the folder description for the assistant's prompt, the text of a message
// as the language model gets it, and the follow-up task and appointment
// texts of a message row.

// A follow-up task made from a message, with the fields of the task store's
// TaskRecord, which the program's saveTask stores it as. The store fills in
// the id of a new task (0) when it saves it; dates are "yyyy-MM-dd" text.
struct MailFollowUpTask
{
    int id = 0;
    int taskType = 1; // 1 Task
    int priority = 1; // 1 Normal
    CString subject;
    CString startDate;
    CString dueDate;
    int percentComplete = 0;
    int status = 0;   // 0 Not Started
    int category = 0; // 0 None
    CString body;

    friend bool operator==(const MailFollowUpTask&, const MailFollowUpTask&) = default;
};
void PrintTo(const MailFollowUpTask& task, std::ostream* os);

// "mail", "email", "emails", "message" or "messages" as a word of the
// normalised text, or "e mail" / "e mails" in it.
bool ContainsWord(const CString& normalizedText, const CString& word);
bool MentionsMail(const CString& normalizedText);

// A period of days: start inclusive, end exclusive, both at midnight.
struct MailDateRange
{
    COleDateTime start;
    COleDateTime end;
    CString label; // "today", "yesterday", "the last 7 days", "this week", "this month"

    friend bool operator==(const MailDateRange&, const MailDateRange&) = default;
};
void PrintTo(const MailDateRange& range, std::ostream* os);

// The period a request about mail names, counted from today; false when the
// request does not mention mail or names no period the assistant knows.
bool ParseMailDateRange(const CString& request, const QDate& today, MailDateRange& range);

// What a request to the mail view asks for: a period first, else the mail
// of a sender (a request holding " from " and "mail").
enum class MailAssistantRequestKind { None, Period, Sender };
struct MailAssistantRequest
{
    MailAssistantRequestKind kind = MailAssistantRequestKind::None;
    MailDateRange range;
    CString senderText;

    friend bool operator==(const MailAssistantRequest&, const MailAssistantRequest&) = default;
};
void PrintTo(const MailAssistantRequest& request, std::ostream* os);
MailAssistantRequest ParseMailAssistantRequest(const CString& request, const QDate& today);

// The answers of the assistant's mail filter.
CString FormatPeriodAnswer(std::size_t count, const CString& label);
CString FormatSenderAnswer(std::size_t count, const CString& senderText);
extern const wchar_t* const kNoActiveMailFolderAnswer;

// The search text a period view shows: "received: 2024-01-01 through
// 2024-01-07" (the last day, not the exclusive end).
CString FormatPeriodSearchText(const COleDateTime& start, const COleDateTime& end);

// Whether the span is one the period view can show: both valid, end after
// start by more than half a second.
bool IsUsableMailPeriod(const COleDateTime& start, const COleDateTime& end);

// The walks behind the period and sender views: every account's cached
// folders, each read in one query; matches are handed to addRow and counted.
// False (nothing handed over) when the accounts cannot be read.
struct MailAssistantWalkResult
{
    bool accountsRead = false;
    std::size_t added = 0;
};
using MailAssistantRowSink =
    std::function<void(const ImapMailMessage& message, int accountId, const CString& folderPath)>;
MailAssistantWalkResult RunMailPeriodSearch(const COleDateTime& start, const COleDateTime& end,
                                            const MailAssistantRowSink& addRow);
// Rows whose From matches the lower-cased sender text (MatchesSearchTerm).
MailAssistantWalkResult RunMailFromSearch(const CString& senderText, const MailAssistantRowSink& addRow);

// The folder description for the assistant. rows null: the folder's cache
// could not be read. At most kAssistantContextMessageLines message lines.
constexpr std::size_t kAssistantContextMessageLines = 500;
CString FormatAssistantFolderContext(int accountId, const CString& accountLabel, const CString& folderPath,
                                     const std::vector<ImapMailMessage>* rows);

// The text of a body as the language model gets it: an HTML body loses its
// style, script and head elements and its tags, entities become characters;
// line ends are unified, blank runs shortened, and the text is cut to
// kMailTextForAiLimit characters.
constexpr int kMailTextForAiLimit = 12000;
CString MailTextForAi(const ImapMailBody& body);

// The subject of the reply the AI answer starts: kept when it begins with
// "RE:" in any case, else "RE: " in front.
CString MakeAiReplySubject(const CString& subject);

// The cells of a message row that tasks and appointments quote.
struct MailRowCells
{
    CString from;
    CString senderAddress;
    CString subject;
    CString received;
    CString accountId;
    CString folder;
    CString uid;
};

// A due date the follow-up tasks accept: exactly "yyyy-MM-dd" and a real day.
bool IsValidTaskDate(const CString& text);
// The follow-up task of a row (due date as given).
MailFollowUpTask MakeFollowUpTask(const MailRowCells& cells, const QDate& today, const CString& dueDate);
// "Created %d follow-up task%s from selected e-mail%s." or the failure texts.
CString FormatFollowUpResult(int created, const CString& lastError);
CString FormatInvalidDueDateResult(const CString& dueDate);

// The appointment made from a row: its description and memo.
CString MakeAppointmentDescription(const MailRowCells& cells);
CString MakeAppointmentMemo(const MailRowCells& cells);
