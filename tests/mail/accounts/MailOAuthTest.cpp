/*
 * Drives the mail OAuth functions against local scripted HTTP servers and compares the exact
 * request bodies, returned tokens and error sentences. A test queues replies per path, calls the
 * function under test, then reads the recorded requests back; counting requests before and after a
 * call shows whether anything was sent. Endpoints reach the code through global settings, which
 * the fixture points at fresh servers before a test body runs. The device flow takes its time,
 * browser and prompt from hooks, so minutes of polling pass without real waiting. Formatters, URL
 * builders and token parsers are checked directly, without a server.
 */
#include "mail/backend/MailOAuth.h"

#include "mail/backend/MailOAuthSettings.h"
#include "platform/SettingsFile.h"
#include "support/FakeHttpServer.h"
#include "support/TestCertificates.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <csignal>
#include <deque>

namespace {

// The default mail scopes as they appear in a form body or URL. The space between scopes is
// written %20, not "+", and the comparisons are byte for byte, so a change of encoder shows up
// here.
const char kMailScopesEncoded[] = "offline_access%20https%3A%2F%2Foutlook.office.com%2FIMAP.AccessAsUser.All%20https%"
                                  "3A%2F%2Foutlook.office.com%2FSMTP.Send";
// The client ID expected in requests and URLs when the caller passes an empty one.
const char kBuiltInMicrosoftId[] = "7a2e9c10-63b8-4f5d-9e27-b1c08a4d6e35";

FakeHttpResponse Reply(int status, const QByteArray& body, const QByteArray& type = "application/json")
{
    FakeHttpResponse response;
    response.status = status;
    response.body = body;
    response.contentType = type;
    return response;
}

// A token service that answers each path from its own queue of replies; an
// exhausted queue repeats its last reply.
class ScriptedService
{
public:
    // The handler captures this and uses the mutex and the reply map. m_server is declared after
    // both, so it is constructed last and destroyed first, and the handler's data outlives the
    // server.
    ScriptedService() : m_server([this](const FakeHttpRequest& request) { return Next(request.Path()); }) {}
    bool Start(const QString& cert = {}, const QString& key = {}) { return m_server.Start(cert, key); }
    void Stop() { m_server.Stop(); }
    QString BaseUrl() const { return m_server.BaseUrl(); }
    std::vector<FakeHttpRequest> Requests() const { return m_server.Requests(); }
    // Replaces what is left of the path's queue, so a test can script the same path again for its
    // next step. The server's request log is not touched and keeps growing. An empty list makes
    // the path answer 404.
    void Script(const QByteArray& path, std::vector<FakeHttpResponse> replies)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_replies[path] = std::deque<FakeHttpResponse>(replies.begin(), replies.end());
    }

private:
    FakeHttpResponse Next(const QByteArray& path)
    {
        // Script may be called while the server is running, so the lookup and the pop happen under
        // one lock.
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_replies.find(path);
        if (it == m_replies.end() || it->second.empty())
            return Reply(404, "{\"error\":\"not_found\"}");
        FakeHttpResponse reply = it->second.front();
        // The last reply stays in the queue. A single scripted "pending" therefore answers an
        // unlimited number of polls, and one success serves several calls in a row.
        if (it->second.size() > 1)
            it->second.pop_front();
        return reply;
    }

    std::mutex m_mutex; // guards m_replies
    std::map<QByteArray, std::deque<FakeHttpResponse>> m_replies;
    FakeHttpServer m_server;
};

// The device flow's clock, moved only by its sleeps.
struct FakeClock
{
    // Milliseconds. The start value is arbitrary; the tests look only at the sleeps added to it.
    std::uint64_t now = 1'000'000;
    std::vector<std::uint32_t> sleeps;
    std::vector<CString> prompts;
    std::vector<CString> opened;
    bool browserOpens = true;

    // The returned hooks hold a pointer to this clock, so the clock must stay alive and in place
    // for as long as they are used.
    MicrosoftDeviceCodeHooks Hooks()
    {
        MicrosoftDeviceCodeHooks hooks;
        // The URL is recorded even when the hook reports failure, so a test can check what would
        // have been opened.
        hooks.openBrowser = [this](const CString& url) {
            opened.push_back(url);
            return browserOpens;
        };
        hooks.showPrompt = [this](const CString& text) { prompts.push_back(text); };
        hooks.nowMs = [this]() { return now; };
        // Advancing now is what lets a polling loop reach its deadline. If the sleep were only
        // recorded, a service that stays pending would keep the loop running forever.
        hooks.sleepMs = [this](std::uint32_t ms) {
            sleeps.push_back(ms);
            now += ms;
        };
        return hooks;
    }
};

// Gives a test its own pair of servers with empty queues and logs, so request counts start at
// zero.
class MailOAuthTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Writing to a connection the other side has closed raises SIGPIPE, which by default ends
        // the whole process. Ignored, the write fails with an error instead, which matters where a
        // client drops the connection, as in a refused TLS handshake.
        std::signal(SIGPIPE, SIG_IGN);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
        // server that did not start.
        ASSERT_TRUE(m_google.Start());
        ASSERT_TRUE(m_microsoft.Start());
        // The Google setting is the complete token URL, while the Microsoft setting is only the
        // host, to which the code adds paths such as kTokenPath. Both are global, so a test that
        // changes one relies on this to restore it for the next fixture test.
        SetMailOAuthSetting(CString(L"GoogleTokenEndpoint"), CString(m_google.BaseUrl() + QStringLiteral("/token")));
        SetMailOAuthSetting(CString(L"MicrosoftIdentityHost"), CString(m_microsoft.BaseUrl()));
    }

    // Gives an empty body when nothing was received, so a comparison fails plainly instead of
    // reading past the end of an empty vector.
    QByteArray LastBody(const ScriptedService& service) const
    {
        const auto requests = service.Requests();
        return requests.empty() ? QByteArray() : requests.back().body;
    }

    ScriptedService m_google;
    ScriptedService m_microsoft;
};

const QByteArray kDevicePath = "/common/oauth2/v2.0/devicecode";
const QByteArray kTokenPath = "/common/oauth2/v2.0/token";

} // namespace

TEST_F(MailOAuthTest, GoogleCodeExchangeOverHttpsSendsTheCodeDecodedOnceAndTheVerifier)
{
    TestCertificates certificates;
    ASSERT_TRUE(TestCertificates::Create(TestFolders::Root() + QStringLiteral("/certs"), certificates));
    // A separate server, because the fixture's Google server was started without a certificate.
    // The setting below overrides the endpoint chosen in SetUp.
    ScriptedService secure;
    ASSERT_TRUE(secure.Start(certificates.certFile, certificates.keyFile));
    SetMailOAuthSetting(CString(L"GoogleTokenEndpoint"), CString(secure.BaseUrl() + QStringLiteral("/token")));
    secure.Script("/token", {Reply(200, "{\"access_token\":\" ya29.a\\u002Fb \",\"expires_in\":3599,"
                                        "\"refresh_token\":\"1//r\\u00e9fresh\",\"token_type\":\"Bearer\"}")});

    const OAuthAuthorizationSession session = CreateOAuthAuthorizationSession();
    // 43 characters is the shortest verifier PKCE allows, and the length of 32 bytes in base64url
    // without padding.
    ASSERT_EQ(session.codeVerifier.GetLength(), 43);
    // The code sits between two other parameters and the text has outer spaces, so extraction must
    // trim, find code= and stop at the next "&". The state must equal the session's, or the
    // exchange is refused.
    const CString pasted = CString(L"  http://localhost/?state=") + session.state
                           + L"&code=4%2F0Abc%2Bdef&scope=https%3A%2F%2Fmail.google.com%2F  ";
    CString access, refresh, error;
    ASSERT_TRUE(ExchangeGoogleAuthorizationCode(CString(L" client-1 "), CString(L"secret-1"), pasted, session, access,
                                                refresh, error, CString(certificates.caFile)))
        << error.ToStdString();
    EXPECT_EQ(access, L"ya29.a/b");
    EXPECT_EQ(refresh, CString("1//réfresh"));

    const auto requests = secure.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, QByteArray("POST"));
    EXPECT_EQ(requests[0].Header("User-Agent"), QByteArray("TavmoraOrganizer/1.0"));
    EXPECT_EQ(requests[0].Header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    // The pasted 4%2F0Abc%2Bdef is decoded to 4/0Abc+def and encoded again for the form. Had it
    // been sent without decoding first, the body would hold 4%252F0Abc%252Bdef. The client ID is
    // trimmed too.
    EXPECT_EQ(requests[0].body, "client_id=client-1&client_secret=secret-1&code=4%2F0Abc%2Bdef&grant_type="
                                "authorization_code&redirect_uri=http%3A%2F%2Flocalhost&code_verifier="
                                    + session.codeVerifier.ToUtf8());

    // A response of another sign-in is refused before anything is sent.
    EXPECT_FALSE(ExchangeGoogleAuthorizationCode(CString(L"client-1"), CString(L"secret-1"),
                                                 CString(L"http://localhost/?state=forged&code=abc"), session, access,
                                                 refresh, error));
    EXPECT_EQ(error, L"The pasted sign-in response does not belong to the sign-in that was opened last. Open the "
                     L"sign-in again and paste the newest redirected URL.");
    // Still the one request of the successful exchange.
    EXPECT_EQ(secure.Requests().size(), 1u);

    // An approval without offline access: the access token stays, the sign-in fails.
    secure.Script("/token", {Reply(200, "{\"access_token\":\"ya29.only\"}")});
    // "bare-code" carries no state, so there is nothing to compare with the session and the
    // request goes out. The call returns false yet fills access, so callers must go by the result
    // and not by whether a token is present.
    EXPECT_FALSE(ExchangeGoogleAuthorizationCode(CString(L"client-1"), CString(L"secret-1"), CString(L"bare-code"),
                                                 session, access, refresh, error, CString(certificates.caFile)));
    EXPECT_EQ(error, L"Google OAuth did not return a refresh token. Make sure offline access was approved, then sign "
                     L"in again.");
    EXPECT_EQ(access, L"ya29.only");
    EXPECT_TRUE(refresh.IsEmpty());

    // Only the authority handed in makes the test server trusted.
    const std::size_t before = secure.Requests().size();
    // The same call without the CA file. The TLS handshake fails before the HTTP request is sent,
    // so the server's log does not grow.
    EXPECT_FALSE(ExchangeGoogleAuthorizationCode(CString(L"client-1"), CString(L"secret-1"), CString(L"bare-code"),
                                                 session, access, refresh, error));
    EXPECT_EQ(secure.Requests().size(), before) << error.ToStdString();
}

TEST_F(MailOAuthTest, GoogleRefreshAndItsFailures)
{
    // One reply and its outcome. The ok flag decides whether expected is compared with the access
    // token or with the error text.
    struct Row
    {
        const char* name;
        FakeHttpResponse reply;
        bool ok;
        const wchar_t* expected; // the token, or the error sentence
    };
    // A known error code selects a specific sentence, followed by the status and "code:
    // description". A reply that is not JSON is quoted as it is. A 200 without an access token is
    // still a failure.
    const Row rows[] = {
        {"success", Reply(200, "{\"access_token\":\"ya29.fresh\",\"refresh_token\":\"1//ignored\"}"), true,
         L"ya29.fresh"},
        {"revoked grant",
         Reply(400, "{\"error\":\"invalid_grant\",\"error_description\":\"Token has been expired or revoked.\"}"),
         false,
         L"Google OAuth token request failed because the authorization code or refresh token is expired, revoked, "
         L"already used, or belongs to a different Client ID/secret. HTTP 400. invalid_grant: Token has been expired "
         L"or revoked."},
        {"unknown client",
         Reply(401, "{\"error\":\"invalid_client\",\"error_description\":\"The OAuth client was not found.\"}"), false,
         L"Google OAuth token request failed because Google rejected the OAuth Client ID or Client secret. HTTP 401. "
         L"invalid_client: The OAuth client was not found."},
        {"server error that is not JSON", Reply(500, "<html>Internal error</html>", "text/html"), false,
         L"Google OAuth token request failed with HTTP 500. <html>Internal error</html>"},
        {"no access token", Reply(200, "{\"token_type\":\"Bearer\"}"), false,
         L"Google OAuth refresh did not return an access token."},
    };
    for (const Row& row : rows) {
        m_google.Script("/token", {row.reply});
        // Starts with a leftover value, so the emptiness check below proves that a failed refresh
        // clears the output instead of leaving an old token in use.
        CString access = CString(L"stale"), error;
        EXPECT_EQ(RefreshGoogleAccessToken(CString(L"id"), CString(L"sec"), CString(L" 1//tok/en "), access, error),
                  row.ok)
            << row.name;
        EXPECT_EQ(row.ok ? access : error, CString(row.expected)) << row.name;
        if (!row.ok) {
            EXPECT_TRUE(access.IsEmpty()) << row.name;
        }
        // The refresh token is trimmed and its slashes are escaped: " 1//tok/en " is sent as
        // 1%2F%2Ftok%2Fen. The body does not depend on how the service answers, so one expectation
        // serves all rows.
        EXPECT_EQ(LastBody(m_google),
                  QByteArray("client_id=id&client_secret=sec&refresh_token=1%2F%2Ftok%2Fen&grant_type=refresh_token"))
            << row.name;
    }

    const std::size_t sent = m_google.Requests().size();
    CString access, error;
    // A client secret of only spaces counts as missing. This case and the empty refresh token are
    // rejected locally, which the unchanged request count confirms.
    EXPECT_FALSE(RefreshGoogleAccessToken(CString(L"id"), CString(L" "), CString(L"1//t"), access, error));
    EXPECT_EQ(error, L"Google OAuth Client ID and Client secret are required.");
    EXPECT_FALSE(RefreshGoogleAccessToken(CString(L"id"), CString(L"sec"), CString(L""), access, error));
    EXPECT_EQ(error, L"Google OAuth refresh token is missing.");
    EXPECT_EQ(m_google.Requests().size(), sent);

    // Nothing answers: no status and no reply text.
    m_google.Stop();
    EXPECT_FALSE(RefreshGoogleAccessToken(CString(L"id"), CString(L"sec"), CString(L"1//t"), access, error));
    // The status is 0 because no response arrived. The trailing space is what remains of "HTTP 0.
    // " followed by an empty reply text.
    EXPECT_EQ(error, L"Google OAuth token request failed with HTTP 0. ");

    // Token endpoints that would carry secrets in the clear are refused without a request.
    SetMailOAuthSetting(CString(L"GoogleTokenEndpoint"), CString(L"http://oauth.example.com/token"));
    EXPECT_FALSE(RefreshGoogleAccessToken(CString(L"id"), CString(L"sec"), CString(L"1//t"), access, error));
    // The sentence differs from the HTTP 0 one above, which tells a refused endpoint apart from a
    // server that did not answer.
    EXPECT_EQ(error, L"Unable to connect to Google OAuth.");
}

TEST(MailOAuthErrors, SentenceTable)
{
    // One reply with the sentence each provider's formatter makes of it. "L" stands in for the
    // caller's label and the status is fixed at 401, so only the reply text decides the wording.
    struct Row
    {
        QByteArray reply;
        const wchar_t* google;
        const wchar_t* microsoft;
    };
    // The cases cover how an error is recognised and how its detail is written. INVALID_GRANT is
    // found in the description alone and in upper case, and with no error field the detail has no
    // "code: " prefix. An unrecognised code gives the plain HTTP sentence with its JSON escapes
    // decoded. Text that is not JSON is trimmed, and JSON with neither field is shown whole.
    const Row rows[] = {
        {"{\"error\":\"unauthorized_client\"}",
         L"L failed because Google rejected the OAuth Client ID or Client secret. HTTP 401. unauthorized_client",
         L"L failed because Microsoft rejected the OAuth Client ID or Client secret. Use the Application (client) ID "
         L"from Microsoft Entra, not a project/object ID. HTTP 401. unauthorized_client"},
        {"{\"error_description\":\"AADSTS70000: INVALID_GRANT in the text\"}",
         L"L failed because the authorization code or refresh token is expired, revoked, already used, or belongs to a "
         L"different Client ID/secret. HTTP 401. AADSTS70000: INVALID_GRANT in the text",
         L"L failed because the authorization code or refresh token is expired, already used, or belongs to a "
         L"different Client ID/secret. Open Microsoft sign-in again and paste the newest redirected URL/code. HTTP "
         L"401. AADSTS70000: INVALID_GRANT in the text"},
        {"{\"error\":\"invalid_scope\",\"error_description\":\"d\"}",
         L"L failed because the Google OAuth app was not granted Gmail mail scope. HTTP 401. invalid_scope: d",
         L"L failed because the Entra app is missing delegated permissions. Add Office 365 Exchange Online "
         L"IMAP.AccessAsUser.All and SMTP.Send for mail, and Microsoft Graph User.Read and Calendars.ReadWrite for "
         L"calendar, then consent again. HTTP 401. invalid_scope: d"},
        {"{\"error\":\"temporarily_unavailable\",\"error_description\":\"caf\\u00e9 \\\"busy\\\"\"}",
         L"L failed with HTTP 401. temporarily_unavailable: café \"busy\"",
         L"L failed with HTTP 401. temporarily_unavailable: café \"busy\""},
        {"  Bad Gateway\r\n", L"L failed with HTTP 401. Bad Gateway", L"L failed with HTTP 401. Bad Gateway"},
        {"{\"unrelated\":1}", L"L failed with HTTP 401. {\"unrelated\":1}",
         L"L failed with HTTP 401. {\"unrelated\":1}"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(FormatGoogleOAuthError(CString(L"L"), 401, row.reply), CString(row.google)) << row.reply.constData();
        EXPECT_EQ(FormatMicrosoftOAuthError(CString(L"L"), 401, row.reply), CString(row.microsoft))
            << row.reply.constData();
    }
}

TEST_F(MailOAuthTest, DeviceCodeSignInWaitsThroughPendingAndSlowDown)
{
    // The device code contains "/" and "+", which have to be escaped in the poll body checked
    // below.
    m_microsoft.Script(kDevicePath, {Reply(200, "{\"device_code\":\"dev/code+1\",\"user_code\":\"ABCD-EFGH\","
                                                "\"verification_uri\":\"https://microsoft.com/devicelogin\","
                                                "\"expires_in\":900,\"interval\":5}")});
    // The three replies are consumed in order: pending keeps the interval, slow_down lengthens it,
    // and the third ends the loop with both tokens.
    m_microsoft.Script(
        kTokenPath, {Reply(400, "{\"error\":\"authorization_pending\",\"error_description\":\"AADSTS70016: pending\"}"),
                     Reply(400, "{\"error\":\"slow_down\"}"),
                     Reply(200, "{\"access_token\":\"eyJ.access\",\"refresh_token\":\"M.refresh\"}")});
    FakeClock clock;
    // A browser that does not open must not end the sign-in, since the user can still go to the
    // address shown in the prompt.
    clock.browserOpens = false;
    CString access, refresh, error;
    ASSERT_TRUE(RunMicrosoftDeviceCodeSignIn(CString(L""), CString(L""), CString(L" me@outlook.com "), CString(L""),
                                             clock.Hooks(), access, refresh, error))
        << error.ToStdString();
    EXPECT_EQ(access, L"eyJ.access");
    EXPECT_EQ(refresh, L"M.refresh");
    // The wait comes before the poll, so the first poll is sent after 5 s. Pending leaves the
    // interval at 5000, and slow_down adds 5 s to it, making the third wait 10000.
    EXPECT_EQ(clock.sleeps, (std::vector<std::uint32_t>{5000, 5000, 10000}));
    EXPECT_EQ(clock.opened, std::vector<CString>{CString(L"https://microsoft.com/devicelogin")});
    ASSERT_EQ(clock.prompts.size(), 1u);
    // Without a "message" field in the device reply, the prompt is put together from the user code
    // and the verification address.
    EXPECT_EQ(clock.prompts[0],
              L"Microsoft sign-in opened.\r\n\r\nEnter this code when Microsoft asks:\r\n\r\n"
              L"ABCD-EFGH\r\n\r\nTavmora will wait here until sign-in finishes.\r\n\r\nIf the browser "
              L"did not open, go to:\r\nhttps://microsoft.com/devicelogin");

    const auto requests = m_microsoft.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].Path(), kDevicePath);
    // The empty client ID and empty scope fall back to the built-in values, and the trimmed
    // address becomes login_hint with "@" escaped.
    EXPECT_EQ(requests[0].body, QByteArray("client_id=") + kBuiltInMicrosoftId + "&scope=" + kMailScopesEncoded
                                    + "&login_hint=me%40outlook.com");
    for (std::size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].Path(), kTokenPath);
        // Polls repeat the same body. The grant type keeps its colons unescaped while the device
        // code is encoded, and an empty client secret is left out instead of being sent as an
        // empty field.
        EXPECT_EQ(requests[i].body, QByteArray("client_id=") + kBuiltInMicrosoftId
                                        + "&grant_type=urn:ietf:params:oauth:grant-type:device_code"
                                          "&device_code=dev%2Fcode%2B1");
    }
}

TEST_F(MailOAuthTest, DeviceCodeSignInLimitsAndErrors)
{
    const wchar_t* const timedOut = L"Microsoft sign-in timed out. Click Microsoft Sign-in and try again.";
    // One device reply and the poll replies that follow it. With expectedPolls at 0 the flow ends
    // at the device request, and firstSleep is then not compared.
    struct Row
    {
        const char* name;
        FakeHttpResponse device;
        std::vector<FakeHttpResponse> polls;
        std::size_t expectedPolls;
        std::uint32_t firstSleep;
        const wchar_t* error;
    };
    // Upper case on purpose: the error code has to be matched without regard to case, or the first
    // poll would end the sign-in.
    const FakeHttpResponse pending = Reply(400, "{\"error\":\"AUTHORIZATION_PENDING\"}");
    // Just the fields, without braces, so that a row can add expires_in or interval before closing
    // the object.
    const QByteArray codes = "\"device_code\":\"d\",\"user_code\":\"U\",\"verification_uri\":\"https://v\"";
    // The deadline is tested before a wait, not after it. With expires_in 12 and 5 s waits, polls
    // go out at 5, 10 and 15 s, because at 10 s the deadline has not passed. With expires_in 10
    // the loop stops at 10 s after two polls. An expiry of 3 s is shorter than the interval, so
    // 900 s is used, and 900 / 5 gives 180 polls.
    const Row rows[] = {
        {"no interval given polls every 5 s, expires_in bounds the wait",
         Reply(200, "{" + codes + ",\"expires_in\":12}"),
         {pending},
         3,
         5000,
         timedOut},
        {"interval 0 polls every 5 s",
         Reply(200, "{" + codes + ",\"expires_in\":10,\"interval\":0}"),
         {pending},
         2,
         5000,
         timedOut},
        {"an expiry shorter than the interval means 900 s",
         Reply(200, "{" + codes + ",\"expires_in\":3,\"interval\":5}"),
         {pending},
         180,
         5000,
         timedOut},
        {"a refused sign-in ends the polling",
         Reply(200, "{" + codes + ",\"interval\":7}"),
         {pending, Reply(400, "{\"error\":\"access_denied\",\"error_description\":\"The user declined.\"}")},
         2,
         7000,
         L"Microsoft device sign-in failed with HTTP 400. access_denied: The user declined."},
        {"success without a refresh token",
         Reply(200, "{" + codes + "}"),
         {Reply(200, "{\"access_token\":\"eyJ\"}")},
         1,
         5000,
         L"Microsoft OAuth did not return a refresh token. Make sure offline_access was approved, then sign in again."},
        {"a device request the service refuses",
         Reply(400, "{\"error\":\"invalid_client\"}"),
         {},
         0,
         0,
         L"Microsoft device sign-in request failed because Microsoft rejected the OAuth Client ID or Client secret. "
         L"Use "
         L"the Application (client) ID from Microsoft Entra, not a project/object ID. HTTP 400. invalid_client"},
        {"a device reply without a user code",
         Reply(200, "{\"device_code\":\"d\",\"verification_uri\":\"https://v\"}"),
         {},
         0,
         0,
         L"Microsoft device sign-in did not return a usable sign-in code."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_microsoft.Script(kDevicePath, {row.device});
        m_microsoft.Script(kTokenPath, row.polls);
        // The server's log runs on across the rows, so a row's own requests start at this index.
        const std::size_t before = m_microsoft.Requests().size();
        // A fresh clock for the row, so its sleeps and prompts hold nothing from the row before.
        FakeClock clock;
        CString access, refresh, error;
        EXPECT_FALSE(RunMicrosoftDeviceCodeSignIn(CString(L"my-app"), CString(L"app-secret"), CString(L""),
                                                  CString(L"scope-a scope-b"), clock.Hooks(), access, refresh, error));
        EXPECT_EQ(error, CString(row.error));
        // The extra one is the device code request that precedes the polls.
        EXPECT_EQ(m_microsoft.Requests().size() - before, row.expectedPolls + 1);
        // Rows that fail at the device request never sleep, and front() on an empty vector is
        // undefined behaviour.
        if (row.expectedPolls > 0) {
            EXPECT_EQ(clock.sleeps.front(), row.firstSleep);
            EXPECT_EQ(clock.prompts.size(), 1u);
            EXPECT_EQ(LastBody(m_microsoft),
                      "client_id=my-app&grant_type=urn:ietf:params:oauth:grant-type:device_code&device_code=d"
                      "&client_secret=app-secret");
        }
        // The client secret goes into the polls but not into the device request, and an empty user
        // address adds no login_hint. The space between the scopes is sent as %20.
        EXPECT_EQ(m_microsoft.Requests()[before].body, QByteArray("client_id=my-app&scope=scope-a%20scope-b"));
    }
}

TEST_F(MailOAuthTest, DeviceCodePromptUsesTheServicesMessage)
{
    // A "message" from the service replaces the assembled instructions, and only the waiting
    // sentence is added after it.
    m_microsoft.Script(kDevicePath, {Reply(200, "{\"device_code\":\"d\",\"user_code\":\"U\",\"verification_uri\":"
                                                "\"https://v\",\"message\":\"To sign in, enter U at https://v.\"}")});
    m_microsoft.Script(kTokenPath, {Reply(200, "{\"access_token\":\"eyJ\",\"refresh_token\":\"r\"}")});
    FakeClock clock;
    CString access, refresh, error;
    ASSERT_TRUE(RunMicrosoftDeviceCodeSignIn(CString(L""), CString(L""), CString(L""), CString(L""), clock.Hooks(),
                                             access, refresh, error));
    ASSERT_EQ(clock.prompts.size(), 1u);
    EXPECT_EQ(clock.prompts[0],
              L"To sign in, enter U at https://v.\r\n\r\nTavmora will wait here until sign-in finishes.");
}

TEST_F(MailOAuthTest, MicrosoftRefreshIsScopedAndReportsFailures)
{
    // This one reply stays in the queue and answers the three successful refreshes that follow.
    m_microsoft.Script(kTokenPath, {Reply(200, "{\"access_token\":\" eyJ.graph \"}")});
    CString access, error;
    // The scope passed in replaces the mail scopes, so one refresh token can be used to ask for a
    // token for a different service.
    ASSERT_TRUE(RefreshMicrosoftAccessToken(CString(L""), CString(L""), CString(L"M.r/1"),
                                            CString(L"https://graph.microsoft.com/Mail.Send"), access, error));
    EXPECT_EQ(access, L"eyJ.graph");
    EXPECT_EQ(LastBody(m_microsoft), QByteArray("client_id=") + kBuiltInMicrosoftId
                                         + "&refresh_token=M.r%2F1&grant_type=refresh_token"
                                           "&scope=https%3A%2F%2Fgraph.microsoft.com%2FMail.Send");

    // The mail variant takes no scope and sends the default mail scopes. A client secret, when
    // there is one, comes last in the body.
    ASSERT_TRUE(
        RefreshMicrosoftMailAccessToken(CString(L"own-app"), CString(L"own-secret"), CString(L"M.r"), access, error));
    EXPECT_EQ(LastBody(m_microsoft), QByteArray("client_id=own-app&refresh_token=M.r&grant_type=refresh_token&scope=")
                                         + kMailScopesEncoded + "&client_secret=own-secret");
    // A scope of only spaces is treated like an empty one and gives the mail scopes. The empty
    // secret adds no field.
    ASSERT_TRUE(
        RefreshMicrosoftAccessToken(CString(L"own-app"), CString(L""), CString(L"M.r"), CString(L" "), access, error));
    EXPECT_EQ(LastBody(m_microsoft),
              QByteArray("client_id=own-app&refresh_token=M.r&grant_type=refresh_token&scope=") + kMailScopesEncoded);

    m_microsoft.Script(kTokenPath, {Reply(400, "{\"error\":\"invalid_grant\",\"error_description\":\"AADSTS700082: The "
                                               "refresh token has expired.\"}")});
    EXPECT_FALSE(RefreshMicrosoftMailAccessToken(CString(L""), CString(L""), CString(L"M.r"), access, error));
    // access still held a token from the calls above, so this shows that the failed refresh
    // cleared it.
    EXPECT_TRUE(access.IsEmpty());
    EXPECT_EQ(error,
              L"Microsoft OAuth token request failed because the authorization code or refresh token is expired, "
              L"already used, or belongs to a different Client ID/secret. Open Microsoft sign-in again and paste "
              L"the newest redirected URL/code. HTTP 400. invalid_grant: AADSTS700082: The refresh token has "
              L"expired.");

    m_microsoft.Script(kTokenPath, {Reply(500, "upstream failure", "text/plain")});
    EXPECT_FALSE(RefreshMicrosoftMailAccessToken(CString(L""), CString(L""), CString(L"M.r"), access, error));
    EXPECT_EQ(error, L"Microsoft OAuth token request failed with HTTP 500. upstream failure");

    // A refresh token of only spaces counts as missing.
    EXPECT_FALSE(RefreshMicrosoftMailAccessToken(CString(L""), CString(L""), CString(L"  "), access, error));
    EXPECT_EQ(
        error,
        L"Microsoft OAuth refresh token is missing. Open Microsoft sign-in and exchange the returned code first.");

    m_microsoft.Stop();
    EXPECT_FALSE(RefreshMicrosoftMailAccessToken(CString(L""), CString(L""), CString(L"M.r"), access, error));
    // Unlike the Google refresh, which reports HTTP 0, the Microsoft side has a sentence of its
    // own for a request that got no response.
    EXPECT_EQ(error, L"Microsoft OAuth request failed before a response was received.");
}

TEST_F(MailOAuthTest, MicrosoftCodeExchangeSendsThePastedCodeAndVerifier)
{
    m_microsoft.Script(kTokenPath, {Reply(200, "{\"access_token\":\"eyJ.a\",\"refresh_token\":\"M.r\"}")});
    // Filled in by hand instead of generated, so that the verifier in the expected body is a known
    // constant.
    OAuthAuthorizationSession session;
    session.state = L"st";
    session.codeVerifier = L"verifier-123";
    CString access, refresh, error;
    // Without "code=" the whole text is the code, even with an "&" in it.
    ASSERT_TRUE(ExchangeMicrosoftAuthorizationCode(CString(L""), CString(L""), CString(L" M.C5_a/b&x "), session,
                                                   access, refresh, error))
        << error.ToStdString();
    EXPECT_EQ(refresh, L"M.r");
    EXPECT_EQ(LastBody(m_microsoft),
              QByteArray("client_id=") + kBuiltInMicrosoftId
                  + "&code=M.C5_a%2Fb%26x&grant_type=authorization_code&redirect_uri=http%3A%2F%2F"
                    "localhost&scope="
                  + kMailScopesEncoded + "&code_verifier=verifier-123");

    const std::size_t sent = m_microsoft.Requests().size();
    // The state matches, so it is the empty code= value that is refused. It counts as nothing
    // pasted and no request is sent.
    EXPECT_FALSE(ExchangeMicrosoftAuthorizationCode(
        CString(L""), CString(L""), CString(L"http://localhost/?code=&state=st"), session, access, refresh, error));
    EXPECT_EQ(error, L"Paste the redirected URL or authorization code into the password/token/code box first.");
    EXPECT_EQ(m_microsoft.Requests().size(), sent);
}

TEST(MailOAuthUrls, AuthorizationUrlsCarryPkceAndState)
{
    // The host ends in a slash, yet the URL expected below has just one before "common", so the
    // join must not double it. The fixture sets this value again in SetUp, so it does not leak
    // into those tests.
    SetMailOAuthSetting(CString(L"MicrosoftIdentityHost"), CString(L"https://login.example.test/"));
    OAuthAuthorizationSession session;
    session.state = L"st/1";
    session.codeVerifier = L"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"; // the example of RFC 7636
    EXPECT_EQ(MakePkceChallenge(session.codeVerifier), L"E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");

    // The "+" in the address has to become %2B, because a bare "+" in a query is commonly read as
    // a space. The URL carries the challenge and not the verifier, which is sent only with the
    // later code exchange.
    EXPECT_EQ(BuildGoogleAuthorizeUrl(CString(L"id.apps.googleusercontent.com"), CString(L" me+x@gmail.com "), session),
              L"https://accounts.google.com/o/oauth2/v2/auth?client_id=id.apps.googleusercontent.com&response_type=code"
              L"&redirect_uri=http%3A%2F%2Flocalhost&scope=https%3A%2F%2Fmail.google.com%2F&access_type=offline"
              L"&prompt=consent&state=st%2F1&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
              L"&code_challenge_method=S256&login_hint=me%2Bx%40gmail.com");
    // With empty arguments the URL uses the built-in client ID and the default mail scopes, and
    // has no login_hint.
    EXPECT_EQ(BuildMicrosoftAuthorizeUrl(CString(L""), CString(L""), session),
              CString(L"https://login.example.test/common/oauth2/v2.0/authorize?client_id=") + kBuiltInMicrosoftId
                  + L"&response_type=code&redirect_uri=http%3A%2F%2Flocalhost&response_mode=query&scope="
                  + kMailScopesEncoded
                  + L"&prompt=select_account&state=st%2F1&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
                    L"&code_challenge_method=S256");

    const OAuthAuthorizationSession a = CreateOAuthAuthorizationSession();
    const OAuthAuthorizationSession b = CreateOAuthAuthorizationSession();
    // State and verifier must be new for each sign-in. A repeated state would let the response of
    // an earlier sign-in pass the check against the latest session.
    EXPECT_NE(a.state, b.state);
    EXPECT_NE(a.codeVerifier, b.codeVerifier);
}

TEST(MailOAuthTokens, TokenTestsCodeExtractionAndUserNames)
{
    // One text with the answer expected from each of the four classifiers.
    struct TokenRow
    {
        const char* text;
        bool googleAccess;
        bool microsoftAccess;
        bool googleRefresh;
        bool pasted;
    };
    // Prefixes match in any letter case and after leading spaces. A text starting with "eyJ"
    // passes as an access token for both providers, so these tests alone cannot tell whose token
    // it is. A bare Microsoft code matches none of the four, and a localhost address counts as a
    // pasted response even without code=.
    const TokenRow tokens[] = {
        {"ya29.a0AfB", true, false, false, false},
        {"  YA29.upper", true, false, false, false},
        {"eyJ0eXAiOiJKV1Qi", true, true, false, false},
        {"EYJ", true, true, false, false},
        {"1//0gLx-refresh", false, false, true, false},
        {"M.C507_BAY.2.U.code", false, false, false, false},
        {"http://localhost/?code=abc", false, false, false, true},
        {"HTTPS://LOCALHOST/callback", false, false, false, true},
        {"state=x&CODE=abc", false, false, false, true},
        {"", false, false, false, false},
    };
    for (const TokenRow& row : tokens) {
        const CString text(row.text);
        EXPECT_EQ(LooksLikeGoogleAccessToken(text), row.googleAccess) << row.text;
        EXPECT_EQ(LooksLikeMicrosoftAccessToken(text), row.microsoftAccess) << row.text;
        EXPECT_EQ(LooksLikeGoogleRefreshToken(text), row.googleRefresh) << row.text;
        EXPECT_EQ(LooksLikePastedAuthorizationResponse(text), row.pasted) << row.text;
    }

    struct CodeRow
    {
        const char* pasted;
        const char* code;
    };
    // With code= present, the value up to the next "&" is taken. Otherwise the whole text is the
    // code, which is why an error redirect comes back unchanged. A bare code is percent-decoded as
    // well.
    const CodeRow codes[] = {
        {"http://localhost/?code=4%2F0Ab%2Bc&scope=x", "4/0Ab+c"},
        {" http://localhost/?state=s&code=abc ", "abc"},
        {"4/0AbC", "4/0AbC"},
        {"4%252F", "4%2F"}, // decoded once, not twice
        {"a&b", "a&b"},
        {"http://localhost/?error=access_denied", "http://localhost/?error=access_denied"},
    };
    for (const CodeRow& row : codes)
        EXPECT_EQ(ExtractAuthorizationCode(CString(row.pasted)), CString(row.code)) << row.pasted;

    // Builds a three-part token around the payload, in base64url without padding as JWTs require.
    // The signature is only the text "sig", so reading the name cannot depend on a valid
    // signature.
    auto jwt = [](const QByteArray& payload) {
        return CString(QStringLiteral("eyJhbGciOiJub25lIn0.%1.sig")
                           .arg(QString::fromLatin1(
                               payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))));
    };
    struct NameRow
    {
        CString token;
        const char* name;
    };
    // preferred_username wins over upn, but an empty one is passed over. The name is trimmed and
    // its escapes are decoded, while a prefix such as "live.com#" is kept. Malformed tokens and
    // payloads without a name field give an empty string, not an error.
    const NameRow names[] = {
        {jwt("{\"preferred_username\":\" me@contoso.com \",\"upn\":\"upn@x\"}"), "me@contoso.com"},
        {jwt("{\"preferred_username\":\"\",\"upn\":\"upn@x\"}"), "upn@x"},
        {jwt("{\"unique_name\":\"live.com#me@outlook.com\"}"), "live.com#me@outlook.com"},
        {jwt("{\"email\":\"j\\u00f6rg@example.com\"}"), "jörg@example.com"},
        {jwt("{\"sub\":\"no name\"}"), ""},
        {CString(L"header.only"), ""},
        {CString(L"a..b"), ""},
        {CString(L"a.!!!not-base64!!!.b"), ""},
        {CString(L""), ""},
    };
    for (const NameRow& row : names)
        EXPECT_EQ(ReadTokenUserName(row.token), CString(row.name)) << row.token.ToStdString();

    // A number written as a string is accepted, so "900" gives 900. A value of another type, or a
    // reply that is not JSON, gives the caller's default.
    EXPECT_EQ(ReadTokenReplyInt("{\"expires_in\":\"900\",\"interval\":5}", "expires_in", 1), 900);
    EXPECT_EQ(ReadTokenReplyInt("{\"interval\":true}", "interval", 5), 5);
    EXPECT_EQ(ReadTokenReplyInt("not json", "interval", 5), 5);
    // The first match anywhere in the text no longer counts: only the object's own field.
    EXPECT_EQ(
        ReadTokenReplyString("{\"nested\":{\"access_token\":\"inner\"},\"access_token\":\"outer\"}", "access_token"),
        L"outer");
}
