/*
 * Downloads mail over POP3 from a real Dovecot server and compares what the callback received with
 * the messages put there. The server is shared by the tests, while SetUp adds a new user for each,
 * so every test starts with an empty mailbox. Put fills the mailbox, Download runs
 * Pop3DownloadMessages and collects its deliveries in order, and RemoveFromServer changes the
 * mailbox between two downloads. Some tests also use CPop3Client directly, to learn the uids and
 * sizes the server itself reports.
 */
#include "mail/backend/MailTransport.h"

#include "platform/mail/Pop3Client.h"
#include "support/DovecotFixture.h"
#include "support/TestCertificates.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>

namespace {

// What one callback call received, copied so that it can be checked after the download has ended;
// attachments are left out.
struct Delivered
{
    ImapMailMessage header;
    ImapMailBody body;
    size_t position = 0;
    size_t count = 0;
};

// Against the binary's private Dovecot; each test has a mail user of its own.
class Pop3DownloadTest : public ::testing::Test
{
protected:
    // The running check comes first so that a server that failed to start is reported with its own
    // error, and not as a failed login later.
    void SetUp() override
    {
        ASSERT_TRUE(dovecot.IsRunning()) << dovecot.StartError().toStdString();
        services.trustedCaFile = dovecot.CaFile();
        user = dovecot.AddUser();
    }

    // The ssl flag also picks the port: TLS from the first byte on the POP3S port, or the plain
    // port, where startTls asks for the upgrade. Tests that cover both pass (ssl, !ssl), so
    // exactly one of the two is on.
    ImapConnectionSettings Settings(bool ssl = true, bool startTls = false) const
    {
        ImapConnectionSettings s;
        s.protocol = 1;
        s.host = dovecot.Host();
        s.port = static_cast<std::uint16_t>(ssl ? dovecot.Pop3sPort() : dovecot.Pop3Port());
        s.useSsl = ssl;
        s.useStartTls = startTls;
        s.userName = user.name;
        return s;
    }

    // The number is also the last digit of the seconds, so it must stay within 1 to 9: 3 gives
    // 10:00:03, while 10 would give 10:00:010. Higher numbers are later in date as well as in the
    // mailbox.
    static QByteArray Message(int n)
    {
        return "From: Sender " + QByteArray::number(n) + " <s" + QByteArray::number(n)
               + "@example.test>\r\nTo: r@example.test\r\nSubject: Message " + QByteArray::number(n)
               + "\r\nDate: Mon, 1 Jan 2024 10:00:0" + QByteArray::number(n) + " +0000\r\n\r\nBody "
               + QByteArray::number(n) + ".\r\n";
    }

    // Appends in rising order, so the highest number is the newest message. A failed ASSERT leaves
    // only this helper; the test that called it goes on.
    void Put(int count)
    {
        for (int n = 1; n <= count; ++n)
            ASSERT_TRUE(dovecot.Append(user, QStringLiteral("INBOX"), Message(n)));
    }

    bool Download(const ImapConnectionSettings& settings, const CString& secret, std::vector<Delivered>& out,
                  CString& log, size_t stopAfter = 0)
    {
        return DownloadWith(services, settings, secret, out, log, stopAfter);
    }

    static bool DownloadWith(const MailServices& services, const ImapConnectionSettings& settings,
                             const CString& secret, std::vector<Delivered>& out, CString& log, size_t stopAfter = 0)
    {
        // Cleared first, so a vector used for a second download holds only that one's messages,
        // and stays empty if it fails early.
        out.clear();
        return Pop3DownloadMessages(
            settings, secret,
            [&out, stopAfter](const ImapMailMessage& h, const ImapMailBody& b, const std::vector<ImapMailAttachment>&,
                              size_t position, size_t count) {
                out.push_back({h, b, position, count});
                // Zero means no limit. With stopAfter 1, the size is already 1 after the first
                // message, 1 < 1 is false, and the download is told to stop.
                return stopAfter == 0 || out.size() < stopAfter;
            },
            log, services);
    }

    // Removes a message from the maildir behind the server's back, as
    // another client deleting it would (Dovecot stores LF line ends).
    bool RemoveFromServer(const QByteArray& subject)
    {
        // Searches subdirectories because a maildir keeps its messages in folders such as new and
        // cur. The line end in the search text keeps "Message 1" from matching "Message 10".
        QDirIterator it(dovecot.MaildirOf(user, QStringLiteral("INBOX")), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            if (f.open(QIODevice::ReadOnly) && f.readAll().contains("Subject: " + subject + "\n"))
                return QFile::remove(path);
        }
        return false;
    }

    DovecotFixture& dovecot = DovecotFixture::Shared();
    DovecotFixture::User user;
    // The real clients, trusting the fixture's authority.
    MailServices services;
};

TEST_F(Pop3DownloadTest, DeliversNewestFirstWithPositionsAndUidlIdentity)
{
    Put(3);
    // Runs once with TLS from the start and once with STLS on the plain port; the deliveries must
    // be the same.
    for (const bool ssl : {true, false}) {
        std::vector<Delivered> got;
        CString log;
        ASSERT_TRUE(Download(Settings(ssl, !ssl), user.password, got, log)) << log.ToStdString();
        ASSERT_EQ(got.size(), 3u);
        std::vector<Pop3MessageUid> uids;
        {
            // Asks the server for its uids through a separate client, so the uids in the delivered
            // headers are compared with a source other than the download itself.
            MailServerConnection server;
            CString ignored;
            ConfigurePop3MailMan(server, Settings(), user.password, ignored, services);
            CPop3Client pop3(server);
            CString error;
            ASSERT_TRUE(pop3.ListUids(uids, error)) << error.ToStdString();
        }
        ASSERT_EQ(uids.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            // Deliveries run from newest to oldest, the uid list from oldest to newest. For i = 0,
            // n is 3, the position is 1 and the uid is uids[2]; for i = 2, n is 1, the position is
            // 3 and the uid is uids[0].
            const int n = 3 - static_cast<int>(i);
            EXPECT_EQ(got[i].position, i + 1);
            EXPECT_EQ(got[i].count, 3u);
            EXPECT_EQ(got[i].header.subject, CString::Formatted(L"Message %d", n));
            EXPECT_EQ(got[i].header.sender, CString::Formatted(L"Sender %d <s%d@example.test>", n, n));
            EXPECT_EQ(got[i].header.recipients, CString(L"r@example.test"));
            EXPECT_EQ(got[i].header.uid, uids[static_cast<size_t>(n - 1)].uid);
            EXPECT_EQ(got[i].header.category, -1);
            // The message on the server ends with a line end after the full stop; the delivered
            // text does not have it.
            EXPECT_EQ(got[i].body.text, CString::Formatted(L"Body %d.", n));
        }
    }
}

// The callback's false means "enough", not "failed", so the result is still true. An empty mailbox
// succeeds too, without a single call.
TEST_F(Pop3DownloadTest, AStopFromTheCallbackEndsWithSuccessAndAnEmptyMailboxSucceeds)
{
    std::vector<Delivered> got;
    CString log;
    ASSERT_TRUE(Download(Settings(), user.password, got, log)) << log.ToStdString();
    EXPECT_TRUE(got.empty());

    Put(3);
    ASSERT_TRUE(Download(Settings(), user.password, got, log, 1)) << log.ToStdString();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].header.subject, CString(L"Message 3"));
}

TEST_F(Pop3DownloadTest, TheUidOfAMessageSurvivesTheRemovalOfAnOlderOne)
{
    Put(3);
    std::vector<Delivered> before;
    CString log;
    ASSERT_TRUE(Download(Settings(), user.password, before, log)) << log.ToStdString();
    // Takes away the oldest message, which shifts the POP3 numbers: Message 3 was number 3 and is
    // now number 2. Its header must still compare equal to the one from before.
    ASSERT_TRUE(RemoveFromServer("Message 1"));
    std::vector<Delivered> after;
    ASSERT_TRUE(Download(Settings(), user.password, after, log)) << log.ToStdString();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].header, before[0].header);
    EXPECT_EQ(after[1].header, before[1].header);
    // Nothing was deleted by the downloads themselves.
    ASSERT_TRUE(Download(Settings(), user.password, after, log));
    EXPECT_EQ(after.size(), 2u);
}

// With useOAuth set, the secret passed in is the access token and not the password. The second
// download shows that the server really checks it.
TEST_F(Pop3DownloadTest, SignsInWithXoauth2)
{
    Put(1);
    ImapConnectionSettings settings = Settings();
    settings.useOAuth = true;
    settings.oauthClientId = L"00000000-0000-0000-0000-000000000001";
    std::vector<Delivered> got;
    CString log;
    ASSERT_TRUE(Download(settings, dovecot.AccessTokenFor(user.name), got, log)) << log.ToStdString();
    ASSERT_EQ(got.size(), 1u);

    EXPECT_FALSE(Download(settings, L"eyJnot-the-token", got, log));
    EXPECT_TRUE(log.q().startsWith(QStringLiteral("POP3 message count failed: "))) << log.ToStdString();
}

TEST_F(Pop3DownloadTest, OnlyTheAuthorityOfTheServicesIsTrusted)
{
    Put(1);
    TestCertificates other;
    ASSERT_TRUE(TestCertificates::Create(TestFolders::Root() + QStringLiteral("/other-ca"), other));
    MailServices wrongAuthority;
    wrongAuthority.trustedCaFile = other.caFile;
    MailServices systemAuthorities;
    // The password is right in all four runs, two authorities by two kinds of TLS, so the
    // certificate is what makes them fail. Nothing may be delivered, and the error carries the
    // same caption as a failed login.
    for (const MailServices* untrusted : {&wrongAuthority, &systemAuthorities}) {
        for (const bool ssl : {true, false}) {
            std::vector<Delivered> got;
            CString log;
            EXPECT_FALSE(DownloadWith(*untrusted, Settings(ssl, !ssl), user.password, got, log)) << log.ToStdString();
            EXPECT_TRUE(got.empty());
            EXPECT_TRUE(log.q().startsWith(QStringLiteral("POP3 message count failed: "))) << log.ToStdString();
        }
    }
}

// A login failure shows up at the first step, counting the messages, hence the caption. The log
// may tell the reason but not repeat the password that was tried.
TEST_F(Pop3DownloadTest, AWrongPasswordFailsWithTheCountCaption)
{
    std::vector<Delivered> got;
    CString log;
    EXPECT_FALSE(Download(Settings(), L"wrong-password-123", got, log));
    EXPECT_TRUE(log.q().startsWith(QStringLiteral("POP3 message count failed: "))) << log.ToStdString();
    EXPECT_FALSE(log.q().contains(QStringLiteral("wrong-password-123")));
}

TEST_F(Pop3DownloadTest, ServerTestLogsTheConversationWithoutTheSecret)
{
    struct Case
    {
        const char* name;
        bool useOAuth;
        CString secret;
        bool expected;
    };
    const Case cases[] = {
        {"password", false, CString(user.password), true},
        {"wrong password", false, CString(L"wrong-password-456"), false},
        {"token", true, CString(dovecot.AccessTokenFor(user.name)), true},
    };
    for (const Case& c : cases) {
        // Uses the plain port with STLS, because the upgrade command is one of the lines the log
        // must show.
        ImapConnectionSettings settings = Settings(false, true);
        settings.useOAuth = c.useOAuth;
        settings.oauthClientId = L"00000000-0000-0000-0000-000000000001";
        CString log;
        EXPECT_EQ(TestIncomingServer(settings, c.secret, log, services), c.expected) << c.name << "\n"
                                                                                     << log.ToStdString();
        const QString text = log.q();
        EXPECT_TRUE(text.contains(QStringLiteral("C: STLS"))) << c.name;
        EXPECT_TRUE(text.contains(QStringLiteral("C: AUTH "))) << c.name << "\n" << log.ToStdString();
        EXPECT_FALSE(text.contains(c.secret.q())) << c.name;
        // The sign-in sends its data in base64, so the log is searched for the secret in that form
        // as well as in plain text.
        EXPECT_FALSE(text.contains(QString::fromLatin1(c.secret.ToUtf8().toBase64()))) << c.name;
        // Compares two truth values, so it works both ways: the success line must end the log when
        // the login should work, and must not when it should fail.
        EXPECT_TRUE(text.trimmed().endsWith(QStringLiteral("POP3 login succeeded.")) == c.expected) << c.name;
        if (!c.expected) {
            EXPECT_TRUE(text.contains(QStringLiteral("POP3 test failed: "))) << c.name;
        }
    }
}

TEST_F(Pop3DownloadTest, TheClientListsSizesAndReadsTops)
{
    Put(2);
    MailServerConnection server;
    CString ignored;
    // Fills in the connection, so it has to run before the client is made from it.
    ConfigurePop3MailMan(server, Settings(), user.password, ignored, services);
    CPop3Client pop3(server);
    CString error;
    std::vector<Pop3MessageSize> sizes;
    ASSERT_TRUE(pop3.ListSizes(sizes, error)) << error.ToStdString();
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[1].number, 2);
    // The size counts CRLF line ends, as the message was written, although the server stores it
    // with LF alone.
    EXPECT_EQ(sizes[1].size, static_cast<std::uint64_t>(Message(2).size()));
    QByteArray top;
    // TOP with 0 lines returns the headers of message 2 and nothing of its body, so the subject is
    // there and "Body 2." is not.
    ASSERT_TRUE(pop3.Top(2, 0, top, error)) << error.ToStdString();
    EXPECT_TRUE(top.contains("Subject: Message 2\r\n"));
    EXPECT_FALSE(top.contains("Body 2."));
    QByteArray whole;
    ASSERT_TRUE(pop3.Retrieve(1, whole, error)) << error.ToStdString();
    // Message 1 comes back byte for byte: the dot line that ends the answer is not part of it, and
    // the line ends are CRLF again.
    EXPECT_EQ(whole, Message(1));
}

} // namespace
