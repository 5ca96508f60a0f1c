/*
 * Answers small questions about the mail accounts by reading the email_accounts table of the
 * settings database. Each function opens its own read-only connection, runs one query and lets the
 * connection go on return, so no state is shared and the calls may come in any order. Only the id
 * list hands errors to its caller; the other lookups turn a failure into the same result as an
 * unknown account or an absent secret.
 */
#include "mail/backend/MessageCacheAccounts.h"

#include "mail/backend/MailAccount.h"
#include "platform/Sqlite.h"

#include <QtCore/QFileInfo>

namespace {

// Read-only and never creating: a missing settings file means no accounts.
bool OpenAccounts(CSqliteDatabase& db, CString& error)
{
    const CString path = GetSettingsDatabasePath();
    // Returns false with error untouched, which is how LoadCacheAccountIds tells a missing file
    // from one that failed to open.
    if (!QFileInfo::exists(path.q()))
        return false;
    return db.OpenReadOnly(path, 15000, error);
}

} // namespace

bool LoadCacheAccountIds(std::vector<int>& ids, CString& error)
{
    ids.clear();
    // Must be cleared before opening: a stale text from the caller would turn a missing settings
    // file into a failure.
    error.Empty();
    CSqliteDatabase db;
    if (!OpenAccounts(db, error))
        return error.IsEmpty();
    // The default account comes first, the rest by ascending id.
    CSqliteStatement select = db.Prepare("SELECT id FROM email_accounts ORDER BY is_default DESC, id;", error);
    if (!select.IsValid()) {
        // A settings file without accounts yet.
        if (error.Find(CString(L"no such table")) >= 0) {
            error.Empty();
            return true;
        }
        return false;
    }
    return select.ReadRows(ids, error, [](const CSqliteStatement& row) { return row.ColumnInt(0); });
}

CString LoadCacheAccountDisplayPart(int accountId)
{
    CString error;
    CSqliteDatabase db;
    if (!OpenAccounts(db, error))
        return CString(L"");
    CSqliteStatement select =
        db.Prepare("SELECT display_name, email_address, user_name FROM email_accounts WHERE id = ? LIMIT 1;", error);
    if (!select.IsValid())
        return CString(L"");
    select.BindInt(1, accountId);
    if (select.Step(error) != CSqliteStatement::StepResult::Row)
        return CString(L"");
    CString displayName = select.ColumnText(0);
    CString address = select.ColumnText(1);
    CString userName = select.ColumnText(2);
    displayName.Trim();
    address.Trim();
    userName.Trim();
    CString part = displayName.IsEmpty() ? address : displayName;
    // The comparison ignores case, so a display name that merely repeats the address in other
    // capitals is used alone instead of being doubled.
    if (!displayName.IsEmpty() && !address.IsEmpty() && displayName.CompareNoCase(address) != 0)
        part = displayName + L" - " + address;
    if (part.IsEmpty())
        part = userName;
    return part;
}

int LoadCacheAccountProtocol(int accountId)
{
    CString error;
    CSqliteDatabase db;
    if (!OpenAccounts(db, error))
        return -1;
    CSqliteStatement select = db.Prepare("SELECT incoming_protocol FROM email_accounts WHERE id = ? LIMIT 1;", error);
    if (!select.IsValid())
        return -1;
    select.BindInt(1, accountId);
    if (select.Step(error) != CSqliteStatement::StepResult::Row)
        return -1;
    return select.ColumnInt(0);
}

bool HasStoredMailSecrets()
{
    CString error;
    CSqliteDatabase db;
    if (!OpenAccounts(db, error))
        return false;
    // IFNULL makes a NULL column count as empty, and one matching row settles the answer.
    CSqliteStatement select =
        db.Prepare("SELECT 1 FROM email_accounts WHERE IFNULL(encrypted_password, '') <> '' OR "
                   "IFNULL(encrypted_outgoing_password, '') <> '' OR IFNULL(encrypted_oauth_client_secret, '') <> '' "
                   "LIMIT 1;",
                   error);
    return select.IsValid() && select.Step(error) == CSqliteStatement::StepResult::Row;
}
