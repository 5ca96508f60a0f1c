/*
 * Carries a mail account between its stored record and the text fields of a form, checks it and
 * tries out its servers. StoreMailAccountFields trims the text and turns ports and interval into
 * bounded numbers; the checks and tests then read the account it filled, so storing comes first.
 * They also take the form, for the separate SMTP name and password. No state is kept between
 * calls, and the checks report through an error text that they empty first.
 */
#include "mail/accounts/MailAccountValidation.h"

#include "mail/backend/MailTransport.h"

namespace {

// The leading decimal digits of a field; -1 when it starts with none.
long long LeadingDigits(const CString& text)
{
    const QString t = text.q().trimmed();
    long long value = -1;
    for (QChar c : t) {
        // Stops at the first other character: "993 ssl" gives 993, while "-5" and an empty field
        // give -1. That lets callers tell a missing number from a typed 0.
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            break;
        value = (value < 0 ? 0 : value) * 10 + (c.unicode() - '0');
        // Leaves early so that a long row of digits cannot overflow. The value returned is already
        // far above the limits the callers apply.
        if (value > 1'000'000'000LL)
            return value;
    }
    return value;
}

} // namespace

MailAccountForm MakeMailAccountForm(const MailAccount& account)
{
    MailAccountForm form;
    form.displayName = account.displayName;
    form.emailAddress = account.emailAddress;
    form.userName = account.userName;
    form.password = account.password;
    form.incomingPop3 = account.incomingProtocol == 1;
    form.incomingServer = account.incomingServer;
    form.incomingPort = CString(QString::number(account.incomingPort));
    form.incomingUseSsl = account.incomingUseSsl;
    form.incomingUseStartTls = account.incomingUseStartTls;
    form.outgoingServer = account.outgoingServer;
    form.outgoingPort = CString(QString::number(account.outgoingPort));
    form.outgoingUseSsl = account.outgoingUseSsl;
    form.outgoingUseStartTls = account.outgoingUseStartTls;
    form.useReceiveCredentials = account.outgoingUseReceiveCredentials;
    form.smtpUserName = account.outgoingUserName;
    form.smtpPassword = account.outgoingPassword;
    form.isDefault = account.isDefault;
    form.syncEnabled = account.syncEnabled;
    // A stored interval of 0 or less is shown as 1, the same lower bound ReadSyncIntervalField
    // applies on the way back.
    form.syncInterval = CString(QString::number(account.syncIntervalMinutes <= 0 ? 1 : account.syncIntervalMinutes));
    form.syncInboxOnly = account.syncInboxOnly;
    return form;
}

// Gives 0 for text without a leading number and for values above 65535, so "70000" becomes 0.
// ValidateMailAccount treats port 0 as missing.
int ReadPortField(const CString& text)
{
    const long long value = LeadingDigits(text);
    return value < 0 || value > 65535 ? 0 : static_cast<int>(value);
}

// A field without a number gets the default of 5 minutes; a number is held between 1 and 1440,
// which is one day. So "0" becomes 1 and "2000" becomes 1440.
int ReadSyncIntervalField(const CString& text)
{
    const long long value = LeadingDigits(text);
    if (value < 0)
        return 5;
    if (value > 1440)
        return 1440;
    return value < 1 ? 1 : static_cast<int>(value);
}

void StoreMailAccountFields(const MailAccountForm& form, MailProviderKind kind, MailAccount& account)
{
    account.displayName = Trimmed(form.displayName);
    account.emailAddress = Trimmed(form.emailAddress);
    account.userName = Trimmed(form.userName);
    account.password = Trimmed(form.password);
    account.incomingServer = Trimmed(form.incomingServer);
    account.outgoingServer = Trimmed(form.outgoingServer);
    account.outgoingUserName = Trimmed(form.smtpUserName);
    account.outgoingPassword = Trimmed(form.smtpPassword);
    account.incomingProtocol = form.incomingPop3 ? 1 : 0;
    account.incomingPort = ReadPortField(form.incomingPort);
    account.outgoingPort = ReadPortField(form.outgoingPort);
    account.incomingUseSsl = form.incomingUseSsl;
    account.incomingUseStartTls = form.incomingUseStartTls;
    account.outgoingUseSsl = form.outgoingUseSsl;
    account.outgoingUseStartTls = form.outgoingUseStartTls;
    // Accounts of a provider kind reuse the incoming credentials whatever the form says; only a
    // regular account can have separate SMTP ones.
    account.outgoingUseReceiveCredentials = kind != kMailProviderRegular || form.useReceiveCredentials;
    // Placed after the server, port and security fields, so what the preset sets there replaces
    // the typed values. The four fields below are written later and keep the form's values.
    ApplyProviderPreset(account, kind, false);
    account.isDefault = form.isDefault;
    account.syncEnabled = form.syncEnabled;
    account.syncInboxOnly = form.syncInboxOnly;
    account.syncIntervalMinutes = ReadSyncIntervalField(form.syncInterval);
}

// The conditions form one chain, so the user sees the first problem only, starting with the
// identity fields. The checks for separate SMTP credentials apply to regular accounts, matching
// how StoreMailAccountFields sets the reuse flag.
bool ValidateMailAccount(const MailAccount& account, const MailAccountForm& form, MailProviderKind kind, CString& error)
{
    error.Empty();
    if (account.displayName.IsEmpty() || account.emailAddress.IsEmpty() || account.userName.IsEmpty())
        error = L"Name, e-mail address, and user name are required.";
    else if (account.incomingServer.IsEmpty() || account.incomingPort == 0 || account.outgoingServer.IsEmpty()
             || account.outgoingPort == 0)
        error = L"Incoming and outgoing mail server names and ports are required.";
    else if (kind == kMailProviderRegular && account.password.IsEmpty())
        error = L"Password is required for regular e-mail accounts.";
    else if (kind == kMailProviderRegular && !form.useReceiveCredentials
             && (Trimmed(form.smtpUserName).IsEmpty() || Trimmed(form.smtpPassword).IsEmpty()))
        error = L"SMTP user name and password are required when specifying separate SMTP settings.";
    else if (kind == kMailProviderMicrosoft && account.password.IsEmpty())
        error = L"Microsoft mail needs authorization. Click Microsoft Sign-in and complete the sign-in in your "
                L"browser.";
    // There is no shared Gmail token to fall back on: a Gmail account needs
    // a sign-in of its own before it can read mail.
    else if (kind == kMailProviderGoogle && account.password.IsEmpty())
        error = L"Gmail needs authorization. Click Google Sign-in and complete the sign-in in your browser.";
    return error.IsEmpty();
}

// Switches port and security to the SSL defaults, 995 for POP3 and 993 for IMAP, but only if the
// field is empty or holds a standard port. Choosing POP3 turns "143" into "995"; a custom port
// such as "1143" returns false with all three values untouched.
bool ApplyProtocolChange(bool pop3, CString& portText, bool& useSsl, bool& useStartTls)
{
    const long long port = LeadingDigits(portText);
    if (port >= 0 && port != 110 && port != 143 && port != 993 && port != 995)
        return false;
    portText = CString(QString::number(pop3 ? 995 : 993));
    useSsl = true;
    useStartTls = false;
    return true;
}

ImapConnectionSettings MakeIncomingTestSettings(const MailAccount& account)
{
    ImapConnectionSettings s = MakeIncomingConnectionSettings(account);
    // Reduces the stored value to the two known protocols: 1 stays POP3, and anything else is
    // tested as 0.
    s.protocol = account.incomingProtocol == 1 ? 1 : 0;
    return s;
}

SmtpConnectionSettings MakeOutgoingTestSettings(const MailAccount& account, const MailAccountForm& form)
{
    SmtpConnectionSettings s = MakeOutgoingConnectionSettings(account);
    const CString smtpUser = Trimmed(form.smtpUserName);
    // The incoming user name is used when credentials are shared and also when the separate SMTP
    // name is blank, so the test is not run with an empty name for lack of a form entry.
    s.userName = account.outgoingUseReceiveCredentials || smtpUser.IsEmpty() ? account.userName : smtpUser;
    return s;
}

bool CheckMailServerTestFields(const MailAccount& account, const MailAccountForm& form, CString& error)
{
    error.Empty();
    if (account.incomingServer.IsEmpty() || account.outgoingServer.IsEmpty() || account.userName.IsEmpty())
        error = L"User name and mail server settings are required before testing.";
    else if (!account.outgoingUseReceiveCredentials
             && (Trimmed(form.smtpUserName).IsEmpty() || Trimmed(form.smtpPassword).IsEmpty()))
        error = L"SMTP user name and password are required before testing separate SMTP settings.";
    return error.IsEmpty();
}

// Replaces each occurrence of a secret with eight asterisks whatever its length, so the transcript
// does not show how long it was.
CString RedactSecrets(const CString& text, const std::vector<CString>& secrets)
{
    QString out = text.q();
    for (const CString& secret : secrets) {
        // Very short secrets would blank out ordinary words of the transcript.
        if (secret.GetLength() >= 3)
            out.replace(secret.q(), QStringLiteral("********"));
    }
    return CString(out);
}

// Runs both tests, the SMTP one even if the incoming one failed, so a single report covers both
// servers.
MailServerTestReport RunMailServerTests(const MailAccount& account, const MailAccountForm& form,
                                        const MailServices& services)
{
    MailServerTestReport report;
    // Has to follow the same choice as the user name in MakeOutgoingTestSettings, and serves
    // twice: to sign in and to be masked in the transcripts.
    const CString smtpSecret = account.outgoingUseReceiveCredentials ? account.password : Trimmed(form.smtpPassword);
    report.incomingOk =
        TestIncomingServer(MakeIncomingTestSettings(account), account.password, report.incomingLog, services);
    report.outgoingOk =
        TestOutgoingServer(MakeOutgoingTestSettings(account, form), smtpSecret, report.outgoingLog, services);
    const std::vector<CString> secrets = {account.password, smtpSecret};
    // Both logs are masked for both secrets, and before the text is put together, because the text
    // contains copies of the logs.
    report.incomingLog = RedactSecrets(report.incomingLog, secrets);
    report.outgoingLog = RedactSecrets(report.outgoingLog, secrets);
    report.text =
        CString::Formatted(L"Incoming: %s\r\nSMTP: %s\r\n\r\nIncoming transcript:\r\n%s\r\nSMTP transcript:\r\n%s",
                           CString(report.incomingOk ? L"OK" : L"Failed"),
                           CString(report.outgoingOk ? L"OK" : L"Failed"), report.incomingLog, report.outgoingLog);
    return report;
}
