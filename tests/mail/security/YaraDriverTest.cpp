#include "mail/security/AttachmentSecurity.h"
#include "mail/security/YaraDriver.h"

#include "SecurityTestSupport.h"

#include <QtCore/QStandardPaths>

#include <cstring>

namespace {

// The real yara and yarac with rules the tests write, named by the test's
// own engine locations.
class YaraDriverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        engines.yara = CString(QStandardPaths::findExecutable(QStringLiteral("yara")));
        engines.yarac = CString(QStandardPaths::findExecutable(QStringLiteral("yarac")));
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so a missing
        // program shows up here and not as a wrong verdict later.
        ASSERT_FALSE(FindYaraEngine(engines).IsEmpty()) << "yara (Debian package yara) is missing";
        ASSERT_FALSE(FindYaraCompiler(engines).IsEmpty()) << "yarac (Debian package yara) is missing";
    }

    QString ActiveRules() const { return GetYaraFolder().q() + QStringLiteral("/rules/tavmora_attachment_rules.yar"); }
    QString StagedRules() const
    {
        return GetYaraFolder().q() + QStringLiteral("/Pending/rules/tavmora_attachment_rules.yar");
    }

    void WriteRules(const QString& path, const QString& text)
    {
        // mkpath also succeeds when the folder already exists, so one path can be written
        // repeatedly, as the row loop in ScanVerdicts does.
        QDir().mkpath(QFileInfo(path).absolutePath());
        WriteFileBytes(path, text.toUtf8());
    }

    QString WriteSample(const QByteArray& bytes)
    {
        // The path is fixed, so a sample holds its content only until the next call.
        const QString path = TestFolders::Root() + QStringLiteral("/sample.scan");
        WriteFileBytes(path, bytes);
        return path;
    }

    // The same with one program replaced.
    SecurityEngineLocations WithYara(const QString& path) const
    {
        // Changes a copy, so the fixture's working locations remain usable in the same test.
        SecurityEngineLocations other = engines;
        other.yara = CString(path);
        return other;
    }

    SecurityEngineLocations engines;
};

// Valid, but with only single fixed bytes around two wildcards, which makes yara warn about slow
// scanning. The text samples contain neither byte, so it does not match them.
const QString kSlowRule = QStringLiteral("rule SlowButHarmless { strings: $a = { 01 ?? ?? 02 } condition: $a }\n");
// The condition names $b, which is not defined, so the rule cannot compile.
const QString kBrokenRule = QStringLiteral("rule Broken { strings: $a = \"abc\" condition: $b }\n");

} // namespace

TEST_F(YaraDriverTest, ScanVerdicts)
{
    const struct
    {
        const char* name;
        QString rules;
        QByteArray content;
        // Expected value of both dangerous and malware.
        int dangerous;
        const char* finding; // expected start of the findings
    } rows[] = {
        {"match", YaraMatchRule(), "xx " + YaraMarker() + " yy", 1, "- A YARA malware rule matched the attachment."},
        {"no match", YaraMatchRule(), "harmless", 0, ""},
        {"warning only", kSlowRule + YaraMatchRule(), "harmless", 0, ""},
        {"warning and match", kSlowRule + YaraMatchRule(), YaraMarker(), 1,
         "- A YARA malware rule matched the attachment."},
        {"broken rules", kBrokenRule, YaraMarker(), 0, "- YARA could not complete its scan: error: rule \"Broken\""},
    };
    for (const auto& row : rows) {
        WriteRules(ActiveRules(), row.rules);
        // A fresh result for each row, so that findings and flags of an earlier row cannot satisfy
        // a later one.
        AttachmentScanResult result;
        ScanFileWithYara(CString(WriteSample(row.content)), result, engines);
        // Holds for the broken rules too: the flag is set although that scan failed, and only the
        // findings tell the difference.
        EXPECT_EQ(result.yaraScanned, 1) << row.name;
        EXPECT_EQ(result.dangerous, row.dangerous) << row.name;
        EXPECT_EQ(result.malware, row.dangerous) << row.name;
        // Compares just the start, because engine text may follow. For an empty expectation
        // left(0) matches anything, so the emptiness check below decides those rows.
        EXPECT_TRUE(result.findings.q().left(static_cast<qsizetype>(std::strlen(row.finding)))
                    == QString::fromUtf8(row.finding))
            << row.name << ": " << result.findings.ToStdString();
        EXPECT_EQ(result.findings.IsEmpty(), row.finding[0] == '\0') << row.name;
    }
    EXPECT_TRUE(FilesIn(GetYaraFolder().q()).isEmpty()) << "no output files are left behind";
}

TEST_F(YaraDriverTest, NothingHappensWithoutEngineOrRules)
{
    // The sample holds the marker and would match, so an untouched result shows that no scan took
    // place.
    const QString sample = WriteSample(YaraMarker());
    AttachmentScanResult result;
    ScanFileWithYara(CString(sample), result, engines);
    EXPECT_EQ(result, AttachmentScanResult{}) << "no rules file";

    // With rules now in place, the engine is the one thing missing.
    WriteRules(ActiveRules(), YaraMatchRule());
    const SecurityEngineLocations missing = WithYara(TestFolders::Root() + QStringLiteral("/no-yara"));
    ScanFileWithYara(CString(sample), result, missing);
    EXPECT_EQ(result, AttachmentScanResult{}) << "no engine";
    EXPECT_EQ(GetYaraVersion(missing), CString(L"Not installed"));
}

TEST_F(YaraDriverTest, VersionIsTheEnginesOwnText)
{
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+")).match(GetYaraVersion(engines).q()).hasMatch())
        << GetYaraVersion(engines).ToStdString();
    // The script prints a plausible version but exits with 1, so the exit code must outweigh the
    // output.
    const SecurityEngineLocations failing =
        WithYara(WriteStandInScript(QStringLiteral("yara"), QStringLiteral("echo 4.0; exit 1")));
    EXPECT_EQ(GetYaraVersion(failing), CString(L"Version unavailable"));
}

TEST_F(YaraDriverTest, StagedRulesBecomeActiveOnlyWhenTheyCompile)
{
    CString message;
    // Having nothing to activate counts as success and gives no message.
    EXPECT_TRUE(ActivateStagedYaraUpdate(message, engines));
    EXPECT_TRUE(message.IsEmpty()) << "nothing staged";

    WriteRules(ActiveRules(), YaraMatchRule());
    WriteRules(StagedRules(), kBrokenRule);
    EXPECT_FALSE(ActivateStagedYaraUpdate(message, engines));
    EXPECT_EQ(message, CString(L"The staged YARA rules could not be activated; the previous rules remain available."));
    EXPECT_EQ(ReadFileBytes(ActiveRules()), YaraMatchRule().toUtf8());

    {
        SecurityEngineLocations noCompiler = engines;
        noCompiler.yarac = CString(TestFolders::Root() + QStringLiteral("/no-yarac"));
        // These rules do compile, so the refusal can only come from the missing compiler.
        WriteRules(StagedRules(), kSlowRule);
        EXPECT_FALSE(ActivateStagedYaraUpdate(message, noCompiler)) << "rules that cannot be checked are not activated";
        EXPECT_EQ(ReadFileBytes(ActiveRules()), YaraMatchRule().toUtf8());
    }

    const QString pending = GetYaraFolder().q() + QStringLiteral("/Pending");
    // Files other than the rules are staged as well, to show that they are neither installed nor
    // left behind.
    WriteFileBytes(pending + QStringLiteral("/yara64.exe"), "downloaded engine");
    WriteFileBytes(pending + QStringLiteral("/pending-version.txt"), "2");
    WriteFileBytes(pending + QStringLiteral("/rules/rules-version.txt"), "2");
    WriteRules(StagedRules(), kSlowRule);
    EXPECT_TRUE(ActivateStagedYaraUpdate(message, engines));
    EXPECT_EQ(message, CString(L"A staged YARA rule update was activated successfully."));
    EXPECT_EQ(ReadFileBytes(ActiveRules()), kSlowRule.toUtf8());
    EXPECT_EQ(ReadFileBytes(ActiveRules() + QStringLiteral(".previous")), YaraMatchRule().toUtf8());
    EXPECT_FALSE(QFileInfo::exists(pending)) << "the staging folder is cleared, engine files included";
    // The exact list also proves that rules-version.txt was not carried over.
    EXPECT_EQ(FilesIn(GetYaraFolder().q() + QStringLiteral("/rules")),
              QStringList({QStringLiteral("tavmora_attachment_rules.yar"),
                           QStringLiteral("tavmora_attachment_rules.yar.previous")}));
}

TEST_F(YaraDriverTest, UpdateCheckNeedsItsScriptAndActiveRules)
{
    CString output;
    CString error;
    // This test writes neither a script nor rules; the one message covers both.
    EXPECT_FALSE(CheckYaraUpdates(output, error, engines));
    EXPECT_EQ(error, CString(L"The YARA update script or active rules could not be found."));
}
