#include "tray/MainProgramLauncher.h"

#include "tray/TrayInstance.h"

#include <QtCore/QByteArray>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QLockFile>
#include <QtCore/QProcess>
#include <QtCore/QSysInfo>
#include <QtNetwork/QLocalSocket>

#include <cerrno>
#include <signal.h>

namespace {

constexpr int kActivationTimeoutMs = 2000;

bool WriteActivationMessage(const QString& socketPath)
{
    QElapsedTimer clock;
    clock.start();
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(kActivationTimeoutMs))
        return false;
    // The same bytes a second start of the main program writes.
    socket.write(QByteArray(kTrayShowExistingInstanceMessage) + '\n');
    const int left = static_cast<int>(qMax<qint64>(1, kActivationTimeoutMs - clock.elapsed()));
    const bool written = socket.waitForBytesWritten(left) || socket.bytesToWrite() == 0;
    socket.disconnectFromServer();
    return written;
}

// Whether the process that wrote the lock still runs. A pid that now belongs
// to another program is not the owner (the main program would take such a
// lock over); when that cannot be seen, or the lock comes from another host,
// the owner counts as alive.
bool LockOwnerIsAlive(qint64 pid, const QString& hostName, const QString& appName)
{
    if (pid <= 0)
        return false;
    if (!hostName.isEmpty() && hostName != QSysInfo::machineHostName())
        return true;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        return false;
    QString running = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    running = QFileInfo(running.remove(QStringLiteral(" (deleted)"))).fileName();
    if (running.isEmpty() || appName.isEmpty())
        return true;
    QFileInfo owner(appName);
    if (owner.isSymLink())
        owner.setFile(owner.symLinkTarget());
    return running == owner.fileName();
}

bool MainProgramHasLiveOwner(const QString& lockPath)
{
    qint64 pid = 0;
    QString hostName;
    QString appName;
    const QLockFile lock(lockPath);
    return lock.getLockInfo(&pid, &hostName, &appName) && LockOwnerIsAlive(pid, hostName, appName);
}

} // namespace

QString GetMainProgramPath(const QString& programFolder)
{
    return programFolder + QLatin1Char('/') + QLatin1String(kTrayMainProgramName);
}

TrayLaunchResult ShowOrStartMainProgram(const QString& programFolder)
{
    const QString socketPath = GetTrayRuntimePath(kTrayMainInstanceName, ".socket");
    if (!socketPath.isEmpty()) {
        if (WriteActivationMessage(socketPath))
            return TrayLaunchResult::Activated;
        if (MainProgramHasLiveOwner(GetTrayRuntimePath(kTrayMainInstanceName, ".lock")))
            return TrayLaunchResult::MainProgramBusy;
    }
    const QString program = GetMainProgramPath(programFolder);
    const QFileInfo info(program);
    if (!info.isFile() || !info.isExecutable())
        return TrayLaunchResult::NotStarted;
    return QProcess::startDetached(program, QStringList()) ? TrayLaunchResult::Started : TrayLaunchResult::NotStarted;
}
