/*
 * Drives the main frame's backup, restore and version commands through its command router and
 * checks the visible outcome: boxes caught by the recording prompter, archives in the backup
 * folder, and records in the background task log. The settings object is shared by the whole
 * process, so the fixture copies it before each test and puts it back afterwards. A test adjusts
 * settings or environment first and calls Create after that, because start-up work begins with the
 * frame. The restore dialog tests need no frame and feed the dialog hand-made archive lists.
 */
#include "core/AppFolders.h"
#include "core/ApplicationDefaults.h"
#include "core/BackgroundTaskLog.h"
#include "core/DatabaseBackup.h"
#include "core/ui/TavmoraOrganizerDoc.h"
#include "mainframe/DatabaseJobs.h"
#include "mainframe/UpdateChecks.h"
#include "mainframe/ui/MainCommandIds.h"
#include "mainframe/ui/MainFrame.h"
#include "mainframe/ui/RestoreBackupDialog.h"
#include "platform/ui/ApplicationLooks.h"

#include "support/FakeHttpServer.h"
#include "support/ProcessTestSupport.h"
#include "support/TestEnvironment.h"

#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <gtest/gtest.h>

namespace {

class BackupCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The copy is taken before the first change, so TearDown can put back exactly what was
        // there.
        CApplicationDefaults& defaults = GetApplicationDefaults();
        m_kept = defaults;
        defaults.m_backupSchedulerEnabled = true;
        defaults.m_lastBackupTime = CString(L"");
        defaults.m_lastBackupStatus = CString(L"");
        // One file gives the backup something to archive. Without it a backup fails, as the
        // failed-backup test shows by emptying this folder.
        WriteFileBytes(GetDatabasesFolder().q() + QStringLiteral("rules.txt"), "rules\n");
    }
    void TearDown() override
    {
        // The frame holds a plain pointer to the document, so it has to go first. The settings are
        // restored last, which also overwrites whatever the frame changed in them while it lived.
        frame.reset();
        document.reset();
        GetApplicationDefaults() = m_kept;
    }
    // Kept out of SetUp so that a test can switch the scheduler off or redirect the product site
    // before the frame starts its own work.
    void Create()
    {
        document = std::make_unique<CTavmoraOrganizerDoc>();
        frame = std::make_unique<CMainFrame>(document.get(), nullptr, m_services);
    }
    bool Enabled(int id) const { return frame->GetCommandRouter()->QueryState(id).IsEnabled(); }
    static std::vector<QString> BoxTexts()
    {
        std::vector<QString> texts;
        for (const CRecordingPrompter::Shown& shown : TestPrompter().Taken())
            texts.push_back(shown.request.text.q());
        return texts;
    }
    // Compares only the beginning, so a test need not know the text that follows, such as what
    // comes after "Database backup created:\n".
    static bool HasBoxStartingWith(const QString& start)
    {
        for (const QString& text : BoxTexts())
            if (text.startsWith(start))
                return true;
        return false;
    }
    // The wildcard has to match the whole file name, so "database_backup_*.zip" does not count
    // archives named "manual_database_backup_...zip".
    static QStringList Archives(const QString& pattern)
    {
        return QDir(GetBackupFolder().q()).entryList({pattern}, QDir::Files);
    }

    CApplicationDefaults m_kept;
    // The start-up ClamAV check would warn about missing definitions in a
    // box of its own; these tests count boxes.
    MailServices m_services = []() {
        // Runs for each test's new fixture object, before SetUp, so the path is in place when
        // Create hands the services to the frame.
        MailServices services;
        services.engines.clamscan = CString(TestFolders::Root() + QStringLiteral("/no-clamscan"));
        return services;
    }();
    std::unique_ptr<CTavmoraOrganizerDoc> document;
    std::unique_ptr<CMainFrame> frame;
};

} // namespace

// At start the daily backup is due: it runs in the background, both
// commands wait for it, and it says nothing. The command's backup then
// reports in a box.
TEST_F(BackupCommands, ScheduledBackupAtStartThenTheCommand)
{
    Create();
    // No events are handled between Create and this check: the commands have to be off as soon as
    // the frame exists.
    EXPECT_FALSE(Enabled(ID_DATABASE_BACKUP));
    EXPECT_FALSE(Enabled(ID_DATABASE_RESTORE));
    ASSERT_TRUE(WaitFor([]() { return GetApplicationDefaults().m_lastBackupStatus == CString(L"OK"); }));
    EXPECT_EQ(Archives(QStringLiteral("database_backup_*.zip")).size(), 1);
    EXPECT_EQ(GetApplicationDefaults().m_lastBackupPath.q(),
              GetBackupFolder().q() + QLatin1Char('/') + Archives(QStringLiteral("database_backup_*.zip")).front());
    EXPECT_FALSE(HasBoxStartingWith(QStringLiteral("Database backup created")));
    // Waited for separately from the status, so the test does not depend on both changing in the
    // same event.
    ASSERT_TRUE(WaitFor([this]() { return Enabled(ID_DATABASE_BACKUP); }));
    EXPECT_TRUE(Enabled(ID_DATABASE_RESTORE));

    frame->GetCommandRouter()->Execute(ID_DATABASE_BACKUP);
    EXPECT_FALSE(Enabled(ID_DATABASE_BACKUP));
    // The box is waited for because the backup runs on after Execute returns; line by line, the
    // command is off first and on again once the box has been shown.
    ASSERT_TRUE(WaitFor([]() { return HasBoxStartingWith(QStringLiteral("Database backup created:\n")); }));
    EXPECT_EQ(Archives(QStringLiteral("manual_database_backup_*.zip")).size(), 1);
    // Still one: the command's archive has the manual prefix and does not add to the scheduled
    // ones.
    EXPECT_EQ(Archives(QStringLiteral("database_backup_*.zip")).size(), 1);
    EXPECT_TRUE(Enabled(ID_DATABASE_BACKUP));
}

// A backup or restore that fails shows "Failed" with its reason in the task
// log, never "Completed".
TEST_F(BackupCommands, AFailedBackupOrRestoreIsLoggedAsFailed)
{
    // The folder is removed with its contents and made again empty, so the backup fails for lack
    // of files and not for lack of a folder.
    QDir(GetDatabasesFolder().q()).removeRecursively();
    QDir().mkpath(GetDatabasesFolder().q());
    // Returns the first record with this name in snapshot order, or a default-constructed one if
    // there is none. The return type is a plain record, so the caller gets a copy that outlives
    // the snapshot.
    const auto lastRecord = [](const wchar_t* name) {
        for (const BackgroundTaskRecord& record : GetBackgroundTaskSnapshot())
            if (record.name == CString(name))
                return record;
        return BackgroundTaskRecord();
    };
    CDatabaseBackupJob backup;
    // There is no frame in this test, so the handle is a default one. Joining the thread makes the
    // log record final before it is read.
    backup.Start(WindowHandle(), UM_DATABASE_BACKUP_RESULT).join();
    BackgroundTaskRecord record = lastRecord(L"Manual database backup");
    EXPECT_EQ(record.status, CString(L"Failed"));
    EXPECT_EQ(record.detail, CString(L"The selected backup folders do not contain any files."));

    CDatabaseRestoreJob restore;
    restore.m_path = CString(TestFolders::Root() + QStringLiteral("/missing.zip"));
    restore.Start(WindowHandle(), UM_DATABASE_RESTORE_RESULT).join();
    record = lastRecord(L"Restore databases");
    EXPECT_EQ(record.status, CString(L"Failed"));
    EXPECT_TRUE(record.detail.q().startsWith(QStringLiteral("Restore was canceled"))) << record.detail.ToStdString();
}

// With the scheduler off before Create, no daily backup can put an archive in the folder or keep
// the restore command waiting.
TEST_F(BackupCommands, RestoreWithoutArchivesSaysWhereItLooked)
{
    GetApplicationDefaults().m_backupSchedulerEnabled = false;
    Create();
    frame->GetCommandRouter()->Execute(ID_DATABASE_RESTORE);
    ASSERT_FALSE(BoxTexts().empty());
    // The last box is the command's; boxes from start-up may come before it. No wait is needed,
    // since the box is recorded before Execute returns.
    EXPECT_EQ(BoxTexts().back(),
              QStringLiteral("No database backup zip files were found in:\n") + GetBackupFolder().q());
}

// The start-up check shows a box only for a newer version; the command
// always answers.
TEST_F(BackupCommands, VersionResultsAndTheCommand)
{
    GetApplicationDefaults().m_backupSchedulerEnabled = false;
    FakeHttpServer server([](const FakeHttpRequest&) {
        FakeHttpResponse r;
        r.contentType = "text/plain";
        r.body = "1.1.4.69\n";
        return r;
    });
    ASSERT_TRUE(server.Start());
    // Set before Create, so that a version request made by the frame goes to the local server too.
    CScopedEnvironment site("TAVMORA_PRODUCT_SITE", server.BaseUrl());
    Create();
    // Drops boxes from start-up, so the counts below cover only the results posted here.
    TestPrompter().Clear();
    // Posted straight to the window, without a job: first the version already running, then a
    // failed read. Neither may open a box.
    WindowHandle(frame.get())
        .Post(UM_VERSION_CHECK_RESULT,
              std::make_unique<VersionCheckResult>(VersionCheckResult{1, CString(L"1.1.4.69")}));
    WindowHandle(frame.get())
        .Post(UM_VERSION_CHECK_RESULT, std::make_unique<VersionCheckResult>(VersionCheckResult{0, CString()}));
    // Delivers both posted results. Without this the check for no boxes would pass before the
    // window had seen them.
    QCoreApplication::processEvents();
    EXPECT_TRUE(BoxTexts().empty());
    WindowHandle(frame.get())
        .Post(UM_VERSION_CHECK_RESULT, std::make_unique<VersionCheckResult>(VersionCheckResult{1, CString(L"1.1.5")}));
    ASSERT_TRUE(WaitFor([]() { return !BoxTexts().empty(); }));
    EXPECT_TRUE(BoxTexts().front().startsWith(QStringLiteral("A newer Tavmora Organizer version is available.")));

    TestPrompter().Clear();
    frame->GetCommandRouter()->Execute(ID_HELP_CHECK_VERSION);
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_EQ(BoxTexts().front(), QStringLiteral("Tavmora Organizer is up to date.\n\nCurrent version: 1.1.4.69"));
}

// The texts and paths are made up and no archive is opened, so the test covers only how a row
// leads to a path.
TEST(RestoreDialog, ChoosesTheSelectedArchive)
{
    std::vector<DatabaseBackupFile> backups(2);
    backups[0].path = CString(L"/b/manual_database_backup_2025_03_07_18_04_59.zip");
    backups[0].listText =
        CString(L"Manual    2025-03-07 18:04    1.5 MB    manual_database_backup_2025_03_07_18_04_59.zip");
    backups[1].path = CString(L"/b/database_backup_2025_03_06_10_00_00.zip");
    backups[1].listText =
        CString(L"Automatic    2025-03-06 10:00    1.4 MB    database_backup_2025_03_06_10_00_00.zip");

    CDatabaseRestoreDialog dialog(backups);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Restore Database Backup"));
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("BackupList"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), backups[0].listText.q());
    EXPECT_EQ(list->currentRow(), 0);

    // No selection: the dialog stays and says so.
    list->clearSelection();
    // clearSelection removes the highlight but leaves the current item, so that is reset as well.
    list->setCurrentItem(nullptr);
    TestPrompter().Clear();
    dialog.accept();
    // Zero is the result a dialog starts with: accept() returned without closing it as accepted.
    EXPECT_EQ(dialog.result(), 0);
    ASSERT_EQ(TestPrompter().Count(), 1u);
    EXPECT_EQ(TestPrompter().Taken().front().request.text, CString(L"Select a backup file to restore."));

    list->setCurrentRow(1);
    // Clicking the button also tests its connection to accept(), which the call above went around.
    dialog.findChild<QPushButton*>(QStringLiteral("RestoreButton"))->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.GetSelectedPath(), backups[1].path);
}

// Kind, time, size and name are read across: the list shows every line in
// full, in the light and the dark look. With TAVMORA_SCREENSHOT_DIR set, the
// dialog and the restore's boxes are saved there for a look by eye.
TEST(RestoreDialog, ListLinesAreNotClipped)
{
    std::vector<DatabaseBackupFile> backups;
    for (const char* name :
         {"pre_restore_database_backup_2025_03_07_18_05_12.zip", "manual_database_backup_2025_03_07_18_04_59.zip",
          "database_backup_2025_03_06_10_00_00.zip"}) {
        DatabaseBackupFile file;
        file.fileName = CString(name);
        // A long folder and the wide size "1023.9 MB" stand beside real name patterns; only the
        // kind is worked out from the name.
        file.path = CString(L"/home/user/.local/share/TavmoraOrganizer/backup/") + file.fileName;
        file.kind = BackupKindFromFileName(file.fileName);
        file.listText = file.kind + L"    2025-03-07 18:04    1023.9 MB    " + file.fileName;
        backups.push_back(file);
    }
    const QString shots = qEnvironmentVariable("TAVMORA_SCREENSHOT_DIR");
    // The look applies to the whole application, so the current one is noted here and applied
    // again after the loop.
    const int kept = CurrentApplicationLookTheme();
    for (int theme : {5, 28}) {
        ApplyApplicationLookTheme(theme);
        CDatabaseRestoreDialog dialog(backups);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        auto* list = dialog.findChild<QListWidget*>(QStringLiteral("BackupList"));
        // The viewport leaves out frame and scroll bars, and the column's size hint is that of its
        // widest line. Widths are read only once the window is exposed, when the layout has been
        // done.
        EXPECT_GE(list->viewport()->width(), list->sizeHintForColumn(0)) << theme;
        if (!shots.isEmpty()) {
            dialog.grab().save(shots + QStringLiteral("/restore-dialog-%1.png").arg(theme));
            // Filled in by hand to get the result text for the picture; no restore takes place.
            DatabaseRestoreOutcome outcome;
            outcome.success = true;
            outcome.chosenPath = backups[1].path;
            outcome.preRestorePath = backups[0].path;
            QMessageBox box(QMessageBox::Information, QStringLiteral("TavmoraOrganizer"),
                            RestoreResultText(outcome).q());
            // Plain text keeps Qt from guessing whether the message is rich text.
            box.setTextFormat(Qt::PlainText);
            box.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
            box.grab().save(shots + QStringLiteral("/restore-box-%1.png").arg(theme));
        }
    }
    ApplyApplicationLookTheme(kept);
}
