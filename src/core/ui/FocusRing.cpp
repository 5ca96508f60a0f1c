#include "core/ui/FocusRing.h"

#include "platform/ui/ApplicationLooks.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

namespace {

// Four strips just outside a widget, in the look's highlight made to stand
// out from the window behind, shown while the keyboard focus is inside it.
class CFocusRing : public QObject
{
public:
    explicit CFocusRing(QWidget* target) : QObject(target), m_target(target)
    {
        for (QPointer<QWidget>& strip : m_strips) {
            strip = new QWidget(target->parentWidget());
            strip->setObjectName(QStringLiteral("FocusRing"));
            strip->setAttribute(Qt::WA_TransparentForMouseEvents);
            strip->setAutoFillBackground(true);
            strip->hide();
        }
        target->installEventFilter(this);
        connect(qApp, &QApplication::focusChanged, this, [this]() { Update(); });
    }
    ~CFocusRing() override
    {
        for (QPointer<QWidget>& strip : m_strips)
            delete strip.data();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        switch (e->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::PaletteChange:
            Update();
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, e);
    }

private:
    void Update()
    {
        QWidget* focus = QApplication::focusWidget();
        const bool shown = focus && m_target->isVisible() && (focus == m_target || m_target->isAncestorOf(focus));
        const QRect r = m_target->geometry();
        constexpr int kWidth = 2;
        const QRect pieces[4] = {QRect(r.left() - kWidth - 1, r.top() - kWidth - 1, r.width() + 2 * kWidth + 2, kWidth),
                                 QRect(r.left() - kWidth - 1, r.bottom() + 2, r.width() + 2 * kWidth + 2, kWidth),
                                 QRect(r.left() - kWidth - 1, r.top() - 1, kWidth, r.height() + 2),
                                 QRect(r.right() + 2, r.top() - 1, kWidth, r.height() + 2)};
        const QPalette palette = m_target->palette();
        const QColor color = ReadableOn(palette.color(QPalette::Highlight), palette.color(QPalette::Window), 3.0);
        for (int i = 0; i < 4; ++i) {
            QWidget* strip = m_strips[i];
            if (!strip)
                continue;
            if (!shown) {
                strip->hide();
                continue;
            }
            QPalette stripPalette = strip->palette();
            stripPalette.setColor(QPalette::Window, color);
            strip->setPalette(stripPalette);
            strip->setGeometry(pieces[i]);
            strip->show();
            strip->raise();
        }
    }

    QWidget* m_target;
    QPointer<QWidget> m_strips[4];
};

} // namespace

void ShowFocusRing(QWidget* widget)
{
    if (!widget || !widget->parentWidget() || widget->property("focusRing").toBool())
        return;
    widget->setProperty("focusRing", true);
    new CFocusRing(widget);
}
