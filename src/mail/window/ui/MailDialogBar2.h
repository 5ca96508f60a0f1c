#pragma once

#include "core/ui/EditDialogBar.h"
#include "mail/backend/MailAccount.h"
#include "platform/CString.h"
#include "platform/ui/WindowMessages.h"

#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// Posted to the compose bar by the worker that reads the recipient
// suggestions; the record is a RecipientSuggestionsResult.
constexpr int UM_RECIPIENT_SUGGESTIONS = WM_APP + 0x145;

// The header bar of a compose window: the Send button, the From account
// list, To, Cc and Bcc with address completion, and the Subject.
class CMailDialogBar2 : public CEditDialogBar
{
    Q_OBJECT

public:
    explicit CMailDialogBar2(QWidget* parent = nullptr);
    ~CMailDialogBar2() override;

    // Reloads the accounts and chooses the given one, else the default, else
    // the first; without accounts the From text is the error and the id 0.
    void SelectFromAccount(int accountId);
    // The chosen From account; false with a sentence when there is none.
    bool GetSelectedFromAccount(MailAccount& out, CString& error) const;
    int GetFromAccountId() const { return m_fromAccountId; }

    // Starts reading the suggestions of the From account on a worker; the
    // three recipient lists get them when they arrive.
    void FillRecipientSuggestions();
    const std::vector<CString>& Suggestions() const { return m_suggestions; }
    bool SuggestionsLoaded() const { return m_suggestionsLoaded; }
    // Completes the field's text at its caret (runs on every edit).
    void CompleteRecipient(QComboBox* combo);

    // The fields' widgets (null until the bar is made).
    QComboBox* ToCombo() const { return m_toCombo; }
    QComboBox* CcCombo() const { return m_ccCombo; }
    QComboBox* BccCombo() const { return m_bccCombo; }
    QLineEdit* SubjectEdit() const { return m_subjectEdit; }
    QComboBox* FromCombo() const { return m_fromCombo; }
    QLabel* FromLabel() const { return m_fromLabel; }
    QPushButton* BccButton() const { return m_bccButton; }

    // Field texts: the members are exchanged with the widgets.
    void UpdateData(bool saveAndValidate);

    CString m_to;
    CString m_cc;
    CString m_bcc;
    CString m_subject;
    CString m_fromText;
    std::vector<MailAccount> m_accounts;
    int m_fromAccountId = 0;

Q_SIGNALS:
    void SuggestionsReady();
    // The user changed a field (the window's dirty flag follows it).
    void FieldEdited();

protected:
    bool CreateControls(QWidget* form) override;
    bool OnInitBar() override;
    bool event(QEvent* e) override;

private:
    void FillFromList();
    void OnFromChanged(int index);

    QPushButton* m_sendButton = nullptr;
    QComboBox* m_fromCombo = nullptr;
    QLabel* m_fromLabel = nullptr;
    QComboBox* m_toCombo = nullptr;
    QComboBox* m_ccCombo = nullptr;
    QComboBox* m_bccCombo = nullptr;
    QPushButton* m_bccButton = nullptr;
    QLineEdit* m_subjectEdit = nullptr;
    std::vector<CString> m_suggestions;
    bool m_suggestionsLoaded = false;
    int m_suggestionRequest = 0;
    bool m_completing = false;
    bool m_fillingFrom = false;
    CWindowMessageMap m_messages;
};
