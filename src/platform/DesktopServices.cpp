#include "platform/DesktopServices.h"

#include <QtCore/QFileInfo>
#include <QtGui/QDesktopServices>

#include <mutex>

namespace {
std::mutex g_openerMutex; // guards g_opener
std::function<bool(const QUrl&)> g_opener;

bool Open(const QUrl& url)
{
    std::function<bool(const QUrl&)> opener;
    {
        std::lock_guard<std::mutex> lock(g_openerMutex);
        opener = g_opener;
    }
    if (opener)
        return opener(url);
    return QDesktopServices::openUrl(url);
}
} // namespace

void SetUrlOpenerForTesting(std::function<bool(const QUrl&)> opener)
{
    std::lock_guard<std::mutex> lock(g_openerMutex);
    g_opener = std::move(opener);
}

bool IsOpenableExternalUrl(const QUrl& url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    return scheme == QLatin1String("mailto");
}

bool OpenExternalUrl(const QUrl& url)
{
    if (!IsOpenableExternalUrl(url))
        return false;
    return Open(url);
}

bool OpenLocalFolder(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isDir())
        return false;
    return Open(QUrl::fromLocalFile(info.absoluteFilePath()));
}
