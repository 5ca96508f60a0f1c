#pragma once

#include "platform/ui/planner/PlannerWidget.h"

#include <QtCore/QDate>

class QPagedPaintDevice;

// Prints the appointments of a storage over a range of days, one page after
// the other, in one of four styles:
//   Daily          a page a day: its all-day appointments, then its hours
//                  with the appointments side by side
//   Weekly Agenda  a page a week: a box a day listing its appointments
//   Monthly        a page a month: the weeks as rows of day cells
//   Two-fold       a page folded in two: a day on each half, as Daily
// What finds no room on a page (more appointments side by side than the
// columns hold, longer lists than a box holds) continues on the next page
// of the same day, week or month.
class CPlannerPrinter
{
public:
    // The styles have the numbers of the print type.
    enum Style : int { kDaily = 0, kWeeklyAgenda = 1, kMonthly = 2, kTwoFold = 3 };

    explicit CPlannerPrinter(const CAppointmentStorage& storage);
    // A printer of the planner's days, first day of the week, hours and colours.
    static CPlannerPrinter ForPlanner(const CPlannerWidget& planner, int style);

    int GetStyle() const { return m_style; }
    // Other numbers print Daily.
    void SetStyle(int style);
    void SetRange(const QDate& first, const QDate& last);
    QDate GetFirst() const { return m_first; }
    QDate GetLast() const { return m_last; }
    // 0 Sunday .. 6 Saturday.
    void SetFirstDayOfWeek(int day);
    // The hours a day prints at least (h.mm); its appointments widen them.
    void SetHours(double first, double last);
    void SetAppointmentColorProvider(CPlannerWidget::ColorProvider provider) { m_colorProvider = std::move(provider); }

    // Prints on the device and returns the number of pages; 0 when there is
    // nothing to print (no range) or the device cannot be painted on.
    int Print(QPagedPaintDevice& device) const;

    // The print preview, and printing through the print dialog (false when
    // the user cancels it).
    void ShowPreview(QWidget* parent) const;
    bool PrintWithDialog(QWidget* parent) const;

private:
    const CAppointmentStorage& m_storage;
    int m_style = kDaily;
    QDate m_first;
    QDate m_last;
    int m_firstDayOfWeek = 1;
    int m_hourFirst = 8 * 60;
    int m_hourLast = 18 * 60;
    CPlannerWidget::ColorProvider m_colorProvider;
};
