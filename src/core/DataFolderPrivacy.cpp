/*
 * Narrows the modes of the data folder tree and the settings file, and sets a creation mask so
 * that later files start out private.
 */
#include "core/DataFolderPrivacy.h"

#include "core/AppFolders.h"
#include "platform/SettingsFile.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>

#include <sys/stat.h>

namespace {

void MakePrivate(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info
    {
    };
    // lstat describes a link itself, so a link matches neither branch below. Mode 0644 has bits in
    // 077 and becomes 0600; 0600 is left untouched.
    if (::lstat(native.constData(), &info) != 0 || (info.st_mode & 077) == 0)
        return;
    if (S_ISDIR(info.st_mode))
        ::chmod(native.constData(), 0700);
    else if (S_ISREG(info.st_mode))
        ::chmod(native.constData(), 0600);
}

} // namespace

void UsePrivateFileCreationMask()
{
    ::umask(077);
}

void MakeDataFolderPrivate()
{
    const QString data = QDir::cleanPath(GetDataFolder().q());
    MakePrivate(data);
    QDirIterator it(data, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        MakePrivate(it.next());
    MakePrivate(GetSettingsFilePath());
}
