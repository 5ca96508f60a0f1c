#include "mail/backend/MessageCache.h"

#include "mail/backend/MessageCacheBatch.h"
#include "mail/backend/MessageCacheStatements.h"
#include "platform/Sqlite.h"

#include <functional>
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
    insert.BindBlob(9, a.data.isNull() ? QByteArray("") : a.data);
    insert.BindInt(10, a.securityBlocked ? 1 : 0);
    insert.BindText(11, a.securityDetails);
    insert.BindText(12, a.quarantinePath);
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
    return RunInSqliteTransaction(db, error, [&] {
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
            insert.Reset();
        }
        return true;
    });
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
    // quarantine records of a message nobody can see any more.
    return RunBatch(accountId, folderPath, uids,
                    {"DELETE FROM folder_messages WHERE account_id = ? AND folder_path = ? AND uid = ?;",
                     "DELETE FROM message_attachments WHERE account_id = ? AND folder_path = ? AND uid = ?;"},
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

bool SaveCachedFolderSyncState(int accountId, const CString& folderPath, const CString& uidValidity,
                               std::uint32_t completeThrough, CString& error)
{
    CachedFolderQuery query;
    if (!PrepareCachedFolderQuery(accountId, folderPath,
                                  "INSERT INTO folder_state (account_id, folder_path, uid_validity, complete_through, "
                                  "updated_at) VALUES (?, ?, ?, ?, CURRENT_TIMESTAMP) ON CONFLICT(account_id, "
                                  "folder_path) DO UPDATE SET uid_validity = excluded.uid_validity, complete_through = "
                                  "excluded.complete_through, updated_at = CURRENT_TIMESTAMP;",
                                  query, error))
        return false;
    CSqliteStatement& upsert = query.statement;
    upsert.BindInt(1, accountId);
    upsert.BindText(2, folderPath);
    upsert.BindText(3, uidValidity);
    upsert.BindInt64(4, completeThrough);
    return upsert.Run(error);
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

bool ClearCachedFolder(int accountId, const CString& folderPath, CString& error)
{
    CSqliteDatabase db;
    if (!OpenFolderCache(accountId, folderPath, db, error))
        return false;
    return RunInSqliteTransaction(db, error, [&] {
        for (const char* sql : {"DELETE FROM folder_messages WHERE account_id = ? AND folder_path = ?;",
                                "DELETE FROM message_attachments WHERE account_id = ? AND folder_path = ?;"}) {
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

// A batch is stored once it holds this many messages or bytes; the writer
// holds at most kReceiveBatchesQueued batches before Add waits.
const std::size_t kReceiveBatchMessages = 256;
const qsizetype kReceiveBatchBytes = 16 * 1024 * 1024;
const std::size_t kReceiveBatchesQueued = 4;
// While a receive writes, the log is copied into the file every 64 MB
// instead of every 4 MB (SQLite's default of 1000 pages).
const int kReceiveAutoCheckpointPages = 16384;
const int kDefaultAutoCheckpointPages = 1000;

qsizetype ReceivedBytes(const ImapReceivedMessage& m)
{
    qsizetype bytes = m.body.text.GetLength() * 2;
    for (const ImapMailAttachment& a : m.attachments)
        bytes += a.data.size();
    return bytes;
}

// With inserted given, the UIDs that had no row before are added to it
// (only once the transaction committed).
bool StoreReceivedOn(CSqliteDatabase& db, int accountId, const CString& folderPath,
                     const std::vector<ImapReceivedMessage>& messages, CString& error,
                     std::vector<CString>* inserted = nullptr)
{
    std::vector<CString> added;
    for (const ImapReceivedMessage& m : messages) {
        if (m.header.uid.IsEmpty()) {
            error = CString(L"Cannot store an e-mail without a UID.");
            return false;
        }
    }
    const bool stored = RunInSqliteTransaction(db, error, [&] {
        CSqliteStatement exists;
        if (inserted) {
            exists = db.Prepare("SELECT 1 FROM folder_messages WHERE account_id = ? AND folder_path = ? AND uid = ?;",
                                error);
            if (!exists.IsValid())
                return false;
        }
        CSqliteStatement upsert = db.Prepare(
            "INSERT INTO folder_messages (account_id, folder_path, uid, sender, recipient, subject, message_date, "
            "size, seen, flagged, has_attachment, authentication_results, message_id, in_reply_to, "
            "message_references, thread_id, category, body_content, body_format, updated_at) VALUES (?, ?, ?, ?, ?, "
            "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP) ON CONFLICT(account_id, folder_path, uid) "
            "DO UPDATE SET sender = excluded.sender, recipient = excluded.recipient, subject = excluded.subject, "
            "message_date = excluded.message_date, size = excluded.size, seen = CASE WHEN seen <> 0 THEN seen ELSE "
            "excluded.seen END, flagged = excluded.flagged, has_attachment = excluded.has_attachment, "
            "authentication_results = excluded.authentication_results, message_id = excluded.message_id, "
            "in_reply_to = excluded.in_reply_to, message_references = excluded.message_references, thread_id = "
            "excluded.thread_id, body_content = excluded.body_content, body_format = excluded.body_format, "
            "updated_at = CURRENT_TIMESTAMP;",
            error);
        CSqliteStatement dropAttachments =
            db.Prepare("DELETE FROM message_attachments WHERE account_id = ? AND folder_path = ? AND uid = ?;", error);
        CSqliteStatement insertAttachment = db.Prepare(kInsertAttachmentSql, error);
        if (!upsert.IsValid() || !dropAttachments.IsValid() || !insertAttachment.IsValid())
            return false;
        for (const ImapReceivedMessage& m : messages) {
            if (inserted) {
                BindCacheKey(exists, 1, accountId, folderPath, m.header.uid);
                const CSqliteStatement::StepResult step = exists.Step(error);
                if (step == CSqliteStatement::StepResult::Error)
                    return false;
                if (step != CSqliteStatement::StepResult::Row)
                    added.push_back(m.header.uid);
                exists.Reset();
            }
            const CString text = RepairCachedBodyText(m.body.text);
            BindCacheKey(upsert, 1, accountId, folderPath, m.header.uid);
            BindHeaderFields(upsert, 4, m.header);
            upsert.BindInt(17, m.header.category);
            upsert.BindText(18, text.IsNull() ? CString(L"") : text);
            upsert.BindInt(19, m.body.format);
            if (!upsert.Run(error))
                return false;
            upsert.Reset();
            BindCacheKey(dropAttachments, 1, accountId, folderPath, m.header.uid);
            if (!dropAttachments.Run(error))
                return false;
            dropAttachments.Reset();
            for (size_t i = 0; i < m.attachments.size(); ++i) {
                const ImapMailAttachment& a = m.attachments[i];
                BindAttachmentRow(insertAttachment, accountId, folderPath, m.header.uid, static_cast<int>(i), a);
                if (!insertAttachment.Run(error))
                    return false;
                insertAttachment.Reset();
            }
        }
        return true;
    });
    if (stored && inserted)
        inserted->insert(inserted->end(), added.begin(), added.end());
    return stored;
}

} // namespace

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

CReceivedMessageStore::~CReceivedMessageStore()
{
    CString ignored;
    Finish(ignored);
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
    m_batchBytes += ReceivedBytes(message);
    m_batch.push_back(std::move(message));
    if (m_batch.size() >= kReceiveBatchMessages || m_batchBytes >= kReceiveBatchBytes)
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
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_batch.empty() && !m_failed && m_writer.joinable()) {
        m_idle.wait(lock, [this] { return m_failed || m_queue.size() < kReceiveBatchesQueued; });
        m_queue.push_back(std::exchange(m_batch, {}));
        m_wake.notify_all();
    }
    m_batch.clear();
    m_batchBytes = 0;
    if (wait)
        m_idle.wait(lock, [this] { return m_failed || (m_queue.empty() && !m_writing); });
}

void CReceivedMessageStore::Write()
{
    CSqliteDatabase db;
    bool open = false;
    CString error;
    for (;;) {
        std::vector<ImapReceivedMessage> batch;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_closing || !m_queue.empty(); });
            if (m_queue.empty())
                break;
            batch = std::move(m_queue.front());
            m_queue.pop_front();
            m_writing = true;
        }
        m_idle.notify_all();
        bool ok = true;
        if (!open) {
            ok = OpenFolderCache(m_accountId, m_folderPath, db, error);
            CString ignored;
            if (ok)
                db.Exec(CString::Formatted("PRAGMA wal_autocheckpoint=%d;", kReceiveAutoCheckpointPages), ignored);
            open = ok;
        }
        std::vector<CString> inserted;
        ok = ok && StoreReceivedOn(db, m_accountId, m_folderPath, batch, error, &inserted);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_writing = false;
            m_inserted.insert(m_inserted.end(), inserted.begin(), inserted.end());
            if (!ok && !m_failed) {
                m_failed = true;
                m_error = error;
                m_queue.clear();
            }
        }
        m_idle.notify_all();
    }
    if (open) {
        CString ignored;
        db.Exec(CString::Formatted("PRAGMA wal_autocheckpoint=%d;", kDefaultAutoCheckpointPages), ignored);
    }
}

std::vector<CString> CReceivedMessageStore::InsertedUids()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_inserted;
}
