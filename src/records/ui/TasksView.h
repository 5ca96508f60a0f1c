#pragma once

#include "core/ui/OrganizerView.h"
#include "platform/ui/CommandRouting.h"
#include "records/TaskStore.h"

#include <QtCore/QDate>

#include <functional>

class CRecordGrid;
class QTimer;

// The Tasks view: the tasks and to-do items of the task store in a report
// grid, filtered by type and by completion. It opens tasks in the task
// window, starts new ones, deletes them and writes a summary of the selected
// task into the main window's caption bar. A save in any task window reloads
// it. The grid keeps its columns, sort and grouping under "TasksGrid".
class CTasksView final : public COrganizerView, public ICommandTarget
{
    Q_OBJECT

public:
    // The filter by type: every item, tasks only or to-do items only.
    enum TypeFilter : int { kShowToDo = 0, kShowTasks = 1, kShowAll = 2 };

    CTasksView(CTavmoraOrganizerDoc* document, QWidget* parent = nullptr);
    ~CTasksView() override;

    const CCommandMap& GetCommandMap() const override { return m_commands; }
    void OnInitialUpdate() override;
    void HideColumnChooser() override;
    void RefreshLayout() override;

    // Rebuilds the grid from the store under the current filter; false (with
    // a message) when the store cannot be read.
    bool ReloadTasks();
    // Shows the task's type, selects its row and opens it; false for an id
    // below 1, a task not stored or one the filter hides.
    bool OpenTask(int taskId);
    // Tasks (true) or to-do items, with or without the completed ones.
    bool ShowTasksOfType(bool tasks, bool includeCompleted);
    // The id of the selected task; false (id 0) when no task row is selected.
    bool GetSelectedTaskId(int& taskId) const;
    // The caption bar's summary of the selected task.
    void UpdateStatusText();

    int TypeFilterValue() const { return m_typeFilter; }
    bool ShowsCompleted() const { return m_showCompleted; }
    CRecordGrid* Grid() const { return m_grid; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void BuildCommandMap();
    void SetTypeFilter(int filter);
    void OpenSelectedTask();
    void DeleteSelectedTask();
    void InstallTasksPage();

    CCommandMap m_commands;
    CRecordGrid* m_grid = nullptr;
    QTimer* m_statusTimer = nullptr;
    int m_typeFilter = kShowAll;
    bool m_showCompleted = true;
    bool m_firstShow = true;
};

// Opens the task window for a new task (isTask) or to-do item: Normal
// priority, the subject trimmed, today as start and due date. Nothing is
// stored until the user confirms the window.
void StartNewTask(QWidget* parent, bool isTask, const CString& subject);

// Today as the task views see it; tests give a day of their own (an empty
// function restores the clock).
QDate TaskViewToday();
void SetTaskViewClockForTesting(std::function<QDate()> today);
