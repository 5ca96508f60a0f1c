/*
 * Runs the view's Google sync command against a fake server and checks three places afterwards:
 * the appointments in the view, the prompts shown, and what the store or the server holds. The
 * fixture fixes the environment and signs in before each test, and StartView then builds a new
 * page and view that load from the store. Calling StartView a second time therefore plays a
 * restart of the program. The tests count appointments by subject, so an event imported twice
 * shows up as a count of two.
 */
#include "calendar/ui/CalendarPlannerView.h"

#include "calendar/Appointment.h"
#include "calendar/CalendarDatabase.h"
#include "calendar/CalendarSources.h"
#include "calendar/ui/CalendarBar.h"
#include "calendar/ui/CalendarCommandIds.h"
#include "support/FakeGoogleCalendarServer.h"
#include "support/FakeOrganizerHost.h"
#include "support/ProcessTestSupport.h"
#include "support/TestEnvironment.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QTableWidget>

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <optional>

namespace {

// The calendar view with its navigation page against a fake Google
// calendar the program is signed in to; New York time.
class CalendarViewSyncTest : public ::testing::Test
{
protected:
    CalendarViewSyncTest()
    {
        // These are given no value, so Google settings from the developer's own environment do not
        // decide the outcome.
        for (const char* name :
             {"TAVMORA_GOOGLE_ACCESS_TOKEN", "TAVMORA_GOOGLE_REFRESH_TOKEN", "TAVMORA_GOOGLE_CLIENT_ID",
              "TAVMORA_GOOGLE_CLIENT_SECRET", "TAVMORA_GOOGLE_TIME_ZONE", "TAVMORA_GOOGLE_DEFAULT_REMINDER_MINUTES"})
            m_environment.push_back(std::make_unique<CScopedEnvironment>(name, std::nullopt));
        m_environment.push_back(std::make_unique<CScopedEnvironment>("TZ", QStringLiteral("America/New_York")));
        // The C library keeps the zone it has read, so it has to be told to read TZ again.
        tzset();
    }
    // The view closes while the test's environment still holds. The variables are cleared by hand,
    // not left to the member's destructor, because tzset must run after TZ has its old value back.
    ~CalendarViewSyncTest() override
    {
        CloseView();
        m_environment.clear();
        tzset();
    }

    // A fatal failure here keeps the test body from running, so no test goes on without a server
    // or a sign-in.
    void SetUp() override
    {
        ASSERT_TRUE(m_server.Started());
        ASSERT_TRUE(m_server.SignProgramIn(QStringLiteral("5-s.apps.googleusercontent.com"), QStringLiteral("GOCSPX-s"),
                                           QStringLiteral("1//view-sync")));
    }

    // One start of the program: the page, then the view, loaded.
    CCalendarPlannerView& StartView()
    {
        // The previous view must be gone before the next one loads. References returned by earlier
        // calls dangle from here on.
        CloseView();
        m_page = new CCalendarBar;
        m_host.pages[kViewModeCalendar] = m_page;
        m_view = std::make_unique<CCalendarPlannerView>(nullptr);
        m_view->SetHost(&m_host);
        EXPECT_TRUE(m_view->EnsureCalendarLoaded());
        return *m_view;
    }

    // The view is destroyed before the page it reaches through the host. The page has no parent,
    // so it is deleted by hand; a second call finds null pointers and an empty map and changes
    // nothing.
    void CloseView()
    {
        m_view.reset();
        delete m_page;
        m_page = nullptr;
        m_host.pages.clear();
    }

    // Delivers the events already posted to the view at once, without running the event loop or
    // waiting for timers.
    void Settle() { QCoreApplication::sendPostedEvents(m_view.get()); }

    // Looks at masters only, so a series counts once however many occurrences it has.
    int CountSubject(const wchar_t* subject) const
    {
        int count = 0;
        for (const CPlannerAppointment* appointment : m_view->GetStorage().Masters())
            count += appointment->GetDescription() == CString(subject) ? 1 : 0;
        return count;
    }

    std::vector<std::unique_ptr<CScopedEnvironment>> m_environment;
    FakeGoogleCalendarServer m_server;
    CFakeOrganizerHost m_host;
    CCalendarBar* m_page = nullptr;
    std::unique_ptr<CCalendarPlannerView> m_view;
};

TEST_F(CalendarViewSyncTest, AHiddenGoogleSourceIsShownBeforeTheSyncAndNothingIsImportedTwice)
{
    // New York is on daylight time by 10 March 2026, so the -04:00 offset makes this 9:00 to 10:00
    // local time.
    m_server.AddEvent(FakeGoogleCalendarServer::TimedEvent(QStringLiteral("Board meeting"),
                                                           QStringLiteral("2026-03-10T09:00:00-04:00"),
                                                           QStringLiteral("2026-03-10T10:00:00-04:00")));
    CCalendarPlannerView& view = StartView();
    view.GetCommandMap().Execute(ID_CALENDAR_SYNC_GOOGLE);
    ASSERT_EQ(CountSubject(L"Board meeting"), 1);

    // The user hides Google, then syncs again.
    view.SetSourceMask(kCalendarSourceLocal | kCalendarSourceMicrosoft);
    // View and page both start without Google, so the checks after the sync show that it brought
    // back both masks.
    m_page->SetSourceMask(kCalendarSourceLocal | kCalendarSourceMicrosoft);
    Settle();
    EXPECT_EQ(CountSubject(L"Board meeting"), 0);
    // Drops the prompts of the first sync, so the count below belongs to the second one alone.
    TestPrompter().Clear();
    view.GetCommandMap().Execute(ID_CALENDAR_SYNC_GOOGLE);
    Settle();
    ASSERT_EQ(TestPrompter().Count(), 1u);
    EXPECT_EQ(TestPrompter().Taken().front().request.icon, PromptIcon::Information);
    EXPECT_EQ(view.GetSourceMask(), kCalendarSourceAll);
    EXPECT_EQ(m_page->GetSourceMask(), kCalendarSourceAll);
    for (int row = 0; row < m_page->GetSourcesList()->rowCount(); ++row)
        EXPECT_EQ(m_page->GetSourcesList()->item(row, 0)->checkState(), Qt::Checked);
    EXPECT_EQ(CountSubject(L"Board meeting"), 1);

    std::vector<CalendarEntry> rows;
    CString error;
    // Read from the store, past the view and its source filter: a duplicate would be found here
    // even if the view did not show it.
    ASSERT_TRUE(LoadCalendarEntries(rows, error));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows.front().googleEventId.IsEmpty());
}

// Dentist exists on both sides and can be linked, while Gym has to be created on the server and
// fails. The second sync, after the restart, must recognise the linked pair and send only Gym.
TEST_F(CalendarViewSyncTest, AFailedRunKeepsTheLinksItMadeAcrossARestart)
{
    m_server.AddEvent(FakeGoogleCalendarServer::TimedEvent(QStringLiteral("Dentist"),
                                                           QStringLiteral("2026-03-10T09:00:00-04:00"),
                                                           QStringLiteral("2026-03-10T10:00:00-04:00")));
    CCalendarPlannerView& view = StartView();
    // The same appointment made here, and one Google cannot take.
    for (const auto& [subject, day] : {std::pair{L"Dentist", 10}, std::pair{L"Gym", 11}})
        view.GetStorage().Add(
            std::make_unique<CAppointment>(COleDateTime(2026, 3, day, 9, 0, 0), COleDateTime(2026, 3, day, 10, 0, 0),
                                           CString(subject), CPlannerAppointment::kAutomaticColor,
                                           CPlannerAppointment::kAutomaticColor, CPlannerAppointment::kAutomaticColor));
    Settle();
    // Only creating is made to fail, so the run can still read the server's events and link
    // Dentist before it ends in a warning.
    m_server.SetCreateStatus(500);
    TestPrompter().Clear();
    view.GetCommandMap().Execute(ID_CALENDAR_SYNC_GOOGLE);
    ASSERT_EQ(TestPrompter().Count(), 1u);
    EXPECT_EQ(TestPrompter().Taken().front().request.icon, PromptIcon::Warning);

    // The local reference to the first view is dead after this call, which is why the lines below
    // go through m_view.
    StartView();
    EXPECT_EQ(CountSubject(L"Dentist"), 1);
    m_server.SetCreateStatus(200);
    m_view->GetCommandMap().Execute(ID_CALENDAR_SYNC_GOOGLE);
    EXPECT_EQ(CountSubject(L"Dentist"), 1);
    EXPECT_EQ(CountSubject(L"Gym"), 1);
    // Dentist and Gym, once each: a lost link would have sent Dentist to the server again as a
    // third event.
    EXPECT_EQ(m_server.LiveEvents().size(), 2u);
}

} // namespace
