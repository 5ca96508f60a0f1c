#include "mail/backend/MailAccount.h"

#include "mail/backend/MailAccountNormalization.h"
#include "platform/SecretProtection.h"
#include "platform/Sqlite.h"

#include <ostream>
#include <utility>

namespace {

// Every mail table of "settings.db.sqlite"; the stores of the file's other
// tables open it through OpenSettingsDatabase, so this is the only copy
// (core's opener keeps its own table, application_settings).
const char kSettingsSchemaScript[] =
    "CREATE TABLE IF NOT EXISTS email_accounts ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "display_name TEXT NOT NULL,"
    "email_address TEXT NOT NULL,"
    "incoming_protocol INTEGER NOT NULL DEFAULT 0,"
    "incoming_server TEXT NOT NULL,"
    "incoming_port INTEGER NOT NULL,"
    "incoming_use_ssl INTEGER NOT NULL DEFAULT 1,"
    "incoming_use_starttls INTEGER NOT NULL DEFAULT 0,"
    "outgoing_server TEXT NOT NULL,"
    "outgoing_port INTEGER NOT NULL,"
    "outgoing_use_ssl INTEGER NOT NULL DEFAULT 0,"
    "outgoing_use_starttls INTEGER NOT NULL DEFAULT 1,"
    "user_name TEXT NOT NULL,"
    "encrypted_password TEXT,"
    "outgoing_use_receive_credentials INTEGER NOT NULL DEFAULT 1,"
    "outgoing_user_name TEXT,"
    "encrypted_outgoing_password TEXT,"
    "use_oauth INTEGER NOT NULL DEFAULT 0,"
    "oauth_client_id TEXT,"
    "encrypted_oauth_client_secret TEXT,"
    "is_default INTEGER NOT NULL DEFAULT 0,"
    "sync_enabled INTEGER NOT NULL DEFAULT 1,"
    "sync_interval_minutes INTEGER NOT NULL DEFAULT 5,"
    "sync_inbox_only INTEGER NOT NULL DEFAULT 1,"
    "created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,"
    "updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
    "CREATE INDEX IF NOT EXISTS ix_email_accounts_email ON email_accounts(email_address);"
    "CREATE TABLE IF NOT EXISTS email_spam_senders ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "account_id INTEGER NOT NULL,"
    "sender TEXT NOT NULL,"
    "created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,"
    "UNIQUE(account_id, sender));"
    "CREATE INDEX IF NOT EXISTS ix_email_spam_senders_account ON email_spam_senders(account_id);"
    "CREATE TABLE IF NOT EXISTS email_trusted_senders ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "account_id INTEGER NOT NULL,"
    "sender TEXT NOT NULL,"
    "created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,"
    "updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,"
    "UNIQUE(account_id, sender));"
    "CREATE INDEX IF NOT EXISTS ix_email_trusted_senders_account ON email_trusted_senders(account_id);"
    "CREATE TABLE IF NOT EXISTS email_outbox ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "account_id INTEGER NOT NULL,"
    "recipient TEXT NOT NULL,"
    "cc TEXT,"
    "bcc TEXT,"
    "subject TEXT NOT NULL,"
    "body TEXT,"
    "created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
    "CREATE INDEX IF NOT EXISTS ix_email_outbox_account ON email_outbox(account_id);"
    "CREATE TABLE IF NOT EXISTS email_outbox_attachments ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "message_id INTEGER NOT NULL,"
    "file_path TEXT NOT NULL,"
    "file_name TEXT NOT NULL,"
    "content_type TEXT,"
    "created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
    "CREATE INDEX IF NOT EXISTS ix_email_outbox_attachments_message ON email_outbox_attachments(message_id);"
    "CREATE TABLE IF NOT EXISTS email_drafts ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "account_id INTEGER NOT NULL,"
    "recipient TEXT,"
    "cc TEXT,"
    "bcc TEXT,"
    "subject TEXT,"
    "body TEXT,"
    "created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,"
    "updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
    "CREATE TABLE IF NOT EXISTS email_draft_attachments ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "draft_id INTEGER NOT NULL,"
    "file_path TEXT,"
    "file_name TEXT,"
    "content_type TEXT);"
    "CREATE INDEX IF NOT EXISTS ix_email_drafts_updated ON email_drafts(updated_at DESC);"
    "CREATE INDEX IF NOT EXISTS ix_email_draft_attachments ON email_draft_attachments(draft_id);"
    "CREATE TABLE IF NOT EXISTS email_sent_recipients ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "account_id INTEGER NOT NULL DEFAULT 0,"
    "email_address TEXT NOT NULL,"
    "display_name TEXT,"
    "use_count INTEGER NOT NULL DEFAULT 0,"
    "first_used_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,"
    "last_used_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,"
    "UNIQUE(account_id, email_address));"
    "CREATE INDEX IF NOT EXISTS ix_email_sent_recipients_recent ON email_sent_recipients(account_id, last_used_at "
    "DESC, use_count DESC);"
    "CREATE TABLE IF NOT EXISTS email_address_book ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "name TEXT,"
    "display_name TEXT,"
    "email_address TEXT NOT NULL,"
    "created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,"
    "updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,"
    "UNIQUE(email_address));"
    "CREATE INDEX IF NOT EXISTS ix_email_address_book_search ON email_address_book(name COLLATE NOCASE, display_name "
    "COLLATE NOCASE, email_address COLLATE NOCASE);";

// Columns that older databases lack, in the order they were introduced.
struct ColumnUpgrade
{
    const wchar_t* table;
    const wchar_t* column;
    const wchar_t* definition;
};
const ColumnUpgrade kColumnUpgrades[] = {
    {L"email_accounts", L"use_oauth", L"INTEGER NOT NULL DEFAULT 0"},
    {L"email_accounts", L"oauth_client_id", L"TEXT"},
    {L"email_accounts", L"encrypted_oauth_client_secret", L"TEXT"},
    {L"email_accounts", L"outgoing_use_receive_credentials", L"INTEGER NOT NULL DEFAULT 1"},
    {L"email_accounts", L"outgoing_user_name", L"TEXT"},
    {L"email_accounts", L"encrypted_outgoing_password", L"TEXT"},
    {L"email_outbox", L"cc", L"TEXT"},
    {L"email_outbox", L"bcc", L"TEXT"},
    {L"email_outbox", L"send_after", L"TEXT"},
    {L"email_outbox", L"in_reply_to", L"TEXT"},
    {L"email_outbox", L"message_references", L"TEXT"},
    {L"email_drafts", L"in_reply_to", L"TEXT"},
    {L"email_drafts", L"message_references", L"TEXT"},
    {L"email_accounts", L"sync_enabled", L"INTEGER NOT NULL DEFAULT 1"},
    {L"email_accounts", L"sync_interval_minutes", L"INTEGER NOT NULL DEFAULT 5"},
    {L"email_accounts", L"sync_inbox_only", L"INTEGER NOT NULL DEFAULT 1"},
};

const char kSelectAccounts[] =
    "SELECT id, display_name, email_address, incoming_protocol, incoming_server, incoming_port, incoming_use_ssl, "
    "incoming_use_starttls, outgoing_server, outgoing_port, outgoing_use_ssl, outgoing_use_starttls, user_name, "
    "encrypted_password, outgoing_use_receive_credentials, outgoing_user_name, encrypted_outgoing_password, "
    "use_oauth, oauth_client_id, encrypted_oauth_client_secret, is_default, sync_enabled, sync_interval_minutes, "
    "sync_inbox_only FROM email_accounts ORDER BY is_default DESC, display_name COLLATE NOCASE, email_address "
    "COLLATE NOCASE;";

const char kInsertAccount[] =
    "INSERT INTO email_accounts (display_name, email_address, incoming_protocol, incoming_server, incoming_port, "
    "incoming_use_ssl, incoming_use_starttls, outgoing_server, outgoing_port, outgoing_use_ssl, "
    "outgoing_use_starttls, user_name, encrypted_password, outgoing_use_receive_credentials, outgoing_user_name, "
    "encrypted_outgoing_password, use_oauth, oauth_client_id, encrypted_oauth_client_secret, is_default, "
    "sync_enabled, sync_interval_minutes, sync_inbox_only) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "?, ?, ?, ?, ?, ?, ?);";

const char kUpdateAccount[] =
    "UPDATE email_accounts SET display_name = ?, email_address = ?, incoming_protocol = ?, incoming_server = ?, "
    "incoming_port = ?, incoming_use_ssl = ?, incoming_use_starttls = ?, outgoing_server = ?, outgoing_port = ?, "
    "outgoing_use_ssl = ?, outgoing_use_starttls = ?, user_name = ?, encrypted_password = ?, "
    "outgoing_use_receive_credentials = ?, outgoing_user_name = ?, encrypted_outgoing_password = ?, use_oauth = ?, "
    "oauth_client_id = ?, encrypted_oauth_client_secret = ?, is_default = ?, sync_enabled = ?, "
    "sync_interval_minutes = ?, sync_inbox_only = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?;";

MailAccount ReadAccountRow(const CSqliteStatement& row)
{
    MailAccount a;
    a.id = row.ColumnInt(0);
    a.displayName = row.ColumnText(1);
    a.emailAddress = row.ColumnText(2);
    a.incomingProtocol = row.ColumnInt(3);
    a.incomingServer = row.ColumnText(4);
    a.incomingPort = row.ColumnInt(5);
    a.incomingUseSsl = row.ColumnInt(6) != 0;
    a.incomingUseStartTls = row.ColumnInt(7) != 0;
    a.outgoingServer = row.ColumnText(8);
    a.outgoingPort = row.ColumnInt(9);
    a.outgoingUseSsl = row.ColumnInt(10) != 0;
    a.outgoingUseStartTls = row.ColumnInt(11) != 0;
    a.userName = row.ColumnText(12);
    a.password = UnprotectMailSecret(row.ColumnText(13));
    a.outgoingUseReceiveCredentials = row.ColumnInt(14) != 0;
    a.outgoingUserName = row.ColumnText(15);
    a.outgoingPassword = UnprotectMailSecret(row.ColumnText(16));
    a.useOAuth = row.ColumnInt(17) != 0;
    a.oauthClientId = row.ColumnText(18);
    a.oauthClientSecret = UnprotectMailSecret(row.ColumnText(19));
    a.isDefault = row.ColumnInt(20) != 0;
    a.syncEnabled = row.ColumnInt(21) != 0;
    const int interval = row.ColumnInt(22);
    a.syncIntervalMinutes = interval <= 0 ? 1 : interval;
    a.syncInboxOnly = row.ColumnInt(23) != 0;
    return a;
}

struct ProtectedSecrets
{
    CString password;
    CString outgoingPassword;
    CString clientSecret;
};

// Seals the three secrets before the database is touched, so a failure
// leaves the stored row as it was instead of writing an empty secret.
bool ProtectAccountSecrets(const MailAccount& account, ProtectedSecrets& out, CString& error)
{
    CString reason;
    if (!ProtectMailSecret(account.password, out.password, reason)
        || !ProtectMailSecret(account.outgoingPassword, out.outgoingPassword, reason)
        || !ProtectMailSecret(account.oauthClientSecret, out.clientSecret, reason)) {
        error = CString(L"The account was not saved because its password could not be protected. ") + reason;
        return false;
    }
    return true;
}

void BindAccount(CSqliteStatement& stmt, const MailAccount& a, const ProtectedSecrets& secrets)
{
    stmt.BindText(1, a.displayName);
    stmt.BindText(2, a.emailAddress);
    stmt.BindInt(3, a.incomingProtocol);
    stmt.BindText(4, a.incomingServer);
    stmt.BindInt(5, a.incomingPort);
    stmt.BindInt(6, a.incomingUseSsl ? 1 : 0);
    stmt.BindInt(7, a.incomingUseStartTls ? 1 : 0);
    stmt.BindText(8, a.outgoingServer);
    stmt.BindInt(9, a.outgoingPort);
    stmt.BindInt(10, a.outgoingUseSsl ? 1 : 0);
    stmt.BindInt(11, a.outgoingUseStartTls ? 1 : 0);
    stmt.BindText(12, a.userName);
    stmt.BindText(13, secrets.password);
    stmt.BindInt(14, a.outgoingUseReceiveCredentials ? 1 : 0);
    stmt.BindText(15, a.outgoingUserName);
    stmt.BindText(16, secrets.outgoingPassword);
    stmt.BindInt(17, a.useOAuth ? 1 : 0);
    stmt.BindText(18, a.oauthClientId);
    stmt.BindText(19, secrets.clientSecret);
    stmt.BindInt(20, a.isDefault ? 1 : 0);
    stmt.BindInt(21, a.syncEnabled ? 1 : 0);
    stmt.BindInt(22, a.syncIntervalMinutes <= 0 ? 1 : a.syncIntervalMinutes);
    stmt.BindInt(23, a.syncInboxOnly ? 1 : 0);
}

} // namespace

void PrintTo(const MailAccount& a, std::ostream* os)
{
    *os << "MailAccount{id=" << a.id << " name=\"" << a.displayName.ToStdString() << "\" address=\""
        << a.emailAddress.ToStdString() << "\" in=" << a.incomingProtocol << ':' << a.incomingServer.ToStdString()
        << ':' << a.incomingPort << " ssl=" << a.incomingUseSsl << " starttls=" << a.incomingUseStartTls
        << " out=" << a.outgoingServer.ToStdString() << ':' << a.outgoingPort << " ssl=" << a.outgoingUseSsl
        << " starttls=" << a.outgoingUseStartTls << " user=\"" << a.userName.ToStdString() << "\" password=<"
        << a.password.GetLength() << " chars> outgoingUsesReceive=" << a.outgoingUseReceiveCredentials
        << " outgoingUser=\"" << a.outgoingUserName.ToStdString() << "\" outgoingPassword=<"
        << a.outgoingPassword.GetLength() << " chars> oauth=" << a.useOAuth << " clientId=\""
        << a.oauthClientId.ToStdString() << "\" clientSecret=<" << a.oauthClientSecret.GetLength()
        << " chars> default=" << a.isDefault << " sync=" << a.syncEnabled << '/' << a.syncIntervalMinutes << '/'
        << a.syncInboxOnly << '}';
}

bool OpenSettingsDatabase(CSqliteDatabase& db, CString& error)
{
    if (!OpenSettingsDatabaseFile(db, error))
        return false;
    if (!EnsureMailSchema(db, error)) {
        db.Close();
        return false;
    }
    return true;
}

bool EnsureMailSchema(CSqliteDatabase& db, CString& error)
{
    if (!db.Exec(kSettingsSchemaScript, error))
        return false;
    // Each column is added only after the table's own description says it
    // is missing, so a failure here is a real one and is reported.
    for (const ColumnUpgrade& upgrade : kColumnUpgrades) {
        if (!db.EnsureColumn(CString(upgrade.table), CString(upgrade.column), CString(upgrade.definition), error))
            return false;
    }
    error.Empty();
    return true;
}

bool LoadMailAccounts(std::vector<MailAccount>& accounts, CString& error)
{
    accounts.clear();
    CSqliteDatabase db;
    if (!OpenSettingsDatabase(db, error))
        return false;
    CSqliteStatement select = db.Prepare(kSelectAccounts, error);
    if (!select.IsValid())
        return false;
    std::vector<MailAccount> loaded;
    const bool complete = select.ReadRows(loaded, error, [](const CSqliteStatement& row) {
        MailAccount account = ReadAccountRow(row);
        NormalizeMailAccount(account);
        return account;
    });
    if (!complete)
        return false; // a partial list is not the accounts
    accounts = std::move(loaded);
    return true;
}

bool SaveMailAccount(MailAccount& account, CString& error)
{
    NormalizeMailAccount(account);
    ProtectedSecrets secrets;
    if (!ProtectAccountSecrets(account, secrets, error))
        return false;

    CSqliteDatabase db;
    if (!OpenSettingsDatabase(db, error))
        return false;
    CSqliteTransaction transaction(db);
    if (!transaction.Begun(error))
        return false;
    if (account.isDefault && !db.Exec("UPDATE email_accounts SET is_default = 0;", error))
        return false;

    const bool insert = account.id <= 0;
    CSqliteStatement stmt = db.Prepare(insert ? kInsertAccount : kUpdateAccount, error);
    if (!stmt.IsValid())
        return false;
    BindAccount(stmt, account, secrets);
    if (!insert)
        stmt.BindInt(24, account.id);
    if (!stmt.Run(error))
        return false;
    const std::int64_t newId = insert ? db.LastInsertRowId() : account.id;
    if (!transaction.Commit(error))
        return false;
    account.id = static_cast<int>(newId);
    if (account.syncIntervalMinutes <= 0)
        account.syncIntervalMinutes = 1;
    return true;
}

bool DeleteMailAccount(int accountId, CString& error)
{
    // One transaction, so a failed delete of the account keeps its outbox.
    CSqliteDatabase db;
    if (!OpenSettingsDatabase(db, error))
        return false;
    CSqliteTransaction transaction(db);
    if (!transaction.Begun(error))
        return false;
    CString ignored;
    {
        CSqliteStatement spam = db.Prepare("DELETE FROM email_spam_senders WHERE account_id = ?;", ignored);
        if (spam.IsValid()) {
            spam.BindInt(1, accountId);
            spam.Run(ignored);
        }
    }
    {
        CSqliteStatement attachments = db.Prepare("DELETE FROM email_outbox_attachments WHERE message_id IN (SELECT id "
                                                  "FROM email_outbox WHERE account_id = ?);",
                                                  ignored);
        CSqliteStatement outbox = db.Prepare("DELETE FROM email_outbox WHERE account_id = ?;", ignored);
        if (attachments.IsValid() && outbox.IsValid()) {
            attachments.BindInt(1, accountId);
            attachments.Run(ignored);
            outbox.BindInt(1, accountId);
            outbox.Run(ignored);
        }
    }
    CSqliteStatement account = db.Prepare("DELETE FROM email_accounts WHERE id = ?;", error);
    if (!account.IsValid())
        return false;
    account.BindInt(1, accountId);
    if (!account.Run(error))
        return false;
    return transaction.Commit(error);
}

CString ProtectMailSecret(const CString& plain)
{
    CString hex;
    CString ignored;
    if (!ProtectMailSecret(plain, hex, ignored))
        return CString(L"");
    return hex;
}

bool ProtectMailSecret(const CString& plain, CString& protectedHex, CString& error)
{
    return ProtectSecret(plain, protectedHex, error);
}

CString UnprotectMailSecret(const CString& protectedHex)
{
    return UnprotectSecret(protectedHex);
}
