#pragma once

#include "mail/accounts/MailProviderPresets.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MailConnection.h"
#include "mail/backend/MailServices.h"
#include "platform/CString.h"

// The account editor's rules without its window: what its fields store into
// an account, when they are complete, how a protocol change moves the port,
// and the two server tests with their report.

// The editor's fields as the user left them.
struct MailAccountForm
{
    CString displayName;
    CString emailAddress;
    CString userName;
    CString password;
    bool incomingPop3 = false;
    CString incomingServer;
    CString incomingPort;
    bool incomingUseSsl = true;
    bool incomingUseStartTls = false;
    CString outgoingServer;
    CString outgoingPort;
    bool outgoingUseSsl = false;
    bool outgoingUseStartTls = true;
    bool useReceiveCredentials = true; // "Use receive mail account", else "Specify SMTP settings"
    CString smtpUserName;
    CString smtpPassword;
    bool isDefault = false;
    bool syncEnabled = true;
    CString syncInterval;
    bool syncInboxOnly = true;

    bool operator==(const MailAccountForm&) const = default;
};

// The fields of an account as the editor shows them.
MailAccountForm MakeMailAccountForm(const MailAccount& account);

// A port field's number: the leading decimal digits, 0 when there are none
// or the number is not a port.
int ReadPortField(const CString& text);
// The interval field: no number 5, above 1440 1440, below 1 1.
int ReadSyncIntervalField(const CString& text);

// Stores the fields into the account (trimmed), then applies the kind's
// preset without servers so that the OAuth values follow the kind.
void StoreMailAccountFields(const MailAccountForm& form, MailProviderKind kind, MailAccount& account);

// The first sentence that stops the editor from closing, or true.
bool ValidateMailAccount(const MailAccount& account, const MailAccountForm& form, MailProviderKind kind,
                         CString& error);

// The protocol combo's rule: when the port field holds no number or one of
// the four standard mail ports, the port becomes 995 (POP3) or 993 (IMAP)
// with SSL; any other port is left alone. True when the fields changed.
bool ApplyProtocolChange(bool pop3, CString& portText, bool& useSsl, bool& useStartTls);

// The connection records of the two tests.
ImapConnectionSettings MakeIncomingTestSettings(const MailAccount& account);
SmtpConnectionSettings MakeOutgoingTestSettings(const MailAccount& account, const MailAccountForm& form);

struct MailServerTestReport
{
    bool incomingOk = false;
    bool outgoingOk = false;
    CString incomingLog;
    CString outgoingLog;
    // The whole text shown to the user.
    CString text;

    bool Succeeded() const { return incomingOk && outgoingOk; }
};

// The sentence that stops a test before it starts, or true.
bool CheckMailServerTestFields(const MailAccount& account, const MailAccountForm& form, CString& error);

// Tests the incoming, then the outgoing server. Neither transcript holds a
// password or token: both are checked here again before the report is made.
MailServerTestReport RunMailServerTests(const MailAccount& account, const MailAccountForm& form,
                                        const MailServices& services = DefaultMailServices());

// Removes every occurrence of the secrets from a text shown to the user.
CString RedactSecrets(const CString& text, const std::vector<CString>& secrets);
