/*
 * Checks what a reply or forward is made of: recipients, subject and the quoted page. A table runs
 * each reply kind through the recipient and subject functions with the same source data. A
 * separate test joins a very long address list to guard both the removal of duplicates and the
 * running time. The page tests search the generated HTML for text that must or must not appear, so
 * they depend on its exact markup.
 */
#include "mail/window/MailReply.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

struct ReplyRow
{
    const char* name;
    MailReplyKind kind;
    const char* from;
    const char* replyTo;
    const char* to;
    const char* cc;
    const char* subject;
    const char* expectedTo;
    const char* expectedCc;
    const char* expectedSubject;
};

// Written in mixed case on purpose: the rows use me@ and ME@, and both have to be recognized as
// the own address.
const char* const kOwn = "Me@Example.test";

// In the row that names nobody twice, Reply-To replaces Anna, the team address in To is then a
// repeat, and BOB@ in Cc repeats bob@ in To, which leaves Cc empty. The own address is dropped
// from To and Cc but kept when it is the sender. A forward checks only for its own prefix, so "RE:
// Lunch" becomes "FW: RE: Lunch" while "Fw: Lunch" stays.
const ReplyRow kReplyRows[] = {
    {"ReplyGoesToTheSender", MailReplyKind::Reply, "Anna <anna@example.test>", "", "me@example.test",
     "carl@example.test", "Lunch", "Anna <anna@example.test>", "", "RE: Lunch"},
    {"ReplyHonoursReplyTo", MailReplyKind::Reply, "Anna <anna@example.test>", "list@example.test", "me@example.test",
     "", "Lunch", "list@example.test", "", "RE: Lunch"},
    {"ReplyKeepsAnExistingPrefixInAnyCase", MailReplyKind::Reply, "anna@example.test", "", "", "", "re: Lunch",
     "anna@example.test", "", "re: Lunch"},
    {"ReplyAllAddsToAndKeepsCcWithoutOurAddress", MailReplyKind::ReplyAll, "Anna <anna@example.test>", "",
     "me@example.test; Bob <bob@example.test>", "carl@example.test, ME@example.test", "Plan",
     "Anna <anna@example.test>; Bob <bob@example.test>", "carl@example.test", "RE: Plan"},
    {"ReplyAllHonoursReplyToAndNamesNobodyTwice", MailReplyKind::ReplyAll, "Anna <anna@example.test>",
     "Team <team@example.test>", "team@example.test; bob@example.test", "BOB@example.test", "Plan",
     "Team <team@example.test>; bob@example.test", "", "RE: Plan"},
    {"ReplyAllWithoutToAddressesOnlyTheSender", MailReplyKind::ReplyAll, "anna@example.test", "", "", "", "Hi",
     "anna@example.test", "", "RE: Hi"},
    {"ReplyAllToOurOwnMessageStillAnswersTheSender", MailReplyKind::ReplyAll, "Me <me@example.test>", "",
     "bob@example.test", "", "Note", "Me <me@example.test>; bob@example.test", "", "RE: Note"},
    {"ReplyAllKeepsANameWithACommaWhole", MailReplyKind::ReplyAll, "anna@example.test", "",
     "\"Berg, Dora\" <dora@example.test>", "", "Hi", "anna@example.test; \"Berg, Dora\" <dora@example.test>", "",
     "RE: Hi"},
    {"ForwardAddressesNobody", MailReplyKind::Forward, "anna@example.test", "list@example.test", "me@example.test",
     "carl@example.test", "RE: Lunch", "", "", "FW: RE: Lunch"},
    {"ForwardKeepsAnExistingForwardPrefix", MailReplyKind::Forward, "anna@example.test", "", "", "", "Fw: Lunch", "",
     "", "Fw: Lunch"},
};

class ReplyRecipientsTest : public ::testing::TestWithParam<ReplyRow>
{
};

TEST_P(ReplyRecipientsTest, RecipientsAndSubject)
{
    const ReplyRow& row = GetParam();
    MailReplySource source;
    source.from = row.from;
    source.replyTo = row.replyTo;
    source.to = row.to;
    source.cc = row.cc;
    source.subject = row.subject;
    // The own address is passed in here only; the subject depends on nothing but the kind and the
    // old subject.
    const MailReplyRecipients recipients = BuildReplyRecipients(row.kind, source, kOwn);
    EXPECT_EQ(recipients.to, CString(row.expectedTo));
    EXPECT_EQ(recipients.cc, CString(row.expectedCc));
    EXPECT_EQ(ReplySubject(row.kind, source.subject), CString(row.expectedSubject));
}

INSTANTIATE_TEST_SUITE_P(Rows, ReplyRecipientsTest, ::testing::ValuesIn(kReplyRows),
                         [](const ::testing::TestParamInfo<ReplyRow>& row) { return std::string(row.param.name); });

// A list of a hundred thousand recipients is joined in linear time (it took
// minutes when every address was compared with every other).
TEST(JoinReplyAddressesTest, LongListsAreJoinedAtOnceAndNamedOnce)
{
    constexpr int count = 100000;
    QString list;
    for (int i = 0; i < count; ++i)
        list += QStringLiteral("\"Member, No %1\" <m%1@example.test>, ").arg(i);
    // The loop leaves a trailing comma, so this becomes entry 100001. It repeats the first address
    // in capitals and without a name.
    list += QStringLiteral("M0@EXAMPLE.TEST");
    // The clock starts after the list is built, so only the joining is measured.
    const auto start = std::chrono::steady_clock::now();
    const CString joined = JoinReplyAddresses(CString(list));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // About a second; comparing every pair took close to a minute.
    EXPECT_LT(seconds, 20.0);
    // Splitting at the semicolon is reliable here because the generated names contain commas but
    // no semicolons.
    const QStringList entries = joined.q().split(QStringLiteral("; "));
    ASSERT_EQ(entries.size(), count) << "the last address repeats the first and is named once";
    // The first spelling wins: the name given with the first address is kept, not the bare form at
    // the end.
    EXPECT_EQ(entries.front(), QStringLiteral("\"Member, No 0\" <m0@example.test>"));
}

TEST(QuotedComposePageTest, QuoteCarriesTheBodyButNotTheSourcesHeadStylesOrScripts)
{
    // Styles sit in both the head and the body, since removing the head alone would let the second
    // block through and restyle the compose page.
    const CString source = "<html><head><style>body{color:red}p{display:none}</style><title>T</title></head>"
                           "<body class=\"x\"><p>Hello there</p><script>alert(1)</script><style>*{font-size:40px}"
                           "</style><iframe src=\"https://x.example\"></iframe></body></html>";
    // The last two arguments select an HTML source and a reply; the test below passes the opposite
    // pair for plain text and a forward.
    const CString page = BuildQuotedComposePage("Anna <anna@example.test>", "me@example.test", "Plan",
                                                "Mon, 1 Jan 2024", source, true, false);
    EXPECT_NE(page.Find(L"<p>Hello there</p>"), -1);
    EXPECT_EQ(page.Find(L"color:red"), -1);
    EXPECT_EQ(page.Find(L"display:none"), -1);
    EXPECT_EQ(page.Find(L"font-size:40px"), -1);
    EXPECT_EQ(page.Find(L"<script"), -1);
    EXPECT_EQ(page.Find(L"<iframe"), -1);
    EXPECT_EQ(page.Find(L"<title>"), -1);
    // The reply line escapes the sender and the user types above the quote.
    EXPECT_NE(page.Find(L"On Mon, 1 Jan 2024, Anna &lt;anna@example.test&gt; wrote:</div>"), -1);
    EXPECT_LT(page.Find(L"id=\"tavmora-compose-body\""), page.Find(L"tavmora-original-message\""));
    EXPECT_NE(page.Find(L"class=\"tavmora-original-message\" contenteditable=\"false\""), -1);
}

TEST(QuotedComposePageTest, ForwardHeaderAndPlainTextAreEscaped)
{
    // The ampersand must be escaped before the angle brackets, otherwise &lt; would turn into
    // &amp;lt;. The empty date has to drop its whole row, label included.
    const CString page = BuildQuotedComposePage("a&b <a@example.test>", "me@example.test", "x < y", "",
                                                "1 < 2\r\nbold <b>", false, true);
    EXPECT_NE(page.Find(L"----- Original Message -----"), -1);
    EXPECT_NE(page.Find(L"<td>a&amp;b &lt;a@example.test&gt;</td>"), -1);
    EXPECT_NE(page.Find(L"<td>x &lt; y</td>"), -1);
    EXPECT_EQ(page.Find(L"Date:"), -1);
    // A CRLF pair gives one line break, not two, and tags typed in plain text show up as text.
    EXPECT_NE(page.Find(L"1 &lt; 2<br>bold &lt;b&gt;"), -1);
    EXPECT_EQ(page.Find(L"wrote:"), -1);
}

} // namespace
