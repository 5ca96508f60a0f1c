#pragma once

#include "platform/ui/planner/PlannerTime.h"
#include "platform/ui/planner/PlannerTypes.h"

#include <QtCore/QRect>
#include <QtGui/QFontMetrics>

#include <memory>
#include <vector>

// Where the parts of the planner lie for one set of appointments, options
// and size. The planner builds it when one of those changed and keeps it;
// scrolling only moves the scrolled regions.

// How a rectangle moves with the scroll bars.
enum class PlannerRegion : std::uint8_t {
    Fixed,    // viewport coordinates
    ScrollY,  // the day columns: x in the viewport, y from the top of the body
    ScrollX,  // the schedule's captions: x along the days, y in the viewport
    ScrollXY, // the schedule's body
};

struct PlannerLayoutOptions
{
    int type = kPlannerViewDay;
    std::vector<QDate> days; // the visible days in order
    QDate month;             // month layout: a day of the month shown in full colour
    int firstDayOfWeek = 1;  // 0 Sunday .. 6 Saturday
    int slotMinutes = 60;
    int viewFirstMinute = 0; // the visible hours, in minutes of the day
    int viewEndMinute = 24 * 60;
    bool compressWeekend = false;
    bool weekNumbers = false;
    bool drawTimeFinish = true;
    bool drawTimeIcons = false;
    QSize clockSize = QSize(15, 15);
};

// An appointment as laid out.
struct PlannerItem
{
    std::unique_ptr<CPlannerAppointment> appointment; // the copy the storage gave
    PlannerKey key;
    qint64 start = 0;  // wall seconds
    qint64 finish = 0; // never before start
    QDate firstDay;
    QDate lastDay;
    bool banded = false; // all-day or a day and longer: drawn as a bar
};

// One rectangle an appointment is drawn in (an appointment over several
// days or cells has several).
struct PlannerPiece
{
    enum Kind : std::uint8_t {
        Box,  // a block in a day column: its height is its duration
        Bar,  // a bar in the all-day band, the schedule, a month row
        Line, // a line of a week or month cell
    };
    int item = 0;
    QRect rect;
    PlannerRegion region = PlannerRegion::Fixed;
    Kind kind = Box;
    bool continuesBefore = false; // the appointment starts before this piece
    bool continuesAfter = false;  // and ends after it
    QDate day;                    // the day or cell the piece is on (bars of the band: the first)
};

struct PlannerDayPart
{
    QDate date;
    QRect caption;                             // Fixed, the schedule's ScrollX
    QRect band;                                // day layouts: the day's part of the all-day band (Fixed)
    QRect column;                              // day layouts: the day's column (ScrollY), the schedule's (ScrollXY)
    QRect cell;                                // week and month: the whole cell (Fixed)
    QRect more;                                // week and month cells, the band: the "more" arrow (Fixed)
    int hidden = 0;                            // appointments the cell or band has no room for
    std::vector<int> hiddenAbove, hiddenBelow; // day columns: appointments outside the visible hours
    bool inMonth = true;                       // month layout: a day of the month shown
};

struct PlannerLayoutData
{
    int type = kPlannerViewDay;
    QSize size;
    std::vector<PlannerItem> items;
    std::vector<PlannerDayPart> days;
    std::vector<PlannerPiece> pieces;

    int bodyTop = 0;       // where the scrolled body starts (day layouts, schedule)
    int timeBarWidth = 0;  // day layouts
    QRect timeBar;         // day layouts: ScrollY; schedule: the hours row, ScrollX
    int contentWidth = 0;  // schedule: all days side by side
    int contentHeight = 0; // day columns, schedule lanes
    int slotMinutes = 60;
    int viewFirstMinute = 0; // the first visible minute of a day (a slot boundary)
    int slotCount = 0;       // slots a day shows
    int slotExtent = 0;      // the height (day columns) or width (schedule) of a slot
    int lineHeight = 0;      // lines of cells and bars

    std::vector<QRect> weekdayCaptions; // month: the names over the columns
    std::vector<QString> weekdayNames;
    std::vector<QRect> weekNumbers;    // month: one a row
    std::vector<QDate> weekNumberDays; // the first day of each row

    // The index of a date in days; -1 when it is not shown.
    int DayIndex(const QDate& date) const;
};

// Lays out the appointments (the copies a query of the visible days gave).
PlannerLayoutData BuildPlannerLayout(const PlannerLayoutOptions& options,
                                     std::vector<std::unique_ptr<CPlannerAppointment>> appointments,
                                     const QFontMetrics& font, const QFontMetrics& boldFont, const QSize& size);

// The caption text of a day column or cell for the room there is.
QString PlannerDayCaptionText(const QDate& date, int type, int width, const QFontMetrics& font, bool firstShown);
