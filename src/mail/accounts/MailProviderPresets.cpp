/*
 * Works out provider and server settings from a mail address and turns accounts into a given kind.
 * One fixed table serves three uses: the Microsoft domain test, the hosts given to an OAuth
 * account, and the fallback of detection. Detection asks the domain's own auto-configuration
 * document first, except for Google and Microsoft domains, and walks the table when that gives
 * nothing. It fills a separate DetectedMailSettings and touches no account; ApplyProviderPreset is
 * what changes one. The table's last row must keep its empty domain list, because the detection
 * loop relies on it to match whatever is left.
 */
#include "mail/accounts/MailProviderPresets.h"

#include "mail/accounts/MailSettingsDiscovery.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MailOAuthSettings.h"

namespace {

CString Trimmed(const CString& text)
{
    return CString(text.q().trimmed());
}

// Compares whole domains: "GMAIL.COM" matches "gmail.com", but "mail.gmail.com" does not. An empty
// list gives false, so the catch-all row needs its own test in DetectMailSettings.
bool DomainIn(const CString& domain, const std::vector<const wchar_t*>& domains)
{
    for (const wchar_t* d : domains) {
        if (domain.q().compare(QString::fromWCharArray(d), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Gives the first row of a kind. Google and Microsoft have one row each; for the regular kind this
// would be the Charter row, so the callers here ask for the two OAuth kinds only.
const MailProviderPreset& PresetOfKind(MailProviderKind kind)
{
    for (const MailProviderPreset& preset : GetMailProviderPresets()) {
        if (preset.kind == kind)
            return preset;
    }
    // A kind without a row gets the catch-all row, whose server pointers are null.
    return GetMailProviderPresets().back();
}

} // namespace

const std::vector<MailProviderPreset>& GetMailProviderPresets()
{
    // Detect walks the rows in this order; the first match wins.
    static const std::vector<MailProviderPreset> presets = {
        {L"Google",
         {L"gmail.com", L"googlemail.com"},
         kMailProviderGoogle,
         kGmailImapHost,
         kGmailSmtpHost,
         false,
         true},
        {L"Charter",
         {L"charter.net", L"spectrum.net", L"twc.com"},
         kMailProviderRegular,
         L"mobile.charter.net",
         L"mobile.charter.net",
         false,
         true},
        {L"Optimum", {L"optimum.net"}, kMailProviderRegular, L"mail.optimum.net", L"mail.optimum.net", true, false},
        {L"Hosted",
         {L"secureserver.net"},
         kMailProviderRegular,
         L"imap.secureserver.net",
         L"smtpout.secureserver.net",
         false,
         true},
        {L"Microsoft",
         {L"outlook.com", L"hotmail.com", L"live.com", L"msn.com", L"office365.com", L"onmicrosoft.com"},
         kMailProviderMicrosoft,
         kMicrosoftImapHost,
         kMicrosoftSmtpHost,
         false,
         true},
        {L"Yahoo",
         {L"yahoo.com", L"ymail.com", L"rocketmail.com"},
         kMailProviderRegular,
         L"imap.mail.yahoo.com",
         L"smtp.mail.yahoo.com",
         false,
         true},
        {L"Apple",
         {L"icloud.com", L"me.com", L"mac.com"},
         kMailProviderRegular,
         L"imap.mail.me.com",
         L"smtp.mail.me.com",
         false,
         true},
        {L"AOL", {L"aol.com"}, kMailProviderRegular, L"imap.aol.com", L"smtp.aol.com", false, true},
        {L"Zoho", {L"zoho.com"}, kMailProviderRegular, L"imap.zoho.com", L"smtp.zoho.com", false, true},
        {L"Other", {}, kMailProviderRegular, nullptr, nullptr, false, true},
    };
    return presets;
}

CString GetEmailDomain(const CString& email)
{
    const int at = email.ReverseFind(L'@');
    if (at < 0)
        return CString();
    return CString(email.Mid(at + 1).q().trimmed().toLower());
}

bool IsMicrosoftMailDomain(const CString& domain)
{
    return DomainIn(domain, PresetOfKind(kMailProviderMicrosoft).domains);
}

MailProviderKind GetInitialProviderKind(const MailAccount& account)
{
    // Google must be tested before useOAuth, because a Google account has that flag too and would
    // be taken for Microsoft. The client id catches Google accounts whose address lies in another
    // domain.
    if (IsGoogleMailDomain(GetEmailDomain(account.emailAddress))
        || account.oauthClientId.q().contains(QString::fromWCharArray(kGoogleClientIdSuffix), Qt::CaseInsensitive))
        return kMailProviderGoogle;
    if (account.useOAuth)
        return kMailProviderMicrosoft;
    return kMailProviderRegular;
}

void ApplyProviderPreset(MailAccount& account, MailProviderKind kind, bool applyServers)
{
    if (kind == kMailProviderGoogle || kind == kMailProviderMicrosoft) {
        const bool google = kind == kMailProviderGoogle;
        account.useOAuth = true;
        account.oauthClientId = google ? GetGoogleOAuthClientId() : GetMicrosoftOAuthClientId();
        account.oauthClientSecret = google ? GetGoogleOAuthClientSecret() : CString();
        // An OAuth account sends with its receive credentials, so separate SMTP ones are cleared
        // instead of staying behind unused.
        account.outgoingUseReceiveCredentials = true;
        account.outgoingUserName.Empty();
        account.outgoingPassword.Empty();
        // The password of an OAuth account holds its own refresh token; an
        // account that has none is simply not signed in yet.
        if (applyServers) {
            const MailProviderPreset& preset = PresetOfKind(kind);
            // Protocol, ports and encryption are the same for both providers, so the row supplies
            // just the two hosts; its outgoing SSL and STARTTLS flags are not read here.
            account.incomingProtocol = 0;
            account.incomingServer = preset.incomingServer;
            account.incomingPort = 993;
            account.incomingUseSsl = true;
            account.incomingUseStartTls = false;
            account.outgoingServer = preset.outgoingServer;
            account.outgoingPort = 587;
            account.outgoingUseSsl = false;
            account.outgoingUseStartTls = true;
        }
    } else {
        // The regular kind ignores applyServers: servers and SMTP credentials stay as they are,
        // and only the OAuth values go.
        account.useOAuth = false;
        account.oauthClientId.Empty();
        account.oauthClientSecret.Empty();
    }
    account.userName = Trimmed(account.userName);
    // Follows the trim, so a name of blanks counts as empty. Microsoft names must contain an "@":
    // "ann" becomes the full address there but stays "ann" for the other kinds.
    if (account.userName.IsEmpty() || (kind == kMailProviderMicrosoft && account.userName.Find(L'@') < 0))
        account.userName = account.emailAddress;
}

bool DetectMailSettings(const CString& email, const CString& currentUserName, DetectedMailSettings& out,
                        const MailDiscoveryOptions& options)
{
    // Reset first, so a false return leaves the defaults and not an earlier result.
    out = DetectedMailSettings();
    const CString address = Trimmed(email);
    const CString domain = GetEmailDomain(address);
    if (domain.IsEmpty())
        return false;
    const CString userName = Trimmed(currentUserName);

    // Google and Microsoft settings come straight from the table without a request. The other
    // listed providers, such as Yahoo, are asked over the network first and use their row only as
    // a fallback.
    if (!IsGoogleMailDomain(domain) && !IsMicrosoftMailDomain(domain)) {
        DiscoveredMailSettings found;
        if (DiscoverMailSettings(address, found, options)) {
            out.kind = kMailProviderRegular;
            out.incomingProtocol = found.incomingIsPop3 ? 1 : 0;
            out.incomingServer = found.incomingHost;
            out.incomingPort = found.incomingPort;
            out.incomingUseSsl = found.incomingUseSsl != 0;
            out.incomingUseStartTls = found.incomingUseStartTls != 0;
            out.outgoingServer = found.outgoingHost;
            out.outgoingPort = found.outgoingPort;
            out.outgoingUseSsl = found.outgoingUseSsl != 0;
            out.outgoingUseStartTls = found.outgoingUseStartTls != 0;
            // A name the user already typed wins over the document's, and the incoming name over
            // the outgoing one; the address is the last resort.
            if (!userName.IsEmpty())
                out.userName = userName;
            else if (!found.incomingUserName.IsEmpty())
                out.userName = found.incomingUserName;
            else if (!found.outgoingUserName.IsEmpty())
                out.userName = found.outgoingUserName;
            else
                out.userName = address;
            out.unverified = found.unverified;
            out.discovered = true;
            return true;
        }
    }

    // Also reached when discovery was canceled, since that returns false like a failed one; the
    // caller then gets table values and a true result.
    const auto& presets = GetMailProviderPresets();
    const MailProviderPreset* match = &presets.back();
    for (const MailProviderPreset& preset : presets) {
        if (preset.domains.empty() || DomainIn(domain, preset.domains)) {
            match = &preset;
            break;
        }
    }
    out.kind = match->kind;
    out.guessed = match->domains.empty();
    out.incomingProtocol = 0;
    // A null host is built from the domain: "example.org" gives "imap.example.org" and, below,
    // "smtp.example.org". Only the catch-all row has null hosts, so these are the results marked
    // guessed.
    out.incomingServer = match->incomingServer ? CString(match->incomingServer) : L"imap." + domain;
    out.incomingPort = 993;
    out.incomingUseSsl = true;
    out.incomingUseStartTls = false;
    out.outgoingServer = match->outgoingServer ? CString(match->outgoingServer) : L"smtp." + domain;
    out.outgoingPort = 587;
    out.outgoingUseSsl = match->outgoingUseSsl;
    out.outgoingUseStartTls = match->outgoingUseStartTls;
    out.userName = userName.IsEmpty() ? address : userName;
    return true;
}

// Default options carry no cancel flag, so this form cannot be stopped early.
bool DetectMailSettings(const CString& email, const CString& currentUserName, DetectedMailSettings& out)
{
    return DetectMailSettings(email, currentUserName, out, MailDiscoveryOptions());
}
