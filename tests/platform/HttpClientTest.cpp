/*
 * Runs the HTTP client against a local fake server in the same process and checks what reaches the
 * server and what the caller gets back. Covered are certificates, time-outs, refused addresses,
 * size limits, threads and connection reuse; the URL encoding helpers are tested at the end. The
 * tests start a server, fill in a request, send it with SendHttpRequest and then compare the reply
 * or the exact error sentence. Certificate files, environment variables and settings are
 * process-wide or on disk, so their order within a test matters.
 */
#include "platform/http/HttpClient.h"
#include "platform/http/UrlEncoding.h"

#include "platform/SettingsFile.h"
#include "support/FakeHttpServer.h"
#include "support/TestCertificates.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

namespace {

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnvironment
{
public:
    // Keeps the pointer to the name and not a copy, so the name must outlive the object; the tests
    // pass literals.
    ScopedEnvironment(const char* name, const QString& value) : m_name(name)
    {
        // The old value is copied because setenv may replace the memory getenv points to.
        if (const char* old = std::getenv(name))
            m_old = QByteArray(old);
        ::setenv(name, QFile::encodeName(value).constData(), 1);
    }
    ~ScopedEnvironment()
    {
        // Null means the variable did not exist. One that was set to an empty text gives an empty
        // but non-null array and is restored as empty, not removed.
        if (m_old.isNull())
            ::unsetenv(m_name);
        else
            ::setenv(m_name, m_old.constData(), 1);
    }

private:
    const char* m_name;
    QByteArray m_old;
};

// Sets the status and the body and nothing else; a test that needs a header or a delay adds it to
// the result.
FakeHttpResponse Json(int status, const QByteArray& body)
{
    FakeHttpResponse response;
    response.status = status;
    response.body = body;
    return response;
}

class HttpClientTest : public ::testing::Test
{
protected:
    // Writing to a connection the other side has closed raises SIGPIPE, which would end the whole
    // test process. Time-outs and cut-off replies cause just that; when the signal is ignored, the
    // write fails with an error instead.
    void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }
};

} // namespace

TEST_F(HttpClientTest, PostSendsHeadersAgentAndBodyAndReadsTheReply)
{
    FakeHttpServer server([](const FakeHttpRequest&) {
        FakeHttpResponse response = Json(201, "{\"ok\":true}");
        response.headers.append(qMakePair(QByteArray("X-Reply"), QByteArray("yes")));
        return response;
    });
    ASSERT_TRUE(server.Start());

    HttpRequest request;
    request.method = "POST";
    request.url = CString(server.BaseUrl() + QStringLiteral("/api/items?x=1"));
    request.userAgent = L"TavmoraOrganizer/Test";
    request.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    request.body = QByteArray(5000, 'b'); // large enough for curl to consider "Expect: 100-continue"
    HttpResponse response;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(SendHttpRequest(request, response)) << response.error.ToStdString();
    // With "Expect: 100-continue" curl waits up to a second for an interim reply before it sends
    // the body. Staying below 900 ms shows that this wait does not happen.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));

    EXPECT_EQ(response.status, 201u);
    EXPECT_EQ(response.body, QByteArray("{\"ok\":true}"));
    // Sent as "X-Reply" and looked up in lower case, because header names do not depend on case.
    EXPECT_EQ(response.Header("x-reply"), QByteArray("yes"));
    EXPECT_TRUE(response.error.IsEmpty());
    const std::vector<FakeHttpRequest> requests = server.Requests();
    // Exactly one request also shows that the POST was not sent twice.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, QByteArray("POST"));
    EXPECT_EQ(requests[0].target, QByteArray("/api/items?x=1"));
    EXPECT_EQ(requests[0].Header("User-Agent"), QByteArray("TavmoraOrganizer/Test"));
    EXPECT_EQ(requests[0].Header("Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(requests[0].body, request.body);
}

TEST_F(HttpClientTest, HttpsNeedsTheConfiguredAuthority)
{
    TestCertificates certificates;
    ASSERT_TRUE(TestCertificates::Create(TestFolders::Root() + QStringLiteral("/certs"), certificates));
    FakeHttpServer server([](const FakeHttpRequest&) { return Json(200, "secure"); });
    ASSERT_TRUE(server.Start(certificates.certFile, certificates.keyFile));
    HttpRequest request;
    request.url = CString(server.BaseUrl() + QStringLiteral("/"));
    HttpResponse response;

    // Not trusted: the private authority is not among the system's.
    EXPECT_FALSE(SendHttpRequest(request, response));
    // The handshake failed before there was an HTTP reply, so the status is zero and the error
    // names the host.
    EXPECT_EQ(response.status, 0u);
    EXPECT_EQ(response.error, L"The certificate of 127.0.0.1 is not trusted.");

    // Trusted through the environment variable...
    {
        // The inner block ends the variable's life before the setting is tried, so the next
        // success comes from the setting.
        ScopedEnvironment ca("TAVMORA_CA_FILE", certificates.caFile);
        ASSERT_TRUE(SendHttpRequest(request, response)) << response.error.ToStdString();
        EXPECT_EQ(response.body, QByteArray("secure"));
    }
    // ...or through the setting.
    OpenSettings()->setValue(QStringLiteral("Network/CaFile"), certificates.caFile);
    ASSERT_TRUE(SendHttpRequest(request, response)) << response.error.ToStdString();

    // A different authority does not make the server's certificate trusted.
    TestCertificates other;
    ASSERT_TRUE(TestCertificates::Create(TestFolders::Root() + QStringLiteral("/other"), other));
    // The setting still names the right authority, so a failure here means that the variable takes
    // precedence over it. A connection opened under the earlier authority must not be used for
    // this request either.
    ScopedEnvironment wrong("TAVMORA_CA_FILE", other.caFile);
    EXPECT_FALSE(SendHttpRequest(request, response));
    EXPECT_EQ(response.error, L"The certificate of 127.0.0.1 is not trusted.");
}

TEST_F(HttpClientTest, ReceiveTimeOutEndsAStalledRequest)
{
    FakeHttpServer server([](const FakeHttpRequest&) {
        FakeHttpResponse response = Json(200, "late");
        response.delayMs = 8000;
        return response;
    });
    ASSERT_TRUE(server.Start());
    HttpRequest request;
    request.url = CString(server.BaseUrl() + QStringLiteral("/slow"));
    // The server holds its reply back for 8000 ms, far beyond this limit, so the request can end
    // in no other way than by the time-out.
    request.receiveTimeoutMs = 1000;
    HttpResponse response;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(SendHttpRequest(request, response));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(response.timedOut);
    EXPECT_EQ(response.error, L"The connection to 127.0.0.1 timed out.");
    // The lower bound shows that the client did wait and did not fail at once; the upper one that
    // it gave up long before the reply was due. The gap leaves room for a slow machine.
    EXPECT_GE(elapsed, std::chrono::milliseconds(900));
    EXPECT_LT(elapsed, std::chrono::milliseconds(4000));
    server.Stop();
}

TEST_F(HttpClientTest, RefusesOtherSchemesAndReportsFailuresWithoutTheRequest)
{
    HttpResponse response;
    // libcurl can handle file and ftp addresses itself, so refusing them is up to the client.
    // Malformed and empty addresses give the same sentence.
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "not a url", ""}) {
        HttpRequest request;
        request.url = url;
        EXPECT_FALSE(SendHttpRequest(request, response)) << url;
        EXPECT_EQ(response.error, L"The web address of the request is not valid.") << url;
    }

    // A closed port: the sentence names the host, never the path or query.
    int closedPort;
    {
        // Starting a server finds a free port, and leaving the block destroys the server, so
        // nothing listens there when the request goes out.
        FakeHttpServer server([](const FakeHttpRequest&) { return Json(200, ""); });
        ASSERT_TRUE(server.Start());
        closedPort = server.Port();
    }
    HttpRequest request;
    request.url = CString(QStringLiteral("http://127.0.0.1:%1/path?token=SECRET-IN-QUERY").arg(closedPort));
    EXPECT_FALSE(SendHttpRequest(request, response));
    // Comparing the whole sentence proves that neither the path nor the token from the query gets
    // into an error text that may end up in a log.
    EXPECT_EQ(response.error, L"Unable to connect to 127.0.0.1.");
}

TEST_F(HttpClientTest, LimitsTheReplySizeAndServesManyThreadsAtOnce)
{
    FakeHttpServer server(
        [](const FakeHttpRequest& r) { return Json(200, r.Path() == "/big" ? QByteArray(4096, 'x') : r.Path()); });
    ASSERT_TRUE(server.Start());
    HttpRequest big;
    big.url = CString(server.BaseUrl() + QStringLiteral("/big"));
    // The reply has 4096 bytes, four times the limit. The call fails and hands over no partial
    // body.
    big.maxResponseBytes = 1024;
    HttpResponse response;
    EXPECT_FALSE(SendHttpRequest(big, response));
    EXPECT_EQ(response.error, L"The reply from 127.0.0.1 is too large.");
    EXPECT_TRUE(response.body.isEmpty());

    std::vector<std::thread> threads;
    std::atomic<int> succeeded{0};
    for (int t = 0; t < 6; ++t) {
        // The thread number is captured by value because the loop changes it while the threads
        // run; the server and the counter are shared by reference.
        threads.emplace_back([&, t]() {
            for (int i = 0; i < 5; ++i) {
                HttpRequest request;
                request.url = CString(server.BaseUrl() + QStringLiteral("/t%1/%2").arg(t).arg(i));
                HttpResponse reply;
                // Every request has its own path, such as "/t3/2", and the server sends that path
                // back, so a reply delivered to the wrong request would not be counted. Six
                // threads with five requests make 30.
                if (SendHttpRequest(request, reply) && reply.body == QStringLiteral("/t%1/%2").arg(t).arg(i).toUtf8())
                    ++succeeded;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(succeeded.load(), 30);
}

TEST_F(HttpClientTest, ReusesOneConnectionPerThreadAndDropsABrokenOne)
{
    TestCertificates certificates;
    ASSERT_TRUE(TestCertificates::Create(TestFolders::Root() + QStringLiteral("/certs"), certificates));
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        // The reply repeats the method and path, which exposes a request that got an earlier one's
        // answer or kept its method.
        FakeHttpServer server([](const FakeHttpRequest& r) {
            return Json(200, r.Path() == "/big" ? QByteArray(64 * 1024, 'x') : r.method + ' ' + r.Path());
        });
        ASSERT_TRUE(tls ? server.Start(certificates.certFile, certificates.keyFile) : server.Start());
        // The authority is given in the request itself, so the https round needs no variable or
        // setting. The 1024-byte limit applies to all requests, but only "/big" exceeds it.
        auto send = [&](const QByteArray& method, const QString& path, HttpResponse& reply) {
            HttpRequest request;
            request.method = method;
            request.url = CString(server.BaseUrl() + path);
            request.caFile = CString(certificates.caFile);
            request.body = method == "POST" ? QByteArray("form=1") : QByteArray();
            request.maxResponseBytes = 1024;
            return SendHttpRequest(request, reply);
        };
        HttpResponse reply;
        ASSERT_TRUE(send("GET", QStringLiteral("/a"), reply)) << reply.error.ToStdString();
        ASSERT_TRUE(send("POST", QStringLiteral("/b"), reply)) << reply.error.ToStdString();
        EXPECT_EQ(reply.body, QByteArray("POST /b"));
        // A GET right after a POST on the same connection must not inherit the method or the form
        // body.
        ASSERT_TRUE(send("GET", QStringLiteral("/c"), reply)) << reply.error.ToStdString();
        EXPECT_EQ(reply.body, QByteArray("GET /c"));
        EXPECT_EQ(server.AcceptedConnections(), 1);

        // A reply cut off at the size limit leaves the rest of its body on
        // the connection: the next request must not read it as its reply.
        EXPECT_FALSE(send("GET", QStringLiteral("/big"), reply));
        EXPECT_TRUE(reply.tooLarge);
        ASSERT_TRUE(send("GET", QStringLiteral("/d"), reply)) << reply.error.ToStdString();
        EXPECT_EQ(reply.body, QByteArray("GET /d"));
        // The first connection served "/a" to "/big" and was then dropped; "/d" opened the second.
        EXPECT_EQ(server.AcceptedConnections(), 2);

        // Another thread has connections of its own.
        std::thread([&]() { EXPECT_TRUE(send("GET", QStringLiteral("/e"), reply)); }).join();
        EXPECT_EQ(reply.body, QByteArray("GET /e"));
        EXPECT_EQ(server.AcceptedConnections(), 3);
        // The requests were a, b, c, big, d and e. A seventh would mean that one was repeated
        // after the dropped connection.
        EXPECT_EQ(server.Requests().size(), 6u);
    }
}

TEST(UrlEncoding, EncodesAndDecodesFormValues)
{
    struct Row
    {
        const char* plain;
        const char* encoded;
    };
    // Letters, digits and "-._~" stay as they are. A space becomes %20 and not "+", and other
    // characters are escaped byte by byte in UTF-8, so ë gives %C3%AB. The rows are checked in
    // both directions.
    const Row rows[] = {
        {"abcXYZ019-._~", "abcXYZ019-._~"},
        {"a b+c&d=e/f", "a%20b%2Bc%26d%3De%2Ff"},
        {"http://localhost", "http%3A%2F%2Flocalhost"},
        {"Zoë 世", "Zo%C3%AB%20%E4%B8%96"},
        {"", ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(PercentEncodeUtf8(CString(row.plain)), CString(row.encoded)) << row.plain;
        EXPECT_EQ(PercentDecodeUtf8(CString(row.encoded)), CString(row.plain)) << row.encoded;
    }
    // Decoding happens once, keeps "+" and leaves broken escapes alone.
    EXPECT_EQ(PercentDecodeUtf8(CString("4%252F0A")), CString("4%2F0A"));
    EXPECT_EQ(PercentDecodeUtf8(CString("a+b%2")), CString("a+b%2"));
    EXPECT_EQ(PercentDecodeUtf8(CString("%zz%41")), CString("%zzA"));

    // The third member, true for the first field, puts the value in unescaped, so its colons stay.
    // Where it is left out the value is encoded, and "a/b c" becomes "a%2Fb%20c".
    EXPECT_EQ(BuildFormBody({{CString("grant_type"), CString("urn:ietf:params:oauth:grant-type:device_code"), true},
                             {CString("code"), CString("a/b c")}}),
              QByteArray("grant_type=urn:ietf:params:oauth:grant-type:device_code&code=a%2Fb%20c"));
}
