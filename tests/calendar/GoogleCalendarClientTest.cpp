/*
 * Tests the Google Calendar client in two layers: pure conversions between appointments, event
 * objects, date texts and keys, and then whole requests against a fake server in the same process.
 * Dates are converted through the process's local time zone, so tests with fixed offsets pin that
 * zone first. The request tests share a fixture that signs in, issues an access token and passes
 * it by reference to the calls, which may replace it after a refresh. The API base address is
 * global too, and the last test puts it back.
 */
#include "calendar/GoogleCalendarClient.h"

#include "calendar/Appointment.h"
#include "calendar/CalendarJson.h"
#include "calendar/GoogleCalendarSettings.h"
#include "support/FakeGoogleCalendarServer.h"
#include "support/ProcessTestSupport.h"
#include "support/TestEnvironment.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <optional>

namespace {

// Pins the local time zone for the life of the object.
class GoogleClientTestZone
{
public:
    // TAVMORA_GOOGLE_TIME_ZONE is given no value, so a setting on the developer's machine cannot
    // override the zone name the tests expect.
    explicit GoogleClientTestZone(const char* zone)
        : m_zone(std::make_unique<CScopedEnvironment>("TZ", QString::fromLatin1(zone))),
          m_label(std::make_unique<CScopedEnvironment>("TAVMORA_GOOGLE_TIME_ZONE", std::nullopt))
    {
        // The C library keeps the zone it read earlier; tzset makes it read TZ again now that the
        // variable has changed.
        tzset();
    }
    ~GoogleClientTestZone()
    {
        // The variables have to be restored before tzset runs. Left to the ordinary destruction of
        // members, that would happen after this body, and the library would stay in the test's
        // zone.
        m_zone.reset();
        m_label.reset();
        tzset();
    }
    // The object stands for a process-wide setting, so a copy would restore the environment a
    // second time.
    GoogleClientTestZone(const GoogleClientTestZone&) = delete;
    GoogleClientTestZone& operator=(const GoogleClientTestZone&) = delete;

private:
    // Held by pointer so that the destructor can end the override early, ahead of its own tzset
    // call.
    std::unique_ptr<CScopedEnvironment> m_zone;
    std::unique_ptr<CScopedEnvironment> m_label;
};

COleDateTime GoogleClientTime(int year, int month, int day, int hour, int minute)
{
    return COleDateTime(year, month, day, hour, minute, 0);
}

CString GoogleClientText(const COleDateTime& value)
{
    // Local digits without an offset, so a failed comparison prints a readable wall time.
    return FormatGoogleDateTime(value);
}

CAppointment GoogleClientAppointment(const COleDateTime& start, const COleDateTime& finish, const wchar_t* subject)
{
    return CAppointment(start, finish, CString(subject), CPlannerAppointment::kAutomaticColor,
                        CPlannerAppointment::kAutomaticColor, CPlannerAppointment::kAutomaticColor);
}

bool ParseGoogleClientEvent(const QByteArray& json, GoogleCalendarEvent& event)
{
    QJsonObject object;
    // Malformed JSON is a mistake in the test row and is reported here, apart from the return
    // value, which tells whether the parser accepted a well-formed event.
    EXPECT_TRUE(ParseJsonObjectText(json, object)) << json.toStdString();
    return ParseGoogleEventJson(object, event);
}

// ---- Date texts ----

struct GoogleInstantRow
{
    const char* name;
    const char* zone;
    const char* arrives; // local wall time of 2024-03-10T09:00:00-05:00
    const char* sent;    // what that local time is sent as
};

class GoogleCalendarInstantTest : public ::testing::TestWithParam<GoogleInstantRow>
{
};

// The event is written at -05:00, as a New York calendar shows it on the
// morning clocks go forward there: 09:00 EST is 10:00 EDT.
TEST_P(GoogleCalendarInstantTest, ArrivesAtItsInstantAndIsSentBackAtIt)
{
    const GoogleInstantRow& row = GetParam();
    GoogleClientTestZone zone(row.zone);
    COleDateTime local;
    // The false argument asks for a timed value; the offset in the text is then converted to the
    // pinned zone.
    ASSERT_TRUE(ParseGoogleDateText(CString(L"2024-03-10T09:00:00-05:00"), false, local));
    EXPECT_EQ(GoogleClientText(local), CString(row.arrives));
    EXPECT_EQ(FormatGoogleDateTimeWithOffset(local), CString(row.sent));
    COleDateTime again;
    // Parsing the client's own output must give the same local time, so nothing shifts when an
    // event goes out and comes back.
    ASSERT_TRUE(ParseGoogleDateText(FormatGoogleDateTimeWithOffset(local), false, again));
    EXPECT_EQ(again, local);
    // "Z" and a fraction name the same instant.
    ASSERT_TRUE(ParseGoogleDateText(CString(L" 2024-03-10T14:00:00.000Z "), false, again));
    EXPECT_EQ(again, local);
    // With the override cleared, the name sent to Google is the one the pinned zone was set from.
    EXPECT_EQ(GetGoogleTimeZone(), CString(row.zone));
}

// The instant is 14:00 UTC in each row. New York is already on summer time, so it reads 10:00 at
// -04:00; Berlin changes its clocks later in March and reads 15:00 at +01:00; Kolkata covers an
// offset that is not a whole hour, 19:30 at +05:30.
INSTANTIATE_TEST_SUITE_P(
    Zones, GoogleCalendarInstantTest,
    ::testing::Values(GoogleInstantRow{"new_york", "America/New_York", "2024-03-10T10:00:00",
                                       "2024-03-10T10:00:00-04:00"},
                      GoogleInstantRow{"berlin", "Europe/Berlin", "2024-03-10T15:00:00", "2024-03-10T15:00:00+01:00"},
                      GoogleInstantRow{"kolkata", "Asia/Kolkata", "2024-03-10T19:30:00", "2024-03-10T19:30:00+05:30"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(GoogleCalendarDateTest, ReadsDigitsByTheirRules)
{
    GoogleClientTestZone zone("America/New_York");
    struct Row
    {
        const char* text;
        // When true, the date digits alone count: 2024-03-10T09:15:00-05:00 reads as midnight of
        // 10 March, without conversion.
        bool allDay;
        const char* expected; // null: refused
    };
    // A text without an offset is taken as local time, and a bare date as midnight even when a
    // timed value is asked for. In the last row 07:30 UTC is half an hour after the clocks went
    // forward, so it reads 03:30 and not 02:30.
    const Row rows[] = {
        {"2024-03-10", true, "2024-03-10T00:00:00"},
        {"2024-03-10T09:15:00-05:00", true, "2024-03-10T00:00:00"},
        {"2024-03-10T09:15:42", false, "2024-03-10T09:15:42"},
        {"2024-03-10", false, "2024-03-10T00:00:00"},
        {"2024-02-30", true, nullptr},
        {"2024-02-30T09:00:00Z", false, nullptr},
        {"2024-13-01", true, nullptr},
        {"2024-03-1", true, nullptr},
        {"", true, nullptr},
        // The clocks skip 02:00-03:00 on 2024-03-10 and repeat 01:00-02:00
        // on 2024-11-03: both 01:30s read as 01:30.
        {"2024-11-03T01:30:00-04:00", false, "2024-11-03T01:30:00"},
        {"2024-11-03T01:30:00-05:00", false, "2024-11-03T01:30:00"},
        {"2024-03-10T07:30:00Z", false, "2024-03-10T03:30:00"},
    };
    for (const Row& row : rows) {
        COleDateTime value;
        const bool read = ParseGoogleDateText(CString(row.text), row.allDay, value);
        // A refused text must return false and also leave the value invalid, so that a caller
        // cannot go on with a date from an earlier call.
        EXPECT_EQ(read, row.expected != nullptr) << row.text;
        if (row.expected)
            EXPECT_EQ(GoogleClientText(value), CString(row.expected)) << row.text;
        else
            EXPECT_FALSE(value.IsValid()) << row.text;
    }
    // Sent: a time the clocks skip names the instant they reach an hour later;
    // a repeated time names one of its two instants and reads back as itself.
    EXPECT_EQ(FormatGoogleDateTimeWithOffset(GoogleClientTime(2024, 3, 10, 2, 30)),
              CString(L"2024-03-10T02:30:00-05:00"));
    // Local digits alone cannot tell the two 01:30s apart, so either offset is accepted.
    const CString repeated = FormatGoogleDateTimeWithOffset(GoogleClientTime(2024, 11, 3, 1, 30));
    EXPECT_TRUE(repeated == CString(L"2024-11-03T01:30:00-04:00") || repeated == CString(L"2024-11-03T01:30:00-05:00"))
        << repeated.ToStdString();
    // Formatting does not refuse an invalid value: each part prints as -1 padded to its width,
    // which gives -001 for the year. Whoever needs a real date has to check IsValid first.
    COleDateTime invalid;
    invalid.SetStatus(COleDateTime::invalid);
    EXPECT_EQ(FormatGoogleDateTime(invalid), CString(L"-001--1--1T-1:-1:-1"));
}

// ---- Event objects ----

struct GoogleEventRow
{
    const char* name;
    const char* json;
    // The fields below are compared just for accepted events that are not cancelled; the other
    // rows fill them with placeholders.
    bool accepted;
    const char* start;
    const char* finish;
    bool allDay;
    // -1 means the event carries no reminder minutes of its own. That can go with useDefault true
    // or false, so the two are checked separately.
    int minutes;
    bool useDefault;
    const char* method;
    const char* summary;
    const char* location;
};

class GoogleCalendarEventParseTest : public ::testing::TestWithParam<GoogleEventRow>
{
protected:
    // Built before each row's test body and undone after it; the expected digits are New York wall
    // times.
    GoogleClientTestZone m_zone{"America/New_York"};
};

TEST_P(GoogleCalendarEventParseTest, ReadsTheEventObject)
{
    const GoogleEventRow& row = GetParam();
    GoogleCalendarEvent event;
    ASSERT_EQ(ParseGoogleClientEvent(row.json, event), row.accepted);
    if (!row.accepted)
        return;
    // A cancelled event may arrive with nothing but its id and status, so there are no times to
    // compare. The comparison ignores case because the row sends "Cancelled".
    if (event.status.CompareNoCase(CString(L"cancelled")) == 0) {
        EXPECT_EQ(event.eventId, CString(L"c1"));
        return;
    }
    EXPECT_EQ(GoogleClientText(event.start), CString(row.start));
    EXPECT_EQ(GoogleClientText(event.finish), CString(row.finish));
    EXPECT_EQ(event.allDay, row.allDay);
    EXPECT_EQ(event.reminderMinutes, row.minutes);
    EXPECT_EQ(event.reminderUseDefault, row.useDefault);
    EXPECT_EQ(event.reminderMethod, CString(row.method));
    EXPECT_EQ(event.summary, CString(row.summary));
    EXPECT_EQ(event.location, CString(row.location));
}

// An unusable end is repaired, an unusable start refused. Start and end both at 14:00 UTC become
// 10:00 to 11:00, an all-day event ending on its start date gets one day, and the end "soon"
// becomes start plus an hour. The summary is trimmed and "(No title)" replaces an empty one, while
// the location keeps its spaces. Of several overrides the first counts. Quoted member names inside
// a summary or description must not be mistaken for the location.
INSTANTIATE_TEST_SUITE_P(
    Rows, GoogleCalendarEventParseTest,
    ::testing::Values(
        GoogleEventRow{"all_day_10_to_11",
                       R"({"id":"a","summary":"Trip","start":{"date":"2024-03-10"},"end":{"date":"2024-03-11"}})", true,
                       "2024-03-10T00:00:00", "2024-03-11T00:00:00", true, -1, true, "", "Trip", ""},
        GoogleEventRow{"timed_end_equal_to_start",
                       R"({"id":"a","summary":" S ","start":{"dateTime":"2024-03-10T09:00:00-05:00"},
                           "end":{"dateTime":"2024-03-10T14:00:00Z"}})",
                       true, "2024-03-10T10:00:00", "2024-03-10T11:00:00", false, -1, true, "", "S", ""},
        GoogleEventRow{"all_day_end_equal_to_start",
                       R"({"id":"a","summary":"S","start":{"date":"2024-03-10"},"end":{"date":"2024-03-10"}})", true,
                       "2024-03-10T00:00:00", "2024-03-11T00:00:00", true, -1, true, "", "S", ""},
        GoogleEventRow{"unreadable_end",
                       R"({"id":"a","start":{"dateTime":"2024-06-01T08:00:00-04:00"},"end":{"dateTime":"soon"}})", true,
                       "2024-06-01T08:00:00", "2024-06-01T09:00:00", false, -1, true, "", "(No title)", ""},
        GoogleEventRow{"thirtieth_of_february",
                       R"({"id":"a","start":{"date":"2024-02-30"},"end":{"date":"2024-03-01"}})", false, "", "", false,
                       0, false, "", "", ""},
        GoogleEventRow{"no_start", R"({"id":"a","summary":"S","end":{"date":"2024-03-01"}})", false, "", "", false, 0,
                       false, "", "", ""},
        GoogleEventRow{"no_id", R"({"summary":"S","start":{"date":"2024-03-01"},"end":{"date":"2024-03-02"}})", false,
                       "", "", false, 0, false, "", "", ""},
        GoogleEventRow{"cancelled_without_times", R"({"kind":"calendar#event","id":"c1","status":"Cancelled"})", true,
                       "", "", false, 0, false, "", "", ""},
        GoogleEventRow{"use_default_false_no_overrides",
                       R"({"id":"a","summary":"S","start":{"date":"2024-03-10"},"end":{"date":"2024-03-11"},
                           "reminders":{"useDefault":false}})",
                       true, "2024-03-10T00:00:00", "2024-03-11T00:00:00", true, -1, false, "", "S", ""},
        GoogleEventRow{"first_of_two_overrides",
                       R"({"id":"a","summary":"S","start":{"date":"2024-03-10"},"end":{"date":"2024-03-11"},
                           "reminders":{"useDefault":false,"overrides":[{"method":" email ","minutes":1440},
                           {"method":"popup","minutes":10}]}})",
                       true, "2024-03-10T00:00:00", "2024-03-11T00:00:00", true, 1440, false, "email", "S", ""},
        GoogleEventRow{"summary_naming_location",
                       R"({"id":"a","summary":"Ask for the \"location\": \"Room 5\"",
                           "description":"\"location\":\"Hall\"","start":{"date":"2024-03-10"},
                           "end":{"date":"2024-03-11"},"organizer":{"email":"o@example.com","self":true}})",
                       true, "2024-03-10T00:00:00", "2024-03-11T00:00:00", true, -1, true, "",
                       "Ask for the \"location\": \"Room 5\"", ""},
        GoogleEventRow{"location_kept_as_sent",
                       R"({"id":"a","summary":"","location":" Room 5 ","start":{"date":"2024-03-10"},
                           "end":{"date":"2024-03-11"}})",
                       true, "2024-03-10T00:00:00", "2024-03-11T00:00:00", true, -1, true, "", "(No title)",
                       " Room 5 "}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- Request bodies ----

TEST(GoogleCalendarEventJsonTest, WritesTheMembersInOrder)
{
    GoogleClientTestZone zone("America/New_York");
    CAppointment trip = GoogleClientAppointment(GoogleClientTime(2024, 3, 10, 0, 0),
                                                GoogleClientTime(2024, 3, 11, 0, 0), L"Trip \"north\"");
    trip.SetAllDay(true);
    // The appointment has no reminder of its own, so the 15 passed in is written as a popup. The
    // all-day form sends bare dates and no time zone, with an end date that is exclusive: the 10th
    // to the 11th is one day.
    EXPECT_EQ(BuildGoogleEventJson(trip, 15, CString(L"America/New_York")),
              CString(L"{\"summary\":\"Trip \\\"north\\\"\",\"location\":\"\",\"description\":\"\",\"start\":{\"date\":"
                      L"\"2024-03-10\"},\"end\":{\"date\":\"2024-03-11\"},\"reminders\":{\"useDefault\":false,"
                      L"\"overrides\":[{\"method\":\"popup\",\"minutes\":15}]}}"));
    // An all-day appointment of zero length must still cover its day. As the end date is
    // exclusive, the 11th is sent, not the 10th.
    trip.SetInterval(GoogleClientTime(2024, 3, 10, 0, 0), GoogleClientTime(2024, 3, 10, 0, 0));
    EXPECT_TRUE(BuildGoogleEventJson(trip, -1, CString(L"X")).Find(CString(L"\"end\":{\"date\":\"2024-03-11\"}")) > 0);
    // With no minutes from the appointment and -1 passed in, Google's default reminder is asked
    // for.
    EXPECT_TRUE(BuildGoogleEventJson(trip, -1, CString(L"X")).Find(CString(L"\"reminders\":{\"useDefault\":true}"))
                > 0);

    CAppointment meeting =
        GoogleClientAppointment(GoogleClientTime(2024, 3, 10, 10, 0), GoogleClientTime(2024, 3, 10, 11, 30), L"Review");
    meeting.SetLocation(CString(L"Room\t5"));
    meeting.SetMemo(CString(L"Line 1\r\nLine 2"));
    meeting.SetReminderMinutes(30);
    meeting.SetReminderMethod(CString(L"EMAIL"));
    // The appointment's own 30 minutes win over the 15 passed in, and its method is sent in lower
    // case. Tab and line breaks are escaped, as JSON does not allow them raw in a string.
    EXPECT_EQ(BuildGoogleEventJson(meeting, 15, CString(L"America/New_York")),
              CString(L"{\"summary\":\"Review\",\"location\":\"Room\\t5\",\"description\":\"Line 1\\r\\nLine 2\","
                      L"\"start\":{\"dateTime\":\"2024-03-10T10:00:00-04:00\",\"timeZone\":\"America/New_York\"},"
                      L"\"end\":{\"dateTime\":\"2024-03-10T11:30:00-04:00\",\"timeZone\":\"America/New_York\"},"
                      L"\"reminders\":{\"useDefault\":false,\"overrides\":[{\"method\":\"email\",\"minutes\":30}]}}"));
}

TEST(GoogleCalendarKeysTest, KeysKeepLocalDigits)
{
    CAppointment meeting = GoogleClientAppointment(GoogleClientTime(2024, 3, 10, 10, 0),
                                                   GoogleClientTime(2024, 3, 10, 11, 30), L" Caf\u00e9 ");
    // The map key keeps the spaces around the subject, while the content key below trims them, so
    // the two are not interchangeable. Both end in 1 for all-day or 0, and neither has an offset.
    EXPECT_EQ(MakeGoogleMapKey(meeting), CString(L" Caf\u00e9 |2024-03-10T10:00:00|2024-03-10T11:30:00|0"));
    EXPECT_EQ(MakeGoogleContentKey(meeting.GetDescription(), meeting.GetStart(), meeting.GetFinish(), true),
              CString(L"Caf\u00e9|2024-03-10T10:00:00|2024-03-10T11:30:00|1"));
    // The prefix decides, even with nothing after it; case and leading spaces are ignored.
    for (const wchar_t* id : {L"microsoft-calendar:AAMk", L"  MICROSOFT-CALENDAR:x", L"microsoft-calendar:"}) {
        meeting.SetEntryId(CString(id));
        EXPECT_TRUE(HasMicrosoftEntryId(meeting)) << CString(id).ToStdString();
    }
    meeting.SetEntryId(CString(L"microsoft-calenda"));
    EXPECT_FALSE(HasMicrosoftEntryId(meeting));
}

TEST(GoogleCalendarApplyTest, GooglesVersionReplacesTheSynchronisedFields)
{
    CAppointment appointment =
        GoogleClientAppointment(GoogleClientTime(2024, 1, 1, 8, 0), GoogleClientTime(2024, 1, 1, 9, 0), L"Old");
    // The entry id marks the appointment as coming from Microsoft, and applying Google's version
    // has to clear it.
    appointment.SetEntryId(CString(L"microsoft-calendar:AAMk"));
    // Importance has no counterpart in the Google event, so it must come through unchanged.
    appointment.SetImportance(1);
    GoogleCalendarEvent event;
    event.eventId = L"e1";
    event.summary = L"New";
    event.location = L"Hall";
    event.description = L"Memo";
    event.start = GoogleClientTime(2024, 3, 10, 0, 0);
    event.finish = GoogleClientTime(2024, 3, 11, 0, 0);
    event.allDay = true;
    event.reminderUseDefault = false;
    event.reminderMinutes = 20;
    event.reminderMethod = L"email";
    ApplyGoogleEventToAppointment(appointment, event);
    EXPECT_EQ(appointment.GetDescription(), CString(L"New"));
    EXPECT_EQ(appointment.GetStart(), event.start);
    EXPECT_EQ(appointment.GetFinish(), event.finish);
    EXPECT_TRUE(appointment.IsAllDay());
    EXPECT_EQ(appointment.GetLocation(), CString(L"Hall"));
    EXPECT_EQ(appointment.GetMemo(), CString(L"Memo"));
    EXPECT_EQ(appointment.GetExternalEventId(), CString(L"e1"));
    EXPECT_EQ(appointment.GetReminderMinutes(), 20);
    EXPECT_EQ(appointment.GetReminderMethod(), CString(L"email"));
    EXPECT_TRUE(appointment.GetEntryId().IsEmpty());
    EXPECT_EQ(appointment.GetImportance(), 1);
    // The event still holds 20 minutes, but the default flag takes precedence and the appointment
    // falls back to -1.
    event.reminderUseDefault = true;
    ApplyGoogleEventToAppointment(appointment, event);
    EXPECT_EQ(appointment.GetReminderMinutes(), -1);
}

// ---- Requests against the fake ----

class GoogleCalendarClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without a
        // server or a sign-in.
        ASSERT_TRUE(m_server.Started());
        ASSERT_TRUE(m_server.SignProgramIn(QStringLiteral("7-c.apps.googleusercontent.com"), QStringLiteral("GOCSPX-c"),
                                           QStringLiteral("1//client-test")));
        // Issued after the sign-in and kept in the fixture, since the calls take the token by
        // reference.
        m_token = CString(m_server.IssueAccessToken());
    }

    // Sends the appointment as a new event and reads the calendar back.
    GoogleCalendarEvent RoundTrip(const CAppointment& appointment)
    {
        bool created = false;
        CString error;
        // An empty event id asks for a new event, so the call must report it as created and return
        // the id the server gave it.
        const CString id = UpsertGoogleCalendarEvent(m_token, CString(L"primary"), CString(L""),
                                                     BuildGoogleEventJson(appointment), created, error);
        EXPECT_FALSE(id.IsEmpty()) << error.ToStdString();
        EXPECT_TRUE(created);
        std::vector<GoogleCalendarEvent> events;
        EXPECT_TRUE(ListGoogleCalendarEvents(m_token, CString(L"primary"), events, error)) << error.ToStdString();
        // The search goes by id because the calendar may already hold events from earlier round
        // trips in the same test.
        for (const GoogleCalendarEvent& event : events) {
            if (event.eventId == id)
                return event;
        }
        // ASSERT macros cannot be used in a function that returns a value, so the failure is
        // recorded and an empty event returned for the caller's checks to run on.
        ADD_FAILURE() << "event " << id.ToStdString() << " not listed";
        return {};
    }

    FakeGoogleCalendarServer m_server;
    // Not const: the client overwrites it when it has to fetch a new access token.
    CString m_token;
};

TEST_F(GoogleCalendarClientTest, TimesSurviveTheRoundTripInEveryZone)
{
    for (const char* zoneName : {"America/New_York", "Europe/Berlin", "Asia/Kolkata"}) {
        // Lives for one turn of the loop, so the previous zone is restored before the next one is
        // set.
        GoogleClientTestZone zone(zoneName);
        // Stored at Google in New York time; read back here in zoneName.
        const CAppointment meeting = GoogleClientAppointment(GoogleClientTime(2024, 3, 10, 10, 0),
                                                             GoogleClientTime(2024, 3, 10, 11, 0), L"Meeting");
        const GoogleCalendarEvent event = RoundTrip(meeting);
        EXPECT_EQ(GoogleClientText(event.start), CString(L"2024-03-10T10:00:00")) << zoneName;
        EXPECT_EQ(GoogleClientText(event.finish), CString(L"2024-03-10T11:00:00")) << zoneName;

        // An all-day event goes out as dates, so it must keep its days whatever the distance
        // between the local zone and the calendar's.
        CAppointment trip =
            GoogleClientAppointment(GoogleClientTime(2024, 3, 10, 0, 0), GoogleClientTime(2024, 3, 11, 0, 0), L"Trip");
        trip.SetAllDay(true);
        const GoogleCalendarEvent day = RoundTrip(trip);
        EXPECT_TRUE(day.allDay);
        EXPECT_EQ(GoogleClientText(day.start), CString(L"2024-03-10T00:00:00")) << zoneName;
        EXPECT_EQ(GoogleClientText(day.finish), CString(L"2024-03-11T00:00:00")) << zoneName;
    }
    // What Google holds is the instant, shown in the calendar's zone.
    const QJsonObject stored = m_server.LiveEvents().at(4);
    EXPECT_EQ(stored.value(QStringLiteral("start")).toObject().value(QStringLiteral("dateTime")).toString(),
              QStringLiteral("2024-03-09T23:30:00-05:00"));
    EXPECT_EQ(stored.value(QStringLiteral("start")).toObject().value(QStringLiteral("timeZone")).toString(),
              QStringLiteral("Asia/Kolkata"));
}

TEST_F(GoogleCalendarClientTest, SkippedAndRepeatedHoursOfNewYork)
{
    GoogleClientTestZone zone("America/New_York");
    // The start goes out as 02:30 at -05:00 and returns as 03:30. The finish at 04:00 is an
    // ordinary summer time and stays, so the event comes back half an hour long.
    const GoogleCalendarEvent skipped = RoundTrip(
        GoogleClientAppointment(GoogleClientTime(2024, 3, 10, 2, 30), GoogleClientTime(2024, 3, 10, 4, 0), L"Skipped"));
    EXPECT_EQ(GoogleClientText(skipped.start), CString(L"2024-03-10T03:30:00"));
    EXPECT_EQ(GoogleClientText(skipped.finish), CString(L"2024-03-10T04:00:00"));
    // Whichever 01:30 is sent, it reads back as 01:30. The finish at 02:30 lies after the repeated
    // hour and is unambiguous.
    const GoogleCalendarEvent repeated = RoundTrip(GoogleClientAppointment(
        GoogleClientTime(2024, 11, 3, 1, 30), GoogleClientTime(2024, 11, 3, 2, 30), L"Repeated"));
    EXPECT_EQ(GoogleClientText(repeated.start), CString(L"2024-11-03T01:30:00"));
    EXPECT_EQ(GoogleClientText(repeated.finish), CString(L"2024-11-03T02:30:00"));
}

TEST_F(GoogleCalendarClientTest, TextsWithEscapesComeBackUnchanged)
{
    // The subject has no spaces at its ends, since reading an event trims the summary; the
    // location below has them on purpose, because it must not be trimmed.
    CAppointment appointment = GoogleClientAppointment(GoogleClientTime(2024, 5, 1, 9, 0),
                                                       GoogleClientTime(2024, 5, 1, 10, 0), L"Tab\there \"q\" \\ /");
    // Covers the short JSON escapes, a control character without one, line breaks of both kinds,
    // and characters of two, three and four bytes in UTF-8.
    appointment.SetMemo(
        CString(u"Line 1\nLine 2\r\n\ttabbed \"quoted\" C:\\path\b\f\u0001 caf\u00e9 \u20ac \U0001F600"));
    appointment.SetLocation(CString(L"  Room 5  "));
    const GoogleCalendarEvent event = RoundTrip(appointment);
    EXPECT_EQ(event.summary, appointment.GetDescription());
    EXPECT_EQ(event.description, appointment.GetMemo());
    EXPECT_EQ(event.location, appointment.GetLocation());
}

TEST_F(GoogleCalendarClientTest, AnExpiredTokenIsRefreshedOnceAndTheRequestRepeatedOnce)
{
    const QString id = m_server.AddEvent(
        FakeGoogleCalendarServer::TimedEvent(QStringLiteral("Old"), QStringLiteral("2024-03-10T09:00:00-05:00"),
                                             QStringLiteral("2024-03-10T10:00:00-05:00")));
    m_server.ExpireAccessTokens();
    // A copy is needed because the call replaces m_token itself.
    const CString expired = m_token;
    // Starts as true so that the check for false proves the call wrote it.
    bool created = true;
    CString error;
    const CString returned = UpsertGoogleCalendarEvent(m_token, CString(L"primary"), CString(id),
                                                       CString(L"{\"summary\":\"New\"}"), created, error);
    EXPECT_EQ(returned, CString(id)) << error.ToStdString();
    EXPECT_FALSE(created);
    EXPECT_NE(m_token, expired);
    EXPECT_EQ(m_server.TokenGrantCount(), 1);
    // The first PATCH is refused for the expired token and the second carries the new one. One
    // token grant and two requests show that the client neither skips the repeat nor loops.
    EXPECT_EQ(m_server.CountRequests("PATCH"), 2);
    EXPECT_EQ(m_server.Event(id).value(QStringLiteral("summary")).toString(), QStringLiteral("New"));

    // The probe leaves the 401 to its caller.
    m_server.ExpireAccessTokens();
    EXPECT_FALSE(ProbeGoogleCalendar(m_token, CString(L"primary"), error));
    // Find returning 0 means the message starts with this text; the brace opens the server's
    // reply, which is appended.
    EXPECT_TRUE(error.Find(CString(L"Google Calendar request failed with HTTP 401. {")) == 0) << error.ToStdString();
    // Still the one grant from the update above, so the probe did not refresh the token.
    EXPECT_EQ(m_server.TokenGrantCount(), 1);
}

TEST_F(GoogleCalendarClientTest, ListsEveryPageOf5001Events)
{
    // With pages of 2500 this makes two full pages and a third holding one event, which catches a
    // client that stops early or drops the last page.
    for (int i = 0; i < 5001; ++i) {
        QJsonObject event = FakeGoogleCalendarServer::AllDayEvent(
            QStringLiteral("Day %1").arg(i), QStringLiteral("2024-01-01"), QStringLiteral("2024-01-02"));
        event.insert(QStringLiteral("id"), QStringLiteral("page%1").arg(i));
        m_server.AddEvent(event);
    }
    // The first event of the second page. It must stay in the list as cancelled, because that is
    // how a caller learns of a deletion at Google.
    m_server.CancelEvent(QStringLiteral("page2500"));
    std::vector<GoogleCalendarEvent> events;
    CString error;
    ASSERT_TRUE(ListGoogleCalendarEvents(m_token, CString(L"primary"), events, error)) << error.ToStdString();
    ASSERT_EQ(events.size(), 5001u);
    // ASSERT stops at the first wrong id, where EXPECT could print thousands of failures.
    for (int i = 0; i < 5001; ++i)
        ASSERT_EQ(events[static_cast<std::size_t>(i)].eventId, CString(QStringLiteral("page%1").arg(i)));
    EXPECT_EQ(events[2500].status, CString(L"cancelled"));
    EXPECT_EQ(m_server.CountRequests("GET"), 3);
    // The follow-up requests must repeat the same query as the first, not just send the page
    // token.
    for (const FakeHttpRequest& request : m_server.Requests())
        EXPECT_TRUE(request.target.contains("?maxResults=2500&singleEvents=true&showDeleted=true"));
}

TEST_F(GoogleCalendarClientTest, ARepeatedPageTokenEndsTheListWithAnError)
{
    for (int i = 0; i < 3; ++i)
        m_server.AddEvent(FakeGoogleCalendarServer::AllDayEvent(QStringLiteral("Day"), QStringLiteral("2024-01-01"),
                                                                QStringLiteral("2024-01-02")));
    // The server now hands out a page token it has already given, which would keep a client that
    // simply follows tokens going for ever.
    m_server.SetRepeatedPageToken(true);
    std::vector<GoogleCalendarEvent> events;
    CString error;
    EXPECT_FALSE(ListGoogleCalendarEvents(m_token, CString(L"primary"), events, error));
    // The call fails instead of returning what it has, since a caller could take events missing
    // from a short list for deleted ones.
    EXPECT_EQ(error, CString(L"Google Calendar sent the same page of events twice, so the list of events is "
                             L"incomplete."));
    // The second reply is enough to notice the repetition; there is no third request.
    EXPECT_EQ(m_server.CountRequests("GET"), 2);
}

TEST_F(GoogleCalendarClientTest, CreatesUpdatesAndDeletes)
{
    // Creation may be answered with 201, and the client has to take that as success.
    m_server.SetCreateStatus(201);
    bool created = false;
    CString error;
    const CString body = BuildGoogleEventJson(
        GoogleClientAppointment(GoogleClientTime(2024, 5, 1, 9, 0), GoogleClientTime(2024, 5, 1, 10, 0), L"A"));
    const CString id = UpsertGoogleCalendarEvent(m_token, CString(L"primary"), CString(L""), body, created, error);
    ASSERT_FALSE(id.IsEmpty()) << error.ToStdString();
    EXPECT_TRUE(created);

    // An event Google no longer has is created anew.
    m_server.PurgeEvent(id.q());
    const CString again = UpsertGoogleCalendarEvent(m_token, CString(L"primary"), id, body, created, error);
    EXPECT_FALSE(again.IsEmpty()) << error.ToStdString();
    // The replacement gets an id of its own, so a caller must store the returned id and not keep
    // the one it passed in.
    EXPECT_NE(again, id);
    EXPECT_TRUE(created);
    EXPECT_EQ(m_server.LiveEvents().size(), 1u);

    // Deleting: 204, then 410 for the deleted event, 404 for an unknown one.
    EXPECT_TRUE(DeleteGoogleCalendarEvent(m_token, CString(L"primary"), again, error));
    // An event that is already gone counts as deleted, so a deletion can be repeated without
    // turning into an error.
    EXPECT_TRUE(DeleteGoogleCalendarEvent(m_token, CString(L"primary"), again, error));
    EXPECT_TRUE(DeleteGoogleCalendarEvent(m_token, CString(L"primary"), CString(L"never-there"), error));
    EXPECT_TRUE(m_server.LiveEvents().empty());
    // An update of a cancelled event (410) is a new event too.
    const CString third = UpsertGoogleCalendarEvent(m_token, CString(L"primary"), again, body, created, error);
    EXPECT_TRUE(created);
    EXPECT_FALSE(third.IsEmpty());
}

TEST_F(GoogleCalendarClientTest, AReadOnlyTokenGetsThePermissionText)
{
    // The true argument asks the fake for a token without write access.
    m_token = CString(m_server.IssueAccessToken(true));
    bool created = false;
    CString error;
    // An empty id is how a failed create or update is reported.
    EXPECT_TRUE(UpsertGoogleCalendarEvent(m_token, CString(L"primary"), CString(L""), CString(L"{}"), created, error)
                    .IsEmpty());
    EXPECT_TRUE(error.Find(CString(L"Google Calendar request failed because the saved token does not have the "
                                   L"required Calendar permission. Open Google Settings, click Open Consent, approve "
                                   L"access again, paste the new redirected URL/code, and press OK. HTTP 403. {"))
                == 0)
        << error.ToStdString();
    // The server's reason follows the advice to the user, so it must be found after the start of
    // the message.
    EXPECT_TRUE(error.Find(CString(L"insufficientPermissions")) > 0);
    // Unlike 404 and 410, a refusal for lack of permission is a real failure of the deletion, as
    // the event still exists.
    EXPECT_FALSE(DeleteGoogleCalendarEvent(m_token, CString(L"primary"), CString(L"x"), error));
}

TEST(GoogleCalendarRequestTest, RepliesOver64MiBAndUnsafeAddressesFail)
{
    FakeHttpServer server([](const FakeHttpRequest&) {
        // One byte more than the limit: a valid page with a long text in it.
        FakeHttpResponse response;
        // The replacement text is 17 characters long, the same as the bytes it overwrites, so the
        // size stays one over the limit. The last two bytes close the string and the object. The
        // JSON is valid, which leaves the size as the sole reason to fail.
        response.body = QByteArray(kMaxGoogleCalendarReplyBytes + 1, 'x');
        response.body.replace(0, 17, "{\"items\":[],\"x\":\"");
        response.body[response.body.size() - 2] = '"';
        response.body[response.body.size() - 1] = '}';
        return response;
    });
    ASSERT_TRUE(server.Start());
    // The address is a process-wide setting, not part of the call, so it lasts until it is set
    // again.
    SetGoogleCalendarApiBaseUrl(CString(server.BaseUrl()));
    CString token = L"ya29.t";
    std::vector<GoogleCalendarEvent> events;
    CString error;
    EXPECT_FALSE(ListGoogleCalendarEvents(token, CString(L"primary"), events, error));
    EXPECT_EQ(error, CString(L"Google Calendar request failed because the reply is larger than 64 MiB."));

    // The bearer token never travels in clear to another host.
    SetGoogleCalendarApiBaseUrl(CString(L"http://calendar.example.com"));
    EXPECT_FALSE(ProbeGoogleCalendar(token, CString(L"primary"), error));
    // The refusal uses the same words as a failed connection, so the text does not tell the two
    // apart.
    EXPECT_EQ(error, CString(L"Unable to connect to Google Calendar."));
    // An empty address brings back the default, which keeps the test's address from leaking into
    // tests that run later in this process.
    SetGoogleCalendarApiBaseUrl(CString(L""));
    EXPECT_EQ(GetGoogleCalendarApiBaseUrl(), CString(L"https://www.googleapis.com"));
}

} // namespace
