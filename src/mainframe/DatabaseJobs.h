#pragma once

#include "core/DatabaseBackup.h"
#include "core/FrameJob.h"

// The backup and restore work of the main window as jobs: a backup (by
// command, on the timer) and a restore (a pre-restore backup, then the
// staged restore). Both may take minutes on a large data folder, so the
// window never waits for them; it shows their records when they arrive. Closing the
// window waits for a running one, so an archive is never cut off half-way.

constexpr int UM_DATABASE_BACKUP_RESULT = 0x80F0;
constexpr int UM_DATABASE_RESTORE_RESULT = 0x80F1;

// A run that failed says so in the task log too (FailCurrentBackgroundOperation).
inline DatabaseBackupOutcome RunLoggedDatabaseBackup(const wchar_t* prefix)
{
    DatabaseBackupOutcome outcome = RunDatabaseBackup(CString(prefix));
    if (!outcome.success)
        FailCurrentBackgroundOperation(outcome.error);
    return outcome;
}

// The two differ only in the name the task log shows and the prefix.
class CDatabaseBackupJob : public CFrameJob<CDatabaseBackupJob, DatabaseBackupOutcome>
{
public:
    static CString Name() { return CString(L"Manual database backup"); }
    DatabaseBackupOutcome Run() const { return RunLoggedDatabaseBackup(kManualBackupPrefix); }
};

class CScheduledDatabaseBackupJob : public CFrameJob<CScheduledDatabaseBackupJob, DatabaseBackupOutcome>
{
public:
    static CString Name() { return CString(L"Scheduled database backup"); }
    DatabaseBackupOutcome Run() const { return RunLoggedDatabaseBackup(kScheduledBackupPrefix); }
};

class CDatabaseRestoreJob : public CFrameJob<CDatabaseRestoreJob, DatabaseRestoreOutcome>
{
public:
    static CString Name() { return CString(L"Restore databases"); }
    DatabaseRestoreOutcome Run() const
    {
        DatabaseRestoreOutcome outcome = RunDatabaseRestore(m_path);
        if (!outcome.success)
            FailCurrentBackgroundOperation(RestoreResultText(outcome));
        return outcome;
    }
    CString m_path;
};
