#include "mail/security/AttachmentSecurity.h"

void AttachmentScanResult::AddFinding(const CString& sentence)
{
    if (!findings.IsEmpty())
        findings += L"\n";
    findings += CString(L"- ") + sentence;
}

// Until the checks are in place, nothing passes as scanned: the caller keeps
// the attachment as "not scanned".
bool ScanAttachment(const ImapMailAttachment&, AttachmentScanResult& out, CString& error, bool)
{
    out = AttachmentScanResult{};
    error = CString(L"The attachment checks are not available.");
    return false;
}
