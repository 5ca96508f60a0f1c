/*
 * Drives the ClamAV code through its whole range: single files, mail messages, lists of files,
 * signature age, the daily update and the local daemon. The fixture keeps a set of engine
 * locations that a test changes to swap in a shell script, a live daemon or a path with nothing
 * behind it, and then passes to the call under test. Real engines show that verdicts are read
 * correctly, while scripts record their arguments or return chosen output and exit codes. Scans,
 * update marker and database files share the test's folders, so the file ages a test sets decide
 * whether freshclam runs. An update may go on in the background after a scan returns, and it has
 * to be waited for before its effects are counted.
 */
#include "mail/security/ClamAvDriver.h"

#include "ClamdFixture.h"
#include "SecurityTestSupport.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QStandardPaths>

#include <atomic>
#include <thread>

#include <unistd.h>

namespace {

// Every test runs against the real clamscan with a private database folder;
// freshclam is always a stand-in that counts its calls, so nothing ever
// reaches the network.
class ClamAvDriverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Has to be set before UseFreshclam, which writes this path into the script.
        m_calls = TestFolders::Root() + QStringLiteral("/freshclam-calls");
        engines.clamscan = CString(QStandardPaths::findExecutable(QStringLiteral("clamscan")));
        engines.clamdSocket = CString(TestFolders::Root() + QStringLiteral("/no-clamd.socket"));
        UseFreshclam(QStringLiteral("echo offline; exit 1"));
        ASSERT_FALSE(FindClamAvTool(CString(L"clamscan"), engines).IsEmpty())
            << "clamscan (Debian package clamav) is missing";
        m_database = GetClamAvDatabaseFolder().q();
    }

    // The stand-in appends its arguments to the call log, then runs body.
    void UseFreshclam(const QString& body)
    {
        // "$*" joins the arguments into one line, so one call adds exactly one line to the log.
        // Both placeholders are filled in a single arg call, so a "%1" inside the body would not
        // be replaced by mistake.
        const QString script = WriteStandInScript(QStringLiteral("freshclam"),
                                                  QStringLiteral("echo \"$*\" >> '%1'\n%2").arg(m_calls, body));
        engines.freshclam = CString(script);
    }

    // Counts line ends in the log. The log appears with the first call, and before that the count
    // is 0.
    int FreshclamCalls() const
    {
        const QByteArray log = ReadFileBytes(m_calls);
        return static_cast<int>(log.count('\n'));
    }

    QString WriteSample(const QString& name, const QByteArray& bytes)
    {
        const QString path = TestFolders::Root() + QStringLiteral("/") + name;
        WriteFileBytes(path, bytes);
        return path;
    }

    // The age of this file decides whether the daily check is due; tests set it back or forward to
    // move through time without waiting.
    QString Marker() const { return GetClamAvFolder().q() + QStringLiteral("/automatic-update.checked"); }

    // A daily check a scan started must not outlive the test's folders.
    void TearDown() override { WaitForClamAvBackgroundUpdate(); }

    // The real clamscan, the stand-in freshclam and no daemon, unless a test
    // names others.
    SecurityEngineLocations engines;
    // One line per freshclam run, each holding the arguments of that run.
    QString m_calls;
    QString m_database;
};

} // namespace

TEST_F(ClamAvDriverTest, ScanReportsHitsWithTheirSignatureNameAndCleanFiles)
{
    // Besides supplying the signatures, the newly written files count as fresh, which keeps the
    // daily check from starting freshclam.
    WriteClamAvTestDatabase(m_database);
    const struct
    {
        const char* name;
        QByteArray bytes;
        int infected;
        const char* threat;
    } rows[] = {
        {"eicar.txt", EicarText(), 1, "Tavmora.Test.Eicar.UNOFFICIAL"},
        {"marker: with colon.txt", "before " + ClamAvMarker() + " after", 1, "Tavmora.Test.Marker.UNOFFICIAL"},
        {"clean.txt", "nothing to see here", 0, ""},
    };
    QElapsedTimer timer;
    timer.start();
    for (const auto& row : rows) {
        ClamAvScanResult result;
        CString error;
        EXPECT_TRUE(
            ScanFileWithClamAv(CString(WriteSample(QString::fromUtf8(row.name), row.bytes)), result, error, engines))
            << row.name << ": " << error.ToStdString();
        EXPECT_EQ(result.engineAvailable, 1);
        EXPECT_EQ(result.scanRan, 1);
        EXPECT_EQ(result.infected, row.infected) << row.name;
        EXPECT_EQ(result.threatName, CString(row.threat)) << row.name;
        EXPECT_TRUE(error.IsEmpty());
    }
    // One limit for the three scans together, loading of the small database included.
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_EQ(FreshclamCalls(), 0) << "fresh databases need no update";
    EXPECT_TRUE(FilesIn(GetClamAvTempFolder().q()).isEmpty());
}

TEST_F(ClamAvDriverTest, ScanFailuresAreSentencesNotCleanResults)
{
    // The same result and error go through every call of this test, so leftovers of an earlier
    // scan would show up in a later check.
    ClamAvScanResult result;
    CString error;
    EXPECT_FALSE(
        ScanFileWithClamAv(CString(TestFolders::Root() + QStringLiteral("/missing.txt")), result, error, engines));
    EXPECT_EQ(error, CString(L"The file to scan was not found."));
    // The engine counts as available although the scan failed: the two are separate answers.
    EXPECT_EQ(result.engineAvailable, 1);

    // With no database of its own, clamscan falls back to the system's
    // database folder; where that is empty too the scan cannot complete.
    const bool systemHasDatabases = !QDir(QStringLiteral("/var/lib/clamav"))
                                         .entryList({QStringLiteral("*.cvd"), QStringLiteral("*.cld")}, QDir::Files)
                                         .isEmpty();
    const QString clean = WriteSample(QStringLiteral("clean.txt"), "plain");
    const bool ran = ScanFileWithClamAv(CString(clean), result, error, engines);
    // Which branch applies depends on the machine. With system signatures the scan succeeds;
    // without any it has to fail and must not pass for a clean file.
    if (systemHasDatabases) {
        EXPECT_TRUE(ran) << error.ToStdString();
    } else {
        EXPECT_FALSE(ran);
        // The program did start, so scanRan is 1 even though the call returns false. infected at 0
        // means nothing unless the call succeeded.
        EXPECT_EQ(result.scanRan, 1);
        EXPECT_EQ(result.infected, 0);
        EXPECT_FALSE(error.IsEmpty());
        EXPECT_EQ(error, result.engineOutput) << "the engine's own words explain the failure";
    }

    engines.clamscan = CString(TestFolders::Root() + QStringLiteral("/no-clamscan"));
    EXPECT_FALSE(IsClamAvInstalled(engines));
    EXPECT_EQ(GetClamAvVersion(engines), CString(L"Not installed"));
    EXPECT_FALSE(ScanFileWithClamAv(CString(clean), result, error, engines));
    EXPECT_EQ(error, CString(L"ClamAV is not installed."));
    // Although earlier scans filled the result, it must be back at its defaults once no engine is
    // found.
    EXPECT_EQ(result, ClamAvScanResult{});
}

TEST_F(ClamAvDriverTest, PassesThePrivateDatabaseOnlyWhenItHoldsSignatures)
{
    const QString args = TestFolders::Root() + QStringLiteral("/clamscan-args");
    // Writes its arguments one per line and overwrites the file on each run, so the comparison
    // always sees the latest scan. Exit code 0 makes the scan count as clean.
    engines.clamscan = CString(WriteStandInScript(QStringLiteral("clamscan"),
                                                  QStringLiteral("printf '%s\\n' \"$@\" > '%1'; exit 0").arg(args)));
    const QString sample = WriteSample(QStringLiteral("sample.txt"), "x");
    ClamAvScanResult result;
    CString error;
    ASSERT_TRUE(ScanFileWithClamAv(CString(sample), result, error, engines)) << error.ToStdString();
    // The private folder holds no signatures yet, so no database option is passed and clamscan
    // stays with its own default folder. The file comes last.
    EXPECT_EQ(ReadFileBytes(args), (QStringLiteral("--no-summary\n") + sample + QStringLiteral("\n")).toUtf8());

    WriteClamAvTestDatabase(m_database);
    ASSERT_TRUE(ScanFileWithClamAv(CString(sample), result, error, engines));
    // With signatures in place the private folder is named, and the rest of the command line is
    // unchanged.
    EXPECT_EQ(ReadFileBytes(args), (QStringLiteral("--database=") + m_database + QStringLiteral("\n--no-summary\n")
                                    + sample + QStringLiteral("\n"))
                                       .toUtf8());
}

TEST(ClamAvThreatName, ComesFromTheFoundLine)
{
    // The name is what stands between the last ": " and " FOUND" on the line that ends so. In
    // "/tmp/odd: name.scan: Eicar-Sig FOUND" that skips the colon in the path, and warnings before
    // or after the line are ignored although they hold colons too. Without such a line the name is
    // empty.
    const struct
    {
        const char* output;
        const char* threat;
    } rows[] = {
        {"/tmp/a.scan: Win.Test.EICAR_HDB-1 FOUND", "Win.Test.EICAR_HDB-1"},
        {"/tmp/odd: name.scan: Eicar-Sig FOUND", "Eicar-Sig"},
        {"LibClamAV Warning: something: odd\n/tmp/a.scan: Tavmora.X FOUND\nLibClamAV Warning: later: odd", "Tavmora.X"},
        {"no detection text", ""},
        {"FOUND: nothing before", ""},
        {"", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ExtractClamAvThreatName(CString(row.output)), CString(row.threat)) << row.output;
}

TEST_F(ClamAvDriverTest, InfectedWithoutAReadableNameIsMalware)
{
    // clamscan reports an infection with exit code 1. The code decides alone: text that names no
    // threat must not turn the verdict into a clean one.
    engines.clamscan = CString(WriteStandInScript(QStringLiteral("clamscan"), QStringLiteral("echo odd text; exit 1")));
    ClamAvScanResult result;
    CString error;
    ASSERT_TRUE(ScanFileWithClamAv(CString(WriteSample(QStringLiteral("s"), "x")), result, error, engines));
    EXPECT_EQ(result.infected, 1);
    EXPECT_EQ(result.threatName, CString(L"malware"));
    // The line end that echo adds is trimmed from the stored output.
    EXPECT_EQ(result.engineOutput, CString(L"odd text"));
}

TEST_F(ClamAvDriverTest, DatabaseStatusFollowsTheNewestFile)
{
    ClamAvDatabaseStatus status;
    EXPECT_FALSE(GetClamAvDatabaseStatus(status));
    EXPECT_EQ(status, ClamAvDatabaseStatus{}) << "none: absent, stale and very old, age 0";

    const QString older = m_database + QStringLiteral("/main.cvd");
    WriteFileBytes(older, "x");
    WriteFileBytes(m_database + QStringLiteral("/notes.txt"), "not a database");
    // A folder with a database ending. It is newer than the files that get an age below, so if it
    // were counted it would be reported as the newest.
    QDir().mkpath(m_database + QStringLiteral("/sub.cvd"));
    const QString newest = m_database + QStringLiteral("/daily.cld");
    WriteFileBytes(newest, "x");
    const QString future = m_database + QStringLiteral("/future.hdb");
    WriteFileBytes(future, "x");
    // A negative age puts the file an hour into the future. Counting it would make old signatures
    // look fresh.
    SetFileAgeSeconds(future, -3600);
    SetFileAgeSeconds(older, 400 * 3600);

    // Both limits belong to the older side: 24 h is already stale and 168 h, seven days, already
    // very old. The rows just below keep a distance of 0.1 h, or 6 minutes, so that a slow run
    // cannot push them over.
    const struct
    {
        long long seconds;
        int stale;
        int veryOld;
    } rows[] = {
        {23 * 3600 + 54 * 60, 0, 0}, // 23.9 h
        {24 * 3600, 1, 0},
        {168 * 3600 - 6 * 60, 1, 0}, // 167.9 h
        {168 * 3600, 1, 1},
    };
    for (const auto& row : rows) {
        // The age is set against the current time and read a moment later, so the status can only
        // be slightly older. The tolerance of 0.01 h allows 36 seconds.
        SetFileAgeSeconds(newest, row.seconds);
        ASSERT_TRUE(GetClamAvDatabaseStatus(status));
        EXPECT_EQ(status.databasesPresent, 1);
        EXPECT_EQ(status.newestDatabaseFile, CString(L"daily.cld")) << "future and older files do not count";
        EXPECT_EQ(status.stale, row.stale) << row.seconds;
        EXPECT_EQ(status.veryOld, row.veryOld) << row.seconds;
        EXPECT_NEAR(status.ageHours, row.seconds / 3600.0, 0.01);
    }
}

TEST_F(ClamAvDriverTest, DailyCheckUpdatesAtMostOnceADayAndOnlyWhenStale)
{
    // freshclam "downloads" a database by writing one into --datadir.
    UseFreshclam(QStringLiteral("for a in \"$@\"; do case $a in --datadir=*) d=${a#--datadir=};; esac; done\n"
                                "echo 'x:1:Y' > \"$d/daily.hdb\"; echo updated; exit 0"));
    // These variables pass through all the calls of the test in turn, and each call has to set
    // them anew. The files it leaves behind are the starting point for the next step.
    int checkMade = 0;
    int updated = 0;
    ClamAvDatabaseStatus status;
    CString output;
    CString error;

    // No marker, no databases: the check runs freshclam.
    EXPECT_TRUE(RunClamAvAutomaticUpdate(checkMade, updated, status, output, error, engines)) << error.ToStdString();
    EXPECT_EQ(checkMade, 1);
    EXPECT_EQ(updated, 1);
    // The status is taken after the update, since the folder was empty before the script wrote its
    // database.
    EXPECT_EQ(status.databasesPresent, 1);
    EXPECT_EQ(output, CString(L"updated"));
    EXPECT_EQ(FreshclamCalls(), 1);
    EXPECT_TRUE(QFile::exists(Marker()));

    // A marker younger than a day skips the check even with stale databases.
    SetFileAgeSeconds(m_database + QStringLiteral("/daily.hdb"), 200 * 3600);
    // 23 h 54 min, just short of a day, so the check is not due yet.
    SetFileAgeSeconds(Marker(), 23 * 3600 + 54 * 60);
    EXPECT_TRUE(RunClamAvAutomaticUpdate(checkMade, updated, status, output, error, engines));
    // A skipped check still returns true and still fills the status, which is how a caller learns
    // that the signatures are very old.
    EXPECT_EQ(checkMade, 0);
    EXPECT_EQ(status.veryOld, 1);
    EXPECT_EQ(FreshclamCalls(), 1);

    // A due check with fresh databases only renews the marker.
    SetFileAgeSeconds(m_database + QStringLiteral("/daily.hdb"), 3600);
    // Exactly 24 h is enough to be due. The signatures are one hour old, so freshclam is not
    // started and its count stays at 1.
    SetFileAgeSeconds(Marker(), 24 * 3600);
    EXPECT_TRUE(RunClamAvAutomaticUpdate(checkMade, updated, status, output, error, engines));
    EXPECT_EQ(checkMade, 1);
    EXPECT_EQ(updated, 0);
    EXPECT_EQ(FreshclamCalls(), 1);
    EXPECT_LT(QFileInfo(Marker()).lastModified().secsTo(QDateTime::currentDateTime()), 60);

    // A failed update still renews the marker, so freshclam is not retried
    // on every scan of the day.
    UseFreshclam(QStringLiteral("echo 'mirror unreachable'; exit 1"));
    // 30 h is past the 24 h limit for signatures and 48 h past the one for the marker, so both
    // conditions for a real update hold.
    SetFileAgeSeconds(m_database + QStringLiteral("/daily.hdb"), 30 * 3600);
    SetFileAgeSeconds(Marker(), 48 * 3600);
    EXPECT_FALSE(RunClamAvAutomaticUpdate(checkMade, updated, status, output, error, engines));
    EXPECT_EQ(checkMade, 1);
    EXPECT_EQ(updated, 0);
    EXPECT_EQ(error, CString(L"mirror unreachable"));
    EXPECT_EQ(FreshclamCalls(), 2);
    // Called again at once: the failed attempt renewed the marker, so this call makes no check and
    // returns true instead of repeating the failure.
    EXPECT_TRUE(RunClamAvAutomaticUpdate(checkMade, updated, status, output, error, engines));
    EXPECT_EQ(checkMade, 0);
    EXPECT_EQ(FreshclamCalls(), 2);

    // A marker dated in the future cannot hold the check off for ever.
    SetFileAgeSeconds(Marker(), -100 * 3600);
    // The return value is left open here. The signatures are still about 30 h old, so a due check
    // has to start freshclam, raising the count from 2 to 3.
    RunClamAvAutomaticUpdate(checkMade, updated, status, output, error, engines);
    EXPECT_EQ(checkMade, 1);
    EXPECT_EQ(FreshclamCalls(), 3);
}

TEST_F(ClamAvDriverTest, UpdateWritesAConfigurationTheInstalledFreshclamAccepts)
{
    const QString copy = TestFolders::Root() + QStringLiteral("/config-copy");
    // The script copies the configuration while freshclam would be reading it, so the checks see
    // what a real run would get. Its padded " done " also shows that the output is trimmed.
    UseFreshclam(QStringLiteral("for a in \"$@\"; do case $a in --config-file=*) cp \"${a#--config-file=}\" '%1';; "
                                "esac; done; echo '  done  '; exit 0")
                     .arg(copy));
    CString output;
    CString error;
    ASSERT_TRUE(UpdateClamAvDatabases(output, error, engines)) << error.ToStdString();
    EXPECT_EQ(output, CString(L"done"));

    const QString config = GetClamAvFolder().q() + QStringLiteral("/freshclam.conf");
    // Holds for the first run only, since the log grows by a line with each call. The whole line
    // is compared, so an extra option would fail here.
    EXPECT_EQ(ReadFileBytes(m_calls).trimmed(),
              (QStringLiteral("--config-file=") + config + QStringLiteral(" --datadir=") + m_database
               + QStringLiteral(" --stdout"))
                  .toUtf8())
        << "ClamAV 1.4 knows no certificates folder option";
    const QByteArray text = ReadFileBytes(copy);
    EXPECT_FALSE(text.contains('\r'));
    QByteArray expected = "DatabaseDirectory \"" + m_database.toUtf8()
                          + "\"\nDatabaseMirror database.clamav.net\nScriptedUpdates yes\nCompressLocalDatabase no\n";
    // freshclam started by root switches to the user named as DatabaseOwner, so for root the file
    // names root itself. For other users the line is absent.
    if (::geteuid() == 0)
        expected += "DatabaseOwner root\n";
    EXPECT_EQ(text, expected);
    EXPECT_EQ(FileMode(config), 0600);

    // The configuration is written anew each time, never appended to.
    ASSERT_TRUE(UpdateClamAvDatabases(output, error, engines));
    // A second run must give the same text; appended settings would show up twice.
    EXPECT_EQ(ReadFileBytes(copy), expected);

    // A failure without any output gets a stock sentence, so the error is not empty. With output,
    // freshclam's own words are used, as the daily check expects.
    UseFreshclam(QStringLiteral("exit 1"));
    EXPECT_FALSE(UpdateClamAvDatabases(output, error, engines));
    EXPECT_EQ(error, CString(L"freshclam returned an error."));

    engines.freshclam = CString(TestFolders::Root() + QStringLiteral("/none"));
    EXPECT_FALSE(UpdateClamAvDatabases(output, error, engines));
    EXPECT_EQ(error, CString(L"ClamAV database updater freshclam was not found."));
}

TEST_F(ClamAvDriverTest, TimeLimitKillsASleepingEngineAndLeavesNoFiles)
{
    const QString pids = TestFolders::Root() + QStringLiteral("/pids");
    // The script starts a child, notes the child's process id and then its own, and waits. Killing
    // the script alone would leave the child sleeping, so both ids are checked.
    const QString sleeper = WriteStandInScript(
        QStringLiteral("slow-clamscan"), QStringLiteral("sleep 30 & echo $! > '%1'; echo $$ >> '%1'; wait").arg(pids));
    int exitCode = 0;
    CString output;
    CString error;
    QElapsedTimer timer;
    timer.start();
    // The limit is 300 ms against a sleep of 30 s. A return within 5 s shows that the tool was
    // stopped and not waited for.
    EXPECT_FALSE(RunClamAvTool(CString(sleeper), {QStringLiteral("--no-summary")}, 300, exitCode, output, error));
    EXPECT_LT(timer.elapsed(), 5000);
    // A timeout leaves the exit code at 2 and not at 0 or 1, which would read as clean or
    // infected.
    EXPECT_EQ(exitCode, 2);
    EXPECT_EQ(error, CString(L"ClamAV took longer than two minutes."));
    // A killed process may take a moment to disappear, so each id is polled for up to 2 s.
    for (const QByteArray& pid : ReadFileBytes(pids).trimmed().split('\n'))
        EXPECT_TRUE(WaitFor([&] { return ProcessIsGone(pid.toLongLong()); }, 2000)) << pid.constData();
    EXPECT_TRUE(FilesIn(GetClamAvTempFolder().q()).isEmpty());

    EXPECT_FALSE(
        RunClamAvTool(CString(TestFolders::Root() + QStringLiteral("/none")), {}, 1000, exitCode, output, error));
    // Only the start is compared, because the reason that follows comes from outside this code.
    EXPECT_TRUE(error.q().startsWith(QStringLiteral("Unable to start ClamAV"))) << error.ToStdString();
}

TEST_F(ClamAvDriverTest, ScansAMessageAsASmallMailFile)
{
    const QString copy = TestFolders::Root() + QStringLiteral("/message-copy");
    {
        SecurityEngineLocations standIn = engines;
        // The loop leaves the last argument in f, which is the file to scan. It has to be copied
        // during the run because the scan removes its temporary file afterwards.
        standIn.clamscan = CString(WriteStandInScript(
            QStringLiteral("clamscan"), QStringLiteral("for a; do f=$a; done; cp \"$f\" '%1'").arg(copy)));
        ImapMailMessage message;
        message.sender = CString(L"Ann <ann@example.org>");
        message.recipients = CString(L"bob@example.org");
        // The line break becomes two spaces, "Line one  Injected: header". Left in place, it would
        // end the subject and let the rest pass for a header of its own.
        message.subject = CString(L"Line one\r\nInjected: header");
        message.date = CString(L"Mon, 2 Mar 2026 09:05:03 +0100");
        message.authenticationResults = CString(L"mx; dkim=pass");
        // The 1 leads to "text/html" in the expected mail. The umlaut and the sharp s check that
        // the body is written as UTF-8, matching the declared charset.
        ImapMailBody body{CString(L"<p>Gr\u00fc\u00dfe</p>"), 1};
        ClamAvScanResult result;
        CString error;
        ASSERT_TRUE(ScanMessageWithClamAv(message, body, result, error, standIn)) << error.ToStdString();
        EXPECT_EQ(QString::fromUtf8(ReadFileBytes(copy)),
                  QStringLiteral("From: Ann <ann@example.org>\r\nTo: bob@example.org\r\nSubject: Line one  Injected: "
                                 "header\r\nDate: Mon, 2 Mar 2026 09:05:03 +0100\r\nAuthentication-Results: mx; "
                                 "dkim=pass\r\nMIME-Version: 1.0\r\nContent-Type: text/html; "
                                 "charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n<p>Gr\u00fc\u00dfe</p>\r\n"));
    }

    WriteClamAvTestDatabase(m_database);
    // All header fields are empty here: a message without sender, subject or date still has to be
    // scanned.
    ImapMailMessage message;
    ImapMailBody body{CString::FromUtf8("plain " + ClamAvMarker()), 0};
    ClamAvScanResult result;
    CString error;
    ASSERT_TRUE(ScanMessageWithClamAv(message, body, result, error, engines)) << error.ToStdString();
    EXPECT_EQ(result.infected, 1);
    EXPECT_EQ(result.threatName, CString(L"Tavmora.Test.Marker.UNOFFICIAL"));
    EXPECT_TRUE(FilesIn(GetClamAvTempFolder().q()).isEmpty());
}

TEST_F(ClamAvDriverTest, VersionIsTheEnginesOwnText)
{
    EXPECT_TRUE(GetClamAvVersion(engines).q().startsWith(QStringLiteral("ClamAV ")))
        << GetClamAvVersion(engines).ToStdString();
    // The exit code is ignored as long as there is text to show, and the surrounding blanks are
    // removed.
    engines.clamscan =
        CString(WriteStandInScript(QStringLiteral("clamscan"), QStringLiteral("echo ' ClamAV 9.9 '; exit 2")));
    EXPECT_EQ(GetClamAvVersion(engines), CString(L"ClamAV 9.9"));
    // The program exists but prints nothing, which is kept apart from "Not installed", the answer
    // for a missing program.
    engines.clamscan = CString(WriteStandInScript(QStringLiteral("clamscan2"), QStringLiteral("exit 0")));
    EXPECT_EQ(GetClamAvVersion(engines), CString(L"Installed, version unavailable"));
}

namespace {

// The daemon's own database names its EICAR signature apart from the
// program's, so each verdict tells which engine gave it.
QString WriteDaemonDatabase()
{
    const QString folder = TestFolders::Root() + QStringLiteral("/clamd-database");
    QDir().mkpath(folder);
    const QByteArray eicar = EicarText();
    // One line of this database is MD5:size:name. The signature therefore matches only a file that
    // consists of exactly these bytes.
    WriteFileBytes(folder + QStringLiteral("/daemon.hdb"),
                   QCryptographicHash::hash(eicar, QCryptographicHash::Md5).toHex() + ":"
                       + QByteArray::number(eicar.size()) + ":Tavmora.Daemon.Eicar\n");
    return folder;
}

} // namespace

TEST_F(ClamAvDriverTest, ScansThroughClamdWhileItListensAndFallsBackToClamscan)
{
    WriteClamAvTestDatabase(m_database);
    // The second argument sets the daemon's stream limit to 4K, small enough for a test file to
    // exceed.
    CClamdFixture clamd(WriteDaemonDatabase(), QStringLiteral("4K"));
    QString startError;
    ASSERT_TRUE(clamd.Start(startError)) << startError.toStdString();
    engines.clamdSocket = CString(clamd.SocketPath());
    EXPECT_EQ(GetClamdSocketPath(engines), CString(clamd.SocketPath()));

    const QString eicar = WriteSample(QStringLiteral("eicar.txt"), EicarText());
    const QString clean = WriteSample(QStringLiteral("clean.txt"), "nothing to see here");
    // Beyond the daemon's stream limit, and holding a signature only the
    // program's own database knows.
    const QString large = WriteSample(QStringLiteral("large.txt"), QByteArray(6000, 'x') + ClamAvMarker());

    // The rows build on one another and must stay in this order: the daemon is killed in the
    // fourth, its leftover socket removed in the fifth, and the sixth relies on both.
    const struct
    {
        const char* name;
        std::function<void()> before;
        QString file;
        int infected;
        const char* threat;
    } rows[] = {
        {"daemon finds EICAR", {}, eicar, 1, "Tavmora.Daemon.Eicar.UNOFFICIAL"},
        {"daemon passes a clean file", {}, clean, 0, ""},
        {"over the daemon's limit: clamscan", {}, large, 1, "Tavmora.Test.Marker.UNOFFICIAL"},
        {"socket left by a killed daemon: clamscan", [&] { clamd.Kill(); }, eicar, 1, "Tavmora.Test.Eicar.UNOFFICIAL"},
        {"socket gone: clamscan", [&] { QFile::remove(clamd.SocketPath()); }, eicar, 1,
         "Tavmora.Test.Eicar.UNOFFICIAL"},
        {"socket gone, clean file", {}, clean, 0, ""},
    };
    for (const auto& row : rows) {
        // Calling an empty std::function throws, so rows without a preparation step are skipped
        // here.
        if (row.before)
            row.before();
        ClamAvScanResult result;
        CString error;
        EXPECT_TRUE(ScanFileWithClamAv(CString(row.file), result, error, engines))
            << row.name << ": " << error.ToStdString();
        EXPECT_EQ(result.engineAvailable, 1) << row.name;
        EXPECT_EQ(result.scanRan, 1) << row.name;
        EXPECT_EQ(result.infected, row.infected) << row.name;
        EXPECT_EQ(result.threatName, CString(row.threat)) << row.name;
        // Whichever engine answered, its output must suit the same parser, so callers need not
        // know which one it was. For a clean file the parser has to find no name.
        EXPECT_EQ(ExtractClamAvThreatName(result.engineOutput), CString(row.threat))
            << row.name << ": the output reads like clamscan's: " << result.engineOutput.ToStdString();
    }
    EXPECT_TRUE(FilesIn(GetClamAvTempFolder().q()).isEmpty());
}

TEST_F(ClamAvDriverTest, ClamdScansRunSideBySideAndTheirFailuresAreSentences)
{
    CClamdFixture clamd(WriteDaemonDatabase());
    QString startError;
    ASSERT_TRUE(clamd.Start(startError)) << startError.toStdString();
    // clamscan is never needed while the daemon answers.
    engines.clamscan = CString(TestFolders::Root() + QStringLiteral("/no-clamscan"));
    engines.clamdSocket = CString(clamd.SocketPath());

    const QString eicar = WriteSample(QStringLiteral("eicar.txt"), EicarText());
    // Large enough to keep the daemon reading for a while, so that scans of different threads
    // overlap.
    const QString clean = WriteSample(QStringLiteral("clean.txt"), QByteArray(200000, 'c'));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // 8 threads with 10 scans each make 80 scans on one daemon. Since (t + i) decides the file,
    // neighbouring threads are always on different files, and a mixed-up answer would be a wrong
    // verdict.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                const bool infectedFile = (t + i) % 2 == 0;
                ClamAvScanResult result;
                CString error;
                // Failures are counted and judged after the joins, so a failed scan and a wrong
                // verdict both end in the same number.
                if (!ScanFileWithClamAv(CString(infectedFile ? eicar : clean), result, error, engines)
                    || result.infected != (infectedFile ? 1 : 0))
                    ++wrong;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);

    ClamAvScanResult result;
    CString error;
    // The missing file is named as such even though clamscan is absent, so the file is looked at
    // before an engine is blamed.
    EXPECT_FALSE(
        ScanFileWithClamAv(CString(TestFolders::Root() + QStringLiteral("/missing.txt")), result, error, engines));
    EXPECT_EQ(error, CString(L"The file to scan was not found."));

    // Neither the daemon nor clamscan: the daemon's failure is the sentence.
    clamd.Kill();
    EXPECT_FALSE(ScanFileWithClamAv(CString(eicar), result, error, engines));
    EXPECT_TRUE(error.q().startsWith(QStringLiteral("The ClamAV daemon could not be reached"))) << error.ToStdString();
    // result still holds the values of the call before; after a failed connection it has to say
    // that nothing was scanned.
    EXPECT_EQ(result.scanRan, 0);
    EXPECT_EQ(result.infected, 0);
    // A Unix socket address on Linux has room for 108 bytes, and the 120 letters alone exceed
    // that. The name has to be refused, because a shortened one would point to another socket.
    EXPECT_FALSE(
        ScanFileWithClamd(CString(TestFolders::Root() + QStringLiteral("/x/") + QString(120, QLatin1Char('s'))),
                          CString(eicar), result, error));
    EXPECT_EQ(error, CString(L"The ClamAV daemon's socket name is not usable."));
}

TEST_F(ClamAvDriverTest, TheDailyCheckRunsBesideTheScanNotInsideIt)
{
    CClamdFixture clamd(WriteDaemonDatabase());
    QString startError;
    ASSERT_TRUE(clamd.Start(startError)) << startError.toStdString();
    engines.clamdSocket = CString(clamd.SocketPath());

    // No database and no marker: the check is due and freshclam runs; the
    // stand-in holds until the test lets it go.
    const QString go = TestFolders::Root() + QStringLiteral("/go");
    UseFreshclam(QStringLiteral("until [ -e '%1' ]; do sleep 0.05; done; echo offline; exit 1").arg(go));
    // Lets the held script go even when an assertion leaves the test early. The destructor runs
    // before TearDown, which waits for the background update and would otherwise wait for a script
    // that never ends.
    struct Release
    {
        QString go;
        ~Release() { WriteFileBytes(go, ""); }
    } release{go};
    const QString eicar = WriteSample(QStringLiteral("eicar.txt"), EicarText());
    // freshclam is held all this time, so scans that return at all show that they do not wait for
    // it. Three of them also give the check three chances to start twice.
    for (int i = 0; i < 3; ++i) {
        ClamAvScanResult result;
        CString error;
        ASSERT_TRUE(ScanFileWithClamAv(CString(eicar), result, error, engines)) << error.ToStdString();
        EXPECT_EQ(result.infected, 1);
    }
    // The update starts on its own schedule after the scans, so the count is polled and not read
    // once.
    EXPECT_TRUE(WaitFor([&] { return FreshclamCalls() == 1; }));
    EXPECT_FALSE(StartClamAvAutomaticUpdateInBackground(engines)) << "one check at a time";

    WriteFileBytes(go, "");
    // Only after this wait are the log and the marker final; reading them earlier would race with
    // the update.
    WaitForClamAvBackgroundUpdate();
    EXPECT_EQ(FreshclamCalls(), 1);
    EXPECT_TRUE(QFile::exists(Marker())) << "a failed update still renews the marker";
    EXPECT_FALSE(StartClamAvAutomaticUpdateInBackground(engines)) << "not due again today";
    ClamAvScanResult result;
    CString error;
    EXPECT_TRUE(ScanFileWithClamAv(CString(eicar), result, error, engines));
    // If the last scan had started another update, it would be finished by now and the count would
    // be 2.
    WaitForClamAvBackgroundUpdate();
    EXPECT_EQ(FreshclamCalls(), 1);
}

TEST_F(ClamAvDriverTest, OneRunOverManyFilesGivesEachItsOwnVerdict)
{
    WriteClamAvTestDatabase(m_database);
    // Two names are built to mislead a parser: one holds ": " and the other "FOUND" after a colon.
    // The last file does not exist.
    const std::vector<CString> files{
        CString(WriteSample(QStringLiteral("eicar.txt"), EicarText())),
        CString(WriteSample(QStringLiteral("clean: with colon.txt"), "nothing here")),
        CString(WriteSample(QStringLiteral("marker: FOUND.txt"), "before " + ClamAvMarker() + " after")),
        CString(TestFolders::Root() + QStringLiteral("/missing.txt")),
    };
    std::vector<ClamAvScanResult> results;
    std::vector<CString> errors;
    CString error;
    // A missing file does not fail the run: the call returns true and the trouble is noted in that
    // file's own error.
    ASSERT_TRUE(ScanFilesWithClamscan(files, results, errors, error, engines)) << error.ToStdString();
    // Results and errors are matched to the files by position, so the sizes have to agree before
    // the loop indexes them.
    ASSERT_EQ(results.size(), files.size());
    const struct
    {
        int infected;
        const char* threat;
        bool failed;
    } expected[] = {{1, "Tavmora.Test.Eicar.UNOFFICIAL", false},
                    {0, "", false},
                    {1, "Tavmora.Test.Marker.UNOFFICIAL", false},
                    {0, "", true}};
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(results[i].infected, expected[i].infected) << files[i].ToStdString();
        EXPECT_EQ(results[i].threatName, CString(expected[i].threat)) << files[i].ToStdString();
        EXPECT_EQ(!errors[i].IsEmpty(), expected[i].failed)
            << files[i].ToStdString() << ": " << errors[i].ToStdString();
        if (!expected[i].failed) {
            // Every scanned file carries its own line of output, beginning with its full path, and
            // the clean one does too.
            EXPECT_TRUE(results[i].engineOutput.q().startsWith(files[i].q() + QStringLiteral(": ")))
                << results[i].engineOutput.ToStdString();
        }
    }
    EXPECT_EQ(errors[3], CString(L"The file to scan was not found."));

    // A file clamscan names no verdict for is no clean file; a clamscan
    // that cannot run fails every file with its sentence.
    engines.clamscan = CString(WriteStandInScript(
        QStringLiteral("partial-clamscan"),
        QStringLiteral("for a; do case $a in --file-list=*) l=${a#--file-list=};; esac; done\n"
                       "head -n 1 \"$l\" | while read -r f; do echo \"$f: Can't open file ERROR\"; done\nexit 2")));
    EXPECT_TRUE(ScanFilesWithClamscan({files[0], files[1]}, results, errors, error, engines)) << error.ToStdString();
    EXPECT_EQ(errors[0], files[0] + L": Can't open file ERROR");
    // The second file got no line at all. The silence has to become an error, since infected at 0
    // alone would look like a clean file.
    EXPECT_FALSE(errors[1].IsEmpty());
    EXPECT_EQ(results[1].infected, 0);
    engines.clamscan = CString(TestFolders::Root() + QStringLiteral("/no-clamscan"));
    EXPECT_FALSE(ScanFilesWithClamscan({files[0], files[1]}, results, errors, error, engines));
    EXPECT_EQ(error, CString(L"ClamAV is not installed."));
    // The errors are resized to the two files of this call, and both hold the same sentence as the
    // overall error.
    EXPECT_EQ(errors, (std::vector<CString>{error, error}));
    EXPECT_TRUE(FilesIn(GetClamAvTempFolder().q()).isEmpty()) << "the file list is removed";
}
