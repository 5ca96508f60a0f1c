#pragma once

#include "core/DatabaseBackup.h"

#include <QtWidgets/QDialog>

#include <vector>

class QListWidget;

// Lets the user pick one of the backup archives (newest first) to restore.
class CDatabaseRestoreDialog : public QDialog
{
    Q_OBJECT

public:
    CDatabaseRestoreDialog(std::vector<DatabaseBackupFile> backups, QWidget* parent = nullptr);

    // The chosen archive once the dialog closed with Restore.
    CString GetSelectedPath() const { return m_selectedPath; }

    void accept() override; // the Restore button and a double click

private:
    std::vector<DatabaseBackupFile> m_backups;
    CString m_selectedPath;
    QListWidget* m_list = nullptr;
};
