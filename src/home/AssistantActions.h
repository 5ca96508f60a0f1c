#pragma once

#include "platform/CString.h"

#include <array>
#include <ostream>

// The assistant's action strings: an action name, optionally followed by
// "|" (or, when there is no bar, ":") and an argument, such as
// "SHOW_TASKS|all" or "COMPOSE_EMAIL|to=Bob; subject=Lunch; body=Noon?".

// The actions a language model may ask for, in the order the prompt and the
// reply schema list them.
extern const std::array<const char*, 22> kApprovedAssistantActions;

// Two more actions that only the assistant's own phrase rules produce.
inline constexpr const char* kOpenPasswordAction = "OPEN_PASSWORD";
inline constexpr const char* kShowOverviewAction = "SHOW_OVERVIEW";

// Where an action string comes from. A model's reply is outside text (mail
// quoted into its prompt can steer it), so it may run only the approved
// actions; opening a password entry or switching views by name stays with
// the phrase rules, which read the user's own question.
enum class AssistantActionOrigin { LocalRules, Model };

// Whether the name (upper case, as SplitAssistantAction gives it) may run
// for an action string of that origin.
bool IsAssistantActionAllowed(const CString& name, AssistantActionOrigin origin);

struct AssistantActionParts
{
    CString name;     // trimmed, upper case
    CString argument; // trimmed; empty when there is none

    friend bool operator==(const AssistantActionParts&, const AssistantActionParts&) = default;
};
void PrintTo(const AssistantActionParts& parts, std::ostream* os);

// The name ends at the first "|", or at the first ":" when there is no bar;
// the argument is the rest, so it may itself hold bars.
AssistantActionParts SplitAssistantAction(const CString& action);

// The compose argument: "to=", "subject=" and "body=" fields ("recipient="
// stands for "to="), separated by "; ", keys in any case. A to or subject
// value ends at the next ";"; the body runs to the end, so it may hold ";".

// The value behind the key's first occurrence, trimmed of blanks and
// quotes. False (value untouched) when the key is missing; false with an
// empty value when nothing follows it.
bool GetComposeValue(const CString& text, const CString& key, CString& value);

// The three fields; a bare text without any key is the body.
void ParseComposeArgument(const CString& argument, CString& to, CString& subject, CString& body);

// The text in lower case, character for character, so positions found in it
// hold in the original (QString::toLower may change the length).
CString LowerCaseKeepingPositions(const CString& text);
