/*
 * Turns requests about mail into a period or a sender, searches the cached mail for it, and builds
 * the texts that answers, prompts, tasks and appointments use. A parsed request supplies the
 * bounds or the sender text for one of two searches; both run through the same walk, which hands
 * matches to the caller's sink and returns the count that the answer sentences take. The remaining
 * functions only format or check what they are given. The current day comes in as a parameter, so
 * nothing here reads the clock.
 */
#include "mail/view/MailAssistant.h"

#include "mail/backend/MailAccount.h"
#include "mail/backend/MessageCache.h"
#include "mail/view/MailRowBuilding.h"
#include "mail/view/MailSearch.h"

#include <QtCore/QRegularExpression>

#include <algorithm>

namespace {

// Spans of COleDateTime are measured in days of 86400 seconds, so half a second is about
// 0.0000058.
constexpr double kHalfSecondDays = 0.5 / 86400.0;

COleDateTime Midnight(const QDate& day)
{
    return COleDateTime::FromDate(day);
}

CString PluralS(std::size_t count)
{
    return count == 1 ? CString(L"") : CString(L"s");
}

// The elements whose content is never text a reader sees.
const QRegularExpression& HiddenElements()
{
    // The back reference makes the closing tag match the opening one, so a style block inside a
    // head does not end the match early. The word boundary keeps "<header>" from being taken for
    // "<head>". An element without its closing tag is not matched, and its content stays in the
    // text.
    static const QRegularExpression pattern(QStringLiteral("<(style|script|head)\\b[^>]*>.*?</\\1\\s*>"),
                                            QRegularExpression::CaseInsensitiveOption
                                                | QRegularExpression::DotMatchesEverythingOption);
    return pattern;
}

QString StripTags(const QString& html)
{
    // Each '>' leaves a blank behind, so "one<br>two" becomes "one two" instead of running
    // together. Surplus blanks are squeezed later by MailTextForAi.
    QString out;
    out.reserve(html.size());
    bool inTag = false;
    for (const QChar c : html) {
        if (c == u'<') {
            inTag = true;
        } else if (c == u'>') {
            inTag = false;
            out += u' ';
        } else if (!inTag) {
            out += c;
        }
    }
    return out;
}

void ReplaceUntilGone(QString& text, const QString& from, const QString& to)
{
    // One pass is not enough: five line ends become four, then three, then two. The loop ends only
    // because the replacement is shorter than the searched text and does not contain it.
    while (text.contains(from))
        text.replace(from, to);
}

} // namespace

void PrintTo(const MailFollowUpTask& t, std::ostream* os)
{
    *os << "MailFollowUpTask{id=" << t.id << " type=" << t.taskType << " priority=" << t.priority << " subject=\""
        << t.subject.ToStdString() << "\" start=" << t.startDate.ToStdString() << " due=" << t.dueDate.ToStdString()
        << " percent=" << t.percentComplete << " status=" << t.status << " category=" << t.category << " body=\""
        << t.body.ToStdString() << "\"}";
}

void PrintTo(const MailDateRange& r, std::ostream* os)
{
    *os << "MailDateRange{" << r.start.ToQDateTime().toString(Qt::ISODate).toStdString() << " .. "
        << r.end.ToQDateTime().toString(Qt::ISODate).toStdString() << " \"" << r.label.ToStdString() << "\"}";
}

void PrintTo(const MailAssistantRequest& r, std::ostream* os)
{
    // Indexed by the enum's value, so the order must follow MailAssistantRequestKind.
    static const char* const kinds[] = {"None", "Period", "Sender"};
    *os << "MailAssistantRequest{" << kinds[static_cast<int>(r.kind)] << " ";
    PrintTo(r.range, os);
    *os << " sender=\"" << r.senderText.ToStdString() << "\"}";
}

// --- Requests -------------------------------------------------------------------------

bool ContainsWord(const CString& normalizedText, const CString& word)
{
    // Blanks around both sides let a word at the start or end of the text match too, while "email"
    // does not match inside "emails". This relies on words being separated by plain blanks.
    const QString padded = QLatin1Char(' ') + normalizedText.q() + QLatin1Char(' ');
    return padded.contains(QLatin1Char(' ') + word.q() + QLatin1Char(' '));
}

bool MentionsMail(const CString& t)
{
    for (const wchar_t* word : {L"mail", L"email", L"emails", L"message", L"messages"})
        if (ContainsWord(t, CString(word)))
            return true;
    // "e mail" already passes through the word "mail"; this substring test also accepts the plural
    // "e mails".
    return t.q().contains(QLatin1String("e mail"));
}

bool ParseMailDateRange(const CString& request, const QDate& today, MailDateRange& range)
{
    const CString t = NormalizeSearchText(request);
    if (!MentionsMail(t) || !today.isValid())
        return false;
    const QString& text = t.q();
    // The first period found wins, so a request naming both today and yesterday gets today. When
    // none is found, range is left as it was.
    if (ContainsWord(t, CString(L"today"))) {
        range = {Midnight(today), Midnight(today.addDays(1)), CString(L"today")};
        return true;
    }
    if (ContainsWord(t, CString(L"yesterday"))) {
        range = {Midnight(today.addDays(-1)), Midnight(today), CString(L"yesterday")};
        return true;
    }
    for (const char* phrase : {"last 7 days", "past 7 days", "last seven days", "past seven days"})
        if (text.contains(QLatin1String(phrase))) {
            // Today counts as one of the seven days: on 2024-01-10 the range runs from 2024-01-04
            // up to, but not including, 2024-01-11.
            range = {Midnight(today.addDays(-6)), Midnight(today.addDays(1)), CString(L"the last 7 days")};
            return true;
        }
    if (text.contains(QLatin1String("this week"))) {
        // Weeks begin on Sunday (Qt counts Monday 1 .. Sunday 7).
        const int weekday = today.dayOfWeek() % 7;
        // A Wednesday gives 3 and goes back three days to Sunday; a Sunday gives 7 % 7 = 0 and
        // starts the week itself. The range ends with today, not with Saturday.
        range = {Midnight(today.addDays(-weekday)), Midnight(today.addDays(1)), CString(L"this week")};
        return true;
    }
    if (text.contains(QLatin1String("this month"))) {
        range = {Midnight(QDate(today.year(), today.month(), 1)), Midnight(today.addDays(1)), CString(L"this month")};
        return true;
    }
    return false;
}

MailAssistantRequest ParseMailAssistantRequest(const CString& request, const QDate& today)
{
    MailAssistantRequest out;
    // The period must be tried before the sender, or "mail from today" would search for a sender
    // called "today".
    if (ParseMailDateRange(request, today, out.range)) {
        out.kind = MailAssistantRequestKind::Period;
        return out;
    }
    out.range = MailDateRange{};
    const QString lower = request.q().toLower();
    // The lower-cased copy serves only the search, so the sender keeps the case it was typed in.
    // The 6 below is the length of " from ": "Show mail from Billing?" yields "Billing" once the
    // question mark is trimmed.
    const qsizetype from = lower.indexOf(QLatin1String(" from "));
    if (from < 0 || !lower.contains(QLatin1String("mail")))
        return out;
    CString sender(request.q().mid(from + 6));
    sender.Trim();
    sender.Trim(CString(L" \t\r\n\"'.?!"));
    if (sender.IsEmpty())
        return out;
    out.kind = MailAssistantRequestKind::Sender;
    out.senderText = sender;
    return out;
}

// --- Answers --------------------------------------------------------------------------

const wchar_t* const kNoActiveMailFolderAnswer = L"No mail folder is currently active. Select an inbox and ask again.";

CString FormatPeriodAnswer(std::size_t count, const CString& label)
{
    if (count > 0)
        return CString::Formatted(L"Showing %Iu e-mail%s received %s across all cached mail.", count, PluralS(count),
                                  label);
    return CString::Formatted(L"No e-mails received %s were found in cached mail. The report shows no matches.", label);
}

CString FormatSenderAnswer(std::size_t count, const CString& senderText)
{
    if (count > 0)
        return CString::Formatted(L"Showing %Iu message%s from ", count, PluralS(count)) + CString(L"\"") + senderText
               + CString(L"\" across all cached mail.");
    return CString(L"No messages from \"") + senderText
           + CString(L"\" were found in cached mail. The report shows no matches.");
}

CString FormatPeriodSearchText(const COleDateTime& start, const COleDateTime& end)
{
    const QDate first = start.ToQDate();
    // The end is exclusive, so an end at midnight of 2024-01-08 is shown as 2024-01-07.
    const QDate last = end.ToQDate().addDays(-1);
    return CString::Formatted(L"received: %s through %s", CString(first.toString(QStringLiteral("yyyy-MM-dd"))),
                              CString(last.toString(QStringLiteral("yyyy-MM-dd"))));
}

bool IsUsableMailPeriod(const COleDateTime& start, const COleDateTime& end)
{
    if (!start.IsValid() || !end.IsValid() || end < start)
        return false;
    // Two equal instants, or two that differ only by rounding in the fractional days, do not count
    // as a period.
    return (end - start).GetTotalDays() > kHalfSecondDays;
}

// --- Walks over the cache ---------------------------------------------------------------

namespace {

template <typename Match>
MailAssistantWalkResult WalkCachedMail(const Match& matches, const MailAssistantRowSink& addRow)
{
    MailAssistantWalkResult result;
    std::vector<MailAccount> accounts;
    CString error;
    // A result with accountsRead false means that no row was handed over. With accountsRead true,
    // a count of 0 means that nothing matched in what could be read.
    if (!LoadMailAccounts(accounts, error))
        return result;
    result.accountsRead = true;
    for (const MailAccount& account : accounts) {
        std::vector<CString> folders;
        // An account whose folders cannot be listed is skipped, and a folder that fails to read
        // does not stop the others. The count then covers what was reached, and accountsRead stays
        // true.
        if (!ListCachedMailFolders(account.id, folders, error))
            continue;
        for (const CString& folder : folders)
            ForEachCachedMessage(
                account.id, folder,
                [&](ImapMailMessage&& message) {
                    if (matches(message)) {
                        // The walk keeps no messages itself, so the sink has to copy whatever it
                        // needs later.
                        addRow(message, account.id, folder);
                        ++result.added;
                    }
                    return true;
                },
                error);
    }
    return result;
}

} // namespace

MailAssistantWalkResult RunMailPeriodSearch(const COleDateTime& start, const COleDateTime& end,
                                            const MailAssistantRowSink& addRow)
{
    // The instant of each message against the instants of the two local
    // midnights: the same test as comparing local times, without asking
    // the C library for the local time of every message.
    const qint64 from = start.ToQDateTime().toMSecsSinceEpoch();
    const qint64 until = end.ToQDateTime().toMSecsSinceEpoch();
    return WalkCachedMail(
        [from, until](const ImapMailMessage& m) {
            // Messages without a usable date belong to no period. One dated exactly at the end
            // midnight falls into the next period, so adjoining periods never share a message.
            const MailDateKey date = MakeMailDateKey(m.date);
            return date.valid && date.utcMs >= from && date.utcMs < until;
        },
        addRow);
}

MailAssistantWalkResult RunMailFromSearch(const CString& senderText, const MailAssistantRowSink& addRow)
{
    CString term = senderText;
    term.Trim();
    term.MakeLower();
    // A blank sender does not start a walk; the caller gets accountsRead false and a count of 0.
    if (term.IsEmpty())
        return {};
    return WalkCachedMail([&term](const ImapMailMessage& m) { return MatchesSearchTerm(m.sender, term); }, addRow);
}

// --- Folder context ------------------------------------------------------------------------

CString FormatAssistantFolderContext(int accountId, const CString& accountLabel, const CString& folderPath,
                                     const std::vector<ImapMailMessage>* rows)
{
    CString text(L"Active mail folder:\n");
    if (accountId == 0 || folderPath.IsEmpty()) {
        text += L"- No active mail folder.\n";
        return text;
    }
    text.AppendFormat(L"- Account: %s\n- Folder: %s\n", accountLabel, folderPath);
    // Null means the cache could not be read; an empty list is a folder with no messages and still
    // gets its count line of 0.
    if (!rows) {
        text += L"- Unable to read the cached messages in this folder.\n";
        return text;
    }
    text.AppendFormat(L"- Cached messages: %Iu\n\nMessages:\n", rows->size());
    // The rows are taken in the order given, without sorting. Callers must pass the newest first
    // for the "older messages omitted" line to be true: of 620 rows, 500 are listed and 120
    // reported as omitted.
    const std::size_t shown = std::min(rows->size(), kAssistantContextMessageLines);
    for (std::size_t i = 0; i < shown; ++i) {
        const ImapMailMessage& m = (*rows)[i];
        text.AppendFormat(L"- From: %s | Subject: %s | Date: %s | %s | %s\n", m.sender, m.subject, m.date,
                          CString(m.seen ? L"read" : L"unread"), CString(m.flagged ? L"flagged" : L"not flagged"));
    }
    if (rows->size() > shown)
        text.AppendFormat(L"- %Iu older messages omitted from AI context.\n", rows->size() - shown);
    return text;
}

// --- Text for the language model -------------------------------------------------------------

CString MailTextForAi(const ImapMailBody& body)
{
    QString text = body.text.q();
    if (body.format == 1) {
        // Style sheets and scripts would fill the whole allowance before the
        // first word of the message.
        text.remove(HiddenElements());
        // Tags go before the entities are decoded; otherwise an escaped "&lt;b&gt;" in the message
        // would turn into a tag and be removed with the real ones.
        text = StripTags(text);
        text.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
        text.replace(QLatin1String("&lt;"), QLatin1String("<"));
        text.replace(QLatin1String("&gt;"), QLatin1String(">"));
        text.replace(QLatin1String("&quot;"), QLatin1String("\""));
        text.replace(QLatin1String("&#39;"), QLatin1String("'"));
        // Last, so "&amp;lt;" reads "&lt;" as the sender wrote it.
        text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    }
    // Pairs go first; replacing the lone '\r' first would turn each "\r\n" into two line ends.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    ReplaceUntilGone(text, QStringLiteral("\n\n\n"), QStringLiteral("\n\n"));
    ReplaceUntilGone(text, QStringLiteral("  "), QStringLiteral(" "));
    // Trimming before the cut keeps leading blanks from using up the allowance. The limit counts
    // QString's UTF-16 units, not bytes.
    text = text.trimmed();
    text.truncate(kMailTextForAiLimit);
    return CString(text);
}

CString MakeAiReplySubject(const CString& subject)
{
    if (subject.Left(3).CompareNoCase(L"RE:") == 0)
        return subject;
    return CString(L"RE: ") + subject;
}

// --- Tasks and appointments -------------------------------------------------------------------

bool IsValidTaskDate(const CString& text)
{
    // The pattern insists on the digits and dashes, and the parse below on a real day: "2024-2-3"
    // fails here, while "2024-02-30" passes here and fails there.
    static const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    if (!shape.match(text.q()).hasMatch())
        return false;
    return QDate::fromString(text.q(), QStringLiteral("yyyy-MM-dd")).isValid();
}

MailFollowUpTask MakeFollowUpTask(const MailRowCells& cells, const QDate& today, const CString& dueDate)
{
    CString subject = cells.subject;
    subject.Trim();
    MailFollowUpTask task;
    task.subject = CString(L"Follow up: ") + (subject.IsEmpty() ? CString(L"(no subject)") : subject);
    task.startDate = CString(today.toString(QStringLiteral("yyyy-MM-dd")));
    task.dueDate = dueDate;
    task.body = CString::Formatted(
        L"Created from selected e-mail.\r\n\r\nFrom: %s\r\nAddress: %s\r\nSubject: %s\r\nReceived: %s\r\nAccountId: "
        L"%s\r\nFolder: %s\r\nUid: %s",
        cells.from, cells.senderAddress, subject, cells.received, cells.accountId, cells.folder, cells.uid);
    return task;
}

CString FormatFollowUpResult(int created, const CString& lastError)
{
    // Any success decides the sentence, so lastError shows only when nothing was created. Both
    // plurals follow the same count: "1 follow-up task from selected e-mail", "3 follow-up tasks
    // from selected e-mails".
    if (created > 0) {
        const CString s = PluralS(static_cast<std::size_t>(created));
        return CString::Formatted(L"Created %d follow-up task%s from selected e-mail%s.", created, s, s);
    }
    if (!lastError.IsEmpty())
        return CString(L"No follow-up tasks were created: ") + lastError;
    return CString(L"No follow-up tasks were created.");
}

CString FormatInvalidDueDateResult(const CString& dueDate)
{
    return CString(L"No follow-up tasks were created: the due date \"") + dueDate
           + CString(L"\" is not a valid date in the form yyyy-MM-dd.");
}

CString MakeAppointmentDescription(const MailRowCells& cells)
{
    CString subject = cells.subject;
    subject.Trim();
    // The trimmed copy only decides whether the subject is blank; a subject with text is returned
    // with its outer blanks kept.
    return subject.IsEmpty() ? CString(L"E-mail appointment") : cells.subject;
}

CString MakeAppointmentMemo(const MailRowCells& cells)
{
    return CString::Formatted(L"Created from e-mail.\r\n\r\nFrom: %s\r\nReceived: %s\r\nFolder: %s\r\nUID: %s",
                              cells.from, cells.received, cells.folder, cells.uid);
}
