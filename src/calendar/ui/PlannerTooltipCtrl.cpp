/*
 * Shows a small window beside the mouse with a title, a description and, for some appointments, a
 * picture. ShowPlannerToolTip drives it: the title is stored first, then a copy of the
 * appointment, then the description, whose setter ends in Refresh and so moves the three stored
 * values into the labels. Because the description and the picture are derived from the stored
 * appointment, SetAppointment has to run before SetDescription. Hiding drops the copy but leaves
 * the title and description strings as they were.
 */
#include "calendar/ui/PlannerTooltipCtrl.h"

#include "calendar/Appointment.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

CPlannerTooltipCtrl::CPlannerTooltipCtrl(QWidget* parent) : QFrame(parent, Qt::ToolTip | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("plannerTooltip"));
    // The tip must not take the keyboard focus from the window under the mouse.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFrameShape(QFrame::Box);
    setBackgroundRole(QPalette::ToolTipBase);
    setForegroundRole(QPalette::ToolTipText);
    setAutoFillBackground(true);
    m_picture = new QLabel(this);
    m_picture->setObjectName(QStringLiteral("plannerTooltipIcon"));
    m_picture->setFixedSize(32, 32);
    m_titleLabel = new QLabel(this);
    m_titleLabel->setObjectName(QStringLiteral("plannerTooltipTitle"));
    // Plain text, so that markup in a title or memo appears as typed instead of being rendered.
    m_titleLabel->setTextFormat(Qt::PlainText);
    QFont bold = m_titleLabel->font();
    bold.setBold(true);
    m_titleLabel->setFont(bold);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("plannerTooltipText"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    // About 60 average characters; a longer memo wraps instead of stretching the tip across the
    // screen.
    m_text->setMaximumWidth(fontMetrics().averageCharWidth() * 60);
    auto* texts = new QVBoxLayout;
    texts->addWidget(m_titleLabel);
    texts->addWidget(m_text);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->addWidget(m_picture, 0, Qt::AlignTop);
    layout->addLayout(texts, 1);
}

CPlannerTooltipCtrl::~CPlannerTooltipCtrl() = default;

// An importance other than -1 and 1 adds no line, so a normal appointment with an empty memo gives
// just "No description".
QString CPlannerTooltipCtrl::DescriptionOf(const CAppointment& appointment)
{
    QString text;
    if (appointment.GetImportance() == -1)
        text = QStringLiteral("Low Importance\n\n");
    else if (appointment.GetImportance() == 1)
        text = QStringLiteral("High Importance\n\n");
    const QString memo = appointment.GetMemo().q();
    return text + (memo.isEmpty() ? QStringLiteral("No description") : memo);
}

void CPlannerTooltipCtrl::SetAppointment(const CPlannerAppointment* appointment)
{
    // The cast gives null both for a null pointer and for an appointment of another class; either
    // one clears the stored copy. Keeping a copy means the tip does not depend on how long the
    // planner's object lives.
    const auto* calendarAppointment = dynamic_cast<const CAppointment*>(appointment);
    m_appointment = calendarAppointment ? std::make_unique<CAppointment>(*calendarAppointment) : nullptr;
}

void CPlannerTooltipCtrl::SetDescription(const QString& text)
{
    m_description = m_appointment ? DescriptionOf(*m_appointment) : text;
    Refresh();
}

CPlannerTooltipCtrl::Icon CPlannerTooltipCtrl::GetIcon() const
{
    // Private is tested before the meeting image, so a private meeting gets the padlock.
    if (!m_appointment)
        return Icon::None;
    if (m_appointment->IsPrivate())
        return Icon::Private;
    return m_appointment->HasImage(CAppointment::kImageMeeting) ? Icon::Meeting : Icon::None;
}

QSize CPlannerTooltipCtrl::GetIconSize() const
{
    return GetIcon() == Icon::None ? QSize() : QSize(32, 32);
}

void CPlannerTooltipCtrl::ShowPlannerToolTip(CPlannerWidget& /*planner*/, const QPoint& globalPos,
                                             const CPlannerAppointment& appointment, const QString& title)
{
    m_title = title;
    SetAppointment(&appointment);
    // The empty text matters just for an appointment that is not a CAppointment; otherwise
    // DescriptionOf replaces it.
    SetDescription(QString());
    // The size must follow the new texts before the position is worked out, since width() and
    // height() are used below.
    adjustSize();
    // Below and right of the mouse, kept on the screen.
    QPoint at = globalPos + QPoint(12, 18);
    if (const QScreen* screen = QGuiApplication::screenAt(globalPos)) {
        const QRect room = screen->availableGeometry();
        // With a right edge of 1919 and a tip 200 wide, x is at most 1719. A tip too low for the
        // screen goes above the mouse instead, with a gap of 6.
        at.setX(std::min(at.x(), room.right() - width()));
        if (at.y() + height() > room.bottom())
            at.setY(globalPos.y() - height() - 6);
    }
    move(at);
    show();
}

void CPlannerTooltipCtrl::HidePlannerToolTip()
{
    hide();
    m_appointment.reset();
}

void CPlannerTooltipCtrl::Refresh()
{
    m_titleLabel->setText(m_title);
    m_titleLabel->setVisible(!m_title.isEmpty());
    m_text->setText(m_description);
    const Icon icon = GetIcon();
    m_picture->setVisible(icon != Icon::None);
    if (icon != Icon::None)
        m_picture->setPixmap(IconPicture(icon, devicePixelRatioF()));
}

QPixmap CPlannerTooltipCtrl::IconPicture(Icon icon, qreal devicePixelRatio)
{
    // The bitmap has 32 x ratio device pixels a side (48 at 1.5), while the drawing below stays in
    // 32 x 32 logical units.
    QPixmap pixmap(QSize(32, 32) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    if (icon == Icon::Private) {
        // A padlock.
        painter.setPen(QPen(QColor(0x5A, 0x5A, 0x5A), 3.2, Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        // Qt counts angles in sixteenths of a degree, so 180 * 16 is the upper half of the
        // ellipse. The body is painted afterwards from y 14 and covers the lower ends of the
        // shackle, which reach y 15.
        painter.drawArc(QRectF(9, 3, 14, 16), 0, 180 * 16);
        painter.drawLine(QPointF(9, 11), QPointF(9, 15));
        painter.drawLine(QPointF(23, 11), QPointF(23, 15));
        painter.setPen(QPen(QColor(0x8A, 0x5A, 0x0A), 1));
        painter.setBrush(QColor(0xE0, 0xA0, 0x28));
        painter.drawRoundedRect(QRectF(5, 14, 22, 16), 3, 3);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x40, 0x2A, 0x00));
        painter.drawEllipse(QRectF(14, 18.5, 4, 4));
        painter.drawRect(QRectF(15, 21, 2, 5));
    } else if (icon == Icon::Meeting) {
        // Two people.
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x3B, 0x7D, 0xC4));
        painter.drawEllipse(QRectF(16, 4, 10, 10));
        // The upper half of the pie forms the shoulders. The green figure comes second and so
        // overlaps the blue one.
        painter.drawPie(QRectF(12, 16, 18, 20), 0, 180 * 16);
        painter.setBrush(QColor(0x2E, 0x9E, 0x4F));
        painter.drawEllipse(QRectF(5, 7, 10, 10));
        painter.drawPie(QRectF(1, 19, 18, 20), 0, 180 * 16);
    }
    return pixmap;
}
