/*
 * Lets the user collect recipients for three address lines from a searchable list of contacts. The
 * lines exist twice, as text in the edits and as strings in the dialog: ReadControls copies edits
 * to strings and WriteControls copies them back, so a change to the strings belongs between the
 * two calls. Typing a search or choosing a source reloads the grid, while a field button or a
 * double-click appends the selected entry. PickMailRecipients runs the dialog and hands the lines
 * back only after OK.
 */
#include "mail/window/ui/RecipientPickerDialog.h"

#include "mail/backend/MailAccount.h"
#include "mail/window/RecipientPicker.h"
#include "platform/Prompter.h"

#include <QtCore/QEvent>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

namespace {

// Maps an id that is neither Cc nor Bcc to the To field, so the code after it has just three cases
// to handle.
int NormalizedTarget(int id)
{
    return id == CMailAddressBookDialog::ID_CC_FIELD || id == CMailAddressBookDialog::ID_BCC_FIELD
               ? id
               : CMailAddressBookDialog::ID_TO_FIELD;
}

} // namespace

// Builds the controls first, then fills them, and connects the reload signals last. The widgets
// are children of the dialog, which deletes them.
CMailAddressBookDialog::CMailAddressBookDialog(const CString& to, const CString& cc, const CString& bcc, int accountId,
                                               QWidget* parent, int targetFieldId)
    : QDialog(parent),
      m_to(to),
      m_cc(cc),
      m_bcc(bcc),
      m_search(L""),
      m_accountId(accountId),
      m_targetField(NormalizedTarget(targetFieldId))
{
    setObjectName(QStringLiteral("mailAddressBookDialog"));
    setWindowTitle(tr("Address Book"));

    m_sources = new QComboBox(this);
    m_sources->setObjectName(QStringLiteral("sourceBox"));
    m_searchEdit = new QLineEdit(this);
    m_searchEdit->setObjectName(QStringLiteral("searchEdit"));
    m_searchEdit->setClearButtonEnabled(true);
    auto* sourceLabel = new QLabel(tr("Source:"), this);
    sourceLabel->setBuddy(m_sources);
    auto* searchLabel = new QLabel(tr("Search:"), this);
    searchLabel->setBuddy(m_searchEdit);

    m_grid = new QTreeWidget(this);
    m_grid->setObjectName(QStringLiteral("entryGrid"));
    m_grid->setColumnCount(3);
    m_grid->setHeaderLabels({tr("Name"), tr("Display Name"), tr("E-Mail Address")});
    m_grid->setRootIsDecorated(false);
    m_grid->setUniformRowHeights(true);
    m_grid->setAlternatingRowColors(true);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->header()->resizeSection(0, 160);
    m_grid->header()->resizeSection(1, 190);
    m_grid->header()->setStretchLastSection(true);

    auto* top = new QGridLayout;
    top->addWidget(sourceLabel, 0, 0);
    top->addWidget(m_sources, 0, 1);
    top->addWidget(searchLabel, 0, 2);
    top->addWidget(m_searchEdit, 0, 3);
    top->setColumnStretch(1, 1);
    top->setColumnStretch(3, 1);

    auto* fields = new QGridLayout;
    // Each row carries the address of the member that receives its edit; the loop must have set
    // all three before WriteControls uses them.
    const struct
    {
        const char* text;
        const char* buttonName;
        const char* editName;
        int fieldId;
        QLineEdit** edit;
    } rows[] = {{"To", "toButton", "toEdit", ID_TO_FIELD, &m_toEdit},
                {"Cc", "ccButton", "ccEdit", ID_CC_FIELD, &m_ccEdit},
                {"Bcc", "bccButton", "bccEdit", ID_BCC_FIELD, &m_bccEdit}};
    int row = 0;
    for (const auto& r : rows) {
        auto* button = new QPushButton(tr(r.text), this);
        button->setObjectName(QLatin1String(r.buttonName));
        // Push buttons in a dialog are auto-default, and a focused one would take Enter away from
        // OK.
        button->setAutoDefault(false);
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QLatin1String(r.editName));
        edit->installEventFilter(this);
        *r.edit = edit;
        // Copied by value because the click comes long after this local table is gone.
        const int fieldId = r.fieldId;
        connect(button, &QPushButton::clicked, this, [this, fieldId]() { AddSelectedEntry(fieldId); });
        fields->addWidget(button, row, 0);
        fields->addWidget(edit, row, 1);
        ++row;
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("okButton"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_grid, 1);
    layout->addLayout(fields);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &CMailAddressBookDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CMailAddressBookDialog::reject);
    // The target is read at the time of the double-click: after a click on the Cc button, a
    // double-click in the grid also adds to Cc.
    connect(m_grid, &QTreeWidget::itemDoubleClicked, this, [this]() { AddSelectedEntry(m_targetField); });

    // This has to come first: ReloadEntries starts by reading the edits, and while they are still
    // empty that would wipe the lines passed in.
    WriteControls();
    FillSources();
    ReloadEntries();
    // Connected after the first fill, so that opening the dialog loads the entries once.
    connect(m_searchEdit, &QLineEdit::textChanged, this, [this]() { ReloadEntries(); });
    connect(m_sources, &QComboBox::currentIndexChanged, this, [this]() { ReloadEntries(); });
    resize(900, 580);
}

QLineEdit* CMailAddressBookDialog::FieldEdit(int id) const
{
    return id == ID_CC_FIELD ? m_ccEdit : id == ID_BCC_FIELD ? m_bccEdit : m_toEdit;
}

void CMailAddressBookDialog::ReadControls()
{
    m_to = CString(m_toEdit->text());
    m_cc = CString(m_ccEdit->text());
    m_bcc = CString(m_bccEdit->text());
    m_search = CString(m_searchEdit->text());
}

void CMailAddressBookDialog::WriteControls()
{
    m_toEdit->setText(m_to.q());
    m_ccEdit->setText(m_cc.q());
    m_bccEdit->setText(m_bcc.q());
    // Setting even the same text would move the cursor to the end and drop the undo history, so an
    // unchanged search is left alone.
    if (m_searchEdit->text() != m_search.q())
        m_searchEdit->setText(m_search.q());
}

void CMailAddressBookDialog::FillSources()
{
    // Clearing and refilling moves the current index; blocked signals keep that from reloading the
    // grid halfway through.
    const QSignalBlocker blocker(m_sources);
    m_sources->clear();
    m_sources->addItem(tr("All e-mail accounts"), kRecipientSourceAllAccounts);
    m_sources->addItem(tr("Tavmora Address Book"), kRecipientSourceAddressBook);
    std::vector<MailAccount> accounts;
    CString error;
    // If the accounts cannot be loaded, the two fixed sources remain and the dialog stays usable.
    if (LoadMailAccounts(accounts, error)) {
        for (const MailAccount& account : accounts)
            m_sources->addItem(FormatRecipientSourceLabel(account).q(), account.id);
    }
    // With accounts 4, 7 and 9 listed after the two fixed sources, m_accountId 7 selects index 3.
    // An id of 0 or one not in the list gives -1 and falls back to index 0, all accounts.
    const int index = m_accountId != 0 ? m_sources->findData(m_accountId) : -1;
    m_sources->setCurrentIndex(index >= 0 ? index : 0);
    m_source = m_sources->currentData().toInt();
}

void CMailAddressBookDialog::ReloadEntries()
{
    ReadControls();
    // Deletes the old rows, so the selection is lost and no item pointer may be kept across a
    // reload.
    m_grid->clear();
    m_source = m_sources->currentIndex() >= 0 ? m_sources->currentData().toInt() : 0;
    std::vector<MailContact> entries;
    CString error;
    QList<QTreeWidgetItem*> items;
    if (LoadRecipientEntries(m_source, m_search, entries, error)) {
        for (const MailContact& entry : entries)
            items << new QTreeWidgetItem(QStringList{entry.name.q(), entry.displayName.q(), entry.emailAddress.q()});
        // Both message rows leave the address column empty, which is how AddSelectedEntry tells
        // them from contacts; the error text therefore belongs in column 1, not 2.
        if (items.isEmpty())
            items << new QTreeWidgetItem(QStringList{tr("No contacts found"), QString(), QString()});
    } else {
        items << new QTreeWidgetItem(QStringList{tr("Unable to load address book"), error.q(), QString()});
    }
    m_grid->addTopLevelItems(items);
}

void CMailAddressBookDialog::AddSelectedEntry(int targetFieldId)
{
    QTreeWidgetItem* item = m_grid->currentItem();
    const CString address = item ? CString(item->text(2).trimmed()) : CString(L"");
    // A row can be current without being selected, so both are checked. A missing item has an
    // empty address and ends here too.
    if (!item || !item->isSelected() || address.Find(L'@') < 0) {
        PromptRequest request;
        request.caption = CString(kApplicationTitle);
        request.text = CString(L"Select an address book entry first.");
        request.owner = this;
        ShowPrompt(request);
        return;
    }
    const CString entry = FormatRecipientEntry(CString(item->text(1)), address);
    // Picks up what was typed since the last read; without it WriteControls would put the older
    // text back over it.
    ReadControls();
    const int target = NormalizedTarget(targetFieldId);
    // The conditional yields the chosen member itself rather than a copy, so the entry lands in
    // that line.
    AppendRecipient(target == ID_CC_FIELD ? m_cc : target == ID_BCC_FIELD ? m_bcc : m_to, entry);
    m_targetField = target;
    WriteControls();
}

// Remembers the address field that last had the focus. Moving on to the grid or the search leaves
// it set, which lets a double-click there find its target. The event is passed on, so the edit
// still handles its focus normally.
bool CMailAddressBookDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusIn) {
        if (watched == m_toEdit)
            m_targetField = ID_TO_FIELD;
        else if (watched == m_ccEdit)
            m_targetField = ID_CC_FIELD;
        else if (watched == m_bccEdit)
            m_targetField = ID_BCC_FIELD;
    }
    return QDialog::eventFilter(watched, event);
}

void CMailAddressBookDialog::accept()
{
    // Typing does not update the strings, so they are read and trimmed before the base class ends
    // the dialog and the caller collects them.
    ReadControls();
    m_to.Trim();
    m_cc.Trim();
    m_bcc.Trim();
    QDialog::accept();
}

bool PickMailRecipients(QWidget* parent, int accountId, int targetFieldId, CString& to, CString& cc, CString& bcc)
{
    CMailAddressBookDialog dialog(to, cc, bcc, accountId, parent, targetFieldId);
    // On cancel the caller's three strings keep their old values, whatever was edited in the
    // dialog.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    to = dialog.GetTo();
    cc = dialog.GetCc();
    bcc = dialog.GetBcc();
    return true;
}
