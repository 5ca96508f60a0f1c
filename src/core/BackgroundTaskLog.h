#pragma once

#include "platform/CString.h"

#include <cstdint>
#include <ostream>
#include <vector>

// The in-memory log of this run's background operations, newest first,
// shown by the Background Task Manager. Safe to call from any thread.

constexpr std::size_t kMaxBackgroundTasks = 200;

struct BackgroundTaskRecord
{
    std::int64_t id = 0;
    CString name;
    CString status;    // "Running", "Completed" or "Failed"
    CString startTime; // "%Y-%m-%d %H:%M:%S"
    CString endTime;   // empty while running
    CString detail;    // the failure text
    bool running = false;

    friend bool operator==(const BackgroundTaskRecord&, const BackgroundTaskRecord&) = default;
};
void PrintTo(const BackgroundTaskRecord& r, std::ostream* os);

std::int64_t BeginBackgroundTask(const CString& name);
void CompleteBackgroundTask(std::int64_t id);
void FailBackgroundTask(std::int64_t id, const CString& detail);
void FailBackgroundTask(std::int64_t id, const char* utf8Detail);
std::vector<BackgroundTaskRecord> GetBackgroundTaskSnapshot();
CString FormatBackgroundTaskList();
