#include "platform/ui/planner/MonthCalendarWidget.h"

#include "platform/ui/planner/PlannerLook.h"
#include "platform/ui/planner/PlannerTime.h"
#include "platform/ui/planner/PlannerWidget.h"

#include <QtCore/QLocale>
#include <QtCore/QMimeData>
#include <QtGui/QLinearGradient>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>

#include <algorithm>

namespace {

constexpr int kCalendarMargin = 4;
constexpr int kCalendarRows = 6;

QDate MonthStart(const QDate& day)
{
    return QDate(day.year(), day.month(), 1);
}

} // namespace

CMonthCalendarWidget::CMonthCalendarWidget(QWidget* parent)
    : QWidget(parent), m_today([] { return QDate::currentDate(); })
{
    setObjectName(QStringLiteral("monthCalendar"));
    setAcceptDrops(true);
    setFocusPolicy(Qt::StrongFocus);
    m_firstMonth = MonthStart(m_today());
    m_selectionFirst = m_selectionLast = m_today();
}

CMonthCalendarWidget::~CMonthCalendarWidget()
{
    Unlink();
}

void CMonthCalendarWidget::Unlink()
{
    if (m_storage)
        m_storage->RemoveChangeListener(m_listenerId);
    m_storage = nullptr;
    m_planner = nullptr;
    disconnect(m_plannerGone);
    m_busyRevision = ~quint64(0);
}

void CMonthCalendarWidget::SetPlanner(CPlannerWidget* planner)
{
    Unlink();
    if (planner) {
        m_planner = planner;
        m_storage = &planner->GetStorage();
        m_listenerId = m_storage->AddChangeListener([this] { update(); });
        // The storage outlives its planner: unlink while both still stand.
        m_plannerGone = connect(planner, &QObject::destroyed, this, [this] {
            Unlink();
            update();
        });
    }
    update();
}

void CMonthCalendarWidget::SetFirstDayOfWeek(int day)
{
    if (day < 0 || day > 6)
        return;
    m_firstDayOfWeek = day;
    update();
}

void CMonthCalendarWidget::SetShowWeekNumbers(bool show)
{
    m_weekNumbers = show;
    update();
}

void CMonthCalendarWidget::SetGradientFill(bool gradient)
{
    m_gradient = gradient;
    update();
}

void CMonthCalendarWidget::SetMaxSelectedDays(int days)
{
    m_maxSelected = std::max(1, days);
}

void CMonthCalendarWidget::SetClock(std::function<QDate()> today)
{
    m_today = std::move(today);
    update();
}

void CMonthCalendarWidget::SetSelection(const QDate& first, const QDate& last)
{
    if (!first.isValid() || !last.isValid())
        return;
    m_selectionFirst = std::min(first, last);
    m_selectionLast = std::min(std::max(first, last), m_selectionFirst.addDays(m_maxSelected - 1));
    const QDate lastShown = m_firstMonth.addMonths(GetShownMonthCount()).addDays(-1);
    if (m_selectionFirst < m_firstMonth || m_selectionFirst > lastShown)
        m_firstMonth = MonthStart(m_selectionFirst);
    update();
}

std::vector<QDate> CMonthCalendarWidget::GetSelectedDays() const
{
    std::vector<QDate> days;
    for (QDate day = m_selectionFirst; day.isValid() && day <= m_selectionLast; day = day.addDays(1))
        days.push_back(day);
    return days;
}

void CMonthCalendarWidget::SetFirstShownMonth(const QDate& month)
{
    if (!month.isValid())
        return;
    m_firstMonth = MonthStart(month);
    update();
}

// ---- geometry ----

int CMonthCalendarWidget::TitleHeight() const
{
    return fontMetrics().height() + 10;
}

int CMonthCalendarWidget::RowHeight() const
{
    return fontMetrics().height() + 6;
}

int CMonthCalendarWidget::WeekNumberWidth() const
{
    return m_weekNumbers ? fontMetrics().horizontalAdvance(QStringLiteral("53")) + 10 : 0;
}

int CMonthCalendarWidget::CellWidth() const
{
    return std::max(fontMetrics().horizontalAdvance(QStringLiteral("30")) + 8,
                    (width() - 2 * kCalendarMargin - WeekNumberWidth()) / 7);
}

int CMonthCalendarWidget::GetShownMonthCount() const
{
    const int block = TitleHeight() + RowHeight() * (kCalendarRows + 1) + kCalendarMargin;
    return std::max(1, (height() - kCalendarMargin) / block);
}

std::vector<CMonthCalendarWidget::Block> CMonthCalendarWidget::Blocks() const
{
    std::vector<Block> blocks;
    const int cell = CellWidth();
    const int gridWidth = cell * 7 + WeekNumberWidth();
    const int left = std::max(kCalendarMargin, (width() - gridWidth) / 2);
    int top = kCalendarMargin;
    for (int i = 0; i < GetShownMonthCount(); ++i) {
        Block block;
        block.month = m_firstMonth.addMonths(i);
        block.title = QRect(left, top, gridWidth, TitleHeight());
        if (i == 0) {
            block.previous = QRect(block.title.left() + 2, block.title.top() + 2, 18, block.title.height() - 4);
            block.next = QRect(block.title.right() - 19, block.title.top() + 2, 18, block.title.height() - 4);
        }
        const int dayOfWeek = block.month.dayOfWeek() % 7;
        block.firstDay = block.month.addDays(-((dayOfWeek - m_firstDayOfWeek + 7) % 7));
        block.grid =
            QRect(left + WeekNumberWidth(), top + TitleHeight() + RowHeight(), cell * 7, RowHeight() * kCalendarRows);
        blocks.push_back(block);
        top += TitleHeight() + RowHeight() * (kCalendarRows + 1) + kCalendarMargin;
    }
    return blocks;
}

QDate CMonthCalendarWidget::DayAt(const QPoint& point) const
{
    const int cell = CellWidth();
    for (const Block& block : Blocks()) {
        if (!block.grid.contains(point))
            continue;
        const int column = (point.x() - block.grid.left()) / cell;
        const int row = (point.y() - block.grid.top()) / RowHeight();
        return block.firstDay.addDays(row * 7 + column);
    }
    return QDate();
}

QRect CMonthCalendarWidget::DayRect(const QDate& day) const
{
    const int cell = CellWidth();
    for (const Block& block : Blocks()) {
        if (day.year() != block.month.year() || day.month() != block.month.month())
            continue;
        const qint64 index = block.firstDay.daysTo(day);
        return QRect(block.grid.left() + static_cast<int>(index % 7) * cell,
                     block.grid.top() + static_cast<int>(index / 7) * RowHeight(), cell, RowHeight());
    }
    return QRect();
}

QSize CMonthCalendarWidget::sizeHint() const
{
    return QSize(WeekNumberWidth() + 7 * (fontMetrics().horizontalAdvance(QStringLiteral("30")) + 14)
                     + 2 * kCalendarMargin,
                 TitleHeight() + RowHeight() * (kCalendarRows + 1) + 2 * kCalendarMargin);
}

QSize CMonthCalendarWidget::minimumSizeHint() const
{
    return sizeHint();
}

// ---- marks ----

const std::set<QDate>& CMonthCalendarWidget::BusyDays() const
{
    const std::vector<Block> blocks = Blocks();
    const QDate first = blocks.front().firstDay;
    const QDate last = blocks.back().firstDay.addDays(kCalendarRows * 7 - 1);
    if (!m_storage) {
        m_busy.clear();
        return m_busy;
    }
    if (m_busyRevision == m_storage->Revision() && m_busyFirst == first && m_busyLast == last)
        return m_busy;
    m_busy.clear();
    const qint64 from = PlannerWallDayStart(first);
    const qint64 to = PlannerWallDayStart(last.addDays(1));
    for (const auto& appointment : m_storage->Query(PlannerWallValue(from), PlannerWallValue(to))) {
        const qint64 start = PlannerWallSeconds(appointment->GetStart());
        const qint64 finish = std::max(start, PlannerWallSeconds(appointment->GetFinish()));
        const QDate lastDay = std::min(PlannerLastDay(start, finish), last);
        for (QDate day = std::max(PlannerWallDay(start), first); day <= lastDay; day = day.addDays(1))
            m_busy.insert(day);
    }
    m_busyRevision = m_storage->Revision();
    m_busyFirst = first;
    m_busyLast = last;
    return m_busy;
}

bool CMonthCalendarWidget::IsDayBusy(const QDate& day) const
{
    return BusyDays().count(day) > 0;
}

// ---- painting ----

void CMonthCalendarWidget::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    const PlannerColors colors = MakePlannerColors(palette(), 0xFF000000);
    painter.fillRect(rect(), colors.workSlot);
    const std::set<QDate>& busy = BusyDays();
    const QDate today = m_today();
    const QLocale locale;
    QFont bold = font();
    bold.setBold(true);
    const int cell = CellWidth();
    const int row = RowHeight();

    for (const Block& block : Blocks()) {
        if (m_gradient) {
            QLinearGradient gradient(block.title.topLeft(), block.title.bottomLeft());
            gradient.setColorAt(0, colors.caption.lighter(112));
            gradient.setColorAt(1, colors.caption.darker(106));
            painter.fillRect(block.title, gradient);
        } else {
            painter.fillRect(block.title, colors.caption);
        }
        painter.setPen(colors.captionText);
        painter.setFont(bold);
        painter.drawText(block.title, Qt::AlignCenter,
                         locale.standaloneMonthName(block.month.month()) + QLatin1Char(' ')
                             + QString::number(block.month.year()));
        painter.setFont(font());
        if (!block.previous.isEmpty()) {
            PaintPlannerMoreArrow(painter, block.previous.adjusted(3, 4, -3, -4), true, colors);
            PaintPlannerMoreArrow(painter, block.next.adjusted(3, 4, -3, -4), false, colors);
        }
        // Weekday initials.
        for (int c = 0; c < 7; ++c) {
            const int dayOfWeek = (m_firstDayOfWeek + c + 6) % 7 + 1;
            const QRect header(block.grid.left() + c * cell, block.grid.top() - row, cell, row);
            painter.setPen(colors.captionText);
            // Some locales (C among them) name the days by number in the narrow form.
            QString initial = locale.dayName(dayOfWeek, QLocale::NarrowFormat);
            if (initial.isEmpty() || !initial.front().isLetter())
                initial = locale.dayName(dayOfWeek, QLocale::ShortFormat).left(2);
            painter.drawText(header, Qt::AlignCenter, initial);
        }
        painter.setPen(colors.hourLine);
        painter.drawLine(block.grid.left(), block.grid.top() - 1, block.grid.right(), block.grid.top() - 1);
        for (int r = 0; r < kCalendarRows; ++r) {
            const QDate rowFirst = block.firstDay.addDays(r * 7);
            if (m_weekNumbers) {
                painter.setPen(colors.border);
                painter.drawText(QRect(block.grid.left() - WeekNumberWidth(), block.grid.top() + r * row,
                                       WeekNumberWidth() - 4, row),
                                 Qt::AlignRight | Qt::AlignVCenter, QString::number(rowFirst.addDays(3).weekNumber()));
            }
            for (int c = 0; c < 7; ++c) {
                const QDate day = rowFirst.addDays(c);
                const QRect box(block.grid.left() + c * cell, block.grid.top() + r * row, cell, row);
                const bool inMonth = day.month() == block.month.month();
                const bool selected = day >= m_selectionFirst && day <= m_selectionLast;
                if (selected)
                    painter.fillRect(box.adjusted(1, 1, -1, -1), colors.selection);
                if (day == today) {
                    painter.setPen(QPen(colors.todayCaption, 2));
                    painter.drawRect(box.adjusted(1, 1, -2, -2));
                }
                painter.setFont(busy.count(day) ? bold : font());
                painter.setPen(inMonth ? colors.captionText : colors.border);
                painter.drawText(box, Qt::AlignCenter, QString::number(day.day()));
            }
        }
        painter.setFont(font());
    }
}

// ---- input ----

void CMonthCalendarWidget::SelectRange(const QDate& anchor, const QDate& current)
{
    // The run grows from the anchor towards the mouse, no longer than allowed.
    const qint64 limit = m_maxSelected - 1;
    QDate first = std::min(anchor, current);
    QDate last = std::max(anchor, current);
    if (first.daysTo(last) > limit) {
        if (current < anchor)
            first = anchor.addDays(-limit);
        else
            last = anchor.addDays(limit);
    }
    if (first == m_selectionFirst && last == m_selectionLast)
        return;
    m_selectionFirst = first;
    m_selectionLast = last;
    m_selectionMoved = true;
    update();
}

void CMonthCalendarWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint point = event->position().toPoint();
    const std::vector<Block> blocks = Blocks();
    if (blocks.front().previous.contains(point)) {
        SetFirstShownMonth(m_firstMonth.addMonths(-1));
        return;
    }
    if (blocks.front().next.contains(point)) {
        SetFirstShownMonth(m_firstMonth.addMonths(1));
        return;
    }
    const QDate day = DayAt(point);
    if (!day.isValid())
        return;
    m_selecting = true;
    m_selectionMoved = false;
    m_anchor = event->modifiers().testFlag(Qt::ShiftModifier) ? m_selectionFirst : day;
    SelectRange(m_anchor, day);
    m_selectionMoved = true;
}

void CMonthCalendarWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_selecting)
        return;
    const QDate day = DayAt(event->position().toPoint());
    if (day.isValid())
        SelectRange(m_anchor, day);
}

void CMonthCalendarWidget::mouseReleaseEvent(QMouseEvent* /*event*/)
{
    if (!m_selecting)
        return;
    m_selecting = false;
    if (m_selectionMoved)
        Q_EMIT SelectionChanged();
    m_selectionMoved = false;
}

void CMonthCalendarWidget::wheelEvent(QWheelEvent* event)
{
    const int steps = event->angleDelta().y() / 120;
    if (steps != 0)
        SetFirstShownMonth(m_firstMonth.addMonths(-steps));
    event->accept();
}

bool CMonthCalendarWidget::AcceptsDrop(const QMimeData* mime, const QPoint& point) const
{
    std::vector<PlannerKey> keys;
    return m_planner && !m_planner->IsReadOnly() && DayAt(point).isValid() && m_planner->DecodeDraggedKeys(mime, keys);
}

void CMonthCalendarWidget::dragEnterEvent(QDragEnterEvent* event)
{
    std::vector<PlannerKey> keys;
    if (m_planner && !m_planner->IsReadOnly() && m_planner->DecodeDraggedKeys(event->mimeData(), keys))
        event->acceptProposedAction();
    else
        event->ignore();
}

void CMonthCalendarWidget::dragMoveEvent(QDragMoveEvent* event)
{
    if (AcceptsDrop(event->mimeData(), event->position().toPoint())) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void CMonthCalendarWidget::dropEvent(QDropEvent* event)
{
    const QDate day = DayAt(event->position().toPoint());
    std::vector<PlannerKey> keys;
    if (!m_planner || m_planner->IsReadOnly() || !day.isValid()
        || !m_planner->DecodeDraggedKeys(event->mimeData(), keys)) {
        event->ignore();
        return;
    }
    bool moved = false;
    for (const PlannerKey& key : keys)
        moved = m_planner->MoveAppointmentToDay(key, day) || moved;
    // The planner did the move itself: the source must not delete anything.
    event->setDropAction(Qt::CopyAction);
    event->setAccepted(moved);
}
