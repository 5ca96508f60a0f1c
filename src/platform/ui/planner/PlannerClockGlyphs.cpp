#include "platform/ui/planner/PlannerClockGlyphs.h"

#include <QtCore/QLineF>
#include <QtGui/QPainter>

CPlannerClockGlyphs::~CPlannerClockGlyphs() = default;

bool CPlannerClockGlyphs::Initialize(qreal /*devicePixelRatio*/)
{
    // Drawn as shapes each time: nothing to prepare.
    m_initialized = true;
    return true;
}

QSize CPlannerClockGlyphs::GlyphSize() const
{
    return QSize(15, 15);
}

void CPlannerClockGlyphs::Draw(QPainter& painter, const QPoint& topLeft, int minuteOfDay) const
{
    const QSize size = GlyphSize();
    const QRectF face(topLeft.x() + 0.5, topLeft.y() + 0.5, size.width() - 1.0, size.height() - 1.0);
    const QPointF centre = face.center();
    const qreal radius = face.width() / 2;
    const bool afternoon = minuteOfDay >= 12 * 60;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x50, 0x50, 0x50), 1.0));
    painter.setBrush(afternoon ? QColor(0xC8, 0xD4, 0xE6) : QColor(0xFF, 0xFF, 0xF4));
    painter.drawEllipse(face);
    const auto hand = [&](qreal turns, qreal length, qreal width) {
        QLineF line(centre, centre + QPointF(0, -radius * length));
        line.setAngle(90 - turns * 360);
        painter.setPen(QPen(QColor(0x20, 0x20, 0x20), width, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(line);
    };
    hand((minuteOfDay % 720) / 720.0, 0.5, 1.4);
    hand((minuteOfDay % 60) / 60.0, 0.8, 1.0);
    painter.restore();
}
