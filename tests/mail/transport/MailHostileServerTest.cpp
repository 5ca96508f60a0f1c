/*
 * Runs the POP3 download and the SMTP send against scripted servers that flood, stall, trickle or
 * refuse. A POP3 case is a function that answers commands: OneMessage or Listing decides whether
 * the trouble starts at RETR or at UIDL, and Pop3Server adds the greeting, the sign-in and the
 * QUIT around it. The parameterized test runs one download per case and checks its result, log
 * sentence, duration and memory growth. The SMTP test has a script of its own that accepts
 * everything up to the end of the message text.
 */
#include "mail/backend/MailTransport.h"

#include "platform/mail/SmtpClient.h"
#include "support/ScriptedMailServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

namespace {

// POP3 and SMTP servers of the test's own on loopback that send what no
// sound server sends. Every download ends with a sentence in the log, in
// time, with the client's memory bounded.

const int kHostileMailDeadlineSeconds = 5;

// What the server sends for a command once the client has signed in; an
// empty answer ends the script.
using Pop3Answer = std::function<void(CScriptedMailConnection& connection, const QByteArray& command)>;

// Sends chunks from the function until the client stops reading (or 2 GB,
// which the client must never wait for).
void SendWithoutEnd(CScriptedMailConnection& connection, const std::function<QByteArray(long long round)>& chunk)
{
    // A failed Send is the expected way out, once the client has given up and closed. The limit is
    // tested before each chunk, so the total may pass it by one chunk; 2LL keeps the shift out of
    // int, where 2 << 30 would overflow.
    for (long long round = 0; connection.SentBytes() < (2LL << 30); ++round)
        if (!connection.Send(chunk(round)))
            return;
}

// A mailbox of one message: UIDL lists it, RETR runs retrieve.
Pop3Answer OneMessage(std::function<void(CScriptedMailConnection&)> retrieve)
{
    // Captures retrieve by value because the returned function outlives this call. The commands
    // compared here arrive in capitals from Pop3Server. The UIDL answer is complete, closing dot
    // included, so the client goes on to fetch message 1.
    return [retrieve](CScriptedMailConnection& connection, const QByteArray& command) {
        if (command == "UIDL")
            connection.Send("+OK\r\n1 first\r\n.\r\n");
        else if (command.startsWith("RETR"))
            retrieve(connection);
        else
            connection.Send("-ERR no\r\n");
    };
}

// A listing without end; UIDL runs list.
Pop3Answer Listing(std::function<void(CScriptedMailConnection&)> list)
{
    // Answers nothing useful but UIDL, so the download has to fail while it still reads the
    // listing; no message is ever fetched.
    return [list](CScriptedMailConnection& connection, const QByteArray& command) {
        if (command == "UIDL")
            list(connection);
        else
            connection.Send("-ERR no\r\n");
    };
}

// Each connection gets a normal greeting and sign-in, whatever the name and password, so a failure
// in the test comes from the case's answer and not from the login.
CScriptedMailServer::Script Pop3Server(Pop3Answer answer)
{
    return [answer](CScriptedMailConnection& connection) {
        if (!connection.Send("+OK POP3 ready\r\n"))
            return;
        QByteArray line;
        // An answer that sends only part of a message comes back to this read. The server then
        // waits for a command while the client waits for the rest, and that silence is what the
        // stall case needs.
        while (connection.ReadLine(line)) {
            // Turned to capitals for comparing only. This would spoil a password, but the script
            // accepts any.
            const QByteArray command = line.toUpper();
            // Offers no STLS and no SASL mechanism, which leaves the client the plain USER and
            // PASS sign-in that the next branch accepts.
            if (command == "CAPA")
                connection.Send("+OK\r\nUSER\r\nUIDL\r\nTOP\r\n.\r\n");
            else if (command.startsWith("USER") || command.startsWith("PASS") || command == "NOOP")
                connection.Send("+OK\r\n");
            else if (command == "QUIT") {
                connection.Send("+OK bye\r\n");
                break;
            } else
                answer(connection, command);
        }
        connection.ClientClosed(10000);
    };
}

struct Pop3HostileCase
{
    const char* name;
    Pop3Answer answer;
    // Text that must appear somewhere in the log; it names the limit that was hit, so a case that
    // fails for another reason does not pass.
    const char* sentence;
    long maxGrowthKiB;
    // How long the download may take; 0: the deadline and one more read.
    // A message that keeps coming is bounded by its bytes instead, as fast
    // as the machine moves them.
    double maxSeconds = 0;
};

// GoogleTest finds this by the argument's type, so it has to stay in the same namespace as the
// struct. Without it, a failure would print the raw bytes of the case.
void PrintTo(const Pop3HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

class Pop3HostileServer : public ::testing::TestWithParam<Pop3HostileCase>
{
};

TEST_P(Pop3HostileServer, EndsTheDownloadWithASentenceInTimeWithMemoryBounded)
{
    const Pop3HostileCase& c = GetParam();
    CScriptedMailServer server(Pop3Server(c.answer));
    ASSERT_TRUE(server.Start());
    ImapConnectionSettings settings;
    settings.protocol = 1;
    settings.host = "127.0.0.1";
    settings.port = server.Port();
    settings.userName = "anna";
    // The read timeout bounds one silent wait, the command timeout the whole answer. A server that
    // trickles never trips the first, so both are needed.
    settings.readTimeoutSeconds = 5;
    settings.commandTimeoutSeconds = kHostileMailDeadlineSeconds;

    // The peak only rises, so without the reset a large earlier case would hide the growth of this
    // one. It is a figure for the whole process, and the scripted server's own buffers count in it
    // too.
    ResetPeakResident();
    const long peakBefore = PeakResidentKiB();
    const auto start = std::chrono::steady_clock::now();
    CString log;
    int delivered = 0;
    const bool ok = Pop3DownloadMessages(
        settings, "secret",
        [&delivered](const ImapMailMessage&, const ImapMailBody&, const std::vector<ImapMailAttachment>&, size_t,
                     size_t) {
            ++delivered;
            return true;
        },
        log);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long grownKiB = PeakResidentKiB() - peakBefore;
    std::printf("%s: %.1f s, peak resident memory grew by %ld KiB\n", c.name, seconds, grownKiB);
    EXPECT_FALSE(ok);
    // Not even part of a message may reach the callback, since none of the cases sends a whole
    // one.
    EXPECT_EQ(delivered, 0);
    EXPECT_TRUE(log.q().contains(QString::fromUtf8(c.sentence))) << log.ToStdString();
    // With maxSeconds 0 the limit is 5 + 5 = 10 seconds: the deadline, and one read that began
    // just before it ran out. Only the endless message sets a limit of its own, 120 seconds.
    EXPECT_LT(seconds, c.maxSeconds > 0 ? c.maxSeconds : kHostileMailDeadlineSeconds + 5.0);
    // Where freed blocks stay resident, the peak includes memory already given back and says
    // little about what the client held, so the growth is not judged.
    if (!FreedBlocksStayResident()) {
        EXPECT_LT(grownKiB, c.maxGrowthKiB);
    }
}

// 128 MiB, four times the 32 MB a listing may take; the stalled and trickled messages, which hold
// next to nothing, share it.
constexpr long kListingKiB = 128 * 1024;
// The message cap and what the client may hold beyond it.
constexpr long kMessageKiB = (256 + 256) * 1024;

// The function at the end turns each case's name into part of the test name, so names must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Pop3HostileServer,
    ::testing::Values(Pop3HostileCase{"MessageWhoseEndNeverComes", OneMessage([](CScriptedMailConnection& connection) {
                                          // Each chunk after the first is one line of 65536 x and
                                          // a line end, and a lone dot never comes. The 256 MB cap
                                          // is passed after about 4096 such chunks.
                                          SendWithoutEnd(connection, [](long long round) {
                                              return round == 0 ? QByteArray("+OK\r\n")
                                                                : QByteArray(64 << 10, 'x') + "\r\n";
                                          });
                                      }),
                                      "larger than 256 MB, the largest this program stores", kMessageKiB, 120},
                      Pop3HostileCase{"ListingWithoutEnd", Listing([](CScriptedMailConnection& connection) {
                                          // Round 0 lists messages 1 to 1000, round 1 lists 1001
                                          // to 2000, so every line is valid and only the length is
                                          // wrong. The millionth entry comes at about 19 MB,
                                          // before the 32 MB limit, yet the expected sentence is
                                          // the one about size.
                                          SendWithoutEnd(connection, [](long long round) {
                                              QByteArray lines = round == 0 ? QByteArray("+OK\r\n") : QByteArray();
                                              for (long long n = round * 1000 + 1; n <= round * 1000 + 1000; ++n)
                                                  lines +=
                                                      QByteArray::number(n) + " uid-" + QByteArray::number(n) + "\r\n";
                                              return lines;
                                          });
                                      }),
                                      "listing is longer than 32 MB", kListingKiB},
                      Pop3HostileCase{"ListingOfMoreThanAMillionMessages",
                                      // Sent while it is made, as a server streams it: made
                                      // whole first, it could take a loaded machine the
                                      // client's whole deadline before a byte went out.
                                      Listing([](CScriptedMailConnection& connection) {
                                          QByteArray lines = "+OK\r\n";
                                          // One entry over the limit. The one-letter uid keeps the
                                          // listing near 10 MB, well below the 32 MB limit, so the
                                          // count is what stops it.
                                          for (int n = 1; n <= 1000001; ++n) {
                                              lines += QByteArray::number(n);
                                              lines += " u\r\n";
                                              if (lines.size() >= (64 << 10)) {
                                                  if (!connection.Send(lines))
                                                      return;
                                                  lines.clear();
                                              }
                                          }
                                          // Sends what is left below 64 KiB together with the
                                          // closing dot: this listing does end, and only its
                                          // number of entries is at fault.
                                          connection.Send(lines + ".\r\n");
                                      }),
                                      "listed more than 1000000 messages", kListingKiB},
                      Pop3HostileCase{"ListingLineWithoutEnd", Listing([](CScriptedMailConnection& connection) {
                                          // The line for message 1 starts and never ends. The
                                          // first chunk of 65536 bytes is already far beyond the
                                          // 1000 a line may have.
                                          SendWithoutEnd(connection, [](long long round) {
                                              return round == 0 ? QByteArray("+OK\r\n1 ") : QByteArray(64 << 10, 'u');
                                          });
                                      }),
                                      "listing line longer than 1000 bytes", kListingKiB},
                      Pop3HostileCase{"ServerThatStallsInAMessage", OneMessage([](CScriptedMailConnection& connection) {
                                          // Sends the headers and then nothing, without the
                                          // closing dot; the connection stays open, so the client
                                          // learns of no end.
                                          connection.Send("+OK\r\nSubject: a\r\n\r\n");
                                      }),
                                      "sent too little within 5 seconds", kListingKiB},
                      // A message that comes a few bytes at a time never ends either.
                      Pop3HostileCase{"ServerThatTricklesAMessage", OneMessage([](CScriptedMailConnection& connection) {
                                          connection.Send("+OK\r\nSubject: a\r\n\r\n");
                                          // Three bytes every 20 ms come to at most 750 bytes in 5
                                          // seconds. No single read waits long, so only the
                                          // deadline for the whole answer can end this. At that
                                          // pace 1 MiB would take almost two hours; in practice a
                                          // failed Send or Stopping ends the loop.
                                          while (!connection.Stopping() && connection.SentBytes() < (1 << 20)
                                                 && connection.Send("x\r\n"))
                                              std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                      }),
                                      "sent too little within 5 seconds", kListingKiB}),
    [](const ::testing::TestParamInfo<Pop3HostileCase>& row) { return std::string(row.param.name); });

// A server that refuses the message after DATA: the failure says so, not
// the goodbye that follows the QUIT.
TEST(SmtpHostileServer, ARefusalAfterDataIsWhatTheFailureSays)
{
    CScriptedMailServer server([](CScriptedMailConnection& connection) {
        if (!connection.Send("220 mail.example.test ready\r\n"))
            return;
        QByteArray line;
        bool inData = false;
        while (connection.ReadLine(line)) {
            // Between DATA and the lone dot, lines are message text and get no reply. Taken as
            // commands, "Subject: hi" would draw a 502 and put the replies out of step with the
            // client.
            if (inData) {
                if (line == ".") {
                    inData = false;
                    connection.Send("500 5.7.1 Message refused by policy\r\n");
                }
                continue;
            }
            const QByteArray command = line.toUpper();
            // The reply offers neither AUTH nor STARTTLS, which suits a connection set up with
            // just a host and a port.
            if (command.startsWith("EHLO"))
                connection.Send("250-mail.example.test\r\n250 8BITMIME\r\n");
            else if (command.startsWith("MAIL") || command.startsWith("RCPT") || command.startsWith("RSET"))
                connection.Send("250 OK\r\n");
            else if (command == "DATA") {
                inData = true;
                connection.Send("354 Go ahead\r\n");
            } else if (command == "QUIT") {
                connection.Send("221 2.0.0 Bye\r\n");
                break;
            } else
                connection.Send("502 no\r\n");
        }
        connection.ClientClosed(10000);
    });
    ASSERT_TRUE(server.Start());
    MailServerConnection connection;
    connection.host = "127.0.0.1";
    connection.port = server.Port();
    CString error;
    EXPECT_FALSE(
        SmtpSendMessage(connection, "anna@example.test", {"bob@example.test"}, "Subject: hi\r\n\r\nHello\r\n", error));
    EXPECT_TRUE(error.q().contains("500 5.7.1 Message refused by policy")) << error.ToStdString();
    // In this script only the answer to QUIT carries 221, so finding it would mean that the later
    // reply had found its way into the error.
    EXPECT_FALSE(error.q().contains("221")) << error.ToStdString();
}

} // namespace
