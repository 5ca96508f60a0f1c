/*
 * Sends mail through the Microsoft Graph path to a local HTTPS server and judges it by the
 * requests that arrive and the exact log text. The fixture sets both the sign-in host and the
 * Graph host to that server and gives the services its certificate authority. GraphSendMail then
 * makes two requests in order: the refresh token is traded for an access token, and the JSON is
 * posted with that token. Tests change the status, the body or the whole handler to make one of
 * the two steps fail. The two tests without the fixture pin the JSON text by itself, with no
 * server.
 */
#include "mail/backend/GraphMail.h"
#include "mail/backend/MailMime.h"
#include "mail/backend/MailOAuthSettings.h"
#include "mail/backend/MailTransport.h"

#include "support/FakeHttpServer.h"
#include "support/TestCertificates.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>

namespace {

// Goes into the fake's token answer between JSON quotes as it stands, so it must hold no character
// that JSON has to escape.
const char kAccessToken[] = "eyJ0eXAiOiJKV1QiLCJhbGciOiJub25lIn0.graph-access-token.x";
// Made of letters, digits, dots, hyphens and an underscore, which form encoding leaves alone, so a
// test can find it unchanged in the body of the token request.
const wchar_t kRefreshToken[] = L"M.R3_BAY.stored-refresh-token";

// One HTTPS fake plays both the Microsoft identity platform and Graph.
class GraphSendMailTest : public ::testing::Test
{
protected:
    // The server starts with the certificates just made, and its base URL is read only once it has
    // started. A failed ASSERT here makes GoogleTest skip the test body, so no test runs half set
    // up.
    void SetUp() override
    {
        ASSERT_TRUE(TestCertificates::Create(TestFolders::Root(), certs));
        services.trustedCaFile = certs.caFile;
        ASSERT_TRUE(server.Start(certs.certFile, certs.keyFile));
        SetMailOAuthSetting(L"MicrosoftIdentityHost", CString(server.BaseUrl()));
        SetMailOAuthSetting(L"MicrosoftGraphHost", CString(server.BaseUrl()));
        settings.host = L"smtp.office365.com";
        settings.userName = L"someone@example.test";
        settings.useOAuth = true;
    }

    // A path that ends in /token gets a token; every other path gets graphStatus and graphBody.
    // Both are read when the request comes in, so a test may set them after SetUp.
    FakeHttpResponse Serve(const FakeHttpRequest& request)
    {
        FakeHttpResponse r;
        if (request.Path().endsWith("/token")) {
            // The raw string ends with the opening quote of the access_token value; the token, the
            // closing quote and the brace are added after it.
            r.body = QByteArray(R"({"token_type":"Bearer","expires_in":3600,"access_token":")") + kAccessToken + "\"}";
            return r;
        }
        r.status = graphStatus;
        r.body = graphBody;
        return r;
    }

    // Counts only the exact sendMail path. A request to a wrong path would not show up here, so
    // tests that must rule one out also check the size of server.Requests().
    std::vector<FakeHttpRequest> GraphRequests() const
    {
        std::vector<FakeHttpRequest> out;
        for (const auto& r : server.Requests())
            if (r.Path() == "/v1.0/me/sendMail")
                out.push_back(r);
        return out;
    }

    // One recipient has a display name and one is a bare address, so a send covers both forms; the
    // body is a whole HTML document, not a fragment.
    static OutgoingMailMessage Message()
    {
        OutgoingMailMessage m;
        m.from = L"someone@example.test";
        m.to = L"Ann <ann@example.test>; bob@example.test";
        m.subject = L"Hello";
        m.body = L"<html><head><meta charset=\"utf-8\"></head><body>Hi</body></html>";
        return m;
    }

    TestCertificates certs;
    int graphStatus = 202;
    QByteArray graphBody;
    // Declared after graphStatus and graphBody, which its handler reads through this: members are
    // destroyed in reverse order, so the server goes before the values it answers with.
    FakeHttpServer server{[this](const FakeHttpRequest& r) { return Serve(r); }};
    SmtpConnectionSettings settings;
    // The real clients, trusting the fake's authority.
    MailServices services;
};

TEST(GraphJsonTest, EscapesEveryByteTheWayTheServiceReadsIt)
{
    struct Row
    {
        const char* name;
        CString text;
        QByteArray expected;
    };
    const Row rows[] = {
        {"quote and tab", CString(L"Say \"hi\"\tnow"), QByteArray(R"(Say \"hi\"\tnow)")},
        {"backslash and line ends", CString(L"a\\b\r\nc"), QByteArray(R"(a\\b\r\nc)")},
        {"backspace and form feed", CString(L"\b\f"), QByteArray(R"(\b\f)")},
        {"other control characters", CString(QString(QChar(1)) + QChar(0x1f)), QByteArray(R"(\u0001\u001f)")},
        {"non-ASCII stays UTF-8", CString(L"Grüße €"),
         QByteArray("Gr\xc3\xbc\xc3\x9f"
                    "e \xe2\x82\xac")},
        {"slash and DEL stay", CString(L"a/b\x7f"), QByteArray("a/b\x7f")},
    };
    for (const Row& row : rows)
        EXPECT_EQ(GraphJsonEscape(row.text), row.expected) << row.name;
}

TEST(GraphJsonTest, BuildsTheDocumentWithOnlyTheRecipientArraysThatHaveEntries)
{
    // A recipient without a display name gets no "name" key at all, and the empty Cc and Bcc lists
    // leave no empty arrays behind. The comma separates recipients here; the fixture's message
    // uses a semicolon.
    EXPECT_EQ(BuildGraphSendMailJson(L"S \"q\"\t", L"<p>x</p>", L"Ann <ann@example.test>, bob@example.test", L"", L""),
              QByteArray(R"({"message":{"subject":"S \"q\"\t","body":{"contentType":"HTML","content":"<p>x</p>"},)"
                         R"("toRecipients":[{"emailAddress":{"address":"ann@example.test","name":"Ann"}},)"
                         R"({"emailAddress":{"address":"bob@example.test"}}]},"saveToSentItems":true})"));
    // The Cc text is a lone separator, which must count as no recipient. The quotes inside the Bcc
    // name belong to the name and come out escaped; the check stops after the Z, so it does not
    // fix how the name ends.
    const QByteArray bccOnly = BuildGraphSendMailJson(L"s", L"h", L"", L" ; ", L"Zed \"Z\" <z@example.test>");
    EXPECT_TRUE(bccOnly.contains(R"("bccRecipients":[{"emailAddress":{"address":"z@example.test","name":"Zed \"Z)"))
        << bccOnly.toStdString();
    EXPECT_FALSE(bccOnly.contains("\"toRecipients\""));
    EXPECT_FALSE(bccOnly.contains("\"ccRecipients\""));
    // fromJson returns a null document on a parse error, so this covers the syntax of the whole
    // text, beyond the pieces looked for above.
    EXPECT_FALSE(QJsonDocument::fromJson(bccOnly).isNull());
}

TEST_F(GraphSendMailTest, SendsTheJsonWithTheGraphTokenAndSucceedsOn202)
{
    OutgoingMailMessage message = Message();
    message.subject = L"Quote \" tab \t bell \x07 and Grüße";
    message.bcc = L"hidden@example.test";
    CString log;
    ASSERT_TRUE(GraphSendMail(settings, kRefreshToken, message, log, services)) << log.ToStdString();
    EXPECT_EQ(log, CString(L"Microsoft Graph send succeeded.\r\n"));

    const auto requests = server.Requests();
    // One token request and one send: a retry or an extra call would raise the count.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].body.contains("refresh_token=M.R3_BAY.stored-refresh-token"));
    EXPECT_TRUE(requests[0].body.contains("Mail.Send"));
    const auto graph = GraphRequests();
    ASSERT_EQ(graph.size(), 1u);
    EXPECT_EQ(graph[0].method, QByteArray("POST"));
    EXPECT_EQ(graph[0].Header("Authorization"), QByteArray("Bearer ") + kAccessToken);
    EXPECT_EQ(graph[0].Header("Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(graph[0].Header("User-Agent"), QByteArray("TavmoraOrganizer/1.0"));
    // The expected body comes from the same builder, so this shows that each field reaches it and
    // that the HTML passes through PrepareOutgoingHtml first. The literal prefix below checks the
    // bytes without the builder's help.
    EXPECT_EQ(graph[0].body,
              BuildGraphSendMailJson(message.subject, PrepareOutgoingHtml(message.body), message.to, L"", message.bcc));
    EXPECT_TRUE(
        graph[0].body.startsWith("{\"message\":{\"subject\":\"Quote \\\" tab \\t bell \\u0007 and Gr\xc3\xbc\xc3\x9f"
                                 "e\""))
        << graph[0].body.toStdString();
}

// The log must keep the server's error document word for word after the status line, since that is
// where the reason for the refusal stands.
TEST_F(GraphSendMailTest, AnotherStatusLogsItAndTheErrorDocument)
{
    graphStatus = 400;
    graphBody = R"({"error":{"code":"ErrorInvalidRecipients","message":"At least one recipient is not valid."}})";
    CString log;
    EXPECT_FALSE(GraphSendMail(settings, kRefreshToken, Message(), log, services));
    EXPECT_EQ(log, CString(L"Microsoft Graph send failed. HTTP 400.\r\n") + CString::FromUtf8(graphBody) + L"\r\n");
}

// The single request is the token refresh: the attachment is turned down after it and before the
// send. The attachment's path is never opened for this, so it need not exist.
TEST_F(GraphSendMailTest, AMessageWithAnAttachmentRefreshesButSendsNoRequest)
{
    OutgoingMailMessage message = Message();
    message.attachments.push_back({L"/tmp/does-not-matter.pdf", L"a.pdf", L""});
    CString log;
    EXPECT_FALSE(GraphSendMail(settings, kRefreshToken, message, log, services));
    EXPECT_EQ(log, CString(L"Microsoft Graph send fallback does not support attachments yet.\r\n"));
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_TRUE(GraphRequests().empty());
}

TEST_F(GraphSendMailTest, AFailedRefreshLogsBothLinesAndSendsNothing)
{
    // Replaces the handler for every path, so a send that went ahead in spite of the failed
    // refresh would still be recorded and fail the last check.
    server.SetHandler([](const FakeHttpRequest&) {
        FakeHttpResponse r;
        r.status = 400;
        r.body = R"({"error":"invalid_grant","error_description":"AADSTS70000: consent missing"})";
        return r;
    });
    CString log;
    EXPECT_FALSE(GraphSendMail(settings, kRefreshToken, Message(), log, services));
    EXPECT_TRUE(log.q().startsWith(QStringLiteral("Microsoft Graph OAuth refresh failed: "))) << log.ToStdString();
    EXPECT_TRUE(log.q().endsWith(QStringLiteral(
        "\r\nOpen Microsoft Sign-in again so Tavmora can request Microsoft Graph Mail.Send permission.\r\n")));
    EXPECT_FALSE(log.q().contains(QStringLiteral("stored-refresh-token")));
    EXPECT_TRUE(GraphRequests().empty());
}

TEST_F(GraphSendMailTest, OnlyTheAuthorityOfTheServicesIsTrusted)
{
    TestCertificates other;
    // Made in a folder of its own, apart from the files the running server uses.
    ASSERT_TRUE(TestCertificates::Create(TestFolders::Root() + QStringLiteral("/other-ca"), other));
    MailServices wrongAuthority;
    wrongAuthority.trustedCaFile = other.caFile;
    MailServices systemAuthorities;
    for (const MailServices* untrusted : {&wrongAuthority, &systemAuthorities}) {
        CString log;
        EXPECT_FALSE(GraphSendMail(settings, kRefreshToken, Message(), log, *untrusted));
        EXPECT_TRUE(log.q().startsWith(QStringLiteral("Microsoft Graph OAuth refresh failed: "))) << log.ToStdString();

        std::uint32_t status = 0;
        QByteArray response;
        CString error;
        // Called directly because GraphSendMail stops at the failed refresh and would never try
        // the second connection.
        EXPECT_FALSE(PostGraphSendMail(CString(kAccessToken), "{}", status, response, error, untrusted->trustedCaFile));
        EXPECT_EQ(error, CString(L"Microsoft Graph send request failed before a response was received."));
    }
    // The handshake fails on the client's side, so no request, and with it no token, gets as far
    // as the server.
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(GraphSendMailTest, TheTokenNeverGoesToAPlainHttpHostOffLoopback)
{
    SetMailOAuthSetting(L"MicrosoftGraphHost", L"http://graph.example.test");
    std::uint32_t status = 0;
    QByteArray response;
    CString error;
    // The error differs from the one for a failed handshake above: the plain HTTP host is turned
    // down at the connecting step.
    EXPECT_FALSE(PostGraphSendMail(CString(kAccessToken), "{}", status, response, error, services.trustedCaFile));
    EXPECT_EQ(error, CString(L"Unable to connect to Microsoft Graph."));
    // An empty setting stands for the public Graph address, not for an empty host.
    SetMailOAuthSetting(L"MicrosoftGraphHost", L"");
    EXPECT_EQ(GetMicrosoftGraphBaseUrl(), CString(L"https://graph.microsoft.com"));
}

} // namespace
