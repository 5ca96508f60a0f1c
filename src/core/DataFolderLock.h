#pragma once

#include "platform/CString.h"

#include <QtCore/QLockFile>

#include <memory>

// A lock file in the data folder itself, beside the single-instance lock in
// the runtime folder: a start without a runtime folder, or on another machine
// that shares the home folder, must not run a second program on the same
// databases. The file holds the owner's process id and host name.
class CDataFolderLock
{
public:
    enum class Result { Acquired, HeldElsewhere, Failed };

    CDataFolderLock() = default;
    ~CDataFolderLock();
    CDataFolderLock(const CDataFolderLock&) = delete;
    CDataFolderLock& operator=(const CDataFolderLock&) = delete;

    // Takes the lock; a lock left by a process of this machine that no longer
    // runs is taken over. Otherwise message says who holds it, in one
    // sentence for the user. A lock held by a running program of this
    // machine is waited for up to waitMs.
    Result Acquire(CString& message, int waitMs = 0);
    void Release();
    bool IsHeld() const { return m_lock != nullptr; }

private:
    std::unique_ptr<QLockFile> m_lock;
};

// data folder + "TavmoraOrganizer.lock"
CString GetDataFolderLockPath();
