/*
 * Runs SyncGoogleCalendar end to end against a fake Google server and checks what is left in
 * storage, in the local cache and at the server. The fixture signs in and builds a calendar, the
 * tests change one side or the other, and the counts in the summary text show what the run made of
 * it. Many tests start from RunFirstSync, which leaves five appointments linked to five events.
 * Syncs build on each other: the key map, the pending deletions and the dirty marks outlive a run,
 * so a repeated sync shows whether the state has settled.
 */
#include "calendar/GoogleCalendarSync.h"

#include "calendar/Appointment.h"
#include "calendar/CalendarBookkeeping.h"
#include "calendar/CalendarSources.h"
#include "calendar/CalendarStore.h"
#include "calendar/GoogleCalendarCache.h"
#include "calendar/GoogleCalendarClient.h"
#include "calendar/GoogleCalendarSettings.h"
#include "calendar/SyncRemovalGuard.h"
#include "platform/planner/AppointmentStorage.h"
#include "support/FakeGoogleCalendarServer.h"
#include "support/ProcessTestSupport.h"
#include "support/TestEnvironment.h"

#include <QtCore/QDateTime>
#include <QtCore/QJsonArray>

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <optional>

namespace {

// One start of the program: a storage, its observer and the calendar store
// loaded from the database, with the cached Google events merged in.
struct GoogleSyncTestCalendar
{
    // The observer and the store are both built on the storage, so it is declared first: members
    // are built in this order and destroyed in reverse, which keeps the storage alive longer than
    // either.
    CAppointmentStorage storage{&NewCalendarEntryId};
    CCalendarBookkeepingObserver observer{storage};
    CCalendarStore store{storage};

    // Loads the saved appointments first and then merges the cached Google events into them.
    // Failures are reported with EXPECT because the ASSERT macros return from the function and
    // cannot be used in a constructor.
    GoogleSyncTestCalendar()
    {
        storage.SetObserver(&observer);
        CString error;
        CString notice;
        EXPECT_TRUE(store.LoadCalendarFromStorage(error, notice)) << error.ToStdString();
        int added = 0;
        EXPECT_TRUE(MergeCachedGoogleEvents(storage, added, error)) << error.ToStdString();
    }
};

// Builds the whole message that a successful sync must return, so a single comparison checks the
// wording and all six counts. For example, (3, 2, 3, 0, 0, 0) stands for three imported, two
// created and three updated.
CString GoogleSyncSummary(int imported, int created, int updated, int deleted, int removed, int unmapped)
{
    return CString::Formatted(L"Google Calendar sync complete. Imported: %d, created: %d, updated: %d, deleted from "
                              L"Google: %d, removed from Tavmora: %d, unmapped: %d.",
                              imported, created, updated, deleted, removed, unmapped);
}

// Gives each test its own server, environment and calendar. The calendar can be replaced halfway
// through a test by Restart, while the server and its events carry on.
class GoogleCalendarSyncTest : public ::testing::Test
{
protected:
    // Overrides the settings that the surrounding environment could supply, so a test depends on
    // what SetUp saves. The time zone is fixed because the expected local times are New York
    // times; tzset makes the C library take up the new TZ value.
    GoogleCalendarSyncTest()
    {
        for (const char* name :
             {"TAVMORA_GOOGLE_ACCESS_TOKEN", "TAVMORA_GOOGLE_REFRESH_TOKEN", "TAVMORA_GOOGLE_CLIENT_ID",
              "TAVMORA_GOOGLE_CLIENT_SECRET", "TAVMORA_GOOGLE_TIME_ZONE", "TAVMORA_GOOGLE_DEFAULT_REMINDER_MINUTES"})
            m_environment.push_back(std::make_unique<CScopedEnvironment>(name, std::nullopt));
        m_environment.push_back(std::make_unique<CScopedEnvironment>("TZ", QStringLiteral("America/New_York")));
        tzset();
    }
    // The calendar goes first, while the test's environment still holds. The last tzset must
    // follow the clearing of the scoped variables, or the C library would keep working with New
    // York time.
    ~GoogleCalendarSyncTest() override
    {
        m_calendar.reset();
        m_environment.clear();
        tzset();
    }

    // The sign-in must be in place before a sync can run. If either assertion fails, the test body
    // is skipped and m_calendar stays null.
    void SetUp() override
    {
        ASSERT_TRUE(m_server.Started());
        ASSERT_TRUE(m_server.SignProgramIn(QStringLiteral("5-s.apps.googleusercontent.com"), QStringLiteral("GOCSPX-s"),
                                           QStringLiteral("1//sync-test")));
        m_calendar = std::make_unique<GoogleSyncTestCalendar>();
    }

    // Refers to the current calendar, so neither this reference nor an appointment pointer taken
    // from it may be kept across Restart.
    CAppointmentStorage& Storage() { return m_calendar->storage; }

    // Adds an appointment without a Google link, as if the user had made it here. The returned key
    // is what Modify takes to find it again.
    CString AddLocal(const wchar_t* subject, const COleDateTime& start, const COleDateTime& finish)
    {
        return Storage().Add(
            std::make_unique<CAppointment>(start, finish, CString(subject), CPlannerAppointment::kAutomaticColor,
                                           CPlannerAppointment::kAutomaticColor, CPlannerAppointment::kAutomaticColor));
    }

    // Google's three events of the first run: the morning clocks go forward
    // in New York, a holiday, and a call with its own reminders whose summary
    // names a "location".
    void AddThreeGoogleEvents()
    {
        // The start is 14:00 UTC. New York moved to -04:00 at two o'clock that morning, so the
        // local start must come out as 10:00 and the end as 10:30; using the offset from before
        // the change would give 09:00.
        m_standUp = m_server.AddEvent(FakeGoogleCalendarServer::TimedEvent(
            QStringLiteral("Stand-up"), QStringLiteral("2024-03-10T09:00:00-05:00"),
            QStringLiteral("2024-03-10T09:30:00-05:00")));
        // The end date of an all-day event at Google is exclusive, so this covers 11 March alone.
        m_holiday = m_server.AddEvent(FakeGoogleCalendarServer::AllDayEvent(
            QStringLiteral("Holiday"), QStringLiteral("2024-03-11"), QStringLiteral("2024-03-12")));
        // The quoted words in the summary look like a JSON field. Searching the raw reply for
        // "location" could pick up HQ, so the first test expects an empty location.
        QJsonObject call = FakeGoogleCalendarServer::TimedEvent(QStringLiteral("Call about the \"location\": \"HQ\""),
                                                                QStringLiteral("2024-03-12T14:00:00Z"),
                                                                QStringLiteral("2024-03-12T15:00:00Z"));
        call.insert(QStringLiteral("description"), QStringLiteral("Dial in"));
        // Two overrides meet the single reminder of an appointment. The first test expects 60
        // minutes by email, which is both the first in the list and the longest.
        call.insert(QStringLiteral("reminders"),
                    QJsonObject{{QStringLiteral("useDefault"), false},
                                {QStringLiteral("overrides"),
                                 QJsonArray{QJsonObject{{QStringLiteral("method"), QStringLiteral("email")},
                                                        {QStringLiteral("minutes"), 60}},
                                            QJsonObject{{QStringLiteral("method"), QStringLiteral("popup")},
                                                        {QStringLiteral("minutes"), 10}}}}});
        m_call = m_server.AddEvent(call);
    }

    // Three Google events and two appointments made here.
    void RunFirstSync()
    {
        // Leaves five linked pairs. The three events are imported and also sent back, hence three
        // updates, while the two local appointments are created at Google and not counted as
        // updates.
        AddThreeGoogleEvents();
        AddLocal(L"Dentist", COleDateTime(2024, 3, 13, 8, 0, 0), COleDateTime(2024, 3, 13, 9, 0, 0));
        AddLocal(L"Gym", COleDateTime(2024, 3, 14, 18, 0, 0), COleDateTime(2024, 3, 14, 19, 0, 0));
        ExpectSync(GoogleSyncSummary(3, 2, 3, 0, 0, 0));
    }

    // Performs a real sync on every call, so calling it twice is a second run and not a second
    // look. The result text carries the summary on success and the reason on failure.
    void ExpectSync(const CString& expected)
    {
        CString result;
        EXPECT_TRUE(SyncGoogleCalendar(Storage(), result)) << result.ToStdString();
        EXPECT_EQ(result, expected);
    }

    // Returns the first exact match, or null if there is none or it is not a CAppointment. The
    // storage owns the result, which must not be used after the appointment is removed or the
    // calendar restarted.
    const CAppointment* FindBySubject(const wchar_t* subject)
    {
        for (const CPlannerAppointment* appointment : Storage().Masters()) {
            if (appointment->GetDescription() == CString(subject))
                return dynamic_cast<const CAppointment*>(appointment);
        }
        return nullptr;
    }

    // Saves the calendar as the view does after a sync, and starts anew.
    void Restart()
    {
        // Saving comes first because the new calendar is filled from the database and would
        // otherwise miss changes held in memory. The new calendar is complete before the
        // assignment destroys the old one. A failed save leaves just this helper, with the old
        // calendar still in place.
        CString error;
        ASSERT_TRUE(m_calendar->store.SaveCalendarToStorage(error)) << error.ToStdString();
        m_calendar = std::make_unique<GoogleSyncTestCalendar>();
    }

    // Opens a cache of its own on each call, so it reads what was stored and not what a sync still
    // holds in memory. The load is tried only if opening worked. The three helpers below work the
    // same way.
    std::set<CString> PendingDeletions()
    {
        CGoogleCalendarCache cache;
        std::set<CString> ids;
        CString error;
        EXPECT_TRUE(cache.Open(error) && cache.LoadPendingGoogleDeletions(ids, error)) << error.ToStdString();
        return ids;
    }

    // The ids of events whose local edit is still waiting to be sent. The edit test expects an id
    // here after Update and none after the next sync.
    std::set<CString> DirtyEvents()
    {
        CGoogleCalendarCache cache;
        std::set<CString> ids;
        CString error;
        EXPECT_TRUE(cache.Open(error) && cache.LoadDirtyGoogleEvents(ids, error)) << error.ToStdString();
        return ids;
    }

    std::vector<GoogleCalendarEvent> CachedEvents()
    {
        CGoogleCalendarCache cache;
        std::vector<GoogleCalendarEvent> events;
        CString error;
        EXPECT_TRUE(cache.Open(error) && cache.LoadCachedGoogleEvents(events, error)) << error.ToStdString();
        return events;
    }

    // Maps a key made from the appointment's content to its Google event id. The Gym appointment,
    // for instance, has the key "Gym|2024-03-14T18:00:00|2024-03-14T19:00:00|0", so a new subject
    // or time means a new key.
    std::map<CString, CString> EventMap()
    {
        CGoogleCalendarCache cache;
        std::map<CString, CString> map;
        CString error;
        EXPECT_TRUE(cache.Open(error) && cache.LoadGoogleEventMap(map, error)) << error.ToStdString();
        return map;
    }

    std::vector<std::unique_ptr<CScopedEnvironment>> m_environment;
    FakeGoogleCalendarServer m_server;
    std::unique_ptr<GoogleSyncTestCalendar> m_calendar;
    // These three ids are handed out by the server and stay empty until AddThreeGoogleEvents has
    // run.
    QString m_standUp;
    QString m_holiday;
    QString m_call;
};

TEST_F(GoogleCalendarSyncTest, FirstRunImportsThreeAndCreatesTwoThenUpdatesAll)
{
    RunFirstSync();
    ASSERT_EQ(Storage().Count(), 5u);
    const CAppointment* standUp = FindBySubject(L"Stand-up");
    ASSERT_TRUE(standUp);
    // 09:00 at -05:00 is 10:00 in New York that day.
    EXPECT_EQ(FormatGoogleDateTime(standUp->GetStart()), CString(L"2024-03-10T10:00:00"));
    // The link to the Google event is what lets later runs update this appointment instead of
    // importing it again.
    EXPECT_EQ(standUp->GetExternalEventId(), CString(m_standUp));
    const CAppointment* call = FindBySubject(L"Call about the \"location\": \"HQ\"");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->GetLocation(), CString(L""));
    EXPECT_EQ(call->GetMemo(), CString(L"Dial in"));
    EXPECT_EQ(call->GetReminderMinutes(), 60);
    EXPECT_EQ(call->GetReminderMethod(), CString(L"email"));
    EXPECT_EQ(FormatGoogleDateTime(call->GetStart()), CString(L"2024-03-12T10:00:00"));
    for (const CPlannerAppointment* appointment : Storage().Masters())
        EXPECT_FALSE(dynamic_cast<const CAppointment*>(appointment)->GetExternalEventId().IsEmpty());
    EXPECT_EQ(m_server.LiveEvents().size(), 5u);
    // The requests must agree with the summary: one POST for each of the two created events and
    // one PATCH for each of the three updated ones.
    EXPECT_EQ(m_server.CountRequests("POST"), 2);
    EXPECT_EQ(m_server.CountRequests("PATCH"), 3);
    EXPECT_EQ(EventMap().size(), 5u);
    // At this point the cache holds the three events that came from Google. The two created in
    // this run are found there after the further runs below, which bring it to five.
    EXPECT_EQ(CachedEvents().size(), 3u);
    // Sending the stand-up back left it at its instant.
    const QString sentStart = m_server.Event(m_standUp)
                                  .value(QStringLiteral("start"))
                                  .toObject()
                                  .value(QStringLiteral("dateTime"))
                                  .toString();
    // Compared in UTC, since the same instant may be written with another offset: 09:00 at -05:00
    // and 10:00 at -04:00 are both 14:00 UTC.
    EXPECT_EQ(QDateTime::fromString(sentStart, Qt::ISODate).toUTC(),
              QDateTime(QDate(2024, 3, 10), QTime(14, 0), Qt::UTC))
        << sentStart.toStdString();

    for (int run = 0; run < 2; ++run)
        ExpectSync(GoogleSyncSummary(0, 0, 5, 0, 0, 0));
    // Updated counts appointments sent, changed or not, so five per run is the steady state.
    // Growth in any of these totals would mean duplicates.
    EXPECT_EQ(Storage().Count(), 5u);
    EXPECT_EQ(m_server.LiveEvents().size(), 5u);
    EXPECT_EQ(CachedEvents().size(), 5u);
    // A wrong offset in either direction would shift the start a little further with each round
    // trip.
    EXPECT_EQ(FormatGoogleDateTime(FindBySubject(L"Stand-up")->GetStart()), CString(L"2024-03-10T10:00:00"));
}

TEST_F(GoogleCalendarSyncTest, AnEventCancelledAtGoogleIsRemovedHereWithoutQueuingItsDeletion)
{
    RunFirstSync();
    m_server.CancelEvent(m_holiday);
    // The run's key map still held the holiday's key, dropped with the event.
    ExpectSync(GoogleSyncSummary(0, 0, 4, 0, 1, 1));
    EXPECT_EQ(FindBySubject(L"Holiday"), nullptr);
    // The removal did reach the observer, but under the guard that marks it as the sync's own.
    // Without that mark it would look like a deletion by the user and be queued for Google.
    EXPECT_EQ(m_calendar->observer.GuardedRemovals(), 1);
    // The guard must be down again after the run, or later deletions by the user would be taken
    // for the sync's.
    EXPECT_FALSE(IsGoogleSyncRemovingAppointment());
    EXPECT_TRUE(PendingDeletions().empty());
    // The key was dropped in the run before, so it is not counted as unmapped a second time.
    ExpectSync(GoogleSyncSummary(0, 0, 4, 0, 0, 0));
}

TEST_F(GoogleCalendarSyncTest, AnAppointmentDeletedHereIsDeletedAtGoogleFirst)
{
    RunFirstSync();
    const CAppointment* gym = FindBySubject(L"Gym");
    // The id is copied before the removal, which ends the life of the appointment behind the
    // pointer.
    const QString gymEvent = gym->GetExternalEventId().q();
    ASSERT_TRUE(Storage().Remove(PlannerKey::Of(gym->GetEntryId()), CAppointmentStorage::RemoveMode::Full));
    // The storage reports the removal to its observer, which queues the event id. Nothing has been
    // sent to Google yet.
    EXPECT_EQ(PendingDeletions(), (std::set<CString>{CString(gymEvent)}));
    // Imported stays at zero because the queued deletion goes out before the events are taken in.
    // In the other order, the Gym event would still be live and could come back as a new
    // appointment.
    ExpectSync(GoogleSyncSummary(0, 0, 4, 1, 0, 0));
    EXPECT_EQ(m_server.Event(gymEvent).value(QStringLiteral("status")).toString(), QStringLiteral("cancelled"));
    EXPECT_EQ(FindBySubject(L"Gym"), nullptr);
    EXPECT_TRUE(PendingDeletions().empty());
    ExpectSync(GoogleSyncSummary(0, 0, 4, 0, 0, 0));
}

TEST_F(GoogleCalendarSyncTest, AnEventAlreadyGoneAtGoogleCountsAsDeleted)
{
    RunFirstSync();
    // One deleted at Google too (410), one gone without trace (404).
    for (const wchar_t* subject : {L"Holiday", L"Dentist"}) {
        const CAppointment* appointment = FindBySubject(subject);
        ASSERT_TRUE(appointment);
        const QString id = appointment->GetExternalEventId().q();
        if (CString(subject) == CString(L"Holiday"))
            m_server.CancelEvent(id);
        else
            m_server.PurgeEvent(id);
        ASSERT_TRUE(Storage().Remove(PlannerKey::Of(appointment->GetEntryId()), CAppointmentStorage::RemoveMode::Full));
    }
    // Both refusals count as success, giving two deleted and three left to update. If they counted
    // as failures, the ids would stay queued and be tried again in each run.
    ExpectSync(GoogleSyncSummary(0, 0, 3, 2, 0, 0));
    ExpectSync(GoogleSyncSummary(0, 0, 3, 0, 0, 0));
}

TEST_F(GoogleCalendarSyncTest, FocusTimeIsNeitherShownNorSent)
{
    QJsonObject focus =
        FakeGoogleCalendarServer::TimedEvent(QStringLiteral("Focus time"), QStringLiteral("2024-03-10T13:00:00-04:00"),
                                             QStringLiteral("2024-03-10T15:00:00-04:00"));
    // Apart from this type and its properties, the event is an ordinary timed one that would be
    // imported.
    focus.insert(QStringLiteral("eventType"), QStringLiteral("focusTime"));
    focus.insert(
        QStringLiteral("focusTimeProperties"),
        QJsonObject{{QStringLiteral("autoDeclineMode"), QStringLiteral("declineOnlyNewConflictingInvitations")},
                    {QStringLiteral("chatStatus"), QStringLiteral("doNotDisturb")}});
    const QString focusId = m_server.AddEvent(focus);
    // An appointment here that is linked to it is left alone.
    const CString linked =
        AddLocal(L"Deep work", COleDateTime(2024, 3, 10, 13, 0, 0), COleDateTime(2024, 3, 10, 15, 0, 0));
    // Sets the link by hand, since the sync does not import such an event and so would not make
    // one.
    Storage().Modify(
        linked, [&](CPlannerAppointment& a) { dynamic_cast<CAppointment&>(a).SetExternalEventId(CString(focusId)); });
    for (int run = 0; run < 2; ++run)
        ExpectSync(GoogleSyncSummary(0, 0, 0, 0, 0, 0));
    EXPECT_EQ(FindBySubject(L"Focus time"), nullptr);
    EXPECT_TRUE(CachedEvents().empty());
    // The linked appointment is neither sent as an update nor posted as a new event, and the zero
    // counts above show that it is not removed for lack of a visible event either.
    EXPECT_EQ(m_server.CountRequests("PATCH") + m_server.CountRequests("POST"), 0);
}

TEST_F(GoogleCalendarSyncTest, AChangeAtGoogleMovesTheMapKey)
{
    RunFirstSync();
    m_server.ChangeEvent(m_standUp, QJsonObject{{QStringLiteral("summary"), QStringLiteral("Daily stand-up")}});
    // The summary is part of the key, so the renamed event gets a new entry and the old "Stand-up"
    // key is the one unmapped. All five appointments still count as updated.
    ExpectSync(GoogleSyncSummary(0, 0, 5, 0, 0, 1));
    ASSERT_TRUE(FindBySubject(L"Daily stand-up"));
    EXPECT_EQ(FindBySubject(L"Stand-up"), nullptr);
    EXPECT_EQ(EventMap().count(CString(L"Daily stand-up|2024-03-10T10:00:00|2024-03-10T10:30:00|0")), 1u);
    ExpectSync(GoogleSyncSummary(0, 0, 5, 0, 0, 0));
}

// Covers two cases: Board has a Microsoft id and no Google link, so it is not sent; Lunch has
// both, and there the Google link decides.
TEST_F(GoogleCalendarSyncTest, MicrosoftAppointmentsAreLeftToTheMicrosoftSync)
{
    const CString microsoft = AddLocal(L"Board", COleDateTime(2024, 4, 1, 9, 0, 0), COleDateTime(2024, 4, 1, 10, 0, 0));
    Storage().Modify(microsoft, [](CPlannerAppointment& a) { a.SetEntryId(CString(L"microsoft-calendar:AAMkBoard")); });
    const CString both = AddLocal(L"Lunch", COleDateTime(2024, 4, 2, 12, 0, 0), COleDateTime(2024, 4, 2, 13, 0, 0));
    const QString lunch = m_server.AddEvent(
        FakeGoogleCalendarServer::TimedEvent(QStringLiteral("Lunch"), QStringLiteral("2024-04-02T12:00:00-04:00"),
                                             QStringLiteral("2024-04-02T13:00:00-04:00")));
    Storage().Modify(both, [&](CPlannerAppointment& a) {
        a.SetEntryId(CString(L"microsoft-calendar:AAMkLunch"));
        dynamic_cast<CAppointment&>(a).SetExternalEventId(CString(lunch));
    });
    for (int run = 0; run < 2; ++run)
        ExpectSync(GoogleSyncSummary(0, 0, 1, 0, 0, 0));
    // The single live event is Lunch, which also accounts for the one update per run. Board would
    // have made it two.
    EXPECT_EQ(m_server.LiveEvents().size(), 1u);
    EXPECT_TRUE(HasMicrosoftEntryId(*FindBySubject(L"Board")));
    // Lunch gives up its Microsoft id but must receive another, as the entry id is the key by
    // which appointments are found and removed.
    EXPECT_FALSE(HasMicrosoftEntryId(*FindBySubject(L"Lunch")));
    EXPECT_FALSE(FindBySubject(L"Lunch")->GetEntryId().IsEmpty());
}

// ---- What the sync does better than overwriting and duplicating ----

TEST_F(GoogleCalendarSyncTest, ALocalEditSurvivesRestartAndSyncAndIsUploaded)
{
    RunFirstSync();
    Restart();
    const CAppointment* holiday = FindBySubject(L"Holiday");
    ASSERT_TRUE(holiday);
    // The stored appointment is const, so the edit is made on a copy and handed to Update. That
    // takes it past the observer, which marks the event as dirty.
    std::unique_ptr<CPlannerAppointment> edited = holiday->Clone();
    edited->SetDescription(CString(L"Holiday in Rome"));
    dynamic_cast<CAppointment&>(*edited).SetMemo(CString(L"Flight at 7"));
    ASSERT_TRUE(Storage().Update(PlannerKey::Of(holiday->GetEntryId()), *edited));
    EXPECT_EQ(DirtyEvents(), (std::set<CString>{CString(m_holiday)}));

    // The cached copy from Google does not undo the edit at the next start.
    Restart();
    ASSERT_TRUE(FindBySubject(L"Holiday in Rome"));
    EXPECT_EQ(FindBySubject(L"Holiday"), nullptr);

    // Nor does the sync: it sends the edit.
    ExpectSync(GoogleSyncSummary(0, 0, 5, 0, 0, 1));
    // The one unmapped in this run is the key with the old subject "Holiday", replaced by one with
    // the new subject.
    ASSERT_TRUE(FindBySubject(L"Holiday in Rome"));
    EXPECT_EQ(m_server.Event(m_holiday).value(QStringLiteral("summary")).toString(), QStringLiteral("Holiday in Rome"));
    EXPECT_EQ(m_server.Event(m_holiday).value(QStringLiteral("description")).toString(), QStringLiteral("Flight at 7"));
    // The mark is cleared once the edit has been sent. If it stayed, the local copy would keep
    // winning over later changes at Google.
    EXPECT_TRUE(DirtyEvents().empty());

    // Sent, it stays through further starts and runs.
    Restart();
    ASSERT_TRUE(FindBySubject(L"Holiday in Rome"));
    EXPECT_EQ(FindBySubject(L"Holiday in Rome")->GetMemo(), CString(L"Flight at 7"));
    for (int run = 0; run < 2; ++run)
        ExpectSync(GoogleSyncSummary(0, 0, 5, 0, 0, 0));
    EXPECT_EQ(Storage().Count(), 5u);
    // An edit at Google wins again once nothing is pending here.
    m_server.ChangeEvent(m_holiday, QJsonObject{{QStringLiteral("description"), QStringLiteral("Flight at 9")}});
    // Nothing is unmapped this time, because the description is not part of the key.
    ExpectSync(GoogleSyncSummary(0, 0, 5, 0, 0, 0));
    EXPECT_EQ(FindBySubject(L"Holiday in Rome")->GetMemo(), CString(L"Flight at 9"));
}

TEST_F(GoogleCalendarSyncTest, AnUnlinkedTwinIsLinkedInsteadOfSentAgain)
{
    const QString dentist = m_server.AddEvent(
        FakeGoogleCalendarServer::TimedEvent(QStringLiteral("Dentist"), QStringLiteral("2024-03-13T08:00:00-04:00"),
                                             QStringLiteral("2024-03-13T09:00:00-04:00")));
    // In New York, 08:00 at -04:00 is 08:00 local time on that day, so subject, start and end all
    // match the event at Google although no link exists yet.
    AddLocal(L"Dentist", COleDateTime(2024, 3, 13, 8, 0, 0), COleDateTime(2024, 3, 13, 9, 0, 0));
    for (int run = 0; run < 2; ++run)
        ExpectSync(GoogleSyncSummary(0, 0, 1, 0, 0, 0));
    EXPECT_EQ(m_server.LiveEvents().size(), 1u);
    EXPECT_EQ(m_server.CountRequests("POST"), 0);
    // The match is made on both sides: no second event is posted and no second appointment is
    // imported.
    ASSERT_EQ(Storage().Count(), 1u);
    EXPECT_EQ(FindBySubject(L"Dentist")->GetExternalEventId(), CString(dentist));
}

TEST_F(GoogleCalendarSyncTest, AnEventGoneAtGoogleIsCreatedAnewAndRelinked)
{
    RunFirstSync();
    const QString oldId = FindBySubject(L"Gym")->GetExternalEventId().q();
    // A purged event leaves no trace, unlike a cancelled one, which takes the appointment here
    // with it. The appointment is therefore kept and sent again as a new event.
    m_server.PurgeEvent(oldId);
    ExpectSync(GoogleSyncSummary(0, 1, 4, 0, 0, 0));
    const CString newId = FindBySubject(L"Gym")->GetExternalEventId();
    EXPECT_NE(newId, CString(oldId));
    EXPECT_EQ(m_server.Event(newId.q()).value(QStringLiteral("summary")).toString(), QStringLiteral("Gym"));
    // The content is unchanged, so the key is too; it just points to the new id, which is why
    // nothing counts as unmapped.
    EXPECT_EQ(EventMap().at(CString(L"Gym|2024-03-14T18:00:00|2024-03-14T19:00:00|0")), newId);
    // The cache is merged in at each start, so a copy under the old id could bring back a second
    // Gym.
    for (const GoogleCalendarEvent& cached : CachedEvents())
        EXPECT_NE(cached.eventId, CString(oldId));
    ExpectSync(GoogleSyncSummary(0, 0, 5, 0, 0, 0));
    EXPECT_EQ(m_server.LiveEvents().size(), 5u);
}

// ---- Tokens and set-up ----

TEST_F(GoogleCalendarSyncTest, WithoutAnAccountNothingIsAsked)
{
    CString error;
    // Saving empty settings replaces the sign-in made by SetUp.
    ASSERT_TRUE(SaveGoogleCalendarSettings(GoogleCalendarSettings(), error));
    CString result;
    EXPECT_FALSE(SyncGoogleCalendar(Storage(), result));
    EXPECT_EQ(result, CString(L"Google Calendar sync skipped because no Google calendar account is set up. Open "
                              L"Google Settings to add one."));
    // The check comes before any traffic, so not even a token is requested.
    EXPECT_TRUE(m_server.Requests().empty());
}

TEST_F(GoogleCalendarSyncTest, ABareAccessTokenWorksUntilGoogleRefusesIt)
{
    GoogleCalendarSettings settings;
    // These settings hold an access token and nothing to renew it with. The server issues it
    // directly, so it does not count as a token grant.
    settings.accessToken = CString(m_server.IssueAccessToken());
    CString error;
    ASSERT_TRUE(SaveGoogleCalendarSettings(settings, error));
    AddThreeGoogleEvents();
    ExpectSync(GoogleSyncSummary(3, 0, 3, 0, 0, 0));
    EXPECT_EQ(m_server.TokenGrantCount(), 0);
    m_server.ExpireAccessTokens();
    CString result;
    // With the token expired and no refresh token saved, the run fails and the result tells the
    // user how to get one.
    EXPECT_FALSE(SyncGoogleCalendar(Storage(), result));
    EXPECT_EQ(result,
              CString(L"Google Calendar needs a refresh token. Open Google Settings, import the JSON file, "
                      L"open consent, paste the redirected URL or code into Authorization code, and press OK."));
}

TEST_F(GoogleCalendarSyncTest, DeletingAnUnlinkedAppointmentQueuesItsMappedEvent)
{
    RunFirstSync();
    const CAppointment* dentist = FindBySubject(L"Dentist");
    const CString id = dentist->GetExternalEventId();
    std::unique_ptr<CPlannerAppointment> copy = dentist->Clone();
    // Without the id, the deletion has to find the event through the map. Subject and times are
    // unchanged, so the copy still yields the key under which Dentist was stored.
    dynamic_cast<CAppointment&>(*copy).SetExternalEventId(CString(L""));
    CString error;
    ASSERT_TRUE(RecordGoogleCalendarDeletion(*copy, error)) << error.ToStdString();
    EXPECT_EQ(PendingDeletions(), (std::set<CString>{id}));
    // The map entry goes along with the queued deletion, leaving four of five. The stored
    // appointment is untouched, as only the copy was passed.
    EXPECT_EQ(EventMap().size(), 4u);
    // An appointment Google never saw queues nothing.
    copy->SetDescription(CString(L"Never sent"));
    // The new subject gives a key that is not in the map. This counts as success, and the queue
    // keeps its one earlier id.
    ASSERT_TRUE(RecordGoogleCalendarDeletion(*copy, error));
    EXPECT_EQ(PendingDeletions().size(), 1u);
}

} // namespace
