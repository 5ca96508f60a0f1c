#pragma once

#include "mail/backend/ImapMailRecords.h"
#include "platform/CString.h"

// The verdict on one attachment that enters the program.
struct AttachmentScanResult
{
    int scanned = 0;     // the whole scan ran
    int dangerous = 0;   // a finding blocks the attachment
    int malware = 0;     // an engine reported malware
    int amsiScanned = 0;
    int yaraScanned = 0;
    CString findings;    // "- sentence" lines joined by "\n"
    CString quarantinePath;

    void AddFinding(const CString& sentence);

    friend bool operator==(const AttachmentScanResult&, const AttachmentScanResult&) = default;
};

// Judges one attachment from its name, declared type and bytes. True when
// the scan ran to its end; false when the scan copy could not be written
// (error holds the file system's message; the static findings stay in out).
// With quarantine set, a dangerous attachment is moved into the quarantine.
bool ScanAttachment(const ImapMailAttachment& attachment, AttachmentScanResult& out, CString& error, bool quarantine);
