#include "mail/backend/MailAccount.h"
#include "mail/backend/MessageCache.h"
#include "mail/view/ui/MailReportCtrl.h"
#include "mail/view/ui/MailReportModel.h"
#include "mail/view/ui/MailView.h"
#include "support/MailPageScreenshots.h"

#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

// Pictures of the preview pane for a person to look at: an HTML message with
// a blocked remote picture and three attachments, one blocked, in a light
// and a dark look at two window sizes (see MailPageScreenshots.h).
TEST(MailPreviewScreenshotTest, DISABLED_PreviewPaneInLightAndDarkLooks)
{
    MailAccount anna;
    ASSERT_NO_FATAL_FAILURE(SaveAnnaScreenshotAccount(anna));
    CString error;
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

    TakeMailPageScreenshots(QStringLiteral("preview-"), anna.id, [](CMainFrame&, CMailView& view) {
        CMailReportCtrl* grid = view.Grid();
        for (MailGridRow* row : grid->Model()->RowsInDisplayOrder())
            if (row->message.uid == CString("1"))
                grid->SelectRows({row});
        view.LoadPreview();
        QTest::qWait(qEnvironmentVariableIntValue("TAVMORA_SCREENSHOT_WAIT_MS") > 0
                         ? qEnvironmentVariableIntValue("TAVMORA_SCREENSHOT_WAIT_MS")
                         : 5000);
    });
}

} // namespace
