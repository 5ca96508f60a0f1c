/*
 * Checks the text and date functions behind the mail assistant, from reading a request to wording
 * the results. A request is recognised as a period or a sender, and the number of matches becomes
 * an answer sentence. Further functions describe the open folder, turn a mail body into readable
 * text for the model and build reply subjects, tasks and appointments from a mail. Today's date is
 * handed in, so the results do not depend on the day of the run. Tables feed the tests, and in the
 * parameterised ones the row name becomes part of the test name.
 */
#include "mail/view/MailAssistant.h"

#include <gtest/gtest.h>

#include <string>

namespace {

COleDateTime Day(int y, int m, int d)
{
    return COleDateTime::FromDate(QDate(y, m, d));
}

// --- Periods ---------------------------------------------------------------------------------

struct RangeRow
{
    // Becomes part of the test name, so it has to be unique in its table and made of letters,
    // digits and underscores.
    const char* name;
    const char* request;
    QDate today;
    // When false, the fields below are not looked at.
    bool found;
    // The period found: its first day, the day after its last, its label.
    QDate start;
    QDate end;
    const wchar_t* label;
};

// 2024-05-15 is a Wednesday, 2024-05-19 a Sunday.
const QDate kWednesday(2024, 5, 15);
// The day on which a week starts, which makes "this week" as short as it can be.
const QDate kSunday(2024, 5, 19);

// Periods run up to and including today, and the end is the day after. The last 7 days from 15 May
// are therefore 9 to 15 May, with 16 May as the end. A week starts on Sunday: 12 May for the
// Wednesday, and 19 May itself for the Sunday. Without a word for mail there is no period, and
// "mailbox" is not such a word.
const RangeRow kRangeRows[] = {
    {"Today", "Show mail from today", kWednesday, true, {2024, 5, 15}, {2024, 5, 16}, L"today"},
    {"Yesterday", "show mail from yesterday", kWednesday, true, {2024, 5, 14}, {2024, 5, 15}, L"yesterday"},
    {"Last7Days", "messages of the last 7 days", kWednesday, true, {2024, 5, 9}, {2024, 5, 16}, L"the last 7 days"},
    {"PastSevenDays",
     "E-mails from the past seven days?",
     kWednesday,
     true,
     {2024, 5, 9},
     {2024, 5, 16},
     L"the last 7 days"},
    {"ThisWeekOnWednesday", "my email this week", kWednesday, true, {2024, 5, 12}, {2024, 5, 16}, L"this week"},
    {"ThisWeekOnSundayIsTodayOnly", "my email this week", kSunday, true, {2024, 5, 19}, {2024, 5, 20}, L"this week"},
    {"ThisMonth", "emails this month", kWednesday, true, {2024, 5, 1}, {2024, 5, 16}, L"this month"},
    {"ThisMonthAcrossTheYearEnd", "mail this month", {2024, 12, 31}, true, {2024, 12, 1}, {2025, 1, 1}, L"this month"},
    {"NoMailWordIsNoPeriod", "what happened yesterday", kWednesday, false, {}, {}, L""},
    {"MailboxIsNotMail", "mailbox of today", kWednesday, false, {}, {}, L""},
    {"LastWeekIsUnknown", "mail from last week", kWednesday, false, {}, {}, L""},
};

// Needs no members of its own; it ties the row type to the tests that use it.
class MailDateRangeTest : public ::testing::TestWithParam<RangeRow>
{
};

TEST_P(MailDateRangeTest, NamesThePeriodCountedFromTheInjectedToday)
{
    const RangeRow& row = GetParam();
    MailDateRange range;
    const bool found = ParseMailDateRange(CString(row.request), row.today, range);
    // A fatal check, so the range is compared only when the parser agrees with the row.
    ASSERT_EQ(found, row.found);
    if (found) {
        EXPECT_EQ(range, (MailDateRange{COleDateTime::FromDate(row.start), COleDateTime::FromDate(row.end),
                                        CString(row.label)}));
    }
}

// The lambda replaces the default numbering, so a failure shows the name of its row.
INSTANTIATE_TEST_SUITE_P(Requests, MailDateRangeTest, ::testing::ValuesIn(kRangeRows),
                         [](const auto& row) { return std::string(row.param.name); });

// --- Requests ----------------------------------------------------------------------------------

struct RequestRow
{
    const char* name;
    const char* request;
    MailAssistantRequestKind kind;
    // Empty for a period and for an unrecognised request, which checks that no sender text is left
    // behind in those cases.
    const char* sender;
};

class MailAssistantRequestTest : public ::testing::TestWithParam<RequestRow>
{
};

TEST_P(MailAssistantRequestTest, IsAPeriodASenderOrNeither)
{
    const RequestRow& row = GetParam();
    const MailAssistantRequest request = ParseMailAssistantRequest(CString(row.request), kWednesday);
    EXPECT_EQ(request.kind, row.kind);
    EXPECT_EQ(request.senderText, CString(row.sender));
}

// A period is tried before a sender, so "from yesterday" is not taken for a person. "Last week" is
// no known period and falls through to the sender rule. Quotes and punctuation around the name are
// removed, and if nothing remains, as with "...", the request is neither. The word "from" alone is
// not enough without a word for mail.
INSTANTIATE_TEST_SUITE_P(
    Requests, MailAssistantRequestTest,
    ::testing::Values(
        RequestRow{"PeriodRulesComeFirst", "show mail from yesterday", MailAssistantRequestKind::Period, ""},
        RequestRow{"Sender", "show me mail from anna", MailAssistantRequestKind::Sender, "anna"},
        RequestRow{"SenderTrimmedOfQuotesAndPunctuation", "Any e-mail from \"Anna Berg\"?!",
                   MailAssistantRequestKind::Sender, "Anna Berg"},
        RequestRow{"FromWithoutMailIsNeither", "show me everything from anna", MailAssistantRequestKind::None, ""},
        RequestRow{"UnknownPeriodBecomesASender", "list my mail from last week", MailAssistantRequestKind::Sender,
                   "last week"},
        RequestRow{"NothingAfterFromIsNeither", "mail from  ...", MailAssistantRequestKind::None, ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(MailAssistantAnswerTest, SentencesForNoneOneAndMany)
{
    using Format = CString (*)(std::size_t, const CString&);
    // Both functions have the same signature, so a single table can test them through a pointer.
    const Format period = &FormatPeriodAnswer;
    const Format sender = &FormatSenderAnswer;
    const struct
    {
        const char* name;
        Format format;
        std::size_t count;
        // The period's label or the sender's text, depending on the function. Both are inserted as
        // given, but only the sender is put in quotes.
        const wchar_t* what;
        const wchar_t* expected;
    } rows[] = {
        {"no period match", period, 0, L"today",
         L"No e-mails received today were found in cached mail. The report shows no matches."},
        {"one in the period", period, 1, L"today", L"Showing 1 e-mail received today across all cached mail."},
        {"many in the period", period, 12, L"this week",
         L"Showing 12 e-mails received this week across all cached mail."},
        {"no sender match", sender, 0, L"anna",
         L"No messages from \"anna\" were found in cached mail. The report shows no matches."},
        {"one from the sender", sender, 1, L"anna", L"Showing 1 message from \"anna\" across all cached mail."},
        {"many from the sender", sender, 3, L"anna", L"Showing 3 messages from \"anna\" across all cached mail."},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.format(row.count, CString(row.what)), CString(row.expected)) << row.name;
}

TEST(MailAssistantAnswerTest, PeriodSearchTextNamesTheLastDayAndEmptySpansAreRefused)
{
    // The end is the first day outside the period, while the text names the last day inside it: 16
    // May as the end is shown as 2024-05-15.
    EXPECT_EQ(FormatPeriodSearchText(Day(2024, 5, 9), Day(2024, 5, 16)),
              CString(L"received: 2024-05-09 through 2024-05-15"));
    // One day is the shortest usable period. Equal bounds hold no day, reversed ones make no
    // sense, and an invalid date is refused as either no start can be read from it.
    EXPECT_TRUE(IsUsableMailPeriod(Day(2024, 5, 9), Day(2024, 5, 10)));
    EXPECT_FALSE(IsUsableMailPeriod(Day(2024, 5, 9), Day(2024, 5, 9)));
    EXPECT_FALSE(IsUsableMailPeriod(Day(2024, 5, 10), Day(2024, 5, 9)));
    COleDateTime invalid;
    invalid.SetStatus(COleDateTime::invalid);
    EXPECT_FALSE(IsUsableMailPeriod(invalid, Day(2024, 5, 9)));
}

// --- Folder context ----------------------------------------------------------------------------

TEST(MailAssistantContextTest, NoFolderAndUnreadableCache)
{
    // Both calls pass a null list. Without an account and folder the answer is that none is
    // active; with them, the null list means that the cache could not be read.
    EXPECT_EQ(FormatAssistantFolderContext(0, CString(), CString(), nullptr),
              CString(L"Active mail folder:\n- No active mail folder.\n"));
    EXPECT_EQ(FormatAssistantFolderContext(3, CString(L"Work"), CString(L"INBOX"), nullptr),
              CString(L"Active mail folder:\n- Account: Work\n- Folder: INBOX\n- Unable to read the cached messages in "
                      L"this folder.\n"));
}

TEST(MailAssistantContextTest, FiveHundredAndOneRowsGiveFiveHundredLinesAndTheOmittedLine)
{
    std::vector<ImapMailMessage> rows;
    // Counts down so that the newest row comes first, as the function lists rows in the order
    // given. The limit of 500 then drops row 1, the oldest.
    for (int i = 501; i >= 1; --i) {
        ImapMailMessage m;
        m.uid = CString(QString::number(i));
        m.sender = CString(QStringLiteral("Sender %1").arg(i));
        m.subject = CString(QStringLiteral("Subject %1").arg(i));
        m.date = "Mon, 1 Jan 2024 10:00:00 +0000";
        // Odd rows are read and even ones unread. The first line, row 501, must say read, and the
        // last one listed, row 2, unread.
        m.seen = i % 2;
        m.flagged = i == 501 ? 1 : 0;
        rows.push_back(m);
    }
    const CString text = FormatAssistantFolderContext(1, CString(L"Me"), CString(L"INBOX"), &rows);
    const QStringList lines = text.q().split(QLatin1Char('\n'));
    EXPECT_EQ(lines.value(0), QStringLiteral("Active mail folder:"));
    // The total counts all cached rows, including the one left out of the list.
    EXPECT_EQ(lines.value(3), QStringLiteral("- Cached messages: 501"));
    EXPECT_EQ(lines.value(5), QStringLiteral("Messages:"));
    EXPECT_EQ(
        lines.value(6),
        QStringLiteral("- From: Sender 501 | Subject: Subject 501 | Date: Mon, 1 Jan 2024 10:00:00 +0000 | read | "
                       "flagged"));
    EXPECT_EQ(text.q().count(QStringLiteral("- From: ")), 500);
    // The bar after the number matters: "Subject 1" alone would also be found in "Subject 10".
    EXPECT_FALSE(text.q().contains(QStringLiteral("Subject 1 |")));
    EXPECT_TRUE(
        text.q().endsWith(QStringLiteral("| unread | not flagged\n- 1 older messages omitted from AI context.\n")));
}

// --- Text for the model ---------------------------------------------------------------------------

struct AiTextRow
{
    const char* name;
    // In these rows 1 marks an HTML body and 0 plain text.
    int format;
    QString body;
    QString expected;
};

class MailTextForAiTest : public ::testing::TestWithParam<AiTextRow>
{
};

TEST_P(MailTextForAiTest, GivesTheReadableText)
{
    const AiTextRow& row = GetParam();
    ImapMailBody body;
    body.text = CString(row.body);
    body.format = row.format;
    EXPECT_EQ(MailTextForAi(body).q(), row.expected);
}

// Entities are decoded in one pass, so "&amp;lt;" ends as "&lt;" and not as "<". Style, script and
// head go together with their contents, whatever the case of the tag. All kinds of line end become
// "\n", at most one blank line is kept and runs of blanks shrink to one. Plain text keeps its
// brackets and entities, since there they are what the sender typed.
INSTANTIATE_TEST_SUITE_P(
    Bodies, MailTextForAiTest,
    ::testing::Values(
        AiTextRow{"Entities", 1,
                  QStringLiteral("<p>Fish&nbsp;&amp;&nbsp;chips &lt;today&gt; &quot;hot&quot; &#39;ok&#39;</p>"),
                  QStringLiteral("Fish & chips <today> \"hot\" 'ok'")},
        AiTextRow{"AmpersandDecodedOnce", 1, QStringLiteral("a &amp;lt; b"), QStringLiteral("a &lt; b")},
        AiTextRow{"StyleScriptAndHeadDropped", 1,
                  QStringLiteral("<html><head><title>T</title><style type=\"text/css\">body{color:red}</style></head>"
                                 "<body><STYLE>p{margin:0}</STYLE><script>var x = 1 > 0;</script><p>Hello</p></body>"
                                 "</html>"),
                  QStringLiteral("Hello")},
        AiTextRow{"LineEndsAndBlankRuns", 0, QStringLiteral("  one\r\n\r\n\r\n\r\ntwo\rthree    four  "),
                  QStringLiteral("one\n\ntwo\nthree four")},
        AiTextRow{"PlainTextKeepsAngleBrackets", 0, QStringLiteral("a <b> c &amp;"), QStringLiteral("a <b> c &amp;")},
        AiTextRow{"OnlyMarkupIsEmpty", 1, QStringLiteral("<style>x</style><br><img src=x>"), QString()}),
    [](const auto& row) { return std::string(row.param.name); });

// Markup has to be removed before the text is cut. The style block alone holds 20,000 characters,
// so cutting first would leave none of the paragraph. Of its 13,000 letters the first 12,000
// remain.
TEST(MailTextForAiCutTest, KeepsTheFirstTwelveThousandCharactersOfTextAfterLongStyles)
{
    ImapMailBody body;
    body.format = 1;
    body.text = CString(QStringLiteral("<style>") + QString(20000, QLatin1Char('x')) + QStringLiteral("</style><p>")
                        + QString(13000, QLatin1Char('a')) + QStringLiteral("</p>"));
    const QString text = MailTextForAi(body).q();
    EXPECT_EQ(text.size(), kMailTextForAiLimit);
    EXPECT_EQ(text, QString(12000, QLatin1Char('a')));
}

// --- Reply subject --------------------------------------------------------------------------------

struct SubjectRow
{
    const char* name;
    const char* subject;
    const char* expected;
};

class AiReplySubjectTest : public ::testing::TestWithParam<SubjectRow>
{
};

TEST_P(AiReplySubjectTest, KeepsAReplyPrefixInAnyCase)
{
    EXPECT_EQ(MakeAiReplySubject(CString(GetParam().subject)), CString(GetParam().expected));
}

// Only "re" directly followed by a colon counts as a reply prefix, in any case and with or without
// a blank after it. "Reply:" does not qualify, and a forward prefix stays behind the new "RE: ".
// An empty subject gives the prefix alone, with its blank.
INSTANTIATE_TEST_SUITE_P(Subjects, AiReplySubjectTest,
                         ::testing::Values(SubjectRow{"Upper", "RE: Lunch", "RE: Lunch"},
                                           SubjectRow{"Mixed", "Re: Lunch", "Re: Lunch"},
                                           SubjectRow{"Lower", "re:Lunch", "re:Lunch"},
                                           SubjectRow{"Other", "Lunch", "RE: Lunch"},
                                           SubjectRow{"Forward", "Fw: Lunch", "RE: Fw: Lunch"},
                                           SubjectRow{"ReplyWordInside", "Reply: Lunch", "RE: Reply: Lunch"},
                                           SubjectRow{"Empty", "", "RE: "}),
                         [](const auto& row) { return std::string(row.param.name); });

// --- Tasks and appointments -------------------------------------------------------------------------

TEST(FollowUpTaskTest, RecordHoldsTheRowsCells)
{
    // The blanks around the subject must be gone from both the task's subject and the Subject line
    // in its body.
    MailRowCells cells;
    cells.from = "Anna <anna@example.test>";
    cells.senderAddress = "anna@example.test";
    cells.subject = "  Budget  ";
    cells.received = "15/05/2024 10:00";
    cells.accountId = "2";
    cells.folder = "INBOX";
    cells.uid = "17";
    // The task starts on the day handed in, while the due date is taken over as text.
    const MailFollowUpTask task = MakeFollowUpTask(cells, kWednesday, CString(L"2024-05-20"));
    MailFollowUpTask expected;
    expected.subject = "Follow up: Budget";
    expected.startDate = "2024-05-15";
    expected.dueDate = "2024-05-20";
    expected.body = "Created from selected e-mail.\r\n\r\nFrom: Anna <anna@example.test>\r\nAddress: "
                    "anna@example.test\r\nSubject: Budget\r\nReceived: 15/05/2024 10:00\r\nAccountId: 2\r\nFolder: "
                    "INBOX\r\nUid: 17";
    EXPECT_EQ(task, expected);
    // A subject of blanks alone is treated like a missing one.
    cells.subject = " ";
    EXPECT_EQ(MakeFollowUpTask(cells, kWednesday, CString(L"2024-05-20")).subject, CString(L"Follow up: (no subject)"));
}

TEST(FollowUpTaskTest, DueDatesMustBeRealDays)
{
    // The second date exists only in leap years, and 2024 is one; the same day in 2023 is refused
    // below.
    for (const char* good : {"2024-05-20", "2024-02-29"})
        EXPECT_TRUE(IsValidTaskDate(CString(good))) << good;
    // A date must have the exact form of four, two and two digits with dashes, so a missing zero,
    // a trailing letter or an added time is refused as well as a day or month that does not exist.
    for (const char* bad :
         {"", "tomorrow", "2023-02-29", "2024-13-01", "2024-5-20", "2024-05-20x", "20240520", "2024-05-20 10:00"})
        EXPECT_FALSE(IsValidTaskDate(CString(bad))) << bad;
}

TEST(FollowUpTaskTest, ResultSentences)
{
    // The error matters only when nothing was created. With two tasks and "disk full" the sentence
    // reports the two tasks alone, and with no task and no error it ends without a reason.
    const struct
    {
        const char* name;
        int created;
        const wchar_t* lastError;
        const wchar_t* expected;
    } rows[] = {
        {"one", 1, L"", L"Created 1 follow-up task from selected e-mail."},
        {"several, an error on the way is not shown", 2, L"disk full",
         L"Created 2 follow-up tasks from selected e-mails."},
        {"none, with the error", 0, L"SQLite error: disk full",
         L"No follow-up tasks were created: SQLite error: disk full"},
        {"none, no error", 0, L"", L"No follow-up tasks were created."},
    };
    for (const auto& row : rows)
        EXPECT_EQ(FormatFollowUpResult(row.created, CString(row.lastError)), CString(row.expected)) << row.name;
}

TEST(AppointmentFromMailTest, DescriptionAndMemo)
{
    // The account id and sender address stay unset, as the memo has no line for them. It has none
    // for the subject either, which becomes the appointment's description.
    MailRowCells cells;
    cells.from = "Anna";
    cells.subject = "Planning";
    cells.received = "15/05/2024 10:00";
    cells.folder = "INBOX";
    cells.uid = "9";
    EXPECT_EQ(MakeAppointmentDescription(cells), CString(L"Planning"));
    EXPECT_EQ(
        MakeAppointmentMemo(cells),
        CString(L"Created from e-mail.\r\n\r\nFrom: Anna\r\nReceived: 15/05/2024 10:00\r\nFolder: INBOX\r\nUID: 9"));
    // An appointment needs some description, so an empty subject is replaced by a fixed text.
    cells.subject.Empty();
    EXPECT_EQ(MakeAppointmentDescription(cells), CString(L"E-mail appointment"));
}

} // namespace
