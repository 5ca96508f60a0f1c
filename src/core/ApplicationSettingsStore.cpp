#include "core/ApplicationSettingsStore.h"

#include "core/SettingsDatabase.h"
#include "platform/Sqlite.h"

bool OpenApplicationSettingsDatabase(CSqliteDatabase& db)
{
    CString error;
    return OpenSettingsDatabaseFile(db, error);
}

bool ReadApplicationSetting(const CString& key, CString& value)
{
    CSqliteDatabase db;
    if (!OpenApplicationSettingsDatabase(db))
        return false;
    CString error;
    CSqliteStatement statement =
        db.Prepare("SELECT setting_value FROM application_settings WHERE setting_key = ?;", error);
    if (!statement.IsValid())
        return false;
    statement.BindText(1, key);
    if (statement.Step(error) != CSqliteStatement::StepResult::Row)
        return false;
    value = statement.ColumnText(0);
    return true;
}

bool WriteApplicationSetting(const CString& key, const CString& value)
{
    CSqliteDatabase db;
    if (!OpenApplicationSettingsDatabase(db))
        return false;
    CString error;
    CSqliteStatement statement = db.Prepare(
        "INSERT INTO application_settings (setting_key, setting_value, updated_at) VALUES (?, ?, CURRENT_TIMESTAMP) "
        "ON CONFLICT(setting_key) DO UPDATE SET setting_value = excluded.setting_value, updated_at = "
        "CURRENT_TIMESTAMP;",
        error);
    if (!statement.IsValid())
        return false;
    statement.BindText(1, key);
    statement.BindText(2, value.IsNull() ? CString(L"") : value);
    return statement.Step(error) == CSqliteStatement::StepResult::Done;
}
