#include "mail/backend/MailMime.h"
#include "mail/security/AttachmentSecurity.h"
#include "platform/mime/MimeCodecs.h"
#include "platform/mime/MimeEntity.h"
#include "platform/mime/MimeMessage.h"
#include "mail/mime/MimeTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

// Mail that no careful sender writes, as it arrives from the world: what
// the reader is shown of it, and which attachments it carries. Decoded the
// way a downloaded message is: the body from the message's own structure,
// the attachments from the parsed message, else from its tree.

struct BrokenMailCase
{
    const char* name;
    QByteArray message;
    const char* bodyContains; // empty: no body is found
    int format;
    std::vector<std::pair<const char*, QByteArray>> attachments; // name and bytes
};

void PrintTo(const BrokenMailCase& c, std::ostream* os)
{
    *os << c.name;
}

class BrokenMail : public ::testing::TestWithParam<BrokenMailCase>
{
};

TEST_P(BrokenMail, ShowsWhatTheSenderMeant)
{
    const BrokenMailCase& c = GetParam();
    MailServices services;
    services.attachmentScanner = MimeTestCleanScan;
    CMimeMessage email;
    ASSERT_TRUE(email.LoadFromBytes(MimeTestCrlf(c.message)));
    ImapMailBody body;
    const bool found = DecodeMimeTreeBody(*email.Root(), body);
    if (*c.bodyContains) {
        ASSERT_TRUE(found);
        EXPECT_TRUE(body.text.q().contains(QString::fromUtf8(c.bodyContains))) << body.text.ToStdString();
        EXPECT_EQ(body.format, c.format);
    } else {
        EXPECT_FALSE(found) << body.text.ToStdString();
    }
    std::vector<ImapMailAttachment> attachments;
    ExtractKitAttachments(email, attachments, services);
    if (attachments.empty())
        ExtractMimeTreeAttachments(*email.Root(), attachments, services);
    ASSERT_EQ(attachments.size(), c.attachments.size());
    for (std::size_t i = 0; i < attachments.size(); ++i) {
        EXPECT_EQ(attachments[i].fileName, CString(c.attachments[i].first)) << i;
        EXPECT_EQ(attachments[i].data, c.attachments[i].second) << i;
    }
}

QByteArray DeeplyNested(int levels)
{
    QByteArray message;
    for (int i = 0; i < levels; ++i)
        message += "Content-Type: multipart/mixed; boundary=\"n" + QByteArray::number(i) + "\"\n\n--n"
                   + QByteArray::number(i) + "\n";
    message += "Content-Type: text/plain\n\nfound at the bottom\n";
    for (int i = levels - 1; i >= 0; --i)
        message += "--n" + QByteArray::number(i) + "--\n";
    return message;
}

const QByteArray kPngSignature("\x89PNG\r\n\x1a\n", 8);

INSTANTIATE_TEST_SUITE_P(
    Fixtures, BrokenMail,
    ::testing::Values(
        // Characters outside the Base64 alphabet are ignored (RFC 2045, 6.8).
        BrokenMailCase{"Base64TextWithAStrayLine",
                       "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\n"
                       "SGVsbG8g\n-----\nd29ybGQ=\n",
                       "Hello world",
                       0,
                       {}},
        BrokenMailCase{"Base64TextWithPunctuationInsideALine",
                       "Content-Type: text/plain\nContent-Transfer-Encoding: base64\n\nSGVs!!bG8g*d29y#bGQ=\n",
                       "Hello world",
                       0,
                       {}},
        // The padding ends the data: a line after it is not part of the picture.
        BrokenMailCase{
            "PictureWithTextAfterItsPadding",
            "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nSee the picture.\n"
            "--b\nContent-Type: image/png; name=dot.png\nContent-Transfer-Encoding: base64\n\n"
            "iVBORw0KGgo=\nSent from my phone\n--b--\n",
            "See the picture.",
            0,
            {{"dot.png", kPngSignature}}},
        // A boundary that is declared but never used: the body is the text.
        BrokenMailCase{"DeclaredBoundaryNeverUsed",
                       "Subject: hi\nContent-Type: multipart/mixed; boundary=\"never-used\"\n\n"
                       "Hello Anna,\nthe meeting moved to ten.\n",
                       "the meeting moved to ten.",
                       0,
                       {}},
        BrokenMailCase{"UuencodedAttachment",
                       "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nNotes attached.\n"
                       "--b\nContent-Type: text/plain; name=notes.txt\nContent-Disposition: attachment; "
                       "filename=notes.txt\nContent-Transfer-Encoding: x-uuencode\n\n"
                       "begin 644 notes.txt\n>365E=&EN9R!N;W1E<SH@,3 @86TL(')O;VT@-\"X*\n`\nend\n--b--\n",
                       "Notes attached.",
                       0,
                       {{"notes.txt", "Meeting notes: 10 am, room 4.\n"}}},
        // An invitation beside the text and HTML of the same message is a
        // calendar file, and its name says so.
        BrokenMailCase{"CalendarAlternativeGetsAnIcsName",
                       "Content-Type: multipart/alternative; boundary=a\n\n--a\nContent-Type: text/plain\n\nJoin us.\n"
                       "--a\nContent-Type: text/html\n\n<p>Join us.</p>\n--a\n"
                       "Content-Type: text/calendar; method=REQUEST\n\nBEGIN:VCALENDAR\nEND:VCALENDAR\n--a--\n",
                       "<p>Join us.</p>",
                       1,
                       {{"attachment-1.ics", "BEGIN:VCALENDAR\r\nEND:VCALENDAR"}}},
        // Past the nesting the parser follows, the reader is told what is
        // not shown instead of seeing an empty message.
        BrokenMailCase{"NestedBeyondTheDepthLimit",
                       DeeplyNested(1000),
                       "nested more than 32 levels deep and are not shown",
                       0,
                       {}},
        BrokenMailCase{"NestedBeyondTheDepthLimitBesideItsText",
                       "Content-Type: multipart/mixed; boundary=top\n\n--top\nContent-Type: text/plain\n\nTop text.\n"
                       "--top\n"
                           + DeeplyNested(40) + "--top--\n",
                       "Top text.\r\n\r\nParts of this message are nested more than 32 levels deep",
                       0,
                       {}}),
    [](const ::testing::TestParamInfo<BrokenMailCase>& row) { return std::string(row.param.name); });

// A header full of encoded-word starts that never close is read once, not
// once for every start: a megabyte of it decodes to itself at once.
TEST(BrokenHeaders, UnclosedEncodedWordsDecodeInLinearTime)
{
    QByteArray raw;
    while (raw.size() < (1 << 20))
        raw += "=?x?q?a ";
    const auto start = std::chrono::steady_clock::now();
    const CString decoded = MimeDecodeHeaderText(raw);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(decoded, CString(QString::fromLatin1(raw)));
    // It took a minute before; a tenth of a second is plenty now, and ten
    // seconds leaves room for any machine.
    EXPECT_LT(seconds, 10.0);
    // Words that do close still decode among the broken ones.
    EXPECT_EQ(MimeDecodeHeaderText("=?x?q?a =?utf-8?q?caf=C3=A9?= =?x?q?b"), CString(L"=?x?q?a caf\u00e9 =?x?q?b"));
}

} // namespace
