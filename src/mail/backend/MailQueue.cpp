#include "mail/backend/MailQueue.h"

#include "mail/backend/MailAccount.h"
#include "platform/Sqlite.h"

#include <QtCore/QTimeZone>

#include <initializer_list>

namespace {

// The send time of a row the server has accepted: never due again, whatever
// the clock says, and never offered to Undo Send or the scheduled list.
const char* const kSentMarkerTime = "9999-12-31 23:59:59";

// Rows still waiting for their send time (the sent marker lies in the future too).
#define OUTBOX_WAITING "send_after > datetime('now') AND send_after <> '9999-12-31 23:59:59'"

CString DelayText(int seconds)
{
    return CString::Formatted(L"+%d seconds", seconds);
}

MailFileAttachment ReadAttachmentRow(const CSqliteStatement& row)
{
    return {row.ColumnText(0), row.ColumnText(1), row.ColumnText(2)};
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

// The columns drafts and outbox messages share, in this order: id, account,
// recipient, cc, bcc, subject, body.
template <typename Message> Message ReadMessageColumns(const CSqliteStatement& row)
{
    Message m;
    m.id = row.ColumnInt(0);
    m.accountId = row.ColumnInt(1);
    m.recipient = row.ColumnText(2);
    m.cc = row.ColumnText(3);
    m.bcc = row.ColumnText(4);
    m.subject = row.ColumnText(5);
    m.body = row.ColumnText(6);
    return m;
}

// Binds the same columns, from 1 on: account, recipient, cc, bcc, subject, body.
template <typename Message> void BindMessageColumns(CSqliteStatement& s, const Message& m)
{
    s.BindInt(1, m.accountId);
    s.BindText(2, m.recipient);
    s.BindText(3, m.cc);
    s.BindText(4, m.bcc);
    s.BindText(5, m.subject);
    s.BindText(6, m.body);
}

MailDraft ReadDraftRow(const CSqliteStatement& row)
{
    MailDraft d = ReadMessageColumns<MailDraft>(row);
    d.updatedAt = row.ColumnText(7);
    d.inReplyTo = row.ColumnText(8);
    d.references = row.ColumnText(9);
    return d;
}

OutboxMessage ReadOutboxRow(const CSqliteStatement& row)
{
    OutboxMessage m = ReadMessageColumns<OutboxMessage>(row);
    m.createdAt = row.ColumnText(7);
    m.sendAfter = row.ColumnText(8);
    m.inReplyTo = row.ColumnText(9);
    m.references = row.ColumnText(10);
    return m;
}

// Reads the messages of sql and the attachments of each (attachmentSql takes
// the message id). A failing attachment query either fails the whole load or
// leaves that message without its attachment list.
template <typename Message>
bool LoadMessages(const char* sql, Message (*readRow)(const CSqliteStatement&), const char* attachmentSql,
                  bool attachmentFailureFails, std::vector<Message>& messages, CString& error)
{
    messages.clear();
    CSqliteDatabase db;
    if (!OpenSettingsDatabase(db, error))
        return false;
    CSqliteStatement select = db.Prepare(sql, error);
    if (!select.IsValid())
        return false;
    if (!select.ReadRows(messages, error, readRow))
        return false;
    for (Message& m : messages) {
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
        attachments.ReadRows(m.attachments, attachmentError, ReadAttachmentRow);
    }
    return true;
}

// Runs each statement with the id as its only parameter, in one transaction.
bool DeleteById(std::initializer_list<const char*> statements, int id, CString& error)
{
    CSqliteDatabase db;
    if (!OpenSettingsDatabase(db, error))
        return false;
    return RunInSqliteTransaction(db, error, [&] {
        for (const char* sql : statements) {
            CSqliteStatement s = db.Prepare(sql, error);
            if (!s.IsValid())
                return false;
            s.BindInt(1, id);
            if (!s.Run(error))
                return false;
        }
        return true;
    });
}

} // namespace

bool LoadDrafts(std::vector<MailDraft>& drafts, CString& error)
{
    return LoadMessages("SELECT id,account_id,recipient,IFNULL(cc,''),IFNULL(bcc,''),subject,body,updated_at,"
                        "IFNULL(in_reply_to,''),IFNULL(message_references,'') FROM email_drafts ORDER BY "
                        "updated_at DESC,id DESC;",
                        ReadDraftRow,
                        "SELECT file_path,file_name,content_type FROM email_draft_attachments WHERE draft_id=? ORDER "
                        "BY id;",
                        false, drafts, error);
}

bool SaveDraft(MailDraft& draft, CString& error)
{
    CSqliteDatabase db;
    if (!OpenSettingsDatabase(db, error))
        return false;
    const bool insert = draft.id <= 0;
    int draftId = draft.id;
    const bool saved = RunInSqliteTransaction(db, error, [&] {
        CSqliteStatement write = db.Prepare(
            insert ? "INSERT INTO email_drafts(account_id,recipient,cc,bcc,subject,body,in_reply_to,"
                     "message_references) VALUES(?,?,?,?,?,?,?,?);"
                   : "UPDATE email_drafts SET account_id=?,recipient=?,cc=?,bcc=?,subject=?,body=?,in_reply_to=?,"
                     "message_references=?,updated_at=CURRENT_TIMESTAMP WHERE id=?;",
            error);
        if (!write.IsValid())
            return false;
        BindMessageColumns(write, draft);
        write.BindText(7, draft.inReplyTo);
        write.BindText(8, draft.references);
        if (!insert)
            write.BindInt(9, draft.id);
        if (!write.Run(error))
            return false;
        if (insert)
            draftId = static_cast<int>(db.LastInsertRowId());
        CString ignored;
        CSqliteStatement clear = db.Prepare("DELETE FROM email_draft_attachments WHERE draft_id=?;", ignored);
        if (clear.IsValid()) {
            clear.BindInt(1, draftId);
            clear.Run(ignored);
        }
        return InsertAttachments(db,
                                 "INSERT INTO email_draft_attachments(draft_id,file_path,file_name,content_type) "
                                 "VALUES(?,?,?,?);",
                                 draftId, draft.attachments, error);
    });
    if (!saved)
        return false;
    // The id is handed out only once the row is really there.
    draft.id = draftId;
    return true;
}

bool DeleteDraft(int draftId, CString& error)
{
    return DeleteById({"DELETE FROM email_draft_attachments WHERE draft_id=?;", "DELETE FROM email_drafts WHERE id=?;"},
                      draftId, error);
}

bool EnqueueOutboxMessage(OutboxMessage& message, CString& error)
{
    CSqliteDatabase db;
    if (!OpenSettingsDatabase(db, error))
        return false;
    std::int64_t id = 0;
    const bool queued = RunInSqliteTransaction(db, error, [&] {
        CSqliteStatement insert = db.Prepare("INSERT INTO email_outbox (account_id, recipient, cc, bcc, subject, body, "
                                             "send_after, in_reply_to, message_references) VALUES (?, ?, ?, ?, ?, ?, "
                                             "datetime('now', ?), ?, ?);",
                                             error);
        if (!insert.IsValid())
            return false;
        BindMessageColumns(insert, message);
        // Every message waits at least 10 seconds, so a send can always be undone.
        insert.BindText(7, DelayText(std::max(message.sendDelay, 10)));
        insert.BindText(8, message.inReplyTo);
        insert.BindText(9, message.references);
        if (!insert.Run(error))
            return false;
        id = db.LastInsertRowId();
        return InsertAttachments(
            db,
            "INSERT INTO email_outbox_attachments (message_id, file_path, file_name, content_type) "
            "VALUES (?, ?, ?, ?);",
            id, message.attachments, error);
    });
    if (!queued)
        return false;
    message.id = static_cast<int>(id);
    return true;
}

bool LoadDueOutboxMessages(std::vector<OutboxMessage>& messages, CString& error)
{
    return LoadMessages("SELECT id, account_id, recipient, IFNULL(cc, ''), IFNULL(bcc, ''), subject, body, "
                        "IFNULL(created_at, ''), IFNULL(send_after, ''), IFNULL(in_reply_to, ''), "
                        "IFNULL(message_references, '') FROM email_outbox WHERE send_after IS NULL OR "
                        "send_after <= datetime('now') ORDER BY created_at, id;",
                        ReadOutboxRow,
                        "SELECT file_path, file_name, content_type FROM email_outbox_attachments WHERE message_id = ? "
                        "ORDER BY id;",
                        true, messages, error);
}

bool LoadScheduledOutboxMessages(std::vector<OutboxMessage>& messages, CString& error)
{
    return LoadMessages(
        "SELECT id,account_id,recipient,IFNULL(cc,''),IFNULL(bcc,''),subject,body,"
        "IFNULL(created_at,''),IFNULL(send_after,''),IFNULL(in_reply_to,''),IFNULL(message_references,'') "
        "FROM email_outbox WHERE " OUTBOX_WAITING " ORDER BY send_after,id;",
        ReadOutboxRow,
        "SELECT file_path,file_name,content_type FROM email_outbox_attachments WHERE message_id=? ORDER "
        "BY id;",
        false, messages, error);
}

bool LoadNextOutboxSendTime(QDateTime& sendAfterUtc, CString& error)
{
    sendAfterUtc = QDateTime();
    CSqliteDatabase db;
    if (!OpenSettingsDatabase(db, error))
        return false;
    CSqliteStatement select = db.Prepare("SELECT MIN(send_after) FROM email_outbox WHERE " OUTBOX_WAITING ";", error);
    if (!select.IsValid())
        return false;
    const CSqliteStatement::StepResult step = select.Step(error);
    if (step == CSqliteStatement::StepResult::Error)
        return false;
    if (step == CSqliteStatement::StepResult::Row && !select.ColumnIsNull(0)) {
        QDateTime when = QDateTime::fromString(select.ColumnText(0).q(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        when.setTimeZone(QTimeZone::utc());
        sendAfterUtc = when;
    }
    return true;
}

bool DeleteOutboxMessage(int outboxId, CString& error)
{
    return DeleteById(
        {"DELETE FROM email_outbox_attachments WHERE message_id = ?;", "DELETE FROM email_outbox WHERE id = ?;"},
        outboxId, error);
}

bool UndoLastSend(OutboxMessage& message, CString& error)
{
    message = OutboxMessage();
    std::vector<OutboxMessage> newest;
    if (!LoadMessages(
            "SELECT id,account_id,recipient,IFNULL(cc,''),IFNULL(bcc,''),subject,body,"
            "IFNULL(created_at,''),IFNULL(send_after,''),IFNULL(in_reply_to,''),IFNULL(message_references,'') "
            "FROM email_outbox WHERE " OUTBOX_WAITING " ORDER BY id DESC LIMIT 1;",
            ReadOutboxRow,
            "SELECT file_path,file_name,content_type FROM email_outbox_attachments WHERE message_id=? "
            "ORDER BY id;",
            true, newest, error))
        return false;
    if (newest.empty()) {
        error = CString(L"There is no message in the Undo Send period.");
        return false;
    }
    // The row goes only while it is still waiting: a run that took it in
    // the meantime has sent it, and then there is nothing to undo.
    CSqliteDatabase db;
    if (!OpenSettingsDatabase(db, error))
        return false;
    bool removed = false;
    const bool done = RunInSqliteTransaction(db, error, [&] {
        CSqliteStatement remove = db.Prepare("DELETE FROM email_outbox WHERE id = ? AND " OUTBOX_WAITING ";", error);
        if (!remove.IsValid())
            return false;
        remove.BindInt(1, newest[0].id);
        if (!remove.Run(error))
            return false;
        removed = db.Changes() == 1;
        if (!removed)
            return true;
        CSqliteStatement attachments = db.Prepare("DELETE FROM email_outbox_attachments WHERE message_id = ?;", error);
        if (!attachments.IsValid())
            return false;
        attachments.BindInt(1, newest[0].id);
        return attachments.Run(error);
    });
    if (!done)
        return false;
    if (!removed) {
        error = CString(L"There is no message in the Undo Send period.");
        return false;
    }
    message = std::move(newest[0]);
    return true;
}

bool UndoLastSend(CString& subject, CString& error)
{
    OutboxMessage message;
    const bool undone = UndoLastSend(message, error);
    subject = message.subject;
    return undone;
}

namespace {

// Sets send_after of a row the server has not accepted yet.
bool SetOutboxSendTime(int outboxId, const char* sql, const CString& value, CString& error)
{
    CSqliteDatabase db;
    if (!OpenSettingsDatabase(db, error))
        return false;
    CSqliteStatement update = db.Prepare(sql, error);
    if (!update.IsValid())
        return false;
    update.BindText(1, value);
    update.BindInt(2, outboxId);
    update.BindText(3, CString(kSentMarkerTime));
    if (!update.Run(error))
        return false;
    if (db.Changes() == 0) {
        error = CString(L"The message has already been sent or is no longer in the outbox.");
        return false;
    }
    return true;
}

} // namespace

bool RescheduleOutboxMessage(int outboxId, int secondsFromNow, CString& error)
{
    return SetOutboxSendTime(outboxId,
                             "UPDATE email_outbox SET send_after=datetime('now',?) WHERE id=? AND "
                             "IFNULL(send_after,'')<>?;",
                             DelayText(std::max(secondsFromNow, 0)), error);
}

bool RescheduleOutboxMessageAt(int outboxId, const QDateTime& sendAfterUtc, CString& error)
{
    return SetOutboxSendTime(outboxId, "UPDATE email_outbox SET send_after=? WHERE id=? AND IFNULL(send_after,'')<>?;",
                             CString(sendAfterUtc.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))), error);
}

bool MarkOutboxMessageSent(int outboxId, CString& error)
{
    CSqliteDatabase db;
    if (!OpenSettingsDatabase(db, error))
        return false;
    CSqliteStatement update = db.Prepare("UPDATE email_outbox SET send_after = ? WHERE id = ?;", error);
    if (!update.IsValid())
        return false;
    update.BindText(1, CString(kSentMarkerTime));
    update.BindInt(2, outboxId);
    return update.Run(error);
}

bool DeleteSentOutboxMessages(CString& error)
{
    std::vector<int> ids;
    {
        CSqliteDatabase db;
        if (!OpenSettingsDatabase(db, error))
            return false;
        CSqliteStatement select = db.Prepare("SELECT id FROM email_outbox WHERE send_after = ?;", error);
        if (!select.IsValid())
            return false;
        select.BindText(1, CString(kSentMarkerTime));
        if (!select.ForEachRow(error, [&ids](const CSqliteStatement& row) { ids.push_back(row.ColumnInt(0)); }))
            return false;
    }
    for (int id : ids)
        if (!DeleteOutboxMessage(id, error))
            return false;
    return true;
}

bool LoadOutboxAttachmentFiles(std::vector<MailFileAttachment>& attachments, CString& error)
{
    attachments.clear();
    CSqliteDatabase db;
    if (!OpenSettingsDatabase(db, error))
        return false;
    CSqliteStatement select =
        db.Prepare("SELECT file_path, file_name, content_type FROM email_outbox_attachments ORDER BY id;", error);
    return select.IsValid() && select.ReadRows(attachments, error, ReadAttachmentRow);
}
