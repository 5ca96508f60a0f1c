#include "core/ApplicationDefaults.h"
#include "core/ui/TavmoraOrganizerDoc.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MessageCache.h"
#include "mail/view/MailPreviewLoad.h"
#include "mail/view/ui/MailPane.h"
#include "mail/view/ui/MailReportCtrl.h"
#include "mail/view/ui/MailReportModel.h"
#include "mail/view/ui/MailView.h"
#include "mainframe/ui/MainCommandIds.h"
#include "mainframe/ui/MainFrame.h"
#include "support/TestEnvironment.h"

#include <QtCore/QDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

// Pictures of the preview pane for a person to look at: an HTML message with
// a blocked remote picture and three attachments, one blocked, in a light
// and a dark look at two window sizes. Run by hand under Xvfb with
// QT_QPA_PLATFORM=xcb, TAVMORA_SCREENSHOT_DIR set and
// --gtest_also_run_disabled_tests.
TEST(MailPreviewScreenshotTest, DISABLED_PreviewPaneInLightAndDarkLooks)
{
    const QString out = qEnvironmentVariable("TAVMORA_SCREENSHOT_DIR");
    ASSERT_FALSE(out.isEmpty());
    GetApplicationDefaults().m_mailOfflineMode = true;
    CString error;
    MailAccount anna;
    anna.displayName = "Anna Berg";
    anna.emailAddress = "anna@tavmora.example";
    anna.incomingServer = "127.0.0.1";
    anna.userName = "anna";
    anna.isDefault = true;
    ASSERT_TRUE(SaveMailAccount(anna, error)) << error.ToStdString();
    for (int n = 1; n <= 12; ++n) {
        ImapMailMessage m;
        m.uid = CString::Formatted("%d", n);
        m.sender = "Jonas Fischer <jonas@fischer.example>";
        m.recipients = "Anna Berg <anna@tavmora.example>, Team <team@company.example>";
        m.subject = n == 1 ? CString("Quarterly report with the figures for the board meeting next Thursday")
                           : CString::Formatted("Message %d", n);
        m.date = CString::Formatted("%d Dec 2026 10:%02d:00 +0000", 14 - n / 4, n);
        m.hasAttachments = n == 1 ? 1 : 0;
        int inserted = 0;
        ASSERT_TRUE(StoreCachedMessageHeader(anna.id, "INBOX", m, &inserted, error)) << error.ToStdString();
        ASSERT_TRUE(StoreCachedMessageBody(
            anna.id, "INBOX", m.uid,
            ImapMailBody{"<p>Hello Anna,</p><p>here are the figures. <img src=\"https://pictures.example/chart.png\">"
                         "</p><p>Best regards,<br>Jonas</p>",
                         1},
            error));
    }
    std::vector<ImapMailAttachment> attachments(3);
    attachments[0].fileName = "Quarterly figures 2026.xlsx";
    attachments[0].contentType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
    attachments[0].data = QByteArray(48211, 'x');
    attachments[1].fileName = "invoice.pdf.exe";
    attachments[1].contentType = "application/octet-stream";
    attachments[1].securityBlocked = 1;
    attachments[1].securityDetails = "- The attachment is an executable, script, shortcut, or installer.";
    attachments[1].quarantinePath = "/quarantine/invoice.pdf.exe";
    attachments[2].fileName = "notes.txt";
    attachments[2].contentType = "text/plain";
    attachments[2].data = QByteArray(1023, 'n');
    ASSERT_TRUE(StoreCachedAttachments(anna.id, "INBOX", "1", attachments, error)) << error.ToStdString();

    struct Shot
    {
        const char* name;
        int theme;
        int width, height;
    };
    const Shot shots[] = {{"preview-light-1024x700", 0, 1024, 700},
                          {"preview-light-1920x1080", 0, 1920, 1080},
                          {"preview-dark-1024x700", 26, 1024, 700},
                          {"preview-dark-1920x1080", 26, 1920, 1080}};
    CTavmoraOrganizerDoc::SetViewFactory(
        kViewModeMail, [](CTavmoraOrganizerDoc* document, QWidget* parent) { return new CMailView(document, parent); });
    for (const Shot& shot : shots) {
        auto document = std::make_unique<CTavmoraOrganizerDoc>();
        auto frame = std::make_unique<CMainFrame>(document.get());
        frame->ApplyApplicationLook(shot.theme);
        frame->move(0, 0);
        frame->resize(shot.width, shot.height);
        frame->show();
        QTest::qWait(400);
        frame->SwitchViewMode(kViewModeMail);
        frame->GetMailPane()->RefreshFolderTree();
        auto* view = dynamic_cast<CMailView*>(document->GetView(kViewModeMail));
        ASSERT_NE(view, nullptr);
        CMailBar* tree = frame->GetMailPane()->Tree();
        QTreeWidgetItem* inbox = tree->FindFolderItem(anna.id, "INBOX");
        ASSERT_NE(inbox, nullptr);
        tree->setCurrentItem(inbox);
        ASSERT_TRUE(WaitFor([&]() { return view->FolderPath() == CString("INBOX") && view->ShownCount() > 0; }));
        CMailReportCtrl* grid = view->Grid();
        for (MailGridRow* row : grid->Model()->RowsInDisplayOrder())
            if (row->message.uid == CString("1"))
                grid->SelectRows({row});
        view->LoadPreview();
        QTest::qWait(5000);
        const QString file = QDir(out).filePath(QString::fromLatin1(shot.name) + QStringLiteral(".png"));
        QScreen* screen = QGuiApplication::primaryScreen();
        const QPixmap picture = QGuiApplication::platformName() == QLatin1String("offscreen")
                                    ? frame->grab()
                                    : screen->grabWindow(0, 0, 0, shot.width, shot.height);
        EXPECT_TRUE(picture.save(file));
    }
    CTavmoraOrganizerDoc::SetViewFactory(kViewModeMail, {});
}

} // namespace
