/*
 * Exercises the mail backend's outbox, drafts, recipient history, contact list and sender lists
 * against the settings database. The tests go through the backend functions, which return a
 * success flag and fill an error text, and then load the data back to compare it. Where those
 * functions cannot produce a state, such as a row without a send time or a fixed timestamp, Exec
 * writes SQL to the same database. Exact totals, such as one scheduled message in each timing
 * case, hold only when a test starts with empty tables.
 */
#include "mail/backend/MailAccount.h"
#include "mail/backend/MailContacts.h"
#include "mail/backend/MailQueue.h"
#include "mail/backend/MessageCache.h"
#include "mail/backend/SenderLists.h"

#include "platform/Sqlite.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtCore/QTimeZone>

namespace {

// Leaves the id and attachments unset; EnqueueOutboxMessage writes the id back into the message.
// The delay is in seconds and goes through unchanged, so a test can ask for less than the minimum.
OutboxMessage Outgoing(const char* subject, int delay)
{
    OutboxMessage m;
    m.accountId = 1;
    m.recipient = CString(L"you@example.org");
    m.subject = CString(subject);
    m.body = CString(L"<p>x</p>");
    m.sendDelay = delay;
    return m;
}

qint64 SecondsUntil(const CString& sendAfter)
{
    QDateTime when = QDateTime::fromString(sendAfter.q(), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    // The stored text carries no zone, so fromString reads it as local time. Setting the spec
    // keeps the clock digits and declares them UTC; without it the result would be off by the
    // machine's UTC offset.
    when.setTimeSpec(Qt::UTC);
    return QDateTime::currentDateTimeUtc().secsTo(when);
}

// Keeps the order of the list, so comparing the result checks the sort order as well as the
// contents.
std::vector<CString> Subjects(const std::vector<OutboxMessage>& list)
{
    std::vector<CString> subjects;
    for (const OutboxMessage& m : list)
        subjects.push_back(m.subject);
    return subjects;
}

void Exec(const char* sql)
{
    CSqliteDatabase db;
    CString error;
    // ASSERT_TRUE needs a void function and leaves only this helper when it fails. The calling
    // test is marked as failed but carries on with its next statement.
    ASSERT_TRUE(OpenSettingsDatabase(db, error)) << error.ToStdString();
    ASSERT_TRUE(db.Exec(sql, error)) << error.ToStdString();
}

} // namespace

struct DelayCase
{
    // Becomes the last part of the generated test name, so it may hold only letters, digits and
    // underscores and must be unique within the suite.
    const char* name;
    int delay;
    int expectedSeconds;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// DelayCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const DelayCase& row, std::ostream* os)
{
    *os << row.name;
}

class OutboxTiming : public ::testing::TestWithParam<DelayCase>
{
};

TEST_P(OutboxTiming, MessagesWaitAtLeastTenSeconds)
{
    OutboxMessage m = Outgoing("timed", GetParam().delay);
    CString error;
    ASSERT_TRUE(EnqueueOutboxMessage(m, error)) << error.ToStdString();
    EXPECT_GT(m.id, 0);
    std::vector<OutboxMessage> scheduled;
    ASSERT_TRUE(LoadScheduledOutboxMessages(scheduled, error));
    ASSERT_EQ(scheduled.size(), 1u);
    // Send times are stored in whole seconds and the clock moves on between queueing and checking,
    // hence the tolerance. A requested delay of 5 is raised to 10, so anything from 8 to 12
    // seconds passes.
    EXPECT_NEAR(static_cast<double>(SecondsUntil(scheduled[0].sendAfter)), GetParam().expectedSeconds, 2.0);
    std::vector<OutboxMessage> due;
    ASSERT_TRUE(LoadDueOutboxMessages(due, error));
    EXPECT_TRUE(due.empty());
}

// Zero, a short delay and a negative one are all raised to 10 seconds, while 3600 is above the
// minimum and stays as it is.
INSTANTIATE_TEST_SUITE_P(Delays, OutboxTiming,
                         ::testing::Values(DelayCase{"NoDelayGetsTheShortest", 0, 10},
                                           DelayCase{"ShortDelayGetsTheShortest", 5, 10},
                                           DelayCase{"NegativeDelayGetsTheShortest", -3, 10},
                                           DelayCase{"AnHourStaysAnHour", 3600, 3600}),
                         [](const ::testing::TestParamInfo<DelayCase>& row) { return std::string(row.param.name); });

TEST(Outbox, UndoTakesTheNewestScheduledMessageAndDueMessagesCannotBeUndone)
{
    CString error;
    OutboxMessage later = Outgoing("later", 3600);
    OutboxMessage soon = Outgoing("soon", 0);
    soon.attachments = {{CString(L"/tmp/a.pdf"), CString(L"a.pdf"), CString(L"application/pdf")},
                        {CString(L"/tmp/b.txt"), CString(L"b.txt"), CString(L"")}};
    ASSERT_TRUE(EnqueueOutboxMessage(later, error));
    ASSERT_TRUE(EnqueueOutboxMessage(soon, error));
    OutboxMessage newest = Outgoing("newest", 7200);
    ASSERT_TRUE(EnqueueOutboxMessage(newest, error));

    std::vector<OutboxMessage> list;
    ASSERT_TRUE(LoadScheduledOutboxMessages(list, error));
    // Scheduled messages come back by due time and not in the order queued: "soon" is due after 10
    // seconds, "later" after 3600 and "newest" after 7200, though "later" was queued first.
    EXPECT_EQ(Subjects(list), (std::vector<CString>{CString(L"soon"), CString(L"later"), CString(L"newest")}));
    EXPECT_EQ(list[0].attachments, soon.attachments);

    CString subject;
    // At this point "newest" is both the last one queued and the last one due, so this step alone
    // cannot tell which of the two decides. The 30 second message queued next settles it.
    ASSERT_TRUE(UndoLastSend(subject, error));
    EXPECT_EQ(subject, CString(L"newest"));
    // The message queued last goes, though another one is due later.
    OutboxMessage queuedLast = Outgoing("queued last, due first", 30);
    ASSERT_TRUE(EnqueueOutboxMessage(queuedLast, error));
    ASSERT_TRUE(UndoLastSend(subject, error));
    EXPECT_EQ(subject, CString(L"queued last, due first"));
    ASSERT_TRUE(LoadScheduledOutboxMessages(list, error));
    EXPECT_EQ(Subjects(list), (std::vector<CString>{CString(L"soon"), CString(L"later")}));

    // Once due, a message is out of reach of Undo.
    ASSERT_TRUE(RescheduleOutboxMessage(soon.id, -60, error));
    // Rescheduling takes negative delays as they are, unlike queueing, which raises them to the
    // minimum. That moves both messages into the past without any waiting.
    ASSERT_TRUE(RescheduleOutboxMessage(later.id, -1, error));
    // Queueing sets a send time, so a row without one has to be inserted directly. It counts as
    // due, which makes three due messages together with the two rescheduled ones.
    Exec("INSERT INTO email_outbox (account_id, recipient, subject, send_after) VALUES (1, 'x@y.z', 'old row', NULL);");
    ASSERT_TRUE(LoadDueOutboxMessages(list, error));
    EXPECT_EQ(list.size(), 3u);
    // Adds up the attachments of all three messages because their order is not checked here. Only
    // "soon" has any, so the sum is its two.
    EXPECT_EQ(list[0].attachments.size() + list[1].attachments.size() + list[2].attachments.size(), 2u);
    EXPECT_FALSE(UndoLastSend(subject, error));
    EXPECT_EQ(error, CString(L"There is no message in the Undo Send period."));
    // The subject still held the text from the previous successful undo, so this shows that a
    // failed call clears it.
    EXPECT_TRUE(subject.IsEmpty());

    ASSERT_TRUE(DeleteOutboxMessage(soon.id, error));
    // Deleting an id that does not exist counts as success and leaves the other rows alone: three
    // due messages minus "soon" gives two.
    ASSERT_TRUE(DeleteOutboxMessage(99999, error));
    ASSERT_TRUE(LoadDueOutboxMessages(list, error));
    EXPECT_EQ(list.size(), 2u);
    CSqliteDatabase db;
    ASSERT_TRUE(OpenSettingsDatabase(db, error));
    // Reads the table directly, since loading messages would not reveal attachment rows whose
    // message is gone. Only "soon" had attachments, so deleting it must leave zero.
    CSqliteStatement count = db.Prepare("SELECT COUNT(*) FROM email_outbox_attachments", error);
    ASSERT_EQ(count.Step(error), CSqliteStatement::StepResult::Row);
    EXPECT_EQ(count.ColumnInt(0), 0);
}

TEST(Drafts, SaveUpdateReplaceAttachmentsAndDelete)
{
    CString error;
    MailDraft draft;
    draft.accountId = 2;
    draft.recipient = CString(L"a@b.c");
    draft.subject = CString(L"Draft");
    draft.body = CString(L"<p>1</p>");
    draft.attachments = {{CString(L"/f/1"), CString(L"1"), CString(L"")}};
    ASSERT_TRUE(SaveDraft(draft, error));
    ASSERT_GT(draft.id, 0);
    draft.subject = CString(L"Draft 2");
    draft.attachments = {{CString(L"/f/2"), CString(L"2"), CString(L"text/plain")},
                         {CString(L"/f/3"), CString(L"3"), CString(L"")}};
    // The first save wrote an id into the draft, so this one updates the same row instead of
    // adding a second. Its two attachments replace the earlier one; a merge would give three.
    ASSERT_TRUE(SaveDraft(draft, error));

    std::vector<MailDraft> drafts;
    ASSERT_TRUE(LoadDrafts(drafts, error));
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts[0].subject, CString(L"Draft 2"));
    EXPECT_EQ(drafts[0].cc, CString(L""));
    EXPECT_EQ(drafts[0].attachments, draft.attachments);

    ASSERT_TRUE(DeleteDraft(draft.id, error));
    // A second delete of the same id still succeeds.
    ASSERT_TRUE(DeleteDraft(draft.id, error));
    ASSERT_TRUE(LoadDrafts(drafts, error));
    EXPECT_TRUE(drafts.empty());
}

TEST(Recipients, RecordsParsedRecipientsAndCountsUses)
{
    CString error;
    // Mixes both separators, a comma inside a quoted name that must not split the entry, and
    // "nobody", which has no address and is dropped. Three contacts remain, with addresses in
    // lower case.
    const CString text(L"Jane Doe <Jane.Doe@Example.COM>; plain@example.org, nobody; \"Last, First\" <lf@example.net>");
    std::vector<MailContact> parsed;
    ParseMailAddressList(text, parsed);
    EXPECT_EQ(parsed, (std::vector<MailContact>{
                          {CString(L"Jane Doe"), CString(L"Jane Doe"), CString(L"jane.doe@example.com")},
                          {CString(L"plain"), CString(L""), CString(L"plain@example.org")},
                          {CString(L"Last, First"), CString(L"Last, First"), CString(L"lf@example.net")}}));

    ASSERT_TRUE(RecordSentRecipients(3, text, error));
    // Jane appears here without a name. Her use count rises to 2 and the name recorded earlier is
    // kept, not overwritten by the bare address.
    ASSERT_TRUE(RecordSentRecipients(3, CString(L"jane.doe@example.com, plain@example.org"), error));
    CSqliteDatabase db;
    ASSERT_TRUE(OpenSettingsDatabase(db, error));
    CSqliteStatement rows = db.Prepare(
        "SELECT email_address, display_name, use_count FROM email_sent_recipients ORDER BY email_address", error);
    std::vector<std::string> seen;
    while (rows.Step(error) == CSqliteStatement::StepResult::Row)
        seen.push_back(rows.ColumnText(0).ToStdString() + "|" + rows.ColumnText(1).ToStdString() + "|"
                       + std::to_string(rows.ColumnInt(2)));
    EXPECT_EQ(seen, (std::vector<std::string>{"jane.doe@example.com|Jane Doe|2", "lf@example.net|Last, First|1",
                                              "plain@example.org|plain@example.org|2"}));

    std::vector<CString> recent;
    ASSERT_TRUE(LoadRecentRecipients(recent, error, 3));
    EXPECT_EQ(recent.size(), 3u);
    // Jane and plain were recorded together and equally often, so their order is left open. The
    // remaining address was used once, and only in the first call, so it comes last.
    EXPECT_EQ(recent.back(), CString(L"lf@example.net"));
    // The history belongs to one account: account 4 has none, and the call empties the list that
    // was filled for account 3.
    ASSERT_TRUE(LoadRecentRecipients(recent, error, 4));
    EXPECT_TRUE(recent.empty());
}

TEST(Contacts, MergesSourcesFiltersSortsAndCaps)
{
    CString error;
    ASSERT_TRUE(RecordSentRecipients(5, CString(L"\"Smith, Anna\" <anna@example.com>"), error));
    OutboxMessage queued = Outgoing("q", 60);
    queued.accountId = 5;
    // The first address differs from the recorded one only in case, so it must not add a second
    // contact, and the name from the sent history wins over "Anna Other".
    queued.recipient = CString(L"Anna Other <ANNA@example.com>; queue@example.com");
    ASSERT_TRUE(EnqueueOutboxMessage(queued, error));
    ImapMailMessage sent;
    sent.uid = CString(L"1");
    sent.recipients = CString(L"Cached Person <cached@example.com>");
    int inserted = 0;
    ASSERT_TRUE(StoreCachedMessageHeader(5, CString(L"Sent Items"), sent, &inserted, error));
    // Recipients of cached mail count only for the sent folder. This address is stored under INBOX
    // and must not show up in the contacts.
    sent.recipients = CString(L"inbox-only@example.com");
    ASSERT_TRUE(StoreCachedMessageHeader(5, CString(L"INBOX"), sent, &inserted, error));

    std::vector<MailContact> contacts;
    ASSERT_TRUE(LoadMailContacts(contacts, error, CString(L""), 5));
    // Sorting ignores case: "queue" comes before "Smith, Anna", while a plain character comparison
    // would put the capital S first.
    EXPECT_EQ(contacts, (std::vector<MailContact>{
                            {CString(L"Cached Person"), CString(L"Cached Person"), CString(L"cached@example.com")},
                            {CString(L"queue"), CString(L""), CString(L"queue@example.com")},
                            {CString(L"Smith, Anna"), CString(L"Smith, Anna"), CString(L"anna@example.com")}}));
    // The filter text is trimmed and compared without case, so it finds "Smith, Anna".
    ASSERT_TRUE(LoadMailContacts(contacts, error, CString(L"  SMITH "), 5));
    ASSERT_EQ(contacts.size(), 1u);

    QString many;
    // Padding to three digits makes text order equal number order. Of bulk000 to bulk519, the cap
    // of 500 must keep bulk000 to bulk499.
    for (int i = 0; i < 520; ++i)
        many += QStringLiteral("bulk%1@example.org;").arg(i, 3, 10, QLatin1Char('0'));
    ASSERT_TRUE(RecordSentRecipients(6, CString(many), error));
    ASSERT_TRUE(LoadMailContacts(contacts, error, CString(L"BULK"), 6));
    ASSERT_EQ(contacts.size(), 500u);
    EXPECT_EQ(contacts.front().emailAddress, CString(L"bulk000@example.org"));
    EXPECT_EQ(contacts.back().emailAddress, CString(L"bulk499@example.org"));
}

struct PatternCase
{
    const char* name;
    const char* in;
    const char* out;
};

void PrintTo(const PatternCase& row, std::ostream* os)
{
    *os << row.name;
}

class SenderPatterns : public ::testing::TestWithParam<PatternCase>
{
};

TEST_P(SenderPatterns, Normalise)
{
    EXPECT_EQ(NormalizeSenderPattern(CString(GetParam().in)), CString(GetParam().out));
}

// Whatever is not a full address ends up as a domain entry with a leading "@", after spaces,
// quotes and wildcard labels are gone: "*.*.example.com" loses both "*." parts and becomes
// "@example.com". A lone "@" names no domain and gives an empty text.
INSTANTIATE_TEST_SUITE_P(
    Texts, SenderPatterns,
    ::testing::Values(PatternCase{"NamedAddress", "Bob Smith <Bob@Example.COM>", "bob@example.com"},
                      PatternCase{"QuotedDomain", "  'Example.ORG'  ", "@example.org"}, PatternCase{"LoneAt", "@", ""},
                      PatternCase{"WildcardLabels", "*.*.example.com", "@example.com"},
                      PatternCase{"WildcardUser", "*@example.com", "@example.com"},
                      PatternCase{"LeadingDot", ".example.com", "@example.com"}, PatternCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<PatternCase>& row) { return std::string(row.param.name); });

struct MatchCase
{
    const char* name;
    const char* sender;
    bool matches;
};

void PrintTo(const MatchCase& row, std::ostream* os)
{
    *os << row.name;
}

class SenderMatching : public ::testing::TestWithParam<MatchCase>
{
};

TEST_P(SenderMatching, DomainEntriesCoverSubdomainsOnly)
{
    // One domain entry and one single address, the latter with a name and mixed case, so list
    // entries have to be normalised for matching just like the sender.
    const std::vector<CString> list{CString(L"@example.com"), CString(L"Boss <Boss@Work.test>")};
    EXPECT_EQ(SenderMatchesList(CString(GetParam().sender), list), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(Senders, SenderMatching,
                         ::testing::Values(MatchCase{"AddressInTheDomain", "a@example.com", true},
                                           MatchCase{"SubdomainAnyCase", "A <a@mail.EXAMPLE.com>", true},
                                           MatchCase{"DomainSuffixOfAnother", "a@badexample.com", false},
                                           MatchCase{"DomainAsAPrefix", "a@example.com.evil.test", false},
                                           MatchCase{"ListedAddress", "boss@work.test", true},
                                           MatchCase{"OtherAddressOfItsDomain", "other@work.test", false},
                                           MatchCase{"BareDomain", "@example.com", false},
                                           MatchCase{"Empty", "", false}),
                         [](const ::testing::TestParamInfo<MatchCase>& row) { return std::string(row.param.name); });

TEST(SpamSenders, DomainEntriesAbsorbTheirAddresses)
{
    const int account = 7;
    CString error;
    ASSERT_TRUE(AddSpamSender(account, CString(L"x@example.com"), error));
    ASSERT_TRUE(AddSpamSender(account, CString(L"y@mail.example.com"), error));
    ASSERT_TRUE(AddSpamSender(account, CString(L"z@other.test"), error));
    // Normalises to "@example.com", which replaces the address in that domain and the one in its
    // subdomain. Only the address at other.test stays beside it.
    ASSERT_TRUE(AddSpamSender(account, CString(L"*.Example.com"), error));
    std::vector<CString> list;
    ASSERT_TRUE(LoadSpamSenders(account, list, error));
    EXPECT_EQ(list, (std::vector<CString>{CString(L"@example.com"), CString(L"z@other.test")}));

    // The call succeeds although the domain entry already covers this address, and the list keeps
    // its two entries.
    ASSERT_TRUE(AddSpamSender(account, CString(L"new@example.com"), error));
    ASSERT_TRUE(LoadSpamSenders(account, list, error));
    EXPECT_EQ(list.size(), 2u);

    // A raw address stored beside its domain loads as the domain alone.
    Exec("INSERT INTO email_spam_senders (account_id, sender) VALUES (7, 'Raw@Example.com')");
    ASSERT_TRUE(LoadSpamSenders(account, list, error));
    EXPECT_EQ(list.size(), 2u);

    // Normalises to an empty text, which is refused with a message for the user.
    EXPECT_FALSE(AddSpamSender(account, CString(L" @ "), error));
    EXPECT_EQ(error, CString(L"Enter a sender e-mail address or domain."));
    ASSERT_TRUE(RemoveSpamSender(account, CString(L"example.com"), error));
    ASSERT_TRUE(LoadSpamSenders(account, list, error));
    EXPECT_EQ(list, (std::vector<CString>{CString(L"raw@example.com"), CString(L"z@other.test")}));
}

TEST(TrustedSenders, StoredAsGivenNewestFirst)
{
    const int account = 8;
    CString error;
    ASSERT_TRUE(AddTrustedSender(account, CString(L"@friends.test"), error));
    ASSERT_TRUE(AddTrustedSender(account, CString(L"@friends.test"), error));
    ASSERT_TRUE(AddTrustedSender(account, CString(L"pal@x.test"), error));
    std::vector<CString> list;
    ASSERT_TRUE(LoadTrustedSenders(account, list, error));
    // The repeated add made no second row, so three calls leave two entries.
    EXPECT_EQ(list.size(), 2u);
    // Removal compares the text exactly. Different capitals match nothing, yet the call still
    // reports success.
    ASSERT_TRUE(RemoveTrustedSender(account, CString(L"PAL@x.test"), error));
    ASSERT_TRUE(LoadTrustedSenders(account, list, error));
    EXPECT_EQ(list.size(), 2u);
    ASSERT_TRUE(RemoveTrustedSender(account, CString(L"pal@x.test"), error));
    ASSERT_TRUE(LoadTrustedSenders(account, list, error));
    EXPECT_EQ(list, std::vector<CString>{CString(L"@friends.test")});

    // Newest first, whatever the names; adding a sender again makes it the newest.
    ASSERT_TRUE(AddTrustedSender(account, CString(L"zed@x.test"), error));
    // Adds made in quick succession can share a timestamp, so fixed, distinct times are written to
    // make the order certain. The later add then gets the current time, which puts it ahead of the
    // 2021 entry.
    Exec("UPDATE email_trusted_senders SET updated_at = '2020-01-01 00:00:00' WHERE sender = '@friends.test';");
    Exec("UPDATE email_trusted_senders SET updated_at = '2021-01-01 00:00:00' WHERE sender = 'zed@x.test';");
    ASSERT_TRUE(LoadTrustedSenders(account, list, error));
    EXPECT_EQ(list, (std::vector<CString>{CString(L"zed@x.test"), CString(L"@friends.test")}));
    ASSERT_TRUE(AddTrustedSender(account, CString(L"@friends.test"), error));
    ASSERT_TRUE(LoadTrustedSenders(account, list, error));
    EXPECT_EQ(list, (std::vector<CString>{CString(L"@friends.test"), CString(L"zed@x.test")}));
}
