/*
 * Runs the real program as a child process and follows it from outside, through its journal file,
 * its process state and its standard error. The constructor starts it with a prepared environment,
 * the waits poll until a condition holds or time runs out, and the destructor kills a program that
 * is still running.
 */
#include "support/OrganizerProcess.h"

#include "support/TestEnvironment.h"

#include <QtCore/QProcessEnvironment>

#include <csignal>

namespace {

// A cold start of the whole program on a loaded machine took up to 45 s;
// only a program that never gets there fails.
const int kOrganizerStepMs = 120000;

} // namespace

COrganizerProcess::COrganizerProcess(const std::vector<std::pair<QString, QString>>& environment)
{
    m_process.setProgram(QStringLiteral(TAVMORA_BIN_DIR "/TavmoraOrganizer"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TAVMORA_CLAMSCAN"), TestFolders::Root() + QStringLiteral("/no-clamscan"));
    env.insert(QStringLiteral("TAVMORA_UNATTENDED"), QStringLiteral("1"));
    // Added last, so a caller's entry replaces a default of the same name.
    for (const auto& [name, value] : environment)
        env.insert(name, value);
    m_process.setProcessEnvironment(env);
    m_process.start();
    m_process.waitForStarted(10000);
}

COrganizerProcess::~COrganizerProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QStringList COrganizerProcess::JournalEntries()
{
    const QString journal =
        TestFolders::LocalAppData() + QStringLiteral("/TavmoraOrganizer/diagnostics/tavmora-journal.log");
    QStringList entries;
    for (const QByteArray& line : ReadFileBytes(journal).split('\n')) {
        // The first 22 bytes are cut off as the time stamp; a line no longer than that, such as
        // the empty piece after the last newline, is dropped.
        if (line.size() > 22)
            entries << QString::fromUtf8(line.mid(22)).trimmed();
    }
    return entries;
}

bool COrganizerProcess::WaitForJournalEntry(const QString& entry, int count)
{
    // The wait also ends when the program does; counting once more afterwards accepts an entry
    // written just before the exit.
    return WaitFor(
               [&]() { return m_process.state() == QProcess::NotRunning || JournalEntries().count(entry) >= count; },
               kOrganizerStepMs)
           && JournalEntries().count(entry) >= count;
}

void COrganizerProcess::Signal(int signalNumber)
{
    ::kill(static_cast<pid_t>(m_process.processId()), signalNumber);
}

bool COrganizerProcess::WaitForExit(int timeoutMs)
{
    return WaitFor([&]() { return m_process.state() == QProcess::NotRunning; }, timeoutMs);
}

QByteArray COrganizerProcess::Stderr()
{
    // Reading empties the process's buffer, so the text is gathered in m_stderr and each call
    // returns all of it so far.
    return m_stderr += m_process.readAllStandardError();
}
