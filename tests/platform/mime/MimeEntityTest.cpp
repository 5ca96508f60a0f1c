#include "platform/mime/MimeEntity.h"
#include "platform/mime/MimeTestText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// "Name=value" for each header field, in order, separated by " | ".
std::string DumpHeaders(const CMimeEntity& entity)
{
    std::string out;
    for (const CMimeEntity::HeaderField& field : entity.Headers()) {
        if (!out.empty())
            out += " | ";
        out += field.name.toStdString() + "=" + field.value.toStdString();
    }
    return out;
}

// The tree of an entity: its media type, then its parts in brackets, its
// embedded message in braces, or its raw body in quotes.
std::string DumpTree(const CMimeEntity& entity)
{
    std::string out = entity.MediaType().toStdString();
    if (entity.IsMultipart()) {
        out += " [";
        for (size_t i = 0; i < entity.Parts().size(); ++i)
            out += (i ? " , " : "") + DumpTree(*entity.Parts()[i]);
        out += "]";
    } else if (entity.EmbeddedMessage()) {
        out += " {" + DumpTree(*entity.EmbeddedMessage()) + "}";
    } else {
        out += " \"" + entity.RawBody().toByteArray().toStdString() + "\"";
    }
    return out;
}

struct EntityCase
{
    const char* name;
    QByteArray bytes; // line ends as written; crlf turns every LF into CR LF
    bool crlf;
    const char* headers;
    const char* tree;
};

class MimeEntityParse : public ::testing::TestWithParam<EntityCase>
{
};

TEST_P(MimeEntityParse, ReadsHeadersAndPartsAsAMailReaderWould)
{
    const EntityCase& row = GetParam();
    const std::unique_ptr<CMimeEntity> entity = CMimeEntity::Parse(row.crlf ? Crlf(row.bytes) : row.bytes);
    ASSERT_TRUE(entity);
    EXPECT_EQ(DumpHeaders(*entity), row.headers);
    EXPECT_EQ(DumpTree(*entity), row.tree);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MimeEntityParse,
    ::testing::Values(
        EntityCase{"HeadersThenBody", "Subject: hi\nX-Mailer:  kit \n\nbody\nline two", true,
                   "Subject=hi | X-Mailer=kit", "text/plain \"body\r\nline two\""},
        EntityCase{"NamesKeepTheSpellingTheMessageGivesThem",
                   "SUBJECT: a\nMessage-Id: <1@x>\nMessage-ID: <2@x>\nReceived : by y\nX-Mailer-Version: 2\n\nx", true,
                   "SUBJECT=a | Message-Id=<1@x> | Message-ID=<2@x> | Received=by y | X-Mailer-Version=2",
                   "text/plain \"x\""},
        EntityCase{"BareLineFeedsEndTheHeaderBlockToo", "Subject: hi\n\nbody", false, "Subject=hi",
                   "text/plain \"body\""},
        EntityCase{"FoldedHeaderUnfoldsWithOneBlank", "Subject: one\n   two\n\tthree\nTo: a@b.example\n\nx", true,
                   "Subject=one two three | To=a@b.example", "text/plain \"x\""},
        EntityCase{"FoldedFieldsInARowEachKeepTheirOwnLines",
                   "Subject:\n  two\n\tthree\nDKIM-Signature: v=1;\n a=rsa;\n\n", false,
                   "Subject=two three | DKIM-Signature=v=1; a=rsa;", "text/plain \"\""},
        EntityCase{"ALineThatIsNoHeaderStartsTheBody", "Garbage line\n: no name\nSubject: s\n\nb", true, "",
                   "text/plain \"Garbage line\r\n: no name\r\nSubject: s\r\n\r\nb\""},
        EntityCase{"WithoutAnEmptyLineThereIsNoBody", "Subject: s\nX-A: y", true, "Subject=s | X-A=y",
                   "text/plain \"\""},
        EntityCase{"EmptyInput", "", false, "", "text/plain \"\""},
        EntityCase{"TypeWithoutSubtypeReadsAsPlainText", "Content-Type: text\n\nt", true, "Content-Type=text",
                   "text/plain \"t\""},
        EntityCase{"MultipartSplitsAtItsBoundaries",
                   "Content-Type: multipart/mixed; boundary=\"b1\"\n\npreamble\n--b1\nContent-Type: text/plain\n\n"
                   "one\n--b1\nContent-Type: text/html\n\n<p>two</p>\n--b1--\nepilogue",
                   true, "Content-Type=multipart/mixed; boundary=\"b1\"",
                   "multipart/mixed [text/plain \"one\" , text/html \"<p>two</p>\"]"},
        EntityCase{"PartWithoutHeadersIsPlainText",
                   "Content-Type: multipart/mixed; boundary=b\n\n--b\n\njust text\n--b--", true,
                   "Content-Type=multipart/mixed; boundary=b", "multipart/mixed [text/plain \"just text\"]"},
        EntityCase{"BoundaryMustStartALine", "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nsee x--b here\n--b--",
                   true, "Content-Type=multipart/mixed; boundary=b", "multipart/mixed [text/plain \"see x--b here\"]"},
        EntityCase{"ADelimiterRightAfterAnotherEndsAnEmptyPart",
                   "Content-Type: multipart/mixed; boundary=b\n\n--b\n--b\n\nx --b\n--b--", true,
                   "Content-Type=multipart/mixed; boundary=b",
                   "multipart/mixed [text/plain \"\" , text/plain \"x --b\"]"},
        EntityCase{"ALongerBoundaryIsNotThisOne",
                   "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nkeep\n--bb\nstill\n--b--", true,
                   "Content-Type=multipart/mixed; boundary=b",
                   "multipart/mixed [text/plain \"keep\r\n--bb\r\nstill\"]"},
        EntityCase{"NestedMultipartsKeepTheirOwnBoundaries",
                   "Content-Type: multipart/mixed; boundary=outer\n\n--outer\n"
                   "Content-Type: multipart/alternative; boundary=inner\n\n--inner\nContent-Type: text/plain\n\n"
                   "plain\n--inner\nContent-Type: text/html\n\n<b>html</b>\n--inner--\n--outer\n"
                   "Content-Type: application/pdf\nContent-Transfer-Encoding: base64\n\nJVBERg==\n--outer--",
                   true, "Content-Type=multipart/mixed; boundary=outer",
                   "multipart/mixed [multipart/alternative [text/plain \"plain\" , text/html \"<b>html</b>\"] , "
                   "application/pdf \"JVBERg==\"]"},
        EntityCase{"MissingEndBoundaryKeepsTheLastPart",
                   "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nfirst\n--b\n\ncut short", true,
                   "Content-Type=multipart/mixed; boundary=b",
                   "multipart/mixed [text/plain \"first\" , text/plain \"cut short\"]"},
        EntityCase{"MultipartWithoutBoundaryStaysOneBody", "Content-Type: multipart/mixed\n\n--b\n\nx\n--b--", true,
                   "Content-Type=multipart/mixed", "multipart/mixed \"--b\r\n\r\nx\r\n--b--\""},
        // A boundary declared but never used splits nothing: the body is the
        // sender's text (as Python's email package reads it).
        EntityCase{"MultipartWhoseBoundaryNeverComesIsItsText",
                   "Content-Type: multipart/mixed; boundary=b\n\nonly text", true,
                   "Content-Type=multipart/mixed; boundary=b", "text/plain \"only text\""},
        EntityCase{"EmbeddedMessageIsParsedInside",
                   "Content-Type: message/rfc822\n\nSubject: inner\nContent-Type: text/html\n\n<i>in</i>", true,
                   "Content-Type=message/rfc822", "message/rfc822 {text/html \"<i>in</i>\"}"},
        EntityCase{"DigestPartsDefaultToMessages",
                   "Content-Type: multipart/digest; boundary=d\n\n--d\n\nSubject: one\n\nfirst\n--d--", true,
                   "Content-Type=multipart/digest; boundary=d",
                   "multipart/digest [message/rfc822 {text/plain \"first\"}]"},
        EntityCase{"GarbageBecomesAPlainBody", QByteArray("\x01\xff\xfe garbage\x7f\n\x02\x03"), false, "",
                   "text/plain \"\x01\xff\xfe garbage\x7f\n\x02\x03\""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(MimeEntityNesting, BeyondTheLimitAnEntityStaysAnOpaqueBody)
{
    QByteArray message;
    const int depth = CMimeEntity::MaxNestingDepth + 5;
    for (int i = 0; i < depth; ++i)
        message += "Content-Type: multipart/mixed; boundary=\"b" + QByteArray::number(i) + "\"\r\n\r\n--b"
                   + QByteArray::number(i) + "\r\n";
    message += "Content-Type: text/plain\r\n\r\ndeep\r\n";
    const std::unique_ptr<CMimeEntity> entity = CMimeEntity::Parse(message);
    const CMimeEntity* level = entity.get();
    int levels = 0;
    while (level->IsMultipart() && level->Parts().size() == 1) {
        level = level->Parts()[0].get();
        ++levels;
    }
    EXPECT_EQ(levels, CMimeEntity::MaxNestingDepth);
    EXPECT_FALSE(level->IsMultipart());
    EXPECT_TRUE(level->RawBody().startsWith("--b" + QByteArray::number(CMimeEntity::MaxNestingDepth)));
}

} // namespace

// A header block read alone (as a stored block is): a folded line belongs to
// the last field before it, even past a line that is no field.
TEST(MimeHeaderBlock, FoldedLinesJoinTheLastFieldPastLinesThatAreNoField)
{
    const std::vector<CMimeEntity::HeaderField> fields =
        ParseMimeHeaderBlock("  stray\r\nTo: a\r\nno field here\r\n  b\r\n\tc \r\n  \r\nX-Empty:\r\nX: 1\r\n\t");
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0].name, "To");
    EXPECT_EQ(fields[0].value, "a b c");
    EXPECT_EQ(fields[1].name, "X-Empty");
    EXPECT_TRUE(fields[1].value.isEmpty());
    EXPECT_EQ(fields[2].value, "1");
}
