#pragma once

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtGui/QFont>
#include <QtWidgets/QTreeView>
#include <QtWidgets/QWidget>

#include <vector>

class QComboBox;
class QListWidget;
class CCommandMap;
class CRecordGridModel;

// One column of a record grid.
struct RecordGridColumn
{
    QString title;
    int width = 100;
    // Never offered by the field chooser (an id column).
    bool internal = false;
};

// One row: its cells (texts, or integers where the column sorts by number)
// and the record id it stands for (0: a row that is no record).
struct RecordGridRow
{
    std::vector<QVariant> cells;
    int id = 0;
};

// The report grid of the task list, the password keeper and the address
// book: a list of rows under a header the user can sort by, resize and
// reorder, with an optional "group by" box above it, a field chooser that
// shows or hides columns, and column auto-sizing. The rows are the grid's
// own copy; the owner refills them from its store.
class CRecordGrid final : public QWidget
{
    Q_OBJECT

public:
    explicit CRecordGrid(const std::vector<RecordGridColumn>& columns, QWidget* parent = nullptr);
    ~CRecordGrid() override;

    QTreeView* View() const { return m_view; }
    int ColumnCount() const { return static_cast<int>(m_columns.size()); }

    // Replaces every row; they show in the given order unless the user
    // sorted by a column (the grid sorts them then) or grouped them.
    void SetRows(std::vector<RecordGridRow> rows);
    const std::vector<RecordGridRow>& Rows() const { return m_rows; }
    // The record rows in the order shown (group rows left out).
    std::vector<int> DisplayedIds() const;

    // When the owner sorts: a header click only reports the column
    // (SortRequested) and the grid shows the marker the owner gives.
    void SetOwnerSorts(bool ownerSorts) { m_ownerSorts = ownerSorts; }
    void SetSortMarker(int column, bool ascending);
    int SortColumn() const { return m_sortColumn; }
    bool SortAscending() const { return m_sortAscending; }

    // The selected row: its id (0 for none, a group row or a row that is no
    // record), whether a group row is selected, and its cell texts.
    int SelectedId() const;
    bool SelectedIsGroup() const;
    QString SelectedCellText(int column) const;
    bool HasSelectedRow() const;
    // Selects the first row with the id and scrolls to it; false when none.
    bool SelectId(int id);
    void ClearSelection();

    void SetColumnHidden(int column, bool hidden);
    bool IsColumnHidden(int column) const;
    void SetHeaderIcon(int column, const QIcon& icon);

    void SetGroupColumn(int column); // -1: no groups
    int GroupColumn() const { return m_groupColumn; }
    void ExpandAllGroups();
    void CollapseAllGroups();

    void SetGroupByBoxVisible(bool visible);
    bool IsGroupByBoxVisible() const;
    void SetFieldChooserVisible(bool visible);
    bool IsFieldChooserVisible() const;
    void SetColumnAutoResize(bool on);
    bool IsColumnAutoResize() const { return m_autoResize; }

    // The commands of the grid's owner that switch the column auto-sizing,
    // the field chooser and the group-by box, checked while they are on.
    void AddChooserCommands(CCommandMap& commands);

    // The header (widths, order, hidden columns, sort), the grouping and the
    // choosers under the settings group; false when nothing was saved.
    void SaveState(const QString& name) const;
    bool LoadState(const QString& name);

Q_SIGNALS:
    void SelectionChanged();
    // A double click on a row (group rows report isGroup).
    void RowDoubleClicked(int id, bool isGroup);
    // A header click when the owner sorts.
    void SortRequested(int column);
    // A right click (global position) or the menu key (fromKeyboard).
    void ContextMenuRequested(const QPoint& globalPos, bool fromKeyboard);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Rebuild();
    std::vector<const RecordGridRow*> SortedRows() const;
    void OnHeaderClicked(int column);
    void FillGroupCombo();
    void FillFieldChooser();
    void ApplyResizeMode();
    int TitleWidth(int column) const;
    const std::vector<int>& ContentWidths();

    std::vector<RecordGridColumn> m_columns;
    std::vector<RecordGridRow> m_rows;
    CRecordGridModel* m_model = nullptr;
    QTreeView* m_view = nullptr;
    QWidget* m_groupByBox = nullptr;
    QComboBox* m_groupCombo = nullptr;
    QPointer<QWidget> m_fieldChooser;
    QListWidget* m_fieldList = nullptr;
    int m_groupColumn = -1;
    int m_sortColumn = -1;
    bool m_sortAscending = true;
    bool m_ownerSorts = false;
    bool m_autoResize = true;
    bool m_rebuilding = false;
    std::vector<int> m_contentWidths;
    QFont m_measuredFont;
    bool m_contentWidthsValid = false;
};
