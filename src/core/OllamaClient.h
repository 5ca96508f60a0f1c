#pragma once

#include "core/OllamaModelMarkers.h"
#include "platform/CString.h"

#include <atomic>
#include <functional>
#include <vector>

// The client of a language-model server that speaks Ollama's HTTP interface,
// local or hosted. Every call blocks the calling thread (callers run it in a
// background operation), keeps no state between calls and may run on several
// threads at once. Failures return false with one user-facing text in error;
// the API key never appears in it.

// Called with the percent done and the server's current status text.
using OllamaPullProgressCallback = std::function<void(int percent, const CString& status)>;

// How a call reaches the server. Callers keep the defaults; a receive
// time-out of 0 means the operation's own (5 minutes for a completion,
// 24 hours for listing and pulling). The receive and send time-outs bound the
// time without any data moving, not the whole call. A raised cancel flag ends
// the call soon after (a pull must stop when the program closes).
struct OllamaConnectionOptions
{
    int connectTimeoutMs = 5000; // name resolution included
    int sendTimeoutMs = 5000;
    int receiveTimeoutMs = 0;
    const std::atomic<bool>* cancel = nullptr;
};

// One non-streamed completion. format is null or a JSON value (UTF-8) put
// into the request as it stands. On success response holds the server's
// "response" text, trimmed and never empty.
bool OllamaGenerate(const CString& baseUrl, const CString& model, const CString& prompt, CString& response,
                    CString& error, const char* format, const CString& apiKey,
                    const OllamaConnectionOptions& options = {});

// Every model the server lists, in its order (possibly none).
bool OllamaListModels(const CString& baseUrl, std::vector<OllamaModelInfo>& models, CString& error,
                      const CString& apiKey, const OllamaConnectionOptions& options = {});

// Downloads or updates the model on the server, reporting progress while the
// server streams it. On success installed holds the model as the server now
// lists it, its marker file is written and progress was last called with
// (100, "Model is ready.").
bool OllamaPullModel(const CString& baseUrl, const CString& model, const OllamaPullProgressCallback& progress,
                     OllamaModelInfo& installed, CString& error, const CString& apiKey,
                     const OllamaConnectionOptions& options = {});

// The base URL as the client expects it: trimmed, without trailing "/" and
// without a final "/api". No scheme is added.
CString NormalizeOllamaBaseUrl(const CString& url);

// The request URL for an API path ("/api/tags") below the base URL's path;
// empty when the base URL is not an http or https URL with a host.
CString BuildOllamaRequestUrl(const CString& baseUrl, const char* apiPath);

// The server's error text, explained when it is one the user can act on (a
// broken install that lacks llama-server); otherwise unchanged.
CString ExplainOllamaError(const CString& error);

// The path of the installed ollama program (on PATH, else ~/.local/bin), or
// an empty text.
CString FindOllamaInstallation();
