/*
 * Tests the sync state kept for a cached folder, its UID validity and the number up to which it is
 * complete, and the listing of cached UIDs above a number. The first test builds an old database
 * file by hand before any cache call opens it, so that the load meets the old table layout.
 */
#include "mail/backend/MessageCache.h"
#include "mail/cache/CacheTestInbox.h"

#include "platform/Sqlite.h"

#include <gtest/gtest.h>

namespace {

void StoreUid(int account, const CString& folder, const char* uid)
{
    ImapMailMessage m;
    m.uid = CString(uid);
    CString error;
    int inserted = 0;
    ASSERT_TRUE(StoreCachedMessageHeader(account, folder, m, &inserted, error)) << error.ToStdString();
}

} // namespace

TEST(MessageCacheSyncState, AFileFromBeforeTheCompletedUidKeepsItsUidValidity)
{
    const int account = 301;
    {
        CSqliteDatabase db;
        CString error;
        ASSERT_TRUE(db.Open(GetFolderCachePath(account, kInbox), 10000, false, error));
        // This table has no column for the completed UID. The load must cope with that and read 0,
        // and the save of 42 further down needs a place to put it.
        ASSERT_TRUE(db.Exec("CREATE TABLE folder_state ( account_id INTEGER NOT NULL, folder_path TEXT NOT NULL, "
                            "uid_validity TEXT, updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, PRIMARY "
                            "KEY(account_id, folder_path));"
                            "INSERT INTO folder_state (account_id, folder_path, uid_validity) VALUES (301, 'INBOX', "
                            "'1700000000');",
                            error))
            << error.ToStdString();
    }
    CString validity;
    // Starts at 5 so that the expected 0 proves the load wrote it.
    std::uint32_t completeThrough = 5;
    int found = 0;
    CString error;
    ASSERT_TRUE(LoadCachedFolderSyncState(account, kInbox, validity, completeThrough, &found, error))
        << error.ToStdString();
    EXPECT_EQ(found, 1);
    EXPECT_EQ(validity, CString(L"1700000000"));
    EXPECT_EQ(completeThrough, 0u) << "an old file has completed nothing yet";
    ASSERT_TRUE(SaveCachedFolderSyncState(account, kInbox, validity, 42, error)) << error.ToStdString();
    ASSERT_TRUE(LoadCachedFolderSyncState(account, kInbox, validity, completeThrough, &found, error));
    EXPECT_EQ(completeThrough, 42u);
}

TEST(MessageCacheSyncState, CachedUidsAboveANumberAreTheFoldersNumericOnes)
{
    const int account = 302;
    // Compared as text, 10 and 200 would fall below 9, so the result {10, 200} needs a numeric
    // comparison. The entries abc and 12x are not whole numbers and stay out even above 0.
    for (const char* uid : {"3", "10", "9", "200", "abc", "12x"})
        StoreUid(account, kInbox, uid);
    StoreUid(account, CString(L"Archive"), "50");
    std::vector<std::uint32_t> uids;
    CString error;
    ASSERT_TRUE(ListCachedUidsAbove(account, kInbox, 9, uids, error)) << error.ToStdString();
    EXPECT_EQ(uids, (std::vector<std::uint32_t>{10, 200}));
    ASSERT_TRUE(ListCachedUidsAbove(account, kInbox, 0, uids, error));
    EXPECT_EQ(uids, (std::vector<std::uint32_t>{3, 9, 10, 200}));
    ASSERT_TRUE(ListCachedUidsAbove(account, CString(L"Empty"), 0, uids, error));
    EXPECT_TRUE(uids.empty());
}
