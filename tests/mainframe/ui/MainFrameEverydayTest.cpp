#include "core/ui/MainButtonsGroup.h"
#include "core/ui/OrganizerView.h"
#include "core/ui/TavmoraOrganizerDoc.h"
#include "mainframe/SendReceiveJob.h"
#include "mainframe/SendReceiveSummary.h"
#include "mainframe/ui/DetailsMessageDialog.h"
#include "mainframe/ui/MainCommandIds.h"
#include "mainframe/ui/MainFrame.h"
#include "mainframe/ui/SendReceiveStatusWnd.h"
#include "platform/ui/CaptionBar.h"
#include "platform/ui/DesktopAlert.h"
#include "platform/ui/RibbonBar.h"
#include "support/TestEnvironment.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolButton>
#include <gtest/gtest.h>

namespace {

class MainFrameEverydayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        frame = std::make_unique<CMainFrame>(&document);
        frame->resize(1024, 700);
        frame->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
        ASSERT_TRUE(WaitFor([this]() { return !frame->IsTimerArmed(TIMER_RESTORE_VIEW_MODE); }));
    }
    void TearDown() override
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QLatin1String("RibbonApplicationMenu"))
                widget->close();
        frame.reset();
    }
    int ViewTop() const
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        return frame->centralWidget()->mapTo(frame.get(), QPoint()).y();
    }

    CTavmoraOrganizerDoc document;
    std::unique_ptr<CMainFrame> frame;
};

CMainButtonsGroup* OpenShortcutsGroup(CMainFrame& frame)
{
    if (auto* appButton = frame.GetRibbonBar()->findChild<QToolButton*>(QStringLiteral("RibbonAppButton")))
        appButton->click();
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->objectName() == QLatin1String("RibbonApplicationMenu"))
            return widget->findChild<CMainButtonsGroup*>();
    return nullptr;
}

} // namespace

// The caption band over the mail list is there before the first message is
// chosen, so choosing one does not push the rows down under the pointer.
TEST_F(MainFrameEverydayTest, TheMailListStaysPutWhenTheCaptionGetsItsText)
{
    frame->SwitchViewMode(kViewModeMail);
    frame->SetCaptionBarText(CString(L" "));
    const int blank = ViewTop();
    frame->SetCaptionBarText(CString(L"Account: Anna Example <anna@example.org>; From: Ben; Subject: Lunch"));
    EXPECT_EQ(ViewTop(), blank);
    frame->SetCaptionBarText(CString(L" "));
    EXPECT_EQ(ViewTop(), blank);
    // Elsewhere a blank caption takes no room.
    frame->SwitchViewMode(kViewModeTasks);
    EXPECT_FALSE(frame->GetCaptionBar()->isVisible());
}

// The application menu's view shortcuts are a main buttons group: a heading,
// six buttons with the "Activate View" prompt, and their letters.
TEST_F(MainFrameEverydayTest, TheApplicationMenuShortcutsAreAMainButtonsGroup)
{
    CMainButtonsGroup* group = OpenShortcutsGroup(*frame);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->Text(), QStringLiteral("Shortcuts"));
    ASSERT_EQ(group->ElementCount(), 7);
    const char* const labels[] = {"&Home", "&Mail", "&Calendar", "&Tasks", "&Password Keeper", "&Address Book"};
    for (int i = 1; i < 7; ++i) {
        auto* button = qobject_cast<QAbstractButton*>(group->Element(i));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), QLatin1String(labels[i - 1]));
        EXPECT_EQ(button->statusTip(), i == 1 ? QString() : QStringLiteral("Activate View")) << labels[i - 1];
    }
    EXPECT_TRUE(group->OnProcessKey(Qt::Key_C));
    EXPECT_EQ(document.GetViewMode(), kViewModeCalendar);
}

// Reports asked for from a passing window belong to the main window, so they
// stay when that window goes.
TEST_F(MainFrameEverydayTest, TheDetailsWindowBelongsToTheMainWindow)
{
    auto* progress = new CSendReceiveStatusWnd(frame.get());
    CDetailsMessageDialog* details =
        CDetailsMessageDialog::Show(progress, CString(L"Mail Error Details"), CString(L"INBOX: connection refused"));
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->parentWidget(), frame.get());
    const QPointer<CDetailsMessageDialog> alive(details);
    delete progress;
    EXPECT_FALSE(alive.isNull());
    details->close();
}

// A new pass opens on its progress, whichever list the user looked at last.
TEST_F(MainFrameEverydayTest, TheSendReceiveWindowOpensOnItsProgress)
{
    CSendReceiveStatusWnd window(frame.get());
    window.Tabs()->setCurrentIndex(1);
    window.StartStatusDialog({});
    EXPECT_EQ(window.Tabs()->currentIndex(), 0);
    EXPECT_EQ(window.Tabs()->tabText(0), QStringLiteral("Progress"));
}

// The alert of new mail shows every line, however long a sender or subject.
TEST_F(MainFrameEverydayTest, TheNewMailAlertShowsItsWholeText)
{
    SendReceiveResult result;
    result.newMessages = 3;
    result.newMailSender = CString(L"Quarterly Reporting Department <quarterly-reporting-department@example.org>");
    result.newMailSubject = CString(L"Invoice_2026_Q4_final_revised_version_for_approval_by_the_board.pdf attached");
    result.newMailAccount = CString(L"Anna Example <anna@example.org>");
    DesktopAlertOptions options;
    options.caption = QStringLiteral("Tavmora Organizer");
    options.text = NewMailAlertText(result).q();
    options.linkText = QStringLiteral("Open Mail");
    options.animate = false;
    auto* alert = new CDesktopAlert(options);
    alert->ShowAlert();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(alert));
    auto* text = alert->findChild<QLabel*>(QStringLiteral("DesktopAlertText"));
    ASSERT_NE(text, nullptr);
    EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "lines cut off at the bottom";
    // No run the text cannot break inside is wider than the text.
    for (const QString& run : text->text().split(QRegularExpression(QStringLiteral("[\\s\\x{200B}]+"))))
        EXPECT_LE(text->fontMetrics().horizontalAdvance(run), text->width()) << run.toStdString();
    EXPECT_LE(text->geometry().bottom(), alert->rect().bottom());
    alert->close();
}
