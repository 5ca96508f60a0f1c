#pragma once

#include "platform/CString.h"

#include <QtCore/QDateTime>

#include <cstdint>
#include <functional>
#include <ctime>
#include <ostream>
#include <utility>
#include <vector>

// Backups of the databases folder: dated ZIP archives in the backup folder
// under the data folder, made by command, once a day on a timer and before
// every restore. Each SQLite database goes into the archive through SQLite's
// online backup, so the archive holds a consistent copy even while a store
// keeps committed rows in its log or a parked connection open; the log and
// shared-memory files themselves are never archived.
//
// A restore never writes over the live files: it extracts the archive into a
// private folder under the data folder, checks every database there and
// leaves the result staged; the next start moves it into place before any
// store opens (ApplyStagedDatabaseRestore).
//
// All of it is plain file work with no window: the main window runs it as
// background operations.

extern const wchar_t* const kManualBackupPrefix;     // "manual_database_backup"
extern const wchar_t* const kScheduledBackupPrefix;  // "database_backup"
extern const wchar_t* const kPreRestoreBackupPrefix; // "pre_restore_database_backup"

// How many automatic archives pruning keeps.
constexpr int kKeptAutomaticBackups = 15;
// The scheduled backup runs when the last one is at least this old.
constexpr std::int64_t kScheduledBackupSeconds = 86400;

struct DatabaseBackupFile
{
    CString path;
    CString fileName;
    CString listText;
    CString kind;
    std::uint64_t size = 0;
    std::int64_t modified = 0; // seconds since 1970 (time_t)

    friend bool operator==(const DatabaseBackupFile&, const DatabaseBackupFile&) = default;
};

inline void PrintTo(const DatabaseBackupFile& f, std::ostream* os)
{
    *os << "{" << f.fileName.ToStdString() << ", " << f.kind.ToStdString() << ", " << f.size << " bytes, \""
        << f.listText.ToStdString() << "\"}";
}

// A folder to archive: its parent (with a trailing "/") and its name.
using BackupFolderEntry = std::pair<CString, CString>;

CString JoinPath(const CString& base, const CString& name);
bool IsExistingFolder(const CString& path);
CString GetBackupFolder(); // data folder + "backup", not created
// Creates the folder (owner-only) when missing; "Unable to create backup folder:\n%s".
bool EnsureBackupFolder(const CString& folder, CString& error);

// "<prefix>_YYYY_MM_DD_hh_mm_ss.zip" for the local time given (now when invalid).
CString MakeBackupFileName(const CString& prefix, const QDateTime& localTime = QDateTime());
CString BackupKindFromFileName(const CString& fileName);
CString FormatBackupSize(std::uint64_t bytes);

// Appends the folder as (parent, name); false when it does not exist or is
// listed already (case-insensitive).
bool AddBackupFolder(std::vector<BackupFolderEntry>& folders, const CString& folderPath);

// One backup of the databases folder into the backup folder. True with the
// archive's path; false with one sentence (and no archive left behind).
bool CreateDatabaseBackupZip(CString& path, CString& error, const CString& prefix);

// The archives of the backup folder, newest first.
void ListDatabaseBackups(std::vector<DatabaseBackupFile>& backups);
// Keeps the fifteen newest automatic archives; the others are deleted.
// Manual and pre-restore archives are never touched.
void PruneAutomaticBackups();

// True when a scheduled backup is due: the stored time is missing, does not
// read as a valid local date and time, or lies a day or more before now.
bool IsScheduledBackupDue(const CString& lastBackupTime, const QDateTime& now);
// The stored form of a backup time: "%Y-%m-%d %H:%M:%S".
CString FormatLastBackupTime(const QDateTime& localTime);

// What a backup run leaves for the settings; filled on the worker, applied to
// the application defaults on the user-interface thread.
struct DatabaseBackupOutcome
{
    CString prefix;
    bool success = false;
    CString path;
    CString error;
    CString finishedAt; // FormatLastBackupTime of the end of the run

    friend bool operator==(const DatabaseBackupOutcome&, const DatabaseBackupOutcome&) = default;
};

// A manual or scheduled backup followed, on success, by pruning.
DatabaseBackupOutcome RunDatabaseBackup(const CString& prefix);

class CApplicationDefaults;
// Stores the run in the LastBackup values and saves them: the path on
// success, "OK" or "Failed: " and the error, and the time in both cases, so a
// failed attempt is not repeated for a day.
void RecordBackupOutcome(CApplicationDefaults& defaults, const DatabaseBackupOutcome& outcome);

// Extracts and checks the archive into a private folder and stages it for the
// next start. Nothing is staged when any step fails. The Part's folder names:
// the archive's "databases" folder, or "Database" (which wins on a clash).
// Before anything is extracted, the entries' sizes as the archive declares
// them must fit below the ceiling and, with room to spare, in the free space
// of the data folder's disk; an entry that holds more than it declares
// stops the extraction.
struct RestoreSizeLimits
{
    std::uint64_t ceilingBytes = 64ULL << 30;
    // Free bytes on the disk that holds the path (tests give their own).
    std::function<std::int64_t(const QString& path)> freeBytes;
};
bool RestoreDatabaseBackup(const CString& zipPath, CString& error, const RestoreSizeLimits& limits = {});

// Before a restore: when the archive's databases hold passwords sealed with
// another secret key (the backup was made on another machine or by another
// user), the question whether to restore anyway, which says that every
// stored password must then be entered again; empty otherwise.
CString DescribeBackupSecretsLoss(const CString& zipPath);

// The staged databases folder, which the next start puts in place.
CString GetStagedRestoreFolder(); // data folder + "restore-staged"
bool HasStagedDatabaseRestore();

// At start-up, before any store opens: swaps a staged restore in. The old
// folder's files that the archive did not hold stay; their logs stay with
// them, while the log of a restored database is dropped. True when nothing
// was staged or the swap succeeded; message says what happened (empty when
// nothing was staged).
bool ApplyStagedDatabaseRestore(CString& message);

// The restore command's work after the user's choice: a pre-restore backup,
// then the restore itself.
struct DatabaseRestoreOutcome
{
    bool preRestoreBackupFailed = false;
    bool success = false;
    CString chosenPath;
    CString preRestorePath;
    CString error;

    friend bool operator==(const DatabaseRestoreOutcome&, const DatabaseRestoreOutcome&) = default;
};

DatabaseRestoreOutcome RunDatabaseRestore(const CString& chosenPath);

// The box texts of the two commands.
CString BackupResultText(const DatabaseBackupOutcome& outcome);
CString RestoreResultText(const DatabaseRestoreOutcome& outcome);
