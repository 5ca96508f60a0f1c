/*
 * Lists the folder names it is handed, selects the first and keeps the user's choice for the
 * caller to read. The OK button and a double-click on a row both end in accept(), which refuses to
 * close the dialog without a selected row. Cancel goes to reject() and leaves the result
 * untouched.
 */
#include "mail/view/ui/MailMoveFolderDialog.h"

#include "platform/Prompter.h"

#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

CMailMoveFolderDialog::CMailMoveFolderDialog(QWidget* owner, const std::vector<CString>& folders,
                                             const CString& caption, const CString& okText)
    : QDialog(owner)
{
    setObjectName(QStringLiteral("MailMoveFolderDialog"));
    setWindowTitle(caption.q());
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("Select destination folder:"), this);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("MoveFolderList"));
    label->setBuddy(m_list);
    for (const CString& folder : folders)
        m_list->addItem(folder.q());
    // An empty folder list leaves no current row, so accept() then answers with the prompt instead
    // of closing.
    if (m_list->count() > 0)
        m_list->setCurrentRow(0);
    auto* buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(okText.q(), QDialogButtonBox::AcceptRole);
    m_ok->setObjectName(QStringLiteral("MoveFolderOk"));
    m_ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("MoveFolderCancel"));
    layout->addWidget(label);
    layout->addWidget(m_list, 1);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CMailMoveFolderDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CMailMoveFolderDialog::reject);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &CMailMoveFolderDialog::accept);
    resize(440, 340);
    // Centred on the window of the view that asks (the main window).
    QWidget* anchor = owner ? owner->window() : nullptr;
    // rect() must already have the size set by resize(): at 440 by 340 its centre is (219, 169),
    // and the dialog's corner lands that far left of and above the window's centre.
    if (anchor)
        move(anchor->frameGeometry().center() - rect().center());
    m_list->setFocus();
}

void CMailMoveFolderDialog::accept()
{
    const QListWidgetItem* item = m_list->currentItem();
    // A row can stay current after its selection is cleared, so both are checked.
    const QString chosen = item && item->isSelected() ? item->text().trimmed() : QString();
    if (chosen.isEmpty()) {
        AppMessageBox("Select a folder.");
        return;
    }
    m_result = chosen;
    QDialog::accept();
}
