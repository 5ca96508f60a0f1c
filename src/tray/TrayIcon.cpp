/*
 * Puts the program's icon in the notification area and turns clicks and menu choices into two
 * outcomes: the main program is shown or started, or an exit is requested. A click on the icon and
 * the first menu action both end in OpenMainProgram, which passes the stored program folder to the
 * launcher. Exit hides the icon and then emits a signal; ending the event loop is left to whoever
 * connected to it.
 */
#include "tray/TrayIcon.h"

#include "tray/MainProgramLauncher.h"

#include <QtCore/QFileInfo>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QStyle>

CTrayIcon::CTrayIcon(const QString& programFolder, QObject* parent)
    : QObject(parent), m_programFolder(programFolder), m_menu(std::make_unique<QMenu>())
{
    m_menu->setObjectName(QStringLiteral("trayMenu"));
    QAction* open = m_menu->addAction(QStringLiteral("Open Tavmora Organizer"));
    open->setObjectName(QStringLiteral("trayOpenAction"));
    connect(open, &QAction::triggered, this, &CTrayIcon::OpenMainProgram);
    m_menu->addSeparator();
    QAction* exit = m_menu->addAction(QStringLiteral("Exit Tray"));
    exit->setObjectName(QStringLiteral("trayExitAction"));
    // Queued, so the menu has closed before the icon and the loop go.
    connect(exit, &QAction::triggered, this, &CTrayIcon::Exit, Qt::QueuedConnection);

    m_icon = std::make_unique<QSystemTrayIcon>(LoadTrayIcon(programFolder));
    m_icon->setToolTip(QStringLiteral("Tavmora Organizer"));
    // The icon does not take ownership of the menu. m_menu is declared before m_icon, so it is
    // destroyed after it and the pointer stays valid for the icon's whole life.
    m_icon->setContextMenu(m_menu.get());
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, &CTrayIcon::OnActivated);
    m_icon->show();
}

CTrayIcon::~CTrayIcon()
{
    m_icon->hide();
}

void CTrayIcon::OnActivated(QSystemTrayIcon::ActivationReason reason)
{
    // A double click also brings its first click: the program is asked twice,
    // which it shrugs off.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        OpenMainProgram();
}

void CTrayIcon::OpenMainProgram()
{
    ShowOrStartMainProgram(m_programFolder);
}

void CTrayIcon::Exit()
{
    m_icon->hide();
    Q_EMIT ExitRequested();
}

QIcon LoadTrayIcon(const QString& programFolder)
{
    const QIcon themed = QIcon::fromTheme(QStringLiteral("tavmora-organizer"));
    if (!themed.isNull())
        return themed;
    const QString png = programFolder + QStringLiteral("/tavmora-organizer.png");
    if (QFileInfo(png).isFile()) {
        const QIcon installed(png);
        // A QIcon made from a file name is not null even when the image cannot be read, so isNull
        // would not do here. An empty size list leads on to the style's icon.
        if (!installed.availableSizes().isEmpty())
            return installed;
    }
    return QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
}
