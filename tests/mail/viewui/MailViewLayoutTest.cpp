#include "mail/backend/MessageCache.h"
#include "mail/view/MailRowBuilding.h"
#include "mail/view/ui/MailReportCtrl.h"
#include "mail/view/ui/MailReportModel.h"
#include "mail/view/ui/MailView.h"
#include "support/TestEnvironment.h"

#include <QtWidgets/QHeaderView>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>

#include <gtest/gtest.h>

namespace {

// The mail grid's columns fill the grid: a wide grid gives the sender its
// full width and the subject the rest; a grid too narrow for every column
// keeps the sender and the subject readable and scrolls sideways.
TEST(MailViewLayoutTest, SubjectTakesTheSpareWidth)
{
    std::vector<ImapMailMessage> headers;
    for (int n = 1; n <= 20; ++n) {
        ImapMailMessage m;
        m.uid = CString::Formatted("%d", n);
        m.sender = "Printing Service <orders@print.example>";
        m.subject = "Your order has shipped";
        m.date = CString::Formatted("%d Dec 2026 10:00:00 +0000", n);
        m.size = 1234567;
        headers.push_back(m);
    }
    CString error;
    ASSERT_TRUE(StoreCachedMessageHeaders(7, "INBOX", headers, nullptr, error)) << error.ToStdString();

    struct Case
    {
        const char* name;
        int width;
    };
    for (const Case c : {Case{"narrow", 490}, Case{"wide", 1600}, Case{"1000 after the scroll bar", 0}}) {
        SCOPED_TRACE(c.name);
        CMailView view(nullptr);
        const int width = c.width > 0 ? c.width
                                      : 1000 + view.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &view)
                                            + 2 * view.Grid()->frameWidth();
        view.resize(width, 500);
        view.show();
        view.LoadFolder(7, "INBOX");
        const QHeaderView* header = view.Grid()->header();
        const int from = header->sectionSize(kMailColFrom);
        const int subject = header->sectionSize(kMailColSubject);
        EXPECT_GE(subject, from);
        EXPECT_GE(header->sectionSize(kMailColSize),
                  view.Grid()->fontMetrics().horizontalAdvance(QStringLiteral("1234567")));
        if (c.width == 490) {
            // Too narrow for the columns: the sender and the subject keep
            // readable widths, and the list scrolls sideways.
            EXPECT_EQ(from, 180);
            EXPECT_EQ(subject, 220);
            continue;
        }
        if (c.width == 0) {
            EXPECT_EQ(from, 280); // the formula's 299, at most 280
            EXPECT_GE(subject, 400);
        } else {
            EXPECT_EQ(from, 280);
            EXPECT_GT(subject, 800);
        }
        // Every column inside the grid, room kept for the vertical scroll
        // bar: no sideways scrolling, shown or not.
        EXPECT_EQ(header->length(),
                  view.Grid()->contentsRect().width() - view.style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    }
    // A grid made wider fits its columns again.
    CMailView view(nullptr);
    view.resize(700, 500);
    view.show();
    view.LoadFolder(7, "INBOX");
    view.resize(1600, 500);
    // The scroll bar's range follows the columns on the grid's next layout.
    EXPECT_TRUE(WaitFor([&]() {
        return view.Grid()->header()->sectionSize(kMailColSubject) > 800
               && view.Grid()->horizontalScrollBar()->maximum() == 0;
    })) << view.Grid()->header()->sectionSize(kMailColSubject)
        << " " << view.Grid()->horizontalScrollBar()->maximum();
}

} // namespace
