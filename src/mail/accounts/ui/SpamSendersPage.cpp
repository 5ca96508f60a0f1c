/*
 * Edits the blocked and trusted senders of the account chosen in the combo box, storing through
 * the sender list functions and then reloading what is shown. One tree widget serves two modes:
 * m_analysisMode tells whether its rows stand for m_blocked or for m_rows, the domains found by an
 * analysis. Each tree item carries its index into that vector, so after a sort or an erase the
 * tree must be rebuilt with ShowBlockedList or ShowAnalysisRows. LoadBlockedList is the common way
 * back from analysis mode, and the loading and showing methods finish with UpdateControls.
 */
#include "mail/accounts/ui/SpamSendersPage.h"

#include "mail/backend/SenderLists.h"
#include "platform/Prompter.h"
#include "platform/SettingsFile.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace {

// Holds the id of the account last chosen here; OnAccountChanged writes it and FillAccountCombo
// reads it.
const char kAccountKey[] = "Mail/SpamOptionsAccountId";

QPushButton* MakeButton(const QString& text, const char* name, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    // Push buttons in a dialog are auto-default unless told otherwise, so Enter in one of the line
    // edits could press one of them.
    button->setAutoDefault(false);
    return button;
}

// Entries that differ only in case keep their relative order, as the sort is stable. Descending
// order tests c > 0 rather than negating the ascending test, because the comparison must return
// false for equal entries.
void SortNoCase(std::vector<CString>& list, bool ascending)
{
    std::stable_sort(list.begin(), list.end(), [ascending](const CString& a, const CString& b) {
        const int c = a.q().compare(b.q(), Qt::CaseInsensitive);
        return ascending ? c < 0 : c > 0;
    });
}

void ShowError(const CString& text, PromptIcon icon = PromptIcon::None)
{
    AppMessageBox(text, icon);
}

} // namespace

CMailSpamPage::CMailSpamPage(QWidget* parent) : CPropertyPage(tr("Spam Senders/Domains"), parent)
{
    setObjectName(QStringLiteral("mailSpamPage"));
    auto* layout = new QVBoxLayout(this);
    auto* accountRow = new QHBoxLayout;
    auto* accountLabel = new QLabel(tr("&Account:"), this);
    m_account = new QComboBox(this);
    m_account->setObjectName(QStringLiteral("accountCombo"));
    m_account->setMinimumWidth(260);
    accountLabel->setBuddy(m_account);
    accountRow->addWidget(accountLabel);
    accountRow->addWidget(m_account, 1);
    layout->addLayout(accountRow);

    layout->addWidget(new QLabel(tr("Blocked sender addresses or domains:"), this));
    auto* listRow = new QHBoxLayout;
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("blockedList"));
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setAllColumnsShowFocus(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setHeaderLabels({tr("Domain"), tr("Occurrences"), tr("Action")});
    m_list->setColumnWidth(0, 240);
    m_list->setColumnWidth(1, 100);
    m_list->header()->setSectionsClickable(true);
    m_list->header()->setSortIndicatorShown(false);
    listRow->addWidget(m_list, 1);
    auto* buttons = new QVBoxLayout;
    m_addButton = MakeButton(tr("&Add"), "addButton", this);
    m_editButton = MakeButton(tr("&Edit"), "editButton", this);
    m_removeButton = MakeButton(tr("&Remove"), "removeButton", this);
    m_analyzeButton = MakeButton(tr("Analyze"), "analyzeButton", this);
    m_finishButton = MakeButton(tr("Finish Analysis"), "finishAnalysisButton", this);
    for (QPushButton* b : {m_addButton, m_editButton, m_removeButton, m_analyzeButton, m_finishButton})
        buttons->addWidget(b);
    buttons->addStretch(1);
    listRow->addLayout(buttons);
    layout->addLayout(listRow, 3);

    auto* editRow = new QHBoxLayout;
    auto* editLabel = new QLabel(tr("&Address/domain:"), this);
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("senderEdit"));
    editLabel->setBuddy(m_edit);
    editRow->addWidget(editLabel);
    editRow->addWidget(m_edit, 1);
    layout->addLayout(editRow);

    auto* group = new QGroupBox(tr("Whitelist (mail from these senders is treated as safe)"), this);
    auto* g = new QGridLayout(group);
    m_whitelistBox = new QListWidget(group);
    m_whitelistBox->setObjectName(QStringLiteral("whitelistList"));
    m_whitelistEdit = new QLineEdit(group);
    m_whitelistEdit->setObjectName(QStringLiteral("whitelistEdit"));
    m_whitelistAdd = MakeButton(tr("Add"), "whitelistAddButton", group);
    m_whitelistRemove = MakeButton(tr("Remove"), "whitelistRemoveButton", group);
    g->addWidget(m_whitelistBox, 0, 0, 1, 4);
    g->addWidget(new QLabel(tr("E-mail/domain:"), group), 1, 0);
    g->addWidget(m_whitelistEdit, 1, 1);
    g->addWidget(m_whitelistAdd, 1, 2);
    g->addWidget(m_whitelistRemove, 1, 3);
    g->setColumnStretch(1, 1);
    layout->addWidget(group, 2);

    connect(m_account, &QComboBox::currentIndexChanged, this, [this]() { OnAccountChanged(); });
    connect(m_addButton, &QPushButton::clicked, this, [this]() { OnAdd(); });
    connect(m_editButton, &QPushButton::clicked, this, [this]() { OnEdit(); });
    connect(m_removeButton, &QPushButton::clicked, this, [this]() { OnRemove(); });
    connect(m_analyzeButton, &QPushButton::clicked, this, [this]() { OnAnalyze(); });
    connect(m_finishButton, &QPushButton::clicked, this, [this]() { OnFinishAnalysis(); });
    connect(m_whitelistAdd, &QPushButton::clicked, this, [this]() { OnWhitelistAdd(); });
    connect(m_whitelistRemove, &QPushButton::clicked, this, [this]() { OnWhitelistRemove(); });
    // An item can stay current after it is deselected, so the text is copied only while the item
    // is really selected.
    connect(m_whitelistBox, &QListWidget::itemSelectionChanged, this, [this]() {
        if (QListWidgetItem* item = m_whitelistBox->currentItem(); item && item->isSelected())
            m_whitelistEdit->setText(item->text());
        UpdateControls();
    });
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this]() { OnListSelectionChanged(); });
    // The stored index belongs to whichever vector the current mode shows. A double click blocks
    // the domain in analysis mode, but only copies the entry into the edit field otherwise.
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        const int index = item->data(0, Qt::UserRole).toInt();
        if (m_analysisMode)
            BlockAnalysisDomain(index);
        else if (index >= 0 && index < static_cast<int>(m_blocked.size()))
            m_edit->setText(m_blocked[static_cast<std::size_t>(index)].q());
    });
    connect(m_list->header(), &QHeaderView::sectionClicked, this, [this](int column) { OnListColumnClick(column); });

    // FillAccountCombo blocks the combo's signals, so OnAccountChanged does not run here and both
    // lists have to be loaded explicitly. The combo comes first, because the loaders ask it for
    // the account id.
    FillAccountCombo();
    LoadBlockedList();
    LoadWhitelist();
}

// Compares the stored account ids, in order, with those the combo was filled from, and rebuilds
// the page only if they differ. A mere change of name therefore does not refresh it. If the
// accounts cannot be read, the page stays as it is without a message.
void CMailSpamPage::OnSetActive()
{
    std::vector<MailAccount> current;
    CString error;
    if (!LoadMailAccounts(current, error))
        return;
    auto ids = [](const std::vector<MailAccount>& list) {
        std::vector<int> out;
        for (const MailAccount& a : list)
            out.push_back(a.id);
        return out;
    };
    if (ids(current) == ids(m_accounts))
        return;
    // Has to be read before FillAccountCombo clears the combo.
    const int selected = SelectedAccountId();
    FillAccountCombo();
    if (const int again = m_account->findData(selected); selected > 0 && again >= 0) {
        // With signals blocked, restoring the choice neither rewrites the remembered account nor
        // clears the edit fields, as OnAccountChanged would.
        const QSignalBlocker block(m_account);
        m_account->setCurrentIndex(again);
    }
    LoadBlockedList();
    LoadWhitelist();
}

// Returns 0 when no account is chosen; the callers treat only ids above 0 as an account.
int CMailSpamPage::SelectedAccountId() const
{
    return m_account->currentIndex() < 0 ? 0 : m_account->currentData().toInt();
}

// Fills the combo in the order of m_accounts, so a position in one is a position in the other. It
// picks the remembered account, else the default one, else the first. With ids 3, 5 and 8, a
// remembered id 7 and account 5 as the default, findData gives -1 and the loop then selects index
// 1. If loading fails the combo stays empty, and UpdateControls later disables the editing
// controls.
void CMailSpamPage::FillAccountCombo()
{
    const QSignalBlocker block(m_account);
    m_account->clear();
    CString error;
    if (!LoadMailAccounts(m_accounts, error)) {
        ShowError(error);
        return;
    }
    for (const MailAccount& a : m_accounts)
        m_account->addItem(a.displayName.IsEmpty() ? a.emailAddress.q() : a.displayName.q(), a.id);
    const int remembered = OpenSettings()->value(QLatin1String(kAccountKey), 0).toInt();
    int select = m_account->findData(remembered);
    if (select < 0) {
        for (std::size_t i = 0; i < m_accounts.size(); ++i) {
            if (m_accounts[i].isDefault) {
                select = static_cast<int>(i);
                break;
            }
        }
    }
    // With no accounts at all, select stays -1 and nothing is chosen.
    if (select < 0 && m_account->count() > 0)
        select = 0;
    m_account->setCurrentIndex(select);
}

// Drops the analysis rows and leaves analysis mode before reading the list, so a handler that
// calls this also ends a running analysis. Without an account the list is simply shown empty.
void CMailSpamPage::LoadBlockedList()
{
    m_blocked.clear();
    m_rows.clear();
    m_analysisMode = false;
    const int id = SelectedAccountId();
    if (id > 0) {
        CString error;
        if (!LoadSpamSenders(id, m_blocked, error))
            ShowError(error);
    }
    ShowBlockedList();
}

void CMailSpamPage::ShowBlockedList()
{
    // Sorts m_blocked itself, not just the display, so that the index stored in each item below
    // matches the vector. Only the first column is filled in this mode, so m_sortColumn plays no
    // part.
    if (m_blocked.size() >= 2)
        SortNoCase(m_blocked, m_sortAscending);
    m_list->setUpdatesEnabled(false);
    m_list->clear();
    for (std::size_t i = 0; i < m_blocked.size(); ++i) {
        auto* item = new QTreeWidgetItem(m_list);
        item->setText(0, m_blocked[i].q());
        item->setData(0, Qt::UserRole, static_cast<int>(i));
    }
    m_list->setUpdatesEnabled(true);
    UpdateControls();
}

void CMailSpamPage::ShowAnalysisRows()
{
    if (m_rows.size() >= 2)
        SortSpamDomainRows(m_rows, m_sortColumn, m_sortAscending);
    m_list->setUpdatesEnabled(false);
    m_list->clear();
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        auto* item = new QTreeWidgetItem(m_list);
        item->setText(0, m_rows[i].domain.q());
        item->setText(1, QString::number(m_rows[i].occurrences));
        item->setData(0, Qt::UserRole, static_cast<int>(i));
        auto* block = new QPushButton(tr("Block Domain"), m_list);
        block->setObjectName(QStringLiteral("blockDomainButton"));
        block->setAutoDefault(false);
        // The button remembers the domain rather than a row number and looks up its position when
        // clicked, so it does not rely on the order of m_rows. If the domain is no longer there,
        // the click does nothing.
        const CString domain = m_rows[i].domain;
        connect(block, &QPushButton::clicked, this, [this, domain]() {
            for (std::size_t r = 0; r < m_rows.size(); ++r) {
                if (m_rows[r].domain == domain) {
                    BlockAnalysisDomain(static_cast<int>(r));
                    return;
                }
            }
        });
        m_list->setItemWidget(item, 2, block);
    }
    m_list->setUpdatesEnabled(true);
    UpdateControls();
}

void CMailSpamPage::LoadWhitelist()
{
    m_whitelist.clear();
    const int id = SelectedAccountId();
    if (id > 0) {
        CString error;
        if (!LoadTrustedSenders(id, m_whitelist, error))
            ShowError(error);
    }
    // Ascending whatever the header of the other list says; m_sortAscending applies to the blocked
    // and analysis rows.
    SortNoCase(m_whitelist, true);
    // Keeps the clearing and refilling from reaching the selection handler, which could overwrite
    // the whitelist edit field. That handler also updates the buttons, hence the explicit call at
    // the end.
    const QSignalBlocker block(m_whitelistBox);
    m_whitelistBox->clear();
    for (const CString& entry : m_whitelist)
        m_whitelistBox->addItem(entry.q());
    UpdateControls();
}

void CMailSpamPage::OnAccountChanged()
{
    OpenSettings()->setValue(QLatin1String(kAccountKey), SelectedAccountId());
    m_edit->clear();
    m_whitelistEdit->clear();
    LoadBlockedList();
    LoadWhitelist();
}

// Returns the index stored in the selected item, or -1 if nothing is selected or the index does
// not fit the vector of the current mode. The range check matters while vector and tree are out of
// step: if the last of three rows is selected and BlockAnalysisDomain erases it, LoadWhitelist
// calls UpdateControls before the tree is rebuilt. The item still says 2, m_rows has 2 entries,
// and the result is -1.
int CMailSpamPage::SelectedListIndex() const
{
    const QList<QTreeWidgetItem*> items = m_list->selectedItems();
    if (items.isEmpty())
        return -1;
    const int index = items.first()->data(0, Qt::UserRole).toInt();
    const int count = static_cast<int>(m_analysisMode ? m_rows.size() : m_blocked.size());
    return index >= 0 && index < count ? index : -1;
}

void CMailSpamPage::OnListSelectionChanged()
{
    const int index = SelectedListIndex();
    // Losing the selection leaves the edit field alone, so typed text is kept.
    if (index >= 0) {
        const auto i = static_cast<std::size_t>(index);
        m_edit->setText(m_analysisMode ? m_rows[i].domain.q() : m_blocked[i].q());
    }
    UpdateControls();
}

// Stores the typed pattern for the chosen account and reloads both lists. The whitelist is touched
// only after the add has succeeded, so a failed add changes neither list. Reloading the blocked
// list also ends analysis mode.
void CMailSpamPage::OnAdd()
{
    const int id = SelectedAccountId();
    if (id <= 0)
        return;
    const CString pattern = NormalizeSenderPattern(CString(m_edit->text()));
    if (pattern.IsEmpty()) {
        ShowError(CString(L"Enter a sender e-mail address or domain."));
        return;
    }
    CString error;
    if (!AddSpamSender(id, pattern, error)) {
        ShowError(error);
        return;
    }
    // A sender is never on both lists after an add.
    RemoveTrustedSender(id, pattern, error);
    m_edit->clear();
    LoadBlockedList();
    LoadWhitelist();
}

void CMailSpamPage::OnEdit()
{
    const int id = SelectedAccountId();
    const int index = SelectedListIndex();
    // In analysis mode the index would point into m_rows, not into m_blocked, which is used below.
    if (id <= 0 || m_analysisMode || index < 0)
        return;
    const CString pattern = NormalizeSenderPattern(CString(m_edit->text()));
    if (pattern.IsEmpty()) {
        ShowError(CString(L"Enter a sender e-mail address or domain."));
        return;
    }
    CString error;
    if (!ReplaceSpamSender(id, m_blocked[static_cast<std::size_t>(index)], pattern, error)) {
        ShowError(error);
        return;
    }
    m_edit->clear();
    LoadBlockedList();
    LoadWhitelist();
}

// Does two different jobs. In the normal mode it deletes the selected blocked entry. In analysis
// mode it declares a domain wanted: the domain is dismissed from the analysis, taken off the
// blocked list and put on the whitelist. For the row "example.com", m_dismissed receives
// "example.com" and the two lists are given "@example.com".
void CMailSpamPage::OnRemove()
{
    const int id = SelectedAccountId();
    const int index = SelectedListIndex();
    if (!m_analysisMode) {
        if (id <= 0 || index < 0)
            return;
        CString error;
        if (!RemoveSpamSender(id, m_blocked[static_cast<std::size_t>(index)], error)) {
            ShowError(error);
            return;
        }
        m_edit->clear();
        LoadBlockedList();
        return;
    }
    // Without a selected row the edit field supplies the domain. The text is a copy, which is
    // needed because DismissAnalysisDomain erases the row it came from.
    CString text = index >= 0 ? m_rows[static_cast<std::size_t>(index)].domain : CString(m_edit->text());
    text = CString(text.q().trimmed());
    if (text.IsEmpty())
        return;
    DismissAnalysisDomain(text);
    const CString pattern = text.q().startsWith(QLatin1Char('@')) ? text : L"@" + text;
    if (id > 0) {
        CString ignored;
        RemoveSpamSender(id, pattern, ignored);
        AddTrustedSender(id, pattern, ignored);
        LoadWhitelist();
    }
    m_edit->clear();
    // An analysis with no rows left ends and the blocked list returns; otherwise the remaining
    // rows are shown again.
    if (m_rows.empty())
        LoadBlockedList();
    else
        ShowAnalysisRows();
}

// Reduces the text to a bare lower-case domain, so " @Example.com" becomes "example.com", then
// records it once and drops the matching rows. OnAnalyze passes m_dismissed on to the analysis.
void CMailSpamPage::DismissAnalysisDomain(const CString& text)
{
    QString domain = text.q().trimmed().toLower();
    if (domain.startsWith(QLatin1Char('@')))
        domain = domain.mid(1).trimmed();
    if (domain.isEmpty())
        return;
    const bool known = std::any_of(m_dismissed.begin(), m_dismissed.end(),
                                   [&](const CString& d) { return d.q().compare(domain, Qt::CaseInsensitive) == 0; });
    if (!known)
        m_dismissed.push_back(CString(domain));
    m_rows.erase(std::remove_if(m_rows.begin(), m_rows.end(),
                                [&](const SpamDomainRow& row) {
                                    return row.domain.q().compare(domain, Qt::CaseInsensitive) == 0;
                                }),
                 m_rows.end());
}

// Collects sender domains for the chosen account, handing over the blocked and the dismissed
// entries. A failure, or the lack of any counted message, leaves the current view untouched. An
// analysis that counted messages but has no rows to offer shows an explanation and returns to the
// blocked list.
void CMailSpamPage::OnAnalyze()
{
    const int id = SelectedAccountId();
    if (id <= 0)
        return;
    SpamDomainAnalysis analysis;
    CString error;
    if (!AnalyzeSpamDomains(id, m_blocked, m_dismissed, analysis, error)) {
        ShowError(error);
        return;
    }
    if (!analysis.foundFolders || analysis.total == 0) {
        ShowError(CString(L"No cached Spam or Junk messages with sender domains were found for this account."));
        return;
    }
    if (analysis.rows.empty()) {
        AppMessageBox(DescribeEmptySpamAnalysis(analysis), PromptIcon::Information);
        if (m_analysisMode) {
            m_analysisMode = false;
            m_rows.clear();
            // m_blocked is kept during an analysis, so it can be shown again without being read
            // from storage.
            ShowBlockedList();
        }
        return;
    }
    m_rows = analysis.rows;
    // Set before ShowAnalysisRows, whose UpdateControls call uses it to reveal the Finish button.
    // The rows start out sorted by occurrences, highest first.
    m_analysisMode = true;
    m_sortColumn = 1;
    m_sortAscending = false;
    m_edit->clear();
    ShowAnalysisRows();
}

// A second click on the same column reverses the order. A new column starts ascending, except for
// the occurrences in column 1, which start with the highest. After an analysis sorted by column 1,
// a click on column 0 thus sorts ascending and the next click descending.
void CMailSpamPage::OnListColumnClick(int column)
{
    if (column == m_sortColumn) {
        m_sortAscending = !m_sortAscending;
    } else {
        m_sortColumn = column;
        m_sortAscending = column != 1;
    }
    if (m_analysisMode)
        ShowAnalysisRows();
    else
        ShowBlockedList();
}

// Blocks the domain of one analysis row as "@domain", takes that pattern off the whitelist and
// removes the row. Both the row's button and a double click end up here. An index outside m_rows
// is ignored.
void CMailSpamPage::BlockAnalysisDomain(int rowIndex)
{
    const int id = SelectedAccountId();
    if (id <= 0 || rowIndex < 0 || rowIndex >= static_cast<int>(m_rows.size()))
        return;
    const CString pattern = L"@" + m_rows[static_cast<std::size_t>(rowIndex)].domain;
    CString error;
    if (!AddSpamSender(id, pattern, error)) {
        ShowError(error);
        return;
    }
    RemoveTrustedSender(id, pattern, error);
    // Read into a local vector, so m_blocked keeps its entries if loading fails. The fresh list is
    // needed because the next OnAnalyze passes m_blocked on.
    std::vector<CString> blocked;
    if (!LoadSpamSenders(id, blocked, error)) {
        ShowError(error);
        return;
    }
    m_blocked = blocked;
    // rowIndex is still valid, as nothing above has reordered or shortened m_rows.
    m_rows.erase(m_rows.begin() + rowIndex);
    m_edit->setText(pattern.q());
    LoadWhitelist();
    // When the last row is gone, analysis mode must be switched off before the blocked list is
    // shown, since UpdateControls and SelectedListIndex depend on the flag.
    if (m_rows.empty()) {
        m_analysisMode = false;
        ShowBlockedList();
    } else {
        ShowAnalysisRows();
    }
}

// Relies on LoadBlockedList to discard the rows and reset the mode; the dismissed domains are kept
// for the next analysis.
void CMailSpamPage::OnFinishAnalysis()
{
    m_edit->clear();
    LoadBlockedList();
}

// The counterpart of OnAdd: once the pattern is trusted it is taken off the blocked list, and both
// lists are reloaded. This ends a running analysis too.
void CMailSpamPage::OnWhitelistAdd()
{
    const int id = SelectedAccountId();
    if (id <= 0)
        return;
    const CString pattern = NormalizeSenderPattern(CString(m_whitelistEdit->text()));
    if (pattern.IsEmpty()) {
        AppMessageBox(CString(L"Enter an e-mail address or domain to whitelist."), PromptIcon::Information);
        return;
    }
    CString error;
    if (!AddTrustedSender(id, pattern, error)) {
        ShowError(error, PromptIcon::Warning);
        return;
    }
    RemoveSpamSender(id, pattern, error);
    m_whitelistEdit->clear();
    LoadWhitelist();
    LoadBlockedList();
}

void CMailSpamPage::OnWhitelistRemove()
{
    const int id = SelectedAccountId();
    QListWidgetItem* item = m_whitelistBox->currentItem();
    // A current item that is not selected does not count, matching the condition that enables the
    // button.
    if (id <= 0 || !item || !item->isSelected())
        return;
    CString error;
    if (!RemoveTrustedSender(id, CString(item->text()), error)) {
        ShowError(error, PromptIcon::Warning);
        return;
    }
    LoadWhitelist();
}

// Derives the state of the controls from the account, the selection and the mode, so it has to run
// after a change to one of them. Edit is off in analysis mode because its rows are not stored
// entries, while Remove stays available there for dismissing a domain.
void CMailSpamPage::UpdateControls()
{
    const bool account = SelectedAccountId() > 0;
    const bool selected = SelectedListIndex() >= 0;
    m_edit->setEnabled(account);
    m_addButton->setEnabled(account);
    m_analyzeButton->setEnabled(account);
    m_whitelistEdit->setEnabled(account);
    m_whitelistAdd->setEnabled(account);
    m_editButton->setEnabled(account && !m_analysisMode && selected);
    m_removeButton->setEnabled(account && selected);
    m_finishButton->setVisible(m_analysisMode);
    m_finishButton->setEnabled(m_analysisMode && account);
    QListWidgetItem* item = m_whitelistBox->currentItem();
    m_whitelistRemove->setEnabled(account && item && item->isSelected());
}
