#pragma once

#include "platform/CString.h"

#include <functional>

class CSqliteDatabase;

// The record stores open their file for every call. Creating and upgrading
// the schema (and any migration of old rows) is done once per file in a
// process: the first connection to a file runs it, later ones skip it. A
// file that was removed, replaced by another or left empty since is
// prepared again.

using PrepareDatabaseFile = std::function<bool(CSqliteDatabase& db, CString& error)>;

// Runs prepare on db, which is open on path, unless this process prepared
// that very file before. False with prepare's error when it fails (the file
// then counts as not prepared).
bool PrepareDatabaseFileOnce(CSqliteDatabase& db, const CString& path, const PrepareDatabaseFile& prepare,
                             CString& error);

// Runs prepare on db whether or not the file was prepared, and remembers the
// file as prepared when it succeeds.
bool PrepareDatabaseFileNow(CSqliteDatabase& db, const CString& path, const PrepareDatabaseFile& prepare,
                            CString& error);
