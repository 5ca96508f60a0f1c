#include "core/BackgroundTaskLog.h"

#include <gtest/gtest.h>

// The task log lives for the whole process, so these tests look only at the
// records they made themselves.

TEST(BackgroundTaskLog, RecordsMoveFromRunningToTheirOutcomeOnce)
{
    const std::int64_t ok = BeginBackgroundTask(CString(L"Load e-mail folder"));
    const std::int64_t bad = BeginBackgroundTask(CString(L"Send and receive e-mail"));
    EXPECT_EQ(bad, ok + 1);
    CompleteBackgroundTask(ok);
    FailBackgroundTask(bad, "SMTP failed");

    const auto tasks = GetBackgroundTaskSnapshot();
    ASSERT_GE(tasks.size(), 2u);
    EXPECT_EQ(tasks[0].id, bad);
    EXPECT_EQ(tasks[0].status, L"Failed");
    EXPECT_EQ(tasks[0].detail, L"SMTP failed");
    EXPECT_FALSE(tasks[0].running);
    EXPECT_FALSE(tasks[0].endTime.IsEmpty());
    EXPECT_EQ(tasks[1].id, ok);
    EXPECT_FALSE(tasks[1].running);
}

TEST(BackgroundTaskLog, NullUtf8DetailReadsUnknownError)
{
    const std::int64_t id = BeginBackgroundTask(CString(L"Job"));
    FailBackgroundTask(id, static_cast<const char*>(nullptr));
    EXPECT_EQ(GetBackgroundTaskSnapshot().front().detail, L"Unknown error");
}

TEST(BackgroundTaskLog, FormatsOneLinePerTaskNewestFirst)
{
    const std::int64_t done = BeginBackgroundTask(CString(L"Completed job"));
    CompleteBackgroundTask(done);
    const std::int64_t failed = BeginBackgroundTask(CString(L"Failed job"));
    FailBackgroundTask(failed, CString(L"boom"));
    const CString text = FormatBackgroundTaskList();
    const QStringList lines = text.q().split(QStringLiteral("\r\n"));
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" | Failed | Failed job | boom"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" | Completed | Completed job"))) << lines[1].toStdString();
    EXPECT_TRUE(text.q().endsWith(QStringLiteral("\r\n")));
}

TEST(BackgroundTaskLog, KeepsTheNewest200)
{
    // Whatever ran before, 200 new tasks fill the log completely.
    const std::int64_t first = BeginBackgroundTask(CString(L"task 1"));
    for (int i = 2; i <= 200; ++i)
        BeginBackgroundTask(CString::Formatted(L"task %d", i));
    EXPECT_EQ(GetBackgroundTaskSnapshot().back().id, first);

    BeginBackgroundTask(CString(L"task 201"));
    const auto tasks = GetBackgroundTaskSnapshot();
    ASSERT_EQ(tasks.size(), kMaxBackgroundTasks);
    EXPECT_EQ(tasks.back().id, first + 1);

    const auto before = GetBackgroundTaskSnapshot();
    CompleteBackgroundTask(first); // pushed out: nothing changes
    EXPECT_EQ(GetBackgroundTaskSnapshot(), before);
}
