#include "mainframe/ui/MainFrame.h"

#include "core/ui/OrganizerView.h"
#include "core/ui/TavmoraOrganizerDoc.h"
#include "mail/view/ui/MailReportCtrl.h"
#include "mail/view/ui/MailView.h"
#include "support/TestEnvironment.h"

#include <QtGui/QImage>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The mail list reloads while the main window's view stack switches pages,
// when the stack briefly holds back painting. The list must paint again
// afterwards: a list that keeps painting held back stays a black box.
class MainFrameMailListPaintTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CTavmoraOrganizerDoc::SetViewFactory(
            kViewModeMail, [](CTavmoraOrganizerDoc* doc, QWidget* parent) { return new CMailView(doc, parent); });
        document = std::make_unique<CTavmoraOrganizerDoc>();
        frame = std::make_unique<CMainFrame>(document.get());
        frame->resize(1024, 700);
        frame->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    }
    void TearDown() override
    {
        frame.reset();
        document.reset();
        CTavmoraOrganizerDoc::SetViewFactory(kViewModeMail, {});
    }
    CMailReportCtrl* MailList() const
    {
        COrganizerView* view = document->GetView(kViewModeMail);
        return view ? view->findChild<CMailReportCtrl*>() : nullptr;
    }

    std::unique_ptr<CTavmoraOrganizerDoc> document;
    std::unique_ptr<CMainFrame> frame;
};

TEST_F(MainFrameMailListPaintTest, TheMailListPaintsAfterEverySwitchToTheMailView)
{
    for (int round = 0; round < 3; ++round) {
        frame->SwitchViewMode(kViewModeMail);
        QTest::qWait(50);
        CMailReportCtrl* list = MailList();
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(list->isVisible()) << "round " << round;
        EXPECT_TRUE(list->updatesEnabled()) << "round " << round;
        EXPECT_TRUE(list->viewport()->updatesEnabled()) << "round " << round;
        // What the user sees: the list's empty area in the look's base
        // colour, not black.
        const QImage picture = list->grab().toImage();
        const QPoint middle(picture.width() / 2, picture.height() * 3 / 4);
        EXPECT_EQ(picture.pixelColor(middle), list->viewport()->palette().color(QPalette::Base)) << "round " << round;
        frame->SwitchViewMode(round % 2 == 0 ? kViewModeHome : kViewModeCalendar);
        QTest::qWait(50);
    }
}

} // namespace
