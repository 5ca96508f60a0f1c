#pragma once

#include "home/AssistantActions.h"
#include "platform/CString.h"
#include "platform/OleDateTime.h"

#include <QtCore/QDate>

// Where the phrase rules hand the actions they build: the assistant's action
// executor, or a recorder in tests.
class IAssistantActionRunner
{
public:
    virtual ~IAssistantActionRunner() = default;
    // Runs the action string; false when the name is not one the executor
    // takes (the reply is then untouched).
    virtual bool RunAssistantAction(const CString& action, AssistantActionOrigin origin, CString& reply) = 0;
    // Shows the appointments of the range in the calendar once the reply is
    // on screen; false when that could not be arranged.
    virtual bool DeferShowRange(const COleDateTime& from, const COleDateTime& to) = 0;
};

// The assistant's own reading of common requests, tried before the Mail
// view's filter and the language model: plain substring tests on the lower
// case question, in a fixed order, where the first rule that holds decides.
class CAssistantLocalRules
{
public:
    CAssistantLocalRules(IAssistantActionRunner& runner, const QDate& today) : m_runner(runner), m_today(today) {}

    // True when a rule answered the question (the reply is set); false when
    // no rule took it or the rule that held declined, so the question goes on.
    bool TryLocalIntent(const CString& question, CString& reply);

    // The text operations of the rules. t is the question in lower case
    // (LowerCaseKeepingPositions), q the question as asked.

    // "mail", "email" or "e-mail" standing as a word of its own.
    static bool MentionsMail(const CString& t);
    // An occurrence of word with no letter or digit right before or after it.
    static bool ContainsWholeWord(const CString& text, const CString& word);
    // A verb (open, show, display, find, look up) followed by password,
    // account, login or credential: the title behind it ("for bank" gives
    // "bank"), possibly empty.
    static bool ParsePasswordRequest(const CString& q, CString& title);
    // "to=...; subject=...; body=..." from " to ", " about ", " saying " and
    // their kin; empty when the question names none of them.
    static CString ParseComposeRequest(const CString& q);
    static CString ExtractComposeField(const CString& q, const CString& t, const CString& marker);
    static int FindComposeFieldEnd(const CString& t, int start);
    static bool HasComposeBody(const CString& composeArgument);
    // The subject behind "task to", "task for" or "task" (or the to-do
    // keywords), cut before "due", "by", "on", "tomorrow" and the like.
    static CString ExtractTaskTitle(const CString& q, const CString& keyword);

private:
    bool Run(const CString& action, CString& reply);
    bool AcceptsDatePhrase(const CString& t) const;

    IAssistantActionRunner& m_runner;
    QDate m_today;
};
