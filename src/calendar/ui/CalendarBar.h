#pragma once

#include <QtCore/QDate>
#include <QtCore/QList>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class CMonthCalendarWidget;
class CPlannerOptions;
class QTableWidget;
class QTableWidgetItem;
class QTabWidget;

// The navigation bar's Calendar page: a month calendar ("Calendar View")
// whose selected days the planner shows, and the calendar sources
// ("Calendars": the program's own calendar, Google Calendar, Microsoft
// calendars) with a check box and a colour swatch each. Checking sources
// filters the planner, a click on a swatch picks the source's colour.
//
// The page tells the calendar view through the navigation bar it lives in:
// it posts UM_CALENDAR_SOURCES_CHANGED (wParam the mask of checked sources)
// and UM_CALENDAR_COLORS_CHANGED to it, and signals the chosen days.
class CCalendarBar : public QWidget
{
    Q_OBJECT

public:
    explicit CCalendarBar(QWidget* parent = nullptr);
    ~CCalendarBar() override;

    CMonthCalendarWidget* GetMonthCalendar() const { return m_calendar; }
    QTabWidget* GetTabs() const { return m_tabs; }
    QTableWidget* GetSourcesList() const { return m_sources; }
    QList<QDate> GetSelectedDays() const;

    // The first day of the week, week numbers and gradient of the month
    // calendar from the planner options, then the sources list again.
    void ApplyCalendarOptions(const CPlannerOptions& options);
    // Lists the available sources, checked as the mask says. When no listed
    // source is checked, all of them are, and the new mask is posted so the
    // view shows what the boxes say.
    void RebuildSourcesList();

    int GetSourceMask() const { return m_sourceMask; }
    // The view changed the mask itself (a sync shows every source): the
    // boxes follow, nothing is posted.
    void SetSourceMask(int mask);

    // Picks a colour starting at the initial one; none when cancelled.
    using ColorPicker = std::function<std::optional<QColor>(const QColor& initial, QWidget* parent)>;
    static void SetColorPickerForTesting(ColorPicker picker);

    // The first day of the week the month calendar takes for an option
    // (-1: the locale's), 0 Sunday .. 6 Saturday.
    static int FirstDayOfWeekFor(int option, const QLocale& locale);

Q_SIGNALS:
    // The user chose other days in the month calendar.
    void SelectedDaysChanged(const QList<QDate>& days);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void LayOut();
    void OnItemChanged(QTableWidgetItem* item);
    void OnCellClicked(int row, int column);
    void Post(int message, std::uintptr_t wParam = 0);
    int CheckedMask() const;

    QTabWidget* m_tabs = nullptr;
    CMonthCalendarWidget* m_calendar = nullptr;
    QTableWidget* m_sources = nullptr;
    int m_sourceMask = 7;
    bool m_updating = false;
};
