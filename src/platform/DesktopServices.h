#pragma once

#include <QtCore/QUrl>

#include <functional>

// Hands a URL to the desktop. Only web and mail links (http, https, mailto)
// and local folders are ever opened; anything else is refused, so a link in
// a message can never start a program.
bool IsOpenableExternalUrl(const QUrl& url);
bool OpenExternalUrl(const QUrl& url);
bool OpenLocalFolder(const QString& path);

// Tests replace the desktop with a recorder; pass an empty function to restore.
void SetUrlOpenerForTesting(std::function<bool(const QUrl&)> opener);
