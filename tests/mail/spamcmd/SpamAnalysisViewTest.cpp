/*
 * Drives the view's spam analysis command from the prompt to the end of the run, with the real
 * view over a private Dovecot. The answer to the prompt is scripted before the command is called,
 * the run goes on in the background, and the tests wait for IsSpamAnalysisRunning to turn false
 * before they look at the list, the dialog or the server.
 */
#include "mail/view/ui/MailSpamAnalysisDialog.h"

#include "SpamCommandTestSupport.h"

TEST_F(SpamViewTest, AnalyzeForSpamStartsAndEndsARun)
{
    Deliver("INBOX", "Bank <b@example.net>", "Account",
            "<a href=\"http://bank.example@10.9.8.7:80/\">Your account</a>");
    Deliver("INBOX", "Friend <friend@example.test>", "Lunch", "Noon?");
    ASSERT_TRUE(Show("INBOX"));

    // Nothing checked and nothing focused.
    m_view->Grid()->setCurrentIndex(QModelIndex());
    TestPrompter().Clear();
    m_view->OnAnalyzeForSpam();
    EXPECT_EQ(LastBox(), CString(L"Check one or more e-mails to analyze."));

    // A moving run takes the spam out of the list and ends Running.
    Check({QStringLiteral("Account"), QStringLiteral("Lunch")});
    TestPrompter().Clear();
    // Answering No is what makes this run move messages.
    TestPrompter().Script({PromptResult::No});
    m_view->OnAnalyzeForSpam();
    EXPECT_TRUE(m_view->IsSpamAnalysisRunning());
    ASSERT_TRUE(WaitFor([this]() { return !m_view->IsSpamAnalysisRunning(); }, 120000));
    EXPECT_EQ(Subjects(), QStringList{QStringLiteral("Lunch")});
    EXPECT_EQ(ServerCount("Junk"), 1);
    auto* dialog = m_view->findChild<CMailSpamAnalysisDialog*>();
    ASSERT_NE(dialog, nullptr);
    // The dialog is still a child of the view after the run and shows the final numbers: two
    // processed, one of them found and moved.
    EXPECT_EQ(dialog->StatusText(), CString(L"Spam analysis complete."));
    EXPECT_EQ(dialog->CountersText(), CString(L"Processed: 2 | Spam: 1 | Moved: 1 | Failures: 0"));
    EXPECT_EQ(m_view->Grid()->CheckedRowCount(), 0);
}

TEST_F(SpamViewTest, AWorkerThatThrowsStillEndsTheRun)
{
    Deliver("INBOX", "Friend <friend@example.test>", "Lunch", "Noon?");
    ASSERT_TRUE(Show("INBOX"));
    SpamAnalysisServices services;
    services.scanWithClamAv = [](const ImapMailMessage&, const ImapMailBody&, ClamAvScanResult&, CString&) -> bool {
        throw std::runtime_error("scanner broke");
    };
    m_view->SetSpamAnalysisServices(services);
    // Nothing is checked here, so the command takes the focused message.
    Focus("Lunch");
    TestPrompter().Script({PromptResult::Yes});
    m_view->OnAnalyzeForSpam();
    ASSERT_TRUE(WaitFor([this]() { return !m_view->IsSpamAnalysisRunning(); }, 60000));
    // The runner still reports the failure.
    EXPECT_TRUE(WaitFor([]() {
        for (const auto& shown : TestPrompter().Taken())
            if (shown.request.text.q().contains(QStringLiteral("scanner broke")))
                return true;
        return false;
    }));
}

TEST_F(SpamViewTest, AnalysisSkipsExcludedFolders)
{
    Deliver("Junk", "Shop <shop@example.net>", "Offer", "Buy.");
    ASSERT_TRUE(Show("Junk"));
    Check({QStringLiteral("Offer")});
    TestPrompter().Clear();
    TestPrompter().Script({PromptResult::Yes});
    m_view->OnAnalyzeForSpam();
    EXPECT_EQ(LastBox(), CString(L"The checked messages are in folders excluded from spam analysis."));
    // Checked right after the command returns: with no row left to analyze, no run is begun.
    EXPECT_FALSE(m_view->IsSpamAnalysisRunning());
}
