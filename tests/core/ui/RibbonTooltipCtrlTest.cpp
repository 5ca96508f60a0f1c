/*
 * Runs ribbon tips against real windows and checks which command they resolve to, whether they
 * have an icon, how their text wraps and when they stop being the current tip. Two smaller tests
 * cover the default fonts of a list button item and the lookup of tooltip controls by kind. A tip
 * is reached either by building it directly on a widget, or by calling Register() and sending the
 * widget a tooltip event. The look, the settings, the maximum width and the registrations are
 * shared by the whole program, so a test sets the ones it depends on before it builds or shows
 * anything.
 */
#include "core/ui/RibbonTooltipCtrl.h"

#include "EditorTestFrames.h"
#include "core/ui/RibbonListFontButton.h"
#include "core/ui/TavmoraOrganizerDoc.h"
#include "mainframe/ui/MainFrame.h"
#include "platform/SettingsFile.h"
#include "platform/ui/ApplicationLooks.h"
#include "platform/ui/TooltipManager.h"
#include "support/TestEnvironment.h"

#include <QtGui/QHelpEvent>
#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <gtest/gtest.h>

// The icon needs both conditions at once: look 5 with descriptions on. The other two rows each
// take one condition away, and the command must still resolve to the application button in all
// three.
TEST(RibbonTooltipCtrlTest, MainWindowCustomPictureBecomesTheTipsIcon)
{
    struct Row
    {
        const char* name;
        int theme;
        int descriptions;
        bool picture;
    };
    const Row rows[] = {
        {"blue look with descriptions", 5, 1, true},
        {"another look has no picture for the button", 25, 1, false},
        {"descriptions switched off", 5, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Written before the document and the frame are built, so whatever they read from the
        // settings during construction is already this row's value.
        OpenSettings()->setValue(QStringLiteral("Settings3/ShowToolTipDescription"), row.descriptions);
        CTavmoraOrganizerDoc document;
        CMainFrame frame(&document);
        // The main window starts in the stored look; the row's look follows.
        ApplyApplicationLookTheme(row.theme);
        frame.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
        auto* appButton = frame.GetRibbonBar()->findChild<QToolButton*>(QStringLiteral("RibbonAppButton"));
        ASSERT_NE(appButton, nullptr);
        // Declared after the frame, so it is destroyed first, while the button it was built on
        // still exists.
        CRibbonTooltipCtrl tip(appButton);
        EXPECT_EQ(tip.m_pRibbonBar, frame.GetRibbonBar());
        // The position is in screen coordinates, which is why the button's centre is mapped and
        // why the window has to be exposed first.
        tip.UpdateCommandId(appButton->mapToGlobal(appButton->rect().center()));
        EXPECT_EQ(tip.m_nCommandID, ID_APP_MAIN_BUTTON);
        EXPECT_EQ(tip.GetIconSize().isValid(), row.picture);
        QPixmap canvas(32, 32);
        QPainter painter(&canvas);
        // The return value has to agree with the icon size above: a valid size goes with a drawn
        // icon, an invalid one with false. The pixels themselves are not compared.
        EXPECT_EQ(tip.DrawIcon(painter, canvas.rect()), row.picture);
    }
    // The look outlives the frames of the loop, so look 5 is applied again for whatever test runs
    // next.
    ApplyApplicationLookTheme(5);
}

// The main window exists here but is not shown; the tip belongs to a button in another frame. The
// command is still found, but there is no custom icon. The second half goes through the registered
// path and ends with a key press that takes the tip down.
TEST(RibbonTooltipCtrlTest, TipsOutsideTheMainWindowAreTheUsualOnes)
{
    CTavmoraOrganizerDoc document;
    CMainFrame main(&document);
    CTestFrameDialog frame;
    ASSERT_TRUE(frame.LoadFrame(0, nullptr));
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    const std::vector<RibbonElement*> close = frame.GetRibbonBar()->FindElements(ID_FILE_CLOSE);
    ASSERT_FALSE(close.empty());
    QWidget* widget = close.front()->widget;
    ASSERT_NE(widget, nullptr);
    CRibbonTooltipCtrl tip(widget);
    tip.UpdateCommandId(widget->mapToGlobal(widget->rect().center()));
    EXPECT_EQ(tip.m_nCommandID, ID_FILE_CLOSE);
    EXPECT_FALSE(tip.GetIconSize().isValid());

    // Registered, every tooltip request shows this tip with the widget's text.
    CRibbonTooltipCtrl::Register();
    ASSERT_TRUE(CRibbonTooltipCtrl::IsRegistered());
    // The event carries the same point twice, in widget and in screen coordinates. sendEvent
    // delivers it before returning, so the tip can be checked on the next lines without waiting.
    QHelpEvent help(QEvent::ToolTip, widget->rect().center(), widget->mapToGlobal(widget->rect().center()));
    QApplication::sendEvent(widget, &help);
    ASSERT_NE(CRibbonTooltipCtrl::Current(), nullptr);
    EXPECT_EQ(CRibbonTooltipCtrl::Current()->m_nCommandID, ID_FILE_CLOSE);
    EXPECT_TRUE(CRibbonTooltipCtrl::Current()->isVisible());
    QTest::keyClick(&frame, Qt::Key_Shift);
    // Lets anything the key press has posted run before Current() is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(CRibbonTooltipCtrl::Current(), nullptr);
}

TEST(RibbonListFontButtonTest, NewItemHasABoldHeadingAndARegularBody)
{
    const CRibbonListFontButton::XItem item;
    EXPECT_TRUE(item.m_strName.IsEmpty());
    EXPECT_EQ(item.m_lfHeading.height, -14);
    EXPECT_EQ(item.m_lfHeading.weight, 700);
    EXPECT_EQ(item.m_lfHeading.charSet, 1);
    EXPECT_TRUE(item.m_lfHeading.faceName.IsEmpty());
    EXPECT_EQ(item.m_lfBody.height, -12);
    EXPECT_EQ(item.m_lfBody.weight, 400);
    EXPECT_EQ(item.m_lfBody.charSet, 1);
    EXPECT_TRUE(item.m_lfBody.faceName.IsEmpty());
    EXPECT_EQ(item.m_nHeight, 0);
    // Sets only height, weight and character set on a default font. Equality with the heading then
    // shows that its remaining fields are still at their defaults.
    CRibbonListFontButton::ItemFont zero;
    zero.height = item.m_lfHeading.height;
    zero.weight = 700;
    zero.charSet = 1;
    EXPECT_EQ(item.m_lfHeading, zero);
    CRibbonListFontButton::XItemArray items(3);
    EXPECT_EQ(items[2], item);
}

// A long tip wraps at the program's tooltip width; a short one keeps its
// own width, and without a width nothing wraps.
TEST(RibbonTooltipCtrlTest, LongTipsWrapAtTheTooltipWidth)
{
    QWidget owner;
    owner.show();
    const QString longText = QStringLiteral("Send and receive the mail of every account, and send what waits "
                                            "in the outbox.");
    struct Row
    {
        const char* name;
        // 0 means no limit, so even the long text stays on one line.
        int maxWidth;
        QString text;
        bool wraps;
    };
    const Row rows[] = {
        {"long text at 150 pixels", 150, longText, true},
        {"short text at 150 pixels", 150, QStringLiteral("Print"), false},
        {"long text without a width", 0, longText, false},
    };
    // Stays 0 unless a row takes the unwrapped branch, so the check after the loop proves that a
    // single-line tip was really measured.
    int singleLineHeight = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Set before the tip is created and shown, so the row's width is the one in force when the
        // text is laid out.
        SetMaxTooltipWidth(row.maxWidth);
        auto* tip = new CRibbonTooltipCtrl(&owner);
        tip->ShowTip(owner.mapToGlobal(QPoint(0, 0)), row.text);
        auto* text = tip->findChild<QLabel*>(QStringLiteral("RibbonTooltipText"));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->wordWrap(), row.wraps);
        if (row.wraps) {
            EXPECT_LE(text->width(), row.maxWidth);
            // Two text lines are the dividing mark. With a line height of 15 pixels, a wrapped tip
            // must be taller than 30 and an unwrapped one lower than 30.
            EXPECT_GT(tip->height(), 2 * text->fontMetrics().height());
        } else {
            EXPECT_LT(tip->height(), 2 * text->fontMetrics().height());
            singleLineHeight = tip->height();
        }
        delete tip;
    }
    EXPECT_GT(singleLineHeight, 0);
    ResetTooltipRegistrations();
}

// A kind without its own registration takes the general one: after Screentip is set for all, both
// the planner and kind 7 return it. Once the planner has its own control, the general entry must
// remain Screentip.
TEST(TooltipManagerTest, APlannerRegistrationStandsAloneOtherKindsFollowTheGeneralOne)
{
    ResetTooltipRegistrations();
    EXPECT_EQ(GetTooltipControl(kTooltipTypePlanner), TooltipControl::Standard);
    SetTooltipControl(kTooltipTypeAll, TooltipControl::Screentip);
    EXPECT_EQ(GetTooltipControl(kTooltipTypePlanner), TooltipControl::Screentip);
    EXPECT_EQ(GetTooltipControl(7), TooltipControl::Screentip);
    EXPECT_TRUE(SetTooltipControl(kTooltipTypePlanner, TooltipControl::PlannerAppointment));
    EXPECT_EQ(GetTooltipControl(kTooltipTypePlanner), TooltipControl::PlannerAppointment);
    EXPECT_EQ(GetTooltipControl(kTooltipTypeAll), TooltipControl::Screentip);
    // A negative width is stored as 0, the value that turns wrapping off.
    SetMaxTooltipWidth(-5);
    EXPECT_EQ(MaxTooltipWidth(), 0);
    ResetTooltipRegistrations();
}

// A tip on screen can go two ways besides timing out: its button is removed
// (the tip goes along), or the tip itself is destroyed. While it goes (its
// base classes still hide it and send it events) it is no longer the tip on
// screen, so the tooltip filter never reads a half-destroyed tip.
TEST(RibbonTooltipCtrlTest, ATipDestroyedWhileOnScreenIsNoLongerCurrent)
{
    // Looks at Current() at the very moment the tip is hidden. Checking after the deletion would
    // not be enough, because the pointer could have been cleared too late and still be null by
    // then.
    class CHideWatch final : public QObject
    {
    public:
        bool hidden = false;
        bool stillCurrent = false;

    protected:
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Hide) {
                hidden = true;
                stillCurrent = CRibbonTooltipCtrl::Current() != nullptr;
            }
            // Returning false lets the event go on to the tip, so watching does not change how it
            // is taken down.
            return false;
        }
    };
    struct Row
    {
        const char* name;
        bool removeButton;
    };
    const Row rows[] = {
        {"the button is removed", true},
        {"the tip itself is destroyed", false},
    };
    CRibbonTooltipCtrl::Register();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget window;
        window.resize(200, 100);
        auto* button = new QToolButton(&window);
        button->setToolTip(QStringLiteral("Print"));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const QPoint center = button->rect().center();
        QHelpEvent help(QEvent::ToolTip, center, button->mapToGlobal(center));
        QApplication::sendEvent(button, &help);
        // QPointer becomes null when the tip is destroyed, so the test can tell that it is gone
        // without touching the deleted object.
        QPointer<CRibbonTooltipCtrl> tip = CRibbonTooltipCtrl::Current();
        ASSERT_NE(tip, nullptr);
        ASSERT_TRUE(tip->isVisible());
        CHideWatch watch;
        tip->installEventFilter(&watch);

        // In the first row the button must take its tip along. In the second only the tip is
        // deleted, and the button goes later with its window.
        if (row.removeButton)
            delete button;
        else
            delete tip.data();
        EXPECT_TRUE(tip.isNull());
        EXPECT_TRUE(watch.hidden);
        EXPECT_FALSE(watch.stillCurrent);
        EXPECT_EQ(CRibbonTooltipCtrl::Current(), nullptr);
    }
}
