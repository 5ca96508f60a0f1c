#include "core/ui/RibbonTooltipCtrl.h"

#include "EditorTestFrames.h"
#include "core/ui/RibbonListFontButton.h"
#include "core/ui/TavmoraOrganizerDoc.h"
#include "mainframe/ui/MainFrame.h"
#include "platform/SettingsFile.h"
#include "platform/ui/ApplicationLooks.h"
#include "support/TestEnvironment.h"

#include <QtGui/QHelpEvent>
#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QToolButton>
#include <gtest/gtest.h>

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
        OpenSettings()->setValue(QStringLiteral("Settings3/ShowToolTipDescription"), row.descriptions);
        CTavmoraOrganizerDoc document;
        CMainFrame frame(&document);
        // The main window starts in the stored look; the row's look follows.
        ApplyApplicationLookTheme(row.theme);
        frame.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
        auto* appButton = frame.GetRibbonBar()->findChild<QToolButton*>(QStringLiteral("RibbonAppButton"));
        ASSERT_NE(appButton, nullptr);
        CRibbonTooltipCtrl tip(appButton);
        EXPECT_EQ(tip.m_pRibbonBar, frame.GetRibbonBar());
        tip.UpdateCommandId(appButton->mapToGlobal(appButton->rect().center()));
        EXPECT_EQ(tip.m_nCommandID, ID_APP_MAIN_BUTTON);
        EXPECT_EQ(tip.GetIconSize().isValid(), row.picture);
        QPixmap canvas(32, 32);
        QPainter painter(&canvas);
        EXPECT_EQ(tip.DrawIcon(painter, canvas.rect()), row.picture);
    }
    ApplyApplicationLookTheme(5);
}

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
    QHelpEvent help(QEvent::ToolTip, widget->rect().center(), widget->mapToGlobal(widget->rect().center()));
    QApplication::sendEvent(widget, &help);
    ASSERT_NE(CRibbonTooltipCtrl::Current(), nullptr);
    EXPECT_EQ(CRibbonTooltipCtrl::Current()->m_nCommandID, ID_FILE_CLOSE);
    EXPECT_TRUE(CRibbonTooltipCtrl::Current()->isVisible());
    QTest::keyClick(&frame, Qt::Key_Shift);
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
    CRibbonListFontButton::ItemFont zero;
    zero.height = item.m_lfHeading.height;
    zero.weight = 700;
    zero.charSet = 1;
    EXPECT_EQ(item.m_lfHeading, zero);
    CRibbonListFontButton::XItemArray items(3);
    EXPECT_EQ(items[2], item);
}
