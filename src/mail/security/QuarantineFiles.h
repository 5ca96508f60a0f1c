#pragma once

#include "platform/CString.h"

#include <QtCore/QString>

#include <set>

// The files of the quarantine folder and the names the message cache keeps
// for them.
//
// A cache row names its quarantined file relative to the quarantine folder,
// so a database restored into another profile still finds its files, and a
// row can never point the quarantine manager at a file elsewhere. A
// quarantined file is first written under a temporary name (its final name
// plus ".part") and takes its final name only once the row that names it is
// committed; so neither outlives the other: at start-up a temporary file
// whose row exists is finished, any other one removed.

// The "Quarantine" folder below the Security folder (private, created).
CString GetQuarantineFolder();

// What a row stores for a quarantined file: its name, when the file lies in
// the quarantine folder; any other path as it is.
CString ToStoredQuarantinePath(const CString& path);
// The full path of a stored name, read from the quarantine folder. An
// absolute path from an earlier version that named a file of a quarantine
// folder is mapped into this profile's folder; any other absolute path is
// given back as it is. The manager refuses every path that leads out.
CString FromStoredQuarantinePath(const CString& stored);

// Where a quarantined file waits until its row is committed.
CString GetPendingQuarantinePath(const CString& finalPath);
// Gives a quarantined file its final name once its row is committed.
void CompleteQuarantineFile(const CString& finalPath);

// At start-up, before any receive: every temporary file whose final name is
// in referencedNames takes that name; the others are removed.
void FinishPendingQuarantineFiles(const std::set<QString>& referencedNames);
