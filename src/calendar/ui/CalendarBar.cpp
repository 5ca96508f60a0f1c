/*
 * Runs the calendar pane: a month calendar on one tab and, on the other, a list of calendar
 * sources with a check box and a colour swatch each. The checked sources are kept as a bit mask in
 * m_sourceMask, and the list is rebuilt from that mask and from the sources available at the time.
 * A user's change to a box or colour is posted as a message to the enclosing navigation bar, while
 * a new day selection goes out as a signal. m_updating is set while code fills or ticks the list,
 * so that those changes aren't taken for the user's.
 */
#include "calendar/ui/CalendarBar.h"

#include "calendar/CalendarDatabase.h"
#include "calendar/CalendarSources.h"
#include "calendar/GoogleCalendarSettings.h"
#include "calendar/MicrosoftCalendarSync.h"
#include "calendar/ui/CalendarCommandIds.h"
#include "core/PlannerOptions.h"
#include "platform/PostedMessage.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/planner/MonthCalendarWidget.h"
#include "platform/ui/planner/PlannerWidget.h"

#include <QtGui/QPainter>
#include <QtWidgets/QColorDialog>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace {

// The source's bit is stored under this role on the item in column 0 only. Code that starts from
// the swatch column has to go to column 0 to learn which source the row stands for.
constexpr int kCalendarBarSourceRole = Qt::UserRole + 1;
constexpr int kCalendarBarSwatchColumnWidth = 34;

// One picker is shared by all calendar bars in the process. While it is empty, OnCellClicked opens
// the standard colour dialog.
CCalendarBar::ColorPicker& CalendarBarColorPicker()
{
    static CCalendarBar::ColorPicker picker;
    return picker;
}

// Red is in the lowest byte, then green, then blue: 0x00FF8040 gives red 0x40, green 0x80 and blue
// 0xFF. CalendarBarColorRefOf packs in the same order, so the two must change together.
QColor CalendarBarColorOf(std::uint32_t colorRef)
{
    return QColor(static_cast<int>(colorRef & 0xFF), static_cast<int>((colorRef >> 8) & 0xFF),
                  static_cast<int>((colorRef >> 16) & 0xFF));
}

std::uint32_t CalendarBarColorRefOf(const QColor& color)
{
    return static_cast<std::uint32_t>(color.red()) | (static_cast<std::uint32_t>(color.green()) << 8)
           | (static_cast<std::uint32_t>(color.blue()) << 16);
}

// The swatch of a source's colour: the cell narrowed by 7 pixels left and
// right and 4 at top and bottom, at most 18 wide, with a sunken frame.
class CCalendarSwatchDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Column 0 keeps the standard painting with its check box. The swatch column is painted
    // entirely here, without the base class, so it shows no selection highlight.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (index.column() != 1) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        painter->fillRect(option.rect, option.palette.color(QPalette::Button));
        QRect swatch = option.rect.adjusted(7, 4, -7, -4);
        // In a column 34 pixels wide the margins leave 34 - 14 = 20, which is cut to 18. A
        // narrower cell keeps what the margins leave.
        if (swatch.width() > 18)
            swatch.setWidth(18);
        // The colour is looked up at each paint and not stored in the item, so a repaint is enough
        // to show a new one.
        const int source = index.siblingAtColumn(0).data(kCalendarBarSourceRole).toInt();
        painter->fillRect(swatch, CalendarBarColorOf(GetCalendarSourceColor(source)));
        // Dark lines at the top and left and white ones at the bottom and right give the sunken
        // look.
        painter->setPen(QColor(0x50, 0x50, 0x50));
        painter->drawLine(swatch.topLeft(), swatch.topRight());
        painter->drawLine(swatch.topLeft(), swatch.bottomLeft());
        painter->setPen(Qt::white);
        painter->drawLine(swatch.bottomLeft(), swatch.bottomRight());
        painter->drawLine(swatch.topRight(), swatch.bottomRight());
    }
};

// Which sources the list offers: the own calendar always, Google and
// Microsoft when set up or when stored appointments come from them.
int AvailableCalendarSources()
{
    int available = kCalendarSourceLocal;
    std::vector<CalendarEntry> rows;
    CString error;
    // If the entries can't be read, stored() is false for both services, and they are then offered
    // only when they are set up.
    const bool rowsRead = LoadCalendarEntries(rows, error);
    const auto stored = [&](int source) {
        return rowsRead && std::any_of(rows.begin(), rows.end(), [source](const CalendarEntry& row) {
                   // A Google appointment is known by a non-blank event id, a Microsoft one by the
                   // prefix of its entry id in either case.
                   if (source == kCalendarSourceGoogle)
                       return !row.googleEventId.q().trimmed().isEmpty();
                   return row.entryId.q().trimmed().startsWith(QString::fromWCharArray(kMicrosoftEntryIdPrefix),
                                                               Qt::CaseInsensitive);
               });
    };
    // The setup test comes first, so the stored rows are searched only for a service that isn't
    // set up. Its appointments can still be shown or hidden that way.
    if (IsGoogleCalendarConfigured() || stored(kCalendarSourceGoogle))
        available |= kCalendarSourceGoogle;
    if (HasMicrosoftCalendarAccount(nullptr) || stored(kCalendarSourceMicrosoft))
        available |= kCalendarSourceMicrosoft;
    return available;
}

} // namespace

// Passing an empty picker brings the standard dialog back.
void CCalendarBar::SetColorPickerForTesting(ColorPicker picker)
{
    CalendarBarColorPicker() = std::move(picker);
}

// An option from 0 to 6 is used as it is, and any other value means the locale's own first day.
// The remainder turns Qt's Sunday, 7, into 0 and leaves Monday to Saturday at 1 to 6.
int CCalendarBar::FirstDayOfWeekFor(int option, const QLocale& locale)
{
    if (option >= 0 && option <= 6)
        return option;
    // Qt counts Monday 1 .. Sunday 7; the calendar Sunday 0 .. Saturday 6.
    return static_cast<int>(locale.firstDayOfWeek()) % 7;
}

CCalendarBar::CCalendarBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("CalendarPane"));
    setProperty("controlId", IDC_CALENDAR_PAGE);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("CalendarPaneTabs"));
    m_tabs->setDocumentMode(true);

    m_calendar = new CMonthCalendarWidget;
    m_calendar->setObjectName(QStringLiteral("CalendarPaneMonth"));
    m_calendar->SetShowWeekNumbers(true);
    // 35 days are five full weeks.
    m_calendar->SetMaxSelectedDays(35);

    m_sources = new QTableWidget(0, 2);
    m_sources->setObjectName(QStringLiteral("CalendarPaneSources"));
    m_sources->horizontalHeader()->hide();
    m_sources->verticalHeader()->hide();
    m_sources->setShowGrid(false);
    m_sources->setSelectionMode(QAbstractItemView::SingleSelection);
    m_sources->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_sources->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_sources->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_sources->setItemDelegate(new CCalendarSwatchDelegate(m_sources));
    m_sources->setColumnWidth(0, 126);
    m_sources->setColumnWidth(1, kCalendarBarSwatchColumnWidth);
    m_sources->setAccessibleName(QStringLiteral("Calendars"));

    // Both pages were made without a parent. Adding them as tabs hands them to the tab widget,
    // which then owns them.
    m_tabs->addTab(m_calendar, QStringLiteral("Calendar View"));
    m_tabs->addTab(m_sources, QStringLiteral("Calendars"));
    m_tabs->setCurrentIndex(0);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(m_tabs);

    // The list can change size without the pane doing so, and the filter lets eventFilter fit the
    // columns then too.
    m_sources->installEventFilter(this);
    connect(m_sources, &QTableWidget::itemChanged, this, &CCalendarBar::OnItemChanged);
    connect(m_sources, &QTableWidget::cellClicked, this, &CCalendarBar::OnCellClicked);
    connect(m_calendar, &CMonthCalendarWidget::SelectionChanged, this,
            [this]() { Q_EMIT SelectedDaysChanged(GetSelectedDays()); });
    // A hidden list is laid out from an estimated width, so the columns are fitted again when the
    // tab changes.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this]() { LayOut(); });
    // This comes last because it needs the calendar and the list to exist. It also replaces the
    // week number setting made above with the user's option.
    ApplyCalendarOptions(GetPlannerOptions());
}

CCalendarBar::~CCalendarBar() = default;

QList<QDate> CCalendarBar::GetSelectedDays() const
{
    QList<QDate> days;
    for (const QDate& day : m_calendar->GetSelectedDays())
        days.push_back(day);
    return days;
}

// Also rebuilds the source list, which reads the stored entries again. Call it after the options
// or the set of sources may have changed, not on a frequent event.
void CCalendarBar::ApplyCalendarOptions(const CPlannerOptions& options)
{
    const int firstDay = FirstDayOfWeekFor(options.m_firstDayOfWeek, QLocale());
    if (m_calendar->GetFirstDayOfWeek() != firstDay)
        m_calendar->SetFirstDayOfWeek(firstDay);
    m_calendar->SetShowWeekNumbers(options.m_calendarWeekNumbers);
    m_calendar->SetGradientFill(options.m_calendarGradientFill);
    RebuildSourcesList();
}

// Throws all rows away and builds them from the sources available now. The mask survives the
// rebuild as long as at least one of its sources is still offered.
void CCalendarBar::RebuildSourcesList()
{
    // Inserting items raises itemChanged for half-built rows. Without the flag, OnItemChanged
    // would read a partial mask from them and post it.
    m_updating = true;
    m_sources->setRowCount(0);
    const int available = AvailableCalendarSources();
    const struct
    {
        int bit;
        const char* label;
    } rows[] = {{kCalendarSourceLocal, "Tavmora Calendar"},
                {kCalendarSourceGoogle, "Google Calendar"},
                {kCalendarSourceMicrosoft, "Microsoft Calendar"}};
    m_sourceMask &= kCalendarSourceAll;
    // If only Google was checked and it is no longer offered, no box would be ticked and the view
    // would be empty. All available sources are then checked instead.
    const bool noneChecked = (m_sourceMask & available) == 0;
    if (noneChecked)
        m_sourceMask = available;
    for (const auto& row : rows) {
        if ((available & row.bit) == 0)
            continue;
        const int index = m_sources->rowCount();
        m_sources->insertRow(index);
        auto* label = new QTableWidgetItem(QString::fromLatin1(row.label));
        label->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        label->setData(kCalendarBarSourceRole, row.bit);
        label->setCheckState((m_sourceMask & row.bit) != 0 ? Qt::Checked : Qt::Unchecked);
        auto* swatch = new QTableWidgetItem;
        swatch->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        swatch->setToolTip(QStringLiteral("Click to choose the colour of this calendar"));
        m_sources->setItem(index, 0, label);
        m_sources->setItem(index, 1, swatch);
    }
    m_updating = false;
    LayOut();
    // The view filtered by the emptied mask: it follows the boxes again.
    if (noneChecked)
        Post(UM_CALENDAR_SOURCES_CHANGED, static_cast<std::uintptr_t>(m_sourceMask));
}

// Sets the boxes without posting a message, so a caller that changes the mask must refresh the
// view itself. Rows are neither added nor removed, and a bit without a row stays in the mask.
void CCalendarBar::SetSourceMask(int mask)
{
    m_sourceMask = mask & kCalendarSourceAll;
    m_updating = true;
    for (int row = 0; row < m_sources->rowCount(); ++row) {
        QTableWidgetItem* item = m_sources->item(row, 0);
        const int bit = item->data(kCalendarBarSourceRole).toInt();
        item->setCheckState((m_sourceMask & bit) != 0 ? Qt::Checked : Qt::Unchecked);
    }
    m_updating = false;
}

int CCalendarBar::CheckedMask() const
{
    int mask = 0;
    for (int row = 0; row < m_sources->rowCount(); ++row) {
        const QTableWidgetItem* item = m_sources->item(row, 0);
        if (item && item->checkState() == Qt::Checked)
            mask |= item->data(kCalendarBarSourceRole).toInt();
    }
    return mask & kCalendarSourceAll;
}

// Only a real change of the mask is posted, since itemChanged also fires for changes that leave
// the boxes alone. Clearing the last box posts 0, and that stands until the next rebuild, which
// checks all available sources again.
void CCalendarBar::OnItemChanged(QTableWidgetItem* item)
{
    if (m_updating || !item || item->column() != 0)
        return;
    const int mask = CheckedMask();
    if (mask == m_sourceMask)
        return;
    m_sourceMask = mask;
    Post(UM_CALENDAR_SOURCES_CHANGED, static_cast<std::uintptr_t>(mask));
}

// Only the swatch column opens the picker. A click on the label just selects the row or toggles
// its box.
void CCalendarBar::OnCellClicked(int row, int column)
{
    if (column != 1 || row < 0 || row >= m_sources->rowCount())
        return;
    // The source is read before the picker opens, so the choice is stored for the clicked calendar
    // even if the rows change meanwhile.
    const int source = m_sources->item(row, 0)->data(kCalendarBarSourceRole).toInt();
    const QColor initial = CalendarBarColorOf(GetCalendarSourceColor(source));
    std::optional<QColor> chosen;
    if (CalendarBarColorPicker()) {
        chosen = CalendarBarColorPicker()(initial, this);
    } else {
        const QColor color = QColorDialog::getColor(initial, this, QStringLiteral("Color"));
        // Cancelling the dialog gives an invalid colour. chosen then stays empty, and nothing is
        // stored or posted.
        if (color.isValid())
            chosen = color;
    }
    if (!chosen)
        return;
    SetCalendarSourceColor(source, CalendarBarColorRefOf(*chosen));
    // The swatches read the stored colour while painting, so the list itself needs only this
    // repaint. The message tells the calendar view.
    m_sources->viewport()->update();
    Post(UM_CALENDAR_COLORS_CHANGED);
}

void CCalendarBar::Post(int message, std::uintptr_t wParam)
{
    // The navigation bar relays the page's notices to the calendar view.
    QWidget* target = parentWidget();
    // Looks upwards for the nearest navigation bar, because the pane may sit several widgets below
    // it. Without one the direct parent gets the message, and without a parent it is dropped.
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        if (qobject_cast<CNavigationBar*>(ancestor)) {
            target = ancestor;
            break;
        }
    }
    if (target)
        WindowHandle(target).Post(message, wParam);
}

void CCalendarBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    LayOut();
}

// Only watches the resize and passes the event on, so the list still handles it itself.
bool CCalendarBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_sources && event->type() == QEvent::Resize)
        LayOut();
    return QWidget::eventFilter(watched, event);
}

// The label column takes the list's width but the swatch column's and a
// small margin, and never less than 40 pixels.
void CCalendarBar::LayOut()
{
    // While the list is hidden its viewport width can't be relied on. The pane's width less the
    // layout's margins of 4 pixels on each side stands in for it.
    const int listWidth = m_sources->viewport()->width() > 0 && m_sources->isVisible() ? m_sources->viewport()->width()
                                                                                       : this->width() - 8;
    // The 40 taken off are the swatch column's 34 and a margin of 6: a list 170 wide gives the
    // label 130. A list under 80 wide gets the minimum.
    const int width = std::max(40, listWidth - 40);
    m_sources->setColumnWidth(0, width);
    m_sources->setColumnWidth(1, kCalendarBarSwatchColumnWidth);
}
