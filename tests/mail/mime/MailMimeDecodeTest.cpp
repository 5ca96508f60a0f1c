/*
 * Checks how received mail is read: which part becomes the shown body, which charset its bytes are
 * in, what the attachments are called, and how damaged text is repaired. Messages go through two
 * routes, the raw functions that work on text from BytesToRawText and the kit functions that work
 * on a parsed CMimeMessage. Extraction hands attachments to the scanner held in MailServices, so a
 * test picks the verdict by passing its own function. Much of the coverage sits in tables of cases
 * run by parameterised tests, where a new rule usually needs just a new row.
 */
#include "mail/backend/MailMime.h"
#include "mail/security/AttachmentSecurity.h"
#include "platform/mime/MimeCodecs.h"
#include "platform/mime/MimeEntity.h"
#include "platform/mime/MimeMessage.h"
#include "mail/mime/MimeTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Messages in the tables are written with bare LF; the conversion gives them the CR LF of real
// mail, which is why expected texts of several lines contain \r\n.
bool DecodeBody(const QByteArray& message, ImapMailBody& body)
{
    return DecodeRawMimeBody(BytesToRawText(MimeTestCrlf(message)), body);
}

// The services of a test whose attachment checks are the given function.
MailServices Scanning(AttachmentScanFunction scan)
{
    MailServices services;
    services.attachmentScanner = std::move(scan);
    return services;
}

// Uses the same line end conversion as DecodeBody, and starts from an empty list on each call, so
// indexes and sizes in the tests refer to this one message.
std::vector<ImapMailAttachment> ExtractRaw(const QByteArray& message, const MailServices& services)
{
    std::vector<ImapMailAttachment> list;
    ExtractRawMimeAttachments(BytesToRawText(MimeTestCrlf(message)), list, services);
    return list;
}

} // namespace

struct BodyChoiceCase
{
    const char* name;
    const char* message;
    const char* text;
    // 1 when the chosen text is HTML, 0 when it is plain text.
    int format;
};

class BodyChoice : public ::testing::TestWithParam<BodyChoiceCase>
{
};

TEST_P(BodyChoice, PicksTheBodyAMailReaderWouldShow)
{
    ImapMailBody body;
    // Stops the case here when decoding fails, since the text and format would then say nothing
    // about the choice.
    ASSERT_TRUE(DecodeBody(GetParam().message, body));
    EXPECT_EQ(body.text, CString(GetParam().text));
    EXPECT_EQ(body.format, GetParam().format);
}

// In an alternative the parts are versions of one text: HTML beats plain, the last HTML part wins
// over earlier ones, and without HTML the first plain part is taken. In a mixed message the parts
// are a sequence, so they are joined in order, with <hr> between HTML parts and a dashed line
// between plain ones. A part marked as an attachment is left out even if it is HTML. In the
// boundary case "--ab" starts with the delimiter "--a" but is no delimiter, so it stays in the
// text. Blanks around a single plain text are trimmed.
INSTANTIATE_TEST_SUITE_P(
    Messages, BodyChoice,
    ::testing::Values(
        BodyChoiceCase{"AlternativeGivesHtml",
                       "Content-Type: multipart/alternative; boundary=\"b\"\n\n"
                       "preamble\n--b\nContent-Type: text/plain\n\nplain\n--b\n"
                       "Content-Type: text/html\n\n<p>html</p>\n--b--\nepilogue\n",
                       "<p>html</p>", 1},
        BodyChoiceCase{"BothHtmlPartsOfAMixedInOrder",
                       "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/html\n\n<b>one</b>\n"
                       "--b\nContent-Type: text/html\n\n<b>two</b>\n--b--\n",
                       "<b>one</b>\r\n<hr>\r\n<b>two</b>", 1},
        BodyChoiceCase{"BothPlainPartsOfAMixedInOrder",
                       "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nfirst\n"
                       "--b\nContent-Type: text/plain\n\nsecond\n--b--\n",
                       "first\r\n\r\n----------------------------------------\r\n\r\nsecond", 0},
        BodyChoiceCase{"LastHtmlOfAnAlternative",
                       "Content-Type: multipart/alternative; boundary=b\n\n--b\nContent-Type: text/html\n\n"
                       "<b>one</b>\n--b\nContent-Type: text/html\n\n<b>two</b>\n--b--\n",
                       "<b>two</b>", 1},
        BodyChoiceCase{"FirstPlainOfAnAlternative",
                       "Content-Type: multipart/alternative; boundary=b\n\n--b\nContent-Type: text/plain\n\n"
                       "first\n--b\nContent-Type: text/plain\n\nsecond\n--b--\n",
                       "first", 0},
        BodyChoiceCase{"NestedRelatedInsideAlternativeInsideMixed",
                       "Content-Type: multipart/mixed; boundary=outer\n\n--outer\n"
                       "Content-Type: multipart/alternative; boundary=\"alt\"\n\n--alt\n"
                       "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
                       "caf=C3=A9\n--alt\nContent-Type: multipart/related; boundary=rel\n\n--rel\n"
                       "Content-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: base64\n\n"
                       "PHA+Q2Fmw6k8L3A+\n--rel\nContent-Type: image/png\nContent-ID: <x>\n\nPNG\n--rel--\n"
                       "--alt--\n--outer\nContent-Type: application/pdf; name=a.pdf\n\n%PDF\n--outer--\n",
                       "<p>Caf\u00e9</p>", 1},
        BodyChoiceCase{"AttachedHtmlFileIsNotTheBody",
                       "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/html\n\n<p>body</p>\n"
                       "--b\nContent-Type: text/html; name=page.html\nContent-Disposition: attachment; "
                       "filename=page.html\n\n<p>file</p>\n--b--\n",
                       "<p>body</p>", 1},
        BodyChoiceCase{"SinglePartWithoutContentType", "Subject: x\n\n  hello  \n", "hello", 0},
        BodyChoiceCase{"BoundaryPrefixOfLongerBoundary",
                       "Content-Type: multipart/mixed; boundary=a\n\n--a\nContent-Type: text/plain\n\nreal\n"
                       "--ab\nstill inside\n--a--\n",
                       "real\r\n--ab\r\nstill inside", 0}),
    [](const auto& row) { return std::string(row.param.name); });

struct CharsetCase
{
    const char* name;
    // Raw bytes in the charset under test, not readable text; the expected characters are in the
    // next field.
    QByteArray part;
    const char* text;
};

class Charsets : public ::testing::TestWithParam<CharsetCase>
{
};

TEST_P(Charsets, DecodeToTheRightCharacters)
{
    ImapMailBody body;
    ASSERT_TRUE(DecodeBody(GetParam().part, body));
    EXPECT_EQ(body.text, CString(GetParam().text));
}

// A charset in an HTML meta tag wins over the header, wherever the tag stands: bytes C3 A9
// labelled iso-8859-1 still give one é because the tag says utf-8. Bytes that are not valid UTF-8
// make the whole text be read as Windows-1252, so E9 becomes é and 80 becomes the euro sign. An
// unknown charset name ends there too, and ISO-8859-1 is treated alike, which turns 93 and 94 into
// curly quotes instead of control characters.
INSTANTIATE_TEST_SUITE_P(
    Parts, Charsets,
    ::testing::Values(
        CharsetCase{"MetaOverridesHeader",
                    "Content-Type: text/html; charset=iso-8859-1\n\n<meta charset=\"utf-8\"><p>\xc3\xa9</p>",
                    "<meta charset=\"utf-8\"><p>\u00e9</p>"},
        CharsetCase{"UpperCaseMetaOverridesHeader",
                    "Content-Type: text/html; charset=utf-8\n\n<p>\xf0\xd2\xc9</p><META HTTP-EQUIV=\"Content-Type\" "
                    "CONTENT=\"text/html; CHARSET= KOI8-R\">",
                    "<p>\u041f\u0440\u0438</p><META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; CHARSET= "
                    "KOI8-R\">"},
        CharsetCase{"InvalidUtf8FallsBackToWindows1252", "Content-Type: text/plain; charset=utf-8\n\ncaf\xe9 \x80",
                    "caf\u00e9 \u20ac"},
        CharsetCase{"Koi8r", "Content-Type: text/plain; charset=KOI8-R\n\n\xf0\xd2\xc9\xd7\xc5\xd4",
                    "\u041f\u0440\u0438\u0432\u0435\u0442"},
        CharsetCase{"ShiftJis", "Content-Type: text/plain; charset=\"Shift_JIS\"\n\n\x93\xfa\x96{\x8c\xea",
                    "\u65e5\u672c\u8a9e"},
        CharsetCase{"Iso2022Jp", "Content-Type: text/plain; charset=iso-2022-jp\n\n\x1b$BF|K\\8l\x1b(B",
                    "\u65e5\u672c\u8a9e"},
        CharsetCase{"UnknownNameIsWindows1252", "Content-Type: text/plain; charset=x-no-such-charset\n\n\x93ok\x94",
                    "\u201cok\u201d"},
        CharsetCase{"Latin1LabelReadsWindowsPunctuation", "Content-Type: text/plain; charset=ISO-8859-1\n\n\x93q\x94",
                    "\u201cq\u201d"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(RawDecoding, QuotedPrintableEdgeCases)
{
    EXPECT_EQ(DecodeQuotedPrintableBytes(CString(L"a=3Db")), QByteArray("a=b"));
    // An equals sign at a line end is a soft break: both vanish, whether the line ends in CR LF or
    // in LF alone.
    EXPECT_EQ(DecodeQuotedPrintableBytes(CString(L"joi=\r\nned and=\nagain")), QByteArray("joined andagain"));
    // Sequences that are not valid escapes stay as written, including a lone "=" at the end, and
    // hex digits may be lower case.
    EXPECT_EQ(DecodeQuotedPrintableBytes(CString(L"keep =ZZ and =e9 and =")), QByteArray("keep =ZZ and \xe9 and ="));
}

TEST(RawDecoding, Base64ToleratesLineBreaksAndRejectsGarbage)
{
    EXPECT_EQ(DecodeBase64Bytes(CString(L"aGVs\r\nbG8g d29y\nbGQ=")), QByteArray("hello world"));
    // One foreign character voids the whole input instead of giving the part before it. The result
    // is then as empty as for empty input, so the value alone does not tell the two apart.
    EXPECT_TRUE(DecodeBase64Bytes(CString(L"aGVs*bG8=")).isEmpty());
    EXPECT_TRUE(DecodeBase64Bytes(CString(L"")).isEmpty());
}

TEST(RawDecoding, ExtendedParametersDecode)
{
    // The name comes in numbered pieces. Piece 0 ends in an asterisk, so it names its charset and
    // is percent-encoded; piece 1 is an ordinary quoted string. They are decoded separately and
    // joined in order.
    EXPECT_EQ(GetHeaderParameter(CString(L"attachment; filename*0*=utf-8''na%C3%AFve; filename*1=\" file.txt\""),
                                 CString(L"filename")),
              CString(L"na\u00efve file.txt"));
    // The semicolon inside the quotes does not end the parameter, and the backslashes before the
    // inner quotes are removed.
    EXPECT_EQ(GetHeaderParameter(CString(L"text/plain; name=\"a;b \\\"c\\\".txt\"; charset=x"), CString(L"name")),
              CString(L"a;b \"c\".txt"));
    EXPECT_EQ(GetHeaderParameter(CString(L"text/plain; charset=x"), CString(L"name")), CString(L""));
}

TEST(MimeHeaders, UnfoldsAndFindsHeaderValues)
{
    // A folded line may continue with several blanks or a tab; each fold with its whitespace
    // shrinks to one space. Names match in any case, and the first of two Subject headers wins.
    const CString block(L"Subject: first\r\n  second\r\n\tthird\r\nX-Other: y\r\nsubject: later");
    EXPECT_EQ(GetRawHeaderValue(block, CString(L"SUBJECT")), CString(L"first second third"));
    EXPECT_EQ(GetRawHeaderValue(block, CString(L"Missing")), CString(L""));

    CString headers;
    CString body;
    // The first empty line separates headers and body, also with bare LF line ends. Later empty
    // lines belong to the body.
    EXPECT_TRUE(SplitMimeEntity(CString(L"A: b\n\nbody\n\nmore"), headers, body));
    EXPECT_EQ(headers, CString(L"A: b"));
    EXPECT_EQ(body, CString(L"body\n\nmore"));
    // Without an empty line there is no body to split off, which is reported as false.
    EXPECT_FALSE(SplitMimeEntity(CString(L"A: b\r\nC: d"), headers, body));
}

struct NamingCase
{
    const char* name;
    // Headers, empty line and content of a single part, without the delimiters, which the test
    // adds around it.
    const char* part;
    const char* fileName;
    const char* contentType;
    const char* contentId;
    int isInline;
};

class AttachmentNaming : public ::testing::TestWithParam<NamingCase>
{
};

TEST_P(AttachmentNaming, NamesEachKindOfPart)
{
    const MailServices clean = Scanning(MimeTestCleanScan);
    // The leading text part becomes the body and is not listed, so the part under test is the only
    // attachment and stands at index 0.
    const QByteArray message =
        QByteArray("Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\n"
                   "body\n--b\n")
        + GetParam().part + "\n--b--\n";
    const std::vector<ImapMailAttachment> list = ExtractRaw(message, clean);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].fileName, CString(GetParam().fileName));
    EXPECT_EQ(list[0].contentType, CString(GetParam().contentType));
    EXPECT_EQ(list[0].contentId, CString(GetParam().contentId));
    EXPECT_EQ(list[0].isInline, GetParam().isInline);
    EXPECT_EQ(list[0].securityBlocked, 0);
}

// A filename in Content-Disposition or a name in Content-Type is used, after decoding its extended
// or encoded-word form. An attached message without either takes its subject, with characters
// unfit for file names replaced: Re: a/b? "c" becomes Re_ a_b_ _c_. Other nameless parts are
// numbered from 1, not counting the text body before them, and octet-stream gets no extension. The
// angle brackets of a Content-ID are removed.
INSTANTIATE_TEST_SUITE_P(
    Parts, AttachmentNaming,
    ::testing::Values(
        NamingCase{"Filename",
                   "Content-Type: application/pdf\nContent-Disposition: attachment; filename=\"r.pdf\"\n\nx", "r.pdf",
                   "application/pdf", "", 0},
        NamingCase{
            "ExtendedFilename",
            "Content-Type: application/pdf\nContent-Disposition: attachment; filename*=UTF-8''%E2%82%AC.pdf\n\nx",
            "\u20ac.pdf", "application/pdf", "", 0},
        NamingCase{"EncodedWordName", "Content-Type: text/plain; name=\"=?UTF-8?B?w6kudHh0?=\"\n\nx", "\u00e9.txt",
                   "text/plain", "", 0},
        NamingCase{"TypeName", "Content-Type: image/gif; name=pic.gif\n\nx", "pic.gif", "image/gif", "", 0},
        // A nameless part of a known type is named with its extension.
        NamingCase{"InlineCid", "Content-Type: image/png\nContent-ID: <logo@x>\nContent-Disposition: inline\n\nx",
                   "attachment-1.png", "image/png", "logo@x", 1},
        NamingCase{"EmbeddedMessageBySubject", "Content-Type: message/rfc822\n\nSubject: Re: a/b? \"c\"\n\nbody",
                   "Re_ a_b_ _c_.eml", "message/rfc822", "", 0},
        NamingCase{"EmbeddedMessageWithoutSubject", "Content-Type: message/rfc822\n\nFrom: a@b\n\nbody",
                   "Attached e-mail.eml", "message/rfc822", "", 0},
        NamingCase{"Nameless", "Content-Type: application/octet-stream\n\nx", "attachment-1",
                   "application/octet-stream", "", 0}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Attachments, KitListsCoverAttachmentsAttachedMessagesAndRelatedItems)
{
    const MailServices clean = Scanning(MimeTestCleanScan);
    // The picture comes first in the message, inside the related part that holds the HTML, but
    // last in the list: ordinary attachments lead, attached messages follow and related items
    // close it.
    const QByteArray message = MimeTestCrlf(
        "Subject: s\nContent-Type: multipart/mixed; boundary=m\n\n--m\n"
        "Content-Type: multipart/related; boundary=r\n\n--r\nContent-Type: text/html\n\n<img src=cid:p1>\n"
        "--r\nContent-Type: image/png; name=p.png\nContent-ID: <p1>\nContent-Transfer-Encoding: base64\n\nUE5H\n--r--\n"
        "--m\nContent-Type: application/zip\nContent-Disposition: attachment; filename=z.zip\n"
        "Content-Transfer-Encoding: base64\n\nUEsDBA==\n"
        "--m\nContent-Type: message/rfc822\nContent-Disposition: attachment\n\nSubject: Inner\n\nhi\n--m--\n");
    CMimeMessage email;
    ASSERT_TRUE(email.LoadFromBytes(message));
    std::vector<ImapMailAttachment> list(3); // replaced, not appended
    ExtractKitAttachments(email, list, clean);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].fileName, CString(L"z.zip"));
    EXPECT_EQ(list[0].data, QByteArray("PK\x03\x04"));
    EXPECT_EQ(list[1].fileName, CString(L"Inner.eml"));
    EXPECT_EQ(list[1].contentType, CString(L"message/rfc822"));
    // The data of an attached message starts with its own headers; those of the part that carries
    // it are not included.
    EXPECT_TRUE(list[1].data.startsWith("Subject: Inner"));
    EXPECT_EQ(list[2].fileName, CString(L"p.png"));
    EXPECT_EQ(list[2].contentId, CString(L"p1"));
    EXPECT_EQ(list[2].isInline, 1);
    EXPECT_EQ(list[2].data, QByteArray("PNG"));

    const ImapMailBody body = GetKitDecodedBody(email);
    EXPECT_EQ(body.text, CString(L"<img src=cid:p1>"));
    EXPECT_EQ(body.format, 1);
}

TEST(Attachments, VerdictDecidesWhatReachesTheCache)
{
    const QByteArray message = "Content-Type: application/x-msdownload; name=run.exe\n\nMZ";
    {
        // The checks could not run: the attachment is kept but blocked.
        const MailServices failing =
            Scanning([](const ImapMailAttachment&, AttachmentScanResult& out, CString& error, bool) {
                // Returning false means that the checks did not finish, which is different from
                // finding something. No verdict is set, so the extraction has to block on the
                // failure itself.
                out = AttachmentScanResult{};
                error = CString(L"No space left on device");
                return false;
            });
        const std::vector<ImapMailAttachment> list = ExtractRaw(message, failing);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].securityBlocked, 1);
        EXPECT_TRUE(
            list[0].securityDetails.q().startsWith(QStringLiteral("Attachment security scan could not complete: ")));
        // The content is kept, because no quarantine copy exists that could replace it.
        EXPECT_EQ(list[0].data, QByteArray("MZ"));
    }
    {
        const MailServices dangerous =
            Scanning([](const ImapMailAttachment&, AttachmentScanResult& out, CString&, bool quarantine) {
                // Extraction asks the scanner to quarantine what it finds; the empty data expected
                // below relies on the file being kept elsewhere.
                EXPECT_TRUE(quarantine);
                out = AttachmentScanResult{};
                out.scanned = 1;
                out.dangerous = 1;
                // Findings reach the user as list lines, so this text is expected below with "- "
                // in front.
                out.AddFinding(CString(L"Executable file type."));
                out.quarantinePath = CString(L"/q/run.exe");
                return true;
            });
        const std::vector<ImapMailAttachment> list = ExtractRaw(message, dangerous);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].securityBlocked, 1);
        // With the verdict "dangerous" the bytes do not enter the attachment; only the path to the
        // quarantined file remains.
        EXPECT_TRUE(list[0].data.isEmpty());
        EXPECT_EQ(list[0].quarantinePath, CString(L"/q/run.exe"));
        EXPECT_EQ(list[0].securityDetails, CString(L"- Executable file type."));
    }
    {
        const MailServices clean = Scanning(MimeTestCleanScan);
        const std::vector<ImapMailAttachment> list = ExtractRaw(message, clean);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].securityBlocked, 0);
        EXPECT_EQ(list[0].data, QByteArray("MZ"));
    }
}

TEST(Nesting, TenThousandLevelsNeitherCrashNorHang)
{
    const MailServices clean = Scanning(MimeTestCleanScan);
    constexpr int depth = 10000;
    QByteArray message;
    // Each round opens a multipart whose first part is the next multipart, so the text at the end
    // lies 10000 levels down. The line ends are already CR LF, and the message skips the usual
    // conversion.
    for (int i = 0; i < depth; ++i)
        message += "Content-Type: multipart/mixed; boundary=\"b" + QByteArray::number(i) + "\"\r\n\r\n--b"
                   + QByteArray::number(i) + "\r\n";
    message += "Content-Type: text/plain\r\n\r\ndeep\r\n";
    // The closing delimiters run from the innermost level outwards, in the reverse of the opening
    // order.
    for (int i = depth - 1; i >= 0; --i)
        message += "--b" + QByteArray::number(i) + "--\r\n";

    ImapMailBody body;
    // The return value is ignored on purpose: past the nesting limit either outcome is fine, as
    // long as the call comes back.
    DecodeRawMimeBody(BytesToRawText(message), body);
    std::vector<ImapMailAttachment> list;
    ExtractRawMimeAttachments(BytesToRawText(message), list, clean);
    CMimeMessage email;
    email.LoadFromBytes(message);
    // Replaces what the raw extraction left in the list, so the check for an empty list below
    // speaks of this call only.
    ExtractKitAttachments(email, list, clean);
    // The parser stops at its nesting limit: deeper levels stay one opaque
    // body, and no attachment is made of them.
    int levels = 0;
    // Follows the first part down from the root. Each level must have exactly one part, or the
    // walk would miss a branch.
    for (const CMimeEntity* e = email.Root(); e && !e->Parts().empty(); e = e->Parts().front().get()) {
        ASSERT_EQ(e->Parts().size(), 1u) << "level " << levels;
        ++levels;
    }
    EXPECT_EQ(levels, CMimeEntity::MaxNestingDepth);
    EXPECT_TRUE(list.empty());

    // Attached messages nest through EmbeddedMessage and not through Parts, so they take another
    // path in the parser and need a check of their own against the same limit.
    QByteArray messages;
    for (int i = 0; i < depth; ++i)
        messages += "Content-Type: message/rfc822\r\n\r\n";
    messages += "Subject: end\r\n\r\nbody";
    email.LoadFromBytes(messages);
    ExtractKitAttachments(email, list, clean);
    int embedded = 0;
    for (const CMimeEntity* e = email.Root(); e && e->EmbeddedMessage(); e = e->EmbeddedMessage())
        ++embedded;
    EXPECT_EQ(embedded, CMimeEntity::MaxNestingDepth);
}

struct RepairCase
{
    const char* name;
    // UTF-16 text, so that a case can hold U+FFFD, the mark a decoder leaves for a byte it could
    // not read.
    const char16_t* in;
    const char16_t* out;
};

class Repairs : public ::testing::TestWithParam<RepairCase>
{
};

TEST_P(Repairs, FixOnlyWhatWasMisdecoded)
{
    EXPECT_EQ(RepairMojibakeText(CString(GetParam().in)), CString(GetParam().out));
}

// U+FFFD becomes an apostrophe where the letters after it complete a contraction or possessive, as
// in don't, we'll or it's, and otherwise a space that merges with blanks beside it. Two marks in a
// row count as one, and the entities &#65533; and &#xFFFD; count as the character, while "#666" or
// a final "#" is left alone. The double-encoded case is a curly apostrophe whose UTF-8 bytes were
// twice read as Windows-1252. "Don t" without a mark stays as it is, since nothing shows that a
// character was lost.
INSTANTIATE_TEST_SUITE_P(
    Texts, Repairs,
    ::testing::Values(RepairCase{"Apostrophe", u"don\uFFFDt", u"don't"},
                      RepairCase{"Well", u"we\uFFFDll go", u"we'll go"},
                      RepairCase{"BetweenLetters", u"A\uFFFDB", u"A B"}, RepairCase{"AtEnd", u"end\uFFFD", u"end "},
                      RepairCase{"Pair", u"it\uFFFD\uFFFDs", u"it's"},
                      RepairCase{"BetweenBlanks", u"a \uFFFD b", u"a b"},
                      RepairCase{"LostApostropheBeforeBlank", u"Don\uFFFD t go", u"Don't go"},
                      RepairCase{"EntityForm", u"I&#65533;m", u"I'm"},
                      RepairCase{"EntityAfterColours", u"<p style=\"color:#666;border:#x\">I&#xFFFD;m</p>",
                                 u"<p style=\"color:#666;border:#x\">I'm</p>"},
                      RepairCase{"HashAtTheEnd", u"issue #", u"issue #"},
                      RepairCase{"DoubleEncodedQuote", u"It\u00C3\u00A2\u00E2\u201A\u00AC\u00E2\u201E\u00A2s", u"It's"},
                      RepairCase{"OrdinaryTextUnchanged", u"visit some place in London town, Don t",
                                 u"visit some place in London town, Don t"},
                      RepairCase{"OrdinaryTextNextToRepairUnchanged", u"visit some \uFFFD thing", u"visit some thing"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Repairs, HeaderRepairFixesPunctuationWithoutContractions)
{
    EXPECT_EQ(RepairMojibakeHeader(CString(u"Bob\u00C3\u00A2\u00E2\u201A\u00AC\u00E2\u201E\u00A2s plan")),
              CString(L"Bob's plan"));
    // In a header the mark only turns into a blank and the run of blanks shrinks to one, so
    // "Don't" is not restored. The entity stays as written, because header text is not HTML.
    EXPECT_EQ(RepairMojibakeHeader(CString(u"Don\uFFFD t  x &#65533;")), CString(L"Don t x &#65533;"));
}
