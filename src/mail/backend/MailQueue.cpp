#include "mail/backend/MailQueue.h"

#include "core/AppFolders.h"
#include "platform/Sqlite.h"

namespace {

// The tables of this store; the account table belongs to the account store.
const char* const kQueueSchema =
    "CREATE TABLE IF NOT EXISTS email_spam_senders (id INTEGER PRIMARY KEY AUTOINCREMENT, account_id INTEGER NOT NULL, "
    "sender TEXT NOT NULL, created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, UNIQUE(account_id, sender));"
    "CREATE INDEX IF NOT EXISTS ix_email_spam_senders_account ON email_spam_senders(account_id);"
    "CREATE TABLE IF NOT EXISTS email_trusted_senders (id INTEGER PRIMARY KEY AUTOINCREMENT, account_id INTEGER NOT "
    "NULL, sender TEXT NOT NULL, created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, updated_at TEXT NOT NULL DEFAULT "
    "CURRENT_TIMESTAMP, UNIQUE(account_id, sender));"
    "CREATE INDEX IF NOT EXISTS ix_email_trusted_senders_account ON email_trusted_senders(account_id);"
    "CREATE TABLE IF NOT EXISTS email_outbox (id INTEGER PRIMARY KEY AUTOINCREMENT, account_id INTEGER NOT NULL, "
    "recipient TEXT NOT NULL, cc TEXT, bcc TEXT, subject TEXT NOT NULL, body TEXT, created_at TEXT NOT NULL DEFAULT "
    "CURRENT_TIMESTAMP);"
    "CREATE INDEX IF NOT EXISTS ix_email_outbox_account ON email_outbox(account_id);"
    "CREATE TABLE IF NOT EXISTS email_outbox_attachments (id INTEGER PRIMARY KEY AUTOINCREMENT, message_id INTEGER NOT "
    "NULL, file_path TEXT NOT NULL, file_name TEXT NOT NULL, content_type TEXT, created_at TEXT NOT NULL DEFAULT "
    "CURRENT_TIMESTAMP);"
    "CREATE INDEX IF NOT EXISTS ix_email_outbox_attachments_message ON email_outbox_attachments(message_id);"
    "CREATE TABLE IF NOT EXISTS email_drafts (id INTEGER PRIMARY KEY AUTOINCREMENT, account_id INTEGER NOT NULL, "
    "recipient TEXT, cc TEXT, bcc TEXT, subject TEXT, body TEXT, created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, "
    "updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
    "CREATE TABLE IF NOT EXISTS email_draft_attachments (id INTEGER PRIMARY KEY AUTOINCREMENT, draft_id INTEGER NOT "
    "NULL, file_path TEXT, file_name TEXT, content_type TEXT);"
    "CREATE INDEX IF NOT EXISTS ix_email_drafts_updated ON email_drafts(updated_at DESC);"
    "CREATE INDEX IF NOT EXISTS ix_email_draft_attachments ON email_draft_attachments(draft_id);"
    "CREATE TABLE IF NOT EXISTS email_sent_recipients (id INTEGER PRIMARY KEY AUTOINCREMENT, account_id INTEGER NOT "
    "NULL DEFAULT 0, email_address TEXT NOT NULL, display_name TEXT, use_count INTEGER NOT NULL DEFAULT 0, "
    "first_used_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, last_used_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, "
    "UNIQUE(account_id, email_address));"
    "CREATE INDEX IF NOT EXISTS ix_email_sent_recipients_recent ON email_sent_recipients(account_id, last_used_at "
    "DESC, use_count DESC);"
    "CREATE TABLE IF NOT EXISTS email_address_book (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, display_name TEXT, "
    "email_address TEXT NOT NULL, created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, updated_at TEXT NOT NULL DEFAULT "
    "CURRENT_TIMESTAMP, UNIQUE(email_address));"
    "CREATE INDEX IF NOT EXISTS ix_email_address_book_search ON email_address_book(name COLLATE NOCASE, display_name "
    "COLLATE NOCASE, email_address COLLATE NOCASE);";

CString DelayText(int seconds)
{
    return CString::Formatted(L"+%d seconds", seconds);
}

void LoadAttachmentRows(CSqliteStatement& select, std::vector<MailFileAttachment>& attachments, CString& error)
{
    while (select.Step(error) == CSqliteStatement::StepResult::Row)
        attachments.push_back({select.ColumnText(0), select.ColumnText(1), select.ColumnText(2)});
}

bool InsertAttachments(CSqliteDatabase& db, const char* sql, std::int64_t ownerId,
                       const std::vector<MailFileAttachment>& attachments, CString& error)
{
    CSqliteStatement insert = db.Prepare(sql, error);
    if (!insert.IsValid())
        return false;
    for (const MailFileAttachment& a : attachments) {
        insert.BindInt64(1, ownerId);
        insert.BindText(2, a.filePath);
        insert.BindText(3, a.fileName);
        insert.BindText(4, a.contentType);
        if (!insert.Run(error))
            return false;
        insert.Reset();
    }
    return true;
}

bool LoadOutbox(const char* sql, const char* attachmentSql, bool attachmentFailureFails,
                std::vector<OutboxMessage>& messages, CString& error)
{
    messages.clear();
    CSqliteDatabase db;
    if (!OpenMailQueueDatabase(db, error))
        return false;
    CSqliteStatement select = db.Prepare(sql, error);
    if (!select.IsValid())
        return false;
    CSqliteStatement::StepResult step;
    while ((step = select.Step(error)) == CSqliteStatement::StepResult::Row) {
        OutboxMessage m;
        m.id = select.ColumnInt(0);
        m.accountId = select.ColumnInt(1);
        m.recipient = select.ColumnText(2);
        m.cc = select.ColumnText(3);
        m.bcc = select.ColumnText(4);
        m.subject = select.ColumnText(5);
        m.body = select.ColumnText(6);
        m.createdAt = select.ColumnText(7);
        m.sendAfter = select.ColumnText(8);
        messages.push_back(std::move(m));
    }
    if (step != CSqliteStatement::StepResult::Done)
        return false;
    for (OutboxMessage& m : messages) {
        CString attachmentError;
        CSqliteStatement attachments = db.Prepare(attachmentSql, attachmentError);
        if (!attachments.IsValid()) {
            if (attachmentFailureFails) {
                error = attachmentError;
                messages.clear();
                return false;
            }
            continue;
        }
        attachments.BindInt(1, m.id);
        LoadAttachmentRows(attachments, m.attachments, attachmentError);
    }
    return true;
}

} // namespace

bool OpenMailQueueDatabase(CSqliteDatabase& db, CString& error)
{
    if (!db.Open(GetDatabaseFilePath(CString(L"settings.db.sqlite")), 15000, true, error))
        return false;
    if (!db.Exec(kQueueSchema, error)) {
        db.Close();
        return false;
    }
    // Outbox columns added after the first release.
    for (const char* column : {"cc", "bcc", "send_after"}) {
        if (!db.EnsureColumn(CString(L"email_outbox"), CString(column), CString(L"TEXT"), error)) {
            db.Close();
            return false;
        }
    }
    return true;
}

bool LoadDrafts(std::vector<MailDraft>& drafts, CString& error)
{
    drafts.clear();
    CSqliteDatabase db;
    if (!OpenMailQueueDatabase(db, error))
        return false;
    CSqliteStatement select = db.Prepare("SELECT id,account_id,recipient,IFNULL(cc,''),IFNULL(bcc,''),subject,body,"
                                         "updated_at FROM email_drafts ORDER BY updated_at DESC,id DESC;",
                                         error);
    if (!select.IsValid())
        return false;
    CSqliteStatement::StepResult step;
    while ((step = select.Step(error)) == CSqliteStatement::StepResult::Row) {
        MailDraft d;
        d.id = select.ColumnInt(0);
        d.accountId = select.ColumnInt(1);
        d.recipient = select.ColumnText(2);
        d.cc = select.ColumnText(3);
        d.bcc = select.ColumnText(4);
        d.subject = select.ColumnText(5);
        d.body = select.ColumnText(6);
        d.updatedAt = select.ColumnText(7);
        drafts.push_back(std::move(d));
    }
    if (step != CSqliteStatement::StepResult::Done)
        return false;
    for (MailDraft& d : drafts) {
        CString ignored;
        CSqliteStatement attachments = db.Prepare(
            "SELECT file_path,file_name,content_type FROM email_draft_attachments WHERE draft_id=? ORDER BY id;", ignored);
        if (!attachments.IsValid())
            continue;
        attachments.BindInt(1, d.id);
        LoadAttachmentRows(attachments, d.attachments, ignored);
    }
    return true;
}

bool SaveDraft(MailDraft& draft, CString& error)
{
    CSqliteDatabase db;
    if (!OpenMailQueueDatabase(db, error))
        return false;
    CSqliteTransaction transaction(db);
    if (!transaction.IsActive()) {
        error = db.LastError();
        return false;
    }
    const bool insert = draft.id <= 0;
    CSqliteStatement write = db.Prepare(
        insert ? "INSERT INTO email_drafts(account_id,recipient,cc,bcc,subject,body) VALUES(?,?,?,?,?,?);"
               : "UPDATE email_drafts SET account_id=?,recipient=?,cc=?,bcc=?,subject=?,body=?,"
                 "updated_at=CURRENT_TIMESTAMP WHERE id=?;",
        error);
    if (!write.IsValid())
        return false;
    write.BindInt(1, draft.accountId);
    write.BindText(2, draft.recipient);
    write.BindText(3, draft.cc);
    write.BindText(4, draft.bcc);
    write.BindText(5, draft.subject);
    write.BindText(6, draft.body);
    if (!insert)
        write.BindInt(7, draft.id);
    if (!write.Run(error))
        return false;
    const int draftId = insert ? static_cast<int>(db.LastInsertRowId()) : draft.id;
    {
        CString ignored;
        CSqliteStatement clear = db.Prepare("DELETE FROM email_draft_attachments WHERE draft_id=?;", ignored);
        if (clear.IsValid()) {
            clear.BindInt(1, draftId);
            clear.Run(ignored);
        }
    }
    if (!InsertAttachments(db,
                           "INSERT INTO email_draft_attachments(draft_id,file_path,file_name,content_type) "
                           "VALUES(?,?,?,?);",
                           draftId, draft.attachments, error))
        return false;
    if (!transaction.Commit(error))
        return false;
    // The id is handed out only once the row is really there.
    draft.id = draftId;
    return true;
}

bool DeleteDraft(int draftId, CString& error)
{
    CSqliteDatabase db;
    if (!OpenMailQueueDatabase(db, error))
        return false;
    CSqliteTransaction transaction(db);
    if (!transaction.IsActive()) {
        error = db.LastError();
        return false;
    }
    for (const char* sql : {"DELETE FROM email_draft_attachments WHERE draft_id=?;", "DELETE FROM email_drafts WHERE id=?;"}) {
        CSqliteStatement s = db.Prepare(sql, error);
        if (!s.IsValid())
            return false;
        s.BindInt(1, draftId);
        if (!s.Run(error))
            return false;
    }
    return transaction.Commit(error);
}

bool EnqueueOutboxMessage(OutboxMessage& message, CString& error)
{
    CSqliteDatabase db;
    if (!OpenMailQueueDatabase(db, error))
        return false;
    CSqliteTransaction transaction(db);
    if (!transaction.IsActive()) {
        error = db.LastError();
        return false;
    }
    CSqliteStatement insert = db.Prepare("INSERT INTO email_outbox (account_id, recipient, cc, bcc, subject, body, "
                                         "send_after) VALUES (?, ?, ?, ?, ?, ?, datetime('now', ?));",
                                         error);
    if (!insert.IsValid())
        return false;
    insert.BindInt(1, message.accountId);
    insert.BindText(2, message.recipient);
    insert.BindText(3, message.cc);
    insert.BindText(4, message.bcc);
    insert.BindText(5, message.subject);
    insert.BindText(6, message.body);
    // Every message waits at least 10 seconds, so a send can always be undone.
    insert.BindText(7, DelayText(std::max(message.sendDelay, 10)));
    if (!insert.Run(error))
        return false;
    const std::int64_t id = db.LastInsertRowId();
    if (!InsertAttachments(db,
                           "INSERT INTO email_outbox_attachments (message_id, file_path, file_name, content_type) "
                           "VALUES (?, ?, ?, ?);",
                           id, message.attachments, error))
        return false;
    if (!transaction.Commit(error))
        return false;
    message.id = static_cast<int>(id);
    return true;
}

bool LoadDueOutboxMessages(std::vector<OutboxMessage>& messages, CString& error)
{
    return LoadOutbox("SELECT id, account_id, recipient, IFNULL(cc, ''), IFNULL(bcc, ''), subject, body, "
                      "IFNULL(created_at, ''), IFNULL(send_after, '') FROM email_outbox WHERE send_after IS NULL OR "
                      "send_after <= datetime('now') ORDER BY created_at, id;",
                      "SELECT file_path, file_name, content_type FROM email_outbox_attachments WHERE message_id = ? "
                      "ORDER BY id;",
                      true, messages, error);
}

bool LoadScheduledOutboxMessages(std::vector<OutboxMessage>& messages, CString& error)
{
    return LoadOutbox("SELECT id,account_id,recipient,IFNULL(cc,''),IFNULL(bcc,''),subject,body,IFNULL(created_at,''),"
                      "IFNULL(send_after,'') FROM email_outbox WHERE send_after>datetime('now') ORDER BY send_after,id;",
                      "SELECT file_path,file_name,content_type FROM email_outbox_attachments WHERE message_id=? ORDER "
                      "BY id;",
                      false, messages, error);
}

bool DeleteOutboxMessage(int outboxId, CString& error)
{
    CSqliteDatabase db;
    if (!OpenMailQueueDatabase(db, error))
        return false;
    CSqliteTransaction transaction(db);
    if (!transaction.IsActive()) {
        error = db.LastError();
        return false;
    }
    for (const char* sql :
         {"DELETE FROM email_outbox_attachments WHERE message_id = ?;", "DELETE FROM email_outbox WHERE id = ?;"}) {
        CSqliteStatement s = db.Prepare(sql, error);
        if (!s.IsValid())
            return false;
        s.BindInt(1, outboxId);
        if (!s.Run(error))
            return false;
    }
    return transaction.Commit(error);
}

bool UndoLastSend(CString& subject, CString& error)
{
    subject.Empty();
    int id = 0;
    {
        CSqliteDatabase db;
        if (!OpenMailQueueDatabase(db, error))
            return false;
        CSqliteStatement select = db.Prepare(
            "SELECT id, subject FROM email_outbox WHERE send_after > datetime('now') ORDER BY id DESC LIMIT 1;", error);
        if (!select.IsValid())
            return false;
        const CSqliteStatement::StepResult step = select.Step(error);
        if (step == CSqliteStatement::StepResult::Error)
            return false;
        if (step == CSqliteStatement::StepResult::Row) {
            id = select.ColumnInt(0);
            subject = select.ColumnText(1);
        }
    }
    if (id <= 0) {
        error = CString(L"There is no message in the Undo Send period.");
        return false;
    }
    return DeleteOutboxMessage(id, error);
}

bool RescheduleOutboxMessage(int outboxId, int secondsFromNow, CString& error)
{
    CSqliteDatabase db;
    if (!OpenMailQueueDatabase(db, error))
        return false;
    CSqliteStatement update = db.Prepare("UPDATE email_outbox SET send_after=datetime('now',?) WHERE id=?;", error);
    if (!update.IsValid())
        return false;
    update.BindText(1, DelayText(std::max(secondsFromNow, 0)));
    update.BindInt(2, outboxId);
    return update.Run(error);
}
