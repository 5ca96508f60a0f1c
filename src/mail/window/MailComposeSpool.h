#pragma once

#include "mail/backend/MailQueueRecords.h"
#include "platform/CString.h"

#include <vector>

// The outbox spool: a private folder (0700) under the data folder holding
// one folder per queued message with owner-only copies of its attachments,
// so what is sent is what was attached when the user pressed Send.
CString GetOutboxSpoolFolder();
// Copies the files and points the attachments at the copies (file names
// stay). On failure nothing is left behind and error holds the sentence.
bool SpoolOutboxAttachments(std::vector<MailFileAttachment>& attachments, CString& spoolFolder, CString& error);
// A compose window that took over queued attachments (Edit Message, Undo
// Send) holds their spool folders until it closes: a cleanup never removes
// files an open window still names. A new hold of the owner replaces its last.
void HoldOutboxSpoolFiles(const void* owner, const std::vector<MailFileAttachment>& attachments);
void ReleaseOutboxSpoolFiles(const void* owner);
// Removes the spool folders no outbox row, saved draft or open window refers
// to any more (sent, undone or deleted messages). Does nothing when the
// outbox cannot be read.
void RemoveUnusedOutboxSpools();
