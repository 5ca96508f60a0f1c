/*
 * These tests cover the popup menus from registration to a triggered row. The first checks the
 * registered tables: names, ids, first commands and separator placement. The others build the mail
 * menu over a small view that records the commands it runs, once inside a shown main window and
 * once with no window around it. Comparing the two shows how a row's state depends on the route:
 * commands the frame handles are enabled in the first case and greyed in the second.
 */
#include "core/ui/OrganizerContextMenus.h"

#include "core/ui/EditCommandIds.h"
#include "core/ui/OrganizerView.h"
#include "core/ui/TavmoraOrganizerDoc.h"
#include "mainframe/ui/MainCommandIds.h"
#include "mainframe/ui/MainFrame.h"
#include "mainframe/ui/OrganizerAreas.h"
#include "platform/ui/CommandRouting.h"
#include "platform/ui/ContextMenuManager.h"
#include "support/TestEnvironment.h"

#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <gtest/gtest.h>

namespace {

// A view that handles a few commands of the mail list's menu itself: Copy
// runs, Delete is greyed by its update handler, Set Flag shows checked.
class CCommandView final : public COrganizerView, public ICommandTarget
{
public:
    CCommandView(int mode, CTavmoraOrganizerDoc* document, QWidget* parent) : COrganizerView(mode, document, parent)
    {
        m_commands.On(ID_EDIT_COPY, [this]() { ran.push_back(ID_EDIT_COPY); });
        // Delete gets a working handler on purpose: if its id is missing from ran, the greyed
        // state stopped it and not the lack of a handler.
        m_commands.On(ID_MAIL_DELETE, [this]() { ran.push_back(ID_MAIL_DELETE); });
        m_commands.OnUpdate(ID_MAIL_DELETE, [](CCmdUI& ui) { ui.Enable(false); });
        m_commands.On(kSetFlag, [this]() { ran.push_back(kSetFlag); });
        m_commands.OnUpdate(kSetFlag, [](CCmdUI& ui) { ui.SetCheck(1); });
    }
    const CCommandMap& GetCommandMap() const override { return m_commands; }

    // Has to equal the id of a row in the mail menu, because the tests look the row up by this
    // number.
    static constexpr int kSetFlag = 33222;
    // Ids of the commands that ran, in order, with repeats kept.
    std::vector<int> ran;

private:
    CCommandMap m_commands;
};

// Finds a row by the object name the menu gives its action, for example "menu_32876" for id 32876.
// A null menu or an absent row gives nullptr.
QAction* ActionFor(QMenu* menu, int id)
{
    return menu ? menu->findChild<QAction*>(QStringLiteral("menu_%1").arg(id)) : nullptr;
}

} // namespace

TEST(ContextMenus, EveryMenuIsRegisteredUnderItsNameOnce)
{
    RegisterAreaContextMenus();
    CContextMenuManager manager;
    ASSERT_TRUE(RegisterOrganizerContextMenus(manager));
    struct Row
    {
        const char* name;
        int id;
        int firstCommand; // 0: the menu has no rows of its own
    };
    const Row rows[] = {
        {"Output", 214, 0},
        {"Mail", 213, ID_MAIL_SEND_RECEIVE},
        {"Planner Appointment", 217, ID_CALENDAR_OPEN},
        {"Planner Time Bar", 224, ID_CALENDAR_NEW_APPOINTMENT_ITEM},
        {"Planner Day View", 218, ID_CALENDAR_NEW_APPOINTMENT_ITEM},
        {"Planner Work Week View", 221, ID_CALENDAR_NEW_APPOINTMENT_ITEM},
        {"Planner Week View", 220, ID_CALENDAR_NEW_APPOINTMENT_ITEM},
        {"Planner Month View", 219, ID_CALENDAR_NEW_APPOINTMENT_ITEM},
        {"Planner Schedule View", 288, ID_CALENDAR_NEW_APPOINTMENT_ITEM},
        {"Tasks", 226, ID_TASKS_NEW},
        {"Password Keeper", 294, ID_PASSWORD_ADD},
        {"Edit", 199, ID_EDIT_CUT},
    };
    // The loop below finds a menu that is missing; this count finds one that was registered
    // without being listed in the table.
    EXPECT_EQ(manager.MenuIds().size(), std::size(rows));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(manager.GetMenuByName(QString::fromLatin1(row.name)), row.id);
        const std::vector<ContextMenuItem>* items = manager.Items(row.id);
        ASSERT_NE(items, nullptr);
        if (row.firstCommand == 0) {
            EXPECT_TRUE(items->empty());
            // A menu without rows is registered all the same, but showing it opens nothing and
            // returns null.
            EXPECT_EQ(manager.ShowPopupMenu(row.id, QPoint(10, 10), nullptr), nullptr);
            continue;
        }
        ASSERT_FALSE(items->empty());
        // Also rules out a leading separator, since firstCommand is not 0 at this point and
        // separators have id 0.
        EXPECT_EQ(items->front().id, row.firstCommand);
        // No menu starts or ends with a separator, nor shows two in a row.
        EXPECT_NE(items->back().id, 0);
        for (std::size_t i = 1; i < items->size(); ++i)
            EXPECT_FALSE((*items)[i].id == 0 && (*items)[i - 1].id == 0) << i;
    }
    // The month view's menu is the week view's with one more row; the week
    // view's holds the day view's.
    EXPECT_EQ(manager.Items(219)->size(), manager.Items(220)->size() + 1);
    // The additional row is the last one, so the two menus can share what comes before it.
    EXPECT_EQ(manager.Items(219)->back().id, ID_CALENDAR_COMPRESS_WEEKEND);
    EXPECT_GT(manager.Items(220)->size(), manager.Items(218)->size());

    // Registering again keeps the first registration and says so.
    EXPECT_FALSE(RegisterOrganizerContextMenus(manager));
    // The name is taken although id 999 is free, so the call must fail as a whole: no entry under
    // 999, and the number of menus unchanged.
    EXPECT_FALSE(manager.AddMenu(QStringLiteral("Mail"), 999, {{ID_EDIT_COPY, QStringLiteral("&Copy")}}));
    EXPECT_EQ(manager.Items(999), nullptr);
    EXPECT_EQ(manager.MenuIds().size(), std::size(rows));
}

class ContextMenusInFrame : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RegisterAreaContextMenus();
        // Puts the recording view in place of the mail view. It has to be set before the switch to
        // mail mode, which is expected to leave this view active.
        CTavmoraOrganizerDoc::SetViewFactory(kViewModeMail, [](CTavmoraOrganizerDoc* doc, QWidget* parent) {
            return new CCommandView(kViewModeMail, doc, parent);
        });
        document = std::make_unique<CTavmoraOrganizerDoc>();
        frame = std::make_unique<CMainFrame>(document.get());
        frame->show();
        // The popup is placed by mapping a point of the view to the screen, so the window must
        // really be up first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
        frame->SwitchViewMode(kViewModeMail);
        view = dynamic_cast<CCommandView*>(document->GetView(kViewModeMail));
        ASSERT_NE(view, nullptr);
        // The route starts at the active view, so the tests would prove nothing about the view's
        // handlers if another one were active.
        ASSERT_EQ(frame->GetActiveView(), view);
    }
    void TearDown() override
    {
        // A test that stopped early may leave a menu open over the view. Closing one popup can
        // uncover another, hence the loop, and it runs before the frame goes away.
        while (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        frame.reset();
        document.reset();
        CTavmoraOrganizerDoc::SetViewFactory(kViewModeMail, {});
    }

    std::unique_ptr<CTavmoraOrganizerDoc> document;
    std::unique_ptr<CMainFrame> frame;
    // Not owned by the fixture; it must not be used once TearDown has released the frame and the
    // document.
    CCommandView* view = nullptr;
};

// The menu's rows take their state from the window's route (the view, then
// the frame) and a chosen row runs through the same route.
TEST_F(ContextMenusInFrame, RowsTakeTheirStateFromTheRouteAndRunThroughIt)
{
    QMenu* menu = ShowOrganizerContextMenu(IDR_POPUP_MAIL, view->mapToGlobal(QPoint(20, 20)), view);
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(WaitFor([&]() { return menu->isVisible(); }));
    // QMenu counts separators as actions too, so adding or removing either kind of row changes
    // this number.
    EXPECT_EQ(menu->actions().size(), 29);
    EXPECT_EQ(menu->actions().front()->text(), QStringLiteral("Send/&Receive"));

    struct Row
    {
        const char* name;
        int id;
        bool enabled;
        bool checked;
    };
    // A row without an update handler is enabled if something on the route handles its command, as
    // Copy is by the view and Send/Receive by the frame. Number 32876 has no handler and is
    // greyed. The field chooser stays enabled even so, because choosing it reports that it is not
    // available yet.
    const Row rows[] = {
        {"the view's own command", ID_EDIT_COPY, true, false},
        {"greyed by the view's update handler", ID_MAIL_DELETE, false, false},
        {"checked by the view's update handler", CCommandView::kSetFlag, true, true},
        {"the frame's command further down the route", ID_MAIL_SEND_RECEIVE, true, false},
        {"a command nothing on the route handles", 32876, false, false},
        {"a command not in the program yet", ID_GRID_FIELD_CHOOSER, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QAction* action = ActionFor(menu, row.id);
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->isEnabled(), row.enabled);
        EXPECT_EQ(action->isChecked(), row.checked);
    }

    // A second menu does not open over the first.
    EXPECT_TRUE(CContextMenuManager::IsPopupMenuOpen());
    // The refusal is a null return, and the first menu stays open for the steps below.
    EXPECT_EQ(ShowOrganizerContextMenu(IDR_POPUP_MAIL, QPoint(30, 30), view), nullptr);

    ActionFor(menu, ID_EDIT_COPY)->trigger();
    ActionFor(menu, ID_MAIL_DELETE)->trigger(); // greyed: the route refuses it
    // Exactly one entry: Copy ran once, and Delete added nothing.
    EXPECT_EQ(view->ran, std::vector<int>{ID_EDIT_COPY});
    ActionFor(menu, ID_GRID_FIELD_CHOOSER)->trigger();
    EXPECT_TRUE(frame->GetStatusText().q().endsWith(QStringLiteral(" is not available in this version yet.")))
        << frame->GetStatusText().ToStdString();

    // The menu is destroyed some time after close, so the raw pointer must not be touched from
    // then on. QPointer turns null by itself when that happens. Triggering an action from code
    // does not close the menu, so it is closed explicitly.
    QPointer<QMenu> guard = menu;
    menu->close();
    EXPECT_TRUE(WaitFor([&]() { return guard.isNull(); })) << "the menu deletes itself when it closes";
    EXPECT_FALSE(CContextMenuManager::IsPopupMenuOpen());
}

// An owner outside a routed window answers for itself.
TEST(ContextMenus, AnOwnerWithoutAWindowRouteAnswersForItself)
{
    CTavmoraOrganizerDoc document;
    // Without a parent there is no main window to continue the route, so the view's own command
    // map is all that can answer.
    CCommandView owner(kViewModeMail, &document, nullptr);
    RegisterAreaContextMenus();
    CContextMenuManager manager;
    ASSERT_TRUE(RegisterOrganizerContextMenus(manager));
    // BuildPopupMenu only builds the menu and does not open it, so nothing closes and deletes it;
    // the test owns it. Being declared after the owner, it is destroyed first.
    std::unique_ptr<QMenu> menu(manager.BuildPopupMenu(IDR_POPUP_MAIL, &owner));
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(ActionFor(menu.get(), ID_EDIT_COPY)->isEnabled());
    EXPECT_FALSE(ActionFor(menu.get(), ID_MAIL_DELETE)->isEnabled());
    // Enabled in the frame test, greyed here: the view has no handler for it and there is no frame
    // to ask.
    EXPECT_FALSE(ActionFor(menu.get(), ID_MAIL_SEND_RECEIVE)->isEnabled());
    ActionFor(menu.get(), CCommandView::kSetFlag)->trigger();
    ActionFor(menu.get(), ID_MAIL_DELETE)->trigger();
    EXPECT_EQ(owner.ran, std::vector<int>{CCommandView::kSetFlag});
    // An id that was not registered gives null instead of an empty menu.
    EXPECT_EQ(manager.BuildPopupMenu(12345, &owner), nullptr);
}
