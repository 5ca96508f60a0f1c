#include "home/AssistantActions.h"

// clang-format off
const std::array<const char*, 22> kApprovedAssistantActions = {
    "FIND_MAIL_FROM", "SHOW_MAIL_RESULTS", "SHOW_MAIL_RECEIVED", "SELECT_ALL_MAIL", "DESELECT_RECENT_MAIL",
    "MOVE_SELECTED_MAIL", "CREATE_FOLLOWUP_TASK_FROM_MAIL", "COMPOSE_EMAIL", "SHOW_UPCOMING_APPOINTMENTS",
    "SHOW_AGENDA", "SHOW_TASKS", "SHOW_TODOS", "NEW_APPOINTMENT", "NEW_TASK", "NEW_TODO", "SHOW_BACKUP_STATUS",
    "RUN_DATABASE_BACKUP", "OPEN_DATABASE_FOLDER", "OPEN_BACKUP_FOLDER", "OPEN_OPTIONS", "CHECK_VERSION_UPDATE",
    "MIGRATE_LEGACY_DATABASES"};
// clang-format on

namespace {

// Blanks, line ends and the quotes a value may come wrapped in.
const wchar_t* const kComposeTrimChars = L" \t\r\n\"'";

bool IsApprovedAssistantAction(const CString& name)
{
    for (const char* approved : kApprovedAssistantActions) {
        if (name == approved)
            return true;
    }
    return false;
}

} // namespace

bool IsAssistantActionAllowed(const CString& name, AssistantActionOrigin origin)
{
    if (IsApprovedAssistantAction(name))
        return true;
    return origin == AssistantActionOrigin::LocalRules && (name == kOpenPasswordAction || name == kShowOverviewAction);
}

void PrintTo(const AssistantActionParts& parts, std::ostream* os)
{
    *os << "{name \"" << parts.name.ToStdString() << "\", argument \"" << parts.argument.ToStdString() << "\"}";
}

AssistantActionParts SplitAssistantAction(const CString& action)
{
    CString text = action;
    text.Trim();
    int separator = text.Find(L'|');
    if (separator < 0)
        separator = text.Find(L':');
    AssistantActionParts parts;
    if (separator < 0) {
        parts.name = text;
    } else {
        parts.name = text.Left(separator);
        parts.argument = text.Mid(separator + 1);
        parts.argument.Trim();
    }
    parts.name.Trim();
    parts.name.MakeUpper();
    return parts;
}

bool GetComposeValue(const CString& text, const CString& key, CString& value)
{
    const int found = LowerCaseKeepingPositions(text).Find(LowerCaseKeepingPositions(key));
    if (found < 0)
        return false;
    const int start = found + key.GetLength();
    int end = text.GetLength();
    if (key.CompareNoCase(CString(L"body=")) != 0) {
        const int semicolon = text.Find(L';', start);
        if (semicolon >= 0)
            end = semicolon;
    }
    value = text.Mid(start, end - start);
    value.Trim();
    value.Trim(CString(kComposeTrimChars));
    return !value.IsEmpty();
}

void ParseComposeArgument(const CString& argument, CString& to, CString& subject, CString& body)
{
    to.Empty();
    subject.Empty();
    body.Empty();
    GetComposeValue(argument, CString(L"to="), to);
    GetComposeValue(argument, CString(L"subject="), subject);
    GetComposeValue(argument, CString(L"body="), body);
    if (to.IsEmpty())
        GetComposeValue(argument, CString(L"recipient="), to);
    if (to.IsEmpty() && subject.IsEmpty() && body.IsEmpty()) {
        body = argument;
        body.Trim();
        body.Trim(CString(kComposeTrimChars));
    }
}

CString LowerCaseKeepingPositions(const CString& text)
{
    QString lower = text.q();
    for (QChar& c : lower) {
        if (!c.isSurrogate())
            c = QChar(static_cast<char16_t>(QChar::toLower(c.unicode())));
    }
    return CString(lower);
}
