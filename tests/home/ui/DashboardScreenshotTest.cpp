/*
 * Saves PNG pictures of the Home page in a light and a dark look at two window sizes. The disabled
 * test first shoots the page with nothing stored, then fills the task, calendar, account and
 * message stores and shoots again. That order is needed, as no step removes the sample data. A new
 * window is built for each picture, so each one reads the stores afresh.
 */
#include "DashboardTestSupport.h"

#include "calendar/CalendarDatabase.h"
#include "home/ui/DashboardCommandIds.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MessageCache.h"
#include "platform/ui/ApplicationLooks.h"
#include "records/TaskStore.h"
#include "support/TestEnvironment.h"

#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QScrollBar>

#include <gtest/gtest.h>

namespace {

// The samples include gaps on purpose for the layout to cope with: an appointment without text, an
// account without a name, a message without a subject and a date that can't be parsed.
void StoreDashboardScreenshotData()
{
    CString error;
    const wchar_t* subjects[] = {L"Prepare the quarterly report", L"Call the plumber",    L"Renew the passport",
                                 L"Book flights to Lisbon",       L"Pay the electricity", L"Review Anna's slides",
                                 L"Order printer toner",          L"Sort the receipts",   L"Plan the team lunch",
                                 L"Send the signed contract",     L"Water the plants",    L"Fix the garden gate"};
    for (int i = 0; i < 12; ++i) {
        TaskRecord task;
        task.subject = CString(subjects[i]);
        // Tasks 1, 5 and 9 get a start date and no due date; the others get only a due date. Task
        // 1 starts on 2026-03-02, task 0 is due on 2026-03-08 and task 11 on 2026-03-19.
        task.start_date = i % 4 == 1 ? CString::Formatted(L"2026-03-%02d", 1 + i) : CString(L"");
        task.due_date = i % 4 == 1 ? CString(L"") : CString::Formatted(L"2026-03-%02d", 8 + i);
        ASSERT_TRUE(SaveTask(task, error)) << error.ToStdString();
    }
    const wchar_t* appointments[] = {
        L"Dentist", L"Team stand-up",   L"Lunch with Bruno", L"Quarterly review", L"Flight to Lisbon", L"Yoga class",
        L"",        L"Parents' evening"};
    std::vector<CalendarEntry> entries;
    const double today = COleDateTime::GetCurrentTime().GetDatePart();
    for (int i = 0; i < 8; ++i) {
        CalendarEntry e;
        e.entryId = CString::Formatted(L"shot-%d", i);
        e.description = CString(appointments[i]);
        // Dates count in days, so 9.0 / 24.0 is 09:00 and the steps are two and a half days. Entry
        // 0 starts today at 09:00 and entry 1 two days later at 21:00; each lasts one hour.
        e.start = today + i * 2.5 + 9.0 / 24.0;
        e.finish = e.start + 1.0 / 24.0;
        entries.push_back(e);
    }
    ASSERT_TRUE(SaveCalendarEntries(entries, error)) << error.ToStdString();

    const struct
    {
        const wchar_t* name;
        const wchar_t* address;
    } accounts[] = {{L"Anna Berg", L"anna@tavmora.example"}, {L"", L"anna.private@mail.example"}};
    const wchar_t* senders[] = {L"Bruno Costa <bruno@costa.example>", L"Chen Wei <chen.wei@northwind.example>",
                                L"Dana Fox <dana.fox@mail.example>", L"Tavmora Bank <no-reply@bank.example>",
                                L"\"Newsletter\" <news@shop.example>"};
    const wchar_t* topics[] = {L"Contract draft for review",
                               L"Re: Build pipeline is green again",
                               L"Lunch on Friday?",
                               L"Your monthly statement",
                               L"Spring offers inside",
                               L"",
                               L"Re: Re: Slides for the board",
                               L"Invoice 2026-031"};
    // The account is saved before its messages, which are filed under account.id.
    for (const auto& a : accounts) {
        MailAccount account;
        account.displayName = CString(a.name);
        account.emailAddress = CString(a.address);
        account.incomingProtocol = 1;
        account.incomingServer = CString(L"127.0.0.1");
        ASSERT_TRUE(SaveMailAccount(account, error)) << error.ToStdString();
        std::vector<ImapMailMessage> messages;
        for (int i = 0; i < 8; ++i) {
            ImapMailMessage m;
            m.uid = CString::Formatted(L"%d", 100 + i);
            // Five senders serve eight messages, so message 5 is from the first sender again.
            m.sender = CString(senders[i % 5]);
            m.subject = CString(topics[i]);
            // The day drops by one after three messages while the time rises: message 0 is the
            // 10th at 08:00, message 3 the 9th at 11:15 and message 7 the 8th at 15:35.
            m.date = CString::Formatted(L"Tue, %02d Mar 2026 %02d:%02d:00 +0100", 10 - i / 3, 8 + i, 5 * i);
            // Messages 0, 3 and 6 are unread, so both row styles show in the picture.
            m.seen = i % 3 == 0 ? 0 : 1;
            messages.push_back(m);
        }
        if (a.name[0] == L'\0')
            messages.back().date = CString(L"sometime");
        ASSERT_TRUE(StoreCachedMessageHeaders(account.id, CString(L"INBOX"), messages, nullptr, error));
    }
}

// Writes four files per call, named after the prefix and the look, such as
// home-light-1024x700.png.
void ShootDashboard(const QString& name)
{
    const struct
    {
        const char* name;
        int theme;
        QSize size;
    } looks[] = {{"light-1024x700", 0, QSize(1024, 700)},
                 {"dark-1024x700", 26, QSize(1024, 700)},
                 {"light-1920x1080", 0, QSize(1920, 1080)},
                 {"dark-1920x1080", 26, QSize(1920, 1080)}};
    for (const auto& look : looks) {
        // Set before the window is made, so its widgets are created under the look being shot.
        ApplyApplicationLookTheme(look.theme);
        DashboardTestWindow window;
        window.host->resize(look.size);
        window.host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.host.get()));
        // A hovered row and two checked ones in the first mail grid.
        if (CMainMailReportCtrl* grid = window.Grid(IDC_DASHBOARD_MAIL_GRID_FIRST)) {
            // Grid returns null when the page has no mail grid with that id; the picture is then
            // taken without these marks.
            grid->GridModel()->SetCheckedRows({0, 2});
            grid->GridModel()->SetHotRow(1);
            window.view->GetPane()->ensureWidgetVisible(grid, 0, 40);
            // At a height of 700 the page stays scrolled to the mail grid; at 1080 it goes back to
            // the top, so the tall picture starts with the first group.
            if (look.size.height() > 800)
                window.view->GetPane()->verticalScrollBar()->setValue(0);
        }
        // Lets pending layout and paint events run before the window is grabbed.
        QTest::qWait(300);
        const QString out = qEnvironmentVariable("TAVMORA_SCREENSHOT_DIR");
        EXPECT_TRUE(window.host->grab().save(
            QDir(out).filePath(name + QStringLiteral("-") + QLatin1String(look.name) + QStringLiteral(".png"))));
    }
    // Leaves the light theme in place for whatever runs next in the same process.
    ApplyApplicationLookTheme(0);
}

// Pictures of the Home page for a person to look at: with 12 tasks, 8
// appointments and two accounts, and with nothing stored. Run by hand under
// Xvfb with TAVMORA_SCREENSHOT_DIR set and --gtest_also_run_disabled_tests.
TEST(DashboardScreenshotTest, DISABLED_HomeInLightAndDarkLooks)
{
    // With an empty variable the pictures would land in the working directory, so the test stops
    // first.
    ASSERT_FALSE(qEnvironmentVariable("TAVMORA_SCREENSHOT_DIR").isEmpty());
    ShootDashboard(QStringLiteral("home-empty"));
    StoreDashboardScreenshotData();
    ShootDashboard(QStringLiteral("home"));
}

} // namespace
