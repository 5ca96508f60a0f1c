#pragma once

#include "platform/CString.h"
#include "platform/CancelFlag.h"
#include "platform/PostedMessage.h"

#include <ostream>

// One request of the mail AI dialog, run away from the window: the worker
// gets copies of everything it needs and reports only by posting a
// MailAiResult to the dialog, which drops it unless it still waits for that
// request number.

// Posted to the dialog with the MailAiResult it owns.
constexpr int UM_MAIL_AI_RESULT = WM_APP + 0xF1;

extern const wchar_t* const kMailAiOperationName; // "Mail AI assistant"

struct MailAiJob
{
    WindowHandle window;
    int requestNumber = 0;
    CString baseUrl;
    CString model;
    CString apiKey;
    CString prompt;
    // Raised when the dialog no longer waits for the answer.
    CancelFlag cancel;
};

struct MailAiResult
{
    int requestNumber = 0;
    bool success = false;
    CString answer;
    CString error;

    friend bool operator==(const MailAiResult&, const MailAiResult&) = default;
};
void PrintTo(const MailAiResult& result, std::ostream* os);

// The worker's body: asks the model and posts the result; false when the
// window was gone (the result is freed then).
bool RunMailAiJob(const MailAiJob& job);
// Starts the worker as the background operation "Mail AI assistant". Thread
// creation failure throws on the caller's thread.
void StartMailAiJob(MailAiJob job);
