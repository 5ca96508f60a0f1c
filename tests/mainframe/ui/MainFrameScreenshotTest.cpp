#include "mainframe/ui/MainFrame.h"

#include "core/ui/OrganizerContextMenus.h"
#include "core/ui/TavmoraOrganizerDoc.h"
#include "mainframe/ui/OrganizerAreas.h"
#include "mail/view/ui/MailPreviewPane.h"
#include "mail/view/ui/MailView.h"
#include "mail/window/ui/MailWebView2Ctrl.h"
#include "platform/ui/ApplicationLooks.h"
#include "platform/ui/CaptionBar.h"
#include "platform/ui/RibbonBar.h"
#include "support/TestEnvironment.h"

#include <QtCore/QDir>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

struct Look
{
    const char* name;
    int theme;
};

// The folder the pictures go to; empty when none was asked for.
QString ScreenshotFolder()
{
    const QString folder = QString::fromLocal8Bit(std::getenv("TAVMORA_SCREENSHOT_DIR"));
    if (!folder.isEmpty())
        QDir().mkpath(folder);
    return folder;
}

// A main window on a document of its own, in a look, at a size, shown and
// on screen.
struct ShownMainFrame
{
    ShownMainFrame(int theme, QSize size) : frame(&document)
    {
        frame.ApplyApplicationLook(theme);
        frame.setGeometry(QRect(QPoint(0, 0), size));
        frame.show();
        exposed = QTest::qWaitForWindowExposed(&frame);
    }

    CTavmoraOrganizerDoc document;
    CMainFrame frame;
    bool exposed = false;
};

// Calls shoot(frame, "<look>-<width>x<height>") with a fresh main window for
// a light and a dark look at a small and a full-HD size.
template <typename Shoot> void ForEachLookAndSize(Shoot shoot)
{
    for (const Look& look : {Look{"light", 5}, Look{"dark", 28}}) {
        for (QSize size : {QSize(1024, 700), QSize(1920, 1080)}) {
            ShownMainFrame shown(look.theme, size);
            ASSERT_TRUE(shown.exposed);
            shoot(shown.frame,
                  QStringLiteral("%1-%2x%3").arg(QLatin1String(look.name)).arg(size.width()).arg(size.height()));
        }
    }
    ApplyApplicationLookTheme(5);
}

} // namespace

// Pictures of the main window's pop-ups (the application menu and its Print
// sub-menu, a context menu) and of a long caption notice, in a light and a
// dark look, for a person to look at: written only when
// TAVMORA_SCREENSHOT_DIR names a folder (run under a real display, e.g.
// xvfb-run with QT_QPA_PLATFORM=xcb).
TEST(MainFrameScreenshotTest, PopUpsAndCaptionInLightAndDarkLooks)
{
    const QString folder = ScreenshotFolder();
    if (folder.isEmpty())
        GTEST_SKIP() << "TAVMORA_SCREENSHOT_DIR is not set";
    // As the program does when it starts.
    RegisterAreaContextMenus();
    ForEachLookAndSize([&folder](CMainFrame& frame, const QString& look) {
        const QString suffix = look + QStringLiteral(".png");
        frame.SetCaptionBarText(CString(QStringLiteral("Account: Anna Example <anna@example.org>; From: "
                                                       "Quarterly Review Team <review@example.org>; Subject: "
                                                       "Budget figures for the second quarter, first draft")));
        QTest::qWait(300);
        EXPECT_TRUE(frame.grab().save(folder + QStringLiteral("/main-window-") + suffix));

        auto* appButton = frame.GetRibbonBar()->findChild<QToolButton*>(QStringLiteral("RibbonAppButton"));
        ASSERT_NE(appButton, nullptr);
        appButton->click();
        QTest::qWait(300);
        QWidget* appMenu = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->objectName() == QLatin1String("RibbonApplicationMenu"))
                appMenu = w;
        ASSERT_NE(appMenu, nullptr);
        EXPECT_TRUE(appMenu->grab().save(folder + QStringLiteral("/application-menu-") + suffix));
        appMenu->close();
        QTest::qWait(100);

        QMenu* menu = ShowOrganizerContextMenu(IDR_POPUP_MAIL, frame.mapToGlobal(QPoint(300, 300)), &frame);
        ASSERT_NE(menu, nullptr);
        QTest::qWait(300);
        EXPECT_TRUE(menu->grab().save(folder + QStringLiteral("/mail-context-menu-") + suffix));
        menu->close();
        QTest::qWait(100);
    });
}

// Every view of the main window, as the program shows it, at a small and a
// full-HD size in a light and a dark look: the window's own picture and the
// whole screen around it (a stray strip outside the window shows only there).
// Written only when TAVMORA_SCREENSHOT_DIR names a folder.
TEST(MainFrameScreenshotTest, EveryViewAtTwoSizesInLightAndDarkLooks)
{
    const QString folder = ScreenshotFolder();
    if (folder.isEmpty())
        GTEST_SKIP() << "TAVMORA_SCREENSHOT_DIR is not set";
    CTavmoraOrganizerDoc::SetViewFactory(
        kViewModeMail, [](CTavmoraOrganizerDoc* document, QWidget* parent) { return new CMailView(document, parent); });
    const char* const names[kViewModeCount] = {"home", "mail", "calendar", "tasks", "password-keeper", "address-book"};
    ForEachLookAndSize([&folder, &names](CMainFrame& frame, const QString& look) {
        for (int mode = 0; mode < kViewModeCount; ++mode) {
            frame.SwitchViewMode(mode);
            QTest::qWait(400);
            // The mail preview's page comes from the web engine a moment
            // later: wait until it shows its text.
            if (auto* preview = frame.findChild<CMailPreviewPane*>(); preview && preview->isVisible()) {
                WaitFor(
                    [preview]() {
                        const QImage page = preview->WebView()->grab().toImage();
                        for (int y = 0; y < std::min(page.height(), 60); y += 2)
                            for (int x = 0; x < std::min(page.width(), 300); x += 2)
                                if (page.pixel(x, y) != page.pixel(page.width() - 30, page.height() - 5))
                                    return true;
                        return false;
                    },
                    8000);
                // ...and has laid out at its final size.
                QTest::qWait(600);
            }
            const QString name = QStringLiteral("view-%1-%2").arg(QLatin1String(names[mode]), look);
            EXPECT_TRUE(frame.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
            if (QScreen* screen = frame.screen()) {
                EXPECT_TRUE(
                    screen->grabWindow(0).save(folder + QLatin1Char('/') + name + QStringLiteral("-screen.png")));
            }
        }
    });
    CTavmoraOrganizerDoc::SetViewFactory(kViewModeMail, {});
}
