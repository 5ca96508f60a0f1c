#include "platform/DiskSpace.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <sys/statvfs.h>

std::int64_t FreeBytesAt(const QString& path)
{
    QFileInfo info(path);
    // A file that is not there yet lives in the nearest folder that is.
    while (!info.exists()) {
        const QString parent = info.absolutePath();
        if (parent == info.absoluteFilePath() || parent.isEmpty())
            return -1;
        info = QFileInfo(parent);
    }
    struct statvfs stats
    {
    };
    if (::statvfs(QFile::encodeName(info.absoluteFilePath()).constData(), &stats) != 0)
        return -1;
    return static_cast<std::int64_t>(stats.f_bavail) * static_cast<std::int64_t>(stats.f_frsize);
}

bool IsDiskFullAt(const QString& path)
{
    const std::int64_t free = FreeBytesAt(path);
    return free >= 0 && free < kFullDiskFreeBytes;
}
