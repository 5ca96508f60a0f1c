/*
 * Follows a mail attachment from its raw name, declared type and bytes to a verdict and, when it
 * is dangerous, to a file in the quarantine folder. The AttachmentChecks tests feed hand-built
 * bytes and ZIP archives straight to single checks, while the AttachmentScanTest fixture sets up
 * the real clamscan and yara with private signatures. Findings come back as one bulleted text,
 * which is split into a list and compared with the sentences held as constants. A quarantined file
 * first waits under a pending name and reaches its final path only through a separate completing
 * call. The later tests cover parallel scans, the choice between daemon and clamscan, and a single
 * clamscan run over a whole batch.
 */
#include "mail/backend/MailServices.h"
#include "mail/security/AntimalwareProvider.h"
#include "mail/security/AttachmentSecurity.h"
#include "mail/security/QuarantineFiles.h"
#include "mail/security/ClamAvDriver.h"
#include "mail/security/YaraDriver.h"

#include "ClamdFixture.h"
#include "SecurityTestSupport.h"
#include "ZipFixture.h"

#include <QtCore/QSet>
#include <QtCore/QStandardPaths>

#include <sys/xattr.h>
#include <thread>

namespace {

// These sentences are compared whole with what the checks report, so a change of wording in the
// checks has to be repeated here.
const QString kSize = QStringLiteral("The attachment exceeds the 100 MB safety limit.");
const QString kBidi =
    QStringLiteral("The filename contains bidirectional Unicode characters that can disguise its extension.");
const QString kExecutable = QStringLiteral("The attachment is an executable, script, shortcut, or installer.");
const QString kDouble = QStringLiteral("The filename uses multiple extensions to conceal an executable type.");
const QString kMismatch = QStringLiteral("The file contents do not match the visible filename extension.");
const QString kMime = QStringLiteral("The declared MIME type does not match the file signature.");
const QString kOfficePackage =
    QStringLiteral("The Office package contains macros, embedded objects, or external links.");
const QString kRar =
    QStringLiteral("RAR archives are quarantined because encryption and expansion limits cannot be verified safely.");
const QString kOle = QStringLiteral("Legacy Office compound document detected; it may contain active macros.");
const QString kPdf =
    QStringLiteral("The PDF contains JavaScript, launch actions, embedded files, or automatic actions.");
const QString kEncrypted =
    QStringLiteral("The archive is encrypted or password protected and cannot be fully inspected.");
const QString kRatio = QStringLiteral("The archive has a potentially dangerous compression ratio.");
const QString kOfficeDocument =
    QStringLiteral("The Office document contains macros, embedded objects, or external links.");
const QString kNested =
    QStringLiteral("The archive contains another archive and was quarantined to prevent recursive extraction attacks.");
const QString kLimits = QStringLiteral("The archive exceeds safe extraction limits.");
const QString kUnreadable =
    QStringLiteral("The archive is damaged or its directory cannot be read, so its contents cannot be inspected.");
const QString kQuarantined = QStringLiteral("The attachment was moved to Tavmora quarantine.");

// The entry name is appended as given. The ZIP checks report names in lower case, so callers have
// to pass the lower-case form.
QString EntryProgram(const QString& name)
{
    return QStringLiteral("The archive contains an executable or script: ") + name;
}

// Turns the bulleted text into plain sentences: "- A\n- B\n" becomes {"A", "B"}. The order is
// kept, so a comparison also fixes the order in which the checks report.
QStringList Findings(const AttachmentScanResult& result)
{
    QStringList lines;
    // Skipping empty parts makes an empty text an empty list instead of a list with one empty
    // line. A line without its "- " gets the prefix "BAD: ", so it cannot equal an expected
    // sentence and the test fails visibly.
    for (const QString& line : result.findings.q().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        lines << (line.startsWith(QStringLiteral("- ")) ? line.mid(2) : QStringLiteral("BAD: ") + line);
    return lines;
}

// Sets just the three fields the checks are given here; the rest keep their defaults, such as not
// being blocked yet.
ImapMailAttachment Attachment(const QString& name, const QString& type, const QByteArray& data)
{
    ImapMailAttachment attachment;
    attachment.fileName = CString(name);
    attachment.contentType = CString(type);
    attachment.data = data;
    return attachment;
}

// The lengths are written out because some of these samples hold zero bytes. Built from a bare
// literal, kWebp would end at its first zero after 5 bytes instead of 16.
const QByteArray kPng("\x89PNG\r\n\x1A\n rest", 13);
const QByteArray kWebp("RIFF\x24\x00\x00\x00WEBPVP8 ", 16);
// Opens with the same eight bytes as kWebp and differs from the ninth on, so a check that looked
// at the first four bytes alone would take it for a picture.
const QByteArray kWave("RIFF\x24\x00\x00\x00WAVE", 12);
// The literal is split because a hex escape takes in every hex digit that follows: unsplit, the E
// after \x7F would become part of the escape.
const QByteArray kElf("\x7F"
                      "ELF\x02\x01\x01",
                      7);
const QByteArray kRarBytes("Rar!\x1A\x07\x00 rest", 12);
const QByteArray kOleBytes("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 rest", 13);

struct StaticRow
{
    const char* label;
    ImapMailAttachment attachment;
    // Serves twice: as the exact list of sentences expected, and, by being empty or not, as the
    // expected value of the dangerous flag.
    QStringList findings;
};

// Runs the rows through the static checks alone, without engine or quarantine. Here a finding of
// any kind means dangerous, which does not hold for a full scan, where a missing engine also
// leaves a line.
void ExpectStaticFindings(const std::vector<StaticRow>& rows)
{
    for (const StaticRow& row : rows) {
        // A fresh result per row keeps the findings of one row from showing up in the next.
        AttachmentScanResult result;
        RunStaticAttachmentChecks(row.attachment, result);
        EXPECT_EQ(Findings(result), row.findings) << row.label;
        EXPECT_EQ(result.dangerous, row.findings.isEmpty() ? 0 : 1) << row.label;
    }
}

} // namespace

TEST(AttachmentChecks, ExtensionsAndSignatures)
{
    // The extension comes from the last part of the path, trimmed and in lower case: " Report.PDF
    // " gives ".pdf" and "c.tar.GZ" gives ".gz". A dot in a folder name does not count, and a name
    // that starts with its only dot is all extension.
    const struct
    {
        const char* name;
        const char* extension;
    } names[] = {
        {" Report.PDF ", ".pdf"}, {"a/b\\c.tar.GZ", ".gz"}, {"folder.d/readme", ""}, {"noext", ""},
        {".bashrc", ".bashrc"},
    };
    for (const auto& row : names)
        EXPECT_EQ(GetFileExtension(CString(row.name)), CString(row.extension)) << row.name;

    for (const char* extension : {".exe", ".js", ".img", ".sh", ".desktop", ".appimage", ".run"})
        EXPECT_TRUE(IsDangerousExtension(CString(extension))) << extension;
    // ".EXE" is not recognised, so the function relies on the lower-case form that
    // GetFileExtension returns. Passing it a raw extension would let upper-case names through.
    for (const char* extension : {".EXE", ".pdf", ".txt", ""})
        EXPECT_FALSE(IsDangerousExtension(CString(extension))) << extension;

    // Pairs of near misses mark how many bytes a signature needs: "%PDF" is too short while
    // "%PDF-1.7" is enough, and two bytes of the jpeg opening give nothing while three do.
    const struct
    {
        QByteArray data;
        const char* signature;
    } signatures[] = {
        {"MZ\x90", "executable"}, {"%PDF-1.7", "pdf"},   {QByteArray("PK\x03\x04", 4), "zip"},
        {kRarBytes, "rar"},       {kOleBytes, "ole"},    {kPng, "png"},
        {"\xFF\xD8\xFF", "jpeg"}, {"\xFF\xD8", ""},      {kElf, "elf"},
        {"#!/bin/sh", "script"},  {"%PDF", ""},          {"", ""},
        {"GIF87a", "gif"},        {"GIF89a\x96", "gif"}, {"GIF8", ""},
        {kWebp, "webp"},          {kWave, ""},
    };
    // The bytes are printed as hex on failure because several samples hold unprintable characters
    // or zeros.
    for (const auto& row : signatures)
        EXPECT_EQ(SniffFileSignature(row.data), CString(row.signature)) << row.data.toHex().constData();
}

TEST(AttachmentChecks, StaticChecksOnNameTypeAndContent)
{
    // 100 * 1024 * 1024 = 104857600 bytes, the largest size that passes. One byte more, 104857601,
    // brings the size finding.
    const QByteArray limit(104857600, '\0');
    // The rows fix how the checks combine. "invoice.exe.pdf" with harmless text is reported for
    // its name alone, but with an executable signature it earns three findings, in this order. A
    // png sent as image/gif passes, while bytes with no known signature under that type do not. An
    // empty declared type brings no type finding.
    ExpectStaticFindings({
        {"plain text", Attachment("report.txt", "text/plain", "hello"), {}},
        {"empty", Attachment("empty.txt", "text/plain", ""), {}},
        {"exactly 100 MB", Attachment("big.bin", "application/octet-stream", limit), {}},
        {"one byte more", Attachment("big.bin", "application/octet-stream", limit + 'x'), {kSize}},
        {"bidi override", Attachment(QStringLiteral("invoice\u202Etxt.exe"), "", "hello"), {kBidi, kExecutable}},
        {"bidi isolate", Attachment(QStringLiteral("photo\u2066.png"), "image/png", kPng), {kBidi}},
        {"exe behind pdf", Attachment("invoice.pdf.exe", "application/octet-stream", "hello"), {kExecutable}},
        {"exe inside the name", Attachment("invoice.exe.pdf", "application/octet-stream", "hello"), {kDouble}},
        {"exe inside the name with MZ",
         Attachment("invoice.exe.pdf", "application/octet-stream", "MZ\x90\x00"),
         {kExecutable, kDouble, kMismatch}},
        {"MZ as .exe", Attachment("setup.exe", "application/octet-stream", "MZ"), {kExecutable}},
        {"png declared gif", Attachment("a.gif", "image/gif", kPng), {}},
        {"gif declared gif", Attachment("a.gif", "image/gif", "GIF89a"), {}},
        {"webp declared webp", Attachment("a.webp", "image/webp", kWebp), {}},
        {"text declared gif", Attachment("a.gif", "image/gif", "GIF"), {kMime}},
        {"pdf without signature", Attachment("doc.pdf", "application/pdf", "hello"), {kMime}},
        {"ELF without extension", Attachment("tool", "", kElf), {kExecutable}},
        {"ELF as a picture", Attachment("photo.jpg", "", kElf), {kExecutable, kMismatch}},
        {"AppImage", Attachment("App.AppImage", "", kElf), {kExecutable}},
        {"script as text", Attachment("notes.txt", "text/plain", "#!/bin/sh\nrm -rf ~\n"), {kExecutable, kMismatch}},
        {"shell script", Attachment("install.sh", "", "#!/bin/sh\n"), {kExecutable}},
        {"desktop entry", Attachment("open.desktop", "", "[Desktop Entry]\nExec=sh\n"), {kExecutable}},
        {"run installer", Attachment("setup.run", "", "data"), {kExecutable}},
        {"rar", Attachment("files.rar", "", kRarBytes), {kRar}},
        {"ole", Attachment("old.doc", "application/msword", kOleBytes), {kOle}},
        {"active pdf", Attachment("a.pdf", "application/pdf", "%PDF-1.7 << /OpenAction 5 0 R >>"), {kPdf}},
        {"javascript pdf", Attachment("a.pdf", "application/pdf", "%PDF-1.7 /JavaScript"), {kPdf}},
        {"quiet pdf", Attachment("a.pdf", "application/pdf", "%PDF-1.7 plain"), {}},
    });
}

TEST(AttachmentChecks, ZipDirectoryIsReadEntryByEntry)
{
    using Entry = CZipFixture::Entry;
    const QByteArray text("some harmless text");

    // The streamed entry comes first, so evil.exe can be reported only if the reading gets past it
    // to the second entry.
    QByteArray streamed = CZipFixture::Build({{"readme.txt", text}, {"evil.exe", "MZ"}});
    CZipFixture::MakeStreamed(streamed, 0);

    // In the ZIP format bit 0 of an entry's flags says that the entry is encrypted.
    QByteArray encrypted = CZipFixture::Build({{"secret.txt", text}});
    CZipFixture::SetFlags(encrypted, 0, 0x0001);

    // The sizes are rewritten to 5 bytes packed and 1000 unpacked: 1000 / 5 = 200, the highest
    // ratio that passes. The copy below declares 1005, and 1005 / 5 = 201 is reported.
    QByteArray ratio200 = CZipFixture::Build({{"a.txt", "12345", true}});
    CZipFixture::SetSizes(ratio200, 0, 5, 1000);
    QByteArray ratio201 = ratio200;
    CZipFixture::SetSizes(ratio201, 0, 5, 1005);

    // Declares 300 << 20 = 314572800 bytes for each of two entries that hold a few bytes, so the
    // verdict rests on declared sizes and nothing has to be unpacked. Each entry breaks the ratio
    // rule and the 600 MB total breaks the limits once, hence three findings.
    QByteArray huge = CZipFixture::Build({{"a.bin", "12345", true}, {"b.bin", "12345", true}});
    CZipFixture::SetSizes(huge, 0, 5, 300u << 20);
    CZipFixture::SetSizes(huge, 1, 5, 300u << 20);

    // Exactly 1000 entries still pass. The copy made from this list adds one more and goes over
    // the limit.
    std::vector<Entry> thousand;
    for (int i = 0; i < 1000; ++i)
        thousand.push_back({QByteArray("file") + QByteArray::number(i) + ".txt", "x", true});
    std::vector<Entry> thousandAndOne = thousand;
    thousandAndOne.push_back({"last.txt", "x", true});

    // Used under a .docm name, where the macro part is expected to be reported twice, once in the
    // sentence for the document and once in the one for the package.
    const QByteArray macro = CZipFixture::Build({{"[Content_Types].xml", text}, {"word/vbaProject.bin", text}});
    // Used whole as the harmless case and cut to 60 bytes as the damaged one. ZIP keeps its
    // directory at the end of the file, so the cut removes it.
    const QByteArray whole = CZipFixture::Build({{"readme.txt", text}, {"photo.png", kPng}});

    // The same name and type for every archive, so that differing findings can come only from the
    // bytes.
    const auto zip = [](const QByteArray& data) { return Attachment("files.zip", "application/zip", data); };
    ExpectStaticFindings({
        {"harmless", zip(whole), {}},
        {"streamed entry before a program", zip(streamed), {EntryProgram("evil.exe")}},
        {"folder entry before a script",
         zip(CZipFixture::Build({{"docs/", {}}, {"docs/Run.SH", "#!/bin/sh"}})),
         {EntryProgram("docs/run.sh")}},
        {"nested archive", zip(CZipFixture::Build({{"inner.zip", CZipFixture::Build({{"x.txt", text}})}})), {kNested}},
        {"encrypted entry", zip(encrypted), {kEncrypted}},
        {"ratio 200", zip(ratio200), {}},
        {"ratio 201", zip(ratio201), {kRatio}},
        {"600 MB declared", zip(huge), {kRatio, kRatio, kLimits}},
        {"1000 entries", zip(CZipFixture::Build(thousand)), {}},
        {"1001 entries", zip(CZipFixture::Build(thousandAndOne)), {kLimits}},
        {"macro document",
         Attachment("report.docm", "application/octet-stream", macro),
         {kOfficeDocument, kOfficePackage}},
        {"cut off", zip(whole.left(60)), {kUnreadable}},
    });
}

namespace {

// The whole verdict with the real engines: clamscan with a private database,
// yara with a private rules file, freshclam never reached.
class AttachmentScanTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        services.engines.clamscan = CString(QStandardPaths::findExecutable(QStringLiteral("clamscan")));
        services.engines.yara = CString(QStandardPaths::findExecutable(QStringLiteral("yara")));
        // Nothing creates this file or the socket named next, so by default a scan can neither
        // update its signatures nor reach a daemon. Tests that want a daemon replace the socket
        // path.
        services.engines.freshclam = CString(TestFolders::Root() + QStringLiteral("/no-freshclam"));
        services.engines.clamdSocket = CString(TestFolders::Root() + QStringLiteral("/no-clamd.socket"));
        // A fatal failure in SetUp keeps the test body from running, so a missing engine shows up
        // as this one message and not as a row of wrong verdicts.
        ASSERT_FALSE(FindClamAvTool(CString(L"clamscan"), services.engines).IsEmpty())
            << "clamscan (Debian package clamav) is missing";
        ASSERT_FALSE(FindYaraEngine(services.engines).IsEmpty()) << "yara (Debian package yara) is missing";
        // The engines then know the test signatures by name. ClamAV adds ".UNOFFICIAL" to names
        // from databases it did not sign, which is why the expected sentences end that way.
        WriteClamAvTestDatabase(GetClamAvDatabaseFolder().q());
        const QString rules = GetYaraFolder().q() + QStringLiteral("/rules/tavmora_attachment_rules.yar");
        // The rules folder has to exist before the rules file can be written into it; mkpath also
        // creates missing parents and accepts a folder that is already there.
        QDir().mkpath(QFileInfo(rules).absolutePath());
        WriteFileBytes(rules, YaraMatchRule().toUtf8());
    }

    static QString ScanTemp() { return GetSecurityFolder(CString(L"ScanTemp")).q(); }
    static QString Quarantine() { return GetSecurityFolder(CString(L"Quarantine")).q(); }

    // The scans run on the test's own engines: the real clamscan and yara,
    // no updater and no daemon unless a test names one.
    MailServices services;
};

} // namespace

// Runs five attachments through the whole scan and checks verdict, counters, folders and file
// modes together. All five share one quarantine, so the file count at the end covers the whole
// series.
TEST_F(AttachmentScanTest, DangerousAttachmentsGoToTheQuarantineAndCleanOnesPass)
{
    const struct
    {
        const char* label;
        ImapMailAttachment attachment;
        QStringList findings;
        // Counts engine detections only. The script row is dangerous because of its name and
        // content, yet malware stays 0 for it.
        int malware;
    } rows[] = {
        {"clean", Attachment("notes.txt", "text/plain", "harmless"), {}, 0},
        {"clamav hit",
         Attachment("notes.txt", "text/plain", EicarText()),
         {QStringLiteral("ClamAV detected Tavmora.Test.Eicar.UNOFFICIAL."), kQuarantined},
         1},
        {"yara hit",
         Attachment("notes.txt", "text/plain", "a " + YaraMarker()),
         {QStringLiteral("A YARA malware rule matched the attachment."), kQuarantined},
         1},
        {"static hit", Attachment("run.sh", "", "#!/bin/sh\n"), {kExecutable, kQuarantined}, 0},
        {"empty", Attachment("empty.txt", "text/plain", ""), {}, 0},
    };
    for (const auto& row : rows) {
        AttachmentScanResult result;
        CString error;
        // The last argument asks for quarantine; with false the verdict is the same but no file is
        // kept.
        ASSERT_TRUE(services.ScanAttachment(row.attachment, result, error, true))
            << row.label << ": " << error.ToStdString();
        EXPECT_EQ(Findings(result), row.findings) << row.label;
        // Also 1 for the empty attachment and for the one the static checks already caught:
        // neither shortens the scan.
        EXPECT_EQ(result.scanned, 1);
        EXPECT_EQ(result.yaraScanned, 1);
        EXPECT_EQ(result.amsiScanned, 0) << "this system has no antimalware interface";
        EXPECT_EQ(result.malware, row.malware) << row.label;
        EXPECT_EQ(result.dangerous, row.findings.isEmpty() ? 0 : 1) << row.label;
        EXPECT_TRUE(FilesIn(ScanTemp()).isEmpty()) << row.label << ": the scan copy is always removed";
        if (result.dangerous) {
            // Until a cache row names it, the file waits under its temporary name.
            const QString waiting = GetPendingQuarantinePath(result.quarantinePath).q();
            EXPECT_EQ(QFileInfo(result.quarantinePath.q()).absolutePath(), Quarantine()) << row.label;
            EXPECT_FALSE(QFileInfo::exists(result.quarantinePath.q())) << row.label;
            // The stored bytes must equal the attachment exactly, since a later release copies
            // them back to the user.
            EXPECT_EQ(ReadFileBytes(waiting), row.attachment.data) << row.label;
            // Owner read and write only, without an execute bit, even though one of the samples is
            // a shell script.
            EXPECT_EQ(FileMode(waiting), 0600);
        } else {
            EXPECT_TRUE(result.quarantinePath.IsEmpty()) << row.label;
        }
    }
    EXPECT_EQ(FileMode(Quarantine()), 0700);
    EXPECT_EQ(FileMode(ScanTemp()), 0700);
    // Three of the five rows are dangerous, and two of those are both called notes.txt. A count of
    // 3 therefore shows that equal names do not collide.
    EXPECT_EQ(FilesIn(Quarantine()).size(), 3) << "quarantined files never replace one another";
}

// Without quarantine the findings also lack the closing sentence about the move, so the list holds
// the executable finding alone.
TEST_F(AttachmentScanTest, WithoutQuarantineTheVerdictStandsAndNothingIsKept)
{
    AttachmentScanResult result;
    CString error;
    ASSERT_TRUE(services.ScanAttachment(Attachment("setup.exe", "", "MZ"), result, error, false));
    EXPECT_EQ(result.dangerous, 1);
    EXPECT_TRUE(result.quarantinePath.IsEmpty());
    EXPECT_EQ(Findings(result), QStringList{kExecutable});
    EXPECT_TRUE(FilesIn(ScanTemp()).isEmpty());
    EXPECT_TRUE(FilesIn(Quarantine()).isEmpty());
}

TEST_F(AttachmentScanTest, AScanCopyThatCannotBeWrittenNeverPassesTheAttachment)
{
    // A file where the scan folder belongs: the copy cannot be made (also
    // for root, whom permissions would not stop).
    const QString scanTemp = ScanTemp();
    // The folder has to go first, since a plain file cannot take a name that a folder still holds.
    ASSERT_TRUE(QDir(scanTemp).removeRecursively());
    WriteFileBytes(scanTemp, "in the way");

    AttachmentScanResult result;
    CString error;
    // Quarantine is requested here, yet the folder must stay empty. A false return together with
    // scanned at 0 lets a caller tell "not scanned" from "found clean".
    EXPECT_FALSE(services.ScanAttachment(Attachment("setup.exe", "", "MZ"), result, error, true));
    EXPECT_FALSE(error.IsEmpty());
    EXPECT_EQ(result.scanned, 0);
    EXPECT_EQ(result.dangerous, 1) << "the static verdict stands";
    EXPECT_EQ(Findings(result), QStringList{kExecutable});
    EXPECT_TRUE(FilesIn(Quarantine()).isEmpty());
}

// The sample is one that clamscan would detect, so a dangerous flag of 0 shows that no engine
// looked at it.
TEST_F(AttachmentScanTest, MissingEnginesShowButDoNotBlock)
{
    services.engines.clamscan = CString(TestFolders::Root() + QStringLiteral("/none"));
    services.engines.yara = CString(TestFolders::Root() + QStringLiteral("/none"));
    AttachmentScanResult result;
    CString error;
    ASSERT_TRUE(services.ScanAttachment(Attachment("notes.txt", "text/plain", EicarText()), result, error, true));
    // A finding without danger: the missing ClamAV is mentioned to the user but blocks nothing.
    // The missing yara adds no line and shows only in yaraScanned.
    EXPECT_EQ(Findings(result),
              QStringList{QStringLiteral("ClamAV could not complete its scan: ClamAV is not installed.")});
    EXPECT_EQ(result.dangerous, 0);
    EXPECT_EQ(result.scanned, 1);
    EXPECT_EQ(result.yaraScanned, 0);
}

namespace {

// Stands in for a system antimalware interface. It opens a session for one application name only,
// so a detection also proves that the scan introduced itself under that name.
class CDetectingProvider final : public IAntimalwareProvider
{
public:
    class CSession final : public IAntimalwareSession
    {
    public:
        bool ScanBuffer(const QByteArray& data, const CString& name, int& result) override
        {
            // Both the bytes and the file name must arrive intact for a detection. Otherwise the
            // answer is 1, a value the scan must not treat as a detection.
            result = data.contains("bad") && name == L"x.txt" ? kAntimalwareResultDetected : 1;
            return true;
        }
    };
    std::unique_ptr<IAntimalwareSession> OpenSession(const CString& application) override
    {
        return application == L"TavmoraOrganizer" ? std::make_unique<CSession>() : nullptr;
    }
};

} // namespace

TEST(AttachmentChecks, AntimalwareProviderVerdictCounts)
{
    ImapMailAttachment attachment = Attachment("x.txt", "text/plain", "bad bytes");
    AttachmentScanResult result;
    // Without a provider argument the built-in one is used. The result must stay equal to a
    // default one, and so it can be used again for the second call.
    ScanAttachmentWithAmsi(attachment, result);
    EXPECT_EQ(result, AttachmentScanResult{}) << "the shipped provider is never available";

    CDetectingProvider provider;
    ScanAttachmentWithAmsi(attachment, result, provider);
    EXPECT_EQ(result.amsiScanned, 1);
    EXPECT_EQ(result.malware, 1);
    EXPECT_EQ(Findings(result),
              QStringList{QStringLiteral("Windows antimalware detected the attachment as malicious.")});
}

TEST_F(AttachmentScanTest, QuarantineAndReleaseRoundTrip)
{
    // 5002 bytes with an executable opening: the name and the content alone are enough for
    // quarantine, whatever the engines say.
    const QByteArray program = QByteArray("MZ") + QByteArray(5000, 'p');
    AttachmentScanResult result;
    CString error;
    ASSERT_TRUE(
        services.ScanAttachment(Attachment("invoice.pdf.exe", "application/pdf", program), result, error, true));
    ASSERT_FALSE(result.quarantinePath.IsEmpty());
    // Until this call the bytes lie under the pending name, and the copy from quarantinePath below
    // would find no file.
    CompleteQuarantineFile(result.quarantinePath);

    // Releasing hands a copy to the user, marked as coming from mail.
    const QString released = TestFolders::Root() + QStringLiteral("/Downloads/invoice.pdf.exe");
    QDir().mkpath(QFileInfo(released).absolutePath());
    // QFile::copy refuses to overwrite, so this also shows that nothing was at the target. The
    // copy is then made executable on purpose, to give the policy an execute bit to remove.
    ASSERT_TRUE(QFile::copy(result.quarantinePath.q(), released));
    ::chmod(QFile::encodeName(released).constData(), 0755);
    const CString source(L"https://attachments.tavmora.invalid/");
    ASSERT_TRUE(CheckAttachmentPolicy(CString(released), source, error)) << error.ToStdString();
    EXPECT_EQ(ReadFileBytes(released), program);
    EXPECT_EQ(FileMode(released), 0600) << "no execute bit";
    // Zero-filled, so that the text ends properly whatever length is read.
    char origin[256] = {};
    const ssize_t size =
        ::getxattr(QFile::encodeName(released).constData(), "user.xdg.origin.url", origin, sizeof origin);
    // A file system without extended attributes is accepted. With any other error size is -1,
    // QByteArray then reads the zeroed buffer as an empty text, and the comparison fails as it
    // should.
    if (size >= 0 || errno != ENOTSUP) {
        EXPECT_EQ(QByteArray(origin, static_cast<int>(size)), source.ToUtf8());
    }

    // Taking the release back returns the bytes to the quarantine.
    ASSERT_TRUE(QFile::remove(released));
    EXPECT_EQ(ReadFileBytes(result.quarantinePath.q()), program);

    // The released file is gone by now, so the policy is asked about a path with nothing behind it
    // and has to answer with an error sentence.
    EXPECT_FALSE(CheckAttachmentPolicy(CString(released), source, error));
    EXPECT_EQ(error, CString(L"The attachment security policy rejected this file (0x00000002)."));
    const QString link = TestFolders::Root() + QStringLiteral("/link");
    // The link's target exists and is readable, so the refusal can only be due to the link itself.
    ASSERT_TRUE(QFile::link(result.quarantinePath.q(), link));
    EXPECT_FALSE(CheckAttachmentPolicy(CString(link), source, error)) << "links are not followed";
}

// All scans use the same name and the same bytes, the worst case for mixing up scan copies or
// quarantine names.
TEST_F(AttachmentScanTest, ParallelScansKeepToTheirOwnFiles)
{
    constexpr int kThreads = 4;
    constexpr int kScansPerThread = 2;
    // Sized before the threads start, so no element moves while they write. Thread t owns slots t
    // * 2 and t * 2 + 1: thread 2 writes slots 4 and 5.
    std::vector<AttachmentScanResult> results(kThreads * kScansPerThread);
    // int and not bool, because std::vector<bool> packs its elements into shared words and writes
    // from different threads would then collide.
    std::vector<int> succeeded(results.size(), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value since the loop goes on changing it. Everything else is shared by
        // reference and outlives the threads because of the joins.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kScansPerThread; ++i) {
                const std::size_t slot = static_cast<std::size_t>(t * kScansPerThread + i);
                CString error;
                succeeded[slot] = services.ScanAttachment(Attachment("notes.txt", "text/plain", EicarText()),
                                                          results[slot], error, true)
                                      ? 1
                                      : 0;
            }
        });
    }
    // The results may be read only after every thread has been joined.
    for (std::thread& thread : threads)
        thread.join();

    // A set drops duplicates, so 8 distinct paths and 8 files together mean that no scan took over
    // the file of another.
    QSet<QString> paths;
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(succeeded[i], 1);
        EXPECT_EQ(results[i].malware, 1) << i;
        paths.insert(results[i].quarantinePath.q());
    }
    EXPECT_EQ(paths.size(), static_cast<qsizetype>(results.size()));
    EXPECT_EQ(FilesIn(Quarantine()).size(), static_cast<qsizetype>(results.size()));
    EXPECT_TRUE(FilesIn(ScanTemp()).isEmpty());
}

TEST_F(AttachmentScanTest, TheVerdictComesFromClamdWhileItListensAndFromClamscanWithout)
{
    // The daemon loads the same database as clamscan, so both report the same threat name and the
    // sentence alone cannot tell which one answered.
    CClamdFixture clamd(GetClamAvDatabaseFolder().q());
    QString startError;
    ASSERT_TRUE(clamd.Start(startError)) << startError.toStdString();
    services.engines.clamdSocket = CString(clamd.SocketPath());
    // With clamscan gone, a verdict can only have come from the daemon.
    const CString clamscan = services.engines.clamscan;
    services.engines.clamscan = CString(TestFolders::Root() + QStringLiteral("/none"));

    const QStringList detected{QStringLiteral("ClamAV detected Tavmora.Test.Eicar.UNOFFICIAL."), kQuarantined};
    for (int pass = 0; pass < 2; ++pass) {
        AttachmentScanResult result;
        CString error;
        ASSERT_TRUE(services.ScanAttachment(Attachment("notes.txt", "text/plain", EicarText()), result, error, true))
            << error.ToStdString();
        EXPECT_EQ(Findings(result), detected) << pass;
        EXPECT_EQ(result.malware, 1) << pass;
        // Reuses the result of the infected scan, so the empty findings also show that a scan
        // starts by clearing what it was given.
        ASSERT_TRUE(services.ScanAttachment(Attachment("notes.txt", "text/plain", "harmless"), result, error, true));
        EXPECT_TRUE(Findings(result).isEmpty()) << pass;
        EXPECT_TRUE(FilesIn(ScanTemp()).isEmpty()) << pass;

        // Second pass: the daemon is gone and clamscan is back.
        clamd.Stop();
        services.engines.clamscan = clamscan;
    }
}

TEST_F(AttachmentScanTest, OneClamscanRunJudgesTheAttachmentsOfABatch)
{
    // clamscan through a wrapper that counts its runs: the batch must load
    // the signatures once, not once per attachment.
    const QString runs = TestFolders::Root() + QStringLiteral("/clamscan-runs");
    // The old clamscan path is read into the script before the new one is assigned, otherwise the
    // wrapper would call itself. exec hands over all arguments and leaves clamscan's own exit code
    // as the result.
    services.engines.clamscan = CString(WriteStandInScript(
        QStringLiteral("counted-clamscan"),
        QStringLiteral("echo run >> '%1'\nexec '%2' \"$@\"").arg(runs, services.engines.clamscan.q())));
    // Batching applies only when clamscan, and not a daemon, does the scanning. Were this false,
    // the run count below would mean nothing.
    ASSERT_TRUE(ClamAvScansWithClamscan(services.engines));

    const QStringList eicarFound{QStringLiteral("ClamAV detected Tavmora.Test.Eicar.UNOFFICIAL."), kQuarantined};
    const QStringList markerFound{QStringLiteral("ClamAV detected Tavmora.Test.Marker.UNOFFICIAL."), kQuarantined};
    const struct
    {
        const char* label;
        ImapMailAttachment attachment;
        QStringList findings;
        int blocked;
    } rows[] = {
        {"first infected", Attachment("invoice.txt", "text/plain", EicarText()), eicarFound, 1},
        {"clean", Attachment("notes.txt", "text/plain", "harmless words"), {}, 0},
        {"second infected", Attachment("report.txt", "text/plain", "x " + ClamAvMarker() + " y"), markerFound, 1},
        {"empty", Attachment("empty.txt", "text/plain", ""), {}, 0},
    };
    std::vector<ImapMailAttachment> batch;
    for (const auto& row : rows) {
        // The other checks run per attachment as they arrive; ClamAV waits.
        AttachmentScanResult verdict;
        CString error;
        // The last argument holds ClamAV back. The two infected rows therefore come out without
        // findings at this point, although a full scan would report them.
        ASSERT_TRUE(
            ScanAttachmentUsing(row.attachment, verdict, error, true, services.Antimalware(), services.engines, true))
            << row.label << ": " << error.ToStdString();
        EXPECT_TRUE(Findings(verdict).isEmpty()) << row.label;
        batch.push_back(row.attachment);
    }
    // One the static checks blocked already is left as it is.
    ImapMailAttachment blocked = Attachment("setup.exe", "", "");
    blocked.securityBlocked = 1;
    blocked.securityDetails = CString(L"- ") + CString(kExecutable);
    batch.push_back(blocked);
    // Pointers are taken only once the batch is complete, because push_back may move the elements
    // and leave earlier pointers dangling.
    std::vector<ImapMailAttachment*> pointers;
    for (ImapMailAttachment& attachment : batch)
        pointers.push_back(&attachment);
    // No run may have happened yet; without this check a clamscan start during the single scans
    // would be blamed on the batch.
    ASSERT_FALSE(QFileInfo::exists(runs));
    ScanAttachmentsWithClamscan(pointers, services.engines);

    EXPECT_EQ(ReadFileBytes(runs), QByteArray("run\n")) << "one clamscan run for the whole batch";
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const ImapMailAttachment& judged = batch[i];
        // The batch writes its sentences into the attachment itself, so they are wrapped in a
        // result for Findings to split.
        AttachmentScanResult asRead;
        asRead.findings = judged.securityDetails;
        EXPECT_EQ(Findings(asRead), rows[i].findings) << rows[i].label;
        EXPECT_EQ(judged.securityBlocked, rows[i].blocked) << rows[i].label;
        if (rows[i].blocked) {
            // Once an infected attachment is in quarantine its bytes are dropped from the message
            // and exist only in the pending file, which is compared with the original row.
            EXPECT_TRUE(judged.data.isEmpty()) << rows[i].label;
            EXPECT_EQ(QFileInfo(judged.quarantinePath.q()).absolutePath(), Quarantine()) << rows[i].label;
            EXPECT_EQ(ReadFileBytes(GetPendingQuarantinePath(judged.quarantinePath).q()), rows[i].attachment.data)
                << rows[i].label;
        } else {
            EXPECT_EQ(judged.data, rows[i].attachment.data) << rows[i].label;
            EXPECT_TRUE(judged.quarantinePath.IsEmpty()) << rows[i].label;
        }
    }
    // The fifth attachment lies beyond the rows the loop covers and must be the same in every
    // compared field.
    EXPECT_EQ(batch.back(), blocked);
    EXPECT_TRUE(FilesIn(ScanTemp()).isEmpty()) << "the scan copies are removed";
    // One file for each of the two infected rows; the attachment that was blocked beforehand adds
    // none.
    EXPECT_EQ(FilesIn(Quarantine()).size(), 2);
}
