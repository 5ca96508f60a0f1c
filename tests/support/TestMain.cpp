#include "core/BackgroundOperation.h"

#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

void InstallTestFolderIsolation();
void InstallHangReport();

// Every test binary runs with a real QApplication on the offscreen platform,
// so widget tests need no display.
int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    ::testing::InitGoogleMock(&argc, argv);
    QApplication app(argc, argv);
    InstallTestFolderIsolation();
    InstallHangReport();
    const int result = RUN_ALL_TESTS();
    // A test may end while work it started still runs (a cancelled download,
    // say); it must finish before the application and the globals go.
    if (!WaitForBackgroundOperations(60000)) {
        std::fprintf(stderr, "Background operations were still running a minute after the last test.\n");
        std::fflush(nullptr);
        std::_Exit(1);
    }
    return result;
}
