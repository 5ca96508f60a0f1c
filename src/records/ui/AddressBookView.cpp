#include "records/ui/AddressBookView.h"

#include "platform/Chooser.h"
#include "records/VCard.h"
#include "records/ui/RecordDialogSupport.h"
#include "records/ui/RecordGrid.h"
#include "records/ui/RecordsCommandIds.h"

#include <QtCore/QEvent>
#include <QtCore/QFileInfo>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeView>

namespace {

const wchar_t* const kVCardFilter = L"vCard Files (*.vcf);;All Files (*)";

CAddressBookView::ContactDialog& AddressBookContactDialog()
{
    static CAddressBookView::ContactDialog dialog;
    return dialog;
}

RecordGridRow AddressBookTextRow(const QString& name, const QString& company = QString())
{
    RecordGridRow row;
    row.cells = {name, company, QString(), QString(), QString(), QString()};
    return row;
}

} // namespace

void CAddressBookView::SetContactDialog(ContactDialog dialog)
{
    AddressBookContactDialog() = std::move(dialog);
}

CAddressBookView::CAddressBookView(CTavmoraOrganizerDoc* document, QWidget* parent)
    : COrganizerView(kViewModeAddressBook, document, parent)
{
    setObjectName(QStringLiteral("AddressBookView"));
    AddButton(tr("Add"), "AddressBookAdd", 8, 58);
    AddButton(tr("Delete"), "AddressBookDelete", 72, 64);
    AddButton(tr("Import vCard"), "AddressBookImport", 142, 92);
    AddButton(tr("Export vCard"), "AddressBookExport", 240, 92);
    connect(m_buttons[0], &QPushButton::clicked, this, [this]() { OpenContactDialog(0); });
    connect(m_buttons[1], &QPushButton::clicked, this, [this]() { DeleteSelectedContact(); });
    connect(m_buttons[2], &QPushButton::clicked, this, [this]() { ImportVCard(); });
    connect(m_buttons[3], &QPushButton::clicked, this, [this]() { ExportVCard(); });

    m_grid = new CRecordGrid({{QStringLiteral("Name"), 220},
                              {QStringLiteral("Company"), 180},
                              {QStringLiteral("Title"), 160},
                              {QStringLiteral("E-Mail Address"), 240},
                              {QStringLiteral("Phone"), 130},
                              {QStringLiteral("Source"), 110}},
                             this);
    m_grid->setObjectName(QStringLiteral("AddressBookList"));
    m_grid->SetGroupByBoxVisible(false);
    // A double click anywhere in the list, on a row or below them, opens
    // the selected contact (none when nothing is selected).
    m_grid->View()->viewport()->installEventFilter(this);

    m_commands.On(ID_ADDRESSBOOK_NEW_CONTACT, [this]() { OpenContactDialog(0); });
    m_grid->AddChooserCommands(m_commands);
    LayoutControls();
}

QPushButton* CAddressBookView::AddButton(const QString& text, const char* name, int x, int width)
{
    auto* button = new QPushButton(text, this);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(x, 8, std::max(width, button->sizeHint().width()), 24);
    m_buttons.push_back(button);
    return button;
}

void CAddressBookView::LayoutControls()
{
    // Buttons keep their places (wider where the font needs it); the list
    // fills the rest.
    int x = 8;
    for (QPushButton* button : m_buttons) {
        button->move(x, 8);
        x += button->width() + 6;
    }
    m_grid->setGeometry(8, 48, std::max(100, width() - 16), std::max(80, height() - 56));
}

bool CAddressBookView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_grid->View()->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        OpenContactDialog(GetSelectedContactId());
        return true;
    }
    return COrganizerView::eventFilter(watched, event);
}

void CAddressBookView::resizeEvent(QResizeEvent* event)
{
    COrganizerView::resizeEvent(event);
    LayoutControls();
}

void CAddressBookView::OnInitialUpdate()
{
    Reload();
}

void CAddressBookView::showEvent(QShowEvent* event)
{
    COrganizerView::showEvent(event);
    Reload();
}

CString CAddressBookView::ContactDisplayName(const ContactRecord& contact)
{
    QString name = contact.display_name.q().trimmed();
    if (name.isEmpty())
        name = contact.full_name.q().trimmed();
    if (name.isEmpty())
        name = contact.email.q();
    return CString(name);
}

void CAddressBookView::Reload()
{
    std::vector<ContactRecord> contacts;
    CString error;
    std::vector<RecordGridRow> rows;
    if (!LoadContacts(contacts, error)) {
        rows.push_back(AddressBookTextRow(QStringLiteral("Unable to load address book"), error.q()));
    } else if (contacts.empty()) {
        rows.push_back(AddressBookTextRow(QStringLiteral("No contacts found")));
    } else {
        rows.reserve(contacts.size());
        for (const ContactRecord& contact : contacts) {
            RecordGridRow row;
            row.id = contact.id;
            row.cells = {ContactDisplayName(contact).q(),
                         contact.company.q(),
                         contact.title.q(),
                         contact.email.q(),
                         contact.phone.q(),
                         QStringLiteral("Address Book")};
            rows.push_back(std::move(row));
        }
    }
    m_grid->SetRows(std::move(rows));
    LayoutControls();
}

int CAddressBookView::GetSelectedContactId() const
{
    return m_grid->SelectedIsGroup() ? 0 : m_grid->SelectedId();
}

void CAddressBookView::OpenContactDialog(int contactId)
{
    const ContactDialog& dialog = AddressBookContactDialog();
    if (dialog && dialog(this, contactId))
        Reload();
}

void CAddressBookView::DeleteSelectedContact()
{
    const int id = GetSelectedContactId();
    if (id <= 0) {
        ShowRecordMessage(this, CString(L"Select a saved contact to delete."));
        return;
    }
    if (ShowRecordMessage(this, CString(L"Delete this contact from the address book?"), PromptIcon::Question,
                          PromptButtons::YesNo, PromptResult::No)
        != PromptResult::Yes)
        return;
    CString error;
    if (DeleteContact(id, error))
        Reload();
    else
        ShowRecordMessage(this, error);
}

void CAddressBookView::ImportVCard()
{
    FileChoiceRequest request;
    request.kind = FileChoiceKind::OpenFile;
    request.filter = CString(kVCardFilter);
    request.owner = this;
    const CString path = ChooseFile(request);
    if (path.IsEmpty())
        return;
    ContactRecord contact;
    CString error;
    if (ImportVCardFile(path, contact, error))
        Reload();
    else
        ShowRecordMessage(this, error);
}

CString CAddressBookView::ExportFileName(const ContactRecord& contact)
{
    QString name = contact.display_name.q().isEmpty() ? contact.full_name.q() : contact.display_name.q();
    name = name.trimmed();
    if (name.isEmpty())
        name = QStringLiteral("contact");
    for (QChar c : QStringLiteral("\\/:*?\"<>|"))
        name.replace(c, QLatin1Char('_'));
    return CString(name + QStringLiteral(".vcf"));
}

void CAddressBookView::ExportVCard()
{
    const int id = GetSelectedContactId();
    ContactRecord contact;
    bool found = false;
    if (id > 0) {
        std::vector<ContactRecord> contacts;
        CString error;
        if (!LoadContacts(contacts, error))
            ShowRecordMessage(this, error);
        for (const ContactRecord& stored : contacts)
            if (stored.id == id) {
                contact = stored;
                found = true;
                break;
            }
    }
    if (!found) {
        ShowRecordMessage(this, CString(L"Select a saved contact to export."));
        return;
    }
    FileChoiceRequest request;
    request.kind = FileChoiceKind::SaveFile;
    request.fileName = ExportFileName(contact);
    request.filter = CString(kVCardFilter);
    request.confirmOverwrite = true;
    request.owner = this;
    CString path = ChooseFile(request);
    if (path.IsEmpty())
        return;
    // The default extension when the chosen name has none.
    if (QFileInfo(path.q()).suffix().isEmpty())
        path += L".vcf";
    CString error;
    if (!ExportVCardFile(contact, path, error))
        ShowRecordMessage(this, error);
}
