#pragma once

#include "core/SettingsDatabase.h"
#include "platform/CString.h"

#include <iosfwd>
#include <vector>

class CSqliteDatabase;

// One mail account: the columns of "email_accounts" in table order, with the
// three protected columns held as plain text.
struct MailAccount
{
    int id = 0; // 0 or less: not stored yet
    CString displayName;
    CString emailAddress;
    int incomingProtocol = 0; // 0 IMAP, 1 POP3
    CString incomingServer;
    int incomingPort = 993;
    bool incomingUseSsl = true;
    bool incomingUseStartTls = false;
    CString outgoingServer;
    int outgoingPort = 587;
    bool outgoingUseSsl = false;
    bool outgoingUseStartTls = true;
    CString userName;
    CString password; // for an OAuth account: the refresh token
    bool outgoingUseReceiveCredentials = true;
    CString outgoingUserName;
    CString outgoingPassword;
    bool useOAuth = false;
    CString oauthClientId;
    CString oauthClientSecret;
    bool isDefault = false;
    bool syncEnabled = true;
    int syncIntervalMinutes = 5; // at least 1 once stored
    bool syncInboxOnly = true;

    bool operator==(const MailAccount&) const = default;
};

// Prints the account for test failures; secrets are shown only as their length.
void PrintTo(const MailAccount& account, std::ostream* os);

// Opens the settings database (OpenSettingsDatabaseFile) and makes sure
// every mail table and column of the file exists. Every store function of
// the file's mail tables starts here and closes the connection itself.
bool OpenSettingsDatabase(CSqliteDatabase& db, CString& error);

// Creates the tables of the file and adds the columns that older databases
// lack.
bool EnsureMailSchema(CSqliteDatabase& db, CString& error);

// All accounts, secrets in the clear, provider fix-ups applied; the default
// account first, then by display name and address (case-insensitive). A
// failure leaves the vector empty.
bool LoadMailAccounts(std::vector<MailAccount>& accounts, CString& error);

// Inserts an account whose id is 0 or less (and writes the new id into it),
// otherwise updates the row of its id. The record passes through
// NormalizeMailAccount first, so the caller sees the fixed-up values. A
// default account clears the flag on every other row in the same
// transaction. A secret that cannot be protected fails the save.
bool SaveMailAccount(MailAccount& account, CString& error);

// Deletes the account with its spam senders and outbox messages. Its
// trusted senders, drafts, sent recipients, message caches and rules stay.
bool DeleteMailAccount(int accountId, CString& error);

// The stored form of a secret (see platform/SecretProtection.h): empty for
// an empty secret, and also when protection fails. Callers that must not
// store an empty secret by mistake use the form with an error.
CString ProtectMailSecret(const CString& plain);
bool ProtectMailSecret(const CString& plain, CString& protectedHex, CString& error);
// The plain secret; empty when it cannot be read back.
CString UnprotectMailSecret(const CString& protectedHex);
