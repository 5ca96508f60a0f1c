#include "platform/imap/ImapClient.h"
#include "support/ScriptedMailServer.h"
#include "support/TestCertificates.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

namespace {

// IMAP servers of the test's own on loopback that say what no sound server
// says: every command ends with a sentence, in time and with the client's
// memory bounded, and a STARTTLS answer cannot carry forged lines.

const QByteArray kHostileGreeting = "* OK [CAPABILITY IMAP4rev1 LITERAL+] ready\r\n";
const int kHostileDeadlineSeconds = 5;

// Greets and reads the client's first command; its tag, empty when the
// client went away.
QByteArray GreetAndReadTag(CScriptedMailConnection& connection)
{
    QByteArray command;
    if (!connection.Send(kHostileGreeting) || !connection.ReadLine(command))
        return QByteArray();
    return command.left(command.indexOf(' '));
}

ImapClientOptions LoopbackOptions(const CScriptedMailServer& server, int readTimeoutSeconds = 45)
{
    ImapClientOptions options;
    options.host = "127.0.0.1";
    options.port = server.Port();
    options.readTimeoutSeconds = readTimeoutSeconds;
    return options;
}

// Greets, reads the client's command, then sends what the reply function
// makes of its tag for as long as the client reads (or until it says stop
// by returning an empty chunk).
CScriptedMailServer::Script FloodAfterCommand(std::function<QByteArray(const QByteArray& tag, long long round)> reply)
{
    return [reply](CScriptedMailConnection& connection) {
        const QByteArray tag = GreetAndReadTag(connection);
        if (tag.isEmpty())
            return;
        // The client must give up long before 4 GB; the server stops there
        // whatever happens.
        for (long long round = 0; connection.SentBytes() < (4LL << 30); ++round) {
            const QByteArray chunk = reply(tag, round);
            if (chunk.isEmpty() || !connection.Send(chunk))
                break;
        }
        connection.ClientClosed(10000);
    };
}

QByteArray Repeated(const QByteArray& line, int times)
{
    QByteArray out;
    out.reserve(line.size() * times);
    for (int i = 0; i < times; ++i)
        out += line;
    return out;
}

// One message of the given size for a UID, its body filled with "x"; the UID
// stands before the body, or after it.
QByteArray FetchReply(std::uint32_t uid, long long size, bool uidFirst, long long part, long long parts)
{
    const QByteArray uidItem = "UID " + QByteArray::number(uid);
    const long long chunk = size / parts;
    QByteArray out;
    if (part == 0)
        out = "* " + QByteArray::number(uid) + " FETCH (" + (uidFirst ? uidItem + " " : QByteArray()) + "BODY[] {"
              + QByteArray::number(size) + "}\r\n";
    out += QByteArray(static_cast<qsizetype>(part + 1 == parts ? size - chunk * part : chunk), 'x');
    if (part + 1 == parts)
        out += (uidFirst ? QByteArray() : " " + uidItem) + ")\r\n";
    return out;
}

enum class HostileCommand { Noop, List, FetchOne };

struct HostileCase
{
    const char* name;
    HostileCommand command;
    std::function<QByteArray(const QByteArray& tag, long long round)> reply;
    const char* sentence;
    long maxGrowthKiB; // how much the client may hold at most
    // Another sentence that is as right: on a slow machine the deadline may
    // come before a limit is reached.
    const char* orSentence = nullptr;
    // How long the command may take; 0: the deadline and one more read.
    double maxSeconds = 0;
};

void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

class ImapHostileServer : public ::testing::TestWithParam<HostileCase>
{
};

TEST_P(ImapHostileServer, EndsWithASentenceInTimeWithMemoryBounded)
{
    const HostileCase& c = GetParam();
    CScriptedMailServer server(FloodAfterCommand(c.reply));
    ASSERT_TRUE(server.Start());
    CImapClient imap;
    ImapClientOptions options = LoopbackOptions(server, 5);
    options.commandTimeoutSeconds = kHostileDeadlineSeconds;
    ASSERT_TRUE(imap.Connect(options)) << imap.LastError().ToStdString();

    ResetPeakResident();
    const long peakBefore = PeakResidentKiB();
    const auto start = std::chrono::steady_clock::now();
    std::vector<ImapListEntry> folders;
    std::vector<ImapFetchedMessage> fetched;
    bool ok = true;
    switch (c.command) {
    case HostileCommand::Noop:
        ok = imap.Noop();
        break;
    case HostileCommand::List:
        ok = imap.List("", "*", folders);
        break;
    case HostileCommand::FetchOne:
        ok = imap.UidFetch("1", "(UID BODY.PEEK[])", &fetched);
        break;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long grownKiB = PeakResidentKiB() - peakBefore;
    std::printf("%s: %.1f s, peak resident memory grew by %ld KiB: %s\n", c.name, seconds, grownKiB,
                imap.LastError().ToStdString().c_str());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(imap.LastError().q().contains(QString::fromUtf8(c.sentence))
                || (c.orSentence && imap.LastError().q().contains(QString::fromUtf8(c.orSentence))))
        << imap.LastError().ToStdString();
    EXPECT_FALSE(imap.IsConnected());
    // The deadline plus the time one read may still take.
    EXPECT_LT(seconds, c.maxSeconds > 0 ? c.maxSeconds : kHostileDeadlineSeconds + 5.0);
    if (!FreedBlocksStayResident()) {
        EXPECT_LT(grownKiB, c.maxGrowthKiB);
    }
}

constexpr long kSmallKiB = 64 * 1024;
const long long kLargeMessage = 200LL << 20;

INSTANTIATE_TEST_SUITE_P(
    Cases, ImapHostileServer,
    ::testing::Values(
        HostileCase{"LiteralOfFourGigabytes", HostileCommand::Noop,
                    [](const QByteArray&, long long round) {
                        return round == 0 ? QByteArray("* 1 FETCH (UID 7 BODY[] {4294967295}\r\n")
                                          : QByteArray(64 << 10, 'x');
                    },
                    "more than the largest message this program stores", kSmallKiB},
        HostileCase{"LineThatNeverEnds", HostileCommand::Noop,
                    [](const QByteArray&, long long round) {
                        return round == 0 ? QByteArray("* OK ") : QByteArray(64 << 10, 'a');
                    },
                    "line longer than 1 MB", kSmallKiB},
        // Flag changes nobody asked for, without end: none is kept, and
        // none moves the command's deadline.
        HostileCase{"EndlessFlagUpdates", HostileCommand::Noop,
                    [](const QByteArray&, long long) { return Repeated("* 1 FETCH (FLAGS (\\Seen))\r\n", 2000); },
                    "sent nothing the command asked for within 5 seconds", kSmallKiB},
        HostileCase{"RepliesWithAnotherTag", HostileCommand::Noop,
                    [](const QByteArray&, long long) { return Repeated("A9999 OK done\r\n", 4000); },
                    "sent nothing the command asked for within 5 seconds", kSmallKiB,
                    "more than 256 MB the command did not ask for"},
        HostileCase{"StatusRepliesWithoutEnd", HostileCommand::Noop,
                    [](const QByteArray&, long long) { return Repeated("* OK [ALERT] still here\r\n", 2000); },
                    "more than 100000 replies for one command", kSmallKiB},
        HostileCase{"FolderListWithoutEnd", HostileCommand::List,
                    [](const QByteArray&, long long round) {
                        return "* LIST (\\HasNoChildren) \"/\" Folder" + QByteArray::number(round) + "\r\n";
                    },
                    "more than 100000 replies for one command", kSmallKiB},
        // Large messages for UIDs the command did not ask for: skipped as they
        // arrive when the UID comes first, held one at a time when it comes
        // last, and the command ends once more than 256 MB came unasked.
        HostileCase{"LargeMessagesNobodyAskedFor", HostileCommand::FetchOne,
                    [](const QByteArray&, long long round) {
                        return FetchReply(static_cast<std::uint32_t>(2 + round / 100), kLargeMessage, true, round % 100,
                                          100);
                    },
                    "more than 256 MB the command did not ask for", kSmallKiB, "within 5 seconds"},
        HostileCase{
            "LargeMessagesNobodyAskedForUidLast", HostileCommand::FetchOne,
            [](const QByteArray&, long long round) {
                return FetchReply(static_cast<std::uint32_t>(2 + round / 100), kLargeMessage, false, round % 100, 100);
            },
            "more than 256 MB the command did not ask for", (kLargeMessage >> 10) + kSmallKiB, "within 5 seconds",
            // Until its UID comes a message may be one asked for, so
            // while it arrives it moves the deadline: the bytes bound
            // this one, as fast as the machine moves them.
            120}),
    [](const ::testing::TestParamInfo<HostileCase>& row) { return std::string(row.param.name); });

// A large message body is held once, in the buffer it arrives in: neither
// the read buffer nor the parsed response keeps a second copy.
TEST(ImapLargeLiteral, IsHeldOnceWhileItArrives)
{
    const long long size = 64LL << 20;
    CScriptedMailServer server([size](CScriptedMailConnection& connection) {
        const QByteArray tag = GreetAndReadTag(connection);
        if (tag.isEmpty())
            return;
        bool sent = connection.Send("* 1 FETCH (UID 7 BODY[] {" + QByteArray::number(size) + "}\r\n");
        const QByteArray filler(64 << 10, 'm');
        for (long long left = size; sent && left > 0; left -= filler.size())
            sent = connection.Send(left >= filler.size() ? filler : filler.left(left));
        if (sent && connection.Send(")\r\n" + tag + " OK done\r\n"))
            connection.ClientClosed(30000);
    });
    ASSERT_TRUE(server.Start());
    CImapClient imap;
    ASSERT_TRUE(imap.Connect(LoopbackOptions(server, 30))) << imap.LastError().ToStdString();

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
    if (!FreedBlocksStayResident()) {
        EXPECT_LT(grownKiB, size / 1024 * 3 / 2)
            << "peak grew by " << grownKiB << " KiB for a " << size / 1024 << " KiB body";
    }
}

// "[" is an atom character (RFC 3501); real servers send such folder names
// unquoted. Only a section of BODY[...] takes it as a bracket.
TEST(ImapFolderNames, UnquotedNamesWithBracketsAreListed)
{
    CScriptedMailServer server([](CScriptedMailConnection& connection) {
        const QByteArray tag = GreetAndReadTag(connection);
        if (tag.isEmpty())
            return;
        connection.Send("* LIST (\\HasNoChildren) \".\" Test[1\r\n"
                        "* LIST (\\HasNoChildren) \".\" [Work\r\n"
                        "* LIST (\\HasNoChildren) \".\" [-\r\n"
                        "* LIST (\\HasNoChildren) \".\" Re[2]\r\n"
                        "* LIST (\\HasNoChildren) \".\" INBOX.[Gmail].Sent\r\n"
                        "* LIST (\\HasNoChildren) \".\" \"Quoted [x\"\r\n"
                        + tag + " OK List completed.\r\n");
        connection.ClientClosed(10000);
    });
    ASSERT_TRUE(server.Start());
    CImapClient imap;
    ASSERT_TRUE(imap.Connect(LoopbackOptions(server))) << imap.LastError().ToStdString();
    std::vector<ImapListEntry> folders;
    ASSERT_TRUE(imap.List("", "*", folders)) << imap.LastError().ToStdString();
    std::vector<QString> names;
    for (const ImapListEntry& folder : folders)
        names.push_back(folder.name);
    EXPECT_EQ(names, (std::vector<QString>{"Test[1", "[Work", "[-", "Re[2]", "INBOX.[Gmail].Sent", "Quoted [x"}));
}

// Lines a server (or anyone on the path) sends after its STARTTLS OK in
// plain text must never be read as if they had come through TLS: the
// client ends the connection and no password leaves it.
TEST(ImapStartTls, LinesInjectedAfterTheAgreementEndTheConnection)
{
    QTemporaryDir folder;
    TestCertificates certificates;
    ASSERT_TRUE(TestCertificates::Create(folder.path(), certificates));
    CScriptedMailServer server([](CScriptedMailConnection& connection) {
        QByteArray command;
        if (!connection.Send("* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] ready\r\n")
            || !connection.ReadLine(command))
            return;
        // The agreement and, in the same packet, a forged answer to what the
        // client will ask over TLS next.
        connection.Send(command.left(command.indexOf(' '))
                        + " OK Begin TLS negotiation now.\r\n"
                          "* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\nA0002 OK Capability completed.\r\n");
        // A client that went on would complete TLS here and sign in.
        if (connection.StartTls()) {
            QByteArray line;
            while (connection.ReadLine(line, 5000)) {
                const QByteArray tag = line.left(line.indexOf(' '));
                connection.Send(tag + " OK done\r\n");
            }
        }
        connection.ClientClosed(10000);
    });
    ASSERT_TRUE(server.Start(certificates.certFile, certificates.keyFile));

    CImapClient imap(CreateImapSocketTransport(CString(certificates.caFile)));
    ImapClientOptions options = LoopbackOptions(server);
    options.startTls = true;
    EXPECT_FALSE(imap.Connect(options));
    EXPECT_TRUE(imap.LastError().q().contains("after agreeing to STARTTLS")) << imap.LastError().ToStdString();
    EXPECT_FALSE(imap.IsConnected());
    EXPECT_FALSE(imap.Login("anna", "secret-password"));
    server.Stop();
    EXPECT_FALSE(server.Received().contains("secret-password"));
    EXPECT_FALSE(server.Received().contains("LOGIN"));
}

// A server that stops in the middle of a message over TLS: the read waits
// for the rest, gives up once the reply's time is over, and leaves the
// connection closed and nothing half-read behind.
TEST(ImapOverTls, AMessageThatStopsHalfwayEndsTheCommandInTime)
{
    QTemporaryDir folder;
    TestCertificates certificates;
    ASSERT_TRUE(TestCertificates::Create(folder.path(), certificates));
    CScriptedMailServer server([](CScriptedMailConnection& connection) {
        QByteArray line;
        if (!connection.Send("* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n") || !connection.ReadLine(line))
            return;
        if (!connection.Send(line.left(line.indexOf(' ')) + " OK Begin TLS negotiation now.\r\n")
            || !connection.StartTls())
            return;
        while (connection.ReadLine(line, 10000)) {
            const QByteArray tag = line.left(line.indexOf(' '));
            if (line.contains("FETCH")) {
                // Records of TLS for 40 KB of a 100 KB message, then silence.
                connection.Send("* 1 FETCH (UID 1 BODY[] {100000}\r\n" + QByteArray(40000, 'x'));
                connection.ClientClosed(20000);
                return;
            }
            if (line.contains("CAPABILITY"))
                connection.Send("* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n");
            connection.Send(tag + " OK done\r\n");
        }
    });
    ASSERT_TRUE(server.Start(certificates.certFile, certificates.keyFile));

    CImapClient imap(CreateImapSocketTransport(CString(certificates.caFile)));
    ImapClientOptions options = LoopbackOptions(server, 5);
    options.startTls = true;
    options.commandTimeoutSeconds = kHostileDeadlineSeconds;
    ASSERT_TRUE(imap.Connect(options)) << imap.LastError().ToStdString();
    const auto start = std::chrono::steady_clock::now();
    std::vector<ImapFetchedMessage> fetched;
    EXPECT_FALSE(imap.UidFetch("1", "(UID BODY.PEEK[])", &fetched));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(fetched.empty());
    EXPECT_TRUE(imap.LastError().q().contains("within")) << imap.LastError().ToStdString();
    EXPECT_FALSE(imap.IsConnected());
    EXPECT_LT(seconds, kHostileDeadlineSeconds + 5.0);
    server.Stop();
}

// A server that accepts the connection and then says nothing, neither a
// greeting nor its half of a TLS handshake: a connection given up from
// another thread ends at once with its reason, not after its time-outs.
class ImapAbandonedConnection : public ::testing::TestWithParam<bool>
{
};

TEST_P(ImapAbandonedConnection, EndsAtOnceWhileTheServerIsSilent)
{
    CScriptedMailServer server([](CScriptedMailConnection& connection) { connection.ClientClosed(20000); });
    ASSERT_TRUE(server.Start());
    CImapClient imap(CreateImapSocketTransport());
    ImapClientOptions options = LoopbackOptions(server, 30);
    options.implicitTls = GetParam();
    options.connectTimeoutSeconds = 30;
    std::thread giveUp([&imap] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        imap.Abandon();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(imap.Connect(options));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    giveUp.join();
    EXPECT_TRUE(imap.LastError().q().contains("given up")) << imap.LastError().ToStdString();
    EXPECT_LT(seconds, 10.0) << "the 30 s time-outs were waited for";
    // Given up stays given up: nothing more goes out on it.
    EXPECT_FALSE(imap.Connect(options));
    EXPECT_EQ(server.Connections(), 1);
    server.Stop();
}

INSTANTIATE_TEST_SUITE_P(WaitingFor, ImapAbandonedConnection, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return std::string(param.param ? "TheTlsHandshake" : "TheGreeting");
                         });

} // namespace
