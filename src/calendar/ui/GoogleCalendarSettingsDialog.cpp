/*
 * Edits the Google Calendar connection and turns a pasted authorization code into tokens. The
 * constructor loads the stored settings into m_settings and copies them to the fields; accept
 * reads the fields back, exchanges a code if there is one, and saves. Importing a client file and
 * opening the consent page work on the same m_settings in between. The consent page has to be
 * opened from the same dialog that later receives its code, because m_session links the two steps
 * and lives only as long as the dialog.
 */
#include "calendar/ui/GoogleCalendarSettingsDialog.h"

#include "calendar/GoogleCalendarAuthorization.h"
#include "platform/Chooser.h"
#include "platform/Prompter.h"

#include <QtCore/QUrl>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace {

// Pasted tokens and ids often bring spaces or a line break along, which would otherwise become
// part of the value.
CString TrimmedText(const QLineEdit* edit)
{
    return CString(edit->text().trimmed());
}

void Warn(const CString& text)
{
    AppMessageBox(text, PromptIcon::Warning);
}

// Puts a field and its button on one form line. The stretch of 1 gives the field all spare width,
// and the layout makes the new row the parent of both widgets.
QWidget* Row(QWidget* parent, QWidget* first, QWidget* second)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(first, 1);
    layout->addWidget(second);
    return row;
}

} // namespace

// The desktop services are copied into a member, so the argument may be a temporary. The settings
// are loaded before the body runs, which the field texts at its end rely on.
CGoogleCalendarSettingsDialog::CGoogleCalendarSettingsDialog(QWidget* parent, const DesktopServices& desktop)
    : QDialog(parent), m_settings(LoadGoogleCalendarSettings()), m_desktop(desktop)
{
    setObjectName(QStringLiteral("GoogleCalendarSettingsDialog"));
    setWindowTitle(QStringLiteral("Google Calendar Settings"));

    auto* intro = new QLabel(QStringLiteral("Import the OAuth client file of your Google Cloud project, click Open "
                                            "Consent... and allow access, then paste the address the browser was sent "
                                            "to (or only its code) into Authorization code and press OK."),
                             this);
    intro->setObjectName(QStringLiteral("googleIntro"));
    intro->setWordWrap(true);

    m_accessToken = AddEdit("googleAccessToken", true);
    m_refreshToken = AddEdit("googleRefreshToken", true);
    m_clientId = AddEdit("googleClientId", false);
    m_clientSecret = AddEdit("googleClientSecret", true);
    m_calendarId = AddEdit("googleCalendarId", false);
    m_reminderMinutes = AddEdit("googleReminderMinutes", false);
    m_authorizationCode = AddEdit("googleAuthorizationCode", false);
    m_authorizationCode->setPlaceholderText(QStringLiteral("http://localhost/?code=... or the code alone"));
    m_reminderMinutes->setMaximumWidth(m_reminderMinutes->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 10);

    auto* importJson = new QPushButton(QStringLiteral("Import JSON..."), this);
    importJson->setObjectName(QStringLiteral("googleImportJson"));
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter in a field could
    // then start the import instead of OK.
    importJson->setAutoDefault(false);
    auto* openConsent = new QPushButton(QStringLiteral("Open Consent..."), this);
    openConsent->setObjectName(QStringLiteral("googleOpenConsent"));
    openConsent->setAutoDefault(false);
    auto* reminderHint = new QLabel(QStringLiteral("Use -1 for Google defaults."), this);

    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->addRow(QStringLiteral("Access token:"), m_accessToken);
    form->addRow(QStringLiteral("Refresh token:"), m_refreshToken);
    form->addRow(QStringLiteral("Client ID:"), Row(this, m_clientId, importJson));
    form->addRow(QStringLiteral("Client secret:"), m_clientSecret);
    form->addRow(QStringLiteral("Calendar ID:"), m_calendarId);
    auto* reminderRow = new QWidget(this);
    auto* reminderLayout = new QHBoxLayout(reminderRow);
    reminderLayout->setContentsMargins(0, 0, 0, 0);
    reminderLayout->addWidget(m_reminderMinutes);
    reminderLayout->addWidget(reminderHint, 1);
    form->addRow(QStringLiteral("Default reminder:"), reminderRow);
    form->addRow(QStringLiteral("Authorization code:"), Row(this, m_authorizationCode, openConsent));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("googleOk"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("googleCancel"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(form);
    layout->addWidget(buttons);

    connect(importJson, &QPushButton::clicked, this, &CGoogleCalendarSettingsDialog::OnImportJson);
    connect(openConsent, &QPushButton::clicked, this, &CGoogleCalendarSettingsDialog::OnOpenConsent);
    connect(buttons, &QDialogButtonBox::accepted, this, &CGoogleCalendarSettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CGoogleCalendarSettingsDialog::reject);

    m_accessToken->setText(m_settings.accessToken.q());
    m_refreshToken->setText(m_settings.refreshToken.q());
    m_clientId->setText(m_settings.clientId.q());
    m_clientSecret->setText(m_settings.clientSecret.q());
    m_calendarId->setText(m_settings.calendarId.q());
    m_reminderMinutes->setText(QString::number(m_settings.defaultReminderMinutes));
    setMinimumWidth(560);
    resize(620, sizeHint().height());
}

// Makes a field owned by the dialog until the form layout places it.
QLineEdit* CGoogleCalendarSettingsDialog::AddEdit(const char* objectName, bool secret)
{
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QLatin1String(objectName));
    // Password mode only masks the display; text() still returns the real value for accept to
    // read.
    if (secret)
        edit->setEchoMode(QLineEdit::Password);
    return edit;
}

// Takes the client id and secret from a chosen file. Cancelling the chooser changes nothing, and a
// failed read or import leaves the fields as they were.
void CGoogleCalendarSettingsDialog::OnImportJson()
{
    FileChoiceRequest request;
    request.kind = FileChoiceKind::OpenFile;
    request.caption = L"Import Google OAuth JSON";
    request.filter = L"Google OAuth JSON Files (*.json);;All Files (*)";
    request.owner = this;
    const CString path = ChooseFile(request);
    if (path.IsEmpty())
        return;
    QByteArray json;
    CString error;
    // The import runs only after a successful read, so the error text belongs to the step that
    // failed.
    if (!ReadGoogleJsonFile(path, json, error) || !ImportGoogleClientJson(m_settings, json, error)) {
        Warn(error);
        return;
    }
    m_clientId->setText(m_settings.clientId.q());
    m_clientSecret->setText(m_settings.clientSecret.q());
    // Tokens and codes are issued to one client and don't work for another. Clearing the fields is
    // enough to drop the old tokens, since accept overwrites those in m_settings from the fields.
    m_accessToken->clear();
    m_refreshToken->clear();
    m_authorizationCode->clear();
}

// Only the client id is taken from the form here; the other edits wait for OK.
void CGoogleCalendarSettingsDialog::OnOpenConsent()
{
    m_settings.clientId = TrimmedText(m_clientId);
    CString error;
    if (!ValidateGoogleClientId(m_settings.clientId, error)) {
        Warn(error);
        return;
    }
    // Each opened page gets a new session, and a code from an earlier page no longer matches it.
    // An id that fails the check above leaves the earlier session in place.
    m_session = CreateOAuthAuthorizationSession();
    const CString url = BuildGoogleCalendarConsentUrl(m_settings, m_session);
    // The session stays valid when the browser can't be started, so the user can open the shown
    // address by hand and still paste the code.
    if (!OpenExternalUrl(QUrl(url.q()), m_desktop))
        Warn(CString(L"Unable to open the web browser. Open this address in your browser yourself:\n") + url);
}

// Reads the form, checks it, exchanges the code and saves, in that order. The base accept, which
// closes the dialog, is reached only when every step has succeeded.
void CGoogleCalendarSettingsDialog::accept()
{
    m_settings.accessToken = TrimmedText(m_accessToken);
    m_settings.refreshToken = TrimmedText(m_refreshToken);
    m_settings.clientId = TrimmedText(m_clientId);
    m_settings.clientSecret = TrimmedText(m_clientSecret);
    m_settings.calendarId = TrimmedText(m_calendarId);
    const CString code = TrimmedText(m_authorizationCode);

    bool number = false;
    // The conversion fails for blank text, for trailing letters as in "10m" and for numbers too
    // large for an int. Of the numbers, -1 and 0 pass and -2 does not.
    const int minutes = m_reminderMinutes->text().trimmed().toInt(&number);
    if (!number || minutes < -1) {
        AppMessageBox(CString(L"Enter reminder minutes as -1 for Google defaults, 0, or a positive number."));
        return;
    }
    m_settings.defaultReminderMinutes = minutes;
    // "primary" is Google's own name for the signed-in user's main calendar.
    if (m_settings.calendarId.IsEmpty())
        m_settings.calendarId = L"primary";

    CString error;
    // Without a code, OK just saves the edited values with the tokens already in the fields.
    if (!code.IsEmpty()) {
        if (!ExchangeGoogleCalendarAuthorizationCode(m_settings, code, m_session, error)) {
            Warn(error);
            return;
        }
        // An authorization code works only once. Moving the new tokens into the fields and
        // clearing the code means that, if saving fails below, the next OK reads those tokens
        // again and doesn't send the spent code.
        m_accessToken->setText(m_settings.accessToken.q());
        m_refreshToken->setText(m_settings.refreshToken.q());
        m_authorizationCode->clear();
    }
    if (!SaveGoogleCalendarSettings(m_settings, error)) {
        AppMessageBox(error);
        return;
    }
    QDialog::accept();
}

bool ShowGoogleCalendarSettingsDialog(QWidget* parent)
{
    CGoogleCalendarSettingsDialog dialog(parent);
    return dialog.exec() == QDialog::Accepted;
}
