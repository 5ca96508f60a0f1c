#include "platform/JsonEscape.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

namespace {

// Every character below 0x80, a few beyond, and a character outside the
// basic plane read back unchanged by a JSON parser in both forms.
TEST(JsonEscape, EveryFormReadsBackAsTheOriginalText)
{
    QString text;
    for (char16_t c = 0; c < 0x80; ++c)
        text += QChar(c);
    text += QStringLiteral("\u00e9\u20ac\U0001F600");
    for (const auto& [name, form] : {std::pair{"unicode", JsonBackspaceFormFeed::Unicode},
                                     std::pair{"short forms", JsonBackspaceFormFeed::ShortForms}}) {
        SCOPED_TRACE(name);
        const QByteArray escaped = EscapeJsonStringUtf8(CString(text), form);
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson("[\"" + escaped + "\"]", &parseError);
        ASSERT_EQ(parseError.error, QJsonParseError::NoError) << parseError.errorString().toStdString();
        EXPECT_EQ(document.array().at(0).toString(), text);
    }
}

TEST(JsonEscape, BackspaceAndFormFeedFollowTheForm)
{
    EXPECT_EQ(EscapeJsonStringUtf8(CString(L"a\bb\fc"), JsonBackspaceFormFeed::Unicode),
              QByteArray(R"(a\u0008b\u000cc)"));
    EXPECT_EQ(EscapeJsonStringUtf8(CString(L"a\bb\fc"), JsonBackspaceFormFeed::ShortForms), QByteArray(R"(a\bb\fc)"));
}

} // namespace
