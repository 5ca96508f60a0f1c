#pragma once

#include "platform/CString.h"
#include "platform/CancelFlag.h"

#include <atomic>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

// Every piece of slow work leaves the user-interface thread through here:
// one new thread per named operation, an entry in the background task log
// while it runs, and every exception it lets escape turned into an error
// report and a failed log entry.

// A job: any callable taking no arguments, moved into the runner; it may own
// move-only things (unique pointers, window handles, result records).
class BackgroundJob
{
public:
    BackgroundJob() = default;
    template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, BackgroundJob>>>
    BackgroundJob(F&& f) : m_impl(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f)))
    {}
    explicit operator bool() const { return static_cast<bool>(m_impl); }
    void operator()() { m_impl->Run(); }

private:
    struct Base
    {
        virtual ~Base() = default;
        virtual void Run() = 0;
    };
    template <typename F> struct Impl final : Base
    {
        explicit Impl(F&& f) : fn(std::move(f)) {}
        explicit Impl(const F& f) : fn(f) {}
        void Run() override { fn(); }
        F fn;
    };
    std::unique_ptr<Base> m_impl;
};

enum class BackgroundThreadPriority { AboveNormal, BelowNormal };

// Reading work the user waits for (previews, opened messages, pictures,
// moves and deletes) runs above normal; everything else below.
BackgroundThreadPriority BackgroundPriorityForOperation(const CString& name);

// A null name becomes "Background operation".
CString BackgroundOperationName(const CString& name);

// Starts the job on its own detached thread. Thread creation failure throws
// std::system_error on the caller's thread.
void RunBackgroundOperation(const CString& name, BackgroundJob job);
// The same, but the caller gets the thread and must join it.
std::thread StartBackgroundThread(const CString& name, BackgroundJob job);
// Marks the operation running on this thread as failed with the sentence:
// a job that returns a failure record (rather than throwing) still shows
// "Failed" in the task log, never "Completed". Outside an operation it
// does nothing that lasts.
void FailCurrentBackgroundOperation(const CString& reason);
// The thread body: priority, task log, job, exception handling.
void BackgroundOperationMain(const CString& name, BackgroundJob& job);

// How many operation threads have not yet returned, and a wait for none to
// remain. The program waits before it ends: a detached operation still
// running while the process destroys its globals would use freed memory.
int RunningBackgroundOperations();
bool WaitForBackgroundOperations(int timeoutMs);
