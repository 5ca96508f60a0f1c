#pragma once

#include "platform/CString.h"

#include <QtCore/QString>

// Where the security engines are. The program runs on the default record,
// whose members are all empty; a test builds its own and hands it to the
// drivers it calls (or to the mail services, which hand it on), so tests
// with different engines can run side by side in one process.
//
// An empty member means the program's own lookup: the environment variable
// named beside it when set, else the program of that name on PATH (for the
// socket, else the one Debian's clamav-daemon listens on). A member that is
// set is taken as it stands: a program path that is not an executable file
// means the engine is not installed.
struct SecurityEngineLocations
{
    CString clamscan;     // TAVMORA_CLAMSCAN, "clamscan"
    CString freshclam;    // TAVMORA_FRESHCLAM, "freshclam"
    CString clamdSocket;  // TAVMORA_CLAMD_SOCKET, "/var/run/clamav/clamd.ctl"
    CString yara;         // TAVMORA_YARA, "yara"
    CString yarac;        // TAVMORA_YARAC, "yarac"
    CString spamassassin; // TAVMORA_SPAMASSASSIN, "spamassassin"
    CString saLearn;      // TAVMORA_SA_LEARN, "sa-learn"
    CString saUpdate;     // TAVMORA_SA_UPDATE, "sa-update"

    friend bool operator==(const SecurityEngineLocations&, const SecurityEngineLocations&) = default;
};

// The record of the running program: every member empty.
const SecurityEngineLocations& DefaultSecurityEngineLocations();

// The program to run: the configured path when it is set (empty when it is
// no executable file), else FindEngineProgram(name, variable).
CString ResolveEngineProgram(const CString& configured, const QString& name, const char* variable);
