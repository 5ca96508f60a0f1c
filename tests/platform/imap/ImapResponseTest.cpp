/*
 * Checks how the bytes of an IMAP server become ImapResponse values. Bytes are appended to
 * CImapResponseReader in pieces of arbitrary size, Next cuts one finished response at a time, and
 * ParseImapResponse turns it into a status, data or a continuation. The parser takes either one
 * contiguous byte array or an ImapResponseBytes with the literals held apart from the lines, and
 * both routes must give equal results. The reader keeps state between calls: unfinished input, a
 * lasting refusal once a limit is passed, and a filter that can skip literals. Small builders at
 * the top make the expected values.
 */
#include "platform/imap/ImapResponse.h"

#include <gtest/gtest.h>

#include <string>

namespace {

ImapValue Atom(const char* text)
{
    return ImapValue{ImapValue::Kind::Atom, text, {}};
}
// Quoted strings and literals both come out as this kind, so a row expects the same value
// whichever form the server chose.
ImapValue Str(const QByteArray& text)
{
    return ImapValue{ImapValue::Kind::String, text, {}};
}
// NIL is a kind of its own and differs from an empty string: a literal of zero bytes is expected
// as Str(""), not as Nil().
ImapValue Nil()
{
    return ImapValue{ImapValue::Kind::Nil, {}, {}};
}
ImapValue List(std::vector<ImapValue> items)
{
    return ImapValue{ImapValue::Kind::List, {}, std::move(items)};
}
ImapResponse Status(ImapResponse::Kind kind, const char* tag, const char* status, const char* code, const char* text)
{
    ImapResponse r;
    r.kind = kind;
    r.tag = tag;
    r.status = status;
    r.code = code;
    r.text = text;
    return r;
}
// The kind stays at its default here, so the rows for untagged data also rely on a default
// response having the kind the parser reports for them.
ImapResponse Data(std::vector<ImapValue> data)
{
    ImapResponse r;
    r.data = std::move(data);
    return r;
}
ImapResponse Continuation(const char* text)
{
    ImapResponse r;
    r.kind = ImapResponse::Kind::Continuation;
    r.text = text;
    return r;
}

const auto kTagged = ImapResponse::Kind::Tagged;
const auto kUntagged = ImapResponse::Kind::Untagged;

// The first response the reader cuts from bytes given in one piece.
bool ReadOne(const QByteArray& bytes, ImapResponseBytes& out)
{
    CImapResponseReader reader;
    reader.Append(bytes);
    // The reader lives only for this call, so bytes after the first response would be lost; the
    // rows that use it hold at most one response each. False means that no finished response could
    // be cut.
    return reader.Next(out);
}

struct ParseRow
{
    const char* name;
    QByteArray bytes;
    ImapResponse expected;
};

// Every row is parsed twice, straight from the contiguous bytes and again from what the reader
// cut, and has to match the same expected value both times.
TEST(ImapResponseParser, ReadsEveryKindOfResponse)
{
    // The literal rows show that the announced count alone decides where a literal ends. For {9}
    // the content is a, ), CR, LF, (, b, a quote, CR, LF: nine bytes, so neither the parentheses
    // nor the line ends in it act as syntax, and parsing resumes at " UID 4)".
    const ParseRow rows[] = {
        {"tagged OK with a response code", "A0001 OK [READ-WRITE] Select completed.\r\n",
         Status(kTagged, "A0001", "OK", "READ-WRITE", "Select completed.")},
        {"tagged status words in any case", "a2 no [AUTHENTICATIONFAILED] Invalid credentials\r\n",
         Status(kTagged, "a2", "NO", "AUTHENTICATIONFAILED", "Invalid credentials")},
        {"tagged BAD without a code", "A0003 BAD Error in IMAP command\r\n",
         Status(kTagged, "A0003", "BAD", "", "Error in IMAP command")},
        {"untagged status with a code and arguments", "* OK [COPYUID 38505 304,319:320 3956:3958] Moved\r\n",
         Status(kUntagged, "", "OK", "COPYUID 38505 304,319:320 3956:3958", "Moved")},
        {"code with a list inside", "* NO [BADCHARSET (US-ASCII UTF-8)] Unsupported\r\n",
         Status(kUntagged, "", "NO", "BADCHARSET (US-ASCII UTF-8)", "Unsupported")},
        {"code without text", "* OK [UIDVALIDITY 3857529045]\r\n",
         Status(kUntagged, "", "OK", "UIDVALIDITY 3857529045", "")},
        {"BYE", "* BYE Logging out\r\n", Status(kUntagged, "", "BYE", "", "Logging out")},
        {"PREAUTH greeting", "* PREAUTH [CAPABILITY IMAP4rev1] Logged in as anna\r\n",
         Status(kUntagged, "", "PREAUTH", "CAPABILITY IMAP4rev1", "Logged in as anna")},
        {"numbered data", "* 23 EXISTS\r\n", Data({Atom("23"), Atom("EXISTS")})},
        {"NIL and a quoted name", "* LIST (\\Noselect \\HasChildren) NIL \"Shared\"\r\n",
         Data({Atom("LIST"), List({Atom("\\Noselect"), Atom("\\HasChildren")}), Nil(), Str("Shared")})},
        {"nil in any case", "* LIST () nil \"x\"\r\n", Data({Atom("LIST"), List({}), Nil(), Str("x")})},
        {"quoted escapes", "* LIST () \"\\\\\" \"say \\\"hi\\\"\"\r\n",
         Data({Atom("LIST"), List({}), Str("\\"), Str("say \"hi\"")})},
        {"nested lists", "* 1 FETCH (FLAGS (\\Seen) BODYSTRUCTURE ((\"text\" \"plain\" NIL) \"mixed\"))\r\n",
         Data({Atom("1"), Atom("FETCH"),
               List({Atom("FLAGS"), List({Atom("\\Seen")}), Atom("BODYSTRUCTURE"),
                     List({List({Str("text"), Str("plain"), Nil()}), Str("mixed")})})})},
        {"literal holding line ends and parentheses", "* 1 FETCH (BODY[] {9}\r\na)\r\n(b\"\r\n UID 4)\r\n",
         Data({Atom("1"), Atom("FETCH"), List({Atom("BODY[]"), Str("a)\r\n(b\"\r\n"), Atom("UID"), Atom("4")})})},
        {"non-synchronising literal", "* 1 FETCH (BODY[] {3+}\r\nabc)\r\n",
         Data({Atom("1"), Atom("FETCH"), List({Atom("BODY[]"), Str("abc")})})},
        {"empty literal", "* 1 FETCH (BODY[] {0}\r\n)\r\n",
         Data({Atom("1"), Atom("FETCH"), List({Atom("BODY[]"), Str("")})})},
        {"section names with spaces stay one atom", "* 2 FETCH (BODY[HEADER.FIELDS (FROM TO)] {2}\r\nab)\r\n",
         Data({Atom("2"), Atom("FETCH"), List({Atom("BODY[HEADER.FIELDS (FROM TO)]"), Str("ab")})})},
        {"eight-bit bytes in a quoted string", "* LIST () \"/\" \"Entw\xc3\xbcrfe\"\r\n",
         Data({Atom("LIST"), List({}), Str("/"), Str("Entw\xc3\xbcrfe")})},
        // "[" is an atom character outside a section: folder names carry it unquoted.
        {"unquoted name with an unclosed bracket", "* LIST (\\HasNoChildren) \".\" Test[1\r\n",
         Data({Atom("LIST"), List({Atom("\\HasNoChildren")}), Str("."), Atom("Test[1")})},
        {"unquoted name starting with a bracket", "* LIST () \".\" [Work\r\n",
         Data({Atom("LIST"), List({}), Str("."), Atom("[Work")})},
        {"unquoted name with a closed bracket", "* LIST () \".\" Re[2]\r\n",
         Data({Atom("LIST"), List({}), Str("."), Atom("Re[2]")})},
        {"partial fetch of a section", "* 3 FETCH (BODY[]<0> {1}\r\nx)\r\n",
         Data({Atom("3"), Atom("FETCH"), List({Atom("BODY[]<0>"), Str("x")})})},
        {"continuation with text", "+ Ready for literal data\r\n", Continuation("Ready for literal data")},
        {"bare continuation", "+\r\n", Continuation("")},
    };
    for (const ParseRow& row : rows) {
        SCOPED_TRACE(row.name);
        ImapResponse parsed;
        // A failed ASSERT leaves the whole test, so the rows after it are not run; the trace names
        // the row that stopped it.
        ASSERT_TRUE(ParseImapResponse(row.bytes, parsed)) << row.bytes.toStdString();
        EXPECT_EQ(parsed, row.expected);
        // The client's path: the reader holds the literals apart and the parser takes them.
        ImapResponseBytes held;
        ASSERT_TRUE(ReadOne(row.bytes, held));
        // WireForm has to put each literal back behind its announcement and give the received
        // bytes exactly. The check stands before the parse below, because that call is handed the
        // held bytes with std::move.
        EXPECT_EQ(held.WireForm(), row.bytes);
        ImapResponse fromHeld;
        ASSERT_TRUE(ParseImapResponse(std::move(held), fromHeld));
        EXPECT_EQ(fromHeld, row.expected);
    }
}

TEST(ImapResponseParser, RefusesGarbageCleanly)
{
    const struct
    {
        const char* name;
        QByteArray bytes;
    } rows[] = {
        {"nothing", ""},
        {"an empty line", "\r\n"},
        {"an untagged line without anything", "*\r\n"},
        {"tagged data instead of a status", "A0001 (unbalanced\r\n"},
        {"an unclosed list", "* 1 FETCH (FLAGS (\\Seen)\r\n"},
        {"a stray closing parenthesis", "* )\r\n"},
        {"an unterminated quoted string", "* LIST () \"/\" \"open\r\n"},
        {"a quoted string cut after a backslash", "* LIST () \"/\" \"open\\"},
        {"a literal longer than what came", "* 1 FETCH (BODY[] {10}\r\nshort)\r\n"},
        {"a literal of no number", "* 1 FETCH (BODY[] {x}\r\nab)\r\n"},
        {"a literal announcement without its line end", "* 1 FETCH (BODY[] {2}ab)\r\n"},
        {"an unclosed response code", "* OK [UIDVALIDITY 5\r\n"},
        {"an unclosed section", "* 1 FETCH (BODY[HEADER {2}\r\nab)\r\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ImapResponse parsed;
        EXPECT_FALSE(ParseImapResponse(row.bytes, parsed)) << ::testing::PrintToString(parsed);
        ImapResponseBytes held;
        // The reader need not cut a response from a malformed row. With {10} only eight bytes
        // follow, "short)" and a line end, so it goes on waiting and ReadOne returns false. That
        // counts as refused; only a response that was cut must then be turned down by the parser.
        if (ReadOne(row.bytes, held)) {
            EXPECT_FALSE(ParseImapResponse(std::move(held), parsed)) << ::testing::PrintToString(parsed);
        }
    }
}

// The bounds are those of an unsigned 32-bit number: 4294967295 is the last one accepted and
// 4294967296 must be refused, not wrapped to 0. Only atoms convert, so the string "12" is refused
// although its text is a number.
TEST(ImapResponseParser, NumbersAreUnsignedThirtyTwoBits)
{
    const struct
    {
        const char* name;
        ImapValue value;
        bool ok;
        // Read only for rows with ok set; in the others the 0 is a filler.
        std::uint32_t number;
    } rows[] = {
        {"zero", Atom("0"), true, 0},
        {"largest", Atom("4294967295"), true, 4294967295u},
        {"one too large", Atom("4294967296"), false, 0},
        {"negative", Atom("-1"), false, 0},
        {"not a number", Atom("EXISTS"), false, 0},
        {"a string is no number", Str("12"), false, 0},
        {"NIL is no number", Nil(), false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // No row expects 7, so finding it afterwards proves that a refused conversion wrote
        // nothing.
        std::uint32_t number = 7;
        EXPECT_EQ(row.value.ToUInt32(number), row.ok);
        EXPECT_EQ(number, row.ok ? row.number : 7u) << "a refused value leaves the output alone";
    }
}

// The responses of one stream, as the reader cuts them when the bytes
// arrive in pieces of the given size.
std::vector<QByteArray> Cut(const QByteArray& stream, int pieceSize)
{
    CImapResponseReader reader;
    std::vector<QByteArray> out;
    for (qsizetype i = 0; i < stream.size(); i += pieceSize) {
        reader.Append(stream.mid(i, pieceSize));
        // One piece can finish several responses, so Next is called until it returns false. In
        // pieces of 4096 the whole test stream arrives at once and this loop has to bring out all
        // of its responses.
        QByteArray response;
        while (reader.Next(response))
            out.push_back(response);
    }
    return out;
}

TEST(ImapResponseReader, CutsTheSameResponsesHoweverTheBytesArrive)
{
    // The contents are chosen to look like announcements where there are none. The {21} literal
    // holds a line ending in {5}, which is only text, and the quoted "{5}" is a folder name. The
    // {4} literal consists of two line ends, which must not end the response.
    const std::vector<QByteArray> responses = {
        "* OK [CAPABILITY IMAP4rev1 LITERAL+] ready\r\n",
        "* 1 FETCH (UID 7 BODY[HEADER] {21}\r\nSubject: a {5}\r\nb\r\n\r\n)\r\n",
        "* 2 FETCH (BODY[1] {4}\r\n\r\n\r\n BODY[2] {3+}\r\nxyz)\r\n",
        "* LIST () \"/\" \"{5}\"\r\n",
        "+ go on\r\n",
        "A0001 OK Fetch completed.\r\n",
    };
    QByteArray stream;
    for (const QByteArray& r : responses)
        stream += r;
    // Pieces of one byte split every CRLF and every announcement, while 4096 brings the whole
    // stream in one call; the sizes between them move the cuts to other places.
    for (const int pieceSize : {1, 2, 3, 5, 7, 64, 4096}) {
        SCOPED_TRACE("pieces of " + std::to_string(pieceSize));
        EXPECT_EQ(Cut(stream, pieceSize), responses);
    }
}

TEST(ImapResponseReader, WaitsForTheRestOfALiteral)
{
    CImapResponseReader reader;
    QByteArray response;
    // Four of the ten announced bytes are here; the next piece brings the other six and the
    // closing parenthesis.
    reader.Append("* 1 FETCH (BODY[] {10}\r\n0123");
    EXPECT_FALSE(reader.Next(response));
    reader.Append("456789)");
    EXPECT_FALSE(reader.Next(response)) << "the line after the literal has not ended yet";
    // This piece ends the first response and begins another. The beginning has to stay in the
    // reader, since its line end only comes with the last Append.
    reader.Append("\r\n* 2 EXISTS");
    ASSERT_TRUE(reader.Next(response));
    EXPECT_EQ(response, "* 1 FETCH (BODY[] {10}\r\n0123456789)\r\n");
    EXPECT_FALSE(reader.Next(response));
    reader.Append("\r\n");
    ASSERT_TRUE(reader.Next(response));
    EXPECT_EQ(response, "* 2 EXISTS\r\n");
}

TEST(ImapResponseReader, HoldsEachLiteralInItsOwnBufferAsItArrives)
{
    CImapResponseReader reader;
    ImapResponseBytes response;
    // The pieces break inside both literals: "ab" waits for its "c", and "01234" for "56789". The
    // second piece also ends one literal and announces the next, so the reader must change from
    // literal to line and back within one Append.
    reader.Append("* 1 FETCH (BODY[HEADER] {3}\r\nab");
    EXPECT_FALSE(reader.Next(response));
    reader.Append("c BODY[] {10}\r\n01234");
    EXPECT_FALSE(reader.Next(response));
    reader.Append("56789 UID 7)\r\nA1 OK done\r\n");
    ASSERT_TRUE(reader.Next(response));
    // The lines keep each announcement with its line end but none of the literal's bytes. The
    // literals stand in the order of their announcements, which is how the parser pairs them.
    EXPECT_EQ(response.lines, "* 1 FETCH (BODY[HEADER] {3}\r\n BODY[] {10}\r\n UID 7)\r\n");
    EXPECT_EQ(response.literals, (std::vector<QByteArray>{"abc", "0123456789"}));
    ImapResponse parsed;
    ASSERT_TRUE(ParseImapResponse(std::move(response), parsed));
    EXPECT_EQ(
        parsed,
        Data({Atom("1"), Atom("FETCH"),
              List({Atom("BODY[HEADER]"), Str("abc"), Atom("BODY[]"), Str("0123456789"), Atom("UID"), Atom("7")})}));
    // The same object was handed over with std::move above and is filled again here. Next has to
    // replace both members, or literals of the first response would show up in this one, which has
    // none.
    ASSERT_TRUE(reader.Next(response));
    EXPECT_EQ(response.lines, "A1 OK done\r\n");
    EXPECT_TRUE(response.literals.empty());

    // A literal the lines do not announce, or of another size, is refused.
    ImapResponseBytes forged{"* 1 FETCH (BODY[] {3}\r\n)\r\n", {"abcd"}};
    // The lines announce three bytes but the held literal has four, so the sizes disagree.
    EXPECT_FALSE(ParseImapResponse(std::move(forged), parsed));
    ImapResponseBytes extra{"* 1 FETCH (UID 3)\r\n", {"abc"}};
    EXPECT_FALSE(ParseImapResponse(std::move(extra), parsed));
}

TEST(ImapResponseReader, RefusesLinesAndLiteralsPastTheLimits)
{
    {
        // The longest line still passes, in pieces as a server sends it.
        CImapResponseReader reader;
        QByteArray response;
        // The prefix "* OK " is five bytes long, which makes the line exactly kMaxImapLineBytes.
        // The line end does not count towards the limit, hence the two extra bytes in the size
        // expected below.
        const QByteArray line = "* OK " + QByteArray(kMaxImapLineBytes - 5, 'a');
        for (qsizetype at = 0; at < line.size(); at += 4096) {
            reader.Append(line.mid(at, 4096));
            EXPECT_FALSE(reader.Next(response));
        }
        reader.Append("\r\n");
        ASSERT_TRUE(reader.Next(response));
        EXPECT_EQ(response.size(), kMaxImapLineBytes + 2);
        EXPECT_TRUE(reader.Error().isEmpty());
    }
    {
        CImapResponseReader reader;
        QByteArray response;
        // With its prefix this line is five bytes over the limit. It is refused before any line
        // end arrives, so an endless line cannot make the reader buffer without bound.
        reader.Append("* OK " + QByteArray(kMaxImapLineBytes, 'a'));
        EXPECT_FALSE(reader.Next(response));
        EXPECT_EQ(reader.Error(), "The IMAP server sent a line longer than 1 MB; the connection was closed.");
        // A refusal is final: the line end that would have completed the line yields no response
        // any more.
        reader.Append("\r\n");
        EXPECT_FALSE(reader.Next(response)) << "nothing after a refusal";
    }
    {
        CImapResponseReader reader;
        QByteArray response;
        // The announced size alone causes the refusal; only three bytes of the literal have come.
        reader.Append("* 1 FETCH (BODY[] {4294967295}\r\nxyz");
        EXPECT_FALSE(reader.Next(response));
        EXPECT_TRUE(reader.Error().startsWith("The IMAP server announced 4294967295 bytes")) << reader.Error().data();
    }
    {
        // The largest literal is awaited, not refused.
        CImapResponseReader reader;
        QByteArray response;
        reader.Append("* 1 FETCH (BODY[] {" + QByteArray::number(kMaxImapLiteralBytes) + "}\r\nxyz");
        EXPECT_FALSE(reader.Next(response));
        // Next returns false both while waiting and after a refusal, so only the empty error shows
        // that a literal of exactly the limit is accepted.
        EXPECT_TRUE(reader.Error().isEmpty());
    }
}

// A literal the filter turns down is skipped as it arrives: the response is
// cut as usual but comes out discarded, and the next one is whole.
TEST(ImapResponseReader, SkipsTheLiteralsItsFilterTurnsDown)
{
    CImapResponseReader reader;
    std::vector<QByteArray> asked;
    // The filter is given the response's lines and returns false to turn its literals down. It can
    // decide by UID here because the UID stands before the first literal in both responses.
    reader.SetLiteralFilter([&asked](const QByteArray& lines) {
        asked.push_back(lines);
        return !lines.contains("UID 9");
    });
    const QByteArray wire = "* 1 FETCH (UID 9 BODY[HEADER] {5}\r\nHead! BODY[] {6}\r\nBody!!)\r\n"
                            "* 2 FETCH (UID 7 BODY[] {3}\r\nabc)\r\n";
    // Both literals of the first response are longer than four bytes, so each skip has to carry on
    // from one Append to the next.
    for (qsizetype at = 0; at < wire.size(); at += 4)
        reader.Append(wire.mid(at, 4));
    ImapResponseBytes first;
    ASSERT_TRUE(reader.Next(first));
    EXPECT_TRUE(first.discarded);
    // "Head!" has five bytes and "Body!!" six, together the 11 skipped.
    EXPECT_EQ(first.skipped, 11);
    // A skipped literal leaves an empty entry, so there is still one entry for each announcement.
    EXPECT_EQ(first.literals, (std::vector<QByteArray>{"", ""}));
    ImapResponseBytes second;
    ASSERT_TRUE(reader.Next(second));
    EXPECT_FALSE(second.discarded);
    EXPECT_EQ(second.literals, std::vector<QByteArray>{"abc"});
    // Only "abc" counts as kept; the 11 skipped bytes do not.
    EXPECT_EQ(reader.LiteralBytesKept(), 3);
    // Asked once per response: a response turned down is not asked again.
    EXPECT_EQ(asked.size(), 2u);
}

} // namespace
