#include "records/PreparedDatabaseFiles.h"

#include "platform/Sqlite.h"

#include <QtCore/QFile>

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <mutex>

namespace {

// The file a path named when it was prepared: a file removed and made anew
// at the same path is another file.
struct PreparedFileIdentity
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    friend bool operator==(const PreparedFileIdentity&, const PreparedFileIdentity&) = default;
};

bool IdentifyFile(const CString& path, PreparedFileIdentity& identity)
{
    struct stat info;
    if (::stat(QFile::encodeName(path.q()).constData(), &info) != 0)
        return false;
    identity.device = static_cast<std::uint64_t>(info.st_dev);
    identity.inode = static_cast<std::uint64_t>(info.st_ino);
    return true;
}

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

std::map<QString, PreparedFileIdentity>& PreparedFiles()
{
    static std::map<QString, PreparedFileIdentity> files;
    return files;
}

bool RunAndRemember(CSqliteDatabase& db, const CString& path, const PrepareDatabaseFile& prepare, CString& error)
{
    std::map<QString, PreparedFileIdentity>& files = PreparedFiles();
    files.erase(path.q());
    if (!prepare(db, error))
        return false;
    PreparedFileIdentity made;
    if (IdentifyFile(path, made))
        files[path.q()] = made;
    return true;
}

} // namespace

bool PrepareDatabaseFileOnce(CSqliteDatabase& db, const CString& path, const PrepareDatabaseFile& prepare,
                             CString& error)
{
    std::lock_guard<std::mutex> lock(g_preparedRecordFilesMutex);
    PreparedFileIdentity current;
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
