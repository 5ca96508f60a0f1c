#include "platform/ui/RibbonBar.h"

#include "platform/ui/ApplicationLooks.h"
#include "platform/ui/CommandRouting.h"

#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QActionGroup>
#include <QtGui/QCursor>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QStyleOption>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidgetAction>

namespace {

// The widgets of a layout, nested layouts included, in the order they sit.
void CollectLayoutWidgets(QLayout* layout, std::vector<QWidget*>& widgets)
{
    if (!layout)
        return;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* widget = item->widget())
            widgets.push_back(widget);
        else
            CollectLayoutWidgets(item->layout(), widgets);
    }
}

// Tab walks the tab row in the order it shows: buttons added after the row
// was built (the quick access buttons, the row's own elements) would
// otherwise come after everything made before them.
void ChainTabRowFocus(QWidget* row)
{
    std::vector<QWidget*> widgets;
    CollectLayoutWidgets(row->layout(), widgets);
    QWidget* previous = nullptr;
    for (QWidget* widget : widgets) {
        if (widget->focusPolicy() == Qt::NoFocus)
            continue;
        if (previous)
            QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
}

constexpr int kLargeIcon = 32;
constexpr int kSmallIcon = 16;
constexpr int kSmallRows = 3;
constexpr int kPanelBodyHeight = 78;

// Large buttons show their label on up to two lines, broken at the blank
// nearest the middle, as ribbons do.
QString WrapLargeLabel(const QString& label)
{
    if (label.size() <= 9 || !label.contains(QLatin1Char(' ')))
        return label;
    const int middle = static_cast<int>(label.size()) / 2;
    int best = -1;
    for (int i = 0; i < label.size(); ++i)
        if (label[i] == QLatin1Char(' ') && (best < 0 || std::abs(i - middle) < std::abs(best - middle)))
            best = i;
    QString wrapped = label;
    wrapped[best] = QLatin1Char('\n');
    return wrapped;
}

bool IsLarge(const RibbonElement& element)
{
    if (element.alwaysLarge)
        return true;
    switch (element.kind) {
    case RibbonElementKind::Button:
    case RibbonElementKind::SplitButton:
    case RibbonElementKind::MenuButton:
    case RibbonElementKind::ColorButton:
        return !element.largeImage.isNull();
    case RibbonElementKind::Gallery:
        return true;
    default:
        return false;
    }
}

QIcon ColorSwatchIcon(const QColor& color, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(QColor(0x80, 0x80, 0x80));
    painter.setBrush(color.isValid() ? color : QColor(Qt::white));
    painter.drawRect(0, 0, size - 1, size - 1);
    return QIcon(pixmap);
}

// An element's picture with a bar of the picked colour along the bottom.
QIcon ColorButtonIcon(const QIcon& base, const QColor& color, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    if (!base.isNull())
        base.paint(&painter, QRect(0, 0, size, size - size / 5));
    painter.fillRect(QRect(1, size - size / 5, size - 2, size / 5), color.isValid() ? color : QColor(Qt::white));
    painter.setPen(QColor(0x80, 0x80, 0x80));
    painter.drawRect(QRect(1, size - size / 5, size - 3, size / 5 - 1));
    return QIcon(pixmap);
}

// The top-left corner that keeps a popup of the size on the screen of the
// widget, moved left or up as far as it must.
QPoint KeepOnScreen(QPoint at, QSize size, const QWidget* near)
{
    const QScreen* screen = near->screen();
    if (!screen)
        return at;
    const QRect area = screen->availableGeometry();
    at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - size.width())));
    at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - size.height())));
    return at;
}

// What a screen reader says for the element: its label, else its tooltip.
QString AccessibleNameFor(const RibbonElement& element)
{
    QString name = element.label.isEmpty() ? element.tooltip : element.label;
    name.remove(QLatin1Char('&'));
    name.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return name;
}

// The icon with a disabled form drawn faint: the style's own disabled form
// keeps the icon's brightness, which on dark looks reads as enabled.
QIcon WithFaintDisabledForm(const QIcon& icon, int size)
{
    if (icon.isNull())
        return icon;
    QIcon result = icon;
    for (int s : {size, size * 2}) {
        const QPixmap normal = icon.pixmap(s, s);
        if (normal.isNull())
            continue;
        QImage faint = normal.toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < faint.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(faint.scanLine(y));
            for (int x = 0; x < faint.width(); ++x) {
                const int gray = qGray(line[x]);
                line[x] = qRgba(gray, gray, gray, qAlpha(line[x]) * 35 / 100);
            }
        }
        result.addPixmap(QPixmap::fromImage(faint), QIcon::Disabled);
    }
    return result;
}

QString ObjectNameFor(const RibbonElement& element)
{
    if (element.id != 0)
        return QStringLiteral("ribbon_%1").arg(element.id);
    QString name = element.label;
    name.remove(QLatin1Char('&'));
    name.replace(QLatin1Char(' '), QLatin1Char('_'));
    return QStringLiteral("ribbon_") + name;
}

// A frameless popup that tells its owner when it closes.
class CRibbonPopup final : public QFrame
{
public:
    CRibbonPopup(QWidget* parent, std::function<void()> onHide) : QFrame(parent, Qt::Popup), m_onHide(std::move(onHide))
    {
        setFrameShape(QFrame::StyledPanel);
        setAttribute(Qt::WA_DeleteOnClose);
    }

protected:
    // The application menu is used from the keyboard as menus are: arrows
    // move between its commands, Return runs one, Right opens a sub-menu and
    // a command's underlined letter runs it.
    void keyPressEvent(QKeyEvent* e) override
    {
        auto* focused = qobject_cast<QToolButton*>(focusWidget());
        switch (e->key()) {
        case Qt::Key_Down:
            focusNextPrevChild(true);
            return;
        case Qt::Key_Up:
            focusNextPrevChild(false);
            return;
        case Qt::Key_Right:
            if (focused && focused->menu())
                focused->showMenu();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (focused)
                Run(focused);
            return;
        default:
            break;
        }
        const QString typed = e->text().toLower();
        if (typed.size() == 1 && typed[0].isLetterOrNumber()) {
            for (QToolButton* button : findChildren<QToolButton*>()) {
                const QString text = button->text().toLower();
                const qsizetype amp = text.indexOf(QLatin1Char('&'));
                if (amp >= 0 && amp + 1 < text.size() && text[amp + 1] == typed[0] && button->isEnabled()) {
                    button->setFocus();
                    Run(button);
                    return;
                }
            }
        }
        QFrame::keyPressEvent(e);
    }

    // A button takes the arrow keys itself (to move the focus), so Right
    // must be caught before it gets there to open a sub-menu.
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Right
            && static_cast<QKeyEvent*>(e)->modifiers() == Qt::NoModifier) {
            auto* button = qobject_cast<QToolButton*>(watched);
            if (button && button->menu() && button->isEnabled()) {
                button->showMenu();
                return true;
            }
        }
        return QFrame::eventFilter(watched, e);
    }

    void showEvent(QShowEvent* e) override
    {
        QFrame::showEvent(e);
        for (QToolButton* button : findChildren<QToolButton*>())
            button->installEventFilter(this);
        if (!focusWidget())
            focusNextPrevChild(true);
    }

    void hideEvent(QHideEvent* e) override
    {
        if (m_onHide) {
            auto onHide = std::move(m_onHide);
            m_onHide = nullptr;
            onHide();
        }
        QFrame::hideEvent(e);
    }

private:
    static void Run(QToolButton* button)
    {
        if (button->menu())
            button->showMenu();
        else
            button->click();
    }

    std::function<void()> m_onHide;
};

} // namespace

// One panel of a category: its elements over its title, or, when the page is
// too narrow, one button that opens the elements in a popup.
class CRibbonPanelWidget final : public QFrame
{
public:
    CRibbonPanelWidget(CRibbonBar* ribbon, RibbonPanel& panel, QWidget* parent) : QFrame(parent), m_panel(panel)
    {
        setObjectName(QStringLiteral("RibbonPanel"));
        auto* outer = new QHBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->setSpacing(0);

        m_body = new QWidget(this);
        m_body->setObjectName(QStringLiteral("RibbonPanelBody"));
        auto* bodyLayout = new QVBoxLayout(m_body);
        bodyLayout->setContentsMargins(4, 2, 4, 1);
        bodyLayout->setSpacing(0);
        auto* columns = new QHBoxLayout;
        columns->setSpacing(2);
        bodyLayout->addLayout(columns, 1);

        QVBoxLayout* smallColumn = nullptr;
        int smallCount = 0;
        for (auto& element : panel.elements) {
            if (element->kind == RibbonElementKind::Separator) {
                auto* line = new QFrame(m_body);
                line->setFrameShape(QFrame::VLine);
                line->setFrameShadow(QFrame::Sunken);
                line->setObjectName(QStringLiteral("RibbonSeparator"));
                columns->addWidget(line);
                smallColumn = nullptr;
                continue;
            }
            const bool large = IsLarge(*element);
            QWidget* widget = ribbon->CreateElementWidget(*element, large, m_body);
            if (large) {
                columns->addWidget(widget);
                smallColumn = nullptr;
                continue;
            }
            if (!smallColumn || smallCount == kSmallRows) {
                smallColumn = new QVBoxLayout;
                smallColumn->setSpacing(1);
                smallColumn->setAlignment(Qt::AlignTop);
                columns->addLayout(smallColumn);
                smallCount = 0;
            }
            smallColumn->addWidget(widget, 0, Qt::AlignLeft);
            ++smallCount;
        }
        columns->addStretch(0);

        auto* title = new QLabel(panel.name, m_body);
        title->setObjectName(QStringLiteral("RibbonPanelTitle"));
        title->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
        bodyLayout->addWidget(title);
        m_body->setFixedHeight(kPanelBodyHeight + title->sizeHint().height() + 4);
        outer->addWidget(m_body);

        m_collapsed = new QToolButton(this);
        m_collapsed->setObjectName(QStringLiteral("ribbon_panel_")
                                   + QString(panel.name).replace(QLatin1Char(' '), QLatin1Char('_')));
        m_collapsed->setText(WrapLargeLabel(panel.name) + QStringLiteral(" \u25BE"));
        m_collapsed->setIcon(panel.icon);
        m_collapsed->setIconSize(QSize(kSmallIcon, kSmallIcon));
        m_collapsed->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        m_collapsed->setAutoRaise(true);
        m_collapsed->setFixedHeight(m_body->height());
        m_collapsed->hide();
        QObject::connect(m_collapsed, &QToolButton::clicked, this, [this]() { ShowPopup(); });
        outer->addWidget(m_collapsed);
    }

    int FullWidth() const { return m_body->sizeHint().width() + 1; }
    int CollapsedWidth() const { return m_collapsed->sizeHint().width() + 1; }
    bool IsCollapsed() const { return m_isCollapsed; }

    void SetCollapsed(bool collapsed)
    {
        if (collapsed == m_isCollapsed)
            return;
        m_isCollapsed = collapsed;
        m_body->setVisible(!collapsed);
        m_collapsed->setVisible(collapsed);
    }

private:
    void ShowPopup()
    {
        auto* popup = new CRibbonPopup(this, [this]() {
            // Give the elements back to the panel, hidden while collapsed.
            m_body->setParent(this);
            layout()->addWidget(m_body);
            m_body->setVisible(!m_isCollapsed);
            if (auto* outer = qobject_cast<QHBoxLayout*>(layout())) {
                outer->removeWidget(m_collapsed);
                outer->addWidget(m_collapsed);
            }
        });
        auto* popupLayout = new QVBoxLayout(popup);
        popupLayout->setContentsMargins(2, 2, 2, 2);
        layout()->removeWidget(m_body);
        m_body->setParent(popup);
        popupLayout->addWidget(m_body);
        m_body->show();
        popup->adjustSize();
        popup->move(KeepOnScreen(m_collapsed->mapToGlobal(QPoint(0, m_collapsed->height())), popup->size(), this));
        popup->show();
    }

    RibbonPanel& m_panel;
    QWidget* m_body = nullptr;
    QToolButton* m_collapsed = nullptr;
    bool m_isCollapsed = false;
};

// The panels of one category; collapses panels from the right when the
// ribbon is narrower than they need.
class CRibbonPage final : public QWidget
{
public:
    CRibbonPage(CRibbonBar* ribbon, RibbonCategory& category, QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("RibbonPage_")
                      + QString(category.name).replace(QLatin1Char(' '), QLatin1Char('_')));
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(2, 2, 2, 2);
        layout->setSpacing(0);
        for (auto& panel : category.panels) {
            auto* widget = new CRibbonPanelWidget(ribbon, *panel, this);
            m_panels.push_back(widget);
            layout->addWidget(widget);
        }
        layout->addStretch(1);
    }

    // Collapses panels from the right while the row does not fit, so the
    // layout depends on the width alone and expands again as room returns.
    void FitPanels(int width)
    {
        int needed = kPageMargins;
        for (auto* panel : m_panels)
            needed += panel->FullWidth();
        std::vector<bool> collapse(m_panels.size(), false);
        for (std::size_t i = m_panels.size(); i-- > 0 && needed > width;) {
            collapse[i] = true;
            needed -= m_panels[i]->FullWidth() - m_panels[i]->CollapsedWidth();
        }
        // A small panel further right may fit again in the room a wide one
        // left by collapsing: no panel stays collapsed while it would fit.
        for (std::size_t i = 0; i < m_panels.size(); ++i) {
            const int cost = m_panels[i]->FullWidth() - m_panels[i]->CollapsedWidth();
            if (collapse[i] && needed + cost <= width) {
                collapse[i] = false;
                needed += cost;
            }
        }
        for (std::size_t i = 0; i < m_panels.size(); ++i)
            m_panels[i]->SetCollapsed(collapse[i]);
    }

    std::vector<RibbonPanelLayout> PanelLayout() const
    {
        std::vector<RibbonPanelLayout> layout;
        for (const auto* panel : m_panels)
            layout.push_back({panel->IsCollapsed(), panel->FullWidth(), panel->CollapsedWidth()});
        return layout;
    }

protected:
    void resizeEvent(QResizeEvent* e) override
    {
        QWidget::resizeEvent(e);
        FitPanels(width());
    }
    void showEvent(QShowEvent* e) override
    {
        QWidget::showEvent(e);
        FitPanels(width());
    }

private:
    static constexpr int kPageMargins = 8;
    std::vector<CRibbonPanelWidget*> m_panels;
};

RibbonElement* RibbonElement::AddItem(std::unique_ptr<RibbonElement> item)
{
    items.push_back(std::move(item));
    return items.back().get();
}

RibbonElement* RibbonPanel::Add(std::unique_ptr<RibbonElement> element)
{
    elements.push_back(std::move(element));
    return elements.back().get();
}

RibbonPanel* RibbonCategory::AddPanel(const QString& panelName, const QIcon& panelIcon)
{
    auto panel = std::make_unique<RibbonPanel>();
    panel->name = panelName;
    panel->icon = panelIcon;
    panels.push_back(std::move(panel));
    return panels.back().get();
}

std::unique_ptr<RibbonElement> MakeRibbonButton(int id, const QString& label, const QIcon& small, const QIcon& large,
                                                const QString& tooltip, const QString& description)
{
    auto element = std::make_unique<RibbonElement>();
    element->kind = RibbonElementKind::Button;
    element->id = id;
    element->label = label;
    element->smallImage = small;
    element->largeImage = large;
    element->tooltip = tooltip;
    element->description = description;
    return element;
}

std::unique_ptr<RibbonElement> MakeRibbonCheckBox(int id, const QString& label, const QString& tooltip,
                                                  const QString& description)
{
    auto element = MakeRibbonButton(id, label, {}, {}, tooltip, description);
    element->kind = RibbonElementKind::CheckBox;
    return element;
}

std::unique_ptr<RibbonElement> MakeRibbonSplitButton(int id, const QString& label, const QIcon& small,
                                                     const QIcon& large)
{
    auto element = MakeRibbonButton(id, label, small, large);
    element->kind = RibbonElementKind::SplitButton;
    return element;
}

std::unique_ptr<RibbonElement> MakeRibbonMenuButton(const QString& label, const QIcon& small, const QIcon& large,
                                                    int id)
{
    auto element = MakeRibbonButton(id, label, small, large);
    element->kind = RibbonElementKind::MenuButton;
    return element;
}

std::unique_ptr<RibbonElement> MakeRibbonEditBox(int id, const QString& label, int width)
{
    auto element = MakeRibbonButton(id, label);
    element->kind = RibbonElementKind::EditBox;
    element->width = width;
    return element;
}

std::unique_ptr<RibbonElement> MakeRibbonComboBox(int id, const QString& label, int width, const QStringList& items)
{
    auto element = MakeRibbonButton(id, label);
    element->kind = RibbonElementKind::ComboBox;
    element->width = width;
    element->comboItems = items;
    return element;
}

std::unique_ptr<RibbonElement> MakeRibbonColorButton(int id, const QString& label, const QIcon& small,
                                                     const QIcon& large)
{
    auto element = MakeRibbonButton(id, label, small, large);
    element->kind = RibbonElementKind::ColorButton;
    return element;
}

std::unique_ptr<RibbonElement> MakeRibbonGallery(int id, const QString& label, const QList<QIcon>& icons, int columns)
{
    auto element = MakeRibbonButton(id, label);
    element->kind = RibbonElementKind::Gallery;
    element->galleryIcons = icons;
    element->columns = columns;
    return element;
}

std::unique_ptr<RibbonElement> MakeRibbonLabel(const QString& text)
{
    auto element = MakeRibbonButton(0, text);
    element->kind = RibbonElementKind::Label;
    return element;
}

std::unique_ptr<RibbonElement> MakeRibbonSeparator()
{
    auto element = std::make_unique<RibbonElement>();
    element->kind = RibbonElementKind::Separator;
    return element;
}

CRibbonBar::CRibbonBar(CCommandRouter* router, QWidget* parent) : QWidget(parent), m_router(router)
{
    setObjectName(QStringLiteral("RibbonBar"));
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* tabRow = new QWidget(this);
    tabRow->setObjectName(QStringLiteral("RibbonTabRow"));
    tabRow->setAttribute(Qt::WA_StyledBackground);
    auto* rowLayout = new QHBoxLayout(tabRow);
    rowLayout->setContentsMargins(0, 0, 4, 0);
    rowLayout->setSpacing(2);

    m_appButtonWidget = new QToolButton(tabRow);
    m_appButtonWidget->setObjectName(QStringLiteral("RibbonAppButton"));
    m_appButtonWidget->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_appButtonWidget->setIconSize(QSize(kSmallIcon, kSmallIcon));
    m_appButtonWidget->hide();
    connect(m_appButtonWidget, &QToolButton::clicked, this, &CRibbonBar::ShowApplicationMenu);
    rowLayout->addWidget(m_appButtonWidget);

    m_quickAccessLayout = new QHBoxLayout;
    m_quickAccessLayout->setSpacing(0);
    rowLayout->addLayout(m_quickAccessLayout);

    m_tabs = new QTabBar(tabRow);
    m_tabs->setObjectName(QStringLiteral("RibbonTabs"));
    m_tabs->setDrawBase(false);
    m_tabs->setExpanding(false);
    m_tabs->setDocumentMode(true);
    m_tabs->setFocusPolicy(Qt::NoFocus);
    rowLayout->addWidget(m_tabs);
    rowLayout->addStretch(1);

    m_tabRowRight = new QHBoxLayout;
    m_tabRowRight->setSpacing(2);
    rowLayout->addLayout(m_tabRowRight);

    m_minimizeButton = new QToolButton(tabRow);
    m_minimizeButton->setObjectName(QStringLiteral("RibbonMinimize"));
    m_minimizeButton->setAutoRaise(true);
    m_minimizeButton->setText(QStringLiteral("\u25B4"));
    m_minimizeButton->setToolTip(tr("Minimize the Ribbon"));
    m_minimizeButton->setAccessibleName(tr("Minimize the Ribbon"));
    connect(m_minimizeButton, &QToolButton::clicked, this, [this]() { SetMinimized(!m_minimized); });
    rowLayout->addWidget(m_minimizeButton);
    layout->addWidget(tabRow);

    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("RibbonPages"));
    m_stack->setAttribute(Qt::WA_StyledBackground);
    layout->addWidget(m_stack);

    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) {
        if (index >= 0 && index < m_stack->count())
            m_stack->setCurrentIndex(index);
        if (!m_changingByCode)
            Q_EMIT CategoryChangedByUser(index);
    });
    connect(m_tabs, &QTabBar::tabBarClicked, this, [this](int index) {
        if (m_minimized && index >= 0)
            ShowMinimizedPopup(index);
    });
    connect(m_tabs, &QTabBar::tabBarDoubleClicked, this, [this](int) { SetMinimized(!m_minimized); });

    if (qApp)
        qApp->installEventFilter(this);
    ApplyLook();
}

CRibbonBar::~CRibbonBar()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

RibbonCategory* CRibbonBar::AddCategory(const QString& name, const QString& keyTip)
{
    auto category = std::make_unique<RibbonCategory>();
    category->name = name;
    category->keyTip = keyTip;
    m_categories.push_back(std::move(category));
    m_changingByCode = true;
    m_tabs->addTab(name);
    m_changingByCode = false;
    return m_categories.back().get();
}

int CRibbonBar::CategoryIndex(const RibbonCategory* category) const
{
    for (std::size_t i = 0; i < m_categories.size(); ++i)
        if (m_categories[i].get() == category)
            return static_cast<int>(i);
    return -1;
}

void CRibbonBar::SetApplicationButton(const RibbonApplicationButton& button)
{
    m_appButton = button;
    m_appButtonWidget->setText(button.text);
    m_appButtonWidget->setIcon(button.image);
    m_appButtonWidget->setShortcut(QKeySequence());
    m_appButtonWidget->setAccessibleName(button.tooltip.isEmpty() ? button.text : button.tooltip);
    m_appButtonWidget->show();
    UpdateToolTips();
}

void CRibbonBar::AddQuickAccessCommand(int id, const QString& label, const QIcon& image)
{
    auto element = MakeRibbonButton(id, label, image, {}, label);
    auto* button = new QToolButton(this);
    button->setObjectName(QStringLiteral("ribbon_qat_%1").arg(id));
    button->setAccessibleName(QString(label).remove(QLatin1Char('&')));
    button->setIcon(WithFaintDisabledForm(image, kSmallIcon));
    button->setIconSize(QSize(kSmallIcon, kSmallIcon));
    button->setAutoRaise(true);
    if (image.isNull())
        button->setText(label);
    BindButton(button, id);
    element->widget = button;
    ApplyToolTip(button, *element);
    m_quickAccessLayout->addWidget(button);
    m_quickAccess.push_back(std::move(element));
    ChainTabRowFocus(m_tabs->parentWidget());
}

RibbonElement* CRibbonBar::AddTabElement(std::unique_ptr<RibbonElement> element)
{
    QWidget* widget = CreateElementWidget(*element, false, this);
    if (auto* button = qobject_cast<QToolButton*>(widget))
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_tabRowRight->addWidget(widget);
    m_tabElements.push_back(std::move(element));
    ChainTabRowFocus(m_tabs->parentWidget());
    return m_tabElements.back().get();
}

void CRibbonBar::Realize()
{
    for (std::size_t i = m_pages.size(); i < m_categories.size(); ++i) {
        auto* page = new CRibbonPage(this, *m_categories[i], m_stack);
        m_pages.push_back(page);
        m_stack->addWidget(page);
    }
    m_stack->setCurrentIndex(std::max(0, m_tabs->currentIndex()));
    UpdateToolTips();
}

std::vector<RibbonPanelLayout> CRibbonBar::PanelLayout(int category) const
{
    if (category < 0 || category >= static_cast<int>(m_pages.size()))
        return {};
    return m_pages[static_cast<std::size_t>(category)]->PanelLayout();
}

int CRibbonBar::PageWidth(int category) const
{
    if (category < 0 || category >= static_cast<int>(m_pages.size()))
        return 0;
    return m_pages[static_cast<std::size_t>(category)]->width();
}

int CRibbonBar::ActiveCategory() const
{
    return m_tabs->currentIndex();
}

void CRibbonBar::SetActiveCategory(int index)
{
    if (index < 0 || index >= m_tabs->count())
        return;
    m_changingByCode = true;
    m_tabs->setCurrentIndex(index);
    m_changingByCode = false;
}

void CRibbonBar::SetMinimized(bool minimized)
{
    if (minimized == m_minimized)
        return;
    m_minimized = minimized;
    if (m_popup)
        m_popup->close();
    m_stack->setVisible(!minimized);
    m_minimizeButton->setText(minimized ? QStringLiteral("\u25BE") : QStringLiteral("\u25B4"));
    m_minimizeButton->setToolTip(minimized ? tr("Expand the Ribbon") : tr("Minimize the Ribbon"));
    Q_EMIT MinimizedChanged(minimized);
}

void CRibbonBar::ShowMinimizedPopup(int index)
{
    if (m_popup)
        return;
    auto* popup = new CRibbonPopup(this, [this]() {
        m_popup = nullptr;
        m_stack->setParent(this);
        static_cast<QVBoxLayout*>(layout())->addWidget(m_stack);
        m_stack->setVisible(!m_minimized);
    });
    m_popup = popup;
    auto* popupLayout = new QVBoxLayout(popup);
    popupLayout->setContentsMargins(0, 0, 0, 0);
    layout()->removeWidget(m_stack);
    m_stack->setParent(popup);
    popupLayout->addWidget(m_stack);
    m_stack->setCurrentIndex(index);
    m_stack->show();
    // The pop-up is as wide as the ribbon, and its page lays out for that
    // width, not for the size it had while hidden.
    const QSize size(width(), m_stack->sizeHint().height());
    popup->resize(size);
    m_stack->resize(size);
    popup->move(KeepOnScreen(mapToGlobal(QPoint(0, m_tabs->parentWidget()->height())), size, this));
    popup->show();
}

void CRibbonBar::ForEachElement(const std::function<void(RibbonElement&)>& fn)
{
    std::function<void(std::vector<std::unique_ptr<RibbonElement>>&)> walk =
        [&](std::vector<std::unique_ptr<RibbonElement>>& list) {
            for (auto& element : list) {
                fn(*element);
                walk(element->items);
            }
        };
    walk(m_appMenu.items);
    walk(m_appMenu.rightGroup);
    walk(m_appMenu.bottomItems);
    for (auto& category : m_categories)
        for (auto& panel : category->panels)
            walk(panel->elements);
    walk(m_quickAccess);
    walk(m_tabElements);
}

std::vector<RibbonElement*> CRibbonBar::FindElements(int id)
{
    std::vector<RibbonElement*> found;
    if (id == 0)
        return found;
    ForEachElement([&](RibbonElement& element) {
        if (element.id == id)
            found.push_back(&element);
    });
    return found;
}

void CRibbonBar::SetElementLabel(int id, const QString& label)
{
    for (RibbonElement* element : FindElements(id)) {
        element->label = label;
        if (auto* button = qobject_cast<QToolButton*>(element->widget.data())) {
            const bool large = button->toolButtonStyle() == Qt::ToolButtonTextUnderIcon;
            button->setText(large ? WrapLargeLabel(label) : label);
        } else if (auto* check = qobject_cast<QCheckBox*>(element->widget.data())) {
            check->setText(label);
        }
    }
    if (QAction* action = m_router ? m_router->FindAction(id) : nullptr)
        action->setText(label);
}

void CRibbonBar::SetElementImages(int id, const QIcon& small, const QIcon& large)
{
    for (RibbonElement* element : FindElements(id)) {
        element->smallImage = small;
        element->largeImage = large;
        if (auto* button = qobject_cast<QToolButton*>(element->widget.data())) {
            const bool large32 = button->iconSize().width() >= kLargeIcon;
            button->setIcon(large32 && !large.isNull() ? large : small);
        }
    }
    if (QAction* action = m_router ? m_router->FindAction(id) : nullptr)
        action->setIcon(small);
}

void CRibbonBar::SetElementDescription(int id, const QString& description)
{
    for (RibbonElement* element : FindElements(id)) {
        element->description = description;
        if (element->widget)
            ApplyToolTip(element->widget, *element);
    }
}

void CRibbonBar::SetElementKeyTip(int id, const QString& keyTip)
{
    const int amp = static_cast<int>(keyTip.indexOf(QLatin1Char('&')));
    const QString own = amp < 0 ? keyTip : keyTip.left(amp);
    const QString menu = amp < 0 ? QString() : keyTip.mid(amp + 1);
    for (RibbonElement* element : FindElements(id)) {
        element->keyTip = own;
        element->menuKeyTip = menu;
    }
}

void CRibbonBar::SetToolTipsEnabled(bool toolTips, bool descriptions)
{
    m_toolTips = toolTips;
    m_toolTipDescriptions = descriptions;
    UpdateToolTips();
}

void CRibbonBar::UpdateToolTips()
{
    ForEachElement([this](RibbonElement& element) {
        if (element.widget)
            ApplyToolTip(element.widget, element);
    });
    if (!m_appButton.tooltip.isEmpty()) {
        RibbonElement app;
        app.label = m_appButton.text;
        app.tooltip = m_appButton.tooltip;
        app.description = m_appButton.description;
        ApplyToolTip(m_appButtonWidget, app);
    }
}

void CRibbonBar::ApplyToolTip(QWidget* widget, const RibbonElement& element) const
{
    if (!m_toolTips) {
        widget->setToolTip(QString());
        return;
    }
    QString title = element.tooltip.isEmpty() ? element.label : element.tooltip;
    title.remove(QLatin1Char('&'));
    QString tip = QStringLiteral("<b>") + title.toHtmlEscaped() + QStringLiteral("</b>");
    if (m_toolTipDescriptions && !element.description.isEmpty())
        tip += QStringLiteral("<br>")
               + element.description.toHtmlEscaped().replace(QStringLiteral("\r\n"), QStringLiteral("<br>"));
    widget->setToolTip(title.isEmpty() ? QString() : tip);
    widget->setStatusTip(element.description);
}

QString CRibbonBar::EditText(int id) const
{
    for (RibbonElement* element : const_cast<CRibbonBar*>(this)->FindElements(id))
        if (auto* edit = element->widget ? element->widget->findChild<QLineEdit*>() : nullptr)
            return edit->text();
    return QString();
}

void CRibbonBar::SetEditText(int id, const QString& text)
{
    for (RibbonElement* element : FindElements(id))
        if (auto* edit = element->widget ? element->widget->findChild<QLineEdit*>() : nullptr)
            edit->setText(text);
}

QColor CRibbonBar::ElementColor(int id) const
{
    for (RibbonElement* element : const_cast<CRibbonBar*>(this)->FindElements(id))
        if (element->kind == RibbonElementKind::ColorButton)
            return element->color;
    return QColor();
}

void CRibbonBar::SetElementColor(int id, const QColor& color)
{
    for (RibbonElement* element : FindElements(id)) {
        if (element->kind != RibbonElementKind::ColorButton)
            continue;
        element->color = color;
        if (auto* button = qobject_cast<QToolButton*>(element->widget.data())) {
            const int size = button->iconSize().width();
            const QIcon& base = size >= kLargeIcon ? element->largeImage : element->smallImage;
            button->setIcon(ColorButtonIcon(base, color.isValid() ? color : element->automaticColor, size));
        }
    }
}

int CRibbonBar::GallerySelection(int id) const
{
    for (RibbonElement* element : const_cast<CRibbonBar*>(this)->FindElements(id))
        if (element->kind == RibbonElementKind::Gallery)
            return element->gallerySelection;
    return -1;
}

void CRibbonBar::FollowCommandState(QWidget* widget, int id)
{
    if (!m_router || id == 0)
        return;
    QAction* action = m_router->Action(id);
    auto* button = qobject_cast<QAbstractButton*>(widget);
    auto sync = [widget, button, action]() {
        widget->setEnabled(action->isEnabled());
        if (button && action->isCheckable()) {
            button->setCheckable(true);
            const QSignalBlocker block(button);
            button->setChecked(action->isChecked());
        }
    };
    sync();
    connect(action, &QAction::changed, widget, sync);
}

void CRibbonBar::BindButton(QAbstractButton* button, int id)
{
    if (!m_router || id == 0)
        return;
    FollowCommandState(button, id);
    QAction* action = m_router->Action(id);
    connect(button, &QAbstractButton::clicked, action, [action, button]() {
        action->trigger();
        // The click toggled the button; the action's state is the one to show.
        button->setEnabled(action->isEnabled());
        if (action->isCheckable()) {
            button->setCheckable(true);
            const QSignalBlocker block(button);
            button->setChecked(action->isChecked());
        }
    });
}

QToolButton* CRibbonBar::CreateToolButton(const RibbonElement& element, bool large, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    const QIcon& icon =
        large ? (element.largeImage.isNull() ? element.smallImage : element.largeImage) : element.smallImage;
    button->setIcon(WithFaintDisabledForm(icon, large ? kLargeIcon : kSmallIcon));
    button->setIconSize(large ? QSize(kLargeIcon, kLargeIcon) : QSize(kSmallIcon, kSmallIcon));
    button->setText(large ? WrapLargeLabel(element.label) : element.label);
    if (large) {
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setMinimumWidth(44);
        button->setFixedHeight(kPanelBodyHeight);
    } else {
        button->setToolButtonStyle(icon.isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonTextBesideIcon);
        button->setFixedHeight(24);
    }
    return button;
}

QWidget* CRibbonBar::CreateButton(RibbonElement& element, bool large, QWidget* parent)
{
    QToolButton* button = CreateToolButton(element, large, parent);
    BindButton(button, element.id);
    return button;
}

QWidget* CRibbonBar::CreateSplitButton(RibbonElement& element, bool large, QWidget* parent)
{
    QToolButton* button = CreateToolButton(element, large, parent);
    button->setMenu(BuildMenu(element.items, button));
    button->setPopupMode(QToolButton::MenuButtonPopup);
    BindButton(button, element.id);
    return button;
}

QWidget* CRibbonBar::CreateMenuButton(RibbonElement& element, bool large, QWidget* parent)
{
    QToolButton* button = CreateToolButton(element, large, parent);
    QMenu* menu = BuildMenu(element.items, button);
    button->setMenu(menu);
    button->setPopupMode(QToolButton::InstantPopup);
    if (element.rightAlignedMenu) {
        connect(menu, &QMenu::aboutToShow, menu, [menu, button]() {
            const QPoint right = button->mapToGlobal(QPoint(button->width(), button->height()));
            QTimer::singleShot(0, menu, [menu, right]() { menu->move(right.x() - menu->width(), right.y()); });
        });
    }
    // The pointer left while the menu was open: the button must not keep
    // its hover look once the menu closes.
    connect(menu, &QMenu::aboutToHide, button, [button]() {
        QTimer::singleShot(0, button, [button]() {
            if (!button->rect().contains(button->mapFromGlobal(QCursor::pos())))
                button->setAttribute(Qt::WA_UnderMouse, false);
            button->update();
        });
    });
    return button;
}

QWidget* CRibbonBar::CreateColorButton(RibbonElement& element, bool large, QWidget* parent)
{
    QToolButton* button = CreateToolButton(element, large, parent);
    auto* menu = new QMenu(button);
    auto* action = new QWidgetAction(menu);
    auto* grid = new QWidget(menu);
    auto* gridLayout = new QGridLayout(grid);
    gridLayout->setContentsMargins(4, 4, 4, 4);
    gridLayout->setSpacing(2);
    int row = 0;
    const int id = element.id;
    auto pick = [this, id, menu](const QColor& color) {
        SetElementColor(id, color);
        menu->close();
        if (m_router)
            m_router->Execute(id);
    };
    if (!element.automaticLabel.isEmpty()) {
        auto* automatic = new QToolButton(grid);
        automatic->setObjectName(QStringLiteral("ribbon_%1_automatic").arg(id));
        automatic->setText(element.automaticLabel);
        automatic->setIcon(ColorSwatchIcon(element.automaticColor, 14));
        automatic->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        automatic->setAutoRaise(true);
        connect(automatic, &QToolButton::clicked, this, [pick]() { pick(QColor()); });
        gridLayout->addWidget(automatic, row++, 0, 1, element.columns);
    }
    if (!element.paletteName.isEmpty()) {
        auto* heading = new QLabel(QStringLiteral("<b>%1</b>").arg(element.paletteName.toHtmlEscaped()), grid);
        gridLayout->addWidget(heading, row++, 0, 1, element.columns);
    }
    for (int i = 0; i < element.colors.size(); ++i) {
        auto* swatch = new QToolButton(grid);
        swatch->setObjectName(QStringLiteral("ribbon_%1_color_%2").arg(id).arg(i));
        swatch->setIcon(ColorSwatchIcon(element.colors[i], 16));
        swatch->setAutoRaise(true);
        swatch->setProperty("ribbonListId", id);
        swatch->setProperty("ribbonListIndex", i);
        swatch->installEventFilter(this);
        const QColor color = element.colors[i];
        connect(swatch, &QToolButton::clicked, this, [pick, color]() { pick(color); });
        gridLayout->addWidget(swatch, row + i / element.columns, i % element.columns);
    }
    action->setDefaultWidget(grid);
    menu->addAction(action);
    button->setMenu(menu);
    button->setPopupMode(QToolButton::InstantPopup);
    // Picking a colour runs the command; the button itself only opens the menu.
    FollowCommandState(button, id);
    element.widget = button;
    SetElementColor(id, element.color);
    return button;
}

QWidget* CRibbonBar::CreateCheckBox(RibbonElement& element, QWidget* parent)
{
    auto* check = new QCheckBox(element.label, parent);
    if (m_router && element.id) {
        m_router->Action(element.id)->setCheckable(true);
        BindButton(check, element.id);
    }
    return check;
}

QWidget* CRibbonBar::CreateField(RibbonElement& element, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* boxLayout = new QHBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    boxLayout->setSpacing(4);
    if (!element.label.isEmpty())
        boxLayout->addWidget(new QLabel(element.label, box));
    QWidget* field = nullptr;
    const int id = element.id;
    if (element.kind == RibbonElementKind::EditBox) {
        auto* edit = new QLineEdit(box);
        edit->setObjectName(QStringLiteral("ribbon_edit_%1").arg(id));
        edit->setClearButtonEnabled(true);
        connect(edit, &QLineEdit::returnPressed, this, [this, id]() {
            if (m_router)
                m_router->Execute(id);
        });
        field = edit;
    } else {
        auto* combo = new QComboBox(box);
        combo->setObjectName(QStringLiteral("ribbon_combo_%1").arg(id));
        combo->addItems(element.comboItems);
        connect(combo, &QComboBox::activated, this, [this, id]() {
            if (m_router)
                m_router->Execute(id);
        });
        field = combo;
    }
    if (element.width > 0)
        field->setFixedWidth(element.width);
    boxLayout->addWidget(field);
    FollowCommandState(field, id);
    box->setObjectName(ObjectNameFor(element) + QStringLiteral("_box"));
    return box;
}

QWidget* CRibbonBar::CreateGallery(RibbonElement& element, QWidget* parent)
{
    auto* gallery = new QWidget(parent);
    auto* gridLayout = new QGridLayout(gallery);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->setSpacing(1);
    auto* group = new QButtonGroup(gallery);
    group->setExclusive(true);
    const int id = element.id;
    RibbonElement* model = &element;
    for (int i = 0; i < element.galleryIcons.size(); ++i) {
        auto* item = new QToolButton(gallery);
        item->setObjectName(QStringLiteral("ribbon_%1_item_%2").arg(id).arg(i));
        item->setIcon(element.galleryIcons[i]);
        item->setIconSize(QSize(kLargeIcon, kLargeIcon));
        item->setCheckable(true);
        item->setAutoRaise(true);
        item->setProperty("ribbonListId", id);
        item->setProperty("ribbonListIndex", i);
        item->installEventFilter(this);
        group->addButton(item, i);
        gridLayout->addWidget(item, i / std::max(1, element.columns), i % std::max(1, element.columns));
        connect(item, &QToolButton::clicked, this, [this, id, i, model]() {
            model->gallerySelection = i;
            if (m_router)
                m_router->Execute(id);
        });
    }
    return gallery;
}

QWidget* CRibbonBar::CreateElementWidget(RibbonElement& element, bool large, QWidget* parent)
{
    QWidget* widget = nullptr;
    switch (element.kind) {
    case RibbonElementKind::Button:
        widget = CreateButton(element, large, parent);
        break;
    case RibbonElementKind::SplitButton:
        widget = CreateSplitButton(element, large, parent);
        break;
    case RibbonElementKind::MenuButton:
        widget = CreateMenuButton(element, large, parent);
        break;
    case RibbonElementKind::ColorButton:
        widget = CreateColorButton(element, large, parent);
        break;
    case RibbonElementKind::CheckBox:
        widget = CreateCheckBox(element, parent);
        break;
    case RibbonElementKind::EditBox:
    case RibbonElementKind::ComboBox:
        widget = CreateField(element, parent);
        break;
    case RibbonElementKind::Gallery:
        widget = CreateGallery(element, parent);
        break;
    case RibbonElementKind::Label:
        widget = new QLabel(element.label, parent);
        break;
    case RibbonElementKind::Separator: {
        auto* line = new QFrame(parent);
        line->setFrameShape(QFrame::VLine);
        widget = line;
        break;
    }
    }
    if (widget->objectName().isEmpty())
        widget->setObjectName(ObjectNameFor(element));
    widget->setAccessibleName(AccessibleNameFor(element));
    element.widget = widget;
    ApplyToolTip(widget, element);
    return widget;
}

QMenu* CRibbonBar::BuildMenu(std::vector<std::unique_ptr<RibbonElement>>& items, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->setToolTipsVisible(true);
    for (auto& item : items) {
        switch (item->kind) {
        case RibbonElementKind::Separator:
            menu->addSeparator();
            break;
        case RibbonElementKind::Label: {
            auto* heading = new QWidgetAction(menu);
            auto* label = new QLabel(item->label, menu);
            label->setObjectName(QStringLiteral("RibbonMenuHeading"));
            label->setContentsMargins(8, 4, 8, 2);
            QFont font = label->font();
            font.setBold(true);
            label->setFont(font);
            heading->setDefaultWidget(label);
            heading->setEnabled(false);
            menu->addAction(heading);
            item->widget = label;
            break;
        }
        default: {
            if (!item->items.empty()) {
                QMenu* sub = BuildMenu(item->items, menu);
                sub->setTitle(item->label);
                sub->setIcon(item->smallImage);
                menu->addMenu(sub);
                break;
            }
            if (!m_router || item->id == 0)
                break;
            QAction* action = m_router->Action(item->id);
            action->setText(item->label);
            if (!item->smallImage.isNull())
                action->setIcon(item->smallImage);
            else if (!item->largeImage.isNull())
                action->setIcon(item->largeImage);
            if (item->kind == RibbonElementKind::CheckBox)
                action->setCheckable(true);
            QString tip = item->tooltip.isEmpty() ? QString() : item->tooltip;
            if (!item->description.isEmpty())
                tip += (tip.isEmpty() ? QString() : QStringLiteral("\n")) + item->description;
            action->setToolTip(tip.isEmpty() ? QString(item->label).remove(QLatin1Char('&')) : tip);
            action->setStatusTip(item->description);
            menu->addAction(action);
            break;
        }
        }
    }
    // Commands shown as one choice of several (the looks) get radio marks:
    // Qt draws those for the actions of an exclusive group.
    if (m_router) {
        QActionGroup* radios = nullptr;
        for (QAction* action : menu->actions()) {
            const int id = action->data().toInt();
            if (id == 0 || !m_router->QueryState(id).Radio())
                continue;
            if (!radios) {
                radios = new QActionGroup(menu);
                radios->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
            }
            radios->addAction(action);
        }
        m_router->WatchMenu(menu);
    }
    return menu;
}

void CRibbonBar::AddMenuDescriptions(QMenu* menu, const std::vector<std::unique_ptr<RibbonElement>>& items)
{
    // A sub-menu of the application menu shows each command's description
    // under its name, as ribbon programs do; the window's action still runs
    // the command, so its state follows the route.
    bool described = false;
    for (const auto& item : items)
        described = described || !item->description.isEmpty();
    if (!described || !m_router)
        return;
    for (QAction* action : menu->actions()) {
        const int id = action->data().toInt();
        const RibbonElement* item = nullptr;
        for (const auto& candidate : items)
            if (candidate->id == id && id != 0 && !candidate->description.isEmpty())
                item = candidate.get();
        if (!item)
            continue;
        auto* entry = new QWidgetAction(menu);
        auto* button = new QToolButton(menu);
        button->setObjectName(ObjectNameFor(*item) + QStringLiteral("_described"));
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setIconSize(QSize(kLargeIcon, kLargeIcon));
        button->setIcon(
            WithFaintDisabledForm(item->largeImage.isNull() ? item->smallImage : item->largeImage, kLargeIcon));
        QString label = item->label;
        label.remove(QLatin1Char('&'));
        button->setText(label + QLatin1Char('\n') + item->description);
        button->setAccessibleName(label);
        button->setAccessibleDescription(item->description);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setMinimumWidth(320);
        button->setStyleSheet(QStringLiteral("QToolButton { text-align: left; padding: 4px 8px; }"));
        FollowCommandState(button, id);
        connect(button, &QToolButton::clicked, menu, [menu, action]() {
            menu->close();
            action->trigger();
        });
        entry->setDefaultWidget(button);
        menu->insertAction(action, entry);
        menu->removeAction(action);
    }
}

void CRibbonBar::ShowApplicationMenu()
{
    auto* popup = new CRibbonPopup(this, nullptr);
    popup->setObjectName(QStringLiteral("RibbonApplicationMenu"));
    auto* outer = new QVBoxLayout(popup);
    outer->setContentsMargins(4, 4, 4, 4);
    auto* columns = new QHBoxLayout;
    outer->addLayout(columns);

    auto* left = new QVBoxLayout;
    left->setSpacing(0);
    for (auto& item : m_appMenu.items) {
        if (item->kind == RibbonElementKind::Separator) {
            auto* line = new QFrame(popup);
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Sunken);
            left->addWidget(line);
            continue;
        }
        auto* button = new QToolButton(popup);
        button->setObjectName(ObjectNameFor(*item) + QStringLiteral("_appmenu"));
        button->setText(item->label);
        button->setIcon(item->largeImage.isNull() ? item->smallImage : item->largeImage);
        button->setIconSize(QSize(kLargeIcon, kLargeIcon));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setAutoRaise(true);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setMinimumWidth(190);
        button->setFocusPolicy(Qt::StrongFocus);
        button->setAccessibleName(AccessibleNameFor(*item));
        ApplyToolTip(button, *item);
        if (!item->items.empty()) {
            QMenu* sub = BuildMenu(item->items, button);
            AddMenuDescriptions(sub, item->items);
            button->setMenu(sub);
            button->setPopupMode(QToolButton::InstantPopup);
            button->setText(item->label + QStringLiteral("  \u25B8"));
            // The right-pointing mark says "sub-menu"; the style's own
            // down-pointing indicator would say it twice.
            button->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
            connect(sub, &QMenu::aboutToShow, sub, [sub, button]() {
                const QPoint at = button->mapToGlobal(QPoint(button->width(), 0));
                QTimer::singleShot(0, sub, [sub, at]() { sub->move(at); });
            });
            connect(sub, &QMenu::triggered, popup, &QWidget::close);
        } else {
            BindButton(button, item->id);
            connect(button, &QToolButton::clicked, popup, &QWidget::close);
        }
        left->addWidget(button);
    }
    left->addStretch(1);
    columns->addLayout(left);

    if (m_appMenu.rightGroupFactory) {
        const QPointer<QWidget> menu(popup);
        if (QWidget* group = m_appMenu.rightGroupFactory(popup, [menu]() {
                if (menu)
                    menu->close();
            }))
            columns->addWidget(group);
    } else if (!m_appMenu.rightGroup.empty() || !m_appMenu.rightGroupLabel.isEmpty()) {
        auto* rightBox = new QFrame(popup);
        rightBox->setObjectName(QStringLiteral("RibbonApplicationMenuRight"));
        rightBox->setFrameShape(QFrame::StyledPanel);
        rightBox->setMinimumWidth(m_appMenu.rightGroupWidth);
        auto* right = new QVBoxLayout(rightBox);
        right->setSpacing(0);
        auto* heading = new QLabel(m_appMenu.rightGroupLabel, rightBox);
        QFont font = heading->font();
        font.setBold(true);
        heading->setFont(font);
        right->addWidget(heading);
        auto* line = new QFrame(rightBox);
        line->setFrameShape(QFrame::HLine);
        right->addWidget(line);
        for (auto& item : m_appMenu.rightGroup) {
            auto* button = new QToolButton(rightBox);
            button->setObjectName(ObjectNameFor(*item) + QStringLiteral("_appmenu"));
            button->setText(item->label);
            button->setIcon(item->smallImage);
            button->setIconSize(QSize(kSmallIcon, kSmallIcon));
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            button->setAutoRaise(true);
            button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            BindButton(button, item->id);
            connect(button, &QToolButton::clicked, popup, &QWidget::close);
            right->addWidget(button);
        }
        right->addStretch(1);
        columns->addWidget(rightBox);
    }

    if (!m_appMenu.bottomItems.empty()) {
        auto* bottom = new QHBoxLayout;
        bottom->addStretch(1);
        for (auto& item : m_appMenu.bottomItems) {
            auto* button = new QToolButton(popup);
            button->setObjectName(ObjectNameFor(*item) + QStringLiteral("_appmenu"));
            button->setText(item->label);
            button->setIcon(item->smallImage);
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            BindButton(button, item->id);
            connect(button, &QToolButton::clicked, popup, &QWidget::close);
            bottom->addWidget(button);
        }
        outer->addLayout(bottom);
    }
    if (m_router)
        m_router->UpdateAll();
    popup->adjustSize();
    popup->move(m_appButtonWidget->mapToGlobal(QPoint(0, m_appButtonWidget->height())));
    popup->show();
}

void CRibbonBar::ApplyLook()
{
    const QPalette pal = QApplication::palette();
    const QColor accent = CurrentLookAccentBackground();
    const bool dark = pal.color(QPalette::Window).lightness() < 110;
    const QColor page = dark ? pal.color(QPalette::Window).lighter(120) : pal.color(QPalette::Window).lighter(104);
    const QColor line = dark ? page.lighter(140) : page.darker(118);
    // Every text the ribbon draws stays readable on its own background.
    const QColor text = ReadableOn(pal.color(QPalette::WindowText), page, 7.0);
    const QColor title = ReadableOn(
        dark ? pal.color(QPalette::WindowText).darker(130) : pal.color(QPalette::WindowText).lighter(160), page);
    const QColor selectedTab = dark ? QColor(Qt::white) : ReadableOn(CurrentLookAccentColor(), page, 5.0);
    const QColor focus = dark ? QColor(0x9C, 0xC3, 0xF5) : ReadableOn(CurrentLookAccentColor(), page, 3.0);
    // Disabled labels are plainly fainter than the others.
    const QColor disabled =
        QColor::fromRgbF(text.redF() * 0.45f + page.redF() * 0.55f, text.greenF() * 0.45f + page.greenF() * 0.55f,
                         text.blueF() * 0.45f + page.blueF() * 0.55f);
    const QString sheet =
        QStringLiteral("#RibbonTabRow { background: %1; }"
                       "#RibbonTabRow QTabBar::tab { color: white; background: transparent; border: none;"
                       "  padding: 5px 12px; margin-top: 3px; }"
                       "#RibbonTabRow QTabBar::tab:selected { background: %2; color: %3; }"
                       "#RibbonTabRow QTabBar::tab:hover:!selected { background: rgba(255,255,255,45); }"
                       "#RibbonTabRow QToolButton { color: white; border: 1px solid transparent; padding: 3px 6px; }"
                       "#RibbonTabRow QToolButton:hover { background: rgba(255,255,255,45); }"
                       "#RibbonTabRow QToolButton:focus { border: 1px dotted white; }"
                       "#RibbonTabRow QToolButton::menu-indicator { image: none; }"
                       "#RibbonAppButton { background: %4; font-weight: bold; padding: 4px 14px; }"
                       "#RibbonPages { background: %2; border-bottom: 1px solid %5; }"
                       "#RibbonPages QToolButton, #RibbonPages QCheckBox, #RibbonPages QLabel { color: %7; }"
                       "#RibbonPages QToolButton:disabled, #RibbonPages QCheckBox:disabled { color: %9; }"
                       "#RibbonPages QToolButton:focus { border: 1px solid %8; border-radius: 2px; }"
                       "#RibbonPanel { border: none; border-right: 1px solid %5; }"
                       "#RibbonPanelTitle { color: %6; }")
            .arg(accent.name(), page.name(), selectedTab.name(), accent.darker(125).name(), line.name(), title.name(),
                 text.name(), focus.name())
            .arg(disabled.name());
    setStyleSheet(sheet);
}

void CRibbonBar::SetBackgroundImage(const QPixmap& picture)
{
    m_background = picture;
    QWidget* tabRow = m_tabs->parentWidget();
    if (!m_backgroundLabel) {
        // Drawn behind the tabs, at the right end of the tab row.
        m_backgroundLabel = new QLabel(tabRow);
        m_backgroundLabel->setObjectName(QStringLiteral("RibbonBackground"));
        m_backgroundLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
        tabRow->installEventFilter(this);
    }
    m_backgroundLabel->setPixmap(picture);
    m_backgroundLabel->setAlignment(Qt::AlignRight | Qt::AlignTop);
    m_backgroundLabel->setVisible(!picture.isNull());
    PlaceBackgroundImage();
    m_backgroundLabel->lower();
}

void CRibbonBar::PlaceBackgroundImage()
{
    // At the right end of the tab row, never under the tabs: a picture
    // behind a tab's label makes the label hard to read.
    QWidget* tabRow = m_tabs->parentWidget();
    const int freeLeft = m_tabs->geometry().right() + 1;
    const int width = std::max(0, std::min(m_background.width(), tabRow->width() - freeLeft));
    m_backgroundLabel->resize(width, std::min(m_background.height(), tabRow->height()));
    m_backgroundLabel->move(tabRow->width() - width, 0);
}

bool CRibbonBar::event(QEvent* e)
{
    if (e->type() == QEvent::ApplicationPaletteChange)
        ApplyLook();
    return QWidget::event(e);
}

void CRibbonBar::paintEvent(QPaintEvent* e)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    QWidget::paintEvent(e);
}

void CRibbonBar::contextMenuEvent(QContextMenuEvent* e)
{
    QMenu menu(this);
    QAction* customize = menu.addAction(tr("Customize the Ribbon..."));
    QAction* minimize = menu.addAction(tr("Minimize the Ribbon"));
    minimize->setCheckable(true);
    minimize->setChecked(m_minimized);
    QAction* chosen = menu.exec(e->globalPos());
    if (chosen == customize)
        Q_EMIT CustomizeRequested();
    else if (chosen == minimize)
        SetMinimized(!m_minimized);
}

bool CRibbonBar::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() == QEvent::Resize && m_backgroundLabel && watched == m_tabs->parentWidget()) {
        PlaceBackgroundImage();
        return false;
    }
    if (e->type() == QEvent::Enter && watched->property("ribbonListId").isValid()) {
        Q_EMIT ListItemHighlighted(watched->property("ribbonListId").toInt(),
                                   watched->property("ribbonListIndex").toInt());
        return false;
    }
    if (!m_keyTipsEnabled || !watched->isWidgetType())
        return QWidget::eventFilter(watched, e);
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->window() != window())
        return QWidget::eventFilter(watched, e);
    if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
        // A key the focus widget ignores travels up to its parents; the
        // filter sees it once per widget but must act on it once.
        if (e == m_lastKeyEvent && m_lastKeyReceiver && widget != m_lastKeyReceiver
            && widget->isAncestorOf(m_lastKeyReceiver))
            return false;
        m_lastKeyEvent = e;
        m_lastKeyReceiver = widget;
    }
    if (e->type() == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(e);
        if (key->key() == Qt::Key_Alt && (key->modifiers() & ~Qt::AltModifier) == Qt::NoModifier
            && !key->isAutoRepeat()) {
            ShowKeyTips(!m_keyTipsShown);
            return false;
        }
    } else if (e->type() == QEvent::KeyPress && m_keyTipsShown) {
        auto* key = static_cast<QKeyEvent*>(e);
        if (key->key() == Qt::Key_Alt)
            return false;
        if (key->key() == Qt::Key_Escape) {
            // Back one level: from a tab's elements to the tabs, then out.
            SetKeyTipLevel(m_keyTipLevel == KeyTipLevel::Elements ? KeyTipLevel::Tabs : KeyTipLevel::Off);
            return true;
        }
        const QString text = key->text().toLower();
        if (!text.isEmpty() && text[0].isPrint()) {
            HandleKeyTip(text);
            return true;
        }
        ShowKeyTips(false);
    } else if (e->type() == QEvent::ShortcutOverride && m_keyTipsShown
               && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
        // Escape steps back through the key-tip levels before a shortcut of
        // the window (a frame's Escape closes it) can take it.
        e->accept();
        return true;
    } else if (e->type() == QEvent::MouseButtonPress && m_keyTipsShown) {
        ShowKeyTips(false);
    }
    return QWidget::eventFilter(watched, e);
}

void CRibbonBar::ShowKeyTips(bool show)
{
    SetKeyTipLevel(show ? KeyTipLevel::Tabs : KeyTipLevel::Off);
}

QStringList CRibbonBar::VisibleKeyTips() const
{
    QStringList tips;
    for (QWidget* label : m_keyTipLabels)
        if (auto* text = qobject_cast<QLabel*>(label))
            tips << text->text();
    return tips;
}

void CRibbonBar::SetKeyTipLevel(KeyTipLevel level)
{
    for (QWidget* label : m_keyTipLabels)
        label->deleteLater();
    m_keyTipLabels.clear();
    m_keyTipLevel = level;
    m_keyTipsShown = level != KeyTipLevel::Off;
    m_keyTipPrefix.clear();
    if (level == KeyTipLevel::Off)
        return;
    auto addTip = [this](QWidget* target, const QString& text, QPoint at) {
        if (!target || !target->isVisible() || text.isEmpty())
            return;
        auto* label = new QLabel(text.toUpper(), this);
        label->setObjectName(QStringLiteral("RibbonKeyTip"));
        label->setStyleSheet(
            QStringLiteral("background: #404040; color: white; border-radius: 2px; padding: 0px 3px; font-size: 8pt;"));
        label->adjustSize();
        label->move(mapFromGlobal(target->mapToGlobal(at)));
        label->show();
        label->raise();
        m_keyTipLabels.push_back(label);
    };
    if (level == KeyTipLevel::Tabs) {
        // The first level: the application button, the tabs and the tab row's
        // own elements; a tab's letter opens the level of its elements.
        addTip(m_appButtonWidget, m_appButton.keyTip,
               QPoint(m_appButtonWidget->width() / 2, m_appButtonWidget->height() - 8));
        for (std::size_t i = 0; i < m_categories.size(); ++i) {
            const QRect rect = m_tabs->tabRect(static_cast<int>(i));
            addTip(m_tabs, m_categories[i]->keyTip, QPoint(rect.center().x() - 4, rect.bottom() - 8));
        }
        for (auto& element : m_tabElements)
            addTip(element->widget, element->keyTip, QPoint(4, 4));
        return;
    }
    const int active = ActiveCategory();
    if (active >= 0 && !m_minimized) {
        for (auto& panel : m_categories[static_cast<std::size_t>(active)]->panels)
            for (auto& element : panel->elements)
                if (element->widget)
                    addTip(element->widget, element->keyTip,
                           QPoint(element->widget->width() / 2 - 6, element->widget->height() - 12));
    }
}

bool CRibbonBar::HandleKeyTip(const QString& key)
{
    m_keyTipPrefix += key;
    const QString typed = m_keyTipPrefix;
    bool partial = false;
    auto matches = [&](const QString& tip) {
        const QString lower = tip.toLower();
        if (lower == typed)
            return true;
        if (!lower.isEmpty() && lower.startsWith(typed))
            partial = true;
        return false;
    };
    std::vector<RibbonElement*> candidates;
    if (m_keyTipLevel == KeyTipLevel::Tabs) {
        if (matches(m_appButton.keyTip)) {
            SetKeyTipLevel(KeyTipLevel::Off);
            ShowApplicationMenu();
            return true;
        }
        for (std::size_t i = 0; i < m_categories.size(); ++i) {
            if (matches(m_categories[i]->keyTip)) {
                // Chosen by the user, so reported like a click on the tab.
                m_tabs->setCurrentIndex(static_cast<int>(i));
                SetKeyTipLevel(KeyTipLevel::Elements);
                return true;
            }
        }
        for (auto& element : m_tabElements)
            candidates.push_back(element.get());
    } else {
        const int active = ActiveCategory();
        if (active >= 0)
            for (auto& panel : m_categories[static_cast<std::size_t>(active)]->panels)
                for (auto& element : panel->elements)
                    if (element->widget && element->widget->isVisible())
                        candidates.push_back(element.get());
    }
    for (RibbonElement* element : candidates) {
        if (!matches(element->keyTip))
            continue;
        SetKeyTipLevel(KeyTipLevel::Off);
        if (auto* button = qobject_cast<QAbstractButton*>(element->widget.data())) {
            if (auto* tool = qobject_cast<QToolButton*>(button);
                tool && tool->menu() && tool->popupMode() == QToolButton::InstantPopup)
                tool->showMenu();
            else
                button->click();
        } else if (element->widget) {
            if (auto* edit = element->widget->findChild<QLineEdit*>())
                edit->setFocus();
        }
        return true;
    }
    if (!partial)
        SetKeyTipLevel(KeyTipLevel::Off);
    return false;
}

void CRibbonBar::RemoveQuickAccessCommand(int id)
{
    for (auto it = m_quickAccess.begin(); it != m_quickAccess.end(); ++it) {
        if ((*it)->id != id)
            continue;
        delete (*it)->widget.data();
        m_quickAccess.erase(it);
        return;
    }
}
