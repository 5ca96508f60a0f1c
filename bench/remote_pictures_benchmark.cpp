// Remote-picture rewriting benchmark: an HTML mail of 1,000, 4,000 and
// 16,000 <img> tags, each a lazy picture (data-src) behind a spacer picture
// that the picture cache holds, as newsletters are written. For each size it
// prints the time of promoting the lazy sources, of the cached rewrite (which
// embeds the cached pictures and then promotes), of the whole preview
// document (document, cached rewrite, blocking), and how long the preview
// pane holds its caller when the mail is shown. The last line repeats the
// pane's figure for the largest mail the pane still makes on its own thread.
//
//   remote_pictures_benchmark [tags ...]   (default: 1000 4000 16000)

#include "BenchProfile.h"
#include "mail/security/AttachmentSecurity.h"
#include "mail/security/RemotePictures.h"
#include "mail/view/MailPreviewDocument.h"
#include "mail/view/MailPreviewLoad.h"
#include "mail/view/ui/MailPreviewPane.h"
#include "mail/window/ui/MailWebView2Ctrl.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

const QString kRemotePicturesBenchSpacer = QStringLiteral("https://img.example.test/spacer.png");

QString RemotePicturesBenchUrl(int i)
{
    return QStringLiteral("https://img.example.test/p%1.png").arg(i);
}

QString RemotePicturesBenchMail(int tags)
{
    QString html = QStringLiteral("<html><body><h1>This week</h1>\n");
    for (int i = 0; i < tags; ++i)
        html += QStringLiteral("<p>Offer %1</p><img src=\"%2\" data-src=\"%3\" width=\"40\" height=\"40\" "
                               "alt=\"Picture %1\">\n")
                    .arg(i)
                    .arg(kRemotePicturesBenchSpacer, RemotePicturesBenchUrl(i));
    return html + QStringLiteral("</body></html>\n");
}

// Puts a small picture for the address into the picture cache.
void RemotePicturesBenchCache(const QString& url)
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    const QString name =
        QString::asprintf("%016llx.png", static_cast<unsigned long long>(ComputeRemoteImageCacheHash(CString(url))));
    QFile file(GetRemoteImageCacheFolder().q() + QLatin1Char('/') + name);
    if (file.open(QIODevice::WriteOnly))
        file.write(png);
}

// The least of five runs, in milliseconds.
double RemotePicturesBenchTime(const std::function<void()>& run)
{
    double best = 1e12;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer clock;
        clock.start();
        run();
        best = std::min(best, static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    return best;
}

// How long showing the mail holds the pane's caller, in milliseconds.
double RemotePicturesBenchPaneHold(CMailPreviewPane& pane, const QString& html)
{
    QElapsedTimer clock;
    clock.start();
    pane.ShowPreviewText(CString(html), true);
    const double held = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    QElapsedTimer waited;
    waited.start();
    while (pane.IsBuildingPage() && waited.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return held;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir temp;
    UseBenchProfile(temp);
    PrepareMailWebEngine();
    QApplication app(argc, argv);

    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {1000, 4000, 16000};

    QDir().mkpath(GetRemoteImageCacheFolder().q());
    RemotePicturesBenchCache(kRemotePicturesBenchSpacer);
    for (int i = 0; i < 50; ++i)
        RemotePicturesBenchCache(RemotePicturesBenchUrl(i));

    CMailPreviewPane pane;
    pane.SetAccountLookup([](int, MailAccount&) { return false; });
    pane.resize(1024, 700);
    pane.show();
    RemotePicturesBenchPaneHold(pane, QStringLiteral("<p>Warming up.</p>"));

    std::printf("| img tags | HTML KiB | promote ms | cached rewrite ms | preview document ms | pane holds ms |\n");
    std::vector<double> promoteTimes;
    std::vector<double> rewriteTimes;
    std::vector<double> documentTimes;
    for (const int tags : sizes) {
        const QString html = RemotePicturesBenchMail(tags);
        const CString text(html);
        const double promote = RemotePicturesBenchTime([&]() { (void)PromoteLazyImageSources(text); });
        const double rewrite = RemotePicturesBenchTime([&]() {
            CString rewritten;
            (void)RewriteCachedRemoteImages(text, rewritten);
        });
        PreviewPictureSource pictures;
        pictures.rewriteCachedRemoteImages = [](const CString& source, CString& rewritten) {
            return RewriteCachedRemoteImages(source, rewritten);
        };
        const double document = RemotePicturesBenchTime([&]() {
            int blocked = 0;
            (void)BuildBlockedPreviewDocument(text, true, blocked, pictures);
        });
        const double held = RemotePicturesBenchPaneHold(pane, html);
        promoteTimes.push_back(promote);
        rewriteTimes.push_back(rewrite);
        documentTimes.push_back(document);
        std::printf("| %8d | %8lld | %10.2f | %17.2f | %19.2f | %13.2f |\n", tags,
                    static_cast<long long>(html.size() * 2 / 1024), promote, rewrite, document, held);
        std::fflush(stdout);
    }
    if (sizes.size() > 1)
        std::printf("| ratio last/first (%dx tags) | promote %.1f | cached rewrite %.1f | preview document %.1f |\n",
                    sizes.back() / std::max(1, sizes.front()), promoteTimes.back() / promoteTimes.front(),
                    rewriteTimes.back() / rewriteTimes.front(), documentTimes.back() / documentTimes.front());

    // The largest mail the pane makes on its own thread: just under the bound.
    int tags = static_cast<int>(kPreviewWorkerCharacters * 100LL / RemotePicturesBenchMail(100).size());
    while (tags > 1 && RemotePicturesBenchMail(tags).size() > kPreviewWorkerCharacters)
        --tags;
    const QString bound = RemotePicturesBenchMail(tags);
    const double held = RemotePicturesBenchPaneHold(pane, bound);
    std::printf("| at the pane's own bound: %d tags, %lld characters | pane holds %.2f ms |\n", tags,
                static_cast<long long>(bound.size()), held);
    return 0;
}
