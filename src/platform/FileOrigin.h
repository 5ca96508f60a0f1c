#pragma once

#include "platform/CString.h"

// Marks a file written out for the user as coming from outside: mode 0600
// (no execute bit, so it cannot be started by a double click) and, where the
// file system keeps extended attributes, the freedesktop attribute
// "user.xdg.origin.url" with the source address, which file managers and
// browsers show and honour. True when applied; otherwise false with the errno
// value in errorCode. A file system without extended attributes does not
// fail the call.
bool MarkFileOrigin(const CString& path, const CString& sourceUrl, int& errorCode);
