#pragma once

#include "platform/CString.h"

// The diagnostics journal: one time-stamped line per noteworthy action,
// appended from any thread. "2026-03-02 09:05:03 | Startup | Started".

void WriteJournal(const CString& action, const CString& detail = CString());
void WriteJournalError(const CString& action, const CString& detail = CString());

// The journal line WriteJournal appends at the given time (without its line end).
CString FormatJournalLine(const CString& time, const CString& action, const CString& detail);

// Appends text to a file with one append-mode write, creating the file when
// missing and never truncating it. Silent on failure.
void AppendTextToFile(const CString& path, const CString& text);

// The local time now as "%Y-%m-%d %H:%M:%S".
CString FormatCurrentLocalTime();

// Qt's own warnings, critical and fatal messages go to the journal as well
// ("Qt warning", "Qt critical", "Qt fatal"), so faults on screen leave a
// trace; they still reach the handler that was installed before.
void InstallQtMessageJournal();

// The startup marker that lets the next start notice an interrupted one.
void InitializeDiagnostics();
void MarkStartupStarted();
void MarkStartupCompleted();
bool WasPreviousStartupIncomplete();
