/*
 * Builds the dialog that picks an action for a new mail rule and the one that edits the rules of
 * several accounts. Both use the index of the action combo box as the rule action type, so the
 * name list, kSupportedActions and the enum have to agree. The create dialog checks its input in
 * accept() and stores the result just before it closes. In the edit dialog, choosing an account
 * fills the folder and rule lists, and choosing a rule fills the fields. Saving or deleting then
 * changes the caller's entry, marks it as changed and rebuilds the list.
 */
#include "mail/view/ui/MailRuleDialogs.h"

#include "mail/view/MailRuleTexts.h"
#include "platform/Prompter.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace {

// Has to equal the number of names in GetRuleDialogActionNames(); indexes 0 to 4 are taken as
// action types. A sixth name added without raising this would appear in both combo boxes and be
// refused when chosen.
constexpr int kSupportedActions = 5;

// The parent owns the label, so a caller can hand the result straight to a layout without keeping
// it. Both strings are read as UTF-8.
QLabel* MakeLabel(const char* text, const char* name, QWidget* parent)
{
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(QString::fromUtf8(name));
    return label;
}

// Adds the names in list order, which is what lets the callers cast currentIndex() to
// MailRuleActionType.
QComboBox* MakeActionCombo(const char* name, QWidget* parent)
{
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QString::fromUtf8(name));
    for (const CString& text : GetRuleDialogActionNames())
        combo->addItem(text.q());
    return combo;
}

// With single selection the current item is the one candidate SelectedFolderText() has to look at.
QListWidget* MakeFolderList(const char* name, QWidget* parent)
{
    auto* list = new QListWidget(parent);
    list->setObjectName(QString::fromUtf8(name));
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    return list;
}

// The selected folder's text, trimmed; empty without a selection.
CString SelectedFolderText(const QListWidget* list)
{
    const QListWidgetItem* item = list->currentItem();
    // An item can be current without being selected, for example after clearSelection(), so both
    // conditions are tested.
    if (!item || !item->isSelected())
        return CString();
    CString text(item->text());
    text.Trim();
    return text;
}

// For the types that use no folder, both dialogs leave the folder empty and ignore what the folder
// list shows.
bool NeedsFolder(int type)
{
    return type == MailRuleActionMoveToFolder || type == MailRuleActionCopyToFolder;
}

} // namespace

const std::vector<CString>& GetRuleDialogActionNames()
{
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid. The position is the type: index 2 is the delete action.
    static const std::vector<CString> names{CString("Move to folder"), CString("Copy to folder"), CString("Delete"),
                                            CString("Mark read"), CString("Flag")};
    return names;
}

// --- Create Rule ----------------------------------------------------------------------------

CMailRuleActionDialog::CMailRuleActionDialog(const std::vector<CString>& folders, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("MailRuleActionDialog"));
    setWindowTitle(QStringLiteral("Create Mail Rule"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeLabel("Action:", "MailRuleActionLabel", this));
    m_action = MakeActionCombo("MailRuleActionCombo", this);
    layout->addWidget(m_action);
    layout->addSpacing(8);
    layout->addWidget(MakeLabel("Destination folder for Move or Copy:", "MailRuleFolderLabel", this));
    m_folders = MakeFolderList("MailRuleFolderList", this);
    for (const CString& folder : folders)
        m_folders->addItem(folder.q());
    // The stretch of 1 gives extra height to the folder list and keeps the other rows at their
    // natural size.
    layout->addWidget(m_folders, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* create = new QPushButton(QStringLiteral("Create"), this);
    create->setObjectName(QStringLiteral("MailRuleCreateButton"));
    create->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("MailRuleCancelButton"));
    buttons->addWidget(create);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    // accept() is virtual, so this connection runs the override below, which may refuse to close
    // the dialog.
    connect(create, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    m_action->setCurrentIndex(0);
    // Without folders nothing is selected, and accept() then turns down Move and Copy while the
    // other actions still work.
    if (m_folders->count() > 0)
        m_folders->setCurrentRow(0);
    resize(440, 340);
    m_action->setFocus();
}

// Closes the dialog only when the choice is complete. Each early return leaves it open and leaves
// m_actionType and m_folder as they were.
void CMailRuleActionDialog::accept()
{
    const int type = m_action->currentIndex();
    // A combo box without a current entry reports -1.
    if (type < 0) {
        AppMessageBox("Select a rule action.");
        return;
    }
    if (type >= kSupportedActions) {
        AppMessageBox("Select a supported rule action.");
        return;
    }
    CString folder;
    // Choosing Delete while a folder is highlighted still yields an empty Folder(), because the
    // list is read for Move and Copy alone.
    if (NeedsFolder(type)) {
        folder = SelectedFolderText(m_folders);
        if (folder.IsEmpty()) {
            AppMessageBox("Select a destination folder.");
            return;
        }
    }
    // The results are stored before QDialog::accept(), which ends the dialog and notifies its
    // listeners; they can then read the new values.
    m_actionType = static_cast<MailRuleActionType>(type);
    m_folder = folder;
    QDialog::accept();
}

// --- Edit Rules ------------------------------------------------------------------------------

CMailRulesDialog::CMailRulesDialog(std::vector<MailRulesAccountEntry>& entries, int initialAccountId, QWidget* parent)
    : QDialog(parent), m_entries(entries)
{
    // m_entries is a reference to the caller's vector, which therefore has to outlive the dialog.
    setObjectName(QStringLiteral("MailRulesDialog"));
    setWindowTitle(QStringLiteral("Edit Mail Rules"));
    auto* layout = new QGridLayout(this);
    layout->setHorizontalSpacing(16);
    layout->addWidget(MakeLabel("E-mail account:", "MailRulesAccountLabel", this), 0, 0, 1, 2);
    m_account = new QComboBox(this);
    m_account->setObjectName(QStringLiteral("MailRulesAccountCombo"));
    layout->addWidget(m_account, 1, 0, 1, 2);

    auto* left = new QVBoxLayout;
    left->addWidget(MakeLabel("Rules:", "MailRulesListLabel", this));
    m_rules = new QListWidget(this);
    m_rules->setObjectName(QStringLiteral("MailRulesList"));
    m_rules->setSelectionMode(QAbstractItemView::SingleSelection);
    left->addWidget(m_rules, 1);
    auto* leftButtons = new QHBoxLayout;
    m_delete = new QPushButton(QStringLiteral("Delete"), this);
    m_delete->setObjectName(QStringLiteral("MailRulesDeleteButton"));
    leftButtons->addWidget(m_delete);
    leftButtons->addStretch(1);
    left->addLayout(leftButtons);
    layout->addLayout(left, 2, 0);

    auto* right = new QVBoxLayout;
    right->addWidget(MakeLabel("Sender contains:", "MailRulesSenderLabel", this));
    m_sender = new QLineEdit(this);
    m_sender->setObjectName(QStringLiteral("MailRulesSenderEdit"));
    right->addWidget(m_sender);
    m_enabled = new QCheckBox(QStringLiteral("Enabled"), this);
    m_enabled->setObjectName(QStringLiteral("MailRulesEnabledCheck"));
    right->addWidget(m_enabled);
    right->addSpacing(6);
    right->addWidget(MakeLabel("Action:", "MailRulesActionLabel", this));
    m_action = MakeActionCombo("MailRulesActionCombo", this);
    right->addWidget(m_action);
    right->addSpacing(6);
    right->addWidget(MakeLabel("Destination folder for Move or Copy:", "MailRulesFolderLabel", this));
    m_folders = MakeFolderList("MailRulesFolderList", this);
    right->addWidget(m_folders, 1);
    auto* rightButtons = new QHBoxLayout;
    rightButtons->addStretch(1);
    m_save = new QPushButton(QStringLiteral("Save Rule"), this);
    m_save->setObjectName(QStringLiteral("MailRulesSaveButton"));
    m_save->setDefault(true);
    m_close = new QPushButton(QStringLiteral("Close"), this);
    m_close->setObjectName(QStringLiteral("MailRulesCloseButton"));
    rightButtons->addWidget(m_save);
    rightButtons->addWidget(m_close);
    right->addLayout(rightButtons);
    layout->addLayout(right, 2, 1);
    // The two columns share the width in the ratio 205 to 264, so the rule list gets about 44
    // percent of it.
    layout->setColumnStretch(0, 205);
    layout->setColumnStretch(1, 264);
    layout->setRowStretch(2, 1);

    for (const MailRulesAccountEntry& entry : m_entries)
        m_account->addItem(entry.label.q());
    // The first entry with the wanted account id wins. Without a match m_current stays 0, the
    // first entry.
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].account.id == initialAccountId) {
            m_current = static_cast<int>(i);
            break;
        }
    // Index and lists are set before the signals are connected, so the first fill happens once,
    // through the direct call.
    m_account->setCurrentIndex(m_current);
    SelectAccount(m_current);

    connect(m_account, &QComboBox::currentIndexChanged, this, [this]() { OnAccountChanged(); });
    connect(m_rules, &QListWidget::currentRowChanged, this, [this]() { OnRuleChanged(); });
    connect(m_delete, &QPushButton::clicked, this, [this]() { OnDeleteRule(); });
    connect(m_save, &QPushButton::clicked, this, [this]() { OnSaveRule(); });
    // Close ends the dialog as accepted, while Esc takes QDialog's reject path, so the result code
    // tells the two apart.
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
    resize(780, 460);
}

// Returns a row that is valid both in the list and in the current entry's rules, or -1. Callers
// index the vectors with a result of 0 or more without testing again.
int CMailRulesDialog::SelectedRule() const
{
    // Covers an empty entry list too: m_current is then 0 and so is the size, and 0 >= 0 returns
    // -1.
    if (m_current < 0 || m_current >= static_cast<int>(m_entries.size()))
        return -1;
    const int row = m_rules->currentRow();
    const QListWidgetItem* item = m_rules->currentItem();
    if (row < 0 || !item || !item->isSelected()
        || row >= static_cast<int>(m_entries[static_cast<std::size_t>(m_current)].rules.size()))
        return -1;
    return row;
}

// An index out of range falls back to 0. With no entries m_current is 0 as well although no such
// element exists, which is why the code tests for an empty vector before indexing.
void CMailRulesDialog::SelectAccount(int index)
{
    if (index < 0 || index >= static_cast<int>(m_entries.size()))
        index = 0;
    m_current = index;
    // The folders have to be in place before RefreshRuleList(), because that ends by looking up
    // the selected rule's folder in this list.
    m_folders->clear();
    if (!m_entries.empty())
        for (const CString& folder : m_entries[static_cast<std::size_t>(m_current)].folders)
            m_folders->addItem(folder.q());
    RefreshRuleList(0);
}

// Rebuilds the list from the current entry and selects the row nearest to index, then fills the
// fields once.
void CMailRulesDialog::RefreshRuleList(int index)
{
    // Clearing the list and setting the row emit currentRowChanged. The flag makes OnRuleChanged()
    // ignore these, so the fields are not filled from a half-built list.
    m_refreshing = true;
    m_rules->clear();
    if (!m_entries.empty()) {
        const std::vector<MailRule>& rules = m_entries[static_cast<std::size_t>(m_current)].rules;
        for (const MailRule& rule : rules) {
            // Long descriptions are cut by the list's width; the tip shows all.
            const QString text = DescribeRuleForList(rule).q();
            m_rules->addItem(text);
            m_rules->item(m_rules->count() - 1)->setToolTip(text);
        }
        // After the last of three rules is deleted, index is 2 with two rules left, and the clamp
        // selects row 1.
        if (!rules.empty())
            m_rules->setCurrentRow(std::clamp(index, 0, static_cast<int>(rules.size()) - 1));
    }
    m_refreshing = false;
    ShowSelectedRule();
}

// Copies the selected rule into the fields, or empties and disables them without one. Whatever was
// typed but not saved is overwritten.
void CMailRulesDialog::ShowSelectedRule()
{
    const int selected = SelectedRule();
    for (QWidget* w : std::initializer_list<QWidget*>{m_sender, m_enabled, m_action, m_folders, m_save, m_delete})
        w->setEnabled(selected >= 0);
    // Cleared first, so a rule whose folder is not in the list does not keep the previous rule's
    // folder highlighted.
    m_folders->clearSelection();
    m_folders->setCurrentRow(-1);
    if (selected < 0) {
        m_sender->clear();
        m_enabled->setChecked(false);
        m_action->setCurrentIndex(0);
        return;
    }
    const MailRule& rule = m_entries[static_cast<std::size_t>(m_current)].rules[static_cast<std::size_t>(selected)];
    m_sender->setText(GetRuleSenderText(rule).q());
    m_enabled->setChecked(rule.enabled != 0);
    const int type = GetRuleActionType(rule);
    // Type 3 selects entry 3; type 0 and values outside the list select entry 0.
    m_action->setCurrentIndex(type >= 1 && type < kSupportedActions ? type : 0);
    const CString folder = GetRuleFolderText(rule);
    // Case is ignored and the first match is taken. When nothing matches, no row is selected, and
    // saving a Move or Copy rule asks for a folder.
    for (int i = 0; i < m_folders->count(); ++i)
        if (!folder.IsEmpty() && CString(m_folders->item(i)->text()).CompareNoCase(folder) == 0) {
            m_folders->setCurrentRow(i);
            break;
        }
}

void CMailRulesDialog::OnAccountChanged()
{
    // An index of -1 means no entry is chosen; the lists then stay as they are.
    if (m_account->currentIndex() >= 0)
        SelectAccount(m_account->currentIndex());
}

void CMailRulesDialog::OnRuleChanged()
{
    if (!m_refreshing)
        ShowSelectedRule();
}

void CMailRulesDialog::OnDeleteRule()
{
    const int selected = SelectedRule();
    if (selected < 0) {
        AppMessageBox("Select a rule to delete.");
        return;
    }
    // An answer other than Yes keeps the rule.
    if (AppMessageBox("Delete the selected rule?", PromptIcon::Question, PromptButtons::YesNo, PromptResult::No)
        != PromptResult::Yes)
        return;
    MailRulesAccountEntry& entry = m_entries[static_cast<std::size_t>(m_current)];
    entry.rules.erase(entry.rules.begin() + selected);
    // The entry's flag marks which account was edited, and m_changed answers IsChanged() for the
    // dialog as a whole.
    entry.changed = 1;
    m_changed = 1;
    // The same index now names the rule after the deleted one, so several rules can be deleted in
    // a row.
    RefreshRuleList(selected);
}

// Checks every field before touching the rule, so a refused save leaves the rule and both flags
// unchanged.
void CMailRulesDialog::OnSaveRule()
{
    const int selected = SelectedRule();
    if (selected < 0) {
        AppMessageBox("Select a rule to edit.");
        return;
    }
    CString sender(m_sender->text());
    sender.Trim();
    if (sender.IsEmpty()) {
        AppMessageBox("Enter the sender text for this rule.");
        return;
    }
    const int type = m_action->currentIndex();
    if (type < 0 || type >= kSupportedActions) {
        AppMessageBox("Select a rule action.");
        return;
    }
    CString folder;
    if (NeedsFolder(type)) {
        folder = SelectedFolderText(m_folders);
        if (folder.IsEmpty()) {
            AppMessageBox("Select a destination folder.");
            return;
        }
    }
    MailRulesAccountEntry& entry = m_entries[static_cast<std::size_t>(m_current)];
    ApplyRuleDialogEdit(entry.rules[static_cast<std::size_t>(selected)], entry.account, m_enabled->isChecked(), sender,
                        static_cast<MailRuleActionType>(type), folder);
    entry.changed = 1;
    m_changed = 1;
    // The list text is derived from the rule and may have changed, so the list is rebuilt and the
    // same row selected again.
    RefreshRuleList(selected);
}
