#pragma once

#include "platform/CString.h"

#include <cstdint>
#include <vector>

// Keeping the message cache in step with what is sound and what the server
// holds.
//
// A cache file is checked (SQLite's quick check) the first time a process
// opens it. A damaged file of an IMAP folder is moved aside and made anew,
// and the next synchronisation downloads the folder again; one of a POP3
// account, whose mail exists nowhere else, is kept and read as it stands,
// and every write to it fails. The user is told in one sentence
// (PostUserNotice) which account and folder it is.
//
// DeleteCachedMessages remembers the UIDs it removes: a row for one of them
// is never stored again, so a receive or folder load that fetched the
// message before the user deleted it cannot bring it back, nor count it as
// new.

bool IsFolderCacheReadOnly(int accountId, const CString& folderPath);
// True unless the folder's existing file is damaged and kept read-only
// (then error says so): a receive asks before it takes mail off a server.
bool CheckFolderCacheWritable(int accountId, const CString& folderPath, CString& error);
// For the database health tools: when the path is a message cache file, the
// question whether to set it aside (and what follows); false otherwise.
bool DescribeDamagedCacheFile(const CString& path, CString& question);
// Moves the file aside (kept as "<name>.damaged-<time>"); the next open
// starts an empty cache, which an IMAP folder's synchronisation fills again.
bool SetDamagedCacheFileAside(const CString& path, CString& error);

// Removes the cached messages of numeric UID up to `through` that are not
// among the server's UIDs (expunged by another client), and forgets the
// deleted UIDs of a day ago or more that the server no longer has.
bool RemoveCachedMessagesNotOnServer(int accountId, const CString& folderPath,
                                     const std::vector<std::uint32_t>& onServer, std::uint32_t through, CString& error);
