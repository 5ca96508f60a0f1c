#pragma once

#include "platform/CString.h"

class CMailView;

// Loads a folder into the mail view and waits (at most 30 s) until the load
// has finished and every row is shown; false when it did not.
bool LoadFolderAndWait(CMailView& view, int accountId, const CString& folder);
