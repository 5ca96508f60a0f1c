/*
 * Exercises the Microsoft calendar client from choosing mail accounts, through tokens, calendar
 * discovery, paging, writes and deletes, to event JSON, time zones and the SQLite tracking tables.
 * The fixture-based tests send the client's HTTPS requests to a fake Graph service and then
 * compare results, error texts and the request targets it logged. The fixture's services object
 * carries the fake clock and connection setup into the client calls, so it must be filled by SetUp
 * before a test body runs. The plain tests need no server: they call the conversion functions
 * directly or work on the local calendar database.
 */
#include "calendar/MicrosoftCalendarAccounts.h"
#include "calendar/MicrosoftCalendarClient.h"
#include "calendar/MicrosoftCalendarTracking.h"

#include "calendar/Appointment.h"
#include "calendar/CalendarDatabase.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MailOAuthSettings.h"

#include "support/FakeMicrosoftGraph.h"
#include "support/ScopedTimeZone.h"
#include "support/SqliteShell.h"
#include "support/TestCertificates.h"
#include "support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QUrl>

#include <set>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// SetUp registers the mailbox under this token, and the seeded events and client calls use the
// same one, so what a test adds is what the client finds.
const QString kGraphClientTestToken = QStringLiteral("token-ann");

// Gives a local time without a zone suffix, such as 2025-03-04T09:30:15, so that an expectation
// can compare plain text and a failure prints something readable.
QString GraphClientWall(const COleDateTime& value)
{
    return FormatMicrosoftWallTime(value).q();
}

// Runs SQL through the sqlite3 shell on the calendar database.
std::string GraphClientShell(const QString& sql)
{
    // Reading through a separate program means that a mistake shared by the client's own load and
    // store functions cannot cancel itself out. Columns come back joined with "|", as in
    // "AAMk1|1".
    return QuerySqliteShell(GetCalendarDatabasePath().q(), sql);
}

// The fake Graph service over HTTPS with its own authority, the mailbox of
// "token-ann", and a clock standing at 1 March 2025, 12:00 local time.
class MicrosoftCalendarClientTest : public ::testing::Test
{
protected:
    // A failed assertion here keeps the test body from running, so no test goes on with
    // half-filled services.
    void SetUp() override
    {
        // The fixed clock makes the fetch window predictable: 30 days before noon on 1 March 2025
        // is 30 January 2025, and a year after it is 1 March 2026.
        ASSERT_TRUE(StartFakeMicrosoftGraphService(graph, TestFolders::Root(),
                                                   QDateTime(QDate(2025, 3, 1), QTime(12, 0)), certs, services));
        // Ties the refresh token to the access token that the identity side of the fake hands out
        // for it. Account tests start from the former, request tests use the latter directly.
        graph.AddMailbox(QStringLiteral("refresh-ann"), kGraphClientTestToken);
    }

    // Runs even after a failed assertion in the body, so faults noted by the fake service fail a
    // test whose own checks passed.
    void TearDown() override { EXPECT_THAT(graph.Faults(), IsEmpty()); }

    // Seeds an event in the mailbox of the shared token and returns the id the fake service gave
    // it, which update and delete tests pass back to the client.
    QString AddTimedEvent(const QString& subject, const QDateTime& startUtc, int minutes = 60)
    {
        FakeGraphEvent event;
        event.subject = subject;
        event.start = startUtc;
        // The length is turned into seconds: the default 60 minutes gives 3600, the 10-minute
        // slots of the paging tests give 600.
        event.end = startUtc.addSecs(minutes * 60);
        return graph.AddEvent(kGraphClientTestToken, event);
    }

    // Targets keep the order of arrival and include the query string, so a comparison covers the
    // sequence of requests as well as their parameters. Ask for "PATCH", "POST" or "DELETE" to
    // look at writes.
    std::vector<QByteArray> GraphTargets(const QByteArray& method = "GET") const
    {
        std::vector<QByteArray> targets;
        for (const FakeHttpRequest& request : graph.GraphRequests(method))
            targets.push_back(request.target);
        return targets;
    }

    // Passes the fixture's services, without which the fetch would not see the fixed clock. The
    // events vector keeps what was read before a failure, which the paging limits test relies on.
    bool Fetch(std::vector<MicrosoftCalendarEvent>& events, CString& error)
    {
        return FetchMicrosoftCalendarEvents(CString(kGraphClientTestToken), events, error, services);
    }

    // Members are built in this order and destroyed in reverse, so the zone is set before the
    // other members exist and is restored last. With UTC as local time, the noon of the fake clock
    // appears as 12:00:00Z in the window. The certificates outlive the service that uses them.
    ScopedTimeZone zone{"UTC"};
    TestCertificates certs;
    FakeMicrosoftGraph graph;
    MicrosoftCalendarServices services;
};

// States the time specification explicitly, so seeded events mean the same instant whatever local
// zone a test has switched to.
QDateTime GraphClientUtc(int year, int month, int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
}

// ---- Accounts ----

TEST(MicrosoftCalendarAccountTest, DecidesWhichMailAccountsHaveAMicrosoftCalendar)
{
    // One account per row; the name is printed on failure because the loop reports the same source
    // position for all rows.
    struct Row
    {
        const char* name;
        bool useOAuth;
        const wchar_t* refreshToken;
        const wchar_t* server;
        const wchar_t* clientId;
        bool expected;
    };
    // Used on the Microsoft hosts too, to show that a matching host settles the question before
    // the client id is looked at.
    const wchar_t* google = L"415926-abc.apps.googleusercontent.com";
    // OAuth and a refresh token are both required first. Then a Microsoft host is enough, in any
    // letter case. On another host the client id decides: one ending in the Google suffix is
    // refused, also in capitals, while an empty or different one is accepted.
    const Row rows[] = {
        {"Microsoft 365 host beats a Google client id", true, L"r", L"outlook.office365.com", google, true},
        {"Microsoft 365 domain", true, L"r", L"IMAP.Office365.com", google, true},
        {"consumer mail domain", true, L"r", L"imap-mail.outlook.com", google, true},
        {"other host, empty client id (the program's own)", true, L"r", L"imap.example.test", L"", true},
        {"other host, a client id of another Microsoft app", true, L"r", L"imap.example.test", L"0f9c-app", true},
        {"other host, Google client id", true, L"r", L"imap.gmail.com", google, false},
        {"Google client id in capitals", true, L"r", L"imap.example.test", L"1-X.APPS.GOOGLEUSERCONTENT.COM", false},
        {"no OAuth", false, L"r", L"outlook.office365.com", L"", false},
        {"no refresh token", true, L"", L"outlook.office365.com", L"", false},
    };
    for (const Row& row : rows) {
        MailAccount account;
        account.useOAuth = row.useOAuth;
        // For OAuth accounts the password field holds the refresh token, which is why an empty
        // password disqualifies an account.
        account.password = CString(row.refreshToken);
        account.incomingServer = CString(row.server);
        account.oauthClientId = CString(row.clientId);
        EXPECT_EQ(IsMicrosoftCalendarAccount(account), row.expected) << row.name;
    }
}

// The candidates are tried as address, display name, user name, then server, and the chosen one is
// trimmed. A candidate of blanks counts as empty: address "  " with display name " Ann " gives
// "Ann". With nothing left, a fixed text stands in, so the label is not empty.
TEST(MicrosoftCalendarAccountTest, LabelsAnAccountByItsFirstNonBlankName)
{
    struct Row
    {
        const wchar_t* address;
        const wchar_t* displayName;
        const wchar_t* userName;
        const wchar_t* server;
        const wchar_t* expected;
    };
    const Row rows[] = {
        {L" ann@contoso.test ", L"Ann", L"ann", L"outlook.office365.com", L"ann@contoso.test"},
        {L"  ", L" Ann ", L"ann", L"outlook.office365.com", L"Ann"},
        {L"", L"", L" ann ", L"outlook.office365.com", L"ann"},
        {L"", L"", L"", L" outlook.office365.com ", L"outlook.office365.com"},
        {L" ", L"\t", L"", L"", L"Microsoft account"},
    };
    for (const Row& row : rows) {
        MailAccount account;
        account.emailAddress = CString(row.address);
        account.displayName = CString(row.displayName);
        account.userName = CString(row.userName);
        account.incomingServer = CString(row.server);
        EXPECT_EQ(GetMicrosoftAccountLabel(account), CString(row.expected)) << row.expected;
    }
}

TEST_F(MicrosoftCalendarClientTest, TokensComeForEveryMicrosoftAccountInTheMailAccountsOrder)
{
    graph.AddMailbox(QStringLiteral("refresh-bob"), QStringLiteral("token-bob"));
    CString error;
    // This account is saved first yet expected second below, so the result is shown to follow the
    // mail accounts' order and not the order of saving.
    ASSERT_TRUE(SaveMicrosoftGraphTestAccount(QStringLiteral("bob@fabrikam.test"), QStringLiteral("refresh-bob"), false,
                                              error));
    ASSERT_TRUE(
        SaveMicrosoftGraphTestAccount(QStringLiteral("ann@contoso.test"), QStringLiteral("refresh-ann"), true, error));
    MailAccount google;
    google.emailAddress = L"gail@gmail.test";
    google.incomingServer = L"imap.gmail.com";
    google.useOAuth = true;
    google.password = L"google-refresh";
    // Building the id from the client's own suffix constant makes the account count as Google's
    // even if that constant is edited.
    google.oauthClientId = CString(L"1-x") + kGoogleClientIdSuffix;
    ASSERT_TRUE(SaveMailAccount(google, error)) << error.ToStdString();

    std::vector<MicrosoftCalendarAccessToken> tokens;
    CString skipped;
    ASSERT_TRUE(GetMicrosoftCalendarAccessTokens(tokens, error, skipped, services)) << error.ToStdString();
    // Three accounts were saved, and the Google one must be left out without being reported as
    // skipped.
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0].label, CString(L"ann@contoso.test"));
    EXPECT_EQ(tokens[0].accessToken, CString(L"token-ann"));
    EXPECT_EQ(tokens[1].label, CString(L"bob@fabrikam.test"));
    EXPECT_EQ(tokens[1].accessToken, CString(L"token-bob"));
    EXPECT_TRUE(skipped.IsEmpty());
    // The Google account asked nothing of the Microsoft identity platform.
    EXPECT_EQ(graph.Requests().size(), 2u);
}

// Two different failures need different advice. With no qualifying account the fixed text is given
// and no request is made; with a qualifying account whose refresh is refused, the user is told to
// sign in again and sees the reason for that account.
TEST_F(MicrosoftCalendarClientTest, WithoutATokenTheErrorSaysWhetherAnyAccountQualified)
{
    std::vector<MicrosoftCalendarAccessToken> tokens;
    CString error;
    CString skipped;
    EXPECT_FALSE(GetMicrosoftCalendarAccessTokens(tokens, error, skipped, services));
    EXPECT_EQ(error, CString(kMicrosoftCalendarNoAccountText));
    EXPECT_TRUE(graph.Requests().empty());

    graph.FailRefresh(QStringLiteral("refresh-ann"));
    ASSERT_TRUE(
        SaveMicrosoftGraphTestAccount(QStringLiteral("ann@contoso.test"), QStringLiteral("refresh-ann"), true, error));
    EXPECT_FALSE(GetMicrosoftCalendarAccessTokens(tokens, error, skipped, services));
    EXPECT_TRUE(tokens.empty());
    // The reason starts with the account's label, so a user with several accounts can tell which
    // one to repair. The same text is appended to the general error below.
    EXPECT_TRUE(skipped.q().startsWith(QStringLiteral("ann@contoso.test: "))) << skipped.ToStdString();
    EXPECT_EQ(error, CString(L"Microsoft Calendar could not get calendar permission for any Microsoft account. Edit "
                             L"the Microsoft e-mail account, click Microsoft Sign-in again, complete consent, then "
                             L"try Sync Microsoft.\r\n\r\n")
                         + skipped);
    // A refresh token is a lasting credential, so it must not end up in a message that is
    // displayed or copied.
    EXPECT_FALSE(error.q().contains(QStringLiteral("refresh-ann")));
}

// ---- Requests ----

TEST_F(MicrosoftCalendarClientTest, DiscoversEveryCalendarOnceAndReadsEachInTheWindow)
{
    // One calendar is added without naming a group and one in a second group, so discovery has to
    // walk the flat list and the groups and then merge the ids.
    graph.AddCalendar(kGraphClientTestToken, QStringLiteral("cal-work"));
    graph.AddCalendar(kGraphClientTestToken, QStringLiteral("cal-club"), QStringLiteral("group-club"));
    AddTimedEvent(QStringLiteral("Dentist"), GraphClientUtc(2025, 3, 4, 9, 30, 15));
    std::vector<MicrosoftCalendarEvent> events;
    CString error;
    ASSERT_TRUE(Fetch(events, error)) << error.ToStdString();
    // Three calendars are read but the event lies in one of them, so a calendar read twice would
    // show up here as a duplicate.
    ASSERT_EQ(events.size(), 1u);
    // The range runs from 30 days before the fixed clock to a year after it. The query is the same
    // for the three calendars, hence the shared suffix.
    const QByteArray window = "/calendarView?startDateTime=2025-01-30T12:00:00Z&endDateTime=2026-03-01T12:00:00Z"
                              "&$top=250&$orderby=start/dateTime";
    // The order is part of the check: the flat calendar list, the group list, the calendars of
    // both groups, then one view per distinct calendar id, seven requests together.
    EXPECT_THAT(GraphTargets(),
                ElementsAre("/v1.0/me/calendars?$select=id,name&$top=100",
                            "/v1.0/me/calendarGroups?$select=id,name&$top=100",
                            "/v1.0/me/calendarGroups/token-ann-group/calendars?$select=id,name&$top=100",
                            "/v1.0/me/calendarGroups/group-club/calendars?$select=id,name&$top=100",
                            "/v1.0/me/calendars/token-ann-calendar" + window, "/v1.0/me/calendars/cal-work" + window,
                            "/v1.0/me/calendars/cal-club" + window));
    // The discovery requests need the bearer token just as much as the event requests, so the
    // headers are checked on the whole list.
    for (const FakeHttpRequest& request : graph.GraphRequests("GET")) {
        EXPECT_EQ(request.Header("Authorization"), QByteArray("Bearer token-ann"));
        EXPECT_EQ(request.Header("User-Agent"), QByteArray("TavmoraOrganizer/1.0"));
    }
}

TEST_F(MicrosoftCalendarClientTest, AnEmptyCalendarListAndAFailingGroupRequestReadTheDefaultCalendar)
{
    graph.HideCalendarList(kGraphClientTestToken);
    // The failing group request must not fail the fetch, because groups are just a further way of
    // finding calendars. With no id found at all, the client falls back to the view of the default
    // calendar, whose path has no calendar id.
    graph.FailRequests("GET", "/v1.0/me/calendarGroups", 500, R"({"error":{"code":"ErrorInternalServerError"}})");
    AddTimedEvent(QStringLiteral("Dentist"), GraphClientUtc(2025, 3, 4, 9, 30, 15));
    std::vector<MicrosoftCalendarEvent> events;
    CString error;
    ASSERT_TRUE(Fetch(events, error)) << error.ToStdString();
    EXPECT_EQ(events.size(), 1u);
    EXPECT_THAT(GraphTargets(),
                ElementsAre("/v1.0/me/calendars?$select=id,name&$top=100",
                            "/v1.0/me/calendarGroups?$select=id,name&$top=100",
                            "/v1.0/me/calendarView?startDateTime=2025-01-30T12:00:00Z&endDateTime=2026-03-01T12:00:00Z"
                            "&$top=250&$orderby=start/dateTime"));
}

TEST_F(MicrosoftCalendarClientTest, IdsArePercentEncodedInPaths)
{
    // Holds the characters that matter in a path: a raw "/" would split the id into two segments.
    // The "é" must go out as its two UTF-8 bytes, %C3%A9.
    graph.AddCalendar(kGraphClientTestToken, QStringLiteral("AAMk=+/é"));
    std::vector<MicrosoftCalendarEvent> events;
    CString error;
    ASSERT_TRUE(Fetch(events, error)) << error.ToStdString();
    // Views are requested after discovery, in the order the calendars were found, so the last GET
    // belongs to the calendar just added.
    EXPECT_TRUE(GraphTargets().back().startsWith("/v1.0/me/calendars/AAMk%3D%2B%2F%C3%A9/calendarView?"))
        << GraphTargets().back().toStdString();

    const QString id = AddTimedEvent(QStringLiteral("Dentist"), GraphClientUtc(2025, 3, 4, 9, 0));
    // Guards the test itself: with an id free of special characters, the encoded and the raw path
    // would be equal and the checks below would prove nothing.
    ASSERT_TRUE(id.endsWith(QLatin1Char('=')));
    int created = -1;
    EXPECT_EQ(UpsertMicrosoftEvent(CString(kGraphClientTestToken), CString(id), R"({"subject":"Dentist 2"})", created,
                                   error, services),
              CString(id));
    EXPECT_TRUE(DeleteMicrosoftEvent(CString(kGraphClientTestToken), CString(id), error, services));
    // The update and the delete build their paths separately from the calendar view, so both are
    // checked against the same encoding of the id.
    const QByteArray encoded = QUrl::toPercentEncoding(id);
    EXPECT_THAT(GraphTargets("PATCH"), ElementsAre("/v1.0/me/events/" + encoded));
    EXPECT_THAT(GraphTargets("DELETE"), ElementsAre("/v1.0/me/events/" + encoded));
}

TEST_F(MicrosoftCalendarClientTest, FollowsEveryPageOfACalendar)
{
    // The slots start ten minutes apart and span 100 hours from 2 March, well inside the window.
    // At 250 events a page they need three pages of 250, 250 and 100.
    for (int i = 0; i < 600; ++i)
        AddTimedEvent(QStringLiteral("Slot %1").arg(i), GraphClientUtc(2025, 3, 2, 8, 0).addSecs(i * 600), 10);
    std::vector<MicrosoftCalendarEvent> events;
    CString error;
    ASSERT_TRUE(Fetch(events, error)) << error.ToStdString();
    ASSERT_EQ(events.size(), 600u);
    // The first and last subjects show that pages are appended in the order read and that the
    // last, partly filled page is kept.
    EXPECT_EQ(events.front().subject, CString(L"Slot 0"));
    EXPECT_EQ(events.back().subject, CString(L"Slot 599"));
    const auto targets = GraphTargets();
    // Three discovery requests come first, so index 3 is the first page and indexes 4 and 5 are
    // the pages reached through next links.
    ASSERT_EQ(targets.size(), 6u);
    EXPECT_TRUE(targets[4].endsWith("&$skip=250")) << targets[4].toStdString();
    EXPECT_TRUE(targets[5].endsWith("&$skip=500")) << targets[5].toStdString();
}

TEST_F(MicrosoftCalendarClientTest, ANextPageOutsideGraphOrBeyondTwoHundredPagesEndsTheFetch)
{
    // With one event per page this makes 201 pages, one more than the client is willing to read
    // from a list.
    for (int i = 0; i < 201; ++i)
        AddTimedEvent(QStringLiteral("Slot %1").arg(i), GraphClientUtc(2025, 3, 2, 8, 0).addSecs(i * 600), 10);
    graph.SetPageLimit(1);
    // A next link is followed with the bearer token attached, so a link to another host has to
    // stop the fetch before anything is sent there.
    graph.SetNextLinkBase(QStringLiteral("https://graph.example.test"));
    std::vector<MicrosoftCalendarEvent> events;
    CString error;
    EXPECT_FALSE(Fetch(events, error));
    EXPECT_EQ(error, CString(L"Microsoft Calendar named a next page outside Microsoft Graph, so the calendar was not "
                             L"read further."));
    // The event of the first page stays in the vector although the call fails, so a caller must
    // look at the return value and not at whether events arrived.
    EXPECT_EQ(events.size(), 1u);

    // From here next links lead back to the fake service, so the fetch runs on until it meets the
    // page limit.
    graph.SetNextLinkBase(QString());
    EXPECT_FALSE(Fetch(events, error));
    EXPECT_EQ(error, CString(L"Microsoft Calendar kept naming further pages after 200 pages of one list, so the "
                             L"calendar was not read further."));
    // The count is 200 although the same vector held one event from the call before, so a fetch
    // starts afresh instead of adding to old results.
    EXPECT_EQ(events.size(), 200u);

    // Checks the boundary: with 200 events the 200th page is the last and names no successor, so
    // the limit is reached but not exceeded.
    graph.RemoveEvent(kGraphClientTestToken, graph.Events(kGraphClientTestToken).back().id);
    ASSERT_TRUE(Fetch(events, error)) << error.ToStdString();
    EXPECT_EQ(events.size(), 200u);
}

TEST_F(MicrosoftCalendarClientTest, TheTokenIsNeverSentToAPlainHttpHostOffLoopback)
{
    // Over plain HTTP the bearer token could be read on the way, so such a host is treated as
    // unreachable, with the ordinary connection text as the error.
    SetMailOAuthSetting(L"MicrosoftGraphHost", L"http://graph.example.test");
    std::vector<MicrosoftCalendarEvent> events;
    CString error;
    EXPECT_FALSE(Fetch(events, error));
    EXPECT_EQ(error, CString(L"Unable to connect to Microsoft Graph."));
    EXPECT_TRUE(graph.Requests().empty());
}

TEST_F(MicrosoftCalendarClientTest, AnUpdateOfAGoneEventCreatesItAnew)
{
    // Starts at a value the client does not report, so the expectations prove that the flag was
    // written: 1 for a creation, 0 for an update.
    int created = -1;
    CString error;
    // The full body goes to a creation; the shorter text passed last goes to an update. If an
    // update finds the event gone, the client has to switch from the short one to the full one, or
    // the new event would lack members.
    const QByteArray body = R"({"subject":"Dentist","isAllDay":false})";
    const CString id = UpsertMicrosoftEvent(CString(kGraphClientTestToken), L"AAMk-gone=", body, created, error,
                                            services, R"({"subject":"Dentist"})");
    ASSERT_FALSE(id.IsEmpty()) << error.ToStdString();
    EXPECT_EQ(created, 1);
    // The failed update is an expected step on the way to the creation, so its error text must not
    // remain after success.
    EXPECT_TRUE(error.IsEmpty());
    EXPECT_THAT(GraphTargets("PATCH"), ElementsAre("/v1.0/me/events/AAMk-gone%3D"));
    EXPECT_THAT(GraphTargets("POST"), ElementsAre("/v1.0/me/events"));
    // The creation carries the whole body, not the shorter one of the update.
    EXPECT_EQ(graph.GraphRequests("POST").front().body, body);
    ASSERT_TRUE(graph.FindEvent(kGraphClientTestToken, id.q()).has_value());

    // A blank id skips the update and creates at once. The same body gives a second event with its
    // own id, so a caller that loses the returned id would produce duplicates.
    const CString again = UpsertMicrosoftEvent(CString(kGraphClientTestToken), L"", body, created, error, services);
    EXPECT_EQ(created, 1);
    EXPECT_NE(again, id);
    // When no separate update body is given, the full body serves for the update as well, and the
    // id passed in is returned unchanged.
    const CString same = UpsertMicrosoftEvent(CString(kGraphClientTestToken), id, body, created, error, services);
    EXPECT_EQ(same, id);
    EXPECT_EQ(created, 0);
}

TEST_F(MicrosoftCalendarClientTest, FailuresGiveTheTextForTheStatus)
{
    // The reply is what the fake service sends, and expected is the whole error text, including
    // the part of the reply quoted at its end.
    struct Row
    {
        const char* name;
        int status;
        QByteArray reply;
        const wchar_t* expected;
    };
    // Statuses 401 and 403 give the permission text whatever the body says, and a 400 does so
    // because its body mentions a scope. Other failures give the general text. In the first row CR
    // and LF each become a space, which is why two spaces follow "error":.
    const Row rows[] = {
        {"server error", 500, "{\"error\":\r\n{\"code\":\"ErrorInternalServerError\"}}",
         L"Microsoft Calendar request failed with HTTP 500. {\"error\":  {\"code\":\"ErrorInternalServerError\"}}"},
        {"forbidden, whatever the body", 403, "{\"error\":{\"code\":\"ErrorAccessDenied\"}}",
         L"Microsoft Calendar needs Calendar permission. Edit the Microsoft e-mail account, click Microsoft Sign-in "
         L"again, complete consent, then try Sync Microsoft. HTTP 403. {\"error\":{\"code\":\"ErrorAccessDenied\"}}"},
        {"unauthorized", 401, "",
         L"Microsoft Calendar needs Calendar permission. Edit the Microsoft e-mail account, click Microsoft Sign-in "
         L"again, complete consent, then try Sync Microsoft. HTTP 401. "},
        {"a reply that speaks of scopes", 400, "Missing Scope claim",
         L"Microsoft Calendar needs Calendar permission. Edit the Microsoft e-mail account, click Microsoft Sign-in "
         L"again, complete consent, then try Sync Microsoft. HTTP 400. Missing Scope claim"},
    };
    for (const Row& row : rows) {
        // A new service per row keeps the failure rule of one row from answering the next, and its
        // request log starts empty.
        FakeMicrosoftGraph failing;
        // The empty method name lets the rule answer the PATCH that the update sends.
        failing.FailRequests("", "/v1.0/", row.status, row.reply);
        // Reuses the fixture's certificate, so the fixture's services accept this second server as
        // they do the first.
        ASSERT_TRUE(failing.Start(certs.certFile, certs.keyFile));
        // Has to follow Start, since the base address is that of the running server.
        SetMailOAuthSetting(L"MicrosoftGraphHost", CString(failing.BaseUrl()));
        int created = -1;
        CString error;
        EXPECT_TRUE(
            UpsertMicrosoftEvent(CString(kGraphClientTestToken), L"AAMk1", "{}", created, error, services).IsEmpty())
            << row.name;
        EXPECT_EQ(error, CString(row.expected)) << row.name;
        // Falling back to a creation is right just for an event that is gone. After another
        // failure the event may still exist, and creating it again would leave two.
        EXPECT_EQ(failing.GraphRequests("POST").size(), 0u) << row.name;
    }
}

TEST_F(MicrosoftCalendarClientTest, ACreationWithoutAnIdInTheReplyFails)
{
    // The status reports success but the reply lacks an id. Without one the appointment could not
    // be linked to its event, so the client must report a failure.
    graph.FailRequests("POST", "/v1.0/me/events", 201, R"({"subject":"Dentist"})");
    int created = -1;
    CString error;
    EXPECT_TRUE(UpsertMicrosoftEvent(CString(kGraphClientTestToken), L"", "{}", created, error, services).IsEmpty());
    EXPECT_EQ(error, CString(L"Microsoft Calendar did not return an event id."));
}

TEST_F(MicrosoftCalendarClientTest, DeletingSucceedsWhenTheEventIsGoneAndSaysSo)
{
    const QString id = AddTimedEvent(QStringLiteral("Dentist"), GraphClientUtc(2025, 3, 4, 9, 0));
    CString error;
    // Set to the opposite of what the first delete should report, to prove that the flag is
    // written.
    bool gone = true;
    EXPECT_TRUE(DeleteMicrosoftEvent(CString(kGraphClientTestToken), CString(id), error, services, &gone));
    EXPECT_FALSE(gone);
    EXPECT_FALSE(graph.FindEvent(kGraphClientTestToken, id).has_value());
    // The second delete of the same id meets a missing event. The goal is already reached, so it
    // counts as success, and the flag tells the caller that this call did not remove it.
    EXPECT_TRUE(DeleteMicrosoftEvent(CString(kGraphClientTestToken), CString(id), error, services, &gone));
    EXPECT_TRUE(gone);
    EXPECT_TRUE(DeleteMicrosoftEvent(CString(kGraphClientTestToken), L"  ", error, services, &gone));
    // Two requests for three calls: the blank id succeeded without being sent, since a delete path
    // without an id would point at the collection.
    EXPECT_EQ(graph.GraphRequests("DELETE").size(), 2u);

    // A server error says nothing about whether the event still exists, so it must fail; treating
    // it as success would drop a deletion that still has to be carried out.
    graph.FailRequests("DELETE", "/v1.0/me/events", 500, "busy");
    EXPECT_FALSE(DeleteMicrosoftEvent(CString(kGraphClientTestToken), CString(id), error, services, &gone));
    EXPECT_EQ(error, CString(L"Microsoft Calendar request failed with HTTP 500. busy"));
}

TEST_F(MicrosoftCalendarClientTest, WithoutAResponseTheTextNamesStatusZeroAndTheReason)
{
    // Nothing is expected to listen on port 1, so the connection is refused and no HTTP status
    // exists. The text then shows 0 and the network reason, which names the host.
    SetMailOAuthSetting(L"MicrosoftGraphHost", L"https://127.0.0.1:1");
    QByteArray response;
    CString error;
    EXPECT_FALSE(GraphCalendarGet(L"/v1.0/me/calendars", CString(kGraphClientTestToken), response, error, services));
    EXPECT_TRUE(error.q().startsWith(QStringLiteral("Microsoft Calendar request failed with HTTP 0. ")))
        << error.ToStdString();
    EXPECT_TRUE(error.q().contains(QStringLiteral("127.0.0.1"))) << error.ToStdString();
}

TEST(MicrosoftGraphSummaryTest, KeepsSevenHundredBytesOfWholeCharactersOnOneLine)
{
    // The ends are trimmed and CR and LF are replaced one for one, so "\r\n" inside the text
    // leaves two spaces.
    EXPECT_EQ(SummarizeGraphError("  line one\r\nline two\n "), CString(L"line one  line two"));
    // The limit is 700 bytes, not characters. The two-byte "é" would occupy bytes 700 and 701, so
    // it is dropped whole; cutting after its first byte would leave invalid UTF-8.
    const QByteArray ascii(699, 'a');
    EXPECT_EQ(SummarizeGraphError(ascii + "\xc3\xa9tail"), CString(QString(699, QLatin1Char('a'))));
    // Here 698 + 2 makes exactly 700, so the "é" is kept and just the text after it is cut.
    EXPECT_EQ(SummarizeGraphError(QByteArray(698, 'a') + "\xc3\xa9tail"),
              CString(QString(698, QLatin1Char('a')) + QChar(0xe9)));
    // The same boundary with a three-byte character: 697 + 3 = 700 keeps the euro sign.
    EXPECT_EQ(SummarizeGraphError(QByteArray(697, 'a') + "\xe2\x82\xac"),
              CString(QString(697, QLatin1Char('a')) + QChar(0x20ac)));
    // With 698 + 3 = 701 one byte too many remains, and the two bytes that would fit have to go as
    // well.
    EXPECT_EQ(SummarizeGraphError(QByteArray(698, 'a') + "\xe2\x82\xac"), CString(QString(698, QLatin1Char('a'))));
}

// ---- Event objects ----

TEST(MicrosoftEventParseTest, ReadsEventObjectsAsGraphWritesThem)
{
    // With UTC as local time the expected wall times equal the times in the JSON, which keeps zone
    // conversion out of this test.
    const ScopedTimeZone zone("UTC");
    // For rejected rows the expected fields stay blank, because the loop leaves before comparing
    // them.
    struct Row
    {
        const char* name;
        const char* json;
        bool accepted;
        const wchar_t* subject;
        const char* start;
        const char* end;
        int allDay;
    };
    // A missing isAllDay counts as a timed event, an all-day event is cut to midnight, a bare date
    // means midnight and a blank or missing subject becomes "(No title)". A missing id, a missing
    // end or an impossible date or hour rejects the event as a whole. The "digits only" row has
    // the letter O in its month.
    const Row rows[] = {
        {"timed",
         R"({"id":" AAMk1 ","subject":" Dentist ","isAllDay":false,"start":{"dateTime":"2025-03-04T09:30:15.0000000","timeZone":"UTC"},"end":{"dateTime":"2025-03-04T10:30:15.0000000","timeZone":"UTC"}})",
         true, L"Dentist", "2025-03-04T09:30:15", "2025-03-04T10:30:15", 0},
        {"all day at midnight",
         R"({"id":"AAMk2","subject":"Holiday","isAllDay":true,"start":{"dateTime":"2025-03-04T00:00:00.0000000","timeZone":"UTC"},"end":{"dateTime":"2025-03-05T00:00:00.0000000","timeZone":"UTC"}})",
         true, L"Holiday", "2025-03-04T00:00:00", "2025-03-05T00:00:00", 1},
        {"all day ignores a time of day",
         R"({"id":"AAMk3","subject":"Trip","isAllDay":true,"start":{"dateTime":"2025-03-04T13:00:00"},"end":{"dateTime":"2025-03-06T13:00:00"}})",
         true, L"Trip", "2025-03-04T00:00:00", "2025-03-06T00:00:00", 1},
        {"blank subject",
         R"({"id":"AAMk4","subject":"   ","start":{"dateTime":"2025-03-04T09:00:00"},"end":{"dateTime":"2025-03-04T09:30:00"}})",
         true, L"(No title)", "2025-03-04T09:00:00", "2025-03-04T09:30:00", 0},
        {"date only on a timed event",
         R"({"id":"AAMk5","start":{"dateTime":"2025-03-04"},"end":{"dateTime":"2025-03-04T01:00:00"}})", true,
         L"(No title)", "2025-03-04T00:00:00", "2025-03-04T01:00:00", 0},
        {"no id",
         R"({"subject":"x","start":{"dateTime":"2025-03-04T09:00:00"},"end":{"dateTime":"2025-03-04T10:00:00"}})",
         false, L"", "", "", 0},
        {"30 February",
         R"({"id":"AAMk6","start":{"dateTime":"2025-02-30T09:00:00"},"end":{"dateTime":"2025-03-01T10:00:00"}})", false,
         L"", "", "", 0},
        {"hour 24",
         R"({"id":"AAMk7","start":{"dateTime":"2025-03-04T09:00:00"},"end":{"dateTime":"2025-03-04T24:00:00"}})", false,
         L"", "", "", 0},
        {"too short", R"({"id":"AAMk8","start":{"dateTime":"2025-3-4"},"end":{"dateTime":"2025-03-04T10:00:00"}})",
         false, L"", "", "", 0},
        {"no end", R"({"id":"AAMk9","start":{"dateTime":"2025-03-04T09:00:00"}})", false, L"", "", "", 0},
        {"digits only",
         R"({"id":"AAMk10","start":{"dateTime":"2025-O3-04T09:00:00"},"end":{"dateTime":"2025-03-04T10:00:00"}})",
         false, L"", "", "", 0},
    };
    for (const Row& row : rows) {
        MicrosoftCalendarEvent event;
        const QJsonObject object = QJsonDocument::fromJson(row.json).object();
        // Catches a typing mistake in the table: JSON that does not parse gives an empty object,
        // and a row expecting rejection would then pass for the wrong reason.
        ASSERT_FALSE(object.isEmpty()) << row.name;
        ASSERT_EQ(ParseMicrosoftCalendarEvent(object, event), row.accepted) << row.name;
        if (!row.accepted)
            continue;
        EXPECT_EQ(event.subject, CString(row.subject)) << row.name;
        EXPECT_EQ(GraphClientWall(event.start), QLatin1String(row.start)) << row.name;
        EXPECT_EQ(GraphClientWall(event.end), QLatin1String(row.end)) << row.name;
        EXPECT_EQ(event.isAllDay, row.allDay) << row.name;
    }
}

TEST(MicrosoftEventParseTest, TakesLocationPreviewAndTextBodyAndOnlyTheValueArray)
{
    // The outer subject is a decoy that must not be taken for an event. Of the four entries in the
    // array, the one with a blank id and the plain string are dropped without spoiling the other
    // two.
    const QByteArray reply =
        R"({"@odata.context":"x","subject":"not an event","value":[)"
        R"({"id":"AAMk1","subject":"Plan","bodyPreview":"Line one\r\nLine \"two\"","body":{"contentType":"text","content":"Line one\r\nLine \"two\"\r\nand the rest of a long body"},"location":{"displayName":" Room 4 ","locationType":"default"},"start":{"dateTime":"2025-03-04T09:00:00.0000000"},"end":{"dateTime":"2025-03-04T10:00:00.0000000"}},)"
        R"({"id":"AAMk2","subject":"Html","bodyPreview":"Hello","body":{"contentType":"html","content":"<p>Hello</p>"},"start":{"dateTime":"2025-03-04T09:00:00"},"end":{"dateTime":"2025-03-04T10:00:00"}},)"
        R"({"id":"","subject":"dropped","start":{"dateTime":"2025-03-04T09:00:00"},"end":{"dateTime":"2025-03-04T10:00:00"}},)"
        R"("not an object"],"@odata.nextLink":"https://graph.microsoft.com/v1.0/me/calendarView?$skip=250"})";
    std::vector<MicrosoftCalendarEvent> events;
    CString nextLink;
    ParseMicrosoftEventList(reply, events, &nextLink);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].location, CString(L"Room 4"));
    EXPECT_EQ(events[0].bodyPreview, CString(L"Line one\r\nLine \"two\""));
    // A body of type text supplies the full content, which here is longer than the preview.
    EXPECT_EQ(events[0].bodyText, CString(L"Line one\r\nLine \"two\"\r\nand the rest of a long body"));
    // An HTML body is not used as text; the preview takes its place, so no markup reaches the
    // memo.
    EXPECT_EQ(events[1].bodyText, CString(L"Hello"));
    EXPECT_EQ(nextLink, CString(L"https://graph.microsoft.com/v1.0/me/calendarView?$skip=250"));

    // A reply that is not JSON adds nothing but keeps the events already collected. The old next
    // link has to be cleared, or a caller that pages in a loop would follow it again.
    ParseMicrosoftEventList("<html>Service Unavailable</html>", events, &nextLink);
    EXPECT_EQ(events.size(), 2u);
    EXPECT_TRUE(nextLink.IsEmpty());
}

TEST(MicrosoftEventJsonTest, WritesTheMembersInOrderWithEscapes)
{
    const ScopedTimeZone zone("UTC");
    // The texts are compared byte for byte, so the order of the members and the escaping count
    // too, not just the meaning of the JSON.
    struct Row
    {
        const char* name;
        COleDateTime start;
        COleDateTime finish;
        bool allDay;
        const wchar_t* subject;
        const wchar_t* memo;
        bool withBody;
        QByteArray expected;
    };
    // An all-day event that ends on its start day gets the next midnight as its end, because the
    // end is exclusive: 4 March to 5 March. Times of day are dropped for all-day events. With
    // withBody false the body member is left out altogether, even if there is a memo. In the last
    // row the literal is split before the final "e", which would otherwise be read as part of the
    // hex escape.
    const Row rows[] = {
        {"timed", COleDateTime(2025, 3, 4, 9, 30, 15), COleDateTime(2025, 3, 4, 10, 0, 0), false, L"Dentist",
         L"Bring the card", true,
         R"({"subject":"Dentist","location":{"displayName":"Main St 1"},"body":{"contentType":"text","content":"Bring the card"},)"
         R"("isAllDay":false,"start":{"dateTime":"2025-03-04T09:30:15Z","timeZone":"UTC"},"end":{"dateTime":"2025-03-04T10:00:00Z","timeZone":"UTC"}})"},
        {"all day ending the day it starts", COleDateTime(2025, 3, 4, 0, 0, 0), COleDateTime(2025, 3, 4, 0, 0, 0), true,
         L"Holiday", L"", true,
         R"({"subject":"Holiday","location":{"displayName":"Main St 1"},"body":{"contentType":"text","content":""},)"
         R"("isAllDay":true,"start":{"dateTime":"2025-03-04T00:00:00Z","timeZone":"UTC"},"end":{"dateTime":"2025-03-05T00:00:00Z","timeZone":"UTC"}})"},
        {"all day with times of day", COleDateTime(2025, 3, 4, 8, 0, 0), COleDateTime(2025, 3, 6, 17, 0, 0), true,
         L"Trip", L"", false,
         R"({"subject":"Trip","location":{"displayName":"Main St 1"},)"
         R"("isAllDay":true,"start":{"dateTime":"2025-03-04T00:00:00Z","timeZone":"UTC"},"end":{"dateTime":"2025-03-06T00:00:00Z","timeZone":"UTC"}})"},
        {"escapes", COleDateTime(2025, 3, 4, 9, 0, 0), COleDateTime(2025, 3, 4, 10, 0, 0), false, L"Say \"hi\"\tnow",
         L"Line 1\nLine 2 \\ Grüße", false,
         "{\"subject\":\"Say \\\"hi\\\"\\tnow\",\"location\":{\"displayName\":\"Main St 1\"},"
         "\"isAllDay\":false,\"start\":{\"dateTime\":\"2025-03-04T09:00:00Z\",\"timeZone\":\"UTC\"},"
         "\"end\":{\"dateTime\":\"2025-03-04T10:00:00Z\",\"timeZone\":\"UTC\"}}"},
        {"escaped body", COleDateTime(2025, 3, 4, 9, 0, 0), COleDateTime(2025, 3, 4, 10, 0, 0), false, L"x",
         L"Line 1\nLine \"2\" \\ Gr\u00fc\u00dfe", true,
         "{\"subject\":\"x\",\"location\":{\"displayName\":\"Main St 1\"},\"body\":{\"contentType\":\"text\","
         "\"content\":\"Line 1\\nLine \\\"2\\\" \\\\ Gr\xc3\xbc\xc3\x9f"
         "e\"},\"isAllDay\":false,\"start\":{\"dateTime\":\"2025-03-04T09:00:00Z\",\"timeZone\":\"UTC\"},"
         "\"end\":{\"dateTime\":\"2025-03-04T10:00:00Z\",\"timeZone\":\"UTC\"}}"},
    };
    for (const Row& row : rows) {
        CAppointment appointment(row.start, row.finish, CString(row.subject), 0xFF000000, 0xFF000000, 0xFF000000);
        appointment.SetAllDay(row.allDay);
        appointment.SetLocation(L"Main St 1");
        appointment.SetMemo(CString(row.memo));
        const QByteArray json = BuildMicrosoftEventJson(appointment, row.withBody);
        EXPECT_EQ(json, row.expected) << row.name << "\n" << json.toStdString();
        // Parsing the result independently catches an expected text that is itself malformed.
        EXPECT_TRUE(QJsonDocument::fromJson(json).isObject()) << row.name;
    }
}

TEST(MicrosoftEventJsonTest, TextsComeBackUnchangedAfterTheRoundTrip)
{
    const ScopedTimeZone zone("UTC");
    CAppointment appointment(COleDateTime(2025, 3, 4, 9, 0, 0), COleDateTime(2025, 3, 4, 10, 0, 0),
                             L"Quote \" and \\ back", 0xFF000000, 0xFF000000, 0xFF000000);
    // Covers what a hand-written escaper easily gets wrong: a line break, a tab, a character
    // outside Latin-1 and a control character, which JSON allows in escaped form alone.
    appointment.SetMemo(L"Line 1\r\nLine\t2 \u20ac \x01");
    appointment.SetLocation(L"Caf\u00e9 \"Zur Post\"");
    // What the service echoes: the members sent, with an id.
    QJsonObject object = QJsonDocument::fromJson(BuildMicrosoftEventJson(appointment)).object();
    // The JSON that is built carries no id, and the parser rejects an event without one.
    object.insert(QStringLiteral("id"), QStringLiteral("AAMk1"));
    object.insert(QStringLiteral("bodyPreview"),
                  object.value(QStringLiteral("body")).toObject().value(QStringLiteral("content")));
    MicrosoftCalendarEvent event;
    ASSERT_TRUE(ParseMicrosoftCalendarEvent(object, event));
    CAppointment back;
    ApplyMicrosoftEventToAppointment(back, event);
    EXPECT_EQ(back.GetDescription(), appointment.GetDescription());
    EXPECT_EQ(back.GetMemo(), appointment.GetMemo());
    EXPECT_EQ(back.GetLocation(), CString(L"Caf\u00e9 \"Zur Post\""));
    EXPECT_EQ(back.GetStart(), appointment.GetStart());
    EXPECT_EQ(back.GetFinish(), appointment.GetFinish());
    // The link to the service is kept in the entry id as a prefix followed by the event id.
    // GetMicrosoftEventId has to take the prefix off again to find the event for an update or
    // delete.
    EXPECT_EQ(back.GetEntryId(), CString(L"microsoft-calendar:AAMk1"));
    EXPECT_EQ(GetMicrosoftEventId(back), CString(L"AAMk1"));
}

TEST(MicrosoftEventLinkTest, ReadsTheLinkOfAnEntryId)
{
    struct Row
    {
        const wchar_t* entryId;
        const wchar_t* googleId;
        const wchar_t* eventId;
        bool google;
    };
    // The prefix matches in any letter case and blanks around the entry id and the event id are
    // ignored. A prefix with nothing behind it, or an entry id of another form, means no link. The
    // Google id is kept in a separate field, so an appointment can have both links, and a blank
    // value there counts as none.
    const Row rows[] = {
        {L"microsoft-calendar:AAMk1", L"", L"AAMk1", false},
        {L"  MICROSOFT-Calendar: AAMk2 ", L"", L"AAMk2", false},
        {L"microsoft-calendar:", L"", L"", false},
        {L"8C0F-UUID", L"", L"", false},
        {L"microsoft-calendar:AAMk3", L" g1 ", L"AAMk3", true},
        {L"8C0F-UUID", L"   ", L"", false},
    };
    for (const Row& row : rows) {
        CAppointment appointment;
        appointment.SetEntryId(CString(row.entryId));
        appointment.SetExternalEventId(CString(row.googleId));
        EXPECT_EQ(GetMicrosoftEventId(appointment), CString(row.eventId)) << CString(row.entryId).ToStdString();
        EXPECT_EQ(HasGoogleEventId(appointment), row.google) << CString(row.entryId).ToStdString();
    }
}

// ---- Time zones ----

TEST(MicrosoftEventTimeZoneTest, UtcTimesBecomeLocalTimesAndGoBackUnchanged)
{
    struct Row
    {
        const char* zone;
        const char* graph;
        bool allDay;
        const char* local;
    };
    // Berlin is one hour ahead of UTC in winter and two in summer. On 30 March 2025 the clocks
    // jump at 01:00 UTC, so 00:59:59 becomes 01:59:59 and one second later becomes 03:00:00. On 26
    // October 02:30 occurs twice, and the way back has to pick the earlier one, 00:30 UTC. All-day
    // rows keep their date unconverted, or the event would slip to another day.
    const Row rows[] = {
        {"Europe/Berlin", "2025-01-15T09:30:15.0000000", false, "2025-01-15T10:30:15"},
        {"Europe/Berlin", "2025-07-15T09:30:15.0000000", false, "2025-07-15T11:30:15"},
        {"Europe/Berlin", "2025-03-30T00:59:59.0000000", false, "2025-03-30T01:59:59"},
        {"Europe/Berlin", "2025-03-30T01:00:00.0000000", false, "2025-03-30T03:00:00"},
        {"Europe/Berlin", "2025-10-26T00:30:00.0000000", false, "2025-10-26T02:30:00"},
        {"Europe/Berlin", "2025-12-31T23:30:00.0000000", false, "2026-01-01T00:30:00"},
        {"Europe/Berlin", "2025-03-30T00:00:00.0000000", true, "2025-03-30T00:00:00"},
        {"America/New_York", "2025-03-04T02:00:00.0000000", false, "2025-03-03T21:00:00"},
        {"UTC", "2025-03-04T09:30:15.0000000", false, "2025-03-04T09:30:15"},
        {"UTC", "2025-03-04T00:00:00.0000000", true, "2025-03-04T00:00:00"},
    };
    for (const Row& row : rows) {
        // Lives for one pass of the loop, so the previous zone is back before the next row sets
        // its own.
        const ScopedTimeZone zone(row.zone);
        const std::string name = std::string(row.zone) + " " + row.graph;
        const QByteArray json = QByteArray(R"({"id":"AAMk1","isAllDay":)") + (row.allDay ? "true" : "false")
                                + R"(,"start":{"dateTime":")" + row.graph + R"(","timeZone":"UTC"},"end":{"dateTime":")"
                                + row.graph + R"(","timeZone":"UTC"}})";
        MicrosoftCalendarEvent event;
        ASSERT_TRUE(ParseMicrosoftCalendarEvent(QJsonDocument::fromJson(json).object(), event)) << name;
        EXPECT_EQ(GraphClientWall(event.start), QLatin1String(row.local)) << name;

        CAppointment appointment;
        ApplyMicrosoftEventToAppointment(appointment, event);
        // The JSON gave start and end the same time, so the appointment gets a real length here: a
        // day if all-day, otherwise an hour, as spans are counted in days.
        appointment.SetInterval(event.start, event.start + COleDateTimeSpan(row.allDay ? 1.0 : 1.0 / 24));
        const QJsonObject sent = QJsonDocument::fromJson(BuildMicrosoftEventJson(appointment)).object();
        // The first 19 characters are the time without its fraction, so
        // 2025-01-15T09:30:15.0000000 is expected back as 2025-01-15T09:30:15Z.
        EXPECT_EQ(sent.value(QStringLiteral("start")).toObject().value(QStringLiteral("dateTime")).toString(),
                  QString::fromLatin1(row.graph).left(19) + QLatin1Char('Z'))
            << name;
    }
}

TEST(MicrosoftEventTimeZoneTest, ATimeTheClocksSkipIsSentAsTheTimeItBecomes)
{
    const ScopedTimeZone zone("Europe/Berlin");
    // At 02:00 the clocks go to 03:00, so 02:30 does not exist on this day. It is converted with
    // the winter offset still in force before the jump: 02:30 minus one hour is 01:30 UTC.
    EXPECT_EQ(FormatGraphDateTime(LocalToGraphUtc(COleDateTime(2025, 3, 30, 2, 30, 0))),
              CString(L"2025-03-30T01:30:00Z"));
    // The same instant read back is 03:30, so an appointment entered in the gap moves by an hour
    // after a round trip.
    EXPECT_EQ(GraphClientWall(GraphUtcToLocal(COleDateTime(2025, 3, 30, 1, 30, 0))),
              QLatin1String("2025-03-30T03:30:00"));
    // Together with the next check this pins both edges of the gap: 01:59:59 and 03:00:00 local
    // are one second apart in UTC.
    EXPECT_EQ(FormatGraphDateTime(LocalToGraphUtc(COleDateTime(2025, 3, 30, 1, 59, 59))),
              CString(L"2025-03-30T00:59:59Z"));
    EXPECT_EQ(FormatGraphDateTime(LocalToGraphUtc(COleDateTime(2025, 3, 30, 3, 0, 0))),
              CString(L"2025-03-30T01:00:00Z"));
}

TEST_F(MicrosoftCalendarClientTest, TheWindowIsMeasuredInLocalTimeAndSentInUtc)
{
    {
        // Overrides the fixture's UTC for this block. The clock still says 12:00 local, which in
        // winter is 11:00 UTC at both ends of the window.
        const ScopedTimeZone berlin("Europe/Berlin");
        std::vector<MicrosoftCalendarEvent> events;
        CString error;
        ASSERT_TRUE(Fetch(events, error)) << error.ToStdString();
        EXPECT_EQ(graph.LastWindow(),
                  std::make_pair(QStringLiteral("2025-01-30T11:00:00Z"), QStringLiteral("2026-03-01T11:00:00Z")));
    }
    // The time is built when the client asks for it, so it takes the zone in force during the
    // call. Thirty days before 29 April is 30 March, the day of the clock change; by noon summer
    // time already applies, so both ends are 10:00 UTC.
    services.now = [] { return QDateTime(QDate(2025, 4, 29), QTime(12, 0)); };
    {
        const ScopedTimeZone berlin("Europe/Berlin");
        std::vector<MicrosoftCalendarEvent> events;
        CString error;
        ASSERT_TRUE(Fetch(events, error)) << error.ToStdString();
        EXPECT_EQ(graph.LastWindow(),
                  std::make_pair(QStringLiteral("2025-03-30T10:00:00Z"), QStringLiteral("2026-04-29T10:00:00Z")));
    }
}

// ---- Tracking tables ----

TEST(MicrosoftTrackingTest, KeepsOneRowPerIdAndRenewsItsTime)
{
    CString error;
    ASSERT_TRUE(AddMicrosoftDirtyEvent(L" AAMk1 ", error)) << error.ToStdString();
    // Moves the row far into the past, so the renewal shows without waiting for the clock to
    // advance.
    GraphClientShell(QStringLiteral("UPDATE microsoft_calendar_dirty_events SET dirty_at = '2000-01-01 00:00:00';"));
    // The blanks around the first id were trimmed, so this is the same key. It must renew the
    // existing row and not add a second one or fail as a duplicate.
    ASSERT_TRUE(AddMicrosoftDirtyEvent(L"AAMk1", error)) << error.ToStdString();
    // The stored times are text with the year first, so comparing them as strings compares them as
    // times.
    EXPECT_EQ(
        GraphClientShell(QStringLiteral("SELECT event_id, dirty_at > '2020' FROM microsoft_calendar_dirty_events;")),
        "AAMk1|1");

    ASSERT_TRUE(AddMicrosoftDeletedEvent(L"AAMk2", error));
    ASSERT_TRUE(AddMicrosoftDeletedEvent(L"AAMk2", error));
    ASSERT_TRUE(AddMicrosoftDeletedEvent(L"AAMk0", error));
    // The inner query sorts the ids first, which keeps the joined text from depending on the order
    // of insertion.
    EXPECT_EQ(GraphClientShell(QStringLiteral("SELECT group_concat(event_id) FROM (SELECT event_id FROM "
                                              "microsoft_calendar_deleted_events ORDER BY event_id);")),
              "AAMk0,AAMk2");

    // The leftover entry shows that loading the dirty ids replaces the contents of the set.
    std::set<CString> ids{CString(L"stale")};
    ASSERT_TRUE(LoadMicrosoftDirtyEventIds(ids, error));
    EXPECT_EQ(ids, std::set<CString>{CString(L"AAMk1")});
    // Loading the deleted ids adds to the set instead of replacing it, as AAMk1 is still there. A
    // caller that wants both must therefore load the dirty ids first; the other order would lose
    // the deleted ones.
    ASSERT_TRUE(LoadMicrosoftDeletedEventIds(ids, error));
    EXPECT_EQ(ids, (std::set<CString>{CString(L"AAMk0"), CString(L"AAMk1"), CString(L"AAMk2")}));

    ASSERT_TRUE(RemoveMicrosoftDirtyEvent(L"AAMk1", error));
    ASSERT_TRUE(RemoveMicrosoftDeletedEvent(L"AAMk2", error));
    // The two tables are independent: removing an id from one leaves the remaining row of the
    // other, AAMk0, untouched.
    EXPECT_EQ(GraphClientShell(QStringLiteral("SELECT count(*) FROM microsoft_calendar_dirty_events;")), "0");
    EXPECT_EQ(GraphClientShell(QStringLiteral("SELECT event_id FROM microsoft_calendar_deleted_events;")), "AAMk0");
}

TEST(MicrosoftTrackingTest, ABlankIdTouchesNoDatabaseAndAFailureIsAnSqliteText)
{
    CString error;
    // There is nothing to track for an appointment without an event id, so a blank id reports
    // success instead of an error the caller would have to handle.
    EXPECT_TRUE(AddMicrosoftDirtyEvent(L"  ", error));
    EXPECT_TRUE(AddMicrosoftDeletedEvent(L"", error));
    // Opening the database would have created the file, so its absence proves that the blank ids
    // returned earlier. The check needs a folder in which no earlier test left a database.
    EXPECT_FALSE(QFile::exists(GetCalendarDatabasePath().q()));

    // A folder where the database file should be cannot be opened.
    ASSERT_TRUE(QDir().mkpath(GetCalendarDatabasePath().q()));
    // Writing and reading open the database separately, so both have to pass the failure on with
    // the same prefix.
    EXPECT_FALSE(AddMicrosoftDirtyEvent(L"AAMk1", error));
    EXPECT_TRUE(error.q().startsWith(QStringLiteral("SQLite error: "))) << error.ToStdString();
    std::set<CString> ids;
    EXPECT_FALSE(LoadMicrosoftDeletedEventIds(ids, error));
    EXPECT_TRUE(error.q().startsWith(QStringLiteral("SQLite error: "))) << error.ToStdString();
}

} // namespace
