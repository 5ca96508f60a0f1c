#pragma once

#include <QtCore/QLockFile>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <memory>

class QLocalServer;

// The single-instance lock of the main program and its activation channel:
// a lock file "<name>.lock" and a local socket "<name>.socket" in the user's
// runtime folder. A second start connects to the socket and writes the
// activation message; the tray launcher does the same.

extern const char* const kSingleInstanceName;          // "TavmoraOrganizer.SingleInstance"
extern const char* const kShowExistingInstanceMessage; // "TavmoraOrganizer.ShowExistingInstance"

// $XDG_RUNTIME_DIR, else a private (0700, owned by the user) folder below the
// temporary folder; empty when neither can be had.
QString GetSingleInstanceFolder();

class CSingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Result { Acquired, AlreadyRunning, Failed };

    explicit CSingleInstance(const QString& name = QString::fromLatin1(kSingleInstanceName), QObject* parent = nullptr);
    ~CSingleInstance() override;

    // Takes the lock and starts listening for activation messages. A lock
    // left by a process that no longer runs is taken over. With a wait, a
    // lock held by a running process is waited for that long.
    Result Acquire(int waitMs = 0);
    void Release();
    // Stops answering activation messages and keeps the lock until Release:
    // the program is closing, and a later start must not hand over to it but
    // wait for the lock (a "<name>.closing" file beside the lock says so).
    void StopListening();
    bool IsHeld() const { return m_lock != nullptr; }

Q_SIGNALS:
    // A later start (or the tray launcher) asked this instance to come forward.
    void ShowExistingInstance();

private:
    void OnNewConnection();
    void CloseServer();

    QString m_name;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
};

// Whether the instance holding the lock is closing (it stopped listening).
bool IsRunningInstanceClosing(const QString& name = QString::fromLatin1(kSingleInstanceName));

// Asks the running instance to come forward: connects and writes the
// activation message within the time-out. False when no instance could be
// reached.
bool SignalRunningInstance(const QString& name = QString::fromLatin1(kSingleInstanceName), int timeoutMs = 2000);
