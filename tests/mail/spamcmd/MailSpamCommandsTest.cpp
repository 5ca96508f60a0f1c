/*
 * Runs the mail view's spam commands on delivered messages and compares what each one leaves in
 * the grid, in the server's folders, in the blocked and trusted sender lists and in the last
 * message box. A test delivers mail, shows a folder, focuses or checks rows and then calls the
 * command handler directly. The prompter is cleared just before a command whose boxes are
 * examined, since boxes from earlier steps would otherwise be counted or read as its answer.
 */
#include "mail/view/ui/MailSpamAnalysisDialog.h"
#include "platform/SettingsFile.h"

#include "SpamCommandTestSupport.h"

#include <QtCore/QSettings>

TEST_F(SpamViewTest, OneMessageMovesWithoutDialogOrBox)
{
    Deliver("INBOX", "Shop <shop@example.net>", "Offer", "Buy now.");
    Deliver("INBOX", "Friend <friend@example.test>", "Lunch", "Noon?");
    ASSERT_TRUE(Show("INBOX"));
    // Nothing is checked in this test, so the focused row alone decides which message moves.
    Focus("Offer");
    TestPrompter().Clear();
    m_view->OnMarkAsSpam();
    EXPECT_EQ(m_view->findChild<CMailSpamAnalysisDialog*>(), nullptr);
    EXPECT_EQ(TestPrompter().Count(), 0u);
    EXPECT_EQ(Subjects(), QStringList{QStringLiteral("Lunch")});
    // Two messages were delivered and one moved, which leaves one in each folder on the server.
    EXPECT_EQ(ServerCount("INBOX"), 1);
    EXPECT_EQ(ServerCount("Junk"), 1);
    EXPECT_EQ(Blocked(), std::vector<CString>{CString(L"shop@example.net")});
}

// Both messages share a sender and a folder, so they move together, the sender is blocked once and
// a single undo can reverse it.
TEST_F(SpamViewTest, TwoMessagesOfOneSenderMakeOneBatch)
{
    const QString a = Deliver("INBOX", "Shop <shop@example.net>", "Offer 1", "Buy now.");
    const QString b = Deliver("INBOX", "Shop <shop@example.net>", "Offer 2", "Buy again.");
    Deliver("INBOX", "Friend <friend@example.test>", "Lunch", "Noon?");
    CString error;
    // Trusting the sender first makes the swap visible: marking as spam has to take the address
    // off this list as well as block it.
    ASSERT_TRUE(AddTrustedSender(m_account.id, CString(L"shop@example.net"), error));
    ASSERT_TRUE(Show("INBOX"));
    Check({QStringLiteral("Offer 1"), QStringLiteral("Offer 2")});
    TestPrompter().Clear();
    m_view->OnMarkAsSpam();

    EXPECT_EQ(TestPrompter().Count(), 0u) << LastBox().ToStdString();
    EXPECT_EQ(Subjects(), QStringList{QStringLiteral("Lunch")});
    // The old UIDs must leave the local cache too, or the moved messages could come back as rows
    // from the cache.
    EXPECT_FALSE(Cached("INBOX", a));
    EXPECT_FALSE(Cached("INBOX", b));
    EXPECT_EQ(ServerCount("Junk"), 2);
    EXPECT_EQ(Blocked(), std::vector<CString>{CString(L"shop@example.net")}) << "the sender is blocked once";
    EXPECT_TRUE(Trusted().empty()) << "a blocked sender is no longer trusted";
    EXPECT_EQ(m_view->m_undoKind, 3) << "one batch whose new UIDs are known can be undone";
    // One entry for each moved message, so the undo can bring back both.
    EXPECT_EQ(m_view->m_moveUndo.size(), 2u);

    // Undo brings both back and swaps the lists again.
    m_view->OnEditUndo();
    // The one message that stayed and the two that came back make three.
    EXPECT_EQ(ServerCount("INBOX"), 3);
    EXPECT_EQ(ServerCount("Junk"), 0);
    EXPECT_TRUE(Blocked().empty());
}

// Mixes four source folders in one command. Junkers shares its first letters with Junk, so a
// folder test that compared only the beginning of the name would wrongly treat it as the spam
// folder.
TEST_F(SpamViewTest, FailuresAndFoldersOfMarkAsSpam)
{
    Deliver("INBOX", "One <one@example.net>", "Inbox mail", "a");
    Deliver("Work", "Two <two@example.net>", "Work mail", "b");
    Deliver("Junk", "Three <three@example.net>", "Junk mail", "c");
    Deliver("Junkers", "Four <four@example.net>", "Junkers mail", "d");
    // A view over several folders: the rows of the three other folders.
    for (const char* folder : {"Work", "Junk", "Junkers"})
        ASSERT_TRUE(Show(QString::fromLatin1(folder)));
    // Comes after the folders were shown and before rows are added by hand: it replaces the rows
    // in the grid with those of the inboxes.
    m_view->LoadAllInboxes();
    for (const char* folder : {"Work", "Junk", "Junkers"}) {
        std::vector<ImapMailMessage> cached;
        CString error;
        // Reads what Show stored for each folder, so the added rows carry the UIDs their messages
        // have on the server.
        LoadCachedMessages(m_account.id, CString(folder), cached, error);
        for (const ImapMailMessage& m : cached)
            m_view->AddMessageRow(m, m_account.id, CString(folder));
    }
    // One row from the inbox and one from each of the three other folders; fewer would make the
    // counts below meaningless.
    ASSERT_EQ(Subjects().size(), 4);
    Check({QStringLiteral("Inbox mail"), QStringLiteral("Work mail"), QStringLiteral("Junk mail"),
           QStringLiteral("Junkers mail")});
    TestPrompter().Clear();
    m_view->OnMarkAsSpam();

    // The message already in Junk is the failure. The other three move, so the server's Junk
    // folder goes from one message to four.
    EXPECT_EQ(LastBox(), CString(L"Mark as Spam complete.\n\nMoved: 3\nFailures: 1\n\nUnable to move one or more "
                                 L"selected e-mails to the Spam folder."));
    EXPECT_EQ(Subjects(), QStringList{QStringLiteral("Junk mail")}) << "Junkers is no spam folder";
    EXPECT_EQ(ServerCount("Junk"), 4);
    // The moved messages come from INBOX, Work and Junkers, which makes a batch for each folder.
    EXPECT_EQ(m_view->m_undoKind, 0) << "several batches leave nothing to undo";
}

TEST_F(SpamViewTest, NotSpamWhitelistAndExplanation)
{
    Deliver("Junk", "Shop <shop@example.net>", "Offer", "Buy.");
    Deliver("Junk", "Friend <friend@example.test>", "Lunch", "Noon?");
    CString error;
    // Blocking the sender first lets the test show that Not Spam lifts the block as well as adding
    // trust.
    ASSERT_TRUE(AddSpamSender(m_account.id, CString(L"friend@example.test"), error));
    ASSERT_TRUE(Show("Junk"));

    // Not Spam takes the checked spam-folder rows.
    m_view->Grid()->setCurrentIndex(QModelIndex());
    TestPrompter().Clear();
    m_view->OnNotSpam();
    EXPECT_EQ(LastBox(), CString(L"Check one or more messages in the Spam folder."));
    // There is still no current row, so the check mark is what selects the message.
    Check({QStringLiteral("Lunch")});
    TestPrompter().Clear();
    m_view->OnNotSpam();
    EXPECT_EQ(LastBox(), CString(L"Not Spam complete.\n\nRestored to Inbox: 1\nFailures: 0"));
    EXPECT_EQ(TestPrompter().Taken().back().request.icon, PromptIcon::Information);
    EXPECT_EQ(Subjects(), QStringList{QStringLiteral("Offer")});
    EXPECT_EQ(ServerCount("INBOX"), 1);
    // Only the sender of the restored message becomes trusted; the one whose mail stayed in Junk
    // does not.
    EXPECT_EQ(Trusted(), std::vector<CString>{CString(L"friend@example.test")});
    EXPECT_TRUE(Blocked().empty());

    // Whitelisting the same sender twice adds it once.
    Deliver("Work", "Pal <pal@example.test>", "Hello 1", "Hi.");
    Deliver("Work", "Pal <pal@example.test>", "Hello 2", "Hi again.");
    ASSERT_TRUE(Show("Work"));
    Check({QStringLiteral("Hello 1"), QStringLiteral("Hello 2")});
    // Clears the current row so that the two checked rows are the command's input.
    m_view->Grid()->setCurrentIndex(QModelIndex());
    TestPrompter().Clear();
    m_view->OnAddSenderToWhitelist();
    EXPECT_EQ(LastBox(), CString(L"The sender was added to the whitelist."));
    EXPECT_EQ(Trusted(), (std::vector<CString>{CString(L"friend@example.test"), CString(L"pal@example.test")}));
    // The command also stores the account's id under this settings key.
    EXPECT_EQ(OpenSettings()->value(QStringLiteral("Mail/SpamOptionsAccountId")).toInt(), m_account.id);

    // The explanation with and without cached attachments.
    CString text;
    m_view->Grid()->setCurrentIndex(QModelIndex());
    // Without a current row the call returns false and puts the reason into the same text that
    // otherwise holds the explanation.
    EXPECT_FALSE(m_view->BuildMessageSecurityExplanation(text));
    EXPECT_EQ(text, CString(L"Select an e-mail first."));
    Focus("Hello 1");
    ASSERT_TRUE(m_view->BuildMessageSecurityExplanation(text));
    EXPECT_TRUE(text.q().startsWith(QStringLiteral("Message Security Explanation\r\n\r\nRisk score: 0\r\n")));
    EXPECT_TRUE(text.q().contains(QStringLiteral("\r\n\r\nAttachment scan results: no cached attachments.")));
    EXPECT_TRUE(text.q().contains(QStringLiteral("\r\n- ClamAV available\r\n- SpamAssassin available")));
    // The attachment goes straight into the cache, with no file behind it. It must be stored under
    // the UID of the focused row, and the second call has to pick it up without the folder being
    // loaded again.
    ImapMailAttachment attachment;
    attachment.fileName = "run.exe";
    attachment.securityBlocked = 1;
    attachment.securityDetails = "- Executable file type.";
    ASSERT_TRUE(
        StoreCachedAttachments(m_account.id, CString(L"Work"), RowOf("Hello 1")->message.uid, {attachment}, error));
    ASSERT_TRUE(m_view->BuildMessageSecurityExplanation(text));
    EXPECT_TRUE(text.q().contains(QStringLiteral(
        "\r\n\r\nAttachment scan results:\r\n- run.exe - Blocked / quarantined: - Executable file type.")))
        << text.ToStdString();
}

// Puts a message of a POP3 account into the cache by hand, because the commands must refuse such a
// row without losing it.
TEST_F(SpamViewTest, Pop3RowsFail)
{
    MailAccount pop;
    pop.displayName = "Pop";
    pop.emailAddress = "pop@example.test";
    pop.incomingProtocol = 1;
    pop.incomingServer = "127.0.0.1";
    pop.userName = "pop";
    CString error;
    // Saving has to come first: the id used for the cached header and for loading the folder is
    // read from the account afterwards.
    ASSERT_TRUE(SaveMailAccount(pop, error));
    ImapMailMessage message;
    message.uid = "uidl-1";
    message.sender = "Shop <shop@example.net>";
    message.subject = "Pop offer";
    message.date = "Mon, 1 Jan 2024 10:00:00 +0000";
    ASSERT_TRUE(StoreCachedMessageHeader(pop.id, CString(L"INBOX"), message, nullptr, error));
    m_view->LoadFolder(pop.id, CString(L"INBOX"));
    ASSERT_EQ(Subjects(), QStringList{QStringLiteral("Pop offer")});
    Focus("Pop offer");
    TestPrompter().Clear();
    m_view->OnMarkAsSpam();
    EXPECT_EQ(LastBox(), CString(L"Mark as Spam complete.\n\nMoved: 0\nFailures: 1\n\nUnable to move one or more "
                                 L"selected e-mails to the Spam folder."));
    // A failed move must leave the row in the grid.
    EXPECT_EQ(Subjects(), QStringList{QStringLiteral("Pop offer")});
    TestPrompter().Clear();
    // The answer is queued before the call so that the analysis gets past its question and reaches
    // the point where it finds no message it can use.
    TestPrompter().Script({PromptResult::Yes});
    m_view->OnAnalyzeForSpam();
    EXPECT_EQ(LastBox(), CString(L"No server-backed messages were available to analyze."));
}
