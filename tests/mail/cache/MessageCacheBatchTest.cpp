/*
 * Checks that received e-mails reach a folder's cache complete, with header, body, attachments and
 * full-text index. Test messages are built with values that follow from their UID, handed to
 * StoreReceivedMessages as one batch or to CReceivedMessageStore one by one, and read back through
 * the load and search calls. With the store object, messages go in by Add, and the tests look at
 * the cache and at InsertedUids only after Finish. IndexRows looks into the database itself, where
 * surplus index entries show even if a search would not reveal them.
 */
#include "mail/backend/MessageCache.h"
#include "mail/cache/CacheTestInbox.h"
#include "mail/backend/MessageCacheBatch.h"

#include "platform/Sqlite.h"
#include "support/TestEnvironment.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Sender, recipients and date are the same for every message, while UID, size and attachment bytes
// come from uid, so a stored value tells which message it belongs to. The seen flag is not set
// here; a test that needs it sets it on the returned header.
ImapReceivedMessage Received(int uid, const char* subject, const char* body, int attachments = 0)
{
    ImapReceivedMessage m;
    m.header.uid = CString::Formatted("%d", uid);
    m.header.sender = CString(L"Alice <alice@example.com>");
    m.header.recipients = CString(L"me@example.org");
    m.header.subject = CString(subject);
    m.header.date = CString(L"Mon, 1 Jan 2024 10:00:00 +0000");
    m.header.size = 1000u + static_cast<std::uint32_t>(uid);
    m.body = ImapMailBody{CString(body), 0};
    for (int i = 0; i < attachments; ++i) {
        ImapMailAttachment a;
        a.fileName = CString::Formatted("file%d.pdf", i);
        a.contentType = CString(L"application/pdf");
        // UID 1 with two attachments gives %PDF-10 and %PDF-11, UID 3 gives %PDF-30; the bytes
        // stay distinct between UIDs as long as a message has at most ten attachments.
        a.data = QByteArray("%PDF-") + QByteArray::number(uid * 10 + i);
        m.attachments.push_back(a);
    }
    return m;
}

// Rows of the full-text index: one per message, however it was stored.
std::int64_t IndexRows(int account)
{
    CSqliteDatabase db;
    CString error;
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and
    // cannot stand in a function that returns one.
    EXPECT_TRUE(OpenFolderCache(account, kInbox, db, error)) << error.ToStdString();
    // The docsize table is kept by the full-text index itself, one row for each indexed document,
    // so a replaced message whose old entry stayed under another row id would raise this count.
    CSqliteStatement s = db.Prepare("SELECT COUNT(*) FROM folder_messages_fts_docsize;", error);
    EXPECT_EQ(s.Step(error), CSqliteStatement::StepResult::Row);
    return s.ColumnInt64(0);
}

} // namespace

// Mixes a message new to the cache with one it already holds in part. Message 2 has to take the
// received subject, body and attachments while keeping the seen flag and category set earlier.
TEST(ReceivedMessageStore, OneCallStoresHeaderBodyIndexAndAttachments)
{
    const int account = 301;
    CString error;
    // Message 2's header came with an earlier header sync: read, and filed.
    ImapMailMessage known = Received(2, "Old subject", "").header;
    known.seen = 1;
    ASSERT_TRUE(StoreCachedMessageHeader(account, kInbox, known, nullptr, error));
    ASSERT_TRUE(SetCachedMessageCategory(account, kInbox, known.uid, 4, error));
    // Three attachments are stored up front and the receive brings one, so a store that added to
    // the list would end with more than one.
    ASSERT_TRUE(StoreCachedAttachments(account, kInbox, known.uid, Received(2, "", "", 3).attachments, error));

    ASSERT_TRUE(StoreReceivedMessages(
        account, kInbox,
        {Received(1, "Quarterly invoice", "Please pay soon", 2), Received(2, "Harbour lunch", "Meet at the cafe", 1)},
        error))
        << error.ToStdString();

    std::vector<ImapMailMessage> list;
    ASSERT_TRUE(LoadCachedMessages(account, kInbox, list, error));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].uid, CString(L"2"));
    EXPECT_EQ(list[0].subject, CString(L"Harbour lunch"));
    EXPECT_EQ(list[0].seen, 1) << "a message read elsewhere stays read";
    EXPECT_EQ(list[0].category, 4);
    EXPECT_EQ(list[1].size, 1001u);

    ImapMailBody body;
    int found = 0;
    ASSERT_TRUE(LoadCachedMessageBody(account, kInbox, CString(L"1"), body, &found, error));
    EXPECT_EQ(body, (ImapMailBody{CString(L"Please pay soon"), 0}));

    std::vector<ImapMailAttachment> attachments;
    int any = 0;
    ASSERT_TRUE(LoadCachedAttachments(account, kInbox, CString(L"1"), attachments, &any, error));
    ASSERT_EQ(attachments.size(), 2u);
    EXPECT_EQ(attachments[1].data, QByteArray("%PDF-11"));
    // The vector still holds message 1's two attachments, so the count below also shows that
    // loading replaces its content.
    ASSERT_TRUE(LoadCachedAttachments(account, kInbox, CString(L"2"), attachments, &any, error));
    ASSERT_EQ(attachments.size(), 1u) << "the received list replaces the stored one";

    // One word is in the subject and the other in the body, so a hit needs both texts indexed
    // under the same message.
    EXPECT_EQ(SearchInboxUids(account, "invoice pay"), std::vector<CString>{CString(L"1")});
    EXPECT_EQ(SearchInboxUids(account, "cafe"), std::vector<CString>{CString(L"2")});
    EXPECT_TRUE(SearchInboxUids(account, "old").empty());
    EXPECT_EQ(IndexRows(account), 2);
}

// The valid message stands before the one without a UID, so it may already have been written when
// the failure is met; the empty list afterwards shows that nothing of it remains.
TEST(ReceivedMessageStore, ABatchIsStoredWholeOrNotAtAll)
{
    const int account = 302;
    CString error;
    ImapReceivedMessage nameless = Received(2, "b", "b");
    nameless.header.uid.Empty();
    EXPECT_FALSE(StoreReceivedMessages(account, kInbox, {Received(1, "a", "a"), nameless}, error));
    EXPECT_EQ(error, CString(L"Cannot store an e-mail without a UID."));
    std::vector<ImapMailMessage> list;
    ASSERT_TRUE(LoadCachedMessages(account, kInbox, list, error));
    EXPECT_TRUE(list.empty());
}

// Takes the store object through both endings: a long receive that succeeds, with zero to two
// attachments a message, and one that fails.
TEST(ReceivedMessageStore, TheWriterStoresEveryMessageAndReportsAFailure)
{
    const int account = 303;
    CString error;
    {
        CReceivedMessageStore store(account, kInbox);
        for (int uid = 1; uid <= 700; ++uid)
            ASSERT_TRUE(store.Add(Received(uid, "Report", uid == 650 ? "needle" : "hay", uid % 3), error));
        ASSERT_TRUE(store.Finish(error)) << error.ToStdString();
    }
    std::vector<ImapMailMessage> list;
    ASSERT_TRUE(LoadCachedMessages(account, kInbox, list, error));
    EXPECT_EQ(list.size(), 700u);
    EXPECT_EQ(IndexRows(account), 700);
    EXPECT_EQ(SearchInboxUids(account, "needle"), std::vector<CString>{CString(L"650")});

    // A batch that fails stops the store and its error comes back.
    CReceivedMessageStore failing(account, kInbox);
    ImapReceivedMessage nameless = Received(1000, "x", "x");
    nameless.header.uid.Empty();
    // Add is expected to succeed even for a message without a UID; the failure comes out in
    // Finish.
    ASSERT_TRUE(failing.Add(std::move(nameless), error));
    EXPECT_FALSE(failing.Finish(error));
    EXPECT_EQ(error, CString(L"Cannot store an e-mail without a UID."));
    // Even a valid message is refused now, since the store does not recover from a failed batch.
    EXPECT_FALSE(failing.Add(Received(1001, "y", "y"), error));
}

// The text a message is stored with is its body's text in UTF-8, whatever
// characters it holds.
TEST(ReceivedMessageStore, TheTextMadeReadyForTheCacheIsTheBodyInUtf8)
{
    // The expected bytes cover each UTF-8 length: one byte for ASCII, two for the pound sign (c2
    // a3), three for the euro sign and four beyond the basic plane. Rows that start with ASCII and
    // then leave it check that the conversion carries on correctly at the change.
    const struct
    {
        const char* name;
        const wchar_t* text;
        QByteArray utf8;
    } cases[] = {
        {"ascii", L"Lunch at noon?\r\nBring the figures.", QByteArray("Lunch at noon?\r\nBring the figures.")},
        {"empty", L"", QByteArray("")},
        {"latin-1 range", L"Caf\u00e9 \u00a3 5", QByteArray("Caf\xc3\xa9 \xc2\xa3 5")},
        {"ascii then beyond", L"Total: 5 \u20ac", QByteArray("Total: 5 \xe2\x82\xac")},
        {"beyond the basic plane", L"ok \U0001F600", QByteArray("ok \xf0\x9f\x98\x80")},
    };
    for (const auto& row : cases) {
        ImapReceivedMessage m = Received(1, "s", "");
        m.body.text = CString(row.text);
        PrepareReceivedMessageForCache(m);
        // QByteArray compares a null array equal to an empty one, so for the empty text the
        // comparison below would pass even if nothing had been prepared; this check tells the two
        // apart.
        EXPECT_FALSE(m.cacheBodyText.isNull()) << row.name;
        EXPECT_EQ(m.cacheBodyText, row.utf8) << row.name;
    }
}

// A large receive starts the log over many times while its rows are copied
// into the file; once it is stored, the log left beside the file is cut back.
TEST(ReceivedMessageStore, ALargeReceiveLeavesNoLargeLogBehind)
{
    const int account = 306;
    CString error;
    // 3000 attachments of 16 KiB come to about 47 MiB, far beyond the 512 KiB the log must stay
    // under at the end.
    const QByteArray scan(16 * 1024, 's');
    {
        CReceivedMessageStore store(account, kInbox);
        for (int uid = 1; uid <= 3000; ++uid) {
            ImapReceivedMessage m = Received(uid, "Scan", uid == 2999 ? "needle" : "hay", 1);
            m.attachments[0].data = scan;
            ASSERT_TRUE(store.Add(std::move(m), error));
        }
        ASSERT_TRUE(store.Finish(error)) << error.ToStdString();
    }
    // The writer's connection closes in the background.
    CSqliteDatabase::CloseParkedConnections();
    // SQLite deletes the log when the last connection to a database closes cleanly, so the file
    // may be missing altogether, which counts as size 0.
    const QFileInfo log((GetFolderCachePath(account, kInbox) + L"-wal").q());
    EXPECT_LT(log.exists() ? log.size() : 0, 512 * 1024);
    EXPECT_EQ(IndexRows(account), 3000);
    EXPECT_EQ(SearchInboxUids(account, "needle"), std::vector<CString>{CString(L"2999")});
    std::vector<ImapMailAttachment> attachments;
    int any = 0;
    ASSERT_TRUE(LoadCachedAttachments(account, kInbox, CString(L"1500"), attachments, &any, error));
    ASSERT_EQ(attachments.size(), 1u);
    EXPECT_EQ(attachments[0].data, scan);
}

// A store told to open its cache before the first message comes: with
// nothing to store it ends cleanly; with messages it stores them as any
// store does; a cache it cannot open fails the first batch with its error.
TEST(ReceivedMessageStore, AStoreOpenedEarlyStoresAsAnyAndReportsACacheItCannotOpen)
{
    const int account = 304;
    CString error;
    {
        CReceivedMessageStore idle(account, kInbox);
        idle.OpenEarly();
        EXPECT_TRUE(idle.Finish(error)) << error.ToStdString();
    }
    {
        CReceivedMessageStore store(account, kInbox);
        store.OpenEarly();
        for (int uid = 1; uid <= 300; ++uid)
            ASSERT_TRUE(store.Add(Received(uid, "Report", uid == 299 ? "needle" : "hay", uid % 2), error));
        ASSERT_TRUE(store.Finish(error)) << error.ToStdString();
        EXPECT_EQ(store.InsertedUids().size(), 300u);
    }
    EXPECT_EQ(IndexRows(account), 300);
    EXPECT_EQ(SearchInboxUids(account, "needle"), std::vector<CString>{CString(L"299")});

    // A folder where the cache file should be: no file can be opened there.
    const int blocked = 305;
    ASSERT_TRUE(QDir().mkpath(GetFolderCachePath(blocked, kInbox).q()));
    CReceivedMessageStore failing(blocked, kInbox);
    failing.OpenEarly();
    // Cleared so that the text checked at the end can only come from this failing store.
    error.Empty();
    ASSERT_TRUE(failing.Add(Received(1, "x", "x"), error));
    EXPECT_FALSE(failing.Finish(error));
    EXPECT_FALSE(error.IsEmpty());
}

// Follows one receive through three kinds of message: new ones, one stored with its header only,
// and one that arrives twice. The inserted UIDs, index, bodies, attachments and database file all
// have to agree afterwards.
TEST(ReceivedMessageStore, OnlyNewRowsAreReportedAndARowStoredAgainIsReplacedOnce)
{
    const int account = 305;
    CString error;
    // UID 2 is in the cache from a header sync; the body is not.
    ASSERT_TRUE(StoreCachedMessageHeader(account, kInbox, Received(2, "Header only", "").header, nullptr, error));
    {
        CReceivedMessageStore store(account, kInbox);
        // Enough messages for several batches; UID 3 comes twice (a second
        // download of the same message), once made ready for the cache on
        // the way and once not.
        for (int uid = 1; uid <= 600; ++uid) {
            // Odd UIDs get one attachment and are also the ones prepared below, so the first copy
            // of UID 3 goes in prepared and the second, added after the loop, does not.
            ImapReceivedMessage m = Received(uid, "Weekly", uid == 3 ? "first copy" : "hay", uid % 2);
            if (uid % 2)
                PrepareReceivedMessageForCache(m);
            ASSERT_TRUE(store.Add(std::move(m), error));
        }
        ASSERT_TRUE(store.Add(Received(3, "Weekly", "second copy harbour", 1), error));
        ASSERT_TRUE(store.Finish(error)) << error.ToStdString();
        std::vector<CString> inserted = store.InsertedUids();
        // Sorted by number because the test relies on no order from the store; as text, 10 would
        // come before 2.
        std::sort(inserted.begin(), inserted.end(),
                  [](const CString& a, const CString& b) { return a.q().toInt() < b.q().toInt(); });
        // Of the 601 messages added, UID 2 was there already and UID 3 counts once, which leaves
        // 599. After sorting, 1 is followed by 3, and 600 stands last at index 598.
        ASSERT_EQ(inserted.size(), 599u) << "neither the stored UID nor the second copy is new";
        EXPECT_EQ(inserted[0], CString(L"1"));
        EXPECT_EQ(inserted[1], CString(L"3"));
        EXPECT_EQ(inserted[598], CString(L"600"));
    }
    std::vector<ImapMailMessage> list;
    ASSERT_TRUE(LoadCachedMessages(account, kInbox, list, error));
    EXPECT_EQ(list.size(), 600u);
    EXPECT_EQ(IndexRows(account), 600);
    EXPECT_TRUE(SearchInboxUids(account, "first").empty()) << "the replaced text left the index";
    EXPECT_EQ(SearchInboxUids(account, "harbour"), std::vector<CString>{CString(L"3")});
    ImapMailBody body;
    int found = 0;
    ASSERT_TRUE(LoadCachedMessageBody(account, kInbox, CString(L"2"), body, &found, error));
    EXPECT_EQ(body.text, CString(L"hay")) << "the header-only row got its body";
    std::vector<ImapMailAttachment> attachments;
    int any = 0;
    ASSERT_TRUE(LoadCachedAttachments(account, kInbox, CString(L"3"), attachments, &any, error));
    // Each copy of UID 3 carried one attachment, so two here would mean the first copy's was kept.
    ASSERT_EQ(attachments.size(), 1u);
    EXPECT_EQ(attachments[0].data, QByteArray("%PDF-30"));

    CSqliteDatabase db;
    ASSERT_TRUE(OpenFolderCache(account, kInbox, db, error));
    // SQLite answers this check with a single row reading ok when it finds no damage, and with
    // descriptions of the problems otherwise.
    CSqliteStatement check = db.Prepare("PRAGMA integrity_check;", error);
    ASSERT_EQ(check.Step(error), CSqliteStatement::StepResult::Row);
    EXPECT_EQ(check.ColumnText(0), CString(L"ok"));
}

// Covers the batch call for headers alone. UID 1 is stored as read and comes again unread with a
// new subject: the subject has to change and the flag has to stay.
TEST(StoreCachedMessageHeaders, OneTransactionSaysWhichRowsAreNewAndKeepsTheSeenFlag)
{
    const int account = 304;
    CString error;
    ImapMailMessage read = Received(1, "read before", "").header;
    read.seen = 1;
    ASSERT_TRUE(StoreCachedMessageHeader(account, kInbox, read, nullptr, error)) << error.ToStdString();

    ImapMailMessage again = Received(1, "read before, renamed", "").header;
    again.seen = 0;
    std::vector<int> inserted;
    ASSERT_TRUE(StoreCachedMessageHeaders(
        account, kInbox, {Received(2, "new", "").header, again, Received(3, "newer", "").header}, &inserted, error))
        << error.ToStdString();
    // The flags follow the order of the headers passed in, UIDs 2, 1 and 3, with 1 for a new row
    // and 0 for one already stored.
    EXPECT_EQ(inserted, (std::vector<int>{1, 0, 1}));
    std::vector<ImapMailMessage> list;
    ASSERT_TRUE(LoadCachedMessages(account, kInbox, list, error));
    ASSERT_EQ(list.size(), 3u);
    for (const ImapMailMessage& m : list)
        if (m.uid == L"1") {
            EXPECT_EQ(m.subject, L"read before, renamed");
            EXPECT_EQ(m.seen, 1);
        }

    // A header that cannot be stored leaves the whole batch out.
    ImapMailMessage nameless = Received(5, "e", "").header;
    // UID 4 stands before the header without a UID, and the count staying at 3 shows that it was
    // not kept either.
    nameless.uid.Empty();
    EXPECT_FALSE(StoreCachedMessageHeaders(account, kInbox, {Received(4, "d", "").header, nameless}, &inserted, error));
    ASSERT_TRUE(LoadCachedMessages(account, kInbox, list, error));
    EXPECT_EQ(list.size(), 3u);
}

// Within one batch: a UID the user deleted takes no row and is not told as
// new, a UID that comes twice keeps the later copy, and every other row is
// new and indexed (the batch's new rows go in many to a statement, in
// statements of several sizes).
TEST(ReceivedMessageStore, ADeletedUidTakesNoRowAndARepeatedUidKeepsItsLaterCopy)
{
    const int account = 306;
    CString error;
    ASSERT_TRUE(StoreCachedMessageHeader(account, kInbox, Received(7, "Deleted", "").header, nullptr, error));
    // The deletion has to leave a trace in the cache, since the store below receives UID 7 again
    // and must still skip it.
    ASSERT_TRUE(DeleteCachedMessages(account, kInbox, {CString(L"7")}, error)) << error.ToStdString();
    std::vector<CString> inserted;
    {
        CReceivedMessageStore store(account, kInbox);
        for (int uid = 1; uid <= 200; ++uid) {
            ASSERT_TRUE(store.Add(Received(uid, "Digest", uid == 5 ? "early draft" : "hay", uid % 4 == 0), error));
            if (uid == 5) {
                ASSERT_TRUE(store.Add(Received(5, "Digest", "final harbour", 1), error));
            }
        }
        ASSERT_TRUE(store.Finish(error)) << error.ToStdString();
        inserted = store.InsertedUids();
    }
    // 201 messages go in; UID 7 is refused and the second copy of UID 5 adds no row, which leaves
    // 199.
    EXPECT_EQ(inserted.size(), 199u) << "every UID but the deleted one, each once";
    EXPECT_EQ(std::count(inserted.begin(), inserted.end(), CString(L"7")), 0);
    EXPECT_EQ(std::count(inserted.begin(), inserted.end(), CString(L"5")), 1);
    std::vector<ImapMailMessage> list;
    ASSERT_TRUE(LoadCachedMessages(account, kInbox, list, error));
    EXPECT_EQ(list.size(), 199u);
    EXPECT_EQ(IndexRows(account), 199);
    EXPECT_TRUE(SearchInboxUids(account, "draft").empty());
    EXPECT_EQ(SearchInboxUids(account, "harbour"), std::vector<CString>{CString(L"5")});
    std::vector<ImapMailAttachment> attachments;
    ASSERT_TRUE(LoadCachedAttachments(account, kInbox, CString(L"7"), attachments, nullptr, error));
    EXPECT_TRUE(attachments.empty());
}

// However many new rows a batch holds, each is stored and indexed once: the
// places of the insert beyond the batch's rows take nothing, also when the
// last new row is a UID the user deleted.
TEST(ReceivedMessageStore, EveryBatchSizeStoresAndIndexesEachNewRowOnce)
{
    // Raised before use, so the eight sizes run on accounts 401 to 408, each with a cache of its
    // own.
    int account = 400;
    for (const int size : {1, 2, 3, 57, 255, 256, 257, 300}) {
        ++account;
        CString error;
        std::vector<ImapReceivedMessage> batch;
        // Only the last message holds the searched word and an attachment, so the search shows
        // whether the end of the batch was stored: at size 57 it has to find UID 57.
        for (int uid = 1; uid <= size; ++uid)
            batch.push_back(Received(uid, "Notice", uid == size ? "harbour" : "hay", uid == size));
        ASSERT_TRUE(StoreReceivedMessages(account, kInbox, batch, error)) << error.ToStdString();
        std::vector<ImapMailMessage> list;
        ASSERT_TRUE(LoadCachedMessages(account, kInbox, list, error));
        EXPECT_EQ(list.size(), static_cast<std::size_t>(size)) << size << " rows";
        EXPECT_EQ(IndexRows(account), size) << size << " rows";
        EXPECT_EQ(SearchInboxUids(account, "harbour"), std::vector<CString>{CString::Formatted("%d", size)}) << size;
    }

    const int deleting = 420;
    CString error;
    ASSERT_TRUE(StoreCachedMessageHeader(deleting, kInbox, Received(5, "Deleted", "").header, nullptr, error));
    ASSERT_TRUE(DeleteCachedMessages(deleting, kInbox, {CString(L"5")}, error)) << error.ToStdString();
    // UID 5 ends the batch and is refused, so UID 3 is the last row really stored and has to be
    // found; four messages leave three rows.
    ASSERT_TRUE(StoreReceivedMessages(
        deleting, kInbox,
        {Received(1, "a", "hay"), Received(2, "b", "hay"), Received(3, "c", "harbour"), Received(5, "d", "lost", 1)},
        error))
        << error.ToStdString();
    std::vector<ImapMailMessage> list;
    ASSERT_TRUE(LoadCachedMessages(deleting, kInbox, list, error));
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(IndexRows(deleting), 3);
    EXPECT_TRUE(SearchInboxUids(deleting, "lost").empty());
    EXPECT_EQ(SearchInboxUids(deleting, "harbour"), std::vector<CString>{CString(L"3")});
}
