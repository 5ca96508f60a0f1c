#pragma once

#include "support/PeerFixture.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <vector>

// An SMTP sink on loopback for the mail tests: aiosmtpd run by
// /usr/bin/python3 from a script the fixture writes into its own temporary
// folder. Three listeners on ports chosen at run time: one offering
// STARTTLS (AUTH only after it), one plain without any TLS, one with TLS
// from the first byte. AUTH PLAIN, LOGIN and XOAUTH2 are accepted for the
// fixture's user. Every message is recorded with its envelope, its bytes,
// the listener, whether TLS was on and how the client signed in.
// Start() fails with a sentence when aiosmtpd is missing; it never skips.
class SmtpSinkFixture final : public CPeerFixture
{
public:
    struct Message
    {
        QString listener; // "starttls", "plain" or "implicit"
        bool tls = false;
        QString mailFrom;
        QStringList rcptTos;
        QByteArray data;
        QString authMechanism; // empty when the client did not sign in
        QString authLogin;
    };

    SmtpSinkFixture() = default;
    ~SmtpSinkFixture() override;

    // The instance of this test binary: started on first use, stopped at exit.
    static SmtpSinkFixture& Shared();

    bool Start(QString& error) override;
    void Stop() override;

    int StartTlsPort() const { return m_startTlsPort; }
    int PlainPort() const { return m_plainPort; }
    int ImplicitTlsPort() const { return m_implicitPort; }
    // The authority that signed the sink's certificate (for "localhost"
    // and 127.0.0.1); its certificate and key serve other loopback fakes.
    QString CaFile() const { return m_caFile; }
    QString CertFile() const { return m_certFile; }
    QString KeyFile() const { return m_keyFile; }

    QString UserName() const { return QStringLiteral("sender@sink.test"); }
    QString Password() const { return m_password; }
    QString AccessToken() const { return m_accessToken; }

    // Every message received so far, oldest first.
    std::vector<Message> Messages() const;
    // The messages whose bytes contain the marker (a test's unique subject).
    std::vector<Message> MessagesContaining(const QByteArray& marker) const;

private:
    QString m_caFile;
    QString m_certFile;
    QString m_keyFile;
    QString m_password;
    QString m_accessToken;
    int m_startTlsPort = 0;
    int m_plainPort = 0;
    int m_implicitPort = 0;
};
