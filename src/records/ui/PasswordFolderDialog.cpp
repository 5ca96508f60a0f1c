/*
 * Asks for one folder path and writes it to the caller's string only when OK succeeds. accept()
 * normalizes the text, refuses an empty result, adds the folder to the store if asked to, and
 * closes only after that worked. Cancel and failed attempts leave the caller's string unchanged.
 */
#include "records/ui/PasswordFolderDialog.h"

#include "records/PasswordFolderStore.h"
#include "records/ui/RecordDialogSupport.h"

#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

// path is kept by reference and written in accept(), so the caller's string must outlive the
// dialog.
CPasswordFolderDialog::CPasswordFolderDialog(CString& path, QWidget* parent, const QString& caption, bool storeFolder)
    : QDialog(parent), m_path(path), m_storeFolder(storeFolder)
{
    setObjectName(QStringLiteral("passwordFolderDialog"));
    setWindowTitle(caption.isEmpty() ? tr("New Password Folder") : caption);
    m_edit = new QLineEdit(path.q(), this);
    m_edit->setObjectName(QStringLiteral("folderEdit"));
    auto* label = new QLabel(tr("Folder"), this);
    label->setBuddy(m_edit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("okButton"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CPasswordFolderDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CPasswordFolderDialog::reject);

    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(m_edit, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addStretch(1);
    layout->addWidget(buttons);
    // 390 by 140 is a minimum; a larger size hint, as with a wide font, wins in each direction.
    resize(QSize(390, 140).expandedTo(sizeHint()));
    m_edit->setFocus();
    // A path to rename or extend is taken whole; a new one goes on at its end.
    if (storeFolder)
        m_edit->end(false);
    else
        m_edit->selectAll();
}

void CPasswordFolderDialog::accept()
{
    const CString path = NormalizeTypedFolderPath(CString(m_edit->text()));
    if (path.IsEmpty()) {
        ShowRecordMessage(this, CString(L"Enter a folder name."));
        m_edit->setFocus();
        return;
    }
    CString error;
    // With m_storeFolder off the store is not touched, and the caller must save the path after
    // exec() returns.
    if (m_storeFolder && !AddPasswordFolder(path, error)) {
        ShowRecordMessage(this, error);
        return;
    }
    m_path = path;
    QDialog::accept();
}
