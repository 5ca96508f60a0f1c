#include "mainframe/ui/MainFrame.h"

#include "core/ApplicationDefaults.h"
#include "core/ui/TavmoraOrganizerDoc.h"
#include "mainframe/ui/MainCommandIds.h"
#include "mainframe/ui/OutlookBar.h"
#include "platform/SettingsFile.h"
#include "platform/ui/RibbonBar.h"
#include "platform/ui/RibbonStatusBar.h"
#include "support/TestEnvironment.h"

#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QToolButton>
#include <gtest/gtest.h>

namespace {

class MainFrameTest : public ::testing::Test
{
protected:
    void SetUp() override { Create(); }
    void TearDown() override
    {
        frame.reset();
        document.reset();
    }
    void Create()
    {
        frame.reset();
        document.reset();
        document = std::make_unique<CTavmoraOrganizerDoc>();
        frame = std::make_unique<CMainFrame>(document.get());
    }
    // The frame restores the last view mode shortly after it is made; tests
    // that move the view themselves let that happen first.
    void WaitForStartUpRestore()
    {
        ASSERT_TRUE(WaitFor([this]() { return !frame->IsTimerArmed(TIMER_RESTORE_VIEW_MODE); }));
    }

    int Mode() const { return document->GetViewMode(); }
    int Tab() const { return frame->GetNavigationBar()->GetActiveTab(); }
    int Category() const { return frame->GetRibbonBar()->ActiveCategory(); }
    static int LastViewMode() { return OpenSettings()->value(QStringLiteral("Startup/LastViewMode"), -99).toInt(); }

    std::unique_ptr<CTavmoraOrganizerDoc> document;
    std::unique_ptr<CMainFrame> frame;
};

} // namespace

// Whichever of the three the user or the program changes, the other two follow.
TEST_F(MainFrameTest, ViewModeNavigationTabAndRibbonCategoryStayInStep)
{
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    enum class Step { SwitchMode, ClickTab, ClickCategory, Minimise, Restore, Shortcut };
    struct Row
    {
        const char* name;
        Step step;
        int value;
        int mode, tab, category, lastViewMode;
    };
    const Row rows[] = {
        {"switch to Calendar", Step::SwitchMode, 2, 2, 2, 2, 2},
        {"navigation page Tasks", Step::ClickTab, 3, 3, 3, 3, 3},
        {"ribbon category Address Book", Step::ClickCategory, 5, 5, 5, 5, 5},
        {"ribbon category System: Home view and tab", Step::ClickCategory, 6, 0, 0, 6, 0},
        {"navigation page Mail from System", Step::ClickTab, 1, 1, 1, 1, 1},
        {"application menu shortcut Password Keeper", Step::Shortcut, ID_VIEW_PASSWORD_KEEPER, 4, 4, 4, 4},
        {"minimised ribbon", Step::Minimise, 0, 4, 4, 4, 4},
        {"switch while minimised keeps the category", Step::SwitchMode, 0, 0, 0, 4, 0},
        {"navigation page while minimised", Step::ClickTab, 2, 2, 2, 2, 2},
        {"restored ribbon", Step::Restore, 0, 2, 2, 2, 2},
        {"switch after restoring", Step::SwitchMode, 5, 5, 5, 5, 5},
    };
    QTabBar* tabs = frame->GetRibbonBar()->TabBar();
    for (const Row& row : rows) {
        switch (row.step) {
        case Step::SwitchMode: frame->SwitchViewMode(row.value); break;
        case Step::ClickTab: QTest::mouseClick(frame->GetNavigationBar()->PageButton(row.value), Qt::LeftButton); break;
        case Step::ClickCategory:
            QTest::mouseClick(tabs, Qt::LeftButton, Qt::NoModifier, tabs->tabRect(row.value).center());
            break;
        case Step::Minimise: frame->GetRibbonBar()->SetMinimized(true); break;
        case Step::Restore: frame->GetRibbonBar()->SetMinimized(false); break;
        case Step::Shortcut: EXPECT_TRUE(frame->GetCommandRouter()->Execute(row.value)) << row.name; break;
        }
        EXPECT_EQ(Mode(), row.mode) << row.name;
        EXPECT_EQ(Tab(), row.tab) << row.name;
        EXPECT_EQ(Category(), row.category) << row.name;
        EXPECT_EQ(LastViewMode(), row.lastViewMode) << row.name;
        EXPECT_EQ(frame->GetActiveView(), document->GetView(row.mode)) << row.name;
    }
}

TEST_F(MainFrameTest, TheCurrentModesShortcutIsDisabled)
{
    CCommandRouter* router = frame->GetCommandRouter();
    for (int mode = 0; mode < kViewModeCount; ++mode) {
        frame->SwitchViewMode(mode);
        router->UpdateAll();
        for (int other = 0; other < kViewModeCount; ++other)
            EXPECT_EQ(router->Action(ID_VIEW_HOME + other)->isEnabled(), other != mode) << mode << " " << other;
    }
}

TEST_F(MainFrameTest, StartUpRestoresTheLastViewModeAfterShowingHome)
{
    OpenSettings()->setValue(QStringLiteral("Startup/LastViewMode"), 3);
    Create();
    EXPECT_EQ(Mode(), 0);
    EXPECT_EQ(frame->GetTimerInterval(TIMER_RESTORE_VIEW_MODE), 50);
    ASSERT_TRUE(WaitFor([&]() { return Mode() == 3; }));
    EXPECT_EQ(Tab(), 3);
    EXPECT_EQ(Category(), 3);
    EXPECT_FALSE(frame->IsTimerArmed(TIMER_RESTORE_VIEW_MODE));
}

TEST_F(MainFrameTest, TimersAreArmedWithTheirPeriodsAndFollowTheSettings)
{
    CApplicationDefaults& defaults = GetApplicationDefaults();
    const CApplicationDefaults saved = defaults;
    EXPECT_EQ(frame->GetTimerInterval(TIMER_STATUS_PROGRESS_START), 500);
    EXPECT_EQ(frame->GetTimerInterval(TIMER_MAIL_PANE_REFRESH), 300);
    EXPECT_EQ(frame->GetTimerInterval(TIMER_STARTUP_VERSION_CHECK), 2000);

    struct Row
    {
        bool mailChecks;
        int minutes;
        bool backups;
        int hours;
        int mailTimer;   // -1: not armed
        int backupTimer; // -1: not armed
    };
    const Row rows[] = {
        {true, 10, true, 24, 600000, 3600000},
        {false, 10, true, 1, -1, 3600000},
        {true, 1, false, 24, 60000, -1},
        {true, 5000, false, 24, 1440 * 60000, -1},
        {false, 10, false, 24, -1, -1},
    };
    for (const Row& row : rows) {
        defaults.m_backgroundMailCheckingEnabled = row.mailChecks;
        defaults.SetMailCheckIntervalMinutes(row.minutes);
        defaults.m_backupSchedulerEnabled = row.backups;
        defaults.m_backupIntervalHours = row.hours;
        frame->RearmAutomaticTimers();
        EXPECT_EQ(frame->GetTimerInterval(TIMER_AUTO_MAIL_CHECK), row.mailTimer) << row.minutes;
        EXPECT_EQ(frame->GetTimerInterval(TIMER_BACKUP_CHECK), row.backupTimer) << row.hours;
    }
    // A frame made with checks off arms neither.
    Create();
    EXPECT_FALSE(frame->IsTimerArmed(TIMER_AUTO_MAIL_CHECK));
    EXPECT_FALSE(frame->IsTimerArmed(TIMER_BACKUP_CHECK));
    defaults = saved;
}

TEST_F(MainFrameTest, StatusBarProgressRunsOnceAndRefreshWaitsForIt)
{
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    CCommandRouter* router = frame->GetCommandRouter();
    ASSERT_TRUE(WaitFor([&]() { return frame->GetRibbonStatusBar()->Element(ID_STATUS_PROGRESS) != nullptr; }));
    EXPECT_TRUE(frame->IsTimerArmed(TIMER_STATUS_PROGRESS_STEP));
    router->UpdateAll();
    EXPECT_FALSE(router->Action(ID_STATUS_REFRESH)->isEnabled());
    ASSERT_TRUE(WaitFor([&]() { return frame->GetRibbonStatusBar()->Element(ID_STATUS_PROGRESS) == nullptr; }));
    EXPECT_FALSE(frame->IsTimerArmed(TIMER_STATUS_PROGRESS_STEP));
    router->UpdateAll();
    EXPECT_TRUE(router->Action(ID_STATUS_REFRESH)->isEnabled());
    EXPECT_TRUE(frame->GetRibbonStatusBar()->Element(ID_STATUS_ZOOM)->isVisible());

    // Too narrow a status bar shows no progress and arms nothing.
    frame->resize(200, 400);
    ASSERT_TRUE(WaitFor([&]() { return frame->GetRibbonStatusBar()->FreeWidth() < 20; }));
    EXPECT_TRUE(router->Execute(ID_STATUS_REFRESH));
    EXPECT_FALSE(frame->IsTimerArmed(TIMER_STATUS_PROGRESS_STEP));
    router->UpdateAll();
    EXPECT_TRUE(router->Action(ID_STATUS_REFRESH)->isEnabled());
}

TEST_F(MainFrameTest, AskOllamaTogglesTheAssistantPane)
{
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    CCommandRouter* router = frame->GetCommandRouter();
    QDockWidget* pane = frame->GetOutputPane();
    ASSERT_TRUE(pane->isVisible());
    router->UpdateAll();
    EXPECT_TRUE(router->Action(ID_ASSISTANT_ASK_OLLAMA)->isChecked());
    EXPECT_TRUE(router->Execute(ID_ASSISTANT_ASK_OLLAMA));
    EXPECT_FALSE(pane->isVisible());
    router->UpdateAll();
    EXPECT_FALSE(router->Action(ID_ASSISTANT_ASK_OLLAMA)->isChecked());
    EXPECT_FALSE(router->Action(ID_VIEW_OUTPUT)->isChecked());
    EXPECT_TRUE(router->Execute(ID_VIEW_OUTPUT));
    EXPECT_TRUE(pane->isVisible());
}

TEST_F(MainFrameTest, CommandsWithoutAHandlerYetShowDisabled)
{
    CCommandRouter* router = frame->GetCommandRouter();
    router->UpdateAll();
    for (int id : {ID_PREPARE_ENCRYPT, ID_PREPARE_ADD_SIGNATURE, ID_PREPARE_MARK_FINAL, ID_PREPARE_INSPECT,
                   ID_PUBLISH_BLOG, ID_FILE_NEW, ID_TASKS_PLACEHOLDER, ID_MAIL_DELETE})
        EXPECT_FALSE(router->Action(id)->isEnabled()) << id;
    for (int id : {ID_VIEW_STYLE, ID_HOME_EMAIL, ID_ASSISTANT_ASK_OLLAMA, ID_VIEW_MAIL, 33200})
        EXPECT_TRUE(router->Action(id)->isEnabled()) << id;
}

TEST_F(MainFrameTest, FolderMessagesSwitchTheViewAndFreeTheirRecords)
{
    WaitForStartUpRestore();
    const WindowHandle handle(frame.get());
    auto selection = std::make_unique<MailFolderSelection>();
    selection->accountId = 3;
    selection->folderPath = CString(L"OUTBOX");
    ASSERT_TRUE(handle.Post(UM_MAIL_FOLDER_SELECTED, std::move(selection)));
    ASSERT_TRUE(WaitFor([&]() { return Mode() == kViewModeMail; }));
    EXPECT_EQ(Tab(), 1);
    EXPECT_EQ(Category(), 1);

    // With the ribbon minimised the Mail category does not pop open.
    frame->SwitchViewMode(kViewModeHome);
    frame->GetRibbonBar()->SetMinimized(true);
    ASSERT_TRUE(handle.Post(UM_MAIL_FOLDER_SELECTED, std::make_unique<MailFolderSelection>()));
    ASSERT_TRUE(WaitFor([&]() { return Mode() == kViewModeMail; }));
    EXPECT_EQ(Category(), 0);

    ASSERT_TRUE(handle.Post(UM_PASSWORD_FOLDER_SELECTED, std::make_unique<CString>(L"Banking")));
    ASSERT_TRUE(WaitFor([&]() { return Mode() == kViewModePasswordKeeper; }));
    EXPECT_EQ(Tab(), 4);
    EXPECT_EQ(Category(), 0); // the password folder leaves the category alone

    // A record posted after the window is gone is freed by the post itself.
    frame.reset();
    EXPECT_FALSE(handle.Post(UM_PASSWORD_FOLDER_SELECTED, std::make_unique<CString>(L"x")));
}

TEST_F(MainFrameTest, StatusAndCaptionTexts)
{
    EXPECT_EQ(frame->GetStatusText(), CString(L"Ready"));
    frame->SetStatusText(CString(L"Loading 12 of 40 messages"));
    EXPECT_EQ(frame->GetStatusText(), CString(L"Loading 12 of 40 messages"));
    frame->SetCaptionBarText(CString(L"Offline mode is on."));
    EXPECT_EQ(frame->GetCalendarBackgroundColor(), 0xFF000000u);
}
