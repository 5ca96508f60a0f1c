/*
 * Turns a planner's appointments into printed pages, for a device, a preview or the print dialog.
 * Print reads the appointments of the chosen days from the storage once, reduces them to items
 * with their days and times, and lays out one day, pair of days, week or month after the other.
 * Each of these is measured first to learn how many pages it needs, then painted page by page,
 * with a part number choosing the slice to show. Measuring and painting repeat the same geometry,
 * so a height or width changed in one has to be changed in the other. The items point into the
 * query's result and the plans point into the items, so both must stay alive and unmoved until the
 * last page is painted.
 */
#include "platform/ui/planner/PlannerPrinter.h"

#include "platform/ui/planner/PlannerLook.h"
#include "platform/ui/planner/PlannerTime.h"

#include <QtCore/QLocale>
#include <QtGui/QPagedPaintDevice>
#include <QtGui/QPainter>
#include <QtPrintSupport/QPrintDialog>
#include <QtPrintSupport/QPrintPreviewDialog>
#include <QtPrintSupport/QPrinter>

#include <algorithm>
#include <cmath>

namespace {

// Everything is laid out in points (1/72 inch); fonts are sized in points too.
constexpr qreal kPrintLine = 11.0;      // a line of text
constexpr qreal kPrintCaption = 15.0;   // a day's caption
constexpr qreal kPrintTitle = 26.0;     // the page title
constexpr qreal kPrintHours = 34.0;     // the hours left of a day's grid
constexpr qreal kPrintMinColumn = 90.0; // the narrowest column of appointments side by side
// The band takes its full height, 6 * 11 + 4 = 70 points, even on a day without all-day
// appointments, so the hours begin at the same height on every part and on both halves of a folded
// page.
constexpr int kPrintBandRows = 6;       // all-day appointments a day page holds
constexpr qreal kPrintIcon = 8.0;

// An appointment with its times worked out once, in wall-clock seconds, so that sorting and layout
// need not ask it again. It does not own the appointment; the vector in Print does.
struct PrintItem
{
    const CPlannerAppointment* appointment = nullptr;
    qint64 start = 0;
    qint64 finish = 0;
    QDate firstDay;
    QDate lastDay;
    // Set for all-day appointments and for those of 24 hours or more. They go in the band above
    // the hours and come first in the cell lists.
    bool banded = false;
};

// What the painting functions share during one call of Print. The painter and the colour provider
// are references, so a page must not outlive that call.
struct PrintPage
{
    QPainter& painter;
    PlannerColors colors;
    QFont font;
    QFont bold;
    QFont title;
    const CPlannerWidget::ColorProvider& colorProvider;
};

// The size is given in pixels because the painter is already scaled to make one unit a point; a
// size in points would be scaled by the device's resolution a second time. Sizes are rounded to
// whole units: 7.5 gives 8 and 8.5 gives 9.
QFont PrintFont(qreal size, bool bold)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(static_cast<int>(std::lround(size)));
    font.setBold(bold);
    return font;
}

// An item is listed on every day from its first to its last, so one that crosses midnight turns up
// on both days. The pointers refer into the vector passed in, which must not grow while they are
// used.
std::vector<const PrintItem*> PrintItemsOfDay(const std::vector<PrintItem>& items, const QDate& day)
{
    std::vector<const PrintItem*> result;
    for (const PrintItem& item : items) {
        if (item.firstDay <= day && item.lastDay >= day)
            result.push_back(&item);
    }
    // Banded items come first, then the others by start. The stable sort keeps ties in the order
    // of the query, so measuring and painting slice the same list.
    std::stable_sort(result.begin(), result.end(), [](const PrintItem* a, const PrintItem* b) {
        if (a->banded != b->banded)
            return a->banded;
        return a->start < b->start;
    });
    return result;
}

// Qt counts Monday 1 to Sunday 7, while firstDayOfWeek counts Sunday 0 to Saturday 6; the % 7
// turns Qt's Sunday into 0. Adding 7 keeps the difference from going negative: for a Sunday in a
// week starting on Monday, (0 - 1 + 7) % 7 = 6 days back.
QDate PrintWeekStart(const QDate& day, int firstDayOfWeek)
{
    return day.addDays(-((day.dayOfWeek() % 7 - firstDayOfWeek + 7) % 7));
}

// A box with the appointment's colour, images and text (wrapped).
void PaintPrintBox(const PrintPage& page, const QRectF& rect, const PrintItem& item, const QString& prefix)
{
    const CPlannerAppointment& appointment = *item.appointment;
    // The appointment's own colour wins. The provider is asked only when that colour is automatic,
    // and only if one is set; if neither gives a colour, an invalid one is passed on to
    // PlannerAppointmentFill.
    QColor own = PlannerColorOfRef(appointment.GetBackgroundColor());
    if (!own.isValid() && page.colorProvider)
        own = PlannerColorOfRef(page.colorProvider(appointment));
    const QColor fill = PlannerAppointmentFill(own, page.colors);
    const QColor ink = PlannerAppointmentText(appointment.GetForegroundColor(), fill);
    QPainter& painter = page.painter;
    painter.save();
    painter.setPen(QPen(page.colors.border, 0.5));
    painter.setBrush(fill);
    painter.drawRect(rect);
    // The clip is set after the frame is drawn, as it would otherwise cut off the outer half of
    // the line. From here on it cuts text that is too long for the box.
    painter.setClipRect(rect);
    qreal x = rect.left() + 2;
    for (const int image : appointment.GetImages()) {
        // An image without a painted shape, or one that would cross the right edge, is left out
        // and takes up no space, so the text moves up to the last image drawn.
        if (!IsPlannerImagePainted(image) || x + kPrintIcon > rect.right())
            continue;
        PaintPlannerImage(painter, QRectF(x, rect.top() + 1.5, kPrintIcon, kPrintIcon), image, ink);
        x += kPrintIcon + 1;
    }
    painter.setPen(ink);
    painter.setFont(page.font);
    const QString text = prefix.isEmpty() ? appointment.GetDescription().q()
                                          : prefix + QStringLiteral("  ") + appointment.GetDescription().q();
    // Wrapped lines also begin at x, right of the images, so the text does not run beneath them.
    painter.drawText(QRectF(x, rect.top() + 0.5, rect.right() - x - 1, rect.height() - 0.5),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextWrapAnywhere, text);
    painter.restore();
}

void PaintPrintTitle(const PrintPage& page, const QRectF& rect, const QString& text, bool continued)
{
    QPainter& painter = page.painter;
    painter.save();
    painter.fillRect(rect, page.colors.caption);
    painter.setPen(page.colors.captionText);
    painter.setFont(page.title);
    painter.drawText(rect.adjusted(6, 0, -6, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     continued ? text + QStringLiteral(" (continued)") : text);
    painter.restore();
}

// A day with its hours: what goes on which page.
struct DayPlan
{
    QDate day;
    std::vector<const PrintItem*> banded;
    std::vector<const PrintItem*> timed;
    std::vector<PlannerInterval> intervals; // minutes of the day, one a timed item
    int hourFirst = 0;                      // minutes, a whole hour
    int hourLast = 0;
    int workFirst = 0; // the working hours, shaded apart
    int workLast = 0;
    int columnsPerPage = 1;
    int parts = 1;
};

// Works out the hours, lanes and number of pages for a day in the given rectangle. PaintPrintDay
// must get the same rectangle, since the least height of a block and the columns per page both
// follow from its size.
DayPlan PlanPrintDay(const std::vector<PrintItem>& items, const QDate& day, const QRectF& rect, int hourFirst,
                     int hourLast)
{
    DayPlan plan;
    plan.day = day;
    const qint64 dayStart = PlannerWallDayStart(day);
    for (const PrintItem* item : PrintItemsOfDay(items, day))
        (item->banded ? plan.banded : plan.timed).push_back(item);
    // The working hours stay exact for the shading, while the grid is widened to whole hours: 8:30
    // to 17:15 is 510 to 1035 minutes and gives a grid from 480 to 1080.
    plan.workFirst = hourFirst;
    plan.workLast = hourLast;
    plan.hourFirst = hourFirst / 60 * 60;
    plan.hourLast = (hourLast + 59) / 60 * 60;
    for (const PrintItem* item : plan.timed) {
        // Only the part of the appointment within this day counts. The grid then grows outwards to
        // whole hours: 7:20 to 19:10 needs it to run from 420 to 1200 minutes.
        const qint64 begin = std::max(item->start, dayStart) - dayStart;
        const qint64 end = std::min(item->finish, dayStart + kPlannerDaySeconds) - dayStart;
        plan.hourFirst = std::min<int>(plan.hourFirst, static_cast<int>(begin / 3600 * 60));
        plan.hourLast = std::max<int>(plan.hourLast, static_cast<int>((end + 3599) / 3600 * 60));
    }
    plan.hourLast = std::clamp(plan.hourLast, plan.hourFirst + 60, 24 * 60);
    // This is the height PaintPrintDay has left below the caption and the band, so the two sums
    // must agree.
    const qreal gridHeight = rect.height() - kPrintCaption - (kPrintBandRows * kPrintLine + 4);
    // With 700 points for ten hours this is 1.17 points a minute, and a line of 11 points then
    // takes 10 minutes, rounded up.
    const qreal perMinute = gridHeight / (plan.hourLast - plan.hourFirst);
    // Every block is at least one line high, so every subject shows.
    const int minimum = static_cast<int>(std::ceil(kPrintLine / perMinute));
    for (const PrintItem* item : plan.timed) {
        PlannerInterval interval;
        interval.begin = (std::max(item->start, dayStart) - dayStart) / 60;
        // Short appointments are lengthened before the packing, not just when painted, so that the
        // room their text needs is counted when lanes are shared out. If a line takes 10 minutes,
        // one from 9:00 to 9:05 is packed as if it ended at 9:10.
        interval.end =
            std::max((std::min(item->finish, dayStart + kPlannerDaySeconds) - dayStart) / 60, interval.begin + minimum);
        plan.intervals.push_back(interval);
    }
    // The pointers are gathered once all intervals are in place, because a growing vector could
    // move them. The lane and lanes fields are read from these same entries afterwards, and entry
    // i belongs to timed[i].
    std::vector<PlannerInterval*> packing;
    for (PlannerInterval& interval : plan.intervals)
        packing.push_back(&interval);
    PackPlannerIntervals(packing);
    // A width of 523 points leaves 489 beside the hours, which makes 5 columns of at least 90. A
    // rectangle too narrow for one still gets one.
    plan.columnsPerPage = std::max(1, static_cast<int>((rect.width() - kPrintHours) / kPrintMinColumn));
    int lanes = 1;
    for (const PlannerInterval& interval : plan.intervals)
        lanes = std::max(lanes, interval.lanes);
    // Lanes and band rows continue over the same pages, so the larger need decides. Seven lanes at
    // 5 columns a page need (7 + 4) / 5 = 2 parts, and 8 all-day appointments at 6 rows need 2 as
    // well.
    plan.parts = std::max((lanes + plan.columnsPerPage - 1) / plan.columnsPerPage,
                          (static_cast<int>(plan.banded.size()) + kPrintBandRows - 1) / kPrintBandRows);
    plan.parts = std::max(1, plan.parts);
    return plan;
}

// Paints one part of a planned day. The caption, band and hours are repeated on each part; only
// the slice of all-day rows and the slice of lanes change, and either can be empty when the other
// needs more pages.
void PaintPrintDay(const PrintPage& page, const QRectF& rect, const DayPlan& plan, int part)
{
    QPainter& painter = page.painter;
    const QLocale locale;
    const qint64 dayStart = PlannerWallDayStart(plan.day);
    painter.save();
    const QRectF caption(rect.left(), rect.top(), rect.width(), kPrintCaption);
    painter.fillRect(caption, page.colors.caption);
    painter.setPen(page.colors.captionText);
    painter.setFont(page.bold);
    painter.drawText(caption.adjusted(4, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     locale.toString(plan.day, QStringLiteral("dddd d MMMM yyyy"))
                         + (part > 0 ? QStringLiteral(" (continued)") : QString()));

    // The all-day band.
    const QRectF band(rect.left(), caption.bottom(), rect.width(), kPrintBandRows * kPrintLine + 4);
    painter.fillRect(band, page.colors.freeSlot);
    for (int row = 0; row < kPrintBandRows; ++row) {
        // Part 1 begins at the seventh all-day appointment, index 6.
        const std::size_t index = static_cast<std::size_t>(part * kPrintBandRows + row);
        if (index >= plan.banded.size())
            break;
        const QRectF box(band.left() + kPrintHours, band.top() + 2 + row * kPrintLine, band.width() - kPrintHours - 2,
                         kPrintLine - 1);
        PaintPrintBox(page, box, *plan.banded[index], QString());
    }

    // The hours.
    const QRectF grid(rect.left(), band.bottom(), rect.width(), rect.bottom() - band.bottom());
    const qreal perMinute = grid.height() / (plan.hourLast - plan.hourFirst);
    painter.setFont(page.font);
    // The background is painted in half-hour strips, and the whole hours among them also get their
    // time at the left.
    for (int minute = plan.hourFirst; minute < plan.hourLast; minute += 30) {
        const qreal y = grid.top() + (minute - plan.hourFirst) * perMinute;
        // A strip is shaded by its first minute: with working hours ending at 17:15, the strip
        // from 17:00 to 17:30 still counts as working. Saturday and Sunday, 6 and 7 in Qt, are not
        // shaded as working whatever day the week starts on.
        const bool working = minute >= plan.workFirst && minute < plan.workLast && plan.day.dayOfWeek() <= 5;
        painter.fillRect(QRectF(grid.left() + kPrintHours, y, grid.width() - kPrintHours, 30 * perMinute),
                         working ? page.colors.workSlot : page.colors.freeSlot);
        painter.setPen(QPen(minute % 60 == 0 ? page.colors.hourLine : page.colors.slotLine, 0.5));
        painter.drawLine(QPointF(grid.left() + (minute % 60 == 0 ? 0 : kPrintHours), y), QPointF(grid.right(), y));
        if (minute % 60 == 0) {
            painter.setPen(page.colors.captionText);
            painter.drawText(QRectF(grid.left(), y + 1, kPrintHours - 4, kPrintLine), Qt::AlignRight | Qt::AlignTop,
                             PlannerWallTimeText(qint64(minute) * 60));
        }
    }
    // The outline comes after the strips, which would cover it. No brush is set at this point, as
    // PaintPrintBox restores the painter, so drawRect leaves the hours visible.
    painter.setPen(QPen(page.colors.hourLine, 0.5));
    painter.drawRect(grid);
    painter.drawLine(QPointF(grid.left() + kPrintHours, grid.top()), QPointF(grid.left() + kPrintHours, grid.bottom()));

    const qreal width = grid.width() - kPrintHours - 4;
    const int firstLane = part * plan.columnsPerPage;
    for (std::size_t i = 0; i < plan.timed.size(); ++i) {
        const PlannerInterval& interval = plan.intervals[i];
        if (interval.lane < firstLane || interval.lane >= firstLane + plan.columnsPerPage)
            continue;
        // Lanes left for the last part share the whole width: of 7 lanes at 5 a page, the first
        // page shows 5 columns and the second shows 2 wider ones.
        const int columns = std::min(interval.lanes - firstLane, plan.columnsPerPage);
        const qreal columnWidth = width / columns;
        // Both ends are cut to the printed hours, since a lengthened interval can end after
        // hourLast. The box below still gets the height of a line.
        const qreal top = grid.top() + (std::max<qint64>(interval.begin, plan.hourFirst) - plan.hourFirst) * perMinute;
        const qreal bottom = grid.top() + (std::min<qint64>(interval.end, plan.hourLast) - plan.hourFirst) * perMinute;
        const QRectF box(grid.left() + kPrintHours + 2 + (interval.lane - firstLane) * columnWidth, top,
                         columnWidth - 2, std::max(kPrintLine, bottom - top));
        const PrintItem& item = *plan.timed[i];
        // An appointment that began on an earlier day shows the start of this day as its time.
        PaintPrintBox(page, box, item, PlannerWallTimeText(std::max(item.start, dayStart)));
    }
    painter.restore();
}

// Cells that list their day's appointments, a slice of them per page.
struct PrintCell
{
    QDate day;
    QRectF rect;
    bool dimmed = false; // outside the month or the range
};

// A box 100 points high with a caption of 15 has room for (100 - 15 - 2) / 11 = 7 lines. The
// minimum of one keeps the division in PrintCellParts away from zero.
int PrintCellCapacity(const PrintCell& cell, qreal captionHeight)
{
    return std::max(1, static_cast<int>((cell.rect.height() - captionHeight - 2) / kPrintLine));
}

// The box that needs the most pages decides for all: 17 appointments at 7 lines need (17 + 6) / 7
// = 3 parts. Dimmed cells are passed over because their appointments are not painted.
int PrintCellParts(const std::vector<PrintItem>& items, const std::vector<PrintCell>& cells, qreal captionHeight)
{
    int parts = 1;
    for (const PrintCell& cell : cells) {
        if (cell.dimmed)
            continue;
        const int count = static_cast<int>(PrintItemsOfDay(items, cell.day).size());
        const int capacity = PrintCellCapacity(cell, captionHeight);
        parts = std::max(parts, (count + capacity - 1) / capacity);
    }
    return parts;
}

// Every cell shows its own slice, counted by its own capacity, so lower boxes run on to further
// parts sooner than higher ones. The caption height must be the one given to PrintCellParts, or
// the slices would not match the number of pages.
void PaintPrintCells(const PrintPage& page, const std::vector<PrintItem>& items, const std::vector<PrintCell>& cells,
                     qreal captionHeight, const QString& captionFormat, int part)
{
    QPainter& painter = page.painter;
    const QLocale locale;
    for (const PrintCell& cell : cells) {
        painter.save();
        painter.fillRect(cell.rect, cell.dimmed ? page.colors.freeSlot : page.colors.workSlot);
        const QRectF caption(cell.rect.left(), cell.rect.top(), cell.rect.width(), captionHeight);
        // Of the two heights in use, the week's 15 points get a shaded strip behind the caption
        // and the month's 11 points do not.
        if (captionHeight >= kPrintCaption)
            painter.fillRect(caption, page.colors.caption);
        painter.setPen(page.colors.captionText);
        painter.setFont(page.bold);
        painter.drawText(caption.adjusted(3, 0, -3, 0), Qt::AlignRight | Qt::AlignVCenter,
                         locale.toString(cell.day, captionFormat));
        painter.setPen(QPen(page.colors.hourLine, 0.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(cell.rect);
        painter.restore();
        // A dimmed cell keeps its date and frame but lists nothing.
        if (cell.dimmed)
            continue;
        const std::vector<const PrintItem*> dayItems = PrintItemsOfDay(items, cell.day);
        const int capacity = PrintCellCapacity(cell, captionHeight);
        for (int line = 0; line < capacity; ++line) {
            const std::size_t index = static_cast<std::size_t>(part * capacity + line);
            if (index >= dayItems.size())
                break;
            const PrintItem& item = *dayItems[index];
            QString prefix;
            // The times appear on the first day only; on the day after midnight the same
            // appointment is listed by its text alone.
            if (!item.banded && item.firstDay == cell.day)
                prefix = PlannerWallTimeText(item.start) + QStringLiteral("-") + PlannerWallTimeText(item.finish);
            const QRectF box(cell.rect.left() + 2, caption.bottom() + 1 + line * kPrintLine, cell.rect.width() - 4,
                             kPrintLine - 1);
            PaintPrintBox(page, box, item, prefix);
        }
    }
}

} // namespace

// The storage is kept by reference and is read when Print runs, so it must outlive the printer,
// and changes made to it until then are printed.
CPlannerPrinter::CPlannerPrinter(const CAppointmentStorage& storage) : m_storage(storage) {}

// The planner's settings are taken over now; scrolling it or changing its hours later does not
// affect the printer returned.
CPlannerPrinter CPlannerPrinter::ForPlanner(const CPlannerWidget& planner, int style)
{
    CPlannerPrinter printer(planner.GetStorage());
    printer.SetStyle(style);
    printer.SetRange(planner.GetFirstVisibleDay(), planner.GetLastVisibleDay());
    printer.SetFirstDayOfWeek(planner.GetFirstDayOfWeek());
    printer.SetHours(planner.GetWorkingHourFirst(), planner.GetWorkingHourLast());
    printer.SetAppointmentColorProvider(planner.GetAppointmentColorProvider());
    return printer;
}

void CPlannerPrinter::SetStyle(int style)
{
    m_style = style >= kDaily && style <= kTwoFold ? style : kDaily;
}

// The ends may come in either order. The loops in Print count from m_first up to m_last and rely
// on this.
void CPlannerPrinter::SetRange(const QDate& first, const QDate& last)
{
    m_first = std::min(first, last);
    m_last = std::max(first, last);
}

// A number out of range leaves the former day in place, unlike SetStyle, which falls back to a
// default.
void CPlannerPrinter::SetFirstDayOfWeek(int day)
{
    if (day >= 0 && day <= 6)
        m_firstDayOfWeek = day;
}

// The digits after the point are minutes, not a fraction: 8.30 becomes 830, then 8 * 60 + 30 =
// 510. Rounding first matters because 8.30 * 100 need not come out exact in floating point.
// Minutes above 59 count as 59, so 8.75 means 8:59.
void CPlannerPrinter::SetHours(double first, double last)
{
    const auto minutes = [](double hour) {
        const int hundredths = static_cast<int>(std::lround(hour * 100.0));
        return std::clamp(hundredths / 100 * 60 + std::min(59, hundredths % 100), 0, 24 * 60);
    };
    m_hourFirst = minutes(first);
    // A last hour at or before the first still gives one hour: 9.00 and 8.00 become 540 and 600.
    m_hourLast = std::max(m_hourFirst + 60, minutes(last));
}

int CPlannerPrinter::Print(QPagedPaintDevice& device) const
{
    if (!m_first.isValid() || !m_last.isValid())
        return 0;
    QPainter painter;
    // Beginning to paint also opens the first page, which is why nextPage does not ask for a new
    // one the first time.
    if (!painter.begin(&device))
        return 0;
    // At 600 dots an inch the scale is 8.33, so a device 4800 pixels wide is laid out as 576
    // points.
    const qreal scale = device.logicalDpiX() / 72.0;
    const QRectF sheet(0, 0, device.width() / scale, device.height() / scale);
    PrintPage page{
        painter,        PlannerPaperColors(), PrintFont(7.5, false), PrintFont(8.5, true), PrintFont(15, true),
        m_colorProvider};
    const QLocale locale;

    // The days the pages show: whole weeks or months for those styles.
    QDate from = m_first;
    QDate to = m_last;
    if (m_style == kWeeklyAgenda) {
        from = PrintWeekStart(m_first, m_firstDayOfWeek);
        to = PrintWeekStart(m_last, m_firstDayOfWeek).addDays(6);
    } else if (m_style == kMonthly) {
        from = PrintWeekStart(QDate(m_first.year(), m_first.month(), 1), m_firstDayOfWeek);
        const QDate lastMonth(m_last.year(), m_last.month(), 1);
        to = PrintWeekStart(lastMonth.addMonths(1).addDays(-1), m_firstDayOfWeek).addDays(6);
    }
    // The upper end is the start of the day after the last, so that the last day is covered whole.
    // This vector owns the appointments that the items point to.
    const std::vector<std::unique_ptr<CPlannerAppointment>> appointments = m_storage.Query(
        PlannerWallValue(PlannerWallDayStart(from)), PlannerWallValue(PlannerWallDayStart(to.addDays(1))));
    std::vector<PrintItem> items;
    for (const auto& appointment : appointments) {
        PrintItem item;
        item.appointment = appointment.get();
        item.start = PlannerWallSeconds(appointment->GetStart());
        // A finish before the start is treated as equal to it, which keeps durations from being
        // negative.
        item.finish = std::max(item.start, PlannerWallSeconds(appointment->GetFinish()));
        item.firstDay = PlannerWallDay(item.start);
        item.lastDay = PlannerLastDay(item.start, item.finish);
        // Ten o'clock to ten o'clock the next day is banded, while 22:00 to 6:00 stays timed and
        // is drawn in the hours of both days.
        item.banded = appointment->IsAllDay() || item.finish - item.start >= kPlannerDaySeconds;
        // Only the days of the range print their appointments.
        if (item.lastDay < m_first || item.firstDay > m_last)
            continue;
        items.push_back(item);
    }

    int pages = 0;
    // Has to be called before anything is painted on a page. The transform is reset first because
    // scale multiplies the current one, and without the reset every page would be larger than the
    // last. The count kept here is what Print returns.
    const auto nextPage = [&] {
        if (pages++ > 0)
            device.newPage();
        painter.resetTransform();
        painter.scale(scale, scale);
    };
    const QRectF body(sheet.left(), sheet.top() + kPrintTitle + 6, sheet.width(), sheet.height() - kPrintTitle - 6);
    const QRectF titleRect(sheet.left(), sheet.top(), sheet.width(), kPrintTitle);

    switch (m_style) {
    case kTwoFold:
        // Pairs are counted from the first day of the range, not from a weekday. With an odd
        // number of days the last page has an empty right half.
        for (QDate day = m_first; day <= m_last; day = day.addDays(2)) {
            const QDate second = day.addDays(1);
            const bool hasSecond = second <= m_last;
            // Each half gives up 9 points at the middle, leaving 18 points around the fold.
            const QRectF left(body.left(), body.top(), body.width() / 2 - 9, body.height());
            const QRectF right(body.left() + body.width() / 2 + 9, body.top(), body.width() / 2 - 9, body.height());
            const DayPlan first = PlanPrintDay(items, day, left, m_hourFirst, m_hourLast);
            const DayPlan next = hasSecond ? PlanPrintDay(items, second, right, m_hourFirst, m_hourLast) : DayPlan();
            // Both days share their pages, so the busier one sets the number; the other's half
            // stays empty once its parts are used up.
            const int parts = std::max(first.parts, hasSecond ? next.parts : 1);
            for (int part = 0; part < parts; ++part) {
                nextPage();
                const QString title = hasSecond ? locale.toString(day, QStringLiteral("d MMMM")) + QStringLiteral(" - ")
                                                      + locale.toString(second, QStringLiteral("d MMMM yyyy"))
                                                : locale.toString(day, QStringLiteral("d MMMM yyyy"));
                PaintPrintTitle(page, titleRect, title, part > 0);
                if (part < first.parts)
                    PaintPrintDay(page, left, first, part);
                if (hasSecond && part < next.parts)
                    PaintPrintDay(page, right, next, part);
                // The fold.
                painter.setPen(QPen(page.colors.border, 0.5, Qt::DashLine));
                painter.drawLine(QPointF(body.center().x(), body.top()), QPointF(body.center().x(), body.bottom()));
            }
        }
        break;
    case kWeeklyAgenda:
        for (QDate week = from; week <= to; week = week.addDays(7)) {
            const qreal half = body.width() / 2;
            const qreal third = body.height() / 3;
            // The days run down the left column and then down the right, where the last two share
            // the height of one box. These are Saturday and Sunday when the week starts on Monday,
            // but Friday and Saturday when it starts on Sunday.
            const QRectF rects[7] = {
                QRectF(body.left(), body.top(), half, third),
                QRectF(body.left(), body.top() + third, half, third),
                QRectF(body.left(), body.top() + 2 * third, half, third),
                QRectF(body.left() + half, body.top(), half, third),
                QRectF(body.left() + half, body.top() + third, half, third),
                QRectF(body.left() + half, body.top() + 2 * third, half, third / 2),
                QRectF(body.left() + half, body.top() + 2.5 * third, half, third / 2),
            };
            std::vector<PrintCell> cells;
            for (int d = 0; d < 7; ++d) {
                const QDate day = week.addDays(d);
                cells.push_back(PrintCell{day, rects[d], day < m_first || day > m_last});
            }
            const int parts = PrintCellParts(items, cells, kPrintCaption);
            for (int part = 0; part < parts; ++part) {
                nextPage();
                PaintPrintTitle(page, titleRect,
                                locale.toString(week, QStringLiteral("d MMMM")) + QStringLiteral(" - ")
                                    + locale.toString(week.addDays(6), QStringLiteral("d MMMM yyyy")),
                                part > 0);
                PaintPrintCells(page, items, cells, kPrintCaption, QStringLiteral("dddd d MMMM"), part);
            }
        }
        break;
    case kMonthly:
        for (QDate month(m_first.year(), m_first.month(), 1); month <= m_last; month = month.addMonths(1)) {
            const QDate gridFirst = PrintWeekStart(month, m_firstDayOfWeek);
            const QDate monthLast = month.addMonths(1).addDays(-1);
            // A month of 31 days starting on a Saturday, in weeks from Monday, has 5 days before
            // it: 35 / 7 + 1 = 6 rows. One of 28 days starting on the first day of the week needs
            // 27 / 7 + 1 = 4.
            const int weeks = static_cast<int>(gridFirst.daysTo(monthLast) / 7 + 1);
            const qreal header = kPrintLine + 4;
            const qreal cellWidth = body.width() / 7;
            const qreal cellHeight = (body.height() - header) / weeks;
            std::vector<PrintCell> cells;
            for (int i = 0; i < weeks * 7; ++i) {
                const QDate day = gridFirst.addDays(i);
                // Days of neighbouring months are dimmed even if they lie in the range, so an
                // appointment there is listed on the page of its own month and not twice.
                cells.push_back(PrintCell{day,
                                          QRectF(body.left() + (i % 7) * cellWidth,
                                                 body.top() + header + (i / 7) * cellHeight, cellWidth, cellHeight),
                                          day.month() != month.month() || day < m_first || day > m_last});
            }
            const int parts = PrintCellParts(items, cells, kPrintLine);
            for (int part = 0; part < parts; ++part) {
                nextPage();
                PaintPrintTitle(page, titleRect,
                                locale.standaloneMonthName(month.month()) + QLatin1Char(' ')
                                    + QString::number(month.year()),
                                part > 0);
                painter.setFont(page.bold);
                painter.setPen(page.colors.captionText);
                for (int c = 0; c < 7; ++c) {
                    // Turns the column into Qt's day number, Monday 1 to Sunday 7: the first
                    // column gives (1 + 0 + 6) % 7 + 1 = 1 for a week from Monday and (0 + 0 + 6)
                    // % 7 + 1 = 7 for one from Sunday.
                    const int dayOfWeek = (m_firstDayOfWeek + c + 6) % 7 + 1;
                    painter.drawText(QRectF(body.left() + c * cellWidth, body.top(), cellWidth, header),
                                     Qt::AlignCenter, locale.dayName(dayOfWeek, QLocale::LongFormat));
                }
                PaintPrintCells(page, items, cells, kPrintLine, QStringLiteral("d"), part);
            }
        }
        break;
    default:
        for (QDate day = m_first; day <= m_last; day = day.addDays(1)) {
            // The plan is made once a day and serves all its parts, so the lanes do not change
            // from page to page.
            const DayPlan plan = PlanPrintDay(items, day, body, m_hourFirst, m_hourLast);
            for (int part = 0; part < plan.parts; ++part) {
                nextPage();
                PaintPrintTitle(page, titleRect, locale.toString(day, QStringLiteral("dddd d MMMM yyyy")), part > 0);
                PaintPrintDay(page, body, plan, part);
            }
        }
        break;
    }
    painter.end();
    return pages;
}

void CPlannerPrinter::ShowPreview(QWidget* parent) const
{
    QPrinter printer(QPrinter::HighResolution);
    QPrintPreviewDialog dialog(&printer, parent);
    dialog.setObjectName(QStringLiteral("plannerPrintPreview"));
    // The dialog asks for the pages again when its settings change, such as the paper's
    // orientation, so each request runs the whole of Print and lays the pages out for the new
    // size. Capturing this is enough because exec does not return before the dialog closes.
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog,
                     [this](QPrinter* target) { Print(*target); });
    dialog.exec();
}

bool CPlannerPrinter::PrintWithDialog(QWidget* parent) const
{
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // The result is also false when the user accepts but no page was printed, because there is no
    // range or painting could not begin.
    return Print(printer) > 0;
}
