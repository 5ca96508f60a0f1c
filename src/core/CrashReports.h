#pragma once

#include "platform/CString.h"

// Error reports for failures no ordinary path handles, and the process-wide
// handlers that turn a crash into a report instead of a silent exit.

// "<base>/TavmoraOrganizer/CrashReports", created with owner-only access.
// The base is LOCALAPPDATA, else the XDG data folder (~/.local/share).
CString GetCrashReportsFolder();
// ".../TavmoraOrganizer-YYYYMMDD-HHMMSS-<pid>.<ext>"; when that name is
// taken already, "-2", "-3", ... are added before the extension.
CString BuildCrashReportPath(const CString& extension);
// Creates a new report file (owner-only) with the text's UTF-8 bytes under the
// name BuildCrashReportPath gives, or the next free suffix when another
// report took it meanwhile; never replaces a file. Empty on failure.
CString CreateCrashReportFile(const CString& extension, const CString& text);
// Creates or replaces the file with the text's UTF-8 bytes; silent on failure.
void WriteTextFile(const CString& path, const CString& text);

// Writes a report and tells the user where it is. Any thread; a box asked
// for on a worker is shown on the user-interface thread while the worker
// waits. A null text means "not given".
void ReportOperationError(const CString& context, const CString& details);
void ReportOperationError(const CString& context, const char* utf8Details);
void ShowErrorReportBox(const CString& headline, const CString& details, const CString& reportPath);

// Terminate handler, fatal-signal handlers (SIGSEGV, SIGABRT, SIGBUS, SIGFPE,
// SIGILL). The pure-virtual-call handler is always in place.
void InstallCrashHandlers();
void OnTerminate();
