/*
 * Checks recipient autocompletion at three levels: completing the token at the caret, keeping one
 * suggestion per address, and building the suggestion list of an account. The completion rows are
 * plain input and output, run against a fixed suggestion list. The account tests save an account
 * first, then put message headers or sent recipients under its id, and build the suggestions last,
 * because these come from that stored data.
 */
#include "mail/backend/MailAccount.h"
#include "mail/backend/MailContacts.h"
#include "mail/backend/MessageCache.h"
#include "mail/window/MailRecipientCompletion.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

struct CompletionRow
{
    const char* name;
    const char* text;
    int caret; // -1: the end
    bool selection;
    bool matched;
    const char* expected;
    // The expected selection starts at the caret and covers just the added part: for "an" it
    // starts at 2 and spans the other 27 of the 29 characters.
    int selectionStart;
    int selectionLength;
};

const std::vector<CString> kSuggestions = {"Anna Berg <anna@example.test>", "bob@example.test",
                                           "Carl Ude <c.ude@example.test>"};

const CompletionRow kCompletionRows[] = {
    {"WholeSuggestionFromItsFirstLetters", "an", -1, false, true, "Anna Berg <anna@example.test>", 2, 27},
    {"AnyCase", "BO", -1, false, true, "bob@example.test", 2, 14},
    {"AddressPartGivesTheBareAddress", "c.u", -1, false, true, "c.ude@example.test", 3, 15},
    {"OnlyTheTokenAfterTheSeparator", "x@example.test; bo", -1, false, true, "x@example.test; bob@example.test", 18,
     14},
    {"BlanksAfterTheSeparatorStay", "x@y,  an", -1, false, true, "x@y,  Anna Berg <anna@example.test>", 8, 27},
    {"TextAfterTheCaretStays", "bo; z@y", 2, false, true, "bob@example.test; z@y", 2, 14},
    {"OneCharacterNeverCompletes", "a", -1, false, false, "", 0, 0},
    {"SelectedTextSuppressesCompletion", "an", -1, true, false, "", 0, 0},
    {"NoSuggestionMatches", "zz", -1, false, false, "", 0, 0},
};

class RecipientCompletionTest : public ::testing::TestWithParam<CompletionRow>
{
};

TEST_P(RecipientCompletionTest, Completes)
{
    const CompletionRow& row = GetParam();
    const CString text(row.text);
    const int caret = row.caret < 0 ? text.GetLength() : row.caret;
    const RecipientCompletion result = CompleteRecipient(text, caret, row.selection, kSuggestions);
    ASSERT_EQ(result.matched, row.matched);
    // Rows without a match hold only placeholders in the expected fields, so nothing beyond the
    // flag is compared for them.
    if (!row.matched)
        return;
    EXPECT_EQ(result.text, CString(row.expected));
    EXPECT_EQ(result.selectionStart, row.selectionStart);
    EXPECT_EQ(result.selectionLength, row.selectionLength);
}

INSTANTIATE_TEST_SUITE_P(Rows, RecipientCompletionTest, ::testing::ValuesIn(kCompletionRows),
                         [](const ::testing::TestParamInfo<CompletionRow>& row) {
                             // The row name becomes part of the test name, so it must be unique in
                             // the table and made of letters, digits and underscores.
                             return std::string(row.param.name);
                         });

// Entries are compared by address without regard to case or display name. The first spelling stays
// in the list, trimmed of outer blanks, and later ones return false without replacing it.
TEST(RecipientSuggestionListTest, OneEntryPerAddressWhateverTheNameOrCase)
{
    CRecipientSuggestionList list;
    EXPECT_TRUE(list.AddUniqueRecipient(" Anna <Anna@Example.test> "));
    EXPECT_FALSE(list.AddUniqueRecipient("anna@example.test"));
    EXPECT_FALSE(list.AddUniqueRecipient("\"A. Berg\" <ANNA@example.test>"));
    EXPECT_FALSE(list.AddUniqueRecipient("   "));
    EXPECT_TRUE(list.AddUniqueRecipient("bob@example.test"));
    EXPECT_EQ(list.Entries(), (std::vector<CString>{"Anna <Anna@Example.test>", "bob@example.test"}));
}

class RecipientSuggestionsTest : public ::testing::Test
{
protected:
    // The tests use m_account.id as the key for cached data, so the account must be saved before
    // anything else. A failed assertion here makes gtest skip the test body.
    void SetUp() override
    {
        m_account.displayName = "Me";
        m_account.emailAddress = "me@example.test";
        m_account.incomingServer = "127.0.0.1";
        m_account.userName = "me";
        CString error;
        ASSERT_TRUE(SaveMailAccount(m_account, error)) << error.ToStdString();
    }
    // An assertion that fails in here leaves only this helper; the calling test is marked as
    // failed but runs on.
    void Cache(const CString& folder, int uid, const CString& sender)
    {
        ImapMailMessage m;
        m.uid = CString::Formatted("%d", uid);
        m.sender = sender;
        m.subject = "s";
        CString error;
        int inserted = 0;
        ASSERT_TRUE(StoreCachedMessageHeader(m_account.id, folder, m, &inserted, error)) << error.ToStdString();
    }
    MailAccount m_account;
};

TEST_F(RecipientSuggestionsTest, PeopleWrittenToComeFirstAndSpamOrJunkSendersNever)
{
    CString error;
    ASSERT_TRUE(RecordSentRecipients(m_account.id, "Dora <dora@example.test>", error)) << error.ToStdString();
    Cache("INBOX", 1, "Erik <erik@example.test>");
    Cache("INBOX", 2, "dora@example.test");
    Cache("Spam", 3, "Pills <pills@spam.example>");
    Cache("Junk", 4, "Prize <prize@junk.example>");
    Cache("INBOX/Junk Mail", 5, "Loan <loan@junk.example>");
    Cache("Archive", 6, "Fay <fay@example.test>");
    const std::vector<CString> suggestions = BuildRecipientSuggestions(m_account.id);
    ASSERT_FALSE(suggestions.empty());
    EXPECT_EQ(NormalizeRecipientAddress(suggestions.front()), CString("dora@example.test"));
    for (const CString& entry : suggestions) {
        EXPECT_EQ(entry.Find(L"spam.example"), -1) << entry.ToStdString();
        EXPECT_EQ(entry.Find(L"junk.example"), -1) << entry.ToStdString();
    }
    // Dora is known twice, as a sent recipient with a name and as a bare cached sender, and must
    // still give one entry.
    EXPECT_EQ(std::count_if(suggestions.begin(), suggestions.end(),
                            [](const CString& e) { return NormalizeRecipientAddress(e) == "dora@example.test"; }),
              1);
    EXPECT_NE(std::find(suggestions.begin(), suggestions.end(), CString("Erik <erik@example.test>")),
              suggestions.end());
    EXPECT_NE(std::find(suggestions.begin(), suggestions.end(), CString("Fay <fay@example.test>")), suggestions.end());
}

// The 600 senders all differ, so nothing is lost to duplicates and only the limit can shorten the
// list. The highest uid must lead, which shows that the oldest senders are the ones dropped.
TEST_F(RecipientSuggestionsTest, CachedSendersStopAtTheLimitNewestFirst)
{
    std::vector<ImapMailMessage> messages;
    for (int n = 1; n <= 600; ++n) {
        ImapMailMessage m;
        m.uid = CString::Formatted("%d", n);
        m.sender = CString::Formatted("p%d@example.test", n);
        messages.push_back(m);
    }
    CString error;
    ASSERT_TRUE(StoreCachedMessageHeaders(m_account.id, "INBOX", messages, nullptr, error)) << error.ToStdString();
    const std::vector<CString> suggestions = BuildRecipientSuggestions(m_account.id);
    ASSERT_EQ(suggestions.size(), kMaxRecipientSuggestions);
    EXPECT_EQ(suggestions.front(), CString("p600@example.test"));
}

} // namespace
