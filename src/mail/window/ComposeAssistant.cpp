/*
 * Lets the compose window have Ollama draft, rewrite or check a mail body or suggest its subject.
 * A command id selects an instruction from kCommands, BuildComposeAssistantPrompt merges it with
 * the mail's fields, and RunComposeAssistantJob sends the request in the background. The outcome
 * comes back as a message posted to the window, carrying the request number and command id of its
 * request. InterpretComposeAssistantAnswer then turns the raw answer into a subject, a body or
 * nothing usable, together with a status text.
 */
#include "mail/window/ComposeAssistant.h"

#include "core/OllamaClient.h"
#include "core/BackgroundOperation.h"

#include <exception>
#include <iterator>
#include <memory>
#include <ostream>

const wchar_t* const kComposeAssistantOperationName = L"Compose Ollama assistant";
const wchar_t* const kComposeAssistantFailedStatus = L"Ollama could not update this e-mail.";

namespace {

// Limits what an exception can add to the error text; the prefix in ExceptionText comes on top of
// it.
constexpr int kMaxExceptionTextLength = 1024;

// The last text in an entry is the instruction for the model; the ones before it are wording for
// the user. Pointers into this table are handed out, and they stay valid for the whole run because
// it is static.
const ComposeAssistantCommand kCommands[] = {
    {ID_MAIL_AI_DRAFT_BODY, L"Draft Body", L"Draft the e-mail body",
     L"Uses the To, Subject, and any rough notes in the body to draft a complete editable e-mail body.",
     L"Ollama is drafting the e-mail body...",
     L"Draft a complete, concise e-mail body from the available To, Subject, and current body/notes. Return only the "
     L"body text. Do not add a sender signature or sender name."},
    {ID_MAIL_AI_REWRITE, L"Rewrite", L"Rewrite the body",
     L"Rewrites the current e-mail body to be clearer, friendlier, and more professional.",
     L"Ollama is rewriting the e-mail body...",
     L"Rewrite the current e-mail body so it is clear, friendly, and professional. Preserve the meaning. Preserve any "
     L"existing greeting/salutation exactly as written. Do not remove, rewrite, or replace the greeting. Do not add a "
     L"sender signature or sender name. Return only the rewritten body text."},
    {ID_MAIL_AI_SUBJECT, L"Subject", L"Suggest a subject",
     L"Creates or replaces the subject line using the recipients and current body.",
     L"Ollama is suggesting a subject...",
     L"Create a short useful e-mail subject from the current body and recipients. Return only the subject line, with "
     L"no quotes."},
    {ID_MAIL_AI_CHECK, L"Check", L"Check grammar and clarity",
     L"Corrects grammar, spelling, punctuation, and clarity in the current e-mail body.",
     L"Ollama is checking grammar and clarity...",
     L"Correct grammar, spelling, punctuation, and clarity in the current e-mail body. Preserve the meaning. Preserve "
     L"any existing greeting/salutation exactly as written. Do not add a sender signature or sender name. Return only "
     L"the corrected body text."},
};

// The six placeholders are filled in the order instruction, To, Cc, Bcc, Subject, body.
// BuildComposeAssistantPrompt passes its arguments in that order, so change both together.
const wchar_t* const kPromptFormat =
    L"You are an e-mail compose assistant. %s\n\nUse the user's existing text as instructions when it looks like rough "
    L"notes. Do not invent commitments, dates, prices, attachments, or facts that are not present. Do not include the "
    L"word Tavmora in the e-mail body unless it already appears in the user's text.\n\nTo: %s\nCc: %s\nBcc: %s\n"
    L"Subject: %s\n\nCurrent body or notes:\n%s";

CString ExceptionText(const char* what)
{
    // A null text is replaced by an empty one, since building a string from a null pointer is not
    // allowed.
    return CString(L"Ollama request failed: ") + CString(what ? what : "").Left(kMaxExceptionTextLength);
}

const char* KindName(ComposeAssistantAnswer::Kind kind)
{
    switch (kind) {
    case ComposeAssistantAnswer::Kind::Subject:
        return "Subject";
    case ComposeAssistantAnswer::Kind::Body:
        return "Body";
    case ComposeAssistantAnswer::Kind::Nothing:
        // Leaves the switch for the shared return below, which also covers a value outside the
        // enumeration.
        break;
    }
    return "Nothing";
}

} // namespace

const ComposeAssistantCommand* FindComposeAssistantCommand(int commandId)
{
    for (const ComposeAssistantCommand& command : kCommands)
        if (command.id == commandId)
            return &command;
    // An unknown id gives null, and callers must test for it; BuildComposeAssistantPrompt answers
    // it with an empty prompt.
    return nullptr;
}

const ComposeAssistantCommand* ComposeAssistantCommands(int& count)
{
    count = static_cast<int>(std::size(kCommands));
    return kCommands;
}

CString BuildComposeAssistantPrompt(int commandId, const ComposeAssistantFields& fields)
{
    const ComposeAssistantCommand* command = FindComposeAssistantCommand(commandId);
    if (!command)
        return CString();
    // Blanks are trimmed on a copy, so the caller's fields stay as typed. The other fields go into
    // the prompt unchanged, even when empty.
    CString body = fields.body;
    body.Trim();
    return CString::Formatted(CString(kPromptFormat), CString(command->instruction), fields.to, fields.cc, fields.bcc,
                              fields.subject, body);
}

void PrintTo(const ComposeAssistantResult& result, std::ostream* os)
{
    *os << "{request " << result.requestNumber << ", command " << result.commandId
        << (result.success ? ", success" : ", failure") << ", answer \"" << result.answer.ToStdString()
        << "\", error \"" << result.error.ToStdString() << "\"}";
}

// Does the blocking request and posts the outcome. The return value says whether the result was
// posted, not whether Ollama succeeded; that is in the result's success flag.
bool ComposeAssistantJob(const ComposeAssistantRequest& request, int message)
{
    try {
        auto result = std::make_unique<ComposeAssistantResult>();
        // Copied before the request starts, so a failed result can be matched to its request just
        // like a successful one.
        result->requestNumber = request.requestNumber;
        result->commandId = request.commandId;
        // The inner try turns an exception from the request into an ordinary failed result that
        // still gets posted. Without it the outer handler would swallow the exception and the
        // window would wait for an answer that never comes.
        try {
            result->success = OllamaGenerate(request.baseUrl, request.model, request.prompt, result->answer,
                                             result->error, nullptr, request.apiKey);
        } catch (const std::exception& e) {
            result->success = false;
            result->error = ExceptionText(e.what());
        } catch (...) {
            result->success = false;
            result->error = L"Ollama request failed because an unexpected error occurred.";
        }
        // A window closed meanwhile: the post frees the result.
        return request.window.Post(message, std::move(result));
    } catch (...) {
        // Nothing to tell: the result could not even be made or posted, and
        // it has been freed on the way out.
        return false;
    }
}

void RunComposeAssistantJob(ComposeAssistantRequest request, int message)
{
    // The lambda owns its copy of the request, so the caller's strings may go away while the job
    // runs. The job's return value is dropped because nobody is left to receive it.
    RunBackgroundOperation(kComposeAssistantOperationName,
                           [request = std::move(request), message]() { ComposeAssistantJob(request, message); });
}

CString CleanComposeAssistantSubject(const CString& answer)
{
    CString subject = answer;
    // Line breaks become blanks first, so a trailing one is removed by the trim as well: "Lunch on
    // Friday." in double quotes with CR LF after it ends up as Lunch on Friday. A subject has to
    // be a single line.
    subject.Replace(L'\r', L' ');
    subject.Replace(L'\n', L' ');
    subject.Trim(CString(L" \t\"'."));
    return subject;
}

CString StripTrailingSignOffLine(const CString& text)
{
    CString copy = text;
    // CR LF is replaced before single CR; the other way round, one line end would turn into two.
    copy.Replace(CString(L"\r\n"), CString(L"\n"));
    copy.Replace(L'\r', L'\n');
    copy.TrimRight();
    const int lineBreak = copy.ReverseFind(L'\n');
    CString lastLine = lineBreak < 0 ? copy : copy.Mid(lineBreak + 1);
    lastLine.Trim();
    lastLine.Trim(CString(L" \t.,"));
    // The whole last line has to be the name, apart from case, blanks, dots and commas, so a
    // sentence that merely ends in it is kept. Without a match the original text is returned with
    // its own line ends.
    if (lastLine.CompareNoCase(CString(L"Tavmora")) != 0)
        return text;
    // With "Thanks," and "Tavmora." on two lines, the second is cut and "Thanks," remains. If the
    // sign-off was the only line the result is empty, which InterpretComposeAssistantAnswer checks
    // for. A cut text has LF line ends.
    CString kept = lineBreak < 0 ? CString(L"") : copy.Left(lineBreak);
    kept.TrimRight();
    return kept;
}

void PrintTo(const ComposeAssistantAnswer& answer, std::ostream* os)
{
    *os << "{" << KindName(answer.kind) << ", \"" << answer.text.ToStdString() << "\", status \""
        << answer.status.ToStdString() << "\"}";
}

ComposeAssistantAnswer InterpretComposeAssistantAnswer(int commandId, const CString& answer)
{
    ComposeAssistantAnswer out;
    CString trimmed = answer;
    trimmed.Trim();
    if (trimmed.IsEmpty()) {
        // Kind and text keep their defaults here, so just the status changes and the mail should
        // be left as it is.
        out.status = L"Ollama finished but did not return any text.";
        return out;
    }
    // The subject command is the one special case; an answer to any other id is treated as a body.
    if (commandId == ID_MAIL_AI_SUBJECT) {
        out.kind = ComposeAssistantAnswer::Kind::Subject;
        out.text = CleanComposeAssistantSubject(trimmed);
        out.status = L"Ollama suggested a subject.";
        return out;
    }
    CString body = StripTrailingSignOffLine(trimmed);
    body.Trim();
    // Tested a second time because removing the sign-off can leave nothing, as when the model
    // returned just that line.
    if (body.IsEmpty()) {
        out.status = L"Ollama finished but did not return any usable text.";
        return out;
    }
    out.kind = ComposeAssistantAnswer::Kind::Body;
    out.text = body;
    out.status = L"Ollama updated the e-mail body.";
    return out;
}

CString ComposeAssistantFailureText(const CString& error)
{
    CString text = error;
    // Trim changes the string it is called on, hence the copy. A blank error gets the general
    // sentence, while any other is returned exactly as it came.
    if (text.Trim().IsEmpty())
        return CString(L"Ollama could not improve this e-mail.");
    return error;
}
