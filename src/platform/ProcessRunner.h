#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

// Runs an external engine (a scanner, an updater) as a child process: the
// program is started directly with an argument vector, never through a shell,
// in a process group of its own, with standard input from /dev/null and its
// output captured in private, nameless temporary files. When the time limit
// passes, the whole process group is killed, so helpers the engine started
// die with it.

struct ProcessRunRequest
{
    QString program;       // absolute path of the program file
    QStringList arguments; // argv[1..], passed as they are
    int timeLimitMs = 30000;
    bool mergeStandardError = true;  // standard error into the same capture as standard output
    qint64 maxOutputBytes = 1048576; // read back at most this much of each stream
    QString captureFolder;           // where the capture files are made; empty: the user's temporary folder
};

struct ProcessRunResult
{
    bool started = false;
    bool timedOut = false;
    int exitCode = 2;          // 2 unless the program exited normally
    int startError = 0;        // errno when it could not start
    QByteArray standardOutput; // both streams with mergeStandardError
    QByteArray standardError;

    friend bool operator==(const ProcessRunResult&, const ProcessRunResult&) = default;
};

// True when the program started and ended within its time limit (whatever
// its exit code); the result tells the rest.
bool RunProcess(const ProcessRunRequest& request, ProcessRunResult& result);

// The path of an engine program: the environment variable overrideVariable
// when it is set and not empty (tests point it at their own engines; a path
// that is no executable file then means "not installed"), otherwise the
// program name looked up on PATH. Empty when not found.
QString FindEngineProgram(const QString& name, const char* overrideVariable);
