#include "mail/view/ui/MailPane.h"

#include "support/TestEnvironment.h"

#include <QtGui/QFontMetrics>
#include <QtTest/QTest>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>

#include <gtest/gtest.h>

// The notice of a tree without accounts wraps within the pane at the widths
// the pane takes in a small and a large window, and its row grows and
// shrinks with the pane, so the whole sentence stays readable.
TEST(MailPaneLayout, TheNoAccountsNoticeWrapsToThePanesWidth)
{
    CMailPane pane;
    pane.RefreshFolderTree();
    CMailBar* tree = pane.Tree();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* notice = tree->topLevelItem(0);
    const QString text = notice->text(0);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    for (int width : {150, 220, 400}) {
        SCOPED_TRACE(width);
        pane.resize(width, 400);
        EXPECT_TRUE(WaitFor([&]() {
            const QRect row = tree->visualItemRect(notice);
            const int room = tree->viewport()->width() - tree->indentation()
                             - tree->style()->pixelMetric(QStyle::PM_SmallIconSize) - 12;
            const QRect needed = tree->fontMetrics().boundingRect(QRect(0, 0, room, 10000), Qt::TextWordWrap, text);
            return row.height() >= needed.height() && row.right() <= tree->viewport()->width();
        }));
        EXPECT_FALSE(tree->horizontalScrollBar()->isVisible());
    }
    // Wide enough for one line: the row is one line high again.
    pane.resize(600, 400);
    EXPECT_TRUE(WaitFor([&]() { return tree->visualItemRect(notice).height() < 2 * tree->fontMetrics().height(); }));
}
