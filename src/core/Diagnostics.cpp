/*
 * Copies database files from the program's old folder into the data folder, and supplies the
 * report text and folder opening for diagnostics. A move lists the source files, groups a database
 * with its companions, copies group by group, and renames the source folder once nothing has
 * failed. The outcome comes back twice, as a count of copied files and as text for the user. After
 * a successful rename HasLegacyDatabases finds nothing more, so the move is not offered again.
 */
#include "core/Diagnostics.h"

#include "core/AppFolders.h"
#include "core/Journal.h"
#include "platform/DesktopServices.h"
#include "platform/Prompter.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <map>

namespace {

QStringList LegacyDatabaseFiles(const CString& folder)
{
    // An empty path makes QDir mean the working directory, so without this test unrelated files
    // there would be taken for old databases.
    if (folder.IsEmpty())
        return {};
    QDir dir(folder.q());
    return dir.entryList({QStringLiteral("*.sqlite*")}, QDir::Files | QDir::Hidden, QDir::Name);
}

// "mail.db.sqlite-wal" and "mail.db.sqlite-shm" belong to "mail.db.sqlite":
// a database moves with its companions or not at all, since a log copied
// beside some other database would be replayed into it.
QString DatabaseOfFile(const QString& fileName)
{
    // In "mail.db.sqlite-wal" the match starts at 7, and 7 + 7 characters give "mail.db.sqlite",
    // the same key the database file itself yields.
    const int at = static_cast<int>(fileName.lastIndexOf(QLatin1String(".sqlite"), -1, Qt::CaseInsensitive));
    return at < 0 ? fileName : fileName.left(at + 7);
}

} // namespace

bool HasLegacyDatabases()
{
    return !LegacyDatabaseFiles(GetLegacyDatabasesFolder()).isEmpty();
}

int MigrateLegacyDatabases(CString& resultText)
{
    resultText.Empty();
    const CString source = GetLegacyDatabasesFolder();
    const CString destination = GetDatabasesFolder();
    // An empty destination would likewise resolve to the working directory, so the move stops
    // before touching a file.
    if (source.IsEmpty() || destination.IsEmpty()) {
        resultText = CString(L"Unable to locate one of the database folders.");
        return 0;
    }
    return MigrateDatabaseFolder(source, destination, resultText);
}

int MigrateDatabaseFolder(const CString& source, const CString& destination, CString& resultText)
{
    resultText.Empty();
    const QStringList files = LegacyDatabaseFiles(source);
    if (files.isEmpty()) {
        resultText = CString(L"No application-folder databases were found.");
        return 0;
    }

    // Keyed by database name, so "a.sqlite" and "a.sqlite-wal" share one entry and are decided on
    // together.
    std::map<QString, QStringList> groups;
    for (const QString& file : files)
        groups[DatabaseOfFile(file)].append(file);

    int copied = 0;
    int skipped = 0;
    int failed = 0;
    const QDir from(source.q());
    const QDir to(destination.q());
    for (const auto& [database, members] : groups) {
        // One member already at the destination is enough to skip the whole group; copying the
        // rest would mix files of two different databases.
        bool present = false;
        for (const QString& file : members)
            present = present || QFileInfo::exists(to.filePath(file));
        if (present) {
            skipped += static_cast<int>(members.size());
            continue;
        }
        // Remembers what this group has copied so far, so a failure part way can be undone.
        QStringList done;
        bool ok = true;
        for (const QString& file : members) {
            // QFile::copy never overwrites an existing file.
            if (!QFile::copy(from.filePath(file), to.filePath(file))) {
                ok = false;
                break;
            }
            done.append(file);
        }
        if (ok) {
            copied += static_cast<int>(done.size());
        } else {
            // Takes back the partial group. Left in place, those files would make the next run
            // count the database as present and skip it.
            for (const QString& file : done)
                QFile::remove(to.filePath(file));
            failed += static_cast<int>(members.size());
        }
    }

    CString archive;
    // The source keeps its name after a failure, so a later run can retry; groups copied now then
    // count as skipped. Skipped files do not prevent archiving.
    if (failed == 0) {
        // Without the trim, "databases/" would become "databases/.migrated_...", a target inside
        // the folder being renamed.
        const CString folder = CString(source).TrimRight(CString(L"\\/"));
        const CString target = folder + CString(L".migrated_")
                               + CString(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")));
        if (QDir().rename(folder.q(), target.q()))
            archive = target;
        else
            failed = 1;
    }

    resultText.Format(L"Copied: %d\nSkipped existing files: %d\nFailed: %d\n\nSource:\n%s\n\nDestination:\n%s", copied,
                      skipped, failed, EnsureTrailingBackslash(source), EnsureTrailingBackslash(destination));
    if (!archive.IsEmpty())
        resultText += CString(L"\n\nOld application database folder archived as:\n") + archive;
    // A failed rename adds to the failure count in the text but does not lower this number.
    return copied;
}

CString BuildDiagnosticsReport()
{
    // "backup" is joined straight onto the data folder, which therefore has to end with a
    // separator.
    return CString::Formatted(L"Diagnostics folder:\r\n%s\r\n\r\nJournal:\r\n%s\r\n\r\nDatabase "
                              L"folder:\r\n%s\r\n\r\nBackup folder:\r\n%sbackup\r\n\r\n"
                              L"Previous startup incomplete: %s\r\nLegacy app-folder databases: %s\r\n",
                              GetDiagnosticsFolder(), GetJournalFilePath(), GetDatabasesFolder(), GetDataFolder(),
                              WasPreviousStartupIncomplete() ? L"Yes" : L"No", HasLegacyDatabases() ? L"Yes" : L"No");
}

void OpenDiagnosticsFolder(void* owner, const DesktopServices& desktop)
{
    if (OpenLocalFolder(GetDiagnosticsFolder().q(), desktop))
        return;
    PromptRequest request;
    request.caption = CString(kApplicationTitle);
    request.text = CString(L"Unable to open the diagnostics folder.");
    request.icon = PromptIcon::Warning;
    request.owner = owner;
    ShowPrompt(request);
}
