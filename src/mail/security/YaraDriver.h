#pragma once

#include "platform/CString.h"

#include <QtCore/QStringList>

struct AttachmentScanResult;

// The YARA driver: one rules file, "tavmora_attachment_rules.yar" in the
// "rules" folder of the YARA folder, applied to attachment files. The engine
// ("yara") and the compiler ("yarac") come from the system's packages and are
// looked up on PATH; TAVMORA_YARA and TAVMORA_YARAC name other program files.
// An update script may stage new rules in the folder "Pending"; they become
// active at the next start, and only after they compiled.

// The subfolder "Yara" of the Security folder, created on demand, no
// trailing "/".
CString GetYaraFolder();

CString FindYaraEngine();
CString FindYaraCompiler();
// The folder of the engine (no trailing "/"); without one, the program's
// folder + "Yara".
CString GetYaraRuntimeFolder();
// The active rules file, or empty when there is none.
CString GetYaraRulesFile();
// The update script "UpdateYara.sh" beside the program, or empty.
CString FindYaraUpdateScript();

// The engine's version text, "Not installed" or "Version unavailable".
CString GetYaraVersion();

// Scans one attachment file: sets yaraScanned when engine and rules exist;
// a match makes the attachment dangerous malware; a scan that did not
// complete adds a finding, so it never reads as clean.
void ScanFileWithYara(const CString& filePath, AttachmentScanResult& result);

// Runs the update script, which stages new rules in the Pending folder.
bool CheckYaraUpdates(CString& output, CString& error);

// At start-up: activates staged rules once they compile. True with an empty
// message when nothing was staged.
bool ActivateStagedYaraUpdate(CString& message);

// Runs a YARA tool or the update script (at most 300000 ms); output is its
// standard output and standard error, at most 2 MiB. False when it did not
// start or passed its limit.
bool RunYaraTool(const CString& program, const QStringList& arguments, CString& output, int& exitCode);
