#include "core/ApplicationDefaults.h"
#include "mail/backend/ImapMessages.h"
#include "mail/backend/ImapSession.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MessageCache.h"
#include "mail/backend/SenderLists.h"
#include "mail/view/MailFolderLoad.h"
#include "mail/view/ui/MailPane.h"
#include "mail/view/ui/MailReportCtrl.h"
#include "mail/view/ui/MailReportModel.h"
#include "mail/view/ui/MailView.h"
#include "mainframe/ui/MainCommandIds.h"
#include "support/DovecotFixture.h"
#include "support/DovecotMailAccount.h"
#include "support/DovecotMailView.h"
#include "support/FakeOrganizerHost.h"
#include "support/TestEnvironment.h"
#include "support/MailViewLoading.h"

#include <QtCore/QThread>
#include <QtCore/QThreadPool>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace {

QByteArray Mail(int n, const QByteArray& from, bool withDate = true)
{
    QByteArray m = "From: " + from + "\r\nTo: me@example.test\r\nSubject: Message " + QByteArray::number(n) + "\r\n";
    if (withDate)
        m += "Date: Mon, 1 Jan 2024 10:" + QByteArray::number(10 + n % 50) + ":00 +0000\r\n";
    m += "Message-ID: <m" + QByteArray::number(n) + "@example.test>\r\n\r\nBody " + QByteArray::number(n) + "\r\n";
    return m;
}

// The mail view against the binary's private Dovecot: a user and a stored
// account per test.
class MailViewLoadTest : public DovecotMailViewTest
{
protected:
    MailViewLoadTest() { m_viewSize = QSize(900, 600); }
    void SetUp() override
    {
        DovecotMailViewTest::SetUp();
        if (HasFatalFailure())
            return;
        QObject::connect(m_view.get(), &CMailView::StatusTextChanged,
                         [this](const QString& text) { m_statuses.push_back(text); });
    }

    ImapConnectionSettings Settings() const
    {
        ImapConnectionSettings s;
        MakeImapServerSettings(m_account, s);
        return s;
    }
    // Loads the folder and waits until its rows are all in the grid.
    bool LoadAndWait(const CString& folder) { return LoadFolderAndWait(*m_view, m_account.id, folder); }
    std::size_t ServerCount(const CString& folder) const
    {
        return DovecotMailViewTest::ServerCount(folder.ToUtf8().constData());
    }
    std::set<CString> CachedUids(const CString& folder)
    {
        std::vector<ImapMailMessage> cached;
        CString error;
        LoadCachedMessages(m_account.id, folder, cached, error);
        std::set<CString> uids;
        for (const ImapMailMessage& m : cached)
            EXPECT_TRUE(uids.insert(m.uid).second) << "UID " << m.uid.ToStdString() << " cached twice";
        return uids;
    }

    std::vector<QString> m_statuses;
};

// The view tells the main window it shows in what it shows: the status
// bar's text as the folder loads and the caption of the focused message.
TEST_F(MailViewLoadTest, StatusAndCaptionGoToTheViewsHost)
{
    CFakeOrganizerHost host;
    m_view->SetHost(&host);
    Deliver("INBOX", Mail(1, "Anna <anna@example.test>"));
    Deliver("INBOX", Mail(2, "Ben <ben@example.test>"));
    ASSERT_TRUE(LoadAndWait("INBOX"));
    EXPECT_EQ(host.status, CString("INBOX: 2 e-mails"));
    EXPECT_EQ(host.caption, m_view->LastCaptionText());

    MailGridRow* row = RowWithSubject("Message 2");
    ASSERT_NE(row, nullptr);
    m_view->Grid()->SelectRows({row}, true);
    ASSERT_TRUE(WaitFor([&]() { return host.caption.Find(L"Message 2") >= 0; })) << host.caption.ToStdString();
    EXPECT_EQ(host.caption, m_view->LastCaptionText());
    m_view->SetHost(nullptr);
}

TEST_F(MailViewLoadTest, InboxStreamsInAndSortsBlockedAndDatelessMail)
{
    CString error;
    ASSERT_TRUE(AddSpamSender(m_account.id, "bad@spam.example", error)) << error.ToStdString();
    for (int n = 1; n <= 120; ++n) {
        QByteArray from = "Friend <friend" + QByteArray::number(n) + "@example.test>";
        if (n == 10 || n == 50 || n == 90)
            from = "Spammer <bad@spam.example>";
        Deliver("INBOX", Mail(n, from, n != 20 && n != 70));
    }
    ASSERT_TRUE(LoadAndWait("INBOX"));

    EXPECT_NE(std::find(m_statuses.begin(), m_statuses.end(), QStringLiteral("INBOX: 0 e-mails (checking 1 of 120)")),
              m_statuses.end());
    EXPECT_EQ(m_view->LastStatusText(), CString("INBOX: 115 e-mails"));
    EXPECT_EQ(m_view->Grid()->Model()->RowCount(), 115u);
    EXPECT_EQ(CachedUids("INBOX").size(), 115u);
    EXPECT_EQ(ServerCount("INBOX"), 115u);
    EXPECT_EQ(ServerCount(kNoDateFolderName), 2u);
    CString spam;
    CString log;
    ASSERT_TRUE(ImapFindOrCreateSpamFolder(Settings(), m_account.password, spam, log, m_services));
    EXPECT_EQ(ServerCount(spam), 3u);
    EXPECT_EQ(CachedUids(kNoDateFolderName).size(), 2u);
    // Bodies came with the headers.
    ImapMailBody body;
    int found = 0;
    const CString first = *CachedUids("INBOX").begin();
    ASSERT_TRUE(LoadCachedMessageBody(m_account.id, "INBOX", first, body, &found, error));
    EXPECT_EQ(found, 1);

    // A second load finds nothing new and shows the cache.
    ASSERT_TRUE(LoadAndWait("INBOX"));
    EXPECT_EQ(m_view->Grid()->Model()->RowCount(), 115u);
}

TEST_F(MailViewLoadTest, ChoosingAnotherFolderDropsTheFirstLoadsRows)
{
    for (int n = 1; n <= 60; ++n)
        Deliver("INBOX", Mail(n, "A <a@example.test>"));
    for (int n = 1; n <= 4; ++n)
        Deliver("Archive", Mail(100 + n, "B <b@example.test>"));
    m_view->LoadFolder(m_account.id, "INBOX");
    ASSERT_TRUE(LoadAndWait("Archive"));
    // Let whatever the first load still posts arrive.
    QTest::qWait(300);
    const auto& rows = m_view->Grid()->Model()->Rows();
    EXPECT_EQ(rows.size(), 4u);
    for (const auto& row : rows)
        EXPECT_EQ(row->folderPath, CString("Archive"));
}

// The worker stopped half way leaves no gap: the next load brings the rest.
TEST_F(MailViewLoadTest, ACancelledLoadIsCompletedByTheNextOne)
{
    for (int n = 1; n <= 400; ++n)
        Deliver("INBOX", Mail(n, "A <a@example.test>"));
    QObject receiver;
    auto task = std::make_shared<LoadFolderTask>();
    task->window = WindowHandle(&receiver);
    task->generation = 1;
    task->accountId = m_account.id;
    task->folderPath = "INBOX";
    task->settings = Settings();
    task->password = m_account.password;
    task->cancel = std::make_shared<std::atomic<bool>>(false);
    task->services = m_services;
    std::thread worker([task]() { LoadFolderWorker(*task); });
    // Cancel once a few rows are in the cache, while the walk goes on.
    WaitFor([&]() { return CachedUids("INBOX").size() >= 20; }, 20000);
    task->cancel->store(true);
    worker.join();
    const std::size_t afterCancel = CachedUids("INBOX").size();

    ASSERT_TRUE(LoadAndWait("INBOX"));
    EXPECT_EQ(CachedUids("INBOX").size(), 400u) << "after the cancel the cache held " << afterCancel;
    EXPECT_EQ(m_view->Grid()->Model()->RowCount(), 400u);
}

TEST_F(MailViewLoadTest, FolderPaneShowsAccountsFoldersAndChangesThem)
{
    Deliver("INBOX", Mail(1, "A <a@example.test>"));
    Deliver("INBOX", Mail(2, "A <a@example.test>"));
    Deliver("Archive", Mail(3, "A <a@example.test>"));
    ASSERT_TRUE(LoadAndWait("INBOX"));

    CMailPane pane;
    pane.Tree()->SetMailServices(m_services);
    pane.show();
    pane.RefreshFolderTree();
    CMailBar* tree = pane.Tree();
    ASSERT_TRUE(WaitFor([&]() { return tree->PendingFolderLists() == 0; }, 20000));
    EXPECT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("Test <me@example.test>"));
    EXPECT_NE(tree->FindFolderItem(m_account.id, "Archive"), nullptr);
    EXPECT_NE(tree->FindFolderItem(m_account.id, "Outbox"), nullptr);
    EXPECT_EQ(tree->ShownUnreadCount(m_account.id, "INBOX"), 2);
    EXPECT_FALSE(tree->CanRenameOrDelete(tree->FindFolderItem(m_account.id, "INBOX")));
    EXPECT_FALSE(tree->CanRenameOrDelete(tree->topLevelItem(0)));
    // Listing folders makes none on the server.
    std::vector<ImapMailFolder> folders;
    CString log;
    ASSERT_TRUE(ImapListFolders(Settings(), m_account.password, folders, log, m_services));
    for (const ImapMailFolder& f : folders)
        EXPECT_NE(f.name, CString(kNoDateFolderName));

    // Reading a message lowers the count.
    m_view->MarkRowViewed(m_view->Grid()->Model()->Rows().front().get());
    pane.UpdateFolderUnreadCount(m_account.id, "INBOX");
    EXPECT_EQ(tree->ShownUnreadCount(m_account.id, "INBOX"), 1);

    bool success = false;
    int done = 0;
    QObject::connect(tree, &CMailBar::FolderOperationDone, [&](bool ok) {
        success = ok;
        ++done;
    });
    const auto run = [&](int kind, const CString& folder, const CString& newName) {
        const int before = done;
        tree->StartFolderOperation(kind, m_account, folder, newName);
        EXPECT_TRUE(tree->IsFolderOperationRunning());
        EXPECT_TRUE(WaitFor([&]() { return done > before; }, 20000));
        EXPECT_FALSE(tree->IsFolderOperationRunning());
        EXPECT_TRUE(WaitFor([&]() { return tree->PendingFolderLists() == 0; }, 20000));
        return success;
    };
    ASSERT_TRUE(run(kFolderCreate, "Projects", CString()));
    EXPECT_NE(tree->FindFolderItem(m_account.id, "Projects"), nullptr);
    ASSERT_TRUE(run(kFolderRename, "Projects", "Done"));
    EXPECT_EQ(tree->FindFolderItem(m_account.id, "Projects"), nullptr);
    EXPECT_NE(tree->FindFolderItem(m_account.id, "Done"), nullptr);
    ASSERT_TRUE(run(kFolderDelete, "Done", CString()));
    EXPECT_EQ(tree->FindFolderItem(m_account.id, "Done"), nullptr);
    // A failure ends the busy state and warns once.
    TestPrompter().Clear();
    EXPECT_FALSE(run(kFolderDelete, "NoSuchFolder", CString()));
    EXPECT_EQ(TestPrompter().Count(), 1u);
}

// A large cached folder shows its newest rows at once and the rest when a
// worker has read them; an account the program does not know contacts no
// server, so only the cache is seen here.
TEST(MailViewCacheTest, LargeFolderShowsItsNewestRowsFirstThenTheRest)
{
    const int account = 7;
    std::vector<ImapMailMessage> headers;
    for (int n = 1; n <= 700; ++n) {
        ImapMailMessage m;
        m.uid = CString::Formatted("%d", n);
        m.sender = CString::Formatted("Sender %d <s%d@example.test>", n % 40, n % 40);
        m.subject = CString::Formatted("Message %d", n);
        // Three dateless INBOX messages among the ones read later.
        if (n > 3)
            m.date = CString::Formatted("%d Feb 2024 10:%02d:00 +0000", 1 + n % 28, n % 60);
        headers.push_back(m);
    }
    std::vector<ImapMailMessage> other(headers.begin() + 10, headers.begin() + 15);
    CString error;
    ASSERT_TRUE(StoreCachedMessageHeaders(account, "INBOX", headers, nullptr, error)) << error.ToStdString();
    ASSERT_TRUE(StoreCachedMessageHeaders(account, "Other", other, nullptr, error)) << error.ToStdString();

    CMailView view(nullptr);
    view.resize(900, 600);
    view.show();
    const auto uidsInGrid = [&view]() {
        std::set<QString> uids;
        for (const auto& row : view.Grid()->Model()->Rows())
            uids.insert(row->message.uid.q());
        return uids;
    };

    view.LoadFolder(account, "INBOX");
    EXPECT_EQ(view.Grid()->Model()->RowCount(), 300u);
    EXPECT_TRUE(uidsInGrid().count(QStringLiteral("700"))); // the newest are first
    ASSERT_TRUE(WaitFor([&]() { return !view.IsReadingCachedRows(); }));
    EXPECT_EQ(view.Grid()->Model()->RowCount(), 697u); // each row once, dateless mail not shown
    EXPECT_EQ(uidsInGrid().size(), 697u);
    EXPECT_FALSE(uidsInGrid().count(QStringLiteral("2")));
    EXPECT_EQ(view.ShownCount(), 697u);

    // A check mark on a row read later survives a reload.
    MailGridRow* early = nullptr;
    for (const auto& row : view.Grid()->Model()->Rows())
        if (row->message.uid == CString("5"))
            early = row.get();
    ASSERT_NE(early, nullptr);
    view.Grid()->Model()->SetChecked(early, true);
    view.LoadFolder(account, "INBOX");
    ASSERT_TRUE(WaitFor([&]() { return !view.IsReadingCachedRows(); }));
    int checked = 0;
    for (const auto& row : view.Grid()->Model()->Rows())
        if (row->checked) {
            ++checked;
            EXPECT_EQ(row->message.uid, CString("5"));
        }
    EXPECT_EQ(checked, 1);

    // Another folder chosen while the rest is read: the late rows are dropped.
    view.LoadFolder(account, "INBOX");
    view.LoadFolder(account, "Other");
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_FALSE(view.IsReadingCachedRows());
    EXPECT_EQ(uidsInGrid().size(), 5u);
    for (const auto& row : view.Grid()->Model()->Rows())
        EXPECT_EQ(row->folderPath, CString("Other"));
}

// Cached headers 1..count of a folder: every seventh flagged, the rest
// dated in February 2024.
std::vector<ImapMailMessage> CachedHeaders(int count)
{
    std::vector<ImapMailMessage> headers;
    for (int n = 1; n <= count; ++n) {
        ImapMailMessage m;
        m.uid = CString::Formatted("%d", n);
        m.sender = CString::Formatted("Sender %d <s%d@example.test>", n % 40, n % 40);
        m.subject = CString::Formatted("Message %d", n);
        m.date = CString::Formatted("%d Feb 2024 10:%02d:00 +0000", 1 + n % 28, n % 60);
        m.flagged = n % 7 == 0 ? 1 : 0;
        headers.push_back(m);
    }
    return headers;
}

// Each row once: (account, UID) pairs of the grid.
std::set<std::pair<int, QString>> UniqueRowKeys(const CMailView& view)
{
    std::set<std::pair<int, QString>> keys;
    for (const auto& row : view.Grid()->Model()->Rows())
        EXPECT_TRUE(keys.insert({row->accountId, row->message.uid.q()}).second)
            << "row " << row->message.uid.ToStdString() << " of account " << row->accountId << " shown twice";
    return keys;
}

MailGridRow* FindRow(const CMailView& view, int accountId, const char* uid)
{
    for (const auto& row : view.Grid()->Model()->Rows())
        if (row->accountId == accountId && row->message.uid == CString(uid))
            return row.get();
    return nullptr;
}

// Rows read after the first screen leave out the header fields the grid
// never shows; a command that needs the whole header (a move, spam
// training) gets it from the cache, with what the row changed since kept.
TEST(MailViewCacheTest, RowsReadLaterGiveTheirWholeHeaderToCommands)
{
    const int account = 8;
    std::vector<ImapMailMessage> headers;
    for (int n = 1; n <= 400; ++n) {
        ImapMailMessage m;
        m.uid = CString::Formatted("%d", n);
        m.sender = CString::Formatted("Sender %d <s%d@example.test>", n % 40, n % 40);
        m.subject = CString::Formatted("Re: Topic %d", n % 20);
        m.date = CString::Formatted("%d Feb 2024 10:%02d:00 +0000", 1 + n % 28, n % 60);
        m.messageId = CString::Formatted("<m%d@example.test>", n);
        m.inReplyTo = CString::Formatted("<t%d@example.test>", n % 20);
        m.references = CString::Formatted("<t%d@example.test>", n % 20);
        m.threadKey = m.references;
        m.authenticationResults = CString(L"mx.example.test; spf=pass");
        headers.push_back(m);
    }
    CString error;
    ASSERT_TRUE(StoreCachedMessageHeaders(account, "INBOX", headers, nullptr, error)) << error.ToStdString();

    CMailView view(nullptr);
    view.resize(900, 600);
    view.show();
    view.LoadFolder(account, "INBOX");
    ASSERT_TRUE(WaitFor([&]() { return !view.IsReadingCachedRows(); }));
    MailGridRow* late = FindRow(view, account, "5");    // read after the first screen
    MailGridRow* first = FindRow(view, account, "400"); // on the first screen
    ASSERT_NE(late, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(late->message.references.IsEmpty());
    EXPECT_TRUE(late->message.authenticationResults.IsEmpty());
    // Conversations still group by the thread.
    EXPECT_EQ(late->conversationKey, CString("<t5@example.test>"));
    EXPECT_EQ(late->conversationKey, FindRow(view, account, "25")->conversationKey);

    late->message.seen = 1; // marked read in the grid, not yet in the cache
    for (const MailGridRow* row : {late, first}) {
        const ImapMailMessage header = FullRowHeader(*row);
        const ImapMailMessage& stored = headers[static_cast<std::size_t>(row->message.uid.q().toInt() - 1)];
        EXPECT_EQ(header.uid, stored.uid);
        EXPECT_EQ(header.subject, stored.subject);
        EXPECT_EQ(header.messageId, stored.messageId);
        EXPECT_EQ(header.inReplyTo, stored.inReplyTo);
        EXPECT_EQ(header.references, stored.references);
        EXPECT_EQ(header.threadKey, stored.threadKey);
        EXPECT_EQ(header.authenticationResults, stored.authenticationResults);
    }
    EXPECT_EQ(FullRowHeader(*late).seen, 1);
}

// Rows made with one pool hold one copy of a text they repeat; what each
// row says is unchanged.
TEST(MailRowTextPool, RowsShareTheTextsTheyRepeat)
{
    const auto message = [](int n, const char* from) {
        ImapMailMessage m;
        m.uid = CString::Formatted("%d", n);
        m.sender = CString(from); // a copy of its own, as a cache read makes it
        m.recipients = CString::Formatted("%s <%s>", "Me", "me@example.test");
        m.subject = CString::Formatted("Message %d", n);
        return m;
    };
    CMailRowTextPool pool;
    const auto a = CMailReportModel::MakeCachedRow(message(1, "Anna <anna@example.test>"), 1, "INBOX", -1, pool);
    const auto b = CMailReportModel::MakeCachedRow(message(2, "Anna <anna@example.test>"), 1, "INBOX", -1, pool);
    const auto c = CMailReportModel::MakeCachedRow(message(3, "Ben <ben@example.test>"), 1, "INBOX", -1, pool);
    EXPECT_TRUE(a->message.sender.q().isSharedWith(b->message.sender.q()));
    EXPECT_TRUE(a->message.recipients.q().isSharedWith(c->message.recipients.q()));
    EXPECT_TRUE(a->senderAddress.q().isSharedWith(b->senderAddress.q()));
    EXPECT_EQ(b->message.sender, CString("Anna <anna@example.test>"));
    EXPECT_EQ(c->message.sender, CString("Ben <ben@example.test>"));
    EXPECT_EQ(c->senderAddress, CString("ben@example.test"));
    EXPECT_EQ(c->message.recipients, CString("Me <me@example.test>"));
}

// A filter command re-reads a large folder as a folder load does: the
// newest rows at once, the rest on workers; check marks of rows read later
// and the selection made meanwhile stay, and rows a running server load
// posts afterwards never show twice.
TEST(MailViewCacheTest, FilteredReReadShowsTheFirstScreenThenTheRest)
{
    const int account = 7;
    CString error;
    ASSERT_TRUE(StoreCachedMessageHeaders(account, "INBOX", CachedHeaders(700), nullptr, error)) << error.ToStdString();
    CMailView view(nullptr);
    view.resize(900, 600);
    view.show();
    view.LoadFolder(account, "INBOX");
    ASSERT_TRUE(WaitFor([&]() { return !view.IsReadingCachedRows(); }));
    ASSERT_EQ(view.Grid()->Model()->RowCount(), 700u);
    // An old flagged message, read behind the first screen, is checked.
    view.Grid()->Model()->SetChecked(FindRow(view, account, "14"), true);

    ASSERT_TRUE(view.ExecuteCommand(ID_MAIL_FILTER_FLAGGED));
    // The newest 300 stored rows hold 43 flagged ones (uids 406..700).
    EXPECT_TRUE(view.IsReadingCachedRows());
    EXPECT_EQ(view.Grid()->Model()->RowCount(), 43u);
    MailGridRow* chosen = FindRow(view, account, "700");
    ASSERT_NE(chosen, nullptr);
    view.Grid()->SelectRows({chosen});
    ASSERT_TRUE(WaitFor([&]() { return !view.IsReadingCachedRows(); }));
    EXPECT_EQ(view.Grid()->Model()->RowCount(), 100u);
    EXPECT_EQ(UniqueRowKeys(view).size(), 100u);
    EXPECT_EQ(view.ShownCount(), 100u);
    EXPECT_EQ(view.Grid()->SelectedRows(), (std::vector<MailGridRow*>{chosen}));
    EXPECT_EQ(view.Grid()->FocusedRow(), chosen);
    ASSERT_NE(FindRow(view, account, "14"), nullptr);
    EXPECT_TRUE(FindRow(view, account, "14")->checked);
    EXPECT_EQ(view.Grid()->CheckedRowCount(), 1);

    // A server load still running posts a message the re-read found in the
    // cache, and a new one: only the new one is added.
    auto batch = std::make_unique<MailRowBatch>();
    batch->generation = view.LoadGeneration();
    for (const char* uid : {"693", "701"}) {
        PendingMailRow row;
        row.generation = view.LoadGeneration();
        row.accountId = account;
        row.folderPath = "INBOX";
        row.message.uid = uid;
        row.message.flagged = 1;
        row.message.date = "1 Mar 2024 10:00:00 +0000";
        batch->rows.push_back(row);
    }
    ASSERT_TRUE(WindowHandle(&view).Post(UM_MAIL_FOLDER_ROWS, std::move(batch)));
    ASSERT_TRUE(WaitFor([&]() { return FindRow(view, account, "701") != nullptr && view.PendingRowCount() == 0; }));
    EXPECT_EQ(UniqueRowKeys(view).size(), 101u);

    // All mail again: 300 at once, then all 701.
    ASSERT_TRUE(view.ExecuteCommand(ID_MAIL_FILTER_ALL));
    EXPECT_EQ(view.Grid()->Model()->RowCount(), 300u);
    ASSERT_TRUE(WaitFor([&]() { return !view.IsReadingCachedRows(); }));
    EXPECT_EQ(UniqueRowKeys(view).size(), 700u); // 701 was never stored
    EXPECT_TRUE(FindRow(view, account, "14")->checked);
}

// All Inboxes reads every IMAP account's INBOX in pages too; the same UID in
// two accounts is two rows.
TEST(MailViewCacheTest, AllInboxesShowTheirNewestRowsFirstThenTheRest)
{
    CString error;
    MailAccount big;
    big.emailAddress = "big@example.test";
    big.incomingServer = "127.0.0.1";
    ASSERT_TRUE(SaveMailAccount(big, error)) << error.ToStdString();
    MailAccount small;
    small.emailAddress = "small@example.test";
    small.incomingServer = "127.0.0.1";
    ASSERT_TRUE(SaveMailAccount(small, error)) << error.ToStdString();
    ASSERT_TRUE(StoreCachedMessageHeaders(big.id, "INBOX", CachedHeaders(500), nullptr, error));
    ASSERT_TRUE(StoreCachedMessageHeaders(small.id, "INBOX", CachedHeaders(20), nullptr, error));

    CMailView view(nullptr);
    view.resize(900, 600);
    view.show();
    view.LoadAllInboxes();
    EXPECT_TRUE(view.IsReadingCachedRows());
    EXPECT_EQ(view.Grid()->Model()->RowCount(), 320u);
    MailGridRow* chosen = FindRow(view, small.id, "3");
    ASSERT_NE(chosen, nullptr);
    view.Grid()->SelectRows({chosen});
    view.Grid()->Model()->SetChecked(chosen, true);
    ASSERT_TRUE(WaitFor([&]() { return !view.IsReadingCachedRows(); }));
    EXPECT_EQ(view.Grid()->Model()->RowCount(), 520u);
    EXPECT_EQ(UniqueRowKeys(view).size(), 520u);
    EXPECT_EQ(view.Grid()->SelectedRows(), (std::vector<MailGridRow*>{chosen}));
    EXPECT_TRUE(chosen->checked);
    EXPECT_EQ(view.Grid()->CheckedRowCount(), 1);
    EXPECT_EQ(view.FolderPath(), CString("All Inboxes"));

    // Choosing a folder while the rest is read drops the late rows (offline:
    // the folder load contacts no server).
    CApplicationDefaults& defaults = GetApplicationDefaults();
    const bool offline = defaults.m_mailOfflineMode;
    defaults.m_mailOfflineMode = true;
    view.LoadAllInboxes();
    view.LoadFolder(small.id, "INBOX");
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    defaults.m_mailOfflineMode = offline;
    EXPECT_EQ(view.Grid()->Model()->RowCount(), 20u);
}

TEST(MailPaneTest, WithoutAccountsTheTreeSaysSo)
{
    CMailPane pane;
    pane.RefreshFolderTree();
    ASSERT_EQ(pane.Tree()->topLevelItemCount(), 1);
    EXPECT_EQ(pane.Tree()->topLevelItem(0)->text(0), QStringLiteral("No e-mail accounts configured"));
}

} // namespace
