#include "platform/ui/RibbonStatusBar.h"

#include "platform/ui/CommandRouting.h"

#include <QtGui/QAction>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QSlider>
#include <QtWidgets/QToolButton>

namespace {

QToolButton* MakePaneButton(QWidget* parent, const QString& text, const QIcon& icon)
{
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setIcon(icon);
    button->setIconSize(QSize(16, 16));
    button->setToolButtonStyle(icon.isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    return button;
}

} // namespace

CRibbonStatusBar::CRibbonStatusBar(CCommandRouter* router, QWidget* parent) : QStatusBar(parent), m_router(router)
{
    setObjectName(QStringLiteral("StatusBar"));
    setSizeGripEnabled(true);
    connect(this, &QStatusBar::messageChanged, this, [this]() { FitLeftElementsToMessage(); });
}

QWidget* CRibbonStatusBar::OuterOf(QWidget* element) const
{
    return element->parentWidget() != this ? element->parentWidget() : element;
}

void CRibbonStatusBar::FitLeftElementsToMessage()
{
    // The bar hides its left-hand widgets for a message itself, but only
    // those on screen, and as a hiding of its own: whenever it lays them out
    // again (an element added or removed, the bar or window shown again) it
    // queues showing them once more, and they would be drawn over the
    // message. Hidden as the program hides a widget, they stay hidden until
    // the message ends.
    const bool message = !currentMessage().isEmpty();
    for (int id : m_leftIds) {
        QWidget* outer = OuterOf(Element(id));
        if (message)
            outer->hide();
        else if (outer->isHidden())
            outer->show();
    }
}

void CRibbonStatusBar::AddPane(int id, const QString& text, bool clickable, const QIcon& icon, const QString& label,
                               const QString& widthText)
{
    QWidget* widget = nullptr;
    if (clickable) {
        auto* button = MakePaneButton(this, text, icon);
        if (m_router) {
            QAction* action = m_router->Action(id);
            auto sync = [button, action]() { button->setEnabled(action->isEnabled()); };
            sync();
            connect(action, &QAction::changed, button, sync);
            connect(button, &QToolButton::clicked, action, &QAction::trigger);
        }
        widget = button;
    } else {
        auto* pane = new QLabel(text, this);
        pane->setTextFormat(Qt::PlainText);
        pane->setContentsMargins(4, 0, 4, 0);
        if (!widthText.isEmpty())
            pane->setMinimumWidth(pane->fontMetrics().horizontalAdvance(widthText) + 8);
        widget = pane;
    }
    widget->setObjectName(QStringLiteral("status_%1").arg(id));
    widget->setAccessibleName(label);
    widget->setToolTip(label);
    addWidget(widget);
    m_elements[id] = widget;
    m_leftIds.insert(id);
    FitLeftElementsToMessage();
}

void CRibbonStatusBar::AddExtendedPane(int id, const QString& text, bool clickable, const QString& label,
                                       const QString& widthText)
{
    auto* button = MakePaneButton(this, text, {});
    if (!widthText.isEmpty())
        button->setMinimumWidth(button->fontMetrics().horizontalAdvance(widthText) + 12);
    button->setEnabled(clickable || m_router);
    if (m_router) {
        QAction* action = m_router->Action(id);
        connect(button, &QToolButton::clicked, action, &QAction::trigger);
    }
    button->setObjectName(QStringLiteral("status_%1").arg(id));
    button->setAccessibleName(label);
    button->setToolTip(label);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    addPermanentWidget(button);
    m_elements[id] = button;
}

QSlider* CRibbonStatusBar::AddExtendedSlider(int id, int width, int minimum, int maximum, int position,
                                             const QString& label)
{
    auto* box = new QWidget(this);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* slider = new QSlider(Qt::Horizontal, box);
    auto* minus = MakePaneButton(box, QStringLiteral("\u2212"), {});
    auto* plus = MakePaneButton(box, QStringLiteral("+"), {});
    minus->setObjectName(QStringLiteral("status_%1_out").arg(id));
    plus->setObjectName(QStringLiteral("status_%1_in").arg(id));
    slider->setObjectName(QStringLiteral("status_%1").arg(id));
    slider->setRange(minimum, maximum);
    slider->setValue(position);
    slider->setFixedWidth(width);
    slider->setAccessibleName(label);
    slider->setToolTip(label);
    connect(minus, &QToolButton::clicked, slider, [slider]() { slider->setValue(slider->value() - 1); });
    connect(plus, &QToolButton::clicked, slider, [slider]() { slider->setValue(slider->value() + 1); });
    if (m_router)
        connect(slider, &QSlider::valueChanged, this, [this, id]() { m_router->Execute(id); });
    layout->addWidget(minus);
    layout->addWidget(slider);
    layout->addWidget(plus);
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    addPermanentWidget(box);
    m_elements[id] = slider;
    return slider;
}

QProgressBar* CRibbonStatusBar::AddProgress(int id, int width, int height, bool infinite)
{
    RemoveElement(id);
    auto* progress = new QProgressBar(this);
    progress->setObjectName(QStringLiteral("status_%1").arg(id));
    progress->setFixedSize(width, height);
    progress->setTextVisible(false);
    progress->setRange(0, infinite ? 0 : 100);
    progress->setValue(0);
    addWidget(progress);
    progress->show();
    m_elements[id] = progress;
    m_leftIds.insert(id);
    // A status tip on show covers the left-hand elements: the new bar waits
    // under it like the others.
    FitLeftElementsToMessage();
    return progress;
}

bool CRibbonStatusBar::RemoveElement(int id)
{
    auto it = m_elements.find(id);
    if (it == m_elements.end())
        return false;
    QWidget* widget = it->second;
    m_elements.erase(it);
    m_leftIds.erase(id);
    QWidget* outer = OuterOf(widget);
    removeWidget(outer);
    outer->deleteLater();
    // Removing an element can leave a permanent one hidden (seen with Qt
    // 6.4); the remaining elements are all meant to show...
    for (const auto& [otherId, other] : m_elements)
        OuterOf(other)->show();
    // ...but a status tip on show still covers the left-hand ones.
    FitLeftElementsToMessage();
    return true;
}

QWidget* CRibbonStatusBar::Element(int id) const
{
    auto it = m_elements.find(id);
    return it == m_elements.end() ? nullptr : it->second;
}

void CRibbonStatusBar::SetPaneText(int id, const QString& text)
{
    QWidget* widget = Element(id);
    if (auto* label = qobject_cast<QLabel*>(widget))
        label->setText(text);
    else if (auto* button = qobject_cast<QToolButton*>(widget))
        button->setText(text);
}

QString CRibbonStatusBar::PaneText(int id) const
{
    QWidget* widget = Element(id);
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* button = qobject_cast<QToolButton*>(widget))
        return button->text();
    return QString();
}

int CRibbonStatusBar::FreeWidth() const
{
    // The left-hand elements a message hides take their room back when it
    // ends: it is not free for something new meanwhile.
    const bool message = !currentMessage().isEmpty();
    int used = 0;
    for (const auto& [id, widget] : m_elements) {
        QWidget* outer = OuterOf(widget);
        if (outer->isVisibleTo(this) || (message && m_leftIds.count(id)))
            used += outer->sizeHint().width() + 6;
    }
    return std::max(0, width() - used - 20);
}
