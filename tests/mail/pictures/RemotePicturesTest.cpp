/*
 * Checks how pictures in message HTML are found, fetched, turned into data URIs, cached on disk
 * and pruned. The fixture answers from a table of routes on a local HTTP server, and its Download
 * helper runs the whole path from HTML to rewritten HTML; other tests call single stages directly.
 * Pictures are small real images, padded with zero bytes where an exact size matters. Routes must
 * be in place before the first request, and stopping the server is how a test proves that a later
 * result came from the cache.
 */
#include "mail/security/RemotePictures.h"

#include "support/FakeHttpServer.h"
#include "support/TestEnvironment.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtGui/QImageWriter>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <map>

namespace {

// Makes a plain 8 by 6 picture in the given format. A quality below 0 leaves the writer's default.
// If Qt lacks the format the test is marked as failed, but the function still returns what the
// buffer holds.
QByteArray EncodeImage(const char* format, int quality = -1)
{
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(QColor(30, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (quality >= 0)
        writer.setQuality(quality);
    if (!writer.write(image))
        ADD_FAILURE() << "Qt cannot write " << format << ": " << writer.errorString().toStdString();
    return bytes;
}

// A 1x1 GIF; Qt reads GIF but does not write it.
QByteArray TinyGif()
{
    return QByteArray::fromHex(
        "47494638396101000100800000000000ffffff21f90401000000002c00000000010001000002024401003b");
}

// Appends zero bytes after the end of a valid PNG; the picture still decodes, because a reader
// stops at the PNG's own end. The size must not be smaller than the plain PNG, since the padding
// length would turn negative.
QByteArray PngSizedExactly(qsizetype size)
{
    QByteArray bytes = EncodeImage("png");
    bytes.append(QByteArray(size - bytes.size(), '\0'));
    return bytes;
}

// The bitwise CRC-32 that a gzip trailer carries, starting from all ones and inverted at the end.
std::uint32_t Crc32(const QByteArray& data)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        crc ^= static_cast<unsigned char>(byte);
        // The mask 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The gzip wrapping of the deflate stream that qCompress makes.
QByteArray Gzip(const QByteArray& data)
{
    const QByteArray zlib = qCompress(data, 9);
    // qCompress puts a 4-byte length before a zlib stream, which itself has a 2-byte header and a
    // 4-byte checksum at the end. For 100 bytes this takes 90 from offset 6, the bare deflate data
    // that gzip needs.
    const QByteArray deflate = zlib.mid(4 + 2, zlib.size() - 4 - 2 - 4);
    QByteArray out = QByteArray::fromHex("1f8b0800000000000003") + deflate;
    const std::uint32_t crc = Crc32(data);
    const auto size = static_cast<std::uint32_t>(data.size());
    // The gzip trailer holds the checksum and then the unpacked size, both with the low byte
    // first. A size of 300, or 0x12C, is written as 2C 01 00 00.
    for (int i = 0; i < 4; ++i)
        out.append(static_cast<char>((crc >> (8 * i)) & 0xFF));
    for (int i = 0; i < 4; ++i)
        out.append(static_cast<char>((size >> (8 * i)) & 0xFF));
    return out;
}

FakeHttpResponse Picture(const QByteArray& bytes, const QByteArray& type = "image/png")
{
    FakeHttpResponse response;
    response.contentType = type;
    response.body = bytes;
    return response;
}

// Serves pictures by path and query as requested; anything else is 404.
class RemotePicturesTest : public ::testing::Test
{
protected:
    // The handler looks into m_routes at each request, so a route added after the start is still
    // found. It captures this, and m_server is declared after m_routes so that the server is
    // destroyed first.
    void SetUp() override
    {
        m_server = std::make_unique<FakeHttpServer>([this](const FakeHttpRequest& request) {
            // The target includes the query, so "/q?x=1&y=2" is a route of its own and
            // "/a.png?big=1" is a 404 even when "/a.png" is served.
            const auto it = m_routes.find(request.target);
            if (it == m_routes.end())
                return FakeHttpResponse{404, "text/plain", "not here", {}, 0};
            return it->second;
        });
        ASSERT_TRUE(m_server->Start());
    }

    QString Url(const QString& path) const { return m_server->BaseUrl() + path; }
    void Route(const QByteArray& path, FakeHttpResponse response) { m_routes[path] = std::move(response); }

    QString CacheFile(const QString& url, const QString& extension) const
    {
        // The file name is the address's hash as 16 hexadecimal digits with leading zeros, so a
        // hash of 0x1A would give "000000000000001a" plus the extension. The caller passes the
        // extension of the stored format, which may differ from the one in the address.
        return GetRemoteImageCacheFolder().q() + QStringLiteral("/")
               + QString::asprintf("%016llx",
                                   static_cast<unsigned long long>(ComputeRemoteImageCacheHash(CString(url))))
               + extension;
    }

    // Gathers the return value and the output arguments of one DownloadAndRewrite call, so that a
    // test can check them side by side.
    struct Outcome
    {
        int result = 0;
        QString html;
        int embedded = 0;
        int failed = 0;
        QString error;
    };

    // The defaults mean the normal limits, no cancel flag and no progress callback.
    Outcome Download(const QString& html, const RemoteImageLimits& limits = {},
                     const RemoteImageCancelFlag& cancel = {}, const RemoteImageProgress& progress = {})
    {
        Outcome o;
        CString out;
        CString error;
        o.result = RemoteImageCache::DownloadAndRewrite(CString(html), out, o.embedded, o.failed, error, cancel,
                                                        progress, limits);
        o.html = out.q();
        o.error = error.q();
        return o;
    }

    std::map<QByteArray, FakeHttpResponse> m_routes; // set before the server is asked
    std::unique_ptr<FakeHttpServer> m_server;
};

// Built from the exact bytes, so a comparison with it also proves that the picture was not encoded
// anew.
QString DataUri(const char* mime, const QByteArray& bytes)
{
    return QStringLiteral("data:%1;base64,%2").arg(QLatin1String(mime), QString::fromLatin1(bytes.toBase64()));
}

TEST(RemotePictureCandidates, AreFoundInTagsSourceSetsAndStyles)
{
    // The list covers every place an address may stand in, along with ones to be passed over: cid,
    // relative and file addresses and an empty value. On a source tag data-srcset counts only when
    // srcset is empty, so 8.png is found but never.png is not.
    const QString html = QStringLiteral(
        "<IMG SRC=\"https://a.example/1.png\" alt=x>"
        "<img data-src='http://a.example/2.png' src=\"cid:part1\">"
        "<img data-original=https://a.example/3.png data-lazy-src=\"https://a.example/4.png\">"
        "<img srcset=\"https://a.example/5.png 1x, https://a.example/6.png 2x,relative.png 3x\">"
        "<img src=\"https://a.example/1.png\" data-srcset=\"//cdn.example/7.png 100w\">"
        "<picture><source media=x srcset=\"\" data-srcset=\"https://a.example/8.png\">"
        "<SOURCE srcset=\"https://a.example/9.png\" data-srcset=\"https://a.example/never.png\"></picture>"
        "<div style=\"background: url( 'https://a.example/10.png' )\"></div>"
        "<td background=x style=\"background-image:url(https://a.example/11.png?a=1&amp;b=2)\">"
        "<img src=\"images/relative.png\"><img src=\"file:///etc/hostname\"><img data-src=\"\">");
    // Results come in document order, and 1.png, which occurs twice, is listed once. Each entry
    // pairs the text as written, needed to find it again in the HTML, with the address to fetch.
    const std::vector<RemoteImageCandidate> found = ExtractRemoteImageUrls(CString(html));
    std::vector<RemoteImageCandidate> expected;
    for (const char* url : {"https://a.example/1.png", "http://a.example/2.png", "https://a.example/3.png",
                            "https://a.example/4.png", "https://a.example/5.png", "https://a.example/6.png"})
        expected.push_back({CString(url), CString(url)});
    // An address without a scheme is fetched over https, while the written form stays as it is.
    expected.push_back({CString(L"//cdn.example/7.png"), CString(L"https://cdn.example/7.png")});
    for (const char* url : {"https://a.example/8.png", "https://a.example/9.png", "https://a.example/10.png"})
        expected.push_back({CString(url), CString(url)});
    // The escaped ampersand is resolved only in the address to fetch. The first half keeps
    // "&amp;", or the later replacement would not find it in the HTML.
    expected.push_back(
        {CString(L"https://a.example/11.png?a=1&amp;b=2"), CString(L"https://a.example/11.png?a=1&b=2")});
    EXPECT_EQ(found, expected);
}

TEST(RemotePictureCandidates, StopAtOneHundred)
{
    QString html;
    // Numbers run from 0 to 100, so the hundredth and last one accepted is 99.png.
    for (int i = 0; i < 101; ++i)
        html += QStringLiteral("<img src=\"https://a.example/%1.png\">").arg(i);
    const auto found = ExtractRemoteImageUrls(CString(html));
    ASSERT_EQ(found.size(), 100u);
    EXPECT_EQ(found.back().url.q(), QStringLiteral("https://a.example/99.png"));
}

TEST(RemotePictureReferences, AreReplacedOnlyWhereTheyStandAlone)
{
    struct Row
    {
        const char* name;
        const char* html;
        const char* expected;
    };
    const Row rows[] = {
        {"QuotedAttribute", "<img src=\"https://h/a.png\">", "<img src=\"X\">"},
        {"UnquotedAttribute", "<img src=https://h/a.png>", "<img src=X>"},
        {"SrcsetEntries", "srcset=\"https://h/a.png 1x,https://h/a.png 2x\"", "srcset=\"X 1x,X 2x\""},
        {"CssUrl", "url(https://h/a.png) url( 'https://h/a.png')", "url(X) url( 'X')"},
        {"LongerAddressKept", "<img src=\"https://h/a.png?big=1\"><img src=\"https://h/a.pngx\">",
         "<img src=\"https://h/a.png?big=1\"><img src=\"https://h/a.pngx\">"},
        {"InsideAnotherAddressKept", "<img src=\"https://t/?u=https://h/a.png\">",
         "<img src=\"https://t/?u=https://h/a.png\">"},
    };
    for (const Row& row : rows) {
        QString html = QString::fromLatin1(row.html);
        ReplaceImageReference(html, QStringLiteral("https://h/a.png"), QStringLiteral("X"));
        EXPECT_EQ(html, QString::fromLatin1(row.expected)) << row.name;
    }
    // A protocol-relative reference is not a tail of the absolute one.
    QString html = QStringLiteral("<img src=\"https://h/a.png\"><img src=\"//h/a.png\">");
    // The return value counts the replacements. The text "//h/a.png" occurs twice, but the first
    // time it belongs to the https address, so only 1 is made.
    EXPECT_EQ(ReplaceImageReference(html, QStringLiteral("//h/a.png"), QStringLiteral("X")), 1);
    EXPECT_EQ(html, QStringLiteral("<img src=\"https://h/a.png\"><img src=\"X\">"));
}

TEST_F(RemotePicturesTest, EachFormatIsEmbeddedAndUnknownOnesBecomePng)
{
    const QByteArray png = EncodeImage("png");
    const QByteArray jpeg = EncodeImage("jpeg", 90);
    const QByteArray gif = TinyGif();
    const QByteArray webp = EncodeImage("webp");
    const QByteArray bmp = EncodeImage("bmp");
    Route("/a.png", Picture(png));
    Route("/b.jpg", Picture(jpeg, "image/jpeg"));
    Route("/c.gif", Picture(gif, "image/gif"));
    Route("/d.webp", Picture(webp, "image/webp"));
    Route("/e.bmp", Picture(bmp, "image/bmp"));
    // The type and the content both name no picture format, so this is the one that has to fail.
    Route("/f.bin", Picture("not a picture at all", "application/octet-stream"));

    QString html;
    for (const char* path : {"/a.png", "/b.jpg", "/c.gif", "/d.webp", "/e.bmp", "/f.bin"})
        html += QStringLiteral("<img src=\"%1\">").arg(Url(QLatin1String(path)));
    const Outcome o = Download(html);

    // The result is 1 although one picture failed: five were embedded, and the error text still
    // reports the sixth.
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.embedded, 5);
    EXPECT_EQ(o.failed, 1);
    EXPECT_EQ(o.error, QStringLiteral("An image had an unsupported format or exceeded the total limit."));
    // PNG, JPEG and GIF go into the HTML byte for byte, while WebP and BMP are converted, as the
    // checks on the stored files show.
    EXPECT_TRUE(o.html.contains(DataUri("image/png", png)));
    EXPECT_TRUE(o.html.contains(DataUri("image/jpeg", jpeg)));
    EXPECT_TRUE(o.html.contains(DataUri("image/gif", gif)));
    // A picture that fails keeps its original address in the HTML.
    EXPECT_TRUE(o.html.contains(QStringLiteral("<img src=\"%1\">").arg(Url(QStringLiteral("/f.bin")))));

    // The stored copy of a WebP picture is a PNG and carries that extension, even though the
    // address ends in .webp. Decoding it to 8 by 6 shows that the conversion kept the picture, and
    // the same bytes must be the ones embedded.
    const QByteArray storedWebp = ReadFileBytes(CacheFile(Url(QStringLiteral("/d.webp")), QStringLiteral(".png")));
    ASSERT_FALSE(storedWebp.isEmpty());
    EXPECT_TRUE(storedWebp.startsWith("\x89PNG"));
    EXPECT_EQ(QImage::fromData(storedWebp).size(), QSize(8, 6));
    EXPECT_TRUE(o.html.contains(DataUri("image/png", storedWebp)));
    EXPECT_TRUE(QFileInfo::exists(CacheFile(Url(QStringLiteral("/e.bmp")), QStringLiteral(".png"))));
    EXPECT_EQ(ReadFileBytes(CacheFile(Url(QStringLiteral("/b.jpg")), QStringLiteral(".jpg"))), jpeg);
    EXPECT_FALSE(o.html.contains(QStringLiteral("/d.webp")));

    const auto requests = m_server->Requests();
    // Six pictures make six requests, and the headers must be the same on every one, whatever
    // format the address suggests.
    ASSERT_EQ(requests.size(), 6u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.Header("User-Agent"), "TavmoraOrganizer/RemoteImages");
        EXPECT_EQ(request.Header("Accept"), "image/webp,image/png,image/jpeg,image/gif,image/*;q=0.9,*/*;q=0.1");
        EXPECT_EQ(request.Header("Cache-Control"), "no-cache");
        EXPECT_TRUE(request.Header("Accept-Encoding").contains("gzip"));
    }
}

TEST_F(RemotePicturesTest, OnePictureDownloadsAsTheServerAnswers)
{
    const QByteArray png = EncodeImage("png");
    const QByteArray exactLimit = PngSizedExactly(RemoteImageLimits::kMaxPictureBytes);
    const QByteArray overLimit = PngSizedExactly(RemoteImageLimits::kMaxPictureBytes + 1);
    FakeHttpResponse gzipped = Picture(Gzip(png));
    gzipped.headers = {{"Content-Encoding", "gzip"}};
    // The padding is all zeros and packs to very little, so the body on the wire is far below the
    // limit while the unpacked picture is one byte above it. The limit must therefore apply to the
    // unpacked size.
    FakeHttpResponse bigGzipped = Picture(Gzip(overLimit));
    bigGzipped.headers = {{"Content-Encoding", "gzip"}};
    Route("/png", Picture(png));
    Route("/exact", Picture(exactLimit));
    Route("/over", Picture(overLimit));
    Route("/gzip", gzipped);
    Route("/gzip-over", bigGzipped);
    // The redirect gives only a path, which has to be resolved against the same server.
    Route("/moved", FakeHttpResponse{302, "text/plain", "", {{"Location", "/png"}}, 0});
    Route("/empty", Picture(QByteArray()));
    Route("/error", FakeHttpResponse{500, "text/plain", "broken", {}, 0});

    struct Row
    {
        const char* path;
        bool ok;
        QByteArray bytes;
        const char* error;
    };
    const Row rows[] = {
        {"/png", true, png, ""},
        {"/exact", true, exactLimit, ""},
        {"/over", false, {}, "Image exceeds the 5 MB limit."},
        {"/gzip", true, png, ""},
        {"/gzip-over", false, {}, "Image exceeds the 5 MB limit."},
        {"/moved", true, png, ""},
        {"/missing", false, {}, "The image server returned HTTP status 404."},
        {"/error", false, {}, "The image server returned HTTP status 500."},
        {"/empty", false, {}, "The image server did not return a usable image."},
    };
    // The byte array must be empty after every failure, and the error text empty after every
    // success.
    for (const Row& row : rows) {
        QByteArray bytes;
        CString error;
        const bool ok = DownloadRemoteImage(CString(Url(QLatin1String(row.path))), bytes, error);
        EXPECT_EQ(ok, row.ok) << row.path;
        // Compared as a plain condition, so a mismatch prints the size and not megabytes of data.
        EXPECT_TRUE(bytes == row.bytes) << row.path << ": " << bytes.size() << " bytes";
        EXPECT_EQ(error.ToStdString(), std::string(row.error)) << row.path;
    }

    QByteArray bytes;
    CString error;
    EXPECT_FALSE(DownloadRemoteImage(CString(L"ftp://127.0.0.1/x.png"), bytes, error));
    EXPECT_EQ(error.q(), QStringLiteral("Invalid image URL."));
    // Read before Stop, while the server still has its port. Nothing listens there afterwards, so
    // no HTTP status exists and the general message is expected instead.
    const quint16 closedPort = static_cast<quint16>(m_server->Port());
    m_server->Stop();
    EXPECT_FALSE(DownloadRemoteImage(CString(QStringLiteral("http://127.0.0.1:%1/png").arg(closedPort)), bytes, error));
    EXPECT_EQ(error.q(), QStringLiteral("The image server did not return a usable image."));
}

TEST_F(RemotePicturesTest, APictureOfExactlyTheLimitIsEmbeddedAndOneByteMoreIsNot)
{
    Route("/exact.png", Picture(PngSizedExactly(RemoteImageLimits::kMaxPictureBytes)));
    Route("/over.png", Picture(PngSizedExactly(RemoteImageLimits::kMaxPictureBytes + 1)));
    // The oversized picture comes first, so the test also shows that a failure does not keep the
    // next one from being embedded.
    const Outcome o = Download(QStringLiteral("<img src=\"%1\"><img src=\"%2\">")
                                   .arg(Url(QStringLiteral("/over.png")), Url(QStringLiteral("/exact.png"))));
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.embedded, 1);
    EXPECT_EQ(o.failed, 1);
    EXPECT_EQ(o.error, QStringLiteral("Image exceeds the 5 MB limit."));
    EXPECT_TRUE(o.html.contains(Url(QStringLiteral("/over.png"))));
    EXPECT_FALSE(o.html.contains(Url(QStringLiteral("/exact.png"))));
}

TEST_F(RemotePicturesTest, PicturesPastTheMessagesTotalAreNotEmbedded)
{
    const QByteArray first = PngSizedExactly(1000);
    const QByteArray second = PngSizedExactly(1500);
    Route("/1.png", Picture(first));
    Route("/2.png", Picture(second));
    Route("/3.png", Picture(PngSizedExactly(500)));
    RemoteImageLimits limits;
    // The first picture brings the total to 1000. The second would make it 2500 and is left out
    // without being counted, so the third still fits at 1500.
    limits.maxMessageBytes = 2000;
    const Outcome o =
        Download(QStringLiteral("<img src=\"%1\"><img src=\"%2\"><img src=\"%3\">")
                     .arg(Url(QStringLiteral("/1.png")), Url(QStringLiteral("/2.png")), Url(QStringLiteral("/3.png"))),
                 limits);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.embedded, 2); // 1000 + 500 fit, 1500 more would not
    EXPECT_EQ(o.failed, 1);
    EXPECT_EQ(o.error, QStringLiteral("An image had an unsupported format or exceeded the total limit."));
    EXPECT_TRUE(o.html.contains(Url(QStringLiteral("/2.png"))));
    EXPECT_TRUE(o.html.contains(DataUri("image/png", first)));
    // A picture refused for the total is not written to the cache either, although it had been
    // downloaded.
    EXPECT_FALSE(QFileInfo::exists(CacheFile(Url(QStringLiteral("/2.png")), QStringLiteral(".png"))));
}

TEST_F(RemotePicturesTest, SlowServersAreCutAtTheMessagesTimeBudget)
{
    FakeHttpResponse slow = Picture(EncodeImage("png"));
    // The delay is far longer than both the budget and the 5 seconds allowed below, so waiting for
    // even one answer would fail the test.
    slow.delayMs = 20000;
    QString html;
    for (int i = 0; i < 6; ++i) {
        const QByteArray path = "/slow" + QByteArray::number(i) + ".png";
        Route(path, slow);
        html += QStringLiteral("<img src=\"%1\">").arg(Url(QString::fromLatin1(path)));
    }
    RemoteImageLimits limits;
    limits.budgetMs = 700;
    std::vector<std::pair<std::size_t, std::size_t>> progress;
    const auto start = std::chrono::steady_clock::now();
    const Outcome o = Download(
        html, limits, {}, [&progress](std::size_t done, std::size_t total) { progress.emplace_back(done, total); });
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_LT(elapsed, std::chrono::milliseconds(5000));
    // With nothing embedded the result is 0, and the HTML comes back unchanged.
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.embedded, 0);
    // Pictures that were never started count as failed too: the 4 of the first batch plus the 2
    // left over.
    EXPECT_EQ(o.failed, 6);
    // The text is fixed and names 30 seconds even though this test set the budget to 700 ms.
    EXPECT_EQ(o.error, QStringLiteral("Picture downloading stopped after the 30-second safety limit."));
    EXPECT_EQ(o.html, html);
    // The first batch of four ran; the other two were never started.
    EXPECT_EQ(progress, (std::vector<std::pair<std::size_t, std::size_t>>{{4, 6}}));
    m_server->Stop();
}

TEST_F(RemotePicturesTest, OnlyTheFirstHundredPicturesAreFetched)
{
    const QByteArray png = EncodeImage("png");
    QString html;
    for (int i = 0; i < 101; ++i) {
        const QByteArray path = "/p" + QByteArray::number(i) + ".png";
        Route(path, Picture(png));
        html += QStringLiteral("<img src=\"%1\">").arg(Url(QString::fromLatin1(path)));
    }
    std::size_t calls = 0;
    std::pair<std::size_t, std::size_t> last;
    const Outcome o = Download(html, {}, {}, [&](std::size_t done, std::size_t total) {
        ++calls;
        last = {done, total};
    });
    // The picture past the limit is not a failure: it is never a candidate, so failed stays 0 and
    // its address remains in the HTML.
    EXPECT_EQ(o.embedded, 100);
    EXPECT_EQ(o.failed, 0);
    EXPECT_EQ(m_server->Requests().size(), 100u);
    EXPECT_TRUE(o.html.contains(Url(QStringLiteral("/p100.png"))));
    EXPECT_FALSE(o.html.contains(Url(QStringLiteral("/p99.png"))));
    // Progress is reported once per batch of four, so 100 pictures give 25 calls, the last of them
    // with 100 of 100.
    EXPECT_EQ(calls, 25u);
    EXPECT_EQ(last, (std::pair<std::size_t, std::size_t>{100, 100}));
}

TEST_F(RemotePicturesTest, ReferencesAreRewrittenExactlyAndServedFromTheCacheLater)
{
    const QByteArray png = EncodeImage("png");
    Route("/a.png", Picture(png));
    // The route uses a plain ampersand while the HTML below has the escaped one, so it is hit only
    // if the address is unescaped before the request.
    Route("/q?x=1&y=2", Picture(png));
    const QString a = Url(QStringLiteral("/a.png"));
    const QString html = QStringLiteral("<img src=\"%1\" srcset=\"%1 2x\"><img src=\"%1?big=1\">"
                                        "<img src=\"%2?x=1&amp;y=2\">")
                             .arg(a, Url(QStringLiteral("/q")));
    const Outcome o = Download(html);
    // Counted by address, not by place: a.png stands in both src and srcset but adds 1, and the
    // address with the query adds the other.
    EXPECT_EQ(o.embedded, 2);
    EXPECT_EQ(o.failed, 1); // "?big=1" is not routed
    const QString uri = DataUri("image/png", png);
    // Both uses of a.png are replaced, but "a.png?big=1" keeps its address although it starts with
    // the same text.
    EXPECT_EQ(o.html,
              QStringLiteral("<img src=\"%1\" srcset=\"%1 2x\"><img src=\"%2?big=1\"><img src=\"%1\">").arg(uri, a));
    // One request per address; the escaped ampersand went out as "&".
    const auto requests = m_server->Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const FakeHttpRequest& r) { return r.target == "/q?x=1&y=2"; }),
              1);

    // The cache alone now serves both pictures.
    m_server->Stop();
    CString cached;
    EXPECT_EQ(RewriteCachedRemoteImages(CString(html), cached), 2);
    EXPECT_EQ(cached.q(), o.html);
    // With the server stopped, a full download can still embed both pictures, so it must look in
    // the cache before asking the network.
    const Outcome again = Download(html);
    EXPECT_EQ(again.embedded, 2);
    EXPECT_EQ(again.html, o.html);

    CString untouched;
    // An address that is not in the cache gives 0 and leaves the text as it was; the output is
    // filled in even then.
    EXPECT_EQ(RewriteCachedRemoteImages(CString(L"<img src=\"https://other.example/x.png\">"), untouched), 0);
    EXPECT_EQ(untouched.q(), QStringLiteral("<img src=\"https://other.example/x.png\">"));
}

TEST_F(RemotePicturesTest, HtmlWithoutPicturesSucceedsAndCancellingStopsBeforeAnyBatch)
{
    // A link is not a picture, so there is nothing to fetch, and having nothing to do counts as
    // success.
    const Outcome none = Download(QStringLiteral("<p>text <a href=\"https://x.example/\">x</a></p>"));
    EXPECT_EQ(none.result, 1);
    EXPECT_EQ(none.embedded, 0);
    EXPECT_EQ(none.failed, 0);
    EXPECT_TRUE(none.error.isEmpty());

    Route("/a.png", Picture(EncodeImage("png")));
    // Set before the call, so the download has to look at the flag before its first batch. The
    // result is then 0, yet no picture counts as failed and the server sees no request.
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    const QString html = QStringLiteral("<img src=\"%1\">").arg(Url(QStringLiteral("/a.png")));
    const Outcome o = Download(html, {}, cancel);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.embedded + o.failed, 0);
    EXPECT_EQ(o.html, html);
    EXPECT_TRUE(m_server->Requests().empty());
}

TEST_F(RemotePicturesTest, LazySourcesArePromotedUnlessTheyAreLocalFiles)
{
    const QByteArray png = EncodeImage("png");
    Route("/lazy.png", Picture(png));
    const QString lazy = Url(QStringLiteral("/lazy.png"));
    const QString uri = DataUri("image/png", png);
    const Outcome o = Download(QStringLiteral("<img data-src=\"%1\" alt=a><img src=\"spacer.gif\" data-original=\"%1\">"
                                              "<img src=\"spacer.gif\" data-src=\"file:///etc/passwd\">"
                                              "<img data-src=\"FILE:///home/x.png\">")
                                   .arg(lazy));
    // The one web address stands in three places but counts once. A tag without src has its lazy
    // attribute renamed to src; a tag with one gets the value copied in and keeps the lazy
    // attribute. The file addresses stay where they are, in upper case as well, so a message
    // cannot make them a live source.
    EXPECT_EQ(o.embedded, 1);
    EXPECT_EQ(o.html, QStringLiteral("<img src=\"%1\" alt=a><img src=\"%1\" data-original=\"%1\">"
                                     "<img src=\"spacer.gif\" data-src=\"file:///etc/passwd\">"
                                     "<img data-src=\"FILE:///home/x.png\">")
                          .arg(uri));

    struct Row
    {
        const char* name;
        const char* html;
        const char* expected;
    };
    // The rows fix the rules of promotion: a web or data address moves into src, but a picture
    // already embedded there is not replaced by a web address. Names must match in full, so
    // data-srcset is not read as data-src, and other schemes stay. The last row also ends in an
    // unclosed tag, which has to be kept as it is.
    const Row rows[] = {
        {"WebAddressBecomesSource", "<img data-src=\"https://x.example/a.png\">",
         "<img src=\"https://x.example/a.png\">"},
        {"SrcReplacedByValueOnly", "<img src=\"x\" data-lazy-src=\"data:image/png;base64,QUJD\" title=\"x\">",
         "<img src=\"data:image/png;base64,QUJD\" data-lazy-src=\"data:image/png;base64,QUJD\" title=\"x\">"},
        {"EmbeddedSourceKeptOverAddress",
         "<img src=\"data:image/png;base64,QUJD\" data-src=\"https://x.example/b.png\">",
         "<img src=\"data:image/png;base64,QUJD\" data-src=\"https://x.example/b.png\">"},
        {"SrcsetNameIsNotTheLazySource", "<img data-srcset=\"a 1x\" data-src=\"data:image/gif;base64,R0lG\">",
         "<img data-srcset=\"a 1x\" src=\"data:image/gif;base64,R0lG\">"},
        {"OtherSchemesStay", "<img data-src=\"javascript:alert(1)\">", "<img data-src=\"javascript:alert(1)\">"},
        {"TextBetweenTagsStays",
         "<p>a</p><IMG data-src=\"https://x.example/1.png\"><p>b</p><img src=y><img src=z "
         "data-src=\"https://x.example/2.png\">tail<img",
         "<p>a</p><IMG src=\"https://x.example/1.png\"><p>b</p><img src=y><img src=https://x.example/2.png "
         "data-src=\"https://x.example/2.png\">tail<img"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(PromoteLazyImageSources(CString(row.html)).ToStdString(), std::string(row.expected)) << row.name;
}

TEST(InlinePictures, CidReferencesBecomeDataUris)
{
    const QByteArray png = EncodeImage("png");
    const QByteArray gif = TinyGif();
    std::vector<ImapMailAttachment> attachments(4);
    attachments[0].contentId = L" <logo@mail.example>\r\n";
    attachments[0].data = png;
    // This id is the first one plus a "1". If the shorter were replaced without checking where it
    // ends, the longer reference would become the wrong picture with a stray "1" after it.
    attachments[1].contentId = L"logo@mail.example1";
    attachments[1].data = gif;
    attachments[2].contentId = L"notes";
    attachments[2].data = "plain text, not a picture";
    attachments[3].contentId = L"<>";
    attachments[3].data = png;

    const QString html = QStringLiteral("<img src=\"cid:logo@mail.example\"><img src=cid:logo@mail.example1>"
                                        "<p style=\"background:url(cid:logo@mail.example)\">cid:notes "
                                        "<img src=\"CID:logo@mail.example\">");
    CString out;
    // Three places are replaced: the first id in an img tag and in a style, the second id once.
    // "cid:notes" stays because its attachment is no picture, and the upper-case "CID:" is not
    // matched.
    EXPECT_EQ(EmbedInlineImages(CString(html), attachments, out), 3);
    EXPECT_EQ(out.q(), QStringLiteral("<img src=\"%1\"><img src=%2><p style=\"background:url(%1)\">cid:notes "
                                      "<img src=\"CID:logo@mail.example\">")
                           .arg(DataUri("image/png", png), DataUri("image/gif", gif)));
    // Inline pictures share the folder with remote ones but have a prefix of their own. The hash
    // is taken from the cleaned id, not from the raw header text.
    const QString stored =
        GetRemoteImageCacheFolder().q() + QStringLiteral("/inline-")
        + QString::asprintf("%016llx",
                            static_cast<unsigned long long>(ComputeRemoteImageCacheHash(CString(L"logo@mail.example"))))
        + QStringLiteral(".png");
    EXPECT_EQ(ReadFileBytes(stored), png);
}

TEST(RemotePictureCache, PruningWithZeroDaysDeletesFilesOlderThanADay)
{
    const QString folder = GetRemoteImageCacheFolder().q();
    EXPECT_EQ(folder, TestFolders::LocalAppData() + QStringLiteral("/TavmoraOrganizer/Security/RemoteImages"));
    // Writes a file and sets its times back by the given number of seconds, so that age can be
    // tested without waiting.
    auto write = [&folder](const QString& name, long long ageSeconds) {
        const QString path = folder + QStringLiteral("/") + name;
        WriteFileBytes(path, "\x89PNG\r\n\x1a\n....");
        const std::time_t when = std::time(nullptr) - static_cast<std::time_t>(ageSeconds);
        utimbuf times{when, when};
        ::utime(QFile::encodeName(path).constData(), &times);
    };
    // With zero days the limit is still one day. The ages lie 60 seconds to either side of it, so
    // the time the test itself takes cannot tip the result: 2 days and a day plus a minute go, a
    // day less a minute and one hour stay.
    write(QStringLiteral("0000000000000001.png"), 2 * 86400);
    write(QStringLiteral("0000000000000002.jpg"), 86400 + 60);
    write(QStringLiteral("0000000000000003.gif"), 86400 - 60);
    write(QStringLiteral("inline-0000000000000004.png"), 3600);
    QDir().mkpath(folder + QStringLiteral("/kept-folder"));

    EXPECT_EQ(PruneRemoteImageCache(0), 2);
    // The listing is compared whole, so the folder must hold nothing from other tests. Inline
    // pictures are subject to the same age rule, and subfolders are left alone.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("0000000000000003.gif"), QStringLiteral("inline-0000000000000004.png")}));
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/kept-folder")).isDir());
    EXPECT_EQ(PruneRemoteImageCache(30), 0);
}

TEST(RemotePictureCache, UsingACachedPictureRenewsItsAge)
{
    const QString url = QStringLiteral("https://pictures.example/a.gif");
    const QString path =
        GetRemoteImageCacheFolder().q() + QStringLiteral("/")
        + QString::asprintf("%016llx", static_cast<unsigned long long>(ComputeRemoteImageCacheHash(CString(url))))
        + QStringLiteral(".gif");
    WriteFileBytes(path, TinyGif());
    // Forty days is past the 30 used below, so without the lookup in between the pruning would
    // delete this file.
    const std::time_t old = std::time(nullptr) - 40 * 86400;
    utimbuf times{old, old};
    ::utime(QFile::encodeName(path).constData(), &times);

    // The lookup returns the path and also renews the file's time. It has to come before the
    // pruning, since that renewal is what saves the file.
    EXPECT_EQ(FindCachedRemoteImage(CString(url)).q(), path);
    EXPECT_EQ(PruneRemoteImageCache(30), 0);
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_TRUE(FindCachedRemoteImage(CString(L"https://pictures.example/other.gif")).IsEmpty());
    EXPECT_EQ(ComputeRemoteImageCacheHash(CString()), 0x14650FB0739D0383ULL);
}

} // namespace
