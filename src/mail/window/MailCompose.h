#pragma once

#include "mail/backend/MailQueueRecords.h"
#include "platform/CString.h"

#include <cstdint>
#include <vector>

class CComposeDrafts;
struct ComposeSnapshot;

// Sending from a compose window: the checks, in the order the user meets
// them, and the hand-over to the outbox. The window never talks to a mail
// server; the send/receive job sends the queued row once it is due.

inline constexpr std::int64_t kMaxMessageAttachmentBytes = 26214400; // 25 MiB
inline constexpr int kComposeSendDelaySeconds = 10;

// The editor's document as it is sent and saved: mis-decoded text
// repaired, the editing attributes the editor adds removed, and a doctype
// the editor doubled dropped.
CString CleanEditorHtml(const CString& html);

// The editor's font size (1-7) for a size in points chosen in the ribbon.
int EditorFontSizeForPoints(int points);

// Send Later (commands 33265-33267): the delay in seconds and the words of
// the question; 0 and empty for any other id.
int SendLaterDelaySeconds(int commandId);
CString SendLaterWhenText(int commandId);

// Attachments that can run code on the recipient's machine: Windows and
// Linux program and script types by extension (of the file or of the name
// it is sent under), and ELF programs by their first bytes.
bool IsExecutableAttachment(const MailFileAttachment& attachment);

// Every attachment must be a readable file, together at most 25 MiB, and
// executable ones need the user's yes (asked through the prompter). False
// with the sentence to show in error.
bool ValidateAttachmentsForSend(const std::vector<MailFileAttachment>& attachments, CString& error);

enum class ComposeSendOutcome {
    Queued,
    NoFromAccount,
    AttachmentsRefused,
    NoRecipient,
    QueueFailed,
};

// Send's checks and the queueing, showing each refusal in a box: the From
// account, the attachments, the recipients; then the attachments are copied
// into the outbox spool, the row is queued due after
// max(10, sendDelay) seconds, the window's draft and recovery file go and
// the recipients are remembered. The snapshot's document is sent as it is.
ComposeSendOutcome QueueComposedMessage(const ComposeSnapshot& snapshot, int sendDelay, CComposeDrafts& drafts,
                                        OutboxMessage& queued);
