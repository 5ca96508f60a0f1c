/*
 * Shows records in a tree view, either as a flat list or under one group row per distinct value of
 * a chosen column. The grid owns the rows. Each rebuild sorts pointers to them, sorts those into
 * groups when a group column is set, and hands the result to a model that reads cells straight
 * through the pointers. The model must therefore get a new layout whenever the rows are replaced.
 * A new layout resets the view, which loses its selection, expansion and spanned rows, so the code
 * restores what it needs afterwards. Column widths are worked out last, from the titles, the cell
 * texts and the space available.
 */
#include "records/ui/RecordGrid.h"

#include "core/ui/CommandIds.h"
#include "platform/SettingsFile.h"
#include "platform/ui/CommandRouting.h"

#include <QtCore/QAbstractItemModel>
#include <QtCore/QSettings>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QFontMetrics>
#include <QtGui/QIcon>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionHeader>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <functional>
#include <map>

// The rows of a record grid, flat or under one group row per value of the
// group column. A top-level index carries 0 as its internal id; a row inside
// a group carries the group's position plus one.
class CRecordGridModel final : public QAbstractItemModel
{
public:
    // Members point into the grid's own rows and are not owned here; their order within the group
    // is the order they show in.
    struct Group
    {
        QString caption;
        std::vector<const RecordGridRow*> members;
    };

    explicit CRecordGridModel(const std::vector<RecordGridColumn>& columns, QObject* parent)
        : QAbstractItemModel(parent), m_columns(columns)
    {
        // One slot per column, so headerData can look up an icon by section without a size check;
        // a null icon means the column has none.
        m_icons.resize(columns.size());
    }

    // Swaps in a whole new layout at once. The pointers must stay valid until the next call,
    // because nothing is copied from the rows. In grouped mode the row counts and lookups go by
    // the groups and leave the flat list aside.
    void SetLayout(std::vector<const RecordGridRow*> flat, std::vector<Group> groups, bool grouped)
    {
        beginResetModel();
        m_flat = std::move(flat);
        m_groups = std::move(groups);
        m_grouped = grouped;
        endResetModel();
    }

    bool Grouped() const { return m_grouped; }
    const std::vector<Group>& Groups() const { return m_groups; }

    // The row behind an index; null for a group row.
    const RecordGridRow* RowOf(const QModelIndex& index) const
    {
        // An invalid index is accepted, so callers can pass on an empty selection without testing
        // it first.
        if (!index.isValid())
            return nullptr;
        if (!m_grouped)
            return index.row() < static_cast<int>(m_flat.size()) ? m_flat[static_cast<std::size_t>(index.row())]
                                                                 : nullptr;
        if (index.internalId() == 0)
            return nullptr;
        // The internal id is one above the group's position: a row with internal id 3 belongs to
        // m_groups[2]. The index must come from the current layout, since neither subscript is
        // checked here.
        const Group& group = m_groups[index.internalId() - 1];
        return group.members[static_cast<std::size_t>(index.row())];
    }
    bool IsGroup(const QModelIndex& index) const { return index.isValid() && m_grouped && index.internalId() == 0; }

    // Searches from the top and returns the first match in display order, in column 0. Rows that
    // stand for no record share id 0, so looking up 0 finds the first of those, if there is one.
    QModelIndex IndexOfId(int id) const
    {
        if (!m_grouped) {
            for (std::size_t i = 0; i < m_flat.size(); ++i)
                if (m_flat[i]->id == id)
                    return createIndex(static_cast<int>(i), 0, quintptr(0));
            return {};
        }
        for (std::size_t g = 0; g < m_groups.size(); ++g)
            for (std::size_t i = 0; i < m_groups[g].members.size(); ++i)
                if (m_groups[g].members[i]->id == id)
                    return createIndex(static_cast<int>(i), 0, quintptr(g + 1));
        return {};
    }

    void SetIcon(int column, const QIcon& icon)
    {
        // The column is not range-checked here; SetHeaderIcon does that before calling.
        m_icons[static_cast<std::size_t>(column)] = icon;
        Q_EMIT headerDataChanged(Qt::Horizontal, column, column);
    }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override
    {
        if (row < 0 || column < 0 || column >= columnCount())
            return {};
        // Without a parent the index is top-level: a group row when grouped, otherwise a plain
        // row. Both carry internal id 0, and IsGroup tells them apart by m_grouped.
        if (!parent.isValid())
            return row < rowCount() ? createIndex(row, column, quintptr(0)) : QModelIndex();
        // Only group rows have children, so the tree is never more than two levels deep.
        if (!IsGroup(parent))
            return {};
        const Group& group = m_groups[static_cast<std::size_t>(parent.row())];
        return row < static_cast<int>(group.members.size())
                   ? createIndex(row, column, quintptr(static_cast<std::size_t>(parent.row()) + 1))
                   : QModelIndex();
    }
    QModelIndex parent(const QModelIndex& child) const override
    {
        // Flat rows and group rows have no parent. For a row inside a group the parent is rebuilt
        // from the internal id alone: 3 gives the group at row 2, in column 0, because Qt expects
        // parents to be in the first column.
        if (!child.isValid() || !m_grouped || child.internalId() == 0)
            return {};
        return createIndex(static_cast<int>(child.internalId() - 1), 0, quintptr(0));
    }
    int rowCount(const QModelIndex& parent = {}) const override
    {
        if (!parent.isValid())
            return static_cast<int>(m_grouped ? m_groups.size() : m_flat.size());
        // Qt's convention is that children hang under column 0 only; answering for other columns
        // would make the same rows appear under several parents.
        if (parent.column() != 0 || !IsGroup(parent))
            return 0;
        return static_cast<int>(m_groups[static_cast<std::size_t>(parent.row())].members.size());
    }
    int columnCount(const QModelIndex& = {}) const override { return static_cast<int>(m_columns.size()); }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid())
            return {};
        if (IsGroup(index)) {
            // A group row has text in its first column only; the grid spans that column over the
            // whole width.
            if (index.column() != 0)
                return {};
            if (role == Qt::DisplayRole)
                return m_groups[static_cast<std::size_t>(index.row())].caption;
            if (role == Qt::FontRole) {
                QFont font;
                font.setBold(true);
                return font;
            }
            return {};
        }
        const RecordGridRow* row = RowOf(index);
        // The tooltip repeats the cell's text, which lets a cut-off cell still be read in full.
        if (!row || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
            return {};
        // A row may have fewer cells than there are columns; the missing ones show as empty.
        const auto column = static_cast<std::size_t>(index.column());
        return column < row->cells.size() ? row->cells[column] : QVariant();
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
            return {};
        const auto column = static_cast<std::size_t>(section);
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
            return m_columns[column].title;
        if (role == Qt::DecorationRole && !m_icons[column].isNull())
            return m_icons[column];
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        // Group rows can be selected like record rows, so code that reads the selection has to
        // allow for them.
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

private:
    std::vector<RecordGridColumn> m_columns;
    std::vector<QIcon> m_icons;
    // Borrowed pointers into the grid's rows; the grid clears them in its destructor before the
    // rows go.
    std::vector<const RecordGridRow*> m_flat;
    std::vector<Group> m_groups;
    bool m_grouped = false;
};

namespace {

QString RecordGridStateKey(const QString& name, const char* value)
{
    // The slash makes the name a QSettings group, so with the name "Tasks" the sort column is kept
    // under "Tasks/SortColumn".
    return name + QLatin1Char('/') + QLatin1String(value);
}

// Numbers by value, texts without regard to case; false when equal.
int CompareRecordGridCells(const QVariant& a, const QVariant& b)
{
    // Returns a negative, zero or positive number. Two cells compare by number only when both are
    // stored as int, which puts 9 before 10; any other pair compares as text, which puts "10"
    // before "9". A column meant to sort by number must therefore hold int in each of its cells.
    if (a.typeId() == QMetaType::Int && b.typeId() == QMetaType::Int)
        return a.toInt() < b.toInt() ? -1 : (a.toInt() > b.toInt() ? 1 : 0);
    return a.toString().compare(b.toString(), Qt::CaseInsensitive);
}

// A row that stands for no record and has text in its first cell only.
bool IsNoteRow(const RecordGridRow& row)
{
    // The test for an empty row comes first because front() and begin() + 1 need at least one
    // cell. A row with id 0 and the cells "No contacts found", "", "" passes; so does one with a
    // single non-empty cell, as there is nothing after it to check.
    if (row.id != 0 || row.cells.empty() || row.cells.front().toString().isEmpty())
        return false;
    return std::all_of(row.cells.begin() + 1, row.cells.end(),
                       [](const QVariant& cell) { return cell.toString().isEmpty(); });
}

} // namespace

CRecordGrid::CRecordGrid(const std::vector<RecordGridColumn>& columns, QWidget* parent)
    : QWidget(parent), m_columns(columns)
{
    m_groupByBox = new QWidget(this);
    m_groupByBox->setObjectName(QStringLiteral("RecordGroupByBox"));
    auto* boxLayout = new QHBoxLayout(m_groupByBox);
    boxLayout->setContentsMargins(6, 3, 6, 3);
    boxLayout->addWidget(new QLabel(tr("Group by:"), m_groupByBox));
    m_groupCombo = new QComboBox(m_groupByBox);
    m_groupCombo->setObjectName(QStringLiteral("RecordGroupColumn"));
    boxLayout->addWidget(m_groupCombo);
    boxLayout->addStretch(1);
    FillGroupCombo();
    // The activated signal comes from the user's choice and not from setCurrentIndex, so
    // SetGroupColumn can move the box to the right entry without calling itself again. The entry's
    // data holds the column number, which can differ from its position.
    connect(m_groupCombo, &QComboBox::activated, this,
            [this](int index) { SetGroupColumn(m_groupCombo->itemData(index).toInt()); });
    m_groupByBox->hide();

    m_model = new CRecordGridModel(m_columns, this);
    m_view = new QTreeView(this);
    m_view->setObjectName(QStringLiteral("RecordGridView"));
    m_view->setModel(m_model);
    m_view->setRootIsDecorated(false);
    // Lets the view take one row's height for all of them instead of measuring each, which matters
    // for long lists.
    m_view->setUniformRowHeights(true);
    m_view->setAlternatingRowColors(true);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setAllColumnsShowFocus(true);
    m_view->setMouseTracking(true);
    // Keeps Qt from making context menu events out of right clicks and the menu key; eventFilter
    // watches the raw mouse and key events instead and emits ContextMenuRequested.
    m_view->setContextMenuPolicy(Qt::PreventContextMenu);
    m_view->viewport()->setAttribute(Qt::WA_Hover);
    m_view->installEventFilter(this);
    m_view->viewport()->installEventFilter(this);

    QHeaderView* header = m_view->header();
    header->setSectionsClickable(true);
    header->setSectionsMovable(true);
    header->setSortIndicatorShown(true);
    // Column -1 shows no marker, matching the initial m_sortColumn.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    // The last column must not stretch by itself, because ApplyResizeMode shares out the whole
    // width and the user may size the column when that is off.
    header->setStretchLastSection(false);
    header->setHighlightSections(false);
    for (int c = 0; c < ColumnCount(); ++c)
        header->resizeSection(c, m_columns[static_cast<std::size_t>(c)].width);
    connect(header, &QHeaderView::sectionClicked, this, &CRecordGrid::OnHeaderClicked);
    // Must come after setModel, which gives the view a new selection model; a connection made
    // earlier would be to an object no longer in use.
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this, &CRecordGrid::SelectionChanged);
    connect(m_view, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
        // A group row has no record behind it, so it is reported as id 0 with the group flag set.
        // A row that stands for no record also gives 0, but without the flag.
        const RecordGridRow* row = m_model->RowOf(index);
        Q_EMIT RowDoubleClicked(row ? row->id : 0, m_model->IsGroup(index));
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_groupByBox);
    layout->addWidget(m_view, 1);
    ApplyResizeMode();
}

CRecordGrid::~CRecordGrid()
{
    // Deleted while the grid is still whole, because the chooser's list has a handler that calls
    // back into the grid. The pointer is null if the chooser was never opened, and deleting null
    // does nothing.
    delete m_fieldChooser.data();
    // The model points into the rows, which go before the view does: a view
    // still shown lays itself out once more while it closes.
    m_model->SetLayout({}, {}, false);
}

void CRecordGrid::SetRows(std::vector<RecordGridRow> rows)
{
    // From here until Rebuild sets a new layout the model still points at the replaced rows, so
    // nothing that reads the model may come between these two lines.
    m_rows = std::move(rows);
    Rebuild();
}

std::vector<const RecordGridRow*> CRecordGrid::SortedRows() const
{
    std::vector<const RecordGridRow*> order;
    order.reserve(m_rows.size());
    for (const RecordGridRow& row : m_rows)
        order.push_back(&row);
    // When the owner sorts, or no valid sort column is set, the rows keep the order they were
    // given in.
    if (!m_ownerSorts && m_sortColumn >= 0 && m_sortColumn < ColumnCount()) {
        const auto column = static_cast<std::size_t>(m_sortColumn);
        std::stable_sort(order.begin(), order.end(), [&](const RecordGridRow* a, const RecordGridRow* b) {
            const QVariant left = column < a->cells.size() ? a->cells[column] : QVariant();
            const QVariant right = column < b->cells.size() ? b->cells[column] : QVariant();
            const int result = CompareRecordGridCells(left, right);
            // Descending order tests for greater instead of reversing an ascending result, so rows
            // with equal cells keep their given order in both directions.
            return m_sortAscending ? result < 0 : result > 0;
        });
    }
    return order;
}

void CRecordGrid::Rebuild()
{
    m_rebuilding = true;
    std::vector<const RecordGridRow*> order = SortedRows();
    std::vector<CRecordGridModel::Group> groups;
    // A group column outside the range simply means a flat list.
    const bool grouped = m_groupColumn >= 0 && m_groupColumn < ColumnCount();
    if (grouped) {
        const auto column = static_cast<std::size_t>(m_groupColumn);
        const QString title = m_columns[column].title;
        // Maps a value's lower-cased text to its group's position, so "Work" and "work" fall into
        // one group. Its caption takes the spelling of whichever row comes first in the sorted
        // order.
        std::map<QString, std::size_t> byKey;
        // Keeps the original value beside each group's position, because ordering groups by their
        // text would put 10 before 2 in a column of integers.
        std::vector<std::pair<QVariant, std::size_t>> keys;
        for (const RecordGridRow* row : order) {
            const QVariant value = column < row->cells.size() ? row->cells[column] : QVariant();
            const QString text = value.toString();
            const QString key = text.toLower();
            auto found = byKey.find(key);
            if (found == byKey.end()) {
                found = byKey.emplace(key, groups.size()).first;
                CRecordGridModel::Group group;
                group.caption = title + QStringLiteral(": ") + (text.isEmpty() ? tr("(none)") : text);
                groups.push_back(std::move(group));
                keys.emplace_back(value, groups.size() - 1);
            }
            // Rows arrive already sorted, so appending them keeps that order inside each group.
            groups[found->second].members.push_back(row);
        }
        // Groups by their value, in the sort's direction when it sorts by
        // the group column.
        std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
            const int result = CompareRecordGridCells(a.first, b.first);
            return (m_sortColumn == m_groupColumn && !m_sortAscending) ? result > 0 : result < 0;
        });
        std::vector<CRecordGridModel::Group> ordered;
        ordered.reserve(groups.size());
        // Each position occurs once in the keys, so no group is moved from twice.
        for (const auto& key : keys)
            ordered.push_back(std::move(groups[key.second]));
        groups = std::move(ordered);
    }
    // The pointers lead into m_rows and not into the local vectors, so moving the vectors leaves
    // them valid.
    m_model->SetLayout(std::move(order), std::move(groups), grouped);
    m_view->setRootIsDecorated(grouped);
    // The reset has dropped earlier spans and expansion, so both are set anew. Groups the user had
    // collapsed are therefore open again after each rebuild.
    if (grouped) {
        for (int g = 0; g < m_model->rowCount(); ++g)
            m_view->setFirstColumnSpanned(g, QModelIndex(), true);
        m_view->expandAll();
    } else {
        // A note in place of records ("No contacts found") reads across the
        // whole row instead of being cut off at its first column's edge.
        for (int r = 0; r < m_model->rowCount(); ++r)
            if (const RecordGridRow* row = m_model->RowOf(m_model->index(r, 0)); row && IsNoteRow(*row))
                m_view->setFirstColumnSpanned(r, QModelIndex(), true);
    }
    m_rebuilding = false;
    // The cached text widths belong to the old rows and must be dropped before ApplyResizeMode
    // asks for them. The spans have to be in place by now too, because measuring skips spanned
    // rows.
    m_contentWidthsValid = false;
    ApplyResizeMode();
}

std::vector<int> CRecordGrid::DisplayedIds() const
{
    std::vector<int> ids;
    // Follows the model's layout and not what is on screen, so rows in collapsed groups are
    // included. Rows that stand for no record appear as 0.
    if (m_model->Grouped()) {
        for (const auto& group : m_model->Groups())
            for (const RecordGridRow* row : group.members)
                ids.push_back(row->id);
        return ids;
    }
    for (int r = 0; r < m_model->rowCount(); ++r)
        if (const RecordGridRow* row = m_model->RowOf(m_model->index(r, 0)))
            ids.push_back(row->id);
    return ids;
}

void CRecordGrid::SetSortMarker(int column, bool ascending)
{
    // Records the order and paints the marker but does not sort; the new order takes effect at the
    // next Rebuild.
    m_sortColumn = column;
    m_sortAscending = ascending;
    m_view->header()->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void CRecordGrid::OnHeaderClicked(int column)
{
    // The marker is put back before the signal goes out, so an owner that calls SetSortMarker from
    // its handler has the last word.
    if (m_ownerSorts) {
        // The header flipped its marker itself; the owner sets the real one.
        m_view->header()->setSortIndicator(m_sortColumn, m_sortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
        Q_EMIT SortRequested(column);
        return;
    }
    // Clicking the current sort column reverses it; a different column starts ascending.
    const bool ascending = column == m_sortColumn ? !m_sortAscending : true;
    // Read before the rebuild, whose reset clears the selection. Ids of 0 are not restored, as
    // they cannot tell a group row, a row without a record and no selection apart.
    const int selected = SelectedId();
    SetSortMarker(column, ascending);
    Rebuild();
    if (selected > 0)
        SelectId(selected);
}

namespace {

QModelIndex RecordGridSelectedIndex(const QTreeView* view)
{
    // Single selection mode allows one row at most, and selectedRows gives its index in column 0.
    // With nothing selected the result is an invalid index, which the model's RowOf and IsGroup
    // both accept.
    const QModelIndexList rows = view->selectionModel()->selectedRows();
    return rows.isEmpty() ? QModelIndex() : rows.front();
}

} // namespace

int CRecordGrid::SelectedId() const
{
    const RecordGridRow* row = m_model->RowOf(RecordGridSelectedIndex(m_view));
    return row ? row->id : 0;
}

bool CRecordGrid::SelectedIsGroup() const
{
    return m_model->IsGroup(RecordGridSelectedIndex(m_view));
}

bool CRecordGrid::HasSelectedRow() const
{
    // Differs from testing SelectedId: a selected row that stands for no record counts here
    // although its id is 0.
    return m_model->RowOf(RecordGridSelectedIndex(m_view)) != nullptr;
}

QString CRecordGrid::SelectedCellText(int column) const
{
    const RecordGridRow* row = m_model->RowOf(RecordGridSelectedIndex(m_view));
    if (!row || column < 0 || column >= static_cast<int>(row->cells.size()))
        return {};
    return row->cells[static_cast<std::size_t>(column)].toString();
}

bool CRecordGrid::SelectId(int id)
{
    const QModelIndex index = m_model->IndexOfId(id);
    if (!index.isValid())
        return false;
    m_view->setCurrentIndex(index);
    // Selects the full row explicitly, because selectedRows, which the selection getters rely on,
    // reports only rows selected across all their columns.
    m_view->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_view->scrollTo(index);
    return true;
}

void CRecordGrid::ClearSelection()
{
    m_view->selectionModel()->clearSelection();
}

void CRecordGrid::SetColumnHidden(int column, bool hidden)
{
    // Leaves the other widths as they are; a caller that wants the freed or needed space shared
    // out again must call ApplyResizeMode.
    m_view->header()->setSectionHidden(column, hidden);
}

bool CRecordGrid::IsColumnHidden(int column) const
{
    return m_view->header()->isSectionHidden(column);
}

void CRecordGrid::SetHeaderIcon(int column, const QIcon& icon)
{
    if (column >= 0 && column < ColumnCount())
        m_model->SetIcon(column, icon);
}

void CRecordGrid::SetGroupColumn(int column)
{
    // Any column out of range becomes -1, which turns grouping off.
    m_groupColumn = column >= 0 && column < ColumnCount() ? column : -1;
    // Internal columns are not listed in the box, so the search can fail for them; grouping by one
    // from code still works.
    const int index = m_groupCombo->findData(m_groupColumn);
    if (index >= 0)
        m_groupCombo->setCurrentIndex(index);
    Rebuild();
}

void CRecordGrid::ExpandAllGroups()
{
    m_view->expandAll();
}

void CRecordGrid::CollapseAllGroups()
{
    m_view->collapseAll();
}

void CRecordGrid::FillGroupCombo()
{
    m_groupCombo->clear();
    // Entry positions and column numbers drift apart once an internal column is skipped. With an
    // internal column 0 followed by two others, the entries carry -1, 1 and 2.
    m_groupCombo->addItem(tr("(none)"), -1);
    for (int c = 0; c < ColumnCount(); ++c)
        if (!m_columns[static_cast<std::size_t>(c)].internal)
            m_groupCombo->addItem(m_columns[static_cast<std::size_t>(c)].title, c);
}

void CRecordGrid::SetGroupByBoxVisible(bool visible)
{
    m_groupByBox->setVisible(visible);
}

bool CRecordGrid::IsGroupByBoxVisible() const
{
    // Asks for the box's own hidden flag. isVisible would also be false while the grid itself is
    // not on screen, and SaveState would then record the box as switched off.
    return !m_groupByBox->isHidden();
}

void CRecordGrid::FillFieldChooser()
{
    m_fieldList->clear();
    for (int c = 0; c < ColumnCount(); ++c) {
        if (m_columns[static_cast<std::size_t>(c)].internal)
            continue;
        auto* item = new QListWidgetItem(m_columns[static_cast<std::size_t>(c)].title, m_fieldList);
        item->setData(Qt::UserRole, c);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(IsColumnHidden(c) ? Qt::Unchecked : Qt::Checked);
    }
}

void CRecordGrid::SetFieldChooserVisible(bool visible)
{
    // The chooser is created the first time it is shown, so hiding one that never existed has
    // nothing to do.
    if (!m_fieldChooser) {
        if (!visible)
            return;
        m_fieldChooser = new QWidget(this, Qt::Tool);
        m_fieldChooser->setObjectName(QStringLiteral("RecordFieldChooser"));
        m_fieldChooser->setWindowTitle(tr("Field Chooser"));
        auto* layout = new QVBoxLayout(m_fieldChooser);
        m_fieldList = new QListWidget(m_fieldChooser);
        layout->addWidget(m_fieldList);
        connect(m_fieldList, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
            SetColumnHidden(item->data(Qt::UserRole).toInt(), item->checkState() != Qt::Checked);
            ApplyResizeMode();
        });
        m_fieldChooser->resize(180, 240);
        // Placed only on creation; later calls leave the window where the user moved it.
        m_fieldChooser->move(mapToGlobal(QPoint(width() / 2, 40)));
    }
    if (visible) {
        FillFieldChooser();
        m_fieldChooser->show();
        m_fieldChooser->raise();
    } else {
        m_fieldChooser->hide();
    }
}

bool CRecordGrid::IsFieldChooserVisible() const
{
    return m_fieldChooser && m_fieldChooser->isVisible();
}

void CRecordGrid::SetColumnAutoResize(bool on)
{
    // Switching this off leaves the widths as they stand, for the user to change from there.
    m_autoResize = on;
    ApplyResizeMode();
}

// Auto-sizing spreads the view's width over the columns shown, in the
// proportion of their first widths, but never makes a column narrower than
// its title. When the titles alone do not fit, each column takes its first
// width (or its title's, when wider) and the grid scrolls sideways.
// Otherwise the user sizes them.
void CRecordGrid::ApplyResizeMode()
{
    // Works in three steps: set a least width for each shown column, raise it by what the texts
    // lack, then share the viewport by weight without going below the least. The first widths
    // serve as weights, at least 1 each so that the divisions below never have a zero total.
    if (!m_autoResize)
        return;
    QHeaderView* header = m_view->header();
    const int available = m_view->viewport()->width();
    struct Shown
    {
        int column = 0;
        int weight = 0;
        int least = 0;
        bool atLeast = false;
    };
    std::vector<Shown> shown;
    int titles = 0;
    for (int c = 0; c < ColumnCount(); ++c) {
        if (header->isSectionHidden(c))
            continue;
        shown.push_back({c, std::max(1, m_columns[static_cast<std::size_t>(c)].width), TitleWidth(c), false});
        titles += shown.back().least;
    }
    // Also guarantees that shown.back() at the end has a column to return.
    if (available < 50 || shown.empty())
        return;
    // A column also keeps what its texts take (up to its first width): a
    // date or a name is not cut while an empty column or a long subject has
    // width to spare. Without room for all of that, the room beyond the
    // titles goes to the cut texts in proportion to what they lack.
    const std::vector<int>& contents = ContentWidths();
    int lacking = 0;
    std::vector<int> lack(shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const int content = contents[static_cast<std::size_t>(shown[i].column)];
        // Take first widths 100 and 300, titles 60 and 80, texts 90 and 500. The columns lack
        // min(100, 90) - 60 = 30 and min(300, 500) - 80 = 220, together 250.
        lack[i] = std::max(0, std::min(shown[i].weight, content) - shown[i].least);
        lacking += lack[i];
    }
    // Continuing with a viewport of 265, the titles leave 125 for the 250 lacking, so the columns
    // gain 15 and 110 and their least widths become 75 and 190. Rounding down keeps the sum of the
    // least widths within the viewport.
    const int room = available - titles;
    if (room > 0 && lacking > 0)
        for (std::size_t i = 0; i < shown.size(); ++i)
            shown[i].least +=
                lacking <= room ? lack[i] : static_cast<int>(static_cast<long long>(lack[i]) * room / lacking);
    if (titles > available) {
        for (const Shown& s : shown)
            header->resizeSection(s.column, std::max(s.weight, s.least));
        return;
    }
    // Columns whose share would not hold their title keep their title's
    // width; the others share what is left.
    int left = available;
    int weights = 0;
    // Fixes one column per pass and then starts over, because each fixed column changes what is
    // left for the others. With least widths 75 and 190 in 265, the first share is 100 * 265 / 400
    // = 66, below 75, so that column is fixed; the second then gets all of the remaining 190. Each
    // repeat fixes another column, so the loop ends.
    for (bool again = true; again;) {
        again = false;
        left = available;
        weights = 0;
        for (const Shown& s : shown) {
            if (s.atLeast)
                left -= s.least;
            else
                weights += s.weight;
        }
        for (Shown& s : shown) {
            // The division is sound because a column not yet fixed has added its own weight to the
            // total. The product is taken in 64 bits so that large widths cannot overflow.
            if (!s.atLeast && static_cast<long long>(s.weight) * left / weights < s.least) {
                s.atLeast = true;
                again = true;
                break;
            }
        }
    }
    int given = 0;
    for (const Shown& s : shown) {
        const int size =
            s.atLeast || weights == 0 ? s.least : static_cast<int>(static_cast<long long>(s.weight) * left / weights);
        header->resizeSection(s.column, size);
        given += size;
    }
    // Whole-number division can leave a few pixels over: three equal columns in 500 get 166 each,
    // and the last takes the remaining 2. Last means the highest column number, wherever the user
    // has dragged it.
    if (given < available)
        header->resizeSection(shown.back().column, header->sectionSize(shown.back().column) + available - given);
}

// The width the widest text of each column's first rows takes in a cell;
// notes and group captions, which span the row, are not counted. Measured
// once a reload, not at every resize, and again when the font changes.
const std::vector<int>& CRecordGrid::ContentWidths()
{
    // The returned reference is to the cache itself, so its contents change at the next measuring.
    if (m_contentWidthsValid && m_measuredFont == m_view->font())
        return m_contentWidths;
    m_measuredFont = m_view->font();
    m_contentWidthsValid = true;
    m_contentWidths.assign(static_cast<std::size_t>(ColumnCount()), 0);
    const QFontMetrics metrics(m_measuredFont);
    const int padding = 2 * m_view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_view) + 8;
    int looked = 0;
    // Held in a std::function because it calls itself for the rows of each group. The limit of 300
    // rows counts over all groups together and not per group, which bounds the cost for long
    // lists.
    const std::function<void(const QModelIndex&)> visit = [&](const QModelIndex& parent) {
        for (int r = 0; r < m_model->rowCount(parent) && looked < 300; ++r) {
            const QModelIndex first = m_model->index(r, 0, parent);
            if (m_model->hasChildren(first)) {
                visit(first);
                continue;
            }
            ++looked;
            if (m_view->isFirstColumnSpanned(r, parent))
                continue;
            // Hidden columns are measured too, so showing one later needs no new measuring.
            for (int c = 0; c < ColumnCount(); ++c) {
                const QString text = m_model->index(r, c, parent).data(Qt::DisplayRole).toString();
                int& widest = m_contentWidths[static_cast<std::size_t>(c)];
                if (!text.isEmpty())
                    widest = std::max(widest, metrics.horizontalAdvance(text) + padding);
            }
        }
    };
    visit(QModelIndex());
    return m_contentWidths;
}

// The width a column's title takes in the header, room for the sort marker
// included (any column can come to carry it).
int CRecordGrid::TitleWidth(int column) const
{
    QHeaderView* header = m_view->header();
    QStyleOptionHeader option;
    option.initFrom(header);
    option.orientation = Qt::Horizontal;
    option.section = column;
    option.text = m_model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    option.icon = qvariant_cast<QIcon>(m_model->headerData(column, Qt::Horizontal, Qt::DecorationRole));
    option.iconAlignment = Qt::AlignVCenter;
    // Set for each column whether it is sorted or not, so that moving the marker does not change
    // any widths.
    option.sortIndicator = QStyleOptionHeader::SortDown;
    // Asks the style for the size instead of adding up text and margins, so the result matches how
    // the header is drawn under that style.
    const QSize size = header->style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), header);
    return std::max(16, size.width());
}

void CRecordGrid::AddChooserCommands(CCommandMap& commands)
{
    // Each command flips the current state and its update handler reads that state back, so the
    // check mark also follows changes made elsewhere. The handlers hold a pointer to this grid and
    // must not run after it is gone.
    commands.On(ID_GRID_COLUMN_AUTO_RESIZE, [this]() { SetColumnAutoResize(!IsColumnAutoResize()); });
    commands.OnUpdate(ID_GRID_COLUMN_AUTO_RESIZE, [this](CCmdUI& ui) { ui.SetCheck(IsColumnAutoResize() ? 1 : 0); });
    commands.On(ID_GRID_FIELD_CHOOSER, [this]() { SetFieldChooserVisible(!IsFieldChooserVisible()); });
    commands.OnUpdate(ID_GRID_FIELD_CHOOSER, [this](CCmdUI& ui) { ui.SetCheck(IsFieldChooserVisible() ? 1 : 0); });
    commands.On(ID_GRID_GROUP_BOX, [this]() { SetGroupByBoxVisible(!IsGroupByBoxVisible()); });
    commands.OnUpdate(ID_GRID_GROUP_BOX, [this](CCmdUI& ui) { ui.SetCheck(IsGroupByBoxVisible() ? 1 : 0); });
}

void CRecordGrid::SaveState(const QString& name) const
{
    std::unique_ptr<QSettings> settings = OpenSettings();
    if (!settings)
        return;
    // The header's own state covers widths, order, visibility and sort marker in one block of
    // bytes. The remaining values are the grid's fields, which the header knows nothing of.
    settings->setValue(RecordGridStateKey(name, "Header"), m_view->header()->saveState());
    settings->setValue(RecordGridStateKey(name, "SortColumn"), m_sortColumn);
    settings->setValue(RecordGridStateKey(name, "SortAscending"), m_sortAscending);
    settings->setValue(RecordGridStateKey(name, "GroupColumn"), m_groupColumn);
    settings->setValue(RecordGridStateKey(name, "GroupByBox"), IsGroupByBoxVisible());
    settings->setValue(RecordGridStateKey(name, "FieldChooser"), IsFieldChooserVisible());
    settings->setValue(RecordGridStateKey(name, "AutoResize"), m_autoResize);
}

bool CRecordGrid::LoadState(const QString& name)
{
    std::unique_ptr<QSettings> settings = OpenSettings();
    if (!settings)
        return false;
    const QByteArray state = settings->value(RecordGridStateKey(name, "Header")).toByteArray();
    // The header state doubles as the sign that something was saved; without it the grid is left
    // untouched.
    if (state.isEmpty())
        return false;
    // Hidden columns stay as the owner set them; the rest comes back.
    std::vector<bool> hidden;
    // Notes only internal columns that are hidden now, since restoreState may bring them back into
    // view. The other columns take their saved visibility.
    for (int c = 0; c < ColumnCount(); ++c)
        hidden.push_back(m_columns[static_cast<std::size_t>(c)].internal && IsColumnHidden(c));
    const bool restored = m_view->header()->restoreState(state);
    for (int c = 0; c < ColumnCount(); ++c)
        if (hidden[static_cast<std::size_t>(c)])
            SetColumnHidden(c, true);
    m_autoResize = settings->value(RecordGridStateKey(name, "AutoResize"), true).toBool();
    SetGroupByBoxVisible(settings->value(RecordGridStateKey(name, "GroupByBox"), false).toBool());
    m_groupColumn = settings->value(RecordGridStateKey(name, "GroupColumn"), -1).toInt();
    // A saved column can lie beyond the present columns if the grid now has fewer; grouping is
    // then turned off.
    if (m_groupColumn >= ColumnCount())
        m_groupColumn = -1;
    // Sets the box directly instead of going through SetGroupColumn, which would rebuild before
    // the sort order is known.
    const int groupIndex = m_groupCombo->findData(m_groupColumn);
    if (groupIndex >= 0)
        m_groupCombo->setCurrentIndex(groupIndex);
    // An owner that sorts delivers its rows in its own order, so the saved sort column is not
    // taken over. Otherwise this brings the fields and the header's marker into step.
    if (!m_ownerSorts) {
        const int sortColumn = settings->value(RecordGridStateKey(name, "SortColumn"), -1).toInt();
        SetSortMarker(sortColumn >= 0 && sortColumn < ColumnCount() ? sortColumn : -1,
                      settings->value(RecordGridStateKey(name, "SortAscending"), true).toBool());
    }
    if (settings->value(RecordGridStateKey(name, "FieldChooser"), false).toBool())
        SetFieldChooserVisible(true);
    // Applies the grouping and sort read above in one go. With auto-sizing on, it also replaces
    // the restored widths by ones that fit the present viewport.
    Rebuild();
    // A false result can come from the header alone; the other settings have been applied by then.
    return restored;
}

bool CRecordGrid::eventFilter(QObject* watched, QEvent* event)
{
    // The viewport already has its new width when this event arrives. The event is passed on, so
    // the view still handles the resize itself.
    if (watched == m_view->viewport() && event->type() == QEvent::Resize)
        ApplyResizeMode();
    if (watched == m_view->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Waits for the release because the view has handled the press by then and the selection
        // can follow the click before the owner builds its menu. Returning true keeps the release
        // from the view.
        if (mouse->button() == Qt::RightButton) {
            Q_EMIT ContextMenuRequested(mouse->globalPosition().toPoint(), false);
            return true;
        }
    }
    if (watched == m_view && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Shift+F10 is the usual keyboard alternative to the menu key. There is no mouse position
        // to use, so the middle of the view is reported.
        if (key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier)) {
            Q_EMIT ContextMenuRequested(m_view->mapToGlobal(m_view->rect().center()), true);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
