/*
 * Packs the databases folder into a zip, lists and prunes such archives, and restores one in two
 * stages. A backup copies each database through SQLite, archives the copies and reads the archive
 * back before it reports success. A restore unpacks and checks an archive in a temporary folder,
 * then renames the result to a staged folder. The live databases change only when
 * ApplyStagedDatabaseRestore swaps the folders, after it has closed the parked connections.
 * Results travel as outcome structs, which other functions turn into user messages and stored
 * settings.
 */
#include "core/DatabaseBackup.h"

#include "core/AppFolders.h"
#include "core/ApplicationDefaults.h"
#include "core/Journal.h"
#include "platform/DiskSpace.h"
#include "platform/SecretProtection.h"
#include "platform/Sqlite.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>

#include <sqlite3.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// These texts, with an underscore added, are repeated in BackupKindFromFileName and
// PruneAutomaticBackups. A prefix changed only here would make its archives show as plain "Backup"
// and, for the scheduled one, keep them from being pruned.
const wchar_t* const kManualBackupPrefix = L"manual_database_backup";
const wchar_t* const kScheduledBackupPrefix = L"database_backup";
const wchar_t* const kPreRestoreBackupPrefix = L"pre_restore_database_backup";

namespace {

constexpr std::uint32_t kOwnerOnlyFile = 0100600; // regular file, rw-------
constexpr int kBusyTimeoutMs = 10000;
// libzip deflates at its best, and slowest, level unless told otherwise; the
// fastest level keeps a daily backup of a large folder short, at some cost
// in archive size.
constexpr zip_uint32_t kDeflateLevel = 1;

// The log, shared-memory and rollback files belong to a live connection; a
// copy of one next to a restored database would be replayed into it.
bool IsSqliteSidecar(const QString& name)
{
    return name.endsWith(QLatin1String("-wal")) || name.endsWith(QLatin1String("-shm"))
           || name.endsWith(QLatin1String("-journal"));
}

// Decides by content, not by name. A SQLite 3 file starts with these 15 characters and a zero
// byte; the explicit length 16 keeps that zero in the comparison. A file shorter than 16 bytes, an
// empty one included, does not match and is archived as a plain file.
bool IsSqliteDatabaseFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return file.read(16) == QByteArray("SQLite format 3\0", 16);
}

QString ZipErrorText(zip_t* archive)
{
    return archive ? QString::fromUtf8(zip_strerror(archive)) : QString();
}

// For a failed zip_open, which gives a bare code and no archive handle to ask. Later errors are
// read from the handle by the other overload.
QString ZipErrorText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

// A consistent copy of one database through SQLite's online backup: what the
// log holds is part of the copy, and a writer meanwhile is waited for, not
// torn. The copy needs no durability of its own: it is archived and removed.
bool CopyDatabaseOnline(const QString& source, const QString& target, QString& error)
{
    sqlite3* from = nullptr;
    sqlite3* to = nullptr;
    // Closing a null handle does nothing, so this also works when the second database was never
    // opened. SQLite usually hands out a handle even when opening fails, and that one must be
    // closed too.
    auto closeBoth = [&]() {
        sqlite3_close_v2(from);
        sqlite3_close_v2(to);
    };
    const QByteArray sourcePath = QFile::encodeName(source);
    const QByteArray targetPath = QFile::encodeName(target);
    if (sqlite3_open_v2(sourcePath.constData(), &from, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK
        || sqlite3_open_v2(targetPath.constData(), &to,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr)
               != SQLITE_OK) {
        // The text comes from the connection that failed: from the source if it carries an error,
        // otherwise from the target. It is read before closeBoth, because the handle owns it.
        error = QString::fromUtf8(sqlite3_errmsg(from && sqlite3_errcode(from) != SQLITE_OK ? from : to));
        closeBoth();
        return false;
    }
    sqlite3_busy_timeout(from, kBusyTimeoutMs);
    sqlite3_exec(to, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);
    sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
    if (!backup) {
        error = QString::fromUtf8(sqlite3_errmsg(to));
        closeBoth();
        return false;
    }
    int rc = SQLITE_OK;
    int waits = 0;
    do {
        // The -1 asks for all remaining pages at once, so an undisturbed copy is done after one
        // step. Each busy or locked result but the last is followed by a 50 ms sleep; the 200th
        // ends the loop. That makes 199 sleeps, about 10 seconds, on top of the busy timeout of
        // the source connection.
        rc = sqlite3_backup_step(backup, -1);
        if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && ++waits < 200)
            sqlite3_sleep(50);
    } while (rc == SQLITE_OK || ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && waits < 200));
    // The backup object is finished before either connection is closed. rc keeps the result of the
    // last step, and only SQLITE_DONE means that every page was copied.
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) {
        error = QString::fromUtf8(sqlite3_errstr(rc));
        closeBoth();
        return false;
    }
    // The copy is read as a plain file from here: no log of its own.
    sqlite3_exec(to, "PRAGMA journal_mode=DELETE;", nullptr, nullptr, nullptr);
    // Only the target's close decides the result: the source was opened read-only and has nothing
    // left to write.
    const int closed = sqlite3_close_v2(to);
    to = nullptr;
    sqlite3_close_v2(from);
    if (closed != SQLITE_OK) {
        error = QStringLiteral("The database copy could not be closed.");
        return false;
    }
    return true;
}

// One file to archive: its name inside the zip, its path on disk, and whether it must be copied
// through SQLite first instead of being read directly.
struct ArchiveItem
{
    QString entryName;
    QString sourcePath;
    bool database = false;
};

// Every file below the databases folder, with its entry name relative to the
// data folder; symbolic links and SQLite's own side files are left out.
std::vector<ArchiveItem> CollectArchiveItems(const std::vector<BackupFolderEntry>& folders)
{
    std::vector<ArchiveItem> items;
    for (const auto& [parent, name] : folders) {
        // AddBackupFolder leaves the closing slash on the parent, so the two parts join without
        // another one.
        const QString root = parent.q() + name.q();
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info = it.fileInfo();
            if (info.isSymLink() || IsSqliteSidecar(info.fileName()))
                continue;
            ArchiveItem item;
            item.sourcePath = path;
            // For the root ".../databases", the file ".../databases/mail/a.sqlite" becomes
            // "databases/mail/a.sqlite". SafeEntryPath expects this leading folder name when the
            // archive is restored.
            item.entryName = name.q() + QLatin1Char('/') + QDir(root).relativeFilePath(path);
            item.database = IsSqliteDatabaseFile(path);
            items.push_back(std::move(item));
        }
    }
    // A directory scan has no promised order; sorting by entry name gives the archive a fixed one.
    std::sort(items.begin(), items.end(),
              [](const ArchiveItem& a, const ArchiveItem& b) { return a.entryName < b.entryName; });
    return items;
}

// Reads every entry back to its end, so a wrong checksum anywhere shows.
bool VerifyArchive(const QString& path, QString& error)
{
    int code = 0;
    // ZIP_CHECKCONS makes libzip compare the archive's directory with its entries while opening.
    // The data itself is only checked by the reading below.
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!archive) {
        error = ZipErrorText(code);
        return false;
    }
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    bool ok = count > 0;
    if (!ok)
        error = QStringLiteral("The archive holds no entry.");
    std::vector<char> buffer(1 << 16);
    for (zip_int64_t i = 0; ok && i < count; ++i) {
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (!file) {
            error = ZipErrorText(archive);
            ok = false;
            break;
        }
        zip_int64_t n = 0;
        // The data is thrown away. libzip compares the checksum when reading reaches the end of an
        // entry, and a mismatch shows as a negative n.
        while ((n = zip_fread(file, buffer.data(), buffer.size())) > 0) {
        }
        if (n < 0) {
            error = QString::fromUtf8(zip_file_strerror(file));
            ok = false;
        }
        zip_fclose(file);
    }
    // Nothing was changed, so the handle is discarded and not closed with a write.
    zip_discard(archive);
    return ok;
}

QString ExistingDataFolder()
{
    return GetDataFolder().q();
}

} // namespace

// An empty base gives the name alone, not "/name", which would point at the root folder.
CString JoinPath(const CString& base, const CString& name)
{
    if (base.IsEmpty() || base.q().endsWith(QLatin1Char('/')))
        return base + name;
    return base + L"/" + name;
}

// stat follows links, so a link to a folder counts as a folder. An empty path, a missing one and
// one that cannot be examined all give false.
bool IsExistingFolder(const CString& path)
{
    struct stat st
    {
    };
    return !path.IsEmpty() && ::stat(QFile::encodeName(path.q()).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

CString GetBackupFolder()
{
    return JoinPath(GetDataFolder(), CString(L"backup"));
}

// A failed mkpath is forgiven when the folder exists afterwards, as when another process created
// it between the first check and the call.
bool EnsureBackupFolder(const CString& folder, CString& error)
{
    // The archives hold mail and passwords in the clear: owner-only.
    if (!IsExistingFolder(folder) && !QDir().mkpath(folder.q()) && !IsExistingFolder(folder)) {
        error.Format(CString(L"Unable to create backup folder:\n%s"), folder);
        return false;
    }
    // Set on every call, so a folder that was already there with wider modes is narrowed as well.
    QFile::setPermissions(folder.q(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}

// An invalid time means the current one. The fields run from year to second and are padded with
// zeros, so names with the same prefix sort by their local time. Two calls with one prefix in the
// same second give the same name, which CreateDatabaseBackupZip then refuses to overwrite.
CString MakeBackupFileName(const CString& prefix, const QDateTime& localTime)
{
    const QDateTime t = localTime.isValid() ? localTime.toLocalTime() : QDateTime::currentDateTime();
    return CString::Formatted(CString(L"%s_%04d_%02d_%02d_%02d_%02d_%02d.zip"), prefix, t.date().year(),
                              t.date().month(), t.date().day(), t.time().hour(), t.time().minute(), t.time().second());
}

// Only the start of the name is compared, so the "database_backup_" inside the two longer prefixes
// does not make those archives automatic ones. A zip with another name is still listed, as
// "Backup".
CString BackupKindFromFileName(const CString& fileName)
{
    const QString& name = fileName.q();
    if (name.startsWith(QLatin1String("pre_restore_database_backup_"), Qt::CaseInsensitive))
        return CString(L"Pre-restore");
    if (name.startsWith(QLatin1String("manual_database_backup_"), Qt::CaseInsensitive))
        return CString(L"Manual");
    if (name.startsWith(QLatin1String("database_backup_"), Qt::CaseInsensitive))
        return CString(L"Automatic");
    return CString(L"Backup");
}

// The unit is the largest one that the size reaches: 1023 gives "1023 bytes", 1024 gives "1.0 KB",
// 1536 gives "1.5 KB" and 1572864 gives "1.5 MB".
CString FormatBackupSize(std::uint64_t bytes)
{
    constexpr double kKb = 1024.0;
    if (bytes >= (1ULL << 30))
        return CString::Formatted(CString(L"%.1f GB"), static_cast<double>(bytes) / (kKb * kKb * kKb));
    if (bytes >= (1ULL << 20))
        return CString::Formatted(CString(L"%.1f MB"), static_cast<double>(bytes) / (kKb * kKb));
    if (bytes < 1024)
        return CString::Formatted(CString(L"%I64u bytes"), bytes);
    return CString::Formatted(CString(L"%.1f KB"), static_cast<double>(bytes) / kKb);
}

// Splits a folder path into its parent, with the closing slash, and its last name:
// "/data/databases/" becomes "/data/" and "databases". False means that nothing was added, because
// the folder is missing, has no parent part or is in the list already.
bool AddBackupFolder(std::vector<BackupFolderEntry>& folders, const CString& folderPath)
{
    QString path = folderPath.q();
    // Without this, a closing slash would leave the name after the last slash empty. The path "/"
    // shrinks to nothing and is turned down by the folder check.
    while (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\')))
        path.chop(1);
    if (!IsExistingFolder(CString(path)))
        return false;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return false;
    const CString parent(path.left(slash + 1));
    const CString name(path.mid(slash + 1));
    for (const auto& [p, n] : folders)
        if (p.CompareNoCase(parent) == 0 && n.CompareNoCase(name) == 0)
            return false;
    folders.emplace_back(parent, name);
    return true;
}

// The path is emptied first and filled only after the archive has been verified, so a caller that
// gets a path has a complete archive. On each failure the error holds a text for the user.
bool CreateDatabaseBackupZip(CString& path, CString& error, const CString& prefix)
{
    path.Empty();
    error.Empty();
    std::vector<BackupFolderEntry> folders;
    if (!AddBackupFolder(folders, GetDatabasesFolder())) {
        error = CString(L"No database folder was found to back up.");
        return false;
    }
    const CString backupFolder = GetBackupFolder();
    if (!EnsureBackupFolder(backupFolder, error))
        return false;

    const std::vector<ArchiveItem> items = CollectArchiveItems(folders);
    if (items.empty()) {
        error = CString(L"The selected backup folders do not contain any files.");
        return false;
    }
    const CString target = JoinPath(backupFolder, MakeBackupFileName(prefix));

    // The online copies live in a private folder beside the archives until
    // the archive is written.
    QTemporaryDir copies(backupFolder.q() + QStringLiteral("/.backup-XXXXXX"));
    // The folder and the copies in it are removed when this object goes out of scope, on every
    // return. It has to outlive zip_close, which is what reads the copies.
    if (!copies.isValid()) {
        error.Format(CString(L"Unable to create backup zip:\n%s\n\n%s"), target, copies.errorString());
        return false;
    }

    int code = 0;
    // ZIP_EXCL makes this fail when the name is taken, so an existing archive is never replaced.
    // libzip writes the target only in zip_close; until then a failure needs just zip_discard,
    // with no file to remove.
    zip_t* archive = zip_open(QFile::encodeName(target.q()).constData(), ZIP_CREATE | ZIP_EXCL, &code);
    if (!archive) {
        error.Format(CString(L"Unable to create backup zip:\n%s\n\n%s"), target, ZipErrorText(code));
        return false;
    }
    int copyNumber = 0;
    for (const ArchiveItem& item : items) {
        QString source = item.sourcePath;
        QString copyError;
        if (item.database) {
            // Copies are named 1, 2, 3 and so on: databases with equal names in different
            // subfolders cannot collide, and no subfolders have to be made.
            source = copies.filePath(QString::number(++copyNumber));
            if (!CopyDatabaseOnline(item.sourcePath, source, copyError)) {
                zip_discard(archive);
                error.Format(CString(L"Unable to add %s to the backup from:\n%s\n\n%s"), item.entryName,
                             folders.front().first, copyError);
                return false;
            }
        }
        // This only notes the path; the content is read in zip_close. Offset 0 and length -1 stand
        // for the whole file.
        zip_source_t* src = zip_source_file(archive, QFile::encodeName(source).constData(), 0, -1);
        const zip_int64_t index =
            src ? zip_file_add(archive, item.entryName.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8) : -1;
        // A successful zip_file_add takes over the source, and the archive frees it later. After a
        // failure it still belongs to this function and is freed here. The error text is fetched
        // first, while the archive handle still exists.
        if (index < 0) {
            const QString zipError = ZipErrorText(archive);
            if (src)
                zip_source_free(src);
            zip_discard(archive);
            error.Format(CString(L"Unable to add %s to the backup from:\n%s\n\n%s"), item.entryName,
                         folders.front().first, zipError);
            return false;
        }
        // Zip keeps the Unix mode in the upper 16 bits of the external attributes, hence the
        // shift. IsSymbolicLinkEntry reads the same half back.
        zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         kOwnerOnlyFile << 16);
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, kDeflateLevel);
    }
    // All reading, compressing and writing happens in this call, so a full disk or an unreadable
    // source shows up here. A failed close leaves the handle open: its error is read, then it is
    // discarded, and a target file that may be there is removed.
    if (zip_close(archive) != 0) {
        error.Format(CString(L"Unable to write backup zip:\n%s\n\n%s"), target, ZipErrorText(archive));
        zip_discard(archive);
        QFile::remove(target.q());
        return false;
    }
    QFile::setPermissions(target.q(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    QString verifyError;
    // An archive that cannot be read back is deleted, so it neither appears in the list of backups
    // nor takes the place of an older automatic one when pruning.
    if (!VerifyArchive(target.q(), verifyError)) {
        error.Format(CString(L"The backup archive was written but could not be verified:\n%s\n\n%s"), target,
                     verifyError);
        QFile::remove(target.q());
        return false;
    }
    path = target;
    return true;
}

void ListDatabaseBackups(std::vector<DatabaseBackupFile>& backups)
{
    backups.clear();
    const CString folder = GetBackupFolder();
    if (!IsExistingFolder(folder))
        return;
    // The files come unsorted because the order is made below from the modification times. Any zip
    // in the folder is taken, whatever its name.
    const QFileInfoList files =
        QDir(folder.q()).entryInfoList({QStringLiteral("*.zip")}, QDir::Files | QDir::Hidden, QDir::NoSort);
    for (const QFileInfo& info : files) {
        DatabaseBackupFile file;
        file.path = CString(info.absoluteFilePath());
        file.fileName = CString(info.fileName());
        struct stat st
        {
        };
        // A file that disappears between the listing and this call stays in the list. The fallback
        // time puts it behind archives with an ordinary date.
        if (::stat(QFile::encodeName(info.absoluteFilePath()).constData(), &st) == 0) {
            file.size = static_cast<std::uint64_t>(st.st_size);
            file.modified = static_cast<std::int64_t>(st.st_mtime);
        } else {
            // 1970-01-01 00:00:00 local time
            file.modified = QDateTime(QDate(1970, 1, 1), QTime(0, 0)).toSecsSinceEpoch();
        }
        file.kind = BackupKindFromFileName(file.fileName);
        const QString when = QDateTime::fromSecsSinceEpoch(file.modified).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        file.listText.Format(CString(L"%s    %s    %s    %s"), file.kind, when, FormatBackupSize(file.size),
                             file.fileName);
        backups.push_back(std::move(file));
    }
    // Newest first; PruneAutomaticBackups relies on this order. Files with equal times keep the
    // order in which they were listed.
    std::stable_sort(backups.begin(), backups.end(),
                     [](const DatabaseBackupFile& a, const DatabaseBackupFile& b) { return a.modified > b.modified; });
}

void PruneAutomaticBackups()
{
    std::vector<DatabaseBackupFile> backups;
    ListDatabaseBackups(backups);
    int automatic = 0;
    // The list runs from new to old, so counting keeps the newest ones: with a limit of 3, the
    // fourth automatic archive and those after it are removed. Manual and pre-restore archives are
    // neither counted nor deleted.
    for (const DatabaseBackupFile& file : backups) {
        if (!file.fileName.q().startsWith(QLatin1String("database_backup_"), Qt::CaseInsensitive))
            continue;
        if (++automatic > kKeptAutomaticBackups)
            QFile::remove(file.path.q());
    }
}

// Any text that does not give a real local time counts as no backup, so a damaged setting leads to
// one backup more, not to none at all.
bool IsScheduledBackupDue(const CString& lastBackupTime, const QDateTime& now)
{
    const QString text = lastBackupTime.q().trimmed();
    if (text.isEmpty())
        return true;
    // Six numbers as "%d-%d-%d %d:%d:%d" reads them.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\s*([+-]?\d+)-\s*([+-]?\d+)-\s*([+-]?\d+)\s*([+-]?\d+):\s*([+-]?\d+):\s*([+-]?\d+))"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return true;
    int v[6] = {};
    for (int i = 0; i < 6; ++i) {
        bool ok = false;
        // The pattern accepts any number of digits; a value too large for an int fails here and
        // makes the backup due.
        v[i] = m.captured(i + 1).toInt(&ok);
        if (!ok)
            return true;
    }
    // A time the program never writes (month 13, hour 25, a skipped hour)
    // counts as no backup.
    const QDate date(v[0], v[1], v[2]);
    const QTime time(v[3], v[4], v[5]);
    if (!date.isValid() || !time.isValid())
        return true;
    // QDateTime can move a time that a clock change skips to a nearby valid one. Comparing the
    // date and time with the parts that went in reveals such a move.
    const QDateTime last(date, time, Qt::LocalTime);
    if (!last.isValid() || last.time() != time || last.date() != date)
        return true;
    // A difference of exactly kScheduledBackupSeconds is already due.
    return last.secsTo(now) >= kScheduledBackupSeconds;
}

CString FormatLastBackupTime(const QDateTime& localTime)
{
    return CString(localTime.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

// Pruning runs only after a new archive was verified, so a series of failing backups never costs
// an older one. It follows backups of every kind but deletes automatic ones only. The finishing
// time is set after a failure as well.
DatabaseBackupOutcome RunDatabaseBackup(const CString& prefix)
{
    DatabaseBackupOutcome outcome;
    outcome.prefix = prefix;
    outcome.success = CreateDatabaseBackupZip(outcome.path, outcome.error, prefix);
    if (outcome.success)
        PruneAutomaticBackups();
    outcome.finishedAt = FormatLastBackupTime(QDateTime::currentDateTime());
    return outcome;
}

// After a failure the path still names the last good archive, while status and time describe the
// failed attempt. IsScheduledBackupDue, given that time, then waits a full interval before the
// next try.
void RecordBackupOutcome(CApplicationDefaults& defaults, const DatabaseBackupOutcome& outcome)
{
    if (outcome.success) {
        defaults.m_lastBackupPath = outcome.path;
        defaults.m_lastBackupStatus = CString(L"OK");
    } else {
        defaults.m_lastBackupStatus = CString(L"Failed: ") + outcome.error;
    }
    defaults.m_lastBackupTime =
        outcome.finishedAt.IsEmpty() ? FormatLastBackupTime(QDateTime::currentDateTime()) : outcome.finishedAt;
    defaults.Save();
}

// --- Restore ----------------------------------------------------------------

namespace {

// An entry's place below the staging folder, or empty when the entry must
// not be extracted: absolute names, "." or ".." steps, and anything outside
// the two folders a backup holds.
QString SafeEntryPath(const QString& rawName, QString& topFolder)
{
    QString name = rawName;
    // Done before any check, so that a step written as "..\" is recognised just like "../".
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    topFolder.clear();
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')))
        return {};
    QStringList parts = name.split(QLatin1Char('/'));
    if (parts.size() > 1 && parts.last().isEmpty())
        parts.removeLast(); // a folder entry
    // An empty part comes from a doubled slash, as in "databases//a"; the single empty part of a
    // closing slash is already gone.
    for (const QString& part : parts)
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..") || part.contains(QChar(0)))
            return {};
    if (parts.front() != QLatin1String("databases") && parts.front() != QLatin1String("Database"))
        return {};
    // Set only after all checks, so callers tell a refused name by an empty topFolder, not by an
    // empty result. "databases/mail/a.sqlite" gives "databases" and "mail/a.sqlite"; "databases/"
    // gives "databases" and an empty path; "databases/../a" leaves both empty.
    topFolder = parts.front();
    parts.removeFirst();
    return parts.join(QLatin1Char('/'));
}

bool IsSymbolicLinkEntry(zip_t* archive, zip_uint64_t index)
{
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0)
        return false;
    // The upper half of the attributes is a Unix mode only when the entry says it was made on
    // Unix. Other entries, and those whose attributes cannot be read, count as no link.
    return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// The size the archive declares for an entry; 0 when it gives none.
std::uint64_t DeclaredEntrySize(zip_t* archive, zip_uint64_t index)
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    // ExtractEntry stops at the first byte beyond the declared size, so an entry that declares
    // none can only be extracted when it is empty.
    if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
        return 0;
    return stat.size;
}

// Writes one entry to the target and creates the folders above it. A failure can leave a partly
// written file behind; both callers extract into a temporary folder that is removed with
// everything in it.
bool ExtractEntry(zip_t* archive, zip_uint64_t index, const QString& target, QString& error)
{
    const std::uint64_t declared = DeclaredEntrySize(archive, index);
    std::uint64_t extracted = 0;
    if (!QDir().mkpath(QFileInfo(target).path())) {
        error = QStringLiteral("A folder could not be created.");
        return false;
    }
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (!file) {
        error = ZipErrorText(archive);
        return false;
    }
    // O_TRUNC lets a later entry replace an earlier one of the same name, which the restore needs
    // for its second list. O_NOFOLLOW makes the open fail when the target itself is a link.
    const int fd =
        ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        zip_fclose(file);
        return false;
    }
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    zip_int64_t n = 0;
    while (ok && (n = zip_fread(file, buffer.data(), buffer.size())) > 0) {
        // The sizes were checked against the disk before; an entry that
        // holds more than it says is not written past that.
        extracted += static_cast<std::uint64_t>(n);
        if (extracted > declared) {
            error = QStringLiteral("An entry holds more data than the archive declares.");
            ok = false;
            break;
        }
        const char* p = buffer.data();
        zip_int64_t left = n;
        // write may take fewer bytes than offered, so the rest is offered again from where it
        // stopped. A call interrupted by a signal is simply repeated.
        while (left > 0) {
            const ssize_t written = ::write(fd, p, static_cast<std::size_t>(left));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                error = QString::fromLocal8Bit(std::strerror(errno));
                ok = false;
                break;
            }
            p += written;
            left -= written;
        }
    }
    // A negative count is a read error, a wrong checksum at the end of the entry included.
    if (ok && n < 0) {
        error = QString::fromUtf8(zip_file_strerror(file));
        ok = false;
    }
    zip_fclose(file);
    // Closing can report a write error that was held back until now. It is used only when nothing
    // failed earlier, so the first cause stays in the message.
    if (::close(fd) != 0 && ok) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        ok = false;
    }
    return ok;
}

// Opens the extracted database (which brings an archived log into it),
// checks it and leaves it as one plain file.
bool CheckStagedDatabase(const QString& path, QString& error)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr)
        != SQLITE_OK) {
        error = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_close_v2(db);
        return false;
    }
    QString result;
    sqlite3_stmt* stmt = nullptr;
    // quick_check returns the single row "ok" for a sound database and otherwise a row for each
    // problem, which are joined into one text. Only a result of exactly "ok" passes below.
    int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &stmt, nullptr);
    while (rc == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        if (!result.isEmpty())
            result += QLatin1Char('\n');
        result += QString::fromUtf8(text ? text : "");
    }
    // An error while stepping ends the loop just as the last row does, so the connection's error
    // code tells the two apart. It is read before the statement is finalized.
    if (rc != SQLITE_OK || (stmt && sqlite3_errcode(db) != SQLITE_OK && sqlite3_errcode(db) != SQLITE_DONE))
        result = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    const bool ok = result == QLatin1String("ok");
    // TRUNCATE moves the log's pages into the database file and cuts the log to zero length. After
    // that the side files removed below hold nothing the database needs.
    if (ok)
        sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
    for (const char* suffix : {"-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
    if (!ok)
        error = result.isEmpty() ? QStringLiteral("The database could not be read.") : result;
    return ok;
}

// The data folder must end with a slash: "/data/" gives "/data/restore-staged".
QString StagedFolderPath(const QString& dataFolder)
{
    return dataFolder + QStringLiteral("restore-staged");
}

} // namespace

CString GetStagedRestoreFolder()
{
    return CString(StagedFolderPath(ExistingDataFolder()));
}

// The existence of the folder is the whole state. RestoreDatabaseBackup makes it with one rename
// after all checks, so a staged folder means a complete restore that waits to be applied.
bool HasStagedDatabaseRestore()
{
    return IsExistingFolder(GetStagedRestoreFolder());
}

// Prepares a restore without touching the live databases. The order is: check all names, check the
// sizes, extract, check each database, and rename the result to the staged folder. On any early
// return the temporary folder disappears with what was unpacked.
bool RestoreDatabaseBackup(const CString& zipPath, CString& error, const RestoreSizeLimits& limits)
{
    error.Empty();
    if (!QFileInfo(zipPath.q()).isFile()) {
        error.Format(CString(L"The selected backup file was not found:\n%s"), zipPath);
        return false;
    }
    const QString data = ExistingDataFolder();
    // A private folder on the same file system, so staging is one rename.
    QTemporaryDir temp(data + QStringLiteral("TVR-XXXXXX"));
    if (!temp.isValid()) {
        error.Format(CString(L"Unable to create temporary restore folder:\n%s"), CString(data + QStringLiteral("TVR")));
        return false;
    }
    const QString staging = temp.filePath(QStringLiteral("databases"));

    int code = 0;
    zip_t* archive = zip_open(QFile::encodeName(zipPath.q()).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!archive) {
        error.Format(CString(L"Unable to open backup zip:\n%s\n\n%s"), zipPath, ZipErrorText(code));
        return false;
    }
    struct Entry
    {
        zip_uint64_t index;
        QString relative;
        bool folder;
    };
    std::vector<Entry> databases;
    std::vector<Entry> legacy;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    bool anyInFolders = false;
    QString unsafe;
    // This pass only sorts the entries and writes nothing. A single refused entry turns the whole
    // archive down later; the first such name is kept for the message.
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* rawName = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
        const QString name = QString::fromUtf8(rawName ? rawName : "");
        QString top;
        const QString relative = SafeEntryPath(name, top);
        if (!top.isEmpty())
            anyInFolders = true;
        if (top.isEmpty() || IsSymbolicLinkEntry(archive, index)) {
            if (unsafe.isEmpty())
                unsafe = name;
            continue;
        }
        // An empty relative path is the top folder itself; other folder entries are known by their
        // closing slash.
        const bool folder = relative.isEmpty() || name.endsWith(QLatin1Char('/'));
        (top == QLatin1String("databases") ? databases : legacy).push_back(Entry{index, relative, folder});
    }
    // Tested before the refused names, so an unrelated zip is reported as lacking the folders and
    // not because of its first entry.
    if (!anyInFolders) {
        zip_discard(archive);
        error = CString(L"The selected backup does not contain a databases or Database folder.");
        return false;
    }
    if (!unsafe.isEmpty()) {
        zip_discard(archive);
        error.Format(CString(L"The backup archive holds an entry that cannot be restored safely:\n%s"), unsafe);
        return false;
    }

    // Every byte the archive would unpack is counted before the first is
    // written: a huge entry must not fill the disk the live data is on.
    std::uint64_t declared = 0;
    for (const std::vector<Entry>* list : {&databases, &legacy})
        for (const Entry& entry : *list)
            if (!entry.folder)
                declared += DeclaredEntrySize(archive, entry.index);
    const std::int64_t free = limits.freeBytes ? limits.freeBytes(data) : FreeBytesAt(data);
    // The staged copy and the databases it replaces live side by side until
    // the next start, and the disk must keep room for the program's work.
    const std::uint64_t needed = declared + declared / 10 + static_cast<std::uint64_t>(kFullDiskFreeBytes);
    // With 1000 MB declared, 1100 MB plus kFullDiskFreeBytes must be free. A negative free value
    // means that the space is unknown and skips the disk test, while the ceiling still applies.
    // When both limits are broken, the message names the ceiling.
    if (declared > limits.ceilingBytes || (free >= 0 && needed > static_cast<std::uint64_t>(free))) {
        zip_discard(archive);
        error.Format(
            CString(L"The backup was not restored because it unpacks to %s, more than %s allows."),
            FormatBackupSize(declared),
            declared > limits.ceilingBytes
                ? CString::Formatted(CString(L"the restore limit of %s"), FormatBackupSize(limits.ceilingBytes))
                : CString::Formatted(CString(L"the %s free on the disk"),
                                     FormatBackupSize(static_cast<std::uint64_t>(std::max<std::int64_t>(free, 0)))));
        return false;
    }

    // The "Database" folder of older archives is copied second and wins.
    int files = 0;
    QDir().mkpath(staging);
    for (const std::vector<Entry>* list : {&databases, &legacy}) {
        for (const Entry& entry : *list) {
            const QString target = staging + QLatin1Char('/') + entry.relative;
            // Folder entries are created for the sake of empty folders; ExtractEntry makes the
            // parents of files by itself.
            if (entry.folder) {
                if (!entry.relative.isEmpty())
                    QDir().mkpath(target);
                continue;
            }
            // A log or shared-memory file of an archive made by copying
            // files is brought in by opening its database below.
            QString extractError;
            if (!ExtractEntry(archive, entry.index, target, extractError)) {
                zip_discard(archive);
                error.Format(CString(L"Unable to extract backup zip:\n%s\n\n%s"), zipPath, extractError);
                return false;
            }
            ++files;
        }
    }
    zip_discard(archive);
    // An archive that holds only folder entries passes the name checks but has nothing to restore,
    // so it must not become a staged folder.
    if (files == 0) {
        error = CString(L"The selected backup does not contain a databases or Database folder.");
        return false;
    }

    // The paths are gathered before the first check, because CheckStagedDatabase deletes side
    // files and would change the folder during the scan.
    QDirIterator it(staging, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    QStringList databaseFiles;
    while (it.hasNext()) {
        const QString path = it.next();
        // A file named as a database must be one: a damaged header would
        // otherwise pass as a plain file.
        const QString name = it.fileName();
        // Name and content both count: "a.sqlite" with a broken header is checked and fails, and a
        // file with another extension is checked when it starts like a database. The remaining
        // files are restored without a check.
        const bool namedAsDatabase = name.endsWith(QLatin1String(".sqlite"), Qt::CaseInsensitive)
                                     || name.endsWith(QLatin1String(".db"), Qt::CaseInsensitive);
        if (!IsSqliteSidecar(name) && (namedAsDatabase || IsSqliteDatabaseFile(path)))
            databaseFiles << path;
    }
    for (const QString& path : databaseFiles) {
        QString checkError;
        if (!CheckStagedDatabase(path, checkError)) {
            error.Format(CString(L"The backup holds a damaged database and was not restored:\n%s\n\n%s"),
                         CString(QDir(staging).relativeFilePath(path)), checkError);
            return false;
        }
    }
    // Left-over side files of databases that are not there.
    QDirIterator sides(staging, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    // This has to follow the checks, since a log must still lie beside its database when that is
    // opened.
    while (sides.hasNext()) {
        const QString path = sides.next();
        if (IsSqliteSidecar(sides.fileName()))
            QFile::remove(path);
    }

    const QString staged = StagedFolderPath(data);
    // A staged restore that was not applied yet is replaced by this one. The old folder goes
    // first, because a folder that holds files cannot be renamed over.
    QDir(staged).removeRecursively();
    if (!QDir().rename(staging, staged)) {
        error.Format(CString(L"Unable to create temporary restore folder:\n%s"), CString(staged));
        return false;
    }
    return true;
}

namespace {

// Moves every file of the old folder that the new one lacks into it, each
// database with its log: the databases a restore brings replace their old
// files; the old folder's other files stay.
void CarryFilesNotIn(const QString& previous, const QString& live)
{
    // The names are collected before anything moves, so the scan does not run over a folder that
    // is changing.
    std::vector<QString> carried;
    QDirIterator it(previous, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(previous).relativeFilePath(path);
        // Side files are not collected on their own. One whose database the restore replaces stays
        // in the old folder, since in the new one it would be applied to a different database.
        if (!IsSqliteSidecar(relative) && !QFileInfo::exists(live + QLatin1Char('/') + relative))
            carried.push_back(relative);
    }
    for (const QString& relative : carried) {
        QDir().mkpath(QFileInfo(live + QLatin1Char('/') + relative).path());
        // QFile::rename does not overwrite an existing file. For the suffixes below a failure is
        // the usual case, because most databases at rest have no side files, and it is ignored.
        QFile::rename(previous + QLatin1Char('/') + relative, live + QLatin1Char('/') + relative);
        for (const char* suffix : {"-wal", "-shm", "-journal"})
            QFile::rename(previous + QLatin1Char('/') + relative + QLatin1String(suffix),
                          live + QLatin1Char('/') + relative + QLatin1String(suffix));
    }
}

} // namespace

// Finishes an interrupted swap first, then applies a staged restore if there is one. True with an
// empty message means that nothing was staged; true with a text means that the restored databases
// are in place. False leaves a message about the rename that failed.
bool ApplyStagedDatabaseRestore(CString& message)
{
    message.Empty();
    const QString data = GetDataFolder().q();
    const QString staged = StagedFolderPath(data);
    // Unfinished restores of an earlier run leave their private folders.
    for (const QString& name : QDir(data).entryList({QStringLiteral("TVR-*")}, QDir::Dirs | QDir::Hidden))
        QDir(data + name).removeRecursively();
    const QString live = data + QStringLiteral("databases");
    const QString previous = data + QStringLiteral("restore-previous");
    // A swap an earlier run did not finish (the program was killed between
    // the two renames or while carrying files over) holds the only copy of
    // the user's files in the old folder: it goes back first, never away.
    if (IsExistingFolder(CString(previous))) {
        CSqliteDatabase::CloseParkedConnections();
        // Without a live folder, the earlier run stopped between its two renames. Putting the old
        // folder back restores the state before the swap, and a staged folder that is still there
        // is then applied from the start below.
        if (!IsExistingFolder(CString(live))) {
            if (!QDir().rename(previous, live)) {
                message.Format(CString(L"The databases of an unfinished restore could not be put back:\n%s"),
                               CString(previous));
                return false;
            }
        } else {
            // With both folders present, the restored databases were already in place and only the
            // carrying was cut short. Files moved earlier now exist in the live folder or are gone
            // from the old one, so repeating the step continues it.
            CarryFilesNotIn(previous, live);
            QDir(previous).removeRecursively();
        }
    }
    if (!IsExistingFolder(CString(staged)))
        return true;

    CSqliteDatabase::CloseParkedConnections();
    const bool hadLive = IsExistingFolder(CString(live));
    // The live folder is moved aside, not deleted, so it can return if the next rename fails. When
    // there is no live folder yet, the staged one just takes its name.
    if (hadLive && !QDir().rename(live, previous)) {
        message.Format(CString(L"The restored databases could not be put in place:\n%s"), CString(live));
        return false;
    }
    if (!QDir().rename(staged, live)) {
        // Undoes the first rename, so the program goes on with its old databases; the staged
        // folder stays for a later try.
        if (hadLive)
            QDir().rename(previous, live);
        message.Format(CString(L"The restored databases could not be put in place:\n%s"), CString(live));
        return false;
    }
    if (hadLive) {
        // The old folder may be removed only after this, since it holds the files that the backup
        // did not contain.
        CarryFilesNotIn(previous, live);
        QDir(previous).removeRecursively();
    }
    message = CString(L"Restored database backup activated");
    return true;
}

// The current databases are archived first, and without that archive the restore is not even
// tried. Success means staged, not active. When the restore itself fails, preRestorePath is still
// set and RestoreResultText names it.
DatabaseRestoreOutcome RunDatabaseRestore(const CString& chosenPath)
{
    DatabaseRestoreOutcome outcome;
    outcome.chosenPath = chosenPath;
    CString preError;
    if (!CreateDatabaseBackupZip(outcome.preRestorePath, preError, CString(kPreRestoreBackupPrefix))) {
        outcome.preRestoreBackupFailed = true;
        outcome.error = preError;
        return outcome;
    }
    outcome.success = RestoreDatabaseBackup(chosenPath, outcome.error);
    return outcome;
}

CString BackupResultText(const DatabaseBackupOutcome& outcome)
{
    if (outcome.success)
        return CString::Formatted(CString(L"Database backup created:\n%s"), outcome.path);
    return outcome.error;
}

CString RestoreResultText(const DatabaseRestoreOutcome& outcome)
{
    // Tested first, because in this case there is no archive from before the restore that the
    // other two texts could name.
    if (outcome.preRestoreBackupFailed)
        return CString::Formatted(CString(L"Restore was canceled because the current databases could not be backed "
                                          L"up first.\n\n%s"),
                                  outcome.error);
    if (outcome.success)
        return CString::Formatted(
            CString(L"Database backup restored:\n%s\n\nA backup of the databases before restore "
                    L"was created:\n%s\n\nRestart Tavmora Organizer to reload the restored data."),
            outcome.chosenPath, outcome.preRestorePath);
    return CString::Formatted(CString(L"%s\n\nA backup of the databases before restore was created:\n%s"),
                              outcome.error, outcome.preRestorePath);
}

namespace {

// Whether a database holds a sealed secret that this user's key cannot
// open: every column named "encrypted_..." of every table is read.
bool HoldsUnreadableSecrets(const QString& path)
{
    // False also stands for a database that could not be opened or listed, so only a secret that
    // was found and could not be opened gives true.
    CSqliteDatabase db;
    CString error;
    if (!db.OpenReadOnly(CString(path), kBusyTimeoutMs, error))
        return false;
    std::vector<CString> tables;
    CSqliteStatement list = db.Prepare("SELECT name FROM sqlite_master WHERE type = 'table';", error);
    if (!list.IsValid()
        || !list.ForEachRow(error, [&](const CSqliteStatement& row) { tables.push_back(row.ColumnText(0)); }))
        return false;
    list = CSqliteStatement();
    for (const CString& table : tables) {
        std::vector<CString> columns;
        CSqliteStatement info = db.Prepare("SELECT name FROM pragma_table_info(?);", error);
        if (!info.IsValid())
            continue;
        info.BindText(1, table);
        info.ForEachRow(error, [&](const CSqliteStatement& row) {
            const CString column = row.ColumnText(0);
            if (column.q().startsWith(QLatin1String("encrypted_"), Qt::CaseInsensitive))
                columns.push_back(column);
        });
        info = CSqliteStatement();
        for (const CString& column : columns) {
            // Names come from the file itself; quoted as identifiers.
            const auto quoted = [](QString name) {
                // A quote inside a name is doubled, so a"b becomes "a""b" and cannot end the
                // identifier early.
                return QLatin1Char('"') + name.replace(QLatin1String("\""), QLatin1String("\"\"")) + QLatin1Char('"');
            };
            const QString quotedColumn = quoted(column.q());
            const QString quotedTable = quoted(table.q());
            // Null and empty values hold no secret and are passed over. At most 50 values are
            // tried for each column. Both names are filled in by one arg call, so a "%2" inside
            // the column name is not replaced in turn.
            CSqliteStatement select =
                db.Prepare(CString(QStringLiteral("SELECT %1 FROM %2 WHERE IFNULL(%1, '') <> '' LIMIT 50;")
                                       .arg(quotedColumn, quotedTable)),
                           error);
            if (!select.IsValid())
                continue;
            bool unreadable = false;
            select.ForEachRow(error, [&](const CSqliteStatement& row) {
                // The rows hold non-empty values only, so an empty result means that the key did
                // not open the secret. One such value is enough for the answer.
                if (UnprotectSecret(row.ColumnText(0)).IsEmpty())
                    unreadable = true;
            });
            if (unreadable)
                return true;
        }
    }
    return false;
}

// Databases larger than this are message caches, which keep no secrets.
constexpr std::uint64_t kSecretCheckMaxBytes = 256ULL << 20;

} // namespace

// Returns a question for the user, or an empty text when no unreadable secret was found. Empty
// also covers an archive that cannot be opened and a temporary folder that cannot be made, so it
// does not prove that the backup can be restored.
CString DescribeBackupSecretsLoss(const CString& zipPath)
{
    int code = 0;
    zip_t* archive = zip_open(QFile::encodeName(zipPath.q()).constData(), ZIP_RDONLY, &code);
    if (!archive)
        return CString();
    QTemporaryDir temp(ExistingDataFolder() + QStringLiteral("TVK-XXXXXX"));
    bool unreadable = false;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    // The loop ends at the first database with an unreadable secret, as the question is the same
    // for one or many.
    for (zip_int64_t i = 0; temp.isValid() && !unreadable && i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* rawName = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
        QString top;
        // "databases/a.sqlite" gives "a.sqlite" and is examined; "databases/mail/a.sqlite" gives
        // "mail/a.sqlite", and its slash rules it out. The size limit of 256 MB also bounds what
        // is unpacked here.
        const QString relative = SafeEntryPath(QString::fromUtf8(rawName ? rawName : ""), top);
        // The stores' own databases lie at the top; the caches below keep no secrets.
        if (top.isEmpty() || relative.contains(QLatin1Char('/'))
            || !relative.endsWith(QLatin1String(".sqlite"), Qt::CaseInsensitive) || IsSymbolicLinkEntry(archive, index)
            || DeclaredEntrySize(archive, index) > kSecretCheckMaxBytes)
            continue;
        const QString target = temp.filePath(QStringLiteral("check.sqlite"));
        // One file name serves all entries, so the temporary folder holds a single unpacked
        // database at a time. An entry that cannot be extracted is passed over.
        QFile::remove(target);
        QString extractError;
        if (ExtractEntry(archive, index, target, extractError))
            unreadable = HoldsUnreadableSecrets(target);
    }
    zip_discard(archive);
    if (!unreadable)
        return CString();
    return CString(L"The backup holds passwords that were stored on another computer or by another user and that "
                   L"this computer's secret key cannot open: restore it anyway, knowing that every stored password "
                   L"must then be entered again?");
}
