/*
 * Starts the work on a detached thread and runs a nested event loop in the calling thread until
 * the work ends or the user cancels. The two sides meet in SharedProgress: the worker stores
 * status text and the done flag, a timer in the calling thread carries them to the dialog, and a
 * cancel sets the flag that the work polls.
 */
#include "mail/accounts/ui/MailProgressRunner.h"

#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressDialog>

#include <memory>
#include <mutex>
#include <thread>

namespace {

// What the worker and the dialog share; it lives as long as either of them.
struct SharedProgress
{
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    std::mutex mutex; // guards status and statusChanged
    CString status;
    bool statusChanged = false;
};

} // namespace

bool RunMailWorkWithProgress(QWidget* parent, const QString& caption, const QString& firstStatus,
                             MailBackgroundWork work)
{
    auto shared = std::make_shared<SharedProgress>();

    QProgressDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("mailProgressDialog"));
    dialog.setWindowTitle(caption);
    auto* label = new QLabel(&dialog);
    label->setObjectName(QStringLiteral("mailProgressLabel"));
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    label->setMinimumWidth(380);
    label->setText(firstStatus);
    dialog.setLabel(label);
    dialog.setRange(0, 0);
    dialog.setMinimumDuration(0);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    dialog.setWindowModality(Qt::WindowModal);

    // The thread holds its own reference to the shared state and its own copy of the work, since
    // after a cancel this function returns while the thread may still run. An exception leaving a
    // thread would end the program, so it is swallowed; done is set all the same and the function
    // returns true, so a failure has to show in the work's own results.
    std::thread([shared, work = std::move(work)]() {
        try {
            work(shared->cancel, [shared](const CString& status) {
                std::lock_guard<std::mutex> lock(shared->mutex);
                shared->status = status;
                shared->statusChanged = true;
            });
        } catch (...) {
        }
        shared->done = true;
    }).detach();

    QEventLoop loop;
    bool canceled = false;
    QTimer poll;
    poll.setInterval(30);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&]() {
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            if (shared->statusChanged) {
                label->setText(shared->status.q());
                shared->statusChanged = false;
                dialog.adjustSize();
            }
        }
        if (shared->done)
            loop.quit();
    });
    QObject::connect(&dialog, &QProgressDialog::canceled, &loop, [&]() {
        canceled = true;
        shared->cancel = true;
        loop.quit();
    });
    dialog.show();
    poll.start();
    loop.exec();
    poll.stop();
    dialog.hide();
    return !canceled && shared->done;
}
