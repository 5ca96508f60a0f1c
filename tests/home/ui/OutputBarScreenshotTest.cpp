#include "home/ui/OutputBar.h"

#include "core/ApplicationDefaults.h"
#include "core/BackgroundOperation.h"
#include "core/ui/TavmoraOrganizerDoc.h"
#include "mainframe/ui/MainFrame.h"
#include "mail/window/ui/MailWebView2Ctrl.h"
#include "platform/ui/ApplicationLooks.h"
#include "support/FakeOllamaServer.h"
#include "support/TestEnvironment.h"

#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <cstdlib>

// Pictures of the assistant's pane docked beside the Home view, with an
// answered question and one waiting for the model, in a light and a dark look
// at a small and a full-HD size, for a person to look at: written only when
// TAVMORA_SCREENSHOT_DIR names a folder (run under a real display, e.g.
// xvfb-run with QT_QPA_PLATFORM=xcb).
TEST(OutputBarScreenshotTest, PaneBesideTheHomeViewInLightAndDarkLooks)
{
    const QString folder = QString::fromLocal8Bit(std::getenv("TAVMORA_SCREENSHOT_DIR"));
    if (folder.isEmpty())
        GTEST_SKIP() << "TAVMORA_SCREENSHOT_DIR is not set";
    QDir().mkpath(folder);

    FakeOllamaServer ollama;
    ASSERT_TRUE(ollama.Start()) << "the fake Ollama server did not start";
    ollama.SetHandler([](const FakeHttpRequest&) {
        return OllamaModelAnswer(R"({"action":"NONE","argument":"","response":"Later."})", 30000);
    });
    CApplicationDefaults& defaults = GetApplicationDefaults();
    const CApplicationDefaults kept = defaults;
    defaults.m_ollamaEnabled = true;
    defaults.m_remoteOllamaEnabled = false;
    defaults.m_ollamaUrl = CString(ollama.BaseUrl());
    defaults.m_ollamaModel = CString(L"test-model");

    struct Look
    {
        const char* name;
        int theme;
    };
    for (const Look& look : {Look{"light", 5}, Look{"dark", 28}}) {
        for (QSize size : {QSize(1024, 700), QSize(1920, 1080)}) {
            CTavmoraOrganizerDoc document;
            auto frame = std::make_unique<CMainFrame>(&document);
            frame->ApplyApplicationLook(look.theme);
            frame->setGeometry(QRect(QPoint(0, 0), size));
            frame->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
            auto* pane = qobject_cast<COutputBar*>(frame->GetOutputPane()->widget());
            ASSERT_NE(pane, nullptr);
            auto* question = pane->findChild<QPlainTextEdit*>(QStringLiteral("OllamaQuestionBox"));
            auto* ask = pane->findChild<QPushButton*>(QStringLiteral("AssistantAskButton"));
            question->setPlainText(QStringLiteral("where are my backups?"));
            ask->click();
            question->setPlainText(QStringLiteral("What should I prepare for the <b>review</b> on Friday?"));
            ask->click();
            ASSERT_TRUE(pane->IsBusy());
            // The page comes from the web engine a moment later.
            EXPECT_TRUE(WaitFor([pane]() { return pane->Transcript()->IsDocumentReady(); }, 15000));
            QTest::qWait(1000);
            const QString name = QStringLiteral("%1/assistant-pane-%2-%3x%4.png")
                                     .arg(folder, QLatin1String(look.name))
                                     .arg(size.width())
                                     .arg(size.height());
            EXPECT_TRUE(frame->grab().save(name));
            // The empty box shows its hint until it takes the focus.
            question->clear();
            ask->setFocus(Qt::TabFocusReason);
            QTest::qWait(200);
            EXPECT_TRUE(frame->grab().save(QString(name).replace(QLatin1String(".png"), QLatin1String("-hint.png"))));
            frame->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(frame.get()));
            pane->ActivateQuestionBox();
            QTest::qWait(200);
            EXPECT_TRUE(
                frame->grab().save(QString(name).replace(QLatin1String(".png"), QLatin1String("-focused.png"))));
            frame.reset();
        }
    }
    ApplyApplicationLookTheme(5);
    EXPECT_TRUE(WaitForBackgroundOperations(10000));
    defaults = kept;
}
