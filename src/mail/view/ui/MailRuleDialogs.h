#pragma once

#include "mail/backend/MailAccount.h"
#include "mail/security/MailRules.h"
#include "platform/CString.h"

#include <QtWidgets/QDialog>

#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

// One IMAP account in the Edit Rules dialog: its rules are edited in place
// and saved by the caller when the changed flag is set.
struct MailRulesAccountEntry
{
    MailAccount account;
    CString label;
    std::vector<MailRule> rules;
    std::vector<CString> folders;
    int changed = 0;
};

// The texts of the action combo boxes, in action-type order.
const std::vector<CString>& GetRuleDialogActionNames();

// Create Rule: chooses an action and, for move and copy, a folder.
class CMailRuleActionDialog : public QDialog
{
    Q_OBJECT

public:
    CMailRuleActionDialog(const std::vector<CString>& folders, QWidget* parent = nullptr);

    MailRuleActionType ActionType() const { return m_actionType; }
    CString Folder() const { return m_folder; }

    void accept() override;

private:
    QComboBox* m_action = nullptr;
    QListWidget* m_folders = nullptr;
    MailRuleActionType m_actionType = MailRuleActionMoveToFolder;
    CString m_folder;
};

// Edit Rules: the rules of every IMAP account, one sender condition and one
// action per rule as the list shows them. Close keeps the edits (the caller
// saves the changed accounts); Esc drops them.
class CMailRulesDialog : public QDialog
{
    Q_OBJECT

public:
    CMailRulesDialog(std::vector<MailRulesAccountEntry>& entries, int initialAccountId, QWidget* parent = nullptr);

    bool IsChanged() const { return m_changed != 0; }
    int CurrentEntry() const { return m_current; }

    void SelectAccount(int index);
    void RefreshRuleList(int index);
    void ShowSelectedRule();
    void OnAccountChanged();
    void OnRuleChanged();
    void OnDeleteRule();
    void OnSaveRule();

private:
    int SelectedRule() const;

    std::vector<MailRulesAccountEntry>& m_entries;
    int m_current = 0;
    int m_changed = 0;
    bool m_refreshing = false;
    QComboBox* m_account = nullptr;
    QListWidget* m_rules = nullptr;
    QPushButton* m_delete = nullptr;
    QLineEdit* m_sender = nullptr;
    QCheckBox* m_enabled = nullptr;
    QComboBox* m_action = nullptr;
    QListWidget* m_folders = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_close = nullptr;
};
