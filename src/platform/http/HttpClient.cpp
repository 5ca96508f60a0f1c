#include "platform/http/HttpClient.h"

#include "platform/CurlGlobal.h"
#include "platform/Environment.h"
#include "platform/SettingsFile.h"

#include <QtCore/QUrl>

#include <curl/curl.h>
#include <fcntl.h>

#include <array>
#include <chrono>
#include <memory>
#include <mutex>

namespace {

// TLS sessions and name look-ups shared by the handles of every thread, so
// that a thread's first connection to a server resumes a session another
// thread made. curl matches a session to the host, port and TLS settings
// (the trusted authorities among them) before resuming it.
struct SharedCurlCaches
{
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

void LockSharedCurlData(CURL*, curl_lock_data data, curl_lock_access, void* user)
{
    static_cast<SharedCurlCaches*>(user)->locks[static_cast<std::size_t>(data)].lock();
}

void UnlockSharedCurlData(CURL*, curl_lock_data data, void* user)
{
    static_cast<SharedCurlCaches*>(user)->locks[static_cast<std::size_t>(data)].unlock();
}

// Never freed: handles of threads that end after main() may still use it.
SharedCurlCaches* SharedCaches()
{
    static SharedCurlCaches* const caches = []() {
        auto* made = new SharedCurlCaches;
        made->share = curl_share_init();
        if (made->share) {
            curl_share_setopt(made->share, CURLSHOPT_USERDATA, made);
            curl_share_setopt(made->share, CURLSHOPT_LOCKFUNC, &LockSharedCurlData);
            curl_share_setopt(made->share, CURLSHOPT_UNLOCKFUNC, &UnlockSharedCurlData);
            curl_share_setopt(made->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
            curl_share_setopt(made->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        }
        return made;
    }();
    return caches;
}

CURL* NewCurlHandle()
{
    CURL* curl = curl_easy_init();
    if (curl && SharedCaches()->share)
        curl_easy_setopt(curl, CURLOPT_SHARE, SharedCaches()->share);
    return curl;
}

// Each thread keeps one curl handle between requests, and with it curl's
// cache of open connections: the next request to the same server (same
// scheme, host, port, proxy and TLS settings) goes over the kept-alive
// connection instead of a new TCP and TLS handshake. curl does not support
// one connection cache used by several threads at once, hence one per
// thread. Connections idle for about two minutes are not reused.
struct ThreadCurlHandle
{
    CURL* curl = nullptr;
    bool inUse = false;
    ~ThreadCurlHandle()
    {
        if (curl)
            curl_easy_cleanup(curl);
    }
};

thread_local ThreadCurlHandle t_curlHandle;

// The handle of one request: the thread's own, or a handle of its own when
// the thread's is busy (a request made from inside another request's
// callback).
class CurlLease
{
public:
    CurlLease()
    {
        if (t_curlHandle.inUse) {
            m_curl = NewCurlHandle();
            m_owned = true;
            return;
        }
        if (!t_curlHandle.curl)
            t_curlHandle.curl = NewCurlHandle();
        m_curl = t_curlHandle.curl;
        t_curlHandle.inUse = m_curl != nullptr;
    }
    ~CurlLease()
    {
        if (m_owned) {
            if (m_curl)
                curl_easy_cleanup(m_curl);
        } else if (m_curl) {
            // Drops the options, which point into the finished request; the
            // connections and the share stay.
            curl_easy_reset(m_curl);
            t_curlHandle.inUse = false;
        }
    }
    CurlLease(const CurlLease&) = delete;
    CurlLease& operator=(const CurlLease&) = delete;

    CURL* Get() const { return m_curl; }

private:
    CURL* m_curl = nullptr;
    bool m_owned = false;
};

// Kept-alive connections outlive the request: keep them out of the
// programs this one starts.
int CloseSocketOnExec(void*, curl_socket_t socket, curlsocktype)
{
    const int flags = ::fcntl(socket, F_GETFD);
    if (flags >= 0)
        ::fcntl(socket, F_SETFD, flags | FD_CLOEXEC);
    return CURL_SOCKOPT_OK;
}

struct CurlListDeleter
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using Clock = std::chrono::steady_clock;

// Raised when the program ends: every transfer stops at its next callback.
std::atomic<bool> g_cancelAll{false};

bool IsTransferCanceled(const HttpRequest& request)
{
    return g_cancelAll.load() || (request.cancel && request.cancel->load());
}

// What the curl callbacks of one transfer share with the caller.
struct Transfer
{
    CURL* curl = nullptr;
    HttpResponse* response = nullptr;
    const HttpRequest* request = nullptr;
    std::int64_t received = 0;
    bool tooLarge = false;
    bool stalled = false;
    bool canceled = false;
    bool stoppedByReceiver = false;
    curl_off_t lastUp = -1;
    curl_off_t lastDown = -1;
    Clock::time_point lastProgress = Clock::now();
};

size_t WriteBody(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    transfer->received += static_cast<std::int64_t>(bytes);
    const std::int64_t limit = transfer->request->maxResponseBytes;
    if (limit > 0 && transfer->received > limit) {
        transfer->tooLarge = true;
        return 0;
    }
    const HttpRequest& request = *transfer->request;
    if (IsTransferCanceled(request)) {
        transfer->canceled = true;
        return 0;
    }
    if (request.onBodyData) {
        if (!request.onBodyData(data, bytes)) {
            transfer->stoppedByReceiver = true;
            return 0;
        }
        return bytes;
    }
    transfer->response->body.append(data, static_cast<qsizetype>(bytes));
    return bytes;
}

size_t WriteHeader(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    const QByteArray line = QByteArray(data, static_cast<qsizetype>(bytes)).trimmed();
    // A new status line starts the headers of a new response (a redirect or
    // an interim 100 reply came first); only the last one's are kept.
    if (line.startsWith("HTTP/")) {
        transfer->response->headers.clear();
    } else {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            transfer->response->headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return bytes;
}

// curl bounds only the connection and the whole transfer. The send and
// receive time-outs bound the time without progress, measured here. curl
// calls this about once a second while it waits, so their precision is
// about a second.
int OnProgress(void* user, curl_off_t, curl_off_t downNow, curl_off_t upTotal, curl_off_t upNow)
{
    auto* transfer = static_cast<Transfer*>(user);
    const HttpRequest& request = *transfer->request;
    if (IsTransferCanceled(request)) {
        transfer->canceled = true;
        return 1;
    }
    const Clock::time_point now = Clock::now();
    curl_off_t preTransfer = 0;
    curl_easy_getinfo(transfer->curl, CURLINFO_PRETRANSFER_TIME_T, &preTransfer);
    if (preTransfer <= 0 || downNow != transfer->lastDown || upNow != transfer->lastUp) {
        // Still connecting (the connect time-out applies), or data moved.
        transfer->lastDown = downNow;
        transfer->lastUp = upNow;
        transfer->lastProgress = now;
        return 0;
    }
    const bool sending = upTotal > 0 && upNow < upTotal;
    const int limitMs = sending ? request.sendTimeoutMs : request.receiveTimeoutMs;
    if (limitMs > 0 && now - transfer->lastProgress >= std::chrono::milliseconds(limitMs)) {
        transfer->stalled = true;
        return 1;
    }
    return 0;
}

CString DescribeFailure(CURLcode code, const Transfer& transfer, const QString& host)
{
    const CString h(host);
    if (transfer.canceled)
        return CString::Formatted(L"The request to %s was canceled.", h);
    if (transfer.stalled || code == CURLE_OPERATION_TIMEDOUT)
        return CString::Formatted(L"The connection to %s timed out.", h);
    if (transfer.tooLarge)
        return CString::Formatted(L"The reply from %s is too large.", h);
    if (transfer.stoppedByReceiver)
        return CString::Formatted(L"The reply from %s was not accepted.", h);
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return CString::Formatted(L"The server %s could not be found.", h);
    case CURLE_COULDNT_CONNECT:
        return CString::Formatted(L"Unable to connect to %s.", h);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
        return CString::Formatted(L"The certificate of %s is not trusted.", h);
    case CURLE_SSL_CONNECT_ERROR:
        return CString::Formatted(L"A secure connection to %s could not be made.", h);
    default:
        // curl's generic text for the code; it never carries request data.
        return CString::Formatted(L"The request to %s failed: %S.", h, curl_easy_strerror(code));
    }
}

} // namespace

QByteArray HttpResponse::Header(const QByteArray& name) const
{
    for (const auto& header : headers)
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    return {};
}

bool IsLoopbackHost(const QString& host)
{
    const QString h = host.toLower();
    return h == QLatin1String("localhost") || h == QLatin1String("::1") || h == QLatin1String("[::1]")
           || h.startsWith(QLatin1String("127."));
}

void CancelAllHttpRequests()
{
    g_cancelAll.store(true);
}

CString GetHttpCaFile()
{
    const CString fromEnvironment = GetEnvironmentText("TAVMORA_CA_FILE");
    if (!fromEnvironment.IsEmpty())
        return fromEnvironment;
    const auto settings = OpenSettings();
    return CString(settings->value(QStringLiteral("Network/CaFile")).toString());
}

bool SendHttpRequest(const HttpRequest& request, HttpResponse& response)
{
    response = HttpResponse();
    EnsureCurlGlobalInit();

    const QUrl url(request.url.q(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        response.error = L"The web address of the request is not valid.";
        return false;
    }
    const QString host = url.host();

    const CurlLease curl;
    CURL* c = curl.Get();
    if (!c) {
        response.error = CString::Formatted(L"Unable to create the request to %s.", CString(host));
        return false;
    }

    Transfer transfer;
    transfer.curl = c;
    transfer.response = &response;
    transfer.request = &request;

    const QByteArray urlBytes = url.toEncoded();
    curl_easy_setopt(c, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, &CloseSocketOnExec);
    if (request.acceptCompressed)
        curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");

    // Verification is never switched off; tests trust their own authority
    // through the CA file instead.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    const QByteArray caFile = (request.caFile.IsEmpty() ? GetHttpCaFile() : request.caFile).ToUtf8();
    if (!caFile.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, caFile.constData());

    const QByteArray userAgent = request.userAgent.ToUtf8();
    if (!userAgent.isEmpty())
        curl_easy_setopt(c, CURLOPT_USERAGENT, userAgent.constData());

    if (request.connectTimeoutMs > 0)
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeoutMs));
    if (request.totalTimeoutMs > 0)
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.totalTimeoutMs));
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);

    const QByteArray method = request.method.toUpper();
    if (method == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else {
        if (method != "POST")
            curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.constData());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.constData());
    }

    std::unique_ptr<curl_slist, CurlListDeleter> headerList;
    auto appendHeader = [&headerList](const QByteArray& line) {
        curl_slist* grown = curl_slist_append(headerList.get(), line.constData());
        if (grown) {
            (void)headerList.release();
            headerList.reset(grown);
        }
    };
    for (const auto& header : request.headers)
        appendHeader(header.first + ": " + header.second);
    // Without this curl waits for an interim reply before sending larger
    // bodies, which servers that never send one answer with a delay.
    appendHeader("Expect:");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headerList.get());

    std::unique_ptr<curl_slist, CurlListDeleter> connectToList;
    for (const QByteArray& entry : request.connectTo) {
        curl_slist* grown = curl_slist_append(connectToList.get(), entry.constData());
        if (grown) {
            (void)connectToList.release();
            connectToList.reset(grown);
        }
    }
    if (connectToList)
        curl_easy_setopt(c, CURLOPT_CONNECT_TO, connectToList.get());

    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &WriteHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);

    const CURLcode code = curl_easy_perform(c);
    if (code != CURLE_OK) {
        response.status = 0;
        response.body.clear();
        response.headers.clear();
        response.timedOut = transfer.stalled || code == CURLE_OPERATION_TIMEDOUT;
        response.tooLarge = transfer.tooLarge;
        response.error = DescribeFailure(code, transfer, host);
        return false;
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<std::uint32_t>(status);
    return true;
}
