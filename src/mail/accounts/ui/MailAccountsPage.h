#pragma once

#include "mail/accounts/ui/MailAccountDialog.h"
#include "mail/backend/MailAccount.h"
#include "platform/ui/PropertySheet.h"

#include <functional>
#include <vector>

class QPushButton;
class QTreeWidget;

// "E-mail Accounts": lists the mail accounts and adds, edits and removes
// them. Each change is saved at once, so OK has nothing left to do.
class CMailAccountsPage : public CPropertyPage
{
    Q_OBJECT

public:
    explicit CMailAccountsPage(QWidget* parent = nullptr, const MailAccountUiServices& services = {});

    const std::vector<MailAccount>& Accounts() const { return m_accounts; }
    void Reload();

    // How an editor is shown; tests replace it to drive the dialog.
    std::function<int(QDialog&)> runDialog = [](QDialog& dialog) { return dialog.exec(); };

private:
    void UpdateButtons();
    int SelectedIndex() const;
    void OnAdd();
    void OnEdit();
    void OnRemove();
    bool RunEditorAndSave(MailAccount& account);

    MailAccountUiServices m_services;
    std::vector<MailAccount> m_accounts;
    QTreeWidget* m_list = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_edit = nullptr;
    QPushButton* m_remove = nullptr;
};
