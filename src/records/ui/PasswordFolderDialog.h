#pragma once

#include "platform/CString.h"

#include <QtWidgets/QDialog>

class QLineEdit;

// The modal dialog that asks for a password folder's path, proposing one.
// OK leaves the typed path (trimmed, "/" made the separator "\") in path and,
// unless the caller stores it itself, adds it to the password store; the
// dialog stays open with the reason when it cannot.
class CPasswordFolderDialog final : public QDialog
{
    Q_OBJECT

public:
    CPasswordFolderDialog(CString& path, QWidget* parent = nullptr, const QString& caption = QString(),
                          bool storeFolder = true);

    void accept() override;

private:
    CString& m_path;
    bool m_storeFolder;
    QLineEdit* m_edit = nullptr;
};
