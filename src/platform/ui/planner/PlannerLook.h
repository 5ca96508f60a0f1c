#pragma once

#include <QtCore/QRectF>
#include <QtGui/QColor>

#include <cstdint>

class QPainter;
class QPalette;

// The colours of the planner in the current look (light or dark) and with
// the planner's background colour (0xFF000000: the look's own).
struct PlannerColors
{
    QColor window;           // behind captions and the hours
    QColor workSlot;         // working hours, days of the shown month
    QColor freeSlot;         // other hours, days of other months
    QColor hourLine;         // the line at each hour, cell borders
    QColor slotLine;         // the line between slots of an hour
    QColor caption;          // day captions
    QColor captionText;      // their text, the hours, cell dates
    QColor todayCaption;     // today's caption
    QColor todayCaptionText; // its text
    QColor selection;        // selected slots and days
    QColor appointment;      // an appointment without a colour of its own
    QColor border;           // appointment frames
    QColor selectedBorder;   // the frame of a selected appointment
    QColor arrow;            // "more" arrows
    bool dark = false;
};
PlannerColors MakePlannerColors(const QPalette& palette, std::uint32_t backColorRef);
// The colours on paper, whatever the look on screen.
PlannerColors PlannerPaperColors();

// A stored colour 0x00BBGGRR; an invalid colour for 0xFF000000 (automatic).
QColor PlannerColorOfRef(std::uint32_t colorRef);
// The colour an appointment is filled with: its own or the owner's colour,
// softened in a dark look.
QColor PlannerAppointmentFill(const QColor& color, const PlannerColors& colors);
// Text that stays readable on the fill; foregroundRef 0xFF000000 picks it.
QColor PlannerAppointmentText(std::uint32_t foregroundRef, const QColor& fill);

// The images an appointment can carry (the ids the program gives them):
// 2 private, 3 meeting, 5 phone call, 6 high importance, 7 low importance.
// Drawn as shapes in the rectangle, so they stay sharp at every scale.
bool IsPlannerImagePainted(int image);
void PaintPlannerImage(QPainter& painter, const QRectF& rect, int image, const QColor& ink);
// The mark of a repeating appointment (a circle of arrows); an exception's
// is crossed out.
void PaintPlannerRecurrenceMark(QPainter& painter, const QRectF& rect, bool exception, const QColor& ink);
// A "more" arrow pointing down (or up) in the rectangle.
void PaintPlannerMoreArrow(QPainter& painter, const QRectF& rect, bool up, const PlannerColors& colors);
