/*
 * Runs the dashboard's mail commands against a saved account whose server cannot be reached, and
 * checks what they return and what stays in the message cache. Each test first saves an account
 * with two cached inbox rows, then builds targets from its id, runs commands and reads the cache
 * back. Moving to spam needs the server and so handles nothing here, while read and flag changes
 * still reach the cache.
 */
#include "home/DashboardMailCommands.h"

#include "mail/backend/MailAccount.h"
#include "mail/backend/MessageCache.h"

#include <gtest/gtest.h>

namespace {

// An IMAP account whose server is gone (every server step fails at once),
// with the messages 1 and 2 in its cached inbox.
MailAccount SaveDashboardUnreachableAccount()
{
    MailAccount account;
    account.displayName = CString(L"Gone");
    account.emailAddress = CString(L"gone@example.test");
    account.incomingServer = CString(L"127.0.0.1");
    account.incomingPort = 1;
    account.incomingUseSsl = false;
    CString error;
    // The account is saved before its headers because the rows are stored under account.id. EXPECT
    // is used since GoogleTest's ASSERT macros cannot stand in a function that returns a value.
    EXPECT_TRUE(SaveMailAccount(account, error)) << error.ToStdString();
    ImapMailMessage one;
    one.uid = CString(L"1");
    ImapMailMessage two;
    two.uid = CString(L"2");
    EXPECT_TRUE(StoreCachedMessageHeaders(account.id, CString(L"INBOX"), {one, two}, nullptr, error));
    return account;
}

TEST(DashboardMailCommands, LooksTheSpamFolderUpAgainAfterAMissButNotAfterAHit)
{
    const MailAccount account = SaveDashboardUnreachableAccount();
    CString error;
    // Two inbox mails need the spam folder. The third already lies in a junk folder and the fourth
    // names an account id that was not saved here, so neither may cause a lookup.
    const std::vector<DashboardMailTarget> targets = {{account.id, CString(L"INBOX"), CString(L"1")},
                                                      {account.id, CString(L"INBOX"), CString(L"2")},
                                                      {account.id, CString(L"INBOX.Junk"), CString(L"3")},
                                                      {account.id + 100, CString(L"INBOX"), CString(L"4")}};
    struct
    {
        const char* name;
        // Answers are handed out in call order. After a miss the second inbox mail asks again,
        // giving 2 lookups; after a hit it reuses Junk, so Other is not fetched.
        std::vector<CString> answers;
        int lookups;
    } const rows[] = {
        {"MissThenHit", {CString(), CString(L"Junk")}, 2},
        {"HitIsKept", {CString(L"Junk"), CString(L"Other")}, 1},
        {"MissTwice", {CString(), CString()}, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        int lookups = 0;
        const int handled = RunDashboardServerCommand(DashboardServerCommand::Spam, targets, DefaultMailServices(),
                                                      [&](const MailAccount& asked) {
                                                          EXPECT_EQ(asked.id, account.id);
                                                          // With two answers per row, at() throws on a third
                                                          // lookup instead of reading past the end.
                                                          return row.answers.at(static_cast<std::size_t>(lookups++));
                                                      });
        EXPECT_EQ(lookups, row.lookups);
        // The server is gone: nothing moved, so the cache keeps both rows.
        EXPECT_EQ(handled, 0);
        std::vector<ImapMailMessage> cached;
        ASSERT_TRUE(LoadCachedMessages(account.id, CString(L"INBOX"), cached, error));
        EXPECT_EQ(cached.size(), 2u);
    }
}

TEST(DashboardMailCommands, ReadAndFlagChangeOnlyTheNamedCachedRows)
{
    const MailAccount account = SaveDashboardUnreachableAccount();
    CString error;
    const std::vector<DashboardMailTarget> first = {{account.id, CString(L"INBOX"), CString(L"1")}};
    EXPECT_EQ(MarkDashboardMailsRead(first), 1);
    EXPECT_EQ(FlagDashboardMails(first), 1);
    // A toggle would clear the flag on this second call, and the check for flagged == 1 below
    // would fail.
    EXPECT_EQ(FlagDashboardMails(first), 1) << "Set Flag sets, it never clears";
    std::vector<ImapMailMessage> cached;
    ASSERT_TRUE(LoadCachedMessages(account.id, CString(L"INBOX"), cached, error));
    ASSERT_EQ(cached.size(), 2u);
    for (const ImapMailMessage& m : cached) {
        EXPECT_EQ(m.seen, m.uid == L"1" ? 1 : 0) << m.uid.ToStdString();
        EXPECT_EQ(m.flagged, m.uid == L"1" ? 1 : 0) << m.uid.ToStdString();
    }
}

} // namespace
