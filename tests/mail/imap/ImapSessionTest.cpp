/*
 * Tests UID parsing on its own, and the capability query and single-message copy against a
 * scripted IMAP server. A test puts the server's side of the conversation into toClient of a
 * shared FakeImapWire, runs the operation and then checks the bytes the client left in fromClient.
 * The copy tests reach the wire through the client factory in FakeServices, while the capability
 * test builds its client on it directly. Replies carry fixed tags, so a script fits only the order
 * of commands it was written for.
 */
#include "mail/backend/ImapMessages.h"
#include "mail/backend/ImapSession.h"
#include "platform/imap/ImapClient.h"
#include "support/FakeImapTransport.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// The capabilities come unasked with the greeting, so the copy scripts can go straight to LOGIN
// under the first tag, A0001.
const QByteArray kGreeting = "* OK [CAPABILITY IMAP4rev1 LITERAL+ UIDPLUS] ready\r\n";

// Services whose every IMAP client talks to the scripted server of wire.
MailServices FakeServices(const std::shared_ptr<FakeImapWire>& wire)
{
    MailServices services;
    // The lambda holds its own reference to the wire, which therefore lives as long as the
    // factory. Each client gets a new transport, but all of them share this one conversation.
    services.imapClientFactory = [wire]() {
        return std::make_unique<CImapClient>(std::make_unique<FakeImapTransport>(wire));
    };
    return services;
}

ImapConnectionSettings Account(const char* host, const char* user)
{
    ImapConnectionSettings settings;
    settings.host = host;
    settings.userName = user;
    return settings;
}

TEST(ImapUid, ParsesLeadingDigitsWithinThirtyTwoBits)
{
    // 0 stands for "no valid UID". 4294967295 is the largest 32-bit value, and one more must give
    // 0 instead of wrapping round. Leading zeros do not count towards the length, so the last row
    // is still 42.
    const struct
    {
        const char* text;
        std::uint32_t uid;
    } rows[] = {{" 1200 ", 1200},
                {"42abc", 42},
                {"", 0},
                {"abc", 0},
                {"-5", 0},
                {"+7", 7},
                {"4294967295", 4294967295u},
                {"4294967296", 0},
                {"0", 0},
                {"00000000000000000000042", 42}};
    for (const auto& row : rows)
        EXPECT_EQ(ParseImapUid(row.text), row.uid) << row.text;
}

TEST(ImapUid, NewUidsComeFromTheCopyUidCode)
{
    ImapCopyUidReply reply;
    // The code lists the UIDVALIDITY, the source UIDs and the new UIDs. 304,319:320 names three
    // messages and 3956:3958 the three copies, and only the latter are collected.
    ASSERT_TRUE(ParseImapCopyUid("38505 304,319:320 3956:3958", reply));
    std::vector<CString> newUids;
    CollectImapNewUids(reply, newUids);
    EXPECT_EQ(newUids, (std::vector<CString>{"3956", "3957", "3958"}));
    // The vector still holds three UIDs on the way in, so a size of 3 shows that an empty reply
    // neither adds to it nor clears it.
    CollectImapNewUids(ImapCopyUidReply{}, newUids);
    EXPECT_EQ(newUids.size(), 3u) << "no COPYUID code, no new UIDs";
}

TEST(ImapCapabilities, AreAskedForAndReturnedAsText)
{
    auto wire = std::make_shared<FakeImapWire>();
    wire->toClient = kGreeting;
    CImapClient imap(std::make_unique<FakeImapTransport>(wire));
    ImapClientOptions options;
    options.host = "caps.example.test";
    ASSERT_TRUE(imap.Connect(options)) << imap.LastError().ToStdString();
    // Drops whatever connecting has sent, so that the comparison below sees the CAPABILITY command
    // alone.
    wire->fromClient.clear();
    wire->toClient = "* CAPABILITY IMAP4rev1 MOVE QRESYNC\r\nA0001 OK Capability completed.\r\n";
    EXPECT_EQ(GetImapCapabilities(imap), "IMAP4rev1 MOVE QRESYNC");
    EXPECT_EQ(wire->fromClient, "A0001 CAPABILITY\r\n");
    // No answer: an empty text, never the capabilities of before.
    EXPECT_EQ(GetImapCapabilities(imap), "");
}

// The exact conversation of one copy on an account of the fake server.
QByteArray CopyScript(std::uint32_t uid)
{
    // For uid 5 the search finds 5 and the copy answers COPYUID 9 5 15: the copy's UID is the old
    // one with a 1 in front, under the UIDVALIDITY 9 announced by the SELECT reply.
    const QByteArray n = QByteArray::number(uid);
    return kGreeting
           + "A0001 OK [CAPABILITY IMAP4rev1 UIDPLUS] Logged in\r\n"
             "* 7 EXISTS\r\n* OK [UIDVALIDITY 9] ok\r\nA0002 OK [READ-WRITE] Select completed.\r\n"
             "* SEARCH "
           + n
           + "\r\nA0003 OK Search completed.\r\n"
             "A0004 OK [COPYUID 9 "
           + n + " 1" + n
           + "] Copy completed.\r\n"
             "* BYE Logging out\r\nA0005 OK Logout completed.\r\n";
}

// The client's half of CopyScript: tags A0001 to A0005 pair up, so a step added or moved there
// must change here too. Callers pass an empty source folder, which has to end up as a SELECT of
// INBOX.
QByteArray CopyCommands(const char* user, std::uint32_t uid)
{
    const QByteArray n = QByteArray::number(uid);
    return "A0001 LOGIN " + QByteArray(user) + " secret\r\nA0002 SELECT \"INBOX\"\r\nA0003 UID SEARCH UID " + n + ":"
           + n + "\r\nA0004 UID COPY " + n + " \"Archive\"\r\nA0005 LOGOUT\r\n";
}

TEST(ImapCopyMessage, ChecksTheUidThenCopiesAndSignsOut)
{
    auto wire = std::make_shared<FakeImapWire>();
    wire->toClient = CopyScript(5);
    CString log;
    ASSERT_TRUE(
        ImapCopyMessage(Account("copy.example.test", "anna"), "secret", "", "Archive", "5", log, FakeServices(wire)))
        << log.ToStdString();
    EXPECT_EQ(wire->fromClient, CopyCommands("anna", 5));
    // The password has to appear in the LOGIN command but must not reach the log.
    EXPECT_FALSE(log.q().contains("secret"));
}

TEST(ImapCopyMessage, AMessageThatIsGoneIsNotCopied)
{
    auto wire = std::make_shared<FakeImapWire>();
    // The search succeeds without a SEARCH line, which means no match. A0004 is therefore the
    // logout here and not the copy.
    wire->toClient = kGreeting
                     + "A0001 OK [CAPABILITY IMAP4rev1] Logged in\r\nA0002 OK [READ-WRITE] Select completed.\r\n"
                       "A0003 OK Search completed.\r\nA0004 OK Logout completed.\r\n";
    CString log;
    EXPECT_FALSE(ImapCopyMessage(Account("gone.example.test", "anna"), "secret", "INBOX", "Archive", "8", log,
                                 FakeServices(wire)));
    EXPECT_FALSE(wire->fromClient.contains("UID COPY")) << wire->fromClient.toStdString();
    EXPECT_TRUE(wire->fromClient.endsWith("A0004 LOGOUT\r\n"))
        << "closed on failure too: " << wire->fromClient.toStdString();
    EXPECT_TRUE(log.q().contains("IMAP copy message failed")) << log.ToStdString();
    // Callers tell a vanished message from a failed copy by this.
    EXPECT_TRUE(log.q().contains("Message UID 8 no longer exists on the server.")) << log.ToStdString();

    wire->toClient = kGreeting
                     + "A0001 OK [CAPABILITY IMAP4rev1] Logged in\r\nA0002 OK [READ-WRITE] Select completed.\r\n"
                       "A0003 OK Logout completed.\r\n";
    // Both runs use the same wire, and the UID SEARCH of the first would still be found by the
    // check below.
    wire->fromClient.clear();
    EXPECT_FALSE(ImapCopyMessage(Account("gone.example.test", "anna"), "secret", "INBOX", "Archive", "x", log,
                                 FakeServices(wire)));
    EXPECT_FALSE(wire->fromClient.contains("UID SEARCH")) << "an invalid UID is refused before any command";
}

// Each caller brings its own services: two operations with different fake
// servers run at the same time in one process and never see each other's.
TEST(MailServices, OperationsWithDifferentFakesRunSideBySide)
{
    const int rounds = 20;
    const auto run = [rounds](const char* host, const char* user, std::uint32_t uid, QByteArray& sent, bool& allOk) {
        allOk = true;
        for (int i = 0; i < rounds; ++i) {
            auto wire = std::make_shared<FakeImapWire>();
            wire->toClient = CopyScript(uid);
            CString log;
            // The call stands left of && so that every round runs even after a failed one. The
            // other way round, a failure would skip the later copies and shorten the recorded
            // commands.
            allOk = ImapCopyMessage(Account(host, user), "secret", "", "Archive", CString::Formatted("%u", uid), log,
                                    FakeServices(wire))
                    && allOk;
            sent += wire->fromClient;
        }
    };
    QByteArray sentA;
    QByteArray sentB;
    bool okA = false;
    bool okB = false;
    // Each thread writes only its own byte array and flag, and these are read after both joins, so
    // no lock is needed.
    std::thread a([&]() { run("a.example.test", "anna", 11, sentA, okA); });
    std::thread b([&]() { run("b.example.test", "bert", 22, sentB, okB); });
    a.join();
    b.join();
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
    // Every round has a new wire and so starts again at A0001. The whole record must be the same
    // conversation twenty times over, and a single command of the other account would break the
    // match.
    EXPECT_EQ(sentA, CopyCommands("anna", 11).repeated(rounds));
    EXPECT_EQ(sentB, CopyCommands("bert", 22).repeated(rounds));
}

} // namespace
