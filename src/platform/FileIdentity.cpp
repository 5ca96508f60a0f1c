#include "platform/FileIdentity.h"

#include <QtCore/QFile>

#include <sys/stat.h>

bool IdentifyFile(const CString& path, FileIdentity& identity)
{
    struct stat info;
    if (::stat(QFile::encodeName(path.q()).constData(), &info) != 0)
        return false;
    identity.device = static_cast<std::uint64_t>(info.st_dev);
    identity.inode = static_cast<std::uint64_t>(info.st_ino);
    return true;
}
