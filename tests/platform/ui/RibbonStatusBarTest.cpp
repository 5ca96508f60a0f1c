#include "platform/ui/RibbonStatusBar.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QStatusTipEvent>
#include <QtTest/QTest>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QProgressBar>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Something that makes the bar lay out its elements again while a status tip
// shows: the bar then re-shows, from the event queue, the widgets it hid for
// the tip unless their hiding holds.
struct RelayoutRow
{
    const char* name;
    std::function<void(QMainWindow& window, CRibbonStatusBar& bar)> relayout;
};

class RibbonStatusBarRelayoutTest : public ::testing::TestWithParam<RelayoutRow>
{
};

// The "Ready" and Refresh panes stay hidden under a status tip whatever lays
// the bar out again meanwhile, once the queued work has run; they come back
// when the tip ends.
TEST_P(RibbonStatusBarRelayoutTest, TheLeftPanesStayUnderTheTip)
{
    QMainWindow window;
    auto* bar = new CRibbonStatusBar(nullptr, &window);
    window.setStatusBar(bar);
    bar->AddPane(1, QStringLiteral("Ready"), false, QIcon(), QStringLiteral("Status"));
    bar->AddPane(2, QStringLiteral("Refresh"), true, QIcon(), QStringLiteral("Refresh"));
    bar->AddPane(3, QStringLiteral("Busy"), false, QIcon(), QStringLiteral("Busy"));
    bar->AddExtendedPane(4, QStringLiteral("100%"), false, QStringLiteral("Zoom"));
    window.resize(800, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QWidget* ready = bar->Element(1);
    QWidget* refresh = bar->Element(2);
    QWidget* zoom = bar->Element(4);

    QStatusTipEvent tip(QStringLiteral("Open Tavmora system features, options and the program's information."));
    QCoreApplication::sendEvent(&window, &tip);
    ASSERT_FALSE(ready->isVisible());
    GetParam().relayout(window, *bar);
    QTest::qWait(50);
    EXPECT_EQ(bar->currentMessage(), tip.tip());
    EXPECT_FALSE(ready->isVisible());
    EXPECT_FALSE(refresh->isVisible());
    EXPECT_TRUE(zoom->isVisible());

    QStatusTipEvent end{QString()};
    QCoreApplication::sendEvent(&window, &end);
    QTest::qWait(50);
    EXPECT_TRUE(ready->isVisible());
    EXPECT_TRUE(refresh->isVisible());
    EXPECT_TRUE(zoom->isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    While, RibbonStatusBarRelayoutTest,
    ::testing::Values(RelayoutRow{"AProgressIsAdded",
                                  [](QMainWindow&, CRibbonStatusBar& bar) { bar.AddProgress(5, 100, 12, true); }},
                      RelayoutRow{"AnElementGoes", [](QMainWindow&, CRibbonStatusBar& bar) { bar.RemoveElement(3); }},
                      RelayoutRow{"TheWindowShowsAgain",
                                  [](QMainWindow& window, CRibbonStatusBar&) {
                                      window.hide();
                                      window.show();
                                      ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
                                  }},
                      RelayoutRow{"TheBarShowsAgain",
                                  [](QMainWindow&, CRibbonStatusBar& bar) {
                                      bar.hide();
                                      bar.show();
                                  }}),
    [](const ::testing::TestParamInfo<RelayoutRow>& row) { return row.param.name; });

// The room left for a new element (the progress bar) is the same while a
// tip hides the left-hand panes: they take their room back when it ends.
TEST(RibbonStatusBar, FreeWidthKeepsTheRoomOfPanesHiddenByATip)
{
    QMainWindow window;
    auto* bar = new CRibbonStatusBar(nullptr, &window);
    window.setStatusBar(bar);
    bar->AddPane(1, QStringLiteral("ClamAV virus definitions need attention."), false, QIcon(),
                 QStringLiteral("Status"));
    bar->AddPane(2, QStringLiteral("Refresh"), true, QIcon(), QStringLiteral("Refresh"));
    bar->AddExtendedPane(3, QStringLiteral("100%"), false, QStringLiteral("Zoom"));
    window.resize(800, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const int free = bar->FreeWidth();

    bar->showMessage(QStringLiteral("Open Tavmora system features, options and the program's information."));
    QTest::qWait(20);
    ASSERT_FALSE(bar->Element(1)->isVisible());
    EXPECT_EQ(bar->FreeWidth(), free);
}

} // namespace
