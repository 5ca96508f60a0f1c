/*
 * Turns the cached messages of an account's spam folders into a ranked list of sender domains, and
 * swaps one blocked entry for another in the settings database. The analysis first counts domains
 * over the matching folders, then drops those already blocked, trusted or dismissed, noting the
 * reason in flags from which the empty-result sentence is chosen. Both halves depend on the same
 * sender normalization, so a domain found here and an entry stored there compare as equal text.
 */
#include "mail/accounts/SpamSenderAnalysis.h"

#include "mail/backend/ImapMailRecords.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MailFolderKinds.h"
#include "mail/backend/MessageCache.h"
#include "mail/backend/SenderLists.h"
#include "platform/Sqlite.h"

#include <algorithm>
#include <map>

namespace {

bool ContainsNoCase(const std::vector<CString>& list, const CString& value)
{
    return std::any_of(list.begin(), list.end(),
                       [&](const CString& item) { return item.q().compare(value.q(), Qt::CaseInsensitive) == 0; });
}

bool ContainsNormalized(const std::vector<CString>& list, const CString& pattern)
{
    return std::any_of(list.begin(), list.end(), [&](const CString& item) {
        return NormalizeSenderPattern(item).q().compare(pattern.q(), Qt::CaseInsensitive) == 0;
    });
}

} // namespace

// Equal rows give false in both directions, as a sort predicate must. Ties turn round with the
// direction: with a.com and b.com both at 5, descending order puts b.com first.
bool SpamDomainRowBefore(int sortColumn, bool ascending, const SpamDomainRow& left, const SpamDomainRow& right)
{
    int c = 0;
    if (sortColumn == 1)
        c = left.occurrences < right.occurrences ? -1 : (left.occurrences > right.occurrences ? 1 : 0);
    else
        c = left.domain.q().compare(right.domain.q(), Qt::CaseInsensitive);
    if (c == 0)
        c = left.domain.q().compare(right.domain.q(), Qt::CaseInsensitive);
    return ascending ? c < 0 : c > 0;
}

void SortSpamDomainRows(std::vector<SpamDomainRow>& rows, int sortColumn, bool ascending)
{
    std::stable_sort(rows.begin(), rows.end(), [&](const SpamDomainRow& a, const SpamDomainRow& b) {
        return SpamDomainRowBefore(sortColumn, ascending, a, b);
    });
}

// Fails only when the folder list cannot be read. A folder whose messages do not load is passed
// over, though it still counts as found, and out is reset first so no earlier result shows
// through.
bool AnalyzeSpamDomains(int accountId, const std::vector<CString>& blocked, const std::vector<CString>& dismissed,
                        SpamDomainAnalysis& out, CString& error)
{
    out = SpamDomainAnalysis();
    std::vector<CString> folders;
    if (!ListCachedMailFolders(accountId, folders, error))
        return false;
    std::map<QString, int> counts;
    for (const CString& folder : folders) {
        if (!PathMentionsSpam(folder))
            continue;
        out.foundFolders = true;
        std::vector<ImapMailMessage> messages;
        CString ignored;
        if (!LoadCachedMessages(accountId, folder, messages, ignored))
            continue;
        // Takes the front of the list, at most 500 messages, which are the newest as long as the
        // cache returns them newest first.
        const std::size_t take = std::min<std::size_t>(messages.size(), kSpamAnalysisMessagesPerFolder);
        for (std::size_t i = 0; i < take; ++i) {
            const CString sender = NormalizeSenderPattern(messages[i].sender);
            if (sender.IsEmpty() || sender.q().startsWith(QLatin1Char('@')))
                continue;
            const int at = sender.Find(L'@');
            // "ann@" has its "@" at index 3 and a length of 4, so no domain follows and the
            // message is not counted.
            if (at < 0 || at + 1 >= sender.GetLength())
                continue;
            const QString domain = sender.Mid(at + 1).q().trimmed().toLower();
            if (domain.isEmpty())
                continue;
            ++counts[domain];
            // The total grows with the counts, before any filtering, so it includes messages of
            // domains that are left out of the rows below.
            ++out.total;
        }
    }
    if (counts.empty())
        return true;

    std::vector<CString> trusted;
    CString ignored;
    LoadTrustedSenders(accountId, trusted, ignored);
    for (const auto& [domain, count] : counts) {
        const CString pattern = L"@" + CString(domain);
        if (ContainsNormalized(blocked, pattern)) {
            out.skippedBlocked = true;
            continue;
        }
        if (ContainsNormalized(trusted, pattern)) {
            out.skippedTrusted = true;
            continue;
        }
        if (ContainsNoCase(dismissed, CString(domain))) {
            out.skippedDismissed = true;
            continue;
        }
        out.rows.push_back({CString(domain), count});
    }
    SortSpamDomainRows(out.rows, 1, false);
    return true;
}

// Meant for an analysis without rows, which it does not check. When several flags are set the
// first test wins: trusted before dismissed, dismissed before blocked.
CString DescribeEmptySpamAnalysis(const SpamDomainAnalysis& analysis)
{
    if (analysis.skippedTrusted)
        return L"No new spam domains to show. Domains you removed are now marked as not spam.";
    if (analysis.skippedDismissed)
        return L"No new spam domains to show. Domains you removed from analysis are hidden until you close Options.";
    if (analysis.skippedBlocked)
        return L"The common spam domains found for this account are already blocked.";
    return L"No new spam domains were found for this account.";
}

bool ReplaceSpamSender(int accountId, const CString& oldEntry, const CString& newText, CString& error)
{
    const CString pattern = NormalizeSenderPattern(newText);
    if (pattern.IsEmpty()) {
        error = L"Enter a sender e-mail address or domain.";
        return false;
    }
    // The old entry is kept in two forms because the stored row may hold either the normalized
    // pattern or the text as it was entered.
    const CString oldNormalized = NormalizeSenderPattern(oldEntry);
    CString oldTrimmed = oldEntry;
    oldTrimmed.Trim();
    CSqliteDatabase db;
    if (!OpenSettingsDatabase(db, error))
        return false;
    const bool ok = RunInSqliteTransaction(db, error, [&] {
        CSqliteStatement insert =
            db.Prepare("INSERT OR IGNORE INTO email_spam_senders (account_id, sender) VALUES (?, ?);", error);
        if (!insert.IsValid())
            return false;
        insert.BindInt(1, accountId);
        insert.BindText(2, pattern);
        if (!insert.Run(error))
            return false;
        // The delete ignores case, so if old and new differ in case alone it would also remove the
        // row that the insert has just provided.
        if (oldNormalized.CompareNoCase(pattern) != 0) {
            CSqliteStatement remove = db.Prepare("DELETE FROM email_spam_senders WHERE account_id = ? AND (sender = ? "
                                                 "COLLATE NOCASE OR sender = ? COLLATE NOCASE);",
                                                 error);
            if (!remove.IsValid())
                return false;
            remove.BindInt(1, accountId);
            remove.BindText(2, oldNormalized);
            remove.BindText(3, oldTrimmed);
            if (!remove.Run(error))
                return false;
        }
        CSqliteStatement untrust =
            db.Prepare("DELETE FROM email_trusted_senders WHERE account_id = ? AND sender = ?;", error);
        if (!untrust.IsValid())
            return false;
        untrust.BindInt(1, accountId);
        untrust.BindText(2, pattern);
        return untrust.Run(error);
    });
    if (!ok)
        return false;
    // A domain entry makes the addresses it covers redundant; the store's
    // own add clears them (the entry itself is already there).
    if (pattern.q().startsWith(QLatin1Char('@'))) {
        // The replacement is complete by now, so an error from this clean-up does not turn the
        // result into a failure.
        CString ignored;
        AddSpamSender(accountId, pattern, ignored);
    }
    return true;
}
