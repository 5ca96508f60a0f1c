/*
 * Appends time-stamped lines to the diagnostics journal and tracks unfinished startups through a
 * marker file. WriteJournal formats one line and hands it to AppendTextToFile, which opens and
 * closes the file per call, so threads share no file handle. MarkStartupStarted creates the marker
 * and MarkStartupCompleted removes it; WasPreviousStartupIncomplete must be asked before the
 * former to tell about the previous run. InstallQtMessageJournal routes Qt's messages through the
 * same path.
 */
#include "core/Journal.h"

#include "core/AppFolders.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <fcntl.h>
#include <unistd.h>

CString FormatCurrentLocalTime()
{
    return CString(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

CString FormatJournalLine(const CString& time, const CString& action, const CString& detail)
{
    // With an empty detail the second separator is left out too: "09:05 | Startup" rather than
    // "09:05 | Startup | ".
    CString line = time + L" | " + (action.IsEmpty() ? CString(L"(unknown action)") : action);
    if (!detail.IsEmpty())
        line += CString(L" | ") + detail;
    return line;
}

void AppendTextToFile(const CString& path, const CString& text)
{
    const QByteArray name = QFile::encodeName(path.q());
    // Mode 0600 keeps a newly created file readable by its owner alone, and O_CLOEXEC keeps the
    // descriptor out of started programs.
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // One write per call: with O_APPEND the kernel places each line whole at
    // the end, so writers on several threads never lose or interleave lines.
    const QByteArray bytes = text.ToUtf8();
    qsizetype done = 0;
    // A short write continues where it stopped: after 60 of 100 bytes the next call passes the
    // remaining 40. An error ends the loop without a report.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n <= 0)
            break;
        done += n;
    }
    ::close(fd);
}

void WriteJournal(const CString& action, const CString& detail)
{
    // The line end is added before the call so that text and end travel in the same write.
    AppendTextToFile(GetJournalFilePath(), FormatJournalLine(FormatCurrentLocalTime(), action, detail) + L"\n");
}

void WriteJournalError(const CString& action, const CString& detail)
{
    // The placeholder has to be filled in here: once prefixed, the action is no longer empty and
    // FormatJournalLine would not replace it.
    WriteJournal(CString(L"ERROR: ") + (action.IsEmpty() ? CString(L"(unknown action)") : action), detail);
}

void InitializeDiagnostics()
{
    WriteJournal(CString(L"Process start"), CString(L"Diagnostics initialized"));
}

void MarkStartupStarted()
{
    // Later checks look at the marker's existence; the time inside is for a human reader.
    QFile marker(GetStartupMarkerPath().q());
    if (marker.open(QIODevice::WriteOnly | QIODevice::Truncate))
        marker.write((FormatCurrentLocalTime() + L"\n").ToUtf8());
    marker.close();
    WriteJournal(CString(L"Startup"), CString(L"Started"));
}

void MarkStartupCompleted()
{
    QFile::remove(GetStartupMarkerPath().q());
    WriteJournal(CString(L"Startup"), CString(L"Completed"));
}

bool WasPreviousStartupIncomplete()
{
    return QFileInfo::exists(GetStartupMarkerPath().q());
}

namespace {

QtMessageHandler g_previousQtHandler = nullptr;

void JournalQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Writing the line may itself make Qt complain (a folder it cannot
    // create, say); that second message only goes to the previous handler.
    static thread_local bool writing = false;
    // Compared by name because QtInfoMsg has a higher value than QtFatalMsg, so a test by order
    // would misplace it. The flag is per thread, so one thread's write does not suppress another's
    // message.
    if (type != QtDebugMsg && type != QtInfoMsg && !writing) {
        writing = true;
        const wchar_t* action = type == QtWarningMsg    ? L"Qt warning"
                                : type == QtCriticalMsg ? L"Qt critical"
                                                        : L"Qt fatal";
        QString detail = message;
        // Keeps a message of several lines to one journal line.
        detail.replace(QLatin1Char('\n'), QLatin1Char(' '));
        if (context.category && qstrcmp(context.category, "default") != 0)
            detail = QLatin1String(context.category) + QStringLiteral(": ") + detail;
        WriteJournal(CString(action), CString(detail));
        writing = false;
    }
    // Still null for a message that arrives between the installation and the assignment in
    // InstallQtMessageJournal.
    if (g_previousQtHandler)
        g_previousQtHandler(type, context, message);
}

} // namespace

void InstallQtMessageJournal()
{
    QtMessageHandler previous = qInstallMessageHandler(JournalQtMessage);
    // On a second installation the previous handler is this one; storing it would make
    // JournalQtMessage call itself without end.
    if (previous != JournalQtMessage)
        g_previousQtHandler = previous;
}
