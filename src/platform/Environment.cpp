#include "platform/Environment.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>

#include <cstdlib>
#include <sys/syscall.h>
#include <unistd.h>

CString GetEnvironmentText(const char* name)
{
    const char* value = std::getenv(name);
    if (!value)
        return CString();
    return CString(value);
}

static QString WithoutTrailingSlashes(QString path)
{
    while (path.size() > 1 && (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\'))))
        path.chop(1);
    return path;
}

CString GetLocalAppDataBase()
{
    const CString local = GetEnvironmentText("LOCALAPPDATA");
    if (!local.IsEmpty())
        return CString(WithoutTrailingSlashes(local.q()));
    const CString xdg = GetEnvironmentText("XDG_DATA_HOME");
    if (!xdg.IsEmpty() && QDir::isAbsolutePath(xdg.q()))
        return CString(WithoutTrailingSlashes(xdg.q()));
    return CString(QDir::homePath() + QStringLiteral("/.local/share"));
}

CString GetProgramFolder()
{
    QString dir;
    if (QCoreApplication::instance())
        dir = QCoreApplication::applicationDirPath();
    if (dir.isEmpty())
        dir = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
    return CString(WithoutTrailingSlashes(dir) + QLatin1Char('/'));
}

CString GetUserTempFolder()
{
    return CString(WithoutTrailingSlashes(QDir::tempPath()));
}

std::uint32_t CurrentProcessId()
{
    return static_cast<std::uint32_t>(::getpid());
}

std::uint32_t CurrentThreadId()
{
    return static_cast<std::uint32_t>(::syscall(SYS_gettid));
}
