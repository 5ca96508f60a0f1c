/*
 * Checks the quoted-printable, encoded-word and Base64 codecs with round trips and tables of edge
 * cases. Base64 has two decoders with different rules: MimeDecodeBase64 rejects the whole input
 * over one wrong byte, while MimeDecodeBase64Body skips such bytes and keeps what it can. Both
 * return whether any data came out and replace the previous content of the output.
 */
#include "platform/mime/MimeCodecs.h"

#include <gtest/gtest.h>

TEST(MimeCodecs, QuotedPrintableKeepsLinesShortAndRoundTrips)
{
    // Brings together what the encoding must treat with care: a blank before a line end, a run of
    // 200 characters that needs soft breaks, a literal "=" and a line starting with a dot.
    const QByteArray text = QByteArray("line with trailing blank \n") + QByteArray(200, 'x') + "=end\n.dot";
    const QByteArray encoded = MimeEncodeQuotedPrintable(text);
    // Splitting at LF leaves the CR on the line, so 77 stands for the 76 characters
    // quoted-printable allows plus that CR.
    for (const QByteArray& line : encoded.split('\n'))
        EXPECT_LE(line.size(), 77);
    // The round trip is not byte for byte: line ends come back as CRLF, and the last line gains
    // one.
    QByteArray expected = text;
    expected.replace("\n", "\r\n");
    expected += "\r\n";
    EXPECT_EQ(MimeDecodeQuotedPrintable(encoded).toStdString(), expected.toStdString());
}

// Soft breaks go, "=XY" becomes its byte, and an "=" that starts neither
// stays as it is, wherever it stands.
TEST(MimeCodecs, QuotedPrintableDecodesEscapesAndKeepsWhatIsNoEscape)
{
    // In "==41" the first "=" is followed by "=4", which is no escape, so it stays, and "=41" then
    // gives "A". The row with zero bytes passes its lengths, since a plain C string would end at
    // the first of them.
    const struct
    {
        QByteArray encoded;
        QByteArray decoded;
    } cases[] = {
        {"", ""},
        {"plain text, no escape", "plain text, no escape"},
        {"a=41b=3db", "aAb=b"},
        {"soft=\r\nbreak and soft=\nbreak", "softbreak and softbreak"},
        {"=ZZ and =4g stay", "=ZZ and =4g stay"},
        {"==41", "=A"},
        {"ends with =", "ends with ="},
        {"ends with =4", "ends with =4"},
        {"ends with =\r", "ends with =\r"},
        {"=4\r\n", "=4\r\n"},
        {QByteArray("\0\xff=00=FF", 8), QByteArray("\0\xff\0\xff", 4)},
        {"=41=42=43", "ABC"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MimeDecodeQuotedPrintable(c.encoded), c.decoded) << c.encoded.toStdString();
}

TEST(MimeCodecs, EncodedWordsDecode)
{
    // The blank between two encoded words disappears, the underscore in a Q word becomes a blank,
    // and the blank before ordinary text stays.
    EXPECT_EQ(MimeDecodeHeaderText("=?UTF-8?B?w6lj?= =?utf-8?Q?ole_ici?= plain"), CString(L"\u00e9cole ici plain"));
    // A multibyte character split over two words survives.
    EXPECT_EQ(MimeDecodeHeaderText("=?UTF-8?Q?=E6=97?= =?UTF-8?Q?=A5?="), CString(L"\u65e5"));
    EXPECT_EQ(MimeDecodeHeaderText("=?koi8-r?Q?=F0=D2=C9=D7=C5=D4?= world"),
              CString(L"\u041f\u0440\u0438\u0432\u0435\u0442 world"));
    EXPECT_EQ(MimeDecodeHeaderText("Caf\xc3\xa9 raw"), CString(L"Caf\u00e9 raw"));
}

// Every length and every byte value comes back, with the line breaks and
// blanks mail puts between the digits; what is no Base64 decodes to nothing.
TEST(MimeCodecs, Base64DecodesEveryLengthAndRejectsWhatIsNoBase64)
{
    QByteArray data;
    for (int length = 0; length <= 200; ++length) {
        const QByteArray encoded = data.toBase64();
        // Seven digits are no multiple of four, so the breaks also fall inside groups.
        QByteArray wrapped;
        for (qsizetype i = 0; i < encoded.size(); i += 7)
            wrapped += encoded.mid(i, 7) + (i % 2 ? "\r\n" : " \t\n");
        // Old content shows that the decoder replaces the output, and empties it when it returns
        // false.
        QByteArray out = "stale";
        EXPECT_EQ(MimeDecodeBase64(wrapped, out), length > 0) << length;
        EXPECT_EQ(out, data) << length;
        data += static_cast<char>((length * 37 + 11) & 0xFF);
    }
    // "aGVsb" is rejected because its fifth digit carries six bits, too few for a byte.
    const struct
    {
        const char* name;
        QByteArray text;
        QByteArray decoded; // empty: rejected
    } cases[] = {
        {"unpadded", "aGk", "hi"},
        {"padded", "aGk=", "hi"},
        {"two pads", "aA==", "h"},
        {"blanks only", " \r\n\t", ""},
        {"digit after padding", "aGk=aGk=", ""},
        {"three pads", "aA===", ""},
        {"lone last digit", "aGVsb", ""},
        {"foreign byte", "aGVs*bG8=", ""},
        {"high byte", "aGVs\xC3\xA9", ""},
        {"url-safe digits", "a-_b", ""},
    };
    for (const auto& c : cases) {
        QByteArray out = "stale";
        EXPECT_EQ(MimeDecodeBase64(c.text, out), !c.decoded.isEmpty()) << c.name;
        EXPECT_EQ(out, c.decoded) << c.name;
    }
}

// A body is read leniently: bytes outside the alphabet are skipped and the
// padding ends the data, wherever they stand in a group or a line.
TEST(MimeCodecs, Base64BodySkipsForeignBytesAndEndsAtThePadding)
{
    QByteArray data;
    for (int i = 0; i < 3000; ++i)
        data += static_cast<char>((i * 131 + 7) & 0xFF);
    QByteArray lines;
    const QByteArray encoded = data.toBase64();
    for (qsizetype i = 0; i < encoded.size(); i += 76)
        lines += encoded.mid(i, 76) + "\r\n";
    // A "=" before any digit, or after just one digit of a group, is passed over: "aGVsb=G8" still
    // gives "hello". After "bG8" it ends the data, so the letters of "sig" are not decoded
    // although they are valid digits.
    const struct
    {
        const char* name;
        QByteArray text;
        QByteArray decoded;
    } cases[] = {
        {"lines of 76 digits", lines, data},
        {"a signature after the padding", "aGVs\r\nbG8=\r\n-- \r\nsig", "hello"},
        {"a foreign byte inside a group", "aGV*sbG8", "hello"},
        {"foreign bytes between groups", "aGVs.-bG8h", "hello!"},
        {"padding before any digit", "=aGk", "hi"},
        {"padding after one digit of a group", "aGVsb=G8", "hello"},
        {"a high byte in a group",
         "aGVs\xC3\xA9"
         "bG8=",
         "hello"},
    };
    for (const auto& c : cases) {
        QByteArray out = "stale";
        EXPECT_EQ(MimeDecodeBase64Body(c.text, out), !c.decoded.isEmpty()) << c.name;
        EXPECT_EQ(out, c.decoded) << c.name;
    }
}
