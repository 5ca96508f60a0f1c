#include "mail/backend/MessageCache.h"

#include "mail/backend/ImapSession.h"
#include "mail/backend/MessageCacheBatch.h"
#include "mail/backend/MessageCacheHealth.h"
#include "mail/backend/MessageCacheStatements.h"
#include "mail/security/QuarantineFiles.h"
#include "platform/Sqlite.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace {

// The header fields a store writes, bound from `first` on in this order:
// sender, recipient, subject, date, size, seen, flagged, has_attachment,
// authentication_results, message_id, in_reply_to, message_references,
// thread_id.
void BindHeaderFields(CSqliteStatement& s, int first, const ImapMailMessage& m)
{
    s.BindText(first, m.sender);
    s.BindText(first + 1, m.recipients);
    s.BindText(first + 2, m.subject);
    s.BindText(first + 3, m.date);
    s.BindInt64(first + 4, static_cast<std::int64_t>(m.size));
    s.BindInt(first + 5, m.seen ? 1 : 0);
    s.BindInt(first + 6, m.flagged ? 1 : 0);
    s.BindInt(first + 7, m.hasAttachments ? 1 : 0);
    s.BindText(first + 8, m.authenticationResults);
    s.BindText(first + 9, m.messageId);
    s.BindText(first + 10, m.inReplyTo);
    s.BindText(first + 11, m.references);
    s.BindText(first + 12, m.threadKey);
}

// One prepared statement for a list of UIDs, in one write transaction.
bool RunBatch(int accountId, const CString& folderPath, const std::vector<CString>& uids,
              const std::vector<const char*>& statements, const std::function<void(CSqliteStatement&)>& bindFirst,
              int keyIndex, CString& error)
{
    if (uids.empty())
        return true;
    CSqliteDatabase db;
    if (!OpenFolderCache(accountId, folderPath, db, error))
        return false;
    return RunInSqliteTransaction(db, error, [&] {
        std::vector<CSqliteStatement> prepared;
        for (const char* sql : statements) {
            prepared.push_back(db.Prepare(sql, error));
            if (!prepared.back().IsValid())
                return false;
        }
        for (const CString& uid : uids) {
            for (CSqliteStatement& s : prepared) {
                if (bindFirst)
                    bindFirst(s);
                BindCacheKey(s, keyIndex, accountId, folderPath, uid);
                if (!s.Run(error))
                    return false;
                s.Reset();
            }
        }
        return true;
    });
}

} // namespace

namespace {

const char kInsertAttachmentSql[] =
    "INSERT INTO message_attachments (account_id, folder_path, uid, attachment_index, file_name, content_type, "
    "content_id, is_inline, data, security_blocked, security_details, quarantine_path, updated_at) VALUES (?, ?, ?, "
    "?, ?, ?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP);";

// Binds one attachment row of kInsertAttachmentSql.
void BindAttachmentRow(CSqliteStatement& insert, int accountId, const CString& folderPath, const CString& uid,
                       int index, const ImapMailAttachment& a)
{
    BindCacheKey(insert, 1, accountId, folderPath, uid);
    insert.BindInt(4, index);
    insert.BindText(5, a.fileName);
    insert.BindText(6, a.contentType);
    insert.BindText(7, a.contentId);
    insert.BindInt(8, a.isInline ? 1 : 0);
    // The bytes are read in place: the caller keeps them until the row is
    // written and the statement reset.
    insert.BindBlobUnowned(9, a.data);
    insert.BindInt(10, a.securityBlocked ? 1 : 0);
    insert.BindText(11, a.securityDetails);
    insert.BindText(12, ToStoredQuarantinePath(a.quarantinePath));
}

// The quarantined files of attachment rows a committed transaction wrote
// take their final names.
void CompleteQuarantineFiles(const std::vector<CString>& paths)
{
    for (const CString& path : paths)
        CompleteQuarantineFile(path);
}

const char kInsertHeaderSql[] = "INSERT OR IGNORE INTO folder_messages (account_id, folder_path, uid, sender, "
                                "recipient, subject, message_date, size, seen, flagged, has_attachment, "
                                "authentication_results, message_id, in_reply_to, message_references, thread_id, "
                                "category, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                                "CURRENT_TIMESTAMP);";

// Inserts the header, or updates the row the folder holds for its UID (the
// seen flag kept once set).
bool StoreHeaderRow(CSqliteDatabase& db, CSqliteStatement& insert, int accountId, const CString& folderPath,
                    const ImapMailMessage& m, int* inserted, CString& error)
{
    if (inserted)
        *inserted = 0;
    if (m.uid.IsEmpty()) {
        error = CString(L"Cannot store an e-mail without a UID.");
        return false;
    }
    insert.Reset();
    BindCacheKey(insert, 1, accountId, folderPath, m.uid);
    BindHeaderFields(insert, 4, m);
    insert.BindInt(17, m.category);
    if (!insert.Run(error))
        return false;
    if (db.Changes() > 0) {
        if (inserted)
            *inserted = 1;
        return true;
    }
    return RunCacheKeyedUpdate(
        db,
        "UPDATE folder_messages SET sender = ?, recipient = ?, subject = ?, message_date = ?, size = ?, seen = CASE "
        "WHEN "
        "seen <> 0 THEN seen ELSE ? END, flagged = ?, has_attachment = ?, authentication_results = ?, message_id = ?, "
        "in_reply_to = ?, message_references = ?, thread_id = ?, updated_at = CURRENT_TIMESTAMP WHERE account_id = ? "
        "AND "
        "folder_path = ? AND uid = ?;",
        [&](CSqliteStatement& st) { BindHeaderFields(st, 1, m); }, 14, accountId, folderPath, m.uid, nullptr, error);
}

} // namespace

bool StoreCachedMessageHeader(int accountId, const CString& folderPath, const ImapMailMessage& m, int* inserted,
                              CString& error)
{
    if (inserted)
        *inserted = 0;
    if (m.uid.IsEmpty()) {
        error = CString(L"Cannot store an e-mail without a UID.");
        return false;
    }
    CachedFolderQuery query;
    if (!PrepareCachedFolderQuery(accountId, folderPath, kInsertHeaderSql, query, error))
        return false;
    return StoreHeaderRow(query.db, query.statement, accountId, folderPath, m, inserted, error);
}

bool StoreCachedMessageHeaders(int accountId, const CString& folderPath, const std::vector<ImapMailMessage>& messages,
                               std::vector<int>* inserted, CString& error)
{
    if (inserted)
        inserted->assign(messages.size(), 0);
    if (messages.empty())
        return true;
    CachedFolderQuery query;
    if (!PrepareCachedFolderQuery(accountId, folderPath, kInsertHeaderSql, query, error))
        return false;
    CSqliteTransaction transaction(query.db);
    if (!transaction.Begun(error))
        return false;
    std::vector<int> rows(messages.size(), 0);
    for (std::size_t i = 0; i < messages.size(); ++i)
        if (!StoreHeaderRow(query.db, query.statement, accountId, folderPath, messages[i], &rows[i], error))
            return false;
    query.statement = CSqliteStatement();
    if (!transaction.Commit(error))
        return false;
    if (inserted)
        *inserted = std::move(rows);
    return true;
}

bool StoreCachedMessageBody(int accountId, const CString& folderPath, const CString& uid, const ImapMailBody& body,
                            CString& error)
{
    if (uid.IsEmpty()) {
        error = CString(L"Cannot store an e-mail body without a UID.");
        return false;
    }
    const CString text = RepairCachedBodyText(body.text);
    CSqliteDatabase db;
    if (!OpenFolderCache(accountId, folderPath, db, error))
        return false;
    int changed = 0;
    auto bindBody = [&](CSqliteStatement& s) {
        s.BindText(1, text.IsNull() ? CString(L"") : text);
        s.BindInt(2, body.format);
    };
    if (!RunCacheKeyedUpdate(
            db,
            "UPDATE folder_messages SET body_content = ?, body_format = ?, updated_at = CURRENT_TIMESTAMP "
            "WHERE account_id = ? AND folder_path = ? AND uid = ?;",
            bindBody, 3, accountId, folderPath, uid, &changed, error))
        return false;
    if (changed > 0)
        return true;
    CSqliteStatement insert = db.Prepare("INSERT OR IGNORE INTO folder_messages (account_id, folder_path, uid, "
                                         "body_content, body_format, updated_at) VALUES (?, ?, ?, ?, ?, "
                                         "CURRENT_TIMESTAMP);",
                                         error);
    if (!insert.IsValid())
        return false;
    BindCacheKey(insert, 1, accountId, folderPath, uid);
    insert.BindText(4, text.IsNull() ? CString(L"") : text);
    insert.BindInt(5, body.format);
    return insert.Run(error);
}

bool StoreCachedAttachments(int accountId, const CString& folderPath, const CString& uid,
                            const std::vector<ImapMailAttachment>& attachments, CString& error)
{
    if (uid.IsEmpty()) {
        error = CString(L"Cannot store e-mail attachments without a UID.");
        return false;
    }
    CSqliteDatabase db;
    if (!OpenFolderCache(accountId, folderPath, db, error))
        return false;
    std::vector<CString> quarantined;
    const bool stored = RunInSqliteTransaction(db, error, [&] {
        if (!RunCacheKeyedUpdate(
                db, "DELETE FROM message_attachments WHERE account_id = ? AND folder_path = ? AND uid = ?;", {}, 1,
                accountId, folderPath, uid, nullptr, error))
            return false;
        CSqliteStatement insert = db.Prepare(kInsertAttachmentSql, error);
        if (!insert.IsValid())
            return false;
        for (size_t i = 0; i < attachments.size(); ++i) {
            const ImapMailAttachment& a = attachments[i];
            BindAttachmentRow(insert, accountId, folderPath, uid, static_cast<int>(i), a);
            if (!insert.Run(error))
                return false;
            // A message deleted meanwhile takes no rows (nor files).
            if (db.Changes() > 0 && !a.quarantinePath.IsEmpty())
                quarantined.push_back(a.quarantinePath);
            insert.Reset();
        }
        return true;
    });
    if (stored)
        CompleteQuarantineFiles(quarantined);
    return stored;
}

bool SetCachedHasAttachment(int accountId, const CString& folderPath, const CString& uid, int hasAttachment,
                            CString& error)
{
    if (uid.IsEmpty()) {
        error = CString(L"Cannot update an e-mail attachment flag without a UID.");
        return false;
    }
    CSqliteDatabase db;
    if (!OpenFolderCache(accountId, folderPath, db, error))
        return false;
    const int flag = hasAttachment ? 1 : 0;
    int changed = 0;
    if (!RunCacheKeyedUpdate(
            db,
            "UPDATE folder_messages SET has_attachment = ?, updated_at = CURRENT_TIMESTAMP WHERE "
            "account_id = ? AND folder_path = ? AND uid = ?;",
            [&](CSqliteStatement& s) { s.BindInt(1, flag); }, 2, accountId, folderPath, uid, &changed, error))
        return false;
    if (changed > 0)
        return true;
    CSqliteStatement insert = db.Prepare("INSERT OR IGNORE INTO folder_messages (account_id, folder_path, uid, "
                                         "has_attachment, updated_at) VALUES (?, ?, ?, ?, CURRENT_TIMESTAMP);",
                                         error);
    if (!insert.IsValid())
        return false;
    BindCacheKey(insert, 1, accountId, folderPath, uid);
    insert.BindInt(4, flag);
    return insert.Run(error);
}

bool SetCachedMessageCategory(int accountId, const CString& folderPath, const CString& uid, int category,
                              CString& error)
{
    if (accountId < 1 || folderPath.IsEmpty() || uid.IsEmpty()) {
        error = CString(L"Cannot update an e-mail category without an account, folder, and UID.");
        return false;
    }
    CSqliteDatabase db;
    if (!OpenFolderCache(accountId, folderPath, db, error))
        return false;
    return RunCacheKeyedUpdate(
        db,
        "UPDATE folder_messages SET category = ?, updated_at = CURRENT_TIMESTAMP WHERE account_id = ? "
        "AND folder_path = ? AND uid = ?;",
        [&](CSqliteStatement& s) { s.BindInt(1, category); }, 2, accountId, folderPath, uid, nullptr, error);
}

bool SetCachedMessageSeen(int accountId, const CString& folderPath, const CString& uid, int seen, CString& error)
{
    if (uid.IsEmpty()) {
        error = CString(L"Cannot update an e-mail viewed flag without a UID.");
        return false;
    }
    CSqliteDatabase db;
    if (!OpenFolderCache(accountId, folderPath, db, error))
        return false;
    return RunCacheKeyedUpdate(
        db,
        "UPDATE folder_messages SET seen = ?, updated_at = CURRENT_TIMESTAMP WHERE account_id = ? AND "
        "folder_path = ? AND uid = ?;",
        [&](CSqliteStatement& s) { s.BindInt(1, seen ? 1 : 0); }, 2, accountId, folderPath, uid, nullptr, error);
}

bool SetCachedFolderSeen(int accountId, const CString& folderPath, int seen, CString& error)
{
    if (folderPath.IsEmpty()) {
        error = CString(L"Cannot update e-mail viewed flags without a folder.");
        return false;
    }
    CachedFolderQuery query;
    if (!PrepareCachedFolderQuery(accountId, folderPath,
                                  "UPDATE folder_messages SET seen = ?, updated_at = CURRENT_TIMESTAMP WHERE "
                                  "account_id = ? AND folder_path = ?;",
                                  query, error))
        return false;
    CSqliteStatement& update = query.statement;
    update.BindInt(1, seen ? 1 : 0);
    update.BindInt(2, accountId);
    update.BindText(3, folderPath);
    return update.Run(error);
}

bool SetCachedMessagesFlagged(int accountId, const CString& folderPath, const std::vector<CString>& uids, int flagged,
                              CString& error)
{
    return RunBatch(
        accountId, folderPath, uids,
        {"UPDATE folder_messages SET flagged = ?, updated_at = CURRENT_TIMESTAMP WHERE account_id = ? AND "
         "folder_path = ? AND uid = ?;"},
        [&](CSqliteStatement& s) { s.BindInt(1, flagged ? 1 : 0); }, 2, error);
}

bool SetCachedMessagesSeen(int accountId, const CString& folderPath, const std::vector<CString>& uids, int seen,
                           CString& error)
{
    return RunBatch(
        accountId, folderPath, uids,
        {"UPDATE folder_messages SET seen = ?, updated_at = CURRENT_TIMESTAMP WHERE account_id = ? AND "
         "folder_path = ? AND uid = ?;"},
        [&](CSqliteStatement& s) { s.BindInt(1, seen ? 1 : 0); }, 2, error);
}

bool DeleteCachedMessages(int accountId, const CString& folderPath, const std::vector<CString>& uids, CString& error)
{
    // The attachment rows go with their message: they hold the bytes and the
    // quarantine records of a message nobody can see any more. The UID is
    // remembered as deleted, so a receive or a folder load that fetched the
    // message before it was deleted cannot store it again.
    return RunBatch(accountId, folderPath, uids,
                    {"DELETE FROM folder_messages WHERE account_id = ? AND folder_path = ? AND uid = ?;",
                     "DELETE FROM message_attachments WHERE account_id = ? AND folder_path = ? AND uid = ?;",
                     "INSERT OR IGNORE INTO deleted_messages (account_id, folder_path, uid) VALUES (?, ?, ?);"},
                    {}, 1, error);
}

bool DeleteCachedMessage(int accountId, const CString& folderPath, const CString& uid, CString& error)
{
    return DeleteCachedMessages(accountId, folderPath, std::vector<CString>{uid}, error);
}

bool LoadCachedFolderSyncState(int accountId, const CString& folderPath, CString& uidValidity,
                               std::uint32_t& completeThrough, int* found, CString& error)
{
    uidValidity.Empty();
    completeThrough = 0;
    if (found)
        *found = 0;
    CachedFolderQuery query;
    if (!PrepareCachedFolderQuery(accountId, folderPath,
                                  "SELECT IFNULL(uid_validity, ''), complete_through FROM folder_state WHERE "
                                  "account_id = ? AND folder_path = ? LIMIT 1;",
                                  query, error))
        return false;
    CSqliteStatement& select = query.statement;
    select.BindInt(1, accountId);
    select.BindText(2, folderPath);
    const CSqliteStatement::StepResult step = select.Step(error);
    if (step == CSqliteStatement::StepResult::Row) {
        uidValidity = select.ColumnText(0);
        const std::int64_t through = select.ColumnInt64(1);
        completeThrough = through > 0 && through <= 0xFFFFFFFFll ? static_cast<std::uint32_t>(through) : 0u;
        if (found)
            *found = 1;
    }
    return step != CSqliteStatement::StepResult::Error;
}

namespace {

const char kSaveFolderSyncState[] =
    "INSERT INTO folder_state (account_id, folder_path, uid_validity, complete_through, updated_at) VALUES (?, ?, ?, "
    "?, CURRENT_TIMESTAMP) ON CONFLICT(account_id, folder_path) DO UPDATE SET uid_validity = excluded.uid_validity, "
    "complete_through = excluded.complete_through, updated_at = CURRENT_TIMESTAMP;";

bool RunSaveFolderSyncState(CSqliteStatement& upsert, int accountId, const CString& folderPath,
                            const CString& uidValidity, std::uint32_t completeThrough, CString& error)
{
    upsert.BindInt(1, accountId);
    upsert.BindText(2, folderPath);
    upsert.BindText(3, uidValidity);
    upsert.BindInt64(4, completeThrough);
    return upsert.Run(error);
}

} // namespace

bool SaveCachedFolderSyncState(int accountId, const CString& folderPath, const CString& uidValidity,
                               std::uint32_t completeThrough, CString& error)
{
    CachedFolderQuery query;
    if (!PrepareCachedFolderQuery(accountId, folderPath, kSaveFolderSyncState, query, error))
        return false;
    return RunSaveFolderSyncState(query.statement, accountId, folderPath, uidValidity, completeThrough, error);
}

bool ListCachedUidsAbove(int accountId, const CString& folderPath, std::uint32_t above,
                         std::vector<std::uint32_t>& uids, CString& error)
{
    uids.clear();
    CSqliteDatabase db;
    if (!OpenFolderCache(accountId, folderPath, db, error))
        return false;
    // Only numeric UIDs name IMAP messages; a POP3 UIDL never does.
    CSqliteStatement select = db.Prepare("SELECT CAST(uid AS INTEGER) FROM folder_messages WHERE account_id = ? AND "
                                         "folder_path = ? AND uid <> '' AND uid NOT GLOB '*[^0-9]*' AND "
                                         "CAST(uid AS INTEGER) > ? ORDER BY CAST(uid AS INTEGER);",
                                         error);
    if (!select.IsValid())
        return false;
    select.BindInt(1, accountId);
    select.BindText(2, folderPath);
    select.BindInt64(3, above);
    return select.ForEachRow(error, [&](const CSqliteStatement& row) {
        const std::int64_t uid = row.ColumnInt64(0);
        if (uid > 0 && uid <= 0xFFFFFFFFll)
            uids.push_back(static_cast<std::uint32_t>(uid));
    });
}

bool RemoveCachedMessagesNotOnServer(int accountId, const CString& folderPath,
                                     const std::vector<std::uint32_t>& onServer, std::uint32_t through, CString& error)
{
    std::vector<std::uint32_t> cached;
    if (!ListCachedUidsAbove(accountId, folderPath, 0, cached, error))
        return false;
    std::vector<std::uint32_t> sorted = onServer;
    std::sort(sorted.begin(), sorted.end());
    std::vector<CString> gone;
    for (const std::uint32_t uid : cached)
        if (uid <= through && !std::binary_search(sorted.begin(), sorted.end(), uid))
            gone.push_back(CString::Formatted("%u", uid));
    if (!gone.empty()
        && !RunBatch(accountId, folderPath, gone,
                     {"DELETE FROM folder_messages WHERE account_id = ? AND folder_path = ? AND uid = ?;",
                      "DELETE FROM message_attachments WHERE account_id = ? AND folder_path = ? AND uid = ?;"},
                     {}, 1, error))
        return false;
    // A deleted UID the server no longer has never comes back; its mark is
    // kept a day for a receive that fetched the message before it went.
    CachedFolderQuery query;
    if (!PrepareCachedFolderQuery(accountId, folderPath,
                                  "SELECT uid FROM deleted_messages WHERE account_id = ? AND folder_path = ? AND "
                                  "deleted_at < datetime('now', '-1 day');",
                                  query, error))
        return false;
    query.statement.BindInt(1, accountId);
    query.statement.BindText(2, folderPath);
    std::vector<CString> old;
    if (!query.statement.ForEachRow(error, [&](const CSqliteStatement& row) {
            const CString uid = row.ColumnText(0);
            const std::uint32_t number = ParseImapUid(uid);
            if (number > 0 && number <= through && !std::binary_search(sorted.begin(), sorted.end(), number))
                old.push_back(uid);
        }))
        return false;
    query.statement = CSqliteStatement();
    return RunBatch(accountId, folderPath, old,
                    {"DELETE FROM deleted_messages WHERE account_id = ? AND folder_path = ? AND uid = ?;"}, {}, 1,
                    error);
}

bool ClearCachedFolder(int accountId, const CString& folderPath, CString& error)
{
    CSqliteDatabase db;
    if (!OpenFolderCache(accountId, folderPath, db, error))
        return false;
    return RunInSqliteTransaction(db, error, [&] {
        // A renumbered folder may give a deleted message's UID to another.
        for (const char* sql : {"DELETE FROM folder_messages WHERE account_id = ? AND folder_path = ?;",
                                "DELETE FROM message_attachments WHERE account_id = ? AND folder_path = ?;",
                                "DELETE FROM deleted_messages WHERE account_id = ? AND folder_path = ?;"}) {
            CSqliteStatement s = db.Prepare(sql, error);
            if (!s.IsValid())
                return false;
            s.BindInt(1, accountId);
            s.BindText(2, folderPath);
            if (!s.Run(error))
                return false;
        }
        return true;
    });
}

namespace {

// A batch is stored once it holds this many messages or bytes, or
// kReceiveBatchMessagesWhenIdle while the writer has nothing to do; the
// writer holds at most kReceiveBatchesQueued batches before Add waits. The
// smaller size is below the newest messages a first receive downloads ahead
// of the rest, so the writer starts on those instead of waiting for the next
// download; a batch costs the writer about half a millisecond of its own.
const std::size_t kReceiveBatchMessages = 256;
const std::size_t kReceiveBatchMessagesWhenIdle = 32;
const qsizetype kReceiveBatchBytes = 16 * 1024 * 1024;
const std::size_t kReceiveBatchesQueued = 4;
const int kDefaultAutoCheckpointPages = 1000;
// While a receive writes, the log is copied into the file by a thread of its
// own after every kCommitsPerCheckpoint commits, so the writer never does
// it. A log is started over from its beginning only when all of it was
// copied as a write transaction begins; every kCommitsPerLogRestart commits
// the writer waits for a copy of all it wrote, which bounds the log.
const std::size_t kCommitsPerCheckpoint = 2;
const std::size_t kCommitsPerLogRestart = 16;

} // namespace

// Copies the log of a cache file into the file on its own thread while
// another connection writes.
class CLogCheckpointer
{
public:
    CLogCheckpointer() = default;
    ~CLogCheckpointer() { Stop(); }
    CLogCheckpointer(const CLogCheckpointer&) = delete;
    CLogCheckpointer& operator=(const CLogCheckpointer&) = delete;

    void Start(const CString& path)
    {
        m_path = path;
        m_thread = std::thread([this] { Run(); });
    }

    // After each commit of the writer.
    void Committed()
    {
        if (!m_thread.joinable())
            return;
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_commits;
        if (m_commits % kCommitsPerCheckpoint == 0) {
            m_wanted = m_commits;
            m_wake.notify_all();
        }
        if (m_commits % kCommitsPerLogRestart == 0) {
            m_wanted = m_commits;
            m_wake.notify_all();
            m_done.wait(lock, [this] { return m_copied >= m_commits || m_ended; });
        }
    }

    // Ends the thread once a copy under way is over; what is left is
    // copied as the writer's connection closes.
    void Stop()
    {
        if (!m_thread.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

private:
    void Run()
    {
        ::pthread_setname_np(::pthread_self(), "cache log copy");
        CSqliteDatabase db;
        CString error;
        // Its own connection: a checkpoint on the writer's would hold up the
        // writing. Failures are left to the writer's own checkpoint on close.
        bool open = db.Open(m_path, 0, false, error);
        if (open)
            db.Exec("PRAGMA synchronous=NORMAL;", error);
        for (;;) {
            std::size_t target = 0;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || m_wanted > m_copied; });
                if (m_stopping)
                    break;
                target = m_wanted;
            }
            if (open)
                open = db.CheckpointPassive(error);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_copied = target;
            }
            m_done.notify_all();
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended = true;
        m_done.notify_all();
    }

    CString m_path;
    std::mutex m_mutex; // guards the counts and flags below
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::size_t m_commits = 0; // the writer's
    std::size_t m_wanted = 0;  // the commits a copy was asked through
    std::size_t m_copied = 0;  // the commits the last copy went through
    bool m_stopping = false;
    bool m_ended = false;
    std::thread m_thread;
};

namespace {

double ThreadCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

qsizetype ReceivedBytes(const ImapReceivedMessage& m)
{
    qsizetype bytes = m.body.text.GetLength() * 2 + m.cacheBodyText.size();
    for (const ImapMailAttachment& a : m.attachments)
        bytes += a.data.size();
    return bytes;
}

// The columns a received message's new row takes, with their values; the
// insert below repeats the group once per row.
const char kInsertReceivedColumns[] =
    "INSERT INTO folder_messages (account_id, folder_path, uid, sender, recipient, subject, message_date, size, seen, "
    "flagged, has_attachment, authentication_results, message_id, in_reply_to, message_references, thread_id, "
    "category, body_content, body_format, updated_at) VALUES ";
const char kInsertReceivedValues[] = "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP)";
const int kInsertReceivedParameters = 19;
// The full-text index writes out the terms it holds whenever a statement
// begins inside a transaction, one index segment each time: new rows go in
// up to this many to a statement so the index gets a few large segments
// instead of one per message. (This many rows stay well inside SQLite's
// limit on parameters.) A statement takes a power of two of rows, so a
// connection keeps at most nine of them prepared.
const std::size_t kRowsPerInsert = 256;

// The size of the statement the next rows go in: the smallest that takes
// them all, up to kRowsPerInsert. The places beyond the rows repeat the key
// of the last one, which the statement has taken by then (or, for a UID the
// user deleted, passed over): they insert nothing and index nothing, and a
// batch of any size is one statement, not one for each power of two it
// holds.
std::size_t RowsForNextInsert(std::size_t left)
{
    std::size_t rows = 1;
    while (rows < left && rows < kRowsPerInsert)
        rows *= 2;
    return rows;
}

QByteArray MultiRowInsertSql(std::size_t rows)
{
    QByteArray sql(kInsertReceivedColumns);
    sql.reserve(sql.size() + static_cast<qsizetype>(rows * (sizeof(kInsertReceivedValues) + 1)) + 64);
    for (std::size_t i = 0; i < rows; ++i) {
        if (i)
            sql += ',';
        sql += kInsertReceivedValues;
    }
    sql += " ON CONFLICT(account_id, folder_path, uid) DO NOTHING;";
    return sql;
}

// A row the folder holds already: updated in place, its seen flag kept once
// set and its category kept.
const char kUpdateReceivedSql[] =
    "UPDATE folder_messages SET sender = ?, recipient = ?, subject = ?, message_date = ?, size = ?, seen = CASE WHEN "
    "seen <> 0 THEN seen ELSE ? END, flagged = ?, has_attachment = ?, authentication_results = ?, message_id = ?, "
    "in_reply_to = ?, message_references = ?, thread_id = ?, body_content = ?, body_format = ?, updated_at = "
    "CURRENT_TIMESTAMP WHERE account_id = ? AND folder_path = ? AND uid = ?;";

const char kReceivedRowExistsSql[] =
    "SELECT 1 FROM folder_messages WHERE account_id = ? AND folder_path = ? AND uid = ?;";
const char kDropReceivedAttachmentsSql[] =
    "DELETE FROM message_attachments WHERE account_id = ? AND folder_path = ? AND uid = ?;";
const char kLastMessageIdSql[] = "SELECT COALESCE(MAX(id), 0) FROM folder_messages;";
const char kNewReceivedRowsSql[] =
    "SELECT uid FROM folder_messages WHERE id > ? AND account_id = ? AND folder_path = ?;";

// Prepares what storing a large batch takes on a connection that keeps its
// statements, so the first batch does not wait for it. Preparing an insert
// of many rows with its triggers takes tens of milliseconds.
void PrepareReceivedStatements(CSqliteDatabase& db)
{
    CString ignored;
    for (const char* sql : {kReceivedRowExistsSql, kDropReceivedAttachmentsSql, kInsertAttachmentSql, kLastMessageIdSql,
                            kNewReceivedRowsSql})
        db.Prepare(sql, ignored);
    // Every size a batch's inserts come in.
    for (std::size_t rows = kRowsPerInsert; rows > 0; rows /= 2)
        db.Prepare(MultiRowInsertSql(rows).constData(), ignored);
}

// Whether every character of the text is ASCII (read without a branch for
// each, so the compiler reads many at a time).
bool IsAsciiText(QStringView text)
{
    char16_t any = 0;
    for (const QChar c : text)
        any |= c.unicode();
    return any < 0x80;
}

QByteArray CacheBodyText(const ImapMailBody& body)
{
    const CString repaired = RepairCachedBodyText(body.text);
    QByteArray text;
    if (IsAsciiText(repaired.q())) {
        // ASCII text is its own UTF-8, made at its exact size.
        text = repaired.q().toLatin1();
    } else {
        // The conversion reserves three bytes for every character; the text
        // then waits for the cache's writer, holding only what it needs.
        text = repaired.ToUtf8();
        text.squeeze();
    }
    if (text.isNull())
        return QByteArray("");
    return text;
}

// With inserted given, the UIDs that had no row before are added to it
// (only once the transaction committed).
//
// Inside the transaction the attachment rows come first, while the
// full-text index holds nothing yet; then the new rows, many to a statement;
// then the rows the folder held already, one by one.
bool StoreReceivedOn(CSqliteDatabase& db, int accountId, const CString& folderPath,
                     const std::vector<ImapReceivedMessage>& messages, CString& error,
                     std::vector<CString>* inserted = nullptr)
{
    std::vector<CString> added;
    std::vector<CString> quarantined;
    for (const ImapReceivedMessage& m : messages) {
        if (m.header.uid.IsEmpty()) {
            error = CString(L"Cannot store an e-mail without a UID.");
            return false;
        }
    }
    // Text the decoding thread did not make ready is made here; the
    // statements read it in place.
    std::vector<QByteArray> made(messages.size());
    const auto textOf = [&](std::size_t i) -> const QByteArray& {
        const ImapReceivedMessage& m = messages[i];
        if (!m.cacheBodyText.isNull())
            return m.cacheBodyText;
        if (made[i].isNull())
            made[i] = CacheBodyText(m.body);
        return made[i];
    };
    const bool stored = RunInSqliteTransaction(db, error, [&] {
        CSqliteStatement exists = db.Prepare(kReceivedRowExistsSql, error);
        CSqliteStatement dropAttachments = db.Prepare(kDropReceivedAttachmentsSql, error);
        CSqliteStatement insertAttachment = db.Prepare(kInsertAttachmentSql, error);
        CSqliteStatement lastId = db.Prepare(kLastMessageIdSql, error);
        if (!exists.IsValid() || !dropAttachments.IsValid() || !insertAttachment.IsValid() || !lastId.IsValid())
            return false;

        // Which messages take a new row, and which update one (a row the
        // folder holds, or a UID the batch repeats).
        std::vector<std::size_t> fresh;
        std::vector<std::size_t> existing;
        std::set<QString> seen;
        for (std::size_t i = 0; i < messages.size(); ++i) {
            const CString& uid = messages[i].header.uid;
            if (!seen.insert(uid.q()).second) {
                existing.push_back(i);
                continue;
            }
            BindCacheKey(exists, 1, accountId, folderPath, uid);
            const CSqliteStatement::StepResult step = exists.Step(error);
            exists.Reset();
            if (step == CSqliteStatement::StepResult::Error)
                return false;
            (step == CSqliteStatement::StepResult::Row ? existing : fresh).push_back(i);
        }

        for (const ImapReceivedMessage& m : messages) {
            BindCacheKey(dropAttachments, 1, accountId, folderPath, m.header.uid);
            if (!dropAttachments.Run(error))
                return false;
            dropAttachments.Reset();
            for (size_t i = 0; i < m.attachments.size(); ++i) {
                const ImapMailAttachment& a = m.attachments[i];
                BindAttachmentRow(insertAttachment, accountId, folderPath, m.header.uid, static_cast<int>(i), a);
                const bool written = insertAttachment.Run(error);
                if (written && db.Changes() > 0 && !a.quarantinePath.IsEmpty())
                    quarantined.push_back(a.quarantinePath);
                insertAttachment.Reset();
                if (!written)
                    return false;
            }
        }

        // Every id the inserts give is above the largest one before them.
        if (lastId.Step(error) != CSqliteStatement::StepResult::Row)
            return false;
        const std::int64_t before = lastId.ColumnInt64(0);
        lastId.Reset();
        CSqliteStatement insert;
        std::size_t insertRows = 0;
        const QByteArray noText;
        for (std::size_t first = 0, rows = 0; first < fresh.size(); first += rows) {
            rows = RowsForNextInsert(fresh.size() - first);
            if (rows != insertRows) {
                insert = db.Prepare(MultiRowInsertSql(rows).constData(), error);
                if (!insert.IsValid())
                    return false;
                insertRows = rows;
            }
            for (std::size_t r = 0; r < rows; ++r) {
                // A place beyond the rows repeats the last row without its text.
                const bool repeat = first + r >= fresh.size();
                const std::size_t i = fresh[repeat ? fresh.size() - 1 : first + r];
                const ImapReceivedMessage& m = messages[i];
                const int base = static_cast<int>(r) * kInsertReceivedParameters;
                BindCacheKey(insert, base + 1, accountId, folderPath, m.header.uid);
                BindHeaderFields(insert, base + 4, m.header);
                insert.BindInt(base + 17, m.header.category);
                insert.BindTextUtf8Unowned(base + 18, repeat ? noText : textOf(i));
                insert.BindInt(base + 19, m.body.format);
            }
            const bool ran = insert.Run(error);
            insert.Reset();
            if (!ran)
                return false;
        }
        // A UID the user deleted takes no row: only what is there now was
        // inserted.
        if (!fresh.empty()) {
            CSqliteStatement newRows = db.Prepare(kNewReceivedRowsSql, error);
            if (!newRows.IsValid())
                return false;
            newRows.BindInt64(1, before);
            newRows.BindInt(2, accountId);
            newRows.BindText(3, folderPath);
            std::set<QString> now;
            if (!newRows.ForEachRow(error, [&](const CSqliteStatement& row) { now.insert(row.ColumnText(0).q()); }))
                return false;
            for (const std::size_t i : fresh)
                if (now.count(messages[i].header.uid.q()))
                    added.push_back(messages[i].header.uid);
        }

        if (!existing.empty()) {
            CSqliteStatement update = db.Prepare(kUpdateReceivedSql, error);
            if (!update.IsValid())
                return false;
            for (const std::size_t i : existing) {
                const ImapReceivedMessage& m = messages[i];
                BindHeaderFields(update, 1, m.header);
                update.BindTextUtf8Unowned(14, textOf(i));
                update.BindInt(15, m.body.format);
                BindCacheKey(update, 16, accountId, folderPath, m.header.uid);
                const bool updated = update.Run(error);
                update.Reset();
                if (!updated)
                    return false;
            }
        }
        return true;
    });
    if (stored)
        CompleteQuarantineFiles(quarantined);
    if (stored && inserted)
        inserted->insert(inserted->end(), added.begin(), added.end());
    return stored;
}

} // namespace

void PrepareReceivedMessageForCache(ImapReceivedMessage& message)
{
    message.cacheBodyText = CacheBodyText(message.body);
}

bool StoreReceivedMessages(int accountId, const CString& folderPath, const std::vector<ImapReceivedMessage>& messages,
                           CString& error)
{
    if (messages.empty())
        return true;
    CSqliteDatabase db;
    if (!OpenFolderCache(accountId, folderPath, db, error))
        return false;
    return StoreReceivedOn(db, accountId, folderPath, messages, error);
}

CReceivedMessageStore::CReceivedMessageStore(int accountId, const CString& folderPath)
    : m_accountId(accountId), m_folderPath(folderPath)
{
    m_writer = std::thread([this] { Write(); });
}

void CReceivedMessageStore::OpenEarly()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_openEarly = true;
    }
    m_wake.notify_all();
}

CReceivedMessageStore::~CReceivedMessageStore()
{
    CString ignored;
    Finish(ignored);
    if (m_connection.IsOpen()) {
        // As the cache's other connections have it: checkpoints are left
        // to closes, and a restarted log is cut back.
        m_connection.Exec(CString::Formatted("PRAGMA wal_autocheckpoint=%d;", kDefaultAutoCheckpointPages), ignored);
        m_connection.KeepLogSize(false, ignored);
    }
    // The copy under way ends first: the close then copies the rest alone.
    std::function<void()> stopCopier;
    if (m_logCopier)
        stopCopier = [copier = std::move(m_logCopier)] { copier->Stop(); };
    m_connection.CloseInBackground(std::move(stopCopier));
}

bool CReceivedMessageStore::SaveFolderSyncState(const CString& uidValidity, std::uint32_t completeThrough,
                                                CString& error)
{
    if (!m_connection.IsOpen())
        return SaveCachedFolderSyncState(m_accountId, m_folderPath, uidValidity, completeThrough, error);
    CSqliteStatement upsert = m_connection.Prepare(kSaveFolderSyncState, error);
    return upsert.IsValid()
           && RunSaveFolderSyncState(upsert, m_accountId, m_folderPath, uidValidity, completeThrough, error);
}

bool CReceivedMessageStore::Add(ImapReceivedMessage&& message, CString& error)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_failed) {
            error = m_error;
            return false;
        }
    }
    // The writer stores the text made ready for the cache: the decoded
    // text is not held while the message waits for it.
    if (!message.cacheBodyText.isNull())
        message.body.text = CString();
    m_batchBytes += ReceivedBytes(message);
    m_batch.push_back(std::move(message));
    // A writer with nothing to do starts on a smaller batch: it does not
    // wait for a full one at the start of a download, and has less left to
    // store at its end.
    if (m_batch.size() >= kReceiveBatchMessages || m_batchBytes >= kReceiveBatchBytes
        || (m_batch.size() >= kReceiveBatchMessagesWhenIdle && m_writerIdle.load(std::memory_order_relaxed)))
        Hand(false);
    return true;
}

bool CReceivedMessageStore::Finish(CString& error)
{
    Hand(true);
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_writer.joinable()) {
        m_closing = true;
        lock.unlock();
        m_wake.notify_all();
        m_writer.join();
        lock.lock();
    }
    if (m_failed)
        error = m_error;
    return !m_failed;
}

void CReceivedMessageStore::Hand(bool wait)
{
    // The batches the writer is done with are freed here, on the caller's
    // thread, once the lock is let go: freeing is no work for the writer.
    std::vector<std::vector<ImapReceivedMessage>> spent;
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_batch.empty() && !m_failed && m_writer.joinable()) {
        m_idle.wait(lock, [this] { return m_failed || m_queue.size() < kReceiveBatchesQueued; });
        m_queue.push_back(std::exchange(m_batch, {}));
        m_writerIdle = false;
        m_wake.notify_all();
    }
    m_batch.clear();
    m_batchBytes = 0;
    if (wait)
        m_idle.wait(lock, [this] { return m_failed || (m_queue.empty() && !m_writing); });
    spent.swap(m_spent);
}

void CReceivedMessageStore::Write()
{
    ::pthread_setname_np(::pthread_self(), "cache writer");
    CSqliteDatabase db;
    bool open = false;
    bool openedEarly = false;
    CString error;
    auto checkpointer = std::make_shared<CLogCheckpointer>();
    const auto openCache = [&](bool early) {
        open = OpenFolderCache(m_accountId, m_folderPath, db, error);
        if (!open)
            return;
        CString ignored;
        // Statement journals stay in memory: a batch's insert would
        // otherwise spill its journal into a temporary file.
        db.Exec("PRAGMA temp_store=MEMORY;", ignored);
        if (db.Exec("PRAGMA wal_autocheckpoint=0;", ignored))
            checkpointer->Start(GetFolderCachePath(m_accountId, m_folderPath));
        // The log starts over every few commits of a receive; it is cut
        // back only once the receive ends.
        db.KeepLogSize(true, ignored);
        // Opened ahead of a large receive, the writer has the time.
        if (early)
            PrepareReceivedStatements(db);
    };
    for (;;) {
        std::vector<ImapReceivedMessage> batch;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [&] { return m_closing || !m_queue.empty() || (m_openEarly && !openedEarly); });
            if (m_queue.empty() && m_closing)
                break;
            if (m_queue.empty()) {
                // Opened while the first batch is still being downloaded;
                // a failure is met again, and reported, with that batch.
                openedEarly = true;
                lock.unlock();
                if (!open)
                    openCache(true);
                continue;
            }
            batch = std::move(m_queue.front());
            m_queue.pop_front();
            m_writing = true;
            m_writerIdle = false;
        }
        m_idle.notify_all();
        if (!open)
            openCache(false);
        bool ok = open;
        std::vector<CString> inserted;
        ok = ok && StoreReceivedOn(db, m_accountId, m_folderPath, batch, error, &inserted);
        if (ok)
            checkpointer->Committed();
        std::vector<CommittedMessage> committed;
        if (ok) {
            std::set<QString> added;
            for (const CString& uid : inserted)
                added.insert(uid.q());
            committed.reserve(batch.size());
            for (const ImapReceivedMessage& m : batch)
                committed.push_back({m.header.uid, added.count(m.header.uid.q()) > 0});
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_writing = false;
            m_writerIdle = m_queue.empty();
            m_spent.push_back(std::move(batch));
            m_writerCpuSeconds = ThreadCpuSeconds();
            m_inserted.insert(m_inserted.end(), inserted.begin(), inserted.end());
            m_committed.insert(m_committed.end(), committed.begin(), committed.end());
            if (!ok && !m_failed) {
                m_failed = true;
                m_error = error;
                m_queue.clear();
            }
        }
        m_idle.notify_all();
    }
    // Both are let go of once the store is done with the connection: what
    // the log holds beyond the last copy is copied as it closes.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connection = std::move(db);
    m_logCopier = std::move(checkpointer);
}

std::vector<CommittedMessage> CReceivedMessageStore::TakeCommitted()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::exchange(m_committed, {});
}

std::vector<CString> CReceivedMessageStore::InsertedUids()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_inserted;
}

double CReceivedMessageStore::WriterCpuSeconds()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writerCpuSeconds;
}
