/*
 * Walks the databases folder for SQLite files, runs an integrity check on each and collects one
 * result per file, together with a summary line. Both public entry points go through the same run
 * and differ only in an optimize flag, which adds maintenance work for files that passed. Parked
 * connections are closed before the files are listed and opened. Separately, a process-wide
 * registry holds handlers for damaged databases, and a lookup picks the first one that claims a
 * given path.
 */
#include "core/DatabaseHealth.h"

#include "core/AppFolders.h"
#include "core/Registrations.h"
#include "platform/Sqlite.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <sqlite3.h>

namespace {

// IF NOT EXISTS lets this run on every optimize pass without rebuilding anything. The sender index
// is NOCASE, so it serves only lookups and sorting that use that collation.
const char* const kCacheIndexScript =
    "CREATE INDEX IF NOT EXISTS ix_folder_messages_date ON folder_messages(account_id, folder_path, "
    "message_date);CREATE INDEX IF NOT EXISTS ix_folder_messages_sender ON folder_messages(account_id, folder_path, "
    "sender COLLATE NOCASE);CREATE INDEX IF NOT EXISTS ix_folder_messages_flags ON folder_messages(account_id, "
    "folder_path, seen, flagged, has_attachment, category);";

// "SQLite error: ..." for the handle, or for an open that gave none.
CString HealthSqliteError(sqlite3* db)
{
    return CString::Formatted(L"SQLite error: %S", db ? sqlite3_errmsg(db) : "open failed");
}

// SQLite usually hands back a handle even when the open fails, so the destructor closes it on the
// error paths too; closing null does nothing.
struct SqliteHandle
{
    sqlite3* db = nullptr;
    ~SqliteHandle() { sqlite3_close_v2(db); }
};

struct SqliteStatementHandle
{
    sqlite3_stmt* stmt = nullptr;
    ~SqliteStatementHandle() { sqlite3_finalize(stmt); }
};

// Returns true when every file passed, which includes an empty folder (0 == 0). Each file adds
// exactly one result, so results.size() - healthy in the callers' summaries cannot wrap below
// zero.
bool RunAll(bool optimize, std::vector<DatabaseCheckResult>& results, std::size_t& healthy,
            const DatabaseHealthOptions& options)
{
    results.clear();
    healthy = 0;
    // The message cache keeps idle connections open between calls; a check
    // must see (and a checkpoint must reach) the files as they are on disk.
    CSqliteDatabase::CloseParkedConnections();
    std::vector<CString> files;
    FindDatabaseFiles(files);
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Called before the file is checked, with a zero-based index.
        if (options.progress)
            options.progress(i, files.size(), files[i]);
        if (CheckDatabaseFile(files[i], optimize, results, options.busyTimeoutMs))
            ++healthy;
    }
    return healthy == files.size();
}

} // namespace

// Appends without clearing, because the recursion shares one list; FindDatabaseFiles does the
// clearing.
void CollectDatabaseFiles(const CString& folder, std::vector<CString>& files)
{
    const QDir dir(folder.q());
    const QFileInfoList entries = dir.entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir()) {
            // A link back up the tree would never end the walk.
            if (!entry.isSymLink())
                CollectDatabaseFiles(CString(entry.absoluteFilePath()), files);
            continue;
        }
        // Matching the end of the lowercased name accepts "A.SQLITE" but leaves out "a.sqlite-wal"
        // and "a.sqlite-shm", which are not databases to open on their own.
        if (entry.fileName().toLower().endsWith(QStringLiteral(".sqlite")))
            files.push_back(CString(entry.absoluteFilePath()));
    }
}

void FindDatabaseFiles(std::vector<CString>& files)
{
    files.clear();
    CString folder = GetDatabasesFolder();
    folder.TrimRight(L"/");
    CollectDatabaseFiles(folder, files);
}

// Runs the statements in order and stops at the first that fails. The error text is written only
// on failure, and SQLite's message is freed after it has been copied.
bool ExecuteSqlCollectError(sqlite3* db, const char* sql, CString& error)
{
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (rc == SQLITE_OK) {
        sqlite3_free(message);
        return true;
    }
    error = CString::Formatted(L"SQLite error: %S", message ? message : sqlite3_errmsg(db));
    sqlite3_free(message);
    return false;
}

// False also when the query itself cannot be prepared, so the caller then skips the work that
// depends on the table.
bool SqliteTableExists(sqlite3* db, const char* name)
{
    SqliteStatementHandle s;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?;", -1, &s.stmt, nullptr)
        != SQLITE_OK)
        return false;
    sqlite3_bind_text(s.stmt, 1, name, -1, SQLITE_TRANSIENT);
    return sqlite3_step(s.stmt) == SQLITE_ROW;
}

bool CheckDatabaseFile(const CString& path, bool optimize, std::vector<DatabaseCheckResult>& results, int busyTimeoutMs)
{
    SqliteHandle db;
    const QByteArray file = QFile::encodeName(path.q());
    // Without the CREATE flag a file that vanished after the listing is an error instead of a new
    // empty database. A successful open does not prove the content, as SQLite reads the header
    // later.
    if (sqlite3_open_v2(file.constData(), &db.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        results.push_back({path, HealthSqliteError(db.db), 0});
        return false;
    }
    sqlite3_busy_timeout(db.db, busyTimeoutMs);

    CString detail;
    bool healthy = true;
    {
        // This scope finalizes the statement before the maintenance below runs on the same
        // connection.
        SqliteStatementHandle s;
        if (sqlite3_prepare_v2(db.db, "PRAGMA integrity_check;", -1, &s.stmt, nullptr) != SQLITE_OK) {
            results.push_back({path, HealthSqliteError(db.db), 0});
            return false;
        }
        int rc;
        // A sound database yields the single row "ok"; otherwise each row describes a problem, and
        // rows "a" and "b" become the detail "a; b".
        while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(s.stmt, 0);
            const CString row =
                text ? CString::FromUtf8(reinterpret_cast<const char*>(text), sqlite3_column_bytes(s.stmt, 0))
                     : CString(L"");
            if (!detail.IsEmpty())
                detail += L"; ";
            detail += row;
            if (row.CompareNoCase(CString(L"ok")) != 0)
                healthy = false;
        }
        // A check that stopped on an error (a lock held past the time-out, a
        // file that is no database) did not pass, whatever rows came first.
        if (rc != SQLITE_DONE) {
            if (!detail.IsEmpty())
                detail += L"; ";
            detail += HealthSqliteError(db.db);
            healthy = false;
        }
    }
    if (detail.IsEmpty()) {
        detail = L"No integrity result returned.";
        healthy = false;
    }

    // Only a database that passed is written to. A failure here is added to the detail as a
    // warning and leaves the result healthy.
    if (optimize && healthy) {
        CString warning;
        CString error;
        // A passive checkpoint moves what it can from the log without waiting for other readers or
        // writers.
        if (!ExecuteSqlCollectError(db.db, "PRAGMA wal_checkpoint(PASSIVE); PRAGMA optimize;", error))
            warning = error;
        if (SqliteTableExists(db.db, "folder_messages") && !ExecuteSqlCollectError(db.db, kCacheIndexScript, error))
            warning = error;
        if (!warning.IsEmpty())
            detail += CString(L"; optimize warning: ") + warning;
    }
    results.push_back({path, detail, healthy ? 1 : 0});
    return healthy;
}

// With five files of which four pass, the summary reads "Checked 5 database file(s). OK: 4.
// Problems: 1." and the return value is false.
bool CheckDatabases(std::vector<DatabaseCheckResult>& results, CString& summary, const DatabaseHealthOptions& options)
{
    std::size_t healthy = 0;
    const bool allOk = RunAll(false, results, healthy, options);
    summary = CString::Formatted(L"Checked %Iu database file(s). OK: %d. Problems: %Iu.", results.size(),
                                 static_cast<int>(healthy), results.size() - healthy);
    return allOk;
}

// A file that fails the check is reported and gets no maintenance. The optimized count is the
// number of healthy files, including those with an optimize warning.
bool RepairAndOptimizeDatabases(std::vector<DatabaseCheckResult>& results, CString& summary,
                                const DatabaseHealthOptions& options)
{
    std::size_t healthy = 0;
    const bool allOk = RunAll(true, results, healthy, options);
    summary = CString::Formatted(L"Optimized %d of %Iu database file(s). Problems: %Iu.", static_cast<int>(healthy),
                                 results.size(), results.size() - healthy);
    return allOk;
}

CString FormatDatabaseCheckReport(const std::vector<DatabaseCheckResult>& results, const CString& summary)
{
    CString report = summary + CString(L"\r\n\r\n");
    for (const DatabaseCheckResult& r : results)
        report +=
            CString(r.ok ? L"[OK] " : L"[Problem] ") + r.path + CString(L"\r\n") + r.detail + CString(L"\r\n\r\n");
    return report;
}

namespace {

CRegistrations<DamagedDatabaseRepair> g_repairs;

} // namespace

void AddDamagedDatabaseRepair(DamagedDatabaseRepair repair)
{
    g_repairs.Add(std::move(repair));
}

bool FindDamagedDatabaseRepair(const CString& path, CString& question, DamagedDatabaseRepair& repair)
{
    for (const DamagedDatabaseRepair& candidate : g_repairs.Snapshot()) {
        // Registrations lacking either callable are skipped. The first whose describe accepts the
        // path wins, so the order of the snapshot matters, and repair is assigned only on a match.
        if (candidate.describe && candidate.repair && candidate.describe(path, question)) {
            repair = candidate;
            return true;
        }
    }
    return false;
}
