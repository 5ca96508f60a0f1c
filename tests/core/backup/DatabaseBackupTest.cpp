/*
 * Drives backup and restore with real zip archives and SQLite files below the test root, and reads
 * the results back with libzip and SQLite. A backup writes the databases folder into a dated
 * archive. RestoreDatabaseBackup only unpacks an archive into a staging folder; RunDatabaseRestore
 * backs up the live files before that, and ApplyStagedDatabaseRestore swaps the staged folder in
 * at the next start. The mail cache of account 7's INBOX serves as the live database, and most
 * failure tests end by checking that no temporary or staged folder is left.
 */
#include "core/DatabaseBackup.h"

#include "core/AppFolders.h"
#include "core/ApplicationDefaults.h"
#include "mail/backend/MessageCache.h"
#include "platform/SecretProtection.h"
#include "platform/Sqlite.h"

#include "support/TestEnvironment.h"

#include <QtCore/QDirIterator>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <map>

namespace {

struct ZipEntry
{
    QByteArray bytes;
    std::uint32_t mode = 0; // Unix mode from the external attributes
};

// Reads a whole archive into memory, keyed by entry name. An archive that cannot be opened gives
// an empty map, so a caller must check that an entry is there before it relies on the content.
std::map<QString, ZipEntry> ReadZip(const QString& path)
{
    std::map<QString, ZipEntry> entries;
    int code = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!archive)
        return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        ZipEntry entry;
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes);
        // For entries made on Unix the upper 16 bits hold the file mode: 0x81800000 >> 16 is
        // 0x8180, which is 0100600 in octal.
        entry.mode = attributes >> 16;
        zip_file_t* file = zip_fopen_index(archive, index, 0);
        char buffer[65536];
        zip_int64_t n = 0;
        // Reading stops at 0, the end of the entry, and at a negative result, an error; an entry
        // that did not open keeps empty bytes.
        while (file && (n = zip_fread(file, buffer, sizeof buffer)) > 0)
            entry.bytes.append(buffer, static_cast<qsizetype>(n));
        if (file)
            zip_fclose(file);
        entries[QString::fromUtf8(zip_get_name(archive, index, 0))] = entry;
    }
    // Closes the archive without writing, which suits one that was only read.
    zip_discard(archive);
    return entries;
}

struct MadeEntry
{
    QString name;
    QByteArray bytes;
    // For a link, bytes holds the target path, as zip archives store links.
    bool symlink = false;
};

// An archive as a hostile or foreign program might write it.
void MakeZip(const QString& path, const std::vector<MadeEntry>& entries)
{
    int code = 0;
    // Truncating lets the table tests write one archive after another to the same path without
    // keeping old entries.
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(archive, nullptr);
    for (const MadeEntry& e : entries) {
        // The last argument 0 leaves the buffer with the caller. libzip reads it only in
        // zip_close, so the entries must live until then, which the reference parameter ensures.
        zip_source_t* source =
            zip_source_buffer(archive, e.bytes.constData(), static_cast<zip_uint64_t>(e.bytes.size()), 0);
        const zip_int64_t index = zip_file_add(archive, e.name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0) << e.name.toStdString();
        // The reverse of what ReadZip does: the link type and permissions go into the upper 16
        // bits, marked as Unix attributes.
        if (e.symlink)
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
    ASSERT_EQ(zip_close(archive), 0);
}

// Makes a database with one table that holds the numbers 0 to rows - 1, and returns the file's
// bytes.
QByteArray MakeSqliteFile(const QString& path, int rows)
{
    CSqliteDatabase db;
    CString error;
    EXPECT_TRUE(db.Open(CString(path), 1000, false, error)) << error.ToStdString();
    EXPECT_TRUE(db.Exec("CREATE TABLE t(x INTEGER);", error));
    for (int i = 0; i < rows; ++i)
        EXPECT_TRUE(db.Exec(CString(QStringLiteral("INSERT INTO t VALUES(%1);").arg(i)), error));
    // Closed before the file is read, so the bytes are those of a finished database.
    db.Close();
    return ReadFileBytes(path);
}

int Mode(const QString& path)
{
    struct stat st
    {
    };
    ::stat(QFile::encodeName(path).constData(), &st);
    // This mask also keeps the set-user, set-group and sticky bits, so a comparison with 0700
    // requires them to be off.
    return static_cast<int>(st.st_mode & 07777);
}

QString Data()
{
    return GetDataFolder().q();
}

QString Databases()
{
    return GetDatabasesFolder().q();
}

// Left-over private folders of a backup or a restore.
QStringList TemporaryFolders()
{
    // Looks for both kinds of folder: TVR-* in the data folder and .backup-* in the backup folder.
    // Without the Hidden flag Qt would leave out names that start with a dot, and the check would
    // pass with folders still there.
    QStringList left = QDir(Data()).entryList({QStringLiteral("TVR-*")}, QDir::Dirs | QDir::Hidden);
    left += QDir(GetBackupFolder().q()).entryList({QStringLiteral(".backup-*")}, QDir::Dirs | QDir::Hidden);
    return left;
}

ImapMailMessage Message(int uid)
{
    ImapMailMessage m;
    m.uid = CString(QString::number(uid));
    m.subject = CString(QStringLiteral("Subject %1").arg(uid));
    m.sender = CString(L"sender@example.org");
    return m;
}

// Stores one header for each number from first to last, both included, so (1, 3) stores three.
void StoreMessages(int first, int last)
{
    for (int uid = first; uid <= last; ++uid) {
        CString error;
        int inserted = 0;
        // Account 7 and INBOX must match what CachedUids reads.
        ASSERT_TRUE(StoreCachedMessageHeader(7, CString(L"INBOX"), Message(uid), &inserted, error))
            << error.ToStdString();
    }
}

std::vector<CString> CachedUids()
{
    std::vector<ImapMailMessage> messages;
    CString error;
    EXPECT_TRUE(LoadCachedMessages(7, CString(L"INBOX"), messages, error)) << error.ToStdString();
    std::vector<CString> uids;
    for (const ImapMailMessage& m : messages)
        uids.push_back(m.uid);
    // Sorted, so that comparisons do not depend on the order in which the cache returns messages.
    std::sort(uids.begin(), uids.end());
    return uids;
}

} // namespace

// The message cache keeps committed rows in its log and its connection
// parked between calls: the archive still holds every row, as a database of
// its own, and never the log or shared-memory files.
TEST(DatabaseBackup, ArchivesRowsThatLiveOnlyInTheLogOfAParkedCache)
{
    StoreMessages(1, 3);
    const QString cache = GetFolderCachePath(7, CString(L"INBOX")).q();
    // Without rows in the log the test would pass even for a backup that copies only the main
    // file.
    ASSERT_GT(QFileInfo(cache + QStringLiteral("-wal")).size(), 0) << "the rows should still be in the log";
    // The key that protects stored passwords never travels with the archive.
    CString protectedHex;
    CString error;
    ASSERT_TRUE(ProtectSecret(CString(L"password"), protectedHex, error)) << error.ToStdString();
    ASSERT_TRUE(QFileInfo::exists(GetSecretKeyFilePath().q()));
    EXPECT_FALSE(GetSecretKeyFilePath().q().startsWith(Data()));
    // SQLite empties and removes the log when the last connection closes, so the parked connection
    // is what keeps the rows there.
    ASSERT_GT(CSqliteDatabase::ParkedConnectionCount(), 0);
    // A plain file beside the databases must be archived too, with its bytes unchanged.
    WriteFileBytes(Databases() + QStringLiteral("rules.txt"), "rule one\n");

    CString path;
    ASSERT_TRUE(CreateDatabaseBackupZip(path, error, CString(kManualBackupPrefix))) << error.ToStdString();

    // Four digits for the year, then five pairs for month, day, hour, minute and second, as in
    // 2025_03_07_18_04_59.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(/backup/manual_database_backup_\d{4}(_\d\d){5}\.zip$)"))
                    .match(path.q())
                    .hasMatch())
        << path.ToStdString();
    EXPECT_EQ(Mode(GetBackupFolder().q()), 0700);
    EXPECT_EQ(Mode(path.q()), 0600);

    const std::map<QString, ZipEntry> entries = ReadZip(path.q());
    const QString cacheEntry = QStringLiteral("databases/") + QDir(Databases()).relativeFilePath(cache);
    // Fatal, because at() below throws when the name is missing.
    ASSERT_TRUE(entries.count(cacheEntry)) << cacheEntry.toStdString();
    EXPECT_EQ(entries.at(QStringLiteral("databases/rules.txt")).bytes, QByteArray("rule one\n"));
    for (const auto& [name, entry] : entries) {
        EXPECT_TRUE(name.startsWith(QLatin1String("databases/"))) << name.toStdString();
        EXPECT_FALSE(name.endsWith(QLatin1String("-wal")) || name.endsWith(QLatin1String("-shm")))
            << name.toStdString();
        // 0100600 means a regular file that only its owner can read and write.
        EXPECT_EQ(entry.mode, 0100600u) << name.toStdString();
    }

    // The archived copy alone holds the three rows.
    const QString copy = TestFolders::Root() + QStringLiteral("/copy.sqlite");
    // The copy is written alone, with no log beside it, so every row counted below must be in the
    // main file.
    WriteFileBytes(copy, entries.at(cacheEntry).bytes);
    CSqliteDatabase db;
    ASSERT_TRUE(db.OpenReadOnly(CString(copy), 1000, error)) << error.ToStdString();
    CSqliteStatement count = db.Prepare("SELECT count(*) FROM folder_messages", error);
    // Starts at -1, so a query that returns no row is not taken for an empty table.
    int rows = -1;
    ASSERT_TRUE(count.ForEachRow(error, [&rows](const CSqliteStatement& row) { rows = row.ColumnInt(0); }))
        << error.ToStdString();
    EXPECT_EQ(rows, 3);
    EXPECT_TRUE(TemporaryFolders().isEmpty()) << TemporaryFolders().join(u' ').toStdString();
}

TEST(DatabaseBackup, EmptyDatabasesFolderLeavesNoArchive)
{
    QDir(Databases()).removeRecursively();
    // The folder is made again so that the backup meets an empty folder and not a missing one.
    QDir().mkpath(Databases());
    const DatabaseBackupOutcome outcome = RunDatabaseBackup(CString(kScheduledBackupPrefix));
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.error, CString(L"The selected backup folders do not contain any files."));
    // The attempt must not leave an empty or half-written archive behind.
    EXPECT_TRUE(QDir(GetBackupFolder().q()).entryList({QStringLiteral("*.zip")}).isEmpty());
    EXPECT_TRUE(TemporaryFolders().isEmpty());
}

// Seventeen automatic archives: the two oldest go; manual and pre-restore
// archives stay however old they are.
TEST(DatabaseBackup, PruningKeepsFifteenAutomaticArchives)
{
    CString error;
    ASSERT_TRUE(EnsureBackupFolder(GetBackupFolder(), error));
    const QString folder = GetBackupFolder().q() + QLatin1Char('/');
    const QDateTime base(QDate(2025, 1, 1), QTime(12, 0));
    // Sets the file's time to the given day after the base. Without it all archives would be as
    // old as the test run and their order would mean nothing.
    auto make = [&](const QString& name, int day) {
        WriteFileBytes(folder + name, "zip");
        QFile file(folder + name);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(base.addDays(day), QFileDevice::FileModificationTime));
    };
    // Days 0 to 16 make seventeen archives, with the same day in the name and in the file time.
    for (int day = 0; day < 17; ++day)
        make(CString(MakeBackupFileName(CString(kScheduledBackupPrefix), base.addDays(day))).q(), day);
    // Negative days make these three older than any automatic archive, so pruning by age alone
    // would take them first.
    make(QStringLiteral("manual_database_backup_2020_01_01_00_00_00.zip"), -400);
    make(QStringLiteral("pre_restore_database_backup_2020_01_01_00_00_00.zip"), -401);
    make(QStringLiteral("other.zip"), -402);

    PruneAutomaticBackups();

    std::vector<DatabaseBackupFile> left;
    ListDatabaseBackups(left);
    // Fifteen automatic archives, days 2 to 16, and the three others.
    ASSERT_EQ(left.size(), 18u);
    EXPECT_EQ(left.front().fileName, MakeBackupFileName(CString(kScheduledBackupPrefix), base.addDays(16)));
    EXPECT_FALSE(QFileInfo::exists(folder + MakeBackupFileName(CString(kScheduledBackupPrefix), base).q()));
    EXPECT_FALSE(QFileInfo::exists(folder + MakeBackupFileName(CString(kScheduledBackupPrefix), base.addDays(1)).q()));
    EXPECT_TRUE(QFileInfo::exists(folder + MakeBackupFileName(CString(kScheduledBackupPrefix), base.addDays(2)).q()));
    // The list runs from newest to oldest: places 0 to 14 are automatic, then come the files of
    // days -400, -401 and -402.
    EXPECT_EQ(left[15].kind, CString(L"Manual"));
    EXPECT_EQ(left[16].kind, CString(L"Pre-restore"));
    EXPECT_EQ(left[17].kind, CString(L"Backup"));
    const QString when = base.addDays(16).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    // The three bytes are the text "zip" that make() wrote.
    EXPECT_EQ(left.front().listText,
              CString(QStringLiteral("Automatic    %1    3 bytes    %2").arg(when, left.front().fileName.q())));
}

TEST(DatabaseBackup, ScheduleGate)
{
    // The current time is passed in, so the edge of the day can be tested to the second.
    const QDateTime now(QDate(2025, 6, 15), QTime(12, 0, 0));
    struct Row
    {
        const char* name;
        QString stored;
        bool due;
    };
    // A backup is due once a full day of 86,400 seconds has passed, that second included. A stored
    // time that cannot be read, or that names a month, day or hour that does not exist, counts as
    // no backup at all, while blanks around a good time do no harm.
    const Row rows[] = {
        {"never", QString(), true},
        {"blank", QStringLiteral("   "), true},
        {"not six numbers", QStringLiteral("yesterday"), true},
        {"86,399 s ago", FormatLastBackupTime(now.addSecs(-86399)).q(), false},
        {"86,400 s ago", FormatLastBackupTime(now.addSecs(-86400)).q(), true},
        {"a week ago", FormatLastBackupTime(now.addDays(-7)).q(), true},
        {"just now, with blanks", QStringLiteral("  ") + FormatLastBackupTime(now).q() + QStringLiteral(" "), false},
        {"month 13", QStringLiteral("2025-13-15 11:00:00"), true},
        {"hour 25", QStringLiteral("2025-06-15 25:00:00"), true},
        {"day 0", QStringLiteral("2025-06-00 11:00:00"), true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(IsScheduledBackupDue(CString(row.stored), now), row.due) << row.name;
}

// A failed scheduled backup stores "Failed: " with the error and the time, so
// it is not tried again for a day.
TEST(DatabaseBackup, FailedBackupIsRecordedWithItsTime)
{
    QDir(Databases()).removeRecursively();
    QDir().mkpath(Databases());
    CApplicationDefaults defaults;
    // A known earlier path, to show that a failure changes the status and the time but keeps the
    // last good archive's path.
    defaults.m_lastBackupPath = CString(L"/earlier.zip");
    const DatabaseBackupOutcome failed = RunDatabaseBackup(CString(kScheduledBackupPrefix));
    RecordBackupOutcome(defaults, failed);
    EXPECT_EQ(defaults.m_lastBackupStatus, CString(L"Failed: The selected backup folders do not contain any files."));
    EXPECT_EQ(defaults.m_lastBackupPath, CString(L"/earlier.zip"));
    // The later clock is simulated: an hour after the failure nothing is due, and a second past
    // one day it is.
    EXPECT_FALSE(IsScheduledBackupDue(defaults.m_lastBackupTime, QDateTime::currentDateTime().addSecs(3600)));
    EXPECT_TRUE(IsScheduledBackupDue(defaults.m_lastBackupTime, QDateTime::currentDateTime().addSecs(86401)));

    // One file is enough for the same call to succeed now, and its outcome replaces both the
    // failed status and the old path.
    WriteFileBytes(Databases() + QStringLiteral("settings.txt"), "x");
    const DatabaseBackupOutcome ok = RunDatabaseBackup(CString(kScheduledBackupPrefix));
    ASSERT_TRUE(ok.success) << ok.error.ToStdString();
    RecordBackupOutcome(defaults, ok);
    EXPECT_EQ(defaults.m_lastBackupStatus, CString(L"OK"));
    EXPECT_EQ(defaults.m_lastBackupPath, ok.path);
}

TEST(DatabaseBackup, SizeAndKindTexts)
{
    // The unit is chosen from the exact byte count, before rounding: 1,048,575 bytes are just
    // under 1 MB, so they are shown in KB and round up to "1024.0 KB". Below 1024 the plain count
    // is shown, and 1536 / 1024 gives 1.5.
    const std::pair<std::uint64_t, const char*> sizes[] = {
        {0, "0 bytes"},         {1023, "1023 bytes"},          {1024, "1.0 KB"},
        {1536, "1.5 KB"},       {(1u << 20) - 1, "1024.0 KB"}, {1u << 20, "1.0 MB"},
        {1ULL << 30, "1.0 GB"}, {5ULL << 30, "5.0 GB"},
    };
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(FormatBackupSize(bytes), CString(text)) << bytes;
    // The kind comes from the start of the name, whatever its case. "database_backup" also occurs
    // inside the longer names, and without a time after it the name counts only as "Backup", not
    // as "Automatic".
    const std::pair<const char*, const char*> kinds[] = {
        {"pre_restore_database_backup_2025_01_01_00_00_00.zip", "Pre-restore"},
        {"MANUAL_DATABASE_BACKUP_2025_01_01_00_00_00.zip", "Manual"},
        {"database_backup_2025_01_01_00_00_00.zip", "Automatic"},
        {"database_backup.zip", "Backup"},
        {"my-copy.zip", "Backup"},
    };
    for (const auto& [name, kind] : kinds)
        EXPECT_EQ(BackupKindFromFileName(CString(name)), CString(kind)) << name;
    // Each part is padded to two digits: 7 March, 18:04:59 becomes 03_07_18_04_59.
    EXPECT_EQ(MakeBackupFileName(CString(L"manual_database_backup"), QDateTime(QDate(2025, 3, 7), QTime(18, 4, 59))),
              CString(L"manual_database_backup_2025_03_07_18_04_59.zip"));
}

// --- Restore -----------------------------------------------------------------

class DatabaseRestore : public ::testing::Test
{
protected:
    // One fixed path per test: each MakeZip call replaces the archive of the row before.
    QString ArchivePath() const { return TestFolders::Root() + QStringLiteral("/archive.zip"); }
    QByteArray SqliteBytes(int rows)
    {
        // The counter gives each database a new file, since CREATE TABLE would fail in one that
        // already has the table.
        const QString path = TestFolders::Root() + QStringLiteral("/made-%1.sqlite").arg(++m_made);
        return MakeSqliteFile(path, rows);
    }
    // A failed restore must leave neither a staged folder, which the next start would put in
    // place, nor a temporary one.
    void ExpectNothingStaged()
    {
        EXPECT_FALSE(HasStagedDatabaseRestore());
        EXPECT_TRUE(TemporaryFolders().isEmpty()) << TemporaryFolders().join(u' ').toStdString();
    }
    int m_made = 0;
};

TEST_F(DatabaseRestore, BothFolderLayoutsAreStaged)
{
    struct Row
    {
        const char* name;
        QString top;
    };
    // Both top folders unpack to the same place, because the top name is dropped:
    // "Database/sub/rules.txt" is staged as "/sub/rules.txt".
    for (const Row& row : {Row{"current", QStringLiteral("databases")}, Row{"older", QStringLiteral("Database")}}) {
        const QByteArray db = SqliteBytes(2);
        // The name that ends in a slash is an entry for the folder itself and has no bytes.
        MakeZip(ArchivePath(), {{row.top + QStringLiteral("/"), {}},
                                {row.top + QStringLiteral("/settings.db.sqlite"), db},
                                {row.top + QStringLiteral("/sub/rules.txt"), "r"}});
        CString error;
        ASSERT_TRUE(RestoreDatabaseBackup(CString(ArchivePath()), error)) << row.name << ": " << error.ToStdString();
        const QString staged = GetStagedRestoreFolder().q();
        EXPECT_EQ(ReadFileBytes(staged + QStringLiteral("/settings.db.sqlite")), db) << row.name;
        EXPECT_EQ(ReadFileBytes(staged + QStringLiteral("/sub/rules.txt")), QByteArray("r")) << row.name;
        EXPECT_TRUE(TemporaryFolders().isEmpty()) << row.name;
        // Removed, so that the second layout cannot pass on files staged by the first.
        QDir(staged).removeRecursively();
    }
}

TEST_F(DatabaseRestore, RefusedArchivesStageNothing)
{
    // A file here would mean that an entry was written through its absolute name or through the
    // link.
    const QString outside = TestFolders::Root() + QStringLiteral("/evil");
    struct Row
    {
        const char* name;
        std::vector<MadeEntry> entries;
        // Null where only the presence of a message is checked, not its wording.
        const char* error;
    };
    const QByteArray db = SqliteBytes(1);
    QByteArray damaged = db;
    // The first 100 bytes, SQLite's file header, stay as they are, so the file still looks like a
    // database. The 400 bytes after them are overwritten, and the cut to 1034 bytes ends the file
    // inside a page.
    damaged.replace(100, 400, QByteArray(400, '\xFF'));
    damaged.truncate(1024 + 10);
    // Several rows put a good file before the bad entry, because one bad entry must refuse the
    // whole archive and not just be skipped. In the link row the second entry would be written
    // through the link if the first were unpacked as one.
    const Row rows[] = {
        {"neither folder",
         {{QStringLiteral("other/settings.db.sqlite"), db}},
         "The selected backup does not contain a databases or Database folder."},
        {"parent steps",
         {{QStringLiteral("databases/a.txt"), "a"}, {QStringLiteral("databases/../../evil"), "x"}},
         "The backup archive holds an entry that cannot be restored safely:\ndatabases/../../evil"},
        {"absolute name", {{QStringLiteral("databases/a.txt"), "a"}, {outside, "x"}}, nullptr},
        {"outside the two folders",
         {{QStringLiteral("databases/a.txt"), "a"}, {QStringLiteral("evil"), "x"}},
         "The backup archive holds an entry that cannot be restored safely:\nevil"},
        {"symbolic link",
         {{QStringLiteral("databases/link"), outside.toUtf8(), true}, {QStringLiteral("databases/link/x"), "x"}},
         "The backup archive holds an entry that cannot be restored safely:\ndatabases/link"},
        {"damaged database", {{QStringLiteral("databases/settings.db.sqlite"), damaged}}, nullptr},
        {"not a database at all", {{QStringLiteral("databases/settings.db.sqlite"), QByteArray(5000, 'x')}}, nullptr},
    };
    for (const Row& row : rows) {
        MakeZip(ArchivePath(), row.entries);
        CString error;
        EXPECT_FALSE(RestoreDatabaseBackup(CString(ArchivePath()), error)) << row.name;
        if (row.error) {
            EXPECT_EQ(error, CString(row.error)) << row.name;
        } else {
            EXPECT_FALSE(error.IsEmpty()) << row.name;
        }
        EXPECT_FALSE(QFileInfo::exists(outside)) << row.name;
        // This is where a name that climbs out of its folder, or one outside the two known
        // folders, could end up.
        EXPECT_FALSE(QFileInfo::exists(Data() + QStringLiteral("evil"))) << row.name;
        ExpectNothingStaged();
    }
    CString error;
    EXPECT_FALSE(RestoreDatabaseBackup(CString(TestFolders::Root() + QStringLiteral("/missing.zip")), error));
    EXPECT_EQ(
        error,
        CString(QStringLiteral("The selected backup file was not found:\n%1/missing.zip").arg(TestFolders::Root())));
}

// The whole way back: a backup, more mail, a restore, the next start. The
// cache then holds what the archive holds, and the newer log is gone rather
// than replayed into the restored file.
TEST_F(DatabaseRestore, StagedRestoreIsSwappedInAtTheNextStart)
{
    // Messages 1 to 3 and the old rules go into the archive; what follows it is newer and exists
    // only in the live folder.
    StoreMessages(1, 3);
    WriteFileBytes(Databases() + QStringLiteral("rules.txt"), "old rules\n");
    CString archive;
    CString error;
    ASSERT_TRUE(CreateDatabaseBackupZip(archive, error, CString(kManualBackupPrefix))) << error.ToStdString();

    StoreMessages(4, 5);
    WriteFileBytes(Databases() + QStringLiteral("rules.txt"), "new rules\n");
    // The archive does not know this file, so it shows whether the swap carries such files over.
    WriteFileBytes(Databases() + QStringLiteral("added-later.txt"), "kept\n");
    const QString cache = GetFolderCachePath(7, CString(L"INBOX")).q();
    // The newer rows must be in the log, since the danger under test is SQLite replaying that log
    // into the restored file.
    ASSERT_GT(QFileInfo(cache + QStringLiteral("-wal")).size(), 0);

    // Makes the pre-restore archive and stages the chosen one, but does not touch the live
    // databases.
    const DatabaseRestoreOutcome outcome = RunDatabaseRestore(archive);
    ASSERT_TRUE(outcome.success) << outcome.error.ToStdString();
    EXPECT_EQ(BackupKindFromFileName(CString(QFileInfo(outcome.preRestorePath.q()).fileName())),
              CString(L"Pre-restore"));
    EXPECT_EQ(CachedUids().size(), 5u) << "the live files are untouched until the next start";

    // The next start.
    CString message;
    ASSERT_TRUE(ApplyStagedDatabaseRestore(message)) << message.ToStdString();
    EXPECT_EQ(message, CString(L"Restored database backup activated"));
    // Entry names start with "databases/", so appended to the data folder they give the live
    // paths. The bytes and the absence of log files are checked before CachedUids, which opens the
    // cache and may create a new log.
    for (const auto& [name, entry] : ReadZip(archive.q()))
        EXPECT_EQ(ReadFileBytes(Data() + name), entry.bytes) << name.toStdString();
    EXPECT_FALSE(QFileInfo::exists(cache + QStringLiteral("-wal")));
    EXPECT_FALSE(QFileInfo::exists(cache + QStringLiteral("-shm")));
    EXPECT_EQ(ReadFileBytes(Databases() + QStringLiteral("added-later.txt")), QByteArray("kept\n"));
    EXPECT_EQ(CachedUids(), (std::vector<CString>{CString(L"1"), CString(L"2"), CString(L"3")}));
    EXPECT_FALSE(HasStagedDatabaseRestore());
    // The old folder is moved here during the swap and must be gone once its other files are
    // carried over.
    EXPECT_FALSE(QFileInfo::exists(Data() + QStringLiteral("restore-previous")));
    EXPECT_TRUE(TemporaryFolders().isEmpty());

    // Nothing staged: the next start changes nothing.
    ASSERT_TRUE(ApplyStagedDatabaseRestore(message));
    // The variable still held the text of the first call, so the second one must have cleared it.
    EXPECT_TRUE(message.IsEmpty());
}

// The program killed in the middle of putting a staged restore in place:
// after the first rename (the old folder moved aside, the restored one not
// yet in), or after both while the old folder's other files were being
// carried over. The next start finishes the restore and loses nothing.
TEST_F(DatabaseRestore, AStartAfterACrashInTheSwapFinishesItAndLosesNothing)
{
    for (const bool bothRenamesDone : {false, true}) {
        // Both rounds may fall in one second: the archive names must not meet.
        QDir(GetBackupFolder().q()).removeRecursively();
        // Clears the live files of the first round, which would otherwise mix with the messages
        // stored next.
        QDir(Databases()).removeRecursively();
        StoreMessages(1, 3);
        WriteFileBytes(Databases() + QStringLiteral("rules.txt"), "old rules\n");
        CString archive;
        CString error;
        ASSERT_TRUE(CreateDatabaseBackupZip(archive, error, CString(kManualBackupPrefix))) << error.ToStdString();
        WriteFileBytes(Databases() + QStringLiteral("rules.txt"), "new rules\n");
        WriteFileBytes(Databases() + QStringLiteral("added-later.txt"), "kept\n");
        const DatabaseRestoreOutcome outcome = RunDatabaseRestore(archive);
        ASSERT_TRUE(outcome.success) << outcome.error.ToStdString();
        // A killed process holds no connections. A parked one would still point at the files of
        // the folder that is about to be moved.
        CSqliteDatabase::CloseParkedConnections();

        const QString live = Data() + QStringLiteral("databases");
        const QString previous = Data() + QStringLiteral("restore-previous");
        // The two renames of the swap are done by hand, in its order: live to restore-previous,
        // then restore-staged to live.
        ASSERT_TRUE(QDir().rename(live, previous));
        // In the first round there is no live folder and the staged one is waiting. In the second
        // the restored files are live, but added-later.txt is still only in the old folder, and no
        // staged folder is left to show that work remains.
        if (bothRenamesDone) {
            ASSERT_TRUE(QDir().rename(Data() + QStringLiteral("restore-staged"), live));
        }

        CString message;
        ASSERT_TRUE(ApplyStagedDatabaseRestore(message)) << message.ToStdString();
        // The archived version must win over the newer one in the old folder, while
        // added-later.txt, which has no archived version, is carried over.
        EXPECT_EQ(ReadFileBytes(Databases() + QStringLiteral("rules.txt")), QByteArray("old rules\n"))
            << bothRenamesDone;
        EXPECT_EQ(ReadFileBytes(Databases() + QStringLiteral("added-later.txt")), QByteArray("kept\n"))
            << bothRenamesDone;
        EXPECT_EQ(CachedUids().size(), 3u) << bothRenamesDone;
        EXPECT_FALSE(QFileInfo::exists(previous)) << bothRenamesDone;
        EXPECT_FALSE(HasStagedDatabaseRestore()) << bothRenamesDone;
    }
}

TEST_F(DatabaseRestore, FailedPreRestoreBackupRestoresNothing)
{
    MakeZip(ArchivePath(), {{QStringLiteral("databases/settings.db.sqlite"), SqliteBytes(1)}});
    // The archive is good, but an empty databases folder makes the backup of the current files
    // fail, and the restore must stop there.
    QDir(Databases()).removeRecursively();
    QDir().mkpath(Databases());
    const DatabaseRestoreOutcome outcome = RunDatabaseRestore(CString(ArchivePath()));
    EXPECT_TRUE(outcome.preRestoreBackupFailed);
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(RestoreResultText(outcome),
              CString(L"Restore was canceled because the current databases could not be backed up first.\n\nThe "
                      L"selected backup folders do not contain any files."));
    ExpectNothingStaged();
}

TEST_F(DatabaseRestore, ArchivesTooLargeForTheLimitOrTheDiskStageNothing)
{
    // Two megabytes of one repeated byte pack into a very small archive, so the check has to use
    // the unpacked size and not the size of the zip file.
    MakeZip(ArchivePath(), {{QStringLiteral("databases/big.bin"), QByteArray(2 * 1024 * 1024, 'b')}});
    struct Row
    {
        const char* name;
        RestoreSizeLimits limits;
        const wchar_t* error;
    };
    // The second row replaces the free-space query with a fixed 3 MB. The archive needs 2 MB and
    // is still refused, so the restore asks for more room than the unpacked files alone take up.
    const Row rows[] = {
        {"past the ceiling",
         {1024 * 1024, {}},
         L"The backup was not restored because it unpacks to 2.0 MB, more than the restore limit of 1.0 MB allows."},
        {"past the free space",
         {64ULL << 30, [](const QString&) { return std::int64_t{3 * 1024 * 1024}; }},
         L"The backup was not restored because it unpacks to 2.0 MB, more than the 3.0 MB free on the disk allows."},
    };
    for (const Row& row : rows) {
        CString error;
        EXPECT_FALSE(RestoreDatabaseBackup(CString(ArchivePath()), error, row.limits)) << row.name;
        EXPECT_EQ(error, CString(row.error)) << row.name;
        ExpectNothingStaged();
    }
    CString error;
    // The same archive passes with the default limits, so the refusals above came from the limits
    // and not from its content.
    EXPECT_TRUE(RestoreDatabaseBackup(CString(ArchivePath()), error)) << error.ToStdString();
}

TEST_F(DatabaseRestore, PasswordsSealedWithAnotherKeyAreNamedBeforeTheRestore)
{
    // Sealed with this machine's present key, which still opens it at the first check below.
    CString sealed;
    CString error;
    ASSERT_TRUE(ProtectSecret(CString(L"hunter2"), sealed, error)) << error.ToStdString();
    const QString path = TestFolders::Root() + QStringLiteral("/settings.db.sqlite");
    {
        // The inner block ends the statement and the connection before the file is read into the
        // archive.
        CSqliteDatabase db;
        ASSERT_TRUE(db.Open(CString(path), 1000, false, error)) << error.ToStdString();
        ASSERT_TRUE(db.Exec("CREATE TABLE email_accounts(id INTEGER, encrypted_password TEXT);", error));
        CSqliteStatement insert = db.Prepare("INSERT INTO email_accounts VALUES (1, ?);", error);
        insert.BindText(1, sealed);
        ASSERT_TRUE(insert.Run(error)) << error.ToStdString();
    }
    MakeZip(ArchivePath(), {{QStringLiteral("databases/settings.db.sqlite"), ReadFileBytes(path)}});
    EXPECT_TRUE(DescribeBackupSecretsLoss(CString(ArchivePath())).IsEmpty()) << "this machine's own backup";

    // Another machine: another key, under which the archive's password is noise.
    ASSERT_TRUE(ReplaceSecretKey(error)) << error.ToStdString();
    EXPECT_EQ(DescribeBackupSecretsLoss(CString(ArchivePath())),
              CString(L"The backup holds passwords that were stored on another computer or by another user and "
                      L"that this computer's secret key cannot open: restore it anyway, knowing that every stored "
                      L"password must then be entered again?"));
    // Looking into the archive must not leave its TVK-* working folder in the data folder.
    EXPECT_TRUE(QDir(Data()).entryList({QStringLiteral("TVK-*")}, QDir::Dirs | QDir::Hidden).isEmpty());
}
