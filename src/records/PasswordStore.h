#pragma once

#include "platform/CString.h"

#include <ostream>
#include <vector>

class CSqliteDatabase;

// The password keeper's store, "passwords.db.sqlite": folder paths and
// entries. A folder is its whole path, levels joined by "\" (data, not a
// file path); "All Passwords" is the root that lists every entry. Passwords
// are stored sealed for this user as "dpapi:" + upper-case hexadecimal.
// Every call opens the file, works and closes it again; failures return
// false with one sentence in error, which never holds a password or a
// sealed value.

extern const wchar_t* const kAllPasswordsFolder; // "All Passwords"

// What the password field of a loaded entry holds.
enum class StoredPasswordState {
    // The plain text (empty when none is stored); a save writes it.
    Readable,
    // A stored value that cannot be decrypted here (sealed on another
    // machine, by another user or under a key since lost). The field is
    // empty, and a save keeps the stored value unless a password was typed.
    Unreadable,
    // Left sealed by a load that does not need the passwords (the grid):
    // the field is empty and a save keeps the stored value unless a password
    // was typed.
    Sealed,
};

struct PasswordEntry
{
    int id = 0; // 0 or negative: not stored yet
    CString folder_path = CString(L"");
    CString title = CString(L"");
    CString location = CString(L"");
    CString user_name = CString(L"");
    CString account_id = CString(L"");
    CString password = CString(L"");
    CString comments = CString(L"");
    CString updated_at = CString(L"");
    StoredPasswordState password_state = StoredPasswordState::Readable;

    friend bool operator==(const PasswordEntry&, const PasswordEntry&) = default;
};

// Prints every field but the password, which shows as its length only.
void PrintTo(const PasswordEntry& entry, std::ostream* os);

enum class PasswordLoad { Unsealed, LeaveSealed };

CString GetPasswordDatabasePath();
// Opens the file; the first opening in this process makes and upgrades the
// schema and seals plain passwords left by older versions.
bool OpenPasswordDatabase(CSqliteDatabase& db, CString& error);
// Makes and upgrades the schema and migrates now, whether or not this
// process did before.
bool EnsurePasswordSchema(CString& error);
// Seals every plain password of older versions in one transaction and
// clears the old plain-text column, then cuts the log back so that no copy
// of the plain text stays in the file or its log.
bool MigratePlaintextPasswords(CSqliteDatabase& db, CString& error);

// "dpapi:" + the sealed form; empty for an empty password.
bool ProtectPassword(const CString& plain, CString& protectedText, CString& error);
// The plain text of a stored value; empty for a value that cannot be
// decrypted. A value without the prefix is taken as sealed data when it
// decrypts and as plain text of an old version otherwise.
CString UnprotectPassword(const CString& stored);
// As above; false when a value that is not empty cannot be decrypted.
bool UnprotectPassword(const CString& stored, CString& plain);

// The entries of a folder (every entry for "" or "All Passwords" in any
// letter case; otherwise the folder's own entries, exact path), by title
// without regard to case. A read that does not reach the end fails and
// leaves the vector empty.
bool LoadPasswordEntries(const CString& folder, std::vector<PasswordEntry>& entries, CString& error,
                         PasswordLoad load = PasswordLoad::Unsealed);
bool LoadAllPasswordEntries(std::vector<PasswordEntry>& entries, CString& error,
                            PasswordLoad load = PasswordLoad::Unsealed);
// One entry with its password decrypted; "Password entry was not found." when
// no entry has the id.
bool GetPasswordEntry(int id, PasswordEntry& entry, CString& error);

// Inserts (id 0 or below; the record gets the new id) or updates; an empty
// folder becomes "All Passwords", and the folder's row is added when
// missing. An entry whose stored password is unreadable or was not loaded
// keeps that stored value unless the record holds a new password.
bool SavePasswordEntry(PasswordEntry& entry, CString& error);
bool DeletePasswordEntry(int id, CString& error);
