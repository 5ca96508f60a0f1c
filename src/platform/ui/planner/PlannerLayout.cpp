#include "platform/ui/planner/PlannerLayout.h"

#include <QtCore/QLocale>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

struct PlannerMetrics
{
    int caption = 0; // a caption row
    int line = 0;    // a line of a cell or a bar
    int slot = 0;    // the height of a slot in a day column
    int timeBar = 0; // the width of the hours
};

PlannerMetrics MeasurePlanner(const QFontMetrics& font, const QFontMetrics& bold)
{
    PlannerMetrics m;
    m.caption = bold.height() + 8;
    m.line = font.height() + 5;
    m.slot = std::max(font.height() + 7, 18);
    m.timeBar = font.horizontalAdvance(QStringLiteral("00:00")) + 18;
    return m;
}

std::vector<PlannerItem> PreparePlannerItems(std::vector<std::unique_ptr<CPlannerAppointment>> appointments)
{
    std::vector<PlannerItem> items;
    items.reserve(appointments.size());
    for (auto& appointment : appointments) {
        if (!appointment || !appointment->GetStart().IsValid() || !appointment->GetFinish().IsValid())
            continue;
        PlannerItem item;
        item.key = PlannerKey::FromAppointment(*appointment);
        item.start = PlannerWallSeconds(appointment->GetStart());
        item.finish = std::max(item.start, PlannerWallSeconds(appointment->GetFinish()));
        item.firstDay = PlannerWallDay(item.start);
        item.lastDay = PlannerLastDay(item.start, item.finish);
        item.banded = appointment->IsAllDay() || item.finish - item.start >= kPlannerDaySeconds;
        item.appointment = std::move(appointment);
        items.push_back(std::move(item));
    }
    return items;
}

// Splits extent into count parts that fill it exactly: the left edge of part i.
int PartEdge(int origin, int extent, int count, int i)
{
    return origin + static_cast<int>(static_cast<qint64>(extent) * i / std::max(1, count));
}

// Sorts intervals by begin, the longer first, else in the order given, and
// packs them.
void SortAndPack(std::vector<PlannerInterval>& intervals, std::vector<int>& order)
{
    order.resize(intervals.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int>(i);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const PlannerInterval& x = intervals[static_cast<std::size_t>(a)];
        const PlannerInterval& y = intervals[static_cast<std::size_t>(b)];
        if (x.begin != y.begin)
            return x.begin < y.begin;
        return x.end - x.begin > y.end - y.begin;
    });
    std::vector<PlannerInterval*> sorted;
    sorted.reserve(order.size());
    for (const int i : order)
        sorted.push_back(&intervals[static_cast<std::size_t>(i)]);
    PackPlannerIntervals(sorted);
}

// The items picks chooses that run within first..last as intervals of days
// from first (end excluded), packed into lanes; picked holds their indexes,
// order the intervals in packing order.
void PackPlannerDayBars(const std::vector<PlannerItem>& items, const QDate& first, const QDate& last,
                        const std::function<bool(const PlannerItem&)>& picks, std::vector<int>& picked,
                        std::vector<PlannerInterval>& intervals, std::vector<int>& order)
{
    for (std::size_t i = 0; i < items.size(); ++i) {
        const PlannerItem& item = items[i];
        if (!picks(item) || item.lastDay < first || item.firstDay > last)
            continue;
        PlannerInterval interval;
        interval.begin = first.daysTo(std::max(item.firstDay, first));
        interval.end = first.daysTo(std::min(item.lastDay, last)) + 1;
        picked.push_back(static_cast<int>(i));
        intervals.push_back(interval);
    }
    SortAndPack(intervals, order);
}

// The items of a day in a cell: banded ones first (by start, longer first),
// then the others by start.
std::vector<int> ItemsOfDay(const std::vector<PlannerItem>& items, const QDate& day)
{
    std::vector<int> result;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].firstDay <= day && items[i].lastDay >= day)
            result.push_back(static_cast<int>(i));
    }
    std::stable_sort(result.begin(), result.end(), [&](int a, int b) {
        const PlannerItem& x = items[static_cast<std::size_t>(a)];
        const PlannerItem& y = items[static_cast<std::size_t>(b)];
        const bool xBar = x.banded || x.firstDay != x.lastDay;
        const bool yBar = y.banded || y.firstDay != y.lastDay;
        if (xBar != yBar)
            return xBar;
        if (x.start != y.start)
            return x.start < y.start;
        return x.finish - x.start > y.finish - y.start;
    });
    return result;
}

void LayOutDayColumns(PlannerLayoutData& data, const PlannerLayoutOptions& options, const PlannerMetrics& m)
{
    const int width = data.size.width();
    const int height = data.size.height();
    const int count = static_cast<int>(options.days.size());
    data.timeBarWidth = std::min(m.timeBar, width / 3);
    data.lineHeight = m.line;
    const auto columnLeft = [&](int i) { return PartEdge(data.timeBarWidth, width - data.timeBarWidth, count, i); };

    // The all-day band: banded appointments in lanes over the days they span.
    std::vector<int> bandItems;
    std::vector<PlannerInterval> bandIntervals;
    const QDate firstShown = options.days.front();
    const QDate lastShown = options.days.back();
    std::vector<int> order;
    PackPlannerDayBars(
        data.items, firstShown, lastShown, [](const PlannerItem& item) { return item.banded; }, bandItems,
        bandIntervals, order);
    int laneCount = 0;
    for (const PlannerInterval& interval : bandIntervals)
        laneCount = std::max(laneCount, interval.lane + 1);
    const int maxRows = std::max(1, height / 4 / m.line);
    const int rows = std::clamp(laneCount, 1, maxRows);
    const int bandHeight = rows * m.line + 6;
    data.bodyTop = m.caption + bandHeight;

    // The day columns: slots of the visible hours.
    data.slotMinutes = options.slotMinutes;
    data.viewFirstMinute = std::clamp(options.viewFirstMinute / options.slotMinutes * options.slotMinutes, 0, 1440);
    const int viewEnd =
        std::clamp((options.viewEndMinute + options.slotMinutes - 1) / options.slotMinutes * options.slotMinutes,
                   data.viewFirstMinute + options.slotMinutes, 1440);
    data.slotCount = (viewEnd - data.viewFirstMinute) / options.slotMinutes;
    data.slotExtent = m.slot;
    data.contentHeight = data.slotCount * m.slot;
    data.timeBar = QRect(0, 0, data.timeBarWidth, data.contentHeight);

    for (int i = 0; i < count; ++i) {
        PlannerDayPart part;
        part.date = options.days[static_cast<std::size_t>(i)];
        const int left = columnLeft(i);
        const int right = columnLeft(i + 1);
        part.caption = QRect(left, 0, right - left, m.caption);
        part.band = QRect(left, m.caption, right - left, bandHeight);
        part.column = QRect(left, 0, right - left, data.contentHeight);
        data.days.push_back(std::move(part));
    }

    for (std::size_t n = 0; n < order.size(); ++n) {
        const PlannerInterval& interval = bandIntervals[static_cast<std::size_t>(order[n])];
        const int itemIndex = bandItems[static_cast<std::size_t>(order[n])];
        const PlannerItem& item = data.items[static_cast<std::size_t>(itemIndex)];
        if (interval.lane >= rows || (laneCount > maxRows && interval.lane == rows - 1)) {
            for (qint64 d = interval.begin; d < interval.end; ++d)
                ++data.days[static_cast<std::size_t>(d)].hidden;
            continue;
        }
        PlannerPiece piece;
        piece.item = itemIndex;
        piece.kind = PlannerPiece::Bar;
        piece.region = PlannerRegion::Fixed;
        const int left = columnLeft(static_cast<int>(interval.begin)) + 2;
        const int right = columnLeft(static_cast<int>(interval.end)) - 3;
        piece.rect = QRect(left, m.caption + 3 + interval.lane * m.line, right - left, m.line - 2);
        piece.continuesBefore = item.firstDay < firstShown;
        piece.continuesAfter = item.lastDay > lastShown;
        piece.day = firstShown.addDays(interval.begin);
        data.pieces.push_back(piece);
    }
    for (PlannerDayPart& part : data.days) {
        if (part.hidden > 0)
            part.more = QRect(part.band.right() - 13, part.band.bottom() - 11, 12, 10);
    }

    // Timed appointments: blocks side by side in each column, snapped to slots.
    const qint64 slotSeconds = options.slotMinutes * 60;
    const qint64 viewFirst = data.viewFirstMinute * 60;
    const qint64 viewLast = viewEnd * 60;
    for (int i = 0; i < count; ++i) {
        PlannerDayPart& part = data.days[static_cast<std::size_t>(i)];
        const qint64 dayStart = PlannerWallDayStart(part.date);
        std::vector<int> dayItems;
        std::vector<PlannerInterval> intervals;
        for (std::size_t k = 0; k < data.items.size(); ++k) {
            const PlannerItem& item = data.items[k];
            if (item.banded || item.firstDay > part.date || item.lastDay < part.date)
                continue;
            const qint64 begin = std::max(item.start, dayStart) - dayStart;
            const qint64 end = std::min(item.finish, dayStart + kPlannerDaySeconds) - dayStart;
            if (end <= viewFirst && !(begin == end && begin == viewFirst && item.start == item.finish)) {
                part.hiddenAbove.push_back(static_cast<int>(k));
                continue;
            }
            if (begin >= viewLast) {
                part.hiddenBelow.push_back(static_cast<int>(k));
                continue;
            }
            PlannerInterval interval;
            interval.begin = (std::max(begin, viewFirst) - viewFirst) / slotSeconds;
            interval.end = (std::min(end, viewLast) - viewFirst + slotSeconds - 1) / slotSeconds;
            interval.end = std::max(interval.end, interval.begin + 1);
            dayItems.push_back(static_cast<int>(k));
            intervals.push_back(interval);
        }
        SortAndPack(intervals, order);
        // A little room on the right stays free, so an empty slot can be picked.
        const int usable = std::max(4, part.column.width() - 8);
        for (const int n : order) {
            const PlannerInterval& interval = intervals[static_cast<std::size_t>(n)];
            const PlannerItem& item = data.items[static_cast<std::size_t>(dayItems[static_cast<std::size_t>(n)])];
            PlannerPiece piece;
            piece.item = dayItems[static_cast<std::size_t>(n)];
            piece.kind = PlannerPiece::Box;
            piece.region = PlannerRegion::ScrollY;
            const int left = part.column.left() + 1 + PartEdge(0, usable, interval.lanes, interval.lane);
            const int right = part.column.left() + 1 + PartEdge(0, usable, interval.lanes, interval.lane + 1);
            const int top = static_cast<int>(interval.begin) * m.slot;
            const int bottom = static_cast<int>(interval.end) * m.slot;
            piece.rect = QRect(left + 1, top + 1, right - left - 2, bottom - top - 1);
            piece.continuesBefore = item.start < dayStart + viewFirst;
            piece.continuesAfter = item.finish > dayStart + viewLast;
            piece.day = part.date;
            data.pieces.push_back(piece);
        }
    }
}

// Lines of the items of one cell, under reserved lanes for bars.
void FillPlannerCell(PlannerLayoutData& data, PlannerDayPart& part, const std::vector<int>& dayItems,
                     const std::vector<int>& laneOf, int top, const PlannerMetrics& m)
{
    const QRect& cell = part.cell;
    const int capacity = std::max(0, (cell.bottom() - top - 1) / m.line);
    int reserved = 0;
    for (std::size_t n = 0; n < dayItems.size(); ++n) {
        if (laneOf[n] >= 0)
            reserved = std::max(reserved, laneOf[n] + 1);
    }
    int nextLine = reserved;
    std::vector<std::pair<int, int>> placed; // item, line
    for (std::size_t n = 0; n < dayItems.size(); ++n)
        placed.emplace_back(dayItems[n], laneOf[n] >= 0 ? laneOf[n] : nextLine++);
    const int lines = std::max(reserved, nextLine);
    // With more lines than room, the last line makes way for the arrow.
    const int shown = lines > capacity ? std::max(0, capacity - 1) : capacity;
    for (std::size_t n = 0; n < placed.size(); ++n) {
        const auto [itemIndex, line] = placed[n];
        if (line >= shown) {
            ++part.hidden;
            continue;
        }
        const PlannerItem& item = data.items[static_cast<std::size_t>(itemIndex)];
        PlannerPiece piece;
        piece.item = itemIndex;
        piece.kind = laneOf[n] >= 0 ? PlannerPiece::Bar : PlannerPiece::Line;
        piece.region = PlannerRegion::Fixed;
        piece.continuesBefore = item.firstDay < part.date;
        piece.continuesAfter = item.lastDay > part.date;
        const int left = cell.left() + (piece.continuesBefore ? 0 : 3);
        const int right = cell.right() - (piece.continuesAfter ? 0 : 3);
        piece.rect = QRect(left, top + line * m.line, right - left + 1, m.line - 2);
        piece.day = part.date;
        data.pieces.push_back(piece);
    }
    if (part.hidden > 0)
        part.more = QRect(cell.right() - 14, cell.bottom() - 11, 12, 10);
}

void LayOutWeekBoxes(PlannerLayoutData& data, const PlannerLayoutOptions& options, const PlannerMetrics& m)
{
    const int width = data.size.width();
    const int height = data.size.height();
    data.lineHeight = m.line;
    const int half = width / 2;
    const int third = height / 3;
    const int lastRow = height - 2 * third;
    const QRect cells[7] = {
        QRect(0, 0, half, third),
        QRect(0, third, half, third),
        QRect(0, 2 * third, half, lastRow),
        QRect(half, 0, width - half, third),
        QRect(half, third, width - half, third),
        QRect(half, 2 * third, width - half, lastRow / 2),
        QRect(half, 2 * third + lastRow / 2, width - half, lastRow - lastRow / 2),
    };
    const int captionHeight = m.line + 2;
    for (std::size_t i = 0; i < options.days.size() && i < 7; ++i) {
        PlannerDayPart part;
        part.date = options.days[i];
        part.cell = cells[i];
        part.caption = QRect(part.cell.left(), part.cell.top(), part.cell.width(), captionHeight);
        const std::vector<int> dayItems = ItemsOfDay(data.items, part.date);
        std::vector<int> lanes;
        int nextLane = 0;
        for (const int index : dayItems) {
            const PlannerItem& item = data.items[static_cast<std::size_t>(index)];
            lanes.push_back(item.banded || item.firstDay != item.lastDay ? nextLane++ : -1);
        }
        FillPlannerCell(data, part, dayItems, lanes, part.caption.bottom() + 3, m);
        data.days.push_back(std::move(part));
    }
}

void LayOutMonthRows(PlannerLayoutData& data, const PlannerLayoutOptions& options, const PlannerMetrics& m,
                     const QFontMetrics& font)
{
    const int width = data.size.width();
    const int height = data.size.height();
    data.lineHeight = m.line;
    const int rows = std::max(1, static_cast<int>(options.days.size()) / 7);
    const int weekNumberWidth = options.weekNumbers ? font.horizontalAdvance(QStringLiteral("53")) + 12 : 0;
    const int header = m.caption;
    // Saturday and Sunday share a column when they stand side by side.
    const int saturday = (6 - options.firstDayOfWeek + 7) % 7;
    const bool compress = options.compressWeekend && saturday == 5;
    const int columns = compress ? 6 : 7;
    const auto columnLeft = [&](int c) { return PartEdge(weekNumberWidth, width - weekNumberWidth, columns, c); };
    const auto rowTop = [&](int r) { return PartEdge(header, height - header, rows, r); };

    QLocale locale;
    for (int c = 0; c < columns; ++c) {
        const QRect rect(columnLeft(c), 0, columnLeft(c + 1) - columnLeft(c), header);
        const int dayOfWeek = (options.firstDayOfWeek + c + 6) % 7 + 1; // Qt: 1 Monday .. 7 Sunday
        QString name = locale.dayName(dayOfWeek, QLocale::LongFormat);
        if (compress && c == 5)
            name = locale.dayName(6, QLocale::ShortFormat) + QLatin1Char('/') + locale.dayName(7, QLocale::ShortFormat);
        else if (font.horizontalAdvance(name) > rect.width() - 8)
            name = locale.dayName(dayOfWeek, QLocale::ShortFormat);
        data.weekdayCaptions.push_back(rect);
        data.weekdayNames.push_back(name);
    }

    for (int r = 0; r < rows; ++r) {
        const int top = rowTop(r);
        const int bottom = rowTop(r + 1);
        const QDate rowFirst = options.days[static_cast<std::size_t>(r) * 7];
        const QDate rowLast = rowFirst.addDays(6);
        if (options.weekNumbers) {
            data.weekNumbers.push_back(QRect(0, top, weekNumberWidth, bottom - top));
            data.weekNumberDays.push_back(rowFirst);
        }
        // Bars of the row: appointments of more than one day keep one lane
        // across the days they span.
        std::vector<int> barItems;
        std::vector<PlannerInterval> intervals;
        std::vector<int> order;
        PackPlannerDayBars(
            data.items, rowFirst, rowLast,
            [](const PlannerItem& item) { return item.banded || item.firstDay != item.lastDay; }, barItems, intervals,
            order);

        for (int d = 0; d < 7; ++d) {
            PlannerDayPart part;
            part.date = rowFirst.addDays(d);
            part.inMonth = part.date.year() == options.month.year() && part.date.month() == options.month.month();
            int column = d;
            int cellTop = top;
            int cellBottom = bottom;
            if (compress && d >= 5) {
                column = 5;
                const int middle = top + (bottom - top) / 2;
                (d == 5 ? cellBottom : cellTop) = middle;
            }
            part.cell =
                QRect(columnLeft(column), cellTop, columnLeft(column + 1) - columnLeft(column), cellBottom - cellTop);
            part.caption = QRect(part.cell.left(), part.cell.top(), part.cell.width(), font.height() + 3);
            std::vector<int> dayItems = ItemsOfDay(data.items, part.date);
            std::vector<int> lanes;
            for (const int index : dayItems) {
                const auto found = std::find(barItems.begin(), barItems.end(), index);
                lanes.push_back(
                    found == barItems.end() ? -1 : intervals[static_cast<std::size_t>(found - barItems.begin())].lane);
            }
            FillPlannerCell(data, part, dayItems, lanes, part.caption.bottom() + 2, m);
            data.days.push_back(std::move(part));
        }
    }
}

void LayOutScheduleLine(PlannerLayoutData& data, const PlannerLayoutOptions& options, const PlannerMetrics& m,
                        const QFontMetrics& font)
{
    const int width = data.size.width();
    const int count = static_cast<int>(options.days.size());
    data.lineHeight = m.line;
    data.bodyTop = 2 * m.caption;
    data.slotMinutes = options.slotMinutes;
    data.viewFirstMinute = std::clamp(options.viewFirstMinute / options.slotMinutes * options.slotMinutes, 0, 1440);
    const int viewEnd =
        std::clamp((options.viewEndMinute + options.slotMinutes - 1) / options.slotMinutes * options.slotMinutes,
                   data.viewFirstMinute + options.slotMinutes, 1440);
    data.slotCount = (viewEnd - data.viewFirstMinute) / options.slotMinutes;
    const int slotsPerHour = std::max(1, 60 / options.slotMinutes);
    const int hourWidth = font.horizontalAdvance(QStringLiteral("00:00")) + 14;
    int slotWidth = std::max(12, (hourWidth + slotsPerHour - 1) / slotsPerHour);
    // Few slots stretch over the whole width.
    slotWidth = std::max(slotWidth, width / std::max(1, count * data.slotCount));
    data.slotExtent = slotWidth;
    const int dayWidth = slotWidth * data.slotCount;
    data.contentWidth = dayWidth * count;
    data.timeBar = QRect(0, m.caption, data.contentWidth, m.caption);

    const qint64 slotSeconds = options.slotMinutes * 60;
    const qint64 viewFirst = data.viewFirstMinute * 60;
    const qint64 viewLast = viewEnd * 60;
    const QDate firstShown = options.days.front();
    // The x of a wall time along the line: times outside the visible hours
    // go to the nearest edge of their day.
    const auto slotEdge = [&](qint64 seconds, bool roundUp) {
        const QDate day = PlannerWallDay(seconds);
        const qint64 dayIndex = firstShown.daysTo(day);
        if (dayIndex < 0)
            return qint64(0);
        if (dayIndex >= count)
            return qint64(count) * data.slotCount;
        const qint64 into = std::clamp<qint64>(PlannerWallSecondOfDay(seconds), viewFirst, viewLast) - viewFirst;
        const qint64 slot = roundUp ? (into + slotSeconds - 1) / slotSeconds : into / slotSeconds;
        return dayIndex * data.slotCount + slot;
    };
    std::vector<int> lineItems;
    std::vector<PlannerInterval> intervals;
    for (std::size_t k = 0; k < data.items.size(); ++k) {
        const PlannerItem& item = data.items[k];
        PlannerInterval interval;
        interval.begin = slotEdge(item.start, false);
        interval.end = std::max(slotEdge(item.finish, true), interval.begin + 1);
        if (item.banded) {
            // All-day appointments cover their days.
            interval.begin = std::max<qint64>(0, firstShown.daysTo(item.firstDay)) * data.slotCount;
            interval.end = std::min<qint64>(count, firstShown.daysTo(item.lastDay) + 1) * data.slotCount;
        }
        if (interval.begin >= qint64(count) * data.slotCount)
            continue;
        lineItems.push_back(static_cast<int>(k));
        intervals.push_back(interval);
    }
    std::vector<int> order;
    SortAndPack(intervals, order);
    const int laneHeight = m.line + 3;
    int lanes = 0;
    for (const int n : order) {
        const PlannerInterval& interval = intervals[static_cast<std::size_t>(n)];
        const PlannerItem& item = data.items[static_cast<std::size_t>(lineItems[static_cast<std::size_t>(n)])];
        lanes = std::max(lanes, interval.lane + 1);
        PlannerPiece piece;
        piece.item = lineItems[static_cast<std::size_t>(n)];
        piece.kind = PlannerPiece::Bar;
        piece.region = PlannerRegion::ScrollXY;
        const int left = static_cast<int>(interval.begin) * slotWidth;
        const int right = static_cast<int>(interval.end) * slotWidth;
        piece.rect = QRect(left + 1, 3 + interval.lane * laneHeight, right - left - 2, laneHeight - 3);
        piece.continuesBefore = item.firstDay < firstShown;
        piece.continuesAfter = item.lastDay > options.days.back();
        piece.day = PlannerWallDay(item.start);
        data.pieces.push_back(piece);
    }
    data.contentHeight = lanes * laneHeight + 6;
    for (int i = 0; i < count; ++i) {
        PlannerDayPart part;
        part.date = options.days[static_cast<std::size_t>(i)];
        part.caption = QRect(i * dayWidth, 0, dayWidth, m.caption);
        part.column = QRect(i * dayWidth, 0, dayWidth, std::max(data.contentHeight, data.size.height() - data.bodyTop));
        data.days.push_back(std::move(part));
    }
}

} // namespace

int PlannerLayoutData::DayIndex(const QDate& date) const
{
    for (std::size_t i = 0; i < days.size(); ++i) {
        if (days[i].date == date)
            return static_cast<int>(i);
    }
    return -1;
}

PlannerLayoutData BuildPlannerLayout(const PlannerLayoutOptions& options,
                                     std::vector<std::unique_ptr<CPlannerAppointment>> appointments,
                                     const QFontMetrics& font, const QFontMetrics& boldFont, const QSize& size)
{
    PlannerLayoutData data;
    data.type = options.type;
    data.size = size.expandedTo(QSize(40, 40));
    data.items = PreparePlannerItems(std::move(appointments));
    if (options.days.empty())
        return data;
    const PlannerMetrics m = MeasurePlanner(font, boldFont);
    switch (options.type) {
    case kPlannerViewWeek:
        LayOutWeekBoxes(data, options, m);
        break;
    case kPlannerViewMonth:
        LayOutMonthRows(data, options, m, font);
        break;
    case kPlannerViewSchedule:
        LayOutScheduleLine(data, options, m, font);
        break;
    default:
        LayOutDayColumns(data, options, m);
        break;
    }
    return data;
}

QString PlannerDayCaptionText(const QDate& date, int type, int width, const QFontMetrics& font, bool firstShown)
{
    QLocale locale;
    if (type == kPlannerViewMonth) {
        if (date.day() == 1 || firstShown) {
            const QString text = locale.toString(date, QStringLiteral("d MMMM"));
            if (font.horizontalAdvance(text) <= width - 6)
                return text;
            return locale.toString(date, QStringLiteral("d MMM"));
        }
        return QString::number(date.day());
    }
    static const char* const kFormats[] = {"dddd, d MMMM", "dddd d MMM", "ddd d MMM", "ddd d", "d"};
    for (const char* format : kFormats) {
        const QString text = locale.toString(date, QString::fromLatin1(format));
        if (font.horizontalAdvance(text) <= width - 8)
            return text;
    }
    return QString::number(date.day());
}
