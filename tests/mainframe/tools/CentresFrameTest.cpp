/*
 * Drives the tools frame through its menu commands and checks what the user would then see or find
 * stored: the details window, prompts, status text, journal, settings and background task log.
 * Each test scripts the answers of the fake prompter or chooser first, then calls Run, then reads
 * back the recorded requests, because a command consumes its answers while it runs. Those
 * recordings and the text of an open details window build up across commands until they are
 * cleared or closed, so expected counts and indexes depend on the earlier steps of the same test.
 * Links and mail runs are caught by hooks instead of leaving the process, while the security
 * dashboard test does query the installed engines.
 */
#include "core/AppFolders.h"
#include "core/BackgroundTaskLog.h"
#include "mainframe/tools/ToolsFrameSupport.h"
#include "mainframe/ui/SupportingSoftwareDialog.h"
#include "platform/SettingsFile.h"
#include "platform/ui/ApplicationLooks.h"

#include <QtCore/QSettings>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

namespace {

// Numbers the lines from 1 so that a test can tell by number which of them survived. They end in a
// bare '\n' as stored in the journal, whereas the details window shows "\r\n". A count of 0 gives
// an empty array.
QByteArray NumberedCentreLines(int count)
{
    QByteArray bytes;
    for (int n = 1; n <= count; ++n)
        bytes += "2026-01-01 10:00:00 | Centre | Line " + QByteArray::number(n) + '\n';
    return bytes;
}

// Counts "\r\n" pairs, so text after the last pair is not counted: "a\r\nb" gives 1. The search
// resumes two characters on, past the pair just found.
int CountLines(const std::string& text)
{
    int lines = 0;
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2))
        ++lines;
    return lines;
}

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Runs a modal dialog's command and looks at the dialog while it is open.
template <typename Dialog> void WhileModal(const std::function<void()>& open, const std::function<void(Dialog&)>& look)
{
    // Set only in the timer callback, so a command that opens no dialog of this type fails the
    // test instead of silently skipping the checks in look.
    bool seen = false;
    QObject context; // a timer that has not fired yet dies with it
    // The look has to be queued before open() is called, because open() does not return while the
    // dialog is modal. The timer fires from the event loop that runs meanwhile, and the wait
    // covers a dialog that is not yet the active one at that moment.
    QTimer::singleShot(0, &context, [&]() {
        if (!WaitFor([]() { return qobject_cast<Dialog*>(QApplication::activeModalWidget()) != nullptr; }))
            return;
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        seen = true;
        look(*dialog);
        // Ends the modal loop so that open() can return. A failed ASSERT inside look leaves just
        // that lambda, so the dialog is still closed here.
        dialog->close();
    });
    open();
    EXPECT_TRUE(seen);
}

} // namespace

TEST_F(ToolsFrameTest, ActivityAndNotificationCentresShowTheJournalInTheDetailsWindow)
{
    WriteFileBytes(GetJournalFilePath().q(), NumberedCentreLines(300) + "2026-01-01 10:00:01 | Mail | New mail: 2\n");
    Run(ID_SYSTEM_ACTIVITY_CENTER);
    EXPECT_EQ(DetailsTitle(), "Tavmora Activity Center");
    // The window's own start may have added lines after ours: they only push
    // older lines out.
    const std::string activity = Details();
    EXPECT_EQ(CountLines(activity), 250);
    EXPECT_TRUE(Has(activity, "| Line 300\r\n2026-01-01 10:00:01 | Mail | New mail: 2\r\n")) << activity;
    EXPECT_FALSE(Has(activity, "| Line 51\r\n"));
    CloseDetails();

    Run(ID_SYSTEM_NOTIFICATION_CENTER);
    EXPECT_EQ(DetailsTitle(), "Tavmora Notification Center");
    EXPECT_TRUE(Has(Details(), "| Mail | New mail: 2\r\n")) << Details();
    // The numbered lines carry the source "Centre", so their absence shows that this centre
    // filters the same journal that the activity centre shows whole.
    EXPECT_FALSE(Has(Details(), "| Line ")) << Details();
    CloseDetails();

    // With the journal file gone both centres fall back to their own sentence. The window is not
    // closed between the two commands, so both sentences are looked for in the same text.
    QFile::remove(GetJournalFilePath().q());
    Run(ID_SYSTEM_NOTIFICATION_CENTER);
    Run(ID_SYSTEM_ACTIVITY_CENTER);
    EXPECT_TRUE(Has(Details(), "There are no recent notifications.")) << Details();
    EXPECT_TRUE(Has(Details(), "No background activity has been recorded yet.")) << Details();
}

TEST_F(ToolsFrameTest, ClearCompletedAsksFirstAndKeepsTheTaskLog)
{
    const CString journal = GetJournalFilePath();
    const std::int64_t task = BeginBackgroundTask(CString(L"Centre test task"));
    CompleteBackgroundTask(task);
    // Written after the task has completed, so the journal begins with exactly these five lines
    // whatever the task calls may have put there.
    WriteFileBytes(journal.q(), NumberedCentreLines(5));
    const std::string question =
        Box(PromptIcon::Question, PromptButtons::YesNo, "Clear completed Activity Center history?");

    TestPrompter().Script({PromptResult::No});
    Run(ID_SYSTEM_CLEAR_COMPLETED);
    // A prefix check rather than equality: lines may be appended after ours, but answering No must
    // leave ours untouched.
    EXPECT_TRUE(ReadFileBytes(journal.q()).startsWith(NumberedCentreLines(5)));
    EXPECT_EQ(Boxes(), std::vector<std::string>{question});

    TestPrompter().Script({PromptResult::Yes});
    Run(ID_SYSTEM_CLEAR_COMPLETED);
    const QByteArray cleared = ReadFileBytes(journal.q());
    EXPECT_FALSE(cleared.contains("| Line 1\n")) << cleared.constData();
    // The journal is not left empty, since the clearing is itself recorded as a new line after the
    // old ones are gone.
    EXPECT_TRUE(cleared.contains(" | Activity Center | Completed activity history cleared\n")) << cleared.constData();
    EXPECT_EQ(Status(), "Completed Activity Center history cleared.");
    // The finished task is still at the front of the snapshot, which shows that clearing works on
    // the journal and leaves the task log alone.
    EXPECT_EQ(GetBackgroundTaskSnapshot().front().name, CString(L"Centre test task"));
}

TEST_F(ToolsFrameTest, TaskManagerOffersWhatTheStateAllowsAndActsOnIt)
{
    GetApplicationDefaults().m_mailOfflineMode = true;
    // Describes the most recent menu as "id on/off text", for example "2 off Cancel Active
    // Send/Receive". It reads the last recorded request, so it may be called only after a command
    // has shown a menu.
    auto menuState = []() {
        std::vector<std::string> out;
        const std::vector<MenuChoiceRequest> menus = TestChooser().MenuRequests();
        for (const MenuChoiceItem& item : menus.back().items)
            out.push_back(std::to_string(item.id) + (item.enabled ? " on " : " off ") + item.text.ToStdString());
        return out;
    };

    // Offline and idle: only the pause item; choosing it pauses the checks,
    // saves the setting and stops the timer.
    ASSERT_TRUE(frame->IsTimerArmed(TIMER_AUTO_MAIL_CHECK));
    TestChooser().ScriptMenu({1});
    Run(ID_SYSTEM_TASK_MANAGER);
    EXPECT_EQ(DetailsTitle(), "Background Task Manager");
    EXPECT_EQ(menuState(), (std::vector<std::string>{"1 on Pause Automatic Mail Checks",
                                                     "2 off Cancel Active Send/Receive", "3 off Retry Send/Receive"}));
    EXPECT_FALSE(GetApplicationDefaults().m_backgroundMailCheckingEnabled);
    // A separate object loaded from the store, so the check sees the saved value and not the one
    // the command changed in memory.
    CApplicationDefaults saved;
    saved.Load();
    EXPECT_FALSE(saved.m_backgroundMailCheckingEnabled);
    EXPECT_FALSE(frame->IsTimerArmed(TIMER_AUTO_MAIL_CHECK));
    EXPECT_EQ(Status(), "Automatic mail checks paused");

    // The same item id resumes what it paused. The menu is built before the choice takes effect,
    // so the one recorded here already reads "Resume".
    TestChooser().ScriptMenu({1});
    Run(ID_SYSTEM_TASK_MANAGER);
    EXPECT_EQ(menuState().front(), "1 on Resume Automatic Mail Checks");
    saved.Load();
    EXPECT_TRUE(saved.m_backgroundMailCheckingEnabled);
    EXPECT_EQ(frame->GetTimerInterval(TIMER_AUTO_MAIL_CHECK), GetApplicationDefaults().GetMailCheckIntervalMs());
    EXPECT_EQ(Status(), "Automatic mail checks resumed");

    // Online: Retry starts an interactive full run; while it runs, Cancel
    // sets its flag.
    GetApplicationDefaults().m_mailOfflineMode = false;
    SaveAccount(L"me@example.test");
    // Runs are collected in the fixture's list instead of being carried out, so the run started
    // below stays in progress and the next menu can offer to cancel it.
    CaptureSendReceiveRuns();
    TestChooser().ScriptMenu({3});
    Run(ID_SYSTEM_TASK_MANAGER);
    EXPECT_EQ(menuState()[2], "3 on Retry Send/Receive");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].m_interactive);
    EXPECT_TRUE(runs[0].m_fullCheck);

    TestChooser().ScriptMenu({2});
    Run(ID_SYSTEM_TASK_MANAGER);
    EXPECT_EQ(menuState()[1], "2 on Cancel Active Send/Receive");
    // Read from the job captured earlier, which shows that the request reaches a job already
    // handed out.
    EXPECT_TRUE(runs[0].IsCancelRequested());
    EXPECT_EQ(Status(), "Canceling Send/Receive...");
}

TEST_F(ToolsFrameTest, SecurityDashboardAsksTheRealEngines)
{
    // Depends on the machine: ClamAV, YARA and SpamAssassin have to be installed for the
    // expectations below to hold. For Ollama just the heading and the status label are checked, so
    // its status may be anything.
    Run(ID_SYSTEM_SECURITY_DASHBOARD);
    EXPECT_EQ(DetailsTitle(), "Tavmora Security Dashboard");
    const std::string text = Details();
    // Searching backwards from position 0 can match only at position 0, so this is a test for a
    // prefix. The same form is used for version texts whose ending varies.
    EXPECT_EQ(text.rfind("ClamAV\r\n  Engine: ClamAV ", 0), 0u) << text;
    EXPECT_TRUE(Has(text, "\r\n\r\nYARA\r\n  Engine: ")) << text;
    EXPECT_FALSE(Has(text, "YARA\r\n  Engine: Not installed")) << text;
    EXPECT_TRUE(Has(text, "SpamAssassin\r\n  Status: Available\r\n  Version: SpamAssassin")) << text;
    EXPECT_TRUE(Has(text, "\r\n\r\nOllama\r\n  Status: ")) << text;
}

TEST_F(ToolsFrameTest, DatabaseCheckAndRepairReportWithTheRightIcon)
{
    Run(ID_DATABASE_CHECK);
    ASSERT_EQ(TestPrompter().Taken().size(), 1u);
    EXPECT_EQ(TestPrompter().Taken()[0].request.icon, PromptIcon::Information);
    EXPECT_EQ(frame->GetStatusText(), TestPrompter().Taken()[0].request.text);

    // Builds the 16-byte SQLite header, whose last byte is a zero, followed by 8192 bytes of junk.
    // The file thus looks like a database but has no usable content. The zero is added separately
    // because a string literal passed to QByteArray would end at it.
    WriteFileBytes(GetDatabaseFilePath(CString(L"damaged.sqlite")).q(),
                   QByteArray("SQLite format 3") + QByteArray(1, '\0') + QByteArray(8192, 'q'));
    Run(ID_DATABASE_CHECK);
    ASSERT_EQ(TestPrompter().Taken().size(), 2u);
    EXPECT_EQ(TestPrompter().Taken()[1].request.icon, PromptIcon::Warning);
    EXPECT_EQ(GetBackgroundTaskSnapshot().front().status, CString(L"Failed"));

    // Repair asks first; No runs nothing.
    TestPrompter().Clear();
    TestPrompter().Script({PromptResult::No});
    Run(ID_DATABASE_REPAIR);
    EXPECT_EQ(Boxes(), std::vector<std::string>{Box(PromptIcon::Question, PromptButtons::YesNo,
                                                    "Repair and optimize all Tavmora databases now?")});
    TestPrompter().Script({PromptResult::Yes});
    Run(ID_DATABASE_REPAIR);
    // Three prompts since the reset: the question answered No, the question answered Yes, and the
    // result at index 2. The result is a warning because the damaged file is still among the
    // databases.
    ASSERT_EQ(TestPrompter().Taken().size(), 3u);
    EXPECT_EQ(TestPrompter().Taken()[2].request.icon, PromptIcon::Warning);
    EXPECT_EQ(GetBackgroundTaskSnapshot().front().name, CString(L"Repair and optimize databases"));
}

TEST_F(ToolsFrameTest, SupportingSoftwareListsNineRowsWhoseLinksOpenOnlyWebPages)
{
    // The setting replaces the address of the OpenPhish row, which puts a link that is not a web
    // page into the dialog for the check further down.
    OpenSettings()->setValue(QStringLiteral("SupportingSoftware/OpenPhish"), QStringLiteral("file:///etc/passwd"));
    std::vector<QUrl> opened;
    // Records addresses instead of starting a browser. The hook stays in place after the dialog
    // closes, so the forum commands at the end add to the same list.
    frame->m_externalLinks.openUrl = [&opened](const QUrl& url) {
        opened.push_back(url);
        return true;
    };
    WhileModal<CSupportingSoftwareDialog>(
        [this]() { Run(ID_HELP_SUPPORTING_SOFTWARE); },
        [](CSupportingSoftwareDialog& dialog) {
            EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Supporting Software"));
            EXPECT_EQ(dialog.size(), QSize(820, 540));
            for (int i = 0; i < 9; ++i) {
                // Link labels are named from 8301 upwards while the name and version labels count
                // from 0, so SQLite is version label 1 and link 8302, and the ninth row is 8 and
                // 8309.
                auto* link = dialog.findChild<QLabel*>(QStringLiteral("SoftwareLink%1").arg(8301 + i));
                ASSERT_NE(link, nullptr) << i;
                // Masks the policy, so a wider one that includes tabbing, such as StrongFocus,
                // passes as well.
                EXPECT_EQ(link->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
            }
            // A missing label gives an empty string, so the comparison fails with a readable
            // message instead of dereferencing null.
            auto text = [&dialog](const char* name) {
                auto* label = dialog.findChild<QLabel*>(QLatin1String(name));
                return label ? label->text().toStdString() : std::string();
            };
            EXPECT_EQ(text("SoftwareName4"), "Microsoft AMSI");
            EXPECT_EQ(text("SoftwareVersion4"), "Not available on Linux");
            EXPECT_EQ(text("SoftwareName8"), "Qt WebEngine");
            EXPECT_EQ(text("SoftwareVersion8").rfind("Qt WebEngine 6.", 0), 0u) << text("SoftwareVersion8");
            EXPECT_EQ(text("SoftwareVersion1").rfind("SQLite 3.", 0), 0u);

            auto* sqlite = dialog.findChild<QLabel*>(QStringLiteral("SoftwareLink8302"));
            // Emitting the signal stands in for a click, so the test needs no mouse position
            // inside the label.
            Q_EMIT sqlite->linkActivated(QStringLiteral("https://www.sqlite.org/"));
            Q_EMIT sqlite->linkActivated(QString()); // no address: the row's own
            auto* phish = dialog.findChild<QLabel*>(QStringLiteral("SoftwareLink8306"));
            EXPECT_TRUE(phish->text().contains(QStringLiteral("file:///etc/passwd")));
            Q_EMIT phish->linkActivated(QStringLiteral("file:///etc/passwd"));
            Q_EMIT phish->linkActivated(QString());
        });
    // Four activations leave two entries: both came from the SQLite row, and the file address was
    // refused whether it was passed in the signal or taken from the row.
    EXPECT_EQ(opened, (std::vector<QUrl>{QUrl(QStringLiteral("https://www.sqlite.org/")),
                                         QUrl(QStringLiteral("https://www.sqlite.org/"))}));
    EXPECT_TRUE(ReadFileBytes(GetJournalFilePath().q()).contains(" | Application | Show supporting software\n"));

    // The forum page opens the same way, and only when it is a web page.
    OpenSettings()->setValue(QStringLiteral("Network/SupportForum"), QStringLiteral("https://forum.example.test/t"));
    Run(ID_HELP_FORUM);
    OpenSettings()->setValue(QStringLiteral("Network/SupportForum"), QStringLiteral("javascript:alert(1)"));
    Run(ID_HELP_FORUM);
    // Two addresses from the dialog plus the https forum page make three; the javascript address
    // adds nothing.
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[2], QUrl(QStringLiteral("https://forum.example.test/t")));
}

// With TAVMORA_SCREENSHOT_DIR set (a run under Xvfb) the centres are saved
// in a light and a dark look, at the size TAVMORA_SCREENSHOT_SIZE names.
TEST_F(ToolsFrameTest, Screenshots)
{
    const QString dir = qEnvironmentVariable("TAVMORA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "no screenshot folder";
    const QString size = qEnvironmentVariable("TAVMORA_SCREENSHOT_SIZE", QStringLiteral("1024x700"));
    // Splits the size at 'x': "1024x700" gives width 1024 and height 700.
    frame->resize(size.section(QLatin1Char('x'), 0, 0).toInt(), size.section(QLatin1Char('x'), 1, 1).toInt());
    frame->move(0, 0);
    frame->show();
    // The pictures are grabbed from the screen, so the window has to be on it first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    WriteFileBytes(GetJournalFilePath().q(), NumberedCentreLines(40) + "2026-01-01 10:00:01 | Mail | New mail: 2\n");
    // Takes the first look marked dark; later dark looks no longer match once this is 0 or more.
    int dark = -1;
    for (const ApplicationLook& look : ApplicationLooks())
        if (look.dark && dark < 0)
            dark = look.themeNumber;
    // Grabs the whole primary screen, so the details window and the dialog are in the picture
    // along with the frame. Files are named like "activity-center-light-1024x700.png".
    auto shoot = [&dir, &size](const QString& name) {
        QCoreApplication::processEvents();
        QGuiApplication::primaryScreen()->grabWindow(0).save(dir + QLatin1Char('/') + name + QLatin1Char('-') + size
                                                             + QStringLiteral(".png"));
    };
    // The pair list is built once before the first pass, so "light" means the look that was
    // current at that time, not one set by the loop.
    for (const auto& [look, theme] : {std::pair{"light", CurrentApplicationLookTheme()}, std::pair{"dark", dark}}) {
        frame->ApplyApplicationLook(theme);
        Run(ID_SYSTEM_ACTIVITY_CENTER);
        QTest::qWait(200);
        shoot(QStringLiteral("activity-center-") + QLatin1String(look));
        CloseDetails();
        Run(ID_SYSTEM_SECURITY_DASHBOARD);
        QTest::qWait(200);
        shoot(QStringLiteral("security-dashboard-") + QLatin1String(look));
        CloseDetails();
        WhileModal<CSupportingSoftwareDialog>([this]() { Run(ID_HELP_SUPPORTING_SOFTWARE); },
                                              [&](CSupportingSoftwareDialog&) {
                                                  // The picture has to be taken in here, while the
                                                  // dialog is open, because WhileModal closes it as
                                                  // soon as this returns.
                                                  QTest::qWait(200);
                                                  shoot(QStringLiteral("supporting-software-") + QLatin1String(look));
                                              });
    }
}

TEST_F(ToolsFrameTest, AboutIsTheApplicationsCommand)
{
    // Stands in for the application and holds nothing but a command map, so the count shows that
    // the frame's Help command is passed on as the application's own About command.
    struct CRecordingApp final : ICommandTarget
    {
        const CCommandMap& GetCommandMap() const override { return map; }
        CCommandMap map;
    } app;
    int abouts = 0;
    app.map.On(ID_APP_ABOUT, [&abouts]() { ++abouts; });
    const ICommandTarget* old = CCommandRouter::ApplicationTarget();
    CCommandRouter::SetApplicationTarget(&app);
    Run(ID_HELP_ABOUT);
    CCommandRouter::SetApplicationTarget(old);
    EXPECT_EQ(abouts, 1);
}
