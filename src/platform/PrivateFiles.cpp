#include "platform/PrivateFiles.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMaxNameAttempts = 1000;

QString CandidateName(const QString& folder, const QString& baseName, const QString& extension, int attempt)
{
    QString name = baseName;
    if (attempt > 0)
        name += QLatin1Char('-') + QString::number(attempt);
    return folder + QLatin1Char('/') + name + extension;
}

bool WriteAll(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

void SyncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

CString FileError(const QString& path, int error)
{
    return CString::Formatted(L"The file \"%s\" could not be written: %s.", path, SystemErrorText(error));
}

} // namespace

CString SystemErrorText(int error)
{
    char buffer[256] = {};
    const char* text = ::strerror_r(error, buffer, sizeof buffer);
    return CString(text ? text : "unknown error");
}

bool EnsurePrivateFolder(const QString& folder)
{
    if (folder.isEmpty())
        return false;
    QDir().mkpath(folder);
    const QByteArray native = QFile::encodeName(folder);
    struct stat info
    {
    };
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    if ((info.st_mode & 07777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        return false;
    return true;
}

bool WriteNewPrivateFile(const QString& folder, const QString& baseName, const QString& extension,
                         const QByteArray& data, QString& path, CString& error)
{
    path.clear();
    error.Empty();
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        const QString candidate = CandidateName(folder, baseName, extension, attempt);
        const QByteArray native = QFile::encodeName(candidate);
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            error = FileError(candidate, errno);
            return false;
        }
        ::fchmod(fd, 0600);
        const bool written = WriteAll(fd, data.constData(), data.size());
        const int writeError = errno;
        if (::close(fd) != 0 || !written) {
            ::unlink(native.constData());
            error = FileError(candidate, written ? errno : writeError);
            return false;
        }
        path = candidate;
        return true;
    }
    error = FileError(CandidateName(folder, baseName, extension, 0), EEXIST);
    return false;
}

bool MoveToNewPrivateFile(const QString& source, const QString& folder, const QString& baseName,
                          const QString& extension, QString& path, CString& error)
{
    path.clear();
    error.Empty();
    const QByteArray nativeSource = QFile::encodeName(source);
    const int fd = ::open(nativeSource.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = FileError(source, errno);
        return false;
    }
    ::fsync(fd);
    ::close(fd);

    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        const QString candidate = CandidateName(folder, baseName, extension, attempt);
        const QByteArray native = QFile::encodeName(candidate);
        int result = ::renameat2(AT_FDCWD, nativeSource.constData(), AT_FDCWD, native.constData(), RENAME_NOREPLACE);
        if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // File systems without no-replace renames: a hard link is just as
            // exclusive.
            result = ::link(nativeSource.constData(), native.constData());
            if (result == 0)
                ::unlink(nativeSource.constData());
        }
        if (result == 0) {
            SyncFolder(folder);
            path = candidate;
            return true;
        }
        if (errno != EEXIST) {
            error = FileError(candidate, errno);
            return false;
        }
    }
    error = FileError(CandidateName(folder, baseName, extension, 0), EEXIST);
    return false;
}

bool ReplaceFileAtomically(const QString& source, const QString& target, CString& error)
{
    error.Empty();
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        error = CString::Formatted(L"The file \"%s\" could not be read: %s.", source, in.errorString());
        return false;
    }
    const QByteArray bytes = in.readAll();
    const QFileInfo info(target);
    QString temporary;
    if (!WriteNewPrivateFile(info.absolutePath(), QStringLiteral(".") + info.fileName(), QStringLiteral(".new"), bytes,
                             temporary, error))
        return false;
    const QByteArray nativeTemporary = QFile::encodeName(temporary);
    const int fd = ::open(nativeTemporary.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    if (::rename(nativeTemporary.constData(), QFile::encodeName(target).constData()) != 0) {
        error = FileError(target, errno);
        ::unlink(nativeTemporary.constData());
        return false;
    }
    SyncFolder(info.absolutePath());
    return true;
}
