/*
 * Finds an engine's program, runs its tool and writes a message out as a mail file for it to read.
 * Program lookup goes through one table that ties a name to a field of the caller's locations and
 * an environment variable. A run ends in success or in one error text, with failure to start told
 * apart from a passed time limit. For messages, the text is formatted first and then written as
 * UTF-8, which matches the charset its header declares.
 */
#include "mail/security/EngineRuns.h"

#include "platform/Environment.h"
#include "platform/PrivateFiles.h"
#include "platform/ProcessRunner.h"

#include <chrono>
#include <cstdint>

namespace {

struct EngineProgram
{
    const char* name;
    const char* variable;
    CString SecurityEngineLocations::*location;
};

// One row per engine; the member pointer lets the lookup read the matching field of whatever
// locations the caller passes.
const EngineProgram kEnginePrograms[] = {
    {"clamscan", "TAVMORA_CLAMSCAN", &SecurityEngineLocations::clamscan},
    {"freshclam", "TAVMORA_FRESHCLAM", &SecurityEngineLocations::freshclam},
    {"yara", "TAVMORA_YARA", &SecurityEngineLocations::yara},
    {"yarac", "TAVMORA_YARAC", &SecurityEngineLocations::yarac},
    {"spamassassin", "TAVMORA_SPAMASSASSIN", &SecurityEngineLocations::spamassassin},
    {"sa-learn", "TAVMORA_SA_LEARN", &SecurityEngineLocations::saLearn},
    {"sa-update", "TAVMORA_SA_UPDATE", &SecurityEngineLocations::saUpdate},
};

} // namespace

CString FindEngineProgramIn(const SecurityEngineLocations& engines, const QString& name)
{
    for (const EngineProgram& program : kEnginePrograms)
        if (name == QLatin1String(program.name))
            return ResolveEngineProgram(engines.*program.location, name, program.variable);
    return ResolveEngineProgram(CString(), name, nullptr);
}

bool RunEngineTool(const ProcessRunRequest& request, const wchar_t* engine, const CString& timeoutError,
                   ProcessRunResult& result, CString& error)
{
    error.Empty();
    const bool finished = RunProcess(request, result);
    // Tested before the time limit, so a failed start is reported with its system error and not as
    // a timeout.
    if (!result.started) {
        error.Format(L"Unable to start %s (system error %lu: %s).", engine,
                     static_cast<unsigned long>(result.startError), SystemErrorText(result.startError));
        return false;
    }
    if (!finished) {
        error = timeoutError;
        return false;
    }
    return true;
}

std::uint64_t EngineTickCount()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

CString EngineOneLine(CString text)
{
    text.Replace(CString(L"\r"), CString(L" "));
    text.Replace(CString(L"\n"), CString(L" "));
    return text;
}

CString FormatEngineMessageText(const ImapMailMessage& message, const ImapMailBody& body)
{
    // Line breaks in a stored field would begin another header or end the header block early, so
    // each passes through EngineOneLine: "a\r\nb" becomes "a", two blanks, "b". A body format
    // other than 1 is declared as plain text.
    return CString::Formatted(
        L"From: %s\r\nTo: %s\r\nSubject: %s\r\nDate: %s\r\nAuthentication-Results: %s\r\nMIME-Version: 1.0\r\n"
        L"Content-Type: %s; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n%s\r\n",
        EngineOneLine(message.sender), EngineOneLine(message.recipients), EngineOneLine(message.subject),
        EngineOneLine(message.date), EngineOneLine(message.authenticationResults),
        body.format == 1 ? L"text/html" : L"text/plain", body.text);
}

bool WriteEngineMessageFile(const QString& folder, const QString& prefix, const ImapMailMessage& message,
                            const ImapMailBody& body, QString& path, CString& error)
{
    // The process and thread ids keep the names of parallel scans apart, the tick those one thread
    // writes at different milliseconds.
    const QString baseName =
        QStringLiteral("%1-%2-%3-%4").arg(prefix).arg(CurrentProcessId()).arg(CurrentThreadId()).arg(EngineTickCount());
    return WriteNewPrivateFile(folder, baseName, QStringLiteral(".eml"),
                               FormatEngineMessageText(message, body).ToUtf8(), path, error);
}
