/*
 * Chooses the folder for the tray's runtime files and takes the single-instance lock in it.
 * TakeTrayLock gets its path from GetTrayRuntimePath, which builds on GetTrayRuntimeFolder. An
 * empty string means "no usable folder" at each step and ends as TrayLockResult::Failed.
 */
#include "tray/TrayInstance.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLockFile>

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsPrivateTrayFolder(const QString& path)
{
    struct stat info
    {
    };
    // lstat does not follow a symbolic link, so a link under the expected name fails the S_ISDIR
    // test even when it points to a private folder.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    // The mask 077 covers all group and other bits: mode 0755 leaves 055 and is refused, 0700
    // leaves 0.
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

} // namespace

QString GetTrayRuntimeFolder()
{
    const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir())
        return QDir::cleanPath(runtime);
    // The main program's own folder in the shared temporary folder; refused
    // when someone else made it or others may enter it.
    const QString folder = QDir::tempPath() + QStringLiteral("/TavmoraOrganizer-%1").arg(::getuid());
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    // The result of mkdir is not needed: it also fails when the folder exists from an earlier run,
    // and this check decides in both cases.
    return IsPrivateTrayFolder(folder) ? folder : QString();
}

QString GetTrayRuntimePath(const char* name, const char* suffix)
{
    const QString folder = GetTrayRuntimeFolder();
    if (folder.isEmpty())
        return QString();
    return folder + QLatin1Char('/') + QLatin1String(name) + QLatin1String(suffix);
}

TrayLockResult TakeTrayLock(std::unique_ptr<QLockFile>& lock)
{
    const QString path = GetTrayRuntimePath(kTrayInstanceName, ".lock");
    if (path.isEmpty())
        return TrayLockResult::Failed;
    auto candidate = std::make_unique<QLockFile>(path);
    // Only a dead owner makes the lock stale, never its age.
    candidate->setStaleLockTime(0);
    if (!candidate->tryLock(0))
        return candidate->error() == QLockFile::LockFailedError ? TrayLockResult::AnotherTrayRuns
                                                                : TrayLockResult::Failed;
    // The caller's pointer is set on success alone; on the other paths the candidate is destroyed
    // here and `lock` keeps what it had.
    lock = std::move(candidate);
    return TrayLockResult::Taken;
}
