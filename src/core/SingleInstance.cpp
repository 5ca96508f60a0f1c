#include "core/SingleInstance.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QThread>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

const char* const kSingleInstanceName = "TavmoraOrganizer.SingleInstance";
const char* const kShowExistingInstanceMessage = "TavmoraOrganizer.ShowExistingInstance";

namespace {

constexpr qsizetype kMaxMessageBytes = 1024;

bool IsPrivateFolder(const QString& path)
{
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

QString PathFor(const QString& name, const char* suffix)
{
    const QString folder = GetSingleInstanceFolder();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + name + QLatin1String(suffix);
}

} // namespace

QString GetSingleInstanceFolder()
{
    const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir())
        return QDir::cleanPath(runtime);
    // A folder of our own in the shared temporary folder; refused when
    // someone else made it or others may enter it.
    const QString folder = QDir::tempPath() + QStringLiteral("/TavmoraOrganizer-%1").arg(::getuid());
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    return IsPrivateFolder(folder) ? folder : QString();
}

CSingleInstance::CSingleInstance(const QString& name, QObject* parent) : QObject(parent), m_name(name) {}

CSingleInstance::~CSingleInstance()
{
    Release();
}

CSingleInstance::Result CSingleInstance::Acquire(int waitMs)
{
    if (m_lock)
        return Result::Acquired;
    const QString lockPath = PathFor(m_name, ".lock");
    if (lockPath.isEmpty())
        return Result::Failed;
    auto lock = std::make_unique<QLockFile>(lockPath);
    // Only a dead owner makes the lock stale, never its age.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(waitMs))
        return lock->error() == QLockFile::LockFailedError ? Result::AlreadyRunning : Result::Failed;

    const QString socketPath = PathFor(m_name, ".socket");
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a process that died holding the lock.
    QLocalServer::removeServer(socketPath);
    if (!m_server->listen(socketPath)) {
        delete m_server;
        m_server = nullptr;
        return Result::Failed;
    }
    connect(m_server, &QLocalServer::newConnection, this, &CSingleInstance::OnNewConnection);
    // Left by a process that died while closing.
    QFile::remove(PathFor(m_name, ".closing"));
    m_lock = std::move(lock);
    return Result::Acquired;
}

void CSingleInstance::CloseServer()
{
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
}

void CSingleInstance::StopListening()
{
    CloseServer();
    if (m_lock) {
        QFile closing(PathFor(m_name, ".closing"));
        const bool marked = closing.open(QIODevice::WriteOnly);
        Q_UNUSED(marked) // without the mark a later start says it is already running
    }
}

void CSingleInstance::Release()
{
    CloseServer();
    if (m_lock) {
        QFile::remove(PathFor(m_name, ".closing"));
        m_lock->unlock();
        m_lock.reset();
    }
}

void CSingleInstance::OnNewConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto handle = [this, socket]() {
            QByteArray buffer = socket->property("tavmoraBuffer").toByteArray();
            buffer += socket->readAll();
            if (buffer.contains(kShowExistingInstanceMessage)) {
                socket->setProperty("tavmoraBuffer", QByteArray());
                socket->disconnectFromServer();
                Q_EMIT ShowExistingInstance();
                return;
            }
            if (buffer.size() > kMaxMessageBytes) {
                socket->abort();
                return;
            }
            socket->setProperty("tavmoraBuffer", buffer);
        };
        connect(socket, &QLocalSocket::readyRead, this, handle);
        if (socket->bytesAvailable() > 0)
            handle();
    }
}

bool IsRunningInstanceClosing(const QString& name)
{
    const QString path = PathFor(name, ".closing");
    return !path.isEmpty() && QFileInfo::exists(path);
}

bool SignalRunningInstance(const QString& name, int timeoutMs)
{
    const QString socketPath = PathFor(name, ".socket");
    if (socketPath.isEmpty())
        return false;
    QElapsedTimer clock;
    clock.start();
    QLocalSocket socket;
    // The running instance may hold the lock a moment before it listens.
    for (;;) {
        socket.connectToServer(socketPath);
        if (socket.waitForConnected(static_cast<int>(qMax<qint64>(1, timeoutMs - clock.elapsed()))))
            break;
        socket.abort();
        if (clock.elapsed() >= timeoutMs)
            return false;
        QThread::msleep(50);
    }
    socket.write(QByteArray(kShowExistingInstanceMessage) + '\n');
    const bool written = socket.waitForBytesWritten(static_cast<int>(qMax<qint64>(1, timeoutMs - clock.elapsed())));
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(200);
    return written || socket.bytesToWrite() == 0;
}
