/*
 * Runs composing and sending mail end to end through real widgets: simulated clicks and key
 * presses go in, and the message recorded on the receiving side is checked. OpenMainWindow has to
 * come before ClickNew, which searches the frame it builds. Page loading, typing and delivery
 * finish in their own time, so the steps poll for a state before going on. The optional dark pass
 * sends the same helpers through a second main window.
 */
#include "core/ApplicationDefaults.h"
#include "core/ui/OrganizerView.h"
#include "core/ui/TavmoraOrganizerDoc.h"
#include "mail/view/ui/MailView.h"
#include "mail/window/ui/MailDialogBar2.h"
#include "mail/window/ui/MailFrame.h"
#include "mail/window/ui/MailWebView2Ctrl.h"
#include "mainframe/sendreceive/SendReceiveTestSupport.h"
#include "mainframe/ui/MainCommandIds.h"
#include "mainframe/ui/MainFrame.h"
#include "mainframe/ui/SendReceiveControl.h"
#include "platform/ui/ApplicationLooks.h"
#include "support/WebViewSettled.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

namespace {

// The user's road: New on the main window's ribbon, the address, subject
// and body typed, Send, and after the outbox delay Send/Receive delivers
// the message to the sink. With TAVMORA_SCREENSHOT_DIR set (a run under
// Xvfb) the compose window is saved in a light and a dark look.
class ComposeFromRibbonTest : public SendReceiveTest
{
protected:
    // Does nothing unless the directory variable is set. The offscreen platform has no real screen
    // to capture, so the window paints itself into the pixmap; elsewhere window id 0 captures the
    // whole primary screen, including whatever lies over the window.
    void Shoot(const QString& name, QWidget* window)
    {
        const QString dir = qEnvironmentVariable("TAVMORA_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QTest::qWait(500);
        const QPixmap shot = QGuiApplication::platformName() == QLatin1String("offscreen")
                                 ? window->grab()
                                 : QGuiApplication::primaryScreen()->grabWindow(0);
        shot.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    // A negative themeNumber keeps the look the frame starts with. The function returns void
    // because the ASSERT_ macros leave with a bare return.
    void OpenMainWindow(int themeNumber)
    {
        GetApplicationDefaults().m_mailOfflineMode = false;
        // As the program does when it starts.
        CTavmoraOrganizerDoc::SetViewFactory(
            kViewModeMail, [](CTavmoraOrganizerDoc* doc, QWidget* parent) { return new CMailView(doc, parent); });
        document = std::make_unique<CTavmoraOrganizerDoc>();
        frame = std::make_unique<CMainFrame>(document.get(), nullptr, services);
        // The size is read as width, x, height: "1024x700" splits into 1024 and 700. A value
        // without the x gives a height of 0.
        const QString size = qEnvironmentVariable("TAVMORA_SCREENSHOT_SIZE", QStringLiteral("1024x700"));
        frame->resize(size.section(QLatin1Char('x'), 0, 0).toInt(), size.section(QLatin1Char('x'), 1, 1).toInt());
        frame->move(0, 0);
        if (themeNumber >= 0)
            frame->ApplyApplicationLook(themeNumber);
        frame->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
        // The mode is chosen only once this timer is no longer armed, so it cannot fire afterwards
        // and undo the switch.
        ASSERT_TRUE(WaitFor([this]() { return !frame->IsTimerArmed(TIMER_RESTORE_VIEW_MODE); }));
        frame->SwitchViewMode(kViewModeMail);
    }

    // Returns null after recording a failure when no usable button or window turns up, since
    // ASSERT_ macros do not work in a function with a return value; the caller asserts on the
    // result.
    CMailFrame* ClickNew()
    {
        QToolButton* button = nullptr;
        const bool ready = WaitFor([&]() {
            // More than one button may carry this object name, so only a visible one is taken. The
            // search is repeated at each poll and picks up buttons that appear late.
            for (QToolButton* b : frame->findChildren<QToolButton*>(QStringLiteral("ribbon_%1").arg(ID_MAIL_NEW)))
                if (b->isVisible())
                    button = b;
            return button && button->isEnabled();
        });
        EXPECT_TRUE(ready) << frame->findChildren<QToolButton*>(QStringLiteral("ribbon_%1").arg(ID_MAIL_NEW)).size()
                           << " buttons, visible " << (button != nullptr);
        if (!ready)
            return nullptr;
        QTest::mouseClick(button, Qt::LeftButton);
        CMailFrame* compose = nullptr;
        EXPECT_TRUE(WaitFor([&compose]() {
            // The new window is not handed back by the click, so it is looked for among the
            // top-level widgets.
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* f = qobject_cast<CMailFrame*>(w);
                if (f && f->IsComposeMode() && f->isVisible())
                    compose = f;
            }
            return compose != nullptr;
        }));
        if (compose) {
            // A page that is not ready within 20 seconds records a failure, but the window is
            // still returned.
            EXPECT_TRUE(WaitFor([compose]() { return compose->IsDocumentReady(); }, 20000));
        }
        return compose;
    }

    // Turns the callback's answer into a plain result by waiting until it has arrived. The search
    // runs over the HTML source, so text that is split by tags or written with entities would not
    // match.
    static bool EditorContains(CMailFrame* compose, const QString& text)
    {
        bool done = false;
        bool found = false;
        compose->ReadEditorHtml([&](bool, const CString& html) {
            found = html.q().contains(text);
            done = true;
        });
        return WaitFor([&]() { return done; }) && found;
    }

    // Declared before the frame so that it is destroyed after it: the frame is built on a raw
    // pointer to this document.
    std::unique_ptr<CTavmoraOrganizerDoc> document;
    std::unique_ptr<CMainFrame> frame;
};

TEST_F(ComposeFromRibbonTest, NewMailTypedAndSentReachesTheRecipient)
{
    const MailAccount account = SavedAccount();
    OpenMainWindow(-1);
    CMailFrame* compose = ClickNew();
    ASSERT_NE(compose, nullptr);
    // Becomes null if the window is deleted, so the wait after Send accepts a hidden window as
    // well as a destroyed one.
    QPointer<CMailFrame> watched(compose);
    CMailDialogBar2* bar = compose->GetComposeBar();
    QTest::keyClicks(bar->ToCombo()->lineEdit(), Address("friend").q());
    const QString subject = QStringLiteral("Typed %1").arg(tag);
    QTest::keyClicks(bar->SubjectEdit(), subject);
    // The keys go where a user's would: to the widget the engine settled on
    // drawing into (it may replace it while the page loads), focused, in
    // the active window; without focus the page takes no typing.
    QWebEngineView* view = compose->GetHtmlView()->WebView();
    ASSERT_TRUE(WaitForWebViewSettled(view));
    QWidget* editor = view->focusProxy();
    ASSERT_NE(editor, nullptr);
    QApplication::setActiveWindow(compose);
    editor->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(WaitFor([editor]() { return editor->hasFocus(); }));
    QTest::keyClicks(editor, QStringLiteral("Typed in the body"));
    // Key presses reach the page asynchronously, so the body is read again until the text shows
    // up; sending earlier could lose part of it.
    ASSERT_TRUE(WaitFor([&]() { return EditorContains(compose, QStringLiteral("Typed in the body")); }));
    Shoot(QStringLiteral("compose-light"), compose);

    auto* send = bar->findChild<QPushButton*>(QStringLiteral("MailSendButton"));
    ASSERT_NE(send, nullptr);
    TestPrompter().Clear(); // the main window's own start-up notes
    QTest::mouseClick(send, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&]() { return watched.isNull() || !watched->isVisible(); }));
    // Cleared just before the click, the prompter now holds only boxes shown since then. Each one
    // is a failure with its text, but the test carries on.
    for (const CRecordingPrompter::Shown& shown : TestPrompter().Taken())
        ADD_FAILURE() << "unexpected box: " << shown.request.text.ToStdString();

    // The outbox holds the message for its delay; then Send/Receive sends it.
    ASSERT_TRUE(WaitFor([]() { return !Due().empty(); }, 20000));
    CSendReceiveControl* control = frame->GetSendReceiveControl();
    // Any run already going has to end first, so that the click below meets an idle control.
    ASSERT_TRUE(WaitFor([control]() { return !control->IsBusy(); }, 30000));
    auto* sendReceive = frame->findChild<QToolButton*>(QStringLiteral("ribbon_%1").arg(ID_MAIL_SEND_RECEIVE));
    ASSERT_NE(sendReceive, nullptr);
    QTest::mouseClick(sendReceive, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([this]() { return !Sent().empty(); }, 30000));
    // Waiting for the run to end before counting lets a second copy of the message show up in the
    // size check.
    ASSERT_TRUE(WaitFor([control]() { return !control->IsBusy(); }, 30000));
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].data.contains("Typed in the body")) << sent[0].data.constData();
    EXPECT_TRUE(sent[0].rcptTos.contains(Address("friend").q()));

    if (!qEnvironmentVariable("TAVMORA_SCREENSHOT_DIR").isEmpty()) {
        // Stays -1 when no look is dark, which makes OpenMainWindow keep the starting look;
        // otherwise the first dark one wins.
        int dark = -1;
        for (const ApplicationLook& look : ApplicationLooks())
            if (look.dark && dark < 0)
                dark = look.themeNumber;
        // The old frame must go first, because OpenMainWindow replaces the document it points to
        // before it replaces the frame.
        frame.reset();
        OpenMainWindow(dark);
        CMailFrame* darkCompose = ClickNew();
        ASSERT_NE(darkCompose, nullptr);
        darkCompose->SetComposeFields(Address("friend"), CString(), CString(), CString(subject));
        Shoot(QStringLiteral("compose-dark"), darkCompose);
        // Deleted by hand, before the fixture tears down the frame and document.
        delete darkCompose;
    }
}

} // namespace
