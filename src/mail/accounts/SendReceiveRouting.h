#pragma once

#include "mail/backend/IncomingMailRouting.h"
#include "platform/CString.h"

#include <cstdint>
#include <map>
#include <vector>

struct ImapConnectionSettings;
struct ImapMailMessage;
struct MailAccount;
struct SmtpConnectionSettings;

// The decisions of a send/receive run that need no server: where a received
// message is filed, which provider files sent mail itself, which accounts an
// automatic check includes, and the one-line texts of the new-mail alert.
// Kept free of the job so that every receiver of mail files messages alike.

// True when the host or mail domain belongs to the brand: one of its labels
// is the brand and only short suffix labels ("com", "co", "uk") follow, so
// "smtp-mail.outlook.com" and "hotmail.co.uk" are Microsoft's while
// "outlook.example.org" and "myoutlook.com" are not.
bool HostBelongsToBrand(const CString& hostOrAddress, const CString& brand);

// An OAuth account (incoming and outgoing) of Microsoft mail: the address's
// domain or one of the hosts belongs to a Microsoft mail brand.
bool IsMicrosoftMailAccount(const MailAccount& account, const SmtpConnectionSettings& smtp);
// The provider keeps a copy of what its SMTP server sends (every OAuth
// account, and Google, Microsoft, Yahoo, iCloud and AOL mail), so no copy is
// appended to the Sent folder.
bool ProviderStoresSentMail(const MailAccount& account, const SmtpConnectionSettings& smtp,
                            const ImapConnectionSettings& incoming);

// Trimmed, line ends and runs of blanks made single blanks; the fallback
// when nothing is left; cut to 117 characters and "..." beyond 120.
CString MakeSingleLineText(const CString& text, const CString& fallback);

// Fills sender, subject and account from the message, only while sender and
// subject are both still empty.
void RecordFirstNewMail(CString& sender, CString& subject, CString& accountName, const MailAccount& account,
                        const ImapMailMessage& message);

// The last automatic check of each account (account id to tick).
using MailCheckTicks = std::map<int, std::uint64_t>;
// The accounts, in order, whose synchronisation is on and whose last
// automatic check is missing or at least their interval (at least one
// minute) before now.
std::vector<MailAccount> SelectAccountsDueForCheck(const std::vector<MailAccount>& accounts, std::uint64_t now,
                                                   const MailCheckTicks& lastChecks);
