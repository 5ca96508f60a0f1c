/*
 * Builds the two header bars of the appointment window and carries values between their widgets
 * and their public members. CreateControls makes the widgets, and OnInitBar then fills them
 * through DoDataExchange(false), so the members must hold the appointment's values before that.
 * DoDataExchange(true) goes the other way and reads the widgets into the members. The first bar
 * refills its widgets on each load, while the second does so just once. The file-local helpers
 * turn a COleDateTime into a date field and a time field and join the two again.
 */
#include "calendar/ui/AppointmentFrameBars.h"

#include "calendar/AppointmentEditing.h"
#include "core/ui/FrameDialog.h"

#include <QtCore/QLocale>
#include <QtCore/QRegularExpression>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDateEdit>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTimeEdit>
#include <QtWidgets/QVBoxLayout>

namespace {

// The buddy makes the label's Alt mnemonic move the focus to the field, so the field must exist
// before its label.
QLabel* AppointmentBarLabel(const QString& text, QWidget* buddy, QWidget* form)
{
    auto* label = new QLabel(text, form);
    label->setBuddy(buddy);
    return label;
}

// An invalid value, or one Qt can't hold as a date, shows today, so the date field has a usable
// day to start from.
QDate FieldDateOf(const COleDateTime& value)
{
    const QDate date = value.IsValid() ? value.ToQDate() : QDate();
    return date.isValid() ? date : QDate::currentDate();
}

// Seconds are dropped, so 09:30:45 shows as 09:30. An invalid value gives midnight.
QTime FieldTimeOf(const COleDateTime& value)
{
    return value.IsValid() ? QTime(value.GetHour(), value.GetMinute()) : QTime(0, 0);
}

// Joins the day of one field and the time of the other: 14 March 2025 and 09:30 give 2025-03-14
// 09:30:00. If either part is invalid, the result carries the invalid status, which callers must
// test before using it.
COleDateTime FieldValue(const QDateEdit* dateEdit, const QTimeEdit* timeEdit)
{
    COleDateTime value;
    const QDate date = dateEdit->date();
    const QTime time = timeEdit->time();
    if (!date.isValid() || !time.isValid()) {
        value.SetStatus(COleDateTime::invalid);
        return value;
    }
    value.SetDateTime(date.year(), date.month(), date.day(), time.hour(), time.minute(), 0);
    return value;
}

} // namespace

QDateEdit* MakeAppointmentDateField(const char* name, QWidget* parent)
{
    auto* edit = new QDateEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
    // The sample text reserves room for a two-digit day, a three-letter month and a five-digit
    // year, measured in the field's own font. The 36 pixels come on top of the text.
    edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("00 MMM 00000")) + 36);
    return edit;
}

QTimeEdit* MakeAppointmentTimeField(const char* name, QWidget* parent)
{
    auto* edit = new QTimeEdit(parent);
    edit->setObjectName(QLatin1String(name));
    // Appointments run on whole minutes: the user's short format without
    // its seconds.
    QString format = QLocale().timeFormat(QLocale::ShortFormat);
    // Removes the seconds together with the separator before them: "HH:mm:ss" becomes "HH:mm" and
    // "h:mm:ss AP" becomes "h:mm AP". A format without seconds stays as it is.
    format.remove(QRegularExpression(QStringLiteral("[:.]?s+")));
    edit->setDisplayFormat(format.trimmed());
    return edit;
}

// ---- header bar 1 ------------------------------------------------------------

CAppointmentDialogBar1::CAppointmentDialogBar1(QWidget* parent) : CEditDialogBar(parent) {}

CAppointmentDialogBar1::~CAppointmentDialogBar1() = default;

// Lays out three columns: labels, texts and check boxes. Only the text column has a stretch
// factor, so it takes up the extra width.
bool CAppointmentDialogBar1::CreateControls(QWidget* form)
{
    auto* grid = new QGridLayout(form);
    grid->setContentsMargins(10, 8, 12, 6);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(6);
    m_summaryEdit = new QLineEdit(form);
    m_summaryEdit->setObjectName(QStringLiteral("AppointmentSummary"));
    m_locationEdit = new QLineEdit(form);
    m_locationEdit->setObjectName(QStringLiteral("AppointmentLocation"));
    m_meetingCheck = new QCheckBox(QStringLiteral("&Meeting"), form);
    m_meetingCheck->setObjectName(QStringLiteral("AppointmentMeeting"));
    m_phoneCallCheck = new QCheckBox(QStringLiteral("Phone &call"), form);
    m_phoneCallCheck->setObjectName(QStringLiteral("AppointmentPhoneCall"));
    grid->addWidget(AppointmentBarLabel(QStringLiteral("S&ummary:"), m_summaryEdit, form), 0, 0);
    grid->addWidget(m_summaryEdit, 0, 1);
    grid->addWidget(m_meetingCheck, 0, 2);
    grid->addWidget(AppointmentBarLabel(QStringLiteral("Locat&ion:"), m_locationEdit, form), 1, 0);
    grid->addWidget(m_locationEdit, 1, 1);
    grid->addWidget(m_phoneCallCheck, 1, 2);
    grid->setColumnStretch(1, 1);
    grid->setColumnMinimumWidth(2, 110);
    // textEdited fires when the user types but not on setText, so filling the field from
    // DoDataExchange doesn't emit SummaryEdited.
    connect(m_summaryEdit, &QLineEdit::textEdited, this, &CAppointmentDialogBar1::SummaryEdited);
    BindControl(IDC_APPOINTMENT_MEETING, m_meetingCheck);
    BindControl(IDC_APPOINTMENT_PHONE_CALL, m_phoneCallCheck);
    return true;
}

bool CAppointmentDialogBar1::OnInitBar()
{
    DoDataExchange(false);
    return true;
}

// Each load overwrites what the user has typed with the members, so edits that must survive have
// to be saved into the members first.
void CAppointmentDialogBar1::DoDataExchange(bool save)
{
    // Before CreateControls there are no widgets. The call then does nothing and the members keep
    // their values.
    if (!m_summaryEdit)
        return;
    if (save) {
        m_summary = m_summaryEdit->text();
        m_location = m_locationEdit->text();
        m_meeting = m_meetingCheck->isChecked();
        m_phoneCall = m_phoneCallCheck->isChecked();
        return;
    }
    m_summaryEdit->setText(m_summary.q());
    m_locationEdit->setText(m_location.q());
    m_meetingCheck->setChecked(m_meeting);
    m_phoneCallCheck->setChecked(m_phoneCall);
}

// ---- header bar 2 ------------------------------------------------------------

CAppointmentDialogBar2::CAppointmentDialogBar2(QWidget* parent) : CEditDialogBar(parent) {}

CAppointmentDialogBar2::~CAppointmentDialogBar2() = default;

// Puts a separator line above a grid. Start and end share the left columns, with the reminder and
// its type to the right of them.
bool CAppointmentDialogBar2::CreateControls(QWidget* form)
{
    auto* outer = new QVBoxLayout(form);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_line = new QFrame(form);
    m_line->setObjectName(QStringLiteral("AppointmentBarLine"));
    m_line->setFrameShape(QFrame::HLine);
    m_line->setFrameShadow(QFrame::Sunken);
    outer->addWidget(m_line);
    auto* grid = new QGridLayout;
    grid->setContentsMargins(10, 6, 12, 8);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(6);
    outer->addLayout(grid);

    m_startDate = MakeAppointmentDateField("AppointmentStartDate", form);
    m_startTime = MakeAppointmentTimeField("AppointmentStartTime", form);
    m_endDate = MakeAppointmentDateField("AppointmentEndDate", form);
    m_endTime = MakeAppointmentTimeField("AppointmentEndTime", form);
    for (QTimeEdit* edit : {m_startTime, m_endTime}) {
        // An all-day event hides the times without moving the other fields.
        QSizePolicy policy = edit->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        edit->setSizePolicy(policy);
    }
    m_allDayCheck = new QCheckBox(QStringLiteral("All day e&vent"), form);
    m_allDayCheck->setObjectName(QStringLiteral("AppointmentAllDay"));
    m_reminderList = new QComboBox(form);
    m_reminderList->setObjectName(QStringLiteral("AppointmentReminder"));
    m_reminderTypeList = new QComboBox(form);
    m_reminderTypeList->setObjectName(QStringLiteral("AppointmentReminderType"));

    grid->addWidget(AppointmentBarLabel(QStringLiteral("Sta&rt time:"), m_startDate, form), 0, 0);
    grid->addWidget(m_startDate, 0, 1);
    grid->addWidget(m_startTime, 0, 2);
    grid->addWidget(m_allDayCheck, 0, 3);
    grid->addWidget(AppointmentBarLabel(QStringLiteral("En&d time:"), m_endDate, form), 1, 0);
    grid->addWidget(m_endDate, 1, 1);
    grid->addWidget(m_endTime, 1, 2);
    grid->addWidget(AppointmentBarLabel(QStringLiteral("&Reminder:"), m_reminderList, form), 0, 4);
    grid->addWidget(m_reminderList, 0, 5);
    grid->addWidget(AppointmentBarLabel(QStringLiteral("Reminder t&ype:"), m_reminderTypeList, form), 1, 4);
    grid->addWidget(m_reminderTypeList, 1, 5);
    grid->setColumnMinimumWidth(3, 130);
    // Column 6 holds no widget. It takes the spare width, so the fields stay together at the left.
    grid->setColumnStretch(6, 1);

    // The check box is a command of the window: the window toggles the
    // times and its title.
    connect(m_allDayCheck, &QCheckBox::clicked, this, [this]() {
        // The window is looked up at the click, not when the bar is built. In a window that isn't
        // a CFrameDialog the click changes nothing but the box itself. clicked doesn't fire on
        // setChecked, so loading the flag never runs the command.
        if (auto* frame = qobject_cast<CFrameDialog*>(window()))
            frame->GetCommandRouter()->Execute(ID_APPOINTMENT_ALL_DAY);
    });
    BindControl(ID_APPOINTMENT_ALL_DAY, m_allDayCheck);
    return true;
}

bool CAppointmentDialogBar2::OnInitBar()
{
    DoDataExchange(false);
    return true;
}

// Saving works any number of times, but loading is spent after one call. A later change to
// m_start, m_finish or the reminder members doesn't reach the fields unless m_firstExchange is set
// again.
void CAppointmentDialogBar2::DoDataExchange(bool save)
{
    if (!m_startDate)
        return;
    if (save) {
        m_allDay = m_allDayCheck->isChecked();
        m_reminderMinutes = SelectedReminderMinutes();
        m_emailReminder = IsEmailReminderSelected();
        m_start = FieldStart();
        m_finish = FieldFinish();
        return;
    }
    if (!m_firstExchange)
        return;
    m_firstExchange = false;
    m_startDate->setDate(FieldDateOf(m_start));
    m_startTime->setTime(FieldTimeOf(m_start));
    m_endDate->setDate(FieldDateOf(m_finish));
    m_endTime->setTime(FieldTimeOf(m_finish));
    // The choices are built from the current reminder minutes, so that member must be set before
    // the first load. The count test keeps a repeated load from adding the entries twice.
    if (m_reminderList->count() == 0) {
        for (const ReminderChoice& choice : AppointmentReminderChoices(m_reminderMinutes))
            m_reminderList->addItem(choice.text.q(), choice.minutes);
    }
    // A reminder that isn't among the choices selects the first entry, and the next save then
    // stores that entry's minutes.
    const int reminder = m_reminderList->findData(m_reminderMinutes);
    m_reminderList->setCurrentIndex(reminder >= 0 ? reminder : 0);
    if (m_reminderTypeList->count() == 0) {
        m_reminderTypeList->addItem(QStringLiteral("Notification"), 0);
        m_reminderTypeList->addItem(QStringLiteral("Email"), 1);
    }
    // The index stands for the type: 0 is Notification and 1 is Email. IsEmailReminderSelected
    // tests for index 1, so the order in which the entries are added must not change.
    m_reminderTypeList->setCurrentIndex(m_emailReminder ? 1 : 0);
    m_allDayCheck->setChecked(m_allDay);
    // setChecked doesn't run the all-day command, so the time fields have to be matched to the
    // flag here.
    ShowTimeFields(!m_allDay);
}

// Hiding a time field doesn't clear it. FieldStart and FieldFinish still include the hidden times
// for an all-day event, and showing the fields again brings back the same times.
void CAppointmentDialogBar2::ShowTimeFields(bool show)
{
    for (QTimeEdit* edit : {m_startTime, m_endTime}) {
        if (!edit)
            continue;
        edit->setVisible(show);
        edit->setEnabled(show);
    }
}

// Reads the widgets directly, so it must not be called before CreateControls. The same holds for
// FieldFinish.
COleDateTime CAppointmentDialogBar2::FieldStart() const
{
    return FieldValue(m_startDate, m_startTime);
}

COleDateTime CAppointmentDialogBar2::FieldFinish() const
{
    return FieldValue(m_endDate, m_endTime);
}

// Returns the minutes stored as the entry's data, not its index or text. Before the controls exist
// it gives -1, as it does with no selection.
int CAppointmentDialogBar2::SelectedReminderMinutes() const
{
    if (!m_reminderList || m_reminderList->currentIndex() < 0)
        return -1;
    return m_reminderList->currentData().toInt();
}

bool CAppointmentDialogBar2::IsEmailReminderSelected() const
{
    return m_reminderTypeList && m_reminderTypeList->currentIndex() == 1;
}
