/*
 * Builds the shared parts of a dialog that edits a list of stored rows, and runs the prompts that
 * go with it. The builders create the widgets and hand back pointers to them; New and Delete come
 * back unconnected for the dialog to wire, while OK and Cancel are already tied to its accept and
 * reject. A row is known by the integer in its Qt::UserRole data, which ListRowId reads back.
 */
#include "mail/window/ui/DefaultListDialog.h"

#include "platform/Prompter.h"

#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

void ShowPlainBox(QWidget* owner, const CString& text)
{
    PromptRequest request;
    request.caption = CString(kApplicationTitle);
    request.text = text;
    request.owner = owner;
    ShowPrompt(request);
}

DefaultListColumn BuildDefaultListColumn(QWidget* owner, const QString& caption, const QString& listName, int listWidth)
{
    DefaultListColumn column;
    auto* label = new QLabel(caption, owner);
    column.list = new QListWidget(owner);
    column.list->setObjectName(listName);
    column.list->setFixedWidth(listWidth);
    label->setBuddy(column.list);
    column.newButton = new QPushButton(QObject::tr("New"), owner);
    column.newButton->setObjectName(QStringLiteral("newButton"));
    // Push buttons in a QDialog are auto-default, so without this Enter could press New or Delete
    // instead of OK.
    column.newButton->setAutoDefault(false);
    column.deleteButton = new QPushButton(QObject::tr("Delete"), owner);
    column.deleteButton->setObjectName(QStringLiteral("deleteButton"));
    column.deleteButton->setAutoDefault(false);

    column.layout = new QVBoxLayout;
    column.layout->addWidget(label);
    column.layout->addWidget(column.list, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(column.newButton);
    buttons->addWidget(column.deleteButton);
    buttons->addStretch(1);
    column.layout->addLayout(buttons);
    return column;
}

QDialogButtonBox* BuildOkCancelButtons(QDialog* dialog)
{
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("okButton"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

void PlaceOverParent(QDialog* dialog, QWidget* parent, QSize size)
{
    dialog->resize(size);
    if (parent) {
        const QRect area = parent->window()->frameGeometry();
        // Subtracting the dialog's own centre turns the target centre into a top-left corner. A
        // parent at (100, 100) sized 800 by 600 has its centre at (499, 399); a 400 by 300 dialog
        // has (199, 149), so it moves to (300, 250).
        dialog->move(area.center() - dialog->rect().center());
    }
}

int ListRowId(const QListWidget& list, int row)
{
    const QListWidgetItem* item = list.item(row);
    // QListWidget returns null for a row out of range, such as the -1 of an empty list.
    return item ? item->data(Qt::UserRole).toInt() : 0;
}

bool DeleteAfterAsking(QWidget* owner, const CString& question, const std::function<bool(CString& error)>& remove)
{
    PromptRequest request;
    request.caption = CString(kApplicationTitle);
    request.text = question;
    request.icon = PromptIcon::Question;
    request.buttons = PromptButtons::YesNo;
    request.defaultResult = PromptResult::Yes;
    request.owner = owner;
    // Closing the prompt in any way but Yes leaves the row alone and reports false, just as a
    // failed removal does.
    if (ShowPrompt(request) != PromptResult::Yes)
        return false;
    CString error;
    if (!remove(error)) {
        ShowPlainBox(owner, error);
        return false;
    }
    return true;
}
