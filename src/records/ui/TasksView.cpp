/*
 * Reads task records from the store, keeps those that pass the type and completion filters and
 * shows them as grid rows. Commands, double clicks and change notices meet in a few methods: a
 * changed filter, a deletion or a save elsewhere ends in ReloadTasks, which replaces the rows and
 * selects the earlier id again. OnInitialUpdate has to run first: until it clears m_firstShow,
 * change notices are ignored and the destructor saves no grid state. The selection is the link
 * between grid and store, since opening and deleting start from the id in the selected row's
 * hidden ID cell.
 */
#include "records/ui/TasksView.h"

#include "core/ui/OrganizerContextMenus.h"
#include "core/ui/TavmoraOrganizerDoc.h"
#include "platform/ui/ContextMenuManager.h"
#include "records/TaskChangeNotice.h"
#include "records/ui/RecordDialogSupport.h"
#include "records/ui/RecordGrid.h"
#include "records/ui/RecordsCommandIds.h"
#include "records/ui/TaskDialog.h"
#include "records/ui/TasksBar.h"

#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QStyle>
#include <QtWidgets/QTreeView>
#include <QtWidgets/QVBoxLayout>

namespace {

// These are logical column numbers, counted from 0 in the list of TaskGridColumns; moving an entry
// there means changing them too.
constexpr int kTaskColSubject = 2;
constexpr int kTaskColStatus = 6;
constexpr int kTaskColBody = 8;
constexpr int kTaskColId = 9;
// The one-shot timer that lays the grid out once the view shows.
constexpr int kTasksStatusTimerMs = 150;
const QString kTasksGridState = QStringLiteral("TasksGrid");

// The function-local static is built on first use, so it is ready whatever the order in which
// other static objects start. An empty function stands for the system clock.
std::function<QDate()>& TaskViewClock()
{
    static std::function<QDate()> clock;
    return clock;
}

std::vector<RecordGridColumn> TaskGridColumns()
{
    // The order here has to match the cells of TaskGridRow, the kTaskCol constants and the header
    // icons at 0 and 1. A column inserted after Priority, for example, would move Subject from 2
    // to 3.
    return {{QStringLiteral("Type"), 70},       {QStringLiteral("Priority"), 70},  {QStringLiteral("Subject"), 180},
            {QStringLiteral("Start Date"), 90}, {QStringLiteral("Due Date"), 90},  {QStringLiteral("% Complete"), 85},
            {QStringLiteral("Status"), 130},    {QStringLiteral("Category"), 100}, {QStringLiteral("Body"), 160},
            {QStringLiteral("ID"), 1, true}};
}

RecordGridRow TaskGridRow(const TaskRecord& task)
{
    RecordGridRow row;
    row.id = task.id;
    // One cell for each column of TaskGridColumns, in the same order. Type, priority, status and
    // category are stored as codes and become display text here.
    row.cells = {GetTaskFieldText(TaskField::Type, task.task_type).q(),
                 GetTaskFieldText(TaskField::Priority, task.priority).q(),
                 task.subject.q(),
                 task.start_date.q(),
                 task.due_date.q(),
                 task.percent_complete,
                 GetTaskFieldText(TaskField::Status, task.status).q(),
                 GetTaskFieldText(TaskField::Category, task.category).q(),
                 task.body.q(),
                 task.id};
    return row;
}

// The Priority column's header picture: an exclamation mark.
QIcon TaskPriorityHeaderIcon(const QColor& color)
{
    QPixmap pixmap(12, 13);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // The bar fills rows 1 to 8 and the dot rows 10 and 11, which leaves row 9 clear between them.
    painter.drawRect(5, 1, 2, 8);
    painter.drawRect(5, 10, 2, 2);
    return QIcon(pixmap);
}

} // namespace

QDate TaskViewToday()
{
    return TaskViewClock() ? TaskViewClock()() : QDate::currentDate();
}

void SetTaskViewClockForTesting(std::function<QDate()> today)
{
    TaskViewClock() = std::move(today);
}

void StartNewTask(QWidget* parent, bool isTask, const CString& subject)
{
    TaskRecord task;
    // Id 0 belongs to no stored task: GetSelectedTaskId and OpenTask accept ids from 1 only.
    task.id = 0;
    task.task_type = isTask ? 1 : 0;
    task.priority = 1;
    task.subject = CString(subject.q().trimmed());
    task.start_date = FormatTaskDate(TaskViewToday());
    task.due_date = task.start_date;
    task.percent_complete = 0;
    task.status = 0;
    task.category = 0;
    task.body = CString(L"");
    OpenTaskDialog(task, parent);
}

CTasksView::CTasksView(CTavmoraOrganizerDoc* document, QWidget* parent)
    : COrganizerView(kViewModeTasks, document, parent)
{
    setObjectName(QStringLiteral("TasksView"));
    m_grid = new CRecordGrid(TaskGridColumns(), this);
    m_grid->setObjectName(QStringLiteral("TasksGrid"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_grid);
    m_grid->SetColumnHidden(kTaskColBody, true);
    // Hidden but still filled, because GetSelectedTaskId reads the id from this column's cell.
    m_grid->SetColumnHidden(kTaskColId, true);

    m_statusTimer = new QTimer(this);
    m_statusTimer->setSingleShot(true);
    m_statusTimer->setInterval(kTasksStatusTimerMs);
    connect(m_statusTimer, &QTimer::timeout, this, [this]() { RefreshLayout(); });

    connect(m_grid, &CRecordGrid::SelectionChanged, this, [this]() { UpdateStatusText(); });
    connect(m_grid, &CRecordGrid::RowDoubleClicked, this, [this](int, bool isGroup) {
        // A group row stands for no single task, so a double click on it opens nothing.
        if (!isGroup)
            OpenSelectedTask();
    });
    connect(m_grid, &CRecordGrid::ContextMenuRequested, this, [this](const QPoint& at, bool) {
        if (!CContextMenuManager::IsPopupMenuOpen())
            ShowOrganizerContextMenu(IDR_POPUP_TASKS, at, this);
    });
    // A save in any task window shows in the list at once.
    connect(&CTaskChangeNotice::Instance(), &CTaskChangeNotice::TasksChanged, this, [this]() {
        // Before the first show nothing has been loaded; OnInitialUpdate does the first load
        // itself.
        if (!m_firstShow)
            ReloadTasks();
    });
    BuildCommandMap();
}

CTasksView::~CTasksView()
{
    // A view that never ran OnInitialUpdate has not loaded the saved state, and saving now would
    // replace it with the default layout.
    if (!m_firstShow)
        m_grid->SaveState(kTasksGridState);
}

void CTasksView::BuildCommandMap()
{
    // Only the to-do filter makes the new item a to-do item; under Show All it starts as a task.
    m_commands.On(ID_TASKS_NEW, [this]() { StartNewTask(this, m_typeFilter != kShowToDo, CString(L"")); });
    m_commands.On(ID_TASKS_OPEN, [this]() { OpenSelectedTask(); });
    m_commands.On(ID_TASKS_DELETE, [this]() { DeleteSelectedTask(); });
    // Open and Delete are enabled only while a task row is selected. Their handlers check the
    // selection again, as they can also be reached without the enabled state, such as by a double
    // click.
    for (int id : {ID_TASKS_OPEN, ID_TASKS_DELETE})
        m_commands.OnUpdate(id, [this](CCmdUI& ui) {
            int taskId = 0;
            ui.Enable(GetSelectedTaskId(taskId));
        });
    m_commands.OnUpdate(ID_TASKS_NEW, [](CCmdUI& ui) { ui.Enable(true); });
    m_commands.On(ID_TASKS_SHOW_ALL, [this]() { SetTypeFilter(kShowAll); });
    m_commands.On(ID_TASKS_SHOW_TASKS, [this]() { SetTypeFilter(kShowTasks); });
    m_commands.On(ID_TASKS_SHOW_TODO, [this]() { SetTypeFilter(kShowToDo); });
    // The page's "Additional Actions:" links have no work.
    m_commands.On(ID_TASKS_PLACEHOLDER, []() {});
    m_commands.On(ID_GRID_COLLAPSE_ALL, [this]() { m_grid->CollapseAllGroups(); });
    m_commands.On(ID_GRID_EXPAND_ALL, [this]() { m_grid->ExpandAllGroups(); });
    m_grid->AddChooserCommands(m_commands);
}

void CTasksView::OnInitialUpdate()
{
    if (!m_firstShow)
        return;
    // Cleared before the load, so later calls return at once and change notices are followed from
    // here on.
    m_firstShow = false;
    m_grid->SetHeaderIcon(0, style()->standardIcon(QStyle::SP_FileIcon));
    m_grid->SetHeaderIcon(1, TaskPriorityHeaderIcon(QColor(200, 30, 30)));
    m_grid->LoadState(kTasksGridState);
    CString error;
    // A schema error is reported but does not end the start: ReloadTasks still runs and reports
    // its own failure if the store cannot be read.
    if (!EnsureTaskSchema(error))
        ShowRecordMessage(this, error);
    ReloadTasks();
    InstallTasksPage();
}

// The navigation bar's Tasks page is this view's; the view puts it in
// place the first time it is made.
void CTasksView::InstallTasksPage()
{
    IOrganizerHost* host = GetHost();
    // A Tasks page already in place is kept, along with the text in its find box; an absent page
    // or one of another type is replaced.
    if (!host || qobject_cast<CTasksBar*>(host->GetNavigationPage(kViewModeTasks)))
        return;
    host->SetNavigationPage(kViewModeTasks, new CTasksBar(host));
}

bool CTasksView::ReloadTasks()
{
    // Taken before SetRows replaces the rows, so the same task can be selected again afterwards.
    const int selected = m_grid->SelectedId();
    std::vector<TaskRecord> tasks;
    CString error;
    if (!LoadTasks(tasks, error)) {
        // The grid is emptied on a failed read, so it never shows old rows as if they were
        // current.
        m_grid->SetRows({});
        ShowRecordMessage(this, error);
        UpdateStatusText();
        return false;
    }
    std::vector<RecordGridRow> rows;
    rows.reserve(tasks.size());
    for (const TaskRecord& task : tasks) {
        // The filter values equal the task types: kShowTasks (1) keeps type 1 and kShowToDo (0)
        // keeps type 0. Status 2 is the completed one, so a task with type 1 and status 2 passes
        // kShowTasks only while m_showCompleted is set.
        if ((m_typeFilter == kShowAll || m_typeFilter == task.task_type) && (m_showCompleted || task.status != 2))
            rows.push_back(TaskGridRow(task));
    }
    m_grid->SetRows(std::move(rows));
    // Hidden again on each reload, so both columns end up hidden even if something has shown them
    // since.
    m_grid->SetColumnHidden(kTaskColBody, true);
    m_grid->SetColumnHidden(kTaskColId, true);
    if (selected > 0)
        m_grid->SelectId(selected);
    UpdateStatusText();
    return true;
}

bool CTasksView::GetSelectedTaskId(int& taskId) const
{
    taskId = 0;
    if (m_grid->SelectedIsGroup() || !m_grid->HasSelectedRow())
        return false;
    // toInt gives 0 for text that is not a number, which the next test turns away.
    const int id = m_grid->SelectedCellText(kTaskColId).toInt();
    if (id <= 0)
        return false;
    taskId = id;
    return true;
}

void CTasksView::UpdateStatusText()
{
    // The caption bar is shared by the views, so a reload while another view is on show must not
    // overwrite its text.
    if (GetDocument() && GetDocument()->GetViewMode() != kViewModeTasks)
        return;
    IOrganizerHost* host = GetHost();
    if (!host)
        return;
    if (!m_grid->HasSelectedRow()) {
        host->SetCaptionBarText(CString(L" "));
        return;
    }
    host->SetCaptionBarText(CString(QStringLiteral("Subject: ") + m_grid->SelectedCellText(kTaskColSubject)
                                    + QStringLiteral("; Status: ") + m_grid->SelectedCellText(kTaskColStatus)));
}

void CTasksView::SetTypeFilter(int filter)
{
    m_grid->SaveState(kTasksGridState);
    m_typeFilter = filter;
    ReloadTasks();
}

// Only this method changes the completion filter; SetTypeFilter leaves it alone. After a call with
// includeCompleted false, Show All therefore still leaves completed items out.
bool CTasksView::ShowTasksOfType(bool tasks, bool includeCompleted)
{
    m_showCompleted = includeCompleted;
    m_typeFilter = tasks ? kShowTasks : kShowToDo;
    return ReloadTasks();
}

void CTasksView::OpenSelectedTask()
{
    int taskId = 0;
    if (!GetSelectedTaskId(taskId))
        return;
    // The record is read afresh from the store, so the task window gets all current fields and not
    // the grid's display text. If the task has been deleted meanwhile, nothing opens.
    std::vector<TaskRecord> tasks;
    CString error;
    if (!LoadTasks(tasks, error)) {
        ShowRecordMessage(this, error);
        return;
    }
    for (const TaskRecord& task : tasks)
        if (task.id == taskId) {
            OpenTaskDialog(task, this);
            return;
        }
}

void CTasksView::DeleteSelectedTask()
{
    int taskId = 0;
    if (!GetSelectedTaskId(taskId))
        return;
    if (ShowRecordMessage(this, CString(L"Delete the selected task?"), PromptIcon::Question, PromptButtons::YesNo,
                          PromptResult::No)
        != PromptResult::Yes)
        return;
    CString error;
    if (DeleteTask(taskId, error))
        ReloadTasks();
    else
        ShowRecordMessage(this, error);
}

bool CTasksView::OpenTask(int taskId)
{
    if (taskId < 1)
        return false;
    std::vector<TaskRecord> tasks;
    CString error;
    if (!LoadTasks(tasks, error)) {
        ShowRecordMessage(this, error);
        return false;
    }
    const auto found =
        std::find_if(tasks.begin(), tasks.end(), [taskId](const TaskRecord& task) { return task.id == taskId; });
    if (found == tasks.end())
        return false;
    // The filter follows the task's type so that its row can appear: type 1 switches to tasks,
    // type 0 to to-do items. A negative type leaves the filter as it is.
    if (found->task_type >= 0)
        m_typeFilter = found->task_type != 0 ? kShowTasks : kShowToDo;
    // SelectId fails when the row is not in the grid, as for a completed task while completed ones
    // are left out.
    if (!ReloadTasks() || !m_grid->SelectId(taskId))
        return false;
    OpenSelectedTask();
    return true;
}

void CTasksView::HideColumnChooser()
{
    m_grid->SetFieldChooserVisible(false);
}

void CTasksView::RefreshLayout()
{
    m_grid->updateGeometry();
    UpdateStatusText();
}

void CTasksView::showEvent(QShowEvent* event)
{
    COrganizerView::showEvent(event);
    // The text is written at once and again by RefreshLayout when the timer fires, 150 ms later.
    UpdateStatusText();
    m_statusTimer->start();
}

void CTasksView::hideEvent(QHideEvent* event)
{
    // Stopped so that a view hidden within the 150 ms does not refresh afterwards.
    m_statusTimer->stop();
    COrganizerView::hideEvent(event);
}
