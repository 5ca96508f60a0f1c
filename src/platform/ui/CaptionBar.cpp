#include "platform/ui/CaptionBar.h"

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
    layout->addWidget(m_label);
    hide();
}

void CCaptionBar::SetText(const QString& text, Qt::Alignment alignment)
{
    m_label->setAlignment(alignment | Qt::AlignVCenter);
    m_label->setText(text);
    setVisible(!text.isEmpty());
}

QString CCaptionBar::Text() const
{
    return m_label->text();
}

Qt::Alignment CCaptionBar::TextAlignment() const
{
    return m_label->alignment() & Qt::AlignHorizontal_Mask;
}
