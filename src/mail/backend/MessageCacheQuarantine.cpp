/*
 * Keeps the quarantine state of cached attachments in the message_attachments table of a folder's
 * cache. Loading lists the attachments that are blocked and have a quarantine path; each record
 * carries the account, folder, UID and attachment index by which the two Mark functions find the
 * same row again. Both of those go through one update and differ only in the path, the block
 * switch and the note they give it.
 */
#include "mail/backend/MessageCache.h"

#include "mail/backend/MessageCacheStatements.h"
#include "mail/security/QuarantineFiles.h"
#include "platform/Sqlite.h"

namespace {

// Sets the attachment's quarantine path (empty: released), blocks it again
// when asked, and adds a line to its security details. A record that is no
// longer in the cache fails.
bool UpdateQuarantineRecord(const QuarantinedAttachment& record, const CString& quarantinePath, bool block,
                            const CString& note, CString& error)
{
    error.Empty();
    CachedFolderQuery query;
    if (!PrepareCachedFolderQuery(record.accountId, record.folderPath,
                                  "UPDATE message_attachments SET quarantine_path = ?, security_blocked = CASE WHEN ? "
                                  "THEN 1 ELSE security_blocked END, security_details = CASE WHEN security_details IS "
                                  "NULL OR security_details = '' THEN ? ELSE security_details || char(10) || ? END, "
                                  "updated_at = CURRENT_TIMESTAMP WHERE account_id = ? AND folder_path = ? AND uid = ? "
                                  "AND attachment_index = ?;",
                                  query, error))
        return false;
    // The numbers follow the question marks in the SQL: path, block switch, the note twice (once
    // for empty details, once for appending), then the four key columns. With details A and note B
    // the column becomes A, a line feed and B; with empty details it becomes just B.
    CSqliteStatement& update = query.statement;
    update.BindText(1, ToStoredQuarantinePath(quarantinePath));
    // A 0 leaves security_blocked as it stands: this update can set the flag but has no way to
    // clear it.
    update.BindInt(2, block ? 1 : 0);
    update.BindText(3, note);
    update.BindText(4, note);
    BindCacheKey(update, 5, record.accountId, record.folderPath, record.uid);
    update.BindInt(8, record.attachmentIndex);
    if (!update.Run(error) || query.db.Changes() < 1) {
        error = query.db.LastError();
        return false;
    }
    return true;
}

} // namespace

bool LoadQuarantinedAttachments(int accountId, const CString& folderPath,
                                std::vector<QuarantinedAttachment>& attachments, CString& error)
{
    attachments.clear();
    error.Empty();
    CachedFolderQuery query;
    // The left join keeps an attachment whose message row is gone, with an empty subject and
    // sender. Its date is then NULL, which SQLite sorts last in descending order.
    if (!PrepareCachedFolderQuery(accountId, folderPath,
                                  "SELECT a.uid, a.attachment_index, a.file_name, a.security_details, "
                                  "a.quarantine_path, COALESCE(m.subject, ''), COALESCE(m.sender, '') FROM "
                                  "message_attachments a LEFT JOIN folder_messages m ON m.account_id = a.account_id "
                                  "AND m.folder_path = a.folder_path AND m.uid = a.uid WHERE a.account_id = ? AND "
                                  "a.folder_path = ? AND a.security_blocked <> 0 AND COALESCE(a.quarantine_path, '') "
                                  "<> '' ORDER BY m.message_date DESC, a.attachment_index;",
                                  query, error))
        return false;
    CSqliteStatement& select = query.statement;
    select.BindInt(1, accountId);
    select.BindText(2, folderPath);
    return select.ReadRows(attachments, error, [&](const CSqliteStatement& row) {
        QuarantinedAttachment q;
        q.accountId = accountId;
        q.folderPath = folderPath;
        q.uid = row.ColumnText(0);
        q.attachmentIndex = row.ColumnInt(1);
        q.fileName = row.ColumnText(2);
        q.securityDetails = row.ColumnText(3);
        q.quarantinePath = FromStoredQuarantinePath(row.ColumnText(4));
        q.messageSubject = row.ColumnText(5);
        q.messageSender = row.ColumnText(6);
        return q;
    });
}

bool MarkAttachmentReleased(const QuarantinedAttachment& record, const CString* note, CString& error)
{
    // The row stays flagged as blocked; the emptied path is what takes it off the list above,
    // which wants both the flag and a path.
    return UpdateQuarantineRecord(record, CString(L""), false, note ? *note : CString(L"Quarantine record updated."),
                                  error);
}

bool MarkAttachmentRequarantined(const QuarantinedAttachment& record, const CString& quarantinePath, CString& error)
{
    return UpdateQuarantineRecord(record, quarantinePath, true, CString(L"Release undone; returned to quarantine."),
                                  error);
}
