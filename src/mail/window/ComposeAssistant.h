#pragma once

#include "platform/CString.h"
#include "platform/PostedMessage.h"

#include <iosfwd>

// The compose window's language-model commands: draft the body, rewrite it,
// suggest a subject, check grammar and clarity. The window reads its fields
// and the body as the editor shows it, builds one prompt here and hands it
// to ComposeAssistantJob on a background operation; the job asks the Ollama
// server and posts one ComposeAssistantResult back. Nothing here touches a
// window.

constexpr int ID_MAIL_AI_DRAFT_BODY = 33241;
constexpr int ID_MAIL_AI_REWRITE = 33242;
constexpr int ID_MAIL_AI_SUBJECT = 33243;
constexpr int ID_MAIL_AI_CHECK = 33244;

// The name of the background operation that runs a request.
extern const wchar_t* const kComposeAssistantOperationName; // "Compose Ollama assistant"

// One command of the assistant as the ribbon shows it.
struct ComposeAssistantCommand
{
    int id;
    const wchar_t* label;
    const wchar_t* tooltip;
    const wchar_t* description;
    const wchar_t* runningStatus; // while the request runs
    const wchar_t* instruction;   // the first part of the prompt
};

// The command with the id; null for any other id.
const ComposeAssistantCommand* FindComposeAssistantCommand(int commandId);
// The four commands, in ribbon order.
const ComposeAssistantCommand* ComposeAssistantCommands(int& count);

// The header fields and the body text the prompt is made of.
struct ComposeAssistantFields
{
    CString to;
    CString cc;
    CString bcc;
    CString subject;
    CString body; // as the editor shows it; trimmed by the prompt builder

    friend bool operator==(const ComposeAssistantFields&, const ComposeAssistantFields&) = default;
};

// The prompt for the command: the command's instruction, the ground rules,
// the fields and the trimmed body; empty for an unknown command.
CString BuildComposeAssistantPrompt(int commandId, const ComposeAssistantFields& fields);

// The value handed to the background operation, owned by it.
struct ComposeAssistantRequest
{
    WindowHandle window;
    int requestNumber = 0;
    int commandId = 0;
    CString baseUrl;
    CString model;
    CString apiKey;
    CString prompt;
};

// The record posted to the window; the window frees it, or the post does
// when the window is gone.
struct ComposeAssistantResult
{
    int requestNumber = 0;
    int commandId = 0;
    bool success = false;
    CString answer;
    CString error;

    friend bool operator==(const ComposeAssistantResult&, const ComposeAssistantResult&) = default;
};
void PrintTo(const ComposeAssistantResult& result, std::ostream* os);

// The work of the background operation: asks the server (the client's own
// time-outs bound the wait), turns any exception into the result's error
// and posts the result as the message to the request's window. True when the
// window took it; false when the window was gone and the result was freed.
bool ComposeAssistantJob(const ComposeAssistantRequest& request, int message);
// Starts ComposeAssistantJob as the operation "Compose Ollama assistant".
void RunComposeAssistantJob(ComposeAssistantRequest request, int message);

// A model's subject line as the Subject field takes it: line breaks become
// blanks, and blanks, tabs, quotes (double and single) and full stops go
// from both ends.
CString CleanComposeAssistantSubject(const CString& answer);

// Removes a last line that signs the text off as "Tavmora" (any case, with
// trailing full stops or commas); any other text comes back unchanged.
CString StripTrailingSignOffLine(const CString& text);

// What the window does with a successful answer.
struct ComposeAssistantAnswer
{
    enum class Kind { Nothing, Subject, Body };
    Kind kind = Kind::Nothing;
    CString text;   // the subject or the body text to show
    CString status; // the status text afterwards

    friend bool operator==(const ComposeAssistantAnswer&, const ComposeAssistantAnswer&) = default;
};
void PrintTo(const ComposeAssistantAnswer& answer, std::ostream* os);

// The answer trimmed; nothing with a status when it is empty (or, for a body
// command, empty once a trailing sign-off line is gone); else the subject or
// the body to put in.
ComposeAssistantAnswer InterpretComposeAssistantAnswer(int commandId, const CString& answer);

// The status and the warning text of a failed request.
extern const wchar_t* const kComposeAssistantFailedStatus; // "Ollama could not update this e-mail."
CString ComposeAssistantFailureText(const CString& error);
