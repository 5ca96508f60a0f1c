#pragma once

#include "support/ProcessTestSupport.h"
#include "support/TestEnvironment.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QString>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// True when a ClamAV daemon answers PING on the socket.
inline bool ClamdAnswersPing(const QString& socketPath)
{
    const QByteArray name = QFile::encodeName(socketPath);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (name.isEmpty() || static_cast<std::size_t>(name.size()) >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool pong = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        static const char ping[] = "zPING";
        if (::send(fd, ping, sizeof(ping), MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof(ping))) {
            char reply[16] = {};
            const ssize_t got = ::recv(fd, reply, sizeof(reply) - 1, 0);
            pong = got >= 4 && std::strncmp(reply, "PONG", 4) == 0;
        }
    }
    ::close(fd);
    return pong;
}

// A private clamd (Debian package clamav-daemon) in the test's folder: its
// own configuration, signature databases the test writes, and a local socket
// nobody else uses. It runs in the foreground as a child of the test and is
// stopped when the fixture goes.
class CClamdFixture
{
public:
    // Writes the configuration into folder (default: "clamd" in the test's
    // folder); databaseFolder must hold the signatures before Start.
    // streamMaxLength is clamd.conf's value ("25M", "2K").
    explicit CClamdFixture(const QString& databaseFolder, const QString& streamMaxLength = QStringLiteral("25M"),
                           const QString& folder = QString())
        : m_folder(folder.isEmpty() ? TestFolders::Root() + QStringLiteral("/clamd") : folder),
          m_database(databaseFolder)
    {
        QDir().mkpath(m_folder);
        m_socket = m_folder + QStringLiteral("/clamd.sock");
        QByteArray config;
        config += "LocalSocket " + QFile::encodeName(m_socket) + "\n";
        config += "DatabaseDirectory " + QFile::encodeName(m_database) + "\n";
        config += "TemporaryDirectory " + QFile::encodeName(m_folder) + "\n";
        config += "Foreground yes\n";
        config += "StreamMaxLength " + streamMaxLength.toLatin1() + "\n";
        config += "MaxThreads 8\n";
        config += "SelfCheck 3600\n";
        m_config = m_folder + QStringLiteral("/clamd.conf");
        WriteFileBytes(m_config, config);
    }
    ~CClamdFixture() { Stop(); }
    CClamdFixture(const CClamdFixture&) = delete;
    CClamdFixture& operator=(const CClamdFixture&) = delete;

    static QString Program()
    {
        return QStandardPaths::findExecutable(QStringLiteral("clamd"), {"/usr/sbin", "/usr/bin"});
    }

    // Starts clamd and waits until it answers on its socket.
    bool Start(QString& error)
    {
        const QString program = Program();
        if (program.isEmpty()) {
            error = QStringLiteral("clamd (Debian package clamav-daemon) is missing");
            return false;
        }
        m_process.setProgram(program);
        m_process.setArguments({QStringLiteral("--config-file=") + m_config});
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start();
        if (!m_process.waitForStarted(10000)) {
            error = QStringLiteral("clamd did not start: ") + m_process.errorString();
            return false;
        }
        if (!WaitFor([this] { return m_process.state() != QProcess::Running || ClamdAnswersPing(m_socket); }, 60000)
            || m_process.state() != QProcess::Running) {
            error = QStringLiteral("clamd did not answer: ") + QString::fromLocal8Bit(m_process.readAll());
            return false;
        }
        return true;
    }

    // Ends clamd normally: it removes its socket.
    void Stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Kills clamd outright: its socket file stays behind with nobody
    // listening.
    void Kill()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    QString SocketPath() const { return m_socket; }

private:
    QString m_folder;
    QString m_database;
    QString m_socket;
    QString m_config;
    QProcess m_process;
};
