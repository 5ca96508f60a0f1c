#pragma once

#include "platform/CString.h"

// Where the program keeps its data on this system, and other facts of the
// running process that the rest of the program asks for.

// The base folder below which the data folder "TavmoraOrganizer" lives:
// $LOCALAPPDATA when set and not empty (tests set it), otherwise the XDG data
// home ($XDG_DATA_HOME, default ~/.local/share). Trailing slashes removed.
CString GetLocalAppDataBase();

// The folder of the running program file, with a trailing "/".
CString GetProgramFolder();

// The user's temporary folder, without a trailing "/".
CString GetUserTempFolder();

// The value of an environment variable, null when unset.
CString GetEnvironmentText(const char* name);

// Ids of the current process and thread as the reports print them.
std::uint32_t CurrentProcessId();
std::uint32_t CurrentThreadId();
