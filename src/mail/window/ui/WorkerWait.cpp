#include "mail/window/ui/WorkerWait.h"

#include "core/BackgroundOperation.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QPointer>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Marks the work ended and wakes the waiting loop, also when the work threw.
class CEndSignal
{
public:
    CEndSignal(std::shared_ptr<std::atomic<bool>> done, QPointer<QEventLoop> waiting)
        : m_done(std::move(done)), m_waiting(std::move(waiting))
    {}
    ~CEndSignal()
    {
        *m_done = true;
        QMetaObject::invokeMethod(
            qApp,
            [waiting = m_waiting]() {
                if (waiting)
                    waiting->quit();
            },
            Qt::QueuedConnection);
    }
    CEndSignal(const CEndSignal&) = delete;
    CEndSignal& operator=(const CEndSignal&) = delete;

private:
    std::shared_ptr<std::atomic<bool>> m_done;
    QPointer<QEventLoop> m_waiting;
};

} // namespace

void RunOnWorkerAndWait(const CString& operationName, const std::function<void()>& work)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    QEventLoop loop;
    const QPointer<QEventLoop> waiting(&loop);
    std::thread worker = StartBackgroundThread(operationName, [&work, done, waiting]() {
        const CEndSignal end(done, waiting);
        work();
    });
    // A quit posted before the loop runs still ends it: it waits in the queue.
    if (!*done)
        loop.exec();
    worker.join();
}
