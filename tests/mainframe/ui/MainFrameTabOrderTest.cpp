/*
 * Presses Tab from the application button and records each stop in the tab row until the focus
 * enters the pages. The recorded stops are then checked for their first and last member and for
 * rising x positions. The names of all widgets visited are gathered along the way, so a failure
 * prints the whole walk.
 */
#include "mainframe/ui/MainFrame.h"

#include "core/ui/TavmoraOrganizerDoc.h"
#include "platform/ui/RibbonBar.h"

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QToolButton>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string NameOf(const QWidget* widget)
{
    if (!widget)
        return "(nothing)";
    return (widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                           : widget->objectName())
        .toStdString();
}

} // namespace

// Tab walks the ribbon as it reads on screen: from the application button
// along the tab row left to right (the quick access buttons first, the
// minimise button last), and only then into the controls of the open tab.
TEST(MainFrameTabOrder, TabWalksTheRibbonInScreenOrder)
{
    CTavmoraOrganizerDoc document;
    CMainFrame frame(&document);
    frame.resize(1400, 800);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    // Qt gives keyboard focus only within the active window; without this the hasFocus() check
    // below could fail.
    QApplication::setActiveWindow(&frame);
    QWidget* ribbon = frame.GetRibbonBar();
    auto* row = ribbon->findChild<QWidget*>(QStringLiteral("RibbonTabRow"));
    auto* pages = ribbon->findChild<QWidget*>(QStringLiteral("RibbonPages"));
    auto* appButton = ribbon->findChild<QToolButton*>(QStringLiteral("RibbonAppButton"));
    ASSERT_TRUE(row && pages && appButton);
    appButton->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(appButton->hasFocus());

    std::vector<QWidget*> rowStops;
    std::string walked;
    bool reachedPage = false;
    // The limit ends a walk that circles inside the row. Focus that lands on nothing, or outside
    // both row and pages, breaks off at once; either way reachedPage stays false and the test
    // fails.
    for (int i = 0; i < 60 && !reachedPage; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        walked += NameOf(focus) + " ";
        if (focus && row->isAncestorOf(focus))
            rowStops.push_back(focus);
        else if (focus && pages->isAncestorOf(focus))
            reachedPage = true;
        else
            break;
    }
    ASSERT_TRUE(reachedPage) << walked;
    // Guards front() and back(), which need a stop, and gives the loop below at least one pair to
    // compare.
    ASSERT_GE(rowStops.size(), 2u) << walked;
    EXPECT_TRUE(rowStops.front()->objectName().startsWith(QStringLiteral("ribbon_qat_"))) << walked;
    EXPECT_EQ(NameOf(rowStops.back()), "RibbonMinimize") << walked;
    // Stops may have different parents, so their positions are compared in the row's coordinates.
    // The strict comparison also rejects a stop visited twice: 10, 40, 70 passes, 10, 40, 40 does
    // not.
    for (std::size_t i = 1; i < rowStops.size(); ++i)
        EXPECT_LT(rowStops[i - 1]->mapTo(row, QPoint()).x(), rowStops[i]->mapTo(row, QPoint()).x()) << walked;
}
