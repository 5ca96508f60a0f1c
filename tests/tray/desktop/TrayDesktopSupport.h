#pragma once

#include "support/PeerFixture.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QRect>
#include <QtCore/QString>
#include <QtCore/QStringList>

// The X side of the tray's desktop tests: a private Xvfb display, the XEmbed
// tray host trayer, clicks through xdotool, and screenshots.

// The tools the desktop tests run; empty when all are on PATH.
QStringList MissingTrayDesktopTools();

// Xvfb on the first free display (it picks the number itself, so parallel
// runs never race for one).
class CTrayXvfbDisplay final : public CPeerFixture
{
public:
    ~CTrayXvfbDisplay() override { Stop(); }
    bool Start(QString& error) override;
    void Stop() override { StopPeerProgram(); }
    QString Name() const { return m_name; } // ":N"

private:
    QString m_name;
};

// trayer docked at the bottom right corner of the screen; its log goes to
// the given folder.
class CTrayerHost final : public CPeerFixture
{
public:
    ~CTrayerHost() override { Stop(); }
    void SetLogFolder(const QString& folder) { m_root = folder; }
    bool Start(QString& error) override;
    void Stop() override { StopPeerProgram(); }
};

// Moves the pointer there and clicks the button (one connection, so the
// server takes the move before the click).
bool ClickAt(const QPoint& point, int button);
// The viewable windows whose X class is exactly className, with their
// geometry on the screen.
QList<QRect> VisibleWindowsOfClass(const QString& className);

// Whether the icon's rectangle lies in trayer's panel.
bool IsInTheHost(const QRect& icon);

// Saves that part of the screen as <TAVMORA_SCREENSHOT_DIR>/<name>.png when
// the variable is set.
void SaveTrayScreenshot(const QString& name, const QRect& area);
