/*
 * Pins down the rules around sending and receiving mail: which provider a host belongs to, which
 * credentials sign in to the outgoing server, where an incoming message goes, how alert text is
 * shortened and when an account is due for a check. Tables of rows cover the rules that depend on
 * input text alone. The other tests change one account step by step and derive its connection
 * settings again after a change, because the settings are separate values that do not follow the
 * account.
 */
#include "mail/accounts/SendReceiveRouting.h"

#include "mail/backend/ImapMailRecords.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MailConnection.h"

#include <gtest/gtest.h>

TEST(SendReceiveRoutingTest, ProvidersAreRecognisedByWholeDomainLabelsOnly)
{
    struct Row
    {
        const char* name;
        const char* host;
        const char* brand;
        bool belongs;
    };
    // The brand must be a whole label directly before the public suffix: "hotmail" before "co.uk"
    // counts, "outlook" before "example.org" does not, and neither does a brand with nothing after
    // it. Case, a final dot and a display name around an address make no difference.
    const Row rows[] = {
        {"Microsoft SMTP host", "smtp-mail.outlook.com", "outlook", true},
        {"country domain", "hotmail.co.uk", "hotmail", true},
        {"address", "Someone <me@Live.com>", "live", true},
        {"trailing dot", "imap.gmail.com.", "gmail", true},
        {"brand inside a longer label", "myoutlook.com", "outlook", false},
        {"brand as a subdomain of another domain", "outlook.example.org", "outlook", false},
        {"brand as the last label", "mail.example.outlook", "outlook", false},
        {"substring of a word", "imap.liveworks.net", "live", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(HostBelongsToBrand(CString(row.host), CString(row.brand)), row.belongs) << row.name;
}

TEST(SendReceiveRoutingTest, MicrosoftFallbackAndSentCopiesFollowTheProvider)
{
    MailAccount account;
    account.emailAddress = L"me@example.org";
    account.incomingServer = L"mail.example.org";
    account.outgoingServer = L"smtp.example.org";
    SmtpConnectionSettings smtp = MakeOutgoingConnectionSettings(account);
    ImapConnectionSettings imap = MakeIncomingConnectionSettings(account);
    EXPECT_FALSE(IsMicrosoftMailAccount(account, smtp));
    EXPECT_FALSE(ProviderStoresSentMail(account, smtp, imap));

    account.outgoingServer = L"smtp.office365.com";
    // The settings made above still hold the old server, so they have to be made again. The
    // incoming ones can stay, as the incoming server is the same throughout.
    smtp = MakeOutgoingConnectionSettings(account);
    EXPECT_FALSE(IsMicrosoftMailAccount(account, smtp)) << "only OAuth accounts use Graph";
    EXPECT_TRUE(ProviderStoresSentMail(account, smtp, imap));

    account.useOAuth = true;
    smtp = MakeOutgoingConnectionSettings(account);
    EXPECT_TRUE(IsMicrosoftMailAccount(account, smtp));
    // This label only begins with the brand, so the account is no longer a Microsoft one. Sent
    // mail still counts as stored by the provider, because OAuth alone is enough for that.
    account.outgoingServer = L"smtp.microsoftish.example";
    smtp = MakeOutgoingConnectionSettings(account);
    EXPECT_FALSE(IsMicrosoftMailAccount(account, smtp));
    EXPECT_TRUE(ProviderStoresSentMail(account, smtp, imap)) << "every OAuth provider files sent mail";
}

TEST(SendReceiveRoutingTest, OutgoingSignInUsesTheReceiveCredentialsOrFallsBackToThem)
{
    MailAccount account;
    account.userName = L"  reader ";
    account.password = L"in";
    account.outgoingUserName = L"writer";
    account.outgoingPassword = L"out";
    // With this flag set, the outgoing name and password are ignored although both are filled in.
    // The name also comes back without its surrounding blanks.
    account.outgoingUseReceiveCredentials = true;
    EXPECT_EQ(MakeOutgoingConnectionSettings(account).userName.ToStdString(), "reader");
    EXPECT_EQ(OutgoingPassword(account).ToStdString(), "in");
    account.outgoingUseReceiveCredentials = false;
    EXPECT_EQ(MakeOutgoingConnectionSettings(account).userName.ToStdString(), "writer");
    EXPECT_EQ(OutgoingPassword(account).ToStdString(), "out");
    // A name made of blanks counts as missing, so the receive name steps in even though separate
    // credentials are asked for.
    account.outgoingUserName = L"   ";
    EXPECT_EQ(MakeOutgoingConnectionSettings(account).userName.ToStdString(), "reader");
    const SmtpConnectionSettings smtp = MakeOutgoingConnectionSettings(account);
    EXPECT_EQ(smtp.connectTimeoutSeconds, 30);
    EXPECT_EQ(smtp.readTimeoutSeconds, 45);
}

TEST(SendReceiveRoutingTest, IncomingMailIsRoutedBySenderListsThenDate)
{
    struct Row
    {
        const char* name;
        const char* sender;
        const char* date;
        IncomingMailRoute route;
    };
    const std::vector<CString> blocked = {L"@spam.test", L"bad@mail.test"};
    const std::vector<CString> trusted = {L"boss@spam.test"};
    const Row rows[] = {
        {"ordinary", "Ann <ann@mail.test>", "Mon, 1 Jan 2024 10:00:00 +0000", IncomingMailRoute::Inbox},
        {"blocked address", "Bad <BAD@mail.test>", "Mon, 1 Jan 2024 10:00:00 +0000", IncomingMailRoute::Spam},
        {"blocked subdomain", "x@news.spam.test", "", IncomingMailRoute::Spam},
        {"blocked and trusted", "boss@spam.test", "Mon, 1 Jan 2024 10:00:00 +0000", IncomingMailRoute::Inbox},
        {"trusted without date", "boss@spam.test", "  ", IncomingMailRoute::NoDate},
        {"no date", "ann@mail.test", "", IncomingMailRoute::NoDate},
    };
    for (const Row& row : rows) {
        ImapMailMessage m;
        m.sender = CString(row.sender);
        m.date = CString(row.date);
        EXPECT_EQ(RouteIncomingMessage(m, blocked, trusted), row.route) << row.name;
    }
    EXPECT_TRUE(IsSpamFolderName(L"INBOX/Junk E-mail"));
    EXPECT_TRUE(IsSpamFolderName(L"Spam"));
    EXPECT_FALSE(IsSpamFolderName(L"Inbox - NoDate"));
}

TEST(SendReceiveRoutingTest, AlertTextsAreOneTrimmedLine)
{
    // A null expected value means that the text itself must come back unchanged.
    struct Row
    {
        const char* name;
        QString text;
        const char* expected;
    };
    // Line ends turn into blanks and runs of blanks shrink to one, so "\r\n" leaves a single
    // blank. Text with nothing left after trimming is replaced by the fallback.
    const Row rows[] = {
        {"trimmed", QStringLiteral("  Hello  "), "Hello"},
        {"line ends", QStringLiteral("One\r\nTwo\nThree"), "One Two Three"},
        {"runs of blanks", QStringLiteral("a     b"), "a b"},
        {"empty", QStringLiteral(" \r\n "), "fallback"},
        {"120 kept", QString(120, QLatin1Char('x')), nullptr},
    };
    for (const Row& row : rows) {
        const CString out = MakeSingleLineText(CString(row.text), CString(L"fallback"));
        EXPECT_EQ(out.q(), row.expected ? QString::fromLatin1(row.expected) : row.text) << row.name;
    }
    // One character over the limit of 120: the first 117 are kept and three dots bring the result
    // back to exactly 120.
    const CString cut = MakeSingleLineText(CString(QString(121, QLatin1Char('y'))), CString());
    EXPECT_EQ(cut.q(), QString(117, QLatin1Char('y')) + QStringLiteral("..."));

    CString sender, subject, account;
    MailAccount a;
    ImapMailMessage first;
    first.subject = L" First\r\n";
    // The first message has no sender and the account no name, so placeholders are filled in. They
    // count as recorded: the second message has a sender but must not replace "Unknown sender".
    RecordFirstNewMail(sender, subject, account, a, first);
    ImapMailMessage second;
    second.sender = L"later@mail.test";
    RecordFirstNewMail(sender, subject, account, a, second);
    EXPECT_EQ(sender.ToStdString(), "Unknown sender");
    EXPECT_EQ(subject.ToStdString(), "First");
    EXPECT_EQ(account.ToStdString(), "Mail account");
}

TEST(SendReceiveRoutingTest, AnAccountIsDueOnceItsIntervalHasPassed)
{
    MailAccount every5;
    every5.id = 1;
    every5.syncIntervalMinutes = 5;
    MailAccount off = every5;
    off.id = 2;
    off.syncEnabled = false;
    MailAccount zero = every5;
    zero.id = 3;
    zero.syncIntervalMinutes = 0; // counts as one minute
    const std::vector<MailAccount> accounts = {every5, off, zero};
    // Reduces the accounts to their ids in the order returned, so the checks below cover the order
    // too.
    const auto ids = [](const std::vector<MailAccount>& due) {
        std::vector<int> out;
        for (const MailAccount& a : due)
            out.push_back(a.id);
        return out;
    };
    const std::uint64_t now = 10'000'000;
    // An account without a recorded tick is due at once. Account 2 stays out because its sync is
    // switched off.
    EXPECT_EQ(ids(SelectAccountsDueForCheck(accounts, now, {})), (std::vector<int>{1, 3}));
    // Ticks are milliseconds. Five minutes are 300,000, so account 1 is one millisecond short,
    // while account 3 has reached its 60,000 exactly and is due. At now + 1 account 1 reaches its
    // limit as well.
    const MailCheckTicks ticks = {{1, now - 299'999}, {3, now - 60'000}};
    EXPECT_EQ(ids(SelectAccountsDueForCheck(accounts, now, ticks)), (std::vector<int>{3}));
    EXPECT_EQ(ids(SelectAccountsDueForCheck(accounts, now + 1, ticks)), (std::vector<int>{1, 3}));
}
