#include "TrayDesktopSupport.h"

#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

void InstallTestFolderIsolation();

// The tray's desktop tests run on an X display of their own with no session
// bus, so Qt docks its icon through XEmbed. Without the tools the run is
// skipped (exit code 77), except in CI, where scripts/setup installs them
// and their absence is a failure.
int main(int argc, char** argv)
{
    ::testing::InitGoogleMock(&argc, argv);
    const QStringList missing = MissingTrayDesktopTools();
    if (!missing.isEmpty()) {
        const bool ci = !qEnvironmentVariable("CI").isEmpty();
        std::fprintf(stderr, "%s: the tray's desktop tests need %s on PATH; scripts/setup installs them.\n",
                     ci ? "FAILED" : "SKIPPED", missing.join(QStringLiteral(", ")).toUtf8().constData());
        return ci ? 1 : 77;
    }
    CTrayXvfbDisplay display;
    QString error;
    if (!display.Start(error)) {
        std::fprintf(stderr, "FAILED: %s\n", error.toUtf8().constData());
        return 1;
    }
    ::setenv("DISPLAY", display.Name().toUtf8().constData(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("WAYLAND_DISPLAY");

    QApplication app(argc, argv);
    // The X class of this process's windows.
    QApplication::setApplicationName(QStringLiteral("TrayDesktopTests"));
    QApplication::setQuitOnLastWindowClosed(false);
    InstallTestFolderIsolation();
    const int result = RUN_ALL_TESTS();
    display.Stop();
    return result;
}
