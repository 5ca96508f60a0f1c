/*
 * Covers the steps between a received message and what the reader sees or saves: building the
 * document for plain text, blocking remote pictures, describing attachments by size and type, and
 * writing one to disk. The HTML tests look for fragments of the result, so markup around them can
 * change freely. The file test works in the test root folder and builds on its own earlier steps,
 * so their order matters.
 */
#include "mail/window/MailReading.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace {

TEST(ReadDocumentTest, PlainTextIsEscapedAndPreformatted)
{
    const CString html = BuildReadHtml("a <script>x</script> & www.example.test", false);
    EXPECT_NE(html.Find(L"<pre>a &lt;script&gt;x&lt;/script&gt; &amp; <a href=\"http://www.example.test\">"), -1);
    EXPECT_EQ(html.Find(L"<script>"), -1);
}

TEST(ReadDocumentTest, RemotePicturesAreBlockedWithoutANoticeInTheDocument)
{
    bool blocked = false;
    const CString html = BlockRemotePictures(
        "<html><head></head><body><img src=\"https://p.example/a.png\"><IMG alt='logo' SRC=http://p.example/b.png>"
        "<img src=\"data:image/png;base64,AAAA\"><img data-src=\"https://p.example/c.png\" "
        "src=\"https://p.example/d.png\"></body></html>",
        blocked);
    EXPECT_TRUE(blocked);
    EXPECT_EQ(html.Find(L"p.example/a.png"), -1);
    EXPECT_EQ(html.Find(L"p.example/b.png"), -1);
    EXPECT_NE(html.Find(L"<img src=\"about:blank\" alt=\"Remote picture blocked\">"), -1);
    // This picture already has an alt text, so it is kept, along with the letter case and the
    // unquoted style of the tag. The one before had none and gets a replacement text.
    EXPECT_NE(html.Find(L"<IMG alt='logo' SRC=about:blank>"), -1);
    EXPECT_NE(html.Find(L"data:image/png;base64,AAAA"), -1);
    // Only the src attribute counts, not one that merely ends in "src".
    EXPECT_NE(html.Find(L"data-src=\"https://p.example/c.png\" src=\"about:blank\""), -1);
    EXPECT_EQ(html.Find(L"p.example/d.png"), -1);
    // The window's own bar offers the download; the document carries no
    // notice and no command link.
    EXPECT_EQ(html.Find(L"tavmora-mail:"), -1);

    // Starts as true, and the flag above as false, so both calls prove that the function sets it
    // in either case.
    bool none = true;
    const CString untouched = BlockRemotePictures("<p>no pictures</p>", none);
    EXPECT_FALSE(none);
    EXPECT_EQ(untouched, CString("<p>no pictures</p>"));
}

TEST(AttachmentTextTest, SizesAndTypes)
{
    const struct
    {
        std::uint64_t bytes;
        const char* text;
    } sizes[] = {{0, "0 bytes"}, {1023, "1023 bytes"}, {1024, "1.0 KB"}, {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}};
    // The unit follows from the byte count before rounding: 1048575 is one byte short of a
    // megabyte, so it stays in KB, and 1023.999 rounds to 1024.0.
    for (const auto& row : sizes)
        EXPECT_EQ(FormatAttachmentSize(row.bytes), CString(row.text)) << row.bytes;
    const struct
    {
        const char* name;
        const char* type;
    } types[] = {{"a.TXT", "text/plain"},
                 {"x.tar.gz", "application/octet-stream"},
                 {"m.eml", "message/rfc822"},
                 {"p.JPeG", "image/jpeg"},
                 {"noextension", "application/octet-stream"},
                 {"r.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"}};
    // The last extension decides, in any letter case; an unknown or absent one falls back to the
    // generic binary type.
    for (const auto& row : types)
        EXPECT_EQ(GetAttachmentContentType(row.name), CString(row.type)) << row.name;
}

TEST(WriteAttachmentFileTest, WritesANewOwnerOnlyFileAndRefusesBlockedOrExistingOnes)
{
    const QString folder = TestFolders::Root();
    ImapMailAttachment attachment;
    attachment.fileName = "a.txt";
    attachment.data = "hello";
    const CString path = CString(QDir(folder).filePath("a.txt"));
    CString error;
    ASSERT_TRUE(WriteAttachmentFile(attachment, path, error)) << error.ToStdString();
    QFile written(path.q());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("hello"));
    const QFileDevice::Permissions mode = QFileInfo(path.q()).permissions();
    // The mask is zero only when all three bits are clear: no reading by group or others, and no
    // execution by the owner.
    EXPECT_FALSE(mode & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::ExeOwner));

    // An existing file (or a link planted in its place) is never written through.
    attachment.data = "other";
    EXPECT_FALSE(WriteAttachmentFile(attachment, path, error));
    QFile again(path.q());
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), QByteArray("hello"));

    // Aimed at a path that does not exist yet, so the refusal has to come from the block and not
    // from an existing file.
    ImapMailAttachment blocked = attachment;
    blocked.securityBlocked = 1;
    blocked.securityDetails = "Found Eicar-Signature.";
    const CString other = CString(QDir(folder).filePath("b.txt"));
    EXPECT_FALSE(WriteAttachmentFile(blocked, other, error));
    EXPECT_EQ(error, CString("Found Eicar-Signature."));
    EXPECT_FALSE(QFile::exists(other.q()));
    // With no details from the scan, a general message must take their place, so the user still
    // gets a reason.
    blocked.securityDetails.Empty();
    EXPECT_FALSE(WriteAttachmentFile(blocked, other, error));
    EXPECT_EQ(error, CString("Tavmora blocked this attachment during its security scan."));
}

} // namespace
