/*
 * Pins down the text format of assistant actions: how a string splits into name and argument,
 * which names each origin may run, and how a compose argument yields recipient, subject and body.
 * The split and compose cases are tables fed to parameterised tests, while the permissions and the
 * two helper functions have plain tests. Parsing is lenient about case and blanks in names and
 * keys, but the text the user wrote keeps its case.
 */
#include "home/AssistantActions.h"

#include <gtest/gtest.h>

#include <string>

// --- The action string -------------------------------------------------------------------------

namespace {

// The name becomes part of the test's name, so it has to be unique within the table and made of
// letters, digits or underscores.
struct SplitRow
{
    const char* name;
    const char* action;
    AssistantActionParts expected;
};

class ActionSplitTest : public ::testing::TestWithParam<SplitRow>
{
};

} // namespace

// A bar wins even when a colon comes earlier: "SHOW_TASKS:x|all" gives the name "SHOW_TASKS:X".
// Only without a bar does "show_tasks:all" split at its colon. The name is trimmed and
// upper-cased; the argument is trimmed but otherwise kept, including later bars and colons.
TEST_P(ActionSplitTest, NameEndsAtTheFirstBarElseAtTheFirstColon)
{
    EXPECT_EQ(SplitAssistantAction(CString(GetParam().action)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Actions, ActionSplitTest,
    ::testing::Values(SplitRow{"Bar", "SHOW_TASKS|all", {L"SHOW_TASKS", L"all"}},
                      SplitRow{"ColonInLowerCase", "show_tasks:all", {L"SHOW_TASKS", L"all"}},
                      SplitRow{"BlanksAroundTheBar", "  SHOW_TASKS | all \n", {L"SHOW_TASKS", L"all"}},
                      SplitRow{"ArgumentKeepsItsBar", "NEW_TASK|a|b", {L"NEW_TASK", L"a|b"}},
                      SplitRow{"ArgumentKeepsItsColonAfterTheBar", "NEW_TASK|Call: Bob", {L"NEW_TASK", L"Call: Bob"}},
                      SplitRow{"ColonBeforeTheBarStaysInTheName", "SHOW_TASKS:x|all", {L"SHOW_TASKS:X", L"all"}},
                      SplitRow{"NameAlone", "SHOW_OVERVIEW", {L"SHOW_OVERVIEW", L""}},
                      SplitRow{"EmptyArgument", "SHOW_TASKS| ", {L"SHOW_TASKS", L""}},
                      SplitRow{"Nothing", "   ", {L"", L""}}),
    [](const auto& row) { return std::string(row.param.name); });

// The model's list is narrower than that of the local rules, so a name can pass for one origin and
// fail for the other. Unknown names, "NONE" and the empty name are refused for both.
TEST(AssistantActionOrigins, AModelRunsOnlyTheApprovedActions)
{
    const struct
    {
        const char* name;
        bool fromRules;
        bool fromModel;
    } rows[] = {
        {"SHOW_TASKS", true, true},
        {"MIGRATE_LEGACY_DATABASES", true, true},
        // A reply, or mail text quoted into the prompt, must not open a
        // password entry.
        {"OPEN_PASSWORD", true, false},
        {"SHOW_OVERVIEW", true, false},
        {"DELETE_MAIL", false, false},
        {"NONE", false, false},
        {"", false, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(IsAssistantActionAllowed(CString(row.name), AssistantActionOrigin::LocalRules), row.fromRules)
            << row.name;
        EXPECT_EQ(IsAssistantActionAllowed(CString(row.name), AssistantActionOrigin::Model), row.fromModel) << row.name;
    }
}

// --- The compose argument ----------------------------------------------------------------------

namespace {

struct ComposeRow
{
    const char* name;
    const char* argument;
    const char* to;
    const char* subject;
    const char* body;
};

class ComposeArgumentTest : public ::testing::TestWithParam<ComposeRow>
{
};

} // namespace

TEST_P(ComposeArgumentTest, GivesRecipientSubjectAndBody)
{
    const ComposeRow& row = GetParam();
    // The old values show that parsing clears fields the argument does not mention: an empty
    // argument must turn all three into empty strings.
    CString to(L"old");
    CString subject(L"old");
    CString body(L"old");
    ParseComposeArgument(CString(row.argument), to, subject, body);
    EXPECT_EQ(to, CString(row.to));
    EXPECT_EQ(subject, CString(row.subject));
    EXPECT_EQ(body, CString(row.body));
}

// The subject stops at the next semicolon, so "subject=Plans; cancelled; body=Sorry" loses
// "cancelled". The body runs to the end and keeps its semicolons. Text without any key is taken as
// the body, and "to" beats "recipient" even when it comes second.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ComposeArgumentTest,
    ::testing::Values(
        ComposeRow{"AllThree", "to=bob@example.com; subject=Lunch; body=See you at noon", "bob@example.com", "Lunch",
                   "See you at noon"},
        ComposeRow{"BareTextIsTheBody", "  'Running late, start without me'  ", "", "",
                   "Running late, start without me"},
        ComposeRow{"RecipientStandsForTo", "recipient=ann@example.com; body=Hi", "ann@example.com", "", "Hi"},
        ComposeRow{"ToWinsOverRecipient", "recipient=ann@example.com; to=bob@example.com", "bob@example.com", "", ""},
        ComposeRow{"KeysInAnyCase", "To=Bob; SUBJECT=Plans; Body=Hi", "Bob", "Plans", "Hi"},
        ComposeRow{"BodyKeepsSemicolons", "to=Bob; body=Bring a; b and c", "Bob", "", "Bring a; b and c"},
        ComposeRow{"SubjectEndsAtASemicolon", "subject=Plans; cancelled; body=Sorry", "", "Plans", "Sorry"},
        ComposeRow{"QuotesAreDropped", "to=\"Bob\"; subject='Lunch'", "Bob", "Lunch", ""},
        ComposeRow{"Empty", "", "", "", ""}),
    [](const auto& row) { return std::string(row.param.name); });

// False has two meanings here: a missing key leaves the value alone, while a key with only blanks
// after it clears the value. A caller that wants to keep an old value cannot rely on the result
// alone.
TEST(ComposeValue, AMissingKeyLeavesTheValueAndAnEmptyOneIsNoValue)
{
    CString value(L"kept");
    EXPECT_FALSE(GetComposeValue(CString(L"subject=Lunch"), CString(L"to="), value));
    EXPECT_EQ(value, CString(L"kept"));
    EXPECT_FALSE(GetComposeValue(CString(L"to= ; subject=Lunch"), CString(L"to="), value));
    EXPECT_EQ(value, CString(L""));
    EXPECT_TRUE(GetComposeValue(CString(L"TO=Bob"), CString(L"to="), value));
    EXPECT_EQ(value, CString(L"Bob"));
}

// A position found in the lower-cased copy must fit the original. Here SHOW starts at position 9;
// if the first letter grew to two characters, the copy would report 10.
TEST(AssistantLowerCase, KeepsEveryPosition)
{
    // U+0130 lower-cases to two characters in full case mapping.
    const CString text(L"\u0130stanbul SHOW");
    const CString lower = LowerCaseKeepingPositions(text);
    ASSERT_EQ(lower.GetLength(), text.GetLength());
    EXPECT_EQ(lower.Find(CString(L"show")), text.Find(CString(L"SHOW")));
}
