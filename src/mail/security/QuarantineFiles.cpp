#include "mail/security/QuarantineFiles.h"

#include "mail/security/AttachmentSecurity.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cstdio>

namespace {

const QLatin1String kPendingSuffix(".part");

// A name that stays inside the folder: no separators, no "." or "..".
bool IsPlainFileName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
           && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QChar(0));
}

} // namespace

CString GetQuarantineFolder()
{
    return GetSecurityFolder(CString(L"Quarantine"));
}

CString ToStoredQuarantinePath(const CString& path)
{
    if (path.IsEmpty())
        return path;
    const QFileInfo info(path.q());
    if (info.isAbsolute() && QDir::cleanPath(info.absolutePath()) == QDir::cleanPath(GetQuarantineFolder().q())
        && IsPlainFileName(info.fileName()))
        return CString(info.fileName());
    return path;
}

CString FromStoredQuarantinePath(const CString& stored)
{
    if (stored.IsEmpty())
        return stored;
    const QString& text = stored.q();
    const QString folder = GetQuarantineFolder().q();
    if (IsPlainFileName(text))
        return CString(folder + QLatin1Char('/') + text);
    const QFileInfo info(text);
    // A name with folders in it is read from the quarantine folder too (and
    // the manager refuses it when it leads out).
    if (!info.isAbsolute())
        return CString(folder + QLatin1Char('/') + text);
    // Rows written before names were stored on their own held the whole
    // path, of this profile's folder or of the one the backup came from.
    const QString parent = QDir::cleanPath(info.absolutePath());
    if (IsPlainFileName(info.fileName())
        && (parent == QDir::cleanPath(folder) || parent.endsWith(QLatin1String("/Security/Quarantine"))))
        return CString(folder + QLatin1Char('/') + info.fileName());
    return stored;
}

CString GetPendingQuarantinePath(const CString& finalPath)
{
    return finalPath + CString(QString(kPendingSuffix));
}

void CompleteQuarantineFile(const CString& finalPath)
{
    if (finalPath.IsEmpty())
        return;
    const QByteArray pending = QFile::encodeName(GetPendingQuarantinePath(finalPath).q());
    const QByteArray target = QFile::encodeName(finalPath.q());
    // The final name is never taken by anyone else: the temporary name was
    // chosen so that both were free.
    if (!QFileInfo::exists(finalPath.q()))
        std::rename(pending.constData(), target.constData());
}

void FinishPendingQuarantineFiles(const std::set<QString>& referencedNames)
{
    const QString folder = GetQuarantineFolder().q();
    const QStringList pending =
        QDir(folder).entryList({QStringLiteral("*") + kPendingSuffix}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : pending) {
        const QString finalName = name.left(name.size() - kPendingSuffix.size());
        const QString path = folder + QLatin1Char('/') + name;
        if (referencedNames.count(finalName) && !QFileInfo::exists(folder + QLatin1Char('/') + finalName))
            std::rename(QFile::encodeName(path).constData(),
                        QFile::encodeName(folder + QLatin1Char('/') + finalName).constData());
        else
            QFile::remove(path);
    }
}
