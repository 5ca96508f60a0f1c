/*
 * Drives the calendar's navigation page through its widgets and checks the notices it posts, the
 * sources it lists and the options it takes. The fixture puts the bar on a navigation bar that
 * records those notices; as they are posted, a test acts, calls Settle and then reads the record.
 * The listed sources depend on saved settings and stored entries, so tests plant these before they
 * build the bar or ask it to rebuild. Two tests add a planner view over a fake host to check that
 * bar and view stay in step.
 */
#include "calendar/ui/CalendarBar.h"

#include "calendar/CalendarDatabase.h"
#include "calendar/CalendarSources.h"
#include "calendar/GoogleCalendarSettings.h"
#include "calendar/ui/CalendarCommandIds.h"
#include "calendar/ui/CalendarPlannerView.h"
#include "core/PlannerOptions.h"
#include "platform/PostedMessage.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/WindowMessages.h"
#include "platform/ui/planner/MonthCalendarWidget.h"
#include "platform/ui/planner/PlannerWidget.h"
#include "support/FakeMicrosoftGraph.h"
#include "support/FakeOrganizerHost.h"
#include "support/ProcessTestSupport.h"
#include "support/TestEnvironment.h"

#include <QtCore/QCoreApplication>
#include <QtTest/QTest>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QTableWidget>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

// A navigation bar that writes down the notices its calendar page posts.
class CCalendarBarTestNavigation final : public CNavigationBar
{
public:
    // The handlers capture this, so they are kept in m_messages, which goes away with the object.
    // WParam carries the new source mask.
    CCalendarBarTestNavigation()
    {
        m_messages.On(UM_CALENDAR_SOURCES_CHANGED, [this](CPostedMessage& message) -> std::intptr_t {
            masks.push_back(static_cast<int>(message.WParam()));
            return 0;
        });
        m_messages.On(UM_CALENDAR_COLORS_CHANGED, [this](CPostedMessage&) -> std::intptr_t {
            ++colorChanges;
            return 0;
        });
    }

    std::vector<int> masks;
    int colorChanges = 0;

protected:
    bool event(QEvent* e) override { return m_messages.Dispatch(e) || CNavigationBar::event(e); }

private:
    CWindowMessageMap m_messages;
};

// Reads column 0 from top to bottom, so a comparison checks the order of the sources as well as
// their names.
QStringList CalendarBarTestLabels(const CCalendarBar& bar)
{
    QStringList labels;
    for (int row = 0; row < bar.GetSourcesList()->rowCount(); ++row)
        labels.push_back(bar.GetSourcesList()->item(row, 0)->text());
    return labels;
}

class CalendarBarTest : public ::testing::Test
{
protected:
    CalendarBarTest()
    {
        for (const char* name : {"TAVMORA_GOOGLE_ACCESS_TOKEN", "TAVMORA_GOOGLE_REFRESH_TOKEN",
                                 "TAVMORA_GOOGLE_CLIENT_ID", "TAVMORA_GOOGLE_CLIENT_SECRET"})
            m_environment.push_back(std::make_unique<CScopedEnvironment>(name, std::nullopt));
    }
    // The colour picker and the default locale are process-wide, so they are put back here even
    // when a test stops at a failed ASSERT.
    ~CalendarBarTest() override
    {
        CCalendarBar::SetColorPickerForTesting({});
        QLocale::setDefault(QLocale::c());
    }

    CCalendarBar& MakeBar()
    {
        m_bar = new CCalendarBar;
        m_navigation.AddPage(m_bar, QStringLiteral("Calendar"), QIcon());
        m_navigation.resize(220, 400);
        m_navigation.show();
        return *m_bar;
    }

    // Delivers what is waiting for the navigation bar. Until this has run, an empty masks proves
    // nothing, because a notice may still be in the queue.
    void Settle() { QCoreApplication::sendPostedEvents(&m_navigation); }

    std::vector<std::unique_ptr<CScopedEnvironment>> m_environment;
    CCalendarBarTestNavigation m_navigation;
    CCalendarBar* m_bar = nullptr;
};

TEST_F(CalendarBarTest, ListsTheSourcesThatAreSetUpOrHoldAppointments)
{
    const struct
    {
        const char* name;
        std::function<void()> setUp;
        QStringList labels;
    } cases[] = {
        {"nothing configured", [] {}, {"Tavmora Calendar"}},
        {"Google settings",
         [] {
             GoogleCalendarSettings settings;
             settings.accessToken = CString(L"ya29.token");
             CString error;
             ASSERT_TRUE(SaveGoogleCalendarSettings(settings, error)) << error.ToStdString();
         },
         {"Tavmora Calendar", "Google Calendar"}},
        {"stored ids",
         [] {
             // Blanks around the Google id do not hide it, and the Microsoft prefix is recognised
             // after a leading blank and in mixed case.
             CalendarEntry google;
             google.entryId = CString(L"A");
             google.googleEventId = CString(L"  g-1 ");
             CalendarEntry microsoft;
             microsoft.entryId = CString(L" Microsoft-Calendar:abc");
             CString error;
             ASSERT_TRUE(SaveCalendarEntries({google, microsoft}, error)) << error.ToStdString();
         },
         {"Tavmora Calendar", "Google Calendar", "Microsoft Calendar"}},
        {"Microsoft account",
         [] {
             CString error;
             ASSERT_TRUE(
                 SaveMicrosoftGraphTestAccount(QStringLiteral("ann@contoso.test"), QStringLiteral("r"), true, error))
                 << error.ToStdString();
         },
         {"Tavmora Calendar", "Google Calendar", "Microsoft Calendar"}},
    };
    // Each case adds to what the ones before set up, except the stored ids,
    // which are cleared again before the account.
    CCalendarBar& bar = MakeBar();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The Google row in this last case rests on the token saved in the second, which is still
        // there after the entries are cleared.
        if (std::string(c.name) == "Microsoft account") {
            CString error;
            ASSERT_TRUE(SaveCalendarEntries({}, error));
        }
        c.setUp();
        bar.RebuildSourcesList();
        EXPECT_EQ(CalendarBarTestLabels(bar), c.labels);
        for (int row = 0; row < bar.GetSourcesList()->rowCount(); ++row)
            EXPECT_EQ(bar.GetSourcesList()->item(row, 0)->checkState(), Qt::Checked);
    }
    Settle();
    // Four rebuilds have shown checked rows, and none of them counts as a change of the mask.
    EXPECT_TRUE(m_navigation.masks.empty());
}

TEST_F(CalendarBarTest, TheBoxesAndTheViewAgreeAfterEveryRowIsUnchecked)
{
    CFakeOrganizerHost host;
    CCalendarBar& bar = MakeBar();
    host.pages[kViewModeCalendar] = &bar;
    CCalendarPlannerView view(nullptr);
    view.SetHost(&host);
    ASSERT_TRUE(view.EnsureCalendarLoaded());

    QTableWidget* list = bar.GetSourcesList();
    ASSERT_EQ(list->rowCount(), 1);
    list->item(0, 0)->setCheckState(Qt::Unchecked);
    Settle();
    ASSERT_EQ(m_navigation.masks, std::vector<int>{0});
    // No main window passes the notice on, so the test hands the posted mask to the view itself.
    view.SetSourceMask(m_navigation.masks.back());
    EXPECT_EQ(view.GetSourceMask(), 0);

    // The next rebuild checks the available rows again, and says so.
    bar.RebuildSourcesList();
    Settle();
    EXPECT_EQ(list->item(0, 0)->checkState(), Qt::Checked);
    ASSERT_EQ(m_navigation.masks.size(), 2u);
    view.SetSourceMask(m_navigation.masks.back());
    EXPECT_EQ(view.GetSourceMask() & bar.GetSourceMask(), bar.GetSourceMask());
    EXPECT_EQ(view.GetSourceMask(), kCalendarSourceLocal);
}

TEST_F(CalendarBarTest, OnlyTheBoxChangesTheMaskAndOnlyTheSwatchOpensThePicker)
{
    CalendarEntry google;
    google.entryId = CString(L"A");
    google.googleEventId = CString(L"g-1");
    CString error;
    ASSERT_TRUE(SaveCalendarEntries({google}, error));
    int picked = 0;
    CCalendarBar::SetColorPickerForTesting([&picked](const QColor&, QWidget*) {
        ++picked;
        return std::optional<QColor>(QColor(0x10, 0x20, 0x30));
    });
    CCalendarBar& bar = MakeBar();
    bar.GetTabs()->setCurrentIndex(1);
    QTableWidget* list = bar.GetSourcesList();
    ASSERT_EQ(list->rowCount(), 2);

    // A click on the label selects the row and nothing more.
    const QRect label = list->visualItemRect(list->item(1, 0));
    // The check box sits at the left of the cell, so aiming 20 pixels right of the centre keeps
    // clear of it.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, label.center() + QPoint(20, 0));
    Settle();
    EXPECT_EQ(list->item(1, 0)->checkState(), Qt::Checked);
    EXPECT_EQ(picked, 0);
    EXPECT_TRUE(m_navigation.masks.empty());

    // The swatch picks and stores the Google colour.
    const QRect swatch = list->visualItemRect(list->item(1, 1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, swatch.center());
    Settle();
    EXPECT_EQ(picked, 1);
    // The stored colour has red in its lowest byte: 0x10, 0x20 and 0x30 become 0x10 + (0x20 << 8)
    // + (0x30 << 16) = 0x302010.
    EXPECT_EQ(GetCalendarSourceColor(kCalendarSourceGoogle), 0x302010u);
    EXPECT_EQ(m_navigation.colorChanges, 1);

    // The box alone changes the mask.
    list->item(1, 0)->setCheckState(Qt::Unchecked);
    Settle();
    EXPECT_EQ(m_navigation.masks, std::vector<int>{kCalendarSourceLocal});
}

TEST_F(CalendarBarTest, TheLabelColumnKeepsFortyPixelsAndTheWeekStartsOnTheLocalesDay)
{
    CCalendarBar& bar = MakeBar();
    bar.setFixedWidth(60);
    QCoreApplication::processEvents();
    // Of the 60 pixels the swatch column takes 34, which leaves at most 26 for the label. The
    // floor of 40 wins, and together the columns are 74 wide.
    EXPECT_EQ(bar.GetSourcesList()->columnWidth(0), 40);
    EXPECT_EQ(bar.GetSourcesList()->columnWidth(1), 34);

    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    CPlannerOptions options;
    // With -1 the locale decides, and Sunday counts as 0: Germany gives Monday, 1, and the United
    // States Sunday, 0. The 3 set further down overrides the American locale.
    options.m_firstDayOfWeek = -1;
    bar.ApplyCalendarOptions(options);
    EXPECT_EQ(bar.GetMonthCalendar()->GetFirstDayOfWeek(), 1);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    bar.ApplyCalendarOptions(options);
    EXPECT_EQ(bar.GetMonthCalendar()->GetFirstDayOfWeek(), 0);
    options.m_firstDayOfWeek = 3;
    bar.ApplyCalendarOptions(options);
    EXPECT_EQ(bar.GetMonthCalendar()->GetFirstDayOfWeek(), 3);
}

} // namespace

namespace {

TEST_F(CalendarBarTest, DaysChosenInTheMonthShowInThePlanner)
{
    CFakeOrganizerHost host;
    // The page outlives the view. The view goes at the end of the inner block, and only then does
    // the test free the page.
    QWidget* page = nullptr;
    {
        CCalendarPlannerView view(nullptr);
        view.SetHost(&host);
        view.OnInitialUpdate(); // puts the page in place
        auto* bar = qobject_cast<CCalendarBar*>(host.GetNavigationPage(kViewModeCalendar));
        ASSERT_NE(bar, nullptr);
        page = bar;
        bar->resize(220, 400);
        bar->show();
        CMonthCalendarWidget* month = bar->GetMonthCalendar();
        month->SetFirstShownMonth(QDate(2026, 3, 1));
        const QRect day = month->DayRect(QDate(2026, 3, 11));
        ASSERT_FALSE(day.isEmpty());
        QTest::mouseClick(month, Qt::LeftButton, {}, day.center());
        EXPECT_EQ(view.GetPlanner()->GetFirstVisibleDay(), QDate(2026, 3, 11));
        EXPECT_EQ(view.GetPlanner()->GetLastVisibleDay(), QDate(2026, 3, 11));
    }
    delete page;
}

} // namespace
