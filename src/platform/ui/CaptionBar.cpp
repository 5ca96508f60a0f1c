#include "platform/ui/CaptionBar.h"

#include <QtCore/QEvent>
#include <QtGui/QFontMetrics>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>

CCaptionBar::CCaptionBar(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("CaptionBar"));
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::ToolTipBase);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 3, 8, 3);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("CaptionBarText"));
    // Notices carry outside data (folder and account names): never markup.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setForegroundRole(QPalette::ToolTipText);
    // The label never asks for the width of its whole text: a long notice
    // would widen the window, or be cut off at its start when right-aligned.
    m_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_label->setMinimumWidth(0);
    layout->addWidget(m_label);
    hide();
}

void CCaptionBar::SetText(const QString& text, Qt::Alignment alignment)
{
    m_label->setAlignment(alignment | Qt::AlignVCenter);
    m_text = text;
    FitText();
    setVisible(!text.isEmpty());
}

QString CCaptionBar::Text() const
{
    return m_text;
}

QString CCaptionBar::ShownText() const
{
    return m_label->text();
}

Qt::Alignment CCaptionBar::TextAlignment() const
{
    return m_label->alignment() & Qt::AlignHorizontal_Mask;
}

void CCaptionBar::FitText()
{
    // One line: line breaks in a notice become blanks.
    QString line = m_text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    line.remove(QLatin1Char('\r'));
    const int room = m_label->contentsRect().width();
    const QString shown = room > 0 ? m_label->fontMetrics().elidedText(line, Qt::ElideRight, room) : line;
    m_label->setText(shown);
    m_label->setToolTip(shown == line ? QString() : m_text);
}

void CCaptionBar::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    FitText();
}

void CCaptionBar::changeEvent(QEvent* event)
{
    QFrame::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        FitText();
}
