#include "core/BackgroundOperation.h"

#include "core/BackgroundTaskLog.h"
#include "core/CrashReports.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <sys/resource.h>
#include <unistd.h>

CString BackgroundOperationName(const CString& name)
{
    return name.IsNull() ? CString(L"Background operation") : name;
}

BackgroundThreadPriority BackgroundPriorityForOperation(const CString& name)
{
    CString lower = BackgroundOperationName(name);
    lower.MakeLower();
    for (const wchar_t* word : {L"preview", L"delete", L"move", L"opened e-mail", L"pictures"}) {
        if (lower.Find(CString(word)) >= 0)
            return BackgroundThreadPriority::AboveNormal;
    }
    return BackgroundThreadPriority::BelowNormal;
}

static void SetCurrentThreadPriority(BackgroundThreadPriority priority)
{
    // Linux threads have their own nice value. Raising it needs privileges
    // the program may not have; then the thread simply stays at normal.
    const int nice = priority == BackgroundThreadPriority::AboveNormal ? -2 : 2;
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice);
}

namespace {
// The failure the running operation of this thread reported, if any.
thread_local bool t_operationFailed = false;
thread_local CString t_operationFailure;
} // namespace

void FailCurrentBackgroundOperation(const CString& reason)
{
    t_operationFailed = true;
    t_operationFailure = reason;
}

void BackgroundOperationMain(const CString& rawName, BackgroundJob& job)
{
    const CString name = BackgroundOperationName(rawName);
    SetCurrentThreadPriority(BackgroundPriorityForOperation(name));
    const std::int64_t id = BeginBackgroundTask(name);
    t_operationFailed = false;
    t_operationFailure.Empty();
    try {
        job();
        if (t_operationFailed)
            FailBackgroundTask(id, t_operationFailure);
        else
            CompleteBackgroundTask(id);
    } catch (const std::exception& e) {
        ReportOperationError(name, e.what());
        FailBackgroundTask(id, e.what());
    } catch (...) {
        const CString text(L"An unknown exception occurred.");
        ReportOperationError(name, text);
        FailBackgroundTask(id, text);
    }
}

namespace {
struct OperationBlock
{
    CString name;
    BackgroundJob job;
};

// Trivially destructible, so it is still there for threads that outlive the
// process's own clean-up.
std::atomic<int> g_runningOperations{0};

std::thread StartOperationThread(const CString& name, BackgroundJob job)
{
    auto block = std::make_unique<OperationBlock>(OperationBlock{BackgroundOperationName(name), std::move(job)});
    g_runningOperations.fetch_add(1);
    try {
        // The thread owns the block from here and destroys it before it
        // counts itself out, so the job's captures are gone by then too.
        return std::thread([block = std::move(block)]() mutable {
            BackgroundOperationMain(block->name, block->job);
            block.reset();
            g_runningOperations.fetch_sub(1);
        });
    } catch (...) {
        g_runningOperations.fetch_sub(1);
        throw;
    }
}
} // namespace

int RunningBackgroundOperations()
{
    return g_runningOperations.load();
}

bool WaitForBackgroundOperations(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (g_runningOperations.load() > 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void RunBackgroundOperation(const CString& name, BackgroundJob job)
{
    StartOperationThread(name, std::move(job)).detach();
}

std::thread StartBackgroundThread(const CString& name, BackgroundJob job)
{
    return StartOperationThread(name, std::move(job));
}
