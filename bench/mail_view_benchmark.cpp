// Mail view benchmark: a cached folder of many messages shown in the mail
// view. Prints the time to the first painted screen, to the whole folder in
// the grid, for switching conversations on and off, the frames of a scroll
// from the top to the end, and the resident memory.
//
//   mail_view_benchmark [message count, default 100000] [--dir PATH] [--synthetic]
//
// The folder holds the headers of everyday mail (RealisticMailCorpus.h),
// read as a receive reads them; --synthetic stores short made-up headers
// instead (the older figure). --dir keeps the generated cache in PATH so
// later runs skip storing it.
// Everything else lives in a temporary folder; no server is contacted (the
// account is not stored, so the view shows the cache only).

#include "mail/backend/ImapMessages.h"
#include "mail/backend/MessageCache.h"
#include "platform/imap/ImapClient.h"
#include "mail/view/ui/MailReportCtrl.h"
#include "mail/view/ui/MailReportModel.h"
#include "mail/view/ui/MailView.h"
#include "mainframe/ui/MainCommandIds.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>

#include "RealisticMailCorpus.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// A figure of /proc/self/status or /proc/self/smaps_rollup in kilobytes;
// -1 when it is not there.
long ProcKilobytes(const char* file, const QByteArray& field)
{
    QFile status(QString::fromLatin1(file));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').first().toLong();
    return -1;
}

long ResidentKilobytes()
{
    return ProcKilobytes("/proc/self/status", "VmRSS:");
}

// The resident figure counts a file's page once for every mapping of it
// (each cache connection maps the cache file); the proportional one counts
// it once, and splits pages shared with other processes between them.
long ProportionalKilobytes()
{
    return ProcKilobytes("/proc/self/smaps_rollup", "Pss:");
}

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int count = 100000;
    QString kept;
    bool synthetic = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--dir" && i + 1 < argc)
            kept = QString::fromLocal8Bit(argv[++i]);
        else if (std::string(argv[i]) == "--synthetic")
            synthetic = true;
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
    const QString marker =
        root + (synthetic ? QStringLiteral("/stored-synthetic-") : QStringLiteral("/stored-")) + QString::number(count);
    CString error;
    if (!QFile::exists(marker) && !synthetic) {
        std::printf("Storing the headers of %d everyday messages in the cache...\n", count);
        std::fflush(stdout);
        const bench::CRealisticMailCorpus corpus;
        QElapsedTimer timer;
        timer.start();
        std::vector<ImapMailMessage> batch;
        for (int i = 1; i <= count; ++i) {
            ImapFetchedMessage fetched;
            fetched.uid = static_cast<std::uint32_t>(i);
            fetched.header = corpus.Message(i);
            fetched.hasSize = true;
            fetched.size = static_cast<std::uint32_t>(fetched.header.size());
            if (i % 5 != 0)
                fetched.flags.append("\\Seen");
            if (i % 50 == 0)
                fetched.flags.append("\\Flagged");
            batch.push_back(MakeImapMailMessage(fetched, fetched.uid));
            if (batch.size() == 5000 || i == count) {
                if (!StoreCachedMessageHeaders(account, folder, batch, nullptr, error)) {
                    std::fprintf(stderr, "store failed: %s\n", error.ToStdString().c_str());
                    return 1;
                }
                batch.clear();
            }
            if (i % 20000 == 0) {
                std::printf("  %d stored (%.0f s)\n", i, timer.elapsed() / 1000.0);
                std::fflush(stdout);
            }
        }
        QFile f(marker);
        if (f.open(QIODevice::WriteOnly))
            f.write("1");
    }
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
    const long pssAfter = ProportionalKilobytes();
    const long anonymousAfter = ProcKilobytes("/proc/self/status", "RssAnon:");

    // A scroll from the top to the end, a page a frame, each frame painted.
    std::vector<double> frames;
    QScrollBar* scroll = view.Grid()->verticalScrollBar();
    scroll->setValue(0);
    QApplication::processEvents();
    while (scroll->value() < scroll->maximum()) {
        timer.restart();
        scroll->setValue(std::min(scroll->maximum(), scroll->value() + std::max(1, scroll->pageStep())));
        view.Grid()->viewport()->repaint();
        frames.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(frames.begin(), frames.end());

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
    if (!frames.empty())
        std::printf("Scroll to the end:               %zu frames, median %.1f ms, slowest %.1f ms   (limit 50 ms)\n",
                    frames.size(), frames[frames.size() / 2], frames.back());
    std::printf("Resident memory:                 %8.1f MB   (limit 400 MB; %.1f MB before the view)\n",
                rssAfter / 1024.0, rssBefore / 1024.0);
    std::printf("  of which anonymous:            %8.1f MB; proportional set (shared pages once): %.1f MB\n",
                anonymousAfter / 1024.0, pssAfter / 1024.0);
    return 0;
}
