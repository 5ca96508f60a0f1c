#pragma once

#include "mail/ui/MailPublic.h"

#include <QtCore/QAbstractTableModel>
#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtWidgets/QStyledItemDelegate>

#include <functional>
#include <vector>

// The grids of the Home view. They are mail report grids (the program's
// list font, look and keyboard), but show the dashboard's own columns:
// Status, Task, Due for tasks; Status, Appointment, Start for the calendar;
// Status, From, Subject, Date for an account's inbox. The last column,
// "Command", is hidden and holds the row's item key.

// Whether a mail row's subject is unread (the subject cell's role).
constexpr int kDashboardUnreadRole = Qt::UserRole + 40;
// The row's item key (any cell).
constexpr int kDashboardKeyRole = Qt::UserRole + 41;

struct DashboardGridColumn
{
    const wchar_t* name;
    int width; // 0: hidden
};

struct DashboardGridModelRow
{
    QStringList cells; // every column but Command
    int key = 0;
    bool unread = false;
    bool checked = false;
};

class CDashboardGridModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    CDashboardGridModel(std::vector<DashboardGridColumn> columns, bool checkable, QObject* parent = nullptr);

    void SetRows(std::vector<DashboardGridModelRow> rows);
    const std::vector<DashboardGridModelRow>& Rows() const { return m_rows; }
    const std::vector<DashboardGridColumn>& Columns() const { return m_columns; }
    int CommandColumn() const { return static_cast<int>(m_columns.size()) - 1; }
    int KeyOfRow(int row) const;

    // Check marks exactly on these rows.
    void SetCheckedRows(const std::vector<int>& rows);
    void SetHotRow(int row); // -1: none
    int HotRow() const { return m_hotRow; }
    void SetHotColor(const QColor& color) { m_hotColor = color; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void RowChanged(int row);

    std::vector<DashboardGridColumn> m_columns;
    std::vector<DashboardGridModelRow> m_rows;
    bool m_checkable;
    int m_hotRow = -1;
    QColor m_hotColor{205, 229, 248};
};

// Draws the subject of an unread message in bold.
class CDashboardMailSubjectItem final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

class CMainMailReportCtrl final : public CMailReportCtrl
{
    Q_OBJECT

public:
    enum class Kind { Tasks, Calendar, Mail };

    // view: the window that takes the grid's open and command messages.
    CMainMailReportCtrl(Kind kind, int gridId, QObject* view, QWidget* parent = nullptr);
    ~CMainMailReportCtrl() override;

    Kind GetKind() const { return m_kind; }
    int GetGridId() const { return m_gridId; }
    CDashboardGridModel* GridModel() const { return m_gridModel; }
    bool OpensOnSingleClick() const { return m_openOnSingleClick; }
    bool HasContextMenu() const { return m_contextMenu; }
    // Whether a command of the menu can run now (the view disables its mail
    // commands while one is running).
    void SetCommandEnabledCheck(std::function<bool(int id)> check) { m_commandEnabled = std::move(check); }

    // The keys of the selected rows (in the order of the selection's
    // ranges, each range top to bottom), then of the checked rows; each
    // once, 0 left out; the current row's when nothing else.
    std::vector<int> CollectKeys() const;
    // Row numbers in the grid's order.
    std::vector<int> SelectedRowNumbers() const;
    // The look of the program's report grids, for the current palette.
    void ApplyReportGridStyle();
    // Shows the mail menu at a global point and posts the chosen command.
    void ShowDashboardMenu(const QPoint& globalPos);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // A grid narrower than its columns narrows its date and text columns
    // (down to a floor each), so that the date column stays in view.
    void FitColumns();
    int KeyAt(const QPoint& point) const;
    void PostOpen(int key) const;

    Kind m_kind;
    int m_gridId;
    QPointer<QObject> m_view;
    CDashboardGridModel* m_gridModel;
    std::function<bool(int id)> m_commandEnabled;
    bool m_openOnSingleClick = true;
    bool m_contextMenu = false;
};
