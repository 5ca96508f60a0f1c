/*
 * Drives the message list: a tree view whose model supplies rows and groups, and a header that
 * draws one check box for the whole list. User input either changes the model directly, as check
 * marks do, or leaves as a signal or command for the owner, as double clicks, group choices and
 * the Delete key do. The model answers with resets and count changes, which reopen groups and
 * repaint the header. Code that disturbs the layout first notes selection, closed groups and
 * scroll position and puts them back afterwards, because a model reset loses them. The column
 * layout and chooser state are written to and read from the settings under a name given by the
 * caller.
 */
#include "mail/view/ui/MailReportCtrl.h"

#include "core/ApplicationDefaults.h"
#include "core/ui/OrganizerView.h"
#include "mail/view/MailRowBuilding.h"
#include "mail/view/ui/MailReportModel.h"
#include "mail/view/ui/MailCommandIds.h"
#include "platform/SettingsFile.h"
#include "platform/ui/ApplicationLooks.h"
#include "platform/ui/CommandRouting.h"

#include <QtCore/QSet>
#include <QtCore/QSettings>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyleOptionButton>
#include <QtWidgets/QVBoxLayout>

namespace {

QIcon PaperClipIcon()
{
    QPixmap pixmap(16, 16);
    // A new pixmap starts with undefined contents, so it has to be cleared before anything is
    // drawn on it.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x60, 0x60, 0x68), 1.4));
    p.drawRoundedRect(QRectF(5, 1.5, 6, 13), 3, 3);
    p.drawLine(QPointF(8, 4.5), QPointF(8, 11));
    return QIcon(pixmap);
}

QIcon FlagIcon()
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x50, 0x50, 0x50), 1.2));
    p.drawLine(QPointF(4, 2), QPointF(4, 15));
    QPainterPath flag;
    flag.moveTo(4.5, 2.5);
    flag.lineTo(13, 5);
    flag.lineTo(4.5, 8.5);
    flag.closeSubpath();
    p.fillPath(flag, QColor(0xD0, 0x20, 0x20));
    return QIcon(pixmap);
}

// Joins the two parts with a slash, which QSettings treats as a group separator: name "Inbox" and
// value "Header" give "Inbox/Header", so each grid keeps its entries in a group of its own.
QString StateKey(const QString& name, const char* value)
{
    return name + QLatin1Char('/') + QLatin1String(value);
}

} // namespace

// --- Header -----------------------------------------------------------------------

CMailReportHeader::CMailReportHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent)
{
    setObjectName(QStringLiteral("MailReportHeader"));
    setSectionsClickable(true);
    setSectionsMovable(true);
    setHighlightSections(false);
}

// The box in viewport coordinates, 4 pixels into the section and centred in height: a 24 pixel
// header with a 13 pixel indicator puts it at y = (24 - 13) / 2 = 5. Mouse presses are tested
// against this rectangle.
QRect CMailReportHeader::CheckBoxRect(int logicalIndex) const
{
    const int w = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this);
    const int h = style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, this);
    const int x = sectionViewportPosition(logicalIndex) + 4;
    return QRect(x, (height() - h) / 2, w, h);
}

void CMailReportHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    // The style's header drawing ends by setting the clip it found; with no
    // clip set before, that clip is empty and would hide the box.
    painter->save();
    QHeaderView::paintSection(painter, rect, logicalIndex);
    painter->restore();
    const auto* m = qobject_cast<const CMailReportModel*>(model());
    if (!m || logicalIndex != m->CheckColumn())
        return;
    QStyleOptionButton option;
    option.initFrom(this);
    option.rect = CheckBoxRect(logicalIndex);
    // Painting goes by the rectangle handed in, with the same 4 pixel inset that CheckBoxRect
    // uses. Change the two together, or clicks will miss the drawn box.
    option.rect.moveLeft(rect.left() + 4);
    // Checked when every row is, partly when some are.
    const QStyle::State check = m->AllChecked()         ? QStyle::State_On
                                : m->CheckedCount() > 0 ? QStyle::State_NoChange
                                                        : QStyle::State_Off;
    option.state = QStyle::State_Enabled | check;
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, painter, this);
}

// A left press inside the box ends here. Without the base class seeing it, the header does not
// start a click or a drag, so ticking the box neither sorts by that column nor moves it.
void CMailReportHeader::mousePressEvent(QMouseEvent* event)
{
    const auto* m = qobject_cast<const CMailReportModel*>(model());
    if (m && event->button() == Qt::LeftButton && CheckBoxRect(m->CheckColumn()).contains(event->pos())) {
        Q_EMIT CheckAllClicked();
        // The signal is connected directly, so the rows have already changed when this repaint is
        // asked for.
        viewport()->update();
        return;
    }
    QHeaderView::mousePressEvent(event);
}

// --- Grid ---------------------------------------------------------------------------

CMailReportCtrl::CMailReportCtrl(QWidget* parent)
    : QTreeView(parent), m_model(new CMailReportModel(this)), m_header(new CMailReportHeader(this))
{
    setObjectName(QStringLiteral("MailReportCtrl"));
    setHeader(m_header);
    // The header gets its sections from the model, so this must come before the loop below that
    // sizes and hides them. It also comes before the modelReset connection: slots run in the order
    // of connecting, so the view handles a reset first and SpanGroupRows then expands the new
    // layout.
    setModel(m_model);
    // Lets the view measure one row and use that height for all, which keeps long lists fast.
    // Group rows and message rows must therefore stay equally high.
    setUniformRowHeights(true);
    setRootIsDecorated(true);
    setItemsExpandable(true);
    setExpandsOnDoubleClick(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAllColumnsShowFocus(true);
    setSortingEnabled(true);
    // With sorting already enabled, setting the indicator also sorts the model, so the list starts
    // with the newest messages on top.
    m_header->setSortIndicator(kMailColReceived, Qt::DescendingOrder);
    m_header->setStretchLastSection(false);
    m_header->setMinimumSectionSize(18);
    m_model->SetIcons(PaperClipIcon(), FlagIcon());
    for (int c = 0; c < kMailGridColumnCount; ++c) {
        const MailGridColumnInfo& info = GetMailGridColumnInfo(c);
        // The lower bound equals the minimum section size set above; a table width of 0 becomes
        // 18.
        m_header->resizeSection(c, std::max(info.initialWidth, 18));
        m_header->setSectionHidden(c, !info.initiallyShown);
        if (info.fixedWidth)
            m_header->setSectionResizeMode(c, QHeaderView::Fixed);
    }

    connect(m_header, &CMailReportHeader::CheckAllClicked, this, &CMailReportCtrl::OnCheckAllClick);
    connect(m_header, &QHeaderView::sectionMoved, this, &CMailReportCtrl::UpdateCheckColumn);
    connect(m_model, &CMailReportModel::GroupInserted, this, &CMailReportCtrl::OnGroupInserted);
    connect(m_model, &QAbstractItemModel::modelReset, this, &CMailReportCtrl::SpanGroupRows);
    // The header's box depends on how many rows are checked, so each change of the count repaints
    // it before the owner hears of it.
    connect(m_model, &CMailReportModel::CheckedCountChanged, this, [this](int count) {
        m_header->viewport()->update();
        Q_EMIT CheckedRowCountChanged(count);
    });

    // The group-by box: the column the rows are grouped by.
    m_groupByBox = new QWidget;
    m_groupByBox->setObjectName(QStringLiteral("MailGroupByBox"));
    auto* boxLayout = new QHBoxLayout(m_groupByBox);
    boxLayout->setContentsMargins(6, 3, 6, 3);
    auto* boxLabel = new QLabel(tr("Group by:"), m_groupByBox);
    m_groupCombo = new QComboBox(m_groupByBox);
    m_groupCombo->setObjectName(QStringLiteral("MailGroupByCombo"));
    boxLayout->addWidget(boxLabel);
    boxLayout->addWidget(m_groupCombo);
    boxLayout->addStretch(1);
    m_groupByBox->hide();
    FillGroupByBox();
    // The activated signal comes only from a choice by the user. GroupByColumn sets the combo from
    // code, and that must not report a new choice back to the owner.
    connect(m_groupCombo, &QComboBox::activated, this, [this](int i) {
        const int column = m_groupCombo->itemData(i).toInt();
        Q_EMIT GroupColumnChosen(column);
    });

    ApplyMailListLook();
    UpdateCheckColumn();
}

CMailReportCtrl::~CMailReportCtrl()
{
    // The guarded pointer is null if the owner's widgets took the box down first, and deleting
    // null does nothing.
    delete m_groupByBox.data();
}

void CMailReportCtrl::ApplyMailListLook()
{
    setAlternatingRowColors(true);
    ApplyMailListFont();
}

void CMailReportCtrl::ApplyMailListFont()
{
    QFont f = QApplication::font(this);
    f.setPointSize(GetApplicationDefaults().GetMailListTextPointSize());
    setFont(f);
    // Works on the model's current look, so the fields not set here keep their values.
    MailGridLook look = m_model->Look();
    look.font = f;
    // "New" stays red, light enough to read on a dark look's list: as
    // readable as any other text of the list.
    // Rows alternate between two backgrounds; it has to read on both.
    const QColor background = look.listBackground.isValid() ? look.listBackground : palette().color(QPalette::Base);
    const QColor alternate = palette().color(QPalette::AlternateBase);
    look.unreadColor = ReadableOn(ReadableOn(QColor(220, 0, 0), background, 4.5), alternate, 4.5);
    m_model->SetLook(look);
}

int CMailReportCtrl::CheckedRowCount() const
{
    return m_model->CheckedCount();
}

int CMailReportCtrl::VerticalScrollPos() const
{
    return verticalScrollBar()->value();
}

// Negative positions count as 0, and the scroll bar itself limits the value to its current
// maximum. A position beyond the end of a list that has become shorter therefore lands on the last
// page.
void CMailReportCtrl::SetVerticalScrollPos(int position)
{
    position = std::max(position, 0);
    if (position != verticalScrollBar()->value())
        verticalScrollBar()->setValue(position);
}

void CMailReportCtrl::OnGroupInserted(const QModelIndex& index)
{
    expand(index);
}

void CMailReportCtrl::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The cells are painted first, so that the caption and the line below lie on top of them.
    QTreeView::drawRow(painter, option, index);
    const MailGridNode* node = CMailReportModel::NodeOf(index);
    if (!node || !node->isGroup)
        return;
    // The caption runs across the row, whichever columns are shown.
    QFont bold = font();
    bold.setBold(true);
    painter->save();
    painter->setFont(bold);
    painter->setPen(palette().color(QPalette::Text));
    // The text starts after one indentation step, which leaves the expand arrow free: with an
    // indentation of 20 it begins 24 pixels into the row.
    const QRect text = option.rect.adjusted(indentation() + 4, 0, -4, 0);
    painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                      index.siblingAtColumn(0).data(kMailGroupCaptionRole).toString());
    painter->setPen(palette().color(QPalette::Mid));
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    painter->restore();
}

void CMailReportCtrl::SpanGroupRows()
{
    // A new layout starts with every group open.
    if (m_model->GroupColumn() >= 0)
        expandAll();
}

// The check boxes live in whichever shown column stands first on screen, so the search runs in
// visual order, not by column number. If column 0 is hidden and column 3 has been dragged to the
// front, column 3 gets them. When every column is hidden the previous choice stays. Call it after
// changing the order or visibility of columns.
void CMailReportCtrl::UpdateCheckColumn()
{
    for (int visual = 0; visual < m_header->count(); ++visual) {
        const int logical = m_header->logicalIndex(visual);
        if (!m_header->isSectionHidden(logical)) {
            m_model->SetCheckColumn(logical);
            return;
        }
    }
}

// Works in a fixed order: note the state, run the change inside one bulk insert, then restore
// closed groups, current row, selection and scroll position. The state is held as row pointers and
// group keys, because model indexes do not survive the reset.
void CMailReportCtrl::RefreshLayoutKeepingChecks(const std::function<void()>& change)
{
    const int scroll = VerticalScrollPos();
    const std::vector<MailGridRow*> selected = SelectedRows();
    MailGridRow* focused = FocusedRow();
    QSet<QString> collapsed;
    // Closed groups are remembered by key, so a group that the change builds anew under the same
    // key is closed again. Groups with a new key stay open.
    for (const auto& group : m_model->Groups())
        if (!isExpanded(m_model->IndexOfGroup(group.get())))
            collapsed.insert(group->key);
    const bool updates = OwnUpdatesEnabled();
    setUpdatesEnabled(false);
    // The model's reset opens every group (SpanGroupRows).
    m_model->BeginBulkInsert();
    if (change)
        change();
    // The groups can only be closed after this call, since the reset it brings opens all of them.
    m_model->EndBulkInsert();
    if (!collapsed.isEmpty())
        for (const auto& group : m_model->Groups())
            if (collapsed.contains(group->key))
                collapse(m_model->IndexOfGroup(group.get()));
    if (focused)
        selectionModel()->setCurrentIndex(m_model->IndexOf(focused), QItemSelectionModel::NoUpdate);
    SelectRows(selected, false);
    setUpdatesEnabled(updates);
    // Comes last: closing groups changes the scroll range, and setting the current row can scroll
    // the list to it.
    SetVerticalScrollPos(scroll);
    m_header->viewport()->update();
}

void CMailReportCtrl::SetCheckedRows(const std::vector<MailGridRow*>& rows, bool redraw)
{
    const int scroll = VerticalScrollPos();
    m_model->SetCheckedRows(rows);
    SetVerticalScrollPos(scroll);
    if (redraw)
        viewport()->update();
}

void CMailReportCtrl::ClearCheckedRows(bool redraw)
{
    const int scroll = VerticalScrollPos();
    m_model->SetAllChecked(false);
    SetVerticalScrollPos(scroll);
    if (redraw)
        viewport()->update();
}

// Replaces the selection; an empty list just clears it. The last row given becomes the current
// one, with NoUpdate so that moving it leaves the new selection alone. Rows the model has no index
// for are passed over.
void CMailReportCtrl::SelectRows(const std::vector<MailGridRow*>& rows, bool redraw)
{
    QItemSelectionModel* selection = selectionModel();
    selection->clearSelection();
    if (!rows.empty()) {
        selection->select(SelectionOf(rows), QItemSelectionModel::Select);
        const QModelIndex anchor = m_model->IndexOf(rows.back(), 0);
        if (anchor.isValid())
            selection->setCurrentIndex(anchor, QItemSelectionModel::NoUpdate);
    }
    if (redraw)
        viewport()->update();
}

// Builds full-width ranges, from column 0 to the last one, so that whole rows count as selected.
// Small lists look up each row; larger ones walk the model's order once and test each row against
// a hash set.
QItemSelection CMailReportCtrl::SelectionOf(const std::vector<MailGridRow*>& rows) const
{
    QItemSelection ranges;
    // A few rows are found one by one.
    constexpr std::size_t kFewRows = 64;
    if (rows.size() <= kFewRows) {
        for (MailGridRow* row : rows) {
            const QModelIndex first = m_model->IndexOf(row, 0);
            if (first.isValid())
                ranges.merge(QItemSelection(first, first.siblingAtColumn(kMailGridColumnCount - 1)),
                             QItemSelectionModel::Select);
        }
        return ranges;
    }
    // Many rows: one pass over the list, each run of neighbouring rows one
    // range (selecting a whole large folder must not look each row up).
    QSet<const MailGridRow*> chosen;
    chosen.reserve(static_cast<qsizetype>(rows.size()));
    for (const MailGridRow* row : rows)
        chosen.insert(row);
    const auto addRuns = [&](const std::vector<MailGridRow*>& siblings, const QModelIndex& parent) {
        std::size_t i = 0;
        while (i < siblings.size()) {
            if (!chosen.contains(siblings[i])) {
                ++i;
                continue;
            }
            // Finds the end of a run of chosen neighbours. For siblings A B C D E with B, C and E
            // chosen, the result is two ranges, rows 1 to 2 and row 4. Runs cannot overlap, so
            // they are appended without the cost of merging.
            const std::size_t first = i;
            while (i < siblings.size() && chosen.contains(siblings[i]))
                ++i;
            ranges.append(
                QItemSelectionRange(m_model->index(static_cast<int>(first), 0, parent),
                                    m_model->index(static_cast<int>(i - 1), kMailGridColumnCount - 1, parent)));
        }
    };
    // Without groups the rows sit at the top level, under an invalid parent. With groups, row
    // numbers start again at 0 in each group, so a run never reaches across a group border.
    if (m_model->GroupColumn() < 0)
        addRuns(m_model->RowsInDisplayOrder(), QModelIndex());
    else
        for (const auto& group : m_model->Groups())
            addRuns(group->members, m_model->IndexOfGroup(group.get()));
    return ranges;
}

// One unchecked row is enough to check everything: with 3 of 5 checked the click checks all 5, and
// the next click clears them. An empty list takes the clearing branch, as 0 is not less than 0.
void CMailReportCtrl::OnCheckAllClick()
{
    const bool anyUnchecked = static_cast<std::size_t>(m_model->CheckedCount()) < m_model->RowCount();
    const int scroll = VerticalScrollPos();
    m_model->SetAllChecked(anyUnchecked);
    SetVerticalScrollPos(scroll);
    viewport()->update();
}

void CMailReportCtrl::OnRowCheckClick(MailGridRow* row)
{
    if (!row)
        return;
    m_model->SetChecked(row, !row->checked);
}

// Moves the hidden column along with the grouping. Going from column 7 to column 3 shows 7 again,
// then hides 3 and records it; going to -1 only shows 3 again.
void CMailReportCtrl::GroupByColumn(int column)
{
    // The grouped column hides while it groups: its value stands in every
    // group's caption. The one it hid comes back when grouping changes.
    if (m_columnHiddenByGrouping >= 0 && m_columnHiddenByGrouping != column)
        header()->setSectionHidden(m_columnHiddenByGrouping, false);
    if (m_columnHiddenByGrouping != column)
        m_columnHiddenByGrouping = -1;
    // Only a column that was visible is recorded. One that the user had already hidden is left
    // out, so ending the grouping does not bring it up.
    if (column >= 0 && column < header()->count() && !header()->isSectionHidden(column)) {
        header()->setSectionHidden(column, true);
        m_columnHiddenByGrouping = column;
    }
    m_model->SetGroupColumn(column);
    // A column that the combo does not offer falls back to the first entry, "(none)", though the
    // model still groups by it.
    const int at = m_groupCombo->findData(column);
    m_groupCombo->setCurrentIndex(at < 0 ? 0 : at);
    // Inside a bulk insert the model's reset at its end opens the groups.
    if (!m_model->InBulkInsert())
        expandAll();
}

void CMailReportCtrl::ExpandAllGroups()
{
    expandAll();
}

void CMailReportCtrl::CollapseAllGroups()
{
    collapseAll();
}

MailGridRow* CMailReportCtrl::FocusedRow() const
{
    return CMailReportModel::RowOf(currentIndex());
}

bool CMailReportCtrl::FocusedRowIsGroup() const
{
    const MailGridNode* node = CMailReportModel::NodeOf(currentIndex());
    return node && node->isGroup;
}

std::vector<MailGridRow*> CMailReportCtrl::SelectedRows() const
{
    std::vector<MailGridRow*> rows;
    const QModelIndexList indexes = selectionModel()->selectedRows(0);
    if (indexes.isEmpty())
        return rows;
    // Display order: the selection model keeps the order of selecting.
    std::vector<MailGridRow*> chosen;
    for (const QModelIndex& i : indexes)
        if (MailGridRow* row = CMailReportModel::RowOf(i))
            chosen.push_back(row);
    // A single row has no order to restore, which spares the walk over the whole list in the most
    // frequent case.
    if (chosen.size() <= 1)
        return chosen;
    // Sorting by address serves only the binary search below. The order of the result comes from
    // the walk over the display order. Group rows have already dropped out, because RowOf gives
    // null for them.
    std::sort(chosen.begin(), chosen.end());
    for (MailGridRow* row : m_model->RowsInDisplayOrder())
        if (std::binary_search(chosen.begin(), chosen.end(), row))
            rows.push_back(row);
    return rows;
}

// Delete runs the command of the nearest ancestor that is both an organizer view and a command
// target. The key counts as handled even if the command does nothing, and without such an ancestor
// it goes to the tree view like other keys.
void CMailReportCtrl::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Delete) {
        // Delete belongs to the view that owns this grid (the mail view, or
        // the dashboard for its own mail grid).
        for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
            auto* view = qobject_cast<COrganizerView*>(w);
            auto* target = dynamic_cast<ICommandTarget*>(w);
            if (view && target) {
                target->GetCommandMap().Execute(ID_MAIL_DELETE);
                event->accept();
                return;
            }
        }
    }
    QTreeView::keyPressEvent(event);
}

void CMailReportCtrl::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        const QModelIndex index = indexAt(event->position().toPoint());
        MailGridRow* row = CMailReportModel::RowOf(index);
        // A press on an unselected row, a group row or empty space goes on to the base class,
        // which selects as usual. Here the base class is skipped, so the current row does not move
        // either.
        if (row && selectionModel()->isRowSelected(index.row(), index.parent())) {
            // A right click inside the selection keeps it for the menu.
            setFocus(Qt::MouseFocusReason);
            event->accept();
            return;
        }
    }
    QTreeView::mousePressEvent(event);
}

// Does not call the base class; double clicks on group rows, on empty space or with another button
// have no effect. The row becomes the only selected and current one before the signal goes out, so
// a slot that asks for the focused or selected rows gets this one.
void CMailReportCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    MailGridRow* row = CMailReportModel::RowOf(index);
    if (!row || event->button() != Qt::LeftButton)
        return;
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    Q_EMIT RowDoubleClicked(row);
}

// Also runs when code moves the current row, as SelectRows and RefreshLayoutKeepingChecks do.
// Slots may thus be called in the middle of a refresh, before the scroll position is back.
void CMailReportCtrl::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTreeView::currentChanged(current, previous);
    Q_EMIT FocusedRowChanged();
}

bool CMailReportCtrl::event(QEvent* event)
{
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ApplicationFontChange) {
        // The base class handles the change first, because the look is worked out from the palette
        // and font then in force. Setting the font there raises a plain FontChange, not the
        // application-wide event, so this does not call itself again.
        const bool handled = QTreeView::event(event);
        ApplyMailListLook();
        return handled;
    }
    return QTreeView::event(event);
}

// --- Choosers and state -------------------------------------------------------------

void CMailReportCtrl::FillGroupByBox()
{
    m_groupCombo->clear();
    // The item data holds the column number, with -1 for no grouping. GroupByColumn finds its
    // entry by this number, so the texts can be translated freely.
    m_groupCombo->addItem(tr("(none)"), -1);
    for (int c = 0; c < kMailColAccountId; ++c)
        if (c != kMailColImportance && c != kMailColAttachment && c != kMailColFlagStatus)
            m_groupCombo->addItem(QString::fromWCharArray(GetMailGridColumnInfo(c).header), c);
    m_groupCombo->addItem(tr("Conversation"), static_cast<int>(kMailColConversation));
}

void CMailReportCtrl::SetGroupByBoxVisible(bool visible)
{
    m_groupByBox->setVisible(visible);
}

bool CMailReportCtrl::IsGroupByBoxVisible() const
{
    // Asks whether the box was hidden itself, not whether it is on screen. The box still counts as
    // shown while its window or page is hidden, so saving the state at such a moment keeps the
    // right value.
    return !m_groupByBox->isHidden();
}

void CMailReportCtrl::FillFieldChooser()
{
    m_fieldList->clear();
    for (int c = 0; c < kMailColAccountId; ++c) {
        auto* item = new QListWidgetItem(QString::fromWCharArray(GetMailGridColumnInfo(c).header), m_fieldList);
        item->setData(Qt::UserRole, c);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(m_header->isSectionHidden(c) ? Qt::Unchecked : Qt::Checked);
    }
}

void CMailReportCtrl::SetFieldChooserVisible(bool visible)
{
    if (!m_fieldChooser) {
        if (!visible)
            return;
        // Built at the first showing only; hiding it before then returns early. As a tool window
        // with the grid as parent it floats above the main window and is deleted with the grid.
        m_fieldChooser = new QWidget(this, Qt::Tool);
        m_fieldChooser->setObjectName(QStringLiteral("MailFieldChooser"));
        m_fieldChooser->setWindowTitle(tr("Field Chooser"));
        auto* layout = new QVBoxLayout(m_fieldChooser);
        m_fieldList = new QListWidget(m_fieldChooser);
        m_fieldList->setObjectName(QStringLiteral("MailFieldList"));
        layout->addWidget(m_fieldList);
        m_fieldChooser->resize(200, 320);
        connect(m_fieldList, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
            const int column = item->data(Qt::UserRole).toInt();
            m_header->setSectionHidden(column, item->checkState() != Qt::Checked);
            UpdateCheckColumn();
        });
    }
    if (visible) {
        FillFieldChooser();
        m_fieldChooser->show();
        m_fieldChooser->raise();
    } else {
        m_fieldChooser->hide();
    }
}

bool CMailReportCtrl::IsFieldChooserVisible() const
{
    return m_fieldChooser && m_fieldChooser->isVisible();
}

void CMailReportCtrl::SetColumnAutoResize(bool on)
{
    m_autoResize = on;
}

void CMailReportCtrl::SaveGridState(const QString& name) const
{
    std::unique_ptr<QSettings> settings = OpenSettings();
    if (!settings)
        return;
    settings->setValue(StateKey(name, "Header"), m_header->saveState());
    settings->setValue(StateKey(name, "GroupByBox"), IsGroupByBoxVisible());
    settings->setValue(StateKey(name, "FieldChooser"), IsFieldChooserVisible());
    // The position is written only if the chooser was built in this session; otherwise the stored
    // one stays as it is.
    if (m_fieldChooser)
        settings->setValue(StateKey(name, "FieldChooserPos"), m_fieldChooser->pos());
}

// Returns true only if a saved column layout was found and accepted. Without one the columns keep
// their present layout, but the box and the chooser are still set from the settings.
bool CMailReportCtrl::LoadGridState(const QString& name)
{
    std::unique_ptr<QSettings> settings = OpenSettings();
    if (!settings)
        return false;
    const QByteArray state = settings->value(StateKey(name, "Header")).toByteArray();
    bool restored = false;
    if (!state.isEmpty())
        restored = m_header->restoreState(state);
    // Runs after the restore, because a saved layout carries visibility for every section and
    // could show these columns.
    for (int c = kMailColAccountId; c < kMailGridColumnCount; ++c)
        m_header->setSectionHidden(c, true);
    SetGroupByBoxVisible(settings->value(StateKey(name, "GroupByBox"), false).toBool());
    if (settings->value(StateKey(name, "FieldChooser"), false).toBool()) {
        // The chooser must be shown before it is moved, since it may not exist until then.
        SetFieldChooserVisible(true);
        const QPoint pos = settings->value(StateKey(name, "FieldChooserPos")).toPoint();
        // A missing entry reads as the point (0, 0), which counts as null; the window then stays
        // where it opened.
        if (!pos.isNull())
            m_fieldChooser->move(pos);
    }
    // Restoring can change order and visibility without a sectionMoved signal, so the check column
    // has to be found again here.
    UpdateCheckColumn();
    return restored;
}
