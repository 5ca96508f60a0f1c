#pragma once

#include "platform/CString.h"

#include <cstdint>

// The file a path names at one moment: a file removed and made anew at the
// same path is another file, though it may get the old inode number back.
struct FileIdentity
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// False when nothing can be found at the path.
bool IdentifyFile(const CString& path, FileIdentity& identity);
