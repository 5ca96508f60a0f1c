/*
 * Asks for a date and a planner panel, and converts between the rows of the panel list and the
 * planner's view types. The constructor turns the given type into a row, and accept turns the
 * chosen row back into a type. The results are refreshed from the widgets only in accept.
 */
#include "calendar/ui/GotoDayDialog.h"

#include "platform/planner/PlannerRule.h"

#include <QtWidgets/QCalendarWidget>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDateEdit>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace {

// The view types of the list rows, in the rows' order.
constexpr int kGotoPanelTypes[] = {0, 1, 2, 3, 5};
// Same order and length as kGotoPanelTypes; a new panel needs an entry in both and a change to the
// 5 in the two conversions.
const char* const kGotoPanelNames[] = {"Day panel", "Work week panel", "Week panel", "Month panel", "Schedule panel"};

} // namespace

// Type 5 is row 4, since the types skip 4; type 4 gives -1.
int CGotoDayDialog::ListIndexOfViewType(int viewType)
{
    for (int i = 0; i < 5; ++i) {
        if (kGotoPanelTypes[i] == viewType)
            return i;
    }
    return -1;
}

// The reverse lookup: row 4 gives type 5. The range check also covers the -1 of a list without a
// selection.
int CGotoDayDialog::ViewTypeOfListIndex(int index)
{
    return index >= 0 && index < 5 ? kGotoPanelTypes[index] : -1;
}

CGotoDayDialog::CGotoDayDialog(const COleDateTime& date, int viewType, int firstDayOfWeek, QWidget* parent)
    : QDialog(parent), m_date(date), m_viewType(viewType), m_listIndex(ListIndexOfViewType(viewType))
{
    setObjectName(QStringLiteral("gotoDayDialog"));
    setWindowTitle(QStringLiteral("Go To Date"));

    m_dateField = new QDateEdit(this);
    m_dateField->setObjectName(QStringLiteral("gotoDate"));
    m_dateField->setCalendarPopup(true);
    m_dateField->setButtonSymbols(QAbstractSpinBox::NoButtons);
    m_dateField->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
    const QDate shown = PlannerDateOf(date);
    // A date that can't be shown is replaced by today.
    m_dateField->setDate(shown.isValid() ? shown : QDate::currentDate());
    // Qt counts Monday as 1 and Sunday as 7, so only Sunday's 0 needs converting. A value outside
    // 0 to 6 leaves the calendar's own default. The calendar widget exists only because the popup
    // was enabled above.
    if (firstDayOfWeek >= 0 && firstDayOfWeek <= 6)
        m_dateField->calendarWidget()->setFirstDayOfWeek(
            static_cast<Qt::DayOfWeek>(firstDayOfWeek == 0 ? 7 : firstDayOfWeek));

    m_panels = new QComboBox(this);
    m_panels->setObjectName(QStringLiteral("gotoShowIn"));
    for (const char* name : kGotoPanelNames)
        m_panels->addItem(QString::fromLatin1(name));
    // Adding items to an empty combo box selects the first one, so an unknown type needs this -1
    // to show no selection.
    m_panels->setCurrentIndex(m_listIndex);

    auto* form = new QFormLayout;
    auto* dateLabel = new QLabel(QStringLiteral("&Date:"), this);
    dateLabel->setBuddy(m_dateField);
    auto* panelLabel = new QLabel(QStringLiteral("&Show in:"), this);
    panelLabel->setBuddy(m_panels);
    form->addRow(dateLabel, m_dateField);
    form->addRow(panelLabel, m_panels);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("gotoButtons"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CGotoDayDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CGotoDayDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    setMinimumWidth(fontMetrics().averageCharWidth() * 44);
}

void CGotoDayDialog::accept()
{
    m_listIndex = m_panels->currentIndex();
    // Without a row chosen, the type passed in stays.
    if (m_listIndex >= 0)
        m_viewType = ViewTypeOfListIndex(m_listIndex);
    const QDate chosen = m_dateField->date();
    // Returning without the base accept keeps the dialog open and the earlier date unchanged.
    if (!chosen.isValid())
        return;
    m_date = PlannerDateValue(chosen);
    QDialog::accept();
}
