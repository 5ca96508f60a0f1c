#include "mail/window/MailDrafts.h"
#include "mail/window/SignatureContent.h"
#include "platform/RtfCodec.h"
#include "support/TestEnvironment.h"

#include <QtCore/QBuffer>
#include <QtGui/QImage>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>

#include <gtest/gtest.h>

#include <string>

namespace {

const wchar_t* const kSignatureHtml = L"<div class=\"tavmora-signature\"><p>Ann &amp; Co</p></div>";

struct PlainBodyRow
{
    const char* name;
    const wchar_t* body;
    const wchar_t* signatureText;
    const wchar_t* signatureHtml;
    const wchar_t* html;
};

class PlainBodyTest : public ::testing::TestWithParam<PlainBodyRow>
{
};

// A message written in the plain editor carries its signature as text; the
// HTML that is sent has the signature's own HTML in that place.
TEST_P(PlainBodyTest, SwapsTheSignatureTextForItsHtml)
{
    const PlainBodyRow& row = GetParam();
    EXPECT_EQ(PlainBodyHtmlWithSignature(CString(row.body), CString(row.signatureText), CString(row.signatureHtml)),
              CString(row.html));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PlainBodyTest,
    ::testing::Values(PlainBodyRow{"signature_at_the_end", L"Hi Bob\r\n\nAnn & Co", L"Ann & Co", kSignatureHtml,
                                   L"Hi Bob<br><br><div class=\"tavmora-signature\"><p>Ann &amp; Co</p></div>"},
                      PlainBodyRow{"every_place_it_stands", L"Ann & Co\n<x>\nAnn & Co", L"Ann & Co", L"<i>S</i>",
                                   L"<i>S</i><br>&lt;x&gt;<br><i>S</i>"},
                      PlainBodyRow{"two_lines_in_the_body_as_typed", L"Hi\nAnn\nSales", L"Ann\r\nSales", L"<b>S</b>",
                                   L"Hi<br><b>S</b>"},
                      PlainBodyRow{"removed_from_the_body_goes_at_the_end", L"Hi \"Bob\"", L"Ann & Co", L"<b>S</b>",
                                   L"Hi &quot;Bob&quot;<br><b>S</b>"},
                      PlainBodyRow{"no_signature", L"Hi\nBob", L"", L"", L"Hi<br>Bob"},
                      PlainBodyRow{"text_without_html_is_left_as_text", L"Hi\nAnn", L"Ann", L"", L"Hi<br>Ann"}),
    [](const auto& row) { return std::string(row.param.name); });

QByteArray Png()
{
    QImage image(QSize(5, 3), QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A signature as the dialog saves it: two formatted lines, a bullet and a
// picture, with its plain text.
struct WrittenSignature
{
    CString text;
    CString html;
};

WrittenSignature WriteSignature()
{
    const QString path = TestFolders::Root() + QStringLiteral("/logo.png");
    WriteFileBytes(path, Png());
    QTextDocument document;
    QTextCursor cursor(&document);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    cursor.insertText(QStringLiteral("Ann Example"), bold);
    cursor.insertBlock();
    cursor.insertText(QStringLiteral("Sales & Support"), QTextCharFormat());
    cursor.insertBlock();
    cursor.createList(QTextListFormat::ListDisc);
    cursor.insertText(QStringLiteral("+1 555 0100"));
    cursor.insertBlock();
    InsertRtf(cursor, ImageFileToRtfPicture(CString(path)));
    QString text = document.toPlainText();
    text.remove(QChar::ObjectReplacementCharacter);
    return {CString(text.trimmed()), BuildSignatureHtml(document)};
}

struct EmptinessRow
{
    const char* name;
    const wchar_t* before; // the document's body before the signature
    const wchar_t* inside; // written into the signature's block, at its end
    const wchar_t* after;  // after the signature
    bool keepSignature;    // the window still knows the signature
    bool empty;
};

class SignedDraftTest : public ::testing::TestWithParam<EmptinessRow>
{
};

// The editor holds the signature's HTML after a line break, laid out as it
// likes; only what the user added besides it makes a draft worth keeping.
TEST_P(SignedDraftTest, CountsOnlyWhatIsNotTheSignature)
{
    const EmptinessRow& row = GetParam();
    const WrittenSignature signature = WriteSignature();
    ASSERT_TRUE(signature.html.q().contains(QLatin1String("<img")));
    QString html = signature.html.q();
    html.replace(QLatin1String("</p>"), QLatin1String("</p>\n  ")); // the editor's own layout
    html.insert(html.lastIndexOf(QLatin1String("</div>")), QString::fromWCharArray(row.inside));
    ComposeSnapshot snapshot;
    snapshot.accountId = 1;
    snapshot.bodyHtml = CString(QStringLiteral("<html><head><style>p{margin:0}</style></head><body>")
                                + QString::fromWCharArray(row.before) + QStringLiteral("<br>") + html
                                + QString::fromWCharArray(row.after) + QStringLiteral("</body></html>"));
    if (row.keepSignature) {
        snapshot.signatureText = signature.text;
        snapshot.signatureHtml = signature.html;
    }
    EXPECT_EQ(IsComposeSnapshotEmpty(snapshot), row.empty) << snapshot.bodyHtml.ToStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SignedDraftTest,
    ::testing::Values(EmptinessRow{"only_the_signature", L"<p><br></p>", L"", L"", true, true},
                      EmptinessRow{"text_before_it", L"<p>Hello</p>", L"", L"", true, false},
                      EmptinessRow{"text_after_it", L"", L"", L"<div>PS</div>", true, false},
                      EmptinessRow{"text_written_into_its_block", L"", L"<p>Back on Monday</p>", L"", true, false},
                      EmptinessRow{"a_picture_added_to_its_block", L"", L"<img src=\"data:image/png;base64,AA==\">",
                                   L"", true, false},
                      EmptinessRow{"a_pasted_picture_beside_it", L"<img src=\"data:image/png;base64,AA==\">", L"", L"",
                                   true, false},
                      EmptinessRow{"no_signature_known_keeps_its_text_and_picture", L"", L"", L"", false, false}),
    [](const auto& row) { return std::string(row.param.name); });

// A signature inserted as text into the plain editor and sent as HTML: the
// document is still empty, and the signature's picture counts for nothing.
TEST(SignedDraftTest, PlainBodyWithOnlyTheSignatureIsEmpty)
{
    const WrittenSignature signature = WriteSignature();
    ComposeSnapshot snapshot;
    snapshot.bodyHtml = CString(L"<html><body>")
                        + PlainBodyHtmlWithSignature(L"\n" + signature.text, signature.text, signature.html)
                        + L"</body></html>";
    snapshot.signatureText = signature.text;
    snapshot.signatureHtml = signature.html;
    EXPECT_TRUE(snapshot.bodyHtml.q().contains(QLatin1String("tavmora-signature")));
    EXPECT_TRUE(IsComposeSnapshotEmpty(snapshot));
    snapshot.bodyHtml = CString(L"<html><body>")
                        + PlainBodyHtmlWithSignature(L"Dear Bob\n" + signature.text, signature.text, signature.html)
                        + L"</body></html>";
    EXPECT_FALSE(IsComposeSnapshotEmpty(snapshot));
}

} // namespace
