#pragma once

#include "mail/backend/MessageCache.h"
#include "mail/view/MailPreviewLoad.h"
#include "mail/view/ui/MailPreviewPane.h"

#include <gtest/gtest.h>

// What the preview tests share: a message put into the cache as a receive
// leaves it, its header and its body.

inline ::testing::AssertionResult StorePreviewTestMessage(int accountId, const CString& folderPath,
                                                          const ImapMailMessage& header, const ImapMailBody& body)
{
    CString error;
    int inserted = 0;
    if (!StoreCachedMessageHeader(accountId, folderPath, header, &inserted, error)
        || !StoreCachedMessageBody(accountId, folderPath, header.uid, body, error))
        return ::testing::AssertionFailure() << error.ToStdString();
    return ::testing::AssertionSuccess();
}

// The same for the message the pane is asked to show: its sender and subject
// from the key, a fixed date.
inline ::testing::AssertionResult StorePreviewTestMessage(const MailPreviewMessage& key, const ImapMailBody& body)
{
    ImapMailMessage header;
    header.uid = key.uid;
    header.sender = key.from;
    header.subject = key.subject;
    header.date = CString(L"Mon, 1 Jan 2024 10:00:00 +0000");
    return StorePreviewTestMessage(key.accountId, key.folderPath, header, body);
}
