/*
 * Pins the bytes of archive strings, 32-bit numbers and compose recovery records, and checks that
 * reading them gives the values back. The string tests are table driven: a row supplies a length
 * or raw bytes, and its fixture runs it through WriteArchiveString, a CArchiveReader or both. The
 * recovery tests build on the same primitives, feeding DecodeComposeRecovery whole, shortened and
 * older records. Where the layout matters, the expected bytes are spelled out by hand, so an error
 * shared by writer and reader still shows.
 */
#include "mail/window/MailDrafts.h"
#include "platform/ArchiveString.h"

#include <gtest/gtest.h>

namespace {

QByteArray Hex(const char* hex)
{
    // fromHex skips characters that are not hex digits, so the spaces in the rows below only group
    // the bytes.
    return QByteArray::fromHex(hex);
}

// n characters 'a' as UTF-16LE.
QByteArray WideA(int n)
{
    QByteArray out;
    // The explicit size of 2 keeps the zero high byte; without it the literal would end at that
    // zero.
    for (int i = 0; i < n; ++i)
        out += QByteArray("a\0", 2);
    return out;
}

struct GoldenRow
{
    const char* name;
    int length;
    const char* prefixHex; // everything before the characters
};

class ArchiveStringGoldenTest : public ::testing::TestWithParam<GoldenRow>
{
};

TEST_P(ArchiveStringGoldenTest, WritesTheLengthFormTheWindowsFilesUseAndReadsItBack)
{
    const GoldenRow& row = GetParam();
    const CString text(QString(row.length, QLatin1Char('a')));
    QByteArray bytes;
    WriteArchiveString(bytes, text);
    EXPECT_EQ(bytes, Hex(row.prefixHex) + WideA(row.length));

    CArchiveReader reader(bytes);
    CString back;
    ASSERT_TRUE(reader.ReadString(back));
    EXPECT_EQ(back, text);
    // Reaching the end shows that the length form and the characters were both consumed exactly,
    // with nothing left for a following field to trip over.
    EXPECT_TRUE(reader.AtEnd());
}

// The rows sit on both sides of each change of form. After the marker fffeff, lengths up to 254
// take one byte; 255 needs the escape ff and a 16-bit count, ff00 in little-endian order. 0xFFFE
// cannot use the 16-bit form, because ff feff would repeat the marker's own bytes, so it goes
// behind ff ffff as feff0000.
INSTANTIATE_TEST_SUITE_P(Lengths, ArchiveStringGoldenTest,
                         ::testing::Values(GoldenRow{"empty", 0, "fffeff00"}, GoldenRow{"two", 2, "fffeff02"},
                                           GoldenRow{"largest_single_byte", 254, "fffefffe"},
                                           GoldenRow{"first_16_bit", 255, "fffeffffff00"},
                                           GoldenRow{"largest_16_bit", 0xFFFD, "fffeffff fdff"},
                                           GoldenRow{"first_32_bit", 0xFFFE, "fffeffffffff feff0000"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ArchiveStringTest, KeepsCharactersOutsideLatinAsUtf16)
{
    QByteArray bytes;
    WriteArchiveString(bytes, CString(QStringLiteral("\u00e9\u20ac\U0001F600")));
    // The count is in UTF-16 units, not characters: the emoji becomes the surrogate pair d83d
    // de00, so three characters give a length of 4.
    EXPECT_EQ(bytes, Hex("fffeff04 e900 ac20 3dd8 00de"));
}

struct ReadRow
{
    const char* name;
    QByteArray bytes;
    QString expected;
};

class ArchiveStringReadTest : public ::testing::TestWithParam<ReadRow>
{
};

TEST_P(ArchiveStringReadTest, ReadsEveryFormTheOlderFilesHold)
{
    CArchiveReader reader(GetParam().bytes);
    CString text;
    ASSERT_TRUE(reader.ReadString(text));
    EXPECT_EQ(text.q(), GetParam().expected);
    EXPECT_TRUE(reader.AtEnd());
}

// Without the marker the length counts single bytes: ff 0001 is 0x0100, or 256. With it, the
// length counts UTF-16 units and climbs the same ladder, and a 32-bit count of ffffffff leads on
// to a 64-bit one.
INSTANTIATE_TEST_SUITE_P(
    Forms, ArchiveStringReadTest,
    ::testing::Values(
        // Single-byte text is Windows' Western code page: 0x80 is the euro sign.
        ReadRow{"legacy_single_byte", Hex("03 61 80 63"), QStringLiteral("a\u20acc")},
        ReadRow{"legacy_16_bit_length", Hex("ff 0001") + QByteArray(256, 'x'), QString(256, QLatin1Char('x'))},
        ReadRow{"legacy_32_bit_length", Hex("ff ffff 03000000") + QByteArray("abc"), QStringLiteral("abc")},
        ReadRow{"unicode_32_bit_length", Hex("fffeff ffffff 02000000 6100 6200"), QStringLiteral("ab")},
        ReadRow{"unicode_64_bit_length", Hex("fffeff ffffff ffffffff 0100000000000000 7a00"), QStringLiteral("z")}),
    [](const auto& row) { return std::string(row.param.name); });

struct TruncatedRow
{
    const char* name;
    QByteArray bytes;
};

class ArchiveStringTruncatedTest : public ::testing::TestWithParam<TruncatedRow>
{
};

TEST_P(ArchiveStringTruncatedTest, RefusesBytesThatEndEarlyWithoutMoving)
{
    CArchiveReader reader(GetParam().bytes);
    CString text(L"before");
    EXPECT_FALSE(reader.ReadString(text));
    // A refused read leaves both position and target alone, even when the marker and length were
    // readable and only the characters fell short.
    EXPECT_EQ(reader.Position(), 0);
    EXPECT_EQ(text, L"before");
}

// Each length promises more than follows: fffeff05 asks for 10 bytes and gets 4, and 0a asks for
// 10 and gets 2. In the 64-bit row, doubling the count to get bytes would already pass the signed
// 64-bit range.
INSTANTIATE_TEST_SUITE_P(
    Damage, ArchiveStringTruncatedTest,
    ::testing::Values(TruncatedRow{"nothing", QByteArray()}, TruncatedRow{"marker_only", Hex("fffeff")},
                      TruncatedRow{"half_a_marker", Hex("fffe")},
                      TruncatedRow{"characters_missing", Hex("fffeff05 6100 6200")},
                      TruncatedRow{"odd_byte_count", Hex("fffeff01 61")},
                      TruncatedRow{"single_bytes_missing", Hex("0a 6162")},
                      // A damaged length must fail, not allocate gigabytes.
                      TruncatedRow{"huge_32_bit_length", Hex("fffeff ffffff feffff7f 6100")},
                      TruncatedRow{"huge_64_bit_length", Hex("fffeff ffffff ffffffff ffffffffffffff7f 6100")}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ArchiveStringTest, ReadsNumbersLittleEndianAndRefusesAShortOne)
{
    QByteArray bytes;
    WriteArchiveInt32(bytes, -2);
    EXPECT_EQ(bytes, Hex("feffffff"));
    // Two stray bytes follow the number, so the second read finds fewer than the four it needs.
    CArchiveReader reader(bytes + Hex("0102"));
    std::int32_t value = 0;
    ASSERT_TRUE(reader.ReadInt32(value));
    EXPECT_EQ(value, -2);
    EXPECT_FALSE(reader.ReadInt32(value));
}

// Fills every field with a different value, so two swapped fields cannot compare equal. The result
// depends only on the attachment count, which lets tests call it again for the expected value.
ComposeSnapshot Snapshot(int attachments)
{
    ComposeSnapshot s;
    s.accountId = 7;
    s.to = L"ann@example.test";
    s.cc = L"bob@example.test";
    s.bcc = L"carol@example.test";
    s.subject = L"Quarterly figures";
    s.bodyHtml = L"<html><body><p>See attached.</p></body></html>";
    s.inReplyTo = L"<parent@example.test>";
    s.references = L"<root@example.test> <parent@example.test>";
    for (int i = 0; i < attachments; ++i)
        s.attachments.push_back(
            {CString::Formatted(L"/tmp/f%d.pdf", i), CString::Formatted(L"f%d.pdf", i), CString(L"application/pdf")});
    return s;
}

TEST(ComposeRecoveryFormatTest, LaysOutHeadersBodyAttachmentsThenAccountDraftAndThread)
{
    ComposeSnapshot s;
    s.accountId = 3;
    s.to = L"a";
    s.subject = L"s";
    s.inReplyTo = L"i";
    s.references = L"r";
    s.attachments.push_back({CString(L"/p"), CString(L"n"), CString(L"t")});
    // In order: to, empty cc and bcc, subject, empty body, the attachment count 1, then path, name
    // and type, account 3, draft 9, and the two thread strings.
    EXPECT_EQ(EncodeComposeRecovery(s, 9), Hex("fffeff01 6100 fffeff00 fffeff00 fffeff01 7300 fffeff00 01000000"
                                               "fffeff02 2f00 7000 fffeff01 6e00 fffeff01 7400 03000000 09000000"
                                               "fffeff01 6900 fffeff01 7200"));
}

TEST(ComposeRecoveryFormatTest, RoundTripsAndTakesAtMostAHundredAttachments)
{
    ComposeSnapshot back;
    int draftId = 0;
    ASSERT_TRUE(DecodeComposeRecovery(EncodeComposeRecovery(Snapshot(2), 41), back, draftId));
    EXPECT_EQ(back, Snapshot(2));
    EXPECT_EQ(draftId, 41);

    // Starts from an empty snapshot so that nothing left by the first decode can satisfy the
    // checks.
    back = ComposeSnapshot();
    ASSERT_TRUE(DecodeComposeRecovery(EncodeComposeRecovery(Snapshot(150), 41), back, draftId));
    ASSERT_EQ(back.attachments.size(), 100u);
    // The first hundred are kept: names count from f0, so the last one is f99.
    EXPECT_EQ(back.attachments.back().fileName, L"f99.pdf");
}

TEST(ComposeRecoveryFormatTest, AFileCutAfterTheSubjectKeepsTheHeaders)
{
    QByteArray full = EncodeComposeRecovery(Snapshot(1), 0);
    QByteArray headers;
    for (const CString& field : {Snapshot(1).to, Snapshot(1).cc, Snapshot(1).bcc, Snapshot(1).subject})
        WriteArchiveString(headers, field);
    ASSERT_TRUE(full.startsWith(headers));

    ComposeSnapshot back;
    int draftId = 0;
    // Five bytes past the headers cover the body's marker, its one-byte length and half of its
    // first character. Decoding reports failure but still hands over the fields read before the
    // cut.
    EXPECT_FALSE(DecodeComposeRecovery(full.left(headers.size() + 5), back, draftId));
    EXPECT_EQ(back.to, Snapshot(1).to);
    EXPECT_EQ(back.subject, Snapshot(1).subject);
    EXPECT_TRUE(back.bodyHtml.IsEmpty());
}

// Files of earlier versions: without the account and draft row, and with
// them but without a reply's thread.
TEST(ComposeRecoveryFormatTest, ReadsTheOlderLayouts)
{
    QByteArray withoutAccount;
    for (const wchar_t* field : {L"to@x.test", L"", L"", L"Old", L"<p>x</p>"})
        WriteArchiveString(withoutAccount, CString(field));
    WriteArchiveInt32(withoutAccount, 0);
    // Copied before the two numbers are appended, so withoutAccount still ends at its attachment
    // count of zero.
    QByteArray withoutThread = withoutAccount;
    WriteArchiveInt32(withoutThread, 5);
    WriteArchiveInt32(withoutThread, 12);
    const struct
    {
        const QByteArray& bytes;
        int accountId;
        int draftId;
    } cases[] = {{withoutAccount, 0, -1}, {withoutThread, 5, 12}};
    for (const auto& c : cases) {
        ComposeSnapshot back;
        // The first case expects -1 as well, so a record without a draft number must not yield
        // some other value, such as 0.
        int draftId = -1;
        ASSERT_TRUE(DecodeComposeRecovery(c.bytes, back, draftId)) << c.accountId;
        EXPECT_EQ(back.subject, L"Old");
        EXPECT_EQ(back.accountId, c.accountId);
        EXPECT_EQ(draftId, c.draftId);
        EXPECT_TRUE(back.inReplyTo.IsEmpty());
        EXPECT_TRUE(back.references.IsEmpty());
    }
}

} // namespace
