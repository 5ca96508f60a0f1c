#pragma once

#include "mail/accounts/MailAccountValidation.h"
#include "mail/accounts/MailProviderPresets.h"
#include "mail/accounts/MailSettingsDiscovery.h"
#include "mail/backend/MailServices.h"

#include <QtWidgets/QDialog>

#include <functional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// What the account pages reach outside themselves. The program uses the
// defaults; tests point them at their own servers and browser.
struct MailAccountUiServices
{
    // Servers, token renewal and the browser of a sign-in.
    MailServices mail;
    MailDiscoveryOptions discovery;
    // Rebuilds the main window's mail folder tree after a change; empty:
    // nothing to refresh (no main window).
    std::function<void()> refreshMailFolders;
};

// "Add E-mail Account": which kind of account to create.
class CMailAccountWizardDialog : public QDialog
{
    Q_OBJECT

public:
    explicit CMailAccountWizardDialog(QWidget* parent = nullptr);
    MailProviderKind Kind() const { return m_kind; }
    void accept() override;

private:
    QRadioButton* m_regular = nullptr;
    QRadioButton* m_gmail = nullptr;
    QRadioButton* m_microsoft = nullptr;
    MailProviderKind m_kind = kMailProviderRegular;
};

// "E-mail Account": edits one account. The record belongs to the caller and
// is written only when OK finds the fields complete.
class CMailAccountDialog : public QDialog
{
    Q_OBJECT

public:
    CMailAccountDialog(MailAccount* account, const MailAccountUiServices& services, QWidget* parent = nullptr);

    MailProviderKind Kind() const { return m_kind; }
    MailAccountForm ReadForm() const;
    // The last report of Test (for the caller's and tests' eyes).
    const CString& LastTestReport() const { return m_lastTestReport; }

    void accept() override;

private:
    void BuildControls();
    void FillControls();
    void ApplyPasswordMasking();
    void ApplySmtpCredentialStates();
    void ApplyLayout();
    void UpdateSignInCaption();
    void OnProtocolChanged();
    void OnDetect();
    void OnSignIn();
    void OnTest();
    void ApplyPresetToDialog(MailProviderKind kind);
    // Stores the fields into the account; with validation first checks them
    // and then exchanges a pasted sign-in code, so no code is spent on a
    // form that cannot be saved.
    bool StoreFields(MailAccount& account, bool validate);
    bool ExchangePastedCode(MailAccount& account);
    void Message(const CString& text, int icon);

    MailAccount* m_account;
    MailAccountUiServices m_services;
    MailProviderKind m_kind = kMailProviderRegular;
    CString m_lastTestReport;

    QLineEdit* m_displayName = nullptr;
    QCheckBox* m_default = nullptr;
    QLineEdit* m_email = nullptr;
    QLineEdit* m_userName = nullptr;
    QLabel* m_passwordLabel = nullptr;
    QLineEdit* m_password = nullptr;
    QCheckBox* m_show = nullptr;
    QGroupBox* m_incomingGroup = nullptr;
    QComboBox* m_protocol = nullptr;
    QLineEdit* m_incomingServer = nullptr;
    QLineEdit* m_incomingPort = nullptr;
    QCheckBox* m_incomingSsl = nullptr;
    QCheckBox* m_incomingStartTls = nullptr;
    QGroupBox* m_outgoingGroup = nullptr;
    QLineEdit* m_outgoingServer = nullptr;
    QLineEdit* m_outgoingPort = nullptr;
    QCheckBox* m_outgoingSsl = nullptr;
    QCheckBox* m_outgoingStartTls = nullptr;
    QRadioButton* m_useReceive = nullptr;
    QRadioButton* m_specifySmtp = nullptr;
    QLineEdit* m_smtpUser = nullptr;
    QLineEdit* m_smtpPassword = nullptr;
    QCheckBox* m_syncEnabled = nullptr;
    QLineEdit* m_syncInterval = nullptr;
    QCheckBox* m_syncInboxOnly = nullptr;
    QPushButton* m_detect = nullptr;
    QPushButton* m_signIn = nullptr;
    QPushButton* m_test = nullptr;
    QLabel* m_oauthNote = nullptr;
};
