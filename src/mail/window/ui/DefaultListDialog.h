#pragma once

#include "platform/CString.h"

#include <QtWidgets/QListWidget>

#include <functional>
#include <vector>

class QDialog;
class QDialogButtonBox;
class QPushButton;
class QVBoxLayout;

// What the business card and signature dialogs share: a list of stored rows
// (one of them may be the default) beside a form, New and Delete under the
// list, OK and Cancel.

// A message box with the program's caption and OK over the dialog.
void ShowPlainBox(QWidget* owner, const CString& text);

// The list column: the caption, the list and New / Delete under it.
struct DefaultListColumn
{
    QVBoxLayout* layout = nullptr;
    QListWidget* list = nullptr;
    QPushButton* newButton = nullptr;
    QPushButton* deleteButton = nullptr;
};
DefaultListColumn BuildDefaultListColumn(QWidget* owner, const QString& caption, const QString& listName,
                                         int listWidth);

// OK (the default button) and Cancel, wired to the dialog's accept and
// reject.
QDialogButtonBox* BuildOkCancelButtons(QDialog* dialog);

// Gives the dialog its size and puts it over the middle of the parent's
// window.
void PlaceOverParent(QDialog* dialog, QWidget* parent, QSize size);

// The id a list row carries; 0 for no row.
int ListRowId(const QListWidget& list, int row);

// The stored row with that id, or nullptr.
template <typename Record> const Record* FindStoredRow(const std::vector<Record>& rows, int id)
{
    for (const Record& row : rows) {
        if (row.id == id)
            return &row;
    }
    return nullptr;
}

// Fills the list with a row each: its name, " (default)" after the default
// one's, the id as item data. The row made current is the one with
// selectId, or for 0 or below the first default, else the first; the
// return is that row, -1 when the list is empty.
template <typename Record, typename NameOf>
int FillDefaultList(QListWidget& list, const std::vector<Record>& rows, int selectId, NameOf&& nameOf)
{
    list.clear();
    int selectRow = -1;
    for (const Record& row : rows) {
        const QString name = CString(nameOf(row)).q();
        auto* item = new QListWidgetItem(row.isDefault ? name + QObject::tr(" (default)") : name);
        item->setData(Qt::UserRole, row.id);
        list.addItem(item);
        if (selectRow < 0 && ((selectId > 0 && row.id == selectId) || (selectId <= 0 && row.isDefault)))
            selectRow = list.count() - 1;
    }
    if (selectRow < 0 && list.count() > 0)
        selectRow = 0;
    list.setCurrentRow(selectRow);
    return selectRow;
}

// Asks the question (Yes/No) and, on Yes, runs remove; its failure is shown
// in a plain box. True when the row was deleted.
bool DeleteAfterAsking(QWidget* owner, const CString& question, const std::function<bool(CString& error)>& remove);
