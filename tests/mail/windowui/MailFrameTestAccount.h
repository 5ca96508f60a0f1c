#pragma once

#include "mail/backend/MailAccount.h"

#include <gtest/gtest.h>

// The account the window tests' compose windows write from: the default
// one, on a server the tests never reach; its user name is the address's
// local part.
inline ::testing::AssertionResult SaveMailFrameTestAccount(MailAccount& account, const char* displayName = "Me",
                                                           const char* emailAddress = "me@example.test")
{
    account = MailAccount();
    account.displayName = displayName;
    account.emailAddress = emailAddress;
    account.incomingServer = "127.0.0.1";
    account.userName = account.emailAddress.Left(account.emailAddress.Find(L'@'));
    account.isDefault = true;
    CString error;
    if (!SaveMailAccount(account, error))
        return ::testing::AssertionFailure() << error.ToStdString();
    return ::testing::AssertionSuccess();
}
