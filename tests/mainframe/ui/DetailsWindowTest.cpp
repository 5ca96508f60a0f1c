/*
 * Drives the details window through Show(), its child widgets and its accumulated text. The first
 * test follows reports into one shared window and on to a new one after OK; the second checks the
 * layout. Both close their last window and deliver its deferred deletion, so that a later Show()
 * does not add to a window left open.
 */
#include "mainframe/ui/DetailsMessageDialog.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtTest/QTest>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <gtest/gtest.h>

namespace {

// A missing edit box reads as an empty string, so it shows up as a text mismatch instead of a
// crash. The box holds "\n" where the report had "\r\n", which is why the raw text is compared
// through GetAccumulatedText().
QString EditText(CDetailsMessageDialog* dialog)
{
    auto* edit = dialog->findChild<QPlainTextEdit*>(QStringLiteral("edit1001"));
    return edit != nullptr ? edit->toPlainText() : QString();
}

void CloseAndFlush(CDetailsMessageDialog* dialog)
{
    QPointer<CDetailsMessageDialog> guard(dialog);
    dialog->close();
    // The window is deleted by a posted event, and no event loop runs here to deliver it; without
    // this call the guard would still be set.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
}

} // namespace

TEST(DetailsWindow, ReportsAppendBelowADashedLineUnderTheLastTitle)
{
    QWidget owner;
    CDetailsMessageDialog* first = CDetailsMessageDialog::Show(&owner, "Send/Receive Details", "first report\r\n");
    EXPECT_EQ(EditText(first), QStringLiteral("first report\n"));
    CDetailsMessageDialog* second = CDetailsMessageDialog::Show(&owner, "Update Check", "second report  \r\n\r\n");
    EXPECT_EQ(first, second);
    EXPECT_EQ(second->windowTitle(), QStringLiteral("Update Check"));
    EXPECT_EQ(second->GetAccumulatedText().q(),
              QStringLiteral("first report\r\n\r\n\r\n----------------------------------------\r\n\r\nsecond report"));

    // An empty title keeps the caption; a blank text adds nothing.
    CDetailsMessageDialog::Show(&owner, "", " \r\n\t ");
    EXPECT_EQ(second->windowTitle(), QStringLiteral("Update Check"));
    EXPECT_TRUE(second->GetAccumulatedText().q().endsWith(QStringLiteral("second report")));
    EXPECT_FALSE(second->isModal());

    // The OK button ends the window; the next report starts a fresh one with
    // its text as given.
    QPointer<CDetailsMessageDialog> guard(second);
    QTest::mouseClick(second->findChild<QPushButton*>(), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(CDetailsMessageDialog::Current(), nullptr);
    CDetailsMessageDialog* fresh = CDetailsMessageDialog::Show(&owner, "Mail Status", "  \r\n");
    EXPECT_EQ(fresh->GetAccumulatedText().q(), QStringLiteral("  \r\n"));
    CloseAndFlush(fresh);
}

TEST(DetailsWindow, ControlsFollowTheWindowSize)
{
    CDetailsMessageDialog* dialog = CDetailsMessageDialog::Show(nullptr, "Details", "text");
    EXPECT_EQ(dialog->size(), QSize(760, 520));
    dialog->resize(900, 600);
    auto* edit = dialog->findChild<QPlainTextEdit*>(QStringLiteral("edit1001"));
    auto* ok = dialog->findChild<QPushButton*>();
    // The button spans x 806 to 890 and y 562 to 590, which leaves 10 pixels to the right and
    // below. The edit box ends at y 554, 8 pixels above it.
    EXPECT_EQ(ok->geometry(), QRect(900 - 94, 600 - 38, 84, 28));
    EXPECT_EQ(edit->geometry(), QRect(10, 10, 880, 544));
    EXPECT_TRUE(edit->isReadOnly());
    CloseAndFlush(dialog);
}
