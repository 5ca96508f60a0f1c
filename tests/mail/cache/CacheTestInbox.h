#pragma once

#include "mail/backend/MessageCache.h"
#include "platform/CString.h"

#include <gtest/gtest.h>

#include <vector>

// The folder the cache tests store their messages in.
inline const CString kInbox(L"INBOX");

// The UIDs a full-text search of the inbox finds, in the cache's order.
inline std::vector<CString> SearchInboxUids(int account, const char* query)
{
    std::vector<ImapMailMessage> found;
    CString error;
    EXPECT_TRUE(SearchCachedMessages(account, kInbox, CString(query), found, error)) << error.ToStdString();
    std::vector<CString> uids;
    for (const ImapMailMessage& m : found)
        uids.push_back(m.uid);
    return uids;
}
