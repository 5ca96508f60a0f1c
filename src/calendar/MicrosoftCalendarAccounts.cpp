/*
 * Turns the stored mail accounts into Graph access tokens for a calendar sync. The accounts are
 * loaded, filtered by server or client id, given a label for messages, and refreshed one after
 * another in list order. A failed refresh is noted and the loop goes on, so one account that lost
 * its consent does not block the rest. No state is kept here between calls.
 */
#include "calendar/MicrosoftCalendarAccounts.h"

#include "calendar/MicrosoftCalendarClient.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MailOAuth.h"
#include "mail/backend/MailOAuthSettings.h"

const wchar_t* const kMicrosoftCalendarNoAccountText =
    L"Microsoft Calendar needs a Microsoft e-mail account with OAuth sign-in and calendar consent. Add or edit a "
    L"Microsoft account, click Microsoft Sign-in, complete consent, then try Sync Microsoft.";

namespace {

// The Microsoft 365 IMAP host, the Microsoft 365 mail domain and Microsoft's
// consumer mail domain, tested in this order.
const wchar_t* const kMicrosoftCalendarHosts[] = {L"outlook.office365.com", L"office365.com", L"outlook.com"};

CString TrimmedAccountText(const CString& text)
{
    CString trimmed = text;
    trimmed.Trim();
    return trimmed;
}

} // namespace

bool IsMicrosoftCalendarAccount(const MailAccount& account)
{
    // The password field of an OAuth account holds the refresh token that
    // RefreshMicrosoftAccessToken is given below, so an empty one leaves nothing to refresh.
    if (!account.useOAuth || account.password.IsEmpty())
        return false;
    const QString server = account.incomingServer.q().toLower();
    for (const wchar_t* host : kMicrosoftCalendarHosts) {
        // A substring match on the lower-cased server: "eu.outlook.com" passes as well, and the
        // client id is then not looked at.
        if (server.contains(QString::fromWCharArray(host)))
            return true;
    }
    const QString googleSuffix = QString::fromWCharArray(kGoogleClientIdSuffix).toLower();
    return !account.oauthClientId.q().toLower().contains(googleSuffix);
}

CString GetMicrosoftAccountLabel(const MailAccount& account)
{
    for (const CString* text :
         {&account.emailAddress, &account.displayName, &account.userName, &account.incomingServer}) {
        // A field of blanks alone trims to empty, so the search moves on to the next field.
        const CString trimmed = TrimmedAccountText(*text);
        if (!trimmed.IsEmpty())
            return trimmed;
    }
    return CString(L"Microsoft account");
}

bool GetMicrosoftCalendarAccessTokens(std::vector<MicrosoftCalendarAccessToken>& tokens, CString& error,
                                      CString& skipped, const MicrosoftCalendarServices& services)
{
    // Cleared before the accounts are read, so an early failure leaves no entries of a previous
    // call behind.
    tokens.clear();
    skipped.Empty();
    std::vector<MailAccount> accounts;
    if (!LoadMailAccounts(accounts, error))
        return false;
    bool anyAccount = false;
    for (const MailAccount& account : accounts) {
        if (!IsMicrosoftCalendarAccount(account))
            continue;
        anyAccount = true;
        const CString label = GetMicrosoftAccountLabel(account);
        CString accessToken;
        CString refreshError;
        if (RefreshMicrosoftAccessToken(account.oauthClientId, account.oauthClientSecret, account.password,
                                        GetMicrosoftGraphScopes(), accessToken, refreshError, services.trustedCaFile)) {
            tokens.push_back({label, accessToken});
            continue;
        }
        if (!skipped.IsEmpty())
            skipped += L"\r\n";
        skipped += CString::Formatted(L"%s: %s", label, refreshError);
        // This stays set even when another account succeeds, so error counts only with a false
        // result; partial failures are reported through skipped.
        error = refreshError;
    }
    if (!tokens.empty())
        return true;
    // With no token at all, the text depends on whether there was no suitable account or every
    // refresh failed; the latter lists each account's reason.
    if (!anyAccount) {
        error = kMicrosoftCalendarNoAccountText;
    } else {
        error = CString(L"Microsoft Calendar could not get calendar permission for any Microsoft account. Edit the "
                        L"Microsoft e-mail account, click Microsoft Sign-in again, complete consent, then try Sync "
                        L"Microsoft.\r\n\r\n")
                + skipped;
    }
    return false;
}
