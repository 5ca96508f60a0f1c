#include "platform/ui/CommandRouting.h"
#include "platform/ui/RibbonBar.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>
#include <gtest/gtest.h>

namespace {

constexpr int ID_OPEN = 43001;
constexpr int ID_QUICK_PRINT = 43002;
constexpr int ID_CLOSE = 43003;

class CMenuTarget final : public ICommandTarget
{
public:
    const CCommandMap& GetCommandMap() const override { return map; }
    CCommandMap map;
};

} // namespace

// In the application menu Right opens the focused command's sub-menu, as in
// any menu, instead of moving on to the next command.
TEST(RibbonApplicationMenuKeys, RightOpensTheFocusedCommandsSubMenu)
{
    QWidget window;
    window.resize(700, 200);
    CMenuTarget target;
    int runs = 0;
    for (int id : {ID_OPEN, ID_QUICK_PRINT, ID_CLOSE})
        target.map.On(id, [&runs]() { ++runs; });
    auto* router = new CCommandRouter(&window, [&target]() { return std::vector<const ICommandTarget*>{&target}; });
    auto* ribbon = new CRibbonBar(router, &window);
    ribbon->resize(700, 150);
    ribbon->AddCategory(QStringLiteral("Home"), QStringLiteral("h"))->AddPanel(QStringLiteral("Actions"));
    RibbonApplicationMenu& menu = ribbon->ApplicationMenu();
    menu.items.push_back(MakeRibbonButton(ID_OPEN, QStringLiteral("&Open")));
    auto print = MakeRibbonMenuButton(QStringLiteral("&Print"));
    print->AddItem(MakeRibbonButton(ID_QUICK_PRINT, QStringLiteral("&Quick Print")));
    menu.items.push_back(std::move(print));
    menu.items.push_back(MakeRibbonButton(ID_CLOSE, QStringLiteral("&Close")));
    ribbon->Realize();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    auto* appButton = ribbon->findChild<QToolButton*>(QStringLiteral("RibbonAppButton"));
    ASSERT_NE(appButton, nullptr);
    appButton->click();
    QWidget* popup = QApplication::activePopupWidget();
    ASSERT_NE(popup, nullptr);
    auto* printButton = popup->findChild<QToolButton*>(QStringLiteral("ribbon_Print_appmenu"));
    ASSERT_NE(printButton, nullptr);
    ASSERT_NE(printButton->menu(), nullptr);
    printButton->setFocus(Qt::TabFocusReason);

    QPointer<QWidget> shown;
    QTimer::singleShot(0, printButton, [&shown]() {
        shown = QApplication::activePopupWidget();
        if (qobject_cast<QMenu*>(shown.data()))
            shown->close();
    });
    QTest::keyClick(printButton, Qt::Key_Right);
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.data(), printButton->menu());
    EXPECT_EQ(runs, 0);

    // Up and Down still walk the commands.
    if (QApplication::activePopupWidget() == popup) {
        printButton->setFocus(Qt::TabFocusReason);
        QTest::keyClick(printButton, Qt::Key_Down);
        EXPECT_EQ(popup->focusWidget(),
                  popup->findChild<QToolButton*>(QStringLiteral("ribbon_%1_appmenu").arg(ID_CLOSE)));
        popup->close();
    }
}
