/*
 * Starts an X server and a tray host as peer programs, and runs xdotool once per request to click
 * or to look up windows. Window rectangles are parsed from xdotool's text output, and the check
 * for a docked icon builds on them. The lookups report the desktop as it is at that moment, so
 * callers repeat them until the expected state is reached.
 */
#include "TrayDesktopSupport.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtGui/QGuiApplication>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>

#include <poll.h>
#include <unistd.h>

namespace {

QByteArray ToolPath(const char* tool)
{
    return QFile::encodeName(QStandardPaths::findExecutable(QString::fromLatin1(tool)));
}

// Runs xdotool with the arguments; its standard output, or an empty text
// when it failed.
QByteArray RunXdotool(const QStringList& arguments, bool* ok = nullptr)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), arguments);
    // Failing to start, running past 10 seconds, crashing and a nonzero exit code all count as
    // failure.
    const bool ran =
        xdotool.waitForFinished(10000) && xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
    if (ok)
        *ok = ran;
    return ran ? xdotool.readAllStandardOutput() : QByteArray();
}

} // namespace

QStringList MissingTrayDesktopTools()
{
    QStringList missing;
    for (const char* tool : {"Xvfb", "trayer", "xdotool"}) {
        if (ToolPath(tool).isEmpty())
            missing << QString::fromLatin1(tool);
    }
    return missing;
}

bool CTrayXvfbDisplay::Start(QString& error)
{
    // Xvfb writes the display number to this pipe once it accepts clients.
    int pipeFds[2] = {-1, -1};
    if (::pipe(pipeFds) != 0) {
        error = QStringLiteral("No pipe for Xvfb's display number.");
        return false;
    }
    const QByteArray log =
        QFile::encodeName(QDir::tempPath()) + "/tavmora-tray-xvfb-" + QByteArray::number(::getpid()) + ".log";
    // Xvfb inherits the write end and gets its descriptor number after -displayfd. The parent's
    // copy is closed right after, or the read below would never see end of file when Xvfb exits
    // early. With -noreset the server keeps its state when its last client leaves.
    const bool started = StartPeerProgram({ToolPath("Xvfb"), "-displayfd", QByteArray::number(pipeFds[1]), "-screen",
                                           "0", "1024x700x24", "-nolisten", "tcp", "-noreset"},
                                          log);
    ::close(pipeFds[1]);
    QByteArray number;
    pollfd wait{pipeFds[0], POLLIN, 0};
    // Takes one byte at a time up to the newline that ends the number. Each poll waits at most 20
    // seconds; a timeout or end of file leaves the text without its newline.
    while (started && !number.endsWith('\n') && ::poll(&wait, 1, 20000) > 0) {
        char c = 0;
        if (::read(pipeFds[0], &c, 1) != 1)
            break;
        number += c;
    }
    ::close(pipeFds[0]);
    QFile logFile(QFile::decodeName(log));
    const QByteArray stderrText = logFile.open(QIODevice::ReadOnly) ? logFile.readAll() : QByteArray();
    logFile.remove();
    // The missing newline covers every failure above, so a half written number is never used.
    if (!number.endsWith('\n')) {
        error = QStringLiteral("Xvfb did not start: %1").arg(QString::fromLocal8Bit(stderrText));
        Stop();
        return false;
    }
    m_name = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
    return true;
}

// Call SetLogFolder first, as the log path is built from it. This does not wait for the panel to
// appear.
bool CTrayerHost::Start(QString& error)
{
    const bool started = StartPeerProgram({ToolPath("trayer"), "--edge", "bottom", "--align", "right", "--widthtype",
                                           "request", "--height", "24", "--SetDockType", "true", "--SetPartialStrut",
                                           "false", "--transparent", "true", "--alpha", "0", "--tint", "0xd8dde6"},
                                          QFile::encodeName(m_root + QStringLiteral("/trayer.log")));
    if (!started)
        error = QStringLiteral("trayer could not be started.");
    return started;
}

bool ClickAt(const QPoint& point, int button)
{
    bool ok = false;
    RunXdotool({QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
                QStringLiteral("click"), QString::number(button)},
               &ok);
    return ok;
}

// One search lists the window ids, then one xdotool run per id reads its geometry. The class name
// becomes part of a regular expression, anchored so that longer names do not match.
QList<QRect> VisibleWindowsOfClass(const QString& className)
{
    QList<QRect> windows;
    const QList<QByteArray> ids =
        RunXdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                    QLatin1Char('^') + className + QLatin1Char('$')})
            .split('\n');
    for (const QByteArray& id : ids) {
        // Empty output still splits into one empty entry, as does the text after the last newline.
        if (id.trimmed().isEmpty())
            continue;
        // X=, Y=, WIDTH=, HEIGHT= lines.
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        const QList<QByteArray> lines = RunXdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"),
                                                    QString::fromLatin1(id.trimmed())})
                                            .split('\n');
        // WIDTH=24 splits at index 5 into the key WIDTH and the value 24; other keys are passed
        // over.
        for (const QByteArray& line : lines) {
            const qsizetype equals = line.indexOf('=');
            const QByteArray key = line.left(equals);
            const int value = line.mid(equals + 1).toInt();
            if (key == "X")
                x = value;
            else if (key == "Y")
                y = value;
            else if (key == "WIDTH")
                width = value;
            else if (key == "HEIGHT")
                height = value;
        }
        const QRect rect(x, y, width, height);
        // A window that vanished after the search stays at 0 by 0 and is dropped.
        if (!rect.isEmpty())
            windows << rect;
    }
    return windows;
}

bool IsInTheHost(const QRect& icon)
{
    if (icon.isEmpty())
        return false;
    for (const QRect& panel : VisibleWindowsOfClass(QStringLiteral("trayer"))) {
        if (panel.contains(icon))
            return true;
    }
    return false;
}

void SaveTrayScreenshot(const QString& name, const QRect& area)
{
    const QString folder = qEnvironmentVariable("TAVMORA_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    QScreen* screen = QGuiApplication::primaryScreen();
    // On a 1024x700 screen, an area of 250x110 at 784,600 is cut to 240x100.
    const QRect clipped = area.intersected(screen->geometry());
    screen->grabWindow(0, clipped.x(), clipped.y(), clipped.width(), clipped.height())
        .save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}
