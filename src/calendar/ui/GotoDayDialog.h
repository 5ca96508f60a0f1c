#pragma once

#include "platform/OleDateTime.h"

#include <QtWidgets/QDialog>

class QComboBox;
class QDateEdit;

// "Go To Date": a date (with a drop-down calendar) and the panel to show it
// in. The calendar view opens it with the planner's date, view type and
// first day of the week, and after OK reads the date and view type.
class CGotoDayDialog : public QDialog
{
    Q_OBJECT

public:
    // firstDayOfWeek: 0 Sunday .. 6 Saturday.
    CGotoDayDialog(const COleDateTime& date, int viewType, int firstDayOfWeek, QWidget* parent = nullptr);

    COleDateTime GetDate() const { return m_date; }
    int GetViewType() const { return m_viewType; }
    // The row of the "Show in" list; -1 for none.
    int GetListIndex() const { return m_listIndex; }

    // The list rows and the view types they stand for (day, work week,
    // week, month, schedule); -1 for a type or row without the other.
    static int ListIndexOfViewType(int viewType);
    static int ViewTypeOfListIndex(int index);

    void accept() override;

private:
    COleDateTime m_date;
    int m_viewType;
    int m_listIndex;
    QDateEdit* m_dateField = nullptr;
    QComboBox* m_panels = nullptr;
};
