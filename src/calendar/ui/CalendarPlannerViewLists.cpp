// The calendar view's lists: all appointments, a date range, and the agenda
// of a range with the task list's items.

#include "calendar/Appointment.h"
#include "calendar/ui/CalendarCommandIds.h"
#include "calendar/ui/CalendarPlannerView.h"
#include "platform/Prompter.h"
#include "platform/ui/planner/PlannerWidget.h"
#include "records/ui/RecordsPublic.h"

#include <QtGui/QStandardItemModel>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTableView>

#include <algorithm>
#include <cmath>

namespace {

// Item data role on a row's first cell. It holds a 1-based position in the m_row vectors, so a
// cell without the data reads as 0 and can't be mistaken for the first entry.
constexpr int kCalendarListRowRole = Qt::UserRole + 1;

// A null time gives an empty cell, any other invalid one a fixed text. The C locale keeps day and
// month names in English whatever the user's locale is.
QString CalendarListTime(const COleDateTime& value, const QString& format)
{
    if (value.GetStatus() == COleDateTime::null)
        return QString();
    if (!value.IsValid())
        return QStringLiteral("Invalid DateTime");
    return QLocale::c().toString(value.ToQDateTime(), format);
}

// Before, within half a second counting as equal.
bool CalendarListBefore(const COleDateTime& a, const COleDateTime& b)
{
    // Times 0.4 seconds apart are not before each other in either direction, so rounding in the
    // stored values can't push an appointment across a range boundary.
    return (b - a).GetTotalSeconds() >= 0.5;
}

} // namespace

// Builds the table and its model on first use and keeps them for later lists. It has to run before
// ClientWidth, BeginList, AddListRow and EndList, which use both pointers without a check.
bool CCalendarPlannerView::EnsureResultsList()
{
    if (m_resultsList)
        return true;
    // Qt parents own both objects: this view the model, the stack the table.
    m_resultsModel = new QStandardItemModel(0, 3, this);
    m_resultsList = new QTableView(m_stack);
    m_resultsList->setObjectName(QStringLiteral("CalendarResultsList"));
    m_resultsList->setProperty("controlId", IDC_CALENDAR_RESULTS_LIST);
    m_resultsList->setModel(m_resultsModel);
    m_resultsList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_resultsList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_resultsList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_resultsList->verticalHeader()->hide();
    m_resultsList->setShowGrid(false);
    m_resultsList->setWordWrap(false);
    m_resultsList->horizontalHeader()->setStretchLastSection(true);
    m_resultsList->verticalHeader()->setDefaultSectionSize(m_resultsList->fontMetrics().height() + 8);
    m_resultsList->setColumnWidth(0, 165);
    m_resultsList->setColumnWidth(1, 165);
    m_resultsList->setColumnWidth(2, 500);
    connect(m_resultsList, &QTableView::doubleClicked, this,
            [this](const QModelIndex& index) { OnResultsItemDoubleClick(index.row()); });
    m_stack->addWidget(m_resultsList);
    return true;
}

// The width the list's columns share: the view's, less the list's frame and
// its scroll bar, so the last column ends where the list does.
int CCalendarPlannerView::ClientWidth() const
{
    int client = width() - 2 * m_resultsList->frameWidth();
    if (m_resultsList->verticalScrollBar()->isVisible())
        client -= m_resultsList->verticalScrollBar()->width();
    return client;
}

// Starts a fill and freezes repainting until EndList. The row vectors are emptied together with
// the model, because the positions stored in the cells are only valid for the fill that wrote
// them.
void CCalendarPlannerView::BeginList(const QStringList& titles)
{
    m_resultsList->setUpdatesEnabled(false);
    // Removing rows keeps the columns and their header, which clear() would drop as well.
    m_resultsModel->removeRows(0, m_resultsModel->rowCount());
    m_rowEntryIds.clear();
    m_rowStarts.clear();
    m_rowEnds.clear();
    m_rowKinds.clear();
    m_rowTaskIds.clear();
    m_resultsModel->setHorizontalHeaderLabels(titles);
}

// Adds one row. A kind of 0 is an appointment, 1 a task and 2 a to-do; a negative kind shows text
// only and gets no entry in the vectors. The five vectors grow together so that one index serves
// them all. A row with a kind needs at least one cell, since the first one carries the index.
void CCalendarPlannerView::AddListRow(const QStringList& cells, const CString& entryId, const COleDateTime& start,
                                      const COleDateTime& finish, int kind, int taskId)
{
    QList<QStandardItem*> items;
    for (const QString& cell : cells)
        items.push_back(new QStandardItem(cell));
    if (kind >= 0) {
        m_rowEntryIds.push_back(entryId);
        m_rowStarts.push_back(start);
        m_rowEnds.push_back(finish);
        m_rowKinds.push_back(kind);
        m_rowTaskIds.push_back(taskId);
        // The size is read after the push, so the first entry stores 1.
        items.front()->setData(static_cast<int>(m_rowKinds.size()), kCalendarListRowRole);
    }
    // The model takes ownership of the items.
    m_resultsModel->appendRow(items);
}

// Finishes what BeginList started: sets the widths by column order, lets the table repaint and
// brings it to the front. Double clicks are ignored until m_listMode is set here.
void CCalendarPlannerView::EndList(const std::vector<int>& widths)
{
    for (std::size_t column = 0; column < widths.size(); ++column)
        m_resultsList->setColumnWidth(static_cast<int>(column), widths[column]);
    m_resultsList->setUpdatesEnabled(true);
    m_listMode = true;
    m_stack->setCurrentWidget(m_resultsList);
    m_resultsList->show();
}

// Narrows the storage's answer to appointments that start before the range ends and finish no
// earlier than it begins. For 09:00 to 17:00, one from 08:00 to 09:00 stays, because touching the
// start counts, while one from 17:00 to 18:00 is dropped. Kept appointments move into the result,
// which owns them.
std::vector<std::unique_ptr<CPlannerAppointment>> CCalendarPlannerView::QueryRange(const COleDateTime& from,
                                                                                   const COleDateTime& to) const
{
    std::vector<std::unique_ptr<CPlannerAppointment>> kept;
    for (auto& appointment : m_storage.Query(from, to)) {
        const bool endsAfterFrom = !CalendarListBefore(appointment->GetFinish(), from);
        if (endsAfterFrom && appointment->GetStart().IsValid() && CalendarListBefore(appointment->GetStart(), to))
            kept.push_back(std::move(appointment));
    }
    // A stable sort leaves appointments with the same start in the order the storage gave.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a->GetStart() < b->GetStart(); });
    return kept;
}

// Lists the storage's masters by start time, without a range. The pointers are borrowed from the
// storage, unlike the owned ones QueryRange returns.
int CCalendarPlannerView::OnListAllAppointments()
{
    EnsureCalendarLoaded();
    if (!EnsureResultsList())
        return -1;
    std::vector<const CPlannerAppointment*> all = m_storage.Masters();
    std::stable_sort(all.begin(), all.end(),
                     [](const auto* a, const auto* b) { return a->GetStart() < b->GetStart(); });
    BeginList({QStringLiteral("Start"), QStringLiteral("End"), QStringLiteral("Appointment")});
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm");
    for (const CPlannerAppointment* appointment : all) {
        // Only a CAppointment has an entry id; other appointments are listed with an empty one.
        const auto* own = dynamic_cast<const CAppointment*>(appointment);
        AddListRow({CalendarListTime(appointment->GetStart(), format),
                    CalendarListTime(appointment->GetFinish(), format), appointment->GetDescription().q()},
                   own ? own->GetEntryId() : CString(L""), appointment->GetStart(), appointment->GetFinish(), 0, 0);
    }
    // The kind of -1 makes this message inert on a double click, and the returned count stays 0.
    if (all.empty())
        AddListRow({QString(), QString(), QStringLiteral("No appointments were found.")}, CString(), {}, {}, -1, 0);
    // The last column takes what the two fixed ones leave, less 5 pixels: a client width of 900
    // gives 565, and one of 500 gives the minimum of 260.
    EndList({165, 165, std::max(260, ClientWidth() - 335)});
    return static_cast<int>(all.size());
}

int CCalendarPlannerView::ShowAppointmentsInRange(const COleDateTime& from, const COleDateTime& to)
{
    EnsureCalendarLoaded();
    // The range is checked before the list is touched, so a refused call leaves the current
    // display as it was. An end less than half a second after the start is refused too.
    if (!from.IsValid() || !to.IsValid() || !CalendarListBefore(from, to) || !EnsureResultsList())
        return -1;
    // These appointments are freed on return, so the rows keep ids and times instead of pointers.
    const auto found = QueryRange(from, to);
    BeginList({QStringLiteral("Start"), QStringLiteral("End"), QStringLiteral("Appointment")});
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm");
    for (const auto& appointment : found) {
        const auto* own = dynamic_cast<const CAppointment*>(appointment.get());
        AddListRow({CalendarListTime(appointment->GetStart(), format),
                    CalendarListTime(appointment->GetFinish(), format), appointment->GetDescription().q()},
                   own ? own->GetEntryId() : CString(L""), appointment->GetStart(), appointment->GetFinish(), 0, 0);
    }
    if (found.empty())
        AddListRow({QString(), QString(), QStringLiteral("No appointments were found in this date range.")}, CString(),
                   {}, {}, -1, 0);
    EndList({165, 165, std::max(260, ClientWidth() - 335)});
    return static_cast<int>(found.size());
}

// Fills one list from two sources: appointments by start time, then tasks in the order LoadTasks
// gives them. An agenda without entries shows an empty table and returns 0, with no message row.
int CCalendarPlannerView::ShowAgenda(const COleDateTime& from, const COleDateTime& to)
{
    EnsureCalendarLoaded();
    if (!from.IsValid() || !to.IsValid() || !CalendarListBefore(from, to) || !EnsureResultsList())
        return -1;
    const auto found = QueryRange(from, to);
    BeginList({QStringLiteral("Type"), QStringLiteral("When / Due"), QStringLiteral("Item")});
    for (const auto& appointment : found) {
        const auto* own = dynamic_cast<const CAppointment*>(appointment.get());
        const QString when = CalendarListTime(appointment->GetStart(), QStringLiteral("ddd MMM dd HH:mm"))
                             + QStringLiteral(" - ")
                             + CalendarListTime(appointment->GetFinish(), QStringLiteral("HH:mm"));
        AddListRow({QStringLiteral("Appointment"), when, appointment->GetDescription().q()},
                   own ? own->GetEntryId() : CString(L""), appointment->GetStart(), appointment->GetFinish(), 0, 0);
    }
    int rows = static_cast<int>(found.size());

    std::vector<TaskRecord> tasks;
    CString error;
    if (!LoadTasks(tasks, error)) {
        // EndList is not reached on this path, so the freeze set by BeginList has to be lifted
        // here or the table would stop repainting.
        m_resultsList->setUpdatesEnabled(true);
        AppMessageBox(error, PromptIcon::Warning);
        return -1;
    }
    // Tasks run to the day that holds the range's last instant: a range
    // ending at midnight ends the day before, one ending at 17:00 that day.
    const QString fromText = from.ToQDate().toString(QStringLiteral("yyyy-MM-dd"));
    // Both limits are zero-padded year-month-day text, which sorts as text in date order, so the
    // task dates can be compared without parsing.
    const QString toText = (to - COleDateTimeSpan(0, 0, 0, 1)).ToQDate().toString(QStringLiteral("yyyy-MM-dd"));
    for (const TaskRecord& task : tasks) {
        if (task.status == 2)
            continue;
        // The due date decides, and the start date stands in when it is blank. A task with neither
        // is left out.
        QString date = task.due_date.q().trimmed();
        if (date.isEmpty())
            date = task.start_date.q().trimmed();
        if (date.isEmpty() || date < fromText || date > toText)
            continue;
        // Tasks are reopened by id alone, so the entry id and both times stay empty.
        AddListRow({task.task_type != 0 ? QStringLiteral("Task") : QStringLiteral("To-Do"), date, task.subject.q()},
                   CString(L""), COleDateTime(), COleDateTime(), task.task_type != 0 ? 1 : 2, task.id);
        ++rows;
    }
    EndList({100, 190, std::max(260, ClientWidth() - 290)});
    return rows;
}

// Loads the tasks again instead of keeping them from the fill, so a task removed since then gives
// an error and an edited one opens with its current data. The output task is written only on
// success.
bool CCalendarPlannerView::FindTaskById(int id, TaskRecord& task, CString& error) const
{
    std::vector<TaskRecord> tasks;
    if (!LoadTasks(tasks, error))
        return false;
    const auto found = std::find_if(tasks.begin(), tasks.end(), [id](const TaskRecord& one) { return one.id == id; });
    if (found == tasks.end()) {
        error = CString(L"The selected task could not be found.");
        return false;
    }
    task = *found;
    return true;
}

// Goes from the clicked row to its stored position, and from there to the appointment's editor or
// the task's dialog.
void CCalendarPlannerView::OnResultsItemDoubleClick(int row)
{
    if (!m_listMode || !m_resultsModel || row < 0 || row >= m_resultsModel->rowCount())
        return;
    const int value = m_resultsModel->item(row, 0)->data(kCalendarListRowRole).toInt();
    // Message rows have no stored position and read as 0, so they stop here. The upper bound
    // protects the vector accesses below.
    if (value <= 0 || value > static_cast<int>(m_rowKinds.size()))
        return;
    const std::size_t index = static_cast<std::size_t>(value - 1);
    // The start and finish go along with the id because occurrences of a series are told apart by
    // their start.
    if (m_rowKinds[index] == 0) {
        OpenAppointmentByEntry(m_rowEntryIds[index], m_rowStarts[index], m_rowEnds[index]);
        return;
    }
    TaskRecord task;
    CString error;
    if (FindTaskById(m_rowTaskIds[index], task, error))
        OpenTaskDialog(task, this);
    else
        AppMessageBox(error, PromptIcon::None);
}
