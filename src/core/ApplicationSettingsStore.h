#pragma once

#include "platform/CString.h"

class CSqliteDatabase;

// The table application_settings of "settings.db.sqlite": a few settings
// that are mirrored from the settings file (the Ollama model names), whose
// rows win over the file at load. Every call opens, works and closes.

// Opens the settings database through core's opener of that file
// (OpenSettingsDatabaseFile), which also owns the table's schema; false (and
// a closed database) when it fails.
bool OpenApplicationSettingsDatabase(CSqliteDatabase& db);

// True when a row exists (value = its text, empty for NULL); false when there
// is none or anything fails.
bool ReadApplicationSetting(const CString& key, CString& value);

// Inserts or replaces the row; true when the statement completed.
bool WriteApplicationSetting(const CString& key, const CString& value);
