#include "core/AppFolders.h"

#include "platform/Environment.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

static CString WithoutTrailingSeparators(CString folder)
{
    folder.TrimRight(CString(L"\\/"));
    return folder;
}

CString EnsureTrailingBackslash(const CString& folder)
{
    if (folder.IsEmpty())
        return folder;
    return WithoutTrailingSeparators(folder) + L"/";
}

CString AppendPathComponent(const CString& folder, const CString& name)
{
    return WithoutTrailingSeparators(folder) + L"/" + name;
}

bool EnsureFolderExists(const CString& folder)
{
    if (folder.IsEmpty())
        return false;
    QDir dir;
    return dir.mkpath(folder.q()) || QFileInfo(folder.q()).isDir();
}

CString GetDataFolder()
{
    const CString folder = AppendPathComponent(GetLocalAppDataBase(), CString(L"TavmoraOrganizer"));
    EnsureFolderExists(folder);
    return EnsureTrailingBackslash(folder);
}

CString GetDatabasesFolder()
{
    const CString data = GetDataFolder();
    const CString databases = data + L"databases/";
    if (!EnsureFolderExists(databases))
        return data; // the stores keep working in the data folder itself
    return databases;
}

CString GetDatabaseFilePath(const CString& fileName)
{
    return GetDatabasesFolder() + fileName;
}

CString GetDiagnosticsFolder()
{
    const CString folder = AppendPathComponent(GetDataFolder(), CString(L"diagnostics"));
    EnsureFolderExists(folder);
    return folder;
}

CString GetJournalFilePath()
{
    return GetDiagnosticsFolder() + L"/tavmora-journal.log";
}

CString GetStartupMarkerPath()
{
    return GetDiagnosticsFolder() + L"/startup-incomplete.marker";
}

CString GetLegacyDatabasesFolder()
{
    const CString program = GetProgramFolder();
    if (program.Find(QChar(u'/')) < 0)
        return CString(L"");
    return program + L"databases/";
}
