#pragma once

#include "platform/CString.h"

#include <vector>

// The folders of the password keeper (see PasswordStore.h). Paths from the
// store are used as stored; paths the user types go through
// NormalizeTypedFolderPath first.

// Every folder path by name without regard to case; "All Passwords" alone
// when the table holds none. A read that does not reach the end fails.
bool LoadPasswordFolders(std::vector<CString>& folders, CString& error);
// Adds the trimmed path; an existing one (the root too) is success.
bool AddPasswordFolder(const CString& path, CString& error);
// Gives the folder and everything below it the new path, in the folder list
// and in the entries, in one transaction; a new path that exists already
// fails and changes nothing.
bool RenamePasswordFolder(const CString& oldPath, const CString& newPath, CString& error);
// Removes the folder and everything below it; their entries move to
// "All Passwords" in one transaction.
bool DeletePasswordFolder(const CString& path, CString& error);

// True for the folder itself (the same text) and for every path below it,
// that is every path that begins with it and "\", its ASCII letters compared
// without regard to case; any other character, "%" and "_" included, only
// matches itself.
bool IsInPasswordFolderSubtree(const CString& path, const CString& folder);

// A path as typed: trimmed, and "/" turned into the separator "\", which is
// the one the folder operations go by.
CString NormalizeTypedFolderPath(const CString& typed);
