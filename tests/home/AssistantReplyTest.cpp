/*
 * Checks how a model's reply is turned into an action string and a response text. A table of
 * replies runs through ParseAssistantReplyJson, one named test for each row, covering field
 * precedence, escapes and malformed input. A separate test calls ReadReplyField directly to show
 * that a failed lookup leaves the caller's value alone.
 */
#include "home/AssistantReply.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One reply with the result expected from it.
struct ReplyRow
{
    // Becomes the last part of the test's name, so it has to be unique and made of letters, digits
    // or underscores.
    const char* name;
    const char* reply; // UTF-8
    // The expected return value. It is true for a reply that starts with a brace after optional
    // blanks, even if its string is never closed.
    bool isJson;
    // The action name in capitals, followed by "|" and the trimmed argument if there is one. NONE
    // gives an empty string, and its argument is dropped.
    const char* action;
    const char* response;
};

// Empty because it only binds the row type to the parameterized test.
class AssistantReplyTest : public ::testing::TestWithParam<ReplyRow>
{
};

} // namespace

TEST_P(AssistantReplyTest, ReadsTheActionAndTheResponse)
{
    const ReplyRow& row = GetParam();
    // A marker that no reply produces, so the rows with a false result also prove that both
    // outputs were left untouched.
    CString action(L"unset");
    CString response(L"unset");
    ASSERT_EQ(ParseAssistantReplyJson(CString(row.reply), action, response), row.isJson);
    EXPECT_EQ(action, CString(row.action));
    EXPECT_EQ(response, CString(row.response));
}

INSTANTIATE_TEST_SUITE_P(
    Replies, AssistantReplyTest,
    ::testing::Values(
        ReplyRow{"NoneOnlyAnswers", R"({"action":"NONE","argument":"x","response":"You have two tasks."})", true, "",
                 "You have two tasks."},
        ReplyRow{"ActionWithArgument", R"({"action":"show_tasks","argument":" all ","response":"Here."})", true,
                 "SHOW_TASKS|all", "Here."},
        ReplyRow{"LeadingBlanks", "  \r\n {\"action\": \"SHOW_TODOS\" , \"response\" : \"ok\"}", true, "SHOW_TODOS",
                 "ok"},
        ReplyRow{"TextBeforeTheBraceIsNoJson", R"(Sure! {"action":"SHOW_TASKS","response":"ok"})", false, "unset",
                 "unset"},
        ReplyRow{"EmptyReplyIsNoJson", "   ", false, "unset", "unset"},
        ReplyRow{"NameOverAction", R"({"name":"SHOW_TODOS","action":"SHOW_TASKS"})", true, "SHOW_TODOS", ""},
        ReplyRow{"EmptyNameFallsToAction", R"({"name":"","action":"SHOW_TASKS"})", true, "SHOW_TASKS", ""},
        ReplyRow{"ArgumentOverQueryRangeAndDays",
                 R"({"action":"SHOW_AGENDA","query":"q","range":"r","days":"3","argument":"next week"})", true,
                 "SHOW_AGENDA|next week", ""},
        ReplyRow{"EmptyArgumentFallsToQuery", R"({"action":"FIND_MAIL_FROM","argument":"","query":"bob@example.com"})",
                 true, "FIND_MAIL_FROM|bob@example.com", ""},
        ReplyRow{"BareNumber", "{\"action\":\"SHOW_UPCOMING_APPOINTMENTS\",\"days\": 7 ,\"response\":\"\"}", true,
                 "SHOW_UPCOMING_APPOINTMENTS|7", ""},
        ReplyRow{"BareNumberAtTheEnd", "{\"action\":\"SHOW_UPCOMING_APPOINTMENTS\",\"days\":14}", true,
                 "SHOW_UPCOMING_APPOINTMENTS|14", ""},
        ReplyRow{"NullIsEmpty", R"({"action":"SHOW_TASKS","argument":null,"response":NULL,"reply":"From reply."})",
                 true, "SHOW_TASKS", "From reply."},
        ReplyRow{"ResponseFallsToReplyThenAnswer", R"({"response":"","reply":"","answer":"Answered."})", true, "",
                 "Answered."},
        ReplyRow{"NoFieldsAtAll", "{}", true, "", ""},
        ReplyRow{"Escapes", R"({"response":"a\"b\\c\/d\ne\tf\rg\xh"})", true, "", "a\"b\\c/d\ne\tf\rgxh"},
        ReplyRow{"UnicodeEscape", R"({"response":"caf\u00e9 \u00C9t\u00e9"})", true, "", "caf\u00e9 \u00c9t\u00e9"},
        ReplyRow{"SurrogatePair", R"({"response":"smile \ud83d\ude00!"})", true, "", "smile \U0001F600!"},
        ReplyRow{"LoneHighSurrogateStaysAsWritten", R"({"response":"half \ud83d!"})", true, "", "half \\ud83d!"},
        ReplyRow{"LoneLowSurrogateStaysAsWritten", R"({"response":"\ude00"})", true, "", "\\ude00"},
        ReplyRow{"ShortHexStaysAsWritten", R"({"response":"\u00e"})", true, "", "\\u00e"},
        ReplyRow{"UnclosedStringIsNotFound", R"({"response":"never closed)", true, "", ""},
        ReplyRow{"ObjectValueIsNotFound", R"({"response":{"text":"nested"},"answer":"flat"})", true, "", "flat"},
        ReplyRow{"FirstOccurrenceCounts", R"({"response":"first","response":"second"})", true, "", "first"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ReplyField, NotFoundLeavesTheValue)
{
    CString value(L"kept");
    EXPECT_FALSE(ReadReplyField(CString(L"{\"other\":\"x\"}"), CString(L"response"), value));
    // The three replies from here on contain the key but no usable value: no colon, nothing after
    // the colon, and an array.
    EXPECT_FALSE(ReadReplyField(CString(L"{\"response\"}"), CString(L"response"), value));
    EXPECT_FALSE(ReadReplyField(CString(L"{\"response\":   "), CString(L"response"), value));
    EXPECT_FALSE(ReadReplyField(CString(L"{\"response\":[1,2]}"), CString(L"response"), value));
    EXPECT_EQ(value, CString(L"kept"));
    // The key is matched with its quotes: "days" is not found inside "holidays".
    EXPECT_FALSE(ReadReplyField(CString(L"{\"holidays\":3}"), CString(L"days"), value));
}
