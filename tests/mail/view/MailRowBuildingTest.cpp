/*
 * Checks the rules behind the mail list by calling them directly, without opening a window. Rules
 * with many inputs are table driven: a struct holds one case, the TEST_P body reads it through
 * GetParam(), and the instantiation lists the cases and names them. The remaining tests call a
 * function with literals or fill one input struct and change it step by step, so the order of
 * their lines matters. The sort-key test also switches the time zone of the whole process and puts
 * it back at its end.
 */
#include "mail/view/MailFolderJobs.h"
#include "mail/view/MailFolderLoad.h"
#include "mail/view/MailRowBuilding.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

struct TextCase
{
    // Becomes part of the test's name, so it has to be unique within its table and made of
    // letters, digits or underscores.
    const char* name;
    const char* input;
    const char* expected;
};

class SenderAddressTest : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(SenderAddressTest, ExtractsTheLowerCasedAddress)
{
    // Both sides are turned into CString so that the text is compared, not the two char pointers.
    EXPECT_EQ(ExtractSenderAddress(CString(GetParam().input)), CString(GetParam().expected));
}

// With a bracket pair the address is what stands between the brackets, lower-cased and freed of
// quotes of either kind. Without one the whole text counts, trimmed. In "a > b < c" the closing
// bracket comes before the opening one, so this is no pair and the text comes back whole.
INSTANTIATE_TEST_SUITE_P(
    Rows, SenderAddressTest,
    ::testing::Values(TextCase{"NameAndBrackets", "Anna Smith <Anna@Example.COM>", "anna@example.com"},
                      TextCase{"BareAddress", "  bob@example.org ", "bob@example.org"},
                      TextCase{"QuotedInside", "<'\"x@y.z\"'>", "x@y.z"},
                      TextCase{"ClosingFirst", "a > b < c", "a > b < c"}, TextCase{"Empty", "", ""}),
    [](const auto& row) { return std::string(row.param.name); });

struct ConversationCase
{
    const char* name;
    const char* subject;
    // When not blank, this decides the key alone and the subject is ignored.
    const char* thread;
    const char* key;
};

class ConversationKeyTest : public ::testing::TestWithParam<ConversationCase>
{
};

TEST_P(ConversationKeyTest, StripsReplyAndForwardPrefixes)
{
    ImapMailMessage m;
    m.subject = GetParam().subject;
    m.threadKey = GetParam().thread;
    EXPECT_EQ(MakeConversationKey(m), CString(GetParam().key));
}

// Prefixes are removed repeatedly and in any letter case: "RE: fw: Re: Lunch" loses three and
// leaves "Lunch". "Fwd:" is not among the removed ones, and "Re:" inside the subject stays. A
// subject that is nothing but a prefix gives an empty key. A thread key is trimmed before it is
// used.
INSTANTIATE_TEST_SUITE_P(Rows, ConversationKeyTest,
                         ::testing::Values(ConversationCase{"StackedPrefixes", "RE: fw: Re: Lunch", "", "Lunch"},
                                           ConversationCase{"FwdIsKept", "Fwd: Lunch", "", "Fwd: Lunch"},
                                           ConversationCase{"ThreadWins", "Re: Lunch", " <t@x> ", "<t@x>"},
                                           ConversationCase{"OnlyPrefix", "Re:", "", ""},
                                           ConversationCase{"PrefixInside", "Lunch Re: later", "", "Lunch Re: later"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(MailDateTest, ReadsRfc2822AndIsoDates)
{
    // Comparing in UTC keeps these expectations independent of the zone the test runs in.
    const QDateTime utc = ParseMailDate("Mon, 1 Jan 2024 10:00:00 +0000").toUTC();
    EXPECT_EQ(utc, QDateTime(QDate(2024, 1, 1), QTime(10, 0), Qt::UTC));
    // 10:00 at two hours ahead of UTC is 08:00 UTC; the zone name in parentheses has no effect.
    EXPECT_EQ(ParseMailDate("2 Jan 2024 10:00:00 +0200 (CEST)").toUTC(),
              QDateTime(QDate(2024, 1, 2), QTime(8, 0), Qt::UTC));
    // The year 99 is read as 1999, and the missing seconds count as zero.
    EXPECT_EQ(ParseMailDate("Tue, 2 Jan 99 10:00 GMT").toUTC(), QDateTime(QDate(1999, 1, 2), QTime(10, 0), Qt::UTC));
    // This form carries no offset, so just its validity is checked and not a fixed UTC time.
    EXPECT_TRUE(ParseMailDate("2024-03-04 05:06:07").isValid());
    for (const char* bad : {"", "   ", "yesterday", "32 Jan 2024 10:00:00 +0000", "Mon, 1 Foo 2024 10:00 +0000"})
        EXPECT_FALSE(ParseMailDate(bad).isValid()) << bad;
}

// The grid's sort key and day must say what ParseMailDate says, also
// around zone changes and midnight, in zones with hour and half-hour steps.
TEST(MailDateTest, SortKeyAgreesWithTheLocalDate)
{
    // Most of these lie close to a clock change or a midnight in one of the zones below. Berlin
    // springs forward at 01:00 UTC on 31 March, so 00:59:59 and 01:00:00 fall on either side. Lord
    // Howe moves by half an hour at 15:00 UTC on 6 April, between 14:45 and 15:15. In Berlin,
    // 23:30 UTC on 30 March is already 31 March. The last entry lies before 1970 and needs a
    // negative key, -3600000.
    const char* const dates[] = {"Sun, 31 Mar 2024 00:59:59 +0000",
                                 "Sun, 31 Mar 2024 01:00:00 +0000",
                                 "Sun, 31 Mar 2024 01:30:00 +0000",
                                 "Sat, 30 Mar 2024 23:30:00 +0000",
                                 "Sun, 27 Oct 2024 00:30:00 +0000",
                                 "Sun, 27 Oct 2024 01:00:01 +0000",
                                 "Sun, 10 Mar 2024 06:59:00 +0000",
                                 "Sun, 10 Mar 2024 07:01:00 +0000",
                                 "Sun, 3 Nov 2024 04:30:00 -0100",
                                 "Sat, 6 Apr 2024 14:45:00 +0000",
                                 "Sat, 6 Apr 2024 15:15:00 +0000",
                                 "Fri, 5 Apr 2024 13:31:00 +0000",
                                 "Mon, 1 Jan 2024 23:59:59 +1400",
                                 "2 Jan 99 10:00 GMT",
                                 "2024-03-04 05:06:07",
                                 "1 Jan 1970 00:00:00 +0000",
                                 "31 Dec 1969 23:00:00 +0000"};
    // The value is copied because setenv may invalidate the pointer getenv returned. The pointer
    // itself is later used just to tell whether TZ was set at all.
    const char* const previous = std::getenv("TZ");
    const std::string saved = previous ? previous : "";
    for (const char* zone : {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Asia/Kolkata", "UTC"}) {
        ::setenv("TZ", zone, 1);
        ::tzset();
        for (const char* text : dates) {
            const QDateTime local = ParseMailDate(text);
            const MailDateKey key = MakeMailDateKey(text);
            ASSERT_TRUE(local.isValid()) << text;
            ASSERT_TRUE(key.valid) << text;
            // The key is a moment in UTC and so does not vary with the zone, while the day below
            // is the local calendar day and does.
            EXPECT_EQ(key.utcMs, local.toMSecsSinceEpoch()) << zone << " " << text;
            EXPECT_EQ(key.localDay, local.date()) << zone << " " << text;
        }
        EXPECT_FALSE(MakeMailDateKey("yesterday").valid);
        EXPECT_FALSE(MakeMailDateKey("").valid);
    }
    // An unset TZ means the system's own zone and an empty one does not, so the two cases are
    // restored differently.
    if (previous)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

struct FilterCase
{
    const char* name;
    MailFilterState before;
    MailFilterCommand command;
    MailFilterState after;
    // Expected return value: true in the cases where the command changes the filter state, false
    // where it stays as it was.
    bool reload;
};

class FilterCommandTest : public ::testing::TestWithParam<FilterCase>
{
};

TEST_P(FilterCommandTest, KeepsAtMostOneFilterOn)
{
    // A copy, because the command changes the state in place and the parameter is const.
    MailFilterState state = GetParam().before;
    EXPECT_EQ(ApplyMailFilterCommand(state, GetParam().command), GetParam().reload);
    EXPECT_EQ(state, GetParam().after);
}

// The three flags stand for new, flagged and attachments, in that order. Choosing NewMail twice
// leaves it on and asks for no reload, whereas choosing Attachments twice turns it off. A newly
// chosen filter replaces the one before it.
INSTANTIATE_TEST_SUITE_P(
    Rows, FilterCommandTest,
    ::testing::Values(
        FilterCase{"NewMailOn", {}, MailFilterCommand::NewMail, {true, false, false}, true},
        FilterCase{
            "NewMailAgainDoesNothing", {true, false, false}, MailFilterCommand::NewMail, {true, false, false}, false},
        FilterCase{"FlaggedReplacesNew", {true, false, false}, MailFilterCommand::Flagged, {false, true, false}, true},
        FilterCase{"AttachmentsReplacesFlagged",
                   {false, true, false},
                   MailFilterCommand::Attachments,
                   {false, false, true},
                   true},
        FilterCase{"AttachmentsToggledOff", {false, false, true}, MailFilterCommand::Attachments, {}, true},
        FilterCase{"AllMailClears", {false, true, false}, MailFilterCommand::AllMail, {}, true},
        FilterCase{"AllMailWithoutFilter", {}, MailFilterCommand::AllMail, {}, false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(MailFilterTest, PassesOnlyWhatTheFilterAsksFor)
{
    ImapMailMessage seen;
    seen.seen = 1;
    ImapMailMessage flagged;
    // Also marked as seen, so it can pass the flagged filter just through its flag.
    flagged.flagged = 1;
    flagged.seen = 1;
    ImapMailMessage attached;
    attached.hasAttachments = 1;
    EXPECT_TRUE(PassesMailFilters({}, seen));
    EXPECT_FALSE(PassesMailFilters({true, false, false}, seen));
    // This message was never marked as seen, so it counts as new as well as having an attachment.
    EXPECT_TRUE(PassesMailFilters({true, false, false}, attached));
    EXPECT_TRUE(PassesMailFilters({false, true, false}, flagged));
    EXPECT_FALSE(PassesMailFilters({false, true, false}, attached));
    EXPECT_TRUE(PassesMailFilters({false, false, true}, attached));
    EXPECT_FALSE(PassesMailFilters({false, false, true}, seen));
    EXPECT_TRUE(FolderClearsMailFilters("INBOX/Sent Mail"));
    EXPECT_TRUE(FolderClearsMailFilters("Junk"));
    EXPECT_FALSE(FolderClearsMailFilters("INBOX"));
}

TEST(MailStatusTest, StatusTextsFollowTheLoad)
{
    // One input is reused for all the texts below, and each step keeps the fields set before it.
    MailStatusInput in;
    in.folderPath = "INBOX";
    in.shown = 0;
    in.checked = 1;
    in.total = 1200;
    in.finished = false;
    EXPECT_EQ(FormatMailStatusText(in), CString("INBOX: 0 e-mails (checking 1 of 1200)"));
    in.finished = true;
    in.shown = 7;
    EXPECT_EQ(FormatMailStatusText(in), CString("INBOX: 7 e-mails"));
    // The filter is named after the folder, and an empty folder path is replaced by "Mail".
    in.filters.flagged = true;
    in.folderPath.Empty();
    EXPECT_EQ(FormatMailStatusText(in), CString("Mail - Flagged: 7 e-mails"));
    // Search mode wins over the folder and the flagged filter set above. The count now comes from
    // checked, 3, and not from shown, which is still 7.
    in.searchMode = true;
    in.searchText = "lunch";
    in.checked = 3;
    EXPECT_EQ(FormatMailStatusText(in), CString("Search \"lunch\": 3 e-mails"));
}

TEST(MailStatusTest, LongErrorsAreCut)
{
    const CString long500(QString(500, QLatin1Char('x')));
    const CString shown = ShortenStatusError(long500);
    // The limit of 180 includes the three dots, so 177 characters are left for the message.
    EXPECT_EQ(shown.GetLength(), 180);
    EXPECT_TRUE(shown.q().endsWith(QLatin1String("...")));
    const CString exact(QString(180, QLatin1Char('y')));
    // A text of exactly the limit is not cut.
    EXPECT_EQ(ShortenStatusError(exact), exact);
    // A line break, here two characters, turns into one space, and the one at the end is dropped.
    EXPECT_EQ(ShortenStatusError("a\r\nb\r\n"), CString("a b"));
}

TEST(MailColumnTest, WidthsFollowTheGridWidth)
{
    struct Row
    {
        int width, from, subject;
    };
    // The other columns take 288: at 1000 the sender gets 280 and the subject 1000 - 288 - 280 =
    // 432, at 700 they get 180 and 232. At 540 just 252 would be left for both, so they stop at
    // their minimums of 180 and 220 and the columns become wider than the grid.
    for (const Row& r : {Row{1000, 280, 432}, Row{700, 180, 232}, Row{540, 180, 220}, Row{300, 180, 220}}) {
        const MailColumnWidths w = ComputeMailColumnWidths(r.width);
        EXPECT_EQ(w.from, r.from) << r.width;
        EXPECT_EQ(w.subject, r.subject) << r.width;
    }
}

TEST(MailRowKeyTest, KeysIgnoreFolderCaseAndBlanks)
{
    // Tabs separate the parts; the folder is trimmed and lower-cased, the uid trimmed. A blank uid
    // gives an empty key, not a partial one.
    EXPECT_EQ(MakeMessageRowKey(3, " INBOX ", " 42 "), CString("3\tinbox\t42"));
    EXPECT_TRUE(MakeMessageRowKey(3, "INBOX", " ").IsEmpty());
}

TEST(MailFolderRulesTest, BlockedTrustedAndDatelessMail)
{
    ImapMailMessage m;
    m.sender = "Spammer <bad@spam.example>";
    m.date = "Mon, 1 Jan 2024 10:00:00 +0000";
    // The second argument lists blocked senders, where an entry starting with @ covers a whole
    // domain. The third lists exceptions, and a match there wins over the block.
    EXPECT_TRUE(IsBlockedSenderMail(m, {"@spam.example"}, {}));
    EXPECT_FALSE(IsBlockedSenderMail(m, {"@spam.example"}, {"bad@spam.example"}));
    EXPECT_FALSE(IsBlockedSenderMail(m, {}, {}));
    EXPECT_FALSE(IsDatelessInboxMail("INBOX", m));
    m.date = "  ";
    // A date of blanks counts as missing. The rule applies to the inbox, in any letter case, and
    // not to the archive.
    EXPECT_TRUE(IsDatelessInboxMail("inbox", m));
    EXPECT_FALSE(IsDatelessInboxMail("Archive", m));
    EXPECT_TRUE(IsVanishedMessageError("Message UID 4 no longer exists on the server."));
    EXPECT_FALSE(IsVanishedMessageError("IMAP move failed"));
}

TEST(MailFolderTreeRulesTest, SeparatorsAndTrackedFolders)
{
    EXPECT_EQ(GuessFolderSeparator("INBOX/Archive"), CString("/"));
    EXPECT_EQ(GuessFolderSeparator("INBOX.Archive"), CString("."));
    // When both characters occur, the one that comes first decides; with neither the result is
    // empty.
    EXPECT_EQ(GuessFolderSeparator("a.b/c"), CString("."));
    EXPECT_EQ(GuessFolderSeparator("a/b.c"), CString("/"));
    EXPECT_TRUE(GuessFolderSeparator("Archive").IsEmpty());
    EXPECT_TRUE(IsUnreadTrackedFolder("inbox"));
    EXPECT_TRUE(IsUnreadTrackedFolder("Inbox - NoDate"));
    EXPECT_TRUE(IsUnreadTrackedFolder("INBOX/Junk"));
    EXPECT_FALSE(IsUnreadTrackedFolder("Archive"));
    EXPECT_EQ(MakeAccountLabel(" ", "a@b.c"), CString("a@b.c"));
    EXPECT_EQ(MakeAccountLabel("Anna", "a@b.c"), CString("Anna <a@b.c>"));
    // A name that equals the address apart from letter case is not repeated in front of it.
    EXPECT_EQ(MakeAccountLabel("a@b.c", "A@B.C"), CString("a@b.c"));
}

} // namespace
