/*
 * Runs folder sync, saving as EML, moving and deleting against a canned IMAP conversation held in
 * memory. Scripted() puts the server's whole side on a wire and returns services whose clients
 * read from it; a test then calls one mail function and compares its result, its log and the bytes
 * in Sent(). Tags tie the two sides together: A0001 is the login, A0002 the SELECT and A0003 the
 * first command of the operation itself. A change that adds, drops or reorders a command therefore
 * shifts the later tags, and both the scripted replies and the expected commands have to be
 * renumbered.
 */
#include "mail/backend/ImapMessages.h"
#include "mail/backend/ImapSession.h"
#include "platform/imap/ImapClient.h"
#include "support/FakeImapTransport.h"
#include "support/TestEnvironment.h"

#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <limits>

namespace {

// Operations of the mail layer against a scripted server that says what a
// real one would not: replies the client cannot read, replies for other
// messages, a server without MOVE. The script is the whole conversation;
// the test checks what the layer did with it and what it sent.
const QByteArray kSignedIn = "* OK [CAPABILITY IMAP4rev1 LITERAL+ UIDPLUS] ready\r\n"
                             "A0001 OK [CAPABILITY IMAP4rev1 LITERAL+ UIDPLUS] Logged in\r\n";
// Answers the second command, so whatever a test appends starts at tag A0003. UIDVALIDITY 7 is the
// value the sync test stores beside its mark; with another one the stored UIDs would no longer
// apply to this folder.
const QByteArray kSelected = "* 3 EXISTS\r\n* OK [UIDVALIDITY 7] UIDs valid\r\nA0002 OK [READ-WRITE] Selected.\r\n";

// The number in braces is an IMAP literal's length in bytes and must match the header exactly, or
// the client would cut the reply in the wrong place. For UID "1" the header is "Subject: Message
// 1" plus two line ends, 18 + 4 = 22 bytes, so {22}. The UID goes in as text, which lets a case
// send one that is out of range.
QByteArray HeaderReply(int sequence, const QByteArray& uid)
{
    const QByteArray header = "Subject: Message " + uid + "\r\n\r\n";
    return "* " + QByteArray::number(sequence) + " FETCH (UID " + uid + " FLAGS () RFC822.SIZE 100 BODY[HEADER] {"
           + QByteArray::number(header.size()) + "}\r\n" + header + ")\r\n";
}

// Keeps the caller's order and checks nothing: text that is no 32-bit number becomes 0, as
// toUInt() returns on failure. The cases pass only plain numbers.
std::vector<std::uint32_t> ValidUidsOf(const std::vector<CString>& uids)
{
    std::vector<std::uint32_t> out;
    for (const CString& uid : uids)
        out.push_back(static_cast<std::uint32_t>(uid.q().toUInt()));
    return out;
}

class ImapScriptedServerTest : public ::testing::Test
{
protected:
    // Pooled sessions live outside the fixture, so without this a signed-in client would stay
    // behind with a wire whose script is used up.
    void TearDown() override { CloseAllImapSessions(); }

    // Services whose IMAP clients talk to the script. Each test signs in
    // to a host of its own, so no pooled session of another test answers.
    MailServices Scripted(const QByteArray& script)
    {
        // Each call starts a new wire, so Sent() shows only what was sent since the latest
        // Scripted().
        m_wire = std::make_shared<FakeImapWire>();
        m_wire->toClient = script;
        MailServices services;
        // The factory holds its own reference to the wire, so clients keep a valid one even after
        // m_wire is replaced. All clients of one MailServices share that wire: a second connection
        // would read on where the first stopped, not from the greeting.
        services.imapClientFactory = [wire = m_wire]() {
            return std::make_unique<CImapClient>(std::make_unique<FakeImapTransport>(wire));
        };
        return services;
    }
    // For a parameterised test the name includes the case, as in
    // "MovesOnlyOverUidsHandedOn/TheHighestUidIsReached", so every case gets its own host as well.
    // Two sign-ins within one test share a host and need the pool closed in between.
    static ImapConnectionSettings Settings()
    {
        ImapConnectionSettings s;
        s.host = CString::FromUtf8(QByteArray(::testing::UnitTest::GetInstance()->current_test_info()->name())
                                   + ".example.test");
        // The scripts go straight from the greeting to the login reply and hold no TLS step.
        s.useSsl = false;
        s.userName = "anna";
        return s;
    }
    // Needs a Scripted() call first: m_wire is null until then.
    QByteArray Sent() const { return m_wire->fromClient; }

    std::shared_ptr<FakeImapWire> m_wire;
};

// The folder's watermark: every UID up to it is known. What a run hands on
// and where it leaves the mark.
struct SyncCase
{
    // Becomes the last part of the test's name, so it must be unique in the suite and hold only
    // letters, digits and underscores.
    const char* name;
    std::uint32_t markBefore;
    QByteArray exchange; // the server's part after SELECT
    // Compared in order, so a UID handed on twice or out of turn fails the case too.
    std::vector<std::uint32_t> handedOn;
    // The last UID before the first gap, which can be lower than the highest UID handed on: with 1
    // and 3 read and 2 missing it is 1.
    std::uint32_t markAfter;
    const char* searchSent; // the UID SEARCH the client sends; empty: none
    const char* logSays;    // empty: the log says nothing of unread replies
};

// GoogleTest finds this by argument type and prints the name in failure messages; otherwise it
// would dump the bytes of the struct.
void PrintTo(const SyncCase& c, std::ostream* os)
{
    *os << c.name;
}

class ImapSyncMark : public ImapScriptedServerTest, public ::testing::WithParamInterface<SyncCase>
{
};

// Runs one sync with a store that lives in a local variable, so the mark the sync saves can be
// read back afterwards. The mark may not pass a message whose reply was missing or unreadable,
// since nothing at or below it is asked for again.
TEST_P(ImapSyncMark, MovesOnlyOverUidsHandedOn)
{
    const SyncCase& c = GetParam();
    const MailServices services = Scripted(kSignedIn + kSelected + c.exchange);
    ImapFolderSyncState state{7, c.markBefore};
    ImapFolderSyncStore store;
    store.load = [&state](ImapFolderSyncState& s, CString&) {
        s = state;
        return true;
    };
    // Writes back into the same variable that load reads. If the sync never saves, the mark stays
    // at markBefore, which is what the case starting at the highest UID expects.
    store.save = [&state](const ImapFolderSyncState& s, CString&) {
        state = s;
        return true;
    };
    std::vector<std::uint32_t> handedOn;
    CString log;
    ASSERT_TRUE(ImapSyncFolderWithStore(
        Settings(), "secret", "INBOX", store,
        [&](const ImapMailMessage& m, std::size_t, std::size_t) {
            handedOn.push_back(ParseImapUid(m.uid));
            return true;
        },
        log, services))
        << log.ToStdString();
    EXPECT_EQ(handedOn, c.handedOn);
    EXPECT_EQ(state.completeThrough, c.markAfter);
    // Tests the first character, so an empty string means that no SEARCH of either form may be
    // sent.
    if (*c.searchSent)
        EXPECT_TRUE(Sent().contains(QByteArray(" UID SEARCH ") + c.searchSent + "\r\n")) << Sent().constData();
    else
        EXPECT_FALSE(Sent().contains("SEARCH")) << Sent().constData();
    if (*c.logSays)
        EXPECT_TRUE(log.q().contains(QString::fromUtf8(c.logSays))) << log.ToStdString();
    else
        EXPECT_FALSE(log.q().contains("could not be read")) << log.ToStdString();
}

// In these scripts A0003 ends the search and A0004 the fetch. The search sets what is expected: it
// lists 1, 2 and 3, so replies carrying UID 0 and 4294967296 leave 2 and 3 unanswered, and the log
// counts 2 of 3 with UID 2 first. A mark of 0 asks for "ALL"; otherwise the range starts one above
// it, as 4294967294 gives "UID 4294967295:*".
INSTANTIATE_TEST_SUITE_P(
    Cases, ImapSyncMark,
    ::testing::Values(SyncCase{"EveryReplyReadMovesTheMarkToTheTop",
                               0,
                               "* SEARCH 1 2 3\r\nA0003 OK Search completed.\r\n" + HeaderReply(1, "1")
                                   + HeaderReply(2, "2") + HeaderReply(3, "3") + "A0004 OK Fetch completed.\r\n",
                               {1, 2, 3},
                               3,
                               "ALL",
                               ""},
                      // UID 0 and a UID beyond 32 bits cannot be read: messages 2 and 3
                      // stay above the mark and are asked for again.
                      SyncCase{"UnreadableUidsStayAboveTheMark",
                               0,
                               "* SEARCH 1 2 3\r\nA0003 OK Search completed.\r\n" + HeaderReply(1, "1")
                                   + HeaderReply(2, "0") + HeaderReply(3, "4294967296")
                                   + "A0004 OK Fetch completed.\r\n",
                               {1},
                               1,
                               "ALL",
                               "The server's reply for 2 of 3 new messages could not be read (the first is UID 2)"},
                      SyncCase{"AReplyNeverSentStaysAboveTheMark",
                               0,
                               "* SEARCH 1 2 3\r\nA0003 OK Search completed.\r\n" + HeaderReply(1, "1")
                                   + HeaderReply(3, "3") + "A0004 OK Fetch completed.\r\n",
                               {1, 3},
                               1,
                               "ALL",
                               "The server's reply for 1 of 3 new messages could not be read (the first is UID 2)"},
                      SyncCase{"TheHighestUidIsReached",
                               4294967294u,
                               "* SEARCH 4294967295\r\nA0003 OK Search completed.\r\n" + HeaderReply(3, "4294967295")
                                   + "A0004 OK Fetch completed.\r\n",
                               {4294967295u},
                               4294967295u,
                               "UID 4294967295:*",
                               ""},
                      // "UID 4294967296:*" is no set: a server refuses the command.
                      SyncCase{"NothingIsAskedForAfterTheHighestUid", 4294967295u, "", {}, 4294967295u, "", ""}),
    [](const ::testing::TestParamInfo<SyncCase>& row) { return std::string(row.param.name); });

// A server may send FETCH data for messages nobody asked about, so the reply has to be matched by
// its UID and not by its position. The first half puts UID 7 ahead of the wanted 42; the second
// sends UID 7 alone.
TEST_F(ImapScriptedServerTest, SavedEmlIsTheMessageAskedForNotAnotherTheServerSent)
{
    const QString path = TestFolders::Root() + QStringLiteral("/saved.eml");
    CString log;
    {
        // Both literal lengths are byte counts: "not this one" is 12, and "the one" with two line
        // ends is 7 + 4 = 11.
        const MailServices services = Scripted(kSignedIn + kSelected
                                               + "* 1 FETCH (UID 7 BODY[] {12}\r\nnot this one)\r\n"
                                                 "* 2 FETCH (UID 42 BODY[] {11}\r\nthe one\r\n\r\n)\r\n"
                                                 "A0003 OK Fetch completed.\r\n");
        ASSERT_TRUE(ImapSaveMessageAsEml(Settings(), "secret", "INBOX", "42", path, log, services))
            << log.ToStdString();
        // BODY.PEEK[] fetches the message without setting \Seen, so saving a copy does not mark it
        // as read.
        EXPECT_TRUE(Sent().contains("A0003 UID FETCH 42 (UID BODY.PEEK[])\r\n")) << Sent().constData();
        EXPECT_EQ(ReadFileBytes(path), "the one\r\n\r\n");
    }
    // Both halves use the same host, so the pooled session of the first would answer the second
    // from its finished script. The file has to go as well, or the check that a failed save leaves
    // none would find the old one.
    CloseAllImapSessions();
    QFile::remove(path);
    {
        // With only a foreign UID in the reply, the save must fail as if the message were empty
        // and must not create the file.
        const MailServices services = Scripted(kSignedIn + kSelected
                                               + "* 1 FETCH (UID 7 BODY[] {12}\r\nnot this one)\r\n"
                                                 "A0003 OK Fetch completed.\r\n");
        EXPECT_FALSE(ImapSaveMessageAsEml(Settings(), "secret", "INBOX", "42", path, log, services));
        EXPECT_TRUE(log.q().contains("The server returned an empty message.")) << log.ToStdString();
        EXPECT_FALSE(QFile::exists(path));
    }
}

// A server without MOVE: the messages are copied, flagged \Deleted and
// expunged, by UID where UIDPLUS allows, else by a plain EXPUNGE. A step the
// server refuses fails the move, and the copies are taken back: the
// originals lose \Deleted and the copies are expunged from the target.
// The server's answers while a failed move takes its copies back.
const QByteArray kMoveTakenBack = "A0006 OK Store completed.\r\n* 2 EXISTS\r\nA0007 OK [READ-WRITE] Selected.\r\n"
                                  "A0008 OK Store completed.\r\nA0009 OK Expunged.\r\n";

struct MoveCase
{
    const char* name;
    // Sent in the greeting and again in the login reply, so the client sees the same list
    // whichever it goes by. No case lists MOVE.
    QByteArray capabilities;
    QByteArray afterCopy; // the server's part after the COPY
    // Compared as a prefix of what follows the COPY, tags included, so the order of the commands
    // is checked as well as their text.
    const char* rest;     // what the client sends after the COPY
    bool moved;
};

void PrintTo(const MoveCase& c, std::ostream* os)
{
    *os << c.name;
}

class ImapMoveWithoutMove : public ImapScriptedServerTest, public ::testing::WithParamInterface<MoveCase>
{
};

// The UIDs are passed as 6, 5 but copied as the set 5:6. COPYUID pairs 5:6 with 20:21, so 5 became
// 20 and 6 became 21, and newUids is expected in that order, not in the caller's. When the move
// fails it must be empty, because the copies it would name have been removed.
TEST_P(ImapMoveWithoutMove, CopiesFlagsAndExpungesTheOriginals)
{
    const MoveCase& c = GetParam();
    const MailServices services =
        Scripted("* OK [CAPABILITY " + c.capabilities + "] ready\r\nA0001 OK [CAPABILITY " + c.capabilities
                 + "] Logged in\r\n" + kSelected + "A0003 OK [COPYUID 7 5:6 20:21] Copy completed.\r\n" + c.afterCopy);
    CString log;
    std::vector<CString> newUids;
    EXPECT_EQ(ImapMoveMessages(Settings(), "secret", "INBOX", "Archive", {"6", "5"}, log, &newUids, services), c.moved)
        << log.ToStdString();
    EXPECT_EQ(newUids, c.moved ? (std::vector<CString>{"20", "21"}) : std::vector<CString>())
        << "a failed move leaves no copies behind";
    const QByteArray sent = Sent();
    // Skips the login and SELECT. The assertion below stops the test if the COPY was never sent,
    // before the position is used.
    const qsizetype copy = sent.indexOf("A0003 ");
    ASSERT_GE(copy, 0) << sent.constData();
    EXPECT_TRUE(sent.mid(copy).startsWith(QByteArray("A0003 UID COPY 5:6 \"Archive\"\r\n") + c.rest))
        << sent.constData();
    EXPECT_FALSE(sent.contains("MOVE")) << sent.constData();
    if (!QByteArray(c.rest).contains("EXPUNGE")) {
        EXPECT_FALSE(sent.contains("EXPUNGE")) << "nothing is expunged that was not flagged: " << sent.constData();
    }
    EXPECT_EQ(log.q().contains("IMAP move messages failed"), !c.moved) << log.ToStdString();
    EXPECT_EQ(log.q().contains("The copies made in the target folder were removed again"), !c.moved)
        << log.ToStdString();
}

// Taking the copies back needs a second SELECT, because they lie in "Archive" while the originals
// lie in INBOX. \Deleted comes off 5:6 first, while INBOX is still selected, then 20:21 are
// flagged and expunged in the target. A refused STORE goes the same way, but with no expunge tried
// its clean-up starts at A0005 instead of A0006, so it cannot share kMoveTakenBack.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImapMoveWithoutMove,
    ::testing::Values(MoveCase{"WithUidPlus", "IMAP4rev1 UIDPLUS",
                               "A0004 OK Store completed.\r\n* 5 EXPUNGE\r\n* 5 EXPUNGE\r\nA0005 OK Expunged.\r\n",
                               "A0004 UID STORE 5:6 +FLAGS.SILENT (\\Deleted)\r\nA0005 UID EXPUNGE 5:6\r\n", true},
                      MoveCase{"WithoutUidPlus", "IMAP4rev1",
                               "A0004 OK Store completed.\r\n* 5 EXPUNGE\r\n* 5 EXPUNGE\r\nA0005 OK Expunged.\r\n",
                               "A0004 UID STORE 5:6 +FLAGS.SILENT (\\Deleted)\r\nA0005 EXPUNGE\r\n", true},
                      MoveCase{"ExpungeRefused", "IMAP4rev1 UIDPLUS",
                               "A0004 OK Store completed.\r\nA0005 NO Expunge failed.\r\n" + kMoveTakenBack,
                               "A0004 UID STORE 5:6 +FLAGS.SILENT (\\Deleted)\r\nA0005 UID EXPUNGE 5:6\r\n"
                               "A0006 UID STORE 5:6 -FLAGS.SILENT (\\Deleted)\r\nA0007 SELECT \"Archive\"\r\n"
                               "A0008 UID STORE 20:21 +FLAGS.SILENT (\\Deleted)\r\nA0009 UID EXPUNGE 20:21\r\n",
                               false},
                      MoveCase{"StoreRefused", "IMAP4rev1 UIDPLUS",
                               "A0004 NO Store failed.\r\nA0005 OK Store completed.\r\n* 2 EXISTS\r\n"
                               "A0006 OK [READ-WRITE] Selected.\r\nA0007 OK Store completed.\r\nA0008 OK Expunged.\r\n",
                               "A0004 UID STORE 5:6 +FLAGS.SILENT (\\Deleted)\r\n"
                               "A0005 UID STORE 5:6 -FLAGS.SILENT (\\Deleted)\r\nA0006 SELECT \"Archive\"\r\n"
                               "A0007 UID STORE 20:21 +FLAGS.SILENT (\\Deleted)\r\nA0008 UID EXPUNGE 20:21\r\n",
                               false}),
    [](const ::testing::TestParamInfo<MoveCase>& row) { return std::string(row.param.name); });

// Deleting messages another client removed first is what the user wanted:
// only a message still there, or one whose existence cannot be checked,
// makes the delete fail.
struct DeleteCase
{
    const char* name;
    std::vector<CString> uids;
    // Starts at tag A0004, one tagged reply for each existence check.
    QByteArray afterStore; // the server's part after the refused STORE
    QByteArray checks;     // the existence checks the client sends
    bool deleted;
};

void PrintTo(const DeleteCase& c, std::ostream* os)
{
    *os << c.name;
}

class ImapDeleteGone : public ImapScriptedServerTest, public ::testing::WithParamInterface<DeleteCase>
{
};

// The STORE is refused with NONEXISTENT in every case, yet the outcomes differ: the response code
// alone decides nothing, only the searches that follow it do. The log must report a failure
// exactly when the function returns false.
TEST_P(ImapDeleteGone, AMessageAlreadyGoneCountsAsDeleted)
{
    const DeleteCase& c = GetParam();
    const MailServices services =
        Scripted(kSignedIn + kSelected + "A0003 NO [NONEXISTENT] No such message.\r\n" + c.afterStore);
    CString log;
    EXPECT_EQ(ImapDeleteMessages(Settings(), "secret", "INBOX", c.uids, log, services), c.deleted) << log.ToStdString();
    const QByteArray sent = Sent();
    const qsizetype store = sent.indexOf("A0003 ");
    ASSERT_GE(store, 0) << sent.constData();
    EXPECT_TRUE(sent.mid(store).startsWith("A0003 UID STORE " + FormatImapUidSet(ValidUidsOf(c.uids))
                                           + " +FLAGS.SILENT (\\Deleted)\r\n" + c.checks))
        << sent.constData();
    // Holds even when the delete counts as done: nothing was flagged by this client, so there is
    // nothing for it to expunge.
    EXPECT_FALSE(sent.contains("EXPUNGE")) << "nothing is expunged after a refused store";
    EXPECT_EQ(log.q().contains("IMAP delete messages failed"), !c.deleted) << log.ToStdString();
}

// A bare "* SEARCH" means the UID is gone, and one that repeats the number means it is still
// there. Each UID gets a search of its own in the caller's order, so 12, 9 is checked as 12:12 and
// then 9:9. With 9 gone and 12 found, the whole delete fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImapDeleteGone,
    ::testing::Values(
        DeleteCase{
            "AlreadyGone", {"9"}, "* SEARCH\r\nA0004 OK Search completed.\r\n", "A0004 UID SEARCH UID 9:9\r\n", true},
        DeleteCase{
            "StillThere", {"9"}, "* SEARCH 9\r\nA0004 OK Search completed.\r\n", "A0004 UID SEARCH UID 9:9\r\n", false},
        // A check that fails proves nothing gone.
        DeleteCase{
            "CheckRefused", {"9"}, "A0004 NO [SERVERBUG] Search failed.\r\n", "A0004 UID SEARCH UID 9:9\r\n", false},
        // Every message is checked, not only the first.
        DeleteCase{"OneOfTwoStillThere",
                   {"9", "12"},
                   "* SEARCH\r\nA0004 OK Search completed.\r\n"
                   "* SEARCH 12\r\nA0005 OK Search completed.\r\n",
                   "A0004 UID SEARCH UID 9:9\r\nA0005 UID SEARCH UID 12:12\r\n",
                   false},
        DeleteCase{"BothGone",
                   {"12", "9"},
                   "* SEARCH\r\nA0004 OK Search completed.\r\n"
                   "* SEARCH\r\nA0005 OK Search completed.\r\n",
                   "A0004 UID SEARCH UID 12:12\r\nA0005 UID SEARCH UID 9:9\r\n",
                   true}),
    [](const ::testing::TestParamInfo<DeleteCase>& row) { return std::string(row.param.name); });

} // namespace
