/*
 * Shows the stored mail accounts in a table and lets the user add, edit and remove them. Reload
 * fills m_accounts from storage and builds one row per account; a row carries its index into that
 * vector, so rows and vector must be rebuilt together. Adding and editing both pass a separate
 * record through RunEditorAndSave, while removal deletes by the record's id. After a successful
 * change the table is reloaded first, then the optional refreshMailFolders callback runs.
 */
#include "mail/accounts/ui/MailAccountsPage.h"

#include "platform/Prompter.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

CMailAccountsPage::CMailAccountsPage(QWidget* parent, const MailAccountUiServices& services)
    : CPropertyPage(tr("E-mail Accounts"), parent), m_services(services)
{
    setObjectName(QStringLiteral("mailAccountsPage"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Configured e-mail accounts:"), this));
    auto* row = new QHBoxLayout;
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("accountsList"));
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setAllColumnsShowFocus(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setHeaderLabels({tr("Account"), tr("E-mail"), tr("Incoming"), tr("SMTP")});
    m_list->setColumnWidth(0, 170);
    m_list->setColumnWidth(1, 220);
    m_list->setColumnWidth(2, 90);
    row->addWidget(m_list, 1);
    auto* buttons = new QVBoxLayout;
    m_add = new QPushButton(tr("&Add..."), this);
    m_add->setObjectName(QStringLiteral("addButton"));
    m_edit = new QPushButton(tr("&Edit..."), this);
    m_edit->setObjectName(QStringLiteral("editButton"));
    m_remove = new QPushButton(tr("&Remove"), this);
    m_remove->setObjectName(QStringLiteral("removeButton"));
    buttons->addWidget(m_add);
    buttons->addWidget(m_edit);
    buttons->addWidget(m_remove);
    buttons->addStretch(1);
    row->addLayout(buttons);
    layout->addLayout(row, 1);

    connect(m_add, &QPushButton::clicked, this, [this]() { OnAdd(); });
    connect(m_edit, &QPushButton::clicked, this, [this]() { OnEdit(); });
    connect(m_remove, &QPushButton::clicked, this, [this]() { OnRemove(); });
    // The clicked item and column are dropped because OnEdit works from the selection, as the Edit
    // button does.
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this]() { OnEdit(); });
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this]() { UpdateButtons(); });
    // Must come after the list and buttons exist, since it ends in UpdateButtons, which
    // dereferences them.
    Reload();
}

void CMailAccountsPage::Reload()
{
    CString error;
    // A failed load is reported but does not stop the rebuild: the table then shows whatever
    // m_accounts holds after the call.
    if (!LoadMailAccounts(m_accounts, error))
        AppMessageBox(error, PromptIcon::Error);
    m_list->clear();
    for (std::size_t i = 0; i < m_accounts.size(); ++i) {
        const MailAccount& a = m_accounts[i];
        auto* item = new QTreeWidgetItem(m_list);
        item->setText(0, a.displayName.q() + (a.isDefault ? tr(" (default)") : QString()));
        item->setText(1, a.emailAddress.q());
        // OAuth takes precedence over the protocol here; without it, 1 reads as POP3 and any other
        // value as IMAP.
        item->setText(2, a.useOAuth ? QStringLiteral("OAuth")
                                    : (a.incomingProtocol == 1 ? QStringLiteral("POP3") : QStringLiteral("IMAP")));
        item->setText(3,
                      a.useOAuth ? tr("Built in") : CString::Formatted(L"%s:%d", a.outgoingServer, a.outgoingPort).q());
        // Links the row to its record: the third account stores 2, which SelectedIndex reads back
        // from the same column and role.
        item->setData(0, Qt::UserRole, static_cast<int>(i));
    }
    UpdateButtons();
}

void CMailAccountsPage::UpdateButtons()
{
    const bool selected = SelectedIndex() >= 0;
    m_edit->setEnabled(selected);
    m_remove->setEnabled(selected);
}

int CMailAccountsPage::SelectedIndex() const
{
    const QList<QTreeWidgetItem*> items = m_list->selectedItems();
    if (items.isEmpty())
        return -1;
    const int index = items.first()->data(0, Qt::UserRole).toInt();
    // The bounds check lets callers index m_accounts directly: with three accounts 0 to 2 pass,
    // anything else becomes -1, the same as no selection.
    return index >= 0 && index < static_cast<int>(m_accounts.size()) ? index : -1;
}

// Returns true only if the dialog was accepted and the save succeeded; otherwise neither the table
// nor the folder tree is refreshed.
bool CMailAccountsPage::RunEditorAndSave(MailAccount& account)
{
    // The editor keeps a pointer to the caller's record, so that record must outlive the dialog.
    CMailAccountDialog editor(&account, m_services, this);
    if (runDialog(editor) != QDialog::Accepted)
        return false;
    CString error;
    if (!SaveMailAccount(account, error)) {
        AppMessageBox(error, PromptIcon::Error);
        return false;
    }
    Reload();
    if (m_services.refreshMailFolders)
        m_services.refreshMailFolders();
    return true;
}

void CMailAccountsPage::OnAdd()
{
    CMailAccountWizardDialog wizard(this);
    if (runDialog(wizard) != QDialog::Accepted)
        return;
    MailAccount account; // the record's defaults: IMAP 993 SSL, SMTP 587 STARTTLS, sync every 5 minutes
    ApplyProviderPreset(account, wizard.Kind(), true);
    RunEditorAndSave(account);
}

void CMailAccountsPage::OnEdit()
{
    const int index = SelectedIndex();
    if (index < 0)
        return;
    // Edits a copy, so a cancelled dialog leaves m_accounts alone, and Reload can refill the
    // vector while RunEditorAndSave still holds its reference.
    MailAccount copy = m_accounts[static_cast<std::size_t>(index)];
    RunEditorAndSave(copy);
}

void CMailAccountsPage::OnRemove()
{
    const int index = SelectedIndex();
    if (index < 0)
        return;
    // Any answer other than Yes leaves the account in place.
    if (AppMessageBox(CString(L"Remove the selected e-mail account?"), PromptIcon::Question, PromptButtons::YesNo,
                      PromptResult::No)
        != PromptResult::Yes)
        return;
    CString error;
    if (!DeleteMailAccount(m_accounts[static_cast<std::size_t>(index)].id, error)) {
        AppMessageBox(error, PromptIcon::Error);
        return;
    }
    Reload();
    if (m_services.refreshMailFolders)
        m_services.refreshMailFolders();
}
