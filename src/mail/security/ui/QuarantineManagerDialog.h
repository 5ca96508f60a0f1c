#pragma once

#include "mail/security/QuarantineRelease.h"

#include <QtWidgets/QDialog>

class QLabel;
class QPushButton;
class QTableWidget;

// The quarantine manager: every quarantined attachment of every account,
// with release (save a copy where the user chooses), undo of the last
// release while the dialog is open, and delete.
class CQuarantineManagerDialog : public QDialog
{
    Q_OBJECT

public:
    explicit CQuarantineManagerDialog(QWidget* parent = nullptr);
    ~CQuarantineManagerDialog() override;

    void LoadQuarantineList();
    // The chosen row's index, or -1 after telling the user to choose one.
    int GetSelectedQuarantineIndex();

    void OnRelease();
    void OnDelete();
    void OnRefresh() { LoadQuarantineList(); }
    void OnUndoRelease();

    const std::vector<QuarantinedAttachment>& Rows() const { return m_rows; }
    const CQuarantineRelease& ReleaseState() const { return m_release; }

    void done(int result) override;

private:
    void ShowOutcome(const QuarantineOutcome& outcome);

    std::vector<QuarantinedAttachment> m_rows;
    std::map<int, CString> m_accountTitles;
    CQuarantineRelease m_release;
    QLabel* m_intro = nullptr;
    QTableWidget* m_list = nullptr;
    QPushButton* m_undoButton = nullptr;
};
