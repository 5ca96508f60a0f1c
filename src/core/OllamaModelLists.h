#pragma once

#include "core/OllamaModelMarkers.h"
#include "platform/CString.h"
#include "platform/PostedMessage.h"

#include <vector>

// The model lists of the Options page: which models each Ollama server
// offers, and the download of a model into the local server. Both run as
// background operations and post their answers to the page; each provider
// kind counts its requests, so an answer to a superseded request is dropped.

constexpr int UM_OLLAMA_MODELS_LISTED = WM_APP + 0xF5;
constexpr int UM_OLLAMA_PULL_PROGRESS = WM_APP + 0xF6;
constexpr int UM_OLLAMA_PULL_FINISHED = WM_APP + 0xF7;

struct OllamaModelListResult
{
    int remote = 0;
    int requestNumber = 0;
    int success = 0;
    std::vector<OllamaModelInfo> models;
    CString error;
};

struct OllamaPullProgress
{
    int kind = 0; // 0: the local server, the only one that downloads
    int requestNumber = 0;
    int percent = 0;
    CString status;
};

struct OllamaPullResult
{
    int kind = 0;
    int requestNumber = 0;
    int success = 0;
    OllamaModelInfo installed;
    CString error;
};

// Offered after the server's own models, in this order, unless it lists them.
const std::vector<CString>& OllamaModelSuggestions();

// The marker a listed model carries when it changed on the server since the
// program last downloaded it.
extern const wchar_t* const kOllamaChangedMarker; // " (changed)"

// The name without any " (changed)" marker, trimmed.
CString StripChangedMarker(const CString& name);

// The entries of a model combo box: the listed models in their order (marked
// when changed), then each suggestion no listed model names, ignoring case.
std::vector<CString> BuildModelComboItems(const std::vector<OllamaModelInfo>& models);

// The index of the entry equal to the name as a whole, ignoring case; -1.
int FindModelComboItem(const std::vector<CString>& items, const CString& name);

// The status line after a list answer.
CString ModelListStatusText(bool remote, const OllamaModelListResult& result);

// Where each kind of request stands: busy, and the number of the request
// whose answer counts. User-interface thread only.
struct OllamaModelQueryState
{
    int busy = 0;
    int requestNumber = 0;

    // Starts the next request and returns its number.
    int Begin() { return ++requestNumber; }
    bool IsCurrent(int number) const { return number == requestNumber; }
};

// The base URL a provider's query uses: the typed text, or the provider's
// default when empty, normalised.
CString ModelQueryBaseUrl(bool remote, const CString& typedUrl);

// Operation bodies; they post exactly one answer to the page (also when the
// client throws), and posts to a page that is gone free their records.
void OllamaModelListWorker(const WindowHandle& page, int remote, int requestNumber, const CString& baseUrl,
                           const CString& apiKey);
void OllamaPullWorker(const WindowHandle& page, int requestNumber, const CString& baseUrl, const CString& model);

// Starts the operations ("Query Ollama models", "Query remote Ollama models",
// "Download Ollama model") on the background runner.
void StartOllamaModelListOperation(const WindowHandle& page, int remote, int requestNumber, const CString& baseUrl,
                                   const CString& apiKey);
void StartOllamaPullOperation(const WindowHandle& page, int requestNumber, const CString& baseUrl,
                              const CString& model);
