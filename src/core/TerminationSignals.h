#pragma once

#include <QtCore/QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into a Qt signal on the user-interface thread, so
// a session end or Ctrl+C closes the program through its normal close path.
// The handler only writes one byte to a pipe (async-signal-safe); the
// notifier on the other end does the rest. One watcher per process.
class CTerminationSignalWatcher : public QObject
{
    Q_OBJECT

public:
    explicit CTerminationSignalWatcher(QObject* parent = nullptr);
    ~CTerminationSignalWatcher() override;

    // False when the pipe or the handlers could not be set up.
    bool IsInstalled() const { return m_notifier != nullptr; }

Q_SIGNALS:
    void TerminationRequested(int signalNumber);

private:
    void OnReadable();

    QSocketNotifier* m_notifier = nullptr;
};
