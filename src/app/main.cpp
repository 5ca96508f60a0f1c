#include "core/BackgroundOperation.h"
#include "core/DatabaseHealth.h"
#include "core/StartupChecks.h"
#include "core/ui/RibbonImages.h"
#include "core/ui/TavmoraOrganizerApp.h"
#include "core/ui/TavmoraOrganizerDoc.h"
#include "mail/backend/MessageCacheAccounts.h"
#include "mail/backend/MessageCacheHealth.h"
#include "mail/security/QuarantineRelease.h"
#include "mainframe/ui/MainFrame.h"
#include "mainframe/ui/OrganizerAreas.h"
#include "platform/ui/DialogChooser.h"
#include "platform/ui/MessageBoxPrompter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// TAVMORA_UNATTENDED=1 writes every message box to standard error and answers
// it with its default button instead of showing it; for runs nobody watches
// (the start-up tests start the program on the offscreen platform).
int main(int argc, char* argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    CTavmoraOrganizerApp app(argc, argv);
    QApplication::setWindowIcon(ProgramIcon());
    const char* unattended = std::getenv("TAVMORA_UNATTENDED");
    if (!unattended || std::strcmp(unattended, "1") != 0) {
        SetPrompter(std::make_shared<CMessageBoxPrompter>());
        SetChooser(std::make_shared<CDialogChooser>());
    }

    // What each area gives the document, the Options sheet, start-up and
    // shut-down and the context menus.
    RegisterOrganizerAreas();
    AddStoredSecretProbe(&HasStoredMailSecrets);
    AddStartupRecoveryTask(&RecoverQuarantineFolder);
    AddDamagedDatabaseRepair({&DescribeDamagedCacheFile, &SetDamagedCacheFileAside});
    app.SetMainFrameFactory([](CTavmoraOrganizerDoc* document) { return std::make_unique<CMainFrame>(document); });

    int exitCode = 0;
    if (app.InitInstance())
        exitCode = CTavmoraOrganizerApp::exec();
    const int exitInstanceCode = app.ExitInstance();
    const int code = exitCode != 0 ? exitCode : exitInstanceCode;
    // Work that would not stop in time must not meet the globals being
    // destroyed: everything worth keeping was saved above.
    if (RunningBackgroundOperations() > 0) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
