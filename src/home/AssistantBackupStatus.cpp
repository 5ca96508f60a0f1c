#include "home/AssistantBackupStatus.h"

#include "core/AppFolders.h"
#include "core/ApplicationDefaults.h"
#include "core/DatabaseBackup.h"
#include "core/Diagnostics.h"

CString FormatBackupStatusText(const CApplicationDefaults& defaults)
{
    CString status = defaults.m_lastBackupStatus;
    CString time = defaults.m_lastBackupTime;
    CString file = defaults.m_lastBackupPath;
    status.Trim();
    time.Trim();
    file.Trim();
    if (status.IsEmpty())
        status = CString(L"Never run");

    CString text;
    text.Format(L"Database folder:\n%s\n\nBackup folder:\n%s\n\nLast backup status: %s", GetDatabasesFolder(),
                GetBackupFolder(), status);
    if (!time.IsEmpty())
        text += CString(L"\nLast backup time: ") + time;
    if (!file.IsEmpty())
        text += CString(L"\nLast backup file: ") + file;
    text += HasLegacyDatabases()
                ? L"\n\nOld application-folder databases were detected. Open Options -> Main to migrate them."
                : L"\n\nDatabase storage is using the data folder.";
    return text;
}
