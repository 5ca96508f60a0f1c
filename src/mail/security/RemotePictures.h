#pragma once

#include "mail/backend/ImapMailRecords.h"
#include "platform/CString.h"

#include <QtCore/QByteArray>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

// Remote and inline pictures of HTML mail. Remote pictures are downloaded
// into a cache below the data folder ("Security/RemoteImages") and every
// reference to them is rewritten to a data: URI, so that the HTML view shows
// them without loading anything itself; a later view of the same message
// rewrites from the cache alone. Inline parts ("cid:" references) are
// embedded the same way.
//
// The HTML view calls RemoteImageCache::DownloadAndRewrite on its picture
// worker when the user allows pictures, and RewriteCachedRemoteImages and
// EmbedInlineImages when it builds a preview; PruneRemoteImageCache serves
// the "Image Cleanup" command.

// One picture of a message: the reference exactly as written in the HTML
// (trimmed) and the absolute URL made from it.
struct RemoteImageCandidate
{
    CString reference;
    CString url;

    friend bool operator==(const RemoteImageCandidate&, const RemoteImageCandidate&) = default;
};

inline void PrintTo(const RemoteImageCandidate& c, std::ostream* os)
{
    *os << "{\"" << c.reference.ToStdString() << "\" -> \"" << c.url.ToStdString() << "\"}";
}

// The outcome of one download task.
struct PendingResult
{
    std::uint64_t index = 0;
    QByteArray bytes;
    CString extension; // ".png", ".jpg" or ".gif"
    CString error;
    int success = 0;
};

using RemoteImageCancelFlag = std::shared_ptr<std::atomic<bool>>;
// (pictures handled so far, total candidates)
using RemoteImageProgress = std::function<void(std::size_t, std::size_t)>;

// Limits of one message's download.
struct RemoteImageLimits
{
    static constexpr std::size_t kMaxCandidates = 100;
    static constexpr std::size_t kBatchSize = 4;
    static constexpr std::int64_t kMaxPictureBytes = 5242880;

    // The whole download of a message, each transfer included.
    int budgetMs = 30000;
    // Newly downloaded pictures of one message together.
    std::int64_t maxMessageBytes = 52428800;
};

class RemoteImageCache
{
public:
    // Embeds every remote picture of the HTML, from the cache or freshly
    // downloaded (4 at a time). True when at least one picture was embedded
    // or the HTML had none; error holds the first problem met, also when the
    // result is true. The cancel flag and the progress callback may be
    // empty; cancelling stops before the next batch.
    static int DownloadAndRewrite(const CString& html, CString& rewrittenHtml, int& embeddedCount, int& failedCount,
                                  CString& error, const RemoteImageCancelFlag& cancel = {},
                                  const RemoteImageProgress& progress = {}, const RemoteImageLimits& limits = {});
};

// Embeds the pictures already in the cache; downloads nothing. Returns how
// many were embedded.
int RewriteCachedRemoteImages(const CString& html, CString& rewrittenHtml);

// Replaces the "cid:" references of the message's inline pictures with
// data: URIs; returns the number of references replaced.
int EmbedInlineImages(const CString& html, const std::vector<ImapMailAttachment>& attachments, CString& rewrittenHtml);

// Deletes cache files not used for the given number of days (at least 1);
// returns how many were deleted.
int PruneRemoteImageCache(int days);

// The pieces of the above.

// LOCALAPPDATA/TavmoraOrganizer/Security/RemoteImages (created, 0700),
// without a trailing "/".
CString GetRemoteImageCacheFolder();
// The hash that names cache files; existing file names depend on it.
std::uint64_t ComputeRemoteImageCacheHash(const CString& text);
std::vector<RemoteImageCandidate> ExtractRemoteImageUrls(const CString& html);
// The raw value of the attribute inside one tag; empty when absent.
CString GetImageTagAttribute(const CString& tag, const CString& name);
// Fetches one picture. timeLimitMs bounds the whole transfer when above 0;
// timedOut tells whether that limit cut it.
bool DownloadRemoteImage(const CString& url, QByteArray& bytes, CString& error, int timeLimitMs = 0,
                         bool* timedOut = nullptr);
bool ReencodeImageAsPng(QByteArray& bytes);
// ".png", ".jpg", ".gif", or empty when the bytes are none of these.
CString DetectImageExtension(const QByteArray& bytes);
// The cache file of the URL (its last use renewed), or empty.
CString FindCachedRemoteImage(const CString& url);
CString MakeImageDataUri(const CString& filePath);
CString PromoteLazyImageSources(const CString& html);
// Replaces each occurrence of the reference that stands on its own (an
// attribute value, a srcset entry, a url() value), never one that is part
// of a longer address. Returns the number replaced.
int ReplaceImageReference(QString& html, const QString& reference, const QString& replacement);
