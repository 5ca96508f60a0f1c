#include "platform/mime/MimeEntity.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct HeaderBlockCase
{
    const char* name;
    QByteArray entity;
    std::string headerBlock;
    std::string body;
    bool split;
};

class MimeHeaderBlock : public ::testing::TestWithParam<HeaderBlockCase>
{
};

TEST_P(MimeHeaderBlock, EndsAtABlankLineOrAtTheFirstLineThatIsNoHeader)
{
    QByteArray headers;
    QByteArray body;
    EXPECT_EQ(SplitMimeHeaderBlock(GetParam().entity, headers, body), GetParam().split);
    EXPECT_EQ(headers.toStdString(), GetParam().headerBlock);
    EXPECT_EQ(body.toStdString(), GetParam().body);
}

INSTANTIATE_TEST_SUITE_P(
    Entities, MimeHeaderBlock,
    ::testing::Values(HeaderBlockCase{"BlankLine", "Subject: s\r\n\r\nbody\r\n", "Subject: s\r\n", "body\r\n", true},
                      HeaderBlockCase{"NoBlankLineBeforeTheBody",
                                      "Subject: s\r\nFrom: a@b\r\nHello there,\r\nsee you\r\n",
                                      "Subject: s\r\nFrom: a@b\r\n", "Hello there,\r\nsee you\r\n", true},
                      HeaderBlockCase{"ABodyLineWithAColonAfterABlank", "Subject: s\nDear Ann: hi\n", "Subject: s\n",
                                      "Dear Ann: hi\n", true},
                      HeaderBlockCase{"ContinuationStaysInTheHeader", "Subject: one\r\n two\r\nbody\r\n",
                                      "Subject: one\r\n two\r\n", "body\r\n", true},
                      HeaderBlockCase{"BlankBeforeTheColon", "Subject : s\r\nbody", "Subject : s\r\n", "body", true},
                      HeaderBlockCase{"PartWithoutHeaders", "just text\r\n", "", "just text\r\n", true},
                      HeaderBlockCase{"MailboxSeparatorOpensTheHeader",
                                      "From a@b Mon Dec 14 02:26:53 2026\nSubject: s\n\nbody",
                                      "From a@b Mon Dec 14 02:26:53 2026\nSubject: s\n", "body", true},
                      HeaderBlockCase{"BlankOnlyLinesBeforeTheFirstField",
                                      "   \r\n\t\r\nDate: Sun, 16 Mar 2014 15:11:45 +0100\r\n\r\nbody",
                                      "   \r\n\t\r\nDate: Sun, 16 Mar 2014 15:11:45 +0100\r\n", "body", true},
                      HeaderBlockCase{"IndentedTextOfAPartWithoutHeaders", "  indented\r\nText: more\r\n", "",
                                      "  indented\r\nText: more\r\n", true},
                      HeaderBlockCase{"OnlyHeaders", "A: b\r\nC: d", "A: b\r\nC: d", "", false}),
    [](const auto& row) { return std::string(row.param.name); });

// A message saved with a line of blanks above its header still has its
// fields: without its date it would be filed away as undated.
TEST(MimeHeaderBlock, ALineOfBlanksAboveTheHeaderHidesNoField)
{
    const std::unique_ptr<CMimeEntity> entity = CMimeEntity::Parse(QByteArray(200, ' ')
                                                                   + "\nDate: Sun, 16 Mar 2014 15:11:45 +0100\n"
                                                                     "Subject: Hello World !\n\nHi\n");
    EXPECT_EQ(entity->Header("Date"), CString(L"Sun, 16 Mar 2014 15:11:45 +0100"));
    EXPECT_EQ(entity->Header("Subject"), CString(L"Hello World !"));
    EXPECT_EQ(entity->DecodedText(), CString(L"Hi\n"));
}

TEST(MimeHeaderBlock, AMessageWithoutABlankLineKeepsItsBody)
{
    const std::unique_ptr<CMimeEntity> entity =
        CMimeEntity::Parse("Subject: Lunch\r\nContent-Type: text/plain\r\nLet us meet at noon.\r\n");
    EXPECT_EQ(entity->Header("Subject"), CString(L"Lunch"));
    EXPECT_EQ(entity->DecodedText(), CString(L"Let us meet at noon.\r\n"));
}

} // namespace
