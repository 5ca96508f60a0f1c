// The planner's mouse, keyboard, tooltip and drag handling.
#include "platform/ui/planner/PlannerWidget.h"

#include "platform/ui/planner/PlannerDrag.h"
#include "platform/ui/planner/PlannerLayout.h"

#include <QtCore/QMimeData>
#include <QtGui/QDrag>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolTip>

namespace {

// Turns viewport mouse, wheel, keyboard and tooltip events into selection changes, time changes
// and signals. A left press hit-tests the point and may create m_drag; mouse moves then extend the
// time selection or let UpdateDrag write preview times into it, and the release hands those times
// to CommitTimes. A move that leaves the viewport becomes a system drag instead. Times are
// compared as wall seconds, and the selection is an inclusive range whose start lies after its end
// when nothing is selected.
bool SelectsTimeAt(PlannerArea area)
{
    return area == PlannerArea::Slot || area == PlannerArea::AllDayBand || area == PlannerArea::DayCell
           || area == PlannerArea::DayCaption;
}

} // namespace

void CPlannerWidget::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    const QPoint point = event->position().toPoint();
    const PlannerHitInfo hit = HitTest(point);
    // A day caption counts as the band except in week and month views, so a click on it there
    // marks the selection as in-band rather than as time slots.
    const bool inBand =
        hit.area == PlannerArea::AllDayBand
        || (hit.area == PlannerArea::DayCaption && m_type != kPlannerViewMonth && m_type != kPlannerViewWeek);
    if (event->button() == Qt::RightButton) {
        // The context menu that follows acts on what is under the mouse.
        if (hit.IsAppointment()) {
            // An appointment that is already selected keeps the whole group selected, so the menu
            // can act on all of it.
            if (!IsAppointmentSelected(hit.appointment))
                SelectAppointment(hit.appointment, false);
        } else if (SelectsTimeAt(hit.area)) {
            const qint64 at = PlannerWallSeconds(hit.date);
            // A right click inside the range leaves it alone. With an empty selection, start after
            // end, one of the two tests is bound to hold, so the clicked unit gets selected.
            if (at < m_selectionStart || at > m_selectionEnd)
                SelectUnits(at, at, inBand);
            ClearAppointmentSelection();
        }
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // Several branches below return without creating a drag, and mouseMoveEvent acts on whatever
    // state it finds, so the old one must go first.
    m_drag.reset();
    const bool toggle = event->modifiers().testFlag(Qt::ControlModifier);
    if (hit.area == PlannerArea::MoreArrow) {
        ClickMoreArrow(hit, point);
        return;
    }
    if (hit.IsAppointment()) {
        if (toggle && IsAppointmentSelected(hit.appointment)) {
            // The key is taken out of the list directly, so the repaint and the signal have to be
            // issued here as well.
            std::erase(m_selectedKeys, hit.appointment);
            viewport()->update();
            Q_EMIT AppointmentSelectionChanged();
            return;
        }
        if (!IsAppointmentSelected(hit.appointment) || !toggle)
            SelectAppointment(hit.appointment, toggle);
        // The copy supplies the times for the drag. By now the selection has changed, so a
        // read-only planner, a missing appointment or a Ctrl click still selects but starts no
        // drag.
        std::unique_ptr<CPlannerAppointment> appointment = CopyAppointment(hit.appointment);
        if (m_readOnly || !appointment || toggle)
            return;
        m_drag = std::make_unique<DragState>();
        m_drag->pressPoint = point;
        m_drag->pressHit = hit;
        m_drag->key = hit.appointment;
        // The preview times begin equal to the real ones, so UpdateDrag sees no change until the
        // mouse reaches another unit.
        m_drag->start = m_drag->newStart = PlannerWallSeconds(appointment->GetStart());
        m_drag->finish = m_drag->newFinish = PlannerWallSeconds(appointment->GetFinish());
        const PlannerPiece* piece = PieceAt(EnsureLayout(), point);
        // Bars and lines outside the schedule's body stand for days, not hours: they move by whole
        // days and keep their time of day. Without a piece under the mouse the flag stays false.
        m_drag->daySteps = piece && piece->kind != PlannerPiece::Box && piece->region != PlannerRegion::ScrollXY;
        if (hit.part == PlannerAppointmentPart::StartEdge)
            m_drag->mode = DragState::ResizeStart;
        else if (hit.part == PlannerAppointmentPart::FinishEdge)
            m_drag->mode = DragState::ResizeFinish;
        return;
    }
    if (!toggle)
        ClearAppointmentSelection();
    if (!SelectsTimeAt(hit.area))
        return;
    const qint64 at = PlannerWallSeconds(hit.date);
    // Shift extends from the old anchor, but an empty selection has no usable anchor and starts
    // afresh.
    if (event->modifiers().testFlag(Qt::ShiftModifier) && m_selectionStart <= m_selectionEnd)
        SelectUnits(m_selectionAnchor, at, inBand);
    else
        SelectUnits(at, at, inBand);
    m_drag = std::make_unique<DragState>();
    m_drag->mode = DragState::SelectTime;
    m_drag->pressPoint = point;
    m_drag->pressHit = hit;
    // The drag keeps the kind of selection it began with, even when the mouse crosses from the
    // band into the slots.
    m_drag->inBand = inBand;
}

void CPlannerWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_drag)
        return;
    // The button was let go without a release arriving here, so the drag is abandoned and
    // CommitTimes is not called.
    if (!event->buttons().testFlag(Qt::LeftButton)) {
        m_drag.reset();
        return;
    }
    const QPoint point = event->position().toPoint();
    if (m_drag->mode == DragState::Pending) {
        // A click with a slight tremble must not move an appointment. Resizing and time selection
        // have their own modes and skip this threshold.
        if ((point - m_drag->pressPoint).manhattanLength() < QApplication::startDragDistance())
            return;
        m_drag->mode = DragState::Move;
    }
    if (m_drag->mode == DragState::SelectTime) {
        const PlannerHitInfo hit = HitTest(point);
        // Appointments lying over the slots do not stop the selection from growing; a point
        // without a date leaves it as it was.
        if (hit.date.IsValid() && (SelectsTimeAt(hit.area) || hit.IsAppointment()))
            SelectUnits(m_selectionAnchor, PlannerWallSeconds(hit.date), m_drag->inBand);
        return;
    }
    // Only a move can leave the planner; a resize outside the viewport goes on to UpdateDrag.
    if (m_drag->mode == DragState::Move && !viewport()->rect().contains(point)) {
        StartExternalDrag();
        return;
    }
    UpdateDrag(point);
}

// Both times are computed from the original start and finish, not from the last preview, so steps
// do not add up and returning to the press point restores the old times. Over a place that gives
// no usable time the last preview stays.
void CPlannerWidget::UpdateDrag(const QPoint& point)
{
    const PlannerHitInfo hit = HitTest(point);
    if (!hit.date.IsValid())
        return;
    DragState& drag = *m_drag;
    const qint64 at = PlannerWallSeconds(hit.date);
    const qint64 pressed = PlannerWallSeconds(drag.pressHit.date);
    const qint64 slot = SlotSeconds();
    const bool inBody = (UsesDayColumns() || m_type == kPlannerViewSchedule) && point.y() >= EnsureLayout().bodyTop
                        && (hit.area == PlannerArea::Slot || hit.IsAppointment());
    qint64 newStart = drag.start;
    qint64 newFinish = drag.finish;
    if (drag.mode == DragState::Move) {
        qint64 shift = 0;
        // Only the dates count here: pressed on Monday 15:00 and now over Wednesday 09:00 gives a
        // shift of exactly two days.
        if (drag.daySteps)
            shift = PlannerWallDay(pressed).daysTo(PlannerWallDay(at)) * kPlannerDaySeconds;
        else if (inBody)
            shift = at - pressed;
        else
            return;
        newStart += shift;
        newFinish += shift;
    } else if (!inBody) {
        return;
    } else if (drag.mode == DragState::ResizeStart) {
        // The start may go no later than the slot that holds the last second. With slots of 1800
        // and a finish of 36000, 35999 - 1799 gives 34200, one slot before the finish.
        newStart = std::min(at, drag.finish - 1 - (drag.finish - 1) % slot);
        // The remainder takes the sign of the dividend, so with a negative finish the bound above
        // can reach or pass it; the start is then put one slot before.
        if (newStart >= drag.finish)
            newStart = drag.finish - slot;
    } else {
        // The slot under the mouse is included, hence the added slot; the finish stays at least
        // one second after the start.
        newFinish = std::max(at + slot, drag.start + 1);
    }
    // Moves within the same unit change nothing and must not cost a new layout.
    if (newStart == drag.newStart && newFinish == drag.newFinish)
        return;
    drag.newStart = newStart;
    drag.newFinish = newFinish;
    m_layoutDirty = true;
    viewport()->update();
}

void CPlannerWidget::mouseReleaseEvent(QMouseEvent* /*event*/)
{
    if (!m_drag)
        return;
    // The state is taken out of m_drag first, so whatever CommitTimes sets off finds no drag in
    // progress.
    const std::unique_ptr<DragState> drag = std::move(m_drag);
    if (drag->HasPreview()) {
        // The preview ends either way; a refused change shows the old times.
        m_layoutDirty = true;
        CommitTimes(drag->key, drag->newStart, drag->newFinish);
        viewport()->update();
    }
}

void CPlannerWidget::StartExternalDrag()
{
    // The key is copied because the reset destroys the state that holds it. The reset also ends
    // the preview before the system drag begins.
    const PlannerKey key = m_drag->key;
    m_drag.reset();
    m_layoutDirty = true;
    viewport()->update();
    std::unique_ptr<QMimeData> mime = CreateMimeData({key});
    if (!mime)
        return;
    auto* drag = new QDrag(this);
    // QDrag takes ownership of the MIME data, hence the release.
    drag->setMimeData(mime.release());
    // This blocks until the drop, with events still being handled meanwhile; m_drag is already
    // empty by then.
    drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
}

void CPlannerWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    m_drag.reset();
    Q_EMIT DoubleClicked(HitTest(event->position().toPoint()));
}

void CPlannerWidget::ClickMoreArrow(const PlannerHitInfo& hit, const QPoint& point)
{
    const QDate day = PlannerWallDay(PlannerWallSeconds(hit.date));
    if (m_type == kPlannerViewWeek || m_type == kPlannerViewMonth) {
        // The day's own layout has room for all of them.
        SetType(kPlannerViewDay);
        SetDate(PlannerWallValue(PlannerWallDayStart(day)));
        return;
    }
    // In day columns an arrow above the body, in the band, has nothing to scroll to.
    if (!UsesDayColumns() || point.y() < EnsureLayout().bodyTop)
        return;
    // Scroll to the nearest hidden appointment of the column on the arrow's side.
    const PlannerLayoutData& layout = EnsureLayout();
    QScrollBar* bar = verticalScrollBar();
    // The half of the body that was clicked decides the direction: with a body from 60 to 660, a
    // click above 360 goes up.
    const bool up = point.y() < layout.bodyTop + (layout.size.height() - layout.bodyTop) / 2;
    // Piece rectangles are in scrolled content coordinates, like the bar's value. Upwards the
    // largest top wins, downwards the smallest: at value 300 with a body of 600, tops of 950 and
    // 1200 give 950. -1 means none was found.
    int target = -1;
    for (const PlannerPiece& piece : layout.pieces) {
        if (piece.region != PlannerRegion::ScrollY || piece.day != day)
            continue;
        if (up && piece.rect.bottom() < bar->value())
            target = std::max(target, piece.rect.top());
        else if (!up && piece.rect.top() > bar->value() + layout.size.height() - layout.bodyTop)
            target = target < 0 ? piece.rect.top() : std::min(target, piece.rect.top());
    }
    if (target >= 0)
        bar->setValue(target);
}

void CPlannerWidget::wheelEvent(QWheelEvent* event)
{
    if (UsesDayColumns() || m_type == kPlannerViewSchedule) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    // One wheel notch is 120. A smaller delta gives 0 and is swallowed, and a larger one still
    // steps once.
    const int steps = event->angleDelta().y() / 120;
    if (steps != 0)
        StepDate(steps > 0 ? -1 : 1);
    event->accept();
}

void CPlannerWidget::keyPressEvent(QKeyEvent* event)
{
    // Listeners hear of the key before the planner acts on it, so they still see the old
    // selection.
    Q_EMIT KeyPressed(event->key(), event->modifiers());
    const bool extend = event->modifiers().testFlag(Qt::ShiftModifier);
    switch (event->key()) {
    case Qt::Key_Home: {
        // The first working hour of the selected day.
        const qint64 day = m_selectionStart <= m_selectionEnd ? m_selectionStart : PlannerWallSeconds(m_date);
        // The decimals of the working hour are minutes: 8.30 becomes 830, then 8 * 60 + 30 = 510
        // minutes. Rounding guards against 8.30 being stored slightly low.
        const qint64 work = static_cast<qint64>(std::lround(m_workFirst * 100.0));
        const qint64 start = day - PlannerWallSecondOfDay(day) + (work / 100 * 60 + work % 100) * 60;
        SelectUnits(start, start, false);
        ScrollToWorkingHours();
        break;
    }
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
        MoveSelection(event->key(), extend);
        break;
    case Qt::Key_PageUp:
        StepDate(-1);
        break;
    case Qt::Key_PageDown:
        StepDate(1);
        break;
    default:
        // An ignored key travels on to the parent widget.
        event->ignore();
        return;
    }
    event->accept();
}

void CPlannerWidget::MoveSelection(int key, bool extend)
{
    // With nothing selected, the unit of the current date serves as the starting point.
    if (m_selectionStart > m_selectionEnd)
        SelectDateUnit(m_date);
    const bool slots = SelectsSlots() && !m_selectionInBand;
    const qint64 unit = slots ? SlotSeconds() : kPlannerDaySeconds;
    // The moving end: the one away from the anchor.
    const qint64 current = m_selectionAnchor <= m_selectionStart ? m_selectionEnd - unit + 1 : m_selectionStart;
    qint64 step = 0;
    const bool vertical = key == Qt::Key_Up || key == Qt::Key_Down;
    const int sign = key == Qt::Key_Up || key == Qt::Key_Left ? -1 : 1;
    // A zero step makes the key do nothing, as for up and down in the schedule or in the band of
    // day columns. In a month up and down move by a week.
    if (m_type == kPlannerViewSchedule)
        step = vertical ? 0 : unit;
    else if (UsesDayColumns())
        step = vertical && slots ? unit : (vertical ? 0 : kPlannerDaySeconds);
    else if (m_type == kPlannerViewMonth)
        step = vertical ? 7 * kPlannerDaySeconds : kPlannerDaySeconds;
    else
        step = kPlannerDaySeconds;
    if (step == 0)
        return;
    const qint64 next = current + sign * step;
    const std::vector<QDate> days = VisibleDays();
    const QDate nextDay = PlannerWallDay(next);
    // The view must show the new day before it is selected. The anchor is carried across SetDate
    // so that an extended range keeps its fixed end.
    if (nextDay < days.front() || nextDay > days.back()) {
        const qint64 anchor = m_selectionAnchor;
        SetDate(PlannerWallValue(PlannerWallDayStart(nextDay)));
        if (extend)
            m_selectionAnchor = anchor;
    }
    SelectUnits(extend ? m_selectionAnchor : next, next, m_selectionInBand);
    if (slots)
        EnsureVisible(PlannerWallValue(next));
}

void CPlannerWidget::ScrollToWorkingHours()
{
    m_scrollToWork = true;
    EnsureLayout();
    UpdateScrollBars();
}

void CPlannerWidget::contextMenuEvent(QContextMenuEvent* event)
{
    QPoint point = event->pos();
    // A menu key has no mouse position, so the menu opens at the start of the selection, or in the
    // middle of the viewport when that slot has no rectangle.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        const QRect slot = GetSlotRect(GetSelectionStart());
        point = slot.isEmpty() ? viewport()->rect().center() : slot.center();
    }
    Q_EMIT ContextMenuRequested(viewport()->mapToGlobal(point), HitTest(point));
}

bool CPlannerWidget::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        ShowToolTipAt(help->pos(), help->globalPos());
        // The event counts as handled even when no tip is shown, so the base class does not
        // process it too.
        return true;
    }
    if (event->type() == QEvent::Leave && m_toolTipProvider)
        m_toolTipProvider->HidePlannerToolTip();
    return QAbstractScrollArea::viewportEvent(event);
}

void CPlannerWidget::ShowToolTipAt(const QPoint& point, const QPoint& globalPos)
{
    // Provider mode without a provider falls back to the plain Qt tooltip.
    const bool useProvider = m_toolTipMode == kPlannerToolTipsProvider && m_toolTipProvider;
    std::unique_ptr<CPlannerAppointment> appointment;
    if (m_toolTipMode != kPlannerToolTipsOff) {
        const PlannerHitInfo hit = HitTest(point);
        if (hit.IsAppointment())
            appointment = CopyAppointment(hit.appointment);
    }
    // Tips switched off, no appointment under the mouse and a failed copy all end here. Both kinds
    // of tip are hidden, since either may be open.
    if (!appointment) {
        QToolTip::hideText();
        if (m_toolTipProvider)
            m_toolTipProvider->HidePlannerToolTip();
        return;
    }
    const qint64 start = PlannerWallSeconds(appointment->GetStart());
    // A finish before the start is raised to the start, so the text never shows a backward range.
    const qint64 finish = std::max(start, PlannerWallSeconds(appointment->GetFinish()));
    const QString title = PlannerTimeRangeText(start, finish, appointment->IsAllDay()) + QStringLiteral("  ")
                          + appointment->GetDescription().q();
    if (useProvider)
        m_toolTipProvider->ShowPlannerToolTip(*this, globalPos, *appointment, title);
    else
        QToolTip::showText(globalPos, title, viewport());
}
