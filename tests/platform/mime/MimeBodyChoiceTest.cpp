/*
 * Checks which text parts of a MIME message become its HTML body and its plain body, and how
 * several parts are joined. The parameterised suite loads a whole message and compares both bodies
 * with the expected strings. The last test calls ChooseMimeBodyText directly with its own reading
 * callback, so that it can also see which parts were read and in what order.
 */
#include "platform/mime/MimeMessage.h"
#include "platform/mime/MimeTestText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Stands between two sections of the plain body; sections of the HTML body are joined with an <hr>
// line instead.
const char* const kPlainSeparator = "\r\n\r\n----------------------------------------\r\n\r\n";

// Two plain texts as the body shows them, one after the other.
std::string PlainJoined(const char* first, const char* second)
{
    std::string joined(first);
    joined.append(kPlainSeparator).append(second);
    return joined;
}

// The name becomes part of the test's name, so it must be unique in the suite and made of
// characters GoogleTest accepts there, such as letters and digits.
struct BodyChoiceCase
{
    const char* name;
    const char* message;
    std::string html;  // empty: no HTML body
    std::string plain; // empty: no plain body
};

class MimeBodyChoice : public ::testing::TestWithParam<BodyChoiceCase>
{
};

// Both bodies are checked for every message, so a text that wrongly turns up in the other form
// fails as well.
TEST_P(MimeBodyChoice, ShowsEveryInlineTextOfAMixedAndOneFormOfAnAlternative)
{
    CMimeMessage message;
    ASSERT_TRUE(message.LoadFromBytes(Crlf(GetParam().message)));
    EXPECT_EQ(message.HtmlBody().q().toStdString(), GetParam().html);
    EXPECT_EQ(message.PlainTextBody().q().toStdString(), GetParam().plain);
}

// In a multipart/mixed each inline text that is not blank makes a section, and a
// multipart/alternative counts as one section, giving its first plain and its last HTML form. Once
// any section is HTML, the plain ones join the HTML body escaped and inside <pre>: "a < b" becomes
// "a &lt; b". With no HTML section the HTML body stays empty. The plain body leaves out sections
// that exist only as HTML, so that message has just "a < b" there.
INSTANTIATE_TEST_SUITE_P(
    Messages, MimeBodyChoice,
    ::testing::Values(
        BodyChoiceCase{"MixedWithTwoPlainPartsShowsBothInOrder",
                       "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nSection one\n"
                       "--b\nContent-Type: text/plain\n\nSection two\n--b--\n",
                       "", PlainJoined("Section one", "Section two")},
        BodyChoiceCase{"MixedWithTwoHtmlPartsShowsBothInOrder",
                       "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/html\n\n<b>one</b>\n"
                       "--b\nContent-Type: text/html\n\n<b>two</b>\n--b--\n",
                       "<b>one</b>\r\n<hr>\r\n<b>two</b>", ""},
        BodyChoiceCase{"SignedWithTwoTextPartsShowsBoth",
                       "Content-Type: multipart/signed; boundary=s; protocol=\"application/pgp-signature\"\n\n"
                       "--s\nContent-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: text/plain\n\nA\n"
                       "--m\nContent-Type: text/plain\n\nB\n--m--\n"
                       "--s\nContent-Type: application/pgp-signature\n\nSIG\n--s--\n",
                       "", PlainJoined("A", "B")},
        BodyChoiceCase{"PlainAmongHtmlIsShownPreformatted",
                       "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/html\n\n<p>one</p>\n"
                       "--b\nContent-Type: text/plain\n\na < b\n--b--\n",
                       "<p>one</p>\r\n<hr>\r\n<pre style=\"white-space: pre-wrap\">a &lt; b</pre>", "a < b"},
        BodyChoiceCase{"AlternativeTakesFirstPlainAndLastHtml",
                       "Content-Type: multipart/alternative; boundary=a\n\n--a\nContent-Type: text/plain\n\np1\n"
                       "--a\nContent-Type: text/plain\n\np2\n--a\nContent-Type: text/html\n\nh1\n"
                       "--a\nContent-Type: text/html\n\nh2\n--a--\n",
                       "h2", "p1"},
        BodyChoiceCase{"AlternativeInsideMixedCountsAsOneSection",
                       "Content-Type: multipart/mixed; boundary=m\n\n--m\n"
                       "Content-Type: multipart/alternative; boundary=a\n\n--a\nContent-Type: text/plain\n\nplain\n"
                       "--a\nContent-Type: text/html\n\nhtml\n--a--\n"
                       "--m\nContent-Type: text/plain\n\nfooter\n--m--\n",
                       "html\r\n<hr>\r\n<pre style=\"white-space: pre-wrap\">footer</pre>",
                       PlainJoined("plain", "footer")},
        BodyChoiceCase{"BlankPartsAddNoSection",
                       "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nHello\n"
                       "--b\nContent-Type: image/png\nContent-Disposition: inline\n\nPNG\n"
                       "--b\nContent-Type: text/plain\n\n \n\n--b\nContent-Type: text/html\n\n\n--b--\n",
                       "", "Hello"},
        BodyChoiceCase{"OnlyBlankPartsStayOneBlankBody",
                       "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\n\n"
                       "--b\nContent-Type: text/plain\n\n\n--b--\n",
                       "", ""},
        BodyChoiceCase{"TextAttachmentIsNoSection",
                       "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nbody\n"
                       "--b\nContent-Type: text/plain\nContent-Disposition: attachment; filename=a.txt\n\nfile\n"
                       "--b--\n",
                       "", "body"}),
    [](const auto& row) { return std::string(row.param.name); });

// A caller that shows HTML whenever there is some reads no plain form of a
// content that has an HTML one, and still falls back to the plain form when
// the HTML holds nothing.
TEST(MimeBodyChoiceHtmlElsePlain, ReadsThePlainFormOnlyWhenThereIsNoHtml)
{
    struct Case
    {
        const char* message;
        std::string html;
        std::string plain;
        std::vector<std::string> read; // the parts read, in order
    };
    // In the second message the HTML part holds a single blank, so it is read first, found empty,
    // and the plain part is read after it: {"", "plain"}. In the third the alternative has usable
    // HTML, so its plain form is never read and the plain body consists of "footer" alone,
    // although the HTML body shows both sections.
    const Case cases[] = {
        {"Content-Type: multipart/alternative; boundary=a\n\n--a\nContent-Type: text/plain\n\nplain\n"
         "--a\nContent-Type: text/html\n\nhtml\n--a--\n",
         "html",
         "",
         {"html"}},
        {"Content-Type: multipart/alternative; boundary=a\n\n--a\nContent-Type: text/plain\n\nplain\n"
         "--a\nContent-Type: text/html\n\n \n--a--\n",
         "",
         "plain",
         {"", "plain"}},
        {"Content-Type: multipart/mixed; boundary=m\n\n--m\n"
         "Content-Type: multipart/alternative; boundary=a\n\n--a\nContent-Type: text/plain\n\nplain\n"
         "--a\nContent-Type: text/html\n\nhtml\n--a--\n"
         "--m\nContent-Type: text/plain\n\nfooter\n--m--\n",
         "html\r\n<hr>\r\n<pre style=\"white-space: pre-wrap\">footer</pre>",
         "footer",
         {"html", "footer"}},
    };
    for (const Case& c : cases) {
        CMimeMessage message;
        // Loading has to succeed before Root is dereferenced below, so a failure ends the test
        // here.
        ASSERT_TRUE(message.LoadFromBytes(Crlf(c.message)));
        std::vector<std::string> read;
        const MimeBodyText body = ChooseMimeBodyText(
            *message.Root(),
            [&read](const CMimeEntity& part, CString& text) {
                // Trimming turns a part of blanks or line ends into an empty text, which the check
                // below reports as None.
                text = CString(QString::fromUtf8(part.DecodedBody()).trimmed());
                // Recorded before the empty check, so that a part which was read and found blank
                // still appears in the list, as "".
                read.push_back(text.q().toStdString());
                // None says that the part holds nothing to show; in the second message this is
                // what makes the chooser go on to the plain form.
                if (text.IsEmpty())
                    return MimeTextKind::None;
                return part.MediaType() == "text/html" ? MimeTextKind::Html : MimeTextKind::Plain;
            },
            MimeBodyForms::HtmlElsePlain);
        // Each text is looked at only when its found flag is set; a form that was not found is
        // compared as an empty string.
        EXPECT_EQ(body.htmlFound ? body.html.q().toStdString() : std::string(), c.html) << c.message;
        EXPECT_EQ(body.plainFound ? body.plain.q().toStdString() : std::string(), c.plain) << c.message;
        // Comparing the whole list checks the order too, and fails if a part is read twice or read
        // without need.
        EXPECT_EQ(read, c.read) << c.message;
    }
}

} // namespace
