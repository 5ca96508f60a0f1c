#pragma once

#include "platform/CString.h"

#include <QtWidgets/QDialog>

#include <vector>

class QListWidget;
class QPushButton;

// Asks for the destination of a move: a list of folders, the first one
// selected. The chosen folder is read after OK.
class CMailMoveFolderDialog final : public QDialog
{
    Q_OBJECT

public:
    CMailMoveFolderDialog(QWidget* owner, const std::vector<CString>& folders, const CString& caption,
                          const CString& okText);

    CString ResultFolder() const { return m_result; }

    void accept() override;

private:
    QListWidget* m_list = nullptr;
    QPushButton* m_ok = nullptr;
    CString m_result;
};
