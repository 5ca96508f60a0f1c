/*
 * Exercises the building of an outgoing mail from its form fields, together with the helpers for
 * reply threads, recipient lists and HTML preparation. Most builder tests fill an
 * OutgoingMailMessage, let BuildKitEmail turn it into a CMimeMessage, render that with ToBytes and
 * parse the bytes again with a second CMimeMessage. Checks on the bytes show what leaves the
 * program, while checks on the parsed copy show what a receiver reads. The log passed to
 * BuildKitEmail carries the reason of a failure and is compared as a whole. The remaining tests
 * call the helpers directly with small inputs.
 */
#include "mail/backend/MailMime.h"
#include "mail/security/AttachmentSecurity.h"
#include "mail/window/MailReply.h"
#include "platform/mime/MimeEntity.h"
#include "platform/mime/MimeMessage.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace {

// 1x1 PNG and a few JPEG bytes, as data: URIs.
const char* kPng = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
const char* kJpeg = "/9j/4AAQSkZJRgABAQ==";

// Gives the lines of the top header block only, so a match cannot come from body text. The split
// is at LF, which leaves a trailing CR on lines that had one; compare with startsWith, not for
// equality.
QList<QByteArray> HeaderLines(const QByteArray& bytes)
{
    QByteArray headers;
    QByteArray body;
    SplitMimeHeaderBlock(bytes, headers, body);
    return headers.split('\n');
}

// Searches the whole rendering, including part headers and body lines, and ignores case. A false
// result is therefore stronger than "no such header", while a true one does not prove that the
// line stands in the top header block.
bool HasHeaderLineStarting(const QByteArray& bytes, const QByteArray& prefix)
{
    for (const QByteArray& line : bytes.split('\n')) {
        if (line.toLower().startsWith(prefix.toLower()))
            return true;
    }
    return false;
}

} // namespace

TEST(BuildKitEmail, RoundTripsHeadersBodiesPicturesAndFiles)
{
    const QString filePath = TestFolders::Root() + QStringLiteral("/report.txt");
    // The builder gets a path and reads the content from disk, so the file has to exist before the
    // call. Its name on disk differs from the name given below, which shows which of the two the
    // receiver sees.
    WriteFileBytes(filePath, "file bytes");

    OutgoingMailMessage message;
    message.from = CString(L"\"Doe, Jane\" <jane@example.org>");
    // The comma inside the quotes belongs to the name and the semicolon separates two recipients.
    // The parsed To header further down has a comma in place of that semicolon, with the quotes
    // kept.
    message.to = CString(L"\"Last, First\" <first@example.com>; plain@example.com");
    message.cc = CString(L"Zoë Čapek <zoe@example.cz>");
    message.bcc = CString(L"hidden@example.net");
    message.subject = CString(L"Grüße – 日本語 and a long enough subject to need more than one encoded word here");
    // One picture has its src in double quotes and the other in single quotes, because the
    // rewriting to cid: links has to find both forms.
    message.body = CString(L"<html><body><p>Pictures</p><img src=\"data:image/png;base64,") + CString(kPng)
                   + L"\"><img src='data:image/jpeg;base64," + CString(kJpeg) + L"'></body></html>";
    message.attachments.push_back({CString(filePath), CString(L"Renamed é.txt"), CString(L"")});

    CMimeMessage built;
    CString log;
    ASSERT_TRUE(BuildKitEmail(message, built, log)) << log.ToStdString();
    const QByteArray bytes = built.ToBytes();

    EXPECT_FALSE(HasHeaderLineStarting(bytes, "Bcc:"));
    EXPECT_FALSE(bytes.contains("hidden@example.net"));
    EXPECT_TRUE(HasHeaderLineStarting(bytes, "Date: "));
    EXPECT_TRUE(HasHeaderLineStarting(bytes, "Message-ID: <"));
    // Blind recipients stay on the built object, where sending can still find them, although the
    // bytes checked above don't mention them.
    ASSERT_EQ(built.Bcc().size(), 1u);
    EXPECT_EQ(built.Bcc()[0].address, CString(L"hidden@example.net"));
    // Mail lines may have 998 characters before the CR LF. Splitting at LF leaves the CR in place,
    // so the longest permitted line counts 999 here and passes the limit of 1000.
    for (const QByteArray& line : bytes.split('\n'))
        EXPECT_LE(line.size(), 1000);

    CMimeMessage parsed;
    ASSERT_TRUE(parsed.LoadFromBytes(bytes));
    EXPECT_EQ(parsed.Subject(), message.subject);
    EXPECT_EQ(parsed.Root()->Header("From"), CString(L"\"Doe, Jane\" <jane@example.org>"));
    EXPECT_EQ(parsed.Root()->Header("To"), CString(L"\"Last, First\" <first@example.com>, plain@example.com"));
    EXPECT_EQ(parsed.Root()->Header("Cc"), CString(L"Zoë Čapek <zoe@example.cz>"));
    EXPECT_TRUE(parsed.Root()->RawHeader("Message-ID").endsWith("@example.org>"));

    const CString html = parsed.HtmlBody();
    // Both quote styles are counted, so the sum is 2 whichever quotes the rewriting leaves around
    // a link.
    EXPECT_EQ(html.q().count(QStringLiteral("src=\"cid:")) + html.q().count(QStringLiteral("src='cid:")), 2);
    EXPECT_FALSE(html.q().contains(QStringLiteral("data:image")));
    EXPECT_EQ(parsed.PlainTextBody(), CString(L"Pictures"));

    ASSERT_EQ(parsed.NumRelatedItems(), 2);
    // Pictures are numbered from 1 in the order of the body, and the extension follows the media
    // type: image/png gives .png, image/jpeg gives .jpg.
    EXPECT_EQ(parsed.RelatedItem(0).FileName(), CString(L"tavmora-inline-image-1.png"));
    EXPECT_EQ(parsed.RelatedItem(0).MediaType(), QByteArray("image/png"));
    EXPECT_EQ(parsed.RelatedItem(1).FileName(), CString(L"tavmora-inline-image-2.jpg"));
    EXPECT_EQ(parsed.RelatedItem(1).DecodedBody(), QByteArray::fromBase64(kJpeg));
    // The link must hold exactly the Content-ID of the part, otherwise a reader cannot match the
    // picture to its place in the body.
    EXPECT_TRUE(html.q().contains(QStringLiteral("cid:") + parsed.RelatedItem(0).ContentId().q()));

    ASSERT_EQ(parsed.NumAttachments(), 1);
    EXPECT_EQ(parsed.Attachment(0).FileName(), CString(L"Renamed é.txt"));
    EXPECT_EQ(parsed.Attachment(0).Disposition(), QByteArray("attachment"));
    EXPECT_EQ(parsed.Attachment(0).DecodedBody(), QByteArray("file bytes"));
}

TEST(BuildKitEmail, LineBreaksInSubjectOrNamesNeverMakeHeaders)
{
    OutgoingMailMessage message;
    message.from = CString(L"me@example.org");
    // The line break sits inside a quoted name, where a list splitter leaves it alone, so the
    // header writer is what has to neutralise it.
    message.to = CString(L"\"Eve\r\nBcc: spy@evil.test\" <eve@example.com>");
    message.subject = CString(L"Hello\r\nBcc: spy@evil.test\r\n\r\nInjected body");
    message.body = CString(L"text");
    CMimeMessage built;
    CString log;
    ASSERT_TRUE(BuildKitEmail(message, built, log));
    const QByteArray bytes = built.ToBytes();
    for (const QByteArray& line : HeaderLines(bytes)) {
        EXPECT_FALSE(line.toLower().startsWith("bcc:")) << line.constData();
    }
    CMimeMessage parsed;
    parsed.LoadFromBytes(bytes);
    EXPECT_FALSE(parsed.Root()->HasHeader("Bcc"));
    EXPECT_FALSE(parsed.Subject().q().contains(QLatin1Char('\n')));
    EXPECT_TRUE(parsed.Subject().q().startsWith(QStringLiteral("Hello")));
    // The subject contains an empty line, which would end the header block if written as it is.
    // The rest of the subject would then show up as the body instead of "text".
    EXPECT_EQ(parsed.PlainTextBody(), CString(L"text"));
}

// A reply names its thread; only message ids get into the two headers, so a
// stored text with line breaks never makes a header of its own.
TEST(BuildKitEmail, ThreadHeadersCarryOnlyMessageIds)
{
    OutgoingMailMessage message;
    message.from = CString(L"me@example.org");
    message.to = CString(L"ann@example.com");
    message.subject = CString(L"RE: Plans");
    message.body = CString(L"text");
    message.inReplyTo = CString(L"<b@example.com>\r\nBcc: spy@evil.test");
    message.references = CString(L"<a@example.com> junk <b@example.com> <a@example.com>");
    CMimeMessage built;
    CString log;
    ASSERT_TRUE(BuildKitEmail(message, built, log));
    const QByteArray bytes = built.ToBytes();
    // The line ends on both sides of the search text make it match a complete header line, so
    // nothing may follow the id.
    EXPECT_TRUE(bytes.contains("\r\nIn-Reply-To: <b@example.com>\r\n")) << bytes.constData();
    EXPECT_TRUE(bytes.contains("\r\nReferences: <a@example.com>\r\n <b@example.com>\r\n")) << bytes.constData();
    EXPECT_FALSE(HasHeaderLineStarting(bytes, "bcc:"));
    CMimeMessage parsed;
    parsed.LoadFromBytes(bytes);
    EXPECT_EQ(parsed.Root()->RawHeader("In-Reply-To"), QByteArray("<b@example.com>"));

    // A message that answers nothing has neither header.
    message.inReplyTo.Empty();
    message.references.Empty();
    CMimeMessage fresh;
    ASSERT_TRUE(BuildKitEmail(message, fresh, log));
    EXPECT_FALSE(HasHeaderLineStarting(fresh.ToBytes(), "in-reply-to:"));
    EXPECT_FALSE(HasHeaderLineStarting(fresh.ToBytes(), "references:"));
}

// What a reply says of its thread, from the answered message's headers.
TEST(ReplyThread, FollowsTheAnsweredMessage)
{
    struct Row
    {
        const char* name;
        const wchar_t* messageId;
        const wchar_t* inReplyTo;
        const wchar_t* references;
        MailReplyThread expected;
    };
    // The first expected value is the answered message's own id, trimmed; the second is the chain
    // with that id appended. "thread" turns <r@x> <q@x> into <r@x> <q@x> <p@x>. With empty
    // references the In-Reply-To value starts the chain, but only if it holds nothing besides the
    // id. Without a message id the result stays empty, even though the other two fields are
    // filled.
    const Row rows[] = {
        {"first answer", L"<p@x>", L"", L"", {CString(L"<p@x>"), CString(L"<p@x>")}},
        {"thread", L" <p@x> ", L"<q@x>", L"<r@x> <q@x>", {CString(L"<p@x>"), CString(L"<r@x> <q@x> <p@x>")}},
        {"in-reply-to only", L"<p@x>", L"<q@x>", L"", {CString(L"<p@x>"), CString(L"<q@x> <p@x>")}},
        {"in-reply-to with words", L"<p@x>", L"<q@x> (Anna's note)", L"", {CString(L"<p@x>"), CString(L"<p@x>")}},
        {"no id", L"", L"<q@x>", L"<r@x>", {}},
    };
    for (const Row& row : rows) {
        MailReplySource source;
        source.messageId = CString(row.messageId);
        source.inReplyTo = CString(row.inReplyTo);
        source.references = CString(row.references);
        EXPECT_EQ(BuildReplyThread(source), row.expected) << row.name;
    }
}

TEST(BuildKitEmail, PlainTextBodyIsEscapedIntoTheFixedWrapper)
{
    OutgoingMailMessage message;
    message.from = CString(L"me@example.org");
    message.to = CString(L"you@example.org");
    message.subject = CString(L"Plain");
    // A lone "<" does not make the body count as HTML: it is escaped to &lt; and the line break
    // becomes <br>.
    message.body = CString(L"a < b\r\nsecond line");
    CMimeMessage built;
    CString log;
    ASSERT_TRUE(BuildKitEmail(message, built, log));
    CMimeMessage parsed;
    parsed.LoadFromBytes(built.ToBytes());
    EXPECT_EQ(parsed.HtmlBody(),
              CString(L"<!doctype html><html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                      L"charset=utf-8\"></head><body>a &lt; b<br>second line</body></html>"));
    // The wire carries CR LF line ends.
    EXPECT_EQ(parsed.PlainTextBody(), CString(L"a < b\r\nsecond line"));
}

TEST(BuildKitEmail, FailuresAreLogged)
{
    CString log;
    {
        OutgoingMailMessage message;
        // The asterisks are not base64, so the picture cannot be decoded and the whole build fails
        // instead of sending a mail without it.
        message.body = CString(L"<html><img src=\"data:image/png;base64,***\"></html>");
        CMimeMessage built;
        EXPECT_FALSE(BuildKitEmail(message, built, log));
        EXPECT_EQ(log, CString(L"Could not decode an embedded image in the message body.\r\n"));
    }
    {
        OutgoingMailMessage message;
        message.body = CString(L"x");
        message.attachments.push_back({CString(L"/no/such/file.bin"), CString(L"f.bin"), CString(L"")});
        CMimeMessage built;
        // Both blocks share the log, and the comparison below covers its entire text, so the
        // message of the first failure has to go.
        log.Empty();
        EXPECT_FALSE(BuildKitEmail(message, built, log));
        EXPECT_EQ(log, CString(L"Could not attach /no/such/file.bin.\r\n"));
    }
}

TEST(AddressLists, QuotedCommasStayInsideOneRecipient)
{
    using Pair = std::pair<CString, CString>;
    // Semicolons and commas both separate, the empty entry in "; ;" yields no recipient, and an
    // address without a name gets an empty first value.
    EXPECT_EQ(SplitAddressList(CString(L"\"Last, First\" <a@b.c>, d@e.f; ;Team <t@x.y>")),
              (std::vector<Pair>{{CString(L"Last, First"), CString(L"a@b.c")},
                                 {CString(L""), CString(L"d@e.f")},
                                 {CString(L"Team"), CString(L"t@x.y")}}));
    // Without quotes a comma separates, as RFC 5322 reads it.
    EXPECT_EQ(SplitAddressList(CString(L"Team, Support <s@x.y>")),
              (std::vector<Pair>{{CString(L""), CString(L"Team")}, {CString(L"Support"), CString(L"s@x.y")}}));
    // An unbalanced quote does not swallow the rest of the list.
    EXPECT_EQ(SplitAddressList(CString(L"\"Broken <a@b.c>, d@e.f")).size(), 2u);
}

TEST(OutgoingHtml, MetaCharsetAndPlainTextConversion)
{
    // The tag goes directly after <head>, ahead of the title, so the charset is declared before
    // any text that depends on it.
    EXPECT_EQ(EnsureUtf8MetaCharset(CString(L"<html><head><title>t</title></head></html>")),
              CString(L"<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                      L"charset=utf-8\"><title>t</title></head></html>"));
    // A fragment without an <html> element is returned unchanged.
    EXPECT_EQ(EnsureUtf8MetaCharset(CString(L"<p>x</p>")), CString(L"<p>x</p>"));
    // Three repairs in one pass: of two doctypes the second remains, the U+FEFF mark is removed
    // from the text, and a missing head is created to hold the charset.
    EXPECT_EQ(PrepareOutgoingHtml(CString(L"<!doctype html><!DOCTYPE html><html><body>\uFEFFx</body></html>")),
              CString(L"<!DOCTYPE html><html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                      L"charset=utf-8\"></head><body>x</body></html>"));
    // The boundary between div and p gives an empty line, <br/> a single LF, and the break at the
    // end is trimmed.
    EXPECT_EQ(HtmlToPlainText(CString(L"<div>a&amp;b</div><p>c&nbsp;d<br/>e\r\n</p>")), CString(L"a&b\n\nc d\ne"));
    EXPECT_EQ(ImageExtensionForType(CString(L"IMAGE/JPEG")), CString(L".jpg"));
    // A type without an extension of its own falls back to .png.
    EXPECT_EQ(ImageExtensionForType(CString(L"image/svg+xml")), CString(L".png"));
}
