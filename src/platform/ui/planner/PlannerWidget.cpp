/*
 * Shows the appointments of a storage as day columns, week or month cells or a schedule, and
 * translates between viewport points, wall times and appointment keys. Changes that move things go
 * through LayoutChanged, which only marks the layout stale; EnsureLayout queries the storage and
 * rebuilds it when a geometry call next needs it. The layout keeps unscrolled coordinates, and
 * ToViewport and ClipOf apply the scroll bars for hit tests and rectangle queries alike. Edits and
 * pastes work on copies and reach the storage through its own calls, and the storage's change
 * listener then prunes the selection and repaints. Times are handled as wall seconds, and the
 * selection is an inclusive range of them, empty when its start lies after its end.
 */
#include "platform/ui/planner/PlannerWidget.h"

#include "platform/ui/planner/PlannerDrag.h"
#include "platform/ui/planner/PlannerLayout.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QScrollBar>

#include <algorithm>
#include <cmath>

namespace {

// An h.mm hour as minutes of the day (9.30 -> 570), within the day.
int PlannerHourMinutes(double hour)
{
    // Rounding to hundredths first keeps 9.30, which a double holds inexactly, from reading as
    // 9.29. Minutes above 59 are capped, so 9.75 gives 9:59, and the result is held within
    // 0..1440.
    const int hundredths = static_cast<int>(std::lround(hour * 100.0));
    const int minutes = hundredths / 100 * 60 + std::min(59, hundredths % 100);
    return std::clamp(minutes, 0, 24 * 60);
}

// Rounds down to a multiple of unit, also below zero: with a unit of 1800, -1 goes to -1800 and
// not to 0. The unit must be positive.
qint64 FloorTo(qint64 value, qint64 unit)
{
    qint64 q = value / unit;
    if (value % unit != 0 && value < 0)
        --q;
    return q * unit;
}

// Steps back to the latest day that opens a week. With Monday (1) as first day, a Sunday gives (0
// - 1 + 7) % 7 = 6 days back; adding 7 keeps the remainder from being negative.
QDate WeekStartOf(const QDate& day, int firstDayOfWeek)
{
    const int dayOfWeek = day.dayOfWeek() % 7; // 0 Sunday .. 6 Saturday
    return day.addDays(-((dayOfWeek - firstDayOfWeek + 7) % 7));
}

// Process id and storage address together name one storage in one running program.
// DecodeDraggedKeys compares this text, so keys from another process or another storage in this
// one don't match.
QString PlannerKeysToken(const CAppointmentStorage& storage)
{
    return QStringLiteral("%1:%2")
        .arg(QCoreApplication::applicationPid())
        .arg(reinterpret_cast<quintptr>(&storage), 0, 16);
}

} // namespace

// The order matters at the end: m_clock gives m_date, and the first selection is made from m_date.
// The listener captures this, so the destructor has to remove it before the widget's members are
// gone.
CPlannerWidget::CPlannerWidget(CAppointmentStorage& storage, QWidget* parent)
    : QAbstractScrollArea(parent), m_storage(storage), m_clock([] { return COleDateTime::GetCurrentTime(); })
{
    setObjectName(QStringLiteral("plannerWidget"));
    viewport()->setObjectName(QStringLiteral("plannerViewport"));
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, Qt reports mouse moves only while a button is held.
    viewport()->setMouseTracking(true);
    // Qt no longer clears the viewport before painting, so the painting has to cover all of it.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_date = PlannerWallValue(FloorTo(PlannerWallSeconds(m_clock()), kPlannerDaySeconds));
    // The layout needs no stale mark here, because EnsureLayout compares the storage's revision
    // with the one it was built from.
    m_listenerId = m_storage.AddChangeListener([this] {
        DropVanishedSelection();
        viewport()->update();
    });
    SelectDateUnit(m_date);
}

CPlannerWidget::~CPlannerWidget()
{
    m_storage.RemoveChangeListener(m_listenerId);
}

// ---- layout and date ----

bool CPlannerWidget::SetType(int type, bool redraw)
{
    if (!IsPlannerViewType(type))
        return false;
    // Choosing the current type again succeeds but changes nothing: the day count, the interval
    // and the selected appointments stay, and no signal is sent.
    if (type == m_type)
        return true;
    m_type = type;
    m_dayCount = 1;
    m_intervalFirst = m_intervalLast = QDate();
    // The unit of selection depends on the type, so this comes after m_type is set. The range
    // shrinks to the unit holding its start: a 09:00 slot becomes that whole day when the month is
    // chosen.
    if (m_selectionStart <= m_selectionEnd)
        SelectDateUnit(PlannerWallValue(m_selectionStart));
    ClearAppointmentSelection();
    LayoutChanged(redraw, true);
    Q_EMIT TypeChanged(m_type);
    return true;
}

void CPlannerWidget::SetDate(const COleDateTime& date, bool redraw)
{
    if (!date.IsValid())
        return;
    const QDate day = PlannerWallDay(PlannerWallSeconds(date));
    // Has to be worked out before m_date and the interval are overwritten. Leaving an interval
    // counts as a change of days even when the date itself stays the same.
    const bool sameDays = day == PlannerWallDay(PlannerWallSeconds(m_date)) && !m_intervalFirst.isValid();
    m_date = date;
    m_intervalFirst = m_intervalLast = QDate();
    SelectDateUnit(date);
    LayoutChanged(redraw);
    // A date with a time of day is scrolled into view, while plain midnight leaves the scroll
    // position alone. LayoutChanged has to run first, so that EnsureVisible works on a layout of
    // the new days.
    if (SelectsSlots() && PlannerWallSecondOfDay(PlannerWallSeconds(date)) != 0)
        EnsureVisible(date);
    if (!sameDays)
        Q_EMIT DateChanged();
}

void CPlannerWidget::SetDateInterval(const QDate& first, const QDate& last, bool redraw)
{
    if (!first.isValid() || !last.isValid())
        return;
    // The two ends may come in either order, and both days count: Monday to Friday gives 5.
    const QDate from = std::min(first, last);
    const QDate to = std::max(first, last);
    const qint64 count = from.daysTo(to) + 1;
    const int oldType = m_type;
    m_intervalFirst = m_intervalLast = QDate();
    // The length picks the view: five days from a Monday are the work week, other spans up to
    // seven days become day columns or stay in the schedule, and longer ones become month rows.
    // Tuesday to Saturday, though also five days, gives five day columns.
    if (count == 5 && from.dayOfWeek() == Qt::Monday) {
        m_type = kPlannerViewWorkWeek;
    } else if (count <= 7) {
        m_type = m_type == kPlannerViewSchedule ? kPlannerViewSchedule : kPlannerViewDay;
        m_dayCount = static_cast<int>(count);
    } else {
        m_type = kPlannerViewMonth;
        m_intervalFirst = from;
        m_intervalLast = to;
    }
    m_date = PlannerWallValue(PlannerWallDayStart(from));
    // Passing true selects whole days in any view. The new m_type must already be set, since
    // SelectUnits compares and stores the range under it.
    SelectUnits(PlannerWallDayStart(from), PlannerWallDayStart(to), true);
    ClearAppointmentSelection();
    LayoutChanged(redraw, m_type != oldType);
    // Both signals wait until type, date, selection and layout state agree, so a slot that reads
    // the widget back sees the new state.
    if (m_type != oldType)
        Q_EMIT TypeChanged(m_type);
    Q_EMIT DateChanged();
}

// Gives an unbroken run of days in ascending order. GetFirstVisibleDay, GetLastVisibleDay and
// EnsureLayout take its front and back unchecked, so it must not come out empty.
std::vector<QDate> CPlannerWidget::VisibleDays() const
{
    const QDate day = PlannerWallDay(PlannerWallSeconds(m_date));
    QDate first = day;
    int count = 1;
    switch (m_type) {
    case kPlannerViewWorkWeek:
        // Qt counts Monday as 1 and Sunday as 7, so a Sunday goes back six days to the Monday
        // before it.
        first = day.addDays(1 - day.dayOfWeek());
        count = 5;
        break;
    case kPlannerViewWeek:
        first = WeekStartOf(day, m_firstDayOfWeek);
        count = 7;
        break;
    case kPlannerViewMonth: {
        QDate from(day.year(), day.month(), 1);
        QDate to = from.addMonths(1).addDays(-1);
        if (m_intervalFirst.isValid()) {
            from = m_intervalFirst;
            to = m_intervalLast;
        }
        first = WeekStartOf(from, m_firstDayOfWeek);
        // Rounds up to full weeks, both ends included: a last day 34 days after first needs (34 /
        // 7 + 1) * 7 = 35 cells, one 35 days after needs 42.
        count = static_cast<int>((first.daysTo(to) / 7 + 1) * 7);
        break;
    }
    default:
        count = m_dayCount;
        break;
    }
    std::vector<QDate> days;
    days.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        days.push_back(first.addDays(i));
    return days;
}

QDate CPlannerWidget::MonthShown() const
{
    // For an interval the middle day decides which month it stands for, so a few days of a
    // neighbouring month at either end don't count.
    if (m_intervalFirst.isValid())
        return m_intervalFirst.addDays(m_intervalFirst.daysTo(m_intervalLast) / 2);
    return PlannerWallDay(PlannerWallSeconds(m_date));
}

QDate CPlannerWidget::GetFirstVisibleDay() const
{
    return VisibleDays().front();
}

QDate CPlannerWidget::GetLastVisibleDay() const
{
    return VisibleDays().back();
}

void CPlannerWidget::StepDate(int direction)
{
    const QDate day = PlannerWallDay(PlannerWallSeconds(m_date));
    QDate next;
    switch (m_type) {
    case kPlannerViewWorkWeek:
    case kPlannerViewWeek:
        next = day.addDays(7 * direction);
        break;
    case kPlannerViewMonth:
        // Steps from the first of the month, because addMonths shortens a day the target month
        // lacks: the 31st would turn into the 30th or 28th and stay there on later steps.
        next = QDate(day.year(), day.month(), 1).addMonths(direction);
        break;
    default:
        // Moves by as many days as are shown, so three day columns are followed by the next three
        // without gap or overlap.
        next = day.addDays(static_cast<qint64>(m_dayCount) * direction);
        break;
    }
    SetDate(PlannerWallValue(PlannerWallDayStart(next)));
}

// ---- options ----

void CPlannerWidget::LayoutChanged(bool redraw, bool scrollToWork)
{
    // Nothing is computed here; several changes in a row cost a single rebuild when EnsureLayout
    // next runs.
    m_layoutDirty = true;
    // The request is only ever raised here, so a later change that doesn't ask for scrolling can't
    // cancel one still waiting. UpdateScrollBars carries it out and clears it.
    if (scrollToWork)
        m_scrollToWork = true;
    const bool vertical = UsesDayColumns() || m_type == kPlannerViewSchedule;
    setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(m_type == kPlannerViewSchedule ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    if (redraw)
        viewport()->update();
}

void CPlannerWidget::SetBackgroundColor(std::uint32_t colorRef, bool redraw)
{
    m_backColor = colorRef;
    if (redraw)
        viewport()->update();
}

void CPlannerWidget::SetDrawFlags(int flags, bool redraw)
{
    m_drawFlags = flags;
    if (redraw)
        viewport()->update();
}

void CPlannerWidget::SetFirstDayOfWeek(int day, bool redraw)
{
    // A day outside 0 (Sunday) to 6 (Saturday) is ignored and keeps the old setting, since
    // WeekStartOf counts on that range.
    if (day < 0 || day > 6 || day == m_firstDayOfWeek)
        return;
    m_firstDayOfWeek = day;
    LayoutChanged(redraw);
}

void CPlannerWidget::SetWorkingHours(double first, double last, bool redraw)
{
    // Working hours don't enter the layout options, so a repaint is enough; the scroll position
    // stays where the user left it.
    m_workFirst = first;
    m_workLast = last;
    if (redraw)
        viewport()->update();
}

void CPlannerWidget::SetVisibleHours(double first, double last, bool redraw)
{
    m_viewFirst = first;
    m_viewLast = last;
    LayoutChanged(redraw, true);
}

void CPlannerWidget::SetTimeScale(int code, bool redraw)
{
    if (code < 0 || code >= kPlannerTimeScaleCount || code == m_timeScale)
        return;
    m_timeScale = code;
    // Cuts the selection anew in the new unit, from its start only: 09:00-09:29 at 30 minutes
    // becomes 09:00-09:59 at 60. m_timeScale must be set before, because SelectUnits takes its
    // unit from it.
    if (m_selectionStart <= m_selectionEnd && !m_selectionInBand)
        SelectUnits(m_selectionStart, m_selectionStart, false);
    LayoutChanged(redraw, true);
}

bool CPlannerWidget::IsDrawTimeFinish(int type) const
{
    // Week and month each have their own switch; the other views answer false.
    return type == kPlannerViewWeek ? m_weekTimeFinish : type == kPlannerViewMonth && m_monthTimeFinish;
}

void CPlannerWidget::SetDrawTimeFinish(int type, bool draw, bool redraw)
{
    if (type == kPlannerViewWeek)
        m_weekTimeFinish = draw;
    else if (type == kPlannerViewMonth)
        m_monthTimeFinish = draw;
    LayoutChanged(redraw);
}

bool CPlannerWidget::IsDrawTimeAsIcons(int type) const
{
    return type == kPlannerViewWeek ? m_weekTimeIcons : type == kPlannerViewMonth && m_monthTimeIcons;
}

void CPlannerWidget::SetDrawTimeAsIcons(int type, bool draw, bool redraw)
{
    if (type == kPlannerViewWeek)
        m_weekTimeIcons = draw;
    else if (type == kPlannerViewMonth)
        m_monthTimeIcons = draw;
    LayoutChanged(redraw);
}

void CPlannerWidget::SetCompressWeekend(bool compress, bool redraw)
{
    m_compressWeekend = compress;
    LayoutChanged(redraw);
}

void CPlannerWidget::SetShowWeekNumbers(bool show, bool redraw)
{
    m_weekNumbers = show;
    LayoutChanged(redraw);
}

void CPlannerWidget::SetReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
    // Ends a drag in progress. Its preview times live only in the built layout, so the rebuild
    // that follows puts the appointment back at its stored times.
    m_drag.reset();
    LayoutChanged(true);
}

void CPlannerWidget::SetToolTipMode(int mode)
{
    // A mode outside 0..2 becomes the nearest valid one instead of being refused.
    m_toolTipMode = std::clamp(mode, 0, 2);
}

void CPlannerWidget::SetAppointmentColorProvider(ColorProvider provider)
{
    m_colorProvider = std::move(provider);
    viewport()->update();
}

void CPlannerWidget::SetClockGlyphsFactory(PlannerClockGlyphsFactory factory)
{
    m_clockFactory = std::move(factory);
    // Glyphs made by the previous factory are thrown away; Clocks asks the new one when glyphs are
    // next needed.
    m_clocks.reset();
    m_clocksRatio = 0.0;
    viewport()->update();
}

void CPlannerWidget::SetClock(std::function<COleDateTime()> clock)
{
    // Only what is drawn from the clock follows it; the shown date, taken from the clock in the
    // constructor, stays.
    m_clock = std::move(clock);
    viewport()->update();
}

void CPlannerWidget::Requery()
{
    LayoutChanged(true);
}

// Builds the glyphs on first use and again when the pixel ratio changes, as when the window moves
// to another screen. The widget keeps ownership, and the pointer is good only until the next
// rebuild.
CPlannerClockGlyphs* CPlannerWidget::Clocks() const
{
    const qreal ratio = viewport()->devicePixelRatioF();
    if (!m_clocks || m_clocksRatio != ratio) {
        // A missing factory, or one that returns null, falls back to the default glyph class.
        m_clocks = m_clockFactory ? m_clockFactory() : nullptr;
        if (!m_clocks)
            m_clocks = std::make_unique<CPlannerClockGlyphs>();
        m_clocks->Initialize(ratio);
        m_clocksRatio = ratio;
    }
    // Null means the glyphs couldn't be set up, so callers must be ready for it. Setting them up
    // is tried again only after the ratio or the factory changes.
    return m_clocks->IsInitialized() ? m_clocks.get() : nullptr;
}

// ---- layout ----

int CPlannerWidget::SlotSeconds() const
{
    return PlannerTimeScaleMinutes(m_timeScale) * 60;
}

const PlannerLayoutData& CPlannerWidget::EnsureLayout() const
{
    // The layout is built for at least 40 by 40 pixels, so its size can be larger than a very
    // small viewport.
    const QSize size = viewport()->size().expandedTo(QSize(40, 40));
    // All four conditions are needed: the mark covers options, fonts and drags, the revision
    // covers edits in the storage, and the size covers the viewport. References returned earlier
    // die when a rebuild replaces m_layout.
    if (m_layout && !m_layoutDirty && m_layoutRevision == m_storage.Revision() && m_layout->size == size)
        return *m_layout;
    PlannerLayoutOptions options;
    options.type = m_type;
    options.days = VisibleDays();
    options.month = MonthShown();
    options.firstDayOfWeek = m_firstDayOfWeek;
    options.slotMinutes = PlannerTimeScaleMinutes(m_timeScale);
    options.viewFirstMinute = PlannerHourMinutes(m_viewFirst);
    // The last visible hour is shown in full: 17.00 gives 1020 + 60 = 1080, so the view ends at
    // 18:00. It is capped at midnight.
    options.viewEndMinute = std::min(24 * 60, PlannerHourMinutes(m_viewLast) + 60);
    options.compressWeekend = m_compressWeekend;
    options.weekNumbers = m_weekNumbers;
    options.drawTimeFinish = IsDrawTimeFinish(m_type);
    options.drawTimeIcons = IsDrawTimeAsIcons(m_type);
    const qint64 from = PlannerWallDayStart(options.days.front());
    // The range ends at the midnight after the last day, so that day is covered to its end.
    const qint64 to = PlannerWallDayStart(options.days.back().addDays(1));
    std::vector<std::unique_ptr<CPlannerAppointment>> appointments =
        m_storage.Query(PlannerWallValue(from), PlannerWallValue(to));
    // While dragging, the queried copy takes the preview times, so the layout shows the move
    // before anything is written to the storage.
    if (m_drag && m_drag->HasPreview()) {
        for (auto& appointment : appointments) {
            if (PlannerKey::FromAppointment(*appointment) == m_drag->key)
                appointment->SetInterval(PlannerWallValue(m_drag->newStart), PlannerWallValue(m_drag->newFinish));
        }
    }
    QFont bold = font();
    bold.setBold(true);
    m_layout = std::make_unique<PlannerLayoutData>(
        BuildPlannerLayout(options, std::move(appointments), QFontMetrics(font()), QFontMetrics(bold), size));
    // The mark is cleared before the scroll bars are set. A new range can show or hide a bar and
    // so resize the viewport, and resizeEvent then raises the mark again; clearing it afterwards
    // would lose that.
    m_layoutDirty = false;
    m_layoutRevision = m_storage.Revision();
    UpdateScrollBars();
    return *m_layout;
}

void CPlannerWidget::UpdateScrollBars() const
{
    const PlannerLayoutData& layout = *m_layout;
    // Captions and band above bodyTop don't scroll vertically, so only the height below them
    // counts as a page.
    const int bodyHeight = std::max(0, layout.size.height() - layout.bodyTop);
    QScrollBar* vertical = verticalScrollBar();
    QScrollBar* horizontal = horizontalScrollBar();
    if (m_type == kPlannerViewSchedule || UsesDayColumns()) {
        vertical->setRange(0, std::max(0, layout.contentHeight - bodyHeight));
        vertical->setPageStep(std::max(1, bodyHeight));
        vertical->setSingleStep(UsesDayColumns() ? std::max(1, layout.slotExtent) : std::max(1, layout.lineHeight));
    } else {
        vertical->setRange(0, 0);
    }
    if (m_type == kPlannerViewSchedule) {
        horizontal->setRange(0, std::max(0, layout.contentWidth - layout.size.width()));
        horizontal->setPageStep(std::max(1, layout.size.width()));
        horizontal->setSingleStep(std::max(1, layout.slotExtent));
    } else {
        horizontal->setRange(0, 0);
    }
    // Runs once per request, after the ranges are set, because a scroll bar cuts any value to its
    // current range.
    if (m_scrollToWork) {
        m_scrollToWork = false;
        // With work from 8.00, a view from 7.00 and 30-minute slots, (480 - 420) / 30 = 2 slots
        // are scrolled past. Work that begins before the visible hours leaves the view at its top
        // or left end.
        const int work = PlannerHourMinutes(m_workFirst) - layout.viewFirstMinute;
        const int slots = std::max(0, work) / std::max(1, layout.slotMinutes);
        if (UsesDayColumns())
            vertical->setValue(slots * layout.slotExtent);
        else if (m_type == kPlannerViewSchedule)
            horizontal->setValue(slots * layout.slotExtent);
    }
}

QRect CPlannerWidget::ToViewport(const QRect& rect, PlannerRegion region) const
{
    const int dx = horizontalScrollBar()->value();
    const int dy = verticalScrollBar()->value();
    // Reads m_layout directly instead of building it, so callers need EnsureLayout first; without
    // a layout the body is taken to start at 0.
    const int top = m_layout ? m_layout->bodyTop : 0;
    switch (region) {
    case PlannerRegion::ScrollY:
        // Body rectangles count from 0 at the top of the body: one at y 100, with bodyTop 40 and
        // 60 pixels scrolled, lands at 100 + 40 - 60 = 80.
        return rect.translated(0, top - dy);
    case PlannerRegion::ScrollX:
        return rect.translated(-dx, 0);
    case PlannerRegion::ScrollXY:
        return rect.translated(-dx, top - dy);
    case PlannerRegion::Fixed:
        break;
    }
    return rect;
}

QRect CPlannerWidget::ClipOf(PlannerRegion region) const
{
    const QRect all = viewport()->rect();
    const int top = m_layout ? m_layout->bodyTop : 0;
    switch (region) {
    case PlannerRegion::ScrollY:
    case PlannerRegion::ScrollXY:
        // Keeps scrolled body parts from reaching over the captions; the horizontally scrolling
        // header gets the strip above.
        return QRect(0, top, all.width(), all.height() - top);
    case PlannerRegion::ScrollX:
        return QRect(0, 0, all.width(), top);
    case PlannerRegion::Fixed:
        break;
    }
    return all;
}

void CPlannerWidget::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    m_layoutDirty = true;
}

void CPlannerWidget::scrollContentsBy(int /*dx*/, int /*dy*/)
{
    // Parts that stay fixed, or scroll along one axis only, share the viewport with the body, so
    // it is painted afresh instead of having its pixels shifted.
    viewport()->update();
}

void CPlannerWidget::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    // The layout is measured with the widget's font, plain and bold, so a new font or style makes
    // its sizes stale.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange
        || event->type() == QEvent::StyleChange)
        LayoutChanged(true);
}

// ---- hit test and geometry ----

qint64 CPlannerWidget::SlotStartAt(const PlannerLayoutData& layout, int dayIndex, int contentY) const
{
    // A position above the first or below the last slot counts as that slot. With slots 20 pixels
    // high, y 50 is slot 2; from 07:00 in steps of 30 minutes that is 08:00. dayIndex must be a
    // valid index, as it isn't checked.
    const int slot = std::clamp(contentY / std::max(1, layout.slotExtent), 0, std::max(0, layout.slotCount - 1));
    return PlannerWallDayStart(layout.days[static_cast<std::size_t>(dayIndex)].date)
           + (layout.viewFirstMinute + qint64(slot) * layout.slotMinutes) * 60;
}

qint64 CPlannerWidget::ScheduleTimeAt(const PlannerLayoutData& layout, int contentX) const
{
    const int slots = std::max(1, layout.slotCount);
    // Slots are numbered on through all the days, so one index gives both parts: with 48 slots a
    // day, index 50 is slot 2 of the second day.
    const int index =
        std::clamp(contentX / std::max(1, layout.slotExtent), 0, slots * static_cast<int>(layout.days.size()) - 1);
    return PlannerWallDayStart(layout.days[static_cast<std::size_t>(index / slots)].date)
           + (layout.viewFirstMinute + qint64(index % slots) * layout.slotMinutes) * 60;
}

std::vector<QRect> CPlannerWidget::ColumnArrows(const PlannerLayoutData& layout, std::size_t day, bool& up,
                                                bool& down) const
{
    // Day columns show an arrow where appointments lie beyond what the body shows.
    const PlannerDayPart& part = layout.days[day];
    const QRect body = ClipOf(PlannerRegion::ScrollY);
    // Two causes bring up an arrow: appointments the layout itself lists as hidden, and pieces
    // scrolled wholly out of the body. A piece still partly in view counts for neither direction.
    up = !part.hiddenAbove.empty();
    down = !part.hiddenBelow.empty();
    for (const PlannerPiece& piece : layout.pieces) {
        if (piece.region != PlannerRegion::ScrollY || piece.day != part.date)
            continue;
        const QRect shown = ToViewport(piece.rect, piece.region);
        up = up || shown.bottom() < body.top();
        down = down || shown.top() > body.bottom();
    }
    const QRect column = ToViewport(part.column, PlannerRegion::ScrollY);
    std::vector<QRect> arrows;
    if (up)
        arrows.push_back(QRect(column.right() - 14, body.top() + 2, 12, 10));
    if (down)
        arrows.push_back(QRect(column.right() - 14, body.bottom() - 11, 12, 10));
    return arrows;
}

const PlannerPiece* CPlannerWidget::PieceAt(const PlannerLayoutData& layout, const QPoint& point) const
{
    // The last drawn lies on top.
    for (auto it = layout.pieces.rbegin(); it != layout.pieces.rend(); ++it) {
        // The clip is tested first; otherwise a body piece scrolled up behind the captions could
        // be hit through them.
        if (!ClipOf(it->region).contains(point))
            continue;
        if (ToViewport(it->rect, it->region).contains(point))
            return &*it;
    }
    return nullptr;
}

// The tests run from top to bottom of what is drawn: arrows before appointments, appointments
// before free room. The date is filled in before appointmentAt is asked, so a hit on an
// appointment keeps the slot or day beneath it.
PlannerHitInfo CPlannerWidget::HitTest(const QPoint& point) const
{
    const PlannerLayoutData& layout = EnsureLayout();
    PlannerHitInfo hit;
    if (!viewport()->rect().contains(point) || layout.days.empty())
        return hit;
    const auto dayValue = [](const QDate& date) { return PlannerWallValue(PlannerWallDayStart(date)); };
    const auto appointmentAt = [&](PlannerHitInfo& result) {
        const PlannerPiece* piece = PieceAt(layout, point);
        if (!piece)
            return false;
        // The result is touched only when a piece is found, so after false the caller can set the
        // area of the free room.
        result.area = PlannerArea::Appointment;
        result.appointment = layout.items[static_cast<std::size_t>(piece->item)].key;
        result.part = PlannerAppointmentPart::Body;
        const QRect shown = ToViewport(piece->rect, piece->region);
        // With the top at 100, y 100 to 103 is the start edge. The start is tested first, so it
        // wins in a box too small for both edges.
        constexpr int kEdge = 4;
        if (piece->kind == PlannerPiece::Box) {
            // Where an appointment runs on beyond this piece, the edge is not its real start or
            // finish, so it counts as body.
            if (point.y() < shown.top() + kEdge && !piece->continuesBefore)
                result.part = PlannerAppointmentPart::StartEdge;
            else if (point.y() > shown.bottom() - kEdge && !piece->continuesAfter)
                result.part = PlannerAppointmentPart::FinishEdge;
        } else if (piece->region == PlannerRegion::ScrollXY) {
            if (point.x() < shown.left() + kEdge && !piece->continuesBefore)
                result.part = PlannerAppointmentPart::StartEdge;
            else if (point.x() > shown.right() - kEdge && !piece->continuesAfter)
                result.part = PlannerAppointmentPart::FinishEdge;
        }
        return true;
    };

    if (UsesDayColumns()) {
        // Stays -1 left of the first column, over the hours. Columns are found by the x range of
        // their captions, so this works at any height.
        int index = -1;
        for (std::size_t i = 0; i < layout.days.size(); ++i) {
            const QRect& caption = layout.days[i].caption;
            if (point.x() >= caption.left() && point.x() <= caption.right())
                index = static_cast<int>(i);
        }
        const QDate day = index >= 0 ? layout.days[static_cast<std::size_t>(index)].date : QDate();
        if (point.y() < layout.bodyTop) {
            if (index < 0)
                return hit;
            const PlannerDayPart& part = layout.days[static_cast<std::size_t>(index)];
            if (part.caption.contains(point)) {
                hit.area = PlannerArea::DayCaption;
                hit.date = dayValue(day);
                return hit;
            }
            hit.date = dayValue(day);
            // The arrow goes before the appointments, which would otherwise take the click meant
            // for it.
            if (part.hidden > 0 && part.more.contains(point)) {
                hit.area = PlannerArea::MoreArrow;
                return hit;
            }
            if (!appointmentAt(hit))
                hit.area = PlannerArea::AllDayBand;
            return hit;
        }
        const int contentY = point.y() - layout.bodyTop + verticalScrollBar()->value();
        // Room below the last slot belongs to no part: the area stays Nowhere and the date
        // invalid.
        if (contentY >= layout.contentHeight)
            return hit;
        if (index < 0) {
            hit.area = PlannerArea::TimeBar;
            // The hours belong to no single day, so the slot is given on the first day shown.
            hit.date = PlannerWallValue(SlotStartAt(layout, 0, contentY));
            return hit;
        }
        hit.date = PlannerWallValue(SlotStartAt(layout, index, contentY));
        bool up = false;
        bool down = false;
        for (const QRect& arrow : ColumnArrows(layout, static_cast<std::size_t>(index), up, down)) {
            if (arrow.contains(point)) {
                hit.area = PlannerArea::MoreArrow;
                // Replaces the slot time set above with the day's midnight, as an arrow stands for
                // the day and not for the slot it covers.
                hit.date = dayValue(day);
                return hit;
            }
        }
        if (!appointmentAt(hit))
            hit.area = PlannerArea::Slot;
        return hit;
    }

    if (m_type == kPlannerViewSchedule) {
        const int contentX = point.x() + horizontalScrollBar()->value();
        if (contentX >= layout.contentWidth)
            return hit;
        const qint64 time = ScheduleTimeAt(layout, contentX);
        // The days row lies above the hours row, so anything higher than timeBar is a day caption.
        if (point.y() < layout.timeBar.top()) {
            hit.area = PlannerArea::DayCaption;
            hit.date = dayValue(PlannerWallDay(time));
            return hit;
        }
        hit.date = PlannerWallValue(time);
        if (point.y() < layout.bodyTop) {
            hit.area = PlannerArea::TimeBar;
            return hit;
        }
        if (!appointmentAt(hit))
            hit.area = PlannerArea::Slot;
        return hit;
    }

    // Week and month cells.
    for (std::size_t i = 0; i < layout.weekdayCaptions.size(); ++i) {
        // A weekday name heads a whole column of days, so the date is left invalid.
        if (layout.weekdayCaptions[i].contains(point)) {
            hit.area = PlannerArea::WeekdayCaption;
            return hit;
        }
    }
    for (std::size_t i = 0; i < layout.weekNumbers.size(); ++i) {
        if (layout.weekNumbers[i].contains(point)) {
            hit.area = PlannerArea::WeekNumber;
            hit.date = dayValue(layout.weekNumberDays[i]);
            return hit;
        }
    }
    for (const PlannerDayPart& part : layout.days) {
        if (!part.cell.contains(point))
            continue;
        hit.date = dayValue(part.date);
        // The arrow is asked for first, then the caption, so neither is lost to an appointment
        // that reaches under it.
        if (part.hidden > 0 && part.more.contains(point))
            hit.area = PlannerArea::MoreArrow;
        else if (part.caption.contains(point))
            hit.area = PlannerArea::DayCaption;
        else if (!appointmentAt(hit))
            hit.area = PlannerArea::DayCell;
        return hit;
    }
    return hit;
}

QRect CPlannerWidget::GetSlotRect(const COleDateTime& time) const
{
    const PlannerLayoutData& layout = EnsureLayout();
    // An empty rectangle stands for a time without a slot: an invalid value, a view without slots,
    // a day not shown or a time outside the visible hours. A slot that is merely scrolled away
    // still gets its rectangle, outside the viewport.
    if (!time.IsValid() || !SelectsSlots())
        return QRect();
    const qint64 seconds = PlannerWallSeconds(time);
    const int index = layout.DayIndex(PlannerWallDay(seconds));
    // Counts from the first visible minute: 09:10 in a view from 08:00 is minute 70, which in
    // 30-minute slots falls in slot 2.
    const int minute = PlannerWallSecondOfDay(seconds) / 60 - layout.viewFirstMinute;
    if (index < 0 || minute < 0 || minute >= layout.slotCount * layout.slotMinutes)
        return QRect();
    const int slot = minute / layout.slotMinutes;
    const PlannerDayPart& part = layout.days[static_cast<std::size_t>(index)];
    if (m_type == kPlannerViewSchedule) {
        // Fills at least the height of the body, so the slot reaches the bottom also when there
        // are few appointments.
        const QRect rect(part.caption.left() + slot * layout.slotExtent, 0, layout.slotExtent,
                         std::max(layout.contentHeight, layout.size.height() - layout.bodyTop));
        return ToViewport(rect, PlannerRegion::ScrollXY);
    }
    return ToViewport(QRect(part.column.left(), slot * layout.slotExtent, part.column.width(), layout.slotExtent),
                      PlannerRegion::ScrollY);
}

QRect CPlannerWidget::GetDayCaptionRect(const QDate& date) const
{
    const PlannerLayoutData& layout = EnsureLayout();
    const int index = layout.DayIndex(date);
    if (index < 0)
        return QRect();
    const QRect& caption = layout.days[static_cast<std::size_t>(index)].caption;
    // Captions move with the horizontal scroll bar in the schedule only; elsewhere their layout
    // rectangle is already the one on screen.
    return m_type == kPlannerViewSchedule ? ToViewport(caption, PlannerRegion::ScrollX) : caption;
}

QRect CPlannerWidget::GetAllDayBandRect(const QDate& date) const
{
    const PlannerLayoutData& layout = EnsureLayout();
    const int index = layout.DayIndex(date);
    return index < 0 ? QRect() : layout.days[static_cast<std::size_t>(index)].band;
}

QRect CPlannerWidget::GetDayCellRect(const QDate& date) const
{
    const PlannerLayoutData& layout = EnsureLayout();
    const int index = layout.DayIndex(date);
    return index < 0 ? QRect() : layout.days[static_cast<std::size_t>(index)].cell;
}

QRect CPlannerWidget::GetTimeBarRect() const
{
    const PlannerLayoutData& layout = EnsureLayout();
    // The bar ends with the last slot when the hours are shorter than the viewport, which matches
    // HitTest finding nothing below them.
    if (UsesDayColumns())
        return QRect(0, layout.bodyTop, layout.timeBarWidth,
                     std::min(layout.size.height(), layout.bodyTop + layout.contentHeight) - layout.bodyTop);
    if (m_type == kPlannerViewSchedule)
        return ToViewport(layout.timeBar, PlannerRegion::ScrollX).intersected(viewport()->rect());
    return QRect();
}

std::vector<QRect> CPlannerWidget::GetMoreArrowRects(const QDate& date) const
{
    const PlannerLayoutData& layout = EnsureLayout();
    const int index = layout.DayIndex(date);
    std::vector<QRect> arrows;
    if (index < 0)
        return arrows;
    const PlannerDayPart& part = layout.days[static_cast<std::size_t>(index)];
    // A day can have up to three arrows: the one the layout places for hidden appointments, then
    // in day columns those at the top and bottom of the body.
    if (part.hidden > 0)
        arrows.push_back(part.more);
    if (UsesDayColumns()) {
        bool up = false;
        bool down = false;
        for (const QRect& arrow : ColumnArrows(layout, static_cast<std::size_t>(index), up, down))
            arrows.push_back(arrow);
    }
    return arrows;
}

std::vector<QRect> CPlannerWidget::GetAppointmentRects(const PlannerKey& key) const
{
    const PlannerLayoutData& layout = EnsureLayout();
    std::vector<QRect> rects;
    for (const PlannerPiece& piece : layout.pieces) {
        // Gives one rectangle per piece, in drawing order. A piece scrolled out of sight still
        // adds an empty one, so the number of rectangles doesn't say how much is visible.
        if (layout.items[static_cast<std::size_t>(piece.item)].key == key)
            rects.push_back(ToViewport(piece.rect, piece.region).intersected(ClipOf(piece.region)));
    }
    return rects;
}

void CPlannerWidget::EnsureVisible(const COleDateTime& time)
{
    // Comes before any bar is read: a rebuild sets the ranges and carries out a waiting scroll to
    // the working hours, which would otherwise override the position set below.
    const PlannerLayoutData& layout = EnsureLayout();
    if (!time.IsValid() || !SelectsSlots())
        return;
    const int minute = PlannerWallSecondOfDay(PlannerWallSeconds(time)) / 60 - layout.viewFirstMinute;
    // A time outside the visible hours goes to the first or last slot instead of being refused.
    const int slot = std::clamp(minute / std::max(1, layout.slotMinutes), 0, std::max(0, layout.slotCount - 1));
    if (UsesDayColumns()) {
        QScrollBar* bar = verticalScrollBar();
        const int top = slot * layout.slotExtent;
        const int shown = layout.size.height() - layout.bodyTop;
        // Scrolls no further than needed. A slot at 300, 20 high, in a body showing 200 from
        // position 0 reaches 320, so the bar moves to 120; a slot fully in view moves nothing.
        if (top < bar->value())
            bar->setValue(top);
        else if (top + layout.slotExtent > bar->value() + shown)
            bar->setValue(top + layout.slotExtent - shown);
    } else {
        // A day that isn't shown is treated as the first one.
        const int index = std::max(0, layout.DayIndex(PlannerWallDay(PlannerWallSeconds(time))));
        QScrollBar* bar = horizontalScrollBar();
        const int left = (index * layout.slotCount + slot) * layout.slotExtent;
        if (left < bar->value())
            bar->setValue(left);
        else if (left + layout.slotExtent > bar->value() + layout.size.width())
            bar->setValue(left + layout.slotExtent - layout.size.width());
    }
}

// ---- selection ----

void CPlannerWidget::SelectUnits(qint64 anchor, qint64 current, bool inBand)
{
    // Band selections and views without slots go by whole days, the rest by slots of the current
    // time scale.
    const qint64 unit = inBand || !SelectsSlots() ? kPlannerDaySeconds : SlotSeconds();
    // Anchor and current may come in either order. With 30-minute slots, 10:10 and 09:05 select
    // 09:00:00 to 10:29:59: both units are included and the end is the last second, not the start
    // of the next unit.
    const qint64 start = FloorTo(std::min(anchor, current), unit);
    const qint64 end = FloorTo(std::max(anchor, current), unit) + unit - 1;
    // Set before the early return, so the anchor is kept also when the range itself doesn't
    // change.
    m_selectionAnchor = anchor;
    if (start == m_selectionStart && end == m_selectionEnd && inBand == m_selectionInBand)
        return;
    m_selectionStart = start;
    m_selectionEnd = end;
    m_selectionInBand = inBand;
    viewport()->update();
    Q_EMIT SelectionChanged();
}

void CPlannerWidget::SelectDateUnit(const COleDateTime& time)
{
    const qint64 seconds = PlannerWallSeconds(time);
    SelectUnits(seconds, seconds, false);
}

COleDateTime CPlannerWidget::GetSelectionStart() const
{
    // A start after the end marks an empty selection, the form SetSelection writes as 0 and -1; it
    // is given out as an invalid date.
    return m_selectionStart <= m_selectionEnd ? PlannerWallValue(m_selectionStart) : PlannerHitInfo::InvalidDate();
}

COleDateTime CPlannerWidget::GetSelectionEnd() const
{
    // The end is inclusive: a slot from 09:00 of 30 minutes ends at 09:29:59.
    return m_selectionStart <= m_selectionEnd ? PlannerWallValue(m_selectionEnd) : PlannerHitInfo::InvalidDate();
}

void CPlannerWidget::SetSelection(const COleDateTime& start, const COleDateTime& end, bool redraw)
{
    // One invalid end is enough to clear the selection. Unlike SelectUnits, this takes valid times
    // as they are, without widening them to slots or days, and signals also when nothing changed.
    if (!start.IsValid() || !end.IsValid()) {
        m_selectionStart = 0;
        m_selectionEnd = -1;
    } else {
        m_selectionStart = std::min(PlannerWallSeconds(start), PlannerWallSeconds(end));
        m_selectionEnd = std::max(PlannerWallSeconds(start), PlannerWallSeconds(end));
        m_selectionAnchor = m_selectionStart;
        // Midnight to 23:59:59 is the shape of whole selected days, so in views with slots it
        // counts as a selection in the all-day band.
        m_selectionInBand = SelectsSlots() && PlannerWallSecondOfDay(m_selectionStart) == 0
                            && PlannerWallSecondOfDay(m_selectionEnd) == kPlannerDaySeconds - 1;
    }
    if (redraw)
        viewport()->update();
    Q_EMIT SelectionChanged();
}

bool CPlannerWidget::IsAppointmentSelected(const PlannerKey& key) const
{
    return std::find(m_selectedKeys.begin(), m_selectedKeys.end(), key) != m_selectedKeys.end();
}

void CPlannerWidget::SelectAppointment(const PlannerKey& key, bool addToSelection)
{
    if (!addToSelection)
        m_selectedKeys.clear();
    // Each key is held once; adding one already selected leaves it selected and doesn't toggle it.
    if (!IsAppointmentSelected(key))
        m_selectedKeys.push_back(key);
    viewport()->update();
    Q_EMIT AppointmentSelectionChanged();
}

void CPlannerWidget::ClearAppointmentSelection()
{
    // No signal is sent when there was nothing to clear, so callers can use this freely.
    if (m_selectedKeys.empty())
        return;
    m_selectedKeys.clear();
    viewport()->update();
    Q_EMIT AppointmentSelectionChanged();
}

void CPlannerWidget::DropVanishedSelection()
{
    // A key counts as gone when no copy can be made of it. That covers removed entries and also a
    // plain appointment that has since become the master of a series.
    const auto gone = [this](const PlannerKey& key) { return !CopyAppointment(key); };
    const std::size_t before = m_selectedKeys.size();
    std::erase_if(m_selectedKeys, gone);
    if (m_selectedKeys.size() != before)
        Q_EMIT AppointmentSelectionChanged();
}

std::unique_ptr<CPlannerAppointment> CPlannerWidget::CopyAppointment(const PlannerKey& key) const
{
    // The caller owns the copy and may change it without touching the storage. Null means the key
    // names nothing that can be edited, which the other methods also use as a test of existence.
    if (key.IsOccurrence())
        return m_storage.CloneOccurrence(key);
    const CPlannerAppointment* stored = m_storage.Find(key.entryId);
    // The master stands for the whole series, so its plain key gives null; the series is reached
    // through the keys of its occurrences.
    if (!stored || stored->IsRecurrenceMaster())
        return nullptr;
    return stored->Clone();
}

// ---- changes through the storage ----

bool CPlannerWidget::CommitTimes(const PlannerKey& key, qint64 start, qint64 finish)
{
    std::unique_ptr<CPlannerAppointment> current = CopyAppointment(key);
    if (!current || m_readOnly)
        return false;
    // Unchanged times return false without an update, so a drop on the same place causes no change
    // in the storage.
    if (PlannerWallSeconds(current->GetStart()) == start && PlannerWallSeconds(current->GetFinish()) == finish)
        return false;
    // An occurrence changes as a plain appointment with its fields; the
    // storage keeps it in its series as an exception.
    std::unique_ptr<CPlannerAppointment> changed;
    if (current->IsOccurrence()) {
        changed = current->CreateEmpty();
        changed->SetProperties(current->GetProperties());
    } else {
        changed = std::move(current);
    }
    // Only the copy gets the new times here; the storage learns of them through Update, whose
    // answer is returned.
    changed->SetInterval(PlannerWallValue(start), PlannerWallValue(finish));
    return m_storage.Update(key, *changed);
}

bool CPlannerWidget::MoveAppointmentToDay(const PlannerKey& key, const QDate& day)
{
    std::unique_ptr<CPlannerAppointment> current = CopyAppointment(key);
    if (!current || !day.isValid())
        return false;
    const qint64 start = PlannerWallSeconds(current->GetStart());
    const qint64 finish = PlannerWallSeconds(current->GetFinish());
    // Shifting both ends by whole days keeps the time of day and the length: from Monday to
    // Wednesday adds 2 * 86400 = 172800 seconds, also for an appointment that runs past midnight.
    // CommitTimes does the read-only check.
    const qint64 shift = PlannerWallDay(start).daysTo(day) * kPlannerDaySeconds;
    return CommitTimes(key, start + shift, finish + shift);
}

// ---- clipboard ----

std::unique_ptr<QMimeData> CPlannerWidget::CreateMimeData(const std::vector<PlannerKey>& keys) const
{
    CArchiveEncoder out;
    std::vector<std::unique_ptr<CPlannerAppointment>> copies;
    QString keyText = PlannerKeysToken(m_storage) + QLatin1Char('\n');
    for (const PlannerKey& key : keys) {
        std::unique_ptr<CPlannerAppointment> appointment = CopyAppointment(key);
        // Keys that no longer resolve are skipped in both formats. The archive starts with its
        // count, so the copies are gathered first and written afterwards.
        if (!appointment)
            continue;
        copies.push_back(appointment->CreatePropertyCopy());
        // Tabs and line ends separate the fields, so the id is percent-encoded to keep such
        // characters out of it. The second field is the occurrence date, or empty for a plain
        // appointment.
        keyText += QString::fromLatin1(QUrl::toPercentEncoding(key.entryId.q())) + QLatin1Char('\t')
                   + (key.IsOccurrence() ? PlannerDateOf(key.occurrenceDate).toString(Qt::ISODate) : QString())
                   + QLatin1Char('\n');
    }
    if (copies.empty())
        return nullptr;
    out.WriteCount(copies.size());
    for (const auto& copy : copies)
        out.WriteObject(copy.get());
    auto mime = std::make_unique<QMimeData>();
    mime->setData(QString::fromLatin1(kPlannerAppointmentsMimeType), out.Bytes());
    mime->setData(QString::fromLatin1(kPlannerAppointmentKeysMimeType), keyText.toUtf8());
    return mime;
}

bool CPlannerWidget::DecodeDraggedKeys(const QMimeData* mime, std::vector<PlannerKey>& keys) const
{
    // The list is emptied first, so after a false return it holds no keys from an earlier call.
    keys.clear();
    if (!mime || !mime->hasFormat(QString::fromLatin1(kPlannerAppointmentKeysMimeType)))
        return false;
    const QStringList lines =
        QString::fromUtf8(mime->data(QString::fromLatin1(kPlannerAppointmentKeysMimeType))).split(QLatin1Char('\n'));
    // The first line must name this very storage; keys of another would be meaningless here or
    // could match the wrong entries.
    if (lines.isEmpty() || lines.front() != PlannerKeysToken(m_storage))
        return false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList fields = lines[i].split(QLatin1Char('\t'));
        // The text ends in a line break, so the split leaves an empty last line; having one field
        // instead of two, it is passed over here.
        if (fields.size() != 2)
            continue;
        const CString entryId(QUrl::fromPercentEncoding(fields[0].toLatin1()));
        if (fields[1].isEmpty()) {
            keys.push_back(PlannerKey::Of(entryId));
            continue;
        }
        const QDate date = QDate::fromString(fields[1], Qt::ISODate);
        // A line whose date can't be read is dropped rather than taken as the plain appointment,
        // which would act on a different key.
        if (date.isValid())
            keys.push_back(PlannerKey::Occurrence(entryId, date));
    }
    return !keys.empty();
}

bool CPlannerWidget::Copy()
{
    std::unique_ptr<QMimeData> mime = CreateMimeData(m_selectedKeys);
    if (!mime)
        return false;
    // The keys name appointments of this run only; the clipboard outlives it.
    mime->removeFormat(QString::fromLatin1(kPlannerAppointmentKeysMimeType));
    // The clipboard takes ownership of the data, hence the release.
    QGuiApplication::clipboard()->setMimeData(mime.release());
    return true;
}

bool CPlannerWidget::Cut()
{
    // Copying comes before removing, so nothing is deleted unless the appointments have been
    // handed to the clipboard.
    if (!CanCut() || !Copy())
        return false;
    // Works on its own list, because a removal can call the change listener, and
    // DropVanishedSelection then erases from m_selectedKeys in the middle of the loop.
    const std::vector<PlannerKey> keys = m_selectedKeys;
    bool removed = false;
    // Remove stands left of the ||, so it is called for every key; the other way round the loop
    // would stop removing after the first success.
    for (const PlannerKey& key : keys)
        removed = m_storage.Remove(key, CAppointmentStorage::RemoveMode::Full) || removed;
    DropVanishedSelection();
    return removed;
}

bool CPlannerWidget::CanPaste() const
{
    // Without the archive classes Paste could not turn the data back into appointments.
    if (m_readOnly || m_archiveClasses.empty())
        return false;
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    return mime && mime->hasFormat(QString::fromLatin1(kPlannerAppointmentsMimeType));
}

bool CPlannerWidget::Paste(const COleDateTime& at)
{
    if (!CanPaste())
        return false;
    const QByteArray bytes =
        QGuiApplication::clipboard()->mimeData()->data(QString::fromLatin1(kPlannerAppointmentsMimeType));
    CArchiveDecoder in(bytes, m_archiveClasses);
    const std::uint64_t count = in.ReadCount(2);
    std::vector<std::unique_ptr<CPlannerAppointment>> copies;
    for (std::uint64_t i = 0; i < count && !in.Failed(); ++i) {
        std::unique_ptr<CArchiveObject> object = in.ReadObject();
        // Objects of another class, or with an invalid start or finish, are passed over without
        // failing the paste; the shift below needs valid times.
        if (auto* appointment = dynamic_cast<CPlannerAppointment*>(object.get());
            appointment && appointment->GetStart().IsValid() && appointment->GetFinish().IsValid())
            copies.push_back(appointment->CreatePropertyCopy());
    }
    // A decoding failure anywhere rejects the whole paste, including the copies already read, so
    // the storage is not changed by half a list.
    if (in.Failed() || copies.empty())
        return false;

    // The earliest start is what gets placed at the target; the others keep their distance from
    // it.
    qint64 earliest = PlannerWallSeconds(copies.front()->GetStart());
    for (const auto& copy : copies)
        earliest = std::min(earliest, PlannerWallSeconds(copy->GetStart()));
    // Without a valid time the selection's start is the target; with no selection either, nothing
    // is pasted.
    const COleDateTime target = at.IsValid() ? at : GetSelectionStart();
    if (!target.IsValid())
        return false;
    const qint64 targetSeconds = PlannerWallSeconds(target);
    // At a slot with a time, the earliest start goes exactly there: Monday 09:00 and 14:00 pasted
    // at Wednesday 10:00 move by 49 hours, to 10:00 and 15:00. At midnight, or in views without
    // slots, only whole days are added, so they stay at 09:00 and 14:00 on Wednesday.
    const bool atTime = SelectsSlots() && PlannerWallSecondOfDay(targetSeconds) != 0;
    const qint64 shift = atTime ? targetSeconds - earliest
                                : PlannerWallDay(earliest).daysTo(PlannerWallDay(targetSeconds)) * kPlannerDaySeconds;

    std::vector<PlannerKey> pasted;
    {
        CAppointmentStorage::CMultiStepScope paste(m_storage);
        for (auto& copy : copies) {
            copy->SetInterval(PlannerWallValue(PlannerWallSeconds(copy->GetStart()) + shift),
                              PlannerWallValue(PlannerWallSeconds(copy->GetFinish()) + shift));
            // Add takes over the copy. An empty id means it was not stored, so it is left out of
            // the new selection, and the paste counts as done if at least one was stored.
            const CString entryId = m_storage.Add(std::move(copy));
            if (!entryId.IsEmpty())
                pasted.push_back(PlannerKey::Of(entryId));
        }
    }
    if (pasted.empty())
        return false;
    // The pasted appointments replace the former selection, so a following cut or copy acts on
    // them.
    m_selectedKeys = pasted;
    viewport()->update();
    Q_EMIT AppointmentSelectionChanged();
    return true;
}
