/*
 * Holds the steps the cache's functions share: opening a folder's cache with a statement prepared
 * on it, binding the account, folder and UID as three parameters in a row, and running an update
 * addressed by that key.
 */
#include "mail/backend/MessageCacheStatements.h"

#include "mail/backend/MessageCache.h"

bool PrepareCachedFolderQuery(int accountId, const CString& folderPath, const char* sql, CachedFolderQuery& query,
                              CString& error)
{
    if (!OpenFolderCache(accountId, folderPath, query.db, error))
        return false;
    query.statement = query.db.Prepare(sql, error);
    return query.statement.IsValid();
}

void BindCacheKey(CSqliteStatement& s, int first, int accountId, const CString& folderPath, const CString& uid)
{
    s.BindInt(first, accountId);
    s.BindText(first + 1, folderPath);
    s.BindText(first + 2, uid);
}

bool RunCacheKeyedUpdate(CSqliteDatabase& db, const char* sql, const std::function<void(CSqliteStatement&)>& bindFirst,
                         int keyIndex, int accountId, const CString& folderPath, const CString& uid, int* changed,
                         CString& error)
{
    CSqliteStatement s = db.Prepare(sql, error);
    if (!s.IsValid())
        return false;
    if (bindFirst)
        bindFirst(s);
    BindCacheKey(s, keyIndex, accountId, folderPath, uid);
    if (!s.Run(error))
        return false;
    // Changes speaks of the latest write on the connection, so it is read before anything else
    // runs there. A count of 0 is still success; callers use it to insert the missing row.
    if (changed)
        *changed = db.Changes();
    return true;
}
