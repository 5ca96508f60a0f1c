/*
 * Stacks a bold heading and flat command buttons from top to bottom and works out the size they
 * need. The constructor puts the heading first in m_elements and AddButton appends to it; layout,
 * size and key handling walk that same vector in order. A click goes to the router, if there is
 * one, and then out as CommandRequested. Set the router before adding buttons, because AddButton
 * ties a button's enabled state to it at that moment and not later.
 */
#include "core/ui/MainButtonsGroup.h"

#include "platform/ui/CommandRouting.h"

#include <QtGui/QAction>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <cmath>

namespace {

// The character after the first "&" of a label, upper-cased; null when there
// is none (no "&", or "&" at the end).
QChar MnemonicOf(const QString& text)
{
    const qsizetype amp = text.indexOf(QLatin1Char('&'));
    if (amp < 0 || amp + 1 >= text.size())
        return QChar();
    return text.at(amp + 1).toUpper();
}

} // namespace

CMainButtonsGroup::CMainButtonsGroup(const QString& text, QWidget* parent) : QWidget(parent), m_text(text)
{
    setObjectName(QStringLiteral("MainButtonsGroup"));
    setFocusPolicy(Qt::StrongFocus);
    auto* label = new QLabel(text, this);
    label->setObjectName(QStringLiteral("MainButtonsGroupHeading"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(false);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    m_elements.push_back(label);
}

QAbstractButton* CMainButtonsGroup::AddButton(int id, const QString& label, const QIcon& smallImage)
{
    auto* button = new QPushButton(this);
    button->setObjectName(QStringLiteral("main_button_%1").arg(id));
    button->setText(label);
    button->setIcon(smallImage);
    button->setIconSize(QSize(16, 16));
    button->setFlat(true);
    // Full-width buttons read from the left, as menu entries do.
    button->setStyleSheet(QStringLiteral("text-align: left; padding: 2px 8px;"));
    connect(button, &QPushButton::clicked, this, [this, id]() {
        if (m_router)
            m_router->Execute(id);
        Q_EMIT CommandRequested(id);
    });
    if (m_router) {
        QAction* action = m_router->Action(id);
        auto sync = [button, action]() { button->setEnabled(action->isEnabled()); };
        sync();
        // With the button as context, the connection ends when the button is destroyed.
        connect(action, &QAction::changed, button, sync);
    }
    m_elements.push_back(button);
    // Adding a child does not resize the group, so the stack is laid out here and the parent
    // layout is told of the new size.
    OnAfterChangeRect();
    updateGeometry();
    return button;
}

QWidget* CMainButtonsGroup::Element(int index) const
{
    if (index < 0 || index >= ElementCount())
        return nullptr;
    return m_elements[static_cast<std::size_t>(index)];
}

int CMainButtonsGroup::ElementHeight(const QWidget* element)
{
    return element->sizeHint().height();
}

QSize CMainButtonsGroup::GetRegularSize() const
{
    // Elements needing 16, 24 and 24 pixels give 4 + 24 + 32 + 32 = 92. At 144 dpi the width is
    // 300 * 1.5 = 450.
    int height = 4;
    for (const QWidget* element : m_elements)
        height += ElementHeight(element) + 8;
    const double scale = logicalDpiX() / 96.0;
    return QSize(static_cast<int>(std::lround(300 * scale)), height);
}

void CMainButtonsGroup::OnAfterChangeRect()
{
    const QRect area = rect();
    int y = area.top() + 2;
    for (QWidget* element : m_elements) {
        // QRect's corner points are inclusive, hence bottom - 1: with the area's top at 0, a first
        // element needing 16 pixels fills rows 2 to 25 and the next starts at 26.
        const int bottom = y + ElementHeight(element) + 8;
        element->setGeometry(QRect(QPoint(area.left() + 1, y), QPoint(area.right() - 1, bottom - 1)));
        y = bottom;
    }
}

bool CMainButtonsGroup::OnProcessKey(int key)
{
    for (QWidget* element : m_elements) {
        QString text;
        auto* button = qobject_cast<QAbstractButton*>(element);
        if (button)
            text = button->text();
        else if (auto* label = qobject_cast<QLabel*>(element))
            text = label->text();
        const QChar mnemonic = MnemonicOf(text);
        if (mnemonic.isNull() || mnemonic.unicode() != key)
            continue;
        // A disabled match is passed over, so a later element with the same mnemonic can still
        // take the key.
        if (!element->isEnabled())
            continue;
        if (button)
            button->click();
        return true;
    }
    return false;
}

void CMainButtonsGroup::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    OnAfterChangeRect();
}

void CMainButtonsGroup::keyPressEvent(QKeyEvent* event)
{
    if (OnProcessKey(event->key()))
        event->accept();
    else
        QWidget::keyPressEvent(event);
}
