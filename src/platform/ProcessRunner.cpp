#include "platform/ProcessRunner.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// A file descriptor closed when it goes out of scope.
class CFileDescriptor
{
public:
    explicit CFileDescriptor(int fd = -1) : m_fd(fd) {}
    ~CFileDescriptor() { Reset(); }
    CFileDescriptor(const CFileDescriptor&) = delete;
    CFileDescriptor& operator=(const CFileDescriptor&) = delete;
    int Get() const { return m_fd; }
    bool IsValid() const { return m_fd >= 0; }
    void Reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// A capture file nobody else can open: made without a name where the file
// system allows it, otherwise named, 0600, and unlinked at once. Either way
// nothing is left behind, even when the engine outlives its limit.
int CreateCaptureFile(const QString& folder)
{
    const QByteArray dir = QFile::encodeName(folder);
    int fd = ::open(dir.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    QByteArray pattern = dir + "/.tavmora-capture-XXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    ::unlink(pattern.constData());
    ::fchmod(fd, 0600);
    return fd;
}

QByteArray ReadCapture(int fd, qint64 maxBytes)
{
    QByteArray bytes;
    if (fd < 0 || ::lseek(fd, 0, SEEK_SET) < 0)
        return bytes;
    char buffer[65536];
    while (bytes.size() < maxBytes) {
        const qint64 want = std::min<qint64>(static_cast<qint64>(sizeof buffer), maxBytes - bytes.size());
        const ssize_t got = ::read(fd, buffer, static_cast<size_t>(want));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        bytes.append(buffer, got);
    }
    return bytes;
}

int OpenProcessHandle(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// Waits for the child to end within the time left; true with its status when
// it did.
bool WaitForChild(pid_t pid, int timeLimitMs, int& status)
{
    QElapsedTimer timer;
    timer.start();
    CFileDescriptor handle(OpenProcessHandle(pid));
    int backoffMs = 1;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return true;
        if (done < 0 && errno != EINTR)
            return false;
        const qint64 left = timeLimitMs - timer.elapsed();
        if (left <= 0)
            return false;
        if (handle.IsValid()) {
            pollfd item{handle.Get(), POLLIN, 0};
            ::poll(&item, 1, static_cast<int>(left));
        } else {
            // Kernels without process handles: poll with a short, growing step.
            ::usleep(static_cast<useconds_t>(std::min<qint64>(backoffMs, left)) * 1000);
            backoffMs = std::min(backoffMs * 2, 20);
        }
    }
}

} // namespace

bool RunProcess(const ProcessRunRequest& request, ProcessRunResult& result)
{
    result = ProcessRunResult{};
    if (request.program.isEmpty() || !QDir::isAbsolutePath(request.program)) {
        result.startError = ENOENT;
        return false;
    }

    const QString folder = request.captureFolder.isEmpty() ? QDir::tempPath() : request.captureFolder;
    CFileDescriptor output(CreateCaptureFile(folder));
    CFileDescriptor error(request.mergeStandardError ? -1 : CreateCaptureFile(folder));
    if (!output.IsValid() || (!request.mergeStandardError && !error.IsValid())) {
        result.startError = errno ? errno : EIO;
        return false;
    }

    std::vector<QByteArray> storage;
    storage.reserve(static_cast<size_t>(request.arguments.size()) + 1);
    storage.push_back(QFile::encodeName(request.program));
    for (const QString& argument : request.arguments)
        storage.push_back(argument.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output.Get(), 1);
    posix_spawn_file_actions_adddup2(&actions, error.IsValid() ? error.Get() : output.Get(), 2);
    // Descriptors other threads opened without close-on-exec stay with us.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t allSignals;
    sigfillset(&allSignals);
    sigdelset(&allSignals, SIGKILL);
    sigdelset(&allSignals, SIGSTOP);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    posix_spawnattr_setsigdefault(&attributes, &allSignals);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    const int spawnError = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawnError != 0) {
        result.startError = spawnError;
        return false;
    }
    result.started = true;

    int status = 0;
    if (!WaitForChild(pid, std::max(0, request.timeLimitMs), status)) {
        result.timedOut = true;
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.exitCode = 2;
    } else {
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 2;
    }

    result.standardOutput = ReadCapture(output.Get(), request.maxOutputBytes);
    if (error.IsValid())
        result.standardError = ReadCapture(error.Get(), request.maxOutputBytes);
    return !result.timedOut;
}

QString FindEngineProgram(const QString& name, const char* overrideVariable)
{
    if (overrideVariable) {
        const QString path = QString::fromLocal8Bit(std::getenv(overrideVariable));
        if (!path.isEmpty()) {
            const QFileInfo info(path);
            return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
        }
    }
    return QStandardPaths::findExecutable(name);
}
