/*
 * Runs one model request on a background operation and posts its outcome to the window.
 * StartMailAiJob moves the job into the worker's closure, which keeps its strings and cancel flag
 * alive while RunMailAiJob uses them. Errors and exceptions travel in the same result as an answer
 * does.
 */
#include "home/MailAiJob.h"

#include "core/BackgroundOperation.h"
#include "core/OllamaClient.h"

#include <exception>
#include <memory>

const wchar_t* const kMailAiOperationName = L"Mail AI assistant";

namespace {

constexpr int kMailAiMaxExceptionText = 1024;

} // namespace

void PrintTo(const MailAiResult& result, std::ostream* os)
{
    *os << "{request " << result.requestNumber << (result.success ? ", success" : ", failure") << ", answer \""
        << result.answer.ToStdString() << "\", error \"" << result.error.ToStdString() << "\"}";
}

bool RunMailAiJob(const MailAiJob& job)
{
    auto result = std::make_unique<MailAiResult>();
    result->requestNumber = job.requestNumber;
    // Nothing may escape here: an exception would skip the Post below and leave the dialog without
    // a result.
    try {
        OllamaConnectionOptions options;
        options.cancel = job.cancel.get();
        result->success = OllamaGenerate(job.baseUrl, job.model, job.prompt, result->answer, result->error, nullptr,
                                         job.apiKey, options);
    } catch (const std::exception& e) {
        result->success = false;
        // The cap covers the exception's text alone, not the words before it.
        result->error = CString(L"Ollama request failed: ") + CString(e.what()).Left(kMailAiMaxExceptionText);
    } catch (...) {
        result->success = false;
        result->error = L"Ollama request failed because an unexpected error occurred.";
    }
    // A closed dialog frees the result here.
    return job.window.Post(UM_MAIL_AI_RESULT, std::move(result));
}

void StartMailAiJob(MailAiJob job)
{
    RunBackgroundOperation(kMailAiOperationName, [job = std::move(job)]() { RunMailAiJob(job); });
}
