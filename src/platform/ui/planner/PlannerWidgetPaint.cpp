// The planner's painting.
#include "platform/ui/planner/PlannerWidget.h"

#include "platform/ui/planner/PlannerLayout.h"
#include "platform/ui/planner/PlannerLook.h"

#include <QtCore/QHash>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtWidgets/QScrollBar>

#include <algorithm>
#include <cmath>

namespace {

// Paints the planner from the finished layout: paintEvent clears the viewport and hands over to
// one of three painters, for day columns, the schedule, or week and month cells. Each lays down
// backgrounds first and appointments over them, and all share PaintPiece for a single appointment.
// Layout rectangles of scrolling regions pass through ToViewport before drawing, while fixed
// captions are used as they are. Selection ends are inclusive seconds, so a slot or day is tested
// up to its last second.
constexpr int kPlannerIconSize = 14;

// The decimals of the hour are minutes, not fractions: 8.30 gives 830 and then 510 minutes.
// Decimals above 59 are held at 59, so 8.75 gives 539. The result may reach 1440, which lets a
// working day end at midnight.
int PlannerHourMinute(double hour)
{
    const int hundredths = static_cast<int>(std::lround(hour * 100.0));
    return std::clamp(hundredths / 100 * 60 + std::min(59, hundredths % 100), 0, 24 * 60);
}

// The small arrow at the end of a bar whose appointment goes on beyond it.
void PaintContinuation(QPainter& painter, const QRect& rect, bool atStart, const QColor& ink)
{
    // The arrow is at most 8 high and leaves 2 pixels free above and below: a bar 10 high gets an
    // arrow of 6. Its tip lies 2 pixels from the bar's end.
    const qreal h = std::min(rect.height() - 4, 8);
    const qreal y = rect.center().y() + 0.5;
    QPolygonF arrow;
    if (atStart)
        arrow << QPointF(rect.left() + 2, y) << QPointF(rect.left() + 2 + h / 2, y - h / 2)
              << QPointF(rect.left() + 2 + h / 2, y + h / 2);
    else
        arrow << QPointF(rect.right() - 2, y) << QPointF(rect.right() - 2 - h / 2, y - h / 2)
              << QPointF(rect.right() - 2 - h / 2, y + h / 2);
    // The caller goes on painting with its own pen, brush and render hints, so they are put back
    // afterwards.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawPolygon(arrow);
    painter.restore();
}

// Text that starts after the images on the first line and wraps over the
// whole width below; the last line that fits ends with an ellipsis.
void PaintPlannerWrappedText(QPainter& painter, const QString& text, const QRect& rect, int firstLeft, int lineHeight,
                             const QFontMetrics& metrics)
{
    // Lines break between words; a word wider than its line is elided, not
    // cut into pieces. When the icons leave no room for the first word, the
    // text starts on the line below them. The last line takes the rest.
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Even a rectangle lower than one line gets a line, so some text is drawn.
    const int maxLines = std::max(1, rect.height() / lineHeight);
    int line = 0;
    int left = firstLeft;
    // The first line is given up only when there is another one to fall back on; otherwise the
    // word is elided beside the icons.
    if (!words.isEmpty() && left > rect.left() && maxLines > 1
        && metrics.horizontalAdvance(words.front()) > rect.right() - left) {
        left = rect.left();
        line = 1;
    }
    qsizetype next = 0;
    // Only the first line can start to the right of the icons; the loop step sets later ones back
    // to the left edge.
    for (; line < maxLines && next < words.size(); ++line, left = rect.left()) {
        const int width = std::max(1, rect.right() - left);
        // A line takes its first word unmeasured, so each round uses up at least one word and the
        // loop ends even when no word fits.
        QString shown = words[next++];
        // Joining all remaining words lets the elision below show that text was cut. With a height
        // of 50 and lines of 16 there are three lines, and everything from the third on goes into
        // it.
        if (line == maxLines - 1) {
            while (next < words.size())
                shown += QLatin1Char(' ') + words[next++];
        } else {
            while (next < words.size() && metrics.horizontalAdvance(shown + QLatin1Char(' ') + words[next]) <= width)
                shown += QLatin1Char(' ') + words[next++];
        }
        painter.drawText(QRect(left, rect.top() + line * lineHeight, width, lineHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(shown, Qt::ElideRight, width));
    }
}

// The width of a time of day ("00:00" included) in a font: a month of
// appointments draws hundreds of times, and measuring each costs a shaping of
// the text. The widths depend on the font alone: they are kept for the font
// last asked for. User-interface thread only.
int PlannerTimeTextWidth(const QFontMetrics& metrics, const QFont& font, const QString& text)
{
    static QFont measuredFont;
    static QHash<QString, int> widths;
    // The table is keyed by text alone, so it must be emptied when the font changes, and the
    // metrics passed in must belong to the same font.
    if (!(font == measuredFont)) {
        widths.clear();
        measuredFont = font;
    }
    const auto found = widths.constFind(text);
    if (found != widths.cend())
        return found.value();
    const int width = metrics.horizontalAdvance(text);
    widths.insert(text, width);
    return width;
}

} // namespace

// Qt numbers Monday as 1, so days up to 5 are Monday to Friday. The first minute belongs to
// working time and the last does not: with hours of 8 to 17 the slot at 16:30 counts and the one
// at 17:00 does not.
bool CPlannerWidget::IsWorkingTime(const QDate& day, int minute) const
{
    return day.dayOfWeek() <= 5 && minute >= PlannerHourMinute(m_workFirst) && minute < PlannerHourMinute(m_workLast);
}

// The span must lie wholly inside the selection. A half-hour slot at 09:00 runs from 32400 to
// 34199, so a selection ending at 34199 covers it. An empty selection fails the first test.
bool CPlannerWidget::IsSelectedSpan(qint64 begin, qint64 end) const
{
    return m_selectionStart <= m_selectionEnd && begin >= m_selectionStart && end <= m_selectionEnd;
}

void CPlannerWidget::paintEvent(QPaintEvent* /*event*/)
{
    const PlannerLayoutData& layout = EnsureLayout();
    QPainter painter(viewport());
    const PlannerColors colors = MakePlannerColors(palette(), m_backColor);
    // The whole viewport is cleared and repainted, whatever area the event names.
    painter.fillRect(viewport()->rect(), colors.window);
    painter.setFont(font());
    if (UsesDayColumns())
        PaintDayColumns(painter, layout, colors);
    else if (m_type == kPlannerViewSchedule)
        PaintSchedule(painter, layout, colors);
    else
        PaintCells(painter, layout, colors);
}

void CPlannerWidget::PaintDayColumns(QPainter& painter, const PlannerLayoutData& layout,
                                     const PlannerColors& colors) const
{
    const QRect body = ClipOf(PlannerRegion::ScrollY);
    const int scroll = verticalScrollBar()->value();
    const int slotSeconds = layout.slotMinutes * 60;
    // The current day comes from the planner's own clock and is read once, so all captions of a
    // paint agree on it.
    const QDate today = PlannerWallDay(PlannerWallSeconds(m_clock()));
    // Only slots in sight are painted. At scroll 50 with slots 20 high and a body of 400, these
    // are 2 to 22, the outer two partly hidden. The inner max keeps a zero extent from dividing.
    const int firstSlot = std::max(0, scroll / std::max(1, layout.slotExtent));
    const int lastSlot = std::min(layout.slotCount - 1, (scroll + body.height()) / std::max(1, layout.slotExtent));
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics metrics(font());

    painter.save();
    // The partly scrolled slots at top and bottom would otherwise run into the captions.
    painter.setClipRect(body);
    for (const PlannerDayPart& part : layout.days) {
        const QRect column = ToViewport(part.column, PlannerRegion::ScrollY);
        const qint64 dayStart = PlannerWallDayStart(part.date);
        for (int slot = firstSlot; slot <= lastSlot; ++slot) {
            const int minute = layout.viewFirstMinute + slot * layout.slotMinutes;
            const QRect cell(column.left(), body.top() + slot * layout.slotExtent - scroll, column.width(),
                             layout.slotExtent);
            const qint64 begin = dayStart + qint64(minute) * 60;
            QColor fill = IsWorkingTime(part.date, minute) ? colors.workSlot : colors.freeSlot;
            // A selection made in the all-day band is shown in the band further down, not over the
            // slots of its day.
            if (!m_selectionInBand && IsSelectedSpan(begin, begin + slotSeconds - 1))
                fill = colors.selection;
            painter.fillRect(cell, fill);
            // The line belongs to the top of the slot, so it is an hour line when the slot begins
            // on a full hour.
            painter.setPen(minute % 60 == 0 ? colors.hourLine : colors.slotLine);
            painter.drawLine(cell.left(), cell.top(), cell.right(), cell.top());
        }
        painter.setPen(colors.hourLine);
        painter.drawLine(column.left(), body.top(), column.left(), body.bottom());
    }
    // The hours.
    const QRect hours(0, body.top(), layout.timeBarWidth, body.height());
    painter.fillRect(hours, colors.window);
    painter.setPen(colors.captionText);
    for (int slot = firstSlot; slot <= lastSlot; ++slot) {
        const int minute = layout.viewFirstMinute + slot * layout.slotMinutes;
        const int top = body.top() + slot * layout.slotExtent - scroll;
        // Slots between full hours get a short tick and no text. The first slot is labelled in any
        // case, so a view that begins at 07:30 still shows its starting time.
        if (minute % 60 != 0 && slot != 0) {
            painter.setPen(colors.slotLine);
            painter.drawLine(hours.right() - 6, top, hours.right(), top);
            painter.setPen(colors.captionText);
            continue;
        }
        painter.setPen(colors.hourLine);
        painter.drawLine(4, top, hours.right(), top);
        painter.setPen(colors.captionText);
        const QString text = PlannerWallTimeText(qint64(minute) * 60);
        painter.drawText(QRect(0, top + 1, hours.width() - 6, metrics.height() + 2), Qt::AlignRight | Qt::AlignTop,
                         text);
    }
    // The pieces come after all columns and hours, so that no background covers them.
    for (const PlannerPiece& piece : layout.pieces) {
        if (piece.region == PlannerRegion::ScrollY)
            PaintPiece(painter, layout, piece, colors);
    }
    for (std::size_t i = 0; i < layout.days.size(); ++i) {
        bool up = false;
        bool down = false;
        // The rectangles are used in a fixed order, the upper arrow first. With only a lower arrow
        // its rectangle is the first, which is why the index advances only after an upper one is
        // drawn.
        const std::vector<QRect> arrows = ColumnArrows(layout, i, up, down);
        std::size_t next = 0;
        if (up)
            PaintPlannerMoreArrow(painter, arrows[next++], true, colors);
        if (down)
            PaintPlannerMoreArrow(painter, arrows[next], false, colors);
    }
    // This lifts the clip to the body, without which nothing above the body could be painted.
    painter.restore();

    // Captions and the all-day band.
    painter.fillRect(QRect(0, 0, layout.timeBarWidth, layout.bodyTop), colors.window);
    for (const PlannerDayPart& part : layout.days) {
        const bool isToday = part.date == today;
        painter.fillRect(part.caption, isToday ? colors.todayCaption : colors.caption);
        painter.setPen(isToday ? colors.todayCaptionText : colors.captionText);
        painter.setFont(bold);
        // The caption text is fitted with the metrics of the bold font it is drawn in; those of
        // the normal font would misjudge the room.
        painter.drawText(part.caption.adjusted(4, 0, -4, 0), Qt::AlignCenter,
                         PlannerDayCaptionText(part.date, m_type, part.caption.width(), QFontMetrics(bold), false));
        painter.setFont(font());
        const qint64 dayStart = PlannerWallDayStart(part.date);
        // The band is highlighted only for a selection made there and covering the full day.
        // Selecting all slots of a day does not light it up.
        const bool selected = m_selectionInBand && IsSelectedSpan(dayStart, dayStart + kPlannerDaySeconds - 1);
        painter.fillRect(part.band, selected ? colors.selection : colors.freeSlot);
        painter.setPen(colors.hourLine);
        painter.drawLine(part.caption.left(), 0, part.caption.left(), part.band.bottom());
    }
    painter.setPen(colors.hourLine);
    painter.drawLine(0, layout.bodyTop - 1, layout.size.width(), layout.bodyTop - 1);
    // Pieces of the band wait until all bands are filled, as a bar may run over several days and
    // the next day's fill would cover it.
    for (const PlannerPiece& piece : layout.pieces) {
        if (piece.region == PlannerRegion::Fixed)
            PaintPiece(painter, layout, piece, colors);
    }
    // The arrows come last and so stay visible over the bars.
    for (const PlannerDayPart& part : layout.days) {
        if (part.hidden > 0)
            PaintPlannerMoreArrow(painter, part.more, false, colors);
    }
}

void CPlannerWidget::PaintCells(QPainter& painter, const PlannerLayoutData& layout, const PlannerColors& colors) const
{
    const QDate today = PlannerWallDay(PlannerWallSeconds(m_clock()));
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics boldMetrics(bold);
    const QFontMetrics metrics(font());
    const bool month = m_type == kPlannerViewMonth;

    for (std::size_t i = 0; i < layout.weekdayCaptions.size(); ++i) {
        painter.fillRect(layout.weekdayCaptions[i], colors.caption);
        painter.setPen(colors.captionText);
        painter.drawText(layout.weekdayCaptions[i], Qt::AlignCenter, layout.weekdayNames[i]);
        painter.setPen(colors.hourLine);
        painter.drawLine(layout.weekdayCaptions[i].topLeft(), layout.weekdayCaptions[i].bottomLeft());
    }
    for (std::size_t i = 0; i < layout.weekNumbers.size(); ++i) {
        const QRect& rect = layout.weekNumbers[i];
        painter.fillRect(rect, colors.caption);
        painter.setPen(colors.captionText);
        // The week number is taken three days into the row. For a row starting on Monday that is
        // Thursday, the day that decides the ISO week; for one starting on Sunday it is Wednesday,
        // which lies in the week of the row's other six days.
        painter.drawText(rect.adjusted(0, 4, 0, 0), Qt::AlignHCenter | Qt::AlignTop,
                         QString::number(layout.weekNumberDays[i].addDays(3).weekNumber()));
        painter.setPen(colors.hourLine);
        painter.drawLine(rect.topLeft(), rect.topRight());
    }
    for (std::size_t i = 0; i < layout.days.size(); ++i) {
        const PlannerDayPart& part = layout.days[i];
        const qint64 dayStart = PlannerWallDayStart(part.date);
        // Cells have no separate band, so unlike the day columns this does not ask whether the
        // selection was made in one.
        const bool selected = IsSelectedSpan(dayStart, dayStart + kPlannerDaySeconds - 1);
        painter.fillRect(part.cell, selected ? colors.selection : part.inMonth ? colors.workSlot : colors.freeSlot);
        const bool isToday = part.date == today;
        // In a month ordinary captions show the cell's own background, so that only today stands
        // out; the week view fills each caption.
        if (!month || isToday)
            painter.fillRect(part.caption, isToday ? colors.todayCaption : colors.caption);
        painter.setPen(isToday ? colors.todayCaptionText : part.inMonth ? colors.captionText : colors.border);
        painter.setFont(isToday || !month ? bold : font());
        // The metrics follow the same choice as the font set above, so the text is fitted to what
        // is drawn. The first cell is marked by the last argument.
        const QString caption = PlannerDayCaptionText(part.date, m_type, part.caption.width(),
                                                      isToday || !month ? boldMetrics : metrics, i == 0);
        painter.drawText(part.caption.adjusted(4, 0, -5, 0), Qt::AlignRight | Qt::AlignVCenter, caption);
        painter.setFont(font());
        painter.setPen(colors.hourLine);
        // No brush is set at this point, so this draws the outline alone and keeps the fill. The
        // outline reaches one pixel past the right and bottom edges, onto the edge of a neighbour
        // that begins there.
        painter.drawRect(part.cell.adjusted(0, 0, 0, 0));
    }
    // This waits for the last cell, because a bar over several days would be cut by the fill of
    // the next one.
    for (const PlannerPiece& piece : layout.pieces)
        PaintPiece(painter, layout, piece, colors);
    for (const PlannerDayPart& part : layout.days) {
        if (part.hidden > 0)
            PaintPlannerMoreArrow(painter, part.more, false, colors);
    }
}

void CPlannerWidget::PaintSchedule(QPainter& painter, const PlannerLayoutData& layout,
                                   const PlannerColors& colors) const
{
    // The body and the header scroll sideways together but have clips of their own, so
    // appointments scrolled up cannot run over the captions and hours.
    const QRect body = ClipOf(PlannerRegion::ScrollXY);
    const QRect header = ClipOf(PlannerRegion::ScrollX);
    const int scrollX = horizontalScrollBar()->value();
    const int slotSeconds = layout.slotMinutes * 60;
    const QDate today = PlannerWallDay(PlannerWallSeconds(m_clock()));
    QFont bold = font();
    bold.setBold(true);

    painter.save();
    painter.setClipRect(body);
    const int first = std::max(0, scrollX / std::max(1, layout.slotExtent));
    // The slots of all days form one row, numbered through. With 48 slots a day, index 50 is slot
    // 2 of the second day. With no slots the last index becomes -1, so the loops are skipped and
    // their divisions by slotCount never run.
    const int total = layout.slotCount * static_cast<int>(layout.days.size());
    const int last = std::min(total - 1, (scrollX + body.width()) / std::max(1, layout.slotExtent));
    for (int index = first; index <= last; ++index) {
        const PlannerDayPart& part = layout.days[static_cast<std::size_t>(index / layout.slotCount)];
        const int minute = layout.viewFirstMinute + (index % layout.slotCount) * layout.slotMinutes;
        const qint64 begin = PlannerWallDayStart(part.date) + qint64(minute) * 60;
        // A background cell fills the full height of the body, so vertical scrolling does not
        // matter to it.
        const QRect cell(index * layout.slotExtent - scrollX, body.top(), layout.slotExtent, body.height());
        QColor fill = IsWorkingTime(part.date, minute) ? colors.workSlot : colors.freeSlot;
        if (IsSelectedSpan(begin, begin + slotSeconds - 1))
            fill = colors.selection;
        painter.fillRect(cell, fill);
        // The start of a day outranks a full hour, since the first slot is often both.
        painter.setPen(index % layout.slotCount == 0 ? colors.border
                       : minute % 60 == 0            ? colors.hourLine
                                                     : colors.slotLine);
        painter.drawLine(cell.topLeft(), cell.bottomLeft());
    }
    // No region is checked here, as PaintPiece picks the clip for each piece itself.
    for (const PlannerPiece& piece : layout.pieces)
        PaintPiece(painter, layout, piece, colors);
    painter.restore();

    painter.save();
    painter.setClipRect(header);
    for (const PlannerDayPart& part : layout.days) {
        const QRect caption = ToViewport(part.caption, PlannerRegion::ScrollX);
        // Captions scrolled out on either side are skipped before their text is worked out.
        if (caption.right() < 0 || caption.left() > header.right())
            continue;
        const bool isToday = part.date == today;
        painter.fillRect(caption, isToday ? colors.todayCaption : colors.caption);
        painter.setPen(isToday ? colors.todayCaptionText : colors.captionText);
        painter.setFont(bold);
        // The day's name stays in sight while its start is scrolled away.
        QRect text = caption.adjusted(6, 0, -6, 0);
        // The left edge of the text stops at 6 while the caption moves on: a caption starting at
        // -200 would put its text at -194, which becomes 6. The right edge still follows the
        // caption, so the name gives way to the next day.
        text.setLeft(std::max(text.left(), 6));
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                         PlannerDayCaptionText(part.date, kPlannerViewDay, caption.width(), QFontMetrics(bold), false));
        painter.setFont(font());
        painter.setPen(colors.border);
        painter.drawLine(caption.topLeft(), caption.bottomLeft());
    }
    // The row of hours scrolls sideways with the slots, so it is moved by the same region as the
    // captions.
    const QRect hours = ToViewport(layout.timeBar, PlannerRegion::ScrollX);
    painter.fillRect(hours, colors.window);
    for (int index = first; index <= last; ++index) {
        const int minute = layout.viewFirstMinute + (index % layout.slotCount) * layout.slotMinutes;
        // Full hours get a label, and so does the first slot of each day, even when the view
        // starts between hours.
        if (minute % 60 != 0 && index % layout.slotCount != 0)
            continue;
        const int x = index * layout.slotExtent - scrollX;
        painter.setPen(colors.hourLine);
        painter.drawLine(x, hours.top(), x, hours.bottom());
        painter.setPen(colors.captionText);
        // The label may use the width of one hour: slots of 30 minutes and 40 pixels give 80.
        // Multiplying before dividing keeps the whole-number result exact where it can be.
        painter.drawText(QRect(x + 3, hours.top(), 60 * layout.slotExtent / layout.slotMinutes, hours.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, PlannerWallTimeText(qint64(minute) * 60));
    }
    painter.setPen(colors.hourLine);
    painter.drawLine(0, layout.bodyTop - 1, layout.size.width(), layout.bodyTop - 1);
    painter.restore();
}

void CPlannerWidget::PaintPiece(QPainter& painter, const PlannerLayoutData& layout, const PlannerPiece& piece,
                                const PlannerColors& colors) const
{
    const PlannerItem& item = layout.items[static_cast<std::size_t>(piece.item)];
    const CPlannerAppointment& appointment = *item.appointment;
    const QRect rect = ToViewport(piece.rect, piece.region);
    // Pieces out of sight leave before the colour provider or any text measuring is called, and
    // before the save below, so save and restore stay paired.
    if (!rect.intersects(ClipOf(piece.region)))
        return;
    QColor own = PlannerColorOfRef(appointment.GetBackgroundColor());
    // The appointment's own colour comes first, and the provider is asked only when that is not
    // valid. It is called during painting, once for each such piece in sight, so a slow provider
    // slows scrolling.
    if (!own.isValid() && m_colorProvider)
        own = PlannerColorOfRef(m_colorProvider(appointment));
    const QColor fill = PlannerAppointmentFill(own, colors);
    // The text colour is derived from the fill, so the fill has to be settled first.
    const QColor ink = PlannerAppointmentText(appointment.GetForegroundColor(), fill);
    const bool selected = IsAppointmentSelected(item.key);
    const qreal radius = (m_drawFlags & kPlannerDrawRoundedCorners) != 0 ? 4.0 : 0.0;

    painter.save();
    // This replaces the caller's clip for this piece alone; the restore at the end brings it back.
    painter.setClipRect(ClipOf(piece.region));
    // Smoothing is wanted for rounded corners only, as it would gain nothing on straight edges.
    painter.setRenderHint(QPainter::Antialiasing, radius > 0);
    if ((m_drawFlags & kPlannerDrawGradient) != 0) {
        QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
        gradient.setColorAt(0, fill.lighter(135));
        gradient.setColorAt(1, fill);
        painter.setBrush(gradient);
    } else {
        painter.setBrush(fill);
    }
    painter.setPen(QPen(selected ? colors.selectedBorder : colors.border, selected ? 2 : 1));
    // Moving in by half a pixel puts a one-pixel outline on whole pixels and inside the piece, not
    // across its edge.
    painter.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.setRenderHint(QPainter::Antialiasing, false);

    QRect inner = rect.adjusted(4, 1, -4, -1);
    // The flag works in reverse: the bar is shown when the bit is not set.
    const bool showBar = (m_drawFlags & kPlannerDurationBarSwitch) == 0;
    if (piece.kind == PlannerPiece::Box && showBar && rect.height() > 4) {
        // The Show As bar: its colour over the part of the block the
        // appointment really takes.
        const QRect bar(rect.left() + 1, rect.top() + 1, 5, rect.height() - 1);
        // This colour stays visible where the block covers time the appointment does not take.
        painter.fillRect(bar, colors.workSlot);
        const QColor duration = PlannerColorOfRef(appointment.GetDurationColor());
        if (duration.isValid()) {
            const qint64 dayStart = PlannerWallDayStart(piece.day);
            // The times of the block come from its pixels. With a view from midnight and slots of
            // 30 minutes and 20 pixels, a top of 360 is slot 18, or 09:00. The bottom is
            // inclusive, so 399 + 1 gives slot 20, or 10:00.
            const qint64 boxBegin =
                dayStart
                + (layout.viewFirstMinute + qint64(piece.rect.top() / layout.slotExtent) * layout.slotMinutes) * 60;
            const qint64 boxEnd =
                dayStart
                + (layout.viewFirstMinute + qint64((piece.rect.bottom() + 1) / layout.slotExtent) * layout.slotMinutes)
                      * 60;
            // The lower limit of 1 prevents a division by zero, and the double makes the divisions
            // below keep their fractions.
            const double span = std::max<qint64>(1, boxEnd - boxBegin);
            // For that block of 09:00 to 10:00, an appointment from 09:15 to 10:00 gives 900 /
            // 3600 = 0.25 and 1. On a bar 39 high, the colour runs from pixel 10 to 39.
            const double from = std::clamp((item.start - boxBegin) / span, 0.0, 1.0);
            // Using the start's share as the lower limit keeps a finish before the start from
            // turning the bar upside down.
            const double to = std::clamp((item.finish - boxBegin) / span, from, 1.0);
            const int top = bar.top() + static_cast<int>(std::lround(from * bar.height()));
            const int bottom = bar.top() + static_cast<int>(std::lround(to * bar.height()));
            // Very short appointments still get 2 pixels of colour, so they remain visible.
            painter.fillRect(QRect(bar.left(), top, bar.width(), std::max(2, bottom - top)), duration);
        }
        painter.setPen(colors.border);
        painter.drawLine(bar.right() + 1, bar.top(), bar.right() + 1, bar.bottom());
        // The text moves clear of the bar, even when the appointment has no valid duration colour.
        inner.setLeft(bar.right() + 4);
    }
    // Each arrow takes 8 pixels off its side of the text area, so times, icons and subject do not
    // run over it.
    if (piece.kind == PlannerPiece::Bar) {
        if (piece.continuesBefore) {
            PaintContinuation(painter, rect, true, ink);
            inner.setLeft(inner.left() + 8);
        }
        if (piece.continuesAfter) {
            PaintContinuation(painter, rect, false, ink);
            inner.setRight(inner.right() - 8);
        }
    }

    const QFontMetrics metrics(font());
    // A low piece limits the line to its own height, which keeps text and icons centred in it.
    const int lineHeight = std::min(inner.height(), metrics.height() + 2);
    int x = inner.left();
    // The position is captured by reference: each time or icon drawn moves x, and the next test
    // sees what is left.
    const auto room = [&](int width) { return x + width <= inner.right(); };
    painter.setPen(ink);
    // Times first on the lines of week and month cells.
    const bool cellBar = piece.kind == PlannerPiece::Bar && !UsesDayColumns() && m_type != kPlannerViewSchedule;
    // Line pieces lead with their times. Bars do so only in week and month cells, for appointments
    // that are not all-day, and only on the piece that holds the first day.
    if (piece.kind == PlannerPiece::Line || (cellBar && !appointment.IsAllDay() && item.firstDay == piece.day)) {
        CPlannerClockGlyphs* clocks = IsDrawTimeAsIcons(m_type) ? Clocks() : nullptr;
        // The end time gives way where it would leave no room for the subject.
        const int timeWidth = clocks ? clocks->GlyphSize().width() + 2
                                     : PlannerTimeTextWidth(metrics, font(), QStringLiteral("00:00")) + 4;
        // Two times must leave space for eight average characters. With times of 34 and characters
        // of 6, a width of 200 leaves 130 and shows the finish, while 110 leaves 40, below 48, and
        // drops it.
        const bool finish = IsDrawTimeFinish(m_type) && piece.kind == PlannerPiece::Line
                            && inner.width() - 2 * timeWidth - 2 >= metrics.averageCharWidth() * 8;
        // Draws one time as a clock or as text and moves x past it. When it does not fit, nothing
        // is drawn and x stays, so the next item can use the room.
        const auto drawTime = [&](qint64 seconds) {
            if (clocks) {
                const QSize size = clocks->GlyphSize();
                if (!room(size.width()))
                    return;
                // The clock is given the minute of the day, so 09:15 arrives as 555. The glyph is
                // centred on the line.
                clocks->Draw(painter, QPoint(x, inner.top() + (lineHeight - size.height()) / 2),
                             PlannerWallSecondOfDay(seconds) / 60);
                x += size.width() + 2;
            } else {
                const QString text = PlannerWallTimeText(seconds);
                const int width = PlannerTimeTextWidth(metrics, font(), text);
                if (!room(width))
                    return;
                painter.drawText(QRect(x, inner.top(), width, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, text);
                x += width + 4;
            }
        };
        // A piece on a later day does not repeat the start, and the finish waits for the last day,
        // so a day in between shows neither.
        if (item.firstDay == piece.day)
            drawTime(item.start);
        if (finish && item.lastDay == piece.day)
            drawTime(item.finish);
        x += 2;
    }
    // Then the images and the mark of a series.
    for (const int image : appointment.GetImages()) {
        // An image that is not painted takes no space, so the ones after it close up.
        if (!IsPlannerImagePainted(image) || !room(kPlannerIconSize))
            continue;
        PaintPlannerImage(
            painter, QRectF(x, inner.top() + (lineHeight - kPlannerIconSize) / 2.0, kPlannerIconSize, kPlannerIconSize),
            image, ink);
        x += kPlannerIconSize + 2;
    }
    // The mark follows the images, so in a narrow piece it is the first of the icons to go.
    if (appointment.IsOccurrence() && room(kPlannerIconSize)) {
        PaintPlannerRecurrenceMark(
            painter, QRectF(x, inner.top() + (lineHeight - kPlannerIconSize) / 2.0, kPlannerIconSize, kPlannerIconSize),
            appointment.IsException(), ink);
        x += kPlannerIconSize + 2;
    }
    const QString description = appointment.GetDescription().q();
    painter.setPen(ink);
    // A block with room for two lines wraps its text, starting at x beside the icons and going
    // back to the left edge below. Others get a single elided line.
    if (piece.kind == PlannerPiece::Box && inner.height() >= 2 * lineHeight)
        PaintPlannerWrappedText(painter, description, inner, x, lineHeight, metrics);
    else {
        // Icons may have used up the width; the lower limit keeps the rectangle from becoming
        // negative.
        const QRect line(x, inner.top(), std::max(0, inner.right() - x), lineHeight);
        painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(description, Qt::ElideRight, line.width()));
    }
    painter.restore();
}
