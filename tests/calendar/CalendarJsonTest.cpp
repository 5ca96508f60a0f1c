/*
 * Checks the calendar's JSON and URL text helpers on literal inputs. Escaped text goes back
 * through ParseJsonObjectText and ReadJsonTextField, so that writing and reading are tested
 * against each other. The other tests read typed members with a fallback value, feed in replies
 * that hold no object, and cut raw reply bytes at a limit.
 */
#include "calendar/CalendarJson.h"

#include <QtCore/QJsonDocument>

#include <gtest/gtest.h>

namespace {

struct CalendarJsonEscapeRow
{
    // Becomes the suffix of the test's name, where GoogleTest accepts letters, digits and
    // underscores.
    const char* name;
    const char16_t* text;
    const char* escaped; // UTF-8
};

class CalendarJsonEscapeTest : public ::testing::TestWithParam<CalendarJsonEscapeRow>
{
};

// What the escaper writes must be read back by a real JSON parser as the
// text it started from.
TEST_P(CalendarJsonEscapeTest, EscapesAndReadsBack)
{
    const CalendarJsonEscapeRow& row = GetParam();
    const CString text(row.text);
    const CString escaped = JsonEscapeText(text);
    EXPECT_EQ(escaped.ToUtf8(), QByteArray(row.escaped));
    QJsonObject object;
    // An ASSERT, since the read below means nothing if the escaped text broke the JSON around it.
    ASSERT_TRUE(ParseJsonObjectText("{\"v\":\"" + escaped.ToUtf8() + "\"}", object));
    EXPECT_EQ(ReadJsonTextField(object, "v"), text);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CalendarJsonEscapeTest,
    ::testing::Values(CalendarJsonEscapeRow{"plain", u"Dentist", "Dentist"},
                      CalendarJsonEscapeRow{"short_forms", u"a\bb\tc\nd\fe\rf", "a\\bb\\tc\\nd\\fe\\rf"},
                      CalendarJsonEscapeRow{"quote_and_backslash", u"say \"hi\" C:\\x", "say \\\"hi\\\" C:\\\\x"},
                      CalendarJsonEscapeRow{"other_controls", u"\u0001\u001f", "\\u0001\\u001f"},
                      CalendarJsonEscapeRow{"slash_stays", u"a/b", "a/b"},
                      CalendarJsonEscapeRow{"non_ascii_passes", u"Caf\u00e9 \U0001F600",
                                            "Caf\xc3\xa9 \xf0\x9f\x98\x80"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(CalendarJsonTest, UrlEncodesUtf8BytesAndKeepsTheUnreservedOnes)
{
    EXPECT_EQ(UrlEncodeUtf8(CString(L"AZaz09-._~")), CString(L"AZaz09-._~"));
    // A space becomes %20 and not a plus sign; a real plus becomes %2B, so the two stay apart.
    EXPECT_EQ(UrlEncodeUtf8(CString(L"a b+c/d@e=f&g")), CString(L"a%20b%2Bc%2Fd%40e%3Df%26g"));
    EXPECT_EQ(UrlEncodeUtf8(CString(u"\u00e9")), CString(L"%C3%A9"));
    // The percent sign is encoded too: %2F turns into %252F. Text that is already encoded gets
    // encoded a second time, so callers must pass it raw.
    EXPECT_EQ(UrlEncodeUtf8(CString(L"4/0Ab%2F")), CString(L"4%2F0Ab%252F"));
}

TEST(CalendarJsonTest, ReadsMembersOnlyOfTheirOwnObject)
{
    QJsonObject event;
    ASSERT_TRUE(ParseJsonObjectText(R"({"summary":"Ask about \"location\": \"Room 5\"","description":"x",
        "reminders":{"useDefault":false,"overrides":[{"method":"email","minutes":30}]},
        "count":"12","big":1e12,"half":2.5,"flag":"true"})",
                                    event));
    // The summary's text contains a quoted "location" with a colon, which a plain text search
    // would take for a member.
    EXPECT_EQ(ReadJsonTextField(event, "location"), CString(L""));
    // This member exists, but two levels down, in an element of the overrides array.
    EXPECT_EQ(ReadJsonTextField(event, "method"), CString(L""));
    const QJsonObject reminders = ReadJsonObjectField(event, "reminders");
    // The default is true here, so false can only come from the member itself.
    EXPECT_FALSE(ReadJsonBoolField(reminders, "useDefault", true));
    EXPECT_TRUE(ReadJsonBoolField(event, "flag", true)) << "a text is no boolean: the default";
    EXPECT_FALSE(ReadJsonBoolField(event, "flag", false));
    const QJsonArray overrides = ReadJsonArrayField(reminders, "overrides");
    ASSERT_EQ(overrides.size(), 1);
    EXPECT_EQ(ReadJsonIntField(overrides.at(0).toObject(), "minutes", -1), 30);
    EXPECT_EQ(ReadJsonIntField(event, "count", -1), 12);
    // 1e12 does not fit a 32-bit int and 2.5 is no whole number: both give the default, while the
    // text "12" above counts as a number.
    EXPECT_EQ(ReadJsonIntField(event, "big", -1), -1);
    EXPECT_EQ(ReadJsonIntField(event, "half", -1), -1);
    EXPECT_EQ(ReadJsonIntField(event, "summary", -1), -1);
    EXPECT_TRUE(ReadJsonArrayField(event, "summary").isEmpty());
}

TEST(CalendarJsonTest, RefusesTextThatIsNoObject)
{
    QJsonObject object;
    for (const char* text : {"", "<html>Bad gateway</html>", "[1,2]", "{\"a\":1", "\"text\""}) {
        EXPECT_FALSE(ParseJsonObjectText(text, object)) << text;
        // A refused text must leave nothing half read behind, such as the member "a" of the
        // unclosed object.
        EXPECT_TRUE(object.isEmpty()) << text;
    }
}

TEST(CalendarJsonTest, ExcerptCutsBytesTrimsAndDropsACutSequence)
{
    EXPECT_EQ(DecodeReplyExcerpt("  {\"error\":\"x\"}  \n", 900), CString(L"{\"error\":\"x\"}"));
    EXPECT_EQ(DecodeReplyExcerpt("abcdef", 3), CString(L"abc"));
    // "é" is two bytes; a cut after its first byte leaves it out.
    EXPECT_EQ(DecodeReplyExcerpt("ab\xc3\xa9z", 3), CString(L"ab"));
    EXPECT_EQ(DecodeReplyExcerpt("ab\xc3\xa9z", 4), CString(u"ab\u00e9"));
    // A four-byte sequence cut after three bytes.
    EXPECT_EQ(DecodeReplyExcerpt("a\xf0\x9f\x98\x80", 4), CString(L"a"));
    EXPECT_EQ(DecodeReplyExcerpt("a\xf0\x9f\x98\x80", 5), CString(u"a\U0001F600"));
}

} // namespace
