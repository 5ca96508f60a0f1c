#pragma once

#include "mail/backend/ImapMailRecords.h"
#include "platform/CString.h"

#include <QtCore/QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>

// The header and link analysis: a risk score and plain-language findings for
// one message, from the sender-authentication results the receiving servers
// recorded, a few dangerous constructs in the body and every link of the
// body. Pure computation, apart from the lookup of links in the phishing
// feed set read from the feed files the SpamAssassin driver downloads.

struct LinkAnalysisResult
{
    int suspicious = 0; // the risk score is 4 or more
    int riskScore = 0;
    CString findings; // "- text" lines joined by "\n"

    // Adds the weight to the score and appends "- " + text as a new line.
    void AddFinding(int weight, const CString& text);

    friend bool operator==(const LinkAnalysisResult&, const LinkAnalysisResult&) = default;
};

inline void PrintTo(const LinkAnalysisResult& r, std::ostream* os)
{
    *os << "{suspicious " << r.suspicious << ", score " << r.riskScore << ", findings \"" << r.findings.ToStdString()
        << "\"}";
}

// The lower-cased URLs of the three phishing and malware feeds, read from
// the feed folder at most once an hour. A rebuild reads the files into a new
// set and swaps it in, so lookups made while the files are read answer from
// the previous set instead of an empty or half-filled one.
class CPhishingFeedSet
{
public:
    struct Services
    {
        // Milliseconds of a clock that never goes back.
        std::function<std::int64_t()> tick;
        // Reads the feed files into a set; called without the set's lock.
        std::function<std::set<QString>()> load;
    };

    CPhishingFeedSet();
    explicit CPhishingFeedSet(Services services);
    CPhishingFeedSet(const CPhishingFeedSet&) = delete;
    CPhishingFeedSet& operator=(const CPhishingFeedSet&) = delete;

    // The set the whole process shares, on the steady clock and the feed
    // folder below the data folder.
    static CPhishingFeedSet& Process();

    // True when the lower-cased URL is in the set, after a rebuild when one
    // is due (never built, or the last one 3600000 ms ago or longer).
    bool Contains(const CString& url);

    // How many rebuilds were made; for tests.
    int RebuildCount() const;

    static constexpr std::int64_t kRebuildIntervalMs = 3600000;

private:
    void RebuildWhenDue();
    bool DueLocked(std::int64_t now) const;

    Services m_services;
    mutable std::mutex m_mutex; // guards m_urls, m_lastRebuild and m_rebuilds
    std::shared_ptr<const std::set<QString>> m_urls;
    std::optional<std::int64_t> m_lastRebuild;
    int m_rebuilds = 0;
    std::mutex m_rebuildMutex; // one thread reads the files at a time; taken before m_mutex
};

// The folder the SpamAssassin driver keeps its feed downloads in:
// LOCALAPPDATA/TavmoraOrganizer/SpamAssassin/feeds, without a trailing "/".
// Not created here.
CString GetPhishingFeedFolder();

// Reads "openphish-feed.txt", "phishstats-feed.csv" and "urlhaus-feed.txt"
// from the folder; missing files are skipped.
std::set<QString> ReadPhishingFeedFiles(const QString& folder);

// Fills the result for one message (only authenticationResults of the
// record is read; the body is HTML or plain text). Never fails. The second
// form looks links up in the given feed set instead of the process's.
void AnalyzeMessageLinks(const ImapMailMessage& message, const CString& bodyText, LinkAnalysisResult& result);
void AnalyzeMessageLinks(const ImapMailMessage& message, const CString& bodyText, LinkAnalysisResult& result,
                         CPhishingFeedSet& feeds);

// Looks the URL up in the process's feed set.
bool IsPhishingFeedUrl(const CString& url);

// The pieces of the analysis.
CString GetHtmlAttributeValue(const CString& tagText, const CString& attributeName);
CString DecodeBasicHtmlEntities(const CString& text);
CString ExtractUrlHost(const CString& url);
bool IsIpAddressHost(const CString& host);
bool IsUrlShortenerHost(const CString& host);
bool DomainsMatch(const CString& a, const CString& b);
CString StripHtmlTags(const CString& html);
void CheckMessageLink(const CString& linkTarget, const CString& anchorText, LinkAnalysisResult& result,
                      std::set<CString>& reportedKeys, CPhishingFeedSet& feeds);
