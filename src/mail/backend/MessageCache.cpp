#include "mail/backend/MessageCache.h"

#include "core/AppFolders.h"
#include "mail/backend/MessageCacheAccounts.h"
#include "platform/Sqlite.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

// Files and connections: where an account's cache files live, their schema,
// and the connection every other part of the cache works on.

namespace {

// Lock order: g_preparedMutex may be held while g_accountNamesMutex is taken,
// never the reverse (the schema step resolves the folder path again).

// The file a path named when it was looked at: a file removed and made
// anew at the same path is another file.
struct FileIdentity
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

bool IdentifyFile(const CString& path, FileIdentity& identity)
{
    struct stat info;
    if (::stat(QFile::encodeName(path.q()).constData(), &info) != 0)
        return false;
    identity.device = static_cast<std::uint64_t>(info.st_dev);
    identity.inode = static_cast<std::uint64_t>(info.st_ino);
    return true;
}

// guards g_preparedFiles, the cache files whose schema this process made,
// by path with the file the path named then
std::mutex g_preparedMutex;
std::map<QString, FileIdentity> g_preparedFiles;
int g_preparedCount = 0;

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

// The folder's UIDVALIDITY, kept beside its rows.
const char* const kFolderStateTable =
    "CREATE TABLE IF NOT EXISTS folder_state ( account_id INTEGER NOT NULL, folder_path TEXT NOT NULL, uid_validity "
    "TEXT, updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, PRIMARY KEY(account_id, folder_path));";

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

} // namespace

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
    if (!db.Exec(kFolderStateTable, indexError) && stepError.IsEmpty())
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
        const bool exists = IdentifyFile(path, current);
        const auto prepared = g_preparedFiles.find(path.q());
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
