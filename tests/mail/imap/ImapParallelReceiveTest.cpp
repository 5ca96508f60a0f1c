#include "DovecotImapTest.h"

#include "mail/backend/ImapMessages.h"
#include "mail/backend/ImapParallelFetch.h"
#include "mail/security/AttachmentSecurity.h"
#include "platform/imap/ImapTransport.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace {

// What the test's connections did, across all of them.
struct WireCounts
{
    std::atomic<int> created{0};
    std::atomic<int> open{0};
    std::atomic<int> fetches{0};
    // The connection (1 = the first created) whose reads fail once it has
    // read this many bytes; 0 for none.
    int failingConnection = 0;
    qsizetype failAfterBytes = 0;
    // Every connection reads no faster than this, as over a slow line; 0
    // for the socket's own pace.
    qsizetype bytesPerSecond = 0;
    // Connections from this one on (1 = the first created) are refused; 0
    // for none.
    int refusedFrom = 0;
    // Connections from this one on hang while they connect, as to a server
    // that does not answer, until they are given up (or 30 s); 0 for none.
    int silentFrom = 0;
    std::atomic<int> givenUp{0};
};

// The real socket, counted; one connection may be made to break mid-way.
class CountingTransport final : public IImapTransport
{
public:
    CountingTransport(std::shared_ptr<WireCounts> counts, const CString& caFile, bool failing, bool refused,
                      bool silent)
        : m_counts(std::move(counts)),
          m_inner(CreateImapSocketTransport(caFile)),
          m_failing(failing),
          m_refused(refused),
          m_silent(silent)
    {}
    ~CountingTransport() override { Close(); }
    bool Open(const CString& host, std::uint16_t port, bool implicitTls, int timeout, CString& error) override
    {
        if (m_refused) {
            error = CString("The connection was refused by the test.");
            return false;
        }
        if (m_silent) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait_for(lock, std::chrono::seconds(30), [this] { return m_givenUp; });
            error = CString("The server did not answer.");
            return false;
        }
        const bool ok = m_inner->Open(host, port, implicitTls, timeout, error);
        if (ok && !m_counted) {
            m_counted = true;
            ++m_counts->open;
        }
        return ok;
    }
    bool StartTls(CString& error) override { return m_inner->StartTls(error); }
    bool Write(const QByteArray& bytes, CString& error) override
    {
        if (bytes.contains(" UID FETCH "))
            ++m_counts->fetches;
        return m_inner->Write(bytes, error);
    }
    bool Read(QByteArray& appendTo, int timeoutSeconds, CString& error) override
    {
        if (m_failing && m_read >= m_counts->failAfterBytes) {
            error = CString("The connection was reset by the test.");
            m_inner->Close();
            return false;
        }
        const qsizetype before = appendTo.size();
        const bool ok = m_inner->Read(appendTo, timeoutSeconds, error);
        const qsizetype read = appendTo.size() - before;
        m_read += read;
        if (m_counts->bytesPerSecond > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(read * 1000000 / m_counts->bytesPerSecond));
        return ok;
    }
    void Close() override
    {
        m_inner->Close();
        if (m_counted) {
            m_counted = false;
            --m_counts->open;
        }
    }
    bool IsOpen() const override { return m_inner->IsOpen(); }
    bool IsTls() const override { return m_inner->IsTls(); }
    void Abandon() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_givenUp)
                ++m_counts->givenUp;
            m_givenUp = true;
        }
        m_wake.notify_all();
        m_inner->Abandon();
    }

private:
    std::shared_ptr<WireCounts> m_counts;
    std::unique_ptr<IImapTransport> m_inner;
    bool m_failing;
    bool m_refused;
    bool m_silent;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_givenUp = false;
    bool m_counted = false;
    qsizetype m_read = 0;
};

class ImapParallelReceiveTest : public DovecotImapTest
{
protected:
    // Delivers messages 1..count, each a few kilobytes.
    void Fill(int count)
    {
        const QByteArray filler(2000, 'x');
        for (int n = 1; n <= count; ++n)
            ASSERT_TRUE(Dovecot().Deliver(m_user, "INBOX",
                                          Message(n, {}, "Text " + QByteArray::number(n) + ".\r\n" + filler + "\r\n")));
    }
    MailServices Counted(const std::shared_ptr<WireCounts>& counts) const
    {
        MailServices services = Services();
        const CString caFile = services.trustedCaFile;
        services.imapClientFactory = [counts, caFile] {
            const int index = ++counts->created;
            return std::make_unique<CImapClient>(
                std::make_unique<CountingTransport>(counts, caFile, index == counts->failingConnection,
                                                    counts->refusedFrom > 0 && index >= counts->refusedFrom,
                                                    counts->silentFrom > 0 && index >= counts->silentFrom));
        };
        return services;
    }
    // Receives the UIDs, appending each message's UID to order as it comes.
    bool ReceiveInto(std::vector<CString>& order, const std::vector<CString>& uids, const MailServices& services,
                     CString& log) const
    {
        return ImapReceiveMessages(
            Settings(), Password(), "INBOX", uids,
            [&](ImapReceivedMessage&& m) {
                order.push_back(m.header.uid);
                return true;
            },
            log, services);
    }
    static std::vector<CString> Uids(int from, int to)
    {
        std::vector<CString> uids;
        for (int n = from; n <= to; ++n)
            uids.push_back(CString::Formatted("%d", n));
        return uids;
    }
};

} // namespace

// A large download over a slow line runs on several connections; the
// messages still come in the server's order, whole, and a UID that is gone
// is skipped.
TEST_F(ImapParallelReceiveTest, ManyMessagesComeInServerOrderOverSeveralConnections)
{
    const int count = 600;
    Fill(count);
    {
        const auto imap = SignedIn();
        ASSERT_TRUE(imap->Select("INBOX"));
        ASSERT_TRUE(imap->UidStore("77", "+FLAGS.SILENT", "(\\Deleted)"));
        ASSERT_TRUE(imap->Expunge());
        imap->Logout();
    }
    const auto counts = std::make_shared<WireCounts>();
    // One connection alone would read for about three seconds.
    counts->bytesPerSecond = 500 * 1024;
    const MailServices services = Counted(counts);
    std::vector<CString> uids = Uids(1, count);
    uids.push_back("9999");
    std::vector<CString> order;
    CString log;
    ASSERT_TRUE(ImapReceiveMessages(
        Settings(), Password(), "INBOX", uids,
        [&](ImapReceivedMessage&& m) {
            const int n = ParseImapUid(m.header.uid);
            EXPECT_EQ(m.header.subject, CString::Formatted("Message %d", n));
            EXPECT_TRUE(m.cacheBodyText.startsWith(QString::asprintf("Text %d.", n).toUtf8())) << n;
            order.push_back(m.header.uid);
            return true;
        },
        log, services))
        << log.ToStdString();
    std::vector<CString> expected = Uids(1, count);
    expected.erase(expected.begin() + 76);
    EXPECT_EQ(order, expected) << "UID 77 was expunged, 9999 never existed";
    // How many further connections pay depends on how long their sign-ins
    // take, which a loaded machine stretches; at least one does.
    EXPECT_GE(counts->created.load(), 2) << "a large download uses further connections";
    EXPECT_EQ(counts->open.load(), 1) << "only the account's pooled session stays open";
    CloseAllImapSessions();
    EXPECT_EQ(counts->open.load(), 0);
}

// A download that one connection reads in a moment keeps to it: another
// sign-in would cost the server more than it saves. (The first run is 32
// messages; the four after it would have to take over a second and a half
// to be worth another connection, which no load makes them.)
TEST_F(ImapParallelReceiveTest, AShortDownloadKeepsToOneConnection)
{
    const int count = 36;
    Fill(count);
    const auto counts = std::make_shared<WireCounts>();
    const MailServices services = Counted(counts);
    std::vector<CString> order;
    CString log;
    ASSERT_TRUE(ReceiveInto(order, Uids(1, count), services, log)) << log.ToStdString();
    EXPECT_EQ(order, Uids(1, count));
    EXPECT_EQ(counts->created.load(), 1);
    CloseAllImapSessions();
}

// A further connection the server refuses leaves the download to the
// connections it has, and no other is tried: a server that limits how many
// connections an account may hold is not asked again and again.
TEST_F(ImapParallelReceiveTest, AFurtherConnectionRefusedLeavesTheDownloadToTheOthers)
{
    const int count = 300;
    Fill(count);
    const auto counts = std::make_shared<WireCounts>();
    counts->bytesPerSecond = 500 * 1024;
    counts->refusedFrom = 2;
    const MailServices services = Counted(counts);
    std::vector<CString> order;
    CString log;
    ASSERT_TRUE(ReceiveInto(order, Uids(1, count), services, log)) << log.ToStdString();
    EXPECT_EQ(order, Uids(1, count));
    EXPECT_EQ(counts->created.load(), 2) << "one further connection was tried";
    EXPECT_NE(log.Find(CString("A further connection for the download could not be opened")), -1) << log.ToStdString();
    CloseAllImapSessions();
}

// A further connection whose server does not answer is given up once the
// download is over, not waited for: the download ends with its messages and
// no word of the connection that was never needed.
TEST_F(ImapParallelReceiveTest, AFurtherConnectionStillSigningInIsGivenUpAtTheEnd)
{
    const int count = 300;
    Fill(count);
    const auto counts = std::make_shared<WireCounts>();
    counts->bytesPerSecond = 500 * 1024;
    counts->silentFrom = 2;
    const MailServices services = Counted(counts);
    std::vector<CString> order;
    CString log;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(ReceiveInto(order, Uids(1, count), services, log)) << log.ToStdString();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(order, Uids(1, count));
    EXPECT_EQ(counts->created.load(), 2) << "one further connection was tried";
    EXPECT_EQ(counts->givenUp.load(), 1);
    EXPECT_LT(seconds, 20.0) << "the silent connection's 30 s were waited for";
    EXPECT_EQ(log.Find(CString("could not be opened")), -1) << log.ToStdString();
    CloseAllImapSessions();
}

// A hand-over slower than the line: the connections stop reading once
// tens of megabytes wait, go on as the hand-over catches up, and every
// message comes once, in order.
TEST_F(ImapParallelReceiveTest, AHandOverSlowerThanTheLineHoldsTheConnectionsAndLosesNothing)
{
    const int count = 280;
    const QByteArray filler = QByteArray(76, 'y') + "\r\n";
    for (int n = 1; n <= count; ++n)
        ASSERT_TRUE(Dovecot().Deliver(
            m_user, "INBOX", Message(n, {}, "Text " + QByteArray::number(n) + ".\r\n" + filler.repeated(3200))));
    std::vector<CString> order;
    CString log;
    ASSERT_TRUE(ImapReceiveMessages(
        Settings(), Password(), "INBOX", Uids(1, count),
        [&](ImapReceivedMessage&& m) {
            // The first messages are handed over slowly: the connections
            // meanwhile read ahead until the bytes in flight hold them.
            if (order.size() < 4)
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
            EXPECT_TRUE(m.cacheBodyText.startsWith(QString::asprintf("Text %u.", ParseImapUid(m.header.uid)).toUtf8()));
            order.push_back(m.header.uid);
            return true;
        },
        log, Services()))
        << log.ToStdString();
    EXPECT_EQ(order, Uids(1, count));
    CloseAllImapSessions();
}

// Messages are decoded side by side: one slow to decode (its attachment's
// check takes a while) is overtaken by those behind it, which wait for it;
// every message still comes once, in the server's order.
TEST_F(ImapParallelReceiveTest, AMessageSlowToDecodeIsOvertakenButHandedOverInOrder)
{
    const int count = 300;
    const QByteArray mime = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n";
    for (int n = 1; n <= count; ++n) {
        const QByteArray number = QByteArray::number(n);
        ASSERT_TRUE(Dovecot().Deliver(m_user, "INBOX",
                                      Message(n, mime,
                                              "--b\r\nContent-Type: text/plain\r\n\r\nText " + number
                                                  + ".\r\n--b\r\nContent-Type: application/octet-stream\r\n"
                                                    "Content-Disposition: attachment; filename=\"f"
                                                  + number + ".bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                                                  + number.toBase64() + "\r\n--b--\r\n")));
    }
    MailServices services = Services();
    services.attachmentScanner = [](const ImapMailAttachment& a, AttachmentScanResult& out, CString&, bool) {
        // Every tenth message takes a while.
        if (a.data.toInt() % 10 == 3)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        out = AttachmentScanResult{};
        out.scanned = 1;
        return true;
    };
    std::vector<CString> order;
    CString log;
    ASSERT_TRUE(ImapReceiveMessages(
        Settings(), Password(), "INBOX", Uids(1, count),
        [&](ImapReceivedMessage&& m) {
            const int n = ParseImapUid(m.header.uid);
            EXPECT_TRUE(m.cacheBodyText.startsWith(QString::asprintf("Text %d.", n).toUtf8())) << n;
            EXPECT_EQ(m.attachments.size(), 1u) << n;
            order.push_back(m.header.uid);
            return true;
        },
        log, services))
        << log.ToStdString();
    EXPECT_EQ(order, Uids(1, count));
    CloseAllImapSessions();
}

// False from the callback stops every connection: no further command goes
// out and the connections of the download are closed.
TEST_F(ImapParallelReceiveTest, FalseFromTheCallbackStopsEveryConnection)
{
    const int count = 600;
    Fill(count);
    const auto counts = std::make_shared<WireCounts>();
    const MailServices services = Counted(counts);
    std::vector<CString> order;
    CString log;
    ASSERT_TRUE(ImapReceiveMessages(
        Settings(), Password(), "INBOX", Uids(1, count),
        [&](ImapReceivedMessage&& m) {
            order.push_back(m.header.uid);
            return order.size() < 10;
        },
        log, services))
        << log.ToStdString();
    EXPECT_EQ(order, Uids(1, 10));
    // 600 messages make 17 commands of 37, on up to four connections; a
    // stop in the first lets at most the few already under way finish.
    EXPECT_LE(counts->fetches.load(), 6);
    EXPECT_EQ(counts->open.load(), 1);

    // The pooled session serves the next download as before.
    order.clear();
    ASSERT_TRUE(ReceiveInto(order, Uids(1, 3), services, log)) << log.ToStdString();
    EXPECT_EQ(order, Uids(1, 3));
}

// A connection that breaks mid-way fails the download with the server's
// error; what came before the break is handed over in order and nothing
// after it, so the caller can fetch the rest again without a gap or a
// repeat.
TEST_F(ImapParallelReceiveTest, AConnectionBreakingMidwayReportsTheErrorAndLeavesNoGap)
{
    const int count = 600;
    Fill(count);
    const auto counts = std::make_shared<WireCounts>();
    counts->failingConnection = 1; // the first: it always takes the first share
    counts->failAfterBytes = 40 * 1024;
    const MailServices services = Counted(counts);
    std::vector<CString> order;
    CString log;
    EXPECT_FALSE(ReceiveInto(order, Uids(1, count), services, log));
    EXPECT_NE(log.Find(CString("IMAP message download failed")), -1) << log.ToStdString();
    EXPECT_NE(log.Find(CString("reset by the test")), -1) << log.ToStdString();
    ASSERT_LT(order.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(order, Uids(1, static_cast<int>(order.size()))) << "only a gapless start is handed over";
    EXPECT_LE(counts->open.load(), 1) << "the download's own connections are closed";

    // The rest comes with the next download, each message once.
    ASSERT_TRUE(ReceiveInto(order, Uids(static_cast<int>(order.size()) + 1, count), Services(), log))
        << log.ToStdString();
    EXPECT_EQ(order, Uids(1, count));
}

// A download beside the account's session goes on with the UIDs it asks
// for while it runs (as a header walk hands them out, the newest first):
// each share comes after those before it, every message once, and the
// asking ends when no more will come. It may start with no UID at all (its
// connections open while the walk starts). Its connections are its own and
// all closed at its end.
TEST_F(ImapParallelReceiveTest, ADownloadThatGoesOnTakesTheUidsItAsksForInTheOrderGiven)
{
    const int count = 600;
    Fill(count);
    const std::vector<std::vector<CString>> shares = {Uids(401, 600), Uids(151, 400), Uids(1, 150)};
    for (const bool startEmpty : {false, true}) {
        SCOPED_TRACE(startEmpty ? "starting with no UID" : "starting with the first share");
        const auto counts = std::make_shared<WireCounts>();
        counts->bytesPerSecond = 1024 * 1024;
        const MailServices services = Counted(counts);
        std::size_t given = startEmpty ? 0 : 1;
        int asked = 0;
        std::vector<CString> order;
        CString log;
        ASSERT_TRUE(ImapReceiveMessagesBeside(
            Settings(), Password(), "INBOX", startEmpty ? std::vector<CString>() : shares[0],
            [&](ImapReceivedMessage&& m) {
                order.push_back(m.header.uid);
                return true;
            },
            log, services,
            [&](std::vector<CString>& more) {
                ++asked;
                if (given >= shares.size())
                    return false;
                more = shares[given++];
                return true;
            }))
            << log.ToStdString();
        std::vector<CString> expected;
        for (const std::vector<CString>& share : shares)
            expected.insert(expected.end(), share.begin(), share.end());
        EXPECT_EQ(order, expected);
        EXPECT_EQ(asked, startEmpty ? 4 : 3) << "asked until it said no more will come";
        EXPECT_GE(counts->created.load(), 2) << "on several connections";
        EXPECT_EQ(counts->open.load(), 0) << "no connection of the download stays open";
    }
}

// A stop from the callback ends a download that goes on even while it waits
// for more UIDs: the asking is told to stop, and the download returns
// without asking again.
TEST_F(ImapParallelReceiveTest, AStopEndsADownloadThatWaitsForMore)
{
    const int count = 300;
    Fill(count);
    const auto counts = std::make_shared<WireCounts>();
    const MailServices services = Counted(counts);
    std::mutex mutex;
    std::condition_variable wake;
    bool stopped = false;
    int asked = 0;
    std::vector<CString> order;
    CString log;
    ASSERT_TRUE(ImapReceiveMessagesBeside(
        Settings(), Password(), "INBOX", Uids(1, 100),
        [&](ImapReceivedMessage&& m) {
            order.push_back(m.header.uid);
            if (order.size() < 20)
                return true;
            {
                std::lock_guard<std::mutex> lock(mutex);
                stopped = true;
            }
            wake.notify_all();
            return false;
        },
        log, services,
        [&](std::vector<CString>&) {
            std::unique_lock<std::mutex> lock(mutex);
            ++asked;
            // More would come only after the stop: the wait ends with it.
            wake.wait(lock, [&] { return stopped; });
            return false;
        }))
        << log.ToStdString();
    EXPECT_EQ(order, Uids(1, 20));
    EXPECT_LE(asked, 1);
    EXPECT_EQ(counts->open.load(), 0);
}

// A connection signed in with the folder selected (the header walk's, once
// the walk is over) lent to a download under way reads runs beside the
// download's own: every message still comes once and in order, and the lent
// connection is left signed in for its owner. One that breaks mid-way fails
// the download as one of its own would: the error is reported and only a
// gapless start is handed over. Lending when no download runs returns at
// once.
TEST_F(ImapParallelReceiveTest, AConnectionLentToADownloadReadsRunsBesideItsOwn)
{
    const int count = 600;
    Fill(count);
    for (const bool breaks : {false, true}) {
        SCOPED_TRACE(breaks ? "the lent connection breaks" : "the lent connection reads to the end");
        CloseAllImapSessions();
        // The download's own connections read at the pace of a slow line,
        // and no further one opens: only the first and the lent one read.
        const auto counts = std::make_shared<WireCounts>();
        counts->bytesPerSecond = 256 * 1024;
        counts->refusedFrom = 2;
        const MailServices services = Counted(counts);
        const auto lentCounts = std::make_shared<WireCounts>();
        lentCounts->failingConnection = breaks ? 1 : 0;
        lentCounts->failAfterBytes = 100 * 1024;
        const std::unique_ptr<CImapClient> lent = Counted(lentCounts).CreateImapClient();
        CString lentLog;
        ASSERT_TRUE(ImapConnectAndLogin(*lent, Settings(), Password(), lentLog, Services())) << lentLog.ToStdString();
        ASSERT_TRUE(ImapSelectFolder(*lent, CString("INBOX"), lentLog)) << lentLog.ToStdString();

        CImapDownloadHelp help;
        EXPECT_FALSE(help.Lend(*lent)) << "no download runs yet";
        std::mutex mutex;
        std::condition_variable wake;
        bool started = false;
        std::vector<std::vector<CString>> shares = {Uids(101, 200), Uids(201, 300), Uids(301, 400), Uids(401, 500),
                                                    Uids(501, 600)};
        std::vector<CString> order;
        CString log;
        bool received = false;
        std::thread download([&] {
            received = ImapReceiveMessagesBeside(
                Settings(), Password(), "INBOX", Uids(1, 100),
                [&](ImapReceivedMessage&& m) {
                    order.push_back(m.header.uid);
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        started = true;
                    }
                    wake.notify_all();
                    return true;
                },
                log, services,
                [&](std::vector<CString>& more) {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (shares.empty())
                        return false;
                    more = shares.front();
                    shares.erase(shares.begin());
                    return true;
                },
                {}, &help);
        });
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [&] { return started; });
        }
        EXPECT_TRUE(help.Lend(*lent));
        download.join();
        EXPECT_FALSE(help.Lend(*lent)) << "the download is over";
        EXPECT_GE(lentCounts->fetches.load(), 1) << "the lent connection fetched runs";
        EXPECT_EQ(counts->open.load(), 0) << "no connection of the download stays open";
        if (!breaks) {
            EXPECT_TRUE(received) << log.ToStdString();
            EXPECT_EQ(order, Uids(1, count));
            EXPECT_TRUE(lent->IsAuthenticated());
            EXPECT_TRUE(lent->Noop()) << "the lent connection serves its owner afterwards";
        } else {
            EXPECT_FALSE(received);
            EXPECT_NE(log.Find(CString("reset by the test")), -1) << log.ToStdString();
            ASSERT_LT(order.size(), static_cast<std::size_t>(count));
            EXPECT_EQ(order, Uids(1, static_cast<int>(order.size()))) << "only a gapless start is handed over";
        }
    }
}
