/*
 * Answers the routing questions of a send/receive run from account data and server names alone.
 * Hosts and addresses are reduced to a lower-case domain and compared label by label with two
 * brand tables, and both the Microsoft test and the sent-copy test rest on that one comparison.
 * The alert texts pass through one single-line cleaner. Nothing here keeps state: callers own the
 * alert strings and the tick map, which is read but not updated.
 */
#include "mail/accounts/SendReceiveRouting.h"

#include "mail/backend/ImapMailRecords.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MailConnection.h"
#include "mail/backend/SenderLists.h"

#include <QtCore/QStringList>

#include <algorithm>
#include <initializer_list>

namespace {

// The mail brands of Microsoft ("live" is its consumer mail domain).
const std::initializer_list<const char*> kMicrosoftBrands = {"outlook", "office365", "office",   "hotmail",
                                                             "live",    "msn",       "microsoft"};
// Providers whose SMTP servers file a copy of what they send ("aol" is the
// AOL mail domain).
const std::initializer_list<const char*> kSentMailKeepingBrands = {"gmail",  "googlemail", "outlook", "office365",
                                                                   "office", "microsoft",  "hotmail", "live",
                                                                   "msn",    "yahoo",      "icloud",  "aol"};

// The host part of a host name or an e-mail address, lower case.
QString HostOf(const CString& hostOrAddress)
{
    QString host = hostOrAddress.q().trimmed().toLower();
    const qsizetype at = host.lastIndexOf(QLatin1Char('@'));
    if (at >= 0)
        host = host.mid(at + 1);
    while (host.endsWith(QLatin1Char('.')) || host.endsWith(QLatin1Char('>')))
        host.chop(1);
    return host;
}

bool AnyBelongsToBrands(std::initializer_list<CString> hosts, std::initializer_list<const char*> brands)
{
    for (const CString& host : hosts)
        for (const char* brand : brands)
            if (HostBelongsToBrand(host, CString(brand)))
                return true;
    return false;
}

} // namespace

bool HostBelongsToBrand(const CString& hostOrAddress, const CString& brand)
{
    const QStringList labels = HostOf(hostOrAddress).split(QLatin1Char('.'));
    const QString wanted = brand.q().toLower();
    // The last label is not tried as the brand: with nothing after it the suffix test would pass
    // on an empty range, and a bare "outlook" would count.
    for (qsizetype i = 0; i + 1 < labels.size(); ++i) {
        if (labels[i] != wanted)
            continue;
        const bool shortSuffix = std::all_of(labels.begin() + i + 1, labels.end(), [](const QString& label) {
            return !label.isEmpty() && label.size() <= 3;
        });
        // A long suffix does not end the search: in "outlook.office365.com" the brand "outlook"
        // fails on the nine characters of "office365", but a later label may still match.
        if (shortSuffix)
            return true;
    }
    return false;
}

bool IsMicrosoftMailAccount(const MailAccount& account, const SmtpConnectionSettings& smtp)
{
    if (!account.useOAuth || !smtp.useOAuth)
        return false;
    return AnyBelongsToBrands({account.emailAddress, account.incomingServer, account.outgoingServer, smtp.host},
                              kMicrosoftBrands);
}

bool ProviderStoresSentMail(const MailAccount& account, const SmtpConnectionSettings& smtp,
                            const ImapConnectionSettings& incoming)
{
    if (account.useOAuth)
        return true;
    return AnyBelongsToBrands({smtp.host, incoming.host, account.emailAddress}, kSentMailKeepingBrands);
}

CString MakeSingleLineText(const CString& text, const CString& fallback)
{
    QString line = text.q().trimmed();
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // One pass halves a run of blanks, so four become two and then one. A CR LF pair has become
    // two blanks by now.
    while (line.contains(QLatin1String("  ")))
        line.replace(QLatin1String("  "), QLatin1String(" "));
    if (line.isEmpty())
        return fallback;
    if (line.size() > 120)
        line = line.left(117) + QLatin1String("...");
    return CString(line);
}

void RecordFirstNewMail(CString& sender, CString& subject, CString& accountName, const MailAccount& account,
                        const ImapMailMessage& message)
{
    // Both fallbacks below have text, so one call fills both fields and later messages of the run
    // leave the alert alone.
    if (!sender.IsEmpty() || !subject.IsEmpty())
        return;
    sender = MakeSingleLineText(message.sender, CString(L"Unknown sender"));
    subject = MakeSingleLineText(message.subject, CString(L"(No subject)"));
    accountName = MakeSingleLineText(account.emailAddress, CString(L"Mail account"));
}

std::vector<MailAccount> SelectAccountsDueForCheck(const std::vector<MailAccount>& accounts, std::uint64_t now,
                                                   const MailCheckTicks& lastChecks)
{
    std::vector<MailAccount> due;
    for (const MailAccount& account : accounts) {
        if (!account.syncEnabled)
            continue;
        const auto it = lastChecks.find(account.id);
        const std::uint64_t interval = static_cast<std::uint64_t>(std::max(account.syncIntervalMinutes, 1)) * 60000u;
        // A tick ahead of now is tested before the subtraction, which would wrap in unsigned
        // arithmetic. With 5 minutes the interval is 300000 ms: after a check at 1000000 the
        // account is due at 1300000, not at 1299999.
        if (it == lastChecks.end() || now < it->second || now - it->second >= interval)
            due.push_back(account);
    }
    return due;
}
