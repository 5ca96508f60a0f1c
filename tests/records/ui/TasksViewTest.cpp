/*
 * Saves tasks through the store functions, shows them in a CTasksView attached to a fake host, and
 * checks what a user would see: grid rows, caption, prompts and task windows. Tests that need
 * existing records store them before MakeView, because the view loads its list while it is being
 * set up; a later save reaches the grid through the task window instead. Task windows are looked
 * up globally, not through the view, so the fixture has to remove them between tests.
 */
#include "records/ui/TasksView.h"

#include "RecordDialogTestSupport.h"
#include "records/ui/RecordGrid.h"
#include "records/ui/RecordsCommandIds.h"
#include "records/ui/TaskDialog.h"
#include "records/ui/TasksBar.h"
#include "support/FakeOrganizerHost.h"
#include "support/TestEnvironment.h"

#include <QtCore/QFileInfo>
#include <QtTest/QTest>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QTreeView>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Returns the record after SaveTask has worked on it, so its id is the one tests later pass to
// SelectId and OpenTask. A failed save is reported with the store's own message but does not stop
// the test.
TaskRecord TasksViewTestTask(const wchar_t* subject, int type = 1, int status = 0, int priority = 1,
                             const wchar_t* due = L"")
{
    TaskRecord task;
    task.subject = CString(subject);
    task.task_type = type;
    task.status = status;
    task.priority = priority;
    task.due_date = CString(due);
    CString error;
    EXPECT_TRUE(SaveTask(task, error)) << error.ToStdString();
    return task;
}

// The subjects the grid shows, in its order.
std::vector<QString> TasksViewTestSubjects(const CTasksView& view)
{
    std::vector<QString> subjects;
    // Rows are matched to the displayed ids one by one, so the result follows the displayed order
    // whatever order Rows() has. Cell 2 holds the subject.
    for (int id : view.Grid()->DisplayedIds())
        for (const RecordGridRow& row : view.Grid()->Rows())
            if (row.id == id)
                subjects.push_back(row.cells[2].toString());
    return subjects;
}

class TasksViewTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // A window left open would be counted by the next test's RecordWindows call.
        for (CTaskDialog* dialog : RecordWindows<CTaskDialog>())
            delete dialog;
        SetTaskViewClockForTesting({});
        m_view.reset();
        // The host keeps bare page pointers, so they are deleted here, once the view is gone.
        for (const auto& [mode, page] : m_host.pages)
            delete page;
    }

    // Replaces the current view, so a reference from an earlier call dangles afterwards. The
    // explicit reset destroys the old view before the new one is constructed; the assignment alone
    // would let both exist for a moment. Passing false leaves out the initial update.
    CTasksView& MakeView(bool initialUpdate = true)
    {
        m_view.reset();
        m_view = std::make_unique<CTasksView>(nullptr);
        m_view->SetHost(&m_host);
        m_view->resize(900, 500);
        if (initialUpdate)
            m_view->OnInitialUpdate();
        return *m_view;
    }

    // Declared before m_view so that it is destroyed after it: the view is given a pointer to this
    // host.
    CFakeOrganizerHost m_host;
    std::unique_ptr<CTasksView> m_view;
};

TEST_F(TasksViewTest, FiltersShowWhatTheirTypeAndCompletionAllow)
{
    TasksViewTestTask(L"Task", 1);
    TasksViewTestTask(L"ToDo", 0);
    // Type 5 is neither a task (1) nor a to-do (0), so only the show-all filter lists it.
    TasksViewTestTask(L"Odd type", 5);
    TasksViewTestTask(L"Done", 1, 2);
    TasksViewTestTask(L"Odd priority", 1, 0, 7);
    CTasksView& view = MakeView();

    const struct
    {
        int command; // 0: ShowTasksOfType(tasks, true) with a false completed flag
        bool tasks;
        std::vector<QString> shown;
    } cases[] = {
        {ID_TASKS_SHOW_ALL, false, {"Done", "Odd priority", "Odd type", "Task", "ToDo"}},
        {ID_TASKS_SHOW_TASKS, false, {"Done", "Odd priority", "Task"}},
        {ID_TASKS_SHOW_TODO, false, {"ToDo"}},
        {0, true, {"Odd priority", "Task"}},
        {0, false, {"ToDo"}},
    };
    // The show-tasks command includes completed tasks, while ShowTasksOfType with a false flag
    // drops them: "Done" has status 2 and appears in the second case but not in the fourth.
    for (const auto& c : cases) {
        if (c.command)
            view.GetCommandMap().Execute(c.command);
        else
            EXPECT_TRUE(view.ShowTasksOfType(c.tasks, false));
        EXPECT_EQ(TasksViewTestSubjects(view), c.shown) << c.command << " " << c.tasks;
    }

    view.ShowTasksOfType(true, true);
    for (const RecordGridRow& row : view.Grid()->Rows()) {
        // The stored priority 7 has no name of its own and is displayed as Normal.
        if (row.cells[2].toString() == QLatin1String("Odd priority")) {
            EXPECT_EQ(row.cells[1].toString(), QStringLiteral("Normal"));
        }
    }
    EXPECT_TRUE(view.Grid()->IsColumnHidden(8));
    EXPECT_TRUE(view.Grid()->IsColumnHidden(9));
    EXPECT_TRUE(TestPrompter().Taken().empty());
}

TEST_F(TasksViewTest, NewStartsATaskOrAToDoTrimmedAndDatedToday)
{
    SetTaskViewClockForTesting([]() { return QDate(2026, 3, 9); });
    CTasksView& view = MakeView();
    const struct
    {
        int filter;
        int type;
    } cases[] = {{ID_TASKS_SHOW_ALL, 1}, {ID_TASKS_SHOW_TASKS, 1}, {ID_TASKS_SHOW_TODO, 0}};
    // The active filter decides the type of the new record: 0 under the to-do filter, 1 under the
    // other two.
    for (const auto& c : cases) {
        view.GetCommandMap().Execute(c.filter);
        view.GetCommandMap().Execute(ID_TASKS_NEW);
        const std::vector<CTaskDialog*> open = RecordWindows<CTaskDialog>();
        ASSERT_EQ(open.size(), 1u);
        EXPECT_EQ(open[0]->GetTask().task_type, c.type) << c.filter;
        EXPECT_EQ(open[0]->GetTask().start_date, CString(L"2026-03-09"));
        // Each round expects exactly one window, so this one goes before the next is opened.
        delete open[0];
    }

    StartNewTask(&view, false, CString(L"  \tCall the plumber  "));
    const std::vector<CTaskDialog*> open = RecordWindows<CTaskDialog>();
    ASSERT_EQ(open.size(), 1u);
    const TaskRecord& task = open[0]->GetTask();
    // Id 0 marks a record the store has not numbered yet.
    EXPECT_EQ(task.id, 0);
    EXPECT_EQ(task.task_type, 0);
    EXPECT_EQ(task.priority, 1);
    EXPECT_EQ(task.subject, CString(L"Call the plumber"));
    EXPECT_EQ(task.start_date, CString(L"2026-03-09"));
    EXPECT_EQ(task.due_date, CString(L"2026-03-09"));
    EXPECT_EQ(RecordChild<QLineEdit>(*open[0], "subjectEdit")->text(), QStringLiteral("Call the plumber"));
    // Nothing is stored until the window is confirmed.
    std::vector<TaskRecord> stored;
    CString error;
    ASSERT_TRUE(LoadTasks(stored, error));
    EXPECT_TRUE(stored.empty());
}

TEST_F(TasksViewTest, SelectionEnablesOpenAndDeleteAndFillsTheCaption)
{
    const TaskRecord task = TasksViewTestTask(L"Pay rent", 1, 1);
    CTasksView& view = MakeView();
    CCmdUI open(ID_TASKS_OPEN);
    CCmdUI remove(ID_TASKS_DELETE);
    view.GetCommandMap().Update(open);
    view.GetCommandMap().Update(remove);
    EXPECT_FALSE(open.IsEnabled());
    EXPECT_FALSE(remove.IsEnabled());
    // With nothing selected the caption is a single space, not an empty string.
    EXPECT_EQ(m_host.caption, CString(L" "));

    ASSERT_TRUE(view.Grid()->SelectId(task.id));
    // Reuses the object that was disabled above, so the handler has to switch it on explicitly,
    // not merely leave it alone.
    view.GetCommandMap().Update(open);
    EXPECT_TRUE(open.IsEnabled());
    EXPECT_EQ(m_host.caption, CString(L"Subject: Pay rent; Status: In Progress"));
    int id = 0;
    EXPECT_TRUE(view.GetSelectedTaskId(id));
    EXPECT_EQ(id, task.id);

    view.GetCommandMap().Execute(ID_TASKS_OPEN);
    ASSERT_EQ(RecordWindows<CTaskDialog>().size(), 1u);
    EXPECT_EQ(RecordWindows<CTaskDialog>()[0]->GetTask(), task);

    // Delete asks first; No keeps the task, Yes removes it.
    TestPrompter().Script({PromptResult::No, PromptResult::Yes});
    view.GetCommandMap().Execute(ID_TASKS_DELETE);
    EXPECT_EQ(view.Grid()->Rows().size(), 1u);
    view.GetCommandMap().Execute(ID_TASKS_DELETE);
    EXPECT_TRUE(view.Grid()->Rows().empty());
    ASSERT_EQ(TestPrompter().Taken().size(), 2u);
    EXPECT_EQ(TestPrompter().Taken()[0].request.text, CString(L"Delete the selected task?"));
    EXPECT_EQ(TestPrompter().Taken()[0].request.buttons, PromptButtons::YesNo);
    EXPECT_EQ(m_host.caption, CString(L" "));
}

TEST_F(TasksViewTest, OpenTaskShowsItsTypeOrSaysNo)
{
    CTasksView& idle = MakeView(false);
    // Without an initial update the view refuses the id, and the attempt must not create the
    // database file.
    EXPECT_FALSE(idle.OpenTask(0));
    EXPECT_FALSE(QFileInfo::exists(GetTaskDatabasePath().q()));

    const TaskRecord toDo = TasksViewTestTask(L"Buy milk", 0);
    const TaskRecord done = TasksViewTestTask(L"Finished", 1, 2);
    CTasksView& view = MakeView();
    // Opening a to-do switches the filter to to-dos, selects the row and opens its window.
    EXPECT_TRUE(view.OpenTask(toDo.id));
    EXPECT_EQ(view.TypeFilterValue(), CTasksView::kShowToDo);
    EXPECT_EQ(view.Grid()->SelectedId(), toDo.id);
    ASSERT_EQ(RecordWindows<CTaskDialog>().size(), 1u);
    EXPECT_EQ(RecordWindows<CTaskDialog>()[0]->GetTask().subject, CString(L"Buy milk"));

    // The sum plus 100 is larger than either stored id, so it names no record.
    EXPECT_FALSE(view.OpenTask(toDo.id + done.id + 100));
    view.ShowTasksOfType(true, false);
    // The finished task is stored, but the current filter leaves it out, and that is enough for a
    // refusal. The one window counted below is still the to-do's.
    EXPECT_FALSE(view.OpenTask(done.id));
    EXPECT_EQ(RecordWindows<CTaskDialog>().size(), 1u);
}

TEST_F(TasksViewTest, ASaveInATaskWindowShowsInTheOpenList)
{
    CTasksView& view = MakeView();
    EXPECT_TRUE(view.Grid()->Rows().empty());
    StartNewTask(&view, true, CString(L"Renew passport"));
    ASSERT_EQ(RecordWindows<CTaskDialog>().size(), 1u);
    // Accepting the window stores the record; the grid has to pick it up without a ReloadTasks
    // call from here.
    RecordWindows<CTaskDialog>()[0]->accept();
    ASSERT_EQ(view.Grid()->Rows().size(), 1u);
    EXPECT_EQ(view.Grid()->Rows()[0].cells[2].toString(), QStringLiteral("Renew passport"));
}

TEST_F(TasksViewTest, HeaderSortSurvivesReloadAndANewView)
{
    TasksViewTestTask(L"beta", 1, 0, 1, L"2026-01-01");
    TasksViewTestTask(L"Alpha", 1, 0, 1, L"2026-02-01");
    TasksViewTestTask(L"gamma", 1, 0, 1, L"");
    CTasksView& view = MakeView();
    // The store's order (by due date) until the user sorts.
    EXPECT_EQ(TasksViewTestSubjects(view), (std::vector<QString>{"beta", "Alpha", "gamma"}));
    QHeaderView* header = view.Grid()->View()->header();
    // Emits the header's signal in place of a mouse click. The first emission sorts the subject
    // column ascending, the second reverses it.
    Q_EMIT header->sectionClicked(2);
    EXPECT_EQ(TasksViewTestSubjects(view), (std::vector<QString>{"Alpha", "beta", "gamma"}));
    Q_EMIT header->sectionClicked(2);
    const std::vector<QString> descending{"gamma", "beta", "Alpha"};
    EXPECT_EQ(TasksViewTestSubjects(view), descending);
    view.ReloadTasks();
    EXPECT_EQ(TasksViewTestSubjects(view), descending);

    // The first view is destroyed in this call, so the sort order has to come from something that
    // outlives it, and the old reference must not be used below.
    CTasksView& again = MakeView();
    EXPECT_EQ(TasksViewTestSubjects(again), descending);
    EXPECT_EQ(again.Grid()->View()->header()->sortIndicatorSection(), 2);
}

TEST_F(TasksViewTest, TheTasksPageIsPutInPlaceAndItsLinksRunTheFilters)
{
    MakeView();
    auto* page = qobject_cast<CTasksBar*>(m_host.GetNavigationPage(3));
    ASSERT_NE(page, nullptr);
    std::vector<int> commands;
    QObject::connect(page, &CTasksBar::CommandRequested, [&](int id) { commands.push_back(id); });
    for (QToolButton* link : page->findChildren<QToolButton*>())
        link->click();
    // The ids are compared in sequence, so the order of the links counts too; the last two share
    // the placeholder id.
    EXPECT_EQ(commands, (std::vector<int>{ID_TASKS_SHOW_TASKS, ID_TASKS_SHOW_TODO, ID_TASKS_SHOW_ALL,
                                          ID_TASKS_PLACEHOLDER, ID_TASKS_PLACEHOLDER}));
    EXPECT_NE(page->FindBox(), nullptr);
}

} // namespace
