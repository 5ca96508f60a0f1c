#pragma once

#include "platform/CString.h"

#include <vector>

struct MailAccount;
struct MicrosoftCalendarServices;

// The mail accounts whose Microsoft calendars the calendar synchronises,
// and one Graph access token for each of them per sync.

// True for an OAuth account with a refresh token whose incoming server names
// a Microsoft mail service, or whose OAuth client id is not a Google one (an
// empty client id means the program's own Microsoft registration).
bool IsMicrosoftCalendarAccount(const MailAccount& account);
// The first non-empty, trimmed one of the address, display name, user name
// and incoming server; else "Microsoft account".
CString GetMicrosoftAccountLabel(const MailAccount& account);

// One account's name for the user and its fresh access token. The token is
// used for one sync and never stored or shown.
struct MicrosoftCalendarAccessToken
{
    CString label;
    CString accessToken;
};

// "Microsoft Calendar needs a Microsoft e-mail account with OAuth sign-in ..."
extern const wchar_t* const kMicrosoftCalendarNoAccountText;

// A Graph access token for every Microsoft calendar account, in the order
// the mail accounts are listed (the default account first). An account
// whose refresh fails is left out and named with the reason in skipped
// ("label: reason" lines, CR LF between them). False when the accounts
// cannot be read or no token was obtained.
bool GetMicrosoftCalendarAccessTokens(std::vector<MicrosoftCalendarAccessToken>& tokens, CString& error,
                                      CString& skipped, const MicrosoftCalendarServices& services);
