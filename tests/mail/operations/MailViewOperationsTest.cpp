/*
 * Runs the mail view's commands end to end against a live IMAP server and compares up to four
 * results afterwards: the server's folders, the local message cache, the grid rows and the Undo
 * that is offered. A test delivers mail, loads a folder so that cache and grid fill, selects rows
 * and executes a command; the server is then read again through separate services, so these checks
 * stay out of the shared wire log. That log records what the view sends, and its hook can refuse a
 * command or change the mailbox just before one goes out. The second fixture needs no IMAP server
 * and covers outbox and POP3 rows, as well as a row whose account does not exist.
 */
#include "core/ApplicationDefaults.h"
#include "mail/backend/ImapMessages.h"
#include "mail/backend/ImapSession.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MailQueue.h"
#include "mail/backend/MessageCache.h"
#include "mail/backend/SenderLists.h"
#include "mail/view/MailMessageOperations.h"
#include "mail/view/ui/MailMoveFolderDialog.h"
#include "mail/view/ui/MailReportCtrl.h"
#include "mail/view/ui/MailReportModel.h"
#include "mail/view/ui/MailView.h"
#include "mainframe/ui/MainCommandIds.h"
#include "support/DovecotFixture.h"
#include "support/DovecotMailAccount.h"
#include "support/ProcessTestSupport.h"
#include "support/TestEnvironment.h"
#include "support/MailViewLoading.h"
#include "MailOperationsTestSupport.h"

#include <QtCore/QDirIterator>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QListWidget>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

constexpr int kToggleFlag = 33222;
constexpr int kMarkRead = 33219;

// The minute is 10 + n % 50, which keeps it at two digits: n = 1 gives 10:11, n = 49 gives 10:59,
// and n = 50 falls back to 10:10, older than all of them. Numbers 50 apart share a date, so a test
// that depends on display order must choose n with care.
QByteArray Mail(int n, const QByteArray& from = "Friend <friend@example.test>", const QByteArray& subject = {})
{
    // Tests find their rows again by this default subject, "Message n", because row pointers and
    // UIDs are not known beforehand.
    const QByteArray s = subject.isEmpty() ? "Message " + QByteArray::number(n) : subject;
    return "From: " + from + "\r\nTo: me@example.test\r\nSubject: " + s
           + "\r\nDate: Mon, 1 Jan 2024 10:" + QByteArray::number(10 + n % 50) + ":00 +0000\r\nMessage-ID: <op"
           + QByteArray::number(n) + "@example.test>\r\n\r\nBody " + QByteArray::number(n) + "\r\n";
}

struct TrainingCall
{
    CString subject;
    bool spam;
};

// The mail view's commands against the private Dovecot, with the plain and
// the dotted ("INBOX." prefix) namespace.
class MailViewOperationsTest : public ::testing::TestWithParam<bool>
{
protected:
    // The order matters here: the account can be saved only once the user exists, and the view
    // must have the recording services before a test loads a folder, or its traffic would be
    // missing from m_wire.
    void SetUp() override
    {
        DovecotFixture& dovecot = DovecotFixture::Shared();
        ASSERT_TRUE(dovecot.IsRunning()) << dovecot.StartError().toStdString();
        m_wire = std::make_shared<ImapWireLog>();
        m_services = MakeRecordingServices(m_wire, dovecot.CaFile());
        // The callback stores into m_training through this, so it must not run after the fixture
        // is gone. It keeps only the subject and the verdict, which is all the tests compare.
        m_services.spamTraining = [this](const ImapMailMessage& header, const ImapMailBody&, bool spam) {
            m_training.push_back({header.subject, spam});
        };
        m_user = dovecot.AddUser(GetParam());
        CString error;
        ASSERT_TRUE(SaveDovecotImapAccount(m_user, "Test", m_account, error)) << error.ToStdString();
        m_view = std::make_unique<CMailView>(nullptr);
        m_view->SetMailServices(m_services);
        m_view->resize(900, 600);
        m_view->show();
    }
    // The view goes first, so no view is left that could use a session when the sessions are
    // closed. The explicit reset also matters because m_training is declared after m_view and
    // would otherwise be destroyed while the view, with its callback, still lives.
    void TearDown() override
    {
        m_view.reset();
        CloseAllImapSessions();
    }

    // The server's name of a folder in this user's namespace.
    CString F(const char* plain) const
    {
        const QString name = QString::fromUtf8(plain);
        // INBOX has the same name in both namespaces and must not get the prefix.
        if (!GetParam() || name == QStringLiteral("INBOX"))
            return name;
        // With the dotted namespace "Projects/Binaries" becomes "INBOX.Projects.Binaries"; without
        // it the name is used as written. Folder names for the server, the cache and the move
        // dialog all have to pass through here, or the test holds for one parameter only.
        return QStringLiteral("INBOX.") + QString(name).replace(QLatin1Char('/'), QLatin1Char('.'));
    }
    // The tests pass "F" for a message that starts flagged and "S" for one that starts read. A
    // failed assertion in here only leaves this helper, not the calling test, so tests that depend
    // on the number of messages check the row count after loading.
    void Deliver(const char* folder, const QByteArray& message, const QString& flags = {})
    {
        ASSERT_TRUE(DovecotFixture::Shared().Deliver(m_user, F(folder).q(), message, flags));
    }
    ImapConnectionSettings Settings() const
    {
        ImapConnectionSettings s;
        MakeImapServerSettings(m_account, s);
        return s;
    }
    bool LoadAndWait(const CString& folder) { return LoadFolderAndWait(*m_view, m_account.id, folder); }
    // Syncs the folder from nothing into a local list, without touching the view's cache or grid.
    // The outcome of the sync is not looked at: a sync that fails returns whatever arrived before
    // the failure, possibly nothing.
    std::vector<ImapMailMessage> ServerMessages(const CString& folder)
    {
        std::vector<ImapMailMessage> out;
        CString log;
        ImapSyncFolder(
            Settings(), m_account.password, folder,
            [&](const ImapMailMessage& m, std::size_t, std::size_t) {
                out.push_back(m);
                return true;
            },
            log, CString(), DefaultMailServicesWithCa());
        return out;
    }
    std::size_t ServerCount(const CString& folder) { return ServerMessages(folder).size(); }
    MailServices DefaultMailServicesWithCa() const
    {
        // Default services plus the certificate file the test server needs. They carry no wire
        // log, which is why a ServerCount between two checks does not disturb DeleteBatches or
        // m_wire->Connections().
        MailServices s;
        s.trustedCaFile = DovecotFixture::Shared().CaFile();
        return s;
    }
    // Reads the stored headers only and opens no connection, so it tells whether a command updated
    // the cache by itself. A read error counts as zero messages.
    std::size_t CachedCount(const CString& folder)
    {
        std::vector<ImapMailMessage> cached;
        CString error;
        LoadCachedMessages(m_account.id, folder, cached, error);
        return cached.size();
    }
    // The pointers belong to the grid's model. Fetch them again after a command that removes or
    // reloads rows, and copy what is needed from a row before such a command.
    std::vector<MailGridRow*> Rows() const { return m_view->Grid()->Model()->RowsInDisplayOrder(); }
    void SelectAll() { m_view->SelectAllMessages(); }
    void Select(const std::vector<MailGridRow*>& rows) { m_view->Grid()->SelectRows(rows); }
    // UIDs in each "UID STORE ... \Deleted" the client sent.
    std::vector<int> DeleteBatches()
    {
        std::vector<int> sizes;
        for (const QByteArray& c : m_wire->Commands())
            if (c.contains(" UID STORE ") && c.contains("\\Deleted")) {
                // Split at spaces, a command such as "A7 UID STORE 1:25 +FLAGS (\Deleted)" has the
                // tag at 0, UID at 1, STORE at 2 and the UID set at 3. The set "1:25" then counts
                // as 25.
                const QList<QByteArray> parts = c.split(' ');
                sizes.push_back(CountUidSet(parts.value(3)));
            }
        return sizes;
    }
    // Answers the next move dialog with the folder (or cancels it).
    void AnswerMoveDialog(const CString& folder)
    {
        // The timer has to be armed before the command, because the answer must come while
        // ExecuteCommand is still showing the dialog. As a child of the view it also goes away if
        // no dialog ever appears.
        auto* timer = new QTimer(m_view.get());
        timer->setInterval(10);
        // Timer and folder are captured by value, since the function has returned by the time the
        // timer fires.
        QObject::connect(timer, &QTimer::timeout, [timer, folder]() {
            // The command creates the dialog itself, so the test has no pointer to it and looks
            // through the top-level windows at every tick until a visible one turns up.
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<CMailMoveFolderDialog*>(w);
                if (!dialog || !dialog->isVisible())
                    continue;
                // Stopping first keeps a further tick from answering again while accept or reject
                // runs. The timer is inside its own signal here, so it may only be deleted later,
                // not at once.
                timer->stop();
                timer->deleteLater();
                auto* list = dialog->findChild<QListWidget*>(QStringLiteral("MoveFolderList"));
                const QList<QListWidgetItem*> found = list->findItems(folder.q(), Qt::MatchExactly);
                // Cancelling on an unknown folder lets the command return and the test fail on its
                // own checks, instead of leaving the dialog open forever. The match is exact, so
                // the argument must be the server's name as made by F().
                if (found.isEmpty()) {
                    dialog->reject();
                    return;
                }
                list->setCurrentItem(found.front());
                dialog->accept();
                return;
            }
        });
        timer->start();
    }

    // Shared with the recording services, which write to it while the test reads it and sets its
    // hook.
    std::shared_ptr<ImapWireLog> m_wire;
    MailServices m_services;
    DovecotFixture::User m_user;
    MailAccount m_account;
    std::unique_ptr<CMailView> m_view;
    std::vector<TrainingCall> m_training;
};

} // namespace

// Sixty messages give two full batches and a remainder: 25 + 25 + 10. The counts for server, cache
// and grid must all reach zero, since each could be left behind separately.
TEST_P(MailViewOperationsTest, DeletingInsideTrashGoesForGoodInBatchesOf25)
{
    for (int n = 1; n <= 60; ++n)
        Deliver("Trash", Mail(n));
    ASSERT_TRUE(LoadAndWait(F("Trash")));
    ASSERT_EQ(Rows().size(), 60u);
    SelectAll();
    {
        // What the load said is not counted.
        std::lock_guard<std::mutex> lock(m_wire->mutex);
        // The scope closes before ExecuteCommand, so the lock is not held while the command sends
        // and logs its own traffic.
        m_wire->commands.clear();
    }
    ASSERT_TRUE(m_view->ExecuteCommand(ID_MAIL_DELETE));
    EXPECT_EQ(DeleteBatches(), (std::vector<int>{25, 25, 10}));
    EXPECT_EQ(ServerCount(F("Trash")), 0u);
    EXPECT_EQ(CachedCount(F("Trash")), 0u);
    EXPECT_TRUE(Rows().empty());
    // No prompt is expected at all, neither an error nor a question before the permanent delete.
    EXPECT_EQ(TestPrompter().Count(), 0u);
    EXPECT_FALSE(m_view->QueryCommand(ID_EDIT_UNDO).IsEnabled()) << "a permanent delete has no undo";
}

// "Binaries" starts with "Bin", so a trash test that looks for a part of the name would take this
// folder for a trash folder and expunge its messages.
TEST_P(MailViewOperationsTest, DeletingInAFolderNamedLikeBinMovesToTrash)
{
    Deliver("Projects/Binaries", Mail(1));
    Deliver("Projects/Binaries", Mail(2));
    ASSERT_TRUE(LoadAndWait(F("Projects/Binaries")));
    SelectAll();
    ASSERT_TRUE(m_view->ExecuteCommand(ID_MAIL_DELETE));
    EXPECT_EQ(ServerCount(F("Projects/Binaries")), 0u);
    EXPECT_EQ(ServerCount(F("Trash")), 2u) << "the messages must be kept in Trash, not expunged";
    // An empty list shows that no message was marked \Deleted, so they left the folder by a move
    // and not by a copy followed by a delete.
    EXPECT_TRUE(DeleteBatches().empty());
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(TestPrompter().Count(), 0u);
}

// Follows one delete through every place it touches: 3 messages become 1 in INBOX and 2 in Trash,
// then Undo makes it 3 and 0 again.
TEST_P(MailViewOperationsTest, DeleteInInboxThenUndoBringsTheMessagesBack)
{
    for (int n = 1; n <= 3; ++n)
        Deliver("INBOX", Mail(n));
    ASSERT_TRUE(LoadAndWait("INBOX"));
    std::vector<MailGridRow*> rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    Select({rows[0], rows[1]});
    // Copied now, because the row pointers in this list are not to be relied on once the delete
    // has changed the grid.
    const CString kept = rows[2]->message.subject;
    ASSERT_TRUE(m_view->ExecuteCommand(ID_MAIL_DELETE));
    EXPECT_EQ(ServerCount("INBOX"), 1u);
    EXPECT_EQ(ServerCount(F("Trash")), 2u);
    EXPECT_EQ(CachedCount("INBOX"), 1u);
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Rows()[0]->message.subject, kept);
    EXPECT_EQ(m_view->Grid()->FocusedRow(), Rows()[0]) << "the next row takes the focus";
    EXPECT_EQ(m_view->m_undoKind, kMailUndoMove);
    ASSERT_TRUE(m_view->QueryCommand(ID_EDIT_UNDO).IsEnabled());

    ASSERT_TRUE(m_view->ExecuteCommand(ID_EDIT_UNDO));
    EXPECT_EQ(ServerCount("INBOX"), 3u);
    EXPECT_EQ(ServerCount(F("Trash")), 0u);
    // An undo can be used once; after success nothing is left to take back.
    EXPECT_FALSE(m_view->QueryCommand(ID_EDIT_UNDO).IsEnabled());
    // The server is already right at this point, but the grid fills again in the background. Both
    // conditions are needed: three rows may exist while some are still pending.
    ASSERT_TRUE(WaitFor([&]() { return Rows().size() == 3u && m_view->PendingRowCount() == 0; }, 30000));
}

TEST_P(MailViewOperationsTest, AMessageThatVanishedDuringTheTrashMoveIsNoFailure)
{
    for (int n = 1; n <= 3; ++n)
        Deliver("Work", Mail(n));
    ASSERT_TRUE(LoadAndWait(F("Work")));
    SelectAll();
    // The group move is refused; just before, another client removed one
    // message, so the retries meet a message the server no longer has.
    const QString maildir = DovecotFixture::Shared().MaildirOf(m_user, F("Work").q());
    // The hook is kept by the wire log, so the flag is shared with it by pointer; the test reads
    // it after the command to prove that the removal really took place.
    auto removed = std::make_shared<bool>(false);
    m_wire->SetHook([maildir, removed](const QByteArray& command) {
        const QList<QByteArray> parts = command.split(' ');
        // In "A7 UID MOVE 1:3 Trash" word 2 is the verb and word 3 the UID set. The colon marks a
        // range, hence a group call; a retry for a single UID has none and passes. The three
        // messages are delivered in a row so that their UIDs form such a range.
        const bool groupCall = (parts.value(2) == "MOVE" || parts.value(2) == "COPY") && parts.value(3).contains(':');
        if (!groupCall)
            return false;
        // A Maildir keeps a message file in cur or in new, so both are searched. The flag limits
        // this to one file in all, even when a refused MOVE is followed by a group COPY that is
        // refused too.
        for (const char* sub : {"/cur", "/new"}) {
            QDirIterator files(maildir + QString::fromLatin1(sub), QDir::Files);
            if (!*removed && files.hasNext())
                *removed = QFile::remove(files.next());
        }
        // Returning true refuses the command; returning false, as above, lets it go out unchanged.
        return true;
    });
    ASSERT_TRUE(m_view->ExecuteCommand(ID_MAIL_DELETE));
    m_wire->SetHook({});
    EXPECT_TRUE(*removed);
    EXPECT_EQ(TestPrompter().Count(), 0u)
        << (TestPrompter().Count() ? TestPrompter().Taken()[0].request.text.ToStdString() : "");
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(CachedCount(F("Work")), 0u);
    EXPECT_EQ(ServerCount(F("Work")), 0u);
    // Three were delivered and one was removed by the hook, so two can arrive. The vanished one
    // still has to leave the grid and the cache, as the checks above show.
    EXPECT_EQ(ServerCount(F("Trash")), 2u);
    EXPECT_FALSE(m_view->QueryCommand(ID_EDIT_UNDO).IsEnabled()) << "retried moves record no undo";
}

TEST_P(MailViewOperationsTest, FlagTableAndAPartialFailure)
{
    Deliver("Work", Mail(1), QStringLiteral("F"));
    Deliver("Work", Mail(2));
    // The oldest message, so its folder's group comes second.
    Deliver("Projects/Binaries", Mail(50));
    ASSERT_TRUE(LoadAndWait(F("Work")));
    ASSERT_TRUE(LoadAndWait(F("Projects/Binaries")));
    // Rows of two folders of one account in one list.
    m_view->LoadAllInboxes();
    // The two loads before have put the headers into the cache; adding them by hand here puts rows
    // of both folders into one list, which a single folder view would not show.
    for (const char* folder : {"Work", "Projects/Binaries"}) {
        std::vector<ImapMailMessage> cached;
        CString error;
        ASSERT_TRUE(LoadCachedMessages(m_account.id, F(folder), cached, error));
        for (const ImapMailMessage& m : cached)
            m_view->AddMessageRow(m, m_account.id, F(folder));
    }
    ASSERT_EQ(Rows().size(), 3u);
    // Message 50 is dated 10:10 and the others 10:11 and 10:12. With the newest on top it comes
    // last, and the partial failure below needs Work to be handled before Projects/Binaries.
    ASSERT_EQ(Rows().back()->message.subject, CString("Message 50"));
    const auto flags = [this](const CString& folder) {
        std::map<CString, int> out;
        for (const ImapMailMessage& m : ServerMessages(folder))
            out[m.subject] = m.flagged;
        return out;
    };
    const auto gridFlags = [this]() {
        std::map<CString, int> out;
        for (const MailGridRow* r : Rows())
            out[r->message.subject] = r->message.flagged;
        return out;
    };

    struct Step
    {
        const char* name;
        std::vector<CString> select;
        int expected; // the state every selected message has afterwards
    };
    // One unflagged message in the selection is enough to flag them all; only a selection that is
    // flagged throughout is cleared. From 1 and 0 the steps lead to 1 and 1, then 0 and 0, and the
    // last leaves Message 1 at 0 and Message 2 at 1.
    const Step steps[] = {
        {"a mix is flagged", {"Message 1", "Message 2"}, 1},
        {"all flagged are cleared", {"Message 1", "Message 2"}, 0},
        {"none flagged are flagged", {"Message 2"}, 1},
    };
    // The steps build on each other, each starting from the flags the one before left, so they
    // cannot be reordered. Rows are looked up anew for every step.
    for (const Step& step : steps) {
        std::vector<MailGridRow*> chosen;
        for (MailGridRow* r : Rows())
            if (std::find(step.select.begin(), step.select.end(), r->message.subject) != step.select.end())
                chosen.push_back(r);
        Select(chosen);
        ASSERT_TRUE(m_view->ExecuteCommand(kToggleFlag)) << step.name;
        const auto server = flags(F("Work"));
        for (const CString& s : step.select) {
            EXPECT_EQ(server.at(s), step.expected) << step.name << " " << s.ToStdString();
            EXPECT_EQ(gridFlags().at(s), step.expected) << step.name;
        }
        EXPECT_EQ(m_view->m_undoKind, kMailUndoFlag) << step.name;
    }

    // Both folders: Work is flagged, then Projects/Binaries is deleted by
    // another client before its turn comes.
    const QString binaries = DovecotFixture::Shared().MaildirOf(m_user, F("Projects/Binaries").q());
    // The first flag command is the one for Work, and at that moment the other folder is removed.
    // Returning false lets the command itself go through, so Work succeeds and only the second
    // group fails.
    m_wire->SetHook([binaries](const QByteArray& command) {
        if (command.contains(" UID STORE ") && command.contains("\\Flagged"))
            QDir(binaries).removeRecursively();
        return false;
    });
    // The flags are now 0 for Message 1, 1 for Message 2 and 0 for Message 50. That is a mix, so
    // the command sets the flag everywhere: Work ends at 1 and 1, while Message 50 keeps its 0.
    std::vector<MailGridRow*> all = Rows();
    Select(all);
    // Emptied so that the count below belongs to this command alone.
    TestPrompter().Clear();
    ASSERT_TRUE(m_view->ExecuteCommand(kToggleFlag));
    m_wire->SetHook({});
    ASSERT_EQ(TestPrompter().Count(), 1u);
    EXPECT_EQ(TestPrompter().Taken()[0].request.icon, PromptIcon::Warning);
    const auto grid = gridFlags();
    EXPECT_EQ(grid.at("Message 1"), 1) << "the group the server took shows its flag";
    EXPECT_EQ(flags(F("Work")).at("Message 1"), 1);
    EXPECT_EQ(grid.at("Message 2"), 1);
    EXPECT_EQ(grid.at("Message 50"), 0) << "the failed group stays as it was";
    EXPECT_EQ(flags(F("Work")).at("Message 2"), 1);
    EXPECT_FALSE(m_view->QueryCommand(ID_EDIT_UNDO).IsEnabled()) << "a failed flag command offers no undo";
}

TEST_P(MailViewOperationsTest, FlagUndoThatFailsSaysSoAndKeepsItsEntries)
{
    Deliver("Work", Mail(1));
    Deliver("Projects/Binaries", Mail(2));
    ASSERT_TRUE(LoadAndWait(F("Work")));
    ASSERT_TRUE(LoadAndWait(F("Projects/Binaries")));
    m_view->LoadAllInboxes();
    for (const char* folder : {"Work", "Projects/Binaries"}) {
        std::vector<ImapMailMessage> cached;
        CString error;
        ASSERT_TRUE(LoadCachedMessages(m_account.id, F(folder), cached, error));
        for (const ImapMailMessage& m : cached)
            m_view->AddMessageRow(m, m_account.id, F(folder));
    }
    Select(Rows());
    ASSERT_TRUE(m_view->ExecuteCommand(kToggleFlag));
    ASSERT_EQ(m_view->m_flagUndo.size(), 2u);
    // Removed after the flagging and before the undo, so the flag command succeeds for both
    // folders and only one half of the undo can fail.
    QDir(DovecotFixture::Shared().MaildirOf(m_user, F("Projects/Binaries").q())).removeRecursively();
    TestPrompter().Clear();
    ASSERT_TRUE(m_view->ExecuteCommand(ID_EDIT_UNDO));
    ASSERT_EQ(TestPrompter().Count(), 1u) << "the failure is reported";
    EXPECT_EQ(TestPrompter().Taken()[0].request.icon, PromptIcon::Warning);
    // Of the two entries the one for Work is used up and the failed one stays, so a second Undo
    // would repeat only what is still open.
    ASSERT_EQ(m_view->m_flagUndo.size(), 1u);
    EXPECT_EQ(m_view->m_flagUndo[0].folderPath, F("Projects/Binaries"));
    EXPECT_TRUE(m_view->QueryCommand(ID_EDIT_UNDO).IsEnabled()) << "Undo can be tried again";
    EXPECT_EQ(ServerMessages(F("Work")).at(0).flagged, 0) << "what could be put back was";
}

TEST_P(MailViewOperationsTest, ReadUnreadAndUndo)
{
    Deliver("INBOX", Mail(1));
    Deliver("INBOX", Mail(2));
    Deliver("INBOX", Mail(3), QStringLiteral("S"));
    ASSERT_TRUE(LoadAndWait("INBOX"));
    // Returns the read state by subject from the cache and, on the way, expects every grid row to
    // agree with it. Each call therefore checks both places.
    const auto seen = [this]() {
        std::map<CString, int> out;
        std::vector<ImapMailMessage> cached;
        CString error;
        LoadCachedMessages(m_account.id, "INBOX", cached, error);
        for (const ImapMailMessage& m : cached)
            out[m.subject] = m.seen;
        for (const MailGridRow* r : Rows())
            EXPECT_EQ(r->message.seen, out[r->message.subject]) << "grid and cache agree";
        return out;
    };
    // Returns null when no row has the subject. Rows are searched at each use, so no pointer is
    // kept across a command.
    const auto rowOf = [this](const char* subject) {
        for (MailGridRow* r : Rows())
            if (r->message.subject == CString(subject))
                return r;
        return static_cast<MailGridRow*>(nullptr);
    };
    EXPECT_EQ(seen(), (std::map<CString, int>{{"Message 1", 0}, {"Message 2", 0}, {"Message 3", 1}}));

    Select({rowOf("Message 1"), rowOf("Message 3")});
    ASSERT_TRUE(m_view->ExecuteCommand(kMarkRead));
    EXPECT_EQ(seen(), (std::map<CString, int>{{"Message 1", 1}, {"Message 2", 0}, {"Message 3", 1}}));
    EXPECT_FALSE(m_view->QueryCommand(ID_EDIT_UNDO).IsEnabled()) << "Mark as Read keeps no undo";

    // Unread on rows already unread changes nothing and offers no undo.
    Select({rowOf("Message 2")});
    EXPECT_FALSE(m_view->QueryCommand(ID_MAIL_MARK_UNREAD).IsEnabled());
    // The command is disabled for this selection, so the handler is called directly to show that
    // it also does nothing by itself.
    m_view->OnMarkAsUnread();
    EXPECT_FALSE(m_view->QueryCommand(ID_EDIT_UNDO).IsEnabled());

    Select({rowOf("Message 1"), rowOf("Message 2"), rowOf("Message 3")});
    ASSERT_TRUE(m_view->ExecuteCommand(ID_MAIL_MARK_UNREAD));
    EXPECT_EQ(seen(), (std::map<CString, int>{{"Message 1", 0}, {"Message 2", 0}, {"Message 3", 0}}));
    // Three rows are selected but Message 2 was already unread, so only the two real changes are
    // recorded. Undo must therefore turn 1 and 3 back to read and leave 2 at 0.
    EXPECT_EQ(m_view->m_readUndo.size(), 2u);
    ASSERT_TRUE(m_view->ExecuteCommand(ID_EDIT_UNDO));
    EXPECT_EQ(seen(), (std::map<CString, int>{{"Message 1", 1}, {"Message 2", 0}, {"Message 3", 1}}));
    EXPECT_FALSE(m_view->QueryCommand(ID_EDIT_UNDO).IsEnabled());
    for (const QByteArray& command : m_wire->Commands())
        EXPECT_FALSE(command.contains(" UID STORE ")) << "read state stays in the cache: " << command.toStdString();
}

TEST_P(MailViewOperationsTest, CopyWritesTheRawMessageAndPasteMakesASecondCopy)
{
    // Set before the first Copy, so the file it writes lands below the test's own root, which is
    // checked further down.
    CScopedEnvironment tmp("TMPDIR", TestFolders::Root());
    const QByteArray raw = Mail(1, "Anna <anna@example.test>", "Q3 report v1.2");
    Deliver("INBOX", raw);
    ASSERT_TRUE(LoadAndWait("INBOX"));
    ASSERT_EQ(Rows().size(), 1u);
    Select(Rows());
    ASSERT_TRUE(m_view->ExecuteCommand(ID_EDIT_COPY));

    const CopiedMailMessage& copied = GetCopiedMailMessage();
    EXPECT_EQ(copied.copied, 1);
    EXPECT_EQ(copied.folderPath, CString("INBOX"));
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(mime);
    EXPECT_EQ(mime->data(QString::fromLatin1(kCopiedMessageMimeType)),
              BuildImapMessageClipboardBytes(m_account.id, "INBOX", Rows()[0]->message.uid, "Q3 report v1.2"));
    const QByteArray pathBytes = mime->data(QString::fromLatin1(kCopiedEmlFileMimeType));
    ASSERT_GE(pathBytes.size(), 2);
    // The clipboard holds the path as UTF-16 with a closing null character, which is not part of
    // the name: 22 bytes are 11 units, so 10 characters. The size check above keeps this count
    // from going negative.
    const QString path =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(pathBytes.constData()), pathBytes.size() / 2 - 1);
    // The subject is "Q3 report v1.2". What follows its last dot is taken as an extension and
    // replaced, so ".2" gives way to ".eml".
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("Q3 report v1.eml"));
    ASSERT_EQ(mime->urls().size(), 1);
    EXPECT_EQ(mime->urls()[0].toLocalFile(), path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), raw) << "the server's bytes, unchanged";
    const QFileInfo folder(QFileInfo(path).absolutePath());
    // None of these bits may be set: group members can neither list nor enter the folder, and
    // others can neither list, write nor enter it. The message text inside stays private to the
    // user.
    EXPECT_EQ(folder.permissions()
                  & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther
                     | QFileDevice::ExeGroup),
              QFileDevice::Permissions());
    EXPECT_TRUE(folder.absoluteFilePath().startsWith(TestFolders::Root()));

    // A second Copy never reuses the first folder.
    ASSERT_TRUE(m_view->ExecuteCommand(ID_EDIT_COPY));
    const QByteArray again =
        QGuiApplication::clipboard()->mimeData()->data(QString::fromLatin1(kCopiedEmlFileMimeType));
    EXPECT_NE(again, pathBytes);

    ASSERT_TRUE(m_view->QueryCommand(ID_EDIT_PASTE).IsEnabled());
    ASSERT_TRUE(m_view->ExecuteCommand(ID_EDIT_PASTE));
    EXPECT_EQ(ServerCount("INBOX"), 2u);
    EXPECT_EQ(TestPrompter().Count(), 0u);
}

TEST_P(MailViewOperationsTest, PasteIntoAnotherAccountContactsNoServer)
{
    Deliver("INBOX", Mail(1));
    ASSERT_TRUE(LoadAndWait("INBOX"));
    Select(Rows());
    ASSERT_TRUE(m_view->ExecuteCommand(ID_EDIT_COPY));

    // With the id set to 0 the save creates a second account rather than changing the first, and
    // other.id is then used to open its folder. Server and login stay the same, so only the
    // account differs.
    MailAccount other = m_account;
    other.id = 0;
    other.displayName = "Other";
    CString error;
    ASSERT_TRUE(SaveMailAccount(other, error)) << error.ToStdString();
    GetApplicationDefaults().m_mailOfflineMode = true; // the other folder shows from the cache only
    m_view->LoadFolder(other.id, "INBOX");
    // The setting is global to the process and has to be put back, or the paste below would stay
    // offline for the wrong reason.
    GetApplicationDefaults().m_mailOfflineMode = false;
    // Counted after the folder has loaded, so a difference can come only from the paste.
    const int before = m_wire->Connections();
    TestPrompter().Clear();
    m_view->OnEditPaste();
    ASSERT_EQ(TestPrompter().Count(), 1u);
    EXPECT_EQ(TestPrompter().Taken()[0].request.text,
              CString("Messages can only be pasted within the same e-mail account."));
    EXPECT_EQ(m_wire->Connections(), before);
    EXPECT_EQ(ServerCount("INBOX"), 1u);
}

TEST_P(MailViewOperationsTest, MoveIntoJunkBlocksTheSenderAndTrainsIntoJunkersNot)
{
    Deliver("INBOX", Mail(1, "Spammer <spammer@bad.test>"));
    Deliver("INBOX", Mail(2, "Pilot <pilot@junkers.test>"));
    // Delivering here makes the folder exist before the move, and its one message plus the moved
    // one give the 2 expected below.
    Deliver("Junkers", Mail(3));
    ASSERT_TRUE(LoadAndWait("INBOX"));
    const auto rowFrom = [this](const char* subject) {
        for (MailGridRow* r : Rows())
            if (r->message.subject == CString(subject))
                return r;
        return static_cast<MailGridRow*>(nullptr);
    };
    std::vector<CString> blocked;
    CString error;

    Select({rowFrom("Message 2")});
    // "Junkers" starts with "Junk" without being the junk folder, so this move must neither block
    // the sender nor train. It runs first, while the block list and the training list are still
    // empty.
    AnswerMoveDialog(F("Junkers"));
    ASSERT_TRUE(m_view->ExecuteCommand(ID_MAIL_MOVE_TO_FOLDER));
    EXPECT_EQ(ServerCount(F("Junkers")), 2u);
    ASSERT_TRUE(LoadSpamSenders(m_account.id, blocked, error));
    EXPECT_TRUE(blocked.empty()) << "Junkers is no spam folder";
    EXPECT_TRUE(m_training.empty());
    EXPECT_EQ(m_view->m_undoKind, kMailUndoMove);

    Select({rowFrom("Message 1")});
    AnswerMoveDialog(F("Junk"));
    ASSERT_TRUE(m_view->ExecuteCommand(ID_MAIL_MOVE_TO_FOLDER));
    EXPECT_EQ(ServerCount(F("Junk")), 1u);
    EXPECT_EQ(ServerCount("INBOX"), 0u);
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(CachedCount("INBOX"), 0u);
    ASSERT_TRUE(LoadSpamSenders(m_account.id, blocked, error));
    ASSERT_EQ(blocked.size(), 1u);
    // Compared in normalized form, so the test does not depend on how the stored entry is written.
    EXPECT_EQ(NormalizeSenderPattern(blocked[0]), CString("spammer@bad.test"));
    ASSERT_EQ(m_training.size(), 1u);
    EXPECT_EQ(m_training[0].subject, CString("Message 1"));
    EXPECT_TRUE(m_training[0].spam);
}

// Every test of the suite runs twice, with false for the plain and true for the dotted namespace;
// the last argument puts the readable name into the test's name.
INSTANTIATE_TEST_SUITE_P(Namespaces, MailViewOperationsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? std::string("DottedInbox") : std::string("Plain");
                         });

// Rows of the outbox and of a POP3 account never reach an IMAP server.
class MailViewLocalDeleteTest : public ::testing::Test
{
protected:
    // No test server is started for this address, and the view gets no recording services. What
    // the tests see comes from the local store alone.
    void SetUp() override
    {
        m_account.displayName = "Local";
        m_account.emailAddress = "me@example.test";
        m_account.incomingServer = "127.0.0.1";
        m_account.incomingPort = 1;
        m_account.incomingProtocol = 1; // POP3
        m_account.userName = "me";
        CString error;
        ASSERT_TRUE(SaveMailAccount(m_account, error)) << error.ToStdString();
        m_view = std::make_unique<CMailView>(nullptr);
        m_view->resize(900, 600);
        m_view->show();
    }

    MailAccount m_account;
    std::unique_ptr<CMailView> m_view;
};

TEST_F(MailViewLocalDeleteTest, OutboxRowsAreDeletedLocally)
{
    CString error;
    for (int n = 1; n <= 2; ++n) {
        OutboxMessage m;
        m.accountId = m_account.id;
        m.recipient = "you@example.test";
        m.subject = CString::Formatted("Queued %d", n);
        m.body = "Hello";
        m.sendDelay = 0;
        ASSERT_TRUE(EnqueueOutboxMessage(m, error)) << error.ToStdString();
        ASSERT_TRUE(RescheduleOutboxMessage(m.id, 0, error)) << error.ToStdString(); // due now
    }
    m_view->LoadOutbox(m_account.id);
    ASSERT_EQ(m_view->Grid()->Model()->RowCount(), 2u);
    m_view->SelectAllMessages();
    ASSERT_TRUE(m_view->ExecuteCommand(ID_MAIL_DELETE));
    std::vector<OutboxMessage> left;
    // Both messages were made due above, so an empty list means they are gone and not merely
    // waiting for their time.
    ASSERT_TRUE(LoadDueOutboxMessages(left, error));
    EXPECT_TRUE(left.empty());
    EXPECT_EQ(m_view->Grid()->Model()->RowCount(), 0u);
    EXPECT_EQ(TestPrompter().Count(), 0u);
}

// The headers are written straight into the cache, which is where the view finds them. The command
// still returns true: it was handled, and the failure is reported by the prompt while both rows
// stay.
TEST_F(MailViewLocalDeleteTest, Pop3RowsCannotBeMovedToTrash)
{
    CString error;
    for (int n = 1; n <= 2; ++n) {
        ImapMailMessage m;
        m.uid = CString::Formatted("pop-%d", n);
        m.sender = "A <a@example.test>";
        m.subject = CString::Formatted("Pop %d", n);
        m.date = "Mon, 1 Jan 2024 10:00:00 +0000";
        ASSERT_TRUE(StoreCachedMessageHeader(m_account.id, "INBOX", m, nullptr, error)) << error.ToStdString();
    }
    m_view->LoadFolder(m_account.id, "INBOX");
    ASSERT_EQ(m_view->Grid()->Model()->RowCount(), 2u);
    m_view->SelectAllMessages();
    ASSERT_TRUE(m_view->ExecuteCommand(ID_MAIL_DELETE));
    ASSERT_EQ(TestPrompter().Count(), 1u);
    EXPECT_EQ(TestPrompter().Taken()[0].request.text, CString("2 item(s) could not be moved to Trash."));
    EXPECT_EQ(m_view->Grid()->Model()->RowCount(), 2u);
}

TEST_F(MailViewLocalDeleteTest, RowsOfAMissingAccountAreCountedAsNotMoved)
{
    ImapMailMessage m;
    m.uid = "17";
    m.sender = "A <a@example.test>";
    m.subject = "Orphan";
    m.date = "Mon, 1 Jan 2024 10:00:00 +0000";
    m_view->LoadAllInboxes();
    // No account has this id, so the lookup fails when the delete handles the row.
    m_view->AddMessageRow(m, m_account.id + 100, "INBOX");
    ASSERT_EQ(m_view->Grid()->Model()->RowCount(), 1u);
    m_view->SelectAllMessages();
    ASSERT_TRUE(m_view->ExecuteCommand(ID_MAIL_DELETE));
    const auto taken = TestPrompter().Taken();
    // The failed account lookup is reported first, and the summary follows with the same row
    // counted as not moved. Nothing was deleted, so the row has to stay in the grid.
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].request.text, CString("Unable to find the account for one or more selected messages."));
    EXPECT_EQ(taken[1].request.text, CString("1 item(s) could not be moved to Trash."));
    EXPECT_EQ(taken[1].request.icon, PromptIcon::Warning);
    EXPECT_EQ(m_view->Grid()->Model()->RowCount(), 1u);
}
