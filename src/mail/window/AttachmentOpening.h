#pragma once

#include "platform/CString.h"
#include "platform/DesktopServices.h"

#include <QtCore/QByteArray>

#include <ostream>

struct ImapMailAttachment;

// Opening an attachment with the desktop's application for its type. The
// bytes are written owner-only, without an execute bit and marked with their
// origin into a private folder of this process that is removed at exit;
// programs, scripts and launchers never reach the desktop handler.

enum class AttachmentOpenStatus {
    Opened,
    Blocked,       // the scan verdict blocked it
    NoData,        // the bytes are not at hand
    Refused,       // a program, script or launcher
    WriteFailed,   // the file could not be written
    NoApplication, // the desktop handler did not open it
};

struct AttachmentOpenResult
{
    AttachmentOpenStatus status = AttachmentOpenStatus::NoData;
    CString path;    // the written file, when one was written
    CString message; // the sentence for the user; empty when opened

    friend bool operator==(const AttachmentOpenResult&, const AttachmentOpenResult&) = default;
};

void PrintTo(const AttachmentOpenResult& result, std::ostream* os);

// The folder opened attachments go to: one per process, created on first use
// with a name nobody can guess, mode 0700, under XDG_RUNTIME_DIR or else the
// temporary folder. Empty with error set when it cannot be made.
CString GetOpenedAttachmentsFolder(CString& error);
// Removes that folder with everything in it; the next open makes a new one.
// Runs by itself when the program exits.
void RemoveOpenedAttachmentsFolder();

// Why a file of this name and content may not be handed to the desktop
// (desktop launchers, shell and other scripts, AppImages, ELF and Windows
// programs); empty when it may.
CString GetAttachmentOpenRefusal(const CString& fileName, const QByteArray& data);

// An attached e-mail (message/rfc822 or a ".eml" name) opens in a message
// window of ours, never through the desktop.
bool IsAttachedEmail(const ImapMailAttachment& attachment);

// Opens an attachment that carries its scan verdict (every attachment the
// mail layer hands out does): a blocked one is refused, then the refusal
// rules above, then the file is written under MakeSafeAttachmentFileName
// (name, position) and handed to the desktop.
AttachmentOpenResult OpenAttachment(const ImapMailAttachment& attachment, int position,
                                    const DesktopServices& desktop = DefaultDesktopServices());

// The same checks and the same private file, without the desktop: for an
// attached e-mail that opens in a message window of ours. True with the
// written file's path; otherwise false with one sentence.
bool WriteAttachmentForOpening(const ImapMailAttachment& attachment, int position, CString& path, CString& error);
