/*
 * Checks the rules that bring a mail account record into its final form before it is stored. A
 * table gives each case an input record and a function that makes the expected changes to a copy
 * of it, so any field the function leaves alone must come through untouched. The address's domain,
 * the OAuth flag and the client id decide which rule applies. The other tests cover client values
 * taken from settings, and saving, which applies the same rules to the caller's own record.
 */
#include "mail/backend/MailAccountNormalization.h"

#include "mail/backend/MailAccount.h"
#include "mail/backend/MailOAuthSettings.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// The client values expected when the settings hold none of their own. The rows below compare
// against them, so they have to match the built-in ones exactly.
const CString kGoogleId = CString(L"415926038271-v7kq2mzt9wpx4hsn6cjd1rby8fla3geu.apps.googleusercontent.com");
const CString kGoogleSecret = CString(L"GOAHWC-l0Jl2iIy7xOt3Kt4Lh5Po8Fi7Ds3");
const CString kMicrosoftId = CString(L"7a2e9c10-63b8-4f5d-9e27-b1c08a4d6e35");

// An account as a user might have typed it, with values every rule touches.
MailAccount Typed(const char* address)
{
    MailAccount a;
    a.displayName = L"Typed";
    // The address is the main thing the rules go by, so each case supplies its own; the other
    // fields start the same for all of them.
    a.emailAddress = address;
    a.incomingProtocol = 1;
    a.incomingServer = L"pop.custom.example";
    // Protocol 1 with port 110 and, further down, port 25 differ from the 993 and 587 that the
    // provider rules set. A rule that forgets one of these fields therefore shows up in the
    // comparison.
    a.incomingPort = 110;
    a.incomingUseSsl = false;
    a.incomingUseStartTls = true;
    a.outgoingServer = L"smtp.custom.example";
    a.outgoingPort = 25;
    a.outgoingUseSsl = true;
    a.outgoingUseStartTls = false;
    // The spaces show whether the name is trimmed, and the missing @ whether a rule replaces a
    // short name by the address.
    a.userName = L"  someone  ";
    a.password = L"typed-password";
    a.outgoingUseReceiveCredentials = false;
    a.outgoingUserName = L"smtp-user";
    a.outgoingPassword = L"smtp-password";
    a.oauthClientId = L"typed-client";
    a.oauthClientSecret = L"typed-secret";
    return a;
}

// The incoming half as a provider rule leaves it: protocol, host, port and both encryption flags
// change together, so nothing of the typed POP setup remains.
void Imap(MailAccount& a, const wchar_t* host)
{
    a.incomingProtocol = 0;
    a.incomingServer = host;
    a.incomingPort = 993;
    a.incomingUseSsl = true;
    a.incomingUseStartTls = false;
}

// Port 587 is used with either kind of encryption, and exactly one of the two flags is on. The
// login fields for sending are not touched here; rules that change those say so themselves.
void Smtp(MailAccount& a, const wchar_t* host, bool implicitTls = false)
{
    a.outgoingServer = host;
    a.outgoingPort = 587;
    a.outgoingUseSsl = implicitTls;
    a.outgoingUseStartTls = !implicitTls;
}

void NoOAuth(MailAccount& a)
{
    a.useOAuth = false;
    a.oauthClientId = L"";
    a.oauthClientSecret = L"";
}

struct Row
{
    const char* name;
    MailAccount input;
    std::function<void(MailAccount&)> expectChanges; // applied to the input to give the expected record
};

} // namespace

TEST(NormalizeMailAccount, ProviderRules)
{
    // The record is taken by value, so each row gets its own changed copy and can be written as
    // one expression.
    auto with = [](MailAccount a, const std::function<void(MailAccount&)>& change) {
        change(a);
        return a;
    };
    const std::vector<Row> rows = {
        {"cable provider A, name without @ becomes the address",
         with(Typed("Bob@Charter.NET"), [](MailAccount& a) { a.useOAuth = true; }),
         [](MailAccount& a) {
             // The domain is typed as Charter.NET, so the match must ignore case. The short name
             // "someone" gives way to the address, which keeps the capitals it was typed with.
             NoOAuth(a);
             Imap(a, L"mobile.charter.net");
             Smtp(a, L"mobile.charter.net");
             a.userName = a.emailAddress;
         }},
        {"cable provider A keeps a full user name, trimmed",
         with(Typed("bob@twc.com"), [](MailAccount& a) { a.userName = L" bob@twc.com "; }),
         [](MailAccount& a) {
             NoOAuth(a);
             Imap(a, L"mobile.charter.net");
             Smtp(a, L"mobile.charter.net");
             a.userName = L"bob@twc.com";
         }},
        {"cable provider B sends with implicit TLS on 587", Typed("amy@optimum.net"),
         [](MailAccount& a) {
             // The one provider here whose sending side uses implicit TLS; the port is still 587.
             NoOAuth(a);
             Imap(a, L"mail.optimum.net");
             Smtp(a, L"mail.optimum.net", true);
             a.userName = a.emailAddress;
         }},
        {"hosted domain keeps a short user name", Typed("amy@secureserver.net"),
         [](MailAccount& a) {
             // Here the short name is a valid login, so it is trimmed but not replaced by the
             // address.
             NoOAuth(a);
             Imap(a, L"imap.secureserver.net");
             Smtp(a, L"smtpout.secureserver.net");
             a.userName = L"someone";
         }},
        {"Gmail without OAuth becomes OAuth and gets no refresh token",
         with(Typed("me@GMAIL.com"),
              [](MailAccount& a) {
                  // An empty incoming host and a known provider's outgoing host, with spaces and
                  // mixed case, both count as replaceable. The password starts empty and is not
                  // mentioned among the expected changes, so it must stay empty.
                  a.password = L"";
                  a.incomingServer = L"";
                  a.outgoingServer = L" SMTP.Office365.com ";
                  a.userName = L"";
              }),
         [](MailAccount& a) {
             a.useOAuth = true;
             a.oauthClientId = kGoogleId;
             a.oauthClientSecret = kGoogleSecret;
             Imap(a, L"imap.gmail.com");
             Smtp(a, L"smtp.gmail.com");
             a.userName = a.emailAddress;
         }},
        {"Googlemail with its own refresh token and a custom incoming host",
         with(Typed("me@googlemail.com"), [](MailAccount& a) { a.password = L"1//own-token"; }),
         [](MailAccount& a) {
             // The servers are absent from this list because custom hosts are kept, along with
             // protocol 1 and ports 110 and 25. The password, which holds the refresh token, is
             // kept as well.
             a.useOAuth = true;
             a.oauthClientId = kGoogleId;
             a.oauthClientSecret = kGoogleSecret;
             a.userName = L"someone";
         }},
        {"a Google client id on another domain is Google",
         with(Typed("me@company.example"),
              [](MailAccount& a) {
                  // The domain says nothing about Google, so the client id alone has to decide.
                  // The known incoming host is rewritten with its protocol and port, while the
                  // custom outgoing one stays.
                  a.oauthClientId = L"123-abc.apps.googleusercontent.com";
                  a.incomingServer = L"imap.gmail.com";
              }),
         [](MailAccount& a) {
             a.useOAuth = true;
             a.oauthClientId = kGoogleId;
             a.oauthClientSecret = kGoogleSecret;
             Imap(a, L"imap.gmail.com");
             a.userName = L"someone";
         }},
        {"the client-id test is case-sensitive: an OAuth account is Microsoft's",
         with(Typed("me@company.example"),
              [](MailAccount& a) {
                  // With APPS in capitals the id no longer counts as Google's, and an OAuth
                  // account that is not Google's falls to the Microsoft rule.
                  a.useOAuth = true;
                  a.oauthClientId = L"123-abc.APPS.googleusercontent.com";
              }),
         [](MailAccount& a) {
             // Unlike the Google rule, this one replaces custom hosts too. Sending uses the
             // receiving login, so the separate user name and password are cleared.
             a.oauthClientId = kMicrosoftId;
             a.oauthClientSecret = L"";
             Imap(a, L"outlook.office365.com");
             Smtp(a, L"smtp.office365.com");
             a.outgoingUseReceiveCredentials = true;
             a.outgoingUserName = L"";
             a.outgoingPassword = L"";
             a.userName = L"someone";
         }},
        {"Microsoft OAuth with an empty user name",
         with(Typed("me@outlook.com"),
              [](MailAccount& a) {
                  // Three spaces are nothing once trimmed, so the address is used, where the row
                  // above keeps "someone".
                  a.useOAuth = true;
                  a.userName = L"   ";
              }),
         [](MailAccount& a) {
             a.oauthClientId = kMicrosoftId;
             a.oauthClientSecret = L"";
             Imap(a, L"outlook.office365.com");
             Smtp(a, L"smtp.office365.com");
             a.outgoingUseReceiveCredentials = true;
             a.outgoingUserName = L"";
             a.outgoingPassword = L"";
             a.userName = a.emailAddress;
         }},
        {"a plain account only loses its client values", Typed("me@example.com"), [](MailAccount& a) { NoOAuth(a); }},
        {"an address ending with @ matches no domain rule", Typed("me@"), [](MailAccount& a) { NoOAuth(a); }},
        {"a domain that merely ends like a provider's is not that provider", Typed("me@notgmail.com"),
         [](MailAccount& a) { NoOAuth(a); }},
    };
    for (const Row& row : rows) {
        MailAccount actual = row.input;
        NormalizeMailAccount(actual);
        MailAccount expected = row.input;
        row.expectChanges(expected);
        EXPECT_EQ(actual, expected) << row.name;
        // A record is normalized again each time it is saved, so a second run must find nothing
        // left to change; otherwise an account would drift from one save to the next.
        MailAccount again = actual;
        NormalizeMailAccount(again);
        EXPECT_EQ(again, actual) << row.name << " (applied twice)";
    }
}

TEST(NormalizeMailAccount, ClientValuesComeFromTheSettings)
{
    // A stored setting takes precedence over the built-in value, and all three have to be in place
    // before the accounts are normalized.
    SetMailOAuthSetting(CString(L"GoogleClientId"), CString(L"999-own.apps.googleusercontent.com"));
    SetMailOAuthSetting(CString(L"GoogleClientSecret"), CString(L"own-secret"));
    SetMailOAuthSetting(CString(L"MicrosoftClientId"), CString(L"00000000-1111-2222-3333-444444444444"));
    MailAccount google = Typed("me@gmail.com");
    NormalizeMailAccount(google);
    EXPECT_EQ(google.oauthClientId, L"999-own.apps.googleusercontent.com");
    EXPECT_EQ(google.oauthClientSecret, L"own-secret");
    MailAccount microsoft = Typed("me@contoso.example");
    // The domain belongs to no provider and the typed client id is not Google's, so this flag is
    // what leads to the Microsoft rule.
    microsoft.useOAuth = true;
    NormalizeMailAccount(microsoft);
    EXPECT_EQ(microsoft.oauthClientId, L"00000000-1111-2222-3333-444444444444");

    // An empty setting counts as none, so the built-in id is used again.
    SetMailOAuthSetting(CString(L"GoogleClientId"), CString());
    EXPECT_EQ(GetGoogleOAuthClientId(), kGoogleId);
}

TEST(NormalizeMailAccount, SavingAppliesTheRulesToTheCallersRecord)
{
    // The save changes the record it is given, so the caller sees the normalized values without
    // loading the account again, and the stored row must equal that record in every compared
    // field.
    MailAccount account = Typed("me@gmail.com");
    CString error;
    ASSERT_TRUE(SaveMailAccount(account, error)) << error.ToStdString();
    EXPECT_TRUE(account.useOAuth);
    EXPECT_EQ(account.incomingServer, L"pop.custom.example"); // a custom host that names no known mail domain stays
    std::vector<MailAccount> loaded;
    ASSERT_TRUE(LoadMailAccounts(loaded, error));
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0], account);
}
