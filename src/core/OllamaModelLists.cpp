/*
 * Supplies the model lists for a combo box and runs the list and download requests behind them.
 * The start functions hand a worker to the background runner; the worker calls the blocking
 * client, fills a heap record and posts it to the page, giving up ownership. Each record carries
 * the request number it was started with, which lets the receiver tell a current answer from a
 * superseded one. The remaining functions are plain text and list helpers that touch neither the
 * page nor the server.
 */
#include "core/OllamaModelLists.h"

#include "core/ApplicationDefaults.h"
#include "core/OllamaClient.h"
#include "core/BackgroundOperation.h"

#include <exception>
#include <memory>

// The header's extern declaration gives this constant external linkage; without it, a const
// pointer at namespace scope would be visible in this file only. The leading space belongs to the
// marker, so adding and removing it are exact opposites.
const wchar_t* const kOllamaChangedMarker = L" (changed)";

namespace {

// Accepts null for exceptions that do not derive from std::exception; then, or when what() is
// empty, only the general sentence is returned.
CString FailureText(const std::exception* e)
{
    CString text(L"The Ollama request failed unexpectedly.");
    if (e && e->what() && *e->what())
        text += CString(L" ") + CString(e->what());
    return text;
}

} // namespace

const std::vector<CString>& OllamaModelSuggestions()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<CString> suggestions = {L"gpt-oss:20b", L"phi4-mini:latest", L"llama3.2:latest",
                                                     L"gemma3:4b",   L"qwen3:4b",         L"mistral:7b"};
    return suggestions;
}

CString StripChangedMarker(const CString& name)
{
    CString stripped = name;
    stripped.Replace(CString(kOllamaChangedMarker), CString(L""));
    stripped.Trim();
    return stripped;
}

std::vector<CString> BuildModelComboItems(const std::vector<OllamaModelInfo>& models)
{
    std::vector<CString> items;
    for (const OllamaModelInfo& model : models)
        items.push_back(model.changed ? model.name + CString(kOllamaChangedMarker) : model.name);
    for (const CString& suggestion : OllamaModelSuggestions()) {
        bool listed = false;
        // Compares with the model's own name, not with the entry in items: a changed model stands
        // there as "gemma3:4b (changed)", which would not equal the suggestion and would let it
        // appear twice.
        for (const OllamaModelInfo& model : models)
            listed = listed || model.name.CompareNoCase(suggestion) == 0;
        if (!listed)
            items.push_back(suggestion);
    }
    return items;
}

// The marker counts as part of an entry, so "gemma3:4b" does not match "gemma3:4b (changed)". The
// first match wins.
int FindModelComboItem(const std::vector<CString>& items, const CString& name)
{
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].CompareNoCase(name) == 0)
            return static_cast<int>(i);
    return -1;
}

CString ModelListStatusText(bool remote, const OllamaModelListResult& result)
{
    // Success is tested first, because a failed query also has an empty list and would otherwise
    // read as 0 models.
    if (!result.success)
        return result.error;
    return remote
               ? CString::Formatted(L"%Iu available model(s).", result.models.size())
               : CString::Formatted(L"%Iu installed model(s). Download also checks for updates.", result.models.size());
}

CString ModelQueryBaseUrl(bool remote, const CString& typedUrl)
{
    CString url = typedUrl;
    url.Trim();
    // Tested after trimming, so a field holding only blanks also selects the default.
    if (url.IsEmpty())
        url = remote ? kDefaultRemoteOllamaUrl : kDefaultOllamaUrl;
    return NormalizeOllamaBaseUrl(url);
}

void OllamaModelListWorker(const WindowHandle& page, int remote, int requestNumber, const CString& baseUrl,
                           const CString& apiKey)
{
    auto result = std::make_unique<OllamaModelListResult>();
    result->remote = remote;
    result->requestNumber = requestNumber;
    // The page's combo box stays disabled until an answer arrives: a client
    // that throws still answers, with a failure.
    try {
        result->success = OllamaListModels(baseUrl, result->models, result->error, apiKey) ? 1 : 0;
    } catch (const std::exception& e) {
        result->success = 0;
        // The client may have filled part of the list before it threw; a failure must not carry
        // those entries.
        result->models.clear();
        result->error = FailureText(&e);
    } catch (...) {
        result->success = 0;
        result->models.clear();
        result->error = FailureText(nullptr);
    }
    // Stands after the try block, so success and both failure paths share this single post.
    page.Post(UM_OLLAMA_MODELS_LISTED, std::move(result));
}

void OllamaPullWorker(const WindowHandle& page, int requestNumber, const CString& baseUrl, const CString& model)
{
    auto result = std::make_unique<OllamaPullResult>();
    result->requestNumber = requestNumber;
    // Each report is a new record, because posting gives the previous one away. Capturing page by
    // reference is sound as the pull blocks until it is done, within the lifetime of this worker's
    // parameters.
    auto progress = [&page, requestNumber](int percent, const CString& status) {
        auto report = std::make_unique<OllamaPullProgress>();
        report->requestNumber = requestNumber;
        report->percent = percent;
        report->status = status;
        page.Post(UM_OLLAMA_PULL_PROGRESS, std::move(report));
    };
    try {
        result->success =
            OllamaPullModel(baseUrl, model, progress, result->installed, result->error, CString()) ? 1 : 0;
    } catch (const std::exception& e) {
        result->success = 0;
        result->error = FailureText(&e);
    } catch (...) {
        result->success = 0;
        result->error = FailureText(nullptr);
    }
    page.Post(UM_OLLAMA_PULL_FINISHED, std::move(result));
}

void StartOllamaModelListOperation(const WindowHandle& page, int remote, int requestNumber, const CString& baseUrl,
                                   const CString& apiKey)
{
    RunBackgroundOperation(remote ? L"Query remote Ollama models" : L"Query Ollama models",
                           [page, remote, requestNumber, baseUrl, apiKey]() {
                               OllamaModelListWorker(page, remote, requestNumber, baseUrl, apiKey);
                           });
}

void StartOllamaPullOperation(const WindowHandle& page, int requestNumber, const CString& baseUrl, const CString& model)
{
    RunBackgroundOperation(L"Download Ollama model", [page, requestNumber, baseUrl, model]() {
        OllamaPullWorker(page, requestNumber, baseUrl, model);
    });
}
