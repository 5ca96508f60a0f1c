/*
 * Holds a QLockFile from a successful acquire until release or destruction, so that two programs
 * never share one data folder. The first try does not wait; a second one waits only when the
 * recorded owner may be on this machine. When both fail, the owner's details go into the message.
 */
#include "core/DataFolderLock.h"

#include "core/AppFolders.h"

#include <QtCore/QSysInfo>

CString GetDataFolderLockPath()
{
    return GetDataFolder() + L"TavmoraOrganizer.lock";
}

CDataFolderLock::~CDataFolderLock()
{
    Release();
}

CDataFolderLock::Result CDataFolderLock::Acquire(CString& message, int waitMs)
{
    message.Empty();
    if (m_lock)
        return Result::Acquired;
    const CString path = GetDataFolderLockPath();
    auto lock = std::make_unique<QLockFile>(path.q());
    // Only a dead owner on this machine makes the lock stale, never its age:
    // an owner on another machine cannot be asked whether it still runs.
    lock->setStaleLockTime(0);
    // m_lock is set only after a successful try, so non-null means held; a failed attempt ends
    // with the local pointer.
    if (lock->tryLock(0)) {
        m_lock = std::move(lock);
        return Result::Acquired;
    }
    if (lock->error() != QLockFile::LockFailedError) {
        message.Format(L"Tavmora Organizer could not lock its data folder (%s) and cannot start.", path);
        return Result::Failed;
    }
    qint64 pid = 0;
    QString host;
    QString application;
    lock->getLockInfo(&pid, &host, &application);
    // An owner without a recorded host is treated as local; one on another host is reported
    // without waiting.
    if (waitMs > 0 && (host.isEmpty() || host == QSysInfo::machineHostName())) {
        if (lock->tryLock(waitMs)) {
            m_lock = std::move(lock);
            return Result::Acquired;
        }
        lock->getLockInfo(&pid, &host, &application);
    }
    if (host.isEmpty())
        host = QSysInfo::machineHostName();
    message.Format(L"Tavmora Organizer is already running with this data folder on %s (process %I64d); close it "
                   L"there before starting it here, or delete %s if that program no longer runs.",
                   CString(host), static_cast<std::int64_t>(pid), path);
    return Result::HeldElsewhere;
}

void CDataFolderLock::Release()
{
    if (m_lock) {
        m_lock->unlock();
        m_lock.reset();
    }
}
