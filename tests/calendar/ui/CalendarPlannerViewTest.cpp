/*
 * Runs the calendar view against a real database and checks what it shows, what it stores and what
 * it queues for deletion at Google and Microsoft. A change to the view's storage is saved by a
 * posted event, so tests make the change, call Settle and then read the table through a separate
 * SQL query. Rows can also be planted behind the view; its store must then reload them, and a
 * change of the source mask rebuilds the planner from them. Editor windows are found among the
 * application's top-level widgets. The context menu and caption tests need no view and call plain
 * functions.
 */
#include "calendar/ui/CalendarPlannerView.h"

#include "PlannerTestSupport.h"
#include "calendar/Appointment.h"
#include "calendar/CalendarCaption.h"
#include "calendar/CalendarDatabase.h"
#include "calendar/CalendarSources.h"
#include "calendar/GoogleCalendarCache.h"
#include "calendar/MicrosoftCalendarTracking.h"
#include "calendar/SyncRemovalGuard.h"
#include "calendar/ui/AppointmentFrame.h"
#include "calendar/ui/CalendarCommandIds.h"
#include "core/PlannerOptions.h"
#include "core/ui/OrganizerContextMenus.h"
#include "platform/ui/planner/PlannerPrinter.h"
#include "platform/ui/planner/PlannerWidget.h"
#include "records/TaskStore.h"
#include "support/FakeOrganizerHost.h"
#include "support/ScopedTimeZone.h"
#include "support/SqliteShell.h"
#include "support/TestEnvironment.h"

#include <QtCore/QFile>
#include <QtGui/QPdfWriter>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTableView>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

namespace {

// Queries the database file directly, so a check sees what was really written and not what the
// view still holds in memory. Columns come back joined by a bar and rows by a line break, as in
// "EDIT|After|0\nKEEP|Kept|0".
std::string CalendarViewTestShell(const QString& sql)
{
    return QuerySqliteShell(GetCalendarDatabasePath().q(), sql);
}

// Finds the editors without help from the view. A window that is closed but not yet deleted is
// hidden and does not count. The pointers are borrowed, so they must not be used after a frame has
// closed itself.
std::vector<CAppointmentFrame*> CalendarViewTestFrames()
{
    std::vector<CAppointmentFrame*> frames;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* frame = qobject_cast<CAppointmentFrame*>(widget); frame && frame->isVisible())
            frames.push_back(frame);
    return frames;
}

// Opens a cache of its own, so it reads the stored queue and not the state of an object in the
// view. If Open fails, the load is skipped, the test is marked as failed and the set comes back
// empty.
std::set<CString> CalendarViewTestGoogleQueue()
{
    CGoogleCalendarCache cache;
    CString error;
    std::set<CString> ids;
    EXPECT_TRUE(cache.Open(error) && cache.LoadPendingGoogleDeletions(ids, error)) << error.ToStdString();
    return ids;
}

std::set<CString> CalendarViewTestMicrosoftQueue()
{
    std::set<CString> ids;
    CString error;
    EXPECT_TRUE(LoadMicrosoftDeletedEventIds(ids, error)) << error.ToStdString();
    return ids;
}

// Builds a row that lasts one hour and has no link to a service, so it belongs to the local
// calendar until a test sets an id. The three colours are set to automatic explicitly, cast
// because the fields are plain integers.
CalendarEntry CalendarViewTestRow(const QString& id, const COleDateTime& start, const QString& subject)
{
    CalendarEntry row;
    row.entryId = CString(id);
    row.start = start;
    row.finish = start + COleDateTimeSpan(0, 1, 0, 0);
    row.description = CString(subject);
    row.backgroundColor = static_cast<int>(CPlannerAppointment::kAutomaticColor);
    row.foregroundColor = static_cast<int>(CPlannerAppointment::kAutomaticColor);
    row.durationColor = static_cast<int>(CPlannerAppointment::kAutomaticColor);
    return row;
}

// A calendar view over the test's database, without a main window: a fake
// host takes the caption and the navigation page. Berlin time, US English.
class CalendarPlannerViewTest : public ::testing::Test
{
protected:
    CalendarPlannerViewTest() : m_zone("Europe/Berlin")
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    // The order matters. Editor windows go first, while the view that opened them still exists,
    // then the view, and then the navigation pages, which the host holds as bare pointers. The
    // question hook, the planner options and the locale are shared by the whole process and would
    // leak into the next test.
    ~CalendarPlannerViewTest() override
    {
        for (CAppointmentFrame* frame : CalendarViewTestFrames())
            delete frame;
        m_view.reset();
        for (const auto& [mode, page] : m_host.pages)
            delete page;
        CCalendarPlannerView::SetRecurrenceQuestionForTesting({});
        GetPlannerOptions() = CPlannerOptions();
        QLocale::setDefault(QLocale::c());
    }

    // The new view is built before the assignment destroys the old one, so for a moment both
    // exist. A test that needs the first view gone before the second reads the database must reset
    // m_view itself.
    CCalendarPlannerView& MakeView(bool load = true)
    {
        m_view = std::make_unique<CCalendarPlannerView>(nullptr);
        m_view->SetHost(&m_host);
        m_view->resize(1000, 600);
        if (load) {
            EXPECT_TRUE(m_view->EnsureCalendarLoaded());
        }
        return *m_view;
    }

    // Runs the posted saves.
    void Settle() { QCoreApplication::sendPostedEvents(m_view.get()); }

    // Needs a view from MakeView. The series starts on Monday 2 March 2026 and its times are
    // minutes after midnight, so 9 * 60 is nine o'clock. Both ids are set before Add takes the
    // object over. Settle runs the save that Add causes, so a save count read afterwards starts
    // from a quiet state.
    CString AddSeries(const wchar_t* entryId, const wchar_t* googleId)
    {
        auto series = PlannerTestWeeklySeries(QDate(2026, 3, 2), 0x1F, 9 * 60, 10 * 60, QStringLiteral("Stand-up"));
        series->SetEntryId(CString(entryId));
        series->SetExternalEventId(CString(googleId));
        const CString id = m_view->GetStorage().Add(std::move(series));
        Settle();
        return id;
    }

    ScopedTimeZone m_zone;
    CFakeOrganizerHost m_host;
    std::unique_ptr<CCalendarPlannerView> m_view;
};

TEST_F(CalendarPlannerViewTest, TheFirstLoadTakesRowsMovesAnOldBlobAndSurvivesAnUnreadableOne)
{
    // An old calendar of two appointments, as one archive.
    CAppointmentStorage oldPlanner(&NewCalendarEntryId);
    CCalendarStore oldStore(oldPlanner);
    oldPlanner.Add(PlannerTestAppointment(COleDateTime(2026, 3, 2, 9, 0, 0), COleDateTime(2026, 3, 2, 10, 0, 0),
                                          QStringLiteral("Dentist")));
    oldPlanner.Add(PlannerTestAppointment(COleDateTime(2026, 3, 3, 9, 0, 0), COleDateTime(2026, 3, 3, 10, 0, 0),
                                          QStringLiteral("Lunch")));
    // The blob is written as upper-case hex because SQLite's hex() answers in upper case and the
    // backup is compared as text.
    const QString oldBlob = QString::fromLatin1(oldStore.StorePlannerArchive().toHex().toUpper());
    const QString garbage = QStringLiteral("0000000001000500");

    // In all four cases the planted state decides the result. A readable blob of two appointments
    // ends as two rows plus a backup of the blob; an unreadable one ends as no rows, the same kind
    // of backup and a notice. An empty backup string means that the backup table has no row.
    const struct
    {
        const char* name;
        QString plantSql; // run on the database before the view loads
        bool rowsFirst;   // rows saved through the store before
        std::size_t appointments;
        std::string storedRows;
        std::string backup;
        bool notice;
    } cases[] = {
        {"new database", {}, false, 0, "0", "", false},
        {"old blob", QStringLiteral("INSERT INTO calendar_state(id, data) VALUES (1, X'%1');").arg(oldBlob), false, 2,
         "2", oldBlob.toStdString(), false},
        {"unreadable blob", QStringLiteral("INSERT INTO calendar_state(id, data) VALUES (1, X'%1');").arg(garbage),
         false, 0, "0", garbage.toStdString(), true},
        {"rows", {}, true, 1, "1", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The view must let go of the database before its files are removed. The -wal and -shm
        // files go too, since SQLite could otherwise replay an old log into the new database.
        m_view.reset();
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(GetCalendarDatabasePath().q() + QLatin1String(suffix));
        bool marker = false;
        CString error;
        ASSERT_TRUE(HasCalendarRowStorage(marker, error)) << error.ToStdString(); // makes the tables
        if (!c.plantSql.isEmpty())
            CalendarViewTestShell(c.plantSql);
        if (c.rowsFirst) {
            ASSERT_TRUE(
                SaveCalendarEntries({CalendarViewTestRow(QStringLiteral("ROW-1"), COleDateTime(2026, 3, 2, 8, 0, 0),
                                                         QStringLiteral("Stored"))},
                                    error));
        }
        // Drops earlier prompts, so what Taken returns below comes from this load.
        TestPrompter().Clear();
        MakeView();
        Settle();
        EXPECT_EQ(m_view->GetStorage().Count(), c.appointments);
        ASSERT_TRUE(HasCalendarRowStorage(marker, error));
        // The marker is set after each of the four loads, even when the blob could not be read.
        EXPECT_TRUE(marker);
        EXPECT_EQ(CalendarViewTestShell(QStringLiteral("SELECT count(*) FROM calendar_entries;")), c.storedRows);
        EXPECT_EQ(CalendarViewTestShell(QStringLiteral("SELECT hex(data) FROM calendar_state_backup;")), c.backup);
        const auto shown = TestPrompter().Taken();
        // The size is asserted before front() is used, because the list is empty in the three
        // cases without a notice.
        ASSERT_EQ(shown.size(), c.notice ? 1u : 0u);
        if (c.notice) {
            EXPECT_NE(shown.front().request.text.Find(CString(L"calendar_state_backup inside")), -1);
        }
        EXPECT_TRUE(m_view->IsLoaded());
    }
}

TEST_F(CalendarPlannerViewTest, ARebuildOfTwoThousandRowsWritesTheTableOnce)
{
    CCalendarPlannerView& view = MakeView();
    std::vector<CalendarEntry> rows;
    // Ten rows share a day: i / 10 runs from 0 to 199, so the rows cover 200 days from 1 January
    // to 19 July 2026. The padding makes ids such as ROW-0007 equally long.
    for (int i = 0; i < 2000; ++i)
        rows.push_back(CalendarViewTestRow(QStringLiteral("ROW-%1").arg(i, 4, 10, QLatin1Char('0')),
                                           COleDateTime(2026, 1, 1, 8, 0, 0) + COleDateTimeSpan(i / 10, 0, 0, 0),
                                           QStringLiteral("Row %1").arg(i)));
    CString error;
    ASSERT_TRUE(SaveCalendarEntries(rows, error));
    // The rows were saved past the view, so its store has to read them again. Without this the
    // rebuild below would work from the old, empty list.
    ASSERT_TRUE(view.GetStore().ReloadStoredEntries(error));
    const int savesBefore = view.GetSaveCount();

    view.SetSourceMask(kCalendarSourceLocal | kCalendarSourceGoogle);
    EXPECT_EQ(view.GetStorage().Count(), 2000u);
    Settle();
    // The rebuild puts 2000 appointments into the storage. If each one caused its own save, the
    // count would rise by 2000; it rises by one.
    EXPECT_EQ(view.GetSaveCount(), savesBefore + 1);
    EXPECT_EQ(CalendarViewTestShell(QStringLiteral("SELECT count(*) FROM calendar_entries;")), "2000");
}

TEST_F(CalendarPlannerViewTest, AnEditADeleteAndAnAddedSeriesEachReachTheStoreAndSurviveAReopen)
{
    CString error;
    ASSERT_TRUE(SaveCalendarEntries(
        {CalendarViewTestRow(QStringLiteral("KEEP"), COleDateTime(2026, 3, 2, 8, 0, 0), QStringLiteral("Kept")),
         CalendarViewTestRow(QStringLiteral("EDIT"), COleDateTime(2026, 3, 3, 8, 0, 0), QStringLiteral("Before")),
         CalendarViewTestRow(QStringLiteral("GONE"), COleDateTime(2026, 3, 4, 8, 0, 0), QStringLiteral("Gone"))},
        error));
    CCalendarPlannerView& view = MakeView();
    Settle();
    // Orders by id so that the text is predictable. The last column is 1 for a row with recurrence
    // data and 0 for a single appointment.
    const auto stored = [] {
        return CalendarViewTestShell(QStringLiteral("SELECT entry_id, description, recurrence_data IS NOT NULL FROM "
                                                    "calendar_entries ORDER BY entry_id;"));
    };

    // Find gives access to the stored appointment itself, so the change is made on a clone and
    // handed in through Update, which is what leads to the save.
    auto edited = view.GetStorage().Find(CString(L"EDIT"))->Clone();
    edited->SetDescription(CString(L"After"));
    ASSERT_TRUE(view.GetStorage().Update(PlannerKey::Of(CString(L"EDIT")), *edited));
    Settle();
    EXPECT_EQ(stored(), "EDIT|After|0\nGONE|Gone|0\nKEEP|Kept|0");
    ASSERT_TRUE(view.GetStorage().Remove(PlannerKey::Of(CString(L"GONE")), CAppointmentStorage::RemoveMode::Full));
    Settle();
    EXPECT_EQ(stored(), "EDIT|After|0\nKEEP|Kept|0");
    AddSeries(L"SERIES", L"");
    EXPECT_EQ(stored(), "EDIT|After|0\nKEEP|Kept|0\nSERIES|Stand-up|1");
    // Taken before the first view goes, to be compared with the archive of the reopened calendar.
    // The comparison at the end is of the sizes, not of the bytes.
    const QByteArray archive = view.GetStore().StorePlannerArchive();

    m_view.reset();
    CCalendarPlannerView& reopened = MakeView();
    // Sorted before comparing, so the test does not depend on the order in which the storage lists
    // its entries.
    std::vector<CString> ids = reopened.GetStorage().EntryIds();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<CString>{CString(L"EDIT"), CString(L"KEEP"), CString(L"SERIES")}));
    EXPECT_EQ(reopened.GetStorage().Find(CString(L"EDIT"))->GetDescription(), CString(L"After"));
    const CPlannerAppointment* series = reopened.GetStorage().Find(CString(L"SERIES"));
    ASSERT_NE(series, nullptr);
    EXPECT_TRUE(series->IsRecurrenceMaster());
    EXPECT_EQ(reopened.GetStore().StorePlannerArchive().size(), archive.size());
}

TEST_F(CalendarPlannerViewTest, DeletingAnOccurrenceQueuesOnlyWhatLeavesTheServices)
{
    // Removing one occurrence changes the series, so it is saved, but nothing is queued because
    // the series itself remains. Removing the series does both. Cancel leaves the storage, the
    // save count and the queues as they were.
    const struct
    {
        CalendarDeleteChoice answer;
        bool seriesStays;
        bool saves;
        bool queued;
    } answers[] = {
        {CalendarDeleteChoice::Occurrence, true, true, false},
        {CalendarDeleteChoice::Series, false, true, true},
        {CalendarDeleteChoice::Cancel, true, false, false},
    };
    // The two services are linked in different ways. Google's id is stored beside the entry id,
    // while Microsoft's is the part of the entry id after the prefix: microsoft-calendar:ms-series
    // is queued as ms-series.
    const struct
    {
        const wchar_t* entryId;
        const wchar_t* googleId;
        bool google;
    } series[] = {
        {L"LOCAL-SERIES", L"g-series", true},
        {L"microsoft-calendar:ms-series", L"", false},
    };
    for (const auto& link : series) {
        for (const auto& a : answers) {
            SCOPED_TRACE(static_cast<int>(a.answer));
            SCOPED_TRACE(link.google ? "Google" : "Microsoft");
            // Each of the six runs starts from a fresh view over an empty table; otherwise the
            // series of the run before would be loaded again under the same id.
            m_view.reset();
            CString cleared;
            ASSERT_TRUE(SaveCalendarEntries({}, cleared));
            MakeView();
            const CString id = AddSeries(link.entryId, link.googleId);
            const int saves = m_view->GetSaveCount();
            // The hook serves two questions, told apart by the flag. Opening is answered with
            // Cancel, so the chosen answer can act through the deletion question and nowhere else.
            CCalendarPlannerView::SetRecurrenceQuestionForTesting(
                [&](const CString&, bool open) { return open ? CalendarDeleteChoice::Cancel : a.answer; });

            // 4 March 2026 is a Wednesday on which the series takes place. The return value is
            // left aside; the result is read from the storage, the save count and the queues.
            m_view->GetStorage().Remove(PlannerKey::Occurrence(id, QDate(2026, 3, 4)),
                                        CAppointmentStorage::RemoveMode::Full);
            Settle();
            EXPECT_EQ(m_view->GetStorage().Find(id) != nullptr, a.seriesStays);
            EXPECT_EQ(m_view->GetSaveCount(), saves + (a.saves ? 1 : 0));
            const std::set<CString> expectGoogle =
                a.queued && link.google ? std::set<CString>{CString(L"g-series")} : std::set<CString>{};
            const std::set<CString> expectMicrosoft =
                a.queued && !link.google ? std::set<CString>{CString(L"ms-series")} : std::set<CString>{};
            // Both queues are compared in each run, so an id that lands in the wrong service's
            // queue fails the test too.
            EXPECT_EQ(CalendarViewTestGoogleQueue(), expectGoogle);
            EXPECT_EQ(CalendarViewTestMicrosoftQueue(), expectMicrosoft);
            CString error;
            CGoogleCalendarCache cache;
            ASSERT_TRUE(cache.Open(error));
            // The queues live in the database and are not emptied with the entries, so both ids
            // are taken out before the next run. In four of the six runs neither was queued, which
            // is why the results are not checked.
            cache.RemovePendingGoogleDeletion(CString(L"g-series"), error);
            RemoveMicrosoftDeletedEvent(CString(L"ms-series"), error);
        }
    }

    // A removal the sync makes itself queues nothing.
    MakeView();
    // This series is linked to both services, so one removal tests both queues.
    const CString id = AddSeries(L"microsoft-calendar:ms-guarded", L"g-guarded");
    {
        // The guard works for as long as it is in scope, so the removal has to stand inside this
        // block. Though named for Google, it is expected to keep the Microsoft queue empty as
        // well.
        CGoogleSyncRemovalGuard guard;
        EXPECT_TRUE(m_view->GetStorage().Remove(PlannerKey::Of(id), CAppointmentStorage::RemoveMode::Full));
    }
    EXPECT_TRUE(CalendarViewTestGoogleQueue().empty());
    EXPECT_TRUE(CalendarViewTestMicrosoftQueue().empty());
}

TEST_F(CalendarPlannerViewTest, AMonthSelectionOfOneDayStartsAnHourAtWorkAndOfThreeDaysAnAllDayEvent)
{
    // The options are set before the view is made, as the view takes its first layout from them.
    // With 8.30 as the first hour the new appointment starts at 8:00, so the part after the point
    // is not used.
    GetPlannerOptions().m_hourFirst = 8.30;
    GetPlannerOptions().m_type = kPlannerViewMonth;
    CCalendarPlannerView& view = MakeView();
    ASSERT_EQ(view.GetPlanner()->GetType(), kPlannerViewMonth);
    const struct
    {
        QDate last;
        bool allDay;
        COleDateTime start;
        COleDateTime finish;
    } cases[] = {
        {QDate(2026, 3, 10), false, COleDateTime(2026, 3, 10, 8, 0, 0), COleDateTime(2026, 3, 10, 9, 0, 0)},
        {QDate(2026, 3, 12), true, COleDateTime(2026, 3, 10, 0, 0, 0), COleDateTime(2026, 3, 12, 23, 59, 59)},
    };
    for (const auto& c : cases) {
        // Both selections begin on 10 March at midnight and end at 23:59:59 on the last day. One
        // selected day gives 8:00 to 9:00 and three days give an all-day event from the 10th.
        view.GetPlanner()->SetSelection(COleDateTime(2026, 3, 10, 0, 0, 0),
                                        COleDateTime::FromDate(c.last) + COleDateTimeSpan(0, 23, 59, 59));
        view.GetCommandMap().Execute(ID_CALENDAR_NEW_APPOINTMENT);
        const std::vector<CAppointmentFrame*> frames = CalendarViewTestFrames();
        ASSERT_EQ(frames.size(), 1u);
        const AppointmentEditorFields fields = frames.front()->CollectFields();
        EXPECT_EQ(fields.allDay, c.allDay);
        EXPECT_EQ(fields.start, c.start);
        if (!c.allDay) {
            EXPECT_EQ(fields.finish, c.finish);
        }
        // The window is freed before the next selection, which again expects exactly one open
        // editor.
        delete frames.front();
    }
}

TEST_F(CalendarPlannerViewTest, OpeningByEntryFindsAppointmentsOccurrencesAndHiddenRowsOnce)
{
    CCalendarPlannerView& view = MakeView();
    const COleDateTime eleven(2026, 3, 5, 11, 0, 0);
    const COleDateTime noon(2026, 3, 5, 12, 0, 0);
    auto single = PlannerTestAppointment(eleven, noon, QStringLiteral("Review"));
    single->SetEntryId(CString(L"SINGLE-1"));
    view.GetStorage().Add(std::move(single));
    const CString series = AddSeries(L"SERIES-1", L"");
    // A Google row the planner does not show while Google is hidden.
    CString error;
    // Saving first makes the store's entries include the single appointment and the series.
    // SaveCalendarEntries replaces the whole table, so the hidden row is added to that list;
    // saving it alone would drop the other two.
    ASSERT_TRUE(view.GetStore().SaveCalendarToStorage(error));
    std::vector<CalendarEntry> rows = view.GetStore().GetEntries();
    CalendarEntry hidden = CalendarViewTestRow(QStringLiteral("HIDDEN-1"), COleDateTime(2026, 3, 6, 14, 0, 0),
                                               QStringLiteral("Google call"));
    hidden.googleEventId = CString(L"g-hidden");
    rows.push_back(hidden);
    ASSERT_TRUE(SaveCalendarEntries(rows, error));
    ASSERT_TRUE(view.GetStore().ReloadStoredEntries(error));
    view.SetSourceMask(kCalendarSourceLocal);
    Settle();
    // Opening a day of a series raises the question whether the day or the series is meant.
    // Answering with the occurrence is what makes the third case open 4 March.
    CCalendarPlannerView::SetRecurrenceQuestionForTesting(
        [](const CString&, bool) { return CalendarDeleteChoice::Occurrence; });

    // The id is matched without regard to case, so single-1 finds SINGLE-1. An empty id falls back
    // to the times, here 11:00 to 12:00. For a series the start picks the day. A default
    // COleDateTime means that no time is given.
    const struct
    {
        const wchar_t* entryId;
        COleDateTime start;
        COleDateTime finish;
        bool found;
        PlannerKey opened;
    } cases[] = {
        {L"single-1", COleDateTime(), COleDateTime(), true, PlannerKey::Of(CString(L"SINGLE-1"))},
        {L"", eleven, noon, true, PlannerKey::Of(CString(L"SINGLE-1"))},
        {L"SERIES-1", COleDateTime(2026, 3, 4, 9, 0, 0), COleDateTime(2026, 3, 4, 10, 0, 0), true,
         PlannerKey::Occurrence(series, QDate(2026, 3, 4))},
        {L"HIDDEN-1", COleDateTime(), COleDateTime(), true, PlannerKey::Of(CString(L"HIDDEN-1"))},
        {L"NOWHERE", COleDateTime(), COleDateTime(), false, PlannerKey()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(CString(c.entryId).ToStdString());
        const std::size_t count = view.GetStorage().Count();
        EXPECT_EQ(view.OpenAppointmentByEntry(CString(c.entryId), c.start, c.finish), c.found);
        if (!c.found) {
            // A failed search must not leave anything behind in the storage.
            EXPECT_EQ(view.GetStorage().Count(), count);
            continue;
        }
        // The editor is looked up by the key it should have been opened for, so opening the right
        // series on the wrong day is caught as well.
        QWidget* window = view.FindEditorWindow(c.opened);
        ASSERT_NE(window, nullptr);
        const std::size_t open = CalendarViewTestFrames().size();
        // A second open brings the same window.
        EXPECT_TRUE(view.OpenAppointmentByEntry(CString(c.entryId), c.start, c.finish));
        EXPECT_EQ(CalendarViewTestFrames().size(), open);
        EXPECT_EQ(view.FindEditorWindow(c.opened), window);
    }
}

TEST_F(CalendarPlannerViewTest, AnEditOpenAcrossARebuildLandsAfterSaveAndClose)
{
    CCalendarPlannerView& view = MakeView();
    auto single = PlannerTestAppointment(COleDateTime(2026, 3, 5, 9, 0, 0), COleDateTime(2026, 3, 5, 10, 0, 0),
                                         QStringLiteral("Dentist"));
    single->SetEntryId(CString(L"DENTIST"));
    view.GetStorage().Add(std::move(single));
    Settle();
    ASSERT_TRUE(view.OpenAppointmentByEntry(CString(L"DENTIST"), COleDateTime(), COleDateTime()));
    // Save and Close ends the window, and a QPointer turns null when its object is deleted, where
    // a bare pointer would dangle.
    QPointer<CAppointmentFrame> frame = CalendarViewTestFrames().front();

    // The rebuild frees every appointment the window was opened on.
    view.SetSourceMask(kCalendarSourceLocal);
    view.SetSourceMask(kCalendarSourceAll);
    Settle();
    // The appointment behind this window has been replaced by now, so the edit can reach the
    // calendar only if the current one is found again by its entry.
    frame->GetBar1()->SummaryEdit()->setText(QStringLiteral("Dentist, moved"));
    frame->GetCommandRouter()->Execute(ID_APPOINTMENT_SAVE_CLOSE);
    Settle();
    // Looks in the storage first and then in the table: the command must change the appointment,
    // and the save it posts must have run in Settle.
    ASSERT_NE(view.GetStorage().Find(CString(L"DENTIST")), nullptr);
    EXPECT_EQ(view.GetStorage().Find(CString(L"DENTIST"))->GetDescription(), CString(L"Dentist, moved"));
    EXPECT_EQ(
        CalendarViewTestShell(QStringLiteral("SELECT description FROM calendar_entries WHERE entry_id = 'DENTIST';")),
        "Dentist, moved");
}

// --- Lists ----------------------------------------------------------------

QStringList CalendarViewTestColumn(const CCalendarPlannerView& view, int column)
{
    QStringList cells;
    // Reads the model and not the painted view, so columns and rows are found even if they are
    // scrolled out of sight.
    auto* model = qobject_cast<QStandardItemModel*>(view.GetResultsList()->model());
    for (int row = 0; row < model->rowCount(); ++row)
        cells.push_back(model->item(row, column)->text());
    return cells;
}

TEST_F(CalendarPlannerViewTest, ListsShowASeriesOnceInFullAndPerOccurrenceInARange)
{
    CCalendarPlannerView& view = MakeView();
    // The result counts appointments and not rows: it is 0 although the list holds one row with
    // the notice. Column 2 carries the subject, or the notice if there is none to show.
    EXPECT_EQ(view.OnListAllAppointments(), 0);
    EXPECT_EQ(CalendarViewTestColumn(view, 2), QStringList{QStringLiteral("No appointments were found.")});
    view.OnResultsItemDoubleClick(0); // the notice row opens nothing
    EXPECT_TRUE(CalendarViewTestFrames().empty());

    view.GetStorage().Add(PlannerTestAppointment(COleDateTime(2026, 3, 3, 8, 0, 0), COleDateTime(2026, 3, 3, 9, 0, 0),
                                                 QStringLiteral("Eight to nine")));
    AddSeries(L"SERIES-2", L"");
    // The series has many occurrences but counts once here, so with the single appointment the
    // result is 2.
    EXPECT_EQ(view.OnListAllAppointments(), 2);
    EXPECT_TRUE(view.IsListMode());

    // The range ends at midnight before 5 March, so Thursday's occurrence is left out: one on
    // Monday, two on Tuesday and one on Wednesday make 4. On Tuesday the single at 8:00 comes
    // before the series at 9:00, so the rows run by start time.
    const struct
    {
        COleDateTime from;
        COleDateTime to;
        int result;
        QStringList third;
    } cases[] = {
        // Monday to Wednesday: the series on each day, the single on Tuesday.
        {COleDateTime(2026, 3, 2, 0, 0, 0),
         COleDateTime(2026, 3, 5, 0, 0, 0),
         4,
         {"Stand-up", "Eight to nine", "Stand-up", "Stand-up"}},
        // An appointment starting where the range ends is not in it.
        {COleDateTime(2026, 3, 3, 7, 0, 0),
         COleDateTime(2026, 3, 3, 8, 0, 0),
         0,
         {"No appointments were found in this date range."}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(view.ShowAppointmentsInRange(c.from, c.to), c.result);
        EXPECT_EQ(CalendarViewTestColumn(view, 2), c.third);
    }
    // An empty range changes nothing.
    EXPECT_EQ(view.ShowAppointmentsInRange(COleDateTime(2026, 3, 3, 7, 0, 0), COleDateTime(2026, 3, 3, 7, 0, 0)), -1);
    // The list still holds the text of the second case. That sets -1, a refused range, apart from
    // 0, a range in which nothing was found.
    EXPECT_EQ(CalendarViewTestColumn(view, 2), cases[1].third);
}

TEST_F(CalendarPlannerViewTest, AnAgendaEndingInTheDayListsThatDaysOpenTasks)
{
    // Two of the five belong in the agenda of 5 March, one by its due date and one by its start
    // date. The finished task, the one due a day later and the one without dates must stay out.
    const struct
    {
        const wchar_t* subject;
        int type;
        int status;
        const wchar_t* start;
        const wchar_t* due;
    } tasks[] = {
        {L"Due today", 1, 0, L"", L"2026-03-05"},
        {L"Starts today", 0, 0, L"2026-03-05", L""},
        {L"Done today", 1, 2, L"", L"2026-03-05"},
        {L"Due tomorrow", 1, 0, L"", L"2026-03-06"},
        {L"Undated", 1, 0, L"", L""},
    };
    for (const auto& t : tasks) {
        TaskRecord task;
        task.subject = CString(t.subject);
        task.task_type = t.type;
        task.status = t.status;
        task.start_date = CString(t.start);
        task.due_date = CString(t.due);
        CString error;
        ASSERT_TRUE(SaveTask(task, error)) << error.ToStdString();
    }
    CCalendarPlannerView& view = MakeView();
    view.GetStorage().Add(PlannerTestAppointment(COleDateTime(2026, 3, 5, 9, 0, 0), COleDateTime(2026, 3, 5, 10, 0, 0),
                                                 QStringLiteral("Dentist")));

    // One appointment and two tasks make 3. The tasks have a date but no hour, so they are listed
    // although the range runs only from 8:00 to 17:00.
    EXPECT_EQ(view.ShowAgenda(COleDateTime(2026, 3, 5, 8, 0, 0), COleDateTime(2026, 3, 5, 17, 0, 0)), 3);
    EXPECT_EQ(CalendarViewTestColumn(view, 0),
              (QStringList{QStringLiteral("Appointment"), QStringLiteral("Task"), QStringLiteral("To-Do")}));
    EXPECT_EQ(CalendarViewTestColumn(view, 1).front(), QStringLiteral("Thu Mar 05 09:00 - 10:00"));
    EXPECT_EQ(CalendarViewTestColumn(view, 2),
              (QStringList{QStringLiteral("Dentist"), QStringLiteral("Due today"), QStringLiteral("Starts today")}));
    // Midnight to midnight is that day alone.
    EXPECT_EQ(view.ShowAgenda(COleDateTime(2026, 3, 5, 0, 0, 0), COleDateTime(2026, 3, 6, 0, 0, 0)), 3);

    // A task deleted after the agenda was made says so when opened.
    std::vector<TaskRecord> stored;
    CString error;
    ASSERT_TRUE(LoadTasks(stored, error));
    for (const TaskRecord& task : stored)
        ASSERT_TRUE(DeleteTask(task.id, error));
    TestPrompter().Clear();
    // Row 0 is the appointment and row 1 the task due today. The list was not rebuilt after the
    // deletion, so the row still leads to a task that is gone.
    view.OnResultsItemDoubleClick(1);
    ASSERT_EQ(TestPrompter().Count(), 1u);
    EXPECT_EQ(TestPrompter().Taken().front().request.text, CString(L"The selected task could not be found."));
}

// --- Commands -------------------------------------------------------------

TEST_F(CalendarPlannerViewTest, CommandsAreEnabledAndCheckedByLayout)
{
    CCalendarPlannerView& view = MakeView();
    // The flags tell which commands are enabled in a layout. Compressing the weekend, for example,
    // is open to the month alone, and the time scale to the day, work week and schedule layouts.
    const struct
    {
        int layout;
        bool compress, duration, timeIcons, thisDay, timeScale;
    } cases[] = {
        {kPlannerViewDay, false, true, false, false, true},
        {kPlannerViewWorkWeek, false, true, false, false, true},
        {kPlannerViewWeek, false, false, true, true, false},
        {kPlannerViewMonth, true, false, true, true, false},
        {kPlannerViewSchedule, false, false, false, false, true},
    };
    // Indexed by the layout's value. No layout here has the value 4, so a 0 fills that place and
    // keeps the schedule command at its own index; the loop below skips it.
    const int layoutCommands[] = {
        ID_CALENDAR_VIEW_DAY,     ID_CALENDAR_VIEW_WORK_WEEK, ID_CALENDAR_VIEW_WEEK, ID_CALENDAR_VIEW_MONTH, 0,
        ID_CALENDAR_VIEW_SCHEDULE};
    // Starts from a new CCmdUI for each question, so no state is carried over. Update must return
    // true, which shows that the command is in the map at all.
    const auto state = [&view](int id) {
        CCmdUI ui(id);
        EXPECT_TRUE(view.GetCommandMap().Update(ui)) << id;
        return ui;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        view.GetCommandMap().Execute(layoutCommands[c.layout]);
        EXPECT_EQ(state(ID_CALENDAR_COMPRESS_WEEKEND).IsEnabled(), c.compress);
        EXPECT_EQ(state(ID_CALENDAR_VIEW_DURATION).IsEnabled(), c.duration);
        EXPECT_EQ(state(ID_CALENDAR_DRAW_TIME_AS_ICONS).IsEnabled(), c.timeIcons);
        EXPECT_EQ(state(ID_CALENDAR_SHOW_END_TIME).IsEnabled(), c.timeIcons);
        EXPECT_EQ(state(ID_CALENDAR_GOTO_THIS_DAY).IsEnabled(), c.thisDay);
        EXPECT_EQ(state(ID_CALENDAR_TIME_SCALE_15).IsEnabled(), c.timeScale);
        for (int id : layoutCommands)
            if (id) {
                // Exactly one layout command may be marked. A command that sets no radio state at
                // all counts as unmarked.
                EXPECT_EQ(state(id).Radio().value_or(false), id == layoutCommands[c.layout]) << id;
            }
        // The calendar is empty, so there is no selected appointment to open or delete in any
        // layout.
        EXPECT_FALSE(state(ID_CALENDAR_OPEN).IsEnabled());
        EXPECT_FALSE(state(ID_CALENDAR_DELETE).IsEnabled());
    }
    view.GetCommandMap().Execute(ID_CALENDAR_VIEW_LIST);
    // The fallback of -1 keeps a check state that was never set apart from one set to 0.
    EXPECT_EQ(state(ID_CALENDAR_VIEW_LIST).Check().value_or(-1), 1);
    // Schedule was the last layout chosen in the loop. Its mark must go while the list is shown,
    // and choosing a layout again leaves the list.
    EXPECT_FALSE(state(ID_CALENDAR_VIEW_SCHEDULE).Radio().value_or(false));
    view.GetCommandMap().Execute(ID_CALENDAR_VIEW_DAY);
    EXPECT_FALSE(view.IsListMode());

    // The duration bar: 0x010 alone becomes 0x110, 0x110 becomes 0.
    view.GetPlanner()->SetDrawFlags(0x010);
    view.GetCommandMap().Execute(ID_CALENDAR_VIEW_DURATION);
    EXPECT_EQ(view.GetPlanner()->GetDrawFlags(), 0x110);
    // The new flags also go into the shared options and not just into this planner.
    EXPECT_EQ(GetPlannerOptions().m_drawFlags, 0x110);
    view.GetCommandMap().Execute(ID_CALENDAR_VIEW_DURATION);
    EXPECT_EQ(view.GetPlanner()->GetDrawFlags(), 0);

    // Tooltips: 2 gives 0, then 1.
    view.GetPlanner()->SetToolTipMode(2);
    for (int expected : {0, 1}) {
        view.GetCommandMap().Execute(ID_CALENDAR_TOGGLE_TOOLTIPS);
        EXPECT_EQ(view.GetPlanner()->GetToolTipMode(), expected);
        EXPECT_EQ(state(ID_CALENDAR_TOGGLE_TOOLTIPS).Check().value_or(-1), expected);
    }
}

TEST(CalendarContextMenuTest, EachAreaOpensItsMenuInEachLayout)
{
    // The order here is the order of the columns in menus, so the two must be changed together.
    const int layouts[] = {kPlannerViewDay, kPlannerViewWorkWeek, kPlannerViewWeek, kPlannerViewMonth,
                           kPlannerViewSchedule};
    // A menu of 0 means that none opens. Keeping the date does not depend on that: the weekday
    // caption has no menu in the month layout and still keeps its date, while an appointment has a
    // menu and does not.
    const struct
    {
        PlannerArea area;
        int menus[5];
        bool keepsDate;
    } cases[] = {
        {PlannerArea::Appointment, {217, 217, 217, 217, 217}, false},
        {PlannerArea::TimeBar, {224, 224, 224, 224, 224}, false},
        {PlannerArea::Nowhere, {0, 0, 0, 0, 0}, false},
        {PlannerArea::WeekNumber, {0, 0, 0, 0, 0}, false},
        {PlannerArea::WeekdayCaption, {218, 221, 220, 0, 288}, true},
        {PlannerArea::DayCaption, {218, 221, 220, 219, 288}, true},
        {PlannerArea::AllDayBand, {218, 221, 220, 219, 224}, true},
        {PlannerArea::Slot, {224, 224, 220, 219, 224}, true},
        {PlannerArea::DayCell, {224, 224, 220, 219, 224}, true},
        {PlannerArea::MoreArrow, {224, 224, 220, 219, 224}, true},
    };
    for (const auto& c : cases) {
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(CalendarContextMenuId(c.area, layouts[i]), c.menus[i])
                << PlannerAreaName(c.area) << " in layout " << layouts[i];
            EXPECT_EQ(CalendarContextMenuKeepsDate(c.area, layouts[i]), c.keepsDate) << PlannerAreaName(c.area);
        }
    }
}

TEST_F(CalendarPlannerViewTest, ARightClickRemembersTheDateEvenWithoutAMenu)
{
    CCalendarPlannerView& view = MakeView();
    view.GetCommandMap().Execute(ID_CALENDAR_VIEW_MONTH);
    // The hit is filled in by hand, so the test does not depend on where the month layout draws
    // its captions. This area has no menu in the month, which is the case of interest.
    PlannerHitInfo hit;
    hit.area = PlannerArea::WeekdayCaption;
    hit.date = COleDateTime(2026, 3, 9, 0, 0, 0);
    EXPECT_EQ(view.ContextMenuFor(hit), 0);
    EXPECT_EQ(view.GetContextDate(), hit.date);
    // Go to This Day takes it, shows the day and forgets it.
    view.GetCommandMap().Execute(ID_CALENDAR_GOTO_THIS_DAY);
    EXPECT_EQ(view.GetPlanner()->GetType(), kPlannerViewDay);
    EXPECT_EQ(view.GetPlanner()->GetFirstVisibleDay(), QDate(2026, 3, 9));
    // A default COleDateTime stands for no date. If the old one stayed, a later command could act
    // on a day clicked long before.
    EXPECT_EQ(view.GetContextDate(), COleDateTime());
}

TEST_F(CalendarPlannerViewTest, ThePrintStyleFollowsTheLayoutAndPrintsToPdf)
{
    CCalendarPlannerView& view = MakeView();
    view.GetStorage().Add(PlannerTestAppointment(COleDateTime(2026, 3, 3, 9, 0, 0), COleDateTime(2026, 3, 3, 10, 0, 0),
                                                 QStringLiteral("Printed")));
    // The day layout appears twice because the number of days decides: one day gives the daily
    // style and two give the two-fold one. Where the dates are left empty, the layout keeps the
    // days it chose itself.
    const struct
    {
        int command;
        QDate first;
        QDate last;
        int style;
    } cases[] = {
        {ID_CALENDAR_VIEW_DAY, QDate(2026, 3, 3), QDate(2026, 3, 3), CPlannerPrinter::kDaily},
        {ID_CALENDAR_VIEW_DAY, QDate(2026, 3, 3), QDate(2026, 3, 4), CPlannerPrinter::kTwoFold},
        {ID_CALENDAR_VIEW_WORK_WEEK, {}, {}, CPlannerPrinter::kWeeklyAgenda},
        {ID_CALENDAR_VIEW_WEEK, {}, {}, CPlannerPrinter::kWeeklyAgenda},
        {ID_CALENDAR_VIEW_MONTH, {}, {}, CPlannerPrinter::kMonthly},
    };
    for (const auto& c : cases) {
        // Each case starts again from 3 March, so the days left by the case before have no effect.
        // The interval is set after the layout command, which would otherwise replace it.
        view.GetPlanner()->SetDate(COleDateTime(2026, 3, 3, 9, 0, 0));
        view.GetCommandMap().Execute(c.command);
        if (c.first.isValid())
            view.GetPlanner()->SetDateInterval(c.first, c.last);
        EXPECT_EQ(view.GetPrintPreselection(), c.style) << c.command;
        // The name follows the style, so the two weekly cases write to the same file, one after
        // the other.
        const QString path = TestFolders::Root() + QStringLiteral("/calendar-%1.pdf").arg(c.style);
        QPdfWriter pdf(path);
        EXPECT_GT(view.PrintTo(pdf, view.GetPrintPreselection()), 0);
    }
}

TEST(CalendarCaptionTest, NamesTheDaysShownInTheLocalesOrder)
{
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale gb(QLocale::English, QLocale::UnitedKingdom);
    // One day is named with its year. A span inside one year leaves the year out, and one that
    // crosses New Year names it on both sides. The month layout names months instead of days, and
    // an unknown layout, here 4, gives an empty caption.
    const struct
    {
        int layout;
        QDate first;
        QDate last;
        const char* american;
        const char* british;
    } cases[] = {
        {kPlannerViewDay, QDate(2026, 3, 5), QDate(2026, 3, 5), "March 5 2026", "5 March 2026"},
        {kPlannerViewWorkWeek, QDate(2026, 3, 2), QDate(2026, 3, 6), "March 2 - March 6", "2 March - 6 March"},
        {kPlannerViewWeek, QDate(2026, 12, 28), QDate(2027, 1, 3), "December 28 2026 - January 3 2027",
         "28 December 2026 - 3 January 2027"},
        // The month's weeks spill into February and April.
        {kPlannerViewMonth, QDate(2026, 2, 23), QDate(2026, 4, 5), "March 2026", "March 2026"},
        // Two whole months of weeks.
        {kPlannerViewMonth, QDate(2026, 3, 2), QDate(2026, 4, 26), "March 2026 - April 2026",
         "March 2026 - April 2026"},
        {4, QDate(2026, 3, 2), QDate(2026, 3, 6), "", ""},
    };
    for (const auto& c : cases) {
        // The locale is passed in, so both orders can be checked in one run without touching the
        // process's default.
        EXPECT_EQ(FormatCalendarCaption(c.layout, c.first, c.last, us).ToStdString(), c.american);
        EXPECT_EQ(FormatCalendarCaption(c.layout, c.first, c.last, gb).ToStdString(), c.british);
    }
}

} // namespace
