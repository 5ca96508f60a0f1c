/*
 * Builds a frame dialog and an editor window, puts sample content into each and saves what they
 * paint as PNG files. The test walks two looks and two window sizes, and builds both windows anew
 * for each pair after the look was applied. It checks that each window comes up and that each file
 * can be written; whether a picture looks right is left to the viewer.
 */
#include "EditorTestFrames.h"
#include "core/ui/EditFrameView.h"
#include "core/ui/MainButtonsGroup.h"
#include "platform/ui/ApplicationLooks.h"

#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

// Pictures of a frame dialog and an editor window in a light and a dark look,
// for a person to look at: written only when TAVMORA_SCREENSHOT_DIR names a
// folder (run under a real display, e.g. xvfb-run with QT_QPA_PLATFORM=xcb).
TEST(EditorScreenshotTest, FrameDialogAndEditorInLightAndDarkLooks)
{
    // An unset variable gives a null pointer, which fromLocal8Bit turns into an empty string, so
    // unset and empty both skip the test.
    const QString folder = QString::fromLocal8Bit(std::getenv("TAVMORA_SCREENSHOT_DIR"));
    if (folder.isEmpty())
        GTEST_SKIP() << "TAVMORA_SCREENSHOT_DIR is not set";
    QDir().mkpath(folder);
    struct Look
    {
        const char* name;
        int theme;
    };
    for (const Look& look : {Look{"light", 20}, Look{"dark", 28}}) {
        ApplyApplicationLookTheme(look.theme);
        for (QSize size : {QSize(1024, 700), QSize(1920, 1080)}) {
            // Two looks, two sizes and two windows give eight files, such as
            // frame-dialog-light-1024x700.png.
            const QString suffix =
                QStringLiteral("%1-%2x%3.png").arg(QLatin1String(look.name)).arg(size.width()).arg(size.height());
            {
                CTestFrameDialog frame;
                frame.setWindowTitle(QStringLiteral("Frame dialog"));
                ASSERT_TRUE(frame.LoadFrame(0, nullptr));
                // The application menu's right-hand group, shown in the client area.
                auto* client = new QWidget(&frame);
                auto* group = new CMainButtonsGroup(QStringLiteral("Actions"), client);
                group->SetRouter(frame.GetCommandRouter());
                group->AddButton(ID_FILE_SAVE, QStringLiteral("&Save"),
                                 DrawnIcon(QStringLiteral("S"), QColor(0x2B, 0x57, 0x9A)));
                group->AddButton(ID_FILE_CLOSE, QStringLiteral("&Close"), DrawnIcon(QStringLiteral("X"), Qt::darkRed));
                // The client widget has no layout, so the group is placed and sized by hand.
                group->move(12, 12);
                group->resize(group->GetRegularSize());
                frame.setCentralWidget(client);
                frame.resize(size);
                frame.show();
                ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
                // An exposed window may still have work queued: the wait runs the event loop so
                // that layout and painting settle before the grab.
                QTest::qWait(200);
                EXPECT_TRUE(frame.grab().save(folder + QStringLiteral("/frame-dialog-") + suffix));
            }
            {
                CTestEditFrame editor(false);
                editor.setWindowTitle(QStringLiteral("Untitled - Appointment"));
                ASSERT_TRUE(editor.LoadFrame(131, nullptr));
                editor.GetRibbonBar()->SetActiveCategory(1);
                CEditFrameView* view = editor.GetBodyView();
                view->setHtml(QStringLiteral(
                    "<p>Agenda for the <b>quarterly review</b>:</p><ul><li>Budget, <i>first draft</i></li>"
                    "<li><span style='color:#C0504D'>Open questions</span></li></ul><p>Regards</p>"));
                editor.resize(size);
                editor.show();
                ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
                QTest::qWait(200);
                EXPECT_TRUE(editor.grab().save(folder + QStringLiteral("/editor-") + suffix));
            }
        }
    }
    // The look belongs to the application and not to a window, so look 5 is applied at the end in
    // place of the dark 28.
    ApplyApplicationLookTheme(5);
}
