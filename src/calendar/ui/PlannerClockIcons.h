#pragma once

#include "platform/ui/planner/PlannerClockGlyphs.h"

#include <QtGui/QImage>

class QRectF;

// The calendar's clock glyphs: 288 of them, one for each five-minute step
// of the day. Glyph g shows hour g / 12 and minute 5 x (g mod 12) on a light
// face before noon and a dark one after; the hour hand has 24 positions (it
// moves half-way on from 25 minutes past), the minute hand 12. A time
// between two steps shows the earlier one. The glyphs are drawn once, for
// the device pixel ratio, into one image 288 glyphs wide.
class CPlannerClockIcons : public CPlannerClockGlyphs
{
public:
    static constexpr int kGlyphCount = 288;
    static constexpr int kGlyphSide = 15; // logical pixels

    static int GlyphIndex(int hour, int minute);
    static int FaceIndex(int glyph);       // 0 for hours 0..11, 1 for 12..23
    static int HourHandIndex(int glyph);   // (h mod 12) x 2, plus 1 from 25 minutes
    static int MinuteHandIndex(int glyph); // the five-minute step 0..11

    // Draws the glyphs; does nothing when they are drawn already.
    bool Initialize(qreal devicePixelRatio) override;
    QSize GlyphSize() const override;
    void Draw(QPainter& painter, const QPoint& topLeft, int minuteOfDay) const override;

    // All glyphs side by side (null before Initialize).
    const QImage& Strip() const { return m_strip; }
    qreal DevicePixelRatio() const { return m_ratio; }

    // The parts a glyph is drawn from, in a glyph's rectangle.
    static void PaintFace(QPainter& painter, const QRectF& rect, int face);
    static void PaintHourHand(QPainter& painter, const QRectF& rect, int hand);
    static void PaintMinuteHand(QPainter& painter, const QRectF& rect, int hand);

private:
    QImage m_strip;
    qreal m_ratio = 1.0;
};
