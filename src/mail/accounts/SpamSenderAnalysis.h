#pragma once

#include "platform/CString.h"

#include <cstdint>
#include <vector>

// The work behind the spam senders page that needs no window: counting the
// sender domains of an account's cached Spam and Junk folders, ordering the
// rows, and changing a blocked entry.

struct SpamDomainRow
{
    CString domain; // lower case, without "@"
    std::int32_t occurrences = 0;

    bool operator==(const SpamDomainRow&) const = default;
};

// Only the newest messages of each folder count.
constexpr int kSpamAnalysisMessagesPerFolder = 500;

struct SpamDomainAnalysis
{
    std::vector<SpamDomainRow> rows; // most occurrences first, then by domain
    int total = 0;                   // counted messages with a domain
    bool foundFolders = false;       // at least one Spam or Junk folder is cached
    bool skippedBlocked = false;
    bool skippedTrusted = false;
    bool skippedDismissed = false;
};

// Counts the domains and leaves out those exactly on the blocked list, on
// the trusted list, or dismissed. False with the sentence when the cached
// folders cannot be listed.
bool AnalyzeSpamDomains(int accountId, const std::vector<CString>& blocked, const std::vector<CString>& dismissed,
                        SpamDomainAnalysis& out, CString& error);

// The information sentence for an analysis that found no rows.
CString DescribeEmptySpamAnalysis(const SpamDomainAnalysis& analysis);

// The order of the page's columns: column 1 by occurrences, otherwise by
// domain; ties by domain, in the same direction.
bool SpamDomainRowBefore(int sortColumn, bool ascending, const SpamDomainRow& left, const SpamDomainRow& right);
void SortSpamDomainRows(std::vector<SpamDomainRow>& rows, int sortColumn, bool ascending);

// Replaces a blocked entry by another one: the new entry is added and the
// old one removed in one transaction, so a failure loses nothing; the new
// entry leaves the trusted list. False with the sentence on failure.
bool ReplaceSpamSender(int accountId, const CString& oldEntry, const CString& newText, CString& error);
