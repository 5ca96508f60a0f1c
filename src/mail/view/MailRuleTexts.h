#pragma once

#include "mail/security/MailRules.h"
#include "platform/CString.h"

// How the mail view's rule dialogs show a rule and write an edit back. The
// dialogs show one sender condition and one action of a rule; everything
// else in the rule is kept as it is.

// "Move", "Copy", "Delete", "Mark read", "Flag"; "Rule" for any other type.
CString GetRuleActionLabel(int actionType);

// The value of the first "from" or "sender" condition (any case); empty
// when there is none.
CString GetRuleSenderText(const MailRule& rule);

// The type of the action the dialogs show: the first action that is not a
// stop, else the first action (a stop-only rule shows as "Rule"); 0 for a
// rule without actions.
int GetRuleActionType(const MailRule& rule);

// The folder of that action as a path (RuleValueToFolderText); empty when
// the rule has no action.
CString GetRuleFolderText(const MailRule& rule);

// "Move from sender to folder", "Delete mail from sender"; "(any sender)"
// without a sender condition; "[Disabled] " in front of a disabled rule.
CString DescribeRuleForList(const MailRule& rule);

// A rule's folder value as a path: "imap://host/INBOX/Work%20Items" and
// "INBOX\Work Items" both give "INBOX/Work Items".
CString RuleValueToFolderText(CString value);

// Writes what the rules dialog edits back into the rule: the enabled state,
// the sender condition ("from contains", added in front when the rule has
// none) and the shown action (added in front of a lone stop). Other
// conditions and actions, the match mode and the priority stay; the name
// becomes DescribeRuleForList of the result.
// The folder goes in as the account's folder URI (MakeImapFolderUri).
void ApplyRuleDialogEdit(MailRule& rule, const MailAccount& account, bool enabled, const CString& sender,
                         MailRuleActionType type, const CString& folder);
