#pragma once

#include <QtCore/QString>

// Brings the running main program to the front, or starts it.

enum class TrayLaunchResult {
    Activated,       // the running program got the activation message
    Started,         // the program was started
    MainProgramBusy, // its lock has a live owner that did not answer: hung, or still starting
    NotStarted,      // no program in the folder, or it could not be started
};

// "<programFolder>/TavmoraOrganizer".
QString GetMainProgramPath(const QString& programFolder);

// Writes the activation message to the running program within 2000 ms. When
// nobody answers, the main program's lock is only read, never taken: holding
// it even for a moment could make a main program starting at that moment
// believe another copy runs. Without a live owner the program in
// programFolder is started with no arguments and no shell. Every failure is
// silent; the result says what happened.
TrayLaunchResult ShowOrStartMainProgram(const QString& programFolder);
