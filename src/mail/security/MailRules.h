#pragma once

#include "platform/CString.h"

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

struct ImapMailMessage;
struct MailAccount;

// The mail rules of one account: a list of rules kept in the text file
// "MailRules/Account_N/msgFilterRules.dat" below the databases folder, their
// evaluation against one message header and a readable account of it. Nothing
// here performs an action: the caller applies the merged result.

enum MailRuleActionType : std::int32_t {
    MailRuleActionMoveToFolder = 0,
    MailRuleActionCopyToFolder = 1,
    MailRuleActionDelete = 2,
    MailRuleActionMarkRead = 3,
    MailRuleActionMarkFlagged = 4,
    MailRuleActionStop = 5,
};

struct MailRuleAction
{
    MailRuleActionType type = MailRuleActionMoveToFolder;
    // Move and copy: the destination as an IMAP folder URI of the account or
    // as a plain folder path; empty for the other types.
    CString value;

    friend bool operator==(const MailRuleAction&, const MailRuleAction&) = default;
};

struct MailRuleCondition
{
    CString field; // "from", "sender", "to", "subject", "date", "has attachment", "read", "flagged", ...
    CString op;    // "contains", "doesn't contain", "is", "isn't", "begins with", "ends with"
    CString value;

    friend bool operator==(const MailRuleCondition&, const MailRuleCondition&) = default;
};

struct MailRule
{
    CString name;
    int enabled = 1;
    int matchAny = 0;   // 0: every condition must match; 1: one is enough
    int priority = 100; // lower runs first
    std::vector<MailRuleCondition> conditions;
    std::vector<MailRuleAction> actions;

    friend bool operator==(const MailRule&, const MailRule&) = default;
};

struct MailRuleResult
{
    int matched = 0;
    int deleteMessage = 0;
    int markRead = 0;
    int flag = 0;
    int stop = 0;
    CString moveToFolder; // a folder path, never a URI; empty for none
    CString copyToFolder;
    CString ruleName; // the last matching rule

    friend bool operator==(const MailRuleResult&, const MailRuleResult&) = default;
};

void PrintTo(const MailRuleCondition& condition, std::ostream* os);
void PrintTo(const MailRuleAction& action, std::ostream* os);
void PrintTo(const MailRule& rule, std::ostream* os);
void PrintTo(const MailRuleResult& result, std::ostream* os);

// Reads the account's rules; a missing, empty or unreadable file gives an
// empty list. Always true.
bool LoadMailRules(const MailAccount& account, std::vector<MailRule>& rules, CString& error);

// Rewrites the whole file in one step (readers see the old or the new file).
bool SaveMailRules(const MailAccount& account, const std::vector<MailRule>& rules, CString& error);

// Appends one rule "from contains <address>" with the given action. The
// sender must reduce to an address; move and copy need a folder.
bool CreateMailRuleFromSender(const MailAccount& account, const CString& sender, MailRuleActionType type,
                              const CString& folderPath, CString& error);

// Visits the enabled rules by ascending priority (ties in list order) and
// merges the actions of the matching ones until a rule deletes, moves,
// copies or stops. Writes a journal line for every match.
void EvaluateMailRules(MailRuleResult& result, const std::vector<MailRule>& rules, const ImapMailMessage& message);

// The order in which EvaluateMailRules visits the rules: indexes by
// ascending priority, ties in list order. Callers that act rule by rule use
// it so that they agree with the evaluation.
std::vector<std::size_t> GetMailRuleEvaluationOrder(const std::vector<MailRule>& rules);

// The evaluation as a short report for the user.
CString DescribeMailRuleMatch(const std::vector<MailRule>& rules, const ImapMailMessage& message);

// The full path of the account's rules file; creates its folders.
bool GetMailRulesFilePath(const MailAccount& account, CString& path, CString& error);

// "Account_<id>", or for an account not stored yet a name made from its
// address, user name or server that can never leave the rules folder.
CString GetMailRulesAccountFolderName(const MailAccount& account);

// "imap://user@server/folder"; ImapFolderFromUri takes such a URI (or a plain
// path) back to the folder path.
CString MakeImapFolderUri(const MailAccount& account, const CString& folderPath);
CString ImapFolderFromUri(const CString& uriOrPath);

// "Move to folder", "Copy to folder", "Delete", "Mark read", "Mark flagged",
// "Stop execution"; empty for any other value.
CString GetMailRuleActionName(MailRuleActionType type);

// Whether one condition holds for the message header.
bool MailRuleConditionMatches(const MailRuleCondition& condition, const ImapMailMessage& message);

// The address in "Name <address>" (or the text itself), unquoted and
// lower-cased.
CString NormalizeRuleAddress(const CString& text);

// The file format's value escaping: backslashes doubled, then double quotes
// preceded by a backslash. UnescapeRuleValue reads the raw text after a
// line's "=": trimmed, stripped of its enclosing double quotes, unescaped.
CString EscapeRuleValue(const CString& value);
CString UnescapeRuleValue(const CString& rawValue);

// Parses a rules file; false only when it cannot be opened.
bool ParseMailRulesFile(const CString& path, std::vector<MailRule>& rules);

// Writes the whole file for the account; false with one sentence.
bool WriteMailRulesFile(const MailAccount& account, const CString& path, const std::vector<MailRule>& rules,
                        CString& error);
