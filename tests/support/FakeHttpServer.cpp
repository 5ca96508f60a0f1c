/*
 * Answers HTTP/1.1 requests on a loopback listener with whatever the handler returns, over plain
 * sockets or TLS. Start settles the scheme and port, so BaseUrl is useful only after it has
 * succeeded. One background thread runs Serve, which accepts a socket and hands it to
 * HandleConnection; that stays with the client until it asks to close, hangs up or stays silent
 * too long, and only then is the next one accepted. The handler and the recorded requests are
 * shared with the test thread under m_mutex, while m_stop tells the background thread to end.
 */
#include "support/FakeHttpServer.h"

#include "support/LoopbackListener.h"

#include <QtCore/QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

QByteArray FakeHttpRequest::Header(const QByteArray& name) const
{
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

QByteArray FakeHttpRequest::Path() const
{
    const int q = static_cast<int>(target.indexOf('?'));
    return q < 0 ? target : target.left(q);
}

FakeHttpServer::FakeHttpServer(Handler handler) : m_handler(std::move(handler)) {}

FakeHttpServer::~FakeHttpServer()
{
    Stop();
}

bool FakeHttpServer::Start(const QString& certFile, const QString& keyFile)
{
    if (!certFile.isEmpty()) {
        m_tls = MakeTestServerTlsContext(certFile, keyFile);
        if (!m_tls)
            return false;
    }
    std::uint16_t port = 0;
    m_listenFd = ListenOnLoopback(port);
    if (m_listenFd < 0)
        return false;
    m_port = port;
    m_thread = std::thread([this]() { Serve(); });
    return true;
}

void FakeHttpServer::Stop()
{
    // The thread must be joined before anything is released, because Serve polls m_listenFd and
    // HandleConnection makes sessions from m_tls. Resetting both afterwards lets the destructor
    // call Stop again after an explicit call.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
    }
    if (m_tls) {
        SSL_CTX_free(static_cast<SSL_CTX*>(m_tls));
        m_tls = nullptr;
    }
}

QString FakeHttpServer::BaseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(m_port);
}

std::vector<FakeHttpRequest> FakeHttpServer::Requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void FakeHttpServer::SetHandler(Handler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler = std::move(handler);
}

void FakeHttpServer::Serve()
{
    while (!m_stop) {
        pollfd p{m_listenFd, POLLIN, 0};
        // The 50 ms limit is what lets the loop look at m_stop again when no client connects.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            HandleConnection(fd);
            ::close(fd);
        }
    }
}

namespace {

// Reads and writes over a plain socket or a TLS session, with a time limit
// so that a client that hangs up never blocks the server.
struct Channel
{
    int fd;
    SSL* ssl;

    int Read(char* buffer, int size)
    {
        pollfd p{fd, POLLIN, 0};
        // Bytes that OpenSSL has already decrypted no longer show up on the socket, so polling
        // while some are pending could wait the full 5 seconds for data that is already here. A
        // time-out gives -1, which callers treat like a closed connection.
        if (!(ssl && SSL_pending(ssl) > 0) && ::poll(&p, 1, 5000) <= 0)
            return -1;
        return ssl ? SSL_read(ssl, buffer, size) : static_cast<int>(::recv(fd, buffer, static_cast<size_t>(size), 0));
    }
    bool Write(const QByteArray& bytes)
    {
        int done = 0;
        // Either call may take only part of the bytes, so the loop goes on from the offset
        // reached. MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE
        // that would end the test process.
        while (done < bytes.size()) {
            const int n = ssl ? SSL_write(ssl, bytes.constData() + done, static_cast<int>(bytes.size() - done))
                              : static_cast<int>(::send(fd, bytes.constData() + done,
                                                        static_cast<size_t>(bytes.size() - done), MSG_NOSIGNAL));
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }
};

QByteArray ReasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

} // namespace

void FakeHttpServer::HandleConnection(int fd)
{
    SSL* ssl = nullptr;
    if (m_tls) {
        ssl = SSL_new(static_cast<SSL_CTX*>(m_tls));
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) {
            SSL_free(ssl);
            return;
        }
    }
    Channel channel{fd, ssl};
    QByteArray data;
    char buffer[16384];
    // Several requests may arrive on one connection (keep-alive).
    for (;;) {
        int headerEnd;
        // data outlives one pass of the outer loop: bytes read beyond one request are the start of
        // the next, so the search runs before any read.
        while ((headerEnd = static_cast<int>(data.indexOf("\r\n\r\n"))) < 0) {
            const int n = channel.Read(buffer, sizeof buffer);
            if (n <= 0)
                goto done;
            data.append(buffer, n);
        }
        FakeHttpRequest request;
        // Splitting at the line feed leaves a carriage return on each line, which the trimmed()
        // calls below take off.
        const QList<QByteArray> lines = data.left(headerEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = static_cast<int>(lines[i].indexOf(':'));
            if (colon > 0)
                request.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
        }
        // A missing or non-numeric length converts to 0, so such a request has an empty body.
        const int length = request.Header("Content-Length").toInt();
        data.remove(0, headerEnd + 4);
        while (data.size() < length) {
            const int n = channel.Read(buffer, sizeof buffer);
            if (n <= 0)
                goto done;
            data.append(buffer, n);
        }
        request.body = data.left(length);
        data.remove(0, length);

        // The request is recorded before the handler runs, so it shows in Requests() even if the
        // client gives up waiting. The handler is copied and called outside the lock, so it may
        // itself call Requests() or SetHandler() without deadlock.
        Handler handler;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(request);
            handler = m_handler;
        }
        const FakeHttpResponse response =
            handler ? handler(request) : FakeHttpResponse{404, "text/plain", "no handler", {}, 0};
        if (response.delayMs > 0) {
            // Sleeping in 5 ms slices lets Stop cut a long delay short.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(response.delayMs);
            while (!m_stop && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        QByteArray out =
            "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + ReasonPhrase(response.status) + "\r\n";
        if (!response.contentType.isEmpty())
            out += "Content-Type: " + response.contentType + "\r\n";
        for (const auto& h : response.headers)
            out += h.first + ": " + h.second + "\r\n";
        // The length is sent even for an empty body, since a client on a kept-open connection
        // needs it to tell where the response ends.
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        const bool close = request.Header("Connection").compare("close", Qt::CaseInsensitive) == 0;
        out += close ? "Connection: close\r\n\r\n" : "\r\n";
        out += response.body;
        if (!channel.Write(out) || close)
            break;
    }
done:
    if (ssl) {
        // SSL_set_fd leaves ownership of the descriptor with the caller, so freeing the session
        // does not close it; Serve does that.
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
}
