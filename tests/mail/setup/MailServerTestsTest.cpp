/*
 * Runs the account editor's server test against live local mail servers and reads the report it
 * returns. SetUp makes sure both servers are up, joins their CA files and creates a mail user;
 * Account and SmtpForm then build the two inputs. The account describes the incoming side and the
 * SMTP server, while the SMTP login comes from the form, so either login can be made wrong without
 * touching the other. The second test checks the required fields and the settings derived for each
 * direction.
 */
#include "mail/accounts/MailAccountValidation.h"

#include "support/DovecotFixture.h"
#include "support/SmtpSinkFixture.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace {

// The editor's Test against the binary's private Dovecot and SMTP sink. One
// CA file trusts both peers' authorities, as a user's system store would.
class MailServerTestsTest : public ::testing::Test
{
protected:
    // A failed ASSERT here makes the framework skip the test body, so a server that did not start
    // is reported with its own error and not as a row of failed logins.
    void SetUp() override
    {
        ASSERT_TRUE(dovecot.IsRunning()) << dovecot.StartError().toStdString();
        ASSERT_TRUE(sink.IsRunning()) << sink.StartError().toStdString();
        const QString bundle = TestFolders::Root() + QStringLiteral("/ca-bundle.pem");
        // The line break keeps the last line of one PEM file and the first line of the next apart,
        // should the first file not end with one.
        WriteFileBytes(bundle, ReadFileBytes(dovecot.CaFile()) + "\n" + ReadFileBytes(sink.CaFile()));
        services.trustedCaFile = CString(bundle);
        user = dovecot.AddUser();
    }

    // Only the incoming side varies by argument. The outgoing side is fixed to the sink's STARTTLS
    // port, so a row's SMTP result depends on the password alone.
    MailAccount Account(int protocol, int port, bool ssl, bool startTls, const QString& password) const
    {
        MailAccount a;
        a.displayName = L"Test";
        a.emailAddress = CString(user.name + QStringLiteral("@example.test"));
        // The login is the bare user name, without the domain that the address carries.
        a.userName = CString(user.name);
        a.password = CString(password);
        a.incomingProtocol = protocol;
        a.incomingServer = CString(dovecot.Host());
        a.incomingPort = port;
        a.incomingUseSsl = ssl;
        a.incomingUseStartTls = startTls;
        a.outgoingServer = CString(sink.Host());
        a.outgoingPort = sink.StartTlsPort();
        a.outgoingUseSsl = false;
        a.outgoingUseStartTls = true;
        a.outgoingUseReceiveCredentials = false;
        return a;
    }

    // The user name is fixed to the sink's; callers pass the right password, a wrong one, or an
    // empty one for the missing-field case.
    MailAccountForm SmtpForm(const QString& password) const
    {
        MailAccountForm form;
        form.useReceiveCredentials = false;
        form.smtpUserName = CString(sink.UserName());
        form.smtpPassword = CString(password);
        return form;
    }

    // Both servers are shared by the tests, while the fixture object and its user are new for each
    // test.
    DovecotFixture& dovecot = DovecotFixture::Shared();
    SmtpSinkFixture& sink = SmtpSinkFixture::Shared();
    DovecotFixture::User user;
    MailServices services;
};

} // namespace

TEST_F(MailServerTestsTest, EveryIncomingSecurityAndWrongPasswords)
{
    struct Row
    {
        const char* name;
        int protocol;
        int port;
        bool ssl;
        bool startTls;
        // These two flags choose the password and are at the same time the expected result for
        // their direction.
        bool rightIncoming;
        bool rightSmtp;
    };
    // Plain and STARTTLS use the same port and differ in the flag alone; TLS has its own port. In
    // the wrong-password rows one side fails at a time.
    const Row rows[] = {
        {"IMAP plain", 0, dovecot.ImapPort(), false, false, true, true},
        {"IMAP STARTTLS", 0, dovecot.ImapPort(), false, true, true, true},
        {"IMAP TLS", 0, dovecot.ImapsPort(), true, false, true, true},
        {"POP3 plain", 1, dovecot.Pop3Port(), false, false, true, true},
        {"POP3 STARTTLS", 1, dovecot.Pop3Port(), false, true, true, true},
        {"POP3 TLS", 1, dovecot.Pop3sPort(), true, false, true, true},
        {"IMAP wrong password", 0, dovecot.ImapsPort(), true, false, false, true},
        {"POP3 wrong password", 1, dovecot.Pop3sPort(), true, false, false, true},
        {"SMTP wrong password", 0, dovecot.ImapsPort(), true, false, true, false},
    };
    // The report is also searched for this text, so it must be something that would not appear
    // there by itself.
    const QString wrong = QStringLiteral("wrong-Pass-4711");
    for (const Row& row : rows) {
        const QString incomingSecret = row.rightIncoming ? user.password : wrong;
        const QString smtpSecret = row.rightSmtp ? sink.Password() : wrong;
        const MailAccount account = Account(row.protocol, row.port, row.ssl, row.startTls, incomingSecret);
        const MailServerTestReport report = RunMailServerTests(account, SmtpForm(smtpSecret), services);
        // The directions are judged separately: a refused incoming login must not keep the SMTP
        // test from running, nor the other way round.
        EXPECT_EQ(report.incomingOk, row.rightIncoming) << row.name << "\n" << report.text.ToStdString();
        EXPECT_EQ(report.outgoingOk, row.rightSmtp) << row.name << "\n" << report.text.ToStdString();
        const QString text = report.text.q();
        // The two verdicts come first, before any transcript. With a wrong IMAP password the text
        // begins "Incoming: Failed", then "SMTP: OK".
        EXPECT_TRUE(text.startsWith(QStringLiteral("Incoming: %1\r\nSMTP: %2\r\n\r\nIncoming transcript:\r\n")
                                        .arg(row.rightIncoming ? "OK" : "Failed", row.rightSmtp ? "OK" : "Failed")))
            << row.name << "\n"
            << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("\r\nSMTP transcript:\r\n"))) << row.name;
        for (const QString& secret : {incomingSecret, smtpSecret}) {
            EXPECT_FALSE(text.contains(secret)) << row.name;
            // SMTP's AUTH LOGIN sends the password as Base64, which anyone can turn back, so the
            // transcript must not show that form either.
            EXPECT_FALSE(text.contains(QString::fromLatin1(secret.toUtf8().toBase64()))) << row.name;
        }
    }
}

TEST_F(MailServerTestsTest, MissingFieldsStopTheTestFirst)
{
    MailAccount account = Account(0, dovecot.ImapsPort(), true, false, user.password);
    CString error;
    EXPECT_TRUE(CheckMailServerTestFields(account, SmtpForm(sink.Password()), error));
    EXPECT_FALSE(CheckMailServerTestFields(account, SmtpForm(QString()), error));
    EXPECT_EQ(error, L"SMTP user name and password are required before testing separate SMTP settings.");
    // The SMTP form is complete in the next check, so the message has to come from the missing
    // incoming server.
    account.incomingServer.Empty();
    EXPECT_FALSE(CheckMailServerTestFields(account, SmtpForm(sink.Password()), error));
    EXPECT_EQ(error, L"User name and mail server settings are required before testing.");

    // With the receive credentials the SMTP user is the account's.
    account = Account(0, dovecot.ImapsPort(), true, false, user.password);
    account.outgoingUseReceiveCredentials = true;
    // The form names the sink's user, but with the flag set the account's own user name must be
    // taken.
    EXPECT_EQ(MakeOutgoingTestSettings(account, SmtpForm(sink.Password())).userName, CString(user.name));
    EXPECT_EQ(MakeIncomingTestSettings(account).connectTimeoutSeconds, 45);
    // The two directions have different time limits, 45 seconds for incoming and 30 for outgoing,
    // and an empty form does not change that.
    EXPECT_EQ(MakeOutgoingTestSettings(account, {}).connectTimeoutSeconds, 30);
}
