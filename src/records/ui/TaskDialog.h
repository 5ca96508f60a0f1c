#pragma once

#include "records/TaskStore.h"

#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QDialog>

class CTaskFormatBar;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QTextEdit;

// The "Complete" box: digits only, with up and down arrows that step within
// 0..100. Typing is not limited to that range, so a value above 100 reaches
// the dialog's check and its message.
class CPercentCompleteBox final : public QAbstractSpinBox
{
    Q_OBJECT

public:
    explicit CPercentCompleteBox(QWidget* parent = nullptr);

    QString Text() const;
    void SetText(const QString& text);

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;

protected:
    StepEnabled stepEnabled() const override;

private:
    int CurrentValue() const;
};

// One task or to-do item in a window of its own: several can be open at
// once beside the main window, each saving its own copy of the record.
// OK stores the task and closes the window; Cancel closes it unsaved.
class CTaskDialog final : public QDialog
{
    Q_OBJECT

public:
    CTaskDialog(const TaskRecord& task, QWidget* parent = nullptr);

    const TaskRecord& GetTask() const { return m_task; }
    QTextEdit* BodyEditor() const { return m_body; }
    CTaskFormatBar* FormatBar() const { return m_formatBar; }

    // OK: checks the input, stores the task, tells the main window and the
    // task lists, and closes; a failed check or save keeps the window open.
    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QComboBox* AddChoiceBox(TaskField field, int value, const char* objectName);
    void SetDate(const CString& text, QDateEdit* edit, QCheckBox* noDate);
    CString ReadDate(const QDateEdit* edit, const QCheckBox* noDate) const;

    TaskRecord m_task;
    QComboBox* m_type = nullptr;
    QComboBox* m_priority = nullptr;
    QComboBox* m_status = nullptr;
    QComboBox* m_category = nullptr;
    QLineEdit* m_subject = nullptr;
    QDateEdit* m_startDate = nullptr;
    QCheckBox* m_startNoDate = nullptr;
    QDateEdit* m_dueDate = nullptr;
    QCheckBox* m_dueNoDate = nullptr;
    CPercentCompleteBox* m_complete = nullptr;
    CTaskFormatBar* m_formatBar = nullptr;
    QTextEdit* m_body = nullptr;
};

// Opens the task in a new task window (unowned, with its own task-bar
// entry), centred over the parent; false when it cannot be made.
bool OpenTaskDialog(const TaskRecord& task, QWidget* parent);
