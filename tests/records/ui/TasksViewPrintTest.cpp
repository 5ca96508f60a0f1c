/*
 * Prints the task view's grid to PDF files and reads their text back to check rows, order, columns
 * and page breaks. Each test stores its tasks first, then has the fixture build the view, and the
 * print helper works on that view's grid. A last test runs the preview through the view's command
 * map. Reading the PDFs needs the pdftotext program on the machine.
 */
#include "records/ui/TasksViewPrint.h"

#include "records/ui/RecordGrid.h"
#include "records/ui/RecordsCommandIds.h"
#include "records/ui/TasksView.h"
#include "support/FakeOrganizerHost.h"
#include "support/TestEnvironment.h"

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtPrintSupport/QPrintPreviewDialog>
#include <QtPrintSupport/QPrinter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QTreeView>

#include <gtest/gtest.h>

#include <memory>

namespace {

void TasksPrintTestTask(const QString& subject, int type, const wchar_t* body = L"")
{
    TaskRecord task;
    task.subject = CString(subject);
    task.task_type = type;
    task.priority = 1;
    task.body = CString(body);
    CString error;
    EXPECT_TRUE(SaveTask(task, error)) << error.ToStdString();
}

// The text of a PDF, in reading order (pdftotext from poppler-utils).
QString TasksPrintPdfText(const QString& pdf)
{
    // The final "-" sends the text to standard output, and "-layout" keeps the cells of a row on
    // one line. If the program cannot be started the wait fails, and the text comes back empty.
    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    EXPECT_TRUE(pdftotext.waitForFinished(30000)) << "pdftotext (poppler-utils) is needed";
    EXPECT_EQ(pdftotext.exitCode(), 0);
    return QString::fromUtf8(pdftotext.readAllStandardOutput());
}

class TasksViewPrintTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The view goes first, while the host and the pages it may still use are alive. The pages
        // are deleted by hand afterwards.
        m_view.reset();
        for (const auto& [mode, page] : m_host.pages)
            delete page;
    }

    // Call this before PrintToPdf, which uses the view without a check. The host is set before the
    // initial update.
    CTasksView& MakeTasksView()
    {
        m_view = std::make_unique<CTasksView>(nullptr);
        m_view->SetHost(&m_host);
        m_view->resize(900, 500);
        m_view->OnInitialUpdate();
        return *m_view;
    }

    // Prints the view's grid into a PDF file and returns its text.
    QString PrintToPdf(const QString& name)
    {
        const QString pdf = QDir(TestFolders::Root()).filePath(name);
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        // Printing has to be complete when this returns, because the file is read straight away.
        EXPECT_TRUE(PrintTasksGrid(*m_view->Grid(), printer));
        return TasksPrintPdfText(pdf);
    }

    // Declared before the view, so it also outlives the view if TearDown has not reset it.
    CFakeOrganizerHost m_host;
    std::unique_ptr<CTasksView> m_view;
};

} // namespace

TEST_F(TasksViewPrintTest, PrintsTheShownRowsInTheirOrderUnderTheShownColumns)
{
    TasksPrintTestTask(QStringLiteral("Lisbon trip"), 1, L"Hidden body words");
    TasksPrintTestTask(QStringLiteral("Renew the passport"), 1);
    // The only task of type 0, which the filter further down is expected to hide.
    TasksPrintTestTask(QStringLiteral("Water the plants"), 0);
    TasksPrintTestTask(QStringLiteral("Fish & <chips>"), 1);
    CTasksView& view = MakeTasksView();
    // Sorted by subject, last first.
    QHeaderView* header = view.Grid()->View()->header();
    // Two clicks on the Subject column: the first sorts by it, the second turns the order round.
    // The signal is emitted directly, so the grid need not be shown.
    Q_EMIT header->sectionClicked(2);
    Q_EMIT header->sectionClicked(2);

    QString text = PrintToPdf(QStringLiteral("all.pdf"));
    const QStringList order = {QStringLiteral("Water the plants"), QStringLiteral("Renew the passport"),
                               QStringLiteral("Lisbon trip"), QStringLiteral("Fish & <chips>")};
    // Starts at -1 so that a match at position 0 passes, while a subject that is not found, also
    // -1, fails. Each later subject must lie behind the one before it.
    qsizetype last = -1;
    for (const QString& subject : order) {
        const qsizetype at = text.indexOf(subject);
        EXPECT_GT(at, last) << subject.toStdString() << "\n" << text.toStdString();
        last = at;
    }
    EXPECT_TRUE(text.contains(QStringLiteral("Subject"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("% Complete")));
    // The hidden Body and ID columns stay off the paper.
    EXPECT_FALSE(text.contains(QStringLiteral("Hidden body words")));
    EXPECT_FALSE(text.contains(QStringLiteral("Body")));

    // A filter that hides the to-do item hides it on paper too.
    ASSERT_TRUE(view.ShowTasksOfType(true, true));
    text = PrintToPdf(QStringLiteral("tasks.pdf"));
    EXPECT_FALSE(text.contains(QStringLiteral("Water the plants")));
    EXPECT_TRUE(text.contains(QStringLiteral("Renew the passport")));
}

TEST_F(TasksViewPrintTest, ALongListContinuesWithTheTitlesOnEveryPage)
{
    // Numbers are padded to three digits, as in 001, so the first and last task can each be found
    // without matching another one.
    for (int i = 1; i <= 120; ++i)
        TasksPrintTestTask(QStringLiteral("Task number %1").arg(i, 3, 10, QLatin1Char('0')), 1);
    MakeTasksView();
    const QString text = PrintToPdf(QStringLiteral("long.pdf"));
    EXPECT_TRUE(text.contains(QStringLiteral("Task number 001")));
    EXPECT_TRUE(text.contains(QStringLiteral("Task number 120")));
    // pdftotext ends each page with a form feed, so counting them counts the pages.
    const qsizetype pages = text.count(QLatin1Char('\f'));
    EXPECT_GE(pages, 2) << text.toStdString();
    // No task text contains "Due Date", so each match comes from a printed title row.
    EXPECT_GE(text.count(QStringLiteral("Due Date")), pages) << "the column titles head every page";
}

TEST_F(TasksViewPrintTest, TheViewHandlesThePrintCommands)
{
    TasksPrintTestTask(QStringLiteral("Renew the passport"), 1);
    CTasksView& view = MakeTasksView();
    for (int id : {ID_FILE_PRINT, ID_FILE_PRINT_DIRECT, ID_FILE_PRINT_PREVIEW}) {
        CCmdUI state(id);
        EXPECT_TRUE(view.GetCommandMap().HasHandler(id)) << id;
        view.GetCommandMap().Update(state);
        EXPECT_TRUE(state.IsEnabled()) << id;
    }
    ASSERT_TRUE(view.GetCommandMap().Execute(ID_FILE_PRINT_PREVIEW));
    // The preview is a child of the view, found by its object name. The command returns while the
    // preview is still open, which lets the test go on and close it.
    auto* preview = view.findChild<QPrintPreviewDialog*>(QStringLiteral("TasksPrintPreview"));
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(WaitFor([preview]() { return preview->isVisible(); }));
    preview->close();
}
