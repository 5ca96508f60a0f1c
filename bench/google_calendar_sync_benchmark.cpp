// Google Calendar sync benchmark: a calendar of N events (default 5000) at a
// loopback fake of the Calendar API, synchronised into an empty planner
// storage (first run: list, import, update every event) and again (second
// run: list and update every event, as every run does), beside curl sending
// the very requests of our second run from one config file over one
// keep-alive connection, in the same run.
//
//   google_calendar_sync_benchmark [events, default 5000] [--rounds N, default 3]
//
// The second run and curl's replay alternate N times; figures are medians.
// curl's time includes starting curl.

#include "calendar/CalendarSources.h"
#include "calendar/GoogleCalendarSync.h"
#include "platform/planner/AppointmentStorage.h"
#include "support/FakeGoogleCalendarServer.h"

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

// Sorts its own copy, so the caller's order stays. With an even count it takes the upper middle
// value: of four values the third smallest, without averaging.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// A value of curl's config file, quoted.
QByteArray CurlQuoted(const QByteArray& value)
{
    QByteArray quoted = "\"";
    for (const char c : value) {
        // The backslash goes in front and the character itself follows through the last branch
        // below. A JSON body holding a backslash and an n thus gets two backslashes and the n,
        // which curl turns back into the original pair.
        if (c == '"' || c == '\\')
            quoted += '\\';
        // A real line break would end the option in the config file, so it is written as an escape
        // that curl decodes inside quotes.
        if (c == '\n')
            quoted += "\\n";
        else if (c == '\r')
            quoted += "\\r";
        else if (c == '\t')
            quoted += "\\t";
        else
            quoted += c;
    }
    return quoted + "\"";
}

// One config file for curl with every request, in order.
QByteArray CurlConfig(const QString& baseUrl, const std::vector<FakeHttpRequest>& requests)
{
    QByteArray config;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const FakeHttpRequest& request = requests[i];
        // "next" makes curl start a fresh set of options, so a body, method or header of one
        // request does not carry over to the following one. It stands between requests, hence not
        // before the first.
        if (i > 0)
            config += "next\n";
        config += "url = " + CurlQuoted(baseUrl.toUtf8() + request.target) + "\n";
        // The method is always named, since a body alone would make curl send POST, even where the
        // recorded request was a PATCH or PUT.
        config += "request = " + CurlQuoted(request.method) + "\n";
        // Copies these three headers where the request had them and leaves the rest, such as Host
        // and Content-Length, to curl. Without a Content-Type curl would label a body as form
        // data.
        for (const char* name : {"Authorization", "Content-Type", "User-Agent"}) {
            const QByteArray value = request.Header(name);
            if (!value.isEmpty())
                config += "header = " + CurlQuoted(QByteArray(name) + ": " + value) + "\n";
        }
        if (!request.body.isEmpty())
            config += "data-binary = " + CurlQuoted(request.body) + "\n";
        // Has to be repeated for each request because "next" clears it; otherwise the answers
        // would land on standard output.
        config += "output = \"/dev/null\"\n";
    }
    return config;
}

// Sets the seconds on failure too. The result text serves main as the summary of a good run and as
// the error message of a failed one.
bool RunSync(CAppointmentStorage& storage, double& seconds, CString& result)
{
    QElapsedTimer timer;
    timer.start();
    const bool ok = SyncGoogleCalendar(storage, result);
    seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Line buffering lets progress lines appear at once even when the output goes to a pipe or a
    // file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int count = 5000;
    int rounds = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else
            count = std::max(1, std::atoi(argv[i]));
    }
    // Looked up before the long fill and first run, so a missing curl ends the program early.
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty()) {
        std::fprintf(stderr, "curl is missing.\n");
        return 1;
    }

    QTemporaryDir home;
    for (const char* folder : {"localappdata", "config", "data", "runtime"})
        QDir().mkpath(home.path() + QLatin1Char('/') + QLatin1String(folder));
    // The variables must be set before the sign-in writes its settings and the first sync reads
    // them. They point into the temporary folder, which is removed when main ends.
    qputenv("LOCALAPPDATA", (home.path() + QStringLiteral("/localappdata")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", (home.path() + QStringLiteral("/runtime")).toUtf8());
    qputenv("HOME", home.path().toUtf8());
    // A fixed zone makes the conversion of the events' -05:00 times the same on each machine. In
    // summer New York is at -04:00, so an 08:00 event then falls at 09:00 local time.
    qputenv("TZ", "America/New_York");

    FakeGoogleCalendarServer server;
    if (!server.Started()) {
        std::fprintf(stderr, "The fake Calendar API did not start.\n");
        return 1;
    }
    if (!server.SignProgramIn(QStringLiteral("9-bench.apps.googleusercontent.com"), QStringLiteral("GOCSPX-bench"),
                              QStringLiteral("1//bench"))) {
        std::fprintf(stderr, "Cannot write the Google Calendar settings.\n");
        return 1;
    }
    // Days stop at 28 so that the date exists in every month. Event 0 is on 1 January at 08:00,
    // event 28 on 1 February, and event 336 is back on 1 January, now at 11:00. Dates and hours
    // together repeat after 1,008 events, but the titles stay distinct.
    for (int i = 0; i < count; ++i) {
        const int day = 1 + i % 28;
        const int month = 1 + (i / 28) % 12;
        const int hour = 8 + i % 9;
        const QString date =
            QStringLiteral("2024-%1-%2").arg(month, 2, 10, QLatin1Char('0')).arg(day, 2, 10, QLatin1Char('0'));
        QJsonObject event = FakeGoogleCalendarServer::TimedEvent(
            QStringLiteral("Meeting %1 with a client").arg(i),
            date + QStringLiteral("T%1:00:00-05:00").arg(hour, 2, 10, QLatin1Char('0')),
            date + QStringLiteral("T%1:45:00-05:00").arg(hour, 2, 10, QLatin1Char('0')));
        // The line break and the comma-separated text give the bodies something to escape on their
        // way through JSON and the curl config.
        event.insert(QStringLiteral("description"),
                     QStringLiteral("Agenda: status, risks, next steps.\nRoom %1").arg(i % 40));
        event.insert(QStringLiteral("location"), QStringLiteral("Building %1").arg(i % 7));
        server.AddEvent(event);
    }
    std::printf("Google Calendar sync of %d events (loopback fake, %d rounds)\n", count, rounds);

    // The same storage is kept for all runs. The first sync fills it, and the later ones depend on
    // finding those events there to measure updates instead of imports.
    CAppointmentStorage storage(&NewCalendarEntryId);
    double first = 0;
    CString result;
    if (!RunSync(storage, first, result)) {
        std::fprintf(stderr, "First run failed: %s\n", result.ToStdString().c_str());
        return 1;
    }
    std::printf("first run:  %8.3f s  %s\n", first, result.ToStdString().c_str());

    std::vector<double> ours;
    std::vector<double> theirs;
    const QString configPath = home.path() + QStringLiteral("/curl.config");
    for (int round = 0; round < rounds; ++round) {
        // The server's request list keeps growing, so its length is noted anew in each round. If
        // it was 12 before the sync and 20 after, the slice below holds the last 8, without
        // earlier rounds or curl's replays.
        const std::size_t before = server.Requests().size();
        double second = 0;
        if (!RunSync(storage, second, result)) {
            std::fprintf(stderr, "Second run failed: %s\n", result.ToStdString().c_str());
            return 1;
        }
        ours.push_back(second);
        const std::vector<FakeHttpRequest> all = server.Requests();
        const std::vector<FakeHttpRequest> sent(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        QFile config(configPath);
        if (!config.open(QIODevice::WriteOnly) || config.write(CurlConfig(server.BaseUrl(), sent)) < 0) {
            std::fprintf(stderr, "Cannot write the curl config.\n");
            return 1;
        }
        // Closing writes out the buffered data; curl must find the complete file when it starts.
        config.close();
        QProcess process;
        QElapsedTimer timer;
        timer.start();
        process.start(
            curl, {QStringLiteral("--silent"), QStringLiteral("--show-error"), QStringLiteral("--config"), configPath});
        // Waits up to ten minutes. The wait blocks this thread without running its event loop, so
        // the replay relies on the server answering from elsewhere.
        if (!process.waitForFinished(600000) || process.exitCode() != 0) {
            std::fprintf(stderr, "curl failed: %s\n", process.readAllStandardError().constData());
            return 1;
        }
        theirs.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        std::printf("round %d: second run %8.3f s (%zu requests)  curl %8.3f s\n", round + 1, second, sent.size(),
                    theirs.back());
    }
    // The time is the median of the rounds, while the text comes from the last round.
    std::printf("second run: %8.3f s  %s\n", Median(ours), result.ToStdString().c_str());
    std::printf("curl:       %8.3f s  (same requests, one keep-alive connection)\n", Median(theirs));
    // Above 1 the sync is slower than curl: 3.0 s against 1.5 s prints 2.00. At least one round
    // always runs, so both medians have a value. The ratio does not affect the exit code.
    std::printf("ratio:      %8.2f  (second run / curl)\n", Median(ours) / Median(theirs));
    return 0;
}
