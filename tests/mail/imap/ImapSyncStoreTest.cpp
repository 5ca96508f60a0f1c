/*
 * Checks folder synchronisation from a Dovecot server into the SQLite file of the message cache.
 * Sync walks the INBOX with the cache as its sync store and writes each delivered header; Query
 * then reads rows and folder state with plain SQL, independent of the cache's own reading
 * functions. The tests repeat Sync after an early stop, a new delivery or a changed UIDVALIDITY
 * and compare what was delivered with what the file holds.
 */
#include "DovecotImapTest.h"

#include "mail/backend/ImapMessages.h"
#include "mail/backend/ImapSyncStore.h"
#include "mail/backend/MessageCache.h"
#include "platform/Sqlite.h"

namespace {

const int kAccount = 7;
const CString kInbox("INBOX");

// The synchronisation writing into the real message cache, as the receive
// job does; the checks read the cache file itself.
class ImapSyncStoreTest : public DovecotImapTest
{
protected:
    // Stores every header it is given; stops after `limit` of them (0: never).
    bool Sync(std::size_t limit, std::vector<std::uint32_t>* delivered = nullptr)
    {
        CString log;
        const bool ok = ImapSyncFolderWithStore(
            Settings(), Password(), "INBOX", MakeMessageCacheSyncStore(kAccount, kInbox),
            [&](const ImapMailMessage& m, std::size_t position, std::size_t) {
                CString error;
                int inserted = 0;
                // The checks in this callback are EXPECT because ASSERT returns without a value
                // and cannot be used in a lambda that returns bool.
                EXPECT_TRUE(StoreCachedMessageHeader(kAccount, kInbox, m, &inserted, error)) << error.ToStdString();
                EXPECT_EQ(inserted, 1) << "UID " << m.uid.ToStdString() << " was delivered twice";
                if (delivered)
                    delivered->push_back(ParseImapUid(m.uid));
                // The header is stored before this decision, so the message at the limit counts:
                // with a limit of 50 the callback returns true for positions 1 to 49, false at 50,
                // and 50 rows are in the file.
                return limit == 0 || position < limit;
            },
            log, Services());
        m_log = log;
        return ok;
    }

    // One value of the cache file, read with SQL.
    static std::int64_t Query(const char* sql)
    {
        CSqliteDatabase db;
        CString error;
        EXPECT_TRUE(db.Open(GetFolderCachePath(kAccount, kInbox), 10000, false, error)) << error.ToStdString();
        CSqliteStatement s = db.Prepare(sql, error);
        EXPECT_TRUE(s.IsValid()) << error.ToStdString();
        // Gives the first column of the first row. -1 stands for a failed query or no row, and
        // cannot be mistaken for a count.
        if (!s.IsValid() || s.Step(error) != CSqliteStatement::StepResult::Row)
            return -1;
        return s.ColumnInt64(0);
    }

    // Asks the server in a session of its own, so the stored value is compared with one that did
    // not pass through the synchronisation.
    std::uint32_t ServerUidValidity() const
    {
        auto imap = SignedIn();
        ImapSelectReply reply;
        EXPECT_TRUE(imap->Select("INBOX", &reply));
        imap->Logout();
        return reply.uidValidity;
    }

    CString m_log;
};

TEST_F(ImapSyncStoreTest, AStoppedWalkStoresNothingPastWhatFinishedAndTheNextRunCompletesIt)
{
    for (int i = 1; i <= 120; ++i)
        ASSERT_TRUE(Dovecot().Deliver(m_user, "INBOX", Message(i)));
    ASSERT_TRUE(Sync(50)) << m_log.ToStdString();
    EXPECT_EQ(Query("SELECT COUNT(*) FROM folder_messages"), 50);
    // The newest window comes first: the top 50 of 120 messages are UIDs 71 to 120.
    EXPECT_EQ(Query("SELECT MIN(CAST(uid AS INTEGER)) FROM folder_messages"), 71);
    // The mark promises that nothing is missing up to that UID. Moving it to 120 now would make
    // the next run pass over the gap below 71.
    EXPECT_EQ(Query("SELECT complete_through FROM folder_state"), 0) << "UIDs 1-70 were never delivered";
    EXPECT_EQ(Query("SELECT CAST(uid_validity AS INTEGER) FROM folder_state"), ServerUidValidity());

    ASSERT_TRUE(Dovecot().Deliver(m_user, "INBOX", Message(121)));
    std::vector<std::uint32_t> second;
    ASSERT_TRUE(Sync(0, &second)) << m_log.ToStdString();
    EXPECT_EQ(second.size(), 71u) << "UIDs 1-70 and the new 121, none of the cached ones again";
    EXPECT_EQ(Query("SELECT COUNT(*) FROM folder_messages"), 121);
    EXPECT_EQ(Query("SELECT complete_through FROM folder_state"), 121);

    std::vector<std::uint32_t> third;
    ASSERT_TRUE(Sync(0, &third)) << m_log.ToStdString();
    EXPECT_TRUE(third.empty());
}

TEST_F(ImapSyncStoreTest, AChangedUidValidityDropsTheFoldersRowsFromTheCacheFile)
{
    for (int i = 1; i <= 4; ++i)
        ASSERT_TRUE(Dovecot().Deliver(m_user, "INBOX", Message(i)));
    ASSERT_TRUE(Sync(0)) << m_log.ToStdString();
    CString error;
    // Gives UID 2 an attachment row and a body, so that there is more than headers to drop when
    // the UIDVALIDITY changes.
    ASSERT_TRUE(StoreCachedAttachments(kAccount, kInbox, "2", std::vector<ImapMailAttachment>(1), error));
    ASSERT_TRUE(StoreCachedMessageBody(kAccount, kInbox, "2", ImapMailBody{"old body", 0}, error));
    // Another folder in the same file is not touched.
    int inserted = 0;
    ImapMailMessage other;
    other.uid = "2";
    // This row has the same UID and, as the next check confirms, lives in the same file. Only the
    // folder path tells the two apart, so a reset that went by file or UID would delete it as
    // well.
    ASSERT_TRUE(StoreCachedMessageHeader(kAccount, "INBOX/", other, &inserted, error));
    ASSERT_EQ(GetFolderCachePath(kAccount, "INBOX/"), GetFolderCachePath(kAccount, kInbox));
    const std::int64_t firstValidity = Query("SELECT CAST(uid_validity AS INTEGER) FROM folder_state");
    // The sessions are closed before the server changes the value, so the next run does not go on
    // in one that selected the folder under the old value.
    CloseAllImapSessions();

    ASSERT_TRUE(Dovecot().ChangeUidValidity(m_user, "INBOX"));
    std::vector<std::uint32_t> anew;
    ASSERT_TRUE(Sync(0, &anew)) << m_log.ToStdString();
    EXPECT_TRUE(m_log.q().contains("UIDVALIDITY changed")) << m_log.ToStdString();
    EXPECT_EQ(anew.size(), 4u) << "every message is fetched again under its new UID";
    EXPECT_NE(Query("SELECT CAST(uid_validity AS INTEGER) FROM folder_state WHERE folder_path = 'INBOX'"),
              firstValidity);
    EXPECT_EQ(Query("SELECT CAST(uid_validity AS INTEGER) FROM folder_state WHERE folder_path = 'INBOX'"),
              ServerUidValidity());
    EXPECT_EQ(Query("SELECT COUNT(*) FROM folder_messages WHERE folder_path = 'INBOX'"), 4);
    // This needs no folder filter, since the row of the other folder was stored as a header
    // without a body.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM folder_messages WHERE body_content IS NOT NULL"), 0)
        << "the old body belonged to another message";
    EXPECT_EQ(Query("SELECT COUNT(*) FROM message_attachments"), 0);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM folder_messages WHERE folder_path = 'INBOX/'"), 1);
}

} // namespace
