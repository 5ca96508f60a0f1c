#pragma once

#include "platform/CString.h"
#include "platform/DesktopServices.h"

// The one-time move of databases from the program's own folder into the data
// folder, and the helpers of the Diagnostics page.

bool HasLegacyDatabases();
int MigrateLegacyDatabases(CString& resultText);
CString BuildDiagnosticsReport();
void OpenDiagnosticsFolder(void* owner = nullptr, const DesktopServices& desktop = DefaultDesktopServices());

// The move itself, between any two folders (the functions above pass the
// program's and the data folder's "databases"). Returns the copied count.
int MigrateDatabaseFolder(const CString& source, const CString& destination, CString& resultText);
