#pragma once

#include "platform/ui/planner/PlannerClockGlyphs.h"
#include "platform/ui/planner/PlannerTypes.h"

#include <QtWidgets/QAbstractScrollArea>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CPlannerWidget;
class QMimeData;
enum class PlannerRegion : std::uint8_t;
struct PlannerColors;
struct PlannerLayoutData;
struct PlannerPiece;

// Shows the tips of the planner's appointments when the planner's tooltip
// mode is kPlannerToolTipsProvider.
class IPlannerToolTipProvider
{
public:
    virtual ~IPlannerToolTipProvider() = default;
    // The mouse rests on an appointment (a copy, valid during the call);
    // title is the planner's own text for it (its times and subject).
    virtual void ShowPlannerToolTip(CPlannerWidget& planner, const QPoint& globalPos,
                                    const CPlannerAppointment& appointment, const QString& title) = 0;
    // The mouse rests where no appointment is.
    virtual void HidePlannerToolTip() = 0;
};

// The planner: the appointments of a storage in day, work week, week, month
// and schedule layouts. It queries and expands only the days it shows and
// keeps its layout until the storage, an option or its size changes.
//
// Every change a user makes goes through the storage, whose observer may
// refuse it: dragging an appointment moves or resizes it with one update
// (an occurrence of a series becomes an exception), Cut removes with the
// storage's delete question, Paste adds copies. The owner hears of
// selections, layout and date changes, double clicks, keys and context
// menus through the signals and decides what they open.
//
// Times are wall times (see PlannerTime.h): a slot selection ends one second
// before the slot boundary (10:00 to 10:29:59 for the 10:00 slot of a
// 30-minute scale), a day selection at 23:59:59.
class CPlannerWidget : public QAbstractScrollArea
{
    Q_OBJECT

public:
    explicit CPlannerWidget(CAppointmentStorage& storage, QWidget* parent = nullptr);
    ~CPlannerWidget() override;

    CAppointmentStorage& GetStorage() const { return m_storage; }

    // The layout (PlannerViewType). A number that names no layout changes
    // nothing and gives false.
    int GetType() const { return m_type; }
    bool SetType(int type, bool redraw = true);

    // The date the planner shows: the day layout shows it (and the days after
    // it when it shows several), the others the work week, week or month
    // around it. The selection becomes the slot of its time of day (a day in
    // the week and month layouts).
    COleDateTime GetDate() const { return m_date; }
    void SetDate(const COleDateTime& date, bool redraw = true);
    // Shows the days first to last: up to seven as day columns (Monday to
    // Friday as the work week), more as the weeks of the month layout that
    // hold them. The selection becomes those days.
    void SetDateInterval(const QDate& first, const QDate& last, bool redraw = true);
    QDate GetFirstVisibleDay() const;
    QDate GetLastVisibleDay() const;

    // The background colour (0x00BBGGRR; 0xFF000000 the look's own).
    std::uint32_t GetBackgroundColor() const { return m_backColor; }
    void SetBackgroundColor(std::uint32_t colorRef, bool redraw = true);
    // PlannerDrawFlag bits.
    int GetDrawFlags() const { return m_drawFlags; }
    void SetDrawFlags(int flags, bool redraw = true);
    // 0 Sunday .. 6 Saturday; other values are ignored.
    int GetFirstDayOfWeek() const { return m_firstDayOfWeek; }
    void SetFirstDayOfWeek(int day, bool redraw = true);
    // Hours as h.mm values (9.30 is half past nine). Working hours are shaded
    // apart on Monday to Friday; the day columns show the visible hours, the
    // last one included (0 to 23 shows the whole day).
    double GetWorkingHourFirst() const { return m_workFirst; }
    double GetWorkingHourLast() const { return m_workLast; }
    void SetWorkingHours(double first, double last, bool redraw = true);
    double GetVisibleHourFirst() const { return m_viewFirst; }
    double GetVisibleHourLast() const { return m_viewLast; }
    void SetVisibleHours(double first, double last, bool redraw = true);
    // Time scale code 0..6 (PlannerTimeScaleMinutes); others are ignored.
    int GetTimeScale() const { return m_timeScale; }
    void SetTimeScale(int code, bool redraw = true);
    // The week and month layouts each keep whether they show end times and
    // whether times are drawn as clocks; other layouts have neither.
    bool IsDrawTimeFinish(int type) const;
    void SetDrawTimeFinish(int type, bool draw, bool redraw = true);
    bool IsDrawTimeAsIcons(int type) const;
    void SetDrawTimeAsIcons(int type, bool draw, bool redraw = true);
    // Month layout: Saturday and Sunday share a column (when they stand
    // side by side in the week).
    bool IsCompressWeekend() const { return m_compressWeekend; }
    void SetCompressWeekend(bool compress, bool redraw = true);
    bool IsShowWeekNumbers() const { return m_weekNumbers; }
    void SetShowWeekNumbers(bool show, bool redraw = true);
    // A read-only planner selects, but moves, cuts and pastes nothing.
    bool IsReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool readOnly);
    // PlannerToolTipMode; the provider (not owned) serves mode 2.
    int GetToolTipMode() const { return m_toolTipMode; }
    void SetToolTipMode(int mode);
    void SetToolTipProvider(IPlannerToolTipProvider* provider) { m_toolTipProvider = provider; }

    // The colour of an appointment whose own background is automatic
    // (0x00BBGGRR; 0xFF000000 for the look's own). None: the look's own.
    using ColorProvider = std::function<std::uint32_t(const CPlannerAppointment&)>;
    void SetAppointmentColorProvider(ColorProvider provider);
    const ColorProvider& GetAppointmentColorProvider() const { return m_colorProvider; }
    // Makes the clocks of the week and month layouts; null: plain clocks.
    void SetClockGlyphsFactory(PlannerClockGlyphsFactory factory);
    // The classes Paste may create from the clipboard; none: nothing pastes.
    void SetArchiveClasses(std::vector<ArchiveClassInfo> classes) { m_archiveClasses = std::move(classes); }
    // What "now" is: today's caption, and the start of the day.
    void SetClock(std::function<COleDateTime()> clock);
    // The owner's colours changed (or anything else the storage does not
    // tell): query and lay out again.
    void Requery();

    // The selected time: slots, or whole days.
    COleDateTime GetSelectionStart() const;
    COleDateTime GetSelectionEnd() const;
    void SetSelection(const COleDateTime& start, const COleDateTime& end, bool redraw = true);

    // Selected appointments (a click selects one, Ctrl+click adds or removes).
    const std::vector<PlannerKey>& GetSelectedAppointments() const { return m_selectedKeys; }
    bool IsAppointmentSelected(const PlannerKey& key) const;
    void SelectAppointment(const PlannerKey& key, bool addToSelection);
    void ClearAppointmentSelection();
    // A copy of the appointment of a key (an occurrence as it shows); null
    // when there is none.
    std::unique_ptr<CPlannerAppointment> CopyAppointment(const PlannerKey& key) const;

    // What lies under a point of the viewport.
    PlannerHitInfo HitTest(const QPoint& point) const;
    // Where the parts lie now, in viewport coordinates; empty when not shown.
    QRect GetSlotRect(const COleDateTime& time) const;
    QRect GetDayCaptionRect(const QDate& date) const;
    QRect GetAllDayBandRect(const QDate& date) const;
    QRect GetDayCellRect(const QDate& date) const;
    QRect GetTimeBarRect() const;
    std::vector<QRect> GetMoreArrowRects(const QDate& date) const;
    std::vector<QRect> GetAppointmentRects(const PlannerKey& key) const;
    // Scrolls the day columns or the schedule so the time shows.
    void EnsureVisible(const COleDateTime& time);

    // The clipboard, in kPlannerAppointmentsMimeType.
    bool CanCopy() const { return !m_selectedKeys.empty(); }
    bool Copy();
    bool CanCut() const { return CanCopy() && !m_readOnly; }
    // Copies, then removes each selected appointment with the delete question.
    bool Cut();
    bool CanPaste() const;
    // Adds copies (without entry id or links) of the clipboard's
    // appointments. With a time of day in the day layouts and the schedule,
    // the earliest copy starts at at; otherwise on at's day at its own time.
    // The others keep their distance to it. An invalid at means the
    // selection's start. The copies are selected.
    bool Paste(const COleDateTime& at);

    // The data a drag of the appointments carries.
    std::unique_ptr<QMimeData> CreateMimeData(const std::vector<PlannerKey>& keys) const;
    // The keys of dragged data when it comes from this planner's storage.
    bool DecodeDraggedKeys(const QMimeData* mime, std::vector<PlannerKey>& keys) const;
    // Moves an appointment to a day at the same time of day, through the
    // storage (an occurrence becomes an exception). False when refused.
    bool MoveAppointmentToDay(const PlannerKey& key, const QDate& day);

Q_SIGNALS:
    void TypeChanged(int type);
    void DateChanged();
    void SelectionChanged();
    void AppointmentSelectionChanged();
    void DoubleClicked(const PlannerHitInfo& hit);
    // Every key pressed, before the planner moves its selection by it.
    void KeyPressed(int key, Qt::KeyboardModifiers modifiers);
    void ContextMenuRequested(const QPoint& globalPos, const PlannerHitInfo& hit);

protected:
    bool viewportEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent* event) override;

private:
    struct DragState;

    // The days shown, from the layout and date.
    std::vector<QDate> VisibleDays() const;
    QDate MonthShown() const;
    bool UsesDayColumns() const { return m_type == kPlannerViewDay || m_type == kPlannerViewWorkWeek; }
    bool SelectsSlots() const { return UsesDayColumns() || m_type == kPlannerViewSchedule; }
    int SlotSeconds() const;
    void LayoutChanged(bool redraw, bool scrollToWork = false);
    const PlannerLayoutData& EnsureLayout() const;
    void UpdateScrollBars() const;
    QRect ToViewport(const QRect& rect, PlannerRegion region) const;
    QRect ClipOf(PlannerRegion region) const;
    std::vector<QRect> ColumnArrows(const PlannerLayoutData& layout, std::size_t day, bool& up, bool& down) const;
    qint64 SlotStartAt(const PlannerLayoutData& layout, int dayIndex, int contentY) const;
    qint64 ScheduleTimeAt(const PlannerLayoutData& layout, int contentX) const;
    const PlannerPiece* PieceAt(const PlannerLayoutData& layout, const QPoint& point) const;

    void SelectUnits(qint64 anchor, qint64 current, bool inBand);
    void SelectDateUnit(const COleDateTime& time);
    void MoveSelection(int key, bool extend);
    void StepDate(int direction);
    void ScrollToWorkingHours();
    void ClickMoreArrow(const PlannerHitInfo& hit, const QPoint& point);
    bool CommitTimes(const PlannerKey& key, qint64 start, qint64 finish);
    void UpdateDrag(const QPoint& point);
    void StartExternalDrag();
    void ShowToolTipAt(const QPoint& point, const QPoint& globalPos);
    void DropVanishedSelection();

    void PaintDayColumns(QPainter& painter, const PlannerLayoutData& layout, const PlannerColors& colors) const;
    void PaintCells(QPainter& painter, const PlannerLayoutData& layout, const PlannerColors& colors) const;
    void PaintSchedule(QPainter& painter, const PlannerLayoutData& layout, const PlannerColors& colors) const;
    void PaintPiece(QPainter& painter, const PlannerLayoutData& layout, const PlannerPiece& piece,
                    const PlannerColors& colors) const;
    bool IsWorkingTime(const QDate& day, int minute) const;
    bool IsSelectedSpan(qint64 begin, qint64 end) const;
    CPlannerClockGlyphs* Clocks() const;

    CAppointmentStorage& m_storage;
    int m_listenerId = 0;
    int m_type = kPlannerViewDay;
    int m_dayCount = 1;
    COleDateTime m_date;
    QDate m_intervalFirst; // the month layout shows the weeks of this interval
    QDate m_intervalLast;
    std::uint32_t m_backColor = 0xFF000000;
    int m_drawFlags = 0;
    int m_firstDayOfWeek = 1;
    double m_workFirst = 9.0;
    double m_workLast = 18.0;
    double m_viewFirst = 0.0;
    double m_viewLast = 23.0;
    int m_timeScale = 1;
    bool m_weekTimeFinish = true;
    bool m_weekTimeIcons = false;
    bool m_monthTimeFinish = false;
    bool m_monthTimeIcons = false;
    bool m_compressWeekend = false;
    bool m_weekNumbers = false;
    bool m_readOnly = false;
    int m_toolTipMode = kPlannerToolTipsPlain;
    IPlannerToolTipProvider* m_toolTipProvider = nullptr;
    ColorProvider m_colorProvider;
    PlannerClockGlyphsFactory m_clockFactory;
    std::vector<ArchiveClassInfo> m_archiveClasses;
    std::function<COleDateTime()> m_clock;

    // The selected time, in wall seconds, end included; none when start > end.
    qint64 m_selectionStart = 0;
    qint64 m_selectionEnd = -1;
    qint64 m_selectionAnchor = 0;
    bool m_selectionInBand = false;
    std::vector<PlannerKey> m_selectedKeys;

    std::unique_ptr<DragState> m_drag;

    // The layout and what it was made from.
    mutable std::unique_ptr<PlannerLayoutData> m_layout;
    mutable bool m_layoutDirty = true;
    mutable quint64 m_layoutRevision = 0;
    mutable bool m_scrollToWork = true;
    mutable std::unique_ptr<CPlannerClockGlyphs> m_clocks;
    mutable qreal m_clocksRatio = 0.0;
};
