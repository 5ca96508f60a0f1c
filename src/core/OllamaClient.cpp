/*
 * Talks to an Ollama server over HTTP to generate text, list the installed models and download
 * one. The public calls settle the key with EffectiveKey, PrepareRequest fills in what the
 * requests have in common, and SendHttpRequest does the exchange. Failures come back as false with
 * a sentence for the user, and server text passes through WithoutKey before it leaves.
 * OllamaPullModel reads its reply as a stream and then lists the models again to confirm the
 * result. No state is held here between calls.
 */
#include "core/OllamaClient.h"

#include "core/OllamaApiKey.h"
#include "core/OllamaJson.h"
#include "platform/Environment.h"
#include "platform/http/HttpClient.h"

#include <QtCore/QDir>
#include <QtCore/QStandardPaths>
#include <QtCore/QUrl>

#include <limits>

namespace {

const wchar_t* const kUserAgent = L"TavmoraOrganizer/Ollama";
// 300000 ms is the 5 minutes that OllamaGenerate's time-out message mentions; change the two
// together.
constexpr int kGenerateReceiveTimeoutMs = 300000;
// 86400000 ms is 24 hours, the default for listing and for downloads.
constexpr int kLongReceiveTimeoutMs = 86400000;

const wchar_t* const kInvalidUrl = L"The Ollama server URL is invalid.";
const wchar_t* const kListFailed = L"Unable to query installed Ollama models. Make sure Ollama is running.";
const wchar_t* const kPullFailed = L"Ollama could not download or update the selected model.";
// Replies are read whole into memory before they are examined: a server
// that never stops sending must not take the program's memory with it.
constexpr std::int64_t kMaxReplyBytes = 16 * 1024 * 1024;
const wchar_t* const kReplyTooLarge =
    L"Ollama sent a reply larger than 16 MB, so Tavmora stopped reading it; try a shorter request or another model.";

// The key the request carries: the caller's, else the one the user set up.
CString EffectiveKey(const CString& apiKey)
{
    // A key of blanks counts as none, so the configured key is used instead.
    const CString key = Trimmed(apiKey);
    return key.IsEmpty() ? FindOllamaApiKey() : key;
}

// Servers may quote the credentials they refused; the key must still never
// reach an error text, which the user sees and may copy into a report.
CString WithoutKey(CString text, const CString& key)
{
    if (!key.IsEmpty())
        text.Replace(key, CString(L"[API key hidden]"));
    return text;
}

// The server's "error" text; false when the reply has none or an empty one
// (which would leave the user without any sentence).
bool ReadServerError(const QByteArray& reply, CString& text)
{
    CString value;
    // On false the caller's text is untouched; the callers then choose a fallback of their own.
    if (!ReadJsonStringField(reply, "error", value) || Trimmed(value).IsEmpty())
        return false;
    text = value;
    return true;
}

// Fills in everything except the body and the streaming callback, which callers add afterwards. On
// an unusable address it returns false with the error set, before anything is sent.
bool PrepareRequest(const CString& baseUrl, const char* apiPath, const QByteArray& method, const CString& key,
                    bool json, int receiveTimeoutMs, const OllamaConnectionOptions& options, HttpRequest& request,
                    CString& error)
{
    request.url = BuildOllamaRequestUrl(baseUrl, apiPath);
    if (request.url.IsEmpty()) {
        error = kInvalidUrl;
        return false;
    }
    request.method = method;
    request.userAgent = kUserAgent;
    request.connectTimeoutMs = options.connectTimeoutMs;
    request.sendTimeoutMs = options.sendTimeoutMs;
    // A positive value in the options wins over the default of the particular call.
    request.receiveTimeoutMs = options.receiveTimeoutMs > 0 ? options.receiveTimeoutMs : receiveTimeoutMs;
    request.cancel = options.cancel;
    // A default for replies kept whole in memory; OllamaPullModel lifts it for its stream.
    request.maxResponseBytes = kMaxReplyBytes;
    if (json)
        request.headers.append({QByteArray("Content-Type"), QByteArray("application/json; charset=utf-8")});
    // Without a key the header is left out altogether, so a server that needs none gets a plain
    // request.
    if (!key.IsEmpty())
        request.headers.append({QByteArray("Authorization"), "Bearer " + key.ToUtf8()});
    return true;
}

// Tells a refused key from a missing one, since the user must act differently. The result may
// quote the server's reply and with it the key, so callers must pass it through WithoutKey.
CString FormatOllamaAuthError(std::uint32_t status, const QByteArray& reply, bool keyPresent)
{
    CString detail;
    if (ReadServerError(reply, detail))
        detail = ExplainOllamaError(detail);
    else
        detail = Trimmed(CString::FromUtf8(reply));
    CString text;
    if (keyPresent) {
        text = CString::Formatted(L"Ollama rejected the remote API key (HTTP %lu).", status);
    } else {
        text = CString::Formatted(L"Ollama requires a remote API key (HTTP %lu). Set OLLAMA_API_KEY and restart "
                                  L"Tavmora Organizer.",
                                  status);
        text += L"\n\n";
        text += DescribeOllamaApiKeySource();
    }
    if (!detail.IsEmpty())
        text += L"\n\nOllama response: " + detail;
    return text;
}

bool IsAuthStatus(std::uint32_t status)
{
    return status == 401 || status == 403;
}

int PercentDone(std::uint64_t completed, std::uint64_t total)
{
    // Status lines without sizes leave the total at 0, which shows as 0 percent and avoids a
    // division by zero.
    if (total == 0)
        return 0;
    if (completed >= total)
        return 100;
    // 300 of 1200 takes the first branch: 30000 / 1200 = 25. The second is reached when completed
    // exceeds a hundredth of the range; total is larger still, so total / 100 cannot be 0.
    constexpr std::uint64_t maximum = std::numeric_limits<std::uint64_t>::max();
    // Below total, so at most 99; the division avoids overflowing near the
    // top of the range.
    return static_cast<int>(completed <= maximum / 100 ? completed * 100 / total : completed / (total / 100));
}

// A name without a tag stands for its ":latest" tag, which is how the server
// lists it after the pull. The tag follows the last "/" (a registry host may
// carry a port).
bool IsUntagged(const CString& model)
{
    // In "host:5000/model" the slash is at 9 and the search from 10 finds no colon, so the name is
    // untagged. Without a slash the result is -1 and the search starts at 0, which finds the tag
    // in "model:7b".
    const int slash = model.ReverseFind(L'/');
    return model.Find(L':', slash + 1) < 0;
}

// Gives its error with the key possibly still in it; both callers mask it. The list is emptied
// first, so a failed request leaves no old entries.
bool ListModels(const CString& baseUrl, std::vector<OllamaModelInfo>& models, CString& error, const CString& key,
                const OllamaConnectionOptions& options)
{
    models.clear();
    HttpRequest request;
    if (!PrepareRequest(baseUrl, "/api/tags", "GET", key, false, kLongReceiveTimeoutMs, options, request, error))
        return false;
    HttpResponse reply;
    if (!SendHttpRequest(request, reply)) {
        error = reply.tooLarge ? kReplyTooLarge : kListFailed;
        return false;
    }
    if (IsAuthStatus(reply.status)) {
        error = FormatOllamaAuthError(reply.status, reply.body, !key.IsEmpty());
        return false;
    }
    if (reply.status != 200) {
        error = kListFailed;
        return false;
    }
    // Each quoted "name" opens one model's part of the reply, up to the next.
    const QByteArray marker = "\"name\"";
    for (qsizetype at = reply.body.indexOf(marker); at >= 0;) {
        const qsizetype next = reply.body.indexOf(marker, at + marker.size());
        // Cutting the reply at the next marker keeps a field missing from one model from being
        // read out of the following one. The last part runs to the end of the reply.
        const QByteArray segment = reply.body.mid(at, next < 0 ? -1 : next - at);
        // Advanced before the continue below, so a part without a readable name cannot hold the
        // loop in place.
        at = next;
        OllamaModelInfo model;
        if (!ReadJsonStringField(segment, "name", model.name))
            continue;
        model.digest = L"";
        model.modified_at = L"";
        ReadJsonStringField(segment, "digest", model.digest);
        ReadJsonStringField(segment, "modified_at", model.modified_at);
        ReadJsonUnsignedField(segment, "size", model.size);
        const CString marked = ReadModelMarkerDigest(model.name);
        // Set when the marker's digest and the server's are both known and differ, ignoring case.
        // A model without a marker digest therefore counts as unchanged.
        model.changed = !marked.IsEmpty() && !model.digest.IsEmpty() && marked.CompareNoCase(model.digest) != 0 ? 1 : 0;
        models.push_back(model);
    }
    return true;
}

} // namespace

// Slashes go first so that "/ollama/api/" is recognised as ending in "/api" and becomes "/ollama".
// BuildOllamaRequestUrl adds its own "/api/..." and does not remove one already there.
CString NormalizeOllamaBaseUrl(const CString& url)
{
    CString result = Trimmed(url);
    result.TrimRight(L'/');
    if (result.GetLength() >= 4 && result.Right(4).CompareNoCase(CString(L"/api")) == 0)
        result = result.Left(result.GetLength() - 4);
    return result;
}

// Builds the address anew from scheme, host, port and path, so a user name, query or fragment in
// the base is dropped. An empty result means the base was refused, which PrepareRequest turns into
// an error.
CString BuildOllamaRequestUrl(const CString& baseUrl, const char* apiPath)
{
    const CString base = Trimmed(baseUrl);
    if (base.IsEmpty())
        return CString(L"");
    const QUrl url(base.q(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // A host typed without a scheme, such as "host:8080", parses with "host" as the scheme and is
    // refused here.
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty()
        || url.host().size() > 255)
        return CString(L"");
    QString path = url.path(QUrl::FullyEncoded);
    if (path.size() > 1023)
        return CString(L"");
    // The API path brings its own leading slash: "/ollama/" and "/api/tags" join as
    // "/ollama/api/tags".
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    QUrl request;
    request.setScheme(scheme);
    request.setHost(url.host());
    // A base without a port gives -1, which leaves the new address without one as well.
    request.setPort(url.port());
    // The path is already percent-encoded; tolerant mode keeps "%20" as it is, where the default
    // mode would encode the percent sign again.
    request.setPath(path + QLatin1String(apiPath), QUrl::TolerantMode);
    return CString(request.toString(QUrl::FullyEncoded));
}

CString ExplainOllamaError(const CString& error)
{
    // Other errors are returned unchanged, so callers can pass any server text through here.
    if (error.Find(CString(L"llama-server binary not found")) < 0)
        return error;
    CString text(L"Ollama is running from an incomplete install and cannot start the local model server because "
                 L"llama-server is missing.");
    const CString install = FindOllamaInstallation();
    if (!install.IsEmpty()) {
        text += L"\n\nA normal Ollama install was found here:\n" + install
                + L"\n\nStop the broken Ollama process, start Ollama from that install, then try again.";
    } else {
        text += L"\n\nInstall or repair Ollama in its normal install location, then restart Ollama and try again.";
    }
    text += L"\n\nOriginal Ollama error:\n" + error;
    return text;
}

CString FindOllamaInstallation()
{
    // The search path comes first; ~/.local/bin is tried separately because the search path need
    // not contain it. The result is the program file, not its folder.
    QString found = QStandardPaths::findExecutable(QStringLiteral("ollama"));
    if (found.isEmpty()) {
        const CString home = GetEnvironmentText("HOME");
        if (!home.IsEmpty())
            found =
                QStandardPaths::findExecutable(QStringLiteral("ollama"), {home.q() + QStringLiteral("/.local/bin")});
    }
    return CString(found.isEmpty() ? QString(QLatin1String("")) : QDir::cleanPath(found));
}

// True means response holds non-blank text; on false it is empty and error says why.
bool OllamaGenerate(const CString& baseUrl, const CString& model, const CString& prompt, CString& response,
                    CString& error, const char* format, const CString& apiKey, const OllamaConnectionOptions& options)
{
    response.Empty();
    error.Empty();
    const CString base = Trimmed(baseUrl);
    const CString name = Trimmed(model);
    if (base.IsEmpty() || name.IsEmpty()) {
        error = L"Set the Ollama server URL and model in Options.";
        return false;
    }
    const CString key = EffectiveKey(apiKey);
    HttpRequest request;
    if (!PrepareRequest(base, "/api/generate", "POST", key, true, kGenerateReceiveTimeoutMs, options, request, error))
        return false;
    // The JSON is assembled by hand, so name and prompt must be escaped or a quote in either would
    // break the body.
    request.body = "{\"model\":\"" + JsonEscapeUtf8(name) + "\",\"prompt\":\"" + JsonEscapeUtf8(prompt) + '"';
    // Inserted unescaped, so format must itself be valid JSON: a quoted word with its quotes, or a
    // schema object.
    if (format && *format)
        request.body += ",\"format\":" + QByteArray(format);
    // With streaming off the answer is one JSON object, which is what the single "response" lookup
    // below relies on.
    request.body += ",\"stream\":false}";

    HttpResponse reply;
    if (!SendHttpRequest(request, reply)) {
        // The size limit is tested first because it has a more precise explanation than a plain
        // connection failure.
        error = reply.tooLarge   ? kReplyTooLarge
                : reply.timedOut ? L"Ollama took longer than 5 minutes. Try a smaller model in Options."
                                 : L"Unable to reach Ollama. Make sure Ollama is installed and running.";
        return false;
    }
    if (reply.status == 200) {
        CString text;
        // A missing field and a blank one get separate messages: the first means the reply was not
        // understood, the second that the model produced nothing.
        if (!ReadJsonStringField(reply.body, "response", text)) {
            error = L"Ollama returned an unreadable response.";
            return false;
        }
        text.Trim();
        if (text.IsEmpty()) {
            error = L"Ollama returned an empty response.";
            return false;
        }
        response = text;
        return true;
    }
    if (IsAuthStatus(reply.status)) {
        error = WithoutKey(FormatOllamaAuthError(reply.status, reply.body, !key.IsEmpty()), key);
        return false;
    }
    CString serverError;
    if (ReadServerError(reply.body, serverError))
        error = WithoutKey(ExplainOllamaError(serverError), key);
    else
        error = CString::Formatted(L"Ollama returned HTTP %lu.", reply.status);
    return false;
}

bool OllamaListModels(const CString& baseUrl, std::vector<OllamaModelInfo>& models, CString& error,
                      const CString& apiKey, const OllamaConnectionOptions& options)
{
    error.Empty();
    const CString key = EffectiveKey(apiKey);
    const bool ok = ListModels(baseUrl, models, error, key, options);
    // Masks the key here once for the different ways ListModels can fail.
    error = WithoutKey(error, key);
    return ok;
}

// Succeeds only after the server lists the model; installed is written at that point and left
// alone on failure. The progress callback runs from inside the request while data arrives.
bool OllamaPullModel(const CString& baseUrl, const CString& model, const OllamaPullProgressCallback& progress,
                     OllamaModelInfo& installed, CString& error, const CString& apiKey,
                     const OllamaConnectionOptions& options)
{
    error.Empty();
    const CString name = Trimmed(model);
    if (name.IsEmpty()) {
        error = L"Select an Ollama model.";
        return false;
    }
    const CString key = EffectiveKey(apiKey);
    HttpRequest request;
    if (!PrepareRequest(baseUrl, "/api/pull", "POST", key, true, kLongReceiveTimeoutMs, options, request, error))
        return false;
    request.body = "{\"model\":\"" + JsonEscapeUtf8(name) + "\",\"stream\":true}";
    // A download may report progress for hours: the stream as a whole has no
    // bound, each of its lines has.
    request.maxResponseBytes = 0;

    // The reply is a stream of JSON lines, examined as they arrive so that
    // progress shows while the download runs.
    COllamaLineBuffer lines;
    // Lives outside the callback so that a line without a status repeats the last one shown.
    CString status(L"Checking model...");
    // Records that the callback stopped the transfer itself, so the outcome does not rest on the
    // return value of SendHttpRequest alone.
    bool errorLine = false;
    // Returning false ends the transfer. A block of data may hold several lines or a fraction of
    // one, so it goes through the line buffer first.
    request.onBodyData = [&](const char* data, std::size_t size) {
        lines.Append(data, size);
        QByteArray line;
        while (lines.TakeLine(line)) {
            CString lineError;
            // The stream can report a failure after the HTTP status has already said 200, so the
            // lines themselves must be checked.
            if (ReadJsonStringField(line, "error", lineError)) {
                error = WithoutKey(ExplainOllamaError(lineError), key);
                errorLine = true;
                return false;
            }
            ReadJsonStringField(line, "status", status);
            // Declared per line so that sizes from an earlier line do not carry over to one that
            // has none.
            std::uint64_t total = 0;
            std::uint64_t completed = 0;
            ReadJsonUnsignedField(line, "total", total);
            ReadJsonUnsignedField(line, "completed", completed);
            if (progress)
                progress(PercentDone(completed, total), status);
        }
        // Bounds what is held for an unfinished line, since the limit on the whole reply is off.
        if (lines.PendingBytes() > kMaxReplyBytes) {
            error = kReplyTooLarge;
            errorLine = true;
            return false;
        }
        // Stop at once when the program is closing, not only once the
        // server falls quiet.
        return !(options.cancel && options.cancel->load());
    };

    HttpResponse reply;
    const bool received = SendHttpRequest(request, reply);
    if (!received || errorLine || reply.status != 200) {
        // A specific message set by the callback is kept; the general one covers the remaining
        // failures, including a cancelled transfer.
        if (error.IsEmpty())
            error = kPullFailed;
        return false;
    }

    std::vector<OllamaModelInfo> models;
    // The listing confirms that the model arrived and supplies the details returned in installed.
    if (!ListModels(baseUrl, models, error, key, options)) {
        error = WithoutKey(error, key);
        return false;
    }
    const OllamaModelInfo* found = nullptr;
    for (const OllamaModelInfo& listed : models) {
        // The name as typed is tried first, ignoring case, so a tagged name needs no further step.
        if (listed.name.CompareNoCase(name) == 0) {
            found = &listed;
            break;
        }
    }
    if (!found && IsUntagged(name)) {
        // "model" is looked up again as "model:latest"; a name with a tag does not get here, so
        // another version is not accepted in its place.
        const CString latest = name + L":latest";
        for (const OllamaModelInfo& listed : models) {
            if (listed.name.CompareNoCase(latest) == 0) {
                found = &listed;
                break;
            }
        }
    }
    if (!found) {
        error = L"Ollama completed the request, but the model was not found afterward.";
        return false;
    }
    // A copy, because found points into the local list.
    installed = *found;
    // ListModels compared against the marker from before this download, so a fresh update could
    // carry the changed flag; it is cleared before the marker is written.
    installed.changed = 0;
    installed.WriteMarkerFile();
    if (progress)
        progress(100, CString(L"Model is ready."));
    return true;
}
