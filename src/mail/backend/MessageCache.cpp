#include "mail/backend/MessageCache.h"

#include "core/AppFolders.h"
#include "mail/backend/MailMimeRepair.h"
#include "mail/backend/MessageCacheAccounts.h"
#include "platform/Sqlite.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <cerrno>
#include <functional>
#include <map>
#include <mutex>
#include <set>

namespace {

// Lock order: g_preparedMutex may be held while g_accountNamesMutex is taken,
// never the reverse (the schema step resolves the folder path again).

// guards g_preparedFiles, the cache files whose schema this process made
std::mutex g_preparedMutex;
std::set<QString> g_preparedFiles;
int g_preparedCount = 0;

// guards g_accountNames, account id -> finished cache folder name
std::mutex g_accountNamesMutex;
std::map<int, CString> g_accountNames;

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
    "content='folder_messages', content_rowid='id');CREATE TRIGGER IF NOT EXISTS folder_messages_fts_ai AFTER INSERT ON "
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
};

// Log size from which a call that is done with its connection copies the
// log into the file. Each checkpoint costs four disk flushes, while a fresh
// connection rereads the whole log (about 0.8 ms per MB); a header store adds
// some 60 KB to the log, so this bound spares most flushes and keeps opens
// cheap.
const std::int64_t kCheckpointLogBytes = 256 * 1024;

// Numeric UIDs (IMAP) in numeric order, highest first; other UIDs (POP3
// UIDLs) after them in text order.
#define UID_ORDER_DESC(prefix)                                                                                       \
    "(" prefix "uid <> '' AND " prefix "uid NOT GLOB '*[^0-9]*') DESC, CAST(" prefix "uid AS INTEGER) DESC, " prefix \
    "uid DESC"

const char* const kHeaderColumns =
    "uid, sender, recipient, subject, message_date, size, seen, flagged, has_attachment, category, "
    "authentication_results, message_id, in_reply_to, message_references, thread_id";

const char* const kNoDisplayableBody = "(This message has no displayable text or HTML body.)";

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
CString FindExistingAccountFolder(int accountId)
{
    const QString suffix = CString(CString(L" - Account ") + AccountIdText(accountId)).q();
    QDir databases(GetDatabasesFolder().q());
    QStringList names = databases.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        if (name.endsWith(suffix) && name.size() > suffix.size())
            return CString(name);
    }
    return CString();
}

void ReadHeaderRow(const CSqliteStatement& row, ImapMailMessage& m)
{
    m.uid = row.ColumnText(0);
    m.sender = row.ColumnText(1);
    m.recipients = row.ColumnText(2);
    m.subject = row.ColumnText(3);
    m.date = row.ColumnText(4);
    m.size = static_cast<std::uint32_t>(row.ColumnInt64(5));
    m.seen = row.ColumnInt(6) != 0 ? 1 : 0;
    m.flagged = row.ColumnInt(7) != 0 ? 1 : 0;
    m.hasAttachments = row.ColumnInt(8) != 0 ? 1 : 0;
    m.category = row.ColumnInt(9);
    m.authenticationResults = row.ColumnText(10);
    m.messageId = row.ColumnText(11);
    m.inReplyTo = row.ColumnText(12);
    m.references = row.ColumnText(13);
    m.threadKey = row.ColumnText(14);
}

bool ReadHeaderRows(CSqliteStatement& select, std::vector<ImapMailMessage>& messages, CString& error)
{
    CSqliteStatement::StepResult step;
    while ((step = select.Step(error)) == CSqliteStatement::StepResult::Row) {
        ImapMailMessage m;
        ReadHeaderRow(select, m);
        messages.push_back(std::move(m));
    }
    return step == CSqliteStatement::StepResult::Done;
}

void BindKey(CSqliteStatement& s, int first, int accountId, const CString& folderPath, const CString& uid)
{
    s.BindInt(first, accountId);
    s.BindText(first + 1, folderPath);
    s.BindText(first + 2, uid);
}

// Prepares, binds account, folder and UID (in that order after `first`
// other parameters) and runs an update; changed gets the number of rows.
bool RunKeyedUpdate(CSqliteDatabase& db, const char* sql, const std::function<void(CSqliteStatement&)>& bindFirst,
                    int keyIndex, int accountId, const CString& folderPath, const CString& uid, int* changed,
                    CString& error)
{
    CSqliteStatement s = db.Prepare(sql, error);
    if (!s.IsValid())
        return false;
    if (bindFirst)
        bindFirst(s);
    BindKey(s, keyIndex, accountId, folderPath, uid);
    if (!s.Run(error))
        return false;
    if (changed)
        *changed = db.Changes();
    return true;
}

// One prepared statement for a list of UIDs, in one write transaction.
bool RunBatch(int accountId, const CString& folderPath, const std::vector<CString>& uids,
              const std::vector<const char*>& statements, const std::function<void(CSqliteStatement&)>& bindFirst,
              int keyIndex, CString& error)
{
    if (uids.empty())
        return true;
    CSqliteDatabase db;
    if (!OpenFolderCache(accountId, folderPath, db, error))
        return false;
    CSqliteTransaction transaction(db);
    if (!transaction.IsActive()) {
        error = db.LastError();
        return false;
    }
    std::vector<CSqliteStatement> prepared;
    for (const char* sql : statements) {
        prepared.push_back(db.Prepare(sql, error));
        if (!prepared.back().IsValid())
            return false;
    }
    for (const CString& uid : uids) {
        for (CSqliteStatement& s : prepared) {
            if (bindFirst)
                bindFirst(s);
            BindKey(s, keyIndex, accountId, folderPath, uid);
            if (!s.Run(error))
                return false;
            s.Reset();
        }
    }
    return transaction.Commit(error);
}

bool AttachmentRowsLoad(int accountId, const CString& folderPath, const CString& uid,
                        std::vector<ImapMailAttachment>& attachments, int* any, bool withData, CString& error)
{
    CSqliteDatabase db;
    if (!OpenFolderCache(accountId, folderPath, db, error))
        return false;
    CSqliteStatement select = db.Prepare(
        withData ? "SELECT file_name, content_type, content_id, is_inline, data, security_blocked, security_details, "
                   "quarantine_path FROM message_attachments WHERE account_id = ? AND folder_path = ? AND uid = ? "
                   "ORDER BY attachment_index;"
                 : "SELECT file_name, content_type, content_id, is_inline, length(data), security_blocked, "
                   "security_details, quarantine_path FROM message_attachments WHERE account_id = ? AND folder_path = "
                   "? AND uid = ? ORDER BY attachment_index;",
        error);
    if (!select.IsValid())
        return false;
    BindKey(select, 1, accountId, folderPath, uid);
    CSqliteStatement::StepResult step;
    while ((step = select.Step(error)) == CSqliteStatement::StepResult::Row) {
        ImapMailAttachment a;
        a.fileName = select.ColumnText(0);
        a.contentType = select.ColumnText(1);
        a.contentId = select.ColumnText(2);
        a.isInline = select.ColumnInt(3) != 0 ? 1 : 0;
        if (withData) {
            a.data = select.ColumnBlob(4);
            a.size = static_cast<std::uint64_t>(a.data.size());
        } else {
            a.size = static_cast<std::uint64_t>(std::max<std::int64_t>(0, select.ColumnInt64(4)));
        }
        a.securityBlocked = select.ColumnInt(5) != 0 ? 1 : 0;
        a.securityDetails = select.ColumnText(6);
        a.quarantinePath = select.ColumnText(7);
        attachments.push_back(std::move(a));
    }
    if (step != CSqliteStatement::StepResult::Done)
        return false;
    if (any)
        *any = attachments.empty() ? 0 : 1;
    return true;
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

CString FtsMatchExpression(const CString& query)
{
    QString text = query.q();
    for (QChar& c : text) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('@') && c != QLatin1Char('.') && c != QLatin1Char('-'))
            c = QLatin1Char(' ');
    }
    // Every character but letters, digits and "@.-" is a blank now, so the
    // tokens are the runs between blanks.
    QString match;
    for (const QString& token : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (!match.isEmpty())
            match += QLatin1String(" AND ");
        match += QLatin1Char('"') + QString(token).replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
    }
    return CString(match);
}

} // namespace

CString GetAccountCacheFolderName(int accountId)
{
    {
        std::lock_guard<std::mutex> lock(g_accountNamesMutex);
        const auto it = g_accountNames.find(accountId);
        if (it != g_accountNames.end())
            return it->second;
    }
    const CString display = CleanName(LoadCacheAccountDisplayPart(accountId), CString(L"Mail Account"), true);
    CString name = display + L" - Account " + AccountIdText(accountId);
    if (!IsDirectory(GetDatabasesFolder() + name)) {
        const CString existing = FindExistingAccountFolder(accountId);
        if (!existing.IsEmpty())
            name = existing;
    }
    std::lock_guard<std::mutex> lock(g_accountNamesMutex);
    g_accountNames[accountId] = name;
    return name;
}

CString EnsureAccountCacheFolder(int accountId, CString& error)
{
    const CString databases = GetDatabasesFolder();
    const CString folder = databases + GetAccountCacheFolderName(accountId);
    // Every open resolves its path here: an existing folder costs one look-up.
    if (IsDirectory(folder))
        return EnsureTrailingBackslash(folder);
    const CString legacy = databases + L"Account_" + AccountIdText(accountId);
    if (IsDirectory(legacy))
        QDir().rename(legacy.q(), folder.q());
    if (!QDir().mkpath(folder.q()) || !IsDirectory(folder)) {
        error.Format(L"Unable to create account mail database folder. Windows error %lu.",
                     static_cast<unsigned long>(errno));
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
    if (!db.Open(path, 10000, true, error))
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
    {
        std::lock_guard<std::mutex> lock(g_preparedMutex);
        if (g_preparedFiles.find(path.q()) == g_preparedFiles.end()) {
            if (!EnsureFolderCacheSchema(accountId, folderPath, error))
                return false;
            g_preparedFiles.insert(path.q());
            ++g_preparedCount;
        }
    }
    // Mail is read and written in many small calls; a connection that an
    // earlier call parked still has the schema parsed and the hot pages of
    // the index in memory.
    if (db.TakeParked(path))
        return true;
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

bool LoadCachedMessages(int accountId, const CString& folderPath, std::vector<ImapMailMessage>& messages, CString& error)
{
    messages.clear();
    CSqliteDatabase db;
    if (!OpenFolderCache(accountId, folderPath, db, error))
        return false;
    CSqliteStatement select = db.Prepare(CString(QStringLiteral("SELECT %1 FROM folder_messages WHERE account_id = ? "
                                                                "AND folder_path = ? ORDER BY " UID_ORDER_DESC("") ";")
                                                     .arg(QLatin1String(kHeaderColumns))),
                                         error);
    if (!select.IsValid())
        return false;
    select.BindInt(1, accountId);
    select.BindText(2, folderPath);
    return ReadHeaderRows(select, messages, error);
}

bool ListCachedMailFolders(int accountId, std::vector<CString>& folders, CString& error)
{
    folders.clear();
    error.Empty();
    const CString folder = EnsureAccountCacheFolder(accountId, error);
    if (folder.IsEmpty())
        return false;
    const QStringList files = QDir(folder.q()).entryList(QStringList{QStringLiteral("*.db.sqlite")}, QDir::Files);
    for (const QString& file : files) {
        CSqliteDatabase db;
        CString ignored;
        if (!db.Open(CString(folder.q() + file), 10000, false, ignored))
            continue;
        db.Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", ignored);
        CSqliteStatement select =
            db.Prepare("SELECT DISTINCT folder_path FROM folder_messages WHERE account_id = ? AND folder_path IS NOT "
                       "NULL AND folder_path <> '' ORDER BY folder_path COLLATE NOCASE;",
                       ignored);
        if (!select.IsValid())
            continue;
        select.BindInt(1, accountId);
        while (select.Step(ignored) == CSqliteStatement::StepResult::Row) {
            CString path = select.ColumnText(0);
            path.Trim();
            bool known = path.IsEmpty();
            for (const CString& f : folders)
                known = known || f.CompareNoCase(path) == 0;
            if (!known)
                folders.push_back(path);
        }
    }
    return true;
}

bool SearchCachedMessages(int accountId, const CString& folderPath, const CString& query,
                          std::vector<ImapMailMessage>& messages, CString& error)
{
    messages.clear();
    const CString match = FtsMatchExpression(query);
    if (match.IsEmpty())
        return true;
    CSqliteDatabase db;
    if (!OpenFolderCache(accountId, folderPath, db, error))
        return false;
    {
        CSqliteStatement exists =
            db.Prepare("SELECT 1 FROM sqlite_master WHERE type='table' AND name='folder_messages_fts';", error);
        if (!exists.IsValid())
            return false;
        if (exists.Step(error) != CSqliteStatement::StepResult::Row) {
            error = CString(L"Indexed search is not available for this cached folder.");
            return false;
        }
    }
    CSqliteStatement select = db.Prepare(
        "SELECT m.uid,m.sender,m.recipient,m.subject,m.message_date,m.size,m.seen,m.flagged,m.has_attachment,m.category,"
        "m.authentication_results,m.message_id,m.in_reply_to,m.message_references,m.thread_id FROM folder_messages_fts "
        "f JOIN folder_messages m ON m.id=f.rowid WHERE folder_messages_fts MATCH ? AND m.account_id=? AND "
        "m.folder_path=? ORDER BY bm25(folder_messages_fts)," UID_ORDER_DESC("m.") ";",
        error);
    if (!select.IsValid())
        return false;
    select.BindText(1, match);
    select.BindInt(2, accountId);
    select.BindText(3, folderPath);
    return ReadHeaderRows(select, messages, error);
}

bool LoadCachedMessageBody(int accountId, const CString& folderPath, const CString& uid, ImapMailBody& body,
                           int* found, CString& error)
{
    body = ImapMailBody{CString(L""), 0};
    if (found)
        *found = 0;
    CSqliteDatabase db;
    if (!OpenFolderCache(accountId, folderPath, db, error))
        return false;
    CSqliteStatement select = db.Prepare("SELECT body_content, body_format FROM folder_messages WHERE account_id = ? "
                                         "AND folder_path = ? AND uid = ? AND body_content IS NOT NULL;",
                                         error);
    if (!select.IsValid())
        return false;
    BindKey(select, 1, accountId, folderPath, uid);
    const CSqliteStatement::StepResult step = select.Step(error);
    if (step == CSqliteStatement::StepResult::Error)
        return false;
    if (step == CSqliteStatement::StepResult::Row) {
        body.text = RepairCachedBodyText(select.ColumnText(0));
        body.format = select.ColumnInt(1) == 1 ? 1 : 0;
        if (found)
            *found = body.text == CString(kNoDisplayableBody) ? 0 : 1;
    }
    return true;
}

bool LoadCachedAttachments(int accountId, const CString& folderPath, const CString& uid,
                           std::vector<ImapMailAttachment>& attachments, int* any, CString& error)
{
    attachments.clear();
    if (any)
        *any = 0;
    if (uid.IsEmpty()) {
        error = CString(L"Cannot load e-mail attachments without a UID.");
        return false;
    }
    return AttachmentRowsLoad(accountId, folderPath, uid, attachments, any, true, error);
}

bool LoadCachedAttachmentInfo(int accountId, const CString& folderPath, const CString& uid,
                              std::vector<ImapMailAttachment>& attachments, int* any, CString& error)
{
    attachments.clear();
    if (any)
        *any = 0;
    if (uid.IsEmpty())
        return false;
    return AttachmentRowsLoad(accountId, folderPath, uid, attachments, any, false, error);
}

bool LoadCachedAuthenticationResults(int accountId, const CString& folderPath, const CString& uid, CString& results,
                                     CString& error)
{
    results.Empty();
    CSqliteDatabase db;
    if (!OpenFolderCache(accountId, folderPath, db, error))
        return false;
    CSqliteStatement select = db.Prepare("SELECT authentication_results FROM folder_messages WHERE account_id = ? AND "
                                         "folder_path = ? AND uid = ? LIMIT 1;",
                                         error);
    if (!select.IsValid())
        return false;
    BindKey(select, 1, accountId, folderPath, uid);
    const CSqliteStatement::StepResult step = select.Step(error);
    if (step == CSqliteStatement::StepResult::Row)
        results = select.ColumnText(0);
    return step != CSqliteStatement::StepResult::Error;
}

bool CachedMessageExists(int accountId, const CString& folderPath, const CString& uid, int* exists, CString& error)
{
    if (exists)
        *exists = 0;
    CSqliteDatabase db;
    if (!OpenFolderCache(accountId, folderPath, db, error))
        return false;
    CSqliteStatement select =
        db.Prepare("SELECT 1 FROM folder_messages WHERE account_id = ? AND folder_path = ? AND uid = ? LIMIT 1;", error);
    if (!select.IsValid())
        return false;
    BindKey(select, 1, accountId, folderPath, uid);
    const CSqliteStatement::StepResult step = select.Step(error);
    if (exists)
        *exists = step == CSqliteStatement::StepResult::Row ? 1 : 0;
    return step != CSqliteStatement::StepResult::Error;
}

bool CountCachedUnread(int accountId, const CString& folderPath, int* count, CString& error)
{
    if (count)
        *count = 0;
    if (accountId < 1 || folderPath.IsEmpty()) {
        error = CString(L"Cannot count unread e-mails without an account and folder.");
        return false;
    }
    CSqliteDatabase db;
    if (!OpenFolderCache(accountId, folderPath, db, error))
        return false;
    CSqliteStatement select =
        db.Prepare("SELECT COUNT(*) FROM folder_messages WHERE account_id = ? AND folder_path = ? AND seen = 0;", error);
    if (!select.IsValid())
        return false;
    select.BindInt(1, accountId);
    select.BindText(2, folderPath);
    if (select.Step(error) != CSqliteStatement::StepResult::Row)
        return false;
    if (count)
        *count = select.ColumnInt(0);
    return true;
}

bool GetHighestCachedUid(int accountId, const CString& folderPath, CString& uid, CString& error)
{
    uid.Empty();
    CSqliteDatabase db;
    if (!OpenFolderCache(accountId, folderPath, db, error))
        return false;
    CSqliteStatement select = db.Prepare("SELECT uid FROM folder_messages WHERE account_id = ? AND folder_path = ? "
                                         "ORDER BY " UID_ORDER_DESC("") " LIMIT 1;",
                                         error);
    if (!select.IsValid())
        return false;
    select.BindInt(1, accountId);
    select.BindText(2, folderPath);
    const CSqliteStatement::StepResult step = select.Step(error);
    if (step == CSqliteStatement::StepResult::Row)
        uid = select.ColumnText(0);
    return step != CSqliteStatement::StepResult::Error;
}

bool LoadQuarantinedAttachments(int accountId, const CString& folderPath,
                                std::vector<QuarantinedAttachment>& attachments, CString& error)
{
    attachments.clear();
    error.Empty();
    CSqliteDatabase db;
    if (!OpenFolderCache(accountId, folderPath, db, error))
        return false;
    CSqliteStatement select = db.Prepare(
        "SELECT a.uid, a.attachment_index, a.file_name, a.security_details, a.quarantine_path, COALESCE(m.subject, ''), "
        "COALESCE(m.sender, '') FROM message_attachments a LEFT JOIN folder_messages m ON m.account_id = a.account_id "
        "AND m.folder_path = a.folder_path AND m.uid = a.uid WHERE a.account_id = ? AND a.folder_path = ? AND "
        "a.security_blocked <> 0 AND COALESCE(a.quarantine_path, '') <> '' ORDER BY m.message_date DESC, "
        "a.attachment_index;",
        error);
    if (!select.IsValid())
        return false;
    select.BindInt(1, accountId);
    select.BindText(2, folderPath);
    CSqliteStatement::StepResult step;
    while ((step = select.Step(error)) == CSqliteStatement::StepResult::Row) {
        QuarantinedAttachment q;
        q.accountId = accountId;
        q.folderPath = folderPath;
        q.uid = select.ColumnText(0);
        q.attachmentIndex = select.ColumnInt(1);
        q.fileName = select.ColumnText(2);
        q.securityDetails = select.ColumnText(3);
        q.quarantinePath = select.ColumnText(4);
        q.messageSubject = select.ColumnText(5);
        q.messageSender = select.ColumnText(6);
        attachments.push_back(std::move(q));
    }
    return step == CSqliteStatement::StepResult::Done;
}

bool StoreCachedMessageHeader(int accountId, const CString& folderPath, const ImapMailMessage& m, int* inserted,
                              CString& error)
{
    if (inserted)
        *inserted = 0;
    if (m.uid.IsEmpty()) {
        error = CString(L"Cannot store an e-mail without a UID.");
        return false;
    }
    CSqliteDatabase db;
    if (!OpenFolderCache(accountId, folderPath, db, error))
        return false;
    CSqliteStatement insert = db.Prepare(
        "INSERT OR IGNORE INTO folder_messages (account_id, folder_path, uid, sender, recipient, subject, message_date, "
        "size, seen, flagged, has_attachment, category, authentication_results, message_id, in_reply_to, "
        "message_references, thread_id, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "CURRENT_TIMESTAMP);",
        error);
    if (!insert.IsValid())
        return false;
    BindKey(insert, 1, accountId, folderPath, m.uid);
    insert.BindText(4, m.sender);
    insert.BindText(5, m.recipients);
    insert.BindText(6, m.subject);
    insert.BindText(7, m.date);
    insert.BindInt64(8, static_cast<std::int64_t>(m.size));
    insert.BindInt(9, m.seen ? 1 : 0);
    insert.BindInt(10, m.flagged ? 1 : 0);
    insert.BindInt(11, m.hasAttachments ? 1 : 0);
    insert.BindInt(12, m.category);
    insert.BindText(13, m.authenticationResults);
    insert.BindText(14, m.messageId);
    insert.BindText(15, m.inReplyTo);
    insert.BindText(16, m.references);
    insert.BindText(17, m.threadKey);
    if (!insert.Run(error))
        return false;
    if (db.Changes() > 0) {
        if (inserted)
            *inserted = 1;
        return true;
    }
    return RunKeyedUpdate(
        db,
        "UPDATE folder_messages SET sender = ?, recipient = ?, subject = ?, message_date = ?, size = ?, seen = CASE WHEN "
        "seen <> 0 THEN seen ELSE ? END, flagged = ?, has_attachment = ?, authentication_results = ?, message_id = ?, "
        "in_reply_to = ?, message_references = ?, thread_id = ?, updated_at = CURRENT_TIMESTAMP WHERE account_id = ? AND "
        "folder_path = ? AND uid = ?;",
        [&](CSqliteStatement& s) {
            s.BindText(1, m.sender);
            s.BindText(2, m.recipients);
            s.BindText(3, m.subject);
            s.BindText(4, m.date);
            s.BindInt64(5, static_cast<std::int64_t>(m.size));
            s.BindInt(6, m.seen ? 1 : 0);
            s.BindInt(7, m.flagged ? 1 : 0);
            s.BindInt(8, m.hasAttachments ? 1 : 0);
            s.BindText(9, m.authenticationResults);
            s.BindText(10, m.messageId);
            s.BindText(11, m.inReplyTo);
            s.BindText(12, m.references);
            s.BindText(13, m.threadKey);
        },
        14, accountId, folderPath, m.uid, nullptr, error);
}

bool StoreCachedMessageBody(int accountId, const CString& folderPath, const CString& uid, const ImapMailBody& body,
                            CString& error)
{
    if (uid.IsEmpty()) {
        error = CString(L"Cannot store an e-mail body without a UID.");
        return false;
    }
    const CString text = RepairCachedBodyText(body.text);
    CSqliteDatabase db;
    if (!OpenFolderCache(accountId, folderPath, db, error))
        return false;
    int changed = 0;
    auto bindBody = [&](CSqliteStatement& s) {
        s.BindText(1, text.IsNull() ? CString(L"") : text);
        s.BindInt(2, body.format);
    };
    if (!RunKeyedUpdate(db,
                        "UPDATE folder_messages SET body_content = ?, body_format = ?, updated_at = CURRENT_TIMESTAMP "
                        "WHERE account_id = ? AND folder_path = ? AND uid = ?;",
                        bindBody, 3, accountId, folderPath, uid, &changed, error))
        return false;
    if (changed > 0)
        return true;
    CSqliteStatement insert = db.Prepare("INSERT OR IGNORE INTO folder_messages (account_id, folder_path, uid, "
                                         "body_content, body_format, updated_at) VALUES (?, ?, ?, ?, ?, "
                                         "CURRENT_TIMESTAMP);",
                                         error);
    if (!insert.IsValid())
        return false;
    BindKey(insert, 1, accountId, folderPath, uid);
    insert.BindText(4, text.IsNull() ? CString(L"") : text);
    insert.BindInt(5, body.format);
    return insert.Run(error);
}

bool StoreCachedAttachments(int accountId, const CString& folderPath, const CString& uid,
                            const std::vector<ImapMailAttachment>& attachments, CString& error)
{
    if (uid.IsEmpty()) {
        error = CString(L"Cannot store e-mail attachments without a UID.");
        return false;
    }
    CSqliteDatabase db;
    if (!OpenFolderCache(accountId, folderPath, db, error))
        return false;
    CSqliteTransaction transaction(db);
    if (!transaction.IsActive()) {
        error = db.LastError();
        return false;
    }
    if (!RunKeyedUpdate(db, "DELETE FROM message_attachments WHERE account_id = ? AND folder_path = ? AND uid = ?;", {},
                        1, accountId, folderPath, uid, nullptr, error))
        return false;
    CSqliteStatement insert = db.Prepare(
        "INSERT INTO message_attachments (account_id, folder_path, uid, attachment_index, file_name, content_type, "
        "content_id, is_inline, data, security_blocked, security_details, quarantine_path, updated_at) VALUES (?, ?, ?, "
        "?, ?, ?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP);",
        error);
    if (!insert.IsValid())
        return false;
    for (size_t i = 0; i < attachments.size(); ++i) {
        const ImapMailAttachment& a = attachments[i];
        BindKey(insert, 1, accountId, folderPath, uid);
        insert.BindInt(4, static_cast<int>(i));
        insert.BindText(5, a.fileName);
        insert.BindText(6, a.contentType);
        insert.BindText(7, a.contentId);
        insert.BindInt(8, a.isInline ? 1 : 0);
        insert.BindBlob(9, a.data.isNull() ? QByteArray("") : a.data);
        insert.BindInt(10, a.securityBlocked ? 1 : 0);
        insert.BindText(11, a.securityDetails);
        insert.BindText(12, a.quarantinePath);
        if (!insert.Run(error))
            return false;
        insert.Reset();
    }
    return transaction.Commit(error);
}

bool SetCachedHasAttachment(int accountId, const CString& folderPath, const CString& uid, int hasAttachment,
                            CString& error)
{
    if (uid.IsEmpty()) {
        error = CString(L"Cannot update an e-mail attachment flag without a UID.");
        return false;
    }
    CSqliteDatabase db;
    if (!OpenFolderCache(accountId, folderPath, db, error))
        return false;
    const int flag = hasAttachment ? 1 : 0;
    int changed = 0;
    if (!RunKeyedUpdate(db,
                        "UPDATE folder_messages SET has_attachment = ?, updated_at = CURRENT_TIMESTAMP WHERE "
                        "account_id = ? AND folder_path = ? AND uid = ?;",
                        [&](CSqliteStatement& s) { s.BindInt(1, flag); }, 2, accountId, folderPath, uid, &changed,
                        error))
        return false;
    if (changed > 0)
        return true;
    CSqliteStatement insert = db.Prepare("INSERT OR IGNORE INTO folder_messages (account_id, folder_path, uid, "
                                         "has_attachment, updated_at) VALUES (?, ?, ?, ?, CURRENT_TIMESTAMP);",
                                         error);
    if (!insert.IsValid())
        return false;
    BindKey(insert, 1, accountId, folderPath, uid);
    insert.BindInt(4, flag);
    return insert.Run(error);
}

bool SetCachedMessageCategory(int accountId, const CString& folderPath, const CString& uid, int category,
                              CString& error)
{
    if (accountId < 1 || folderPath.IsEmpty() || uid.IsEmpty()) {
        error = CString(L"Cannot update an e-mail category without an account, folder, and UID.");
        return false;
    }
    CSqliteDatabase db;
    if (!OpenFolderCache(accountId, folderPath, db, error))
        return false;
    return RunKeyedUpdate(db,
                          "UPDATE folder_messages SET category = ?, updated_at = CURRENT_TIMESTAMP WHERE account_id = ? "
                          "AND folder_path = ? AND uid = ?;",
                          [&](CSqliteStatement& s) { s.BindInt(1, category); }, 2, accountId, folderPath, uid, nullptr,
                          error);
}

bool SetCachedMessageSeen(int accountId, const CString& folderPath, const CString& uid, int seen, CString& error)
{
    if (uid.IsEmpty()) {
        error = CString(L"Cannot update an e-mail viewed flag without a UID.");
        return false;
    }
    CSqliteDatabase db;
    if (!OpenFolderCache(accountId, folderPath, db, error))
        return false;
    return RunKeyedUpdate(db,
                          "UPDATE folder_messages SET seen = ?, updated_at = CURRENT_TIMESTAMP WHERE account_id = ? AND "
                          "folder_path = ? AND uid = ?;",
                          [&](CSqliteStatement& s) { s.BindInt(1, seen ? 1 : 0); }, 2, accountId, folderPath, uid,
                          nullptr, error);
}

bool SetCachedFolderSeen(int accountId, const CString& folderPath, int seen, CString& error)
{
    if (folderPath.IsEmpty()) {
        error = CString(L"Cannot update e-mail viewed flags without a folder.");
        return false;
    }
    CSqliteDatabase db;
    if (!OpenFolderCache(accountId, folderPath, db, error))
        return false;
    CSqliteStatement update = db.Prepare("UPDATE folder_messages SET seen = ?, updated_at = CURRENT_TIMESTAMP WHERE "
                                         "account_id = ? AND folder_path = ?;",
                                         error);
    if (!update.IsValid())
        return false;
    update.BindInt(1, seen ? 1 : 0);
    update.BindInt(2, accountId);
    update.BindText(3, folderPath);
    return update.Run(error);
}

bool SetCachedMessagesFlagged(int accountId, const CString& folderPath, const std::vector<CString>& uids, int flagged,
                              CString& error)
{
    return RunBatch(accountId, folderPath, uids,
                    {"UPDATE folder_messages SET flagged = ?, updated_at = CURRENT_TIMESTAMP WHERE account_id = ? AND "
                     "folder_path = ? AND uid = ?;"},
                    [&](CSqliteStatement& s) { s.BindInt(1, flagged ? 1 : 0); }, 2, error);
}

bool SetCachedMessagesSeen(int accountId, const CString& folderPath, const std::vector<CString>& uids, int seen,
                           CString& error)
{
    return RunBatch(accountId, folderPath, uids,
                    {"UPDATE folder_messages SET seen = ?, updated_at = CURRENT_TIMESTAMP WHERE account_id = ? AND "
                     "folder_path = ? AND uid = ?;"},
                    [&](CSqliteStatement& s) { s.BindInt(1, seen ? 1 : 0); }, 2, error);
}

bool DeleteCachedMessages(int accountId, const CString& folderPath, const std::vector<CString>& uids, CString& error)
{
    // The attachment rows go with their message: they hold the bytes and the
    // quarantine records of a message nobody can see any more.
    return RunBatch(accountId, folderPath, uids,
                    {"DELETE FROM folder_messages WHERE account_id = ? AND folder_path = ? AND uid = ?;",
                     "DELETE FROM message_attachments WHERE account_id = ? AND folder_path = ? AND uid = ?;"},
                    {}, 1, error);
}

bool DeleteCachedMessage(int accountId, const CString& folderPath, const CString& uid, CString& error)
{
    return DeleteCachedMessages(accountId, folderPath, std::vector<CString>{uid}, error);
}

bool LoadCachedFolderSyncState(int accountId, const CString& folderPath, CString& uidValidity,
                               std::uint32_t& completeThrough, int* found, CString& error)
{
    uidValidity.Empty();
    completeThrough = 0;
    if (found)
        *found = 0;
    CSqliteDatabase db;
    if (!OpenFolderCache(accountId, folderPath, db, error))
        return false;
    CSqliteStatement select = db.Prepare("SELECT IFNULL(uid_validity, ''), complete_through FROM folder_state WHERE "
                                         "account_id = ? AND folder_path = ? LIMIT 1;",
                                         error);
    if (!select.IsValid())
        return false;
    select.BindInt(1, accountId);
    select.BindText(2, folderPath);
    const CSqliteStatement::StepResult step = select.Step(error);
    if (step == CSqliteStatement::StepResult::Row) {
        uidValidity = select.ColumnText(0);
        const std::int64_t through = select.ColumnInt64(1);
        completeThrough = through > 0 && through <= 0xFFFFFFFFll ? static_cast<std::uint32_t>(through) : 0u;
        if (found)
            *found = 1;
    }
    return step != CSqliteStatement::StepResult::Error;
}

bool SaveCachedFolderSyncState(int accountId, const CString& folderPath, const CString& uidValidity,
                               std::uint32_t completeThrough, CString& error)
{
    CSqliteDatabase db;
    if (!OpenFolderCache(accountId, folderPath, db, error))
        return false;
    CSqliteStatement upsert = db.Prepare(
        "INSERT INTO folder_state (account_id, folder_path, uid_validity, complete_through, updated_at) VALUES (?, ?, "
        "?, ?, CURRENT_TIMESTAMP) ON CONFLICT(account_id, folder_path) DO UPDATE SET uid_validity = "
        "excluded.uid_validity, complete_through = excluded.complete_through, updated_at = CURRENT_TIMESTAMP;",
        error);
    if (!upsert.IsValid())
        return false;
    upsert.BindInt(1, accountId);
    upsert.BindText(2, folderPath);
    upsert.BindText(3, uidValidity);
    upsert.BindInt64(4, completeThrough);
    return upsert.Run(error);
}

bool ListCachedUidsAbove(int accountId, const CString& folderPath, std::uint32_t above,
                         std::vector<std::uint32_t>& uids, CString& error)
{
    uids.clear();
    CSqliteDatabase db;
    if (!OpenFolderCache(accountId, folderPath, db, error))
        return false;
    // Only numeric UIDs name IMAP messages; a POP3 UIDL never does.
    CSqliteStatement select = db.Prepare("SELECT CAST(uid AS INTEGER) FROM folder_messages WHERE account_id = ? AND "
                                         "folder_path = ? AND uid <> '' AND uid NOT GLOB '*[^0-9]*' AND "
                                         "CAST(uid AS INTEGER) > ? ORDER BY CAST(uid AS INTEGER);",
                                         error);
    if (!select.IsValid())
        return false;
    select.BindInt(1, accountId);
    select.BindText(2, folderPath);
    select.BindInt64(3, above);
    CSqliteStatement::StepResult step;
    while ((step = select.Step(error)) == CSqliteStatement::StepResult::Row) {
        const std::int64_t uid = select.ColumnInt64(0);
        if (uid > 0 && uid <= 0xFFFFFFFFll)
            uids.push_back(static_cast<std::uint32_t>(uid));
    }
    return step == CSqliteStatement::StepResult::Done;
}

bool ClearCachedFolder(int accountId, const CString& folderPath, CString& error)
{
    CSqliteDatabase db;
    if (!OpenFolderCache(accountId, folderPath, db, error))
        return false;
    CSqliteTransaction transaction(db);
    if (!transaction.IsActive()) {
        error = db.LastError();
        return false;
    }
    for (const char* sql : {"DELETE FROM folder_messages WHERE account_id = ? AND folder_path = ?;",
                            "DELETE FROM message_attachments WHERE account_id = ? AND folder_path = ?;"}) {
        CSqliteStatement s = db.Prepare(sql, error);
        if (!s.IsValid())
            return false;
        s.BindInt(1, accountId);
        s.BindText(2, folderPath);
        if (!s.Run(error))
            return false;
    }
    return transaction.Commit(error);
}

bool MarkAttachmentReleased(const QuarantinedAttachment& record, const CString* note, CString& error)
{
    error.Empty();
    const CString text = note ? *note : CString(L"Quarantine record updated.");
    CSqliteDatabase db;
    if (!OpenFolderCache(record.accountId, record.folderPath, db, error))
        return false;
    CSqliteStatement update = db.Prepare(
        "UPDATE message_attachments SET quarantine_path = '', security_details = CASE WHEN security_details IS NULL OR "
        "security_details = '' THEN ? ELSE security_details || char(10) || ? END, updated_at = CURRENT_TIMESTAMP WHERE "
        "account_id = ? AND folder_path = ? AND uid = ? AND attachment_index = ?;",
        error);
    if (!update.IsValid())
        return false;
    update.BindText(1, text);
    update.BindText(2, text);
    BindKey(update, 3, record.accountId, record.folderPath, record.uid);
    update.BindInt(6, record.attachmentIndex);
    if (!update.Run(error) || db.Changes() < 1) {
        error = db.LastError();
        return false;
    }
    return true;
}

bool MarkAttachmentRequarantined(const QuarantinedAttachment& record, const CString& quarantinePath, CString& error)
{
    error.Empty();
    CSqliteDatabase db;
    if (!OpenFolderCache(record.accountId, record.folderPath, db, error))
        return false;
    CSqliteStatement update = db.Prepare(
        "UPDATE message_attachments SET quarantine_path = ?, security_blocked = 1, security_details = CASE WHEN "
        "security_details IS NULL OR security_details = '' THEN 'Release undone; returned to quarantine.' ELSE "
        "security_details || char(10) || 'Release undone; returned to quarantine.' END, updated_at = CURRENT_TIMESTAMP "
        "WHERE account_id = ? AND folder_path = ? AND uid = ? AND attachment_index = ?;",
        error);
    if (!update.IsValid())
        return false;
    update.BindText(1, quarantinePath);
    BindKey(update, 2, record.accountId, record.folderPath, record.uid);
    update.BindInt(5, record.attachmentIndex);
    if (!update.Run(error) || db.Changes() < 1) {
        error = db.LastError();
        return false;
    }
    return true;
}

bool AnalyzeMailCache(bool removeDuplicates, CString& report, CString& error)
{
    report.Empty();
    error.Empty();
    std::vector<int> accounts;
    if (!LoadCacheAccountIds(accounts, error))
        return false;
    int messages = 0;
    double totalBytes = 0;
    int large = 0;
    double largeBytes = 0;
    int duplicates = 0;
    double duplicateBytes = 0;
    int removed = 0;
    CString largeLines;
    std::set<CString> keys;
    for (const int accountId : accounts) {
        std::vector<CString> folders;
        CString ignored;
        if (!ListCachedMailFolders(accountId, folders, ignored))
            continue;
        for (const CString& folder : folders) {
            std::vector<ImapMailMessage> list;
            if (!LoadCachedMessages(accountId, folder, list, ignored))
                continue;
            for (const ImapMailMessage& m : list) {
                ++messages;
                totalBytes += m.size;
                if (m.size >= 10485760u) {
                    ++large;
                    largeBytes += m.size;
                    largeLines.AppendFormat(L"\r\n  %.1f MB  %s — %s", m.size / 1048576.0, m.sender, m.subject);
                }
                CString id = m.messageId;
                id.Trim();
                if (id.IsEmpty())
                    continue;
                id.MakeLower();
                const CString key = CString::Formatted(L"%d\t%s\t%s", accountId, folder, id);
                if (keys.insert(key).second)
                    continue;
                ++duplicates;
                duplicateBytes += m.size;
                if (removeDuplicates && DeleteCachedMessage(accountId, folder, m.uid, ignored))
                    ++removed;
            }
        }
    }
    report.Format(L"Mail cache analysis\r\n\r\nMessages: %d\r\nEstimated message data: %.1f MB\r\nLarge messages (10 "
                  L"MB or more): %d (%.1f MB)\r\nCached duplicates: %d\r\nRecoverable duplicate data: %.1f "
                  L"MB\r\nDuplicates removed: %d",
                  messages, totalBytes / 1048576.0, large, largeBytes / 1048576.0, duplicates,
                  duplicateBytes / 1048576.0, removed);
    if (large > 0)
        report += CString(L"\r\n\r\nLarge messages:") + largeLines;
    return true;
}

CString RepairCachedBodyText(const CString& text)
{
    return RepairMisdecodedText(text, MisdecodedTextKind::CachedBody);
}
