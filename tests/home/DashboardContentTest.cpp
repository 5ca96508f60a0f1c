/*
 * Checks what the dashboard shows and in which order. The first tests take the parts alone: the
 * ordering of mail keys, the table that maps command keys to items, the choice and wording of
 * tasks, and the mail captions. The fixture tests then save tasks, calendar entries, accounts and
 * message headers, call BuildDashboardContent with a fixed time, and compare its lines. Grid lines
 * and items are tied together by their keys, which these tests follow back to the stored record.
 * Data has to be saved before Build is called, since the result is a snapshot.
 */
#include "home/DashboardContent.h"

#include "calendar/CalendarDatabase.h"
#include "core/ApplicationDefaults.h"
#include "home/DashboardMailDate.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MessageCache.h"
#include "records/TaskStore.h"
#include "support/ScopedTimeZone.h"

#include <gtest/gtest.h>

#include <QtCore/QLocale>
#include <QtCore/QTimeZone>

#include <algorithm>
#include <random>

namespace {

// Builds a header whose sender and subject contain the UID, so a shown line can be traced to its
// message. Messages are unread unless stated otherwise.
ImapMailMessage DashboardContentMessage(const CString& uid, const CString& date, bool seen = false)
{
    ImapMailMessage m;
    m.uid = uid;
    m.date = date;
    m.sender = CString(L"Sender ") + uid + L" <s" + uid + L"@example.test>";
    m.subject = CString(L"Subject ") + uid;
    m.seen = seen ? 1 : 0;
    return m;
}

// Rows whose dates collide on purpose: the same second in two forms,
// invalid and empty dates, and UIDs that compare differently as text and
// as numbers.
std::vector<DashboardMailKey> DashboardCollidingKeys(std::size_t count, unsigned seed)
{
    // The first two name the same second: 10:20:30 at +0100 is 09:20:30 GMT. The 31st of February,
    // the empty text and the unreadable one are the invalid cases, and 1 January 1970 is a valid
    // date at the bottom of the range.
    const wchar_t* const dates[] = {L"Tue, 05 Mar 2024 10:20:30 +0100",
                                    L"05 Mar 2024 09:20:30 GMT",
                                    L"2024-Mar-05 10:20:31",
                                    L"31 Feb 2024 10:00:00",
                                    L"",
                                    L"unreadable",
                                    L"1 Jan 1970 00:00:00",
                                    L"2023-12-31 23:59:59"};
    // As text "9" is larger than "10" and "100", as a number it is smaller. "09" equals "9" only
    // as a number.
    const wchar_t* const uids[] = {L"9", L"10", L"100", L"", L"abc", L"09"};
    // The generator's sequence for a given seed is fixed by the C++ standard. Taking remainders
    // instead of using a library distribution keeps the rows the same on every platform.
    std::mt19937 random(seed);
    std::vector<DashboardMailKey> keys;
    for (std::size_t i = 0; i < count; ++i) {
        ImapMailMessage message;
        message.date = CString(dates[random() % std::size(dates)]);
        message.uid = CString(uids[random() % std::size(uids)]);
        keys.push_back(MakeDashboardMailKey(message));
    }
    return keys;
}

// Standard sorting algorithms have undefined behavior if the comparison breaks one of these rules,
// so each is checked directly instead of through a sorted result.
TEST(DashboardMailOrder, IsAStrictWeakOrderingOverEveryTriple)
{
    const ScopedTimeZone zone("Europe/Berlin");
    // Eight dates and six UIDs give at most 48 different pairs, so 150 keys must contain many
    // equal ones. The loops cover 150 x 150 x 150 = 3,375,000 triples, so raising the count gets
    // costly quickly.
    const std::vector<DashboardMailKey> keys = DashboardCollidingKeys(150, 7);
    const auto before = [&](std::size_t a, std::size_t b) { return DashboardMailKeyBefore(keys[a], keys[b]); };
    // Equivalent means that neither key comes before the other.
    const auto equivalent = [&](std::size_t a, std::size_t b) { return !before(a, b) && !before(b, a); };
    for (std::size_t a = 0; a < keys.size(); ++a) {
        ASSERT_FALSE(before(a, a)) << a;
        for (std::size_t b = 0; b < keys.size(); ++b) {
            ASSERT_FALSE(before(a, b) && before(b, a)) << a << " " << b;
            for (std::size_t c = 0; c < keys.size(); ++c) {
                if (before(a, b) && before(b, c)) {
                    ASSERT_TRUE(before(a, c)) << a << " " << b << " " << c;
                }
                // Equivalence must carry over as well. Comparing some UIDs as numbers and others
                // as text could break this rule while the plain ordering still looked right.
                if (equivalent(a, b) && equivalent(b, c)) {
                    ASSERT_TRUE(equivalent(a, c)) << a << " " << b << " " << c;
                }
            }
        }
    }
}

TEST(DashboardMailOrder, SortsNewestFirstThenLargerUidTextTheSameEveryRun)
{
    const ScopedTimeZone zone("America/New_York");
    std::vector<DashboardMailRow> rows;
    for (const DashboardMailKey& key : DashboardCollidingKeys(10000, 11)) {
        DashboardMailRow row;
        row.key = key;
        row.message.uid = key.uid;
        // The folder holds the row's original position. With 10,000 rows on at most 48 different
        // keys, this is what tells rows with equal keys apart.
        row.folder = CString::FromUtf8(QByteArray::number(static_cast<qulonglong>(rows.size())));
        rows.push_back(row);
    }
    // Copied before the first sort, so that both sorts start from the same order.
    std::vector<DashboardMailRow> again = rows;
    SortDashboardMailRows(rows);
    SortDashboardMailRows(again);
    for (std::size_t i = 0; i < rows.size(); ++i)
        ASSERT_EQ(rows[i].folder, again[i].folder) << i;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        // Later seconds come first. Within one second the UID text must not increase, so equal
        // UIDs may stand next to each other.
        ASSERT_GE(rows[i - 1].key.seconds, rows[i].key.seconds) << i;
        if (rows[i - 1].key.seconds == rows[i].key.seconds) {
            ASSERT_GE(rows[i - 1].key.uid.Compare(rows[i].key.uid), 0) << i;
        }
    }
    // The same second: '9' before '10' before '100'; an invalid date last.
    const auto firstOf = [&](const wchar_t* uid) {
        return std::find_if(rows.begin(), rows.end(), [&](const DashboardMailRow& r) { return r.key.uid == uid; });
    };
    // Each pair of date and UID occurs about 208 times on average, so the first "9" and the first
    // "10" both fall into the newest second and their positions can be compared.
    EXPECT_LT(firstOf(L"9"), firstOf(L"10"));
    // No row has a smaller value than midnight of 1 January 1970, so this also limits how low an
    // invalid date may be placed.
    EXPECT_EQ(rows.back().key.seconds, DashboardMailDateSeconds(COleDateTime(1970, 1, 1, 0, 0, 0)));
}

TEST(DashboardItems, KeysFollowThePositionAndStopAtTheThousandth)
{
    // Fills the table to its limit. Keys count up from ID_DASHBOARD_ITEM_FIRST, here 34000, so the
    // thousandth item gets 34999.
    CDashboardItems items;
    for (int i = 0; i < kDashboardItemLimit; ++i)
        ASSERT_EQ(items.AddDashboardItem(CString(L"task"), i, 0, CString(), CString(), CString(), CString()),
                  ID_DASHBOARD_ITEM_FIRST + i);
    // A full table refuses the item with key 0 and doesn't grow. No item has that key, so looking
    // up 0 finds nothing.
    EXPECT_EQ(items.AddDashboardItem(CString(L"mail"), 0, 1, CString(L"INBOX"), CString(L"1"), CString(), CString()),
              0);
    EXPECT_EQ(items.Items().size(), static_cast<std::size_t>(kDashboardItemLimit));
    EXPECT_EQ(items.Find(34999)->taskId, 999);
    EXPECT_EQ(items.Find(0), nullptr);
    // Key 34000 exists but belongs to a task, and FindMail answers only for mail items.
    EXPECT_EQ(items.FindMail(34000), nullptr);
}

TEST(DashboardTasks, TextsAndOrderOfTheTasksGroup)
{
    const auto task = [](const wchar_t* subject, const wchar_t* start, const wchar_t* due, int status, int percent) {
        TaskRecord t;
        t.subject = CString(subject);
        t.start_date = CString(start);
        t.due_date = CString(due);
        t.status = status;
        t.percent_complete = percent;
        return t;
    };
    // "done" and "full" are both left out: a task at 100 percent counts as finished even if its
    // status is still 1. "april" has both dates, and its due date wins over the start date in the
    // text.
    std::vector<TaskRecord> tasks = {
        task(L"may", L"", L"2024-05-01", 0, 0),    task(L"april", L"2024-04-01", L"2024-04-30", 1, 50),
        task(L"done", L"", L"2024-01-01", 2, 100), task(L"full", L"", L"2024-01-02", 1, 100),
        task(L"undated", L"", L"", 0, 0),          task(L"starts", L"2024-06-01", L"", 0, 0)};
    std::vector<CString> shown;
    for (const TaskRecord* t : SelectDashboardTasks(tasks, 50))
        shown.push_back(t->subject + L": " + DashboardTaskDueText(*t));
    // Tasks without a due date come before the dated ones, which then follow from earliest to
    // latest.
    EXPECT_EQ(shown, (std::vector<CString>{CString(L"undated: No due date"), CString(L"starts: Starts 2024-06-01"),
                                           CString(L"april: Due 2024-04-30"), CString(L"may: Due 2024-05-01")}));
}

TEST(DashboardMailCaption, NamesTheAccountByNameAddressOrId)
{
    // The same account is filled in step by step. Each added field takes over the caption: first
    // the id, then the address, then the display name.
    MailAccount account;
    account.id = 7;
    EXPECT_EQ(DashboardMailCaption(account), CString(L"E-Mails - Account 7 / Inbox"));
    account.emailAddress = CString(L"me@example.test");
    EXPECT_EQ(DashboardMailCaption(account), CString(L"E-Mails - me@example.test / Inbox"));
    account.displayName = CString(L"Work");
    EXPECT_EQ(DashboardMailCaption(account), CString(L"E-Mails - Work / Inbox"));
}

// --- A whole build over stored data ---------------------------------------------------------

class DashboardContentBuild : public testing::Test
{
protected:
    // The zone is set for the whole test because mail dates are shown in local time, which decides
    // the expected hour.
    DashboardContentBuild() : m_zone("Europe/Berlin") {}

    // Only the time and the defaults are passed in; tasks, appointments and mail come from what
    // the test has stored. The defaults are handed over as a pointer to the fixture's member, so
    // changes a test makes before this call take effect.
    DashboardContent Build() const
    {
        DashboardBuildInputs inputs;
        inputs.now = m_now;
        inputs.defaults = &m_defaults;
        return BuildDashboardContent(inputs);
    }

    // Returns the account as it stands after saving, because callers need its id to store message
    // headers under it.
    MailAccount SaveAccount(const wchar_t* name, const wchar_t* address) const
    {
        MailAccount account;
        account.displayName = CString(name);
        account.emailAddress = CString(address);
        account.incomingProtocol = 1;
        account.incomingServer = CString(L"127.0.0.1");
        account.incomingPort = 1;
        CString error;
        // An ASSERT macro can't be used here, since it returns without a value and this method has
        // to return an account.
        EXPECT_TRUE(SaveMailAccount(account, error)) << error.ToStdString();
        return account;
    }

    ScopedTimeZone m_zone;
    // A mid-afternoon time, so that an appointment from the morning of the same day is already
    // over.
    COleDateTime m_now = COleDateTime(2024, 3, 10, 14, 30, 0);
    CApplicationDefaults m_defaults;
};

// Expects stores without tasks, appointments or accounts when it starts.
TEST_F(DashboardContentBuild, WithNoDataShowsTheFallbackLinesAndZeroCounts)
{
    m_defaults.m_backgroundMailCheckingEnabled = false;
    m_defaults.m_mailCheckIntervalMinutes = 15;
    // The blanks around status and time must be gone in the shown line.
    m_defaults.m_lastBackupStatus = CString(L" OK ");
    m_defaults.m_lastBackupTime = CString(L" 2024-03-09 02:00:00 ");
    const DashboardContent content = Build();
    // The interval is still named when the mail check is off. The backup line comes from the
    // untouched defaults.
    EXPECT_EQ(content.statusLines, (std::vector<CString>{CString(L"Background mail check: Off every 15 minute(s)"),
                                                         CString(L"Mail accounts: 0   Unread inbox mail: 0"),
                                                         CString(L"Backup scheduler: On once a day"),
                                                         CString(L"Last backup: OK at 2024-03-09 02:00:00")}));
    // Information lines carry key 0, so choosing one leads to no item. The fields are key, status,
    // text and time.
    EXPECT_EQ(content.tasks,
              (std::vector<DashboardGridLine>{{0, CString(L"Info"), CString(L"No incomplete tasks"), CString()}}));
    EXPECT_EQ(content.appointments,
              (std::vector<DashboardGridLine>{
                  {0, CString(L"Info"), CString(L"No appointments in the next 30 days"), CString()}}));
    ASSERT_EQ(content.mailGroups.size(), 1u);
    EXPECT_EQ(content.mailGroups[0].caption, CString(L"E-Mails"));
    EXPECT_EQ(content.mailGroups[0].line, CString(L"No e-mail accounts configured"));
    EXPECT_TRUE(content.items.Items().empty());
}

TEST_F(DashboardContentBuild, ShowsTheFirstFiftyOpenTasksByDueDate)
{
    CString error;
    for (int i = 0; i < 100; ++i) {
        TaskRecord task;
        task.subject = CString::FromUtf8(QByteArray("task ") + QByteArray::number(i));
        // Saved in the reverse of the due order: task 0 comes first but is due last, on 9 April. A
        // list in saving order would fail.
        task.due_date = CString(QDate(2024, 1, 1).addDays(99 - i).toString(Qt::ISODate));
        const bool open = i % 5 < 3; // 60 open
        task.status = open ? 1 : 2;
        task.percent_complete = open ? 10 : 100;
        ASSERT_TRUE(SaveTask(task, error)) << error.ToStdString();
    }
    // Task 99 is due first; open tasks in due order are 97, 96, 95, 92, ...
    std::vector<CString> expected;
    // Walks down from the earliest due date and stops at 50 of the 60 open tasks. The last one
    // expected is task 16, which leaves out task 15 and the nine below 13.
    for (int i = 99; i >= 0 && expected.size() < 50; --i)
        if (i % 5 < 3)
            expected.push_back(CString::FromUtf8(QByteArray("task ") + QByteArray::number(i)));
    const DashboardContent content = Build();
    std::vector<CString> shown;
    for (std::size_t i = 0; i < content.tasks.size(); ++i) {
        shown.push_back(content.tasks[i].text);
        // The tasks take the first keys in the table, without gaps.
        EXPECT_EQ(content.tasks[i].key, ID_DASHBOARD_ITEM_FIRST + static_cast<int>(i));
        EXPECT_EQ(content.tasks[i].status, CString(L"Open"));
    }
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(content.tasks.front().when, CString(L"Due 2024-01-03"));
    EXPECT_EQ(content.items.Find(ID_DASHBOARD_ITEM_FIRST)->kind, CString(L"task"));
}

TEST_F(DashboardContentBuild, ListsTheAppointmentsOfTheNextThirtyDaysByStart)
{
    // Times are counted in days, so an hour is 1/24 and adding 30 moves the window's end to
    // midnight of 9 April.
    const double today = COleDateTime(2024, 3, 10, 0, 0, 0);
    const auto entry = [](const wchar_t* id, const wchar_t* text, double start, double finish) {
        CalendarEntry e;
        e.entryId = CString(id);
        e.description = CString(text);
        e.start = start;
        e.finish = finish;
        return e;
    };
    const double hour = 1.0 / 24.0;
    const double minute = hour / 60.0;
    CString error;
    // The window starts at midnight and not at the current time, so the finished morning entry
    // stays. The one running past midnight overlaps the window and counts, while the one that
    // ended at 23:59 doesn't. An entry starting exactly at the end is outside. They are saved out
    // of order to prove the sorting.
    ASSERT_TRUE(SaveCalendarEntries({entry(L"late", L"later this month", today + 29 + 23 * hour, today + 30),
                                     entry(L"over-night", L"", today - 2 * hour, today + hour),
                                     entry(L"ended", L"ended yesterday", today - 3 * hour, today - minute),
                                     entry(L"edge", L"starts at the window's end", today + 30, today + 30 + hour),
                                     entry(L"morning", L"earlier today", today + 8 * hour, today + 9 * hour)},
                                    error))
        << error.ToStdString();
    const DashboardContent content = Build();
    std::vector<CString> shown;
    for (const DashboardGridLine& line : content.appointments)
        shown.push_back(line.text + L" @ " + line.when);
    // An empty description is replaced by a fixed text, and an entry that began the day before
    // shows its real start.
    EXPECT_EQ(shown, (std::vector<CString>{CString(L"(Untitled appointment) @ 2024-03-09 22:00"),
                                           CString(L"earlier today @ 2024-03-10 08:00"),
                                           CString(L"later this month @ 2024-04-08 23:00")}));
    const DashboardItem* first = content.items.Find(content.appointments.front().key);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->kind, CString(L"appointment"));
    EXPECT_EQ(first->id, CString(L"over-night"));
    // The item keeps its start as a number in text form. The comparison allows only a few units in
    // the last place, so the text has to hold nearly the full precision of a double.
    EXPECT_DOUBLE_EQ(first->start.q().toDouble(), today - 2 * hour);
}

TEST_F(DashboardContentBuild, ShowsTheNewestEightyInboxMessagesOfEachAccount)
{
    const MailAccount work = SaveAccount(L"Work", L"work@example.test");
    // Has no name and gets no messages, which covers the caption by address and the line for an
    // empty inbox.
    const MailAccount empty = SaveAccount(L"", L"empty@example.test");
    CString error;
    std::vector<ImapMailMessage> inbox;
    const QDateTime first(QDate(2024, 3, 1), QTime(10, 0), QTimeZone::utc());
    for (int i = 1; i <= 90; ++i) {
        // Minute by minute; every fifth one shares its minute with the one before.
        const QDateTime sent = first.addSecs(60 * (i - (i % 5 == 0 ? 1 : 0)));
        // The C locale gives English day and month names whatever the system's language is.
        const CString date(QLocale::c().toString(sent, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")) + " +0000");
        const CString uid(QString::number(i));
        inbox.push_back(DashboardContentMessage(uid, date, i % 2 == 0));
    }
    ASSERT_TRUE(StoreCachedMessageHeaders(work.id, CString(L"INBOX"), inbox, nullptr, error)) << error.ToStdString();
    // A folder below another one counts as an inbox if its last part is "Inbox". Its second
    // message has no date but is still unread and counted.
    ASSERT_TRUE(StoreCachedMessageHeaders(
        work.id, CString(L"Archive/Inbox"),
        {DashboardContentMessage(CString(L"5000"), CString(L"Sat, 02 Mar 2024 08:00:00 +0000")),
         DashboardContentMessage(CString(L"5001"), CString(L""))},
        nullptr, error));
    ASSERT_TRUE(StoreCachedMessageHeaders(
        work.id, CString(L"Sent"),
        {DashboardContentMessage(CString(L"9000"), CString(L"Sun, 03 Mar 2024 08:00:00 +0000"))}, nullptr, error));

    const DashboardContent content = Build();
    // 45 odd-numbered messages in INBOX plus the two in Archive/Inbox make 47. The unread one in
    // Sent is not counted.
    EXPECT_EQ(content.statusLines[1], CString(L"Mail accounts: 2   Unread inbox mail: 47"));
    ASSERT_EQ(content.mailGroups.size(), 2u);
    // The order of the accounts is left open, so the group is found by its caption. It has to be a
    // reference, because the next line compares addresses to pick the other group.
    const DashboardMailGroup& group =
        content.mailGroups[0].caption == L"E-Mails - Work / Inbox" ? content.mailGroups[0] : content.mailGroups[1];
    const DashboardMailGroup& other = &group == &content.mailGroups[0] ? content.mailGroups[1] : content.mailGroups[0];
    EXPECT_EQ(other.caption, CString(L"E-Mails - empty@example.test / Inbox"));
    EXPECT_EQ(other.line, CString(L"No e-mails in Inbox"));
    // The inbox folders hold 92 messages together, so twelve are cut.
    ASSERT_EQ(group.rows.size(), 80u);
    EXPECT_EQ(group.rows[0].subject, CString(L"Subject 5000"));
    // 08:00 UTC is 09:00 in Berlin in early March, before summer time begins.
    EXPECT_EQ(group.rows[0].date, CString(L"03/02/2024 09:00 AM"));
    EXPECT_EQ(group.rows[0].status, CString(L"New"));
    EXPECT_TRUE(group.rows[0].unread);
    // Same minute: the larger UID text first ("90" before "89").
    EXPECT_EQ(group.rows[1].subject, CString(L"Subject 90"));
    EXPECT_EQ(group.rows[1].status, CString(L"Viewed"));
    EXPECT_EQ(group.rows[2].subject, CString(L"Subject 89"));
    EXPECT_EQ(group.rows[2].status, CString(L"New"));
    // The shown line has no folder, so the item must supply the account, the real folder and the
    // UID of the message.
    const DashboardItem* item = content.items.FindMail(group.rows[0].key);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->accountId, work.id);
    EXPECT_EQ(item->folder, CString(L"Archive/Inbox"));
    EXPECT_EQ(item->id, CString(L"5000"));
    // The message in Sent is the newest of all and would stand in the first row if that folder
    // were included.
    for (const DashboardMailLine& line : group.rows)
        EXPECT_NE(line.subject, CString(L"Subject 9000")) << "the Sent folder is no inbox";
}

} // namespace
