#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtGui/QIcon>
#include <QtWidgets/QSystemTrayIcon>

#include <memory>

class QMenu;

// The notification-area icon "Tavmora Organizer" with its menu: a click or
// double click brings the main program forward or starts it; the menu offers
// "Open Tavmora Organizer" and "Exit Tray". Without a notification area the
// icon waits, and docks as soon as a host appears.
class CTrayIcon : public QObject
{
    Q_OBJECT

public:
    // programFolder holds the main program (the tray's own folder).
    explicit CTrayIcon(const QString& programFolder, QObject* parent = nullptr);
    ~CTrayIcon() override;

    QSystemTrayIcon* Icon() const { return m_icon.get(); }
    QMenu* Menu() const { return m_menu.get(); }

Q_SIGNALS:
    // "Exit Tray" was chosen; the icon is already gone.
    void ExitRequested();

private:
    void OnActivated(QSystemTrayIcon::ActivationReason reason);
    void OpenMainProgram();
    void Exit();

    QString m_programFolder;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
};

// The organizer's icon: the desktop theme's "tavmora-organizer", else the
// PNG installed beside the programs, else the style's generic computer icon.
QIcon LoadTrayIcon(const QString& programFolder);
