/*
 * Compares the complete backup status text for one defaults object that is changed step by step,
 * from no backup to a successful one to a failed one.
 */
#include "home/AssistantBackupStatus.h"

#include "core/ApplicationDefaults.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

// Values carry over between the steps: the last one clears the time but not the path, so its time
// line disappears while the file line still names the archive of the second step.
TEST(AssistantBackupStatus, NamesTheFoldersAndTheLastBackup)
{
    // Ends in a slash, so the folder names are appended directly.
    const CString data(TestFolders::LocalAppData() + QStringLiteral("/TavmoraOrganizer/"));
    const CString folders =
        CString(L"Database folder:\n") + data + L"databases/\n\nBackup folder:\n" + data + L"backup";

    CApplicationDefaults defaults;
    // A status of blanks alone counts as none and reads "Never run".
    defaults.m_lastBackupStatus = CString(L"  ");
    EXPECT_EQ(FormatBackupStatusText(defaults), folders
                                                    + L"\n\nLast backup status: Never run"
                                                      L"\n\nDatabase storage is using the data folder.");

    defaults.m_lastBackupStatus = CString(L" OK ");
    // Blanks, tabs and line ends around the stored values must not reach the text.
    defaults.m_lastBackupTime = CString(L" 2025-12-10 02:00:00 ");
    defaults.m_lastBackupPath = CString(L"\t/backups/one.zip\n");
    EXPECT_EQ(FormatBackupStatusText(defaults), folders
                                                    + L"\n\nLast backup status: OK"
                                                      L"\nLast backup time: 2025-12-10 02:00:00"
                                                      L"\nLast backup file: /backups/one.zip"
                                                      L"\n\nDatabase storage is using the data folder.");

    defaults.m_lastBackupStatus = CString(L"Failed: disk full");
    defaults.m_lastBackupTime = CString(L"");
    EXPECT_EQ(FormatBackupStatusText(defaults), folders
                                                    + L"\n\nLast backup status: Failed: disk full"
                                                      L"\nLast backup file: /backups/one.zip"
                                                      L"\n\nDatabase storage is using the data folder.");
}
