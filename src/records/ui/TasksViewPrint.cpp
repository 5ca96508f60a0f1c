/*
 * Turns the grid's displayed rows and visible columns into an HTML table and prints it through a
 * QTextDocument. The direct command, the print dialog and the preview all end in PrintTasksGrid,
 * which builds the table anew on each call. Direct printing finishes before the command returns,
 * while the two dialogs stay open after it, so their handlers hold a guarded grid pointer and
 * share ownership of the printer.
 */
#include "records/ui/TasksViewPrint.h"

#include "core/ui/CommandIds.h"
#include "records/ui/RecordGrid.h"

#include <QtCore/QPointer>
#include <QtGui/QFont>
#include <QtGui/QTextDocument>
#include <QtPrintSupport/QPrintDialog>
#include <QtPrintSupport/QPrintPreviewDialog>
#include <QtPrintSupport/QPrinter>
#include <QtWidgets/QHeaderView>

#include <memory>
#include <unordered_map>

namespace {

const QString kTasksPrintTitle = QStringLiteral("Tasks");
constexpr double kTasksPrintPointSize = 8.0;

// The columns the grid shows, in the order the user arranged them.
std::vector<int> TasksPrintColumns(const CRecordGrid& grid)
{
    std::vector<int> columns;
    const QHeaderView* header = grid.View()->header();
    for (int visual = 0; visual < header->count(); ++visual) {
        // Walking by visual position keeps the user's order: with Status (logical 6) dragged to
        // the front, the result starts with 6.
        const int logical = header->logicalIndex(visual);
        if (logical >= 0 && logical < grid.ColumnCount() && !header->isSectionHidden(logical))
            columns.push_back(logical);
    }
    return columns;
}

} // namespace

QString BuildTasksPrintDocument(const CRecordGrid& grid, const QString& title)
{
    const std::vector<int> columns = TasksPrintColumns(grid);
    const QAbstractItemModel* model = grid.View()->model();
    // The map holds pointers, not copies, so the grid's rows must stay unchanged until the table
    // is built.
    std::unordered_map<int, const RecordGridRow*> rowsById;
    for (const RecordGridRow& row : grid.Rows())
        rowsById.emplace(row.id, &row);

    QString html = QStringLiteral("<html><body><h3>") + title.toHtmlEscaped()
                   + QStringLiteral("</h3><table border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\">"
                                    "<thead><tr>");
    for (int column : columns)
        html += QStringLiteral("<th align=\"left\">")
                + model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString().toHtmlEscaped()
                + QStringLiteral("</th>");
    html += QStringLiteral("</tr></thead><tbody>");
    // DisplayedIds sets the order of the rows; an id without a record in the map gets no line.
    for (int id : grid.DisplayedIds()) {
        const auto found = rowsById.find(id);
        if (found == rowsById.end())
            continue;
        html += QStringLiteral("<tr>");
        for (int column : columns) {
            // A row with fewer cells than the column number gets an empty cell, which keeps the
            // later columns aligned.
            const auto& cells = found->second->cells;
            const QString text = column < static_cast<int>(cells.size())
                                     ? cells[static_cast<std::size_t>(column)].toString()
                                     : QString();
            html += QStringLiteral("<td>") + text.toHtmlEscaped() + QStringLiteral("</td>");
        }
        html += QStringLiteral("</tr>");
    }
    return html + QStringLiteral("</tbody></table></body></html>");
}

bool PrintTasksGrid(const CRecordGrid& grid, QPrinter& printer)
{
    QTextDocument document;
    // Small enough that a row of the grid stays one line on paper.
    QFont font = document.defaultFont();
    font.setPointSizeF(kTasksPrintPointSize);
    document.setDefaultFont(font);
    document.setHtml(BuildTasksPrintDocument(grid, kTasksPrintTitle));
    document.print(&printer);
    // The printer's state is read after printing, so an error or abort during the output counts
    // too.
    return printer.printerState() != QPrinter::Error && printer.printerState() != QPrinter::Aborted;
}

void RunTasksPrintCommand(CRecordGrid& grid, int commandId, QWidget* parent)
{
    // The grid may be destroyed while a dialog is open; the pointer then becomes null and the
    // handlers print nothing.
    const QPointer<CRecordGrid> target(&grid);
    if (commandId == ID_FILE_PRINT_DIRECT) {
        QPrinter printer(QPrinter::HighResolution);
        PrintTasksGrid(grid, printer);
        return;
    }
    // The handlers' copies keep the printer alive until the dialog is destroyed, as the dialogs
    // hold only a raw pointer to it.
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    if (commandId == ID_FILE_PRINT_PREVIEW) {
        auto* preview = new QPrintPreviewDialog(printer.get(), parent);
        preview->setObjectName(QStringLiteral("TasksPrintPreview"));
        preview->setAttribute(Qt::WA_DeleteOnClose);
        // The preview can ask for its pages more than once, and each request prints the grid as it
        // is then.
        QObject::connect(preview, &QPrintPreviewDialog::paintRequested, preview, [target, printer](QPrinter* p) {
            if (target)
                PrintTasksGrid(*target, *p);
        });
        preview->open();
        return;
    }
    // Any id other than the two handled above comes here.
    auto* dialog = new QPrintDialog(printer.get(), parent);
    dialog->setObjectName(QStringLiteral("TasksPrintDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // QPrintDialog has its own accepted signal that carries the printer; this connects to
    // QDialog's, which has no argument.
    QObject::connect(static_cast<QDialog*>(dialog), &QDialog::accepted, dialog, [target, printer]() {
        if (target)
            PrintTasksGrid(*target, *printer);
    });
    dialog->open();
}
