/*
 * Exercises the password store against a real SQLite file and pins down what callers may rely on:
 * folder rules, sealing, migration and failure texts. Most tests save entries through the store,
 * then check twice, once through its load functions and once with raw SQL over a second
 * connection, so a wrong column cannot hide behind a matching load. Folder rules and unreadable
 * passwords are table-driven; the other tests each follow one story. The expected lists are
 * complete, so a test has to start from a password file without earlier rows. Tests that redirect
 * XDG_CONFIG_HOME put it back before they go on.
 */
#include "records/PasswordStore.h"

#include "RecordFileDamage.h"
#include "platform/SecretProtection.h"
#include "platform/Sqlite.h"
#include "records/PasswordFolderStore.h"
#include "support/TestEnvironment.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

namespace {

using PasswordStoreTestPair = std::pair<CString, CString>; // folder, title

// An empty folder is left as it is here; saving turns it into the root folder. The id keeps its
// default, so a save inserts a new row.
PasswordEntry PasswordStoreTestEntry(const wchar_t* folder, const wchar_t* title, const wchar_t* password = L"")
{
    PasswordEntry entry;
    entry.folder_path = CString(folder);
    entry.title = CString(title);
    entry.password = CString(password);
    return entry;
}

// The entry is passed by non-const reference because saving writes the new id and the final folder
// path back into it. ASSERT_TRUE leaves just this function, so callers wrap the call in
// ASSERT_NO_FATAL_FAILURE to stop as well.
void PasswordStoreTestSave(PasswordEntry& entry)
{
    CString error;
    ASSERT_TRUE(SavePasswordEntry(entry, error)) << error.ToStdString();
}

// Runs SQL on the password file behind the store's back.
void PasswordStoreTestExec(const char* sql)
{
    // A connection of its own, opened without the store's schema and migration steps, so that the
    // SQL meets the file exactly as it is.
    CSqliteDatabase db;
    CString error;
    ASSERT_TRUE(db.Open(GetPasswordDatabasePath(), 1000, false, error)) << error.ToStdString();
    ASSERT_TRUE(db.Exec(sql, error)) << error.ToStdString();
}

// Every row of a one-column query on the password file.
std::vector<CString> PasswordStoreTestColumn(const char* sql)
{
    std::vector<CString> values;
    CSqliteDatabase db;
    CString error;
    // The ASSERT macros need a function returning void, so failures here are recorded with EXPECT
    // and the caller's comparison goes wrong too.
    EXPECT_TRUE(db.Open(GetPasswordDatabasePath(), 1000, false, error)) << error.ToStdString();
    CSqliteStatement statement = db.Prepare(sql, error);
    EXPECT_TRUE(statement.IsValid()) << error.ToStdString();
    // NULL becomes the text "NULL", which lets a test tell a column without a value from one
    // holding empty text.
    while (statement.Step(error) == CSqliteStatement::StepResult::Row)
        values.push_back(statement.ColumnIsNull(0) ? CString(L"NULL") : statement.ColumnText(0));
    return values;
}

// Keeps the order of the load, so comparing listings checks the sorting along with the content.
std::vector<PasswordStoreTestPair> PasswordStoreTestListing(const std::vector<PasswordEntry>& entries)
{
    std::vector<PasswordStoreTestPair> listing;
    for (const PasswordEntry& e : entries)
        listing.emplace_back(e.folder_path, e.title);
    return listing;
}

std::vector<CString> PasswordStoreTestStrings(std::initializer_list<const wchar_t*> texts)
{
    std::vector<CString> strings;
    for (const wchar_t* text : texts)
        strings.push_back(CString(text));
    return strings;
}

// The folder rules: one row per case, starting from the same entries and
// folders, running at most one folder operation.
struct PasswordFolderCase
{
    // Becomes the last part of the test's name, so it must be unique in the table and hold just
    // letters and digits.
    const char* name;
    enum class Op { None, Add, Rename, Delete } op;
    // Handed over as written, outer blanks included; null when there is no operation.
    const wchar_t* path;
    // Read for Rename alone; null in the rows of the other operations.
    const wchar_t* newPath;
    const wchar_t* error; // null: the operation succeeds
    // The complete folder list after the operation, in the order it is loaded.
    std::vector<CString> folders;
    std::vector<PasswordStoreTestPair> entries; // every entry, by title
};

// Carries the table row and no state; the starting entries are saved in the test body.
class PasswordFolderRules : public ::testing::TestWithParam<PasswordFolderCase>
{
};

// Saves the starting entries, runs the row's operation and then compares both tables in full, also
// when the operation was refused. A failed rename or delete that had changed one of the tables
// would therefore show up.
TEST_P(PasswordFolderRules, ChangeFoldersAndEntriesAsTheTableSays)
{
    const PasswordFolderCase& c = GetParam();
    // Each folder is a trap for a careless prefix match. "Workshop" starts with "Work" without
    // lying below it, "work\old" lies below it in another case, and "AxB\Sub" would be caught by
    // "A_B\%" in a LIKE pattern, where an underscore stands for one character of any kind. The
    // titles start with a to h, so the order by title is the order of this table.
    const std::pair<const wchar_t*, const wchar_t*> start[] = {
        {L"Work", L"a work"},      {L"Work\\Banking", L"b bank"},
        {L"work\\old", L"c old"},  {L"Workshop", L"d workshop"},
        {L"A_B", L"e underscore"}, {L"AxB\\Sub", L"f look-alike"},
        {L"Office", L"g office"},  {L"", L"h root"},
    };
    for (const auto& [folder, title] : start) {
        PasswordEntry entry = PasswordStoreTestEntry(folder, title);
        ASSERT_NO_FATAL_FAILURE(PasswordStoreTestSave(entry));
    }
    CString error;
    // Stays true for Op::None, which sends that row through the success check below.
    bool done = true;
    switch (c.op) {
    case PasswordFolderCase::Op::None:
        break;
    case PasswordFolderCase::Op::Add:
        done = AddPasswordFolder(CString(c.path), error);
        break;
    case PasswordFolderCase::Op::Rename:
        done = RenamePasswordFolder(CString(c.path), CString(c.newPath), error);
        break;
    case PasswordFolderCase::Op::Delete:
        done = DeletePasswordFolder(CString(c.path), error);
        break;
    }
    // The error text is compared before the loads below, because they are given the same variable.
    if (c.error) {
        EXPECT_FALSE(done);
        EXPECT_EQ(error, CString(c.error));
    } else {
        EXPECT_TRUE(done) << error.ToStdString();
    }
    std::vector<CString> folders;
    ASSERT_TRUE(LoadPasswordFolders(folders, error)) << error.ToStdString();
    EXPECT_EQ(folders, c.folders);
    std::vector<PasswordEntry> entries;
    ASSERT_TRUE(LoadAllPasswordEntries(entries, error)) << error.ToStdString();
    EXPECT_EQ(PasswordStoreTestListing(entries), c.entries);
}

// The starting entries as they come back. The one difference is the last: saved with an empty
// folder, it is listed under "All Passwords".
const std::vector<PasswordStoreTestPair> kUnchangedEntries = {
    {CString(L"Work"), CString(L"a work")},      {CString(L"Work\\Banking"), CString(L"b bank")},
    {CString(L"work\\old"), CString(L"c old")},  {CString(L"Workshop"), CString(L"d workshop")},
    {CString(L"A_B"), CString(L"e underscore")}, {CString(L"AxB\\Sub"), CString(L"f look-alike")},
    {CString(L"Office"), CString(L"g office")},  {CString(L"All Passwords"), CString(L"h root")},
};

// Sorted without regard to case: "work\old" stands between "Work\Banking" and "Workshop", where a
// bytewise order would put it last. "AxB\Sub" is listed without an "AxB" before it, since saving
// adds no row for a parent.
const std::vector<CString> kUnchangedFolders = PasswordStoreTestStrings(
    {L"A_B", L"All Passwords", L"AxB\\Sub", L"Office", L"Work", L"Work\\Banking", L"work\\old", L"Workshop"});

// Builds an expected list from the unchanged one by giving the named entries another folder. The
// argument pairs are title first, folder second, the reverse of PasswordStoreTestPair.
std::vector<PasswordStoreTestPair> EntriesWith(std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> moved)
{
    std::vector<PasswordStoreTestPair> entries = kUnchangedEntries;
    for (const auto& [title, folder] : moved) {
        for (PasswordStoreTestPair& entry : entries) {
            // The titles are unique, so a pair changes one entry. {"e underscore", "Letters"}
            // turns ("A_B", "e underscore") into ("Letters", "e underscore") and leaves the
            // position in the list alone, as the order goes by title.
            if (entry.second == CString(title))
                entry.first = CString(folder);
        }
    }
    return entries;
}

// Several rows check more than their name says. Outer blanks are trimmed: "  Home\Bills " is
// stored as "Home\Bills", and " Work " deletes "Work". Deleting a folder keeps its entries and
// moves them to the root. Renaming "Work" to "Job" swaps the prefix whatever its case, so
// "work\old" becomes "Job\old". The root is recognised in any ASCII case, as the old name and as
// the new one. A rename onto "Office" is stopped by the UNIQUE constraint and must leave the
// entries as they were too.
INSTANTIATE_TEST_SUITE_P(
    Store, PasswordFolderRules,
    ::testing::Values(
        PasswordFolderCase{"SavingIntoNewFoldersAddsTheirRowsButNoParents", PasswordFolderCase::Op::None, nullptr,
                           nullptr, nullptr, kUnchangedFolders, kUnchangedEntries},
        PasswordFolderCase{"AddingANestedPathAddsNoParentRow", PasswordFolderCase::Op::Add, L"  Home\\Bills ", nullptr,
                           nullptr,
                           PasswordStoreTestStrings({L"A_B", L"All Passwords", L"AxB\\Sub", L"Home\\Bills", L"Office",
                                                     L"Work", L"Work\\Banking", L"work\\old", L"Workshop"}),
                           kUnchangedEntries},
        PasswordFolderCase{"AddingAnExistingPathChangesNothing", PasswordFolderCase::Op::Add, L"Work", nullptr, nullptr,
                           kUnchangedFolders, kUnchangedEntries},
        PasswordFolderCase{
            "DeletingMovesTheSubtreeWithoutRegardToAsciiCase", PasswordFolderCase::Op::Delete, L" Work ", nullptr,
            nullptr, PasswordStoreTestStrings({L"A_B", L"All Passwords", L"AxB\\Sub", L"Office", L"Workshop"}),
            EntriesWith({{L"a work", L"All Passwords"}, {L"b bank", L"All Passwords"}, {L"c old", L"All Passwords"}})},
        PasswordFolderCase{"UnderscoreMatchesOnlyItselfWhenDeleting", PasswordFolderCase::Op::Delete, L"A_B", nullptr,
                           nullptr,
                           PasswordStoreTestStrings({L"All Passwords", L"AxB\\Sub", L"Office", L"Work",
                                                     L"Work\\Banking", L"work\\old", L"Workshop"}),
                           EntriesWith({{L"e underscore", L"All Passwords"}})},
        PasswordFolderCase{"UnderscoreMatchesOnlyItselfWhenRenaming", PasswordFolderCase::Op::Rename, L"A_B",
                           L"Letters", nullptr,
                           PasswordStoreTestStrings({L"All Passwords", L"AxB\\Sub", L"Letters", L"Office", L"Work",
                                                     L"Work\\Banking", L"work\\old", L"Workshop"}),
                           EntriesWith({{L"e underscore", L"Letters"}})},
        PasswordFolderCase{"RenamingMovesTheSubtreeInBothTables", PasswordFolderCase::Op::Rename, L"Work", L"Job",
                           nullptr,
                           PasswordStoreTestStrings({L"A_B", L"All Passwords", L"AxB\\Sub", L"Job", L"Job\\Banking",
                                                     L"Job\\old", L"Office", L"Workshop"}),
                           EntriesWith({{L"a work", L"Job"}, {L"b bank", L"Job\\Banking"}, {L"c old", L"Job\\old"}})},
        PasswordFolderCase{"RenamingOntoAnExistingPathFailsAndChangesNothing", PasswordFolderCase::Op::Rename, L"Work",
                           L"Office", L"SQLite error: UNIQUE constraint failed: password_folders.folder_path",
                           kUnchangedFolders, kUnchangedEntries},
        PasswordFolderCase{"TheRootCannotBeRenamed", PasswordFolderCase::Op::Rename, L"ALL PASSWORDS", L"Other",
                           L"The All Passwords folder cannot be renamed.", kUnchangedFolders, kUnchangedEntries},
        PasswordFolderCase{"NothingCanBeRenamedToTheRoot", PasswordFolderCase::Op::Rename, L"Work", L"all passwords",
                           L"Choose a different folder name.", kUnchangedFolders, kUnchangedEntries},
        PasswordFolderCase{"ABlankNewNameIsRefused", PasswordFolderCase::Op::Rename, L"Work", L"  ",
                           L"Enter a folder name.", kUnchangedFolders, kUnchangedEntries},
        PasswordFolderCase{"TheRootCannotBeDeleted", PasswordFolderCase::Op::Delete, L"All Passwords", nullptr,
                           L"The All Passwords folder cannot be deleted.", kUnchangedFolders, kUnchangedEntries},
        PasswordFolderCase{"ABlankFolderCannotBeAdded", PasswordFolderCase::Op::Add, L" \t", nullptr,
                           L"Enter a folder name.", kUnchangedFolders, kUnchangedEntries}),
    [](const auto& row) { return std::string(row.param.name); });

// Nothing prepares the file: the first load has to create the tables and the root folder's row by
// itself.
TEST(PasswordStore, FreshFileHasTheRootFolderAndNoEntries)
{
    CString error;
    std::vector<CString> folders;
    ASSERT_TRUE(LoadPasswordFolders(folders, error)) << error.ToStdString();
    EXPECT_EQ(folders, PasswordStoreTestStrings({L"All Passwords"}));
    std::vector<PasswordEntry> entries;
    ASSERT_TRUE(LoadAllPasswordEntries(entries, error));
    EXPECT_TRUE(entries.empty());
}

// A folder's list takes neither subfolders nor paths in another case, unlike rename and delete,
// which treat "Work" and "work\old" as one subtree. Titles sort without regard to case: "beta"
// comes before "Delta", which a bytewise order would turn round.
TEST(PasswordStore, ListsAFolderByExactPathAndTheRootListsEverything)
{
    for (const auto& [folder, title] :
         {std::pair{L"Work", L"zeta"}, std::pair{L"Work", L"Alpha"}, std::pair{L"work", L"beta"},
          std::pair{L"Work\\Banking", L"gamma"}, std::pair{L"", L"Delta"}}) {
        PasswordEntry entry = PasswordStoreTestEntry(folder, title);
        ASSERT_NO_FATAL_FAILURE(PasswordStoreTestSave(entry));
    }
    CString error;
    std::vector<PasswordEntry> entries;
    // The empty path and both spellings of the root mean the same list. The vector is not cleared
    // between rounds, so a load that appended to it would fail in the second one.
    for (const wchar_t* root : {L"All Passwords", L"all passwords", L""}) {
        ASSERT_TRUE(LoadPasswordEntries(CString(root), entries, error)) << error.ToStdString();
        EXPECT_EQ(PasswordStoreTestListing(entries),
                  (std::vector<PasswordStoreTestPair>{{CString(L"Work"), CString(L"Alpha")},
                                                      {CString(L"work"), CString(L"beta")},
                                                      {CString(L"All Passwords"), CString(L"Delta")},
                                                      {CString(L"Work\\Banking"), CString(L"gamma")},
                                                      {CString(L"Work"), CString(L"zeta")}}));
    }
    // "beta" in "work" and "gamma" in "Work\Banking" must both be missing here.
    ASSERT_TRUE(LoadPasswordEntries(CString(L"Work"), entries, error));
    EXPECT_EQ(PasswordStoreTestListing(entries),
              (std::vector<PasswordStoreTestPair>{{CString(L"Work"), CString(L"Alpha")},
                                                  {CString(L"Work"), CString(L"zeta")}}));
}

// Follows one entry through its life: saved, looked at in the raw column, read back, loaded
// sealed, saved again under a new title and deleted. A second entry without a password runs
// alongside as the contrast.
TEST(PasswordStore, SavesSealedPasswordsAndUpdatesTheSameRow)
{
    PasswordEntry entry = PasswordStoreTestEntry(L"", L"Bank", L"s3cret-Pa55");
    entry.location = CString(L"https://bank.example");
    entry.user_name = CString(L"jdoe");
    entry.account_id = CString(L"12-345");
    // The line break inside the text has to survive the round trip unchanged; the comparison of
    // whole records below checks that.
    entry.comments = CString(L"first line\r\nsecond line");
    ASSERT_NO_FATAL_FAILURE(PasswordStoreTestSave(entry));
    // The save reports the new row's id and the folder it really used through the entry itself.
    EXPECT_EQ(entry.id, 1);
    EXPECT_EQ(entry.folder_path, CString(L"All Passwords"));
    PasswordEntry empty = PasswordStoreTestEntry(L"Home", L"No password");
    ASSERT_NO_FATAL_FAILURE(PasswordStoreTestSave(empty));

    // Ordered by id, so that index 0 is the entry with a password and index 1 the one without.
    const std::vector<CString> stored =
        PasswordStoreTestColumn("SELECT encrypted_password FROM password_entries ORDER BY id");
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(stored[0].q().startsWith(QLatin1String("dpapi:01"))) << stored[0].ToStdString();
    // Mid(6) skips the six characters of "dpapi:"; what follows must hold no lower-case letters.
    EXPECT_EQ(stored[0].Mid(6).q(), stored[0].Mid(6).q().toUpper());
    // Empty text, not NULL, which the helper would have returned as "NULL". An empty password is
    // stored as it is and not sealed.
    EXPECT_EQ(stored[1], CString(L""));

    CString error;
    PasswordEntry loaded;
    ASSERT_TRUE(GetPasswordEntry(entry.id, loaded, error)) << error.ToStdString();
    // Taken over from the loaded record, so that the comparison of whole records rests on the
    // other fields.
    entry.updated_at = loaded.updated_at;
    EXPECT_EQ(loaded, entry);
    // Reading an unknown id is an error with its own text, whereas deleting one succeeds, as seen
    // further down.
    EXPECT_FALSE(GetPasswordEntry(99, loaded, error));
    EXPECT_EQ(error, CString(L"Password entry was not found."));

    // The grid's load leaves passwords sealed; a save of such a record keeps them.
    std::vector<PasswordEntry> sealed;
    ASSERT_TRUE(LoadAllPasswordEntries(sealed, error, PasswordLoad::LeaveSealed));
    ASSERT_EQ(sealed.size(), 2u);
    // An empty password means two different things here, and password_state tells them apart:
    // "Bank" has one that was not opened, while "No password" has nothing to open and counts as
    // Readable.
    EXPECT_EQ(sealed[0].password, CString(L""));
    EXPECT_EQ(sealed[0].password_state, StoredPasswordState::Sealed);
    EXPECT_EQ(sealed[1].password_state, StoredPasswordState::Readable);
    // The record goes back with an empty password. Its Sealed state is what keeps the save from
    // taking that as a wish to clear the stored one.
    sealed[0].title = CString(L"Bank (old)");
    ASSERT_NO_FATAL_FAILURE(PasswordStoreTestSave(sealed[0]));
    EXPECT_EQ(sealed[0].id, entry.id);
    // Read again with unsealing, to show that the title changed and the password behind it did
    // not.
    ASSERT_TRUE(GetPasswordEntry(entry.id, loaded, error));
    EXPECT_EQ(loaded.title, CString(L"Bank (old)"));
    EXPECT_EQ(loaded.password, CString(L"s3cret-Pa55"));

    ASSERT_TRUE(DeletePasswordEntry(entry.id, error));
    // The second call finds no row and still succeeds, so callers may delete an entry that is
    // already gone.
    ASSERT_TRUE(DeletePasswordEntry(entry.id, error));
    std::vector<PasswordEntry> rest;
    ASSERT_TRUE(LoadAllPasswordEntries(rest, error));
    EXPECT_EQ(PasswordStoreTestListing(rest),
              (std::vector<PasswordStoreTestPair>{{CString(L"Home"), CString(L"No password")}}));
}

// Values this machine cannot read: sealed by Windows, under another user's
// key, or under a key since lost.
struct UnreadablePasswordCase
{
    const char* name;
    // Gives the value to write into the column, or an empty string when the row should stay as
    // saved and the harm is done elsewhere. It is a function so that it runs inside the test,
    // after the entry and with it the key exist.
    std::function<CString()> make;
};

// Seals a password while XDG_CONFIG_HOME points to another folder, where a different key is made,
// then points it back. The result is well formed but cannot be opened with the test's own key.
CString SealedUnderAnotherKey()
{
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    const QString other = TestFolders::Root() + QStringLiteral("/other-user");
    QDir().mkpath(other);
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(other));
    CString sealed;
    CString error;
    // A failure is recorded without leaving the function, so that the variable is put back in
    // either case.
    EXPECT_TRUE(ProtectPassword(CString(L"their password"), sealed, error));
    qputenv("XDG_CONFIG_HOME", config);
    return sealed;
}

class UnreadablePasswords : public ::testing::TestWithParam<UnreadablePasswordCase>
{
};

// A password that cannot be opened must not fail the load, and must not be lost when another field
// is edited. The test runs through four stages: make the stored value unreadable, load it, save a
// new title, then save a new password.
TEST_P(UnreadablePasswords, LoadEmptyAndFlaggedAndSurviveAnEditUntilOneIsTyped)
{
    PasswordEntry entry = PasswordStoreTestEntry(L"Work", L"Mail", L"mine");
    // Must come before make(), which in the lost-key case removes the key file this save created.
    ASSERT_NO_FATAL_FAILURE(PasswordStoreTestSave(entry));
    const CString foreign = GetParam().make();
    // An empty value means that make() has already done the harm, so the row is left alone.
    if (!foreign.IsEmpty()) {
        CSqliteDatabase db;
        CString error;
        ASSERT_TRUE(db.Open(GetPasswordDatabasePath(), 1000, false, error));
        // Needs no WHERE, as the file holds a single entry.
        CSqliteStatement update = db.Prepare("UPDATE password_entries SET encrypted_password = ?", error);
        update.BindText(1, foreign);
        ASSERT_TRUE(update.Run(error)) << error.ToStdString();
    }
    // The raw text is kept, because the edit below must leave it exactly the same.
    const std::vector<CString> before = PasswordStoreTestColumn("SELECT encrypted_password FROM password_entries");

    CString error;
    std::vector<PasswordEntry> entries;
    // The load as a whole succeeds; the trouble is reported through the entry's own state.
    ASSERT_TRUE(LoadAllPasswordEntries(entries, error)) << error.ToStdString();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].password, CString(L""));
    EXPECT_EQ(entries[0].password_state, StoredPasswordState::Unreadable);

    // Saved with an empty password and the Unreadable state. If the save stored that emptiness, a
    // value that its own key could still open would be gone for good.
    entries[0].title = CString(L"Mail at work");
    ASSERT_NO_FATAL_FAILURE(PasswordStoreTestSave(entries[0]));
    EXPECT_EQ(PasswordStoreTestColumn("SELECT encrypted_password FROM password_entries"), before);
    // Shows that the save really wrote the row and did not just skip it.
    EXPECT_EQ(PasswordStoreTestColumn("SELECT title FROM password_entries"),
              PasswordStoreTestStrings({L"Mail at work"}));

    // A typed password outweighs the Unreadable state: it replaces the stored value, and the save
    // sets the state of the caller's record to Readable. In the lost-key case this has to work
    // although the former key is gone.
    entries[0].password = CString(L"typed anew");
    ASSERT_NO_FATAL_FAILURE(PasswordStoreTestSave(entries[0]));
    EXPECT_EQ(entries[0].password_state, StoredPasswordState::Readable);
    PasswordEntry loaded;
    ASSERT_TRUE(GetPasswordEntry(entries[0].id, loaded, error));
    EXPECT_EQ(loaded.password, CString(L"typed anew"));
    EXPECT_EQ(loaded.password_state, StoredPasswordState::Readable);
}

INSTANTIATE_TEST_SUITE_P(
    Store, UnreadablePasswords,
    ::testing::Values(UnreadablePasswordCase{"SealedByWindows",
                                             [] {
                                                 // The "dpapi:" prefix makes this a sealed value
                                                 // rather than a plain one, so what the test sees is
                                                 // a failed unsealing.
                                                 return CString(
                                                     L"dpapi:01000000D08C9DDF0115D1118C7A00C04FC297EB01000000"
                                                     L"6C1F2A5E36D14B4C9E0A1B2C3D4E5F60000000000200000000001066");
                                             }},
                      UnreadablePasswordCase{"SealedUnderAnotherUsersKey", SealedUnderAnotherKey},
                      UnreadablePasswordCase{"SealedUnderALostKey",
                                             [] {
                                                 // That the removal succeeds also proves that the
                                                 // test's first save had created a key file.
                                                 EXPECT_TRUE(QFile::remove(GetSecretKeyFilePath().q()));
                                                 return CString(L"");
                                             }}),
    [](const auto& row) { return std::string(row.param.name); });

// Looks for a text in the raw bytes of a file as UTF-8 and as UTF-16 in both byte orders, since
// SQLite writes text in whichever of these encodings the database uses.
bool FileHolds(const QString& path, const QString& text)
{
    const QByteArray bytes = ReadFileBytes(path);
    // The size counts 16-bit units, hence the doubling. "Cl" is 43 00 6C 00 in little-endian order
    // and 00 43 00 6C after the swap below.
    const QByteArray utf16le(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    QByteArray utf16be = utf16le;
    for (qsizetype i = 0; i + 1 < utf16be.size(); i += 2)
        std::swap(utf16be[i], utf16be[i + 1]);
    return bytes.contains(text.toUtf8()) || bytes.contains(utf16le) || bytes.contains(utf16be);
}

// Checks the migration of an older file by what the store returns, by what the columns hold and by
// the bytes on disk.
TEST(PasswordStore, LegacyPlainPasswordsAreSealedAndLeaveNoTraceInTheFileOrItsLog)
{
    CString error;
    CString sealedEarlier;
    // Sealed with the test's own key, so that the row holding both kinds of password has a sealed
    // one that can be opened.
    ASSERT_TRUE(ProtectPassword(CString(L"Sealed-Already"), sealedEarlier, error));
    const QString path = GetPasswordDatabasePath().q();
    const QString log = path + QStringLiteral("-wal");
    // A file of an older version: UTF-16 text, no folders, the plain-text
    // column beside the sealed one. An older program still has it open, so
    // its last changes are in the log, not yet in the file.
    CSqliteDatabase olderProgram;
    // Stays open until the test ends. When the last connection to a database closes, SQLite copies
    // the log into the file and deletes it, and there would be no log left to search.
    ASSERT_TRUE(olderProgram.Open(CString(path), 1000, false, error));
    // The encoding has to be set before the first table is created, and turning off automatic
    // checkpoints keeps the changes in the log. The three rows cover a password in the plain
    // column, an unsealed one in the sealed column, and a stale plain copy beside a sealed value,
    // which is bound below.
    ASSERT_TRUE(olderProgram.Exec(
        "PRAGMA encoding='UTF-16le'; PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
        "CREATE TABLE password_entries (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, location TEXT, "
        "user_name TEXT, account_id TEXT, password TEXT, encrypted_password TEXT, comments TEXT, created_at TEXT NOT "
        "NULL DEFAULT CURRENT_TIMESTAMP, updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
        "INSERT INTO password_entries (title, password, encrypted_password) VALUES ('legacy column', "
        "'Clear-Text-One', NULL), ('plain value', NULL, 'Plain-Two-Unprefixed'), ('both', 'Stale-Copy-Three', NULL);",
        error))
        << error.ToStdString();
    CSqliteStatement update =
        olderProgram.Prepare("UPDATE password_entries SET encrypted_password = ? WHERE title = 'both';", error);
    update.BindText(1, sealedEarlier);
    ASSERT_TRUE(update.Run(error)) << error.ToStdString();
    // Guards the test itself: unless the clear text is in the log now, its absence at the end
    // would prove nothing.
    ASSERT_TRUE(FileHolds(log, QStringLiteral("Clear-Text-One")));

    std::vector<PasswordEntry> entries;
    // The first call of the store on this file, so it has to migrate the rows before it reads
    // them.
    ASSERT_TRUE(LoadAllPasswordEntries(entries, error)) << error.ToStdString();
    ASSERT_EQ(entries.size(), 3u);
    // Sorted by title: "both", "legacy column", "plain value". For "both" the sealed value wins
    // over the stale plain copy.
    EXPECT_EQ(entries[0].title, CString(L"both"));
    EXPECT_EQ(entries[0].password, CString(L"Sealed-Already"));
    EXPECT_EQ(entries[1].password, CString(L"Clear-Text-One"));
    // The old table has no folder column, so its entries end up in the root folder.
    EXPECT_EQ(entries[1].folder_path, CString(L"All Passwords"));
    EXPECT_EQ(entries[2].password, CString(L"Plain-Two-Unprefixed"));

    for (const CString& value : PasswordStoreTestColumn("SELECT encrypted_password FROM password_entries"))
        EXPECT_TRUE(value.q().startsWith(QLatin1String("dpapi:"))) << value.ToStdString();
    // The plain column stays in the table, but its values are gone.
    EXPECT_EQ(PasswordStoreTestColumn("SELECT password FROM password_entries"),
              PasswordStoreTestStrings({L"NULL", L"NULL", L"NULL"}));
    // Updating the rows is not enough for this: SQLite may leave old content in freed space of the
    // file, and the log keeps earlier page images until it is overwritten or cut.
    for (const QString& file : {path, log}) {
        for (const char* clear : {"Clear-Text-One", "Plain-Two-Unprefixed", "Stale-Copy-Three"})
            EXPECT_FALSE(FileHolds(file, QLatin1String(clear))) << file.toStdString() << " holds " << clear;
    }
}

// Uses two changes made behind the store's back as probes: a dropped index shows whether the
// schema script ran again, and an unsealed password shows whether the migration did.
TEST(PasswordStore, SchemaAndMigrationRunOnceForAFile)
{
    CString error;
    std::vector<CString> folders;
    // Creates the file and the index, without which DROP INDEX would fail.
    ASSERT_TRUE(LoadPasswordFolders(folders, error)) << error.ToStdString();
    ASSERT_NO_FATAL_FAILURE(PasswordStoreTestExec("DROP INDEX ix_password_entries_folder;"
                                                  "INSERT INTO password_entries (title, encrypted_password) "
                                                  "VALUES ('written behind the store', 'plain');"));
    std::vector<PasswordEntry> entries;
    ASSERT_TRUE(LoadAllPasswordEntries(entries, error));
    // Both probes are untouched, so an ordinary load does not repeat the set-up for a file it has
    // already prepared.
    EXPECT_EQ(PasswordStoreTestColumn("SELECT count(*) FROM sqlite_master WHERE name = 'ix_password_entries_folder'"),
              PasswordStoreTestStrings({L"0"}));
    EXPECT_EQ(PasswordStoreTestColumn("SELECT encrypted_password FROM password_entries"),
              PasswordStoreTestStrings({L"plain"}));

    // The explicit call does run everything again: the index is back and the plain value is
    // sealed.
    ASSERT_TRUE(EnsurePasswordSchema(error)) << error.ToStdString();
    EXPECT_EQ(PasswordStoreTestColumn("SELECT count(*) FROM sqlite_master WHERE name = 'ix_password_entries_folder'"),
              PasswordStoreTestStrings({L"1"}));
    const std::vector<CString> sealed = PasswordStoreTestColumn("SELECT encrypted_password FROM password_entries");
    ASSERT_EQ(sealed.size(), 1u);
    EXPECT_TRUE(sealed[0].q().startsWith(QLatin1String("dpapi:")));
}

// A page that cannot be read must fail the whole load and not pass off the rows before it as the
// complete list.
TEST(PasswordStore, DamagedPageFailsTheLoad)
{
    CString error;
    {
        // The inner scope closes the database, as the damage is done to a closed file.
        CSqliteDatabase db;
        ASSERT_TRUE(OpenPasswordDatabase(db, error)) << error.ToStdString();
        // Makes 2000 rows, each with 200 times the letter c as its comment, so that the table
        // spreads over many pages.
        ASSERT_TRUE(db.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                            "INSERT INTO password_entries (folder_path, title, comments) SELECT "
                            "CASE i % 2 WHEN 0 THEN 'Home' ELSE 'Work' END, printf('Entry %04d', i), "
                            "printf('%.200c', 'c') FROM n;",
                            error))
            << error.ToStdString();
    }
    std::vector<PasswordEntry> entries;
    // Shows that the file is sound beforehand, and fills the vector, so that finding it empty
    // below means the failed load cleared it.
    ASSERT_TRUE(LoadAllPasswordEntries(entries, error, PasswordLoad::LeaveSealed));
    ASSERT_EQ(entries.size(), 2000u);
    // A result of 0 would mean that nothing was overwritten. A page of zeros lacks the type byte
    // that a b-tree page starts with, which is how SQLite notices the damage.
    ASSERT_GT(DamageLastTablePageOfRecordFile(GetPasswordDatabasePath().q()), 2);
    EXPECT_FALSE(LoadAllPasswordEntries(entries, error, PasswordLoad::LeaveSealed));
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(error, CString(L"SQLite error: database disk image is malformed"));
}

// Covers two ways a password could reach a log: the error text of a failed save, and the entry as
// GoogleTest prints it when a comparison fails.
TEST(PasswordStore, NoFailureTextOrPrintedEntryShowsThePassword)
{
    const CString password(L"Never-Shown-42");
    PasswordEntry entry = PasswordStoreTestEntry(L"Work", L"Bank", L"Never-Shown-42");
    // No key can be made: the configuration folder is a file.
    const QString blocked = TestFolders::Root() + QStringLiteral("/blocked-config");
    WriteFileBytes(blocked, "not a folder");
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(blocked));
    CString error;
    // The result is kept and checked later, so that the variable is restored before an assertion
    // can leave the test.
    const bool saved = SavePasswordEntry(entry, error);
    qputenv("XDG_CONFIG_HOME", config);
    EXPECT_FALSE(saved);
    EXPECT_EQ(error, CString(L"The password could not be encrypted for storage."));
    std::vector<PasswordEntry> entries;
    // A failed encryption must store nothing at all, neither the clear text nor an entry without
    // its password.
    ASSERT_TRUE(LoadAllPasswordEntries(entries, error));
    EXPECT_TRUE(entries.empty());

    const std::string printed = ::testing::PrintToString(entry);
    EXPECT_EQ(printed.find(password.ToStdString()), std::string::npos) << printed;
    // The title must appear, which shows that the entry is printed in readable form and that the
    // password is missing on purpose.
    EXPECT_NE(printed.find("Bank"), std::string::npos);
}

} // namespace
