#pragma once

#include "platform/CString.h"
#include "platform/Sqlite.h"

#include <functional>
#include <utility>
#include <vector>

// What the business card and signature stores share: one table of the
// settings database whose rows have an id and a default flag. Every call
// opens the store, works and closes it; failures give false and the
// store's "SQLite error: ..." sentence in error.

using DefaultRowStoreOpener = bool (*)(CSqliteDatabase& db, CString& error);

// The statements of one such table, as the store names them.
struct DefaultRowStatements
{
    const char* clearDefault; // "UPDATE <table> SET is_default = 0;"
    const char* insert;
    const char* update; // the id is its last parameter
    const char* remove; // "DELETE FROM <table> WHERE id = ?;"
};

// Reads every row the select statement gives, mapped into records; out is
// replaced only when the whole read succeeded.
template <typename Record, typename Map>
bool LoadDefaultRows(DefaultRowStoreOpener open, const char* select, std::vector<Record>& out, CString& error,
                     Map&& map)
{
    CSqliteDatabase db;
    if (!open(db, error))
        return false;
    CSqliteStatement statement = db.Prepare(select, error);
    if (!statement.IsValid())
        return false;
    std::vector<Record> loaded;
    if (!statement.ReadRows(loaded, error, std::forward<Map>(map)))
        return false;
    out = std::move(loaded);
    error.Empty();
    return true;
}

// Inserts (id 0 or less; id receives the new row's id) or updates one row.
// bindValues binds the row's values from parameter 1 on and returns the
// next parameter, where an update's id goes. A default row clears the flag
// of every other row in the same transaction, so a failed save leaves the
// previous default as it was.
bool SaveDefaultRow(DefaultRowStoreOpener open, const DefaultRowStatements& sql, bool isDefault, int& id,
                    const std::function<int(CSqliteStatement&)>& bindValues, CString& error);

// Deletes the row with that id; no such row is no error.
bool DeleteDefaultRow(DefaultRowStoreOpener open, const DefaultRowStatements& sql, int id, CString& error);
