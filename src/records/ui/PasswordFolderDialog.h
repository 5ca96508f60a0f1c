#pragma once

#include "platform/CString.h"

#include <QtWidgets/QDialog>

class QLineEdit;

// The modal dialog that adds a folder to the password store, proposing a
// path. OK stores the typed path (trimmed, "/" made the separator "\") and
// leaves it in path; the dialog stays open with the reason when it cannot.
class CPasswordFolderDialog final : public QDialog
{
    Q_OBJECT

public:
    CPasswordFolderDialog(CString& path, QWidget* parent = nullptr);

    void accept() override;

private:
    CString& m_path;
    QLineEdit* m_edit = nullptr;
};
