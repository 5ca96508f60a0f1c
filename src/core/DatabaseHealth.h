#pragma once

#include "platform/CString.h"

#include <cstddef>
#include <functional>
#include <ostream>
#include <vector>

struct sqlite3;

// Health checks over every SQLite file below the databases folder: SQLite's
// integrity check, and on request a passive checkpoint, the optimize pragma
// and the message cache's indexes for the files that passed. Damaged data is
// only reported, never rewritten. Every file is opened, checked and closed
// within one call; nothing is kept between runs.

// One checked file.
struct DatabaseCheckResult
{
    CString path;
    CString detail; // the integrity rows or the error, maybe with an optimize warning
    int ok = 0;     // 1 when the file passed the integrity check

    friend bool operator==(const DatabaseCheckResult&, const DatabaseCheckResult&) = default;
};

inline void PrintTo(const DatabaseCheckResult& r, std::ostream* os)
{
    *os << "{" << r.path.ToStdString() << ", " << (r.ok ? "ok" : "problem") << ", " << r.detail.ToStdString() << "}";
}

// How a run reaches its files. The busy time-out is how long a check waits
// for a lock another connection holds; progress is called before each file
// (index from 0, count, path) on the thread that runs the check.
struct DatabaseHealthOptions
{
    int busyTimeoutMs = 15000;
    std::function<void(std::size_t index, std::size_t count, const CString& path)> progress;
};

// The "*.sqlite" files below the folder, depth first, sub-folders walked
// where they are met; -wal and -shm files are never taken.
void CollectDatabaseFiles(const CString& folder, std::vector<CString>& files);
// The same below the databases folder.
void FindDatabaseFiles(std::vector<CString>& files);

// Checks one file and adds its result; true when it is healthy. The file is
// opened without creating it: a file that vanished is reported, not made anew.
bool CheckDatabaseFile(const CString& path, bool optimize, std::vector<DatabaseCheckResult>& results,
                       int busyTimeoutMs = 15000);
bool ExecuteSqlCollectError(sqlite3* db, const char* sql, CString& error);
bool SqliteTableExists(sqlite3* db, const char* name);

// Every database file, in the order found; true when all passed (also when
// there are none). The parked message cache connections are closed first.
bool CheckDatabases(std::vector<DatabaseCheckResult>& results, CString& summary,
                    const DatabaseHealthOptions& options = {});
bool RepairAndOptimizeDatabases(std::vector<DatabaseCheckResult>& results, CString& summary,
                                const DatabaseHealthOptions& options = {});

CString FormatDatabaseCheckReport(const std::vector<DatabaseCheckResult>& results, const CString& summary);

// A repair an area offers for its own damaged files (a message cache set
// aside and downloaded again, say), registered by the program's main.
// describe gives the question to ask the user, false when the file is not
// the area's; repair does it, false with one sentence.
struct DamagedDatabaseRepair
{
    std::function<bool(const CString& path, CString& question)> describe;
    std::function<bool(const CString& path, CString& error)> repair;
};
void AddDamagedDatabaseRepair(DamagedDatabaseRepair repair);
// The first registered repair that takes the file, with its question.
bool FindDamagedDatabaseRepair(const CString& path, CString& question, DamagedDatabaseRepair& repair);
