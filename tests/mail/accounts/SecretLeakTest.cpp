/*
 * Plants recognisable strings as passwords, tokens, an authorization code and a verifier, makes
 * the OAuth calls fail and then searches everything they left behind. Two accounts are saved
 * first, so that stored credentials are part of the search. A local HTTP server gives error
 * replies in the first round and is stopped before the second, which covers failures with and
 * without an answer. The error sentences are collected and written to the journal before the files
 * under the test root are read, so the journal is searched with those sentences in it.
 */
#include "core/Journal.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MailOAuth.h"
#include "mail/backend/MailOAuthSettings.h"
#include "support/FakeHttpServer.h"
#include "support/TestEnvironment.h"

#include <QtCore/QDirIterator>
#include <gtest/gtest.h>

#include <csignal>

// Whatever fails, no password, token, code or client secret may reach an
// error sentence, the journal or any file other than in sealed form.
TEST(SecretLeak, NoSecretInErrorsJournalOrFiles)
{
    // Writing to a socket whose other end has closed raises SIGPIPE, which ends the process by
    // default. When it is ignored, the write returns an error that the code can report.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<CString> secrets = {
        CString(L"PW-Leak-7f3a"),    CString(L"OUT-Leak-9c1e"),  CString(L"CS-Leak-2b8d"),
        CString(L"1//RT-Leak-5e6f"), CString(L"CODE-Leak-3d4c"), CString(L"VERIFIER-Leak-0a1b"),
    };
    const CString& password = secrets[0];
    const CString& outgoingPassword = secrets[1];
    const CString& clientSecret = secrets[2];
    const CString& refreshToken = secrets[3];
    const CString& code = secrets[4];

    MailAccount plain;
    plain.displayName = L"Plain";
    plain.emailAddress = L"me@example.com";
    plain.password = password;
    plain.outgoingUseReceiveCredentials = false;
    plain.outgoingPassword = outgoingPassword;
    MailAccount microsoft;
    microsoft.displayName = L"Microsoft";
    microsoft.emailAddress = L"me@outlook.com";
    microsoft.useOAuth = true;
    microsoft.password = refreshToken;
    std::vector<CString> errors;
    CString error;
    ASSERT_TRUE(SaveMailAccount(plain, error)) << error.ToStdString();
    ASSERT_TRUE(SaveMailAccount(microsoft, error)) << error.ToStdString();

    // Declared before the server because the handler keeps a reference to it: locals are destroyed
    // in reverse order, so the counter outlives the handler.
    int call = 0;
    FakeHttpServer server([&call](const FakeHttpRequest&) {
        FakeHttpResponse response;
        static const QByteArray replies[] = {
            "{\"error\":\"invalid_grant\",\"error_description\":\"Bad grant.\"}",
            "<html>oops</html>",
            "{\"error\":\"invalid_client\"}",
        };
        // Status and body rotate together: the first call gets 400 with the first reply, the
        // second 450 with the HTML page, the third 500 with the last reply, the fourth 400 again.
        // The counter is raised only in the next statement, so both use the same value.
        response.status = 400 + (call % 3) * 50;
        response.body = replies[call++ % 3];
        return response;
    });
    ASSERT_TRUE(server.Start());
    SetMailOAuthSetting(CString(L"GoogleTokenEndpoint"), CString(server.BaseUrl() + QStringLiteral("/token")));
    SetMailOAuthSetting(CString(L"MicrosoftIdentityHost"), CString(server.BaseUrl()));

    OAuthAuthorizationSession session;
    session.state = L"s";
    session.codeVerifier = secrets[5];
    MicrosoftDeviceCodeHooks hooks;
    // The clock stands still and the sleep returns at once, so waiting in the device sign-in costs
    // no real time.
    hooks.nowMs = []() { return std::uint64_t{0}; };
    hooks.sleepMs = [](std::uint32_t) {};
    hooks.openBrowser = [](const CString&) { return true; };
    hooks.showPrompt = [](const CString&) {};
    for (int round = 0; round < 2; ++round) {
        CString access, refresh;
        RefreshGoogleAccessToken(CString(L"id"), clientSecret, refreshToken, access, error);
        errors.push_back(error);
        ExchangeGoogleAuthorizationCode(CString(L"id"), clientSecret, CString(L"http://localhost/?code=") + code,
                                        session, access, refresh, error);
        errors.push_back(error);
        RefreshMicrosoftMailAccessToken(CString(L""), clientSecret, refreshToken, access, error);
        errors.push_back(error);
        ExchangeMicrosoftAuthorizationCode(CString(L""), clientSecret, code, session, access, refresh, error);
        errors.push_back(error);
        RunMicrosoftDeviceCodeSignIn(CString(L""), clientSecret, CString(L""), CString(L""), hooks, access, refresh,
                                     error);
        errors.push_back(error);
        if (round == 0)
            server.Stop(); // the second round fails without any answer
    }
    for (const CString& e : errors) {
        // An empty sentence would pass the search below without proving anything.
        EXPECT_FALSE(e.IsEmpty());
        WriteJournalError(CString(L"OAuth"), e); // as the callers do
    }

    std::vector<MailAccount> loaded;
    ASSERT_TRUE(LoadMailAccounts(loaded, error));
    ASSERT_EQ(loaded.size(), 2u); // the secrets are still there, sealed

    // Without QDir::Hidden the iterator would pass over hidden files, and a secret in one of them
    // would go unnoticed.
    QDirIterator files(TestFolders::Root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    int scanned = 0;
    while (files.hasNext()) {
        const QString path = files.next();
        const QByteArray bytes = ReadFileBytes(path);
        ++scanned;
        for (const CString& secret : secrets) {
            // Text written as raw UTF-16 would not match the UTF-8 search, so its bytes are looked
            // for as well. A code unit takes two bytes: a secret of 12 characters gives 24.
            const QByteArray utf16(reinterpret_cast<const char*>(secret.q().utf16()), secret.GetLength() * 2);
            EXPECT_FALSE(bytes.contains(secret.ToUtf8())) << secret.ToStdString() << " in " << path.toStdString();
            EXPECT_FALSE(bytes.contains(utf16)) << secret.ToStdString() << " (UTF-16) in " << path.toStdString();
        }
    }
    EXPECT_GE(scanned, 3); // database, journal, settings, key
    for (const CString& e : errors)
        for (const CString& secret : secrets)
            EXPECT_EQ(e.Find(secret), -1) << e.ToStdString();
}
