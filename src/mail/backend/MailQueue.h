#pragma once

#include "mail/backend/MailQueueRecords.h"
#include "platform/CString.h"

#include <QtCore/QDateTime>

#include <vector>

// Drafts and the outbox in "settings.db.sqlite". Every call opens its own
// connection (OpenSettingsDatabase, which owns the file's schema) and closes
// it before it returns.

bool LoadDrafts(std::vector<MailDraft>& drafts, CString& error);
bool SaveDraft(MailDraft& draft, CString& error);
bool DeleteDraft(int draftId, CString& error);

bool EnqueueOutboxMessage(OutboxMessage& message, CString& error);
bool LoadDueOutboxMessages(std::vector<OutboxMessage>& messages, CString& error);
bool LoadScheduledOutboxMessages(std::vector<OutboxMessage>& messages, CString& error);
// When the next outbox message that is not yet due becomes due (UTC); an
// invalid time when none waits.
bool LoadNextOutboxSendTime(QDateTime& sendAfterUtc, CString& error);
bool DeleteOutboxMessage(int outboxId, CString& error);
// Takes the newest message still in its Undo Send period out of the outbox;
// the second form hands back the whole row (attachments too).
bool UndoLastSend(CString& subject, CString& error);
bool UndoLastSend(OutboxMessage& message, CString& error);
// Both fail with a sentence for a message the server has already accepted.
bool RescheduleOutboxMessage(int outboxId, int secondsFromNow, CString& error);
// Sets when the message is sent (UTC, as send_after is stored).
bool RescheduleOutboxMessageAt(int outboxId, const QDateTime& sendAfterUtc, CString& error);
// Marks a row the server has accepted: it is never due, scheduled or
// undoable again, so a row whose deletion then fails is not sent twice.
bool MarkOutboxMessageSent(int outboxId, CString& error);
// Removes the rows an earlier run sent but could not delete.
bool DeleteSentOutboxMessages(CString& error);
// Every attachment row of the outbox, sent rows included.
bool LoadOutboxAttachmentFiles(std::vector<MailFileAttachment>& attachments, CString& error);
