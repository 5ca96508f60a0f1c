/*
 * Runs a real job through the shown main window against the test mail server, started by a mouse
 * click on the ribbon button. RunThroughTheRibbon() builds the document and the frame, clicks,
 * follows the status window until the control is idle and checks the alert; the test around it
 * fills the mailbox first and looks at the cache and the server afterwards. Screenshots and a
 * second pass in a dark look depend on an environment variable.
 */
#include "core/ApplicationDefaults.h"
#include "core/ui/OrganizerView.h"
#include "core/ui/TavmoraOrganizerDoc.h"
#include "mail/backend/MessageCache.h"
#include "mail/backend/SenderLists.h"
#include "mainframe/sendreceive/SendReceiveTestSupport.h"
#include "mainframe/ui/MainCommandIds.h"
#include "mainframe/ui/MainFrame.h"
#include "mainframe/ui/SendReceiveControl.h"
#include "mainframe/ui/SendReceiveStatusWnd.h"
#include "platform/ui/ApplicationLooks.h"
#include "platform/ui/DesktopAlert.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QToolButton>

namespace {

// The user's road: an account in the settings, the Send/Receive button on
// the ribbon, the status window while the mail comes in, then the alert and
// the cache. With TAVMORA_SCREENSHOT_DIR set (a run under Xvfb) the screen
// is saved at each step in a light and a dark look.
class SendReceiveFrameTest : public SendReceiveTest
{
protected:
    // Saves a picture when the screenshot folder is set and otherwise returns before it handles
    // any events.
    void Shoot(const QString& name)
    {
        const QString dir = qEnvironmentVariable("TAVMORA_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QCoreApplication::processEvents();
        // The offscreen platform has no real screen to copy, so the frame draws itself. Elsewhere
        // the whole screen is taken, which also catches the separate status window and the alert.
        const QPixmap shot = QGuiApplication::platformName() == QLatin1String("offscreen")
                                 ? frame->grab()
                                 : QGuiApplication::primaryScreen()->grabWindow(0);
        shot.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    // Leaves the frame alive for the caller, who reads the last alert from it. The steps depend on
    // each other: the window must be exposed and its start-up timer done before the click. A theme
    // number below zero keeps the current look.
    void RunThroughTheRibbon(const QString& look, int themeNumber = -1)
    {
        GetApplicationDefaults().m_mailOfflineMode = false;
        document = std::make_unique<CTavmoraOrganizerDoc>();
        frame = std::make_unique<CMainFrame>(document.get(), nullptr, services);
        const QString size = qEnvironmentVariable("TAVMORA_SCREENSHOT_SIZE", QStringLiteral("1024x700"));
        // The size is split at the "x": "1024x700" gives a width of 1024 and a height of 700.
        frame->resize(size.section(QLatin1Char('x'), 0, 0).toInt(), size.section(QLatin1Char('x'), 1, 1).toInt());
        frame->move(0, 0);
        if (themeNumber >= 0)
            frame->ApplyApplicationLook(themeNumber);
        frame->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
        // The frame restores its view mode from a timer after start-up. If that fired later, it
        // could undo the switch to the Mail view below.
        ASSERT_TRUE(WaitFor([this]() { return !frame->IsTimerArmed(TIMER_RESTORE_VIEW_MODE); }));
        frame->SwitchViewMode(kViewModeMail);
        CSendReceiveControl* control = frame->GetSendReceiveControl();
        auto* button = frame->findChild<QToolButton*>(QStringLiteral("ribbon_%1").arg(ID_MAIL_SEND_RECEIVE));
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);

        CSendReceiveStatusWnd* wnd = control->StatusWindow();
        ASSERT_NE(wnd, nullptr);
        EXPECT_TRUE(wnd->isVisible());
        // The bar has to have a range of 100 and some progress while the run goes on; this is the
        // moment the first picture is for.
        const bool sawProgress =
            WaitFor([wnd]() { return wnd->OverallBar()->maximum() == 100 && wnd->OverallBar()->value() >= 20; }, 30000);
        EXPECT_TRUE(sawProgress);
        Shoot(QStringLiteral("send-receive-progress-") + look);
        ASSERT_TRUE(WaitFor([control]() { return !control->IsBusy(); }, 60000));
        EXPECT_TRUE(wnd->IsFinished());
        EXPECT_EQ(frame->GetStatusText().ToStdString(), "Send/Receive complete.");
        CDesktopAlert* alert = control->LastAlert();
        ASSERT_NE(alert, nullptr);
        EXPECT_TRUE(alert->isVisible());
        Shoot(QStringLiteral("send-receive-done-") + look);
        alert->close();
        wnd->hide();
    }

    // Declared before the frame so that it is destroyed after it, since the frame points to the
    // document.
    std::unique_ptr<CTavmoraOrganizerDoc> document;
    std::unique_ptr<CMainFrame> frame;
};

} // namespace

TEST_F(SendReceiveFrameTest, TheRibbonButtonFillsTheCacheShowsProgressAndAnnouncesTheMail)
{
    const MailAccount account = SavedAccount();
    CString error;
    ASSERT_TRUE(AddSpamSender(account.id, L"@blocked.test", error)) << error.ToStdString();
    // With the 400 notes and the one blocked message, the cache and the alert must both say 400:
    // the blocked one is moved to Junk on the server and is not counted as new.
    for (int n = 1; n <= 400; ++n)
        ASSERT_TRUE(dovecot.Deliver(user, "INBOX", Mail("Ann <ann@friends.test>", "Note " + QByteArray::number(n))));
    ASSERT_TRUE(dovecot.Deliver(user, "INBOX", Mail("Spammer <x@blocked.test>", "Buy <b>now</b>")));
    dovecot.FixOwnership(user);
    Queue(account.id, "from-the-window");

    RunThroughTheRibbon(QStringLiteral("light"));
    std::vector<ImapMailMessage> cached;
    ASSERT_TRUE(LoadCachedMessages(account.id, L"INBOX", cached, error)) << error.ToStdString();
    EXPECT_EQ(cached.size(), 400u);
    EXPECT_EQ(Sent().size(), 1u);
    EXPECT_EQ(ServerCount("Junk"), 1);
    EXPECT_TRUE(frame->GetSendReceiveControl()->LastAlert()->Options().text.startsWith(
        QStringLiteral("400 new e-mails have arrived.")));

    // The same in a dark look, with more mail arriving meanwhile.
    if (!qEnvironmentVariable("TAVMORA_SCREENSHOT_DIR").isEmpty()) {
        for (int n = 401; n <= 800; ++n)
            ASSERT_TRUE(
                dovecot.Deliver(user, "INBOX", Mail("Bob <bob@friends.test>", "Memo " + QByteArray::number(n))));
        dovecot.FixOwnership(user);
        int dark = -1;
        // Takes the first dark look in the list; the test for a negative number keeps later ones
        // from replacing it.
        for (const ApplicationLook& look : ApplicationLooks())
            if (look.dark && dark < 0)
                dark = look.themeNumber;
        // The frame has to go before RunThroughTheRibbon() replaces the document it points to.
        frame.reset();
        RunThroughTheRibbon(QStringLiteral("dark"), dark);
    }
}
