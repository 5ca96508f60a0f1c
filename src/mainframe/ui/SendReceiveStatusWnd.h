#pragma once

#include "mail/backend/MailAccount.h"
#include "platform/CString.h"

#include <QtWidgets/QDialog>

#include <map>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTabWidget;
struct SendReceiveProgress;

// The modeless Send/Receive window: one row with a progress bar per account
// and kind, an overall bar, and the errors of the run on a second tab. The
// user only hides it; closing it while mail work runs asks for a cancel.
class CSendReceiveStatusWnd : public QDialog
{
    Q_OBJECT

public:
    explicit CSendReceiveStatusWnd(QWidget* parent);

    // A new run: one Send and one Receive row per account, all waiting.
    void StartStatusDialog(const std::vector<MailAccount>& accounts);
    void UpdateStatusRow(const SendReceiveProgress& progress);
    void FinishStatusDialog();
    void CenterOn(QWidget* owner);

    bool IsFinished() const { return m_finished; }
    QTableWidget* ProgressList() const { return m_progressList; }
    QTableWidget* ErrorList() const { return m_errorList; }
    QProgressBar* OverallBar() const { return m_overall; }
    QPushButton* CloseButton() const { return m_button; }
    QLabel* Label() const { return m_label; }
    QTabWidget* Tabs() const { return m_tabs; }

Q_SIGNALS:
    void CancelRequested();

protected:
    void done(int result) override;

private:
    void AddProgressRow(const QString& operation, const MailAccount& account, int kind);
    void ShowErrorDetails(int row);
    static QString RowKey(int kind, int accountId);

    QLabel* m_label = nullptr;
    QProgressBar* m_overall = nullptr;
    QTabWidget* m_tabs = nullptr;
    QTableWidget* m_progressList = nullptr;
    QTableWidget* m_errorList = nullptr;
    QPushButton* m_button = nullptr;
    std::map<QString, int> m_rows; // "kind:account id" to row
    std::map<int, int> m_percents; // row to its last percentage
    bool m_finished = false;
};
