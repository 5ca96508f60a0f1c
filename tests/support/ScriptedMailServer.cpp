/*
 * Plays a scripted server on loopback, in plain text or TLS, and measures this process's peak
 * memory. One thread accepts clients and gives each a worker thread, which runs the script on a
 * connection object that closes the socket when the script returns. Connections share the server's
 * stop flag, which their waits poll, and its record of received bytes, which a mutex guards. Start
 * comes before any client, and Stop joins the threads before it releases what they use.
 */
#include "support/ScriptedMailServer.h"

#include "support/LoopbackListener.h"

#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>

namespace {

using ScriptClock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as waiting without end.
int MillisecondsLeft(ScriptClock::time_point until)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - ScriptClock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

} // namespace

CScriptedMailConnection::CScriptedMailConnection(int fd, void* tlsContext, const std::atomic<bool>& stop,
                                                 std::function<void(const QByteArray&)> record)
    : m_fd(fd), m_tlsContext(tlsContext), m_stop(stop), m_record(std::move(record))
{}

CScriptedMailConnection::~CScriptedMailConnection()
{
    // The TLS session goes before the descriptor, as SSL_shutdown may still write to it.
    if (m_ssl) {
        SSL_shutdown(static_cast<SSL*>(m_ssl));
        SSL_free(static_cast<SSL*>(m_ssl));
    }
    ::close(m_fd);
}

bool CScriptedMailConnection::Stopping() const
{
    return m_stop;
}

// Waits in slices of at most 50 ms until the socket is ready, the time is up or the server stops.
// A hang-up or error counts as ready, so the read or write that follows finds out what happened.
bool CScriptedMailConnection::WaitFor(short events, int timeoutMs)
{
    const ScriptClock::time_point until = ScriptClock::now() + std::chrono::milliseconds(timeoutMs);
    // Short polls, so a stopping server is noticed soon.
    while (!m_stop) {
        pollfd p{m_fd, events, 0};
        const int ready = ::poll(&p, 1, std::min(50, MillisecondsLeft(until)));
        if (ready > 0)
            return (p.revents & (events | POLLHUP | POLLERR)) != 0;
        if (ready < 0 && errno != EINTR)
            return false;
        if (ScriptClock::now() >= until)
            return false;
    }
    return false;
}

bool CScriptedMailConnection::Send(const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        if (!WaitFor(POLLOUT, 60000))
            return false;
        // At most 1 MiB a turn, which keeps the length within an int: 2,500,000 bytes go out as
        // 1,048,576, 1,048,576 and 402,848 if each write takes its whole chunk.
        const int chunk = static_cast<int>(std::min<qsizetype>(bytes.size() - done, 1 << 20));
        int n = 0;
        if (m_ssl) {
            n = SSL_write(static_cast<SSL*>(m_ssl), bytes.constData() + done, chunk);
            if (n <= 0) {
                const int why = SSL_get_error(static_cast<SSL*>(m_ssl), n);
                // done has not moved, so the next turn repeats the write with the same bytes and
                // length, as OpenSSL expects.
                if (why == SSL_ERROR_WANT_WRITE || why == SSL_ERROR_WANT_READ)
                    continue;
                return false;
            }
        } else {
            n = static_cast<int>(
                ::send(m_fd, bytes.constData() + done, static_cast<size_t>(chunk), MSG_NOSIGNAL | MSG_DONTWAIT));
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                continue;
            if (n <= 0)
                return false;
        }
        done += n;
        m_sent += n;
    }
    return true;
}

// Returns the number of bytes read, -1 when there is nothing yet and the caller should try again,
// and 0 when the connection has ended or failed.
int CScriptedMailConnection::ReadSome(char* buffer, int size)
{
    if (m_ssl) {
        const int n = SSL_read(static_cast<SSL*>(m_ssl), buffer, size);
        if (n > 0)
            return n;
        const int why = SSL_get_error(static_cast<SSL*>(m_ssl), n);
        return why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE ? -1 : 0;
    }
    const ssize_t n = ::recv(m_fd, buffer, static_cast<size_t>(size), MSG_DONTWAIT);
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? -1 : 0;
    return static_cast<int>(n);
}

bool CScriptedMailConnection::ReadLine(QByteArray& line, int timeoutMs)
{
    const ScriptClock::time_point until = ScriptClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Lines left from an earlier read come first: after "A\r\nB\n" arrives at once, this call
        // gives "A" and the next gives "B" without touching the socket.
        const qsizetype end = m_pending.indexOf('\n');
        if (end >= 0) {
            line = m_pending.left(end);
            m_pending.remove(0, end + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            return true;
        }
        // Bytes that OpenSSL has already decrypted no longer show in poll, so waiting for them
        // could time out with data at hand.
        const bool buffered = m_ssl && SSL_pending(static_cast<SSL*>(m_ssl)) > 0;
        if (!buffered && !WaitFor(POLLIN, MillisecondsLeft(until)))
            return false;
        char buffer[16384];
        const int n = ReadSome(buffer, sizeof buffer);
        if (n == 0)
            return false;
        if (n > 0) {
            m_pending.append(buffer, n);
            // Recorded as the bytes arrive, so Received can hold more than the script has read as
            // lines.
            m_record(QByteArray(buffer, n));
        }
    }
}

bool CScriptedMailConnection::StartTls()
{
    // Refuses when the server was started without certificates or TLS is already on.
    if (!m_tlsContext || m_ssl)
        return false;
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(m_tlsContext));
    SSL_set_fd(ssl, m_fd);
    // Stored before the handshake, so the destructor frees the session even when the handshake
    // fails.
    m_ssl = ssl;
    for (;;) {
        const int rc = SSL_accept(ssl);
        if (rc == 1)
            return true;
        const int why = SSL_get_error(ssl, rc);
        if ((why == SSL_ERROR_WANT_READ && WaitFor(POLLIN, 10000))
            || (why == SSL_ERROR_WANT_WRITE && WaitFor(POLLOUT, 10000)))
            continue;
        return false;
    }
}

// Whatever the client still sends is recorded and dropped; ReadLine will not return it.
bool CScriptedMailConnection::ClientClosed(int timeoutMs)
{
    const ScriptClock::time_point until = ScriptClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (!WaitFor(POLLIN, MillisecondsLeft(until)))
            return false;
        char buffer[16384];
        const int n = ReadSome(buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n > 0)
            m_record(QByteArray(buffer, n));
    }
}

CScriptedMailServer::CScriptedMailServer(Script script) : m_script(std::move(script)) {}

CScriptedMailServer::~CScriptedMailServer()
{
    // A std::thread destroyed while still joinable ends the program, so the threads are joined
    // here at the latest.
    Stop();
}

bool CScriptedMailServer::Start(const QString& certFile, const QString& keyFile)
{
    if (!certFile.isEmpty()) {
        m_tls = MakeTestServerTlsContext(certFile, keyFile);
        if (!m_tls)
            return false;
    }
    // If this fails, the TLS context made above stays in m_tls until Stop frees it.
    m_listenFd = ListenOnLoopback(m_port, 8);
    if (m_listenFd < 0)
        return false;
    m_acceptThread = std::thread([this]() { Accept(); });
    return true;
}

void CScriptedMailServer::Accept()
{
    while (!m_stop) {
        pollfd p{m_listenFd, POLLIN, 0};
        // The 50 ms limit lets the loop see m_stop even when no client connects.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++m_connections;
        // Held while the worker is added; a worker that already has bytes to record waits for it.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_workers.emplace_back([this, fd]() {
            CScriptedMailConnection connection(fd, m_tls, m_stop, [this](const QByteArray& bytes) {
                std::lock_guard<std::mutex> guard(m_mutex);
                m_received += bytes;
            });
            m_script(connection);
        });
    }
}

void CScriptedMailServer::Stop()
{
    m_stop = true;
    // Joined first, so no worker can be added after the list is taken below.
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    // Joined outside the lock, because a worker still recording bytes needs m_mutex to finish.
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        workers.swap(m_workers);
    }
    for (std::thread& worker : workers)
        worker.join();
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
    }
    // Freed only after the workers are done, since StartTls makes sessions from it; the reset
    // makes a second Stop harmless.
    if (m_tls) {
        SSL_CTX_free(static_cast<SSL_CTX*>(m_tls));
        m_tls = nullptr;
    }
}

QByteArray CScriptedMailServer::Received() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

long PeakResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // What follows the six characters of the label is padding, the number and a unit; stol
        // skips the first and stops at the last, so "VmHWM:  5120 kB" gives 5120.
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

void ResetPeakResident()
{
    // Linux takes a 5 written here as the order to set the peak back to the current resident size.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// GCC announces the sanitizer with a macro and Clang through __has_feature, so both are asked.
bool FreedBlocksStayResident()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}
