#pragma once

#include "mail/security/SecurityEngineLocations.h"
#include "platform/CString.h"
#include "platform/DesktopServices.h"

#include <functional>
#include <memory>

class CImapClient;
class IAntimalwareProvider;
struct AttachmentScanResult;
struct ImapMailAttachment;
struct ImapMailBody;
struct ImapMailMessage;

// Makes the client objects of the IMAP layer.
using ImapClientFactory = std::function<std::unique_ptr<CImapClient>()>;

// Renews an OAuth access token from a stored refresh token (Google when
// google is set, else Microsoft with the mail scopes).
using MailAccessTokenRefresher = std::function<bool(bool google, const CString& clientId, const CString& clientSecret,
                                                    const CString& refreshToken, CString& accessToken, CString& error)>;

// Judges one attachment that enters the program (see ScanAttachment).
using AttachmentScanFunction = std::function<bool(const ImapMailAttachment& attachment, AttachmentScanResult& out,
                                                  CString& error, bool quarantine)>;

// Queues training of a message as spam (true) or ham.
using SpamTrainingQueue = std::function<void(const ImapMailMessage& header, const ImapMailBody& body, bool spam)>;

// What the mail layer reaches outside itself: servers, identity providers,
// the attachment checks and the desktop. The program runs on the default
// record; a test builds its own and hands it to the operations it calls, so
// tests with different fakes can run side by side in one process.
//
// Every member may be left empty and then means the real thing.
struct MailServices
{
    // A CA file for every server the mail layer reaches: IMAP, POP3, SMTP,
    // the identity providers, Graph and the phishing feeds of the spam
    // checks. The IMAP socket trusts it besides
    // the system's authorities; the curl-based clients trust it instead of
    // them (HttpRequest::caFile, MailServerConnection::caFile). Empty: the
    // configured one (GetHttpCaFile: TAVMORA_CA_FILE, else the setting).
    CString trustedCaFile;
    // Empty: the real client over a socket that trusts trustedCaFile too.
    ImapClientFactory imapClientFactory;
    // Empty: the provider's refresh grant.
    MailAccessTokenRefresher accessTokenRefresher;
    // Empty: ScanAttachment with the antimalware provider and the engines
    // below.
    AttachmentScanFunction attachmentScanner;
    // Null: the system's provider (never available on this platform).
    std::shared_ptr<IAntimalwareProvider> antimalware;
    // ClamAV, YARA and SpamAssassin; empty members: the program's own lookup.
    SecurityEngineLocations engines;
    // Where links for the user go (the browser of an interactive sign-in).
    DesktopServices desktop;
    // Where moves into and out of spam folders send their messages to be
    // learnt. Empty: the program's queue (QueueSpamAssassinTraining) with
    // the engines above.
    SpamTrainingQueue spamTraining;
    // A compose window put a message into the outbox: the main window's send
    // and receive sends it (user-interface thread). Empty: the message waits
    // for the next send and receive.
    std::function<void()> outboxQueued;

    std::unique_ptr<CImapClient> CreateImapClient() const;
    bool RefreshAccessToken(bool google, const CString& clientId, const CString& clientSecret,
                            const CString& refreshToken, CString& accessToken, CString& error) const;
    bool ScanAttachment(const ImapMailAttachment& attachment, AttachmentScanResult& out, CString& error,
                        bool quarantine) const;
    IAntimalwareProvider& Antimalware() const;
};

// The record of the running program: every member at its default.
const MailServices& DefaultMailServices();
