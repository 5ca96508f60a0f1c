#pragma once

#include "platform/CString.h"

#include <QtWidgets/QDialog>

class QComboBox;
class QLineEdit;
class QTreeWidget;

// The compose window's address book: known addresses from the mail of all
// accounts, of one account or from the address book, filtered by a search
// text, added to the To, Cc and Bcc fields.
class CMailAddressBookDialog : public QDialog
{
    Q_OBJECT

public:
    // The fields' ids; double-clicked entries go to the target field.
    static constexpr int ID_TO_FIELD = 1232;
    static constexpr int ID_CC_FIELD = 1234;
    static constexpr int ID_BCC_FIELD = 1236;

    CMailAddressBookDialog(const CString& to, const CString& cc, const CString& bcc, int accountId, QWidget* parent,
                           int targetFieldId);

    void FillSources();
    void ReloadEntries();
    void AddSelectedEntry(int targetFieldId);

    CString GetTo() const { return m_to; }
    CString GetCc() const { return m_cc; }
    CString GetBcc() const { return m_bcc; }
    int GetTargetField() const { return m_targetField; }
    int GetSource() const { return m_source; }

    QTreeWidget* Grid() const { return m_grid; }

public Q_SLOTS:
    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ReadControls();
    void WriteControls();
    QLineEdit* FieldEdit(int id) const;

    CString m_to;
    CString m_cc;
    CString m_bcc;
    CString m_search;
    int m_accountId = 0;
    int m_source = 0;
    int m_targetField = ID_TO_FIELD;

    QComboBox* m_sources = nullptr;
    QLineEdit* m_searchEdit = nullptr;
    QTreeWidget* m_grid = nullptr;
    QLineEdit* m_toEdit = nullptr;
    QLineEdit* m_ccEdit = nullptr;
    QLineEdit* m_bccEdit = nullptr;
};

// Runs the picker with the three fields; on OK they receive the dialog's.
bool PickMailRecipients(QWidget* parent, int accountId, int targetFieldId, CString& to, CString& cc, CString& bcc);
