/*
 * Checks the text side of the rule dialogs without a window or a server: reading a stored folder
 * value as a path, describing a rule in one line, and writing a dialog's edit back into a rule.
 * Two tables of cases cover the first two. The remaining tests edit whole rules, and one passes
 * the result through the rules engine, so that the folder chosen, the folder shown and the folder
 * moved to stay the same.
 */
#include "mail/view/MailRuleTexts.h"

#include "mail/backend/ImapMailRecords.h"
#include "mail/backend/MailAccount.h"

#include <gtest/gtest.h>

namespace {

struct FolderTextCase
{
    // Becomes the end of the test's name, so it must be unique in its table and made of letters,
    // digits or underscores only.
    const char* name;
    const char* value;
    const char* folder;
};

class RuleValueToFolderTextTest : public ::testing::TestWithParam<FolderTextCase>
{
};

TEST_P(RuleValueToFolderTextTest, GivesTheFolderPath)
{
    EXPECT_EQ(RuleValueToFolderText(CString(GetParam().value)), CString(GetParam().folder));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RuleValueToFolderTextTest,
    ::testing::Values(FolderTextCase{"ImapUri", "imap://mailhost/INBOX/Work%20Items", "INBOX/Work Items"},
                      FolderTextCase{"UriWithUser", "imap://me@mailhost/Projects%2fQ3%23", "Projects/Q3#"},
                      FolderTextCase{"UriWithoutFolder", "imap://mailhost", ""},
                      FolderTextCase{"Backslashes", " INBOX\\Archive\\2024 ", "INBOX/Archive/2024"},
                      FolderTextCase{"UpperHexSlash", "Lists%2FQt", "Lists/Qt"},
                      FolderTextCase{"OuterSlashesAndBlanks", " /Work/ ", "Work"},
                      FolderTextCase{"PlainPath", "Archive", "Archive"}, FolderTextCase{"Empty", "  ", ""}),
    [](const auto& row) { return std::string(row.param.name); });

MailRule Rule(const char* sender, MailRuleActionType type, const char* value, int enabled = 1)
{
    MailRule rule;
    rule.enabled = enabled;
    // A null sender leaves the rule without any condition, while an empty string would still add
    // one. The field is spelled "From" here and "from" by the dialog's edit, so the rows below
    // also need field names to match in any case.
    if (sender)
        rule.conditions.push_back({CString("From"), CString("contains"), CString(sender)});
    rule.actions.push_back({type, CString(value)});
    return rule;
}

struct DescribeCase
{
    const char* name;
    MailRule rule;
    const char* text;
};

class DescribeRuleForListTest : public ::testing::TestWithParam<DescribeCase>
{
};

TEST_P(DescribeRuleForListTest, ListsTheRule)
{
    EXPECT_EQ(DescribeRuleForList(GetParam().rule), CString(GetParam().text));
}

// The only condition is on the subject, so the description has no sender to name and says "(any
// sender)".
MailRule SubjectOnly()
{
    MailRule rule = Rule(nullptr, MailRuleActionMarkRead, "");
    rule.conditions.push_back({CString("subject"), CString("contains"), CString("news")});
    return rule;
}

// A stop has no verb of its own in the list; the text falls back to the word "Rule".
MailRule StopOnly()
{
    return Rule("list@example.org", MailRuleActionStop, "");
}

// The stop comes first, so the description must pass over it and take both verb and folder from
// the copy: "Copy from a@b to Keep".
MailRule StopThenCopy()
{
    MailRule rule = Rule("a@b", MailRuleActionStop, "");
    rule.actions.push_back({MailRuleActionCopyToFolder, CString("imap://h/Keep")});
    return rule;
}

// The sender condition is second, in capitals and with the operator "is". A description that
// looked only at the first condition, or only at "contains", would say "(any sender)".
MailRule SenderSecond()
{
    MailRule rule = SubjectOnly();
    rule.conditions.push_back({CString("SENDER"), CString("is"), CString("boss@example.org")});
    return rule;
}

// The wording depends on whether there is a folder: a copy to Archive reads "Copy from ben to
// Archive", but a move with an empty folder drops the target and reads "Move mail from ben".
INSTANTIATE_TEST_SUITE_P(
    Rows, DescribeRuleForListTest,
    ::testing::Values(
        DescribeCase{"Move", Rule("anna", MailRuleActionMoveToFolder, "imap://h/INBOX/Work%20Items"),
                     "Move from anna to INBOX/Work Items"},
        DescribeCase{"CopyPlainPath", Rule("ben", MailRuleActionCopyToFolder, "Archive"), "Copy from ben to Archive"},
        DescribeCase{"MoveWithoutFolder", Rule("ben", MailRuleActionMoveToFolder, ""), "Move mail from ben"},
        DescribeCase{"DisabledDelete", Rule("newsletter", MailRuleActionDelete, "", 0),
                     "[Disabled] Delete mail from newsletter"},
        DescribeCase{"Flag", Rule("x@y", MailRuleActionMarkFlagged, ""), "Flag mail from x@y"},
        DescribeCase{"AnySender", SubjectOnly(), "Mark read mail from (any sender)"},
        DescribeCase{"SenderFieldAnyCase", SenderSecond(), "Mark read mail from boss@example.org"},
        DescribeCase{"StopOnly", StopOnly(), "Rule mail from list@example.org"},
        DescribeCase{"StopBeforeCopy", StopThenCopy(), "Copy from a@b to Keep"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(RuleDialogEditTest, KeepsWhatTheDialogDoesNotShow)
{
    MailRule rule;
    rule.name = "old";
    rule.priority = 40;
    rule.matchAny = 0;
    // The sender condition is placed second so that the edit has to find it by its field and not
    // by its position.
    rule.conditions = {{CString("subject"), CString("contains"), CString("invoice")},
                       {CString("sender"), CString("begins with"), CString("billing@")}};
    rule.actions = {{MailRuleActionMoveToFolder, CString("imap://h/Bills")}, {MailRuleActionStop, CString()}};

    MailAccount account;
    account.userName = "me";
    account.incomingServer = "mail.example.org";
    // The edit replaces the sender condition and the move where they stand; the subject condition,
    // the stop and the priority have to survive it.
    ApplyRuleDialogEdit(rule, account, false, "accounts@example.org", MailRuleActionCopyToFolder, "Archive/Bills");
    EXPECT_EQ(rule.enabled, 0);
    EXPECT_EQ(rule.priority, 40);
    ASSERT_EQ(rule.conditions.size(), 2u);
    EXPECT_EQ(rule.conditions[0], (MailRuleCondition{CString("subject"), CString("contains"), CString("invoice")}));
    // The condition is rewritten as a whole and not just given a new value: "sender begins with"
    // becomes "from contains".
    EXPECT_EQ(rule.conditions[1],
              (MailRuleCondition{CString("from"), CString("contains"), CString("accounts@example.org")}));
    ASSERT_EQ(rule.actions.size(), 2u);
    // The URI is built from the account's user name and server, with the slash between folder
    // levels left unescaped.
    EXPECT_EQ(rule.actions[0],
              (MailRuleAction{MailRuleActionCopyToFolder, CString("imap://me@mail.example.org/Archive/Bills")}));
    EXPECT_EQ(rule.actions[1].type, MailRuleActionStop);
    // The name is derived again from the edited rule, so "old" is gone and the disabled state
    // shows up in front.
    EXPECT_EQ(rule.name, CString("[Disabled] Copy from accounts@example.org to Archive/Bills"));

    // A rule of a lone stop gets the action in front of it; a rule without
    // sender gets the condition in front.
    MailRule stop;
    stop.actions = {{MailRuleActionStop, CString()}};
    stop.conditions = {{CString("to"), CString("contains"), CString("team")}};
    // Delete takes no folder, so the folder text passed here must not end up in the action's
    // value.
    ApplyRuleDialogEdit(stop, account, true, "x@y", MailRuleActionDelete, "ignored");
    ASSERT_EQ(stop.actions.size(), 2u);
    EXPECT_EQ(stop.actions[0], (MailRuleAction{MailRuleActionDelete, CString()}));
    EXPECT_EQ(stop.actions[1].type, MailRuleActionStop);
    ASSERT_EQ(stop.conditions.size(), 2u);
    EXPECT_EQ(stop.conditions[0].value, CString("x@y"));
    EXPECT_EQ(stop.conditions[1].field, CString("to"));
}

// What the dialog saves is the folder the rules engine then moves to, and
// the dialog shows it again as it was chosen: names with characters a URI
// escapes or reads as escapes included.
TEST(RuleDialogEditTest, TheEngineMovesToTheFolderTheDialogChose)
{
    MailAccount account;
    // This account has an address but no user name, unlike the one above, and the folder must
    // still survive the round trip.
    account.emailAddress = "me@example.org";
    account.incomingServer = "imap.example.org";
    ImapMailMessage message;
    message.sender = "News <news@example.org>";
    // Each name but the last breaks under careless escaping. If the percent sign in "100%41 done"
    // were stored as it is, decoding would give "100A done"; a bare # would begin a URI fragment,
    // and + could be read as a blank.
    for (const char* folder : {"C++ news", "100%41 done", "Lists/Qt #6", "INBOX/Plain"}) {
        // The rule starts without conditions or actions, so the edit has to add both.
        MailRule rule;
        ApplyRuleDialogEdit(rule, account, true, "news@example.org", MailRuleActionMoveToFolder, folder);
        MailRuleResult result;
        EvaluateMailRules(result, {rule}, message);
        // The engine reports the decoded path and not the stored URI, which is what makes it
        // comparable to the dialog's choice.
        EXPECT_EQ(result.moveToFolder, CString(folder)) << rule.actions[0].value.ToStdString();
        EXPECT_EQ(GetRuleFolderText(rule), CString(folder));
    }
}

} // namespace
