#include "platform/ui/CaptionBar.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/PropertySheet.h"

#include "support/TestEnvironment.h"

#include <QtCore/QTimer>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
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
