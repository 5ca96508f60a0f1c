#include "platform/ui/NavigationBar.h"

#include "platform/ui/ApplicationLooks.h"

#include <QtCore/QEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QLabel>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

CNavigationBar::CNavigationBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("NavigationBar"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_header = new QLabel(this);
    m_header->setObjectName(QStringLiteral("NavigationBarHeader"));
    m_header->setContentsMargins(8, 5, 8, 5);
    QFont font = m_header->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.15);
    m_header->setFont(font);
    layout->addWidget(m_header);

    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("NavigationBarPages"));
    layout->addWidget(m_stack, 1);

    auto* buttons = new QWidget(this);
    buttons->setObjectName(QStringLiteral("NavigationBarButtons"));
    buttons->setAttribute(Qt::WA_StyledBackground);
    m_buttonsLayout = new QVBoxLayout(buttons);
    m_buttonsLayout->setContentsMargins(0, 1, 0, 0);
    m_buttonsLayout->setSpacing(0);
    layout->addWidget(buttons);

    m_group = new QButtonGroup(this);
    m_group->setExclusive(true);
    connect(m_group, &QButtonGroup::idClicked, this, [this](int tab) {
        if (tab == m_stack->currentIndex())
            return;
        ShowTab(tab);
        Q_EMIT ActiveTabChangedByUser(tab);
    });
    ApplyLook();
}

int CNavigationBar::AddPage(QWidget* page, const QString& label, const QIcon& largeImage, const QIcon& smallImage)
{
    const int tab = m_stack->addWidget(page);
    auto* button = new QToolButton(this);
    button->setObjectName(QStringLiteral("NavigationButton_%1").arg(tab));
    button->setText(label);
    button->setIcon(largeImage.isNull() ? smallImage : largeImage);
    button->setIconSize(QSize(24, 22));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setCheckable(true);
    button->setAutoRaise(true);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setMinimumHeight(30);
    // Reachable with Tab like any other control, and named for screen readers.
    button->setFocusPolicy(Qt::StrongFocus);
    button->setAccessibleName(label);
    m_group->addButton(button, tab);
    m_buttonsLayout->addWidget(button);
    m_buttons.push_back(button);
    m_labels.push_back(label);
    if (tab == 0)
        ShowTab(0);
    return tab;
}

void CNavigationBar::ReplacePage(int tab, QWidget* page)
{
    if (tab < 0 || tab >= m_stack->count())
        return;
    const int current = m_stack->currentIndex();
    QWidget* old = m_stack->widget(tab);
    m_stack->insertWidget(tab, page);
    m_stack->removeWidget(old);
    delete old;
    m_stack->setCurrentIndex(current);
}

QWidget* CNavigationBar::Page(int tab) const
{
    return m_stack->widget(tab);
}

int CNavigationBar::PageCount() const
{
    return m_stack->count();
}

QString CNavigationBar::PageLabel(int tab) const
{
    return tab >= 0 && tab < static_cast<int>(m_labels.size()) ? m_labels[static_cast<std::size_t>(tab)] : QString();
}

QToolButton* CNavigationBar::PageButton(int tab) const
{
    return tab >= 0 && tab < static_cast<int>(m_buttons.size()) ? m_buttons[static_cast<std::size_t>(tab)] : nullptr;
}

int CNavigationBar::GetActiveTab() const
{
    return m_stack->currentIndex();
}

void CNavigationBar::SetActiveTab(int tab)
{
    if (tab < 0 || tab >= m_stack->count())
        return;
    ShowTab(tab);
}

void CNavigationBar::SetPageImages(int tab, const QIcon& largeImage, const QIcon& smallImage)
{
    if (QToolButton* button = PageButton(tab))
        button->setIcon(largeImage.isNull() ? smallImage : largeImage);
}

void CNavigationBar::ShowTab(int tab)
{
    m_stack->setCurrentIndex(tab);
    if (QToolButton* button = PageButton(tab))
        button->setChecked(true);
    m_header->setText(PageLabel(tab));
}

void CNavigationBar::ApplyLook()
{
    const QPalette pal = QApplication::palette();
    const QColor accent = CurrentLookAccentBackground();
    const bool dark = pal.color(QPalette::Window).lightness() < 110;
    const QColor line = dark ? pal.color(QPalette::Window).lighter(140) : pal.color(QPalette::Window).darker(120);
    const QColor checked = BackgroundFor(pal.color(QPalette::Highlight).lighter(dark ? 100 : 115), Qt::white);
    setStyleSheet(QStringLiteral("#NavigationBarHeader { background: %1; color: white; }"
                                 "#NavigationBarButtons { border-top: 1px solid %2; }"
                                 "#NavigationBarButtons QToolButton { text-align: left; padding: 3px 8px; border: none;"
                                 "  border-bottom: 1px solid %2; }"
                                 "#NavigationBarButtons QToolButton:checked { background: %3; color: white; }"
                                 "#NavigationBarButtons QToolButton:hover:!checked { background: %4; }"
                                 "#NavigationBarButtons QToolButton:focus { border: 1px dotted palette(text); }")
                      .arg(accent.name(), line.name(), checked.name(),
                           dark ? pal.color(QPalette::Window).lighter(130).name() : accent.lighter(190).name()));
}

bool CNavigationBar::event(QEvent* e)
{
    if (e->type() == QEvent::ApplicationPaletteChange)
        ApplyLook();
    return QWidget::event(e);
}
