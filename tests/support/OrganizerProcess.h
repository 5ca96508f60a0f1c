#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <utility>
#include <vector>

// The real program, started on the offscreen platform with the running
// test's folders, every message box written to standard error and answered
// with its default, and no ClamAV (whose start-up check would ask on its own).
class COrganizerProcess
{
public:
    // Extra environment entries, for instance another runtime folder.
    explicit COrganizerProcess(const std::vector<std::pair<QString, QString>>& environment = {});
    ~COrganizerProcess();
    COrganizerProcess(const COrganizerProcess&) = delete;
    COrganizerProcess& operator=(const COrganizerProcess&) = delete;

    // Waits until the journal holds the entry (its text after the time stamp)
    // at least count times; false when the program ended or time ran out.
    bool WaitForJournalEntry(const QString& entry, int count);
    void Signal(int signalNumber);
    bool WaitForExit(int timeoutMs);
    qint64 ProcessId() const { return m_process.processId(); }
    int ExitCode() const { return m_process.exitCode(); }
    QByteArray Stderr();

    // The journal's entries without their time stamps.
    static QStringList JournalEntries();

private:
    QProcess m_process;
    QByteArray m_stderr;
};
