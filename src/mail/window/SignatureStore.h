#pragma once

#include "platform/CString.h"

#include <iosfwd>
#include <vector>

class CSqliteDatabase;

// The user's e-mail signatures: table email_signatures of
// "settings.db.sqlite". Every call opens the file, works and closes it;
// failures give false and "SQLite error: ..." in error.
struct MailSignature
{
    int id = 0; // 0 or less: not stored yet
    CString name;
    CString rtf;
    CString html;
    bool isDefault = false;

    friend bool operator==(const MailSignature&, const MailSignature&) = default;
};

void PrintTo(const MailSignature& signature, std::ostream* os);

// Opens the settings database and makes sure the table exists, with the
// HTML column that older files lack.
bool OpenSignatureStore(CSqliteDatabase& db, CString& error);

// The default signature first, then by name without regard to case.
bool LoadSignatures(std::vector<MailSignature>& out, CString& error);

// Inserts (id 0 or less; the record gets its new id) or updates. A default
// signature clears the flag of every other one in the same transaction, so
// a failed save leaves the previous default as it was.
bool SaveSignature(MailSignature& signature, CString& error);

bool DeleteSignature(int id, CString& error);
