/*
 * Checks how mail dates are read, how search queries are split and matched, and which cached
 * messages a search brings up. The first tests call the parsing and matching functions directly,
 * largely through tables of cases. The later ones save two accounts, write message headers and
 * bodies to their folder caches, run a search and compare the uids that come back from the grid or
 * the search callback. Plain words are looked up in a full-text index that matches exact words,
 * while queries with keys or negation go message by message through the looser matching rule.
 * Messages have to be stored before the search that should find them.
 */
#include "mail/backend/MailAccount.h"
#include "mail/backend/MessageCache.h"
#include "mail/view/MailRowBuilding.h"
#include "mail/view/MailSearch.h"
#include "mail/view/MailSearchDates.h"
#include "mail/view/ui/MailReportCtrl.h"
#include "mail/view/ui/MailReportModel.h"
#include "mail/view/ui/MailView.h"
#include "mainframe/ui/MainCommandIds.h"
#include "platform/Sqlite.h"
#include "support/ProcessTestSupport.h"

#include <QtCore/QLocale>

#include <gtest/gtest.h>

#include <ctime>
#include <set>

namespace {

constexpr int kSearchFromSender = 33221; // "Search From This Sender"

// Dates below are read in Berlin time (UTC+1 in winter, +2 in summer) with
// US English date formats, whatever the machine's settings.
class PinnedZoneAndLocale
{
public:
    // Members initialise in declaration order, and QLocale() copies the default locale in force,
    // so the old one is saved before the body replaces it.
    PinnedZoneAndLocale() : m_zone("TZ", QStringLiteral("Europe/Berlin")), m_locale(QLocale())
    {
        // The C library keeps its own copy of the zone rules, so it has to read TZ again after the
        // change.
        tzset();
        // The default locale is process-wide and decides how short dates are read: "1/5/2024" is 5
        // January here, but would be 1 May in a day-first locale.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    ~PinnedZoneAndLocale()
    {
        QLocale::setDefault(m_locale);
        tzset();
    }

private:
    CScopedEnvironment m_zone;
    QLocale m_locale;
};

// --- Dates ---------------------------------------------------------------------------------

struct DateCase
{
    // Becomes the suffix of the generated test's name, so it must be unique in the table and hold
    // only letters, digits or underscores.
    const char* name;
    const char* text;
    // True does not promise a usable date: 30 February is accepted but leaves an invalid date in
    // the output.
    bool rfc;             // ParseRfc2822Date succeeds
    const char* expected; // ParseMailDate as local "yyyy-MM-dd HH:mm"; empty for none
};

class MailDateTableTest : public ::testing::TestWithParam<DateCase>
{
protected:
    // Built with the fixture, before the test body runs, so each row is parsed under the pinned
    // settings.
    PinnedZoneAndLocale m_pinned;
};

TEST_P(MailDateTableTest, ReadsTheLocalTime)
{
    const DateCase& row = GetParam();
    // Built here, once the zone is pinned.
    const QDateTime expected =
        QDateTime::fromString(QString::fromLatin1(row.expected), QStringLiteral("yyyy-MM-dd HH:mm"));
    COleDateTime rfc;
    EXPECT_EQ(ParseRfc2822Date(CString(row.text), rfc), row.rfc);
    const QDateTime parsed = ParseMailDate(CString(row.text));
    // An empty expected text gives an invalid QDateTime, so this also covers the rows that must
    // yield no date.
    EXPECT_EQ(parsed.isValid(), expected.isValid()) << parsed.toString().toStdString();
    if (expected.isValid()) {
        // Compares instants and not printed text, so the two values may carry their zone in
        // different ways.
        EXPECT_EQ(parsed.toMSecsSinceEpoch(), expected.toMSecsSinceEpoch())
            << parsed.toString(Qt::ISODate).toStdString();
        // Where the RFC parser accepts the text, its own result must name the same local time as
        // ParseMailDate.
        if (row.rfc) {
            EXPECT_TRUE(rfc.IsValid());
            EXPECT_EQ(rfc.ToQDateTime(), expected);
        }
    } else if (row.rfc) {
        // Reached by the 30 February row, where the parser reports success and the date's status
        // carries the failure.
        EXPECT_FALSE(rfc.IsValid());
    }
}

// With a numeric offset the time goes through UTC: 10:00 +0200 is 08:00 UTC, so 09:00 in Berlin in
// winter, and 10:00 UT in July becomes 12:00. A named zone such as EST, a missing zone or an
// offset as large as +2400 leaves the clock time as written. Rows with false but an expected date
// show ParseMailDate going on to other formats after the RFC parser has refused, and a date
// without a clock time then means midnight.
INSTANTIATE_TEST_SUITE_P(
    Rows, MailDateTableTest,
    ::testing::Values(DateCase{"PlusTwoHours", "Mon, 1 Jan 2024 10:00:00 +0200", true, "2024-01-01 09:00"},
                      DateCase{"MinusFiveHours", "1 Jan 2024 10:00 -0500", true, "2024-01-01 16:00"},
                      DateCase{"Gmt", "Mon, 01 Jan 2024 10:00:00 GMT", true, "2024-01-01 11:00"},
                      DateCase{"UtcInSummer", "Mon, 1 Jul 2024 10:00:00 UT", true, "2024-07-01 12:00"},
                      DateCase{"NamedZoneKept", "Mon, 1 Jan 2024 10:00:00 EST", true, "2024-01-01 10:00"},
                      DateCase{"NoZoneKept", "Mon, 1 Jan 2024 10:00:00", true, "2024-01-01 10:00"},
                      DateCase{"ZoneOutOfRangeIgnored", "1 Jan 2024 10:00:00 +2400", true, "2024-01-01 10:00"},
                      DateCase{"TrailingComment", "2 Jan 2024 10:00:00 +0000 (UTC)", true, "2024-01-02 11:00"},
                      DateCase{"ThirtiethOfFebruary", "Fri, 30 Feb 2024 10:00:00 +0000", true, ""},
                      DateCase{"HourTwentyFour", "1 Jan 2024 24:00:00 +0000", false, ""},
                      DateCase{"NoTimeGoesToTheSystemParser", "Mon, 1 Jan 2024", false, ""},
                      DateCase{"IsoDateWithoutTime", "2024-01-05", false, "2024-01-05 00:00"},
                      DateCase{"IsoWithZone", "2024-01-05T10:00:00Z", false, "2024-01-05 11:00"},
                      DateCase{"YearMonthNameDay", "2024-Jan-05 10:30", false, "2024-01-05 10:30"},
                      DateCase{"YearMonthNameDayNoClock", "2024-mar-05", false, "2024-03-05 00:00"},
                      DateCase{"LocaleShortDate", "1/5/2024", false, "2024-01-05 00:00"},
                      DateCase{"LocaleTwoDigitYear", "1/5/24", false, "2024-01-05 00:00"},
                      DateCase{"LocaleLongDate", "Friday, January 5, 2024", false, "2024-01-05 00:00"},
                      DateCase{"Garbage", "next tuesday", false, ""}, DateCase{"Empty", "   ", false, ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(MailDateTest, MonthNamesAndUtcConversion)
{
    PinnedZoneAndLocale pinned;
    EXPECT_EQ(ParseMonthName("jan"), 1);
    // Surrounding blanks and letter case do not count.
    EXPECT_EQ(ParseMonthName(" DECEMBER "), 12);
    EXPECT_EQ(ParseMonthName("Sept"), 9);
    // Two letters are too few, as "ju" could be June or July; 0 stands for no month.
    EXPECT_EQ(ParseMonthName("ju"), 0);
    EXPECT_EQ(ParseMonthName("foo"), 0);
    // Winter and summer time come from the zone's rules.
    EXPECT_EQ(UtcToLocalTime(COleDateTime(2024, 1, 15, 12, 0, 0)), COleDateTime(2024, 1, 15, 13, 0, 0));
    // In July Berlin is two hours ahead, so 12:00 UTC is 14:00, against 13:00 for the same clock
    // time in January.
    EXPECT_EQ(UtcToLocalTime(COleDateTime(2024, 7, 15, 12, 0, 0)), COleDateTime(2024, 7, 15, 14, 0, 0));
    COleDateTime invalid;
    // An invalid input must come out invalid and not as some converted default date.
    invalid.SetStatus(COleDateTime::invalid);
    EXPECT_FALSE(UtcToLocalTime(invalid).IsValid());
}

// --- Query language --------------------------------------------------------------------------

struct QueryCase
{
    const char* name;
    const char* query;
    // Whether the query should match the one message built in MatchesTheSampleMessage.
    bool matches;
};

class SearchQueryTest : public ::testing::TestWithParam<QueryCase>
{
protected:
    PinnedZoneAndLocale m_pinned;
};

TEST_P(SearchQueryTest, MatchesTheSampleMessage)
{
    ImapMailMessage m;
    m.sender = "Anna Smith <anna@example.org>";
    m.recipients = "Ben Jones <ben@example.org>";
    m.subject = "Quarterly report (draft)";
    // The offset equals Berlin's in winter, so the message falls on 2 January local time, the day
    // the after and before rows are built around.
    m.date = "Tue, 2 Jan 2024 10:00:00 +0100";
    // Unread, flagged and with an attachment, so the is: and has: rows have a definite answer.
    m.seen = 0;
    m.flagged = 1;
    m.hasAttachments = 1;
    // The word "numbers" is in the body alone, which lets the rows tell a header key from a free
    // word.
    const CString body = "Please check the numbers - thanks :) see e-mail.";
    EXPECT_EQ(MatchesSearchQuery(m, body, CString(GetParam().query)), GetParam().matches) << GetParam().query;
}

// A key binds only the word attached to it: "subject:report numbers" matches although "numbers" is
// just in the body. "reports" also finds "report", but "qus" is too short to be reduced to "qu",
// which would have hit "Quarterly". An unknown key, or has: with another word, searches its value
// as free text, while is: with an unknown word matches nothing. after: includes the named day and
// before: excludes it. A date that cannot be read makes the term false, so its negation matches.
INSTANTIATE_TEST_SUITE_P(
    Rows, SearchQueryTest,
    ::testing::Values(
        QueryCase{"Empty", "", true}, QueryCase{"OnlyBlanks", " \t ", true}, QueryCase{"LoneMinusIsAWord", "-", true},
        QueryCase{"LoneMinusBesideAWord", "report -", true}, QueryCase{"LeadingColonIsAWord", ":)", true},
        QueryCase{"LeadingColonNotFound", ":zz", false}, QueryCase{"Negated", "-draft", false},
        QueryCase{"NegatedAbsent", "-invoice", true}, QueryCase{"FromDisplayName", "from:smith", true},
        QueryCase{"KeyAnyCase", "FROM:Anna", true}, QueryCase{"ToIsNotFrom", "to:anna", false},
        QueryCase{"SubjectPlural", "subject:reports", true}, QueryCase{"ThreeLettersNotReduced", "subject:qus", false},
        QueryCase{"SecondWordIsFree", "subject:report numbers", true},
        QueryCase{"SecondWordMissing", "subject:report invoice", false},
        QueryCase{"NormalisedPhrase", "subject:quarterly-report", true}, QueryCase{"BodyKey", "body:thanks", true},
        QueryCase{"BodyKeyMissesSubject", "body:quarterly", false}, QueryCase{"Unread", "is:unread", true},
        QueryCase{"Read", "is:read", false}, QueryCase{"Flagged", "is:FLAGGED", true},
        QueryCase{"OtherIsWord", "is:spam", false}, QueryCase{"NegatedOtherIsWord", "-is:spam", true},
        QueryCase{"HasAttachment", "has:attachment", true}, QueryCase{"HasOtherWordIsFree", "has:numbers", true},
        QueryCase{"HasOtherWordMissing", "has:invoice", false}, QueryCase{"UnknownKeySearchesValue", "x:numbers", true},
        QueryCase{"AfterSameDay", "after:2024-01-02", true}, QueryCase{"AfterNextDay", "after:2024-01-03", false},
        QueryCase{"BeforeSameDay", "before:2024-01-02", false}, QueryCase{"BeforeNextDay", "before:1/3/2024", true},
        QueryCase{"AfterUnparsable", "after:someday", false},
        QueryCase{"NegatedUnparsableMatchesAll", "-after:someday", true}, QueryCase{"DateTextIsSearched", "2024", true},
        QueryCase{"AllTermsMustHold", "anna -ben", false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(SearchQueryTest, DayBoundsAreLocalMidnight)
{
    // TEST does not build the fixture class of the same name, so the zone has to be pinned again
    // here.
    PinnedZoneAndLocale pinned;
    // Builds a message with nothing but a date, so the date term alone decides the match.
    const auto at = [](const char* date) {
        ImapMailMessage m;
        m.date = date;
        return m;
    };
    // 00:00:00 Berlin time on 2 January is 23:00 UTC on the 1st.
    EXPECT_TRUE(MatchesSearchQuery(at("Mon, 1 Jan 2024 23:00:00 +0000"), CString(), "after:2024-01-02"));
    // The exact first second of the day belongs to after: and not to before:, so no instant
    // satisfies both.
    EXPECT_FALSE(MatchesSearchQuery(at("Mon, 1 Jan 2024 23:00:00 +0000"), CString(), "before:2024-01-02"));
    // One second earlier is 23:59:59 in Berlin on 1 January, the last second that still counts as
    // before the 2nd.
    EXPECT_TRUE(MatchesSearchQuery(at("Mon, 1 Jan 2024 22:59:59 +0000"), CString(), "before:2024-01-02"));
    EXPECT_FALSE(MatchesSearchQuery(at("Mon, 1 Jan 2024 22:59:59 +0000"), CString(), "after:2024-01-02"));
    // A message without a readable date is neither after nor before.
    EXPECT_FALSE(MatchesSearchQuery(at("soon"), CString(), "after:2000-01-01"));
    EXPECT_FALSE(MatchesSearchQuery(at("soon"), CString(), "before:2100-01-01"));
}

TEST(SearchQueryTest, NormalisesAndSplits)
{
    // Letters are lowered, each run of punctuation and blanks becomes one blank, and the ends are
    // trimmed.
    EXPECT_EQ(NormalizeSearchText("  Re: Q3--Report!! (v2) "), CString("re q3 report v2"));
    EXPECT_EQ(NormalizeSearchText("!!!"), CString(""));
    EXPECT_TRUE(IsFullTextSearchQuery("budget review"));
    EXPECT_FALSE(IsFullTextSearchQuery("budget -review"));
    EXPECT_FALSE(IsFullTextSearchQuery("from:anna"));
    // Even a hyphen inside a word rules out the index, just as a negation or a key does.
    EXPECT_FALSE(IsFullTextSearchQuery("e-mail"));
    // Three terms separated by mixed blanks: a negated key with a second colon in its value, a
    // lone minus, and a word with a leading colon.
    const std::vector<MailSearchTerm> terms = ParseMailSearchQuery("-From:Anna:x \t -  :y");
    // Stops the test here if the count is off, as the lines below index into the vector.
    ASSERT_EQ(terms.size(), 3u);
    EXPECT_TRUE(terms[0].negated);
    EXPECT_EQ(terms[0].key, CString("from"));
    // Only the first colon splits key from value. The key is lowered, while the value keeps its
    // case and its later colon.
    EXPECT_EQ(terms[0].value, CString("Anna:x"));
    EXPECT_FALSE(terms[1].negated);
    // A minus with nothing after it is an ordinary word and negates nothing, not even the term
    // that follows.
    EXPECT_EQ(terms[1].value, CString("-"));
    EXPECT_EQ(terms[2].key, CString(""));
    EXPECT_EQ(terms[2].value, CString(":y"));
}

// --- The view over a cache of two accounts with three folders each ----------------------------

struct CachedMail
{
    // An index into m_accounts and not the account's id; Store translates it.
    int account; // 0 or 1
    const char* folder;
    const char* uid;
    const char* from;
    const char* subject;
    const char* body;
    int seen;
};

class MailSearchViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CString error;
        for (int i = 0; i < 2; ++i) {
            MailAccount a;
            a.displayName = i == 0 ? "Work" : "Home";
            a.emailAddress = i == 0 ? "me@work.example" : "me@home.example";
            // POP3: the view never contacts a server for these.
            a.incomingProtocol = 1;
            a.incomingServer = "127.0.0.1";
            a.userName = "me";
            // A failure here ends SetUp, and the test body is then skipped, so no test runs with a
            // null m_view.
            ASSERT_TRUE(SaveMailAccount(a, error)) << error.ToStdString();
            // Taken after the save, so that m_accounts holds the ids under which the cache calls
            // file their messages.
            m_accounts.push_back(a.id);
        }
        m_view = std::make_unique<CMailView>(nullptr);
        m_view->resize(900, 600);
        m_view->show();
    }

    void Store(const std::vector<CachedMail>& mails)
    {
        CString error;
        for (const CachedMail& mail : mails) {
            ImapMailMessage m;
            m.uid = mail.uid;
            m.sender = mail.from;
            m.recipients = "me@example.org";
            m.subject = mail.subject;
            // The same date for each message, so a date never explains why one is found and
            // another is not.
            m.date = "Tue, 2 Jan 2024 10:00:00 +0000";
            m.seen = mail.seen;
            int inserted = 0;
            const int account = m_accounts[static_cast<std::size_t>(mail.account)];
            ASSERT_TRUE(StoreCachedMessageHeader(account, mail.folder, m, &inserted, error)) << error.ToStdString();
            // Written under the same account, folder and uid as the header just stored, which is
            // how the two belong together.
            ASSERT_TRUE(StoreCachedMessageBody(account, mail.folder, m.uid, ImapMailBody{CString(mail.body), 0}, error))
                << error.ToStdString();
        }
    }

    void StoreCorpus()
    {
        // The uids are unique across both accounts. "budgets" stands only in 2 and 7, "budget"
        // also in 1, 3, 4 and 6, and neither in 5. Message 4 has Anna's address in other letter
        // case, and 6 has a longer address that merely starts with hers.
        Store({
            {0, "INBOX", "1", "Anna Smith <anna@example.org>", "Budget review", "The budget for next year.", 0},
            {0, "INBOX", "2", "Ben <ben@example.org>", "Lunch", "Shall we talk budgets over lunch?", 1},
            {0, "Work", "3", "Carl <carl@example.org>", "Budget numbers", "Draft budget attached.", 1},
            {0, "Archive", "4", "ANNA@Example.org", "Old budget", "Last year's budget, final.", 1},
            {1, "INBOX", "5", "Dora <dora@example.org>", "Holiday", "Photos from the trip.", 0},
            {1, "Projects", "6", "anna@example.org.evil", "Budget scam", "Send the budget now.", 0},
            {1, "Sent", "7", "Me <me@home.example>", "Re: Holiday", "Nice budgets, thanks.", 1},
        });
    }

    // The (account index, uid) of every row in the grid.
    std::set<std::pair<int, std::string>> Shown() const
    {
        // A set, so the comparison does not depend on the grid's row order; the status text gives
        // the number of rows.
        std::set<std::pair<int, std::string>> out;
        for (const auto& row : m_view->Grid()->Model()->Rows())
            out.insert({row->accountId == m_accounts[0] ? 0 : 1, row->message.uid.ToStdString()});
        return out;
    }

    // Declared first and so destroyed last: the view is created and torn down while the locale is
    // still pinned.
    PinnedZoneAndLocale m_pinned;
    std::vector<int> m_accounts;
    std::unique_ptr<CMailView> m_view;
};

TEST_F(MailSearchViewTest, PlainWordsUseTheIndexAndKeysMatchRowByRow)
{
    StoreCorpus();
    // The index has no plurals: "budgets" finds the two messages that hold
    // that very word.
    m_view->SearchMail("  budgets ");
    EXPECT_TRUE(m_view->IsSearchMode());
    // Read straight after the call, without running an event loop, so SearchMail must have filled
    // the grid before it returns.
    EXPECT_EQ(Shown(), (std::set<std::pair<int, std::string>>{{0, "2"}, {1, "7"}}));
    // The status line quotes the query without its surrounding blanks.
    EXPECT_EQ(m_view->LastStatusText(), CString("Search \"budgets\": 2 e-mails"));

    // A negated word sends every folder to the row-by-row match, where a
    // plural also finds its singular.
    m_view->SearchMail("budgets -scam");
    // "budgets" is reduced to "budget", which 1, 2, 3, 4, 6 and 7 contain, and "scam" in the
    // subject then removes 6.
    EXPECT_EQ(Shown(), (std::set<std::pair<int, std::string>>{{0, "1"}, {0, "2"}, {0, "3"}, {0, "4"}, {1, "7"}}));
    EXPECT_EQ(m_view->LastStatusText(), CString("Search \"budgets -scam\": 5 e-mails"));

    m_view->SearchMail("is:unread budget");
    // 1, 5 and 6 are unread, and 5 says nothing about a budget.
    EXPECT_EQ(Shown(), (std::set<std::pair<int, std::string>>{{0, "1"}, {1, "6"}}));
    m_view->SearchMail("from:anna -subject:old");
    // from: looks for text inside the sender, so 6 counts as well as 1 and 4; the subject "Old
    // budget" then removes 4.
    EXPECT_EQ(Shown(), (std::set<std::pair<int, std::string>>{{0, "1"}, {1, "6"}}));

    // Header keys with words that only a body holds: the body still decides.
    const struct
    {
        const char* query;
        std::set<std::pair<int, std::string>> shown;
    } rows[] = {
        {"subject:budget -final", {{0, "1"}, {0, "3"}, {1, "6"}}},
        {"subject:holiday trip", {{1, "5"}}},
        {"-subject:budget body:budgets", {{0, "2"}, {1, "7"}}},
        {"is:read -lunch", {{0, "3"}, {0, "4"}, {1, "7"}}},
    };
    // For example, "subject:budget -final" takes 1, 3, 4 and 6 by subject and loses 4 through its
    // body. "subject:holiday trip" takes 5 and 7 and keeps 5, whose body has the trip.
    for (const auto& row : rows) {
        m_view->SearchMail(CString(row.query));
        EXPECT_EQ(Shown(), row.shown) << row.query;
    }
}

// A header key first sifts the file for rows whose field holds the key's
// words; a row the rule matches must never be sifted out, whatever case,
// plural or characters beyond ASCII its field has.
TEST_F(MailSearchViewTest, AHeaderKeyFindsEveryRowTheRuleMatches)
{
    // The subjects cover capitals, "report" inside a longer word, a dotted capital I, the Kelvin
    // sign in place of K and full-width letters. Several bodies say "report" where the subject
    // does not, so a subject: key that looked at the body would show up.
    const std::vector<CachedMail> mails = {
        {0, "INBOX", "1", "Anna <anna@example.org>", "Quarterly REPORTS", "numbers", 0},
        {0, "INBOX", "2", "Ben <ben@example.org>", "Unreported costs", "numbers", 0},
        {0, "INBOX", "3", "Carl <carl@example.org>", "A report", "numbers", 0},
        {0, "INBOX", "4", "Dora <dora@example.org>", "\u0130STANBUL trip", "photos", 0},
        {0, "INBOX", "5", "Eve <eve@example.org>", "Istanbul, again", "photos", 0},
        {0, "INBOX", "6", "\u00c5sa <asa@example.org>", "Weight 5\u212a", "report", 0},
        {0, "INBOX", "7", "ANNA@EXAMPLE.ORG", "Budget review", "report", 0},
        {0, "INBOX", "8", "Fred <fred@example.org>", "Review of the budget", "report", 0},
        {0, "INBOX", "9", "Gus <gus@example.org>", "Ｒｅｐｏｒｔ ｄｕｅ", "report", 0},
    };
    Store(mails);
    // "subject:!!" is the extreme case: its value has no letters or digits to sift by.
    const char* const queries[] = {
        "subject:report",
        "subject:reports -costs",
        "subject:REPORT",
        "subject:istanbul",
        "subject:5k",
        "from:anna",
        "from:ANNA -budget",
        "from:\u00e5sa",
        "to:me",
        "subject:\"budget review\"",
        "subject:budget,",
        "subject:Ｒｅｐｏｒｔ",
        "subject:!!",
    };
    for (const char* query : queries) {
        std::set<std::string> found;
        // Calls the search below the view and collects what it reports. All the messages are in
        // one folder, so the uid alone identifies them.
        RunMailTextSearch(CString(query),
                          [&](const ImapMailMessage& m, int, const CString&) { found.insert(m.uid.ToStdString()); });
        std::set<std::string> expected;
        for (const CachedMail& mail : mails) {
            // Rebuilds the header that Store wrote, as the rule is asked about each message
            // without the cache. The seen flag is left out because none of the queries tests it.
            ImapMailMessage m;
            m.sender = mail.from;
            m.recipients = "me@example.org";
            m.subject = mail.subject;
            m.date = "Tue, 2 Jan 2024 10:00:00 +0000";
            if (MatchesSearchQuery(m, CString(mail.body), CString(query)))
                expected.insert(mail.uid);
        }
        // Equality works both ways: a row sifted out wrongly fails, and so does one that the rule
        // would not match.
        EXPECT_EQ(found, expected) << query;
    }
    std::set<std::string> reports;
    RunMailTextSearch(CString("subject:reports"),
                      [&](const ImapMailMessage& m, int, const CString&) { reports.insert(m.uid.ToStdString()); });
    // A fixed answer, because the loop above would also pass if search and rule were wrong in the
    // same way. "reports" becomes "report", which is found in "REPORTS", "Unreported" and "A
    // report".
    EXPECT_EQ(reports, (std::set<std::string>{"1", "2", "3"}));
}

TEST_F(MailSearchViewTest, AFolderWithoutIndexFallsBackToTheRowMatch)
{
    StoreCorpus();
    CSqliteDatabase db;
    CString error;
    // The cache file belongs to one folder of one account, so the other folders keep their index.
    ASSERT_TRUE(db.Open(GetFolderCachePath(m_accounts[0], "Work"), 5000, false, error)) << error.ToStdString();
    // Removes just the index table, so the messages themselves can still be read row by row.
    ASSERT_TRUE(db.Exec("DROP TABLE folder_messages_fts;", error)) << error.ToStdString();
    // Closed before the search, so this connection cannot hold the file while the view reads it.
    db.Close();

    // Work's message says "budget" only: the row match finds it through the
    // plural rule, the index of the other folders does not.
    m_view->SearchMail("budgets");
    // 1, 4 and 6 also say only "budget", but their folders still have an index, so they stay out.
    EXPECT_EQ(Shown(), (std::set<std::pair<int, std::string>>{{0, "2"}, {0, "3"}, {1, "7"}}));
}

TEST_F(MailSearchViewTest, SenderSearchUsesTheAddressOfTheFocusedRow)
{
    StoreCorpus();
    m_view->SearchMail("budget");
    // Borrowed from the model, which owns the row, and not used again once the command below
    // starts a new search.
    MailGridRow* annas = nullptr;
    for (const auto& row : m_view->Grid()->Model()->Rows())
        if (row->message.uid == CString("1"))
            annas = row.get();
    ASSERT_NE(annas, nullptr);
    // A row whose Sender Address cell is empty falls back to its From text.
    annas->senderAddress.Empty();
    // The command takes its sender from the current row, so the row has to be made current first.
    m_view->Grid()->setCurrentIndex(m_view->Grid()->Model()->IndexOf(annas));
    ASSERT_TRUE(m_view->ExecuteCommand(kSearchFromSender));

    // Only the address between the angle brackets is searched for, without the display name.
    EXPECT_EQ(m_view->SearchText(), CString("from: anna@example.org"));
    // The whole address is compared, ignoring case: 4 is found, while 6, whose address goes on
    // after ".org", is not. A typed from:anna would have found it.
    EXPECT_EQ(Shown(), (std::set<std::pair<int, std::string>>{{0, "1"}, {0, "4"}}));
    EXPECT_EQ(m_view->LastStatusText(), CString("Search \"from: anna@example.org\": 2 e-mails"));

    m_view->SearchFromSender("   ");
    // A sender of blanks is ignored and leaves the running search as it was.
    EXPECT_EQ(m_view->SearchText(), CString("from: anna@example.org"));
}

TEST_F(MailSearchViewTest, AnEmptyCacheGivesNoRowsAndAnEmptyQueryEndsTheSearch)
{
    // Relies on a cache that holds no messages from other tests.
    m_view->SearchMail("budget");
    EXPECT_EQ(m_view->Grid()->Model()->RowCount(), 0u);
    EXPECT_EQ(m_view->LastStatusText(), CString("Search \"budget\": 0 e-mails"));
    // The key and the negation bypass the index, so the row-by-row path is checked on an empty
    // cache too.
    m_view->SearchMail("from:anna -x");
    EXPECT_EQ(m_view->LastStatusText(), CString("Search \"from:anna -x\": 0 e-mails"));

    StoreCorpus();
    m_view->SearchMail("budget");
    // Makes sure there is a search with rows to end; otherwise the checks below would prove
    // little.
    EXPECT_GT(m_view->Grid()->Model()->RowCount(), 0u);
    // Blanks alone count as an empty query, which leaves search mode and clears the stored text.
    m_view->SearchMail(" \t ");
    EXPECT_FALSE(m_view->IsSearchMode());
    EXPECT_EQ(m_view->SearchText(), CString(""));
}

} // namespace
