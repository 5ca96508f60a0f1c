#pragma once

#include "platform/mail/MailServerConnection.h"

#include <QtCore/QByteArray>

#include <vector>

// SMTP over libcurl with an explicit envelope: the message bytes are sent
// exactly as given (CR LF lines; curl adds the dot-stuffing), to exactly the
// recipients given, whatever the headers of the message say. Each call
// connects, signs in when a user name is set, works and says QUIT.

// Sends one message. envelopeSender may be empty (the null sender). Fails
// with one sentence when an address could change the SMTP command (line
// breaks, angle brackets, control characters), when there is no recipient,
// or when the server refuses anything, a single recipient included.
bool SmtpSendMessage(const MailServerConnection& server, const CString& envelopeSender,
                     const std::vector<CString>& recipients, const QByteArray& message, CString& error,
                     const MailTranscriptCallback& transcript = {});

// Connects, upgrades to TLS as asked, signs in and says NOOP and QUIT.
bool SmtpVerifyLogin(const MailServerConnection& server, CString& error, const MailTranscriptCallback& transcript = {});

// True when the address can go into MAIL FROM or RCPT TO as it is.
bool IsSafeEnvelopeAddress(const CString& address);
