/*
 * Derives the planner's colours from a palette and an optional packed background colour, and
 * paints its small marks as vector shapes. Nothing is kept between calls: a colour set is built
 * once by value and then handed to the functions that need it. An appointment's fill has to be
 * worked out before its text colour, because the text is chosen against that fill. The painting
 * functions save and restore the painter, so a caller's pen, brush and transform survive.
 */
#include "platform/ui/planner/PlannerLook.h"

#include "platform/ui/ApplicationLooks.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPalette>

#include <cmath>

namespace {

// Blends each channel linearly: 0 gives a, 1 gives b. White mixed with 0.11 of black gives 255 -
// 28.05, rounded to 227. Alpha is not carried over, so the result is opaque.
QColor Mix(const QColor& a, const QColor& b, double amountOfB)
{
    const QColor x = a.toRgb();
    const QColor y = b.toRgb();
    const auto blend = [amountOfB](int p, int q) { return static_cast<int>(std::lround(p + (q - p) * amountOfB)); };
    return QColor(blend(x.red(), y.red()), blend(x.green(), y.green()), blend(x.blue(), y.blue()));
}

} // namespace

// Red is in the lowest byte, then green, then blue: 0x000080FF gives red 255, green 128, blue 0.
// Any bit set in the top byte means "no colour" and gives an invalid QColor, which callers test
// with isValid().
QColor PlannerColorOfRef(std::uint32_t colorRef)
{
    if ((colorRef & 0xFF000000u) != 0)
        return QColor();
    return QColor(static_cast<int>(colorRef & 0xFF), static_cast<int>((colorRef >> 8) & 0xFF),
                  static_cast<int>((colorRef >> 16) & 0xFF));
}

// The order of assignments matters: the lines, border and arrow are computed from workSlot, and
// captionText from caption, so those must be set first.
PlannerColors MakePlannerColors(const QPalette& palette, std::uint32_t backColorRef)
{
    PlannerColors c;
    const QColor base = palette.color(QPalette::Base);
    const QColor text = palette.color(QPalette::Text);
    // The lightness of the page itself decides between the dark and light mixing amounts, not a
    // system setting.
    c.dark = base.lightness() < 128;
    const QColor back = PlannerColorOfRef(backColorRef);
    const QColor accent = back.isValid() ? back : palette.color(QPalette::Highlight);
    c.window = palette.color(QPalette::Window);
    // With a colour of its own the whole grid is tinted, free slots more strongly than work slots.
    // Without one, work slots keep the plain base and only free slots take a trace of the
    // highlight.
    if (back.isValid()) {
        c.workSlot = Mix(base, back, c.dark ? 0.25 : 0.18);
        c.freeSlot = Mix(base, back, c.dark ? 0.40 : 0.38);
    } else {
        c.workSlot = base;
        c.freeSlot = Mix(base, accent, c.dark ? 0.16 : 0.09);
    }
    c.hourLine = Mix(c.workSlot, text, 0.28);
    c.slotLine = Mix(c.workSlot, text, 0.11);
    c.caption = Mix(c.window, accent, c.dark ? 0.22 : 0.14);
    c.captionText = ReadableOn(text, c.caption);
    // The text here is always white, so the background is the side that gets adapted; change the
    // two together.
    c.todayCaption = BackgroundFor(accent, Qt::white);
    c.todayCaptionText = Qt::white;
    c.selection = Mix(base, palette.color(QPalette::Highlight), c.dark ? 0.55 : 0.35);
    c.appointment = Mix(base, accent, c.dark ? 0.45 : 0.28);
    c.border = Mix(c.workSlot, text, c.dark ? 0.45 : 0.55);
    c.selectedBorder = c.dark ? palette.color(QPalette::Highlight).lighter(160) : QColor(0x10, 0x10, 0x10);
    c.arrow = ReadableOn(accent, c.workSlot, 3.0);
    return c;
}

// Sets the four palette roles MakePlannerColors reads, so the result does not depend on the
// screen's palette.
PlannerColors PlannerPaperColors()
{
    QPalette paper;
    paper.setColor(QPalette::Window, QColor(0xF2, 0xF2, 0xF2));
    paper.setColor(QPalette::Base, Qt::white);
    paper.setColor(QPalette::Text, Qt::black);
    paper.setColor(QPalette::Highlight, QColor(0x3D, 0x6F, 0xB0));
    // The set top byte means no background colour, so work slots stay pure white. Free slots take
    // 9% of the highlight, which gives (238, 242, 248).
    return MakePlannerColors(paper, 0xFF000000);
}

// An invalid colour selects the scheme's default fill. On a dark page a channel of 255 drops to
// 155.
QColor PlannerAppointmentFill(const QColor& color, const PlannerColors& colors)
{
    if (!color.isValid())
        return colors.appointment;
    // Bright pastel blocks glare on a dark page; they keep their hue.
    return colors.dark ? Mix(color, QColor(0x20, 0x20, 0x20), 0.45) : color;
}

// Pass the fill as it is really painted, after any darkening. An appointment's own text colour is
// only a starting point that ReadableOn may adjust; without one, black or white is picked by the
// fill's lightness.
QColor PlannerAppointmentText(std::uint32_t foregroundRef, const QColor& fill)
{
    const QColor own = PlannerColorOfRef(foregroundRef);
    if (own.isValid())
        return ReadableOn(own, fill);
    return ReadableOn(fill.lightness() >= 140 ? QColor(Qt::black) : QColor(Qt::white), fill);
}

// These numbers must match the cases in PaintPlannerImage, which returns early for others; a new
// image needs both.
bool IsPlannerImagePainted(int image)
{
    return image == 2 || image == 3 || image == 5 || image == 6 || image == 7;
}

// Ink colours only the padlock's shackle and the handset; the other shapes have fixed colours.
void PaintPlannerImage(QPainter& painter, const QRectF& rect, int image, const QColor& ink)
{
    if (!IsPlannerImagePainted(image))
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Draw in a 16 x 16 box centred in the rectangle.
    const qreal side = std::min(rect.width(), rect.height());
    // Moving before scaling keeps the offset in the caller's units. A 20 x 32 rectangle at the
    // origin moves by (0, 6) and scales by 1.25.
    painter.translate(rect.center().x() - side / 2, rect.center().y() - side / 2);
    painter.scale(side / 16.0, side / 16.0);
    QPen pen(ink, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (image) {
    case 2: { // private: a padlock
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // Qt counts angles in sixteenths of a degree, so this is the upper half circle. It ends at
        // y 5.5, where the two straight lines take over; the body painted afterwards covers their
        // lower ends.
        painter.drawArc(QRectF(4.5, 1.5, 7, 8), 0, 180 * 16);
        painter.drawLine(QPointF(4.5, 5.5), QPointF(4.5, 7.5));
        painter.drawLine(QPointF(11.5, 5.5), QPointF(11.5, 7.5));
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xC9, 0x8B, 0x16));
        painter.drawRoundedRect(QRectF(2.5, 7, 11, 8), 1.5, 1.5);
        painter.setBrush(QColor(0x40, 0x2A, 0x00));
        painter.drawEllipse(QRectF(7, 9.5, 2, 2));
        painter.drawRect(QRectF(7.5, 10.5, 1, 2.5));
        break;
    }
    case 3: { // meeting: two people
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x3B, 0x7D, 0xC4));
        painter.drawEllipse(QRectF(8.5, 2, 5, 5));
        // Only the upper half of the ellipse is filled, which makes the shoulders. The second
        // figure is painted later and so overlaps this one.
        painter.drawPie(QRectF(6.5, 8, 9, 10), 0, 180 * 16);
        painter.setBrush(QColor(0x2E, 0x9E, 0x4F));
        painter.drawEllipse(QRectF(2.5, 3.5, 5, 5));
        painter.drawPie(QRectF(0.5, 9.5, 9, 10), 0, 180 * 16);
        break;
    }
    case 5: { // phone call: a handset
        QPainterPath handset;
        handset.moveTo(3, 2);
        handset.lineTo(6, 2);
        handset.lineTo(7, 5.5);
        handset.lineTo(5.2, 6.8);
        handset.cubicTo(6.2, 8.8, 7.4, 10, 9.2, 10.8);
        handset.lineTo(10.5, 9);
        handset.lineTo(14, 10);
        handset.lineTo(14, 13);
        handset.cubicTo(8, 14.5, 1.5, 8, 3, 2);
        handset.closeSubpath();
        painter.setPen(QPen(ink.darker(130), 0.8));
        // Light ink implies a dark background, so the grey is raised from 74 to about 192; a
        // factor of 100 leaves it unchanged.
        painter.setBrush(QColor(0x4A, 0x4A, 0x4A).lighter(ink.lightness() > 128 ? 260 : 100));
        painter.drawPath(handset);
        break;
    }
    case 6: { // high importance: a red exclamation mark
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xD0, 0x1C, 0x1C));
        QPainterPath bar;
        bar.moveTo(6, 1);
        bar.lineTo(10, 1);
        bar.lineTo(9, 10.5);
        bar.lineTo(7, 10.5);
        bar.closeSubpath();
        painter.drawPath(bar);
        painter.drawEllipse(QRectF(6.3, 12, 3.4, 3.4));
        break;
    }
    case 7: { // low importance: a blue arrow down
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x1F, 0x5F, 0xD0));
        QPainterPath arrow;
        arrow.moveTo(6.5, 1);
        arrow.lineTo(9.5, 1);
        arrow.lineTo(9.5, 8.5);
        arrow.lineTo(13, 8.5);
        arrow.lineTo(8, 15);
        arrow.lineTo(3, 8.5);
        arrow.lineTo(6.5, 8.5);
        arrow.closeSubpath();
        painter.drawPath(arrow);
        break;
    }
    default:
        break;
    }
    painter.restore();
}

void PaintPlannerRecurrenceMark(QPainter& painter, const QRectF& rect, bool exception, const QColor& ink)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(rect.width(), rect.height());
    painter.translate(rect.center().x() - side / 2, rect.center().y() - side / 2);
    painter.scale(side / 16.0, side / 16.0);
    painter.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    // Each arc spans 150 degrees, leaving two gaps of 30 degrees. The arrowheads sit at the 30 and
    // 210 degree starts, and the second is the first turned half way round (8, 8).
    painter.drawArc(QRectF(3, 3, 10, 10), 30 * 16, 150 * 16);
    painter.drawArc(QRectF(3, 3, 10, 10), 210 * 16, 150 * 16);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawPolygon(QPolygonF({QPointF(12.5, 2.5), QPointF(14.5, 7.5), QPointF(9.5, 6.5)}));
    painter.drawPolygon(QPolygonF({QPointF(3.5, 13.5), QPointF(1.5, 8.5), QPointF(6.5, 9.5)}));
    // Drawn last so that the red stroke lies over the arrows.
    if (exception) {
        painter.setPen(QPen(QColor(0xD0, 0x1C, 0x1C), 1.8, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(2, 14), QPointF(14, 2));
    }
    painter.restore();
}

// Unlike the images, the triangle stretches with the rectangle, leaving a tenth free at each side
// and a fifth above and below: in 20 x 10 it spans x 2 to 18 and y 2 to 8.
void PaintPlannerMoreArrow(QPainter& painter, const QRectF& rect, bool up, const PlannerColors& colors)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal w = rect.width();
    const qreal h = rect.height();
    QPolygonF triangle;
    if (up)
        triangle << QPointF(rect.left() + w / 2, rect.top() + h * 0.2)
                 << QPointF(rect.right() - w * 0.1, rect.bottom() - h * 0.2)
                 << QPointF(rect.left() + w * 0.1, rect.bottom() - h * 0.2);
    else
        triangle << QPointF(rect.left() + w * 0.1, rect.top() + h * 0.2)
                 << QPointF(rect.right() - w * 0.1, rect.top() + h * 0.2)
                 << QPointF(rect.left() + w / 2, rect.bottom() - h * 0.2);
    painter.setPen(QPen(colors.workSlot, 1));
    painter.setBrush(colors.arrow);
    painter.drawPolygon(triangle);
    painter.restore();
}
