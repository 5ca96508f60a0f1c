/*
 * Runs ClamAV on files and mail messages and keeps the program's own signature databases fresh. A
 * single file goes first to the clamd daemon over its local socket and, when that gives no
 * verdict, to a clamscan process; a batch goes to one clamscan run whose output lines are matched
 * back to the files. Starting a scan also starts the daily database check on a detached thread
 * when it is due, so the scan never waits for that check to begin. clamscan scans and freshclam
 * updates share one mutex, so databases are not rewritten under a running clamscan.
 */
#include "mail/security/ClamAvDriver.h"

#include "core/AppFolders.h"
#include "mail/security/EngineRuns.h"
#include "platform/Environment.h"
#include "platform/PrivateFiles.h"
#include "platform/ProcessRunner.h"
#include "platform/SettingsFile.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

// Held for every clamscan scan and every database update. When both are
// held, g_clamAvDailyCheckMutex is taken first.
std::mutex g_clamAvRunMutex;
// Held for one whole daily update check.
std::mutex g_clamAvDailyCheckMutex;

// Two minutes. The daemon path spends it as one deadline over sending and reply together; a
// clamscan run gets it whole, and a batch adds to it.
constexpr int kScanTimeLimitMs = 120000;
// The socket Debian's clamav-daemon listens on.
constexpr char kDefaultClamdSocket[] = "/var/run/clamav/clamd.ctl";
// Bounds the memory one daemon scan needs, since the file is read and sent piece by piece.
constexpr qint64 kClamdChunkBytes = 65536;
// Checked before each read of up to 512 bytes, so a reply without a NUL ends at 4608 bytes at the
// latest.
constexpr qsizetype kMaxClamdReplyBytes = 4096;
constexpr int kVersionTimeLimitMs = 30000;
// Ten minutes, the figure the timeout sentence in UpdateClamAvDatabases names; change both
// together.
constexpr int kUpdateTimeLimitMs = 600000;
constexpr qint64 kMaxClamAvOutputBytes = 1048576;
// Serves two clocks: the age of the daily marker and the age of the youngest database.
constexpr double kStaleHours = 24.0;
constexpr double kVeryOldHours = 168.0;

// Both the status and the choice of the --database option go by these patterns, so a database of
// another kind in the folder counts as absent.
const char* const kDatabasePatterns[] = {"*.cvd", "*.cld", "*.cud", "*.ndb", "*.hdb", "*.ldb"};

// The folder is ensured on each call, so one deleted while the program runs is asked for again
// before its next use.
CString DataSubfolder(const wchar_t* name)
{
    const CString folder =
        AppendPathComponent(AppendPathComponent(GetLocalAppDataBase(), CString(L"TavmoraOrganizer")), CString(name));
    EnsurePrivateFolder(folder.q());
    return folder;
}

// Age in hours of a file's last write; false when it cannot be read or lies
// in the future.
bool FileAgeHours(const QFileInfo& info, double& hours)
{
    const QDateTime written = info.lastModified();
    if (!written.isValid())
        return false;
    // msecsTo compares instants, so a local and a UTC time mix correctly. A file written 90
    // minutes ago gives 5400000 ms, hence 1.5 hours.
    const qint64 ms = written.msecsTo(QDateTime::currentDateTimeUtc());
    if (ms < 0)
        return false;
    hours = static_cast<double>(ms) / 3600000.0;
    return true;
}

// Decides whether clamscan is pointed at the program's folder. With no database there the option
// is left out and clamscan uses its own default folder.
bool HasDatabaseFiles(const QString& folder)
{
    QStringList patterns;
    for (const char* pattern : kDatabasePatterns)
        patterns << QString::fromLatin1(pattern);
    return !QDir(folder).entryList(patterns, QDir::Files).isEmpty();
}

// Sets the marker's time to now, which is all DailyCheckDue reads; the file stays empty.
// O_NOFOLLOW refuses a symbolic link in its place. A failure is silent and leaves the old state,
// so the check simply remains due.
void RenewMarker(const QString& path)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    ::futimens(fd, nullptr);
    ::close(fd);
}

// ClamAV 1.5 verifies signed databases against a certificates folder that
// earlier versions neither know nor accept as an option.
bool EngineTakesCertificatesFolder(const SecurityEngineLocations& engines)
{
    static const QRegularExpression version(QStringLiteral("ClamAV (\\d+)\\.(\\d+)"));
    // The texts for a missing engine or an unavailable version do not match the pattern and so
    // count as an engine without the option.
    const QRegularExpressionMatch match = version.match(GetClamAvVersion(engines).q());
    if (!match.hasMatch())
        return false;
    const int major = match.captured(1).toInt();
    const int minor = match.captured(2).toInt();
    // 1.4 gives false, 1.5 and 2.0 give true; the minor number matters only while the major one is
    // 1.
    return major > 1 || (major == 1 && minor >= 5);
}

// Goes by the effective user, the one whose rights decide what freshclam can write. Null when the
// user has no account entry, and the configuration then names no owner.
QString CurrentUserName()
{
    if (const passwd* entry = ::getpwuid(::geteuid()))
        return QString::fromLocal8Bit(entry->pw_name);
    return QString();
}

QString DailyMarkerPath()
{
    return AppendPathComponent(GetClamAvFolder(), CString(L"automatic-update.checked")).q();
}

// The daily check is due when the marker is missing, unreadable, dated in
// the future or a day old.
bool DailyCheckDue(const QString& marker)
{
    const QFileInfo markerInfo(marker);
    double markerAge = 0.0;
    return !markerInfo.exists() || !FileAgeHours(markerInfo, markerAge) || markerAge >= kStaleHours;
}

// The one daily check a scan may have started. Never freed: the check's
// thread is detached and may outlive every static object.
struct BackgroundUpdateState
{
    // Guards running. It is held only for short steps, never during the check itself, so a scan
    // asking for a check is not held up by freshclam.
    std::mutex mutex;
    std::condition_variable ended;
    bool running = false;
};

// The pointer is set once, thread-safely, on the first call; the object is deliberately left
// allocated, as the detached thread may still lock its mutex during exit.
BackgroundUpdateState& BackgroundUpdate()
{
    static auto* state = new BackgroundUpdateState;
    return *state;
}

// Only shows that a socket file exists, not that a daemon listens on it; a leftover socket passes
// here and fails later at connect.
bool IsLocalSocket(const CString& path)
{
    struct stat info = {};
    return !path.IsEmpty() && ::stat(QFile::encodeName(path.q()).constData(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// Owns one descriptor and closes it on every way out of ScanFileWithClamd. A negative value is
// allowed and means nothing to close. Copying is forbidden because two owners would close the same
// number twice.
class CSocketHandle
{
public:
    explicit CSocketHandle(int fd) : m_fd(fd) {}
    ~CSocketHandle()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CSocketHandle(const CSocketHandle&) = delete;
    CSocketHandle& operator=(const CSocketHandle&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

using Deadline = std::chrono::steady_clock::time_point;

// Waits for the socket to become ready for events; false when the deadline
// passed or poll failed.
bool WaitForSocket(int fd, short events, Deadline deadline)
{
    for (;;) {
        // Worked out anew in each round, so interrupted or empty waits never extend the deadline.
        // Less than one millisecond left counts as passed.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        pollfd entry{fd, events, 0};
        // Waits at most a second at a time, which also keeps the value within int: 2500 ms left
        // are spent as about 1000, 1000 and 500.
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 1000)));
        // An error or hang-up also makes poll return a positive count. The caller then meets it in
        // its next send or recv, which tells the cases apart.
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

enum class SendOutcome {
    Sent,
    Closed, // the daemon stopped reading; its reply says why
    Failed,
};

// Loops because a non-blocking send may take only part of the bytes. The deadline is looked at
// only when the socket is full, so sends that keep progressing are not cut off here.
SendOutcome SendAll(int fd, const char* data, std::size_t size, Deadline deadline)
{
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; otherwise SIGPIPE would by
        // default end the whole program.
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent > 0) {
            data += sent;
            size -= static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitForSocket(fd, POLLOUT, deadline))
                return SendOutcome::Failed;
            continue;
        }
        if (sent < 0 && (errno == EPIPE || errno == ECONNRESET))
            return SendOutcome::Closed;
        return SendOutcome::Failed;
    }
    return SendOutcome::Sent;
}

// Sends one length-prefixed piece. A size of 0 sends just four zero bytes, which is the end mark
// of the stream, so it must be sent once and last.
SendOutcome SendChunk(int fd, const char* data, std::size_t size, Deadline deadline)
{
    const std::uint32_t length = static_cast<std::uint32_t>(size);
    // Most significant byte first, whatever the machine's own order: 65536 becomes 0, 1, 0, 0.
    const unsigned char prefix[4] = {static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
                                     static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
    const SendOutcome outcome = SendAll(fd, reinterpret_cast<const char*>(prefix), sizeof(prefix), deadline);
    if (outcome != SendOutcome::Sent || size == 0)
        return outcome;
    return SendAll(fd, data, size, deadline);
}

// Reads the daemon's reply up to its terminating NUL or the end of the
// connection; false when nothing came before the deadline.
bool ReadReply(int fd, QByteArray& reply, Deadline deadline)
{
    reply.clear();
    char buffer[512];
    for (;;) {
        // Looked for before each read, since the NUL may come in the same piece as the text or in
        // a later one.
        const qsizetype end = reply.indexOf('\0');
        if (end >= 0) {
            reply.truncate(end);
            return true;
        }
        if (reply.size() > kMaxClamdReplyBytes)
            return true;
        const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
        if (got > 0) {
            reply.append(buffer, static_cast<qsizetype>(got));
            continue;
        }
        // The daemon closed the connection. Text without a NUL still counts as a reply; an empty
        // one does not.
        if (got == 0)
            return !reply.isEmpty();
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return !reply.isEmpty();
        // Text that came without its NUL is given up when the deadline passes, so a half-received
        // verdict is never judged.
        if (!WaitForSocket(fd, POLLIN, deadline))
            return false;
    }
}

} // namespace

CString GetClamAvFolder()
{
    return DataSubfolder(L"ClamAV");
}

CString GetClamAvDatabaseFolder()
{
    const CString folder = AppendPathComponent(GetClamAvFolder(), CString(L"database"));
    EnsurePrivateFolder(folder.q());
    return folder;
}

CString GetClamAvTempFolder()
{
    return DataSubfolder(L"ClamAvTemp");
}

// Empty when the program is not found; callers test for that before they run anything.
CString FindClamAvTool(const CString& name, const SecurityEngineLocations& engines)
{
    return FindEngineProgramIn(engines, name.q());
}

CString ClamAvNotInstalledText()
{
    return CString(L"ClamAV is not installed.");
}

bool IsClamAvInstalled(const SecurityEngineLocations& engines)
{
    return !FindClamAvTool(CString(L"clamscan"), engines).IsEmpty();
}

// Gives a text for display in every case. The run's own success is not looked at: whatever was
// printed is the answer, and only empty output gives the fallback sentence. It must not take
// g_clamAvRunMutex, because UpdateClamAvDatabases reaches it while holding that non-recursive
// mutex.
CString GetClamAvVersion(const SecurityEngineLocations& engines)
{
    const CString clamscan = FindClamAvTool(CString(L"clamscan"), engines);
    if (clamscan.IsEmpty())
        return CString(L"Not installed");
    int exitCode = 2;
    CString output;
    CString error;
    RunClamAvTool(clamscan, {QStringLiteral("--version")}, kVersionTimeLimitMs, exitCode, output, error);
    output.Trim();
    if (output.IsEmpty())
        return CString(L"Installed, version unavailable");
    return output;
}

// Runs one ClamAV program and leaves the meaning of its exit code to the caller; true says only
// that the run itself succeeded. Output is filled even when it returns false. The function takes
// no lock, so a caller that reads or writes the databases must hold g_clamAvRunMutex.
bool RunClamAvTool(const CString& toolPath, const QStringList& arguments, int timeLimitMs, int& exitCode,
                   CString& output, CString& error, const CString& timeoutError)
{
    // Neither 0 (clean) nor 1 (found), so a code never filled in cannot pass for a verdict.
    exitCode = 2;
    output.Empty();
    error.Empty();

    const ProcessRunRequest request{.program = toolPath.q(),
                                    .arguments = arguments,
                                    .timeLimitMs = timeLimitMs,
                                    .mergeStandardError = true,
                                    .maxOutputBytes = kMaxClamAvOutputBytes,
                                    .captureFolder = GetClamAvTempFolder().q()};
    ProcessRunResult result;
    // A null timeoutError selects the two-minute sentence, so a caller with another limit passes
    // its own.
    const bool ran = RunEngineTool(
        request, L"ClamAV", timeoutError.IsNull() ? CString(L"ClamAV took longer than two minutes.") : timeoutError,
        result, error);
    exitCode = result.exitCode;
    output = CString::FromUtf8(result.standardOutput);
    return ran;
}

CString ExtractClamAvThreatName(const CString& output)
{
    // clamscan reports a detection as "<file>: <signature> FOUND"; the file
    // name may itself hold colons, so the name lies after the last colon
    // before the word, and warnings on other lines do not disturb it.
    const QStringList lines = output.q().split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const qsizetype found = line.toLower().indexOf(QLatin1String(" found"));
        if (found < 0)
            continue;
        // Searches backwards from the found word: in "/t/a:b.bin: Eicar-Test FOUND" it stops at
        // the colon after "b.bin" and the name is "Eicar-Test".
        const qsizetype colon = line.lastIndexOf(QLatin1Char(':'), found);
        if (colon < 0)
            continue;
        const QString name = line.mid(colon + 1, found - colon - 1).trimmed();
        if (!name.isEmpty())
            return CString(name);
    }
    // Empty when no line names a signature; ScanFileWithClamAv then puts "malware" in its place,
    // as the exit code has already settled the detection.
    return CString(L"");
}

// Judges the folder by its youngest file: databases 30 and 5 hours old give an age of 5 and are
// not stale. False when no file has a usable age, with out left at its defaults.
bool GetClamAvDatabaseStatus(ClamAvDatabaseStatus& out)
{
    out = ClamAvDatabaseStatus{};
    const QDir folder(GetClamAvDatabaseFolder().q());
    bool found = false;
    double youngest = 0.0;
    QString newest;
    for (const char* pattern : kDatabasePatterns) {
        const QFileInfoList files = folder.entryInfoList({QString::fromLatin1(pattern)}, QDir::Files);
        for (const QFileInfo& file : files) {
            double hours = 0.0;
            // A file dated in the future is passed over, or it would look fresh until the clock
            // caught up.
            if (!FileAgeHours(file, hours))
                continue;
            if (!found || hours < youngest) {
                found = true;
                youngest = hours;
                newest = file.fileName();
            }
        }
    }
    if (!found)
        return false;
    out.databasesPresent = 1;
    out.ageHours = youngest;
    out.newestDatabaseFile = CString(newest);
    // Both limits are inclusive, and a very old database is also stale: 200 hours sets both flags,
    // 30 hours only this one.
    out.stale = youngest >= kStaleHours ? 1 : 0;
    out.veryOld = youngest >= kVeryOldHours ? 1 : 0;
    return true;
}

bool RunClamAvAutomaticUpdate(int& checkMade, int& updated, ClamAvDatabaseStatus& status, CString& output,
                              CString& error, const SecurityEngineLocations& engines)
{
    // Held to the end, so a second caller waits, then finds the marker renewed and returns with
    // checkMade 0 instead of starting another download.
    std::lock_guard<std::mutex> daily(g_clamAvDailyCheckMutex);
    checkMade = 0;
    updated = 0;
    output.Empty();
    error.Empty();
    GetClamAvDatabaseStatus(status);

    const QString marker = DailyMarkerPath();
    if (!DailyCheckDue(marker))
        return true;

    checkMade = 1;
    // Databases under a day old need no download, but the marker is renewed so that the next scans
    // do not ask again.
    if (!status.stale) {
        RenewMarker(marker);
        return true;
    }
    // Takes g_clamAvRunMutex while the daily mutex is held, the one order allowed; the reverse
    // order elsewhere could deadlock.
    const bool success = UpdateClamAvDatabases(output, error, engines);
    // Renewed after a failure too, so an unreachable mirror is not tried again at every scan but
    // only when the marker is a day old.
    RenewMarker(marker);
    GetClamAvDatabaseStatus(status);
    // Success alone is not enough: freshclam may end well without fetching anything newer, and
    // then updated stays 0.
    if (success && status.databasesPresent && !status.stale)
        updated = 1;
    return success;
}

// Can also be called directly for an update on demand; it neither reads nor renews the daily
// marker. It waits for a running clamscan scan to end, and clamscan scans wait for it.
bool UpdateClamAvDatabases(CString& output, CString& error, const SecurityEngineLocations& engines)
{
    std::lock_guard<std::mutex> run(g_clamAvRunMutex);
    output.Empty();
    error.Empty();
    const CString freshclam = FindClamAvTool(CString(L"freshclam"), engines);
    if (freshclam.IsEmpty()) {
        error = CString(L"ClamAV database updater freshclam was not found.");
        return false;
    }

    const QString database = GetClamAvDatabaseFolder().q();
    const QString configPath = AppendPathComponent(GetClamAvFolder(), CString(L"freshclam.conf")).q();
    const QString certificates = QFileInfo(freshclam.q()).absolutePath() + QStringLiteral("/certs");
    // Both conditions are needed: an engine before 1.5 rejects the option, and a newer one may be
    // installed without a certs folder beside freshclam.
    const bool withCertificates = EngineTakesCertificatesFolder(engines) && QFileInfo(certificates).isDir();
    const QString mirror =
        OpenSettings()
            ->value(QStringLiteral("Security/ClamAvDatabaseMirror"), QStringLiteral("database.clamav.net"))
            .toString();

    // freshclam reads its configuration with LF line ends only.
    QString config;
    config += QStringLiteral("DatabaseDirectory \"%1\"\n").arg(database);
    if (withCertificates)
        config += QStringLiteral("CVDCertsDirectory \"%1\"\n").arg(certificates);
    config += QStringLiteral("DatabaseMirror %1\n").arg(mirror);
    config += QStringLiteral("ScriptedUpdates yes\n");
    config += QStringLiteral("CompressLocalDatabase no\n");
    // Run as root, freshclam switches to its database owner ("clamav" by
    // default), which could not write the program's folder.
    if (::geteuid() == 0 && !CurrentUserName().isEmpty())
        config += QStringLiteral("DatabaseOwner %1\n").arg(CurrentUserName());

    // Written afresh for each update, so a changed mirror, folder or engine version takes effect
    // at once.
    QFile::remove(configPath);
    QString written;
    const QFileInfo configInfo(configPath);
    if (!WriteNewPrivateFile(configInfo.absolutePath(), configInfo.completeBaseName(), QStringLiteral(".conf"),
                             config.toUtf8(), written, error))
        return false;

    // Uses the path the write reported, not configPath, so freshclam reads exactly the file just
    // written.
    QStringList arguments{QStringLiteral("--config-file=") + written, QStringLiteral("--datadir=") + database};
    if (withCertificates)
        arguments << QStringLiteral("--cvdcertsdir=") + certificates;
    arguments << QStringLiteral("--stdout");

    int exitCode = 2;
    if (!RunClamAvTool(freshclam, arguments, kUpdateTimeLimitMs, exitCode, output, error,
                       CString(L"The ClamAV database update took longer than ten minutes.")))
        return false;
    output.Trim();
    if (exitCode == 0)
        return true;
    // The tool's own output, with standard error merged in, serves as the message when there is
    // one.
    error = output.IsEmpty() ? CString(L"freshclam returned an error.") : output;
    return false;
}

// True only when this call started a check. False means that one is running, none is due, or the
// thread could not be created; scans go on in each case.
bool StartClamAvAutomaticUpdateInBackground(const SecurityEngineLocations& engines)
{
    BackgroundUpdateState& state = BackgroundUpdate();
    // At exit a short check may finish before the objects it uses go; a
    // long one (freshclam at its mirror) is not waited for.
    static const struct ExitWait
    {
        ~ExitWait()
        {
            BackgroundUpdateState& ending = BackgroundUpdate();
            std::unique_lock<std::mutex> lock(ending.mutex);
            ending.ended.wait_for(lock, std::chrono::seconds(5), [&ending] { return !ending.running; });
        }
    } exitWait;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        // Tested and set under one lock, so two scans starting together cannot both launch a
        // check. RunClamAvAutomaticUpdate tests the marker again under its own mutex.
        if (state.running || !DailyCheckDue(DailyMarkerPath()))
            return false;
        state.running = true;
    }
    try {
        // The state is captured by reference because it is never freed, the engines by value
        // because the caller's object may be gone before the thread ends. An exception leaving the
        // thread would end the program, hence the inner catch.
        std::thread([&state, engines] {
            try {
                int checkMade = 0;
                int updated = 0;
                ClamAvDatabaseStatus status;
                CString output;
                CString error;
                RunClamAvAutomaticUpdate(checkMade, updated, status, output, error, engines);
            } catch (...) {
                // The check's outcome is not needed here; the next one retries.
            }
            {
                std::lock_guard<std::mutex> lock(state.mutex);
                state.running = false;
            }
            state.ended.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread exists to clear the flag, so it is cleared here; left set, it would block
        // every later check and make WaitForClamAvBackgroundUpdate wait forever.
        std::lock_guard<std::mutex> lock(state.mutex);
        state.running = false;
        return false;
    }
    return true;
}

// Returns at once when no check runs; otherwise it waits without a limit, unlike the five seconds
// at exit.
void WaitForClamAvBackgroundUpdate()
{
    BackgroundUpdateState& state = BackgroundUpdate();
    std::unique_lock<std::mutex> lock(state.mutex);
    state.ended.wait(lock, [&state] { return !state.running; });
}

// The locations come first, then the environment variable, then the default. An empty but non-null
// variable is returned as it is; IsLocalSocket refuses it, which sends scans to clamscan.
CString GetClamdSocketPath(const SecurityEngineLocations& engines)
{
    if (!engines.clamdSocket.IsEmpty())
        return engines.clamdSocket;
    const CString variable = GetEnvironmentText("TAVMORA_CLAMD_SOCKET");
    return variable.IsNull() ? CString(kDefaultClamdSocket) : variable;
}

// True only with a verdict, clean or infected; false with error for everything else.
// ScanFileWithClamAv takes false as the sign to try clamscan.
bool ScanFileWithClamd(const CString& socketPath, const CString& filePath, ClamAvScanResult& out, CString& error)
{
    out = ClamAvScanResult{};
    error.Empty();
    QFile file(filePath.q());
    if (!file.open(QIODevice::ReadOnly)) {
        error = CString(L"The file to scan was not found.");
        return false;
    }
    const QByteArray socketName = QFile::encodeName(socketPath.q());
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The name needs room for its closing NUL, which the zeroed structure supplies: with a
    // 108-byte sun_path the longest usable name has 107 bytes.
    if (socketName.isEmpty() || static_cast<std::size_t>(socketName.size()) >= sizeof(address.sun_path)) {
        error = CString(L"The ClamAV daemon's socket name is not usable.");
        return false;
    }
    std::memcpy(address.sun_path, socketName.constData(), static_cast<std::size_t>(socketName.size()));

    const CSocketHandle connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int fd = connection.Get();
    // Connects while the socket still blocks, so there is no unfinished connect to handle.
    // Non-blocking mode is set afterwards, so that the transfer is bound by the deadline.
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        error.Format(L"The ClamAV daemon could not be reached (%s).", SystemErrorText(errno));
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    out.engineAvailable = 1;

    // INSTREAM: the command ended by NUL, then the file as chunks of a
    // four-byte big-endian length and the bytes, then a chunk of length 0.
    const Deadline deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kScanTimeLimitMs);
    static const char command[] = "zINSTREAM";
    // sizeof counts the closing NUL, so 10 bytes go out; the leading "z" tells the daemon that
    // command and reply end in NUL.
    SendOutcome outcome = SendAll(fd, command, sizeof(command), deadline);
    QByteArray chunk;
    // A file of 100000 bytes goes out as 65536, 34464 and 0 bytes; an empty file as the 0 alone.
    while (outcome == SendOutcome::Sent) {
        chunk = file.read(kClamdChunkBytes);
        // An empty read before the end is a read error. Sending it would end the stream early and
        // earn a verdict on only part of the file.
        if (chunk.isEmpty() && !file.atEnd()) {
            error = CString(L"The file to scan could not be read.");
            return false;
        }
        outcome = SendChunk(fd, chunk.constData(), static_cast<std::size_t>(chunk.size()), deadline);
        if (chunk.isEmpty())
            break;
    }
    // Closed is let through on purpose: a daemon that refuses the rest, for instance over its size
    // limit, has often already sent the reason, which ReadReply fetches.
    if (outcome == SendOutcome::Failed) {
        error = CString(L"The ClamAV daemon did not take the file within two minutes.");
        return false;
    }

    QByteArray reply;
    if (!ReadReply(fd, reply, deadline)) {
        error = CString(L"The ClamAV daemon did not answer within two minutes.");
        return false;
    }
    reply = reply.trimmed();
    // Cuts the 8 characters of "stream: " here and the 6 of " FOUND" below: "stream: Eicar-Test
    // FOUND" gives the name "Eicar-Test".
    const QByteArray verdict = reply.startsWith("stream: ") ? reply.mid(8).trimmed() : reply;
    if (verdict == "OK") {
        out.scanRan = 1;
    } else if (verdict.endsWith(" FOUND") && reply.startsWith("stream: ")) {
        out.scanRan = 1;
        out.infected = 1;
        out.threatName = CString::FromUtf8(verdict.chopped(6).trimmed());
        if (out.threatName.IsEmpty())
            out.threatName = CString(L"malware");
    } else {
        // Any other reply is an error and never counts as clean; scanRan stays 0.
        error = CString(L"The ClamAV daemon reported: ") + EngineOneLine(CString::FromUtf8(reply));
        out.engineOutput = CString::FromUtf8(reply);
        return false;
    }
    // The same shape as clamscan's line for the file.
    out.engineOutput = CString(QFileInfo(filePath.q()).absoluteFilePath()) + L": " + CString::FromUtf8(verdict);
    return true;
}

bool ScanFileWithClamAv(const CString& filePath, ClamAvScanResult& out, CString& error,
                        const SecurityEngineLocations& engines)
{
    // The daily database check never runs inside a scan: a due one starts
    // beside it, and this scan uses the databases as they are.
    StartClamAvAutomaticUpdateInBackground(engines);

    out = ClamAvScanResult{};
    error.Empty();
    CString daemonError;
    const CString socket = GetClamdSocketPath(engines);
    if (IsLocalSocket(socket)) {
        // Settled before the daemon is asked, as a missing file would otherwise look like a daemon
        // failure and lead to a needless clamscan attempt.
        if (!QFileInfo(filePath.q()).isFile()) {
            out.engineAvailable = 1;
            error = CString(L"The file to scan was not found.");
            return false;
        }
        if (ScanFileWithClamd(socket, filePath, out, daemonError))
            return true;
        // Clears what the failed daemon attempt left, such as engineAvailable, so that the result
        // describes clamscan alone.
        out = ClamAvScanResult{};
    }

    // Taken only after the daemon attempt, so daemon scans run side by side. A clamscan scan may
    // wait here for a whole database update.
    std::lock_guard<std::mutex> run(g_clamAvRunMutex);
    const CString clamscan = FindClamAvTool(CString(L"clamscan"), engines);
    if (clamscan.IsEmpty()) {
        // The daemon's error is reported only when there is no clamscan to fall back on; otherwise
        // clamscan's outcome replaces it.
        error = daemonError.IsEmpty() ? ClamAvNotInstalledText() : daemonError;
        return false;
    }
    out.engineAvailable = 1;
    const QFileInfo file(filePath.q());
    if (!file.isFile()) {
        error = CString(L"The file to scan was not found.");
        return false;
    }

    // The absolute path begins with "/", so no file name is ever taken for
    // an option.
    QStringList arguments;
    const QString database = GetClamAvDatabaseFolder().q();
    if (HasDatabaseFiles(database))
        arguments << QStringLiteral("--database=") + database;
    arguments << QStringLiteral("--no-summary") << file.absoluteFilePath();

    int exitCode = 2;
    CString output;
    if (!RunClamAvTool(clamscan, arguments, kScanTimeLimitMs, exitCode, output, error))
        return false;
    out.scanRan = 1;
    out.engineOutput = output;
    out.engineOutput.Trim();
    // clamscan ends with 0 for clean, 1 for a detection and other codes for errors. An error
    // returns false although scanRan is 1, so callers must look at the return value too.
    if (exitCode == 0)
        return true;
    if (exitCode == 1) {
        out.infected = 1;
        out.threatName = ExtractClamAvThreatName(out.engineOutput);
        if (out.threatName.IsEmpty())
            out.threatName = CString(L"malware");
        return true;
    }
    error = out.engineOutput.IsEmpty() ? CString(L"ClamAV returned an error.") : out.engineOutput;
    return false;
}

// Tells whether batching pays: true only without a daemon socket and with clamscan present. A
// socket file that nobody serves still gives false.
bool ClamAvScansWithClamscan(const SecurityEngineLocations& engines)
{
    return !IsLocalSocket(GetClamdSocketPath(engines)) && !FindClamAvTool(CString(L"clamscan"), engines).IsEmpty();
}

// Scans many files in one run, so the databases are loaded once. results and errors run parallel
// to files. A true return does not mean that every file was scanned: error is for a failure of the
// whole run, and each file's own trouble stands in errors.
bool ScanFilesWithClamscan(const std::vector<CString>& files, std::vector<ClamAvScanResult>& results,
                           std::vector<CString>& errors, CString& error, const SecurityEngineLocations& engines)
{
    StartClamAvAutomaticUpdateInBackground(engines);
    results.assign(files.size(), ClamAvScanResult{});
    errors.assign(files.size(), CString());
    error.Empty();
    // Gives every file the same sentence, so a caller that reads only the entries in errors still
    // sees the failure.
    const auto failAll = [&](const CString& sentence) {
        error = sentence;
        std::fill(errors.begin(), errors.end(), sentence);
        return false;
    };
    if (files.empty())
        return true;

    std::lock_guard<std::mutex> run(g_clamAvRunMutex);
    const CString clamscan = FindClamAvTool(CString(L"clamscan"), engines);
    if (clamscan.IsEmpty())
        return failAll(ClamAvNotInstalledText());
    // Absolute paths, one a line, in a list file: no name is taken for an
    // option, and no number of files outgrows the command line.
    QHash<QString, std::size_t> byPath;
    QByteArray list;
    for (std::size_t i = 0; i < files.size(); ++i) {
        results[i].engineAvailable = 1;
        const QFileInfo file(files[i].q());
        const QString path = file.absoluteFilePath();
        // A line break in a name would split it into two entries of the list file, so such a file
        // is reported as not found.
        if (!file.isFile() || path.contains(QLatin1Char('\n'))) {
            errors[i] = CString(L"The file to scan was not found.");
            continue;
        }
        byPath.insert(path, i);
        list += QFile::encodeName(path) + '\n';
    }
    // With no file left to scan clamscan is not started; the reasons are already in errors, so the
    // run counts as done.
    if (byPath.isEmpty())
        return true;
    QString listPath;
    CString listError;
    if (!WriteNewPrivateFile(GetClamAvTempFolder().q(), QStringLiteral("scan-list"), QStringLiteral(".txt"), list,
                             listPath, listError))
        return failAll(listError);
    QStringList arguments;
    const QString database = GetClamAvDatabaseFolder().q();
    if (HasDatabaseFiles(database))
        arguments << QStringLiteral("--database=") + database;
    arguments << QStringLiteral("--no-summary") << QStringLiteral("--file-list=") + listPath;
    int exitCode = 2;
    CString output;
    CString runError;
    // The time limit of one scan, and a second more for every file.
    const int limit = kScanTimeLimitMs + static_cast<int>(std::min<std::size_t>(files.size(), 3600)) * 1000;
    const bool ran = RunClamAvTool(clamscan, arguments, limit, exitCode, output, runError);
    // Removed before the outcome is looked at, so the list goes after a failed run as well.
    QFile::remove(listPath);
    if (!ran)
        return failAll(runError);

    // "<path>: <verdict>"; a path may hold ": " itself, so every split
    // point is tried against the files named.
    std::vector<bool> answered(files.size(), false);
    for (const QString& line : output.q().split(QLatin1Char('\n'))) {
        // For "/t/a: b.bin: OK" the first split gives "/t/a", which was not named, and the second
        // gives "/t/a: b.bin" with the verdict "OK". Lines that match no file, such as warnings,
        // are passed over.
        for (qsizetype colon = line.indexOf(QLatin1String(": ")); colon > 0;
             colon = line.indexOf(QLatin1String(": "), colon + 1)) {
            const auto found = byPath.constFind(line.left(colon));
            if (found == byPath.constEnd())
                continue;
            const std::size_t i = found.value();
            const QString verdict = line.mid(colon + 2).trimmed();
            ClamAvScanResult& result = results[i];
            result.scanRan = 1;
            result.engineOutput = CString(line.trimmed());
            answered[i] = true;
            if (verdict == QLatin1String("OK")) {
                // clean
            } else if (verdict.endsWith(QLatin1String(" FOUND"))) {
                result.infected = 1;
                result.threatName = CString(verdict.chopped(6).trimmed());
                if (result.threatName.IsEmpty())
                    result.threatName = CString(L"malware");
            } else {
                // Any other verdict is this file's error alone; infected stays 0 and the rest of
                // the batch is unaffected.
                errors[i] = result.engineOutput;
            }
            break;
        }
    }
    CString whole = output;
    whole.Trim();
    // A file without a line of its own gets the whole output as its error, so silence is never
    // taken for a clean verdict.
    for (const auto& [path, i] : byPath.asKeyValueRange()) {
        if (answered[i])
            continue;
        results[i].scanRan = 1;
        results[i].engineOutput = whole;
        errors[i] = whole.IsEmpty() ? CString(L"ClamAV returned an error.") : whole;
    }
    // One unreadable file can make clamscan end with an error code while the others were judged.
    // The run as a whole fails only when no file got an answer.
    if (exitCode != 0 && exitCode != 1 && std::none_of(answered.begin(), answered.end(), [](bool a) { return a; }))
        error = whole.IsEmpty() ? CString(L"ClamAV returned an error.") : whole;
    return error.IsEmpty();
}

// Scans a message by way of a temporary file, as the engines take files only. The file is removed
// whatever the verdict, and a failed write returns before any engine is asked.
bool ScanMessageWithClamAv(const ImapMailMessage& message, const ImapMailBody& body, ClamAvScanResult& out,
                           CString& error, const SecurityEngineLocations& engines)
{
    out = ClamAvScanResult{};
    error.Empty();
    QString path;
    if (!WriteEngineMessageFile(GetClamAvTempFolder().q(), QStringLiteral("tavmora-mail"), message, body, path, error))
        return false;
    const bool result = ScanFileWithClamAv(CString(path), out, error, engines);
    QFile::remove(path);
    return result;
}
