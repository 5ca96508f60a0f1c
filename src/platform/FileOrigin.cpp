#include "platform/FileOrigin.h"

#include <QtCore/QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {
constexpr const char* kOriginAttribute = "user.xdg.origin.url";
}

bool MarkFileOrigin(const CString& path, const CString& sourceUrl, int& errorCode)
{
    errorCode = 0;
    const int fd = ::open(QFile::encodeName(path.q()).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        errorCode = errno;
        return false;
    }
    struct stat info
    {
    };
    bool ok = ::fstat(fd, &info) == 0;
    if (ok && !S_ISREG(info.st_mode)) {
        errno = EINVAL;
        ok = false;
    }
    if (ok)
        ok = ::fchmod(fd, 0600) == 0;
    if (ok && !sourceUrl.IsEmpty()) {
        const QByteArray value = sourceUrl.ToUtf8();
        if (::fsetxattr(fd, kOriginAttribute, value.constData(), static_cast<size_t>(value.size()), 0) != 0
            && errno != ENOTSUP)
            ok = false;
    }
    if (!ok)
        errorCode = errno;
    ::close(fd);
    return ok;
}
