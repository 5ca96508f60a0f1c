#pragma once

#include "mail/backend/ImapMailRecords.h"
#include "mail/security/AttachmentSecurity.h"

#include <QtCore/QByteArray>

// What the MIME tests share: messages written with LF turned into the CR LF
// of the wire, and attachment checks that pass everything.

inline QByteArray MimeTestCrlf(QByteArray text)
{
    text.replace("\r\n", "\n");
    text.replace("\n", "\r\n");
    return text;
}

inline bool MimeTestCleanScan(const ImapMailAttachment&, AttachmentScanResult& out, CString&, bool)
{
    out = AttachmentScanResult{};
    out.scanned = 1;
    return true;
}
