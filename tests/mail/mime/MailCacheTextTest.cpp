/*
 * Compares two ways of getting the body text that the message cache stores. The usual way decodes
 * the body to text and then prepares it for the cache; the short way hands over the body's bytes
 * directly when they already are that text. Each case runs both on the same parsed message, checks
 * whether the short way was taken, and requires the same stored bytes in the end. Where the short
 * way declines, its result goes through the usual preparation, so a wrong choice shows up as a
 * difference.
 */
#include "mail/backend/ImapMessages.h"
#include "mail/backend/MailMimeDecode.h"
#include "mail/backend/MessageCacheBatch.h"
#include "platform/mime/MimeEntity.h"
#include "mail/mime/MimeTestSupport.h"

#include <gtest/gtest.h>

namespace {

struct CacheTextCase
{
    const char* name;
    QByteArray message;
    bool fromBytes; // the bytes are the cached text as they stand
};

// The default encoding of 8bit leaves the body bytes as written, so a case controls exactly which
// bytes the decoder sees.
QByteArray SinglePart(const QByteArray& contentType, const QByteArray& body, const QByteArray& encoding = "8bit")
{
    return "Subject: t\r\nMIME-Version: 1.0\r\nContent-Type: " + contentType
           + "\r\nContent-Transfer-Encoding: " + encoding + "\r\n\r\n" + body;
}

// The boundary is always "b", so a part must not contain a line starting with "--b", and one
// result cannot be nested in another.
QByteArray Multipart(const QByteArray& subtype, const QList<QByteArray>& parts)
{
    QByteArray out =
        "Subject: t\r\nMIME-Version: 1.0\r\nContent-Type: multipart/" + subtype + "; boundary=\"b\"\r\n\r\n";
    for (const QByteArray& part : parts)
        out += "--b\r\n" + part + "\r\n";
    return out + "--b--\r\n";
}

QByteArray Part(const QByteArray& contentType, const QByteArray& body)
{
    return "Content-Type: " + contentType + "\r\n\r\n" + body;
}

// The text the cache stores for a message decoded the usual way.
QByteArray UsualCacheText(const CMimeEntity& root, int& format)
{
    ImapReceivedMessage usual;
    // A null array means that no body was found, which the test tells apart from an empty text;
    // format then keeps the caller's value.
    if (!DecodeMimeTreeBody(root, usual.body))
        return QByteArray();
    format = usual.body.format;
    PrepareReceivedMessageForCache(usual);
    return usual.cacheBodyText;
}

} // namespace

// A body bound for the cache is taken from its bytes only where that gives
// the very text the usual decoding, repair and trimming would store.
TEST(MailCacheText, BytesStandForTheTextOnlyWhereTheyAreIt)
{
    // The literal is split after \x9F because the following "e" is a hex digit and would be read
    // as part of the escape.
    const QByteArray utf8Html = "<p>Gr\xC3\xBC\xC3\x9F"
                                "e, caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80</p>";
    // The false cases include bytes that are not valid UTF-8, such as the overlong C0 AF, and
    // valid text that the usual way may change, such as a replacement character or a no-break
    // space at the edge. A letter beyond ASCII at the edge does not count against the bytes, and
    // neither does a noncharacter inside the text.
    const CacheTextCase cases[] = {
        {"ASCII plain", SinglePart("text/plain; charset=us-ascii", "Hello there.\r\n"), true},
        {"no charset", SinglePart("text/plain", "Hello there."), true},
        {"UTF-8 HTML", SinglePart("text/html; charset=utf-8", utf8Html), true},
        {"blanks around", SinglePart("text/plain; charset=utf-8", " \t\r\n Hi \xC3\xA9t\xC3\xA9 ok \r\n\r\n"), true},
        {"quoted-printable", SinglePart("text/plain; charset=UTF-8", "caf=C3=A9 =\r\nand more", "quoted-printable"),
         true},
        {"alternative takes the HTML",
         Multipart("alternative", {Part("text/plain; charset=utf-8", "plain"),
                                   Part("text/html; charset=utf-8", "<b>html \xC3\xA9</b>")}),
         true},
        {"text beside an attachment",
         Multipart("mixed", {Part("text/plain; charset=utf-8", "Note \xC3\xA9."),
                             "Content-Type: application/pdf\r\nContent-Disposition: attachment; "
                             "filename=\"a.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0="}),
         true},
        {"a no-break space at the start", SinglePart("text/plain; charset=utf-8", "\xC2\xA0Hi"), false},
        {"an ideographic space at the end", SinglePart("text/plain; charset=utf-8", "Hi\xE3\x80\x80 "), false},
        {"letters beyond ASCII at both ends",
         SinglePart("text/plain; charset=utf-8", " \xC3\xA9t\xC3\xA9 caf\xC3\xA9\r\n"), true},
        {"an emoji at the end", SinglePart("text/plain; charset=utf-8", "Thanks \xF0\x9F\x98\x80"), true},
        {"Latin-1", SinglePart("text/plain; charset=iso-8859-1", "caf\xE9 ok"), false},
        {"labelled UTF-8 but not", SinglePart("text/plain; charset=utf-8", "caf\xE9 ok"), false},
        {"overlong form", SinglePart("text/plain; charset=utf-8", "a \xC0\xAF b"), false},
        {"encoded surrogate", SinglePart("text/plain; charset=utf-8", "a \xED\xA0\x80 b"), false},
        {"noncharacter", SinglePart("text/plain; charset=utf-8", "a \xEF\xBF\xBE b"), true},
        {"byte-order mark", SinglePart("text/plain; charset=utf-8", "\xEF\xBB\xBFHello"), false},
        {"replacement character", SinglePart("text/plain; charset=utf-8", "don\xEF\xBF\xBDt stop"), false},
        {"double-encoded punctuation", SinglePart("text/plain; charset=utf-8", "it\xC3\x83\xC2\xA2s fine"), false},
        {"replacement entity", SinglePart("text/html; charset=utf-8", "<p>don&#65533;t</p>"), false},
        {"HTML naming another charset",
         SinglePart("text/html; charset=utf-8", "<meta charset=\"iso-8859-1\"><p>caf\xE9 ok</p>"), false},
        {"two inline sections",
         Multipart("mixed", {Part("text/plain; charset=utf-8", "one"), Part("text/plain; charset=utf-8", "two")}),
         false},
        {"only blanks", SinglePart("text/plain; charset=utf-8", " \r\n\t "), false},
    };
    for (const CacheTextCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<CMimeEntity> root = CMimeEntity::Parse(MimeTestCrlf(c.message));
        int usualFormat = -1;
        const QByteArray usual = UsualCacheText(*root, usualFormat);

        ImapReceivedMessage fast;
        const bool decoded = DecodeMimeTreeBodyForCache(*root, fast.body, fast.cacheBodyText);
        // Both ways must agree on whether there is a body at all; without one there is nothing
        // further to compare.
        ASSERT_EQ(decoded, !usual.isNull());
        if (!decoded)
            continue;
        // Has to be checked before the preparation below fills in the cache text.
        EXPECT_EQ(!fast.cacheBodyText.isNull(), c.fromBytes);
        // When the bytes are taken, the decoded text stays empty; otherwise it is filled and the
        // cache text is null.
        EXPECT_EQ(fast.body.text.IsEmpty(), c.fromBytes);
        EXPECT_EQ(fast.body.format, usualFormat);
        if (fast.cacheBodyText.isNull())
            PrepareReceivedMessageForCache(fast);
        EXPECT_EQ(fast.cacheBodyText, usual);
    }
}
