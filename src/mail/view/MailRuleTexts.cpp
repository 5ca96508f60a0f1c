/*
 * Translates between a mail rule and the single sender condition and single action that a dialog
 * shows. Reading and writing pick their condition and action through the same two helpers, so an
 * edit lands on the entry that was displayed. The list description is composed from the other
 * getters, and an edit ends by storing that description as the rule's name.
 */
#include "mail/view/MailRuleTexts.h"

#include <algorithm>

namespace {

bool IsSenderField(const CString& field)
{
    CString f = field;
    f.Trim();
    return f.CompareNoCase(L"from") == 0 || f.CompareNoCase(L"sender") == 0;
}

// The index of the action the dialogs show; -1 for a rule without actions.
int ShownActionIndex(const MailRule& rule)
{
    // Skips stops: [stop, move] gives 1, while a list of stops alone falls through to 0. Callers
    // must check for -1 before indexing.
    for (std::size_t i = 0; i < rule.actions.size(); ++i)
        if (rule.actions[i].type != MailRuleActionStop)
            return static_cast<int>(i);
    return rule.actions.empty() ? -1 : 0;
}

} // namespace

CString GetRuleActionLabel(int actionType)
{
    switch (actionType) {
    case MailRuleActionMoveToFolder:
        return "Move";
    case MailRuleActionCopyToFolder:
        return "Copy";
    case MailRuleActionDelete:
        return "Delete";
    case MailRuleActionMarkRead:
        return "Mark read";
    case MailRuleActionMarkFlagged:
        return "Flag";
    default:
        return "Rule";
    }
}

CString GetRuleSenderText(const MailRule& rule)
{
    // The first match wins even if its value is empty, and the list then shows "(any sender)".
    for (const MailRuleCondition& condition : rule.conditions)
        if (IsSenderField(condition.field))
            return condition.value;
    return CString();
}

int GetRuleActionType(const MailRule& rule)
{
    const int index = ShownActionIndex(rule);
    return index < 0 ? 0 : static_cast<int>(rule.actions[static_cast<std::size_t>(index)].type);
}

CString GetRuleFolderText(const MailRule& rule)
{
    const int index = ShownActionIndex(rule);
    return index < 0 ? CString() : RuleValueToFolderText(rule.actions[static_cast<std::size_t>(index)].value);
}

CString DescribeRuleForList(const MailRule& rule)
{
    CString sender = GetRuleSenderText(rule);
    if (sender.IsEmpty())
        sender = "(any sender)";
    const int type = GetRuleActionType(rule);
    const CString folder = GetRuleFolderText(rule);
    CString text;
    // A move or copy without a folder falls back to the shorter form, such as "Move mail from
    // news".
    if ((type == MailRuleActionMoveToFolder || type == MailRuleActionCopyToFolder) && !folder.IsEmpty())
        text = CString::Formatted("%s from %s to %s", GetRuleActionLabel(type), sender, folder);
    else
        text = CString::Formatted("%s mail from %s", GetRuleActionLabel(type), sender);
    return rule.enabled ? text : CString("[Disabled] ") + text;
}

CString RuleValueToFolderText(CString value)
{
    value.Trim();
    value.Replace(L'\\', L'/');
    const int scheme = value.Find(CString("://"));
    if (scheme >= 0)
        return ImapFolderFromUri(value); // undoes every escape the URI maker writes
    // Plain paths get just these escapes undone; other percent sequences stay as typed. Trimming
    // comes last so that it also removes blanks and slashes that were escaped: "/INBOX/Work%20"
    // gives "INBOX/Work".
    value.Replace(CString("%20"), CString(" "));
    value.Replace(CString("%23"), CString("#"));
    value.Replace(CString("%2F"), CString("/"));
    value.Replace(CString("%2f"), CString("/"));
    value.Trim(CString("/ "));
    return value;
}

void ApplyRuleDialogEdit(MailRule& rule, const MailAccount& account, bool enabled, const CString& sender,
                         MailRuleActionType type, const CString& folder)
{
    rule.enabled = enabled ? 1 : 0;
    const MailRuleCondition condition{CString("from"), CString("contains"), sender};
    const auto found = std::find_if(rule.conditions.begin(), rule.conditions.end(),
                                    [](const MailRuleCondition& c) { return IsSenderField(c.field); });
    // The whole condition is replaced, so a "sender" field or another comparison becomes "from
    // contains".
    if (found != rule.conditions.end())
        *found = condition;
    else
        rule.conditions.insert(rule.conditions.begin(), condition);

    const bool withFolder = type == MailRuleActionMoveToFolder || type == MailRuleActionCopyToFolder;
    // Stored as the URI the rules engine reads: a plain name would be read
    // as one, and "C++ news" or "100%41 done" would name another folder.
    const MailRuleAction action{type, withFolder ? MakeImapFolderUri(account, folder) : CString()};
    const int index = ShownActionIndex(rule);
    // Index 0 may point at a stop, which must not be overwritten. The new action goes in front of
    // it, so the stop stays in the rule and the next read shows the new action.
    if (index >= 0 && rule.actions[static_cast<std::size_t>(index)].type != MailRuleActionStop)
        rule.actions[static_cast<std::size_t>(index)] = action;
    else
        rule.actions.insert(rule.actions.begin(), action);
    // Must come last, because the description reads the enabled state, condition and action set
    // above.
    rule.name = DescribeRuleForList(rule);
}
