/*
 * Fills the message cache with made-up mail for two accounts and then brings the Mail page into
 * two states to be pictured. The accounts are saved first because the cached messages are stored
 * under their ids. Each callback handed to TakeMailPageScreenshots works on the open view, with
 * waits that let the event loop run between the steps. The DISABLED_ prefix keeps the test out of
 * normal runs; it has to be asked for.
 */
#include "mail/backend/MailAccount.h"
#include "mail/backend/MessageCache.h"
#include "mail/view/ui/MailReportCtrl.h"
#include "mail/view/ui/MailReportModel.h"
#include "mail/view/ui/MailView.h"
#include "support/MailPageScreenshots.h"

#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

// Pictures of the Mail page for a person to look at: two accounts with
// cached folders, in a light and a dark look, at two window sizes (see
// MailPageScreenshots.h).
TEST(MailPageScreenshotTest, DISABLED_MailPageInLightAndDarkLooks)
{
    MailAccount anna;
    // A fatal failure inside the helper would just leave the helper; the macro makes it end this
    // test too.
    ASSERT_NO_FATAL_FAILURE(SaveAnnaScreenshotAccount(anna));
    CString error;
    MailAccount work;
    work.displayName = "Work";
    work.emailAddress = "a.berg@company.example";
    work.incomingServer = "127.0.0.1";
    work.userName = "aberg";
    ASSERT_TRUE(SaveMailAccount(work, error)) << error.ToStdString();

    const char* senders[] = {"Jonas Fischer <jonas@fischer.example>",    "Clara Novak <clara@novak.example>",
                             "Team Calendar <calendar@company.example>", "Liam Costa <liam@costa.example>",
                             "Printing Service <orders@print.example>",  "Maya Rossi <maya@rossi.example>"};
    const char* subjects[] = {"Lunch on Friday?",     "Re: Quarterly report draft", "Invitation: Project review",
                              "Photos from the trip", "Your order has shipped",     "Re: Re: Lunch on Friday?",
                              "Budget 2025 figures",  "Fwd: Conference schedule"};
    // With 6 senders and 8 subjects the same pair comes back only after 24 messages, so the list
    // looks varied.
    for (int n = 1; n <= 36; ++n) {
        ImapMailMessage m;
        m.uid = CString::Formatted("%d", n);
        m.sender = senders[n % 6];
        m.recipients = "Anna Berg <anna@tavmora.example>";
        m.subject = subjects[n % 8];
        // The day goes back by one every six messages, from 14 down to 8 December, so the list
        // spans several days. For n = 10 this gives 13 Dec 2026 08:10:00.
        m.date = CString::Formatted("%d Dec 2026 %02d:%02d:00 +0000", 14 - n / 6, 8 + n % 10, (n * 7) % 60);
        m.size = static_cast<std::uint32_t>(1500 + n * 311);
        // Out of 36 messages, 9 are unread, 4 flagged and 7 have attachments, with some overlap.
        m.seen = n % 4 == 0 ? 0 : 1;
        m.flagged = n % 9 == 0 ? 1 : 0;
        m.hasAttachments = n % 5 == 0 ? 1 : 0;
        int inserted = 0;
        ASSERT_TRUE(StoreCachedMessageHeader(anna.id, "INBOX", m, &inserted, error)) << error.ToStdString();
        // Bodies are stored for Anna's inbox alone, the folder whose messages get a preview text.
        ASSERT_TRUE(StoreCachedMessageBody(
            anna.id, "INBOX", m.uid, ImapMailBody{"Hello Anna,\n\nsee you on Friday at noon.\n\nJonas", 0}, error));
        if (n <= 8) {
            ASSERT_TRUE(StoreCachedMessageHeader(work.id, "INBOX", m, &inserted, error));
        }
        if (n <= 5) {
            ASSERT_TRUE(StoreCachedMessageHeader(anna.id, "Archive", m, &inserted, error));
        }
        if (n <= 3) {
            ASSERT_TRUE(StoreCachedMessageHeader(anna.id, "INBOX/Projects", m, &inserted, error));
            ASSERT_TRUE(StoreCachedMessageHeader(anna.id, "Spam", m, &inserted, error));
        }
    }

    // The list after a send/receive pass with a search running: the search,
    // the chosen message and its preview are still there.
    TakeMailPageScreenshots(QStringLiteral("refreshed-search-"), anna.id, [](CMainFrame&, CMailView& view) {
        QTest::qWait(300);
        view.SearchMail(CString(L"Lunch"));
        CMailReportCtrl* grid = view.Grid();
        // Eight of the inbox subjects contain "Lunch" (n % 8 is 0 or 5), so index 2 stays within
        // the hits.
        const auto rows = grid->Model()->RowsInDisplayOrder();
        grid->SelectRows({rows[2]});
        // Gives the selection time to take effect before the refresh, which is meant to keep it.
        QTest::qWait(400);
        view.RefreshKeepingPlace();
        QTest::qWait(600);
    });
    TakeMailPageScreenshots(QString(), anna.id, [](CMainFrame&, CMailView& view) {
        QTest::qWait(300);
        CMailReportCtrl* grid = view.Grid();
        const auto rows = grid->Model()->RowsInDisplayOrder();
        grid->setCurrentIndex(grid->Model()->IndexOf(rows[1], kMailColSubject));
        // A different row from the current one, so that the picture shows the two states apart.
        grid->Model()->SetChecked(rows[3], true);
        QTest::qWait(400);
    });
}

} // namespace
