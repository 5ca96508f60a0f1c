/*
 * These tests drive the real main frame and its modal options sheet. The fixture builds a document
 * and a frame; a test then triggers something in the frame that opens the sheet, and WithSheet
 * runs the test's work on the sheet from inside the sheet's own modal loop. Only when the sheet
 * has closed does control come back to the test, which can then check the look that is in force.
 * The look and the application defaults are shared by the whole process and outlive a frame, so
 * TearDown puts them back.
 */
#include "core/ApplicationDefaults.h"
#include "core/SettingsValues.h"
#include "core/ui/OptionsPage.h"
#include "core/ui/OptionsPropSheet.h"
#include "core/ui/QuickAccessCustomizePage.h"
#include "core/ui/TavmoraOrganizerDoc.h"
#include "mail/view/ui/MailPane.h"
#include "mainframe/ui/MainCommandIds.h"
#include "mainframe/ui/MainFrame.h"
#include "mainframe/ui/OrganizerAreas.h"
#include "platform/SettingsFile.h"
#include "platform/ui/ApplicationLooks.h"
#include "platform/ui/RibbonBar.h"
#include "support/FakeHttpServer.h"
#include "support/TestEnvironment.h"

#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include <gtest/gtest.h>

#include <functional>

namespace {

// The frame of the program with both Ollama providers pointed at a loopback
// port nobody listens on, so opening the sheet sends nothing anywhere else.
class OptionsSheetFrame : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // As the program does when it starts.
        RegisterAreaOptionsPages();
        // The server is started only to be given a port, then stopped, so that connections to that
        // port are refused at once rather than running into a timeout. The address has to be read
        // while the server still runs.
        FakeHttpServer server([](const FakeHttpRequest&) { return FakeHttpResponse{}; });
        ASSERT_TRUE(server.Start());
        const CString dead(server.BaseUrl());
        server.Stop();
        CApplicationDefaults& defaults = GetApplicationDefaults();
        // Must be taken before the next two lines overwrite the values; TearDown restores from
        // this pair.
        m_saved = {defaults.m_ollamaUrl, defaults.m_remoteOllamaUrl};
        defaults.m_ollamaUrl = dead;
        defaults.m_remoteOllamaUrl = dead;
        // Comes last, so that the frame is built with the dead addresses already in place.
        Start();
    }
    void TearDown() override
    {
        // The frame was built on a pointer to the document, so it has to go first.
        m_frame.reset();
        m_document.reset();
        GetApplicationDefaults().m_ollamaUrl = m_saved.first;
        GetApplicationDefaults().m_remoteOllamaUrl = m_saved.second;
        // The look belongs to the application and not to the frame, so destroying the frame does
        // not undo it.
        ApplyApplicationLookTheme(5);
    }
    // Serves both as the first start and as a restart within a test.
    void Start()
    {
        // The explicit resets keep two program instances from overlapping: plain assignment would
        // build the new document while the old frame and document were still alive.
        m_frame.reset();
        m_document.reset();
        m_document = std::make_unique<CTavmoraOrganizerDoc>();
        m_frame = std::make_unique<CMainFrame>(m_document.get());
        m_frame->show();
    }
    // Runs the command; work gets the sheet once it shows, and must close it.
    void WithSheet(const std::function<void()>& command, const std::function<void(COptionsPropSheet&)>& work)
    {
        bool seen = false;
        // The command blocks inside the sheet's modal loop until the sheet closes, so the work
        // can't simply follow it. This timer fires within that loop and does the work from there.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&]() {
            // Null while there is no modal widget or it is of another type; the timer then tries
            // again 10 ms later.
            auto* sheet = qobject_cast<COptionsPropSheet*>(QApplication::activeModalWidget());
            if (!sheet || seen)
                return;
            // Set before the work runs, because the work may process events itself and a further
            // tick would otherwise run it a second time on the same sheet.
            seen = true;
            poll.stop();
            work(*sheet);
            // Covers work that returns early on a failed ASSERT as well as work that leaves the
            // sheet open on purpose. Without the reject the command would not return and the test
            // would hang.
            if (sheet->isVisible())
                sheet->reject();
        });
        // Has to be running before the command, which does not return until the sheet is closed.
        poll.start(10);
        command();
        // Catches a command that came back without the sheet ever showing; the checks inside the
        // work would then have been passed over silently.
        EXPECT_TRUE(seen);
    }
    // Page 0 keeps two separate query states, asked for with false and with true, and both must be
    // idle. A failed ASSERT here leaves only this helper; the calling work goes on.
    static void WaitForModelQueries(COptionsPropSheet& sheet)
    {
        auto* page = qobject_cast<COptionsPage*>(sheet.GetPage(0));
        ASSERT_TRUE(page);
        ASSERT_TRUE(WaitFor([page]() { return !page->QueryState(false).busy && !page->QueryState(true).busy; }));
    }
    // Clicks the real button, so the sheet closes along the same path as for a user.
    static void PressOk(COptionsPropSheet& sheet)
    {
        QTest::mouseClick(sheet.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    }

    // Declared before m_frame, so that it is destroyed after it.
    std::unique_ptr<CTavmoraOrganizerDoc> m_document;
    std::unique_ptr<CMainFrame> m_frame;
    // First is m_ollamaUrl, second m_remoteOllamaUrl.
    std::pair<CString, CString> m_saved;
};

} // namespace

TEST_F(OptionsSheetFrame, OptionsCommandOpensTheSheetAndTheChosenLookOutlivesARestart)
{
    QAction* options = m_frame->GetCommandRouter()->Action(ID_APP_OPTIONS);
    // Brings the enabled state up to date before it is read. A disabled action ignores trigger(),
    // and then no sheet would open.
    m_frame->GetCommandRouter()->UpdateAll();
    ASSERT_TRUE(options->isEnabled());
    WithSheet([options]() { options->trigger(); },
              [](COptionsPropSheet& sheet) {
                  ASSERT_EQ(sheet.GetPageCount(), 6);
                  EXPECT_EQ(sheet.GetActiveIndex(), 0);
                  EXPECT_EQ(sheet.GetPage(1)->Title(), QStringLiteral("E-mail Accounts"));
                  EXPECT_EQ(sheet.GetPage(4)->Title(), QStringLiteral("Diagnostics"));
                  EXPECT_TRUE(qobject_cast<CQuickAccessCustomizePage*>(sheet.GetPage(5)));
                  // Row numbers in the navigation list equal page indexes. Page 0 is already
                  // active, so the walk starts at 1.
                  for (int page = 1; page < 6; ++page) {
                      sheet.NavigationList()->setCurrentRow(page);
                      EXPECT_EQ(sheet.GetActiveIndex(), page);
                  }
                  sheet.NavigationList()->setCurrentRow(0);
                  WaitForModelQueries(sheet);
                  // The list row and the look number are different scales: row 14 is look 28, as
                  // the checks after the sheet show.
                  sheet.GetPage(0)->findChild<QListWidget*>(QStringLiteral("ThemesList"))->setCurrentRow(14);
                  PressOk(sheet);
              });
    EXPECT_EQ(CurrentApplicationLookTheme(), 28);
    // The look must also reach the settings, since a later start has nothing else to take it from.
    EXPECT_EQ(OpenSettings()->value(QLatin1String(kWorkspaceBase) + QStringLiteral("/ApplicationLook")).toInt(), 28);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(0x2E, 0x2E, 0x2E));

    // A restart comes back in the chosen look.
    m_frame.reset();
    // Moves the running look away from 28, so that finding 28 after Start() proves it was read
    // back from the settings and not merely left over.
    ApplyApplicationLookTheme(5);
    Start();
    EXPECT_EQ(CurrentApplicationLookTheme(), 28);
}

TEST_F(OptionsSheetFrame, CustomizingTheQuickAccessToolbarOpensItsPage)
{
    // Raises the ribbon's request by name, without going through its menu. If the name no longer
    // matched, no sheet would open and WithSheet would report it.
    WithSheet([this]() { QMetaObject::invokeMethod(m_frame->GetRibbonBar(), "CustomizeRequested"); },
              [](COptionsPropSheet& sheet) {
                  EXPECT_EQ(sheet.GetActiveIndex(), sheet.GetPageCount() - 1);
                  // Page 0 runs its queries even while another page is showing. The work then ends
                  // with the sheet still open, so WithSheet rejects it, which is the cancel
                  // checked below.
                  WaitForModelQueries(sheet);
              });
    // Cancel changes nothing.
    EXPECT_EQ(CurrentApplicationLookTheme(), 5);
}

TEST_F(OptionsSheetFrame, TheEmptyFolderPaneLeadsANewUserToTheAccountsPage)
{
    auto* mailPane = m_frame->findChild<CMailPane*>();
    ASSERT_TRUE(mailPane);
    mailPane->RefreshFolderTree();
    CMailBar* pane = mailPane->Tree();
    // An ASSERT, because the next line takes item 0 and needs it to exist.
    ASSERT_EQ(pane->topLevelItemCount(), 1);
    QTreeWidgetItem* line = pane->topLevelItem(0);
    ASSERT_EQ(line->text(0), QStringLiteral("No e-mail accounts configured"));
    // Emits the tree's own signal in place of a double-click or Enter on the line.
    WithSheet([pane, line]() { Q_EMIT pane->itemActivated(line, 0); },
              [](COptionsPropSheet& sheet) {
                  EXPECT_EQ(sheet.GetActiveIndex(), kOptionsPageMailAccounts);
                  EXPECT_EQ(sheet.GetPage(kOptionsPageMailAccounts)->Title(), QStringLiteral("E-mail Accounts"));
                  WaitForModelQueries(sheet);
              });
}

// Pictures of the sheet in a light and a dark look at two window sizes, for a
// person to look at: written only when TAVMORA_SCREENSHOT_DIR names a folder.
TEST_F(OptionsSheetFrame, Screenshots)
{
    const QString folder = qEnvironmentVariable("TAVMORA_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "TAVMORA_SCREENSHOT_DIR is not set";
    struct Shot
    {
        const char* name;
        QSize size;
        // A row of ThemesList, not a look number.
        int themeIndex;
    };
    // Light and dark alternate, and each shot starts in the look the one before it left behind:
    // the "before" pictures of dark-1024x700 show the light look chosen by light-1024x700.
    const Shot shots[] = {
        {"light-1024x700", {1024, 700}, 5},
        {"dark-1024x700", {1024, 700}, 14},
        {"light-1920x1080", {1920, 1080}, 5},
        {"dark-1920x1080", {1920, 1080}, 14},
    };
    for (const Shot& shot : shots) {
        m_frame->resize(shot.size);
        // Lets the new size take effect in the layout before the picture is taken; the later calls
        // do the same after a scroll or a page change.
        QCoreApplication::processEvents();
        EXPECT_TRUE(m_frame->grab().save(folder + QStringLiteral("/options-") + QString::fromLatin1(shot.name)
                                         + QStringLiteral("-frame-before.png")));
        QAction* options = m_frame->GetCommandRouter()->Action(ID_APP_OPTIONS);
        WithSheet(
            [options]() { options->trigger(); },
            [&](COptionsPropSheet& sheet) {
                WaitForModelQueries(sheet);
                // Limits width and height separately: a sheet of 1100x650 becomes 1024x650 in the
                // 1024x700 shot, and a smaller sheet keeps its size.
                sheet.resize(sheet.size().boundedTo(shot.size));
                QCoreApplication::processEvents();
                const QString prefix = folder + QStringLiteral("/options-") + QString::fromLatin1(shot.name);
                EXPECT_TRUE(sheet.grab().save(prefix + QStringLiteral("-main-before.png")));
                sheet.GetPage(0)->findChild<QListWidget*>(QStringLiteral("ThemesList"))->setCurrentRow(shot.themeIndex);
                auto* scroll = sheet.GetPage(0)->findChild<QScrollArea*>(QStringLiteral("OptionsScrollArea"));
                scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum() / 2);
                QCoreApplication::processEvents();
                EXPECT_TRUE(sheet.grab().save(prefix + QStringLiteral("-main-middle.png")));
                scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
                QCoreApplication::processEvents();
                EXPECT_TRUE(sheet.grab().save(prefix + QStringLiteral("-main-bottom.png")));
                sheet.NavigationList()->setCurrentRow(1);
                QCoreApplication::processEvents();
                EXPECT_TRUE(sheet.grab().save(prefix + QStringLiteral("-diagnostics.png")));
                sheet.NavigationList()->setCurrentRow(2);
                QCoreApplication::processEvents();
                EXPECT_TRUE(sheet.grab().save(prefix + QStringLiteral("-quick-access.png")));
                PressOk(sheet);
            });
        QCoreApplication::processEvents();
        EXPECT_TRUE(m_frame->grab().save(folder + QStringLiteral("/options-") + QString::fromLatin1(shot.name)
                                         + QStringLiteral("-frame-after.png")));
        // After OK the sheet opens in the new look: the next shot's "before".
    }
}
