/*
 * Checks how mail accounts are kept in the settings database: its schema, the upgrade of older
 * files, sealed secrets, the single default account, load order, failures and deletion. Accounts
 * go in and out through the store's own functions, while a second, plain SQLite connection looks
 * at the stored rows or plants data that the store would not write itself. Rows read that way are
 * turned into text, so a whole result can be compared at once. Several tests count on ids starting
 * at 1, so they need an empty database at the start.
 */
#include "mail/backend/MailAccount.h"

#include "platform/SecretProtection.h"
#include "platform/Sqlite.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace {

// Opens the settings file directly and not through OpenSettingsDatabase, so that tests can build
// old schemas and read raw rows without the store's own setup. It also creates the file again
// after a test has removed it.
CSqliteDatabase OpenRaw()
{
    CSqliteDatabase db;
    CString error;
    EXPECT_TRUE(db.Open(GetSettingsDatabasePath(), 15000, true, error)) << error.ToStdString();
    return db;
}

QStringList Query(CSqliteDatabase& db, const char* sql)
{
    CString error;
    CSqliteStatement stmt = db.Prepare(sql, error);
    EXPECT_TRUE(stmt.IsValid()) << error.ToStdString();
    QStringList rows;
    while (stmt.IsValid() && stmt.Step(error) == CSqliteStatement::StepResult::Row) {
        QStringList cells;
        for (int i = 0; i < stmt.ColumnCount(); ++i)
            cells << (stmt.ColumnIsNull(i) ? QStringLiteral("NULL") : stmt.ColumnText(i).q());
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

// A failed ASSERT in here leaves only this helper; the calling test is marked as failed but runs
// on.
void Exec(CSqliteDatabase& db, const char* sql)
{
    CString error;
    ASSERT_TRUE(db.Exec(sql, error)) << error.ToStdString() << " in " << sql;
}

QStringList ColumnsOf(CSqliteDatabase& db, const char* table)
{
    QStringList names;
    for (const QString& row :
         Query(db, QStringLiteral("PRAGMA table_info(%1)").arg(QLatin1String(table)).toUtf8().constData()))
        names << row.section(QLatin1Char('|'), 1, 1);
    return names;
}

// Fields not set here keep the defaults of MailAccount. The example.org hosts belong to no known
// provider, so the rules applied on saving leave them as they are and a loaded account can be
// compared with the one saved.
MailAccount MakeAccount(const char* name, const char* address)
{
    MailAccount a;
    a.displayName = name;
    a.emailAddress = address;
    a.incomingServer = L"imap.example.org";
    a.outgoingServer = L"smtp.example.org";
    a.userName = address;
    return a;
}

// Reads the list through the store. A failed load marks the test as failed but still returns what
// it has, so callers check the size before they index into it.
std::vector<MailAccount> Load()
{
    std::vector<MailAccount> accounts;
    CString error;
    EXPECT_TRUE(LoadMailAccounts(accounts, error)) << error.ToStdString();
    return accounts;
}

// Takes the account by reference because saving writes back into it: a new account gets its id,
// and adjusted values such as the sync interval show up too.
void Save(MailAccount& account)
{
    CString error;
    ASSERT_TRUE(SaveMailAccount(account, error)) << error.ToStdString();
}

// The columns of email_accounts in table order, as a current database has them.
struct ColumnDefinition
{
    const char* name;
    const char* definition;
};
// Serves two purposes: the names are the expected columns, and the definitions build the older
// tables with some columns left out. The order matters for the fresh database, whose columns are
// compared in sequence.
const ColumnDefinition kAccountColumns[] = {
    {"id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
    {"display_name", "TEXT NOT NULL"},
    {"email_address", "TEXT NOT NULL"},
    {"incoming_protocol", "INTEGER NOT NULL DEFAULT 0"},
    {"incoming_server", "TEXT NOT NULL"},
    {"incoming_port", "INTEGER NOT NULL"},
    {"incoming_use_ssl", "INTEGER NOT NULL DEFAULT 1"},
    {"incoming_use_starttls", "INTEGER NOT NULL DEFAULT 0"},
    {"outgoing_server", "TEXT NOT NULL"},
    {"outgoing_port", "INTEGER NOT NULL"},
    {"outgoing_use_ssl", "INTEGER NOT NULL DEFAULT 0"},
    {"outgoing_use_starttls", "INTEGER NOT NULL DEFAULT 1"},
    {"user_name", "TEXT NOT NULL"},
    {"encrypted_password", "TEXT"},
    {"outgoing_use_receive_credentials", "INTEGER NOT NULL DEFAULT 1"},
    {"outgoing_user_name", "TEXT"},
    {"encrypted_outgoing_password", "TEXT"},
    {"use_oauth", "INTEGER NOT NULL DEFAULT 0"},
    {"oauth_client_id", "TEXT"},
    {"encrypted_oauth_client_secret", "TEXT"},
    {"is_default", "INTEGER NOT NULL DEFAULT 0"},
    {"sync_enabled", "INTEGER NOT NULL DEFAULT 1"},
    {"sync_interval_minutes", "INTEGER NOT NULL DEFAULT 5"},
    {"sync_inbox_only", "INTEGER NOT NULL DEFAULT 1"},
    {"created_at", "TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP"},
    {"updated_at", "TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP"},
};

} // namespace

TEST(MailAccountStore, FreshDatabaseHasTheNineMailTablesAndReopeningChangesNothing)
{
    CSqliteDatabase db;
    CString error;
    ASSERT_TRUE(OpenSettingsDatabase(db, error)) << error.ToStdString();
    // Names starting with sqlite_ are left out because SQLite adds tables of its own, such as
    // sqlite_sequence for AUTOINCREMENT. Nine of the ten names listed are the mail tables.
    EXPECT_EQ(
        Query(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name"),
        // The file's one schema holds the application settings' table too.
        (QStringList{"application_settings", "email_accounts", "email_address_book", "email_draft_attachments",
                     "email_drafts", "email_outbox", "email_outbox_attachments", "email_sent_recipients",
                     "email_spam_senders", "email_trusted_senders"}));
    EXPECT_EQ(ColumnsOf(db, "application_settings"), (QStringList{"setting_key", "setting_value", "updated_at"}));
    QStringList expectedColumns;
    for (const ColumnDefinition& c : kAccountColumns)
        expectedColumns << QLatin1String(c.name);
    EXPECT_EQ(ColumnsOf(db, "email_accounts"), expectedColumns);
    // A reply's thread ids came later and are added to older files as columns.
    EXPECT_EQ(ColumnsOf(db, "email_outbox"),
              (QStringList{"id", "account_id", "recipient", "cc", "bcc", "subject", "body", "created_at", "send_after",
                           "in_reply_to", "message_references"}));
    // The snapshot holds the full SQL text of each table and index, so the comparison after the
    // second open would notice even a column added twice or a changed default.
    const QStringList schema = Query(db, "SELECT type, name, sql FROM sqlite_master ORDER BY name");
    db.Close();

    ASSERT_TRUE(OpenSettingsDatabase(db, error)) << error.ToStdString();
    EXPECT_EQ(Query(db, "SELECT type, name, sql FROM sqlite_master ORDER BY name"), schema);
    EXPECT_EQ(Query(db, "PRAGMA journal_mode"), QStringList{"wal"});
}

TEST(MailAccountStore, OlderDatabasesReachTheCurrentSchemaTwiceWithoutHarm)
{
    struct Row
    {
        const char* name;
        std::set<std::string> missingAccountColumns;
        // The complete CREATE statement for this age of the outbox table, whose columns grew
        // separately from those of the accounts table.
        const char* outboxTable;
    };
    // The sets build on each other from newest to oldest: three sync columns, then three more for
    // separate sending logins, then three more for OAuth. The oldest database therefore lacks nine
    // columns.
    const std::set<std::string> sync = {"sync_enabled", "sync_interval_minutes", "sync_inbox_only"};
    std::set<std::string> beforeOutgoing = sync;
    beforeOutgoing.insert({"outgoing_use_receive_credentials", "outgoing_user_name", "encrypted_outgoing_password"});
    std::set<std::string> original = beforeOutgoing;
    original.insert({"use_oauth", "oauth_client_id", "encrypted_oauth_client_secret"});
    const Row rows[] = {
        {"original", original,
         "CREATE TABLE email_outbox (id INTEGER PRIMARY KEY AUTOINCREMENT, account_id INTEGER NOT NULL, recipient TEXT "
         "NOT NULL, subject TEXT NOT NULL, body TEXT, created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP)"},
        {"with OAuth", beforeOutgoing,
         "CREATE TABLE email_outbox (id INTEGER PRIMARY KEY AUTOINCREMENT, account_id INTEGER NOT NULL, recipient TEXT "
         "NOT NULL, cc TEXT, bcc TEXT, subject TEXT NOT NULL, body TEXT, created_at TEXT NOT NULL DEFAULT "
         "CURRENT_TIMESTAMP)"},
        {"before sync settings", sync,
         "CREATE TABLE email_outbox (id INTEGER PRIMARY KEY AUTOINCREMENT, account_id INTEGER NOT NULL, recipient TEXT "
         "NOT NULL, cc TEXT, bcc TEXT, subject TEXT NOT NULL, body TEXT, created_at TEXT NOT NULL DEFAULT "
         "CURRENT_TIMESTAMP, send_after TEXT)"},
    };
    QStringList currentColumns;
    for (const ColumnDefinition& c : kAccountColumns)
        currentColumns << QLatin1String(c.name);

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row must start without a file, or the tables upgraded for the previous row would
        // still be there and CREATE TABLE would fail.
        QFile::remove(GetSettingsDatabasePath().q());
        {
            // The inner block closes this connection before the store opens the file and changes
            // its schema.
            CSqliteDatabase old = OpenRaw();
            QStringList definitions;
            for (const ColumnDefinition& c : kAccountColumns)
                if (!row.missingAccountColumns.count(c.name))
                    definitions << QStringLiteral("%1 %2").arg(QLatin1String(c.name), QLatin1String(c.definition));
            Exec(old,
                 ("CREATE TABLE email_accounts (" + definitions.join(QStringLiteral(", ")) + ")").toUtf8().constData());
            // Columns that are not named here take their defaults if the old table has them, and
            // get them in the upgrade if it does not. Either way the loaded account has to be the
            // same.
            Exec(old,
                 "INSERT INTO email_accounts (display_name, email_address, incoming_server, incoming_port, "
                 "outgoing_server, outgoing_port, user_name, encrypted_password) VALUES ('Old', 'old@example.com', "
                 "'imap.example.com', 143, 'smtp.example.com', 25, 'old', '')");
            Exec(old, row.outboxTable);
            Exec(old, "INSERT INTO email_outbox (account_id, recipient, subject) VALUES (1, 'to@example.com', 'Hi')");
        }
        // The first pass loads from the old schema and upgrades it. The second finds the current
        // one and must neither fail on columns that already exist nor change the data.
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass);
            const std::vector<MailAccount> accounts = Load();
            ASSERT_EQ(accounts.size(), 1u);
            MailAccount expected = MakeAccount("Old", "old@example.com");
            expected.id = 1;
            expected.incomingServer = L"imap.example.com";
            expected.incomingPort = 143;
            expected.outgoingServer = L"smtp.example.com";
            expected.outgoingPort = 25;
            expected.userName = L"old";
            EXPECT_EQ(accounts[0], expected); // OAuth off, receive credentials, sync on every 5 min, inbox only
            CSqliteDatabase db = OpenRaw();
            QStringList columns = ColumnsOf(db, "email_accounts");
            // Both lists are sorted because ALTER TABLE adds columns at the end, so an upgraded
            // table has the same columns as a new one but in a different order.
            columns.sort();
            QStringList expectedColumns = currentColumns;
            expectedColumns.sort();
            EXPECT_EQ(columns, expectedColumns);
            // The waiting message must survive the upgrade, with NULL in the columns that its old
            // table did not have.
            EXPECT_EQ(Query(db, "SELECT recipient, cc, bcc, send_after FROM email_outbox"),
                      QStringList{"to@example.com|NULL|NULL|NULL"});
        }
    }
}

TEST(MailAccountStore, SavesLoadsAndUpdatesWithSecretsSealed)
{
    MailAccount account = MakeAccount("Work", "me@example.com");
    account.incomingProtocol = 1;
    account.incomingPort = 995;
    // Letters outside ASCII show that the password keeps its exact text through sealing and
    // loading.
    account.password = "pässwörd-ÜNIQUE-1";
    account.outgoingUseReceiveCredentials = false;
    account.outgoingUserName = L"smtp-user";
    account.outgoingPassword = L"smtp-SECRET-2";
    account.syncEnabled = false;
    account.syncIntervalMinutes = 30;
    account.syncInboxOnly = false;
    Save(account);
    // The first row of an empty table gets id 1, and the save has to write it back into the
    // record.
    EXPECT_EQ(account.id, 1);

    std::vector<MailAccount> loaded = Load();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0], account);

    CSqliteDatabase db = OpenRaw();
    const QStringList stored = Query(db, "SELECT encrypted_password, encrypted_outgoing_password, "
                                         "encrypted_oauth_client_secret FROM email_accounts");
    ASSERT_EQ(stored.size(), 1);
    const QStringList cells = stored[0].split(QLatin1Char('|'));
    // The cells come in the order of the SELECT. Unsealing them must give back the typed secrets,
    // which shows that the file holds the sealed form and that each secret is in its own column.
    EXPECT_EQ(UnprotectSecret(CString(cells[0])), account.password);
    EXPECT_EQ(UnprotectSecret(CString(cells[1])), account.outgoingPassword);
    EXPECT_EQ(cells[2], QString()); // an empty secret is stored empty
    // The sealed text is stored in upper case, so converting it again changes nothing.
    EXPECT_EQ(cells[0], cells[0].toUpper());

    account.displayName = L"Work (renamed)";
    // An emptied password has to replace the stored one. An update that skipped empty secrets
    // would bring the old password back on the next load.
    account.password.Empty();
    Save(account);
    loaded = Load();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0], account);

    // An update of an id without a row succeeds and changes nothing.
    MailAccount ghost = MakeAccount("Ghost", "ghost@example.com");
    ghost.id = 99;
    Save(ghost);
    EXPECT_EQ(ghost.id, 99);
    EXPECT_EQ(Load().size(), 1u);
}

TEST(MailAccountStore, SyncIntervalIsAtLeastOneAndLoadOrderPutsTheDefaultFirst)
{
    MailAccount zed = MakeAccount("zed", "z@example.com");
    MailAccount alpha = MakeAccount("Alpha", "b@example.com");
    // Differs from the account above only in the case of its name and in its address. The names
    // tie when case is ignored, so A@ comes before b@ although this account is saved later.
    MailAccount alpha2 = MakeAccount("alpha", "A@example.com");
    MailAccount main = MakeAccount("Main", "main@example.com");
    main.isDefault = true;
    zed.syncIntervalMinutes = 0;
    for (MailAccount* a : {&zed, &alpha, &alpha2, &main})
        Save(*a);
    // The save raises 0 to 1 in the caller's record as well as in the file, so the two agree.
    EXPECT_EQ(zed.syncIntervalMinutes, 1);
    {
        CSqliteDatabase db = OpenRaw();
        EXPECT_EQ(Query(db, "SELECT sync_interval_minutes FROM email_accounts WHERE display_name = 'zed'"),
                  QStringList{"1"});
        // Written past the store, because a save would have raised the value. This checks that
        // loading applies the same minimum to a row that already holds 0.
        Exec(db, "UPDATE email_accounts SET sync_interval_minutes = 0 WHERE display_name = 'Alpha'");
    }
    const std::vector<MailAccount> loaded = Load();
    QStringList order;
    for (const MailAccount& a : loaded)
        order << a.displayName.q();
    // The default comes first in spite of its name. The others follow by name without regard to
    // case, then by address, which puts "Alpha" at index 2 for the next check.
    EXPECT_EQ(order, (QStringList{"Main", "alpha", "Alpha", "zed"}));
    EXPECT_EQ(loaded[2].syncIntervalMinutes, 1);
}

TEST(MailAccountStore, AtMostOneDefaultAfterAnySequenceOfSaves)
{
    std::vector<MailAccount> accounts;
    for (int i = 0; i < 4; ++i)
        accounts.push_back(MakeAccount(QStringLiteral("A%1").arg(i).toUtf8().constData(),
                                       QStringLiteral("a%1@example.com").arg(i).toUtf8().constData()));
    // A fixed seed gives the same sequence of saves on every run, so a failing step can be
    // repeated.
    std::mt19937 random(20240611);
    // A small model of what the file should hold, updated after each save and compared with the
    // table.
    int expectedDefault = 0; // id, 0 for none
    for (int step = 0; step < 40; ++step) {
        // The first save of an account inserts it and later ones update it, so both paths are
        // mixed. A record that lost its default to another may still have the flag set in memory,
        // but the flag is drawn anew before each save.
        MailAccount& a = accounts[random() % accounts.size()];
        a.isDefault = random() % 2 == 0;
        Save(a);
        // Saving a default takes the flag from the previous one. Saving the current default
        // without the flag leaves no default at all, and no other account steps in.
        if (a.isDefault)
            expectedDefault = a.id;
        else if (expectedDefault == a.id)
            expectedDefault = 0;
        CSqliteDatabase db = OpenRaw();
        const QStringList defaults = Query(db, "SELECT id FROM email_accounts WHERE is_default = 1");
        EXPECT_EQ(defaults, expectedDefault ? QStringList{QString::number(expectedDefault)} : QStringList{})
            << "step " << step;
    }
}

TEST(MailAccountStore, FailedSavesKeepTheStoredAccounts)
{
    MailAccount first = MakeAccount("First", "first@example.com");
    first.isDefault = true;
    first.password = L"first-SECRET";
    Save(first);

    // The new default cannot be written: the old default keeps its flag.
    {
        // The trigger makes SQLite refuse the insert for this one name. Since the new account asks
        // to be the default, the save must not leave the first account's flag cleared when the
        // insert fails.
        CSqliteDatabase db = OpenRaw();
        Exec(db, "CREATE TRIGGER refuse BEFORE INSERT ON email_accounts WHEN NEW.display_name = 'boom' "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    }
    MailAccount boom = MakeAccount("boom", "boom@example.com");
    boom.isDefault = true;
    CString error;
    EXPECT_FALSE(SaveMailAccount(boom, error));
    EXPECT_EQ(error, L"SQLite error: refused");
    // No row was written, so the record keeps id 0 and would still be treated as new on another
    // try.
    EXPECT_EQ(boom.id, 0);
    std::vector<MailAccount> loaded = Load();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_TRUE(loaded[0].isDefault);

    // A secret that cannot be sealed fails the save instead of storing it empty.
    WriteFileBytes(GetSecretKeyFilePath().q(), QByteArray("damaged"));
    // The copy carries the id of the stored account, so this save is an update. The key file has
    // just been overwritten, which makes sealing the new password fail.
    MailAccount changed = first;
    changed.password = L"new-SECRET";
    changed.displayName = L"Changed";
    EXPECT_FALSE(SaveMailAccount(changed, error));
    EXPECT_TRUE(
        error.q().startsWith(QLatin1String("The account was not saved because its password could not be protected.")))
        << error.ToStdString();
    // Both test passwords contain this word, so finding it would mean that the message shows a
    // password to the user.
    EXPECT_EQ(error.Find(CString(L"SECRET")), -1);
    CSqliteDatabase db = OpenRaw();
    // Neither the new name nor an empty password may have reached the row: the second cell is 1 as
    // long as the sealed password is not empty.
    EXPECT_EQ(Query(db, "SELECT display_name, encrypted_password <> '' FROM email_accounts"), QStringList{"First|1"});
}

TEST(MailAccountStore, UnreadableSecretsLoadEmptyAndReadErrorsAreReported)
{
    MailAccount account = MakeAccount("Mine", "mine@example.com");
    account.password = L"sealed-under-old-key";
    Save(account);
    WriteFileBytes(GetSecretKeyFilePath().q(), QByteArray(32, '\x01')); // another user's key
    {
        CSqliteDatabase db = OpenRaw();
        // Planted directly, because the store would write no such values: "ABC" has an odd number
        // of hex digits and the other text is not hex at all.
        Exec(db, "INSERT INTO email_accounts (display_name, email_address, incoming_server, incoming_port, "
                 "outgoing_server, outgoing_port, user_name, encrypted_password, encrypted_outgoing_password) "
                 "VALUES ('Odd', 'odd@example.com', 'i', 993, 'o', 587, 'u', 'ABC', 'not hex at all')");
    }
    std::vector<MailAccount> loaded = Load();
    ASSERT_EQ(loaded.size(), 2u);
    // Neither account is dropped from the list. A secret that cannot be read only leaves its own
    // field empty, so the user can type it again.
    for (const MailAccount& a : loaded) {
        EXPECT_TRUE(a.password.IsEmpty()) << a.displayName.ToStdString();
        EXPECT_TRUE(a.outgoingPassword.IsEmpty());
    }

    // A row that cannot be read stops the load with SQLite's message instead
    // of handing back the rows read so far as the full list.
    MailAccount longName = MakeAccount("", "long@example.com");
    // At 20000 characters the name is far longer than a database page of the default 4096 bytes,
    // so SQLite moves the rest of the row to overflow pages, one of which is damaged below.
    longName.displayName = CString(QString(20000, QLatin1Char('n')));
    Save(longName);
    qint64 overflowPage = 0;
    qint64 pageSize = 0;
    {
        CSqliteDatabase db = OpenRaw();
        // dbstat lists the pages that belong to each table. It exists only when SQLite is built
        // with that option, so this test needs such a build.
        const QStringList pages = Query(
            db, "SELECT pageno FROM dbstat WHERE name = 'email_accounts' AND pagetype = 'overflow' ORDER BY pageno");
        ASSERT_FALSE(pages.isEmpty());
        overflowPage = pages.first().toLongLong();
        pageSize = Query(db, "PRAGMA page_size").value(0).toLongLong();
        // Moves the pages from the write-ahead log into the main file. Without this the log could
        // still hold a newer copy of the page, and SQLite would read that one and never see the
        // damage.
        Exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    }
    {
        // Point the long name's overflow chain at a page that does not exist.
        QFile file(GetSettingsDatabasePath().q());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Pages are numbered from 1, so page 5 of 4096 bytes starts at byte 16384.
        ASSERT_TRUE(file.seek((overflowPage - 1) * pageSize));
        // An overflow page begins with the number of the next one in four bytes. 0x7F7F7F7F is
        // over two billion, far beyond the end of this file.
        file.write(QByteArray(4, '\x7F'));
    }
    // The list starts with an old entry to show that a failed load empties it, so the caller is
    // left with neither old accounts nor half of the new ones.
    std::vector<MailAccount> partial = {MakeAccount("stale", "stale@example.com")};
    CString error;
    EXPECT_FALSE(LoadMailAccounts(partial, error));
    EXPECT_EQ(error, L"SQLite error: database disk image is malformed");
    EXPECT_TRUE(partial.empty());
}

TEST(MailAccountStore, DeleteRemovesSpamSendersAndOutboxButKeepsTheRest)
{
    MailAccount gone = MakeAccount("Gone", "gone@example.com");
    MailAccount kept = MakeAccount("Kept", "kept@example.com");
    // The order of these saves matters: the account to be deleted gets id 1 and the other id 2,
    // and the rows inserted below use those numbers.
    Save(gone);
    Save(kept);
    {
        CSqliteDatabase db = OpenRaw();
        // The same sender is blocked for both accounts, so a delete that went by sender and not by
        // account would remove both rows.
        Exec(db, "INSERT INTO email_spam_senders (account_id, sender) VALUES (1, 'spam@x.com'), (2, 'spam@x.com')");
        Exec(db, "INSERT INTO email_trusted_senders (account_id, sender) VALUES (1, 'friend@x.com')");
        Exec(db, "INSERT INTO email_outbox (account_id, recipient, subject) VALUES (1, 'a@x.com', 's1'), (2, "
                 "'b@x.com', 's2')");
        // The message ids refer to the two outbox rows just inserted, which get ids 1 and 2 in
        // that order.
        Exec(db, "INSERT INTO email_outbox_attachments (message_id, file_path, file_name) VALUES (1, '/f1', 'f1'), (2, "
                 "'/f2', 'f2')");
        Exec(db, "INSERT INTO email_drafts (account_id, subject) VALUES (1, 'draft')");
    }
    CString error;
    ASSERT_TRUE(DeleteMailAccount(gone.id, error)) << error.ToStdString();
    const std::vector<MailAccount> loaded = Load();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].displayName, L"Kept");
    CSqliteDatabase db = OpenRaw();
    EXPECT_EQ(Query(db, "SELECT account_id FROM email_spam_senders"), QStringList{"2"});
    EXPECT_EQ(Query(db, "SELECT account_id FROM email_outbox"), QStringList{"2"});
    // Attachments are tied to a message and not to an account, so they have to be found through
    // the outbox rows of the deleted account. Only the file of the second account's message
    // remains.
    EXPECT_EQ(Query(db, "SELECT file_name FROM email_outbox_attachments"), QStringList{"f2"});
    // Trusted senders and drafts are kept on purpose of this check, even though they still name
    // account 1, which no longer has a row.
    EXPECT_EQ(Query(db, "SELECT sender FROM email_trusted_senders WHERE account_id = 1"), QStringList{"friend@x.com"});
    EXPECT_EQ(Query(db, "SELECT subject FROM email_drafts WHERE account_id = 1"), QStringList{"draft"});
}
