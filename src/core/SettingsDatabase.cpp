#include "core/SettingsDatabase.h"

#include "core/AppFolders.h"
#include "platform/Sqlite.h"

namespace {

const char kApplicationSettingsSchema[] = "CREATE TABLE IF NOT EXISTS application_settings ("
                                          "setting_key TEXT PRIMARY KEY,"
                                          "setting_value TEXT,"
                                          "updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);";

} // namespace

CString GetSettingsDatabasePath()
{
    return GetDatabaseFilePath(CString(L"settings.db.sqlite"));
}

bool OpenSettingsDatabaseFile(CSqliteDatabase& db, CString& error)
{
    db.Close();
    if (!db.Open(GetSettingsDatabasePath(), 15000, true, error) || !db.Exec(kApplicationSettingsSchema, error)) {
        db.Close();
        return false;
    }
    return true;
}
