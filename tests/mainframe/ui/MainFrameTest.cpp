#include "mainframe/ui/MainFrame.h"

#include "core/AppFolders.h"
#include "core/ApplicationDefaults.h"
#include "calendar/ui/CalendarCommandIds.h"
#include "core/ui/TavmoraOrganizerDoc.h"
#include "mail/view/ui/MailPane.h"
#include "mainframe/ui/MainCommandIds.h"
#include "mainframe/ui/OrganizerAreas.h"
#include "mainframe/ui/OutlookBar.h"
#include "platform/SettingsFile.h"
#include "platform/ui/ApplicationLooks.h"
#include "platform/ui/CaptionBar.h"
#include "platform/ui/DesktopAlert.h"
#include "platform/ui/RibbonBar.h"
#include "platform/ui/RibbonStatusBar.h"
#include "support/RibbonChecks.h"
#include "support/TestEnvironment.h"

#include <QtGui/QAction>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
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
    // A frame with the program's own views, shown, its start-up over.
    void ShowWithTheProgramsViews()
    {
        RegisterOrganizerAreas();
        Create();
        frame->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
        WaitForStartUpRestore();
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
        case Step::SwitchMode:
            frame->SwitchViewMode(row.value);
            break;
        case Step::ClickTab:
            QTest::mouseClick(frame->GetNavigationBar()->PageButton(row.value), Qt::LeftButton);
            break;
        case Step::ClickCategory:
            QTest::mouseClick(tabs, Qt::LeftButton, Qt::NoModifier, tabs->tabRect(row.value).center());
            break;
        case Step::Minimise:
            frame->GetRibbonBar()->SetMinimized(true);
            break;
        case Step::Restore:
            frame->GetRibbonBar()->SetMinimized(false);
            break;
        case Step::Shortcut:
            EXPECT_TRUE(frame->GetCommandRouter()->Execute(row.value)) << row.name;
            break;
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
        {true, 10, true, 24, 600000, 3600000},     {false, 10, true, 1, -1, 3600000}, {true, 1, false, 24, 60000, -1},
        {true, 5000, false, 24, 1440 * 60000, -1}, {false, 10, false, 24, -1, -1},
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
    // The grey Refresh says why it is grey.
    QWidget* refresh = frame->GetRibbonStatusBar()->Element(ID_STATUS_REFRESH);
    ASSERT_NE(refresh, nullptr);
    EXPECT_TRUE(refresh->toolTip().contains(QStringLiteral("progress"))) << refresh->toolTip().toStdString();
    ASSERT_TRUE(WaitFor([&]() { return frame->GetRibbonStatusBar()->Element(ID_STATUS_PROGRESS) == nullptr; }));
    EXPECT_FALSE(frame->IsTimerArmed(TIMER_STATUS_PROGRESS_STEP));
    router->UpdateAll();
    EXPECT_TRUE(router->Action(ID_STATUS_REFRESH)->isEnabled());
    EXPECT_EQ(refresh->toolTip(), QStringLiteral("Refresh"));
    EXPECT_TRUE(frame->GetRibbonStatusBar()->Element(ID_STATUS_ZOOM)->isVisible());

    // Refresh (a saved task asks for one) runs the bar to its end, and
    // nothing pops up afterwards: no alert of mail that never came.
    EXPECT_TRUE(router->Execute(ID_STATUS_REFRESH));
    ASSERT_NE(frame->GetRibbonStatusBar()->Element(ID_STATUS_PROGRESS), nullptr);
    ASSERT_TRUE(WaitFor([&]() { return frame->GetRibbonStatusBar()->Element(ID_STATUS_PROGRESS) == nullptr; }));
    QTest::qWait(50);
    for (QWidget* window : QApplication::topLevelWidgets())
        EXPECT_FALSE(window->isVisible() && qobject_cast<CDesktopAlert*>(window) != nullptr)
            << window->objectName().toStdString();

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

// One rule for commands whose work is not in the program yet: they show
// enabled and, when used, say so in the status bar. Commands with no work at
// all (the sample entries of the application menu) stay disabled.
TEST_F(MainFrameTest, CommandsNotAvailableYetShowEnabledAndSaySoWhenUsed)
{
    CCommandRouter* router = frame->GetCommandRouter();
    router->UpdateAll();
    for (int id : {ID_PREPARE_ENCRYPT, ID_PREPARE_ADD_SIGNATURE, ID_PREPARE_MARK_FINAL, ID_PREPARE_INSPECT,
                   ID_PUBLISH_BLOG, ID_FILE_NEW, ID_TASKS_PLACEHOLDER})
        EXPECT_FALSE(router->Action(id)->isEnabled()) << id;
    for (int id :
         {ID_VIEW_STYLE, ID_HOME_EMAIL, ID_ASSISTANT_ASK_OLLAMA, ID_VIEW_MAIL, ID_VIEW_APPLOOK_OFFICE_2007_BLUE})
        EXPECT_TRUE(router->Action(id)->isEnabled()) << id;
    for (int id : CMainFrame::CommandsNotAvailableYet()) {
        if (!frame->GetCommandMap().HasUpdateHandler(id)) { // the frame's own rules come first
            EXPECT_TRUE(router->Action(id)->isEnabled()) << id;
        }
    }

    struct Row
    {
        int id;
        const char* status;
    };
    const Row rows[] = {
        {ID_MAIL_DELETE, "Delete E-mail is not available in this version yet."},
        {ID_CALENDAR_GOTO_TODAY, "Today is not available in this version yet."},
        {ID_CALENDAR_TIME_SCALE_30, "30 Minutes is not available in this version yet."},
    };
    for (const Row& row : rows) {
        frame->SetStatusText(CString(L"Ready"));
        EXPECT_TRUE(router->Execute(row.id)) << row.id;
        EXPECT_EQ(frame->GetStatusText(), CString(QString::fromUtf8(row.status))) << row.id;
    }

    // The tasks' Mark Complete has no work: it stays greyed.
    EXPECT_FALSE(router->QueryState(ID_TASKS_MARK_COMPLETE).IsEnabled());
    // A password command from another view shows the password keeper first.
    EXPECT_TRUE(router->Execute(ID_PASSWORD_ADD_FOLDER));
    EXPECT_EQ(document->GetViewMode(), kViewModePasswordKeeper);
    document->SetViewMode(kViewModeHome);

    // The update rules of the frame itself win over the rule.
    EXPECT_FALSE(router->QueryState(ID_PASSWORD_EDIT).IsEnabled()) << "Edit needs the Password Keeper view";
    document->SetViewMode(kViewModePasswordKeeper);
    EXPECT_TRUE(router->QueryState(ID_PASSWORD_EDIT).IsEnabled());
    GetApplicationDefaults().m_mailOfflineMode = true;
    EXPECT_EQ(router->QueryState(ID_MAIL_OFFLINE_MODE).Check(), 1);
    GetApplicationDefaults().m_mailOfflineMode = false;
    EXPECT_EQ(router->QueryState(ID_MAIL_OFFLINE_MODE).Check(), 0);
}

TEST_F(MainFrameTest, TheRibbonShowsTheScannersStateFromItsJobs)
{
    auto description = [this](int id) { return frame->GetRibbonBar()->FindElements(id).front()->description; };
    ASSERT_TRUE(WaitFor([&]() { return !description(ID_SECURITY_UPDATE_CLAMAV).isEmpty(); }));
    EXPECT_EQ(description(ID_SECURITY_UPDATE_CLAMAV), ClamAvUpdateDescription(false, 0)) << "no definitions here";
    ASSERT_TRUE(WaitFor([&]() { return !description(ID_SECURITY_CHECK_YARA).isEmpty(); }));
    EXPECT_TRUE(description(ID_SECURITY_CHECK_YARA).startsWith(QStringLiteral("Installed YARA version: ")));
    EXPECT_FALSE(description(ID_SECURITY_CHECK_YARA).contains(QStringLiteral("Not installed")))
        << "yara (Debian package yara) is installed on the test machines";
}

// Closed at 1100x750+300+150 with the assistant pane 340 wide, the next
// window opens the same.
TEST_F(MainFrameTest, TheWindowLayoutIsKeptBetweenRuns)
{
    frame->setGeometry(QRect(300, 150, 1100, 750));
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    frame->resizeDocks({frame->GetOutputPane()}, {340}, Qt::Horizontal);
    ASSERT_TRUE(WaitFor([&]() { return frame->GetOutputPane()->width() == 340; }));
    const QRect geometry = frame->geometry();
    frame->close();

    Create();
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    EXPECT_EQ(frame->geometry(), geometry);
    EXPECT_TRUE(WaitFor([&]() { return frame->GetOutputPane()->width() == 340; })) << frame->GetOutputPane()->width();

    // A position no screen shows is pulled back onto the primary screen.
    frame->setGeometry(QRect(-9000, -9000, 700, 500));
    frame->close();
    Create();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(screen.contains(frame->geometry().topLeft())) << frame->geometry().x() << "," << frame->geometry().y();
    EXPECT_EQ(frame->geometry().size(), QSize(700, 500));
}

TEST_F(MainFrameTest, QuickAccessCommandsTheUserChoseSurviveARestart)
{
    const auto quickAccessIds = [this]() {
        std::vector<int> ids;
        for (const auto& element : frame->GetRibbonBar()->QuickAccessCommands())
            ids.push_back(element->id);
        return ids;
    };
    ASSERT_EQ(quickAccessIds(), (std::vector<int>{ID_FILE_PRINT_PREVIEW, ID_FILE_PRINT_DIRECT}));
    frame->GetRibbonBar()->RemoveQuickAccessCommand(ID_FILE_PRINT_DIRECT);
    frame->GetRibbonBar()->AddQuickAccessCommand(ID_APP_SEND_EMAIL, QStringLiteral("E-mail"), QIcon());
    frame->close();

    Create();
    EXPECT_EQ(quickAccessIds(), (std::vector<int>{ID_FILE_PRINT_PREVIEW, ID_APP_SEND_EMAIL}));
    // An emptied toolbar stays empty.
    frame->GetRibbonBar()->RemoveQuickAccessCommand(ID_FILE_PRINT_PREVIEW);
    frame->GetRibbonBar()->RemoveQuickAccessCommand(ID_APP_SEND_EMAIL);
    frame->close();
    Create();
    EXPECT_TRUE(quickAccessIds().empty());
}

TEST_F(MainFrameTest, CloseSavesTheLayoutAndTheDocument)
{
    const QString journal = GetJournalFilePath().q();
    frame->close();
    EXPECT_TRUE(ReadFileBytes(journal).contains("| Main window | Close requested"));
    const std::unique_ptr<QSettings> settings = OpenSettings();
    bool saved = false;
    for (const QString& key : settings->allKeys())
        saved = saved || (key.startsWith(QStringLiteral("MainWindow/")) && key.endsWith(QStringLiteral("/Geometry")));
    EXPECT_TRUE(saved);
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

TEST_F(MainFrameTest, CustomRibbonImagesAreLoadedOnceAndOnlyWhereTheyBelong)
{
    const QPixmap* font = frame->GetCustomRibbonImage(ID_FORMAT_FONT_DIALOG);
    ASSERT_NE(font, nullptr);
    EXPECT_FALSE(font->isNull());
    EXPECT_EQ(frame->GetCustomRibbonImage(ID_FORMAT_FONT_DIALOG), font) << "kept after the first request";
    EXPECT_EQ(frame->GetCustomRibbonImage(ID_MAIL_NEW), nullptr);
    frame->ApplyApplicationLook(5);
    EXPECT_NE(frame->GetCustomRibbonImage(ID_APP_MAIN_BUTTON), nullptr);
    frame->ApplyApplicationLook(28);
    EXPECT_EQ(frame->GetCustomRibbonImage(ID_APP_MAIN_BUTTON), nullptr) << "the button's picture suits one look";
    frame->ApplyApplicationLook(5);
    OpenSettings()->setValue(QStringLiteral("Settings3/ShowToolTipDescription"), 0);
    EXPECT_EQ(frame->GetCustomRibbonImage(ID_FORMAT_FONT_DIALOG), nullptr) << "no descriptions, no pictures";
}

TEST_F(MainFrameTest, FileCloseIsTheDocumentsAndClosesTheWindow)
{
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    EXPECT_TRUE(frame->GetCommandRouter()->Execute(ID_FILE_CLOSE));
    EXPECT_FALSE(frame->isVisible());
    EXPECT_TRUE(ReadFileBytes(GetJournalFilePath().q()).contains("| Main window | Close requested"));
}

TEST_F(MainFrameTest, TheAssistantsQuestionBoxTakesTheFocus)
{
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    frame->activateWindow();
    auto* question = frame->findChild<QPlainTextEdit*>(QStringLiteral("OllamaQuestionBox"));
    ASSERT_NE(question, nullptr);
    QTest::mouseClick(question, Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&]() { return question->hasFocus(); }));
    // Every control of the quick access toolbar has a name a screen reader says.
    for (int id : {ID_FILE_PRINT_PREVIEW, ID_FILE_PRINT_DIRECT}) {
        auto* button = frame->findChild<QToolButton*>(QStringLiteral("ribbon_qat_%1").arg(id));
        ASSERT_NE(button, nullptr);
        EXPECT_FALSE(button->accessibleName().isEmpty()) << id;
    }
}

namespace {

// A calendar view that records the navigation bar's notices.
class CRecordingCalendarView final : public COrganizerView
{
public:
    CRecordingCalendarView(CTavmoraOrganizerDoc* document, QWidget* parent)
        : COrganizerView(kViewModeCalendar, document, parent)
    {}
    void SetSourceMask(int mask) override { masks.push_back(mask); }
    void OnCalendarColorsChanged() override { ++colorChanges; }

    std::vector<int> masks;
    int colorChanges = 0;
};

} // namespace

// The calendar page posts its notices to the navigation bar; the frame hands
// them to the document's calendar view, and drops them while there is none.
TEST_F(MainFrameTest, TheCalendarPagesNoticesReachTheCalendarView)
{
    const WindowHandle navigation(frame->GetNavigationBar());
    ASSERT_TRUE(navigation.Post(UM_CALENDAR_SOURCES_CHANGED, 3));
    ASSERT_TRUE(navigation.Post(UM_CALENDAR_COLORS_CHANGED));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(document->GetView(kViewModeCalendar), nullptr);

    CTavmoraOrganizerDoc::SetViewFactory(kViewModeCalendar, [](CTavmoraOrganizerDoc* doc, QWidget* parent) {
        return new CRecordingCalendarView(doc, parent);
    });
    frame->SwitchViewMode(kViewModeCalendar);
    CTavmoraOrganizerDoc::SetViewFactory(kViewModeCalendar, {});
    auto* calendar = dynamic_cast<CRecordingCalendarView*>(document->GetView(kViewModeCalendar));
    ASSERT_NE(calendar, nullptr);

    ASSERT_TRUE(navigation.Post(UM_CALENDAR_SOURCES_CHANGED, 5));
    ASSERT_TRUE(navigation.Post(UM_CALENDAR_SOURCES_CHANGED, 0));
    ASSERT_TRUE(navigation.Post(UM_CALENDAR_COLORS_CHANGED));
    ASSERT_TRUE(WaitFor([&]() { return calendar->colorChanges == 1; }));
    EXPECT_EQ(calendar->masks, (std::vector<int>{5, 0}));
}

namespace {

// A password keeper view that records what its folder page reports.
class CRecordingPasswordView final : public COrganizerView
{
public:
    CRecordingPasswordView(CTavmoraOrganizerDoc* document, QWidget* parent)
        : COrganizerView(kViewModePasswordKeeper, document, parent)
    {}
    void OpenNavigationFolder(const CString& folderPath) override { folders.push_back(folderPath); }
    void OnNavigationFoldersChanged() override { ++reloads; }

    std::vector<CString> folders;
    int reloads = 0;
};

} // namespace

// The password folder tree posts to the main window: a chosen folder shows
// the password keeper's view (made then) and reaches it; a change of the
// folders reaches the view once there is one. The view has the frame as its
// host, which answers for the navigation bar's pages.
TEST_F(MainFrameTest, ThePasswordPagesNoticesReachThePasswordKeeperView)
{
    WaitForStartUpRestore();
    const WindowHandle handle(frame.get());
    ASSERT_TRUE(handle.Post(UM_PASSWORD_FOLDERS_CHANGED));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(document->GetView(kViewModePasswordKeeper), nullptr);

    CTavmoraOrganizerDoc::SetViewFactory(kViewModePasswordKeeper, [](CTavmoraOrganizerDoc* doc, QWidget* parent) {
        return new CRecordingPasswordView(doc, parent);
    });
    ASSERT_TRUE(handle.Post(UM_PASSWORD_FOLDER_SELECTED, std::make_unique<CString>(L"Banking")));
    ASSERT_TRUE(WaitFor([&]() { return document->GetView(kViewModePasswordKeeper) != nullptr; }));
    CTavmoraOrganizerDoc::SetViewFactory(kViewModePasswordKeeper, {});
    auto* view = dynamic_cast<CRecordingPasswordView*>(document->GetView(kViewModePasswordKeeper));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->folders, std::vector<CString>{CString(L"Banking")});
    EXPECT_EQ(Mode(), kViewModePasswordKeeper);

    ASSERT_TRUE(handle.Post(UM_PASSWORD_FOLDERS_CHANGED));
    ASSERT_TRUE(WaitFor([&]() { return view->reloads == 1; }));

    IOrganizerHost* host = view->GetHost();
    ASSERT_EQ(host, static_cast<IOrganizerHost*>(frame.get()));
    EXPECT_EQ(host->GetNavigationPage(kViewModeMail), static_cast<QWidget*>(frame->GetMailPane()));
    EXPECT_EQ(host->GetNavigationPage(kViewModeCount), nullptr);
}

// Something outside the program (the desktop's colour scheme, a platform
// plug-in) replaces the application's palette: the window goes back to its
// look, and its own palette change ends there.
TEST_F(MainFrameTest, ALookSurvivesTheDesktopReplacingThePalette)
{
    const int theme = FindLookByCommand(ID_VIEW_APPLOOK_LAST)->themeNumber;
    frame->ApplyApplicationLook(theme);
    const QPalette look = QApplication::palette();
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));

    QApplication::setPalette(QPalette(QColor(Qt::red)));
    ASSERT_TRUE(WaitFor([&]() { return ApplicationPaletteFollowsLook(); }));
    EXPECT_EQ(CurrentApplicationLookTheme(), theme);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), look.color(QPalette::Window));
    EXPECT_EQ(QApplication::palette().color(QPalette::WindowText), look.color(QPalette::WindowText));
    ApplyApplicationLookTheme(5);
}

// A notice longer than the window is narrow keeps its start in view: it is
// shortened at its end, and the tooltip holds it whole. The window keeps its
// width, and a wider window shows the whole notice again.
TEST_F(MainFrameTest, ALongCaptionNoticeKeepsItsStartOnANarrowWindow)
{
    frame->showNormal();
    frame->resize(1024, 700);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    const QString notice =
        QStringLiteral("Work offline is on: mail waits in the outbox until you switch it off. ").repeated(3).trimmed();
    frame->SetCaptionBarText(CString(notice));
    CCaptionBar* bar = frame->GetCaptionBar();
    ASSERT_TRUE(WaitFor([&]() { return bar->isVisible() && bar->ShownText() != notice; }));
    EXPECT_EQ(bar->Text(), notice);
    EXPECT_TRUE(bar->ShownText().startsWith(QStringLiteral("Work offline is on")));
    EXPECT_TRUE(bar->ShownText().endsWith(QChar(0x2026)));
    auto* label = bar->findChild<QLabel*>(QStringLiteral("CaptionBarText"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->toolTip(), notice);
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
    EXPECT_EQ(frame->width(), 1024);

    frame->SetCaptionBarText(CString(L"Offline mode is on."));
    EXPECT_EQ(bar->ShownText(), QStringLiteral("Offline mode is on."));
    EXPECT_TRUE(label->toolTip().isEmpty());
}

// The mail view sends a blank when it has nothing to show: the band under
// the ribbon goes instead of standing empty, and a notice brings it back.
TEST_F(MainFrameTest, ABlankCaptionLeavesNoEmptyBandUnderTheRibbon)
{
    frame->showNormal();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    CCaptionBar* bar = frame->GetCaptionBar();
    frame->SetCaptionBarText(CString(L"Offline mode is on."));
    EXPECT_TRUE(bar->isVisible());
    for (const wchar_t* blank : {L" ", L"", L"  \t"}) {
        frame->SetCaptionBarText(CString(blank));
        EXPECT_FALSE(bar->isVisible()) << QString::fromWCharArray(blank).size() << " blank characters";
    }
    frame->SetCaptionBarText(CString(L"Account: Anna Example <anna@example.org>"));
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->ShownText(), QStringLiteral("Account: Anna Example <anna@example.org>"));
}

// Each view's caption leaves with it: the address book, which writes none,
// does not show the password keeper's, and the calendar writes its own.
TEST_F(MainFrameTest, TheCaptionIsTheShownViewsOwn)
{
    ShowWithTheProgramsViews();
    if (HasFatalFailure())
        return;
    CCaptionBar* bar = frame->GetCaptionBar();
    frame->SwitchViewMode(kViewModePasswordKeeper);
    ASSERT_TRUE(WaitFor([&]() { return bar->Text() == QStringLiteral("Password Keeper"); }));
    EXPECT_TRUE(bar->isVisible());
    frame->SwitchViewMode(kViewModeAddressBook);
    QTest::qWait(50);
    EXPECT_TRUE(bar->Text().isEmpty()) << bar->Text().toStdString();
    EXPECT_FALSE(bar->isVisible());
    frame->SwitchViewMode(kViewModeCalendar);
    ASSERT_TRUE(WaitFor([&]() { return !bar->Text().isEmpty(); }));
    EXPECT_NE(bar->Text(), QStringLiteral("Password Keeper"));
    EXPECT_TRUE(bar->isVisible());
}

// A command of the application menu that stays grey says why in its tip
// (a menu button counts as grey when every item of its menu is).
TEST_F(MainFrameTest, GreyApplicationMenuCommandsSayWhy)
{
    CCommandRouter* router = frame->GetCommandRouter();
    int grey = 0;
    for (auto& item : frame->GetRibbonBar()->ApplicationMenu().items) {
        if (item->kind == RibbonElementKind::Separator || item->id == 0)
            continue;
        bool enabled = item->items.empty() && router->QueryState(item->id).IsEnabled();
        for (auto& sub : item->items)
            enabled = enabled || (sub->id != 0 && router->QueryState(sub->id).IsEnabled());
        if (enabled)
            continue;
        ++grey;
        EXPECT_FALSE(item->description.isEmpty()) << item->label.toStdString();
    }
    EXPECT_GE(grey, 4);
}

// In each view, a ribbon command that shows grey has a tip that says more
// than its label; the calendar is looked at in each of its layouts, since
// many of its commands belong to some layouts only. The program's own views
// are built, so that their commands answer for themselves.
TEST_F(MainFrameTest, GreyRibbonCommandsSayWhy)
{
    ShowWithTheProgramsViews();
    if (HasFatalFailure())
        return;
    CCommandRouter* router = frame->GetCommandRouter();
    const auto& categories = frame->GetRibbonBar()->Categories();
    int grey = 0;
    const auto check = [&](int mode, const char* state) {
        QStringList silent;
        FindGreyCommandsWithoutReason(
            *categories[static_cast<std::size_t>(mode)],
            [router](int id) { return router->QueryState(id).IsEnabled(); }, silent, grey);
        EXPECT_TRUE(silent.isEmpty()) << state << " " << silent.join(QStringLiteral(", ")).toStdString();
    };
    for (int mode = 0; mode < kViewModeCount; ++mode) {
        frame->SwitchViewMode(mode);
        check(mode, "");
    }
    frame->SwitchViewMode(kViewModeCalendar);
    const std::pair<int, const char*> layouts[] = {
        {ID_CALENDAR_VIEW_DAY, " (day)"},           {ID_CALENDAR_VIEW_WORK_WEEK, " (work week)"},
        {ID_CALENDAR_VIEW_WEEK, " (week)"},         {ID_CALENDAR_VIEW_MONTH, " (month)"},
        {ID_CALENDAR_VIEW_SCHEDULE, " (schedule)"}, {ID_CALENDAR_VIEW_LIST, " (list)"},
    };
    for (const auto& [command, state] : layouts) {
        ASSERT_TRUE(router->Execute(command)) << state;
        check(kViewModeCalendar, state);
    }
    EXPECT_GE(grey, 10) << "the program's views answer for their commands";
}
