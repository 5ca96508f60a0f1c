/*
 * Edits a recurrence rule on copies, so the caller's rule is not touched. The dialog keeps one
 * rule for each of the four kinds, and switching kinds stores the shown page and loads the page
 * for the other rule. Start, end and duration are kept in step by handlers that share the
 * m_updating flag, which stops a field set by code from acting like a user's edit. accept checks
 * the input, then completes the current rule with range and times; GetRule hands out that rule, or
 * null after the recurrence was removed.
 */
#include "calendar/ui/RecurrenceDlg.h"

#include "calendar/AppointmentEditing.h"
#include "calendar/ui/AppointmentFrameBars.h"
#include "calendar/ui/RecurrenceDlgPages.h"
#include "platform/Prompter.h"
#include "platform/planner/PlannerRule.h"

#include <QtCore/QLocale>
#include <QtGui/QIntValidator>
#include <QtWidgets/QDateEdit>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTimeEdit>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

namespace {

constexpr int kRecurrenceMinutesPerDay = 1440;

// A span is a fraction of a day: 0.375 gives 540 minutes, or 9:00. Rounding is needed because a
// fraction such as 10 / 1440 is not exact in binary, and cutting off could lose a minute.
int RecurrenceSpanMinutes(const COleDateTimeSpan& span)
{
    return static_cast<int>(std::llround(span.m_span * kRecurrenceMinutesPerDay));
}

QTime RecurrenceTimeOfDay(int minutes)
{
    // The second addition and modulo handle negative input, as % keeps the sign in C++. So 1500
    // becomes 60 (1:00), and -30 becomes 1410 (23:30).
    const int wrapped = ((minutes % kRecurrenceMinutesPerDay) + kRecurrenceMinutesPerDay) % kRecurrenceMinutesPerDay;
    return QTime(wrapped / 60, wrapped % 60);
}

int RecurrenceMinutesOf(const QTime& time)
{
    return time.hour() * 60 + time.minute();
}

QSpinBox* RecurrenceDurationPart(const char* name, int maximum, const QString& suffix, QWidget* parent)
{
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(QLatin1String(name));
    spin->setRange(0, maximum);
    spin->setSuffix(suffix);
    return spin;
}

// The defaults a new rule of another kind takes from the start date.
void SetRecurrenceDefaults(CPlannerRule& rule, const QDate& start)
{
    // Without a valid date the rule keeps the values it got from Create.
    if (!start.isValid())
        return;
    const int weekday = start.dayOfWeek(); // 1 Monday .. 7 Sunday
    // A daily rule matches none of the casts and stays unchanged, as it takes nothing from the
    // date.
    if (auto* weekly = dynamic_cast<CPlannerWeeklyRule*>(&rule)) {
        // One bit per weekday with Monday as bit 0: a Wednesday start has weekday 3 and gives 1 <<
        // 2 = 4.
        weekly->m_days = 1 << (weekday - 1);
    } else if (auto* monthly = dynamic_cast<CPlannerMonthlyRule*>(&rule)) {
        monthly->m_day = start.day();
        // Relies on the day types running from Monday to Sunday without a gap; a Wednesday start
        // gives kMonday + 2.
        monthly->m_dayType = CPlannerRule::kMonday + weekday - 1;
    } else if (auto* yearly = dynamic_cast<CPlannerYearlyRule*>(&rule)) {
        yearly->m_day = start.day();
        // The yearly rule holds two forms, a fixed date and a weekday in a month, each with its
        // own month. Both are filled, so either form starts out matching the start date.
        yearly->m_dayMonth = start.month();
        yearly->m_dayType = CPlannerRule::kMonday + weekday - 1;
        yearly->m_dayTypeMonth = start.month();
    }
}

} // namespace

CRecurrenceDlg::CRecurrenceDlg(const CPlannerRule& rule, bool hasRule, bool hasExceptions, QWidget* parent)
    : QDialog(parent), m_hasRule(hasRule), m_hasExceptions(hasExceptions)
{
    setObjectName(QStringLiteral("RecurrenceDlg"));
    setWindowTitle(QStringLiteral("Appointment Recurrence"));
    const QDate start = PlannerDateOf(rule.m_startDate);
    // The kinds must be the consecutive numbers 1 to 4: slot type - 1 is used for the rules, the
    // pages and the radios alike. The slot of the given kind gets a clone, the other three get new
    // rules with defaults from the same start date.
    for (int type = CPlannerRule::kDaily; type <= CPlannerRule::kYearly; ++type) {
        std::unique_ptr<CPlannerRule>& slot = m_rules[static_cast<std::size_t>(type - 1)];
        if (type == rule.GetType()) {
            slot = rule.Clone();
            m_currentType = type;
        } else {
            slot = CPlannerRule::Create(type);
            slot->m_startDate = rule.m_startDate;
            SetRecurrenceDefaults(*slot, start);
        }
    }
    // For another kind of range the count is not in use, so the member's initial value stays.
    if (rule.m_rangeType == CPlannerRule::kEndAfterCount)
        m_occurrences = rule.m_count;
    // The controls must exist and be connected before InitFields fills them; InitFields blocks the
    // handlers while it does so.
    BuildControls();
    InitFields(rule);
}

CRecurrenceDlg::~CRecurrenceDlg() = default;

const CPlannerRule* CRecurrenceDlg::GetRule() const
{
    // The rule stays owned by the dialog, so a caller that needs it longer has to clone it. Range
    // and times from the fields are in it only after accept has succeeded.
    return m_removed ? nullptr : m_rules[static_cast<std::size_t>(m_currentType - 1)].get();
}

void CRecurrenceDlg::BuildControls()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 12, 12, 12);
    outer->setSpacing(10);

    // Appointment time.
    auto* times = new QGroupBox(QStringLiteral("Appointment time"), this);
    auto* timesLine = new QHBoxLayout(times);
    timesLine->setSpacing(8);
    m_startTime = MakeAppointmentTimeField("RecurrenceStartTime", times);
    m_endTime = MakeAppointmentTimeField("RecurrenceEndTime", times);
    // These limits make 999 days, 23 hours and 59 minutes the longest duration that can be
    // entered.
    m_durationDays = RecurrenceDurationPart("RecurrenceDurationDays", 999, QStringLiteral(" d"), times);
    m_durationHours = RecurrenceDurationPart("RecurrenceDurationHours", 23, QStringLiteral(" h"), times);
    m_durationMinutes = RecurrenceDurationPart("RecurrenceDurationMinutes", 59, QStringLiteral(" min"), times);
    const auto addLabelled = [&](const QString& text, QWidget* field) {
        auto* label = new QLabel(text, times);
        label->setBuddy(field);
        timesLine->addWidget(label);
        timesLine->addWidget(field);
    };
    addLabelled(QStringLiteral("S&tart:"), m_startTime);
    timesLine->addSpacing(10);
    addLabelled(QStringLiteral("E&nd:"), m_endTime);
    timesLine->addSpacing(10);
    addLabelled(QStringLiteral("D&uration:"), m_durationDays);
    timesLine->addWidget(m_durationHours);
    timesLine->addWidget(m_durationMinutes);
    timesLine->addStretch(1);
    outer->addWidget(times);

    // Recurrence pattern: the radios on the left, the chosen page beside.
    auto* pattern = new QGroupBox(QStringLiteral("Recurrence pattern"), this);
    auto* patternLine = new QHBoxLayout(pattern);
    patternLine->setSpacing(12);
    auto* radios = new QVBoxLayout;
    radios->setSpacing(6);
    const char* const radioTexts[] = {"&Daily", "&Weekly", "&Monthly", "&Yearly"};
    const char* const radioNames[] = {"RecurrenceDaily", "RecurrenceWeekly", "RecurrenceMonthly", "RecurrenceYearly"};
    for (int i = 0; i < 4; ++i) {
        m_patternRadios[static_cast<std::size_t>(i)] = new QRadioButton(QLatin1String(radioTexts[i]), pattern);
        QRadioButton* radio = m_patternRadios[static_cast<std::size_t>(i)];
        radio->setObjectName(QLatin1String(radioNames[i]));
        // ChoosePattern sets the four check marks itself. Without exclusivity a click on the
        // checked radio would clear it, but the click also calls ChoosePattern, which checks it
        // again.
        radio->setAutoExclusive(false);
        radios->addWidget(radio);
        // clicked comes from the user and not from setChecked, so ChoosePattern can set the radios
        // without calling itself.
        connect(radio, &QRadioButton::clicked, this, [this, i]() { ChoosePattern(i + 1); });
    }
    radios->addStretch(1);
    patternLine->addLayout(radios);
    auto* divider = new QFrame(pattern);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Sunken);
    patternLine->addWidget(divider);
    m_pageStack = new QStackedWidget(pattern);
    m_pageStack->setObjectName(QStringLiteral("RecurrencePages"));
    // The order must be that of the rule kinds, because ChoosePattern loads rule type - 1 into
    // page type - 1.
    m_pages = {new CRecurrenceRuleDailyDlg(m_pageStack), new CRecurrenceRuleWeeklyDlg(m_pageStack),
               new CRecurrenceRuleMonthlyDlg(m_pageStack), new CRecurrenceRuleYearlyDlg(m_pageStack)};
    for (CRecurrenceRuleDlg* page : m_pages)
        m_pageStack->addWidget(page);
    patternLine->addWidget(m_pageStack, 1);
    outer->addWidget(pattern, 1);

    // Range of recurrence.
    auto* range = new QGroupBox(QStringLiteral("Range of recurrence"), this);
    auto* rangeGrid = new QGridLayout(range);
    rangeGrid->setHorizontalSpacing(8);
    rangeGrid->setVerticalSpacing(6);
    m_rangeStart = MakeAppointmentDateField("RecurrenceRangeStart", range);
    auto* startLabel = new QLabel(QStringLiteral("&Start:"), range);
    startLabel->setBuddy(m_rangeStart);
    rangeGrid->addWidget(startLabel, 0, 0);
    rangeGrid->addWidget(m_rangeStart, 0, 1);
    rangeGrid->setColumnMinimumWidth(2, 24);
    // The three range radios keep Qt's automatic exclusivity, which works because they share the
    // group box as parent.
    m_noEndRadio = new QRadioButton(QStringLiteral("N&o end date"), range);
    m_noEndRadio->setObjectName(QStringLiteral("RecurrenceNoEnd"));
    m_endAfterRadio = new QRadioButton(QStringLiteral("End a&fter:"), range);
    m_endAfterRadio->setObjectName(QStringLiteral("RecurrenceEndAfter"));
    m_endByRadio = new QRadioButton(QStringLiteral("End &by:"), range);
    m_endByRadio->setObjectName(QStringLiteral("RecurrenceEndBy"));
    m_occurrencesEdit = new QLineEdit(range);
    m_occurrencesEdit->setObjectName(QStringLiteral("RecurrenceOccurrences"));
    // Digits only; the range 1..999 is checked on OK, where a wrong count
    // gets its message.
    m_occurrencesEdit->setValidator(new QIntValidator(0, 99999, m_occurrencesEdit));
    m_occurrencesEdit->setMaxLength(5);
    m_occurrencesEdit->setAlignment(Qt::AlignRight);
    m_occurrencesEdit->setFixedWidth(m_occurrencesEdit->fontMetrics().horizontalAdvance(QStringLiteral("00000")) + 16);
    m_endDate = MakeAppointmentDateField("RecurrenceEndDate", range);
    rangeGrid->addWidget(m_noEndRadio, 0, 3);
    rangeGrid->addWidget(m_endAfterRadio, 1, 3);
    auto* afterLine = new QHBoxLayout;
    afterLine->addWidget(m_occurrencesEdit);
    afterLine->addWidget(new QLabel(QStringLiteral("occurrences"), range));
    afterLine->addStretch(1);
    rangeGrid->addLayout(afterLine, 1, 4);
    rangeGrid->addWidget(m_endByRadio, 2, 3);
    rangeGrid->addWidget(m_endDate, 2, 4, Qt::AlignLeft);
    rangeGrid->setColumnStretch(5, 1);
    outer->addWidget(range);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("RecurrenceOk"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("RecurrenceCancel"));
    m_removeButton = new QPushButton(QStringLiteral("&Remove Recurrence"), this);
    m_removeButton->setObjectName(QStringLiteral("RecurrenceRemove"));
    m_removeButton->setToolTip(QStringLiteral("Makes the appointment a single appointment again. Available when "
                                              "the appointment already recurs."));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addWidget(m_removeButton);
    outer->addLayout(buttons);

    connect(ok, &QPushButton::clicked, this, &CRecurrenceDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_removeButton, &QPushButton::clicked, this, &CRecurrenceDlg::OnRemoveRecurrence);
    connect(m_startTime, &QTimeEdit::timeChanged, this, &CRecurrenceDlg::OnStartTimeOrDurationChanged);
    for (QSpinBox* part : {m_durationDays, m_durationHours, m_durationMinutes})
        connect(part, &QSpinBox::valueChanged, this, &CRecurrenceDlg::OnStartTimeOrDurationChanged);
    connect(m_endTime, &QTimeEdit::timeChanged, this, &CRecurrenceDlg::OnEndTimeChanged);
    // textEdited is sent for typing but not for setText, so a count written by code does not
    // select "End after". setChecked sends no clicked signal, hence the direct call of the
    // handler.
    connect(m_occurrencesEdit, &QLineEdit::textEdited, this, [this]() {
        if (m_endAfterRadio->isChecked())
            return;
        m_endAfterRadio->setChecked(true);
        OnEndAfterChosen();
    });
    // dateChanged is also sent when code sets the date, so this one needs the m_updating test;
    // otherwise resetting the date would select "End by".
    connect(m_endDate, &QDateEdit::dateChanged, this, [this]() {
        if (m_updating || m_endByRadio->isChecked())
            return;
        m_endByRadio->setChecked(true);
        OnEndByChosen();
    });
    connect(m_endAfterRadio, &QRadioButton::clicked, this, &CRecurrenceDlg::OnEndAfterChosen);
    connect(m_endByRadio, &QRadioButton::clicked, this, &CRecurrenceDlg::OnEndByChosen);
    connect(m_noEndRadio, &QRadioButton::clicked, this, &CRecurrenceDlg::OnNoEndChosen);
}

void CRecurrenceDlg::InitFields(const CPlannerRule& rule)
{
    // Setting start, end or duration one after another would trigger the handlers, which would
    // compute the fields from a half-filled set.
    m_updating = true;
    const QDate start = PlannerDateOf(rule.m_startDate);
    m_rangeStart->setDate(start.isValid() ? start : QDate::currentDate());
    const int startMinutes = RecurrenceSpanMinutes(rule.m_timeStart);
    // The finish counts from midnight of the start day and may pass 1440. A start of 1380 and a
    // finish of 1500 show 23:00 and 1:00, and the duration of 2 hours keeps what the end field
    // cannot show.
    const int finishMinutes = RecurrenceSpanMinutes(rule.m_timeFinish);
    m_startTime->setTime(RecurrenceTimeOfDay(startMinutes));
    m_endTime->setTime(RecurrenceTimeOfDay(finishMinutes));
    const QDate endDate = PlannerDateOf(rule.m_endDate);
    // A rule without its own end date gets a proposal one year after the start, the same date
    // OnEndAfterChosen puts back.
    m_endDate->setDate(
        rule.m_rangeType == CPlannerRule::kEndByDate && endDate.isValid() ? endDate : m_rangeStart->date().addYears(1));
    // A finish before the start counts as no duration, since the spin boxes take no negative
    // values.
    SetDurationMinutes(std::max(0, finishMinutes - startMinutes));
    m_occurrencesEdit->setText(QString::number(m_occurrences));
    m_updating = false;

    QRadioButton* rangeRadio = rule.m_rangeType == CPlannerRule::kEndAfterCount ? m_endAfterRadio
                               : rule.m_rangeType == CPlannerRule::kEndByDate   ? m_endByRadio
                                                                                : m_noEndRadio;
    // setChecked does not send clicked, so the count and end date just loaded are not reset by the
    // range handlers.
    rangeRadio->setChecked(true);
    m_removeButton->setEnabled(m_hasRule);
    // Comes last, because it loads the first page and checks its radio.
    ChoosePattern(m_currentType);
}

int CRecurrenceDlg::DurationMinutes() const
{
    return m_durationDays->value() * kRecurrenceMinutesPerDay + m_durationHours->value() * 60
           + m_durationMinutes->value();
}

void CRecurrenceDlg::SetDurationMinutes(int minutes)
{
    // Callers may already have the flag set, so the old value is restored instead of plain false;
    // clearing it here would open the handlers too early.
    const bool was = m_updating;
    m_updating = true;
    m_durationDays->setValue(minutes / kRecurrenceMinutesPerDay);
    // 1530 minutes give 1 day, then 90 left over as 1 hour, and 1530 % 60 = 30 minutes.
    m_durationHours->setValue((minutes % kRecurrenceMinutesPerDay) / 60);
    m_durationMinutes->setValue(minutes % 60);
    m_updating = was;
}

void CRecurrenceDlg::OnStartTimeOrDurationChanged()
{
    if (m_updating)
        return;
    m_updating = true;
    // The duration is kept and the end follows, past midnight if need be: 23:00 plus 2 hours is
    // 1500 minutes and shows as 1:00.
    m_endTime->setTime(RecurrenceTimeOfDay(RecurrenceMinutesOf(m_startTime->time()) + DurationMinutes()));
    m_updating = false;
}

void CRecurrenceDlg::OnEndTimeChanged()
{
    if (m_updating)
        return;
    m_updating = true;
    // An edited end is read as a time on the start day. With a start of 9:00, an end of 8:00 is
    // set to 9:00 and the duration becomes 0; an end of 10:30 gives 1 hour 30. The days part
    // becomes 0 in both cases, so a span over midnight is entered through the duration.
    if (m_startTime->time() > m_endTime->time())
        m_endTime->setTime(m_startTime->time());
    SetDurationMinutes(RecurrenceMinutesOf(m_endTime->time()) - RecurrenceMinutesOf(m_startTime->time()));
    m_updating = false;
}

void CRecurrenceDlg::OnEndAfterChosen()
{
    // The flag keeps the date change from selecting "End by" just when the user has chosen "End
    // after".
    m_updating = true;
    m_endDate->setDate(m_rangeStart->date().addYears(1));
    m_updating = false;
}

void CRecurrenceDlg::OnEndByChosen()
{
    // The count goes back to 10 when it is not in use. That also replaces a wrong entry such as 0,
    // which would otherwise block OK, as accept checks the count for every kind of range.
    m_occurrences = 10;
    m_occurrencesEdit->setText(QString::number(m_occurrences));
}

void CRecurrenceDlg::OnNoEndChosen()
{
    // With no end neither value is in use, so both the count and the end date return to their
    // proposals.
    OnEndByChosen();
    OnEndAfterChosen();
}

void CRecurrenceDlg::ChoosePattern(int type)
{
    if (type < CPlannerRule::kDaily || type > CPlannerRule::kYearly)
        return;
    for (int i = 0; i < 4; ++i)
        m_patternRadios[static_cast<std::size_t>(i)]->setChecked(i == type - 1);
    // The old page has to be stored before the new one is loaded, so that its values are still
    // there when the user comes back to that kind. The empty date stands for "no start date yet";
    // accept stores again with the real one.
    if (m_shownPage) {
        // Leaving a page keeps what it can; a value it refuses is dropped.
        m_shownPage->StoreRule(QDate());
        m_shownPage->hide();
    }
    CRecurrenceRuleDlg* page = m_pages[static_cast<std::size_t>(type - 1)];
    page->LoadRule(*m_rules[static_cast<std::size_t>(type - 1)]);
    m_pageStack->setCurrentWidget(page);
    page->show();
    m_shownPage = page;
    // From here on GetRule and accept work on the rule of this kind; the other three stay in
    // memory until the dialog goes.
    m_currentType = type;
}

bool CRecurrenceDlg::ReadOccurrences()
{
    bool ok = false;
    // An empty field fails the conversion and gets the first message; 0 or 1000 converts and gets
    // the second. In both cases m_occurrences keeps its old value.
    const int count = m_occurrencesEdit->text().trimmed().toInt(&ok);
    const wchar_t* problem = nullptr;
    if (!ok)
        problem = L"Please enter an integer.";
    else if (count < 1 || count > 999)
        problem = L"Please enter an integer between 1 and 999.";
    if (problem) {
        AppMessageBox(problem, PromptIcon::Warning);
        // The wrong text is selected, so typing replaces it at once.
        m_occurrencesEdit->setFocus(Qt::OtherFocusReason);
        m_occurrencesEdit->selectAll();
        return false;
    }
    m_occurrences = count;
    return true;
}

void CRecurrenceDlg::accept()
{
    if (!ReadOccurrences())
        return;
    // Asked only when the series has exceptions. Any reply but OK returns to the open dialog, with
    // the fields as they were.
    if (m_hasExceptions
        && AppMessageBox(kRecurrenceExceptionsLostText, PromptIcon::Warning, PromptButtons::OkCancel)
               != PromptResult::Ok)
        return;
    const QDate startDate = m_rangeStart->date();
    const int startMinutes = RecurrenceMinutesOf(m_startTime->time());
    const COleDateTimeSpan timeStart(static_cast<double>(startMinutes) / kRecurrenceMinutesPerDay);
    // The finish comes from start plus duration and not from the end field, which holds just a
    // time of day. 23:00 and 2 hours give 1500 / 1440, about 1.04, which means the next day.
    const COleDateTimeSpan timeFinish(static_cast<double>(startMinutes + DurationMinutes()) / kRecurrenceMinutesPerDay);
    if (timeStart.m_span > timeFinish.m_span) {
        AppMessageBox(kAppointmentEndBeforeStartText, PromptIcon::Warning);
        return;
    }
    // StoreRule both checks the page and writes its pattern, this time with the real start date.
    // An end date equal to the start is accepted.
    if (!m_shownPage || !m_shownPage->StoreRule(startDate)
        || (m_endByRadio->isChecked() && m_endDate->date() < startDate)) {
        AppMessageBox(kRecurrencePatternInvalidText, PromptIcon::Warning);
        return;
    }
    // Reached after the checks have passed, so a refused OK leaves the range and times of the
    // stored rule alone.
    CPlannerRule& rule = *m_rules[static_cast<std::size_t>(m_currentType - 1)];
    // Just the value that belongs to the chosen range is written; m_rangeType tells which of count
    // and end date applies.
    if (m_endAfterRadio->isChecked()) {
        rule.m_rangeType = CPlannerRule::kEndAfterCount;
        rule.m_count = m_occurrences;
    } else if (m_endByRadio->isChecked()) {
        rule.m_rangeType = CPlannerRule::kEndByDate;
        rule.m_endDate = PlannerDateValue(m_endDate->date());
    } else {
        rule.m_rangeType = CPlannerRule::kNoEnd;
    }
    rule.m_startDate = PlannerDateValue(startDate);
    rule.m_timeStart = timeStart;
    rule.m_timeFinish = timeFinish;
    // The series starts on its first date (a weekday rule set up on a
    // Saturday starts on the Monday).
    rule.MoveStartToFirstDate();
    QDialog::accept();
}

void CRecurrenceDlg::OnRemoveRecurrence()
{
    if (!m_hasRule)
        return;
    // Emptying the slot and setting m_removed both make GetRule return null, which together with
    // an accepted result tells the caller to drop the recurrence.
    m_rules[static_cast<std::size_t>(m_currentType - 1)].reset();
    m_removed = true;
    // The base version is called on purpose: the dialog's own accept would check fields that no
    // longer matter and would use the rule just deleted.
    QDialog::accept();
}
