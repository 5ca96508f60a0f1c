/*
 * Runs SmtpSendMail and TestOutgoingServer end to end and judges them by their result, the text
 * they leave in the log and the records of the sink. Message builds a mail whose To, Cc and Bcc
 * addresses carry the fixture's tag, and Received picks the sink's records by that tag, so SetUp
 * has to run before both. The services object passed to a call decides which certificate authority
 * is trusted, and the tests swap it to provoke TLS failures.
 */
#include "mail/backend/MailTransport.h"

#include "mail/backend/MailMime.h"
#include "mail/backend/MailOAuthSettings.h"
#include "support/FakeHttpServer.h"
#include "support/SmtpSinkFixture.h"
#include "support/TestCertificates.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QtCore/QUuid>

namespace {

// SmtpSendMail and TestOutgoingServer against the binary's SMTP sink.
class SmtpSendMailTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sink.IsRunning()) << sink.StartError().toStdString();
        services.trustedCaFile = sink.CaFile();
        tag = QUuid::createUuid().toString(QUuid::Id128);
    }

    // With both flags false the connection is plain. The password is not part of the settings;
    // callers hand it to the tested functions separately.
    SmtpConnectionSettings Settings(int port, bool ssl, bool startTls) const
    {
        SmtpConnectionSettings s;
        s.host = sink.Host();
        s.port = static_cast<std::uint16_t>(port);
        s.useSsl = ssl;
        s.useStartTls = startTls;
        s.userName = sink.UserName();
        return s;
    }
    SmtpConnectionSettings StartTls() const { return Settings(sink.StartTlsPort(), false, true); }

    // Addresses unique to the test, so the shared sink's records are told apart.
    CString Address(const char* who) const
    {
        return CString(QString::fromLatin1(who) + QLatin1Char('-') + tag + QStringLiteral("@sink.test"));
    }

    OutgoingMailMessage Message() const
    {
        OutgoingMailMessage m;
        // The envelope has to carry bare addresses, so the client must cut them out of the angle
        // brackets: "Hidden <bcc-...>" arrives in rcptTos without the name.
        m.from = L"Sender <" + CString(sink.UserName()) + L">";
        m.to = L"To Person <" + Address("to") + L">";
        m.cc = Address("cc");
        m.bcc = L"Hidden <" + Address("bcc") + L">";
        m.subject = L"Report " + CString(tag);
        m.body = L"Line one\nLine two";
        return m;
    }

    // Matches on the envelope recipients, not on the message bytes. Joining them first makes a
    // mail with three matching recipients count once.
    std::vector<SmtpSinkFixture::Message> Received() const
    {
        std::vector<SmtpSinkFixture::Message> out;
        for (auto& m : sink.Messages())
            if (m.rcptTos.join(QLatin1Char(' ')).contains(tag))
                out.push_back(std::move(m));
        return out;
    }

    SmtpSinkFixture& sink = SmtpSinkFixture::Shared();
    QString tag;
    // The real clients, trusting the sink's authority.
    MailServices services;
};

TEST_F(SmtpSendMailTest, EnvelopeHoldsToCcAndBccWhileTheMessageShowsNoBcc)
{
    CString log;
    ASSERT_TRUE(SmtpSendMail(StartTls(), sink.Password(), Message(), log, services)) << log.ToStdString();
    EXPECT_TRUE(log.q().contains(QStringLiteral("SMTP send succeeded.\r\n"))) << log.ToStdString();
    EXPECT_TRUE(log.q().contains(QStringLiteral("Timing: SMTP message send took "))) << log.ToStdString();

    const auto received = Received();
    ASSERT_EQ(received.size(), 1u);
    const auto& m = received[0];
    EXPECT_TRUE(m.tls);
    EXPECT_EQ(m.authMechanism, QStringLiteral("PLAIN"));
    EXPECT_EQ(m.mailFrom, sink.UserName());
    EXPECT_EQ(m.rcptTos, (QStringList{Address("to"), Address("cc"), Address("bcc")}));
    EXPECT_TRUE(m.data.contains(Address("to").ToUtf8()));
    EXPECT_TRUE(m.data.contains(Address("cc").ToUtf8()));
    EXPECT_FALSE(m.data.contains(Address("bcc").ToUtf8())) << m.data.toStdString();
    // Lower case and the leading line break catch a Bcc header in any spelling, even one that has
    // lost its address.
    EXPECT_FALSE(m.data.toLower().contains("\nbcc:"));
}

TEST_F(SmtpSendMailTest, OnlyTheAuthorityOfTheServicesIsTrusted)
{
    TestCertificates other;
    ASSERT_TRUE(TestCertificates::Create(TestFolders::Root() + QStringLiteral("/other-ca"), other));
    MailServices wrongAuthority;
    wrongAuthority.trustedCaFile = other.caFile;
    // trustedCaFile keeps its default here, so nothing names the sink's authority to the client.
    MailServices systemAuthorities;
    for (const MailServices* untrusted : {&wrongAuthority, &systemAuthorities}) {
        for (const SmtpConnectionSettings& settings : {StartTls(), Settings(sink.ImplicitTlsPort(), true, false)}) {
            CString log;
            EXPECT_FALSE(SmtpSendMail(settings, sink.Password(), Message(), log, *untrusted));
            // The two functions use different prefixes, so each check matches its own call
            // although both share one log.
            EXPECT_TRUE(log.q().contains(QStringLiteral("SMTP send failed: "))) << log.ToStdString();
            EXPECT_FALSE(TestOutgoingServer(settings, sink.Password(), log, *untrusted));
            EXPECT_TRUE(log.q().contains(QStringLiteral("SMTP test failed: "))) << log.ToStdString();
        }
    }
    EXPECT_TRUE(Received().empty());
}

TEST_F(SmtpSendMailTest, StartTlsConfiguredAgainstAServerWithoutItFailsBeforeAnythingIsSent)
{
    CString log;
    // The settings demand STARTTLS on a port that does not offer it; carrying on in plain text
    // would be the wrong outcome.
    EXPECT_FALSE(SmtpSendMail(Settings(sink.PlainPort(), false, true), sink.Password(), Message(), log, services));
    EXPECT_TRUE(log.q().contains(QStringLiteral("SMTP send failed: "))) << log.ToStdString();
    EXPECT_TRUE(Received().empty());
}

TEST_F(SmtpSendMailTest, AnEmptyUserNameSendsWithoutSigningIn)
{
    SmtpConnectionSettings settings = Settings(sink.PlainPort(), false, false);
    // Signing in depends on the user name: with none, the sink records no mechanism and the empty
    // password does not matter.
    settings.userName.Empty();
    CString log;
    ASSERT_TRUE(SmtpSendMail(settings, L"", Message(), log, services)) << log.ToStdString();
    const auto received = Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(received[0].authMechanism.isEmpty());
    EXPECT_FALSE(received[0].tls);
}

TEST_F(SmtpSendMailTest, AWrongPasswordGivesTheSendFailureLineWithoutTheSecret)
{
    CString log;
    EXPECT_FALSE(SmtpSendMail(StartTls(), L"wrong-password-789", Message(), log, services));
    // The failure line has to open the log, with no other text before it.
    EXPECT_TRUE(log.q().startsWith(QStringLiteral("SMTP send failed: "))) << log.ToStdString();
    EXPECT_TRUE(log.q().contains(QStringLiteral("535"))) << log.ToStdString();
    EXPECT_FALSE(log.q().contains(QStringLiteral("wrong-password-789")));
    EXPECT_TRUE(Received().empty());
}

TEST_F(SmtpSendMailTest, OAuthSendsWithXoauth2AndAFailedRefreshSendsNothing)
{
    SmtpConnectionSettings settings = StartTls();
    settings.useOAuth = true;
    settings.oauthClientId = L"00000000-0000-0000-0000-000000000001";
    CString log;
    // With useOAuth the secret argument carries a token instead of a password.
    ASSERT_TRUE(SmtpSendMail(settings, sink.AccessToken(), Message(), log, services)) << log.ToStdString();
    ASSERT_EQ(Received().size(), 1u);
    EXPECT_EQ(Received()[0].authMechanism, QStringLiteral("XOAUTH2"));

    // Plays the identity provider and answers with invalid_grant, the OAuth error for a refresh
    // token that is expired or revoked.
    FakeHttpServer identity([](const FakeHttpRequest&) {
        FakeHttpResponse r;
        r.status = 400;
        r.body = R"({"error":"invalid_grant","error_description":"The refresh token has expired."})";
        return r;
    });
    ASSERT_TRUE(identity.Start());
    // Has to be set before the next send, so that its refresh request reaches the local server.
    SetMailOAuthSetting(L"MicrosoftIdentityHost", CString(identity.BaseUrl()));
    EXPECT_FALSE(SmtpSendMail(settings, L"M.R3_BAY.refresh-token-value", Message(), log, services));
    EXPECT_TRUE(log.q().contains(QStringLiteral("Microsoft OAuth refresh failed: "))) << log.ToStdString();
    // Neither the success nor the failure line of a send may appear, because the refresh fails
    // before a send is tried.
    EXPECT_FALSE(log.q().contains(QStringLiteral("SMTP send")));
    EXPECT_FALSE(log.q().contains(QStringLiteral("refresh-token-value")));
    // One request means that the refusal was not retried.
    EXPECT_EQ(identity.Requests().size(), 1u);
    // Still the message of the first send; the second added none.
    EXPECT_EQ(Received().size(), 1u);
}

TEST_F(SmtpSendMailTest, ServerTestLogsTheConversationWithoutPasswordOrToken)
{
    struct Case
    {
        const char* name;
        SmtpConnectionSettings settings;
        bool useOAuth;
        CString secret;
        bool expected;
    };
    // The failing rows differ from a good row in the secret alone, so a false result comes from
    // signing in and not from the connection.
    const Case cases[] = {
        {"STARTTLS password", StartTls(), false, CString(sink.Password()), true},
        {"implicit TLS password", Settings(sink.ImplicitTlsPort(), true, false), false, CString(sink.Password()), true},
        {"token", StartTls(), true, CString(sink.AccessToken()), true},
        {"wrong password", StartTls(), false, CString(L"wrong-password-000"), false},
        {"wrong token", StartTls(), true, CString(L"eyJwrong-token-000"), false},
    };
    for (const Case& c : cases) {
        SmtpConnectionSettings settings = c.settings;
        settings.useOAuth = c.useOAuth;
        settings.oauthClientId = L"00000000-0000-0000-0000-000000000001";
        CString log;
        EXPECT_EQ(TestOutgoingServer(settings, c.secret, log, services), c.expected) << c.name << "\n"
                                                                                     << log.ToStdString();
        const QString text = log.q();
        // A refused sign-in has to log its AUTH line too, so this holds for the failing rows as
        // well.
        EXPECT_TRUE(text.contains(QStringLiteral("C: AUTH "))) << c.name << "\n" << log.ToStdString();
        EXPECT_FALSE(text.contains(c.secret.q())) << c.name;
        // Credentials travel in base64 during AUTH, so the log is searched for that form as well.
        EXPECT_FALSE(text.contains(QString::fromLatin1(c.secret.ToUtf8().toBase64()))) << c.name;
        // trimmed drops the line end after the last log line, which endsWith would otherwise trip
        // over.
        EXPECT_EQ(text.trimmed().endsWith(QStringLiteral("SMTP login succeeded.")), c.expected) << c.name;
        EXPECT_EQ(text.contains(QStringLiteral("SMTP test failed: ")), !c.expected) << c.name;
    }
}

} // namespace
