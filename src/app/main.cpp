#include "core/AppFolders.h"
#include "core/CrashReports.h"
#include "core/Journal.h"
#include "mainframe/ui/MainFrame.h"
#include "platform/ui/MessageBoxPrompter.h"

#include <QtWidgets/QApplication>

int main(int argc, char* argv[])
{
    InitializeDiagnostics();
    InstallCrashHandlers();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TavmoraOrganizer"));
    QApplication::setOrganizationName(QStringLiteral("Tavmora"));
    QGuiApplication::setDesktopFileName(QStringLiteral("tavmora-organizer"));
    SetPrompter(std::make_shared<CMessageBoxPrompter>());

    GetDatabasesFolder();
    MarkStartupStarted();
    CMainFrame frame;
    frame.show();
    MarkStartupCompleted();
    return app.exec();
}
