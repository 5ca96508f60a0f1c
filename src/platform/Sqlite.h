#pragma once

#include "platform/CString.h"

#include <QtCore/QByteArray>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// Small RAII wrappers over the SQLite C interface. Every store opens its
// file, works and closes it again. A store that does so very often (the
// message cache) may park its connections instead: see ParkOnClose().
// Errors become the sentence "SQLite error: <message>".

class CSqliteStatement;

class CSqliteDatabase
{
public:
    CSqliteDatabase() = default;
    ~CSqliteDatabase();
    CSqliteDatabase(const CSqliteDatabase&) = delete;
    CSqliteDatabase& operator=(const CSqliteDatabase&) = delete;
    CSqliteDatabase(CSqliteDatabase&& other) noexcept;
    CSqliteDatabase& operator=(CSqliteDatabase&& other) noexcept;

    // Opens (creating) the file with a busy time-out. With wal set, runs
    // "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;" after opening.
    // A file this call makes gets pages of newFilePageSize bytes when given
    // (a power of two from 512 to 65536); an existing file keeps its own.
    bool Open(const CString& path, int busyTimeoutMs, bool wal, CString& error, int newFilePageSize = 0);
    // Opens an existing file read-only.
    bool OpenReadOnly(const CString& path, int busyTimeoutMs, CString& error);
    // For a file in WAL mode that is opened and closed for every call: the
    // -wal and -shm files stay between connections, and the last connection
    // to close checkpoints only once the log holds at least logLimitBytes;
    // that checkpoint then cuts the log back to zero bytes. Most calls thus
    // end without a disk flush, and the log stays bounded.
    bool DeferCheckpoints(std::int64_t logLimitBytes, CString& error);
    // For a connection that writes much in a row while the log is copied
    // and started over: with keep, the log keeps its size and is written
    // over in place rather than cut back after each start and grown again
    // (every page the system then allocates anew); without, it is cut back
    // as DeferCheckpoints has it.
    bool KeepLogSize(bool keep, CString& error);
    void Close();
    // Close() on a thread the process keeps for it, for a connection whose
    // close may copy a large log into its file and cut it back: the caller
    // goes on at once. first, when given, runs on that thread before the
    // close. The object is closed when this returns.
    // CloseParkedConnections() waits for these closes first, and so does
    // the end of the process.
    void CloseInBackground(std::function<void()> first = {});
    bool IsOpen() const { return m_db != nullptr; }

    // Parked connections. After ParkOnClose(path), Close() hands an idle
    // connection (no transaction, no unfinished statement) to a small
    // process-wide set instead of closing it, and TakeParked(path) hands
    // it out again with its parsed schema and its page cache, which spares
    // a store that opens its file for every call most of the cost of
    // opening. A parked connection is used by one caller at a time; it is
    // given out only while the path still names the file it opened (a file
    // replaced or removed meanwhile is opened anew), and one that stays
    // unused for a minute, or is the oldest beyond the limits, is closed.
    // Parking runs the deferred checkpoint (DeferCheckpoints) first, as a
    // close would, without waiting for other connections.
    bool TakeParked(const CString& path);
    void ParkOnClose(const CString& path);
    // Closes every parked connection (at shut-down, or before files are
    // replaced from outside), once the closes under way in the background
    // are over.
    static void CloseParkedConnections();
    static int ParkedConnectionCount();

    // Runs one or more statements without results.
    bool Exec(const CString& sql, CString& error);
    bool Exec(const char* sql, CString& error);
    // Prepares one statement; an invalid statement on failure.
    CSqliteStatement Prepare(const CString& sql, CString& error);
    CSqliteStatement Prepare(const char* sql, CString& error);
    // From now on Prepare keeps each statement with the connection (parked
    // with it, too) and hands it out again, reset and with its bindings
    // cleared, the next time the same text is asked for: a store that runs
    // the same few statements on every call parses each once. A statement
    // must then be done with before its database object is closed, moved or
    // destroyed (locals declared after the database are).
    void KeepPreparedStatements() { m_keepStatements = true; }

    // Copies what the log holds into the file as far as no reader needs it,
    // without waiting for other connections (a passive checkpoint). Another
    // connection may write meanwhile. False when SQLite reported an error.
    bool CheckpointPassive(CString& error);

    std::int64_t LastInsertRowId() const;
    int Changes() const;
    // "SQLite error: <message of the last failure>"
    CString LastError() const;
    // True when the table has a column of this name (PRAGMA table_info).
    bool HasColumn(const CString& table, const CString& column);
    // Adds a column when it is missing; true when it exists afterwards.
    bool EnsureColumn(const CString& table, const CString& column, const CString& definition, CString& error);

    sqlite3* Handle() const { return m_db; }

private:
    friend class CSqliteStatement;
    struct CachedStatement
    {
        std::string sql;
        sqlite3_stmt* stmt = nullptr;
        bool inUse = false;
    };

    bool OpenWithFlags(const CString& path, int flags, int busyTimeoutMs, CString& error);
    std::int64_t LogSize() const;
    void CheckpointIfLogFull();
    void Park();
    CSqliteStatement PrepareCached(const char* sql, CString& error);
    void ReturnCached(sqlite3_stmt* stmt);
    void FinalizeCached();

    // Log size from which Close() checkpoints; negative: always (SQLite's own rule).
    std::int64_t m_logLimitBytes = -1;
    int m_busyTimeoutMs = 0;
    sqlite3* m_db = nullptr;
    // Set by ParkOnClose: the path and the identity of the file it opened.
    CString m_parkPath;
    std::uint64_t m_fileDevice = 0;
    std::uint64_t m_fileInode = 0;
    std::vector<CachedStatement> m_cached;
    bool m_keepStatements = false;
};

class CSqliteStatement
{
public:
    CSqliteStatement() = default;
    CSqliteStatement(sqlite3* db, sqlite3_stmt* stmt, CSqliteDatabase* cacheOwner = nullptr)
        : m_db(db), m_stmt(stmt), m_cacheOwner(cacheOwner)
    {}
    ~CSqliteStatement();
    CSqliteStatement(const CSqliteStatement&) = delete;
    CSqliteStatement& operator=(const CSqliteStatement&) = delete;
    CSqliteStatement(CSqliteStatement&& other) noexcept;
    CSqliteStatement& operator=(CSqliteStatement&& other) noexcept;

    bool IsValid() const { return m_stmt != nullptr; }
    sqlite3_stmt* Handle() const { return m_stmt; }

    // Binding; indexes start at 1. Text is bound as UTF-16 unless asked for UTF-8.
    void BindText(int index, const CString& text);
    void BindTextUtf8(int index, const CString& text);
    void BindNullableText(int index, const CString& text); // null CString -> NULL
    void BindInt(int index, int value);
    void BindInt64(int index, std::int64_t value);
    void BindDouble(int index, double value);
    void BindBlob(int index, const QByteArray& bytes);
    // Binding without a copy: the bytes must stay as they are until the
    // statement is reset or bound again.
    void BindTextUtf8Unowned(int index, const QByteArray& utf8);
    void BindBlobUnowned(int index, const QByteArray& bytes);
    void BindNull(int index);

    // Steps once: Row, Done or Error (with the error filled).
    enum class StepResult { Row, Done, Error };
    StepResult Step(CString& error);
    // Steps to the end; true when it finished without an error.
    bool Run(CString& error);
    void Reset();

    // Steps through the remaining rows and hands each to read; true when the
    // statement finished without an error (else error holds the sentence).
    template <typename Read> bool ForEachRow(CString& error, Read&& read)
    {
        StepResult step;
        while ((step = Step(error)) == StepResult::Row)
            read(static_cast<const CSqliteStatement&>(*this));
        return step == StepResult::Done;
    }
    // Maps every remaining row into a record appended to records.
    template <typename Record, typename Map> bool ReadRows(std::vector<Record>& records, CString& error, Map&& map)
    {
        return ForEachRow(error, [&](const CSqliteStatement& row) { records.push_back(map(row)); });
    }

    // Reading the current row; columns start at 0.
    CString ColumnText(int column) const; // NULL -> empty
    bool ColumnIsNull(int column) const;
    int ColumnInt(int column) const;
    std::int64_t ColumnInt64(int column) const;
    double ColumnDouble(int column) const;
    QByteArray ColumnBlob(int column) const;
    int ColumnCount() const;

private:
    void Release();

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
    // Set for a statement of PrepareCached: it goes back there.
    CSqliteDatabase* m_cacheOwner = nullptr;
};

// BEGIN IMMEDIATE on construction, ROLLBACK on destruction unless committed.
class CSqliteTransaction
{
public:
    explicit CSqliteTransaction(CSqliteDatabase& db);
    ~CSqliteTransaction();
    CSqliteTransaction(const CSqliteTransaction&) = delete;
    CSqliteTransaction& operator=(const CSqliteTransaction&) = delete;

    bool IsActive() const { return m_active; }
    // True when the transaction began; else error gets the sentence of the
    // failure, so a store writes "if (!transaction.Begun(error)) return false;".
    bool Begun(CString& error) const;
    bool Commit(CString& error);

private:
    CSqliteDatabase& m_db;
    bool m_active = false;
    CString m_beginError;
};

// Runs work (a callable returning bool) in one transaction and commits when
// it returns true; a transaction that cannot begin fails with its sentence,
// and work that fails is rolled back.
template <typename Work> bool RunInSqliteTransaction(CSqliteDatabase& db, CString& error, Work&& work)
{
    CSqliteTransaction transaction(db);
    if (!transaction.Begun(error) || !work())
        return false;
    return transaction.Commit(error);
}

// "SQLite error: %S" with SQLite's message for a result code or a handle.
CString FormatSqliteError(sqlite3* db);
