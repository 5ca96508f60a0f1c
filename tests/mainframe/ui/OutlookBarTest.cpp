/*
 * Exercises COutlookBar through its public calls and simulated mouse and key events, with
 * QSignalSpy recording what it emits. The tests cover the pages behind the tabs, the shortcut
 * links that turn clicks into CommandRequested, the relaying of calendar notices as signals, and
 * keyboard focus entering and leaving the bar. Each test builds its own bar, so no state passes
 * from one to the next.
 */
#include "mainframe/ui/OutlookBar.h"

#include "mainframe/ui/MainCommandIds.h"
#include "support/TestEnvironment.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>
#include <gtest/gtest.h>

TEST(OutlookBar, OnePagePerViewModeInTabOrder)
{
    COutlookBar bar;
    // Stops the test on a wrong count, since the loop below asks for pages 0 to 5 without checking
    // again.
    ASSERT_EQ(bar.PageCount(), 6);
    const char* labels[] = {"Home", "Mail", "Calendar", "Tasks", "Password Keeper", "Address Book"};
    const int ids[] = {IDC_HOME_PAGE,  IDC_MAIL_PAGE,     IDC_CALENDAR_PAGE,
                       IDC_TASKS_PAGE, IDC_PASSWORD_PAGE, ID_VIEW_ADDRESS_BOOK};
    for (int tab = 0; tab < 6; ++tab) {
        EXPECT_EQ(bar.PageLabel(tab), QString::fromLatin1(labels[tab]));
        EXPECT_EQ(bar.Page(tab)->property("controlId").toInt(), ids[tab]);
    }
    auto* addressBook = qobject_cast<QLabel*>(bar.Page(5));
    ASSERT_NE(addressBook, nullptr);
    EXPECT_EQ(addressBook->text(), QStringLiteral("Address Book"));
    EXPECT_EQ(bar.GetActiveTab(), 0);
}

TEST(OutlookBar, HomeLinksAskForTheirCommands)
{
    COutlookBar bar;
    bar.show();
    QSignalSpy spy(&bar, &COutlookBar::CommandRequested);
    // Each link's object name is "shortcut_" followed by its command id, so a lookup needs the id
    // and not the label.
    auto* addressBook = bar.findChild<QToolButton*>(QStringLiteral("shortcut_%1").arg(ID_VIEW_ADDRESS_BOOK));
    auto* lastLook = bar.findChild<QToolButton*>(QStringLiteral("shortcut_%1").arg(ID_VIEW_APPLOOK_LAST));
    ASSERT_NE(addressBook, nullptr);
    ASSERT_NE(lastLook, nullptr);
    EXPECT_EQ(lastLook->text(), QStringLiteral("Office 2016 (black)"));
    EXPECT_TRUE(addressBook->icon().isNull());
    QTest::mouseClick(addressBook, Qt::LeftButton);
    QTest::mouseClick(lastLook, Qt::LeftButton);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).toInt(), ID_VIEW_ADDRESS_BOOK);
    EXPECT_EQ(spy.at(1).at(0).toInt(), ID_VIEW_APPLOOK_LAST);
    EXPECT_EQ(bar.HomePage()->contextMenuPolicy(), Qt::NoContextMenu);
}

TEST(OutlookBar, RelaysTheCalendarPagesNotices)
{
    COutlookBar bar;
    QSignalSpy selection(&bar, &COutlookBar::CalendarSelectionChanged);
    QSignalSpy sources(&bar, &COutlookBar::CalendarSourcesChanged);
    QSignalSpy colors(&bar, &COutlookBar::CalendarColorsChanged);

    // The dates come unsorted and the signal carries the earliest and the latest: 9, 2, 14 and 7
    // May give 2 May and 14 May.
    bar.OnCalendarSelChanged({QDate(2024, 5, 9), QDate(2024, 5, 2), QDate(2024, 5, 14), QDate(2024, 5, 7)});
    ASSERT_EQ(selection.count(), 1);
    EXPECT_EQ(selection.at(0).at(0).toDate(), QDate(2024, 5, 2));
    EXPECT_EQ(selection.at(0).at(1).toDate(), QDate(2024, 5, 14));
    // An empty selection has no first or last date, so the count stays at one.
    bar.OnCalendarSelChanged({});
    EXPECT_EQ(selection.count(), 1);

    const WindowHandle handle(&bar);
    EXPECT_TRUE(handle.Post(UM_CALENDAR_SOURCES_CHANGED, 5));
    EXPECT_TRUE(handle.Post(UM_CALENDAR_COLORS_CHANGED));
    // Posted notices arrive through the event loop, so the signals must be waited for. The 5 sent
    // with the first one has to come out unchanged.
    ASSERT_TRUE(WaitFor([&]() { return sources.count() == 1 && colors.count() == 1; }));
    EXPECT_EQ(sources.at(0).at(0).toInt(), 5);
}

// Walking the Home page with Tab and Shift+Tab stops only on what shows the
// focus: from the control before the bar straight to the first link, and
// back from the first link to that control.
TEST(OutlookBar, TabReachesTheHomeLinksWithoutAnUnseenStop)
{
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* before = new QLineEdit(&window);
    before->setObjectName(QStringLiteral("before"));
    layout->addWidget(before);
    // Qt's default tab order follows the order in which widgets join the window, so the line edit
    // must be created before the bar.
    auto* bar = new COutlookBar(&window);
    layout->addWidget(bar);
    window.resize(400, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Keyboard focus goes to a widget in the active window; without this the hasFocus check below
    // could fail.
    QApplication::setActiveWindow(&window);
    auto* first = bar->findChild<QToolButton*>(QStringLiteral("shortcut_%1").arg(ID_VIEW_ADDRESS_BOOK));
    ASSERT_NE(first, nullptr);

    before->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(before->hasFocus());
    QTest::keyClick(before, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), first);
    QTest::keyClick(first, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), before);
}
