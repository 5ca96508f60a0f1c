// Preview benchmark: a large plain-text message shown in the mail preview
// pane from the message cache. For each size it prints how long the call
// that selects the message holds the window, the longest the window went
// without handling its events while the page was made (a 5 ms timer
// measures the gaps), the time until the page has loaded in the web view,
// and the peak memory the whole took (VmHWM, restarted before each run).
//
//   preview_benchmark [MB ...]   (default: 5 with lines, 50 as one line)

#include "BenchProfile.h"
#include "mail/backend/MessageCache.h"
#include "mail/view/MailPreviewLoad.h"
#include "mail/view/ui/MailPreviewPane.h"
#include "mail/window/ui/MailWebView2Ctrl.h"
#include "support/ScriptedMailServer.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

QString MakeText(long long bytes, bool oneLine)
{
    QString text;
    text.reserve(static_cast<qsizetype>(bytes));
    const QString line = QStringLiteral("entry=12345 status=ok host=www.example.test time=10:00:00");
    while (text.size() < bytes)
        text += oneLine ? line + QLatin1Char(' ') : line + QLatin1Char('\n');
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir temp;
    UseBenchProfile(temp);
    PrepareMailWebEngine();
    QApplication app(argc, argv);

    struct Run
    {
        long long bytes;
        bool oneLine;
    };
    std::vector<Run> runs;
    for (int i = 1; i < argc; ++i)
        runs.push_back({std::atoll(argv[i]) << 20, std::atoll(argv[i]) >= 50});
    if (runs.empty())
        runs = {{5LL << 20, false}, {50LL << 20, true}};

    // The web engine starts once, before the runs: its start-up is no part
    // of any message's figures.
    {
        CMailPreviewPane warmUp;
        warmUp.resize(1024, 700);
        warmUp.show();
        bool ready = false;
        QObject::connect(warmUp.WebView(), &CMailWebView2Ctrl::DocumentReady, [&](bool) { ready = true; });
        warmUp.ShowPreviewText(CString(L"Warming up."), false);
        QElapsedTimer waited;
        waited.start();
        while (!ready && waited.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    std::printf("| text            | select holds | longest stall | page shown | peak + MiB |\n");
    int uid = 0;
    for (const Run& run : runs) {
        MailPreviewMessage key;
        key.accountId = 1;
        key.folderPath = CString(L"INBOX");
        key.uid = CString::Formatted("%d", ++uid);
        key.subject = CString(L"Long");
        {
            ImapMailMessage header;
            header.uid = key.uid;
            header.subject = key.subject;
            CString error;
            int inserted = 0;
            StoreCachedMessageHeader(key.accountId, key.folderPath, header, &inserted, error);
            StoreCachedMessageBody(key.accountId, key.folderPath, key.uid,
                                   ImapMailBody{CString(MakeText(run.bytes, run.oneLine)), 0}, error);
            MarkPreviewDownloadComplete(key.accountId, key.folderPath, key.uid, error);
        }
        CMailPreviewPane pane;
        pane.SetAccountLookup([](int, MailAccount&) { return false; });
        pane.resize(1024, 700);
        pane.show();
        bool shown = false;
        QObject::connect(pane.WebView(), &CMailWebView2Ctrl::DocumentReady, [&](bool) {
            if (!pane.IsBuildingPage())
                shown = true;
        });
        ResetPeakResident();
        const long before = PeakResidentKiB();
        QElapsedTimer clock;
        clock.start();
        qint64 lastTick = 0;
        qint64 longestStall = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&]() {
            const qint64 now = clock.elapsed();
            longestStall = std::max(longestStall, now - lastTick);
            lastTick = now;
        });
        ticker.start(5);
        pane.LoadMessage(key);
        const qint64 selectMs = clock.elapsed();
        longestStall = std::max(longestStall, selectMs);
        lastTick = selectMs;
        while (!shown && clock.elapsed() < 600000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        const qint64 shownMs = clock.elapsed();
        ticker.stop();
        const std::string name = std::to_string(run.bytes >> 20) + " MB" + (run.oneLine ? " one line" : " lines");
        std::printf("| %-15s | %9lld ms | %10lld ms | %7.2f s  | %10.0f |\n", name.c_str(),
                    static_cast<long long>(selectMs), static_cast<long long>(longestStall),
                    static_cast<double>(shownMs) / 1000, static_cast<double>(PeakResidentKiB() - before) / 1024);
        std::fflush(stdout);
    }
    return 0;
}
