/*
 * Prints a known week of appointments to PDF files and reads the text back to see what landed on
 * which page. The fixture fills a storage in SetUp(), and PrintPages() runs the printer, then the
 * external pdftotext program, and returns one string for each page. The tests then look for the
 * numbered subjects in those strings. The pdftotext program must therefore be installed and on the
 * path where the tests run.
 */
#include "PlannerTestSupport.h"

#include "platform/ui/planner/PlannerPrinter.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QtCore/QProcess>
#include <QtGui/QPdfWriter>

namespace {

// A week of 30 appointments, Monday 10 to Sunday 16 March 2025: five on the
// Monday, four on the other days, one after the other, each with its own
// subject "Sxx", and an all-day one on the Wednesday.
class PlannerPrinterTest : public ::testing::Test
{
protected:
    // Numbers run on through the week: Monday has S00 to S04, Tuesday S05 to S08, and Sunday ends
    // with S28. The all-day one on Wednesday is S29, added last, so its number is out of date
    // order.
    void SetUp() override
    {
        int number = 0;
        for (int day = 0; day < 7; ++day) {
            const int count = day == 0 ? 5 : 4;
            for (int i = 0; i < count; ++i, ++number) {
                // Starts are two hours apart from 8:00 and last 90 minutes, so nothing overlaps.
                // Monday's fifth runs from 16:00 to 17:30, still within the printed hours 8 to 18.
                const COleDateTime start = COleDateTime(2025, 3, 10 + day, 8 + 2 * i, 0, 0);
                data.Add(PlannerTestAppointment(start, start + COleDateTimeSpan(0, 1, 30, 0), Subject(number)));
            }
        }
        auto allDay = PlannerTestAppointment(COleDateTime(2025, 3, 12, 0, 0, 0), COleDateTime(2025, 3, 13, 0, 0, 0),
                                             Subject(number++));
        allDay->SetAllDay(true);
        data.Add(std::move(allDay));
        subjects = number;
        ASSERT_EQ(subjects, 30);
    }

    // Padded to two digits so that searching for one subject can't match another: without the
    // zero, "S1" would also be found in "S10".
    static QString Subject(int number) { return QStringLiteral("S%1").arg(number, 2, 10, QLatin1Char('0')); }

    // Prints to a PDF and gives its pages' texts as pdftotext reads them.
    QStringList PrintPages(int style, const QDate& first, const QDate& last, int* printed = nullptr)
    {
        CPlannerPrinter printer(data.storage);
        printer.SetStyle(style);
        printer.SetRange(first, last);
        printer.SetHours(8.0, 18.0);
        const QString path = TestFolders::Root() + QStringLiteral("/print-%1.pdf").arg(style);
        {
            // The writer lives in its own block so that it is destroyed, and the file closed,
            // before pdftotext opens it.
            QPdfWriter writer(path);
            writer.setResolution(300);
            const int pages = printer.Print(writer);
            if (printed)
                *printed = pages;
        }
        QProcess pdftotext;
        // The -layout option keeps the text placed as on the page, and the final "-" sends it to
        // standard output, where it is read below.
        pdftotext.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
        // This also fails when the program can't be started. The check does not stop the function,
        // so the callers test the number of pages themselves.
        EXPECT_TRUE(pdftotext.waitForFinished(30000));
        EXPECT_EQ(pdftotext.exitCode(), 0);
        // pdftotext ends each page with a form feed, so two pages split into three pieces. The
        // blank last piece is dropped so that the list size equals the page count.
        QStringList pages = QString::fromUtf8(pdftotext.readAllStandardOutput()).split(QLatin1Char('\f'));
        if (!pages.isEmpty() && pages.back().trimmed().isEmpty())
            pages.removeLast();
        return pages;
    }

    // Declared before the storage, so the zone is already set when the storage is created and is
    // restored only after it is gone.
    CPlannerTestZone zone;
    PlannerTestStorage data;
    int subjects = 0;
};

TEST_F(PlannerPrinterTest, EveryStylePrintsEverySubjectOnTheExpectedPages)
{
    struct Row
    {
        const char* name;
        int style;
        int pages;
    };
    const Row rows[] = {
        {"daily", CPlannerPrinter::kDaily, 7},
        {"weekly agenda", CPlannerPrinter::kWeeklyAgenda, 1},
        {"monthly", CPlannerPrinter::kMonthly, 1},
        {"two-fold", CPlannerPrinter::kTwoFold, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int printed = 0;
        const QStringList pages = PrintPages(row.style, QDate(2025, 3, 10), QDate(2025, 3, 16), &printed);
        // The printer's own count and the pages found in the file are checked separately, so a
        // wrong return value and a missing page can be told apart.
        EXPECT_EQ(printed, row.pages);
        ASSERT_EQ(pages.size(), row.pages);
        const QString all = pages.join(QLatin1Char('\n'));
        for (int number = 0; number < subjects; ++number)
            EXPECT_TRUE(all.contains(Subject(number))) << Subject(number).toStdString();
    }
    // Daily: each day on its own page, in order.
    const QStringList daily = PrintPages(CPlannerPrinter::kDaily, QDate(2025, 3, 10), QDate(2025, 3, 16));
    ASSERT_EQ(daily.size(), 7);
    // S04 is Monday's last subject and S05 Tuesday's first, so this pair of checks pins the border
    // between the first two pages.
    EXPECT_TRUE(daily[0].contains(QStringLiteral("S00")) && daily[0].contains(QStringLiteral("S04")));
    EXPECT_FALSE(daily[0].contains(QStringLiteral("S05")));
    EXPECT_TRUE(daily[6].contains(QStringLiteral("S28")));
    EXPECT_TRUE(daily[2].contains(QStringLiteral("S29"))); // the all-day one on Wednesday
}

TEST_F(PlannerPrinterTest, ACrowdedDayContinuesOnAnotherPage)
{
    // All 24 share one hour, in addition to Tuesday's S05 to S08 from SetUp(). They can't fit side
    // by side on a page, yet none may be left out.
    for (int i = 0; i < 24; ++i) {
        data.Add(PlannerTestAppointment(COleDateTime(2025, 3, 11, 10, 0, 0), COleDateTime(2025, 3, 11, 11, 0, 0),
                                        QStringLiteral("C%1").arg(i, 2, 10, QLatin1Char('0'))));
    }
    for (const int style : {int(CPlannerPrinter::kDaily), int(CPlannerPrinter::kWeeklyAgenda)}) {
        SCOPED_TRACE(style);
        const QStringList pages = PrintPages(style, QDate(2025, 3, 11), QDate(2025, 3, 11));
        ASSERT_GE(pages.size(), 2);
        const QString all = pages.join(QLatin1Char('\n'));
        for (int i = 0; i < 24; ++i)
            EXPECT_TRUE(all.contains(QStringLiteral("C%1").arg(i, 2, 10, QLatin1Char('0')))) << i;
        EXPECT_TRUE(all.contains(QStringLiteral("S05")));  // the day's own appointments too
        EXPECT_FALSE(all.contains(QStringLiteral("S00"))); // Monday is outside the range
    }
}

TEST_F(PlannerPrinterTest, NothingToPrintGivesNoPage)
{
    CPlannerPrinter printer(data.storage);
    QPdfWriter writer(TestFolders::Root() + QStringLiteral("/none.pdf"));
    // No range was set on this printer, so there are no days to print, and Print() reports 0
    // pages.
    EXPECT_EQ(printer.Print(writer), 0);
    // A style number the printer does not know leaves it on kDaily.
    printer.SetStyle(9);
    EXPECT_EQ(printer.GetStyle(), CPlannerPrinter::kDaily);
}

} // namespace
