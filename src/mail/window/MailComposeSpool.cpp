/*
 * Keeps private copies of outgoing attachments and clears away those no longer needed.
 * SpoolOutboxAttachments gives each message with attachments a folder of its own and redirects the
 * attachment paths into it. Windows that take such files over register their folders in
 * g_spoolHolds, which a mutex guards. RemoveUnusedOutboxSpools joins these holds with the folders
 * named by outbox rows and drafts and deletes the remaining ones.
 */
#include "mail/window/MailComposeSpool.h"

#include "core/AppFolders.h"
#include "mail/backend/MailQueue.h"
#include "platform/PrivateFiles.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>
#include <QtCore/QUuid>

#include <map>
#include <mutex>

CString GetOutboxSpoolFolder()
{
    return AppendPathComponent(GetDataFolder(), CString(L"outbox"));
}

bool SpoolOutboxAttachments(std::vector<MailFileAttachment>& attachments, CString& spoolFolder, CString& error)
{
    spoolFolder.Empty();
    if (attachments.empty())
        return true;
    const QString root = GetOutboxSpoolFolder().q();
    // The Id128 form is 32 hex digits without braces or hyphens, which makes a plain folder name.
    const QString folder = root + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::Id128);
    if (!EnsurePrivateFolder(root) || !EnsurePrivateFolder(folder)) {
        error = CString::Formatted(L"The folder \"%s\" could not be created.", folder);
        return false;
    }
    // The work is done on a second list, so a failure at the third file leaves the caller's paths
    // pointing at the originals.
    std::vector<MailFileAttachment> copies = attachments;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        MailFileAttachment& a = copies[i];
        QFile source(a.filePath.q());
        QByteArray data;
        bool read = source.open(QIODevice::ReadOnly);
        if (read) {
            data = source.readAll();
            // readAll gives empty data for an empty file and for a failed read alike; the error
            // state tells them apart.
            read = source.error() == QFileDevice::NoError;
        }
        // The copy is named by its position only: the name a recipient sees
        // travels in the row, and no outside text becomes part of a path.
        QString copyPath;
        CString writeError;
        // Numbering from 1 also keeps two attachments with the same file name from colliding.
        if (!read || !WriteNewPrivateFile(folder, QString::number(i + 1), QString(), data, copyPath, writeError)) {
            error = read ? writeError : CString::Formatted(L"Attachment is missing or unavailable:\n%s", a.filePath);
            QDir(folder).removeRecursively();
            return false;
        }
        // Must happen before filePath changes, or the recipient would see the copy's name, such as
        // "1".
        if (a.fileName.IsEmpty())
            a.fileName = CString(QFileInfo(a.filePath.q()).fileName());
        a.filePath = CString(copyPath);
    }
    attachments = std::move(copies);
    spoolFolder = CString(folder);
    return true;
}

namespace {

// The spool folders open compose windows still use, per window.
std::mutex g_spoolHoldsMutex; // guards g_spoolHolds
// The owner pointer serves as a key and is not dereferenced here.
std::map<const void*, QSet<QString>> g_spoolHolds;

// The spool folder (its name) that holds the file, or empty for a file elsewhere.
QString SpoolFolderOf(const QString& root, const CString& filePath)
{
    // With the root /data/outbox, the file /data/outbox/ab12/1 gives "ab12", while /data/outbox/1
    // and /home/a/1 give nothing. The comparison is by text, so root must have gone through
    // cleanPath, as both callers do.
    const QString folder = QFileInfo(QDir::cleanPath(filePath.q())).path();
    return QFileInfo(folder).path() == root ? QFileInfo(folder).fileName() : QString();
}

} // namespace

void HoldOutboxSpoolFiles(const void* owner, const std::vector<MailFileAttachment>& attachments)
{
    const QString root = QDir::cleanPath(GetOutboxSpoolFolder().q());
    QSet<QString> folders;
    for (const MailFileAttachment& a : attachments) {
        const QString folder = SpoolFolderOf(root, a.filePath);
        if (!folder.isEmpty())
            folders.insert(folder);
    }
    std::lock_guard<std::mutex> lock(g_spoolHoldsMutex);
    // A list without spool files ends the owner's earlier hold instead of storing an empty one.
    if (folders.isEmpty())
        g_spoolHolds.erase(owner);
    else
        g_spoolHolds[owner] = folders;
}

void ReleaseOutboxSpoolFiles(const void* owner)
{
    std::lock_guard<std::mutex> lock(g_spoolHoldsMutex);
    g_spoolHolds.erase(owner);
}

void RemoveUnusedOutboxSpools()
{
    std::vector<MailFileAttachment> queued;
    std::vector<MailDraft> drafts;
    CString error;
    // Both lists are needed: if either fails to load, folders still in use would look unused and
    // be deleted.
    if (!LoadOutboxAttachmentFiles(queued, error) || !LoadDrafts(drafts, error))
        return;
    const QString root = QDir::cleanPath(GetOutboxSpoolFolder().q());
    QSet<QString> used;
    const auto note = [&used, &root](const std::vector<MailFileAttachment>& attachments) {
        for (const MailFileAttachment& a : attachments) {
            const QString folder = SpoolFolderOf(root, a.filePath);
            if (!folder.isEmpty())
                used.insert(folder);
        }
    };
    // Sent rows count too: their Sent copy may still be in the making.
    note(queued);
    for (const MailDraft& d : drafts)
        note(d.attachments);
    {
        // The lock covers just the copying of the holds and is free again before the slow deletion
        // starts.
        std::lock_guard<std::mutex> lock(g_spoolHoldsMutex);
        for (const auto& [owner, folders] : g_spoolHolds)
            used.unite(folders);
    }
    const QDir spool(root);
    // Symbolic links are skipped, so the deletion does not start from a folder linked in from
    // elsewhere.
    for (const QString& name : spool.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks))
        if (!used.contains(name))
            QDir(spool.filePath(name)).removeRecursively();
}
