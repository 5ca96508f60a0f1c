/*
 * Tests how phishing feeds are downloaded, kept on disk and turned into a SpamAssassin
 * configuration, using the shared spam fixture and its local HTTPS server. ServeFeed sets what a
 * path answers, a download or update runs, and then the files and recorded requests are compared
 * with what should have happened. A failed download has to leave the previous file as it was. The
 * last test builds up state step by step, so the order of its updates matters.
 */
#include "SpamTestSupport.h"

namespace {

using PhishingFeedsTest = SpamTest;

} // namespace

TEST_F(PhishingFeedsTest, DownloadReplacesTheFileOnlyWithACompleteNonEmptyReply)
{
    const QString target = FeedFile(kOpenPhishFeedFileName);
    const CString url(m_server->BaseUrl() + QStringLiteral("/feed.txt"));
    // The cap is the largest size still accepted: the last body is exactly 23 bytes and passes
    // with a cap of 23, while the 33 bytes before it fail with a cap of 16.
    const struct
    {
        const char* name;
        int status;
        QByteArray body;
        std::int64_t maxBytes;
        bool replaced;
    } rows[] = {
        {"200", 200, "https://a.example.com/x\n", kMaxFeedBytes, true},
        {"404 keeps the old file", 404, "not here", kMaxFeedBytes, false},
        {"empty 200 keeps the old file", 200, "", kMaxFeedBytes, false},
        {"500", 500, "oops", kMaxFeedBytes, false},
        {"larger than the cap", 200, "https://b.example.com/0123456789\n", 16, false},
        {"exactly the cap", 200, "https://c.example.com/\n", 23, true},
    };
    // Holds the body of the last accepted reply. The first row has to succeed, so that the failing
    // rows after it have an old file to keep.
    QByteArray current;
    for (const auto& row : rows) {
        ServeFeed("/feed.txt", row.status, row.body);
        EXPECT_EQ(DownloadFeedFile(url, CString(target), row.maxBytes, m_caFile), row.replaced) << row.name;
        if (row.replaced)
            current = row.body;
        EXPECT_EQ(ReadFileBytes(target), current) << row.name;
        // No partial download may remain next to the target, whether the row succeeded or failed.
        EXPECT_FALSE(QFile::exists(target + QStringLiteral(".tmp"))) << row.name;
    }
    const std::vector<FakeHttpRequest> requests = m_server->Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().Header("User-Agent"), QByteArray("TavmoraOrganizer/SpamAssassinFeeds"));
    EXPECT_EQ(requests.back().method, QByteArray("GET"));
}

TEST_F(PhishingFeedsTest, FeedsComeOnlyFromTrustedHttpsServers)
{
    const QString target = FeedFile(kUrlhausFeedFileName);
    WriteFileBytes(target, "old\n");
    ServeFeed("/downloads/text/", 200, "new\n");
    // Requests are counted from here, so the refusals below can be shown to happen before anything
    // is sent.
    const int before = static_cast<int>(m_server->Requests().size());

    // Plain HTTP is refused before any request, even on loopback.
    QString plain = m_server->BaseUrl();
    // Only the scheme changes; host and port still lead to the running server, so the refusal
    // cannot come from a wrong address.
    plain.replace(QStringLiteral("https://"), QStringLiteral("http://"));
    EXPECT_FALSE(DownloadFeedFile(CString(plain + QStringLiteral("/downloads/text/")), CString(target), kMaxFeedBytes,
                                  m_caFile));
    EXPECT_FALSE(DownloadFeedFile(CString(L"file:///etc/passwd"), CString(target), kMaxFeedBytes, m_caFile));
    EXPECT_FALSE(DownloadFeedFile(CString(L"not a url"), CString(target), kMaxFeedBytes, m_caFile));
    EXPECT_EQ(static_cast<int>(m_server->Requests().size()), before);

    // A server the given authority does not vouch for is refused too, and
    // so is one that only the caller's authority vouches for where the
    // caller gives none (the configured one is the system's).
    TestCertificates other;
    ASSERT_TRUE(TestCertificates::Create(TestFolders::Root() + QStringLiteral("/other"), other));
    EXPECT_FALSE(DownloadFeedFile(CString(m_server->BaseUrl() + QStringLiteral("/downloads/text/")), CString(target),
                                  kMaxFeedBytes, CString(other.caFile)));
    // Leaving out the last arguments selects the default size cap and the system's authorities,
    // which do not know the test certificate.
    EXPECT_FALSE(DownloadFeedFile(CString(m_server->BaseUrl() + QStringLiteral("/downloads/text/")), CString(target)));
    EXPECT_EQ(ReadFileBytes(target), QByteArray("old\n"));

    // The same server and path succeed with the right authority, which shows that the refusals
    // above were about trust and not about a server that does not answer.
    EXPECT_TRUE(DownloadFeedFile(GetUrlhausFeedUrl(), CString(target), kMaxFeedBytes, m_caFile));
    EXPECT_EQ(ReadFileBytes(target), QByteArray("new\n"));
    EXPECT_EQ(GetUrlhausFeedUrl(), CString(m_server->BaseUrl() + QStringLiteral("/downloads/text/")));

    // With an empty host setting the feed address falls back to the public one.
    SetSetting("Security/OpenPhishFeedHost", QString());
    EXPECT_EQ(GetOpenPhishFeedUrl(), CString(L"https://openphish.com/feed.txt"));
}

TEST_F(PhishingFeedsTest, FeedsAreFetchedAtMostDailyAndConfigureThePhishingRule)
{
    // Only the URLhaus list: no configuration.
    ServeFeed("/downloads/text/", 200, "https://malware.example.com/a.exe\n");
    // An empty result means that no configuration was written. The URLhaus list is downloaded here
    // but does not by itself enable the phishing rule.
    EXPECT_TRUE(UpdatePhishingFeeds(m_caFile).IsEmpty());
    EXPECT_FALSE(QFile::exists(ConfigFile()));
    EXPECT_EQ(FeedRequests("/feed.txt"), 1);
    EXPECT_EQ(FeedRequests("/phish_score.csv"), 1);
    EXPECT_EQ(FeedRequests("/downloads/text/"), 1);

    // The feeds that failed are asked again at the next update; the fresh
    // one is not.
    ServeFeed("/feed.txt", 200, "https://login.phish.example.com/verify\n");
    // Now one feed that the rule can use exists, so the update returns the configuration folder.
    const CString folder = UpdatePhishingFeeds(m_caFile);
    EXPECT_EQ(folder, GetSpamAssassinConfigFolder());
    EXPECT_EQ(FeedRequests("/feed.txt"), 2);
    EXPECT_EQ(FeedRequests("/phish_score.csv"), 2);
    EXPECT_EQ(FeedRequests("/downloads/text/"), 1);
    // Compared byte for byte, CRLF line ends included. Only the OpenPhish line appears, as the
    // PhishStats download has failed so far and has no file to point to.
    EXPECT_EQ(ReadFileBytes(ConfigFile()), ("loadplugin Mail::SpamAssassin::Plugin::Phishing\r\n"
                                            "ifplugin Mail::SpamAssassin::Plugin::Phishing\r\n"
                                            "phishing_openphish_feed "
                                            + FeedFile(kOpenPhishFeedFileName).toUtf8()
                                            + "\r\n"
                                              "body URI_PHISHING eval:check_phishing()\r\n"
                                              "describe URI_PHISHING URL found in a phishing feed\r\n"
                                              "score URI_PHISHING 8.0\r\n"
                                              "endif\r\n"));

    // A header without any data rows is still a non-empty reply, so it counts as a successful
    // download.
    ServeFeed("/phish_score.csv", 200, "\"date\",\"score\",\"url\",\"ip\"\n");
    const struct
    {
        const char* name;
        long long ageSeconds;
        bool fetched;
    } ages[] = {
        {"23 hours", 23 * 3600, false},
        {"24 hours", 24 * 3600, true},
        {"in the future", -3600, true},
    };
    for (const auto& row : ages) {
        const int before = FeedRequests("/feed.txt");
        // Age is judged by the file's own time. It is set anew for each row, because a fetch in
        // the row before leaves a new file behind.
        SetFileAgeSeconds(FeedFile(kOpenPhishFeedFileName), row.ageSeconds);
        // The folder is returned even when this feed is not fetched, since the files already on
        // disk keep the rule configured.
        EXPECT_FALSE(UpdatePhishingFeeds(m_caFile).IsEmpty()) << row.name;
        EXPECT_EQ(FeedRequests("/feed.txt") - before, row.fetched ? 1 : 0) << row.name;
    }
    // The first update in the loop fetched this feed, which had no file until then, and added its
    // line to the configuration.
    EXPECT_TRUE(
        ReadFileBytes(ConfigFile()).contains("phishing_phishstats_feed " + FeedFile(kPhishStatsFeedFileName).toUtf8()));
    EXPECT_EQ(ReadFileBytes(FeedFile(kPhishStatsFeedFileName)), QByteArray("\"date\",\"score\",\"url\",\"ip\"\n"));
}
