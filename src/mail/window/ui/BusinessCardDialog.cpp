/*
 * Lets the user pick, edit, create and delete business cards or address book contacts in one form,
 * and turns the accepted one into HTML, text and a vCard. Both kinds pass through the form as
 * BusinessCard; contacts are converted on loading and merged back into their full record on
 * saving. The rows in m_cards are what the list shows, and m_currentId ties the form to one of
 * them, with 0 for a new entry. After a change in the store, ReloadCards must run before FillList,
 * which reads m_cards. Accepting saves the form first and falls back to the current list row when
 * that gave no vCard.
 */
#include "mail/window/ui/BusinessCardDialog.h"

#include "mail/window/BusinessCardFormat.h"
#include "mail/window/ui/DefaultListDialog.h"
#include "platform/Prompter.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace {

struct FieldRow
{
    const char* label;
    const char* objectName;
};

// The seven one-line fields in form order; the address follows them.
const FieldRow kFields[] = {
    {"Display name:", "displayNameEdit"}, {"Full name:", "fullNameEdit"}, {"Title:", "titleEdit"},
    {"Company:", "companyEdit"},          {"E-mail:", "emailEdit"},       {"Phone:", "phoneEdit"},
    {"Website:", "websiteEdit"}};

// The contact's notes travel in the html field, which is why SetResults builds fresh HTML in
// contact mode instead of using that field. The default flag is left at its initial value, as
// contacts have none here.
BusinessCard CardOfContact(const ContactRecord& contact)
{
    BusinessCard card;
    card.id = contact.id;
    card.displayName = contact.display_name;
    card.fullName = contact.full_name;
    card.title = contact.title;
    card.company = contact.company;
    card.email = contact.email;
    card.phone = contact.phone;
    card.website = contact.website;
    card.address = contact.address;
    card.html = contact.notes;
    return card;
}

} // namespace

CMailBusinessCardDialog::CMailBusinessCardDialog(QWidget* parent, int initialId, bool contactMode)
    : QDialog(parent), m_initialId(initialId), m_contactMode(contactMode)
{
    setObjectName(QStringLiteral("mailBusinessCardDialog"));
    setWindowTitle(contactMode ? tr("Address Book Contact") : tr("Business Cards"));

    const DefaultListColumn column = BuildDefaultListColumn(this, contactMode ? tr("Contacts:") : tr("Business cards:"),
                                                            QStringLiteral("cardList"), 210);
    m_list = column.list;

    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignLeft);
    int index = 0;
    for (const FieldRow& row : kFields) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QLatin1String(row.objectName));
        form->addRow(tr(row.label), edit);
        // The position in kFields becomes the index in m_edits. ShowCard and ReadForm list the
        // card's members in this same order, so a new or moved field has to change in all three
        // places and in the array size of 7.
        m_edits[index++] = edit;
    }
    m_address = new QPlainTextEdit(this);
    m_address->setObjectName(QStringLiteral("addressEdit"));
    m_address->setTabChangesFocus(true);
    m_address->setFixedHeight(m_edits[0]->sizeHint().height() * 3);
    form->addRow(tr("Address:"), m_address);
    m_default = new QCheckBox(tr("Default"), this);
    m_default->setObjectName(QStringLiteral("defaultCheck"));
    form->addRow(QString(), m_default);
    // The box is hidden rather than left out in contact mode, so ShowCard and ClearForm can set it
    // without asking for the mode.
    m_default->setVisible(!contactMode);

    QDialogButtonBox* buttons = BuildOkCancelButtons(this);

    auto* right = new QVBoxLayout;
    right->addLayout(form);
    right->addStretch(1);
    right->addWidget(buttons);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(column.layout);
    layout->addSpacing(12);
    layout->addLayout(right, 1);

    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        // While FillList rebuilds the list, row changes are ignored; it shows the final row
        // itself.
        if (!m_updating)
            ShowCard(row);
    });
    connect(column.newButton, &QPushButton::clicked, this, [this]() { ClearForm(); });
    connect(column.deleteButton, &QPushButton::clicked, this, [this]() { DeleteCurrentCard(); });

    ReloadCards();
    FillList(m_initialId);
    PlaceOverParent(this, parent, QSize(680, 430));
}

// Rows are replaced after a successful load, so a failed one shows its message and leaves the
// earlier rows in place. The list widget is not touched here.
void CMailBusinessCardDialog::ReloadCards()
{
    CString error;
    if (m_contactMode) {
        std::vector<ContactRecord> contacts;
        if (!LoadContacts(contacts, error, CString(L""))) {
            ShowPlainBox(this, error);
            return;
        }
        m_cards.clear();
        m_contacts.clear();
        for (const ContactRecord& contact : contacts) {
            m_cards.push_back(CardOfContact(contact));
            // The whole record is kept by id for SaveCurrentCard, since the BusinessCard made from
            // it carries just part of it.
            m_contacts[contact.id] = contact;
        }
        return;
    }
    std::vector<BusinessCard> cards;
    if (!LoadBusinessCards(cards, error)) {
        ShowPlainBox(this, error);
        return;
    }
    m_cards = std::move(cards);
}

void CMailBusinessCardDialog::FillList(int selectId)
{
    m_updating = true;
    const int selectRow =
        FillDefaultList(*m_list, m_cards, selectId, [](const BusinessCard& card) { return card.displayName; });
    m_updating = false;
    // Called directly because the signal was held back above. A negative row means there is
    // nothing to select, and the form starts a new entry.
    if (selectRow >= 0)
        ShowCard(selectRow);
    else
        ClearForm();
}

void CMailBusinessCardDialog::ShowCard(int listIndex)
{
    // The list row is resolved to a card through the id it carries, not by its position in
    // m_cards. A row without a matching card clears the form.
    const BusinessCard* card = FindStoredRow(m_cards, ListRowId(*m_list, listIndex));
    if (!card) {
        ClearForm();
        return;
    }
    m_currentId = card->id;
    const CString* values[] = {&card->displayName, &card->fullName, &card->title,  &card->company,
                               &card->email,       &card->phone,    &card->website};
    for (int i = 0; i < 7; ++i)
        m_edits[i]->setText(values[i]->q());
    m_address->setPlainText(card->address.q());
    m_default->setChecked(card->isDefault);
}

void CMailBusinessCardDialog::ClearForm()
{
    // With id 0 the next save creates an entry instead of overwriting the one shown before.
    m_currentId = 0;
    for (QLineEdit* edit : m_edits)
        edit->clear();
    m_address->clear();
    // The first card of an empty store is offered as the default.
    m_default->setChecked(m_cards.empty());
}

BusinessCard CMailBusinessCardDialog::ReadForm() const
{
    BusinessCard card;
    card.id = m_currentId;
    CString* values[] = {&card.displayName, &card.fullName, &card.title,  &card.company,
                         &card.email,       &card.phone,    &card.website};
    for (int i = 0; i < 7; ++i)
        *values[i] = CString(m_edits[i]->text().trimmed());
    // The address keeps its lines apart with CR LF, as the stores do.
    QString address = m_address->toPlainText().trimmed();
    // Going through LF first keeps existing pairs intact: "a\r\nb" becomes "a\nb" and then
    // "a\r\nb" again, where replacing LF alone would give "a\r\r\nb".
    address.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    address.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    card.address = CString(address);
    // The full name stands in for a missing display name, so the name check in SaveCurrentCard
    // fails only when both are blank.
    if (card.displayName.IsEmpty())
        card.displayName = card.fullName;
    card.isDefault = !m_contactMode && m_default->isChecked();
    // Built last, because the HTML is made from the fields filled in above.
    card.html = BuildBusinessCardHtml(card);
    return card;
}

void CMailBusinessCardDialog::SetResults(const BusinessCard& card)
{
    // The condition groups as (empty HTML or contact mode): then the HTML is built from the
    // fields, otherwise the card's own HTML is used.
    m_resultHtml = card.html.IsEmpty() || m_contactMode ? BuildBusinessCardHtml(card) : card.html;
    m_resultText = BuildBusinessCardText(card);
    m_resultVCard = BuildBusinessCardVCard(card);
    m_resultFileName = MakeBusinessCardFileName(card.displayName);
}

// Returns false when the dialog must stay open: a stored entry has lost both names, or the store
// reported an error. A new entry without either name counts as nothing to save and gives true,
// with the results left unchanged.
bool CMailBusinessCardDialog::SaveCurrentCard()
{
    BusinessCard card = ReadForm();
    if (card.displayName.IsEmpty() && m_currentId <= 0)
        return true;
    if (card.displayName.IsEmpty()) {
        ShowPlainBox(this, m_contactMode ? CString(L"Enter a display name or full name for the contact.")
                                         : CString(L"Enter a display name or full name for the business card."));
        m_edits[0]->setFocus();
        return false;
    }
    CString error;
    if (m_contactMode) {
        // The contact keeps its notes and whatever else the form does not
        // show; only the eight fields change.
        ContactRecord contact;
        const auto known = m_contacts.find(card.id);
        if (card.id > 0 && known != m_contacts.end())
            contact = known->second;
        // Set even after copying a known record, so that a new contact goes to the store with id
        // 0.
        contact.id = card.id;
        contact.display_name = card.displayName;
        contact.full_name = card.fullName;
        contact.title = card.title;
        contact.company = card.company;
        contact.email = card.email;
        contact.phone = card.phone;
        contact.website = card.website;
        contact.address = card.address;
        if (!SaveContact(contact, error)) {
            ShowPlainBox(this, error);
            return false;
        }
        // Carries the contact's id after the save back to the card, so a further save addresses
        // the same record.
        card.id = contact.id;
    } else if (!SaveBusinessCard(card, error)) {
        ShowPlainBox(this, error);
        return false;
    }
    m_currentId = card.id;
    SetResults(card);
    ReloadCards();
    return true;
}

void CMailBusinessCardDialog::accept()
{
    if (!SaveCurrentCard())
        return;
    // No vCard means the form held nothing to save, so the list's current row supplies the
    // results. Without such a row the dialog still closes as accepted with empty results, which
    // ChooseBusinessCardAttachment checks for.
    if (m_resultVCard.IsEmpty()) {
        if (const BusinessCard* card = FindStoredRow(m_cards, ListRowId(*m_list, m_list->currentRow())))
            SetResults(*card);
    }
    QDialog::accept();
}

void CMailBusinessCardDialog::DeleteCurrentCard()
{
    // An entry that was never stored has nothing to delete or ask about; its form is just emptied.
    if (m_currentId <= 0) {
        ClearForm();
        return;
    }
    // Reads m_currentId when it runs, so the id must stay in place until DeleteAfterAsking
    // returns.
    const auto remove = [this](CString& error) {
        return m_contactMode ? DeleteContact(m_currentId, error) : DeleteBusinessCard(m_currentId, error);
    };
    if (!DeleteAfterAsking(
            this, m_contactMode ? CString(L"Delete this contact?") : CString(L"Delete this business card?"), remove))
        return;
    ReloadCards();
    FillList(0);
}

bool ChooseBusinessCardAttachment(QWidget* parent, CString& path)
{
    CMailBusinessCardDialog dialog(parent, 0, false);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    CString vcard = dialog.GetVCardText();
    // A copy is trimmed for the test, leaving the text that is written to the file as it was
    // built.
    if (CString(vcard).Trim().IsEmpty()) {
        ShowPlainBox(parent, CString(L"Select or create a business card first."));
        return false;
    }
    CString error;
    if (!WriteBusinessCardAttachment(vcard, dialog.GetVCardFileName(), path, error)) {
        ShowPlainBox(parent, error);
        return false;
    }
    return true;
}
