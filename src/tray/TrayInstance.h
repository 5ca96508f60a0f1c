#pragma once

#include <QtCore/QString>

#include <memory>

class QLockFile;

// What the tray launcher shares with the main program: the name of its
// single-instance lock and activation socket, the activation message and the
// program's file name, and the rule that picks the folder of the lock and the
// socket. The two programs share no code, so these are copies; a test checks
// that both sides agree.
inline constexpr char kTrayMainInstanceName[] = "TavmoraOrganizer.SingleInstance";
inline constexpr char kTrayShowExistingInstanceMessage[] = "TavmoraOrganizer.ShowExistingInstance";
inline constexpr char kTrayMainProgramName[] = "TavmoraOrganizer";

// The tray's own lock, "<name>.lock" in the same folder.
inline constexpr char kTrayInstanceName[] = "TavmoraOrganizer.Tray";

// $XDG_RUNTIME_DIR, else a private (0700, owned by the user) folder below the
// temporary folder; empty when neither can be had.
QString GetTrayRuntimeFolder();

// "<folder>/<name><suffix>" in the runtime folder; empty without one.
QString GetTrayRuntimePath(const char* name, const char* suffix);

enum class TrayLockResult { Taken, AnotherTrayRuns, Failed };

// Takes the tray's lock for as long as `lock` lives. A lock left by a tray
// that no longer runs is taken over.
TrayLockResult TakeTrayLock(std::unique_ptr<QLockFile>& lock);
