/*
 * Checks how the lookup functions pick the external scan programs and the clamd socket, and that
 * the choice stays with each caller. A table ties each program's environment variable to its
 * record field and finder, and the first test puts each row through the same cases. The second
 * test gives two threads a record each and compares the verdicts after both have ended. Shell
 * scripts written by the tests stand in for the engines, so the expected results are fixed by
 * their output and exit codes.
 */
#include "mail/security/AntimalwareProvider.h"
#include "mail/security/AttachmentSecurity.h"
#include "mail/security/ClamAvDriver.h"
#include "mail/security/SecurityEngineLocations.h"
#include "mail/security/SpamAssassinDriver.h"
#include "mail/security/YaraDriver.h"

#include "SecurityTestSupport.h"

#include <functional>
#include <thread>

namespace {

struct EngineRow
{
    const char* name;
    const char* variable;
    // A pointer to member lets the loop fill just this row's field in any record, as
    // own.*row.member.
    CString SecurityEngineLocations::*member;
    // Wraps the finders in one signature, since some take a tool name and others only the record.
    std::function<CString(const SecurityEngineLocations&)> find;
};

const EngineRow kEngines[] = {
    {"clamscan", "TAVMORA_CLAMSCAN", &SecurityEngineLocations::clamscan,
     [](const SecurityEngineLocations& e) { return FindClamAvTool(CString(L"clamscan"), e); }},
    {"freshclam", "TAVMORA_FRESHCLAM", &SecurityEngineLocations::freshclam,
     [](const SecurityEngineLocations& e) { return FindClamAvTool(CString(L"freshclam"), e); }},
    {"yara", "TAVMORA_YARA", &SecurityEngineLocations::yara,
     [](const SecurityEngineLocations& e) { return FindYaraEngine(e); }},
    {"yarac", "TAVMORA_YARAC", &SecurityEngineLocations::yarac,
     [](const SecurityEngineLocations& e) { return FindYaraCompiler(e); }},
    {"spamassassin", "TAVMORA_SPAMASSASSIN", &SecurityEngineLocations::spamassassin,
     [](const SecurityEngineLocations& e) { return FindSpamAssassinTool(CString(L"spamassassin"), e); }},
    {"sa-learn", "TAVMORA_SA_LEARN", &SecurityEngineLocations::saLearn,
     [](const SecurityEngineLocations& e) { return FindSpamAssassinTool(CString(L"sa-learn"), e); }},
    {"sa-update", "TAVMORA_SA_UPDATE", &SecurityEngineLocations::saUpdate,
     [](const SecurityEngineLocations& e) { return FindSpamAssassinTool(CString(L"sa-update"), e); }},
};

} // namespace

// Users and the README point the program at other engines through the
// environment; a caller's record goes before it, and a record naming no
// program means the engine is missing, whatever the environment says.
TEST(SecurityEngineLocations, TheEnvironmentNamesTheDefaultAndARecordGoesFirst)
{
    for (const EngineRow& row : kEngines) {
        const QString name = QString::fromLatin1(row.name);
        const QString fromEnvironment = WriteStandInScript(name + QStringLiteral("-env"), QStringLiteral("exit 0"));
        const QString fromRecord = WriteStandInScript(name + QStringLiteral("-record"), QStringLiteral("exit 0"));
        // Lives until the end of the pass, so the record cases below run while the environment
        // still names a usable program.
        const CScopedEnvironment variable(row.variable, fromEnvironment);

        EXPECT_EQ(row.find(DefaultSecurityEngineLocations()), CString(fromEnvironment)) << row.name;
        SecurityEngineLocations own;
        own.*row.member = CString(fromRecord);
        EXPECT_EQ(row.find(own), CString(fromRecord)) << row.name;
        // Nothing is created at this path. An empty result shows that the lookup does not fall
        // back to the script named in the environment.
        own.*row.member = CString(TestFolders::Root() + QStringLiteral("/none"));
        EXPECT_TRUE(row.find(own).IsEmpty()) << row.name;
        // This path was found as a program a moment ago. New content alone need not clear the
        // execute permission, so the chmod to 0600 takes it away while the file still exists.
        WriteFileBytes(fromRecord, "not a program");
        ::chmod(QFile::encodeName(fromRecord).constData(), 0600);
        own.*row.member = CString(fromRecord);
        EXPECT_TRUE(row.find(own).IsEmpty()) << row.name << ": a file that cannot run is no engine";
    }

    const CScopedEnvironment socket("TAVMORA_CLAMD_SOCKET", TestFolders::Root() + QStringLiteral("/env.socket"));
    EXPECT_EQ(GetClamdSocketPath(), CString(TestFolders::Root() + QStringLiteral("/env.socket")));
    SecurityEngineLocations own;
    own.clamdSocket = CString(TestFolders::Root() + QStringLiteral("/own.socket"));
    EXPECT_EQ(GetClamdSocketPath(own), own.clamdSocket);
    // Hides the variable set above, which leaves the built-in path as the answer. Being declared
    // later, this object is destroyed before socket.
    const CScopedEnvironment noSocket("TAVMORA_CLAMD_SOCKET", std::nullopt);
    EXPECT_EQ(GetClamdSocketPath(), CString(L"/var/run/clamav/clamd.ctl"));
}

// Two callers with engines of their own scan at the same time in one
// process, and each gets its own engine's verdict.
TEST(SecurityEngineLocations, ScansWithDifferentEnginesRunSideBySide)
{
    const QString rules = GetYaraFolder().q() + QStringLiteral("/rules/tavmora_attachment_rules.yar");
    QDir().mkpath(QFileInfo(rules).absolutePath());
    WriteFileBytes(rules, YaraMatchRule().toUtf8());

    // Each thread works on one Caller only, so results needs no lock.
    struct Caller
    {
        SecurityEngineLocations engines;
        const char* threat; // null: the engines find nothing
        std::vector<AttachmentScanResult> results;
    };
    Caller callers[2];
    callers[0].threat = "Tavmora.Test.First";
    // Follows clamscan's convention: a FOUND line with exit code 1 reports malware, while exit
    // code 0 reports none.
    callers[0].engines.clamscan = CString(WriteStandInScript(
        QStringLiteral("clamscan-first"), QStringLiteral("echo \"sample: Tavmora.Test.First FOUND\"; exit 1")));
    // Prints a rule name and then the script's fourth argument, in yara's output form of rule
    // followed by file.
    callers[0].engines.yara =
        CString(WriteStandInScript(QStringLiteral("yara-first"), QStringLiteral("echo \"TavmoraTestMarker $4\"")));
    callers[1].threat = nullptr;
    callers[1].engines.clamscan =
        CString(WriteStandInScript(QStringLiteral("clamscan-second"), QStringLiteral("echo \"sample: OK\"; exit 0")));
    callers[1].engines.yara = CString(WriteStandInScript(QStringLiteral("yara-second"), QStringLiteral("exit 0")));
    for (Caller& caller : callers) {
        // Neither path is created, so the ClamAV verdict has to come from the caller's own
        // clamscan script.
        caller.engines.freshclam = CString(TestFolders::Root() + QStringLiteral("/no-freshclam"));
        caller.engines.clamdSocket = CString(TestFolders::Root() + QStringLiteral("/no-clamd.socket"));
    }

    // Both threads share this attachment by reference. Its plain text means that a finding can
    // only stem from a script.
    ImapMailAttachment attachment;
    attachment.fileName = L"notes.txt";
    attachment.contentType = L"text/plain";
    attachment.data = "plain words";
    std::vector<std::thread> threads;
    for (Caller& caller : callers)
        threads.emplace_back([&caller, &attachment]() {
            // Several rounds give the two loops more chance to overlap, so that state shared
            // between scans would show.
            for (int i = 0; i < 8; ++i) {
                AttachmentScanResult result;
                CString error;
                ScanAttachmentUsing(attachment, result, error, false, SystemAntimalwareProvider(), caller.engines);
                caller.results.push_back(result);
            }
        });
    // Joining comes before the checks because the threads write results and hold references to
    // locals.
    for (std::thread& thread : threads)
        thread.join();

    for (const Caller& caller : callers) {
        ASSERT_EQ(caller.results.size(), 8u);
        for (const AttachmentScanResult& result : caller.results) {
            // Expected for both callers: a zero malware flag then means that the engines ran and
            // found nothing, not that they were skipped.
            EXPECT_EQ(result.scanned, 1);
            EXPECT_EQ(result.yaraScanned, 1);
            EXPECT_EQ(result.malware, caller.threat ? 1 : 0) << result.findings.ToStdString();
            // Compares in both directions: the first caller must have the text in all eight
            // results, and the second fails if it ever shows up there.
            EXPECT_EQ(result.findings.q().contains(QStringLiteral("ClamAV detected Tavmora.Test.First.")),
                      caller.threat != nullptr)
                << result.findings.ToStdString();
            EXPECT_EQ(result.findings.q().contains(QStringLiteral("A YARA malware rule matched")),
                      caller.threat != nullptr)
                << result.findings.ToStdString();
        }
    }
}
