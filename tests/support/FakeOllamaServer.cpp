/*
 * Runs a small HTTP/1.1 server on the loopback interface that answers each request with a reply
 * made by the test's handler. One thread accepts connections and gives each its own worker, which
 * reads a single request, records it, asks the handler, sends the reply and closes. The handler,
 * the recorded requests and the worker list are shared under one mutex, while the stop flag and
 * the counters are atomic. Each wait on a socket is cut into short polls that check the stop flag,
 * so stopping can join the threads. The free functions at the end build replies.
 */
#include "support/FakeOllamaServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

namespace {

// send may take only part of the bytes, so this loops until all are handed over. MSG_NOSIGNAL
// turns a closed peer into an error return instead of SIGPIPE.
bool WriteAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Waits for data; false when the peer hung up, the time ran out or the
// server stops.
bool WaitReadable(int fd, const std::atomic<bool>& stop, int timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!stop && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        // Polls in 20 ms slices, so a stop is noticed soon even under a 60 s limit.
        const int ready = ::poll(&p, 1, 20);
        // A hang-up also makes poll return above zero; the caller then learns of it from recv
        // returning 0.
        if (ready > 0)
            return true;
        if (ready < 0)
            return false;
    }
    return false;
}

QByteArray ReasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// True when the client closed its end while its answer is being delayed.
bool FakeOllamaClientHungUp(int fd)
{
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 5) <= 0)
        return false;
    // POLLRDHUP is also set when the client shuts down only its sending side, so a half-closed
    // connection counts as hung up.
    if (p.revents & (POLLRDHUP | POLLHUP | POLLERR))
        return true;
    char byte = 0;
    // MSG_PEEK leaves any waiting bytes in place; a result of 0 means the stream has ended.
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

} // namespace

FakeOllamaServer::~FakeOllamaServer()
{
    Stop();
}

bool FakeOllamaServer::Start()
{
    std::signal(SIGPIPE, SIG_IGN);
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname reads back below for BaseUrl.
    addr.sin_port = 0;
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listenFd, 16) != 0)
        return false;
    socklen_t len = sizeof addr;
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    // Started last, because Serve reads m_listenFd without a lock.
    m_thread = std::thread([this]() { Serve(); });
    return true;
}

void FakeOllamaServer::Stop()
{
    // The accepting thread is joined first, so no worker can be added after the list is taken.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The workers are joined outside the lock: HandleConnection takes the same mutex, and
        // joining while holding it would deadlock.
        workers.swap(m_workers);
    }
    for (std::thread& worker : workers)
        worker.join();
    // Closed only once no thread polls it any more. This also releases the socket of a Start that
    // failed after creating it.
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
    }
}

QString FakeOllamaServer::BaseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void FakeOllamaServer::SetHandler(Handler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler = std::move(handler);
}

std::vector<FakeHttpRequest> FakeOllamaServer::Requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::size_t FakeOllamaServer::RequestCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests.size();
}

// The server keeps running; until a new handler is set, requests get the 404 reply.
void FakeOllamaServer::Reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
    m_handler = nullptr;
    m_hangUps = 0;
    m_answersSent = 0;
}

void FakeOllamaServer::Serve()
{
    while (!m_stop) {
        pollfd p{m_listenFd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_workers.emplace_back([this, fd]() {
            HandleConnection(fd);
            ::close(fd);
        });
    }
}

void FakeOllamaServer::HandleConnection(int fd)
{
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    QByteArray data;
    char buffer[16384];
    qsizetype headerEnd;
    while ((headerEnd = data.indexOf("\r\n\r\n")) < 0) {
        if (!WaitReadable(fd, m_stop, 5000))
            return;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        data.append(buffer, n);
    }
    FakeHttpRequest request;
    // Splitting at the line feed leaves a carriage return on the lines, which trimmed removes.
    // "POST /api/generate HTTP/1.1" gives the method "POST" and the target "/api/generate".
    const QList<QByteArray> lines = data.left(headerEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
    }
    const qsizetype length = request.Header("Content-Length").toLongLong();
    // Skips the four bytes of the blank line; whatever arrived after them is already the start of
    // the body.
    data.remove(0, headerEnd + 4);
    while (data.size() < length) {
        if (!WaitReadable(fd, m_stop, 5000))
            return;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        data.append(buffer, n);
    }
    request.body = data.left(length);

    Handler handler;
    {
        // The request is recorded before it is answered, so a test can see it while the reply is
        // still delayed. The handler is copied and called without the lock, so a slow one doesn't
        // block other connections and it may itself call Requests or SetHandler.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
        handler = m_handler;
    }
    FakeOllamaReply reply;
    if (handler)
        reply = handler(request);
    else
        reply = OllamaJsonReply(404, "404 page not found");

    // Holds the connection open without another byte until the client
    // gives up.
    auto holdSilently = [&]() {
        // Incoming bytes are read and dropped; the wait ends when the client closes, the server
        // stops or 60 s pass without data.
        while (WaitReadable(fd, m_stop, 60000) && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
    };
    if (reply.silent && reply.chunks.empty()) {
        holdSilently();
        return;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(reply.delayMs);
    while (reply.delayMs > 0 && std::chrono::steady_clock::now() < until) {
        // An answer cut short by stopping is not counted as a hang-up.
        if (m_stop)
            return;
        if (FakeOllamaClientHungUp(fd)) {
            ++m_hangUps;
            return;
        }
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + ReasonPhrase(reply.status) + "\r\n";
    head += "Content-Type: " + reply.contentType + "\r\n";
    head += "Date: Mon, 14 Dec 2026 01:00:00 GMT\r\n";
    head += "Connection: close\r\n";
    if (reply.chunks.empty()) {
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n";
        if (WriteAll(fd, head + reply.body))
            ++m_answersSent;
        return;
    }
    head += "Transfer-Encoding: chunked\r\n\r\n";
    if (!WriteAll(fd, head))
        return;
    for (const QByteArray& chunk : reply.chunks) {
        // A chunk of size zero marks the end of a chunked body, so an empty entry must not be
        // written.
        if (chunk.isEmpty())
            continue;
        // Chunk sizes are hexadecimal: 26 bytes are announced as "1a".
        if (!WriteAll(fd, QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n"))
            return;
        // A streaming server flushes each piece as it is made; the pause lets
        // the client read them one by one.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Without the closing zero chunk the client sees a body that is still unfinished.
    if (reply.silent)
        holdSilently();
    else
        WriteAll(fd, "0\r\n\r\n");
}

// The text is pasted between the quotes unchanged, so the caller must pass it already escaped for
// a JSON string.
FakeOllamaReply OllamaGenerateReply(const QByteArray& responseJsonText)
{
    FakeOllamaReply reply;
    reply.body = "{\"model\":\"llama3.2\",\"created_at\":\"2026-12-14T01:00:00.000000000Z\",\"response\":\""
                 + responseJsonText
                 + "\",\"done\":true,\"done_reason\":\"stop\",\"context\":[128006,9125],\"total_duration\":812345678,"
                   "\"load_duration\":12345678,\"prompt_eval_count\":26,\"prompt_eval_duration\":130000000,"
                   "\"eval_count\":12,\"eval_duration\":260000000}";
    return reply;
}

FakeOllamaReply OllamaJsonReply(int status, const QByteArray& body)
{
    FakeOllamaReply reply;
    reply.status = status;
    reply.body = body;
    // The first byte decides the type: "404 page not found" goes out as plain text, an object as
    // JSON.
    if (!body.startsWith('{'))
        reply.contentType = "text/plain; charset=utf-8";
    return reply;
}

FakeOllamaReply OllamaModelAnswer(const QByteArray& text, int delayMs)
{
    FakeOllamaReply reply;
    const QJsonObject body{{"model", "test-model"}, {"response", QString::fromUtf8(text)}, {"done", true}};
    reply.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    reply.delayMs = delayMs;
    return reply;
}
