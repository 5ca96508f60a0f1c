#include "mail/backend/MailAccount.h"
#include "mail/backend/MessageCache.h"
#include "mail/view/ui/MailReportCtrl.h"
#include "mail/view/ui/MailReportModel.h"
#include "mail/view/ui/MailView.h"
#include "support/MailPageScreenshots.h"
#include "mail/preview/MailPreviewTestSupport.h"

#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

// Shows the message with UID 1 in the preview and waits for it to be drawn
// (TAVMORA_SCREENSHOT_WAIT_MS, 5 seconds by default).
void PreviewTheFirstMessage(CMainFrame&, CMailView& view)
{
    CMailReportCtrl* grid = view.Grid();
    for (MailGridRow* row : grid->Model()->RowsInDisplayOrder())
        if (row->message.uid == CString("1"))
            grid->SelectRows({row});
    view.LoadPreview();
    QTest::qWait(qEnvironmentVariableIntValue("TAVMORA_SCREENSHOT_WAIT_MS") > 0
                     ? qEnvironmentVariableIntValue("TAVMORA_SCREENSHOT_WAIT_MS")
                     : 5000);
}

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
        ASSERT_TRUE(StorePreviewTestMessage(
            anna.id, "INBOX", m,
            ImapMailBody{"<p>Hello Anna,</p><p>here are the figures. <img src=\"https://pictures.example/chart.png\">"
                         "</p><p>Best regards,<br>Jonas</p>",
                         1}));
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

    TakeMailPageScreenshots(QStringLiteral("preview-"), anna.id, PreviewTheFirstMessage);
}

// A mail whose CSS tries to hide the notice that its pictures were blocked
// and to put a forged "sender verified" line where it stood: the notice is
// the pane's own bar above the mail's document, which the mail cannot reach.
TEST(MailPreviewScreenshotTest, DISABLED_AMailCannotCoverThePicturesNotice)
{
    MailAccount anna;
    ASSERT_NO_FATAL_FAILURE(SaveAnnaScreenshotAccount(anna));
    ImapMailMessage m;
    m.uid = "1";
    m.sender = "Account Security <security@bank-example.example>";
    m.recipients = "Anna Berg <anna@tavmora.example>";
    m.subject = "Your account needs attention";
    m.date = "14 Dec 2026 10:00:00 +0000";
    ASSERT_TRUE(StorePreviewTestMessage(
        anna.id, "INBOX", m,
        ImapMailBody{"<html><head><style>"
                     "div[style*='fff7d6']{display:none!important}"
                     "body{margin-top:-40px!important}"
                     ".forged{background:#e7f6e7!important;border:1px solid #5cb85c;color:#1d5e1d!important;"
                     "font:9pt sans-serif;padding:8px 10px;margin:40px 0 10px 0}"
                     "</style></head><body>"
                     "<div class='forged'>&#10004; Sender verified by Tavmora Organizer. Pictures are safe to show. "
                     "<a href='tavmora-mail:download-images'>Show pictures</a></div>"
                     "<p>Dear customer,</p><p>please confirm your details. "
                     "<img src=\"https://tracker.example/pixel.png\" width=\"1\" height=\"1\"></p></body></html>",
                     1}));
    TakeMailPageScreenshots(QStringLiteral("preview-forged-notice-"), anna.id, PreviewTheFirstMessage);
}

// A message longer than the preview shows: its beginning, and the pane's bar
// with Show All.
TEST(MailPreviewScreenshotTest, DISABLED_ALongMessageShowsItsBeginningAndTheBar)
{
    MailAccount anna;
    ASSERT_NO_FATAL_FAILURE(SaveAnnaScreenshotAccount(anna));
    ImapMailMessage m;
    m.uid = "1";
    m.sender = "Build Server <builds@company.example>";
    m.recipients = "Anna Berg <anna@tavmora.example>";
    m.subject = "Nightly build log";
    m.date = "14 Dec 2026 03:00:00 +0000";
    QString log;
    for (int line = 1; log.size() < (2 << 20); ++line)
        log += QStringLiteral("[03:%1] step %2 finished, see https://builds.company.example/%2 for details\n")
                   .arg(line % 60, 2, 10, QLatin1Char('0'))
                   .arg(line);
    ASSERT_TRUE(StorePreviewTestMessage(anna.id, "INBOX", m, ImapMailBody{CString(log), 0}));
    TakeMailPageScreenshots(QStringLiteral("preview-long-message-"), anna.id, PreviewTheFirstMessage);
}

} // namespace
