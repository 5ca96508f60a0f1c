#include "mail/window/ui/MailDialogBar2.h"
#include "mail/window/ui/MailFrame.h"
#include "support/TestEnvironment.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

namespace {

// A child that is handed a key press while its window destroys it, as the
// children of a closing window still get focus and input-method events from
// the platform. A window's input filters must be gone by then: they read and
// write members the window has already destroyed.
class CTypedIntoWhileDestroyed : public QWidget
{
public:
    using QWidget::QWidget;
    ~CTypedIntoWhileDestroyed() override
    {
        for (const Qt::Key key : {Qt::Key_A, Qt::Key_Z}) {
            QKeyEvent press(QEvent::KeyPress, key, key == Qt::Key_Z ? Qt::ControlModifier : Qt::NoModifier,
                            QStringLiteral("a"));
            QCoreApplication::sendEvent(this, &press);
        }
    }
};

TEST(MailFrameLifetimeTest, InputReachingTheChildrenOfAClosingComposeWindowLeavesItAlone)
{
    for (int round = 0; round < 3; ++round) {
        auto* frame = new CMailFrame(true, nullptr);
        ASSERT_TRUE(frame->CreateModeless(false));
        QPointer<CMailFrame> watched(frame);
        ASSERT_TRUE(WaitFor([frame]() { return frame->GetComposeBar()->SuggestionsLoaded(); }, 10000));
        new CTypedIntoWhileDestroyed(frame);
        delete frame;
        EXPECT_TRUE(watched.isNull());
        // Nothing the dying window posted to itself may run now.
        QCoreApplication::processEvents();
    }
    // Input after the windows are gone reaches no filter of theirs.
    QWidget other;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
    QCoreApplication::sendEvent(&other, &press);
}

} // namespace
