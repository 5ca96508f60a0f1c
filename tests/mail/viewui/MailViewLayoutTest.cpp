#include "mail/backend/MessageCache.h"
#include "mail/view/MailRowBuilding.h"
#include "mail/view/ui/MailReportCtrl.h"
#include "mail/view/ui/MailReportModel.h"
#include "mail/view/ui/MailView.h"

#include <QtWidgets/QHeaderView>
#include <QtWidgets/QScrollBar>

#include <gtest/gtest.h>

namespace {

// The mail grid's columns fill the grid: at the width a 1024-pixel window
// leaves the list (beside the folder pane and the assistant pane) the
// subject is not squeezed behind the sender, and a wide grid gives the
// sender its full width and the subject the rest.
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
    for (const Case c : {Case{"narrow", 490}, Case{"wide", 1600}}) {
        SCOPED_TRACE(c.name);
        CMailView view(nullptr);
        view.resize(c.width, 500);
        view.show();
        view.LoadFolder(7, "INBOX");
        const QHeaderView* header = view.Grid()->header();
        const int from = header->sectionSize(kMailColFrom);
        const int subject = header->sectionSize(kMailColSubject);
        EXPECT_GE(subject, from);
        if (c.width > 1000) {
            EXPECT_EQ(from, 280);
            EXPECT_GT(subject, 800);
        }
        EXPECT_GE(header->sectionSize(kMailColSize),
                  view.Grid()->fontMetrics().horizontalAdvance(QStringLiteral("1234567")));
        // Every column inside the grid: no sideways scrolling.
        EXPECT_EQ(view.Grid()->horizontalScrollBar()->maximum(), 0);
    }
}

} // namespace
