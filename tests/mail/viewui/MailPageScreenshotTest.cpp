#include "core/ApplicationDefaults.h"
#include "core/ui/TavmoraOrganizerDoc.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MessageCache.h"
#include "mail/view/ui/MailPane.h"
#include "mail/view/ui/MailReportCtrl.h"
#include "mail/view/ui/MailReportModel.h"
#include "mail/view/ui/MailView.h"
#include "mainframe/ui/MainCommandIds.h"
#include "mainframe/ui/MainFrame.h"
#include "platform/ui/ApplicationLooks.h"
#include "support/TestEnvironment.h"

#include <QtCore/QDir>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

// Pictures of the Mail page for a person to look at: two accounts with
// cached folders, in a light and a dark look, at two window sizes. Run by
// hand with TAVMORA_SCREENSHOT_DIR set and --gtest_also_run_disabled_tests.
TEST(MailPageScreenshotTest, DISABLED_MailPageInLightAndDarkLooks)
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
    for (int n = 1; n <= 36; ++n) {
        ImapMailMessage m;
        m.uid = CString::Formatted("%d", n);
        m.sender = senders[n % 6];
        m.recipients = "Anna Berg <anna@tavmora.example>";
        m.subject = subjects[n % 8];
        m.date = CString::Formatted("%d Dec 2026 %02d:%02d:00 +0000", 14 - n / 6, 8 + n % 10, (n * 7) % 60);
        m.size = static_cast<std::uint32_t>(1500 + n * 311);
        m.seen = n % 4 == 0 ? 0 : 1;
        m.flagged = n % 9 == 0 ? 1 : 0;
        m.hasAttachments = n % 5 == 0 ? 1 : 0;
        int inserted = 0;
        ASSERT_TRUE(StoreCachedMessageHeader(anna.id, "INBOX", m, &inserted, error)) << error.ToStdString();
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
    CTavmoraOrganizerDoc::SetViewFactory(
        kViewModeMail, [](CTavmoraOrganizerDoc* document, QWidget* parent) { return new CMailView(document, parent); });
    for (const Shot& shot : shots) {
        auto document = std::make_unique<CTavmoraOrganizerDoc>();
        auto frame = std::make_unique<CMainFrame>(document.get());
        frame->ApplyApplicationLook(shot.theme);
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
        QTest::qWait(300);
        CMailReportCtrl* grid = view->Grid();
        const auto rows = grid->Model()->RowsInDisplayOrder();
        grid->setCurrentIndex(grid->Model()->IndexOf(rows[1], kMailColSubject));
        grid->Model()->SetChecked(rows[3], true);
        QTest::qWait(400);
        EXPECT_TRUE(frame->grab().save(QDir(out).filePath(QString::fromLatin1(shot.name) + QStringLiteral(".png"))));
    }
    CTavmoraOrganizerDoc::SetViewFactory(kViewModeMail, {});
}

} // namespace
