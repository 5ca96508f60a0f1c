/*
 * Lets the user pick an account type and then edit, detect, sign in, test and store the account.
 * The editor's state is the provider kind plus the widgets: a form is read from them on demand,
 * copied into a temporary account, and assigned to the caller's account when OK has passed
 * validation. Network work runs on a worker behind a progress dialog; its result comes back
 * through a shared object and reaches the widgets after the wait. For Google and Microsoft the
 * hidden password field carries the refresh token, so signing in and saving meet there.
 */
#include "mail/accounts/ui/MailAccountDialog.h"

#include "mail/accounts/MailSignIn.h"
#include "mail/accounts/ui/MailProgressRunner.h"
#include "mail/backend/MailOAuth.h"
#include "platform/Prompter.h"

#include <QtGui/QIntValidator>
#include <QtGui/QRegularExpressionValidator>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>

#include <memory>

namespace {

// The parent owns the edit, so callers keep a plain pointer and never delete it. The object name
// gives the widget a fixed handle that does not change with the translated captions.
QLineEdit* MakeEdit(QWidget* parent, const char* name)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    return edit;
}

// The pattern also accepts an empty field, and the length limit is not a range check: five digits
// allow 99999, which is no valid port. Range and presence have to be checked on the form. The edit
// owns its validator.
QLineEdit* MakeDigitsEdit(QWidget* parent, const char* name, int maxLength)
{
    QLineEdit* edit = MakeEdit(parent, name);
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    edit->setMaxLength(maxLength);
    edit->setMaximumWidth(80);
    return edit;
}

// Returns the widget with its own type, so it can be created, named and assigned to a typed member
// in one expression.
template <typename W> W* Named(W* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// Makes SSL and STARTTLS of one group exclude each other when checked;
// unchecking one leaves the other alone.
void PairTlsChecks(QCheckBox* ssl, QCheckBox* startTls)
{
    // Clearing the other box raises its toggled signal with false, which the handler there
    // ignores, so the two connections cannot call each other endlessly.
    QObject::connect(ssl, &QCheckBox::toggled, startTls, [startTls](bool on) {
        if (on)
            startTls->setChecked(false);
    });
    QObject::connect(startTls, &QCheckBox::toggled, ssl, [ssl](bool on) {
        if (on)
            ssl->setChecked(false);
    });
}

// The text is taken as typed, blanks included; callers that need it trimmed do that themselves.
CString Text(const QLineEdit* edit)
{
    return CString(edit->text());
}

} // namespace

// ---- wizard ----

CMailAccountWizardDialog::CMailAccountWizardDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("mailAccountWizard"));
    setWindowTitle(tr("Add E-mail Account"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Choose the type of e-mail account to add:"), this));
    // The radio buttons share the dialog as parent, which makes Qt treat them as one exclusive
    // group without a QButtonGroup. The note's left margin of 24 sets it under its caption.
    auto addChoice = [&](const char* name, const QString& caption, const QString& note) {
        auto* radio = Named(new QRadioButton(caption, this), name);
        layout->addWidget(radio);
        auto* label = new QLabel(note, this);
        label->setWordWrap(true);
        label->setContentsMargins(24, 0, 0, 6);
        layout->addWidget(label);
        return radio;
    };
    m_regular =
        addChoice("regularRadio", tr("Regular e-mail"), tr("Use IMAP/POP3 and SMTP server settings with a password."));
    m_gmail = addChoice("gmailRadio", tr("Gmail"), tr("Use Gmail IMAP/SMTP with Google OAuth sign-in."));
    m_microsoft = addChoice("microsoftRadio", tr("Microsoft"),
                            tr("Use Outlook, Hotmail, Microsoft 365, or Exchange Online with OAuth sign-in."));
    // One choice is checked from the start, so Next can never be pressed without a selection.
    m_regular->setChecked(true);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* next = buttons->addButton(tr("Next"), QDialogButtonBox::AcceptRole);
    next->setObjectName(QStringLiteral("nextButton"));
    next->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));
    // accept is virtual, so this connection reaches the override below, which records the choice
    // before the dialog closes.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addStretch(1);
    layout->addWidget(buttons);
    setMinimumWidth(460);
}

// The kind is taken from the buttons here and not while the user clicks, so Cancel leaves it at
// its earlier value. Whatever is neither Gmail nor Microsoft counts as regular.
void CMailAccountWizardDialog::accept()
{
    m_kind = m_gmail->isChecked() ? kMailProviderGoogle
                                  : (m_microsoft->isChecked() ? kMailProviderMicrosoft : kMailProviderRegular);
    QDialog::accept();
}

// ---- editor ----

CMailAccountDialog::CMailAccountDialog(MailAccount* account, const MailAccountUiServices& services, QWidget* parent)
    : QDialog(parent), m_account(account), m_services(services)
{
    setObjectName(QStringLiteral("mailAccountDialog"));
    setWindowTitle(tr("E-mail Account"));
    // The order of these calls matters. The widgets must exist before anything touches them, the
    // kind must be known before the preset and the captions, and the preset must be applied before
    // the account is copied into the controls.
    BuildControls();
    m_kind = GetInitialProviderKind(*m_account);
    // The last argument is true when either server name is missing. An account that has both
    // servers passes false, unlike a sign-in, which passes true whatever the fields hold.
    ApplyProviderPreset(*m_account, m_kind, m_account->incomingServer.IsEmpty() || m_account->outgoingServer.IsEmpty());
    FillControls();
    UpdateSignInCaption();
    // The Show box starts unchecked, and unchecking it again while filling raises no signal.
    // Without this direct call the passwords would stay readable until the box is first toggled.
    ApplyPasswordMasking();
    ApplySmtpCredentialStates();
    // Comes last because the note it writes depends on the password field and quotes the caption
    // of the sign-in button, both set above.
    ApplyLayout();
}

// Creates the widgets first and connects them at the end, so no handler can run while a control it
// reads is still missing. Must run once, before any other method of the editor.
void CMailAccountDialog::BuildControls()
{
    auto* root = new QVBoxLayout(this);

    auto* identity = new QGridLayout;
    m_displayName = MakeEdit(this, "displayNameEdit");
    m_default = Named(new QCheckBox(tr("Default account"), this), "defaultAccountCheck");
    m_email = MakeEdit(this, "emailEdit");
    m_userName = MakeEdit(this, "userNameEdit");
    m_password = MakeEdit(this, "passwordEdit");
    // This row is built by hand because its label is kept as a member: the layout step empties it
    // for accounts that sign in through a provider.
    m_passwordLabel = new QLabel(tr("Password:"), this);
    m_passwordLabel->setBuddy(m_password);
    m_show = Named(new QCheckBox(tr("Show"), this), "showPasswordCheck");
    auto addRow = [&](int row, const QString& caption, QWidget* field, QWidget* extra = nullptr) {
        auto* label = new QLabel(caption, this);
        label->setBuddy(field);
        identity->addWidget(label, row, 0);
        identity->addWidget(field, row, 1);
        if (extra)
            identity->addWidget(extra, row, 2);
    };
    addRow(0, tr("&Display name:"), m_displayName, m_default);
    addRow(1, tr("&E-mail address:"), m_email);
    addRow(2, tr("&User name:"), m_userName);
    identity->addWidget(m_passwordLabel, 3, 0);
    identity->addWidget(m_password, 3, 1);
    identity->addWidget(m_show, 3, 2);
    identity->setColumnStretch(1, 1);
    root->addLayout(identity);

    auto* actions = new QHBoxLayout;
    m_detect = Named(new QPushButton(tr("Detect"), this), "detectButton");
    // Created without a caption, since the text depends on the provider kind, which is not known
    // yet.
    m_signIn = Named(new QPushButton(this), "signInButton");
    m_test = Named(new QPushButton(tr("Test"), this), "testButton");
    // In a dialog Qt makes push buttons auto-default, so Enter could start a detection or a test
    // instead of pressing OK.
    for (QPushButton* b : {m_detect, m_signIn, m_test})
        b->setAutoDefault(false);
    actions->addWidget(m_detect);
    actions->addWidget(m_signIn);
    actions->addWidget(m_test);
    actions->addStretch(1);
    root->addLayout(actions);

    m_oauthNote = new QLabel(this);
    m_oauthNote->setObjectName(QStringLiteral("oauthNote"));
    m_oauthNote->setTextFormat(Qt::PlainText);
    m_oauthNote->setWordWrap(true);
    root->addWidget(m_oauthNote);

    auto* servers = new QHBoxLayout;
    m_incomingGroup = Named(new QGroupBox(tr("Incoming mail"), this), "incomingGroup");
    {
        auto* g = new QGridLayout(m_incomingGroup);
        m_protocol = Named(new QComboBox(m_incomingGroup), "protocolCombo");
        // The order is relied on elsewhere: index 0 means IMAP and index 1 means POP3 when the
        // form is filled, read, detected or preset.
        m_protocol->addItems({QStringLiteral("IMAP"), QStringLiteral("POP3")});
        m_incomingServer = MakeEdit(m_incomingGroup, "incomingServerEdit");
        m_incomingPort = MakeDigitsEdit(m_incomingGroup, "incomingPortEdit", 5);
        m_incomingSsl = Named(new QCheckBox(QStringLiteral("SSL"), m_incomingGroup), "incomingSslCheck");
        m_incomingStartTls = Named(new QCheckBox(QStringLiteral("STARTTLS"), m_incomingGroup), "incomingStartTlsCheck");
        g->addWidget(new QLabel(tr("Protocol:"), m_incomingGroup), 0, 0);
        g->addWidget(m_protocol, 0, 1);
        g->addWidget(new QLabel(tr("Server:"), m_incomingGroup), 1, 0);
        g->addWidget(m_incomingServer, 1, 1);
        g->addWidget(new QLabel(tr("Port:"), m_incomingGroup), 2, 0);
        auto* portRow = new QHBoxLayout;
        portRow->addWidget(m_incomingPort);
        portRow->addWidget(m_incomingSsl);
        portRow->addWidget(m_incomingStartTls);
        portRow->addStretch(1);
        g->addLayout(portRow, 2, 1);
        // The fields here end at row 2 while the group beside it uses rows 0 to 5. The stretch row
        // takes the spare height and keeps these fields at the top.
        g->setRowStretch(5, 1);
        g->setColumnStretch(1, 1);
    }
    m_outgoingGroup = Named(new QGroupBox(tr("Outgoing mail"), this), "outgoingGroup");
    {
        auto* g = new QGridLayout(m_outgoingGroup);
        m_outgoingServer = MakeEdit(m_outgoingGroup, "outgoingServerEdit");
        m_outgoingPort = MakeDigitsEdit(m_outgoingGroup, "outgoingPortEdit", 5);
        m_outgoingSsl = Named(new QCheckBox(QStringLiteral("SSL"), m_outgoingGroup), "outgoingSslCheck");
        m_outgoingStartTls = Named(new QCheckBox(QStringLiteral("STARTTLS"), m_outgoingGroup), "outgoingStartTlsCheck");
        m_useReceive = Named(new QRadioButton(tr("Use receive mail account"), m_outgoingGroup), "useReceiveRadio");
        m_specifySmtp = Named(new QRadioButton(tr("Specify SMTP settings"), m_outgoingGroup), "specifySmtpRadio");
        m_smtpUser = MakeEdit(m_outgoingGroup, "smtpUserEdit");
        m_smtpPassword = MakeEdit(m_outgoingGroup, "smtpPasswordEdit");
        g->addWidget(new QLabel(tr("Server:"), m_outgoingGroup), 0, 0);
        g->addWidget(m_outgoingServer, 0, 1);
        g->addWidget(new QLabel(tr("Port:"), m_outgoingGroup), 1, 0);
        auto* portRow = new QHBoxLayout;
        portRow->addWidget(m_outgoingPort);
        portRow->addWidget(m_outgoingSsl);
        portRow->addWidget(m_outgoingStartTls);
        portRow->addStretch(1);
        g->addLayout(portRow, 1, 1);
        g->addWidget(m_useReceive, 2, 0, 1, 2);
        g->addWidget(m_specifySmtp, 3, 0, 1, 2);
        g->addWidget(new QLabel(tr("SMTP user:"), m_outgoingGroup), 4, 0);
        g->addWidget(m_smtpUser, 4, 1);
        g->addWidget(new QLabel(tr("SMTP password:"), m_outgoingGroup), 5, 0);
        g->addWidget(m_smtpPassword, 5, 1);
        g->setColumnStretch(1, 1);
    }
    servers->addWidget(m_incomingGroup, 1);
    servers->addWidget(m_outgoingGroup, 1);
    root->addLayout(servers);

    auto* syncGroup = Named(new QGroupBox(tr("Synchronization"), this), "syncGroup");
    {
        auto* g = new QHBoxLayout(syncGroup);
        m_syncEnabled = Named(new QCheckBox(tr("Enable automatic synchronization"), syncGroup), "syncEnabledCheck");
        m_syncInterval = MakeDigitsEdit(syncGroup, "syncIntervalEdit", 5);
        m_syncInboxOnly = Named(new QCheckBox(tr("Inbox only"), syncGroup), "syncInboxOnlyCheck");
        auto* every = new QLabel(tr("Every (minutes):"), syncGroup);
        every->setBuddy(m_syncInterval);
        g->addWidget(m_syncEnabled);
        g->addSpacing(12);
        g->addWidget(every);
        g->addWidget(m_syncInterval);
        g->addSpacing(12);
        g->addWidget(m_syncInboxOnly);
        g->addStretch(1);
    }
    root->addWidget(syncGroup);
    root->addStretch(1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("okButton"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    root->addWidget(buttons);

    // Paired before the account's values are filled in, so the rule that SSL and STARTTLS exclude
    // each other also holds for values set by code.
    PairTlsChecks(m_incomingSsl, m_incomingStartTls);
    PairTlsChecks(m_outgoingSsl, m_outgoingStartTls);
    auto* smtpChoice = new QButtonGroup(this);
    smtpChoice->addButton(m_useReceive);
    smtpChoice->addButton(m_specifySmtp);
    // Connecting one radio button is enough: the pair is exclusive, so choosing either one toggles
    // this one as well.
    connect(m_useReceive, &QRadioButton::toggled, this, [this]() { ApplySmtpCredentialStates(); });
    connect(m_show, &QCheckBox::toggled, this, [this]() { ApplyPasswordMasking(); });
    // This signal also fires when code changes the index. Places that set the protocol together
    // with its ports therefore block it for that moment.
    connect(m_protocol, &QComboBox::currentIndexChanged, this, [this]() { OnProtocolChanged(); });
    connect(m_detect, &QPushButton::clicked, this, [this]() { OnDetect(); });
    connect(m_signIn, &QPushButton::clicked, this, [this]() { OnSignIn(); });
    connect(m_test, &QPushButton::clicked, this, [this]() { OnTest(); });
    setMinimumSize(760, 560);
}

void CMailAccountDialog::FillControls()
{
    const MailAccountForm form = MakeMailAccountForm(*m_account);
    // Without the blocker, the protocol handler would run now, against port and encryption fields
    // that still hold the values from before.
    const QSignalBlocker block(m_protocol);
    m_protocol->setCurrentIndex(form.incomingPop3 ? 1 : 0);
    m_displayName->setText(form.displayName.q());
    m_default->setChecked(form.isDefault);
    m_email->setText(form.emailAddress.q());
    m_userName->setText(form.userName.q());
    m_password->setText(form.password.q());
    m_incomingServer->setText(form.incomingServer.q());
    m_incomingPort->setText(form.incomingPort.q());
    m_incomingSsl->setChecked(form.incomingUseSsl);
    // SSL is set first, so if a stored account had both options on, checking STARTTLS would clear
    // SSL again and STARTTLS would remain.
    m_incomingStartTls->setChecked(form.incomingUseStartTls);
    m_outgoingServer->setText(form.outgoingServer.q());
    m_outgoingPort->setText(form.outgoingPort.q());
    m_outgoingSsl->setChecked(form.outgoingUseSsl);
    m_outgoingStartTls->setChecked(form.outgoingUseStartTls);
    // Qt does not let the checked button of an exclusive pair be unchecked directly. One of these
    // two calls checks its button, which releases the other, and the remaining call changes
    // nothing.
    m_useReceive->setChecked(form.useReceiveCredentials);
    m_specifySmtp->setChecked(!form.useReceiveCredentials);
    m_smtpUser->setText(form.smtpUserName.q());
    m_smtpPassword->setText(form.smtpPassword.q());
    m_syncEnabled->setChecked(form.syncEnabled);
    m_syncInterval->setText(form.syncInterval.q());
    m_syncInboxOnly->setChecked(form.syncInboxOnly);
    // Filling the form hides the passwords again, whatever the box showed before.
    m_show->setChecked(false);
}

// The counterpart of filling the controls: a snapshot of what they hold, ports and interval still
// as text and nothing validated. Hidden and disabled controls are read too, which is how a
// provider's server settings reach the account although the user does not see them.
MailAccountForm CMailAccountDialog::ReadForm() const
{
    MailAccountForm form;
    form.displayName = Text(m_displayName);
    form.emailAddress = Text(m_email);
    form.userName = Text(m_userName);
    form.password = Text(m_password);
    form.incomingPop3 = m_protocol->currentIndex() == 1;
    form.incomingServer = Text(m_incomingServer);
    form.incomingPort = Text(m_incomingPort);
    form.incomingUseSsl = m_incomingSsl->isChecked();
    form.incomingUseStartTls = m_incomingStartTls->isChecked();
    form.outgoingServer = Text(m_outgoingServer);
    form.outgoingPort = Text(m_outgoingPort);
    form.outgoingUseSsl = m_outgoingSsl->isChecked();
    form.outgoingUseStartTls = m_outgoingStartTls->isChecked();
    form.useReceiveCredentials = m_useReceive->isChecked();
    form.smtpUserName = Text(m_smtpUser);
    form.smtpPassword = Text(m_smtpPassword);
    form.isDefault = m_default->isChecked();
    form.syncEnabled = m_syncEnabled->isChecked();
    form.syncInterval = Text(m_syncInterval);
    form.syncInboxOnly = m_syncInboxOnly->isChecked();
    return form;
}

// One check box governs both password fields, so the SMTP password is never shown while the
// account password is masked, or the other way round.
void CMailAccountDialog::ApplyPasswordMasking()
{
    const QLineEdit::EchoMode mode = m_show->isChecked() ? QLineEdit::Normal : QLineEdit::Password;
    m_password->setEchoMode(mode);
    m_smtpPassword->setEchoMode(mode);
}

// The SMTP user and password can be edited only for a regular account with its own SMTP settings.
// Disabling them keeps their text, so it is back in use if the choice is reversed.
void CMailAccountDialog::ApplySmtpCredentialStates()
{
    const bool regular = m_kind == kMailProviderRegular;
    m_useReceive->setEnabled(regular);
    m_specifySmtp->setEnabled(regular);
    const bool own = regular && m_specifySmtp->isChecked();
    m_smtpUser->setEnabled(own);
    m_smtpPassword->setEnabled(own);
}

void CMailAccountDialog::UpdateSignInCaption()
{
    m_signIn->setText(m_kind == kMailProviderGoogle      ? tr("Google Sign-in")
                      : m_kind == kMailProviderMicrosoft ? tr("Microsoft Sign-in")
                                                         : tr("Microsoft"));
}

// Shows the server fields to regular accounts, and the sign-in button with its note to the others.
// Must be called again after a change of the kind, of the sign-in caption or of the token, because
// nothing here follows those by signal.
void CMailAccountDialog::ApplyLayout()
{
    const bool regular = m_kind == kMailProviderRegular;
    m_incomingGroup->setVisible(regular);
    m_outgoingGroup->setVisible(regular);
    m_detect->setVisible(regular);
    m_password->setVisible(regular);
    m_show->setVisible(regular);
    m_passwordLabel->setText(regular ? tr("Password:") : QString());
    m_signIn->setVisible(!regular);
    m_oauthNote->setVisible(!regular);
    if (!regular) {
        // For these kinds the hidden password field holds the token, so any text in it is taken as
        // signed in. No server is asked whether the token still works.
        const bool signedIn = !m_password->text().trimmed().isEmpty();
        const QString provider = m_kind == kMailProviderGoogle ? tr("Google") : tr("Microsoft");
        m_oauthNote->setText(signedIn ? tr("This account is signed in with %1. Sign in again to renew its "
                                           "authorization.")
                                            .arg(provider)
                                      : tr("This account signs in with %1. Click %2 and complete the sign-in; "
                                           "no password is stored.")
                                            .arg(provider, m_signIn->text()));
    }
}

// Runs after the combo box has changed, while port and encryption still belong to the previous
// protocol. The rule works on local copies, and a false result leaves the fields untouched.
void CMailAccountDialog::OnProtocolChanged()
{
    CString port = Text(m_incomingPort);
    bool ssl = m_incomingSsl->isChecked();
    bool startTls = m_incomingStartTls->isChecked();
    if (!ApplyProtocolChange(m_protocol->currentIndex() == 1, port, ssl, startTls))
        return;
    m_incomingPort->setText(port.q());
    // STARTTLS is written before SSL because checking one clears the other: were both true, SSL as
    // the later one would stay.
    m_incomingStartTls->setChecked(startTls);
    m_incomingSsl->setChecked(ssl);
}

// The icon travels as an int and must be the value of a PromptIcon. The dialog is the owner, so
// the prompt belongs to this window.
void CMailAccountDialog::Message(const CString& text, int icon)
{
    PromptRequest request;
    request.caption = kApplicationTitle;
    request.text = text;
    request.icon = static_cast<PromptIcon>(icon);
    request.owner = this;
    ShowPrompt(request);
}

// Looks up server settings for the typed address. The fields and the kind stay as they are until
// the lookup has finished and every question has been answered with Yes, so each early return
// leaves the user's entries intact.
void CMailAccountDialog::OnDetect()
{
    const CString email = CString(m_email->text().trimmed());
    if (GetEmailDomain(email).IsEmpty()) {
        Message(CString(L"Enter a valid e-mail address before detecting mail settings."),
                static_cast<int>(PromptIcon::None));
        return;
    }
    struct Result
    {
        bool found = false;
        DetectedMailSettings settings;
    };
    // Shared with the worker's function, which holds its own reference, so the result does not
    // depend on this stack frame. The field texts are copied before the start because Qt widgets
    // may be used on the GUI thread only.
    auto result = std::make_shared<Result>();
    const CString userName = Text(m_userName);
    const MailDiscoveryOptions base = m_services.discovery;
    const bool finished = RunMailWorkWithProgress(
        this, tr("Detect"), tr("Looking up the mail settings of %1...").arg(GetEmailDomain(email).q()),
        [result, email, userName, base](const std::atomic<bool>& cancel, const auto&) {
            // The base options are copied since the cancel flag belongs to this one run; a pointer
            // to it must not be left in the shared settings.
            MailDiscoveryOptions options = base;
            options.cancel = &cancel;
            result->found = DetectMailSettings(email, userName, result->settings, options);
        });
    // An unfinished run ends quietly, and the result is not looked at.
    if (!finished)
        return;
    if (!result->found) {
        Message(CString(L"Enter a valid e-mail address before detecting mail settings."),
                static_cast<int>(PromptIcon::None));
        return;
    }
    const DetectedMailSettings& d = result->settings;
    // The two warnings are independent, so settings that are both unverified and guessed are asked
    // about twice. No is the default in both, so pressing Enter without reading does not take the
    // settings over.
    if (d.unverified) {
        PromptRequest ask;
        ask.caption = kApplicationTitle;
        ask.icon = PromptIcon::Warning;
        ask.buttons = PromptButtons::YesNo;
        ask.defaultResult = PromptResult::No;
        ask.owner = this;
        ask.text = CString::Formatted(
            L"The mail settings for %s came over an unencrypted connection, so they cannot be verified as coming "
            L"from your mail provider.\r\n\r\nIncoming server: %s:%d\r\nOutgoing server: %s:%d\r\n\r\nUse these "
            L"settings?",
            GetEmailDomain(email), d.incomingServer, d.incomingPort, d.outgoingServer, d.outgoingPort);
        if (ShowPrompt(ask) != PromptResult::Yes)
            return;
    }
    if (d.guessed) {
        PromptRequest ask;
        ask.caption = kApplicationTitle;
        ask.icon = PromptIcon::Question;
        ask.buttons = PromptButtons::YesNo;
        ask.defaultResult = PromptResult::No;
        ask.owner = this;
        ask.text = CString::Formatted(
            L"%s publishes no mail settings, and it is not a provider Tavmora knows.\r\n\r\nThe usual server names "
            L"would be:\r\nIncoming server: %s:%d\r\nOutgoing server: %s:%d\r\n\r\nFill in these guessed names? "
            L"Your mail provider can tell you the right ones.",
            GetEmailDomain(email), d.incomingServer, d.incomingPort, d.outgoingServer, d.outgoingPort);
        if (ShowPrompt(ask) != PromptResult::Yes)
            return;
    }
    // Detection may change the kind, for instance from regular to Google, which hides the server
    // groups below. The caption is updated first because the layout's note quotes it.
    m_kind = d.kind;
    UpdateSignInCaption();
    {
        // The signal is blocked so that the protocol handler does not adjust port and encryption;
        // the detected values follow below.
        const QSignalBlocker block(m_protocol);
        m_protocol->setCurrentIndex(d.incomingProtocol == 1 ? 1 : 0);
    }
    m_incomingServer->setText(d.incomingServer.q());
    m_incomingPort->setText(QString::number(d.incomingPort));
    m_incomingSsl->setChecked(d.incomingUseSsl);
    m_incomingStartTls->setChecked(d.incomingUseStartTls);
    m_outgoingServer->setText(d.outgoingServer.q());
    m_outgoingPort->setText(QString::number(d.outgoingPort));
    m_outgoingSsl->setChecked(d.outgoingUseSsl);
    m_outgoingStartTls->setChecked(d.outgoingUseStartTls);
    // A user name already typed is kept; the detected one fills a blank field.
    if (m_userName->text().trimmed().isEmpty())
        m_userName->setText(d.userName.q());
    ApplySmtpCredentialStates();
    ApplyLayout();
}

// Puts a provider's standard servers into the controls. It works on a copy, so the account being
// edited stays as it was until OK. The password is copied from the field because it may be a newer
// token than the one in the account.
void CMailAccountDialog::ApplyPresetToDialog(MailProviderKind kind)
{
    m_kind = kind;
    MailAccount copy = *m_account;
    copy.password = Text(m_password).q().trimmed();
    ApplyProviderPreset(copy, kind, true);
    UpdateSignInCaption();
    {
        const QSignalBlocker block(m_protocol);
        m_protocol->setCurrentIndex(copy.incomingProtocol == 1 ? 1 : 0);
    }
    m_incomingServer->setText(copy.incomingServer.q());
    m_incomingPort->setText(QString::number(copy.incomingPort));
    m_incomingSsl->setChecked(copy.incomingUseSsl);
    m_incomingStartTls->setChecked(copy.incomingUseStartTls);
    m_outgoingServer->setText(copy.outgoingServer.q());
    m_outgoingPort->setText(QString::number(copy.outgoingPort));
    m_outgoingSsl->setChecked(copy.outgoingUseSsl);
    m_outgoingStartTls->setChecked(copy.outgoingUseStartTls);
    // A provider preset sends with the receiving account's credentials, so separate SMTP entries
    // are erased and not merely disabled. Otherwise the form would still hand them on.
    m_useReceive->setChecked(true);
    m_specifySmtp->setChecked(false);
    m_smtpUser->clear();
    m_smtpPassword->clear();
    // An empty password is not written back, so the field is left as it was in that case.
    if (!copy.password.IsEmpty())
        m_password->setText(copy.password.q());
    ApplySmtpCredentialStates();
    ApplyLayout();
}

// Signs in with the provider of the current kind. The address is checked, the preset applied and
// the whole form validated before the worker starts, so a missing field is reported before the
// user goes through the sign-in. Success changes the controls only; the account takes the token
// when OK is pressed.
void CMailAccountDialog::OnSignIn()
{
    const CString email = CString(m_email->text().trimmed());
    const bool google = m_kind == kMailProviderGoogle;
    if (m_kind == kMailProviderRegular)
        return;
    if (GetEmailDomain(email).IsEmpty()) {
        Message(CString(google ? L"Enter the Gmail address before opening Google sign-in."
                               : L"Enter the Microsoft e-mail address before opening Microsoft sign-in."),
                static_cast<int>(PromptIcon::None));
        return;
    }
    ApplyPresetToDialog(m_kind);

    // The rest of the form must be complete before a sign-in is spent on it.
    MailAccount copy = *m_account;
    // Called without validation, which also skips the exchange of a pasted code; the fields are
    // merely copied here.
    StoreFields(copy, false);
    // Before the first sign-in there is no token yet, and validation should not stop on that. The
    // dash stands in for it in this copy alone and reaches neither the controls nor the account.
    if (copy.password.IsEmpty())
        copy.password = L"-";
    CString error;
    if (!ValidateMailAccount(copy, ReadForm(), m_kind, error)) {
        Message(error, static_cast<int>(PromptIcon::None));
        return;
    }

    struct Result
    {
        bool ok = false;
        CString refreshToken;
        CString userName;
        CString message;
        CString error;
    };
    auto result = std::make_shared<Result>();
    const CString clientId = copy.oauthClientId;
    const CString clientSecret = copy.oauthClientSecret;
    const DesktopServices desktop = m_services.mail.desktop;
    const bool finished = RunMailWorkWithProgress(
        this, google ? tr("Google Sign-in") : tr("Microsoft Sign-in"),
        google ? tr("Opening Google sign-in in your browser...") : tr("Starting Microsoft sign-in..."),
        [result, google, clientId, clientSecret, email, desktop](const std::atomic<bool>& cancel,
                                                                 const std::function<void(const CString&)>& status) {
            // The browser time limit is left at its default of 5 * 60 * 1000 = 300000 ms, five
            // minutes. The cancel pointer refers to a flag of this run, so the hooks must not be
            // kept beyond it.
            MailSignInHooks hooks;
            hooks.desktop = desktop;
            hooks.cancel = &cancel;
            hooks.showStatus = status;
            if (google) {
                // The access token is dropped when the worker ends. Just the refresh token is
                // carried back to be stored.
                CString access;
                result->ok = RunGoogleBrowserSignIn(clientId, clientSecret, email, hooks, access, result->refreshToken,
                                                    result->error);
                if (result->ok)
                    result->message = L"Google Gmail authorization succeeded. The account now has a Gmail mail "
                                      L"refresh token.";
            } else {
                // ok can be true with a warning in the message: the mail token is usable although
                // the calendar consent failed.
                const MicrosoftSignInResult r = RunMicrosoftAccountSignIn(clientId, email, hooks);
                result->ok = r.ok;
                result->refreshToken = r.refreshToken;
                result->userName = r.userName;
                result->message = r.message;
                result->error = r.error;
            }
        });
    if (!finished)
        return;
    if (!result->ok) {
        Message(result->error, static_cast<int>(PromptIcon::Warning));
        return;
    }
    // The token goes into the hidden password field, from where the next read of the form takes it
    // into the account.
    m_password->setText(result->refreshToken.q());
    // The Google branch leaves this name empty, and the Microsoft one may, so the typed user name
    // then stays.
    if (!result->userName.IsEmpty())
        m_userName->setText(result->userName.q());
    // Repeated because the note changes from asking for a sign-in to saying that the account is
    // signed in.
    ApplyLayout();
    // The warning is recognised by the opening words of the message, since the result has no flag
    // for it. If that sentence is reworded where it is made, this text must change with it, or a
    // calendar failure would show the information icon.
    const bool warning = result->message.q().startsWith(QLatin1String("Microsoft mail sign-in succeeded, but"));
    Message(result->message, static_cast<int>(warning ? PromptIcon::Warning : PromptIcon::Information));
}

// Handles a code or redirect text standing where the token belongs. True means there was nothing
// to exchange or the exchange worked; false means the caller must not store the account, which
// then still holds the pasted text.
bool CMailAccountDialog::ExchangePastedCode(MailAccount& account)
{
    const CString pasted = account.password;
    // The two providers are judged differently. For Google, text that looks like neither of its
    // tokens is taken as a code; for Microsoft, the text must itself look like an authorization
    // response, and other text passes through unchanged.
    const bool google = m_kind == kMailProviderGoogle && !pasted.IsEmpty() && !LooksLikeGoogleRefreshToken(pasted)
                        && !LooksLikeGoogleAccessToken(pasted);
    const bool microsoft =
        m_kind == kMailProviderMicrosoft && !pasted.IsEmpty() && LooksLikePastedAuthorizationResponse(pasted);
    if (!google && !microsoft)
        return true;
    struct Result
    {
        bool ok = false;
        CString access;
        CString refresh;
        CString error;
    };
    auto result = std::make_shared<Result>();
    const CString id = account.oauthClientId;
    const CString secret = account.oauthClientSecret;
    const bool finished = RunMailWorkWithProgress(
        this, windowTitle(), tr("Finishing the sign-in..."),
        [result, google, id, secret, pasted](const std::atomic<bool>&, const auto&) {
            // Pasted text comes without a session held by this dialog, so a default one is passed
            // to the exchange.
            const OAuthAuthorizationSession none;
            result->ok = google ? ExchangeGoogleAuthorizationCode(id, secret, pasted, none, result->access,
                                                                  result->refresh, result->error)
                                : ExchangeMicrosoftAuthorizationCode(id, secret, pasted, none, result->access,
                                                                     result->refresh, result->error);
        });
    if (!finished)
        return false;
    if (!result->ok) {
        Message(result->error, static_cast<int>(PromptIcon::None));
        return false;
    }
    if (microsoft) {
        const CString name = ReadTokenUserName(result->access);
        // A typed name with an "@" is respected. An empty one, or a short one such as "ann", gives
        // way to the name from the token.
        if (!name.IsEmpty() && (account.userName.IsEmpty() || account.userName.Find(L'@') < 0)) {
            account.userName = name;
            m_userName->setText(name.q());
        }
    }
    // A code can be redeemed once, so the token replaces it in the account and in the field. If
    // the field kept the code, a later OK would try to spend it again.
    account.password = result->refresh;
    m_password->setText(result->refresh.q());
    Message(CString(google ? L"Google Gmail authorization succeeded. The account now has a Gmail mail refresh token."
                           : L"Microsoft mail authorization succeeded. The account now has a Microsoft mail refresh "
                             L"token."),
            static_cast<int>(PromptIcon::None));
    return true;
}

// Writes into the account before checking it, so callers pass a copy and drop it on false. Without
// validation the result is true in every case. With it, the exchange comes last, so a code is not
// spent on a form that would be rejected anyway.
bool CMailAccountDialog::StoreFields(MailAccount& account, bool validate)
{
    const MailAccountForm form = ReadForm();
    StoreMailAccountFields(form, m_kind, account);
    if (!validate)
        return true;
    CString error;
    if (!ValidateMailAccount(account, form, m_kind, error)) {
        Message(error, static_cast<int>(PromptIcon::None));
        return false;
    }
    return ExchangePastedCode(account);
}

// Tests the servers with the values now in the form, saved or not. They go into a copy, so a test
// never changes the account.
void CMailAccountDialog::OnTest()
{
    MailAccount copy = *m_account;
    if (!StoreFields(copy, false))
        return;
    const MailAccountForm form = ReadForm();
    CString error;
    // These checks run on the GUI thread before the worker starts, so a missing entry is reported
    // at once and without a progress dialog.
    if (!CheckMailServerTestFields(copy, form, error)) {
        Message(error, static_cast<int>(PromptIcon::None));
        return;
    }
    auto report = std::make_shared<MailServerTestReport>();
    // The services, the account copy and the form are captured by value, so the worker reads
    // neither widgets nor members of this dialog.
    const MailServices services = m_services.mail;
    const bool finished =
        RunMailWorkWithProgress(this, tr("Test"), tr("Testing the incoming and outgoing mail servers..."),
                                [report, copy, form, services](const std::atomic<bool>&, const auto&) {
                                    *report = RunMailServerTests(copy, form, services);
                                });
    if (!finished)
        return;
    // Kept for completed tests, failed ones included. A run that did not finish leaves the
    // previous report in place.
    m_lastTestReport = report->text;
    Message(report->text, static_cast<int>(report->Succeeded() ? PromptIcon::Information : PromptIcon::Warning));
}

// Validation and a possible code exchange work on a copy. If either fails, the dialog stays open
// and the caller's account is not overwritten with half-checked fields.
void CMailAccountDialog::accept()
{
    MailAccount stored = *m_account;
    if (!StoreFields(stored, true))
        return;
    *m_account = stored;
    // The base class closes the dialog with the accepted result, so the account must be assigned
    // before this call for the caller to find it complete.
    QDialog::accept();
}
