#include "platform/mime/MimeCodecs.h"

#include <gtest/gtest.h>

TEST(MimeCodecs, QuotedPrintableKeepsLinesShortAndRoundTrips)
{
    const QByteArray text = QByteArray("line with trailing blank \n") + QByteArray(200, 'x') + "=end\n.dot";
    const QByteArray encoded = MimeEncodeQuotedPrintable(text);
    for (const QByteArray& line : encoded.split('\n'))
        EXPECT_LE(line.size(), 77);
    QByteArray expected = text;
    expected.replace("\n", "\r\n");
    expected += "\r\n";
    EXPECT_EQ(MimeDecodeQuotedPrintable(encoded).toStdString(), expected.toStdString());
}

TEST(MimeCodecs, EncodedWordsDecode)
{
    EXPECT_EQ(MimeDecodeHeaderText("=?UTF-8?B?w6lj?= =?utf-8?Q?ole_ici?= plain"), CString(L"\u00e9cole ici plain"));
    // A multibyte character split over two words survives.
    EXPECT_EQ(MimeDecodeHeaderText("=?UTF-8?Q?=E6=97?= =?UTF-8?Q?=A5?="), CString(L"\u65e5"));
    EXPECT_EQ(MimeDecodeHeaderText("=?koi8-r?Q?=F0=D2=C9=D7=C5=D4?= world"),
              CString(L"\u041f\u0440\u0438\u0432\u0435\u0442 world"));
    EXPECT_EQ(MimeDecodeHeaderText("Caf\xc3\xa9 raw"), CString(L"Caf\u00e9 raw"));
}
