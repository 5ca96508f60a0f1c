/*
 * Keeps the rows of a Home page grid in a table model, with their item keys, check marks and the
 * row under the mouse, and turns clicks and keys on the view above it into messages. The grid
 * opens or changes no item itself: it posts an open message with a row's key, or a command message
 * with a guarded pointer to itself, to the view it was given. The receiver of a command can then
 * ask the grid which keys it applies to. Task and calendar grids open on a single click, while
 * mail grids need a double click and alone have check boxes and the menu.
 */
#include "home/ui/DashboardMailReportCtrl.h"

#include "core/ui/OrganizerContextMenus.h"
#include "home/ui/DashboardCommandIds.h"
#include "platform/Chooser.h"
#include "platform/ui/ApplicationLooks.h"
#include "platform/ui/ContextMenuManager.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QHeaderView>

#include <algorithm>
#include <set>

namespace {

// A width of 0 marks the key column, which the constructor hides and CommandColumn() expects to be
// the last. FitColumns and kMailSubjectColumn address columns by position, so a column added or
// moved here needs the same change there.
std::vector<DashboardGridColumn> ColumnsOf(CMainMailReportCtrl::Kind kind)
{
    switch (kind) {
    case CMainMailReportCtrl::Kind::Tasks:
        return {{L"Status", 80}, {L"Task", 520}, {L"Due", 170}, {L"Command", 0}};
    case CMainMailReportCtrl::Kind::Calendar:
        return {{L"Status", 80}, {L"Appointment", 520}, {L"Start", 170}, {L"Command", 0}};
    case CMainMailReportCtrl::Kind::Mail:
        break;
    }
    return {{L"Status", 70}, {L"From", 210}, {L"Subject", 360}, {L"Date", 170}, {L"Command", 0}};
}

constexpr int kMailSubjectColumn = 2;

} // namespace

// --- Model -------------------------------------------------------------------------------

CDashboardGridModel::CDashboardGridModel(std::vector<DashboardGridColumn> columns, bool checkable, QObject* parent)
    : QAbstractTableModel(parent), m_columns(std::move(columns)), m_checkable(checkable)
{}

// A full reset, so the view drops its selection and current row. The hot row is forgotten because
// its number would now mark an unrelated row; the next mouse move sets it again.
void CDashboardGridModel::SetRows(std::vector<DashboardGridModelRow> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    m_hotRow = -1;
    endResetModel();
}

// 0 stands for "no item", also for a row number out of range, so callers can pass any number and
// test the result.
int CDashboardGridModel::KeyOfRow(int row) const
{
    return row >= 0 && row < static_cast<int>(m_rows.size()) ? m_rows[static_cast<std::size_t>(row)].key : 0;
}

// Duplicates and the order of the list do not matter, and numbers without a row are ignored. With
// marks on rows 0 and 1, a call with {1, 3} clears 0 and sets 3; row 1 keeps its state and is not
// announced.
void CDashboardGridModel::SetCheckedRows(const std::vector<int>& rows)
{
    const std::set<int> chosen(rows.begin(), rows.end());
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const bool checked = chosen.count(static_cast<int>(i)) > 0;
        if (m_rows[i].checked != checked) {
            m_rows[i].checked = checked;
            RowChanged(static_cast<int>(i));
        }
    }
}

// Announces the row left as well as the row entered, or the old one would keep its colour. The new
// number is stored first, because a view that repaints asks data() which row is hot.
void CDashboardGridModel::SetHotRow(int row)
{
    if (row == m_hotRow)
        return;
    const int previous = m_hotRow;
    m_hotRow = row;
    RowChanged(previous);
    RowChanged(row);
}

// Covers the whole row, since the hot colour applies to every column. Numbers outside the rows,
// such as -1 for no hot row, are dropped here, so callers need no test.
void CDashboardGridModel::RowChanged(int row)
{
    if (row >= 0 && row < static_cast<int>(m_rows.size()))
        Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1));
}

// The model is flat: a valid parent is a row, and rows have no children. Without this test the
// tree view would find the same rows again below each row.
int CDashboardGridModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CDashboardGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QVariant CDashboardGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size()))
        return {};
    const DashboardGridModelRow& row = m_rows[static_cast<std::size_t>(index.row())];
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        // The key column has no entry in cells: it displays the row's key and has no tooltip. For
        // the other columns a missing cell reads as empty text.
        if (column == CommandColumn())
            return role == Qt::DisplayRole ? QVariant(row.key) : QVariant();
        return column < row.cells.size() ? row.cells.at(column) : QString();
    case Qt::CheckStateRole:
        if (m_checkable && column == 0)
            return row.checked ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::BackgroundRole:
        if (index.row() == m_hotRow)
            return m_hotColor;
        return {};
    // This role and the next answer for any column, so a delegate can ask through the cell it is
    // drawing.
    case kDashboardUnreadRole:
        return row.unread;
    case kDashboardKeyRole:
        return row.key;
    default:
        return {};
    }
}

// Takes a click on a check box and nothing else. The mark is only stored here; it takes effect
// when CollectKeys reads it.
bool CDashboardGridModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!m_checkable || role != Qt::CheckStateRole || !index.isValid() || index.column() != 0
        || index.row() >= static_cast<int>(m_rows.size()))
        return false;
    m_rows[static_cast<std::size_t>(index.row())].checked = value.toInt() == Qt::Checked;
    RowChanged(index.row());
    return true;
}

QVariant CDashboardGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(m_columns.size()))
        return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return QString::fromWCharArray(m_columns[static_cast<std::size_t>(section)].name);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags CDashboardGridModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    // The same condition as for the check state in data() and setData(); the three have to stay
    // alike, or a box would show that cannot be clicked.
    if (m_checkable && index.column() == 0)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

// --- Subject cell -------------------------------------------------------------------------

void CDashboardMailSubjectItem::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    // The base class fills the option from the model first; the weight is then changed on that
    // result, so the rest of the cell's look stays.
    QStyledItemDelegate::initStyleOption(option, index);
    if (index.data(kDashboardUnreadRole).toBool())
        option->font.setWeight(QFont::Bold);
}

// --- Grid ---------------------------------------------------------------------------------

CMainMailReportCtrl::CMainMailReportCtrl(Kind kind, int gridId, QObject* view, QWidget* parent)
    : CMailReportCtrl(parent),
      m_kind(kind),
      m_gridId(gridId),
      m_view(view),
      m_gridModel(new CDashboardGridModel(ColumnsOf(kind), kind == Kind::Mail, this)),
      m_openOnSingleClick(kind != Kind::Mail),
      m_contextMenu(kind == Kind::Mail)
{
    setObjectName(QStringLiteral("DashboardGrid%1").arg(gridId));
    setSortingEnabled(false);
    // Has to come before the header calls below: the sections they size and hide exist only once
    // the view has a model.
    setModel(m_gridModel);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    // Without tracking, move events arrive only while a button is held, and the hot row would not
    // follow the mouse.
    setMouseTracking(true);
    header()->setSectionsMovable(false);
    header()->setStretchLastSection(false);
    const auto& columns = m_gridModel->Columns();
    for (std::size_t c = 0; c < columns.size(); ++c) {
        header()->resizeSection(static_cast<int>(c), columns[c].width);
        header()->setSectionHidden(static_cast<int>(c), columns[c].width == 0);
    }
    if (kind == Kind::Mail)
        setItemDelegateForColumn(kMailSubjectColumn, new CDashboardMailSubjectItem(this));
    ApplyReportGridStyle();
}

void CMainMailReportCtrl::resizeEvent(QResizeEvent* event)
{
    CMailReportCtrl::resizeEvent(event);
    FitColumns();
}

void CMainMailReportCtrl::FitColumns()
{
    // The columns that give way, in turn, each down to its floor: the date
    // column first (it is wider than its dates), then the task or
    // appointment text, or the subject and then the sender.
    struct Give
    {
        int column;
        int floor;
    };
    const std::vector<Give> order = m_kind == Kind::Mail
                                        ? std::vector<Give>{{3, 140}, {kMailSubjectColumn, 120}, {1, 120}}
                                        : std::vector<Give>{{2, 130}, {1, 120}};
    const auto& columns = m_gridModel->Columns();
    int total = 0;
    for (const DashboardGridColumn& column : columns)
        total += column.width;
    // Counts from the full widths, not the present ones, so columns grow back when the grid
    // widens. A mail grid is 810 wide in full; in a viewport of 700 the excess is 110, of which
    // the date gives 30 (170 to 140), the subject 80 (360 to 280) and the sender nothing. A
    // negative excess takes nothing.
    int excess = total - viewport()->width();
    for (const Give& give : order) {
        const int full = columns[static_cast<std::size_t>(give.column)].width;
        // The inner max keeps the upper limit from falling below the lower one, which std::clamp
        // requires, should a column's width ever be less than its floor.
        const int taken = std::clamp(excess, 0, std::max(0, full - give.floor));
        header()->resizeSection(give.column, full - taken);
        excess -= taken;
    }
}

CMainMailReportCtrl::~CMainMailReportCtrl() = default;

void CMainMailReportCtrl::ApplyReportGridStyle()
{
    ApplyMailListLook();
    // The hover colour, kept readable when the look is dark.
    const QColor base = palette().color(QPalette::Base);
    // Lightness runs from 0 to 255, so a base below 128 counts as dark. The light blue is the one
    // the page's lines use when hot. The model stores the colour, so after a palette change this
    // method has to run again.
    m_gridModel->SetHotColor(base.lightness() < 128 ? BackgroundFor(base.lighter(160), palette().color(QPalette::Text))
                                                    : QColor(205, 229, 248));
}

int CMainMailReportCtrl::KeyAt(const QPoint& point) const
{
    const QModelIndex index = indexAt(point);
    return index.isValid() ? m_gridModel->KeyOfRow(index.row()) : 0;
}

// Does nothing for key 0 or once the view is destroyed, so the mouse handlers can hand on what
// KeyAt returns, even for a click below the last row.
void CMainMailReportCtrl::PostOpen(int key) const
{
    if (key != 0 && m_view)
        WindowHandle(m_view.data()).Post(UM_DASHBOARD_OPEN_ITEM, static_cast<std::uintptr_t>(key));
}

void CMainMailReportCtrl::keyPressEvent(QKeyEvent* event)
{
    // Delete on a mail grid is the menu's Delete, for this grid's rows.
    if (m_contextMenu && event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier) {
        // Without a check function the command counts as enabled. The message carries a QPointer,
        // because the grid may be deleted before the message is read.
        if (m_view && (!m_commandEnabled || m_commandEnabled(ID_DASHBOARD_MAIL_DELETE)))
            WindowHandle(m_view.data())
                .Post(UM_DASHBOARD_COMMAND, std::make_unique<QPointer<CMainMailReportCtrl>>(this),
                      static_cast<std::uintptr_t>(ID_DASHBOARD_MAIL_DELETE));
        // Accepted even when the command is disabled, so that the key does not travel on to a
        // parent widget.
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

// The base class is not called, so its own double-click handling does not run.
void CMainMailReportCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        PostOpen(KeyAt(event->position().toPoint()));
    event->accept();
}

void CMainMailReportCtrl::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_openOnSingleClick || event->button() != Qt::LeftButton) {
        CMailReportCtrl::mouseReleaseEvent(event);
        return;
    }
    // Read before the base class handles the release, so the row that was hit is opened even if
    // that handling scrolls or changes the rows. The message goes out afterwards, when the
    // selection is up to date.
    const int key = KeyAt(event->position().toPoint());
    CMailReportCtrl::mouseReleaseEvent(event);
    PostOpen(key);
}

void CMainMailReportCtrl::mouseMoveEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    // SetHotRow returns at once for an unchanged row, so moves within a row cause no repaint.
    m_gridModel->SetHotRow(index.isValid() ? index.row() : -1);
    CMailReportCtrl::mouseMoveEvent(event);
}

void CMainMailReportCtrl::leaveEvent(QEvent* event)
{
    // No move event arrives from outside the grid, so the highlight has to be taken off here.
    m_gridModel->SetHotRow(-1);
    CMailReportCtrl::leaveEvent(event);
}

void CMainMailReportCtrl::contextMenuEvent(QContextMenuEvent* event)
{
    if (!m_contextMenu) {
        CMailReportCtrl::contextMenuEvent(event);
        return;
    }
    QPoint global = event->globalPos();
    // A menu opened by key has no useful mouse position: it appears at the lower left of the
    // current row, or in the grid's top left corner without one, and leaves the selection alone.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        const QRect rect = visualRect(currentIndex());
        global = viewport()->mapToGlobal(rect.isValid() ? rect.bottomLeft() : QPoint(0, 0));
    } else {
        // The menu acts on the row under the mouse unless it is selected
        // already.
        const QModelIndex index = indexAt(viewport()->mapFromGlobal(global));
        if (index.isValid() && !selectionModel()->isRowSelected(index.row(), QModelIndex()))
            selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    event->accept();
    ShowDashboardMenu(global);
}

void CMainMailReportCtrl::ShowDashboardMenu(const QPoint& globalPos)
{
    CContextMenuManager& menus = CContextMenuManager::Instance();
    // Registers the menus if that has not happened yet. If the mail menu is unknown even then,
    // nothing is shown.
    if (!menus.Items(IDR_POPUP_MAIL))
        RegisterOrganizerContextMenus(menus);
    const std::vector<ContextMenuItem>* items = menus.Items(IDR_POPUP_MAIL);
    if (!items)
        return;
    MenuChoiceRequest request;
    request.hasPosition = true;
    request.x = globalPos.x();
    request.y = globalPos.y();
    request.owner = this;
    for (const ContextMenuItem& item : *items) {
        MenuChoiceItem choice;
        choice.id = item.id;
        choice.text = CString(item.text);
        // Id 0 is no command, so the check is not asked about it; a choice of 0 is ignored below.
        choice.enabled = item.id == 0 || !m_commandEnabled || m_commandEnabled(item.id);
        request.items.push_back(choice);
    }
    // The page may be rebuilt while the menu is open (a command finished):
    // this grid is then gone.
    const QPointer<CMainMailReportCtrl> self(this);
    const int chosen = ChooseMenuItem(request);
    if (!self)
        return;
    if (chosen != 0 && m_view)
        WindowHandle(m_view.data())
            .Post(UM_DASHBOARD_COMMAND, std::make_unique<QPointer<CMainMailReportCtrl>>(this),
                  static_cast<std::uintptr_t>(chosen));
}

// Rows come range by range as the selection holds them, which need not be by row number.
// Overlapping cells of a row can repeat it; CollectKeys drops the repeats.
std::vector<int> CMainMailReportCtrl::SelectedRowNumbers() const
{
    std::vector<int> rows;
    for (const QItemSelectionRange& range : selectionModel()->selection())
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.push_back(row);
    return rows;
}

std::vector<int> CMainMailReportCtrl::CollectKeys() const
{
    std::vector<int> keys;
    // Keeps the first occurrence of a key and its place. If the selected rows have keys 12 and 15
    // and the checked ones 15 and 9, the result is 12, 15, 9.
    const auto take = [&keys](int key) {
        if (key != 0 && std::find(keys.begin(), keys.end(), key) == keys.end())
            keys.push_back(key);
    };
    for (int row : SelectedRowNumbers())
        take(m_gridModel->KeyOfRow(row));
    const auto& rows = m_gridModel->Rows();
    for (const DashboardGridModelRow& row : rows)
        if (row.checked)
            take(row.key);
    // The current row counts only when neither the selection nor the check marks gave a key.
    if (keys.empty() && currentIndex().isValid())
        take(m_gridModel->KeyOfRow(currentIndex().row()));
    return keys;
}
