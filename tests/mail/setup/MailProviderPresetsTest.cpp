/*
 * Checks how an account's mail server settings are chosen, stored and validated. Most tests run
 * tables of rows through free functions and stream row.name, so that a failure tells which row
 * broke. Detection tests hand the options of NoDocuments to DetectMailSettings; with no document
 * to be found, the answer has to come from the built-in table or from a guess based on the domain.
 * The last test goes through the dialog's own widgets instead, with the answer to its question
 * scripted before the button is clicked.
 */
#include "mail/accounts/MailProviderPresets.h"
#include "mail/accounts/ui/MailAccountDialog.h"

#include "mail/accounts/MailAccountValidation.h"
#include "mail/accounts/MailSettingsDiscovery.h"
#include "mail/backend/MailOAuthSettings.h"
#include "support/FakeHttpServer.h"
#include "support/TestCertificates.h"
#include "support/TestEnvironment.h"

#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace {

// Discovery of the tests never leaves the machine: every host is sent to
// loopback servers that know no documents (HTTPS ones fail at once, since
// their certificate names none of the real hosts).
class NoDocuments
{
public:
    // The handlers are given at construction, but the ports are read only after both servers have
    // been started, so the connect-to entries are built last.
    NoDocuments()
        : m_https([](const FakeHttpRequest&) {
              return FakeHttpResponse{404, "text/plain", "", {}, 0};
          }),
          m_http([](const FakeHttpRequest&) {
              return FakeHttpResponse{404, "text/plain", "", {}, 0};
          })
    {
        TestCertificates certs;
        TestCertificates::Create(TestFolders::Root() + QStringLiteral("/certs"), certs);
        m_https.Start(certs.certFile, certs.keyFile);
        m_http.Start();
        // An entry reads host:port:target host:target port. The empty first part makes it match
        // any host name, so 443 goes to the HTTPS server and 80 to the plain one whatever domain a
        // row uses.
        m_options.connectTo = {QByteArray(":443:127.0.0.1:") + QByteArray::number(m_https.Port()),
                               QByteArray(":80:127.0.0.1:") + QByteArray::number(m_http.Port())};
    }
    const MailDiscoveryOptions& Options() const { return m_options; }
    // Counts the plain HTTP server's requests only. HTTPS attempts end at the certificate check,
    // before a request is sent, so a lookup becomes visible here once it falls back to HTTP.
    std::size_t RequestCount() const { return m_http.Requests().size(); }

private:
    FakeHttpServer m_https;
    FakeHttpServer m_http;
    MailDiscoveryOptions m_options;
};

} // namespace

// The kind is worked out from several hints. A known provider domain is enough by itself; for
// other domains the OAuth client ID is looked at, then the OAuth flag, and without any of these
// the account is regular.
TEST(MailProviderPresets, EmailDomainAndInitialKind)
{
    // Case and surrounding space must not matter, because the result is compared with lower-case
    // provider domains.
    EXPECT_EQ(GetEmailDomain(CString(L"Someone@Example.ORG ")), L"example.org");
    EXPECT_EQ(GetEmailDomain(CString(L"a@b@Mail.Test")), L"mail.test");
    // A missing @ and an @ with nothing behind it both give an empty domain, which callers can
    // treat as "no domain".
    EXPECT_EQ(GetEmailDomain(CString(L"nobody")), L"");
    EXPECT_EQ(GetEmailDomain(CString(L"nobody@")), L"");

    MailAccount account;
    account.emailAddress = L"me@GMAIL.com";
    EXPECT_EQ(GetInitialProviderKind(account), kMailProviderGoogle);
    account.emailAddress = L"me@company.test";
    // company.test is no provider domain, so here the ending of the client ID alone has to lead to
    // Google.
    account.oauthClientId = CString(L"1234-abc") + kGoogleClientIdSuffix;
    EXPECT_EQ(GetInitialProviderKind(account), kMailProviderGoogle);
    // The client ID has to go first, or its Google ending would still decide. What remains is
    // OAuth without a Google client ID, which is taken as Microsoft.
    account.oauthClientId.Empty();
    account.useOAuth = true;
    EXPECT_EQ(GetInitialProviderKind(account), kMailProviderMicrosoft);
    account.useOAuth = false;
    EXPECT_EQ(GetInitialProviderKind(account), kMailProviderRegular);
    // A domain that merely ends like a provider's is not the provider.
    account.emailAddress = L"me@notgmail.com";
    EXPECT_EQ(GetInitialProviderKind(account), kMailProviderRegular);
}

// The wizard's three choices applied to a new account, as "Add..." does.
TEST(MailProviderPresets, WizardKindsGiveTheirPresets)
{
    // Expected values that differ by kind. Ports, encryption and user name are the same for all
    // three kinds and are therefore written out in the loop.
    struct Row
    {
        const char* name;
        MailProviderKind kind;
        bool useOAuth;
        const wchar_t* incoming;
        const wchar_t* outgoing;
        bool clientIdSet;
    };
    const Row rows[] = {
        {"regular", kMailProviderRegular, false, L"", L"", false},
        {"gmail", kMailProviderGoogle, true, kGmailImapHost, kGmailSmtpHost, true},
        {"microsoft", kMailProviderMicrosoft, true, kMicrosoftImapHost, kMicrosoftSmtpHost, true},
    };
    for (const Row& row : rows) {
        MailAccount account;
        account.emailAddress = L"user@example.test";
        // Separate SMTP credentials are filled in beforehand so that the rows can show who clears
        // them: the OAuth kinds do, the regular kind leaves them alone.
        account.outgoingUseReceiveCredentials = false;
        account.outgoingUserName = L"smtp-user";
        account.outgoingPassword = L"smtp-secret";
        // The last argument is true for this new account and false further down, where the account
        // already has a user name.
        ApplyProviderPreset(account, row.kind, true);
        EXPECT_EQ(account.useOAuth, row.useOAuth) << row.name;
        EXPECT_EQ(account.incomingServer, row.incoming) << row.name;
        EXPECT_EQ(account.outgoingServer, row.outgoing) << row.name;
        EXPECT_EQ(!account.oauthClientId.IsEmpty(), row.clientIdSet) << row.name;
        // The regular kind gets the standard ports and encryption too, even though its server
        // names stay empty for the user to fill in.
        EXPECT_EQ(account.incomingPort, 993) << row.name;
        EXPECT_TRUE(account.incomingUseSsl) << row.name;
        EXPECT_EQ(account.outgoingPort, 587) << row.name;
        EXPECT_TRUE(account.outgoingUseStartTls) << row.name;
        EXPECT_EQ(account.userName, L"user@example.test") << row.name;
        // No shared token is ever handed out: the account must sign in.
        EXPECT_TRUE(account.password.IsEmpty()) << row.name;
        // With OAuth one sign-in serves both directions, so leftover SMTP credentials would be
        // stale and must be gone.
        if (row.useOAuth) {
            EXPECT_TRUE(account.outgoingUseReceiveCredentials) << row.name;
            EXPECT_TRUE(account.outgoingUserName.IsEmpty()) << row.name;
            EXPECT_TRUE(account.outgoingPassword.IsEmpty()) << row.name;
        } else {
            EXPECT_EQ(account.outgoingUserName, L"smtp-user") << row.name;
        }
    }
    // Microsoft wants an address as user name; Google keeps what is there.
    MailAccount account;
    // One account object goes through all three calls below, so each preset also has to cope with
    // what the previous one left behind.
    account.emailAddress = L"me@outlook.com";
    account.userName = L"  me ";
    ApplyProviderPreset(account, kMailProviderMicrosoft, false);
    // "  me " holds no @, so it cannot serve as a Microsoft user name and the e-mail address
    // replaces it.
    EXPECT_EQ(account.userName, L"me@outlook.com");
    account.userName = L" me ";
    ApplyProviderPreset(account, kMailProviderGoogle, false);
    // The same kind of name survives the Google preset and is merely trimmed, from " me " to "me".
    EXPECT_EQ(account.userName, L"me");
    // Going back to regular must remove the client ID that the Google preset put in; otherwise
    // GetInitialProviderKind would still see a Google account.
    ApplyProviderPreset(account, kMailProviderRegular, false);
    EXPECT_FALSE(account.useOAuth);
    EXPECT_TRUE(account.oauthClientId.IsEmpty());
    EXPECT_TRUE(account.oauthClientSecret.IsEmpty());
}

// Google and Microsoft domains are answered from the table without any lookup. Other domains ask
// for a document first, then fall back to the table, and finally to "imap." and "smtp." in front
// of the domain.
TEST(MailProviderPresets, DetectWalksTheTableWhenNoDocumentAnswers)
{
    NoDocuments none;
    struct Row
    {
        const char* name;
        const wchar_t* email;
        MailProviderKind kind;
        const wchar_t* incoming;
        const wchar_t* outgoing;
        bool outgoingSsl;
        bool outgoingStartTls;
        // Whether the plain HTTP server should see at least one request for this row.
        bool asksDocuments;
    };
    const Row rows[] = {
        {"gmail", L"a@gmail.com", kMailProviderGoogle, kGmailImapHost, kGmailSmtpHost, false, true, false},
        {"googlemail upper case", L"a@GoogleMail.com", kMailProviderGoogle, kGmailImapHost, kGmailSmtpHost, false, true,
         false},
        {"outlook", L"a@outlook.com", kMailProviderMicrosoft, kMicrosoftImapHost, kMicrosoftSmtpHost, false, true,
         false},
        {"tenant", L"a@onmicrosoft.com", kMailProviderMicrosoft, kMicrosoftImapHost, kMicrosoftSmtpHost, false, true,
         false},
        {"cable first family", L"a@spectrum.net", kMailProviderRegular, L"mobile.charter.net", L"mobile.charter.net",
         false, true, true},
        {"cable second family", L"a@optimum.net", kMailProviderRegular, L"mail.optimum.net", L"mail.optimum.net", true,
         false, true},
        {"hosting provider", L"a@secureserver.net", kMailProviderRegular, L"imap.secureserver.net",
         L"smtpout.secureserver.net", false, true, true},
        {"yahoo", L"a@ymail.com", kMailProviderRegular, L"imap.mail.yahoo.com", L"smtp.mail.yahoo.com", false, true,
         true},
        {"apple", L"a@me.com", kMailProviderRegular, L"imap.mail.me.com", L"smtp.mail.me.com", false, true, true},
        {"aol", L"a@aol.com", kMailProviderRegular, L"imap.aol.com", L"smtp.aol.com", false, true, true},
        {"zoho", L"a@zoho.com", kMailProviderRegular, L"imap.zoho.com", L"smtp.zoho.com", false, true, true},
        {"other", L" a@Example.Test ", kMailProviderRegular, L"imap.example.test", L"smtp.example.test", false, true,
         true},
        {"suffix is not a match", L"a@mygmail.com", kMailProviderRegular, L"imap.mygmail.com", L"smtp.mygmail.com",
         false, true, true},
    };
    for (const Row& row : rows) {
        // All rows share one pair of servers and the count keeps growing, so a row is judged by
        // the difference and not by the total.
        const std::size_t before = none.RequestCount();
        // A fresh result for each row keeps values of the previous row from hiding a field that
        // was not set.
        DetectedMailSettings found;
        ASSERT_TRUE(DetectMailSettings(CString(row.email), CString(), found, none.Options())) << row.name;
        EXPECT_EQ(found.kind, row.kind) << row.name;
        // Protocol 0 is IMAP and 1 is POP3; neither the table nor the guess proposes POP3 for
        // these rows.
        EXPECT_EQ(found.incomingProtocol, 0) << row.name;
        EXPECT_EQ(found.incomingServer, row.incoming) << row.name;
        EXPECT_EQ(found.incomingPort, 993) << row.name;
        EXPECT_TRUE(found.incomingUseSsl) << row.name;
        EXPECT_FALSE(found.incomingUseStartTls) << row.name;
        EXPECT_EQ(found.outgoingServer, row.outgoing) << row.name;
        EXPECT_EQ(found.outgoingPort, 587) << row.name;
        EXPECT_EQ(found.outgoingUseSsl, row.outgoingSsl) << row.name;
        EXPECT_EQ(found.outgoingUseStartTls, row.outgoingStartTls) << row.name;
        EXPECT_EQ(found.userName, CString(QString::fromWCharArray(row.email).trimmed())) << row.name;
        // This flag is for settings read from a document, so table entries and guesses both leave
        // it false.
        EXPECT_FALSE(found.discovered) << row.name;
        // Guesses are recognised by the row's name, so renaming either of these two rows changes
        // what is expected here.
        EXPECT_EQ(found.guessed, QString::fromLatin1(row.name) == QLatin1String("other")
                                     || QString::fromLatin1(row.name) == QLatin1String("suffix is not a match"))
            << row.name;
        EXPECT_EQ(none.RequestCount() > before, row.asksDocuments) << row.name;
    }
    DetectedMailSettings found;
    // A user name passed in wins over the address; only an empty one is filled from it.
    ASSERT_TRUE(DetectMailSettings(CString(L"a@gmail.com"), CString(L"kept"), found, none.Options()));
    EXPECT_EQ(found.userName, L"kept");
    // Without a domain there is nothing to look up or guess from, so detection fails instead of
    // returning half-filled settings.
    EXPECT_FALSE(DetectMailSettings(CString(L"no-domain@"), CString(), found, none.Options()));
    EXPECT_FALSE(DetectMailSettings(CString(L"plain"), CString(), found, none.Options()));
}

// The protocol combo moves only the standard ports.
TEST(MailAccountEditorRules, ProtocolChangeMovesStandardPortsOnly)
{
    struct Row
    {
        const char* name;
        bool pop3;
        const wchar_t* port;
        const wchar_t* expectedPort;
        bool ssl;
        bool startTls;
        // The expected return value: true when the port was moved, false when the user's own port
        // was respected.
        bool changed;
    };
    // Each standard port, encrypted or not, leads to the TLS port of the new protocol: 143 and 993
    // become 995, 110 and 995 become 993. An empty field counts as standard, so it gets a port as
    // well.
    const Row rows[] = {
        {"143 to POP3", true, L"143", L"995", true, false, true},
        {"110 to IMAP", false, L"110", L"993", true, false, true},
        {"993 to POP3", true, L"993", L"995", true, false, true},
        {"995 to IMAP", false, L"995", L"993", true, false, true},
        {"empty to POP3", true, L"", L"995", true, false, true},
        {"2525 kept", true, L"2525", L"2525", false, true, false},
        {"1143 kept", false, L"1143", L"1143", false, true, false},
    };
    for (const Row& row : rows) {
        CString port(row.port);
        // The flags start as the opposite of what a moved port needs. A moved row must turn them
        // into SSL without STARTTLS, and a kept row must leave both as they are.
        bool ssl = false;
        bool startTls = true;
        // Port and both flags are changed in place, and the checks below read them after the call.
        EXPECT_EQ(ApplyProtocolChange(row.pop3, port, ssl, startTls), row.changed) << row.name;
        EXPECT_EQ(port, row.expectedPort) << row.name;
        EXPECT_EQ(ssl, row.ssl) << row.name;
        EXPECT_EQ(startTls, row.startTls) << row.name;
    }
}

TEST(MailAccountEditorRules, FieldsAreStoredTrimmedWithTheirLimits)
{
    struct Row
    {
        const char* name;
        const wchar_t* interval;
        int expected;
    };
    // Minutes are held between 1 and 1440, the length of a day. Empty is not treated as zero: it
    // gives the default of 5, whereas "0" is raised to 1.
    const Row rows[] = {{"zero", L"0", 1}, {"above a day", L"5000", 1440}, {"empty", L"", 5}, {"ten", L"10", 10}};
    for (const Row& row : rows)
        EXPECT_EQ(ReadSyncIntervalField(CString(row.interval)), row.expected) << row.name;
    EXPECT_EQ(ReadPortField(CString(L"993")), 993);
    EXPECT_EQ(ReadPortField(CString(L"")), 0);
    // 70000 is beyond the highest port, 65535, and reads as 0 just like an empty field. Validation
    // later reports port 0 as missing.
    EXPECT_EQ(ReadPortField(CString(L"70000")), 0);

    MailAccount account;
    // The form starts from the account's own values, so the fields not set below keep valid
    // contents.
    MailAccountForm form = MakeMailAccountForm(account);
    form.displayName = L"  Work ";
    form.emailAddress = L" me@example.test ";
    form.userName = L"";
    form.password = L" secret ";
    form.incomingPop3 = true;
    form.incomingServer = L" pop.example.test ";
    form.incomingPort = L"995";
    // This has to be false for the SMTP name and password below to reach the account.
    form.useReceiveCredentials = false;
    form.smtpUserName = L" other ";
    form.smtpPassword = L" other-secret ";
    form.syncInterval = L"0";
    StoreMailAccountFields(form, kMailProviderRegular, account);
    EXPECT_EQ(account.displayName, L"Work");
    EXPECT_EQ(account.emailAddress, L"me@example.test");
    EXPECT_EQ(account.userName, L"me@example.test"); // an empty user name follows the address
    EXPECT_EQ(account.password, L"secret");
    EXPECT_EQ(account.incomingProtocol, 1);
    EXPECT_EQ(account.incomingServer, L"pop.example.test");
    EXPECT_EQ(account.incomingPort, 995);
    EXPECT_FALSE(account.outgoingUseReceiveCredentials);
    EXPECT_EQ(account.outgoingUserName, L"other");
    EXPECT_EQ(account.outgoingPassword, L"other-secret");
    EXPECT_EQ(account.syncIntervalMinutes, 1);
    // OAuth kinds always send with the receive credentials.
    StoreMailAccountFields(form, kMailProviderGoogle, account);
    EXPECT_TRUE(account.outgoingUseReceiveCredentials);
    EXPECT_TRUE(account.useOAuth);
}

TEST(MailAccountEditorRules, ValidationSentencesInOrder)
{
    struct Row
    {
        const char* name;
        MailProviderKind kind;
        // Applied to a form that is otherwise complete, so each row shows the effect of its own
        // change alone.
        std::function<void(MailAccountForm&)> change;
        const wchar_t* sentence; // null: valid
    };
    // For OAuth kinds the password field holds what the sign-in returned. An empty one therefore
    // asks for a sign-in with that provider, where a regular account is asked for a password.
    const Row rows[] = {
        {"complete regular", kMailProviderRegular, [](MailAccountForm&) {}, nullptr},
        {"no display name", kMailProviderRegular, [](MailAccountForm& f) { f.displayName = L" "; },
         L"Name, e-mail address, and user name are required."},
        {"no address", kMailProviderRegular, [](MailAccountForm& f) { f.emailAddress = L""; },
         L"Name, e-mail address, and user name are required."},
        {"no incoming server", kMailProviderRegular, [](MailAccountForm& f) { f.incomingServer = L""; },
         L"Incoming and outgoing mail server names and ports are required."},
        {"outgoing port zero", kMailProviderRegular, [](MailAccountForm& f) { f.outgoingPort = L"0"; },
         L"Incoming and outgoing mail server names and ports are required."},
        {"no password", kMailProviderRegular, [](MailAccountForm& f) { f.password = L""; },
         L"Password is required for regular e-mail accounts."},
        {"own SMTP without password", kMailProviderRegular,
         [](MailAccountForm& f) {
             // The SMTP password stays empty as in a new form, which makes the separate
             // credentials incomplete although a user is given.
             f.useReceiveCredentials = false;
             f.smtpUserName = L"u";
         },
         L"SMTP user name and password are required when specifying separate SMTP settings."},
        {"own SMTP complete", kMailProviderRegular,
         [](MailAccountForm& f) {
             f.useReceiveCredentials = false;
             f.smtpUserName = L"u";
             f.smtpPassword = L"p";
         },
         nullptr},
        {"microsoft never signed in", kMailProviderMicrosoft, [](MailAccountForm& f) { f.password = L""; },
         L"Microsoft mail needs authorization. Click Microsoft Sign-in and complete the sign-in in your browser."},
        {"gmail never signed in", kMailProviderGoogle, [](MailAccountForm& f) { f.password = L""; },
         L"Gmail needs authorization. Click Google Sign-in and complete the sign-in in your browser."},
        {"gmail signed in", kMailProviderGoogle, [](MailAccountForm& f) { f.password = L"1//refresh"; }, nullptr},
    };
    for (const Row& row : rows) {
        MailAccountForm form;
        form.displayName = L"Work";
        form.emailAddress = L"me@example.test";
        form.userName = L"me";
        form.password = L"secret";
        form.incomingServer = L"imap.example.test";
        form.incomingPort = L"993";
        form.outgoingServer = L"smtp.example.test";
        form.outgoingPort = L"587";
        // The change must come before the form is stored, since validation looks at the account as
        // well as the form. Storing also trims, which is how a display name of one space ends up
        // as missing.
        row.change(form);
        MailAccount account;
        StoreMailAccountFields(form, row.kind, account);
        CString error;
        EXPECT_EQ(ValidateMailAccount(account, form, row.kind, error), row.sentence == nullptr) << row.name;
        // A valid account must leave the message empty, so a caller can show it without checking
        // the result twice.
        EXPECT_EQ(error, row.sentence ? CString(row.sentence) : CString()) << row.name;
    }
}

// A domain nobody publishes settings for: Detect says the names are guesses
// and fills them in only when the user agrees.
TEST(MailProviderPresets, DetectAsksBeforeFillingInGuessedNames)
{
    NoDocuments none;
    MailAccount account;
    MailAccountUiServices services;
    // The dialog receives these options through its services, which is what keeps its Detect
    // button on the loopback servers.
    services.discovery = none.Options();
    CMailAccountDialog dialog(&account, services);
    // Widgets are looked up by object name. findChild returns null for an unknown name, so
    // renaming one in the dialog crashes this test instead of failing a check.
    dialog.findChild<QLineEdit*>(QStringLiteral("emailEdit"))->setText(QStringLiteral("me@unknown-host.test"));
    auto* incoming = dialog.findChild<QLineEdit*>(QStringLiteral("incomingServerEdit"));
    auto* outgoing = dialog.findChild<QLineEdit*>(QStringLiteral("outgoingServerEdit"));
    // Names typed by the user are in place first, so that a refusal can be told apart from fields
    // that were empty anyway.
    incoming->setText(QStringLiteral("mail.typed.test"));
    outgoing->setText(QStringLiteral("out.typed.test"));
    // The order matters because both rows use the same dialog: No expects the typed names, which
    // the Yes row then overwrites.
    const struct
    {
        PromptResult answer;
        const char* incoming;
        const char* outgoing;
    } rows[] = {{PromptResult::No, "mail.typed.test", "out.typed.test"},
                {PromptResult::Yes, "imap.unknown-host.test", "smtp.unknown-host.test"}};
    for (const auto& row : rows) {
        // Clearing drops the question of the previous row, so the count of one below belongs to
        // this click.
        TestPrompter().Clear();
        // click() runs the whole detection before it returns, question included, so the answer has
        // to be waiting already.
        TestPrompter().Script({row.answer});
        dialog.findChild<QPushButton*>(QStringLiteral("detectButton"))->click();
        // Stops here unless exactly one question was asked, since the next line takes the first
        // entry.
        ASSERT_EQ(TestPrompter().Count(), 1u);
        const PromptRequest asked = TestPrompter().Taken()[0].request;
        EXPECT_TRUE(asked.text.q().startsWith(QStringLiteral("unknown-host.test publishes no mail settings")))
            << asked.text.ToStdString();
        EXPECT_TRUE(asked.text.q().contains(QStringLiteral("imap.unknown-host.test:993")));
        // Guessed names may be wrong, so accepting the default answer must leave the typed names
        // untouched.
        EXPECT_EQ(asked.defaultResult, PromptResult::No);
        EXPECT_EQ(incoming->text(), QLatin1String(row.incoming));
        EXPECT_EQ(outgoing->text(), QLatin1String(row.outgoing));
    }
}
