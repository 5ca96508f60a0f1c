/*
 * Replaces Qt's tooltips throughout the application. An event filter on the application object
 * catches each tooltip request, drops the tip on show and creates a new one owned by the widget
 * asked. The tip finds the command under the pointer, looks up a custom picture for it, then sizes
 * and places itself. g_current names the one tip that counts as showing; whatever retires a tip
 * clears it at once, while the deletion itself may come later.
 */
#include "core/ui/RibbonTooltipCtrl.h"

#include "core/ui/MainWindowHooks.h"
#include "platform/ui/RibbonBar.h"
#include "platform/ui/TooltipManager.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QHelpEvent>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>

namespace {

// Set in ShowTip. As a QPointer it also turns null when a tip is destroyed together with its
// owner.
QPointer<CRibbonTooltipCtrl> g_current;

// The command id a ribbon element's widget stands for, walking up from the
// widget under the cursor to the ribbon.
int CommandIdOf(QWidget* widget, const CRibbonBar* ribbon)
{
    // "ribbon_12", "ribbon_qat_12" and "ribbon_12_box" all give 12.
    static const QRegularExpression pattern(QStringLiteral("^ribbon_(?:qat_)?(\\d+)(?:_box)?$"));
    for (QWidget* w = widget; w && w != ribbon; w = w->parentWidget()) {
        // The application button has no number in its name, so its id comes from the ribbon.
        if (ribbon && w->objectName() == QLatin1String("RibbonAppButton"))
            return ribbon->ApplicationButton().id;
        const QRegularExpressionMatch match = pattern.match(w->objectName());
        if (match.hasMatch())
            return match.captured(1).toInt();
    }
    return 0;
}

CRibbonBar* RibbonOf(QWidget* widget)
{
    for (QWidget* w = widget; w; w = w->parentWidget())
        if (auto* ribbon = qobject_cast<CRibbonBar*>(w))
            return ribbon;
    return nullptr;
}

// Shows our tip for every tooltip request and hides it as the usual tip
// would: on a click, a key, the wheel or when the pointer leaves.
class CTooltipFilter final : public QObject
{
public:
    using QObject::QObject;

protected:
    // Returning true ends the event, so Qt does not show its own tip as well; false lets it go on
    // as usual.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::ToolTip: {
            // A filter on the application also sees objects that are not widgets.
            auto* widget = qobject_cast<QWidget*>(watched);
            if (!widget)
                return false;
            auto* help = static_cast<QHelpEvent*>(event);
            QString text = widget->toolTip();
            // A menu is one widget for all its entries, so the text comes from the action under
            // the pointer, and only if the menu has tooltips turned on.
            if (auto* menu = qobject_cast<QMenu*>(widget)) {
                QAction* action = menu->actionAt(help->pos());
                text = action && menu->toolTipsVisible() ? action->toolTip() : QString();
            }
            // Letting the event pass leaves the widget, and after it its parents, a chance to
            // answer the request.
            if (text.isEmpty()) {
                Hide();
                return false;
            }
            Hide();
            auto* tip = new CRibbonTooltipCtrl(widget);
            tip->ShowTip(help->globalPos(), text);
            return true;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::Wheel:
            Hide();
            break;
        case QEvent::Leave:
        case QEvent::Hide:
            // These events arrive for widgets all over the application; only those of the tip's
            // owner, which is its parent, may close it.
            if (g_current && watched == g_current->parent())
                Hide();
            break;
        default:
            break;
        }
        return false;
    }

private:
    static void Hide()
    {
        // Deletion waits for the event loop because this runs in the middle of event delivery.
        if (g_current)
            g_current->deleteLater();
        g_current = nullptr;
    }
};

QPointer<CTooltipFilter> g_filter;

} // namespace

// Needs an existing QApplication and does nothing without one, or when the filter is already
// installed. The filter is a child of the application and goes with it.
void CRibbonTooltipCtrl::Register()
{
    if (g_filter || !qApp)
        return;
    g_filter = new CTooltipFilter(qApp);
    qApp->installEventFilter(g_filter);
}

bool CRibbonTooltipCtrl::IsRegistered()
{
    return g_filter != nullptr;
}

CRibbonTooltipCtrl* CRibbonTooltipCtrl::Current()
{
    return g_current.data();
}

CRibbonTooltipCtrl::CRibbonTooltipCtrl(QWidget* owner)
    : QFrame(owner, Qt::ToolTip | Qt::FramelessWindowHint), m_owner(owner)
{
    setObjectName(QStringLiteral("RibbonTooltip"));
    // The tip must not take the focus from the window in use, nor, with the next attribute, the
    // mouse from the widget beneath it.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFrameShape(QFrame::Box);
    setForegroundRole(QPalette::ToolTipText);
    setBackgroundRole(QPalette::ToolTipBase);
    setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(8);
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("RibbonTooltipIcon"));
    m_icon->setAlignment(Qt::AlignTop);
    m_icon->hide();
    layout->addWidget(m_icon);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("RibbonTooltipText"));
    m_text->setForegroundRole(QPalette::ToolTipText);
    m_text->setWordWrap(false);
    layout->addWidget(m_text, 1);

    if (auto* menu = qobject_cast<QMenu*>(owner))
        m_pMenuBar = menu;
    else if (CRibbonBar* ribbon = RibbonOf(owner))
        m_pRibbonBar = ribbon;
    // A menu dropped down from the ribbon still belongs to that ribbon's window.
    if (m_pMenuBar && !m_pRibbonBar)
        m_pRibbonBar = RibbonOf(m_pMenuBar->parentWidget());
}

CRibbonTooltipCtrl::~CRibbonTooltipCtrl()
{
    // The base destructors still hide the tip and send it events; from here
    // on it is no longer the tip on screen, so the tooltip filter does not
    // read a tip that is half gone.
    if (g_current == this)
        g_current = nullptr;
}

// A menu takes precedence over the ribbon it dropped from. The id stays 0, meaning no command,
// when nothing is hit or an action's data holds no number.
void CRibbonTooltipCtrl::UpdateCommandId(const QPoint& globalPos)
{
    m_nCommandID = 0;
    if (m_pMenuBar) {
        if (QAction* action = m_pMenuBar->actionAt(m_pMenuBar->mapFromGlobal(globalPos)))
            m_nCommandID = action->data().toInt();
    } else if (m_pRibbonBar) {
        QWidget* hit = m_pRibbonBar->childAt(m_pRibbonBar->mapFromGlobal(globalPos));
        // childAt finds nothing when the point lies on no child of the ribbon; the search then
        // starts from the owner.
        m_nCommandID = CommandIdOf(hit ? hit : m_owner.data(), m_pRibbonBar);
    }
}

const QPixmap* CRibbonTooltipCtrl::CustomImage() const
{
    if (m_nCommandID == 0)
        return nullptr;
    // A menu is a window of its own, so comparing its window with the main one would fail; the
    // ribbon it belongs to stands in for it.
    QWidget* anchor = m_pRibbonBar ? static_cast<QWidget*>(m_pRibbonBar.data()) : m_owner.data();
    // Only the main window's own ribbon has custom pictures.
    const MainWindowHooks& main = TheMainWindowHooks();
    if (!anchor || !main.window || anchor->window() != main.window || !main.customRibbonImage)
        return nullptr;
    return main.customRibbonImage(m_nCommandID);
}

QSize CRibbonTooltipCtrl::GetIconSize() const
{
    const QPixmap* image = CustomImage();
    // The default QSize is invalid, which ShowTip takes as having no picture.
    return image ? image->size() : QSize();
}

bool CRibbonTooltipCtrl::DrawIcon(QPainter& painter, const QRect& rect) const
{
    const QPixmap* image = CustomImage();
    if (!image)
        return false;
    painter.drawPixmap(rect, *image);
    return true;
}

void CRibbonTooltipCtrl::ShowTip(const QPoint& globalPos, const QString& text)
{
    // Must come first: GetIconSize and DrawIcon below look up the picture by this id.
    UpdateCommandId(globalPos);
    m_text->setText(text);
    // A long text wraps at the program's tooltip width instead of running
    // across the screen.
    const int maxWidth = MaxTooltipWidth();
    // Undoes the wrapping and fixed width of an earlier call, so that the size hint measures the
    // text on one line. A maximum of 0 or less turns wrapping off.
    m_text->setWordWrap(false);
    m_text->setMinimumWidth(0);
    m_text->setMaximumWidth(QWIDGETSIZE_MAX);
    if (maxWidth > 0 && m_text->sizeHint().width() > maxWidth) {
        m_text->setWordWrap(true);
        m_text->setFixedWidth(maxWidth);
    }
    const QSize iconSize = GetIconSize();
    if (iconSize.isValid()) {
        QPixmap picture(iconSize);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        DrawIcon(painter, QRect(QPoint(0, 0), iconSize));
        // Painting has to end before the pixmap is handed to the label.
        painter.end();
        m_icon->setPixmap(picture);
        m_icon->show();
    } else {
        m_icon->hide();
    }
    // The placement below uses width() and height(), so the tip needs its final size now.
    adjustSize();
    QPoint at = globalPos + QPoint(2, 20);
    // When the point is on no screen, the tip keeps its plain offset from the pointer.
    if (const QScreen* screen = QGuiApplication::screenAt(globalPos)) {
        const QRect area = screen->availableGeometry();
        at.setX(std::min(at.x(), area.right() - width()));
        // A tip that would pass the bottom goes above the pointer with a gap of 4. With the area
        // ending at 1039, the pointer at 1000 and a height of 60, 1020 + 60 is too low, so y
        // becomes 936.
        if (at.y() + height() > area.bottom())
            at.setY(globalPos.y() - height() - 4);
    }
    move(at);
    g_current = this;
    show();
    // The usual tip's time on screen.
    QTimer::singleShot(10000, this, [this]() {
        // A newer tip may have taken over by now and must stay registered. The timer is bound to
        // this tip, so it does not fire once the tip is gone.
        if (g_current == this)
            g_current = nullptr;
        deleteLater();
    });
}
