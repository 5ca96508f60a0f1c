#pragma once

#include <QtCore/QDate>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <set>
#include <vector>

class CAppointmentStorage;
class CPlannerWidget;
class QMimeData;

// A month calendar for the navigation pane: one month under the other as
// many as fit, a run of consecutive selected days (at most 35 by default),
// days that hold appointments of a linked planner in bold, and appointments
// dragged from that planner dropped on a day (moved there at the same time
// of day, through the planner's storage).
class CMonthCalendarWidget : public QWidget
{
    Q_OBJECT

public:
    explicit CMonthCalendarWidget(QWidget* parent = nullptr);
    ~CMonthCalendarWidget() override;

    // The planner whose appointments mark days and may be dropped here; null
    // unlinks. The planner's storage must outlive the planner.
    void SetPlanner(CPlannerWidget* planner);
    CPlannerWidget* GetPlanner() const { return m_planner; }

    // 0 Sunday .. 6 Saturday; other values are ignored.
    int GetFirstDayOfWeek() const { return m_firstDayOfWeek; }
    void SetFirstDayOfWeek(int day);
    bool IsShowWeekNumbers() const { return m_weekNumbers; }
    void SetShowWeekNumbers(bool show);
    bool IsGradientFill() const { return m_gradient; }
    void SetGradientFill(bool gradient);
    int GetMaxSelectedDays() const { return m_maxSelected; }
    void SetMaxSelectedDays(int days);
    void SetClock(std::function<QDate()> today);

    // Selects the days first to last (no more than the maximum from first)
    // and shows the month of first when it is not shown. Tells nobody.
    void SetSelection(const QDate& first, const QDate& last);
    std::vector<QDate> GetSelectedDays() const;
    // The first month shown (its first day), and moving it.
    QDate GetFirstShownMonth() const { return m_firstMonth; }
    void SetFirstShownMonth(const QDate& month);
    int GetShownMonthCount() const;

    // The day drawn at a point (a day of a neighbouring month too), and
    // where a day is drawn in the first month it shows in; invalid or empty
    // when there is none.
    QDate DayAt(const QPoint& point) const;
    QRect DayRect(const QDate& day) const;
    // Whether the day holds an appointment of the linked planner.
    bool IsDayBusy(const QDate& day) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // The user chose other days.
    void SelectionChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct Block
    {
        QDate month;
        QRect title;
        QRect previous; // the arrows, on the first block
        QRect next;
        QDate firstDay; // of the grid (six weeks)
        QRect grid;     // the day cells
    };
    std::vector<Block> Blocks() const;
    int CellWidth() const;
    int RowHeight() const;
    int TitleHeight() const;
    int WeekNumberWidth() const;
    void SelectRange(const QDate& anchor, const QDate& current);
    void Unlink();
    const std::set<QDate>& BusyDays() const;
    bool AcceptsDrop(const QMimeData* data, const QPoint& point) const;

    QPointer<CPlannerWidget> m_planner;
    CAppointmentStorage* m_storage = nullptr;
    int m_listenerId = 0;
    QMetaObject::Connection m_plannerGone;
    int m_firstDayOfWeek = 1;
    bool m_weekNumbers = true;
    bool m_gradient = false;
    int m_maxSelected = 35;
    std::function<QDate()> m_today;
    QDate m_firstMonth;
    QDate m_selectionFirst;
    QDate m_selectionLast;
    QDate m_anchor;
    bool m_selecting = false;
    bool m_selectionMoved = false;

    mutable std::set<QDate> m_busy;
    mutable quint64 m_busyRevision = ~quint64(0);
    mutable QDate m_busyFirst;
    mutable QDate m_busyLast;
};
