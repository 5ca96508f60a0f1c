/*
 * Makes the window's icons and pictures, most of them with a painter at several fixed sizes so
 * that small ones stay sharp. ThemeIcon tries the desktop's icon theme first and falls back to
 * DrawnIcon; ProgramIcon likewise tries the logo resource before it draws a tile. The functions
 * that build pixmaps need a running QGuiApplication.
 */
#include "core/ui/RibbonImages.h"

#include <QtGui/QImageReader>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdlib>

void EnsureIconTheme()
{
    // A common icon name serves as the probe: if the current theme can supply it, the theme is
    // kept.
    if (!QIcon::fromTheme(QStringLiteral("document-new")).isNull())
        return;
    QIcon::setThemeName(QStringLiteral("Adwaita"));
}

QIcon DrawnIcon(const QString& glyph, QColor color)
{
    QIcon icon;
    for (int size : {16, 32}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the one-pixel outline on pixel centres, which keeps it crisp
        // under antialiasing.
        const QRectF tile(0.5, 0.5, size - 1.0, size - 1.0);
        QLinearGradient fill(tile.topLeft(), tile.bottomLeft());
        fill.setColorAt(0, color.lighter(125));
        fill.setColorAt(1, color.darker(110));
        painter.setBrush(fill);
        painter.setPen(color.darker(140));
        painter.drawRoundedRect(tile, size / 6.0, size / 6.0);
        QFont font = painter.font();
        font.setBold(true);
        // A longer glyph gets a smaller font to fit the tile: at size 32 one letter is 20 pixels
        // high, two letters are 14.
        font.setPixelSize(glyph.size() > 1 ? size * 9 / 20 : size * 5 / 8);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(tile, Qt::AlignCenter, glyph);
        icon.addPixmap(pixmap);
    }
    return icon;
}

QIcon ThemeIcon(const char* themeName, const QString& glyph, QColor color)
{
    EnsureIconTheme();
    QIcon icon = QIcon::fromTheme(QString::fromLatin1(themeName));
    // Also covers a system where the fallback theme is not installed: the icon is null then and
    // the tile is drawn.
    return icon.isNull() ? DrawnIcon(glyph, color) : icon;
}

QIcon ProgramIcon()
{
    // Built on the first call and shared afterwards.
    static const QIcon icon = []() {
        // The logo drawn for the program, when the SVG image plugin is there.
        QIcon logo;
        for (int size : {16, 24, 32, 48, 64, 128, 256}) {
            QImageReader reader(QStringLiteral(":/icons/tavmora-organizer.svg"));
            // Set before reading, so that the SVG is rendered at this size rather than scaled as a
            // bitmap later.
            reader.setScaledSize(QSize(size, size));
            const QImage image = reader.read();
            // A failure at the first size leaves the logo null and leads to the drawn tile; sizes
            // read before a later failure would be kept.
            if (image.isNull())
                break;
            logo.addPixmap(QPixmap::fromImage(image));
        }
        if (!logo.isNull())
            return logo;
        QIcon result;
        for (int size : {16, 24, 32, 48, 64}) {
            QPixmap pixmap(size, size);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            const QRectF tile(0.5, 0.5, size - 1.0, size - 1.0);
            QLinearGradient fill(tile.topLeft(), tile.bottomRight());
            fill.setColorAt(0, QColor(0x3F, 0x7F, 0xD0));
            fill.setColorAt(1, QColor(0x1D, 0x4E, 0x8F));
            painter.setBrush(fill);
            painter.setPen(Qt::NoPen);
            painter.drawRoundedRect(tile, size / 5.0, size / 5.0);
            // A calendar page corner and the initial.
            painter.setBrush(QColor(255, 255, 255, 60));
            painter.drawRect(QRectF(0.5, 0.5, size - 1.0, size / 4.0));
            QFont font = painter.font();
            font.setBold(true);
            font.setPixelSize(size * 11 / 16);
            painter.setFont(font);
            painter.setPen(Qt::white);
            // Moving the top edge down by an eighth of the size moves the centred letter down by a
            // sixteenth, 2 pixels at size 32, away from the light band on top.
            painter.drawText(tile.adjusted(0, size / 8.0, 0, 0), Qt::AlignCenter, QStringLiteral("T"));
            result.addPixmap(pixmap);
        }
        return result;
    }();
    return icon;
}

// Tests each pixel against a disc of radius r and a plus whose arms reach h from the centre and t
// to either side. For size 16 the centre is 8, r is 7, t is 2 and h is 5: a disc 15 pixels across
// with arms 5 pixels thick and 11 long. The lower limits keep the shape from vanishing at tiny
// sizes.
QImage CreateAccountHealthImage(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(0);
    const int c = size / 2;
    const int r = c < 3 ? 2 : std::max(c - 1, 2);
    const int t = std::max(size / 8, 1);
    const int h = std::max(size / 3, 3);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const int dx = x - c;
            const int dy = y - c;
            // Pixels outside the disc keep the transparent fill.
            if (dx * dx + dy * dy > r * r)
                continue;
            const bool plus = (std::abs(dx) <= t && std::abs(dy) <= h) || (std::abs(dy) <= t && std::abs(dx) <= h);
            image.setPixel(x, y, plus ? 0xFFFFFFFFu : 0xFFE53935u);
        }
    }
    return image;
}

QIcon CreateAccountHealthIcon()
{
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(CreateAccountHealthImage(16)));
    icon.addPixmap(QPixmap::fromImage(CreateAccountHealthImage(32)));
    return icon;
}

// Both numbers must be in range, the look among the listed ones and the picture from 1 to 7;
// otherwise the image is null.
QImage RibbonBackgroundPicture(int lookTheme, int backgroundImage)
{
    const bool hasPicture =
        lookTheme == 19 || lookTheme == 20 || lookTheme == 21 || (lookTheme >= 25 && lookTheme <= 28);
    if (!hasPicture || backgroundImage <= 0 || backgroundImage > 7)
        return QImage();
    // Seven line patterns in the manner of the desktop suites' ribbon art.
    QImage image(420, 30, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Translucent white serves the looks without a colour of their own below: 19, 20, 25 and 27.
    QColor ink(255, 255, 255, 70);
    if (lookTheme == 21)
        ink = QColor(0xE6, 0xE6, 0xE6, 90);
    else if (lookTheme == 26)
        ink = QColor(0x78, 0x78, 0x78, 120);
    else if (lookTheme == 28)
        ink = QColor(0x5A, 0x5A, 0x5A, 140);
    painter.setPen(QPen(ink, 1.2));
    painter.setBrush(Qt::NoBrush);
    for (int i = 0; i < 9; ++i) {
        QPainterPath path;
        // The picture number shifts the phase and, below, raises the frequency, which is what
        // makes the patterns differ.
        const double phase = i * 0.7 + backgroundImage;
        path.moveTo(0, 15 + i);
        for (int x = 0; x <= 420; x += 10) {
            // The last factor gives the nine lines three heights in turn: i = 0, 1, 2 swing by
            // about 3.3, 6.7 and 10 pixels around y = 15.
            const double y = 15 + 10 * std::sin((x / 60.0) * (1 + backgroundImage * 0.15) + phase) * (i % 3 + 1) / 3.0;
            path.lineTo(x, y);
        }
        // Even-numbered pictures replace every second line with a ring; for i = 1 it is centred at
        // (312, 11) with radius 7.
        if (backgroundImage % 2 == 0 && i % 2 == 1)
            painter.drawEllipse(QPointF(300 + i * 12, 10 + i), 6 + i, 6 + i);
        else
            painter.drawPath(path);
    }
    return image;
}
