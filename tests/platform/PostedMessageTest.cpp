/*
 * Follows heap records posted through a WindowHandle to a receiver and checks that none outlives
 * its message. A shared counter rises when a record is built and falls when it is destroyed, so
 * zero means that all are gone. The cases are normal delivery, a receiver already destroyed, one
 * destroyed with messages waiting, and one destroyed while workers post.
 */
#include "platform/PostedMessage.h"

#include "support/TestEnvironment.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Atomic because worker threads build records while others may be destroyed on the test's thread.
std::atomic<int> g_liveRecords{0};

struct CountedRecord
{
    explicit CountedRecord(int v) : value(v) { ++g_liveRecords; }
    ~CountedRecord() { --g_liveRecords; }
    int value;
};

constexpr int UM_TEST_RESULT = WM_APP + 7;

class CReceiver : public QObject
{
public:
    bool event(QEvent* e) override
    {
        if (e->type() == static_cast<QEvent::Type>(UM_TEST_RESULT)) {
            // The type check above is what justifies this cast. Only the number is kept, as the
            // record goes with its message.
            auto* message = static_cast<CPostedMessage*>(e);
            received.push_back(message->Record<CountedRecord>()->value);
            wParams.push_back(message->WParam());
            return true;
        }
        return QObject::event(e);
    }
    std::vector<int> received;
    std::vector<std::uintptr_t> wParams;
};

} // namespace

TEST(PostedMessage, ReachesALiveWindowAndFreesItsRecordAfterwards)
{
    CReceiver receiver;
    const WindowHandle handle(&receiver);
    std::thread worker(
        [handle]() { EXPECT_TRUE(handle.Post(UM_TEST_RESULT, std::make_unique<CountedRecord>(42), 9)); });
    worker.join();
    // The receiver belongs to this thread, so its event arrives only while this thread handles
    // events.
    ASSERT_TRUE(WaitFor([&]() { return !receiver.received.empty(); }));
    EXPECT_EQ(receiver.received, std::vector<int>{42});
    EXPECT_EQ(receiver.wParams, std::vector<std::uintptr_t>{9});
    EXPECT_EQ(g_liveRecords.load(), 0);
}

TEST(PostedMessage, PostToADestroyedWindowFailsAndFreesTheRecord)
{
    auto receiver = std::make_unique<CReceiver>();
    const WindowHandle handle(receiver.get());
    EXPECT_TRUE(handle.IsWindow());
    receiver.reset();
    EXPECT_FALSE(handle.IsWindow());
    EXPECT_FALSE(handle.Post(UM_TEST_RESULT, std::make_unique<CountedRecord>(1)));
    EXPECT_EQ(g_liveRecords.load(), 0);
}

TEST(PostedMessage, RecordsQueuedForAWindowThatDiesAreFreed)
{
    auto receiver = std::make_unique<CReceiver>();
    const WindowHandle handle(receiver.get());
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(handle.Post(UM_TEST_RESULT, std::make_unique<CountedRecord>(i)));
    EXPECT_EQ(g_liveRecords.load(), 5);
    receiver.reset(); // never delivered
    EXPECT_EQ(g_liveRecords.load(), 0);
}

TEST(PostedMessage, ManyWorkersRacingAWindowsDeathLeakNothing)
{
    for (int round = 0; round < 20; ++round) {
        auto receiver = std::make_unique<CReceiver>();
        const WindowHandle handle(receiver.get());
        std::vector<std::thread> workers;
        for (int t = 0; t < 4; ++t)
            workers.emplace_back([handle]() {
                // The result is ignored, since a post may succeed or fail depending on when the
                // receiver dies.
                for (int i = 0; i < 50; ++i)
                    handle.Post(UM_TEST_RESULT, std::make_unique<CountedRecord>(i));
            });
        receiver.reset();
        for (auto& w : workers)
            w.join();
        // After the joins no worker can add records, so the count is final once pending events are
        // handled.
        QCoreApplication::processEvents();
        EXPECT_EQ(g_liveRecords.load(), 0);
    }
}
