#include "mail/backend/MailServices.h"

#include "mail/backend/MailOAuth.h"
#include "mail/security/AntimalwareProvider.h"
#include "mail/security/AttachmentSecurity.h"
#include "platform/imap/ImapClient.h"

std::unique_ptr<CImapClient> MailServices::CreateImapClient() const
{
    if (imapClientFactory)
        return imapClientFactory();
    return std::make_unique<CImapClient>(CreateImapSocketTransport(trustedCaFile));
}

bool MailServices::RefreshAccessToken(bool google, const CString& clientId, const CString& clientSecret,
                                      const CString& refreshToken, CString& accessToken, CString& error) const
{
    if (accessTokenRefresher)
        return accessTokenRefresher(google, clientId, clientSecret, refreshToken, accessToken, error);
    return google ? RefreshGoogleAccessToken(clientId, clientSecret, refreshToken, accessToken, error, trustedCaFile)
                  : RefreshMicrosoftMailAccessToken(clientId, clientSecret, refreshToken, accessToken, error,
                                                    trustedCaFile);
}

bool MailServices::ScanAttachment(const ImapMailAttachment& attachment, AttachmentScanResult& out, CString& error,
                                  bool quarantine) const
{
    if (attachmentScanner)
        return attachmentScanner(attachment, out, error, quarantine);
    return ScanAttachmentUsing(attachment, out, error, quarantine, Antimalware(), engines);
}

IAntimalwareProvider& MailServices::Antimalware() const
{
    return antimalware ? *antimalware : SystemAntimalwareProvider();
}

const MailServices& DefaultMailServices()
{
    static const MailServices services;
    return services;
}
