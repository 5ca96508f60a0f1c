#include "platform/mime/MimeCodecs.h"
#include "platform/mime/MimeEntity.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ParameterCase
{
    const char* name;
    QByteArray headerValue;
    QByteArray parameter;
    std::string value;
};

class MimeParameters : public ::testing::TestWithParam<ParameterCase>
{
};

TEST_P(MimeParameters, JoinOnlyContinuationsAndPreferTheExtendedForm)
{
    const auto params = MimeParseParameters(GetParam().headerValue);
    const auto it = params.find(GetParam().parameter);
    ASSERT_NE(it, params.end());
    EXPECT_EQ(it->second.q().toStdString(), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, MimeParameters,
    ::testing::Values(
        ParameterCase{"RepeatedPlainKeepsTheFirst", "text/plain; name=\"test.txt\"; name=\"other.txt\"", "name",
                      "test.txt"},
        ParameterCase{"RepeatedSameValueIsNotGlued", "text/plain; name=\"test.txt\"; name=\"test.txt\"", "name",
                      "test.txt"},
        ParameterCase{"ExtendedWinsAfterPlain", "attachment; filename=\"r.pdf\"; filename*=UTF-8''r%C3%A9.pdf",
                      "filename", "r\u00e9.pdf"},
        ParameterCase{"ExtendedWinsBeforePlain", "attachment; filename*=UTF-8''r%C3%A9.pdf; filename=\"r.pdf\"",
                      "filename", "r\u00e9.pdf"},
        ParameterCase{"ContinuationsJoinInIndexOrder",
                      "attachment; filename*1=\"two\"; filename*0=\"one-\"; filename*2=\".txt\"", "filename",
                      "one-two.txt"},
        ParameterCase{"ExtendedContinuationsDecodeTheirCharset",
                      "attachment; filename*0*=utf-8'en'caf%C3%A9; filename*1=\"-menu.pdf\"", "filename",
                      "caf\u00e9-menu.pdf"},
        ParameterCase{"ContinuationsWinOverPlain",
                      "attachment; filename=\"short.pdf\"; filename*0=\"long-\"; filename*1=\"name.pdf\"", "filename",
                      "long-name.pdf"},
        ParameterCase{"RepeatedContinuationIndexKeepsTheFirst",
                      "attachment; filename*0=\"a\"; filename*0=\"b\"; filename*1=\"c\"", "filename", "ac"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(MimeParameters, ASecondDispositionDoesNotHideTheFirstsFileName)
{
    const std::unique_ptr<CMimeEntity> entity =
        CMimeEntity::Parse("Content-Type: application/pdf\r\n"
                           "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
                           "Content-Disposition: inline\r\n\r\n%PDF");
    EXPECT_EQ(entity->FileName(), CString(L"report.pdf"));
    EXPECT_EQ(entity->Disposition(), QByteArray("attachment"));
}

// A part's parameters are found whatever the case of their names, in the
// extended form too; a name that stands only inside a quoted value or
// nowhere gives nothing.
TEST(MimeParameters, APartsParametersAreFoundInAnyCase)
{
    const std::unique_ptr<CMimeEntity> entity =
        CMimeEntity::Parse("Content-Type: text/plain; NAME=\"Up.txt\"; CharSet=utf-8\r\n"
                           "Content-Disposition: inline; FileName*0*=utf-8''caf%C3%A9; FILENAME*1=\".txt\"\r\n"
                           "Content-ID: <part>\r\n\r\ntext");
    EXPECT_EQ(entity->ContentTypeParameter("charset"), CString(L"utf-8"));
    EXPECT_EQ(entity->ContentTypeParameter("name"), CString(L"Up.txt"));
    EXPECT_EQ(entity->FileName(), CString(L"caf\u00e9.txt"));
    EXPECT_EQ(entity->ContentTypeParameter("boundary"), CString(L""));

    const std::unique_ptr<CMimeEntity> quoted =
        CMimeEntity::Parse("Content-Type: text/plain; title=\"see; name=x\"\r\n\r\ntext");
    EXPECT_EQ(quoted->ContentTypeParameter("title"), CString(L"see; name=x"));
    EXPECT_EQ(quoted->ContentTypeParameter("name"), CString(L""));
}

} // namespace
