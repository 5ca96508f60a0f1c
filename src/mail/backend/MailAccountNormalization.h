#pragma once

#include "platform/CString.h"

struct MailAccount;

// The provider fix-ups applied to every account when it is loaded and before
// it is saved, so that accounts of Google, Microsoft and a few other mail
// services always carry the servers and sign-in settings those services
// need. Never fails.
void NormalizeMailAccount(MailAccount& account);

// The text after the address's last "@", trimmed and lower-cased; empty when
// there is no "@" or nothing follows it.
CString GetMailAccountDomain(const CString& emailAddress);

// Mail hosts of the OAuth providers, shared with the provider presets.
extern const wchar_t* const kGmailImapHost;     // "imap.gmail.com"
extern const wchar_t* const kGmailSmtpHost;     // "smtp.gmail.com"
extern const wchar_t* const kMicrosoftImapHost; // "outlook.office365.com"
extern const wchar_t* const kMicrosoftSmtpHost; // "smtp.office365.com"

// True for Google's consumer mail domains ("gmail.com", "googlemail.com").
bool IsGoogleMailDomain(const CString& domain);
