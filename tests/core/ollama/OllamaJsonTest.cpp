/*
 * Pins down how text is escaped for JSON, how one field is read out of JSON bytes by its name, and
 * how a byte stream is split into lines. The first three tests walk tables and carry on after a
 * failed row, naming it. The two readers report success by their return value and write through a
 * reference, so the output starts with a marker value that a failed read must leave alone. The
 * last test replays one stream in many cuts and expects the same lines.
 */
#include "core/OllamaJson.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(OllamaJson, EscapesControlCharactersAndKeepsUtf8Raw)
{
    struct Row
    {
        const char* name;
        CString text;
        QByteArray escaped;
    };
    const Row rows[] = {
        {"plain", CString(L"Hello"), "Hello"},
        {"short escapes", CString(L"a\tb\nc\rd\"e\\f"), "a\\tb\\nc\\rd\\\"e\\\\f"},
        {"other controls as four lower-case digits", CString(QString(QChar(0x01)) + QChar(0x1F)), "\\u0001\\u001f"},
        {"backspace and form feed as four digits too", CString(L"\b\f"), "\\u0008\\u000c"},
        {"delete and slash unchanged", CString(QString(QChar(0x7F)) + QLatin1Char('/')), "\x7f/"},
        {"non-ASCII as raw UTF-8", CString(L"\u00e9\u20ac\U0001F600"), "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(JsonEscapeUtf8(row.text), row.escaped) << row.name;
}

TEST(OllamaJson, ReadsTheFirstStringFieldAndDecodesItsEscapes)
{
    struct Row
    {
        const char* name;
        QByteArray reply;
        bool found;
        CString value;
    };
    const Row rows[] = {
        {"plain", R"({"response":"Hi there"})", true, CString(L"Hi there")},
        {"blanks around the colon", "{\"response\" :\n \"x\"}", true, CString(L"x")},
        {"short escapes", R"({"response":"q\"s\/b\\b\bf\fn\nr\rt\t"})", true, CString(L"q\"s/b\\b\bf\fn\nr\rt\t")},
        {"html characters arrive escaped", R"({"response":"\u003cb\u003e \u0026 \u00e9"})", true,
         CString(L"<b> & \u00e9")},
        {"surrogate pair joins", R"({"response":"\ud83d\ude00!"})", true, CString(L"\U0001F600!")},
        {"upper-case hex", R"({"response":"\u00C9"})", true, CString(L"\u00c9")},
        {"lone high surrogate", R"({"response":"a\ud83dz"})", true, CString(L"a\ufffdz")},
        {"lone low surrogate", R"({"response":"a\ude00z"})", true, CString(L"a\ufffdz")},
        {"malformed \\u stays as written", R"({"response":"\u12x4"})", true, CString(L"\\u12x4")},
        {"unknown escape stays as written", R"({"response":"a\qb"})", true, CString(L"a\\qb")},
        {"raw UTF-8", "{\"response\":\"\xc3\xbc\"}", true, CString(L"\u00fc")},
        {"first occurrence wins", R"({"a":{"response":"inner"},"response":"outer"})", true, CString(L"inner")},
        {"an escaped name inside a value is no name", R"({"a":"\"response\"","response":"real"})", true,
         CString(L"real")},
        {"empty value", R"({"response":""})", true, CString(L"")},
        {"missing name", R"({"done":true})", false, CString()},
        {"unterminated value", R"({"response":"abc)", false, CString()},
        {"backslash at the end", "{\"response\":\"abc\\", false, CString()},
        {"no colon", R"({"response")", false, CString()},
    };
    for (const Row& row : rows) {
        // A reply cut off in the middle of the value must not leak the part already decoded, so
        // this text has to survive.
        CString value(L"unchanged");
        EXPECT_EQ(ReadJsonStringField(row.reply, "response", value), row.found) << row.name;
        if (row.found)
            EXPECT_EQ(value, row.value) << row.name;
        else
            EXPECT_EQ(value, L"unchanged") << row.name;
    }
}

TEST(OllamaJson, ReadsUnsignedNumbers)
{
    struct Row
    {
        const char* name;
        QByteArray reply;
        bool found;
        std::uint64_t value;
    };
    // Thirty digits exceed 64 bits and must stop at the maximum instead of wrapping. A minus sign
    // or a quote where the digits should start counts as not found.
    const Row rows[] = {
        {"number", R"({"total":2019393189})", true, 2019393189u},
        {"blanks after the colon", "{\"total\": \t\n42}", true, 42},
        {"zero", R"({"total":0})", true, 0},
        {"beyond 64 bits saturates", R"({"total":123456789012345678901234567890})", true,
         std::numeric_limits<std::uint64_t>::max()},
        {"negative", R"({"total":-5})", false, 0},
        {"string", R"({"total":"5"})", false, 0},
        {"missing", R"({"completed":5})", false, 0},
    };
    for (const Row& row : rows) {
        // Seven differs from the values in the table, so a found 0 is told apart from an output
        // left untouched.
        std::uint64_t value = 7;
        EXPECT_EQ(ReadJsonUnsignedField(row.reply, "total", value), row.found) << row.name;
        EXPECT_EQ(value, row.found ? row.value : 7u) << row.name;
    }
}

TEST(OllamaJson, LineBufferGivesTheSameLinesWhereverTheStreamIsCut)
{
    const QByteArray stream = "{\"status\":\"pulling manifest\"}\n{\"status\":\"x\",\"total\":200,\"completed\":50}\n"
                              "\n{\"status\":\"success\"}\n{\"status\":\"unterminated\"}";
    // The empty entry comes from two newlines in a row and must not be dropped. The last object
    // has no newline, so it stays in the buffer and is missing here.
    const QList<QByteArray> expected = {"{\"status\":\"pulling manifest\"}",
                                        "{\"status\":\"x\",\"total\":200,\"completed\":50}", "",
                                        "{\"status\":\"success\"}"};
    // Two pieces cut at every position, and the whole stream byte by byte.
    for (qsizetype cut = 0; cut <= stream.size() + 1; ++cut) {
        COllamaLineBuffer buffer;
        QList<QByteArray> lines;
        QByteArray line;
        // Takes out all finished lines after each piece, as one piece can complete several lines
        // or none.
        auto feed = [&](const QByteArray& piece) {
            buffer.Append(piece.constData(), static_cast<std::size_t>(piece.size()));
            while (buffer.TakeLine(line))
                lines.append(line);
        };
        // Cuts at 0 and at the full size also feed an empty piece. The one extra value, size + 1,
        // selects the byte-by-byte run.
        if (cut <= stream.size()) {
            feed(stream.left(cut));
            feed(stream.mid(cut));
        } else {
            for (const char c : stream)
                feed(QByteArray(1, c));
        }
        EXPECT_EQ(lines, expected) << "cut at " << cut;
    }
}

} // namespace
