#pragma once

#include "mail/backend/ImapMailRecords.h"
#include "mail/security/SecurityEngineLocations.h"
#include "platform/CString.h"

#include <QtCore/QByteArray>

#include <ostream>
#include <vector>

class IAntimalwareProvider;

// The verdict on one attachment that enters the program.
struct AttachmentScanResult
{
    int scanned = 0;   // the whole scan ran
    int dangerous = 0; // a finding blocks the attachment
    int malware = 0;   // an engine reported malware
    int amsiScanned = 0;
    int yaraScanned = 0;
    CString findings; // "- sentence" lines joined by "\n"
    CString quarantinePath;

    void AddFinding(const CString& sentence);

    friend bool operator==(const AttachmentScanResult&, const AttachmentScanResult&) = default;
};

inline void PrintTo(const AttachmentScanResult& r, std::ostream* os)
{
    *os << "{scanned " << r.scanned << ", dangerous " << r.dangerous << ", malware " << r.malware << ", amsi "
        << r.amsiScanned << ", yara " << r.yaraScanned << ", quarantine \"" << r.quarantinePath.ToStdString()
        << "\", findings:\n"
        << r.findings.ToStdString() << "}";
}

// Judges one attachment from its name, declared type and bytes. True when
// the scan ran to its end; false when the scan copy could not be written
// (error holds the file system's message; the static findings stay in out,
// so an attachment the static checks blocked stays dangerous).
// With quarantine set, a dangerous attachment is moved into the quarantine.
bool ScanAttachment(const ImapMailAttachment& attachment, AttachmentScanResult& out, CString& error, bool quarantine);
// The same with the given antimalware provider in place of the system's and
// the engines the locations name.
// With clamAvLater set, ClamAV is left out: the caller hands every
// attachment that passed to ScanAttachmentsWithClamscan.
// The engines that read a scan copy of an attachment, as the locations find
// them now.
struct AttachmentEngines
{
    bool yara = false;   // the yara program and its rules
    bool clamAv = false; // clamd's socket or clamscan
};
AttachmentEngines FindAttachmentEngines(const SecurityEngineLocations& engines = DefaultSecurityEngineLocations());
// With present given, the engines are taken as it says instead of being
// looked for (a receive looks once for all its attachments).
bool ScanAttachmentUsing(const ImapMailAttachment& attachment, AttachmentScanResult& out, CString& error,
                         bool quarantine, IAntimalwareProvider& antimalware,
                         const SecurityEngineLocations& engines = DefaultSecurityEngineLocations(),
                         bool clamAvLater = false, const AttachmentEngines* present = nullptr);

// The ClamAV part of the checks for many attachments at once, with one
// clamscan run (see ClamAvScansWithClamscan): each attachment is written to
// a scan copy; one ClamAV reports is blocked with its finding, moved into the
// quarantine and emptied, as ScanAttachment leaves it. A scan that could not
// complete for a file adds that finding and blocks nothing; a scan copy that
// cannot be written blocks its attachment as a scan that did not run.
// Attachments already blocked, and empty ones, are left as they are.
void ScanAttachmentsWithClamscan(const std::vector<ImapMailAttachment*>& attachments,
                                 const SecurityEngineLocations& engines = DefaultSecurityEngineLocations());

// Hands a file written out for the user to the system's attachment policy:
// owner-only mode without execute bits, marked with its source address. True
// when applied; false with one sentence otherwise.
bool CheckAttachmentPolicy(const CString& filePath, const CString& sourceUrl, CString& error);

// The folder LOCALAPPDATA/TavmoraOrganizer/Security/<subfolder> (0700,
// created with its parents), without a trailing "/".
CString GetSecurityFolder(const CString& subfolder);

// The pieces of the verdict, in the order ScanAttachment runs them.

// The lower-cased extension of the name's last component, "." included;
// empty when it has none.
CString GetFileExtension(const CString& fileName);
// Executable, script, shortcut, installer and disk-image extensions.
bool IsDangerousExtension(const CString& extension);
// "executable", "elf", "script", "pdf", "zip", "rar", "ole", "png", "jpeg",
// or empty.
CString SniffFileSignature(const QByteArray& data);
void RunStaticAttachmentChecks(const ImapMailAttachment& attachment, AttachmentScanResult& result);
// Reads the archive's central directory (nothing is extracted).
void InspectZipEntries(const QByteArray& data, AttachmentScanResult& result);
void ScanAttachmentWithAmsi(const ImapMailAttachment& attachment, AttachmentScanResult& result);
void ScanAttachmentWithAmsi(const ImapMailAttachment& attachment, AttachmentScanResult& result,
                            IAntimalwareProvider& provider);
// A new private scan copy in "ScanTemp"; empty with error set on failure.
CString WriteScanTempFile(const QByteArray& data, CString& error);
// Moves a scan copy to a new file in "Quarantine"; never replaces one.
bool MoveToQuarantine(const CString& scanCopy, CString& quarantinePath, CString& error);
