#pragma once

#include <QtCore/QDate>
#include <QtWidgets/QWidget>

class CPlannerRule;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;

// One page of the recurrence dialog: the fields of one kind of pattern.
// Load shows a rule; Store writes the fields into that rule and fails,
// storing nothing, for a value out of range. Store is given the series'
// start date, or a null date when the page is only being left for another.
class CRecurrenceRuleDlg : public QWidget
{
    Q_OBJECT

public:
    explicit CRecurrenceRuleDlg(QWidget* parent = nullptr);
    ~CRecurrenceRuleDlg() override;

    virtual void LoadRule(CPlannerRule& rule);
    virtual bool StoreRule(const QDate& startDate);
    // The page's form number (0 for the base).
    virtual int GetTemplateId() const { return 0; }

protected:
    CPlannerRule* m_rule = nullptr;
};

class CRecurrenceRuleDailyDlg final : public CRecurrenceRuleDlg
{
    Q_OBJECT

public:
    explicit CRecurrenceRuleDailyDlg(QWidget* parent = nullptr);

    void LoadRule(CPlannerRule& rule) override;
    bool StoreRule(const QDate& startDate) override;
    int GetTemplateId() const override { return 182; }

private:
    QRadioButton* m_everyRadio = nullptr;
    QLineEdit* m_intervalEdit = nullptr;
    QRadioButton* m_weekdayRadio = nullptr;
};

class CRecurrenceRuleWeeklyDlg final : public CRecurrenceRuleDlg
{
    Q_OBJECT

public:
    explicit CRecurrenceRuleWeeklyDlg(QWidget* parent = nullptr);

    void LoadRule(CPlannerRule& rule) override;
    bool StoreRule(const QDate& startDate) override;
    int GetTemplateId() const override { return 184; }

private:
    QLineEdit* m_intervalEdit = nullptr;
    QCheckBox* m_days[7] = {};
};

class CRecurrenceRuleMonthlyDlg final : public CRecurrenceRuleDlg
{
    Q_OBJECT

public:
    explicit CRecurrenceRuleMonthlyDlg(QWidget* parent = nullptr);

    void LoadRule(CPlannerRule& rule) override;
    bool StoreRule(const QDate& startDate) override;
    int GetTemplateId() const override { return 183; }

private:
    void EnableOptionFields();

    QRadioButton* m_dayRadio = nullptr;
    QLineEdit* m_dayEdit = nullptr;
    QLineEdit* m_dayMonthsEdit = nullptr;
    QRadioButton* m_theRadio = nullptr;
    QComboBox* m_weekList = nullptr;
    QComboBox* m_dayTypeList = nullptr;
    QLineEdit* m_theMonthsEdit = nullptr;
};

class CRecurrenceRuleYearlyDlg final : public CRecurrenceRuleDlg
{
    Q_OBJECT

public:
    explicit CRecurrenceRuleYearlyDlg(QWidget* parent = nullptr);

    void LoadRule(CPlannerRule& rule) override;
    bool StoreRule(const QDate& startDate) override;
    int GetTemplateId() const override { return 185; }

private:
    void EnableOptionFields();

    QRadioButton* m_everyRadio = nullptr;
    QComboBox* m_monthList = nullptr;
    QLineEdit* m_dayEdit = nullptr;
    QRadioButton* m_theRadio = nullptr;
    QComboBox* m_weekList = nullptr;
    QComboBox* m_dayTypeList = nullptr;
    QComboBox* m_theMonthList = nullptr;
};
