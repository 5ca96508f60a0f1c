// Database backup benchmark: backs up a data folder of message caches into a
// ZIP archive and restores it up to the swap, against the tools a user would
// script by hand: "sqlite3 .backup" of each database plus "zip -r", and
// "unzip" plus "sqlite3 PRAGMA quick_check" of each database.
//
//   backup_benchmark [megabytes, default 1024] [--dir PATH]
//
// Without --dir the caches are made here through the cache's own calls, with
// generated mail text, until the databases folder holds the size asked for.
// --dir PATH uses the data folder a "cache_benchmark N --cache-only --dir
// PATH" run left behind (PATH/localappdata/TavmoraOrganizer).

#include "core/AppFolders.h"
#include "core/DatabaseBackup.h"
#include "mail/backend/MessageCache.h"
#include "platform/Sqlite.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

// Tells SQLite's side files from the data files by the end of the name. They are not databases to
// open or copy on their own: SQLite reads a log itself when its database is opened.
bool IsSide(const QString& name)
{
    return name.endsWith(QLatin1String("-wal")) || name.endsWith(QLatin1String("-shm"))
           || name.endsWith(QLatin1String("-journal"));
}

// Decides by content, not by file extension: a SQLite file starts with these 15 characters and a
// zero byte. The explicit length of 16 keeps that zero in the comparison. A file that can't be
// opened, is empty or is shorter than 16 bytes compares unequal and counts as an ordinary file.
bool IsDatabase(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.read(16) == QByteArray("SQLite format 3\0", 16);
}

// Sums the sizes of all files below the folder, hidden ones and write-ahead logs included, so rows
// that are still only in a log count towards the size too. A folder without files gives 0.
qint64 FolderBytes(const QString& folder)
{
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

// Runs a peer tool to its end and reports whether it succeeded. A program that can't be started,
// that crashes or that returns a code other than 0 gives false.
bool Run(const QString& program, const QStringList& arguments, const QString& workingFolder = QString())
{
    QProcess process;
    if (!workingFolder.isEmpty())
        process.setWorkingDirectory(workingFolder);
    // The tool's error text goes straight to this program's stderr, while its normal output stays
    // in the process object and doesn't mix with the result table.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    // -1 waits without a time limit, since a large archive can take longer than the default of 30
    // seconds.
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed\n", program.toLocal8Bit().constData());
        return false;
    }
    return true;
}

// Mail text of a few hundred words from a Zipf-like vocabulary, so the
// databases compress as real mail does.
struct Words
{
    // The fixed seed makes repeated runs draw the same vocabulary, texts and lengths, so their
    // figures can be compared.
    std::mt19937 random{20240501};
    std::vector<std::string> vocabulary;
    Words()
    {
        // The upper bound of the distribution below, 19, is the last index of these 20 syllables;
        // change both together.
        static const char* syllables[] = {"ka",  "lo",  "mi",  "ter", "son", "var", "den", "pra", "lu", "gen",
                                          "tor", "sel", "mar", "qui", "dro", "fel", "bas", "nor", "vi", "zem"};
        std::uniform_int_distribution<int> s(0, 19);
        std::uniform_int_distribution<int> n(1, 4);
        // Each entry joins one to four syllables, such as "ka" or "terlomi". The same word can
        // turn up more than once.
        for (int i = 0; i < 20000; ++i) {
            std::string w;
            for (int k = n(random); k > 0; --k)
                w += syllables[s(random)];
            vocabulary.push_back(w);
        }
    }
    std::string Text(int count)
    {
        // Small indexes are drawn most often: with 0.002 the mean index is 499, so a few hundred
        // words make up much of the text and the rest of the 20000 are rare. The modulo below
        // folds the few draws past the end back into the vocabulary.
        std::geometric_distribution<int> pick(0.002);
        std::string text;
        for (int i = 0; i < count; ++i) {
            text += vocabulary[static_cast<std::size_t>(pick(random)) % vocabulary.size()];
            // Every 15th word (i = 14, 29, ...) ends a sentence and a line. A six-word subject
            // therefore never gets a full stop or a line break, just a trailing space.
            text += (i % 15 == 14) ? ".\n" : " ";
        }
        return text;
    }
};

// Stores count messages and advances the caller's uid, so the next batch can go on from there
// without reusing a number. It stops at the first failure.
bool StoreBatch(Words& words, int& uid, int count)
{
    std::uniform_int_distribution<int> length(60, 400);
    CString error;
    for (int i = 0; i < count; ++i) {
        ++uid;
        // Spreads the messages over accounts 1 to 3 and two folders. UID 15 goes to account 1,
        // Archive; UID 16 goes to account 2, INBOX.
        const int account = 1 + uid % 3;
        const CString folder = (uid % 5 == 0) ? CString(L"Archive") : CString(L"INBOX");
        ImapMailMessage header;
        header.uid = CString(std::to_string(uid));
        header.sender = CString(L"Anna Smith <anna.smith@domain.example>");
        header.recipients = CString(L"Bench User <bench@example.org>");
        header.subject = CString(words.Text(6));
        header.date = CString(L"2024-03-07 10:00:00");
        const ImapMailBody body{CString(words.Text(length(words.random))), 0};
        int inserted = 0;
        // The header goes first and the body follows under the same account, folder and UID. When
        // the header fails, the body is not tried.
        if (!StoreCachedMessageHeader(account, folder, header, &inserted, error)
            || !StoreCachedMessageBody(account, folder, header.uid, body, error)) {
            std::fprintf(stderr, "store failed: %s\n", error.ToStdString().c_str());
            return false;
        }
    }
    return true;
}

// Seeds each cache through the cache's own calls, then grows the caches by
// copying their rows (with new UIDs, the full-text index kept by the
// cache's triggers) until the folder has the size asked for; a last batch
// through the cache's calls leaves rows in the logs, as a running program does.
bool Generate(qint64 targetBytes)
{
    Words words;
    int uid = 0;
    QElapsedTimer timer;
    timer.start();
    if (!StoreBatch(words, uid, 2000))
        return false;
    // Ends the connections the seeding left parked before the files are listed and opened directly
    // below.
    CSqliteDatabase::CloseParkedConnections();
    const QString databases = GetDatabasesFolder().q();
    QStringList caches;
    QDirIterator it(databases, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!IsSide(it.fileName()) && IsDatabase(path))
            caches << path;
    }
    // Each round copies rows of a table into the same table, so it can at most double it. That is
    // why the size is measured again and the loop repeated until the target is reached.
    for (int round = 1; FolderBytes(databases) < targetBytes; ++round) {
        // Estimates the missing rows from the average so far. With 2000 rows in 8 MB a row takes
        // about 4 KB, so a target of 1024 MB asks for roughly 254000 more, shared evenly among the
        // caches. The added 1 keeps the divisor above zero.
        const double perRow = static_cast<double>(FolderBytes(databases)) / (uid + 1);
        const qint64 wanted = static_cast<qint64>((targetBytes - FolderBytes(databases)) / perRow) + 1;
        for (const QString& cache : caches) {
            CSqliteDatabase db;
            CString error;
            if (!db.Open(CString(cache), 10000, true, error))
                return false;
            QStringList columns;
            QStringList values;
            // The column list is read from the table itself, so the copy carries every column
            // without naming them here.
            CSqliteStatement info = db.Prepare("PRAGMA table_info(folder_messages)", error);
            info.ForEachRow(error, [&](const CSqliteStatement& row) {
                const QString name = row.ColumnText(1).q();
                // Leaves out id so that a copy doesn't bring along the id of its source row.
                if (name == QLatin1String("id"))
                    return;
                columns << name;
                // The round number is appended to the UID to keep copies apart: in round 2, "17"
                // becomes "17.2" and the earlier copy "17.1" becomes "17.1.2".
                values << (name == QLatin1String("uid") ? QStringLiteral("uid || '.%1'").arg(round) : name);
            });
            // One transaction per cache and round avoids a commit for each row. OR IGNORE passes
            // over a row that would break a uniqueness rule, and the limit is at least 1 so that a
            // small remainder still makes progress.
            const QString sql = QStringLiteral("BEGIN; INSERT OR IGNORE INTO folder_messages(%1) SELECT %2 FROM "
                                               "folder_messages LIMIT %3; COMMIT;")
                                    .arg(columns.join(u','), values.join(u','))
                                    .arg(std::max<qint64>(1, wanted / caches.size()));
            if (!db.Exec(CString(sql), error)) {
                std::fprintf(stderr, "grow failed: %s\n", error.ToStdString().c_str());
                return false;
            }
        }
        // From here uid holds the number of rows in all caches, which the next round needs for its
        // average.
        uid = 0;
        for (const QString& cache : caches) {
            CSqliteDatabase db;
            CString error;
            if (!db.OpenReadOnly(CString(cache), 10000, error))
                return false;
            CSqliteStatement count = db.Prepare("SELECT count(*) FROM folder_messages", error);
            count.ForEachRow(error, [&uid](const CSqliteStatement& row) { uid += row.ColumnInt(0); });
        }
        std::printf("  %d messages, %.0f MB (%.0f s)\n", uid, FolderBytes(databases) / 1048576.0,
                    timer.elapsed() / 1000.0);
        std::fflush(stdout);
    }
    // Starts the last batch far above the seeded UIDs 1 to 2000; the copies can't clash with it
    // either, as theirs contain a dot.
    int more = uid + 1000000;
    if (!StoreBatch(words, more, 200))
        return false;
    // Adds a file that is not a database, so that both backups also have a plain file to carry.
    QFile rules(databases + QStringLiteral("rules.txt"));
    return rules.open(QIODevice::WriteOnly) && rules.write("rule\n") == 5;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qint64 megabytes = 1024;
    QString kept;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--dir" && i + 1 < argc)
            kept = QString::fromLocal8Bit(argv[++i]);
        else
            megabytes = std::max(1, std::atoi(argv[i]));
    }
    // Needed with --dir as well, because the peer's copies, archive and extracted files go here.
    // The folder is removed when main returns.
    QTemporaryDir temp;
    if (!temp.isValid())
        return 1;
    const QString root = kept.isEmpty() ? temp.path() : QDir(kept).absolutePath();
    // Must be set before the first call that asks for a program folder, which is
    // GetDatabasesFolder below.
    qputenv("LOCALAPPDATA", (root + QStringLiteral("/localappdata")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toUtf8());
    qputenv("HOME", root.toUtf8());
    const QString databases = GetDatabasesFolder().q();
    if (kept.isEmpty()) {
        std::printf("Generating %lld MB of message caches...\n", static_cast<long long>(megabytes));
        if (!Generate(megabytes * 1048576))
            return 1;
    }
    // As a running program leaves them: the caches' connections parked,
    // their last rows in the logs.
    const double folderMb = FolderBytes(databases) / 1048576.0;
    std::printf("Databases folder: %.0f MB\n", folderMb);

    // The timer is restarted for each of the four measurements. zipPath is filled in by the backup
    // and names the archive that the restore reads later.
    QElapsedTimer timer;
    CString zipPath;
    CString error;
    timer.start();
    if (!CreateDatabaseBackupZip(zipPath, error, CString(kManualBackupPrefix))) {
        std::fprintf(stderr, "backup failed: %s\n", error.ToStdString().c_str());
        return 1;
    }
    const double ourBackup = timer.elapsed() / 1000.0;
    const double zipMb = QFileInfo(zipPath.q()).size() / 1048576.0;

    // The peer pipeline: sqlite3 .backup of each database, the other files
    // copied, zip -r of the whole.
    const QString peer = temp.path() + QStringLiteral("/peer");
    QDir().mkpath(peer + QStringLiteral("/databases"));
    timer.start();
    QDirIterator it(databases, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The shell's .backup reads through SQLite and so takes in rows that are still in the log;
        // copying the log as well would add a file that doesn't belong to the new database.
        if (IsSide(it.fileName()))
            continue;
        // Keeps the path below the databases folder, so files of the same name in different
        // subfolders don't overwrite each other.
        const QString target = peer + QStringLiteral("/databases/") + QDir(databases).relativeFilePath(path);
        QDir().mkpath(QFileInfo(target).path());
        if (IsDatabase(path)) {
            if (!Run(QStringLiteral("sqlite3"), {path, QStringLiteral(".backup '%1'").arg(target)}))
                return 1;
        } else if (!QFile::copy(path, target)) {
            return 1;
        }
    }
    // Run from the peer folder so that the entries have relative names starting with "databases".
    // The archive lies beside that folder, not in it, and so doesn't pack itself.
    if (!Run(QStringLiteral("zip"),
             {QStringLiteral("-r"), QStringLiteral("-q"), peer + QStringLiteral("/peer.zip"),
              QStringLiteral("databases")},
             peer))
        return 1;
    const double peerBackup = timer.elapsed() / 1000.0;
    const double peerZipMb = QFileInfo(peer + QStringLiteral("/peer.zip")).size() / 1048576.0;

    // Restore up to the swap: extract, check, stage, and the next start's
    // rename.
    timer.start();
    if (!RestoreDatabaseBackup(zipPath, error)) {
        std::fprintf(stderr, "restore failed: %s\n", error.ToStdString().c_str());
        return 1;
    }
    // Parked connections are closed before the swap, which renames the files they would hold open.
    CSqliteDatabase::CloseParkedConnections();
    CString message;
    if (!ApplyStagedDatabaseRestore(message)) {
        std::fprintf(stderr, "swap failed: %s\n", message.ToStdString().c_str());
        return 1;
    }
    const double ourRestore = timer.elapsed() / 1000.0;

    const QString out = temp.path() + QStringLiteral("/peer-out");
    timer.start();
    if (!Run(QStringLiteral("unzip"),
             {QStringLiteral("-q"), peer + QStringLiteral("/peer.zip"), QStringLiteral("-d"), out}))
        return 1;
    // Starts one shell for each extracted database, so the peer's time includes those process
    // starts.
    QDirIterator check(out, QDir::Files, QDirIterator::Subdirectories);
    while (check.hasNext()) {
        const QString path = check.next();
        if (IsDatabase(path) && !Run(QStringLiteral("sqlite3"), {path, QStringLiteral("PRAGMA quick_check")}))
            return 1;
    }
    const double peerRestore = timer.elapsed() / 1000.0;

    // All four rates divide the same folder size, measured before the backup, by the seconds
    // taken: 1024 MB in 8 s is 128 MB/s. They are rates of source data, not of archive bytes, and
    // so stay comparable when the archives differ in size.
    std::printf("\n%-44s %9s %9s %9s\n", "", "seconds", "MB/s", "zip MB");
    std::printf("%-44s %9.2f %9.1f %9.1f\n", "backup (online copy, libzip, read-back)", ourBackup, folderMb / ourBackup,
                zipMb);
    std::printf("%-44s %9.2f %9.1f %9.1f\n", "peer: sqlite3 .backup + zip -r", peerBackup, folderMb / peerBackup,
                peerZipMb);
    std::printf("%-44s %9.2f %9.1f\n", "restore to swap (extract, quick_check, swap)", ourRestore,
                folderMb / ourRestore);
    std::printf("%-44s %9.2f %9.1f\n", "peer: unzip + sqlite3 PRAGMA quick_check", peerRestore, folderMb / peerRestore);
    return 0;
}
