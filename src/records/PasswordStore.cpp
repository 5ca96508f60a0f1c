/*
 * Keeps password entries and their folders in an SQLite file, sealing each password before it is
 * written and unsealing it on loading when the caller asks for that. Loads, saves and deletes go
 * through OpenPasswordDatabase, which has PreparedDatabaseFiles run the schema and migration steps
 * before the first use of the file. The password_state of an entry links loading to saving: it
 * tells SavePasswordEntry whether an empty password field means "no password" or "stored value not
 * shown". Changes that touch several rows run in one transaction, so a failure leaves the stored
 * data as it was.
 */
#include "records/PasswordStore.h"

#include "core/AppFolders.h"
#include "platform/SecretProtection.h"
#include "platform/Sqlite.h"
#include "records/PreparedDatabaseFiles.h"

#include <utility>

const wchar_t* const kAllPasswordsFolder = L"All Passwords";

namespace {

const wchar_t* const kPasswordPrefix = L"dpapi:";
const wchar_t* const kCannotEncrypt = L"The password could not be encrypted for storage.";

// Can run again on a file that already has these tables: IF NOT EXISTS and OR IGNORE leave
// existing tables and the root folder's row alone.
const char* const kPasswordSchema =
    "CREATE TABLE IF NOT EXISTS password_folders ( folder_path TEXT PRIMARY KEY, created_at TEXT NOT NULL DEFAULT "
    "CURRENT_TIMESTAMP);INSERT OR IGNORE INTO password_folders (folder_path) VALUES ('All Passwords');CREATE TABLE IF "
    "NOT EXISTS password_entries ( id INTEGER PRIMARY KEY AUTOINCREMENT, folder_path TEXT NOT NULL DEFAULT 'All "
    "Passwords', title TEXT NOT NULL, location TEXT, user_name TEXT, account_id TEXT, encrypted_password TEXT, "
    "comments TEXT, created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, updated_at TEXT NOT NULL DEFAULT "
    "CURRENT_TIMESTAMP);CREATE INDEX IF NOT EXISTS ix_password_entries_title ON password_entries(title COLLATE "
    "NOCASE);";

// Fills the folder list from entries of older versions; the folder index
// comes only now that the folder column is sure to exist.
const char* const kPasswordBackfill =
    "INSERT OR IGNORE INTO password_folders (folder_path) SELECT DISTINCT folder_path FROM password_entries;CREATE "
    "INDEX IF NOT EXISTS ix_password_entries_folder ON password_entries(folder_path COLLATE NOCASE);";

// ReadEntryRow reads these columns by position, 0 to 8, so the two must change together. There is
// no closing semicolon because the callers append their own WHERE or ORDER BY.
const char* const kEntryColumns =
    "SELECT id, folder_path, title, location, user_name, account_id, encrypted_password, comments, updated_at FROM "
    "password_entries";

bool HasPasswordPrefix(const CString& value)
{
    // 6 is the length of "dpapi:"; UnprotectPassword uses the same number to cut the prefix off. A
    // shorter value cannot match.
    return value.Left(6).CompareNoCase(CString(kPasswordPrefix)) == 0;
}

bool OpenPasswordFile(CSqliteDatabase& db, CString& error)
{
    if (!db.Open(GetPasswordDatabasePath(), 15000, false, error))
        return false;
    CString ignored;
    // WAL mode stays with the file, but synchronous belongs to the connection and so is set at
    // each opening. A failure here does not stop the opening.
    db.Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", ignored);
    return true;
}

// The order matters: tables first, then columns an existing table may lack, then the backfill that
// reads folder_path, then the migration that reads encrypted_password. This runs while
// PreparedDatabaseFiles holds its mutex, so nothing called from here may go through
// OpenPasswordDatabase or EnsurePasswordSchema: locking that mutex again on the same thread would
// hang or worse. That is why the open connection is handed on to the migration.
bool PreparePasswordFile(CSqliteDatabase& db, CString& error)
{
    if (!db.Exec(kPasswordSchema, error))
        return false;
    CString ignored;
    // An error here is not reported by itself; if the column is missing after this, the backfill
    // below fails on it and supplies the message.
    db.EnsureColumn(CString(L"password_entries"), CString(L"folder_path"),
                    CString(L"TEXT NOT NULL DEFAULT 'All Passwords'"), ignored);
    if (!db.EnsureColumn(CString(L"password_entries"), CString(L"encrypted_password"), CString(L"TEXT"), error))
        return false;
    if (!db.Exec(kPasswordBackfill, error))
        return false;
    return MigratePlaintextPasswords(db, error);
}

PasswordEntry ReadEntryRow(const CSqliteStatement& row, PasswordLoad load)
{
    PasswordEntry e;
    e.id = row.ColumnInt(0);
    e.folder_path = row.ColumnText(1);
    e.title = row.ColumnText(2);
    e.location = row.ColumnText(3);
    e.user_name = row.ColumnText(4);
    e.account_id = row.ColumnText(5);
    const CString stored = row.ColumnText(6);
    e.comments = row.ColumnText(7);
    e.updated_at = row.ColumnText(8);
    // Nothing stored counts as Readable even without unsealing, because the empty field is then
    // the true value and a save may write it. For a stored value the Sealed state warns the save
    // that the empty field is not the password.
    if (load == PasswordLoad::LeaveSealed) {
        e.password_state = stored.IsEmpty() ? StoredPasswordState::Readable : StoredPasswordState::Sealed;
    } else if (!UnprotectPassword(stored, e.password)) {
        e.password_state = StoredPasswordState::Unreadable;
    }
    return e;
}

// Carries a row from the reading pass to the writing pass of the migration; it holds the new
// sealed form, not the plain text.
struct PlainPasswordRow
{
    int id = 0;
    CString sealed;
};

} // namespace

void PrintTo(const PasswordEntry& e, std::ostream* os)
{
    const char* state = e.password_state == StoredPasswordState::Readable     ? "readable"
                        : e.password_state == StoredPasswordState::Unreadable ? "unreadable"
                                                                              : "sealed";
    *os << "{id " << e.id << ", folder '" << e.folder_path.ToStdString() << "', title '" << e.title.ToStdString()
        << "', location '" << e.location.ToStdString() << "', user '" << e.user_name.ToStdString() << "', account '"
        << e.account_id.ToStdString() << "', password of " << e.password.GetLength() << " characters (" << state
        << "), comments '" << e.comments.ToStdString() << "', updated '" << e.updated_at.ToStdString() << "'}";
}

CString GetPasswordDatabasePath()
{
    // Serves both as the path to open and as the key under which the file is remembered as
    // prepared, so both uses must take it from here.
    return GetDatabaseFilePath(CString(L"passwords.db.sqlite"));
}

bool OpenPasswordDatabase(CSqliteDatabase& db, CString& error)
{
    if (!OpenPasswordFile(db, error))
        return false;
    // On failure the connection is closed, so the caller is not left with an open database whose
    // schema may be incomplete.
    if (!PrepareDatabaseFileOnce(db, GetPasswordDatabasePath(), PreparePasswordFile, error)) {
        db.Close();
        return false;
    }
    return true;
}

bool EnsurePasswordSchema(CString& error)
{
    CSqliteDatabase db;
    if (!OpenPasswordFile(db, error))
        return false;
    return PrepareDatabaseFileNow(db, GetPasswordDatabasePath(), PreparePasswordFile, error);
}

// Works in two passes: the first reads all rows and seals what needs it in memory, the second
// writes the results in one transaction. A password that cannot be sealed therefore stops the
// migration before anything has changed. Running it again is harmless, since values with the
// prefix are passed over.
bool MigratePlaintextPasswords(CSqliteDatabase& db, CString& error)
{
    const bool legacyColumn = db.HasColumn(CString(L"password_entries"), CString(L"password"));
    std::vector<PlainPasswordRow> pending;
    bool legacyValues = false;
    {
        // Selecting NULL when there is no "password" column keeps position 2 valid for the code
        // below. The enclosing block ends this statement before the transaction updates the same
        // table.
        CSqliteStatement rows =
            db.Prepare(legacyColumn ? "SELECT id, encrypted_password, password FROM password_entries;"
                                    : "SELECT id, encrypted_password, NULL FROM password_entries;",
                       error);
        if (!rows.IsValid())
            return false;
        bool sealedAll = true;
        const bool read = rows.ForEachRow(error, [&](const CSqliteStatement& row) {
            const CString legacy = row.ColumnText(2);
            // Noted for any value that is not NULL, even an empty one or one beside an already
            // sealed password, so that the old column is cleared although no row needs sealing.
            legacyValues = legacyValues || !row.ColumnIsNull(2);
            CString value = row.ColumnText(1);
            if (value.IsEmpty())
                value = legacy;
            // An existing encrypted_password takes precedence over the old column. After the first
            // failure the remaining rows are read but no longer sealed.
            if (!sealedAll || value.IsEmpty() || HasPasswordPrefix(value))
                return;
            PlainPasswordRow pendingRow;
            pendingRow.id = row.ColumnInt(0);
            CString ignored;
            // A value without the prefix may already be sealed data, so it is opened first;
            // otherwise it would be sealed twice. Plain text comes back from UnprotectPassword
            // unchanged.
            if (!ProtectPassword(UnprotectPassword(value), pendingRow.sealed, ignored)) {
                sealedAll = false;
                return;
            }
            pending.push_back(std::move(pendingRow));
        });
        if (!read)
            return false;
        if (!sealedAll) {
            error = kCannotEncrypt;
            return false;
        }
    }
    if (pending.empty() && !legacyValues)
        return true;

    // The plain text must not outlive the migration anywhere in the file:
    // the cells it leaves are zeroed, and the log that held the changed
    // pages is cut back to nothing once they are in the file.
    CString ignored;
    db.Exec("PRAGMA secure_delete=ON;", ignored);
    // Writing the sealed values and clearing the old column commit together, so no plain password
    // is removed unless its sealed form is stored.
    const bool migrated = RunInSqliteTransaction(db, error, [&] {
        CSqliteStatement update = db.Prepare(
            "UPDATE password_entries SET encrypted_password = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?;", error);
        if (!update.IsValid())
            return false;
        for (const PlainPasswordRow& row : pending) {
            // SQLite accepts new parameter values only after a statement that has been stepped is
            // reset.
            update.Reset();
            update.BindText(1, row.sealed);
            update.BindInt(2, row.id);
            if (update.Step(error) != CSqliteStatement::StepResult::Done)
                return false;
        }
        // Without the old column this UPDATE would name a column that does not exist and undo the
        // whole transaction.
        return !legacyColumn
               || db.Exec("UPDATE password_entries SET password = NULL WHERE password IS NOT NULL;", error);
    });
    if (!migrated)
        return false;
    // Has to follow the commit, because a checkpoint cannot run inside the connection's own write
    // transaction.
    db.Exec("PRAGMA wal_checkpoint(TRUNCATE);", ignored);
    return true;
}

bool ProtectPassword(const CString& plain, CString& protectedText, CString& error)
{
    // Emptied before plain is read, so the two arguments must be different strings. It stays empty
    // when sealing fails.
    protectedText.Empty();
    // An empty password is stored as empty text without the prefix; UnprotectPassword depends on
    // this to recognize a failed decryption.
    if (plain.IsEmpty())
        return true;
    CString sealed;
    CString ignored; // names the key file, which the user cannot act on here
    if (!ProtectSecret(plain, sealed, ignored)) {
        error = kCannotEncrypt;
        return false;
    }
    protectedText = CString(kPasswordPrefix) + sealed;
    return true;
}

bool UnprotectPassword(const CString& stored, CString& plain)
{
    // Cleared before stored is read, so the arguments must not be the same string.
    plain = CString(L"");
    if (stored.IsEmpty())
        return true;
    if (HasPasswordPrefix(stored)) {
        // A value is never sealed from an empty password, so an empty result
        // means it could not be decrypted.
        plain = UnprotectSecret(stored.Mid(6));
        // The bare prefix "dpapi:" has length 6 and nothing behind it, so it counts as a readable
        // empty password; anything longer that yields nothing is a failure.
        return !plain.IsEmpty() || stored.GetLength() == 6;
    }
    // This branch never fails: what does not decrypt is returned as the plain text it is taken
    // for.
    plain = UnprotectSecret(stored);
    if (plain.IsEmpty())
        plain = stored;
    return true;
}

// An empty result can mean "nothing stored" or "cannot be decrypted"; callers that must tell them
// apart use the overload with the bool result.
CString UnprotectPassword(const CString& stored)
{
    CString plain;
    UnprotectPassword(stored, plain);
    return plain;
}

bool LoadPasswordEntries(const CString& folder, std::vector<PasswordEntry>& entries, CString& error, PasswordLoad load)
{
    entries.clear();
    CSqliteDatabase db;
    if (!OpenPasswordDatabase(db, error))
        return false;
    const bool all = folder.IsEmpty() || folder.CompareNoCase(CString(kAllPasswordsFolder)) == 0;
    const QByteArray sql =
        QByteArray(kEntryColumns)
        + (all ? " ORDER BY title COLLATE NOCASE;" : " WHERE folder_path = ? ORDER BY title COLLATE NOCASE;");
    CSqliteStatement statement = db.Prepare(sql.constData(), error);
    if (!statement.IsValid())
        return false;
    // The query for all entries has no parameter, so there is nothing to bind.
    if (!all)
        statement.BindText(1, folder);
    if (!statement.ReadRows(entries, error, [load](const CSqliteStatement& row) { return ReadEntryRow(row, load); })) {
        entries.clear();
        return false;
    }
    return true;
}

bool LoadAllPasswordEntries(std::vector<PasswordEntry>& entries, CString& error, PasswordLoad load)
{
    return LoadPasswordEntries(CString(L""), entries, error, load);
}

// Success means the row was found, not that its password could be decrypted; password_state tells
// that. The caller's entry is left alone unless a row is read.
bool GetPasswordEntry(int id, PasswordEntry& entry, CString& error)
{
    CSqliteDatabase db;
    if (!OpenPasswordDatabase(db, error))
        return false;
    const QByteArray sql = QByteArray(kEntryColumns) + " WHERE id = ?;";
    CSqliteStatement statement = db.Prepare(sql.constData(), error);
    if (!statement.IsValid())
        return false;
    statement.BindInt(1, id);
    switch (statement.Step(error)) {
    case CSqliteStatement::StepResult::Row:
        entry = ReadEntryRow(statement, PasswordLoad::Unsealed);
        return true;
    // Done on the first step means the query matched no row. For Error, the message comes from
    // Step.
    case CSqliteStatement::StepResult::Done:
        error = L"Password entry was not found.";
        return false;
    case CSqliteStatement::StepResult::Error:
        break;
    }
    return false;
}

bool SavePasswordEntry(PasswordEntry& entry, CString& error)
{
    CSqliteDatabase db;
    if (!OpenPasswordDatabase(db, error))
        return false;
    if (entry.folder_path.IsEmpty())
        entry.folder_path = kAllPasswordsFolder;
    const bool insert = entry.id <= 0;
    // A value this machine cannot read, or one the caller never loaded, is
    // not the caller's to overwrite with nothing.
    const bool keepStored =
        !insert && entry.password.IsEmpty() && entry.password_state != StoredPasswordState::Readable;
    // An existing entry loaded with LeaveSealed and saved with an empty field keeps its stored
    // password. The same entry loaded as Readable and then emptied has its password cleared. A new
    // entry has nothing to keep, so its field is always written.
    CString sealed;
    // Sealing comes before the transaction, so a failure here leaves the file untouched and the
    // write lock is not held meanwhile.
    if (!keepStored && !ProtectPassword(entry.password, sealed, error))
        return false;
    CString folder = entry.folder_path;
    folder.Trim();

    int newId = 0;
    const bool saved = RunInSqliteTransaction(db, error, [&] {
        CSqliteStatement addFolder =
            db.Prepare("INSERT OR IGNORE INTO password_folders (folder_path) VALUES (?);", error);
        if (!addFolder.IsValid())
            return false;
        addFolder.BindText(1, folder.IsEmpty() ? CString(kAllPasswordsFolder) : folder);
        if (addFolder.Step(error) != CSqliteStatement::StepResult::Done)
            return false;
        // The three statements list their columns in the same order; they differ in whether
        // encrypted_password is present and whether an id follows at the end.
        CSqliteStatement statement = db.Prepare(
            insert       ? "INSERT INTO password_entries (folder_path, title, location, user_name, account_id, "
                           "encrypted_password, comments, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP);"
            : keepStored ? "UPDATE password_entries SET folder_path = ?, title = ?, location = ?, user_name = ?, "
                           "account_id = ?, comments = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?;"
                         : "UPDATE password_entries SET folder_path = ?, title = ?, location = ?, user_name = ?, "
                           "account_id = ?, encrypted_password = ?, comments = ?, updated_at = CURRENT_TIMESTAMP "
                           "WHERE id = ?;",
            error);
        if (!statement.IsValid())
            return false;
        // A running index serves all three statements. Texts take 1 to 5; with a password, it
        // takes 6, comments 7 and an update's id 8. When the stored password is kept, comments
        // move to 6 and the id to 7.
        int index = 1;
        for (const CString* text :
             {&entry.folder_path, &entry.title, &entry.location, &entry.user_name, &entry.account_id})
            statement.BindText(index++, *text);
        if (!keepStored)
            statement.BindText(index++, sealed);
        statement.BindText(index++, entry.comments);
        if (!insert)
            statement.BindInt(index, entry.id);
        if (statement.Step(error) != CSqliteStatement::StepResult::Done)
            return false;
        newId = insert ? static_cast<int>(db.LastInsertRowId()) : entry.id;
        return true;
    });
    if (!saved)
        return false;
    // The record changes only after the commit, so a failed insert does not leave it with the id
    // of a row that was rolled back.
    entry.id = newId;
    // The stored value now matches the field, so a later save may write an emptied password.
    if (!keepStored)
        entry.password_state = StoredPasswordState::Readable;
    return true;
}

bool DeletePasswordEntry(int id, CString& error)
{
    CSqliteDatabase db;
    if (!OpenPasswordDatabase(db, error))
        return false;
    CSqliteStatement statement = db.Prepare("DELETE FROM password_entries WHERE id = ?;", error);
    if (!statement.IsValid())
        return false;
    statement.BindInt(1, id);
    // An id that matches no row also ends in Done, so deleting a missing entry is success.
    return statement.Step(error) == CSqliteStatement::StepResult::Done;
}
