#include "platform/DesktopServices.h"

#include <QtCore/QFileInfo>
#include <QtGui/QDesktopServices>

bool DesktopServices::Open(const QUrl& url) const
{
    if (openUrl)
        return openUrl(url);
    return QDesktopServices::openUrl(url);
}

const DesktopServices& DefaultDesktopServices()
{
    static const DesktopServices desktop;
    return desktop;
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

bool OpenExternalUrl(const QUrl& url, const DesktopServices& desktop)
{
    if (!IsOpenableExternalUrl(url))
        return false;
    return desktop.Open(url);
}

bool OpenLocalFolder(const QString& path, const DesktopServices& desktop)
{
    const QFileInfo info(path);
    if (!info.isDir())
        return false;
    return desktop.Open(QUrl::fromLocalFile(info.absoluteFilePath()));
}
