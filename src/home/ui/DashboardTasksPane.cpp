/*
 * Builds and paints the scrolling Home page out of groups, each a caption with text lines and
 * embedded windows below it. The page keeps no list of its groups but finds them again by their
 * object name. A click on a line that has a command travels as a signal from the line to the pane,
 * which passes it on under its own signal. Lines work out their colours at each paint, whereas the
 * page background and the captions store theirs and are renewed by ApplyLook when the palette
 * changes.
 */
#include "home/ui/DashboardTasksPane.h"

#include "platform/ui/ApplicationLooks.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace {

constexpr int kLinePadding = 4;

// Lightness runs from 0 to 255, so 128 is the middle.
bool IsDarkPalette(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

} // namespace

DashboardPaneColors DashboardPaneColorsFor(const QPalette& palette)
{
    DashboardPaneColors c;
    if (!IsDarkPalette(palette)) {
        c.page = QColor(242, 247, 253);
        c.stripeOdd = QColor(242, 247, 253);
        c.stripeEven = QColor(224, 239, 252);
        c.hot = QColor(205, 229, 248);
        c.caption = QColor(18, 63, 112);
        c.captionHot = QColor(12, 49, 95);
        c.itemText = QColor(24, 45, 70);
        c.text = palette.color(QPalette::Text);
        return c;
    }
    const QColor base = palette.color(QPalette::Base);
    c.page = base;
    c.stripeOdd = base;
    c.stripeEven = palette.color(QPalette::AlternateBase);
    c.hot = base.lighter(170);
    c.text = palette.color(QPalette::Text);
    // The dark blues of the light look would be lost on a dark base, so they go through ReadableOn
    // first.
    c.caption = ReadableOn(QColor(18, 63, 112), base);
    c.captionHot = ReadableOn(QColor(12, 49, 95), base);
    c.itemText = ReadableOn(QColor(24, 45, 70), base);
    return c;
}

// --- Lines --------------------------------------------------------------------------------

CDashboardTextLine::CDashboardTextLine(const CString& text, int commandId, int stripe, bool itemLine, QWidget* parent)
    : QWidget(parent), m_text(text.q()), m_commandId(commandId), m_stripe(stripe), m_itemLine(itemLine)
{
    setObjectName(QStringLiteral("DashboardLine"));
    setAccessibleName(m_text);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The hand appears just on the lines for which mouseReleaseEvent emits a command.
    if (m_commandId != 0)
        setCursor(Qt::PointingHandCursor);
}

// Has to leave at least the room paintEvent takes off. For a text 100 pixels wide the hint is 116;
// painting keeps 116 - 12 = 104 for the text, so it is not shortened at that width.
QSize CDashboardTextLine::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(m_text) + 4 * kLinePadding, metrics.height() + 2 * kLinePadding};
}

void CDashboardTextLine::paintEvent(QPaintEvent*)
{
    const DashboardPaneColors colors = DashboardPaneColorsFor(palette());
    QPainter painter(this);
    const QRect stripe = rect().adjusted(1, 1, -1, -1);
    // The fill stops a pixel short of the edges, which leaves a thin gap between neighbouring
    // lines. m_stripe counts from 0, so the first line takes stripeOdd and the second stripeEven.
    painter.fillRect(stripe, m_hot ? colors.hot : (m_stripe % 2 == 0 ? colors.stripeOdd : colors.stripeEven));
    QColor text = m_itemLine ? colors.itemText : colors.text;
    if (m_itemLine && m_hot)
        text = colors.captionHot;
    painter.setPen(text);
    painter.drawText(rect().adjusted(2 * kLinePadding, 0, -kLinePadding, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(m_text, Qt::ElideRight, width() - 3 * kLinePadding));
}

void CDashboardTextLine::enterEvent(QEnterEvent* event)
{
    m_hot = true;
    update();
    QWidget::enterEvent(event);
}

void CDashboardTextLine::leaveEvent(QEvent* event)
{
    m_hot = false;
    update();
    QWidget::leaveEvent(event);
}

void CDashboardTextLine::mouseReleaseEvent(QMouseEvent* event)
{
    // Qt sends the release to the widget that was pressed, wherever the mouse is by then. The
    // position test lets the user drag off the line to call the click off.
    if (event->button() == Qt::LeftButton && m_commandId != 0 && rect().contains(event->position().toPoint()))
        Q_EMIT Clicked(m_commandId);
    QWidget::mouseReleaseEvent(event);
}

// --- Pane ---------------------------------------------------------------------------------

CMainTasksPane::CMainTasksPane(QWidget* parent)
    : QScrollArea(parent), m_content(new QWidget), m_layout(new QVBoxLayout(m_content))
{
    setObjectName(QStringLiteral("MainTasksPane"));
    setAccessibleName(QStringLiteral("Main"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_content->setObjectName(QStringLiteral("MainTasksPaneContent"));
    m_layout->setContentsMargins(10, 10, 10, 10);
    m_layout->setSpacing(12);
    // The stretch takes the spare height and keeps the groups at the top. It has to stay the last
    // item, as AddGroup counts on it.
    m_layout->addStretch(1);
    setWidget(m_content);
    ApplyLook();
}

// Deletes at once, together with the lines and windows inside, so pointers from AddGroup, AddLine
// and AddWindow are invalid afterwards. Groups() returns a list of its own, which the deletions do
// not disturb.
void CMainTasksPane::RemoveAllGroups()
{
    for (QWidget* group : Groups()) {
        m_layout->removeWidget(group);
        delete group;
    }
}

// Direct children only, so a widget of the same name deeper inside a group is not taken for a
// group.
QList<QWidget*> CMainTasksPane::Groups() const
{
    return m_content->findChildren<QWidget*>(QStringLiteral("DashboardGroup"), Qt::FindDirectChildrenOnly);
}

QWidget* CMainTasksPane::AddGroup(const CString& caption)
{
    auto* group = new QWidget(m_content);
    group->setObjectName(QStringLiteral("DashboardGroup"));
    group->setAccessibleName(caption.q());
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* title = new QLabel(caption.q(), group);
    title->setObjectName(QStringLiteral("DashboardGroupCaption"));
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.1);
    title->setFont(bold);
    title->setContentsMargins(2, 0, 0, 4);
    QPalette palette = title->palette();
    palette.setColor(QPalette::WindowText, DashboardPaneColorsFor(this->palette()).caption);
    title->setPalette(palette);
    layout->addWidget(title);
    // Inserts before the stretch: with two groups the layout counts 3 items, and the new group
    // goes in at 2.
    m_layout->insertWidget(m_layout->count() - 1, group);
    return group;
}

CDashboardTextLine* CMainTasksPane::AddLine(QWidget* group, const CString& text, int commandId, bool itemLine)
{
    auto* layout = static_cast<QVBoxLayout*>(group->layout());
    // Counted before the new line exists, so the first gets 0. Only text lines count; a grid
    // between two lines does not upset the alternation.
    const int stripe = static_cast<int>(group->findChildren<CDashboardTextLine*>().size());
    auto* line = new CDashboardTextLine(text, commandId, stripe, itemLine, group);
    connect(line, &CDashboardTextLine::Clicked, this, &CMainTasksPane::LineClicked);
    layout->addWidget(line);
    return line;
}

void CMainTasksPane::AddWindow(QWidget* group, QWidget* window, int height)
{
    // The group now owns the window and deletes it with itself. setParent hides a widget, hence
    // the show() at the end.
    window->setParent(group);
    window->setFixedHeight(height);
    group->layout()->addWidget(window);
    window->show();
}

void CMainTasksPane::ApplyLook()
{
    // Read from the pane's palette but set on the content, so a repeated call does not start from
    // colours changed by the last one.
    const DashboardPaneColors colors = DashboardPaneColorsFor(palette());
    QPalette palette = m_content->palette();
    palette.setColor(QPalette::Window, colors.page);
    m_content->setPalette(palette);
    m_content->setAutoFillBackground(true);
    for (QWidget* group : Groups())
        if (auto* title = group->findChild<QLabel*>(QStringLiteral("DashboardGroupCaption"))) {
            QPalette captionPalette = title->palette();
            captionPalette.setColor(QPalette::WindowText, colors.caption);
            title->setPalette(captionPalette);
        }
}

bool CMainTasksPane::event(QEvent* event)
{
    // The base class handles the change first. ApplyLook then alters just the palettes of child
    // widgets, so it does not set off this event for the pane again.
    const bool handled = QScrollArea::event(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        ApplyLook();
    return handled;
}
