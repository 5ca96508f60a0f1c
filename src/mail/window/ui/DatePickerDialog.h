#pragma once

#include "platform/CString.h"
#include "platform/OleDateTime.h"

#include <QtWidgets/QDialog>

class QCalendarWidget;
class QLabel;
class QPushButton;

// The compose window's calendar: one month at a time, stepped with "<" and
// ">", and the chosen date on OK.
class CMailCalendarDialog : public QDialog
{
    Q_OBJECT

public:
    explicit CMailCalendarDialog(QWidget* parent = nullptr);

    // Shows the month of the date (its first day becomes the shown month).
    void ShowMonthOf(const QDate& date);
    void ShowPreviousMonth();
    void ShowNextMonth();

    COleDateTime GetShownMonth() const { return m_shownMonth; }
    COleDateTime GetChosenDate() const { return m_chosenDate; }
    QCalendarWidget* Calendar() const { return m_calendar; }
    CString MonthLabelText() const;

public Q_SLOTS:
    void accept() override;

private:
    void ShowMonth();

    COleDateTime m_shownMonth;
    COleDateTime m_chosenDate;
    // The calendar always has a date of its own; only one the user picked
    // counts as chosen.
    bool m_dateClicked = false;
    QCalendarWidget* m_calendar = nullptr;
    QLabel* m_monthLabel = nullptr;
};

// Runs the calendar; on OK text receives the chosen date as it is inserted
// into a message ("Sunday, December 14, 2026" in the user's language).
bool PickCalendarDateText(QWidget* parent, CString& text);
