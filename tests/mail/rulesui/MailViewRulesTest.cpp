/*
 * Drives the mail view's rule commands end to end against a real IMAP server. A typical test
 * delivers mail and saves rules, loads the folder into the grid, executes a command, and then
 * compares the recorded prompts with the state of the server, the local cache, the grid or the
 * rule file. The commands that open a dialog block until it closes, so the test's actions on the
 * dialog are armed beforehand with WhenShown and run inside the dialog's own event loop.
 */
#include "mail/backend/ImapMessages.h"
#include "mail/backend/ImapSession.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MessageCache.h"
#include "mail/security/MailRules.h"
#include "mail/view/MailRowBuilding.h"
#include "mail/view/ui/MailReportCtrl.h"
#include "mail/view/ui/MailReportModel.h"
#include "mail/view/ui/MailRuleDialogs.h"
#include "mail/view/ui/MailView.h"
#include "mainframe/ui/MainCommandIds.h"
#include "support/DovecotFixture.h"
#include "support/DovecotMailAccount.h"
#include "support/TestEnvironment.h"
#include "support/MailViewLoading.h"

#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

// The subject also forms the Message-ID, so it should be one plain word, different for each mail
// in a test. The tests later find their mails by it.
QByteArray Mail(const QByteArray& from, const QByteArray& subject)
{
    return "From: " + from + "\r\nTo: me@example.test\r\nSubject: " + subject
           + "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nMessage-ID: <" + subject + "@example.test>\r\n\r\nBody\r\n";
}

MailRule SenderRule(const char* sender, std::vector<MailRuleAction> actions, int priority = 100)
{
    MailRule rule;
    rule.name = sender;
    rule.priority = priority;
    rule.conditions = {{CString("from"), CString("contains"), CString(sender)}};
    rule.actions = std::move(actions);
    return rule;
}

// Runs `act` on the dialog of type Dialog once it is the modal window.
template <typename Dialog> void WhenShown(std::function<void(Dialog*)> act)
{
    // Must be called before the command that opens the dialog, since that command does not return
    // while the dialog is up. `act` has to close the dialog, or the command would wait forever.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act]() {
        // The cast gives null while no modal window is up or another kind of window is, and the
        // timer simply tries again 10 ms later.
        if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
            // Stopped before `act` runs, because `act` may enter an event loop of its own and
            // would otherwise be started a second time on the same dialog.
            timer->stop();
            // Deleted later and not at once: this lambda belongs to the timer's connection, so
            // deleting the timer here would destroy the running lambda along with `act`.
            timer->deleteLater();
            act(dialog);
        }
    });
    timer->start();
}

QByteArray FileBytes(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives a marker text, which keeps it apart from an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// Apply, create, edit and simulate against the binary's private Dovecot.
class MailViewRulesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The server is shared between tests; what separates them is the new user that AddAccount
        // creates for each.
        DovecotFixture& dovecot = DovecotFixture::Shared();
        ASSERT_TRUE(dovecot.IsRunning()) << dovecot.StartError().toStdString();
        // Set before the view gets its copy of the settings, as the view and the direct IMAP calls
        // of the helpers both need the fixture's CA file to connect.
        m_services.trustedCaFile = dovecot.CaFile();
        m_account = AddAccount("Test", m_user);
        m_view = std::make_unique<CMailView>(nullptr);
        m_view->SetMailServices(m_services);
        m_view->resize(900, 600);
        m_view->show();
        // The prompter is shared too, so anything recorded earlier is dropped before the test
        // looks at its prompts.
        TestPrompter().Clear();
    }
    void TearDown() override
    {
        // The view goes first, so that it is no longer there when the sessions are closed.
        m_view.reset();
        CloseAllImapSessions();
    }

    MailAccount AddAccount(const char* name, DovecotFixture::User& user)
    {
        DovecotFixture& dovecot = DovecotFixture::Shared();
        // `user` is overwritten. Passing m_user therefore sends later deliveries to the new
        // mailbox, while a second account beside the first needs a variable of its own.
        user = dovecot.AddUser();
        MailAccount account;
        CString error;
        EXPECT_TRUE(SaveDovecotImapAccount(user, name, account, error,
                                           CString(CString(name).q().toLower() + QStringLiteral("@example.test"))))
            << error.ToStdString();
        return account;
    }
    // Built from m_account on each call, so the helpers follow when a test replaces the account.
    ImapConnectionSettings Settings() const
    {
        ImapConnectionSettings s;
        MakeImapServerSettings(m_account, s);
        return s;
    }
    void Deliver(const QString& mailbox, const QByteArray& from, const QByteArray& subject,
                 const QString& flags = QString())
    {
        // Goes straight to the server, past the view, so mail must be delivered before the folder
        // is loaded to be in the grid. A failed ASSERT leaves only this helper; the test goes on,
        // already marked as failed.
        ASSERT_TRUE(DovecotFixture::Shared().Deliver(m_user, mailbox, Mail(from, subject), flags));
    }
    void CreateFolders(std::initializer_list<const char*> names)
    {
        for (const char* name : names) {
            CString log;
            ASSERT_TRUE(ImapCreateFolder(Settings(), m_account.password, name, log, m_services)) << log.ToStdString();
        }
    }
    bool LoadAndWait(const CString& folder) { return LoadFolderAndWait(*m_view, m_account.id, folder); }
    // Subject -> flagged, for the folder on the server.
    std::map<std::string, int> ServerSubjects(const CString& folder)
    {
        // Read from the server and not from the cache, so it proves that an action was really
        // carried out there. Mails with the same subject would fall together into one entry.
        std::map<std::string, int> out;
        CString log;
        ImapSyncFolder(
            Settings(), m_account.password, folder,
            [&](const ImapMailMessage& m, std::size_t, std::size_t) {
                out[m.subject.ToStdString()] = m.flagged;
                return true;
            },
            log, CString(), m_services);
        return out;
    }
    // The local counterpart of ServerSubjects. It keeps the whole message, so the read state can
    // be checked as well.
    std::map<std::string, ImapMailMessage> Cached(const CString& folder)
    {
        std::vector<ImapMailMessage> list;
        CString error;
        LoadCachedMessages(m_account.id, folder, list, error);
        std::map<std::string, ImapMailMessage> out;
        for (const ImapMailMessage& m : list)
            out[m.subject.ToStdString()] = m;
        return out;
    }
    // Gives the first row with that subject, or null. The model owns the row, so tests look it up
    // again after a command that may have removed it.
    MailGridRow* Row(const char* subject) const
    {
        for (const auto& row : m_view->Grid()->Model()->Rows())
            if (row->message.subject == CString(subject))
                return row.get();
        return nullptr;
    }
    // Simulate and Create Rule work on the current row, so a test picks the mail for them here.
    void Focus(MailGridRow* row) { m_view->Grid()->setCurrentIndex(m_view->Grid()->Model()->IndexOf(row)); }
    void SaveRules(const MailAccount& account, const std::vector<MailRule>& rules)
    {
        CString error;
        ASSERT_TRUE(SaveMailRules(account, rules, error)) << error.ToStdString();
    }
    QString RulesPath(const MailAccount& account)
    {
        CString path;
        CString error;
        EXPECT_TRUE(GetMailRulesFilePath(account, path, error));
        return path.q();
    }
    PromptRequest LastPrompt() const
    {
        // With no prompt recorded the result is an empty request, so a comparison with the
        // expected text fails cleanly instead of reading past an empty list.
        const auto taken = TestPrompter().Taken();
        return taken.empty() ? PromptRequest{} : taken.back().request;
    }
    std::vector<std::string> PromptTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& shown : TestPrompter().Taken())
            texts.push_back(shown.request.text.ToStdString());
        return texts;
    }
    // The numbers follow the order of the lines in the prompt. Summary(2, 0, 1, 0, 0, 0) means
    // that two mails matched and one of them was copied.
    static CString Summary(int matched, int moved, int copied, int deleted, int read, int flagged)
    {
        return CString::Formatted("Applied rules to visible e-mails.\n\nMatched: %d\nMoved: %d\nCopied: %d\nDeleted: "
                                  "%d\nMarked read: %d\nFlagged: %d",
                                  matched, moved, copied, deleted, read, flagged);
    }

    MailServices m_services;
    DovecotFixture::User m_user;
    MailAccount m_account;
    std::unique_ptr<CMailView> m_view;
};

// Five of the six mails have one rule each and PLAIN has none, so five match and each kind of
// action counts one.
TEST_F(MailViewRulesTest, ApplyCarriesOutEachActionAndCountsIt)
{
    CreateFolders({"Work", "Archive"});
    for (const char* who : {"alpha", "beta", "gamma", "delta", "eps", "plain"})
        Deliver("INBOX", QByteArray(who) + " <" + who + "@example.test>", QByteArray(who).toUpper());
    // The move names its folder by URI and the copy by plain path; both forms have to reach the
    // right folder.
    SaveRules(m_account, {SenderRule("alpha@", {{MailRuleActionMoveToFolder, MakeImapFolderUri(m_account, "Work")}}),
                          SenderRule("beta@", {{MailRuleActionCopyToFolder, CString("Archive")}}),
                          SenderRule("gamma@", {{MailRuleActionDelete, CString()}}),
                          SenderRule("delta@", {{MailRuleActionMarkRead, CString()}}),
                          SenderRule("eps@", {{MailRuleActionMarkFlagged, CString()}})});
    ASSERT_TRUE(LoadAndWait("INBOX"));
    ASSERT_EQ(m_view->Grid()->Model()->RowCount(), 6u);

    ASSERT_TRUE(m_view->ExecuteCommand(ID_MAIL_APPLY_RULES));
    EXPECT_EQ(LastPrompt().text, Summary(5, 1, 1, 1, 1, 1));
    EXPECT_EQ(LastPrompt().icon, PromptIcon::Information);

    // The copied mail stays, the moved and the deleted one are gone. The number is the flagged
    // state only, so DELTA's read mark does not show here and is checked in the cache and the grid
    // below.
    EXPECT_EQ(ServerSubjects("INBOX"),
              (std::map<std::string, int>{{"BETA", 0}, {"DELTA", 0}, {"EPS", 1}, {"PLAIN", 0}}));
    EXPECT_EQ(ServerSubjects("Work"), (std::map<std::string, int>{{"ALPHA", 0}}));
    EXPECT_EQ(ServerSubjects("Archive"), (std::map<std::string, int>{{"BETA", 0}}));
    // Cache and grid must follow the server without a new load: six mails less one moved and one
    // deleted leave four.
    const auto cached = Cached("INBOX");
    EXPECT_EQ(cached.size(), 4u);
    EXPECT_EQ(cached.count("ALPHA") + cached.count("GAMMA"), 0u);
    EXPECT_EQ(cached.at("DELTA").seen, 1);
    EXPECT_EQ(cached.at("EPS").flagged, 1);
    EXPECT_EQ(m_view->Grid()->Model()->RowCount(), 4u);
    ASSERT_NE(Row("DELTA"), nullptr);
    EXPECT_EQ(Row("DELTA")->message.seen, 1);
    EXPECT_EQ(Row("EPS")->message.flagged, 1);
}

// "eta@" is also part of "zeta@" and "theta@", so the stop rule fits all three mails. THETA meets
// the move to Work at priority 50 first, then the stop at 100, and does not get to the move to
// Archive at 200. ETA meets the stop before the flag rule, as rules of equal priority run in the
// order they were saved.
TEST_F(MailViewRulesTest, SameFolderMovesStopsAndPrioritiesDecideWhatRuns)
{
    CreateFolders({"Work", "Archive"});
    Deliver("INBOX", "Zeta <zeta@example.test>", "ZETA");
    Deliver("INBOX", "Eta <eta@example.test>", "ETA");
    Deliver("INBOX", "Theta <theta@example.test>", "THETA");
    // The target is written "inbox" while the loaded folder is "INBOX": the comparison that finds
    // source and target to be the same folder must ignore case here.
    SaveRules(m_account, {SenderRule("zeta@", {{MailRuleActionMoveToFolder, CString("inbox")}}),
                          SenderRule("eta@", {{MailRuleActionStop, CString()}}),
                          SenderRule("eta@", {{MailRuleActionMarkFlagged, CString()}}),
                          SenderRule("theta@", {{MailRuleActionMoveToFolder, CString("Archive")}}, 200),
                          SenderRule("theta@", {{MailRuleActionMoveToFolder, CString("Work")}}, 50)});
    ASSERT_TRUE(LoadAndWait("INBOX"));

    // Simulate predicts what Apply then does.
    Focus(Row("THETA"));
    ASSERT_TRUE(m_view->ExecuteCommand(ID_MAIL_SIMULATE_RULES));
    EXPECT_TRUE(LastPrompt().text.q().contains(QStringLiteral("Move to: Work"))) << LastPrompt().text.ToStdString();

    ASSERT_TRUE(m_view->ExecuteCommand(ID_MAIL_APPLY_RULES));
    // The same-folder move and the stop-only rule are not counted; the
    // flag rule after the stop never runs.
    EXPECT_EQ(LastPrompt().text, Summary(1, 1, 0, 0, 0, 0));
    EXPECT_EQ(ServerSubjects("INBOX"), (std::map<std::string, int>{{"ETA", 0}, {"ZETA", 0}}));
    EXPECT_EQ(ServerSubjects("Work"), (std::map<std::string, int>{{"THETA", 0}}));
    EXPECT_TRUE(ServerSubjects("Archive").empty());
}

// Two mails from the same sender differ only in their read state. All conditions of the rule must
// hold, so the sender alone is not enough for UNREAD.
TEST_F(MailViewRulesTest, ReadStateConditionsSeeTheRowAsSimulateDoes)
{
    CreateFolders({"Archive"});
    Deliver("INBOX", "Kappa <kappa@example.test>", "READ", QStringLiteral("\\Seen"));
    Deliver("INBOX", "Kappa <kappa@example.test>", "UNREAD");
    MailRule rule = SenderRule("kappa@", {{MailRuleActionCopyToFolder, CString("Archive")}});
    rule.conditions.push_back({CString("read"), CString("is"), CString("yes")});
    SaveRules(m_account, {rule});
    ASSERT_TRUE(LoadAndWait("INBOX"));
    ASSERT_NE(Row("READ"), nullptr);
    ASSERT_EQ(Row("READ")->message.seen, 1);

    // The unread mail comes first: its prompt has to report no match although the rule's sender
    // condition fits.
    Focus(Row("UNREAD"));
    ASSERT_TRUE(m_view->ExecuteCommand(ID_MAIL_SIMULATE_RULES));
    EXPECT_EQ(LastPrompt().text, CString("No enabled rule matched this message."));
    Focus(Row("READ"));
    ASSERT_TRUE(m_view->ExecuteCommand(ID_MAIL_SIMULATE_RULES));
    EXPECT_TRUE(LastPrompt().text.q().contains(QStringLiteral("Copy to: Archive")));

    ASSERT_TRUE(m_view->ExecuteCommand(ID_MAIL_APPLY_RULES));
    EXPECT_EQ(LastPrompt().text, Summary(1, 0, 1, 0, 0, 0));
    // The 0 is the flagged state and says nothing about the copy being read or unread.
    EXPECT_EQ(ServerSubjects("Archive"), (std::map<std::string, int>{{"READ", 0}}));
}

TEST_F(MailViewRulesTest, AMessageGoneFromTheServerLeavesTheGridUncounted)
{
    // Copying or moving a UID that is gone succeeds on the wire without doing
    // anything; neither may be counted.
    struct Case
    {
        const char* name;
        MailRuleActionType action;
        CString summary;
    };
    // Both mails match the rule, so Matched is 2 in each case, but only KEPT is still on the
    // server and only one action is counted.
    for (const Case& c : {Case{"copy", MailRuleActionCopyToFolder, Summary(2, 0, 1, 0, 0, 0)},
                          Case{"move", MailRuleActionMoveToFolder, Summary(2, 1, 0, 0, 0, 0)}}) {
        SCOPED_TRACE(c.name);
        // Replaces both the user and the account, so the second case starts with an empty Archive
        // and no rules, while the view stays the same.
        m_account = AddAccount(c.name, m_user); // a fresh mailbox per case
        CreateFolders({"Archive"});
        Deliver("INBOX", "Lambda <lambda@example.test>", "GONE");
        Deliver("INBOX", "Lambda <lambda@example.test>", "KEPT");
        const CString target =
            c.action == MailRuleActionMoveToFolder ? MakeImapFolderUri(m_account, "Archive") : CString("Archive");
        SaveRules(m_account, {SenderRule("lambda@", {{c.action, target}})});
        ASSERT_TRUE(LoadAndWait("INBOX"));
        ASSERT_NE(Row("GONE"), nullptr);
        CString log;
        // Deleted behind the view's back after loading: the row and its UID are still in the grid,
        // but the server no longer has the message.
        ASSERT_TRUE(
            ImapDeleteMessage(Settings(), m_account.password, "INBOX", Row("GONE")->message.uid, log, m_services))
            << log.ToStdString();

        ASSERT_TRUE(m_view->ExecuteCommand(ID_MAIL_APPLY_RULES));
        EXPECT_EQ(LastPrompt().text, c.summary);
        EXPECT_EQ(LastPrompt().icon, PromptIcon::Information);
        // A copy normally leaves its source row in place, so in the copy case this row goes only
        // because the server no longer has the mail.
        EXPECT_EQ(Row("GONE"), nullptr);
        EXPECT_EQ(Cached("INBOX").count("GONE"), 0u);
        // GONE must not turn up in the target, whichever action was applied.
        EXPECT_EQ(ServerSubjects("Archive"), (std::map<std::string, int>{{"KEPT", 0}}));
    }
}

TEST_F(MailViewRulesTest, CreateRuleAsksForAFolderAndAppendsTheRule)
{
    CreateFolders({"Work"});
    Deliver("INBOX", "Mu <Mu@Example.test>", "MU");
    ASSERT_TRUE(LoadAndWait("INBOX"));
    Focus(Row("MU"));

    std::vector<QString> offered;
    bool stayedOpen = false;
    // The locals can be captured by reference because the command below returns only after the
    // dialog has closed, while they are still alive.
    WhenShown<CMailRuleActionDialog>([&](CMailRuleActionDialog* dialog) {
        auto* folders = dialog->findChild<QListWidget*>(QStringLiteral("MailRuleFolderList"));
        for (int i = 0; i < folders->count(); ++i)
            offered.push_back(folders->item(i)->text());
        // Entry 1 is the copy action, as the type of the saved rule confirms at the end.
        dialog->findChild<QComboBox*>(QStringLiteral("MailRuleActionCombo"))->setCurrentIndex(1);
        // With the selection cleared, the first click has no folder to use: it must ask for one
        // and leave the dialog open. The second click, with Work selected, creates the rule and
        // closes it.
        folders->clearSelection();
        dialog->findChild<QPushButton*>(QStringLiteral("MailRuleCreateButton"))->click();
        stayedOpen = dialog->isVisible();
        for (int i = 0; i < folders->count(); ++i)
            if (folders->item(i)->text() == QStringLiteral("Work"))
                folders->setCurrentRow(i);
        dialog->findChild<QPushButton*>(QStringLiteral("MailRuleCreateButton"))->click();
    });
    ASSERT_TRUE(m_view->ExecuteCommand(ID_MAIL_CREATE_RULE));

    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(PromptTexts(),
              (std::vector<std::string>{"Select a destination folder.", "Created the TavmoraOrganizer mail rule."}));
    // The account's own names are no folders.
    EXPECT_NE(std::find(offered.begin(), offered.end(), QStringLiteral("INBOX")), offered.end());
    EXPECT_NE(std::find(offered.begin(), offered.end(), QStringLiteral("Work")), offered.end());
    EXPECT_EQ(std::find(offered.begin(), offered.end(), m_user.name), offered.end());
    std::vector<MailRule> rules;
    CString error;
    ASSERT_TRUE(LoadMailRules(m_account, rules, error));
    ASSERT_EQ(rules.size(), 1u);
    ASSERT_EQ(rules[0].conditions.size(), 1u);
    EXPECT_EQ(rules[0].conditions[0].value, CString("mu@example.test"));
    ASSERT_EQ(rules[0].actions.size(), 1u);
    EXPECT_EQ(rules[0].actions[0].type, MailRuleActionCopyToFolder);
    // The folder is decoded before comparing, so the test does not depend on how the account part
    // of the stored value is written.
    EXPECT_EQ(ImapFolderFromUri(rules[0].actions[0].value), CString("Work"));
}

TEST_F(MailViewRulesTest, EditRulesSavesOnlyTheChangedAccountAndKeepsWhatItDoesNotShow)
{
    DovecotFixture::User secondUser;
    const MailAccount second = AddAccount("Second", secondUser);
    SaveRules(m_account, {SenderRule("first@", {{MailRuleActionDelete, CString()}})});
    // The dialog edits one sender and one main action. The stop and the subject condition are
    // there to show that a save keeps what it has no field for.
    MailRule twoConditions =
        SenderRule("billing@", {{MailRuleActionMoveToFolder, CString("Archive")}, {MailRuleActionStop, CString()}});
    twoConditions.conditions.push_back({CString("subject"), CString("contains"), CString("invoice")});
    SaveRules(second, {twoConditions});
    {
        // Settings() describes only the first account, so the connection for the second one is
        // built by hand.
        ImapConnectionSettings settings;
        ASSERT_TRUE(MakeImapServerSettings(second, settings));
        CString log;
        ASSERT_TRUE(ImapCreateFolder(settings, second.password, "Archive", log, m_services)) << log.ToStdString();
    }
    const QString firstPath = RulesPath(m_account);
    // The file is dated three days back, so that even a rewrite with the very same bytes would
    // show in its modification time.
    const QDateTime past = QDateTime::currentDateTime().addDays(-3);
    {
        QFile file(firstPath);
        // ReadWrite opens the file without emptying it, and the time can only be set on an open
        // file.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(past, QFileDevice::FileModificationTime));
    }
    const QByteArray firstBytes = FileBytes(firstPath);
    ASSERT_TRUE(LoadAndWait("INBOX"));

    QStringList shownForFirst;
    WhenShown<CMailRulesDialog>([&](CMailRulesDialog* dialog) {
        auto* rules = dialog->findChild<QListWidget*>(QStringLiteral("MailRulesList"));
        // Read before the account is switched, as the same list then shows the second account's
        // rules.
        for (int i = 0; i < rules->count(); ++i)
            shownForFirst << rules->item(i)->text();
        auto* accounts = dialog->findChild<QComboBox*>(QStringLiteral("MailRulesAccountCombo"));
        accounts->setCurrentIndex(accounts->findText(QStringLiteral("Second")));
        rules->setCurrentRow(0);
        // The blanks around the text are deliberate; the saved condition must hold "accounts@"
        // without them.
        dialog->findChild<QLineEdit*>(QStringLiteral("MailRulesSenderEdit"))->setText(QStringLiteral(" accounts@ "));
        dialog->findChild<QPushButton*>(QStringLiteral("MailRulesSaveButton"))->click();
        dialog->findChild<QPushButton*>(QStringLiteral("MailRulesCloseButton"))->click();
    });
    ASSERT_TRUE(m_view->ExecuteCommand(ID_MAIL_EDIT_RULES));

    EXPECT_EQ(shownForFirst, QStringList{QStringLiteral("Delete mail from first@")});
    // The streamed front() is evaluated only if the check fails, which is when the list has an
    // entry to show.
    EXPECT_TRUE(PromptTexts().empty()) << PromptTexts().front();
    // The first account was shown but not changed, so its file must have neither new bytes nor a
    // new time.
    EXPECT_EQ(FileBytes(firstPath), firstBytes);
    EXPECT_EQ(QFileInfo(firstPath).lastModified(), past);
    std::vector<MailRule> saved;
    CString error;
    ASSERT_TRUE(LoadMailRules(second, saved, error));
    ASSERT_EQ(saved.size(), 1u);
    ASSERT_EQ(saved[0].conditions.size(), 2u);
    EXPECT_EQ(saved[0].conditions[0], (MailRuleCondition{CString("from"), CString("contains"), CString("accounts@")}));
    EXPECT_EQ(saved[0].conditions[1], (MailRuleCondition{CString("subject"), CString("contains"), CString("invoice")}));
    ASSERT_EQ(saved[0].actions.size(), 2u);
    EXPECT_EQ(saved[0].actions[0].type, MailRuleActionMoveToFolder);
    EXPECT_EQ(ImapFolderFromUri(saved[0].actions[0].value), CString("Archive"));
    EXPECT_EQ(saved[0].actions[1].type, MailRuleActionStop);
    // The name is written afresh from the new sender and the kept folder, replacing the sender
    // text that SenderRule had set.
    EXPECT_EQ(saved[0].name, CString("Move from accounts@ to Archive"));
}

TEST_F(MailViewRulesTest, EscapeAfterADeleteLeavesTheFileAsItWas)
{
    SaveRules(m_account, {SenderRule("one@", {{MailRuleActionDelete, CString()}}),
                          SenderRule("two@", {{MailRuleActionMarkRead, CString()}})});
    const QString path = RulesPath(m_account);
    const QByteArray bytes = FileBytes(path);
    ASSERT_TRUE(LoadAndWait("INBOX"));

    // The answers are used in the order the prompts come up: Ok for the missing sender text, Yes
    // for the delete question.
    TestPrompter().Script({PromptResult::Ok, PromptResult::Yes});
    // A count cannot be -1, so the check below also fails if the dialog script did not run.
    int leftAfterDelete = -1;
    bool saveEnabledAfterDelete = false;
    WhenShown<CMailRulesDialog>([&](CMailRulesDialog* dialog) {
        auto* rules = dialog->findChild<QListWidget*>(QStringLiteral("MailRulesList"));
        auto* sender = dialog->findChild<QLineEdit*>(QStringLiteral("MailRulesSenderEdit"));
        rules->setCurrentRow(1);
        // Saving an empty sender must be refused with a prompt; otherwise the rule would be saved
        // with nothing to match on.
        sender->setText(QString());
        dialog->findChild<QPushButton*>(QStringLiteral("MailRulesSaveButton"))->click();
        dialog->findChild<QPushButton*>(QStringLiteral("MailRulesDeleteButton"))->click();
        leftAfterDelete = rules->count();
        // The list keeps a selection while rules are left.
        saveEnabledAfterDelete = dialog->findChild<QPushButton*>(QStringLiteral("MailRulesSaveButton"))->isEnabled();
        // This is the slot that Escape triggers on a dialog. The confirmed delete has so far
        // changed only the dialog's own list, so rejecting must leave the file's bytes alone.
        dialog->reject();
    });
    ASSERT_TRUE(m_view->ExecuteCommand(ID_MAIL_EDIT_RULES));

    EXPECT_EQ(PromptTexts(),
              (std::vector<std::string>{"Enter the sender text for this rule.", "Delete the selected rule?"}));
    EXPECT_EQ(leftAfterDelete, 1);
    EXPECT_TRUE(saveEnabledAfterDelete);
    EXPECT_EQ(FileBytes(path), bytes);
}

// No mail is delivered here, so the folder loads empty and the commands meet their guards in turn.
TEST_F(MailViewRulesTest, RulesNeedAnImapAccountAndVisibleMail)
{
    ASSERT_TRUE(LoadAndWait("INBOX"));
    EXPECT_FALSE(m_view->QueryCommand(ID_MAIL_APPLY_RULES).IsEnabled());
    // The command is disabled without visible mail, so the handler is called directly to reach its
    // own check. Simulate is still executed as a command and answers with a prompt of its own.
    m_view->OnApplyRules();
    EXPECT_EQ(LastPrompt().text, CString("There are no visible e-mails to apply rules to."));
    ASSERT_TRUE(m_view->ExecuteCommand(ID_MAIL_SIMULATE_RULES));
    EXPECT_EQ(LastPrompt().text, CString("Select an e-mail to simulate the rules against."));

    // With the only account turned POP3, Edit Rules has nothing to edit.
    m_account.incomingProtocol = 1;
    CString error;
    // The view learns of the new protocol from the stored account, so the change has to be saved
    // before the command runs.
    ASSERT_TRUE(SaveMailAccount(m_account, error));
    ASSERT_TRUE(m_view->ExecuteCommand(ID_MAIL_EDIT_RULES));
    EXPECT_EQ(LastPrompt().text, CString("Rules are available for IMAP accounts."));
}

} // namespace
