#include "tray/TrayIcon.h"
#include "tray/TrayInstance.h"

#include <QtCore/QLockFile>
#include <QtWidgets/QApplication>

// TavmoraTray: an icon in the notification area that brings Tavmora
// Organizer forward or starts it. Exit code 0 after "Exit Tray" or when
// another tray runs, 1 when its lock cannot be made.
int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TavmoraTray"));
    QApplication::setQuitOnLastWindowClosed(false);

    std::unique_ptr<QLockFile> lock;
    switch (TakeTrayLock(lock)) {
    case TrayLockResult::AnotherTrayRuns:
        return 0;
    case TrayLockResult::Failed:
        return 1;
    case TrayLockResult::Taken:
        break;
    }

    CTrayIcon tray(QCoreApplication::applicationDirPath());
    QObject::connect(&tray, &CTrayIcon::ExitRequested, &app, &QCoreApplication::quit);
    return QApplication::exec();
}
