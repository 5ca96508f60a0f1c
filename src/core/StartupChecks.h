#pragma once

#include "platform/CString.h"

#include <functional>

// What the start checks before the stores open their files, each telling
// the user in one sentence what is wrong: a damaged settings file, a full
// disk, and a secret key that opens no stored password.

// A settings file that does not read back whole (a line Qt cannot read, a
// zero byte, no line end at its end) is kept beside itself as
// "<name>.damaged-<time>" and replaced by the values that could be read, so
// the damage is reported once. The file is made owner-only either way.
// True when the file was damaged; notice then holds the sentence.
bool RepairDamagedSettingsFile(CString& notice);

// True when the disk that holds the data folder is full; notice then says so
// and that the databases are read as they stand (the stores open them
// read-only when they cannot write).
bool CheckDataFolderDiskSpace(CString& notice);

// Tells whether stored secrets exist anywhere (account passwords, ...); the
// areas that keep them register one each at start-up.
void AddStoredSecretProbe(std::function<bool()> probe);
bool AnyStoredSecrets();

// When the secret key cannot open stored secrets (wrong length, not a file,
// unreadable, or missing while secrets are stored): question is the sentence
// to ask whether to make a new key, and the result is true.
bool CheckSecretKeyAtStartup(CString& question);

// Work each area does once at start-up while this is the only instance and
// before any window or background work begins (finishing what a killed run
// left half done); registered by the program's main.
void AddStartupRecoveryTask(std::function<void()> task);
void RunStartupRecoveryTasks();
