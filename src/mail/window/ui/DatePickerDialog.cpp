/*
 * Shows a calendar one month at a time and yields a date when the user accepts it. The month on
 * view is held in m_shownMonth as its first day; the stepping methods change it and then call
 * ShowMonth, which brings label and calendar into line. The calendar's own selection is separate
 * from that month, and m_dateClicked records whether the user made one. Accepting settles the
 * chosen date from these two, and PickCalendarDateText turns it into text.
 */
#include "mail/window/ui/DatePickerDialog.h"

#include "mail/window/DatePicker.h"
#include "platform/ui/ApplicationLooks.h"

#include <QtGui/QTextCharFormat>
#include <QtWidgets/QCalendarWidget>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

CMailCalendarDialog::CMailCalendarDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("mailCalendarDialog"));
    setWindowTitle(tr("Calendar"));
    m_chosenDate = COleDateTime::GetCurrentTime();
    const QDate today = QDate::currentDate();
    m_shownMonth = COleDateTime::FromDate(QDate(today.year(), today.month(), 1));

    auto* previous = new QPushButton(QStringLiteral("<"), this);
    previous->setObjectName(QStringLiteral("previousMonthButton"));
    // Push buttons in a dialog are auto-default, so a focused arrow would take the Enter key;
    // turning this off leaves Enter to OK.
    previous->setAutoDefault(false);
    previous->setFixedWidth(34);
    auto* next = new QPushButton(QStringLiteral(">"), this);
    next->setObjectName(QStringLiteral("nextMonthButton"));
    next->setAutoDefault(false);
    next->setFixedWidth(34);
    m_monthLabel = new QLabel(tr("Month"), this);
    m_monthLabel->setObjectName(QStringLiteral("monthLabel"));
    m_monthLabel->setAlignment(Qt::AlignCenter);
    QFont bold = m_monthLabel->font();
    bold.setBold(true);
    m_monthLabel->setFont(bold);

    m_calendar = new QCalendarWidget(this);
    m_calendar->setObjectName(QStringLiteral("calendar"));
    m_calendar->setNavigationBarVisible(false);
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    m_calendar->setGridVisible(false);
    // Weekends keep their red, lightened or darkened until it reads on the
    // look's background.
    QTextCharFormat weekend = m_calendar->weekdayTextFormat(Qt::Saturday);
    weekend.setForeground(ReadableOn(QColor(Qt::red), m_calendar->palette().color(QPalette::Base)));
    m_calendar->setWeekdayTextFormat(Qt::Saturday, weekend);
    m_calendar->setWeekdayTextFormat(Qt::Sunday, weekend);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("okButton"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);

    auto* header = new QHBoxLayout;
    header->addWidget(previous);
    header->addWidget(m_monthLabel, 1);
    header->addWidget(next);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addWidget(m_calendar, 1);
    layout->addWidget(buttons);

    connect(previous, &QPushButton::clicked, this, &CMailCalendarDialog::ShowPreviousMonth);
    connect(next, &QPushButton::clicked, this, &CMailCalendarDialog::ShowNextMonth);
    connect(buttons, &QDialogButtonBox::accepted, this, &CMailCalendarDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CMailCalendarDialog::reject);

    ShowMonth();
    // Connected after the first ShowMonth, so setting up the calendar cannot count as a pick. Both
    // signals are needed: clicking the day already selected, such as today right after opening,
    // changes no selection and emits just clicked, while moving by keyboard emits
    // selectionChanged.
    connect(m_calendar, &QCalendarWidget::selectionChanged, this, [this]() { m_dateClicked = true; });
    connect(m_calendar, &QCalendarWidget::clicked, this, [this]() { m_dateClicked = true; });
    resize(380, 340);
}

CString CMailCalendarDialog::MonthLabelText() const
{
    return CString(m_monthLabel->text());
}

void CMailCalendarDialog::ShowMonth()
{
    const QDate month = m_shownMonth.ToQDate();
    m_monthLabel->setText(FormatPickerMonth(month).q());
    // Turning the page does not move the calendar's selected date, so a day picked earlier
    // survives stepping to another month.
    m_calendar->setCurrentPage(month.year(), month.month());
}

void CMailCalendarDialog::ShowMonthOf(const QDate& date)
{
    m_shownMonth = COleDateTime::FromDate(QDate(date.year(), date.month(), 1));
    ShowMonth();
}

void CMailCalendarDialog::ShowPreviousMonth()
{
    // The new month is computed from the stored first day, not from the calendar's selection.
    m_shownMonth = COleDateTime::FromDate(FirstDayOfPreviousMonth(m_shownMonth.ToQDate()));
    ShowMonth();
}

void CMailCalendarDialog::ShowNextMonth()
{
    m_shownMonth = COleDateTime::FromDate(FirstDayOfNextMonth(m_shownMonth.ToQDate()));
    ShowMonth();
}

void CMailCalendarDialog::accept()
{
    // Without a pick the first day of the shown month is chosen: opened on March 18 and accepted
    // at once, the dialog gives March 1, and after one step forward April 1. A picked day wins
    // even when another month is on view.
    m_chosenDate = m_dateClicked ? COleDateTime::FromDate(m_calendar->selectedDate()) : m_shownMonth;
    QDialog::accept();
}

bool PickCalendarDateText(QWidget* parent, CString& text)
{
    CMailCalendarDialog dialog(parent);
    // On cancel the caller's text stays untouched.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    text = FormatPickerDate(dialog.GetChosenDate().ToQDate());
    return true;
}
