#include "platform/imap/ImapClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Peak resident memory of this process in KiB.
long PeakResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

// Starts this process's peak resident memory afresh at what it holds now.
void ResetPeakResident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The address sanitizer keeps freed blocks resident for a while (its
// quarantine) to catch late reads, so under it the peak also counts every
// read buffer already released and says nothing about copies held.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kFreedBlocksStayResident = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kFreedBlocksStayResident = true;
#else
constexpr bool kFreedBlocksStayResident = false;
#endif
#else
constexpr bool kFreedBlocksStayResident = false;
#endif

// A server on loopback that greets, waits for the first command and then
// answers with the given prefix followed by filler bytes, for as long as the
// client keeps reading, or, when fillerBytes is given, with that many filler
// bytes, ")" and the command's tagged OK.
class HostileServer
{
public:
    explicit HostileServer(QByteArray prefix, char filler, long long fillerBytes = -1)
        : m_prefix(std::move(prefix)), m_filler(filler), m_fillerBytes(fillerBytes)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof(address);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
            || ::listen(m_listener, 1) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~HostileServer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
    }
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    std::uint16_t Port() const { return m_port; }
    long long Sent() const { return m_sent; }

private:
    bool WaitFor(int fd, short events)
    {
        pollfd p{fd, events, 0};
        while (!m_stop) {
            if (::poll(&p, 1, 50) > 0)
                return true;
        }
        return false;
    }
    bool SendAll(int fd, const QByteArray& bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            if (!WaitFor(fd, POLLOUT))
                return false;
            const ssize_t n = ::send(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            if (n <= 0)
                return false;
            done += n;
            m_sent += n;
        }
        return true;
    }
    void Serve()
    {
        if (!WaitFor(m_listener, POLLIN))
            return;
        const int fd = ::accept(m_listener, nullptr, nullptr);
        if (fd < 0)
            return;
        QByteArray command;
        if (SendAll(fd, "* OK [CAPABILITY IMAP4rev1 LITERAL+] ready\r\n")) {
            while (!command.contains("\r\n") && WaitFor(fd, POLLIN)) {
                char buffer[512];
                const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
                if (n <= 0)
                    break;
                command.append(buffer, n);
            }
            const QByteArray filler(64 * 1024, m_filler);
            if (m_fillerBytes >= 0) {
                const QByteArray tag = command.left(command.indexOf(' '));
                bool sent = SendAll(fd, m_prefix);
                for (long long left = m_fillerBytes; sent && left > 0; left -= filler.size())
                    sent = SendAll(fd, left >= filler.size() ? filler : filler.left(left));
                if (sent && SendAll(fd, ")\r\n" + tag + " OK done\r\n")) {
                    char buffer[512];
                    while (WaitFor(fd, POLLIN) && ::recv(fd, buffer, sizeof(buffer), 0) > 0) {
                    }
                }
            } else if (SendAll(fd, m_prefix)) {
                // Filler until the client hangs up (or 2 GB, which the client must never wait for).
                while (m_sent < (2LL << 30) && SendAll(fd, filler)) {
                }
            }
        }
        ::close(fd);
    }

    QByteArray m_prefix;
    char m_filler;
    long long m_fillerBytes;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<long long> m_sent{0};
};

struct HostileCase
{
    const char* name;
    QByteArray prefix;
    char filler;
    const char* sentence;
};

class ImapHostileServer : public ::testing::TestWithParam<HostileCase>
{
};

TEST_P(ImapHostileServer, EndsWithASentenceSoonWithMemoryBounded)
{
    const HostileCase& c = GetParam();
    HostileServer server(c.prefix, c.filler);
    ASSERT_NE(server.Port(), 0);
    CImapClient imap;
    ImapClientOptions options;
    options.host = "127.0.0.1";
    options.port = server.Port();
    options.readTimeoutSeconds = 5;
    ASSERT_TRUE(imap.Connect(options)) << imap.LastError().ToStdString();

    const long peakBefore = PeakResidentKiB();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(imap.Noop());
    const auto seconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()
        / 1000.0;
    EXPECT_TRUE(imap.LastError().q().contains(QString::fromUtf8(c.sentence))) << imap.LastError().ToStdString();
    EXPECT_FALSE(imap.IsConnected());
    EXPECT_LT(seconds, 4.0);
    // The client holds at most about a line's worth; 64 MB is far above that
    // and far below what the server offered.
    EXPECT_LT(PeakResidentKiB() - peakBefore, 64 * 1024);
}

INSTANTIATE_TEST_SUITE_P(Cases, ImapHostileServer,
                         ::testing::Values(HostileCase{"LiteralOfFourGigabytes",
                                                       "* 1 FETCH (UID 7 BODY[] {4294967295}\r\n", 'x',
                                                       "more than the largest message this program stores"},
                                           HostileCase{"LineThatNeverEnds", "* OK ", 'a', "line longer than 1 MB"}),
                         [](const ::testing::TestParamInfo<HostileCase>& row) { return std::string(row.param.name); });

// A large message body is held once, in the buffer it arrives in: neither
// the read buffer nor the parsed response keeps a second copy.
TEST(ImapLargeLiteral, IsHeldOnceWhileItArrives)
{
    const long long size = 64LL << 20;
    HostileServer server("* 1 FETCH (UID 7 BODY[] {" + QByteArray::number(size) + "}\r\n", 'm', size);
    ASSERT_NE(server.Port(), 0);
    CImapClient imap;
    ImapClientOptions options;
    options.host = "127.0.0.1";
    options.port = server.Port();
    options.readTimeoutSeconds = 30;
    ASSERT_TRUE(imap.Connect(options)) << imap.LastError().ToStdString();

    ResetPeakResident();
    const long peakBefore = PeakResidentKiB();
    std::vector<ImapFetchedMessage> fetched;
    ASSERT_TRUE(imap.UidFetch("7", "(UID BODY.PEEK[])", &fetched)) << imap.LastError().ToStdString();
    const long grownKiB = PeakResidentKiB() - peakBefore;
    RecordProperty("PeakGrowthKiB", std::to_string(grownKiB));
    std::printf("peak resident memory grew by %ld KiB for a %lld KiB body\n", grownKiB, size / 1024);
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0].uid, 7u);
    ASSERT_EQ(fetched[0].content.size(), size);
    EXPECT_EQ(fetched[0].content.count('m'), size);
    // One copy of the body and some read buffers; a second copy would pass 2x.
    if (!kFreedBlocksStayResident) {
        EXPECT_LT(grownKiB, size / 1024 * 3 / 2)
            << "peak grew by " << grownKiB << " KiB for a " << size / 1024 << " KiB body";
    }
}

} // namespace
