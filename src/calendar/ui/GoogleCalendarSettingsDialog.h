#pragma once

#include "calendar/GoogleCalendarSettings.h"
#include "mail/backend/MailOAuth.h"
#include "platform/DesktopServices.h"

#include <QtWidgets/QDialog>

class QLineEdit;
class QPushButton;

// The Google Calendar connection: the OAuth client (imported from the JSON
// file Google Cloud hands out), the consent page, the pasted authorization
// code, the calendar and the default reminder. The dialog keeps its own copy
// of the settings, read when it is made and written only by OK; every error
// leaves the dialog open with the user's input in place. Messages go through
// the prompter, the file dialog through the chooser, the browser through the
// desktop services.
class CGoogleCalendarSettingsDialog final : public QDialog
{
    Q_OBJECT

public:
    explicit CGoogleCalendarSettingsDialog(QWidget* parent = nullptr,
                                           const DesktopServices& desktop = DefaultDesktopServices());

    const GoogleCalendarSettings& Settings() const { return m_settings; }

    void accept() override;

private:
    void OnImportJson();
    void OnOpenConsent();
    QLineEdit* AddEdit(const char* objectName, bool secret);

    GoogleCalendarSettings m_settings;
    // The consent page opened last: only its answer is taken, with its PKCE
    // verifier.
    OAuthAuthorizationSession m_session;
    DesktopServices m_desktop;
    QLineEdit* m_accessToken = nullptr;
    QLineEdit* m_refreshToken = nullptr;
    QLineEdit* m_clientId = nullptr;
    QLineEdit* m_clientSecret = nullptr;
    QLineEdit* m_calendarId = nullptr;
    QLineEdit* m_reminderMinutes = nullptr;
    QLineEdit* m_authorizationCode = nullptr;
};

// Shows the dialog modally; true when the settings were saved.
bool ShowGoogleCalendarSettingsDialog(QWidget* parent);
