#pragma once

#include "mail/backend/ImapMessages.h"
#include "platform/CString.h"

// The synchronisation state of one folder kept in its message cache file:
// the UIDVALIDITY and "complete through" UID beside the folder's rows, a
// reset that drops those rows, and the UIDs whose headers are cached.
ImapFolderSyncStore MakeMessageCacheSyncStore(int accountId, const CString& folderPath);
