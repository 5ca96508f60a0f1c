/*
 * Drives the mail grid with mouse clicks, key presses and direct calls, and compares what it shows
 * with the state held in its model. The fixture builds a shown view with a grid inside it for
 * every test, and Add and AddThree put messages into the model. Tests follow rows by the pointers
 * kept in m_rows, because positions change with sorting and grouping. Where a click is needed, its
 * place is worked out from the rectangle of a row or header box.
 */
#include "core/ui/OrganizerView.h"
#include "mail/view/MailRowBuilding.h"
#include "mail/view/ui/MailReportCtrl.h"
#include "mail/view/ui/MailReportModel.h"
#include "mainframe/ui/MainCommandIds.h"
#include "platform/ui/ApplicationLooks.h"
#include "platform/ui/CommandRouting.h"

#include <QtCore/QLocale>
#include <QtTest/QTest>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// A view that owns a grid and counts the Delete commands it receives.
class CCountingView final : public COrganizerView, public ICommandTarget
{
public:
    CCountingView() : COrganizerView(kViewModeMail, nullptr)
    {
        // The handler captures this, so the map lives in the same object as the counter it raises.
        m_commands.On(ID_MAIL_DELETE, [this]() { ++deletes; });
    }
    const CCommandMap& GetCommandMap() const override { return m_commands; }
    int deletes = 0;

private:
    CCommandMap m_commands;
};

// The date is passed on as raw text, which lets tests use empty or unreadable dates.
ImapMailMessage Message(int uid, const char* date, const char* from = "Anna <anna@example.test>",
                        const char* subject = "Hello")
{
    ImapMailMessage m;
    m.uid = CString::Formatted("%d", uid);
    m.date = date;
    m.sender = from;
    m.subject = subject;
    return m;
}

class MailReportCtrlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Group captions write dates in the default locale's short format, so it is fixed here.
        // The setting is process-wide, which is why TearDown sets it again.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        m_view.resize(800, 400);
        auto* layout = new QVBoxLayout(&m_view);
        // The view is the grid's parent and deletes it; m_grid is just a borrowed pointer.
        m_grid = new CMailReportCtrl(&m_view);
        layout->addWidget(m_grid);
        // The view is shown so that rows and header sections have real positions to click on.
        m_view.show();
    }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    // The model keeps ownership of the row; the returned pointer serves to find it again later.
    MailGridRow* Add(const ImapMailMessage& m)
    {
        return m_grid->Model()->AddRow(CMailReportModel::MakeRow(m, 1, "INBOX", -1));
    }
    void AddThree()
    {
        // By date the rows run 0, 1, 2, but by sender Anna, Bert, Cara, which is 1, 2, 0. A sort
        // by sender therefore visibly changes the order.
        m_rows = {Add(Message(1, "Mon, 1 Jan 2024 09:00:00 +0000", "Cara <c@x>")),
                  Add(Message(2, "Mon, 1 Jan 2024 17:30:00 +0000", "Anna <a@x>")),
                  Add(Message(3, "Tue, 2 Jan 2024 08:00:00 +0000", "Bert <b@x>"))};
    }
    // Reads the flag of each row itself, as a cross-check on the count the grid reports. The
    // result follows the order of Rows(), not the displayed one.
    std::vector<MailGridRow*> Checked() const
    {
        std::vector<MailGridRow*> out;
        for (const auto& r : m_grid->Model()->Rows())
            if (r->checked)
                out.push_back(r.get());
        return out;
    }

    CCountingView m_view;
    CMailReportCtrl* m_grid = nullptr;
    std::vector<MailGridRow*> m_rows;
};

TEST_F(MailReportCtrlTest, HeaderCheckBoxChecksTheRestThenNone)
{
    AddThree();
    // Starts with two of three checked: the first click has to add the missing row, not clear the
    // others, and the second clears all three.
    m_grid->SetCheckedRows({m_rows[0], m_rows[1]});
    EXPECT_EQ(m_grid->CheckedRowCount(), 2);
    m_grid->OnCheckAllClick();
    EXPECT_EQ(m_grid->CheckedRowCount(), 3);
    EXPECT_EQ(Checked().size(), 3u);
    m_grid->OnCheckAllClick();
    EXPECT_EQ(m_grid->CheckedRowCount(), 0);
    EXPECT_TRUE(Checked().empty());
    // Unchecking at 0 stays at 0.
    m_grid->Model()->SetChecked(m_rows[0], false);
    EXPECT_EQ(m_grid->CheckedRowCount(), 0);

    // The header's own check box does the same as a click on it.
    auto* header = static_cast<CMailReportHeader*>(m_grid->header());
    // The click goes to the header's viewport because that is the widget receiving mouse events
    // and the one CheckBoxRect measures in.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      header->CheckBoxRect(m_grid->Model()->CheckColumn()).center());
    EXPECT_EQ(m_grid->CheckedRowCount(), 3);
}

// The header's box shows whether no row, some rows or every row is
// checked; a click on a partly checked box checks every row.
TEST_F(MailReportCtrlTest, HeaderCheckBoxShowsNoneSomeOrAllChecked)
{
    AddThree();
    auto* header = static_cast<CMailReportHeader*>(m_grid->header());
    const QRect box = header->CheckBoxRect(m_grid->Model()->CheckColumn());
    // A box outside the visible header could be neither pictured nor clicked, and the comparisons
    // below would mean nothing.
    ASSERT_TRUE(header->viewport()->rect().contains(box));
    // Takes a picture of the box alone, so that other changes in the header cannot affect the
    // comparison.
    const auto drawn = [&]() { return header->viewport()->grab(box).toImage(); };
    const QImage none = drawn();
    m_grid->Model()->SetChecked(m_rows[0], true);
    const QImage some = drawn();
    m_grid->Model()->SetAllChecked(true);
    const QImage all = drawn();
    EXPECT_NE(none, some);
    EXPECT_NE(some, all);
    EXPECT_NE(none, all);

    // Two of three checked must look exactly like one of three did: the partial state does not
    // depend on how many rows are checked or how it was reached.
    m_grid->Model()->SetChecked(m_rows[1], false);
    EXPECT_EQ(drawn(), some);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, box.center());
    EXPECT_EQ(m_grid->CheckedRowCount(), 3);
    EXPECT_EQ(drawn(), all);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, box.center());
    EXPECT_EQ(m_grid->CheckedRowCount(), 0);
    EXPECT_EQ(drawn(), none);
}

TEST_F(MailReportCtrlTest, RowCheckBoxClickCountsThroughTheModel)
{
    AddThree();
    const QModelIndex index = m_grid->Model()->IndexOf(m_rows[1], m_grid->Model()->CheckColumn());
    ASSERT_TRUE(index.isValid());
    ASSERT_TRUE(m_grid->Model()->setData(index, Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(m_grid->CheckedRowCount(), 1);
    // The same row is checked through setData and unchecked by the click handler. A count of 1 and
    // then 0 shows that both ways keep one shared count.
    m_grid->OnRowCheckClick(m_rows[1]);
    EXPECT_EQ(m_grid->CheckedRowCount(), 0);
}

TEST_F(MailReportCtrlTest, ChecksSurviveResortRegroupAndRelayout)
{
    AddThree();
    m_grid->SetCheckedRows({m_rows[0], m_rows[2]});
    m_grid->Model()->sort(kMailColFrom, Qt::AscendingOrder);
    // Anna sorts first, which proves that the order really changed before the checks are compared.
    EXPECT_EQ(m_grid->Model()->RowsInDisplayOrder().front(), m_rows[1]);
    m_grid->GroupByColumn(kMailColReceived);
    m_grid->RefreshLayoutKeepingChecks();
    m_grid->GroupByColumn(kMailColConversation);
    // A column of -1 ends the grouping.
    m_grid->GroupByColumn(-1);
    EXPECT_EQ(m_grid->CheckedRowCount(), 2);
    const std::vector<MailGridRow*> checked = Checked();
    // Compares pointers, so the row objects themselves have to survive the regrouping, not just
    // equal copies of them.
    EXPECT_EQ(checked, (std::vector<MailGridRow*>{m_rows[0], m_rows[2]}));
}

TEST_F(MailReportCtrlTest, GroupsOneDayPerGroupWithReadableCaptions)
{
    AddThree();
    // An empty and an unreadable date both count as no date and are expected in one group.
    Add(Message(4, ""));
    Add(Message(5, "not a date at all"));
    // Newest first puts 2 January at the top; the group without a date comes last.
    m_grid->Model()->SetSortOrder(kMailColReceived, Qt::DescendingOrder);
    m_grid->GroupByColumn(kMailColReceived);
    CMailReportModel* model = m_grid->Model();
    // Top-level rows are the groups while grouping is on; the messages are their children.
    ASSERT_EQ(model->rowCount(), 3);
    const auto caption = [&](int row) { return model->index(row, 0).data(kMailGroupCaptionRole).toString(); };
    // Local days of the two dates; the test's zone may move them.
    const QString day2 =
        QLocale().toString(ParseMailDate("Tue, 2 Jan 2024 08:00:00 +0000").date(), QLocale::ShortFormat);
    EXPECT_EQ(caption(0), QStringLiteral("Received: ") + day2);
    EXPECT_EQ(caption(2), QStringLiteral("Received: No date"));
    EXPECT_EQ(model->rowCount(model->index(2, 0)), 2);
    // The two messages of 1 January share a group (in UTC-near zones).
    if (ParseMailDate("Mon, 1 Jan 2024 09:00:00 +0000").date()
        == ParseMailDate("Mon, 1 Jan 2024 17:30:00 +0000").date()) {
        EXPECT_EQ(model->rowCount(model->index(1, 0)), 2);
    }
    // Rows streamed in later land in their day.
    Add(Message(6, "Tue, 2 Jan 2024 12:00:00 +0000"));
    // The late message joins the existing 2 January group: still three groups, with the first now
    // holding two rows.
    EXPECT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->rowCount(model->index(0, 0)), 2);
}

TEST_F(MailReportCtrlTest, DeleteKeyReachesTheOwningView)
{
    AddThree();
    m_grid->setFocus();
    m_grid->setCurrentIndex(m_grid->Model()->IndexOf(m_rows[0]));
    QTest::keyClick(m_grid, Qt::Key_Delete);
    EXPECT_EQ(m_view.deletes, 1);

    // A grid inside a second view (as the dashboard's) reaches that view.
    CCountingView other;
    // This grid is never shown; keyClick sends the event straight to the widget.
    auto* inner = new CMailReportCtrl(&other);
    QTest::keyClick(inner, Qt::Key_Delete);
    EXPECT_EQ(other.deletes, 1);
    // Still 1 from the first key press, so the command went to the second view alone.
    EXPECT_EQ(m_view.deletes, 1);
}

TEST_F(MailReportCtrlTest, RightClickKeepsAMultiSelection)
{
    AddThree();
    // Without groups every message is a top-level row, so none can be hidden in a collapsed group.
    m_grid->GroupByColumn(-1);
    m_grid->SelectRows({m_rows[0], m_rows[2]});
    ASSERT_EQ(m_grid->SelectedRows().size(), 2u);
    const QRect inside = m_grid->visualRect(m_grid->Model()->IndexOf(m_rows[2], kMailColSubject));
    QTest::mouseClick(m_grid->viewport(), Qt::RightButton, {}, inside.center());
    EXPECT_EQ(m_grid->SelectedRows().size(), 2u);

    const QRect outside = m_grid->visualRect(m_grid->Model()->IndexOf(m_rows[1], kMailColSubject));
    QTest::mouseClick(m_grid->viewport(), Qt::RightButton, {}, outside.center());
    // A right click outside the selection replaces it with the clicked row.
    EXPECT_EQ(m_grid->SelectedRows(), (std::vector<MailGridRow*>{m_rows[1]}));
}

TEST_F(MailReportCtrlTest, DoubleClickOpensMessagesButNotGroups)
{
    AddThree();
    m_grid->GroupByColumn(kMailColReceived);
    std::vector<MailGridRow*> opened;
    QObject::connect(m_grid, &CMailReportCtrl::RowDoubleClicked, [&](MailGridRow* row) { opened.push_back(row); });
    const QModelIndex group = m_grid->Model()->index(0, 0);
    const QModelIndex firstChild = m_grid->Model()->index(0, kMailColSubject, group);
    const QRect childRect = m_grid->visualRect(firstChild);
    // The group's own row lies directly above its first child, so one row height up from the
    // child's centre hits the group.
    QTest::mouseDClick(m_grid->viewport(), Qt::LeftButton, {}, childRect.center() - QPoint(0, childRect.height()));
    EXPECT_TRUE(opened.empty());
    // The double click must not fold the group either, or the child clicked next would be out of
    // sight.
    EXPECT_TRUE(m_grid->isExpanded(group));
    const QModelIndex row = m_grid->Model()->IndexOf(m_rows[2], kMailColSubject);
    QTest::mouseDClick(m_grid->viewport(), Qt::LeftButton, {}, m_grid->visualRect(row).center());
    EXPECT_EQ(opened, (std::vector<MailGridRow*>{m_rows[2]}));
}

TEST_F(MailReportCtrlTest, GridStateIsSavedAndRestored)
{
    m_grid->header()->setSectionHidden(kMailColTo, false);
    m_grid->header()->resizeSection(kMailColFrom, 211);
    m_grid->SetGroupByBoxVisible(true);
    m_grid->SaveGridState(QStringLiteral("MailReport"));
    // A fresh grid, so the values checked below can only come from the saved state or its
    // defaults.
    CMailReportCtrl again;
    EXPECT_TRUE(again.LoadGridState(QStringLiteral("MailReport")));
    EXPECT_FALSE(again.header()->isSectionHidden(kMailColTo));
    EXPECT_EQ(again.header()->sectionSize(kMailColFrom), 211);
    EXPECT_TRUE(again.IsGroupByBoxVisible());
    // The uid column was not touched above and has to stay hidden through saving and loading.
    EXPECT_TRUE(again.header()->isSectionHidden(kMailColUid));
}

} // namespace

// Grouping by a shown column hides it (its value heads every group) and shows
// it again when the grouping moves on; a column hidden anyway stays hidden.
TEST_F(MailReportCtrlTest, TheGroupedColumnHidesWhileItGroups)
{
    AddThree();
    QHeaderView* header = m_grid->header();
    // Starts with one shown and one hidden column, so that both can be followed through the
    // grouping.
    header->setSectionHidden(kMailColFrom, false);
    header->setSectionHidden(kMailColReceived, true);
    m_grid->GroupByColumn(kMailColFrom);
    EXPECT_TRUE(header->isSectionHidden(kMailColFrom));
    // Moving the grouping on brings the sender column back, as it was shown before it was grouped.
    m_grid->GroupByColumn(kMailColReceived);
    EXPECT_FALSE(header->isSectionHidden(kMailColFrom));
    EXPECT_TRUE(header->isSectionHidden(kMailColReceived));
    m_grid->GroupByColumn(-1);
    EXPECT_TRUE(header->isSectionHidden(kMailColReceived)) << "hidden before the grouping";
    EXPECT_FALSE(header->isSectionHidden(kMailColFrom));
}

// "New" is as readable as the rest of the list in light and dark looks.
TEST_F(MailReportCtrlTest, NewReachesTheTextContrastOnLightAndDarkLists)
{
    for (const QColor base : {QColor(Qt::white), QColor(0x1E, 0x1E, 0x1E), QColor(0x2B, 0x2B, 0x2B)}) {
        QPalette palette = m_grid->palette();
        palette.setColor(QPalette::Base, base);
        // Alternate rows are 15 percent brighter than the base, which makes a difference on the
        // dark lists; white stays white.
        palette.setColor(QPalette::AlternateBase, base.lighter(115));
        m_grid->setPalette(palette);
        // Called after the palette is set, because the unread colour is worked out for the list's
        // background.
        m_grid->ApplyMailListLook();
        const QColor unread = m_grid->Model()->Look().unreadColor;
        EXPECT_GE(ContrastRatio(unread, base), 4.5) << base.name().toStdString();
        EXPECT_GE(ContrastRatio(unread, base.lighter(115)), 4.5) << "alternate row of " << base.name().toStdString();
        // Keeps the contrast from being reached by fading the red to near white or grey: red must
        // exceed green by more than 60.
        EXPECT_GT(unread.red(), unread.green() + 60) << "still red on " << base.name().toStdString();
    }
}
