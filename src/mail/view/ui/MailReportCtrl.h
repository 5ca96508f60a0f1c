#pragma once

#include "platform/CString.h"

#include <QtCore/QItemSelection>
#include <QtCore/QPointer>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QTreeView>
#include <QtWidgets/QWidget>

#include <functional>
#include <vector>

class CMailReportModel;
class QComboBox;
class QListWidget;
struct MailGridRow;

// The header of the mail grid: a check box in the check column's section
// that checks or unchecks every row.
class CMailReportHeader final : public QHeaderView
{
    Q_OBJECT

public:
    explicit CMailReportHeader(QWidget* parent = nullptr);

    QRect CheckBoxRect(int logicalIndex) const;

Q_SIGNALS:
    void CheckAllClicked();

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent* event) override;
};

// The report grid of a mail list: one row per message with a check box, day
// or conversation groups, the program's list font and colours, and the mouse
// and keyboard behaviour of a message list. The owner defines the columns
// through the model's column table; the grid relies on columns 7 and 8
// holding dates when it groups.
class CMailReportCtrl : public QTreeView
{
    Q_OBJECT

public:
    explicit CMailReportCtrl(QWidget* parent = nullptr);
    ~CMailReportCtrl() override;

    CMailReportModel* Model() const { return m_model; }

    // The look of the program's report grids, then the mail list font.
    void ApplyMailListLook();
    void ApplyMailListFont();

    // Number of checked rows; read by the owners' enabling rules.
    int CheckedRowCount() const;
    // Whether the list itself lets painting through. updatesEnabled() also
    // reads false while a parent holds painting back for a moment (the view
    // stack does so while it switches pages); restoring that value would hold
    // the list back for good, so callers that pause painting restore this.
    bool OwnUpdatesEnabled() const { return !testAttribute(Qt::WA_ForceUpdatesDisabled); }

    // Re-sorts and regroups; check marks, selection, expansion and the
    // scroll position stay. The change (new rows, another grouping or sort)
    // runs inside one bulk insert, so it costs a single layout.
    void RefreshLayoutKeepingChecks(const std::function<void()>& change = {});
    void SetCheckedRows(const std::vector<MailGridRow*>& rows, bool redraw = true);
    void ClearCheckedRows(bool redraw = true);
    void SelectRows(const std::vector<MailGridRow*>& rows, bool redraw = true);
    void OnCheckAllClick();
    void OnRowCheckClick(MailGridRow* row);

    // Groups by the column (-1 none) and sorts; groups are expanded.
    void GroupByColumn(int column);
    void ExpandAllGroups();
    void CollapseAllGroups();

    // The focused row (null for none or a group row), and whether the
    // focused row is a group row.
    MailGridRow* FocusedRow() const;
    bool FocusedRowIsGroup() const;
    // The rows inside the selection, in display order.
    std::vector<MailGridRow*> SelectedRows() const;

    int VerticalScrollPos() const;
    void SetVerticalScrollPos(int position);

    // The group-by box (a column chooser for grouping) and the field chooser
    // (show or hide columns); the owner places the box above the grid.
    QWidget* GroupByBox() const { return m_groupByBox; }
    void SetGroupByBoxVisible(bool visible);
    bool IsGroupByBoxVisible() const;
    void SetFieldChooserVisible(bool visible);
    bool IsFieldChooserVisible() const;
    void SetColumnAutoResize(bool on);
    bool IsColumnAutoResize() const { return m_autoResize; }

    // The grid state under the name: column order, visibility and widths,
    // grouping and the choosers.
    void SaveGridState(const QString& name) const;
    bool LoadGridState(const QString& name);

Q_SIGNALS:
    void RowDoubleClicked(MailGridRow* row);
    void FocusedRowChanged();
    void CheckedRowCountChanged(int count);
    // The user chose a group column in the group-by box.
    void GroupColumnChosen(int column);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    bool event(QEvent* event) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    void OnGroupInserted(const QModelIndex& index);
    void SpanGroupRows();
    void UpdateCheckColumn();
    QItemSelection SelectionOf(const std::vector<MailGridRow*>& rows) const;
    void FillGroupByBox();
    void FillFieldChooser();

    CMailReportModel* m_model;
    CMailReportHeader* m_header;
    QPointer<QWidget> m_groupByBox; // placed by the owner, which may delete it first
    QComboBox* m_groupCombo = nullptr;
    QWidget* m_fieldChooser = nullptr;
    QListWidget* m_fieldList = nullptr;
    bool m_autoResize = true;
    // The column grouping hid, shown again when the grouping changes (-1: none).
    int m_columnHiddenByGrouping = -1;
};
