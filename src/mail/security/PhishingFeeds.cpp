/*
 * Keeps local copies of three URL feeds and writes a SpamAssassin configuration that points at two
 * of them. UpdatePhishingFeeds takes the shared mutex and calls UpdatePhishingFeedsWhileLocked,
 * which downloads the feeds that are due and then builds the configuration from the files on disk.
 * Both kinds of file are written aside and moved into place, so a failure leaves the previous one.
 * Code already holding the mutex must call the WhileLocked form, as one thread cannot lock a
 * std::mutex twice.
 */
#include "mail/security/PhishingFeeds.h"

#include "core/AppFolders.h"
#include "platform/Environment.h"
#include "platform/PrivateFiles.h"
#include "platform/SettingsFile.h"
#include "platform/http/HttpClient.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtCore/QUrl>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Held for every scan and training run, including the rule update and the
// feed downloads a scan performs.
std::mutex g_spamAssassinMutex;

constexpr qint64 kDayMs = 24LL * 3600 * 1000;

// Only the host can be overridden through the settings; scheme, path and file name stay fixed, so
// a replacement host must serve the feed under the same path.
struct FeedSource
{
    const char* hostSetting;
    const char* defaultHost;
    const char* path;
    const char* fileName;
};

const FeedSource kOpenPhish{"Security/OpenPhishFeedHost", "openphish.com", "/feed.txt", kOpenPhishFeedFileName};
const FeedSource kPhishStats{"Security/PhishStatsFeedHost", "phishstats.info", "/phish_score.csv",
                             kPhishStatsFeedFileName};
const FeedSource kUrlhaus{"Security/UrlhausFeedHost", "urlhaus.abuse.ch", "/downloads/text/", kUrlhausFeedFileName};

CString FeedUrl(const FeedSource& feed)
{
    QString host = OpenSettings()->value(QLatin1String(feed.hostSetting)).toString().trimmed();
    if (host.isEmpty())
        host = QLatin1String(feed.defaultHost);
    return CString(QStringLiteral("https://") + host + QLatin1String(feed.path));
}

CString DataSubfolder(const CString& relative)
{
    const CString folder =
        AppendPathComponent(AppendPathComponent(GetLocalAppDataBase(), CString(L"TavmoraOrganizer")), relative);
    EnsurePrivateFolder(folder.q());
    return folder;
}

QString FeedPath(const FeedSource& feed)
{
    return AppendPathComponent(GetSpamAssassinFeedsFolder(), CString(feed.fileName)).q();
}

bool WriteAll(int fd, const char* data, std::size_t size)
{
    // write may take only part of the data: if 4096 of 10000 bytes go out, the next pass continues
    // with the remaining 5904. A zero return counts as failure, which rules out an endless loop.
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// A rename changes the folder, so it is sure to survive a power loss only once the folder itself
// is synced. This is best effort: the new file is already in place and a failure is not reported.
void SyncFolderOf(const QString& path)
{
    const int fd =
        ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

CString GetSpamAssassinFolder()
{
    return DataSubfolder(CString(L"SpamAssassin"));
}

CString GetSpamAssassinFeedsFolder()
{
    return DataSubfolder(CString(L"SpamAssassin/feeds"));
}

CString GetSpamAssassinConfigFolder()
{
    return DataSubfolder(CString(L"SpamAssassin/config"));
}

std::mutex& GetSpamAssassinMutex()
{
    return g_spamAssassinMutex;
}

bool IsDailyFileDue(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return true;
    const QDateTime written = info.lastModified();
    if (!written.isValid())
        return true;
    // A file 23 hours old (82,800,000 ms) is kept, one exactly 24 hours old (86,400,000 ms) is
    // due. A negative age means a file time in the future, for instance after the clock was set
    // back; without that test the file would count as fresh until the clock caught up.
    const qint64 ageMs = written.msecsTo(QDateTime::currentDateTimeUtc());
    return ageMs < 0 || ageMs >= kDayMs;
}

CString GetOpenPhishFeedUrl()
{
    return FeedUrl(kOpenPhish);
}

CString GetPhishStatsFeedUrl()
{
    return FeedUrl(kPhishStats);
}

CString GetUrlhausFeedUrl()
{
    return FeedUrl(kUrlhaus);
}

bool DownloadFeedFile(const CString& url, const CString& targetPath, std::int64_t maxBytes, const CString& caFile)
{
    // Feeds decide what SpamAssassin and the link analysis call phishing;
    // they are only ever taken from a server that proved who it is.
    const QUrl parsed(url.q(), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0
        || parsed.host().isEmpty() || targetPath.IsEmpty())
        return false;

    // The temporary file sits beside the target, so the rename can replace the target in one step.
    // Its name is fixed, so two downloads to the same target must not overlap; the feed update
    // relies on the mutex for that.
    const QByteArray target = QFile::encodeName(targetPath.q());
    const QByteArray temporary = target + ".tmp";
    ::unlink(temporary.constData()); // left over by an interrupted download
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;

    std::int64_t written = 0;
    HttpRequest request;
    request.url = url;
    request.caFile = caFile;
    request.userAgent = CString(L"TavmoraOrganizer/SpamAssassinFeeds");
    request.connectTimeoutMs = 5000; // name resolution and connection
    request.sendTimeoutMs = 5000;
    request.receiveTimeoutMs = 30000;
    request.maxResponseBytes = maxBytes;
    request.onBodyData = [fd, &written](const char* data, std::size_t size) {
        if (!WriteAll(fd, data, size))
            return false;
        written += static_cast<std::int64_t>(size);
        return true;
    };
    HttpResponse response;
    const bool received = SendHttpRequest(request, response);
    // An empty body is refused even with status 200, as it would replace a usable feed with
    // nothing. fsync comes before the rename, so that after a crash the target name does not stand
    // for data that never reached the disk.
    const bool complete = received && response.status == 200 && written > 0 && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!complete || !closed || ::rename(temporary.constData(), target.constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    SyncFolderOf(targetPath.q());
    return true;
}

// Call this only with the mutex held. A returned folder means the configuration was written by
// this call; an empty string means that neither OpenPhish nor PhishStats is on disk or that
// writing failed.
CString UpdatePhishingFeedsWhileLocked(const CString& caFile)
{
    for (const FeedSource* feed : {&kOpenPhish, &kPhishStats, &kUrlhaus}) {
        const QString path = FeedPath(*feed);
        if (IsDailyFileDue(path))
            DownloadFeedFile(FeedUrl(*feed), CString(path), kMaxFeedBytes,
                             caFile); // a failure keeps the old file until the next scan
    }

    const QString openPhish = FeedPath(kOpenPhish);
    const QString phishStats = FeedPath(kPhishStats);
    // Checked after the downloads and by presence alone, so an older copy still serves when its
    // download failed. The URLhaus file plays no part in this configuration.
    const bool haveOpenPhish = QFileInfo(openPhish).isFile();
    const bool havePhishStats = QFileInfo(phishStats).isFile();
    if (!haveOpenPhish && !havePhishStats)
        return CString();

    QString config;
    config += QStringLiteral("loadplugin Mail::SpamAssassin::Plugin::Phishing\r\n");
    // SpamAssassin skips the lines up to endif when the plugin is not loaded, instead of reporting
    // them as unknown settings.
    config += QStringLiteral("ifplugin Mail::SpamAssassin::Plugin::Phishing\r\n");
    if (haveOpenPhish)
        config += QStringLiteral("phishing_openphish_feed ") + openPhish + QStringLiteral("\r\n");
    if (havePhishStats)
        config += QStringLiteral("phishing_phishstats_feed ") + phishStats + QStringLiteral("\r\n");
    config += QStringLiteral("body URI_PHISHING eval:check_phishing()\r\n");
    config += QStringLiteral("describe URI_PHISHING URL found in a phishing feed\r\n");
    config += QStringLiteral("score URI_PHISHING 8.0\r\n");
    config += QStringLiteral("endif\r\n");

    const CString folder = GetSpamAssassinConfigFolder();
    QSaveFile file(AppendPathComponent(folder, CString(kPhishingConfigFileName)).q());
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0 || !file.commit())
        return CString();
    return folder;
}

CString UpdatePhishingFeeds(const CString& caFile)
{
    // Held through the downloads too, so a scan or training run waiting for it can be delayed by a
    // slow server.
    std::lock_guard<std::mutex> lock(g_spamAssassinMutex);
    return UpdatePhishingFeedsWhileLocked(caFile);
}
