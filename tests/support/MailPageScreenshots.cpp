/*
 * Stores an offline test account and takes pictures of its INBOX in four combinations of look and
 * window size. Each shot builds a new document and main frame, switches to the mail view, selects
 * the folder and waits until it shows messages. The caller's arrange then sets up the page before
 * the picture is saved as a PNG. The account's id has to be known to the folder tree by then, or
 * the INBOX is not found and the run stops.
 */
#include "support/MailPageScreenshots.h"

#include "core/ApplicationDefaults.h"
#include "core/ui/TavmoraOrganizerDoc.h"
#include "mail/view/ui/MailPane.h"
#include "mail/view/ui/MailView.h"
#include "mainframe/ui/MainCommandIds.h"
#include "mainframe/ui/MainFrame.h"
#include "support/TestEnvironment.h"

#include <QtCore/QDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>

void SaveAnnaScreenshotAccount(MailAccount& anna)
{
    // Nothing here switches this back, so offline mode outlasts the call.
    GetApplicationDefaults().m_mailOfflineMode = true;
    anna.displayName = "Anna Berg";
    anna.emailAddress = "anna@tavmora.example";
    anna.incomingServer = "127.0.0.1";
    anna.userName = "anna";
    anna.isDefault = true;
    CString error;
    ASSERT_TRUE(SaveMailAccount(anna, error)) << error.ToStdString();
}

void TakeMailPageScreenshots(const QString& prefix, int accountId,
                             const std::function<void(CMainFrame& frame, CMailView& view)>& arrange)
{
    const QString out = qEnvironmentVariable("TAVMORA_SCREENSHOT_DIR");
    ASSERT_FALSE(out.isEmpty());
    struct Shot
    {
        const char* name;
        int theme;
        int width, height;
    };
    const Shot shots[] = {{"light-1024x700", 0, 1024, 700},
                          {"light-1920x1080", 0, 1920, 1080},
                          {"dark-1024x700", 26, 1024, 700},
                          {"dark-1920x1080", 26, 1920, 1080}};
    // Set before the first switch to mail mode, as the view fetched from the document below has to
    // be a CMailView.
    CTavmoraOrganizerDoc::SetViewFactory(
        kViewModeMail, [](CTavmoraOrganizerDoc* document, QWidget* parent) { return new CMailView(document, parent); });
    // The factory goes also when a step fails.
    struct FactoryReset
    {
        ~FactoryReset() { CTavmoraOrganizerDoc::SetViewFactory(kViewModeMail, {}); }
    } reset;
    for (const Shot& shot : shots) {
        auto document = std::make_unique<CTavmoraOrganizerDoc>();
        // The frame holds a plain pointer to the document; declared second, it is destroyed first.
        auto frame = std::make_unique<CMainFrame>(document.get());
        frame->ApplyApplicationLook(shot.theme);
        frame->move(0, 0);
        // With the move to the origin, this puts the window under the area that the screen grab
        // below takes.
        frame->resize(shot.width, shot.height);
        frame->show();
        QTest::qWait(400);
        frame->SwitchViewMode(kViewModeMail);
        frame->GetMailPane()->RefreshFolderTree();
        auto* view = dynamic_cast<CMailView*>(document->GetView(kViewModeMail));
        ASSERT_NE(view, nullptr);
        CMailBar* tree = frame->GetMailPane()->Tree();
        QTreeWidgetItem* inbox = tree->FindFolderItem(accountId, "INBOX");
        ASSERT_NE(inbox, nullptr);
        tree->setCurrentItem(inbox);
        // The folder path alone is not enough: it may match while the list is still empty.
        ASSERT_TRUE(WaitFor([&]() { return view->FolderPath() == CString("INBOX") && view->ShownCount() > 0; }));
        arrange(*frame, *view);
        // On a real screen the web view's layer is only in a grab of the screen.
        QScreen* screen = QGuiApplication::primaryScreen();
        const QPixmap picture = QGuiApplication::platformName() == QLatin1String("offscreen")
                                    ? frame->grab()
                                    : screen->grabWindow(0, 0, 0, shot.width, shot.height);
        const QString file = QDir(out).filePath(prefix + QString::fromLatin1(shot.name) + QStringLiteral(".png"));
        // EXPECT and not ASSERT, so one failed save does not cost the remaining pictures.
        EXPECT_TRUE(picture.save(file));
    }
}
