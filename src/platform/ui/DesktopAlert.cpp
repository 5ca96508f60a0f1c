#include "platform/ui/DesktopAlert.h"

#include <QtCore/QPropertyAnimation>
#include <QtCore/QTimer>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace {

// A run without blanks longer than a line (an address, a subject in a script
// without spaces) would be cut at the alert's edge: it may break anywhere.
QString BreakableText(const QString& text)
{
    constexpr int kLongestRun = 28;
    QString out;
    int run = 0;
    for (const QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > kLongestRun) {
            out += QChar(0x200B);
            run = 1;
        }
        out += c;
    }
    return out;
}

} // namespace

CDesktopAlert::CDesktopAlert(const DesktopAlertOptions& options, QWidget* parent)
    : QFrame(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_options(options)
{
    setObjectName(QStringLiteral("DesktopAlert"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFrameShape(QFrame::Box);
    setAutoFillBackground(true);
    setFixedWidth(330);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 8);
    auto* top = new QHBoxLayout;
    auto* caption = new QLabel(options.caption, this);
    caption->setTextFormat(Qt::PlainText);
    QFont captionFont = caption->font();
    captionFont.setBold(true);
    if (options.smallCaption)
        captionFont.setPointSizeF(captionFont.pointSizeF() * 0.9);
    caption->setFont(captionFont);
    top->addWidget(caption, 1);
    auto* closeButton = new QToolButton(this);
    closeButton->setObjectName(QStringLiteral("DesktopAlertClose"));
    closeButton->setText(QStringLiteral("\u2715"));
    closeButton->setAutoRaise(true);
    connect(closeButton, &QToolButton::clicked, this, &QWidget::close);
    top->addWidget(closeButton);
    layout->addLayout(top);

    auto* body = new QHBoxLayout;
    if (!options.icon.isNull()) {
        auto* icon = new QLabel(this);
        icon->setPixmap(options.icon.pixmap(32, 32));
        icon->setAlignment(Qt::AlignTop);
        body->addWidget(icon);
    }
    auto* texts = new QVBoxLayout;
    auto* text = new QLabel(BreakableText(options.text), this);
    text->setObjectName(QStringLiteral("DesktopAlertText"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    texts->addWidget(text);
    if (!options.linkText.isEmpty()) {
        auto* link =
            new QLabel(QStringLiteral("<a href=\"command\">%1</a>").arg(options.linkText.toHtmlEscaped()), this);
        link->setObjectName(QStringLiteral("DesktopAlertLink"));
        link->setTextFormat(Qt::RichText);
        link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        const int command = options.linkCommand;
        connect(link, &QLabel::linkActivated, this, [this, command]() {
            Q_EMIT LinkActivated(command);
            QWidget::close();
        });
        texts->addWidget(link);
    }
    body->addLayout(texts, 1);
    layout->addLayout(body);

    m_closeTimer = new QTimer(this);
    m_closeTimer->setSingleShot(true);
    connect(m_closeTimer, &QTimer::timeout, this, &QWidget::close);
}

void CDesktopAlert::ShowAlert()
{
    // A wrapped text needs the height its lines take at the alert's width;
    // the size hint alone gives the height of fewer, longer lines.
    adjustSize();
    if (layout() && layout()->hasHeightForWidth())
        resize(width(), std::max(height(), layout()->totalHeightForWidth(width())));
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        move(area.right() - width() - 12, area.bottom() - height() - 12);
    }
    const double opacity = std::clamp(m_options.transparency, 0, 255) / 255.0;
    if (m_options.animate) {
        setWindowOpacity(0.0);
        auto* fade = new QPropertyAnimation(this, "windowOpacity", this);
        fade->setDuration(300);
        fade->setStartValue(0.0);
        fade->setEndValue(opacity);
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
        setWindowOpacity(opacity);
    }
    show();
    if (m_options.autoCloseMs > 0)
        m_closeTimer->start(m_options.autoCloseMs);
}

void CDesktopAlert::enterEvent(QEnterEvent* e)
{
    // The alert stays while the pointer rests on it, so its link can be read.
    m_closeTimer->stop();
    QFrame::enterEvent(e);
}

void CDesktopAlert::leaveEvent(QEvent* e)
{
    if (m_options.autoCloseMs > 0)
        m_closeTimer->start(m_options.autoCloseMs);
    QFrame::leaveEvent(e);
}
