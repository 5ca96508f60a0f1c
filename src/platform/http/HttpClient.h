#pragma once

#include "platform/CString.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QPair>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

// One synchronous HTTP client for the whole program, on libcurl. It blocks
// the calling thread, needs no event loop and may be used from any thread at
// the same time. Each thread keeps its connections open between calls and
// reuses them for the next request to the same server (keep-alive).
//
// Certificate and host-name verification are always on. The trusted
// authorities are the system's, unless a CA file is given: the request's own
// (HttpRequest::caFile), else the configured one (the environment variable
// TAVMORA_CA_FILE, else the setting "Network/CaFile"). Tests hand their own
// authority to the request. Only http and https URLs are ever fetched.

using HttpHeaderList = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest
{
    QByteArray method = "GET";
    CString url;
    HttpHeaderList headers;
    QByteArray body;
    CString userAgent;
    // The CA file trusted instead of the system's authorities for this
    // request; empty means the configured one (GetHttpCaFile).
    CString caFile;

    // Time-outs in milliseconds; 0 means none. The defaults are those of
    // the system's HTTP stack on the platform the program came from:
    // connect 60 s, send 30 s, receive 30 s. Send and receive time-outs
    // bound the time without any progress, not the whole transfer.
    int connectTimeoutMs = 60000;
    int sendTimeoutMs = 30000;
    int receiveTimeoutMs = 30000;
    // Bounds the whole request when not 0.
    int totalTimeoutMs = 0;

    bool followRedirects = false;
    // A reply body larger than this fails the request; 0 means no limit.
    std::int64_t maxResponseBytes = 0;
    // When set and raised, the request stops as soon as curl notices.
    const std::atomic<bool>* cancel = nullptr;
    // Asks for a gzip or deflate encoded reply and decodes it; the size
    // limit then applies to the decoded body.
    bool acceptCompressed = false;
    // When set, the reply body is handed over piece by piece as it arrives
    // (streamed replies) instead of being kept in HttpResponse::body.
    // Returning false stops the transfer; the request then fails.
    std::function<bool(const char* data, std::size_t size)> onBodyData;
    // "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT" entries: the request keeps
    // its URL's host (Host header, certificate name) but connects elsewhere.
    // Tests use it to reach a loopback server under a real name.
    QList<QByteArray> connectTo;
};

struct HttpResponse
{
    // 0 when no response arrived.
    std::uint32_t status = 0;
    QByteArray body;
    // The headers of the final response, in order, names as sent.
    HttpHeaderList headers;
    // One sentence when no complete response arrived; empty otherwise. It
    // names the host only, never the path, query or body of the request.
    CString error;
    bool timedOut = false;
    // The body went past the request's size limit.
    bool tooLarge = false;

    QByteArray Header(const QByteArray& name) const; // case-insensitive, empty when missing
};

// Sends the request and waits for the reply. True when a complete response
// arrived, whatever its status; false with the error sentence otherwise.
bool SendHttpRequest(const HttpRequest& request, HttpResponse& response);

// Stops every running and later request (the program is ending); each
// fails as canceled at curl's next progress or data callback.
void CancelAllHttpRequests();

// The CA file the client trusts instead of the system's authorities, or an
// empty text when none is configured.
CString GetHttpCaFile();

// True for the loopback addresses and "localhost"; tests may use plain HTTP
// on them.
bool IsLoopbackHost(const QString& host);
