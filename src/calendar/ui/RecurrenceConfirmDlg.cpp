/*
 * Asks one question with two possible answers, occurrence or series, in a wording for opening or
 * for deleting. The constructor picks the set of texts, puts the description into the question and
 * checks the occurrence button; accept turns the checked button into the answer. The answer is 1
 * from the start and Cancel does not change it, so a caller has to look at the dialog's result
 * before using it.
 */
#include "calendar/ui/RecurrenceConfirmDlg.h"

#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>

namespace {

struct RecurrenceConfirmTexts
{
    // The caption and the question are wide strings because they pass through CString; the button
    // texts go straight to Qt as Latin-1.
    const wchar_t* caption;
    // Needs exactly one %s, which the constructor fills with the description.
    const wchar_t* text;
    const char* occurrence;
    const char* series;
};

const RecurrenceConfirmTexts kRecurrenceConfirmOpen = {
    L"Open Recurring Item",
    L"\"%s\" is a recurring appointment. Do you want to open only this occurrence or the series?",
    "Open this &occurrence.", "Open the &series."};
const RecurrenceConfirmTexts kRecurrenceConfirmDelete = {
    L"Confirm Delete", L"Do you want to delete all occurrences of the recurring appointment \"%s\", or just this one?",
    "Delete this &occurrence.", "Delete the &series."};

} // namespace

CRecurrenceConfirmDlg::CRecurrenceConfirmDlg(const CString& description, bool open, QWidget* parent)
    : QDialog(parent), m_description(description)
{
    const RecurrenceConfirmTexts& texts = open ? kRecurrenceConfirmOpen : kRecurrenceConfirmDelete;
    setObjectName(QStringLiteral("RecurrenceConfirmDlg"));
    setWindowTitle(CString(texts.caption).q());
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(16, 16, 16, 12);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(10);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("RecurrenceConfirmIcon"));
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop);
    // The icon spans the three rows of question, radios and buttons, which share column 1.
    grid->addWidget(icon, 0, 0, 3, 1);
    CString text;
    // The description is passed as an argument and not as part of the format, so a percent sign in
    // it stays plain text.
    text.Format(texts.text, static_cast<const CString&>(m_description));
    auto* label = new QLabel(this);
    label->setObjectName(QStringLiteral("RecurrenceConfirmText"));
    // The description is the user's (or another calendar's) text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(text.q());
    label->setMinimumWidth(300);
    grid->addWidget(label, 0, 1);
    // Both radios have the dialog as parent, which makes them exclude each other without a button
    // group.
    m_occurrenceRadio = new QRadioButton(QLatin1String(texts.occurrence), this);
    m_occurrenceRadio->setObjectName(QStringLiteral("RecurrenceConfirmOccurrence"));
    m_seriesRadio = new QRadioButton(QLatin1String(texts.series), this);
    m_seriesRadio->setObjectName(QStringLiteral("RecurrenceConfirmSeries"));
    auto* radios = new QVBoxLayout;
    radios->setContentsMargins(12, 0, 0, 0);
    radios->addWidget(m_occurrenceRadio);
    radios->addWidget(m_seriesRadio);
    grid->addLayout(radios, 1, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    grid->addWidget(buttons, 2, 1);
    // Matches the initial m_answer, so OK without a choice affects the single occurrence.
    m_occurrenceRadio->setChecked(true);
}

void CRecurrenceConfirmDlg::accept()
{
    // Stored before the base call, which closes the dialog and lets the caller go on to read it.
    m_answer = m_occurrenceRadio->isChecked() ? 1 : 0;
    QDialog::accept();
}
