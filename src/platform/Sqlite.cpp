#include "platform/Sqlite.h"

#include "platform/DiskSpace.h"
#include "platform/FileIdentity.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QUrl>

#include <sqlite3.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The library's count of the memory it holds takes a lock that every
// thread's allocations share; nothing here reads it.
const bool g_memoryStatisticsOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;

// One parked connection and the file it was opened on. The database object
// is parked without its path, so dropping the entry closes it.
struct ParkedConnection
{
    QString path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::chrono::steady_clock::time_point since;
    CSqliteDatabase db;
};

// Bounds: a few readers and writers of one folder at once, a handful of
// folders, and nothing held for long once the program stops using a file.
const size_t kParkedPerFile = 3;
const size_t kParkedTotal = 12;
const std::chrono::seconds kParkedIdle(60);

// Oldest first. Whatever is still parked when the process ends is closed
// with it, so the logs are copied into their files.
std::mutex g_parkedMutex;
std::vector<ParkedConnection>& Parked()
{
    static std::vector<ParkedConnection> parked;
    return parked;
}

// The thread that closes connections handed to CloseInBackground, one at a
// time in the order they came. It is made on first use, after the parked
// set, so that at the end of the process it is joined (with the closes it
// still holds done) before the parked set goes.
class CBackgroundCloser
{
public:
    static CBackgroundCloser& Instance()
    {
        static CBackgroundCloser closer;
        return closer;
    }

    static bool Exists() { return s_exists.load(); }

    void Add(CSqliteDatabase&& db, std::function<void()> first)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back(PendingClose{std::move(db), std::move(first)});
            if (!m_thread.joinable())
                m_thread = std::thread([this] { Run(); });
        }
        m_wake.notify_all();
    }

    void WaitUntilIdle()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_idle.wait(lock, [this] { return m_queue.empty() && !m_closing; });
    }

    ~CBackgroundCloser()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        s_exists = false;
    }

    CBackgroundCloser(const CBackgroundCloser&) = delete;
    CBackgroundCloser& operator=(const CBackgroundCloser&) = delete;

private:
    CBackgroundCloser()
    {
        Parked();
        s_exists = true;
    }

    void Run()
    {
        ::pthread_setname_np(::pthread_self(), "sqlite closer");
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty())
                return;
            PendingClose close = std::move(m_queue.front());
            m_queue.pop_front();
            m_closing = true;
            lock.unlock();
            if (close.first)
                close.first();
            close.db.Close();
            close = PendingClose();
            lock.lock();
            m_closing = false;
            m_idle.notify_all();
        }
    }

    struct PendingClose
    {
        CSqliteDatabase db;
        std::function<void()> first;
    };

    static inline std::atomic<bool> s_exists{false};
    std::mutex m_mutex; // guards the queue and the flags
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<PendingClose> m_queue;
    bool m_closing = false;
    bool m_stopping = false;
    std::thread m_thread;
};

// Statements that SQLite itself keeps prepared (the full-text index does)
// stay; one that was stepped and not finished means the caller still works.
bool HasRunningStatement(sqlite3* db)
{
    for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s)) {
        if (sqlite3_stmt_busy(s))
            return true;
    }
    return false;
}

} // namespace

CString FormatSqliteError(sqlite3* db)
{
    return CString::Formatted(L"SQLite error: %S", db ? sqlite3_errmsg(db) : "out of memory");
}

CSqliteDatabase::~CSqliteDatabase()
{
    Close();
}

CSqliteDatabase::CSqliteDatabase(CSqliteDatabase&& other) noexcept
{
    *this = std::move(other);
}

CSqliteDatabase& CSqliteDatabase::operator=(CSqliteDatabase&& other) noexcept
{
    if (this != &other) {
        Close();
        m_logLimitBytes = std::exchange(other.m_logLimitBytes, -1);
        m_busyTimeoutMs = std::exchange(other.m_busyTimeoutMs, 0);
        m_db = std::exchange(other.m_db, nullptr);
        m_parkPath = std::exchange(other.m_parkPath, CString());
        m_fileDevice = std::exchange(other.m_fileDevice, 0);
        m_fileInode = std::exchange(other.m_fileInode, 0);
        m_cached = std::exchange(other.m_cached, {});
        m_keepStatements = std::exchange(other.m_keepStatements, false);
    }
    return *this;
}

bool CSqliteDatabase::OpenWithFlags(const CString& path, int flags, int busyTimeoutMs, CString& error)
{
    Close();
    const QByteArray name = QFile::encodeName(path.q());
    const int rc = sqlite3_open_v2(name.constData(), &m_db, flags | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        error = FormatSqliteError(m_db);
        Close();
        return false;
    }
    sqlite3_busy_timeout(m_db, busyTimeoutMs);
    m_busyTimeoutMs = busyTimeoutMs;
    return true;
}

bool CSqliteDatabase::Open(const CString& path, int busyTimeoutMs, bool wal, CString& error, int newFilePageSize)
{
    const auto openWritable = [&]() {
        if (!OpenWithFlags(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, busyTimeoutMs, error))
            return false;
        // Only an empty file takes the size; for any other it is a no-op.
        if (newFilePageSize > 0
            && !Exec(CString::Formatted("PRAGMA page_size=%d;", newFilePageSize).ToUtf8().constData(), error)) {
            Close();
            return false;
        }
        if (wal && !Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", error)) {
            Close();
            return false;
        }
        return true;
    };
    if (openWritable())
        return true;
    // On a full disk SQLite cannot make the log files even a read needs in
    // WAL mode: an existing file is read as it stands, so what it holds can
    // still be shown, while every write fails.
    if (!IsDiskFullAt(path.q()))
        return false;
    CString readOnlyError;
    if (OpenWithFlags(path, SQLITE_OPEN_READONLY, busyTimeoutMs, readOnlyError)
        && Exec("SELECT count(*) FROM sqlite_master;", readOnlyError))
        return true;
    const QByteArray uri =
        "file:" + QUrl::toPercentEncoding(QFileInfo(path.q()).absoluteFilePath(), "/") + "?immutable=1";
    if (OpenWithFlags(CString(QString::fromUtf8(uri)), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, busyTimeoutMs,
                      readOnlyError)
        && Exec("SELECT count(*) FROM sqlite_master;", readOnlyError))
        return true;
    Close();
    return false;
}

bool CSqliteDatabase::OpenReadOnly(const CString& path, int busyTimeoutMs, CString& error)
{
    return OpenWithFlags(path, SQLITE_OPEN_READONLY, busyTimeoutMs, error);
}

bool CSqliteDatabase::DeferCheckpoints(std::int64_t logLimitBytes, CString& error)
{
    if (!m_db) {
        error = CString(L"SQLite error: the database is not open");
        return false;
    }
    int keep = 1;
    if (sqlite3_file_control(m_db, "main", SQLITE_FCNTL_PERSIST_WAL, &keep) != SQLITE_OK
        || sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) != SQLITE_OK) {
        error = FormatSqliteError(m_db);
        return false;
    }
    // A non-negative limit makes the checkpoint on close truncate the kept log.
    if (!KeepLogSize(false, error))
        return false;
    m_logLimitBytes = logLimitBytes;
    return true;
}

bool CSqliteDatabase::KeepLogSize(bool keep, CString& error)
{
    return Exec(keep ? "PRAGMA journal_size_limit=-1;" : "PRAGMA journal_size_limit=0;", error);
}

std::int64_t CSqliteDatabase::LogSize() const
{
    sqlite3_file* log = nullptr;
    sqlite3_int64 size = 0;
    if (sqlite3_file_control(m_db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK || !log || !log->pMethods
        || log->pMethods->xFileSize(log, &size) != SQLITE_OK)
        return 0;
    return size;
}

void CSqliteDatabase::CheckpointIfLogFull()
{
    if (m_logLimitBytes < 0 || LogSize() < m_logLimitBytes)
        return;
    // Copies the log into the file and cuts it back, unless a reader or a
    // writer is busy with it right now; then a later call does it.
    sqlite3_busy_timeout(m_db, 0);
    sqlite3_wal_checkpoint_v2(m_db, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_busy_timeout(m_db, m_busyTimeoutMs);
}

void CSqliteDatabase::Close()
{
    if (!m_db)
        return;
    const bool cachedInUse =
        std::any_of(m_cached.begin(), m_cached.end(), [](const CachedStatement& c) { return c.inUse; });
    if (!m_parkPath.IsEmpty() && !cachedInUse && sqlite3_get_autocommit(m_db) && !HasRunningStatement(m_db)) {
        Park();
        return;
    }
    // SQLite skips the checkpoint when another connection still uses the
    // file; that one, or a later one, checkpoints instead.
    if (m_logLimitBytes >= 0 && LogSize() >= m_logLimitBytes)
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    m_logLimitBytes = -1;
    m_parkPath = CString();
    m_keepStatements = false;
    FinalizeCached();
    sqlite3_close_v2(m_db);
    m_db = nullptr;
}

void CSqliteDatabase::CloseInBackground(std::function<void()> first)
{
    if (m_db || first)
        CBackgroundCloser::Instance().Add(std::move(*this), std::move(first));
}

void CSqliteDatabase::Park()
{
    CheckpointIfLogFull();
    ParkedConnection parked;
    parked.path = std::exchange(m_parkPath, CString()).q();
    parked.device = m_fileDevice;
    parked.inode = m_fileInode;
    parked.since = std::chrono::steady_clock::now();
    parked.db = std::move(*this);
    const QString path = parked.path;
    std::vector<ParkedConnection> retired; // closed when this returns, outside the lock
    std::lock_guard<std::mutex> lock(g_parkedMutex);
    std::vector<ParkedConnection>& all = Parked();
    all.push_back(std::move(parked));
    const auto now = std::chrono::steady_clock::now();
    size_t sameFile = static_cast<size_t>(
        std::count_if(all.begin(), all.end(), [&](const ParkedConnection& p) { return p.path == path; }));
    // Oldest first: the idle ones, then whatever is beyond the limits.
    for (auto it = all.begin(); it + 1 != all.end();) {
        const bool samePath = it->path == path;
        if (now - it->since > kParkedIdle || all.size() > kParkedTotal || (samePath && sameFile > kParkedPerFile)) {
            sameFile -= samePath ? 1 : 0;
            retired.push_back(std::move(*it));
            it = all.erase(it);
        } else {
            ++it;
        }
    }
}

void CSqliteDatabase::FinalizeCached()
{
    // A statement still handed out is finalized by its holder (ReturnCached
    // no longer finds it); SQLite closes the connection after that.
    for (CachedStatement& c : m_cached) {
        if (!c.inUse)
            sqlite3_finalize(c.stmt);
    }
    m_cached.clear();
}

CSqliteStatement CSqliteDatabase::PrepareCached(const char* sql, CString& error)
{
    for (CachedStatement& c : m_cached) {
        if (!c.inUse && c.sql == sql) {
            c.inUse = true;
            return CSqliteStatement(m_db, c.stmt, this);
        }
    }
    if (!m_db) {
        error = CString(L"SQLite error: the database is not open");
        return {};
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
        error = FormatSqliteError(m_db);
        sqlite3_finalize(stmt);
        return {};
    }
    m_cached.push_back(CachedStatement{sql, stmt, true});
    return CSqliteStatement(m_db, stmt, this);
}

void CSqliteDatabase::ReturnCached(sqlite3_stmt* stmt)
{
    for (CachedStatement& c : m_cached) {
        if (c.stmt == stmt) {
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
            c.inUse = false;
            return;
        }
    }
    sqlite3_finalize(stmt);
}

bool CSqliteDatabase::TakeParked(const CString& path)
{
    Close();
    FileIdentity file;
    const bool exists = IdentifyFile(path, file);
    const std::uint64_t device = file.device;
    const std::uint64_t inode = file.inode;
    std::vector<ParkedConnection> stale; // closed when this returns, outside the lock
    {
        std::lock_guard<std::mutex> lock(g_parkedMutex);
        std::vector<ParkedConnection>& all = Parked();
        for (auto it = all.end(); it != all.begin();) {
            --it;
            if (it->path != path.q())
                continue;
            const bool sameFile = exists && it->device == device && it->inode == inode;
            if (sameFile && !IsOpen()) {
                *this = std::move(it->db);
            } else if (!sameFile) {
                stale.push_back(std::move(*it));
            } else {
                continue;
            }
            it = all.erase(it);
        }
    }
    if (!IsOpen())
        return false;
    m_parkPath = path;
    m_fileDevice = device;
    m_fileInode = inode;
    return true;
}

void CSqliteDatabase::ParkOnClose(const CString& path)
{
    FileIdentity file;
    if (!m_db || !IdentifyFile(path, file))
        return;
    m_fileDevice = file.device;
    m_fileInode = file.inode;
    m_parkPath = path;
}

void CSqliteDatabase::CloseParkedConnections()
{
    if (CBackgroundCloser::Exists())
        CBackgroundCloser::Instance().WaitUntilIdle();
    std::vector<ParkedConnection> all; // closed when this returns, outside the lock
    std::lock_guard<std::mutex> lock(g_parkedMutex);
    all.swap(Parked());
}

int CSqliteDatabase::ParkedConnectionCount()
{
    std::lock_guard<std::mutex> lock(g_parkedMutex);
    return static_cast<int>(Parked().size());
}

bool CSqliteDatabase::Exec(const char* sql, CString& error)
{
    if (!m_db) {
        error = CString(L"SQLite error: the database is not open");
        return false;
    }
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        error = CString::Formatted(L"SQLite error: %S", message ? message : sqlite3_errmsg(m_db));
        sqlite3_free(message);
        return false;
    }
    return true;
}

bool CSqliteDatabase::Exec(const CString& sql, CString& error)
{
    return Exec(sql.ToUtf8().constData(), error);
}

CSqliteStatement CSqliteDatabase::Prepare(const char* sql, CString& error)
{
    if (m_keepStatements)
        return PrepareCached(sql, error);
    if (!m_db) {
        error = CString(L"SQLite error: the database is not open");
        return {};
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        error = FormatSqliteError(m_db);
        sqlite3_finalize(stmt);
        return {};
    }
    return CSqliteStatement(m_db, stmt);
}

CSqliteStatement CSqliteDatabase::Prepare(const CString& sql, CString& error)
{
    return Prepare(sql.ToUtf8().constData(), error);
}

bool CSqliteDatabase::CheckpointPassive(CString& error)
{
    if (!m_db) {
        error = CString(L"SQLite error: the database is not open");
        return false;
    }
    const int rc = sqlite3_wal_checkpoint_v2(m_db, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
        error = FormatSqliteError(m_db);
        return false;
    }
    return true;
}

std::int64_t CSqliteDatabase::LastInsertRowId() const
{
    return m_db ? sqlite3_last_insert_rowid(m_db) : 0;
}

int CSqliteDatabase::Changes() const
{
    return m_db ? sqlite3_changes(m_db) : 0;
}

CString CSqliteDatabase::LastError() const
{
    return FormatSqliteError(m_db);
}

bool CSqliteDatabase::HasColumn(const CString& table, const CString& column)
{
    CString error;
    // Table names cannot be bound; callers pass their own fixed names, and
    // the quoting keeps anything else from reaching the statement.
    CString quoted = table;
    quoted.Replace(CString(L"\""), CString(L"\"\""));
    CSqliteStatement stmt = Prepare(CString(L"PRAGMA table_info(\"") + quoted + L"\")", error);
    if (!stmt.IsValid())
        return false;
    while (stmt.Step(error) == CSqliteStatement::StepResult::Row) {
        if (stmt.ColumnText(1).CompareNoCase(column) == 0)
            return true;
    }
    return false;
}

bool CSqliteDatabase::EnsureColumn(const CString& table, const CString& column, const CString& definition,
                                   CString& error)
{
    if (HasColumn(table, column))
        return true;
    CString quotedTable = table;
    quotedTable.Replace(CString(L"\""), CString(L"\"\""));
    CString quotedColumn = column;
    quotedColumn.Replace(CString(L"\""), CString(L"\"\""));
    return Exec(CString(L"ALTER TABLE \"") + quotedTable + L"\" ADD COLUMN \"" + quotedColumn + L"\" " + definition,
                error);
}

CSqliteStatement::~CSqliteStatement()
{
    Release();
}

void CSqliteStatement::Release()
{
    if (m_stmt) {
        if (m_cacheOwner)
            m_cacheOwner->ReturnCached(m_stmt);
        else
            sqlite3_finalize(m_stmt);
    }
    m_stmt = nullptr;
    m_cacheOwner = nullptr;
}

CSqliteStatement::CSqliteStatement(CSqliteStatement&& other) noexcept
    : m_db(other.m_db),
      m_stmt(std::exchange(other.m_stmt, nullptr)),
      m_cacheOwner(std::exchange(other.m_cacheOwner, nullptr))
{}

CSqliteStatement& CSqliteStatement::operator=(CSqliteStatement&& other) noexcept
{
    if (this != &other) {
        Release();
        m_db = other.m_db;
        m_stmt = std::exchange(other.m_stmt, nullptr);
        m_cacheOwner = std::exchange(other.m_cacheOwner, nullptr);
    }
    return *this;
}

void CSqliteStatement::BindText(int index, const CString& text)
{
    const QString& s = text.q();
    const char16_t* data = s.isNull() ? u"" : reinterpret_cast<const char16_t*>(s.utf16());
    sqlite3_bind_text16(m_stmt, index, data, static_cast<int>(s.size() * 2), SQLITE_TRANSIENT);
}

void CSqliteStatement::BindTextUtf8(int index, const CString& text)
{
    const QByteArray bytes = text.ToUtf8();
    sqlite3_bind_text(m_stmt, index, bytes.constData(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

void CSqliteStatement::BindNullableText(int index, const CString& text)
{
    if (text.IsNull())
        BindNull(index);
    else
        BindText(index, text);
}

void CSqliteStatement::BindInt(int index, int value)
{
    sqlite3_bind_int(m_stmt, index, value);
}

void CSqliteStatement::BindInt64(int index, std::int64_t value)
{
    sqlite3_bind_int64(m_stmt, index, value);
}

void CSqliteStatement::BindDouble(int index, double value)
{
    sqlite3_bind_double(m_stmt, index, value);
}

void CSqliteStatement::BindBlob(int index, const QByteArray& bytes)
{
    sqlite3_bind_blob(m_stmt, index, bytes.constData(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

void CSqliteStatement::BindTextUtf8Unowned(int index, const QByteArray& utf8)
{
    sqlite3_bind_text(m_stmt, index, utf8.isNull() ? "" : utf8.constData(), static_cast<int>(utf8.size()),
                      SQLITE_STATIC);
}

void CSqliteStatement::BindBlobUnowned(int index, const QByteArray& bytes)
{
    sqlite3_bind_blob(m_stmt, index, bytes.isNull() ? "" : bytes.constData(), static_cast<int>(bytes.size()),
                      SQLITE_STATIC);
}

void CSqliteStatement::BindNull(int index)
{
    sqlite3_bind_null(m_stmt, index);
}

CSqliteStatement::StepResult CSqliteStatement::Step(CString& error)
{
    if (!m_stmt) {
        error = CString(L"SQLite error: the statement is not prepared");
        return StepResult::Error;
    }
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return StepResult::Row;
    if (rc == SQLITE_DONE)
        return StepResult::Done;
    error = FormatSqliteError(m_db);
    return StepResult::Error;
}

bool CSqliteStatement::Run(CString& error)
{
    for (;;) {
        switch (Step(error)) {
        case StepResult::Row:
            continue;
        case StepResult::Done:
            return true;
        case StepResult::Error:
            return false;
        }
    }
}

void CSqliteStatement::Reset()
{
    if (m_stmt) {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
}

CString CSqliteStatement::ColumnText(int column) const
{
    // Files are UTF-8: reading the bytes and decoding them once is cheaper
    // than letting SQLite build a UTF-16 copy of every value.
    const unsigned char* text = sqlite3_column_text(m_stmt, column);
    if (!text)
        return CString(L"");
    const int bytes = sqlite3_column_bytes(m_stmt, column);
    return CString(QString::fromUtf8(reinterpret_cast<const char*>(text), bytes));
}

bool CSqliteStatement::ColumnIsNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

int CSqliteStatement::ColumnInt(int column) const
{
    return sqlite3_column_int(m_stmt, column);
}

std::int64_t CSqliteStatement::ColumnInt64(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

double CSqliteStatement::ColumnDouble(int column) const
{
    return sqlite3_column_double(m_stmt, column);
}

QByteArray CSqliteStatement::ColumnBlob(int column) const
{
    const void* data = sqlite3_column_blob(m_stmt, column);
    const int size = sqlite3_column_bytes(m_stmt, column);
    return data ? QByteArray(static_cast<const char*>(data), size) : QByteArray();
}

int CSqliteStatement::ColumnCount() const
{
    return sqlite3_column_count(m_stmt);
}

CSqliteTransaction::CSqliteTransaction(CSqliteDatabase& db) : m_db(db)
{
    m_active = m_db.Exec("BEGIN IMMEDIATE", m_beginError);
}

bool CSqliteTransaction::Begun(CString& error) const
{
    if (!m_active)
        error = m_beginError;
    return m_active;
}

CSqliteTransaction::~CSqliteTransaction()
{
    if (m_active) {
        CString ignored;
        m_db.Exec("ROLLBACK", ignored);
    }
}

bool CSqliteTransaction::Commit(CString& error)
{
    if (!m_active) {
        error = CString(L"SQLite error: no transaction is active");
        return false;
    }
    if (!m_db.Exec("COMMIT", error))
        return false;
    m_active = false;
    return true;
}
