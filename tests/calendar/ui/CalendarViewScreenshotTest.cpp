/*
 * Seeds the calendar store and the task store, then photographs the view as it loads them back.
 * For each of two looks and two window sizes it builds a new window, with the navigation page on
 * the left and the planner view filling the rest, and steps it through seven shots, which makes 28
 * PNG files. The seeding has to come before the view loads, and the view needs its host before
 * that. No picture is compared with another; a run fails only on a failed setup step or a file
 * that cannot be written.
 */
#include "calendar/ui/CalendarPlannerView.h"

#include "PlannerTestSupport.h"
#include "calendar/Appointment.h"
#include "calendar/CalendarDatabase.h"
#include "calendar/ui/CalendarBar.h"
#include "calendar/ui/CalendarCommandIds.h"
#include "platform/ui/ApplicationLooks.h"
#include "platform/ui/planner/MonthCalendarWidget.h"
#include "platform/ui/planner/PlannerWidget.h"
#include "records/TaskStore.h"
#include "support/FakeOrganizerHost.h"

#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QTabWidget>

#include <gtest/gtest.h>

#include <cstdlib>

// Pictures of the calendar view beside its navigation page, over a seeded
// calendar, in every layout, the list and the agenda, in a light and a dark
// look, for a person to look at: written only when TAVMORA_SCREENSHOT_DIR
// names a folder (run under a real display, e.g. xvfb-run with
// QT_QPA_PLATFORM=xcb).
TEST(CalendarViewScreenshotTest, EveryLayoutListAndAgendaWithThePaneInLightAndDarkLooks)
{
    // An unset variable gives a null pointer, which fromLocal8Bit turns into an empty string, so
    // unset and empty both skip the test before anything is stored.
    const QString folder = QString::fromLocal8Bit(std::getenv("TAVMORA_SCREENSHOT_DIR"));
    if (folder.isEmpty())
        GTEST_SKIP() << "TAVMORA_SCREENSHOT_DIR is not set";
    // Creates missing parent folders too and accepts a folder that already exists.
    QDir().mkpath(folder);

    // A week of appointments around Wednesday 11 March 2026, a series, an
    // all-day event, a Google and a Microsoft one, and two tasks.
    std::vector<CalendarEntry> rows;
    const struct
    {
        // The id prefix is what sets the Microsoft row apart; the Google row has an ordinary id
        // and a non-empty google field instead.
        const wchar_t* id;
        // Day of March 2026, start hour and minute, and length in minutes.
        int day, hour, minutes, length;
        const wchar_t* subject;
        const wchar_t* google;
    } seeds[] = {
        {L"S1", 9, 9, 0, 60, L"Budget review", L""},
        {L"S2", 10, 13, 30, 90, L"Lunch with Ana", L""},
        {L"S3", 11, 10, 0, 45, L"Dentist", L""},
        {L"S4", 11, 14, 0, 120, L"Quarterly planning with the whole product team", L"g-plan"},
        {L"microsoft-calendar:m1", 12, 11, 0, 30, L"Call with Contoso", L""},
        {L"S6", 13, 16, 0, 60, L"Gym", L""},
        {L"S7", 17, 8, 30, 60, L"Train to Hamburg", L""},
        {L"S8", 24, 12, 0, 60, L"Team lunch", L""},
    };
    for (const auto& seed : seeds) {
        CalendarEntry row;
        row.entryId = CString(seed.id);
        // The finish is the start plus the length, and the span takes more than 59 minutes: S2
        // starts at 13:30 and, with 90 minutes, ends at 15:00.
        const COleDateTime start(2026, 3, seed.day, seed.hour, seed.minutes, 0);
        row.start = start;
        row.finish = start + COleDateTimeSpan(0, 0, seed.length, 0);
        row.description = CString(seed.subject);
        row.googleEventId = CString(seed.google);
        row.backgroundColor = row.foregroundColor = static_cast<int>(CPlannerAppointment::kAutomaticColor);
        row.durationColor = 0xFF0000;
        rows.push_back(row);
    }
    CString error;
    ASSERT_TRUE(SaveCalendarEntries(rows, error)) << error.ToStdString();
    // Both tasks fall due on 11 March, the date every shot is set to.
    for (const auto& [subject, due] :
         {std::pair{L"Send the minutes", L"2026-03-11"}, std::pair{L"Book hotel", L"2026-03-11"}}) {
        TaskRecord task;
        task.subject = CString(subject);
        task.due_date = CString(due);
        ASSERT_TRUE(SaveTask(task, error)) << error.ToStdString();
    }

    struct Look
    {
        // Goes into the file name only; the theme number is what selects the look.
        const char* name;
        int theme;
    };
    const struct
    {
        const char* name;
        int command; // 0: the list of the range, 1: the agenda
        // Index of the navigation page's tab. It alternates from shot to shot, so both tabs get
        // pictured.
        int paneTab;
    } shots[] = {
        {"day", ID_CALENDAR_VIEW_DAY, 0},
        {"work-week", ID_CALENDAR_VIEW_WORK_WEEK, 1},
        {"week", ID_CALENDAR_VIEW_WEEK, 0},
        {"month", ID_CALENDAR_VIEW_MONTH, 1},
        {"schedule", ID_CALENDAR_VIEW_SCHEDULE, 0},
        {"list", ID_CALENDAR_VIEW_LIST, 1},
        {"agenda", 1, 0},
    };
    for (const Look& look : {Look{"light", 20}, Look{"dark", 28}}) {
        // Applied before the widgets exist, so each window is built under the look it is pictured
        // in.
        ApplyApplicationLookTheme(look.theme);
        for (QSize size : {QSize(1024, 700), QSize(1920, 1080)}) {
            // Declared before the window so that it is destroyed after it: if an assertion returns
            // early, the window deletes the page and the view while the host they use is still
            // there.
            CFakeOrganizerHost host;
            QWidget window;
            auto* layout = new QHBoxLayout(&window);
            layout->setContentsMargins(0, 0, 0, 0);
            auto* page = new CCalendarBar(&window);
            page->setFixedWidth(220);
            // The view has no direct pointer to the page; it reaches it through the host, so the
            // page is entered here before the view is given the host.
            host.pages[kViewModeCalendar] = page;
            auto* view = new CCalendarPlannerView(nullptr, &window);
            view->SetHost(&host);
            layout->addWidget(page);
            layout->addWidget(view, 1);
            window.resize(size);
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
            ASSERT_TRUE(view->EnsureCalendarLoaded());
            view->GetPlanner()->SetDate(COleDateTime(2026, 3, 11, 9, 0, 0));
            page->GetMonthCalendar()->SetSelection(QDate(2026, 3, 11), QDate(2026, 3, 11));
            for (const auto& shot : shots) {
                // The agenda has no command here and is opened by a direct call, from Monday 9 to
                // Monday 16 March.
                if (shot.command == 1)
                    view->ShowAgenda(COleDateTime(2026, 3, 9, 0, 0, 0), COleDateTime(2026, 3, 16, 0, 0, 0));
                else
                    view->GetCommandMap().Execute(shot.command);
                // Set again after each switch, so that every layout is pictured at the same date
                // whatever the switch did to it.
                view->GetPlanner()->SetDate(COleDateTime(2026, 3, 11, 9, 0, 0));
                page->GetTabs()->setCurrentIndex(shot.paneTab);
                // Runs the event loop for a moment, so that pending layout and paint work is done
                // before the grab.
                QTest::qWait(200);
                // The two-argument arg fills %1 and %2 together, then each single one fills the
                // lowest marker left, giving for instance calendar-day-light-1024x700.png.
                EXPECT_TRUE(window.grab().save(folder
                                               + QStringLiteral("/calendar-%1-%2-%3x%4.png")
                                                     .arg(QLatin1String(shot.name), QLatin1String(look.name))
                                                     .arg(size.width())
                                                     .arg(size.height())));
            }
            // The view goes first, while the host and the page are still whole. Deleting it also
            // takes it out of the window, which later deletes only the page.
            delete view;
            host.pages.clear();
        }
    }
}
