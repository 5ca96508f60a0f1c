/*
 * Exercises the analysis that suggests spam domains from cached mail, and the options page that
 * blocks, trusts and edits senders. The fixture fills the message cache and the sender lists of
 * one account and leaves a second account without mail. Tests call the analysis directly or drive
 * the page through its widgets and handlers, then compare what the page shows with what was
 * stored. The remembered account is a setting that the page reads when it is built, so tests write
 * it before creating the page. Messages to the user go to a test prompter, where LastPrompt finds
 * them.
 */
#include "mail/accounts/ui/SpamSendersPage.h"

#include "mail/accounts/SpamSenderAnalysis.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MessageCache.h"
#include "mail/backend/SenderLists.h"
#include "platform/SettingsFile.h"
#include "platform/Sqlite.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>

namespace {

// Two accounts; the second is the default. The first has a cached Spam
// folder of 800 messages built through the cache, a Junk folder and an
// Inbox whose senders must never count.
class SpamSendersTest : public ::testing::Test
{
protected:
    // Builds the data whose numbers the tests below rely on. Changing a count or the order of the
    // puts changes the totals, the row order and the limit of 500 they expect.
    void SetUp() override
    {
        first = Save(L"First", false);
        second = Save(L"Second", true);
        // One counter serves all folders, so uids keep rising and a later put is always newer mail
        // than an earlier one.
        int uid = 0;
        // A failed assertion in here leaves only the lambda: the test is marked as failed, but
        // SetUp goes on with the next put.
        auto put = [&](const wchar_t* folder, const QString& sender, int count) {
            for (int i = 0; i < count; ++i) {
                ImapMailMessage m;
                m.uid = CString(QString::number(++uid));
                m.sender = CString(sender);
                m.subject = L"Offer";
                CString error;
                ASSERT_TRUE(StoreCachedMessageHeader(first, CString(folder), m, nullptr, error)) << error.ToStdString();
            }
        };
        // The oldest 300 fall outside the newest 500.
        put(L"Spam", QStringLiteral("Old <x@old.test>"), 300);
        // The capitals are deliberate, as the analysis has to report this domain as spam-a.test.
        // From here on the Spam counts add up to 200 + 150 + 50 + 40 + 30 + 30 = 500, exactly the
        // newest part that is read.
        put(L"Spam", QStringLiteral("a@Spam-A.test"), 200);
        put(L"Spam", QStringLiteral("Bulk <b@blocked.test>"), 150);
        put(L"Spam", QStringLiteral("c@sub.parent.test"), 50);
        put(L"Spam", QStringLiteral("d@trusted.test"), 40);
        put(L"Spam", QStringLiteral("e@dismissed.test"), 30);
        put(L"Spam", QStringLiteral("f@zeta.test"), 30);
        // The same sender as in Spam, so its 30 and 10 messages have to be added up to 40 across
        // the two folders.
        put(L"INBOX.Junk", QStringLiteral("f@zeta.test"), 10);
        // 40 again, to tie with zeta.test and so settle how equal counts are ordered.
        put(L"INBOX.Junk", QStringLiteral("h@alpha.test"), 40);
        put(L"INBOX", QStringLiteral("g@inbox.test"), 20);
        CString error;
        ASSERT_TRUE(AddSpamSender(first, CString(L"@blocked.test"), error));
        // Blocks the parent while the mail comes from sub.parent.test, which shows that the
        // analysis compares whole domains.
        ASSERT_TRUE(AddSpamSender(first, CString(L"@parent.test"), error));
        ASSERT_TRUE(AddTrustedSender(first, CString(L"@trusted.test"), error));
        // Drops anything recorded so far, so that LastPrompt sees only prompts from the test
        // itself.
        TestPrompter().Clear();
    }

    // Returns the id that saving put into the account. A function with a return value cannot use
    // ASSERT, so a failed save is recorded here and the test goes on.
    static int Save(const wchar_t* name, bool isDefault)
    {
        MailAccount a;
        a.displayName = name;
        a.emailAddress = CString(QString::fromWCharArray(name).toLower() + QStringLiteral("@example.test"));
        a.userName = a.emailAddress;
        a.password = L"secret";
        a.incomingServer = L"imap.example.test";
        a.outgoingServer = L"smtp.example.test";
        a.isDefault = isDefault;
        CString error;
        EXPECT_TRUE(SaveMailAccount(a, error)) << error.ToStdString();
        return a.id;
    }

    // Keeps the order of the rows and drops the counts, so that the ranking can be compared in one
    // expression.
    static std::vector<CString> Domains(const std::vector<SpamDomainRow>& rows)
    {
        std::vector<CString> out;
        for (const SpamDomainRow& r : rows)
            out.push_back(r.domain);
        return out;
    }

    // Gives an empty string when nothing was prompted, so a missing message fails the comparison
    // rather than the access.
    static QString LastPrompt()
    {
        const auto taken = TestPrompter().Taken();
        return taken.empty() ? QString() : taken.back().request.text.q();
    }

    int first = 0;
    int second = 0;
};

} // namespace

TEST_F(SpamSendersTest, AnalysisCountsTheNewest500AndSkipsKnownDomains)
{
    std::vector<CString> blocked;
    CString error;
    ASSERT_TRUE(LoadSpamSenders(first, blocked, error));
    SpamDomainAnalysis analysis;
    // Blocked and dismissed domains are passed in, while the trusted ones are looked up by
    // account. The capital in Dismissed.test shows that case does not matter.
    ASSERT_TRUE(AnalyzeSpamDomains(first, blocked, {CString(L"Dismissed.test")}, analysis, error));
    EXPECT_TRUE(analysis.foundFolders);
    // Skipped messages count towards the total too: the rows hold 200 + 50 + 40 + 40 = 330, and
    // blocked, trusted and dismissed senders add 150 + 40 + 30 = 220.
    EXPECT_EQ(analysis.total, 550); // 500 of Spam, 50 of Junk; none of the Inbox
    EXPECT_TRUE(analysis.skippedBlocked);
    EXPECT_TRUE(analysis.skippedTrusted);
    EXPECT_TRUE(analysis.skippedDismissed);
    // Most first; equal counts in reverse alphabetical order. A subdomain of
    // a blocked domain is still offered; the old sender never counted.
    EXPECT_EQ(Domains(analysis.rows), (std::vector<CString>{CString(L"spam-a.test"), CString(L"sub.parent.test"),
                                                            CString(L"zeta.test"), CString(L"alpha.test")}));
    EXPECT_EQ(analysis.rows[0].occurrences, 200);
    EXPECT_EQ(analysis.rows[2].occurrences, 40);

    // An account without cached mail is not an error: the call succeeds, and foundFolders tells
    // this apart from folders with nothing new in them.
    SpamDomainAnalysis none;
    ASSERT_TRUE(AnalyzeSpamDomains(second, {}, {}, none, error));
    EXPECT_FALSE(none.foundFolders);
    EXPECT_EQ(none.total, 0);

    struct Row
    {
        const char* name;
        bool trusted, dismissed, blockedFlag;
        const wchar_t* sentence;
    };
    // Several flags can be set at once, and the sentence follows the first that applies: trusted,
    // then dismissed, then blocked. Each row clears the leading flag of the row before it.
    const Row rows[] = {
        {"trusted first", true, true, true,
         L"No new spam domains to show. Domains you removed are now marked as not spam."},
        {"dismissed", false, true, true,
         L"No new spam domains to show. Domains you removed from analysis are hidden until you close Options."},
        {"blocked", false, false, true, L"The common spam domains found for this account are already blocked."},
        {"nothing", false, false, false, L"No new spam domains were found for this account."},
    };
    for (const Row& row : rows) {
        SpamDomainAnalysis a;
        a.skippedTrusted = row.trusted;
        a.skippedDismissed = row.dismissed;
        a.skippedBlocked = row.blockedFlag;
        EXPECT_EQ(DescribeEmptySpamAnalysis(a), row.sentence) << row.name;
    }
}

TEST_F(SpamSendersTest, PageSelectsTheDefaultWhenTheRememberedAccountIsGone)
{
    // No account with this id was saved, so the setting points nowhere and the page has to fall
    // back on the default account.
    OpenSettings()->setValue(QStringLiteral("Mail/SpamOptionsAccountId"), 999);
    CMailSpamPage page;
    EXPECT_EQ(page.SelectedAccountId(), second);
    // Nothing is written until the user changes the account.
    EXPECT_EQ(OpenSettings()->value(QStringLiteral("Mail/SpamOptionsAccountId")).toInt(), 999);
    auto* combo = page.findChild<QComboBox*>(QStringLiteral("accountCombo"));
    // The combo box holds account ids as item data, so the entry is found whatever its position.
    // Changing the index is what makes the page save the choice.
    combo->setCurrentIndex(combo->findData(first));
    EXPECT_EQ(OpenSettings()->value(QStringLiteral("Mail/SpamOptionsAccountId")).toInt(), first);
    // A second page shows that the choice was read back from the settings and was not just kept in
    // the first one.
    CMailSpamPage again;
    EXPECT_EQ(again.SelectedAccountId(), first);
    EXPECT_EQ(again.BlockedEntries(), (std::vector<CString>{CString(L"@blocked.test"), CString(L"@parent.test")}));
}

TEST_F(SpamSendersTest, PageAnalyzesBlocksRemovesAndSorts)
{
    OpenSettings()->setValue(QStringLiteral("Mail/SpamOptionsAccountId"), first);
    CMailSpamPage page;
    page.resize(800, 600);
    auto* finish = page.findChild<QPushButton*>(QStringLiteral("finishAnalysisButton"));
    auto* list = page.findChild<QTreeWidget*>(QStringLiteral("blockedList"));
    auto* edit = page.findChild<QLineEdit*>(QStringLiteral("senderEdit"));
    // A child widget counts as visible only while its window is shown; without this the button
    // would stay invisible in analysis mode too.
    page.show();
    EXPECT_FALSE(finish->isVisible());

    page.findChild<QPushButton*>(QStringLiteral("analyzeButton"))->click();
    ASSERT_TRUE(page.InAnalysisMode());
    EXPECT_TRUE(finish->isVisible());
    EXPECT_EQ(page.SortColumn(), 1);
    EXPECT_FALSE(page.SortAscending());
    // The four domains of the analysis test plus dismissed.test with 30, because nothing has been
    // dismissed on this page.
    ASSERT_EQ(list->topLevelItemCount(), 5);
    EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("spam-a.test"));
    EXPECT_EQ(list->topLevelItem(0)->text(1), QStringLiteral("200"));
    auto* blockButton = qobject_cast<QPushButton*>(list->itemWidget(list->topLevelItem(0), 2));
    ASSERT_NE(blockButton, nullptr);
    EXPECT_EQ(blockButton->text(), QStringLiteral("Block Domain"));

    // "Occurrences" again sorts ascending; "Domain" then by name ascending.
    page.OnListColumnClick(1);
    // Ascending is the exact reverse of the first order, ties included: 30 for dismissed.test,
    // then alpha.test before zeta.test at 40 each.
    EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("dismissed.test"));
    EXPECT_EQ(list->topLevelItem(1)->text(0), QStringLiteral("alpha.test"));
    page.OnListColumnClick(0);
    EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("alpha.test"));
    EXPECT_EQ(list->topLevelItem(4)->text(0), QStringLiteral("zeta.test"));
    // Coming from another column, Occurrences starts again with the largest count and does not
    // flip the direction used last.
    page.OnListColumnClick(1);
    EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("spam-a.test"));

    // Block Domain stores the domain and takes the row away.
    blockButton = qobject_cast<QPushButton*>(list->itemWidget(list->topLevelItem(0), 2));
    blockButton->click();
    // The list shows the bare domain, but the entry that is stored has a leading @, and the edit
    // field shows that form.
    EXPECT_EQ(edit->text(), QStringLiteral("@spam-a.test"));
    EXPECT_EQ(list->topLevelItemCount(), 4);
    std::vector<CString> blocked;
    CString error;
    // Read from storage and not from the page, so a change made only on screen would not pass.
    ASSERT_TRUE(LoadSpamSenders(first, blocked, error));
    EXPECT_NE(std::find(blocked.begin(), blocked.end(), CString(L"@spam-a.test")), blocked.end());

    // Remove in analysis mode trusts the domain and hides it.
    list->setCurrentItem(list->topLevelItem(0)); // sub.parent.test
    EXPECT_EQ(edit->text(), QStringLiteral("sub.parent.test"));
    page.findChild<QPushButton*>(QStringLiteral("removeButton"))->click();
    EXPECT_EQ(list->topLevelItemCount(), 3);
    EXPECT_NE(std::find(page.WhitelistEntries().begin(), page.WhitelistEntries().end(), CString(L"@sub.parent.test")),
              page.WhitelistEntries().end());

    // Blocking the last rows returns to the blocked list with the new entry.
    page.BlockAnalysisDomain(0);
    page.BlockAnalysisDomain(0);
    EXPECT_TRUE(page.InAnalysisMode());
    page.BlockAnalysisDomain(0);
    EXPECT_FALSE(page.InAnalysisMode());
    EXPECT_FALSE(finish->isVisible());
    // The two entries from the fixture plus spam-a, zeta, alpha and dismissed. Trusting
    // sub.parent.test did not remove the block on its parent.
    EXPECT_EQ(page.BlockedEntries().size(), 6u);

    // A new analysis finds nothing new; trusted is the reason given first.
    TestPrompter().Clear();
    // Both trusted and blocked domains are skipped this time, and the trusted sentence takes
    // precedence.
    page.OnAnalyze();
    EXPECT_FALSE(page.InAnalysisMode());
    EXPECT_EQ(LastPrompt(),
              QStringLiteral("No new spam domains to show. Domains you removed are now marked as not spam."));
}

TEST_F(SpamSendersTest, AddAndEditMoveBetweenListsAndEditLosesNothingOnFailure)
{
    OpenSettings()->setValue(QStringLiteral("Mail/SpamOptionsAccountId"), first);
    CMailSpamPage page;
    auto* edit = page.findChild<QLineEdit*>(QStringLiteral("senderEdit"));
    auto* list = page.findChild<QTreeWidget*>(QStringLiteral("blockedList"));

    // Adding a trusted domain moves it from the whitelist to the blocked list.
    edit->setText(QStringLiteral("Trusted.test"));
    page.OnAdd();
    EXPECT_TRUE(page.WhitelistEntries().empty());
    EXPECT_EQ(page.BlockedEntries(),
              (std::vector<CString>{CString(L"@blocked.test"), CString(L"@parent.test"), CString(L"@trusted.test")}));

    // The whitelist's Add moves it back.
    page.findChild<QLineEdit*>(QStringLiteral("whitelistEdit"))->setText(QStringLiteral("@trusted.test"));
    page.OnWhitelistAdd();
    EXPECT_EQ(page.WhitelistEntries(), std::vector<CString>{CString(L"@trusted.test")});
    EXPECT_EQ(page.BlockedEntries().size(), 2u);

    // Edit replaces the entry in one step.
    list->setCurrentItem(list->topLevelItem(0)); // @blocked.test
    // The text is set after the row is selected, because selecting a row can fill this field and
    // would overwrite it.
    edit->setText(QStringLiteral("spammer@other.test"));
    page.OnEdit();
    // A full address is kept as typed, with no @ put in front, so one list holds both addresses
    // and domains.
    EXPECT_EQ(page.BlockedEntries(), (std::vector<CString>{CString(L"@parent.test"), CString(L"spammer@other.test")}));

    // An edit whose add fails keeps the old entry.
    CString error;
    list->setCurrentItem(list->topLevelItem(0)); // @parent.test
    // Blanks alone count as empty, and the call fails with the old entry untouched.
    EXPECT_FALSE(ReplaceSpamSender(first, CString(L"@parent.test"), CString(L"  "), error));
    EXPECT_EQ(error, L"Enter a sender e-mail address or domain.");
    {
        // A trigger refuses the new entry, as a full disk or a locked file would.
        CSqliteDatabase db;
        ASSERT_TRUE(OpenSettingsDatabase(db, error));
        // The trigger is part of the database and not of this connection, so it still applies
        // after the block closes db, when the replacement opens its own. It matches the exact
        // stored text, and other inserts go through.
        ASSERT_TRUE(db.Exec("CREATE TRIGGER refuse_other BEFORE INSERT ON "
                            "email_spam_senders WHEN NEW.sender = '@refused.test' BEGIN SELECT RAISE(ABORT, "
                            "'refused'); END;",
                            error))
            << error.ToStdString();
    }
    EXPECT_FALSE(ReplaceSpamSender(first, CString(L"@parent.test"), CString(L"@refused.test"), error));
    std::vector<CString> blocked;
    ASSERT_TRUE(LoadSpamSenders(first, blocked, error));
    EXPECT_EQ(blocked, (std::vector<CString>{CString(L"@parent.test"), CString(L"spammer@other.test")}));

    edit->clear();
    TestPrompter().Clear();
    // The page reports the same sentence as the replacement above, this time through a prompt.
    page.OnAdd();
    EXPECT_EQ(LastPrompt(), QStringLiteral("Enter a sender e-mail address or domain."));
}

// Providers name their spam folders in many ways; the analysis only reads
// them, so every folder whose path mentions spam or junk counts.
TEST_F(SpamSendersTest, AnalysisReadsEveryFolderWhosePathMentionsSpamOrJunk)
{
    // The word stands at the start of a longer name, or in the middle of a path whose last part
    // does not mention it. Projects is the counterexample that must stay out.
    const std::pair<const wchar_t*, const wchar_t*> folders[] = {{L"Spamverdacht", L"a@verdacht.test"},
                                                                 {L"Junkmail", L"b@junkmail.test"},
                                                                 {L"INBOX/Spam/2024", L"c@archived.test"},
                                                                 {L"Projects", L"d@projects.test"}};
    int uid = 0;
    for (const auto& [folder, sender] : folders) {
        ImapMailMessage m;
        m.uid = CString(QString::number(++uid));
        m.sender = CString(sender);
        CString error;
        ASSERT_TRUE(StoreCachedMessageHeader(second, CString(folder), m, nullptr, error)) << error.ToStdString();
    }
    SpamDomainAnalysis analysis;
    CString error;
    ASSERT_TRUE(AnalyzeSpamDomains(second, {}, {}, analysis, error)) << error.ToStdString();
    EXPECT_TRUE(analysis.foundFolders);
    // One message from each matching folder; a total of 4 would mean that Projects had been read.
    EXPECT_EQ(analysis.total, 3);
    // Each domain occurs once, so the rule for ties alone decides the order: reverse alphabetical.
    EXPECT_EQ(Domains(analysis.rows),
              (std::vector<CString>{CString(L"verdacht.test"), CString(L"junkmail.test"), CString(L"archived.test")}));
}
