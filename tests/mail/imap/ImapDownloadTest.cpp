/*
 * Delivers raw MIME messages to a private Dovecot mailbox and checks that downloading, previewing,
 * receiving and appending give back the right bodies, attachments and log lines. Each test has a
 * user of its own, so UIDs start at 1 and follow the order of delivery. Most of the tests share
 * one newsletter with nested parts and one helper that states how its attachments must arrive. A
 * recording scanner is plugged into the fixture's services, so attachments pass through it on
 * their way to the result. It has to stay alive for as long as those services are used.
 */
#include "DovecotImapTest.h"

#include "mail/backend/ImapMessages.h"
#include "mail/backend/MailMime.h"
#include "mail/security/AttachmentSecurity.h"
#include "support/TestEnvironment.h"

#include <map>
#include <mutex>
#include <set>

namespace {

const QByteArray kPicture =
    QByteArray::fromHex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                        "1f15c4890000000d49444154789c6360000002000001e221bc330000000049454e44ae426082");
const QByteArray kPdf = "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n";
const QByteArray kTool = "MZ\x90\x00 pretend program";

// An HTML newsletter: a text and an HTML alternative, the HTML's picture as
// a related part, a PDF and a program attached.
QByteArray NewsletterMessage()
{
    // The HTML part is quoted-printable, so =3D stands for an equals sign and =C3=BC=C3=9F for the
    // UTF-8 bytes of "üß". The decoded text therefore has "Grüße" and a plain src="cid:..." link.
    // That link names the picture's Content-ID without its angle brackets.
    return "From: News <news@example.test>\r\nTo: r@example.test\r\nSubject: Newsletter\r\n"
           "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"mixed\"\r\n\r\n"
           "--mixed\r\nContent-Type: multipart/related; boundary=\"rel\"\r\n\r\n"
           "--rel\r\nContent-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
           "--alt\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nGreetings in plain text\r\n"
           "--alt\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
           "<html><body><p>Gr=C3=BC=C3=9Fe</p><img src=3D\"cid:logo@example.test\"></body></html>\r\n"
           "--alt--\r\n"
           "--rel\r\nContent-Type: image/png\r\nContent-ID: <logo@example.test>\r\n"
           "Content-Disposition: inline\r\nContent-Transfer-Encoding: base64\r\n\r\n"
           + kPicture.toBase64()
           + "\r\n--rel--\r\n"
             "--mixed\r\nContent-Type: application/pdf; name=\"Invoice.pdf\"\r\n"
             "Content-Disposition: attachment; filename=\"Invoice.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
           + kPdf.toBase64()
           + "\r\n"
             "--mixed\r\nContent-Type: application/octet-stream\r\n"
             "Content-Disposition: attachment; filename=\"tool.exe\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
           + kTool.toBase64() + "\r\n--mixed--\r\n";
}

// The attachment checks of these tests: they remember what they saw and
// judge programs dangerous, as the real checks do by extension.
class RecordingScanner
{
public:
    // Becomes the attachment checks of the services (for as long as it lives).
    explicit RecordingScanner(MailServices& services)
    {
        // The function keeps a pointer to this object, so the scanner must outlive every download
        // that uses these services. The result is reset for each call, so no verdict carries over
        // from one attachment to the next.
        services.attachmentScanner = [this](const ImapMailAttachment& a, AttachmentScanResult& out, CString&,
                                            bool quarantine) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_seen.push_back(a.fileName);
            out = AttachmentScanResult{};
            out.scanned = 1;
            // The verdict depends only on the end of the file name and not on the bytes.
            // "tool.exe" is dangerous, "Invoice.pdf" is not.
            if (a.fileName.q().endsWith(".exe")) {
                out.dangerous = 1;
                out.AddFinding("Programs are blocked.");
                // The path is filled in only when the caller asks for quarantine. Finding it on
                // the attachment later shows that the download did ask.
                if (quarantine)
                    out.quarantinePath = "/quarantine/tool.exe";
            }
            // True says that the scan itself worked. The verdict on the attachment is in the
            // result.
            return true;
        };
    }
    // Returns a copy made under the lock, so a test can read it without holding the mutex.
    std::vector<CString> Seen()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

private:
    std::mutex m_mutex; // guards m_seen (downloads may scan on any thread)
    std::vector<CString> m_seen;
};

// Makes the checks independent of the order of the attachments. Two with the same name would fall
// together into one entry, so callers also check the size of the list itself.
std::map<CString, ImapMailAttachment> ByName(const std::vector<ImapMailAttachment>& list)
{
    std::map<CString, ImapMailAttachment> out;
    for (const ImapMailAttachment& a : list)
        out[a.fileName] = a;
    return out;
}

class ImapDownloadTest : public DovecotImapTest
{
protected:
    // The three attachments of the newsletter as the download must deliver them.
    static void ExpectNewsletterAttachments(const std::vector<ImapMailAttachment>& attachments)
    {
        // The size is checked on the list because the map below would hide a duplicate name.
        ASSERT_EQ(attachments.size(), 3u);
        auto named = ByName(attachments);
        // The count comes first, since looking up a missing name with [] would add an empty
        // attachment and blur the failure.
        ASSERT_EQ(named.count("Invoice.pdf"), 1u);
        EXPECT_EQ(named["Invoice.pdf"].contentType, "application/pdf");
        EXPECT_EQ(named["Invoice.pdf"].data, kPdf);
        EXPECT_EQ(named["Invoice.pdf"].isInline, 0);
        EXPECT_EQ(named["Invoice.pdf"].securityBlocked, 0);

        ASSERT_EQ(named.count("tool.exe"), 1u);
        // A blocked attachment stays in the list with its name and its quarantine path, but
        // without its bytes.
        EXPECT_EQ(named["tool.exe"].securityBlocked, 1);
        EXPECT_TRUE(named["tool.exe"].data.isEmpty()) << "a dangerous attachment's bytes never reach the cache";
        EXPECT_EQ(named["tool.exe"].quarantinePath, "/quarantine/tool.exe");

        // The picture has no name of its own: it is numbered.
        const auto picture = std::find_if(attachments.begin(), attachments.end(),
                                          [](const ImapMailAttachment& a) { return a.contentType == "image/png"; });
        // Must be an ASSERT, because the iterator is dereferenced right after it.
        ASSERT_NE(picture, attachments.end());
        // The Content-ID comes back without its angle brackets, in the form that the cid: link in
        // the HTML uses.
        EXPECT_EQ(picture->contentId, "logo@example.test");
        EXPECT_EQ(picture->isInline, 1);
        EXPECT_EQ(picture->data, kPicture);
        EXPECT_TRUE(picture->fileName.q().startsWith("attachment-")) << picture->fileName.ToStdString();
    }
};

// Fetches the same newsletter in three ways, complete, attachments only and in a batch, and
// expects the same attachments each time.
TEST_F(ImapDownloadTest, AnHtmlMessageComesBackWithItsBodyPictureAndFilesEachJudged)
{
    RecordingScanner scanner(m_services);
    ASSERT_TRUE(Dovecot().Deliver(m_user, "INBOX", NewsletterMessage()));
    ImapMailBody body;
    std::vector<ImapMailAttachment> attachments;
    CString log;
    ASSERT_TRUE(ImapDownloadMessage(Settings(), Password(), "INBOX", "1", body, attachments, log, Services()))
        << log.ToStdString();
    // Format 1 stands for HTML and 0 for plain text. The newsletter has both alternatives, and the
    // HTML one must win.
    EXPECT_EQ(body.format, 1);
    EXPECT_EQ(body.text,
              CString(QString::fromUtf8("<html><body><p>Grüße</p><img src=\"cid:logo@example.test\"></body></html>")));
    EXPECT_TRUE(log.q().contains("Message body decoded from raw MIME as HTML.")) << log.ToStdString();
    ExpectNewsletterAttachments(attachments);
    const std::vector<CString> seen = scanner.Seen();
    // The set shows that three different attachments were checked, and the size of the list below
    // shows that none was checked twice.
    EXPECT_EQ(std::set<CString>(seen.begin(), seen.end()).size(), 3u) << "every attachment passes the checks once";
    EXPECT_EQ(seen.size(), 3u);

    std::vector<ImapMailAttachment> only;
    ASSERT_TRUE(ImapDownloadAttachments(Settings(), Password(), "INBOX", "1", only, log, Services()))
        << log.ToStdString();
    ExpectNewsletterAttachments(only);

    // The batch download decodes the same way.
    ASSERT_TRUE(Dovecot().Deliver(m_user, "INBOX", Message(2)));
    std::map<CString, ImapMailBody> bodies;
    // UID 99 does not exist. The batch must leave it out and still succeed, so the map ends up
    // with two entries.
    ASSERT_TRUE(ImapDownloadMessages(
        Settings(), Password(), "INBOX", {"2", "1", "99"},
        [&](const CString& uid, const ImapMailBody& b, const std::vector<ImapMailAttachment>& list) {
            bodies[uid] = b;
            if (uid == "1")
                ExpectNewsletterAttachments(list);
            return true;
        },
        log, Services()))
        << log.ToStdString();
    ASSERT_EQ(bodies.size(), 2u) << "the UID that is gone is skipped";
    EXPECT_EQ(bodies["1"], body);
    // The test message's body is "Hello." with a line break, and the line break at the end is not
    // part of the result.
    EXPECT_EQ(bodies["2"], (ImapMailBody{"Hello.", 0}));
}

TEST_F(ImapDownloadTest, BodiesFollowTheirCharsetAndAMessageWithoutTextFallsBack)
{
    RecordingScanner scanner(m_services);
    // In ISO-8859-1 the bytes FC and DF are "ü" and "ß". The literal is split before the "e"
    // because that letter is also a hex digit and would otherwise be read as part of the escape.
    ASSERT_TRUE(Dovecot().Deliver(m_user, "INBOX",
                                  Message(1,
                                          "Content-Type: text/plain; charset=iso-8859-1\r\n"
                                          "Content-Transfer-Encoding: 8bit\r\n",
                                          "Gr\xFC\xDF"
                                          "e\r\n")));
    // This message is nothing but a picture, so there is no text part that could become the body.
    ASSERT_TRUE(Dovecot().Deliver(
        m_user, "INBOX",
        Message(2, "Content-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n", kPicture.toBase64() + "\r\n")));
    ImapMailBody body;
    std::vector<ImapMailAttachment> attachments;
    CString log;
    ASSERT_TRUE(ImapDownloadMessage(Settings(), Password(), "INBOX", "1", body, attachments, log, Services()))
        << log.ToStdString();
    EXPECT_EQ(body, (ImapMailBody{CString(QString::fromUtf8("Grüße")), 0}));
    EXPECT_TRUE(attachments.empty());

    ASSERT_TRUE(ImapDownloadMessage(Settings(), Password(), "INBOX", "2", body, attachments, log, Services()))
        << log.ToStdString();
    EXPECT_TRUE(log.q().contains("Raw MIME parser did not find a text body; using the decoded body fallback."))
        << log.ToStdString();
    // The fallback gives an empty plain body and not a failure. The Latin-1 text of the previous
    // download, which used the same variables, must be gone.
    EXPECT_EQ(body, (ImapMailBody{"", 0}));
    ASSERT_EQ(attachments.size(), 1u);
    // An attachment without a name is numbered from 1 and gets an extension that fits its type,
    // here image/png.
    EXPECT_EQ(attachments[0].fileName, "attachment-1.png");
    EXPECT_EQ(attachments[0].data, kPicture);

    // Two different failures with a log line each: 77 is a well-formed UID without a message,
    // while "x" is no UID at all.
    EXPECT_FALSE(ImapDownloadMessage(Settings(), Password(), "INBOX", "77", body, attachments, log, Services()));
    EXPECT_TRUE(log.q().contains("Message UID 77 no longer exists on the server.")) << log.ToStdString();
    EXPECT_FALSE(ImapDownloadMessage(Settings(), Password(), "INBOX", "x", body, attachments, log, Services()));
    EXPECT_TRUE(log.q().contains("Cannot download message body because the IMAP UID is invalid.")) << log.ToStdString();
}

// Runs the phased preview three times over one message: to its end, cancelled after the first
// attachment, and cancelled as soon as the body arrives.
TEST_F(ImapDownloadTest, APreviewDeliversTheBodyThenEachAttachmentUntilCancelled)
{
    RecordingScanner scanner(m_services);
    ASSERT_TRUE(Dovecot().Deliver(m_user, "INBOX", NewsletterMessage()));
    struct Run
    {
        int bodies = 0;
        // Starts at -1, so a body callback that never ran can be told from one that announced no
        // attachments.
        int bodyCount = -1;
        std::vector<std::pair<int, int>> parts; // (position, count)
    };
    // With cancelAfterParts at 0 the flag is set in the body callback, and with a positive number
    // after that many attachments. A null flag means that the run cannot be cancelled. The flag is
    // set inside the callbacks, so the point of cancelling does not depend on timing.
    const auto preview = [&](const CancelFlag& cancel, int cancelAfterParts, Run& run, ImapMailBody& body) {
        std::vector<ImapMailAttachment> attachments;
        CString log;
        const bool ok = ImapDownloadPreview(
            Settings(), Password(), "INBOX", "1", body, attachments, log, cancel,
            [&](const ImapMailBody& b, int count) {
                ++run.bodies;
                run.bodyCount = count;
                EXPECT_EQ(b.format, 1);
                if (cancel && cancelAfterParts == 0)
                    cancel->store(true);
            },
            [&](int position, int count, const ImapMailAttachment& a) {
                EXPECT_FALSE(a.fileName.IsEmpty());
                run.parts.emplace_back(position, count);
                if (cancel && static_cast<int>(run.parts.size()) == cancelAfterParts)
                    cancel->store(true);
            },
            Services());
        // The timing line is expected after cancelled runs too, not just after complete ones.
        EXPECT_TRUE(log.q().contains("Timing: IMAP phased preview took")) << log.ToStdString();
        return ok;
    };

    ImapMailBody body;
    Run full;
    ASSERT_TRUE(preview(nullptr, -1, full, body));
    EXPECT_EQ(full.bodies, 1);
    EXPECT_EQ(full.bodyCount, 3);
    // Positions start at 1, and the total was already known when the body was delivered.
    EXPECT_EQ(full.parts, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
    EXPECT_TRUE(body.text.q().contains(QString::fromUtf8("Grüße")));

    Run afterOne;
    ASSERT_TRUE(preview(std::make_shared<std::atomic<bool>>(false), 1, afterOne, body));
    // The flag was set during the first attachment, so the second and third are not delivered. The
    // total in the pair is still 3, because it counts what the message has and not what was handed
    // over.
    EXPECT_EQ(afterOne.parts, (std::vector<std::pair<int, int>>{{1, 3}}));

    Run atBody;
    ASSERT_TRUE(preview(std::make_shared<std::atomic<bool>>(false), 0, atBody, body)) << "a cancelled preview succeeds";
    // The body had already been delivered when the flag was set, so it counts, and no attachment
    // follows it.
    EXPECT_EQ(atBody.bodies, 1);
    EXPECT_TRUE(atBody.parts.empty());
}

// Sends one message through building, appending, listing and downloading, so the expected values
// describe what is left after the whole round trip.
TEST_F(ImapDownloadTest, ASentCopyIsBuiltAppendedSeenAndReadsBackWhole)
{
    RecordingScanner scanner(m_services);
    const QString reportPath = TestFolders::Root() + QStringLiteral("/report.pdf");
    WriteFileBytes(reportPath, kPdf);
    OutgoingMailMessage message;
    message.from = "Me <me@example.test>";
    message.to = "Ann <ann@example.test>; bob@example.test";
    message.subject = CString(QString::fromUtf8("Grüße & report"));
    // The picture is embedded in the HTML as a data: URL, which the building step has to turn into
    // a part of its own with a cid: link.
    message.body = "<html><body><p>See <b>attached</b></p><img src=\"data:image/png;base64,"
                   + CString(QString::fromLatin1(kPicture.toBase64())) + "\"></body></html>";
    // The file on disk is called report.pdf but is attached under another name. The download must
    // show the name given here.
    message.attachments.push_back(MailFileAttachment{CString(reportPath), "Quarterly report.pdf", "application/pdf"});
    CString log;
    ASSERT_TRUE(ImapAppendMessage(Settings(), Password(), "Sent", message, log, Services())) << log.ToStdString();

    std::vector<ImapMailMessage> headers;
    // The copy's UID is not known from the append, so the folder is listed first and the UID is
    // taken from the header found there.
    ASSERT_TRUE(ImapSyncFolder(
        Settings(), Password(), "Sent",
        [&](const ImapMailMessage& m, std::size_t, std::size_t) {
            headers.push_back(m);
            return true;
        },
        log, "", Services()))
        << log.ToStdString();
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0].subject, message.subject);
    // The display name comes back in quotation marks, although the message was written without
    // them.
    EXPECT_EQ(headers[0].sender, CString("\"Me\" <me@example.test>"));
    EXPECT_EQ(headers[0].seen, 1) << "a sent copy is read already";

    ImapMailBody body;
    std::vector<ImapMailAttachment> attachments;
    ASSERT_TRUE(ImapDownloadMessage(Settings(), Password(), "Sent", headers[0].uid, body, attachments, log, Services()))
        << log.ToStdString();
    EXPECT_EQ(body.format, 1);
    EXPECT_TRUE(body.text.q().contains("See <b>attached</b>")) << body.text.ToStdString();
    EXPECT_TRUE(body.text.q().contains("src=\"cid:")) << "the picture travels as a related part";
    EXPECT_FALSE(body.text.q().contains("data:image"));
    auto named = ByName(attachments);
    // Two attachments are expected, the file and the embedded picture. The picture gets a
    // generated name and is marked inline.
    ASSERT_EQ(attachments.size(), 2u);
    EXPECT_EQ(named["Quarterly report.pdf"].data, kPdf);
    EXPECT_EQ(named["Quarterly report.pdf"].contentType, "application/pdf");
    EXPECT_EQ(named["tavmora-inline-image-1.png"].data, kPicture);
    EXPECT_EQ(named["tavmora-inline-image-1.png"].isInline, 1);

    // A file that is gone fails the build before anything reaches the server.
    message.attachments[0].filePath = TestFolders::Root() + QStringLiteral("/missing.pdf");
    EXPECT_FALSE(ImapAppendMessage(Settings(), Password(), "Sent", message, log, Services()));
    EXPECT_TRUE(log.q().contains("Could not attach")) << log.ToStdString();
    EXPECT_TRUE(log.q().contains("IMAP append message failed")) << log.ToStdString();
    // Looks at the folder through a second connection. It still has one message, the copy from the
    // first append, so the failed one left nothing behind.
    auto check = SignedIn();
    ImapSelectReply sent;
    ASSERT_TRUE(check->Select("Sent", &sent));
    EXPECT_EQ(sent.exists, 1u);
}

} // namespace

// The receive path decodes on worker threads while the connection reads on:
// what comes back must still be whole, in the server's order, and stop when
// asked.
TEST_F(ImapDownloadTest, ReceivedMessagesComeWholeInServerOrderAndStopWhenAsked)
{
    RecordingScanner scanner(m_services);
    // Delivered first, so the newsletter has UID 1. The "S" marks it as already read, and the
    // later messages are delivered without it, which the seen checks below rely on.
    ASSERT_TRUE(Dovecot().Deliver(m_user, "INBOX", NewsletterMessage(), "S"));
    // More messages than the decoders hold at once, each with a picture.
    const int count = 300;
    // Starts at 2 so that a message's number is also its UID. "Message 7" has UID 7, the text
    // "Text 7." and the attachment "p7.png", and a mix-up between messages would show at once.
    for (int n = 2; n <= count; ++n)
        ASSERT_TRUE(Dovecot().Deliver(
            m_user, "INBOX",
            Message(n, "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n",
                    "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nText " + QByteArray::number(n)
                        + ".\r\n--b\r\nContent-Type: image/png\r\nContent-Disposition: attachment; filename=\"p"
                        + QByteArray::number(n) + ".png\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                        + kPicture.toBase64() + "\r\n--b--\r\n")));
    // Asks for a UID that does not exist and then for 300 down to 1. The result must still run
    // upwards from 1, which shows that the order comes from the server and not from this list.
    std::vector<CString> uids{"999"};
    for (int n = count; n >= 1; --n)
        uids.push_back(CString::Formatted("%d", n));

    std::vector<ImapReceivedMessage> received;
    CString log;
    ASSERT_TRUE(ImapReceiveMessages(
        Settings(), Password(), "INBOX", uids,
        [&](ImapReceivedMessage&& m) {
            received.push_back(std::move(m));
            return true;
        },
        log, Services()))
        << log.ToStdString();
    // An ASSERT, because the loop below reads the list by position up to this count.
    ASSERT_EQ(received.size(), static_cast<std::size_t>(count)) << "the UID that is gone is skipped";
    for (int n = 1; n <= count; ++n) {
        // With the missing UID left out, UID n is at position n - 1.
        const ImapReceivedMessage& m = received[static_cast<std::size_t>(n - 1)];
        ASSERT_EQ(m.header.uid, CString::Formatted("%d", n));
        // UID 1 is the newsletter, which has other contents and is checked after the loop.
        if (n == 1)
            continue;
        EXPECT_EQ(m.header.subject, CString::Formatted("Message %d", n));
        EXPECT_EQ(m.header.seen, 0);
        EXPECT_GT(m.header.size, 0u);
        // Plain UTF-8 text comes as the cache keeps it, not decoded.
        EXPECT_EQ(m.body.format, 0);
        EXPECT_TRUE(m.body.text.IsEmpty());
        // The text of UID 7 is exactly "Text 7." as UTF-8 bytes. The line break before the next
        // boundary belongs to the boundary and not to the text.
        EXPECT_EQ(m.cacheBodyText, QString::asprintf("Text %d.", n).toUtf8());
        ASSERT_EQ(m.attachments.size(), 1u);
        EXPECT_EQ(m.attachments[0].data, kPicture);
        EXPECT_EQ(m.attachments[0].fileName, CString::Formatted("p%d.png", n));
    }
    EXPECT_EQ(received[0].header.subject, CString(L"Newsletter"));
    EXPECT_EQ(received[0].header.seen, 1);
    EXPECT_EQ(received[0].header.hasAttachments, 1);
    // Unlike the plain messages, the newsletter is reported as HTML.
    EXPECT_EQ(received[0].body.format, 1);
    ExpectNewsletterAttachments(received[0].attachments);

    // The batch download hands over the same, in the same order.
    std::vector<CString> order;
    ASSERT_TRUE(ImapDownloadMessages(
        Settings(), Password(), "INBOX", uids,
        [&](const CString& uid, const ImapMailBody&, const std::vector<ImapMailAttachment>&) {
            order.push_back(uid);
            // The UID is stored before the answer is given. At the fifth message the size is 5, so
            // the callback returns false, and the fifth is kept while a sixth is never handed
            // over. Stopping this way still counts as success.
            return order.size() < 5;
        },
        log, Services()))
        << log.ToStdString();
    EXPECT_EQ(order, (std::vector<CString>{"1", "2", "3", "4", "5"})) << "false from the callback stops handing over";
}
