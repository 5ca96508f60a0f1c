#pragma once

#include "mail/backend/ImapMailRecords.h"
#include "mail/backend/MailConnection.h"
#include "mail/backend/MailServices.h"
#include "platform/mail/MailServerConnection.h"

#include <QtCore/QByteArray>

#include <functional>
#include <vector>

struct OutgoingMailMessage;

// The protocol operations besides IMAP: POP3 download, SMTP sending, the
// Microsoft Graph sending fallback and the two server tests of the account
// editor. Like the IMAP operations they take the connection records and the
// password or stored token, empty the caller's log on entry and fill it.

// Called for every POP3 message, newest first, with its position counted
// from 1 and the number of messages in the mailbox; false stops the
// download (a success).
using Pop3MessageCallback = std::function<bool(const ImapMailMessage&, const ImapMailBody&,
                                               const std::vector<ImapMailAttachment>&, size_t, size_t)>;

// Downloads every message of the mailbox; deletes and marks nothing. A
// message's uid is its UIDL, which stays the same when other messages are
// removed (message numbers do not).
bool Pop3DownloadMessages(const ImapConnectionSettings& settings, const CString& password,
                          const Pop3MessageCallback& callback, CString& log,
                          const MailServices& services = DefaultMailServices());

// Sends the message to everyone in To, Cc and Bcc; Bcc goes into the
// envelope only, never into the message.
bool SmtpSendMail(const SmtpConnectionSettings& settings, const CString& password, const OutgoingMailMessage& message,
                  CString& log, const MailServices& services = DefaultMailServices());

// Sends through Microsoft Graph's sendMail with an access token for
// Mail.Send renewed from the stored refresh token. Messages with
// attachments are refused before any sendMail request.
bool GraphSendMail(const SmtpConnectionSettings& settings, const CString& refreshToken,
                   const OutgoingMailMessage& message, CString& log,
                   const MailServices& services = DefaultMailServices());

// The account editor's tests. The POP3 and SMTP tests put the
// conversation with the server into the log; secrets never appear in it.
bool TestIncomingServer(const ImapConnectionSettings& settings, const CString& password, CString& log,
                        const MailServices& services = DefaultMailServices());
bool TestOutgoingServer(const SmtpConnectionSettings& settings, const CString& password, CString& log,
                        const MailServices& services = DefaultMailServices());

// The connection of an account's incoming (POP3) and outgoing server with
// its sign-in secret. The SMTP one fails (logged) when an OAuth account has
// no usable token; an empty SMTP user name means no sign-in.
void ConfigurePop3MailMan(MailServerConnection& server, const ImapConnectionSettings& settings, const CString& password,
                          CString& log, const MailServices& services = DefaultMailServices());
bool ConfigureSmtpMailMan(MailServerConnection& server, const SmtpConnectionSettings& settings, const CString& password,
                          CString& log, const MailServices& services = DefaultMailServices());

// The sendMail body: the message with subject, HTML body and the recipient
// arrays that have entries, then saveToSentItems.
QByteArray BuildGraphSendMailJson(const CString& subject, const CString& html, const CString& to, const CString& cc,
                                  const CString& bcc);
// Appends ,"key":[...] when the address list yields at least one address.
void AppendGraphRecipients(QByteArray& json, const char* key, const CString& addressList);
