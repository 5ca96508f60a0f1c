#pragma once

#include "mail/backend/ImapMailRecords.h"
#include "mail/security/SecurityEngineLocations.h"
#include "platform/CString.h"

#include <QtCore/QString>

#include <cstdint>

struct ProcessRunRequest;
struct ProcessRunResult;

// What the engine drivers share: finding their programs, running one of
// their tools and writing a message out as a small mail file for it.

// The program of that name ("clamscan", "freshclam", "yara", "yarac",
// "spamassassin", "sa-learn", "sa-update") where the locations say, else
// where its environment variable says, else on PATH; empty when there is
// none. Any other name is only looked up on PATH.
CString FindEngineProgramIn(const SecurityEngineLocations& engines, const QString& name);

// Runs the tool. False with one sentence when it did not start ("Unable to
// start <engine> (system error …).") or passed its time limit
// (timeoutError); the result holds what it wrote either way.
bool RunEngineTool(const ProcessRunRequest& request, const wchar_t* engine, const CString& timeoutError,
                   ProcessRunResult& result, CString& error);

// The message as the engines read it: the stored headers on one line each,
// then the body text unchanged.
CString FormatEngineMessageText(const ImapMailMessage& message, const ImapMailBody& body);

// Writes that text to a new private "<prefix>-<process>-<thread>-<tick>.eml"
// file in the folder.
bool WriteEngineMessageFile(const QString& folder, const QString& prefix, const ImapMailMessage& message,
                            const ImapMailBody& body, QString& path, CString& error);

// The text with every CR and LF turned into a blank.
CString EngineOneLine(CString text);

// Milliseconds of a monotonic clock, for the engines' time limits.
std::uint64_t EngineTickCount();
