#include "mail/backend/MessageCacheAccounts.h"

#include "core/AppFolders.h"
#include "platform/Sqlite.h"

#include <QtCore/QFileInfo>

namespace {

bool OpenAccounts(CSqliteDatabase& db, CString& error)
{
    const CString path = GetDatabaseFilePath(CString(L"settings.db.sqlite"));
    if (!QFileInfo::exists(path.q()))
        return false;
    return db.OpenReadOnly(path, 15000, error);
}

} // namespace

bool LoadCacheAccountIds(std::vector<int>& ids, CString& error)
{
    ids.clear();
    error.Empty();
    CSqliteDatabase db;
    if (!OpenAccounts(db, error))
        return error.IsEmpty();
    CSqliteStatement select = db.Prepare("SELECT id FROM email_accounts ORDER BY is_default DESC, id;", error);
    if (!select.IsValid()) {
        // A settings file without accounts yet.
        if (error.Find(CString(L"no such table")) >= 0) {
            error.Empty();
            return true;
        }
        return false;
    }
    CSqliteStatement::StepResult step;
    while ((step = select.Step(error)) == CSqliteStatement::StepResult::Row)
        ids.push_back(select.ColumnInt(0));
    return step == CSqliteStatement::StepResult::Done;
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
    if (!displayName.IsEmpty() && !address.IsEmpty() && displayName.CompareNoCase(address) != 0)
        part = displayName + L" - " + address;
    if (part.IsEmpty())
        part = userName;
    return part;
}
