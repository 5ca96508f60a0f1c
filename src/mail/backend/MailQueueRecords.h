#pragma once

#include "platform/CString.h"

#include <ostream>
#include <vector>

// A file attached to a draft, an outbox message or an outgoing message. The
// file stays where it is; only its path is stored.
struct MailFileAttachment
{
    CString filePath;
    CString fileName;
    CString contentType; // may be empty

    friend bool operator==(const MailFileAttachment&, const MailFileAttachment&) = default;
};

// One saved draft (a row of email_drafts).
struct MailDraft
{
    int id = 0; // 0 or less: not stored yet
    int accountId = 0;
    CString recipient;
    CString cc;
    CString bcc;
    CString subject;
    CString body;       // HTML
    CString inReplyTo;  // a reply's thread: the parent's Message-ID
    CString references; // and the ids of the thread up to it
    CString updatedAt;
    std::vector<MailFileAttachment> attachments;

    friend bool operator==(const MailDraft&, const MailDraft&) = default;
};

// One queued message (a row of email_outbox).
struct OutboxMessage
{
    int id = 0;
    int accountId = 0;
    CString recipient;
    CString cc;
    CString bcc;
    CString subject;
    CString body;
    CString inReplyTo;
    CString references;
    CString createdAt;
    CString sendAfter;  // UTC "yyyy-MM-dd hh:mm:ss"; empty when NULL
    int sendDelay = 10; // seconds; read only when the message is queued
    std::vector<MailFileAttachment> attachments;

    friend bool operator==(const OutboxMessage&, const OutboxMessage&) = default;
};

// A person offered when addressing a message.
struct MailContact
{
    CString name; // the display name, else the address's local part
    CString displayName;
    CString emailAddress;

    friend bool operator==(const MailContact&, const MailContact&) = default;
};

inline void PrintTo(const MailContact& c, std::ostream* os)
{
    *os << "{" << c.name.ToStdString() << " | " << c.displayName.ToStdString() << " | " << c.emailAddress.ToStdString()
        << "}";
}
