#include "platform/ui/CommandRouting.h"

#include "support/TestEnvironment.h"

#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>
#include <gtest/gtest.h>

#include <string>

namespace {

class CTarget final : public ICommandTarget
{
public:
    explicit CTarget(std::string name) : m_name(std::move(name)) {}
    const CCommandMap& GetCommandMap() const override { return map; }
    CCommandMap map;
    std::string m_name;
};

constexpr int ID_A = 40001;
constexpr int ID_B = 40002;
constexpr int ID_C = 40003;
constexpr int ID_RANGE_FIRST = 40100;
constexpr int ID_RANGE_LAST = 40105;
constexpr int ID_NOBODY = 40999;

struct RouteFixture : ::testing::Test
{
    RouteFixture() : view("view"), doc("doc"), frame("frame"), app("app")
    {
        CCommandRouter::SetApplicationTarget(&app);
        router = new CCommandRouter(&window, [this]() {
            std::vector<const ICommandTarget*> route;
            if (viewActive)
                route.push_back(&view);
            route.push_back(&doc);
            route.push_back(&frame);
            return route;
        });
    }
    ~RouteFixture() override { CCommandRouter::SetApplicationTarget(nullptr); }

    QWidget window;
    CTarget view, doc, frame, app;
    bool viewActive = true;
    CCommandRouter* router = nullptr;
    std::vector<std::string> ran;
};

} // namespace

// Which object on the route runs a command: the first that handles it, in
// the order active view, document, frame, application.
TEST_F(RouteFixture, TheFirstHandlerOnTheRouteRunsTheCommand)
{
    struct Row
    {
        const char* name;
        bool inView, inDoc, inFrame, inApp;
        const char* expected; // "" = nobody, command disabled
    };
    const Row rows[] = {
        {"view before everything", true, true, true, true, "view"},
        {"document before frame", false, true, true, true, "doc"},
        {"frame before application", false, false, true, true, "frame"},
        {"application last", false, false, false, true, "app"},
        {"nobody", false, false, false, false, ""},
    };
    int id = 41000;
    for (const Row& row : rows) {
        ++id;
        ran.clear();
        auto add = [&](CTarget& target, bool on) {
            if (on)
                target.map.On(id, [this, &target]() { ran.push_back(target.m_name); });
        };
        add(view, row.inView);
        add(doc, row.inDoc);
        add(frame, row.inFrame);
        add(app, row.inApp);
        const bool expectRun = std::string(row.expected) != "";
        EXPECT_EQ(router->Action(id)->isEnabled(), expectRun) << row.name;
        EXPECT_EQ(router->Execute(id), expectRun) << row.name;
        EXPECT_EQ(ran, expectRun ? std::vector<std::string>{row.expected} : std::vector<std::string>{}) << row.name;
    }
}

TEST_F(RouteFixture, UpdateHandlersDecideAndUnhandledIdsAreDisabled)
{
    frame.map.On(ID_A, []() {});
    bool allowB = false;
    frame.map.On(ID_B, []() {});
    frame.map.OnUpdate(ID_B, [&](CCmdUI& ui) {
        ui.Enable(allowB);
        ui.SetCheck(allowB ? 1 : 0);
        ui.SetText(allowB ? CString("On") : CString("Off"));
    });
    // An update handler alone (no command handler) still decides.
    view.map.OnUpdate(ID_C, [](CCmdUI& ui) { ui.SetRadio(true); });

    QAction* a = router->Action(ID_A);
    QAction* b = router->Action(ID_B);
    QAction* c = router->Action(ID_C);
    QAction* nobody = router->Action(ID_NOBODY);
    router->UpdateAll();
    EXPECT_TRUE(a->isEnabled());
    EXPECT_FALSE(b->isEnabled());
    EXPECT_FALSE(b->isChecked());
    EXPECT_EQ(b->text(), QStringLiteral("Off"));
    EXPECT_TRUE(c->isEnabled());
    EXPECT_TRUE(c->isCheckable() && c->isChecked());
    EXPECT_FALSE(nobody->isEnabled());

    // A disabled command does not run, even when asked directly.
    int runs = 0;
    frame.map.On(ID_B, [&]() { ++runs; });
    EXPECT_FALSE(router->Execute(ID_B));
    EXPECT_EQ(runs, 0);

    allowB = true;
    router->UpdateAll();
    EXPECT_TRUE(b->isEnabled());
    EXPECT_TRUE(b->isChecked());
    EXPECT_EQ(b->text(), QStringLiteral("On"));
    b->trigger();
    EXPECT_EQ(runs, 1);

    // The view leaves the route: its update handler no longer counts.
    viewActive = false;
    router->UpdateAll();
    EXPECT_FALSE(c->isEnabled());
}

TEST_F(RouteFixture, RangeHandlersReceiveTheirId)
{
    std::vector<int> seen;
    frame.map.OnRange(ID_RANGE_FIRST, ID_RANGE_LAST, [&](int id) { seen.push_back(id); });
    frame.map.OnUpdateRange(ID_RANGE_FIRST, ID_RANGE_LAST,
                            [](CCmdUI& ui) { ui.Enable(ui.m_nID != ID_RANGE_FIRST + 2); });
    EXPECT_TRUE(router->Execute(ID_RANGE_FIRST));
    EXPECT_FALSE(router->Execute(ID_RANGE_FIRST + 2));
    EXPECT_TRUE(router->Execute(ID_RANGE_LAST));
    EXPECT_FALSE(router->Execute(ID_RANGE_LAST + 1));
    EXPECT_EQ(seen, (std::vector<int>{ID_RANGE_FIRST, ID_RANGE_LAST}));
}

TEST_F(RouteFixture, TheIdlePassFollowsInputAndRunsBeforeAMenuOpens)
{
    bool allow = false;
    int updates = 0;
    frame.map.On(ID_A, []() {});
    frame.map.OnUpdate(ID_A, [&](CCmdUI& ui) {
        ++updates;
        ui.Enable(allow);
    });
    QAction* action = router->Action(ID_A);
    auto* button = new QPushButton(QStringLiteral("input"), &window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    EXPECT_FALSE(action->isEnabled());

    // Input asks for one pass, however much input arrives before it runs.
    allow = true;
    updates = 0;
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&]() { return action->isEnabled(); }));
    EXPECT_EQ(updates, 1);

    // Without input nothing asks again.
    allow = false;
    QCoreApplication::processEvents();
    EXPECT_TRUE(action->isEnabled());

    QMenu menu(&window);
    menu.addAction(action);
    router->WatchMenu(&menu);
    Q_EMIT menu.aboutToShow();
    EXPECT_FALSE(action->isEnabled());
}

TEST_F(RouteFixture, OneActionPerIdPerWindow)
{
    frame.map.On(ID_A, []() {});
    QAction* first = router->Action(ID_A);
    EXPECT_EQ(router->Action(ID_A), first);
    EXPECT_EQ(router->FindAction(ID_A), first);
    EXPECT_EQ(router->FindAction(ID_B), nullptr);
    EXPECT_EQ(first->objectName(), QStringLiteral("command_%1").arg(ID_A));

    QWidget other;
    CCommandRouter otherRouter(&other, []() { return std::vector<const ICommandTarget*>{}; });
    EXPECT_NE(otherRouter.Action(ID_A), first);
    EXPECT_FALSE(otherRouter.Action(ID_A)->isEnabled()); // nothing on that window's route handles it
}
