/*
 * Lists, releases, restores and deletes quarantined attachments, keeping the file on disk and its
 * cache record in step. A release copies the file out first, puts the copy through the attachment
 * policy, parks the quarantined bytes under an undo name and updates the record last, so an
 * earlier failure needs only a delete or a rename to unwind. Undo retraces those steps from the
 * state that a successful release leaves in the object. The listing joins cache rows with the
 * files found in the folder; a file without a row gets a made-up one, which the later steps
 * recognise so that they leave the database alone.
 */
#include "mail/security/QuarantineRelease.h"

#include "mail/backend/MailAccount.h"
#include "mail/security/AttachmentSecurity.h"
#include "mail/security/QuarantineFiles.h"
#include "platform/PrivateFiles.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cerrno>
#include <set>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// The .invalid top-level domain is reserved and never resolves, so the mark on a released copy
// cannot lead to a real host.
const wchar_t* const kQuarantineReleaseSource = L"https://quarantine.tavmora.invalid/";

namespace {

const wchar_t* const kCopyFailed = L"Tavmora could not copy the quarantined attachment to the selected location.";

QuarantineOutcome Outcome(bool changed, const CString& message, PromptIcon icon)
{
    QuarantineOutcome outcome;
    outcome.changed = changed;
    outcome.message = message;
    outcome.icon = icon;
    return outcome;
}

// Flushes a folder's entries (a rename is durable once its folders are).
void SyncFolder(const QString& folder)
{
    // Best effort: a folder that cannot be opened is passed over, because the rename before it has
    // already taken place.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

void RemoveFile(const CString& path)
{
    if (!path.IsEmpty())
        QFile::remove(path.q());
}

} // namespace

namespace {

const wchar_t* const kOutsideQuarantine = L"Tavmora left the file untouched because its quarantine record names a "
                                          L"file outside the quarantine folder: %s";

// Every row of every account that names a quarantined file.
bool LoadRecordedQuarantine(QuarantineListing& listing, CString& error)
{
    std::vector<MailAccount> accounts;
    if (!LoadMailAccounts(accounts, error))
        return false;
    for (const MailAccount& account : accounts) {
        listing.accountTitles[account.id] = account.emailAddress.IsEmpty() ? account.displayName : account.emailAddress;
        std::vector<CString> folders;
        // Kept apart from error, so a folder or account that is passed over leaves no text behind
        // when the load as a whole succeeds.
        CString folderError;
        if (!ListCachedMailFolders(account.id, folders, folderError))
            continue;
        for (const CString& folder : folders) {
            std::vector<QuarantinedAttachment> rows;
            if (!LoadQuarantinedAttachments(account.id, folder, rows, folderError))
                continue;
            listing.rows.insert(listing.rows.end(), rows.begin(), rows.end());
        }
    }
    return true;
}

// The names of the quarantine folder's files that the rows name.
std::set<QString> RecordedNames(const QuarantineListing& listing)
{
    // The comparison is by text, so both sides are cleaned first. A row that points elsewhere adds
    // no name; otherwise it could claim an unrelated quarantine file that happens to be called the
    // same.
    const QString folder = QDir::cleanPath(GetQuarantineFolder().q());
    std::set<QString> names;
    for (const QuarantinedAttachment& row : listing.rows) {
        const QFileInfo info(row.quarantinePath.q());
        if (QDir::cleanPath(info.absolutePath()) == folder)
            names.insert(info.fileName());
    }
    return names;
}

} // namespace

bool LoadQuarantineListing(QuarantineListing& listing, CString& error)
{
    listing = QuarantineListing{};
    error.Empty();
    if (!LoadRecordedQuarantine(listing, error))
        return false;
    // Files no row names (left by an older version, a crash before a fix,
    // the bytes of a release that was not taken back) are listed too, so
    // they can be released or deleted like any other.
    const std::set<QString> recorded = RecordedNames(listing);
    const QString folder = GetQuarantineFolder().q();
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& file : files) {
        // Names ending in ".part" still wait for their row and links are not offered. A parked
        // undo file passes this test and is therefore listed as recovered.
        if (file.isSymLink() || file.fileName().endsWith(QLatin1String(".part")) || recorded.count(file.fileName()))
            continue;
        QuarantinedAttachment row;
        // The account and UID are left unset here, which is what IsRecoveredQuarantineFile goes
        // by.
        row.attachmentIndex = -1;
        row.fileName = CString(file.fileName());
        row.messageSubject = CString(L"(recovered)");
        row.securityDetails = CString(L"Recovered: no message record names this quarantined file.");
        row.quarantinePath = CString(file.absoluteFilePath());
        listing.rows.push_back(row);
    }
    return true;
}

bool IsRecoveredQuarantineFile(const QuarantinedAttachment& row)
{
    // Release, UndoRelease and Delete ask this before they touch the database, since such a row
    // has no record to update.
    return row.accountId == 0 && row.uid.IsEmpty();
}

void RecoverQuarantineFolder()
{
    // Only a run that died leaves temporary names; a start without any
    // reads no cache.
    if (QDir(GetQuarantineFolder().q())
            .entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden | QDir::System)
            .isEmpty())
        return;
    // Loads the records alone: the made-up rows of LoadQuarantineListing stand for files without a
    // record, and here only a real record may save a temporary file.
    QuarantineListing listing;
    CString error;
    // Without the records nothing can tell a finished file from an orphan.
    if (!LoadRecordedQuarantine(listing, error))
        return;
    FinishPendingQuarantineFiles(RecordedNames(listing));
}

CString FormatQuarantineCaption(std::size_t count)
{
    // The count is narrowed to int to match %d. A count of 1 gives "1 attachment"; 0 and 2 give "0
    // attachments" and "2 attachments".
    return CString::Formatted(L"Tavmora Quarantine - %d attachment%s", static_cast<int>(count),
                              CString(count == 1 ? L"" : L"s"));
}

CString GetQuarantineUndoPath(const CString& quarantinePath)
{
    // The suffix keeps the parked file in the same folder, so parking and restoring are plain
    // renames within it: "a.pdf" waits as "a.pdf.released-undo".
    return quarantinePath + CString(L".released-undo");
}

bool MoveFileWriteThrough(const CString& source, const CString& target, CString& error)
{
    error.Empty();
    if (source.IsEmpty() || target.IsEmpty()) {
        error = SystemErrorText(ENOENT);
        return false;
    }
    // rename replaces an existing target in one step but cannot cross file systems. errno is read
    // straight after it, before another call can change it.
    if (std::rename(QFile::encodeName(source.q()).constData(), QFile::encodeName(target.q()).constData()) != 0) {
        error = SystemErrorText(errno);
        return false;
    }
    const QString sourceFolder = QFileInfo(source.q()).absolutePath();
    const QString targetFolder = QFileInfo(target.q()).absolutePath();
    // A move within one folder needs a single flush; only a move between folders changes two sets
    // of entries.
    SyncFolder(targetFolder);
    if (sourceFolder != targetFolder)
        SyncFolder(sourceFolder);
    return true;
}

bool IsQuarantineFile(const CString& path)
{
    if (path.IsEmpty() || !IsInsideQuarantineFolder(path))
        return false;
    // IsInsideQuarantineFolder also accepts the folder itself, which must never be moved or
    // deleted as if it were an attachment. A path ending in "Quarantine/." cleans to the folder
    // and is refused here.
    return QDir::cleanPath(QFileInfo(path.q()).absoluteFilePath())
           != QDir::cleanPath(QFileInfo(GetQuarantineFolder().q()).absoluteFilePath());
}

bool IsInsideQuarantineFolder(const CString& path)
{
    // canonicalFilePath resolves links and gives an empty string for a path that does not exist,
    // so a missing quarantine folder contains nothing.
    const QString quarantine = QFileInfo(GetSecurityFolder(CString(L"Quarantine")).q()).canonicalFilePath();
    if (quarantine.isEmpty() || path.IsEmpty())
        return false;
    // The file itself may not exist yet: resolve the deepest folder that does.
    QFileInfo info(QDir::cleanPath(QFileInfo(path.q()).absoluteFilePath()));
    QString resolved = info.canonicalFilePath();
    QString rest;
    // Climbs until a folder exists, collecting the names passed on the way. For "/q/new/a.pdf"
    // with only "/q" present, rest grows from "/a.pdf" to "/new/a.pdf" and is then put back behind
    // the resolved "/q".
    while (resolved.isEmpty()) {
        rest = QStringLiteral("/") + info.fileName() + rest;
        const QString parent = info.absolutePath();
        // The root is its own parent; without this test the climb would not end there.
        if (parent == info.absoluteFilePath())
            return false;
        info = QFileInfo(parent);
        resolved = info.canonicalFilePath();
    }
    resolved = QDir::cleanPath(resolved + rest);
    // The added slash keeps a neighbour such as "Quarantine2" from passing as part of
    // "Quarantine".
    return resolved == quarantine || resolved.startsWith(quarantine + QStringLiteral("/"));
}

// Closing the manager deletes no parked file; it stays in the folder and the next listing shows it
// as recovered.
CQuarantineRelease::~CQuarantineRelease() = default;

void CQuarantineRelease::DiscardUndo()
{
    m_undoPath.Empty();
    m_releasedPath.Empty();
    m_undoRow = QuarantinedAttachment{};
}

QuarantineOutcome CQuarantineRelease::Release(const QuarantinedAttachment& row, const CString& savePath)
{
    // A record (from a restored backup, say) may name any file: only files
    // of the quarantine folder are ever moved.
    if (!IsQuarantineFile(row.quarantinePath))
        return Outcome(false, CString::Formatted(kOutsideQuarantine, row.quarantinePath), PromptIcon::Warning);
    // Copying onto the quarantined file (or beside it) would destroy or hide
    // the very bytes the release must be able to take back.
    if (savePath.IsEmpty() || IsInsideQuarantineFolder(savePath))
        return Outcome(false, CString(kCopyFailed), PromptIcon::Error);
    CString error;
    if (row.quarantinePath.IsEmpty() || !ReplaceFileAtomically(row.quarantinePath.q(), savePath.q(), error))
        return Outcome(false, CString(kCopyFailed), PromptIcon::Error);

    // The policy runs on the copy while the quarantined file is still in place, so a refusal costs
    // only the copy.
    if (!CheckAttachmentPolicy(savePath, CString(kQuarantineReleaseSource), error)) {
        RemoveFile(savePath);
        return Outcome(false,
                       error.IsEmpty() ? CString(L"The attachment security policy could not be applied.") : error,
                       PromptIcon::Error);
    }

    // An undo file left under this name by an earlier release makes way for the bytes parked now.
    const CString undoPath = GetQuarantineUndoPath(row.quarantinePath);
    if (QFileInfo::exists(undoPath.q()))
        QFile::remove(undoPath.q());
    if (!MoveFileWriteThrough(row.quarantinePath, undoPath, error)) {
        RemoveFile(savePath);
        return Outcome(false,
                       CString(L"The released copy was removed because Tavmora could not clear the quarantine file."),
                       PromptIcon::Error);
    }

    const CString note(L"The attachment was released from quarantine by the user.");
    // A recovered file stops at the first test and never reaches the database. For any other row a
    // failed update moves the parked bytes back under their quarantine name.
    if (!IsRecoveredQuarantineFile(row) && !MarkAttachmentReleased(row, &note, error)) {
        CString moveError;
        MoveFileWriteThrough(undoPath, row.quarantinePath, moveError);
        RemoveFile(savePath);
        return Outcome(true,
                       error.IsEmpty()
                           ? CString(L"The file was released, but the quarantine database record could not be updated.")
                           : error,
                       PromptIcon::Warning);
    }

    // Only the last release can be taken back; the one before it is final now.
    if (m_undoPath != undoPath)
        DiscardUndo();
    // Filled only after every step has succeeded, so a non-empty m_undoPath, which CanUndo tests,
    // means that the bytes were parked for this row.
    m_undoRow = row;
    m_releasedPath = savePath;
    m_undoPath = undoPath;
    return Outcome(true, CString(L"The attachment was released. Its saved copy stays marked as coming from e-mail."),
                   PromptIcon::Information);
}

QuarantineOutcome CQuarantineRelease::UndoRelease()
{
    if (m_undoPath.IsEmpty())
        return Outcome(false, CString(), PromptIcon::None);
    CString error;
    // A failure here keeps the undo state, so the user can try again.
    if (!MoveFileWriteThrough(m_undoPath, m_undoRow.quarantinePath, error))
        return Outcome(false, CString(L"Tavmora could not return the released file to quarantine."), PromptIcon::Error);
    // When the record cannot be blocked again, the bytes go back to the undo name. The members
    // then still describe what is on disk, and the undo can be repeated.
    if (!IsRecoveredQuarantineFile(m_undoRow)
        && !MarkAttachmentRequarantined(m_undoRow, m_undoRow.quarantinePath, error)) {
        CString moveError;
        MoveFileWriteThrough(m_undoRow.quarantinePath, m_undoPath, moveError);
        return Outcome(false,
                       error.IsEmpty() ? CString(L"The quarantine database record could not be updated.") : error,
                       PromptIcon::Error);
    }
    // The released copy goes last, once both the bytes and the record are back in quarantine.
    RemoveFile(m_releasedPath);
    m_undoPath.Empty();
    m_releasedPath.Empty();
    m_undoRow = QuarantinedAttachment{};
    return Outcome(true, CString(), PromptIcon::None);
}

QuarantineOutcome CQuarantineRelease::Delete(const QuarantinedAttachment& row)
{
    if (!IsQuarantineFile(row.quarantinePath))
        return Outcome(false, CString::Formatted(kOutsideQuarantine, row.quarantinePath), PromptIcon::Warning);
    const QFileInfo file(row.quarantinePath.q());
    // exists() follows links and is false for a broken one, so isSymLink is asked too; otherwise a
    // dangling link would be left behind as if already deleted.
    if ((file.exists() || file.isSymLink()) && !QFile::remove(row.quarantinePath.q()))
        return Outcome(false, CString(L"Tavmora could not delete the quarantine file."), PromptIcon::Error);
    if (IsRecoveredQuarantineFile(row))
        return Outcome(true, CString(), PromptIcon::None);
    CString error;
    const CString note(L"The quarantined copy was permanently deleted by the user.");
    // The file goes before the record. If this update fails, a second Delete finds no file, counts
    // that as deleted and tries the record again.
    if (!MarkAttachmentReleased(row, &note, error))
        return Outcome(false,
                       error.IsEmpty() ? CString(L"The quarantine database record could not be updated.") : error,
                       PromptIcon::Error);
    return Outcome(true, CString(), PromptIcon::None);
}
