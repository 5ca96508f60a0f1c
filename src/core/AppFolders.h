#pragma once

#include "platform/CString.h"

// The program's folders. Every path is computed afresh on each call and the
// folders are created when missing; nothing is cached.

CString GetDataFolder();                              // ".../TavmoraOrganizer/"
CString GetDatabasesFolder();                         // data folder + "databases/"
CString GetDatabaseFilePath(const CString& fileName); // databases folder + name
CString GetDiagnosticsFolder();                       // data folder + "diagnostics" (no trailing "/")
CString GetJournalFilePath();                         // diagnostics + "/tavmora-journal.log"
CString GetStartupMarkerPath();                       // diagnostics + "/startup-incomplete.marker"
CString GetLegacyDatabasesFolder();                   // program folder + "databases/", never created

// Trailing separators removed, then one "/" appended; an empty text stays empty.
CString EnsureTrailingBackslash(const CString& folder);
// Folder with trailing separators removed, "/", name.
CString AppendPathComponent(const CString& folder, const CString& name);
// Creates a folder and its parents; true when it exists afterwards.
bool EnsureFolderExists(const CString& folder);
