#include "platform/ui/RibbonBar.h"

#include "platform/ui/CommandRouting.h"
#include "support/TestEnvironment.h"

#include <QtGui/QAction>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QToolButton>
#include <gtest/gtest.h>

namespace {

constexpr int ID_HANDLED = 42001;
constexpr int ID_UNHANDLED = 42002;
constexpr int ID_CHECK = 42003;
constexpr int ID_SEARCH = 42004;
constexpr int ID_MENU_ITEM = 42005;

class CFrameTarget final : public ICommandTarget
{
public:
    const CCommandMap& GetCommandMap() const override { return map; }
    CCommandMap map;
};

struct RibbonFixture : ::testing::Test
{
    RibbonFixture()
    {
        window.resize(900, 200);
        router = new CCommandRouter(&window, [this]() { return std::vector<const ICommandTarget*>{&frame}; });
        frame.map.On(ID_HANDLED, [this]() { ++handledRuns; });
        frame.map.On(ID_CHECK, [this]() { checked = !checked; });
        frame.map.OnUpdate(ID_CHECK, [this](CCmdUI& ui) { ui.SetCheck(checked ? 1 : 0); });
        frame.map.On(ID_SEARCH, [this]() { searches.push_back(ribbon->EditText(ID_SEARCH)); });
        frame.map.On(ID_MENU_ITEM, []() {});
        ribbon = new CRibbonBar(router, &window);
        ribbon->resize(900, 150);
        RibbonCategory* first = ribbon->AddCategory(QStringLiteral("First"), QStringLiteral("f"));
        RibbonPanel* panel = first->AddPanel(QStringLiteral("Actions"));
        panel->Add(MakeRibbonButton(ID_HANDLED, QStringLiteral("Handled"), QIcon(), QIcon()));
        panel->Add(MakeRibbonButton(ID_UNHANDLED, QStringLiteral("Unhandled")));
        panel->Add(MakeRibbonCheckBox(ID_CHECK, QStringLiteral("Check")));
        panel->Add(MakeRibbonEditBox(ID_SEARCH, QStringLiteral("Search"), 120));
        RibbonElement* more = panel->Add(MakeRibbonMenuButton(QStringLiteral("More")));
        more->AddItem(MakeRibbonLabel(QStringLiteral("Heading")));
        more->AddItem(MakeRibbonButton(ID_MENU_ITEM, QStringLiteral("Item")));
        ribbon->AddCategory(QStringLiteral("Second"), QStringLiteral("s"))->AddPanel(QStringLiteral("Empty"));
        ribbon->Realize();
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    QToolButton* Button(int id) const { return window.findChild<QToolButton*>(QStringLiteral("ribbon_%1").arg(id)); }

    QWidget window;
    CFrameTarget frame;
    CCommandRouter* router = nullptr;
    CRibbonBar* ribbon = nullptr;
    int handledRuns = 0;
    bool checked = false;
    std::vector<QString> searches;
};

} // namespace

TEST_F(RibbonFixture, ReportsCategoryChangesByTheUserButNotByCode)
{
    QSignalSpy spy(ribbon, &CRibbonBar::CategoryChangedByUser);
    ribbon->SetActiveCategory(1);
    EXPECT_EQ(ribbon->ActiveCategory(), 1);
    EXPECT_EQ(spy.count(), 0);

    QTabBar* tabs = ribbon->TabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, Qt::NoModifier, tabs->tabRect(0).center());
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 0);
    EXPECT_EQ(ribbon->ActiveCategory(), 0);

    // Clicking the tab that is already active changes nothing.
    QTest::mouseClick(tabs, Qt::LeftButton, Qt::NoModifier, tabs->tabRect(0).center());
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(RibbonFixture, ElementsFollowTheRouteAndIssueTheirCommands)
{
    router->UpdateAll();
    ASSERT_NE(Button(ID_HANDLED), nullptr);
    ASSERT_NE(Button(ID_UNHANDLED), nullptr);
    EXPECT_TRUE(Button(ID_HANDLED)->isEnabled());
    EXPECT_FALSE(Button(ID_UNHANDLED)->isEnabled());
    QTest::mouseClick(Button(ID_HANDLED), Qt::LeftButton);
    EXPECT_EQ(handledRuns, 1);

    auto* check = window.findChild<QCheckBox*>(QStringLiteral("ribbon_%1").arg(ID_CHECK));
    ASSERT_NE(check, nullptr);
    QTest::mouseClick(check, Qt::LeftButton);
    EXPECT_TRUE(checked);
    router->UpdateAll();
    EXPECT_TRUE(check->isChecked());
    QTest::mouseClick(check, Qt::LeftButton);
    router->UpdateAll();
    EXPECT_FALSE(checked);
    EXPECT_FALSE(check->isChecked());

    auto* edit = window.findChild<QLineEdit*>(QStringLiteral("ribbon_edit_%1").arg(ID_SEARCH));
    ASSERT_NE(edit, nullptr);
    QTest::keyClicks(edit, QStringLiteral("invoice"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(searches, std::vector<QString>{QStringLiteral("invoice")});
}

TEST_F(RibbonFixture, MenusShareTheWindowsActionAndRelabellingReachesEveryElement)
{
    RibbonElement* more = nullptr;
    ribbon->ForEachElement([&](RibbonElement& element) {
        if (element.label == QStringLiteral("More"))
            more = &element;
    });
    ASSERT_NE(more, nullptr);
    auto* moreButton = qobject_cast<QToolButton*>(more->widget.data());
    ASSERT_NE(moreButton, nullptr);
    ASSERT_NE(moreButton->menu(), nullptr);
    EXPECT_TRUE(moreButton->menu()->actions().contains(router->FindAction(ID_MENU_ITEM)));

    ribbon->SetElementLabel(ID_HANDLED, QStringLiteral("Renamed"));
    EXPECT_EQ(Button(ID_HANDLED)->text(), QStringLiteral("Renamed"));
    EXPECT_EQ(ribbon->FindElements(ID_HANDLED).front()->label, QStringLiteral("Renamed"));
    EXPECT_EQ(router->FindAction(ID_HANDLED)->text(), QStringLiteral("Renamed"));
}

TEST_F(RibbonFixture, KeyTipsSplitOwnAndMenuKeys)
{
    ribbon->SetElementKeyTip(ID_HANDLED, QStringLiteral("p&w"));
    ribbon->SetElementKeyTip(ID_UNHANDLED, QStringLiteral("ab"));
    ribbon->SetElementKeyTip(49999, QStringLiteral("z")); // not on this ribbon: ignored
    EXPECT_EQ(ribbon->FindElements(ID_HANDLED).front()->keyTip, QStringLiteral("p"));
    EXPECT_EQ(ribbon->FindElements(ID_HANDLED).front()->menuKeyTip, QStringLiteral("w"));
    EXPECT_EQ(ribbon->FindElements(ID_UNHANDLED).front()->keyTip, QStringLiteral("ab"));
    EXPECT_TRUE(ribbon->FindElements(ID_UNHANDLED).front()->menuKeyTip.isEmpty());

    // Alt shows the tips; the category's key switches as a user choice would.
    QSignalSpy spy(ribbon, &CRibbonBar::CategoryChangedByUser);
    QTest::keyClick(&window, Qt::Key_Alt);
    QTest::keyClick(&window, Qt::Key_S);
    EXPECT_EQ(ribbon->ActiveCategory(), 1);
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(RibbonFixture, MinimisedRibbonHidesItsPanelsAndPanelsCollapseWhenNarrow)
{
    auto* pages = ribbon->findChild<QStackedWidget*>(QStringLiteral("RibbonPages"));
    ASSERT_NE(pages, nullptr);
    ribbon->SetMinimized(true);
    EXPECT_TRUE(ribbon->IsMinimized());
    EXPECT_FALSE(pages->isVisible());
    ribbon->SetMinimized(false);
    EXPECT_TRUE(pages->isVisible());

    auto* collapsed = window.findChild<QToolButton*>(QStringLiteral("ribbon_panel_Actions"));
    ASSERT_NE(collapsed, nullptr);
    EXPECT_FALSE(collapsed->isVisible());
    window.resize(60, 200);
    ribbon->resize(60, 150);
    ASSERT_TRUE(WaitFor([&]() { return collapsed->isVisible(); }));
    EXPECT_FALSE(Button(ID_HANDLED)->isVisible());
    window.resize(900, 200);
    ribbon->resize(900, 150);
    ASSERT_TRUE(WaitFor([&]() { return !collapsed->isVisible(); }));
}
