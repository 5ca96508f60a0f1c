/*
 * Checks the helpers that handle attachment files and compose text: making a file name safe,
 * checking a file before it is attached, and repairing wrongly decoded text. Names and text are
 * tested as tables of input and expected output. The file check gets its scanner through a
 * MailServices object, so most tests plug in a fake that counts calls or returns a chosen result.
 * One fixture instead runs the real clamscan on a small test database. Temporary files live under
 * the test root folder.
 */
#include "mail/window/MessageFileHelpers.h"

#include "mail/backend/ImapMailRecords.h"
#include "mail/backend/MailServices.h"
#include "mail/security/AttachmentSecurity.h"
#include "mail/security/ClamAvDriver.h"
#include "mail/security/SecurityTestSupport.h"

#include <QtCore/QStandardPaths>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Reads up to the first null character, so a test string cannot contain U+0000.
QString U(const char16_t* text)
{
    return QStringView(text).toString();
}

} // namespace

TEST(MakeSafeAttachmentFileName, KeepsOnlyAPlainNameInsideItsFolder)
{
    // Three kinds of treatment show up in the rows. Reserved characters become underscores, so
    // "a:b?.txt" gives "a_b_.txt". Control and text direction characters vanish without a
    // replacement. Of a path only the last part stays, with both slashes counted as separators. If
    // nothing usable is left, as with "folder/..", the index supplies the name: attachment-6.
    const struct
    {
        const char* label;
        QString name;
        int index;
        QString expected;
    } rows[] = {
        {"plain", U(u"report.pdf"), 1, U(u"report.pdf")},
        {"blanks around", U(u"  notes.txt \t"), 1, U(u"notes.txt")},
        {"empty", U(u""), 3, U(u"attachment-3")},
        {"only blanks", U(u"   "), 2, U(u"attachment-2")},
        {"colon and question mark", U(u"a:b?.txt"), 1, U(u"a_b_.txt")},
        {"other reserved characters", U(u"a*b\"c<d>e|f.txt"), 1, U(u"a_b_c_d_e_f.txt")},
        {"absolute path", U(u"/etc/passwd"), 1, U(u"passwd")},
        {"backslash traversal", U(u"..\\..\\x"), 1, U(u"x")},
        {"mixed traversal", U(u"../..\\../x.txt"), 1, U(u"x.txt")},
        {"dot", U(u"."), 4, U(u"attachment-4")},
        {"dot dot", U(u".."), 5, U(u"attachment-5")},
        {"dot dot behind a folder", U(u"folder/.."), 6, U(u"attachment-6")},
        {"trailing separator", U(u"folder/"), 7, U(u"attachment-7")},
        {"right-to-left override", U(u"invoice\u202Etxt.exe"), 1, U(u"invoicetxt.exe")},
        {"isolates and marks", U(u"a\u2066b\u2069\u200Fc\u061C.pdf"), 1, U(u"abc.pdf")},
        {"override hiding a separator", U(u"..\u202E/..\u202D/x.pdf"), 1, U(u"x.pdf")},
        {"control characters", U(u"a\nb\tc\u007F\u0085d\u0001.txt"), 1, U(u"abcd.txt")},
        {"control characters only", U(u"\r\n\u0007"), 8, U(u"attachment-8")},
        {"letters of other scripts", U(u"Grüße 日本.pdf"), 1, U(u"Grüße 日本.pdf")},
    };
    for (const auto& row : rows)
        EXPECT_EQ(MakeSafeAttachmentFileName(CString(row.name), row.index).q(), row.expected) << row.label;
}

TEST(MakeSafeAttachmentFileName, CapsLongNamesKeepingTheExtensionAndWholeCharacters)
{
    // The limit counts UTF-8 bytes, not characters. The accented row has 150 letters that take 300
    // bytes, and the 60 emoji take 240 bytes although each is a single character. In the last row
    // the extension alone is over the limit, so it has to be cut as well.
    const struct
    {
        const char* label;
        QString name;
        QString suffix; // what the capped name ends with
    } rows[] = {
        {"ascii", QString(300, QLatin1Char('a')) + QStringLiteral(".pdf"), QStringLiteral("a.pdf")},
        {"two-byte letters", QString(150, QChar(0xE9)) + QStringLiteral(".txt"), QString(QChar(0xE9)) + ".txt"},
        {"characters outside the basic plane", U(u"\U0001F600").repeated(60), U(u"\U0001F600")},
        {"overlong extension", QStringLiteral("a.") + QString(300, QLatin1Char('b')), QStringLiteral("b")},
    };
    for (const auto& row : rows) {
        const QString safe = MakeSafeAttachmentFileName(CString(row.name), 1).q();
        EXPECT_LE(safe.toUtf8().size(), kMaxSafeAttachmentNameBytes) << row.label;
        // A UTF-8 character has at most four bytes, so cutting at a character boundary wastes
        // three at the most.
        EXPECT_GE(safe.toUtf8().size(), kMaxSafeAttachmentNameBytes - 4) << row.label << ": cut no shorter than needed";
        EXPECT_TRUE(safe.endsWith(row.suffix)) << row.label << ": " << safe.toStdString();
        // Half of a surrogate pair does not survive the trip through UTF-8, so a split character
        // would make the two strings differ.
        EXPECT_EQ(QString::fromUtf8(safe.toUtf8()), safe) << row.label << ": no character is split";
    }
}

namespace {

// A file of the given size without writing its bytes.
QString SparseFile(const QString& name, qint64 size)
{
    const QString path = TestFolders::Root() + QLatin1Char('/') + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_TRUE(file.resize(size));
    return path;
}

} // namespace

TEST(CheckAttachmentFile, RefusesFilesAboveOneHundredMebibytesBeforeScanning)
{
    const CString tooLarge(L"Tavmora blocked this attachment because it exceeds the 100 MB safety limit.");
    // Counts scanner calls, which tells a file refused for its size from one refused by the scan.
    std::atomic<int> scans = 0;
    MailServices services;
    // Always reports a harmless file, so each refusal in this test comes from the checks made
    // before the scan. It also verifies that the caller asks for quarantine and passes a generic
    // content type.
    services.attachmentScanner = [&](const ImapMailAttachment& attachment, AttachmentScanResult& out, CString&,
                                     bool quarantine) {
        ++scans;
        EXPECT_TRUE(quarantine);
        EXPECT_EQ(attachment.contentType, L"application/octet-stream");
        out = AttachmentScanResult{};
        out.scanned = 1;
        return true;
    };
    const struct
    {
        const char* label;
        qint64 size;
        bool passes;
    } rows[] = {
        {"empty", 0, true},
        {"exactly the limit", kMaxAttachmentFileBytes, true},
        {"one byte more", kMaxAttachmentFileBytes + 1, false},
        {"far above", 3 * kMaxAttachmentFileBytes, false},
    };
    for (const auto& row : rows) {
        scans = 0;
        // Starts with old text to show that a passing check clears the message instead of leaving
        // it.
        CString error(L"stale");
        const QString path = SparseFile(QStringLiteral("file.bin"), row.size);
        EXPECT_EQ(CheckAttachmentFile(CString(path), CString(L"file.bin"), error, services), row.passes) << row.label;
        EXPECT_EQ(error, row.passes ? CString(L"") : tooLarge) << row.label;
        EXPECT_EQ(scans.load(), row.passes ? 1 : 0) << row.label;
        QFile::remove(path);
    }

    CString error;
    EXPECT_FALSE(CheckAttachmentFile(CString(TestFolders::Root() + QStringLiteral("/missing.txt")),
                                     CString(L"missing.txt"), error, services));
    EXPECT_TRUE(error.q().startsWith(QStringLiteral("The file \""))) << error.ToStdString();
    // No reset is needed here: the last row of the table was refused without a scan and left the
    // counter at 0.
    EXPECT_EQ(scans.load(), 0);
}

TEST(CheckAttachmentFile, AFailedScanNeverPassesTheFile)
{
    // The file must exist, because a missing one is refused before the scanner is called and the
    // rows would test nothing.
    const QString path = TestFolders::Root() + QStringLiteral("/notes.txt");
    WriteFileBytes(path, "harmless");
    // The message is taken from the findings if there are any, then from the scan error, and
    // otherwise it is a general text. A refusal therefore never comes with an empty message.
    const struct
    {
        const char* label;
        bool ran;
        int dangerous;
        const char* findings;
        const char* scanError;
        const char* expected;
    } rows[] = {
        {"clean", true, 0, "", "", ""},
        {"dangerous with findings", true, 1, "- ClamAV detected X.", "", "- ClamAV detected X."},
        {"dangerous without findings", true, 1, "", "", "Tavmora blocked this attachment during its security scan."},
        {"scan could not run", false, 0, "", "No scan copy.", "No scan copy."},
        {"scan failed silently", false, 0, "", "", "Tavmora blocked this attachment during its security scan."},
    };
    for (const auto& row : rows) {
        MailServices services;
        services.attachmentScanner = [&](const ImapMailAttachment&, AttachmentScanResult& out, CString& error, bool) {
            out = AttachmentScanResult{};
            out.dangerous = row.dangerous;
            out.findings = CString(row.findings);
            error = CString(row.scanError);
            return row.ran;
        };
        CString error;
        // Passing needs both a scan that ran and no danger found; a scan that could not run counts
        // as a refusal.
        EXPECT_EQ(CheckAttachmentFile(CString(path), CString(L"notes.txt"), error, services), row.ran && !row.dangerous)
            << row.label;
        EXPECT_EQ(error, CString(row.expected)) << row.label;
    }
}

namespace {

class CheckAttachmentFileScanTest : public ::testing::Test
{
protected:
    // The scanner callback is left alone so that the real scan runs. The updater path names a file
    // that does not exist, which keeps the test from fetching signatures. The test database has to
    // be written before the first scan, as clamscan needs signatures to load.
    void SetUp() override
    {
        services.engines.clamscan = CString(QStandardPaths::findExecutable(QStringLiteral("clamscan")));
        services.engines.freshclam = CString(TestFolders::Root() + QStringLiteral("/no-freshclam"));
        ASSERT_FALSE(FindClamAvTool(CString(L"clamscan"), services.engines).IsEmpty())
            << "clamscan (Debian package clamav) is missing";
        WriteClamAvTestDatabase(GetClamAvDatabaseFolder().q());
    }

    // The real scan with the real clamscan and no updater.
    MailServices services;
};

} // namespace

TEST_F(CheckAttachmentFileScanTest, TheRealScanBlocksAndQuarantinesMalwareOnAWorkerThread)
{
    const QString clean = TestFolders::Root() + QStringLiteral("/clean.txt");
    const QString infected = TestFolders::Root() + QStringLiteral("/eicar.txt");
    WriteFileBytes(clean, "nothing to see");
    WriteFileBytes(infected, EicarText());

    // Both flags start with the opposite of the expected result, so a worker that did nothing
    // would fail the test.
    bool cleanPassed = false;
    bool infectedPassed = true;
    CString cleanError;
    CString infectedError;
    std::thread worker([&] {
        cleanPassed = CheckAttachmentFile(CString(clean), CString(L"clean.txt"), cleanError, services);
        infectedPassed = CheckAttachmentFile(CString(infected), CString(L"eicar.txt"), infectedError, services);
    });
    // The worker writes these variables without a lock. They may be read only after the join,
    // which makes its writes visible here.
    worker.join();

    EXPECT_TRUE(cleanPassed) << cleanError.ToStdString();
    EXPECT_FALSE(infectedPassed);
    EXPECT_TRUE(infectedError.q().contains(QStringLiteral("ClamAV detected Tavmora.Test.Eicar")))
        << infectedError.ToStdString();
    EXPECT_TRUE(infectedError.q().contains(QStringLiteral("moved to Tavmora quarantine")))
        << infectedError.ToStdString();
    // Exactly one file is expected: the clean one must not be quarantined.
    EXPECT_EQ(FilesIn(GetSecurityFolder(CString(L"Quarantine")).q()).size(), 1);
    EXPECT_EQ(ReadFileBytes(infected), EicarText()) << "the user's own file is left alone";
}

TEST(RepairComposeText, RepairsOnlyTextThatWasMisdecoded)
{
    // These three sequences stand in the table for damaged punctuation; the expected text there
    // turns them into an apostrophe, a double quote and a hyphen.
    const QString apostrophe = U(u"\u00C3\u00A2\u00E2\u201A\u00AC\u00E2\u201E\u00A2");
    const QString openQuote = U(u"\u00C3\u00A2\u00E2\u201A\u00AC\u00C5\u201C");
    const QString dash = U(u"\u00C3\u00A2\u00E2\u201A\u00AC\u00E2\u20AC\u0153");
    const struct
    {
        const char* label;
        QString text;
        QString expected;
    } rows[] = {
        // Sound text stays exactly as written.
        {"clean contraction look-alike", U(u"MAXI mode and visit some"), U(u"MAXI mode and visit some")},
        {"clean blank where an apostrophe could be", U(u"don t panic"), U(u"don t panic")},
        {"clean double blanks and entities", U(u"a  b&nbsp;c\u00A0d"), U(u"a  b&nbsp;c\u00A0d")},
        {"clean line ends and zero-width space", U(u"one\r\ntwo\u200B"), U(u"one\r\ntwo\u200B")},
        {"empty", U(u""), U(u"")},
        // Damaged text is repaired.
        {"lost apostrophe", U(u"don\uFFFDt go"), U(u"don't go")},
        {"lost apostrophe as two characters", U(u"It\uFFFD\uFFFDs fine"), U(u"It's fine")},
        {"entity replacement", U(u"we&#65533;re here"), U(u"we're here")},
        {"lost character before a blank", U(u"don\uFFFD t worry"), U(u"don't worry")},
        {"byte-order mark", U(u"\uFEFFHello"), U(u"Hello")},
        {"byte-order mark read as latin-1", U(u"\u00EF\u00BB\u00BFHello"), U(u"Hello")},
        {"byte-order mark as entity", U(u"&#65279;Hi&nbsp;there"), U(u"Hi there")},
        {"doubly decoded punctuation", QStringLiteral("It") + apostrophe + "s " + openQuote + "x" + dash + "y",
         U(u"It's \"x-y")},
        {"object replacement and broken host", U(u"\uFFFCsee example.?com"), U(u"see example.com")},
        {"control characters go", U(u"\uFEFFa\u0001b\rc\td\ne\u0085"), U(u"abc\td\ne")},
        // Beside a repair, the writer's own words are still not rewritten.
        {"look-alike beside a repair", U(u"MAXI mode, don\uFFFDt"), U(u"MAXI mode, don't")},
        {"writer's blanks beside a repair", U(u"a  b don\uFFFDt"), U(u"a  b don't")},
    };
    for (const auto& row : rows)
        EXPECT_EQ(RepairComposeText(CString(row.text)).q(), row.expected) << row.label;
}
