#pragma once

#include <QtWidgets/QDialog>

#include <array>
#include <memory>

class CPlannerRule;
class CRecurrenceRuleDlg;
class QDateEdit;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QTimeEdit;

// "Appointment Recurrence": the times, the pattern (one page per kind of
// rule) and the range of a recurring appointment. The dialog edits copies:
// after OK, GetRule is the edited rule of the chosen kind (the dialog's
// own; the caller copies it), or null when the user removed the recurrence.
class CRecurrenceDlg : public QDialog
{
    Q_OBJECT

public:
    // hasRule enables Remove Recurrence; hasExceptions asks before OK
    // drops the series' changed occurrences.
    CRecurrenceDlg(const CPlannerRule& rule, bool hasRule, bool hasExceptions, QWidget* parent = nullptr);
    ~CRecurrenceDlg() override;

    const CPlannerRule* GetRule() const;
    int GetCurrentType() const { return m_currentType; }
    int GetOccurrences() const { return m_occurrences; }

    // Shows the page of the type (1 daily .. 4 yearly), as its radio does.
    void ChoosePattern(int type);

    void accept() override;

private:
    void BuildControls();
    void InitFields(const CPlannerRule& rule);
    int DurationMinutes() const;
    void SetDurationMinutes(int minutes);
    void OnStartTimeOrDurationChanged();
    void OnEndTimeChanged();
    void OnEndAfterChosen();
    void OnEndByChosen();
    void OnNoEndChosen();
    void OnRemoveRecurrence();
    bool ReadOccurrences();

    std::array<std::unique_ptr<CPlannerRule>, 4> m_rules;
    std::array<CRecurrenceRuleDlg*, 4> m_pages{};
    std::array<QRadioButton*, 4> m_patternRadios{};
    int m_currentType = 1;
    CRecurrenceRuleDlg* m_shownPage = nullptr;
    int m_occurrences = 10;
    bool m_hasRule = false;
    bool m_hasExceptions = false;
    bool m_removed = false;
    bool m_updating = false;

    QTimeEdit* m_startTime = nullptr;
    QTimeEdit* m_endTime = nullptr;
    QSpinBox* m_durationDays = nullptr;
    QSpinBox* m_durationHours = nullptr;
    QSpinBox* m_durationMinutes = nullptr;
    QStackedWidget* m_pageStack = nullptr;
    QDateEdit* m_rangeStart = nullptr;
    QRadioButton* m_noEndRadio = nullptr;
    QRadioButton* m_endAfterRadio = nullptr;
    QLineEdit* m_occurrencesEdit = nullptr;
    QRadioButton* m_endByRadio = nullptr;
    QDateEdit* m_endDate = nullptr;
    QPushButton* m_removeButton = nullptr;
};
