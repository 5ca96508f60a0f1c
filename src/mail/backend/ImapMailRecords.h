#pragma once

#include "platform/CString.h"

#include <QtCore/QByteArray>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

// The message records of the protocol layer. The header record is also one
// row of the message cache.

struct ImapMailMessage
{
    CString uid;            // IMAP UID as decimal text; a POP3 message's UIDL
    CString sender;         // decoded From text
    CString recipients;     // decoded To text
    CString subject;        // decoded subject
    CString date;           // the message date as text
    std::uint32_t size = 0; // size in bytes as the server reports it
    int seen = 0;
    int flagged = 0;
    int hasAttachments = 0;
    int category = -1; // none
    CString authenticationResults;
    CString messageId;
    CString inReplyTo;
    CString references;
    CString threadKey; // first References entry, else In-Reply-To, else Message-ID

    friend bool operator==(const ImapMailMessage&, const ImapMailMessage&) = default;
};

struct ImapMailBody
{
    CString text;
    int format = 0; // 1 = HTML, 0 = plain text

    friend bool operator==(const ImapMailBody&, const ImapMailBody&) = default;
};

struct ImapMailAttachment
{
    CString fileName;
    CString contentType;
    CString contentId; // without angle brackets
    int isInline = 0;
    QByteArray data;        // emptied when the attachment checks judge it dangerous
    std::uint64_t size = 0; // filled by the cache's loaders
    int securityBlocked = 0;
    CString securityDetails;
    CString quarantinePath;

    friend bool operator==(const ImapMailAttachment&, const ImapMailAttachment&) = default;
};

using ImapHeaderCallback = std::function<bool(const ImapMailMessage&, size_t, size_t)>;
using ImapPreviewBodyCallback = std::function<void(const ImapMailBody&, int)>;
using ImapPreviewAttachmentCallback = std::function<void(int, int, const ImapMailAttachment&)>;

inline void PrintTo(const ImapMailMessage& m, std::ostream* os)
{
    *os << "{uid " << m.uid.ToStdString() << ", from " << m.sender.ToStdString() << ", subject "
        << m.subject.ToStdString() << ", date " << m.date.ToStdString() << "}";
}

inline void PrintTo(const ImapMailAttachment& a, std::ostream* os)
{
    *os << "{" << a.fileName.ToStdString() << ", " << a.contentType.ToStdString() << ", " << a.data.size()
        << " bytes, blocked " << a.securityBlocked << "}";
}
