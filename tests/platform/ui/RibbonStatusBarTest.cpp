#include "platform/ui/RibbonStatusBar.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QStatusTipEvent>
#include <QtTest/QTest>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QProgressBar>
#include <gtest/gtest.h>

#include <functional>

namespace {

// A shown window whose status bar holds, from the left, a status pane (1),
// the Refresh button (2) and "Busy" (4), and the zoom (3) on the right.
struct StatusBarWindow
{
    explicit StatusBarWindow(const QString& statusText = QStringLiteral("Ready"))
    {
        window.setStatusBar(bar);
        bar->AddPane(1, statusText, false, QIcon(), QStringLiteral("Status"));
        bar->AddPane(2, QStringLiteral("Refresh"), true, QIcon(), QStringLiteral("Refresh"));
        bar->AddExtendedPane(3, QStringLiteral("100%"), false, QStringLiteral("Zoom"));
        bar->AddPane(4, QStringLiteral("Busy"), false, QIcon(), QStringLiteral("Busy"));
        status = bar->Element(1);
        refresh = bar->Element(2);
        zoom = bar->Element(3);
        window.resize(800, 300);
        window.show();
        exposed = QTest::qWaitForWindowExposed(&window);
    }

    // The tip shows in place of the left-hand panes; the right-hand area stays.
    void ExpectTheTipInPlaceOfTheLeftPanes(const QString& tip) const
    {
        EXPECT_EQ(bar->currentMessage(), tip);
        EXPECT_FALSE(status->isVisible());
        EXPECT_FALSE(refresh->isVisible());
        EXPECT_TRUE(zoom->isVisible());
    }

    void EndTheTip()
    {
        QStatusTipEvent end{QString()};
        QCoreApplication::sendEvent(&window, &end);
    }

    QMainWindow window;
    CRibbonStatusBar* bar = new CRibbonStatusBar(nullptr, &window);
    QWidget* status = nullptr;
    QWidget* refresh = nullptr;
    QWidget* zoom = nullptr;
    bool exposed = false;
};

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
    StatusBarWindow shown;
    ASSERT_TRUE(shown.exposed);
    QMainWindow& window = shown.window;
    CRibbonStatusBar* bar = shown.bar;

    QStatusTipEvent tip(QStringLiteral("Open Tavmora system features, options and the program's information."));
    QCoreApplication::sendEvent(&window, &tip);
    ASSERT_FALSE(shown.status->isVisible());
    GetParam().relayout(window, *bar);
    QTest::qWait(50);
    shown.ExpectTheTipInPlaceOfTheLeftPanes(tip.tip());

    shown.EndTheTip();
    QTest::qWait(50);
    EXPECT_TRUE(shown.status->isVisible());
    EXPECT_TRUE(shown.refresh->isVisible());
    EXPECT_TRUE(shown.zoom->isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    While, RibbonStatusBarRelayoutTest,
    ::testing::Values(RelayoutRow{"AProgressIsAdded",
                                  [](QMainWindow&, CRibbonStatusBar& bar) { bar.AddProgress(5, 100, 12, true); }},
                      RelayoutRow{"AnElementGoes", [](QMainWindow&, CRibbonStatusBar& bar) { bar.RemoveElement(4); }},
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
    StatusBarWindow shown(QStringLiteral("ClamAV virus definitions need attention."));
    ASSERT_TRUE(shown.exposed);
    CRibbonStatusBar* bar = shown.bar;
    const int free = bar->FreeWidth();

    bar->showMessage(QStringLiteral("Open Tavmora system features, options and the program's information."));
    QTest::qWait(20);
    ASSERT_FALSE(shown.status->isVisible());
    EXPECT_EQ(bar->FreeWidth(), free);
}

// A status tip hides the left-hand panes (never drawn over them), also when
// an element is added or removed while it shows; they come back after it.
TEST(RibbonStatusBar, AStatusTipCoversTheLeftPanesUntilItEnds)
{
    StatusBarWindow shown(QStringLiteral("INBOX: 12 e-mails"));
    CRibbonStatusBar* bar = shown.bar;
    QWidget* pane = shown.status;
    QWidget* zoom = shown.zoom;
    ASSERT_TRUE(pane && zoom);
    EXPECT_TRUE(pane->isVisible());

    bar->showMessage(QStringLiteral("Tavmora system features and options."));
    EXPECT_FALSE(pane->isVisible());
    QProgressBar* progress = bar->AddProgress(5, 100, 12, true);
    EXPECT_FALSE(progress->isVisible());
    EXPECT_FALSE(pane->isVisible());
    bar->RemoveElement(4);
    EXPECT_FALSE(pane->isVisible());
    EXPECT_FALSE(progress->isVisible());
    EXPECT_TRUE(zoom->isVisible()); // the right-hand area stays

    bar->clearMessage();
    EXPECT_TRUE(pane->isVisible());
    EXPECT_TRUE(progress->isVisible());
}

// A status tip that comes while the window is hidden (as when it is created
// again for a web view, or before it first shows) still covers the left-hand
// panes once the window shows, also after a pane's text changes or an
// element goes; the panes come back when it ends.
TEST(RibbonStatusBar, AStatusTipGivenWhileHiddenCoversThePanesOnceShown)
{
    StatusBarWindow shown;
    ASSERT_TRUE(shown.exposed);
    QMainWindow& window = shown.window;
    CRibbonStatusBar* bar = shown.bar;

    window.hide();
    QStatusTipEvent tip(QStringLiteral("Open Tavmora system features, options and the program's information."));
    QCoreApplication::sendEvent(&window, &tip);
    bar->SetPaneText(1, QStringLiteral("INBOX: 3 e-mails"));
    bar->RemoveElement(4);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    shown.ExpectTheTipInPlaceOfTheLeftPanes(tip.tip());

    shown.EndTheTip();
    EXPECT_TRUE(shown.status->isVisible());
    EXPECT_TRUE(shown.refresh->isVisible());
    EXPECT_EQ(bar->PaneText(1), QStringLiteral("INBOX: 3 e-mails"));
}

} // namespace
