#pragma once

#include "calendar/CalendarBookkeeping.h"
#include "calendar/CalendarStore.h"
#include "calendar/ui/CalendarPublic.h"
#include "core/ui/OrganizerView.h"
#include "platform/planner/AppointmentStorage.h"
#include "platform/ui/CommandRouting.h"
#include "platform/ui/WindowMessages.h"
#include "platform/ui/planner/PlannerTypes.h"

#include <QtCore/QDate>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QPointer>

#include <functional>
#include <vector>

class CAppointment;
class CCalendarBar;
class CPlannerTooltipCtrl;
class CPlannerWidget;
class QPagedPaintDevice;
class QStackedWidget;
class QStandardItemModel;
class QTableView;
struct TaskRecord;

// The calendar section of the main window: the planner over the calendar's
// appointments (day, work week, week, month and schedule layouts) and, in
// the same place, a flat list of all appointments, of a date range or an
// agenda with the task list's items.
//
// The view owns the appointment storage and the calendar store. The first
// activation (or the first entry point called) loads the calendar; from then
// on every change made in the planner or an editor window marks the linked
// Google and Microsoft events and posts one save, which runs from the
// view's message queue (any number of requests before it run one save).
// After a save the home dashboard is rebuilt.
class CCalendarPlannerView final : public COrganizerView, public ICommandTarget, public ICalendarViewEntries
{
    Q_OBJECT

public:
    explicit CCalendarPlannerView(CTavmoraOrganizerDoc* document, QWidget* parent = nullptr);
    ~CCalendarPlannerView() override;

    // The entry points of other areas.
    bool OpenAppointmentByEntry(const CString& entryId, const COleDateTime& start, const COleDateTime& finish) override;
    void NewAppointmentOnDate(const COleDateTime& date) override;
    void OnNewAppointment() override;
    int ShowAppointmentsInRange(const COleDateTime& from, const COleDateTime& to) override;
    int ShowAgenda(const COleDateTime& from, const COleDateTime& to) override;

    // A new appointment from a mail, now to an hour later, added and opened.
    bool CreateAppointmentFromMail(const CString& subject, const CString& memo);
    // The full list of the List command: every appointment, a series once.
    int OnListAllAppointments();
    // Leaves the list and shows the planner.
    void ShowPlanner();
    // Runs the first load once; false when it failed (then or before).
    bool EnsureCalendarLoaded();

    // COrganizerView
    void OnInitialUpdate() override;
    void OnUpdate(COrganizerView* sender, int hint) override;
    void ApplyPlannerOptions(const CPlannerOptions& options, bool redraw) override;
    void SetSourceMask(int mask) override;
    void OnCalendarColorsChanged() override;
    bool SaveArchiveFile(const CString& folder) override;
    void RefreshLayout() override;
    std::intptr_t OnHighlightRibbonListItem(int id, int index) override;
    const CCommandMap& GetCommandMap() const override { return m_commands; }

    // Opens the appointment of key (an occurrence asks first whether the
    // series is meant), or a new one at the planner's selection when key is
    // null; an appointment already open brings its window forward.
    void OpenAppointmentEditor(const PlannerKey* key, bool allDay, bool recurring);
    // Posts the deferred save (once while one is pending).
    void RequestSave();
    // The caption bar's text for the days shown.
    void UpdateCalendarCaption();
    // Both syncs, as their commands run them.
    void SyncGoogle();
    void SyncMicrosoft();
    // The print style the print dialog starts with for what the planner shows
    // (CPlannerPrinter's styles).
    int GetPrintPreselection() const;
    // Prints what the planner shows in that style on a device; the number of
    // pages.
    int PrintTo(QPagedPaintDevice& device, int style) const;
    // The context menu for a right-click at the hit (0: none); the date under
    // the cursor is remembered for Paste and Go to This Day where the menu
    // rows say so, also when no menu follows.
    int ContextMenuFor(const PlannerHitInfo& hit);

    CPlannerWidget* GetPlanner() const { return m_planner; }
    CAppointmentStorage& GetStorage() { return m_storage; }
    CCalendarStore& GetStore() { return m_store; }
    QTableView* GetResultsList() const { return m_resultsList; }
    bool IsListMode() const { return m_listMode; }
    bool IsLoaded() const { return m_store.IsLoaded(); }
    int GetSourceMask() const { return m_store.GetSourceMask(); }
    const COleDateTime& GetContextDate() const { return m_contextDate; }
    // The editor window open for an appointment key, or null.
    QWidget* FindEditorWindow(const PlannerKey& key) const;
    // Saves that ran (for the tests of the coalesced save).
    int GetSaveCount() const { return m_saveCount; }
    // Opens the row of the results list (as a double click does).
    void OnResultsItemDoubleClick(int row);
    // The row bookkeeping of the list: kind 0 appointment, 1 task, 2 to-do.
    const std::vector<int>& GetRowKinds() const { return m_rowKinds; }

    // The recurrence question (open: before opening, else before deleting);
    // tests answer it instead of the dialog. None restores the dialog.
    using RecurrenceQuestion = std::function<CalendarDeleteChoice(const CString& description, bool open)>;
    static void SetRecurrenceQuestionForTesting(RecurrenceQuestion question);

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildCommandMap();
    void BuildCommandUpdates();
    void ConnectPlanner();
    void InstallCalendarPage();
    void OnCalendarDaysSelected(const QList<QDate>& days);
    CCalendarBar* CalendarPage() const;
    void LinkMonthCalendar();
    bool LoadCalendarFromStorage();
    void OnSaveCalendar();
    void AfterSync(bool succeeded, const CString& result, quint64 revisionBefore);
    void ForceAllSources();
    void RebuildFromRows();
    void SetModified(bool modified = true);
    void ApplyOptionChange(bool updateViews);

    void OnPlannerDoubleClick(const PlannerHitInfo& hit);
    void OnPlannerKeyDown(int key);
    void OnPlannerContextMenu(const QPoint& globalPos, const PlannerHitInfo& hit);
    void OnPlannerTypeChanged();
    void OpenSelected();
    void DeleteSelected(bool closeEditors);
    void SetLayout(int type);
    void ToggleDrawFlags(int bits);
    void GotoDate();
    void GotoThisDay();
    void OnPrint();

    bool EnsureResultsList();
    void BeginList(const QStringList& titles);
    void AddListRow(const QStringList& cells, const CString& entryId, const COleDateTime& start,
                    const COleDateTime& finish, int kind, int taskId);
    void EndList(const std::vector<int>& widths);
    int ClientWidth() const;
    std::vector<std::unique_ptr<CPlannerAppointment>> QueryRange(const COleDateTime& from,
                                                                 const COleDateTime& to) const;
    bool FindTaskById(int id, TaskRecord& task, CString& error) const;

    quintptr EditorKey(const PlannerKey& key);
    bool IsDayColumnLayout() const;

    CAppointmentStorage m_storage;
    CCalendarBookkeepingObserver m_observer;
    CCalendarStore m_store;
    CCommandMap m_commands;
    CWindowMessageMap m_messages;

    QStackedWidget* m_stack = nullptr;
    CPlannerWidget* m_planner = nullptr;
    CPlannerTooltipCtrl* m_tooltip = nullptr;
    QTableView* m_resultsList = nullptr;
    QStandardItemModel* m_resultsModel = nullptr;

    COleDateTime m_contextDate;
    bool m_needsFirstLoad = true;
    bool m_listMode = false;
    bool m_savePending = false;
    int m_saveCount = 0;

    // The list's rows, one element per row that stands for an item.
    std::vector<CString> m_rowEntryIds;
    std::vector<COleDateTime> m_rowStarts;
    std::vector<COleDateTime> m_rowEnds;
    std::vector<int> m_rowKinds;
    std::vector<int> m_rowTaskIds;

    // Editor windows by a key that survives a rebuild of the storage.
    QHash<QString, quintptr> m_editorKeys;
    QHash<quintptr, QPointer<QWidget>> m_editors;
};

// The context menu for a right-click on a planner area in a layout; 0: none.
int CalendarContextMenuId(PlannerArea area, int layout);
// Whether a right-click on that area remembers the date under the cursor.
bool CalendarContextMenuKeepsDate(PlannerArea area, int layout);
