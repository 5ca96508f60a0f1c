#include "mail/backend/MailAccount.h"
#include "mail/window/ui/MailDialogBar2.h"
#include "mail/window/ui/MailFrame.h"
#include "mail/window/ui/MailWebView2Ctrl.h"
#include "platform/ui/ApplicationLooks.h"
#include "support/TestEnvironment.h"
#include "MailFrameTestAccount.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTreeWidget>

#include <gtest/gtest.h>

#include <cstdlib>

// Pictures of a compose window with its header filled in, an attachment and
// the focus on the attachment list, at a small and a full-HD size in a light
// and a dark look, for a person to look at: written only when
// TAVMORA_SCREENSHOT_DIR names a folder (run under a real display, e.g.
// xvfb-run with QT_QPA_PLATFORM=xcb).
TEST(MailFrameScreenshotTest, ComposeWindowAtTwoSizesInLightAndDarkLooks)
{
    const QString folder = QString::fromLocal8Bit(std::getenv("TAVMORA_SCREENSHOT_DIR"));
    if (folder.isEmpty())
        GTEST_SKIP() << "TAVMORA_SCREENSHOT_DIR is not set";
    QDir().mkpath(folder);
    MailAccount account;
    ASSERT_TRUE(SaveMailFrameTestAccount(account, "Anna Example", "anna@example.org"));
    const QString attachment = QDir(TestFolders::Root()).filePath("Quarterly figures.txt");
    QFile file(attachment);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();

    struct Look
    {
        const char* name;
        int theme;
    };
    for (const Look& look : {Look{"light", 5}, Look{"dark", 28}}) {
        ApplyApplicationLookTheme(look.theme);
        for (QSize size : {QSize(1024, 700), QSize(1920, 1080)}) {
            auto* frame = new CMailFrame(true, nullptr);
            frame->SetBody(CString(), true);
            ASSERT_TRUE(frame->CreateModeless(false));
            const QPointer<CMailFrame> guard(frame);
            frame->setGeometry(QRect(QPoint(0, 0), size));
            ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
            ASSERT_TRUE(WaitFor([frame]() { return frame->GetComposeBar()->SuggestionsLoaded(); }, 10000));
            ASSERT_TRUE(WaitFor([frame]() { return frame->IsDocumentReady(); }, 20000));
            frame->GetComposeBar()->ToCombo()->setEditText(QStringLiteral("Review Team <review@example.org>"));
            frame->GetComposeBar()->SubjectEdit()->setText(QStringLiteral("Budget figures for the second quarter"));
            frame->GetHtmlView()->ExecCommand(CString(L"insertText"),
                                              CString(L"Hello, here are the figures we spoke about."));
            frame->AddAttachmentPath(CString(attachment));
            frame->AttachmentList()->setFocus(Qt::TabFocusReason);
            QTest::qWait(600);
            const QString name = QStringLiteral("compose-%1-%2x%3.png")
                                     .arg(QLatin1String(look.name))
                                     .arg(size.width())
                                     .arg(size.height());
            EXPECT_TRUE(frame->grab().save(folder + QLatin1Char('/') + name));
            // Closed without a question: the draft it leaves is the test's own.
            delete guard.data();
        }
    }
    ApplyApplicationLookTheme(5);
}
