#pragma once

#include "mail/accounts/SpamSenderAnalysis.h"
#include "mail/backend/MailAccount.h"
#include "platform/ui/PropertySheet.h"

#include <vector>

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTreeWidget;

// "Spam Senders/Domains": the blocked senders and the whitelist of one
// account, and an analysis of the account's cached Spam and Junk folders
// that offers frequent sender domains for blocking. Every change is stored
// at once; OK and Cancel change nothing more.
class CMailSpamPage : public CPropertyPage
{
    Q_OBJECT

public:
    explicit CMailSpamPage(QWidget* parent = nullptr);

    // Accounts added or removed on another page of the sheet appear here
    // when the page is shown again.
    void OnSetActive() override;

    int SelectedAccountId() const;
    bool InAnalysisMode() const { return m_analysisMode; }
    const std::vector<CString>& BlockedEntries() const { return m_blocked; }
    const std::vector<CString>& WhitelistEntries() const { return m_whitelist; }
    const std::vector<SpamDomainRow>& AnalysisRows() const { return m_rows; }
    int SortColumn() const { return m_sortColumn; }
    bool SortAscending() const { return m_sortAscending; }

    // The handlers, public so that the sheet's tests can reach them as the
    // buttons do.
    void OnAccountChanged();
    void OnAdd();
    void OnEdit();
    void OnRemove();
    void OnAnalyze();
    void OnFinishAnalysis();
    void OnWhitelistAdd();
    void OnWhitelistRemove();
    void OnListColumnClick(int column);
    void BlockAnalysisDomain(int rowIndex);

private:
    void FillAccountCombo();
    void LoadBlockedList();
    void ShowBlockedList();
    void LoadWhitelist();
    void ShowAnalysisRows();
    void DismissAnalysisDomain(const CString& text);
    void UpdateControls();
    void OnListSelectionChanged();
    int SelectedListIndex() const;

    QComboBox* m_account = nullptr;
    QTreeWidget* m_list = nullptr;
    QLineEdit* m_edit = nullptr;
    QPushButton* m_addButton = nullptr;
    QPushButton* m_editButton = nullptr;
    QPushButton* m_removeButton = nullptr;
    QPushButton* m_analyzeButton = nullptr;
    QPushButton* m_finishButton = nullptr;
    QListWidget* m_whitelistBox = nullptr;
    QLineEdit* m_whitelistEdit = nullptr;
    QPushButton* m_whitelistAdd = nullptr;
    QPushButton* m_whitelistRemove = nullptr;

    std::vector<MailAccount> m_accounts;
    std::vector<CString> m_blocked;
    std::vector<CString> m_whitelist;
    std::vector<SpamDomainRow> m_rows;
    std::vector<CString> m_dismissed; // for every account, as long as the page lives
    bool m_analysisMode = false;
    int m_sortColumn = 0;
    bool m_sortAscending = true;
};
