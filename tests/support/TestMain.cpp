#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

void InstallTestFolderIsolation();

// Every test binary runs with a real QApplication on the offscreen platform,
// so widget tests need no display.
int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    ::testing::InitGoogleMock(&argc, argv);
    QApplication app(argc, argv);
    InstallTestFolderIsolation();
    return RUN_ALL_TESTS();
}
