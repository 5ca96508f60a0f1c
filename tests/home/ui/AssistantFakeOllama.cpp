/*
 * Runs a small HTTP server on raw sockets: one thread accepts, and each connection is read,
 * recorded, answered and closed on a thread of its own. The constructor listens before it starts
 * the accept thread, so BaseUrl can be used at once. A request is stored under the mutex before
 * the script is asked, and its place in that list is the index the script gets. The destructor
 * raises m_stop, which the accept loop and delayed answers watch, and then joins the threads.
 */
#include "AssistantFakeOllama.h"

#include "support/LoopbackListener.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QList>

#include <chrono>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Waits for more of the request; false when the client went away or a
// second passed without data.
bool ReadMore(int fd, QByteArray& data)
{
    pollfd p{fd, POLLIN, 0};
    // Covers both the timeout (0) and a poll error (-1).
    if (::poll(&p, 1, 1000) <= 0)
        return false;
    char buffer[16384];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0)
        return false;
    data.append(buffer, static_cast<qsizetype>(n));
    return true;
}

// True when the client closed its end while the answer is being delayed.
bool ClientHungUp(int fd)
{
    // The wait of 5 ms also paces the delay loop in HandleConnection, which calls this over and
    // over.
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 5) <= 0)
        return false;
    if (p.revents & (POLLRDHUP | POLLHUP | POLLERR))
        return true;
    char byte = 0;
    // Peeking leaves unread data in place. Only 0 means the client closed; an error such as "would
    // block" counts as still connected.
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

} // namespace

QJsonObject CAssistantFakeOllama::Request::Json() const
{
    // A body that is not a JSON object gives an empty object, not an error.
    return QJsonDocument::fromJson(body).object();
}

CAssistantFakeOllama::CAssistantFakeOllama()
{
    std::uint16_t port = 0;
    m_listenFd = ListenOnLoopback(port);
    m_port = port;
    m_thread = std::thread([this]() { Serve(); });
}

CAssistantFakeOllama::~CAssistantFakeOllama()
{
    m_stop = true;
    // The accept thread ends first, so no connection can be added after the list is taken below.
    if (m_thread.joinable())
        m_thread.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The threads are moved out and joined without the lock, because a handler takes the same
        // mutex to record its request and would otherwise deadlock.
        connections.swap(m_connections);
    }
    for (std::thread& connection : connections)
        connection.join();
    if (m_listenFd >= 0)
        ::close(m_listenFd);
}

void CAssistantFakeOllama::SetScript(Script script)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_script = std::move(script);
}

QByteArray CAssistantFakeOllama::BaseUrl() const
{
    return "http://127.0.0.1:" + QByteArray::number(m_port);
}

std::vector<CAssistantFakeOllama::Request> CAssistantFakeOllama::Requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void CAssistantFakeOllama::Serve()
{
    while (!m_stop) {
        pollfd p{m_listenFd, POLLIN, 0};
        // The short timeout lets the loop notice m_stop within about 20 ms when no client
        // connects.
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard<std::mutex> lock(m_mutex);
        // The socket is closed here so that every early return in HandleConnection is covered.
        m_connections.emplace_back([this, fd]() {
            HandleConnection(fd);
            ::close(fd);
        });
    }
}

void CAssistantFakeOllama::HandleConnection(int fd)
{
    QByteArray data;
    qsizetype headerEnd = -1;
    while ((headerEnd = data.indexOf("\r\n\r\n")) < 0) {
        if (!ReadMore(fd, data))
            return;
    }
    Request request;
    const QList<QByteArray> lines = data.left(headerEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.path = first.value(1);
    int length = 0;
    for (const QByteArray& line : lines) {
        // 15 is the length of "content-length:". Without this header the length stays 0 and the
        // body is empty.
        if (line.toLower().startsWith("content-length:"))
            length = line.mid(15).trimmed().toInt();
    }
    data.remove(0, headerEnd + 4);
    while (data.size() < length) {
        if (!ReadMore(fd, data))
            return;
    }
    request.body = data.left(length);

    Script script;
    int index = 0;
    {
        // Index and record are taken under one lock, so indexes are unique. The script is copied
        // and runs unlocked, so it may call Requests() itself.
        std::lock_guard<std::mutex> lock(m_mutex);
        index = static_cast<int>(m_requests.size());
        m_requests.push_back(request);
        script = m_script;
    }
    const Answer answer = script ? script(index, request) : Answer{404, {}, "{\"error\":\"no script\"}", 0};
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(answer.delayMs);
    while (answer.delayMs > 0 && std::chrono::steady_clock::now() < until) {
        if (m_stop)
            return;
        if (ClientHungUp(fd)) {
            ++m_hangUps;
            return;
        }
    }
    QByteArray body = answer.rawBody;
    // A script cannot send an empty raw body: an empty one selects the wrapped response.
    if (body.isEmpty()) {
        QJsonObject reply{{"model", "test-model"}, {"response", QString::fromUtf8(answer.response)}, {"done", true}};
        body = QJsonDocument(reply).toJson(QJsonDocument::Compact);
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + (answer.status == 200 ? " OK" : " Error")
                     + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
                     + "\r\nConnection: close\r\n\r\n" + body;
    qsizetype done = 0;
    while (done < out.size()) {
        // send may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished
        // client into an error instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(fd, out.constData() + done, static_cast<size_t>(out.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += n;
    }
    ++m_answersSent;
}
