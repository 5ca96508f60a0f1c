#include "mail/backend/MailAccountNormalization.h"

#include "mail/backend/MailAccount.h"
#include "mail/backend/MailOAuthSettings.h"

const wchar_t* const kGmailImapHost = L"imap.gmail.com";
const wchar_t* const kGmailSmtpHost = L"smtp.gmail.com";
const wchar_t* const kMicrosoftImapHost = L"outlook.office365.com";
const wchar_t* const kMicrosoftSmtpHost = L"smtp.office365.com";

namespace {

// Cable-provider mail services that need fixed servers and plain sign-in.
struct CableProvider
{
    const wchar_t* domains[3];
    const wchar_t* host;
    bool outgoingImplicitTls; // implicit TLS on port 587 instead of STARTTLS
};
const CableProvider kCableProviders[] = {
    {{L"charter.net", L"spectrum.net", L"twc.com"}, L"mobile.charter.net", false},
    {{L"optimum.net", nullptr, nullptr}, L"mail.optimum.net", true},
};

// A mail domain served by a web-hosting provider with its own IMAP and SMTP hosts.
const wchar_t* const kHostedDomain = L"secureserver.net";
const wchar_t* const kHostedImapHost = L"imap.secureserver.net";
const wchar_t* const kHostedSmtpHost = L"smtpout.secureserver.net";

// Server names that belong to Google's or Microsoft's mail: an account of
// Google whose servers name one of these is moved onto Google's servers.
const wchar_t* const kKnownMailDomains[] = {L"gmail.com", L"googlemail.com", L"outlook.com", L"office365.com"};

const CableProvider* FindCableProvider(const CString& domain)
{
    for (const CableProvider& provider : kCableProviders)
        for (const wchar_t* d : provider.domains)
            if (d && domain.CompareNoCase(CString(d)) == 0)
                return &provider;
    return nullptr;
}

void SetImap(MailAccount& a, const wchar_t* host)
{
    a.incomingProtocol = 0;
    a.incomingServer = host;
    a.incomingPort = 993;
    a.incomingUseSsl = true;
    a.incomingUseStartTls = false;
}

void SetSmtpStartTls(MailAccount& a, const wchar_t* host)
{
    a.outgoingServer = host;
    a.outgoingPort = 587;
    a.outgoingUseSsl = false;
    a.outgoingUseStartTls = true;
}

void ClearOAuth(MailAccount& a)
{
    a.useOAuth = false;
    a.oauthClientId.Empty();
    a.oauthClientSecret.Empty();
}

void ApplyUserNameRule(MailAccount& a)
{
    a.userName.Trim();
    if (a.userName.IsEmpty())
        a.userName = a.emailAddress;
}

bool NamesKnownMailDomain(CString server)
{
    server.Trim();
    server.MakeLower();
    if (server.IsEmpty())
        return true;
    for (const wchar_t* domain : kKnownMailDomains)
        if (server.Find(CString(domain)) >= 0)
            return true;
    return false;
}

} // namespace

CString GetMailAccountDomain(const CString& emailAddress)
{
    const int at = emailAddress.ReverseFind(L'@');
    if (at < 0)
        return CString(L"");
    CString domain = emailAddress.Mid(at + 1);
    domain.Trim();
    domain.MakeLower();
    return domain;
}

bool IsGoogleMailDomain(const CString& domain)
{
    return domain.CompareNoCase(CString(L"gmail.com")) == 0 || domain.CompareNoCase(CString(L"googlemail.com")) == 0;
}

void NormalizeMailAccount(MailAccount& a)
{
    const CString domain = GetMailAccountDomain(a.emailAddress);

    if (const CableProvider* provider = domain.IsEmpty() ? nullptr : FindCableProvider(domain)) {
        ClearOAuth(a);
        SetImap(a, provider->host);
        a.outgoingServer = provider->host;
        a.outgoingPort = 587;
        a.outgoingUseSsl = provider->outgoingImplicitTls;
        a.outgoingUseStartTls = !provider->outgoingImplicitTls;
        a.userName.Trim();
        if (a.userName.IsEmpty() || a.userName.Find(L'@') < 0)
            a.userName = a.emailAddress;
        return;
    }

    if (!domain.IsEmpty() && domain.CompareNoCase(CString(kHostedDomain)) == 0) {
        ClearOAuth(a);
        SetImap(a, kHostedImapHost);
        SetSmtpStartTls(a, kHostedSmtpHost);
        ApplyUserNameRule(a);
        return;
    }

    if (IsGoogleMailDomain(domain) || a.oauthClientId.Find(CString(kGoogleClientIdSuffix)) >= 0) {
        // A Google account always signs in with OAuth. Its refresh token is
        // its own: without one the account is simply not signed in yet.
        a.useOAuth = true;
        a.oauthClientId = GetGoogleOAuthClientId();
        a.oauthClientSecret = GetGoogleOAuthClientSecret();
        if (NamesKnownMailDomain(a.incomingServer))
            SetImap(a, kGmailImapHost);
        if (NamesKnownMailDomain(a.outgoingServer))
            SetSmtpStartTls(a, kGmailSmtpHost);
        ApplyUserNameRule(a);
        return;
    }

    if (!a.useOAuth) {
        a.oauthClientId.Empty();
        a.oauthClientSecret.Empty();
        return;
    }

    // Any other OAuth account is a Microsoft one.
    a.oauthClientId = GetMicrosoftOAuthClientId();
    a.oauthClientSecret.Empty();
    SetImap(a, kMicrosoftImapHost);
    SetSmtpStartTls(a, kMicrosoftSmtpHost);
    a.outgoingUseReceiveCredentials = true;
    a.outgoingUserName.Empty();
    a.outgoingPassword.Empty();
    ApplyUserNameRule(a);
}
