// Microsoft calendar sync benchmark: two Microsoft accounts with 2,500
// events each in a fake Graph service over HTTPS on loopback (10 pages of
// 250 per calendar). The first sync imports every event into an empty
// planner, the second finds nothing changed; then curl fetches the same
// pages the second sync read, with keep-alive, in the same run.
//
//   microsoft_calendar_sync_benchmark [events per account, default 2500] [--runs N, default 5]
//
// Figures are the median of the runs; each run starts from an empty planner.
// curl's time includes starting curl, which is part of what it costs.

#include "calendar/CalendarSources.h"
#include "calendar/MicrosoftCalendarSync.h"
#include "platform/planner/AppointmentStorage.h"
#include "support/FakeMicrosoftGraph.h"
#include "support/TestCertificates.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Takes its own copy, so sorting leaves the caller's list in run order. An even count yields the
// upper of the two middle values: with 4 runs that is index 2, the third smallest. An empty list
// gives 0.0 instead of reading past the end.
double MicrosoftBenchMedian(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// No time zone is given, so this is local time; the mailbox filler converts it to UTC before
// deriving event times from it. The fake service gets the same moment, so service and events agree
// on what "now" is whatever day the benchmark runs.
const QDateTime kMicrosoftBenchNow(QDate(2025, 3, 1), QTime(12, 0));

// Events spread over the window, a few each day, with a text body.
void FillMicrosoftBenchMailbox(FakeMicrosoftGraph& graph, const QString& token, int count)
{
    // 29 days before the fixed now, so some events are already past and the rest lie ahead.
    const QDateTime first = kMicrosoftBenchNow.toUTC().addDays(-29);
    for (int i = 0; i < count; ++i) {
        FakeGraphEvent event;
        // The token in the subject keeps the two mailboxes' events distinct.
        event.subject = QStringLiteral("Meeting %1 of %2").arg(i).arg(token);
        event.location = QStringLiteral("Room %1").arg(i % 40);
        event.bodyContent = QStringLiteral("Agenda for meeting %1:\r\n- status\r\n- risks\r\n- next steps").arg(i);
        // Spreads the events evenly over 390 days, whatever their count. With 2,500 events, event
        // 1 starts 33,696,000 / 2,500 = 13,478 seconds after event 0, so about six fall on each
        // day. The cast comes first because the product passes 32 bits long before the division
        // brings it down.
        event.start = first.addSecs(static_cast<qint64>(i) * 390 * 24 * 3600 / count).addSecs(9 * 3600);
        event.end = event.start.addSecs(1800);
        graph.AddEvent(token, event);
    }
}

// A curl configuration that GETs each target as its own transfer, with the
// headers the sync sends, over one kept-alive connection.
QByteArray MicrosoftBenchCurlConfig(const QString& base, const QString& caFile,
                                    const std::vector<FakeHttpRequest>& requests)
{
    QByteArray config;
    // "next" goes between transfers only, so the first one is not preceded by it. It also resets
    // curl's per-transfer options, which is why every option below is written again for each
    // request.
    bool firstTransfer = true;
    for (const FakeHttpRequest& request : requests) {
        if (!firstTransfer)
            config += "next\n";
        firstTransfer = false;
        // globoff makes curl take brackets and braces in the target literally. show-error keeps
        // failure messages despite silent, and main prints them from standard error.
        config += "globoff\nsilent\nshow-error\ncacert = \"" + caFile.toUtf8() + "\"\n";
        config += "url = \"" + base.toUtf8() + request.target + "\"\noutput = \"/dev/null\"\n";
        // Copied from the recorded request, so each page is fetched with the token of the account
        // it belongs to.
        config += "header = \"Authorization: " + request.Header("Authorization") + "\"\n";
        // Two levels of quoting: the C++ escapes write \"UTC\" into the file, and curl reads that
        // inside a quoted value as plain "UTC".
        config += "header = \"Prefer: outlook.timezone=\\\"UTC\\\"\"\n";
        config += "header = \"Prefer: outlook.body-content-type=\\\"text\\\"\"\n";
        config += "user-agent = \"TavmoraOrganizer/1.0\"\n";
    }
    return config;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Line buffering makes each figure appear as it is printed, even when the output goes to a
    // pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int perAccount = 2500;
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        // Any argument that is not --runs with a value after it is taken as the event count. Both
        // numbers are raised to at least 1, so each median has a value to report.
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            perAccount = std::max(1, std::atoi(argv[i]));
    }
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty()) {
        std::fprintf(stderr, "curl is missing\n");
        return 1;
    }

    QTemporaryDir home;
    // These must be set before the service starts and the accounts are saved, so that folders
    // looked up through them lie in the temporary folder and not in the user's own profile.
    qputenv("LOCALAPPDATA", (home.path() + QStringLiteral("/localappdata")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", (home.path() + QStringLiteral("/runtime")).toUtf8());
    for (const char* folder : {"/localappdata", "/config", "/data", "/runtime"})
        QDir().mkpath(home.path() + QLatin1String(folder));

    TestCertificates certs;
    FakeMicrosoftGraph graph;
    MicrosoftCalendarServices services;
    // Comes before the mailboxes and the syncs: the loop below fills this graph, the syncs go
    // through services, and curl later needs certs.caFile to accept the server.
    if (!StartFakeMicrosoftGraphService(graph, home.path() + QStringLiteral("/certs"), kMicrosoftBenchNow, certs,
                                        services)) {
        std::fprintf(stderr, "the fake Graph service did not start\n");
        return 1;
    }
    const QString tokens[] = {QStringLiteral("token-ann"), QStringLiteral("token-bob")};
    const QString addresses[] = {QStringLiteral("ann@contoso.test"), QStringLiteral("bob@fabrikam.test")};
    for (int account = 0; account < 2; ++account) {
        // The mailbox and the saved account must name the same refresh token, here
        // "refresh-token-ann" beside the access token "token-ann". The events are filed under the
        // access token.
        graph.AddMailbox(QStringLiteral("refresh-") + tokens[account], tokens[account]);
        FillMicrosoftBenchMailbox(graph, tokens[account], perAccount);
        CString error;
        if (!SaveMicrosoftGraphTestAccount(addresses[account], QStringLiteral("refresh-") + tokens[account],
                                           account == 0, error)) {
            std::fprintf(stderr, "%s\n", error.ToStdString().c_str());
            return 1;
        }
    }

    std::printf("Microsoft calendar sync: 2 accounts x %d events, HTTPS on loopback, %d runs\n", perAccount, runs);
    std::vector<double> firstTimes;
    std::vector<double> secondTimes;
    std::vector<double> curlTimes;
    std::size_t pageRequests = 0;
    // The storage is new in each run, while the fake service and the saved accounts are shared by
    // all runs.
    for (int run = 0; run < runs; ++run) {
        CAppointmentStorage storage([] { return NewCalendarEntryId(); });
        CString result;
        QElapsedTimer timer;
        timer.start();
        if (!SyncMicrosoftCalendar(storage, result, services)) {
            std::fprintf(stderr, "first sync failed: %s\n", result.ToStdString().c_str());
            return 1;
        }
        firstTimes.push_back(timer.nsecsElapsed() / 1e6);
        // Checked after the time is taken, so the check costs nothing in the figure. A partial
        // import would look fast, so anything but 5,000 appointments at the default size ends the
        // benchmark.
        if (storage.Count() != static_cast<std::size_t>(2 * perAccount)) {
            std::fprintf(stderr, "first sync imported %zu appointments: %s\n", storage.Count(),
                         result.ToStdString().c_str());
            return 1;
        }
        // The service's request list keeps growing across syncs and runs; its length here marks
        // where the second sync's requests begin.
        const std::size_t before = graph.GraphRequests("GET").size();
        timer.restart();
        if (!SyncMicrosoftCalendar(storage, result, services)) {
            std::fprintf(stderr, "second sync failed: %s\n", result.ToStdString().c_str());
            return 1;
        }
        secondTimes.push_back(timer.nsecsElapsed() / 1e6);
        if (run == 0)
            std::printf("second sync: %s\n", result.ToStdString().c_str());

        const std::vector<FakeHttpRequest> all = graph.GraphRequests("GET");
        // Only the tail after the mark: the GETs of the second sync, in the order the service
        // lists them.
        const std::vector<FakeHttpRequest> pages(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        pageRequests = pages.size();
        const QString configPath = home.path() + QStringLiteral("/curl.conf");
        QFile config(configPath);
        if (!config.open(QIODevice::WriteOnly)
            || config.write(MicrosoftBenchCurlConfig(graph.BaseUrl(), certs.caFile, pages)) < 0) {
            std::fprintf(stderr, "cannot write the curl configuration\n");
            return 1;
        }
        // Closing flushes the buffered text to disk before curl opens the file. The next run opens
        // the same path for writing, which empties it first.
        config.close();
        QProcess process;
        timer.restart();
        process.start(curl, {QStringLiteral("--config"), configPath});
        // Also false when curl could not be started or is still running after 120 seconds.
        if (!process.waitForFinished(120000) || process.exitCode() != 0) {
            std::fprintf(stderr, "curl failed: %s\n", process.readAllStandardError().constData());
            return 1;
        }
        curlTimes.push_back(timer.nsecsElapsed() / 1e6);
    }
    const double first = MicrosoftBenchMedian(firstTimes);
    const double second = MicrosoftBenchMedian(secondTimes);
    const double fetch = MicrosoftBenchMedian(curlTimes);
    std::printf("%-44s %10.1f ms\n", "first sync (imports every event)", first);
    std::printf("%-44s %10.1f ms\n", "second sync (nothing changed)", second);
    std::printf("%-44s %10.1f ms  (%zu GET requests)\n", "curl, the second sync's pages, keep-alive", fetch,
                pageRequests);
    // A ratio of the two medians, not a median of per-run ratios: 120 ms against 60 ms prints
    // 2.00.
    std::printf("second sync / curl: %.2f\n", fetch > 0 ? second / fetch : 0.0);
    return 0;
}
