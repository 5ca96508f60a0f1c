#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <dirent.h>
#include <execinfo.h>
#include <mutex>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

// A test that hangs is ended by ctest without a word on where it stood. Shortly
// before that time-out this prints the stack of each of the process's threads,
// so a hang seen once on a loaded machine can be read from the log.
namespace {

constexpr int kMaxFrames = 64;

std::atomic<pid_t> g_asked{0};
std::atomic<int> g_frameCount{-1};
void* g_frames[kMaxFrames];

void TakeStack(int)
{
    // A thread that answers after its wait was given up stays quiet.
    if (static_cast<pid_t>(::syscall(SYS_gettid)) != g_asked.load(std::memory_order_acquire))
        return;
    const int saved = errno;
    const int count = backtrace(g_frames, kMaxFrames);
    g_frameCount.store(count, std::memory_order_release);
    errno = saved;
}

std::string Demangled(const char* line)
{
    // "library(symbol+0x12) [0x...]"
    std::string text(line);
    const std::size_t open = text.find('(');
    const std::size_t plus = text.find('+', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || plus == std::string::npos || plus == open + 1)
        return text;
    const std::string symbol = text.substr(open + 1, plus - open - 1);
    int status = 0;
    char* readable = abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status);
    if (status != 0 || !readable)
        return text;
    text.replace(open + 1, plus - open - 1, readable);
    std::free(readable);
    return text;
}

std::string ThreadName(const std::string& tid)
{
    std::string name;
    if (FILE* file = std::fopen(("/proc/self/task/" + tid + "/comm").c_str(), "r")) {
        char buffer[64] = {};
        if (std::fgets(buffer, sizeof buffer, file))
            name = buffer;
        std::fclose(file);
    }
    while (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}

void PrintThreadStacks(int signal)
{
    const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string tid = entry->d_name;
        const pid_t id = static_cast<pid_t>(std::atoi(tid.c_str()));
        if (id == self)
            continue;
        std::fprintf(stderr, "--- thread %s (%s)\n", tid.c_str(), ThreadName(tid).c_str());
        g_frameCount.store(-1);
        g_asked.store(id, std::memory_order_release);
        if (::syscall(SYS_tgkill, ::getpid(), id, signal) != 0)
            continue;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (g_frameCount.load(std::memory_order_acquire) < 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const int count = g_frameCount.load(std::memory_order_acquire);
        g_asked.store(0, std::memory_order_release);
        if (count < 0) {
            std::fprintf(stderr, "    (the thread did not answer)\n");
            continue;
        }
        char** lines = backtrace_symbols(g_frames, count);
        // The first two frames are the handler and the signal's return.
        for (int i = 2; lines && i < count; ++i)
            std::fprintf(stderr, "    #%d %s\n", i - 2, Demangled(lines[i]).c_str());
        std::free(lines);
    }
    ::closedir(tasks);
    std::fflush(stderr);
}

// Shared with a watching thread that lives until the process ends, so it is
// never destroyed.
class CHangWatch
{
public:
    explicit CHangWatch(int seconds) : m_limit(seconds)
    {
        // The first backtrace loads the unwinder; that must not happen inside
        // the handler.
        void* warm[1];
        backtrace(warm, 1);
        m_signal = SIGRTMIN + 7;
        struct sigaction action = {};
        action.sa_handler = TakeStack;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        ::sigaction(m_signal, &action, nullptr);
        std::thread([this]() { Watch(); }).detach();
    }

    void Started(std::string name)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_name = std::move(name);
        m_started = std::chrono::steady_clock::now();
        m_running = true;
        m_reported = false;
        m_changed.notify_all();
    }

    void Ended()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
        m_changed.notify_all();
    }

private:
    void Watch()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            if (!m_running || m_reported) {
                m_changed.wait(lock);
                continue;
            }
            const auto due = m_started + std::chrono::seconds(m_limit);
            if (m_changed.wait_until(lock, due) != std::cv_status::timeout)
                continue;
            if (!m_running || m_reported || std::chrono::steady_clock::now() < due)
                continue;
            m_reported = true;
            std::fprintf(stderr, "\n%s has run for %d s; the stacks of the process's threads:\n", m_name.c_str(),
                         m_limit);
            PrintThreadStacks(m_signal);
        }
    }

    const int m_limit;
    int m_signal = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_name;
    std::chrono::steady_clock::time_point m_started;
    bool m_running = false;
    bool m_reported = false;
};

class CHangReport final : public ::testing::EmptyTestEventListener
{
public:
    explicit CHangReport(CHangWatch* watch) : m_watch(watch) {}
    void OnTestStart(const ::testing::TestInfo& info) override
    {
        m_watch->Started(std::string(info.test_suite_name()) + "." + info.name());
    }
    void OnTestEnd(const ::testing::TestInfo&) override { m_watch->Ended(); }

private:
    CHangWatch* m_watch;
};

} // namespace

// Seconds a test may run before its stacks are printed; the test binaries run
// under a 300 s time-out. TAVMORA_TEST_HANG_REPORT_SECONDS overrides it.
void InstallHangReport()
{
    int seconds = 240;
    if (const char* text = std::getenv("TAVMORA_TEST_HANG_REPORT_SECONDS")) {
        const int wanted = std::atoi(text);
        if (wanted > 0)
            seconds = wanted;
    }
    ::testing::UnitTest::GetInstance()->listeners().Append(new CHangReport(new CHangWatch(seconds)));
}
