/*
 * Runs the Home page's mail commands against a private Dovecot server and compares three places
 * afterwards: the server's folders, the local cache and the rows of the mail grid. A test delivers
 * mail, copies the folder's headers into the cache and only then opens the window, because the
 * page takes its rows from the cache. Commands that need the server report back through a signal,
 * so RunAndWait starts one and waits for the count of handled messages. The POP3 and slow-server
 * cases write a cache row directly instead of delivering mail.
 */
#include "DashboardTestSupport.h"

#include "home/DashboardMailCommands.h"
#include "home/ui/DashboardCommandIds.h"
#include "mail/backend/ImapMessages.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MessageCache.h"
#include "mail/backend/SenderLists.h"
#include "mail/view/MailRowBuilding.h"
#include "support/DovecotFixture.h"
#include "support/DovecotMailAccount.h"
#include "support/LoopbackListener.h"
#include "support/TestEnvironment.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The number sets the subject, the Message-ID and the minute of the date, so a higher n is a newer
// message: n = 3 is dated 10:13 and sorts above n = 1 at 10:11. Starting at minute 10 keeps the
// field two digits wide; n must stay below 50 for a valid time.
QByteArray DashboardActionMail(int n, const QByteArray& from = "Friend <Friend@Example.test>")
{
    return "From: " + from + "\r\nTo: me@example.test\r\nSubject: Dashboard " + QByteArray::number(n)
           + "\r\nDate: Mon, 1 Jan 2024 10:" + QByteArray::number(10 + n) + ":00 +0000\r\nMessage-ID: <dash"
           + QByteArray::number(n) + "@example.test>\r\n\r\nBody " + QByteArray::number(n) + "\r\n";
}

// The dashboard's mail commands against the private Dovecot: an IMAP
// account whose inbox the cache holds as the server has it.
class DashboardActionsTest : public testing::Test
{
protected:
    // A failed assertion here keeps the test body from running. The CA file goes into m_services,
    // which both the window and ServerMessages use, so the two reach the fixture server under the
    // same settings.
    void SetUp() override
    {
        DovecotFixture& dovecot = DovecotFixture::Shared();
        ASSERT_TRUE(dovecot.IsRunning()) << dovecot.StartError().toStdString();
        m_services.trustedCaFile = dovecot.CaFile();
        m_user = dovecot.AddUser(false);
        CString error;
        ASSERT_TRUE(SaveDovecotImapAccount(m_user, "Work", m_account, error)) << error.ToStdString();
    }
    // The window goes first, so the view is gone before the IMAP sessions are closed under it.
    void TearDown() override
    {
        m_window.reset();
        CloseAllImapSessions();
    }

    // A failed assertion in this helper marks the test as failed but returns only from the helper;
    // the calling test goes on.
    void Deliver(const char* folder, const QByteArray& message)
    {
        ASSERT_TRUE(DovecotFixture::Shared().Deliver(m_user, QString::fromUtf8(folder), message));
    }
    // Reads the folder with a sync of its own and never looks at the cache, so tests can tell the
    // two apart. The outcome of the sync is not reported: a folder that can't be read gives an
    // empty list, just as an empty one does. Tests that expect an empty folder therefore also look
    // at where the message went.
    std::vector<ImapMailMessage> ServerMessages(const char* folder) const
    {
        ImapConnectionSettings settings;
        MakeImapServerSettings(m_account, settings);
        std::vector<ImapMailMessage> out;
        CString log;
        ImapSyncFolder(
            settings, m_account.password, CString(folder),
            [&](const ImapMailMessage& m, std::size_t, std::size_t) {
                out.push_back(m);
                return true;
            },
            log, CString(), m_services);
        return out;
    }
    // Puts the server's headers of the folder into the cache.
    void CacheFolder(const char* folder)
    {
        CString error;
        ASSERT_TRUE(StoreCachedMessageHeaders(m_account.id, CString(folder), ServerMessages(folder), nullptr, error))
            << error.ToStdString();
    }
    // Takes the account id instead of using m_account, because the POP3 test looks at a second
    // account.
    std::vector<ImapMailMessage> Cached(int accountId, const char* folder) const
    {
        std::vector<ImapMailMessage> cached;
        CString error;
        LoadCachedMessages(accountId, CString(folder), cached, error);
        return cached;
    }
    // Call this after the cache is filled. The view is also the context object of the connection,
    // so the lambda is disconnected when the window is destroyed.
    void OpenWindow()
    {
        m_window = std::make_unique<DashboardTestWindow>(&m_services);
        QObject::connect(m_window->view, &CShortcutsView::MailCommandFinished, m_window->view,
                         [this](int handled) { m_finished = handled; });
    }
    // The mail grid of the account with that caption.
    CMainMailReportCtrl* MailGrid(int n = 0) const { return m_window->Grid(IDC_DASHBOARD_MAIL_GRID_FIRST + n); }
    // Runs a server command and waits until it reports back.
    std::optional<int> RunAndWait(CMainMailReportCtrl* grid, int command)
    {
        // Without the reset, the result of an earlier command would end the wait at once.
        m_finished.reset();
        // An empty result means the command did not start; 0 means it ran and reported that no
        // message was handled. Tests rely on that difference.
        if (!m_window->view->OnDashboardCommand(grid, command))
            return std::nullopt;
        EXPECT_TRUE(WaitFor([this]() { return m_finished.has_value(); }, 60000));
        return m_finished;
    }
    // Makes the row both current and selected and drops any earlier selection. A finished command
    // can rebuild the page, so tests select again before the next command.
    void SelectRow(CMainMailReportCtrl* grid, int row) const
    {
        grid->selectionModel()->setCurrentIndex(grid->model()->index(row, 1),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    MailServices m_services;
    DovecotFixture::User m_user;
    MailAccount m_account;
    std::unique_ptr<DashboardTestWindow> m_window;
    // Count from the last MailCommandFinished signal; empty while no command has reported since
    // the last reset.
    std::optional<int> m_finished;
};

TEST_F(DashboardActionsTest, DeleteTakesTheSelectionThenTheChecksOnceAndMovesToTrash)
{
    for (int n = 1; n <= 3; ++n)
        Deliver("INBOX", DashboardActionMail(n));
    CacheFolder("INBOX");
    OpenWindow();
    CMainMailReportCtrl* grid = MailGrid();
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->model()->rowCount(), 3);
    // Newest first: rows 0, 1 and 2 hold Dashboard 3, 2 and 1.
    EXPECT_EQ(grid->model()->index(0, 2).data().toString(), QStringLiteral("Dashboard 3"));

    // Row 1 selected; rows 1 and 2 checked: two messages, the selected first.
    SelectRow(grid, 1);
    grid->GridModel()->SetCheckedRows({2, 1});
    const std::vector<int> keys = grid->CollectKeys();
    // Row 1 is both selected and checked but its key appears once, and the order is selection
    // first, then the remaining checks, whatever order the checks were given in.
    EXPECT_EQ(keys, (std::vector<int>{grid->GridModel()->KeyOfRow(1), grid->GridModel()->KeyOfRow(2)}));

    // Declined: nothing happens.
    TestPrompter().Script({PromptResult::No});
    // Called directly and not through RunAndWait, since a declined command returns false and sends
    // no report to wait for.
    EXPECT_FALSE(m_window->view->OnDashboardCommand(grid, ID_DASHBOARD_MAIL_DELETE));
    EXPECT_EQ(ServerMessages("INBOX").size(), 3u);

    TestPrompter().Script({PromptResult::Yes});
    EXPECT_EQ(RunAndWait(grid, ID_DASHBOARD_MAIL_DELETE), 2);
    // Two prompts in all, the declined one and the accepted one, so index 1 below is the accepted
    // one.
    ASSERT_EQ(TestPrompter().Count(), 2u);
    EXPECT_EQ(TestPrompter().Taken()[1].request.text, CString(L"Delete these e-mails?"));
    EXPECT_EQ(TestPrompter().Taken()[1].request.icon, PromptIcon::Question);
    EXPECT_EQ(ServerMessages("INBOX").size(), 1u);
    EXPECT_EQ(ServerMessages("Trash").size(), 2u);
    ASSERT_EQ(Cached(m_account.id, "INBOX").size(), 1u);
    // Rows 1 and 2 held Dashboard 2 and 1, so the newest message is the one left.
    EXPECT_EQ(Cached(m_account.id, "INBOX")[0].subject, CString(L"Dashboard 3"));
    // The grid is looked up again because a rebuild may have replaced the one that the local
    // pointer names.
    ASSERT_EQ(MailGrid()->model()->rowCount(), 1);
}

// The path has a "bin" part, but its last part is an inbox. Deleting there has to move the message
// to Trash, as the copy found in Trash at the end proves, and must not treat the folder as a trash
// folder itself.
TEST_F(DashboardActionsTest, AnInboxBelowABinFolderIsMovedToTrashNotExpunged)
{
    Deliver("Archive/bin/Inbox", DashboardActionMail(1));
    CacheFolder("Archive/bin/Inbox");
    OpenWindow();
    CMainMailReportCtrl* grid = MailGrid();
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->model()->rowCount(), 1);
    SelectRow(grid, 0);
    TestPrompter().Script({PromptResult::Yes});
    EXPECT_EQ(RunAndWait(grid, ID_DASHBOARD_MAIL_DELETE), 1);
    // One message gets the singular wording; the two-message case above gets the plural.
    EXPECT_EQ(TestPrompter().Taken()[0].request.text, CString(L"Delete this e-mail?"));
    EXPECT_TRUE(ServerMessages("Archive/bin/Inbox").empty());
    ASSERT_EQ(ServerMessages("Trash").size(), 1u);
    EXPECT_EQ(ServerMessages("Trash")[0].subject, CString(L"Dashboard 1"));
}

TEST_F(DashboardActionsTest, SpamMovesTheMessageAndRecordsThePlainSender)
{
    Deliver("INBOX", DashboardActionMail(1, "\"Friend\" <Friend@Example.test>"));
    CacheFolder("INBOX");
    CString error;
    // The sender starts out as trusted, so the test can see that marking as spam also takes the
    // address off that list.
    ASSERT_TRUE(AddTrustedSender(m_account.id, CString(L"friend@example.test"), error)) << error.ToStdString();
    OpenWindow();
    SelectRow(MailGrid(), 0);
    EXPECT_EQ(RunAndWait(MailGrid(), ID_DASHBOARD_MAIL_MARK_SPAM), 1);
    EXPECT_TRUE(ServerMessages("INBOX").empty());
    const CString spamFolder = FindDashboardSpamFolder(m_account, m_services);
    ASSERT_FALSE(spamFolder.IsEmpty());
    EXPECT_EQ(ServerMessages(spamFolder.ToStdString().c_str()).size(), 1u);
    std::vector<CString> senders;
    ASSERT_TRUE(LoadSpamSenders(m_account.id, senders, error));
    EXPECT_EQ(senders, std::vector<CString>{CString(L"friend@example.test")});
    // The same vector is loaded again while it still holds the spam sender, so an empty result
    // also shows that loading replaces the old content.
    ASSERT_TRUE(LoadTrustedSenders(m_account.id, senders, error));
    EXPECT_TRUE(senders.empty());
    EXPECT_TRUE(Cached(m_account.id, "INBOX").empty());
    // The group stays on the page with a placeholder line after its last message has gone.
    EXPECT_EQ(m_window->Lines(CString(L"E-Mails - Work / Inbox")),
              std::vector<CString>{CString(L"No e-mails in Inbox")});
}

TEST_F(DashboardActionsTest, TheSpamFolderIsLookedUpAgainOnceItAppearsAfterAMiss)
{
    Deliver("INBOX", DashboardActionMail(1));
    CacheFolder("INBOX");
    DovecotFixture& dovecot = DovecotFixture::Shared();
    // The account has no spam folder and the server can make none: its
    // mail folder takes no new folder.
    const QByteArray maildir = QFile::encodeName(dovecot.MaildirOf(m_user, QStringLiteral("INBOX")));
    // Mode 0555 takes away write permission but leaves the directory readable, so the inbox can
    // still be opened while a new folder beside it can't be made.
    ASSERT_EQ(::chmod(maildir.constData(), 0555), 0);
    OpenWindow();
    SelectRow(MailGrid(), 0);
    const std::optional<int> missed = RunAndWait(MailGrid(), ID_DASHBOARD_MAIL_MARK_SPAM);
    // Write permission comes back before the result is checked, so the directory is writable again
    // whatever the command returned.
    ASSERT_EQ(::chmod(maildir.constData(), 0700), 0);
    // The command did start and report, hence 0 and not an empty result.
    EXPECT_EQ(missed, 0);
    EXPECT_EQ(ServerMessages("INBOX").size(), 1u);
    EXPECT_EQ(Cached(m_account.id, "INBOX").size(), 1u) << "the row stays while the message could not move";

    // A spam folder appears on the server (another client made it).
    Deliver("Junk", DashboardActionMail(7));
    SelectRow(MailGrid(), 0);
    EXPECT_EQ(RunAndWait(MailGrid(), ID_DASHBOARD_MAIL_MARK_SPAM), 1);
    EXPECT_TRUE(ServerMessages("INBOX").empty());
    // The message delivered straight to Junk plus the moved one. This holds only if the earlier
    // failed lookup was not remembered.
    EXPECT_EQ(ServerMessages("Junk").size(), 2u);
    EXPECT_FALSE(QDir(dovecot.MaildirOf(m_user, QStringLiteral("Spam"))).exists()) << "found, not made";
    EXPECT_TRUE(Cached(m_account.id, "INBOX").empty());
}

TEST_F(DashboardActionsTest, APop3MessageIsLeftAloneButThePageIsRebuilt)
{
    const MailAccount pop = SaveDashboardPopAccount(DovecotFixture::Shared().Pop3Port());
    StoreDashboardInboxMessage(pop.id, L"pop-uidl-1", L"Kept");
    OpenWindow();
    CMainMailReportCtrl* popGrid = nullptr;
    // The IMAP account from SetUp is on the page too, so the POP3 grid is found by its row's
    // subject and not by position. An empty grid gives an invalid index, whose text is empty and
    // does not match.
    for (const QPointer<CMainMailReportCtrl>& grid : m_window->view->GetGrids())
        if (grid && grid->GetKind() == CMainMailReportCtrl::Kind::Mail
            && grid->model()->index(0, 2).data().toString() == QStringLiteral("Kept"))
            popGrid = grid;
    ASSERT_NE(popGrid, nullptr);
    SelectRow(popGrid, 0);
    // Taken just before the command, so the later comparison counts only builds that the command
    // caused.
    const int builds = m_window->view->BuildCount();
    EXPECT_EQ(RunAndWait(popGrid, ID_DASHBOARD_MAIL_MARK_SPAM), 0);
    EXPECT_GT(m_window->view->BuildCount(), builds);
    EXPECT_EQ(Cached(pop.id, "INBOX").size(), 1u);
}

// Both commands are checked right after the call, without a wait, because they change the cache
// only. The final server read shows the message still unseen and unflagged there.
TEST_F(DashboardActionsTest, ReadAndFlagChangeTheCacheButNotTheServer)
{
    Deliver("INBOX", DashboardActionMail(1));
    CacheFolder("INBOX");
    OpenWindow();
    ASSERT_EQ(MailGrid()->model()->index(0, 0).data().toString(), QStringLiteral("New"));
    EXPECT_TRUE(MailGrid()->model()->index(0, 2).data(kDashboardUnreadRole).toBool());
    SelectRow(MailGrid(), 0);
    EXPECT_TRUE(m_window->view->OnDashboardCommand(MailGrid(), ID_DASHBOARD_MAIL_MARK_READ));
    SelectRow(MailGrid(), 0);
    EXPECT_TRUE(m_window->view->OnDashboardCommand(MailGrid(), ID_DASHBOARD_MAIL_TOGGLE_FLAG));
    ASSERT_EQ(Cached(m_account.id, "INBOX").size(), 1u);
    EXPECT_EQ(Cached(m_account.id, "INBOX")[0].seen, 1);
    EXPECT_EQ(Cached(m_account.id, "INBOX")[0].flagged, 1);
    EXPECT_EQ(MailGrid()->model()->index(0, 0).data().toString(), QStringLiteral("Viewed"));
    const std::vector<ImapMailMessage> server = ServerMessages("INBOX");
    ASSERT_EQ(server.size(), 1u);
    EXPECT_EQ(server[0].seen, 0);
    EXPECT_EQ(server[0].flagged, 0);
}

TEST_F(DashboardActionsTest, ARowWhoseCacheEntryVanishedSaysSoAndIsRebuiltAway)
{
    Deliver("INBOX", DashboardActionMail(1));
    Deliver("INBOX", DashboardActionMail(2));
    CacheFolder("INBOX");
    OpenWindow();
    const int key = MailGrid()->GridModel()->KeyOfRow(0);
    // Copied by value, so the folder and id stay usable after the page is rebuilt and its items
    // change.
    const DashboardItem item = *m_window->view->GetItems().Find(key);
    CString error;
    // Removes the entry behind the page's back: the grid still shows two rows while the cache has
    // one.
    ASSERT_TRUE(DeleteCachedMessage(m_account.id, item.folder, item.id, error));
    // True although there was nothing to open: telling the user counts as handling the item.
    EXPECT_TRUE(m_window->view->OpenDashboardItem(key));
    ASSERT_EQ(TestPrompter().Count(), 1u);
    EXPECT_EQ(TestPrompter().Taken()[0].request.text,
              CString(L"This e-mail is no longer in the local Tavmora cache. Refresh Main or run Send/Receive."));
    EXPECT_EQ(TestPrompter().Taken()[0].request.icon, PromptIcon::Information);
    EXPECT_EQ(MailGrid()->model()->rowCount(), 1);
}

// A server that takes the connection and answers nothing for a while, then
// hangs up.
class DashboardSilentServer
{
public:
    // The socket listens before the thread starts, so the port is known when the constructor
    // returns and an early connection waits in the queue until it is accepted.
    DashboardSilentServer()
    {
        m_socket = ListenOnLoopback(m_port);
        m_thread = std::thread([this]() {
            // Each connection stays silent until the test has seen the
            // window keep working; then every one is hung up at once.
            for (;;) {
                const int client = ::accept(m_socket, nullptr, nullptr);
                // The destructor's shutdown makes accept fail, which is how the thread ends.
                if (client < 0)
                    return;
                while (!m_release.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                ::close(client);
            }
        });
    }
    // The order matters: Release gets the thread out of its waiting loop, shutdown wakes it from
    // accept, and join waits for it to end. The descriptor is closed last, so the thread can't use
    // a number that has been given to something else.
    ~DashboardSilentServer()
    {
        Release();
        ::shutdown(m_socket, SHUT_RDWR);
        m_thread.join();
        ::close(m_socket);
    }
    // One way only: once released, later connections are closed as soon as they are accepted.
    void Release() { m_release = true; }
    std::uint16_t Port() const { return m_port; }

private:
    std::uint16_t m_port = 0;
    int m_socket = -1;
    // Set by the test's thread and read by the server's thread, hence atomic.
    std::atomic<bool> m_release{false};
    std::thread m_thread;
};

TEST_F(DashboardActionsTest, ASlowServerNeitherBlocksTheWindowNorLosesTheRow)
{
    DashboardSilentServer server;
    m_account.incomingServer = CString(L"127.0.0.1");
    m_account.incomingPort = server.Port();
    // Without TLS the client's first wait is for the server's greeting, which does not come here.
    m_account.incomingUseSsl = false;
    CString error;
    ASSERT_TRUE(SaveMailAccount(m_account, error)) << error.ToStdString();
    StoreDashboardInboxMessage(m_account.id, L"41", L"Stays");
    OpenWindow();
    SelectRow(MailGrid(), 0);

    // The timer fires only while the window's event loop runs. Twenty ticks of 10 ms mean about
    // 200 ms of live event handling during the stalled command.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks]() { ++ticks; });
    timer.start(10);
    // RunAndWait is not used here, because the checks have to happen between the start and the
    // report.
    m_finished.reset();
    TestPrompter().Script({PromptResult::Yes});
    ASSERT_TRUE(m_window->view->OnDashboardCommand(MailGrid(), ID_DASHBOARD_MAIL_DELETE));
    EXPECT_TRUE(m_window->view->IsMailCommandRunning());
    // One command at a time: a second one is refused while the first runs.
    EXPECT_FALSE(m_window->view->OnDashboardCommand(MailGrid(), ID_DASHBOARD_MAIL_MARK_SPAM));
    ASSERT_TRUE(WaitFor([&ticks]() { return ticks >= 20; }, 10000)) << "the window kept working";
    EXPECT_FALSE(m_finished.has_value());
    server.Release();
    ASSERT_TRUE(WaitFor([this]() { return m_finished.has_value(); }, 60000));
    // The hang-up ends the command with nothing handled, so the row and its cache entry must both
    // remain.
    EXPECT_EQ(*m_finished, 0);
    EXPECT_FALSE(m_window->view->IsMailCommandRunning());
    EXPECT_EQ(Cached(m_account.id, "INBOX").size(), 1u);
    ASSERT_EQ(MailGrid()->model()->rowCount(), 1);
    EXPECT_EQ(MailGrid()->model()->index(0, 2).data().toString(), QStringLiteral("Stays"));
}

} // namespace
