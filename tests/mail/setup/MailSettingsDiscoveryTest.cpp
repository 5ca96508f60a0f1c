/*
 * Follows the autoconfig lookup from a mail domain to finished settings. The domain is checked and
 * turned into ASCII, candidate addresses are built with HTTPS before HTTP, and they are fetched in
 * turn until one yields a usable document, whose values DetectMailSettings then takes over. The
 * parser and domain tests work on strings alone. The DiscoveryTest cases use two loopback servers
 * that answer 404 until a test installs its own handler, and read the request logs to see which
 * addresses were tried and in what order.
 */
#include "mail/accounts/MailSettingsDiscovery.h"

#include "mail/accounts/MailProviderPresets.h"
#include "support/FakeHttpServer.h"
#include "support/TestCertificates.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

// The order of the entries is part of the test: POP3 stands before IMAP and a non-SMTP server
// before the SMTP one, so taking simply the first entry of each direction would give wrong
// results.
const QByteArray kDocument = R"(<?xml version="1.0"?>
<clientConfig version="1.1">
  <emailProvider id="example.test">
    <incomingServer type="pop3">
      <hostname>pop.example.test</hostname><port>995</port><socketType>SSL</socketType>
      <username>%EMAILLOCALPART%</username>
    </incomingServer>
    <incomingServer type="imap">
      <hostname>imap.example.test</hostname><port>143</port><socketType>STARTTLS</socketType>
      <username>%EMAILADDRESS%</username>
    </incomingServer>
    <outgoingServer type="exchange"><hostname>ews.example.test</hostname><port>443</port></outgoingServer>
    <outgoingServer type="smtp">
      <hostname>smtp.example.test</hostname><port>465</port><socketType>SSL</socketType>
      <username>%EMAILLOCALPART%@%EMAILDOMAIN%</username>
    </outgoingServer>
  </emailProvider>
</clientConfig>)";

// Status and body are independent, which lets a test send a perfectly good document with an error
// status.
FakeHttpResponse Document(int status, const QByteArray& body)
{
    FakeHttpResponse response;
    response.status = status;
    response.contentType = "text/xml";
    response.body = body;
    return response;
}

// An HTTPS and a plain HTTP server standing in for the mail domain
// "example.test" and its "autoconfig." host; requests keep their real
// names (Host header, certificate) through connect-to entries.
class DiscoveryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Writing to a connection the other side has closed raises SIGPIPE, which would end the
        // whole test program; ignored, it becomes an ordinary write error.
        std::signal(SIGPIPE, SIG_IGN);
        // The certificates come first because the HTTPS server is started with their files.
        ASSERT_TRUE(TestCertificates::Create(TestFolders::Root() + QStringLiteral("/certs"), m_certs));
        ASSERT_TRUE(m_https.Start(m_certs.certFile, m_certs.keyFile));
        ASSERT_TRUE(m_http.Start());
        const QByteArray tls = QByteArray::number(m_https.Port());
        const QByteArray plain = QByteArray::number(m_http.Port());
        // With this CA the client can verify the test certificate normally, so the HTTPS cases
        // exercise the real check and do not switch it off.
        m_options.caFile = CString(m_certs.caFile);
        // Both host names are redirected on both ports. Unlike an entry with an empty host, these
        // match no other name.
        m_options.connectTo = {"autoconfig.example.test:443:127.0.0.1:" + tls, "example.test:443:127.0.0.1:" + tls,
                               "autoconfig.example.test:80:127.0.0.1:" + plain, "example.test:80:127.0.0.1:" + plain};
    }

    // Being static, it can be passed as a plain function to the member initialisers below.
    static FakeHttpResponse NotFound(const FakeHttpRequest&) { return Document(404, "not here"); }

    TestCertificates m_certs;
    FakeHttpServer m_https{&DiscoveryTest::NotFound};
    FakeHttpServer m_http{&DiscoveryTest::NotFound};
    MailDiscoveryOptions m_options;
};

} // namespace

TEST(AutoconfigParser, DocumentTable)
{
    struct Row
    {
        const char* name;
        QByteArray text;
        // True only when both directions have a host and a port. The other columns are compared
        // either way, so they also fix what a failed parse leaves behind.
        bool ok;
        int pop3;
        const wchar_t* inHost;
        int inPort;
        int inSsl;
        int inStartTls;
        const wchar_t* inUser;
        const wchar_t* outHost;
        int outPort;
        int outSsl;
        int outStartTls;
    };
    // Without a socketType the port decides: 993 means SSL, while 587, 25 and even a missing port
    // mean STARTTLS. An explicit "plain" turns both off. IMAP is preferred to POP3 in either
    // order, and "110abc" is read as 110. A block without its closing tag contributes nothing.
    const Row rows[] = {
        {"last imap wins, first smtp taken, placeholders", kDocument, true, 0, L"imap.example.test", 143, 0, 1,
         L"Me.User@Example.test", L"smtp.example.test", 465, 1, 0},
        {"pop3 only", R"(<incomingServer type='POP3'><hostname>p.test</hostname><port>110abc</port>
            <socketType>plain</socketType></incomingServer><outgoingServer type="smtp"><hostname>s.test</hostname>
            <port>587</port></outgoingServer>)",
         true, 1, L"p.test", 110, 0, 0, L"", L"s.test", 587, 0, 1},
        {"pop3 after imap is ignored", R"(<incomingServer type="imap"><hostname>i.test</hostname><port>993</port>
            </incomingServer><incomingServer type="pop3"><hostname>p.test</hostname><port>995</port></incomingServer>
            <outgoingServer type="smtp"><hostname>s.test</hostname><port>25</port></outgoingServer>)",
         true, 0, L"i.test", 993, 1, 0, L"", L"s.test", 25, 0, 1},
        {"entities decoded", R"(<incomingServer type="imap"><hostname> a&amp;b.test </hostname><port>993</port>
            <username>&quot;x&quot;</username></incomingServer><outgoingServer type="smtp"><hostname>s.test</hostname>
            <port>587</port></outgoingServer>)",
         true, 0, L"a&b.test", 993, 1, 0, L"\"x\"", L"s.test", 587, 0, 1},
        {"no outgoing", R"(<incomingServer type="imap"><hostname>i.test</hostname><port>993</port></incomingServer>)",
         false, 0, L"i.test", 993, 1, 0, L"", L"", 0, 0, 0},
        {"no port", R"(<incomingServer type="imap"><hostname>i.test</hostname></incomingServer>
            <outgoingServer type="smtp"><hostname>s.test</hostname><port>587</port></outgoingServer>)",
         false, 0, L"i.test", 0, 0, 1, L"", L"s.test", 587, 0, 1},
        {"unclosed block", R"(<incomingServer type="imap"><hostname>i.test</hostname><port>993</port>)", false, 0, L"",
         0, 0, 0, L"", L"", 0, 0, 0},
        {"garbage", "\x01\x02 <<<>>> </incomingServer>", false, 0, L"", 0, 0, 0, L"", L"", 0, 0, 0},
        {"unknown type skipped", R"(<incomingServer type="exchange"><hostname>e.test</hostname><port>443</port>
            </incomingServer><outgoingServer type="smtp"><hostname>s.test</hostname><port>587</port>
            </outgoingServer>)",
         false, 0, L"", 0, 0, 0, L"", L"s.test", 587, 0, 1},
    };
    for (const Row& row : rows) {
        DiscoveredMailSettings s;
        EXPECT_EQ(ParseAutoconfigDocument(CString(QString::fromUtf8(row.text)), CString(L"Me.User@Example.test"), s),
                  row.ok)
            << row.name;
        EXPECT_EQ(s.incomingIsPop3, row.pop3) << row.name;
        EXPECT_EQ(s.incomingHost, row.inHost) << row.name;
        EXPECT_EQ(s.incomingPort, row.inPort) << row.name;
        EXPECT_EQ(s.incomingUseSsl, row.inSsl) << row.name;
        EXPECT_EQ(s.incomingUseStartTls, row.inStartTls) << row.name;
        EXPECT_EQ(s.incomingUserName, row.inUser) << row.name;
        EXPECT_EQ(s.outgoingHost, row.outHost) << row.name;
        EXPECT_EQ(s.outgoingPort, row.outPort) << row.name;
        EXPECT_EQ(s.outgoingUseSsl, row.outSsl) << row.name;
        EXPECT_EQ(s.outgoingUseStartTls, row.outStartTls) << row.name;
    }
}

TEST(AutoconfigParser, DomainsAreCheckedAndConvertedBeforeAnyRequest)
{
    struct Row
    {
        const char* name;
        const wchar_t* domain;
        const wchar_t* ascii;
    };
    // An empty result means the domain is refused. The domain becomes the host part of a URL, so
    // characters such as "/", ":", "@" and "?" would change where the request goes. International
    // names are converted: "bücher.example" becomes "xn--bcher-kva.example".
    const Row rows[] = {
        {"plain", L"Example.Test", L"example.test"},
        {"trailing dot", L"example.test.", L"example.test"},
        {"idn", L"bücher.example", L"xn--bcher-kva.example"},
        {"single label", L"localhost", L""},
        {"path", L"example.test/evil", L""},
        {"port", L"example.test:8080", L""},
        {"user info", L"x@example.test", L""},
        {"space", L"exa mple.test", L""},
        {"leading hyphen", L"-bad.test", L""},
        {"empty label", L"a..test", L""},
        {"query", L"example.test?x=1", L""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ToAsciiMailDomain(CString(row.domain)), row.ascii) << row.name;

    // The + and @ of the address must be percent-encoded in the query, since a bare + is commonly
    // read as a space: "a+b@" turns into "a%2Bb%40".
    const QList<CString> urls = GetAutoconfigCandidateUrls(CString(L"a+b@example.test"), CString(L"example.test"));
    // Stops the test on a wrong count, because the lines below index the list.
    ASSERT_EQ(urls.size(), 4);
    EXPECT_EQ(urls[0], L"https://autoconfig.example.test/mail/config-v1.1.xml?emailaddress=a%2Bb%40example.test");
    // The well-known address carries no e-mail address, neither here nor in its HTTP form.
    EXPECT_EQ(urls[1], L"https://example.test/.well-known/autoconfig/mail/config-v1.1.xml");
    EXPECT_EQ(urls[2], L"http://autoconfig.example.test/mail/config-v1.1.xml?emailaddress=a%2Bb%40example.test");
    EXPECT_EQ(urls[3], L"http://example.test/.well-known/autoconfig/mail/config-v1.1.xml");
}

TEST_F(DiscoveryTest, HttpsAnswerIsUsedAndVerified)
{
    // The first candidate is answered with 404 and the second with the document, so the lookup has
    // to go on after a miss.
    m_https.SetHandler([](const FakeHttpRequest& request) {
        return request.Path() == "/.well-known/autoconfig/mail/config-v1.1.xml" ? Document(200, kDocument)
                                                                                : Document(404, "");
    });
    DiscoveredMailSettings found;
    ASSERT_TRUE(DiscoverMailSettings(CString(L"me@example.test"), found, m_options));
    EXPECT_EQ(found.incomingHost, L"imap.example.test");
    EXPECT_EQ(found.outgoingHost, L"smtp.example.test");
    EXPECT_FALSE(found.unverified);
    const auto requests = m_https.Requests();
    // One miss and one hit: the lookup stops at the first usable document.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Header("Host"), "autoconfig.example.test");
    EXPECT_EQ(requests[0].target, "/mail/config-v1.1.xml?emailaddress=me%40example.test");
    EXPECT_EQ(requests[0].Header("User-Agent"), "Tavmora Organizer/1.0");
    EXPECT_EQ(requests[1].Header("Host"), "example.test");
    // Plain HTTP must not be touched once HTTPS has answered.
    EXPECT_TRUE(m_http.Requests().empty());

    DetectedMailSettings detected;
    // Detection does its own lookup here and must pass on the document's values, not the usual
    // defaults: 143 with STARTTLS for incoming and 465 with SSL for outgoing.
    ASSERT_TRUE(DetectMailSettings(CString(L"me@example.test"), CString(), detected, m_options));
    EXPECT_TRUE(detected.discovered);
    EXPECT_FALSE(detected.unverified);
    EXPECT_EQ(detected.kind, kMailProviderRegular);
    EXPECT_EQ(detected.incomingServer, L"imap.example.test");
    EXPECT_EQ(detected.incomingPort, 143);
    EXPECT_TRUE(detected.incomingUseStartTls);
    EXPECT_EQ(detected.outgoingPort, 465);
    EXPECT_TRUE(detected.outgoingUseSsl);
    EXPECT_EQ(detected.userName, L"me@example.test");
}

TEST_F(DiscoveryTest, PlainHttpIsTriedLastAndMarkedUnverified)
{
    // The HTTPS server keeps its 404 handler, so both of its candidates fail before the first
    // plain one answers.
    m_http.SetHandler([](const FakeHttpRequest& request) {
        return request.Path() == "/mail/config-v1.1.xml" ? Document(200, kDocument) : Document(404, "");
    });
    DiscoveredMailSettings found;
    ASSERT_TRUE(DiscoverMailSettings(CString(L"me@example.test"), found, m_options));
    // Plain HTTP proves neither who answered nor that the reply arrived unchanged, so the caller
    // has to be told.
    EXPECT_TRUE(found.unverified);
    // The counts are read before the detection below, whose own lookup adds more requests.
    EXPECT_EQ(m_https.Requests().size(), 2u);
    ASSERT_EQ(m_http.Requests().size(), 1u);
    EXPECT_EQ(m_http.Requests()[0].Header("Host"), "autoconfig.example.test");

    DetectedMailSettings detected;
    ASSERT_TRUE(DetectMailSettings(CString(L"me@example.test"), CString(), detected, m_options));
    EXPECT_TRUE(detected.unverified);
}

TEST_F(DiscoveryTest, OnlySuccessfulSmallRepliesCount)
{
    struct Row
    {
        const char* name;
        FakeHttpResponse reply;
    };
    // Most of these replies carry a document that would parse, so status or size must be the
    // reason for refusing them. The huge one is the valid document followed by as many spaces as
    // the limit allows bytes, which puts it over by the document's own length.
    const Row rows[] = {
        {"404 with a document", Document(404, kDocument)},
        {"500 with a document", Document(500, kDocument)},
        {"redirect", Document(302, kDocument)},
        {"empty 200", Document(200, "   ")},
        {"huge", Document(200, QByteArray(kDocument) + QByteArray(kMaxAutoconfigDocumentBytes, ' '))},
    };
    for (const Row& row : rows) {
        const FakeHttpResponse reply = row.reply;
        // Both servers give the same reply, so no later candidate can rescue the lookup.
        m_https.SetHandler([reply](const FakeHttpRequest&) { return reply; });
        m_http.SetHandler([reply](const FakeHttpRequest&) { return reply; });
        DiscoveredMailSettings found;
        EXPECT_FALSE(DiscoverMailSettings(CString(L"me@example.test"), found, m_options)) << row.name;
        // A failed lookup must leave the result as new, without values from a refused document.
        EXPECT_EQ(found, DiscoveredMailSettings()) << row.name;
    }
    CString text;
    m_https.SetHandler([](const FakeHttpRequest&) { return Document(200, kDocument); });
    // Fills the text first, so that the failing fetch below has something to clear.
    EXPECT_TRUE(FetchAutoconfigDocument(CString(L"https://example.test/x"), text, m_options));
    m_https.SetHandler(
        [](const FakeHttpRequest&) { return Document(200, QByteArray(kMaxAutoconfigDocumentBytes + 1, 'x')); });
    EXPECT_FALSE(FetchAutoconfigDocument(CString(L"https://example.test/x"), text, m_options));
    EXPECT_TRUE(text.IsEmpty());
}

TEST_F(DiscoveryTest, BadDomainIsRefusedWithoutARequest)
{
    // A path, a single label, a space and an empty domain: each has to be stopped at the domain
    // check.
    for (const wchar_t* email : {L"me@example.test/x", L"me@localhost", L"me@exa mple.test", L"me@"}) {
        DiscoveredMailSettings found;
        EXPECT_FALSE(DiscoverMailSettings(CString(email), found, m_options)) << CString(email).ToStdString();
    }
    // Checked once after the loop, because one request from any of the addresses would already be
    // wrong.
    EXPECT_TRUE(m_https.Requests().empty());
    EXPECT_TRUE(m_http.Requests().empty());
}
