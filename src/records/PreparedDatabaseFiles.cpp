#include "records/PreparedDatabaseFiles.h"

#include "platform/FileIdentity.h"
#include "platform/Sqlite.h"

#include <map>
#include <mutex>

namespace {

// A file made anew can get the inode number of the one removed before it;
// it has no schema yet, which its header says without reading any table.
bool HasSchema(CSqliteDatabase& db)
{
    CString ignored;
    CSqliteStatement version = db.Prepare("PRAGMA schema_version;", ignored);
    return version.IsValid() && version.Step(ignored) == CSqliteStatement::StepResult::Row && version.ColumnInt(0) != 0;
}

// guards PreparedFiles(), the record files this process prepared, by path
// with the file the path named then; held while a file is prepared, so two
// threads never prepare one file at once
std::mutex g_preparedRecordFilesMutex;

std::map<QString, FileIdentity>& PreparedFiles()
{
    static std::map<QString, FileIdentity> files;
    return files;
}

bool RunAndRemember(CSqliteDatabase& db, const CString& path, const PrepareDatabaseFile& prepare, CString& error)
{
    std::map<QString, FileIdentity>& files = PreparedFiles();
    files.erase(path.q());
    if (!prepare(db, error))
        return false;
    FileIdentity made;
    if (IdentifyFile(path, made))
        files[path.q()] = made;
    return true;
}

} // namespace

bool PrepareDatabaseFileOnce(CSqliteDatabase& db, const CString& path, const PrepareDatabaseFile& prepare,
                             CString& error)
{
    std::lock_guard<std::mutex> lock(g_preparedRecordFilesMutex);
    FileIdentity current;
    const auto known = PreparedFiles().find(path.q());
    if (known != PreparedFiles().end() && IdentifyFile(path, current) && known->second == current && HasSchema(db))
        return true;
    return RunAndRemember(db, path, prepare, error);
}

bool PrepareDatabaseFileNow(CSqliteDatabase& db, const CString& path, const PrepareDatabaseFile& prepare,
                            CString& error)
{
    std::lock_guard<std::mutex> lock(g_preparedRecordFilesMutex);
    return RunAndRemember(db, path, prepare, error);
}
