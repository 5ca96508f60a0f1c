/*
 * Checks how background jobs are run, logged, reported and waited for. A job starts either on a
 * thread the caller joins or on one that is left to itself, and both kinds leave a record in a
 * task log shared by the whole process. Each test that reads the log first notes the next task id
 * and then looks only at records from there on. A job that throws also produces a crash report and
 * a message box.
 */
#include "core/BackgroundTaskLog.h"
#include "core/CrashReports.h"
#include "core/BackgroundOperation.h"

#include "support/TestEnvironment.h"

#include <QtCore/QDir>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

// The log also holds tasks of earlier tests, so the snapshot is filtered by id and keeps its
// order.
std::vector<BackgroundTaskRecord> RecordsSince(std::int64_t firstId)
{
    std::vector<BackgroundTaskRecord> mine;
    for (const BackgroundTaskRecord& r : GetBackgroundTaskSnapshot())
        if (r.id >= firstId)
            mine.push_back(r);
    return mine;
}

// Logs and completes a marker task just to learn the current id. With a marker of 41 the result is
// 42, so the marker itself is left out of RecordsSince. This relies on ids rising by one.
std::int64_t NextTaskId()
{
    const std::int64_t id = BeginBackgroundTask(CString(L"marker"));
    CompleteBackgroundTask(id);
    return id + 1;
}

// Counts the text files in the report folder, so a caller that wants the reports of one job must
// empty the folder first.
int ReportCount()
{
    return static_cast<int>(QDir(GetCrashReportsFolder().q()).entryList({QStringLiteral("*.txt")}, QDir::Files).size());
}

} // namespace

TEST(BackgroundOperation, PriorityFollowsTheWordsOfTheName)
{
    // The word Load does not decide by itself: opening a message or a preview is raised, loading a
    // folder is not. A null name must be accepted and gets the lower priority.
    const struct
    {
        const wchar_t* name;
        BackgroundThreadPriority expected;
    } rows[] = {
        {L"Load e-mail preview", BackgroundThreadPriority::AboveNormal},
        {L"Delete messages", BackgroundThreadPriority::AboveNormal},
        {L"Remove old rows", BackgroundThreadPriority::AboveNormal},
        {L"Messages Moved", BackgroundThreadPriority::AboveNormal},
        {L"Load opened e-mail", BackgroundThreadPriority::AboveNormal},
        {L"Download remote e-mail pictures", BackgroundThreadPriority::AboveNormal},
        {L"Send and receive e-mail", BackgroundThreadPriority::BelowNormal},
        {L"Load e-mail folder", BackgroundThreadPriority::BelowNormal},
        {L"Check ClamAV databases", BackgroundThreadPriority::BelowNormal},
        {nullptr, BackgroundThreadPriority::BelowNormal},
    };
    for (const auto& row : rows)
        EXPECT_EQ(BackgroundPriorityForOperation(CString(row.name)), row.expected)
            << (row.name ? CString(row.name).ToStdString() : "null");
}

TEST(BackgroundOperation, ANormalJobIsLoggedAsCompletedUnderItsName)
{
    const std::int64_t first = NextTaskId();
    std::atomic<bool> ran{false};
    auto owned = std::make_unique<int>(7); // jobs may own move-only things
    // The empty name is replaced by a general one in the log. The job writes to ran by reference,
    // so the thread has to be joined before the test ends.
    std::thread t = StartBackgroundThread(CString(), [&ran, owned = std::move(owned)]() { ran = *owned == 7; });
    t.join();
    EXPECT_TRUE(ran);
    // Read straight after the join without polling, so the record must be finished before the
    // thread ends.
    const auto records = RecordsSince(first);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, L"Background operation");
    EXPECT_EQ(records[0].status, L"Completed");
    EXPECT_EQ(TestPrompter().Count(), 0u);
}

TEST(BackgroundOperation, AThrowingJobGivesOneFailedRecordOneReportAndOneBoxOnTheUiThread)
{
    const struct
    {
        const char* name;
        // The second job throws an int, which carries no message, so a fixed sentence is expected
        // as the detail.
        std::function<void()> job;
        const char* detail;
    } rows[] = {
        {"standard exception", []() { throw std::runtime_error("disk full"); }, "disk full"},
        {"anything else", []() { throw 17; }, "An unknown exception occurred."},
    };
    for (const auto& row : rows) {
        // Reports, boxes and the first id are all reset for each row, so that the counts of one
        // below belong to this job alone.
        QDir(GetCrashReportsFolder().q()).removeRecursively();
        TestPrompter().Clear();
        const std::int64_t first = NextTaskId();
        std::atomic<bool> finished{false};
        std::thread t = StartBackgroundThread(CString(L"Train SpamAssassin spam"), [&]() { row.job(); });
        // The worker waits for its box, which the UI thread shows.
        ASSERT_TRUE(WaitFor([&]() { return TestPrompter().Count() == 1; })) << row.name;
        // Joined only once the box has been seen. An earlier join would block this thread while
        // the worker still waits for its box.
        t.join();
        finished = true;

        const auto records = RecordsSince(first);
        ASSERT_EQ(records.size(), 1u) << row.name;
        EXPECT_EQ(records[0].status, L"Failed") << row.name;
        EXPECT_EQ(records[0].detail, CString(row.detail)) << row.name;
        EXPECT_EQ(ReportCount(), 1) << row.name;
        const auto boxes = TestPrompter().Taken();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(boxes[0].onUiThread) << row.name;
        EXPECT_TRUE(boxes[0].request.text.q().contains(QString::fromUtf8(row.detail))) << row.name;
    }
}

TEST(BackgroundOperation, TwoOperationsWithOneNameAreTwoRecords)
{
    const std::int64_t first = NextTaskId();
    std::atomic<int> done{0};
    RunBackgroundOperation(CString(L"Load e-mail folder"), [&]() { ++done; });
    RunBackgroundOperation(CString(L"Load e-mail folder"), [&]() { ++done; });
    // These operations return no thread to join, so the log is polled until both records have
    // stopped. The wait also keeps done alive while the jobs still refer to it.
    ASSERT_TRUE(WaitFor([&]() {
        const auto r = RecordsSince(first);
        return r.size() == 2 && !r[0].running && !r[1].running;
    }));
    EXPECT_EQ(done.load(), 2);
    for (const auto& r : RecordsSince(first))
        EXPECT_EQ(r.status, L"Completed");
}

TEST(BackgroundOperation, TheEndOfTheProgramCanWaitForEveryOperationThreadToReturn)
{
    // Lets operations left over from earlier tests finish first, since the exact counts below
    // would include them.
    ASSERT_TRUE(WaitForBackgroundOperations(10000));
    std::atomic<bool> release{false};
    struct Capture
    {
        std::atomic<bool>* gone;
        ~Capture() { gone->store(true); }
    };
    std::atomic<bool> detachedCaptureGone{false};
    auto capture = std::make_shared<Capture>(Capture{&detachedCaptureGone});
    RunBackgroundOperation(CString(L"Held"), [&release, capture]() {
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    capture.reset();
    std::thread joined = StartBackgroundThread(CString(L"Held too"), [&release]() {
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    // Checked right after the two starts, so an operation has to be counted before the call that
    // starts it returns. Joinable and detached threads both count.
    EXPECT_EQ(RunningBackgroundOperations(), 2);
    // Both jobs are still held, so the wait must give up after 50 milliseconds and report false
    // instead of blocking.
    EXPECT_FALSE(WaitForBackgroundOperations(50));

    release.store(true);
    EXPECT_TRUE(WaitForBackgroundOperations(10000));
    EXPECT_EQ(RunningBackgroundOperations(), 0);
    // Counted out only after the job and what it captured are destroyed.
    EXPECT_TRUE(detachedCaptureGone.load());
    // Being counted out does not join the thread, and destroying a std::thread that is still
    // joinable ends the program.
    joined.join();
}
