#pragma once

#include "core/ui/EditDialogBar.h"
#include "platform/CString.h"
#include "platform/OleDateTime.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QFrame;
class QLineEdit;
class QTimeEdit;

// Controls of the appointment window's header bars, by their command or
// control ids (the check boxes issue or follow these commands).
constexpr int IDC_APPOINTMENT_MEETING = 1047;
constexpr int IDC_APPOINTMENT_PHONE_CALL = 1049;
constexpr int ID_APPOINTMENT_ALL_DAY = 32787;

// The date and time fields of the appointment windows: a date with a
// drop-down calendar, a time of day in hours and minutes, both in the
// user's format.
QDateEdit* MakeAppointmentDateField(const char* name, QWidget* parent);
QTimeEdit* MakeAppointmentTimeField(const char* name, QWidget* parent);

// The first header bar of the appointment window: summary and location, and
// the meeting and phone call flags. The texts stretch with the bar; the two
// check boxes keep their place at its right edge.
class CAppointmentDialogBar1 : public CEditDialogBar
{
    Q_OBJECT

public:
    explicit CAppointmentDialogBar1(QWidget* parent = nullptr);
    ~CAppointmentDialogBar1() override;

    // Between the members and the controls (save: controls to members).
    void DoDataExchange(bool save);

    QLineEdit* SummaryEdit() const { return m_summaryEdit; }
    QLineEdit* LocationEdit() const { return m_locationEdit; }
    QCheckBox* MeetingCheck() const { return m_meetingCheck; }
    QCheckBox* PhoneCallCheck() const { return m_phoneCallCheck; }

    CString m_summary;
    CString m_location;
    bool m_meeting = false;
    bool m_phoneCall = false;

Q_SIGNALS:
    void SummaryEdited();

protected:
    bool CreateControls(QWidget* form) override;
    bool OnInitBar() override;

private:
    QLineEdit* m_summaryEdit = nullptr;
    QLineEdit* m_locationEdit = nullptr;
    QCheckBox* m_meetingCheck = nullptr;
    QCheckBox* m_phoneCallCheck = nullptr;
};

// The second header bar: start and end (date and time), the all-day flag and
// the reminder with its type. A series hides it: its times are its rule's.
class CAppointmentDialogBar2 : public CEditDialogBar
{
    Q_OBJECT

public:
    explicit CAppointmentDialogBar2(QWidget* parent = nullptr);
    ~CAppointmentDialogBar2() override;

    // The first exchange towards the controls fills them, the reminder lists
    // included; later ones leave them as the user set them. Saving reads the
    // all-day flag, the reminder and its type back.
    void DoDataExchange(bool save);
    // Shows or hides (and enables or disables) the time fields.
    void ShowTimeFields(bool show);

    // The start and finish the fields give (seconds 0); invalid when a field
    // holds no valid value.
    COleDateTime FieldStart() const;
    COleDateTime FieldFinish() const;
    // The minutes of the selected reminder (-1 when none is selected).
    int SelectedReminderMinutes() const;
    bool IsEmailReminderSelected() const;

    QDateEdit* StartDateEdit() const { return m_startDate; }
    QTimeEdit* StartTimeEdit() const { return m_startTime; }
    QDateEdit* EndDateEdit() const { return m_endDate; }
    QTimeEdit* EndTimeEdit() const { return m_endTime; }
    QCheckBox* AllDayCheck() const { return m_allDayCheck; }
    QComboBox* ReminderList() const { return m_reminderList; }
    QComboBox* ReminderTypeList() const { return m_reminderTypeList; }

    bool m_allDay = false;
    int m_reminderMinutes = -1;
    bool m_emailReminder = false;
    COleDateTime m_start;
    COleDateTime m_finish;
    bool m_firstExchange = true;

protected:
    bool CreateControls(QWidget* form) override;
    bool OnInitBar() override;

private:
    QFrame* m_line = nullptr;
    QDateEdit* m_startDate = nullptr;
    QTimeEdit* m_startTime = nullptr;
    QDateEdit* m_endDate = nullptr;
    QTimeEdit* m_endTime = nullptr;
    QCheckBox* m_allDayCheck = nullptr;
    QComboBox* m_reminderList = nullptr;
    QComboBox* m_reminderTypeList = nullptr;
};
