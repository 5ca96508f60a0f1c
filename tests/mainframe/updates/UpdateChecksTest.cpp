#include "mainframe/UpdateChecks.h"
#include "mainframe/SecurityEngineJobs.h"

#include "mainframe/ui/MainCommandIds.h"

#include "support/FakeHttpServer.h"
#include "support/ProcessTestSupport.h"
#include "support/TestCertificates.h"
#include "support/TestEnvironment.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Collects the records posted to it, as the main window would get them.
template <typename Record> class CRecordReceiver : public QObject
{
public:
    explicit CRecordReceiver(int message) : m_message(message) {}
    // Runs on the thread this object lives in, so a test on that thread can read m_records without
    // a lock.
    bool event(QEvent* e) override
    {
        // The message number doubles as the Qt event type. Only a matching event may be cast to
        // CPostedMessage below; the others go to the base class.
        if (static_cast<int>(e->type()) != m_message)
            return QObject::event(e);
        // The record is copied because Qt deletes a posted event after delivery. A matching event
        // without a record of this type adds nothing but still counts as handled.
        if (const Record* r = static_cast<CPostedMessage*>(e)->Record<Record>())
            m_records.push_back(*r);
        return true;
    }
    std::vector<Record> m_records;

private:
    int m_message;
};

// Builds a plain text answer; tests add headers or a delay to the returned object where they need
// them.
FakeHttpResponse Text(int status, const QByteArray& body)
{
    FakeHttpResponse response;
    response.status = status;
    response.contentType = "text/plain";
    response.body = body;
    return response;
}

} // namespace

TEST(UpdateChecks, VersionComparison)
{
    struct Row
    {
        const char* a;
        const char* b;
        int expected;
    };
    // Parts compare as numbers, so 1.10 is above 1.9, and missing parts count as zero, so 1.1
    // equals 1.1.0.0. Only four parts matter: 1.1.4.69.7 equals 1.1.4.69. An empty part is not
    // simply a zero, since 1..2 ranks below 1.0.2. Texts without numbers compare regardless of
    // case, and 99999999999, too big for 32 bits, still ranks above 1.1.4.69.
    const Row rows[] = {
        {"1.1.4.69", "1.1.5", -1},
        {"1.1.4.69", "1.1.4.69", 0},
        {"1.1.4.69", "1.1.4.69.7", 0},
        {"1.1.4.69", "1.1.4", 1},
        {"1.1.4.69", "1.2 beta", -1},
        {"1.1.4.69", "2", -1},
        {"1.1.4.69", "1.1.4.70", -1},
        {"1.10", "1.9", 1},
        {"1.1", "1.1.0.0", 0},
        {"1.1.4.69", "v1.2", -1},
        {"abc", "ABC", 0},
        {"1..2", "1.0.2", -1},
        {"1.1.4.69", "99999999999", -1},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(CompareVersionStrings(CString(row.a), CString(row.b)), row.expected) << row.a << " vs " << row.b;
        // Swapping the two versions has to flip the sign, so each row is checked both ways.
        EXPECT_EQ(CompareVersionStrings(CString(row.b), CString(row.a)), -row.expected) << row.b << " vs " << row.a;
    }
    // Blank lines are skipped before the first line is chosen. In the second text an empty line
    // and one with only a blank come first, then " 1.1.5 " is trimmed and "notes" is ignored.
    // Blanks inside a line stay, as in "1.2 beta", and a text of blanks gives an empty string.
    const std::pair<const char*, const char*> lines[] = {
        {"1.1.5\n", "1.1.5"}, {"\n \r\n 1.1.5 \r\nnotes", "1.1.5"}, {"  ", ""}, {"1.2 beta\r\n", "1.2 beta"}};
    for (const auto& [text, first] : lines)
        EXPECT_EQ(FirstLineTrimmed(CString(text)), CString(first)) << text;
}

TEST(UpdateChecks, ClamAvResultTable)
{
    struct Row
    {
        const char* name;
        ClamAvStartupCheckResult result;
        ClamAvCheckReport expected;
    };
    // Derives both age flags from the hours so that a row cannot contradict itself: stale from 24
    // hours, very old from 168 hours, which is seven days. Without a database both are set,
    // whatever the age.
    auto status = [](int present, double hours) {
        ClamAvDatabaseStatus s;
        s.databasesPresent = present;
        s.ageHours = hours;
        s.stale = !present || hours >= 24;
        s.veryOld = !present || hours >= 168;
        return s;
    };
    const CString notInstalled(L"ClamAV virus definitions are not installed. Tavmora will continue to work, but "
                               L"malware scanning cannot provide current protection.");
    // The age is given in whole days: 200 hours / 24 is 8.33, shown as 8.
    const CString eightDays(L"ClamAV virus definitions are 8 days old. Tavmora will continue using them, but malware "
                            L"protection may be outdated.");
    const CString eightDaysJournal = eightDays + L"\n\nThe automatic update could not complete:\nno mirror";
    // At 200 hours, past the 168 limit, the report carries the warning, and the update's error is
    // both added to the second text and given alone in the fourth. At 30 hours the definitions are
    // stale but not very old, so the last two texts stay empty and the error appears only in the
    // second, with a fixed sentence if the update gave none. An age of 5.4 hours is shown as 5.
    const Row rows[] = {
        {"updated",
         {1, 1, 1, status(1, 0.1), CString(), CString()},
         {CString(L"ClamAV virus definitions updated automatically."), CString(L"Automatic database update completed"),
          CString(), CString()}},
        {"none installed",
         {0, 0, 1, status(0, 0), CString(), CString()},
         {CString(L"ClamAV virus definitions need attention."), notInstalled, notInstalled, CString()}},
        {"200 h, failed update",
         {1, 0, 0, status(1, 200), CString(), CString(L"no mirror")},
         {CString(L"ClamAV virus definitions need attention."), eightDaysJournal, eightDays, CString(L"no mirror")}},
        {"30 h, failed update",
         {1, 0, 0, status(1, 30), CString(), CString(L"no mirror")},
         {CString(L"ClamAV update unavailable; continuing with existing definitions."), CString(L"no mirror"),
          CString(), CString()}},
        {"30 h, failed without text",
         {1, 0, 0, status(1, 30), CString(), CString()},
         {CString(L"ClamAV update unavailable; continuing with existing definitions."),
          CString(L"Automatic database update failed"), CString(), CString()}},
        {"current",
         {0, 0, 1, status(1, 5.4), CString(), CString()},
         {CString(L"ClamAV virus definitions are current (5 hours old)."), CString(), CString(), CString()}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(DescribeClamAvCheckResult(row.result), row.expected) << row.name;
}

// The start-up job and the command against the product site's version file.
TEST(UpdateChecks, VersionFileAnswers)
{
    FakeHttpResponse answer;
    // The handler reads answer by reference, so one server serves all rows and each row only
    // replaces the answer before sending its requests.
    FakeHttpServer server([&answer](const FakeHttpRequest&) { return answer; });
    ASSERT_TRUE(server.Start());
    CScopedEnvironment site("TAVMORA_PRODUCT_SITE", server.BaseUrl());
    EXPECT_EQ(GetVersionFileUrl(), CString(server.BaseUrl() + QStringLiteral("/latest-version.txt")));

    const CString newer = NewerVersionText(CString(L"1.1.4.69"), CString(L"1.1.5"));
    // The full text is pinned once here; the rows below can then use it, or NewerVersionText
    // itself, as the expected value.
    EXPECT_EQ(newer, CString(QStringLiteral("A newer Tavmora Organizer version is available.\n\nCurrent version: "
                                            "1.1.4.69\nLatest version: 1.1.5\n\nDownload it from %1/")
                                 .arg(server.BaseUrl())));
    const CString upToDate(L"Tavmora Organizer is up to date.\n\nCurrent version: 1.1.4.69");
    const CString unreadable(L"Tavmora Organizer could not check for version updates.\n\nPlease verify your "
                             L"internet connection and try again.");
    struct Row
    {
        const char* name;
        FakeHttpResponse response;
        VersionCheckResult job;
        bool startupBox;
        CString commandText;
    };
    // The job reports what the site said and leaves comparing to the Describe functions, so
    // "1.1.4.69.7" comes back whole although it counts as up to date. A 404 is a failed read even
    // with a version in its body. The long body has 6 + 70000 bytes, above 65536, and is refused
    // although its first line is readable. Blanks alone are a successful read with an empty
    // version, which has a message of its own.
    const Row rows[] = {
        {"newer", Text(200, "1.1.5\n"), {1, CString(L"1.1.5")}, true, newer},
        {"same", Text(200, "1.1.4.69"), {1, CString(L"1.1.4.69")}, false, upToDate},
        {"fifth part", Text(200, "1.1.4.69.7\n"), {1, CString(L"1.1.4.69.7")}, false, upToDate},
        {"older",
         Text(200, "1.1.4"),
         {1, CString(L"1.1.4")},
         false,
         CString(L"You are using a newer Tavmora Organizer version than the website currently lists.\n\nCurrent "
                 L"version: 1.1.4.69\nWebsite version: 1.1.4")},
        {"text",
         Text(200, "1.2 beta\r\n"),
         {1, CString(L"1.2 beta")},
         true,
         NewerVersionText(CString(L"1.1.4.69"), CString(L"1.2 beta"))},
        {"blank first line", Text(200, "\r\n\n1.1.5\nnotes\n"), {1, CString(L"1.1.5")}, true, newer},
        {"404 with a version", Text(404, "9.9.9"), {0, CString()}, false, unreadable},
        {"empty 200", Text(200, ""), {0, CString()}, false, unreadable},
        {"over 64 KiB", Text(200, "1.1.5\n" + QByteArray(70000, 'x')), {0, CString()}, false, unreadable},
        {"blanks only",
         Text(200, " \n "),
         {1, CString()},
         false,
         CString(L"Tavmora Organizer could not read the latest version number from the update server.")},
    };
    for (const Row& row : rows) {
        answer = row.response;
        CCheckVersionJob job;
        job.m_url = GetVersionFileUrl();
        // Called directly, so the request is finished and the result is there when it returns.
        const VersionCheckResult result = job.Run();
        EXPECT_EQ(result, row.job) << row.name;
        const VersionReport startup = DescribeStartupVersionResult(result);
        EXPECT_EQ(startup.showBox, row.startupBox) << row.name;
        // When the start-up check does show a box, its text has to be the same as the command's.
        if (startup.showBox) {
            EXPECT_EQ(startup.boxText, row.commandText) << row.name;
        }
        CString body;
        // The command's way to the same answer: it fetches the text itself and passes on success
        // and body, so each row makes a second request.
        const bool got = HttpGetText(GetVersionFileUrl(), body);
        EXPECT_EQ(DescribeVersionCommandResult(got, body).boxText, row.commandText) << row.name;
    }
    // The start-up result also goes to the journal. An equal version is a plain entry there and a
    // failed read is an error, though neither opens a box.
    const VersionReport same = DescribeStartupVersionResult({1, CString(L"1.1.4.69")});
    EXPECT_EQ(same.journalText, CString(L"Current 1.1.4.69; website 1.1.4.69"));
    EXPECT_FALSE(same.journalIsError);
    const VersionReport failed = DescribeStartupVersionResult({0, CString()});
    EXPECT_EQ(failed.journalText, CString(L"The website version could not be read."));
    EXPECT_TRUE(failed.journalIsError);

    // The server keeps its requests in order, so the first is the one the job made for the first
    // row.
    const std::vector<FakeHttpRequest> requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().method, QByteArray("GET"));
    EXPECT_EQ(requests.front().target, QByteArray("/latest-version.txt"));
    EXPECT_EQ(requests.front().Header("User-Agent"), QByteArray("TavmoraOrganizer/1.0"));
}

// Runs the same job twice against one HTTPS server; only the authority file differs, so the
// certificate check alone decides the result.
TEST(UpdateChecks, VersionFileOverHttpsWithTheTestAuthority)
{
    TestCertificates certificates;
    ASSERT_TRUE(TestCertificates::Create(TestFolders::Root() + QStringLiteral("/tls"), certificates));
    FakeHttpServer server([](const FakeHttpRequest&) { return Text(200, "1.1.5\n"); });
    ASSERT_TRUE(server.Start(certificates.certFile, certificates.keyFile));
    CCheckVersionJob job;
    job.m_url = CString(server.BaseUrl() + QStringLiteral("/latest-version.txt"));
    {
        // Removes the variable for the first run, so that an authority file set in the surrounding
        // environment cannot make the certificate acceptable.
        CScopedEnvironment noCa("TAVMORA_CA_FILE", std::nullopt);
        // A refused certificate gives the same record as an unreadable version. The parentheses
        // around the expected value are needed because the macro would split its arguments at the
        // comma inside the braces.
        EXPECT_EQ(job.Run(), (VersionCheckResult{0, CString()})) << "an unknown authority is refused";
    }
    job.m_caFile = CString(certificates.caFile);
    EXPECT_EQ(job.Run(), (VersionCheckResult{1, CString(L"1.1.5")}));
}

// A site that moved its version file still tells the version: the check
// follows permanent and temporary redirects.
TEST(UpdateChecks, VersionFileBehindRedirects)
{
    // The chain is /latest-version.txt, 301 to /moved/latest-version.txt, 302 to
    // /site/latest-version.txt, which answers 200 with the version. Both Location values are paths
    // without a host, so the client has to resolve them against the server's address.
    FakeHttpServer server([](const FakeHttpRequest& request) {
        FakeHttpResponse response = Text(200, "1.1.5\n");
        if (request.Path() == "/latest-version.txt") {
            response = Text(301, "");
            response.headers.append({QByteArray("Location"), QByteArray("/moved/latest-version.txt")});
        } else if (request.Path() == "/moved/latest-version.txt") {
            response = Text(302, "");
            response.headers.append({QByteArray("Location"), QByteArray("/site/latest-version.txt")});
        }
        return response;
    });
    ASSERT_TRUE(server.Start());
    CCheckVersionJob job;
    job.m_url = CString(server.BaseUrl() + QStringLiteral("/latest-version.txt"));
    EXPECT_EQ(job.Run(), (VersionCheckResult{1, CString(L"1.1.5")}));
    CString body;
    ASSERT_TRUE(HttpGetText(job.m_url, body));
    // HttpGetText returns the body as sent, with its line end; the job trims it to the bare
    // version.
    EXPECT_EQ(body, CString(L"1.1.5\n"));
    // The last request shows that the text came from the end of the chain.
    EXPECT_EQ(server.Requests().back().target, QByteArray("/site/latest-version.txt"));
}

TEST(UpdateChecks, SilentServerTimesOut)
{
    FakeHttpServer server([](const FakeHttpRequest&) {
        FakeHttpResponse response = Text(200, "1.1.5");
        // The answer comes after 1500 ms while the job waits 200 ms. The limit of 1400 ms below
        // can be met only by giving up before the answer, and leaves a slow machine 1200 ms to
        // spare.
        response.delayMs = 1500;
        return response;
    });
    ASSERT_TRUE(server.Start());
    CCheckVersionJob job;
    job.m_url = CString(server.BaseUrl() + QStringLiteral("/latest-version.txt"));
    job.m_receiveTimeoutMs = 200;
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(job.Run(), (VersionCheckResult{0, CString()}));
    EXPECT_LT(timer.elapsed(), 1400);
}

// The job posts its record to the window's handle; a window that is gone
// gets nothing and nothing leaks.
TEST(UpdateChecks, StartupVersionJobPostsToTheWindow)
{
    FakeHttpServer server([](const FakeHttpRequest&) { return Text(200, "1.1.5\n"); });
    ASSERT_TRUE(server.Start());
    CRecordReceiver<VersionCheckResult> window(UM_VERSION_CHECK_RESULT);
    CCheckVersionJob job;
    job.m_url = CString(server.BaseUrl() + QStringLiteral("/latest-version.txt"));
    // The job runs away from this thread and its record arrives as a posted event, so it is seen
    // only while WaitFor handles events.
    RunFrameJobDetached(CCheckVersionJob::Name(), job, WindowHandle(&window), UM_VERSION_CHECK_RESULT);
    ASSERT_TRUE(WaitFor([&]() { return !window.m_records.empty(); }));
    EXPECT_EQ(window.m_records.front(), (VersionCheckResult{1, CString(L"1.1.5")}));
}

// The update command runs freshclam in the background: the window keeps
// handling events meanwhile, and the result comes as a record.
TEST(UpdateChecks, ClamAvUpdateCommandRunsInTheBackground)
{
    struct Row
    {
        const char* name;
        QString script;
        ClamAvUpdateResult expected;
        CString details;
    };
    // Each script sleeps 0.4 seconds to leave time for timer events. The failing one writes only
    // to standard output, yet its text is expected as output and as error. A success without
    // output gets a fixed sentence as its details.
    const Row rows[] = {
        {"success",
         QStringLiteral("sleep 0.4; echo 'daily.cvd updated'; exit 0"),
         {1, CString(L"daily.cvd updated"), CString()},
         CString(L"daily.cvd updated")},
        {"silent success",
         QStringLiteral("sleep 0.4; exit 0"),
         {1, CString(), CString()},
         CString(L"ClamAV databases updated successfully.")},
        {"failure",
         QStringLiteral("sleep 0.4; echo 'Can not connect to mirror'; exit 1"),
         {0, CString(L"Can not connect to mirror"), CString(L"Can not connect to mirror")},
         CString(L"Can not connect to mirror")},
    };
    for (const Row& row : rows) {
        SecurityEngineLocations engines;
        engines.freshclam = CString(WriteStandInScript(QStringLiteral("freshclam"), row.script));
        CRecordReceiver<ClamAvUpdateResult> window(UM_CLAMAV_UPDATE_RESULT);
        int ticks = 0;
        // The timer belongs to the test's thread and fires only while that thread handles events,
        // which makes the ticks a measure of whether the window would have been blocked.
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&ticks]() { ++ticks; });
        ticker.start(20);
        RunFrameJobDetached(CUpdateClamAvDatabasesJob::Name(), MakeEngineJob<CUpdateClamAvDatabasesJob>(engines),
                            WindowHandle(&window), UM_CLAMAV_UPDATE_RESULT);
        ASSERT_TRUE(WaitFor([&]() { return !window.m_records.empty(); })) << row.name;
        // 400 ms at 20 ms a tick allows about 20 ticks; asking for 5 leaves room for a busy
        // machine.
        EXPECT_GE(ticks, 5) << row.name << ": events were not handled while freshclam ran";
        EXPECT_EQ(window.m_records.front(), row.expected) << row.name;
        EXPECT_EQ(ClamAvUpdateDetails(window.m_records.front()), row.details) << row.name;
    }
    // An error of blanks counts as none, so the fixed failure sentence is used.
    EXPECT_EQ(ClamAvUpdateDetails({0, CString(), CString(L"  ")}),
              CString(L"Tavmora could not update the ClamAV databases."));
}

// One YARA check at a time: a second command while one runs starts nothing.
TEST(UpdateChecks, OneYaraCheckAtATime)
{
    // Both are atomic because the check runs on another thread while the test reads the count and
    // sets the release.
    std::atomic<int> runs{0};
    std::atomic<bool> release{false};
    const QString script = WriteStandInScript(QStringLiteral("UpdateYara.sh"), QStringLiteral("echo 'Rules staged.'"));
    CCheckYaraUpdatesJob job;
    job.m_check = [&](CString& output, CString& error) {
        ++runs;
        // Holds the check open until the test releases it, so the second start surely falls within
        // the first run and does not depend on timing.
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The stand-in update script, as the real check runs it.
        QProcess process;
        process.start(script, {});
        process.waitForFinished(5000);
        output = CString(QString::fromUtf8(process.readAllStandardOutput()));
        error.Empty();
        return process.exitCode() == 0;
    };
    CRecordReceiver<YaraUpdateResult> window(UM_YARA_UPDATE_RESULT);
    ASSERT_TRUE(StartYaraUpdateCheck(job, WindowHandle(&window), UM_YARA_UPDATE_RESULT));
    // Waits until the check has really been entered; from here to the release it cannot finish.
    ASSERT_TRUE(WaitFor([&]() { return runs.load() == 1; }));
    EXPECT_TRUE(IsYaraUpdateCheckRunning());
    // A refused start reports false and leaves the running check alone. The count of 1 below
    // confirms that it did not run later either.
    EXPECT_FALSE(StartYaraUpdateCheck(job, WindowHandle(&window), UM_YARA_UPDATE_RESULT));
    release = true;
    ASSERT_TRUE(WaitFor([&]() { return !window.m_records.empty(); }));
    EXPECT_EQ(runs.load(), 1);
    // Checked without a wait: the running mark has to be off by the time the record has been
    // received.
    EXPECT_FALSE(IsYaraUpdateCheckRunning());
    EXPECT_EQ(YaraResultDetails(window.m_records.front()), CString(L"Rules staged."));

    // Once it is done the next check may start.
    ASSERT_TRUE(StartYaraUpdateCheck(job, WindowHandle(&window), UM_YARA_UPDATE_RESULT));
    // release is still true, so this run does not stop in the loop, and the same window gets a
    // second record.
    ASSERT_TRUE(WaitFor([&]() { return window.m_records.size() == 2; }));
    EXPECT_EQ(runs.load(), 2);
    EXPECT_EQ(YaraResultDetails({0, CString(), CString()}), CString(L"The YARA update check failed."));
    // Output made only of blanks and line ends counts as no output, so the fixed sentence is
    // shown.
    EXPECT_EQ(YaraResultDetails({1, CString(L" \n"), CString()}), CString(L"The YARA update check completed."));
}
