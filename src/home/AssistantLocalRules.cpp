/*
 * Answers common requests without the language model by turning them into action strings of the
 * form NAME or NAME|argument. TryLocalIntent keeps two copies of the question, the trimmed
 * original and its lower-case form: tests and searches run on the second, and the positions found
 * there cut the argument out of the first, so the two must stay aligned character by character.
 * The static helpers extract titles, compose fields and search texts, and Run hands the finished
 * string to the runner. A rule that returns ends the search, so moving one changes which requests
 * the later ones get to see.
 */
#include "home/AssistantLocalRules.h"

#include "home/AssistantDatePhrases.h"

#include <initializer_list>

namespace {

// What the extracted titles and search texts lose at both ends.
const wchar_t* const kRuleTrimChars = L" \t\r\n\"'.?!";

bool ContainsAny(const CString& t, std::initializer_list<const wchar_t*> words)
{
    // These are substring tests, not word tests. That is why entries such as "new " and "add "
    // carry a blank: it keeps "newsletter" and "address" from matching.
    for (const wchar_t* word : words) {
        if (t.Find(CString(word)) >= 0)
            return true;
    }
    return false;
}

CString TrimRuleText(CString text)
{
    text.Trim();
    // Only the ends are stripped, so a quote or full stop inside the text stays.
    text.Trim(CString(kRuleTrimChars));
    return text;
}

// The integer at the start of the text (leading blanks skipped); 0 without
// one. Saturates well below the int range.
int LeadingNumber(const CString& text)
{
    int position = 0;
    while (position < text.GetLength() && text[position] == QLatin1Char(' '))
        ++position;
    qint64 value = 0;
    while (position < text.GetLength() && text[position] >= QLatin1Char('0') && text[position] <= QLatin1Char('9')) {
        // Capping after each digit keeps the next multiplication in range however many digits
        // follow. It also leaves room for the weeks of rule 10: 100000000 * 7 is 700000000, which
        // still fits an int.
        value = qMin<qint64>(value * 10 + (text[position].unicode() - u'0'), 100000000);
        ++position;
    }
    return static_cast<int>(value);
}

bool IsWordCharacter(QChar c)
{
    return c.isLetterOrNumber();
}

} // namespace

bool CAssistantLocalRules::ContainsWholeWord(const CString& text, const CString& word)
{
    if (word.IsEmpty())
        return false;
    // The search resumes one character behind a rejected hit, so a part of a longer word does not
    // hide a later match: in "mailbox mail" the hit at 0 fails on the b behind it and the hit at 8
    // passes.
    for (int found = text.Find(word); found >= 0; found = text.Find(word, found + 1)) {
        const int end = found + word.GetLength();
        const bool startsWord = found == 0 || !IsWordCharacter(text[found - 1]);
        const bool endsWord = end >= text.GetLength() || !IsWordCharacter(text[end]);
        if (startsWord && endsWord)
            return true;
    }
    return false;
}

bool CAssistantLocalRules::MentionsMail(const CString& t)
{
    // A letter touching the word rules it out, so "mailbox" and "gmail" do not count, while a
    // hyphen or punctuation mark is a boundary.
    return ContainsWholeWord(t, CString(L"mail")) || ContainsWholeWord(t, CString(L"email"))
           || ContainsWholeWord(t, CString(L"e-mail"));
}

bool CAssistantLocalRules::ParsePasswordRequest(const CString& q, CString& title)
{
    const CString t = LowerCaseKeepingPositions(q);
    int verb = -1;
    // The order of this list decides, not the order in the text. The position of the verb then
    // limits the search for the object word to what follows it.
    for (const wchar_t* word : {L"open", L"show", L"display", L"find", L"look up"}) {
        verb = t.Find(CString(word));
        if (verb >= 0)
            break;
    }
    if (verb < 0)
        return false;
    struct ObjectWord
    {
        const wchar_t* word;
        // Must equal the number of characters in word, because the title starts at the hit plus
        // this length.
        int length;
    };
    // "pasword" is a common slip.
    const ObjectWord objects[] = {
        {L"password", 8}, {L"pasword", 7}, {L"account", 7}, {L"login", 5}, {L"credential", 10}};
    int behind = -1;
    for (const ObjectWord& object : objects) {
        const int found = t.Find(CString(object.word), verb);
        if (found >= 0) {
            behind = found + object.length;
            break;
        }
    }
    if (behind < 0)
        return false;
    // Cut from q so the title keeps its capitals. "open password for Bank" finds the object at 5,
    // so the title starts at 13 as "for Bank" and loses its lead word below, leaving "Bank".
    title = TrimRuleText(q.Mid(behind));
    const CString lowerTitle = LowerCaseKeepingPositions(title);
    for (const wchar_t* lead : {L"for ", L"to ", L"named ", L"called ", L"titled ", L"title "}) {
        const CString leadText(lead);
        // The blank in each lead keeps a title like "Fortress" whole. At most one lead is removed.
        if (lowerTitle.Left(leadText.GetLength()) == leadText) {
            title = TrimRuleText(title.Mid(leadText.GetLength()));
            break;
        }
    }
    return true;
}

int CAssistantLocalRules::FindComposeFieldEnd(const CString& t, int start)
{
    // The nearest marker wins, whatever its place in the list. In "mail to Ann with subject Lunch"
    // both " with subject " (at 11) and " subject " (at 16) match; taking the smaller position
    // keeps "with" out of the recipient.
    int end = -1;
    for (const wchar_t* marker : {L" to ", L" about ", L" regarding ", L" subject ", L" with subject ", L" saying ",
                                  L" body ", L" message ", L" that "}) {
        const int found = t.Find(CString(marker), start);
        if (found >= 0 && (end < 0 || found < end))
            end = found;
    }
    return end;
}

CString CAssistantLocalRules::ExtractComposeField(const CString& q, const CString& t, const CString& marker)
{
    const int found = t.Find(marker);
    if (found < 0)
        return CString(L"");
    const int start = found + marker.GetLength();
    int end = FindComposeFieldEnd(t, start);
    // The last field has no marker behind it and runs to the end of the question.
    if (end < 0)
        end = q.GetLength();
    CString value = q.Mid(start, end - start);
    value.Trim();
    // Unlike TrimRuleText this leaves closing punctuation alone, so a body keeps its final full
    // stop or question mark.
    value.Trim(CString(L" \t\r\n\"'"));
    return value;
}

CString CAssistantLocalRules::ParseComposeRequest(const CString& q)
{
    const CString t = LowerCaseKeepingPositions(q);
    // Tries the markers in the order given and takes the first that yields a non-empty value, so a
    // marker with nothing behind it does not block the next one.
    const auto firstField = [&](std::initializer_list<const wchar_t*> markers) {
        for (const wchar_t* marker : markers) {
            const CString value = ExtractComposeField(q, t, CString(marker));
            if (!value.IsEmpty())
                return value;
        }
        return CString(L"");
    };
    const CString recipient = firstField({L" to "});
    const CString subject = firstField({L" with subject ", L" subject ", L" about ", L" regarding "});
    const CString body = firstField({L" saying ", L" message ", L" body ", L" that "});
    CString result(L"");
    const auto append = [&result](const wchar_t* key, const CString& value) {
        // Fields without a value are left out along with their separator: "compose mail to Ann
        // about lunch" gives "to=Ann; subject=lunch".
        if (value.IsEmpty())
            return;
        if (!result.IsEmpty())
            result += L"; ";
        result += CString(key) + value;
    };
    append(L"to=", recipient);
    append(L"subject=", subject);
    append(L"body=", body);
    return result;
}

bool CAssistantLocalRules::HasComposeBody(const CString& composeArgument)
{
    CString body;
    // The body text itself is dropped; only whether the key is found matters. The key must be
    // spelled as ParseComposeRequest writes it.
    return GetComposeValue(composeArgument, CString(L"body="), body);
}

CString CAssistantLocalRules::ExtractTaskTitle(const CString& q, const CString& keyword)
{
    const CString t = LowerCaseKeepingPositions(q);
    int start = -1;
    // The longer leads come first, otherwise the bare keyword would match and leave "to" or "for"
    // at the front of the title. "create task to call Bob tomorrow" starts at 15 and is then cut
    // to "call Bob".
    for (const CString& lead : {keyword + L" to ", keyword + L" for ", keyword}) {
        const int found = t.Find(lead);
        if (found >= 0) {
            start = found + lead.GetLength();
            break;
        }
    }
    if (start < 0 || start >= q.GetLength())
        return CString(L"");
    CString rest = q.Mid(start);
    const CString lowerRest = LowerCaseKeepingPositions(rest);
    for (const wchar_t* ending : {L" due ", L" by ", L" on ", L" tomorrow", L" today", L" this week", L" next week"}) {
        const int found = lowerRest.Find(CString(ending));
        // An ending at the very start is not cut, since nothing would remain: "new task due
        // friday" keeps "due friday" as its title.
        if (found > 0) {
            rest = rest.Left(found);
            break;
        }
    }
    return TrimRuleText(rest);
}

bool CAssistantLocalRules::Run(const CString& action, CString& reply)
{
    // The runner's verdict is passed on, so an action name it does not take counts as unanswered
    // and the question goes on.
    return m_runner.RunAssistantAction(action, AssistantActionOrigin::LocalRules, reply);
}

bool CAssistantLocalRules::AcceptsDatePhrase(const CString& t) const
{
    COleDateTime from;
    COleDateTime to;
    // The range is dropped. Callers only need to know whether the question holds a date phrase
    // before they pass its text on as the argument.
    return ParseDateRangePhrase(t, m_today, from, to);
}

bool CAssistantLocalRules::TryLocalIntent(const CString& question, CString& reply)
{
    CString q = question;
    q.Trim();
    // Taken from the trimmed q, not from question, so that positions in t are also valid in q.
    const CString t = LowerCaseKeepingPositions(q);
    const auto has = [&t](std::initializer_list<const wchar_t*> words) { return ContainsAny(t, words); };

    const bool mailWord = MentionsMail(t);
    const bool backup = has({L"backup", L"back up"});
    const bool database = has({L"database", L"data folder"});
    const bool creation = has({L"create", L"new ", L"add "});
    const bool agenda = has({L"what do i have to do", L"what do i need to do", L"what is on my agenda",
                             L"what's on my agenda", L"show my agenda", L"list my agenda"});
    // "what do i have" is also part of the agenda phrase "what do i have to do", so the agenda
    // rule has to stay ahead of the appointment rule. The stem "appoin" covers singular, plural
    // and some misspellings.
    const bool calendar = has({L"appoin", L"calendar event", L"calendar events", L"calendar", L"what i have",
                               L"what do i have", L"what's on"});
    const bool listing = has({L"show", L"list", L"display", L"upcoming", L"what"});

    // 1. A password entry.
    if (CString title; ParsePasswordRequest(q, title))
        return Run(CString(L"OPEN_PASSWORD|") + title, reply);
    // 2. The overview.
    if (has({L"show", L"open", L"display", L"go to"}) && has({L"overview", L"dashboard"}))
        return Run(CString(L"SHOW_OVERVIEW"), reply);
    // 3. Where the data and the backups are.
    if (has({L"status", L"where", L"location", L"folder"}) && (backup || database)) {
        // Backup is tested before database, so "open the database backup folder" opens the backup
        // folder. Without "open" the user only gets the status.
        if (has({L"open"}) && backup)
            return Run(CString(L"OPEN_BACKUP_FOLDER"), reply);
        if (has({L"open"}) && database)
            return Run(CString(L"OPEN_DATABASE_FOLDER"), reply);
        return Run(CString(L"SHOW_BACKUP_STATUS"), reply);
    }
    // 4. A backup.
    if (has({L"run", L"create", L"make", L"start"}) && backup)
        return Run(CString(L"RUN_DATABASE_BACKUP"), reply);
    // 5. Databases left in the old program folder.
    if (has({L"migrate", L"move"}) && has({L"old", L"legacy", L"app folder", L"application folder"}) && database)
        return Run(CString(L"MIGRATE_LEGACY_DATABASES"), reply);
    // 6. Options.
    if (has({L"open"}) && has({L"options", L"settings"}))
        return Run(CString(L"OPEN_OPTIONS"), reply);
    // 7. A newer version.
    if (has({L"check", L"look"}) && has({L"version", L"update"}))
        return Run(CString(L"CHECK_VERSION_UPDATE"), reply);
    // 8. A new message. Without a body the model drafts one.
    if (mailWord
        && (has({L"compose", L"write", L"draft", L"create"}) || t.Left(9) == CString(L"new email")
            || t.Left(10) == CString(L"new e-mail") || t == CString(L"new mail"))
        && !has({L"show", L"list", L"display", L"view"})) {
        const CString compose = ParseComposeRequest(q);
        if (compose.IsEmpty())
            return Run(CString(L"COMPOSE_EMAIL"), reply);
        if (HasComposeBody(compose))
            return Run(CString(L"COMPOSE_EMAIL|") + compose, reply);
        // Reached with a recipient or subject but no body, as in "write an email to Ann about
        // lunch". Returning here also keeps the later rules from claiming the request.
        return false;
    }
    // 9. Select all. "deselect all" and "unselect all" contain the words
    // too but ask for the opposite; they go on.
    if (has({L"select all"}) && !has({L"deselect all", L"unselect all", L"uncheck all"}))
        return Run(CString(L"SELECT_ALL_MAIL"), reply);
    // 10. Deselect the recent days.
    if (has({L"deselect", L"unselect", L"uncheck"}) && has({L"last", L"recent"}) && has({L"day", L"week"})) {
        qint64 days = 7;
        if (has({L"last"}))
            days = LeadingNumber(t.Mid(t.Find(CString(L"last")) + 4));
        // No number behind "last" reads as 0 and becomes 7 days. The else keeps that default from
        // being multiplied again: "last week" gives 7 and "last 2 weeks" gives 14.
        if (days < 1)
            days = 7;
        else if (has({L"week"}))
            days *= 7;
        return Run(CString::Formatted(L"DESELECT_RECENT_MAIL|%d", static_cast<int>(days)), reply);
    }
    // 11. Move the selection.
    if (has({L"move"}) && mailWord)
        return Run(CString(L"MOVE_SELECTED_MAIL"), reply);
    // 12. Follow-up tasks from the selected mail.
    if (mailWord && has({L"follow up", L"follow-up", L"action item", L"make task", L"create task", L"turn"})
        && has({L"selected", L"checked", L"this mail", L"this email", L"this e-mail"})) {
        // The bar is written even without a date phrase; the argument behind it is then empty.
        return Run(CString(L"CREATE_FOLLOWUP_TASK_FROM_MAIL|") + (AcceptsDatePhrase(t) ? q : CString(L"")), reply);
    }
    // 13. Mail received on a day or in a range.
    if (mailWord && has({L"show", L"list", L"find", L"put", L"display"})
        && has({L"came in", L"come in", L"received", L"arrived", L"from today", L"in today", L"in the today"})
        && AcceptsDatePhrase(t)) {
        return Run(CString(L"SHOW_MAIL_RECEIVED|") + q, reply);
    }
    // 14. A search shown in the mail report.
    if (mailWord && has({L"report view", L"reportview", L"mail report"})
        && has({L"show", L"list", L"find", L"put", L"display"})) {
        // Markers are tried in list order, and one that leaves an empty search text gives way to
        // the next. If none yields a text, the question falls through to the rules below.
        for (const wchar_t* marker : {L" from ", L" about ", L" matching ", L" containing ", L" for "}) {
            const int found = t.Find(CString(marker));
            if (found < 0)
                continue;
            CString search = q.Mid(found + CString(marker).GetLength());
            const CString lowerSearch = LowerCaseKeepingPositions(search);
            // The place to show the result is not part of the search: "show mail from Ann in the
            // report view" searches for "Ann".
            int cut = lowerSearch.Find(CString(L" in the report"));
            if (cut < 0)
                cut = lowerSearch.Find(CString(L" in report"));
            if (cut >= 0)
                search = search.Left(cut);
            search = TrimRuleText(search);
            if (!search.IsEmpty())
                return Run(CString(L"SHOW_MAIL_RESULTS|") + search, reply);
        }
    }
    // 15. The agenda.
    if (!creation && agenda)
        return Run(CString(L"SHOW_AGENDA|") + (AcceptsDatePhrase(t) ? q : CString(L"this week")), reply);
    // 16. Appointments of a range, else of the coming year.
    if (!creation && calendar && listing) {
        COleDateTime from;
        COleDateTime to;
        if (!ParseDateRangePhrase(t, m_today, from, to))
            return Run(CString(L"SHOW_UPCOMING_APPOINTMENTS|365"), reply);
        // This rule calls the runner directly instead of building an action string, so it has to
        // write the reply itself.
        if (m_runner.DeferShowRange(from, to)) {
            // The end of the range is exclusive, so one day is taken off for display: a range from
            // July 23 to July 24 reads as July 23 through July 23.
            reply.Format(L"Loading appointments from %s through %s in the main Calendar report view.",
                         FormatAssistantDay(from), FormatAssistantDay(to - COleDateTimeSpan(1.0)));
        } else {
            reply = CString(L"The main Calendar report view could not be opened.");
        }
        // A calendar that could not be opened still counts as answered, because the reply already
        // says so.
        return true;
    }
    // 17. To-do items.
    if (!creation && listing
        && (has({L"to-do", L"todo"})
            || (has({L"to do"})
                && !has({L"what do i have to do", L"what do i need to do", L"have to do", L"need to do"})))) {
        const bool all = has({L"all to-do", L"all todo", L"all to do", L"completed"});
        return Run(CString(all ? L"SHOW_TODOS|all" : L"SHOW_TODOS|open"), reply);
    }
    // 18. Tasks. Questions without a creation word end here.
    if (!creation) {
        if (has({L"task"}) && listing)
            return Run(CString(has({L"all task", L"completed"}) ? L"SHOW_TASKS|all" : L"SHOW_TASKS|open"), reply);
        // Past this point the question is known to hold a creation word, which the remaining rules
        // rely on.
        return false;
    }
    // 19. A new task or to-do item.
    if (!has({L"appoin"})) {
        if (!has({L"to-do", L"todo", L"to do"})) {
            if (!has({L"task"}))
                return false;
            const CString title = ExtractTaskTitle(q, CString(L"task"));
            return Run(title.IsEmpty() ? CString(L"NEW_TASK") : CString(L"NEW_TASK|") + title, reply);
        }
        // ExtractTaskTitle searches for this exact spelling, so it must be the one that occurs in
        // the question.
        const CString keyword(has({L"to-do"}) ? L"to-do" : has({L"todo"}) ? L"todo" : L"to do");
        const CString title = ExtractTaskTitle(q, keyword);
        return Run(title.IsEmpty() ? CString(L"NEW_TODO") : CString(L"NEW_TODO|") + title, reply);
    }
    // 20. A new appointment.
    return Run(AcceptsDatePhrase(t) ? CString(L"NEW_APPOINTMENT|") + q : CString(L"NEW_APPOINTMENT"), reply);
}
