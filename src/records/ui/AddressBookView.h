#pragma once

#include "core/ui/OrganizerView.h"
#include "platform/ui/CommandRouting.h"
#include "records/AddressBookStore.h"

#include <functional>

class CRecordGrid;
class QPushButton;

// The Address Book view: the contacts of the address book store under four
// buttons (Add, Delete, Import vCard, Export vCard). A contact is added or
// edited in the business-card dialog, which the program hands the view; the
// list is read again every time the view shows.
class CAddressBookView final : public COrganizerView, public ICommandTarget
{
    Q_OBJECT

public:
    // Runs the business-card dialog for the contact (0: none selected) in
    // address-book mode, modal over the parent; true when it ended with OK.
    using ContactDialog = std::function<bool(QWidget* parent, int contactId)>;
    static void SetContactDialog(ContactDialog dialog);

    CAddressBookView(CTavmoraOrganizerDoc* document, QWidget* parent = nullptr);

    const CCommandMap& GetCommandMap() const override { return m_commands; }
    void OnInitialUpdate() override;

    // Refills the list from the store.
    void Reload();
    // The id of the selected contact; 0 for none or a row that is no contact.
    int GetSelectedContactId() const;
    void OpenContactDialog(int contactId);
    void DeleteSelectedContact();
    void ImportVCard();
    void ExportVCard();

    CRecordGrid* Grid() const { return m_grid; }

    // The file name proposed for a contact's vCard.
    static CString ExportFileName(const ContactRecord& contact);
    // The Name column of a contact.
    static CString ContactDisplayName(const ContactRecord& contact);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPushButton* AddButton(const QString& text, const char* name, int x, int width);
    void LayoutControls();

    CCommandMap m_commands;
    CRecordGrid* m_grid = nullptr;
    std::vector<QPushButton*> m_buttons;
};
