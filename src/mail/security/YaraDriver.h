#pragma once

#include "mail/security/SecurityEngineLocations.h"
#include "platform/CString.h"

#include <QtCore/QStringList>

struct AttachmentScanResult;

// The YARA driver: one rules file, "tavmora_attachment_rules.yar" in the
// "rules" folder of the YARA folder, applied to attachment files. The engine
// ("yara") and the compiler ("yarac") come from the system's packages and are
// looked up on PATH; TAVMORA_YARA and TAVMORA_YARAC name other program files,
// and so does a caller's SecurityEngineLocations.
// An update script may stage new rules in the folder "Pending"; they become
// active at the next start, and only after they compiled.

// The subfolder "Yara" of the Security folder, created on demand, no
// trailing "/".
CString GetYaraFolder();

CString FindYaraEngine(const SecurityEngineLocations& engines = DefaultSecurityEngineLocations());
CString FindYaraCompiler(const SecurityEngineLocations& engines = DefaultSecurityEngineLocations());
// The folder of the engine (no trailing "/"); without one, the program's
// folder + "Yara".
CString GetYaraRuntimeFolder(const SecurityEngineLocations& engines = DefaultSecurityEngineLocations());
// The active rules file, or empty when there is none.
CString GetYaraRulesFile();
// The update script "UpdateYara.sh" beside the program, or empty.
CString FindYaraUpdateScript();

// The engine's version text, "Not installed" or "Version unavailable".
CString GetYaraVersion(const SecurityEngineLocations& engines = DefaultSecurityEngineLocations());

// Scans one attachment file: sets yaraScanned when engine and rules exist;
// a match makes the attachment dangerous malware; a scan that did not
// complete adds a finding, so it never reads as clean.
void ScanFileWithYara(const CString& filePath, AttachmentScanResult& result,
                      const SecurityEngineLocations& engines = DefaultSecurityEngineLocations());

// Runs the update script, which stages new rules in the Pending folder.
bool CheckYaraUpdates(CString& output, CString& error,
                      const SecurityEngineLocations& engines = DefaultSecurityEngineLocations());

// At start-up: activates staged rules once they compile. True with an empty
// message when nothing was staged.
bool ActivateStagedYaraUpdate(CString& message,
                              const SecurityEngineLocations& engines = DefaultSecurityEngineLocations());

// Runs a YARA tool or the update script (at most 300000 ms); output is its
// standard output and standard error, at most 2 MiB. False when it did not
// start or passed its limit.
bool RunYaraTool(const CString& program, const QStringList& arguments, CString& output, int& exitCode);
