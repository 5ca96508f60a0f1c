/*
 * Checks how a message's authentication results and HTML links turn into a risk score, a list of
 * findings and a suspicious flag, and how the set of known phishing links is loaded, kept and
 * shared between threads. The scoring tests go through Analyze with a feed set that is either
 * empty or filled from files written beforehand. The feed set tests pass in their own clock or
 * loader where they need to decide what time it is or what a load returns. A set loads at its
 * first lookup, so a feed file written after that counts only from the next rebuild.
 */
#include "mail/security/LinkAnalysis.h"

#include "support/TestEnvironment.h"

#include <QtCore/QDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

// A feed set that reads nothing, so that a row never depends on the files
// of another test.
CPhishingFeedSet::Services NoFeeds()
{
    // The first service gives the time, the second the links. The loader must return an empty set
    // rather than be null: with a null loader the set reads the feed folder, which the hourly
    // rebuild test relies on.
    return {nullptr, []() { return std::set<QString>(); }};
}

// The result starts with a stale finding and a score of 99, so a call that added to the old values
// instead of replacing them would fail the score checks. The caller owns the feed set, which lets
// one test run several messages against the same loaded links.
LinkAnalysisResult Analyze(const QString& authentication, const QString& body, CPhishingFeedSet& feeds)
{
    ImapMailMessage message;
    message.authenticationResults = CString(authentication);
    LinkAnalysisResult result;
    result.findings = L"stale";
    result.riskScore = 99;
    AnalyzeMessageLinks(message, CString(body), result, feeds);
    return result;
}

// Neither argument is escaped, so rows can pass entities, blanks and tags through as they are. The
// two-argument form of arg() fills both places in one pass, so a "%2" inside the href would not be
// replaced by the text.
QString Anchor(const QString& href, const QString& text = QStringLiteral("here"))
{
    return QStringLiteral("<a href=\"%1\">%2</a>").arg(href, text);
}

// No test here empties the folder as a whole, so each test that writes a feed uses host names of
// its own.
void WriteFeed(const QString& name, const QByteArray& content)
{
    const QString folder = GetPhishingFeedFolder().q();
    QDir().mkpath(folder);
    WriteFileBytes(folder + QStringLiteral("/") + name, content);
}

struct ScoreRow
{
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    QString authentication;
    QString body;
    // The exact sum of the weights, not a lower limit, so a finding too many fails the row as well
    // as one too few.
    int score;
};

// Most rows isolate one weight or one rule about repeats. A repeated IP host counts once (3, not
// 6), and so does a repeated mismatch between shown and real domain (6, not 12), but two script
// links give 5 + 5 and two links with user names 3 + 3, even on the same host.
// UserNameBeforeIpHost adds two different findings for one link: 3 for the user name and 3 for the
// IP address.
std::vector<ScoreRow> ScoreRows()
{
    // The row using these two characters holds three of them and still scores 3, so the finding
    // counts once per message.
    const QString zwsp = QString(QChar(0x200B));
    const QString bom = QString(QChar(0xFEFF));
    // Where the markup is broken, the numbers show how far the scan gets. In
    // UnterminatedAnchorEndsScan the second tag has no closing bracket and names another IP
    // address, so counting it would give 6 instead of 3. In UnterminatedHrefQuote the tag does
    // close, and the address is still found. The Turkish row puts five U+0130 in front of the link
    // because that letter can grow when lower-cased, so positions taken from a lower-cased copy
    // need not fit the original text.
    return {
        {"NothingFound", {}, QStringLiteral("<p>Hello</p>") + Anchor(QStringLiteral("https://example.com/")), 0},
        {"DmarcFailAlone", QStringLiteral("mx.example; dmarc=fail (p=reject)"), {}, 5},
        {"SpfSoftfailAlone", QStringLiteral("spf=softfail smtp.mailfrom=x"), {}, 3},
        {"SpfFail", QStringLiteral("spf=fail"), {}, 3},
        {"DkimFailInCapitals", QStringLiteral("DKIM=FAIL header.d=example.com"), {}, 3},
        {"DkimTemperror", QStringLiteral("dkim=temperror"), {}, 3},
        {"AllThreeFail", QStringLiteral("dmarc=fail; dkim=fail; spf=fail"), {}, 11},
        {"PassesCountNothing", QStringLiteral("dmarc=pass; dkim=pass; spf=pass"), {}, 0},
        {"InvisibleCharactersOnce", {}, QStringLiteral("a") + zwsp + QStringLiteral("b") + bom + zwsp, 3},
        {"Form", {}, QStringLiteral("<FORM action=\"https://x.example/\">"), 4},
        {"PasswordDoubleQuotes", {}, QStringLiteral("<input type=\"password\">"), 6},
        {"PasswordSingleQuotes", {}, QStringLiteral("<input TYPE='Password'>"), 6},
        {"PasswordUnquoted", {}, QStringLiteral("<input type=password>"), 6},
        {"JavascriptTwice",
         {},
         Anchor(QStringLiteral("javascript:alert(1)")) + Anchor(QStringLiteral("JavaScript:x()")),
         10},
        {"DataScheme", {}, Anchor(QStringLiteral("data:text/html,hi")), 5},
        {"FileScheme", {}, Anchor(QStringLiteral(" file:///etc/passwd")), 5},
        {"EntityEncodedJavascript", {}, Anchor(QStringLiteral("&#106;avascript:alert(1)")), 5},
        {"HexEntityInScheme", {}, Anchor(QStringLiteral("jav&#x61;script:alert(1)")), 5},
        {"TabInsideScheme", {}, Anchor(QStringLiteral("java&Tab;script:alert(1)")), 5},
        {"EntityEncodedIpLink", {}, Anchor(QStringLiteral("&#104;ttp://10.1.2.3/")), 3},
        {"MailtoAndRelative",
         {},
         Anchor(QStringLiteral("mailto:a@b.example")) + Anchor(QStringLiteral("/path/page")),
         0},
        {"AbbrAndAreaAreNoAnchors",
         {},
         QStringLiteral("<abbr href=\"http://10.0.0.1/\">x</abbr><area href=\"http://10.0.0.1/\">"),
         0},
        {"AnchorInCapitals", {}, QStringLiteral("<A HREF=\"HTTP://10.0.0.1/\">x</A>"), 3},
        {"AnchorWithoutAttributes", {}, QStringLiteral("<a>x</a>"), 0},
        {"SameIpTwiceOnce",
         {},
         Anchor(QStringLiteral("http://10.0.0.1/a")) + Anchor(QStringLiteral("http://10.0.0.1/b")),
         3},
        {"IpWithPort", {}, Anchor(QStringLiteral("http://192.168.1.20:8080/login")), 3},
        {"BracketedIpv6WithPort", {}, Anchor(QStringLiteral("http://[2001:db8::1]:8443/")), 3},
        {"TwoDotsIsNoIp", {}, Anchor(QStringLiteral("http://1.2.3/")), 0},
        {"FourDotsIsNoIp", {}, Anchor(QStringLiteral("http://1.2.3.4.5/")), 0},
        {"Punycode", {}, Anchor(QStringLiteral("https://xn--pple-43d.com/")), 3},
        {"UserNameTwiceCountsTwice",
         {},
         Anchor(QStringLiteral("http://bank.example@evil.example/"))
             + Anchor(QStringLiteral("http://a@evil.example/x")),
         6},
        {"UserNameBeforeIpHost", {}, Anchor(QStringLiteral("http://bank.example@10.9.8.7:80/")), 6},
        {"AtInPathIsNoUserName", {}, Anchor(QStringLiteral("https://example.com/a@b")), 0},
        {"Shortener", {}, Anchor(QStringLiteral("https://BIT.LY/abc")), 2},
        {"ShortenerSubdomainIsNot", {}, Anchor(QStringLiteral("https://go.bit.ly/abc")), 0},
        {"DisplayedWwwMatchesBareDomain",
         {},
         Anchor(QStringLiteral("https://example.com/a"), QStringLiteral("www.example.com")),
         0},
        {"DisplayedSubdomainMatches",
         {},
         Anchor(QStringLiteral("https://example.com/a"), QStringLiteral("https://mail.example.com/")),
         0},
        {"DisplayedParentMatches",
         {},
         Anchor(QStringLiteral("https://login.example.com/a"), QStringLiteral("http://example.com")),
         0},
        {"DisplayedSuffixWithoutDotMismatches",
         {},
         Anchor(QStringLiteral("https://notexample.com/"), QStringLiteral("https://example.com/"))
             + Anchor(QStringLiteral("https://notexample.com/2"), QStringLiteral("https://example.com/x")),
         6},
        {"DisplayedInsideTags",
         {},
         Anchor(QStringLiteral("https://evil.example/"),
                QStringLiteral("<b>Visit <i>https://www.bank.example/login</i></b>")),
         6},
        {"PlainWordsShowNoUrl", {}, Anchor(QStringLiteral("https://evil.example/"), QStringLiteral("Your bank")), 0},
        {"BareDomainShowsNoUrl",
         {},
         Anchor(QStringLiteral("https://evil.example/"), QStringLiteral("bank.example")),
         0},
        {"UnterminatedAnchorEndsScan",
         {},
         Anchor(QStringLiteral("http://10.0.0.1/")) + QStringLiteral("<a href=\"http://10.0.0.2/\""),
         3},
        {"UnterminatedHrefQuote", {}, QStringLiteral("<a href=\"http://10.0.0.3/>x"), 3},
        {"TurkishCapitalBeforeAnchor",
         {},
         QString(QChar(0x0130)).repeated(5)
             + Anchor(QStringLiteral("https://evil.example/"), QStringLiteral("https://bank.example/")),
         6},
    };
}

class LinkScoreTest : public ::testing::TestWithParam<ScoreRow>
{
};

// Each row gets a feed set of its own, so no loaded links carry over from one row to the next.
TEST_P(LinkScoreTest, AddsTheWeightsOfItsFindings)
{
    CPhishingFeedSet feeds(NoFeeds());
    const ScoreRow& row = GetParam();
    const LinkAnalysisResult result = Analyze(row.authentication, row.body, feeds);
    EXPECT_EQ(result.riskScore, row.score) << result.findings.ToStdString();
    // The flag starts at 4: a lone SPF failure (3) stays below it, while a form (4) reaches it.
    EXPECT_EQ(result.suspicious, row.score >= 4 ? 1 : 0);
    EXPECT_EQ(result.findings.IsEmpty(), row.score == 0);
}

// Without the name function the tests would be numbered, and a failure would not tell which row it
// came from.
INSTANTIATE_TEST_SUITE_P(Rows, LinkScoreTest, ::testing::ValuesIn(ScoreRows()),
                         [](const ::testing::TestParamInfo<ScoreRow>& row) { return std::string(row.param.name); });

TEST(LinkAnalysis, FindingsAreLinesInTheOrderFound)
{
    CPhishingFeedSet feeds(NoFeeds());
    const LinkAnalysisResult result =
        Analyze(QStringLiteral("dmarc=fail"),
                Anchor(QStringLiteral("http://user@10.0.0.1:8080/"), QStringLiteral("https://bank.example"))
                    + Anchor(QStringLiteral("https://bit.ly/x")),
                feeds);
    // The authentication finding comes before those of the links, and the links follow in body
    // order. The first link alone gives three lines, each with the host cut free of its user name
    // and port. Line breaks stand between findings, with none after the last.
    EXPECT_EQ(result.findings.q(),
              QStringLiteral("- DMARC authentication failed for the sender.\n"
                             "- A link points directly to an IP address: 10.0.0.1\n"
                             "- A link hides its destination after a user-name component: 10.0.0.1\n"
                             "- Displayed link domain bank.example opens a different domain: 10.0.0.1\n"
                             "- A link uses a URL-shortening service: bit.ly"));
    // DMARC 5, IP address 3, user name 3, different domain 6 and shortener 2 make 19.
    EXPECT_EQ(result.riskScore, 5 + 3 + 3 + 6 + 2);
    EXPECT_EQ(result.suspicious, 1);
}

TEST(LinkAnalysis, HostsAreCutFromTheAuthority)
{
    struct Row
    {
        const char* url;
        const char* host;
    };
    const Row rows[] = {
        {"https://Example.COM/path?q=1#f", "example.com"},
        {"http://user:pw@host.example:8080/x", "host.example"},
        {"http://a@b@last.example/", "last.example"},
        {"HTTP://[2001:DB8::1]:8443/", "[2001:db8::1]"},
        {"https://example.com./", "example.com"},
        {"www.example.com/page", "www.example.com"},
        {"https://x.example?y", "x.example"},
        {"https://a.example&amp;b", "a.example&b"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ExtractUrlHost(CString(row.url)).q(), QString::fromLatin1(row.host)) << row.url;
}

TEST(LinkAnalysis, FeedHitsCountOncePerHost)
{
    // Mixes a comment, a blank line and both kinds of line ending. The second link is listed in
    // capitals but must match the lower-case link below, path included.
    WriteFeed(QStringLiteral("openphish-feed.txt"),
              "# OpenPhish\r\nhttps://phish.example.com/login\r\n\r\nHTTPS://Phish.Example.com/Other\n");
    // The link is the third column, in quotes, and the heading line starts with a hash sign.
    WriteFeed(QStringLiteral("phishstats-feed.csv"),
              "# date,score,url,ip\n\"2026-12-01 10:00:00\",\"7.1\",\"https://stats.example.com/a\",\"192.0.2.1\"\n");
    // The word after the tab is not part of the link.
    WriteFeed(QStringLiteral("urlhaus-feed.txt"), "################\nhttp://malware.example.com/x.exe\tdropper\n");
    CPhishingFeedSet feeds;

    // The first two links are listed and the third is not. All share one host, so the two hits
    // give 10 points and one line, not 20 and two.
    LinkAnalysisResult result = Analyze({},
                                        Anchor(QStringLiteral("https://phish.example.com/login"))
                                            + Anchor(QStringLiteral("https://phish.example.com/other"))
                                            + Anchor(QStringLiteral("https://phish.example.com/not-listed")),
                                        feeds);
    EXPECT_EQ(result.riskScore, 10);
    EXPECT_EQ(result.findings.q(),
              QStringLiteral("- A link matches a current phishing or malware URL feed: phish.example.com"));

    result = Analyze({}, Anchor(QStringLiteral("https://STATS.example.com/a")), feeds);
    EXPECT_EQ(result.riskScore, 10);
    // Blanks around the href do not prevent a match.
    result = Analyze({}, Anchor(QStringLiteral(" http://malware.example.com/x.exe ")), feeds);
    EXPECT_EQ(result.riskScore, 10);
    // Links are compared whole: a listed link that is only the beginning of this one is no hit.
    result = Analyze({}, Anchor(QStringLiteral("https://stats.example.com/a/longer")), feeds);
    EXPECT_EQ(result.riskScore, 0);
    // All four analyses were answered from a single load.
    EXPECT_EQ(feeds.RebuildCount(), 1);
}

TEST(LinkAnalysis, TheProcessSetReadsTheDriversFeedFolder)
{
    EXPECT_EQ(GetPhishingFeedFolder().q(),
              TestFolders::LocalAppData() + QStringLiteral("/TavmoraOrganizer/SpamAssassin/feeds"));
    // IsPhishingFeedUrl takes no set from the caller, so this file has to be in place before the
    // first lookup that reaches the set behind it.
    WriteFeed(QStringLiteral("urlhaus-feed.txt"), "https://payload.example.com/a.bin\n");
    EXPECT_TRUE(IsPhishingFeedUrl(CString(L"HTTPS://payload.example.com/a.bin")));
    EXPECT_FALSE(IsPhishingFeedUrl(CString(L"https://payload.example.com/")));
}

TEST(PhishingFeedSet, IsRebuiltOnlyOnceAnHourHasPassed)
{
    // The clock lambda holds a reference to this variable, so adding to it moves the set's time
    // without any waiting.
    std::int64_t now = 5000;
    CPhishingFeedSet feeds({[&now]() { return now; }, nullptr});
    EXPECT_FALSE(feeds.Contains(CString(L"https://one.example.com/")));
    EXPECT_EQ(feeds.RebuildCount(), 1);

    WriteFeed(QStringLiteral("openphish-feed.txt"), "https://one.example.com/\n");
    // One millisecond short of the interval, the new file must still go unseen.
    now += CPhishingFeedSet::kRebuildIntervalMs - 1;
    EXPECT_FALSE(feeds.Contains(CString(L"https://one.example.com/")));
    EXPECT_EQ(feeds.RebuildCount(), 1);

    // Exactly one interval after the last build is enough; it need not be exceeded.
    now += 1;
    EXPECT_TRUE(feeds.Contains(CString(L"https://one.example.com/")));
    EXPECT_EQ(feeds.RebuildCount(), 2);

    // A feed file that disappears takes its links with it at the next rebuild.
    QFile::remove(GetPhishingFeedFolder().q() + QStringLiteral("/openphish-feed.txt"));
    now += CPhishingFeedSet::kRebuildIntervalMs;
    EXPECT_FALSE(feeds.Contains(CString(L"https://one.example.com/")));
    EXPECT_EQ(feeds.RebuildCount(), 3);
}

// The loader's second call is held open by two promises: one tells the test that the load has
// begun, the other lets it finish. Between the two, a lookup from another thread must get its
// answer from the old links.
TEST(PhishingFeedSet, LookupsDuringARebuildAnswerFromThePreviousSet)
{
    std::atomic<std::int64_t> now{0};
    std::atomic<int> loads{0};
    std::promise<void> loadEntered;
    std::promise<void> releaseLoad;
    std::shared_future<void> released = releaseLoad.get_future().share();
    CPhishingFeedSet feeds({[&now]() { return now.load(); },
                            [&]() {
                                // The first call returns at once, so the set has something to
                                // answer from before the second one blocks.
                                if (++loads == 2) {
                                    loadEntered.set_value();
                                    released.wait();
                                    return std::set<QString>{QStringLiteral("https://new.example.com/")};
                                }
                                return std::set<QString>{QStringLiteral("https://old.example.com/")};
                            }});
    ASSERT_TRUE(feeds.Contains(CString(L"https://old.example.com/")));

    now = CPhishingFeedSet::kRebuildIntervalMs;
    // The future must be kept in a variable: the destructor of a discarded one would wait for the
    // task, which cannot end before releaseLoad is set.
    auto rebuilding =
        std::async(std::launch::async, [&feeds]() { return feeds.Contains(CString(L"https://new.example.com/")); });
    // Only now is the rebuild certain to be under way; a lookup started earlier could become the
    // one that rebuilds.
    loadEntered.get_future().wait();

    // The other thread is reading the feeds; this lookup must neither wait
    // for it nor find the set empty.
    auto lookup =
        std::async(std::launch::async, [&feeds]() { return feeds.Contains(CString(L"https://old.example.com/")); });
    ASSERT_EQ(lookup.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(lookup.get());

    // Has to come before rebuilding.get(), which would otherwise wait forever.
    releaseLoad.set_value();
    EXPECT_TRUE(rebuilding.get());
    EXPECT_FALSE(feeds.Contains(CString(L"https://old.example.com/")));
    // One load for the first set and one for the rebuild; the lookup made in between started none.
    EXPECT_EQ(loads.load(), 2);
}

TEST(PhishingFeedSet, FirstLookupsWaitForTheFirstSet)
{
    std::atomic<int> loads{0};
    CPhishingFeedSet feeds({nullptr, [&loads]() {
                                ++loads;
                                // Keeps the load open long enough for the other threads to arrive
                                // while there is no set yet.
                                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                return std::set<QString>{QStringLiteral("https://x.example.com/")};
                            }});
    // Keeping the futures lets the eight lookups overlap; dropping each one at once would run them
    // one after another.
    std::vector<std::future<bool>> lookups;
    for (int i = 0; i < 8; ++i)
        lookups.push_back(
            std::async(std::launch::async, [&feeds]() { return feeds.Contains(CString(L"https://x.example.com/")); }));
    for (auto& lookup : lookups)
        EXPECT_TRUE(lookup.get());
    EXPECT_EQ(loads.load(), 1);
}

} // namespace
