#pragma once

#include "core/BackgroundOperation.h"
#include "platform/PostedMessage.h"

#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

// Work the main window starts and whose result it shows is a small job
// class: its inputs are values set before it starts, Run does the work on the
// calling thread and returns one result record, and Start runs a copy on a
// background thread and posts that record to the window. A job checks its
// cancel flag between steps; once the flag is set it posts nothing. The
// window never waits for a result: it shows the record when it arrives.
//
//     class CMyJob : public CFrameJob<CMyJob, MyResult>
//     {
//     public:
//         static CString Name() { return CString(L"Do something"); }
//         MyResult Run() const;
//         int m_input = 0;
//     };
template <typename Job, typename Result> class CFrameJob
{
public:
    using ResultType = Result;

    const CancelFlag& GetCancelFlag() const { return m_cancel; }
    void Cancel() const { m_cancel->store(true); }
    bool IsCancelRequested() const { return IsCancelled(m_cancel); }

    // Runs a copy of the job on its own thread, named for the task log, and
    // posts the result as `message`. The caller owns the thread.
    std::thread Start(const WindowHandle& window, int message) const
    {
        return StartBackgroundThread(Job::Name(), [job = static_cast<const Job&>(*this), window, message]() {
            Result result = job.Run();
            if (!job.IsCancelRequested())
                window.Post(message, std::make_unique<Result>(std::move(result)));
        });
    }

private:
    CancelFlag m_cancel = std::make_shared<std::atomic<bool>>(false);
};

// The window's running jobs: their cancel flags and threads. Ending the set
// cancels every job and waits for the threads, so no job outlives the
// window's folders and settings. Only short jobs belong here; a long one
// (send and receive) is started detached and only cancelled.
class CFrameJobSet
{
public:
    CFrameJobSet() = default;
    CFrameJobSet(const CFrameJobSet&) = delete;
    CFrameJobSet& operator=(const CFrameJobSet&) = delete;
    ~CFrameJobSet() { CancelAndWait(); }

    template <typename Job> void Start(const Job& job, const WindowHandle& window, int message)
    {
        m_cancelFlags.push_back(job.GetCancelFlag());
        m_threads.push_back(job.Start(window, message));
    }

    void CancelAndWait()
    {
        for (const CancelFlag& flag : m_cancelFlags)
            flag->store(true);
        for (std::thread& thread : m_threads)
            if (thread.joinable())
                thread.join();
        m_cancelFlags.clear();
        m_threads.clear();
    }

private:
    std::vector<CancelFlag> m_cancelFlags;
    std::vector<std::thread> m_threads;
};
