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
bool UndoLastSend(CString& subject, CString& error);
bool RescheduleOutboxMessage(int outboxId, int secondsFromNow, CString& error);
// Sets when the message is sent (UTC, as send_after is stored).
bool RescheduleOutboxMessageAt(int outboxId, const QDateTime& sendAfterUtc, CString& error);
