#include "mail/backend/MessageCache.h"
#include "mail/cache/CacheTestInbox.h"

#include "platform/Sqlite.h"

#include <gtest/gtest.h>

#include <QtCore/QFileInfo>

#include <limits>

// Every call takes a connection of its own (a fresh or a parked one) and gives
// it back; the write-ahead log is kept between calls and copied into the file
// only once it has grown, so these tests watch the log file itself. Account
// ids are this file's own.

namespace {

ImapMailMessage Header(int n)
{
    ImapMailMessage m;
    m.uid = CString::Formatted(L"%d", n);
    m.sender = CString::Formatted(L"Sender %d <sender%d@example.org>", n, n);
    m.recipients = CString(L"me@example.org");
    m.subject = CString::Formatted(L"Quarterly figures %d", n);
    m.date = CString(L"2024-05-01 10:00:00");
    m.size = 1200;
    return m;
}

CString Body(int n)
{
    CString body;
    for (int i = 0; i < 40; ++i)
        body.AppendFormat(L"word%d line%d ", (n * 7 + i) % 500, i);
    return body;
}

void StoreMessage(int account, int n)
{
    CString error;
    int inserted = 0;
    ASSERT_TRUE(StoreCachedMessageHeader(account, kInbox, Header(n), &inserted, error)) << error.ToStdString();
    ASSERT_TRUE(StoreCachedMessageBody(account, kInbox, Header(n).uid, ImapMailBody{Body(n), 0}, error))
        << error.ToStdString();
}

std::int64_t LogSize(int account)
{
    return QFileInfo((GetFolderCachePath(account, kInbox) + L"-wal").q()).size();
}

// A call that writes well past the log bound in one transaction.
void StoreLargeAttachment(int account, const char* uid)
{
    ImapMailAttachment a;
    a.fileName = CString(L"scan.pdf");
    a.contentType = CString(L"application/pdf");
    a.data = QByteArray(3 * 1024 * 1024, 'x');
    CString error;
    ASSERT_TRUE(StoreCachedAttachments(account, kInbox, CString(uid), {a}, error)) << error.ToStdString();
}

} // namespace

TEST(MessageCacheLog, StaysBoundedOverManyCallsAndLosesNothing)
{
    const int account = 801;
    std::int64_t largest = 0;
    for (int n = 1; n <= 300; ++n) {
        StoreMessage(account, n);
        largest = std::max(largest, LogSize(account));
    }
    EXPECT_LT(largest, 1024 * 1024);
    EXPECT_TRUE(QFileInfo::exists((GetFolderCachePath(account, kInbox) + L"-shm").q()));

    // A connection of its own (as the database tools open the file) sees
    // every row, and the index follows them.
    CSqliteDatabase db;
    CString error;
    ASSERT_TRUE(db.Open(GetFolderCachePath(account, kInbox), 1000, false, error)) << error.ToStdString();
    CSqliteStatement count = db.Prepare("SELECT COUNT(*), COUNT(body_content) FROM folder_messages;", error);
    ASSERT_EQ(count.Step(error), CSqliteStatement::StepResult::Row) << error.ToStdString();
    EXPECT_EQ(count.ColumnInt(0), 300);
    EXPECT_EQ(count.ColumnInt(1), 300);
    std::vector<ImapMailMessage> found;
    ASSERT_TRUE(SearchCachedMessages(account, kInbox, CString(L"figures 123"), found, error)) << error.ToStdString();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].uid, CString(L"123"));
}

TEST(MessageCacheLog, LargeWriteIsCheckpointedOnceNoReaderHoldsTheLog)
{
    const int account = 802;
    StoreMessage(account, 1);

    // Alone on the file, the call that overflowed the log empties it.
    StoreLargeAttachment(account, "1");
    EXPECT_EQ(LogSize(account), 0);

    // While another connection still reads what the log holds, the
    // checkpoint waits (this reader never checkpoints itself); the next call
    // after it does it.
    {
        CSqliteDatabase reader;
        CString error;
        ASSERT_TRUE(reader.Open(GetFolderCachePath(account, kInbox), 1000, false, error)) << error.ToStdString();
        ASSERT_TRUE(reader.DeferCheckpoints(std::numeric_limits<std::int64_t>::max(), error));
        CSqliteStatement select = reader.Prepare("SELECT COUNT(*) FROM folder_messages;", error);
        ASSERT_EQ(select.Step(error), CSqliteStatement::StepResult::Row);
        StoreLargeAttachment(account, "1");
        EXPECT_GT(LogSize(account), 3 * 1024 * 1024);
    }
    EXPECT_GT(LogSize(account), 3 * 1024 * 1024);
    CString error;
    ASSERT_TRUE(SetCachedMessageSeen(account, kInbox, CString(L"1"), 1, error)) << error.ToStdString();
    EXPECT_EQ(LogSize(account), 0);

    std::vector<ImapMailAttachment> attachments;
    int any = 0;
    ASSERT_TRUE(LoadCachedAttachmentInfo(account, kInbox, CString(L"1"), attachments, &any, error));
    ASSERT_EQ(attachments.size(), 1u);
    EXPECT_EQ(attachments[0].size, 3u * 1024 * 1024);
}

TEST(MessageCacheLog, SearchAndLoadWriteNothing)
{
    const int account = 803;
    for (int n = 1; n <= 3; ++n)
        StoreMessage(account, n);
    const QString path = GetFolderCachePath(account, kInbox).q();
    const std::int64_t logBefore = LogSize(account);
    ASSERT_GT(logBefore, 0); // small writes stay in the log
    const QFileInfo before(path);

    std::vector<ImapMailMessage> found;
    CString error;
    ASSERT_TRUE(SearchCachedMessages(account, kInbox, CString(L"figures"), found, error)) << error.ToStdString();
    EXPECT_EQ(found.size(), 3u);
    ASSERT_TRUE(LoadCachedMessages(account, kInbox, found, error)) << error.ToStdString();
    EXPECT_EQ(found.size(), 3u);

    const QFileInfo after(path);
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(after.lastModified(), before.lastModified());
    EXPECT_EQ(LogSize(account), logBefore);
}
