#include "mainframe/BackgroundOperation.h"

#include "core/BackgroundTaskLog.h"
#include "core/CrashReports.h"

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

void BackgroundOperationMain(const CString& rawName, BackgroundJob& job)
{
    const CString name = BackgroundOperationName(rawName);
    SetCurrentThreadPriority(BackgroundPriorityForOperation(name));
    const std::int64_t id = BeginBackgroundTask(name);
    try {
        job();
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

std::thread StartOperationThread(const CString& name, BackgroundJob job)
{
    auto block = std::make_unique<OperationBlock>(OperationBlock{BackgroundOperationName(name), std::move(job)});
    // The thread owns the block from here and destroys it when it returns.
    return std::thread([block = std::move(block)]() mutable { BackgroundOperationMain(block->name, block->job); });
}
} // namespace

void RunBackgroundOperation(const CString& name, BackgroundJob job)
{
    StartOperationThread(name, std::move(job)).detach();
}

std::thread StartBackgroundThread(const CString& name, BackgroundJob job)
{
    return StartOperationThread(name, std::move(job));
}
