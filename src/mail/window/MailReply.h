#pragma once

#include "platform/CString.h"

// Reply, reply to all and forward of a received message: who the new
// message goes to, its subject and the quoted page the compose window opens
// with.

enum class MailReplyKind { Reply = 0, ReplyAll = 1, Forward = 2 };

// The received message as far as a reply needs it.
struct MailReplySource
{
    CString from;
    CString replyTo; // empty when the message names none
    CString to;
    CString cc;
    CString subject;
    CString date;
    CString body;
    bool bodyIsHtml = false;
    // The answered message's own thread headers (from the message cache).
    CString messageId;
    CString inReplyTo;
    CString references;
};

// What a reply to the source says of its thread: In-Reply-To is the source's
// Message-ID; References the source's References (or, without them, its one
// In-Reply-To id) followed by that Message-ID. Both empty when the source
// has no Message-ID.
struct MailReplyThread
{
    CString inReplyTo;
    CString references;

    friend bool operator==(const MailReplyThread&, const MailReplyThread&) = default;
};
MailReplyThread BuildReplyThread(const MailReplySource& source);

struct MailReplyRecipients
{
    CString to;
    CString cc;

    friend bool operator==(const MailReplyRecipients&, const MailReplyRecipients&) = default;
};

// Forward: nobody. Reply: the Reply-To addresses when the message has them,
// else the sender. Reply to all: the same, then the message's To; its Cc
// stays Cc. The user's own address (ownAddress, any case) is dropped from
// the To and Cc the reply adds, and nobody is named twice.
MailReplyRecipients BuildReplyRecipients(MailReplyKind kind, const MailReplySource& source, const CString& ownAddress);

// Several address texts ("a@b, Name <c@d>") as one "; "-separated list in
// the form a reply names them.
CString JoinReplyAddresses(const CString& addresses);

// The subject unchanged when it already begins with the prefix (any case),
// else prefix, a blank and the subject.
CString PrefixSubject(const CString& subject, const CString& prefix);
// "RE:" for replies, "FW:" for a forward.
CString ReplySubject(MailReplyKind kind, const CString& subject);

// The compose page: an editable block to type into, then the reply line or
// the forward header, then the quoted message, which cannot be edited. Only
// the quoted body's content is taken: its head (and any style, script or
// frame it carries) never reaches the page.
CString BuildQuotedComposePage(const CString& from, const CString& to, const CString& subject, const CString& date,
                               const CString& body, bool bodyIsHtml, bool forward);
