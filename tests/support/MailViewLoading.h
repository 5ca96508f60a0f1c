#pragma once

#include "platform/CString.h"

class CMailView;

// Loads a folder into the mail view and waits (at most 30 s) until the load
// has finished and every row is shown; false when it did not.
bool LoadFolderAndWait(CMailView& view, int accountId, const CString& folder);

// Leaves only the message's header in the cache: its body and attachment
// rows go, so opening or previewing it has to download it. (Deleting the
// message and storing its header again would not do: a deleted UID is
// never stored again.)
bool ForgetCachedBodyAndAttachments(int accountId, const CString& folder, const CString& uid, CString& error);
