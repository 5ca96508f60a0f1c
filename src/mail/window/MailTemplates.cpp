/*
 * Saves and loads mail templates as five archive strings. The file holds neither field names nor a
 * version, so SaveMailTemplate and LoadMailTemplate must go through the fields in the same order.
 */
#include "mail/window/MailTemplates.h"

#include "core/AppFolders.h"
#include "platform/ArchiveString.h"

#include <QtCore/QFile>
#include <QtCore/QSaveFile>

CString GetMailTemplatesFolder()
{
    const CString folder = AppendPathComponent(GetDataFolder(), CString(L"Mail Templates"));
    EnsureFolderExists(folder);
    return EnsureTrailingBackslash(folder);
}

bool SaveMailTemplate(const CString& path, const MailTemplate& mailTemplate, CString& error)
{
    QByteArray bytes;
    WriteArchiveString(bytes, mailTemplate.to);
    WriteArchiveString(bytes, mailTemplate.cc);
    WriteArchiveString(bytes, mailTemplate.bcc);
    WriteArchiveString(bytes, mailTemplate.subject);
    WriteArchiveString(bytes, mailTemplate.body);
    QSaveFile file(path.q());
    // QSaveFile writes to a temporary file and replaces the target in commit, so a failed open, a
    // short write or a failed commit leaves an earlier template as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        error = CString::Formatted(L"The file \"%s\" could not be written: %s.", path, file.errorString());
        return false;
    }
    return true;
}

bool LoadMailTemplate(const CString& path, MailTemplate& mailTemplate, CString& error)
{
    QFile file(path.q());
    if (!file.open(QIODevice::ReadOnly)) {
        error = CString::Formatted(L"The file \"%s\" could not be read: %s.", path, file.errorString());
        return false;
    }
    CArchiveReader reader(file.readAll());
    // Reading stops at the first string that is incomplete; bytes after the fifth are not looked
    // at.
    for (CString* field :
         {&mailTemplate.to, &mailTemplate.cc, &mailTemplate.bcc, &mailTemplate.subject, &mailTemplate.body}) {
        if (!reader.ReadString(*field)) {
            error = CString::Formatted(L"The file \"%s\" ends early or is damaged.", path);
            return false;
        }
    }
    return true;
}
