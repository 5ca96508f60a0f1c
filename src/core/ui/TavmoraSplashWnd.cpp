#include "core/ui/TavmoraSplashWnd.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QGuiApplication>
#include <QtGui/QImageReader>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>

const wchar_t* const kProductVersionText = L"Version 1.1.4.69 (Build 69)";

namespace {

constexpr int kWidth = 520;
constexpr int kHeight = 300;

QFont SplashFont(int pixelHeight, QFont::Weight weight)
{
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(pixelHeight * 3 / 4);
    font.setWeight(weight);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

} // namespace

CTavmoraSplashWnd::CTavmoraSplashWnd()
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool)
{
    // The logo is drawn as SVG; without the SVG image plugin the program's
    // icon stands in (see paintEvent).
    QImageReader reader(QStringLiteral(":/splash/logo.svg"));
    reader.setScaledSize(QSize(104, 104));
    m_logo = reader.read();
    setObjectName(QStringLiteral("SplashWindow"));
    setWindowTitle(QStringLiteral("Tavmora Organizer"));
    setFixedSize(kWidth, kHeight);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

bool CTavmoraSplashWnd::CreateSplashWindow()
{
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.x() + (area.width() - kWidth) / 2, area.y() + (area.height() - kHeight) / 2);
    }
    show();
    if (!isVisible())
        return false;
    SetStep(5, CString(L"Starting Tavmora..."));
    return true;
}

void CTavmoraSplashWnd::SetStep(int progress, const CString& status)
{
    m_progress = qBound(0, progress, 100);
    m_status = status;
    repaint();
    QCoreApplication::processEvents();
}

void CTavmoraSplashWnd::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect r = rect();

    QLinearGradient background(r.topLeft(), r.bottomLeft());
    background.setColorAt(0.0, QColor(245, 250, 255));
    background.setColorAt(1.0, QColor(199, 224, 249));
    p.fillRect(r, background);
    const QRect frame = r.adjusted(1, 1, -2, -2);
    p.setPen(QColor(68, 126, 184));
    p.drawLine(frame.topLeft(), frame.topRight());
    p.drawLine(frame.topLeft(), frame.bottomLeft());
    p.setPen(QColor(21, 62, 110));
    p.drawLine(frame.bottomLeft(), frame.bottomRight());
    p.drawLine(frame.topRight(), frame.bottomRight());

    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!m_logo.isNull())
        p.drawImage(QRect(56, 55, 104, 104), m_logo);
    else if (!QApplication::windowIcon().isNull())
        QApplication::windowIcon().paint(&p, QRect(58, 72, 96, 96));

    const QColor titleColor(18, 66, 121);
    const QColor textColor(55, 88, 126);
    const int textFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    p.setFont(SplashFont(34, QFont::DemiBold));
    p.setPen(titleColor);
    p.drawText(QRect(QPoint(158, 76), QPoint(r.right() - 32, 118)), textFlags, QStringLiteral("Tavmora Organizer"));
    p.setFont(SplashFont(16, QFont::Normal));
    p.setPen(textColor);
    p.drawText(QRect(QPoint(161, 118), QPoint(r.right() - 32, 144)), textFlags, CString(kProductVersionText).q());
    p.drawText(QRect(QPoint(52, 190), QPoint(r.right() - 52, 214)), textFlags,
               m_status.IsEmpty() ? QStringLiteral("Loading...") : m_status.q());

    const QRect bar(QPoint(52, 222), QPoint(r.right() - 52, 244));
    p.fillRect(bar, QColor(230, 239, 249));
    p.setPen(QColor(128, 166, 207));
    p.drawLine(bar.topLeft(), bar.topRight());
    p.drawLine(bar.topLeft(), bar.bottomLeft());
    p.setPen(Qt::white);
    p.drawLine(bar.bottomLeft(), bar.bottomRight());
    p.drawLine(bar.topRight(), bar.bottomRight());
    QRect fill = bar.adjusted(2, 2, -2, -2);
    fill.setWidth(fill.width() * m_progress / 100);
    if (fill.width() > 0) {
        QLinearGradient progress(fill.topLeft(), fill.topRight());
        progress.setColorAt(0.0, QColor(37, 118, 198));
        progress.setColorAt(1.0, QColor(91, 174, 234));
        p.fillRect(fill, progress);
    }

    p.setPen(titleColor);
    p.drawText(QRect(QPoint(52, 250), QPoint(r.right() - 52, 270)),
               Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, QStringLiteral("%1%").arg(m_progress));
}
