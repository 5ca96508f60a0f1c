/*
 * Paints a small clock for every five minutes of the day into one wide image, then draws a time by
 * copying its cell. Initialize has to succeed first; until then Draw does nothing. A glyph number
 * is the hour times 12 plus the five-minute step, from 0 to 287, and the index functions derive
 * the face and both hands from it.
 */
#include "calendar/ui/PlannerClockIcons.h"

#include <QtCore/QLineF>
#include <QtGui/QPainter>

#include <algorithm>

namespace {

// Turns run clockwise from twelve, while QLineF angles run counterclockwise from three o'clock. A
// quarter turn gives 90 - 90 = 0 degrees, which points at three. The length is a fraction of the
// cell's half width.
void PaintClockHand(QPainter& painter, const QRectF& rect, qreal turns, qreal length, qreal width, const QColor& color)
{
    const QPointF centre = rect.center();
    QLineF line(centre, centre + QPointF(0, -rect.width() / 2 * length));
    line.setAngle(90.0 - turns * 360.0);
    painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(line);
}

} // namespace

// 13:37 gives 13 * 12 + 7 = 163. Clamping keeps out-of-range times inside the strip.
int CPlannerClockIcons::GlyphIndex(int hour, int minute)
{
    return std::clamp(hour, 0, 23) * 12 + std::clamp(minute, 0, 59) / 5;
}

// Face 1 begins at noon, glyph 144.
int CPlannerClockIcons::FaceIndex(int glyph)
{
    return glyph / 12 > 11 ? 1 : 0;
}

// The hour hand moves in half hours and steps on from minute 25. Glyph 163 is hour 13, step 7: 1 *
// 2 + 1 = 3, the half past one position.
int CPlannerClockIcons::HourHandIndex(int glyph)
{
    return (glyph / 12 % 12) * 2 + (glyph % 12 > 4 ? 1 : 0);
}

int CPlannerClockIcons::MinuteHandIndex(int glyph)
{
    return glyph % 12;
}

void CPlannerClockIcons::PaintFace(QPainter& painter, const QRectF& rect, int face)
{
    // The half-unit inset keeps the outline inside its own cell, so it doesn't spill into the
    // neighbouring glyph.
    const QRectF dial = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(QColor(0x4A, 0x4A, 0x4A), 1.0));
    painter.setBrush(face == 0 ? QColor(0xFF, 0xFF, 0xF0) : QColor(0x3C, 0x4B, 0x66));
    painter.drawEllipse(dial);
    // Ticks at 12, 3, 6 and 9.
    painter.setPen(QPen(face == 0 ? QColor(0x80, 0x80, 0x80) : QColor(0xB0, 0xB8, 0xC8), 0.8));
    const QPointF centre = dial.center();
    const qreal r = dial.width() / 2;
    for (int i = 0; i < 4; ++i) {
        QLineF tick(centre, centre + QPointF(r, 0));
        tick.setAngle(i * 90.0);
        painter.drawLine(tick.pointAt(0.78), tick.pointAt(0.95));
    }
}

void CPlannerClockIcons::PaintHourHand(QPainter& painter, const QRectF& rect, int hand)
{
    // 24 positions over twelve hours: half an hour apart.
    PaintClockHand(painter, rect, hand / 24.0, 0.5, 1.5, QColor(0xC0, 0x20, 0x20));
}

void CPlannerClockIcons::PaintMinuteHand(QPainter& painter, const QRectF& rect, int hand)
{
    PaintClockHand(painter, rect, hand / 12.0, 0.8, 1.0, QColor(0x10, 0x10, 0x10));
}

// Paints the strip once. Later calls return at once, even with another pixel ratio.
bool CPlannerClockIcons::Initialize(qreal devicePixelRatio)
{
    if (IsInitialized())
        return true;
    const qreal ratio = std::max<qreal>(1.0, devicePixelRatio);
    QImage strip(QSize(kGlyphSide * kGlyphCount, kGlyphSide) * ratio, QImage::Format_ARGB32_Premultiplied);
    if (strip.isNull())
        return false;
    // Set before the painter is opened, so the loops below can place cells in logical units at any
    // ratio.
    strip.setDevicePixelRatio(ratio);
    strip.fill(Qt::transparent);
    QPainter painter(&strip);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int hour = 0; hour < 24; ++hour) {
        for (int step = 0; step < 12; ++step) {
            const int glyph = hour * 12 + step;
            const QRectF rect(glyph * kGlyphSide, 0, kGlyphSide, kGlyphSide);
            PaintFace(painter, rect, FaceIndex(glyph));
            PaintHourHand(painter, rect, HourHandIndex(glyph));
            PaintMinuteHand(painter, rect, MinuteHandIndex(glyph));
        }
    }
    // The painter has to let go of the image before it is moved into the member.
    painter.end();
    m_strip = std::move(strip);
    m_ratio = ratio;
    SetInitialized(true);
    return true;
}

QSize CPlannerClockIcons::GlyphSize() const
{
    return QSize(kGlyphSide, kGlyphSide);
}

void CPlannerClockIcons::Draw(QPainter& painter, const QPoint& topLeft, int minuteOfDay) const
{
    if (m_strip.isNull())
        return;
    const int glyph = GlyphIndex(minuteOfDay / 60, minuteOfDay % 60);
    // The source rectangle counts the image's real pixels, hence the ratio; the target is in
    // logical units.
    const QRectF source(glyph * kGlyphSide * m_ratio, 0, kGlyphSide * m_ratio, kGlyphSide * m_ratio);
    painter.drawImage(QRectF(topLeft, QSizeF(kGlyphSide, kGlyphSide)), m_strip, source);
}
