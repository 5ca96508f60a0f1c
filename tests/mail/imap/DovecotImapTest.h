#pragma once

#include "mail/backend/ImapSession.h"
#include "platform/imap/ImapClient.h"
#include "support/DovecotFixture.h"

#include <gtest/gtest.h>

// Tests against the binary's private Dovecot: each test gets a user of its own.
class DovecotImapTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        DovecotFixture& dovecot = DovecotFixture::Shared();
        ASSERT_TRUE(dovecot.IsRunning()) << dovecot.StartError().toStdString();
        m_services.trustedCaFile = dovecot.CaFile();
        m_user = dovecot.AddUser(DottedNamespace());
    }
    void TearDown() override { CloseAllImapSessions(); }

    virtual bool DottedNamespace() const { return false; }

    DovecotFixture& Dovecot() const { return DovecotFixture::Shared(); }

    ImapConnectionSettings Settings(bool ssl = true, bool startTls = false) const
    {
        ImapConnectionSettings s;
        s.host = Dovecot().Host();
        s.port = static_cast<std::uint16_t>(ssl ? Dovecot().ImapsPort() : Dovecot().ImapPort());
        s.useSsl = ssl;
        s.useStartTls = startTls;
        s.userName = m_user.name;
        return s;
    }
    CString Password() const { return m_user.password; }
    // The services of this test: the real ones, trusting the fixture's CA.
    const MailServices& Services() const { return m_services; }
    // A client of those services (not yet connected).
    std::unique_ptr<CImapClient> NewClient() const { return m_services.CreateImapClient(); }

    // A signed-in client of the test's user (a second client beside the layer's).
    std::unique_ptr<CImapClient> SignedIn() const
    {
        auto imap = NewClient();
        CString log;
        EXPECT_TRUE(ImapConnectAndLogin(*imap, Settings(), Password(), log, Services())) << log.ToStdString();
        return imap;
    }

    static QByteArray Message(int n, const QByteArray& extraHeaders = {}, const QByteArray& body = "Hello.\r\n")
    {
        return "From: Sender " + QByteArray::number(n) + " <s" + QByteArray::number(n)
               + "@example.test>\r\n"
                 "To: r@example.test\r\nSubject: Message "
               + QByteArray::number(n)
               + "\r\n"
                 "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\nMessage-ID: <m"
               + QByteArray::number(n) + "@example.test>\r\n" + extraHeaders + "\r\n" + body;
    }

    DovecotFixture::User m_user;
    MailServices m_services;
};
