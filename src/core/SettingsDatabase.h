#pragma once

#include "platform/CString.h"

class CSqliteDatabase;

// "settings.db.sqlite", the database every area keeps its small tables in
// (mail accounts, sender lists, the address book, signatures, the
// application settings).

// The full path of "settings.db.sqlite" in the databases folder.
CString GetSettingsDatabasePath();

// Opens the file (busy time-out 15000 ms, WAL) and makes sure core's own
// table, application_settings, exists; an area's opener adds its tables
// after this. False (and a closed database) when either fails.
bool OpenSettingsDatabaseFile(CSqliteDatabase& db, CString& error);
