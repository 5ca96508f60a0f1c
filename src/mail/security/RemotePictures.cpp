/*
 * Finds the web pictures a message's HTML refers to and puts their bytes into the HTML as data:
 * URIs. DownloadAndRewrite collects the candidates, takes what it can from a disk cache named by a
 * hash of the address, fetches the rest in batches on worker threads and finally promotes
 * lazy-loading attributes. RewriteCachedRemoteImages does the same from the cache alone, and
 * EmbedInlineImages serves pictures attached to the message. A candidate carries two texts: the
 * reference as written, which the replacement searches for, and the decoded address, used for
 * fetching and cache names. Workers fill only their own result; the HTML, the cache files and the
 * counters belong to the calling thread.
 */
#include "mail/security/RemotePictures.h"

#include "mail/security/AttachmentSecurity.h"
#include "mail/security/HtmlTagText.h"
#include "platform/http/HttpClient.h"

#include <QtCore/QBuffer>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtCore/QUrl>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <QtGui/QImageWriter>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <set>

namespace {

const CString kSafetyLimitError(L"Picture downloading stopped after the 30-second safety limit.");
const CString kUnsupportedError(L"An image had an unsupported format or exceeded the total limit.");

// Finds the attribute's name inside the tag: its position and where its
// value starts (after "=" and white space); -1 when absent.
qsizetype FindTagAttribute(const QString& tag, const QString& name, qsizetype& valueStart)
{
    qsizetype from = 0;
    for (;;) {
        const qsizetype hit = tag.indexOf(name, from, Qt::CaseInsensitive);
        if (hit < 0)
            return -1;
        // Moved on before the tests below, so each "continue" resumes behind this hit and the
        // search always ends.
        from = hit + 1;
        // A hit in the middle of a longer name is the tail of another attribute, not the one asked
        // for.
        if (hit > 0 && IsNameCharacter(tag.at(hit - 1)))
            continue;
        qsizetype i = hit + name.size();
        while (i < tag.size() && tag.at(i).isSpace())
            ++i;
        // The next thing after the name must be "=". Looking for "src" in "srcset=..." stops at
        // the second "s" and goes on searching.
        if (i >= tag.size() || tag.at(i) != u'=')
            continue;
        ++i;
        while (i < tag.size() && tag.at(i).isSpace())
            ++i;
        // This may equal the tag's length when nothing follows the "="; MeasureTagValue allows for
        // that.
        valueStart = i;
        return hit;
    }
}

// The value starting at valueStart: its first character and length.
void MeasureTagValue(const QString& tag, qsizetype valueStart, qsizetype& first, qsizetype& length)
{
    // A quoted value runs to the same kind of quote, or to the end of the tag when that is
    // missing. In <img src="a.png"> the value starts at 9, so first is 10 and, with the closing
    // quote at 15, length is 5.
    if (valueStart < tag.size() && (tag.at(valueStart) == u'"' || tag.at(valueStart) == u'\'')) {
        const qsizetype close = tag.indexOf(tag.at(valueStart), valueStart + 1);
        first = valueStart + 1;
        length = (close < 0 ? tag.size() : close) - first;
        return;
    }
    qsizetype end = valueStart;
    while (end < tag.size() && !tag.at(end).isSpace() && tag.at(end) != u'>')
        ++end;
    first = valueStart;
    length = end - valueStart;
}

// Collects candidates in the order found, each decoded address once and no more than the limit
// allows.
class CCandidateList
{
public:
    bool Full() const { return m_list.size() >= RemoteImageLimits::kMaxCandidates; }

    void Add(const QString& referenceText)
    {
        // The reference must stay exactly as the HTML spells it, or ReplaceImageReference would
        // not find it again. Only the copy in url is decoded, so "x=1&amp;y=2" is requested as
        // "x=1&y=2".
        const QString reference = referenceText.trimmed();
        QString url = reference;
        url.replace(QLatin1String("&amp;"), QLatin1String("&"));
        url.replace(QLatin1String("&#38;"), QLatin1String("&"));
        url.replace(QLatin1String("&#x26;"), QLatin1String("&"));
        url.replace(QLatin1String("&#X26;"), QLatin1String("&"));
        url.replace(QLatin1String("&quot;"), QLatin1String("\""));
        // An address without a scheme is fetched over https. Relative paths, cid: and data:
        // references are dropped here.
        if (url.startsWith(QLatin1String("//")))
            url.prepend(QLatin1String("https:"));
        else if (!url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
                 && !url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
            return;
        // The extraction loops look at Full only between tags, and one tag can add several
        // addresses, so the limit is tested here as well.
        if (!m_seen.insert(url).second || Full())
            return;
        m_list.push_back({CString(reference), CString(url)});
    }

    void AddSrcset(const QString& value)
    {
        for (const QString& piece : value.split(u',')) {
            QString entry = piece.trimmed();
            // What follows the first blank is the width or density of the entry, so "a.png 2x" is
            // added as "a.png".
            const qsizetype blank = entry.indexOf(u' ');
            if (blank > 0)
                entry.truncate(blank);
            Add(entry);
        }
    }

    std::vector<RemoteImageCandidate> Take() { return std::move(m_list); }

private:
    std::vector<RemoteImageCandidate> m_list;
    std::set<QString> m_seen;
};

std::int64_t ElapsedMs(std::chrono::steady_clock::time_point start)
{
    // The steady clock does not jump when the system time is set, so the time budget stays true.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

QString CacheFilePath(const QString& baseName, const CString& extension)
{
    // The extension brings its own dot, as DetectImageExtension returns it.
    return GetRemoteImageCacheFolder().q() + u'/' + baseName + extension.q();
}

QString HashName(const CString& text)
{
    // Sixteen hex digits with leading zeros give each address a name of fixed length without
    // characters a file name could not hold.
    return QString::asprintf("%016llx", static_cast<unsigned long long>(ComputeRemoteImageCacheHash(text)));
}

// Writes a cache file in one step: a reader sees the old file or the new
// one, never a part.
bool WriteCacheFile(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A short write is cancelled, which leaves an existing file under this name as it was.
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// Runs on a worker thread and touches no shared state. The index leads the caller back to the
// candidate, and success is set only once the bytes are in a format the cache stores.
PendingResult RunDownloadTask(std::uint64_t index, const CString& url, int timeLimitMs)
{
    PendingResult result;
    result.index = index;
    bool timedOut = false;
    if (!DownloadRemoteImage(url, result.bytes, result.error, timeLimitMs, &timedOut)) {
        if (timedOut)
            result.error = kSafetyLimitError;
        result.bytes.clear();
        return result;
    }
    result.extension = DetectImageExtension(result.bytes);
    if (result.extension.IsEmpty()) {
        // Any other format that Qt can decode is stored as PNG. A failure leaves the error empty,
        // and the caller then reports the unsupported-format text.
        if (!ReencodeImageAsPng(result.bytes)) {
            result.bytes.clear();
            return result;
        }
        result.extension = L".png";
    }
    result.success = 1;
    return result;
}

// Together with IsReferenceEnd this accepts only whole references. Otherwise a short address would
// also be replaced inside a longer one that contains it, and the rest of that address would be
// left dangling behind the data: URI.
bool IsReferenceStart(const QString& html, qsizetype at)
{
    if (at == 0)
        return true;
    const QChar c = html.at(at - 1);
    if (c.isSpace() || c == u'"' || c == u'\'' || c == u',')
        return true;
    if (c == u'(') // url(...)
        return at >= 4 && QStringView(html).mid(at - 4, 3).compare(QLatin1String("url"), Qt::CaseInsensitive) == 0;
    if (c == u'=') {
        // An unquoted attribute value: the "=" follows an attribute name
        // that follows white space, unlike "?u=" inside an address.
        qsizetype i = at - 2;
        while (i >= 0 && html.at(i).isSpace())
            --i;
        // In "<img src=X" the value starts at 9 and the name ends at 7; the walk back stops at the
        // blank at 4, so the reference counts. For "?u=" it stops at the "?", which is no white
        // space, so it does not.
        const qsizetype nameEnd = i;
        while (i >= 0
               && (html.at(i).isLetterOrNumber() || html.at(i) == u'-' || html.at(i) == u'_' || html.at(i) == u':'))
            --i;
        return i < nameEnd && i >= 0 && html.at(i).isSpace();
    }
    return false;
}

bool IsReferenceEnd(const QString& html, qsizetype at)
{
    if (at >= html.size())
        return true;
    // The closing bracket ends an unquoted url(...) and ">" an unquoted attribute. A "?" or "/"
    // does not end a reference, so "a.png" is left alone within "a.png?x=1".
    const QChar c = html.at(at);
    return c.isSpace() || c == u'"' || c == u'\'' || c == u',' || c == u')' || c == u'>';
}

} // namespace

std::uint64_t ComputeRemoteImageCacheHash(const CString& text)
{
    // The cache's file names come from this value, so changing a constant or the order of the two
    // steps makes every stored picture unfindable. The multiplication is meant to wrap, as
    // unsigned arithmetic does.
    std::uint64_t hash = 0x14650FB0739D0383ULL;
    for (const QChar c : text.q()) {
        hash ^= static_cast<std::uint64_t>(c.unicode());
        hash *= 0x100000001B3ULL;
    }
    return hash;
}

CString GetRemoteImageCacheFolder()
{
    return GetSecurityFolder(CString(L"RemoteImages"));
}

int ReplaceImageReference(QString& html, const QString& reference, const QString& replacement)
{
    // An empty reference would match at every position.
    if (reference.isEmpty())
        return 0;
    // The result is written as the search goes, so a reference that stands
    // thousands of times costs one pass, not one pass per place.
    QString out;
    qsizetype copied = 0;
    int count = 0;
    for (qsizetype from = 0;;) {
        const qsizetype at = html.indexOf(reference, from);
        if (at < 0)
            break;
        if (!IsReferenceStart(html, at) || !IsReferenceEnd(html, at + reference.size())) {
            // A refused hit moves only the search. The text stays uncopied and is taken over with
            // the next accepted hit or the final remainder.
            from = at + 1;
            continue;
        }
        // Room is reserved at the first hit for about four replacements; the max keeps a shorter
        // replacement from shrinking the estimate.
        if (count++ == 0)
            out.reserve(html.size() + std::max<qsizetype>(0, replacement.size() - reference.size()) * 4);
        out += QStringView(html).mid(copied, at - copied);
        out += replacement;
        copied = at + reference.size();
        // The search goes on in the original text behind the old reference, so what was just
        // inserted is never searched.
        from = copied;
    }
    if (count > 0) {
        out += QStringView(html).mid(copied);
        html = std::move(out);
    }
    return count;
}

CString GetImageTagAttribute(const CString& tag, const CString& name)
{
    qsizetype valueStart = 0;
    // An absent attribute and an empty one both give an empty string. The value comes back as
    // written, with its entities undecoded.
    if (name.IsEmpty() || FindTagAttribute(tag.q(), name.q(), valueStart) < 0)
        return CString();
    qsizetype first = 0;
    qsizetype length = 0;
    MeasureTagValue(tag.q(), valueStart, first, length);
    return CString(tag.q().mid(first, length));
}

std::vector<RemoteImageCandidate> ExtractRemoteImageUrls(const CString& htmlText)
{
    const QString& html = htmlText.q();
    // Tags are found in the lower-case copy but cut from the original by the same positions, so
    // both texts must keep the same length.
    const QString lower = AsciiLower(html);
    CCandidateList candidates;

    for (qsizetype from = 0; !candidates.Full();) {
        const qsizetype open = lower.indexOf(QLatin1String("<img"), from);
        if (open < 0)
            break;
        const qsizetype close = lower.indexOf(u'>', open);
        if (close < 0)
            break;
        const CString tag(html.mid(open, close - open + 1));
        // Each of these attributes is collected, not just the first, because a lazy-loading page
        // often keeps a placeholder in src and the real picture in another one.
        for (const wchar_t* name : {L"src", L"data-src", L"data-original", L"data-lazy-src"}) {
            const CString value = GetImageTagAttribute(tag, CString(name));
            if (!value.IsEmpty())
                candidates.Add(value.q());
        }
        for (const wchar_t* name : {L"srcset", L"data-srcset"}) {
            const CString value = GetImageTagAttribute(tag, CString(name));
            if (!value.IsEmpty())
                candidates.AddSrcset(value.q());
        }
        from = close + 1;
    }

    // The passes run one after another, so when the limit is reached, pictures from img tags win
    // over those from source tags, and both over url(...).
    for (qsizetype from = 0; !candidates.Full();) {
        const qsizetype open = lower.indexOf(QLatin1String("<source"), from);
        if (open < 0)
            break;
        const qsizetype close = lower.indexOf(u'>', open);
        if (close < 0)
            break;
        const CString tag(html.mid(open, close - open + 1));
        CString value = GetImageTagAttribute(tag, CString(L"srcset"));
        if (value.IsEmpty())
            value = GetImageTagAttribute(tag, CString(L"data-srcset"));
        if (!value.IsEmpty())
            candidates.AddSrcset(value.q());
        from = close + 1;
    }

    // Looks through the whole text, so style attributes and style sheets are both covered.
    for (qsizetype from = 0; !candidates.Full();) {
        const qsizetype open = lower.indexOf(QLatin1String("url("), from);
        if (open < 0)
            break;
        qsizetype i = open + 4;
        while (i < html.size() && html.at(i).isSpace())
            ++i;
        qsizetype end = -1;
        qsizetype valueStart = i;
        // A quoted address ends at its own quote, so a ")" inside it does no harm; an unquoted one
        // ends at the first ")".
        if (i < html.size() && (html.at(i) == u'"' || html.at(i) == u'\'')) {
            valueStart = i + 1;
            end = html.indexOf(html.at(i), valueStart);
        } else {
            end = html.indexOf(u')', i);
        }
        if (end < 0)
            break;
        candidates.Add(html.mid(valueStart, end - valueStart));
        from = end + 1;
    }
    return candidates.Take();
}

bool DownloadRemoteImage(const CString& url, QByteArray& bytes, CString& error, int timeLimitMs, bool* timedOut)
{
    bytes.clear();
    error.Empty();
    if (timedOut)
        *timedOut = false;
    // Strict parsing rejects a malformed address instead of repairing it, and the test below lets
    // through only http and https with a host.
    const QUrl parsed(url.q(), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || parsed.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        error = L"Invalid image URL.";
        return false;
    }

    HttpRequest request;
    request.url = url;
    request.userAgent = L"TavmoraOrganizer/RemoteImages";
    request.connectTimeoutMs = 5000;
    request.sendTimeoutMs = 10000;
    request.receiveTimeoutMs = 15000;
    request.totalTimeoutMs = timeLimitMs > 0 ? timeLimitMs : 0;
    request.followRedirects = true;
    request.acceptCompressed = true;
    request.maxResponseBytes = RemoteImageLimits::kMaxPictureBytes;
    request.headers = {
        {"Accept", "image/webp,image/png,image/jpeg,image/gif,image/*;q=0.9,*/*;q=0.1"},
        {"Cache-Control", "no-cache"},
    };

    HttpResponse response;
    const bool answered = SendHttpRequest(request, response);
    // Asked before the general failure below, so that the user learns the size was the reason.
    if (!answered && response.tooLarge) {
        error = L"Image exceeds the 5 MB limit.";
        return false;
    }
    if (answered && (response.status < 200 || response.status > 299)) {
        error = CString::Formatted(L"The image server returned HTTP status %lu.",
                                   static_cast<unsigned long>(response.status));
        return false;
    }
    if (!answered || response.body.isEmpty()) {
        // Set only when no answer came and the caller had given a limit; an empty but complete
        // reply is not a timeout.
        if (timedOut)
            *timedOut = !answered && response.timedOut && timeLimitMs > 0;
        error = L"The image server did not return a usable image.";
        return false;
    }
    bytes = response.body;
    return true;
}

CString DetectImageExtension(const QByteArray& bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    // The content decides, not the address or what the server claims. The length is tested first
    // so that no index runs past the end.
    if (n >= 8 && b[0] == 0x89 && b[1] == 0x50 && b[2] == 0x4E && b[3] == 0x47)
        return L".png";
    if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return L".jpg";
    if (n >= 6 && b[0] == 0x47 && b[1] == 0x49 && b[2] == 0x46)
        return L".gif";
    return CString();
}

bool ReencodeImageAsPng(QByteArray& bytes)
{
    // The reader works directly on the caller's bytes, so they are replaced only at the end and
    // stay unchanged on every failure.
    QBuffer input(&bytes);
    if (!input.open(QIODevice::ReadOnly))
        return false;
    QImageReader reader(&input);
    // Only the first frame of an animation is kept.
    const QImage image = reader.read();
    input.close();
    if (image.isNull())
        return false;
    QByteArray png;
    QBuffer output(&png);
    if (!output.open(QIODevice::WriteOnly))
        return false;
    QImageWriter writer(&output, "png");
    if (!writer.write(image) || png.isEmpty())
        return false;
    bytes = png;
    return true;
}

CString FindCachedRemoteImage(const CString& url)
{
    const QString base = HashName(url);
    // These are the only extensions that downloads are stored under; one added to
    // DetectImageExtension must be added here too, or its files would be fetched again each time.
    for (const wchar_t* extension : {L".png", L".jpg", L".gif"}) {
        const QString path = CacheFilePath(base, CString(extension));
        if (QFileInfo(path).isFile()) {
            // A picture in use is kept by the pruning.
            ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), nullptr, 0);
            return CString(path);
        }
    }
    return CString();
}

CString MakeImageDataUri(const CString& filePath)
{
    QFile file(filePath.q());
    // The size is checked before reading, so an oversized file is never loaded. A missing file has
    // size 0 and gives an empty result.
    const qint64 size = file.size();
    if (size < 1 || size > RemoteImageLimits::kMaxPictureBytes || !file.open(QIODevice::ReadOnly))
        return CString();
    const QByteArray bytes = file.readAll();
    // A different length means a failed read or a file that changed in between.
    if (bytes.size() != size)
        return CString();
    const QString extension = QFileInfo(filePath.q()).suffix().toLower();
    const char* mime = extension == QLatin1String("jpg")   ? "image/jpeg"
                       : extension == QLatin1String("gif") ? "image/gif"
                                                           : "image/png";
    return CString(QStringLiteral("data:") + QLatin1String(mime) + QStringLiteral(";base64,")
                   + QString::fromLatin1(bytes.toBase64()));
}

CString PromoteLazyImageSources(const CString& htmlText)
{
    // One pass: the tags are found in a lower-case copy made once, and the
    // result is written as it goes, each changed tag in place of its old one.
    const QString& html = htmlText.q();
    const QString lower = AsciiLower(html);
    QString out;
    qsizetype copied = 0;
    bool changed = false;
    for (qsizetype from = 0;;) {
        const qsizetype open = lower.indexOf(QLatin1String("<img"), from);
        if (open < 0)
            break;
        const qsizetype close = lower.indexOf(u'>', open);
        if (close < 0)
            break;
        from = close + 1;
        QString tag = html.mid(open, close - open + 1);
        CString lazy;
        // The first non-empty attribute in this order wins.
        for (const wchar_t* name : {L"data-src", L"data-original", L"data-lazy-src"}) {
            lazy = GetImageTagAttribute(CString(tag), CString(name));
            if (!lazy.IsEmpty())
                break;
        }
        const QString& lazyValue = lazy.q();
        // When the picture was embedded before this call, the lazy attribute already holds a data:
        // URI, which may then take the place of the address in src.
        const bool embedded = lazyValue.startsWith(QLatin1String("data:image/"), Qt::CaseInsensitive);
        const bool web = lazyValue.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
                         || lazyValue.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
        // Local files are never promoted: a message must not show what lies
        // on the reader's disk.
        if (!embedded && !web)
            continue;
        qsizetype valueStart = 0;
        if (FindTagAttribute(tag, QStringLiteral("src"), valueStart) >= 0) {
            qsizetype first = 0;
            qsizetype length = 0;
            MeasureTagValue(tag, valueStart, first, length);
            const QStringView src = QStringView(tag).mid(first, length);
            // A picture already embedded is never swapped for an address.
            const bool srcEmbedded = src.startsWith(QLatin1String("data:image/"), Qt::CaseInsensitive);
            if (length > 0 && !(web && srcEmbedded))
                tag.replace(first, length, lazyValue);
        } else {
            const qsizetype dataSrc = FindTagAttribute(tag, QStringLiteral("data-src"), valueStart);
            // Without a src the tag would show nothing, so the five characters "data-" are cut off
            // and data-src="X" becomes src="X".
            if (dataSrc >= 0)
                tag.remove(dataSrc, 5);
        }
        if (!changed) {
            out.reserve(html.size() + html.size() / 8);
            changed = true;
        }
        // Copies the untouched text since the last changed tag, then the new tag; skipped tags
        // travel along with the text.
        out += QStringView(html).mid(copied, open - copied);
        out += tag;
        copied = close + 1;
    }
    // Without a changed tag the caller gets its own text back and nothing is copied together.
    if (!changed)
        return htmlText;
    out += QStringView(html).mid(copied);
    return CString(out);
}

int RewriteCachedRemoteImages(const CString& html, CString& rewrittenHtml)
{
    QString out = html.q();
    int count = 0;
    try {
        for (const RemoteImageCandidate& candidate : ExtractRemoteImageUrls(html)) {
            const CString cached = FindCachedRemoteImage(candidate.url);
            if (cached.IsEmpty())
                continue;
            const CString uri = MakeImageDataUri(cached);
            if (uri.IsEmpty())
                continue;
            ReplaceImageReference(out, candidate.reference.q(), uri.q());
            // Counts pictures, however many places each one fills, unlike EmbedInlineImages, which
            // counts places.
            ++count;
        }
        rewrittenHtml = PromoteLazyImageSources(CString(out));
    } catch (...) {
        // What was replaced before the exception is kept; only the promotion of lazy attributes is
        // missing.
        rewrittenHtml = CString(out);
    }
    return count;
}

int EmbedInlineImages(const CString& html, const std::vector<ImapMailAttachment>& attachments, CString& rewrittenHtml)
{
    QString out = html.q();
    int count = 0;
    for (const ImapMailAttachment& attachment : attachments) {
        CString contentId = attachment.contentId;
        // The Content-ID header stands in angle brackets, while a cid: reference in the HTML
        // leaves them out.
        contentId.Trim(CString(L"<> \t\r\n"));
        if (contentId.IsEmpty() || attachment.data.isEmpty()
            || attachment.data.size() > RemoteImageLimits::kMaxPictureBytes)
            continue;
        const CString extension = DetectImageExtension(attachment.data);
        // An attachment is taken only in a format recognised by its bytes; nothing is converted
        // here.
        if (extension.IsEmpty())
            continue;
        // The prefix keeps attached pictures apart from downloaded ones, whose names are a bare
        // hash.
        const QString path = CacheFilePath(QStringLiteral("inline-") + HashName(contentId), extension);
        if (!WriteCacheFile(path, attachment.data))
            continue;
        const CString uri = MakeImageDataUri(CString(path));
        if (!uri.IsEmpty())
            count += ReplaceImageReference(out, QStringLiteral("cid:") + contentId.q(), uri.q());
    }
    rewrittenHtml = CString(out);
    return count;
}

int PruneRemoteImageCache(int days)
{
    // Zero or a negative number would put the limit at or after the present and empty the cache,
    // so at least one day is kept.
    if (days < 1)
        days = 1;
    // The cast widens before the multiplication, so a large number of days cannot overflow int.
    // For 30 days the limit lies 2,592,000 seconds back.
    const QDateTime oldest = QDateTime::currentDateTimeUtc().addSecs(-static_cast<qint64>(days) * 86400);
    int deleted = 0;
    const QDir folder(GetRemoteImageCacheFolder().q());
    for (const QFileInfo& info : folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (info.lastModified().toUTC() < oldest && QFile::remove(info.absoluteFilePath()))
            ++deleted;
    }
    return deleted;
}

int RemoteImageCache::DownloadAndRewrite(const CString& html, CString& rewrittenHtml, int& embeddedCount,
                                         int& failedCount, CString& error, const RemoteImageCancelFlag& cancel,
                                         const RemoteImageProgress& progress, const RemoteImageLimits& limits)
{
    // The outputs are set before anything can fail, so the caller gets the original HTML and zero
    // counts even if the work ends early.
    rewrittenHtml = html;
    embeddedCount = 0;
    failedCount = 0;
    error.Empty();
    // Keeps the first error only; later ones are dropped.
    auto noteError = [&error](const CString& text) {
        if (error.IsEmpty())
            error = text;
    };

    QString out = html.q();
    std::vector<RemoteImageCandidate> candidates;
    try {
        // Pruned before the lookups, because finding a cached picture renews its time and would
        // rescue one that has already expired.
        PruneRemoteImageCache(30);
        candidates = ExtractRemoteImageUrls(html);
        const auto start = std::chrono::steady_clock::now();
        std::int64_t downloadedBytes = 0;

        for (std::size_t next = 0; next < candidates.size();) {
            // Looked at between batches only, so downloads under way are finished first. Pictures
            // embedded so far are kept, and the ones left out do not count as failed.
            if (cancel && cancel->load())
                break;
            const std::int64_t elapsed = ElapsedMs(start);
            if (elapsed >= limits.budgetMs) {
                // The candidates not yet started all count as failed: with 10 candidates and next
                // at 4, that adds 6.
                failedCount += static_cast<int>(candidates.size() - next);
                noteError(kSafetyLimitError);
                break;
            }
            const std::size_t end = std::min(candidates.size(), next + RemoteImageLimits::kBatchSize);
            std::vector<std::future<PendingResult>> tasks;
            for (std::size_t i = next; i < end; ++i) {
                const RemoteImageCandidate& candidate = candidates[i];
                const CString cached = FindCachedRemoteImage(candidate.url);
                // A picture from the cache is embedded at once and does not count towards the
                // message's download limit.
                if (!cached.IsEmpty()) {
                    const CString uri = MakeImageDataUri(cached);
                    if (uri.IsEmpty()) {
                        ++failedCount;
                    } else {
                        ReplaceImageReference(out, candidate.reference.q(), uri.q());
                        ++embeddedCount;
                    }
                    continue;
                }
                // Each transfer gets what is left of the message's time, so
                // one slow server cannot hold the message past it.
                const int remaining = static_cast<int>(std::max<std::int64_t>(1, limits.budgetMs - ElapsedMs(start)));
                // The async policy starts a thread for each download; a deferred task would run
                // only when asked for its result, one after another. The address is copied into
                // the task. Should a later start throw, the futures already held wait for their
                // threads as they are destroyed.
                tasks.push_back(std::async(std::launch::async, &RunDownloadTask, static_cast<std::uint64_t>(i),
                                           candidate.url, remaining));
            }
            for (auto& task : tasks) {
                // Results are taken in the order the tasks were started, so the total and the
                // choice of pictures do not depend on which server answers first.
                const PendingResult result = task.get();
                const RemoteImageCandidate& candidate = candidates[result.index];
                const std::int64_t size = result.bytes.size();
                // A picture that would break the limit is left out, but a smaller one after it may
                // still fit: with a limit of 10 and 8 used, a size of 3 is refused and a size of 2
                // accepted.
                if (!result.success || downloadedBytes + size > limits.maxMessageBytes) {
                    ++failedCount;
                    noteError(result.error.IsEmpty() ? kUnsupportedError : result.error);
                    continue;
                }
                const QString path = CacheFilePath(HashName(candidate.url), result.extension);
                if (!WriteCacheFile(path, result.bytes)) {
                    ++failedCount;
                    continue;
                }
                const CString uri = MakeImageDataUri(CString(path));
                // A picture re-encoded as PNG can grow past the size MakeImageDataUri accepts; it
                // then counts as failed although its file was written.
                if (uri.IsEmpty()) {
                    ++failedCount;
                    continue;
                }
                ReplaceImageReference(out, candidate.reference.q(), uri.q());
                downloadedBytes += size;
                ++embeddedCount;
            }
            next = end;
            // Reports candidates dealt with, whether embedded, cached or failed.
            if (progress)
                progress(next, candidates.size());
        }
        // Runs after the replacements, so a lazy attribute that now holds an embedded picture can
        // be moved into src.
        rewrittenHtml = PromoteLazyImageSources(CString(out));
    } catch (const std::exception&) {
        // A thread that could not start, or memory that ran out: what was
        // rewritten so far stands.
        noteError(kUnsupportedError);
        rewrittenHtml = CString(out);
    }
    // A message without web pictures counts as success; 0 means that there were candidates and not
    // one was embedded.
    return embeddedCount > 0 || candidates.empty() ? 1 : 0;
}
