/*
 * Saves and deletes single rows in a database that the caller's opener function opens for each
 * call. A save clears the old default and writes the row in one transaction, and passes the new id
 * out after that succeeded. A delete is one statement and needs no transaction.
 */
#include "mail/window/DefaultRowStore.h"

bool SaveDefaultRow(DefaultRowStoreOpener open, const DefaultRowStatements& sql, bool isDefault, int& id,
                    const std::function<int(CSqliteStatement&)>& bindValues, CString& error)
{
    CSqliteDatabase db;
    if (!open(db, error))
        return false;
    const bool insert = id <= 0;
    // Kept apart from id, so a transaction that fails after the insert leaves the caller's id
    // unchanged.
    std::int64_t stored = id;
    const bool saved = RunInSqliteTransaction(db, error, [&]() {
        // The clearing has to come first: run after the write, it would also wipe the flag just
        // stored.
        if (isDefault && !db.Exec(sql.clearDefault, error))
            return false;
        CSqliteStatement statement = db.Prepare(insert ? sql.insert : sql.update, error);
        if (!statement.IsValid())
            return false;
        const int idIndex = bindValues(statement);
        if (!insert)
            statement.BindInt(idIndex, id);
        if (!statement.Run(error))
            return false;
        if (insert)
            stored = db.LastInsertRowId();
        return true;
    });
    if (!saved)
        return false;
    id = static_cast<int>(stored);
    error.Empty();
    return true;
}

bool DeleteDefaultRow(DefaultRowStoreOpener open, const DefaultRowStatements& sql, int id, CString& error)
{
    CSqliteDatabase db;
    if (!open(db, error))
        return false;
    CSqliteStatement statement = db.Prepare(sql.remove, error);
    if (!statement.IsValid())
        return false;
    statement.BindInt(1, id);
    if (!statement.Run(error))
        return false;
    error.Empty();
    return true;
}
