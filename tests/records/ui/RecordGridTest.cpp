#include "records/ui/RecordGrid.h"

#include <QtCore/QCoreApplication>
#include <QtTest/QTest>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionHeader>
#include <QtWidgets/QTreeView>

#include <gtest/gtest.h>

namespace {

std::vector<RecordGridColumn> RecordGridTestColumns()
{
    return {{QStringLiteral("Type"), 70},       {QStringLiteral("Priority"), 70},   {QStringLiteral("Subject"), 180},
            {QStringLiteral("Start Date"), 90}, {QStringLiteral("% Complete"), 85}, {QStringLiteral("Account ID"), 60},
            {QStringLiteral("ID"), 1, true}};
}

// What the grid's header needs for a column's title, its sort marker
// included.
int TitleWidthOf(const CRecordGrid& grid, int column)
{
    QHeaderView* header = grid.View()->header();
    QStyleOptionHeader option;
    option.initFrom(header);
    option.orientation = Qt::Horizontal;
    option.section = column;
    option.text = grid.View()->model()->headerData(column, Qt::Horizontal).toString();
    option.sortIndicator = QStyleOptionHeader::SortDown;
    return header->style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), header).width();
}

// The grid shown at the given width, its columns sized for it.
void ShowAtWidth(CRecordGrid& grid, int width)
{
    grid.resize(width, 300);
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    QCoreApplication::processEvents();
}

TEST(RecordGridTest, AutoSizingNeverCutsAColumnTitle)
{
    struct Case
    {
        int width;
        bool titlesFit;
    };
    for (const Case& c : {Case{1400, true}, Case{560, true}, Case{260, false}}) {
        SCOPED_TRACE(c.width);
        const std::vector<RecordGridColumn> columns = RecordGridTestColumns();
        CRecordGrid grid(columns);
        grid.SetColumnHidden(6, true);
        ShowAtWidth(grid, c.width);
        QHeaderView* header = grid.View()->header();
        const int viewport = grid.View()->viewport()->width();
        int total = 0;
        for (int column = 0; column < 6; ++column) {
            const int title = header->fontMetrics().horizontalAdvance(columns[column].title);
            EXPECT_GT(header->sectionSize(column), title) << columns[column].title.toStdString();
            total += header->sectionSize(column);
        }
        if (c.titlesFit) {
            // The columns fill the view and nothing scrolls.
            EXPECT_EQ(total, viewport);
            EXPECT_GT(header->sectionSize(2), header->sectionSize(0));
        } else {
            // Too narrow for the titles: each column keeps its own width
            // and the grid scrolls sideways.
            EXPECT_GT(total, viewport);
            EXPECT_EQ(header->sectionSize(2), 180);
        }
    }
}

// Where there is room, a column keeps what its texts take (never more than
// its first width): a date and a folder name stay whole in a narrow grid,
// and the columns still fill it.
TEST(RecordGridTest, AutoSizingKeepsShortTextsWhole)
{
    const std::vector<RecordGridColumn> columns = {
        {QStringLiteral("Title"), 170},    {QStringLiteral("User Name"), 140}, {QStringLiteral("Account ID"), 120},
        {QStringLiteral("Location"), 180}, {QStringLiteral("Folder"), 160},    {QStringLiteral("Updated"), 130}};
    CRecordGrid grid(columns);
    ShowAtWidth(grid, 520);
    RecordGridRow row;
    row.id = 1;
    row.cells = {QStringLiteral("Bank"),
                 QStringLiteral("jdoe"),
                 QString(),
                 QString(),
                 QStringLiteral("All Passwords"),
                 QStringLiteral("2026-12-16 21:20")};
    grid.SetRows({row});
    QCoreApplication::processEvents();
    QHeaderView* header = grid.View()->header();
    const QFontMetrics metrics(grid.View()->font());
    EXPECT_GT(header->sectionSize(4), metrics.horizontalAdvance(QStringLiteral("All Passwords")));
    EXPECT_GT(header->sectionSize(5), metrics.horizontalAdvance(QStringLiteral("2026-12-16 21:20")));
    int total = 0;
    for (int column = 0; column < 6; ++column) {
        EXPECT_GT(header->sectionSize(column), header->fontMetrics().horizontalAdvance(columns[column].title));
        total += header->sectionSize(column);
    }
    EXPECT_EQ(total, grid.View()->viewport()->width());

    // Without room for every text, empty columns keep no more than their
    // titles and the room goes to the texts that are cut.
    const std::vector<RecordGridColumn> book = {{QStringLiteral("Name"), 160},  {QStringLiteral("Company"), 140},
                                                {QStringLiteral("Title"), 120}, {QStringLiteral("E-Mail Address"), 200},
                                                {QStringLiteral("Phone"), 120}, {QStringLiteral("Source"), 110}};
    CRecordGrid narrow(book);
    ShowAtWidth(narrow, 520);
    RecordGridRow contact;
    contact.id = 2;
    contact.cells = {QStringLiteral("Anna Example"),
                     QString(),
                     QString(),
                     QStringLiteral("anna@example.org"),
                     QStringLiteral("+49 30 1234567"),
                     QStringLiteral("Address Book")};
    narrow.SetRows({contact});
    QCoreApplication::processEvents();
    QHeaderView* bookHeader = narrow.View()->header();
    for (int empty : {1, 2})
        EXPECT_LE(bookHeader->sectionSize(empty), TitleWidthOf(narrow, empty) + 2) << book[empty].title.toStdString();
    for (int cut : {0, 4, 5})
        EXPECT_GT(bookHeader->sectionSize(cut), TitleWidthOf(narrow, cut) + 10) << book[cut].title.toStdString();
}

TEST(RecordGridTest, ANoteInPlaceOfRecordsSpansTheRow)
{
    CRecordGrid grid(RecordGridTestColumns());
    ShowAtWidth(grid, 400);
    RecordGridRow note;
    note.cells = {QStringLiteral("No contacts found"), QString(), QString()};
    RecordGridRow withDetail;
    withDetail.cells = {QStringLiteral("Unable to load address book"), QStringLiteral("disk I/O error")};
    RecordGridRow record;
    record.id = 7;
    record.cells = {QStringLiteral("Call the bank")};
    grid.SetRows({note, withDetail, record});
    QTreeView* view = grid.View();
    EXPECT_TRUE(view->isFirstColumnSpanned(0, QModelIndex()));
    EXPECT_FALSE(view->isFirstColumnSpanned(1, QModelIndex()));
    EXPECT_FALSE(view->isFirstColumnSpanned(2, QModelIndex()));
    // A reload that finds records again shows them in their columns.
    grid.SetRows({record});
    EXPECT_FALSE(view->isFirstColumnSpanned(0, QModelIndex()));
}

} // namespace
