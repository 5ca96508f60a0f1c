#include "core/ui/RibbonBarEx.h"
#include "core/ui/TerminationClose.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MailQueue.h"
#include "mail/window/ui/MailDialogBar2.h"
#include "mail/window/ui/MailFrame.h"
#include "mail/window/ui/MailWebView2Ctrl.h"
#include "platform/ui/ApplicationLooks.h"
#include "support/TestEnvironment.h"
#include "MailFrameTestAccount.h"

#include <QtCore/QPointer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTreeWidget>

#include <gtest/gtest.h>

namespace {

// Compose windows on the test's own settings with one account, ready for
// typing into the body.
class MailFrameKeyboardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MailAccount account;
        ASSERT_TRUE(SaveMailFrameTestAccount(account));
    }
    void TearDown() override
    {
        for (QPointer<CMailFrame>& frame : m_frames)
            delete frame.data();
        ApplyApplicationLookTheme(5);
    }
    CMailFrame* OpenCompose()
    {
        auto* frame = new CMailFrame(true, nullptr);
        frame->SetBody(CString(), true);
        EXPECT_TRUE(frame->CreateModeless(false));
        m_frames.emplace_back(frame);
        frame->resize(900, 700);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(frame));
        QApplication::setActiveWindow(frame);
        EXPECT_TRUE(WaitFor([frame]() { return frame->GetComposeBar()->SuggestionsLoaded(); }, 10000));
        EXPECT_TRUE(WaitFor([frame]() { return frame->IsDocumentReady(); }, 20000));
        return frame;
    }
    static std::vector<MailDraft> Drafts()
    {
        std::vector<MailDraft> drafts;
        CString error;
        EXPECT_TRUE(LoadDrafts(drafts, error)) << error.ToStdString();
        return drafts;
    }

    std::vector<QPointer<CMailFrame>> m_frames;
};

// Where the focus sits when Escape is pressed: a line of the header, or the
// message body (whose page hands the keys it does not use back).
struct EscapeRow
{
    const char* name;
    bool inBody;
};

class MailFrameEscapeTest : public MailFrameKeyboardTest, public ::testing::WithParamInterface<EscapeRow>
{
};

// Escape closes the compose window the way its close box does: the changed
// message is kept as a draft, not lost and not left open.
TEST_P(MailFrameEscapeTest, EscapeClosesTheWindowAndKeepsTheChangedMessage)
{
    CMailFrame* frame = OpenCompose();
    QLineEdit* subject = frame->GetComposeBar()->SubjectEdit();
    subject->setText(QStringLiteral("Escape plan"));
    ASSERT_TRUE(frame->GetHtmlView()->ExecCommand(CString(L"insertText"), CString(L"Typed before Escape")));
    if (GetParam().inBody)
        frame->GetHtmlView()->setFocus(Qt::TabFocusReason);
    else
        subject->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(WaitFor([]() { return QApplication::focusWidget() != nullptr; }));

    QPointer<CMailFrame> watched(frame);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(WaitFor([&]() { return watched.isNull() || !watched->isVisible(); }, 15000));
    const std::vector<MailDraft> drafts = Drafts();
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts[0].subject, CString(L"Escape plan"));
    EXPECT_TRUE(drafts[0].body.q().contains(QStringLiteral("Typed before Escape")));
}

INSTANTIATE_TEST_SUITE_P(FocusIn, MailFrameEscapeTest,
                         ::testing::Values(EscapeRow{"SubjectLine", false}, EscapeRow{"MessageBody", true}),
                         [](const ::testing::TestParamInfo<EscapeRow>& row) { return row.param.name; });

// When the session ends the program, an open compose window closes as its
// close box closes it, keeping the changed message as a draft, and the main
// window closes after it: no window is left to keep the program running.
TEST_F(MailFrameKeyboardTest, EndingTheProgramClosesComposeWindowsAndKeepsTheirDrafts)
{
    QWidget main;
    main.show();
    CMailFrame* frame = OpenCompose();
    frame->GetComposeBar()->SubjectEdit()->setText(QStringLiteral("Written before logout"));
    ASSERT_TRUE(frame->GetHtmlView()->ExecCommand(CString(L"insertText"), CString(L"Half a letter")));

    QPointer<CMailFrame> watched(frame);
    CloseWindowsForTermination(&main);
    EXPECT_FALSE(main.isVisible());
    ASSERT_TRUE(WaitFor([&]() { return watched.isNull() || !watched->isVisible(); }, 15000));
    const std::vector<MailDraft> drafts = Drafts();
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts[0].subject, CString(L"Written before logout"));
    EXPECT_TRUE(drafts[0].body.q().contains(QStringLiteral("Half a letter")));
}

// While the ribbon's key tips show, Escape steps back through them and leaves
// the window open; the next Escape closes it.
TEST_F(MailFrameKeyboardTest, EscapeLeavesTheKeyTipsBeforeItClosesTheWindow)
{
    CMailFrame* frame = OpenCompose();
    CRibbonBar* ribbon = frame->GetRibbonBar();
    QLineEdit* subject = frame->GetComposeBar()->SubjectEdit();
    subject->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(WaitFor([subject]() { return subject->hasFocus(); }));
    QTest::keyClick(subject, Qt::Key_Alt);
    ASSERT_FALSE(ribbon->VisibleKeyTips().isEmpty());

    QPointer<CMailFrame> watched(frame);
    QTest::keyClick(subject, Qt::Key_Escape);
    QTest::qWait(50);
    ASSERT_FALSE(watched.isNull());
    EXPECT_TRUE(watched->isVisible());
    EXPECT_TRUE(ribbon->VisibleKeyTips().isEmpty());
    QTest::keyClick(subject, Qt::Key_Escape);
    EXPECT_TRUE(WaitFor([&]() { return watched.isNull() || !watched->isVisible(); }, 15000));
}

// The ring's colour against the window behind it, just outside the control's
// top-left corner; 1 where nothing is drawn there.
double RingContrast(CMailFrame* frame, QWidget* control)
{
    QApplication::processEvents();
    const QImage picture = frame->centralWidget()->grab().toImage();
    const QPoint outside = control->mapTo(frame->centralWidget(), QPoint(control->width() / 2, -2));
    return ContrastRatio(picture.pixelColor(outside), frame->palette().color(QPalette::Window));
}

// The attachment list and the message body show where the keyboard focus is,
// in a light and a dark look: a ring round them that stands out from the
// window (3:1, as the accessibility guidelines ask of focus marks), gone when
// the focus leaves.
TEST_F(MailFrameKeyboardTest, AttachmentListAndBodyShowTheFocusInLightAndDarkLooks)
{
    for (const int look : {5, 28}) {
        ApplyApplicationLookTheme(look);
        CMailFrame* frame = OpenCompose();
        QWidget* list = frame->AttachmentList();
        QWidget* body = frame->GetHtmlView();
        QLineEdit* subject = frame->GetComposeBar()->SubjectEdit();
        for (QWidget* control : {list, body}) {
            SCOPED_TRACE(control->objectName().toStdString() + " in look " + std::to_string(look));
            subject->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(WaitFor([subject]() { return subject->hasFocus(); }));
            EXPECT_LT(RingContrast(frame, control), 1.5);
            control->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(WaitFor([control]() {
                QWidget* focus = QApplication::focusWidget();
                return focus && (focus == control || control->isAncestorOf(focus));
            }));
            EXPECT_GE(RingContrast(frame, control), 3.0);
        }
        delete frame;
    }
}

} // namespace
