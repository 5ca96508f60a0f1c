/*
 * Opens the main window in two looks and saves a PNG of three dialogs over it for each look, six
 * pictures in all. The test checks only that the pictures could be saved; how they look is left to
 * the person running it.
 */
#include "core/ui/TavmoraOrganizerDoc.h"
#include "mail/view/ui/MailMoveFolderDialog.h"
#include "mail/view/ui/MailSpamAnalysisDialog.h"
#include "mainframe/ui/MainFrame.h"

#include <QtCore/QDir>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

// Pictures of the progress and move dialogs over the main window, in a
// light and a dark look, for a person to look at. Run by hand with
// TAVMORA_SCREENSHOT_DIR set and --gtest_also_run_disabled_tests.
TEST(MailOperationsScreenshotTest, DISABLED_DialogsInLightAndDarkLooks)
{
    const QString out = qEnvironmentVariable("TAVMORA_SCREENSHOT_DIR");
    ASSERT_FALSE(out.isEmpty());
    // Each look gets its own document and window. The window is declared after the document it
    // points to, and the dialogs after their parent window, so they are destroyed in the reverse,
    // valid order.
    for (const auto& [name, theme] : {std::pair<const char*, int>{"light", 0}, {"dark", 26}}) {
        auto document = std::make_unique<CTavmoraOrganizerDoc>();
        auto frame = std::make_unique<CMainFrame>(document.get());
        frame->ApplyApplicationLook(theme);
        frame->resize(1024, 700);
        frame->show();
        // Runs the event loop for a while so that the window is shown and painted before a dialog
        // goes over it.
        QTest::qWait(300);

        CMailSpamAnalysisDialog progress(frame.get());
        progress.BeginStageProgress("Delete E-mails", "Contacting the mail server. Please wait...");
        progress.ShowCountProgress("Deleting e-mail", 25, 60, 25, 0, "INBOX/Projects/Quarterly reports");
        QTest::qWait(200);
        // save returns false when the folder can't be written to, so a wrong path fails the test.
        EXPECT_TRUE(progress.grab().save(QDir(out).filePath(QStringLiteral("progress-%1.png").arg(name))));

        CMailSpamAnalysisDialog run(frame.get());
        // Two separate flags, both false, show the dialog as it looks at the start of a run.
        run.SetRunFlags(std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false));
        run.show();
        QTest::qWait(200);
        EXPECT_TRUE(run.grab().save(QDir(out).filePath(QStringLiteral("analysis-%1.png").arg(name))));

        CMailMoveFolderDialog move(frame.get(), {"INBOX", "Work", "Projects/Binaries", "Junk", "Trash"},
                                   "Move to Folder", "Move");
        move.show();
        QTest::qWait(200);
        EXPECT_TRUE(move.grab().save(QDir(out).filePath(QStringLiteral("move-%1.png").arg(name))));
    }
}

} // namespace
