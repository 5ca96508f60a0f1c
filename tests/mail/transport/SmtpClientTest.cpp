/*
 * Sends mail to a test sink over real connections and compares what the sink recorded with what
 * the client reported. The fixture builds settings that work against the sink, and the failure
 * tests then change the port, the address or a single field. A send is judged by its return value,
 * the error text and the transcript of protocol lines. The sink is shared between tests, so each
 * test finds its own mail by the marker in the subject, which SetUp creates before Message uses
 * it.
 */
#include "platform/mail/SmtpClient.h"

#include "support/SmtpSinkFixture.h"
#include "support/TestCertificates.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QtCore/QUuid>

namespace {

class SmtpClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so a sink that did not start
        // is reported with its own error.
        ASSERT_TRUE(sink.IsRunning()) << sink.StartError().toStdString();
        marker = "Marker-" + QUuid::createUuid().toString(QUuid::Id128).toLatin1();
    }

    // Does not check that port and tls belong together. One test pairs StartTls with the plain
    // port to provoke a refusal.
    MailServerConnection Server(int port, MailTlsMode tls) const
    {
        MailServerConnection server;
        server.host = sink.Host();
        server.port = static_cast<std::uint16_t>(port);
        server.tls = tls;
        server.userName = sink.UserName();
        server.secret = sink.Password();
        server.connectTimeoutSeconds = 5;
        server.readTimeoutSeconds = 5;
        server.caFile = sink.CaFile();
        return server;
    }

    QByteArray Message() const
    {
        // The last line starts with a dot, which SMTP reserves for ending the data, so it has to
        // travel as "..leading dot" and lose one dot again at the receiver.
        return "From: sender@sink.test\r\nTo: to@sink.test\r\nSubject: " + marker
               + "\r\n\r\nHello.\r\n.leading dot\r\n";
    }

    bool Send(const MailServerConnection& server, CString& error, std::vector<CString> recipients = {L"to@sink.test"})
    {
        // The callback appends to transcript, so the lines of several sends in one test add up
        // unless the test clears it.
        return SmtpSendMessage(server, L"sender@sink.test", recipients, Message(), error,
                               [this](const CString& line) { transcript << line.q(); });
    }

    SmtpSinkFixture& sink = SmtpSinkFixture::Shared();
    QByteArray marker;
    QStringList transcript;
};

struct SignInCase
{
    const char* name;
    MailAuthMethod method;
    const char* expectedMechanism;
};

class SmtpSignInTest : public SmtpClientTest, public ::testing::WithParamInterface<SignInCase>
{
};

TEST_P(SmtpSignInTest, SendsOverStartTlsWithTheMechanismAndKeepsTheSecretOutOfTheTranscript)
{
    MailServerConnection server = Server(sink.StartTlsPort(), MailTlsMode::StartTls);
    server.authMethod = GetParam().method;
    if (server.authMethod == MailAuthMethod::XOAuth2)
        server.secret = sink.AccessToken();
    CString error;
    ASSERT_TRUE(Send(server, error, {L"to@sink.test", L"hidden@sink.test"})) << error.ToStdString();

    const auto received = sink.MessagesContaining(marker);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(received[0].tls);
    EXPECT_EQ(received[0].authMechanism, QString::fromLatin1(GetParam().expectedMechanism));
    EXPECT_EQ(received[0].authLogin, sink.UserName());
    EXPECT_EQ(received[0].mailFrom, QStringLiteral("sender@sink.test"));
    EXPECT_EQ(received[0].rcptTos, (QStringList{QStringLiteral("to@sink.test"), QStringLiteral("hidden@sink.test")}));
    // The bytes arrive as given; the sink undoes the dot-stuffing.
    EXPECT_EQ(received[0].data, Message());

    const QString all = transcript.join(QLatin1Char('\n'));
    EXPECT_TRUE(all.contains(QStringLiteral("C: STARTTLS"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("C: AUTH ") + QString::fromLatin1(GetParam().expectedMechanism)))
        << all.toStdString();
    // LOGIN sends user name and password as separate base64 strings, so the clear text alone would
    // not be enough to look for.
    EXPECT_FALSE(all.contains(sink.Password()));
    EXPECT_FALSE(all.contains(sink.AccessToken()));
    EXPECT_FALSE(all.contains(QString::fromLatin1(sink.Password().toUtf8().toBase64())));
    EXPECT_FALSE(all.contains(QString::fromLatin1(sink.UserName().toUtf8().toBase64())));
}

// Automatic has to settle on PLAIN here, although the sink accepts LOGIN and XOAUTH2 as well.
INSTANTIATE_TEST_SUITE_P(Mechanisms, SmtpSignInTest,
                         ::testing::Values(SignInCase{"Automatic", MailAuthMethod::Automatic, "PLAIN"},
                                           SignInCase{"Plain", MailAuthMethod::Plain, "PLAIN"},
                                           SignInCase{"Login", MailAuthMethod::Login, "LOGIN"},
                                           SignInCase{"XOAuth2", MailAuthMethod::XOAuth2, "XOAUTH2"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(SmtpClientTest, SendsOverImplicitTls)
{
    CString error;
    ASSERT_TRUE(Send(Server(sink.ImplicitTlsPort(), MailTlsMode::Implicit), error)) << error.ToStdString();
    const auto received = sink.MessagesContaining(marker);
    ASSERT_EQ(received.size(), 1u);
    // The tls flag would also be set after STARTTLS; the listener's name tells the two ways apart.
    EXPECT_EQ(received[0].listener, QStringLiteral("implicit"));
    EXPECT_TRUE(received[0].tls);
}

TEST_F(SmtpClientTest, StartTlsAskedForButNotOfferedFailsWithoutSendingInPlainText)
{
    CString error;
    EXPECT_FALSE(Send(Server(sink.PlainPort(), MailTlsMode::StartTls), error));
    EXPECT_FALSE(error.IsEmpty());
    EXPECT_TRUE(sink.MessagesContaining(marker).empty());
    const QString all = transcript.join(QLatin1Char('\n'));
    EXPECT_FALSE(all.contains(QStringLiteral("C: AUTH"))) << all.toStdString();
    EXPECT_FALSE(all.contains(QStringLiteral("C: MAIL"))) << all.toStdString();
}

TEST_F(SmtpClientTest, AnUntrustedCertificateFails)
{
    TestCertificates other;
    ASSERT_TRUE(TestCertificates::Create(TestFolders::Root() + QStringLiteral("/other-ca"), other));
    // Another authority, and none but the system's.
    for (const QString& caFile : {other.caFile, QString()}) {
        // Both ways into TLS have to check the certificate, which with two authority files makes
        // four attempts.
        for (const auto& [port, tls] : {std::pair{sink.StartTlsPort(), MailTlsMode::StartTls},
                                        std::pair{sink.ImplicitTlsPort(), MailTlsMode::Implicit}}) {
            MailServerConnection server = Server(port, tls);
            server.caFile = caFile;
            CString error;
            EXPECT_FALSE(Send(server, error));
            EXPECT_FALSE(error.IsEmpty());
        }
    }
    EXPECT_TRUE(sink.MessagesContaining(marker).empty());
}

TEST_F(SmtpClientTest, AnEmptyUserNameSendsWithoutAuth)
{
    for (const auto& [port, tls] :
         {std::pair{sink.PlainPort(), MailTlsMode::None}, std::pair{sink.StartTlsPort(), MailTlsMode::StartTls}}) {
        // Without this the second round would also search the lines of the first.
        transcript.clear();
        MailServerConnection server = Server(port, tls);
        // The password stays set, so it is the empty user name that turns signing in off.
        server.userName.Empty();
        CString error;
        ASSERT_TRUE(Send(server, error)) << error.ToStdString();
        EXPECT_FALSE(transcript.join(QLatin1Char('\n')).contains(QStringLiteral("C: AUTH")));
    }
    const auto received = sink.MessagesContaining(marker);
    ASSERT_EQ(received.size(), 2u);
    for (const auto& m : received)
        EXPECT_TRUE(m.authMechanism.isEmpty());
}

TEST_F(SmtpClientTest, AWrongPasswordFailsWithTheServersReplyAndNoSecret)
{
    MailServerConnection server = Server(sink.StartTlsPort(), MailTlsMode::StartTls);
    server.secret = L"wrong-secret-value";
    CString error;
    EXPECT_FALSE(Send(server, error));
    // 535 is the SMTP reply code for refused credentials; finding it shows that the server's
    // answer reaches the caller.
    EXPECT_TRUE(error.q().contains(QStringLiteral("535"))) << error.ToStdString();
    EXPECT_FALSE(error.q().contains(QStringLiteral("wrong-secret-value")));
    EXPECT_FALSE(transcript.join(QLatin1Char('\n')).contains(QStringLiteral("wrong-secret-value")));
    EXPECT_TRUE(sink.MessagesContaining(marker).empty());
}

TEST_F(SmtpClientTest, AddressesThatCouldInjectCommandsAreRefusedBeforeConnecting)
{
    const MailServerConnection server = Server(sink.StartTlsPort(), MailTlsMode::StartTls);
    // The first entry would close the address and add a RCPT line of its own. The others contain a
    // blank, bring their own angle brackets or are empty.
    for (const CString& bad : {CString(L"x@sink.test>\r\nRCPT TO:<evil@sink.test"), CString(L"a b@sink.test"),
                               CString(L"<a@sink.test>"), CString()}) {
        CString error;
        EXPECT_FALSE(Send(server, error, {bad}));
        EXPECT_FALSE(error.IsEmpty());
    }
    CString error;
    EXPECT_FALSE(SmtpSendMessage(server, L"s@sink.test\r\nDATA", {L"to@sink.test"}, Message(), error));
    // The braces pass an empty list, not the default recipient.
    EXPECT_FALSE(Send(server, error, {}));
    // Send logs into transcript, so an empty one means that those calls exchanged no lines with
    // the server.
    EXPECT_TRUE(transcript.isEmpty());
}

TEST_F(SmtpClientTest, VerifyLoginSignsInAndReportsRefusal)
{
    CString error;
    EXPECT_TRUE(SmtpVerifyLogin(Server(sink.StartTlsPort(), MailTlsMode::StartTls), error)) << error.ToStdString();
    MailServerConnection wrong = Server(sink.StartTlsPort(), MailTlsMode::StartTls);
    wrong.secret = L"nope-nope";
    EXPECT_FALSE(SmtpVerifyLogin(wrong, error));
    EXPECT_FALSE(error.IsEmpty());
}

TEST_F(SmtpClientTest, AServerNameThatIsNotAHostIsRefused)
{
    // Uses no TLS, so a failed certificate check cannot be the reason for the refusal.
    MailServerConnection server = Server(sink.PlainPort(), MailTlsMode::None);
    for (const wchar_t* host : {L"", L"127.0.0.1/path", L"user@127.0.0.1", L"bad host"}) {
        server.host = host;
        CString error;
        EXPECT_FALSE(Send(server, error)) << host;
        EXPECT_FALSE(error.IsEmpty());
    }
}

} // namespace
