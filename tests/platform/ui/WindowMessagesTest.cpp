#include "platform/ui/WindowMessages.h"

#include "support/TestEnvironment.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

std::atomic<int> g_live{0};

struct Record
{
    explicit Record(int v) : value(v) { ++g_live; }
    ~Record() { --g_live; }
    int value;
};

constexpr int UM_RESULT = WM_APP + 0x42;
constexpr int UM_UNHANDLED = WM_APP + 0x43;

class CWindow : public QWidget
{
public:
    CWindow()
    {
        m_messages.On(UM_RESULT, [this](CPostedMessage& message) -> std::intptr_t {
            if (auto* record = message.Record<Record>())
                values.push_back(record->value);
            return 0;
        });
    }
    bool event(QEvent* e) override { return m_messages.Dispatch(e) || QWidget::event(e); }
    std::vector<int> values;

private:
    CWindowMessageMap m_messages;
};

} // namespace

TEST(WindowMessages, RecordsReachTheirHandlerAndAreFreedAfterwards)
{
    CWindow window;
    const WindowHandle handle(&window);
    std::thread worker([handle]() {
        EXPECT_TRUE(handle.Post(UM_RESULT, std::make_unique<Record>(7)));
        EXPECT_TRUE(handle.Post(UM_UNHANDLED, std::make_unique<Record>(8)));
    });
    worker.join();
    ASSERT_TRUE(WaitFor([&]() { return !window.values.empty() && g_live == 0; }));
    EXPECT_EQ(window.values, std::vector<int>{7});
}

TEST(WindowMessages, ARecordPostedToAClosedWindowIsFreed)
{
    auto* window = new CWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    QPointer<CWindow> alive(window);
    const WindowHandle handle(window);
    // One record is already queued when the window closes, one comes after.
    EXPECT_TRUE(handle.Post(UM_RESULT, std::make_unique<Record>(1)));
    window->close();
    ASSERT_TRUE(WaitFor([&]() { return alive.isNull(); }));
    EXPECT_FALSE(handle.IsWindow());
    std::thread worker([handle]() { EXPECT_FALSE(handle.Post(UM_RESULT, std::make_unique<Record>(2))); });
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(g_live.load(), 0);
}
