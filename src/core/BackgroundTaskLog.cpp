#include "core/BackgroundTaskLog.h"

#include "core/Journal.h"

#include <deque>
#include <mutex>

namespace {
std::mutex g_taskMutex; // guards g_tasks and g_nextTaskId
std::deque<BackgroundTaskRecord> g_tasks;
std::int64_t g_nextTaskId = 1;

void FinishTask(std::int64_t id, const CString& status, const CString* detail)
{
    std::lock_guard<std::mutex> lock(g_taskMutex);
    for (BackgroundTaskRecord& record : g_tasks) {
        if (record.id != id)
            continue;
        record.running = false;
        record.status = status;
        if (detail)
            record.detail = *detail;
        record.endTime = FormatCurrentLocalTime();
        return;
    }
}
} // namespace

void PrintTo(const BackgroundTaskRecord& r, std::ostream* os)
{
    *os << "{" << r.id << ", " << r.name.ToStdString() << ", " << r.status.ToStdString() << ", "
        << r.detail.ToStdString() << (r.running ? ", running}" : "}");
}

std::int64_t BeginBackgroundTask(const CString& name)
{
    BackgroundTaskRecord record;
    record.name = name;
    record.status = CString(L"Running");
    record.startTime = FormatCurrentLocalTime();
    record.endTime = CString(L"");
    record.detail = CString(L"");
    record.running = true;

    std::lock_guard<std::mutex> lock(g_taskMutex);
    record.id = g_nextTaskId++;
    g_tasks.push_front(std::move(record));
    while (g_tasks.size() > kMaxBackgroundTasks)
        g_tasks.pop_back();
    return g_tasks.front().id;
}

void CompleteBackgroundTask(std::int64_t id)
{
    FinishTask(id, CString(L"Completed"), nullptr);
}

void FailBackgroundTask(std::int64_t id, const CString& detail)
{
    FinishTask(id, CString(L"Failed"), &detail);
}

void FailBackgroundTask(std::int64_t id, const char* utf8Detail)
{
    FailBackgroundTask(id, utf8Detail ? CString(utf8Detail) : CString(L"Unknown error"));
}

std::vector<BackgroundTaskRecord> GetBackgroundTaskSnapshot()
{
    std::lock_guard<std::mutex> lock(g_taskMutex);
    return {g_tasks.begin(), g_tasks.end()};
}

CString FormatBackgroundTaskList()
{
    const std::vector<BackgroundTaskRecord> tasks = GetBackgroundTaskSnapshot();
    if (tasks.empty())
        return CString(L"No background tasks have run during this session.");
    CString text;
    for (const BackgroundTaskRecord& task : tasks) {
        text.AppendFormat(L"%s | %s | %s%s%s\r\n", task.startTime, task.status, task.name,
                          task.detail.IsEmpty() ? L"" : L" | ", task.detail);
    }
    return text;
}
