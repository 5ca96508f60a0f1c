#include "records/PasswordFolderStore.h"

#include "platform/Sqlite.h"
#include "records/PasswordStore.h"

namespace {

bool IsRootFolder(const CString& path)
{
    return path.CompareNoCase(CString(kAllPasswordsFolder)) == 0;
}

char16_t FoldAscii(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

// The paths of a table's folder column that lie in the folder's subtree.
bool CollectSubtree(CSqliteDatabase& db, const char* sql, const CString& folder, std::vector<CString>& paths,
                    CString& error)
{
    CSqliteStatement statement = db.Prepare(sql, error);
    if (!statement.IsValid())
        return false;
    return statement.ForEachRow(error, [&](const CSqliteStatement& row) {
        CString path = row.ColumnText(0);
        if (IsInPasswordFolderSubtree(path, folder))
            paths.push_back(std::move(path));
    });
}

// Runs sql once for every path, binding the path's new text (when moveTo is
// set: moveTo followed by what follows the folder in the path) and the path.
bool MoveSubtree(CSqliteDatabase& db, const char* sql, const std::vector<CString>& paths, const CString& folder,
                 const CString* moveTo, CString& error)
{
    CSqliteStatement statement = db.Prepare(sql, error);
    if (!statement.IsValid())
        return false;
    for (const CString& path : paths) {
        statement.Reset();
        int index = 1;
        if (moveTo)
            statement.BindText(index++, *moveTo + path.Mid(folder.GetLength()));
        statement.BindText(index, path);
        if (statement.Step(error) != CSqliteStatement::StepResult::Done)
            return false;
    }
    return true;
}

// Renames (moveTo set) or deletes (moveTo null) the folder's subtree.
bool ChangeSubtree(const CString& folder, const CString* moveTo, CString& error)
{
    CSqliteDatabase db;
    if (!OpenPasswordDatabase(db, error))
        return false;
    return RunInSqliteTransaction(db, error, [&] {
        std::vector<CString> folders;
        std::vector<CString> entryFolders;
        if (!CollectSubtree(db, "SELECT folder_path FROM password_folders;", folder, folders, error)
            || !CollectSubtree(db, "SELECT DISTINCT folder_path FROM password_entries;", folder, entryFolders, error))
            return false;
        if (moveTo)
            return MoveSubtree(db, "UPDATE password_folders SET folder_path = ? WHERE folder_path = ?;", folders,
                               folder, moveTo, error)
                   && MoveSubtree(db,
                                  "UPDATE password_entries SET folder_path = ?, updated_at = CURRENT_TIMESTAMP "
                                  "WHERE folder_path = ?;",
                                  entryFolders, folder, moveTo, error);
        return MoveSubtree(db,
                           "UPDATE password_entries SET folder_path = 'All Passwords', updated_at = "
                           "CURRENT_TIMESTAMP WHERE folder_path = ?;",
                           entryFolders, folder, nullptr, error)
               && MoveSubtree(db, "DELETE FROM password_folders WHERE folder_path = ?;", folders, folder, nullptr,
                              error);
    });
}

} // namespace

bool IsInPasswordFolderSubtree(const CString& path, const CString& folder)
{
    if (path == folder)
        return true;
    const QString& p = path.q();
    const QString& f = folder.q();
    if (p.size() <= f.size() || p[f.size()] != u'\\')
        return false;
    for (qsizetype i = 0; i < f.size(); ++i) {
        if (FoldAscii(p[i].unicode()) != FoldAscii(f[i].unicode()))
            return false;
    }
    return true;
}

CString NormalizeTypedFolderPath(const CString& typed)
{
    CString path = typed;
    path.Replace(L'/', L'\\');
    path.Trim();
    return path;
}

bool LoadPasswordFolders(std::vector<CString>& folders, CString& error)
{
    folders.clear();
    CSqliteDatabase db;
    if (!OpenPasswordDatabase(db, error))
        return false;
    CSqliteStatement statement =
        db.Prepare("SELECT folder_path FROM password_folders ORDER BY folder_path COLLATE NOCASE;", error);
    if (!statement.IsValid())
        return false;
    if (!statement.ReadRows(folders, error, [](const CSqliteStatement& row) { return row.ColumnText(0); })) {
        folders.clear();
        return false;
    }
    if (folders.empty())
        folders.push_back(CString(kAllPasswordsFolder));
    return true;
}

bool AddPasswordFolder(const CString& path, CString& error)
{
    CString trimmed = path;
    trimmed.Trim();
    if (trimmed.IsEmpty()) {
        error = L"Enter a folder name.";
        return false;
    }
    CSqliteDatabase db;
    if (!OpenPasswordDatabase(db, error))
        return false;
    CSqliteStatement statement = db.Prepare("INSERT OR IGNORE INTO password_folders (folder_path) VALUES (?);", error);
    if (!statement.IsValid())
        return false;
    statement.BindText(1, trimmed);
    return statement.Step(error) == CSqliteStatement::StepResult::Done;
}

bool RenamePasswordFolder(const CString& oldPath, const CString& newPath, CString& error)
{
    CString from = oldPath;
    CString to = newPath;
    from.Trim();
    to.Trim();
    if (from.IsEmpty() || IsRootFolder(from)) {
        error = L"The All Passwords folder cannot be renamed.";
        return false;
    }
    if (to.IsEmpty()) {
        error = L"Enter a folder name.";
        return false;
    }
    if (IsRootFolder(to)) {
        error = L"Choose a different folder name.";
        return false;
    }
    return ChangeSubtree(from, &to, error);
}

bool DeletePasswordFolder(const CString& path, CString& error)
{
    CString folder = path;
    folder.Trim();
    if (folder.IsEmpty() || IsRootFolder(folder)) {
        error = L"The All Passwords folder cannot be deleted.";
        return false;
    }
    return ChangeSubtree(folder, nullptr, error);
}
