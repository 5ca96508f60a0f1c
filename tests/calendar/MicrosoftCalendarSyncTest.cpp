/*
 * Runs the Microsoft Calendar sync against a fake Graph service and checks its report text, the
 * planner's appointments, the queued work and the HTTP requests sent. The fixture joins a planner
 * storage, whose observer records edits and deletions as tracking rows, to a service holding one
 * mailbox for each of two accounts. Table cases arrange a starting state, sync twice and compare
 * both reports, so work repeated by the second sync shows up. The remaining tests cover missing or
 * failing accounts, a failed read, a long calendar, body handling and stale links. Accounts must
 * be saved before a sync can reach a mailbox.
 */
#include "calendar/MicrosoftCalendarSync.h"

#include "calendar/Appointment.h"
#include "calendar/CalendarBookkeeping.h"
#include "calendar/CalendarDatabase.h"
#include "calendar/CalendarSources.h"
#include "calendar/MicrosoftCalendarTracking.h"
#include "calendar/SyncRemovalGuard.h"
#include "mail/backend/MailOAuth.h"
#include "mail/backend/MailOAuthSettings.h"
#include "platform/planner/AppointmentStorage.h"

#include "support/FakeMicrosoftGraph.h"
#include "support/ScopedTimeZone.h"
#include "support/SqliteShell.h"
#include "support/TestCertificates.h"
#include "support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <algorithm>
#include <functional>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The fake service ties each token to one mailbox. Tests use it to choose whose events to touch
// and, through the Authorization header, to tell which account sent a request.
const QString kSyncAnnToken = QStringLiteral("token-ann");
const QString kSyncBobToken = QStringLiteral("token-bob");

// Service-side times are built here and planner-side times by SyncLocal, both in 2025. Under the
// fixture's UTC zone the same arguments give the same wall time, so an event and an appointment
// can be made to match.
QDateTime SyncUtc(int month, int day, int hour, int minute = 0, int second = 0)
{
    return QDateTime(QDate(2025, month, day), QTime(hour, minute, second), Qt::UTC);
}

COleDateTime SyncLocal(int month, int day, int hour, int minute = 0, int second = 0)
{
    return COleDateTime(2025, month, day, hour, minute, second);
}

// Two Microsoft mail accounts in settings.db (ann's the default one), their
// mailboxes in a fake Graph service over HTTPS, the planner's storage with
// the calendar view's bookkeeping, and a clock at 1 March 2025, 12:00.
class MicrosoftCalendarSyncTest : public ::testing::Test
{
public:
    // A failed start returns before the mailboxes and the observer are set up. The observer is
    // attached last, and without it planner changes would leave no tracking rows.
    void SetUp() override
    {
        ASSERT_TRUE(StartFakeMicrosoftGraphService(graph, TestFolders::Root(),
                                                   QDateTime(QDate(2025, 3, 1), QTime(12, 0)), certs, services));
        graph.AddMailbox(QStringLiteral("refresh-ann"), kSyncAnnToken);
        graph.AddMailbox(QStringLiteral("refresh-bob"), kSyncBobToken);
        storage.SetObserver(&observer);
    }

    void TearDown() override
    {
        // Detached here because members are destroyed in reverse order: the observer goes before
        // the storage, which would otherwise still point to it.
        storage.SetObserver(nullptr);
        // Problems the fake service noted during the test surface here, so a test can fail on them
        // even when its own checks passed.
        EXPECT_THAT(graph.Faults(), IsEmpty());
    }

    // Ann is saved as the default account, and the cases rely on new events going to her mailbox.
    // A failed ASSERT leaves only this helper, though gtest still records the failure for the
    // test.
    void SaveBothAccounts()
    {
        CString error;
        ASSERT_TRUE(SaveMicrosoftGraphTestAccount(QStringLiteral("ann@contoso.test"), QStringLiteral("refresh-ann"),
                                                  true, error))
            << error.ToStdString();
        ASSERT_TRUE(SaveMicrosoftGraphTestAccount(QStringLiteral("bob@fabrikam.test"), QStringLiteral("refresh-bob"),
                                                  false, error))
            << error.ToStdString();
    }

    // Adds the event straight to the mailbox, bypassing the planner, and returns the id the
    // service gave it. The end is derived from the length: 09:00 with 15 minutes ends at 09:15.
    QString AddEvent(const QString& token, const QString& subject, const QDateTime& start, int minutes = 60)
    {
        FakeGraphEvent event;
        event.subject = subject;
        event.start = start;
        event.end = start.addSecs(minutes * 60);
        return graph.AddEvent(token, event);
    }

    // Adds an appointment with neither a Google id nor a Microsoft entry id, which Planner()
    // reports as "own". The returned entry id is what Edit and Delete need.
    CString AddOwn(const wchar_t* subject, const COleDateTime& start, const COleDateTime& finish)
    {
        return storage.Add(
            std::make_unique<CAppointment>(start, finish, CString(subject), 0xFF000000, 0xFF000000, 0xFF000000));
    }

    CString AddGoogle(const wchar_t* subject, const COleDateTime& start, const COleDateTime& finish,
                      const wchar_t* googleId)
    {
        auto appointment =
            std::make_unique<CAppointment>(start, finish, CString(subject), 0xFF000000, 0xFF000000, 0xFF000000);
        // The Google id is set before the appointment enters the storage, so the observer sees it
        // as a Google appointment from the start.
        appointment->SetExternalEventId(CString(googleId));
        return storage.Add(std::move(appointment));
    }

    // Turns a Graph event id into the planner's entry id for it. The link between the two sides is
    // that entry id, so tests can find an imported appointment without searching.
    CString EntryOfEvent(const QString& eventId) const { return MakeMicrosoftEntryId(CString(eventId)); }

    // A user's edit through the planner.
    void Edit(const CString& entryId, const std::function<void(CAppointment&)>& change)
    {
        const CPlannerAppointment* stored = storage.Find(entryId);
        ASSERT_NE(stored, nullptr) << entryId.ToStdString();
        // The stored appointment is const, so the change is made on a clone and handed back
        // through Update. That is the path on which the observer can see the edit and queue it.
        auto changed = stored->Clone();
        // The cast is to a reference, so an appointment of another type would throw std::bad_cast
        // rather than give a null pointer.
        change(dynamic_cast<CAppointment&>(*changed));
        ASSERT_TRUE(storage.Update(PlannerKey::Of(entryId), *changed));
    }

    // A user's deletion through the planner.
    void Delete(const CString& entryId)
    {
        ASSERT_TRUE(storage.Remove(PlannerKey::Of(entryId), CAppointmentStorage::RemoveMode::Full));
    }

    CString Sync()
    {
        CString result;
        // EXPECT rather than ASSERT, because a gtest ASSERT cannot be used in a function that
        // returns a value. Tests that expect the sync to fail call SyncMicrosoftCalendar
        // themselves.
        EXPECT_TRUE(SyncMicrosoftCalendar(storage, result, services)) << result.ToStdString();
        return result;
    }

    // Every appointment as "link|match key", sorted; the link is "google",
    // "own" or the Graph event id.
    std::vector<std::string> Planner() const
    {
        std::vector<std::string> rows;
        for (const CPlannerAppointment* appointment : storage.Masters()) {
            const CString eventId = GetMicrosoftEventId(*appointment);
            // The Google id is checked first, so an appointment carrying both a Google id and a
            // stale Microsoft entry id is reported as "google".
            const CString link = HasGoogleEventId(*appointment) ? CString(L"google")
                                 : eventId.IsEmpty()            ? CString(L"own")
                                                                : eventId;
            rows.push_back((link + L"|" + BuildEventMatchKey(*appointment)).ToStdString());
        }
        // Sorted so the result does not depend on storage order. Expected lists are not sorted, so
        // they must be written in sorted order.
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    // The tracking rows as the sqlite3 shell reads them: "dirty:<id>" and
    // "deleted:<id>", sorted.
    std::string TrackingRows() const
    {
        // The Google bookkeeping may have made the file; the Microsoft
        // tables come with the first work queued for Graph.
        if (!QFile::exists(GetCalendarDatabasePath().q())
            || QuerySqliteShell(GetCalendarDatabasePath().q(),
                                QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = "
                                               "'microsoft_calendar_dirty_events';"))
                   == "0")
            return "(no database)";
        // An id can stand in both tables, and "deleted:" sorts before "dirty:", giving "deleted:X
        // dirty:X". With both tables empty, group_concat yields NULL, which reads as empty text
        // and so differs from "(no database)".
        return QuerySqliteShell(
            GetCalendarDatabasePath().q(),
            QStringLiteral("SELECT group_concat(row, ' ') FROM (SELECT 'deleted:' || event_id AS "
                           "row FROM microsoft_calendar_deleted_events UNION ALL SELECT 'dirty:' || "
                           "event_id FROM microsoft_calendar_dirty_events ORDER BY row);"));
    }

    // The Graph requests with this method sent with this account's token.
    std::vector<FakeHttpRequest> Sent(const QByteArray& method, const QString& token) const
    {
        std::vector<FakeHttpRequest> sent;
        for (const FakeHttpRequest& request : graph.GraphRequests(method))
            if (request.Header("Authorization") == "Bearer " + token.toUtf8())
                sent.push_back(request);
        // The requests cover the whole test so far, including syncs run while arranging. A count
        // of 1 after two syncs therefore also shows that the second did not send the request
        // again.
        return sent;
    }

    // Declared first, so the zone is in force before the other members are built and until they
    // are gone.
    ScopedTimeZone zone{"UTC"};
    TestCertificates certs;
    FakeMicrosoftGraph graph;
    MicrosoftCalendarServices services;
    CAppointmentStorage storage{[] { return NewCalendarEntryId(); }};
    // Must stay below the storage, which it refers to and which therefore has to be built first
    // and destroyed last.
    CCalendarBookkeepingObserver observer{storage};
};

CString SyncResult(MicrosoftSyncCounts counts)
{
    // Lets the cases leave out the account count: zero becomes 2, the number SaveBothAccounts
    // creates. SyncResult({}) is thus the report of two accounts with nothing to do. A test with
    // another number sets it explicitly.
    counts.accounts = counts.accounts == 0 ? 2 : counts.accounts;
    return FormatMicrosoftSyncResult(counts);
}

// ---- The sync's cases, each run twice ----

// One case: what is there before, what each of two syncs reports, and what
// the planner, the tracking rows and the service hold afterwards.
struct MicrosoftSyncCase
{
    // Becomes part of the gtest name, so it must be unique and hold only letters and digits.
    const char* name;
    std::function<void(MicrosoftCalendarSyncTest&)> arrange;
    MicrosoftSyncCounts first;
    MicrosoftSyncCounts second;
    // A function rather than a fixed list, because the service hands out event ids at run time. It
    // is called after both syncs, when the ids of created events can be looked up.
    std::function<std::vector<std::string>(MicrosoftCalendarSyncTest&)> planner;
    std::function<void(MicrosoftCalendarSyncTest&)> verify;
};

class MicrosoftSyncCaseTest : public MicrosoftCalendarSyncTest, public ::testing::WithParamInterface<MicrosoftSyncCase>
{
};

// Builds a row in the form Planner() returns, for example
// "own|Dentist|2025-03-04T10:00:00|2025-03-04T11:00:00|0". The part after the link has to follow
// the layout of BuildEventMatchKey exactly.
std::string SyncKey(const char* link, const char* subject, const char* start, const char* end)
{
    return std::string(link) + "|" + subject + "|" + start + "|" + end + "|0";
}

// An event already linked adds 2 to refreshed in each sync. One imported or created in that sync
// adds only 1, so the first report is lower than the second. Created events count as fetched too,
// so fetched reflects the calendar after the upload.
const MicrosoftSyncCase kMicrosoftSyncCases[] = {
    {"OwnAppointmentIsLinkedToTheEventWithItsContent",
     [](MicrosoftCalendarSyncTest& t) {
         t.AddOwn(L"Dentist", SyncLocal(3, 4, 10), SyncLocal(3, 4, 11));
         t.AddEvent(kSyncAnnToken, QStringLiteral("Dentist"), SyncUtc(3, 4, 10));
     },
     {.fetched = 1, .linked = 1, .refreshed = 2},
     {.fetched = 1, .refreshed = 2},
     [](MicrosoftCalendarSyncTest& t) {
         return std::vector<std::string>{SyncKey(t.graph.Events(kSyncAnnToken)[0].id.toUtf8().constData(), "Dentist",
                                                 "2025-03-04T10:00:00", "2025-03-04T11:00:00")};
     },
     [](MicrosoftCalendarSyncTest& t) {
         // Linking must reuse the event already there: a POST would have made a duplicate, and a
         // PATCH would have written to an event that already matches.
         EXPECT_TRUE(t.graph.GraphRequests("POST").empty());
         EXPECT_TRUE(t.graph.GraphRequests("PATCH").empty());
     }},
    {"GoogleTwinIsSkippedAndTheMicrosoftCopyRemovedWithoutAQueuedDeletion",
     [](MicrosoftCalendarSyncTest& t) {
         const QString id = t.AddEvent(kSyncAnnToken, QStringLiteral("Standup"), SyncUtc(3, 5, 9), 15);
         t.AddGoogle(L"Standup", SyncLocal(3, 5, 9), SyncLocal(3, 5, 9, 15), L"g-standup");
         auto copy = std::make_unique<CAppointment>(SyncLocal(3, 5, 9), SyncLocal(3, 5, 9, 15), CString(L"Standup"),
                                                    0xFF000000, 0xFF000000, 0xFF000000);
         copy->SetEntryId(t.EntryOfEvent(id));
         // The planner now holds the same meeting twice, once linked to Google and once to Graph.
         // The sync should keep the Google one.
         t.storage.Add(std::move(copy));
     },
     {.fetched = 1, .skipped = 3, .removed = 1},
     {.fetched = 1, .skipped = 3},
     [](MicrosoftCalendarSyncTest&) {
         return std::vector<std::string>{SyncKey("google", "Standup", "2025-03-05T09:00:00", "2025-03-05T09:15:00")};
     },
     [](MicrosoftCalendarSyncTest& t) {
         // The sync's own removal is counted as guarded and queues nothing. If it were queued like
         // a user's deletion, the event would also vanish from the mailbox.
         EXPECT_EQ(t.observer.GuardedRemovals(), 1);
         EXPECT_EQ(t.graph.Events(kSyncAnnToken).size(), 1u);
         EXPECT_TRUE(t.graph.GraphRequests("DELETE").empty());
     }},
    {"EditedOnBothSidesTheLocalEditIsKeptUploadedAndReadBack",
     [](MicrosoftCalendarSyncTest& t) {
         const QString id = t.AddEvent(kSyncAnnToken, QStringLiteral("Review"), SyncUtc(3, 6, 14));
         t.Sync();
         // SetDescription changes what Graph calls the subject, while SetMemo changes the body.
         t.Edit(t.EntryOfEvent(id), [](CAppointment& a) { a.SetDescription(L"Review (moved)"); });
         t.graph.ChangeEvent(kSyncAnnToken, id,
                             [](FakeGraphEvent& e) { e.subject = QStringLiteral("Review (theirs)"); });
         EXPECT_EQ(t.TrackingRows(), "dirty:" + id.toStdString());
     },
     {.fetched = 1, .kept = 1, .updated = 1, .refreshed = 1},
     {.fetched = 1, .refreshed = 2},
     [](MicrosoftCalendarSyncTest& t) {
         return std::vector<std::string>{SyncKey(t.graph.Events(kSyncAnnToken)[0].id.toUtf8().constData(),
                                                 "Review (moved)", "2025-03-06T14:00:00", "2025-03-06T15:00:00")};
     },
     [](MicrosoftCalendarSyncTest& t) {
         EXPECT_EQ(t.graph.Events(kSyncAnnToken)[0].subject, QStringLiteral("Review (moved)"));
         EXPECT_EQ(t.Sent("PATCH", kSyncAnnToken).size(), 1u);
     }},
    {"LocalDeletionOfAGoneEventClearsBothRows",
     [](MicrosoftCalendarSyncTest& t) {
         const QString id = t.AddEvent(kSyncAnnToken, QStringLiteral("Call"), SyncUtc(3, 7, 8));
         t.Sync();
         t.Edit(t.EntryOfEvent(id), [](CAppointment& a) { a.SetLocation(L"Phone"); });
         t.Delete(t.EntryOfEvent(id));
         t.graph.RemoveEvent(kSyncAnnToken, id);
         // Deleting leaves the earlier dirty row in place, so the sync has to clear both. A
         // leftover dirty row would stand for an edit to an appointment that no longer exists.
         EXPECT_EQ(t.TrackingRows(), "deleted:" + id.toStdString() + " dirty:" + id.toStdString());
     },
     {.deleted = 1},
     {},
     [](MicrosoftCalendarSyncTest&) { return std::vector<std::string>{}; },
     [](MicrosoftCalendarSyncTest& t) {
         // Gone in every account: asked of both, then counted as done.
         EXPECT_EQ(t.Sent("DELETE", kSyncAnnToken).size(), 1u);
         EXPECT_EQ(t.Sent("DELETE", kSyncBobToken).size(), 1u);
         EXPECT_TRUE(t.graph.GraphRequests("POST").empty());
     }},
    {"ANewAppointmentIsCreatedInTheFirstAccountOnly",
     [](MicrosoftCalendarSyncTest& t) { t.AddOwn(L"Lunch", SyncLocal(3, 8, 12), SyncLocal(3, 8, 13)); },
     {.fetched = 1, .created = 1, .refreshed = 1},
     {.fetched = 1, .refreshed = 2},
     [](MicrosoftCalendarSyncTest& t) {
         return std::vector<std::string>{SyncKey(t.graph.Events(kSyncAnnToken)[0].id.toUtf8().constData(), "Lunch",
                                                 "2025-03-08T12:00:00", "2025-03-08T13:00:00")};
     },
     [](MicrosoftCalendarSyncTest& t) {
         EXPECT_EQ(t.Sent("POST", kSyncAnnToken).size(), 1u);
         EXPECT_TRUE(t.Sent("POST", kSyncBobToken).empty());
         EXPECT_TRUE(t.graph.Events(kSyncBobToken).empty());
         ASSERT_EQ(t.graph.Events(kSyncAnnToken).size(), 1u);
         EXPECT_EQ(t.graph.Events(kSyncAnnToken)[0].start, SyncUtc(3, 8, 12));
     }},
    {"ASubjectDifferingInCaseIsImportedApart",
     [](MicrosoftCalendarSyncTest& t) {
         t.AddOwn(L"dentist", SyncLocal(3, 4, 10), SyncLocal(3, 4, 11));
         t.AddEvent(kSyncBobToken, QStringLiteral("Dentist"), SyncUtc(3, 4, 10));
     },
     {.fetched = 2, .imported = 1, .created = 1, .refreshed = 2},
     {.fetched = 2, .refreshed = 4},
     [](MicrosoftCalendarSyncTest& t) {
         // Planner() sorts its rows, so this order holds only while ann's event id sorts before
         // bob's.
         return std::vector<std::string>{SyncKey(t.graph.Events(kSyncAnnToken)[0].id.toUtf8().constData(), "dentist",
                                                 "2025-03-04T10:00:00", "2025-03-04T11:00:00"),
                                         SyncKey(t.graph.Events(kSyncBobToken)[0].id.toUtf8().constData(), "Dentist",
                                                 "2025-03-04T10:00:00", "2025-03-04T11:00:00")};
     },
     [](MicrosoftCalendarSyncTest&) {}},
    {"AnEditOfTheSecondAccountsEventIsSentThere",
     [](MicrosoftCalendarSyncTest& t) {
         const QString id = t.AddEvent(kSyncBobToken, QStringLiteral("Gym"), SyncUtc(3, 9, 18));
         t.Sync();
         t.Edit(t.EntryOfEvent(id), [](CAppointment& a) { a.SetDescription(L"Gym and sauna"); });
     },
     {.fetched = 1, .kept = 1, .updated = 1, .refreshed = 1},
     {.fetched = 1, .refreshed = 2},
     [](MicrosoftCalendarSyncTest& t) {
         return std::vector<std::string>{SyncKey(t.graph.Events(kSyncBobToken)[0].id.toUtf8().constData(),
                                                 "Gym and sauna", "2025-03-09T18:00:00", "2025-03-09T19:00:00")};
     },
     [](MicrosoftCalendarSyncTest& t) {
         EXPECT_EQ(t.Sent("PATCH", kSyncBobToken).size(), 1u);
         // The fetch returned this event from bob's mailbox, so the edit goes straight there. Only
         // an event that no fetch returned is tried in ann's account first.
         EXPECT_TRUE(t.Sent("PATCH", kSyncAnnToken).empty());
         EXPECT_TRUE(t.graph.GraphRequests("POST").empty());
         EXPECT_TRUE(t.graph.Events(kSyncAnnToken).empty());
         EXPECT_EQ(t.graph.Events(kSyncBobToken)[0].subject, QStringLiteral("Gym and sauna"));
     }},
    {"ADeletionOfTheSecondAccountsEventRemovesItThere",
     [](MicrosoftCalendarSyncTest& t) {
         const QString id = t.AddEvent(kSyncBobToken, QStringLiteral("Gym"), SyncUtc(3, 9, 18));
         t.Sync();
         t.Delete(t.EntryOfEvent(id));
     },
     {.deleted = 1},
     {},
     [](MicrosoftCalendarSyncTest&) { return std::vector<std::string>{}; },
     [](MicrosoftCalendarSyncTest& t) {
         EXPECT_TRUE(t.graph.Events(kSyncBobToken).empty());
         // Unlike an edit of a fetched event, the deletion is tried at ann first, where it finds
         // nothing, and then at bob, where the event is removed.
         EXPECT_EQ(t.Sent("DELETE", kSyncAnnToken).size(), 1u);
         EXPECT_EQ(t.Sent("DELETE", kSyncBobToken).size(), 1u);
     }},
    {"AnEditOfAnEventNoFetchReturnedIsLookedForInEveryAccount",
     [](MicrosoftCalendarSyncTest& t) {
         // Beyond the window: no fetch returns it.
         const QString id = t.AddEvent(kSyncBobToken, QStringLiteral("Conference"), SyncUtc(3, 9, 9).addYears(2));
         auto linked = std::make_unique<CAppointment>(COleDateTime(SyncUtc(3, 9, 9).addYears(2)),
                                                      COleDateTime(SyncUtc(3, 9, 10).addYears(2)),
                                                      CString(L"Conference"), 0xFF000000, 0xFF000000, 0xFF000000);
         linked->SetEntryId(t.EntryOfEvent(id));
         t.storage.Add(std::move(linked));
         t.Edit(t.EntryOfEvent(id), [](CAppointment& a) { a.SetMemo(L"Bring the badge"); });
     },
     {.updated = 1},
     {},
     [](MicrosoftCalendarSyncTest& t) {
         return std::vector<std::string>{SyncKey(t.graph.Events(kSyncBobToken)[0].id.toUtf8().constData(), "Conference",
                                                 "2027-03-09T09:00:00", "2027-03-09T10:00:00")};
     },
     [](MicrosoftCalendarSyncTest& t) {
         EXPECT_EQ(t.Sent("PATCH", kSyncAnnToken).size(), 1u);
         EXPECT_EQ(t.Sent("PATCH", kSyncBobToken).size(), 1u);
         EXPECT_TRUE(t.graph.GraphRequests("POST").empty());
         EXPECT_EQ(t.graph.Events(kSyncBobToken)[0].bodyContent, QStringLiteral("Bring the badge"));
     }},
    {"AnEditOfAnEventNoAccountHasIsCreatedInTheFirst",
     [](MicrosoftCalendarSyncTest& t) {
         auto linked = std::make_unique<CAppointment>(SyncLocal(3, 10, 9), SyncLocal(3, 10, 10), CString(L"Visit"),
                                                      0xFF000000, 0xFF000000, 0xFF000000);
         linked->SetEntryId(L"microsoft-calendar:AAMk-lost=");
         t.storage.Add(std::move(linked));
         t.Edit(L"microsoft-calendar:AAMk-lost=", [](CAppointment& a) { a.SetLocation(L"Office"); });
     },
     {.fetched = 1, .created = 1, .refreshed = 1},
     {.fetched = 1, .refreshed = 2},
     [](MicrosoftCalendarSyncTest& t) {
         return std::vector<std::string>{SyncKey(t.graph.Events(kSyncAnnToken)[0].id.toUtf8().constData(), "Visit",
                                                 "2025-03-10T09:00:00", "2025-03-10T10:00:00")};
     },
     [](MicrosoftCalendarSyncTest& t) {
         // Both accounts are asked to update the lost id before the appointment is created anew in
         // ann's. The planner then holds one row under the new id, not a second copy.
         EXPECT_EQ(t.Sent("PATCH", kSyncAnnToken).size(), 1u);
         EXPECT_EQ(t.Sent("PATCH", kSyncBobToken).size(), 1u);
         EXPECT_EQ(t.Sent("POST", kSyncAnnToken).size(), 1u);
         EXPECT_TRUE(t.graph.Events(kSyncBobToken).empty());
     }},
};

TEST_P(MicrosoftSyncCaseTest, RunsTwice)
{
    const MicrosoftSyncCase& row = GetParam();
    // Comes before arrange, because some cases sync there to import an event before editing or
    // deleting it.
    SaveBothAccounts();
    row.arrange(*this);
    EXPECT_EQ(Sync(), SyncResult(row.first));
    // Empty text, not "(no database)": the tables exist after a sync, even in cases that queued
    // nothing beforehand, and hold no rows.
    EXPECT_EQ(TrackingRows(), "");
    EXPECT_EQ(Sync(), SyncResult(row.second));
    EXPECT_EQ(TrackingRows(), "");
    EXPECT_EQ(Planner(), row.planner(*this));
    row.verify(*this);
}

INSTANTIATE_TEST_SUITE_P(MicrosoftCalendarSync, MicrosoftSyncCaseTest, ::testing::ValuesIn(kMicrosoftSyncCases),
                         [](const ::testing::TestParamInfo<MicrosoftSyncCase>& row) { return row.param.name; });

// ---- Around the cases ----

TEST_F(MicrosoftCalendarSyncTest, WithoutAMicrosoftAccountNothingIsAsked)
{
    AddOwn(L"Dentist", SyncLocal(3, 4, 10), SyncLocal(3, 4, 11));
    for (int run = 0; run < 2; ++run) {
        CString result;
        // Run twice to show that a skipped sync leaves nothing behind that would change the next
        // one. The account check gives the same message and also accepts a null error pointer.
        EXPECT_FALSE(SyncMicrosoftCalendar(storage, result, services));
        EXPECT_EQ(result, CString(L"Microsoft Calendar sync skipped because no Microsoft OAuth account is set up. "
                                  L"Add or edit a Microsoft mail account and complete Microsoft Sign-in first."));
        CString error;
        EXPECT_FALSE(HasMicrosoftCalendarAccount(&error));
        EXPECT_EQ(error, result);
        EXPECT_FALSE(HasMicrosoftCalendarAccount(nullptr));
    }
    EXPECT_TRUE(graph.Requests().empty());
    EXPECT_EQ(TrackingRows(), "(no database)");
    EXPECT_EQ(Planner(),
              std::vector<std::string>{SyncKey("own", "Dentist", "2025-03-04T10:00:00", "2025-03-04T11:00:00")});
}

TEST_F(MicrosoftCalendarSyncTest, AnAccountWhoseRefreshFailsIsListedAsSkipped)
{
    SaveBothAccounts();
    graph.FailRefresh(QStringLiteral("refresh-bob"));
    AddEvent(kSyncAnnToken, QStringLiteral("Dentist"), SyncUtc(3, 4, 10));
    CString expectedReason;
    CString token;
    // Takes the reason from a refresh that fails the same way, so the wording is not repeated
    // here. The CA file is passed because the fake service uses a test certificate.
    EXPECT_FALSE(RefreshMicrosoftAccessToken(L"", L"", L"refresh-bob", GetMicrosoftGraphScopes(), token, expectedReason,
                                             CString(certs.caFile)));
    ASSERT_FALSE(expectedReason.IsEmpty());
    // The first sync imports ann's event and refreshes it once (1 and 1), the second only
    // refreshes it (0 and 2). A skipped account still counts as a successful sync, with the reason
    // added to the report.
    for (const int imported : {1, 0}) {
        MicrosoftSyncCounts counts{.accounts = 1, .fetched = 1, .imported = imported, .refreshed = 2 - imported};
        EXPECT_EQ(Sync(), FormatMicrosoftSyncResult(counts)
                              + L"\r\n\r\nSome Microsoft accounts were skipped:\r\nbob@fabrikam.test: "
                              + expectedReason);
    }
    EXPECT_TRUE(Sent("GET", kSyncBobToken).empty());
}

TEST_F(MicrosoftCalendarSyncTest, AFailingFetchNamesTheAccountAndKeepsTheQueuedRows)
{
    SaveBothAccounts();
    const QString id = AddEvent(kSyncAnnToken, QStringLiteral("Dentist"), SyncUtc(3, 4, 10));
    Sync();
    Edit(EntryOfEvent(id), [](CAppointment& a) { a.SetDescription(L"Dentist (moved)"); });
    graph.FailRequests("GET", "/v1.0/me/calendars", 503, "Service Unavailable");
    CString result;
    EXPECT_FALSE(SyncMicrosoftCalendar(storage, result, services));
    EXPECT_EQ(result, CString(L"Microsoft Calendar sync failed while reading ann@contoso.test. Microsoft Calendar "
                              L"request failed with HTTP 503. Service Unavailable"));
    // Reading comes before uploading, so the failure stops the sync before any PATCH. The dirty
    // row must survive, or the user's edit would never be sent.
    EXPECT_EQ(TrackingRows(), "dirty:" + id.toStdString());
    EXPECT_TRUE(graph.GraphRequests("PATCH").empty());
}

TEST_F(MicrosoftCalendarSyncTest, AllEventsOfALongCalendarAreImported)
{
    SaveBothAccounts();
    for (int i = 0; i < 600; ++i)
        AddEvent(kSyncAnnToken, QStringLiteral("Slot %1").arg(i), SyncUtc(3, 2, 8).addSecs(i * 900), 15);
    // The 600 slots of 15 minutes run back to back from 2 March 08:00 to 8 March 14:00, so no two
    // share a start. The count shows that reading goes on to the end of a long list.
    EXPECT_EQ(Sync(), SyncResult({.fetched = 600, .imported = 600, .refreshed = 600}));
    EXPECT_EQ(storage.Count(), 600u);
    EXPECT_EQ(Sync(), SyncResult({.fetched = 600, .refreshed = 1200}));
    EXPECT_EQ(storage.Count(), 600u);
    EXPECT_TRUE(graph.GraphRequests("POST").empty());
}

TEST_F(MicrosoftCalendarSyncTest, AMemoLeftAloneKeepsTheServersBodyAndAnEditedOneReplacesIt)
{
    // Replaces the fixture's UTC for this test, so a missing conversion would show: 09:30:15 UTC
    // is 10:30:15 in Berlin in February.
    const ScopedTimeZone berlin("Europe/Berlin");
    SaveBothAccounts();
    FakeGraphEvent event;
    event.subject = QStringLiteral("Budget");
    event.bodyType = QStringLiteral("html");
    event.bodyContent = QStringLiteral("<html><head><style>p{color:red}</style></head><body><p>Agenda: "
                                       "<b>budget</b> &amp; plans</p></body></html>");
    event.start = SyncUtc(2, 12, 9, 30, 15);
    event.end = SyncUtc(2, 12, 10, 30, 15);
    const QString id = graph.AddEvent(kSyncAnnToken, event);
    Sync();
    const auto* imported = dynamic_cast<const CAppointment*>(storage.Find(EntryOfEvent(id)));
    ASSERT_NE(imported, nullptr);
    EXPECT_EQ(imported->GetMemo(), CString(L"Agenda: budget & plans"));
    EXPECT_EQ(FormatMicrosoftWallTime(imported->GetStart()), CString(L"2025-02-12T10:30:15"));

    Edit(EntryOfEvent(id), [](CAppointment& a) { a.SetDescription(L"Budget 2026"); });
    Sync();
    ASSERT_EQ(graph.GraphRequests("PATCH").size(), 1u);
    const QJsonObject sent = QJsonDocument::fromJson(graph.GraphRequests("PATCH")[0].body).object();
    // The planner holds only the plain text of the HTML body. Sending it along with a subject edit
    // would overwrite the formatting on the server, so the body must be absent from the request.
    EXPECT_FALSE(sent.contains(QStringLiteral("body")));
    EXPECT_EQ(sent.value(QStringLiteral("start")).toObject().value(QStringLiteral("dateTime")).toString(),
              QStringLiteral("2025-02-12T09:30:15Z"));
    std::optional<FakeGraphEvent> stored = graph.FindEvent(kSyncAnnToken, id);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->bodyType, event.bodyType);
    EXPECT_EQ(stored->bodyContent, event.bodyContent);
    EXPECT_EQ(stored->subject, QStringLiteral("Budget 2026"));
    EXPECT_EQ(stored->start, event.start);
    EXPECT_EQ(stored->end, event.end);

    Edit(EntryOfEvent(id), [](CAppointment& a) { a.SetMemo(L"Agenda: budget & plans\r\nBring numbers"); });
    Sync();
    ASSERT_EQ(graph.GraphRequests("PATCH").size(), 2u);
    stored = graph.FindEvent(kSyncAnnToken, id);
    // Once the memo itself is edited, the plain text replaces the HTML and the body type changes
    // with it.
    EXPECT_EQ(stored->bodyType, QStringLiteral("text"));
    EXPECT_EQ(stored->bodyContent, QStringLiteral("Agenda: budget & plans\r\nBring numbers"));
    EXPECT_EQ(stored->start, event.start);
    EXPECT_EQ(TrackingRows(), "");
}

TEST_F(MicrosoftCalendarSyncTest, OnlyAppointmentsLinkedToGraphQueueWork)
{
    SaveBothAccounts();
    const CString own = AddOwn(L"Own", SyncLocal(3, 4, 10), SyncLocal(3, 4, 11));
    auto google = std::make_unique<CAppointment>(SyncLocal(3, 4, 12), SyncLocal(3, 4, 13), CString(L"Google"),
                                                 0xFF000000, 0xFF000000, 0xFF000000);
    google->SetExternalEventId(L"g1");
    // Gives one appointment both a Google id and a Microsoft entry id, the mixed state in which
    // edits and deletions are treated differently.
    google->SetEntryId(L"microsoft-calendar:AAMk-stale");
    const CString googleEntry = storage.Add(std::move(google));
    Edit(own, [](CAppointment& a) { a.SetDescription(L"Own 2"); });
    Edit(googleEntry, [](CAppointment& a) { a.SetDescription(L"Google 2"); });
    EXPECT_EQ(TrackingRows(), "(no database)");
    Delete(googleEntry);
    Delete(own);
    // Editing the Google appointment queued nothing for Graph, but deleting it does, because its
    // entry id still names an event. Deleting the unlinked appointment adds no row.
    EXPECT_EQ(TrackingRows(), "deleted:AAMk-stale");
}

TEST_F(MicrosoftCalendarSyncTest, AGoogleAppointmentLosesAStaleMicrosoftLinkAndIsNeverUploaded)
{
    SaveBothAccounts();
    auto google = std::make_unique<CAppointment>(SyncLocal(3, 4, 12), SyncLocal(3, 4, 13), CString(L"Google"),
                                                 0xFF000000, 0xFF000000, 0xFF000000);
    google->SetExternalEventId(L"g1");
    // The prefix is in mixed case on purpose of the check below: a link must be recognised
    // whatever its case.
    google->SetEntryId(L"Microsoft-Calendar:AAMk-stale");
    storage.Add(std::move(google));
    // Dropping the stale link appears in none of the report's counts, so the text is the same as
    // for a sync with nothing to do.
    EXPECT_EQ(Sync(), SyncResult({}));
    ASSERT_EQ(storage.Count(), 1u);
    const CPlannerAppointment* kept = storage.Masters().front();
    EXPECT_FALSE(kept->GetEntryId().q().startsWith(QStringLiteral("microsoft"), Qt::CaseInsensitive));
    EXPECT_EQ(Planner(),
              std::vector<std::string>{SyncKey("google", "Google", "2025-03-04T12:00:00", "2025-03-04T13:00:00")});
    EXPECT_TRUE(graph.GraphRequests("POST").empty());
}

} // namespace
