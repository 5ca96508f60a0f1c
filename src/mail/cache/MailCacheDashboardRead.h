#pragma once

#include "platform/CString.h"

#include <cstdint>
#include <functional>
#include <vector>

// Narrow reads of a folder's cache for a summary of its newest mail: first
// only each row's UID and date text (enough to rank every message), then the
// shown fields of the few rows picked.

// Hands every cached row of the folder to take, in storage order: its row
// id, its UID and its date text as stored (UTF-8).
bool ForEachCachedMessageDate(
    int accountId, const CString& folderPath,
    const std::function<void(std::int64_t rowId, const QByteArray& uid, const QByteArray& date)>& take, CString& error);

// The fields a summary row shows.
struct CachedMessageSummary
{
    std::int64_t rowId = 0;
    CString uid;
    CString sender;
    CString subject;
    CString date;
    int seen = 0;

    friend bool operator==(const CachedMessageSummary&, const CachedMessageSummary&) = default;
};

// The rows with these row ids (rows gone since are left out), in no
// particular order.
bool LoadCachedMessageSummaries(int accountId, const CString& folderPath, const std::vector<std::int64_t>& rowIds,
                                std::vector<CachedMessageSummary>& out, CString& error);
