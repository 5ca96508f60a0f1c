/*
 * Shows the four header texts of a received message as read-only labels. The texts live in public
 * members and the labels only mirror them, so a caller either goes through SetHeader or changes
 * the members and then calls UpdateFields. Both orders work: texts set before the controls exist
 * are written when CreateControls ends.
 */
#include "mail/window/ui/MailDialogBar1.h"

#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>

CMailDialogBar1::CMailDialogBar1(QWidget* parent) : CEditDialogBar(parent) {}

void CMailDialogBar1::SetHeader(const CString& from, const CString& to, const CString& date, const CString& subject)
{
    m_from = from;
    m_to = to;
    m_date = date;
    m_subject = subject;
    UpdateFields();
}

bool CMailDialogBar1::CreateControls(QWidget* form)
{
    auto* grid = new QGridLayout(form);
    grid->setContentsMargins(10, 8, 10, 8);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(4);
    const struct
    {
        const char* label;
        const char* name;
        // Address of the member pointer, so the loop can store the label it makes there.
        QLabel** value;
    } rows[] = {
        {"From:", "MailFrom", &m_fromValue},
        {"To:", "MailTo", &m_toValue},
        {"Date:", "MailDate", &m_dateValue},
        {"Subject:", "MailSubject", &m_subjectValue},
    };
    int row = 0;
    for (const auto& entry : rows) {
        auto* label = new QLabel(QString::fromLatin1(entry.label), form);
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
        auto* value = new QLabel(form);
        value->setObjectName(QString::fromLatin1(entry.name));
        // Outside data: never interpreted as markup; selectable so an address
        // can be copied.
        value->setTextFormat(Qt::PlainText);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // With an ignored width hint a very long subject is cut off instead of forcing the whole
        // window to grow; the tooltip still has the full text.
        value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        grid->addWidget(label, row, 0);
        grid->addWidget(value, row, 1);
        *entry.value = value;
        ++row;
    }
    grid->setColumnStretch(1, 1);
    UpdateFields();
    return true;
}

void CMailDialogBar1::UpdateFields()
{
    // The labels are created together, so one null pointer means that none exists yet.
    if (!m_fromValue)
        return;
    m_fromValue->setText(m_from.q());
    m_toValue->setText(m_to.q());
    m_dateValue->setText(m_date.q());
    m_subjectValue->setText(m_subject.q());
    for (QLabel* value : {m_fromValue, m_toValue, m_dateValue, m_subjectValue})
        value->setToolTip(value->text());
}
