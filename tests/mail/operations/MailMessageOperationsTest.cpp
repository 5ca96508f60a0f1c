/*
 * Checks the data a copied message puts on the clipboard and the texts built for copying, deleting
 * and moving mail. The clipboard tests compare exact UTF-16 bytes, file names and MIME formats,
 * and use the test root for real files and folders. The remaining tests are tables over pure text
 * functions, and one list of folders from which the move targets are picked.
 */
#include "mail/view/MailMessageOperations.h"

#include "mail/backend/ImapSession.h"

#include "support/ProcessTestSupport.h"
#include "support/TestEnvironment.h"

#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QUrl>

#include <gtest/gtest.h>

namespace {

// Builds the expected bytes by shifting, low byte first, so the result doesn't depend on the byte
// order of the machine. The zero is tested after it has been appended, so the terminator is part
// of the result: u"a" gives 61 00 00 00.
QByteArray Utf16Le(const char16_t* text)
{
    QByteArray out;
    for (const char16_t* p = text;; ++p) {
        out.append(static_cast<char>(*p & 0xFF));
        out.append(static_cast<char>(*p >> 8));
        if (*p == 0)
            break;
    }
    return out;
}

} // namespace

TEST(MailClipboardFormats, MessageRecordBytes)
{
    struct Row
    {
        const char* name;
        int account;
        const char* folder;
        const char* uid;
        CString subject;
        const char16_t* expected; // before its terminating zero
    };
    // Each CR and each LF of a subject turns into one blank before trimming: "\r\nQ3\r\nreport\n"
    // becomes "  Q3  report " and then "Q3  report", with both inner blanks kept. This keeps the
    // record at four lines, as a break in the subject would add one.
    const Row rows[] = {
        {"plain", 3, "INBOX", "42", CString("Q3 report"), u"3\r\nINBOX\r\n42\r\nQ3 report"},
        {"line breaks become blanks, then trimmed", 1, "Work", "7", CString("\r\nQ3\r\nreport\n"),
         u"1\r\nWork\r\n7\r\nQ3  report"},
        {"empty subject", 12, "INBOX.Trash", "1", CString("  "), u"12\r\nINBOX.Trash\r\n1\r\nNo subject"},
        {"beyond Latin-1 in folder and subject", 2, "Entw\u00fcrfe", "9",
         CString(QStringLiteral("\u65e5\u672c \u20ac")), u"2\r\nEntw\u00fcrfe\r\n9\r\n\u65e5\u672c \u20ac"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(BuildImapMessageClipboardBytes(row.account, row.folder, row.uid, row.subject), Utf16Le(row.expected))
            << row.name;
    // Little endian, zero-terminated: "/a" is 2F 00 61 00 00 00.
    EXPECT_EQ(BuildEmlFileClipboardBytes(QStringLiteral("/a")), QByteArray("/\0a\0\0\0", 6));
}

TEST(MailClipboardFormats, FileOnlyWhenItExists)
{
    const QString path = TestFolders::Root() + QStringLiteral("/Q3 report v1.eml");
    // The file doesn't exist yet, so the same call as below must offer the message record alone,
    // without a file format or URLs.
    std::unique_ptr<QMimeData> none = BuildCopiedMessageMimeData(1, "INBOX", "5", "Q3", path);
    EXPECT_TRUE(none->hasFormat(QString::fromLatin1(kCopiedMessageMimeType)));
    EXPECT_FALSE(none->hasFormat(QString::fromLatin1(kCopiedEmlFileMimeType)));
    EXPECT_FALSE(none->hasUrls());

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    std::unique_ptr<QMimeData> both = BuildCopiedMessageMimeData(1, "INBOX", "5", "Q3", path);
    EXPECT_EQ(both->data(QString::fromLatin1(kCopiedEmlFileMimeType)), BuildEmlFileClipboardBytes(path));
    // ASSERT, because the next line reads element 0 and must not run on an empty list.
    ASSERT_EQ(both->urls().size(), 1);
    EXPECT_EQ(both->urls()[0], QUrl::fromLocalFile(path));
    EXPECT_TRUE(both->hasFormat(QStringLiteral("text/uri-list")));
}

TEST(MailClipboardFormats, EmlFileNames)
{
    struct Row
    {
        const char* subject;
        const char* expected;
    };
    // The text after the last dot is replaced like an extension: "Q3 report v1.2" loses "2". A
    // leading dot starts no extension, so ".profile" stays whole. "../../etc/passwd" first becomes
    // ".._.._etc_passwd"; cut at its last dot that leaves ".._.", and ".eml" is added.
    const Row rows[] = {
        {"Q3 report v1.2", "Q3 report v1.eml"},
        {"Q3 report", "Q3 report.eml"},
        {".profile", ".profile.eml"},
        {"  ", "attachment-1.eml"},
        {"../../etc/passwd", ".._..eml"}, // no separator survives; the last dot still cuts
        {"a:b*c?d\"e<f>g|h\\i", "a_b_c_d_e_f_g_h_i.eml"},
        {"tab\there", "tab_here.eml"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(MakeEmlFileName(row.subject), QString::fromUtf8(row.expected)) << row.subject;
}

TEST(MailClipboardFormats, CopiedMessageFoldersArePrivateAndNew)
{
    // Must be set before the first folder is made, since the test expects that folder below the
    // test root.
    CScopedEnvironment tmp("TMPDIR", TestFolders::Root());
    const QString first = CreateCopiedMessageFolder();
    const QString second = CreateCopiedMessageFolder();
    // An empty string would mean that no folder was made, and the checks below would then say
    // nothing.
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    EXPECT_NE(first, second);
    EXPECT_TRUE(first.startsWith(TestFolders::Root()));
    // Qt reports the rights of the owner and those of the current user separately, so both sets
    // appear here. As the comparison is exact, a single right for the group or for others fails
    // it.
    EXPECT_EQ(QFileInfo(first).permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                  | QFileDevice::ReadUser | QFileDevice::WriteUser
                                                  | QFileDevice::ExeUser);
    // A name still ending in the XXXXXX of a template would show that no unique part was filled
    // in.
    EXPECT_FALSE(QFileInfo(first).fileName().endsWith(QStringLiteral("XXXXXX")));
}

TEST(MailCopySummary, HtmlToCopyText)
{
    struct Row
    {
        const char* name;
        const char* html;
        const char* text;
    };
    // "</p><p>" makes one break and not two, breaks before the first text are dropped, and one
    // after the last text stays. Entities are decoded once, and only known ones: "&#39;" remains
    // here, although HtmlToPlainText turns it into an apostrophe.
    const Row rows[] = {
        {"escaped entity stays escaped", "a &amp;lt; b", "a &lt; b"},
        {"entities", "&lt;tag&gt; &quot;q&quot; x&nbsp;y &amp; z", "<tag> \"q\" x y & z"},
        {"block tags break once", "<p>One</p><p>Two</p>", "One\r\nTwo\r\n"},
        {"no break at the start", "<div><br>Hi", "Hi"},
        {"br with attributes and case", "a<BR/>b<Br class=x>c", "a\r\nb\r\nc"},
        {"pre counts as p", "x<pre>y", "x\r\ny"},
        {"other tags vanish", "<b>bold</b> <a href=\"u\">link</a>", "bold link"},
        {"unknown entities stay", "&copy; &#39;", "&copy; &#39;"},
        {"style sheets are no text", "<style>p{color:red}</style><p>Hi</p>", "Hi\r\n"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(HtmlToCopyText(row.html), CString(row.text)) << row.name;
}

TEST(MailCopySummary, HeaderLinesAndBody)
{
    ImapMailBody body;
    body.text = "Hello";
    // An empty field gets no header line, and blanks at the end of a field are trimmed. An empty
    // line parts the headers from the body.
    EXPECT_EQ(BuildCopySummary("Anna <a@x.test>  ", "", "Q3", true, body),
              CString("From: Anna <a@x.test>\r\nSubject: Q3\r\n\r\nHello"));
    // The body still holds "Hello", so the empty result shows that false leaves the body out.
    EXPECT_EQ(BuildCopySummary("", "", "", false, body), CString());
    body.text = "<p>Hi &amp;amp; bye</p>";
    // With format 1 the text is taken as HTML: the tags go and "&amp;amp;" is decoded once to
    // "&amp;". A second decoding would leave a bare "&" and the search below would fail.
    body.format = 1;
    const CString html = BuildCopySummary("", "", "S", true, body);
    EXPECT_EQ(html.Left(12), CString("Subject: S\r\n"));
    // A search instead of an exact comparison leaves the breaks around the paragraph open.
    EXPECT_GE(html.Find(L"Hi &amp; bye"), 0) << html.ToStdString();
}

TEST(MailDeleteSummary, FailureTexts)
{
    struct Row
    {
        const char* name;
        int permanent;
        int moved;
        const char* detail;
        const char* text;
    };
    // The counts decide whether there is a text: with both at zero the detail is ignored.
    // Otherwise a detail that isn't empty follows after a blank line, under its own heading.
    const Row rows[] = {
        {"none", 0, 0, "ignored", ""},
        {"both", 2, 3, "",
         "2 item(s) could not be permanently deleted from Trash, and 3 item(s) could not be moved to Trash."},
        {"permanent with details", 1, 0, "NO [SERVERBUG]",
         "1 item(s) could not be permanently deleted from Trash.\n\nServer details:\nNO [SERVERBUG]"},
        {"moved", 0, 4, "", "4 item(s) could not be moved to Trash."},
    };
    for (const Row& row : rows) {
        MailDeleteOutcome outcome;
        outcome.permanentFailures = row.permanent;
        outcome.moveFailures = row.moved;
        outcome.detail = row.detail;
        EXPECT_EQ(FormatDeleteFailureText(outcome), CString(row.text)) << row.name;
    }
}

TEST(MailMoveDestinations, SelectableOthersOnce)
{
    // INBOX drops out as the current folder, matched without regard to case. " Work " is trimmed
    // and comes first, so "work" is a duplicate of it. Projects can't be selected, yet its child
    // Projects/Binaries can and stays. The order of the list is kept.
    std::vector<ImapMailFolder> folders(6);
    folders[0].name = "INBOX";
    folders[1].name = " Work ";
    folders[2].name = "work";
    folders[3].name = "Projects";
    folders[3].notSelectable = 1;
    folders[4].name = "Projects/Binaries";
    folders[5].name = "Junk";
    EXPECT_EQ(MoveDestinations(folders, "inbox"),
              (std::vector<CString>{CString("Work"), CString("Projects/Binaries"), CString("Junk")}));
}
