#pragma once

#include <QtCore/QString>

class CRecordGrid;
class QPrinter;
class QWidget;

// Printing of the Tasks view: the rows the grid shows, in the order it shows
// them, under the columns it shows, as a table that continues over as many
// pages as it needs with the column titles on top of each page.

// The table as a document (escaped HTML), the title above it.
QString BuildTasksPrintDocument(const CRecordGrid& grid, const QString& title);
// Prints the grid onto the printer (a PDF file in the tests); false when the
// printer reports an error.
bool PrintTasksGrid(const CRecordGrid& grid, QPrinter& printer);
// The three print commands: the print dialog (ID_FILE_PRINT), straight to
// the default printer (ID_FILE_PRINT_DIRECT) and the print preview
// (ID_FILE_PRINT_PREVIEW). The dialogs are not modal; they print the grid as
// it is when the user confirms.
void RunTasksPrintCommand(CRecordGrid& grid, int commandId, QWidget* parent);
