/*
 * Surveys the cached mail of all accounts, folder by folder, and builds a text report of sizes,
 * large messages and duplicates, deleting the duplicates on request. The header lists come from
 * the cache's own load functions, and one set of keys spans the whole run to spot repeats.
 */
#include "mail/backend/MessageCache.h"

#include "mail/backend/MailMimeRepair.h"
#include "mail/backend/MessageCacheAccounts.h"

#include <set>

// Fails only when the account ids cannot be read. A folder that cannot be listed or loaded is
// passed over, so the totals cover what was readable.
bool AnalyzeMailCache(bool removeDuplicates, CString& report, CString& error)
{
    report.Empty();
    error.Empty();
    std::vector<int> accounts;
    if (!LoadCacheAccountIds(accounts, error))
        return false;
    int messages = 0;
    double totalBytes = 0;
    int large = 0;
    double largeBytes = 0;
    int duplicates = 0;
    double duplicateBytes = 0;
    int removed = 0;
    CString largeLines;
    std::set<CString> keys;
    for (const int accountId : accounts) {
        std::vector<CString> folders;
        CString ignored;
        if (!ListCachedMailFolders(accountId, folders, ignored))
            continue;
        for (const CString& folder : folders) {
            std::vector<ImapMailMessage> list;
            if (!LoadCachedMessages(accountId, folder, list, ignored))
                continue;
            for (const ImapMailMessage& m : list) {
                ++messages;
                totalBytes += m.size;
                // 10485760 is 10 * 1048576, so a message of exactly 10.0 MB already counts as
                // large.
                if (m.size >= 10485760u) {
                    ++large;
                    largeBytes += m.size;
                    largeLines.AppendFormat(L"\r\n  %.1f MB  %s — %s", m.size / 1048576.0, m.sender, m.subject);
                }
                CString id = m.messageId;
                id.Trim();
                // Without a message id there is nothing to compare, so such messages are never
                // taken for duplicates.
                if (id.IsEmpty())
                    continue;
                id.MakeLower();
                // Account and folder are part of the key: the same message filed in two folders is
                // no duplicate.
                const CString key = CString::Formatted(L"%d\t%s\t%s", accountId, folder, id);
                // The first copy in load order is kept; three copies give two duplicates.
                if (keys.insert(key).second)
                    continue;
                ++duplicates;
                duplicateBytes += m.size;
                // Counts only successful deletions, so removed can stay below duplicates.
                if (removeDuplicates && DeleteCachedMessage(accountId, folder, m.uid, ignored))
                    ++removed;
            }
        }
    }
    report.Format(L"Mail cache analysis\r\n\r\nMessages: %d\r\nEstimated message data: %.1f MB\r\nLarge messages (10 "
                  L"MB or more): %d (%.1f MB)\r\nCached duplicates: %d\r\nRecoverable duplicate data: %.1f "
                  L"MB\r\nDuplicates removed: %d",
                  messages, totalBytes / 1048576.0, large, largeBytes / 1048576.0, duplicates,
                  duplicateBytes / 1048576.0, removed);
    if (large > 0)
        report += CString(L"\r\n\r\nLarge messages:") + largeLines;
    return true;
}

CString RepairCachedBodyText(const CString& text)
{
    return RepairMisdecodedText(text, MisdecodedTextKind::CachedBody);
}
