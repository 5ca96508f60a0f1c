/*
 * Drives the IMAP client against a scripted in-memory server and compares both sides of the talk
 * byte by byte: what the client sent and what it made of the replies. The fixture and the fake
 * transport share one wire object, so a test queues the server's bytes on it, calls a command,
 * then reads back what the client wrote. Replies are queued before the command runs and therefore
 * have to name the tag the client will use, counting from A0001 for each new client. The tests of
 * COPYUID parsing and of modified UTF-7 folder names call those functions directly, without a
 * connection.
 */
#include "platform/imap/ImapClient.h"
#include "platform/imap/ImapUtf7.h"
#include "support/FakeImapTransport.h"

#include <gtest/gtest.h>

namespace {

// With the capabilities in the greeting, connecting sends no tagged command, so the first command
// of a test is A0001. LITERAL+ and SASL-IR also choose how Login and AuthenticateXoauth2 send
// their data; tests of the other path pass a greeting without them.
const QByteArray kGreeting = "* OK [CAPABILITY IMAP4rev1 LITERAL+ SASL-IR UIDPLUS MOVE] ready\r\n";

class ImapClientTest : public ::testing::Test
{
protected:
    // A client connected to a scripted server that greets with the capabilities.
    std::unique_ptr<CImapClient> Connect(const QByteArray& greeting = kGreeting)
    {
        // Each call makes a new wire, so a test that connects twice starts again with no bytes
        // left over in either direction. From then on Serve and Sent act on the new wire only.
        m_wire = std::make_shared<FakeImapWire>();
        m_wire->toClient = greeting;
        auto imap = std::make_unique<CImapClient>(std::make_unique<FakeImapTransport>(m_wire));
        ImapClientOptions options;
        options.host = "mail.example.test";
        EXPECT_TRUE(imap->Connect(options)) << imap->LastError().ToStdString();
        // Drops what was written while connecting, so that Sent() holds only the bytes of the
        // commands the test itself runs.
        m_wire->fromClient.clear();
        return imap;
    }
    // Appends, so several calls queue up in order behind whatever the client has not read yet.
    void Serve(const QByteArray& bytes) { m_wire->toClient += bytes; }
    QByteArray Sent() const { return m_wire->fromClient; }

    std::shared_ptr<FakeImapWire> m_wire;
};

TEST_F(ImapClientTest, ListRepliesAreParsedIntoFolders)
{
    auto imap = Connect();
    // The five replies cover the forms a name or delimiter may take: an atom, NIL, a quoted string
    // with escapes and a literal. The literal announces 13 bytes, which is Spam, a space and the
    // quoted word with its two quote marks (4 + 1 + 8), so those quotes belong to the name.
    Serve("* LIST (\\HasNoChildren) \".\" INBOX\r\n"
          "* LIST (\\Noselect \\HasChildren) NIL \"Shared\"\r\n"
          "* LIST (\\HasNoChildren \\Junk) \"/\" {13}\r\nSpam \"quoted\"\r\n"
          "* LIST () \"\\\\\" \"Back\\\\slash\"\r\n"
          "* LIST (\\HasNoChildren) \"/\" \"Entw&APw-rfe/&ZeVnLIqe-\"\r\n"
          "A0001 OK List completed.\r\n");
    std::vector<ImapListEntry> folders;
    ASSERT_TRUE(imap->List("", "*", folders)) << imap->LastError().ToStdString();
    EXPECT_EQ(Sent(), "A0001 LIST \"\" \"*\"\r\n");
    // NIL as delimiter becomes an empty string. The boolean is true only for the entry flagged
    // \Noselect, and the last field repeats the \Junk flag from the list; \HasNoChildren and the
    // like leave it empty.
    const std::vector<ImapListEntry> expected = {
        {"INBOX", ".", {"\\HasNoChildren"}, false, {}},
        {"Shared", "", {"\\Noselect", "\\HasChildren"}, true, {}},
        {"Spam \"quoted\"", "/", {"\\HasNoChildren", "\\Junk"}, false, "\\Junk"},
        {"Back\\slash", "\\", {}, false, {}},
        {QString::fromUtf8("Entwürfe/日本語"), "/", {"\\HasNoChildren"}, false, {}},
    };
    EXPECT_EQ(folders, expected);
}

TEST_F(ImapClientTest, ResponsesSplitAcrossReadsAreJoined)
{
    auto imap = Connect();
    m_wire->chunkSize = 3; // every literal and line arrives in pieces
    // The header literal is 21 bytes long and itself contains {5} at the end of a line. The client
    // has to count bytes through it: taking that {5} for a new literal would swallow the rest of
    // the reply.
    Serve(
        "* 1 FETCH (UID 7 FLAGS (\\Seen \\Flagged) RFC822.SIZE 42 BODY[HEADER] {21}\r\nSubject: a {5}\r\nb\r\n\r\n)\r\n"
        "* 2 FETCH (FLAGS (\\Seen))\r\n"
        "A0001 OK Fetch completed.\r\n");
    std::vector<ImapFetchedMessage> fetched;
    ASSERT_TRUE(imap->UidFetch("7", "(UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])", &fetched));
    EXPECT_EQ(Sent(), "A0001 UID FETCH 7 (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])\r\n");
    ASSERT_EQ(fetched.size(), 1u) << "the flag update of another session has no UID and is not ours";
    EXPECT_EQ(fetched[0].uid, 7u);
    EXPECT_EQ(fetched[0].size, 42u);
    // The server sent \Flagged with a capital, so this also checks that flags are compared without
    // regard to case.
    EXPECT_TRUE(fetched[0].HasFlag("\\flagged"));
    EXPECT_EQ(fetched[0].header, "Subject: a {5}\r\nb\r\n\r\n");
}

// Messages the command did not ask for are dropped, whether their UID
// comes before the body or after it.
TEST_F(ImapClientTest, FetchKeepsOnlyTheUidsItAskedFor)
{
    auto imap = Connect();
    Serve("* 1 FETCH (UID 9 BODY[] {5}\r\nnine!)\r\n"
          "* 2 FETCH (BODY[] {6}\r\neight!  UID 8)\r\n"
          "* 3 FETCH (UID 7 BODY[] {5}\r\nseven)\r\n"
          "* 4 FETCH (UID 5 BODY[] {4}\r\nfive)\r\n"
          "A0001 OK Fetch completed.\r\n");
    std::vector<ImapFetchedMessage> fetched;
    ASSERT_TRUE(imap->UidFetch("5,7", "(UID BODY.PEEK[])", &fetched)) << imap->LastError().ToStdString();
    ASSERT_EQ(fetched.size(), 2u);
    // Messages come back in the order the server sent them, 7 before 5, not in the order of the
    // requested set.
    EXPECT_EQ(fetched[0].uid, 7u);
    EXPECT_EQ(fetched[0].content, "seven");
    EXPECT_EQ(fetched[1].uid, 5u);
}

TEST_F(ImapClientTest, MoveReadsCopyUidFromTheUntaggedReplyAndCopyFromTheTaggedOne)
{
    auto imap = Connect();
    // The two replies are queued together and told apart by tag. For the move, COPYUID arrives in
    // an untagged OK ahead of the EXPUNGE lines, so it has to be remembered until A0001 completes;
    // for the copy it sits in the tagged OK itself.
    Serve("* OK [COPYUID 38505 304,319:320 3956:3958] Moved UIDs.\r\n"
          "* 3 EXPUNGE\r\n* 2 EXPUNGE\r\n* 1 EXPUNGE\r\n"
          "A0001 OK Move completed.\r\n"
          "A0002 OK [COPYUID 38505 5 4294967295] Copy completed.\r\n");
    ImapCopyUidReply moved;
    ASSERT_TRUE(imap->UidMove("304,319:320", "Archiv/Entwürfe", &moved));
    // Ranges are expanded and paired by position: 304 became 3956, 319 became 3957 and 320 became
    // 3958.
    EXPECT_EQ(moved, (ImapCopyUidReply{true, 38505, {304, 319, 320}, {3956, 3957, 3958}}));
    ImapCopyUidReply copied;
    ASSERT_TRUE(imap->UidCopy("5", "Spam", &copied));
    EXPECT_EQ(copied.destinationUids, std::vector<std::uint32_t>{4294967295u}) << "UIDs are unsigned 32-bit";
    EXPECT_EQ(Sent(), "A0001 UID MOVE 304,319:320 \"Archiv/Entw&APw-rfe\"\r\nA0002 UID COPY 5 \"Spam\"\r\n");
}

TEST_F(ImapClientTest, CopyUidParsingRefusesMalformedSets)
{
    ImapCopyUidReply reply;
    EXPECT_TRUE(ParseImapCopyUid("38505 304,319:320 3956:3958", reply));
    EXPECT_EQ(reply.destinationUids, (std::vector<std::uint32_t>{3956, 3957, 3958}));
    // In turn: a UID of zero, a destination range that runs downwards, a UIDVALIDITY that is no
    // number, a missing destination set, and a * where a number is needed.
    for (const char* bad : {"38505 1 0", "38505 1:2 5:3", "x 1 2", "38505 1", "38505 1 2:*"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseImapCopyUid(bad, reply));
    }
    // Each moved UID pairs with one new UID: sets of other sizes pair nothing.
    for (const char* unpaired : {"1 10 1:4000000000", "1 10:11 7", "1 10,12 7:9", "1 1:3 4294967294:4294967295"}) {
        SCOPED_TRACE(unpaired);
        // The sizes have to be compared without first expanding the ranges: 1:4000000000 stands
        // for four billion UIDs, some 16 GB as 32-bit numbers, against a single source UID.
        EXPECT_FALSE(ParseImapCopyUid(unpaired, reply));
        // The reply still held three pairs from the first parse above, so a refusal must also
        // leave it empty; stale pairs would map messages to wrong UIDs.
        EXPECT_EQ(reply, ImapCopyUidReply());
    }
    // The highest 32-bit value is still a valid UID; a loop counting up to it in 32 bits would
    // wrap round to 0 and not end.
    ASSERT_TRUE(ParseImapCopyUid("1 4294967295 4294967295", reply));
    EXPECT_EQ(reply.destinationUids, std::vector<std::uint32_t>{4294967295u});
}

TEST_F(ImapClientTest, StartTlsAskedForButNotOfferedEndsTheConnectionBeforeAnyCommand)
{
    // Built by hand because the fixture's Connect expects success and clears the bytes sent, which
    // are the very thing checked here.
    m_wire = std::make_shared<FakeImapWire>();
    m_wire->toClient = "* OK [CAPABILITY IMAP4rev1 LITERAL+ AUTH=PLAIN] ready\r\n";
    CImapClient imap(std::make_unique<FakeImapTransport>(m_wire));
    ImapClientOptions options;
    options.host = "mail.example.test";
    options.startTls = true;
    EXPECT_FALSE(imap.Connect(options));
    EXPECT_EQ(imap.LastError(), "The IMAP server mail.example.test does not offer STARTTLS.");
    EXPECT_EQ(Sent(), "") << "nothing, least of all a password, goes out in plain text";
    EXPECT_EQ(m_wire->tlsStartedAt, -1);
    EXPECT_FALSE(imap.IsConnected());
    // Login after the failed Connect must fail by itself, without writing the password to the
    // wire.
    EXPECT_FALSE(imap.Login("anna", "secret"));
    EXPECT_FALSE(Sent().contains("secret"));
}

// STARTTLS: the handshake starts right after the server's OK, and what the
// server said before it (which anyone on the path could have written) is
// forgotten and asked again.
TEST_F(ImapClientTest, StartTlsForgetsWhatWasLearntBeforeTheHandshake)
{
    m_wire = std::make_shared<FakeImapWire>();
    m_wire->toClient = "* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED MOVE] ready\r\n"
                       "A0001 OK Begin TLS negotiation now.\r\n";
    // Kept apart from toClient because these lines belong to the time after the handshake. Tags
    // run on across it, so the first command over TLS is A0002.
    m_wire->afterTls = "* CAPABILITY IMAP4rev1 AUTH=PLAIN UIDPLUS\r\nA0002 OK Capability completed.\r\n"
                       "A0003 OK Logged in.\r\n";
    CImapClient imap(std::make_unique<FakeImapTransport>(m_wire));
    ImapClientOptions options;
    options.host = "mail.example.test";
    options.startTls = true;
    ASSERT_TRUE(imap.Connect(options)) << imap.LastError().ToStdString();
    // tlsStartedAt is compared with the number of bytes the client had sent when TLS began:
    // exactly the 16 of the STARTTLS line, so no other command went out in plain text.
    EXPECT_EQ(m_wire->tlsStartedAt, QByteArray("A0001 STARTTLS\r\n").size());
    EXPECT_EQ(Sent(), "A0001 STARTTLS\r\nA0002 CAPABILITY\r\n");
    EXPECT_FALSE(imap.HasCapability("MOVE")) << "learnt before the handshake";
    // LOGINDISABLED held only for the plain connection. If it were kept, the Login below would
    // have reason to refuse.
    EXPECT_FALSE(imap.HasCapability("LOGINDISABLED"));
    EXPECT_TRUE(imap.HasCapability("UIDPLUS"));
    EXPECT_TRUE(imap.Login("anna", "secret"));

    // A refused STARTTLS ends the connection before anything else is sent.
    m_wire = std::make_shared<FakeImapWire>();
    m_wire->toClient = "* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\nA0001 NO TLS is not available.\r\n";
    CImapClient refused(std::make_unique<FakeImapTransport>(m_wire));
    EXPECT_FALSE(refused.Connect(options));
    EXPECT_EQ(Sent(), "A0001 STARTTLS\r\n");
    EXPECT_EQ(m_wire->tlsStartedAt, -1);
    EXPECT_FALSE(refused.IsConnected());
    EXPECT_FALSE(refused.Login("anna", "secret"));
    EXPECT_FALSE(Sent().contains("secret"));
}

TEST_F(ImapClientTest, LoginQuotesSimplePasswordsAndSendsOthersAsLiterals)
{
    {
        auto imap = Connect();
        Serve("A0001 OK [CAPABILITY IMAP4rev1 UIDPLUS] Logged in\r\n");
        ASSERT_TRUE(imap->Login("anna@example.test", "pa ss\"wo\\rd"));
        // The user name is made of atom characters only and goes out bare. The password has a
        // space, so it is quoted, and its quote mark and backslash each get a backslash in front.
        EXPECT_EQ(Sent(), "A0001 LOGIN anna@example.test \"pa ss\\\"wo\\\\rd\"\r\n");
        EXPECT_TRUE(imap->IsAuthenticated());
    }
    {
        // Without LITERAL+ the client waits for the server's go-ahead.
        auto imap = Connect("* OK [CAPABILITY IMAP4rev1] ready\r\n");
        Serve("+ Ready for literal data\r\nA0001 OK [CAPABILITY IMAP4rev1] Logged in\r\n");
        ASSERT_TRUE(imap->Login("anna", QString::fromUtf8("pässword")));
        // The count is in UTF-8 bytes, not characters: the password has 8 characters, but its ä
        // takes two bytes, hence {9}.
        EXPECT_EQ(Sent(), "A0001 LOGIN anna {9}\r\np\xc3\xa4ssword\r\n");
    }
    {
        auto imap = Connect();
        Serve("A0001 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n");
        EXPECT_FALSE(imap->Login("anna", "wrong"));
        EXPECT_EQ(imap->LastError(), "LOGIN failed, server replied: NO [AUTHENTICATIONFAILED] Authentication failed.");
        EXPECT_FALSE(imap->LastError().q().contains("wrong"));
    }
}

TEST_F(ImapClientTest, Xoauth2AnswersAnErrorChallengeWithAnEmptyLine)
{
    // The string is split after \x01 because the a of auth is a hex digit: unsplit, the compiler
    // would read \x01a as one character.
    const QByteArray initial = QByteArray("user=anna\x01"
                                          "auth=Bearer tok\x01\x01")
                                   .toBase64();
    {
        auto imap = Connect();
        Serve("+ eyJzdGF0dXMiOiI0MDEifQ==\r\nA0001 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n");
        EXPECT_FALSE(imap->AuthenticateXoauth2("anna", "tok"));
        // The last \r\n is the empty answer to the challenge. The server sends its tagged NO only
        // after the client has answered, so without that line both sides would wait.
        EXPECT_EQ(Sent(), "A0001 AUTHENTICATE XOAUTH2 " + initial + "\r\n\r\n");
        EXPECT_FALSE(imap->LastError().q().contains("tok"));
    }
    {
        // Without SASL-IR the initial response follows the first challenge.
        auto imap = Connect("* OK [CAPABILITY IMAP4rev1] ready\r\n");
        Serve("+ \r\nA0001 OK [CAPABILITY IMAP4rev1 MOVE] Logged in\r\n");
        EXPECT_TRUE(imap->AuthenticateXoauth2("anna", "tok"));
        EXPECT_EQ(Sent(), "A0001 AUTHENTICATE XOAUTH2\r\n" + initial + "\r\n");
        EXPECT_TRUE(imap->HasCapability("MOVE"));
    }
}

TEST_F(ImapClientTest, SelectReportsUidValidityAndUidNext)
{
    auto imap = Connect();
    Serve("* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n"
          "* OK [PERMANENTFLAGS (\\Deleted \\Seen \\*)] Flags permitted.\r\n"
          "* 12 EXISTS\r\n* 0 RECENT\r\n"
          "* OK [UIDVALIDITY 3857529045] UIDs valid\r\n"
          "* OK [UIDNEXT 4392] Predicted next UID\r\n"
          "A0001 OK [READ-WRITE] Select completed.\r\n");
    ImapSelectReply reply;
    ASSERT_TRUE(imap->Select("INBOX", &reply));
    // In order: UIDVALIDITY, UIDNEXT, the EXISTS count, and a flag that is false for READ-WRITE.
    // This UIDVALIDITY is above 2147483647, so it would not fit a signed 32-bit number.
    EXPECT_EQ(reply, (ImapSelectReply{3857529045u, 4392, 12, false}));
}

TEST_F(ImapClientTest, TimeOutsAndGarbageEndTheConnectionWithASentence)
{
    auto imap = Connect();
    // Nothing has been served beyond the greeting, so the command can end only by its deadline.
    EXPECT_FALSE(imap->Noop());
    // The command's deadline (30 seconds by default) bounds the wait.
    EXPECT_EQ(imap->LastError(), "The IMAP server did not answer within 30 seconds.");
    EXPECT_FALSE(imap->IsConnected());

    // The timeout closed the first connection, so the second case needs a client of its own.
    imap = Connect();
    Serve("A0001 (unbalanced\r\n");
    EXPECT_FALSE(imap->Noop());
    EXPECT_TRUE(imap->LastError().q().startsWith("The IMAP server sent a response that could not be read"));
}

TEST(ImapUtf7, FolderNamesRoundTrip)
{
    // Each row is checked in both directions. In Entwürfe the ü is U+00FC; its 16 bits, padded to
    // 18, split into 0, 15 and 48, which are A, P and w in base64. A plain & is written &-, a
    // comma stands in for the slash of base64, and the emoji is encoded as its two UTF-16
    // surrogates.
    const struct
    {
        const char* decoded;
        const char* encoded;
    } rows[] = {
        {"INBOX", "INBOX"},
        {"Tom & Jerry", "Tom &- Jerry"},
        {"Entwürfe", "Entw&APw-rfe"},
        {"~peter/mail/台北/日本語", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
        {"😀", "&2D3eAA-"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.decoded);
        EXPECT_EQ(EncodeImapUtf7(QString::fromUtf8(row.decoded)), QByteArray(row.encoded));
        EXPECT_EQ(DecodeImapUtf7(row.encoded), QString::fromUtf8(row.decoded));
    }
    const struct
    {
        const char* name;
        // A QByteArray rather than a C string, so that the row with a raw NUL can give its length
        // of 6 and keep the bytes after the NUL.
        QByteArray sent;
        QString shown; // null: refused
    } oddNames[] = {
        // A name that is not valid modified UTF-7 is shown as sent...
        {"invalid modified UTF-7", "Bad&Jjo", QStringLiteral("Bad&Jjo")},
        // ...read as UTF-8 when it is UTF-8, as servers that send raw names do.
        {"raw UTF-8", "Entw\xc3\xbcrfe/\xe6\x97\xa5", QString::fromUtf8("Entwürfe/日")},
        {"raw Latin-1", "Entw\xfcrfe", QString::fromUtf8("Entwürfe")},
        // No folder is named with a NUL, however it is spelt.
        {"encoded NULs", "&AAAAAA-", QString()},
        {"a NUL among other characters", "In&AAA-box", QString()},
        {"a raw NUL", QByteArray("In\0box", 6), QString()},
        {"empty", "", QStringLiteral("")},
    };
    for (const auto& row : oddNames) {
        SCOPED_TRACE(row.name);
        const QString decoded = DecodeImapUtf7(row.sent);
        EXPECT_EQ(decoded, row.shown);
        // Qt treats a null and an empty QString as equal, so the comparison above cannot tell a
        // refused name from an empty one; this check does.
        EXPECT_EQ(decoded.isNull(), row.shown.isNull());
    }
}

TEST_F(ImapClientTest, AFolderWhoseNameDecodesToANulIsLeftOut)
{
    auto imap = Connect();
    Serve("* LIST () \"/\" \"&AAAAAA-\"\r\n"
          "* LIST () \"/\" \"Entw\xc3\xbcrfe\"\r\n"
          "A0001 OK List completed.\r\n");
    std::vector<ImapListEntry> folders;
    // One unusable name does not fail the whole listing: the command succeeds and only that entry
    // is missing.
    ASSERT_TRUE(imap->List("", "*", folders)) << imap->LastError().ToStdString();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0].name, QString::fromUtf8("Entwürfe"));
}

} // namespace
