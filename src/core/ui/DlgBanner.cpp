/*
 * Paints a label as a caption band with a raised edge and bold text. The size hints and the
 * painting take the same bold copy of the widget's font, so the measured size fits the drawn text.
 * Colours are read from the palette at every paint, so a new look shows with the next repaint.
 */
#include "core/ui/DlgBanner.h"

#include "platform/ui/ApplicationLooks.h"

#include <QtGui/QPainter>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOption>

namespace {

QFont BannerFont(const QFont& base)
{
    QFont font = base;
    font.setBold(true);
    return font;
}

} // namespace

CDlgBanner::CDlgBanner(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setObjectName(QStringLiteral("DlgBanner"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize CDlgBanner::sizeHint() const
{
    const QFontMetrics metrics(BannerFont(font()));
    // The 10 extra pixels of width match the 5 pixel inset on both sides in paintEvent: a text 80
    // wide asks for 90 and gets its 80 back.
    return {metrics.horizontalAdvance(text()) + 10, metrics.height() + 10};
}

QSize CDlgBanner::minimumSizeHint() const
{
    const QFontMetrics metrics(BannerFont(font()));
    // Room for about ten characters is enough, because paintEvent shortens a longer text.
    return {metrics.averageCharWidth() * 10, metrics.height() + 10};
}

void CDlgBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPalette pal = palette();
    // The band sits between the window and the button colours of the look,
    // so it reads as a label strip in light and dark looks alike.
    const QColor window = pal.color(QPalette::Window);
    // The factors are percentages: 135 makes a dark window colour 1.35 times as bright, 108
    // divides a light one by 1.08.
    const QColor band = window.lightness() < 128 ? window.lighter(135) : window.darker(108);
    const QRect r = rect();
    painter.fillRect(r, band);
    painter.setPen(band.lighter(130));
    painter.drawLine(r.topLeft(), r.topRight());
    painter.drawLine(r.topLeft(), r.bottomLeft());
    painter.setPen(band.darker(140));
    painter.drawLine(r.bottomLeft(), r.bottomRight());
    painter.drawLine(r.topRight(), r.bottomRight());

    painter.setFont(BannerFont(font()));
    painter.setPen(ReadableOn(pal.color(QPalette::WindowText), band));
    const QRect textRect = r.adjusted(5, 0, -5, 0);
    const QString shown = painter.fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}
