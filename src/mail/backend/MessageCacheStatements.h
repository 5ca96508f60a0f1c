#pragma once

#include "platform/CString.h"
#include "platform/Sqlite.h"

#include <functional>

// Statement steps the parts of the message cache share.

// One statement on a folder's cache connection. The statement comes after
// the connection, so it is done with before the connection closes (or is
// parked with the statements it keeps).
struct CachedFolderQuery
{
    CSqliteDatabase db;
    CSqliteStatement statement;
};

// Opens the folder's cache (OpenFolderCache) and prepares sql on it.
bool PrepareCachedFolderQuery(int accountId, const CString& folderPath, const char* sql, CachedFolderQuery& query,
                              CString& error);

// Binds account, folder and UID to three parameters from `first` on.
void BindCacheKey(CSqliteStatement& s, int first, int accountId, const CString& folderPath, const CString& uid);
// Prepares, binds account, folder and UID (in that order after `keyIndex - 1`
// other parameters) and runs an update; changed gets the number of rows.
bool RunCacheKeyedUpdate(CSqliteDatabase& db, const char* sql, const std::function<void(CSqliteStatement&)>& bindFirst,
                         int keyIndex, int accountId, const CString& folderPath, const CString& uid, int* changed,
                         CString& error);
