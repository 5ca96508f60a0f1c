#pragma once

#include "platform/CString.h"

#include <functional>

class CSqliteDatabase;
class CSqliteStatement;

// Statement steps the parts of the message cache share.

// Binds account, folder and UID to three parameters from `first` on.
void BindCacheKey(CSqliteStatement& s, int first, int accountId, const CString& folderPath, const CString& uid);
// Prepares, binds account, folder and UID (in that order after `keyIndex - 1`
// other parameters) and runs an update; changed gets the number of rows.
bool RunCacheKeyedUpdate(CSqliteDatabase& db, const char* sql, const std::function<void(CSqliteStatement&)>& bindFirst,
                         int keyIndex, int accountId, const CString& folderPath, const CString& uid, int* changed,
                         CString& error);
