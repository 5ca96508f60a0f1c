/*
 * Checks how Google Calendar settings are read, saved and combined with environment variables, and
 * how OAuth sign-in and token refresh use them. The tests work on a real settings file that they
 * write as raw text and read back both as bytes and through the loader. Each fixture first unsets
 * the Google variables, so that values from the developer's shell cannot leak in. The
 * authorization tests add a fake server, a fixed consent session and a client record, and count
 * the server's requests to prove when nothing was sent. Text is compared exactly in many places,
 * so a changed message or key order shows up here.
 */
#include "calendar/GoogleCalendarSettings.h"

#include "calendar/GoogleCalendarAuthorization.h"
#include "calendar/GoogleCalendarClient.h"
#include "mail/backend/MailOAuth.h"
#include "support/FakeGoogleCalendarServer.h"
#include "support/ProcessTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <ctime>

#include <memory>
#include <optional>
#include <vector>

namespace {

// A new variable read by the settings code has to be added here, or its value in the outer
// environment would reach the tests.
const char* const kGoogleSettingsVariables[] = {
    "TAVMORA_GOOGLE_ACCESS_TOKEN",  "TAVMORA_GOOGLE_REFRESH_TOKEN", "TAVMORA_GOOGLE_CLIENT_ID",
    "TAVMORA_GOOGLE_CLIENT_SECRET", "TAVMORA_GOOGLE_TIME_ZONE",     "TAVMORA_GOOGLE_DEFAULT_REMINDER_MINUTES"};

// Parts of this ID and of the secret below are searched for in the saved file, so they are made
// distinctive enough not to turn up there by chance.
const QString kSettingsTestClientId = QStringLiteral("123456789012-abcdefghij.apps.googleusercontent.com");
const QString kSettingsTestSecret = QStringLiteral("GOCSPX-settings-test-secret");

// Every Google variable unset for the test, then set as the test asks.
class GoogleSettingsEnvironment
{
public:
    // An empty optional means unset, which differs from a variable that is set to an empty string.
    GoogleSettingsEnvironment()
    {
        for (const char* name : kGoogleSettingsVariables)
            m_scopes.push_back(std::make_unique<CScopedEnvironment>(name, std::nullopt));
    }
    // Adds a scope on top of the one that unset the variable, and both last until this object is
    // destroyed. The value therefore holds for the rest of the test and needs no clean-up by the
    // caller.
    void Set(const char* name, const QString& value)
    {
        m_scopes.push_back(std::make_unique<CScopedEnvironment>(name, value));
    }

private:
    // Held by pointer, so the scopes stay where they are and are never copied or moved while the
    // vector grows.
    std::vector<std::unique_ptr<CScopedEnvironment>> m_scopes;
};

QString GoogleSettingsPath()
{
    return GetGoogleCalendarSettingsPath().q();
}

// Writes the text as it stands, without going through the save code, so a test can set up
// hand-written, old or malformed files.
void WriteGoogleSettingsFile(const QByteArray& text)
{
    WriteFileBytes(GoogleSettingsPath(), text);
}

// The member unsets the variables when the fixture is constructed, before the body of the test
// runs.
class GoogleCalendarSettingsTest : public ::testing::Test
{
protected:
    GoogleSettingsEnvironment m_environment;
};

// ---- Reading the file ----

struct GoogleSettingsReadRow
{
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    const char* file; // null: no file
    int minutes;
    const char* calendarId;
    const char* redirectUri;
    const char* clientId;
};

// A fixture of its own, since a value-parameterized test needs the TestWithParam base. The
// environment is kept clear in the same way.
class GoogleCalendarSettingsReadTest : public ::testing::TestWithParam<GoogleSettingsReadRow>
{
protected:
    GoogleSettingsEnvironment m_environment;
};

TEST_P(GoogleCalendarSettingsReadTest, ReadsTheFileByItsRules)
{
    const GoogleSettingsReadRow& row = GetParam();
    // Without a file name text the settings file is not created, which checks the defaults of a
    // first run.
    if (row.file)
        WriteGoogleSettingsFile(row.file);
    const GoogleCalendarSettings settings = LoadGoogleCalendarSettings();
    EXPECT_EQ(settings.defaultReminderMinutes, row.minutes);
    EXPECT_EQ(settings.calendarId, CString(row.calendarId));
    EXPECT_EQ(settings.redirectUri, CString(row.redirectUri));
    EXPECT_EQ(settings.clientId, CString(row.clientId));
}

// Missing or empty minutes give 15, but text without digits gives 0, and "  +30min" gives 30:
// leading spaces and a sign are taken and reading stops at the first other character. The value -5
// is passed on unchanged, since the loader does not apply the lower limit. Blank calendar and
// redirect values fall back to their defaults, and " id.apps " loses its spaces. Section and key
// names match in either case, CRLF line ends are accepted, and a client_id under another section
// is ignored.
INSTANTIATE_TEST_SUITE_P(
    Rows, GoogleCalendarSettingsReadTest,
    ::testing::Values(
        GoogleSettingsReadRow{"no_file", nullptr, 15, "primary", "http://localhost", ""},
        GoogleSettingsReadRow{"minus_five", "[GoogleCalendar]\ndefault_reminder_minutes=-5\n", -5, "primary",
                              "http://localhost", ""},
        GoogleSettingsReadRow{"empty_minutes", "[GoogleCalendar]\ndefault_reminder_minutes=\n", 15, "primary",
                              "http://localhost", ""},
        GoogleSettingsReadRow{"minutes_without_digits", "[GoogleCalendar]\ndefault_reminder_minutes=abc\n", 0,
                              "primary", "http://localhost", ""},
        GoogleSettingsReadRow{"minutes_by_the_c_rule", "[GoogleCalendar]\ndefault_reminder_minutes=  +30min\n", 30,
                              "primary", "http://localhost", ""},
        GoogleSettingsReadRow{"blank_calendar_and_redirect",
                              "[GoogleCalendar]\ncalendar_id=   \nredirect_uri=\nclient_id= id.apps \n", 15, "primary",
                              "http://localhost", "id.apps"},
        GoogleSettingsReadRow{"other_sections_and_case",
                              "; written by hand\r\n[Other]\nclient_id=wrong\n[googlecalendar]\r\nCALENDAR_ID = "
                              "team@group.calendar.google.com\r\n",
                              15, "team@group.calendar.google.com", "http://localhost", ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(GoogleCalendarSettingsTest, CutsValuesTo8191Characters)
{
    // Of the 9000 characters written, the first 8191 are kept and the rest are dropped without an
    // error.
    WriteGoogleSettingsFile("[GoogleCalendar]\nclient_id=" + QByteArray(9000, 'x') + "\n");
    EXPECT_EQ(LoadGoogleCalendarSettings().clientId.GetLength(), 8191);
}

// The variable is consulted only when the file's value is below -1. A file value of -1 or 20
// therefore wins over 45 in the environment, while -5 gives way to it.
TEST_F(GoogleCalendarSettingsTest, ReminderMinutesBelowMinusOneComeFromTheEnvironment)
{
    struct Row
    {
        const char* file;
        std::optional<QString> variable;
        int expected;
    };
    // With -5 in the file, an unset or empty variable ends in -1, and " 45 " is trimmed and read
    // as 45.
    const Row rows[] = {{"-5", std::nullopt, -1},
                        {"-5", QStringLiteral(""), -1},
                        {"-5", QStringLiteral(" 45 "), 45},
                        {"-1", QStringLiteral("45"), -1},
                        {"20", QStringLiteral("45"), 20}};
    for (const Row& row : rows) {
        WriteGoogleSettingsFile(QByteArray("[GoogleCalendar]\ndefault_reminder_minutes=") + row.file + "\n");
        // Scoped to one pass of the loop, so the next row does not inherit the value.
        CScopedEnvironment variable("TAVMORA_GOOGLE_DEFAULT_REMINDER_MINUTES", row.variable);
        EXPECT_EQ(GetGoogleDefaultReminderMinutes(), row.expected) << row.file;
    }
}

// ---- Writing the file ----

TEST_F(GoogleCalendarSettingsTest, SavesSealedOwnerOnlyAndKeepsWhatElseTheFileHolds)
{
    // The starting file holds a comment, a key the settings code does not write and a foreign
    // section, all of which must survive the save.
    WriteGoogleSettingsFile("; kept\n[GoogleCalendar]\ncalendar_id=old\nlegacy_key=kept too\n[Other]\nx=1\n");
    GoogleCalendarSettings settings;
    settings.accessToken = L"ya29.access-token-text";
    settings.refreshToken = L"1//refresh-token-text";
    // The spaces around the ID must be gone when it is read back.
    settings.clientId = CString(L" ") + CString(kSettingsTestClientId) + L" ";
    settings.clientSecret = kSettingsTestSecret;
    settings.redirectUri = L"";
    settings.calendarId = L"  ";
    settings.defaultReminderMinutes = -7;
    CString error;
    ASSERT_TRUE(SaveGoogleCalendarSettings(settings, error)) << error.ToStdString();

    const QByteArray file = ReadFileBytes(GoogleSettingsPath());
    // Mode 0600 lets only the owner read and write, which matters because the file holds tokens
    // and a client secret.
    EXPECT_EQ(FileMode(GoogleSettingsPath()), 0600);
    // Looks for the middle of each value, so a secret written with a changed prefix would still be
    // noticed.
    for (const char* secret : {"access-token-text", "refresh-token-text", "settings-test-secret"})
        EXPECT_FALSE(file.contains(secret)) << secret;
    // The existing calendar_id is replaced on its own line and legacy_key keeps its place after
    // it. Keys that were not in the section follow, starting with access_token.
    EXPECT_TRUE(file.startsWith("; kept\n[GoogleCalendar]\ncalendar_id=primary\nlegacy_key=kept too\naccess_token="))
        << file.toStdString();
    EXPECT_TRUE(file.contains("[Other]\nx=1\n"));
    // The new keys must come before [Other]. Added at the end of the file, they would belong to
    // that section and be lost to the next load.
    EXPECT_TRUE(file.contains("\nredirect_uri=http://localhost\ndefault_reminder_minutes=-1\n[Other]"));

    // Loading gives the secrets back in clear, so the sealed form can be reversed by the program
    // itself.
    const GoogleCalendarSettings loaded = LoadGoogleCalendarSettings();
    EXPECT_EQ(loaded.accessToken, CString(L"ya29.access-token-text"));
    EXPECT_EQ(loaded.refreshToken, CString(L"1//refresh-token-text"));
    EXPECT_EQ(loaded.clientId, CString(kSettingsTestClientId));
    EXPECT_EQ(loaded.clientSecret, CString(kSettingsTestSecret));
    EXPECT_EQ(loaded.calendarId, CString(L"primary"));
    EXPECT_EQ(loaded.defaultReminderMinutes, -1);
}

TEST_F(GoogleCalendarSettingsTest, PlainValuesOfOlderFilesStillRead)
{
    // The loader has to tell a sealed value from a plain one and pass the plain one through, or
    // users with such files would have to sign in again.
    WriteGoogleSettingsFile(
        "[GoogleCalendar]\naccess_token=ya29.plain\nrefresh_token=1//plain\nclient_secret=GOCSPX-p\n");
    const GoogleCalendarSettings loaded = LoadGoogleCalendarSettings();
    EXPECT_EQ(loaded.accessToken, CString(L"ya29.plain"));
    EXPECT_EQ(loaded.refreshToken, CString(L"1//plain"));
    EXPECT_EQ(loaded.clientSecret, CString(L"GOCSPX-p"));
}

TEST_F(GoogleCalendarSettingsTest, ALineBreakInAValueCannotAddAKey)
{
    GoogleCalendarSettings settings;
    // Written as it stands, this value would add a second calendar_id line and a new section
    // header to the file.
    settings.clientId = L"id\ncalendar_id=stolen\r\n[GoogleCalendar]";
    settings.calendarId = L"mine";
    CString error;
    ASSERT_TRUE(SaveGoogleCalendarSettings(settings, error));
    const GoogleCalendarSettings loaded = LoadGoogleCalendarSettings();
    EXPECT_EQ(loaded.calendarId, CString(L"mine"));
    // Each line-break character becomes one space: \n gives one, and \r\n gives the two spaces
    // before the bracket. The text stays on the client_id line, so it is harmless there.
    EXPECT_EQ(loaded.clientId, CString(L"id calendar_id=stolen  [GoogleCalendar]"));
}

// An access token from either place is enough by itself. The refresh token, client ID and client
// secret count only as a set of three.
TEST_F(GoogleCalendarSettingsTest, ConfiguredByAnAccessTokenOrByAllThreeRefreshValuesFromOneSource)
{
    struct Row
    {
        const char* name;
        const char* file;
        std::vector<const char*> variables;
        bool configured;
    };
    // In the row named mixed all three values exist, but the file has the refresh token and the
    // environment has the client. They are not put together, since a refresh token works only with
    // the client it was issued to.
    const Row rows[] = {
        {"nothing", "", {}, false},
        {"file_access_token", "access_token=a\n", {}, true},
        {"environment_access_token", "", {"TAVMORA_GOOGLE_ACCESS_TOKEN"}, true},
        {"file_three", "refresh_token=r\nclient_id=c\nclient_secret=s\n", {}, true},
        {"file_two", "refresh_token=r\nclient_id=c\n", {}, false},
        {"environment_three",
         "",
         {"TAVMORA_GOOGLE_REFRESH_TOKEN", "TAVMORA_GOOGLE_CLIENT_ID", "TAVMORA_GOOGLE_CLIENT_SECRET"},
         true},
        {"mixed", "refresh_token=r\n", {"TAVMORA_GOOGLE_CLIENT_ID", "TAVMORA_GOOGLE_CLIENT_SECRET"}, false},
    };
    for (const Row& row : rows) {
        // Built anew for each row, so variables set for one row are unset again before the next is
        // judged.
        GoogleSettingsEnvironment environment;
        for (const char* variable : row.variables)
            environment.Set(variable, QStringLiteral("value"));
        WriteGoogleSettingsFile(QByteArray("[GoogleCalendar]\n") + row.file);
        EXPECT_EQ(IsGoogleCalendarConfigured(), row.configured) << row.name;
    }
}

TEST_F(GoogleCalendarSettingsTest, ChecksTheClientId)
{
    CString error;
    EXPECT_TRUE(ValidateGoogleClientId(CString(L"12-x.apps.googleusercontent.com"), error));
    EXPECT_TRUE(ValidateGoogleClientId(CString(L"12-x.apps.googleusercontent.com.extra"), error));
    // An ID of spaces counts as missing and gets the advice to import the file. A Project ID gets
    // a different message, because it is present but of the wrong kind.
    EXPECT_FALSE(ValidateGoogleClientId(CString(L"  "), error));
    EXPECT_EQ(error, CString(L"Import the Google JSON file first so Client ID is set."));
    EXPECT_FALSE(ValidateGoogleClientId(CString(L"tavmora-calendar-412345"), error));
    EXPECT_EQ(error, CString(L"Google Client ID must be the OAuth client_id value ending in "
                             L".apps.googleusercontent.com. Do not use the Project ID."));
}

TEST_F(GoogleCalendarSettingsTest, TimeZoneIsTheVariableElseTheSystemZone)
{
    {
        CScopedEnvironment zone("TZ", QStringLiteral("Asia/Kolkata"));
        // The C library keeps the zone it has read, so it must be told to read TZ again after the
        // change.
        tzset();
        EXPECT_EQ(GetGoogleTimeZone(), CString(L"Asia/Kolkata"));
        // The variable now overrides the system zone, which is still Asia/Kolkata at this point,
        // and its outer spaces are removed.
        m_environment.Set("TAVMORA_GOOGLE_TIME_ZONE", QStringLiteral(" Europe/Berlin "));
        EXPECT_EQ(GetGoogleTimeZone(), CString(L"Europe/Berlin"));
    }
    // Called after the scope has restored TZ. Without it the C library would stay in the Kolkata
    // zone for later tests in this process.
    tzset();
}

// ---- The client file ----

TEST_F(GoogleCalendarSettingsTest, ReadsClientFilesUpTo1MiB)
{
    // Both client values and two redirect addresses are given, so the import further down can be
    // checked against the same text.
    const QByteArray json = R"({"installed":{"client_id":"1-a.apps.googleusercontent.com","project_id":"p",
        "auth_uri":"https://accounts.google.com/o/oauth2/auth","client_secret":"GOCSPX-file",
        "redirect_uris":["http://localhost","urn:ietf:wg:oauth:2.0:oob"]}})";
    const QString path = TestFolders::Root() + QStringLiteral("/client.json");
    struct Row
    {
        qsizetype size;
        bool read;
    };
    // The limit is inclusive: 1048576 bytes, which is 1024 times 1024, are read and one byte more
    // is refused. An empty file is refused with the same message.
    for (const Row& row : {Row{1048576, true}, Row{1048577, false}, Row{0, false}}) {
        // Pads the JSON with trailing spaces to the exact size, which leaves it valid. The empty
        // row gets its own branch, because its padding length would be negative.
        QByteArray bytes = row.size > 0 ? json + QByteArray(row.size - json.size(), ' ') : QByteArray();
        WriteFileBytes(path, bytes);
        QByteArray read;
        CString error;
        EXPECT_EQ(ReadGoogleJsonFile(CString(path), read, error), row.read) << row.size;
        if (row.read)
            EXPECT_EQ(read, bytes);
        else
            EXPECT_EQ(error, CString(L"The selected Google JSON file is empty or too large."));
    }
    QByteArray read;
    CString error;
    // A file that cannot be opened has a message of its own, apart from the one for a bad size.
    EXPECT_FALSE(ReadGoogleJsonFile(CString(path + QStringLiteral(".missing")), read, error));
    EXPECT_EQ(error, CString(L"Unable to open the selected Google JSON file."));

    GoogleCalendarSettings settings;
    // Tokens of a former client are set so that the import can be seen to clear them.
    settings.accessToken = L"old access";
    settings.refreshToken = L"old refresh";
    ASSERT_TRUE(ImportGoogleClientJson(settings, json, error));
    EXPECT_EQ(settings.clientId, CString(L"1-a.apps.googleusercontent.com"));
    EXPECT_EQ(settings.clientSecret, CString(L"GOCSPX-file"));
    // This is the first of the two addresses in redirect_uris.
    EXPECT_EQ(settings.redirectUri, CString(L"http://localhost"));
    EXPECT_TRUE(settings.accessToken.IsEmpty());
    EXPECT_TRUE(settings.refreshToken.IsEmpty());

    // A copy taken before a failing import. The JSON has a client_id but no client_secret, and the
    // record must come through without a half-done change.
    const GoogleCalendarSettings before = settings;
    EXPECT_FALSE(ImportGoogleClientJson(settings, R"({"web":{"client_id":"x","redirect_uris":[]}})", error));
    EXPECT_EQ(error, CString(L"The selected JSON file does not contain client_id and client_secret."));
    EXPECT_EQ(settings, before);
}

// ---- Consent and code exchange ----

class GoogleCalendarAuthorizationTest : public GoogleCalendarSettingsTest
{
protected:
    // The session values are fixed, so addresses and request bodies can be compared word for word.
    // The verifier has 43 characters, the shortest length PKCE allows. The record starts with an
    // old refresh token, so tests can tell whether an exchange replaced or kept it.
    void SetUp() override
    {
        ASSERT_TRUE(m_server.Started());
        m_server.PointProgramHere();
        m_server.SetClient(kSettingsTestClientId, kSettingsTestSecret);
        m_session.state = L"st4te-abc";
        m_session.codeVerifier = CString(QString(43, QLatin1Char('v')));
        m_settings.clientId = kSettingsTestClientId;
        m_settings.clientSecret = kSettingsTestSecret;
        m_settings.refreshToken = L"1//old-refresh";
    }

    // Returns the body of the latest request to /token and passes over other paths. An empty
    // result means no token request was made, as long as every such request has a body.
    QByteArray LastTokenBody() const
    {
        QByteArray body;
        for (const FakeHttpRequest& request : m_server.Requests()) {
            if (request.Path() == "/token")
                body = request.body;
        }
        return body;
    }

    // Created anew for each test, so request lists and grant counts start from zero.
    FakeGoogleCalendarServer m_server;
    OAuthAuthorizationSession m_session;
    GoogleCalendarSettings m_settings;
};

TEST_F(GoogleCalendarAuthorizationTest, ConsentUrlCarriesTheCalendarScopeStateAndChallenge)
{
    EXPECT_EQ(BuildGoogleCalendarConsentUrl(m_settings, m_session).q(),
              m_server.BaseUrl()
                  + QStringLiteral("/o/oauth2/v2/auth?client_id=123456789012-abcdefghij.apps.googleusercontent.com&"
                                   "redirect_uri=http%3A%2F%2Flocalhost&response_type=code&scope=https%3A%2F%2Fwww."
                                   "googleapis.com%2Fauth%2Fcalendar.events&access_type=offline&prompt=consent&state="
                                   "st4te-abc&code_challenge=")
                  + MakePkceChallenge(m_session.codeVerifier).q() + QStringLiteral("&code_challenge_method=S256"));
}

TEST_F(GoogleCalendarAuthorizationTest, WholeAddressAndBareCodeSendOneBody)
{
    const QString address = QStringLiteral("http://localhost/?state=st4te-abc&code=4%2F0AbCd-e_f&scope=https%3A%2F%2F"
                                           "www.googleapis.com%2Fauth%2Fcalendar.events");
    std::vector<QByteArray> bodies;
    // Four forms of one code: the full address, the bare code with spaces around it, the bare code
    // still percent-encoded, and an address without a state. The last is accepted, so a missing
    // state is not treated as a wrong one.
    for (const QString& pasted : {address, QStringLiteral("  4/0AbCd-e_f "), QStringLiteral("4%2F0AbCd-e_f"),
                                  QStringLiteral("http://localhost/?code=4%2F0AbCd-e_f")}) {
        // The code is registered again before each exchange, and the empty last argument makes the
        // server leave out a refresh token.
        m_server.SetAuthorizationCode(QStringLiteral("4/0AbCd-e_f"), MakePkceChallenge(m_session.codeVerifier).q(),
                                      QString());
        // Works on a copy, so each form starts from the same record with the old refresh token.
        GoogleCalendarSettings settings = m_settings;
        CString error;
        EXPECT_TRUE(ExchangeGoogleCalendarAuthorizationCode(settings, CString(pasted), m_session, error))
            << pasted.toStdString() << ": " << error.ToStdString();
        bodies.push_back(LastTokenBody());
        EXPECT_TRUE(settings.accessToken.Left(4) == CString(L"ya29"));
        // Google sent no refresh token this time: the one of the record stays.
        EXPECT_EQ(settings.refreshToken, CString(L"1//old-refresh"));
    }
    // The code is encoded exactly once, as 4%2F0AbCd-e_f. An encoded paste that was not decoded
    // first would show up here as 4%252F.
    EXPECT_EQ(bodies[0], "client_id=123456789012-abcdefghij.apps.googleusercontent.com&client_secret=GOCSPX-"
                         "settings-test-secret&code=4%2F0AbCd-e_f&grant_type=authorization_code&redirect_uri=http%3A%"
                         "2F%2Flocalhost&code_verifier="
                             + QByteArray(43, 'v'));
    for (const QByteArray& body : bodies)
        EXPECT_EQ(body, bodies[0]);
}

TEST_F(GoogleCalendarAuthorizationTest, RefusesAnAddressOfAnotherConsentWithoutAsking)
{
    CString error;
    EXPECT_FALSE(ExchangeGoogleCalendarAuthorizationCode(
        m_settings, CString(L"http://localhost/?state=someone-else&code=4%2F0AbCd"), m_session, error));
    // The message must name the step that helps, since pasting the same address again would fail
    // again.
    EXPECT_TRUE(error.Find(CString(L"Open Consent")) >= 0) << error.ToStdString();
    // Zero grants alone could also mean a request that the server turned down. The empty body
    // check shows that no token request was sent at all.
    EXPECT_EQ(m_server.TokenGrantCount(), 0);
    EXPECT_TRUE(LastTokenBody().isEmpty());
}

TEST_F(GoogleCalendarAuthorizationTest, TakesANewRefreshTokenWhenGoogleSendsOne)
{
    m_server.SetAuthorizationCode(QStringLiteral("4/new"), MakePkceChallenge(m_session.codeVerifier).q(),
                                  QStringLiteral("1//new"));
    CString error;
    ASSERT_TRUE(ExchangeGoogleCalendarAuthorizationCode(m_settings, CString(L"4/new"), m_session, error));
    // Here the server does send a refresh token, and it must replace the old one from the setup.
    EXPECT_EQ(m_settings.refreshToken, CString(L"1//new"));
}

TEST_F(GoogleCalendarAuthorizationTest, NeedsTheClientFirst)
{
    // A secret made only of a space counts as missing, although the client ID is still set.
    m_settings.clientSecret = L" ";
    CString error;
    EXPECT_FALSE(ExchangeGoogleCalendarAuthorizationCode(m_settings, CString(L"4/x"), m_session, error));
    EXPECT_EQ(error, CString(L"Import the Google JSON file first so Client ID and Client secret are set."));
}

TEST_F(GoogleCalendarAuthorizationTest, TokenErrorsNameTheirCause)
{
    // Each row pairs a kind of request, an HTTP status and a raw reply with the full text the user
    // should see.
    struct Row
    {
        GoogleTokenRequestKind kind;
        std::uint32_t status;
        QByteArray reply;
        const wchar_t* text;
    };
    const QByteArray client = R"({"error":"invalid_client","error_description":"The OAuth client was not found."})";
    const QByteArray grant = R"({"error":"invalid_grant","error_description":"Bad Request"})";
    // The cause is chosen from the error name in the reply, and the advice depends on the kind of
    // request. The same invalid_grant reply blames the authorization code in an exchange and the
    // saved refresh token in a refresh. UNAUTHORIZED_CLIENT in capitals is recognized as a client
    // problem. The 503 reply is not JSON, so it gets the general text followed by the trimmed
    // reply.
    const Row rows[] = {
        {GoogleTokenRequestKind::CodeExchange, 401, client,
         L"Google OAuth token request failed because Google rejected the OAuth Client ID or Client secret. Re-import "
         L"the current OAuth JSON file for this exact Client ID, open consent again, and paste the new authorization "
         L"code. HTTP 401. {\"error\":\"invalid_client\",\"error_description\":\"The OAuth client was not found.\"}"},
        {GoogleTokenRequestKind::CodeExchange, 400, grant,
         L"Google OAuth token request failed because the authorization code is expired, was already used, or was "
         L"created for a different Client ID/secret. Open consent again and paste the newest redirected URL or code. "
         L"HTTP 400. {\"error\":\"invalid_grant\",\"error_description\":\"Bad Request\"}"},
        {GoogleTokenRequestKind::Refresh, 401, R"({"error":"UNAUTHORIZED_CLIENT"})",
         L"Google OAuth refresh failed because Google rejected the OAuth Client ID or Client secret. Re-import the "
         L"current OAuth JSON file, open consent again, paste the new authorization code, and press OK. HTTP 401. "
         L"{\"error\":\"UNAUTHORIZED_CLIENT\"}"},
        {GoogleTokenRequestKind::Refresh, 400, grant,
         L"Google OAuth refresh failed because the saved refresh token is expired, revoked, or belongs to a "
         L"different Client ID/secret. Re-import the OAuth JSON and complete consent again. HTTP 400. "
         L"{\"error\":\"invalid_grant\",\"error_description\":\"Bad Request\"}"},
        {GoogleTokenRequestKind::Refresh, 503, "  Service Unavailable \n",
         L"Google OAuth refresh failed with HTTP 503. Service Unavailable"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(FormatGoogleCalendarTokenError(row.kind, row.status, row.reply), CString(row.text));
    // The excerpt is 700 bytes for a code exchange and 900 for a refresh.
    const QByteArray longReply(2000, 'x');
    // The reply of 2000 characters is cut to 700 here and to 900 below, with no mark where it was
    // cut.
    EXPECT_EQ(FormatGoogleCalendarTokenError(GoogleTokenRequestKind::CodeExchange, 500, longReply),
              CString(L"Google OAuth token request failed with HTTP 500. ") + CString(QString(700, QLatin1Char('x'))));
    EXPECT_EQ(FormatGoogleCalendarTokenError(GoogleTokenRequestKind::Refresh, 500, longReply),
              CString(L"Google OAuth refresh failed with HTTP 500. ") + CString(QString(900, QLatin1Char('x'))));

    // And from the wire: a code made for another client.
    m_server.SetClient(QStringLiteral("other.apps.googleusercontent.com"), kSettingsTestSecret);
    CString error;
    EXPECT_FALSE(ExchangeGoogleCalendarAuthorizationCode(m_settings, CString(L"4/x"), m_session, error));
    // Shows that status and reply body reach the formatter unchanged from a real HTTP exchange.
    EXPECT_EQ(error, CString(rows[0].text));
}

// ---- The token refresh and the file ----

TEST_F(GoogleCalendarAuthorizationTest, RefreshStoresOnlyTheNewAccessToken)
{
    // All three refresh values come from the environment and none from the file, so any of them
    // found in the file later was copied there by the refresh.
    m_environment.Set("TAVMORA_GOOGLE_REFRESH_TOKEN", QStringLiteral("1//from-environment"));
    m_environment.Set("TAVMORA_GOOGLE_CLIENT_ID", kSettingsTestClientId);
    m_environment.Set("TAVMORA_GOOGLE_CLIENT_SECRET", kSettingsTestSecret);
    m_server.AddRefreshToken(QStringLiteral("1//from-environment"));
    // The calendar ID stands for the user's other settings, which the refresh must leave alone.
    WriteGoogleSettingsFile("[GoogleCalendar]\ncalendar_id=work\n");

    CString token;
    CString error;
    ASSERT_TRUE(RefreshGoogleCalendarAccessToken(token, error, false)) << error.ToStdString();
    EXPECT_TRUE(token.Left(4) == CString(L"ya29"));
    // The loader reads the file without mixing in the environment, so the empty fields below show
    // what was really stored.
    const GoogleCalendarSettings stored = LoadGoogleCalendarSettings();
    EXPECT_EQ(stored.accessToken, token);
    EXPECT_TRUE(stored.refreshToken.IsEmpty());
    EXPECT_TRUE(stored.clientId.IsEmpty());
    EXPECT_TRUE(stored.clientSecret.IsEmpty());
    EXPECT_EQ(stored.calendarId, CString(L"work"));
    const QByteArray file = ReadFileBytes(GoogleSettingsPath());
    EXPECT_FALSE(file.contains("from-environment"));
    EXPECT_FALSE(file.contains("abcdefghij"));
    // The new access token is stored, but not as plain text. The loader could still give it back
    // above.
    EXPECT_FALSE(file.contains(token.ToUtf8()));
    EXPECT_EQ(FileMode(GoogleSettingsPath()), 0600);

    // Every run asks for a new token while the three are known.
    ASSERT_TRUE(RefreshGoogleCalendarAccessToken(token, error, false));
    // The token stored by the first call is not reused: two calls make two grants, even without
    // forcing.
    EXPECT_EQ(m_server.TokenGrantCount(), 2);
}

// The fixture's record with its old refresh token is not passed to these calls. File and
// environment hold no refresh values here, so only the token handed in can be used.
TEST_F(GoogleCalendarAuthorizationTest, WithoutRefreshValuesABareAccessTokenIsKeptUntilForced)
{
    CString token = L"ya29.bare";
    CString error;
    EXPECT_TRUE(RefreshGoogleCalendarAccessToken(token, error, false));
    EXPECT_EQ(token, CString(L"ya29.bare"));
    // The same advice is expected in both failing cases below, a forced refresh and a missing
    // token.
    const wchar_t* const needsRefresh =
        L"Google Calendar needs a refresh token. Open Google Settings, import the JSON file, open consent, paste the "
        L"redirected URL or code into Authorization code, and press OK.";
    // Forcing means the current token may not be used as it is, and with nothing to refresh it the
    // call has to fail.
    EXPECT_FALSE(RefreshGoogleCalendarAccessToken(token, error, true));
    EXPECT_EQ(error, CString(needsRefresh));
    // An empty token fails even without forcing, since there is nothing to keep.
    CString none;
    EXPECT_FALSE(RefreshGoogleCalendarAccessToken(none, error, false));
    EXPECT_EQ(error, CString(needsRefresh));
    // All three calls were decided locally, so the server granted nothing.
    EXPECT_EQ(m_server.TokenGrantCount(), 0);
}

} // namespace
