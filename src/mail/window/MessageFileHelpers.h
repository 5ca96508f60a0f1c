#pragma once

#include "platform/CString.h"

struct MailServices;

// Helpers the reading and composing windows and the mail preview share for
// attachments written to disk and for message text. They hold no state and
// may run on any thread.

// The longest file name, in UTF-8 bytes, this returns: room is left below the
// file system's 255 for the "-N" a writer adds when the name is taken.
inline constexpr int kMaxSafeAttachmentNameBytes = 200;

// A file name that is safe to create in a folder of ours: only the last path
// component is kept (slashes and backslashes both separate), control and
// bidirectional characters go, the characters \ / : * ? " < > | become "_",
// surrounding blanks go and the length is capped with the extension kept. A
// name that is empty or "." or ".." afterwards becomes "attachment-<index>".
CString MakeSafeAttachmentFileName(CString name, int index);

// The largest file that may be attached to a message.
inline constexpr long long kMaxAttachmentFileBytes = 104857600;

// Checks a file before it is attached: at most 100 MiB, then the attachment
// scan with quarantine. True when the file may be attached; otherwise false
// with one sentence in error. Reads the whole file and runs the scanners, so
// callers on the user-interface thread should run it on a worker.
bool CheckAttachmentFile(const CString& path, const CString& fileName, CString& error);
// The same with the scanner of the given services.
bool CheckAttachmentFile(const CString& path, const CString& fileName, CString& error, const MailServices& services);

// True when the text carries signs of a decoding that went wrong: byte-order
// marks in the text, replacement characters or their entity forms, or UTF-8
// punctuation read in the Windows code page.
bool HasMisdecodedText(const CString& text);

// Repairs text (never markup) that went wrong on its way through mail:
// byte-order marks, replacement characters, doubly decoded punctuation and
// the apostrophes they cost. Text without signs of such damage is returned
// as it is, so a writer's own blanks, entities and words are never touched.
CString RepairComposeText(CString text);
