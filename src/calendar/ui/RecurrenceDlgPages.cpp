#include "calendar/ui/RecurrenceDlgPages.h"

#include "calendar/AppointmentEditing.h"
#include "platform/Prompter.h"
#include "platform/planner/PlannerRule.h"

#include <QtCore/QLocale>
#include <QtGui/QIntValidator>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>

namespace {

// A number field of a page: digits only, so that a value out of range can
// still be typed and is then refused by the page's store.
QLineEdit* RecurrencePageNumberEdit(const char* name, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setValidator(new QIntValidator(0, 99999, edit));
    edit->setMaxLength(5);
    edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("00000")) + 16);
    edit->setAlignment(Qt::AlignRight);
    return edit;
}

bool ReadRecurrencePageNumber(const QLineEdit* edit, int low, int high, int& value)
{
    bool ok = false;
    const int number = edit->text().trimmed().toInt(&ok);
    if (!ok || number < low || number > high)
        return false;
    value = number;
    return true;
}

void SetRecurrencePageNumber(QLineEdit* edit, int value)
{
    edit->setText(QString::number(value));
}

QComboBox* RecurrencePageList(const char* name, const QStringList& items, QWidget* parent)
{
    auto* list = new QComboBox(parent);
    list->setObjectName(QLatin1String(name));
    list->addItems(items);
    return list;
}

QStringList RecurrenceWeekNumbers()
{
    return {QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third"), QStringLiteral("fourth"),
            QStringLiteral("last")};
}

// The user's long day names, Monday first.
QStringList RecurrenceDayNames()
{
    const QLocale locale;
    QStringList names;
    for (int day = 1; day <= 7; ++day)
        names << locale.dayName(day, QLocale::LongFormat);
    return names;
}

QStringList RecurrenceDayTypes()
{
    return QStringList{QStringLiteral("day"), QStringLiteral("weekday"), QStringLiteral("weekend day")}
           + RecurrenceDayNames();
}

QStringList RecurrenceMonthNames()
{
    const QLocale locale;
    QStringList names;
    for (int month = 1; month <= 12; ++month)
        names << locale.monthName(month, QLocale::LongFormat);
    return names;
}

QLabel* RecurrencePageText(const QString& text, QWidget* parent)
{
    return new QLabel(text, parent);
}

QHBoxLayout* RecurrencePageRow(QGridLayout* grid, int row, QRadioButton* radio)
{
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    if (radio)
        grid->addWidget(radio, row, 0);
    grid->addLayout(line, row, 1);
    return line;
}

QGridLayout* RecurrencePageGrid(QWidget* page)
{
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(3, 1);
    return grid;
}

} // namespace

// ---- base ----------------------------------------------------------------------

CRecurrenceRuleDlg::CRecurrenceRuleDlg(QWidget* parent) : QWidget(parent) {}

CRecurrenceRuleDlg::~CRecurrenceRuleDlg() = default;

void CRecurrenceRuleDlg::LoadRule(CPlannerRule& rule)
{
    m_rule = &rule;
}

bool CRecurrenceRuleDlg::StoreRule(const QDate&)
{
    return false;
}

// ---- daily ---------------------------------------------------------------------

CRecurrenceRuleDailyDlg::CRecurrenceRuleDailyDlg(QWidget* parent) : CRecurrenceRuleDlg(parent)
{
    setObjectName(QStringLiteral("RecurrenceDailyPage"));
    QGridLayout* grid = RecurrencePageGrid(this);
    m_everyRadio = new QRadioButton(QStringLiteral("E&very"), this);
    m_everyRadio->setObjectName(QStringLiteral("RecurrenceDailyEvery"));
    m_intervalEdit = RecurrencePageNumberEdit("RecurrenceDailyInterval", this);
    QHBoxLayout* every = RecurrencePageRow(grid, 0, m_everyRadio);
    every->addWidget(m_intervalEdit);
    every->addWidget(RecurrencePageText(QStringLiteral("day(s)"), this));
    every->addStretch(1);
    m_weekdayRadio = new QRadioButton(QStringLiteral("Every wee&kday"), this);
    m_weekdayRadio->setObjectName(QStringLiteral("RecurrenceDailyWeekday"));
    grid->addWidget(m_weekdayRadio, 1, 0, 1, 2);
    // Typing a number means every N days.
    connect(m_intervalEdit, &QLineEdit::textEdited, this, [this]() { m_everyRadio->setChecked(true); });
}

void CRecurrenceRuleDailyDlg::LoadRule(CPlannerRule& rule)
{
    CRecurrenceRuleDlg::LoadRule(rule);
    auto& daily = static_cast<CPlannerDailyRule&>(rule);
    SetRecurrencePageNumber(m_intervalEdit, daily.m_interval);
    (daily.m_pattern == 1 ? m_weekdayRadio : m_everyRadio)->setChecked(true);
}

bool CRecurrenceRuleDailyDlg::StoreRule(const QDate&)
{
    int interval = 0;
    if (!m_rule || !ReadRecurrencePageNumber(m_intervalEdit, 1, 1000, interval))
        return false;
    auto& daily = static_cast<CPlannerDailyRule&>(*m_rule);
    daily.m_interval = interval;
    daily.m_pattern = m_weekdayRadio->isChecked() ? 1 : 0;
    return true;
}

// ---- weekly --------------------------------------------------------------------

CRecurrenceRuleWeeklyDlg::CRecurrenceRuleWeeklyDlg(QWidget* parent) : CRecurrenceRuleDlg(parent)
{
    setObjectName(QStringLiteral("RecurrenceWeeklyPage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(8);
    auto* line = new QHBoxLayout;
    m_intervalEdit = RecurrencePageNumberEdit("RecurrenceWeeklyInterval", this);
    auto* label = new QLabel(QStringLiteral("Re&cur every"), this);
    label->setBuddy(m_intervalEdit);
    line->addWidget(label);
    line->addWidget(m_intervalEdit);
    line->addWidget(RecurrencePageText(QStringLiteral("week(s) on:"), this));
    line->addStretch(1);
    outer->addLayout(line);
    auto* days = new QGridLayout;
    days->setHorizontalSpacing(12);
    days->setVerticalSpacing(6);
    const QStringList names = RecurrenceDayNames();
    for (int day = 0; day < 7; ++day) {
        m_days[day] = new QCheckBox(names[day], this);
        m_days[day]->setObjectName(QStringLiteral("RecurrenceWeeklyDay%1").arg(day));
        days->addWidget(m_days[day], day / 4, day % 4);
    }
    outer->addLayout(days);
    outer->addStretch(1);
}

void CRecurrenceRuleWeeklyDlg::LoadRule(CPlannerRule& rule)
{
    CRecurrenceRuleDlg::LoadRule(rule);
    auto& weekly = static_cast<CPlannerWeeklyRule&>(rule);
    SetRecurrencePageNumber(m_intervalEdit, weekly.m_interval);
    for (int day = 0; day < 7; ++day)
        m_days[day]->setChecked((weekly.m_days & (1 << day)) != 0);
}

bool CRecurrenceRuleWeeklyDlg::StoreRule(const QDate&)
{
    int interval = 0;
    if (!m_rule || !ReadRecurrencePageNumber(m_intervalEdit, 1, 1000, interval))
        return false;
    auto& weekly = static_cast<CPlannerWeeklyRule&>(*m_rule);
    weekly.m_interval = interval;
    int bits = 0;
    for (int day = 0; day < 7; ++day)
        if (m_days[day]->isChecked())
            bits |= 1 << day;
    if (bits == 0)
        return false;
    weekly.m_days = bits;
    return true;
}

// ---- monthly -------------------------------------------------------------------

CRecurrenceRuleMonthlyDlg::CRecurrenceRuleMonthlyDlg(QWidget* parent) : CRecurrenceRuleDlg(parent)
{
    setObjectName(QStringLiteral("RecurrenceMonthlyPage"));
    QGridLayout* grid = RecurrencePageGrid(this);
    m_dayRadio = new QRadioButton(QStringLiteral("D&ay"), this);
    m_dayRadio->setObjectName(QStringLiteral("RecurrenceMonthlyDayOption"));
    m_dayEdit = RecurrencePageNumberEdit("RecurrenceMonthlyDay", this);
    m_dayMonthsEdit = RecurrencePageNumberEdit("RecurrenceMonthlyDayMonths", this);
    QHBoxLayout* day = RecurrencePageRow(grid, 0, m_dayRadio);
    day->addWidget(m_dayEdit);
    day->addWidget(RecurrencePageText(QStringLiteral("of every"), this));
    day->addWidget(m_dayMonthsEdit);
    day->addWidget(RecurrencePageText(QStringLiteral("month(s)"), this));
    day->addStretch(1);

    m_theRadio = new QRadioButton(QStringLiteral("Th&e"), this);
    m_theRadio->setObjectName(QStringLiteral("RecurrenceMonthlyTheOption"));
    m_weekList = RecurrencePageList("RecurrenceMonthlyWeek", RecurrenceWeekNumbers(), this);
    m_dayTypeList = RecurrencePageList("RecurrenceMonthlyDayType", RecurrenceDayTypes(), this);
    m_theMonthsEdit = RecurrencePageNumberEdit("RecurrenceMonthlyTheMonths", this);
    QHBoxLayout* the = RecurrencePageRow(grid, 1, m_theRadio);
    the->addWidget(m_weekList);
    the->addWidget(m_dayTypeList);
    the->addWidget(RecurrencePageText(QStringLiteral("of every"), this));
    the->addWidget(m_theMonthsEdit);
    the->addWidget(RecurrencePageText(QStringLiteral("month(s)"), this));
    the->addStretch(1);
    for (QRadioButton* radio : {m_dayRadio, m_theRadio})
        connect(radio, &QRadioButton::toggled, this, [this]() { EnableOptionFields(); });
}

void CRecurrenceRuleMonthlyDlg::EnableOptionFields()
{
    const bool day = m_dayRadio->isChecked();
    for (QWidget* field : std::initializer_list<QWidget*>{m_dayEdit, m_dayMonthsEdit})
        field->setEnabled(day);
    for (QWidget* field : std::initializer_list<QWidget*>{m_weekList, m_dayTypeList, m_theMonthsEdit})
        field->setEnabled(!day);
}

void CRecurrenceRuleMonthlyDlg::LoadRule(CPlannerRule& rule)
{
    CRecurrenceRuleDlg::LoadRule(rule);
    auto& monthly = static_cast<CPlannerMonthlyRule&>(rule);
    SetRecurrencePageNumber(m_dayEdit, monthly.m_day);
    SetRecurrencePageNumber(m_dayMonthsEdit, monthly.m_dayInterval);
    m_weekList->setCurrentIndex(monthly.m_weekNumber);
    m_dayTypeList->setCurrentIndex(monthly.m_dayType);
    SetRecurrencePageNumber(m_theMonthsEdit, monthly.m_dayTypeInterval);
    (monthly.m_option == 1 ? m_theRadio : m_dayRadio)->setChecked(true);
    EnableOptionFields();
}

bool CRecurrenceRuleMonthlyDlg::StoreRule(const QDate&)
{
    if (!m_rule)
        return false;
    auto& monthly = static_cast<CPlannerMonthlyRule&>(*m_rule);
    if (m_theRadio->isChecked()) {
        int months = 0;
        if (!ReadRecurrencePageNumber(m_theMonthsEdit, 1, 1000, months))
            return false;
        monthly.m_option = 1;
        monthly.m_weekNumber = m_weekList->currentIndex();
        monthly.m_dayType = m_dayTypeList->currentIndex();
        monthly.m_dayTypeInterval = months;
        return true;
    }
    int day = 0;
    int months = 0;
    if (!ReadRecurrencePageNumber(m_dayEdit, 1, 31, day) || !ReadRecurrencePageNumber(m_dayMonthsEdit, 1, 1000, months))
        return false;
    if (day > 28) {
        CString text;
        text.Format(kRecurrenceShortMonthsFormat, day);
        AppMessageBox(text, PromptIcon::Warning);
    }
    monthly.m_option = 0;
    monthly.m_day = day;
    monthly.m_dayInterval = months;
    return true;
}

// ---- yearly --------------------------------------------------------------------

CRecurrenceRuleYearlyDlg::CRecurrenceRuleYearlyDlg(QWidget* parent) : CRecurrenceRuleDlg(parent)
{
    setObjectName(QStringLiteral("RecurrenceYearlyPage"));
    QGridLayout* grid = RecurrencePageGrid(this);
    m_everyRadio = new QRadioButton(QStringLiteral("E&very"), this);
    m_everyRadio->setObjectName(QStringLiteral("RecurrenceYearlyEveryOption"));
    m_monthList = RecurrencePageList("RecurrenceYearlyMonth", RecurrenceMonthNames(), this);
    m_dayEdit = RecurrencePageNumberEdit("RecurrenceYearlyDay", this);
    QHBoxLayout* every = RecurrencePageRow(grid, 0, m_everyRadio);
    every->addWidget(m_monthList);
    every->addWidget(m_dayEdit);
    every->addStretch(1);

    m_theRadio = new QRadioButton(QStringLiteral("Th&e"), this);
    m_theRadio->setObjectName(QStringLiteral("RecurrenceYearlyTheOption"));
    m_weekList = RecurrencePageList("RecurrenceYearlyWeek", RecurrenceWeekNumbers(), this);
    m_dayTypeList = RecurrencePageList("RecurrenceYearlyDayType", RecurrenceDayTypes(), this);
    m_theMonthList = RecurrencePageList("RecurrenceYearlyTheMonth", RecurrenceMonthNames(), this);
    QHBoxLayout* the = RecurrencePageRow(grid, 1, m_theRadio);
    the->addWidget(m_weekList);
    the->addWidget(m_dayTypeList);
    the->addWidget(RecurrencePageText(QStringLiteral("of"), this));
    the->addWidget(m_theMonthList);
    the->addStretch(1);
    for (QRadioButton* radio : {m_everyRadio, m_theRadio})
        connect(radio, &QRadioButton::toggled, this, [this]() { EnableOptionFields(); });
}

void CRecurrenceRuleYearlyDlg::EnableOptionFields()
{
    const bool every = m_everyRadio->isChecked();
    for (QWidget* field : std::initializer_list<QWidget*>{m_monthList, m_dayEdit})
        field->setEnabled(every);
    for (QWidget* field : std::initializer_list<QWidget*>{m_weekList, m_dayTypeList, m_theMonthList})
        field->setEnabled(!every);
}

void CRecurrenceRuleYearlyDlg::LoadRule(CPlannerRule& rule)
{
    CRecurrenceRuleDlg::LoadRule(rule);
    auto& yearly = static_cast<CPlannerYearlyRule&>(rule);
    SetRecurrencePageNumber(m_dayEdit, yearly.m_day);
    m_monthList->setCurrentIndex(yearly.m_dayMonth - 1);
    m_weekList->setCurrentIndex(yearly.m_weekNumber);
    m_dayTypeList->setCurrentIndex(yearly.m_dayType);
    m_theMonthList->setCurrentIndex(yearly.m_dayTypeMonth - 1);
    (yearly.m_option == 1 ? m_theRadio : m_everyRadio)->setChecked(true);
    EnableOptionFields();
}

bool CRecurrenceRuleYearlyDlg::StoreRule(const QDate& startDate)
{
    if (!m_rule)
        return false;
    auto& yearly = static_cast<CPlannerYearlyRule&>(*m_rule);
    if (m_theRadio->isChecked()) {
        yearly.m_option = 1;
        yearly.m_weekNumber = m_weekList->currentIndex();
        yearly.m_dayType = m_dayTypeList->currentIndex();
        yearly.m_dayTypeMonth = m_theMonthList->currentIndex() + 1;
        return true;
    }
    int day = 0;
    if (!ReadRecurrencePageNumber(m_dayEdit, 1, 31, day))
        return false;
    const int month = m_monthList->currentIndex() + 1;
    // The day must exist in the chosen month of the start year (29 February
    // only from a leap year).
    if (startDate.isValid() && day > QDate(startDate.year(), month, 1).daysInMonth())
        return false;
    yearly.m_option = 0;
    yearly.m_dayMonth = month;
    yearly.m_day = day;
    return true;
}
