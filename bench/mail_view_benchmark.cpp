// Mail view benchmark: a cached folder of many messages shown in the mail
// view. Prints the time to the first painted screen, to the whole folder in
// the grid, for switching conversations on and off, and the resident memory.
//
//   mail_view_benchmark [message count, default 100000] [--dir PATH]
//
// --dir keeps the generated cache in PATH so later runs skip storing it.
// Everything else lives in a temporary folder; no server is contacted (the
// account is not stored, so the view shows the cache only).

#include "mail/backend/MessageCache.h"
#include "mail/view/ui/MailReportCtrl.h"
#include "mail/view/ui/MailReportModel.h"
#include "mail/view/ui/MailView.h"
#include "mainframe/ui/MainCommandIds.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

long ResidentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int count = 100000;
    QString kept;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--dir" && i + 1 < argc)
            kept = QString::fromLocal8Bit(argv[++i]);
        else
            count = std::max(100, std::atoi(argv[i]));
    }
    QTemporaryDir temp;
    const QString root = kept.isEmpty() ? temp.path() : QDir(kept).absolutePath();
    QDir().mkpath(root);
    qputenv("LOCALAPPDATA", (root + QStringLiteral("/localappdata")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toUtf8());
    qputenv("HOME", root.toUtf8());
    QApplication app(argc, argv);

    const int account = 1;
    const CString folder(L"INBOX");
    const QString marker = root + QStringLiteral("/stored-") + QString::number(count);
    CString error;
    if (!QFile::exists(marker)) {
        std::printf("Storing %d messages in the cache...\n", count);
        std::fflush(stdout);
        std::mt19937 random(20240501);
        std::uniform_int_distribution<int> person(0, 1999);
        std::uniform_int_distribution<int> topic(0, count / 4);
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < count; ++i) {
            ImapMailMessage m;
            m.uid = CString::Formatted("%d", i + 1);
            const int p = person(random);
            m.sender = CString::Formatted("Person %d <person%d@domain%d.example>", p, p, p % 97);
            m.recipients = "Bench User <bench@example.org>";
            const int t = topic(random);
            m.subject = CString::Formatted(i % 3 == 0 ? "Re: Topic number %d" : "Topic number %d", t);
            m.threadKey = CString::Formatted("<topic%d@example.org>", t);
            const int day = 1 + (i / 40) % 28;
            m.date = CString::Formatted("%d %S 2024 %02d:%02d:00 +0000", day, kMonths[(i / 1120) % 12], i % 24, i % 60);
            m.size = static_cast<std::uint32_t>(2000 + i % 5000);
            m.seen = i % 5 == 0 ? 0 : 1;
            m.flagged = i % 50 == 0 ? 1 : 0;
            int inserted = 0;
            if (!StoreCachedMessageHeader(account, folder, m, &inserted, error)) {
                std::fprintf(stderr, "store failed: %s\n", error.ToStdString().c_str());
                return 1;
            }
            if ((i + 1) % 20000 == 0) {
                std::printf("  %d stored (%.0f s)\n", i + 1, timer.elapsed() / 1000.0);
                std::fflush(stdout);
            }
        }
        QFile f(marker);
        if (f.open(QIODevice::WriteOnly))
            f.write("1");
    }

    const long rssBefore = ResidentKilobytes();
    CMailView view(nullptr);
    view.resize(1280, 900);
    view.show();
    QApplication::processEvents();

    QElapsedTimer timer;
    timer.start();
    view.LoadFolder(account, folder);
    view.Grid()->viewport()->repaint();
    const double firstScreenMs = timer.nsecsElapsed() / 1e6;
    const std::size_t firstScreenRows = view.Grid()->Model()->RowCount();
    // A large folder reads the rest of its rows on a worker.
    while (view.IsReadingCachedRows())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    view.Grid()->viewport()->repaint();
    const double fullMs = timer.nsecsElapsed() / 1e6;

    timer.restart();
    view.ExecuteCommand(ID_MAIL_CONVERSATIONS);
    view.Grid()->viewport()->repaint();
    const double conversationsOnMs = timer.nsecsElapsed() / 1e6;
    timer.restart();
    view.ExecuteCommand(ID_MAIL_CONVERSATIONS);
    view.Grid()->viewport()->repaint();
    const double conversationsOffMs = timer.nsecsElapsed() / 1e6;
    const long rssAfter = ResidentKilobytes();

    // The cache read alone on one thread, for comparison with the view's
    // figures; read last, so the memory it frees is not counted as the
    // view's.
    double cacheReadMs = 0;
    {
        std::vector<ImapMailMessage> list;
        QElapsedTimer read;
        read.start();
        LoadCachedMessages(account, folder, list, error);
        cacheReadMs = read.nsecsElapsed() / 1e6;
    }

    std::printf("Messages in the grid:            %zu (%zu on the first screen)\n", view.Grid()->Model()->RowCount(),
                firstScreenRows);
    std::printf("Cache read alone:                %8.1f ms\n", cacheReadMs);
    std::printf("Folder in the grid (all rows):   %8.1f ms   (limit 1500 ms)\n", fullMs);
    std::printf("First screen painted:            %8.1f ms   (limit 300 ms)\n", firstScreenMs);
    std::printf("Conversations on:                %8.1f ms   (limit 500 ms)\n", conversationsOnMs);
    std::printf("Conversations off:               %8.1f ms   (limit 500 ms)\n", conversationsOffMs);
    std::printf("Resident memory:                 %8.1f MB   (limit 400 MB; %.1f MB before the view)\n",
                rssAfter / 1024.0, rssBefore / 1024.0);
    return 0;
}
