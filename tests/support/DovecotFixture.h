#pragma once

#include "support/PeerFixture.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>
#include <mutex>
#include <vector>

class FakeHttpServer;

// A private Dovecot on loopback for the mail tests: its own configuration,
// base_dir, state and maildirs in a temporary folder, a self-signed CA,
// IMAP (with STARTTLS), IMAPS, POP3 and POP3S on ports chosen at run time,
// passwd-file users and XOAUTH2 checked against a loopback fake.
// Start() fails with a sentence when Dovecot is missing; it never skips.
class DovecotFixture final : public CPeerFixture
{
public:
    struct User
    {
        QString name;
        QString password;
        bool dottedNamespace = false; // INBOX. prefix with "." instead of "/" at the root
    };

    DovecotFixture();
    ~DovecotFixture() override;

    // The instance of this test binary: started on first use, stopped at exit.
    static DovecotFixture& Shared();

    bool Start(QString& error) override;
    void Stop() override;

    int ImapPort() const { return m_imapPort; }
    int ImapsPort() const { return m_imapsPort; }
    int Pop3Port() const { return m_pop3Port; }
    int Pop3sPort() const { return m_pop3sPort; }
    QString CaFile() const { return m_caFile; }
    QString Folder() const { return m_root; }

    // A new mail user with an empty mailbox (unique per call).
    User AddUser(bool dottedNamespace = false);
    // The access token the fake introspection endpoint accepts for the user.
    QString AccessTokenFor(const QString& userName) const;

    // The maildir folder of a mailbox ("INBOX", "Archive", "INBOX.Archive"...).
    QString MaildirOf(const User& user, const QString& mailbox) const;
    // Writes a message straight into the maildir (fast; no IMAP round trip).
    bool Deliver(const User& user, const QString& mailbox, const QByteArray& message, const QString& flags = {});
    // Appends through IMAP (the server assigns the UID at once).
    bool Append(const User& user, const QString& mailbox, const QByteArray& message);
    // Makes the server renumber a mailbox: a new UIDVALIDITY and UIDs anew.
    bool ChangeUidValidity(const User& user, const QString& mailbox);
    // Hands everything under the user's home to the mail user.
    void FixOwnership(const User& user);

private:
    QString WriteConfig();
    void StopServer();                   // ends the Dovecot process, keeps the folders
    User MakeUser(bool dottedNamespace); // m_mutex held

    QByteArray m_greeting; // this instance's own login greeting
    std::unique_ptr<FakeHttpServer> m_introspection;
    QString m_caFile;
    int m_imapPort = 0;
    int m_imapsPort = 0;
    int m_pop3Port = 0;
    int m_pop3sPort = 0;
    mutable std::mutex m_mutex; // guards m_users, the user pools and m_nextUser
    QStringList m_users;
    std::vector<User> m_slashUsers;
    std::vector<User> m_dottedUsers;
    int m_nextUser = 1;
};
