#include "mail/window/MailReading.h"
#include "mail/window/MailReply.h"

#include <gtest/gtest.h>

namespace {

struct LookRow
{
    const char* name;
    int kind;
};

// The compose documents the editor opens with (made in the test, after the
// test main has set up the environment the mail colours are read from).
CString MakeDocument(int kind)
{
    switch (kind) {
    case 0:
        return BuildPlainComposeHtml(CString(L"Hello\nworld"));
    case 1:
        return BuildQuotedComposePage(CString(L"a@example.test"), CString(L"b@example.test"), CString(L"Hi"),
                                      CString(L"today"), CString(L"<p style=\"color:#333\">Quoted</p>"), true, false);
    case 2:
        return BuildReadHtml(CString(L"<p>Typed</p>"), true);
    case 3:
        return CString(L"<body><p>x</p></body>");
    default:
        return CString(L"<p>x</p>");
    }
}

const LookRow kLookRows[] = {
    {"PlainCompose", 0}, {"Reply", 1}, {"NewHtml", 2}, {"WithoutHead", 3}, {"Fragment", 4},
};

class EditorLookTest : public ::testing::TestWithParam<LookRow>
{
};

TEST_P(EditorLookTest, TheLookStyleComesInLastAndGoesOutWithoutATrace)
{
    const CString document = MakeDocument(GetParam().kind);
    const CString dark = AddEditorLookStyle(document, QColor(0x20, 0x20, 0x20), QColor(0xee, 0xee, 0xee));
    EXPECT_NE(dark.Find(L"<style id=\"tavmora-editor-look\">html,body,.tavmora-compose-body{background:#202020!"
                        L"important;color:#eeeeee!important;}"),
              -1)
        << dark.ToStdString();
    // After the document's own styles, so it wins over their !important.
    const int look = dark.Find(L"tavmora-editor-look");
    const int head = dark.q().indexOf(QStringLiteral("</head>"), 0, Qt::CaseInsensitive);
    if (head >= 0) {
        EXPECT_LT(look, head);
    }
    EXPECT_EQ(dark.q().lastIndexOf(QStringLiteral("<style"), head >= 0 ? head : -1),
              dark.q().indexOf(QStringLiteral("<style id=\"tavmora-editor-look\">")));
    EXPECT_EQ(RemoveEditorLookStyle(dark), document);
    // Applied twice it is there once.
    EXPECT_EQ(
        AddEditorLookStyle(dark, QColor(Qt::black), QColor(Qt::white)).q().count(QStringLiteral("tavmora-editor-look")),
        1);
}

INSTANTIATE_TEST_SUITE_P(Rows, EditorLookTest, ::testing::ValuesIn(kLookRows),
                         [](const ::testing::TestParamInfo<LookRow>& row) { return std::string(row.param.name); });

} // namespace
