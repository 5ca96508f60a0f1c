#include "mail/backend/MessageCache.h"

#include "core/AppFolders.h"
#include "core/UserNotices.h"
#include "mail/backend/MessageCacheAccounts.h"
#include "mail/backend/MessageCacheHealth.h"
#include "platform/FileIdentity.h"
#include "platform/Sqlite.h"

#include <sqlite3.h>

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

// Files and connections: where an account's cache files live, their schema,
// and the connection every other part of the cache works on.

namespace {

// Lock order: g_preparedMutex may be held while g_accountNamesMutex is taken,
// never the reverse (the schema step resolves the folder path again).

// guards g_preparedFiles, the cache files whose schema this process made,
// by path with the file the path named then
std::mutex g_preparedMutex;
std::map<QString, FileIdentity> g_preparedFiles;
int g_preparedCount = 0;

// Damaged files of POP3 accounts, read as they stand (their mail exists
// nowhere else); guarded by g_preparedMutex.
std::set<QString> g_readOnlyDamaged;

// guards g_accountNames, (databases folder, account id) -> finished cache
// folder name. Each databases folder is a cache of its own with its own
// accounts: a name is never handed to a cache it was not made for.
std::mutex g_accountNamesMutex;
std::map<std::pair<QString, int>, CString> g_accountNames;

const char* const kCreateScript =
    "CREATE TABLE IF NOT EXISTS folder_messages ( id INTEGER PRIMARY KEY AUTOINCREMENT, account_id INTEGER NOT NULL, "
    "folder_path TEXT NOT NULL, uid TEXT NOT NULL, sender TEXT, recipient TEXT, subject TEXT, message_date TEXT, size "
    "INTEGER NOT NULL DEFAULT 0, seen INTEGER NOT NULL DEFAULT 0, flagged INTEGER NOT NULL DEFAULT 0, has_attachment "
    "INTEGER NOT NULL DEFAULT 0, category INTEGER NOT NULL DEFAULT -1, authentication_results TEXT, message_id TEXT, "
    "in_reply_to TEXT, message_references TEXT, thread_id TEXT, body_content TEXT, body_format INTEGER, created_at "
    "TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, UNIQUE(account_id, "
    "folder_path, uid));CREATE INDEX IF NOT EXISTS ix_folder_messages_uid ON folder_messages(account_id, folder_path, "
    "uid);CREATE TABLE IF NOT EXISTS message_attachments ( id INTEGER PRIMARY KEY AUTOINCREMENT, account_id INTEGER "
    "NOT NULL, folder_path TEXT NOT NULL, uid TEXT NOT NULL, attachment_index INTEGER NOT NULL, file_name TEXT, "
    "content_type TEXT, content_id TEXT, is_inline INTEGER NOT NULL DEFAULT 0, data BLOB, security_blocked INTEGER NOT "
    "NULL DEFAULT 0, security_details TEXT, quarantine_path TEXT, created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, "
    "updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, UNIQUE(account_id, folder_path, uid, attachment_index));"
    "CREATE INDEX IF NOT EXISTS ix_message_attachments_uid ON message_attachments(account_id, folder_path, uid);";

const char* const kThreadIndex =
    "CREATE INDEX IF NOT EXISTS ix_folder_messages_thread ON folder_messages(account_id, thread_id);";

// The unread count and the flag filters read this index rather than every
// row; the maintenance step creates the same one in files made before it.
const char* const kFlagsIndex = "CREATE INDEX IF NOT EXISTS ix_folder_messages_flags ON folder_messages(account_id, "
                                "folder_path, seen, flagged, has_attachment, category);";

// The folder's UIDVALIDITY, kept beside its rows.
const char* const kFolderStateTable =
    "CREATE TABLE IF NOT EXISTS folder_state ( account_id INTEGER NOT NULL, folder_path TEXT NOT NULL, uid_validity "
    "TEXT, updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, PRIMARY KEY(account_id, folder_path));";

// UIDs the user deleted: a row for one of them is never stored again, by
// whichever path it comes (a receive or folder load that fetched the message
// before it was deleted, a body or flag store that would make a bare row).
const char* const kDeletedMessagesScript =
    "CREATE TABLE IF NOT EXISTS deleted_messages ( account_id INTEGER NOT NULL, folder_path TEXT NOT NULL, uid TEXT "
    "NOT NULL, deleted_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, PRIMARY KEY(account_id, folder_path, uid));"
    "CREATE TRIGGER IF NOT EXISTS folder_messages_deleted_guard BEFORE INSERT ON folder_messages WHEN EXISTS(SELECT 1 "
    "FROM deleted_messages d WHERE d.account_id = new.account_id AND d.folder_path = new.folder_path AND d.uid = "
    "new.uid) BEGIN SELECT RAISE(IGNORE); END;"
    "CREATE TRIGGER IF NOT EXISTS message_attachments_deleted_guard BEFORE INSERT ON message_attachments WHEN "
    "EXISTS(SELECT 1 FROM deleted_messages d WHERE d.account_id = new.account_id AND d.folder_path = new.folder_path "
    "AND d.uid = new.uid) BEGIN SELECT RAISE(IGNORE); END;";

const char* const kFtsScript =
    "CREATE VIRTUAL TABLE IF NOT EXISTS folder_messages_fts USING fts5(sender, recipient, subject, body_content, "
    "content='folder_messages', content_rowid='id');CREATE TRIGGER IF NOT EXISTS folder_messages_fts_ai AFTER INSERT "
    "ON "
    "folder_messages BEGIN INSERT INTO folder_messages_fts(rowid,sender,recipient,subject,body_content) "
    "VALUES(new.id,new.sender,new.recipient,new.subject,new.body_content); END;CREATE TRIGGER IF NOT EXISTS "
    "folder_messages_fts_ad AFTER DELETE ON folder_messages BEGIN INSERT INTO "
    "folder_messages_fts(folder_messages_fts,rowid,sender,recipient,subject,body_content) "
    "VALUES('delete',old.id,old.sender,old.recipient,old.subject,old.body_content); END;CREATE TRIGGER IF NOT EXISTS "
    "folder_messages_fts_au AFTER UPDATE ON folder_messages BEGIN INSERT INTO "
    "folder_messages_fts(folder_messages_fts,rowid,sender,recipient,subject,body_content) "
    "VALUES('delete',old.id,old.sender,old.recipient,old.subject,old.body_content); INSERT INTO "
    "folder_messages_fts(rowid,sender,recipient,subject,body_content) "
    "VALUES(new.id,new.sender,new.recipient,new.subject,new.body_content); END;";

// Reading an external-content index reads its content table, so whether the
// index itself is empty shows only in its own size table. An empty index
// over existing rows (a file from before the index) is rebuilt whole.
const char* const kFtsNeedsBackfill =
    "SELECT 1 WHERE NOT EXISTS(SELECT 1 FROM folder_messages_fts_docsize) AND EXISTS(SELECT 1 FROM folder_messages);";
const char* const kFtsBackfill = "INSERT INTO folder_messages_fts(folder_messages_fts) VALUES('rebuild');";

// The index merges its segments once a level holds this many rather than
// the library's four: a large receive then spends a third less of the
// writer's time merging, and a search reads a few more segments, a few
// microseconds each. Set once in each file.
const char* const kFtsMergeIsSet = "SELECT 1 FROM folder_messages_fts_config WHERE k = 'automerge';";
const char* const kFtsSetMerge = "INSERT INTO folder_messages_fts(folder_messages_fts, rank) VALUES('automerge', 16);";

struct ColumnUpgrade
{
    const char* table;
    const char* column;
    const char* statement;
};

const ColumnUpgrade kEarlyUpgrades[] = {
    {"folder_messages", "size", "ALTER TABLE folder_messages ADD COLUMN size INTEGER NOT NULL DEFAULT 0;"},
    {"folder_messages", "seen", "ALTER TABLE folder_messages ADD COLUMN seen INTEGER NOT NULL DEFAULT 0;"},
    {"folder_messages", "flagged", "ALTER TABLE folder_messages ADD COLUMN flagged INTEGER NOT NULL DEFAULT 0;"},
    {"folder_messages", "has_attachment",
     "ALTER TABLE folder_messages ADD COLUMN has_attachment INTEGER NOT NULL DEFAULT 0;"},
    {"folder_messages", "category", "ALTER TABLE folder_messages ADD COLUMN category INTEGER NOT NULL DEFAULT -1;"},
    {"folder_messages", "authentication_results",
     "ALTER TABLE folder_messages ADD COLUMN authentication_results TEXT;"},
    {"folder_messages", "message_id", "ALTER TABLE folder_messages ADD COLUMN message_id TEXT;"},
    {"folder_messages", "in_reply_to", "ALTER TABLE folder_messages ADD COLUMN in_reply_to TEXT;"},
    {"folder_messages", "message_references", "ALTER TABLE folder_messages ADD COLUMN message_references TEXT;"},
    {"folder_messages", "thread_id", "ALTER TABLE folder_messages ADD COLUMN thread_id TEXT;"},
};

const ColumnUpgrade kLateUpgrades[] = {
    {"message_attachments", "security_blocked",
     "ALTER TABLE message_attachments ADD COLUMN security_blocked INTEGER NOT NULL DEFAULT 0;"},
    {"message_attachments", "security_details", "ALTER TABLE message_attachments ADD COLUMN security_details TEXT;"},
    {"message_attachments", "quarantine_path", "ALTER TABLE message_attachments ADD COLUMN quarantine_path TEXT;"},
    {"folder_messages", "body_content", "ALTER TABLE folder_messages ADD COLUMN body_content TEXT;"},
    {"folder_messages", "body_format", "ALTER TABLE folder_messages ADD COLUMN body_format INTEGER;"},
    {"folder_state", "complete_through",
     "ALTER TABLE folder_state ADD COLUMN complete_through INTEGER NOT NULL DEFAULT 0;"},
    // Cc and Reply-To for replies, filled the first time a message is answered
    // (NULL: not read from the server yet).
    {"folder_messages", "cc_recipients", "ALTER TABLE folder_messages ADD COLUMN cc_recipients TEXT;"},
    {"folder_messages", "reply_to", "ALTER TABLE folder_messages ADD COLUMN reply_to TEXT;"},
};

// Log size from which a call that is done with its connection copies the
// log into the file. Each checkpoint costs four disk flushes, while a fresh
// connection rereads the whole log (about 0.8 ms per MB); a header store adds
// some 60 KB to the log of a file with 4 KB pages and more with larger ones,
// so this bound spares most flushes and keeps opens cheap.
const std::int64_t kCheckpointLogBytes = 512 * 1024;

// Pages of a new cache file. Bodies and attachments fill most of a file,
// and each page is written to the log and then to the file with calls of
// its own: larger pages mean far fewer calls for the same bytes, while the
// header rows a folder view reads still share pages.
const int kNewFilePageSize = 16384;

const wchar_t* const kNameForbidden = L"\\/:*?\"<>|";

CString CleanName(const CString& text, const CString& fallback, bool cut)
{
    CString name = text;
    name.Trim();
    if (name.IsEmpty())
        return fallback;
    QString s = name.q();
    for (QChar& c : s) {
        if (c.unicode() < 0x20 || QString::fromWCharArray(kNameForbidden).contains(c))
            c = QLatin1Char('_');
    }
    while (s.contains(QLatin1String("__")))
        s.replace(QLatin1String("__"), QLatin1String("_"));
    name = CString(s);
    const CString trimChars(L" ._");
    name.Trim(trimChars);
    if (name.IsEmpty())
        return fallback;
    if (cut && name.GetLength() > 96) {
        name = name.Left(96);
        name.Trim(trimChars);
        if (name.IsEmpty())
            return fallback;
    }
    return name;
}

CString AccountIdText(int accountId)
{
    return CString::Formatted(L"%d", accountId < 1 ? 0 : accountId);
}

bool IsDirectory(const CString& path)
{
    return QFileInfo(path.q()).isDir();
}

// A folder of this account made under an earlier name of the account: mail
// that lives only in the cache (POP3) must not be left behind when the
// account is renamed.
CString FindExistingAccountFolder(const CString& databasesFolder, int accountId)
{
    const QString suffix = CString(CString(L" - Account ") + AccountIdText(accountId)).q();
    QDir databases(databasesFolder.q());
    QStringList names = databases.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        if (name.endsWith(suffix) && name.size() > suffix.size())
            return CString(name);
    }
    return CString();
}

void EnsureColumns(CSqliteDatabase& db, const ColumnUpgrade* upgrades, size_t count, CString& firstError)
{
    for (size_t i = 0; i < count; ++i) {
        CString error;
        if (db.HasColumn(CString(upgrades[i].table), CString(upgrades[i].column)))
            continue;
        if (!db.Exec(upgrades[i].statement, error) && firstError.IsEmpty())
            firstError = error;
    }
}

// SQLite's quick check of an existing file: damaged when the file is no
// database (a bad header), cannot be read (truncated) or reports a fault. A
// file that is only busy counts as sound.
bool IsCacheFileDamaged(const CString& path)
{
    sqlite3* db = nullptr;
    const QByteArray name = QFile::encodeName(path.q());
    if (sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return false;
    }
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check;", -1, &stmt, nullptr);
    bool damaged = false;
    if (rc == SQLITE_OK) {
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            if (!text || std::strcmp(text, "ok") != 0)
                damaged = true;
        }
        if (rc != SQLITE_DONE)
            damaged = damaged || (rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB;
    } else {
        damaged = (rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB;
    }
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
    return damaged;
}

// Moves a damaged file and its log files aside, kept for whoever wants to
// look at them; the name no longer ends in ".sqlite", so no tool takes it
// for a database of the program. Empty when the file could not be moved.
CString MoveCacheFileAside(const CString& path)
{
    CSqliteDatabase::CloseParkedConnections();
    const QString aside = path.q() + QStringLiteral(".damaged-")
                          + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    if (!QFile::rename(path.q(), aside))
        return CString();
    for (const char* suffix : {"-wal", "-shm"})
        QFile::rename(path.q() + QLatin1String(suffix), aside + QLatin1String(suffix));
    return CString(aside);
}

CString CacheFolderTitle(const CString& path)
{
    QString name = QFileInfo(path.q()).fileName();
    name.chop(static_cast<qsizetype>(std::strlen(".db.sqlite")));
    return CString(name);
}

CString CacheAccountTitle(int accountId)
{
    CString title = LoadCacheAccountDisplayPart(accountId);
    return title.IsEmpty() ? CString::Formatted(L"account %d", accountId) : title;
}

// A damaged file found when it is first opened: an IMAP folder's file is
// moved aside and made anew, and the next synchronisation downloads the
// folder again; a POP3 folder's file is kept and read as it stands. The user
// is told either way. g_preparedMutex is held. True when the file was moved.
bool HandleDamagedCacheFile(int accountId, const CString& path)
{
    const CString account = CacheAccountTitle(accountId);
    const CString folder = CacheFolderTitle(path);
    if (LoadCacheAccountProtocol(accountId) == 1) {
        g_readOnlyDamaged.insert(path.q());
        PostUserNotice(CString::Formatted(
            L"The message cache of %s, folder %s, is damaged; Tavmora keeps it read-only because its mail exists "
            L"nowhere else, and stores no new mail in it until you set it aside with Check DBs on the Diagnostics "
            L"page of Options.",
            account, folder));
        return false;
    }
    const CString aside = MoveCacheFileAside(path);
    if (aside.IsEmpty()) {
        g_readOnlyDamaged.insert(path.q());
        PostUserNotice(CString::Formatted(L"The message cache of %s, folder %s, is damaged and could not be moved "
                                          L"aside; Tavmora reads it as it stands.",
                                          account, folder));
        return false;
    }
    PostUserNotice(CString::Formatted(L"The message cache of %s, folder %s, was damaged; Tavmora moved it aside (%s) "
                                      L"and downloads the folder again from the server.",
                                      account, folder, aside));
    return true;
}

// The account id of a cache file: its folder's name ends " - Account <id>".
int CacheFileAccountId(const CString& path)
{
    const QString folder = QFileInfo(QFileInfo(path.q()).absolutePath()).fileName();
    const QLatin1String marker(" - Account ");
    const qsizetype at = folder.lastIndexOf(marker);
    if (at < 0)
        return 0;
    bool ok = false;
    const int id = folder.mid(at + marker.size()).toInt(&ok);
    return ok ? id : 0;
}

} // namespace

bool IsFolderCacheReadOnly(int accountId, const CString& folderPath)
{
    const CString path = GetFolderCachePath(accountId, folderPath);
    std::lock_guard<std::mutex> lock(g_preparedMutex);
    return g_readOnlyDamaged.count(path.q()) > 0;
}

bool CheckFolderCacheWritable(int accountId, const CString& folderPath, CString& error)
{
    error.Empty();
    const CString path = GetFolderCachePath(accountId, folderPath);
    if (path.IsEmpty() || !QFileInfo::exists(path.q()))
        return true;
    CSqliteDatabase db;
    if (!OpenFolderCache(accountId, folderPath, db, error))
        return false;
    if (!IsFolderCacheReadOnly(accountId, folderPath))
        return true;
    error.Format(L"The message cache of %s, folder %s, is damaged and read-only; set it aside with Check DBs on the "
                 L"Diagnostics page of Options before receiving mail into it.",
                 CacheAccountTitle(accountId), CacheFolderTitle(path));
    return false;
}

bool DescribeDamagedCacheFile(const CString& path, CString& question)
{
    question.Empty();
    const QString databases = QDir::cleanPath(GetDatabasesFolder().q());
    const QFileInfo info(path.q());
    const int accountId = CacheFileAccountId(path);
    if (accountId < 1 || QDir::cleanPath(QFileInfo(info.absolutePath()).absolutePath()) != databases
        || !info.fileName().endsWith(QLatin1String(".db.sqlite")))
        return false;
    const CString account = CacheAccountTitle(accountId);
    const CString folder = CacheFolderTitle(path);
    if (LoadCacheAccountProtocol(accountId) == 1)
        question.Format(L"The message cache of %s, folder %s, is damaged: set it aside and start an empty one, "
                        L"keeping its mail only in the file set aside?",
                        account, folder);
    else
        question.Format(L"The message cache of %s, folder %s, is damaged: set it aside and download the folder again "
                        L"from the server?",
                        account, folder);
    return true;
}

bool SetDamagedCacheFileAside(const CString& path, CString& error)
{
    error.Empty();
    std::lock_guard<std::mutex> lock(g_preparedMutex);
    if (MoveCacheFileAside(path).IsEmpty()) {
        error.Format(L"The message cache %s could not be moved aside.", path);
        return false;
    }
    g_preparedFiles.erase(path.q());
    g_readOnlyDamaged.erase(path.q());
    return true;
}

CString GetAccountCacheFolderName(int accountId)
{
    const CString databases = GetDatabasesFolder();
    const std::pair<QString, int> key(databases.q(), accountId);
    {
        std::lock_guard<std::mutex> lock(g_accountNamesMutex);
        const auto it = g_accountNames.find(key);
        if (it != g_accountNames.end())
            return it->second;
    }
    const CString display = CleanName(LoadCacheAccountDisplayPart(accountId), CString(L"Mail Account"), true);
    CString name = display + L" - Account " + AccountIdText(accountId);
    if (!IsDirectory(databases + name)) {
        const CString existing = FindExistingAccountFolder(databases, accountId);
        if (!existing.IsEmpty())
            name = existing;
    }
    std::lock_guard<std::mutex> lock(g_accountNamesMutex);
    g_accountNames[key] = name;
    return name;
}

CString EnsureAccountCacheFolder(int accountId, CString& error)
{
    const CString databases = GetDatabasesFolder();
    CString folder = databases + GetAccountCacheFolderName(accountId);
    // Every open resolves its path here: an existing folder costs one look-up.
    if (IsDirectory(folder))
        return EnsureTrailingBackslash(folder);
    // The folder is gone (removed by hand, or with its account, which may
    // since have been added again): the new one is named after the account
    // as it is now.
    {
        std::lock_guard<std::mutex> lock(g_accountNamesMutex);
        g_accountNames.erase(std::pair<QString, int>(databases.q(), accountId));
    }
    folder = databases + GetAccountCacheFolderName(accountId);
    if (IsDirectory(folder))
        return EnsureTrailingBackslash(folder);
    const CString legacy = databases + L"Account_" + AccountIdText(accountId);
    if (IsDirectory(legacy))
        QDir().rename(legacy.q(), folder.q());
    if (!QDir().mkpath(folder.q()) || !IsDirectory(folder)) {
        const int code = errno;
        error.Format(L"Unable to create account mail database folder %s: %S.", folder,
                     QByteArray(code ? std::strerror(code) : "the folder could not be made"));
        return CString(L"");
    }
    return EnsureTrailingBackslash(folder);
}

CString GetFolderCacheFileName(const CString& folderPath)
{
    return CleanName(folderPath, CString(L"MailFolder"), false) + L".db.sqlite";
}

CString GetFolderCachePath(int accountId, const CString& folderPath)
{
    CString ignored;
    const CString folder = EnsureAccountCacheFolder(accountId, ignored);
    if (folder.IsEmpty())
        return CString(L"");
    return folder + GetFolderCacheFileName(folderPath);
}

int CountPreparedFolderCaches()
{
    std::lock_guard<std::mutex> lock(g_preparedMutex);
    return g_preparedCount;
}

bool EnsureFolderCacheSchema(int accountId, const CString& folderPath, CString& error)
{
    const CString path = GetFolderCachePath(accountId, folderPath);
    if (path.IsEmpty()) {
        error = CString(L"Unable to resolve account mail database path.");
        return false;
    }
    CSqliteDatabase db;
    if (!db.Open(path, 10000, true, error, kNewFilePageSize))
        return false;
    if (!db.Exec(kCreateScript, error))
        return false;
    CString stepError;
    EnsureColumns(db, kEarlyUpgrades, std::size(kEarlyUpgrades), stepError);
    CString indexError;
    if (!db.Exec(kThreadIndex, indexError) && stepError.IsEmpty())
        stepError = indexError;
    if (!db.Exec(kFlagsIndex, indexError) && stepError.IsEmpty())
        stepError = indexError;
    if (!db.Exec(kFolderStateTable, indexError) && stepError.IsEmpty())
        stepError = indexError;
    if (!db.Exec(kDeletedMessagesScript, indexError) && stepError.IsEmpty())
        stepError = indexError;
    // Every column the index covers must exist before the index is built:
    // a file from before body_content would otherwise get an index that the
    // back-fill cannot fill and its triggers cannot keep.
    EnsureColumns(db, kLateUpgrades, std::size(kLateUpgrades), stepError);
    CString ignored;
    if (db.Exec(kFtsScript, ignored)) {
        CSqliteStatement check = db.Prepare(kFtsNeedsBackfill, ignored);
        if (check.IsValid() && check.Step(ignored) == CSqliteStatement::StepResult::Row) {
            check = CSqliteStatement();
            db.Exec(kFtsBackfill, ignored);
        }
        check = db.Prepare(kFtsMergeIsSet, ignored);
        if (check.IsValid() && check.Step(ignored) == CSqliteStatement::StepResult::Done) {
            check = CSqliteStatement();
            db.Exec(kFtsSetMerge, ignored);
        }
    }
    if (!stepError.IsEmpty()) {
        error = stepError;
        return false;
    }
    return true;
}

bool OpenFolderCache(int accountId, const CString& folderPath, CSqliteDatabase& db, CString& error)
{
    const CString path = GetFolderCachePath(accountId, folderPath);
    if (path.IsEmpty()) {
        error = CString(L"Unable to resolve account mail database path.");
        return false;
    }
    // Mail is read and written in many small calls; a connection that an
    // earlier call parked still has the schema parsed and the hot pages of
    // the index in memory. It is handed out only while the path names the
    // file it opened, and it keeps that file from being replaced by another
    // under the same identity: the file is the one prepared before it was
    // opened.
    if (db.TakeParked(path))
        return true;
    {
        // A file removed since it was prepared (its folder deleted, the
        // account removed and added again) is made anew here: prepared again.
        std::lock_guard<std::mutex> lock(g_preparedMutex);
        FileIdentity current;
        bool exists = IdentifyFile(path, current);
        const auto prepared = g_preparedFiles.find(path.q());
        if (!exists || prepared == g_preparedFiles.end() || !(prepared->second == current)) {
            // A file of an earlier run is checked before it is used: a
            // damaged one would show an empty folder and fail every write.
            g_readOnlyDamaged.erase(path.q());
            if (exists && IsCacheFileDamaged(path) && HandleDamagedCacheFile(accountId, path))
                exists = false;
        }
        if (g_readOnlyDamaged.count(path.q())) {
            g_preparedFiles[path.q()] = current;
            return db.OpenReadOnly(path, 10000, error);
        }
        if (!exists || prepared == g_preparedFiles.end() || !(prepared->second == current)) {
            if (!EnsureFolderCacheSchema(accountId, folderPath, error))
                return false;
            FileIdentity made;
            if (IdentifyFile(path, made))
                g_preparedFiles[path.q()] = made;
            else
                g_preparedFiles.erase(path.q());
            ++g_preparedCount;
        }
    }
    if (!db.Open(path, 10000, false, error))
        return false;
    // A commit need not wait for a full disk flush: WAL with
    // synchronous=NORMAL keeps the file consistent, and the setting belongs
    // to the connection, not the file.
    CString ignored;
    db.Exec("PRAGMA synchronous=NORMAL;", ignored);
    // Reads map the file instead of copying page by page: a search touches
    // one page per hit, and a parked connection keeps the mapping.
    db.Exec("PRAGMA mmap_size=1073741824;", ignored);
    db.DeferCheckpoints(kCheckpointLogBytes, ignored);
    db.KeepPreparedStatements();
    db.ParkOnClose(path);
    return true;
}
