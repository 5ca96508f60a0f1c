/*
 * Drives the diagnostics page through its buttons and compares the report text it shows. A click
 * on check or repair starts work in the background; IsCheckRunning stays true until the page has
 * the result, so a test waits for it to turn false before it reads the report. Two tests hold an
 * exclusive lock on the database, which keeps the check waiting while they look at the window or
 * destroy the page. The pages here act on the shared databases folder, task log and journal, not
 * on data handed to them.
 */
#include "core/ui/DiagnosticsPage.h"

#include "core/AppFolders.h"
#include "core/BackgroundTaskLog.h"
#include "core/DatabaseHealth.h"
#include "core/Diagnostics.h"
#include "platform/Sqlite.h"
#include "support/TestEnvironment.h"

#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtTest/QTest>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace {

// An empty table is enough: the check passes on it, and the lock tests insert their own row.
void MakeSettingsDatabase(const CString& path)
{
    CSqliteDatabase db;
    CString error;
    ASSERT_TRUE(db.Open(path, 1000, false, error)) << error.ToStdString();
    ASSERT_TRUE(db.Exec("CREATE TABLE application_settings (name TEXT PRIMARY KEY, value TEXT);", error));
}

// Looks the button up by its object name, so renaming one in the page breaks these tests. A name
// that matches nothing gives null.
QPushButton* Button(CDiagnosticsPage& page, const char* name)
{
    return page.findChild<QPushButton*>(QString::fromLatin1(name));
}

} // namespace

TEST(DiagnosticsPage, OpensWithTheReportAndTheNumberOfDatabaseFiles)
{
    // Made before the page, because the page counts the files while it is built.
    MakeSettingsDatabase(GetDatabaseFilePath(CString(L"settings.db.sqlite")));
    CDiagnosticsPage page;
    EXPECT_EQ(page.ReportText(), BuildDiagnosticsReport() + CString(L"\r\nDatabase files found: 1\r\n"));
    EXPECT_EQ(page.Title(), QStringLiteral("Diagnostics"));
}

// Goes through check, repair and refresh on one page, each replacing the report of the one before.
TEST(DiagnosticsPage, CheckRunsInTheBackgroundAndShowsItsReport)
{
    const CString path = GetDatabaseFilePath(CString(L"settings.db.sqlite"));
    MakeSettingsDatabase(path);
    CDiagnosticsPage page;
    page.show();
    QTest::mouseClick(Button(page, "CheckDatabasesButton"), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&]() { return !page.IsCheckRunning(); }));
    // The expected text comes from the same formatter that the page uses, so this tests what the
    // page puts together and not the wording.
    std::vector<DatabaseCheckResult> results{{path, CString(L"ok"), 1}};
    EXPECT_EQ(page.ReportText(),
              BuildDiagnosticsReport() + CString(L"\r\n")
                  + FormatDatabaseCheckReport(results, CString(L"Checked 1 database file(s). OK: 1. Problems: 0.")));

    QTest::mouseClick(Button(page, "RepairDatabasesButton"), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&]() { return !page.IsCheckRunning(); }));
    EXPECT_TRUE(page.ReportText().q().contains(QStringLiteral("Optimized 1 of 1 database file(s). Problems: 0.")));

    QTest::mouseClick(Button(page, "DiagnosticsRefreshButton"), Qt::LeftButton);
    // Read without waiting: a refresh is done by the time the click returns.
    EXPECT_EQ(page.ReportText(), BuildDiagnosticsReport() + CString(L"\r\nDatabase files found: 1\r\n"));

    const QByteArray journal = ReadFileBytes(GetJournalFilePath().q());
    // Each of the three clicks must have left its action in the journal file.
    for (const char* action : {"Check databases", "Repair databases", "Refresh"})
        EXPECT_TRUE(journal.contains(action)) << action;
}

TEST(DiagnosticsPage, ALockedDatabaseDoesNotFreezeTheWindow)
{
    const CString path = GetDatabaseFilePath(CString(L"settings.db.sqlite"));
    MakeSettingsDatabase(path);
    CSqliteDatabase holder;
    CString error;
    ASSERT_TRUE(holder.Open(path, 0, false, error));
    // The open transaction keeps the check waiting for the whole busy time-out, so the running
    // state can be observed.
    ASSERT_TRUE(holder.Exec("BEGIN EXCLUSIVE; INSERT INTO application_settings VALUES ('a', 'b');", error));

    CDiagnosticsPage page;
    page.SetBusyTimeoutMs(1500);
    // isVisible is true only for a child of a shown window, so the progress bar checks need this.
    page.show();
    int ticks = 0;
    QTimer timer;
    // The timer is declared after ticks and so is destroyed first; the lambda cannot outlive the
    // counter it refers to.
    QObject::connect(&timer, &QTimer::timeout, [&]() { ++ticks; });
    timer.start(20);
    QTest::mouseClick(Button(page, "CheckDatabasesButton"), Qt::LeftButton);
    // Checked straight after the click, before events are handled again: the page has to set its
    // running state at once, so that a second click cannot start another check.
    EXPECT_TRUE(page.IsCheckRunning());
    EXPECT_FALSE(Button(page, "CheckDatabasesButton")->isEnabled());
    EXPECT_FALSE(Button(page, "RepairDatabasesButton")->isEnabled());
    EXPECT_TRUE(page.findChild<QProgressBar*>(QStringLiteral("DatabaseCheckProgress"))->isVisible());
    ASSERT_TRUE(WaitFor([&]() { return !page.IsCheckRunning(); }));
    // The window went on handling its events while the check waited.
    EXPECT_GT(ticks, 20);
    EXPECT_TRUE(page.ReportText().q().contains(QStringLiteral("[Problem] ") + path.q()
                                               + QStringLiteral("\r\nSQLite error: database is locked")));
    EXPECT_TRUE(Button(page, "CheckDatabasesButton")->isEnabled());
    EXPECT_FALSE(page.findChild<QProgressBar*>(QStringLiteral("DatabaseCheckProgress"))->isVisible());
}

TEST(DiagnosticsPage, OpenFolderHandsTheDiagnosticsFolderToTheDesktop)
{
    std::vector<QUrl> opened;
    DesktopServices desktop;
    // Takes the place of the desktop's own handler, so no file manager opens. Returning true
    // reports success to the page.
    desktop.openUrl = [&](const QUrl& url) {
        opened.push_back(url);
        return true;
    };
    CDiagnosticsPage page(desktop);
    QTest::mouseClick(Button(page, "OpenDiagnosticsFolderButton"), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].toLocalFile(), GetDiagnosticsFolder().q());
}

// Destroys the page while its check still waits for the lock, then releases the lock so that the
// worker can finish with no page to report to.
TEST(DiagnosticsPage, ClosingThePageDuringACheckIsSafe)
{
    const CString path = GetDatabaseFilePath(CString(L"settings.db.sqlite"));
    MakeSettingsDatabase(path);
    CSqliteDatabase holder;
    CString error;
    ASSERT_TRUE(holder.Open(path, 0, false, error));
    ASSERT_TRUE(holder.Exec("BEGIN EXCLUSIVE; INSERT INTO application_settings VALUES ('a', 'b');", error));
    auto page = std::make_unique<CDiagnosticsPage>();
    page->SetBusyTimeoutMs(300);
    page->OnCheckDatabases();
    page.reset();
    holder.Close();
    // The worker enters itself in the task log once it runs: wait until it
    // is there and has ended, so the process does not end under it.
    ASSERT_TRUE(WaitFor([]() {
        // True once the log has a "Check databases" record and none of them is still running. An
        // empty log means that the worker has not started yet, so it keeps the wait going.
        bool seen = false;
        for (const BackgroundTaskRecord& task : GetBackgroundTaskSnapshot()) {
            if (task.name != CString(L"Check databases"))
                continue;
            if (task.running)
                return false;
            seen = true;
        }
        return seen;
    }));
}
