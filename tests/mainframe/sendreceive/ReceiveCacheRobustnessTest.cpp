#include "mainframe/SendReceiveJob.h"

#include "core/UserNotices.h"
#include "mail/backend/MessageCache.h"
#include "mail/backend/MessageCacheHealth.h"
#include "mail/security/AttachmentSecurity.h"
#include "mainframe/sendreceive/SendReceiveTestSupport.h"
#include "platform/Sqlite.h"
#include "platform/imap/ImapClient.h"

#include <QtCore/QRandomGenerator>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

namespace {

std::set<std::uint32_t> RobustCachedUids(int accountId, const char* folder = "INBOX")
{
    std::vector<ImapMailMessage> rows;
    CString error;
    EXPECT_TRUE(LoadCachedMessages(accountId, CString(folder), rows, error)) << error.ToStdString();
    std::set<std::uint32_t> uids;
    for (const ImapMailMessage& m : rows)
        uids.insert(m.uid.q().toUInt());
    EXPECT_EQ(uids.size(), rows.size()) << "each UID once";
    return uids;
}

// Another IMAP client of the same mailbox (plain IMAP on loopback).
class CRobustOtherClient
{
public:
    CRobustOtherClient(DovecotFixture& dovecot, const DovecotFixture::User& user)
    {
        ImapClientOptions options;
        options.host = CString(dovecot.Host());
        options.port = static_cast<std::uint16_t>(dovecot.ImapPort());
        m_ok = m_imap.Connect(options) && m_imap.Login(CString(user.name), CString(user.password))
               && m_imap.Select(QStringLiteral("INBOX"));
    }
    ~CRobustOtherClient()
    {
        if (m_ok)
            m_imap.Logout();
    }
    bool Expunge(const std::vector<std::uint32_t>& uids)
    {
        QByteArray set;
        for (const std::uint32_t uid : uids)
            set += (set.isEmpty() ? "" : ",") + QByteArray::number(uid);
        return m_ok && m_imap.UidStore(set, "+FLAGS.SILENT", "(\\Deleted)") && m_imap.UidExpunge(set);
    }
    std::set<std::uint32_t> Uids()
    {
        std::vector<std::uint32_t> found;
        EXPECT_TRUE(m_ok && m_imap.Noop() && m_imap.UidSearch("ALL", found));
        return std::set<std::uint32_t>(found.begin(), found.end());
    }

private:
    CImapClient m_imap;
    bool m_ok = false;
};

} // namespace

// The user deletes messages while a receive of 2,000 runs: some whose whole
// message the download already holds, some it has still to fetch. None of
// them comes back, none counts as new; and what another client expunges
// later leaves the cache with the next receive.
TEST_F(SendReceiveTest, MessagesDeletedDuringAReceiveOrExpungedElsewhereLeaveTheCache)
{
    const MailAccount account = SavedAccount();
    const int count = 2000;
    for (int n = 1; n <= count; ++n)
        ASSERT_TRUE(dovecot.Deliver(user, "INBOX", MailWithSmallFile(n)));
    dovecot.FixOwnership(user);
    CRobustOtherClient other(dovecot, user);
    ASSERT_EQ(other.Uids().size(), static_cast<std::size_t>(count));

    // The newest 200 come first with a download of their own (UIDs 1801 to
    // 2000, in order); while its 20th message is checked, before the cache's
    // writer has a batch to take, the user deletes on the server and then in
    // the cache, as the mail view does.
    const std::vector<std::uint32_t> deleted = {1, 2, 3, 1000, 1801, 1802, 1999, 2000};
    CSendReceiveJob job = Job({account});
    std::atomic<int> checked{0};
    std::thread deleter;
    std::promise<void> deletedPromise;
    const std::shared_future<void> deletedFuture = deletedPromise.get_future().share();
    job.m_services.attachmentScanner = [&](const ImapMailAttachment& a, AttachmentScanResult& out, CString& e, bool q) {
        const int n = ++checked;
        if (n == 20)
            deleter = std::thread([&] {
                CRobustOtherClient client(dovecot, user);
                EXPECT_TRUE(client.Expunge(deleted));
                std::vector<CString> uids;
                for (const std::uint32_t uid : deleted)
                    uids.push_back(CString::Formatted("%u", uid));
                CString error;
                EXPECT_TRUE(DeleteCachedMessages(account.id, CString("INBOX"), uids, error)) << error.ToStdString();
                deletedPromise.set_value();
            });
        // The checks go on only once the delete is through, so the receive
        // meets the deleted messages both behind and ahead of it.
        if (n >= 20)
            deletedFuture.wait();
        return PassEveryAttachment(a, out, e, q);
    };
    const SendReceiveResult result = RunJob(job);
    if (deleter.joinable())
        deleter.join();
    ASSERT_EQ(deletedFuture.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(result.newMessages, count - static_cast<int>(deleted.size()));
    const std::set<std::uint32_t> server = other.Uids();
    ASSERT_EQ(server.size(), static_cast<std::size_t>(count) - deleted.size());
    EXPECT_EQ(RobustCachedUids(account.id), server);

    // The next receive brings none of them back either.
    job = Job({account});
    job.m_services.attachmentScanner = PassEveryAttachment;
    EXPECT_EQ(RunJob(job).newMessages, 0);
    EXPECT_EQ(RobustCachedUids(account.id), server);

    // Another client expunges; the next receive drops those rows.
    const std::vector<std::uint32_t> elsewhere = {10, 11, 500, 1998};
    ASSERT_TRUE(other.Expunge(elsewhere));
    job = Job({account});
    job.m_services.attachmentScanner = PassEveryAttachment;
    EXPECT_EQ(RunJob(job).newMessages, 0);
    const std::set<std::uint32_t> after = other.Uids();
    ASSERT_EQ(after.size(), server.size() - elsewhere.size());
    EXPECT_EQ(RobustCachedUids(account.id), after);
    job = Job({account});
    job.m_services.attachmentScanner = PassEveryAttachment;
    EXPECT_EQ(RunJob(job).newMessages, 0);
    EXPECT_EQ(RobustCachedUids(account.id), after);
}

namespace {

// The file as a later start finds it: its log copied in and gone, then the
// damage written as a new file in its place.
void DamageCacheFile(const QString& path, const std::function<void(QByteArray&)>& damage)
{
    CSqliteDatabase::CloseParkedConnections();
    {
        CSqliteDatabase db;
        CString error;
        ASSERT_TRUE(db.Open(CString(path), 10000, false, error)) << error.ToStdString();
        ASSERT_TRUE(db.Exec("PRAGMA wal_checkpoint(TRUNCATE);", error)) << error.ToStdString();
    }
    QByteArray bytes = ReadFileBytes(path);
    ASSERT_GT(bytes.size(), 256 * 1024);
    damage(bytes);
    WriteFileBytes(path + QStringLiteral(".new"), bytes);
    for (const char* side : {"-wal", "-shm"})
        QFile::remove(path + QLatin1String(side));
    ASSERT_TRUE(
        ::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(), QFile::encodeName(path).constData())
        == 0);
}

} // namespace

// A damaged INBOX cache of an IMAP account is told once, set aside and
// downloaded again: afterwards the cache holds what the server holds.
TEST_F(SendReceiveTest, ADamagedImapCacheIsToldSetAsideAndRebuiltFromTheServer)
{
    const MailAccount account = SavedAccount();
    const int count = 200;
    for (int n = 1; n <= count; ++n)
        ASSERT_TRUE(dovecot.Deliver(user, "INBOX", MailWithSmallFile(n) + QByteArray(2000, 'z') + "\r\n"));
    dovecot.FixOwnership(user);
    services.attachmentScanner = PassEveryAttachment;
    ASSERT_EQ(RunJob(Job({account})).newMessages, count);
    const QString path = GetFolderCachePath(account.id, CString("INBOX")).q();
    CRobustOtherClient other(dovecot, user);
    const std::set<std::uint32_t> server = other.Uids();

    struct Row
    {
        const char* label;
        std::function<void(QByteArray&)> damage;
    };
    const Row rows[] = {
        {"truncated", [](QByteArray& b) { b.truncate(b.size() / 2 + 1000); }},
        {"bad header", [](QByteArray& b) { b.replace(0, 16, QByteArray(16, 'X')); }},
        {"scribbled",
         [](QByteArray& b) {
             QByteArray garbage(64 * 1024, '\0');
             for (char& c : garbage)
                 c = static_cast<char>(QRandomGenerator::global()->bounded(256));
             b.replace(b.size() / 3, garbage.size(), garbage);
         }},
    };
    for (const Row& row : rows) {
        DamageCacheFile(path, row.damage);
        TakeUserNotices();
        const SendReceiveResult result = RunJob(Job({account}));
        EXPECT_TRUE(result.firstIssue.IsEmpty()) << row.label << ": " << result.firstIssue.ToStdString();
        const std::vector<CString> notices = TakeUserNotices();
        ASSERT_EQ(notices.size(), 1u) << row.label;
        const QStringList aside =
            QDir(QFileInfo(path).absolutePath()).entryList({QStringLiteral("INBOX.db.sqlite.damaged-*")}, QDir::Files);
        ASSERT_FALSE(aside.isEmpty()) << row.label;
        EXPECT_EQ(notices[0],
                  CString::Formatted(L"The message cache of %s, folder INBOX, was damaged; Tavmora moved "
                                     L"it aside (%s) and downloads the folder again from the server.",
                                     CString(L"Test ") + CString(tag) + L" - " + account.emailAddress,
                                     CString(QFileInfo(path).absolutePath() + QLatin1Char('/') + aside.last())))
            << row.label;
        EXPECT_EQ(result.newMessages, count) << row.label;
        EXPECT_EQ(RobustCachedUids(account.id), server) << row.label;
        for (const QString& name : aside)
            QFile::remove(QFileInfo(path).absolutePath() + QLatin1Char('/') + name);
    }
}

// A POP3 account's cache holds mail that exists nowhere else: a damaged one
// is kept as it is and read-only, and no receive takes mail off the server
// into it; Check DBs offers to set it aside.
TEST_F(SendReceiveTest, ADamagedPop3CacheStaysReadOnlyAndTheServerKeepsItsMail)
{
    const MailAccount account = SavedAccount(1);
    for (int n = 1; n <= 150; ++n)
        ASSERT_TRUE(dovecot.Deliver(user, "INBOX", MailWithSmallFile(n) + QByteArray(2000, 'z') + "\r\n"));
    dovecot.FixOwnership(user);
    services.attachmentScanner = PassEveryAttachment;
    ASSERT_EQ(RunJob(Job({account})).newMessages, 150);
    const QString path = GetFolderCachePath(account.id, CString("INBOX")).q();
    DamageCacheFile(path, [](QByteArray& b) { b.replace(0, 16, QByteArray(16, 'X')); });
    const QByteArray damaged = ReadFileBytes(path);
    for (int n = 151; n <= 155; ++n)
        ASSERT_TRUE(dovecot.Deliver(user, "INBOX", MailWithSmallFile(n)));
    dovecot.FixOwnership(user);
    const int onServer = ServerCount(QStringLiteral("INBOX"));
    TakeUserNotices();

    const SendReceiveResult result = RunJob(Job({account}));
    EXPECT_EQ(result.checkFailures, 1);
    const CString title = CString(L"Test ") + CString(tag) + L" - " + account.emailAddress;
    EXPECT_EQ(result.firstIssue,
              CString::Formatted(L"The message cache of %s, folder INBOX, is damaged and read-only; set it aside with "
                                 L"Check DBs on the Diagnostics page of Options before receiving mail into it.",
                                 title));
    EXPECT_EQ(TakeUserNotices(),
              std::vector<CString>{CString::Formatted(
                  L"The message cache of %s, folder INBOX, is damaged; Tavmora keeps it read-only because its mail "
                  L"exists nowhere else, and stores no new mail in it until you set it aside with Check DBs on the "
                  L"Diagnostics page of Options.",
                  title)});
    EXPECT_EQ(ReadFileBytes(path), damaged) << "the file is kept as it was";
    EXPECT_EQ(ServerCount(QStringLiteral("INBOX")), onServer) << "nothing was taken off the server";

    // The health tools offer to set it aside; then mail comes in again.
    CString question;
    ASSERT_TRUE(DescribeDamagedCacheFile(CString(path), question));
    EXPECT_EQ(question, CString::Formatted(L"The message cache of %s, folder INBOX, is damaged: set it aside and "
                                           L"start an empty one, keeping its mail only in the file set aside?",
                                           title));
    CString error;
    ASSERT_TRUE(SetDamagedCacheFileAside(CString(path), error)) << error.ToStdString();
    const SendReceiveResult again = RunJob(Job({account}));
    EXPECT_EQ(again.checkFailures, 0) << again.firstIssue.ToStdString();
    EXPECT_GT(again.newMessages, 0);
}
