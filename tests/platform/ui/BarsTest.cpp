#include "platform/ui/CaptionBar.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/PropertySheet.h"
#include "platform/ui/RibbonStatusBar.h"

#include "support/TestEnvironment.h"

#include <QtCore/QTimer>
#include <QtGui/QStatusTipEvent>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QToolButton>
#include <gtest/gtest.h>

TEST(NavigationBar, ReportsPagesTheUserChoosesButNotThoseSetByCode)
{
    CNavigationBar bar;
    for (const char* label : {"Home", "Mail", "Calendar"})
        bar.AddPage(new QLabel(QString::fromLatin1(label)), QString::fromLatin1(label), QIcon());
    bar.resize(220, 400);
    bar.show();
    QSignalSpy spy(&bar, &CNavigationBar::ActiveTabChangedByUser);
    EXPECT_EQ(bar.GetActiveTab(), 0);

    bar.SetActiveTab(2);
    EXPECT_EQ(bar.GetActiveTab(), 2);
    EXPECT_TRUE(bar.PageButton(2)->isChecked());
    EXPECT_EQ(spy.count(), 0);

    QTest::mouseClick(bar.PageButton(1), Qt::LeftButton);
    EXPECT_EQ(bar.GetActiveTab(), 1);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 1);
    EXPECT_FALSE(bar.PageButton(2)->isChecked());

    // The chosen button stays chosen when clicked again.
    QTest::mouseClick(bar.PageButton(1), Qt::LeftButton);
    EXPECT_TRUE(bar.PageButton(1)->isChecked());
    EXPECT_EQ(spy.count(), 1);

    bar.SetActiveTab(7); // no such tab
    EXPECT_EQ(bar.GetActiveTab(), 1);
}

TEST(CaptionBar, TakesNoRoomWithoutTextAndShowsTextPlain)
{
    QWidget window;
    auto* bar = new CCaptionBar(&window);
    window.show();
    EXPECT_FALSE(bar->isVisible());
    bar->SetText(QStringLiteral("<b>Folder</b> synchronised"));
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->Text(), QStringLiteral("<b>Folder</b> synchronised"));
    EXPECT_EQ(bar->findChild<QLabel*>()->textFormat(), Qt::PlainText);
    EXPECT_EQ(bar->TextAlignment(), Qt::AlignRight);
    bar->SetText(QString());
    EXPECT_FALSE(bar->isVisible());
}

namespace {

class CCountingPage final : public CPropertyPage
{
public:
    using CPropertyPage::CPropertyPage;
    bool OnKillActive() override { return allowLeave; }
    void OnOK() override { ++saved; }
    bool allowLeave = true;
    int saved = 0;
};

} // namespace

TEST(PropertySheet, OpensAtTheStartPageAndAPageCanKeepTheFocus)
{
    CPropertySheet sheet(QStringLiteral("Options"));
    auto* general = new CCountingPage(QStringLiteral("General"));
    auto* accounts = new CCountingPage(QStringLiteral("Mail Accounts"));
    sheet.AddPage(general);
    sheet.AddPage(accounts);
    QTimer::singleShot(0, &sheet, [&]() {
        EXPECT_EQ(sheet.GetActiveIndex(), 1);
        EXPECT_EQ(sheet.NavigationList()->currentRow(), 1);
        accounts->allowLeave = false;
        EXPECT_FALSE(sheet.SetActivePage(0)); // the page keeps the focus
        sheet.NavigationList()->setCurrentRow(0);
        EXPECT_EQ(sheet.GetActiveIndex(), 1);
        sheet.accept(); // refused too
        EXPECT_TRUE(sheet.isVisible());
        accounts->allowLeave = true;
        sheet.accept();
    });
    EXPECT_EQ(sheet.DoModal(1), QDialog::Accepted);
    EXPECT_EQ(general->saved, 1);
    EXPECT_EQ(accounts->saved, 1);
}

// A status tip hides the left-hand panes (never drawn over them), also when
// an element is added or removed while it shows; they come back after it.
TEST(RibbonStatusBar, AStatusTipCoversTheLeftPanesUntilItEnds)
{
    QMainWindow window;
    auto* bar = new CRibbonStatusBar(nullptr, &window);
    window.setStatusBar(bar);
    bar->AddPane(1, QStringLiteral("INBOX: 12 e-mails"), false, QIcon(), QStringLiteral("Status"));
    bar->AddExtendedPane(2, QStringLiteral("100%"), false, QStringLiteral("Zoom"));
    bar->AddPane(3, QStringLiteral("Busy"), false, QIcon(), QStringLiteral("Busy"));
    window.resize(800, 300);
    window.show();
    QWidget* pane = bar->Element(1);
    QWidget* zoom = bar->Element(2);
    ASSERT_TRUE(pane && zoom);
    EXPECT_TRUE(pane->isVisible());

    bar->showMessage(QStringLiteral("Tavmora system features and options."));
    EXPECT_FALSE(pane->isVisible());
    QProgressBar* progress = bar->AddProgress(4, 100, 12, true);
    EXPECT_FALSE(progress->isVisible());
    EXPECT_FALSE(pane->isVisible());
    bar->RemoveElement(3);
    EXPECT_FALSE(pane->isVisible());
    EXPECT_FALSE(progress->isVisible());
    EXPECT_TRUE(zoom->isVisible()); // the right-hand area stays

    bar->clearMessage();
    EXPECT_TRUE(pane->isVisible());
    EXPECT_TRUE(progress->isVisible());
}

// A status tip that comes while the window is hidden (as when it is created
// again for a web view, or before it first shows) still covers the left-hand
// panes once the window shows, also after a pane's text changes or an
// element goes; the panes come back when it ends.
TEST(RibbonStatusBar, AStatusTipGivenWhileHiddenCoversThePanesOnceShown)
{
    QMainWindow window;
    auto* bar = new CRibbonStatusBar(nullptr, &window);
    window.setStatusBar(bar);
    bar->AddPane(1, QStringLiteral("Ready"), false, QIcon(), QStringLiteral("Status"));
    bar->AddPane(2, QStringLiteral("Refresh"), true, QIcon(), QStringLiteral("Refresh"));
    bar->AddExtendedPane(3, QStringLiteral("100%"), false, QStringLiteral("Zoom"));
    bar->AddPane(4, QStringLiteral("Busy"), false, QIcon(), QStringLiteral("Busy"));
    window.resize(800, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QWidget* ready = bar->Element(1);
    QWidget* refresh = bar->Element(2);
    QWidget* zoom = bar->Element(3);

    window.hide();
    QStatusTipEvent tip(QStringLiteral("Open Tavmora system features, options and the program's information."));
    QCoreApplication::sendEvent(&window, &tip);
    bar->SetPaneText(1, QStringLiteral("INBOX: 3 e-mails"));
    bar->RemoveElement(4);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(bar->currentMessage(), tip.tip());
    EXPECT_FALSE(ready->isVisible());
    EXPECT_FALSE(refresh->isVisible());
    EXPECT_TRUE(zoom->isVisible());

    QStatusTipEvent end{QString()};
    QCoreApplication::sendEvent(&window, &end);
    EXPECT_TRUE(ready->isVisible());
    EXPECT_TRUE(refresh->isVisible());
    EXPECT_EQ(bar->PaneText(1), QStringLiteral("INBOX: 3 e-mails"));
}
