#include "mail/backend/MessageCache.h"

#include "mail/backend/MessageCacheStatements.h"
#include "platform/Sqlite.h"

bool LoadQuarantinedAttachments(int accountId, const CString& folderPath,
                                std::vector<QuarantinedAttachment>& attachments, CString& error)
{
    attachments.clear();
    error.Empty();
    CSqliteDatabase db;
    if (!OpenFolderCache(accountId, folderPath, db, error))
        return false;
    CSqliteStatement select = db.Prepare(
        "SELECT a.uid, a.attachment_index, a.file_name, a.security_details, a.quarantine_path, COALESCE(m.subject, ''), "
        "COALESCE(m.sender, '') FROM message_attachments a LEFT JOIN folder_messages m ON m.account_id = a.account_id "
        "AND m.folder_path = a.folder_path AND m.uid = a.uid WHERE a.account_id = ? AND a.folder_path = ? AND "
        "a.security_blocked <> 0 AND COALESCE(a.quarantine_path, '') <> '' ORDER BY m.message_date DESC, "
        "a.attachment_index;",
        error);
    if (!select.IsValid())
        return false;
    select.BindInt(1, accountId);
    select.BindText(2, folderPath);
    CSqliteStatement::StepResult step;
    while ((step = select.Step(error)) == CSqliteStatement::StepResult::Row) {
        QuarantinedAttachment q;
        q.accountId = accountId;
        q.folderPath = folderPath;
        q.uid = select.ColumnText(0);
        q.attachmentIndex = select.ColumnInt(1);
        q.fileName = select.ColumnText(2);
        q.securityDetails = select.ColumnText(3);
        q.quarantinePath = select.ColumnText(4);
        q.messageSubject = select.ColumnText(5);
        q.messageSender = select.ColumnText(6);
        attachments.push_back(std::move(q));
    }
    return step == CSqliteStatement::StepResult::Done;
}

bool MarkAttachmentReleased(const QuarantinedAttachment& record, const CString* note, CString& error)
{
    error.Empty();
    const CString text = note ? *note : CString(L"Quarantine record updated.");
    CSqliteDatabase db;
    if (!OpenFolderCache(record.accountId, record.folderPath, db, error))
        return false;
    CSqliteStatement update = db.Prepare(
        "UPDATE message_attachments SET quarantine_path = '', security_details = CASE WHEN security_details IS NULL OR "
        "security_details = '' THEN ? ELSE security_details || char(10) || ? END, updated_at = CURRENT_TIMESTAMP WHERE "
        "account_id = ? AND folder_path = ? AND uid = ? AND attachment_index = ?;",
        error);
    if (!update.IsValid())
        return false;
    update.BindText(1, text);
    update.BindText(2, text);
    BindCacheKey(update, 3, record.accountId, record.folderPath, record.uid);
    update.BindInt(6, record.attachmentIndex);
    if (!update.Run(error) || db.Changes() < 1) {
        error = db.LastError();
        return false;
    }
    return true;
}

bool MarkAttachmentRequarantined(const QuarantinedAttachment& record, const CString& quarantinePath, CString& error)
{
    error.Empty();
    CSqliteDatabase db;
    if (!OpenFolderCache(record.accountId, record.folderPath, db, error))
        return false;
    CSqliteStatement update = db.Prepare(
        "UPDATE message_attachments SET quarantine_path = ?, security_blocked = 1, security_details = CASE WHEN "
        "security_details IS NULL OR security_details = '' THEN 'Release undone; returned to quarantine.' ELSE "
        "security_details || char(10) || 'Release undone; returned to quarantine.' END, updated_at = CURRENT_TIMESTAMP "
        "WHERE account_id = ? AND folder_path = ? AND uid = ? AND attachment_index = ?;",
        error);
    if (!update.IsValid())
        return false;
    update.BindText(1, quarantinePath);
    BindCacheKey(update, 2, record.accountId, record.folderPath, record.uid);
    update.BindInt(5, record.attachmentIndex);
    if (!update.Run(error) || db.Changes() < 1) {
        error = db.LastError();
        return false;
    }
    return true;
}
