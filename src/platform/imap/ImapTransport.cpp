/*
 * Implements the byte stream under the IMAP client with a non-blocking socket, OpenSSL and poll().
 * Open connects and, for implicit TLS, goes straight into StartTls; for STARTTLS the caller makes
 * that second step itself on the open connection. Write and Read try their call first and wait in
 * WaitOn when the socket has no room or no bytes, until a deadline passes. Abandon may come from
 * another thread: it sets a flag and wakes the wait through an eventfd, after which Open, a
 * waiting handshake, Read and further sending fail with one common sentence.
 */
#include "platform/imap/ImapTransport.h"

#include "platform/http/HttpClient.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <tuple>
#include <unistd.h>

namespace {

// What one read from a TLS connection takes in at most.
const int kTlsReadBuffer = 128 * 1024;

const char* const kAbandonedText = "The connection to the IMAP server was given up.";

// Takes the oldest entry of this thread's OpenSSL error queue, which is nearest the cause, and
// empties the rest. SSL_get_error looks at the same queue, so entries left behind could spoil its
// answer for a later call. A failure that queued nothing gives the general text.
CString OpenSslErrorText()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return CString("unknown TLS error");
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return CString(buffer);
}

using Clock = std::chrono::steady_clock;

// The trusted authorities, read once per process and file: the system's
// bundle is large, and reading it for every connection (a receive opens
// several) cost more than the handshake. A changed file is read again.
struct TrustStoreKey
{
    // Time and size stand for the file's content: a change to either makes a new key and so a
    // fresh read. Both stay 0 without a file, so the callers that name none share one entry.
    QString caFile;
    qint64 modified = 0;
    qint64 size = 0;
    friend bool operator<(const TrustStoreKey& a, const TrustStoreKey& b)
    {
        return std::tie(a.caFile, a.modified, a.size) < std::tie(b.caFile, b.modified, b.size);
    }
};

// Returns a store the caller owns one reference of, or null with the error.
X509_STORE* SharedTrustStore(const CString& caFile, CString& error)
{
    static std::mutex mutex;
    static std::map<TrustStoreKey, X509_STORE*> stores; // kept for the process
    TrustStoreKey key;
    key.caFile = caFile.q();
    if (!key.caFile.isEmpty()) {
        const QFileInfo info(key.caFile);
        key.modified = info.lastModified().toMSecsSinceEpoch();
        key.size = info.size();
    }
    // Held across the load as well, so two connections starting together read the bundle once and
    // not twice.
    std::lock_guard<std::mutex> lock(mutex);
    auto found = stores.find(key);
    // A store enters the map only after it loaded. A failed load leaves no entry, and the next
    // connection tries the file again.
    if (found == stores.end()) {
        X509_STORE* store = X509_STORE_new();
        if (!store) {
            error = "TLS could not be initialised: " + OpenSslErrorText();
            return nullptr;
        }
        X509_STORE_set_default_paths(store);
        // The file adds to the default paths loaded above and does not replace them.
        if (!key.caFile.isEmpty()
            && X509_STORE_load_locations(store, QFile::encodeName(key.caFile).constData(), nullptr) != 1) {
            error = "The trusted certificate file could not be read: " + OpenSslErrorText();
            X509_STORE_free(store);
            return nullptr;
        }
        found = stores.emplace(key, store).first;
    }
    // The map keeps its own reference and the caller gets another. With one connection open the
    // count is 2; freeing that connection's context brings it back to 1, so the cached store
    // outlives the connections using it.
    X509_STORE_up_ref(found->second);
    return found->second;
}

// Never below 0, because poll() takes a negative time-out as a wait without end. At 0 poll() still
// looks once, so a socket that is ready already is noticed after the deadline.
int RemainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Apart from Abandon, the methods are meant for one thread at a time: m_fd, m_ctx and m_ssl have
// no lock. Abandon touches just the atomic flag and the eventfd, which live as long as the object,
// so it cannot meet a descriptor that Close is taking away.
class CImapSocketTransport final : public IImapTransport
{
public:
    // Without a file of its own the transport trusts what every other
    // protocol of the program trusts, so a private authority set up once
    // works for receiving as it does for sending.
    explicit CImapSocketTransport(const CString& trustedCaFile)
        : m_caFile(trustedCaFile.IsEmpty() ? GetHttpCaFile() : trustedCaFile)
    {}
    ~CImapSocketTransport() override
    {
        Close();
        if (m_abandonFd >= 0)
            ::close(m_abandonFd);
    }

    // Tries the resolved addresses in order until one connects. They share one deadline, set
    // before the name lookup: with 45 seconds, a first address refused after 1 second leaves at
    // most 44 for the rest. An earlier connection is closed first, but an earlier Abandon still
    // counts and makes the call fail.
    bool Open(const CString& host, std::uint16_t port, bool implicitTls, int connectTimeoutSeconds,
              CString& error) override
    {
        Close();
        if (GivenUp(error))
            return false;
        // Kept for later calls: StartTls needs the name for the certificate check, and the
        // time-out also limits the handshake and each wait in Write.
        m_host = host;
        m_connectTimeout = connectTimeoutSeconds;
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(connectTimeoutSeconds);
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const QByteArray hostBytes = host.ToUtf8();
        const QByteArray portText = QByteArray::number(port);
        const int rc = ::getaddrinfo(hostBytes.constData(), portText.constData(), &hints, &found);
        if (rc != 0 || !found) {
            error.Format("The server name %s could not be resolved (%S).", host, ::gai_strerror(rc));
            return false;
        }
        CString lastError;
        for (addrinfo* a = found; a && m_fd < 0; a = a->ai_next) {
            // Non-blocking, so that connect() returns at once with EINPROGRESS and the waiting is
            // done in WaitOn, where the deadline and Abandon can end it.
            const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
            if (fd < 0)
                continue;
            if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
                lastError.Format("Could not connect to %s:%u (%S).", host, port, std::strerror(errno));
                ::close(fd);
                continue;
            }
            const bool ready = WaitOn(fd, POLLOUT, deadline);
            int soError = 0;
            socklen_t len = sizeof soError;
            // Asked before the time-out test: WaitOn returns false for an abandoned transport too,
            // which would otherwise be reported as a time-out and followed by the next address.
            if (GivenUp(error)) {
                ::close(fd);
                ::freeaddrinfo(found);
                return false;
            }
            if (!ready) {
                lastError.Format("Connecting to %s:%u timed out after %d seconds.", host, port, connectTimeoutSeconds);
                ::close(fd);
                continue;
            }
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
            // A socket that became writable only shows that the attempt is over. SO_ERROR tells
            // whether it succeeded.
            if (soError != 0) {
                lastError.Format("Could not connect to %s:%u (%S).", host, port, std::strerror(soError));
                ::close(fd);
                continue;
            }
            // Hands the descriptor to the object, for Close to release, and ends the loop through
            // its m_fd < 0 condition.
            m_fd = fd;
        }
        ::freeaddrinfo(found);
        if (m_fd < 0) {
            // Holds the failure of the last address that left one. It is empty when no socket
            // could even be made, hence the general sentence.
            error = lastError.IsEmpty() ? CString::Formatted("Could not connect to %s:%u.", host, port) : lastError;
            return false;
        }
        // Sends short commands at once; otherwise the kernel may hold a small packet back until
        // the one before it is acknowledged.
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (implicitTls && !StartTls(error)) {
            Close();
            return false;
        }
        return true;
    }

    // Needs the socket and host name that Open set. The handshake has a full time-out of its own,
    // not what Open left over. After a failure, m_ctx and m_ssl keep what was made so far until
    // Close frees it, so the caller has to close the connection.
    bool StartTls(CString& error) override
    {
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(m_connectTimeout);
        m_ctx = SSL_CTX_new(TLS_client_method());
        if (!m_ctx) {
            error = "TLS could not be initialised: " + OpenSslErrorText();
            return false;
        }
        SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION);
        // With no callback of our own, the library's verdict stands and a certificate it rejects
        // ends the handshake.
        SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
        // A large download comes in records of 16 KB: with read-ahead into
        // a larger buffer one system call takes in several of them, not a
        // header and a body for each.
        SSL_CTX_set_read_ahead(m_ctx, 1);
        SSL_CTX_set_default_read_buffer_len(m_ctx, kTlsReadBuffer);
        X509_STORE* trust = SharedTrustStore(m_caFile, error);
        if (!trust)
            return false;
        SSL_CTX_set_cert_store(m_ctx, trust); // takes the reference
        m_ssl = SSL_new(m_ctx);
        const QByteArray hostBytes = m_host.ToUtf8();
        // A literal address is checked against the certificate's IP entries,
        // a name against its DNS entries; SNI only carries names.
        in6_addr scratch{};
        const bool isAddress = ::inet_pton(AF_INET, hostBytes.constData(), &scratch) == 1
                               || ::inet_pton(AF_INET6, hostBytes.constData(), &scratch) == 1;
        if (isAddress) {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), hostBytes.constData());
        } else {
            // The library's macro for this hides a C cast; this is what it expands to.
            SSL_ctrl(m_ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                     const_cast<char*>(hostBytes.constData()));
            SSL_set1_host(m_ssl, hostBytes.constData());
        }
        // The TLS object uses the descriptor without owning it; SSL_free leaves it open and Close
        // closes it.
        SSL_set_fd(m_ssl, m_fd);
        for (;;) {
            const int rc = SSL_connect(m_ssl);
            if (rc == 1)
                break;
            const int why = SSL_get_error(m_ssl, rc);
            // On a non-blocking socket this is no failure: the handshake needs bytes or room
            // first. The direction comes from the library, because either side's turn may be next.
            if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) {
                if (!WaitFor(why == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) {
                    if (!GivenUp(error))
                        error.Format("The TLS handshake with %s timed out.", m_host);
                    return false;
                }
                continue;
            }
            // Asked first because a rejected certificate gives a clearer reason than the general
            // handshake error.
            const long verify = SSL_get_verify_result(m_ssl);
            if (verify != X509_V_OK)
                error.Format("The certificate of %s was not accepted: %S.", m_host,
                             X509_verify_cert_error_string(verify));
            else
                error.Format("The TLS handshake with %s failed: %s", m_host, OpenSslErrorText());
            return false;
        }
        return true;
    }

    // True means that all bytes were handed to TLS or the kernel, not that the server has them.
    // After false a part may already be on its way, and the count is not reported, so the same
    // bytes cannot simply be sent again on this connection.
    bool Write(const QByteArray& bytes, CString& error) override
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            if (GivenUp(error))
                return false;
            // The time-out runs per chunk: a large APPEND on a slow link is fine while it moves.
            const Clock::time_point deadline = Clock::now() + std::chrono::seconds(m_connectTimeout);
            // SSL_write takes an int, so the size is capped at 1 MiB before the cast. If each
            // chunk is taken whole, 2.5 MiB goes out as 1, 1 and 0.5 MiB.
            const int chunk = static_cast<int>(std::min<qsizetype>(bytes.size() - done, 1 << 20));
            if (m_ssl) {
                const int rc = SSL_write(m_ssl, bytes.constData() + done, chunk);
                if (rc > 0) {
                    done += rc;
                    continue;
                }
                const int why = SSL_get_error(m_ssl, rc);
                // OpenSSL expects an interrupted SSL_write to be repeated with the same bytes and
                // length. That holds here because done has not moved, so the next round computes
                // the same pointer and chunk.
                if ((why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE)
                    && WaitFor(why == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline))
                    continue;
                if (!GivenUp(error))
                    error = "Sending to the IMAP server failed: " + OpenSslErrorText();
                return false;
            }
            // MSG_NOSIGNAL turns a connection closed by the server into an error return; without
            // it SIGPIPE could end the process.
            const ssize_t rc = ::send(m_fd, bytes.constData() + done, static_cast<size_t>(chunk), MSG_NOSIGNAL);
            if (rc > 0) {
                done += rc;
                continue;
            }
            if (rc < 0 && (errno == EAGAIN || errno == EINTR) && WaitFor(POLLOUT, deadline))
                continue;
            if (!GivenUp(error))
                error.Format("Sending to the IMAP server failed (%S).", std::strerror(errno));
            return false;
        }
        return true;
    }

    // True means at least one byte was appended; on false appendTo is as long as before. The
    // deadline is fixed once, so waits that bring no usable data, such as part of a TLS record, do
    // not extend it.
    bool Read(QByteArray& appendTo, int timeoutSeconds, CString& error) override
    {
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
        for (;;) {
            if (GivenUp(error))
                return false;
            if (m_fd < 0) {
                error = "The connection to the IMAP server is closed.";
                return false;
            }
            if (m_ssl) {
                // Decrypted straight into the caller's bytes, not through a
                // buffer of our own: a download's every byte is copied once
                // less.
                const qsizetype before = appendTo.size();
                appendTo.resize(before + kTlsReadBuffer);
                char* const into = appendTo.data() + before;
                // Read before any wait: decrypted or read-ahead bytes may already sit inside the
                // TLS object, where poll() on the socket cannot see them.
                int rc = SSL_read(m_ssl, into, kTlsReadBuffer);
                if (rc > 0) {
                    // The records already read in are taken too; a record
                    // not yet whole is left for the next call.
                    int taken = rc;
                    while (taken < kTlsReadBuffer && SSL_has_pending(m_ssl)
                           && (rc = SSL_read(m_ssl, into + taken, kTlsReadBuffer - taken)) > 0)
                        taken += rc;
                    appendTo.resize(before + taken);
                    return true;
                }
                // Takes back the room added above, so that neither a retry nor a failure leaves
                // filler bytes in the caller's data.
                appendTo.resize(before);
                const int why = SSL_get_error(m_ssl, rc);
                if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) {
                    if (WaitFor(why == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline))
                        continue;
                    NoAnswer(timeoutSeconds, error);
                    return false;
                }
                // SSL_ERROR_ZERO_RETURN is the peer's proper TLS goodbye; other endings are
                // reported with OpenSSL's own text.
                error = why == SSL_ERROR_ZERO_RETURN ? CString("The IMAP server closed the connection.")
                                                     : "Reading from the IMAP server failed: " + OpenSslErrorText();
                return false;
            }
            char buffer[65536];
            const ssize_t rc = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (rc > 0) {
                appendTo.append(buffer, static_cast<int>(rc));
                return true;
            }
            // For a stream socket 0 bytes means the server has finished sending, so waiting longer
            // would bring nothing.
            if (rc == 0) {
                error = "The IMAP server closed the connection.";
                return false;
            }
            if (errno == EAGAIN || errno == EINTR) {
                if (WaitFor(POLLIN, deadline))
                    continue;
                NoAnswer(timeoutSeconds, error);
                return false;
            }
            error.Format("Reading from the IMAP server failed (%S).", std::strerror(errno));
            return false;
        }
    }

    // May be called repeatedly, since each member is reset once released. The abandoned flag and
    // its eventfd stay as they are, so closing does not make an abandoned transport usable again.
    void Close() override
    {
        if (m_ssl) {
            SSL_free(m_ssl);
            m_ssl = nullptr;
        }
        if (m_ctx) {
            SSL_CTX_free(m_ctx);
            m_ctx = nullptr;
        }
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

    bool IsOpen() const override { return m_fd >= 0; }
    bool IsTls() const override { return m_ssl != nullptr; }

    void Abandon() override
    {
        // Set before the eventfd is written, so that the thread woken by it already finds the
        // flag. The eventfd is never read back and stays readable, which also ends a wait that
        // starts just afterwards.
        m_abandoned = true;
        if (m_abandonFd >= 0)
            ::eventfd_write(m_abandonFd, 1);
    }

private:
    bool WaitFor(short events, Clock::time_point deadline) { return WaitOn(m_fd, events, deadline); }

    // Why a wait for the server's bytes ended without them.
    void NoAnswer(int timeoutSeconds, CString& error) const
    {
        if (!GivenUp(error))
            error.Format("The IMAP server did not answer within %d seconds.", timeoutSeconds);
    }

    // Whether the transport was abandoned; if so, error says so.
    bool GivenUp(CString& error) const
    {
        if (!m_abandoned)
            return false;
        error = kAbandonedText;
        return true;
    }

    // Whether fd became ready before the deadline; false at once once the
    // transport is abandoned.
    bool WaitOn(int fd, short events, Clock::time_point deadline)
    {
        for (;;) {
            if (m_abandoned)
                return false;
            // Without an eventfd (m_abandonFd below 0) just the socket is watched, and the flag is
            // noticed when poll() returns.
            pollfd p[2] = {{fd, events, 0}, {m_abandonFd, POLLIN, 0}};
            const int ready = ::poll(p, m_abandonFd >= 0 ? 2 : 1, RemainingMs(deadline));
            if (ready < 0 && errno == EINTR)
                continue;
            // Errors and hang-ups count as ready too; the caller's next call on the socket then
            // gets the actual reason. After EINTR the loop computes the remaining time afresh, so
            // signals do not lengthen the wait.
            return ready > 0 && !m_abandoned && p[0].revents != 0;
        }
    }

    int m_fd = -1;
    // Written once the transport is abandoned, to wake a wait in poll().
    int m_abandonFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Set from another thread, hence atomic, and never cleared: an abandoned transport stays so
    // for life.
    std::atomic<bool> m_abandoned{false};
    SSL_CTX* m_ctx = nullptr;
    SSL* m_ssl = nullptr;
    CString m_caFile;
    CString m_host;
    int m_connectTimeout = 45;
};

} // namespace

std::unique_ptr<IImapTransport> CreateImapSocketTransport(const CString& trustedCaFile)
{
    return std::make_unique<CImapSocketTransport>(trustedCaFile);
}
