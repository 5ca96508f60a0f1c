/*
 * Finds the YARA programs, rules and update script, runs them as child processes, and turns a rule
 * match or an incomplete run into findings on an attachment's scan result. Rules reach a scan in
 * stages: CheckYaraUpdates has the script put new ones under "Pending", ActivateStagedYaraUpdate
 * compiles them and moves them into "rules" below the YARA folder, and GetYaraRulesFile looks
 * there first, so the next scan uses them. No state is held between calls; the folders on disk
 * carry it, which is why the staging and activation paths have to agree.
 */
#include "mail/security/YaraDriver.h"

#include "mail/security/AttachmentSecurity.h"
#include "mail/security/EngineRuns.h"
#include "platform/Environment.h"
#include "platform/PrivateFiles.h"
#include "platform/ProcessRunner.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>

namespace {

// Limit for one attachment scan, in milliseconds. The finding text in ScanFileWithYara says "30
// seconds", so both have to change together.
constexpr int kScanTimeLimitMs = 30000;
// Five minutes, shared by the compile check, the version query and the update script.
constexpr int kYaraTimeLimitMs = 300000;
constexpr qint64 kMaxScanOutputBytes = 1048576;
constexpr qint64 kMaxYaraToolOutputBytes = 2097152;

// GetYaraRulesFile and ActivateStagedYaraUpdate build their paths from this one name; a staged
// file under another name is not picked up.
const wchar_t* const kRulesFileName = L"tavmora_attachment_rules.yar";

// The order of the candidates is their priority, and a folder that happens to have the wanted name
// is passed over. The result is absolute, so it holds for a child process whatever its working
// folder; empty means none exists.
CString FirstExistingFile(const QStringList& candidates)
{
    for (const QString& candidate : candidates) {
        if (QFileInfo(candidate).isFile())
            return CString(QFileInfo(candidate).absoluteFilePath());
    }
    return CString(L"");
}

CString CouldNotComplete(const CString& reason)
{
    return CString(L"YARA could not complete its scan: ") + reason;
}

// The pattern wants an identifier at the start of the line, followed by white space or the line's
// end. "Bad_Macro /tmp/a.doc" counts as a match, while "warning: slow" fails at the colon and
// "0x1f:$a" at the leading digit. Empty output splits into one empty line, which does not match
// either.
bool StdoutNamesARule(const QByteArray& standardOutput)
{
    // yara prints one "<rule> <file>" line per matching rule; anything else
    // on standard output is not a match.
    static const QRegularExpression ruleLine(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*(\\s|$)"));
    const QStringList lines = QString::fromUtf8(standardOutput).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (ruleLine.match(line).hasMatch())
            return true;
    }
    return false;
}

// SkipEmptyParts drops empty lines but not those holding only blanks or a carriage return, hence
// the second test: "\r\n  error: x\r\n" gives "error: x".
CString FirstLine(const QByteArray& text)
{
    const QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        if (!line.trimmed().isEmpty())
            return CString(line.trimmed());
    }
    return CString(L"");
}

// Compiles a rules file into a throw-away folder; true when yarac accepted
// it.
bool RulesCompile(const QString& rulesFile, const SecurityEngineLocations& engines)
{
    // Without yarac the rules cannot be checked, and this counts as a refusal:
    // ActivateStagedYaraUpdate then leaves the active rules alone.
    const CString compiler = FindYaraCompiler(engines);
    if (compiler.IsEmpty())
        return false;
    // Qt fills in the XXXXXX with a unique name and deletes the folder, compiled output included,
    // when scratch goes out of scope. Only the exit code is of interest here.
    QTemporaryDir scratch(GetYaraFolder().q() + QStringLiteral("/compile-XXXXXX"));
    if (!scratch.isValid())
        return false;
    const ProcessRunRequest request{.program = compiler.q(),
                                    .arguments = {rulesFile, scratch.filePath(QStringLiteral("rules.yarc"))},
                                    .timeLimitMs = kYaraTimeLimitMs,
                                    .captureFolder = scratch.path()};
    ProcessRunResult result;
    return RunProcess(request, result) && result.exitCode == 0;
}

} // namespace

CString GetYaraFolder()
{
    return GetSecurityFolder(CString(L"Yara"));
}

CString FindYaraEngine(const SecurityEngineLocations& engines)
{
    return FindEngineProgramIn(engines, QStringLiteral("yara"));
}

CString FindYaraCompiler(const SecurityEngineLocations& engines)
{
    return FindEngineProgramIn(engines, QStringLiteral("yarac"));
}

CString GetYaraRuntimeFolder(const SecurityEngineLocations& engines)
{
    // An engine at "/usr/bin/yara" gives "/usr/bin". The fallback is joined without a separator,
    // so it relies on the program folder ending in "/".
    const CString engine = FindYaraEngine(engines);
    if (!engine.IsEmpty())
        return CString(QFileInfo(engine.q()).absolutePath());
    return GetProgramFolder() + L"Yara";
}

// Rules in the YARA folder, where ActivateStagedYaraUpdate puts them, win over the copy in "Yara"
// below the program's folder; the path two levels up comes last. Changing this order would let the
// program's own rules hide an activated update.
CString GetYaraRulesFile()
{
    const QString rules = QStringLiteral("rules/") + QString::fromWCharArray(kRulesFileName);
    const QString program = GetProgramFolder().q();
    return FirstExistingFile({GetYaraFolder().q() + QLatin1Char('/') + rules, program + QStringLiteral("Yara/") + rules,
                              program + QStringLiteral("../../Security/Yara/") + rules});
}

CString FindYaraUpdateScript()
{
    const QString program = GetProgramFolder().q();
    return FirstExistingFile({program + QStringLiteral("Yara/UpdateYara.sh"),
                              program + QStringLiteral("../../Security/Yara/UpdateYara.sh")});
}

// Exit code and output are handed over even when the run did not finish, so a caller can still use
// the text. A true result says nothing about success: a tool that ended with an error code also
// returns true, and callers have to test exitCode themselves.
bool RunYaraTool(const CString& program, const QStringList& arguments, CString& output, int& exitCode)
{
    output.Empty();
    const ProcessRunRequest request{.program = program.q(),
                                    .arguments = arguments,
                                    .timeLimitMs = kYaraTimeLimitMs,
                                    .mergeStandardError = true,
                                    .maxOutputBytes = kMaxYaraToolOutputBytes,
                                    .captureFolder = GetYaraFolder().q()};
    ProcessRunResult result;
    const bool finished = RunProcess(request, result);
    exitCode = result.exitCode;
    output = CString::FromUtf8(result.standardOutput);
    return finished;
}

CString GetYaraVersion(const SecurityEngineLocations& engines)
{
    const CString engine = FindYaraEngine(engines);
    if (engine.IsEmpty())
        return CString(L"Not installed");
    CString output;
    int exitCode = 2;
    RunYaraTool(engine, {QStringLiteral("--version")}, output, exitCode);
    output.Trim();
    // An engine that exits with 0 but prints nothing, or only blanks, counts as unavailable too,
    // since the text was trimmed before.
    if (exitCode != 0 || output.IsEmpty())
        return CString(L"Version unavailable");
    return output;
}

// Without an engine or rules the result is left untouched. After that the checks run from the
// outside in: started, finished in time, exit code, and last the output, so each failure gets its
// own finding and returns before the match test.
void ScanFileWithYara(const CString& filePath, AttachmentScanResult& result, const SecurityEngineLocations& engines)
{
    const CString engine = FindYaraEngine(engines);
    if (engine.IsEmpty())
        return;
    const CString rules = GetYaraRulesFile();
    if (rules.IsEmpty())
        return;
    // Set before the run, so it stays 1 when the scan fails; the finding added below is what tells
    // a failed scan from a completed one.
    result.yaraScanned = 1;

    // -w: warnings about slow rules go nowhere; errors still end the run
    // with a non-zero exit code, which yara otherwise keeps at 0 whether or
    // not a rule matched.
    const ProcessRunRequest request{.program = engine.q(),
                                    .arguments = {QStringLiteral("-w"), QStringLiteral("-r"), rules.q(),
                                                  QFileInfo(filePath.q()).absoluteFilePath()},
                                    .timeLimitMs = kScanTimeLimitMs,
                                    .mergeStandardError = false,
                                    .maxOutputBytes = kMaxScanOutputBytes,
                                    .captureFolder = GetYaraFolder().q()};
    ProcessRunResult run;
    const bool finished = RunProcess(request, run);
    if (!run.started) {
        result.AddFinding(CouldNotComplete(CString(L"the engine could not be started.")));
        return;
    }
    if (!finished) {
        result.AddFinding(CouldNotComplete(CString(L"it took longer than 30 seconds.")));
        return;
    }
    if (run.exitCode != 0) {
        const CString reason = FirstLine(run.standardError);
        result.AddFinding(CouldNotComplete(reason.IsEmpty() ? CString(L"yara returned an error.") : reason));
        return;
    }
    // One finding is added however many rules matched, and it does not name them.
    if (StdoutNamesARule(run.standardOutput)) {
        result.dangerous = 1;
        result.malware = 1;
        result.AddFinding(CString(L"A YARA malware rule matched the attachment."));
    }
}

// Exactly one of the two texts is filled for a run that finished: output on exit code 0, otherwise
// error, which takes the script's own words when it printed some. An active rules file is required
// because its path is passed to the script.
bool CheckYaraUpdates(CString& output, CString& error, const SecurityEngineLocations& engines)
{
    output.Empty();
    error.Empty();
    const CString script = FindYaraUpdateScript();
    const CString rules = GetYaraRulesFile();
    if (script.IsEmpty() || rules.IsEmpty()) {
        error = CString(L"The YARA update script or active rules could not be found.");
        return false;
    }
    CString scriptOutput;
    int exitCode = 2;
    // Option names and values alternate. The last value must stay the folder
    // ActivateStagedYaraUpdate reads, or staged rules would never be found.
    const QStringList arguments{QStringLiteral("-ActiveRuntime"),    GetYaraRuntimeFolder(engines).q(),
                                QStringLiteral("-RulesFile"),        rules.q(),
                                QStringLiteral("-PendingDirectory"), GetYaraFolder().q() + QStringLiteral("/Pending")};
    if (!RunYaraTool(script, arguments, scriptOutput, exitCode)) {
        error = CString(L"The YARA update check timed out or could not start.");
        return false;
    }
    scriptOutput.Trim();
    if (exitCode == 0) {
        output = scriptOutput;
        return true;
    }
    error = scriptOutput.IsEmpty() ? CString(L"The YARA update check failed.") : scriptOutput;
    return false;
}

// Compiling comes before any change to the active rules, so a staged file that yarac rejects costs
// nothing. A failure returns before the clean-up and leaves "Pending" as it is, so the next call
// tries the same file again.
bool ActivateStagedYaraUpdate(CString& message, const SecurityEngineLocations& engines)
{
    message.Empty();
    const QString yara = GetYaraFolder().q();
    const QString pending = yara + QStringLiteral("/Pending");
    const QString stagedRulesFolder = pending + QStringLiteral("/rules");
    const QString rulesName = QString::fromWCharArray(kRulesFileName);
    const QString stagedRules = stagedRulesFolder + QLatin1Char('/') + rulesName;
    // Engines come from the system's packages: staged engine files are never
    // installed, only removed with the rest of a staged update.
    if (!QFileInfo(stagedRules).isFile())
        return true;

    const CString failed(L"The staged YARA rules could not be activated; the previous rules remain available.");
    if (!RulesCompile(stagedRules, engines)) {
        message = failed;
        return false;
    }
    // This folder has to match the first candidate in GetYaraRulesFile, otherwise the activated
    // rules would not be the ones used for scans.
    const QString activeFolder = yara + QStringLiteral("/rules");
    const QString active = activeFolder + QLatin1Char('/') + rulesName;
    CString error;
    if (!EnsurePrivateFolder(activeFolder)) {
        message = failed;
        return false;
    }
    // Keeps the outgoing rules beside the new ones with ".previous" added to the name; at a first
    // activation there is nothing to keep.
    if (QFileInfo(active).isFile())
        ReplaceFileAtomically(active, active + QStringLiteral(".previous"), error);
    if (!ReplaceFileAtomically(stagedRules, active, error)) {
        message = failed;
        return false;
    }

    // Reached only after the new rules are in place. Clearing the staged rules file makes the next
    // start return early with an empty message.
    for (const char* name : {"yara64.exe", "yarac64.exe", "yara", "yarac", "pending-version.txt", "archive-sha256.txt"})
        QFile::remove(pending + QLatin1Char('/') + QString::fromLatin1(name));
    QFile::remove(stagedRules);
    QFile::remove(stagedRulesFolder + QStringLiteral("/rules-version.txt"));
    // rmdir removes empty folders only, so the inner folder goes first, and a file not listed
    // above keeps its folder in place.
    QDir().rmdir(stagedRulesFolder);
    QDir().rmdir(pending);
    message = CString(L"A staged YARA rule update was activated successfully.");
    return true;
}
