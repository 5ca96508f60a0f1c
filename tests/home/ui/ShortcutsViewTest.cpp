/*
 * Checks the dashboard page from outside: tasks, appointments, mail accounts and messages are
 * first stored, then a DashboardTestWindow is built on them and its grids, text lines and build
 * count are read back. Opening an item goes from the row's key through the view to the document,
 * which switches to the tasks or calendar view, or to a mail window. Commands meant for other
 * views travel through the host's router instead. View factories and the prompter are shared
 * between tests, so factories have to be set before the window that needs them and are cleared
 * afterwards.
 */
#include "DashboardTestSupport.h"

#include "calendar/CalendarDatabase.h"
#include "home/ui/DashboardCommandIds.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MessageCache.h"
#include "mail/ui/MailPublic.h"
#include "platform/ui/CommandRouting.h"
#include "records/TaskStore.h"
#include "records/ui/RecordsPublic.h"
#include "support/TestEnvironment.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHeaderView>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

class ShortcutsViewTest : public testing::Test
{
protected:
    // The factories are set on the document class and not on one document, so a factory left
    // behind would reach the next test. An empty one puts back the state in which the tasks and
    // calendar views cannot be made, which the first half of the appointment test depends on.
    void TearDown() override
    {
        CTavmoraOrganizerDoc::SetViewFactory(kViewModeTasks, {});
        CTavmoraOrganizerDoc::SetViewFactory(kViewModeCalendar, {});
    }

    // Stores a task and returns the id that SaveTask wrote into the record. The check is an EXPECT
    // because gtest's ASSERT macros return without a value and so do not compile in a function
    // that returns one; after a failed save the test goes on with whatever id the record holds.
    static int SaveShortcutsTask(const wchar_t* subject, const wchar_t* due)
    {
        TaskRecord task;
        task.subject = CString(subject);
        task.due_date = CString(due);
        CString error;
        EXPECT_TRUE(SaveTask(task, error)) << error.ToStdString();
        return task.id;
    }

    // The grid cell's text.
    static CString Cell(CMainMailReportCtrl* grid, int row, int column)
    {
        return CString(grid->model()->index(row, column).data().toString());
    }
};

TEST_F(ShortcutsViewTest, ShowsItsGroupsAndRebuildsWhenShownAndActivated)
{
    // The task has to be stored before the window is made, since the grids are checked before
    // anything has been shown.
    SaveShortcutsTask(L"Write report", L"2030-01-02");
    DashboardTestWindow window;
    const std::vector<CString> captions = window.Captions();
    // Comparing whole vectors checks the order of the groups as well as their names, and fails on
    // an extra group.
    EXPECT_EQ(captions, (std::vector<CString>{CString(L"Dashboard"), CString(L"Tasks"), CString(L"Calendar"),
                                              CString(L"E-Mails")}));
    EXPECT_EQ(window.Lines(CString(L"E-Mails")), std::vector<CString>{CString(L"No e-mail accounts configured")});
    EXPECT_EQ(window.Lines(CString(L"Dashboard"))[1], CString(L"Mail accounts: 0   Unread inbox mail: 0"));

    CMainMailReportCtrl* tasks = window.Grid(IDC_DASHBOARD_TASKS_GRID);
    ASSERT_NE(tasks, nullptr);
    EXPECT_EQ(Cell(tasks, 0, 1), CString(L"Write report"));
    EXPECT_EQ(Cell(tasks, 0, 2), CString(L"Due 2030-01-02"));
    EXPECT_TRUE(tasks->isColumnHidden(3)) << "the Command column holds the key";
    EXPECT_EQ(tasks->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Task"));
    CMainMailReportCtrl* calendar = window.Grid(IDC_DASHBOARD_CALENDAR_GRID);
    ASSERT_NE(calendar, nullptr);
    EXPECT_EQ(Cell(calendar, 0, 1), CString(L"No appointments in the next 30 days"));
    // The row that says there are no appointments is only text. Its key is 0, which marks it as a
    // row with no item behind it.
    EXPECT_EQ(calendar->GridModel()->KeyOfRow(0), 0);

    // A task added elsewhere shows once the page is shown again.
    SaveShortcutsTask(L"Call the bank", L"2030-01-01");
    // The window has been built but not shown yet, so the count taken here separates that first
    // build from those caused by showing it. The new task is due 2030-01-01, one day before the
    // first one, so it has to take over row 0; a page that was not rebuilt would still have "Write
    // report" there.
    const int builds = window.view->BuildCount();
    window.host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.host.get()));
    // Only growth is required, because showing a window can bring more than one event that
    // rebuilds the page.
    EXPECT_GT(window.view->BuildCount(), builds);
    EXPECT_EQ(Cell(window.Grid(IDC_DASHBOARD_TASKS_GRID), 0, 1), CString(L"Call the bank"));
    EXPECT_EQ(window.host->caption, CString(L"Tavmora Organizer"));

    // Coming back to the main window rebuilds it too.
    const int shown = window.view->BuildCount();
    // sendEvent delivers the event before it returns, so the count can be compared at once. Here
    // it is exact: one activation gives one rebuild.
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(window.host.get(), &activate);
    EXPECT_EQ(window.view->BuildCount(), shown + 1);
}

TEST_F(ShortcutsViewTest, AClickOnATaskRowOpensTheTaskInTheTasksView)
{
    // Set before the window is made, so that its document can create a real tasks view when the
    // click asks for one.
    CTavmoraOrganizerDoc::SetViewFactory(kViewModeTasks, [](CTavmoraOrganizerDoc* document, QWidget* parent) {
        return new CTasksView(document, parent);
    });
    const int id = SaveShortcutsTask(L"Pay invoice", L"2030-05-01");
    DashboardTestWindow window;
    window.host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.host.get()));
    CMainMailReportCtrl* grid = window.Grid(IDC_DASHBOARD_TASKS_GRID);
    ASSERT_NE(grid, nullptr);
    // visualRect gives viewport coordinates, which is why the click goes to the viewport and not
    // to the grid. The window must be exposed first, or the row may not be laid out yet and the
    // centre could miss it.
    const QRect row = grid->visualRect(grid->model()->index(0, 1));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, row.center());
    // The switch is waited for and not read straight after the click, so the test also holds when
    // the view opens the item from a posted message.
    ASSERT_TRUE(WaitFor([&]() { return window.document->GetViewMode() == kViewModeTasks; }));
    EXPECT_EQ(window.host->switchedTo, std::vector<int>{kViewModeTasks});
    auto* tasks = qobject_cast<CTasksView*>(window.document->GetView(kViewModeTasks));
    ASSERT_NE(tasks, nullptr);
    EXPECT_EQ(TestPrompter().Count(), 0u) << "the task opened";
    (void)id;
    // The task's window goes while its view is still there: the next tests
    // count the open windows.
    // A window deleted takes its own windows along: hold each by a guard.
    std::vector<QPointer<QWidget>> windows;
    for (QWidget* widget : QApplication::topLevelWidgets())
        windows.emplace_back(widget);
    // Only dialogs without a parent are deleted here; the host window still belongs to the test
    // window. The guard is tested first because deleting one dialog may already have destroyed a
    // later entry, whose pointer is then null.
    for (const QPointer<QWidget>& widget : windows)
        if (widget && qobject_cast<QDialog*>(widget.data()) && !widget->parentWidget())
            delete widget.data();
}

TEST_F(ShortcutsViewTest, AppointmentRowsOpenThroughTheCalendarView)
{
    // Today's date without its time, plus one day and nine hours, is tomorrow at 09:00. Both
    // appointments are therefore ahead of now and well inside the 30 days at whatever hour the
    // test runs.
    const COleDateTime start = COleDateTime::GetCurrentTime().GetDatePart() + COleDateTimeSpan(1, 9, 0, 0);
    CalendarEntry kept;
    kept.entryId = CString(L"kept-entry");
    kept.description = CString(L"Dentist");
    kept.start = start;
    kept.finish = start + COleDateTimeSpan(0, 1, 0, 0);
    CalendarEntry gone = kept;
    gone.entryId = CString(L"gone-entry");
    gone.description = CString(L"Moved away");
    // These date values count in days, so adding 1.0 moves the copy to the same time one day
    // later. That puts "Dentist" in row 0 and "Moved away" in row 1.
    gone.start = kept.start + 1.0;
    gone.finish = kept.finish + 1.0;
    CString error;
    ASSERT_TRUE(SaveCalendarEntries({kept, gone}, error)) << error.ToStdString();

    DashboardTestWindow window;
    CMainMailReportCtrl* grid = window.Grid(IDC_DASHBOARD_CALENDAR_GRID);
    ASSERT_NE(grid, nullptr);
    // The keys are read from the first window and used again in the second, so they must come out
    // the same for two windows built from the same stored appointments.
    const int keptKey = grid->GridModel()->KeyOfRow(0);
    const int goneKey = grid->GridModel()->KeyOfRow(1);
    EXPECT_EQ(Cell(grid, 0, 1), CString(L"Dentist"));

    // Without a calendar view that takes appointments nothing can open them.
    EXPECT_FALSE(window.view->OpenDashboardItem(keptKey));

    // The test's calendar is told of kept-entry alone. gone-entry still has its row on the
    // dashboard, and so plays the appointment that vanished after the page was built.
    CDashboardTestCalendarView::known = CString(L"kept-entry");
    CTavmoraOrganizerDoc::SetViewFactory(kViewModeCalendar, [](CTavmoraOrganizerDoc* document, QWidget* parent) {
        return new CDashboardTestCalendarView(document, parent);
    });
    // A second window gets a document made after the factory was set, so it does not depend on
    // what the first one did about its missing calendar view.
    DashboardTestWindow second;
    EXPECT_TRUE(second.view->OpenDashboardItem(keptKey));
    auto* calendar = dynamic_cast<CDashboardTestCalendarView*>(second.document->GetView(kViewModeCalendar));
    ASSERT_NE(calendar, nullptr);
    ASSERT_EQ(calendar->opened.size(), 1u);
    EXPECT_EQ(calendar->opened[0].entryId, CString(L"kept-entry"));
    EXPECT_DOUBLE_EQ(static_cast<double>(calendar->opened[0].start), kept.start);
    EXPECT_DOUBLE_EQ(static_cast<double>(calendar->opened[0].finish), kept.finish);
    EXPECT_EQ(second.document->GetViewMode(), kViewModeCalendar);
    EXPECT_EQ(TestPrompter().Count(), 0u);

    // A vanished appointment counts as handled: the call returns true, tells the user once and
    // rebuilds the page once. False is kept for the case above, where no view could take the
    // appointment at all.
    const int builds = second.view->BuildCount();
    EXPECT_TRUE(second.view->OpenDashboardItem(goneKey));
    ASSERT_EQ(TestPrompter().Count(), 1u);
    EXPECT_EQ(TestPrompter().Taken()[0].request.text,
              CString(L"That appointment is no longer in Calendar. Main has been refreshed."));
    EXPECT_EQ(second.view->BuildCount(), builds + 1);
}

TEST_F(ShortcutsViewTest, AMailRowOpensItsMessageWindowAndMarksItRead)
{
    // The message is put in the cache without a body, and its account is a POP one, so the window
    // has to show a notice in place of the text.
    const MailAccount pop = SaveDashboardPopAccount();
    StoreDashboardInboxMessage(pop.id, L"uidl-7", L"Never downloaded");
    CString error;

    DashboardTestWindow window;
    CMainMailReportCtrl* grid = window.Grid(IDC_DASHBOARD_MAIL_GRID_FIRST);
    ASSERT_NE(grid, nullptr);
    EXPECT_TRUE(grid->model()->index(0, 2).data(kDashboardUnreadRole).toBool());
    EXPECT_TRUE(window.view->OpenDashboardItem(grid->GridModel()->KeyOfRow(0)));
    // The message window is looked for among the application's top-level widgets, so a mail window
    // left open by an earlier test would break the count of one. That is also why the frames are
    // deleted at the end, through guards that turn null if a frame has already gone.
    std::vector<QPointer<CMailFrame>> frames;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* frame = qobject_cast<CMailFrame*>(widget))
            frames.emplace_back(frame);
    ASSERT_EQ(frames.size(), 1u);
    CString body;
    frames[0]->GetBodyText(body);
    EXPECT_TRUE(body.q().contains(QStringLiteral(
        "This message body is not stored in the local cache and cannot be downloaded from this account.")))
        << body.ToStdString();
    EXPECT_EQ(TestPrompter().Count(), 0u);
    std::vector<ImapMailMessage> cached;
    // The flag is read from the message cache and not from the grid, which proves that opening the
    // message stored it as read.
    ASSERT_TRUE(LoadCachedMessages(pop.id, CString(L"INBOX"), cached, error));
    EXPECT_EQ(cached.at(0).seen, 1);
    for (const QPointer<CMailFrame>& frame : frames)
        delete frame.data();
}

// The main window's end of the command route: records what reaches it.
class CShortcutsRecordingTarget final : public ICommandTarget
{
public:
    // Each handler keeps a pointer to this object and its own copy of the id, so the target must
    // stay where it was built while the map is in use. The list passed in may repeat an id, as
    // ID_DASHBOARD_VIEW_MAIL is repeated below, yet one command must still be recorded once.
    explicit CShortcutsRecordingTarget(const std::vector<int>& ids)
    {
        for (int id : ids)
            m_commands.On(id, [this, id]() { executed.push_back(id); });
    }
    const CCommandMap& GetCommandMap() const override { return m_commands; }

    std::vector<int> executed;

private:
    CCommandMap m_commands;
};

TEST_F(ShortcutsViewTest, CommandsOfOtherViewsGoToTheMainWindowAfterTheirViewCommand)
{
    struct PassedRow
    {
        const char* name;
        int command;
        // The commands expected in the main window, in order. The view command comes first so that
        // the target view is current when the actual command arrives; an empty list means that the
        // dashboard refuses the command.
        std::vector<int> reachesMainWindow;
    };
    const PassedRow rows[] = {
        {"NewMail", ID_DASHBOARD_MAIL_NEW, {ID_DASHBOARD_VIEW_MAIL, ID_DASHBOARD_MAIL_NEW}},
        {"SendReceive", ID_DASHBOARD_MAIL_SEND_RECEIVE, {ID_DASHBOARD_VIEW_MAIL, ID_DASHBOARD_MAIL_SEND_RECEIVE}},
        {"NewAppointment",
         ID_DASHBOARD_CALENDAR_NEW_APPOINTMENT,
         {ID_DASHBOARD_VIEW_CALENDAR, ID_DASHBOARD_CALENDAR_NEW_APPOINTMENT}},
        {"CalendarList",
         ID_DASHBOARD_CALENDAR_VIEW_LIST,
         {ID_DASHBOARD_VIEW_CALENDAR, ID_DASHBOARD_CALENDAR_VIEW_LIST}},
        {"ShowTasks", ID_DASHBOARD_TASKS_SHOW_TASKS, {ID_DASHBOARD_VIEW_TASKS, ID_DASHBOARD_TASKS_SHOW_TASKS}},
        {"ShowTodo", ID_DASHBOARD_TASKS_SHOW_TODO, {ID_DASHBOARD_VIEW_TASKS, ID_DASHBOARD_TASKS_SHOW_TODO}},
        {"ViewHome", ID_DASHBOARD_VIEW_HOME, {ID_DASHBOARD_VIEW_HOME}},
        {"ViewCalendar", ID_DASHBOARD_VIEW_CALENDAR, {ID_DASHBOARD_VIEW_CALENDAR}},
        {"ViewPasswordKeeper", ID_DASHBOARD_VIEW_PASSWORD_KEEPER, {ID_DASHBOARD_VIEW_PASSWORD_KEEPER}},
        {"NotTheViewsToPass", ID_DASHBOARD_MAIL_DELETE, {}},
    };
    std::vector<int> known;
    for (const PassedRow& row : rows)
        known.insert(known.end(), row.reachesMainWindow.begin(), row.reachesMainWindow.end());
    // The main window can execute the delete command, so an empty record for that row shows that
    // the dashboard did not pass it on, and not merely that nobody handled it.
    known.push_back(ID_DASHBOARD_MAIL_DELETE);

    DashboardTestWindow window;
    CShortcutsRecordingTarget mainWindow(known);
    // The router gets its targets from the lambda, which names mainWindow alone, so whatever is
    // routed ends up in its executed list.
    window.host->router = new CCommandRouter(
        window.host.get(), [&mainWindow]() { return std::vector<const ICommandTarget*>{&mainWindow}; });
    for (const PassedRow& row : rows) {
        SCOPED_TRACE(row.name);
        mainWindow.executed.clear();
        // The return value says whether the command was taken, although nothing has run yet at
        // this point.
        EXPECT_EQ(window.view->OnCommand(row.command), !row.reachesMainWindow.empty());
        EXPECT_TRUE(mainWindow.executed.empty()) << "posted, not run inside the sender's call";
        // Delivers what the view posted, then handles whatever that led to. For NewMail the record
        // afterwards must be the mail view command followed by the new mail command.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(mainWindow.executed, row.reachesMainWindow);
    }
    EXPECT_EQ(TestPrompter().Count(), 0u);

    // Without a main window the view takes none of them.
    window.host->router = nullptr;
    // This view is given a document and no parent, so there is no host above it to route through.
    // It must then report the command as not taken.
    CShortcutsView alone(window.document.get());
    EXPECT_FALSE(alone.OnCommand(ID_DASHBOARD_MAIL_NEW));
}

TEST_F(ShortcutsViewTest, AKeyThatNamesNoItemSaysItCannotOpen)
{
    DashboardTestWindow window;
    // The key is expected to match no row. postEvent takes ownership of the event, so it has to be
    // created with new; naming the view in the next call delivers its events without running a
    // full event loop.
    QCoreApplication::postEvent(window.view, new CPostedMessage(UM_DASHBOARD_OPEN_ITEM, 34999, nullptr));
    QCoreApplication::sendPostedEvents(window.view);
    ASSERT_EQ(TestPrompter().Count(), 1u);
    EXPECT_EQ(TestPrompter().Taken()[0].request.text, CString(L"Tavmora could not open that item."));
}

} // namespace

// A grid narrower than its columns narrows its text column, so the due date
// or start stays in view; a wide one keeps every column at its own width.
TEST(DashboardGridColumns, ANarrowGridKeepsItsDateColumnInView)
{
    struct Row
    {
        CMainMailReportCtrl::Kind kind;
        int dateColumn;
        int viewWidth;
        // Whether the date column is expected to end beyond the right edge, so that the user has
        // to scroll to it.
        bool scrolls;
    };
    // The 460 and 600 wide grids must give up text width to fit the date. At 200 the text column
    // has reached its minimum and the date no longer fits; at 1000 nothing needs to shrink.
    const Row rows[] = {
        {CMainMailReportCtrl::Kind::Tasks, 2, 460, false}, {CMainMailReportCtrl::Kind::Calendar, 2, 460, false},
        {CMainMailReportCtrl::Kind::Mail, 3, 600, false},  {CMainMailReportCtrl::Kind::Tasks, 2, 1000, false},
        {CMainMailReportCtrl::Kind::Tasks, 2, 200, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.viewWidth);
        // Stands in for the view the grid works with, and is declared first so that it outlives
        // the grid.
        QObject view;
        CMainMailReportCtrl grid(row.kind, 1, &view);
        grid.resize(row.viewWidth, 200);
        grid.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
        QHeaderView* header = grid.header();
        const int viewport = grid.viewport()->width();
        // Left edge plus width gives the column's right edge: a column at 300 that is 100 wide
        // ends at 400 and would fit a viewport of 460.
        const int dateEnd = header->sectionPosition(row.dateColumn) + header->sectionSize(row.dateColumn);
        EXPECT_EQ(dateEnd > viewport, row.scrolls) << dateEnd << " against " << viewport;
        for (int c = 0; c < grid.GridModel()->columnCount(); ++c) {
            // A column without a positive width of its own is left out of the checks. Otherwise
            // the floor is 120 or the column's own width if that is smaller: one of 300 may shrink
            // to 120, but one of 60 has to stay at 60.
            const int full = grid.GridModel()->Columns()[static_cast<std::size_t>(c)].width;
            if (full > 0) {
                EXPECT_GE(header->sectionSize(c), std::min(full, 120)) << "column " << c;
            }
            if (row.viewWidth >= 1000) {
                EXPECT_EQ(header->sectionSize(c), full) << "column " << c;
            }
        }
    }
}
