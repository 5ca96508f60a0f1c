#pragma once

#include "mail/backend/ImapMailRecords.h"
#include "mail/security/SecurityEngineLocations.h"
#include "platform/CString.h"

#include <QtCore/QStringList>

#include <ostream>
#include <vector>

// The ClamAV driver: clamscan for attachment files and whole messages,
// freshclam for the program's own signature databases, refreshed at most
// once a day while they are stale or on the user's command.
//
// Engines are looked up on PATH; the environment variables TAVMORA_CLAMSCAN
// and TAVMORA_FRESHCLAM, or a caller's SecurityEngineLocations, name other
// program files instead.
//
// When the ClamAV daemon (clamd) listens on its local socket, files are
// scanned through it: its signatures stay loaded, so a scan costs
// milliseconds instead of the seconds clamscan needs to load them, and scans
// run side by side. clamscan is the fallback whenever the daemon cannot give
// a verdict.

struct ClamAvScanResult
{
    int engineAvailable = 0; // clamscan was found
    int scanRan = 0;         // clamscan ended within its time limit
    int infected = 0;
    CString threatName;   // "malware" when none can be read
    CString engineOutput; // trimmed

    friend bool operator==(const ClamAvScanResult&, const ClamAvScanResult&) = default;
};

struct ClamAvDatabaseStatus
{
    int databasesPresent = 0;
    int stale = 1;              // the newest file is 24 hours old or older, or there is none
    int veryOld = 1;            // 168 hours or older, or none
    double ageHours = 0.0;      // the newest file's age
    CString newestDatabaseFile; // file name without folder

    friend bool operator==(const ClamAvDatabaseStatus&, const ClamAvDatabaseStatus&) = default;
};

inline void PrintTo(const ClamAvScanResult& r, std::ostream* os)
{
    *os << "{available " << r.engineAvailable << ", ran " << r.scanRan << ", infected " << r.infected << ", threat \""
        << r.threatName.ToStdString() << "\", output \"" << r.engineOutput.ToStdString() << "\"}";
}

inline void PrintTo(const ClamAvDatabaseStatus& s, std::ostream* os)
{
    *os << "{present " << s.databasesPresent << ", stale " << s.stale << ", very old " << s.veryOld << ", age "
        << s.ageHours << " h, newest \"" << s.newestDatabaseFile.ToStdString() << "\"}";
}

// Folders below the data folder, created on demand: "ClamAV" (configuration
// and daily marker), its "database" subfolder, and "ClamAvTemp". No trailing
// "/".
CString GetClamAvFolder();
CString GetClamAvDatabaseFolder();
CString GetClamAvTempFolder();

bool IsClamAvInstalled(const SecurityEngineLocations& engines = DefaultSecurityEngineLocations());
// The error of a scan when neither clamd nor clamscan is there.
CString ClamAvNotInstalledText();
// "clamscan" or "freshclam": full path, or empty when not found.
CString FindClamAvTool(const CString& name, const SecurityEngineLocations& engines = DefaultSecurityEngineLocations());
// clamscan's version text, "Not installed", or "Installed, version unavailable".
CString GetClamAvVersion(const SecurityEngineLocations& engines = DefaultSecurityEngineLocations());

// Fills the status from the newest database file; returns databases present.
bool GetClamAvDatabaseStatus(ClamAvDatabaseStatus& out);

// The daily check: when the marker "automatic-update.checked" is missing or
// 24 hours old, updates the databases if they are stale and renews the marker.
bool RunClamAvAutomaticUpdate(int& checkMade, int& updated, ClamAvDatabaseStatus& status, CString& output,
                              CString& error,
                              const SecurityEngineLocations& engines = DefaultSecurityEngineLocations());

// Writes "freshclam.conf" and runs freshclam into the database folder.
bool UpdateClamAvDatabases(CString& output, CString& error,
                           const SecurityEngineLocations& engines = DefaultSecurityEngineLocations());

// Starts the daily check on a background thread when it is due and none is
// running, and returns at once; true when one was started. Scans call it, so
// the databases stay fresh without a scan ever waiting for freshclam.
bool StartClamAvAutomaticUpdateInBackground(const SecurityEngineLocations& engines = DefaultSecurityEngineLocations());
// Waits until no check started by the function above is running.
void WaitForClamAvBackgroundUpdate();

// The clamd socket to try: the one the locations name, else
// TAVMORA_CLAMD_SOCKET, else the one Debian's clamav-daemon listens on.
CString GetClamdSocketPath(const SecurityEngineLocations& engines = DefaultSecurityEngineLocations());

// Streams the file to clamd with its INSTREAM command. True when the daemon
// gave a verdict (clean or infected, engine output "<file>: <verdict>");
// false with one sentence when the socket cannot be reached, the daemon
// reports an error (such as its stream size limit) or does not answer within
// the scan's time limit.
bool ScanFileWithClamd(const CString& socketPath, const CString& filePath, ClamAvScanResult& out, CString& error);

// True when the scan completed, clean or infected; false with one sentence.
// Through clamd when it answers, else with clamscan.
bool ScanFileWithClamAv(const CString& filePath, ClamAvScanResult& out, CString& error,
                        const SecurityEngineLocations& engines = DefaultSecurityEngineLocations());

// Whether a scan would go to clamscan: clamd does not listen on its socket
// and clamscan is installed. Callers with many files then hand them to one
// ScanFilesWithClamscan run rather than starting clamscan for each.
bool ClamAvScansWithClamscan(const SecurityEngineLocations& engines = DefaultSecurityEngineLocations());

// Scans many files with one clamscan run, so the signature database is
// loaded once: clamscan prints a line for each file ("<file>: OK",
// "<file>: <signature> FOUND", "<file>: <reason> ERROR"). results and errors
// get one entry per file, in the order of files: a file clamscan reported
// no verdict for has its error set (and is no clean result). False with one
// sentence when clamscan is missing, cannot start or passes its time limit;
// every file then has that sentence as its error.
bool ScanFilesWithClamscan(const std::vector<CString>& files, std::vector<ClamAvScanResult>& results,
                           std::vector<CString>& errors, CString& error,
                           const SecurityEngineLocations& engines = DefaultSecurityEngineLocations());

// Writes the message as a small .eml file and scans it.
bool ScanMessageWithClamAv(const ImapMailMessage& message, const ImapMailBody& body, ClamAvScanResult& out,
                           CString& error, const SecurityEngineLocations& engines = DefaultSecurityEngineLocations());

// The one runner of the ClamAV tools: output is standard output and standard
// error together, trimmed of nothing, at most 1 MiB. False when the tool did
// not start (error set) or passed its limit (error = timeoutError, or the
// scan's sentence when that is null); exitCode is 2 then.
bool RunClamAvTool(const CString& toolPath, const QStringList& arguments, int timeLimitMs, int& exitCode,
                   CString& output, CString& error, const CString& timeoutError = CString());

// The signature name of clamscan's "<file>: <name> FOUND" line; empty when
// there is none.
CString ExtractClamAvThreatName(const CString& output);
