#include "mail/window/MailComposeSpool.h"

#include "core/AppFolders.h"
#include "mail/backend/MailQueue.h"
#include "platform/PrivateFiles.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>
#include <QtCore/QUuid>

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
    const QString folder = root + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::Id128);
    if (!EnsurePrivateFolder(root) || !EnsurePrivateFolder(folder)) {
        error = CString::Formatted(L"The folder \"%s\" could not be created.", folder);
        return false;
    }
    std::vector<MailFileAttachment> copies = attachments;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        MailFileAttachment& a = copies[i];
        QFile source(a.filePath.q());
        QByteArray data;
        bool read = source.open(QIODevice::ReadOnly);
        if (read) {
            data = source.readAll();
            read = source.error() == QFileDevice::NoError;
        }
        // The copy is named by its position only: the name a recipient sees
        // travels in the row, and no outside text becomes part of a path.
        QString copyPath;
        CString writeError;
        if (!read || !WriteNewPrivateFile(folder, QString::number(i + 1), QString(), data, copyPath, writeError)) {
            error = read ? writeError : CString::Formatted(L"Attachment is missing or unavailable:\n%s", a.filePath);
            QDir(folder).removeRecursively();
            return false;
        }
        if (a.fileName.IsEmpty())
            a.fileName = CString(QFileInfo(a.filePath.q()).fileName());
        a.filePath = CString(copyPath);
    }
    attachments = std::move(copies);
    spoolFolder = CString(folder);
    return true;
}

void RemoveUnusedOutboxSpools()
{
    std::vector<OutboxMessage> due;
    std::vector<OutboxMessage> scheduled;
    std::vector<MailDraft> drafts;
    CString error;
    if (!LoadDueOutboxMessages(due, error) || !LoadScheduledOutboxMessages(scheduled, error)
        || !LoadDrafts(drafts, error))
        return;
    const QString root = QDir::cleanPath(GetOutboxSpoolFolder().q());
    QSet<QString> used;
    const auto note = [&used, &root](const std::vector<MailFileAttachment>& attachments) {
        for (const MailFileAttachment& a : attachments) {
            const QString folder = QFileInfo(QDir::cleanPath(a.filePath.q())).path();
            if (QFileInfo(folder).path() == root)
                used.insert(QFileInfo(folder).fileName());
        }
    };
    for (const OutboxMessage& m : due)
        note(m.attachments);
    for (const OutboxMessage& m : scheduled)
        note(m.attachments);
    for (const MailDraft& d : drafts)
        note(d.attachments);
    const QDir spool(root);
    for (const QString& name : spool.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks))
        if (!used.contains(name))
            QDir(spool.filePath(name)).removeRecursively();
}
