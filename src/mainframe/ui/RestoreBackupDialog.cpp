/*
 * Lists the backups it is given and keeps the path of the one the user accepts. A row carries its
 * index into m_backups, and accept() turns that index back into a path. The Restore button and a
 * double click both end in accept(), which keeps the dialog open with a message while no row is
 * selected.
 */
#include "mainframe/ui/RestoreBackupDialog.h"

#include "platform/Prompter.h"

#include <QtGui/QFontDatabase>
#include <QtGui/QFontMetrics>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace {
constexpr int IDC_BACKUP_LIST = 8201;
}

CDatabaseRestoreDialog::CDatabaseRestoreDialog(std::vector<DatabaseBackupFile> backups, QWidget* parent)
    : QDialog(parent), m_backups(std::move(backups))
{
    setObjectName(QStringLiteral("DatabaseRestoreDialog"));
    setWindowTitle(QStringLiteral("Restore Database Backup"));
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("Select a database backup to restore:"), this);
    label->setObjectName(QStringLiteral("BackupListLabel"));
    layout->addWidget(label);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("BackupList"));
    m_list->setProperty("controlId", IDC_BACKUP_LIST);
    label->setBuddy(m_list);
    // Kind, time, size and name line up in a fixed-pitch font.
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    m_list->setFont(fixed);
    // Rows a little taller than the font: a selected row is clipped to its
    // own height, which would cut the underscores of the file names off.
    const int rowHeight = QFontMetrics(fixed).height() + 6;
    for (std::size_t i = 0; i < m_backups.size(); ++i) {
        auto* item = new QListWidgetItem(m_backups[i].listText.q(), m_list);
        // The explicit width also feeds sizeHintForColumn() below, which sets the width of the
        // dialog.
        item->setSizeHint(QSize(QFontMetrics(fixed).horizontalAdvance(item->text()) + 12, rowHeight));
        item->setData(Qt::UserRole, static_cast<int>(i));
        item->setToolTip(m_backups[i].path.q());
    }
    // Restore works at once on the first row. With an empty list there is no current item, and
    // accept() asks for a selection.
    if (m_list->count() > 0)
        m_list->setCurrentRow(0);
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this]() { accept(); });
    layout->addWidget(m_list, 1);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* restore = buttons->addButton(QStringLiteral("Restore"), QDialogButtonBox::AcceptRole);
    restore->setObjectName(QStringLiteral("RestoreButton"));
    restore->setDefault(true);
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName(QStringLiteral("CancelButton"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CDatabaseRestoreDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // The widest row plus 60 pixels, held between 540 and 900: a row of 700 gives 760, one of 1100
    // stops at 900.
    const int width = std::max(540, m_list->sizeHintForColumn(0) + 60);
    resize(std::min(width, 900), 375);
}

void CDatabaseRestoreDialog::accept()
{
    QListWidgetItem* item = m_list->currentItem();
    // A row can stay current after it has been deselected, so both are tested.
    if (!item || !item->isSelected()) {
        AppMessageBox(CString(L"Select a backup file to restore."), PromptIcon::Information);
        return;
    }
    const int index = item->data(Qt::UserRole).toInt();
    if (index < 0 || static_cast<std::size_t>(index) >= m_backups.size()) {
        AppMessageBox(CString(L"The selected backup file is no longer available."), PromptIcon::Warning);
        return;
    }
    // Stored before the base class closes the dialog, so the path is ready when the caller gets
    // control back.
    m_selectedPath = m_backups[static_cast<std::size_t>(index)].path;
    QDialog::accept();
}
