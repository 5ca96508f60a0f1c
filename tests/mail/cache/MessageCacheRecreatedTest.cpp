/*
 * Stores messages through the cache's public calls, takes the database files away underneath them
 * and stores again, expecting a new file that holds only what came since. StoreFromThreads writes
 * a round of messages, and ExpectRound rebuilds the same UIDs from round, thread and number to
 * read them back, so both need the same counts. The cases vary what is removed, whether
 * connections are closed first and how many threads store. A second test also renames the account
 * in the settings database between two stores.
 */
#include "mail/backend/MessageCache.h"
#include "mail/cache/CacheTestInbox.h"

#include "core/AppFolders.h"
#include "platform/Sqlite.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

// A cache file removed while this process runs (its folder deleted by hand,
// the account removed and added again) is made anew by the next store, with
// its tables; nothing goes to the removed file through a connection or a
// "prepared" mark kept from before.

namespace {

ImapMailMessage Header(const std::string& uid)
{
    ImapMailMessage m;
    m.uid = CString(uid.c_str());
    m.sender = CString(L"sender@example.org");
    m.recipients = CString(L"me@example.org");
    m.subject = CString(("Subject " + uid).c_str());
    m.date = CString(L"2024-05-01 10:00:00");
    m.size = 1200;
    return m;
}

// Header, body and one attachment through the public calls; false with the
// first error.
bool StoreWhole(int account, const std::string& uid, CString& error)
{
    // The header goes first because the body is kept in the message's own row, which this call
    // makes.
    int inserted = 0;
    if (!StoreCachedMessageHeader(account, kInbox, Header(uid), &inserted, error))
        return false;
    if (!StoreCachedMessageBody(account, kInbox, CString(uid.c_str()),
                                ImapMailBody{CString(("body of " + uid).c_str()), 0}, error))
        return false;
    std::vector<ImapMailAttachment> attachments(1);
    attachments[0].fileName = CString(L"note.txt");
    attachments[0].contentType = CString(L"text/plain");
    attachments[0].data = QByteArray("attachment of ") + QByteArray::fromStdString(uid);
    return StoreCachedAttachments(account, kInbox, CString(uid.c_str()), attachments, error);
}

// Each thread stores its own messages "<round>-<thread>-<n>" at once.
void StoreFromThreads(int account, int round, int threads, int perThread)
{
    std::atomic<int> failures{0};
    // Sized before the threads start, with one slot for each, so a thread writes its own element
    // without a lock; a later error of the same thread replaces the earlier one.
    std::vector<std::string> errors(static_cast<size_t>(threads));
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop changes it while the thread runs; the rest can
        // be captured by reference, as the threads are joined before this function returns.
        running.emplace_back([&, t] {
            for (int n = 0; n < perThread; ++n) {
                CString error;
                const std::string uid = std::to_string(round) + "-" + std::to_string(t) + "-" + std::to_string(n);
                if (!StoreWhole(account, uid, error)) {
                    ++failures;
                    errors[static_cast<size_t>(t)] = error.ToStdString();
                }
            }
        });
    }
    for (std::thread& t : running)
        t.join();
    EXPECT_EQ(failures.load(), 0) << errors[0] << " / " << errors.back();
}

// The folder holds exactly this round's messages, each with its body and
// attachment.
void ExpectRound(int account, int round, int threads, int perThread)
{
    std::vector<ImapMailMessage> list;
    CString error;
    ASSERT_TRUE(LoadCachedMessages(account, kInbox, list, error)) << error.ToStdString();
    EXPECT_EQ(list.size(), static_cast<size_t>(threads * perThread));
    // UIDs begin with their round, so in round 2 a UID such as 1-0-3 would be a message from
    // before the removal.
    for (const ImapMailMessage& m : list)
        EXPECT_TRUE(m.uid.q().startsWith(QString::number(round) + QLatin1Char('-'))) << m.uid.ToStdString();
    for (int t = 0; t < threads; ++t) {
        for (int n = 0; n < perThread; ++n) {
            const std::string uid = std::to_string(round) + "-" + std::to_string(t) + "-" + std::to_string(n);
            ImapMailBody body;
            int found = 0;
            ASSERT_TRUE(LoadCachedMessageBody(account, kInbox, CString(uid.c_str()), body, &found, error))
                << error.ToStdString();
            EXPECT_EQ(found, 1) << uid;
            EXPECT_EQ(body.text, CString(("body of " + uid).c_str()));
            std::vector<ImapMailAttachment> attachments;
            int any = 0;
            ASSERT_TRUE(LoadCachedAttachments(account, kInbox, CString(uid.c_str()), attachments, &any, error))
                << error.ToStdString();
            ASSERT_EQ(attachments.size(), 1u) << uid;
            EXPECT_EQ(attachments[0].data, QByteArray("attachment of ") + QByteArray::fromStdString(uid));
        }
    }
    // Every stored body starts with this word, so the search has to find all messages of the
    // round; after a removal this shows that the full-text index was made anew too.
    std::vector<ImapMailMessage> found;
    ASSERT_TRUE(SearchCachedMessages(account, kInbox, CString(L"body"), found, error)) << error.ToStdString();
    EXPECT_EQ(found.size(), static_cast<size_t>(threads * perThread));
}

// Decides how much the next store has to make again: the database alone, or the account's folder
// as well.
enum class Removal {
    FolderFiles,   // the folder's database with its log files
    AccountFolder, // the account's whole cache folder
};

struct RecreateCase
{
    const char* name;
    Removal removal;
    // When false, parked connections may still hold the removed file open, and a store that took
    // one up would write to a file that can no longer be reached by its path.
    bool closeConnectionsFirst; // nothing of the old file is still open
    int threads;
};

} // namespace

TEST(MessageCacheRecreated, ARemovedCacheIsMadeAnewAndTheNextStoresLand)
{
    const RecreateCase cases[] = {
        {"folder file, connections still parked", Removal::FolderFiles, false, 1},
        {"folder file, connections closed", Removal::FolderFiles, true, 1},
        {"account folder, connections still parked", Removal::AccountFolder, false, 1},
        {"account folder, connections closed", Removal::AccountFolder, true, 1},
        {"account folder, two threads", Removal::AccountFolder, false, 2},
        {"folder file, two threads", Removal::FolderFiles, false, 2},
    };
    // Raised before use, so the six cases run on accounts 131 to 136 and none meets another's
    // files.
    int account = 130;
    for (const RecreateCase& c : cases) {
        SCOPED_TRACE(c.name);
        ++account;
        const int perThread = 4;
        StoreFromThreads(account, 1, c.threads, perThread);
        ExpectRound(account, 1, c.threads, perThread);

        const CString path = GetFolderCachePath(account, kInbox);
        if (c.closeConnectionsFirst)
            CSqliteDatabase::CloseParkedConnections();
        if (c.removal == Removal::FolderFiles) {
            // The result of remove is not checked, as the log files may not exist; the assertion
            // below makes sure the database itself is gone.
            for (const char* suffix : {"", "-wal", "-shm"})
                QFile::remove(path.q() + QLatin1String(suffix));
        } else {
            ASSERT_TRUE(QDir(QFileInfo(path.q()).absolutePath()).removeRecursively());
        }
        ASSERT_FALSE(QFileInfo::exists(path.q()));

        // Round 2 is the first store after the removal; round 3 shows that the new file goes on
        // taking messages.
        for (int round = 2; round <= 3; ++round) {
            StoreFromThreads(account, round, c.threads, perThread);
            ASSERT_TRUE(QFileInfo::exists(path.q()));
            if (round == 2)
                ExpectRound(account, 2, c.threads, perThread);
            CString error;
            // Round 2's messages are deleted so that only round 3's are left for the last check.
            // The loop runs again after round 3, when these UIDs are already gone, so deleting a
            // missing message has to succeed.
            for (int t = 0; t < c.threads; ++t) {
                for (int n = 0; n < perThread; ++n) {
                    const std::string uid = "2-" + std::to_string(t) + "-" + std::to_string(n);
                    ASSERT_TRUE(DeleteCachedMessage(account, kInbox, CString(uid.c_str()), error));
                }
            }
        }
        ExpectRound(account, 3, c.threads, perThread);
    }
}

// The account's folder is named after the account when it is made: an
// account removed and added again under the same number with another name
// gets a folder of the new name, not one named after the old account.
TEST(MessageCacheRecreated, AnAccountAddedAgainGetsAFolderOfItsNewName)
{
    const int account = 140;
    // Leaves exactly one account in the settings database: existing rows are deleted before the
    // insert, so a second call keeps the number and changes the name. A failed ASSERT in here ends
    // only the lambda, not the test.
    auto writeAccount = [&](const char* name) {
        CSqliteDatabase db;
        CString error;
        ASSERT_TRUE(db.Open(GetDatabaseFilePath(CString(L"settings.db.sqlite")), 15000, true, error));
        ASSERT_TRUE(db.Exec("CREATE TABLE IF NOT EXISTS email_accounts (id INTEGER PRIMARY KEY, display_name TEXT NOT "
                            "NULL, email_address TEXT NOT NULL, user_name TEXT NOT NULL DEFAULT '', is_default "
                            "INTEGER NOT NULL DEFAULT 0); DELETE FROM email_accounts;",
                            error));
        CSqliteStatement insert =
            db.Prepare("INSERT INTO email_accounts (id, display_name, email_address) VALUES (?, ?, '')", error);
        insert.BindInt(1, account);
        insert.BindText(2, CString(name));
        ASSERT_TRUE(insert.Run(error)) << error.ToStdString();
    };
    writeAccount("Before");
    CString error;
    ASSERT_TRUE(StoreWhole(account, "1", error)) << error.ToStdString();
    const CString databases = GetDatabasesFolder();
    ASSERT_TRUE(QFileInfo::exists((databases + L"Before - Account 140/INBOX.db.sqlite").q()));

    // The folder goes before the name changes, so the next store finds no old folder and has to
    // take the name from the current settings row.
    ASSERT_TRUE(QDir((databases + L"Before - Account 140").q()).removeRecursively());
    writeAccount("After");
    ASSERT_TRUE(StoreWhole(account, "2", error)) << error.ToStdString();
    EXPECT_EQ(GetAccountCacheFolderName(account), CString(L"After - Account 140"));
    EXPECT_TRUE(QFileInfo::exists((databases + L"After - Account 140/INBOX.db.sqlite").q()));
    EXPECT_FALSE(QFileInfo::exists((databases + L"Before - Account 140").q()));
    std::vector<ImapMailMessage> list;
    ASSERT_TRUE(LoadCachedMessages(account, kInbox, list, error)) << error.ToStdString();
    // Message 1 went with the old folder, so only message 2 may be listed.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].uid, CString(L"2"));
}
