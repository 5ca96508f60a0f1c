#pragma once

#include "mail/backend/MailQueueRecords.h"
#include "platform/CString.h"

#include <utility>
#include <vector>

class CMimeMessage;

// A message to send over SMTP or to append to an IMAP folder.
struct OutgoingMailMessage
{
    CString from;
    CString to;
    CString cc;
    CString bcc;
    CString subject;
    CString body;       // HTML or plain text
    CString inReplyTo;  // message ids for In-Reply-To and References; empty
    CString references; // for a message that answers nothing
    std::vector<MailFileAttachment> attachments;

    friend bool operator==(const OutgoingMailMessage&, const OutgoingMailMessage&) = default;
};

// Building outgoing mail.
enum class RecipientKind {
    To,
    Cc,
    Bcc,
};
bool BuildKitEmail(const OutgoingMailMessage& message, CMimeMessage& email, CString& log);
void AddRecipientList(const CString& addressList, CMimeMessage& email, RecipientKind kind);
std::vector<std::pair<CString, CString>> SplitAddressList(const CString& addressList); // (display name, address)
CString PrepareOutgoingHtml(const CString& text);
CString EnsureUtf8MetaCharset(const CString& html);
bool EmbedInlineDataImages(CMimeMessage& email, CString& html, CString& log);
CString ImageExtensionForType(const CString& mediaType);
