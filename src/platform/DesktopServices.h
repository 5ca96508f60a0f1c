#pragma once

#include <QtCore/QUrl>

#include <functional>

// Hands a URL to the desktop. Only web and mail links (http, https, mailto)
// and local folders are ever opened; anything else is refused, so a link in
// a message can never start a program.

// The desktop a caller opens links with; an empty opener is the real
// desktop. Tests pass one of their own that records what it was given.
struct DesktopServices
{
    std::function<bool(const QUrl&)> openUrl;

    bool Open(const QUrl& url) const;
};

// The real desktop.
const DesktopServices& DefaultDesktopServices();

bool IsOpenableExternalUrl(const QUrl& url);
bool OpenExternalUrl(const QUrl& url, const DesktopServices& desktop = DefaultDesktopServices());
bool OpenLocalFolder(const QString& path, const DesktopServices& desktop = DefaultDesktopServices());
