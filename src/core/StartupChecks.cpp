#include "core/StartupChecks.h"

#include "core/AppFolders.h"
#include "core/Registrations.h"
#include "platform/DiskSpace.h"
#include "platform/SecretProtection.h"
#include "platform/SettingsFile.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSettings>

#include <vector>

namespace {

CRegistrations<std::function<bool()>> g_secretProbes;
CRegistrations<std::function<void()>> g_recoveryTasks;

bool SettingsFileReadsWhole(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true; // nothing there to be damaged
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        return true;
    // Qt ends every file it writes with a line end; a zero byte is no text.
    if (bytes.contains('\0') || !bytes.endsWith('\n'))
        return false;
    QSettings settings(path, QSettings::IniFormat);
    settings.allKeys();
    return settings.status() == QSettings::NoError;
}

} // namespace

bool RepairDamagedSettingsFile(CString& notice)
{
    notice.Empty();
    const QString path = GetSettingsFilePath();
    if (!QFileInfo::exists(path))
        return false;
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (SettingsFileReadsWhole(path))
        return false;
    const QString kept =
        path + QStringLiteral(".damaged-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QFile::remove(kept);
    if (!QFile::rename(path, kept)) {
        notice.Format(L"The settings file %s is damaged and could not be set aside; settings that could not be read "
                      L"start from their defaults.",
                      CString(path));
        return true;
    }
    // What Qt could read of the damaged file carries over; the rest starts
    // from its default.
    {
        const QSettings damaged(kept, QSettings::IniFormat);
        QSettings repaired(path, QSettings::IniFormat);
        for (const QString& key : damaged.allKeys())
            repaired.setValue(key, damaged.value(key));
        repaired.sync();
    }
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    notice.Format(L"The settings file was damaged; Tavmora Organizer kept it as %s and uses the settings it could "
                  L"read, with defaults for the rest.",
                  CString(kept));
    return true;
}

bool CheckDataFolderDiskSpace(CString& notice)
{
    notice.Empty();
    const CString folder = GetDataFolder();
    if (!IsDiskFullAt(folder.q()))
        return false;
    notice.Format(L"The disk that holds Tavmora Organizer's data (%s) is full, so its databases are opened "
                  L"read-only: mail can be read, but nothing new can be saved until you free some space and restart "
                  L"the program.",
                  folder);
    return true;
}

void AddStoredSecretProbe(std::function<bool()> probe)
{
    g_secretProbes.Add(std::move(probe));
}

bool AnyStoredSecrets()
{
    for (const auto& probe : g_secretProbes.Snapshot())
        if (probe && probe())
            return true;
    return false;
}

bool CheckSecretKeyAtStartup(CString& question)
{
    question.Empty();
    const SecretKeyState state = CheckSecretKey();
    if (state == SecretKeyState::Usable)
        return false;
    // A missing key is made when the first secret is stored; it only costs
    // something when there are secrets it should have opened.
    if (state == SecretKeyState::Missing && !AnyStoredSecrets())
        return false;
    question.Format(L"Stored passwords cannot be opened because the secret key file %s %s: make a new key now, "
                    L"knowing that passwords stored with the old key stay unreadable and must be entered again?",
                    GetSecretKeyFilePath(), DescribeSecretKeyState(state));
    return true;
}

void AddStartupRecoveryTask(std::function<void()> task)
{
    g_recoveryTasks.Add(std::move(task));
}

void RunStartupRecoveryTasks()
{
    for (const auto& task : g_recoveryTasks.Snapshot())
        if (task)
            task();
}
