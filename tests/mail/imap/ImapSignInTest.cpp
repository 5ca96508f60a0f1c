/*
 * Signs in to a running Dovecot server with a password, over plain text, STARTTLS and implicit
 * TLS. SetUp checks the shared server, hands its CA file to the services and adds a user. Settings
 * turns each table row into a port and flags, and the test connects, logs in and logs out with a
 * client from those services.
 */
#include "mail/backend/ImapSession.h"
#include "platform/imap/ImapClient.h"
#include "support/DovecotFixture.h"

#include <gtest/gtest.h>

namespace {

class ImapSignInTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        DovecotFixture& dovecot = DovecotFixture::Shared();
        // A fatal failure in SetUp keeps the test body from running, so a server that did not
        // start is reported once with its own error.
        ASSERT_TRUE(dovecot.IsRunning()) << dovecot.StartError().toStdString();
        m_services.trustedCaFile = dovecot.CaFile();
        m_user = dovecot.AddUser();
    }

    ImapConnectionSettings Settings(bool ssl, bool startTls) const
    {
        DovecotFixture& dovecot = DovecotFixture::Shared();
        ImapConnectionSettings s;
        s.host = dovecot.Host();
        // STARTTLS begins unencrypted and upgrades the connection, so it uses the plain port; only
        // implicit TLS needs the other one.
        s.port = static_cast<std::uint16_t>(ssl ? dovecot.ImapsPort() : dovecot.ImapPort());
        s.useSsl = ssl;
        s.useStartTls = startTls;
        s.userName = m_user.name;
        return s;
    }

    DovecotFixture::User m_user;
    MailServices m_services;
};

TEST_F(ImapSignInTest, PasswordSignInWorksOverEveryTransport)
{
    const struct
    {
        const char* name;
        bool ssl;
        bool startTls;
    } rows[] = {{"plain", false, false}, {"starttls", false, true}, {"implicit tls", true, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::unique_ptr<CImapClient> client = m_services.CreateImapClient();
        CImapClient& imap = *client;
        CString log;
        // Blanks around the saved password are not part of it.
        ASSERT_TRUE(ImapConnectAndLogin(imap, Settings(row.ssl, row.startTls), "  " + CString(m_user.password) + " ",
                                        log, m_services))
            << log.ToStdString();
        EXPECT_TRUE(log.q().contains("IMAP login succeeded.")) << log.ToStdString();
        EXPECT_TRUE(imap.Logout());
    }
}

} // namespace
