/*
 * Tests the mail cache on disk, where each folder of an account has an SQLite file of its own. A
 * typical test stores rows through the cache calls, changes them, and reads them back through a
 * different call, so that stores, search index and flags are checked against each other. SQLite is
 * used directly where a test needs a state that the cache calls would not leave behind, such as an
 * old table layout or a dropped index. Tests of account folder names first fill the settings
 * database, because the names are built from it.
 */
#include "mail/backend/MessageCache.h"
#include "mail/cache/CacheTestInbox.h"

#include "core/AppFolders.h"
#include "platform/Sqlite.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QtGlobal>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

namespace {

// Builds a header with a fixed recipient, date and size, so that a test states just the values it
// checks. Flags and the remaining fields keep the defaults of the struct.
ImapMailMessage Header(const char* uid, const char* sender, const char* subject)
{
    ImapMailMessage m;
    m.uid = CString(uid);
    m.sender = CString(sender);
    m.recipients = CString(L"me@example.org");
    m.subject = CString(subject);
    m.date = CString(L"2024-05-01 10:00:00");
    m.size = 1200;
    return m;
}

// Stores a header and, if body is not null, a body under the same UID. Null leaves a body stored
// earlier alone, while "" stores an empty one. The asserts return from this helper only: a failed
// store is reported, but the calling test goes on.
void Store(int account, const CString& folder, const ImapMailMessage& m, const char* body = nullptr)
{
    CString error;
    int inserted = 0;
    ASSERT_TRUE(StoreCachedMessageHeader(account, folder, m, &inserted, error)) << error.ToStdString();
    if (body) {
        ASSERT_TRUE(StoreCachedMessageBody(account, folder, m.uid, ImapMailBody{CString(body), 0}, error));
    }
}

// Keeps the order of the list, so that one comparison checks both which messages are there and how
// they are sorted.
std::vector<CString> Uids(const std::vector<ImapMailMessage>& list)
{
    std::vector<CString> uids;
    for (const ImapMailMessage& m : list)
        uids.push_back(m.uid);
    return uids;
}

// Fills the settings database from which account folder names are built. The table is created if
// it is missing, so this can be the first call of a test. Rows bring their own ids, and an id that
// is already in the table makes the insert fail on the primary key. The strings must live until
// the call ends.
void WriteAccounts(const std::vector<std::tuple<int, const char*, const char*>>& rows)
{
    CSqliteDatabase db;
    CString error;
    ASSERT_TRUE(db.Open(GetDatabaseFilePath(CString(L"settings.db.sqlite")), 15000, true, error));
    ASSERT_TRUE(db.Exec("CREATE TABLE IF NOT EXISTS email_accounts (id INTEGER PRIMARY KEY AUTOINCREMENT, display_name "
                        "TEXT NOT NULL, email_address TEXT NOT NULL, user_name TEXT NOT NULL DEFAULT '', is_default "
                        "INTEGER NOT NULL DEFAULT 0)",
                        error));
    for (const auto& [id, name, address] : rows) {
        CSqliteStatement insert =
            db.Prepare("INSERT INTO email_accounts (id, display_name, email_address) VALUES (?, ?, ?)", error);
        insert.BindInt(1, id);
        insert.BindText(2, CString(name));
        insert.BindText(3, CString(address));
        ASSERT_TRUE(insert.Run(error)) << error.ToStdString();
    }
}

} // namespace

// A header that is stored again replaces the subject but must not undo what was set in the
// meantime: the seen mark, the category and the body stay.
TEST(MessageCache, HeaderStoreKeepsSeenCategoryAndBody)
{
    const int account = 101;
    CString error;
    // A body stored first makes a bare row that the header fills later.
    ASSERT_TRUE(StoreCachedMessageBody(account, kInbox, CString(L"5"), ImapMailBody{CString(L"<p>hi</p>"), 1}, error));
    ImapMailMessage m = Header("5", "alice@example.com", "First");
    m.seen = 1;
    int inserted = -1;
    ASSERT_TRUE(StoreCachedMessageHeader(account, kInbox, m, &inserted, error));
    // The body has already made the row, so the header fills it and inserted is 0. The value tells
    // of a new row, not of success.
    EXPECT_EQ(inserted, 0);
    ASSERT_TRUE(SetCachedMessageCategory(account, kInbox, m.uid, 3, error));

    // The second store brings seen as 0, yet 1 is read back below: a header can set the mark but
    // does not clear it.
    m.seen = 0;
    m.subject = CString(L"Second");
    ASSERT_TRUE(StoreCachedMessageHeader(account, kInbox, m, &inserted, error));
    EXPECT_EQ(inserted, 0);

    std::vector<ImapMailMessage> list;
    ASSERT_TRUE(LoadCachedMessages(account, kInbox, list, error));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].seen, 1);
    EXPECT_EQ(list[0].category, 3);
    EXPECT_EQ(list[0].subject, CString(L"Second"));
    EXPECT_EQ(list[0].size, 1200u);

    ImapMailBody body;
    int found = 0;
    ASSERT_TRUE(LoadCachedMessageBody(account, kInbox, m.uid, body, &found, error));
    EXPECT_EQ(found, 1);
    EXPECT_EQ(body, (ImapMailBody{CString(L"<p>hi</p>"), 1}));

    // This exact text stands for a message without a body. Storing it succeeds and hides the
    // earlier body, but a load then sets found to 0, the same answer as for the unknown UID 404.
    // Neither case is an error.
    ASSERT_TRUE(StoreCachedMessageBody(
        account, kInbox, m.uid, ImapMailBody{CString(L"(This message has no displayable text or HTML body.)"), 0},
        error));
    ASSERT_TRUE(LoadCachedMessageBody(account, kInbox, m.uid, body, &found, error));
    EXPECT_EQ(found, 0);
    ASSERT_TRUE(LoadCachedMessageBody(account, kInbox, CString(L"404"), body, &found, error));
    EXPECT_EQ(found, 0);

    // The UID is part of the key of a row, so an empty one is refused with a message of its own.
    EXPECT_FALSE(StoreCachedMessageHeader(account, kInbox, Header("", "a", "b"), &inserted, error));
    EXPECT_EQ(error, CString(L"Cannot store an e-mail without a UID."));
}

// Messages are listed with the highest number first: 4294967295, 10, 9, 2. Sorted as text, 9 would
// come before 10. A UID that is not a number is stored and found like the others, but is listed
// last and passed over when the highest is sought.
TEST(MessageCache, UidsOrderNumericallyAndAcceptAnyText)
{
    const int account = 102;
    // 4294967295 is the largest unsigned 32-bit value. Squeezed into a signed 32-bit integer it
    // would turn negative and sort below 2.
    for (const char* uid : {"9", "10", "4294967295", "UIDL-abc", "2"})
        Store(account, kInbox, Header(uid, "a@b.c", "s"));
    std::vector<ImapMailMessage> list;
    CString error;
    ASSERT_TRUE(LoadCachedMessages(account, kInbox, list, error));
    EXPECT_EQ(Uids(list), (std::vector<CString>{CString(L"4294967295"), CString(L"10"), CString(L"9"), CString(L"2"),
                                                CString(L"UIDL-abc")}));
    CString highest;
    ASSERT_TRUE(GetHighestCachedUid(account, kInbox, highest, error));
    EXPECT_EQ(highest, CString(L"4294967295"));
    int exists = 0;
    ASSERT_TRUE(CachedMessageExists(account, kInbox, CString(L"UIDL-abc"), &exists, error));
    EXPECT_EQ(exists, 1);
}

// The index has to follow every kind of change: a new row, a new header on an old row, a new body
// and a deletion. After each change the old words must miss and the new ones hit.
TEST(MessageCache, FullTextSearchFollowsStoresUpdatesAndDeletes)
{
    const int account = 103;
    Store(account, kInbox, Header("1", "Alice Smith <alice@example.com>", "Quarterly invoice"), "Please pay soon");
    Store(account, kInbox, Header("2", "bob@example.net", "Lunch"), "Meet at the harbour cafe");
    // Contains both a and b as words, so the two operator searches below would find it if OR or
    // NEAR were taken as syntax.
    Store(account, kInbox, Header("3", "carol@example.org", "a and b"), "");

    EXPECT_EQ(SearchInboxUids(account, "alice@example.com"), std::vector<CString>{CString(L"1")});
    EXPECT_EQ(SearchInboxUids(account, "INVOICE"), std::vector<CString>{CString(L"1")});
    EXPECT_EQ(SearchInboxUids(account, "harbour cafe"), std::vector<CString>{CString(L"2")});
    // Message 2 has harbour and message 1 has invoice. All words must be in the same message, so
    // nothing is found.
    EXPECT_TRUE(SearchInboxUids(account, "harbour invoice").empty());
    // Operators typed by the user are words, not syntax.
    EXPECT_TRUE(SearchInboxUids(account, "a\" OR \"b").empty());
    // Taken as words, this asks for near as well as a and b, and message 3 has no near.
    EXPECT_TRUE(SearchInboxUids(account, "NEAR(a b) *").empty());

    ImapMailMessage renamed = Header("1", "Alice Smith <alice@example.com>", "Receipt");
    // No body is passed, so just the header changes: invoice leaves the index, receipt enters it,
    // and pay still matches through the body stored before.
    Store(account, kInbox, renamed);
    EXPECT_TRUE(SearchInboxUids(account, "invoice").empty());
    EXPECT_EQ(SearchInboxUids(account, "receipt"), std::vector<CString>{CString(L"1")});
    EXPECT_EQ(SearchInboxUids(account, "pay"), std::vector<CString>{CString(L"1")});

    CString error;
    // Replacing a body must also take its old words out of the index, or harbour would still lead
    // to a message that no longer says it.
    ASSERT_TRUE(
        StoreCachedMessageBody(account, kInbox, CString(L"2"), ImapMailBody{CString(L"Dinner instead"), 0}, error));
    EXPECT_TRUE(SearchInboxUids(account, "harbour").empty());
    EXPECT_EQ(SearchInboxUids(account, "dinner"), std::vector<CString>{CString(L"2")});

    ASSERT_TRUE(DeleteCachedMessages(account, kInbox, {CString(L"1"), CString(L"2")}, error));
    EXPECT_TRUE(SearchInboxUids(account, "receipt").empty());
    EXPECT_TRUE(SearchInboxUids(account, "dinner").empty());
}

// A query without a single word in it succeeds with no hits. It is answered without creating the
// folder's file, so a search in a folder that was never cached leaves nothing on disk.
TEST(MessageCache, PunctuationOnlySearchOpensNothing)
{
    const int account = 104;
    std::vector<ImapMailMessage> found;
    CString error;
    EXPECT_TRUE(SearchCachedMessages(account, CString(L"Fresh"), CString(L" !?\"*() "), found, error));
    EXPECT_TRUE(found.empty());
    EXPECT_FALSE(QFileInfo::exists(GetFolderCachePath(account, CString(L"Fresh")).q()));
}

// The store comes first so that the file is already set up when its index table is dropped. The
// search must then fail with a message, since an empty result would look like a search without
// hits.
TEST(MessageCache, SearchWithoutIndexTableFails)
{
    const int account = 105;
    const CString folder(L"NoIndex");
    CString error;
    Store(account, folder, Header("1", "a@b.c", "x"));
    CSqliteDatabase db;
    ASSERT_TRUE(db.Open(GetFolderCachePath(account, folder), 10000, false, error));
    ASSERT_TRUE(db.Exec("DROP TABLE folder_messages_fts;", error)) << error.ToStdString();
    // Closed before the search so that this connection cannot hold up the one the cache uses.
    db.Close();
    std::vector<ImapMailMessage> found;
    EXPECT_FALSE(SearchCachedMessages(account, folder, CString(L"x"), found, error));
    EXPECT_EQ(error, CString(L"Indexed search is not available for this cached folder."));
}

// Eight threads make the first use of the same folder file at once. The counter may rise by just
// one, so the setup is done a single time, and the eight rows show that no thread lost its store
// over it.
TEST(MessageCache, ConcurrentFirstOpensPrepareTheFileOnce)
{
    const int account = 106;
    const int before = CountPreparedFolderCaches();
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        // The loop variable t is copied because it changes while the threads run. The rest is
        // captured by reference, which holds because the threads are joined before those locals go
        // away. Each thread has its own error and inserted, and failures is atomic.
        threads.emplace_back([&, t] {
            CString error;
            int inserted = 0;
            if (!StoreCachedMessageHeader(account, kInbox, Header(std::to_string(t + 1).c_str(), "a@b.c", "s"),
                                          &inserted, error))
                ++failures;
        });
    }
    // The checks have to wait for the joins: until then the failure count can still rise and rows
    // can still be missing.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(CountPreparedFolderCaches(), before + 1);
    std::vector<ImapMailMessage> list;
    CString error;
    ASSERT_TRUE(LoadCachedMessages(account, kInbox, list, error));
    EXPECT_EQ(list.size(), 8u);
}

// Connections given back by one call serve the next: readers and writers on
// the same folder from several threads at once must never share one or see
// a half-written batch.
TEST(MessageCache, ThreadsReadingAndWritingOneFolderAtOnce)
{
    const int account = 107;
    const int perThread = 60;
    std::atomic<int> failures{0};
    std::atomic<int> tornReads{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < perThread; ++n) {
                CString error;
                int inserted = 0;
                // Gives the three writers ranges that do not overlap: 1 to 60, 1001 to 1060 and
                // 2001 to 2060. The folder must therefore end with 3 * 60 = 180 rows.
                const std::string uid = std::to_string(t * 1000 + n + 1);
                // UID 999999 is never stored here. The batch must pass over it without an error
                // and without starting a row for it, or the final count would be above 180.
                if (!StoreCachedMessageHeader(account, kInbox, Header(uid.c_str(), "a@b.c", "shared words"), &inserted,
                                              error)
                    || !SetCachedMessagesSeen(account, kInbox, {CString(uid), CString(L"999999")}, 1, error))
                    ++failures;
            }
        });
    }
    // Nothing is deleted while the threads run, so the number of rows can only grow and a load
    // must return at least as many as the search before it. The search has to come first: the
    // other way round, rows stored between the two calls would count as torn reads.
    threads.emplace_back([&] {
        for (int n = 0; n < 3 * perThread; ++n) {
            std::vector<ImapMailMessage> found;
            CString error;
            if (!SearchCachedMessages(account, kInbox, CString(L"shared words"), found, error))
                ++failures;
            std::vector<ImapMailMessage> list;
            if (!LoadCachedMessages(account, kInbox, list, error))
                ++failures;
            if (found.size() > list.size())
                ++tornReads; // the later load saw fewer rows than the search before it
        }
    });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(tornReads.load(), 0);
    std::vector<ImapMailMessage> list;
    CString error;
    ASSERT_TRUE(LoadCachedMessages(account, kInbox, list, error)) << error.ToStdString();
    ASSERT_EQ(list.size(), 3u * perThread);
    // Each writer marks its message right after storing it, so a single row with seen still 0
    // would mean that an update was lost among the threads.
    EXPECT_TRUE(std::all_of(list.begin(), list.end(), [](const ImapMailMessage& m) { return m.seen == 1; }));
}

// A folder file put in place from outside (a restore) is what the next call
// reads, not the file that an earlier call had open.
TEST(MessageCache, FileReplacedBetweenCallsIsReadAnew)
{
    const int account = 108;
    Store(account, kInbox, Header("1", "old@example.org", "before the restore"));
    const CString path = GetFolderCachePath(account, kInbox);
    const QString saved = path.q() + QStringLiteral(".saved");
    {
        CSqliteDatabase db;
        CString error;
        ASSERT_TRUE(db.Open(path, 10000, false, error));
        // VACUUM INTO writes a complete copy to a new file, including content that is still in the
        // write-ahead log. Copying just the main file could miss that part.
        ASSERT_TRUE(db.Exec(CString(L"VACUUM INTO '") + CString(saved) + L"';", error)) << error.ToStdString();
    }
    // Message 2 is stored after the copy was made, so it tells the two files apart: it is in the
    // current one and not in the saved one.
    Store(account, kInbox, Header("2", "new@example.org", "after the backup"));
    EXPECT_EQ(SearchInboxUids(account, "after"), std::vector<CString>{CString(L"2")});

    // The -wal and -shm files belong to the old database, and SQLite could take them for those of
    // the restored one if they stayed. The main file must go too, because QFile::rename does not
    // overwrite an existing file.
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(path.q() + QLatin1String(suffix));
    ASSERT_TRUE(QFile::rename(saved, path.q()));
    EXPECT_TRUE(SearchInboxUids(account, "after").empty());
    std::vector<ImapMailMessage> list;
    CString error;
    ASSERT_TRUE(LoadCachedMessages(account, kInbox, list, error)) << error.ToStdString();
    EXPECT_EQ(Uids(list), std::vector<CString>{CString(L"1")});
}

// Follows a message with one plain and one blocked attachment through storing, release, return to
// quarantine and deletion.
TEST(MessageCache, AttachmentsQuarantineAndDeletion)
{
    const int account = 107;
    Store(account, kInbox, Header("7", "mal@evil.test", "Invoice"));
    std::vector<ImapMailAttachment> attachments(2);
    attachments[0].fileName = CString(L"a.txt");
    attachments[0].contentType = CString(L"text/plain");
    attachments[0].data = "hello";
    attachments[1].fileName = CString(L"run.exe");
    attachments[1].contentType = CString(L"application/x-msdownload");
    // The blocked attachment carries no data, just the path of its quarantined copy. That is why
    // its size reads back as 0 further down.
    attachments[1].securityBlocked = 1;
    attachments[1].securityDetails = CString(L"- Executable file type.");
    attachments[1].quarantinePath = CString(L"/q/run.exe");
    CString error;
    ASSERT_TRUE(StoreCachedAttachments(account, kInbox, CString(L"7"), attachments, error));

    std::vector<ImapMailAttachment> loaded;
    int any = 0;
    // This load gives names, types and sizes without the content: size is 5 for hello while data
    // stays empty. The full load that follows fills data as well.
    ASSERT_TRUE(LoadCachedAttachmentInfo(account, kInbox, CString(L"7"), loaded, &any, error));
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(any, 1);
    EXPECT_EQ(loaded[0].size, 5u);
    EXPECT_TRUE(loaded[0].data.isEmpty());
    ASSERT_TRUE(LoadCachedAttachments(account, kInbox, CString(L"7"), loaded, &any, error));
    EXPECT_EQ(loaded[0].data, QByteArray("hello"));
    EXPECT_EQ(loaded[1].size, 0u);
    EXPECT_EQ(loaded[1].securityBlocked, 1);

    std::vector<QuarantinedAttachment> quarantine;
    ASSERT_TRUE(LoadQuarantinedAttachments(account, kInbox, quarantine, error));
    ASSERT_EQ(quarantine.size(), 1u);
    // The index counts from 0 within the message, so run.exe is 1. The plain a.txt is not listed.
    EXPECT_EQ(quarantine[0].attachmentIndex, 1);
    EXPECT_EQ(quarantine[0].messageSubject, CString(L"Invoice"));
    // Release takes the attachment off the quarantine list but keeps its row, which is why it can
    // be returned to quarantine below.
    ASSERT_TRUE(MarkAttachmentReleased(quarantine[0], nullptr, error));
    ASSERT_TRUE(LoadQuarantinedAttachments(account, kInbox, quarantine, error));
    EXPECT_TRUE(quarantine.empty());
    // Account, folder, UID and index are enough to find the attachment again, so a record filled
    // in by hand works like one loaded from the list.
    QuarantinedAttachment record;
    record.accountId = account;
    record.folderPath = kInbox;
    record.uid = CString(L"7");
    record.attachmentIndex = 1;
    ASSERT_TRUE(MarkAttachmentRequarantined(record, CString(L"/q/again.exe"), error));
    ASSERT_TRUE(LoadCachedAttachmentInfo(account, kInbox, CString(L"7"), loaded, &any, error));
    // Notes are added on new lines below the first reason, so the history of the attachment stays
    // readable. The path, in contrast, is replaced by the new one.
    EXPECT_EQ(loaded[1].securityDetails,
              CString(L"- Executable file type.\nQuarantine record updated.\nRelease undone; returned to quarantine."));
    EXPECT_EQ(loaded[1].quarantinePath, CString(L"/q/again.exe"));

    // Deleting the message takes its attachments along. Loading them afterwards succeeds with an
    // empty list, while a release fails because there is no row left to update.
    ASSERT_TRUE(DeleteCachedMessage(account, kInbox, CString(L"7"), error));
    ASSERT_TRUE(LoadCachedAttachments(account, kInbox, CString(L"7"), loaded, &any, error));
    EXPECT_TRUE(loaded.empty());
    EXPECT_FALSE(MarkAttachmentReleased(record, nullptr, error));
    EXPECT_TRUE(error.q().startsWith(QStringLiteral("SQLite error: ")));
    // An empty UID is refused as a wrong call, unlike an unknown UID, which just gives an empty
    // list.
    EXPECT_FALSE(LoadCachedAttachments(account, kInbox, CString(L""), loaded, &any, error));
    EXPECT_EQ(error, CString(L"Cannot load e-mail attachments without a UID."));
}

TEST(MessageCache, HasAttachmentFlagUpdatesTheRowOrStartsOne)
{
    const int account = 1;
    Store(account, kInbox, Header("5", "a@example.org", "Files"));
    CString error;
    // Reads the flag back through the folder list, as a caller showing the folder would. It
    // returns -1 if there is no row, so that a missing message cannot pass for one with the flag
    // at 0.
    auto flagOf = [&](const char* uid) {
        std::vector<ImapMailMessage> list;
        EXPECT_TRUE(LoadCachedMessages(account, kInbox, list, error)) << error.ToStdString();
        for (const ImapMailMessage& m : list) {
            if (m.uid == CString(uid))
                return m.hasAttachments;
        }
        return -1;
    };
    ASSERT_TRUE(SetCachedHasAttachment(account, kInbox, CString(L"5"), 1, error)) << error.ToStdString();
    EXPECT_EQ(flagOf("5"), 1);
    ASSERT_TRUE(SetCachedHasAttachment(account, kInbox, CString(L"5"), 0, error)) << error.ToStdString();
    EXPECT_EQ(flagOf("5"), 0);
    // Changing the flag must leave the search index intact, so the message is still found by its
    // subject.
    EXPECT_EQ(SearchInboxUids(account, "Files"), std::vector<CString>{CString(L"5")});

    // A body fetched before its header: the flag starts the row, and any
    // non-zero value reads back as 1.
    ASSERT_TRUE(SetCachedHasAttachment(account, kInbox, CString(L"9"), 7, error)) << error.ToStdString();
    EXPECT_EQ(flagOf("9"), 1);
    // Starts at -1 so that the 0 checked below must come from the store. It is 0 because the flag
    // has already made the row for UID 9.
    int inserted = -1;
    ASSERT_TRUE(StoreCachedMessageHeader(account, kInbox, Header("9", "b@example.org", "Later"), &inserted, error));
    EXPECT_EQ(inserted, 0);
    EXPECT_EQ(flagOf("9"), 0); // the header's own flag wins

    EXPECT_FALSE(SetCachedHasAttachment(account, kInbox, CString(L""), 1, error));
    EXPECT_EQ(error, CString(L"Cannot update an e-mail attachment flag without a UID."));
}

// Checks the fields that matter for authentication and threading, which the other tests do not
// read back. The same variable is used for each load, so a value left over from an earlier message
// would show.
TEST(MessageCache, OneHeaderIsReadBackWhole)
{
    const int account = 1;
    ImapMailMessage signed_ = Header("3", "bank@example.com", "Statement");
    signed_.authenticationResults = CString(L"mx.example.org; spf=pass smtp.mailfrom=example.com; dkim=pass");
    signed_.messageId = CString(L"<s3@example.com>");
    signed_.inReplyTo = CString(L"<s2@example.com>");
    signed_.references = CString(L"<s1@example.com> <s2@example.com>");
    signed_.threadKey = CString(L"<s1@example.com>");
    Store(account, kInbox, signed_);
    // Has no authentication results. Read right after message 3, it must give an empty text and
    // not the results of that message.
    Store(account, kInbox, Header("4", "x@example.com", "Unsigned"));

    ImapMailMessage read;
    CString error;
    ASSERT_TRUE(LoadCachedMessageHeader(account, kInbox, CString(L"3"), read, error)) << error.ToStdString();
    EXPECT_EQ(read.uid, CString(L"3"));
    EXPECT_EQ(read.subject, signed_.subject);
    EXPECT_EQ(read.authenticationResults, signed_.authenticationResults);
    EXPECT_EQ(read.messageId, signed_.messageId);
    EXPECT_EQ(read.inReplyTo, signed_.inReplyTo);
    EXPECT_EQ(read.references, signed_.references);
    EXPECT_EQ(read.threadKey, signed_.threadKey);
    ASSERT_TRUE(LoadCachedMessageHeader(account, kInbox, CString(L"4"), read, error));
    EXPECT_EQ(read.uid, CString(L"4"));
    EXPECT_EQ(read.authenticationResults, CString(L""));
    // An unknown message leaves the header empty and is no failure.
    ASSERT_TRUE(LoadCachedMessageHeader(account, kInbox, CString(L"404"), read, error));
    EXPECT_TRUE(read.uid.IsEmpty());
    // UID 3 exists in the inbox but not in Archive. A UID is unique only within its folder, so the
    // load must compare the folder too.
    ASSERT_TRUE(LoadCachedMessageHeader(account, CString(L"Archive"), CString(L"3"), read, error));
    EXPECT_TRUE(read.uid.IsEmpty());

    // A later header store replaces the results.
    signed_.authenticationResults = CString(L"mx.example.org; dkim=fail");
    Store(account, kInbox, signed_);
    ASSERT_TRUE(LoadCachedMessageHeader(account, kInbox, CString(L"3"), read, error));
    EXPECT_EQ(read.authenticationResults, CString(L"mx.example.org; dkim=fail"));
}

TEST(MessageCache, BatchedFlagsAndUnreadCount)
{
    const int account = 108;
    for (const char* uid : {"1", "2", "3"})
        Store(account, kInbox, Header(uid, "a@b.c", "s"));
    CString error;
    // UID 99 is not cached and must not stop the batch. With 1 and 3 marked as seen, UID 2 is the
    // one unread message left.
    ASSERT_TRUE(SetCachedMessagesSeen(account, kInbox, {CString(L"1"), CString(L"3"), CString(L"99")}, 1, error));
    ASSERT_TRUE(SetCachedMessagesFlagged(account, kInbox, {CString(L"2")}, 1, error));
    int unread = -1;
    ASSERT_TRUE(CountCachedUnread(account, kInbox, &unread, error));
    EXPECT_EQ(unread, 1);
    ASSERT_TRUE(SetCachedFolderSeen(account, kInbox, 1, error));
    ASSERT_TRUE(CountCachedUnread(account, kInbox, &unread, error));
    EXPECT_EQ(unread, 0);
    std::vector<ImapMailMessage> list;
    ASSERT_TRUE(LoadCachedMessages(account, kInbox, list, error));
    // The list runs 3, 2, 1, so position 1 is UID 2. Marking the whole folder as seen has not
    // touched its flag.
    EXPECT_EQ(list[1].flagged, 1);
    // An empty batch succeeds because there is nothing to do, whereas account 0 is refused with a
    // message.
    EXPECT_TRUE(SetCachedMessagesSeen(account, kInbox, {}, 1, error));
    EXPECT_FALSE(CountCachedUnread(0, kInbox, &unread, error));
    EXPECT_EQ(error, CString(L"Cannot count unread e-mails without an account and folder."));

    // The count reads the flags index, not every row of a large folder: a
    // new file has the index from the start.
    CSqliteDatabase db;
    ASSERT_TRUE(OpenFolderCache(account, kInbox, db, error)) << error.ToStdString();
    // EXPLAIN QUERY PLAN describes the query without running it, so the two placeholders need no
    // values. The readable description is in the last of its four columns, number 3 counted from
    // 0.
    CSqliteStatement plan = db.Prepare("EXPLAIN QUERY PLAN SELECT COUNT(*) FROM folder_messages WHERE account_id = ? "
                                       "AND folder_path = ? AND seen = 0;",
                                       error);
    ASSERT_TRUE(plan.IsValid()) << error.ToStdString();
    CString steps;
    while (plan.Step(error) == CSqliteStatement::StepResult::Row)
        steps += plan.ColumnText(3) + L"\n";
    // A covering index holds all columns the query needs, so the count is made without reading the
    // table. Renaming the index, or taking one of the three columns out of it, makes this check
    // fail.
    EXPECT_TRUE(steps.q().contains(QStringLiteral("USING COVERING INDEX ix_folder_messages_flags")))
        << steps.ToStdString();
}

TEST(MessageCache, UidValidityIsKeptPerFolderAndClearingEmptiesTheFolder)
{
    const int account = 109;
    CString error;
    CString validity;
    // Both outputs start with values that cannot be right, 99 and -1, so the zeros below prove
    // that a folder without saved state has them written. The load itself still succeeds.
    std::uint32_t completeThrough = 99;
    int found = -1;
    ASSERT_TRUE(LoadCachedFolderSyncState(account, kInbox, validity, completeThrough, &found, error));
    EXPECT_EQ(found, 0);
    EXPECT_EQ(completeThrough, 0u);
    ASSERT_TRUE(SaveCachedFolderSyncState(account, kInbox, CString(L"1700000000"), 12, error));
    // The second save replaces the first, as there is one state per folder. 4000000000 lies above
    // 2147483647, so a signed 32-bit integer on the way to the database or back would spoil it.
    ASSERT_TRUE(SaveCachedFolderSyncState(account, kInbox, CString(L"1700000001"), 4000000000u, error));
    ASSERT_TRUE(LoadCachedFolderSyncState(account, kInbox, validity, completeThrough, &found, error));
    EXPECT_EQ(found, 1);
    EXPECT_EQ(validity, CString(L"1700000001"));
    EXPECT_EQ(completeThrough, 4000000000u);

    Store(account, kInbox, Header("1", "a@b.c", "gone soon"));
    // Has the same UID as the inbox message, so clearing by UID or account alone would wrongly
    // remove this one too.
    Store(account, CString(L"Other"), Header("1", "a@b.c", "stays"));
    ASSERT_TRUE(StoreCachedAttachments(account, kInbox, CString(L"1"), std::vector<ImapMailAttachment>(1), error));
    ASSERT_TRUE(ClearCachedFolder(account, kInbox, error));
    std::vector<ImapMailMessage> list;
    ASSERT_TRUE(LoadCachedMessages(account, kInbox, list, error));
    EXPECT_TRUE(list.empty());
    std::vector<ImapMailAttachment> attachments;
    // The pointer for the has-any flag may be null if the caller does not need it.
    ASSERT_TRUE(LoadCachedAttachments(account, kInbox, CString(L"1"), attachments, nullptr, error));
    EXPECT_TRUE(attachments.empty());
    EXPECT_TRUE(SearchInboxUids(account, "gone").empty());
    ASSERT_TRUE(LoadCachedMessages(account, CString(L"Other"), list, error));
    EXPECT_EQ(list.size(), 1u);
}

TEST(MessageCacheFiles, FolderAndAccountNames)
{
    // Characters that cannot be part of a file name turn into an underscore, and a run of them
    // into a single one: the two backslashes in the third name give one. A name with nothing
    // usable left falls back to MailFolder. Leading dots and slashes are dropped, so a folder name
    // cannot lead out of the account's folder.
    EXPECT_EQ(GetFolderCacheFileName(CString(L"INBOX/Work")), CString(L"INBOX_Work.db.sqlite"));
    EXPECT_EQ(GetFolderCacheFileName(CString(L"  /  ")), CString(L"MailFolder.db.sqlite"));
    EXPECT_EQ(GetFolderCacheFileName(CString(L"a\\\\b:c")), CString(L"a_b_c.db.sqlite"));
    EXPECT_EQ(GetFolderCacheFileName(CString(L"../../etc")), CString(L"etc.db.sqlite"));

    // WORK differs from Work only in case, so the address is not repeated after the name. The name
    // of 120 letters is cut to 96, but the account number behind it stays whole. Account 114 has
    // no row and gets a general name. The temporary string behind c_str() lives until this
    // statement ends, which is long enough for the call.
    WriteAccounts({{111, "Work", "WORK"}, {112, "Home", "me@home.test"}, {113, std::string(120, 'x').c_str(), ""}});
    EXPECT_EQ(GetAccountCacheFolderName(111), CString(L"Work - Account 111"));
    EXPECT_EQ(GetAccountCacheFolderName(112), CString(L"Home - me@home.test - Account 112"));
    EXPECT_EQ(GetAccountCacheFolderName(113), CString(QString(96, QLatin1Char('x'))) + L" - Account 113");
    EXPECT_EQ(GetAccountCacheFolderName(114), CString(L"Mail Account - Account 114"));
}

// Both data folders have an account 1 with different names. A name remembered by account number
// alone would be wrong after the switch, so it has to go with the data folder it came from.
TEST(MessageCacheFiles, AccountNamesBelongToTheirOwnDataFolder)
{
    WriteAccounts({{1, "First", "first@example.org"}});
    EXPECT_EQ(GetAccountCacheFolderName(1), CString(L"First - first@example.org - Account 1"));

    // Another data folder is another cache, with accounts of its own.
    struct RestoreDataFolder
    {
        // The destructor puts the variable back even if an assert leaves the test early. Otherwise
        // later tests in the same process would go on using the other folder.
        QByteArray original = qgetenv("LOCALAPPDATA");
        ~RestoreDataFolder() { qputenv("LOCALAPPDATA", original); }
    } restore;
    const QString other = TestFolders::Root() + QStringLiteral("/other");
    ASSERT_TRUE(QDir().mkpath(other));
    qputenv("LOCALAPPDATA", QFile::encodeName(other));
    WriteAccounts({{1, "Second", "second@example.org"}});
    EXPECT_EQ(GetAccountCacheFolderName(1), CString(L"Second - second@example.org - Account 1"));

    // Set back here already, to check that the first name returns. The destructor sets the same
    // value again, which changes nothing.
    qputenv("LOCALAPPDATA", restore.original);
    EXPECT_EQ(GetAccountCacheFolderName(1), CString(L"First - first@example.org - Account 1"));
}

TEST(MessageCacheFiles, LegacyAndRenamedAccountFoldersAreKept)
{
    WriteAccounts({{117, "Mine", "mine@example.org"}, {118, "New Name", "n@example.org"}});
    const CString databases = GetDatabasesFolder();
    ASSERT_TRUE(QDir().mkpath((databases + L"Account_117").q()));
    // An empty file is enough to show that the old folder is renamed with its content, rather than
    // left behind next to a new one.
    WriteFileBytes((databases + L"Account_117/INBOX.db.sqlite").q(), "");
    // A folder made while account 118 had another name holds its POP3 mail.
    ASSERT_TRUE(QDir().mkpath((databases + L"Old Name - Account 118").q()));

    CString error;
    const CString folder117 = EnsureAccountCacheFolder(117, error);
    EXPECT_EQ(folder117, databases + L"Mine - mine@example.org - Account 117/");
    EXPECT_TRUE(QFileInfo::exists((folder117 + L"INBOX.db.sqlite").q()));
    EXPECT_FALSE(QFileInfo::exists((databases + L"Account_117").q()));
    // The folder is recognised by the account number at its end. It keeps its old name, because a
    // second folder under the new name would start empty and the stored mail would seem lost.
    EXPECT_EQ(EnsureAccountCacheFolder(118, error), databases + L"Old Name - Account 118/");
}

TEST(MessageCacheFiles, OldFilesAreUpgradedAndIndexed)
{
    const int account = 119;
    const CString path = GetFolderCachePath(account, kInbox);
    {
        CSqliteDatabase db;
        CString error;
        ASSERT_TRUE(db.Open(path, 10000, false, error));
        // This older layout has no columns for seen, category or size and no search table. The
        // cache has to add what it needs without losing the row for UID 3.
        ASSERT_TRUE(db.Exec(
            "CREATE TABLE folder_messages (id INTEGER PRIMARY KEY AUTOINCREMENT, account_id INTEGER NOT "
            "NULL, folder_path TEXT NOT NULL, uid TEXT NOT NULL, sender TEXT, recipient TEXT, subject "
            "TEXT, message_date TEXT, created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, updated_at TEXT NOT NULL "
            "DEFAULT CURRENT_TIMESTAMP, UNIQUE(account_id, folder_path, uid));"
            "CREATE TABLE message_attachments (id INTEGER PRIMARY KEY AUTOINCREMENT, account_id INTEGER "
            "NOT NULL, folder_path TEXT NOT NULL, uid TEXT NOT NULL, attachment_index INTEGER NOT NULL, "
            "file_name TEXT, content_type TEXT, content_id TEXT, is_inline INTEGER NOT NULL DEFAULT 0, "
            "data BLOB, created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, updated_at TEXT NOT NULL DEFAULT "
            "CURRENT_TIMESTAMP);"
            "INSERT INTO folder_messages (account_id, folder_path, uid, sender, subject) VALUES (119, "
            "'INBOX', '3', 'old@example.com', 'Legacy subject');",
            error))
            << error.ToStdString();
    }
    // The first cache call to open this file is a search, so the upgrade must happen on opening
    // and must index rows that were there before the index was.
    EXPECT_EQ(SearchInboxUids(account, "legacy"), std::vector<CString>{CString(L"3")});
    std::vector<ImapMailMessage> list;
    CString error;
    ASSERT_TRUE(LoadCachedMessages(account, kInbox, list, error));
    ASSERT_EQ(list.size(), 1u);
    // A row from before there were categories reads as -1, which keeps it apart from a real
    // category such as 0.
    EXPECT_EQ(list[0].category, -1);
    // Storing a body proves that the upgraded file can be written as well, and that new words
    // reach the index.
    ASSERT_TRUE(StoreCachedMessageBody(account, kInbox, CString(L"3"), ImapMailBody{CString(L"Fresh words"), 0}, error))
        << error.ToStdString();
    EXPECT_EQ(SearchInboxUids(account, "fresh words"), std::vector<CString>{CString(L"3")});
}

TEST(MessageCacheMaintenance, AnalysisFindsLargeMessagesAndDuplicatesPerFolder)
{
    WriteAccounts({{121, "Analysed", "a@example.org"}});
    const int account = 121;
    ImapMailMessage big = Header("1", "big@example.com", "Huge");
    // 20 * 1048576 bytes are shown as 20.0 MB, above the 10 MB from which the report calls a
    // message large. The copy has 1 MB and stays below.
    big.size = 20u * 1048576u;
    big.messageId = CString(L"<Same@x>");
    Store(account, kInbox, big);
    ImapMailMessage copy = Header("2", "big@example.com", "Copy");
    // Differs from the first id only in case and outer spaces, and must still count as the same
    // message.
    copy.messageId = CString(L" <same@X> ");
    copy.size = 1048576;
    Store(account, kInbox, copy);
    ImapMailMessage elsewhere = copy;
    // The same id in another folder is not a duplicate, because folders are compared within
    // themselves. The report must say 1, not 2.
    Store(account, CString(L"Archive"), elsewhere);

    CString report;
    CString error;
    // With true as first argument the duplicates are also removed. The message count of 3 and the
    // list of large messages still describe the cache as it was found, so the removed UID 1 is
    // named in them.
    ASSERT_TRUE(AnalyzeMailCache(true, report, error));
    EXPECT_TRUE(report.q().contains(QStringLiteral("Messages: 3\r\n"))) << report.ToStdString();
    EXPECT_TRUE(report.q().contains(QStringLiteral("Large messages (10 MB or more): 1 (20.0 MB)")));
    // The 20.0 MB are the size of UID 1, the message that goes. UID 2 is kept although it is the
    // smaller one.
    EXPECT_TRUE(report.q().contains(QStringLiteral("Cached duplicates: 1\r\nRecoverable duplicate data: 20.0 MB")));
    EXPECT_TRUE(report.q().contains(QStringLiteral("Duplicates removed: 1")));
    EXPECT_TRUE(report.q().endsWith(QStringLiteral("Large messages:\r\n  20.0 MB  big@example.com — Huge")));
    std::vector<ImapMailMessage> list;
    ASSERT_TRUE(LoadCachedMessages(account, kInbox, list, error));
    EXPECT_EQ(Uids(list), std::vector<CString>{CString(L"2")});
}

TEST(MessageCacheRepair, BodiesAreRepairedOnlyWhereMisdecoded)
{
    // U+FFFD marks a character that was lost in decoding. Between two letters it becomes an
    // apostrophe, standing alone between spaces it goes along with one space, and in the third
    // case the stray space before the m goes too.
    EXPECT_EQ(RepairCachedBodyText(CString(u"don\uFFFDt")), CString(L"don't"));
    EXPECT_EQ(RepairCachedBodyText(CString(u"a \uFFFD b")), CString(L"a b"));
    EXPECT_EQ(RepairCachedBodyText(CString(u"I\uFFFD m here")), CString(L"I'm here"));
    EXPECT_EQ(RepairCachedBodyText(CString(L"visit some of London town. I m")),
              CString(L"visit some of London town. I m"));
}

// A folder read in shares by several threads: every row in exactly one
// share; the newest rows come in storage order, newest first.
TEST(MessageCacheRead, SharesHoldEveryRowOnceAndTheLatestAreTheNewest)
{
    std::vector<ImapMailMessage> headers;
    for (int n = 1; n <= 9000; ++n) {
        ImapMailMessage m;
        m.uid = CString::Formatted("%d", n);
        m.subject = CString::Formatted("Message %d", n);
        headers.push_back(m);
    }
    CString error;
    ASSERT_TRUE(StoreCachedMessageHeaders(3, "INBOX", headers, nullptr, error)) << error.ToStdString();
    for (const int parts : {1, 2, 3}) {
        // A multiset keeps repeated UIDs, so the two checks below differ: 9000 entries show that
        // the shares add up to the folder, and 9000 distinct ones show that no row was read twice
        // in place of another.
        std::multiset<QString> read;
        for (int part = 0; part < parts; ++part)
            ASSERT_TRUE(ForEachCachedMessage(
                3, "INBOX",
                [&](ImapMailMessage&& m) {
                    read.insert(m.uid.q());
                    return true;
                },
                error, part, parts))
                << error.ToStdString();
        EXPECT_EQ(read.size(), 9000u) << parts << " parts";
        EXPECT_EQ(std::set<QString>(read.begin(), read.end()).size(), 9000u) << parts << " parts";
    }
    // Stopping early says so without an error.
    int taken = 0;
    // On the tenth message ++taken < 10 is false and the reading stops. The call then returns
    // false as it does on failure, so a caller has to look at error to tell the two apart.
    EXPECT_FALSE(ForEachCachedMessage(
        3, "INBOX", [&](ImapMailMessage&&) { return ++taken < 10; }, error));
    EXPECT_TRUE(error.IsEmpty());
    EXPECT_EQ(taken, 10);

    std::vector<ImapMailMessage> latest;
    ASSERT_TRUE(LoadLatestCachedMessages(3, "INBOX", 3, latest, error));
    ASSERT_EQ(latest.size(), 3u);
    // The limit of 3 gives 9000, 8999 and 8998, so the newest rows are taken and not the first
    // three stored.
    EXPECT_EQ(latest[0].uid, CString("9000"));
    EXPECT_EQ(latest[2].uid, CString("8998"));
}
