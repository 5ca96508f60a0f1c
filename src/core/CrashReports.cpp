#include "core/CrashReports.h"

#include "platform/Environment.h"
#include "platform/Prompter.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

CString GetCrashReportsFolder()
{
    // Never the shared temporary folder: reports hold details of the user's
    // work, and another user could plant a file there under the same name.
    const CString base = GetLocalAppDataBase();
    const QString app = base.q() + QStringLiteral("/TavmoraOrganizer");
    const QString reports = app + QStringLiteral("/CrashReports");
    QDir().mkpath(reports);
    ::chmod(QFile::encodeName(reports).constData(), 0700);
    return CString(reports);
}

CString BuildCrashReportPath(const CString& extension)
{
    const QDateTime now = QDateTime::currentDateTime();
    const CString stem = CString::Formatted(L"%s/TavmoraOrganizer-%s-%lu", GetCrashReportsFolder(),
                                            now.toString(QStringLiteral("yyyyMMdd-HHmmss")), CurrentProcessId());
    CString path = stem + L"." + extension;
    for (int n = 2; QFileInfo::exists(path.q()); ++n)
        path = CString::Formatted(L"%s-%d.%s", stem, n, extension);
    return path;
}

CString CreateCrashReportFile(const CString& extension, const CString& text)
{
    const QByteArray bytes = text.ToUtf8();
    CString path = BuildCrashReportPath(extension);
    const QString first = path.q();
    const QString stem = first.left(first.size() - extension.GetLength() - 1);
    // Two reports of the same second (two threads, say) may pick the same
    // name: the file is created exclusively and the loser takes the next one.
    for (int n = 2; n < 1000; ++n) {
        const int fd = ::open(QFile::encodeName(path.q()).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            qsizetype done = 0;
            while (done < bytes.size()) {
                const ssize_t written = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
                if (written <= 0)
                    break;
                done += written;
            }
            ::close(fd);
            return path;
        }
        if (errno != EEXIST)
            return CString();
        path = CString::Formatted(L"%s-%d.%s", CString(stem), n, extension);
    }
    return CString();
}

void WriteTextFile(const CString& path, const CString& text)
{
    QSaveFile file(path.q());
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(text.ToUtf8());
    file.commit();
}

void ShowErrorReportBox(const CString& headline, const CString& details, const CString& reportPath)
{
    CString text = headline;
    if (!details.IsEmpty())
        text += CString(L"\r\n\r\n") + details;
    if (!reportPath.IsEmpty())
        text += CString(L"\r\n\r\nA diagnostic report was saved to:\r\n") + reportPath;
    PromptRequest request;
    request.caption = CString(L"Tavmora Organizer Error");
    request.text = text;
    request.icon = PromptIcon::Error;
    request.topmost = true;
    ShowPrompt(request);
}

void ReportOperationError(const CString& context, const CString& details)
{
    const CString report = CString::Formatted(L"Context: %s\r\nDetails: %s\r\nProcess ID: %lu\r\nThread ID: %lu\r\n",
                                              context.IsNull() ? CString(L"Unknown") : context,
                                              details.IsNull() ? CString(L"No additional details.") : details,
                                              CurrentProcessId(), CurrentThreadId());
    const CString path = CreateCrashReportFile(CString(L"txt"), report);
    ShowErrorReportBox(CString(L"Tavmora Organizer stopped an operation because an error occurred."), details, path);
}

void ReportOperationError(const CString& context, const char* utf8Details)
{
    ReportOperationError(context, utf8Details ? CString(utf8Details) : CString(L"No additional details."));
}

void OnTerminate()
{
    static std::atomic<int> entered{0};
    if (entered.exchange(1) != 0)
        ::_exit(3);
    CString details(L"A C++ exception escaped its operation.");
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            details = CString(e.what());
        } catch (...) {
        }
    }
    ReportOperationError(CString(L"Fatal C++ error"), details);
    ::_exit(3);
}

extern "C" void __cxa_pure_virtual()
{
    ReportOperationError(CString(L"Fatal runtime error"),
                         CString(L"The program attempted to call an invalid virtual function."));
    ::_exit(3);
}

// ---------------------------------------------------------------------------
// Fatal signals. The handler may only use async-signal-safe calls, so the
// report folder is worked out when the handlers are installed and the texts
// are assembled by hand.
namespace {

std::atomic<int> g_firstCrash{0};
char g_reportFolder[4096];

struct Buffer
{
    char data[8192];
    size_t size = 0;
    void Add(const char* s)
    {
        while (*s && size + 1 < sizeof data)
            data[size++] = *s++;
        data[size] = '\0';
    }
    void AddUnsigned(unsigned long long v, int minDigits = 1)
    {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v && n < 23);
        while (n < minDigits && n < 23)
            digits[n++] = '0';
        while (n > 0 && size + 1 < sizeof data)
            data[size++] = digits[--n];
        data[size] = '\0';
    }
    void AddHex(unsigned long long v, int digits)
    {
        static const char kHex[] = "0123456789ABCDEF";
        for (int i = digits - 1; i >= 0 && size + 1 < sizeof data; --i)
            data[size++] = kHex[(v >> (i * 4)) & 0xF];
        data[size] = '\0';
    }
    void AddPointer(const void* p)
    {
        Add("0x");
        AddHex(reinterpret_cast<unsigned long long>(p), 16);
    }
};

void WriteAllToDescriptor(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0)
            return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

int CreateReportFile(const Buffer& path)
{
    // Exclusive: a crash report never replaces another one.
    return ::open(path.data, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

void BuildPath(Buffer& path, const char* extension, const struct tm& t, int suffix)
{
    path.size = 0;
    path.Add(g_reportFolder);
    path.Add("/TavmoraOrganizer-");
    path.AddUnsigned(static_cast<unsigned>(t.tm_year + 1900), 4);
    path.AddUnsigned(static_cast<unsigned>(t.tm_mon + 1), 2);
    path.AddUnsigned(static_cast<unsigned>(t.tm_mday), 2);
    path.Add("-");
    path.AddUnsigned(static_cast<unsigned>(t.tm_hour), 2);
    path.AddUnsigned(static_cast<unsigned>(t.tm_min), 2);
    path.AddUnsigned(static_cast<unsigned>(t.tm_sec), 2);
    path.Add("-");
    path.AddUnsigned(static_cast<unsigned>(::getpid()));
    if (suffix > 1) {
        path.Add("-");
        path.AddUnsigned(static_cast<unsigned>(suffix));
    }
    path.Add(".");
    path.Add(extension);
}

const char* SignalName(int sig)
{
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGABRT:
        return "SIGABRT";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    default:
        return "signal";
    }
}

void FatalSignalHandler(int sig, siginfo_t* info, void* context)
{
    int expected = 0;
    if (g_firstCrash.compare_exchange_strong(expected, 1)) {
        const time_t now = ::time(nullptr);
        struct tm t;
        ::localtime_r(&now, &t);
        Buffer dumpPath;
        Buffer textPath;
        int suffix = 1;
        for (; suffix < 100; ++suffix) {
            BuildPath(dumpPath, "dmp", t, suffix);
            BuildPath(textPath, "txt", t, suffix);
            if (::access(dumpPath.data, F_OK) != 0 && ::access(textPath.data, F_OK) != 0)
                break;
        }

        Buffer report;
        report.Add("Tavmora Organizer fatal exception\r\nException code: 0x");
        report.AddHex(static_cast<unsigned>(sig), 8);
        report.Add("\r\nAddress: ");
        report.AddPointer(info ? info->si_addr : nullptr);
        report.Add("\r\nProcess ID: ");
        report.AddUnsigned(static_cast<unsigned>(::getpid()));
        report.Add("\r\nThread ID: ");
        report.AddUnsigned(static_cast<unsigned long long>(::gettid()));
        report.Add("\r\nSignal: ");
        report.Add(SignalName(sig));
        report.Add("\r\n");
        int fd = CreateReportFile(textPath);
        if (fd >= 0) {
            WriteAllToDescriptor(fd, report.data, report.size);
            ::close(fd);
        }

        fd = CreateReportFile(dumpPath);
        if (fd >= 0) {
            Buffer head;
            head.Add("Tavmora Organizer crash dump\n");
            head.Add(report.data);
#if defined(__x86_64__)
            if (context) {
                const auto* uc = static_cast<const ucontext_t*>(context);
                static const char* const kNames[] = {"R8",  "R9",  "R10", "R11", "R12", "R13", "R14", "R15", "RDI",
                                                     "RSI", "RBP", "RBX", "RDX", "RAX", "RCX", "RSP", "RIP"};
                head.Add("\nRegisters:\n");
                for (int i = 0; i < 17; ++i) {
                    head.Add(kNames[i]);
                    head.Add("=0x");
                    head.AddHex(static_cast<unsigned long long>(uc->uc_mcontext.gregs[i]), 16);
                    head.Add(i % 4 == 3 ? "\n" : " ");
                }
                head.Add("\n");
            }
#else
            (void)context;
#endif
            head.Add("\nBacktrace:\n");
            WriteAllToDescriptor(fd, head.data, head.size);
            void* frames[64];
            const int count = ::backtrace(frames, 64);
            ::backtrace_symbols_fd(frames, count, fd);
            const char mapsHead[] = "\nMemory map:\n";
            WriteAllToDescriptor(fd, mapsHead, sizeof mapsHead - 1);
            const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
            if (maps >= 0) {
                char chunk[4096];
                ssize_t n;
                while ((n = ::read(maps, chunk, sizeof chunk)) > 0)
                    WriteAllToDescriptor(fd, chunk, static_cast<size_t>(n));
                ::close(maps);
            }
            ::close(fd);
        }

        // No window can be shown safely from here; the message goes to the
        // terminal, and the report names everything that is known.
        Buffer message;
        message.Add("Tavmora Organizer encountered an unexpected error and must close.\n"
                    "The error was recorded so it can be diagnosed instead of silently disappearing.\n"
                    "A diagnostic report was saved to:\n");
        message.Add(textPath.data);
        message.Add("\n");
        WriteAllToDescriptor(STDERR_FILENO, message.data, message.size);
    }
    // The handler was installed with SA_RESETHAND: raising again ends the
    // process the way the signal would have.
    ::raise(sig);
}

} // namespace

void InstallCrashHandlers()
{
    std::set_terminate(OnTerminate);

    const QByteArray folder = QFile::encodeName(GetCrashReportsFolder().q());
    std::strncpy(g_reportFolder, folder.constData(), sizeof g_reportFolder - 1);

    // backtrace() loads its unwinder on first use; do that now, not in the handler.
    void* warm[2];
    ::backtrace(warm, 2);

    static char alternateStack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action
    {
    };
    action.sa_sigaction = FatalSignalHandler;
    action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL})
        ::sigaction(sig, &action, nullptr);
}
