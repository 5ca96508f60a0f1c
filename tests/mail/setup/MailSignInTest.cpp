/*
 * Runs the Google and Microsoft mail sign-ins against local fake servers and looks at the tokens,
 * messages and requests that result. The fixture starts both servers and points the OAuth settings
 * at them, so this has to happen before a sign-in is run. Google's flow gets its authorization URL
 * through the desktop hook, and FakeBrowser answers it over real HTTP from a second thread while
 * the sign-in waits. Microsoft's flow needs no browser thread, because its device code and tokens
 * come straight from the fake server. The first test also carries the token on into account
 * storage.
 */
#include "mail/accounts/MailSignIn.h"

#include "mail/backend/MailAccount.h"
#include "mail/backend/MailOAuthSettings.h"
#include "platform/Sqlite.h"
#include "platform/http/HttpClient.h"
#include "support/FakeHttpServer.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QtCore/QUrlQuery>

#include <csignal>
#include <thread>

namespace {

// Lets the server handlers below give a whole reply in one expression; fields other than status
// and body keep their defaults.
FakeHttpResponse Json(int status, const QByteArray& body)
{
    FakeHttpResponse response;
    response.status = status;
    response.body = body;
    return response;
}

// Puts the status in front of the body, so a test can tell how the listener answered from a prefix
// such as "400 " or "200 ". The trailing space keeps the prefix from matching a longer number.
QByteArray Get(const QString& url)
{
    HttpRequest request;
    request.url = CString(url);
    // Both limits are finite so that a listener that never answers cannot hang the browser thread,
    // and with it the join in the test.
    request.connectTimeoutMs = 5000;
    request.totalTimeoutMs = 10000;
    HttpResponse response;
    SendHttpRequest(request, response);
    return QByteArray::number(response.status) + " " + response.body;
}

// A browser that signs the user in: it reads the authorization URL it was
// handed and calls the redirect address back from its own thread, first
// with a forged state, then as the provider would.
struct FakeBrowser
{
    QUrl opened;
    // Both replies are written on the browser thread, so they may be read only after that thread
    // has been joined.
    QByteArray forgedReply;
    QByteArray realReply;
    std::thread thread;
    // Set this before the sign-in starts. When it is not empty, the second redirect carries it as
    // the error parameter in place of a code.
    QString errorParameter;

    // The returned hook captures this object's address, so the FakeBrowser must stay in place and
    // outlive the sign-in that uses the hook.
    DesktopServices Desktop()
    {
        DesktopServices desktop;
        desktop.openUrl = [this](const QUrl& url) {
            opened = url;
            const QUrlQuery query(url);
            // The address is percent-encoded inside the query and has to be fully decoded before
            // it can be used as a URL of its own.
            const QString redirect = query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
            const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
            const QString error = errorParameter;
            // The requests run on another thread so that openUrl can return at once; made here,
            // they would hold up the very caller that has to answer them. The strings are captured
            // by value because the locals are gone by then. One object serves one sign-in, since
            // assigning to a thread that is still joinable ends the process.
            thread = std::thread([this, redirect, state, error]() {
                // This goes first, so a listener that took any code it was handed, or stopped
                // listening after a bad request, would fail the test.
                forgedReply = Get(redirect + QStringLiteral("?code=stolen&state=forged"));
                // The slash in the code is sent as %2F, so the listener has to decode it:
                // 4%2F0Adeu-code must reach the token request as 4/0Adeu-code.
                const QString tail = error.isEmpty() ? QStringLiteral("code=4%2F0Adeu-code") : "error=" + error;
                // The state was decoded when it was read, so it is encoded again to come back
                // exactly as it was issued.
                realReply = Get(redirect + "?state=" + QUrl::toPercentEncoding(state) + "&" + tail);
            });
            return true;
        };
        return desktop;
    }
    ~FakeBrowser()
    {
        // Destroying a joinable std::thread ends the process, so a test that leaves early on a
        // failed assertion still needs this join. It is skipped when the browser was never opened
        // or the test has already joined.
        if (thread.joinable())
            thread.join();
    }
};

class MailSignInTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Writing to a socket whose peer has closed raises SIGPIPE, which would by default kill
        // the whole test process.
        std::signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(m_google.Start());
        ASSERT_TRUE(m_microsoft.Start());
        // The base addresses are read only once the servers are running. Google's setting is a
        // complete endpoint, while Microsoft's is just the host.
        SetMailOAuthSetting(CString(L"GoogleTokenEndpoint"), CString(m_google.BaseUrl() + QStringLiteral("/token")));
        SetMailOAuthSetting(CString(L"MicrosoftIdentityHost"), CString(m_microsoft.BaseUrl()));
    }

    // Every path gets the same tokens, so the tests tell a correct exchange from a wrong one by
    // the recorded requests, not by the reply.
    FakeHttpServer m_google{[](const FakeHttpRequest&) {
        return Json(200, "{\"access_token\":\"ya29.access\",\"refresh_token\":\"1//0g-refresh-token\"}");
    }};
    // A path ending in /devicecode starts the flow and anything else is granted tokens at once.
    // The interval of 1 keeps the wait between polls short.
    FakeHttpServer m_microsoft{[](const FakeHttpRequest& request) {
        if (request.Path().endsWith("/devicecode"))
            return Json(200, "{\"device_code\":\"dev-1\",\"user_code\":\"WXYZ-1234\",\"verification_uri\":"
                             "\"https://microsoft.com/devicelogin\",\"expires_in\":900,\"interval\":1}");
        return Json(200, "{\"access_token\":\"eyVqpOsfThAhe94oPb2.eyJwcmVmZXJyZWRfdXNlcm5hbWUiOiJtZUBvdXRsb29rLmN"
                         "vbSJ9.\",\"refresh_token\":\"M.C507-refresh\"}");
    }};
};

} // namespace

TEST_F(MailSignInTest, GoogleBrowserSignInReturnsThroughTheLoopbackListener)
{
    // The browser, the flag and the status list are declared before the hooks that point to them
    // and live until the call has returned.
    FakeBrowser browser;
    std::atomic<bool> cancel{false};
    std::vector<CString> statuses;
    MailSignInHooks hooks;
    hooks.desktop = browser.Desktop();
    hooks.cancel = &cancel;
    hooks.showStatus = [&](const CString& s) { statuses.push_back(s); };
    hooks.browserTimeoutMs = 20000;
    CString access, refresh, error;
    ASSERT_TRUE(RunGoogleBrowserSignIn(GetGoogleOAuthClientId(), GetGoogleOAuthClientSecret(), CString(L"me@gmail.com"),
                                       hooks, access, refresh, error))
        << error.ToStdString();
    // After the join both replies are complete and can be read from this thread. The destructor
    // then finds nothing left to join.
    browser.thread.join();
    EXPECT_EQ(refresh, L"1//0g-refresh-token");
    EXPECT_EQ(access, L"ya29.access");
    ASSERT_FALSE(statuses.empty());

    // The browser was sent to the provider with PKCE, a state and our port.
    const QUrlQuery query(browser.opened);
    const QString redirect = query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
    EXPECT_TRUE(redirect.startsWith(QStringLiteral("http://127.0.0.1:"))) << redirect.toStdString();
    EXPECT_EQ(query.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
    // Only a minimum length is required, as the value differs from one sign-in to the next.
    EXPECT_GE(query.queryItemValue(QStringLiteral("state")).size(), 16);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("login_hint"), QUrl::FullyDecoded), QStringLiteral("me@gmail.com"));

    // The forged state was turned away; the real redirect was taken.
    EXPECT_TRUE(browser.forgedReply.startsWith("400 ")) << browser.forgedReply.toStdString();
    EXPECT_TRUE(browser.realReply.startsWith("200 ")) << browser.realReply.toStdString();

    // Only the real code was exchanged, with the same redirect and the verifier.
    const auto requests = m_google.Requests();
    // One request proves that the forged redirect never led to an exchange; it also guards the
    // index below.
    ASSERT_EQ(requests.size(), 1u);
    const QUrlQuery form(QString::fromLatin1(requests[0].body));
    EXPECT_EQ(form.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded), QStringLiteral("4/0Adeu-code"));
    // OAuth providers refuse an exchange whose redirect address differs from the one in the
    // authorization request, port included.
    EXPECT_EQ(form.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded), redirect);
    // 43 characters is the shortest verifier that PKCE allows.
    EXPECT_EQ(form.queryItemValue(QStringLiteral("code_verifier")).size(), 43);

    // The token goes into the account's password and is stored sealed.
    MailAccount account;
    account.displayName = L"Gmail";
    account.emailAddress = L"me@gmail.com";
    account.userName = L"me@gmail.com";
    account.incomingServer = L"imap.gmail.com";
    account.outgoingServer = L"smtp.gmail.com";
    account.useOAuth = true;
    account.password = refresh;
    CString saveError;
    ASSERT_TRUE(SaveMailAccount(account, saveError)) << saveError.ToStdString();
    // The row is read straight from the database, so the test sees the column as it was stored.
    CSqliteDatabase db;
    ASSERT_TRUE(OpenSettingsDatabase(db, saveError));
    CSqliteStatement select = db.Prepare("SELECT encrypted_password FROM email_accounts;", saveError);
    ASSERT_TRUE(select.IsValid());
    std::vector<CString> stored;
    ASSERT_TRUE(select.ReadRows(stored, saveError, [](const CSqliteStatement& row) { return row.ColumnText(0); }));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_FALSE(stored[0].IsEmpty());
    // The plain token contains the word "refresh", so finding it here would mean that the token
    // was stored readable.
    EXPECT_FALSE(stored[0].q().contains(QStringLiteral("refresh")));
    EXPECT_EQ(UnprotectMailSecret(stored[0]), refresh);
}

TEST_F(MailSignInTest, GoogleSignInEndsOnProviderErrorCancelAndUnopenedBrowser)
{
    {
        FakeBrowser browser;
        browser.errorParameter = QStringLiteral("access_denied");
        MailSignInHooks hooks;
        hooks.desktop = browser.Desktop();
        hooks.browserTimeoutMs = 20000;
        CString access, refresh, error;
        EXPECT_FALSE(RunGoogleBrowserSignIn(GetGoogleOAuthClientId(), GetGoogleOAuthClientSecret(), CString(), hooks,
                                            access, refresh, error));
        EXPECT_EQ(error, L"The sign-in was not completed: access_denied.");
    }
    {
        MailSignInHooks hooks;
        // The other hooks stay at their defaults, so the sign-in also has to cope without a status
        // callback or a cancel flag.
        hooks.desktop.openUrl = [](const QUrl&) { return false; };
        CString access, refresh, error;
        EXPECT_FALSE(RunGoogleBrowserSignIn(GetGoogleOAuthClientId(), GetGoogleOAuthClientSecret(), CString(), hooks,
                                            access, refresh, error));
        EXPECT_EQ(error, L"Unable to open Google sign-in in your browser.");
    }
    {
        std::atomic<bool> cancel{false};
        MailSignInHooks hooks;
        hooks.cancel = &cancel;
        // The flag is set before the hook reports success, and nobody calls the redirect address,
        // so the cancel flag is what has to end the wait.
        hooks.desktop.openUrl = [&](const QUrl&) {
            cancel = true; // the user gives up at once
            return true;
        };
        CString access, refresh, error;
        EXPECT_FALSE(RunGoogleBrowserSignIn(GetGoogleOAuthClientId(), GetGoogleOAuthClientSecret(), CString(), hooks,
                                            access, refresh, error));
        EXPECT_EQ(error, L"The sign-in was canceled.");
    }
    // Counted over all three cases: none of them obtained a code, so none may have asked for a
    // token.
    EXPECT_TRUE(m_google.Requests().empty());
}

TEST_F(MailSignInTest, MicrosoftDeviceFlowShowsTheCodeAndCompletes)
{
    std::vector<CString> statuses;
    std::vector<QUrl> opened;
    MailSignInHooks hooks;
    hooks.desktop.openUrl = [&](const QUrl& url) {
        opened.push_back(url);
        return true;
    };
    hooks.showStatus = [&](const CString& s) { statuses.push_back(s); };
    const MicrosoftSignInResult result =
        RunMicrosoftAccountSignIn(GetMicrosoftOAuthClientId(), CString(L"me@outlook.com"), hooks);
    ASSERT_TRUE(result.ok) << result.error.ToStdString();
    EXPECT_EQ(result.refreshToken, L"M.C507-refresh");
    EXPECT_EQ(result.userName, L"me@outlook.com");
    EXPECT_EQ(result.message,
              L"Microsoft sign-in succeeded. This account can now use Microsoft mail and Microsoft Calendar.");
    // The code is announced once and the page opened once, however often the flow polls for the
    // token.
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_TRUE(statuses[0].q().contains(QStringLiteral("WXYZ-1234")));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].toString(), QStringLiteral("https://microsoft.com/devicelogin"));
}

TEST_F(MailSignInTest, MicrosoftCalendarConsentFailureKeepsTheMailToken)
{
    // This replaces the fixture's handler. Mail consent succeeds, while both the calendar's device
    // flow and any use of the refresh token are refused.
    m_microsoft.SetHandler([](const FakeHttpRequest& request) {
        if (request.Path().endsWith("/devicecode")) {
            // The second flow (calendar) cannot start.
            if (request.body.contains("Calendars"))
                return Json(400, "{\"error\":\"invalid_scope\",\"error_description\":\"no calendar\"}");
            return Json(200, "{\"device_code\":\"dev-1\",\"user_code\":\"WXYZ-1234\",\"verification_uri\":"
                             "\"https://microsoft.com/devicelogin\",\"expires_in\":900,\"interval\":1}");
        }
        // This has to be tested before the final return, which would otherwise grant tokens for
        // the refresh request as well.
        if (request.body.contains("grant_type=refresh_token"))
            return Json(400, "{\"error\":\"invalid_grant\"}");
        return Json(200, "{\"access_token\":\"x.y.z\",\"refresh_token\":\"M.mail-only\"}");
    });
    MailSignInHooks hooks;
    hooks.desktop.openUrl = [](const QUrl&) { return true; };
    const MicrosoftSignInResult result = RunMicrosoftAccountSignIn(GetMicrosoftOAuthClientId(), CString(), hooks);
    // The result is still a success: the mail token is kept, and the missing calendar consent
    // shows only in the message.
    ASSERT_TRUE(result.ok) << result.error.ToStdString();
    EXPECT_EQ(result.refreshToken, L"M.mail-only");
    EXPECT_TRUE(result.message.q().startsWith(
        QStringLiteral("Microsoft mail sign-in succeeded, but calendar consent is not complete yet.")));
}
