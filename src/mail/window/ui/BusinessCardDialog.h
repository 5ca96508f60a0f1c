#pragma once

#include "mail/window/BusinessCardStore.h"
#include "platform/CString.h"
#include "records/AddressBookStore.h"

#include <QtWidgets/QDialog>

#include <map>
#include <vector>

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;

// The business cards of the compose window's Business Card command, or, in
// contact mode, the address book's contacts: a list, the eight fields and
// (for cards) the default flag. OK saves the form and returns the chosen
// card as HTML, text and a vCard with its file name.
class CMailBusinessCardDialog : public QDialog
{
    Q_OBJECT

public:
    CMailBusinessCardDialog(QWidget* parent, int initialId, bool contactMode);

    void ReloadCards();
    void FillList(int selectId);
    void ShowCard(int listIndex);
    void ClearForm();
    bool SaveCurrentCard();
    void DeleteCurrentCard();

    int GetCurrentId() const { return m_currentId; }
    CString GetCardHtml() const { return m_resultHtml; }
    CString GetCardText() const { return m_resultText; }
    CString GetVCardText() const { return m_resultVCard; }
    CString GetVCardFileName() const { return m_resultFileName; }

public Q_SLOTS:
    void accept() override;

private:
    BusinessCard ReadForm() const;
    void SetResults(const BusinessCard& card);

    std::vector<BusinessCard> m_cards;
    // Contact mode: the contacts as loaded, so a save keeps what the form
    // does not show (the notes).
    std::map<int, ContactRecord> m_contacts;
    int m_currentId = 0;
    int m_initialId = 0;
    bool m_contactMode = false;
    bool m_updating = false;
    CString m_resultHtml;
    CString m_resultText;
    CString m_resultVCard;
    CString m_resultFileName;

    QListWidget* m_list = nullptr;
    QLineEdit* m_edits[7] = {};
    QPlainTextEdit* m_address = nullptr;
    QCheckBox* m_default = nullptr;
};

// Runs the dialog (cards, none chosen at first) over the window and writes
// the chosen card's vCard file; path receives it for attaching as
// "text/vcard". Messages are shown here; false when cancelled or failed.
bool ChooseBusinessCardAttachment(QWidget* parent, CString& path);
