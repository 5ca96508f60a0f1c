#pragma once

#include "platform/CString.h"

#include <QtCore/QString>

#include <cstdint>
#include <mutex>

// The three public phishing and malware URL feeds, downloaded at most once a
// day before a SpamAssassin scan into "SpamAssassin/feeds" below the data
// folder, and the SpamAssassin configuration that lets its phishing plug-in
// score links found in two of them ("SpamAssassin/config/tavmora-phishing.cf").
// A feed file only ever changes by a complete download, so readers see the
// old list or the new one.
//
// Feeds are fetched over HTTPS only. Their hosts are settings (group
// "Security": "OpenPhishFeedHost", "PhishStatsFeedHost", "UrlhausFeedHost",
// each a host name with an optional ":port"); the paths are fixed.

inline constexpr const char* kOpenPhishFeedFileName = "openphish-feed.txt";
inline constexpr const char* kPhishStatsFeedFileName = "phishstats-feed.csv";
inline constexpr const char* kUrlhausFeedFileName = "urlhaus-feed.txt";
inline constexpr const char* kPhishingConfigFileName = "tavmora-phishing.cf";

// A feed larger than this is refused and the old file kept.
inline constexpr std::int64_t kMaxFeedBytes = 256 * 1024 * 1024;

// Folders below the data folder, created on demand; no trailing "/".
CString GetSpamAssassinFolder();       // "SpamAssassin"
CString GetSpamAssassinFeedsFolder();  // "SpamAssassin/feeds"
CString GetSpamAssassinConfigFolder(); // "SpamAssassin/config"

// Serialises SpamAssassin scans and training with the daily rule update and
// the feed downloads they perform.
std::mutex& GetSpamAssassinMutex();

// True when the file is missing or its last write lies in the future or at
// least 24 hours back.
bool IsDailyFileDue(const QString& path);

// Downloads the feeds that are due and writes the configuration. Returns the
// configuration folder, or empty when no configuration is in force (neither
// the OpenPhish nor the PhishStats file exists, or it could not be written).
// Takes the SpamAssassin mutex; the scan, which holds it already, calls
// UpdatePhishingFeedsWhileLocked. caFile: the authorities the downloads
// trust; empty: the configured one (GetHttpCaFile).
CString UpdatePhishingFeeds(const CString& caFile = CString());
CString UpdatePhishingFeedsWhileLocked(const CString& caFile = CString());

// The URL a feed is fetched from: "https://" + host setting + fixed path.
CString GetOpenPhishFeedUrl();
CString GetPhishStatsFeedUrl();
CString GetUrlhausFeedUrl();

// Fetches an https URL into target + ".tmp" as it arrives, then renames it
// onto the target. Anything but a complete, non-empty HTTP 200 reply of at
// most maxBytes leaves the target untouched and gives false. caFile: as for
// UpdatePhishingFeeds.
bool DownloadFeedFile(const CString& url, const CString& targetPath, std::int64_t maxBytes = kMaxFeedBytes,
                      const CString& caFile = CString());
